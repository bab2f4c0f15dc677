#include "adpcm/adpcm.h"

namespace weftor::adpcm {
namespace {

// 32-bit two's-complement wrapping, as the reference decoder's int
// arithmetic behaves in practice.
constexpr std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(v); }

constexpr std::int16_t clamp16(std::int32_t v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace

void decodeframe(const std::byte* frame, history& h, std::int16_t* samples) {
  const int filter = filterof(frame) < filtercount ? filterof(frame) : 0;
  const std::int64_t f0 = coefficients[filter][0];
  const std::int64_t f1 = coefficients[filter][1];
  const int shift = shiftof(frame);
  std::int32_t s1 = h.s1;
  std::int32_t s2 = h.s2;
  for (std::size_t i = 0; i < framesamples; ++i) {
    const std::int32_t n = nibble(frame, i);
    const std::int32_t prediction = wrap(s1 * f0 + s2 * f1) / 64;
    const std::int32_t s = wrap(std::int64_t{(n * 4096) >> shift} + prediction);
    samples[i] = clamp16(s);
    s2 = s1;
    s1 = s;
  }
  h.s1 = s1;
  h.s2 = s2;
}

}  // namespace weftor::adpcm
