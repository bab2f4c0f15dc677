// Decoding SPU ADPCM to 16-bit PCM in a WAV file: a raw file of 1 to
// maxchannels channels read through its block layout (block i of channel c
// at byte (i * channels + c) * interleave), each channel decoded with its
// own history (adpcm/adpcm.h) the way FFmpeg's adpcm_psx decodes the same
// file given the channels and the interleave, and written behind a WAV
// header, or an RF64 header when the data is too long for a plain one.
//
// The shape of the output (channels, samples, header) follows from the input
// length and the settings alone, so it is known before anything is written
// and the header always agrees with the data that follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "reinterleave/reinterleave.h"

namespace weftor::wav {

inline constexpr std::uint32_t minrate = 3000;
inline constexpr std::uint32_t maxrate = 384000;
inline constexpr std::uint32_t defaultrate = 44100;

// Header sizes. One or two channels take the plain PCM fmt chunk, which
// every reader knows; more take WAVE_FORMAT_EXTENSIBLE's, 24 bytes longer,
// the only one that says which speaker each channel feeds.
inline constexpr std::size_t plainheadersize = 44;
inline constexpr std::size_t rf64headersize = 80;
inline constexpr std::size_t extensiblebytes = 24;
inline constexpr std::size_t maxheadersize = rf64headersize + extensiblebytes;

// The header's size for `channels` (1 to maxchannels), plain or RF64.
constexpr std::size_t headersize(int channels, bool rf64) {
  return (rf64 ? rf64headersize : plainheadersize) + (channels > 2 ? extensiblebytes : 0);
}

// The largest data chunk a plain WAV of `channels` (1 to maxchannels) holds
// here: what its 32-bit RIFF size can describe behind its header, rounded
// down to whole sample frames (4294967256 bytes in stereo). Longer data is
// written as RF64.
constexpr std::uint64_t maxplaindata(int channels) {
  const std::uint64_t room = 0xFFFFFFFF - (headersize(channels, false) - 8);
  const auto frame = static_cast<std::uint64_t>(channels) * 2;
  return room / frame * frame;
}

// The longest input whose WAV sizes fit 64 bits (it decodes to 3.5 times
// as many bytes); only so much of a longer one is decoded.
inline constexpr std::uint64_t maxinput = std::uint64_t{1} << 62;

struct settings {
  // Bytes of one channel per block, a positive multiple of 16; 0 for a file
  // of one channel, whose frames follow each other, written as mono.
  std::uint64_t interleave = 0;
  // How many channels the blocks take turns between, 1 to maxchannels;
  // only read when interleave is not 0.
  int channels = 2;
  std::uint32_t rate = defaultrate;      // minrate to maxrate; only stored in the header
  std::uint64_t start = 0;               // the first sample of each channel to write
  std::optional<std::uint64_t> samples;  // how many of each channel at most; all without
};

struct shape {
  int channels = 0;           // 1 to maxchannels
  std::uint64_t samples = 0;  // of each channel, written
  std::uint64_t databytes = 0;
  bool rf64 = false;
  std::size_t headerbytes = 0;
  std::uint64_t filebytes = 0;  // header and data
};

// How many channels `s` decodes: 1 when s.interleave is 0, else s.channels,
// taken into 1 to maxchannels.
int channelsof(const settings& s);

// How many samples each channel of an input of `length` bytes decodes to,
// `channels` (1 to maxchannels) taking turns in blocks of `interleave`
// bytes; one channel of frames in order when `interleave` is 0, whatever
// `channels`. Every frame of the first channel that starts before the end
// counts, the bytes of a frame past the end reading as zero; the later
// channels, which end first when the last block group is not whole, are
// padded with silence to the first one's length. (FFmpeg leaves such a
// group out; here no sound of the first channel is lost.)
std::uint64_t channelsamples(std::uint64_t length, std::uint64_t interleave, int channels);

// The output for an input of `length` bytes (at most maxinput of them)
// under `s`: the samples from s.start on, at most s.samples of them.
shape shapeof(std::uint64_t length, const settings& s);

// The header of `sh` at `rate`, into `out` (room for maxheadersize bytes);
// returns its size, sh.headerbytes. All fields little-endian. Above two
// channels the fmt chunk is WAVE_FORMAT_EXTENSIBLE, naming the speakers of
// FFmpeg's default layout for the count.
std::size_t header(const shape& sh, std::uint32_t rate, std::byte* out);

// Writes the WAV file of `input` under `s` to `output`: the header, then the
// samples, little-endian, the channels' samples in turn (a sample of each,
// first to last, then the next). Bytes go out
// in order, each once, so any sink will do. Memory stays fixed (a few MiB)
// whatever the length. Stops at the first failure and says which; an input
// without a length is a read failure before anything is written.
passresult writewav(source& input, sink& output, const settings& s);

// The same samples without a header, for a player: writes shapeof(...)'s
// samples as 16-bit values in native byte order, channels in turn, to
// `samples`, which has room for shape.samples * shape.channels of them.
// Decodes from the start of the file (each sample depends on all before
// it) but keeps only what is asked. False when the input cannot be read.
bool decodesamples(source& input, const settings& s, std::int16_t* samples);

}  // namespace weftor::wav
