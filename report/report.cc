#include "report/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace weftor::probe {
namespace {

// Strings here are built from a std::string on the left: g++ 12 at -O3
// warns (-Wrestrict, wrongly) about "literal" + std::string&&.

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

// A layout's channels and block size as the text report says them: the
// interleave alone for two channels, as ever, else "4 channels, " before it.
std::string layoutwords(int channels, std::uint64_t interleave) {
  const std::string size = interleavewords(interleave);
  if (channels == 2) return size;
  return std::to_string(channels) + " channels, " + size;
}

}  // namespace

bool found(const finding& f) { return f.interleave != 0 && f.sure != confidence::none; }

std::string hex(std::uint64_t v) {
  char buffer[16];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, v, 16).ptr;
  return std::string("0x").append(buffer, end);
}

std::string interleavewords(std::uint64_t interleave) {
  return hex(interleave) + " (" + std::to_string(interleave) + ")";
}

std::string outputname(std::string_view path, std::string_view separators) {
  // ".4000": the target's hex digits, as interleaves are named.
  const std::string mark = std::string(".") + hex(targetinterleave).substr(2);
  const std::size_t slash = path.find_last_of(separators);
  std::size_t namestart = slash == std::string_view::npos ? 0 : slash + 1;
  // The dots that start a name ("..hidden") start no extension.
  while (namestart < path.size() && path[namestart] == '.') ++namestart;
  const std::size_t dot = path.rfind('.');
  std::string out(path);
  if (dot == std::string_view::npos || dot < namestart) return out + mark;
  out.insert(dot, mark);
  return out;
}

std::string textreport(std::string_view path, const finding& f, std::size_t top, shell s,
                       std::string_view separators) {
  std::string out = displaypath(path) + ": ";
  if (found(f)) {
    out += layoutwords(f.channels, f.interleave) + ", " + word(f.sure);
    if (f.offset != 0) out += ", data from " + interleavewords(f.offset);
    out += "\n";
  } else {
    out += std::string("no interleave: ") + reasonwords(f.why) + "\n";
  }
  // Said only of channels whose blocks were found: silence is "identical" too.
  if (found(f) && f.identical) out += "  the channels are identical\n";
  const std::size_t listed = std::min(top, f.candidates.size());
  for (std::size_t i = 0; i < listed; ++i) {
    const candidate& c = f.candidates[i];
    out += std::string("  candidate ") + std::to_string(i + 1) + ": " +
           layoutwords(c.channels, c.interleave) + ", score " + scorewords(c.score) + "\n";
  }
  if (!found(f)) return out;
  const std::string converted = shellquote(outputname(path, separators), s);
  if (f.offset == 0 && f.interleave == targetinterleave) return out + "  no conversion needed\n";
  // weftor moves two channels from byte 0; the probe moves any count, from
  // where the data starts.
  if (f.offset != 0 || f.channels != 2) {
    out += std::string("  ") + probeprogram + " --convert " + converted;
    if (f.offset != 0) out += " --offset " + std::to_string(f.offset);
    if (f.channels != 2) out += " --channels " + std::to_string(f.channels);
    return out + " --interleave " + std::to_string(f.interleave) + " " + shellquote(path, s) + "\n";
  }
  out += std::string("  weftor ") + shellquote(path, s) + " " + converted + " " +
         std::to_string(f.interleave) + " " + std::to_string(targetinterleave) + "\n";
  return out;
}

std::string jsonreport(std::string_view path, const finding& f, std::size_t top) {
  const bool has = found(f);
  std::string out = std::string("{\"file\":") + jsonstring(path);
  out +=
      std::string(",\"interleave\":") + (has ? std::to_string(f.interleave) : std::string("null"));
  out += std::string(",\"offset\":") + (has ? std::to_string(f.offset) : std::string("null"));
  // One channel is an answer too, without an interleave.
  out += std::string(",\"channels\":") + (has                           ? std::to_string(f.channels)
                                          : f.why == reason::onechannel ? std::string("1")
                                                                        : std::string("null"));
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
           ",\"channels\":" + std::to_string(f.candidates[i].channels) +
           ",\"score\":" + jsonnumber(f.candidates[i].score) + "}";
  }
  out += "],\"error\":null}\n";
  return out;
}

std::string jsonerror(std::string_view path, std::string_view message) {
  return std::string("{\"file\":") + jsonstring(path) +
         ",\"interleave\":null,\"offset\":null,\"channels\":null,\"confidence\":null,\"identical\":"
         "null,\"spuadpcm\":null,"
         "\"reason\":null,\"candidates\":null,\"error\":" +
         jsonstring(message) + "}\n";
}

}  // namespace weftor::probe
