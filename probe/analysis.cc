#include "probe/analysis.h"

namespace weftor::probe {

// Placeholder until the analysis lands: every input is too short to tell.
finding findinterleave(source& input, std::size_t top) {
  (void)input;
  (void)top;
  finding f;
  f.why = reason::tooshort;
  return f;
}

const char* word(confidence c) {
  switch (c) {
    case confidence::certain:
      return "certain";
    case confidence::likely:
      return "likely";
    case confidence::unsure:
      return "unsure";
    case confidence::none:
      break;
  }
  return "none";
}

const char* word(reason r) {
  switch (r) {
    case reason::silence:
      return "silence";
    case reason::onechannel:
      return "one channel";
    case reason::notspuadpcm:
      return "not spu adpcm";
    case reason::tooshort:
      return "too short";
    case reason::none:
      break;
  }
  return "";
}

}  // namespace weftor::probe
