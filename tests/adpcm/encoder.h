// Test code: an SPU ADPCM encoder, so that tests and the corpus can make
// frames from real and synthetic audio. Per frame it tries every filter and
// every shift against the decoder's own state (adpcm::decodeframe) and keeps
// the one with the least squared error, so what it writes decodes exactly
// as it was judged.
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

// One channel's encoder; it keeps the decoder's history between frames.
class encoder {
 public:
  // Encodes 28 samples (`samples` holds exactly framesamples) into the 16
  // bytes at `frame`, with `flags` as byte 1, and moves the history on.
  void encodeframe(std::span<const std::int16_t> samples, std::byte* frame,
                   std::byte flags = std::byte{0});

  const history& state() const { return h; }

 private:
  history h;
};

// How the flags of a whole stream are set.
enum class flagstyle {
  none,  // every flag byte zero
  end,   // loopend on the last frame
  loop,  // loopstart on the first frame, loopend | repeat on the last
};

// Encodes one channel: the samples padded with zeros to a whole number of
// frames, flags as `style` says. Returns the frames, 16 bytes each.
std::vector<std::byte> encode(std::span<const std::int16_t> samples,
                              flagstyle style = flagstyle::none);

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
                                    flagstyle style = flagstyle::none);

}  // namespace weftor::adpcm::testing
