// Candidates whose block pairs do not fit the analysis's windows (from 1 MiB
// to 16 MiB): a screen over all of them in one pass over the start of the
// input (how alike the frames one block apart are), then the continuation
// and likeness evidence of the best few, read at their own block starts and
// block pairs in small pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "probe/frames.h"
#include "probe/settings.h"
#include "reinterleave/reinterleave.h"

namespace weftor::probe {

// What the windows gather for a candidate (see measure.h), for one
// candidate of `frames` frames a block.
struct longblock {
  std::uint64_t frames = 0;
  // Gains at block starts: their sum, sum of squares and number.
  double sum = 0, sumsq = 0;
  std::uint32_t count = 0;
  // Second-channel block starts whose frames before them are the same
  // bytes as those before the channel's own previous block's end.
  std::uint32_t repeats = 0;
  // Frame pairs of both channels at the same time: compared (either one
  // telling), byte-equal, and equal to the frame one block further on.
  std::uint32_t compared = 0, equal = 0, otherequal = 0, equalblocks = 0;
  // Coarse shapes of those pairs and of pairs one block apart: products
  // and energies; how many pairs.
  double pairdot = 0, pairenergy = 0, otherdot = 0, otherenergy = 0;
  std::uint32_t similar = 0;
};

// Scores the candidates of `from` to `to` frames a block (inclusive) of an
// input of `frames` frames: appends the evidence of the few that pass the
// screen to `out`, their gains judged by `white` and clipped to [-cap,
// cap], with the long pass's budgets of `s`. Reads frames 0 to about `to +
// from` once in pieces of 64 KiB and then, with the defaults, about 40 KiB
// a candidate in pieces of at most 256 bytes; holds a float a candidate.
// Returns false when a read fails.
bool scorelongblocks(source& input, std::uint64_t frames, std::uint64_t from, std::uint64_t to,
                     const whitener& white, const samplingknobs& s, double cap,
                     std::vector<longblock>& out);

}  // namespace weftor::probe
