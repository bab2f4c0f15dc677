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

// How rough `count` decoded samples are after the history they were decoded
// from: the energy of their second difference, joined to the history's last
// two values. A wrong history leaves the first sample in place but adds a
// decaying oscillation of the frame's filter (and a jump for filter 0),
// which the second difference sees; the right one adds nothing.
inline double roughness(const adpcm::history& before, const std::int16_t* y, std::size_t count) {
  double p2 = clampsample(before.s2), p1 = clampsample(before.s1), sum = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double d = y[n] - 2 * p1 + p2;
    sum += d * d;
    p2 = p1;
    p1 = y[n];
  }
  return sum;
}

// How much more alike the pairs of frames a candidate puts at the same time
// are than the pairs one block on, from their products and energies: 1 for
// equal or negated vectors, about 0 for unrelated ones. Its sign is not
// asked: a channel negated (a polarity flip, the console's surround) is as
// much the other's as a copy.
inline double contrast(double pairdot, double pairenergy, double otherdot, double otherenergy) {
  const double pair = pairenergy > 0 ? 2 * pairdot / pairenergy : 0.0;
  const double other = otherenergy > 0 ? 2 * otherdot / otherenergy : 0.0;
  return (pair < 0 ? -pair : pair) - (other < 0 ? -other : other);
}

}  // namespace weftor::probe
