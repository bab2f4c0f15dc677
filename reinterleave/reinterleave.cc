#include "reinterleave/reinterleave.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "reinterleave/layout.h"

namespace weftor {
namespace {

using u64 = std::uint64_t;

// Buffer sizes. Large enough that system calls cost little against the
// copying, small enough that the input windows and the output buffer stay in
// the processor's cache while the frames are gathered (measured faster here
// than 1 MiB buffers). The pass holds an input window per channel, which
// serve as one for small blocks, and one output buffer. The windows share
// one piece of memory whatever the number of channels: 256 KiB each for two.
constexpr u64 windowmemory = 512 * 1024;
constexpr u64 outbuffersize = 512 * 1024;

// The system copies to and from page-aligned buffers markedly faster.
constexpr u64 pagesize = 4096;

// A byte count within one of the buffers above, as the memory and I/O calls
// take it. The pass computes in 64 bits, since file offsets need them; counts
// inside a buffer never exceed outbuffersize, so on a 32-bit system they fit
// size_t as well.
std::size_t inbuffer(u64 count) { return static_cast<std::size_t>(count); }
static_assert(outbuffersize <= std::numeric_limits<std::size_t>::max());
std::byte* pagealigned(std::byte* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + (pagesize - address % pagesize) % pagesize;
}

// A channel's frames inside a buffer that follows a block layout: `offset` is
// the byte of the current frame, `left` the frames left in its block, and at
// the end of a block the cursor steps over the other channels' blocks
// (`skip` bytes). A dense run of frames is a layout whose block never ends.
struct cursor {
  static constexpr u64 never = std::numeric_limits<u64>::max();

  std::byte* base;
  u64 offset;
  u64 left;
  u64 perblock;
  u64 skip;

  static cursor inlayout(std::byte* base, u64 offset, layout l, u64 n) {
    return {base, offset, l.framesperblock() - n % l.framesperblock(), l.framesperblock(),
            l.groupsize() - l.blocksize};
  }
  static cursor dense(std::byte* base, u64 offset) { return {base, offset, never, never, 0}; }

  // One-frame blocks alternate with the other channels' frames: such a side
  // is a run of any length at a stride of one frame per channel, where any
  // other side is a run of contiguous frames up to the end of its block.
  bool alternating() const { return perblock == 1; }
  u64 run() const { return alternating() ? never : left; }
  u64 stride() const { return alternating() ? framesize + skip : framesize; }

  // Moves on by `frames`, at most run().
  void advance(u64 frames) {
    offset += frames * stride();
    if (alternating()) return;
    left -= frames;
    if (left == 0) {
      offset += skip;
      left = perblock;
    }
  }
};

inline void copyframe(std::byte* to, const std::byte* from) { std::memcpy(to, from, framesize); }

// Copies `count` frames from `from` to `to`: contiguous runs through memcpy,
// and where a side alternates frame by frame, a strided loop without
// per-frame bookkeeping.
void copyframes(cursor from, cursor to, u64 count) {
  while (count > 0) {
    const u64 frames = std::min({from.run(), to.run(), count});
    const std::byte* src = from.base + from.offset;
    std::byte* dst = to.base + to.offset;
    if (from.stride() == framesize && to.stride() == framesize) {
      std::memcpy(dst, src, inbuffer(frames * framesize));
    } else {
      const u64 fromstride = from.stride();
      const u64 tostride = to.stride();
      for (u64 i = 0; i < frames; ++i) copyframe(dst + i * tostride, src + i * fromstride);
    }
    from.advance(frames);
    to.advance(frames);
    count -= frames;
  }
}

// Copies `count` frame groups of other than two channels, as copyframegroups
// below does for two: the frames of a group, side by side on the
// alternating side, in one loop.
void copyalternatinggroups(const cursor* from, const cursor* to, int channels, u64 count) {
  cursor f[maxchannels];
  cursor t[maxchannels];
  std::copy_n(from, channels, f);
  std::copy_n(to, channels, t);
  const u64 fromstride = f[0].stride();
  const u64 tostride = t[0].stride();
  const u64 groupbytes = static_cast<u64>(channels) * framesize;
  while (count > 0) {
    const u64 frames = std::min({f[0].run(), t[0].run(), count});
    const std::byte* src = f[0].base + f[0].offset;
    std::byte* dst = t[0].base + t[0].offset;
    // With channels to copy side by side, a side alternates when its stride
    // is a group; its buffer holds the layout from a group's start, so a
    // group's frames lie side by side there.
    if (fromstride == groupbytes && tostride == groupbytes) {
      // Both sides alternate frame by frame: the groups are one run of bytes.
      std::memcpy(dst, src, inbuffer(frames * groupbytes));
    } else {
      for (u64 i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
          copyframe(t[c].base + t[c].offset + i * tostride,
                    f[c].base + f[c].offset + i * fromstride);
        }
      }
    }
    for (int c = 0; c < channels; ++c) {
      f[c].advance(frames);
      t[c].advance(frames);
    }
    count -= frames;
  }
}

// Copies `count` frame groups: frames from `from[c]` to `to[c]` for every
// channel. All channels stand at the same frame number on each side, so
// their cursors meet block ends together. Where one side alternates frame by
// frame, the channels are copied in one loop: the frames of a group lie
// side by side there, and one pass over them, in address order, costs about
// half of a strided pass per channel that each touch every cache line.
void copyframegroups(const cursor* from, const cursor* to, int channels, u64 count) {
  if (!from[0].alternating() && !to[0].alternating()) {
    for (int c = 0; c < channels; ++c) copyframes(from[c], to[c], count);
    return;
  }
  if (channels != 2) {
    copyalternatinggroups(from, to, channels, count);
    return;
  }
  // Two channels, weftor's own case, kept apart from the loop over channels.
  cursor f0 = from[0], f1 = from[1], t0 = to[0], t1 = to[1];
  const u64 fromstride = f0.stride();  // the same for both channels, as is each side's run
  const u64 tostride = t0.stride();
  while (count > 0) {
    const u64 frames = std::min({f0.run(), t0.run(), count});
    const std::byte* src0 = f0.base + f0.offset;
    const std::byte* src1 = f1.base + f1.offset;
    std::byte* dst0 = t0.base + t0.offset;
    std::byte* dst1 = t1.base + t1.offset;
    if (src1 == src0 + framesize && dst1 == dst0 + framesize && fromstride == tostride) {
      // Both sides alternate frame by frame: the pairs are one run of bytes.
      std::memcpy(dst0, src0, inbuffer(frames * 2 * framesize));
    } else {
      for (u64 i = 0; i < frames; ++i) {
        copyframe(dst0 + i * tostride, src0 + i * fromstride);
        copyframe(dst1 + i * tostride, src1 + i * fromstride);
      }
    }
    for (cursor* c : {&f0, &f1, &t0, &t1}) c->advance(frames);
    count -= frames;
  }
}

// The input, seen through windows loaded with large reads. Small blocks: one
// window of whole input block groups, holding every channel. Large blocks:
// a window per channel that never reaches past the channel's block, so that
// no channel reads what belongs to another. Either way every byte of the
// input is read once.
class inputcache {
 public:
  struct window {
    u64 start = 0;
    u64 end = 0;  // empty until loaded
    std::byte* data = nullptr;
  };

  inputcache(source& input, u64 length, layout in, std::byte* memory)
      : input_(input),
        length_(length),
        in_(in),
        shared_(in.groupsize() <= windowmemory),
        // Whole pages each, so that every window stays page-aligned.
        perchannel_(windowmemory / pagesize / static_cast<u64>(in.channels) * pagesize) {
    for (int c = 0; c < in.channels; ++c)
      windows_[c].data = memory + static_cast<u64>(c) * perchannel_;
  }

  // The window holding the whole frame at `offset` (a multiple of the frame
  // size), loaded if needed; nullptr when the input cannot be read. Bytes
  // past the end of the input read as zero.
  const window* find(u64 offset) {
    const u64 blocksize = in_.blocksize;
    window& w =
        shared_ ? windows_[0] : windows_[offset / blocksize % static_cast<u64>(in_.channels)];
    if (w.start <= offset && offset + framesize <= w.end) return &w;
    u64 start = offset;
    u64 end = 0;
    if (shared_) {
      const u64 group = in_.groupsize();
      start = offset - offset % group;
      end = start + windowmemory / group * group;
    } else {
      end = std::min(offset + perchannel_, offset - offset % blocksize + blocksize);
    }
    const u64 readable = start < length_ ? std::min(end, length_) - start : 0;
    if (readable > 0 && !input_.read(start, w.data, inbuffer(readable))) return nullptr;
    std::memset(w.data + readable, 0, inbuffer(end - start - readable));
    w.start = start;
    w.end = end;
    return &w;
  }

 private:
  source& input_;
  u64 length_;
  layout in_;
  bool shared_;
  u64 perchannel_;
  window windows_[maxchannels];
};

class pass {
 public:
  pass(source& input, u64 length, sink& output, u64 inblocksize, u64 outblocksize, int channels)
      : output_(output),
        in_{inblocksize, channels},
        out_{outblocksize, channels},
        last_(channels - 1),
        length_(length),
        groups_(framegroupcount(length_, in_)),
        laneframes_(outbuffersize / static_cast<u64>(channels) / framesize),
        lanesize_(laneframes_ * framesize),
        // new without (): left uninitialised, as every byte is written before
        // it is read. (make_unique_for_overwrite is missing from libc++
        // before 16 and from Emscripten's.)
        memory_(new std::byte[windowmemory + outbuffersize + pagesize]),
        cache_(input, length_, in_, pagealigned(memory_.get())),
        outbuffer_(pagealigned(memory_.get()) + windowmemory) {}

  passresult run() {
    if (out_.groupsize() <= outbuffersize) return byblockgroups();
    return output_.positionable() ? bylanes() : bysequence();
  }

 private:
  // Where frame n of `channel` goes in the output buffer, for a buffer that
  // starts at frame `first`.
  using placement = cursor (pass::*)(int channel, u64 n, u64 first);

  cursor inblockgroups(int channel, u64 n, u64 first) {
    return cursor::inlayout(outbuffer_, out_.position(channel, n - first), out_, n);
  }
  cursor inlanes(int channel, u64 n, u64 first) {
    return cursor::dense(outbuffer_, lane(channel) + (n - first) * framesize);
  }
  u64 lane(int channel) const { return static_cast<u64>(channel) * lanesize_; }

  // Gathers frames [first, last) of the channels from `channel` to
  // `lastchannel` into the output buffer. Moves on in steps that end where a
  // channel's window ends, so that each channel needs only one window at once.
  bool gather(u64 first, u64 last, int channel, int lastchannel, placement place) {
    for (u64 n = first; n < last;) {
      const inputcache::window* windows[maxchannels] = {};
      u64 stop = last;
      for (int c = channel; c <= lastchannel; ++c) {
        windows[c] = cache_.find(in_.position(c, n));
        if (windows[c] == nullptr) return false;
        stop = std::min(stop, in_.framesbelow(c, windows[c]->end));
      }
      cursor from[maxchannels] = {};
      cursor to[maxchannels] = {};
      for (int c = channel; c <= lastchannel; ++c) {
        const inputcache::window& w = *windows[c];
        from[c] = cursor::inlayout(w.data, in_.position(c, n) - w.start, in_, n);
        to[c] = (this->*place)(c, n, first);
      }
      if (channel != lastchannel) {
        copyframegroups(from + channel, to + channel, lastchannel - channel + 1, stop - n);
      } else {
        copyframes(from[channel], to[channel], stop - n);
      }
      n = stop;
    }
    return true;
  }

  bool put(u64 offset, const std::byte* data, u64 size) {
    return size == 0 || output_.write(offset, data, inbuffer(size));
  }

  // Small output blocks: the buffer holds whole output block groups, every
  // channel is gathered into it and it goes out in one write.
  passresult byblockgroups() {
    const u64 perstep = outbuffersize / out_.groupsize() * out_.framesperblock();
    for (u64 first = 0; first < groups_; first += perstep) {
      const u64 last = std::min(first + perstep, groups_);
      if (!gather(first, last, firstchannel, last_, &pass::inblockgroups)) {
        return passresult::readfailed;
      }
      const u64 base = out_.position(firstchannel, first);
      // Only the last block group can stop short within a block; the rest of
      // each block but the last channel's is a zero gap. `end` is where the
      // frames of that group stop in the first channel's block, `blockstart`
      // where that block starts; each other channel's lie a block further on.
      const u64 lastframe = last - 1 - first;
      const u64 end = out_.position(firstchannel, lastframe) + framesize;
      const u64 blockstart = end - (last - 1) % out_.framesperblock() * framesize - framesize;
      const u64 gap = out_.blocksize - (end - blockstart);
      const u64 total = outputlength(lastframe + 1, out_);
      if (gap > 0 && output_.positionable()) {
        // The gaps stay holes: each channel's part of the short group in a
        // write of its own, the first with all the whole groups before it.
        if (!put(base, outbuffer_, end)) return passresult::writefailed;
        for (int c = secondchannel; c <= last_; ++c) {
          const u64 at = blockstart + static_cast<u64>(c) * out_.blocksize;
          if (!put(base + at, outbuffer_ + at, end - blockstart)) return passresult::writefailed;
        }
        continue;
      }
      for (int c = firstchannel; c < last_; ++c) {
        std::memset(outbuffer_ + end + static_cast<u64>(c) * out_.blocksize, 0, inbuffer(gap));
      }
      if (!put(base, outbuffer_, total)) return passresult::writefailed;
    }
    return passresult::done;
  }

  // Large output blocks on a positionable output: each channel's frames go
  // out through a lane of their own, at their own position. Steps stop at
  // output block ends, so each lane is one contiguous write.
  passresult bylanes() {
    for (u64 first = 0; first < groups_;) {
      const u64 blockend = (first / out_.framesperblock() + 1) * out_.framesperblock();
      const u64 last = std::min({first + laneframes_, blockend, groups_});
      if (!gather(first, last, firstchannel, last_, &pass::inlanes)) {
        return passresult::readfailed;
      }
      for (int c = firstchannel; c <= last_; ++c) {
        if (!put(out_.position(c, first), outbuffer_ + lane(c), (last - first) * framesize)) {
          return passresult::writefailed;
        }
      }
      first = last;
    }
    return passresult::done;
  }

  // Large output blocks on an output that takes bytes only in order: each
  // output block is gathered and written whole before the next, the zero gaps
  // written out. With small input blocks this reads the input once per
  // channel, the price of not holding a block in memory.
  passresult bysequence() {
    const u64 perblock = out_.framesperblock();
    for (u64 block = 0; block * perblock < groups_; ++block) {
      const u64 blockfirst = block * perblock;
      const u64 blocklast = std::min(blockfirst + perblock, groups_);
      for (int c = firstchannel; c <= last_; ++c) {
        for (u64 first = blockfirst; first < blocklast; first += laneframes_) {
          const u64 last = std::min(first + laneframes_, blocklast);
          if (!gather(first, last, c, c, &pass::inlanes)) return passresult::readfailed;
          if (!put(out_.position(c, first), outbuffer_ + lane(c), (last - first) * framesize)) {
            return passresult::writefailed;
          }
        }
        if (c != last_ && blocklast < blockfirst + perblock) {
          if (!putzeros(out_.position(c, blocklast),
                        (blockfirst + perblock - blocklast) * framesize)) {
            return passresult::writefailed;
          }
        }
      }
    }
    return passresult::done;
  }

  bool putzeros(u64 offset, u64 size) {
    std::memset(outbuffer_, 0, inbuffer(lanesize_));
    for (u64 done = 0; done < size;) {
      const u64 chunk = std::min(size - done, lanesize_);
      if (!put(offset + done, outbuffer_, chunk)) return false;
      done += chunk;
    }
    return true;
  }

  sink& output_;
  layout in_;
  layout out_;
  int last_;  // the last channel
  u64 length_;
  u64 groups_;
  u64 laneframes_;  // lanes: the output buffer split evenly among the channels
  u64 lanesize_;
  std::unique_ptr<std::byte[]> memory_;
  inputcache cache_;
  std::byte* outbuffer_;
};

}  // namespace

passresult reinterleave(source& input, sink& output, std::uint64_t inblocksize,
                        std::uint64_t outblocksize) {
  return reinterleave(input, output, inblocksize, outblocksize, 2);
}

passresult reinterleave(source& input, sink& output, std::uint64_t inblocksize,
                        std::uint64_t outblocksize, int channels) {
  // One channel's layout is its frames in order whatever the block size:
  // the smallest blocks give the plainest copy.
  if (channels == 1) inblocksize = outblocksize = framesize;
  const std::optional<u64> length = input.length();
  if (!length) return passresult::readfailed;
  return pass(input, *length, output, inblocksize, outblocksize, channels).run();
}

}  // namespace weftor
