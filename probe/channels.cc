#include "probe/channels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "adpcm/adpcm.h"
#include "probe/frames.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;
constexpr u64 fb = adpcm::framebytes;
constexpr std::size_t fs = adpcm::framesamples;

// The farthest a two-channel reading's history lies from a block start,
// in the true blocks: a channel's own block that many blocks back.
constexpr u64 farthest = 24;

// A layout of frames: N channels of k frames a block, or the file order
// (k = 0), in which every frame continues the one before it.
struct grid {
  u64 n = 2;
  u64 k = 0;
  // How many of its channel's blocks back a block start continues: 1, or
  // more for a layout's echo, which skips its own history.
  u64 back = 1;

  // The frame that frame f continues in its channel; nothing for a
  // channel's first frame, which starts from silence.
  std::optional<u64> before(u64 f) const {
    if (k == 0 || f % k != 0) {
      if (f == 0) return std::nullopt;
      return f - 1;
    }
    const u64 block = f / k;
    if (block < back * n) return std::nullopt;
    return f - (back * n - 1) * k - 1;
  }
};

// The frames of the data's first bytes, as read.
struct frames {
  const std::byte* bytes = nullptr;
  u64 size = 0;
  u64 count() const { return size / fb; }
  const std::byte* at(u64 f) const { return bytes + f * fb; }
};

// The history that frame f starts from in `g`: its channel's `warmup`
// frames before it, decoded from silence along the layout.
past historyof(const frames& data, const grid& g, u64 f, u64 warmup) {
  std::array<u64, 16> chain{};
  std::size_t length = 0;
  u64 at = f;
  while (length < std::min<u64>(warmup, chain.size())) {
    const std::optional<u64> b = g.before(at);
    if (!b) break;
    chain[length++] = *b;
    at = *b;
  }
  past p;
  std::array<std::int16_t, fs> y{};
  for (std::size_t j = length; j-- > 0;) {
    adpcm::decodeframe(data.at(chain[j]), p.h, y.data());
    p.third = y[fs - 3];
  }
  return p;
}

// The most frames judged after a block start.
constexpr u64 mostjudged = 8;

// The roughness of `count` frames from f on decoded after `p`.
roughnesses roughnessat(const frames& data, u64 f, u64 count, past p, const whitener& w) {
  std::array<std::int16_t, mostjudged * fs> y{};
  count = std::min(count, mostjudged);
  const past start = p;
  for (u64 j = 0; j < count; ++j) {
    adpcm::decodeframe(data.at(f + j), p.h, y.data() + j * fs);
  }
  return roughnessof(start, y.data(), static_cast<std::size_t>(count * fs), w);
}

// The sound's own predictor, fitted to stretches of the data decoded in
// file order, spread over it.
whitener fitted(const frames& data) {
  constexpr u64 stretches = 32, stretch = 64;
  spectrum sp;
  const u64 n = data.count();
  std::array<std::int16_t, fs> y{};
  for (u64 s = 0; s < stretches; ++s) {
    const u64 from = n > stretch ? (n - stretch) * s / stretches : 0;
    adpcm::history h;
    for (u64 f = from; f < std::min(n, from + stretch); ++f) {
      adpcm::decodeframe(data.at(f), h, y.data());
      sp.add(y.data(), fs);
    }
  }
  return sp.fit();
}

// Gains at block starts, with their mean and its standard error, the
// variance floored by a prior (in cap^2) so that a few starts that agree
// by chance are no proof.
struct gains {
  double sum = 0, sumsq = 0;
  std::size_t count = 0;

  void add(double g) {
    sum += g;
    sumsq += g * g;
    ++count;
  }
  double mean() const { return sum / static_cast<double>(count); }
  double variance(const channelknobs& k) const {
    const double m = mean();
    return std::max(sumsq / static_cast<double>(count) - m * m, 0.0) + k.prior * k.cap * k.cap;
  }
};

// How much smoother `layout`'s histories make its block starts than the
// file order's, a frame on average.
layoutscore weigh(const frames& data, const whitener& w, layoutscore layout,
                  const channelknobs& k) {
  const grid g{static_cast<u64>(layout.channels), layout.interleave / fb};
  const grid fileorder{};
  // Frames judged after each block start: those that both orders decode
  // in sequence (the start alone in blocks of one frame).
  const u64 judged = std::min<u64>(k.frames, g.k);
  const u64 n = data.count();
  // Block starts whose frames lie in the data: from each channel's second
  // block, where its history is its own.
  const u64 first = g.n;
  const u64 last = n >= judged ? (n - judged) / g.k : 0;  // the block starts below, counted
  layout.score = 0;
  layout.se = 0;
  layout.starts = 0;
  layout.smoother = layout.rougher = 0;
  if (last <= first) return layout;
  const u64 available = last - first + 1;
  const u64 points = std::min<u64>(available, k.points);
  gains at;
  for (u64 i = 0; i < points; ++i) {
    const u64 f = (first + i * available / points) * g.k;
    const roughnesses mine = roughnessat(data, f, judged, historyof(data, g, f, k.warmup), w);
    const roughnesses file =
        roughnessat(data, f, judged, historyof(data, fileorder, f, k.warmup), w);
    double gain = 0;
    if (gainof(file, mine, static_cast<double>(judged * fs), k.cap, gain)) {
      at.add(gain);
      layout.smoother += gain > k.moved;
      layout.rougher += gain < -k.moved;
    }
  }
  if (at.count == 0) return layout;
  const double perframe = static_cast<double>(g.k);
  layout.score = at.mean() / perframe;
  layout.se = std::sqrt(at.variance(k) / static_cast<double>(at.count)) / perframe;
  layout.starts = at.count;
  return layout;
}

// How much smoother layout `a` makes the data than layout `b`, a frame on
// average: measured at the same frames under both, the block starts of
// each (a frame that starts a block in both counted once), so that what
// the sound itself does cancels out. Where both give a frame the same
// history, as two channels of B and three of B / 2 do at every other start
// of the latter, it adds nothing; what is left is their difference alone.
struct lead {
  double perframe = 0;
  double se = 0;
  double z() const { return se > 0 ? perframe / se : 0.0; }
};

lead compare(const frames& data, const whitener& w, const grid& ga, const grid& gb,
             const channelknobs& k) {
  const u64 judged = std::min({k.frames, ga.k, gb.k});
  const u64 n = data.count();
  const u64 from = std::max(ga.back * ga.n * ga.k, gb.back * gb.n * gb.k);
  lead out;
  double variance = 0;
  for (const grid* g : {&ga, &gb}) {
    const u64 first = (from + g->k - 1) / g->k;
    const u64 last = n >= judged ? (n - judged) / g->k : 0;
    if (last < first) continue;
    const u64 available = last - first + 1;
    const u64 points = std::min<u64>(available, k.pairedpoints);
    gains at;
    for (u64 i = 0; i < points; ++i) {
      const u64 f = (first + i * available / points) * g->k;
      double d = 0;
      // A start of both is counted with the first layout's.
      if (g == &ga || f % ga.k != 0) {
        const roughnesses ra = roughnessat(data, f, judged, historyof(data, ga, f, k.warmup), w);
        const roughnesses rb = roughnessat(data, f, judged, historyof(data, gb, f, k.warmup), w);
        if (!gainof(rb, ra, static_cast<double>(judged * fs), k.cap, d)) continue;
      }
      at.add(d);
    }
    if (at.count == 0) continue;
    const double perframe = static_cast<double>(g->k);
    out.perframe += at.mean() / perframe;
    variance += at.variance(k) / static_cast<double>(at.count) / (perframe * perframe);
  }
  out.se = std::sqrt(variance);
  return out;
}

grid gridof(const layoutscore& l, u64 back = 1) {
  return {static_cast<u64>(l.channels), l.interleave / fb, back};
}

lead compare(const frames& data, const whitener& w, const layoutscore& a, const layoutscore& b,
             const channelknobs& k) {
  return compare(data, w, gridof(a), gridof(b), k);
}

// The layouts of `l`'s period (its block group's length) in an input of
// `length` bytes: m N channels of B / m, and N / m of m B.
std::vector<layoutscore> periodof(const layoutscore& l, u64 length) {
  std::vector<layoutscore> out;
  const u64 n = static_cast<u64>(l.channels), k = l.interleave / fb;
  for (u64 m = 2; m <= maxchannels; ++m) {
    if (n * m <= maxchannels && k % m == 0) {
      out.push_back({static_cast<int>(n * m), k / m * fb});
    }
    if (n % m == 0 && n / m >= 2) out.push_back({static_cast<int>(n / m), k * m * fb});
  }
  // At least two block groups in the input, as every layout weighed.
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](const layoutscore& o) {
                             return 2 * static_cast<u64>(o.channels) * o.interleave > length;
                           }),
            out.end());
  return out;
}

}  // namespace

std::vector<layoutscore> layoutsnamed(u64 interleave, u64 length) {
  std::vector<layoutscore> out;
  const u64 k = interleave / fb;
  const auto add = [&](int n, u64 frames) {
    if (frames == 0 || 2 * static_cast<u64>(n) * frames * fb > length) return;
    for (const layoutscore& l : out) {
      if (l.channels == n && l.interleave == frames * fb) return;
    }
    out.push_back({n, frames * fb});
  };
  for (int n = 2; n <= maxchannels; ++n) {
    const u64 c = static_cast<u64>(n);
    // Blocks of B read as blocks of m B: pairs side by side, or (m = N - 1)
    // each block start right but a fraction of them.
    for (u64 m = 1; m <= maxchannels; ++m) {
      if (k % m == 0) add(n, k / m);
    }
    // A channel's own block j groups back, (j N - 1) B from a block start,
    // read as its history.
    for (u64 j = 2; j * c - 1 <= farthest; ++j) {
      if (k % (j * c - 1) == 0) add(n, k / (j * c - 1));
    }
    // Half blocks and less, whose grid holds the true one.
    for (u64 m = 2; m <= 4; ++m) add(n, k * m);
  }
  return out;
}

namespace {

// Of `finalists` (at least one), the one whose worst lead over the others,
// compared pairwise at the same frames, is largest; and the leads, z[i][j]
// of i over j. One alone leads by its own gain over the file order.
std::size_t tournament(const frames& data, const whitener& w,
                       const std::vector<layoutscore>& finalists, const channelknobs& k,
                       std::vector<std::vector<double>>& z, double& lead) {
  const std::size_t n = finalists.size();
  z.assign(n, std::vector<double>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      z[i][j] = compare(data, w, finalists[i], finalists[j], k).z();
      z[j][i] = -z[i][j];
    }
  }
  const auto worst = [&](std::size_t i) {
    if (n == 1) return finalists[0].se > 0 ? finalists[0].score / finalists[0].se : 0.0;
    double m = 1e9;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) m = std::min(m, z[i][j]);
    }
    return m;
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (worst(i) > worst(best)) best = i;
  }
  lead = worst(best);
  return best;
}

bool same(const layoutscore& a, const layoutscore& b) {
  return a.channels == b.channels && a.interleave == b.interleave;
}

// Whether `l` is a layout of a few frames a block among more channels.
bool small(const layoutscore& l, const channelknobs& k) {
  return l.channels > 2 && l.interleave <= k.smallframes * fb;
}

// Whether most of `l`'s block starts that move at all gain. Blocks of a
// frame or a few claim another history for nearly every frame, and a
// sound's own resonance can make a wrong history quieter, and so smoother,
// at many of them: the true layout's starts gain nearly everywhere, as its
// file order puts another channel's frame before each.
bool mostlysmoother(const layoutscore& l, const channelknobs& k) {
  const std::size_t moved = l.smoother + l.rougher;
  return moved >= k.smallmoved &&
         static_cast<double>(l.smoother) >= k.smallshare * static_cast<double>(moved);
}

// Of the layouts of a few frames a block among 3 to 8 channels in an input
// of `length` bytes, weighed on `data` unless `named` holds them, the
// smoothest whose block starts mostly gain.
std::optional<layoutscore> bestsmall(const frames& data, const whitener& w,
                                     const std::vector<layoutscore>& named, u64 length,
                                     const channelknobs& k) {
  std::optional<layoutscore> best;
  const auto consider = [&](const layoutscore& l) {
    if (l.starts > 0 && mostlysmoother(l, k) && (!best || l.score > best->score)) best = l;
  };
  for (int n = 3; n <= maxchannels; ++n) {
    for (u64 b = 1; b <= k.smallframes; ++b) {
      const layoutscore l{n, b * fb};
      if (2 * static_cast<u64>(n) * l.interleave > length) continue;
      const auto had = std::find_if(named.begin(), named.end(),
                                    [&](const layoutscore& o) { return same(o, l); });
      consider(had != named.end() ? *had : weigh(data, w, l, k));
    }
  }
  return best;
}

}  // namespace

void countchannels(const std::byte* start, std::size_t size, u64 length, u64 interleave,
                   const channelknobs& k, channelcount& out, int given) {
  out = channelcount{};
  out.interleave = given > 2 ? 0 : interleave;
  std::vector<layoutscore> named = layoutsnamed(interleave, length);
  if (named.empty()) return;
  const frames data{start, u64{size} / fb * fb};
  const whitener w = fitted(data);
  for (layoutscore& l : named) l = weigh(data, w, l, k);
  const auto bestfirst = [](const layoutscore& a, const layoutscore& b) {
    return a.score > b.score;
  };
  const auto unmeasured = [](const layoutscore& l) { return l.starts == 0; };
  named.erase(std::remove_if(named.begin(), named.end(), unmeasured), named.end());
  std::stable_sort(named.begin(), named.end(), bestfirst);
  if (named.empty()) return;
  // The leader's layouts of the same period: m N channels of B / m share
  // its block groups, and where the two-channel reading named the one, the
  // other may be the data's.
  std::vector<layoutscore> period;
  for (const layoutscore& l : periodof(named.front(), length)) {
    if (std::none_of(named.begin(), named.end(),
                     [&](const layoutscore& o) { return same(o, l); })) {
      const layoutscore weighed = weigh(data, w, l, k);
      if (weighed.starts > 0) period.push_back(weighed);
    }
  }
  named.insert(named.end(), period.begin(), period.end());
  std::stable_sort(named.begin(), named.end(), bestfirst);
  // Blocks of a few frames among more channels: read as two channels, no
  // grid holds their histories, so the two-channel answer rarely names
  // them; they are weighed whatever it is, and the best joins the final.
  std::optional<layoutscore> few = bestsmall(data, w, named, length, k);
  // One that the two-channel reading did not name has the sound's word
  // alone, which a resonance can give.
  const bool unnamed = few && std::none_of(named.begin(), named.end(),
                                           [&](const layoutscore& o) { return same(o, *few); });
  if (unnamed) named.insert(std::upper_bound(named.begin(), named.end(), *few, bestfirst), *few);
  if (given > 2) {
    // The count given: its layouts alone.
    named.erase(std::remove_if(named.begin(), named.end(),
                               [&](const layoutscore& l) { return l.channels != given; }),
                named.end());
  }
  out.layouts = named;
  const layoutscore twolayout{2, interleave};
  const auto two = std::find_if(named.begin(), named.end(),
                                [&](const layoutscore& l) { return same(l, twolayout); });
  if (named.empty() || (given <= 2 && two == named.end())) return;
  // The screen's leaders, and two channels as the two-channel analysis
  // found them, compared pairwise at the same frames: the winner leads
  // every one of them.
  std::vector<layoutscore> finalists(
      named.begin(),
      named.begin() + static_cast<std::ptrdiff_t>(std::min(named.size(), k.finalists)));
  const auto add = [&](const layoutscore& l) {
    if (std::none_of(finalists.begin(), finalists.end(),
                     [&](const layoutscore& o) { return same(o, l); })) {
      finalists.push_back(l);
    }
  };
  if (two != named.end()) add(*two);
  for (const layoutscore& l : period) {
    if (given <= 2 || l.channels == given) add(l);
  }
  if (few && (given <= 2 || few->channels == given)) add(*few);
  std::vector<std::vector<double>> z;
  const std::size_t best = tournament(data, w, finalists, k, z, out.z);
  out.channels = finalists[best].channels;
  out.interleave = finalists[best].interleave;
  out.resonant = small(finalists[best], k) && !mostlysmoother(finalists[best], k);
  out.unnamed = unnamed && same(finalists[best], *few);
  if (out.channels != 2) {
    out.echoz = compare(data, w, gridof(finalists[best]), gridof(finalists[best], 2), k).z();
  }
  if (two == named.end()) return;
  // Two channels' lead over every other count among the finalists.
  const std::size_t t = static_cast<std::size_t>(
      std::find_if(finalists.begin(), finalists.end(),
                   [&](const layoutscore& l) { return same(l, twolayout); }) -
      finalists.begin());
  out.twoz = 1e9;
  for (std::size_t j = 0; j < finalists.size(); ++j) {
    if (finalists[j].channels != 2) out.twoz = std::min(out.twoz, z[t][j]);
  }
  // And over the file order: a layout that makes nothing smoother leads
  // no one.
  const layoutscore& won = finalists[best];
  out.overtwo = std::min(z[best][t], won.se > 0 ? won.score / won.se : 0.0);
}

channelverdict decidechannels(const channelcount& c, u64 interleave, const channelknobs& k,
                              int given) {
  channelverdict v;
  v.interleave = interleave;
  const auto most = [&](double z) {
    return z >= k.certainz  ? confidence::certain
           : z >= k.likelyz ? confidence::likely
                            : confidence::unsure;
  };
  // Another count's layout, as sure as the smaller of its leads, over the
  // others and over its echo, makes it: continuity, unlike a sound that
  // repeats itself, continues a channel's last block and not the one
  // before. A resonant winner is a guess.
  const auto more = [&]() {
    v.channels = c.channels;
    v.interleave = c.interleave;
    v.z = std::min(c.z, c.echoz);
    v.most = c.resonant || c.unnamed ? confidence::unsure : most(v.z);
    return v;
  };
  if (given > 2) {
    // Of the count given, the best layout.
    if (c.interleave == 0) {
      v.channels = given;
      v.interleave = 0;
      v.most = confidence::none;
      return v;
    }
    return more();
  }
  if (c.layouts.empty() || given == 2) return v;
  if (c.channels != 2 && c.overtwo < k.switchz) {
    // Not clearly smoother than two channels, as two channels' analysis
    // found them: the likelier layout stays, a guess.
    v.z = c.overtwo;
    v.most = confidence::unsure;
    return v;
  }
  if (c.channels != 2) return more();
  // Two channels, as the two-channel analysis chose among them: ahead of
  // every other count.
  v.z = c.twoz;
  v.most = v.z >= k.keepz ? confidence::certain : confidence::unsure;
  return v;
}

}  // namespace weftor::probe
