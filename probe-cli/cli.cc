#include "probe-cli/cli.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>

#include "platform/platform.h"

namespace weftor::probe {
namespace {

// Strings here are built from a std::string on the left: g++ 12 at -O3
// warns (-Wrestrict, wrongly) about "literal" + std::string&&.

constexpr const char* program = "weftor-probe";

constexpr const char* usageline = "Usage: weftor-probe [--json] [--top N] FILE...\n";

// At most 23 lines of at most 79 columns: it fits a terminal's first screen.
constexpr const char* helptext =
    "Usage: weftor-probe [--json] [--top N] FILE...\n"
    "Finds the interleave of two-channel SPU ADPCM files without a header: the\n"
    "block size in which the 16-byte frames of the two channels alternate. For\n"
    "each FILE it prints the interleave in hex and decimal, how sure it is\n"
    "(certain, likely or unsure) or why there is none, and the weftor command\n"
    "that converts the file to blocks of 0x4000.\n"
    "\n"
    "Options:\n"
    "  --json      one JSON object per file, one per line\n"
    "  --top N     list the N best candidates, 0 to 100 (--json lists 3 unless\n"
    "              told otherwise)\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "  --          end the options: every later word is a FILE\n"
    "\n"
    "Exit status: 0 when every file has a certain or likely interleave; 1 when\n"
    "any file is unsure or has none; 2 on a usage error or when a file cannot\n"
    "be read (the other files are still reported).\n"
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

outcome probefile(const std::string& path, std::size_t top) {
  outcome o;
  o.result.readfailed = true;
  if (path == "-") {
    o.error = "standard input is not read; name a file (./- for a file named -)";
    return o;
  }
  inputfile input;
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

}  // namespace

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
    } else if (w == "--top" || w.rfind("--top=", 0) == 0) {
      std::string value;
      if (w == "--top") {
        if (i + 1 == words.size()) {
          if (o.error.empty()) o.error = "--top needs a number";
          continue;
        }
        value = words[++i];
      } else {
        value = w.substr(6);
      }
      const std::optional<std::size_t> n = parsetop(value);
      if (n) {
        o.top = n;
      } else if (o.error.empty()) {
        o.error = badtop(value);
      }
    } else {
      if (o.error.empty()) o.error = "unknown option '" + w + "'";
      // What follows an unknown option may be its value, not a file: stop
      // reading, so that help asked for after a typo is not taken either.
      break;
    }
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
  for (const std::string& path : o.files) {
    const outcome result = probefile(path, top);
    findings.push_back(result.result);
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: error writing standard output\n", program);
    return 2;
  }
  return exitstatus(findings);
}

}  // namespace weftor::probe
