// What the analysis asks of a single frame, shared by the windows
// (measure.cc) and the long candidates (largeblocks.cc).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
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

// How a sound's own spectrum predicts a sample from the three before it:
// the linear predictor fitted to its decoded samples. What it fails to
// predict weighs each frequency as rare as the sound makes it, at any
// sample rate. The default, for a sound too quiet to fit, is the second
// difference.
struct whitener {
  std::array<double, 3> a{2, -1, 0};
};

// The autocorrelation of decoded samples at lags 0 to 3, gathered in the
// order they play.
class spectrum {
 public:
  void add(const std::int16_t* y, std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) {
      const double v = y[n];
      r[0] += v * v;
      r[1] += v * last[0];
      r[2] += v * last[1];
      r[3] += v * last[2];
      last = {v, last[0], last[1]};
    }
  }
  // Adds another stretch's, as if heard after this one.
  void pool(const spectrum& other) {
    for (std::size_t j = 0; j < r.size(); ++j) r[j] += other.r[j];
  }
  // The predictor by the Levinson recursion; the default if any step
  // would not be stable.
  whitener fit() const {
    whitener w;
    // A trace of white noise keeps a pure tone's recursion stable.
    const double r0 = r[0] * (1 + 1e-6);
    if (!(r0 > 0)) return w;
    std::array<double, 4> a{};
    double err = r0;
    for (std::size_t i = 1; i <= 3; ++i) {
      double acc = r[i];
      for (std::size_t j = 1; j < i; ++j) acc -= a[j] * r[i - j];
      const double k = acc / err;
      if (!(std::abs(k) < 1)) return whitener{};
      const std::array<double, 4> before = a;
      for (std::size_t j = 1; j < i; ++j) a[j] = before[j] - k * before[i - j];
      a[i] = k;
      err *= 1 - k * k;
    }
    w.a = {a[1], a[2], a[3]};
    return w;
  }

 private:
  std::array<double, 4> r{};
  std::array<double, 3> last{};
};

// What a stretch is judged after: the history it was decoded from, and the
// decoded sample before that history's two (0 where there is none), so
// that the predictor sees three samples at the join too.
struct past {
  adpcm::history h;
  std::int32_t third = 0;
};

// A stretch's roughness judged two ways: by the sound's own predictor,
// which tells a wrong history's slow return to the sound from the sound's
// own movement, and by the second difference, which tells a loud history
// from a quiet sound (a wrong history of a noise-like sound returns to it
// as the sound itself decays).
struct roughnesses {
  double own = 0, plain = 0;
  roughnesses& operator+=(const roughnesses& o) {
    own += o.own;
    plain += o.plain;
    return *this;
  }
};

// How rough `count` decoded samples are after what they were decoded from:
// the energy of what each judge (`w`, and the second difference) fails to
// predict, joined to the past's last three values. A wrong history leaves
// a decaying oscillation of the frame's filter (and for filter 0 a jump),
// which the sound itself would not make; the right one adds nothing. One
// pass for both judges: this is the analysis's innermost loop.
inline roughnesses roughnessof(const past& before, const std::int16_t* y, std::size_t count,
                               const whitener& w) {
  double p1 = clampsample(before.h.s1), p2 = clampsample(before.h.s2), p3 = before.third;
  roughnesses r;
  for (std::size_t n = 0; n < count; ++n) {
    const double v = y[n];
    const double own = v - w.a[0] * p1 - w.a[1] * p2 - w.a[2] * p3;
    // The second difference, whitener{}'s taps written out: its third tap,
    // 0, would add only a signed zero, which the square drops.
    const double flat = v - 2 * p1 + p2;
    r.own += own * own;
    r.plain += flat * flat;
    p3 = p2;
    p2 = p1;
    p1 = v;
  }
  return r;
}

// How much better a stretch of `samples` samples continues the candidate's
// history (roughness `mine`) than the file order's (`file`): the mean of
// the two judges' log ratios, each clipped to [-cap, cap], the roughness
// counted from a floor of 1 a sample. False when neither history gives
// anything to hear either way.
inline bool gainof(const roughnesses& file, const roughnesses& mine, double samples, double cap,
                   double& gain) {
  const double floor = samples;
  if (file.own < floor && mine.own < floor && file.plain < floor && mine.plain < floor) {
    return false;
  }
  const auto judged = [&](double f, double m) {
    return std::clamp(std::log(f + floor) - std::log(m + floor), -cap, cap);
  };
  gain = (judged(file.own, mine.own) + judged(file.plain, mine.plain)) / 2;
  return true;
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
