// Test code: SPU ADPCM encoders, so that tests and the corpus can make
// frames from real and synthetic audio. The exhaustive one tries, per
// frame, every filter and every shift against the decoder's own state
// (adpcm::decodeframe) and keeps the one with the least squared error. The
// peak one chooses as many encoders do, from the input alone: the filter
// whose prediction of the input leaves the smallest peak residual, the
// finest shift that holds that peak, and then quantizes against the
// decoder's state rounding halves up. Two encoders keep the probe from
// learning one encoder's habits; both write what decodes exactly as judged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "adpcm/adpcm.h"

namespace weftor::adpcm::testing {

// Byte 1 of a frame.
inline constexpr std::byte loopend{0x01};  // last frame of the sound (or of its loop)
inline constexpr std::byte repeat{0x02};   // with loopend: jump back to the loop start
inline constexpr std::byte loopstart{0x04};

enum class method { exhaustive, peak };

// One channel's encoder; it keeps the decoder's history between frames.
class encoder {
 public:
  explicit encoder(method m = method::exhaustive) : how(m) {}

  // Encodes 28 samples (`samples` holds exactly framesamples) into the 16
  // bytes at `frame`, with `flags` as byte 1, and moves the history on.
  void encodeframe(std::span<const std::int16_t> samples, std::byte* frame,
                   std::byte flags = std::byte{0});

  const history& state() const { return h; }

 private:
  void choosepeak(std::span<const std::int16_t> samples, int& filter, int& shift) const;

  method how;
  history h;
  // The input's last two samples, which the peak method predicts from.
  std::int32_t in1 = 0, in2 = 0;
};

// How the flags of a whole stream are set.
enum class flagstyle {
  none,      // every flag byte zero
  end,       // loopend on the last frame
  loop,      // loopstart on the first frame, loopend | repeat on the last
  endframe,  // loopend on the last, then the end frame that encoders append:
             // shift 0, filter 0, flags 7, every nibble 7 (FFmpeg plays it silent)
};

// Encodes one channel: the samples padded with zeros to a whole number of
// frames, flags as `style` says (endframe adds a frame). Returns the
// frames, 16 bytes each.
std::vector<std::byte> encode(std::span<const std::int16_t> samples,
                              flagstyle style = flagstyle::none, method how = method::exhaustive);

// Decodes frames (a multiple of 16 bytes) of one channel from zero history.
std::vector<std::int16_t> decode(std::span<const std::byte> frames);

// Interleaves two channels' frames in blocks of `blocksize` bytes (a
// positive multiple of 16), left block first. Both channels must hold the
// same number of frames, a whole number of blocks.
std::vector<std::byte> interleave(std::span<const std::byte> left, std::span<const std::byte> right,
                                  std::size_t blocksize);

// How a two-channel file ends when its frames do not fill the last block.
enum class lastblock {
  padded,     // both channels padded with silent (all-zero) frames to a whole block
  cut,        // the samples cut to whole block pairs before encoding, so that the
              // flagged last frame still ends the data
  shortened,  // the layout's own end: the second channel's last frame ends the
              // data, the gap after the first channel's last frame is zero
};

// Encodes two channels of equal length and interleaves them in blocks of
// `blocksize` bytes (a positive multiple of 16), ending as `ending` says,
// each channel's flags as `style` says. Throws std::invalid_argument when
// the lengths differ, the block size is not one, or nothing is left to write
// (no samples, or fewer than a block pair's with `cut`).
std::vector<std::byte> encodestereo(std::span<const std::int16_t> left,
                                    std::span<const std::int16_t> right, std::size_t blocksize,
                                    lastblock ending = lastblock::padded,
                                    flagstyle style = flagstyle::none,
                                    method how = method::exhaustive);

}  // namespace weftor::adpcm::testing
