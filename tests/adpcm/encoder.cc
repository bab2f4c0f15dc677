/*
 * Turns 16-bit samples into 16-byte ADPCM frames and back, and lays two encoded channels out in
 * alternating blocks. encodestereo trims the samples if asked, runs encode on each channel, pads
 * both to whole blocks and passes them to interleave. encode feeds one encoder 28 samples at a
 * time, in order, because each frame is predicted from the history left by the one before. Both
 * methods end by decoding their own packed frame, which advances that history.
 */
#include "tests/adpcm/encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "reinterleave/layout.h"

namespace weftor::adpcm::testing {
namespace {

// Writes the 28 nibbles and the header of a frame.
void pack(const std::array<int, framesamples>& nibbles, int filter, int shift, std::byte flags,
          std::byte* frame) {
  // The filter takes the high four bits and the shift the low four. Of each pair of nibbles the
  // earlier sample goes low, and masking with 15 keeps a negative one in two's complement: 1 then
  // -3 packs as 0xD1.
  frame[0] = std::byte(static_cast<unsigned char>(filter << 4 | shift));
  frame[1] = flags;
  for (std::size_t i = 0; i < framesamples; i += 2) {
    frame[2 + i / 2] =
        std::byte(static_cast<unsigned char>((nibbles[i] & 15) | (nibbles[i + 1] & 15) << 4));
  }
}

std::int32_t clamp16(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

}  // namespace

// The filter whose prediction from the input itself leaves the smallest
// peak residual, and the finest shift at which that peak fits a nibble.
void encoder::choosepeak(std::span<const std::int16_t> samples, int& filter, int& shift) const {
  // Prediction here runs on the input samples, starting from in1 and in2, so the choice ignores
  // quantization error. On equal peaks the lower filter stays.
  std::int64_t bestpeak = std::numeric_limits<std::int64_t>::max();
  for (int f = 0; f < filtercount; ++f) {
    std::int64_t s1 = in1, s2 = in2, peak = 0;
    for (const std::int16_t x : samples) {
      const std::int64_t prediction = (s1 * coefficients[f][0] + s2 * coefficients[f][1]) / 64;
      peak = std::max<std::int64_t>(peak, std::abs(x - prediction));
      s2 = s1;
      s1 = x;
    }
    if (peak < bestpeak) {
      bestpeak = peak;
      filter = f;
    }
  }
  // Starts at the finest step and coarsens until seven steps cover the peak. A peak of 100 exceeds
  // 7 << 3 = 56 but fits 7 << 4 = 112, giving shift 8. At shift 0 the loop ends even if the peak
  // is larger, and encodeframe clamps the nibbles.
  shift = 12;
  while (shift > 0 && bestpeak > std::int64_t{7} << (12 - shift)) --shift;
}

void encoder::encodeframe(std::span<const std::int16_t> samples, std::byte* frame,
                          std::byte flags) {
  if (samples.size() != framesamples) throw std::invalid_argument("encodeframe: not 28 samples");
  if (how == method::peak) {
    int filter = 0, shift = 0;
    choosepeak(samples, filter, shift);
    const std::int64_t f0 = coefficients[filter][0];
    const std::int64_t f1 = coefficients[filter][1];
    const int bits = 12 - shift;
    std::int64_t s1 = h.s1, s2 = h.s2;
    std::array<int, framesamples> nibbles{};
    for (std::size_t i = 0; i < framesamples; ++i) {
      const std::int64_t prediction = static_cast<std::int32_t>(s1 * f0 + s2 * f1) / 64;
      // Halves rounded up, by an arithmetic shift.
      const std::int64_t residual = samples[i] - prediction;
      // With bits 4, a residual of 24 gives (24 + 8) >> 4 = 2 and -24 gives -1. With bits 0 there
      // is nothing to round, and the test avoids a negative shift count.
      const std::int64_t half = bits > 0 ? std::int64_t{1} << (bits - 1) : 0;
      // The clamp is needed even though the shift was fitted to the peak: this residual comes from
      // decoded history, which can stray from the input.
      const std::int64_t n = std::clamp<std::int64_t>((residual + half) >> bits, -8, 7);
      nibbles[i] = static_cast<int>(n);
      s2 = s1;
      s1 = static_cast<std::int32_t>((n << bits) + prediction);
    }
    // Only this method keeps the input history; it must advance with each frame so that the next
    // choosepeak starts from the samples just encoded.
    in2 = samples[framesamples - 2];
    in1 = samples[framesamples - 1];
    pack(nibbles, filter, shift, flags, frame);
    std::array<std::int16_t, framesamples> decoded{};
    decodeframe(frame, h, decoded.data());
    return;
  }
  std::int64_t besterror = std::numeric_limits<std::int64_t>::max();
  std::array<int, framesamples> best{};
  int bestfilter = 0;
  int bestshift = 0;
  for (int filter = 0; filter < filtercount; ++filter) {
    const std::int64_t f0 = coefficients[filter][0];
    const std::int64_t f1 = coefficients[filter][1];
    for (int shift = 0; shift <= 12; ++shift) {
      // A nibble n adds n << (12 - shift) to the prediction; quantize the
      // residual against the history that the decoder will really have.
      const std::int64_t step = std::int64_t{1} << (12 - shift);
      std::int64_t s1 = h.s1;
      std::int64_t s2 = h.s2;
      std::int64_t error = 0;
      std::array<int, framesamples> nibbles{};
      // A candidate is dropped once its error reaches the best so far. Its unfinished nibbles
      // cannot be kept, since the test below needs a strictly smaller error; ties therefore go to
      // the lower filter, then the lower shift.
      for (std::size_t i = 0; i < framesamples && error < besterror; ++i) {
        const std::int64_t prediction = static_cast<std::int32_t>(s1 * f0 + s2 * f1) / 64;
        const std::int64_t residual = samples[i] - prediction;
        // Rounded to the nearest step, halves away from zero.
        std::int64_t n =
            residual >= 0 ? (residual + step / 2) / step : -((-residual + step / 2) / step);
        n = std::clamp<std::int64_t>(n, -8, 7);
        const std::int64_t s = static_cast<std::int32_t>(n * step + prediction);
        // The error is measured on the value limited to 16 bits, while s1 carries the unlimited
        // one into the next prediction.
        const std::int64_t diff = clamp16(s) - samples[i];
        error += diff * diff;
        nibbles[i] = static_cast<int>(n);
        s2 = s1;
        s1 = s;
      }
      if (error < besterror) {
        besterror = error;
        best = nibbles;
        bestfilter = filter;
        bestshift = shift;
      }
    }
  }
  pack(best, bestfilter, bestshift, flags, frame);
  // The history moves on as the decoder moves it, not as judged above.
  std::array<std::int16_t, framesamples> decoded{};
  decodeframe(frame, h, decoded.data());
}

std::vector<std::byte> encode(std::span<const std::int16_t> samples, flagstyle style,
                              method how) {
  // Rounds up, so 29 samples make two frames, the second holding one sample and 27 zeros.
  const std::size_t frames = (samples.size() + framesamples - 1) / framesamples;
  std::vector<std::byte> out(frames * framebytes);
  encoder e(how);
  std::array<std::int16_t, framesamples> chunk{};
  for (std::size_t f = 0; f < frames; ++f) {
    chunk.fill(0);
    const std::size_t begin = f * framesamples;
    const std::size_t count = std::min(framesamples, samples.size() - begin);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(begin), count, chunk.begin());
    std::byte flags{0};
    if (style == flagstyle::end && f + 1 == frames) flags = loopend;
    // In a one-frame stream both conditions hold, and the frame carries all three flags, 0x07.
    if (style == flagstyle::loop) {
      if (f == 0) flags |= loopstart;
      if (f + 1 == frames) flags |= loopend | repeat;
    }
    if (style == flagstyle::endframe && f + 1 == frames) flags = loopend;
    e.encodeframe(chunk, out.data() + f * framebytes, flags);
  }
  if (style == flagstyle::endframe) {
    out.push_back(std::byte{0x00});
    out.push_back(std::byte{0x07});
    out.insert(out.end(), framebytes - 2, std::byte{0x77});
  }
  return out;
}

std::vector<std::int16_t> decode(std::span<const std::byte> frames) {
  // Trailing bytes short of a whole frame are ignored.
  std::vector<std::int16_t> out(frames.size() / framebytes * framesamples);
  history h;
  for (std::size_t f = 0; f < frames.size() / framebytes; ++f) {
    decodeframe(frames.data() + f * framebytes, h, out.data() + f * framesamples);
  }
  return out;
}

std::vector<std::byte> interleave(std::span<const std::byte> left, std::span<const std::byte> right,
                                  std::size_t blocksize) {
  if (blocksize == 0 || blocksize % framebytes != 0 || left.size() != right.size() ||
      left.size() % blocksize != 0) {
    throw std::invalid_argument("interleave: channels do not fill whole blocks of one size");
  }
  std::vector<std::byte> out;
  out.reserve(left.size() * 2);
  for (std::size_t at = 0; at < left.size(); at += blocksize) {
    out.insert(out.end(), left.begin() + static_cast<std::ptrdiff_t>(at),
               left.begin() + static_cast<std::ptrdiff_t>(at + blocksize));
    out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(at),
               right.begin() + static_cast<std::ptrdiff_t>(at + blocksize));
  }
  return out;
}

std::vector<std::byte> encodestereo(std::span<const std::int16_t> left,
                                    std::span<const std::int16_t> right, std::size_t blocksize,
                                    lastblock ending, flagstyle style, method how) {
  if (left.size() != right.size()) throw std::invalid_argument("encodestereo: lengths differ");
  if (blocksize == 0 || blocksize % framebytes != 0) {
    throw std::invalid_argument("encodestereo: block size not a positive multiple of 16");
  }
  const std::size_t blockframes = blocksize / framebytes;
  std::size_t samples = left.size();
  if (ending == lastblock::cut) {
    // Whole blocks, the appended end frame included.
    const std::size_t extra = style == flagstyle::endframe ? 1 : 0;
    // With 4-frame blocks, 300 samples and an end frame, 10 whole frames plus 1 round down to 8,
    // so 7 frames, or 196 samples, are encoded.
    const std::size_t frames = (samples / framesamples + extra) / blockframes * blockframes;
    // Also rejects a result holding nothing but the end frame, and keeps the subtraction below
    // from wrapping.
    if (frames <= extra) throw std::invalid_argument("encodestereo: shorter than one block pair");
    samples = (frames - extra) * framesamples;
  }
  if (samples == 0) throw std::invalid_argument("encodestereo: no samples");
  std::vector<std::byte> l = encode(left.first(samples), style, how);
  std::vector<std::byte> r = encode(right.first(samples), style, how);
  const std::size_t frames = l.size() / framebytes;
  // Resizing fills with zero bytes, which are the silent frames: 5 frames in blocks of 4 grow to
  // 8. interleave requires this for every ending.
  const std::size_t whole = (frames + blockframes - 1) / blockframes * blockframes;
  l.resize(whole * framebytes);
  r.resize(whole * framebytes);
  std::vector<std::byte> out = interleave(l, r, blocksize);
  if (ending == lastblock::shortened) {
    const layout shape{blocksize};
    // Cuts only padding behind the second channel's last real frame. With 5 frames in 64-byte
    // blocks that frame starts at 192, so 256 bytes shrink to 208.
    out.resize(static_cast<std::size_t>(shape.position(secondchannel, frames - 1) + framebytes));
  }
  return out;
}

}  // namespace weftor::adpcm::testing
