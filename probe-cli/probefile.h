// One FILE of weftor-probe's: opened, probed, and reported on standard
// output (text or JSON) or, when it cannot be read, on standard error.
// Shared by the plain run over every FILE and by --wav.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "probe-cli/arguments.h"
#include "probe/analysis.h"
#include "report/quoting.h"

namespace weftor::probe {

// What a read that found the file shorter than its length says: the system
// gives no words for it.
inline constexpr const char* shortenedfile = "the file became shorter while it was read";

// One file: its finding, or the message saying why it cannot be read.
struct outcome {
  finding result;
  std::string error;  // set when result.readfailed
};

// What the command line says of the data instead of the probe: where it
// starts (--offset), and among how many channels its blocks alternate
// (--channels; 0 to find out).
struct layoutgiven {
  std::optional<std::uint64_t> offset;
  int channels = 0;
};

// What `o` gives.
inline layoutgiven givenof(const options& o) { return {o.offset, o.channels.value_or(0)}; }

// Probes the file at `path` through `input`, which it opens and leaves open,
// asking for at least one candidate (so that the best is always known) and
// for `top`, with what `given` fixes (the rest found). "-" (standard input),
// a file that is not regular, a failed read and a failure of the analysis
// (out of memory) come back as read failures with their message; nothing is
// thrown.
outcome probefile(const std::string& path, std::size_t top, inputfile& input,
                  const layoutgiven& given = {});

// Writes "weftor-probe: PATH: message" to standard error, the path as
// displaypath shows it.
void complain(std::string_view path, const std::string& message);

// Writes what the probe says about `path` to standard output (a JSON line
// when `json`, else the text report listing `top` candidates, its command
// quoted for `s`), then flushes it, a file at a time for whoever reads as it
// goes. A read failure is complained of, and with `json` also given as a
// JSON error line.
void printreport(bool json, const std::string& path, const outcome& result, std::size_t top,
                 shell s);

// Flushes standard output: true when all of it was written, else false
// after saying so on standard error.
bool writestdout();

}  // namespace weftor::probe
