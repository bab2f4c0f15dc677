// What the probe found about one file, in words: the text report that
// weftor-probe prints, and the JSON object that weftor-probe --json prints
// and the web page reads, one shape for both. Pure functions of the
// finding, so that each is tested without files and without depending on
// what the analysis answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "probe/analysis.h"
#include "report/quoting.h"

namespace weftor::probe {

// How many candidates the JSON report lists unless told otherwise: the
// page's three candidates to listen to are these.
inline constexpr std::size_t defaulttop = 3;

// The program that converts data that starts past byte 0, as its command
// names it.
inline constexpr const char* probeprogram = "weftor-probe";

// The block size that the suggested weftor command converts to.
inline constexpr std::uint64_t targetinterleave = 0x4000;

// True when `f` names an interleave: one was found, with some confidence.
bool found(const finding& f);

// `v` as "0x" and its hex digits, in lower case as the page shows them too.
std::string hex(std::uint64_t v);

// The interleave as "0x800 (2048)".
std::string interleavewords(std::uint64_t interleave);

// The output name for converting `path` to targetinterleave: its hex digits
// (".4000") put before the extension of the last name (after the last of
// `separators`), or appended when it has none: "dir.d/music.raw" gives
// "dir.d/music.4000.raw", "music" gives "music.4000", ".hidden" gives
// ".hidden.4000" (the dots that start a name start no extension).
std::string outputname(std::string_view path, std::string_view separators);

// What the text report says for `f` about `path`: a first line with the
// interleave and the confidence word, or why there is none; then, indented,
// that the channels are identical (when an interleave was found), the first
// `top` candidates, and the weftor command that converts the file (or "no
// conversion needed"), quoted for `s`, its output named after the last of
// `separators`. Data that starts past byte 0 is said to ("data from 0x30
// (48)"), and its command is weftor-probe --convert's, which leaves out the
// bytes before it.
// `f` must not be a read failure.
std::string textreport(std::string_view path, const finding& f, std::size_t top, shell s,
                       std::string_view separators);

// The JSON line (with its line feed) for `f` about `path`, listing at most
// `top` candidates: "file", "interleave" (null when none), "offset" (null
// when none), "confidence"
// ("none" when none), "identical", "spuadpcm", "reason" (null when found),
// "candidates" (objects of "interleave" and "score"), "error" (null).
// `f` must not be a read failure.
std::string jsonreport(std::string_view path, const finding& f, std::size_t top);

// The JSON line for a file that could not be read: the same keys, `message`
// under "error", every other key but "file" null.
std::string jsonerror(std::string_view path, std::string_view message);

}  // namespace weftor::probe
