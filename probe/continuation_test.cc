#include "probe/continuation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace weftor::probe {
namespace {

constexpr std::size_t fb = adpcm::framebytes;
constexpr std::size_t fs = adpcm::framesamples;

// Two frames of the given filters, with small nibbles at the smallest step,
// so that neither the decoder's clamp nor its rounding outweighs the
// response to a history's difference of thousands.
std::vector<std::byte> frames(int first, int second, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::byte> out(2 * fb);
  for (std::size_t f = 0; f < 2; ++f) {
    std::byte* frame = out.data() + f * fb;
    frame[0] = static_cast<std::byte>(((f == 0 ? first : second) << 4) | 12);
    // Nibbles of -2 to 2, so that the filters' gain does not drift them
    // to the clamp.
    const auto nibble = [&] { return static_cast<unsigned>(static_cast<int>(rng() % 5) - 2) & 15; };
    for (std::size_t i = 2; i < fb; ++i)
      frame[i] = static_cast<std::byte>(nibble() | nibble() << 4);
  }
  return out;
}

// Both judges' roughness of the two frames decoded from `from`, exactly.
roughnesses decoded(const std::vector<std::byte>& data, const past& from, const whitener& w) {
  past p = from;
  roughnesses r;
  std::array<std::int16_t, fs> y{};
  for (std::size_t f = 0; f < 2; ++f) {
    const past before = p;
    adpcm::decodeframe(data.data() + f * fb, p.h, y.data());
    p.third = y[fs - 3];
    r += roughnessof(before, y.data(), fs, w);
  }
  return r;
}

// The file order's sums of the two frames decoded from `from`.
std::array<framesums, 2> sumsof(const continuation& c, const std::vector<std::byte>& data,
                                const past& from) {
  std::array<framesums, 2> out;
  past p = from;
  std::array<std::int16_t, fs> y{};
  for (std::size_t f = 0; f < 2; ++f) {
    const past before = p;
    adpcm::decodeframe(data.data() + f * fb, p.h, y.data());
    p.third = y[fs - 3];
    out[f] = c.sums(data.data() + f * fb, before, y.data());
  }
  return out;
}

TEST(Continuation, MatchesDecodingAgainFromAnotherHistory) {
  // Filters 0 to 4, and an invalid one that decodes as 0.
  const whitener judges[] = {whitener{}, whitener{{1.6, -0.7, 0.05}}};
  const past file{{1200, -800}, 300};
  const past others[] = {{{-3000, 1500}, 800}, {{2000, 2500}, -1000}, {{-1800, 2400}, -900}};
  for (const whitener& w : judges) {
    const continuation model(w);
    for (int first = 0; first <= 5; ++first) {
      for (int second = 0; second <= 5; ++second) {
        const std::vector<std::byte> data =
            frames(first, second, static_cast<std::uint32_t>(first * 8 + second));
        const std::array<framesums, 2> s = sumsof(model, data, file);
        const roughnesses exactfile = decoded(data, file, w);
        for (const past& other : others) {
          SCOPED_TRACE(testing::Message() << "filters " << first << ", " << second << " from "
                                          << other.h.s1 << ", " << other.h.s2);
          roughnesses fileorder, mine;
          model.judge(file, other, data.data(), s.data(), 2, fileorder, mine);
          const roughnesses exact = decoded(data, other, w);
          // The file order's is the sums' own. The other history's is off
          // by the decoder's rounding, a unit a sample, which filters 2 and
          // 4 carry furthest (their gains at low frequencies are 64 and
          // 32): about 32 a sample at most here.
          EXPECT_NEAR(fileorder.own, exactfile.own, 1e-3 * exactfile.own + 1);
          EXPECT_NEAR(fileorder.plain, exactfile.plain, 1e-3 * exactfile.plain + 1);
          constexpr double rounding = 2.0 * fs * 32 * 32;
          EXPECT_NEAR(mine.own, exact.own, 0.05 * exact.own + rounding);
          EXPECT_NEAR(mine.plain, exact.plain, 0.05 * exact.plain + rounding);
        }
      }
    }
  }
}

TEST(Continuation, TheSameHistoryChangesNothing) {
  const whitener w{{1.2, -0.3, 0.1}};
  const continuation model(w);
  const std::vector<std::byte> data = frames(4, 2, 11);
  const past file{{-20000, 18000}, 5};
  const std::array<framesums, 2> s = sumsof(model, data, file);
  roughnesses fileorder, mine;
  model.judge(file, file, data.data(), s.data(), 2, fileorder, mine);
  EXPECT_EQ(fileorder.own, mine.own);
  EXPECT_EQ(fileorder.plain, mine.plain);
}

}  // namespace
}  // namespace weftor::probe
