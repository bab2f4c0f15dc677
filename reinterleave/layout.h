// The block-interleaved layout shared by input and output: the frames of two
// channels alternate in blocks of one size, a block of the first channel
// then a block of the second, with no header.
#pragma once

#include <algorithm>
#include <cstdint>

#include "reinterleave/reinterleave.h"

namespace weftor {

// Channel numbers: 0 is the first channel, 1 the second.
inline constexpr int firstchannel = 0;
inline constexpr int secondchannel = 1;

struct layout {
  std::uint64_t blocksize;  // bytes of one channel per block; a positive multiple of framesize

  constexpr std::uint64_t framesperblock() const { return blocksize / framesize; }

  // Byte offset of frame n of `channel`.
  constexpr std::uint64_t position(int channel, std::uint64_t n) const {
    const std::uint64_t k = framesperblock();
    return (n / k) * 2 * blocksize + (n % k) * framesize +
           static_cast<std::uint64_t>(channel) * blocksize;
  }

  // How many frames of `channel` lie wholly below byte offset x. These are
  // frames 0 to the result - 1, since a channel's frames keep their order.
  constexpr std::uint64_t framesbelow(int channel, std::uint64_t x) const {
    const std::uint64_t start = static_cast<std::uint64_t>(channel) * blocksize;
    if (x < start) return 0;
    x -= start;
    return (x / (2 * blocksize)) * framesperblock() +
           std::min(x % (2 * blocksize), blocksize) / framesize;
  }
};

// How many frame pairs a pass over an input of `length` bytes copies. Pair 0
// is copied when the input holds any byte; pair n >= 1 when the input holds a
// byte past the end of the second channel's frame n - 1. This keeps the
// output identical to the one of a pass that probes for one more byte after
// each pair, even for an input that is not a whole number of block pairs.
constexpr std::uint64_t framepaircount(std::uint64_t length, layout input) {
  return length == 0 ? 0 : 1 + input.framesbelow(secondchannel, length - 1);
}

// Length of the output after `pairs` frame pairs: the end of the second
// channel's last frame.
constexpr std::uint64_t outputlength(std::uint64_t pairs, layout output) {
  return pairs == 0 ? 0 : output.position(secondchannel, pairs - 1) + framesize;
}

}  // namespace weftor
