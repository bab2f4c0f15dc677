// weftor-probe --wav and --convert: the report on the one FILE, then its
// data (from the offset found or given, in the channels and at the
// interleave found or given) written to OUT: decoded to a WAV file to
// listen to, or re-interleaved by weftor's own pass, every channel, without
// whatever precedes the data.
#pragma once

#include <cstddef>

#include "probe-cli/arguments.h"
#include "report/quoting.h"

namespace weftor::probe {

// Runs --wav or --convert for `o` (its one FILE, OUT, and their options),
// the report listing `top` candidates, its command quoted for `s`; returns
// the exit status. Nothing is left at OUT unless all of it was written:
// every failure, and an interrupt, removes what was written. Without
// --interleave a file with no interleave writes nothing, except for --wav
// one of one channel, written as mono (and --channels 1, which needs no
// interleave). --interleave without --channels is two channels.
int probeandwrite(const options& o, std::size_t top, shell s);

}  // namespace weftor::probe
