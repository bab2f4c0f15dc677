#include "probe/survivors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "probe/frames.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;

constexpr std::size_t at(u64 v) { return static_cast<std::size_t>(v); }

}  // namespace

void survivors::choose(const std::vector<tally>& tallies, const samplingknobs& s,
                       const scoringknobs& scoring) {
  const u64 maxk = tallies.size();
  full.assign(at(maxk) + 1, 0);
  decode.assign(at(maxk) + 1, 0);
  // A value and k, best first; held only here, since the window's buffers
  // are at their largest while the survivors are measured.
  std::vector<std::pair<float, std::uint32_t>> order;
  // A sweep may give 0: every candidate then.
  const u64 chanceevery = std::max<u64>(s.chanceevery, 1);
  const u64 decodeevery = std::max<u64>(s.decodeevery, 1);
  for (u64 k = 1; k <= maxk; ++k) {
    const tally& t = tallies[at(k - 1)];
    if (k <= s.fullbelow || k % chanceevery == 0 || t.equal > 0) full[at(k)] = 1;
    if (k % decodeevery == 0) decode[at(k)] = 1;
  }
  const auto keep = [&](std::size_t most, std::vector<std::uint8_t>& to, auto value) {
    order.clear();
    for (u64 k = 1; k <= maxk; ++k) {
      const tally& t = tallies[at(k - 1)];
      if (t.similar > 0 || t.count > 0) order.emplace_back(value(t), static_cast<std::uint32_t>(k));
    }
    // Ties go to the shorter candidate: which of equal values nth_element
    // keeps differs between standard libraries (libstdc++, libc++ in the
    // page), and the answer must not.
    const auto better = [](const auto& x, const auto& y) {
      return x.first > y.first || (x.first == y.first && x.second < y.second);
    };
    const std::size_t n = std::min(most, order.size());
    const std::size_t near = std::min(s.keepwithnear, n);
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                     better);
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(near),
                     order.begin() + static_cast<std::ptrdiff_t>(n), better);
    for (std::size_t j = 0; j < n; ++j) {
      const u64 k = order[j].second;
      const u64 reach = j < near ? s.keepnear : 0;
      const u64 lo = k > reach ? k - reach : 1;
      for (u64 m = lo; m <= std::min(maxk, k + reach); ++m) to[at(m)] = 1;
    }
  };
  keep(s.keepalike, full, [](const tally& t) {
    const double c = contrast(t.pairdot, t.pairenergy, t.otherdot, t.otherenergy);
    return static_cast<float>(c < 0 ? -c : c);
  });
  // The divisors of the most alike and of those that gain most, which
  // the verdict asks whether they gain too.
  const auto divisors = [&](std::size_t most) {
    for (std::size_t j = 0; j < std::min(most, order.size()); ++j) {
      const u64 k = order[j].second;
      for (u64 d = 1; d * d <= k; ++d) {
        if (k % d == 0) decode[at(d)] = decode[at(k / d)] = 1;
      }
    }
  };
  divisors(std::min(s.keepwithnear, s.keepalike));
  // The gain's t as rank.cc takes it, but for the pooled variance, which
  // needs every window.
  const auto t = [&](const tally& x) {
    if (x.count == 0) return -1e30f;
    const double n = x.count;
    const double prior = scoring.cap * scoring.cap * scoring.prior;
    return static_cast<float>(x.sum / n / std::sqrt((gainvariance(x) + prior) / n));
  };
  keep(s.keepgaining, full, t);
  keep(s.decodegaining, decode, t);
  divisors(s.decodegaining);
}

}  // namespace weftor::probe
