/*
 * Pins the text and JSON reports for findings made in memory, so no input file is read and no
 * analysis runs. The helpers answer and noanswer build a finding, and a test then sets the fields
 * it cares about, such as the offset or the channel count. The text rows compare the whole report,
 * so a change in wording, spacing or option order fails a row. They also cover how outputname,
 * shellquote and displaypath combine in one report, after the first test has checked outputname
 * alone.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/findings.h"

namespace weftor::probe {
namespace {

TEST(OutputName, PutsTheTargetBeforeTheExtensionOfTheLastName) {
  struct row {
    const char* path;
    const char* separators;
    const char* expected;
  };
  // The mark goes before the last dot only if that dot lies past the dots that open the last name.
  // In "dir.d/.hidden" the name starts at 6 and its opening dot moves the limit to 7; the last dot
  // is at 6, so the mark is appended. In "music." the dot at 5 counts, which gives "music.4000.".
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

TEST(TextReport, Answers) {
  struct row {
    const char* path;
    finding f;
    // An upper limit: the row with 5 and a single candidate lists just that one.
    std::size_t top;
    shell s;
    const char* expected;
  };
  // Three candidates for a row that asks for two, so the one with the negative score must not
  // appear.
  finding identical = answer(0x30, confidence::likely, {{0x30, 9.5}, {0x60, 2.25}, {0x90, -1}});
  identical.identical = true;
  finding silence = noanswer(reason::silence);
  // The flag is set although nothing was found, to show that the text report leaves out the line
  // about identical channels in that case.
  silence.identical = true;
  // Data past byte 0: said, and converted by the probe, which can skip to it.
  const auto from = [](std::uint64_t interleave, std::uint64_t offset) {
    finding f = answer(interleave, confidence::certain);
    // With two channels, the offset alone is enough to switch the command from weftor to
    // weftor-probe --convert.
    f.offset = offset;
    return f;
  };
  // More channels than two: said, and converted by the probe, which moves
  // them all.
  const auto layout = [](int channels, std::uint64_t interleave, std::uint64_t offset) {
    // The second candidate names no channel count and is printed as a two-channel layout, with the
    // size alone.
    finding f = answer(interleave, confidence::likely, {{interleave, 2, channels}, {0x1800, 1}});
    // Set apart from the candidate's own count: the first line and the --channels option read this
    // one, the candidate lines read theirs.
    f.channels = channels;
    f.offset = offset;
    return f;
  };
  // "No conversion needed" depends on the block size and the offset, not on the channels: eight
  // channels at 0x4000 from byte 0 need none, while two channels at 0x4000 from 0x800 still get a
  // command. The two commands order their names differently, weftor taking the input first and the
  // probe the output first. "it's mine.raw" is bare on the first line and quoted in the command,
  // and the output name is formed before quoting, so ".4000" falls inside the quotes.
  const row rows[] = {
      {"music.raw", layout(4, 0x800, 0), 2, shell::posix,
       "music.raw: 4 channels, 0x800 (2048), likely\n"
       "  candidate 1: 4 channels, 0x800 (2048), score 2\n"
       "  candidate 2: 0x1800 (6144), score 1\n"
       "  weftor-probe --convert music.4000.raw --channels 4 --interleave 2048 music.raw\n"},
      {"bgm.raw", layout(6, 0x100, 0x30), 0, shell::posix,
       "bgm.raw: 6 channels, 0x100 (256), likely, data from 0x30 (48)\n"
       "  weftor-probe --convert bgm.4000.raw --offset 48 --channels 6 --interleave 256 bgm.raw\n"},
      {"surround.raw", layout(8, 0x4000, 0), 0, shell::posix,
       "surround.raw: 8 channels, 0x4000 (16384), likely\n"
       "  no conversion needed\n"},
      {"music.raw", from(2048, 48), 0, shell::posix,
       "music.raw: 0x800 (2048), certain, data from 0x30 (48)\n"
       "  weftor-probe --convert music.4000.raw --offset 48 --interleave 2048 music.raw\n"},
      {"it's.raw", from(0x4000, 0x800), 0, shell::posix,
       "it's.raw: 0x4000 (16384), certain, data from 0x800 (2048)\n"
       "  weftor-probe --convert 'it'\\''s.4000.raw' --offset 2048 --interleave 16384 "
       "'it'\\''s.raw'\n"},
      {"C:\\bgm.raw", from(16, 7), 0, shell::windows,
       "C:\\bgm.raw: 0x10 (16), certain, data from 0x7 (7)\n"
       "  weftor-probe --convert C:\\bgm.4000.raw --offset 7 --interleave 16 C:\\bgm.raw\n"},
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
    // The separators follow the shell, so that a backslash or a drive colon ends the directory
    // part in the Windows rows only.
    const std::string separators = r.s == shell::windows ? "/\\:" : "/";
    EXPECT_EQ(textreport(r.path, r.f, r.top, r.s, separators), r.expected) << r.path;
  }
}

TEST(JsonReport, KeysForEachKindOfFinding) {
  // Four candidates against a limit of 3: the one for 512 must be missing from the line below.
  finding f =
      answer(2048, confidence::certain, {{2048, 0.75}, {4096, 0.5}, {1024, 0.25}, {512, 0.125}});
  f.identical = true;
  // The whole line is compared, so the order of the keys and the closing line feed are pinned as
  // well as the values.
  EXPECT_EQ(jsonreport("m\"x\".raw", f, 3),
            "{\"file\":\"m\\\"x\\\".raw\",\"interleave\":2048,\"offset\":0,\"channels\":2,"
            "\"confidence\":\"certain\",\"identical\":true,\"spuadpcm\":true,\"reason\":null,"
            "\"candidates\":[{\"interleave\":2048,\"channels\":2,\"score\":0.75},"
            "{\"interleave\":4096,\"channels\":2,\"score\":0.5},"
            "{\"interleave\":1024,\"channels\":2,\"score\":0.25}],\"error\":null}\n");
  // 0x800 is printed as 2048, since the JSON has plain decimal numbers and no hex form.
  finding more = answer(0x800, confidence::likely, {{0x800, 0.5, 6}});
  more.channels = 6;
  // Only the parts that depend on the channel count are looked for: first the finding's own, then
  // the candidate's.
  EXPECT_NE(jsonreport("m", more, 1).find("\"interleave\":2048,\"offset\":0,\"channels\":6,"),
            std::string::npos);
  EXPECT_NE(jsonreport("m", more, 1).find("{\"interleave\":2048,\"channels\":6,\"score\":0.5}"),
            std::string::npos);
  // A limit of 0 leaves an empty array, not null; null is what jsonerror writes.
  EXPECT_NE(jsonreport("m", f, 0).find("\"candidates\":[],"), std::string::npos);

  // One channel is reported as a count of 1 although the interleave and offset are null. The
  // confidence is the string "none", again not null.
  EXPECT_EQ(
      jsonreport("q.raw", noanswer(reason::onechannel), 3),
      "{\"file\":\"q.raw\",\"interleave\":null,\"offset\":null,\"channels\":1,"
      "\"confidence\":\"none\",\"identical\":false,\"spuadpcm\":false,\"reason\":\"one channel\","
      "\"candidates\":[],\"error\":null}\n");
  // No answer, no count.
  EXPECT_NE(jsonreport("q", noanswer(reason::silence), 3).find("\"channels\":null,"),
            std::string::npos);
  // The reasons here come from word(), and differ from the longer phrases of the text report: "not
  // spu adpcm" against "does not look like SPU ADPCM".
  EXPECT_NE(jsonreport("q", noanswer(reason::notspuadpcm), 3).find("\"reason\":\"not spu adpcm\""),
            std::string::npos);
  EXPECT_NE(jsonreport("q", noanswer(reason::tooshort), 3).find("\"reason\":\"too short\""),
            std::string::npos);
  EXPECT_NE(jsonreport("q", noanswer(reason::silence), 3).find("\"reason\":\"silence\""),
            std::string::npos);

  // The path goes through jsonstring, so its 0xFF byte becomes U+FFFD. "identical" and "spuadpcm"
  // are null here, where a report without an answer has false.
  EXPECT_EQ(jsonerror("\xff/x", "Permission denied"),
            "{\"file\":\"\xEF\xBF\xBD/x\",\"interleave\":null,\"offset\":null,\"channels\":null,"
            "\"confidence\":null,"
            "\"identical\":null,\"spuadpcm\":null,\"reason\":null,\"candidates\":null,"
            "\"error\":\"Permission denied\"}\n");
}

}  // namespace
}  // namespace weftor::probe
