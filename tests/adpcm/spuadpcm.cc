// Test tool: encodes 16-bit PCM to raw SPU ADPCM, interleaved as the corpus
// and the benchmarks need it, and decodes such data back with the probe's
// own decoder (for comparison with a reference decoder).
//
//   spuadpcm encode [--channels 1|2] [--interleave N] [--last pad|cut|short]
//                   [--flags none|end|loop|endframe] [--encoder exhaustive|peak] IN OUT
//   spuadpcm decode [--channels 1|2] [--interleave N] IN OUT
//
// IN and OUT are paths, "-" for standard input or output. PCM is s16le,
// stereo interleaved sample by sample when --channels is 2 (the default).
// With 2 channels each is encoded on its own and the frames are written in
// blocks of N bytes (default 0x800), left first. The last block:
//   pad    both channels padded with silent (all-zero) frames to a whole block;
//   cut    the input cut to whole block pairs before encoding, so that the
//          flagged last frame (or the end frame) still ends the data;
//   short  the layout's own end: the second channel's last frame ends the
//          data, the gap behind the first channel's last frame is zero.
// Flags (on each channel): none; end, the end flag on the last frame; loop,
// loop start on the first and loop end with repeat on the last; endframe,
// the end flag on the last and then the end frame that encoders append
// (flags 7, nibbles 7). --encoder: exhaustive (the default), or peak, which
// chooses filter and shift from each frame's peak (tests/adpcm/encoder.h).
// With 1 channel the frames are written one after
// another. Decoding reads whole block pairs (2 channels) or whole frames and
// writes s16le.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "adpcm/adpcm.h"
#include "tests/adpcm/encoder.h"

namespace {

using namespace weftor::adpcm;
using namespace weftor::adpcm::testing;

struct options {
  std::string mode;
  int channels = 2;
  std::size_t interleave = 0x800;
  std::string last = "pad";
  flagstyle flags = flagstyle::none;
  method how = method::exhaustive;
  std::string in;
  std::string out;
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "spuadpcm: " << why
            << "\nusage: spuadpcm encode [--channels 1|2] [--interleave N] [--last pad|cut|short]"
               " [--flags none|end|loop|endframe] [--encoder exhaustive|peak] IN OUT\n"
               "       spuadpcm decode [--channels 1|2] [--interleave N] IN OUT\n";
  std::exit(2);
}

options parse(int argc, char** argv) {
  options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--channels") {
      const std::string v = value();
      if (v != "1" && v != "2") usage("--channels is 1 or 2");
      o.channels = v == "1" ? 1 : 2;
    } else if (a == "--interleave") {
      const std::string v = value();
      char* end = nullptr;
      const unsigned long long n = std::strtoull(v.c_str(), &end, 0);
      if (v.empty() || *end != '\0' || n == 0 || n % framebytes != 0 || n > (1ull << 30)) {
        usage("--interleave is a positive multiple of 16");
      }
      o.interleave = static_cast<std::size_t>(n);
    } else if (a == "--last") {
      o.last = value();
      if (o.last != "pad" && o.last != "cut" && o.last != "short")
        usage("--last is pad, cut or short");
    } else if (a == "--flags") {
      const std::string v = value();
      if (v == "none") {
        o.flags = flagstyle::none;
      } else if (v == "end") {
        o.flags = flagstyle::end;
      } else if (v == "loop") {
        o.flags = flagstyle::loop;
      } else if (v == "endframe") {
        o.flags = flagstyle::endframe;
      } else {
        usage("--flags is none, end, loop or endframe");
      }
    } else if (a == "--encoder") {
      const std::string v = value();
      if (v != "exhaustive" && v != "peak") usage("--encoder is exhaustive or peak");
      o.how = v == "peak" ? method::peak : method::exhaustive;
    } else if (a.size() > 1 && a[0] == '-') {
      usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3 || (positional[0] != "encode" && positional[0] != "decode")) {
    usage("expected encode or decode, IN and OUT");
  }
  o.mode = positional[0];
  o.in = positional[1];
  o.out = positional[2];
  return o;
}

std::vector<char> readall(const std::string& path) {
  if (path == "-") {
    return std::vector<char>(std::istreambuf_iterator<char>(std::cin), {});
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

void writeall(const std::string& path, const void* data, std::size_t size) {
  if (path == "-") {
    std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("cannot write standard output");
    return;
  }
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  f.close();
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Sample i of `channel` from s16le bytes.
std::int16_t sampleat(const std::vector<char>& pcm, std::size_t index) {
  const auto lo = static_cast<unsigned char>(pcm[2 * index]);
  const auto hi = static_cast<unsigned char>(pcm[2 * index + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
}

std::vector<std::byte> encodefile(const options& o, const std::vector<char>& pcm) {
  const std::size_t samples = pcm.size() / 2 / static_cast<std::size_t>(o.channels);
  std::vector<std::vector<std::int16_t>> channel(static_cast<std::size_t>(o.channels));
  for (int c = 0; c < o.channels; ++c) {
    auto& v = channel[static_cast<std::size_t>(c)];
    v.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      v[i] = sampleat(pcm, i * static_cast<std::size_t>(o.channels) + static_cast<std::size_t>(c));
    }
  }
  if (o.channels == 1) return encode(channel[0], o.flags, o.how);
  const lastblock ending = o.last == "cut"     ? lastblock::cut
                           : o.last == "short" ? lastblock::shortened
                                               : lastblock::padded;
  if (samples == 0) throw std::runtime_error("empty input");
  return encodestereo(channel[0], channel[1], o.interleave, ending, o.flags, o.how);
}

std::vector<std::int16_t> decodefile(const options& o, const std::vector<char>& data) {
  const auto* bytes = reinterpret_cast<const std::byte*>(data.data());
  std::vector<std::int16_t> out;
  std::int16_t samples[framesamples];
  if (o.channels == 1) {
    history h;
    for (std::size_t at = 0; at + framebytes <= data.size(); at += framebytes) {
      decodeframe(bytes + at, h, samples);
      out.insert(out.end(), samples, samples + framesamples);
    }
    return out;
  }
  const std::size_t pair = 2 * o.interleave;
  history h[2];
  std::int16_t right[framesamples];
  for (std::size_t block = 0; block + pair <= data.size(); block += pair) {
    for (std::size_t at = 0; at < o.interleave; at += framebytes) {
      decodeframe(bytes + block + at, h[0], samples);
      decodeframe(bytes + block + o.interleave + at, h[1], right);
      for (std::size_t i = 0; i < framesamples; ++i) {
        out.push_back(samples[i]);
        out.push_back(right[i]);
      }
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  try {
    const std::vector<char> in = readall(o.in);
    if (o.mode == "encode") {
      const std::vector<std::byte> out = encodefile(o, in);
      writeall(o.out, out.data(), out.size());
    } else {
      const std::vector<std::int16_t> pcm = decodefile(o, in);
      std::vector<unsigned char> le(pcm.size() * 2);
      for (std::size_t i = 0; i < pcm.size(); ++i) {
        const auto u = static_cast<std::uint16_t>(pcm[i]);
        le[2 * i] = static_cast<unsigned char>(u & 0xff);
        le[2 * i + 1] = static_cast<unsigned char>(u >> 8);
      }
      writeall(o.out, le.data(), le.size());
    }
  } catch (const std::exception& e) {
    std::cerr << "spuadpcm: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
