#include "probe/largeblocks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "adpcm/adpcm.h"
#include "probe/frames.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;
constexpr std::size_t fb = adpcm::framebytes;
constexpr std::size_t fs = adpcm::framesamples;
constexpr std::size_t parts = shapeparts;
constexpr u64 chunkframes = 4096;  // frames read at once by the screen (64 KiB)

// Decodes `count` frames of `data` from `h` on into `y` (28 a frame).
void decode(const std::byte* data, std::size_t count, adpcm::history& h, std::int16_t* y) {
  for (std::size_t i = 0; i < count; ++i) adpcm::decodeframe(data + i * fb, h, y + i * fs);
}

// A frame's coarse shape, the sums of its quarters, scaled to length 1
// (less for a quiet frame, nothing for a silent one).
using shapeof = std::array<float, parts>;
shapeof unitshape(const std::int16_t* y) {
  shapeof v{};
  double energy = 0;
  frameshape(y, v.data());
  for (const float sum : v) energy += static_cast<double>(sum) * sum;
  // Quieter than about 16 a sample counts for less.
  constexpr double quiet = parts * (16.0 * fs / parts) * (16.0 * fs / parts);
  const float scale = static_cast<float>(1 / std::sqrt(energy + quiet));
  for (float& x : v) x *= scale;
  return v;
}

class longblocks {
 public:
  longblocks(source& in, u64 n, const whitener& w, const samplingknobs& s, double gaincap)
      : input(in),
        frames(n),
        white(w),
        warmup(s.longwarmup),
        after(s.longframes),
        starts(s.longstarts),
        stretches(s.longstretches),
        stretch(s.longstretch),
        samples(s.longsamples),
        screened(s.longscreened),
        peakwidth(s.longpeakwidth),
        cap(gaincap) {}

  bool screen(u64 from, u64 to, std::vector<u64>& best);
  bool score(u64 k, longblock& out);

 private:
  bool readframes(u64 first, std::size_t count, std::byte* to) {
    return input.read(first * fb, to, count * fb);
  }
  // Decodes frames [first, end) in file order in pieces, calling
  // visit(frame index, frame, decoded samples) for each.
  template <class visitor>
  bool stream(u64 first, u64 end, visitor visit);
  bool continuation(u64 k, u64 a, longblock& out);
  bool likeness(u64 k, u64 pair, u64 j, longblock& out);

  source& input;
  u64 frames;
  const whitener& white;
  // samplingknobs' long-pass values (see there), and the gain's cap.
  const std::size_t warmup, after, starts, stretches, stretch, samples, screened, peakwidth;
  const double cap;
  // Buffers of continuation() and likeness(), sized on first use.
  std::vector<std::byte> around, own;
  std::vector<std::int16_t> decoded;
  std::array<std::vector<std::byte>, 3> data;
  std::array<std::vector<float>, 3> shape;
};

template <class visitor>
bool longblocks::stream(u64 first, u64 end, visitor visit) {
  std::vector<std::byte> chunk(static_cast<std::size_t>(chunkframes) * fb);
  std::array<std::int16_t, fs> y{};
  static constexpr std::array<std::byte, fb> zeros{};
  adpcm::history h;
  const u64 settle = std::min<u64>(first, warmup);
  for (u64 at = first - settle; at < end; at += chunkframes) {
    const std::size_t count = static_cast<std::size_t>(std::min(chunkframes, end - at));
    if (!readframes(at, count, chunk.data())) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::byte* frame = chunk.data() + i * fb;
      // A frame of zero bytes (as in the holes of a sparse file) decodes
      // to silence and leaves a silent history, without decoding it.
      if (std::memcmp(frame, zeros.data(), fb) == 0) {
        h = adpcm::history{};
        y.fill(0);
      } else {
        adpcm::decodeframe(frame, h, y.data());
      }
      if (at + i >= first) visit(at + i, frame, y.data());
    }
  }
  return true;
}

// Every candidate of k frames puts the start of the input, frames [0, k),
// in its first channel's first block and the frames k further on in the
// second channel's, at the same time. So sample frames from the first
// `from` frames (inside that block for every candidate) and, in one pass,
// add up how alike each one is to the frame k further on, for every k:
// channels that sound alike peak at the true interleave, and identical ones
// match exactly. Frames as far apart in one channel are unrelated in time
// and add up to about nothing.
bool longblocks::screen(u64 from, u64 to, std::vector<u64>& best) {
  // The loudest telling frame of each of `samples` stretches.
  struct sample {
    u64 at = 0;
    shapeof shape{};
    double energy = 0;
  };
  std::vector<sample> picked(samples);
  const u64 span = std::max<u64>(1, from / samples);
  bool ok = stream(0, std::min<u64>(from, span * samples),
                   [&](u64 at, const std::byte* frame, const std::int16_t* y) {
                     if (!telling(frame)) return;
                     sample& s = picked[static_cast<std::size_t>(at / span)];
                     double energy = 0;
                     for (std::size_t n = 0; n < fs; ++n)
                       energy += static_cast<double>(y[n]) * y[n];
                     if (energy > s.energy) s = sample{at, unitshape(y), energy};
                   });
  if (!ok) return false;
  picked.erase(
      std::remove_if(picked.begin(), picked.end(), [](const sample& s) { return s.energy == 0; }),
      picked.end());
  // Too little to go on (a silent or quiet start): no candidate passes.
  if (picked.size() < samples / 4) return true;
  std::vector<float> alike(static_cast<std::size_t>(to - from + 1));
  // The frames' shapes a piece at a time, one array per quarter, so that
  // each sample adds to a run of candidates in one simple loop.
  std::array<std::vector<float>, parts> piece;
  for (std::vector<float>& v : piece) v.reserve(static_cast<std::size_t>(chunkframes));
  u64 piecefirst = 0;
  bool heard = false;  // a frame of the piece is not silent
  const auto addpiece = [&] {
    // A silent piece (a hole of a sparse file) adds nothing: taken as empty.
    const u64 n = heard ? piece[0].size() : 0;
    for (const sample& s : picked) {
      // The frames of this piece that are k on from the sample, from <= k <= to.
      const u64 lo = std::max(piecefirst, s.at + from);
      const u64 hi = std::min(piecefirst + n, s.at + to + 1);
      if (lo >= hi) continue;
      float* out = alike.data() + static_cast<std::size_t>(lo - s.at - from);
      const std::size_t first = static_cast<std::size_t>(lo - piecefirst);
      const std::size_t count = static_cast<std::size_t>(hi - lo);
      const float *v0 = piece[0].data() + first, *v1 = piece[1].data() + first,
                  *v2 = piece[2].data() + first, *v3 = piece[3].data() + first;
      const float x0 = s.shape[0], x1 = s.shape[1], x2 = s.shape[2], x3 = s.shape[3];
      for (std::size_t i = 0; i < count; ++i) {
        out[i] += x0 * v0[i] + x1 * v1[i] + x2 * v2[i] + x3 * v3[i];
      }
    }
    for (std::vector<float>& v : piece) v.clear();
    heard = false;
  };
  static_assert(parts == 4, "the loop above takes four quarters");
  ok = stream(from + picked.front().at, to + picked.back().at + 1,
              [&](u64 at, const std::byte*, const std::int16_t* y) {
                if (piece[0].empty()) piecefirst = at;
                const shapeof v = unitshape(y);
                for (std::size_t q = 0; q < parts; ++q) {
                  piece[q].push_back(v[q]);
                  heard = heard || v[q] != 0;
                }
                if (piece[0].size() == chunkframes) addpiece();
              });
  if (!ok) return false;
  if (!piece[0].empty()) addpiece();
  // The best `screened` peaks of each sign, in a heap whose top is the
  // worst of them: negated channels are as alike as copies, but a sound's
  // troughs must not crowd out the peaks of channels that are alike.
  // Low notes keep frames alike for a few frames on either side of the
  // right one, and one peak must not fill every place.
  using entry = std::pair<float, u64>;
  std::vector<entry> heap;
  const std::size_t keep = std::clamp<std::size_t>(alike.size() / 1024, 4, screened);
  for (const float sign : {1.0f, -1.0f}) {
    heap.clear();
    // The lowest candidates have no neighbours below to be told from.
    for (std::size_t i = std::min(peakwidth, alike.size() - 1); i < alike.size(); ++i) {
      bool peak = true;
      const float here = sign * alike[i];
      for (std::size_t j = i >= peakwidth ? i - peakwidth : 0;
           peak && j <= std::min(i + peakwidth, alike.size() - 1); ++j) {
        peak = sign * alike[j] < here || (sign * alike[j] == here && j >= i);
      }
      if (!peak || here <= 0) continue;
      const entry e{here, from + i};
      if (heap.size() < keep) {
        heap.push_back(e);
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
      } else if (e > heap.front()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        heap.back() = e;
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
      }
    }
    for (const entry& e : heap) best.push_back(e.second);
  }
  std::sort(best.begin(), best.end());
  best.erase(std::unique(best.begin(), best.end()), best.end());
  return true;
}

// The gain at block start a (frame a of the input) as the windows measure
// it: frames a and a + 1 continuing the candidate's own channel (the end of
// its previous block, k + 1 frames back, or silence for the second
// channel's first block) against continuing the file order.
bool longblocks::continuation(u64 k, u64 a, longblock& out) {
  around.resize((warmup + after) * fb);
  own.resize(warmup * fb);
  decoded.resize((warmup + after) * fs);
  std::vector<std::int16_t>& y = decoded;
  if (!readframes(a - warmup, warmup + after, around.data())) return false;
  // The sample before a history's two: the third last of its warm-up.
  const std::size_t third = warmup * fs - 3;
  past mine;
  if (a > k) {
    if (!readframes(a - k - warmup, warmup, own.data())) return false;
    decode(own.data(), warmup, mine.h, y.data());
    mine.third = y[third];
    // Identical channels repeat at the first channel's block starts, where
    // the file order comes from the other channel's block at the same time.
    const bool second = (a / k) % 2 == 1;
    out.repeats += second && std::memcmp(own.data(), around.data(), own.size()) == 0 ? 1 : 0;
  }
  past file;
  decode(around.data(), warmup, file.h, y.data());
  file.third = y[third];
  const std::byte* judged = around.data() + warmup * fb;
  const past filebefore = file;
  const past minebefore = mine;
  decode(judged, after, file.h, y.data());
  const roughnesses cf = roughnessof(filebefore, y.data(), after * fs, white);
  decode(judged, after, mine.h, y.data());
  const roughnesses cc = roughnessof(minebefore, y.data(), after * fs, white);
  double delta = 0;
  if (!gainof(cf, cc, static_cast<double>(fs * after), cap, delta)) return true;
  out.sum += delta;
  out.sumsq += delta * delta;
  ++out.count;
  return true;
}

// Frames j to j + 7 of block pair `pair`'s two blocks (which the candidate
// puts at the same time) and of the next block (as far on, at another time).
bool longblocks::likeness(u64 k, u64 pair, u64 j, longblock& out) {
  const std::size_t n = warmup + stretch;
  decoded.resize(n * fs);
  std::vector<std::int16_t>& y = decoded;
  for (std::size_t b = 0; b < 3; ++b) {
    data[b].resize(n * fb);
    shape[b].resize(stretch * parts);
    if (!readframes((2 * pair + b) * k + j - warmup, n, data[b].data())) return false;
    adpcm::history h;
    decode(data[b].data(), n, h, y.data());
    for (std::size_t i = 0; i < stretch; ++i) {
      frameshape(y.data() + (warmup + i) * fs, shape[b].data() + i * parts);
    }
  }
  for (std::size_t i = 0; i < stretch; ++i) {
    const std::byte* l = data[0].data() + (warmup + i) * fb;
    const std::byte* r = data[1].data() + (warmup + i) * fb;
    const std::byte* z = data[2].data() + (warmup + i) * fb;
    if (telling(l) || telling(r)) {
      ++out.compared;
      if (std::memcmp(l, r, fb) == 0) {
        ++out.equal;
      }
      out.otherequal += std::memcmp(r, z, fb) == 0 ? 1 : 0;
    }
    for (std::size_t q = 0; q < parts; ++q) {
      const double x = shape[0][i * parts + q], v = shape[1][i * parts + q],
                   w = shape[2][i * parts + q];
      out.pairdot += x * v;
      out.pairenergy += x * x + v * v;
      out.otherdot += v * w;
      out.otherenergy += v * v + w * w;
    }
    ++out.similar;
  }
  return true;
}

bool longblocks::score(u64 k, longblock& out) {
  out = longblock{};
  out.frames = k;
  // Block starts m k, m >= 1, with the frames judged after them in the input.
  const u64 total = (frames - after) / k;
  // Odd, so that both channels' block starts are tried (see measure.cc).
  const u64 step = std::max<u64>(1, (total + starts - 1) / starts) | 1;
  for (u64 m = 1; m <= total; m += step) {
    if (!continuation(k, m * k, out)) return false;
  }
  // Block pairs whose next block holds a stretch after the warm-up.
  const u64 minimum = warmup + stretch;
  const u64 pairs = frames >= 2 * k + minimum ? (frames - minimum - 2 * k) / (2 * k) + 1 : 0;
  u64 lastequal = ~u64{0};
  if (pairs == 0) return true;
  for (u64 q = 0; q < stretches; ++q) {
    const u64 pair = q * pairs / stretches;
    const u64 room = std::min(k, frames - (2 * pair + 2) * k) - stretch;
    if (room < warmup) continue;
    // Spread over the block, the same way for every candidate.
    const u64 j = warmup + (q * 2654435761u) % (room - warmup + 1);
    const std::uint32_t before = out.equal;
    if (!likeness(k, pair, j, out)) return false;
    // Block pairs with equal frames, each counted once.
    if (out.equal != before && pair != lastequal) ++out.equalblocks;
    if (out.equal != before) lastequal = pair;
  }
  return true;
}

}  // namespace

bool scorelongblocks(source& input, u64 frames, u64 from, u64 to, const whitener& white,
                     const samplingknobs& s, double cap, std::vector<longblock>& out) {
  to = std::min(to, frames / 2);
  if (from < s.longwarmup + 1 || from > to) return true;
  longblocks l(input, frames, white, s, cap);
  std::vector<u64> best;
  if (!l.screen(from, to, best)) return false;
  for (u64 k : best) {
    longblock b;
    if (!l.score(k, b)) return false;
    out.push_back(b);
  }
  return true;
}

}  // namespace weftor::probe
