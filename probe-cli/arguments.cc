#include "probe-cli/arguments.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "reinterleave/reinterleave.h"
#include "report/report.h"
#include "wav/wav.h"

namespace weftor::probe {
namespace {

// Strings here are built from a std::string on the left: g++ 12 at -O3
// warns (-Wrestrict, wrongly) about "literal" + std::string&&.

// "3000 to 384000", as the help and the errors write a range.
std::string range(std::uint64_t low, std::uint64_t high) {
  return std::to_string(low) + " to " + std::to_string(high);
}

// How many decimal digits `n` has: a longer word of digits is out of range
// whatever its leading zeros, and reading it cannot overflow.
std::size_t digitsof(std::uint64_t n) { return std::to_string(n).size(); }

bool isdigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, no sign and no spaces: a count on the command line
// should mean exactly what it says.
std::optional<std::size_t> parsetop(std::string_view word) {
  if (word.empty() || word.size() > digitsof(maxtop)) return std::nullopt;
  std::size_t n = 0;
  for (char c : word) {
    if (!isdigit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n > maxtop) return std::nullopt;
  return n;
}

// Like --top's, but from 1, and a larger count is taken as maxjobs, as
// users of other tools' -j expect: any word of digits reads without
// overflow.
std::optional<std::size_t> parsejobs(std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : word) {
    if (!isdigit(c)) return std::nullopt;
    n = std::min(n * 10 + static_cast<std::size_t>(c - '0'), maxjobs + 1);
  }
  if (n == 0) return std::nullopt;
  return std::min(n, maxjobs);
}

std::string_view trimmed(std::string_view word) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!word.empty() && space(word.front())) word.remove_prefix(1);
  while (!word.empty() && space(word.back())) word.remove_suffix(1);
  return word;
}

// The options that take a value: the name that `word` gives ("--top" for
// "--top" and "--top=3"), or "" when it names none.
std::string_view valued(std::string_view word) {
  for (std::string_view name : {"--top", "--jobs", "--wav", "--convert", "--interleave", "--offset",
                                "--channels", "--to", "--rate", "--seconds"}) {
    if (word == name || (word.size() > name.size() && word.substr(0, name.size()) == name &&
                         word[name.size()] == '=')) {
      return name;
    }
  }
  return {};
}

const char* needs(std::string_view name) {
  if (name == "--wav" || name == "--convert") return "a file name";
  if (name == "--interleave" || name == "--to") return "a size";
  if (name == "--offset") return "a byte offset";
  return "a number";
}

// Sets the option `name` from `value`; the usage error, or "".
std::string takevalue(options& o, std::string_view name, const std::string& value) {
  const std::string quoted = "'" + value + "'";
  if (name == "--top") {
    const std::optional<std::size_t> n = parsetop(value);
    if (!n) return std::string("--top takes a number from ") + range(0, maxtop) + ", not " + quoted;
    o.top = n;
  } else if (name == "--jobs" || name == "-j") {
    o.jobs = parsejobs(value);
    if (!o.jobs) return std::string(name) + " takes a whole number from 1 up, not " + quoted;
  } else if (name == "--wav" || name == "--convert") {
    if (value.empty()) return std::string(name) + " needs a file name";
    if (value == "-") {
      return std::string(name) + " writes no standard output; name a file (./- for a file named -)";
    }
    (name == "--wav" ? o.wav : o.convert) = value;
  } else if (name == "--interleave" || name == "--to") {
    std::optional<std::uint64_t>& size = name == "--to" ? o.to : o.interleave;
    size = parseinterleave(value);
    if (!size) {
      return std::string(name) + " takes a positive multiple of " + std::to_string(framesize) +
             " up to " + hex(largestinterleave) + ", such as 0x800 or 2048, not " + quoted;
    }
  } else if (name == "--offset") {
    o.offset = parseoffset(value);
    if (!o.offset) {
      return std::string("--offset takes a byte from 0 up to ") + hex(largestoffset) +
             ", such as 0x30 or 48, not " + quoted;
    }
  } else if (name == "--channels") {
    o.channels = parsechannels(value);
    if (!o.channels) {
      return std::string("--channels takes a number from ") + range(1, maxchannels) + ", not " +
             quoted;
    }
  } else if (name == "--rate") {
    o.rate = parserate(value);
    if (!o.rate) {
      return std::string("--rate takes a number of Hz from ") + range(wav::minrate, wav::maxrate) +
             ", not " + quoted;
    }
  } else {
    o.seconds = parseseconds(value);
    if (!o.seconds) return "--seconds takes a positive number such as 10 or 2.5, not " + quoted;
  }
  return {};
}

// `text` with each "{name}" in it replaced by the value that `values` gives
// that name.
std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    const std::string mark = std::string("{").append(name) + "}";
    for (std::size_t at = out.find(mark); at != std::string::npos;
         at = out.find(mark, at + value.size())) {
      out.replace(at, mark.size(), value);
    }
  }
  return out;
}

// The texts as they read, with the constants that they state named in
// braces.
constexpr std::string_view usagewords =
    "Usage: {program} [--json] [--top N] [-j N] [--offset N] [--channels N]\n"
    "                    FILE...\n"
    "       {program} --wav OUT [--interleave N] [--offset N] [--channels N]\n"
    "                    [--rate HZ] [--seconds S] FILE\n"
    "       {program} --convert OUT [--interleave N] [--offset N] [--channels N]\n"
    "                    [--to N] FILE\n";

constexpr std::string_view helpwords =
    "{usage}"
    "Finds where SPU ADPCM data starts in each FILE, its channels and block size.\n"
    "  --json          one JSON object per file, one per line\n"
    "  --top N         list the N best candidates, {tops} (--json: {defaulttop} unless told)\n"
    "  -j, --jobs N    probe N files at once (default: one per CPU; {maxjobs} at most)\n"
    "  --offset N      the data starts at byte N (0x30 or 48), not where it is found\n"
    "  --interleave N  the blocks are N bytes (0x800 or 2048), not the size found\n"
    "  --channels N    the blocks alternate among N channels, {channels}, not as found\n"
    "  --wav OUT       then decode FILE to 16-bit PCM in the WAV file OUT, to listen\n"
    "  --rate HZ       the WAV's sample rate, {rates} (default {defaultrate})\n"
    "  --seconds S     write the first S seconds only (such as 10 or 2.5)\n"
    "  --convert OUT   then write FILE's data, without what precedes it, to OUT\n"
    "  --to N          in blocks of N bytes (default {to}), as weftor converts\n"
    "  -h, --help      print this help and exit (--version: the version)\n"
    "  --              end the options: every later word is a FILE\n"
    "Exit status: {answered} when every file is certain or likely (or its interleave\n"
    "given), {unsure} when any is unsure or has none, {failed} on a usage error or when a\n"
    "file cannot be read or OUT written. See {program}(1).\n";

}  // namespace

std::uint64_t duration::samples(std::uint32_t rate) const {
  // The samples whose start lies before the end: the ceiling of the product.
  constexpr std::uint64_t billion = 1000000000;
  return seconds * rate + (nanoseconds * rate + billion - 1) / billion;
}

namespace {

// A number in hex ("0x800", "0X800") or decimal ("2048"), white space
// around it ignored, up to `largest`; nothing for any other word.
std::optional<std::uint64_t> parsebytes(std::string_view word, std::uint64_t largest) {
  word = trimmed(word);
  std::uint64_t base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    int digit = -1;
    if (isdigit(c))
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // Past the largest it stays past it, without wrapping.
    value = std::min(value * base + static_cast<std::uint64_t>(digit), largest + 1);
  }
  if (value > largest) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> parseinterleave(std::string_view word) {
  const std::optional<std::uint64_t> value = parsebytes(word, largestinterleave);
  if (!value || *value == 0 || *value % framesize != 0) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parseoffset(std::string_view word) {
  return parsebytes(word, largestoffset);
}

std::optional<int> parsechannels(std::string_view word) {
  if (word.size() != 1 || !isdigit(word[0])) return std::nullopt;
  const int n = word[0] - '0';
  if (n < 1 || n > maxchannels) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> parserate(std::string_view word) {
  if (word.empty() || word.size() > digitsof(wav::maxrate)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : word) {
    if (!isdigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value < wav::minrate || value > wav::maxrate) return std::nullopt;
  return value;
}

std::optional<duration> parseseconds(std::string_view word) {
  duration d;
  std::size_t i = 0;
  std::size_t digits = 0;
  for (; i < word.size() && isdigit(word[i]); ++i, ++digits) {
    d.seconds = std::min(d.seconds * 10 + static_cast<std::uint64_t>(word[i] - '0'), maxseconds);
  }
  if (i < word.size() && word[i] == '.') {
    std::uint64_t scale = 100000000;
    for (++i; i < word.size() && isdigit(word[i]); ++i, ++digits) {
      d.nanoseconds += static_cast<std::uint64_t>(word[i] - '0') * scale;
      scale /= 10;
    }
  }
  if (i != word.size() || digits == 0 || (d.seconds == 0 && d.nanoseconds == 0)) {
    return std::nullopt;
  }
  return d;
}

options parsearguments(const std::vector<std::string>& words) {
  options o;
  bool optionsend = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (optionsend || w.size() < 2 || w[0] != '-') {
      o.files.push_back(w);  // "-" alone is a file word, refused when it is read
      continue;
    }
    if (w == "--") {
      optionsend = true;
    } else if (w == "-h" || w == "--help") {
      o.help = true;
    } else if (w == "--version") {
      o.version = true;
    } else if (w == "--json") {
      o.json = true;
    } else if (const std::string_view name = w.substr(0, 2) == "-j" ? "-j" : valued(w);
               !name.empty()) {
      // -j's value may also follow it in the same word ("-j4"), as in make.
      std::string value;
      if (w == name) {
        if (i + 1 == words.size()) {
          if (o.error.empty()) o.error = std::string(name) + " needs " + needs(name);
          continue;
        }
        value = words[++i];
      } else {
        value = w.substr(name.size() + (name == "-j" ? 0 : 1));
      }
      const std::string bad = takevalue(o, name, value);
      if (!bad.empty() && o.error.empty()) o.error = bad;
    } else {
      if (o.error.empty()) o.error = "unknown option '" + w + "'";
      // What follows an unknown option may be its value, not a file: stop
      // reading, so that help asked for after a typo is not taken either.
      break;
    }
  }
  if (o.error.empty()) {
    if (o.wav && o.convert)
      o.error = "one run takes --wav or --convert, not both";
    else if (o.interleave && !o.wav && !o.convert)
      o.error = "--interleave is only for --wav or --convert";
    else if (o.rate && !o.wav)
      o.error = "--rate is only for --wav";
    else if (o.seconds && !o.wav)
      o.error = "--seconds is only for --wav";
    else if (o.to && !o.convert)
      o.error = "--to is only for --convert";
  }
  if (o.error.empty() && (o.wav || o.convert) && o.files.size() > 1) {
    o.error = std::string(o.wav ? "--wav" : "--convert") + " takes one FILE, not " +
              std::to_string(o.files.size());
  }
  if (o.error.empty() && !o.help && !o.version && o.files.empty()) o.error = "no FILE given";
  if (!o.error.empty() && (o.help || o.version)) o.error.clear();
  return o;
}

std::size_t jobcount(const options& o, unsigned processors) {
  if (o.jobs) return *o.jobs;
  return std::clamp<std::size_t>(processors, 1, maxjobs);
}

std::size_t candidatecount(const options& o) {
  if (o.top) return *o.top;
  return o.json ? defaulttop : 0;
}

const std::string& usagetext() {
  static const std::string text = filled(usagewords, {{"program", programname}});
  return text;
}

const std::string& helptext() {
  static const std::string text =
      filled(helpwords, {{"usage", usagetext()},
                         {"tops", range(0, maxtop)},
                         {"defaulttop", std::to_string(defaulttop)},
                         {"maxjobs", std::to_string(maxjobs)},
                         {"rates", range(wav::minrate, wav::maxrate)},
                         {"defaultrate", std::to_string(wav::defaultrate)},
                         {"to", hex(targetinterleave)},
                         {"channels", range(1, maxchannels)},
                         {"answered", std::to_string(exitanswered)},
                         {"unsure", std::to_string(exitunsure)},
                         {"failed", std::to_string(exitfailed)},
                         {"program", programname}});
  return text;
}

int exitstatus(const std::vector<finding>& findings) {
  int status = exitanswered;
  for (const finding& f : findings) {
    if (f.readfailed) return exitfailed;
    if (!found(f) || f.sure == confidence::unsure) status = exitunsure;
  }
  return status;
}

}  // namespace weftor::probe
