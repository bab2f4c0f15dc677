// A deliberately plain model of the reinterleave pass, for comparing with the
// engine: one frame pair per iteration, positioned frame by frame, until a
// one-byte end probe finds the input exhausted. Short frames are completed
// with zero bytes; offsets are 64-bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace weftor::model {

inline std::vector<std::byte> reinterleave(const std::vector<std::byte>& input,
                                           std::uint64_t inblocksize, std::uint64_t outblocksize) {
  std::vector<std::byte> output;
  std::uint64_t incursor = 0;
  std::uint64_t outcursor = 0;
  std::uint64_t position = 0;  // where the input stream stands
  const std::uint64_t length = input.size();
  for (;;) {
    if (position >= length) break;  // the end probe finds no byte
    const std::uint64_t moves[2][2] = {{incursor, outcursor},
                                       {incursor + inblocksize, outcursor + outblocksize}};
    for (const auto& move : moves) {
      std::byte frame[16] = {};
      const std::uint64_t from = move[0];
      const std::uint64_t got = from < length ? std::min<std::uint64_t>(16, length - from) : 0;
      if (got > 0) std::memcpy(frame, input.data() + from, static_cast<std::size_t>(got));
      position = from + got;
      const std::uint64_t to = move[1];
      if (output.size() < to + 16)
        output.resize(static_cast<std::size_t>(to + 16));  // in memory: fits
      std::memcpy(output.data() + to, frame, 16);
    }
    incursor += 16;
    outcursor += 16;
    if (incursor % inblocksize == 0) incursor += inblocksize;
    if (outcursor % outblocksize == 0) outcursor += outblocksize;
  }
  return output;
}

// The same for `channels` channels, one frame group per iteration: frame n
// of each channel in turn, each channel's cursor stepping over the other
// channels' blocks at the end of its own, until the end probe after the last
// channel's frame finds the input exhausted.
inline std::vector<std::byte> reinterleave(const std::vector<std::byte>& input,
                                           std::uint64_t inblocksize, std::uint64_t outblocksize,
                                           int channels) {
  const std::uint64_t count = static_cast<std::uint64_t>(channels);
  std::vector<std::byte> output;
  std::vector<std::uint64_t> incursors;
  std::vector<std::uint64_t> outcursors;
  for (std::uint64_t c = 0; c < count; ++c) {
    incursors.push_back(c * inblocksize);
    outcursors.push_back(c * outblocksize);
  }
  std::uint64_t position = 0;  // where the input stream stands
  const std::uint64_t length = input.size();
  while (position < length) {  // the end probe finds a byte
    for (std::size_t c = 0; c < incursors.size(); ++c) {
      std::byte frame[16] = {};
      const std::uint64_t from = incursors[c];
      const std::uint64_t got = from < length ? std::min<std::uint64_t>(16, length - from) : 0;
      if (got > 0) std::memcpy(frame, input.data() + from, static_cast<std::size_t>(got));
      position = from + got;
      const std::uint64_t to = outcursors[c];
      if (output.size() < to + 16)
        output.resize(static_cast<std::size_t>(to + 16));  // in memory: fits
      std::memcpy(output.data() + to, frame, 16);
      incursors[c] += 16;
      outcursors[c] += 16;
      if (incursors[c] % inblocksize == 0) incursors[c] += (count - 1) * inblocksize;
      if (outcursors[c] % outblocksize == 0) outcursors[c] += (count - 1) * outblocksize;
    }
  }
  return output;
}

}  // namespace weftor::model
