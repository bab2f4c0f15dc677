// The measurements behind a finding, for the tuning bench's calibration
// (bench/probetune.cc). Filled from the stages after they decided; the
// decision never reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "probe/analysis.h"
#include "probe/settings.h"

namespace weftor::probe {

struct evidence {
  double bestse = 0, secondse = 0, bestgate = 0;
  bool alikemultiple = false;
  // The best t of the winner's rivals: others, divisors, and neighbours up
  // to four frames off.
  float bestt = 0, rivalt = -1e9f, divisort = -1e9f, neart = -1e9f;
  double bestmean = 0, bestlead = 0, secondmean = 0, bestscore = 0, secondscore = 0,
         bestlikeness = 0, secondlikeness = 0, spread = 0, z = 0, zbest = 0;
  std::size_t bestcount = 0, bestsimilar = 0, secondcount = 0;
  double equalshare = 0;
  double validshare = 0, silentshare = 0;
  std::uint64_t flagk = 0;  // the interleave that the flags name, or 0
  // That candidate's t and mean gain, and the best mean gain of a divisor
  // of the winner over `certaincount` block starts or more.
  float flagt = -1e9f, flagmean = -1e9f, divisormean = -1e9f;
  std::uint64_t watch = 0;  // an interleave whose own figures to report
  double watchmean = 0, watchscore = 0, watchlike = 0;
  std::size_t watchcount = 0, watchrank = 0;
};

finding findinterleave(source& input, std::size_t top, const settings& s, evidence& e,
                       int channels = 0);

}  // namespace weftor::probe
