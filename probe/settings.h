// The analysis's knobs, apart from its interface so that a benchmark can
// sweep them in one process. Front ends use findinterleave(input, top) from
// analysis.h and never these. Three groups, one a stage: what is read and
// measured (sampling), how a candidate's measurements become its score
// (scoring), and what an answer needs (verdict). A budget is never a
// threshold: a change of what is read moves no rule.
//
// "Tuning seeds" below are the corpus seeds that the defaults were chosen
// on (bench/corpus.py; docs/probe.md names them), swept with
// bench/probetune.cc; the reporting seeds were never tuned on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "probe/analysis.h"

namespace weftor::probe {

struct samplingknobs {
  // Windows of `window` bytes, at most `windows` of them spread over a
  // large input, decoded once in file order. Tuning seeds: fewer or smaller
  // windows lost certain answers on tunes that change over the file.
  std::size_t window = 2 << 20;
  std::size_t windows = 4;
  // Read no further window (nor the long candidates) once the windows so
  // far make the answer certain; and read a larger input first in one of
  // `first` bytes at its start, with a large input's budgets (0 for
  // none). Seeds 70 to 75: 512 KiB and 256 KiB kept every kind's rates
  // within a file of those before; 512 KiB holds twice the evidence.
  bool stopcertain = true;
  std::size_t first = 512 << 10;
  // Block starts tried per candidate and window (odd strides over them),
  // and frame pairs compared for the likeness. An input that one window
  // holds is read whole and takes the `small` budgets. Tuning seeds: more
  // raised no rate; fewer lost certain answers on short files.
  std::size_t perwindow = 48;
  std::size_t pairs = 256;
  std::size_t smallperwindow = 480;
  std::size_t smallpairs = 1024;
  // The likeness screens every candidate on every `screenevery`-th of its
  // frame pairs, and compares the rest for those it keeps: all of up to
  // `fullbelow` frames, every `chanceevery`-th (the likeness that chance
  // gives is measured on them), the `keepalike` most alike and the
  // `keepgaining` that gain most at their block starts so far, the first
  // `keepwithnear` of each with their neighbours up to `keepnear` frames
  // either side (the verdict compares them), and any whose frames were
  // equal in both channels. Seeds 70 to 75: with 64 most alike, long
  // interleaves (8000 frames and more) in inputs of several windows lost
  // certain answers, from 512 on none; a screen of every 16th pair, every
  // 64th candidate in full and the first 16 with neighbours kept every
  // kind's rates within a file.
  std::size_t screenevery = 16;
  std::uint64_t fullbelow = 256;
  std::uint64_t chanceevery = 64;
  std::size_t keepalike = 1024;
  std::size_t keepgaining = 64;
  std::uint64_t keepnear = 4;
  std::size_t keepwithnear = 16;
  // The gains at block starts are judged by the model (probe/
  // continuation.h) and decoded again for the `decodegaining` that gain
  // most, with their neighbours and divisors, and every `decodeevery`-th.
  // Seeds 70 to 75: 16 and every 512th changed no answer against 64 and
  // every 128th; none decoded again let a one-channel tone that repeats
  // every few frames be certain.
  std::size_t decodegaining = 16;
  std::uint64_t decodeevery = 512;
  // Frames decoded after each block start, and before it to settle a short
  // block's history (blocks of `warmup` frames or more take theirs from
  // the file-order decode). Tuning seeds: 3 frames after judged no better.
  std::size_t frames = 2;
  std::size_t warmup = 4;
  // Block pairs whose first and last frames are compared for identical
  // channels. Enough to tell a delay of whole frames on every kind of the
  // tuning seeds.
  std::size_t edgepairs = 64;
  // Candidates of at most this many frames also measure their residuals
  // (scoring::residualweight says why). Tuning seeds: above 8 frames the
  // coarse shapes tell on their own.
  std::uint64_t residualmax = 8;
  // The largest interleave considered (at most maxinterleave), in bytes.
  std::uint64_t longest = maxinterleave;
  // The long-block pass (probe/largeblocks.h), for blocks that the windows
  // hold too few of: it reads each candidate's own block starts in small
  // pieces. Its history settles over `longwarmup` frames from silence (the
  // windows' 4 settle from the file order's history, not from silence);
  // `longframes` judged after each of `longstarts` block starts;
  // `longstretches` stretches of `longstretch` frame pairs for the
  // likeness. The screen compares `longsamples` frames of the first block
  // with every candidate and keeps `longscreened` peaks of each sign, at
  // least `longpeakwidth` candidates apart. Tuning seeds' long interleaves
  // (0x20000 to 0x80000), as the windows' budgets are.
  std::size_t longwarmup = 8;
  std::size_t longframes = 2;
  std::size_t longstarts = 48;
  std::size_t longstretches = 32;
  std::size_t longstretch = 8;
  std::size_t longsamples = 128;
  std::size_t longscreened = 16;
  std::size_t longpeakwidth = 8;
};

struct scoringknobs {
  // A block start's gain is clipped to [-cap, cap], in the windows and in
  // the long pass alike. Tuning seeds: 1 was best of 0.5 to 2.
  double cap = 1;
  double longcap = 1;
  // Candidates rank by mean gain - zeta standard errors, the standard
  // error of at most `secount` block starts (more sharpen the mean, but
  // must not let a precisely measured nothing outrank a gain), with
  // `prior` (in cap squared) added to every variance. Tuning seeds: prior
  // 0.35 lowered certain among right on most kinds.
  double zeta = 3;
  double secount = 48;
  double prior = 0.25;
  // A candidate's variance is drawn toward the median variance of the
  // candidates with `pooledcount` block starts or more, as if from
  // `shrink` more block starts: two block starts that both gain the most
  // say little, yet vary not at all. Tuning seeds.
  double shrink = 16;
  std::uint32_t pooledcount = 16;
  // The likeness of the channels weighs likeness + thinlikeness *
  // thincount / (thincount + n) for a candidate of n block starts (few
  // block starts say little about continuation), times p / (p +
  // likenessramp) for p frame pairs compared. Tuning seeds.
  double likeness = 0.5;
  double thinlikeness = 0.5;
  double thincount = 4;
  double likenessramp = 16;
  // Likeness as chance gives it in a file, taken off every candidate's:
  // the median of the candidates' that compared `chancepairs` frame pairs
  // or more, and `likespread` times its spread above it. Tuning seeds:
  // slow, tonal sound is alike at many wrong candidates too.
  double likespread = 2;
  std::uint32_t chancepairs = 16;
  // The likeness counts in full from a mean gain of `gatefrom` + 1
  // standard errors, not at all below `gatefrom`. Tuning seeds 21 and 22:
  // -0.5 and -1.5 came within two files of each rate.
  double gatefrom = -1;
  // A delay: a candidate's likeness fades out while one within
  // `delayframes` of it (none of its multiples) gains `delaymargin` to
  // `delaymargin` + 1 standard errors more. Tuning seeds 21 and 22: a fade
  // from 0 or 0.5 came within two files of each rate.
  std::uint64_t delayframes = 128;
  float delaymargin = 1;
  // Candidates of at most samplingknobs::residualmax frames also score how
  // alike the channels' residuals are when paired, at this weight: in
  // blocks this short the pair one block on is close in time, so the
  // coarse shapes are alike either way, while residuals are nearly white
  // and alike only at the same time. Tuning seeds' blocks of 0x10 to 0x80.
  double residualweight = 0.5;
  // Identical channels: of at least `samecompared` frame pairs compared,
  // `sametenths` tenths or more the same bytes, in `sameblocks` block pairs
  // or more; at most `repeattenths` tenths equal to the frame as far on
  // (a tune that repeats itself); and `edgetenths` of the blocks' first and
  // last frames the same (one channel a few frames after the other is not
  // identical). Tuning seeds: no music module and no delayed stereo
  // passed. A long candidate's equal frames count only while at most
  // `longrepeattenths` tenths of its block starts repeat the frames before
  // its own block's end: one channel looping inside a long block.
  std::uint32_t samecompared = 8;
  std::uint32_t sametenths = 9;
  std::uint32_t sameblocks = 3;
  std::uint32_t repeattenths = 1;
  std::uint32_t edgetenths = 9;
  std::uint32_t longrepeattenths = 1;
};

struct verdictknobs {
  // Not SPU ADPCM: under `validshare` of the sounding frames valid; the
  // JSON's spuadpcm from `spuadpcmshare`. Tuning seeds' random bytes and
  // PCM came out under 0.9, every encoded file at 0.98 or more.
  double validshare = 0.9;
  double spuadpcmshare = 0.98;
  // The fewest frames that can hold two channels' blocks, and the fewest
  // sounding frames that are no silence.
  std::uint64_t minframes = 4;
  std::uint64_t minsounding = 2;
  // A candidate gaining `gainz` standard errors gains on its own: a divisor
  // of the winner that does takes its place, and a rival that does, with
  // channels as alike as the likeness rule asks, contradicts the winner;
  // one that gains this many more than the winner keeps the continuation
  // from proving the winner. Tuning seeds; one-channel streams flagged at
  // their own blocks stayed under 1.29.
  double gainz = 1.5;
  // A rival other than the winner's multiples gaining `rivalt` standard
  // errors over all its block starts contradicts the winner. Tuning seeds.
  double rivalt = 4;
  // A winner certain by continuation gains `certaint` standard errors over
  // at least `certaincount` block starts. Tuning seeds: the flags' winner
  // at 0.5 added certain answers and no wrong one.
  double certaint = 0.5;
  std::uint32_t certaincount = 8;
  // The winner's lead over the runner-up, in spreads of all the scores:
  // `leadz` for certain by continuation and for likely. Tuning seeds: no
  // answer wrongly certain down to 0.1, but a one-channel tune of 5 MiB
  // that repeats every 3 s led by 0.23 on another seed.
  double leadz = 0.25;
  // A certain answer from the first windows of a large input stops the
  // reading when it leads by `stopz` spreads (identical channels by any):
  // twice what certain asks. Seeds 76 to 81: a one-channel synth tune of 5
  // MiB that repeats every 3.5 s led by 0.26 after its first 2.5 MiB, and
  // by 0.20 over all of it; stereo music at 0x200 by 0.94 after 512 KiB.
  double stopz = 0.5;
  // A spread of all the scores is at least this, so that a lead over
  // candidates that all score the same is no infinite lead.
  double spreadfloor = 1e-3;
  // Likely: `likelycount` block starts and a mean gain of `likelymean`
  // standard errors. Tuning seeds: a one-channel sound effect reached 2.9.
  std::uint32_t likelycount = 4;
  double likelymean = 3;
  // Nor is a shorter input certain or likely: under 16 KiB, one-channel
  // tonal sound effects reached the likely thresholds at blocks of one to
  // three frames (tuning seeds).
  std::uint64_t likelyframes = 1024;
  // Identical channels are certain over `identicalcompared` frame pairs.
  std::uint32_t identicalcompared = 16;
  // The likeness rule: a winner whose channels are alike only at it is
  // certain when its likeness reaches `certainlikeness` over `likepairs`
  // frame pairs, the runner-up's is at most `certainlikeratio` of it, it
  // leads by `certainlikez` (unless the input holds `certainlikezpairs` of
  // its block pairs: in fewer, channels can be alike by chance, as a tune
  // that repeats in one channel was), and the input holds `likelyframes`
  // frames and `certainlikepairs` of its block pairs. Its neighbours up to
  // `likenear` frames either side are not its rivals in likeness but must
  // not outdo it. A winner of fewer than `delaycount` block starts needs
  // none within `delaynear` frames (none of its multiples) to gain more.
  // Tuning seeds; "no neighbour gaining 1.5 more" for every winner instead
  // made a wrong certain.
  double certainlikeness = 0.5;
  std::uint32_t likepairs = 256;
  double certainlikeratio = 0.5;
  double certainlikez = 0.35;
  std::uint64_t certainlikezpairs = 4;
  std::uint64_t certainlikepairs = 3;
  std::uint64_t likenear = 4;
  std::uint32_t delaycount = 32;
  std::uint64_t delaynear = 128;
  // A winner of one frame is not certain while a multiple of it is
  // `multiplelike` more alike than its residuals (over `likepairs` pairs
  // and `certainlikepairs` of its block pairs, above chance). Tuning seeds:
  // correlated music at 0x10.
  float multiplelike = 0.1f;
  // No block structure: a mean gain under `onechannelmean` and likeness
  // under `onechannellikeness`. Tuning seeds: no stereo of 8 block pairs
  // called one channel.
  double onechannelmean = 0.02;
  double onechannellikeness = 0.1;
};

// Where the data starts (probe/offset.h). Seed 91, every file prefixed.
struct offsetknobs {
  // The frames' alignment is the one of the 16 at which the most frames
  // are plausible over `votebytes` after the longest prefix; when under
  // `plausibleshare` of the frames after the prefix are plausible there,
  // no stretch looks like SPU ADPCM.
  std::size_t votebytes = 256 << 10;
  double plausibleshare = 0.9;
  // Origins: each of the first `soundings` frames that sound after silence
  // (or after what is no SPU ADPCM), with up to `before` silent frames
  // before it; for the first, up to `after` sounding frames after it (a
  // header's fields can look like frames); and the next frame that falls
  // silent (a second channel's block starting silent).
  std::size_t soundings = 3;
  std::uint64_t before = 2;
  std::uint64_t after = 4;
  // A later origin's answer replaces an earlier one's when it is more sure
  // (a guess does not replace no interleave), or as sure and leading by
  // `laterz` spreads more; where the two differ only in the order of the
  // channels, when its channels are more alike by `pairlike` (paired the
  // wrong way, they are alike one block apart instead). The answer is at
  // most unsure, its offset a guess, when another origin of its sounding
  // gives the interleave from another offset (as sure and within `tiez`
  // spreads; in the other order and as alike within `pairlike`; before a
  // lookalike, at any confidence), another is likely or certain of another
  // interleave, its channels are identical and it is not where the data
  // sounds, more than `after` frames sounded before its anchor, or a whole
  // block of zero bytes precedes the anchor and the blocks are under
  // `parityframes` frames or the channels' likeness under `orderlike`.
  // An answer settles the search (no later origin measured) when it is
  // certain with room, alike by `pairlike` and gaining `settlet` standard
  // errors. Seeds 91 to 98 and 82, and 40 files of 82 behind one block of
  // zero bytes: no wrong certain; `pairlike` 0.2 made one on 91, 0.4 fewer
  // right on the padded 40; `settlet` 2 made a prefixed 16 MiB of music
  // (t 1.5) measure every origin to its end, 1 changed no answer.
  double laterz = 1;
  double pairlike = 0.3;
  double tiez = 0.5;
  std::uint64_t parityframes = 8;
  double orderlike = 0.1;
  double settlet = 1;
};

struct channelknobs {
  // The layouts weighed are read in the first `regionwindows` windows of
  // the data (or `regionpairs` block pairs of the two-channel answer, at
  // most `longregionwindows` windows: long blocks have few starts),
  // at up to `points` block starts each, every one judged over `frames`
  // frames after the history of `warmup` frames decoded from silence
  // along the layout; gains clipped to +-`cap`.
  std::size_t regionwindows = 2;
  std::size_t regionpairs = 32;
  std::size_t longregionwindows = 4;
  std::size_t points = 128;
  std::uint64_t warmup = 4;
  std::uint64_t frames = 2;
  double cap = 1;
  // Variance (in cap^2) added to each layout's, so that a few block starts
  // that agree by chance are not taken as proof.
  double prior = 0.05;
  // The winner's lead over every other layout, in standard errors, for an
  // answer that may stay certain or likely, and under which it is at most
  // unsure.
  double certainz = 4;
  double likelyz = 3;
  // The screen's best `finalists` layouts are compared pairwise at the
  // same frames, `pairedpoints` block starts of each; two channels stay as
  // sure as the two-channel analysis made them from a lead of `keepz`.
  std::size_t finalists = 6;
  std::size_t pairedpoints = 256;
  double keepz = 0;
  // Another count replaces two channels only when it leads them, and the
  // file order, by `switchz`; closer, two channels stay, unsure.
  double switchz = 0.5;
  // Where two channels' analysis finds no block structure, a layout of
  // more that leads every other by `rescuez` (and the file order by
  // `likelyz`) is answered, unsure.
  double rescuez = 1;
  // Blocks of up to `smallframes` frames among 3 or more channels are
  // weighed whatever the two-channel answer names; the best of them that
  // makes at least `smallshare` of its block starts that move at all (by
  // `moved` either way, `smallmoved` of them or more) smoother is compared
  // with the others, and a winner of so few frames a block that does not
  // is at most unsure.
  std::uint64_t smallframes = 16;
  double smallshare = 0.8;
  std::size_t smallmoved = 16;
  double moved = 0.1;
};

struct settings {
  samplingknobs sampling;
  scoringknobs scoring;
  verdictknobs verdict;
  offsetknobs offset;
  channelknobs channels;
};

// Calls visit(name, knob) for every knob, by the name a sweep gives it:
// the one list of them.
template <class visitor>
void visitknobs(settings& s, visitor&& visit) {
  samplingknobs& a = s.sampling;
  visit("window", a.window);
  visit("windows", a.windows);
  visit("stopcertain", a.stopcertain);
  visit("first", a.first);
  visit("perwindow", a.perwindow);
  visit("pairs", a.pairs);
  visit("smallperwindow", a.smallperwindow);
  visit("smallpairs", a.smallpairs);
  visit("screenevery", a.screenevery);
  visit("fullbelow", a.fullbelow);
  visit("chanceevery", a.chanceevery);
  visit("keepalike", a.keepalike);
  visit("keepgaining", a.keepgaining);
  visit("keepnear", a.keepnear);
  visit("keepwithnear", a.keepwithnear);
  visit("decodegaining", a.decodegaining);
  visit("decodeevery", a.decodeevery);
  visit("frames", a.frames);
  visit("warmup", a.warmup);
  visit("edgepairs", a.edgepairs);
  visit("residualmax", a.residualmax);
  visit("longest", a.longest);
  visit("longwarmup", a.longwarmup);
  visit("longframes", a.longframes);
  visit("longstarts", a.longstarts);
  visit("longstretches", a.longstretches);
  visit("longstretch", a.longstretch);
  visit("longsamples", a.longsamples);
  visit("longscreened", a.longscreened);
  visit("longpeakwidth", a.longpeakwidth);
  scoringknobs& b = s.scoring;
  visit("cap", b.cap);
  visit("longcap", b.longcap);
  visit("zeta", b.zeta);
  visit("secount", b.secount);
  visit("prior", b.prior);
  visit("shrink", b.shrink);
  visit("pooledcount", b.pooledcount);
  visit("likeness", b.likeness);
  visit("thinlikeness", b.thinlikeness);
  visit("thincount", b.thincount);
  visit("likenessramp", b.likenessramp);
  visit("likespread", b.likespread);
  visit("chancepairs", b.chancepairs);
  visit("gatefrom", b.gatefrom);
  visit("delayframes", b.delayframes);
  visit("delaymargin", b.delaymargin);
  visit("residualweight", b.residualweight);
  visit("samecompared", b.samecompared);
  visit("sametenths", b.sametenths);
  visit("sameblocks", b.sameblocks);
  visit("repeattenths", b.repeattenths);
  visit("edgetenths", b.edgetenths);
  visit("longrepeattenths", b.longrepeattenths);
  verdictknobs& c = s.verdict;
  visit("validshare", c.validshare);
  visit("spuadpcmshare", c.spuadpcmshare);
  visit("minframes", c.minframes);
  visit("minsounding", c.minsounding);
  visit("gainz", c.gainz);
  visit("rivalt", c.rivalt);
  visit("certaint", c.certaint);
  visit("stopz", c.stopz);
  visit("certaincount", c.certaincount);
  visit("leadz", c.leadz);
  visit("spreadfloor", c.spreadfloor);
  visit("likelycount", c.likelycount);
  visit("likelymean", c.likelymean);
  visit("likelyframes", c.likelyframes);
  visit("identicalcompared", c.identicalcompared);
  visit("certainlikeness", c.certainlikeness);
  visit("likepairs", c.likepairs);
  visit("certainlikeratio", c.certainlikeratio);
  visit("certainlikez", c.certainlikez);
  visit("certainlikezpairs", c.certainlikezpairs);
  visit("certainlikepairs", c.certainlikepairs);
  visit("likenear", c.likenear);
  visit("delaycount", c.delaycount);
  visit("delaynear", c.delaynear);
  visit("multiplelike", c.multiplelike);
  visit("onechannelmean", c.onechannelmean);
  visit("onechannellikeness", c.onechannellikeness);
  offsetknobs& d = s.offset;
  visit("votebytes", d.votebytes);
  visit("plausibleshare", d.plausibleshare);
  visit("soundings", d.soundings);
  visit("before", d.before);
  visit("after", d.after);
  visit("laterz", d.laterz);
  visit("pairlike", d.pairlike);
  visit("tiez", d.tiez);
  visit("parityframes", d.parityframes);
  visit("orderlike", d.orderlike);
  visit("settlet", d.settlet);
  channelknobs& e = s.channels;
  visit("regionwindows", e.regionwindows);
  visit("regionpairs", e.regionpairs);
  visit("longregionwindows", e.longregionwindows);
  visit("points", e.points);
  visit("chanwarmup", e.warmup);
  visit("chanframes", e.frames);
  visit("chancap", e.cap);
  visit("chanprior", e.prior);
  visit("chancertainz", e.certainz);
  visit("chanlikelyz", e.likelyz);
  visit("finalists", e.finalists);
  visit("pairedpoints", e.pairedpoints);
  visit("keepz", e.keepz);
  visit("switchz", e.switchz);
  visit("rescuez", e.rescuez);
  visit("smallframes", e.smallframes);
  visit("smallshare", e.smallshare);
  visit("smallmoved", e.smallmoved);
  visit("moved", e.moved);
}

finding findinterleave(source& input, std::size_t top, const settings& s, int channels = 0);
finding findinterleaveat(source& input, std::size_t top, std::uint64_t offset, const settings& s,
                         int channels = 0);

}  // namespace weftor::probe
