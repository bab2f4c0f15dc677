// The first stage of the analysis: reads the input and measures, for every
// candidate interleave, what its block starts and block pairs show. Reads
// windows of the input decoded in file order (probe/measure.cc), the
// blocks too long for them apart (probe/largeblocks.h), and the frames'
// flags (probe/flags.h). Judges nothing: the later stages rank the
// candidates and decide.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "probe/settings.h"
#include "reinterleave/reinterleave.h"

namespace weftor::probe {

// What one candidate's block starts and frame pairs showed. In floats and
// 32-bit counts: there are up to 65536 candidates.
struct tally {
  // Gains at block starts (the candidate's own channel's history against
  // the file order's): their sum, sum of squares and number.
  float sum = 0;
  float sumsq = 0;
  std::uint32_t count = 0;
  std::uint32_t compared = 0;  // frame pairs of both channels compared
  std::uint32_t equal = 0;     // of them, byte for byte the same
  // Frame pairs that the candidate puts at the same time in both channels,
  // against pairs as far apart that it puts in different blocks: products
  // and energies of their coarse shapes.
  float pairdot = 0, pairenergy = 0, otherdot = 0, otherenergy = 0;
  std::uint32_t similar = 0;      // pairs compared
  std::uint32_t otherequal = 0;   // frames equal to the frame as far after them
  std::uint32_t equalblocks = 0;  // block pairs with equal frames
  // The last of them, to tell the next from it: in 32 bits, which could
  // miss one block pair only in inputs of over 128 GiB.
  std::uint32_t lastequal = ~std::uint32_t{0};
  // The first and the last frame pairs of block pairs, where either frame
  // tells, and of them how many are the same bytes.
  std::uint16_t edges = 0, equaledges = 0;
  // Some window compared only the screen's frame pairs (measure.cc).
  std::uint8_t screened = 0;
};

// How much a candidate's gains at its block starts vary (count > 0).
inline double gainvariance(const tally& t) {
  const double n = t.count;
  const double mean = t.sum / n;
  return std::max(t.sumsq / n - mean * mean, 0.0);
}

// For the shortest candidates (samplingknobs::residualmax): products and
// energies of the frames' residuals, paired and one block on.
struct residuals {
  double pairdot = 0, pairenergy = 0, otherdot = 0, otherenergy = 0;
};

struct measurement {
  std::uint64_t frames = 0;  // whole frames in the input
  // The windows' candidates, of 1 to `shortest` frames a block: index k - 1.
  std::vector<tally> tallies;
  std::vector<residuals> resid;  // index k - 1, for the first of them
  // Blocks too long for the windows, by k, ascending.
  std::vector<std::pair<std::uint64_t, tally>> longtallies;
  // Frames read, and of them those that sound, and of those the valid ones.
  std::uint64_t seen = 0, sounding = 0, valid = 0;
  std::uint64_t flagk = 0;  // frames a block that the flags name, or 0

  // Every candidate measured: tallies first, then the long ones.
  std::size_t candidates() const { return tallies.size() + longtallies.size(); }
  // Candidate j (from 0): its frames a block and its tally.
  std::uint64_t framesof(std::size_t j) const {
    return j < tallies.size() ? j + 1 : longtallies[j - tallies.size()].first;
  }
  const tally& tallyat(std::size_t j) const {
    return j < tallies.size() ? tallies[j] : longtallies[j - tallies.size()].second;
  }
  // The tally of the candidate of k frames, if it was measured.
  const tally* find(std::uint64_t k) const {
    if (k >= 1 && k <= tallies.size()) return &tallies[static_cast<std::size_t>(k - 1)];
    const auto it = std::lower_bound(longtallies.begin(), longtallies.end(), k,
                                     [](const auto& e, std::uint64_t v) { return e.first < v; });
    return it != longtallies.end() && it->first == k ? &it->second : nullptr;
  }
};

// Whether what the windows read so far show decides the answer already.
using enoughtest = std::function<bool(const measurement&)>;

// Measures the `length` bytes of `input` (at least two frames). Memory
// stays fixed (a few MiB) whatever the length; a large input is sampled.
// After each window but the last, `enough` (if any) is asked with the
// measurement so far (its sounding frames and flags too): when it holds,
// no further window is read, nor the blocks too long for them. False when
// a read fails.
bool measure(source& input, std::uint64_t length, const settings& s, measurement& out,
             const enoughtest& enough = {});

}  // namespace weftor::probe
