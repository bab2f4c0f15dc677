#include "probe/analysis.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "adpcm/adpcm.h"
#include "probe/channels.h"
#include "probe/choose.h"
#include "probe/evidence.h"
#include "probe/measure.h"
#include "probe/offset.h"
#include "probe/rank.h"
#include "probe/settings.h"
#include "probe/verdict.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;
constexpr std::size_t fb = adpcm::framebytes;

// The candidates that the finding lists: the ranking's first `top`, or,
// where the answer is the flags' interleave, that one first at the
// winner's score (or its own, if higher).
std::vector<candidate> listed(const ranking& r, const verdict& v, std::size_t top) {
  std::vector<candidate> list;
  const std::vector<ranked>& rows = r.rows;
  if (v.byflags) {
    const auto flagged =
        std::find_if(rows.begin(), rows.end(), [&](const ranked& x) { return x.k == v.k; });
    const float score =
        flagged != rows.end() ? std::max(flagged->score, rows.front().score) : rows.front().score;
    if (top > 0) list.push_back({v.k * fb, score});
  }
  for (const ranked& x : rows) {
    if (list.size() >= top) break;
    if (!v.byflags || x.k != v.k) list.push_back({x.k * fb, x.score});
  }
  return list;
}

// The benchmark's record of what the stages saw.
void record(const measurement& m, const ranking& r, const verdict& v, const verdictknobs& knobs,
            evidence& e) {
  e.validshare = validshare(m.sounding, m.valid);
  e.silentshare =
      m.seen ? static_cast<double>(m.seen - m.sounding) / static_cast<double>(m.seen) : 1;
  e.flagk = m.flagk * fb;
  const std::vector<ranked>& all = r.rows;
  if (all.empty()) return;
  for (std::size_t j = 0; j < all.size(); ++j) {
    if (all[j].k * fb == e.watch) {
      e.watchmean = all[j].mean;
      e.watchscore = all[j].score;
      e.watchlike = all[j].similarity;
      e.watchcount = all[j].count;
      e.watchrank = j + 1;
    }
  }
  const ranked& best = all.front();
  e.bestmean = best.mean;
  e.bestse = best.se;
  e.bestt = best.t;
  // The rivals in continuation: every candidate but the winner and its
  // multiples (which share its block starts).
  constexpr u64 nearframes = 4;
  for (const ranked& x : all) {
    if (x.k % best.k == 0) continue;
    const bool divisor = best.k % x.k == 0;
    const bool near = x.k + nearframes >= best.k && x.k <= best.k + nearframes;
    float& slot = divisor ? e.divisort : near ? e.neart : e.rivalt;
    slot = std::max(slot, x.t);
    if (divisor && x.count >= knobs.certaincount) e.divisormean = std::max(e.divisormean, x.mean);
  }
  const auto flagged =
      std::find_if(all.begin(), all.end(), [&](const ranked& x) { return x.k == m.flagk; });
  if (flagged != all.end()) {
    e.flagt = flagged->t;
    e.flagmean = flagged->mean;
  }
  e.bestgate = best.gate;
  e.bestcount = best.count;
  const tally* bt = m.find(best.k);
  e.equalshare = bt && bt->compared ? static_cast<double>(bt->equal) / bt->compared : 0;
  const auto second = all.begin() + static_cast<std::ptrdiff_t>(v.runnerup);
  e.bestscore = best.score;
  e.bestlikeness = best.similarity;
  e.secondscore = second != all.end() ? second->score : 0;
  e.secondmean = second != all.end() ? second->mean : 0;
  e.secondlikeness = second != all.end() ? second->similarity : 0;
  e.secondcount = second != all.end() ? second->count : 0;
  e.secondse = second != all.end() ? second->se : 0;
  e.bestsimilar = best.similar;
  e.bestlead = e.bestscore - e.secondscore;
  e.spread = v.spread;
  e.z = v.z;
  e.zbest = v.zbest;
  e.alikemultiple = v.alikemultiple;
}

// The candidates of an answer of `channels` channels of `interleave` bytes
// that the count gave: the layouts weighed, best first, the answer first
// at the best score (or its own, if higher) where the pairwise comparison
// chose it over a higher one; at most `top`.
std::vector<candidate> layoutlist(const channelcount& c, int channels, u64 interleave,
                                  std::size_t top) {
  std::vector<candidate> list;
  if (top == 0 || c.layouts.empty()) return list;
  const auto answer = std::find_if(c.layouts.begin(), c.layouts.end(), [&](const layoutscore& l) {
    return l.channels == channels && l.interleave == interleave;
  });
  const double first = c.layouts.front().score;
  list.push_back(
      {interleave, answer != c.layouts.end() ? std::max(answer->score, first) : first, channels});
  for (const layoutscore& l : c.layouts) {
    if (list.size() >= top) break;
    if (l.channels != channels || l.interleave != interleave) {
      list.push_back({l.interleave, l.score, l.channels});
    }
  }
  return list;
}

// The data's start that the count of the channels weighs, kept across
// origins: they lie within a prefix's reach of each other, so each reads
// only what the last did not, and the analysis's reading stays fixed.
class regioncache {
 public:
  explicit regioncache(source& input) : input_(input) {}

  // The `size` bytes of the input from `at`, in memory until the next
  // call; nothing when a read fails.
  const std::byte* view(u64 at, u64 size) {
    const u64 end = lo_ + bytes_.size();
    if (at < lo_ || at > end) {
      bytes_.clear();
      lo_ = at;
    } else if (at > lo_) {
      // What lies before `at` is no origin's any more.
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at - lo_));
      lo_ = at;
    }
    if (bytes_.size() < size) {
      const std::size_t had = bytes_.size();
      bytes_.resize(static_cast<std::size_t>(size));
      // In pieces, as every read of the analysis is small.
      for (std::size_t from = had; from < bytes_.size(); from += piece) {
        const std::size_t n = std::min(piece, bytes_.size() - from);
        if (!input_.read(lo_ + from, bytes_.data() + from, n)) {
          bytes_.clear();
          return nullptr;
        }
      }
    }
    return bytes_.data();
  }

 private:
  static constexpr std::size_t piece = std::size_t{1} << 20;
  source& input_;
  u64 lo_ = 0;
  std::vector<std::byte> bytes_;
};

// Where the count of the channels reads: `cache` over the whole input,
// whose data starts at `at`.
struct region {
  regioncache& cache;
  u64 at;
};

// How much of the data's start the count of the channels reads for two
// channels of `interleave` bytes: a budget in windows, as the windows'.
u64 reachof(u64 interleave, const settings& s) {
  const u64 window = s.sampling.window;
  return std::clamp<u64>(2 * interleave * s.channels.regionpairs, s.channels.regionwindows * window,
                         s.channels.longregionwindows * window);
}

// Weighs the layouts that two channels of `interleave` bytes name, on the
// data's start as `in` holds it (`length` bytes of data in all). False
// when a read fails.
bool weighin(region in, u64 length, u64 interleave, const settings& s, int given, channelcount& c) {
  const u64 size = std::min(length, reachof(interleave, s));
  const std::byte* data = in.cache.view(in.at, size);
  if (data == nullptr) return false;
  countchannels(data, static_cast<std::size_t>(size), length, interleave, s.channels, c, given);
  return true;
}

// The count of the channels, on two channels' answer `f`: another count's
// layout with its own candidates, or two channels at most as sure as the
// count leaves them. False when a read fails.
bool count(region in, u64 length, std::size_t top, const settings& s, u64 frames, int given,
           finding& f) {
  if (given == 2) return true;
  channelcount c;
  if (!weighin(in, length, f.interleave, s, given, c)) return false;
  const channelverdict v = decidechannels(c, f.interleave, s.channels, given);
  // Identical channels are paired by their equal frames, where the sound
  // tells little (their histories agree): only another count that is
  // likely or certain outweighs them.
  if (given == 0 && f.identical && v.channels == 2) return true;
  if (given == 0 && f.identical && v.most < confidence::likely) {
    // Another count leads, unsurely: two channels stay, a guess.
    f.sure = std::min(f.sure, confidence::unsure);
    f.decided = rule::channelguess;
    return true;
  }
  if (v.interleave == 0) {
    // No layout of the count given.
    f = finding{f.readfailed, 0,     0,          given, confidence::none,
                reason::none, false, f.spuadpcm, {},    rule::nocandidates};
    return true;
  }
  if (v.channels != 2) {
    f.channels = v.channels;
    f.interleave = v.interleave;
    f.identical = false;
    // Short inputs are never more than unsure of two channels either.
    f.sure = frames < s.verdict.likelyframes ? confidence::unsure : v.most;
    f.decided = rule::morechannels;
    f.candidates = layoutlist(c, f.channels, f.interleave, top);
    return true;
  }
  if (v.most < f.sure) {
    f.sure = v.most;
    f.decided = rule::channelguess;
  }
  return true;
}

// Where two channels' analysis found no block structure (`f`, one
// channel), the layouts of more that its best candidate (`interleave`)
// names: one that leads every other by `rescuez` and the file order by
// `likelyz` is answered, unsure, since one channel's own sound can make
// such a lead. False when a read fails.
bool beyondtwo(region in, u64 length, std::size_t top, const settings& s, u64 interleave,
               finding& f) {
  channelcount c;
  if (!weighin(in, length, interleave, s, 0, c)) return false;
  if (c.channels <= 2 || c.z < s.channels.rescuez || c.layouts.empty()) return true;
  const layoutscore& best =
      *std::find_if(c.layouts.begin(), c.layouts.end(), [&](const layoutscore& l) {
        return l.channels == c.channels && l.interleave == c.interleave;
      });
  if (!(best.se > 0 && best.score / best.se >= s.channels.likelyz)) return true;
  f.channels = c.channels;
  f.interleave = c.interleave;
  f.why = reason::none;
  f.sure = confidence::unsure;
  f.decided = rule::morechannels;
  f.candidates = layoutlist(c, f.channels, f.interleave, top);
  return true;
}

// The stages, on data that starts at byte 0 of `input`: measure, rank,
// choose, decide, count the channels (unless `given`, 1 for one channel).
// `enough` is set when the answer is certain with room to spare.
finding analyse(source& input, std::uint64_t length, std::size_t top, const settings& s, int given,
                region counted, evidence& e, double& z, bool& enough) {
  finding f;
  z = 0;
  enough = false;
  if (length < 2 * fb) {
    f.why = reason::tooshort;
    f.decided = rule::tooshort;
    return f;
  }
  const auto decided = [&](const verdict& v) {
    return v.sure == confidence::certain && (v.identical || v.z >= s.verdict.stopz);
  };
  // A large input is read window by window, until the evidence so far
  // makes an answer certain with room to spare: the rules that hold for an
  // input read whole hold for its first windows, but a lead that is only
  // just enough there can be lost to what the rest shows (a one-channel
  // tune that repeats itself).
  const auto sofar = [&](const measurement& part) {
    ranking r = rank(part, s.scoring);
    choose(r, s.verdict);
    const facts in{part.frames, part.sounding, validshare(part.sounding, part.valid), part.flagk};
    return decided(decide(r, in, s.verdict));
  };
  measurement m;
  if (!measure(input, length, s, m, s.sampling.stopcertain ? enoughtest(sofar) : enoughtest{})) {
    f.readfailed = true;
    return f;
  }
  ranking r = rank(m, s.scoring);
  choose(r, s.verdict);
  const facts in{m.frames, m.sounding, validshare(m.sounding, m.valid), m.flagk};
  const verdict v = decide(r, in, s.verdict);
  record(m, r, v, s.verdict, e);
  z = v.z;
  enough = decided(v);
  f.spuadpcm = in.validshare >= s.verdict.spuadpcmshare;
  f.decided = v.decided;
  f.why = v.why;
  f.sure = v.sure;
  f.interleave = v.k * fb;
  f.identical = v.identical;
  if (given == 1) {
    // One channel, as told: its frames follow each other.
    f = finding{};
    f.spuadpcm = in.validshare >= s.verdict.spuadpcmshare;
    f.why = reason::onechannel;
    f.decided = rule::onechannel;
    f.channels = 1;
    return f;
  }
  // The count reads the data's start into memory of its own: the
  // candidates' tallies go first, so that the peak stays that of the
  // windows.
  const u64 best = r.rows.empty() ? 0 : r.rows.front().k;
  if (v.k != 0) f.candidates = listed(r, v, top);
  m = measurement{};
  r = ranking{};
  if (v.k == 0) {
    if (f.why == reason::onechannel) {
      f.channels = 1;
      // Blocks among more channels can look like none to two channels'
      // analysis: its best candidate's layouts may show them.
      if (given == 0 && best != 0 && !beyondtwo(counted, length, top, s, best * fb, f)) {
        f = finding{};
        f.readfailed = true;
      }
    }
    return f;
  }
  f.channels = 2;
  if (!count(counted, length, top, s, in.frames, given, f)) {
    f = finding{};
    f.readfailed = true;
  }
  return f;
}

}  // namespace

// The origins that the start of the input names, each measured until one
// decides; else the best answer of them, the earliest among equals.
finding findinterleave(source& input, std::size_t top, const settings& s, evidence& e,
                       int channels) {
  finding f;
  const std::optional<u64> length = input.length();
  if (!length) {
    f.readfailed = true;
    return f;
  }
  if (*length < 2 * fb) {
    f.why = reason::tooshort;
    f.decided = rule::tooshort;
    return f;
  }
  std::vector<origin> origins;
  {
    std::vector<std::byte> head(headbytes(*length, s.offset));
    if (!input.read(0, head.data(), head.size())) {
      f.readfailed = true;
      return f;
    }
    origins = originsof(head.data(), head.size(), s.offset);
  }
  // Each origin is measured in full (a grid a frame off can still be
  // certain of something, and only the comparison shows it), until one
  // settles the question. Byte 0 before zero bytes comes first in the
  // choice but is measured second: the frame that sounds after them
  // settles most such inputs, and byte 0's grid, a frame or a channel
  // off there, would be read to its end for nothing.
  std::vector<std::size_t> order(origins.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (order.size() > 1 && origins[0].at == 0 && origins[1].anchor != 0) {
    std::swap(order[0], order[1]);
  }
  regioncache cache(input);
  std::vector<std::optional<originanswer>> measured(origins.size());
  std::vector<finding> findings(origins.size());
  std::vector<evidence> seen(origins.size(), e);
  for (const std::size_t i : order) {
    const origin& o = origins[i];
    shiftedsource from(input, *length, o.at);
    originanswer a{o};
    finding here =
        analyse(from, *from.length(), top, s, channels, {cache, o.at}, seen[i], a.z, a.decided);
    if (here.readfailed) return here;
    a.interleave = here.interleave;
    a.channels = here.channels;
    a.sure = here.sure;
    a.why = here.why;
    a.likeness = seen[i].bestlikeness;
    a.t = seen[i].bestt;
    a.identical = here.identical;
    if (here.interleave != 0) {
      const std::optional<u64> offset = offsetat(input, o, here.interleave, here.channels);
      if (!offset) {
        f.readfailed = true;
        return f;
      }
      a.offset = *offset;
    }
    measured[i] = a;
    findings[i] = std::move(here);
    if (settles(a, s.offset)) break;
  }
  // The answers measured, in the order of the origins.
  std::vector<originanswer> answers;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < measured.size(); ++i) {
    if (measured[i]) {
      answers.push_back(*measured[i]);
      index.push_back(i);
    }
  }
  const originchoice c = chooseorigin(answers, s.offset);
  e = seen[index[c.index]];
  f = std::move(findings[index[c.index]]);
  f.offset = answers[c.index].offset;
  if (c.sure != f.sure) {
    f.sure = c.sure;
    f.decided = rule::offsetguess;
  }
  return f;
}

finding findinterleave(source& input, std::size_t top, const settings& s, int channels) {
  evidence e;
  return findinterleave(input, top, s, e, channels);
}

finding findinterleave(source& input, std::size_t top, int channels) {
  return findinterleave(input, top, settings{}, channels);
}

finding findinterleaveat(source& input, std::size_t top, u64 offset, const settings& s,
                         int channels) {
  const std::optional<u64> length = input.length();
  if (!length) {
    finding f;
    f.readfailed = true;
    return f;
  }
  shiftedsource from(input, *length, offset);
  evidence e;
  double z = 0;
  bool enough = false;
  regioncache cache(input);
  finding f = analyse(from, *from.length(), top, s, channels, {cache, offset}, e, z, enough);
  if (f.interleave != 0) f.offset = offset;
  return f;
}

finding findinterleaveat(source& input, std::size_t top, u64 offset, int channels) {
  return findinterleaveat(input, top, offset, settings{}, channels);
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

const char* word(rule r) {
  // In the order of enum rule.
  static constexpr const char* words[] = {
      "",           "tooshort",        "notspuadpcm", "silence",       "nocandidates",
      "onechannel", "onechannelflags", "identical",   "alikeonlyhere", "nogain",
      "gainleads",  "flagsname",       "clearlead",   "guess",         "flagsproven",
      "flagsguess", "flagsdisagree",   "offsetguess", "morechannels",  "channelguess"};
  static_assert(std::size(words) == static_cast<std::size_t>(rule::channelguess) + 1);
  return words[static_cast<std::size_t>(r)];
}

}  // namespace weftor::probe
