// How much rougher a stretch of frames plays from one history than from
// another, without decoding it again. The decoder is linear in its history
// but for rounding and clamping: decoded from another history, a frame is
// the file order's samples plus the filter's response to the difference of
// the two histories, which the nibbles do not change. So each judge's
// roughness from the other history is the file order's plus a linear and a
// quadratic term in that difference (three numbers: the two history values
// and the sample before them), from a few sums that each frame gives once
// in file order. The windows ask this at over half a million block starts
// each, where decoding every stretch again was most of the analysis.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "adpcm/adpcm.h"
#include "probe/frames.h"

namespace weftor::probe {

// What a frame decoded in file order gives the model: its roughness by
// each judge, and its residuals' products with the responses to a unit
// difference in the history's two values (own[0], own[1], plain[0],
// plain[1]) and its own judge's first residual, which the sample before the
// history reaches. Floats: there is one for every frame of a window.
struct framesums {
  float own = 0, plain = 0;
  std::array<float, 4> dot{};
  float first = 0;
};

class continuation {
 public:
  // The responses for the judges of the roughness (see roughnessof), the
  // sound's own predictor `w` and the second difference.
  explicit continuation(const whitener& w);

  // The sums of one frame decoded into `y` (28 samples) after `before`.
  framesums sums(const std::byte* frame, const past& before, const std::int16_t* y) const;

  // The roughnesses of the `count` frames of `frames` decoded from `mine`,
  // which the file order decodes from `file` with sums `s` (one a frame),
  // returned with the file order's own.
  void judge(const past& file, const past& mine, const std::byte* frames, const framesums* s,
             std::size_t count, roughnesses& fileorder, roughnesses& other) const;

 private:
  // A frame's filter as the decoder takes it (an invalid one as 0).
  static int filterof(const std::byte* frame) {
    const int f = adpcm::filterof(frame);
    return f < adpcm::filtercount ? f : 0;
  }

  std::array<double, 3> a{};  // the own judge's taps
  // For each filter and judge: the responses to a unit difference of each
  // history value, and of the sample before them (own judge only, one
  // tap); their products (the Gram matrix, 3 x 3 for the own judge); and
  // the difference that the frame leaves as the next one's history: its
  // last three responses to each history value.
  struct perfilter {
    std::array<std::array<float, adpcm::framesamples>, 2> own{}, plain{};
    std::array<std::array<double, 3>, 3> ownproducts{};
    std::array<std::array<double, 2>, 2> plainproducts{};
    std::array<std::array<double, 2>, 3> leaves{};
  };
  std::array<perfilter, adpcm::filtercount> filters{};
};

}  // namespace weftor::probe
