#include "adpcm/adpcm.h"

namespace weftor::adpcm {
namespace {

constexpr std::int16_t clamp16(std::int32_t v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// A frame's coefficients, in 32 bits that wrap as the reference's arithmetic
// does, and each sample's nibble scaled by its shift.
struct prepared {
  std::uint32_t f0;
  std::uint32_t f1;
  std::uint32_t terms[framesamples];

  explicit prepared(const std::byte* frame) {
    const int filter = filterof(frame) < filtercount ? filterof(frame) : 0;
    f0 = static_cast<std::uint32_t>(coefficients[filter][0]);
    f1 = static_cast<std::uint32_t>(coefficients[filter][1]);
    // A nibble times 4096 is the nibble in the top bits of 16: the low one
    // moved up, the high one masked, both then read as signed. The same
    // values as (nibble(frame, i) * 4096) >> shift, in fewer steps.
    const int shift = shiftof(frame);
    for (std::size_t j = 0; j < framesamples / 2; ++j) {
      const auto b = static_cast<std::uint16_t>(std::to_integer<unsigned>(frame[2 + j]));
      const auto low = static_cast<std::int16_t>(static_cast<std::uint16_t>(b << 12));
      const auto high = static_cast<std::int16_t>(static_cast<std::uint16_t>((b & 0xF0) << 8));
      terms[2 * j] = static_cast<std::uint32_t>(std::int32_t{low} >> shift);
      terms[2 * j + 1] = static_cast<std::uint32_t>(std::int32_t{high} >> shift);
    }
  }
};

// One step of a channel's recurrence: sample i of `p` after the two
// before it, which it moves on. Unsigned: the sums wrap at 32 bits without
// undefined behaviour, as the reference's do.
inline std::uint32_t step(const prepared& p, std::size_t i, std::uint32_t& s1, std::uint32_t& s2) {
  const std::uint32_t s = p.terms[i] + static_cast<std::uint32_t>(
                                           static_cast<std::int32_t>(s1 * p.f0 + s2 * p.f1) / 64);
  s2 = s1;
  s1 = s;
  return s;
}

}  // namespace

void decodepair(const std::byte* first, const std::byte* second, history& h1, history& h2,
                std::int16_t* samples) {
  const prepared a(first);
  const prepared b(second);
  // The two channels' recurrences side by side in one loop with nothing
  // else on their path; the clamping after it.
  auto a1 = static_cast<std::uint32_t>(h1.s1);
  auto a2 = static_cast<std::uint32_t>(h1.s2);
  auto b1 = static_cast<std::uint32_t>(h2.s1);
  auto b2 = static_cast<std::uint32_t>(h2.s2);
  std::uint32_t rawa[framesamples];
  std::uint32_t rawb[framesamples];
  for (std::size_t i = 0; i < framesamples; ++i) {
    rawa[i] = step(a, i, a1, a2);
    rawb[i] = step(b, i, b1, b2);
  }
  for (std::size_t i = 0; i < framesamples; ++i) {
    samples[2 * i] = clamp16(static_cast<std::int32_t>(rawa[i]));
    samples[2 * i + 1] = clamp16(static_cast<std::int32_t>(rawb[i]));
  }
  h1 = {static_cast<std::int32_t>(a1), static_cast<std::int32_t>(a2)};
  h2 = {static_cast<std::int32_t>(b1), static_cast<std::int32_t>(b2)};
}

void decodeframe(const std::byte* frame, history& h, std::int16_t* samples) {
  const prepared p(frame);
  auto s1 = static_cast<std::uint32_t>(h.s1);
  auto s2 = static_cast<std::uint32_t>(h.s2);
  for (std::size_t i = 0; i < framesamples; ++i) {
    samples[i] = clamp16(static_cast<std::int32_t>(step(p, i, s1, s2)));
  }
  h = {static_cast<std::int32_t>(s1), static_cast<std::int32_t>(s2)};
}

}  // namespace weftor::adpcm
