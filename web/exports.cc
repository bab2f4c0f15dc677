#include "web/exports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/web.h"
#include "probe/analysis.h"
#include "reinterleave/layout.h"
#include "reinterleave/reinterleave.h"
#include "report/report.h"
#include "wav/wav.h"

namespace {

using u64 = std::uint64_t;

double js(u64 n) { return static_cast<double>(n); }

// Bytes of data in an input of `length` bytes whose data starts at `offset`.
u64 databytes(double length, double offset) {
  const u64 all = static_cast<u64>(length);
  const u64 from = static_cast<u64>(offset);
  return all > from ? all - from : 0;
}

weftor::wav::settings wavsettings(double interleave, double rate) {
  weftor::wav::settings s;
  s.interleave = static_cast<u64>(interleave);
  s.rate = static_cast<std::uint32_t>(rate);
  return s;
}

// The samples of the last weftor_listen, both channels alternating.
std::vector<std::int16_t> listened;

}  // namespace

extern "C" int weftor_convert(double offset, double inblocksize, double outblocksize) {
  weftor::webinput file;
  // The length taken once, as the pass takes it.
  const std::optional<u64> length = file.length();
  if (!length) return 1;
  weftor::shiftedsource input(file, *length, static_cast<u64>(offset));
  weftor::weboutput output;
  const weftor::passresult result = weftor::reinterleave(
      input, output, static_cast<u64>(inblocksize), static_cast<u64>(outblocksize));
  if (result == weftor::passresult::readfailed) return 1;
  if (result == weftor::passresult::writefailed || !output.flush()) return 2;
  return 0;
}

extern "C" double weftor_outputlength(double inputlength, double offset, double inblocksize,
                                      double outblocksize) {
  const weftor::layout in{static_cast<u64>(inblocksize)};
  const weftor::layout out{static_cast<u64>(outblocksize)};
  return js(weftor::outputlength(weftor::framepaircount(databytes(inputlength, offset), in), out));
}

extern "C" const char* weftor_probe(const char* name) {
  static std::string json;
  weftor::webinput input(u64{64} << 10);
  const weftor::probe::finding f = weftor::probe::findinterleave(input, weftor::probe::defaulttop);
  // The page cannot tell why a read failed: the browser gives no reason.
  json = f.readfailed ? weftor::probe::jsonerror(name, "cannot be read")
                      : weftor::probe::jsonreport(name, f, weftor::probe::defaulttop);
  return json.c_str();
}

extern "C" double weftor_listen(double offset, double interleave, double start, double samples) {
  weftor::webinput file;
  const std::optional<u64> length = file.length();
  if (!length) return -1;
  weftor::shiftedsource input(file, *length, static_cast<u64>(offset));
  weftor::wav::settings s = wavsettings(interleave, weftor::wav::defaultrate);
  s.start = static_cast<u64>(start);
  s.samples = static_cast<u64>(samples);
  const weftor::wav::shape sh = weftor::wav::shapeof(*input.length(), s);
  listened.assign(static_cast<std::size_t>(sh.samples) * static_cast<std::size_t>(sh.channels), 0);
  if (!weftor::wav::decodesamples(input, s, listened.data())) return -1;
  return js(sh.samples);
}

extern "C" const std::int16_t* weftor_listened() { return listened.data(); }

extern "C" double weftor_wavlength(double inputlength, double offset, double interleave) {
  return js(weftor::wav::shapeof(databytes(inputlength, offset),
                                 wavsettings(interleave, weftor::wav::defaultrate))
                .filebytes);
}

extern "C" int weftor_savewav(double offset, double interleave, double rate) {
  weftor::webinput file;
  // The length taken once, as the pass takes it.
  const std::optional<u64> length = file.length();
  if (!length) return 1;
  weftor::shiftedsource input(file, *length, static_cast<u64>(offset));
  weftor::weboutput output;
  const weftor::passresult result =
      weftor::wav::writewav(input, output, wavsettings(interleave, rate));
  if (result == weftor::passresult::readfailed) return 1;
  if (result == weftor::passresult::writefailed || !output.flush()) return 2;
  return 0;
}
