// The last stage: from the ranking, best first after choose(), and what the
// input showed as a whole, the answer: an interleave and how sure, or why
// there is none. Three ordered lists of named rules (enum rule in
// analysis.h), each taken first that holds:
//
// No interleave:
//   tooshort      fewer than minframes frames
//   notspuadpcm   under validshare of the sounding frames valid
//   silence       fewer than minsounding frames that sound
//   nocandidates  no candidate has a block start measured (reason: too short)
//   onechannel    the winner shows no block structure, no candidate gains
//                 alone, and the flags name no interleave
// An interleave:
//   onechannelflags  as onechannel, but the flags name one: theirs, unsure
//   identical        the channels are the same frames: certain
//   alikeonlyhere    the channels are alike at the winner only: certain
//   nogain           the winner gains nothing at its block starts: unsure
//   gainleads        its own gain proves it and it leads: certain
//   flagsname        its own gain proves it and the flags name it: certain
//   clearlead        it leads, gaining clearly: likely
//   guess            unsure
// Then, where the flags name another interleave than the winner's:
//   flagsproven    an unsure answer takes the flags' interleave, which its
//                  own gain proves: certain
//   flagsguess     an unsure answer takes the flags' interleave: unsure
//   flagsdisagree  a sure answer that theirs does not divide: unsure
#pragma once

#include <cstddef>
#include <cstdint>

#include "probe/analysis.h"
#include "probe/rank.h"
#include "probe/settings.h"

namespace weftor::probe {

// What the input showed as a whole (measurement).
struct facts {
  std::uint64_t frames = 0;    // whole frames in the input
  std::uint64_t sounding = 0;  // frames read that sound
  double validshare = 1;       // of them, the share of valid SPU ADPCM frames
  std::uint64_t flagk = 0;     // frames a block that the flags name, or 0
};

struct verdict {
  std::uint64_t k = 0;  // frames a block of the answer; 0 for none
  confidence sure = confidence::none;
  reason why = reason::none;
  rule decided = rule::none;
  bool identical = false;  // the answer's channels are the same frames
  bool byflags = false;    // the answer is the flags' interleave, not the winner's
  // What the rules measured of the ranking, for the benchmark's record:
  // how far all scores spread, the winner's lead over the runner-up and
  // over the median in spreads, the runner-up's row (the rows' count for
  // none), and whether a multiple of a one-frame winner is more alike than
  // it.
  double spread = 0, z = 0, zbest = 0;
  std::size_t runnerup = 0;
  bool alikemultiple = false;
};

// The share of sounding frames valid.
double validshare(std::uint64_t sounding, std::uint64_t valid);

// Decides. `r` may be empty (then a reason fires first).
verdict decide(const ranking& r, const facts& f, const verdictknobs& v);

}  // namespace weftor::probe
