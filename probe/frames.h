// What the analysis asks of a single frame, shared by the windows
// (analysis.cc) and the long candidates (largeblocks.cc).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "adpcm/adpcm.h"

namespace weftor::probe {

// Bytes 2 to 15 all zero: a frame that adds nothing to its history.
inline bool silent(const std::byte* frame) {
  for (std::size_t i = 2; i < adpcm::framebytes; ++i) {
    if (frame[i] != std::byte{0}) return false;
  }
  return true;
}

// Enough nonzero samples that an equal frame elsewhere is no accident.
inline bool telling(const std::byte* frame) {
  int nonzero = 0;
  for (std::size_t i = 2; i < adpcm::framebytes; ++i) {
    const int b = std::to_integer<int>(frame[i]);
    nonzero += ((b & 15) != 0 ? 1 : 0) + ((b >> 4) != 0 ? 1 : 0);
  }
  return nonzero >= 12;
}

// A history value as the decoder outputs it.
inline std::int32_t clampsample(std::int32_t v) { return std::clamp(v, -32768, 32767); }

}  // namespace weftor::probe
