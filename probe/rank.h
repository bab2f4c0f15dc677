// The second stage: turns each candidate's measurements into figures that
// compare across candidates (mean gain, its standard error, likeness above
// chance) and a score, and orders the candidates by it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "probe/measure.h"
#include "probe/settings.h"

namespace weftor::probe {

// One candidate's figures. Floats: there are up to 65536 of them.
struct ranked {
  std::uint32_t k = 0;         // frames a block
  float score = 0;             // higher is better
  float mean = 0;              // mean gain at its block starts
  float se = 0;                // its standard error, of at most scoringknobs::secount block starts
  float t = 0;                 // mean gain over its standard error, from all its block starts
  float similarity = 0;        // how alike the channels are paired by it, above one block on
  float likeweight = 0;        // of the likeness in the score
  float gate = 0;              // how far the continuation lets the likeness count
  std::uint32_t count = 0;     // block starts measured
  std::uint32_t similar = 0;   // frame pairs compared for the likeness
  std::uint32_t compared = 0;  // of them, those compared byte for byte
  bool same = false;           // its channels are identical frames (scoringknobs)
  bool screened = false;       // its likeness is from the screen's frame pairs (measure.h)
};

struct ranking {
  std::vector<ranked> rows;  // best first
  // Likeness as far as chance gives it in this file, to candidates
  // measured in full, and to those from the screen's fewer frame pairs.
  float chance = 0;
  float screenchance = 0;
  // How alike the channels' residuals are, for the shortest candidates
  // (index k - 1).
  std::vector<double> residual;

  std::optional<double> residualof(std::uint32_t k) const {
    if (k == 0 || k > residual.size()) return std::nullopt;
    return residual[k - 1];
  }
};

// Ranks every candidate that has a block start measured, best first.
ranking rank(const measurement& m, const scoringknobs& s);

// Whether a tally shows identical channels (scoringknobs' same... knobs):
// its pairs of frames are the same bytes in several block pairs, and not
// because the sound repeats itself (as music modules do): frames as far
// apart in one channel differ; nor because one channel is the other a few
// frames later: the blocks' first and last frames are the same bytes too.
bool sameframes(const tally& t, const scoringknobs& s);

}  // namespace weftor::probe
