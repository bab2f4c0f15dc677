// framecheck: the benchmark's correctness check, written apart from the
// engine so that a fault there cannot hide itself here.
//
//   framecheck FILE BLOCKSIZE PAIRS
//
// Reads FILE from start to end as two channels of 16-byte frames in blocks
// of BLOCKSIZE bytes and prints one line:
//
//   LENGTH CHECKSUM0 CHECKSUM1
//
// where CHECKSUMc folds frames 0 to PAIRS - 1 of channel c, in their order,
// into an order-sensitive 64-bit value. Every byte that none of those frames
// covers (a zero gap, or frames past PAIRS) must be zero. The same walk over
// the input (in its block size) and over an output (in its own) then gives
// the same checksums exactly when each channel's frames came through whole
// and in order. Exit status 0 when the line was printed, 1 on a nonzero gap
// byte, a frame cut short by the end of the file, or an unreadable file.
//
// Sequential reads and one pass: the frames of each channel appear in file
// order, so no seeking is needed and a GiB takes well under a second.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using u64 = std::uint64_t;

constexpr u64 framesize = 16;
constexpr u64 chunksize = u64{1} << 20;

u64 fold(u64 h, u64 lo, u64 hi) {
  h = (h ^ lo) * 0x9E3779B97F4A7C15u;
  h ^= h >> 29;
  h = (h ^ hi) * 0xC2B2AE3D27D4EB4Fu;
  h ^= h >> 32;
  return h;
}

bool parse(const char* text, u64& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  u64 blocksize = 0;
  u64 pairs = 0;
  if (argc != 4 || !parse(argv[2], blocksize) || !parse(argv[3], pairs) || blocksize == 0 ||
      blocksize % framesize != 0) {
    std::fputs("usage: framecheck FILE BLOCKSIZE PAIRS (BLOCKSIZE a positive multiple of 16)\n",
               stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }

  // Page-aligned: the system copies into such a buffer several times faster.
  constexpr u64 pagesize = 4096;
  auto storage = std::make_unique<unsigned char[]>(chunksize + pagesize);
  unsigned char* buffer = storage.get() + (pagesize - reinterpret_cast<std::uintptr_t>(storage.get()) % pagesize) % pagesize;
  u64 sum[2] = {0x243F6A8885A308D3u, 0x13198A2E03707344u};
  u64 seen[2] = {0, 0};    // frames of each channel met so far
  int channel = 0;         // channel of the block at the current offset
  u64 leftinblock = blocksize;
  u64 offset = 0;
  u64 carry = 0;           // bytes of a frame split between two reads

  for (;;) {
    const ssize_t got = ::read(fd, buffer + carry, chunksize - carry);
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    const u64 have = carry + static_cast<u64>(got);
    const u64 whole = have / framesize * framesize;
    for (u64 i = 0; i < whole; i += framesize) {
      u64 lo = 0;
      u64 hi = 0;
      std::memcpy(&lo, buffer + i, 8);
      std::memcpy(&hi, buffer + i + 8, 8);
      if (seen[channel] < pairs) {
        sum[channel] = fold(sum[channel], lo, hi);
      } else if ((lo | hi) != 0) {
        std::printf("nonzero byte in the frame at offset %" PRIu64 ", which no frame pair fills\n",
                    offset + i);
        return 1;
      }
      ++seen[channel];
      leftinblock -= framesize;
      if (leftinblock == 0) {
        channel ^= 1;
        leftinblock = blocksize;
      }
    }
    offset += whole;
    carry = have - whole;
    std::memmove(buffer, buffer + whole, carry);
  }
  if (carry != 0) {
    std::printf("file length %" PRIu64 " is not a whole number of frames\n", offset + carry);
    return 1;
  }
  if (seen[0] < pairs || seen[1] < pairs) {
    std::printf("file ends before frame pair %" PRIu64 "\n", seen[0] < seen[1] ? seen[0] : seen[1]);
    return 1;
  }
  ::close(fd);
  std::printf("%" PRIu64 " %016" PRIx64 " %016" PRIx64 "\n", offset, sum[0], sum[1]);
  return 0;
}
