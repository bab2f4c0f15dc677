/*
 * Pins the exact text the quoting functions return, then holds two of them against independent
 * readers. Most tests are tables of an input and its expected output, run in a loop that prints
 * the input when a row fails. The shell test goes further: it writes each quoted word into a
 * script, runs it and compares the bytes that come back. The JSON string test compares jsonstring
 * with a second encoder built on its own UTF-8 decoder, so a mistake in the byte ranges of one
 * shows up as a difference.
 */
#include "report/quoting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace weftor::probe {
namespace {

// Both members are std::string rather than pointers, so a row built with an explicit length can
// hold a zero byte.
struct quoted {
  std::string word;
  std::string expected;
};

TEST(ShellQuote, PosixQuotesOnlyWhatNeedsIt) {
  // The mixed rows show which form wins. "it's" followed by 0xFF is not valid UTF-8, so its quote
  // is escaped as \' inside $'...' and not as '\''. In the last row the complete three-byte
  // sequence stays as it is, while the two bytes of the cut one become \xe9 and \x9f.
  const quoted rows[] = {
      {"music.raw", "music.raw"},
      {"dir/m-1_2+3,4:5@6%7.raw", "dir/m-1_2+3,4:5@6%7.raw"},
      {"-leading-dash", "-leading-dash"},
      {"", "''"},
      {"my music.raw", "'my music.raw'"},
      {"it's.raw", "'it'\\''s.raw'"},
      {"$HOME*?[a]{b}", "'$HOME*?[a]{b}'"},
      {"~user", "'~user'"},
      {"=cmd", "'=cmd'"},
      {"a\\b\"c`d!e", "'a\\b\"c`d!e'"},
      {"\xe9\x9f\xb3.bin", "'\xe9\x9f\xb3.bin'"},
      // Control characters and bytes that are not UTF-8 in escapes, which a
      // terminal copies faithfully.
      {"a\nb", "$'a\\nb'"},
      {"tab\there", "$'tab\\there'"},
      {"esc\x1b[31m", "$'esc\\x1b[31m'"},
      {"\x7f", "$'\\x7f'"},
      {"\xff.raw", "$'\\xff.raw'"},
      {"it's\xff\\", "$'it\\'s\\xff\\\\'"},
      {"\xe9\x9f\xb3\xe9\x9f", "$'\xe9\x9f\xb3\\xe9\\x9f'"},
  };
  for (const quoted& r : rows) EXPECT_EQ(shellquote(r.word, shell::posix), r.expected) << r.word;
}

TEST(ShellQuote, WindowsUsesDoubleQuotes) {
  // The safe set differs from the POSIX one: backslash and colon stay bare here, while a comma or
  // "@" brings on the quotes.
  const quoted rows[] = {
      {"music.raw", "music.raw"},
      {"C:\\Music\\bgm.raw", "C:\\Music\\bgm.raw"},
      {"", "\"\""},
      {"my music.raw", "\"my music.raw\""},
      {"a,b;c=d", "\"a,b;c=d\""},
      {"a&b|c", "\"a&b|c\""},
      {"@list", "\"@list\""},
      {"\xe9\x9f\xb3.bin", "\"\xe9\x9f\xb3.bin\""},
  };
  for (const quoted& r : rows) EXPECT_EQ(shellquote(r.word, shell::windows), r.expected) << r.word;
}

// A message line shows the path as given, quoted only where control
// characters would break the line or the terminal.
TEST(DisplayPath, QuotesOnlyControlCharacters) {
  // A byte that is not UTF-8 does not trigger quoting by itself, so "\xff.raw" comes back
  // unchanged. Once a control character does, the same byte is escaped too, as the last row shows.
  const quoted rows[] = {
      {"music.raw", "music.raw"},
      {"my music's.raw", "my music's.raw"},
      {"$HOME/*.raw", "$HOME/*.raw"},
      {"\xff.raw", "\xff.raw"},
      {"", ""},
      {"a\nb", "$'a\\nb'"},
      {"esc\x1b[31m\xff", "$'esc\\x1b[31m\\xff'"},
  };
  for (const quoted& r : rows) EXPECT_EQ(displaypath(r.word), r.expected) << r.word;
}

// What a shell makes of the quoted words: each is printed back by printf and
// must come out byte for byte. bash reads every form; sh (dash on Debian)
// every form but $'...'.
TEST(ShellQuote, ShellsReadTheWordsBack) {
  // A nonzero status skips the whole test, the sh rounds included.
  if (std::system("bash -c true") != 0) GTEST_SKIP() << "bash is not installed";
  const std::vector<std::string> words = {
      "plain.raw",    "",
      "my music.raw", "it's",
      "''\\''",       "$HOME `x` $(y) *",
      "~x",           "=x",
      "a\nb",         "\t\x01\x1b\x7f",
      "\xff\xfe\x80", "\xe9\x9f\xb3 \xe9\x9f",
      "-n",           "'\\x41'",
  };
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "weftor-quote";
  std::filesystem::create_directories(dir);
  for (const char* sh : {"bash", "sh"}) {
    for (const std::string& w : words) {
      const std::string q = shellquote(w, shell::posix);
      // The prefix identifies the form without doubt: a word that itself starts with "$" is put in
      // single quotes, so its quoted text starts with a quote.
      if (std::string(sh) == "sh" && q.rfind("$'", 0) == 0) continue;
      const std::filesystem::path script = dir / "quote.sh";
      const std::filesystem::path out = dir / "out";
      {
        // The inner scope closes the stream, so the script is flushed to disk before the shell
        // opens it.
        std::ofstream f(script, std::ios::binary);
        // The word is an argument of '%s' and not the format, so printf leaves its percent signs
        // and backslashes alone, and no line feed is added. Going through a script file also keeps
        // the shell behind std::system from parsing the word first.
        f << "printf '%s' " << q << " > '" << out.string() << "'\n";
      }
      // A failed run ends the test here, since comparing the output file would then say nothing
      // about the quoting.
      ASSERT_EQ(std::system((std::string(sh) + " '" + script.string() + "'").c_str()), 0) << q;
      std::ifstream in(out, std::ios::binary);
      // istreambuf_iterator hands over raw bytes; formatted extraction would drop the spaces, tabs
      // and line feeds under test.
      const std::string back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(back, w) << sh << " read " << q;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(JsonString, EscapesAndReplacesEveryBadByte) {
  // A std::string, so that the rows can join it to literals with +.
  const std::string fffd = "\xEF\xBF\xBD";
  const quoted rows[] = {
      {"", "\"\""},
      {"music.raw", "\"music.raw\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\n\t\r\b\f", "\"\\n\\t\\r\\u0008\\u000c\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\xe9\x9f\xb3", "\"\xe9\x9f\xb3\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xff", "\"" + fffd + "\""},
      {"\x80"
       "a",
       "\"" + fffd + "a\""},
      // A sequence cut short: one replacement per byte.
      {"\xe9\x9f"
       "A",
       "\"" + fffd + fffd + "A\""},
      {"\xe9\x9f", "\"" + fffd + fffd + "\""},
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      {"\xc0\xaf", "\"" + fffd + fffd + "\""},
      {"\xe0\x80\xaf", "\"" + fffd + fffd + fffd + "\""},
      {"\xed\xa0\x80", "\"" + fffd + fffd + fffd + "\""},
      {"\xf4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
      {"\xf8\x88\x80\x80\x80", "\"" + fffd + fffd + fffd + fffd + fffd + "\""},
      // The last valid forms of each length.
      {"\xdf\xbf\xed\x9f\xbf\xf4\x8f\xbf\xbf", "\"\xdf\xbf\xed\x9f\xbf\xf4\x8f\xbf\xbf\""},
  };
  for (const quoted& r : rows) EXPECT_EQ(jsonstring(r.word), r.expected) << r.word;
}

// UTF-8 decoded the long way, by code point, for comparing with jsonstring:
// the code point of the valid sequence at `s[i]` and its length, or 0 bytes.
std::pair<std::uint32_t, std::size_t> decodeone(const std::string& s, std::size_t i) {
  // The step through unsigned char matters where char is signed: 0xC3 would otherwise widen to
  // 0xFFFFFFC3 and fail the shifts below.
  const auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
  };
  const std::uint32_t first = b(i);
  // The leading bits give the length: 0xC3 >> 5 is 6, so two bytes. Continuation bytes and 0xF8
  // upwards give 0. C0, C1 and F5 to F7 pass here and are refused later by the value they decode
  // to.
  std::size_t length = first < 0x80       ? 1
                       : first >> 5 == 6  ? 2
                       : first >> 4 == 14 ? 3
                       : first >> 3 == 30 ? 4
                                          : 0;
  if (length == 0 || i + length > s.size()) return {0, 0};
  // The mask drops the length bits, leaving 0x1F, 0x0F or 0x07 for two, three or four bytes. E9 9F
  // B3 starts as 9, becomes 0x25F, then 0x97F3.
  std::uint32_t cp = length == 1 ? first : first & (0x7FU >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (b(i + k) >> 6 != 2) return {0, 0};
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length. C0 AF decodes to 0x2F,
  // below 0x80, and is refused as overlong.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  // A zero byte gives code point 0 with length 1, so callers must test the length, not the code
  // point.
  return {cp, length};
}

// What jsonstring must make of `s`, built from decodeone.
std::string expectedjson(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, length] = decodeone(s, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the next is tried as a fresh start: E9 9F 41 gives two
      // replacements and then "A".
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n' || cp == '\r' || cp == '\t') {
      out += cp == '\n' ? "\\n" : cp == '\r' ? "\\r" : "\\t";
    } else if (cp < 0x20) {
      // Room for the six characters of the escape and the terminating zero.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
      out += buffer;
    } else {
      out.append(s, i, length);
    }
    i += length;
  }
  return out + "\"";
}

TEST(JsonString, AgreesWithADecoderByCodePoint) {
  // Every string of one and two bytes, and three and four bytes around the
  // edges of each range.
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back(std::string(1, static_cast<char>(a)));
    // The braces build a string from the listed characters, so zero bytes are kept.
    for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  // Both sides of each limit on a second byte: 7F/80 and BF/C0 for continuation bytes, 9F/A0 for
  // E0 and ED, 8F/90 for F0 and F4.
  const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int a = 0xC0; a < 256; ++a) {
    for (int b : edges) {
      for (int c : edges) {
        inputs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (int d : edges) {
          inputs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                            static_cast<char>(d)});
        }
      }
    }
  }
  int wrong = 0;
  for (const std::string& in : inputs) {
    // The count goes up only on a mismatch, because && evaluates it last. The first five are
    // printed; later ones are still counted for the final check.
    if (jsonstring(in) != expectedjson(in) && ++wrong <= 5) {
      ADD_FAILURE() << testing::PrintToString(in) << " gives "
                    << testing::PrintToString(jsonstring(in));
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(JsonNumber, ReadsBackAndStaysFinite) {
  // 123456789 makes the digit search go on: six digits read back as 123457000, and nine are the
  // first to match.
  for (double v : {0.5, 0.1, 1.0 / 3, -2.75, 1e-300, 123456789.0, 1e300, 5e-324,
                   std::numeric_limits<double>::max()}) {
    const std::string text = jsonnumber(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    // Reading back alone would accept "inf", which strtod understands but JSON does not.
    EXPECT_EQ(text.find_first_not_of("0123456789.-+e"), std::string::npos) << text;
  }
  EXPECT_EQ(jsonnumber(0.1), "0.1");
  // Compared as text, since -0.0 == 0.0 would hide a minus sign. The values below cannot go in the
  // loop either, as they are replaced and do not read back as themselves.
  EXPECT_EQ(jsonnumber(-0.0), "0");
  EXPECT_EQ(jsonnumber(std::numeric_limits<double>::infinity()), "1.7976931348623157e+308");
  EXPECT_EQ(jsonnumber(-std::numeric_limits<double>::infinity()), "-1.7976931348623157e+308");
  EXPECT_EQ(jsonnumber(std::numeric_limits<double>::quiet_NaN()), "-1.7976931348623157e+308");
}

}  // namespace
}  // namespace weftor::probe
