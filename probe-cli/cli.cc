#include "probe-cli/cli.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <thread>

#include "platform/platform.h"
#include "wav/wav.h"

namespace weftor::probe {
namespace {

// Strings here are built from a std::string on the left: g++ 12 at -O3
// warns (-Wrestrict, wrongly) about "literal" + std::string&&.

constexpr const char* program = "weftor-probe";

constexpr const char* usageline =
    "Usage: weftor-probe [--json] [--top N] FILE...\n"
    "       weftor-probe --wav OUT [--interleave N] [--rate HZ] [--seconds S] FILE\n";

// At most 23 lines of at most 79 columns: it fits a terminal's first screen.
constexpr const char* helptext =
    "Usage: weftor-probe [--json] [--top N] FILE...\n"
    "       weftor-probe --wav OUT [--interleave N] [--rate HZ] [--seconds S] FILE\n"
    "Finds the interleave of two-channel SPU ADPCM files without a header: the\n"
    "block size in which the 16-byte frames of the two channels alternate. For\n"
    "each FILE it prints the interleave, how sure it is (certain, likely or\n"
    "unsure) or why there is none, and the weftor command that converts it.\n"
    "\n"
    "Options:\n"
    "  --json          one JSON object per file, one per line\n"
    "  --top N         list the N best candidates, 0 to 100 (--json: 3 unless told)\n"
    "  --wav OUT       then decode FILE to 16-bit PCM in the WAV file OUT, to listen\n"
    "  --interleave N  decode at N bytes (0x800 or 2048), not at the one found\n"
    "  --rate HZ       the WAV's sample rate, 3000 to 384000 (default 44100)\n"
    "  --seconds S     write the first S seconds only (such as 10 or 2.5)\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --              end the options: every later word is a FILE\n"
    "\n"
    "Exit status: 0 when every file has a certain or likely interleave, or it is\n"
    "given; 1 when any file is unsure or has none; 2 on a usage error, or when a\n"
    "file cannot be read or OUT written (the other files are still reported).\n"
    "See weftor-probe(1).\n";

// Decimal digits only, no sign and no spaces: a count on the command line
// should mean exactly what it says.
std::optional<std::size_t> parsetop(std::string_view word) {
  if (word.empty() || word.size() > 3) return std::nullopt;
  std::size_t n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n > maxtop) return std::nullopt;
  return n;
}

std::string_view trimmed(std::string_view word) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!word.empty() && space(word.front())) word.remove_prefix(1);
  while (!word.empty() && space(word.back())) word.remove_suffix(1);
  return word;
}

bool isdigit(char c) { return c >= '0' && c <= '9'; }

std::string badtop(std::string_view word) {
  return std::string("--top takes a number from 0 to ") + std::to_string(maxtop) + ", not '" +
         std::string(word) + "'";
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when its
// first byte begins none (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, or a sequence cut short).
std::size_t utf8length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // overlong below
    if (b0 == 0xED) high = 0x9F;  // surrogates above
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // overlong below
    if (b0 == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool isvalidutf8(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = utf8length(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

bool iscontrol(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool hascontrol(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return iscontrol(static_cast<unsigned char>(c)); });
}

bool isalnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Characters that no POSIX shell (sh, bash, zsh, ksh) treats specially
// anywhere in a word. "=" and "~" are left out: zsh and bash expand them at
// the start of a word.
bool posixsafe(unsigned char c) {
  return isalnum(c) ||
         std::string_view("_-./+,:@%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The same for cmd.exe and PowerShell, where "," ";" "=" separate words
// (cmd) or build lists (PowerShell) and "@" starts a splat.
bool windowssafe(unsigned char c) {
  return isalnum(c) ||
         std::string_view("_-./\\:").find(static_cast<char>(c)) != std::string_view::npos;
}

char hexdigit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// $'...' (bash, zsh, ksh, busybox sh and POSIX.1-2024): every byte of the
// word can be written, so a non-UTF-8 name survives a copy and paste.
std::string dollarquote(std::string_view word) {
  std::string out = "$'";
  while (!word.empty()) {
    const unsigned char c = static_cast<unsigned char>(word[0]);
    const std::size_t n = utf8length(word);
    if (n > 1) {
      out.append(word.substr(0, n));
      word.remove_prefix(n);
      continue;
    }
    word.remove_prefix(1);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (n == 0 || iscontrol(c)) {
      out += "\\x";
      out += hexdigit(c >> 4U);
      out += hexdigit(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
  return out;
}

// A path for a message line: as given, unless control characters (a line
// feed, a terminal escape) would break the line or the terminal.
std::string displaypath(std::string_view path) {
  return hascontrol(path) ? dollarquote(path) : std::string(path);
}

// Lower-case digits, as the web page shows them too.
std::string hex(std::uint64_t v) {
  std::string digits;
  do {
    digits.insert(digits.begin(), hexdigit(static_cast<unsigned>(v & 15)));
    v >>= 4;
  } while (v != 0);
  return "0x" + digits;
}

// A score for people: four significant digits are plenty to compare.
std::string scorewords(double score) {
  if (!std::isfinite(score)) return score > 0 ? "inf" : score < 0 ? "-inf" : "nan";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4g", score);
  return buffer;
}

// Why there is no interleave, in the words of the text report.
const char* reasonwords(reason r) {
  switch (r) {
    case reason::silence:
      return "silence";
    case reason::onechannel:
      return "one channel only";
    case reason::notspuadpcm:
      return "does not look like SPU ADPCM";
    case reason::tooshort:
      return "too short to tell";
    case reason::none:
      break;
  }
  return "no reason given";
}

bool found(const finding& f) { return f.interleave != 0 && f.sure != confidence::none; }

// One file: its finding, or the message saying why it cannot be read.
struct outcome {
  finding result;
  std::string error;
};

// Probes the file at `path` through `input`, which it opens and leaves open.
outcome probefile(const std::string& path, std::size_t top, inputfile& input) {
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
    // At least one candidate is asked for, whatever the list shows, so that
    // the best is always known.
    o.result = findinterleave(input, std::max<std::size_t>(top, 1));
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
    if (o.error.empty()) o.error = "the file became shorter while it was read";
  }
  return o;
}

// "weftor-probe: PATH: message" on standard error.
void complain(std::string_view path, const std::string& message) {
  std::fprintf(stderr, "%s: %s: %s\n", program, displaypath(path).c_str(), message.c_str());
}

// The options that take a value: the name that `word` gives ("--top" for
// "--top" and "--top=3"), or "" when it names none.
std::string_view valued(std::string_view word) {
  for (std::string_view name : {"--top", "--wav", "--interleave", "--rate", "--seconds"}) {
    if (word == name || (word.size() > name.size() && word.substr(0, name.size()) == name &&
                         word[name.size()] == '=')) {
      return name;
    }
  }
  return {};
}

const char* needs(std::string_view name) {
  if (name == "--wav") return "a file name";
  if (name == "--interleave") return "a size";
  return "a number";
}

// Sets the option `name` from `value`; the usage error, or "".
std::string takevalue(options& o, std::string_view name, const std::string& value) {
  const std::string quoted = "'" + value + "'";
  if (name == "--top") {
    const std::optional<std::size_t> n = parsetop(value);
    if (!n) return badtop(value);
    o.top = n;
  } else if (name == "--wav") {
    if (value.empty()) return "--wav needs a file name";
    if (value == "-") return "--wav writes no standard output; name a file (./- for a file named -)";
    o.wav = value;
  } else if (name == "--interleave") {
    o.interleave = parseinterleave(value);
    if (!o.interleave) {
      return "--interleave takes a positive multiple of 16 up to 0x7ffffff0, such as 0x800 "
             "or 2048, not " + quoted;
    }
  } else if (name == "--rate") {
    o.rate = parserate(value);
    if (!o.rate) return "--rate takes a number of Hz from 3000 to 384000, not " + quoted;
  } else {
    o.seconds = parseseconds(value);
    if (!o.seconds) return "--seconds takes a positive number such as 10 or 2.5, not " + quoted;
  }
  return {};
}

bool writestdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "%s: error writing standard output\n", program);
  return false;
}

// What the probe says about one file, as text or JSON, or why it cannot be
// read.
void report(const options& o, const std::string& path, const outcome& result, std::size_t top,
            shell s) {
  if (result.result.readfailed) {
    // Standard output first, so that the lines keep their order when both
    // go to one terminal or file.
    std::fflush(stdout);
    complain(path, result.error);
    if (o.json) std::fputs(jsonerror(path, result.error).c_str(), stdout);
  } else if (o.json) {
    std::fputs(jsonreport(path, result.result, top).c_str(), stdout);
  } else {
    std::fputs(textreport(path, result.result, top, s, pathseparators()).c_str(), stdout);
  }
  std::fflush(stdout);  // a file at a time, for whoever reads as it goes
}

// The WAV file being written: OUT opened, checked against the input, emptied
// and guarded, so that from then on any failure or interrupt removes it.
class wavoutput {
 public:
  explicit wavoutput(const std::string& path) : path_(path) {}

  // False, with the message given, when OUT cannot be opened or is the input.
  bool open(const inputfile& input, const std::string& inputpath) {
    ignorewritesignals();
    if (!output_.open(path_.c_str())) {
      complain(path_, outputerror("cannot be opened"));
      return false;
    }
    // Compared before emptying, so that refusing leaves the input untouched.
    if (output_.sameas(input)) {
      complain(path_, "is the same file as " + displaypath(inputpath) + "; nothing written");
      return false;
    }
    output_.guard(path_.c_str());
    return true;
  }

  // Decodes `input` into OUT; "" when it is all written, else the message
  // (about `failed`, the input's path or OUT's).
  std::string write(inputfile& input, const std::string& inputpath, const wav::settings& s,
                    const std::string*& failed) {
    failed = &path_;
    if (!output_.empty()) return outputerror("cannot be emptied");
    passresult written = passresult::writefailed;
    try {
      written = wav::writewav(input, output_, s);
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    if (written == passresult::readfailed) {
      failed = &inputpath;
      const std::string words = input.error();
      return words.empty() ? "the file became shorter while it was read" : words;
    }
    if (written == passresult::writefailed) return outputerror("cannot be written");
    closed_ = true;
    if (!output_.close()) return outputerror("cannot be written");
    return {};
  }

  // The end of the run: OUT kept when `ok`, else closed (Windows removes no
  // open file) and removed.
  void finish(bool ok) {
    if (!ok) {
      if (!closed_) (void)output_.close();
      output_.discard(path_.c_str());
    }
    output_.keep();
  }

 private:
  std::string outputerror(const char* otherwise) const {
    const std::string words = output_.error();
    return words.empty() ? otherwise : words;
  }

  const std::string& path_;
  outputfile output_;
  bool closed_ = false;
};

wav::settings settingsof(const options& o, std::uint64_t interleave) {
  wav::settings settings;
  settings.interleave = interleave;
  settings.rate = o.rate.value_or(wav::defaultrate);
  if (o.seconds) settings.samples = o.seconds->samples(settings.rate);
  return settings;
}

// --wav with --interleave: the decode needs nothing from the probe, so the
// two run side by side, the decode on a thread of its own with its own
// opening of FILE, and the report comes out as soon as the probe is done.
// Both take about as long on a large file; one after the other took twice
// the time. `decodeinput` is FILE, open and regular.
int probewhiledecoding(const options& o, std::size_t top, shell s, inputfile& decodeinput) {
  const std::string& path = o.files.front();
  wavoutput out(*o.wav);
  if (!out.open(decodeinput, path)) return 2;
  const wav::settings settings = settingsof(o, *o.interleave);
  std::string failure;
  const std::string* failed = nullptr;
  std::thread decoder([&] { failure = out.write(decodeinput, path, settings, failed); });
  inputfile input;
  outcome result;
  try {
    result = probefile(path, top, input);
  } catch (...) {
    decoder.join();
    throw;
  }
  report(o, path, result, top, s);
  const bool reported = writestdout();
  decoder.join();
  decodeinput.close();
  // The report must be about the file decoded: the same one, both opened.
  if (failure.empty() && !result.result.readfailed && !input.sameas(decodeinput)) {
    failure = "the file was replaced while it was read";
    failed = &path;
  }
  const bool ok = failure.empty() && reported && !result.result.readfailed;
  out.finish(ok);
  // A read failure of the probe's was reported with the report; FILE's own
  // failure is said once.
  if (!failure.empty() && !(result.result.readfailed && failed == &path)) {
    complain(*failed, failure);
  }
  return ok ? 0 : 2;
}

// --wav: the report on the one FILE, then its WAV. Nothing is left at OUT
// unless the whole WAV was written: every failure, and an interrupt, removes
// what was written.
int probeandwrite(const options& o, std::size_t top, shell s) {
  const std::string& path = o.files.front();
  if (o.interleave) {
    inputfile decodeinput;
    // Otherwise the probe finds out why not, and says it.
    if (path != "-" && decodeinput.open(path.c_str()) && decodeinput.isregular()) {
      return probewhiledecoding(o, top, s, decodeinput);
    }
  }
  inputfile input;
  const outcome result = probefile(path, top, input);
  report(o, path, result, top, s);
  if (!writestdout() || result.result.readfailed) return 2;
  const finding& f = result.result;
  std::uint64_t interleave = 0;
  int status = 0;
  if (o.interleave) {
    interleave = *o.interleave;
  } else if (found(f)) {
    interleave = f.interleave;
    status = exitstatus({f});
  } else if (f.why == reason::onechannel) {
    status = 1;  // written as mono
  } else {
    complain(path, "no interleave found; give --interleave");
    return 1;
  }
  wavoutput out(*o.wav);
  if (!out.open(input, path)) return 2;
  const std::string* failed = nullptr;
  const std::string failure = out.write(input, path, settingsof(o, interleave), failed);
  input.close();
  out.finish(failure.empty());
  if (failure.empty()) return status;
  complain(*failed, failure);
  return 2;
}

}  // namespace

std::uint64_t duration::samples(std::uint32_t rate) const {
  // The samples whose start lies before the end: the ceiling of the product.
  constexpr std::uint64_t billion = 1000000000;
  return seconds * rate + (nanoseconds * rate + billion - 1) / billion;
}

std::optional<std::uint64_t> parseinterleave(std::string_view word) {
  word = trimmed(word);
  constexpr std::uint64_t largest = 0x7ffffff0;
  std::uint64_t base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    int digit = -1;
    if (isdigit(c)) digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // Past the largest it stays past it, without wrapping.
    value = std::min(value * base + static_cast<std::uint64_t>(digit), largest + 1);
  }
  if (value == 0 || value % 16 != 0 || value > largest) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parserate(std::string_view word) {
  if (word.empty() || word.size() > 6) return std::nullopt;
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
    } else if (const std::string_view name = valued(w); !name.empty()) {
      std::string value;
      if (w == name) {
        if (i + 1 == words.size()) {
          if (o.error.empty()) o.error = std::string(name) + " needs " + needs(name);
          continue;
        }
        value = words[++i];
      } else {
        value = w.substr(name.size() + 1);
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
  if (o.error.empty() && !o.wav) {
    if (o.interleave) o.error = "--interleave is only for --wav";
    else if (o.rate) o.error = "--rate is only for --wav";
    else if (o.seconds) o.error = "--seconds is only for --wav";
  }
  if (o.error.empty() && o.wav && o.files.size() > 1) {
    o.error = std::string("--wav takes one FILE, not ") + std::to_string(o.files.size());
  }
  if (o.error.empty() && !o.help && !o.version && o.files.empty()) o.error = "no FILE given";
  if (!o.error.empty() && (o.help || o.version)) o.error.clear();
  return o;
}

std::size_t candidatecount(const options& o) {
  if (o.top) return *o.top;
  return o.json ? defaulttop : 0;
}

std::string outputname(std::string_view path, std::string_view separators) {
  const std::size_t slash = path.find_last_of(separators);
  std::size_t namestart = slash == std::string_view::npos ? 0 : slash + 1;
  // The dots that start a name ("..hidden") start no extension.
  while (namestart < path.size() && path[namestart] == '.') ++namestart;
  const std::size_t dot = path.rfind('.');
  std::string out(path);
  if (dot == std::string_view::npos || dot < namestart) return out + ".4000";
  out.insert(dot, ".4000");
  return out;
}

std::string shellquote(std::string_view word, shell s) {
  if (s == shell::windows) {
    // Windows names hold no '"', so the quotes need no escapes.
    if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
          return windowssafe(static_cast<unsigned char>(c));
        })) {
      return std::string(word);
    }
    return std::string("\"").append(word) + "\"";
  }
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return posixsafe(static_cast<unsigned char>(c));
      })) {
    return std::string(word);
  }
  if (hascontrol(word) || !isvalidutf8(word)) return dollarquote(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string jsonstring(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const std::size_t n = utf8length(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      text.remove_prefix(1);
      continue;
    }
    if (n > 1) {
      out.append(text.substr(0, n));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      out += "\\u00";
      out += hexdigit(c >> 4U);
      out += hexdigit(c);
    } else {
      out += static_cast<char>(c);
    }
    text.remove_prefix(n);
  }
  out += '"';
  return out;
}

std::string jsonnumber(double value) {
  if (std::isnan(value)) value = std::numeric_limits<double>::lowest();
  if (std::isinf(value)) {
    value = value > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  }
  if (value == 0) return "0";  // also for -0, which some readers refuse
  // The fewest digits that read back as the same number. The program never
  // sets a locale, so the decimal point is '.'.
  char buffer[40];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

std::string interleavewords(std::uint64_t interleave) {
  return hex(interleave) + " (" + std::to_string(interleave) + ")";
}

std::string textreport(std::string_view path, const finding& f, std::size_t top, shell s,
                       std::string_view separators) {
  std::string out = displaypath(path) + ": ";
  if (found(f)) {
    out += interleavewords(f.interleave) + ", " + word(f.sure) + "\n";
  } else {
    out += std::string("no interleave: ") + reasonwords(f.why) + "\n";
  }
  // Said only of channels whose blocks were found: silence is "identical" too.
  if (found(f) && f.identical) out += "  the channels are identical\n";
  const std::size_t listed = std::min(top, f.candidates.size());
  for (std::size_t i = 0; i < listed; ++i) {
    const candidate& c = f.candidates[i];
    out += std::string("  candidate ") + std::to_string(i + 1) + ": " +
           interleavewords(c.interleave) + ", score " + scorewords(c.score) + "\n";
  }
  if (!found(f)) return out;
  if (f.interleave == targetinterleave) return out + "  no conversion needed\n";
  out += std::string("  weftor ") + shellquote(path, s) + " " +
         shellquote(outputname(path, separators), s) + " " + std::to_string(f.interleave) + " " +
         std::to_string(targetinterleave) + "\n";
  return out;
}

std::string jsonreport(std::string_view path, const finding& f, std::size_t top) {
  const bool has = found(f);
  std::string out = std::string("{\"file\":") + jsonstring(path);
  out +=
      std::string(",\"interleave\":") + (has ? std::to_string(f.interleave) : std::string("null"));
  out += std::string(",\"confidence\":") + jsonstring(has ? word(f.sure) : "none");
  out += std::string(",\"identical\":") + (f.identical ? "true" : "false");
  out += std::string(",\"spuadpcm\":") + (f.spuadpcm ? "true" : "false");
  const std::string why = has ? "" : word(f.why);
  out += ",\"reason\":" + (why.empty() ? std::string("null") : jsonstring(why));
  out += ",\"candidates\":[";
  const std::size_t listed = std::min(top, f.candidates.size());
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) out += ',';
    out += std::string("{\"interleave\":") + std::to_string(f.candidates[i].interleave) +
           ",\"score\":" + jsonnumber(f.candidates[i].score) + "}";
  }
  out += "],\"error\":null}\n";
  return out;
}

std::string jsonerror(std::string_view path, std::string_view message) {
  return std::string("{\"file\":") + jsonstring(path) +
         ",\"interleave\":null,\"confidence\":null,\"identical\":null,\"spuadpcm\":null,"
         "\"reason\":null,\"candidates\":null,\"error\":" +
         jsonstring(message) + "}\n";
}

int exitstatus(const std::vector<finding>& findings) {
  int status = 0;
  for (const finding& f : findings) {
    if (f.readfailed) return 2;
    if (!found(f) || f.sure == confidence::unsure) status = 1;
  }
  return status;
}

int runprobe(int argc, char** argv) {
  const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  const options o = parsearguments(words);
  if (!o.error.empty()) {
    std::fprintf(stderr, "%s: %s\n%sTry 'weftor-probe --help' for more.\n", program,
                 o.error.c_str(), usageline);
    return 2;
  }
  if (o.help || o.version) {
    if (o.help) {
      std::fputs(helptext, stdout);
    } else {
      std::printf("%s %s\n", program, WEFTOR_VERSION);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "%s: error writing standard output\n", program);
      return 2;
    }
    return 0;
  }
  const std::size_t top = candidatecount(o);
  const shell s = windowsshell() ? shell::windows : shell::posix;
  std::vector<finding> findings;
  if (o.wav) return probeandwrite(o, top, s);
  for (const std::string& path : o.files) {
    inputfile input;
    const outcome result = probefile(path, top, input);
    findings.push_back(result.result);
    report(o, path, result, top, s);
  }
  if (!writestdout()) return 2;
  return exitstatus(findings);
}

}  // namespace weftor::probe
