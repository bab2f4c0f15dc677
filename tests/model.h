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

}  // namespace weftor::model
