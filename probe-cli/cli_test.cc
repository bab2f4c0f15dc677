/*
 * Pins down the command-line layer without running an analysis: findings are built by hand and the
 * exact output text is compared. Most tests are tables of input and expected result, looped over
 * with the input streamed into the failure message, so a new case is usually one more row. Two
 * functions get a second opinion besides their table: POSIX quoting is read back by real shells,
 * and JSON escaping is compared with a separate UTF-8 decoder written here. The shell round trip
 * writes to the test temp directory and is skipped without bash; the other tests touch no files.
 */
#include "probe-cli/cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace weftor::probe {
namespace {

// The rows fix which dot counts as the start of the extension. "music.tar.gz" splits at the last
// dot, and "music." has an empty extension, so the insertion still goes before its dot.
// "dir.d/music" guards against finding a dot in a directory name, which would give
// "dir.4000.d/music". The last row shows that the name is handled as bytes and need not be UTF-8.
TEST(OutputName, PutsTheTargetBeforeTheExtensionOfTheLastName) {
  struct row {
    const char* path;
    const char* separators;
    const char* expected;
  };
  const row rows[] = {
      {"music.raw", "/", "music.4000.raw"},
      {"music", "/", "music.4000"},
      {"music.tar.gz", "/", "music.tar.4000.gz"},
      {"music.", "/", "music.4000."},
      {".hidden", "/", ".hidden.4000"},
      {"..hidden", "/", "..hidden.4000"},
      {".hidden.raw", "/", ".hidden.4000.raw"},
      {"dir.d/music", "/", "dir.d/music.4000"},
      {"dir.d/music.raw", "/", "dir.d/music.4000.raw"},
      {"dir.d/.hidden", "/", "dir.d/.hidden.4000"},
      {"./music", "/", "./music.4000"},
      {"../x.y/z", "/", "../x.y/z.4000"},
      {"/abs/m.vag", "/", "/abs/m.4000.vag"},
      // A backslash is part of a POSIX name, a separator on Windows.
      {"a.b\\music", "/", "a.4000.b\\music"},
      {"a.b\\music", "/\\:", "a.b\\music.4000"},
      {"C:music", "/\\:", "C:music.4000"},
      {"C:\\My Music.d\\bgm.raw", "/\\:", "C:\\My Music.d\\bgm.4000.raw"},
      {"\xff\xfe.raw", "/", "\xff\xfe.4000.raw"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(outputname(r.path, r.separators), r.expected) << r.path;
  }
}

// Shared by the shell and JSON tables. Both members are std::string rather than const char*
// because a JSON row holds a NUL byte in the middle of its word, and some expected values are
// built by concatenation.
struct quoted {
  std::string word;
  std::string expected;
};

// Covers the choice among the three forms. Inside plain single quotes nothing can be escaped, so a
// quote in the word closes the string, adds \' and opens it again: it's becomes 'it'\''s'. In the
// $'...' form the quote and the backslash take a backslash instead. The last row mixes both kinds
// of bytes: the complete sequence e9 9f b3 stays raw, while the cut-off e9 9f after it is escaped
// byte by byte.
TEST(ShellQuote, PosixQuotesOnlyWhatNeedsIt) {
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

// A backslash separates directories here, so it must not force quotes as it does for POSIX. The
// comma, semicolon and equals sign do force them, since cmd.exe splits arguments there, and so
// does a leading @, which PowerShell reads as splatting.
TEST(ShellQuote, WindowsUsesDoubleQuotes) {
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

// What a shell makes of the quoted words: each is printed back by printf and
// must come out byte for byte. bash reads every form; sh (dash on Debian)
// every form but $'...'.
TEST(ShellQuote, ShellsReadTheWordsBack) {
  // A nonzero status means that bash could not be started, so the test is skipped rather than
  // failed on a machine without it.
  if (std::system("bash -c true") != 0) GTEST_SKIP() << "bash is not installed";
  // The words aim at what a shell would change if quoting were wrong: expansion of variables,
  // commands and globs, a leading ~ or =, line feeds and raw bytes. The last word contains a
  // literal backslash sequence, which must come back as those characters and not as the letter A.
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
      // rfind with position 0 can match only at the very start, so this is a "starts with" check.
      // It leaves out just the words quoted as $'...', which plain sh need not understand.
      if (std::string(sh) == "sh" && q.rfind("$'", 0) == 0) continue;
      const std::filesystem::path script = dir / "quote.sh";
      const std::filesystem::path out = dir / "out";
      {
        // The inner block closes the stream, and so flushes the script to disk, before the shell
        // is started on it.
        std::ofstream f(script, std::ios::binary);
        // The word goes through a script file because std::system itself passes its command
        // through a shell, which would add a second layer of quoting. printf '%s' adds no line
        // feed, so the output file holds exactly the bytes of the word.
        f << "printf '%s' " << q << " > '" << out.string() << "'\n";
      }
      // Must stop the test on failure: after a syntax error in the script, the output file could
      // still hold the previous word, and the comparison below would be misleading.
      ASSERT_EQ(std::system((std::string(sh) + " '" + script.string() + "'").c_str()), 0) << q;
      std::ifstream in(out, std::ios::binary);
      // The stream-buffer iterators keep white space, which formatted reading would skip. The
      // braces matter too: with parentheses this line would declare a function.
      const std::string back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(back, w) << sh << " read " << q;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(JsonString, EscapesAndReplacesEveryBadByte) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Words with a NUL are given an explicit length, since a plain literal would end at it. Some
  // literals are split in two because a hex escape swallows any hex digit after it: "\x80a" would
  // be one escape. Of the invalid forms, c0 af would decode to "/" (0x2F), ed a0 80 to the
  // surrogate U+D800 and f4 90 80 80 to U+110000.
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
  // The step through unsigned char is needed where char is signed: 0xE9 would otherwise widen to
  // 0xFFFFFFE9 and match none of the lead patterns below.
  const auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
  };
  const std::uint32_t first = b(i);
  // The leading one bits give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
  // Continuation bytes (0x80 to 0xBF) and 0xF8 upwards match nothing and give 0, which marks them
  // invalid as a first byte.
  std::size_t length = first < 0x80       ? 1
                       : first >> 5 == 6  ? 2
                       : first >> 4 == 14 ? 3
                       : first >> 3 == 30 ? 4
                                          : 0;
  if (length == 0 || i + length > s.size()) return {0, 0};
  // The shifted mask strips the length bits from the first byte: for length 3 it is 0x7F >> 3 =
  // 0x0F. Each later byte then adds six bits. For e9 9f b3 the value goes 0x9, 0x25F, 0x97F3.
  std::uint32_t cp = length == 1 ? first : first & (0x7FU >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (b(i + k) >> 6 != 2) return {0, 0};
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. Anything smaller is an
  // overlong form, such as c0 af, whose 0x2F is below 0x80. Entry 0 only fills the place, as
  // length 0 has already returned.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  // A NUL byte is valid and returns code point 0 with length 1, so callers must test the length,
  // not the code point, to detect an error.
  return {cp, length};
}

// What jsonstring must make of `s`, built from decodeone.
std::string expectedjson(const std::string& s) {
  std::string out = "\"";
  // The header has no step because the advance differs: one byte after an invalid byte, the whole
  // sequence after a valid one.
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, length] = decodeone(s, i);
    // Moving on by a single byte means the rest of a broken sequence is judged afresh. For e9 9f
    // 41, both e9 and 9f fail on their own and give two replacements, and the "A" survives.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n' || cp == '\r' || cp == '\t') {
      out += cp == '\n' ? "\\n" : cp == '\r' ? "\\r" : "\\t";
    } else if (cp < 0x20) {
      // Eight bytes are enough: backslash, "u", four hex digits and the terminating NUL take
      // seven.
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

// Compares two independent implementations over 158720 strings: 256 of one byte, 65536 of two,
// 7744 of three and 85184 of four. When jsonstring's escaping changes on purpose, expectedjson has
// to change with it.
TEST(JsonString, AgreesWithADecoderByCodePoint) {
  // Every string of one and two bytes, and three and four bytes around the
  // edges of each range.
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  // Neighbouring values sit on both sides of each limit for a second byte: 0x7F/0x80 and 0xBF/0xC0
  // bound continuation bytes, 0x8F/0x90 is where f0 starts and f4 ends, and 0x9F/0xA0 is where e0
  // starts and ed ends.
  const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  // Longer strings start at 0xC0 because lower bytes cannot begin a multibyte sequence; the
  // shorter strings already cover them.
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
    // The short circuit makes the counter rise only on a mismatch. It counts them all but prints
    // just the first five, so a broken escaper does not flood the log.
    if (jsonstring(in) != expectedjson(in) && ++wrong <= 5) {
      ADD_FAILURE() << testing::PrintToString(in) << " gives "
                    << testing::PrintToString(jsonstring(in));
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Exact equality is intended: the shortest text may differ, but it must parse to the same double,
// down to the smallest subnormal 5e-324. The character check rejects words such as "inf" and
// "nan", which strtod would accept but JSON does not.
TEST(JsonNumber, ReadsBackAndStaysFinite) {
  for (double v : {0.5, 0.1, 1.0 / 3, -2.75, 1e-300, 123456789.0, 1e300, 5e-324,
                   std::numeric_limits<double>::max()}) {
    const std::string text = jsonnumber(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789.-+e"), std::string::npos) << text;
  }
  EXPECT_EQ(jsonnumber(0.1), "0.1");
  // Negative zero loses its sign. It compares equal to zero, so the read-back check above could
  // not tell the two texts apart.
  EXPECT_EQ(jsonnumber(-0.0), "0");
  EXPECT_EQ(jsonnumber(std::numeric_limits<double>::infinity()), "1.7976931348623157e+308");
  EXPECT_EQ(jsonnumber(-std::numeric_limits<double>::infinity()), "-1.7976931348623157e+308");
  EXPECT_EQ(jsonnumber(std::numeric_limits<double>::quiet_NaN()), "-1.7976931348623157e+308");
}

// One expected outcome. `ok` says whether the error must be empty; `top` and `files` are compared
// only when it is true, so their values in the error rows are not checked.
struct parsed {
  std::vector<std::string> words;
  bool ok;
  bool help;
  bool version;
  bool json;
  std::optional<std::size_t> top;
  std::vector<std::string> files;
};

// Some rows depend on where parsing stops. After "--top x" it carries on, so a later --help is
// still seen and clears the error; after the unknown "--bogus" it does not, and help stays false.
// "--top 007" is decimal 7, and a repeated --top takes the last value.
TEST(ParseArguments, Table) {
  using v = std::vector<std::string>;
  const std::optional<std::size_t> no;
  const parsed rows[] = {
      {{"a"}, true, false, false, false, no, {"a"}},
      {{"--json", "a", "b"}, true, false, false, true, no, {"a", "b"}},
      {{"a", "--json", "b"}, true, false, false, true, no, {"a", "b"}},
      {{"--top", "5", "a"}, true, false, false, false, 5, {"a"}},
      {{"--top=0", "a"}, true, false, false, false, 0, {"a"}},
      {{"a", "--top", "100"}, true, false, false, false, 100, {"a"}},
      {{"--top", "3", "--top=7", "a"}, true, false, false, false, 7, {"a"}},
      {{"--top", "007", "a"}, true, false, false, false, 7, {"a"}},
      {{"--", "--json", "-h", "--"}, true, false, false, false, no, {"--json", "-h", "--"}},
      {{"-", "a b", ""}, true, false, false, false, no, {"-", "a b", ""}},
      {{"-h"}, true, true, false, false, no, {}},
      {{"--help", "a"}, true, true, false, false, no, {"a"}},
      {{"--version"}, true, false, true, false, no, {}},
      {{"--top", "x", "--help"}, true, true, false, false, no, {}},
      // Usage errors.
      {{}, false, false, false, false, no, {}},
      {{"--json"}, false, false, false, true, no, {}},
      {{"--", "--help"}, true, false, false, false, no, {"--help"}},
      {{"--top"}, false, false, false, false, no, {}},
      {{"a", "--top"}, false, false, false, false, no, {"a"}},
      {{"--top", "101", "a"}, false, false, false, false, no, {"a"}},
      {{"--top", "1000", "a"}, false, false, false, false, no, {"a"}},
      {{"--top", "-1", "a"}, false, false, false, false, no, {"a"}},
      {{"--top", "+1", "a"}, false, false, false, false, no, {"a"}},
      {{"--top", " 1", "a"}, false, false, false, false, no, {"a"}},
      {{"--top", "1x", "a"}, false, false, false, false, no, {"a"}},
      {{"--top", "", "a"}, false, false, false, false, no, {"a"}},
      {{"--top=", "a"}, false, false, false, false, no, {"a"}},
      {{"--top", "99999999999999999999999", "a"}, false, false, false, false, no, {"a"}},
      {{"-x", "a"}, false, false, false, false, no, {}},
      {{"-hx", "a"}, false, false, false, false, no, {}},
      {{"--json=1", "a"}, false, false, false, false, no, {}},
      {{"--tops", "a"}, false, false, false, false, no, {}},
      {{"--bogus", "--help"}, false, false, false, false, no, {}},
  };
  for (const parsed& r : rows) {
    std::string words;
    // The brackets keep empty words and words with spaces visible in a failure message.
    for (const std::string& w : r.words) words += "[" + w + "]";
    const options o = parsearguments(r.words);
    EXPECT_EQ(o.error.empty(), r.ok) << words << ": " << o.error;
    EXPECT_EQ(o.help, r.help) << words;
    EXPECT_EQ(o.version, r.version) << words;
    EXPECT_EQ(o.json, r.json) << words;
    if (r.ok) {
      EXPECT_EQ(o.top, r.top) << words;
      EXPECT_EQ(o.files, r.files) << words;
    }
  }
  EXPECT_EQ(parsearguments(v{"--top", "101", "a"}).error,
            "--top takes a number from 0 to 100, not '101'");
  EXPECT_EQ(parsearguments(v{"--top"}).error, "--top needs a number");
  EXPECT_EQ(parsearguments(v{}).error, "no FILE given");
  // The first error is the one reported: the unknown option comes before the out-of-range 999.
  EXPECT_EQ(parsearguments(v{"-x", "--top", "999"}).error, "unknown option '-x'");
}

// An explicit --top 0 must win over the JSON default, so "given as 0" and "not given" have to stay
// distinct. Testing the number instead of the optional would list three candidates here.
TEST(CandidateCount, TextListsOnlyWhenAskedJsonThreeByDefault) {
  options o;
  EXPECT_EQ(candidatecount(o), 0U);
  o.json = true;
  EXPECT_EQ(candidatecount(o), defaulttop);
  o.top = 0;
  EXPECT_EQ(candidatecount(o), 0U);
  o.json = false;
  o.top = 5;
  EXPECT_EQ(candidatecount(o), 5U);
}

// A finding with an interleave. The fields it does not set, such as `identical`, keep their
// defaults, and tests that need them set them afterwards.
finding answer(std::uint64_t interleave, confidence sure, std::vector<candidate> candidates = {}) {
  finding f;
  f.interleave = interleave;
  f.sure = sure;
  f.spuadpcm = true;
  f.candidates = std::move(candidates);
  return f;
}

// A finding without an interleave: only the reason is set. The JSON test relies on the defaults of
// the rest, which print as a null interleave, confidence "none" and false flags.
finding noanswer(reason why) {
  finding f;
  f.why = why;
  return f;
}

// Used for the exit status alone, because neither report function accepts a read failure.
finding unreadable() {
  finding f;
  f.readfailed = true;
  return f;
}

// The outcome depends on which kinds of finding are present, not on their order: an unreadable
// file gives 2 whether it comes first, last or between others, and one unsure answer among good
// ones gives 1.
TEST(ExitStatus, TheFirstThatApplies) {
  const finding certain = answer(2048, confidence::certain);
  const finding likely = answer(2048, confidence::likely);
  const finding unsure = answer(2048, confidence::unsure);
  const finding none = noanswer(reason::silence);
  struct row {
    std::vector<finding> findings;
    int status;
  };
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
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(exitstatus(rows[i].findings), rows[i].status) << "row " << i;
  }
}

// Compares whole reports, so spacing and line order count as well. A path is shown plainly in the
// first line when it has spaces or quotes, and is quoted only in the command; with a line feed it
// is escaped in both, which keeps the heading on one line. A `top` above the number of candidates
// lists those there are.
TEST(TextReport, Answers) {
  struct row {
    const char* path;
    finding f;
    std::size_t top;
    shell s;
    const char* expected;
  };
  // Three candidates against a `top` of 2, so the one with the negative score must be cut off. The
  // silent finding is also marked identical, yet its report must not mention the channels, because
  // it has no interleave.
  finding identical = answer(0x30, confidence::likely, {{0x30, 9.5}, {0x60, 2.25}, {0x90, -1}});
  identical.identical = true;
  finding silence = noanswer(reason::silence);
  silence.identical = true;
  const row rows[] = {
      {"music.raw", answer(2048, confidence::certain), 0, shell::posix,
       "music.raw: 0x800 (2048), certain\n"
       "  weftor music.raw music.4000.raw 2048 16384\n"},
      {"dir.d/bgm", answer(0x1A00, confidence::unsure), 0, shell::posix,
       "dir.d/bgm: 0x1a00 (6656), unsure\n"
       "  weftor dir.d/bgm dir.d/bgm.4000 6656 16384\n"},
      {"voice.raw", identical, 2, shell::posix,
       "voice.raw: 0x30 (48), likely\n"
       "  the channels are identical\n"
       "  candidate 1: 0x30 (48), score 9.5\n"
       "  candidate 2: 0x60 (96), score 2.25\n"
       "  weftor voice.raw voice.4000.raw 48 16384\n"},
      {"a.raw", answer(0x20000, confidence::certain, {{0x20000, 1}}), 5, shell::posix,
       "a.raw: 0x20000 (131072), certain\n"
       "  candidate 1: 0x20000 (131072), score 1\n"
       "  weftor a.raw a.4000.raw 131072 16384\n"},
      {"it's mine.raw", answer(16, confidence::certain), 0, shell::posix,
       "it's mine.raw: 0x10 (16), certain\n"
       "  weftor 'it'\\''s mine.raw' 'it'\\''s mine.4000.raw' 16 16384\n"},
      {"a\nb.raw", answer(16, confidence::certain), 0, shell::posix,
       "$'a\\nb.raw': 0x10 (16), certain\n"
       "  weftor $'a\\nb.raw' $'a\\nb.4000.raw' 16 16384\n"},
      {"C:\\My Music\\bgm.raw", answer(2048, confidence::certain), 0, shell::windows,
       "C:\\My Music\\bgm.raw: 0x800 (2048), certain\n"
       "  weftor \"C:\\My Music\\bgm.raw\" \"C:\\My Music\\bgm.4000.raw\" 2048 16384\n"},
      {"done.raw", answer(0x4000, confidence::certain), 0, shell::posix,
       "done.raw: 0x4000 (16384), certain\n"
       "  no conversion needed\n"},
      {"quiet.raw", silence, 3, shell::posix, "quiet.raw: no interleave: silence\n"},
      {"left.raw", noanswer(reason::onechannel), 0, shell::posix,
       "left.raw: no interleave: one channel only\n"},
      {"noise.bin", noanswer(reason::notspuadpcm), 0, shell::posix,
       "noise.bin: no interleave: does not look like SPU ADPCM\n"},
      {"tiny.raw", noanswer(reason::tooshort), 0, shell::posix,
       "tiny.raw: no interleave: too short to tell\n"},
  };
  for (const row& r : rows) {
    const std::string separators = r.s == shell::windows ? "/\\:" : "/";
    EXPECT_EQ(textreport(r.path, r.f, r.top, r.s, separators), r.expected) << r.path;
  }
}

// Key order and nulls are part of what is compared. Four candidates with a limit of 3 show the
// cut, and the scores are exact binary fractions, so their text is short and certain.
TEST(JsonReport, KeysForEachKindOfFinding) {
  finding f =
      answer(2048, confidence::certain, {{2048, 0.75}, {4096, 0.5}, {1024, 0.25}, {512, 0.125}});
  f.identical = true;
  EXPECT_EQ(jsonreport("m\"x\".raw", f, 3),
            "{\"file\":\"m\\\"x\\\".raw\",\"interleave\":2048,\"confidence\":\"certain\","
            "\"identical\":true,\"spuadpcm\":true,\"reason\":null,\"candidates\":["
            "{\"interleave\":2048,\"score\":0.75},{\"interleave\":4096,\"score\":0.5},"
            "{\"interleave\":1024,\"score\":0.25}],\"error\":null}\n");
  // With no candidates to list the key stays and holds an empty array; null is kept for files that
  // could not be read.
  EXPECT_NE(jsonreport("m", f, 0).find("\"candidates\":[],"), std::string::npos);

  EXPECT_EQ(jsonreport("q.raw", noanswer(reason::onechannel), 3),
            "{\"file\":\"q.raw\",\"interleave\":null,\"confidence\":\"none\","
            "\"identical\":false,\"spuadpcm\":false,\"reason\":\"one channel\","
            "\"candidates\":[],\"error\":null}\n");
  EXPECT_NE(jsonreport("q", noanswer(reason::notspuadpcm), 3).find("\"reason\":\"not spu adpcm\""),
            std::string::npos);
  EXPECT_NE(jsonreport("q", noanswer(reason::tooshort), 3).find("\"reason\":\"too short\""),
            std::string::npos);
  EXPECT_NE(jsonreport("q", noanswer(reason::silence), 3).find("\"reason\":\"silence\""),
            std::string::npos);

  // The bad byte in the path becomes U+FFFD, so the "file" value is valid JSON but may differ from
  // the real name on disk.
  EXPECT_EQ(jsonerror("\xff/x", "Permission denied"),
            "{\"file\":\"\xEF\xBF\xBD/x\",\"interleave\":null,\"confidence\":null,"
            "\"identical\":null,\"spuadpcm\":null,\"reason\":null,\"candidates\":null,"
            "\"error\":\"Permission denied\"}\n");
}

// Leading zeros do not mean octal: "000016" is 16. 0x7ffffff0 is the largest value allowed;
// 0x80000000 is a multiple of 16 too but lies above it. Words too long for 64 bits must give
// nothing rather than a wrapped number.
TEST(ParseInterleave, ReadsAsThePageReads) {
  struct row {
    const char* word;
    std::optional<std::uint64_t> value;
  };
  const row rows[] = {
      {"0x800", 0x800}, {"0X800", 0x800}, {"0xABC0", 0xabc0}, {"2048", 2048}, {"16", 16},
      {" 0x40 ", 0x40}, {"\t32\n", 32}, {"0x7ffffff0", 0x7ffffff0}, {"000016", 16},
      {"0", {}}, {"0x0", {}}, {"8", {}}, {"2049", {}}, {"0x7ffffff1", {}}, {"0x80000000", {}},
      {"99999999999999999999999", {}}, {"0xffffffffffffffffff0", {}}, {"-16", {}}, {"+16", {}},
      {"0x", {}}, {"x10", {}}, {"16k", {}}, {"1 6", {}}, {"", {}}, {"0x 10", {}}, {"1e3", {}},
  };
  for (const row& r : rows) EXPECT_EQ(parseinterleave(r.word), r.value) << r.word;
}

// Both ends of the range are included, and white space is refused here, unlike for --interleave.
// 4294967296 is 2^32, one more than the result type can hold.
TEST(ParseRate, WholeHertzInItsRange) {
  struct row {
    const char* word;
    std::optional<std::uint32_t> value;
  };
  const row rows[] = {{"44100", 44100}, {"3000", 3000}, {"384000", 384000}, {"037800", 37800},
                      {"2999", {}},     {"384001", {}}, {"0", {}},          {"", {}},
                      {"44100.0", {}},  {"-44100", {}}, {" 44100", {}},     {"4294967296", {}},
                      {"44.1k", {}}};
  for (const row& r : rows) EXPECT_EQ(parserate(r.word), r.value) << r.word;
}

// Checked through samples(), since that is where rounding shows: a partly covered sample counts,
// so 0.00001 s at 44100 Hz (0.441) gives 1. "1.0000000001" gives exactly 44100 because its tenth
// digit is dropped; had it counted, the result would be 44101. The 20-digit number is capped at
// maxseconds.
TEST(ParseSeconds, PositiveDecimalsToTheSample) {
  struct row {
    const char* word;
    std::uint32_t rate;
    std::optional<std::uint64_t> samples;
  };
  const row rows[] = {
      {"10", 44100, 441000},
      {"2.5", 44100, 110250},
      {".5", 48000, 24000},
      {"5.", 22050, 110250},
      {"0.00001", 44100, 1},         // 0.441 of a sample: the one that starts in it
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
    // Has to stop the test, because the comparison below dereferences the expected value and
    // relies on both being present together.
    ASSERT_EQ(d.has_value(), r.samples.has_value()) << r.word;
    if (d) {
      EXPECT_EQ(d->samples(r.rate), *r.samples) << r.word;
    }
  }
}

// Mixes the two ways of giving a value in one command, then checks the exact wording of each usage
// error. Without a file the general "no FILE given" is expected, not the message that counts
// files.
TEST(ParseArguments, WavAndItsOptions) {
  using v = std::vector<std::string>;
  const options o = parsearguments(
      v{"--wav", "out.wav", "--interleave=0x800", "--rate", "22050", "--seconds=2.5", "in"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.wav, "out.wav");
  EXPECT_EQ(o.interleave, 0x800u);
  EXPECT_EQ(o.rate, 22050u);
  ASSERT_TRUE(o.seconds);
  EXPECT_EQ(o.seconds->samples(22050), 55125u);
  EXPECT_EQ(parsearguments(v{"--wav=o.wav", "--json", "--top", "2", "in"}).error, "");
  struct row {
    v words;
    const char* error;
  };
  const row rows[] = {
      {{"--interleave", "16", "in"}, "--interleave is only for --wav"},
      {{"--rate", "44100", "in"}, "--rate is only for --wav"},
      {{"--seconds", "1", "in"}, "--seconds is only for --wav"},
      {{"--wav", "o.wav", "a", "b"}, "--wav takes one FILE, not 2"},
      {{"--wav", "o.wav"}, "no FILE given"},
      {{"in", "--wav"}, "--wav needs a file name"},
      {{"--wav=", "in"}, "--wav needs a file name"},
      {{"--wav", "-", "in"}, "--wav writes no standard output; name a file (./- for a file named -)"},
      {{"--wav", "o.wav", "--interleave", "24", "in"},
       "--interleave takes a positive multiple of 16 up to 0x7ffffff0, such as 0x800 or 2048, "
       "not '24'"},
      {{"--wav", "o.wav", "--rate=48k", "in"}, "--rate takes a number of Hz from 3000 to 384000, not '48k'"},
      {{"--wav", "o.wav", "--seconds", "0", "in"},
       "--seconds takes a positive number such as 10 or 2.5, not '0'"},
      {{"--wav", "o.wav", "in", "--seconds"}, "--seconds needs a number"},
      {{"--wav", "o.wav", "in", "--interleave"}, "--interleave needs a size"},
  };
  for (const row& r : rows) EXPECT_EQ(parsearguments(r.words).error, r.error) << r.words[0];
  // A value that looks like an option is still the value; "--" makes OUT a FILE.
  EXPECT_EQ(parsearguments(v{"--wav", "--json", "in"}).wav, "--json");
  EXPECT_EQ(parsearguments(v{"--wav", "o.wav", "--", "--rate"}).files, v{"--rate"});
  // Two files with --wav are a usage error on their own; --help as the last word must still be
  // honoured.
  EXPECT_TRUE(parsearguments(v{"--wav", "o.wav", "a", "b", "--help"}).help);
}

}  // namespace
}  // namespace weftor::probe
