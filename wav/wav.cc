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

// Frames of each channel decoded per step, and the input window that small
// blocks are read through: both channels' blocks in one read. About 3 MiB
// in all with the samples of a step.
constexpr u64 stepframes = 16384;
constexpr u64 windowsize = stepframes * 2 * framesize;

std::size_t inmemory(u64 count) { return static_cast<std::size_t>(count); }
static_assert(stepframes * samplesperframe * 2 * 2 <= std::numeric_limits<std::uint32_t>::max());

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
// contiguous run per channel. Small blocks (a block pair within the
// window): whole block pairs in one read, then split. Large blocks, and a
// single channel: each channel's run read where it lies. Bytes past the end
// of the input read as zero, which decodes as silence.
class framereader {
 public:
  framereader(source& input, u64 length, u64 interleave)
      : input_(input),
        length_(length),
        in_{interleave},
        channels_(interleave == 0 ? 1 : 2),
        small_(interleave != 0 && 2 * interleave <= windowsize),
        step_(small_ ? windowsize / (2 * interleave) * in_.framesperblock() : stepframes),
        memory_(new std::byte[inmemory((small_ ? windowsize : 0) + 2 * stepframes * framesize)]) {
    runs_[0] = memory_.get() + (small_ ? windowsize : 0);
    runs_[1] = runs_[0] + stepframes * framesize;
  }

  int channels() const { return channels_; }

  // Frames per step, at most stepframes; a multiple of the frames per block
  // for small blocks.
  u64 step() const { return step_; }

  // The run of `channel` loaded by the last load().
  const std::byte* run(int channel) const { return runs_[channel]; }

  // Loads frames [first, first + count) of each channel; `first` is a
  // multiple of step() and count at most step(). False on a read failure.
  bool load(u64 first, u64 count) {
    if (small_) {
      const u64 blocksize = in_.blocksize;
      const u64 perblock = in_.framesperblock();
      const u64 blocks = (count + perblock - 1) / perblock;
      std::byte* window = memory_.get();
      if (!readzeroed(first / perblock * 2 * blocksize, window, blocks * 2 * blocksize)) return false;
      for (u64 b = 0; b < blocks; ++b) {
        const u64 frames = std::min(perblock, count - b * perblock);
        for (int c = 0; c < 2; ++c) {
          std::memcpy(runs_[c] + b * blocksize, window + (2 * b + static_cast<u64>(c)) * blocksize,
                      inmemory(frames * framesize));
        }
      }
      return true;
    }
    for (int c = 0; c < channels_; ++c) {
      for (u64 n = first; n < first + count;) {
        u64 frames = first + count - n;
        u64 offset = n * framesize;
        if (channels_ == 2) {
          frames = std::min(frames, in_.framesperblock() - n % in_.framesperblock());
          offset = in_.position(c, n);
        }
        if (!readzeroed(offset, runs_[c] + (n - first) * framesize, frames * framesize)) return false;
        n += frames;
      }
    }
    return true;
  }

 private:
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
  u64 step_;
  // new without (): every byte is written before it is read.
  std::unique_ptr<std::byte[]> memory_;
  std::byte* runs_[2] = {};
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

// Decodes every frame of the input in order and hands `emit` the samples of
// [start, start + count) of each channel, channels alternating, in pieces:
// emit(const std::int16_t* samples, u64 values) returns false to stop.
template <class emitter>
passresult decodeall(source& input, u64 length, const settings& s, const shape& sh, emitter emit) {
  if (sh.samples == 0) return passresult::done;
  framereader reader(input, std::min(length, maxinput), s.interleave);
  const int channels = reader.channels();
  const u64 ch = static_cast<u64>(channels);
  const u64 end = s.start + sh.samples;  // the first sample of each channel not wanted
  const u64 lastframe = (end + samplesperframe - 1) / samplesperframe;
  std::unique_ptr<std::int16_t[]> pcm(
      new std::int16_t[inmemory(reader.step() * samplesperframe * ch)]);
  adpcm::history history[2];
  std::int16_t decoded[2][samplesperframe];
  for (u64 first = 0; first < lastframe; first += reader.step()) {
    const u64 count = std::min(reader.step(), lastframe - first);
    if (!reader.load(first, count)) return passresult::readfailed;
    const u64 from = std::max(s.start, first * samplesperframe);
    const u64 to = std::min(end, (first + count) * samplesperframe);
    if (from >= to) {
      // Before the start: decoded for the history only.
      for (u64 i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
          playframe(reader.run(c) + i * framesize, history[c], decoded[c]);
        }
      }
      continue;
    }
    std::int16_t* out = pcm.get();
    if (channels == 1) {
      for (u64 i = 0; i < count; ++i) {
        playframe(reader.run(0) + i * framesize, history[0], out + i * samplesperframe);
      }
    } else {
      for (u64 i = 0; i < count; ++i) {
        const std::byte* frames[2] = {reader.run(0) + i * framesize, reader.run(1) + i * framesize};
        std::int16_t* pair = out + i * samplesperframe * 2;
        if (!adpcm::silentframe(frames[0]) && !adpcm::silentframe(frames[1])) {
          adpcm::decodepair(frames[0], frames[1], history[0], history[1], pair);
          continue;
        }
        for (int c = 0; c < 2; ++c) playframe(frames[c], history[c], decoded[c]);
        for (u64 k = 0; k < samplesperframe; ++k) {
          pair[2 * k] = decoded[0][k];
          pair[2 * k + 1] = decoded[1][k];
        }
      }
    }
    const u64 skip = from - first * samplesperframe;
    if (!emit(out + skip * ch, (to - from) * ch)) return passresult::writefailed;
  }
  return passresult::done;
}

}  // namespace

std::uint64_t channelsamples(std::uint64_t length, std::uint64_t interleave) {
  if (length == 0) return 0;
  // Frames that start before the end: those wholly below length + 15.
  const u64 frames = interleave == 0 ? (length + framesize - 1) / framesize
                                     : layout{interleave}.framesbelow(firstchannel, length + 15);
  return frames * samplesperframe;
}

shape shapeof(std::uint64_t length, const settings& s) {
  length = std::min(length, maxinput);
  shape sh;
  sh.channels = s.interleave == 0 ? 1 : 2;
  const u64 all = channelsamples(length, s.interleave);
  sh.samples = s.start < all ? all - s.start : 0;
  if (s.samples) sh.samples = std::min(sh.samples, *s.samples);
  sh.databytes = sh.samples * static_cast<u64>(sh.channels) * 2;
  sh.rf64 = sh.databytes > maxplaindata;
  sh.headerbytes = sh.rf64 ? rf64headersize : plainheadersize;
  sh.filebytes = sh.headerbytes + sh.databytes;
  return sh;
}

std::size_t header(const shape& sh, std::uint32_t rate, std::byte* out) {
  std::byte* p = out;
  const auto channels = static_cast<std::uint32_t>(sh.channels);
  if (sh.rf64) {
    // EBU Tech 3306: the 32-bit sizes say "see ds64", which holds the real ones.
    puttag(p, "RF64");
    put32(p, 0xFFFFFFFF);
    puttag(p, "WAVE");
    puttag(p, "ds64");
    put32(p, 28);
    put64(p, sh.filebytes - 8);  // the RIFF size
    put64(p, sh.databytes);
    put64(p, sh.samples);        // sample frames, as a fact chunk would say
    put32(p, 0);                 // no table of other chunk sizes
  } else {
    puttag(p, "RIFF");
    put32(p, static_cast<std::uint32_t>(sh.filebytes - 8));
    puttag(p, "WAVE");
  }
  puttag(p, "fmt ");
  put32(p, 16);
  put16(p, 1);  // integer PCM
  put16(p, channels);
  put32(p, rate);
  put32(p, rate * channels * 2);  // bytes per second
  put16(p, channels * 2);        // bytes per sample frame
  put16(p, 16);                  // bits per sample
  puttag(p, "data");
  put32(p, sh.rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(sh.databytes));
  return static_cast<std::size_t>(p - out);
}

passresult writewav(source& input, sink& output, const settings& s) {
  const std::optional<u64> length = input.length();
  if (!length) return passresult::readfailed;
  const shape sh = shapeof(*length, s);
  std::byte head[rf64headersize];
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
