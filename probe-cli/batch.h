// weftor-probe over every FILE: N files probed at once, each by a worker
// with its own input, the reports printed in the order the files were
// given, so that the output is the same whatever N.
#pragma once

#include <cstddef>

#include "probe-cli/arguments.h"
#include "report/quoting.h"

namespace weftor::probe {

// Probes every FILE of `o`, `jobs` at a time, and prints each report (text
// or JSON, listing `top` candidates, its command quoted for `s`) as soon as
// it and every report before it are done. At most 2 × `jobs` files are in
// flight ahead of the first that is not printed yet. On a terminal standard
// error shows how many files are done. Returns the exit status.
int probeall(const options& o, std::size_t jobs, std::size_t top, shell s);

}  // namespace weftor::probe
