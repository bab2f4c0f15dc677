// weftor-probe's command line: the words it takes, the help and usage that
// describe them, and the exit status it promises there. The limits that the
// words are checked against are the constants below and wav/'s, and the
// help and every usage error are written from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/analysis.h"
#include "report/report.h"

namespace weftor::probe {

// The name that messages start with and the help shows.
inline constexpr const char* programname = probeprogram;

// The most candidates --top may ask for.
inline constexpr std::size_t maxtop = 100;

// The most files probed at once; a larger -j is taken as this many. More
// threads than this only cost memory, a few MiB each.
inline constexpr std::size_t maxjobs = 1024;

// The largest --interleave and --to: the largest block size that weftor
// takes.
inline constexpr std::uint64_t largestinterleave = 0x7ffffff0;

// The largest --offset: past any file's end.
inline constexpr std::uint64_t largestoffset = std::uint64_t{1} << 62;

// The exit statuses, the first that applies: a usage error, or a file that
// could not be read or OUT written; a file that is unsure or has no
// interleave; else every file answered (or --wav's or --convert's
// interleave was given).
inline constexpr int exitfailed = 2;
inline constexpr int exitunsure = 1;
inline constexpr int exitanswered = 0;

// A length of time as written on the command line, to the nanosecond.
struct duration {
  std::uint64_t seconds = 0;      // at most maxseconds
  std::uint64_t nanoseconds = 0;  // below 1e9

  // How many samples at `rate` lie within it: those that start before its end.
  std::uint64_t samples(std::uint32_t rate) const;
};

// Longer durations are taken as this one, longer than any file lasts.
inline constexpr std::uint64_t maxseconds = 1000000000000;

struct options {
  bool help = false;
  bool version = false;
  bool json = false;
  std::optional<std::size_t> top;      // set when --top was given
  std::optional<std::size_t> jobs;     // -j's N, 1 to maxjobs; set when given
  std::optional<std::string> wav;      // --wav's OUT
  std::optional<std::string> convert;  // --convert's OUT
  std::optional<std::uint64_t> interleave;
  std::optional<std::uint64_t> offset;
  std::optional<int> channels;
  std::optional<std::uint64_t> to;  // --convert's block size
  std::optional<std::uint32_t> rate;
  std::optional<duration> seconds;
  std::vector<std::string> files;
  std::string error;  // a usage error, in words; empty when the words are fine
};

// Reads the words after the program's name. Options may come anywhere
// before "--", which makes every later word a file; "--top N" and
// "--top=N" take N from 0 to maxtop in decimal digits, and the options of
// --wav their values the same two ways; "-j N", "-jN", "--jobs N" and
// "--jobs=N" take N from 1 up in decimal digits, at most maxjobs counted.
// -j and --offset go with every run (-j changes nothing where there is one
// FILE). -h/--help or --version anywhere wins over a usage error (but not
// over an unknown option before it). Without help or version at least one
// file is needed; with --wav or --convert (not both) exactly one;
// --interleave only with either, --rate and --seconds only with --wav, --to
// only with --convert.
options parsearguments(const std::vector<std::string>& words);

// --interleave's N as the web page reads its field: white space around it
// ignored, "0x800" (or "0X800") in hex, "2048" in decimal; a positive
// multiple of 16 up to largestinterleave. Nothing for any other word.
std::optional<std::uint64_t> parseinterleave(std::string_view word);

// --offset's N as the page reads its field: the same words, but any byte
// from 0 up to largestoffset.
std::optional<std::uint64_t> parseoffset(std::string_view word);

// --channels's N: decimal digits, 1 to maxchannels.
std::optional<int> parsechannels(std::string_view word);

// --rate's HZ: decimal digits, wav::minrate to wav::maxrate.
std::optional<std::uint32_t> parserate(std::string_view word);

// --seconds's S: a positive decimal number, "10", "2.5", ".5" or "5.", with
// no sign or exponent; digits past the ninth after the point are dropped.
std::optional<duration> parseseconds(std::string_view word);

// How many files to probe at once: -j's N, else one per processor that the
// process may run on (`processors`), at most maxjobs.
std::size_t jobcount(const options& o, unsigned processors);

// How many candidates to list: --top's number; with --json defaulttop
// without it; none in text without it.
std::size_t candidatecount(const options& o);

// The two usage lines, each with its line feed, printed after a usage error.
const std::string& usagetext();

// What --help prints: at most 23 lines of at most 79 columns, so that it
// fits a terminal's first screen.
const std::string& helptext();

// The exit status for these findings, the first that applies: exitfailed
// when any is a read failure, exitunsure when any has no interleave or is
// unsure, else exitanswered.
int exitstatus(const std::vector<finding>& findings);

}  // namespace weftor::probe
