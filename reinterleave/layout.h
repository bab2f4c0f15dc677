// The block-interleaved layout shared by input and output: the frames of N
// channels (two unless said otherwise) alternate in blocks of one size, a
// block of each channel in turn, with no header. Block i of channel c lies at
// byte (i N + c) B.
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
  int channels = 2;         // from 1 to maxchannels

  constexpr std::uint64_t framesperblock() const { return blocksize / framesize; }

  // Bytes of one block of every channel: the period of the layout.
  constexpr std::uint64_t groupsize() const {
    return static_cast<std::uint64_t>(channels) * blocksize;
  }

  constexpr int lastchannel() const { return channels - 1; }

  // Byte offset of frame n of `channel`.
  constexpr std::uint64_t position(int channel, std::uint64_t n) const {
    const std::uint64_t k = framesperblock();
    return (n / k) * groupsize() + (n % k) * framesize +
           static_cast<std::uint64_t>(channel) * blocksize;
  }

  // How many frames of `channel` lie wholly below byte offset x. These are
  // frames 0 to the result - 1, since a channel's frames keep their order.
  constexpr std::uint64_t framesbelow(int channel, std::uint64_t x) const {
    const std::uint64_t start = static_cast<std::uint64_t>(channel) * blocksize;
    if (x < start) return 0;
    x -= start;
    return (x / groupsize()) * framesperblock() + std::min(x % groupsize(), blocksize) / framesize;
  }
};

// How many frame groups (frame n of every channel) a pass over an input of
// `length` bytes copies. Group 0 is copied when the input holds any byte;
// group n >= 1 when the input holds a byte past the end of the last
// channel's frame n - 1. This keeps the output identical to the one of a
// pass that probes for one more byte after each group, even for an input
// that is not a whole number of block groups. With one channel that is every
// whole or partial frame of the input.
constexpr std::uint64_t framegroupcount(std::uint64_t length, layout input) {
  return length == 0 ? 0 : 1 + input.framesbelow(input.lastchannel(), length - 1);
}

// The same for two channels, whose frame groups are pairs.
constexpr std::uint64_t framepaircount(std::uint64_t length, layout input) {
  return framegroupcount(length, input);
}

// Length of the output after `groups` frame groups (pairs, for two
// channels): the end of the last channel's last frame.
constexpr std::uint64_t outputlength(std::uint64_t groups, layout output) {
  return groups == 0 ? 0 : output.position(output.lastchannel(), groups - 1) + framesize;
}

}  // namespace weftor
