#include "frontend/run.h"

#include <cstdint>
#include <cstdio>

#include "frontend/numbers.h"
#include "platform/platform.h"
#include "reinterleave/reinterleave.h"

namespace weftor {
namespace {

constexpr std::int32_t defaultinblocksize = 16;
constexpr std::int32_t defaultoutblocksize = 16384;

int fail(const char* message) {
  std::fputs(message, stdout);
  return -1;
}

int fail(const char* format, const char* word) {
  std::printf(format, word);
  return -1;
}

}  // namespace

int run(int argc, char** argv) {
  ignorewritesignals();
  std::fputs("SPU ADPCM reinterleaver, v1.0zolvrik\n", stdout);
  std::fputs("Re-interleaves two-channel SPU ADPCM data between block sizes.\n", stdout);
  std::fputs("See weftor(1) or README.md.\n\n", stdout);

  if (argc < 3) {
    std::fputs("Usage: weftor infile outfile [inblocksize] [outblocksize]\n\n", stdout);
    std::fputs("default inblocksize = 16\n", stdout);
    std::fputs("default outblocksize = 16384\n", stdout);
    return -1;
  }
  const char* inpath = argv[1];
  const char* outpath = argv[2];
  // outblocksize is read only with exactly four arguments; extra words are
  // ignored and leave it at its default, as scripts have long relied on.
  std::int32_t inblocksize = argc >= 4 ? parsesize(argv[3]) : 0;
  std::int32_t outblocksize = argc == 5 ? parsesize(argv[4]) : 0;
  if (inblocksize % 16 != 0) return fail("inblocksize must be a multiple of 16\n");
  if (outblocksize % 16 != 0) return fail("outblocksize must be a multiple of 16\n");
  if (inblocksize < 0) return fail("inblocksize must not be negative\n");
  if (outblocksize < 0) return fail("outblocksize must not be negative\n");
  if (inblocksize == 0) inblocksize = defaultinblocksize;
  if (outblocksize == 0) outblocksize = defaultoutblocksize;

  // Both opens come before either result is looked at: the output is
  // created (or emptied) even when the input cannot be opened.
  inputfile input;
  outputfile output;
  const bool inputopen = input.open(inpath);
  const bool outputopen = output.open(outpath);
  if (!inputopen) {
    if (outputopen) (void)output.empty();
    return fail("Error opening input file %s\n", inpath);
  }
  if (!outputopen) return fail("Error opening output file %s\n", outpath);
  // Compared before emptying, so that refusing leaves the input untouched.
  if (output.sameas(input)) return fail("Error opening output file %s: same file as input\n", outpath);
  if (!output.empty()) return fail("Error opening output file %s\n", outpath);

  std::fflush(stdout);  // the banner stays even if a signal ends the run
  output.guard(outpath);
  // Only a regular file has an end the pass can know and positions it can read.
  const passresult result =
      input.isregular()
          ? reinterleave(input, output, static_cast<std::uint64_t>(inblocksize),
                         static_cast<std::uint64_t>(outblocksize))
          : passresult::readfailed;
  input.close();
  const bool closed = output.close();
  if (result == passresult::done && closed) {
    output.keep();
    return 0;
  }
  output.discard(outpath);
  output.keep();
  if (result == passresult::readfailed) return fail("Error reading input file %s\n", inpath);
  return fail("Error writing output file %s\n", outpath);
}

}  // namespace weftor
