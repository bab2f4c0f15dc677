#include "probe/measure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "adpcm/adpcm.h"
#include "probe/continuation.h"
#include "probe/flags.h"
#include "probe/frames.h"
#include "probe/largeblocks.h"
#include "probe/survivors.h"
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

// The longest candidate, in frames: half the input, at most the longest
// considered.
u64 longestframes(u64 frames, const samplingknobs& s) {
  return std::min<u64>({frames / 2, maxinterleave / fb, s.longest / fb});
}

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

// Measures the windows and the long blocks into a measurement.
class analyser {
 public:
  analyser(source& in, u64 len, const settings& st, measurement& m)
      : input(in), length(len), s(st.sampling), scoring(st.scoring), out(m) {}

  // Measures the input's first samplingknobs::first bytes alone, with a
  // large input's budgets, where it is larger; `decides` says whether
  // `enough` holds then. False when a read fails.
  bool runfirst(const enoughtest& enough, bool& decides);
  // Measures its windows and long blocks, asking `enough` (if any) after
  // each window but the last. False when a read fails.
  bool run(const enoughtest& enough);

 private:
  bool loadwindow(u64 firstframe, std::size_t count);
  void scorewindow();
  past candidatestate(u64 a, u64 k, bool& ok);
  // Which of a candidate's frame pairs likeness() compares: the screen's
  // (every screenevery-th), or the rest of them.
  enum class pairset { screen, rest };
  void likeness(u64 k, tally& t, pairset which);
  enum class gains { model, decoded };
  bool gainsof(u64 k, tally& t, gains how);
  void edgesof(u64 a, u64 k, u64 blocks, tally& t);

  source& input;
  u64 length;
  const samplingknobs& s;
  const scoringknobs& scoring;
  measurement& out;

  // The current window: frames [wfirst, wfirst + wcount) of the input.
  std::vector<std::byte> bytes;
  std::vector<adpcm::history> after;  // the history after each frame, decoded in file order
  std::vector<std::int16_t> thirds;   // and the sample before its two
  // Each frame's roughness (both judges) decoded in file order, and what
  // the continuation model asks of it.
  std::vector<framesums> sums;
  std::vector<float> shape;         // each frame's decode in file order, as `parts` means
  std::vector<std::uint8_t> tells;  // each frame: telling() (see there)
  flagmarks marks;                  // of every window
  // The window's predictor for the roughness, fitted to its own sound: the
  // sound changes over a long input. The long candidates, read all over
  // it, take one fitted to every window's.
  whitener white;
  continuation model{whitener{}};
  spectrum heard;
  u64 wfirst = 0;
  std::size_t wcount = 0;
  // Block starts and frame pairs tried per candidate and window: more when
  // the input is small and read whole.
  std::size_t perwindow = 0, pairs = 0;

  survivors keep;  // of the window's screen

  // The input's frames, the windows' frames and count, the longest
  // candidate they measure; and the budgets, from them.
  void setup();
  u64 frames = 0, maxk = 0;
  std::size_t windowframes = 0, nwindows = 0;
  // Whether the windows so far make the answer (see measure.h).
  bool decided(const enoughtest& enough);

  bool scorelong();
  // Frees the window's buffers (the next window allocates them again).
  void releasewindow();
  u64 silentframes = 0;
  std::size_t windowsilent = 0;  // the current window's silent frames
  u64 countedend = 0;            // frames before it are counted
  // The end of the last window scored: windows overlap in inputs not much
  // larger than one, and what was scored there must not count twice.
  u64 scoredend = 0;
};

// Out of line, as scorewindow(): inlined into run(), their one caller, the
// two ran 2.6% more instructions (callgrind, a 6 MiB input).
[[gnu::noinline]] bool analyser::loadwindow(u64 firstframe, std::size_t count) {
  wfirst = firstframe;
  wcount = count;
  bytes.resize(count * fb);
  after.resize(count);
  thirds.resize(count);
  sums.resize(count);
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
  windowsilent = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::byte* frame = bytes.data() + i * fb;
    // Frames that an earlier window read are counted once.
    const bool fresh = firstframe + i >= countedend;
    if (fresh) marks.add(firstframe + i, std::to_integer<std::uint8_t>(frame[1]));
    adpcm::decodeframe(frame, h, y.data());
    after[i] = h;
    thirds[i] = y[fs - 3];
    here.add(y.data(), fs);
    frameshape(y.data(), shape.data() + i * parts);
    // Zero data bytes are silence in PCM as in SPU ADPCM, and tell the two
    // apart no more than they tell sounds: validity is judged among the
    // frames that sound.
    const bool quiet = silent(frame);
    windowsilent += quiet ? 1 : 0;
    if (fresh) {
      ++out.seen;
      silentframes += quiet ? 1 : 0;
      out.valid += !quiet && adpcm::valid(frame) ? 1 : 0;
    }
    tells[i] = telling(frame) ? 1 : 0;
  }
  // The costs need the window's predictor, so a second pass; decoding is
  // a small part of the work next to the candidates'.
  white = here.fit();
  model = continuation(white);
  countedend = std::max(countedend, firstframe + count);
  heard.pool(here);
  // Each frame from the file order's history before it, known now: two
  // at once, whose decodes do not wait on each other.
  const auto before = [&](std::size_t i) {
    return i == 0 ? past{} : past{after[i - 1], thirds[i - 1]};
  };
  std::array<std::int16_t, 2 * fs> both{};
  std::array<std::int16_t, fs> z{};
  std::size_t i = 0;
  for (; i + 1 < count; i += 2) {
    const past p = before(i), q = before(i + 1);
    adpcm::history a = p.h, b = q.h;
    adpcm::decodepair(bytes.data() + i * fb, bytes.data() + (i + 1) * fb, a, b, both.data());
    for (std::size_t n = 0; n < fs; ++n) {
      y[n] = both[2 * n];
      z[n] = both[2 * n + 1];
    }
    sums[i] = model.sums(bytes.data() + i * fb, p, y.data());
    sums[i + 1] = model.sums(bytes.data() + (i + 1) * fb, q, z.data());
  }
  if (i < count) {
    const past p = before(i);
    h = p.h;
    adpcm::decodeframe(bytes.data() + i * fb, h, y.data());
    sums[i] = model.sums(bytes.data() + i * fb, p, y.data());
  }
  return true;
}

// The history that block start a (absolute, a multiple of k) starts from
// when the input is interleaved in blocks of k frames: the end of the same
// channel's previous frame, settled by decoding a few frames before it. ok
// is false when that frame lies outside the window or was not settled.
past analyser::candidatestate(u64 a, u64 k, bool& ok) {
  if (k >= s.warmup) {
    // The channel's previous frame ends its block before last, a run of
    // at least `warmup` of its frames decoded in file order already; a
    // channel's first block starts from silence.
    ok = true;
    if (a < 2 * k) return past{};
    const u64 previous = a - k - 1;
    ok = previous >= wfirst + (wfirst == 0 ? 0 : s.warmup) && previous < wfirst + wcount;
    if (!ok) return past{};
    return {after[at(previous - wfirst)], thirds[at(previous - wfirst)]};
  }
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

[[gnu::noinline]] void analyser::scorewindow() {
  for (u64 k = 1; k <= maxk; ++k) {
    tally& t = out.tallies[at(k - 1)];
    if (!gainsof(k, t, gains::model)) break;
    likeness(k, t, pairset::screen);
  }
  // The rest of the frame pairs, and the gains decoded, for the
  // candidates that the screen keeps.
  keep.choose(out.tallies, s, scoring);
  for (u64 k = 1; k <= maxk; ++k) {
    tally& t = out.tallies[at(k - 1)];
    if (keep.decode[at(k)] != 0) gainsof(k, t, gains::decoded);
    if (keep.full[at(k)] != 0) {
      likeness(k, t, pairset::rest);
    } else if (t.similar > 0) {
      t.screened = 1;
    }
  }
  scoredend = wfirst + wcount;
}

// Adds the gains at the candidate's block starts in this window, as the
// model judges them, or replaces the model's by those of decoding them
// again. False when the window holds no block start of it or any longer
// candidate.
bool analyser::gainsof(u64 k, tally& t, gains how) {
  constexpr std::size_t most = 8;
  std::array<std::int16_t, fs * most> y{};
  const u64 wend = wfirst + wcount;
  const u64 lowest = wfirst + (wfirst == 0 ? 1 : s.warmup + 1);
  const u64 w = std::min<u64>({k, s.frames, most});
  if (lowest + w > wend) return false;
  // Block starts of this candidate in [lowest, wend - w], evenly thinned,
  // past those that the last window scored.
  const u64 fresh = std::max<u64>(lowest, scoredend >= w ? scoredend - w + 1 : 0);
  const u64 first = (fresh + k - 1) / k * k;
  if (first + w > wend) return true;
  const u64 starts = (wend - w - first) / k + 1;
  // Odd, so that the block starts tried alternate between the channels:
  // an even stride would try one channel's only, and the channels can
  // differ in how much their blocks gain.
  const u64 stride = (starts + perwindow - 1) / perwindow | 1;
  const double samples = static_cast<double>(fs * w);
  for (u64 j = 0; j < starts; j += stride) {
    const u64 a = first + j * k;
    bool ok = false;
    const past h = candidatestate(a, k, ok);
    if (!ok) continue;
    const std::size_t i = static_cast<std::size_t>(a - wfirst);
    roughnesses mine, file;
    model.judge({after[i - 1], thirds[i - 1]}, h, bytes.data() + i * fb, sums.data() + i,
                static_cast<std::size_t>(w), file, mine);
    double delta = 0;
    if (gainof(file, mine, samples, scoring.cap, delta)) {
      const float sign = how == gains::model ? 1.0f : -1.0f;
      t.sum += sign * static_cast<float>(delta);
      t.sumsq += sign * static_cast<float>(delta * delta);
      t.count = how == gains::model ? t.count + 1 : t.count - 1;
    }
    if (how == gains::model) continue;
    past d = h;
    roughnesses decoded;
    for (u64 m = 0; m < w; ++m) {
      const past before = d;
      adpcm::decodeframe(bytes.data() + (i + m) * fb, d.h, y.data() + m * fs);
      d.third = y[at(m * fs + fs - 3)];
      decoded += roughnessof(before, y.data() + m * fs, fs, white);
    }
    if (!gainof(file, decoded, samples, scoring.cap, delta)) continue;
    t.sum += static_cast<float>(delta);
    t.sumsq += static_cast<float>(delta * delta);
    ++t.count;
  }
  return true;
}

// Compares the frames that blocks of k frames put at the same time in the
// two channels (frame j of a second-channel block and of the first-channel
// block before it) with frames as far apart in the file that they put at
// different times (frame j of that block and of the next one).
void analyser::likeness(u64 k, tally& t, pairset which) {
  const u64 wend = wfirst + wcount;
  // Second-channel block starts a: odd multiples of k, a - k >= wfirst,
  // past the pairs that the last window compared.
  const u64 lowest = std::max<u64>(wfirst, scoredend >= 2 * k ? scoredend - 2 * k : 0);
  u64 a = (lowest + k + k - 1) / k * k;
  if ((a / k) % 2 == 0) a += k;
  if (a >= wend) return;
  const u64 blocks = (wend - a + 2 * k - 1) / (2 * k);
  // The blocks' edges tell only channels whose frames are equal.
  if (which == pairset::rest && t.equal > 0) edgesof(a, k, blocks, t);
  const u64 total = blocks * k;
  const bool screen = which == pairset::screen;
  // The screen steps over the others.
  const u64 every = std::max<u64>(s.screenevery, 1);
  const u64 stride = std::max<u64>(1, total / pairs) * (screen ? every : 1);
  // Pair p is frame p % k of block pair p / k, stepped without dividing.
  const u64 blockstep = stride / k * 2 * k;
  const u64 framestep = stride % k;
  u64 block = a - k;  // the first channel's block of the current pair
  u64 j = 0;
  u64 turn = 0;  // pairs to the next of the screen's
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
    const bool screened = screen || turn == 0;
    turn = turn + 1 == every ? 0 : turn + 1;
    const std::byte* l = bytes.data() + (left - wfirst) * fb;
    const std::byte* r = bytes.data() + (right - wfirst) * fb;
    const bool telling = tells[at(left - wfirst)] != 0 || tells[at(right - wfirst)] != 0;
    const bool equal = telling && std::memcmp(l, r, fb) == 0;
    // Block pairs with equal frames are counted in the pairs' order, all
    // of them at once: the screen's alone need not.
    if (!screen && equal) {
      const auto pair = static_cast<std::uint32_t>(right / (2 * k));
      if (pair != t.lastequal) ++t.equalblocks;
      t.lastequal = pair;
    }
    if (!screen && screened) continue;
    if (telling) {
      ++t.compared;
      t.equal += equal ? 1 : 0;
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
    if (k <= out.resid.size()) {
      std::array<double, fs> rx, ry, rz;
      residualsof(l, rx.data());
      residualsof(r, ry.data());
      residualsof(bytes.data() + (next - wfirst) * fb, rz.data());
      residuals& q = out.resid[at(k - 1)];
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
// up to samplingknobs::edgepairs of the block pairs whose second block starts at a, a +
// 2k, ...: channels that are the same but for a delay of whole frames are
// the same bytes at a neighbour of the true interleave too, but not at its
// blocks' ends.
void analyser::edgesof(u64 a, u64 k, u64 blocks, tally& t) {
  const u64 wend = wfirst + wcount;
  const u64 stride = std::max<u64>(1, blocks / s.edgepairs);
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

void analyser::releasewindow() {
  std::vector<std::byte>().swap(bytes);
  std::vector<adpcm::history>().swap(after);
  std::vector<std::int16_t>().swap(thirds);
  std::vector<framesums>().swap(sums);
  std::vector<float>().swap(shape);
  std::vector<std::uint8_t>().swap(tells);
  keep = survivors{};
}

// A window of fewer frames could not hold the block pairs of its own
// candidates.
constexpr std::size_t fewestframes = 64;

void analyser::setup() {
  frames = length / fb;
  out.frames = frames;
  windowframes = std::max<std::size_t>(s.window / fb, fewestframes);
  maxk = std::min<u64>({frames / 2, maxinterleave / fb, windowframes / 2});
  out.tallies.assign(static_cast<std::size_t>(maxk), tally{});
  out.resid.assign(static_cast<std::size_t>(std::min<u64>(maxk, s.residualmax)), residuals{});
  const bool whole = frames <= windowframes;
  perwindow = std::max<std::size_t>(whole ? s.smallperwindow : s.perwindow, 1);
  pairs = std::max<std::size_t>(whole ? s.smallpairs : s.pairs, 1);
  // Windows that overlap as little as the input allows, at most `windows`.
  nwindows =
      frames <= windowframes
          ? 1
          : static_cast<std::size_t>(std::clamp<u64>((frames + windowframes - 1) / windowframes, 2,
                                                     std::max<std::size_t>(s.windows, 2)));
}

bool analyser::decided(const enoughtest& enough) {
  // The later stages run beside the tallies, not beside the window.
  releasewindow();
  out.sounding = out.seen - silentframes;
  out.flagk = marks.interleave(longestframes(frames, s));
  return enough(out);
}

bool analyser::runfirst(const enoughtest& enough, bool& decides) {
  setup();
  decides = false;
  const std::size_t firstframes = s.first / fb;
  if (frames <= firstframes || firstframes < fewestframes || firstframes >= windowframes) {
    return true;
  }
  perwindow = std::max<std::size_t>(s.perwindow, 1);
  pairs = std::max<std::size_t>(s.pairs, 1);
  if (!loadwindow(0, firstframes)) return false;
  if (windowsilent < firstframes) scorewindow();
  decides = decided(enough);
  return true;
}

bool analyser::run(const enoughtest& enough) {
  setup();
  for (std::size_t j = 0; j < nwindows; ++j) {
    const std::size_t count = static_cast<std::size_t>(std::min<u64>(frames, windowframes));
    const u64 firstframe = nwindows == 1 ? 0 : (frames - count) * j / (nwindows - 1);
    if (!loadwindow(firstframe, count)) return false;
    // A silent window tells nothing (sparse files are mostly such).
    if (windowsilent < count) scorewindow();
    if (j + 1 < nwindows && enough && decided(enough)) return true;
  }
  // Longer blocks than the windows hold are scored apart.
  if (!scorelong()) return false;
  out.sounding = out.seen - silentframes;
  // One channel can hold flagged frames as far apart as two channels'
  // blocks (sounds of one bank, a stream's own blocks): the flags name an
  // interleave, and the verdict says how far that goes.
  out.flagk = marks.interleave(longestframes(frames, s));
  return true;
}

// The candidates from the end of the windows' range up to the largest,
// scored by probe/largeblocks.cc into the same tallies, and those near the
// end of the windows' range that the windows saw few block starts of. The
// windows' buffers are released first, to keep the memory bound.
bool analyser::scorelong() {
  const u64 most = longestframes(frames, s);
  if (most <= maxk) return true;
  releasewindow();
  std::vector<longblock> found;
  // From half the windows' range up: blocks of over a quarter of a window
  // have few block pairs in any window, and the screen's lowest candidates
  // (with no neighbours below to be told from) are the windows' too.
  if (!scorelongblocks(input, frames, maxk / 2 + 1, most, heard.fit(), s, scoring.longcap, found)) {
    return false;
  }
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
    if (b.repeats * 10 <= b.count * scoring.longrepeattenths) {
      t.compared = b.compared;
      t.equal = b.equal;
      t.otherequal = b.otherequal;
      t.equalblocks = b.equalblocks;
    }
    if (b.frames > maxk) {
      out.longtallies.emplace_back(b.frames, t);
    } else if (t.count > out.tallies[at(b.frames - 1)].count) {
      // The windows scored it too, on fewer block starts.
      out.tallies[at(b.frames - 1)] = t;
    }
  }
  return true;
}

}  // namespace

bool measure(source& input, u64 length, const settings& s, measurement& out,
             const enoughtest& enough) {
  out = measurement{};
  // A larger input is read first at its start alone, which decides most
  // inputs. Where it does not, it is forgotten and the input measured as if
  // it had not been read: its few block pairs of a long interleave, its
  // predictor and its survivors would otherwise weigh in the windows'.
  if (enough) {
    bool decides = false;
    if (!analyser(input, length, s, out).runfirst(enough, decides)) return false;
    if (decides) return true;
    out = measurement{};
  }
  analyser a(input, length, s, out);
  return a.run(enough);
}

}  // namespace weftor::probe
