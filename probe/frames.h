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

// A frame's coarse shape: the sums of its decoded samples' quarters, into
// `out[0]` to `out[shapeparts - 1]`. The windows and the long candidates
// must measure it alike, since their likeness tallies are compared.
constexpr std::size_t shapeparts = 4;
inline void frameshape(const std::int16_t* y, float* out) {
  constexpr std::size_t quarter = adpcm::framesamples / shapeparts;
  for (std::size_t q = 0; q < shapeparts; ++q) {
    float sum = 0;
    for (std::size_t n = q * quarter; n < (q + 1) * quarter; ++n) sum += y[n];
    out[q] = sum;
  }
}

// A history value as the decoder outputs it.
inline std::int32_t clampsample(std::int32_t v) { return std::clamp(v, -32768, 32767); }

}  // namespace weftor::probe
