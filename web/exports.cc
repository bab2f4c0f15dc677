#include "web/exports.h"

#include <cstdint>
#include <cstdio>

#include "platform/web.h"
#include "probe/analysis.h"
#include "reinterleave/layout.h"
#include "reinterleave/reinterleave.h"

namespace {

using u64 = std::uint64_t;

double js(u64 n) { return static_cast<double>(n); }

}  // namespace

extern "C" int weftor_convert(double inblocksize, double outblocksize) {
  weftor::webinput input;
  weftor::weboutput output;
  const weftor::passresult result = weftor::reinterleave(
      input, output, static_cast<u64>(inblocksize), static_cast<u64>(outblocksize));
  if (result == weftor::passresult::readfailed) return 1;
  if (result == weftor::passresult::writefailed || !output.flush()) return 2;
  return 0;
}

extern "C" double weftor_outputlength(double inputlength, double inblocksize, double outblocksize) {
  const weftor::layout in{static_cast<u64>(inblocksize)};
  const weftor::layout out{static_cast<u64>(outblocksize)};
  return js(
      weftor::outputlength(weftor::framepaircount(static_cast<u64>(inputlength), in), out));
}

extern "C" const char* weftor_probe() {
  static char json[256];
  weftor::webinput input(u64{64} << 10);
  const weftor::probe::finding f = weftor::probe::findinterleave(input, 0);
  std::snprintf(json, sizeof json,
                "{\"readfailed\":%s,\"interleave\":%llu,\"confidence\":\"%s\",\"reason\":\"%s\","
                "\"identical\":%s,\"spuadpcm\":%s}",
                f.readfailed ? "true" : "false", static_cast<unsigned long long>(f.interleave),
                weftor::probe::word(f.sure), weftor::probe::word(f.why),
                f.identical ? "true" : "false", f.spuadpcm ? "true" : "false");
  return json;
}
