#include "probe/verdict.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "probe/choose.h"
#include "probe/stats.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;

// The ranking's figures that the rules ask of the winner, and the tests
// they share.
class judge {
 public:
  judge(const ranking& r, const facts& f, const verdictknobs& v) : rows(r.rows), in(f), knobs(v) {
    if (rows.empty()) return;
    const ranked& best = rows.front();
    flagged =
        std::find_if(rows.begin(), rows.end(), [&](const ranked& x) { return x.k == in.flagk; });
    // The runner-up: the best candidate that is no multiple of the winner,
    // since multiples share its block starts. Every candidate is a
    // multiple of one frame: then the runner-up is the next.
    auto second = std::find_if(rows.begin() + 1, rows.end(),
                               [&](const ranked& x) { return x.k % best.k != 0; });
    if (second == rows.end() && rows.size() > 1) second = rows.begin() + 1;
    runnerup = static_cast<std::size_t>(second - rows.begin());
    const double bestscore = best.score;
    const double secondscore = second != rows.end() ? second->score : 0;
    // How far scores spread by chance: the median absolute deviation of
    // all candidates' scores, as a standard deviation.
    std::vector<float> scores;
    scores.reserve(rows.size());
    for (const ranked& x : rows) scores.push_back(x.score);
    const float middle = median(scores);
    spread = std::max(madtosd * deviation(scores, middle), knobs.spreadfloor);
    z = (bestscore - secondscore) / spread;
    zbest = (bestscore - middle) / spread;
    // The winner of one frame pairs frames a frame apart in time, so its
    // coarse shapes are alike either way; its residuals tell how alike its
    // channels are.
    double winnerlike = best.similarity;
    if (const std::optional<double> q = r.residualof(best.k)) winnerlike = std::max(winnerlike, *q);
    // Every candidate is a multiple of a one-frame winner, so that nothing
    // can contradict it. Then a multiple whose channels are clearly more
    // alike than the winner's, and more than chance makes them, does: the
    // winner may be a divisor of the interleave, pairing frames of one
    // channel, which gains where channels nearly the same cannot. Its
    // likeness counts over certainlikepairs of its block pairs, as the
    // likeness rule asks: over one or two, a tune is alike with itself a
    // long way on.
    alikemultiple = best.k == 1 && std::any_of(rows.begin(), rows.end(), [&](const ranked& x) {
                      return x.k != best.k && x.k % best.k == 0 && x.similar >= knobs.likepairs &&
                             in.frames >= 2 * x.k * knobs.certainlikepairs &&
                             x.similarity > r.chance &&
                             x.similarity > winnerlike + knobs.multiplelike;
                    });
  }

  const ranked& best() const { return rows.front(); }
  bool hasflagged() const { return flagged != rows.end(); }
  const ranked& flaggedrow() const { return *flagged; }

  // The reasons' tests.
  bool fewframes() const { return in.frames < knobs.minframes; }
  bool invalid() const { return in.validshare < knobs.validshare; }
  bool silent() const { return in.sounding < knobs.minsounding; }
  bool nocandidates() const { return rows.empty(); }
  // The winner is no block structure, and the input one channel, unless
  // another candidate gains as a certain winner must: choose() then made
  // it the winner.
  bool noblocks() const {
    return nostructure(best(), knobs) &&
           std::none_of(rows.begin(), rows.end(),
                        [&](const ranked& x) { return gainsalone(x, knobs); });
  }
  bool onechannel() const { return noblocks() && in.flagk == 0; }

  // The confidences' tests.
  bool onechannelflags() const { return noblocks() && in.flagk != 0; }
  bool identical() const { return best().same && best().compared >= knobs.identicalcompared; }
  // Channels this alike pair up so only at the true interleave.
  bool alikeonlyhere() const {
    const ranked& w = best();
    return !contradicts(w) && !delayed() && w.similarity >= knobs.certainlikeness &&
           w.similar >= knobs.likepairs && w.mean > 0 &&
           (z >= knobs.certainlikez || in.frames >= 2 * w.k * knobs.certainlikezpairs) &&
           in.frames >= knobs.likelyframes && in.frames >= 2 * w.k * knobs.certainlikepairs &&
           likerival() <= knobs.certainlikeratio * w.similarity && !likeneighbour() &&
           !gainingdivisor(w, w.mean);
  }
  // Without a gain at its block starts, the likeness of the channels alone
  // is a guess.
  bool nogain() const { return best().mean <= 0; }
  bool gainleads() const { return gainproves(best()) && !alikemultiple && z >= knobs.leadz; }
  // The flags name one candidate, chosen before any gain was seen, so no
  // lead over thousands of others is asked of it. One channel loses at its
  // flags' pairing: a wrong candidate of one channel takes a wrong history
  // where the file order is right.
  bool flagsname() const { return gainproves(best()) && in.flagk == best().k; }
  bool clearlead() const {
    const ranked& w = best();
    return z >= knobs.leadz && in.frames >= knobs.likelyframes && w.count >= knobs.likelycount &&
           w.mean > knobs.likelymean * w.se;
  }
  bool always() const { return true; }

  // The flags name another interleave than the winner's.
  bool flagsother() const { return in.flagk != 0 && in.flagk != best().k; }
  bool flagsproven() const { return hasflagged() && gainproves(flaggedrow()); }
  // A sure winner stays sure where the flags' interleave divides its own:
  // loop points at equal steps in each channel pair at a divisor of the
  // interleave too.
  bool flagsdisagree() const { return best().k % in.flagk != 0; }

  double spread = 0, z = 0, zbest = 0;
  std::size_t runnerup = 0;
  bool alikemultiple = false;

 private:
  // A divisor of `w` that gains at its own block starts more than `above`
  // on average, over certaincount of them: `w` may be a multiple of the
  // interleave, which shares its block starts. A multiple's block starts
  // are all true ones, where the true interleave takes the channel's own
  // history and the multiple an older one or the other channel's: the
  // true one gains at least as much there. A divisor of the true
  // interleave finds the channel's own history at none of its block
  // starts and gains nothing on average, yet chance gives about half of
  // such divisors a positive mean; so the continuation asks of a divisor
  // half the winner's gain.
  bool gainingdivisor(const ranked& w, float above) const {
    return std::any_of(rows.begin(), rows.end(), [&](const ranked& x) {
      return x.k < w.k && w.k % x.k == 0 && x.mean > above && x.count >= knobs.certaincount;
    });
  }
  // Another interleave, none of w's multiples (which share its block
  // starts), gains clearly at its own block starts; or it has both kinds
  // of evidence: its block starts gain, and its channels are alike as the
  // likeness rule asks, and far more than w's.
  bool contradicts(const ranked& w) const {
    return std::any_of(rows.begin(), rows.end(), [&](const ranked& x) {
      return x.k % w.k != 0 &&
             (x.t >= knobs.rivalt || (x.t >= knobs.gainz && x.similar >= knobs.likepairs &&
                                      x.similarity >= knobs.certainlikeness &&
                                      w.similarity <= knobs.certainlikeratio * x.similarity));
    });
  }
  // The continuation proves a candidate that gains at its block starts as
  // a certain winner must, with nothing against it: no other interleave,
  // none of its multiples, gaining significantly more standard errors than
  // it (a tonal sound continues well from its own channel's history a long
  // way back, which a wrong candidate can take at the true block starts
  // that it hits), and no divisor gaining as a multiple's would.
  bool gainproves(const ranked& w) const {
    const bool outgained = std::any_of(rows.begin(), rows.end(), [&](const ranked& x) {
      return x.k % w.k != 0 && x.t > w.t + knobs.gainz;
    });
    return !contradicts(w) && !outgained && w.count >= knobs.certaincount &&
           in.frames >= knobs.likelyframes && w.t >= knobs.certaint &&
           !gainingdivisor(w, w.mean / 2);
  }
  // The winner's near neighbours, whose pairs are the winner's a frame or
  // so apart, alike as far as the sound changes slowly.
  bool isnear(const ranked& x) const {
    const ranked& w = best();
    return x.k != w.k && x.k + knobs.likenear >= w.k && x.k <= w.k + knobs.likenear;
  }
  // The likeness of the best candidate that is no multiple of the winner
  // and no near neighbour of it.
  float likerival() const {
    const ranked& w = best();
    const auto it = std::find_if(rows.begin() + 1, rows.end(),
                                 [&](const ranked& x) { return x.k % w.k != 0 && !isnear(x); });
    return it != rows.end() ? it->similarity : 0;
  }
  bool likeneighbour() const {
    return std::any_of(rows.begin(), rows.end(), [&](const ranked& x) {
      return isnear(x) && x.similarity > best().similarity;
    });
  }
  // A delay between alike channels makes a wrong candidate a little off
  // the true one alike, and where block starts are few the continuation
  // cannot tell them apart: a winner with fewer than delaycount block
  // starts, and a candidate within delaynear of it (none of its
  // multiples) that gains more at its block starts.
  bool delayed() const {
    const ranked& w = best();
    return std::any_of(rows.begin(), rows.end(), [&](const ranked& x) {
      return x.k != w.k && x.k % w.k != 0 && x.k + knobs.delaynear >= w.k &&
             x.k <= w.k + knobs.delaynear && x.t > w.t && w.count < knobs.delaycount;
    });
  }

  const std::vector<ranked>& rows;
  const facts& in;
  const verdictknobs& knobs;
  std::vector<ranked>::const_iterator flagged;
};

using test = bool (judge::*)() const;

struct reasonrule {
  rule name;
  reason why;
  test holds;
};
constexpr reasonrule reasonrules[] = {
    {rule::tooshort, reason::tooshort, &judge::fewframes},
    {rule::notspuadpcm, reason::notspuadpcm, &judge::invalid},
    {rule::silence, reason::silence, &judge::silent},
    {rule::nocandidates, reason::tooshort, &judge::nocandidates},
    {rule::onechannel, reason::onechannel, &judge::onechannel},
};

struct confidencerule {
  rule name;
  confidence sure;
  test holds;
  bool byflags;  // answers the flags' interleave
};
constexpr confidencerule confidencerules[] = {
    {rule::onechannelflags, confidence::unsure, &judge::onechannelflags, true},
    {rule::identical, confidence::certain, &judge::identical, false},
    {rule::alikeonlyhere, confidence::certain, &judge::alikeonlyhere, false},
    {rule::nogain, confidence::unsure, &judge::nogain, false},
    {rule::gainleads, confidence::certain, &judge::gainleads, false},
    {rule::flagsname, confidence::certain, &judge::flagsname, false},
    {rule::clearlead, confidence::likely, &judge::clearlead, false},
    {rule::guess, confidence::unsure, &judge::always, false},
};

// Taken only where the flags name another interleave than the winner's,
// over the winner's answer of `sure`.
struct flagrule {
  rule name;
  bool unsureonly;  // over an unsure answer only; else over a sure one only
  confidence sure;
  test holds;
  bool byflags;
};
constexpr flagrule flagrules[] = {
    {rule::flagsproven, true, confidence::certain, &judge::flagsproven, true},
    {rule::flagsguess, true, confidence::unsure, &judge::always, true},
    {rule::flagsdisagree, false, confidence::unsure, &judge::flagsdisagree, false},
};

}  // namespace

double validshare(u64 sounding, u64 valid) {
  return sounding ? static_cast<double>(valid) / static_cast<double>(sounding) : 1;
}

verdict decide(const ranking& r, const facts& f, const verdictknobs& v) {
  verdict out;
  const judge j(r, f, v);
  out.spread = j.spread;
  out.z = j.z;
  out.zbest = j.zbest;
  out.runnerup = j.runnerup;
  out.alikemultiple = j.alikemultiple;
  for (const reasonrule& rr : reasonrules) {
    if ((j.*rr.holds)()) {
      out.why = rr.why;
      out.decided = rr.name;
      return out;
    }
  }
  const auto answer = [&](rule name, confidence sure, bool byflags) {
    out.decided = name;
    out.sure = sure;
    out.byflags = byflags;
    out.k = byflags ? f.flagk : j.best().k;
    out.identical = byflags ? j.hasflagged() && j.flaggedrow().same : j.best().same;
  };
  for (const confidencerule& c : confidencerules) {
    if (!(j.*c.holds)()) continue;
    answer(c.name, c.sure, c.byflags);
    break;
  }
  if (out.byflags || !j.flagsother()) return out;
  const bool unsure = out.sure == confidence::unsure;
  for (const flagrule& fr : flagrules) {
    if (fr.unsureonly != unsure || !(j.*fr.holds)()) continue;
    answer(fr.name, fr.sure, fr.byflags);
    break;
  }
  return out;
}

}  // namespace weftor::probe
