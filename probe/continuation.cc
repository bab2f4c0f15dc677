#include "probe/continuation.h"

#include <algorithm>

namespace weftor::probe {
namespace {

constexpr std::size_t fs = adpcm::framesamples;

// x' A x for the symmetric A, over the first n of x.
template <std::size_t n, class matrix>
double quadratic(const matrix& m, const std::array<double, 3>& x) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) sum += x[i] * m[i][j] * x[j];
  }
  return sum;
}

}  // namespace

continuation::continuation(const whitener& w) : a(w.a) {
  for (int f = 0; f < adpcm::filtercount; ++f) {
    perfilter& p = filters[static_cast<std::size_t>(f)];
    const double c0 = adpcm::coefficients[f][0] / 64.0;
    const double c1 = adpcm::coefficients[f][1] / 64.0;
    std::array<std::array<double, fs>, 2> own{}, plain{};
    for (std::size_t j = 0; j < 2; ++j) {
      // The difference of the decoded values: one unit in history value j
      // before the frame, the filter's response to it after.
      std::array<double, fs + 3> g{};  // g[n + 3] is the difference at sample n
      g[2 - j] = 1;
      for (std::size_t n = 0; n < fs; ++n) g[n + 3] = c0 * g[n + 2] + c1 * g[n + 1];
      for (std::size_t n = 0; n < fs; ++n) {
        own[j][n] = g[n + 3] - a[0] * g[n + 2] - a[1] * g[n + 1] - a[2] * g[n];
        plain[j][n] = g[n + 3] - 2 * g[n + 2] + g[n + 1];
        p.own[j][n] = static_cast<float>(own[j][n]);
        p.plain[j][n] = static_cast<float>(plain[j][n]);
      }
      for (std::size_t r = 0; r < 3; ++r) p.leaves[r][j] = g[fs + 2 - r];
    }
    // The sample before the history reaches the own judge's first residual
    // only, through its third tap.
    for (std::size_t i = 0; i < 2; ++i) {
      for (std::size_t j = 0; j < 2; ++j) {
        double o = 0, q = 0;
        for (std::size_t n = 0; n < fs; ++n) {
          o += own[i][n] * own[j][n];
          q += plain[i][n] * plain[j][n];
        }
        p.ownproducts[i][j] = o;
        p.plainproducts[i][j] = q;
      }
      p.ownproducts[i][2] = p.ownproducts[2][i] = -a[2] * own[i][0];
    }
    p.ownproducts[2][2] = a[2] * a[2];
  }
}

framesums continuation::sums(const std::byte* frame, const past& before,
                             const std::int16_t* y) const {
  const perfilter& p = filters[static_cast<std::size_t>(filterof(frame))];
  double p1 = clampsample(before.h.s1), p2 = clampsample(before.h.s2), p3 = before.third;
  double own = 0, plain = 0, first = 0;
  std::array<double, 4> dot{};
  for (std::size_t n = 0; n < fs; ++n) {
    const double v = y[n];
    const double e = v - a[0] * p1 - a[1] * p2 - a[2] * p3;
    const double flat = v - 2 * p1 + p2;
    if (n == 0) first = e;
    own += e * e;
    plain += flat * flat;
    dot[0] += e * p.own[0][n];
    dot[1] += e * p.own[1][n];
    dot[2] += flat * p.plain[0][n];
    dot[3] += flat * p.plain[1][n];
    p3 = p2;
    p2 = p1;
    p1 = v;
  }
  framesums s;
  s.own = static_cast<float>(own);
  s.plain = static_cast<float>(plain);
  for (std::size_t j = 0; j < dot.size(); ++j) s.dot[j] = static_cast<float>(dot[j]);
  s.first = static_cast<float>(first);
  return s;
}

void continuation::judge(const past& file, const past& mine, const std::byte* frames,
                         const framesums* s, std::size_t count, roughnesses& fileorder,
                         roughnesses& other) const {
  // The difference of the histories as the decoder carries it (unclamped),
  // and of the sample before them.
  std::array<double, 3> d{static_cast<double>(mine.h.s1) - file.h.s1,
                          static_cast<double>(mine.h.s2) - file.h.s2,
                          static_cast<double>(mine.third) - file.third};
  for (std::size_t m = 0; m < count; ++m) {
    const perfilter& p =
        filters[static_cast<std::size_t>(filterof(frames + m * adpcm::framebytes))];
    const framesums& f = s[m];
    fileorder += {f.own, f.plain};
    const double own = f.own + 2 * (d[0] * f.dot[0] + d[1] * f.dot[1] - a[2] * d[2] * f.first) +
                       quadratic<3>(p.ownproducts, d);
    const double plain =
        f.plain + 2 * (d[0] * f.dot[2] + d[1] * f.dot[3]) + quadratic<2>(p.plainproducts, d);
    // A sum of squares: below 0 only by rounding.
    other += {std::max(own, 0.0), std::max(plain, 0.0)};
    d = {p.leaves[0][0] * d[0] + p.leaves[0][1] * d[1],
         p.leaves[1][0] * d[0] + p.leaves[1][1] * d[1],
         p.leaves[2][0] * d[0] + p.leaves[2][1] * d[1]};
  }
}

}  // namespace weftor::probe
