// Findings made by hand, for the tests of what is said about them (the
// reports, the exit status) without running the analysis.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "probe/analysis.h"

namespace weftor::probe {

// An interleave found, in what looks like SPU ADPCM.
inline finding answer(std::uint64_t interleave, confidence sure,
                      std::vector<candidate> candidates = {}) {
  finding f;
  f.interleave = interleave;
  f.sure = sure;
  f.spuadpcm = true;
  f.candidates = std::move(candidates);
  return f;
}

// No interleave, for `why`.
inline finding noanswer(reason why) {
  finding f;
  f.why = why;
  return f;
}

// The input could not be read.
inline finding unreadable() {
  finding f;
  f.readfailed = true;
  return f;
}

}  // namespace weftor::probe
