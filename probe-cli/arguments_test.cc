/*
 * Checks the path from command-line words to exit status: words go through parsearguments or a
 * single-value parser, and the options, error text, counts and status that come out are compared
 * with expected values. Most tests walk a table of rows and print the word or row that fails.
 * Limits are mostly spelled out as numbers, not as the constants of arguments.h, so changing a
 * constant fails here until the new value is written in on purpose. File names such as "a" and
 * "in" are only words, and findings are made up in the test. The tests share no state and can run
 * in any order.
 */
#include "probe-cli/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"
#include "tests/findings.h"

namespace weftor::probe {
namespace {

// Written from the constants they name, they must still say exactly this.
TEST(HelpText, ReadsAsWritten) {
  // Held apart because the help has to open with this same text, so one edit here serves both
  // expectations below.
  const std::string usage =
      "Usage: weftor-probe [--json] [--top N] [-j N] [--offset N] [--channels N]\n"
      "                    FILE...\n"
      "       weftor-probe --wav OUT [--interleave N] [--offset N] [--channels N]\n"
      "                    [--rate HZ] [--seconds S] FILE\n"
      "       weftor-probe --convert OUT [--interleave N] [--offset N] [--channels N]\n"
      "                    [--to N] FILE\n";
  EXPECT_EQ(usagetext(), usage);
  // The 6 usage lines and the 17 below make 23, the most that helptext() promises. A new option
  // therefore has to share a line or shorten the text elsewhere; nothing here counts the lines, so
  // adding one to both sides would still pass.
  EXPECT_EQ(helptext(),
            usage +
                "Finds where SPU ADPCM data starts in each FILE, its channels and block size.\n"
                "  --json          one JSON object per file, one per line\n"
                "  --top N         list the N best candidates, 0 to 100 (--json: 3 unless told)\n"
                "  -j, --jobs N    probe N files at once (default: one per CPU; 1024 at most)\n"
                "  --offset N      the data starts at byte N (0x30 or 48), not where it is found\n"
                "  --interleave N  the blocks are N bytes (0x800 or 2048), not the size found\n"
                "  --channels N    the blocks alternate among N channels, 1 to 8, not as found\n"
                "  --wav OUT       then decode FILE to 16-bit PCM in the WAV file OUT, to listen\n"
                "  --rate HZ       the WAV's sample rate, 3000 to 384000 (default 44100)\n"
                "  --seconds S     write the first S seconds only (such as 10 or 2.5)\n"
                "  --convert OUT   then write FILE's data, without what precedes it, to OUT\n"
                "  --to N          in blocks of N bytes (default 0x4000), as weftor converts\n"
                "  -h, --help      print this help and exit (--version: the version)\n"
                "  --              end the options: every later word is a FILE\n"
                "Exit status: 0 when every file is certain or likely (or its interleave\n"
                "given), 1 when any is unsure or has none, 2 on a usage error or when a\n"
                "file cannot be read or OUT written. See weftor-probe(1).\n");
}

// One command line and what it must parse to. `ok` means that no usage error is reported. The
// options tied to --wav and --convert have no column here; their own tests cover them.
struct parsed {
  std::vector<std::string> words;
  bool ok;
  bool help;
  bool version;
  bool json;
  // Unset and 0 are different answers: `--top=0` must be stored as 0, while leaving --top out
  // keeps this empty, and candidatecount tells the two apart under --json.
  std::optional<std::size_t> top;
  // The count after capping, so `-j 1025` is expected as 1024 and not as typed.
  std::optional<std::size_t> jobs;
  std::vector<std::string> files;
};

// Parses every row afresh and compares the result column by column. When an option is repeated,
// its last value counts: `--top 3 --top=7` gives 7.
TEST(ParseArguments, Table) {
  using v = std::vector<std::string>;
  const std::optional<std::size_t> no;
  // The columns after the words are ok, help, version, json, top, jobs and files. An oversized
  // number is capped for -j but refused for --top. `--jobs a` fails because "a" is taken as the
  // number. `--top x --help` is fine since help outranks a bad value, but `--bogus --help` is not:
  // reading stops at the unknown option, before help is seen.
  const parsed rows[] = {
      {{"a"}, true, false, false, false, no, no, {"a"}},
      {{"--json", "a", "b"}, true, false, false, true, no, no, {"a", "b"}},
      {{"a", "--json", "b"}, true, false, false, true, no, no, {"a", "b"}},
      {{"--top", "5", "a"}, true, false, false, false, 5, no, {"a"}},
      {{"--top=0", "a"}, true, false, false, false, 0, no, {"a"}},
      {{"a", "--top", "100"}, true, false, false, false, 100, no, {"a"}},
      {{"--top", "3", "--top=7", "a"}, true, false, false, false, 7, no, {"a"}},
      {{"--top", "007", "a"}, true, false, false, false, 7, no, {"a"}},
      {{"--", "--json", "-h", "--"}, true, false, false, false, no, no, {"--json", "-h", "--"}},
      {{"-", "a b", ""}, true, false, false, false, no, no, {"-", "a b", ""}},
      {{"-h"}, true, true, false, false, no, no, {}},
      {{"--help", "a"}, true, true, false, false, no, no, {"a"}},
      {{"--version"}, true, false, true, false, no, no, {}},
      {{"--top", "x", "--help"}, true, true, false, false, no, no, {}},
      // -j as make and ripgrep take it; past the most, the most.
      {{"-j", "4", "a"}, true, false, false, false, no, 4, {"a"}},
      {{"-j4", "a"}, true, false, false, false, no, 4, {"a"}},
      {{"--jobs", "1", "a"}, true, false, false, false, no, 1, {"a"}},
      {{"a", "--jobs=16", "--json"}, true, false, false, true, no, 16, {"a"}},
      {{"-j", "2", "-j", "3", "a"}, true, false, false, false, no, 3, {"a"}},
      {{"-j", "1024", "a"}, true, false, false, false, no, 1024, {"a"}},
      {{"-j", "1025", "a"}, true, false, false, false, no, 1024, {"a"}},
      {{"-j", "99999999999999999999999", "a"}, true, false, false, false, no, 1024, {"a"}},
      {{"-j", "-1", "--", "-j"}, false, false, false, false, no, no, {"-j"}},
      {{"--", "-j"}, true, false, false, false, no, no, {"-j"}},
      // Usage errors.
      {{}, false, false, false, false, no, no, {}},
      {{"--json"}, false, false, false, true, no, no, {}},
      {{"--", "--help"}, true, false, false, false, no, no, {"--help"}},
      {{"--top"}, false, false, false, false, no, no, {}},
      {{"a", "--top"}, false, false, false, false, no, no, {"a"}},
      {{"--top", "101", "a"}, false, false, false, false, no, no, {"a"}},
      {{"--top", "1000", "a"}, false, false, false, false, no, no, {"a"}},
      {{"--top", "-1", "a"}, false, false, false, false, no, no, {"a"}},
      {{"--top", "+1", "a"}, false, false, false, false, no, no, {"a"}},
      {{"--top", " 1", "a"}, false, false, false, false, no, no, {"a"}},
      {{"--top", "1x", "a"}, false, false, false, false, no, no, {"a"}},
      {{"--top", "", "a"}, false, false, false, false, no, no, {"a"}},
      {{"--top=", "a"}, false, false, false, false, no, no, {"a"}},
      {{"--top", "99999999999999999999999", "a"}, false, false, false, false, no, no, {"a"}},
      {{"-j", "0", "a"}, false, false, false, false, no, no, {"a"}},
      {{"-j0", "a"}, false, false, false, false, no, no, {"a"}},
      {{"--jobs=000", "a"}, false, false, false, false, no, no, {"a"}},
      {{"-j", "+2", "a"}, false, false, false, false, no, no, {"a"}},
      {{"-j", "2x", "a"}, false, false, false, false, no, no, {"a"}},
      {{"-j", "", "a"}, false, false, false, false, no, no, {"a"}},
      {{"-j=2", "a"}, false, false, false, false, no, no, {"a"}},
      {{"a", "-j"}, false, false, false, false, no, no, {"a"}},
      {{"--jobs", "a"}, false, false, false, false, no, no, {}},
      {{"-x", "a"}, false, false, false, false, no, no, {}},
      {{"-hx", "a"}, false, false, false, false, no, no, {}},
      {{"--json=1", "a"}, false, false, false, false, no, no, {}},
      {{"--tops", "a"}, false, false, false, false, no, no, {}},
      {{"--bogus", "--help"}, false, false, false, false, no, no, {}},
  };
  for (const parsed& r : rows) {
    // Brackets around the words keep empty ones and spaces visible in a failure message: `--top ""
    // a` shows as [--top][][a].
    std::string words;
    for (const std::string& w : r.words) words += "[" + w + "]";
    const options o = parsearguments(r.words);
    EXPECT_EQ(o.error.empty(), r.ok) << words << ": " << o.error;
    // The three flags are compared for failing rows too: `--json` alone lacks a file, yet json
    // must be set, while `--json=1` is an unknown option and must leave it false.
    EXPECT_EQ(o.help, r.help) << words;
    EXPECT_EQ(o.version, r.version) << words;
    EXPECT_EQ(o.json, r.json) << words;
    // After a usage error these values are just what had been gathered so far. runprobe prints the
    // error and returns before using them, so the failing rows leave them unchecked.
    if (r.ok) {
      // A refused value must leave the option unset, which `--top x --help` shows: the row counts
      // as fine because of the help, and top stays empty.
      EXPECT_EQ(o.top, r.top) << words;
      EXPECT_EQ(o.jobs, r.jobs) << words;
      EXPECT_EQ(o.files, r.files) << words;
    }
  }
  // The table only tells whether there is an error; from here on the exact words are compared,
  // with the limit and the refused value in them.
  EXPECT_EQ(parsearguments(v{"--top", "101", "a"}).error,
            "--top takes a number from 0 to 100, not '101'");
  // Two things are wrong here, the missing number and the missing file. The first one found is
  // reported, so "no FILE given" must not replace it.
  EXPECT_EQ(parsearguments(v{"--top"}).error, "--top needs a number");
  EXPECT_EQ(parsearguments(v{}).error, "no FILE given");
  EXPECT_EQ(parsearguments(v{"-x", "--top", "999"}).error, "unknown option '-x'");
  // The message names the option as it was typed, so -j and --jobs are checked separately.
  EXPECT_EQ(parsearguments(v{"-j", "0", "a"}).error, "-j takes a whole number from 1 up, not '0'");
  EXPECT_EQ(parsearguments(v{"--jobs=x", "a"}).error,
            "--jobs takes a whole number from 1 up, not 'x'");
  EXPECT_EQ(parsearguments(v{"a", "--jobs"}).error, "--jobs needs a number");
  EXPECT_EQ(parsearguments(v{"a", "-j"}).error, "-j needs a number");
}

// Without -j the processor count decides, held between 1 and maxjobs.
TEST(JobCount, GivenElseOnePerProcessorWithinTheBounds) {
  options o;
  EXPECT_EQ(jobcount(o, 1), 1U);
  EXPECT_EQ(jobcount(o, 16), 16U);
  // A processor count may be 0 when the system cannot tell, as std::thread::hardware_concurrency
  // allows; the run still needs one job.
  EXPECT_EQ(jobcount(o, 0), 1U);
  // The cap holds for the default as well, not only for a number given with -j.
  EXPECT_EQ(jobcount(o, 5000), maxjobs);
  o.jobs = 3;
  EXPECT_EQ(jobcount(o, 16), 3U);
}

// One options object is changed step by step, so every expectation depends on the assignments
// above it.
TEST(CandidateCount, TextListsOnlyWhenAskedJsonThreeByDefault) {
  options o;
  EXPECT_EQ(candidatecount(o), 0U);
  o.json = true;
  EXPECT_EQ(candidatecount(o), defaulttop);
  // An explicit 0 must beat the JSON default, so the code has to ask whether top is set, not
  // whether it is nonzero.
  o.top = 0;
  EXPECT_EQ(candidatecount(o), 0U);
  o.json = false;
  o.top = 5;
  EXPECT_EQ(candidatecount(o), 5U);
}

// probeall relies on this ranking: it calls exitstatus with one finding at a time and keeps the
// largest result. That equals the status of the whole list only while 2 outranks 1 and 1 outranks
// 0.
TEST(ExitStatus, TheFirstThatApplies) {
  const finding certain = answer(2048, confidence::certain);
  const finding likely = answer(2048, confidence::likely);
  const finding unsure = answer(2048, confidence::unsure);
  const finding none = noanswer(reason::silence);
  struct row {
    std::vector<finding> findings;
    int status;
  };
  // The unreadable file stands first, last and in the middle, since the search must go on past a 1
  // and the order of the files must not matter.
  const row rows[] = {
      {{certain}, 0},
      {{likely}, 0},
      {{certain, likely}, 0},
      {{unsure}, 1},
      {{none}, 1},
      {{noanswer(reason::tooshort)}, 1},
      {{certain, unsure, likely}, 1},
      // A finding whose interleave is missing is no answer, whatever it says.
      {{answer(0, confidence::certain)}, 1},
      {{unreadable()}, 2},
      {{certain, unreadable()}, 2},
      {{unreadable(), certain}, 2},
      {{none, unreadable(), unsure}, 2},
  };
  // Counts by index because a finding has no short text to print; the row number identifies the
  // failure.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(exitstatus(rows[i].findings), rows[i].status) << "row " << i;
  }
}

TEST(ParseInterleave, ReadsAsThePageReads) {
  struct row {
    const char* word;
    // Empty means that the word is refused.
    std::optional<std::uint64_t> value;
  };
  // 0x80000000 is a multiple of 16, so only the upper bound refuses it; 2049 is 128 * 16 + 1 and
  // fails on the remainder. The sum is held at one past the largest size, which keeps the overlong
  // numbers refused instead of wrapping. White space is dropped at the ends only, hence " 0x40 "
  // passes and "1 6" does not.
  const row rows[] = {
      {"0x800", 0x800},
      {"0X800", 0x800},
      {"0xABC0", 0xabc0},
      {"2048", 2048},
      {"16", 16},
      {" 0x40 ", 0x40},
      {"\t32\n", 32},
      {"0x7ffffff0", 0x7ffffff0},
      {"000016", 16},
      {"0", {}},
      {"0x0", {}},
      {"8", {}},
      {"2049", {}},
      {"0x7ffffff1", {}},
      {"0x80000000", {}},
      {"99999999999999999999999", {}},
      {"0xffffffffffffffffff0", {}},
      {"-16", {}},
      {"+16", {}},
      {"0x", {}},
      {"x10", {}},
      {"16k", {}},
      {"1 6", {}},
      {"", {}},
      {"0x 10", {}},
      {"1e3", {}},
  };
  for (const row& r : rows) EXPECT_EQ(parseinterleave(r.word), r.value) << r.word;
}

// An offset is any byte, 0 and odd ones too, in the interleave's words.
TEST(ParseOffset, AnyByteInHexOrDecimal) {
  struct row {
    const char* word;
    // 0 is a valid offset, so a refusal has to be the empty optional and not 0.
    std::optional<std::uint64_t> value;
  };
  // The bound is tested on both sides: 0x4000000000000000 is 1 << 62 and accepted, one more is
  // refused. 7 passes here although parseinterleave would refuse it.
  const row rows[] = {
      {"0", 0},
      {"48", 48},
      {"0x30", 0x30},
      {"0X1F", 0x1f},
      {"7", 7},
      {" 0x800 ", 0x800},
      {"0x4000000000000000", largestoffset},
      {"0x4000000000000001", {}},
      {"99999999999999999999999", {}},
      {"", {}},
      {"0x", {}},
      {"-1", {}},
      {"+4", {}},
      {"1e3", {}},
      {"0x1g", {}},
      {"12 34", {}},
  };
  for (const row& r : rows) EXPECT_EQ(parseoffset(r.word), r.value) << r.word;
}

TEST(ParseRate, WholeHertzInItsRange) {
  struct row {
    const char* word;
    std::optional<std::uint32_t> value;
  };
  // Unlike the interleave, a rate takes no surrounding spaces. Words longer than six characters
  // are refused before any arithmetic, so 4294967296, which is 2^32, cannot wrap in 32 bits;
  // "037800" just fits, leading zero included.
  const row rows[] = {{"44100", 44100}, {"3000", 3000}, {"384000", 384000}, {"037800", 37800},
                      {"2999", {}},     {"384001", {}}, {"0", {}},          {"", {}},
                      {"44100.0", {}},  {"-44100", {}}, {" 44100", {}},     {"4294967296", {}},
                      {"44.1k", {}}};
  for (const row& r : rows) EXPECT_EQ(parserate(r.word), r.value) << r.word;
}

TEST(ParseChannels, OneToEight) {
  struct row {
    const char* word;
    std::optional<int> value;
  };
  // "08" is refused here, though `--top 007` and the rate "037800" take leading zeros.
  const row rows[] = {{"1", 1}, {"2", 2},   {"8", 8},   {"0", {}},  {"9", {}},   {"08", {}},
                      {"", {}}, {" 4", {}}, {"4 ", {}}, {"-4", {}}, {"0x4", {}}, {"four", {}}};
  for (const row& r : rows) EXPECT_EQ(parsechannels(r.word), r.value) << r.word;
}

// Checks parseseconds and duration::samples together: the parsed time is turned into a sample
// count at the row's rate instead of being compared field by field.
TEST(ParseSeconds, PositiveDecimalsToTheSample) {
  struct row {
    const char* word;
    std::uint32_t rate;
    std::optional<std::uint64_t> samples;
  };
  // 2.5 s at 44100 Hz is 2 * 44100 + 22050 = 110250. Fractions of a sample round up, so one
  // nanosecond still gives 1. The tenth digit of "1.0000000001" must really be dropped, or
  // rounding up would give 44101. The huge number is held at maxseconds, and 10^12 * 3000 fits in
  // 64 bits. "." is refused for having no digit, "0.000" for being zero.
  const row rows[] = {
      {"10", 44100, 441000},
      {"2.5", 44100, 110250},
      {".5", 48000, 24000},
      {"5.", 22050, 110250},
      {"0.00001", 44100, 1},           // 0.441 of a sample: the one that starts in it
      {"1.0000000001", 44100, 44100},  // past the ninth digit: dropped
      {"0.000000001", 384000, 1},
      {"99999999999999999999", 3000, maxseconds * 3000},
      {"0", 44100, {}},
      {"0.000", 44100, {}},
      {".", 44100, {}},
      {"", 44100, {}},
      {"-1", 44100, {}},
      {"+1", 44100, {}},
      {"1e3", 44100, {}},
      {"1,5", 44100, {}},
      {"1.2.3", 44100, {}},
      {" 1", 44100, {}},
      {"inf", 44100, {}},
  };
  for (const row& r : rows) {
    const std::optional<duration> d = parseseconds(r.word);
    // An ASSERT because *r.samples is read below whenever `d` is set; a mismatch ends the test
    // here, leaving the later rows untried.
    ASSERT_EQ(d.has_value(), r.samples.has_value()) << r.word;
    if (d) {
      EXPECT_EQ(d->samples(r.rate), *r.samples) << r.word;
    }
  }
}

TEST(ParseArguments, WavAndItsOptions) {
  using v = std::vector<std::string>;
  // Mixes `--name=value` and `--name value` on purpose, since both spellings must lead to the same
  // options.
  const options o = parsearguments(
      v{"--wav", "out.wav", "--interleave=0x800", "--rate", "22050", "--seconds=2.5", "in"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.wav, "out.wav");
  EXPECT_EQ(o.interleave, 0x800u);
  EXPECT_EQ(o.rate, 22050u);
  ASSERT_TRUE(o.seconds);
  // 2 * 22050 + 11025 = 55125.
  EXPECT_EQ(o.seconds->samples(22050), 55125u);
  EXPECT_EQ(parsearguments(v{"--wav=o.wav", "--json", "--top", "2", "in"}).error, "");
  struct row {
    v words;
    const char* error;
  };
  // Every row has a single message to give. In the first three the value itself is valid, so the
  // missing --wav is all that is wrong; 24 is refused because it is 16 + 8.
  const row rows[] = {
      {{"--interleave", "16", "in"}, "--interleave is only for --wav or --convert"},
      {{"--rate", "44100", "in"}, "--rate is only for --wav"},
      {{"--seconds", "1", "in"}, "--seconds is only for --wav"},
      {{"--wav", "o.wav", "a", "b"}, "--wav takes one FILE, not 2"},
      {{"--wav", "o.wav"}, "no FILE given"},
      {{"in", "--wav"}, "--wav needs a file name"},
      {{"--wav=", "in"}, "--wav needs a file name"},
      {{"--wav", "-", "in"},
       "--wav writes no standard output; name a file (./- for a file named -)"},
      {{"--wav", "o.wav", "--interleave", "24", "in"},
       "--interleave takes a positive multiple of 16 up to 0x7ffffff0, such as 0x800 or 2048, "
       "not '24'"},
      {{"--wav", "o.wav", "--rate=48k", "in"},
       "--rate takes a number of Hz from 3000 to 384000, not '48k'"},
      {{"--wav", "o.wav", "--seconds", "0", "in"},
       "--seconds takes a positive number such as 10 or 2.5, not '0'"},
      {{"--wav", "o.wav", "in", "--seconds"}, "--seconds needs a number"},
      {{"--wav", "o.wav", "in", "--interleave"}, "--interleave needs a size"},
  };
  // Reads words[0], so a row added here needs at least one word.
  for (const row& r : rows) EXPECT_EQ(parsearguments(r.words).error, r.error) << r.words[0];
  // A value that looks like an option is still the value; "--" makes OUT a FILE.
  EXPECT_EQ(parsearguments(v{"--wav", "--json", "in"}).wav, "--json");
  // After "--" the word --rate is a file, so it neither sets a rate nor complains about a missing
  // number.
  EXPECT_EQ(parsearguments(v{"--wav", "o.wav", "--", "--rate"}).files, v{"--rate"});
  // Two files with --wav are a usage error, but help still wins over it.
  EXPECT_TRUE(parsearguments(v{"--wav", "o.wav", "a", "b", "--help"}).help);
}

TEST(ParseArguments, ConvertOffsetAndTo) {
  using v = std::vector<std::string>;
  const options o = parsearguments(
      v{"--convert", "out.raw", "--offset=0x30", "--interleave", "2048", "--to", "0x800", "in"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.convert, "out.raw");
  // The two outputs exclude each other, so --convert must leave wav unset.
  EXPECT_FALSE(o.wav);
  EXPECT_EQ(o.offset, 0x30u);
  EXPECT_EQ(o.interleave, 2048u);
  EXPECT_EQ(o.to, 0x800u);
  // --offset and --channels go with every run.
  EXPECT_EQ(parsearguments(v{"--offset", "7", "a", "b"}).offset, 7u);
  EXPECT_EQ(parsearguments(v{"--channels", "4", "a", "b"}).channels, 4);
  EXPECT_EQ(parsearguments(v{"--convert", "c.raw", "--channels=6", "in"}).channels, 6);
  EXPECT_EQ(parsearguments(v{"--wav", "o.wav", "--channels", "1", "in"}).channels, 1);
  // Comparing an optional with 0 fails when it is empty, so this shows that an offset of 0 counts
  // as given.
  EXPECT_EQ(parsearguments(v{"--wav", "o.wav", "--offset", "0", "in"}).offset, 0u);
  struct row {
    v words;
    const char* error;
  };
  // "-1" is taken as the value of --offset despite its dash, so the complaint is about the number
  // and not about an unknown option. --to is refused with --wav just as it is alone, and --rate
  // and --seconds are refused with --convert.
  const row rows[] = {
      {{"--wav", "o.wav", "--convert", "c.raw", "in"},
       "one run takes --wav or --convert, not both"},
      {{"--to", "0x800", "in"}, "--to is only for --convert"},
      {{"--wav", "o.wav", "--to", "0x800", "in"}, "--to is only for --convert"},
      {{"--convert", "c.raw", "--rate", "44100", "in"}, "--rate is only for --wav"},
      {{"--convert", "c.raw", "--seconds", "1", "in"}, "--seconds is only for --wav"},
      {{"--convert", "c.raw", "a", "b"}, "--convert takes one FILE, not 2"},
      {{"--convert", "c.raw"}, "no FILE given"},
      {{"in", "--convert"}, "--convert needs a file name"},
      {{"--convert", "-", "in"},
       "--convert writes no standard output; name a file (./- for a file named -)"},
      {{"--convert", "c.raw", "--to", "8", "in"},
       "--to takes a positive multiple of 16 up to 0x7ffffff0, such as 0x800 or 2048, not '8'"},
      {{"--offset", "-1", "in"},
       "--offset takes a byte from 0 up to 0x4000000000000000, such as 0x30 or 48, not '-1'"},
      {{"in", "--offset"}, "--offset needs a byte offset"},
      {{"--channels", "9", "in"}, "--channels takes a number from 1 to 8, not '9'"},
      {{"--channels", "0", "in"}, "--channels takes a number from 1 to 8, not '0'"},
      {{"in", "--channels"}, "--channels needs a number"},
      {{"--convert", "c.raw", "in", "--to"}, "--to needs a size"},
  };
  for (const row& r : rows) EXPECT_EQ(parsearguments(r.words).error, r.error) << r.words[0];
}

}  // namespace
}  // namespace weftor::probe
