// Which candidates a window measures in full after its screen (probe/
// measure.cc): every candidate's gains were judged by the continuation
// model and its likeness on a share of its frame pairs; the candidates
// that the verdict may read are measured again in full.
#pragma once

#include <cstdint>
#include <vector>

#include "probe/measure.h"
#include "probe/settings.h"

namespace weftor::probe {

class survivors {
 public:
  // Chooses from the tallies so far (index k - 1), with the knobs of the
  // screen (samplingknobs' keep..., fullbelow, chanceevery, decode...) and
  // the standard error's (scoringknobs' cap and prior).
  void choose(const std::vector<tally>& tallies, const samplingknobs& s,
              const scoringknobs& scoring);

  // By k (index 0 unused): compare the rest of its frame pairs; decode its
  // block starts again. Likeness in full for the shortest, a fixed share
  // of the rest (which give the likeness that chance gives, measured
  // alike), the most alike and those that gain most so far, the first of
  // them with their near neighbours, and any whose frames were equal in
  // both channels. Decoded again: those that gain most, their neighbours
  // and divisors, the divisors of the most alike, and a fixed share.
  std::vector<std::uint8_t> full, decode;
};

}  // namespace weftor::probe
