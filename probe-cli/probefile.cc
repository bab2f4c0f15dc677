#include "probe-cli/probefile.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

#include "probe-cli/arguments.h"
#include "report/report.h"

namespace weftor::probe {

outcome probefile(const std::string& path, std::size_t top, inputfile& input,
                  const layoutgiven& given) {
  outcome o;
  o.result.readfailed = true;
  if (path == "-") {
    o.error = "standard input is not read; name a file (./- for a file named -)";
    return o;
  }
  if (!input.open(path.c_str())) {
    o.error = input.error();
    if (o.error.empty()) o.error = "cannot be opened";
    return o;
  }
  // A FIFO or a device has no end to sample from; the non-blocking open
  // made sure that finding this out did not wait for a writer.
  if (!input.isregular()) {
    o.error = "not a regular file";
    return o;
  }
  try {
    const std::size_t asked = std::max<std::size_t>(top, 1);
    o.result = given.offset ? findinterleaveat(input, asked, *given.offset, given.channels)
                            : findinterleave(input, asked, given.channels);
  } catch (const std::bad_alloc&) {
    o.error = "out of memory";
    return o;
  } catch (const std::exception& e) {
    // Not expected of the analysis; one file's failure must not end the run.
    o.error = std::string("internal error: ") + e.what();
    return o;
  }
  if (o.result.readfailed) {
    o.error = input.error();
    if (o.error.empty()) o.error = shortenedfile;
  }
  return o;
}

void complain(std::string_view path, const std::string& message) {
  std::fprintf(stderr, "%s: %s: %s\n", programname, displaypath(path).c_str(), message.c_str());
}

void printreport(bool json, const std::string& path, const outcome& result, std::size_t top,
                 shell s) {
  if (result.result.readfailed) {
    // Standard output first, so that the lines keep their order when both
    // go to one terminal or file.
    std::fflush(stdout);
    complain(path, result.error);
    if (json) std::fputs(jsonerror(path, result.error).c_str(), stdout);
  } else if (json) {
    std::fputs(jsonreport(path, result.result, top).c_str(), stdout);
  } else {
    std::fputs(textreport(path, result.result, top, s, pathseparators()).c_str(), stdout);
  }
  std::fflush(stdout);
}

bool writestdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "%s: error writing standard output\n", programname);
  return false;
}

}  // namespace weftor::probe
