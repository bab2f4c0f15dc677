#include "report/quoting.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace weftor::probe {
namespace {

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

// `prefix`, then `text` between two `quote`s: each UTF-8 sequence of more
// than one byte as it is, `quote` and '\\' after a backslash, a line feed and
// a tab as \n and \t, and every other byte as `other` writes it to `out`
// (told whether the byte is valid UTF-8 on its own).
template <typename Other>
std::string quoted(std::string_view prefix, std::string_view text, char quote, Other other) {
  std::string out(prefix);
  out += quote;
  while (!text.empty()) {
    const std::size_t n = utf8length(text);
    if (n > 1) {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
      continue;
    }
    const char c = text[0];
    text.remove_prefix(1);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      other(out, static_cast<unsigned char>(c), n == 1);
    }
  }
  out += quote;
  return out;
}

// $'...' (bash, zsh, ksh, busybox sh and POSIX.1-2024): every byte of the
// word can be written, so a non-UTF-8 name survives a copy and paste.
std::string dollarquote(std::string_view word) {
  const auto other = [](std::string& out, unsigned char c, bool valid) {
    if (valid && !iscontrol(c)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hexdigit(c >> 4U);
      out += hexdigit(c);
    }
  };
  return quoted("$", word, '\'', other);
}

}  // namespace

std::string shellquote(std::string_view word, shell s) {
  if (s == shell::windows) {
    // Windows names hold no '"', so the quotes need no escapes.
    if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
          return windowssafe(static_cast<unsigned char>(c));
        })) {
      return std::string(word);
    }
    // From a std::string on the left: g++ 12 at -O3 warns (-Wrestrict,
    // wrongly) about "literal" + std::string&&.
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

std::string displaypath(std::string_view path) {
  return hascontrol(path) ? dollarquote(path) : std::string(path);
}

std::string jsonstring(std::string_view text) {
  const auto other = [](std::string& out, unsigned char c, bool valid) {
    if (!valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      out += "\\u00";
      out += hexdigit(c >> 4U);
      out += hexdigit(c);
    } else {
      out += static_cast<char>(c);
    }
  };
  return quoted("", text, '"', other);
}

std::string jsonnumber(double value) {
  if (std::isnan(value)) value = std::numeric_limits<double>::lowest();
  if (std::isinf(value)) {
    value = value > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  }
  if (value == 0) return "0";  // also for -0, which some readers refuse
  // The fewest digits that read back as the same number. Neither the
  // program nor the page sets a locale, so the decimal point is '.'.
  char buffer[40];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

}  // namespace weftor::probe
