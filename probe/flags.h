// Where the frames' flags say the blocks are. Encoders flag a channel's
// first frame (loop start), its last (end, or loop end) and loop points,
// and the two channels of one sound at the same frames, since they start,
// end and loop together. In a file interleaved in blocks of k frames, frame
// n of the first channel and frame n of the second lie exactly k frames
// apart, so every flagged frame has a twin k frames on or back, flagged the
// same. This does not depend on how the channels relate, nor on how the
// encoder chose its filters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace weftor::probe {

class flagmarks {
 public:
  // Frames [first, first + count) were read; windows may overlap.
  void read(std::uint64_t first, std::uint64_t count);
  // Frame `at`, read, has flag byte `flags` (only its three low bits
  // count: end, repeat, loop start).
  void add(std::uint64_t at, std::uint8_t flags);

  // The smallest block of at most `most` frames at which every flagged
  // frame read has its twin flagged the same (unless the twin lies outside
  // what was read), with at least one pair seen; 0 when there is none, or
  // when flags are too many to be marks (random bytes, an encoder that
  // flags every frame).
  std::uint64_t interleave(std::uint64_t most);

 private:
  bool seen(std::uint64_t at) const;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> marks;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // first, end
  bool crowded = false;
};

}  // namespace weftor::probe
