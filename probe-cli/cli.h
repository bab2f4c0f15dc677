// The command line of weftor-probe: its arguments, the report it prints for
// each file (text or one JSON object per line) and its exit status. The
// pieces are separate functions so that each is tested on its own, without
// files and without depending on what the analysis answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/analysis.h"

namespace weftor::probe {

// The most candidates --top may ask for, and how many JSON lists by default.
inline constexpr std::size_t maxtop = 100;
inline constexpr std::size_t defaulttop = 3;

// The block size that the suggested weftor command converts to.
inline constexpr std::uint64_t targetinterleave = 0x4000;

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
  std::optional<std::size_t> top;  // set when --top was given
  std::optional<std::string> wav;  // --wav's OUT
  std::optional<std::uint64_t> interleave;
  std::optional<std::uint32_t> rate;
  std::optional<duration> seconds;
  std::vector<std::string> files;
  std::string error;  // a usage error, in words; empty when the words are fine
};

// Reads the words after the program's name. Options may come anywhere
// before "--", which makes every later word a file; "--top N" and
// "--top=N" take N from 0 to maxtop in decimal digits, and the options of
// --wav their values the same two ways. -h/--help or --version anywhere wins
// over a usage error (but not over an unknown option before it). Without
// help or version at least one file is needed; with --wav exactly one, and
// --interleave, --rate and --seconds only with --wav.
options parsearguments(const std::vector<std::string>& words);

// --interleave's N as the web page reads its field: white space around it
// ignored, "0x800" (or "0X800") in hex, "2048" in decimal; a positive
// multiple of 16 up to 0x7ffffff0. Nothing for any other word.
std::optional<std::uint64_t> parseinterleave(std::string_view word);

// --rate's HZ: decimal digits, wav::minrate to wav::maxrate.
std::optional<std::uint32_t> parserate(std::string_view word);

// --seconds's S: a positive decimal number, "10", "2.5", ".5" or "5.", with
// no sign or exponent; digits past the ninth after the point are dropped.
std::optional<duration> parseseconds(std::string_view word);

// How many candidates to list: --top's number; with --json defaulttop
// without it; none in text without it.
std::size_t candidatecount(const options& o);

// The output name for converting `path` to targetinterleave: ".4000" put
// before the extension of the last name (after the last of `separators`),
// or appended when it has none: "dir.d/music.raw" gives
// "dir.d/music.4000.raw", "music" gives "music.4000", ".hidden" gives
// ".hidden.4000" (the dots that start a name start no extension).
std::string outputname(std::string_view path, std::string_view separators);

enum class shell { posix, windows };

// `word` as one word that the shell reads back byte for byte. POSIX: bare
// when made only of safe characters, else in single quotes; $'...' with
// escapes when it holds control characters or bytes that are not UTF-8,
// which a terminal cannot paste faithfully. Windows (cmd.exe and
// PowerShell): bare when safe, else in double quotes.
std::string shellquote(std::string_view word, shell s);

// `text` as a JSON string with its quotes: '"', '\\' and control characters
// escaped, every byte that is not part of valid UTF-8 written as U+FFFD.
std::string jsonstring(std::string_view text);

// `value` as a JSON number that reads back as the same double; infinities
// become the largest finite numbers and NaN the lowest, so that the output
// stays valid JSON.
std::string jsonnumber(double value);

// The interleave as "0x800 (2048)".
std::string interleavewords(std::uint64_t interleave);

// What the text report says for `f` about `path`: a first line with the
// interleave and the confidence word, or why there is none; then, indented,
// that the channels are identical (when an interleave was found), the first
// `top` candidates, and the weftor command that converts the file (or "no
// conversion needed").
// `f` must not be a read failure.
std::string textreport(std::string_view path, const finding& f, std::size_t top, shell s,
                       std::string_view separators);

// The JSON line (with its line feed) for `f` about `path`, listing at most
// `top` candidates. `f` must not be a read failure.
std::string jsonreport(std::string_view path, const finding& f, std::size_t top);

// The JSON line for a file that could not be read: `message` under "error",
// every other key null.
std::string jsonerror(std::string_view path, std::string_view message);

// The exit status for these findings, the first that applies: 2 when any
// is a read failure, 1 when any has no interleave or is unsure, else 0.
int exitstatus(const std::vector<finding>& findings);

// Runs weftor-probe on the argument words (word 0 the program's name) and
// returns its exit status (0, 1 or 2).
int runprobe(int argc, char** argv);

}  // namespace weftor::probe
