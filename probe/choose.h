// The third stage: the winner chosen again where the scores alone mislead.
// A multiple of the interleave shares its block starts and can score ahead
// by chance; identical channels pin the interleave whatever it scores; and
// a winner that shows no block structure gives way to a candidate that
// gains on its own.
#pragma once

#include "probe/rank.h"
#include "probe/settings.h"

namespace weftor::probe {

// The candidate shows no block structure: no identical frames, no mean
// gain at its block starts, no likeness of its channels.
bool nostructure(const ranked& r, const verdictknobs& v);

// The candidate gains at its block starts as a certain winner must, over
// as many block starts.
bool gainsalone(const ranked& r, const verdictknobs& v);

// Puts the winner first, in this order of rules:
//   1. the divisor of the winner that gains most, of those gaining gainz
//      standard errors on their own;
//   2. the first candidate whose channels are identical frames;
//   3. if that winner shows no block structure, the candidate that gains
//      most of those that gain alone (none: the winner stays, and the
//      verdict calls the input one channel).
// Then the winner's score is at least the next one's, so that the scores
// stay best first.
void choose(ranking& r, const verdictknobs& v);

}  // namespace weftor::probe
