#include "probe/analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "adpcm/adpcm.h"
#include "probe/flags.h"
#include "probe/frames.h"
#include "probe/largeblocks.h"
#include "probe/tuning.h"
#include "reinterleave/layout.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;
constexpr std::size_t fb = adpcm::framebytes;
constexpr std::size_t fs = adpcm::framesamples;
constexpr std::size_t parts = shapeparts;

// An index into a window or into the candidates, which are held in memory
// and so fit size_t on a 32-bit system too.
constexpr std::size_t at(u64 v) { return static_cast<std::size_t>(v); }

// A frame's 28 residuals: each nibble at the frame's step (a shift above 12
// counted as 12); none for a frame that plays as silence, such as the end
// frame that encoders append, whose nibbles may be anything and would
// outweigh a quiet sound's whole residual.
void residualsof(const std::byte* frame, double* out) {
  if (adpcm::silentframe(frame)) {
    std::fill(out, out + fs, 0.0);
    return;
  }
  const int step = 1 << (12 - std::min(adpcm::shiftof(frame), 12));
  for (std::size_t n = 0; n < fs; ++n) out[n] = adpcm::nibble(frame, n) * step;
}

// Per candidate, in floats: there are up to 65536 of them.
struct tally {
  float sum = 0;
  float sumsq = 0;
  std::uint32_t count = 0;
  std::uint32_t compared = 0;  // frame pairs of both channels compared
  std::uint32_t equal = 0;     // of them, byte for byte the same
  // Frame pairs that the candidate puts at the same time in both channels,
  // against pairs as far apart that it puts in different blocks: products
  // and energies of their coarse shapes.
  float pairdot = 0, pairenergy = 0, otherdot = 0, otherenergy = 0;
  std::uint32_t similar = 0;      // pairs compared
  std::uint32_t otherequal = 0;   // frames equal to the frame as far after them
  std::uint32_t equalblocks = 0;  // block pairs with equal frames
  // The last of them, to tell the next from it: in 32 bits, which could
  // miss one block pair only in inputs of over 128 GiB.
  std::uint32_t lastequal = ~std::uint32_t{0};
  // The first and the last frame pairs of block pairs, where either frame
  // tells, and of them how many are the same bytes.
  std::uint16_t edges = 0, equaledges = 0;
};

// Everything one window of the input needs.
class analyser {
 public:
  analyser(source& in, u64 len, const settings& st) : input(in), length(len), s(st) {}

  bool run(finding& f, std::size_t top, evidence& e);

 private:
  bool loadwindow(u64 firstframe, std::size_t count);
  void scorewindow(u64 maxk);
  past candidatestate(u64 a, u64 k, bool& ok);
  void likeness(u64 k, tally& t);
  void edgesof(u64 a, u64 k, u64 blocks, tally& t);

  source& input;
  u64 length;
  const settings& s;

  // The current window: frames [wfirst, wfirst + wcount) of the input.
  std::vector<std::byte> bytes;
  std::vector<adpcm::history> after;  // the history after each frame, decoded in file order
  std::vector<std::int16_t> thirds;   // and the sample before its two
  // Each frame's roughness (both judges), decoded in file order.
  struct framecost {
    float own = 0, plain = 0;
  };
  std::vector<framecost> cost;
  std::vector<float> shape;         // each frame's decode in file order, as `parts` means
  std::vector<std::uint8_t> tells;  // each frame: telling() (see there)
  flagmarks marks;                  // of every window
  // The window's predictor for the roughness, fitted to its own sound: the
  // sound changes over a long input. The long candidates, read all over
  // it, take one fitted to every window's.
  whitener white;
  spectrum heard;
  u64 wfirst = 0;
  std::size_t wcount = 0;
  // Block starts and frame pairs tried per candidate and window: more when
  // the input is small and read whole.
  std::size_t perwindow = 0, pairs = 0;

  std::vector<tally> tallies;  // index k - 1 for blocks of k frames
  // For the shortest blocks (settings::residualmax), index k - 1: products
  // and energies of the frames' residuals, paired and one block on.
  struct residuals {
    double pairdot = 0, pairenergy = 0, otherdot = 0, otherenergy = 0;
  };
  std::vector<residuals> resid;
  // Blocks too long for the windows (probe/largeblocks.h), by k.
  std::vector<std::pair<u64, tally>> longtallies;
  const tally& tallyof(u64 k) const {
    if (k <= tallies.size()) return tallies[at(k - 1)];
    return std::lower_bound(longtallies.begin(), longtallies.end(), k,
                            [](const auto& e, u64 v) { return e.first < v; })
        ->second;
  }
  bool scorelong(u64 frames, u64 maxk);
  u64 framesseen = 0, validframes = 0, silentframes = 0;
  // The end of the last window scored: windows overlap in inputs not much
  // larger than one, and what was scored there must not count twice.
  u64 scoredend = 0;
};

bool analyser::loadwindow(u64 firstframe, std::size_t count) {
  wfirst = firstframe;
  wcount = count;
  bytes.resize(count * fb);
  after.resize(count);
  thirds.resize(count);
  cost.resize(count);
  shape.resize(count * parts);
  tells.resize(count);
  // Reads of at most 64 KiB, so that a source of small buffers copes.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 64 << 10);
    if (!input.read(firstframe * fb + at, bytes.data() + at, n)) return false;
    at += n;
  }
  adpcm::history h;
  std::array<std::int16_t, fs> y{};
  spectrum here;
  marks.read(firstframe, count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::byte* frame = bytes.data() + i * fb;
    marks.add(firstframe + i, std::to_integer<std::uint8_t>(frame[1]));
    adpcm::decodeframe(frame, h, y.data());
    after[i] = h;
    thirds[i] = y[fs - 3];
    here.add(y.data(), fs);
    frameshape(y.data(), shape.data() + i * parts);
    ++framesseen;
    // Zero data bytes are silence in PCM as in SPU ADPCM, and tell the two
    // apart no more than they tell sounds: validity is judged among the
    // frames that sound.
    if (silent(frame)) {
      ++silentframes;
    } else {
      validframes += adpcm::valid(frame) ? 1 : 0;
    }
    tells[i] = telling(frame) ? 1 : 0;
  }
  // The costs need the window's predictor, so a second pass; decoding is
  // a small part of the work next to the candidates'.
  white = here.fit();
  heard.pool(here);
  for (std::size_t i = 0; i < count; ++i) {
    const past before = i == 0 ? past{} : past{after[i - 1], thirds[i - 1]};
    h = before.h;
    adpcm::decodeframe(bytes.data() + i * fb, h, y.data());
    const roughnesses r = roughnessof(before, y.data(), fs, white);
    cost[i] = {static_cast<float>(r.own), static_cast<float>(r.plain)};
  }
  return true;
}

// The history that frame a (absolute) starts from when the input is
// interleaved in blocks of k frames: the end of the same channel's previous
// frame, settled by decoding a few frames before it. ok is false when that
// frame lies outside the window or was not settled.
past analyser::candidatestate(u64 a, u64 k, bool& ok) {
  const layout l{k * fb};
  const int channel = static_cast<int>((a / k) % 2);
  const u64 n = (a / (2 * k)) * k + a % k;
  ok = true;
  past h;
  if (n == 0) return h;  // a channel starts from silence
  const u64 previous = l.position(channel, n - 1) / fb;
  if (k >= s.warmup) {
    // The previous frame ends a run of at least `warmup` frames of its own
    // channel, decoded in file order already.
    if (previous < wfirst + (wfirst == 0 ? 0 : s.warmup) || previous >= wfirst + wcount) {
      ok = false;
      return h;
    }
    return {after[at(previous - wfirst)], thirds[at(previous - wfirst)]};
  }
  // Short blocks: decode the channel's own frames before it.
  const u64 from = n > s.warmup ? n - s.warmup : 0;
  if (from > 0 && l.position(channel, from) / fb < wfirst + 1) {
    ok = false;
    return h;
  }
  if (from == 0 && wfirst != 0) {
    ok = false;
    return h;
  }
  std::array<std::int16_t, fs> y{};
  for (u64 m = from; m < n; ++m) {
    const u64 at = l.position(channel, m) / fb;
    if (at < wfirst || at >= wfirst + wcount) {
      ok = false;
      return h;
    }
    adpcm::decodeframe(bytes.data() + (at - wfirst) * fb, h.h, y.data());
    h.third = y[fs - 3];
  }
  return h;
}

void analyser::scorewindow(u64 maxk) {
  constexpr std::size_t most = 8;
  std::array<std::int16_t, fs * most> y{};
  const u64 wend = wfirst + wcount;
  const u64 lowest = wfirst + (wfirst == 0 ? 1 : s.warmup + 1);
  for (u64 k = 1; k <= maxk; ++k) {
    tally& t = tallies[at(k - 1)];
    const u64 w = std::min<u64>({k, s.frames, most});
    if (lowest + w > wend) break;
    // Block starts of this candidate in [lowest, wend - w], evenly thinned,
    // past those that the last window scored.
    const u64 fresh = std::max<u64>(lowest, scoredend >= w ? scoredend - w + 1 : 0);
    const u64 first = (fresh + k - 1) / k * k;
    if (first + w > wend) continue;
    const u64 starts = (wend - w - first) / k + 1;
    // Odd, so that the block starts tried alternate between the channels:
    // an even stride would try one channel's only, and the channels can
    // differ in how much their blocks gain.
    const u64 stride = (starts + perwindow - 1) / perwindow | 1;
    for (u64 j = 0; j < starts; j += stride) {
      const u64 a = first + j * k;
      bool ok = false;
      past h = candidatestate(a, k, ok);
      if (!ok) continue;
      const std::size_t i = static_cast<std::size_t>(a - wfirst);
      roughnesses mine, file;
      for (u64 m = 0; m < w; ++m) {
        const past before = h;
        adpcm::decodeframe(bytes.data() + (i + m) * fb, h.h, y.data() + m * fs);
        h.third = y[at(m * fs + fs - 3)];
        mine += roughnessof(before, y.data() + m * fs, fs, white);
        file += {cost[at(i + m)].own, cost[at(i + m)].plain};
      }
      double delta = 0;
      if (!gainof(file, mine, static_cast<double>(fs * w), s.cap, delta)) continue;
      t.sum += static_cast<float>(delta);
      t.sumsq += static_cast<float>(delta * delta);
      ++t.count;
    }
    likeness(k, t);
  }
  scoredend = wend;
}

// Compares the frames that blocks of k frames put at the same time in the
// two channels (frame j of a second-channel block and of the first-channel
// block before it) with frames as far apart in the file that they put at
// different times (frame j of that block and of the next one).
void analyser::likeness(u64 k, tally& t) {
  const u64 wend = wfirst + wcount;
  // Second-channel block starts a: odd multiples of k, a - k >= wfirst,
  // past the pairs that the last window compared.
  const u64 lowest = std::max<u64>(wfirst, scoredend >= 2 * k ? scoredend - 2 * k : 0);
  u64 a = (lowest + k + k - 1) / k * k;
  if ((a / k) % 2 == 0) a += k;
  if (a >= wend) return;
  const u64 blocks = (wend - a + 2 * k - 1) / (2 * k);
  edgesof(a, k, blocks, t);
  const u64 total = blocks * k;
  const u64 stride = std::max<u64>(1, total / pairs);
  // Pair p is frame p % k of block pair p / k, stepped without dividing.
  const u64 blockstep = stride / k * 2 * k;
  const u64 framestep = stride % k;
  u64 block = a - k;  // the first channel's block of the current pair
  u64 j = 0;
  for (u64 p = 0; p < total; p += stride) {
    const u64 left = block + j;
    block += blockstep;
    j += framestep;
    if (j >= k) {
      j -= k;
      block += 2 * k;
    }
    const u64 right = left + k;
    const u64 next = right + k;
    if (next >= wend) break;
    const std::byte* l = bytes.data() + (left - wfirst) * fb;
    const std::byte* r = bytes.data() + (right - wfirst) * fb;
    if (tells[at(left - wfirst)] != 0 || tells[at(right - wfirst)] != 0) {
      ++t.compared;
      if (std::memcmp(l, r, fb) == 0) {
        ++t.equal;
        const auto pair = static_cast<std::uint32_t>(right / (2 * k));
        if (pair != t.lastequal) ++t.equalblocks;
        t.lastequal = pair;
      }
      t.otherequal += std::memcmp(r, bytes.data() + (next - wfirst) * fb, fb) == 0 ? 1 : 0;
    }
    const float* x = shape.data() + (left - wfirst) * parts;
    const float* y = shape.data() + (right - wfirst) * parts;
    const float* z = shape.data() + (next - wfirst) * parts;
    float pd = 0, pe = 0, od = 0, oe = 0;
    for (std::size_t q = 0; q < parts; ++q) {
      pd += x[q] * y[q];
      pe += x[q] * x[q] + y[q] * y[q];
      od += y[q] * z[q];
      oe += y[q] * y[q] + z[q] * z[q];
    }
    t.pairdot += pd;
    t.pairenergy += pe;
    t.otherdot += od;
    t.otherenergy += oe;
    ++t.similar;
    if (k <= resid.size()) {
      std::array<double, fs> rx, ry, rz;
      residualsof(l, rx.data());
      residualsof(r, ry.data());
      residualsof(bytes.data() + (next - wfirst) * fb, rz.data());
      residuals& q = resid[at(k - 1)];
      for (std::size_t n = 0; n < fs; ++n) {
        q.pairdot += rx[n] * ry[n];
        q.pairenergy += rx[n] * rx[n] + ry[n] * ry[n];
        q.otherdot += ry[n] * rz[n];
        q.otherenergy += ry[n] * ry[n] + rz[n] * rz[n];
      }
    }
  }
}

// Compares the first frames of the channels' blocks, and the last ones, in
// up to `edgepairs` of the block pairs whose second block starts at a, a +
// 2k, ...: channels that are the same but for a delay of whole frames are
// the same bytes at a neighbour of the true interleave too, but not at its
// blocks' ends.
void analyser::edgesof(u64 a, u64 k, u64 blocks, tally& t) {
  constexpr u64 edgepairs = 64;
  const u64 wend = wfirst + wcount;
  const u64 stride = std::max<u64>(1, blocks / edgepairs);
  for (u64 b = 0; b < blocks && t.edges < 0xfffe; b += stride) {
    const u64 right = a + 2 * k * b;
    for (const u64 offset : {u64{0}, k - 1}) {
      const u64 r = right + offset;
      if (r >= wend) return;
      const u64 l = r - k;
      if (tells[at(l - wfirst)] == 0 && tells[at(r - wfirst)] == 0) continue;
      ++t.edges;
      if (std::memcmp(bytes.data() + (l - wfirst) * fb, bytes.data() + (r - wfirst) * fb, fb) ==
          0) {
        ++t.equaledges;
      }
      if (k == 1) break;
    }
  }
}

// How much a candidate's gains at its block starts vary (count > 0).
double variance(const tally& t) {
  const double n = t.count;
  const double mean = t.sum / n;
  return std::max(t.sumsq / n - mean * mean, 0.0);
}

// The candidate's pairs of frames are the same bytes in several block
// pairs, and not because the sound repeats itself (as music modules do):
// frames as far apart in one channel differ; nor because one channel is the
// other a few frames later: the blocks' first and last frames are the same
// bytes too.
bool sameframes(const tally& t) {
  return t.compared >= 8 && t.equal * 10 >= t.compared * 9 && t.otherequal * 10 <= t.compared &&
         t.equalblocks >= 3 && t.equaledges * 10 >= t.edges * 9;
}

struct ranked;
bool gainingdivisor(const std::vector<ranked>& all, const ranked& winner, std::size_t count,
                    float above);

struct ranked {
  std::uint32_t k = 0;
  float score = 0;
  float mean = 0;
  float se = 0;
  float t = 0;  // mean gain over its standard error, from all its block starts
  float similarity = 0;
  float likeweight = 0;  // of the likeness in the score
  float gate = 0;        // how far the continuation lets the likeness count
  std::uint32_t count = 0;
  std::uint32_t similar = 0;
};

// A divisor of the winner that gains at its own block starts more than
// `above` on average, over at least `count` of them: the winner may be a
// multiple of the interleave, which shares its block starts, and cannot be
// certain. A multiple's block starts are all true ones, where the true
// interleave takes the channel's own history and the multiple an older one
// or the other channel's: the true one gains at least as much there. A
// divisor of the true interleave finds the channel's own history at none
// of its block starts and gains nothing on average, yet chance gives about
// half of such divisors a positive mean; so the continuation rule asks of
// a divisor half the winner's gain.
bool gainingdivisor(const std::vector<ranked>& all, const ranked& winner, std::size_t count,
                    float above = 0) {
  for (const ranked& r : all) {
    if (r.k < winner.k && winner.k % r.k == 0 && r.mean > above && r.count >= count) return true;
  }
  return false;
}

bool analyser::run(finding& f, std::size_t top, evidence& e) {
  const u64 frames = length / fb;
  const std::size_t windowframes = std::max<std::size_t>(s.window / fb, 64);
  const u64 maxk = std::min<u64>({frames / 2, maxinterleave / fb, windowframes / 2});
  tallies.assign(static_cast<std::size_t>(maxk), tally{});
  resid.assign(static_cast<std::size_t>(std::min<u64>(maxk, s.residualmax)), residuals{});
  const bool whole = frames <= windowframes;
  perwindow = std::max<std::size_t>(whole ? s.smallperwindow : s.perwindow, 1);
  pairs = std::max<std::size_t>(whole ? s.smallpairs : s.pairs, 1);
  // Windows that overlap as little as the input allows, at most `windows`.
  const std::size_t nwindows =
      frames <= windowframes
          ? 1
          : static_cast<std::size_t>(std::clamp<u64>((frames + windowframes - 1) / windowframes, 2,
                                                     std::max<std::size_t>(s.windows, 2)));
  for (std::size_t j = 0; j < nwindows; ++j) {
    const std::size_t count = static_cast<std::size_t>(std::min<u64>(frames, windowframes));
    const u64 firstframe = nwindows == 1 ? 0 : (frames - count) * j / (nwindows - 1);
    const u64 silentbefore = silentframes;
    if (!loadwindow(firstframe, count)) return false;
    // A silent window tells nothing (sparse files are mostly such).
    if (silentframes - silentbefore < count) scorewindow(maxk);
  }
  // Longer blocks than the windows hold are scored apart.
  if (!scorelong(frames, maxk)) return false;
  const u64 sounding = framesseen - silentframes;
  e.validshare = sounding ? static_cast<double>(validframes) / static_cast<double>(sounding) : 1;
  e.silentshare =
      framesseen ? static_cast<double>(silentframes) / static_cast<double>(framesseen) : 1;
  f.spuadpcm = e.validshare >= 0.98;

  if (frames < 4) {
    f.why = reason::tooshort;
    return true;
  }
  if (e.validshare < 0.9) {
    f.why = reason::notspuadpcm;
    return true;
  }
  if (sounding < 2) {
    f.why = reason::silence;
    return true;
  }

  // Candidate j of 1 to maxk + longtallies.size(), in blocks of k frames.
  const auto candidate = [&](u64 j) { return j <= maxk ? j : longtallies[at(j - maxk - 1)].first; };
  // How much gains at block starts vary for a typical candidate: the
  // median variance of those that many block starts measure.
  double pooled = 0;
  {
    std::vector<float> v;
    for (u64 j = 1; j <= maxk + longtallies.size(); ++j) {
      const tally& t = tallyof(candidate(j));
      if (t.count >= 16) v.push_back(static_cast<float>(variance(t)));
    }
    if (!v.empty()) {
      const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
      std::nth_element(v.begin(), mid, v.end());
      pooled = *mid;
    }
  }
  std::vector<ranked> all;
  all.reserve(tallies.size() + longtallies.size());
  for (u64 j = 1; j <= maxk + longtallies.size(); ++j) {
    const u64 k = candidate(j);
    const tally& t = tallyof(k);
    if (t.count == 0) continue;
    ranked r;
    r.k = static_cast<std::uint32_t>(k);
    r.count = t.count;
    const double n = t.count;
    const double mean = t.sum / n;
    double var = variance(t);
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
    all.push_back(r);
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
  // Likeness as far as chance gives it, in this file: the median of all
  // candidates' and a few times their spread above it. Slow, tonal sound
  // is alike at many wrong candidates too.
  float chance = 0;
  {
    std::vector<float> v;
    for (const ranked& r : all) {
      if (r.similar >= 16) v.push_back(r.similarity);
    }
    if (!v.empty()) {
      const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
      std::nth_element(v.begin(), mid, v.end());
      const float median = *mid;
      for (float& x : v) x = std::abs(x - median);
      std::nth_element(v.begin(), mid, v.end());
      chance = median + static_cast<float>(s.likespread * 1.4826) * *mid;
    }
  }
  for (ranked& r : all) {
    const double n = r.similar;
    r.gate = static_cast<float>(std::clamp(r.mean / r.se - s.gatefrom, 0.0, 1.0));
    if (r.k <= maxk && r.gate > 0 && r.similarity > 0) {
      float nearby = -1e30f;
      const u64 lo = r.k > s.delayframes ? r.k - s.delayframes : 1;
      const u64 hi = std::min<u64>(maxk, r.k + s.delayframes);
      for (u64 j = lo; j <= hi; ++j) {
        if (j % r.k != 0) nearby = std::max(nearby, tof[at(j)]);
      }
      r.gate = std::min(r.gate, std::clamp(1 + s.delaymargin - (nearby - r.t), 0.0f, 1.0f));
    }
    const double like = std::max<double>(r.similarity - chance, 0.0);
    r.score += static_cast<float>(r.gate * r.likeweight * like * n / (n + 16));
    if (r.k <= resid.size()) {
      const residuals& q = resid[r.k - 1];
      const double rs = contrast(q.pairdot, q.pairenergy, q.otherdot, q.otherenergy);
      r.score += static_cast<float>(r.gate * s.residualweight * std::max(rs, 0.0) * n / (n + 16));
    }
  }
  if (all.empty()) {
    f.why = reason::tooshort;
    return true;
  }
  std::sort(all.begin(), all.end(),
            [](const ranked& a, const ranked& b) { return a.score > b.score; });
  // A multiple of the interleave also has block starts at true ones, and
  // with few of them it can come out ahead by chance. Prefer the best
  // divisor of the winner that wins on its own.
  {
    const ranked winner = all.front();
    auto choice = all.end();
    for (u64 j = 2; j <= winner.k; ++j) {
      if (winner.k % j != 0) continue;
      const u64 d = winner.k / j;
      const auto it =
          std::find_if(all.begin(), all.end(), [d](const ranked& r) { return r.k == d; });
      if (it == all.end() || it->mean <= s.gainz * it->se) continue;
      // The true one gains most at its block starts: its multiples take
      // their history from further back.
      if (choice == all.end() || it->mean > choice->mean) choice = it;
    }
    if (choice != all.end()) std::rotate(all.begin(), choice, choice + 1);
  }
  // Identical channels pin the interleave: the second channel's blocks
  // start with the first one's frames.
  for (std::size_t j = 0; j < all.size(); ++j) {
    const tally& t = tallyof(all[j].k);
    if (sameframes(t)) {
      std::rotate(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(j),
                  all.begin() + static_cast<std::ptrdiff_t>(j) + 1);
      break;
    }
  }
  // The interleave that the frames' flags name, if any (probe/flags.h):
  // it answers where the continuation finds nothing, but is no proof, since
  // one channel can hold flagged frames as far apart (sounds of one bank,
  // a stream's own blocks).
  const u64 flagk =
      marks.interleave(std::min<u64>({frames / 2, maxinterleave / fb, s.longest / fb}));
  e.flagk = flagk * fb;
  // A winner that neither gains at its block starts nor pairs alike
  // channels is no block structure, and the input one channel, unless
  // another candidate gains as a certain winner must, over as many block
  // starts: stereo with few block pairs ranks its interleave low, with its
  // few block starts, and that is the guess then.
  const auto nostructure = [&](const ranked& r) {
    return !sameframes(tallyof(r.k)) && r.mean < s.onechannelmean &&
           r.similarity < s.onechannellikeness;
  };
  bool onechannel = false;
  if (nostructure(all.front())) {
    auto gaining = all.end();
    for (auto it = all.begin(); it != all.end(); ++it) {
      if (it->count >= s.certaincount && it->t >= s.certaint &&
          (gaining == all.end() || it->t > gaining->t)) {
        gaining = it;
      }
    }
    if (gaining == all.end()) {
      onechannel = true;
    } else {
      std::rotate(all.begin(), gaining, gaining + 1);
    }
  }
  // The scores stay best first after the choices above.
  if (all.size() > 1) all[0].score = std::max(all[0].score, all[1].score);
  const ranked& best = all.front();
  // The flags' candidate, if the flags name one and it was scored.
  const auto flaggedat =
      std::find_if(all.begin(), all.end(), [&](const ranked& r) { return r.k == flagk; });
  for (std::size_t j = 0; j < all.size(); ++j) {
    if (all[j].k * fb == e.watch) {
      e.watchmean = all[j].mean;
      e.watchscore = all[j].score;
      e.watchlike = all[j].similarity;
      e.watchcount = all[j].count;
      e.watchrank = j + 1;
    }
  }
  for (std::size_t j = 0; j < all.size() && j < top; ++j) {
    f.candidates.push_back({all[j].k * fb, all[j].score});
  }
  const tally& bt = tallyof(best.k);
  e.bestmean = best.mean;
  e.bestse = best.se;
  e.bestt = best.t;
  // The rivals in continuation: every candidate but the winner and its
  // multiples (which share its block starts).
  for (const ranked& r : all) {
    if (r.k % best.k == 0) continue;
    const bool divisor = best.k % r.k == 0;
    const bool near = r.k + 4 >= best.k && r.k <= best.k + 4;
    float& slot = divisor ? e.divisort : near ? e.neart : e.rivalt;
    slot = std::max(slot, r.t);
    if (divisor && r.count >= s.certaincount) e.divisormean = std::max(e.divisormean, r.mean);
  }
  if (flaggedat != all.end()) {
    e.flagt = flaggedat->t;
    e.flagmean = flaggedat->mean;
  }
  e.bestgate = best.gate;
  e.bestcount = best.count;
  e.equalshare = bt.compared ? static_cast<double>(bt.equal) / bt.compared : 0;
  // The runner-up: the best candidate that is no multiple of the winner,
  // since multiples share its block starts.
  // Every candidate is a multiple of 16: then the runner-up is the next.
  auto second = std::find_if(all.begin() + 1, all.end(),
                             [&best](const ranked& r) { return r.k % best.k != 0; });
  if (second == all.end() && all.size() > 1) second = all.begin() + 1;
  e.bestscore = best.score;
  e.bestlikeness = best.similarity;
  e.secondscore = second != all.end() ? second->score : 0;
  e.secondmean = second != all.end() ? second->mean : 0;
  e.secondlikeness = second != all.end() ? second->similarity : 0;
  e.secondcount = second != all.end() ? second->count : 0;
  e.secondse = second != all.end() ? second->se : 0;
  e.bestsimilar = best.similar;
  e.bestlead = e.bestscore - e.secondscore;
  // How far scores spread by chance: the median absolute deviation of all
  // candidates' scores, as a standard deviation.
  {
    std::vector<float> v;
    v.reserve(all.size());
    for (const ranked& r : all) v.push_back(r.score);
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    const float median = *mid;
    for (float& x : v) x = std::abs(x - median);
    std::nth_element(v.begin(), mid, v.end());
    e.spread = std::max(1.4826 * *mid, 1e-3);
    e.z = e.bestlead / e.spread;
    e.zbest = (e.bestscore - median) / e.spread;
  }
  f.identical = sameframes(bt);
  // Answers the flags' interleave as a guess, first among the candidates.
  const auto flagged = [&] {
    const double score =
        flaggedat != all.end() ? std::max(flaggedat->score, all.front().score) : all.front().score;
    std::vector<probe::candidate> list;
    if (top > 0) list.push_back({flagk * fb, score});
    for (const probe::candidate& c : f.candidates) {
      if (c.interleave != flagk * fb && list.size() < top) list.push_back(c);
    }
    f.candidates = std::move(list);
    f.interleave = flagk * fb;
    f.identical = flaggedat != all.end() && sameframes(tallyof(flagk));
    f.sure = confidence::unsure;
  };
  if (onechannel) {
    if (flagk != 0) {
      flagged();
      return true;
    }
    f.why = reason::onechannel;
    f.candidates.clear();
    return true;
  }
  // For the likeness rule: the best candidate that is no multiple of the
  // winner and no near neighbour of it, whose pairs are the winner's a
  // frame or so apart, alike as far as the sound changes slowly; and none
  // of those neighbours more alike than the winner.
  const auto isnear = [&](const ranked& r) {
    return r.k != best.k && r.k + s.likenear >= best.k && r.k <= best.k + s.likenear;
  };
  const auto likerival = std::find_if(
      all.begin() + 1, all.end(), [&](const ranked& r) { return r.k % best.k != 0 && !isnear(r); });
  const float likesecond = likerival != all.end() ? likerival->similarity : 0;
  const bool likeneighbour = std::any_of(all.begin(), all.end(), [&](const ranked& r) {
    return isnear(r) && r.similarity > best.similarity;
  });
  // The continuation speaks against a candidate when another interleave,
  // none of its multiples (which share its block starts), gains clearly at
  // its own block starts.
  // So it does when another interleave has both kinds of evidence: its
  // block starts gain, and its channels are alike as the likeness rule
  // below asks, and far more than the candidate's.
  const auto contradicts = [&](const ranked& w) {
    return std::any_of(all.begin(), all.end(), [&](const ranked& r) {
      return r.k % w.k != 0 &&
             (r.t >= s.rivalt ||
              (r.t >= s.gainz && r.similar >= s.pairs && r.similarity >= s.certainlikeness &&
               w.similarity <= s.certainlikeratio * r.similarity));
    });
  };
  const bool contradicted = contradicts(best);
  // The continuation proves a candidate that gains at its block starts as
  // a certain winner must, with nothing against it: no other interleave,
  // none of its multiples, gaining significantly more standard errors than
  // it (a tonal sound continues well from its own channel's history a long
  // way back, which a wrong candidate can take at the true block starts
  // that it hits), and no divisor gaining as a multiple's would.
  const auto gainproves = [&](const ranked& w) {
    const bool outgained = std::any_of(all.begin(), all.end(), [&](const ranked& r) {
      return r.k % w.k != 0 && r.t > w.t + s.gainz;
    });
    return !contradicts(w) && !outgained && w.count >= s.certaincount && frames >= s.likelyframes &&
           w.t >= s.certaint && !gainingdivisor(all, w, s.certaincount, w.mean / 2);
  };
  // Every candidate is a multiple of a winner of one frame, so that nothing
  // can contradict it above. Then a multiple whose channels are clearly
  // more alike than the winner's, and more than chance makes them, does:
  // the winner may be a divisor of the interleave, pairing frames of one
  // channel, which gains where channels nearly the same cannot. Its
  // likeness counts over three of its block pairs, as the likeness rule
  // asks: over one or two, a tune is alike with itself a long way on.
  // Frames a block apart are neighbours in time at one frame a block, so
  // the winner's coarse shapes are alike either way; its residuals are
  // what tell how alike its channels are.
  double winnerlike = best.similarity;
  if (best.k <= resid.size()) {
    const residuals& q = resid[best.k - 1];
    winnerlike = std::max(winnerlike, contrast(q.pairdot, q.pairenergy, q.otherdot, q.otherenergy));
  }
  const bool alikemultiple =
      best.k == 1 && std::any_of(all.begin(), all.end(), [&](const ranked& r) {
        return r.k != best.k && r.k % best.k == 0 && r.similar >= s.pairs &&
               frames >= 2 * r.k * s.certainlikepairs && r.similarity > chance &&
               r.similarity > winnerlike + s.multiplelike;
      });
  e.alikemultiple = alikemultiple;
  // A delay between alike channels makes a wrong candidate a little off
  // the true one alike, and where block starts are few the continuation
  // cannot tell them apart. So the likeness rule asks of a winner with
  // fewer than `delaycount` block starts that no candidate within
  // `delayframes` of it (none of its multiples) gains more at its block
  // starts, by `delaylead` standard errors.
  bool nearergain = false;
  for (const ranked& r : all) {
    if (r.k != best.k && r.k % best.k != 0 && r.k + s.delayframes >= best.k &&
        r.k <= best.k + s.delayframes && r.t > best.t && best.count < s.delaycount) {
      nearergain = true;
    }
  }
  f.interleave = best.k * fb;
  if (f.identical && bt.compared >= 16) {
    f.sure = confidence::certain;
  } else if (!contradicted && !nearergain && best.similarity >= s.certainlikeness &&
             best.similar >= s.pairs && best.mean > 0 &&
             (e.z >= s.certainlikez || frames >= 2 * best.k * s.certainlikezpairs) &&
             frames >= s.likelyframes && frames >= 2 * best.k * s.certainlikepairs &&
             likesecond <= s.certainlikeratio * best.similarity && !likeneighbour &&
             !gainingdivisor(all, best, s.certaincount, best.mean)) {
    // Channels this alike pair up so only at the true interleave.
    f.sure = confidence::certain;
  } else if (best.mean <= 0) {
    // Without a gain at its block starts, the likeness of the channels
    // alone is a guess.
    f.sure = confidence::unsure;
  } else if (gainproves(best) && ((!alikemultiple && e.z >= s.leadz) || flagk == best.k)) {
    // The continuation proves the winner, and it leads the others; or the
    // flags name it, one candidate chosen before any gain was seen, so no
    // lead over thousands of others is asked of it. One channel loses at
    // its flags' pairing: a wrong candidate of one channel takes a wrong
    // history where the file order is right.
    f.sure = confidence::certain;
  } else if (e.z >= s.leadz && frames >= s.likelyframes && best.count >= s.likelycount &&
             best.mean > s.zeta * best.se) {
    f.sure = confidence::likely;
  } else {
    f.sure = confidence::unsure;
  }
  // Flags that pair at another interleave than the winner's: a guess takes
  // theirs. A sure winner that they speak against is no longer sure, unless
  // theirs divides it: loop points at equal steps in each channel pair at a
  // divisor of the interleave too.
  if (flagk != 0 && flagk != best.k) {
    if (f.sure == confidence::unsure) {
      flagged();
      // Then the flags name the winner, which its own gain proves as above.
      if (flaggedat != all.end() && gainproves(*flaggedat)) f.sure = confidence::certain;
    } else if (best.k % flagk != 0) {
      f.sure = confidence::unsure;
    }
  }
  return true;
}

// The candidates from the end of the windows' range up to the largest,
// scored by probe/largeblocks.cc into the same tallies, and those near the
// end of the windows' range that the windows saw few block starts of. The
// windows' buffers are released first, to keep the memory bound.
bool analyser::scorelong(u64 frames, u64 maxk) {
  const u64 most = std::min<u64>({frames / 2, maxinterleave / fb, s.longest / fb});
  if (most <= maxk) return true;
  std::vector<std::byte>().swap(bytes);
  std::vector<adpcm::history>().swap(after);
  std::vector<std::int16_t>().swap(thirds);
  std::vector<framecost>().swap(cost);
  std::vector<float>().swap(shape);
  std::vector<std::uint8_t>().swap(tells);
  std::vector<longblock> found;
  // From half the windows' range up: blocks of over a quarter of a window
  // have few block pairs in any window, and the screen's lowest candidates
  // (with no neighbours below to be told from) are the windows' too.
  if (!scorelongblocks(input, frames, maxk / 2 + 1, most, heard.fit(), found)) return false;
  for (const longblock& b : found) {
    tally t;
    t.sum = static_cast<float>(b.sum);
    t.sumsq = static_cast<float>(b.sumsq);
    t.count = b.count;
    t.pairdot = static_cast<float>(b.pairdot);
    t.pairenergy = static_cast<float>(b.pairenergy);
    t.otherdot = static_cast<float>(b.otherdot);
    t.otherenergy = static_cast<float>(b.otherenergy);
    t.similar = b.similar;
    // Equal frames a long block apart can be one channel repeating itself
    // (a loop of music, encoded the same each time) inside one block, which
    // the frames one block further on need not show; but then the frames
    // before a block start repeat those before the candidate's own block's
    // end too, which those of identical channels do not.
    if (b.repeats * 10 <= b.count) {
      t.compared = b.compared;
      t.equal = b.equal;
      t.otherequal = b.otherequal;
      t.equalblocks = b.equalblocks;
    }
    if (b.frames > maxk) {
      longtallies.emplace_back(b.frames, t);
    } else if (t.count > tallies[at(b.frames - 1)].count) {
      // The windows scored it too, on fewer block starts.
      tallies[at(b.frames - 1)] = t;
    }
  }
  return true;
}

}  // namespace

finding findinterleave(source& input, std::size_t top, const settings& s, evidence& e) {
  finding f;
  const std::optional<u64> length = input.length();
  if (!length) {
    f.readfailed = true;
    return f;
  }
  if (*length < 2 * fb) {
    f.why = reason::tooshort;
    return f;
  }
  analyser a(input, *length, s);
  if (!a.run(f, top, e)) {
    finding failed;
    failed.readfailed = true;
    return failed;
  }
  return f;
}

finding findinterleave(source& input, std::size_t top, const settings& s) {
  evidence e;
  return findinterleave(input, top, s, e);
}

finding findinterleave(source& input, std::size_t top) {
  return findinterleave(input, top, settings{});
}

const char* word(confidence c) {
  switch (c) {
    case confidence::certain:
      return "certain";
    case confidence::likely:
      return "likely";
    case confidence::unsure:
      return "unsure";
    case confidence::none:
      break;
  }
  return "none";
}

const char* word(reason r) {
  switch (r) {
    case reason::silence:
      return "silence";
    case reason::onechannel:
      return "one channel";
    case reason::notspuadpcm:
      return "not spu adpcm";
    case reason::tooshort:
      return "too short";
    case reason::none:
      break;
  }
  return "";
}

}  // namespace weftor::probe
