#include "web/exports.h"

#include <algorithm>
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

// A count from the page, kept within what the engine takes.
int channelcount(int channels) { return std::clamp(channels, 1, weftor::maxchannels); }

// One channel has no interleave: its frames follow each other, and it is
// decoded as mono, as weftor-probe --channels 1 decodes it.
weftor::wav::settings wavsettings(double interleave, int channels, double rate) {
  weftor::wav::settings s;
  s.channels = channelcount(channels);
  s.interleave = s.channels == 1 ? 0 : static_cast<u64>(interleave);
  s.rate = static_cast<std::uint32_t>(rate);
  return s;
}

// The samples of the last weftor_listen, a sample of each channel in turn.
std::vector<std::int16_t> listened;

}  // namespace

extern "C" int weftor_convert(double offset, double inblocksize, double outblocksize,
                              int channels) {
  weftor::webinput file;
  // The length taken once, as the pass takes it.
  const std::optional<u64> length = file.length();
  if (!length) return 1;
  weftor::shiftedsource input(file, *length, static_cast<u64>(offset));
  weftor::weboutput output;
  const weftor::passresult result = weftor::reinterleave(
      input, output, static_cast<u64>(inblocksize), static_cast<u64>(outblocksize),
      channelcount(channels));
  if (result == weftor::passresult::readfailed) return 1;
  if (result == weftor::passresult::writefailed || !output.flush()) return 2;
  return 0;
}

extern "C" double weftor_outputlength(double inputlength, double offset, double inblocksize,
                                      double outblocksize, int channels) {
  const int n = channelcount(channels);
  const weftor::layout in{static_cast<u64>(inblocksize), n};
  const weftor::layout out{static_cast<u64>(outblocksize), n};
  return js(weftor::outputlength(weftor::framegroupcount(databytes(inputlength, offset), in), out));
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

extern "C" double weftor_listen(double offset, double interleave, int channels, double start,
                                double samples) {
  weftor::webinput file;
  const std::optional<u64> length = file.length();
  if (!length) return -1;
  weftor::shiftedsource input(file, *length, static_cast<u64>(offset));
  weftor::wav::settings s = wavsettings(interleave, channels, weftor::wav::defaultrate);
  s.start = static_cast<u64>(start);
  s.samples = static_cast<u64>(samples);
  const weftor::wav::shape sh = weftor::wav::shapeof(*input.length(), s);
  listened.assign(static_cast<std::size_t>(sh.samples) * static_cast<std::size_t>(sh.channels), 0);
  if (!weftor::wav::decodesamples(input, s, listened.data())) return -1;
  return js(sh.samples);
}

extern "C" const std::int16_t* weftor_listened() { return listened.data(); }

extern "C" double weftor_wavlength(double inputlength, double offset, double interleave,
                                   int channels) {
  return js(weftor::wav::shapeof(databytes(inputlength, offset),
                                 wavsettings(interleave, channels, weftor::wav::defaultrate))
                .filebytes);
}

extern "C" int weftor_savewav(double offset, double interleave, int channels, double rate) {
  weftor::webinput file;
  // The length taken once, as the pass takes it.
  const std::optional<u64> length = file.length();
  if (!length) return 1;
  weftor::shiftedsource input(file, *length, static_cast<u64>(offset));
  weftor::weboutput output;
  const weftor::passresult result =
      weftor::wav::writewav(input, output, wavsettings(interleave, channels, rate));
  if (result == weftor::passresult::readfailed) return 1;
  if (result == weftor::passresult::writefailed || !output.flush()) return 2;
  return 0;
}
