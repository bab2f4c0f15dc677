// weftor-probe --wav: the report on the one FILE, then FILE decoded to a WAV
// file at OUT to listen to, at the interleave found or at --interleave's.
#pragma once

#include <cstddef>

#include "probe-cli/arguments.h"
#include "report/quoting.h"

namespace weftor::probe {

// Runs --wav for `o` (its one FILE, OUT, and their options), the report
// listing `top` candidates, its command quoted for `s`; returns the exit
// status. Nothing is left at OUT unless the whole WAV was written: every
// failure, and an interrupt, removes what was written. Without --interleave
// a file with no interleave writes nothing, except one of one channel,
// written as mono.
int probeandwrite(const options& o, std::size_t top, shell s);

}  // namespace weftor::probe
