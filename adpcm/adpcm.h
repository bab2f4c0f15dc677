// SPU ADPCM frames: 16 bytes holding 28 four-bit samples of one channel.
// Byte 0 holds the shift (low nibble) and the filter (high nibble), byte 1
// the flags, bytes 2 to 15 the samples, low nibble first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace weftor::adpcm {

inline constexpr std::size_t framebytes = 16;
inline constexpr std::size_t framesamples = 28;
inline constexpr int filtercount = 5;

// Prediction coefficients of each filter, in 64ths: s1 * first + s2 * second.
inline constexpr int coefficients[filtercount][2] = {
    {0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

constexpr int filterof(const std::byte* frame) { return std::to_integer<int>(frame[0]) >> 4; }
constexpr int shiftof(const std::byte* frame) { return std::to_integer<int>(frame[0]) & 15; }

// Sample i's four bits (low nibble first) as a signed value, -8 to 7.
constexpr int nibble(const std::byte* frame, std::size_t i) {
  const int bits = (std::to_integer<int>(frame[2 + i / 2]) >> (i % 2 == 0 ? 0 : 4)) & 15;
  return bits >= 8 ? bits - 16 : bits;
}

// A frame whose flag byte has its three low bits set, such as the end frame
// that encoders append. FFmpeg's adpcm_psx plays it as 28 zero samples and
// starts the channel's history again from zero; players of decoded sound
// (wav/) do the same.
constexpr bool silentframe(const std::byte* frame) {
  return (std::to_integer<int>(frame[1]) & 7) == 7;
}

// A frame that a standard encoder can write: filter at most 4, shift at
// most 12. Random bytes pass about one time in four.
constexpr bool valid(const std::byte* frame) {
  return filterof(frame) < filtercount && shiftof(frame) <= 12;
}

// The decoder's memory of one channel: its two previous values, unclamped.
struct history {
  std::int32_t s1 = 0;
  std::int32_t s2 = 0;
};

// Decodes `frame` after `h` into 28 samples clamped to 16 bits, and moves
// `h` on, bit for bit as FFmpeg's adpcm_psx decodes (truncating division,
// unclamped history, shifts 13 to 15 applied as they stand). A filter above
// 4, which FFmpeg refuses, decodes as filter 0. Flags are not looked at
// (see silentframe).
// Arithmetic wraps at 32 bits, so that no input is undefined behaviour.
void decodeframe(const std::byte* frame, history& h, std::int16_t* samples);

// The same for one frame of each of two channels at once, their samples
// written alternating (first, second, first, ...): 56 values. The two
// channels' sums do not depend on each other, so the processor works on
// both together; about twice as fast as two calls of decodeframe.
void decodepair(const std::byte* first, const std::byte* second, history& h1, history& h2,
                std::int16_t* samples);

}  // namespace weftor::adpcm
