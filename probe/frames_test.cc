#include "probe/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace weftor::probe {
namespace {

using samples = std::vector<std::int16_t>;

// `count` samples of x[n] = c1 x[n-1] + c2 x[n-2] + noise.
samples resonance(double c1, double c2, std::size_t count) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 300);
  samples out(count);
  double x1 = 0, x2 = 0;
  for (std::int16_t& v : out) {
    const double x = c1 * x1 + c2 * x2 + noise(rng);
    v = static_cast<std::int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0)));
    x2 = x1;
    x1 = x;
  }
  return out;
}

whitener fitted(const samples& y) {
  spectrum s;
  s.add(y.data(), y.size());
  return s.fit();
}

TEST(Spectrum, FitsTheSoundsOwnPredictor) {
  struct testcase {
    const char* what;
    samples sound;
    whitener expected;
  };
  const testcase cases[] = {
      // Nothing to fit: the second difference.
      {"silence", samples(2800, 0), whitener{}},
      {"a resonance", resonance(1.6, -0.8, 200000), whitener{{1.6, -0.8, 0}}},
      {"a slow one", resonance(1.9, -0.95, 200000), whitener{{1.9, -0.95, 0}}},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    const whitener w = fitted(c.sound);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(w.a[j], c.expected.a[j], 0.02) << j;
  }
}

// A pure tone is predicted exactly by two samples, which leaves the
// recursion nothing to divide by at the third.
TEST(Spectrum, PureToneStaysFinite) {
  samples tone(28000);
  for (std::size_t n = 0; n < tone.size(); ++n) {
    tone[n] =
        static_cast<std::int16_t>(std::lround(12000 * std::sin(0.05 * static_cast<double>(n))));
  }
  const whitener w = fitted(tone);
  for (const double v : w.a) EXPECT_TRUE(std::isfinite(v));
  const double r = roughnessof(past{}, tone.data(), 28, w).own;
  EXPECT_TRUE(std::isfinite(r));
  EXPECT_GE(r, 0);
}

// The join is judged on three samples of the past: a history's two and the
// decoded sample before them. A square, which the third difference
// predicts exactly, continues its own past without a residual from the
// first sample on, and not a past whose third sample is another.
TEST(Roughness, JoinsThreeSamplesOfThePast) {
  samples square(28);
  for (std::size_t n = 0; n < square.size(); ++n) {
    square[n] = static_cast<std::int16_t>((n + 10) * (n + 10));
  }
  const whitener third{{3, -3, 1}};
  EXPECT_EQ(roughnessof(past{{81, 64}, 49}, square.data(), square.size(), third).own, 0);
  EXPECT_EQ(roughnessof(past{{81, 64}, 0}, square.data(), square.size(), third).own, 49 * 49);
}

// Each judge's log ratio is clipped before the two are averaged, so that
// one judge's extreme ratio cannot outvote the other.
TEST(Roughness, GainClipsEachJudge) {
  struct testcase {
    roughnesses file, mine;
    bool heard;
    double gain;
  };
  const double e = std::exp(1.0);
  const testcase cases[] = {
      {{1e12, 100}, {1, 100}, true, 0.5},  // one judge far for the candidate, one even
      {{10, 20}, {10, 20}, false, 0},      // under the floor of a sample's worth: nothing to hear
      {{56 * (2 * e - 1), 56}, {56, 56 * (2 * e - 1)}, true, 0},  // the judges disagree alike
      {{56 * (2 * e - 1), 56 * (2 * e - 1)}, {56, 56}, true, 1},  // both by e
  };
  for (const testcase& c : cases) {
    double gain = -9;
    EXPECT_EQ(gainof(c.file, c.mine, 56, 1, gain), c.heard);
    if (c.heard) {
      EXPECT_NEAR(gain, c.gain, 1e-9);
    }
  }
}

}  // namespace
}  // namespace weftor::probe
