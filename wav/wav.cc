#include "wav/wav.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include "adpcm/adpcm.h"
#include "reinterleave/layout.h"

namespace weftor::wav {
namespace {

using u64 = std::uint64_t;

constexpr u64 samplesperframe = adpcm::framesamples;

// Frames decoded per step, and the input window that small blocks are read
// through: a step's blocks of every channel in one read. A step holds
// 2 * stepframes frames of all channels together (stepframes of each in
// stereo), so that memory, about 3 MiB with the samples of a step, is the
// same for every channel count.
constexpr u64 stepframes = 16384;
constexpr u64 framesperstep(int channels) {
  return 2 * stepframes / static_cast<u64>(std::max(channels, 2));
}
constexpr u64 windowsize(int channels) {
  return framesperstep(channels) * static_cast<u64>(channels) * framesize;
}

std::size_t inmemory(u64 count) { return static_cast<std::size_t>(count); }
static_assert(2 * stepframes * samplesperframe * 2 <= std::numeric_limits<std::uint32_t>::max());

void put16(std::byte*& p, std::uint32_t v) {
  *p++ = static_cast<std::byte>(v & 0xFF);
  *p++ = static_cast<std::byte>((v >> 8) & 0xFF);
}
void put32(std::byte*& p, std::uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p, v >> 16);
}
void put64(std::byte*& p, u64 v) {
  put32(p, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put32(p, static_cast<std::uint32_t>(v >> 32));
}
void puttag(std::byte*& p, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<std::byte>(tag[i]);
}

// Reads the frames of each channel in order, a step at a time, into one
// contiguous run per channel. Small blocks (a block group within the
// window): whole block groups in one read, then split. Large blocks, and a
// file of one channel: each channel's run read where it lies. Bytes past
// the end of the input read as zero, which decodes as silence.
class framereader {
 public:
  framereader(source& input, u64 length, u64 interleave, int channels)
      : input_(input),
        length_(length),
        in_{interleave, channels},
        channels_(channels),
        small_(interleave != 0 && in_.groupsize() <= windowsize(channels)),
        window_(small_ ? windowsize(channels) : 0),
        step_(small_ ? windowsize(channels) / in_.groupsize() * in_.framesperblock()
                     : framesperstep(channels)),
        memory_(new std::byte[inmemory(window_ + static_cast<u64>(channels) * step_ * framesize)]) {
    for (int c = 0; c < channels_; ++c) {
      runs_[c] = memory_.get() + window_ + static_cast<u64>(c) * step_ * framesize;
    }
  }

  int channels() const { return channels_; }

  // Frames per step, at most framesperstep(channels()); a multiple of the
  // frames per block for small blocks.
  u64 step() const { return step_; }

  // The run of `channel` loaded by the last load().
  const std::byte* run(int channel) const { return runs_[channel]; }

  // Loads frames [first, first + count) of each channel; `first` is a
  // multiple of step() and count at most step(). False on a read failure.
  bool load(u64 first, u64 count) {
    return small_ ? loadgroups(first, count) : loadruns(first, count);
  }

 private:
  bool loadgroups(u64 first, u64 count) {
    const u64 blocksize = in_.blocksize;
    const u64 perblock = in_.framesperblock();
    const u64 blocks = (count + perblock - 1) / perblock;
    std::byte* window = memory_.get();
    if (!readzeroed(first / perblock * in_.groupsize(), window, blocks * in_.groupsize())) {
      return false;
    }
    for (u64 b = 0; b < blocks; ++b) {
      const u64 frames = std::min(perblock, count - b * perblock);
      for (int c = 0; c < channels_; ++c) {
        std::memcpy(runs_[c] + b * blocksize,
                    window + (b * static_cast<u64>(channels_) + static_cast<u64>(c)) * blocksize,
                    inmemory(frames * framesize));
      }
    }
    return true;
  }

  bool loadruns(u64 first, u64 count) {
    for (int c = 0; c < channels_; ++c) {
      for (u64 n = first; n < first + count;) {
        u64 frames = first + count - n;
        u64 offset = n * framesize;
        if (in_.blocksize != 0) {
          frames = std::min(frames, in_.framesperblock() - n % in_.framesperblock());
          offset = in_.position(c, n);
        }
        if (!readzeroed(offset, runs_[c] + (n - first) * framesize, frames * framesize)) {
          return false;
        }
        n += frames;
      }
    }
    return true;
  }

  bool readzeroed(u64 offset, std::byte* to, u64 size) {
    const u64 readable = offset < length_ ? std::min(size, length_ - offset) : 0;
    if (readable > 0 && !input_.read(offset, to, inmemory(readable))) return false;
    std::memset(to + readable, 0, inmemory(size - readable));
    return true;
  }

  source& input_;
  u64 length_;
  layout in_;
  int channels_;
  bool small_;
  u64 window_;
  u64 step_;
  // new without (): every byte is written before it is read.
  std::unique_ptr<std::byte[]> memory_;
  std::byte* runs_[maxchannels] = {};
};

// One frame as FFmpeg plays it: a silent frame resets the history.
void playframe(const std::byte* frame, adpcm::history& h, std::int16_t* samples) {
  if (adpcm::silentframe(frame)) {
    std::fill_n(samples, samplesperframe, std::int16_t{0});
    h = {};
    return;
  }
  adpcm::decodeframe(frame, h, samples);
}

// Spreads the 28 samples of a channel over `out`, where each sample frame
// holds `channels` values; `out` points at the channel's first.
void spread(const std::int16_t* samples, int channels, std::int16_t* out) {
  for (u64 k = 0; k < samplesperframe; ++k) out[k * static_cast<u64>(channels)] = samples[k];
}

// Decodes a frame of each of two neighbouring channels, `a` after
// history[0] and `b` after history[1], into their values of 28 sample
// frames at `out` (`a`'s first), each sample frame `channels` values long.
// By decodepair, about twice as fast, unless a frame is silent.
void playpair(const std::byte* a, const std::byte* b, adpcm::history* history, int channels,
              std::int16_t* out) {
  std::int16_t decoded[2 * samplesperframe];
  if (!adpcm::silentframe(a) && !adpcm::silentframe(b)) {
    // In stereo the pair's samples, alternating, are the sample frames.
    if (channels == 2) return adpcm::decodepair(a, b, history[0], history[1], out);
    adpcm::decodepair(a, b, history[0], history[1], decoded);
    for (u64 k = 0; k < samplesperframe; ++k) {
      out[k * static_cast<u64>(channels)] = decoded[2 * k];
      out[k * static_cast<u64>(channels) + 1] = decoded[2 * k + 1];
    }
    return;
  }
  playframe(a, history[0], decoded);
  spread(decoded, channels, out);
  playframe(b, history[1], decoded);
  spread(decoded, channels, out + 1);
}

// Decodes the `count` frames of each channel that `reader` holds into
// 28 * count sample frames at `out`, the channels in turn; two channels at
// a time, as playpair can, and a last odd one alone.
void playstep(const framereader& reader, u64 count, adpcm::history* history, std::int16_t* out) {
  const int channels = reader.channels();
  const u64 values = samplesperframe * static_cast<u64>(channels);  // per frame of each
  if (channels == 1) {
    const std::byte* frames = reader.run(0);
    for (u64 i = 0; i < count; ++i) {
      playframe(frames + i * framesize, history[0], out + i * samplesperframe);
    }
    return;
  }
  if (channels == 2) {
    // Kept apart: the compiler makes the common case a tight loop.
    for (u64 i = 0; i < count; ++i) {
      playpair(reader.run(0) + i * framesize, reader.run(1) + i * framesize, history, 2,
               out + i * values);
    }
    return;
  }
  for (u64 i = 0; i < count; ++i) {
    std::int16_t* group = out + i * values;
    int c = 0;
    for (; c + 1 < channels; c += 2) {
      playpair(reader.run(c) + i * framesize, reader.run(c + 1) + i * framesize, history + c,
               channels, group + c);
    }
    if (c == channels) continue;
    std::int16_t decoded[samplesperframe];
    playframe(reader.run(c) + i * framesize, history[c], decoded);
    spread(decoded, channels, group + c);
  }
}

// Decodes every frame of the input in order and hands `emit` the samples of
// [start, start + count) of each channel, channels in turn, in pieces:
// emit(const std::int16_t* samples, u64 values) returns false to stop.
template <class emitter>
passresult decodeall(source& input, u64 length, const settings& s, const shape& sh, emitter emit) {
  if (sh.samples == 0) return passresult::done;
  framereader reader(input, std::min(length, maxinput), s.interleave, sh.channels);
  const u64 ch = static_cast<u64>(sh.channels);
  const u64 end = s.start + sh.samples;  // the first sample of each channel not wanted
  const u64 lastframe = (end + samplesperframe - 1) / samplesperframe;
  std::unique_ptr<std::int16_t[]> pcm(
      new std::int16_t[inmemory(reader.step() * samplesperframe * ch)]);
  adpcm::history history[maxchannels];
  for (u64 first = 0; first < lastframe; first += reader.step()) {
    const u64 count = std::min(reader.step(), lastframe - first);
    if (!reader.load(first, count)) return passresult::readfailed;
    // Frames before the start are decoded too, for the history.
    playstep(reader, count, history, pcm.get());
    const u64 from = std::max(s.start, first * samplesperframe);
    const u64 to = std::min(end, (first + count) * samplesperframe);
    if (from >= to) continue;
    const u64 skip = from - first * samplesperframe;
    if (!emit(pcm.get() + skip * ch, (to - from) * ch)) return passresult::writefailed;
  }
  return passresult::done;
}

// The speakers of `channels` (3 to maxchannels) as WAVE_FORMAT_EXTENSIBLE's
// dwChannelMask: the layouts FFmpeg writes for these counts, so that a WAV
// from here and FFmpeg's of the same file name the same speakers. 3 is
// therefore 2.1 (the front pair and LFE), not 3.0; 4 is 4.0, 5 is 5.0, 6 is
// 5.1, 7 is 6.1 and 8 is 7.1, with the back pair of Microsoft's
// KSAUDIO_SPEAKER_5POINT1 and _7POINT1_SURROUND.
std::uint32_t channelmask(int channels) {
  enum : std::uint32_t {
    left = 0x1,
    right = 0x2,
    centre = 0x4,
    lfe = 0x8,
    backleft = 0x10,
    backright = 0x20,
    backcentre = 0x100,
    sideleft = 0x200,
    sideright = 0x400,
  };
  constexpr std::uint32_t masks[maxchannels + 1] = {
      0,
      centre,
      left | right,
      left | right | lfe,
      left | right | centre | backcentre,
      left | right | centre | backleft | backright,
      left | right | centre | lfe | backleft | backright,
      left | right | centre | lfe | backcentre | sideleft | sideright,
      left | right | centre | lfe | backleft | backright | sideleft | sideright,
  };
  return masks[channels];
}

// The fmt chunk: plain PCM up to two channels, WAVE_FORMAT_EXTENSIBLE above.
void putformat(std::byte*& p, int count, std::uint32_t rate) {
  const auto channels = static_cast<std::uint32_t>(count);
  const bool extensible = count > 2;
  puttag(p, "fmt ");
  put32(p, extensible ? 40 : 16);
  put16(p, extensible ? 0xFFFE : 1);  // WAVE_FORMAT_EXTENSIBLE, or integer PCM
  put16(p, channels);
  put32(p, rate);
  put32(p, rate * channels * 2);  // bytes per second
  put16(p, channels * 2);         // bytes per sample frame
  put16(p, 16);                   // bits per sample
  if (!extensible) return;
  put16(p, 22);  // the extension's size
  put16(p, 16);  // valid bits per sample
  put32(p, channelmask(count));
  // KSDATAFORMAT_SUBTYPE_PCM: 00000001-0000-0010-8000-00AA00389B71.
  put32(p, 1);
  put16(p, 0);
  put16(p, 0x10);
  for (unsigned b : {0x80u, 0x00u, 0x00u, 0xAAu, 0x00u, 0x38u, 0x9Bu, 0x71u}) {
    *p++ = static_cast<std::byte>(b);
  }
}

}  // namespace

int channelsof(const settings& s) {
  return s.interleave == 0 ? 1 : std::clamp(s.channels, 1, maxchannels);
}

std::uint64_t channelsamples(std::uint64_t length, std::uint64_t interleave, int channels) {
  if (interleave == 0) return (length + framesize - 1) / framesize * samplesperframe;
  // The first channel's frames of the whole groups, and those of the rest
  // that start before the end.
  const layout in{interleave, channels};
  const u64 rest = length % in.groupsize();
  const u64 frames = length / in.groupsize() * in.framesperblock() +
                     std::min((rest + framesize - 1) / framesize, in.framesperblock());
  return frames * samplesperframe;
}

shape shapeof(std::uint64_t length, const settings& s) {
  length = std::min(length, maxinput);
  shape sh;
  sh.channels = channelsof(s);
  const u64 all = channelsamples(length, s.interleave, sh.channels);
  sh.samples = s.start < all ? all - s.start : 0;
  if (s.samples) sh.samples = std::min(sh.samples, *s.samples);
  sh.databytes = sh.samples * static_cast<u64>(sh.channels) * 2;
  sh.rf64 = sh.databytes > maxplaindata(sh.channels);
  sh.headerbytes = headersize(sh.channels, sh.rf64);
  sh.filebytes = sh.headerbytes + sh.databytes;
  return sh;
}

std::size_t header(const shape& sh, std::uint32_t rate, std::byte* out) {
  std::byte* p = out;
  if (sh.rf64) {
    // EBU Tech 3306: the 32-bit sizes say "see ds64", which holds the real ones.
    puttag(p, "RF64");
    put32(p, 0xFFFFFFFF);
    puttag(p, "WAVE");
    puttag(p, "ds64");
    put32(p, 28);
    put64(p, sh.filebytes - 8);  // the RIFF size
    put64(p, sh.databytes);
    put64(p, sh.samples);  // sample frames, as a fact chunk would say
    put32(p, 0);           // no table of other chunk sizes
  } else {
    puttag(p, "RIFF");
    put32(p, static_cast<std::uint32_t>(sh.filebytes - 8));
    puttag(p, "WAVE");
  }
  putformat(p, sh.channels, rate);
  puttag(p, "data");
  put32(p, sh.rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(sh.databytes));
  return static_cast<std::size_t>(p - out);
}

passresult writewav(source& input, sink& output, const settings& s) {
  const std::optional<u64> length = input.length();
  if (!length) return passresult::readfailed;
  const shape sh = shapeof(*length, s);
  std::byte head[maxheadersize];
  const std::size_t headsize = header(sh, s.rate, head);
  if (!output.write(0, head, headsize)) return passresult::writefailed;
  u64 at = headsize;
  return decodeall(input, *length, s, sh, [&](std::int16_t* samples, u64 values) {
    if constexpr (std::endian::native == std::endian::big) {
      for (u64 i = 0; i < values; ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((v >> 8) | (v << 8)));
      }
    }
    const u64 size = values * 2;
    if (!output.write(at, reinterpret_cast<const std::byte*>(samples), inmemory(size))) {
      return false;
    }
    at += size;
    return true;
  });
}

bool decodesamples(source& input, const settings& s, std::int16_t* samples) {
  const std::optional<u64> length = input.length();
  if (!length) return false;
  const shape sh = shapeof(*length, s);
  std::int16_t* to = samples;
  return decodeall(input, *length, s, sh, [&](const std::int16_t* from, u64 values) {
           to = std::copy_n(from, inmemory(values), to);
           return true;
         }) == passresult::done;
}

}  // namespace weftor::wav
