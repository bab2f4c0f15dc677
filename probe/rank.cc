#include "probe/rank.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "probe/frames.h"
#include "probe/stats.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;

constexpr std::size_t at(u64 v) { return static_cast<std::size_t>(v); }

// How much gains at block starts vary for a typical candidate: the median
// variance of those that many block starts measure.
double pooledvariance(const measurement& m, const scoringknobs& s) {
  std::vector<float> v;
  for (std::size_t j = 0; j < m.candidates(); ++j) {
    const tally& t = m.tallyat(j);
    if (t.count >= s.pooledcount) v.push_back(static_cast<float>(gainvariance(t)));
  }
  return v.empty() ? 0 : median(v);
}

// A candidate's figures from its tally, before the likeness adds to its
// score.
ranked figures(u64 k, const tally& t, double pooled, const scoringknobs& s) {
  ranked r;
  r.k = static_cast<std::uint32_t>(k);
  r.count = t.count;
  const double n = t.count;
  const double mean = t.sum / n;
  double var = gainvariance(t);
  var = (n * var + s.shrink * pooled) / (n + s.shrink);
  const double se = std::sqrt((var + s.cap * s.cap * s.prior) / std::min(n, s.secount));
  r.mean = static_cast<float>(mean);
  r.se = static_cast<float>(se);
  r.t = static_cast<float>(mean / std::sqrt((var + s.cap * s.cap * s.prior) / n));
  r.score = static_cast<float>(mean - s.zeta * se);
  // Few block starts say little about continuation: let the likeness of
  // the channels weigh more there.
  const double thin = s.thincount / (s.thincount + n);
  r.likeweight = static_cast<float>(s.likeness + s.thinlikeness * thin);
  r.similarity = static_cast<float>(contrast(t.pairdot, t.pairenergy, t.otherdot, t.otherenergy));
  r.similar = t.similar;
  r.compared = t.compared;
  r.same = sameframes(t, s);
  r.screened = t.screened != 0;
  return r;
}

// Likeness as far as chance gives it, in this file: the median of the
// candidates' (those measured in full, or those screened) and a few times
// their spread above it. Slow, tonal sound is alike at many wrong
// candidates too; fewer pairs spread more.
float chanceof(const std::vector<ranked>& rows, bool screened, const scoringknobs& s) {
  std::vector<float> v;
  for (const ranked& r : rows) {
    if (r.similar >= s.chancepairs && r.screened == screened) v.push_back(r.similarity);
  }
  if (v.empty()) return 0;
  const float middle = median(v);
  return middle + static_cast<float>(s.likespread * madtosd) * deviation(v, middle);
}

// The largest of `width` values in a row, for every row, from two passes
// over blocks of `width` (van Herk and Gil-Werman): each row spans at most
// two blocks, the end of one and the start of the next. Values outside the
// array count as -1e30.
class windowmax {
 public:
  windowmax(const std::vector<float>& v, std::size_t w)
      : width(std::max<std::size_t>(w, 1)),
        before(v.size() + 2 * width, -1e30f),
        after(before.size(), -1e30f) {
    std::copy(v.begin(), v.end(), before.begin() + static_cast<std::ptrdiff_t>(width));
    after = before;
    for (std::size_t i = 1; i < before.size(); ++i) {
      if (i % width != 0) before[i] = std::max(before[i], before[i - 1]);
    }
    for (std::size_t i = after.size() - 1; i-- > 0;) {
      if ((i + 1) % width != 0) after[i] = std::max(after[i], after[i + 1]);
    }
  }
  // The largest of v[first] to v[first + width - 1], first from -width on.
  float from(std::ptrdiff_t first) const {
    const auto a = static_cast<std::size_t>(first + static_cast<std::ptrdiff_t>(width));
    return std::max(after[a], before[a + width - 1]);
  }
  std::size_t width;

 private:
  std::vector<float> before;  // the largest from the start of each block
  std::vector<float> after;   // the largest up to the end of each block
};

// The largest within `width` below k, and above it.
float below(const windowmax& m, u64 k) {
  return m.from(static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(m.width));
}
float above(const windowmax& m, u64 k) { return m.from(static_cast<std::ptrdiff_t>(k) + 1); }

}  // namespace

bool sameframes(const tally& t, const scoringknobs& s) {
  return t.compared >= s.samecompared && t.equal * 10 >= t.compared * s.sametenths &&
         t.otherequal * 10 <= t.compared * s.repeattenths && t.equalblocks >= s.sameblocks &&
         t.equaledges * 10u >= t.edges * s.edgetenths;
}

ranking rank(const measurement& m, const scoringknobs& s) {
  ranking out;
  const u64 maxk = m.tallies.size();
  const double pooled = pooledvariance(m, s);
  std::vector<ranked>& all = out.rows;
  all.reserve(m.candidates());
  for (std::size_t j = 0; j < m.candidates(); ++j) {
    const tally& t = m.tallyat(j);
    if (t.count > 0) all.push_back(figures(m.framesof(j), t, pooled, s));
  }
  for (const residuals& q : m.resid) {
    out.residual.push_back(contrast(q.pairdot, q.pairenergy, q.otherdot, q.otherenergy));
  }
  // Channels that sound alike are paired right only at the true interleave,
  // but a delay between them pairs them best at a wrong one: the likeness
  // adds only where the continuation does not speak against the candidate,
  // fading out as its mean gain falls to one standard error below zero.
  // And a delay between alike channels pairs them best at a wrong candidate
  // a little off the true one, whose block starts gain clearly more: a
  // candidate's likeness counts only while no candidate within
  // `delayframes` of it (none of its multiples) gains `delaymargin` + 1
  // standard errors more than it does, in full up to `delaymargin`.
  std::vector<float> tof(at(maxk) + 1, -1e30f);
  for (const ranked& r : all) {
    if (r.k <= maxk) tof[r.k] = r.t;
  }
  const windowmax nearest(tof, at(s.delayframes));
  out.chance = chanceof(all, false, s);
  out.screenchance = chanceof(all, true, s);
  for (ranked& r : all) {
    const double n = r.similar;
    r.gate = static_cast<float>(std::clamp(r.mean / r.se - s.gatefrom, 0.0, 1.0));
    if (r.k <= maxk && r.gate > 0 && r.similarity > 0) {
      float nearby = -1e30f;
      if (r.k > s.delayframes) {
        // No multiple of it but itself is that near.
        nearby = std::max(below(nearest, r.k), above(nearest, r.k));
      } else {
        const u64 hi = std::min<u64>(maxk, r.k + s.delayframes);
        for (u64 j = 1; j <= hi; ++j) {
          if (j % r.k != 0) nearby = std::max(nearby, tof[at(j)]);
        }
      }
      r.gate = std::min(r.gate, std::clamp(1 + s.delaymargin - (nearby - r.t), 0.0f, 1.0f));
    }
    const double like =
        std::max<double>(r.similarity - (r.screened ? out.screenchance : out.chance), 0.0);
    r.score += static_cast<float>(r.gate * r.likeweight * like * n / (n + s.likenessramp));
    if (const std::optional<double> rs = out.residualof(r.k)) {
      r.score += static_cast<float>(r.gate * s.residualweight * std::max(*rs, 0.0) * n /
                                    (n + s.likenessramp));
    }
  }
  std::sort(all.begin(), all.end(),
            [](const ranked& a, const ranked& b) { return a.score > b.score; });
  return out;
}

}  // namespace weftor::probe
