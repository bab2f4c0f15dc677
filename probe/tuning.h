// The analysis's knobs, apart from its interface so that a benchmark can
// sweep them in one process. The defaults are the measured best; front ends
// use findinterleave(input, top) from analysis.h and never these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "probe/analysis.h"

namespace weftor::probe {

struct settings {
  std::size_t frames = 2;        // frames decoded after each block start
  std::size_t warmup = 4;        // frames decoded before a block start to settle the history
  std::size_t window = 2 << 20;  // bytes read at once
  std::size_t windows = 4;       // windows spread over a large input
  std::size_t perwindow = 48;    // block starts tried per candidate and window
  double cap = 1;                // a block start's gain is clipped to [-cap, cap]
  std::size_t pairs = 256;       // frame pairs compared per candidate and window
  double likeness = 0.5;         // weight of how alike the channels sound, paired
  // A candidate gaining this many standard errors gains on its own: a
  // divisor of the winner that does wins, and a rival that does, with
  // channels as alike as the likeness rule asks, contradicts the winner;
  // one that gains this many more than the winner keeps the continuation
  // from proving the winner.
  double gainz = 1.5;
  double prior = 0.25;  // variance added to every candidate's, in cap squared
  double zeta = 3;      // candidates rank by mean gain - zeta standard errors
  // of at most this many block starts: more of them sharpen the mean, but
  // must not let a precisely measured nothing outrank a gain
  double secount = 48;
  // Thin continuation evidence (few block starts): with n of them, the
  // likeness weighs likeness + thinlikeness * thincount / (thincount + n).
  double thincount = 4;
  double thinlikeness = 0.5;
  // A candidate's variance of gains is drawn toward the typical one as if
  // from `shrink` more block starts: two block starts that both gain the
  // most say little, yet vary not at all.
  double shrink = 16;
  // An input that one window holds is read whole: it tries up to
  // `smallperwindow` block starts and `smallpairs` frame pairs per candidate.
  std::size_t smallperwindow = 480;
  std::size_t smallpairs = 1024;
  // Confidence: the winner's lead over the runner-up, in units of how far
  // all candidates' scores spread. Reaching `leadz` with at least
  // `certaincount` block starts behind it is certain, and likely with
  // `likelycount` of them and a mean gain of `zeta` standard errors (as
  // many as the ranking takes off: a one-channel sound effect reached 2.9
  // on its winner). On the tuning seeds no answer was wrongly certain down
  // to a lead of 0.1, but a one-channel tune of 5 MiB that repeats every
  // 3 s led by 0.23 on another seed.
  double leadz = 0.25;
  std::size_t certaincount = 8;
  // Nor is a shorter input certain or likely, by either rule: under 16 KiB,
  // one-channel tonal sound effects reached the likely thresholds at blocks
  // of one to three frames.
  std::uint64_t likelyframes = 1024;
  // A winner whose channels are alike only at it: certain when its likeness
  // reaches `certainlikeness` over at least `pairs` frame pairs, the
  // runner-up's is at most `certainlikeratio` of it, it gains at its block
  // starts, leads by `certainlikez` (unless the input holds
  // `certainlikezpairs` of its block pairs: in fewer, channels can be alike
  // by chance, as a tune that repeats in one channel was), and the input
  // holds `likelyframes` frames and `certainlikepairs` of its block pairs.
  // And no divisor may gain more at its block starts than the winner.
  double certainlikeness = 0.5;
  double certainlikeratio = 0.5;
  double certainlikez = 0.35;
  std::uint64_t certainlikezpairs = 4;
  std::uint64_t certainlikepairs = 3;
  // The neighbours of the winner, up to `likenear` frames either side, are
  // not its rivals in likeness but must not outdo it.
  std::uint64_t likenear = 4;
  // Candidates of at most `residualmax` frames also score how alike the
  // channels' residuals (each frame's nibbles at its step) are when paired,
  // at a weight of `residualweight`: in blocks this short the pair one block
  // on is close in time, so the coarse shapes are alike either way, while
  // residuals are nearly white and alike only at the same time. They do
  // not depend on the history, which decoding in file order garbles there.
  std::uint64_t residualmax = 8;
  double residualweight = 0.5;
  std::size_t likelycount = 4;  // block starts behind a likely winner
  // A winner whose mean gain per block start is below this is no block
  // structure at all: one channel, unless another candidate gains as a
  // certain winner must (`certaint` over `certaincount` block starts).
  double onechannelmean = 0.02;
  double onechannellikeness = 0.1;  // nor do the channels sound alike
  // The likeness of a candidate counts in full from a mean gain of
  // `gatefrom` + 1 standard errors, and not at all below `gatefrom`.
  double gatefrom = -1;
  // Likeness as chance gives it in a file, taken off every candidate's: the
  // median of all candidates' and `likespread` times its spread above it.
  double likespread = 2;
  // A winner of one frame is not certain while a multiple of it is this
  // much more alike than its residuals (over `pairs` pairs and
  // `certainlikepairs` of its block pairs, above chance).
  float multiplelike = 0.1f;
  // A delay: a candidate's likeness fades out while one within
  // `delayframes` of it (none of its multiples) gains `delaymargin` to
  // `delaymargin` + 1 standard errors more; and the likeness rule asks of a
  // winner with fewer than `delaycount` block starts that none there gains
  // more.
  std::uint64_t delayframes = 128;
  float delaymargin = 1;
  std::uint32_t delaycount = 32;
  // A candidate other than the winner and its multiples that gains this
  // many standard errors (over all its block starts) contradicts it: no
  // certain answer then.
  double rivalt = 4;
  double certaint = 0.5;  // standard errors a winner certain by continuation gains
  // The largest interleave considered (at most maxinterleave), in bytes.
  std::uint64_t longest = maxinterleave;
};

finding findinterleave(source& input, std::size_t top, const settings& s);

// The measurements behind a finding, for the benchmark's calibration.
struct evidence {
  double bestse = 0, secondse = 0, bestgate = 0;
  bool alikemultiple = false;
  float bestt = 0, rivalt = -1e9f, divisort = -1e9f, neart = -1e9f;
  double bestmean = 0, bestlead = 0, secondmean = 0, bestscore = 0, secondscore = 0,
         bestlikeness = 0, secondlikeness = 0, spread = 0, z = 0, zbest = 0;
  std::size_t bestcount = 0, bestsimilar = 0, secondcount = 0;
  double equalshare = 0;
  double validshare = 0, silentshare = 0;
  std::uint64_t flagk = 0;  // the interleave that the flags name, or 0
  // That candidate's t and mean gain, and the best mean gain of a divisor
  // of the winner over `certaincount` block starts or more.
  float flagt = -1e9f, flagmean = -1e9f, divisormean = -1e9f;
  std::uint64_t watch = 0;  // an interleave whose own figures to report
  double watchmean = 0, watchscore = 0, watchlike = 0;
  std::size_t watchcount = 0, watchrank = 0;
};
finding findinterleave(source& input, std::size_t top, const settings& s, evidence& e);

}  // namespace weftor::probe
