// Where in an input the interleaved data starts: its offset. Rippers leave
// zero padding, headers, marker bytes, text or archive bytes before the
// data. What every SPU ADPCM stream shows, whatever came before it: from
// its first byte on, its frames have plausible headers (filter, shift and
// flags that an encoder writes) at one alignment, and that alignment is
// the offset modulo 16. Before the data that breaks; and where the data
// starts sounding, one channel's first block is under way. The analysis
// (probe/analysis.cc) measures the block structure from a few origins
// that this evidence names and keeps the one whose blocks it finds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "probe/settings.h"
#include "reinterleave/reinterleave.h"

namespace weftor::probe {

// Bytes before the data that the search looks through.
inline constexpr std::uint64_t mostprefix = std::uint64_t{1} << 16;

// An origin to measure from: `at`, the byte taken as the first channel's
// first block's, and `anchor`, a frame taken to lie in a first channel's
// block (where the data first sounds), which settles the channels' order
// once the interleave is known.
struct origin {
  std::uint64_t at = 0;
  std::uint64_t anchor = 0;
  std::size_t sounding = 0;   // which of the frames that sound after silence named it (0 first)
  std::uint64_t silence = 0;  // zero bytes right before the anchor, after the prefix
  bool lookalike = false;     // takes the frames before it for a header's fields
  std::uint64_t sounded = 0;  // frames of data after the prefix, before its sounding
  bool prefixed = false;      // bytes that are no SPU ADPCM come before the data
};

// How many bytes of the input's start the search reads (`length` in all).
std::size_t headbytes(std::uint64_t length, const offsetknobs& k);

// The origins to measure from, most likely first, for an input whose first
// `size` bytes are `head` (headbytes of them). Just {0}
// when the input starts as SPU ADPCM data does (plausible frames at
// alignment 0 from its first byte, which sounds), or when no alignment
// holds plausible frames (no stretch looks like SPU ADPCM).
std::vector<origin> originsof(const std::byte* head, std::size_t size, const offsetknobs& k);

// The offset that `o` gives at an interleave of `interleave` bytes: the
// block start at or before the anchor in `o.at`'s grid, moved earlier by
// whole block groups (`channels` blocks) of zero bytes while `input` holds
// them there; `o.at` itself when that would lie before the input. Nothing
// when a read fails.
std::optional<std::uint64_t> offsetat(source& input, const origin& o, std::uint64_t interleave,
                                      int channels = 2);

// What the analysis answered from one origin.
struct originanswer {
  origin from;
  std::uint64_t interleave = 0;  // 0 for none
  int channels = 2;              // of the interleave's layout
  confidence sure = confidence::none;
  reason why = reason::none;
  double z = 0;              // the winner's lead over the runner-up, in spreads
  double t = 0;              // the winner's mean gain at its block starts, in standard errors
  double likeness = 0;       // the winner's channels' likeness, paired against one block apart
  std::uint64_t offset = 0;  // offsetat's, for an interleave
  bool identical = false;    // the winner's channels are the same frames
  bool decided = false;      // certain with room to spare (the reading's own stop)
};

// Whether `a` settles the search: no later origin can be a better answer
// or make this one a guess. It is certain with room to spare, its channels
// are not identical (identical ones stay alike a frame off), its blocks
// are long enough that no header's field shares their grid, its channels
// are clearly alike paired (so they are in the right order), and its
// blocks gain at their starts (so its grid is right: long blocks stay
// alike a few frames off), and no more sounded before its anchor than a
// header's fields may.
bool settles(const originanswer& a, const offsetknobs& k);

// The answer to give of those (in the order of the origins, at least one)
// and how sure it is: the first, unless a later one is better (more sure,
// or as sure and clearly ahead); no more than unsure where the offset is
// a guess (offsetknobs says when).
struct originchoice {
  std::size_t index = 0;
  confidence sure = confidence::none;
};
originchoice chooseorigin(const std::vector<originanswer>& answers, const offsetknobs& k);

}  // namespace weftor::probe
