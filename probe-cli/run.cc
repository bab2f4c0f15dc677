/*
 * Parses the arguments and lets the first case that applies settle the exit status: a usage error,
 * help or version, a write to OUT, else the probe of the files.
 */
#include "probe-cli/run.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "probe-cli/arguments.h"
#include "probe-cli/batch.h"
#include "probe-cli/probefile.h"
#include "probe-cli/writejob.h"

namespace weftor::probe {

int runprobe(int argc, char** argv) {
  // With argc 0 the range is empty instead of starting past its end.
  const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  const options o = parsearguments(words);
  if (!o.error.empty()) {
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more.\n", programname, o.error.c_str(),
                 usagetext().c_str(), programname);
    return exitfailed;
  }
  if (o.help || o.version) {
    if (o.help) {
      std::fputs(helptext().c_str(), stdout);
    } else {
      std::printf("%s %s\n", programname, WEFTOR_VERSION);
    }
    // Printed text may still be buffered, so a failed flush turns success into exitfailed.
    return writestdout() ? exitanswered : exitfailed;
  }
  const std::size_t top = candidatecount(o);
  const shell s = windowsshell() ? shell::windows : shell::posix;
  if (o.wav || o.convert) return probeandwrite(o, top, s);
  return probeall(o, jobcount(o, processorcount()), top, s);
}

}  // namespace weftor::probe
