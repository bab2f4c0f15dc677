// Tuning bench for the interleave analysis, kept out of the product: makes a
// corpus in memory from raw 16-bit audio (stereo files named s*.raw and
// m*.raw, mono voices v*.raw, all 44.1 kHz), runs the analysis over it with
// one or more settings, and prints the accuracy per kind of file.
//
//   probetune DIR FIRSTSEED LASTSEED FILESPERSEED [--dump] [key=value,...]...
//
// Each trailing argument is one variant of the settings (zeta=2.5,frames=3);
// none means the defaults. --dump prints one line of evidence per file.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "probe/evidence.h"
#include "probe/settings.h"
#include "tests/adpcm/encoder.h"

namespace {

using u64 = std::uint64_t;
using bytes = std::vector<std::byte>;
namespace enc = weftor::adpcm::testing;

// One clip of source audio. Stereo clips hold equally many samples in left and right; mono voices
// leave right empty, which fill tests before it reads it.
struct audio {
  std::string name;
  std::vector<std::int16_t> left, right;
};

// Filled once by load and only read after that. fill draws an index modulo the pool's size, so a
// pool must hold at least one clip before it is drawn from.
std::vector<audio> stereo, mono;

std::vector<std::int16_t> readraw(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
  // The size is halved rounding down, so an odd last byte is dropped: 5 bytes give 2 samples. They
  // are taken in the machine's own byte order.
  std::vector<std::int16_t> out(data.size() / 2);
  std::memcpy(out.data(), data.data(), out.size() * 2);
  return out;
}

void load(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    std::vector<std::int16_t> all = readraw(entry.path());
    audio a;
    a.name = name;
    // Only the first letter decides: a name in v is one voice, and whatever else lies in the
    // directory is split as alternating left and right samples.
    if (name[0] == 'v') {
      a.left = all;
      mono.push_back(a);
    } else {
      for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
        a.left.push_back(all[i]);
        a.right.push_back(all[i + 1]);
      }
      stereo.push_back(a);
    }
  }
  // Directory order is unspecified. Sorting by name makes a drawn index mean the same clip on
  // every run, which a corpus repeatable from its seed depends on.
  std::sort(stereo.begin(), stereo.end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::sort(mono.begin(), mono.end(), [](auto& a, auto& b) { return a.name < b.name; });
}

// One test file with its right answer. Either interleave is nonzero, or it is 0 and expected holds
// the reason that the analysis should give.
struct corpusfile {
  std::string kind;
  u64 interleave = 0;    // 0: none to find
  std::string expected;  // the reason, for files with none
  std::string what;
  bytes data;
};

// Serves a corpus file to the analysis from memory. It keeps a reference, so the bytes must
// outlive it and stay unchanged.
class memorysource final : public weftor::source {
 public:
  explicit memorysource(const bytes& d) : data(d) {}
  std::optional<u64> length() override { return data.size(); }
  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. A read outside the file ends the whole bench instead of counting as a failed
    // read.
    if (offset > data.size() || size > data.size() - offset) std::abort();
    std::memcpy(buffer, data.data() + offset, size);
    return true;
  }

 private:
  const bytes& data;
};

// Stretches of audio strung together until `samples` are there.
void fill(std::mt19937_64& rng, bool stereosources, bool secondchannel, std::size_t samples,
          std::vector<std::int16_t>& l, std::vector<std::int16_t>& r, std::string& what) {
  while (l.size() < samples) {
    const auto& pool = stereosources ? stereo : mono;
    const audio& a = pool[rng() % pool.size()];
    what += a.name + " ";
    // A clip of more than 2000 samples starts at a random point in its first half, so at least
    // half of it remains to be used; a shorter one is played from its start.
    const std::size_t start = a.left.size() > 2000 ? rng() % (a.left.size() / 2) : 0;
    for (std::size_t i = start; i < a.left.size() && l.size() < samples; ++i) {
      l.push_back(a.left[i]);
      // Without a second channel, or with a mono clip, both outputs get the same sample. l and r
      // therefore grow in step and end equally long.
      r.push_back(secondchannel && !a.right.empty() ? a.right[i] : a.left[i]);
    }
  }
}

u64 pickinterleave(std::mt19937_64& rng) {
  static const u64 common[] = {0x10,   0x20,   0x30,   0x40,    0x80,   0x100,
                               0x200,  0x400,  0x800,  0x1000,  0x1800, 0x2000,
                               0x4000, 0x6000, 0x8000, 0x10000, 0x20000};
  if (rng() % 2) return common[rng() % std::size(common)];
  // Uniform in the logarithm, so small sizes come up as readily as large ones. The exponential
  // runs from 1 to 8192 frames, giving 16 to 131072 bytes, always a multiple of the frame size; a
  // draw of ln 100 gives 1600.
  std::uniform_real_distribution<double> u(0, std::log(8192.0));
  return 16 * static_cast<u64>(std::llround(std::exp(u(rng))));
}

bytes interleaved(std::mt19937_64& rng, std::vector<std::int16_t> l, std::vector<std::int16_t> r,
                  u64 b, std::string& what) {
  const int style = static_cast<int>(rng() % 3);
  bytes left = enc::encode(l, static_cast<enc::flagstyle>(style));
  bytes right = enc::encode(r, static_cast<enc::flagstyle>(style));
  const int end = static_cast<int>(rng() % 3);  // 0 padded, 1 whole blocks, 2 padding cut
  const std::size_t real = left.size();
  // With b = 2048 and 5008 encoded bytes per channel, whole blocks keep 4096 bytes and drop the
  // rest, while padding grows each channel to 6144 with zeros. A channel shorter than two blocks
  // is padded even when end is 1, so that cutting never empties it.
  if (end == 1 && left.size() >= 2 * b) {
    left.resize(left.size() / b * b);
    right.resize(left.size());
  } else {
    left.resize((left.size() + b - 1) / b * b);
    right.resize(left.size());
  }
  bytes out = enc::interleave(left, right, b);
  if (end == 2 && real < left.size()) {
    // The end of the second channel's real data in the last pair.
    out.resize(out.size() - (left.size() - real));
  }
  // Half of the files lose their flag bytes, so the analysis also has to manage without them. Byte
  // 1 of every 16 is the flags in both channels, because blocks are whole frames.
  if (rng() % 2) {
    for (std::size_t i = 1; i < out.size(); i += 16) out[i] = std::byte{0};
  }
  what += " style" + std::to_string(style) + " end" + std::to_string(end);
  return out;
}

corpusfile make(std::uint64_t seed, int index) {
  // Each pair of seed and index starts its own generator, so a file does not depend on those made
  // before it. The order of the draws below is part of the result: an added or moved one changes
  // the files that follow from the same seed.
  std::mt19937_64 rng(seed * 1000003u + static_cast<u64>(index));
  corpusfile f;
  const int roll = static_cast<int>(rng() % 100);
  const u64 b = pickinterleave(rng);
  // Three blocks for each channel: b = 2048 is 128 frames of 28 samples, so 10752 samples.
  const std::size_t minsamples = static_cast<std::size_t>(b / 16 * 28 * 3);
  // Otherwise between half a second and about 12.5 seconds at 44.1 kHz. For the largest blocks the
  // minimum always wins: 131072 bytes need 688128 samples.
  const std::size_t samples = std::max<std::size_t>(minsamples, 44100 / 2 + rng() % (44100 * 12));
  std::vector<std::int16_t> l, r;
  // The roll sets the mix in percent: 40 correlated, 15 identical, 20 independent, 7 one channel,
  // and 6 each of silence, random and pcm. The first three go on to be interleaved at the end; the
  // others return early with interleave left at 0.
  if (roll < 40) {
    f.kind = "correlated";
    fill(rng, true, true, samples, l, r, f.what);
  } else if (roll < 55) {
    f.kind = "identical";
    fill(rng, rng() % 2 == 0, false, samples, l, r, f.what);
  } else if (roll < 75) {
    f.kind = "independent";
    std::vector<std::int16_t> l2, r2;
    const bool voices = rng() % 2 == 0;
    fill(rng, !voices, false, samples, l, r, f.what);
    f.what += "| ";
    fill(rng, !voices, false, samples, l2, r2, f.what);
    // Each call fills two equal channels, so one of each is kept: the first from one draw of
    // clips, the second from another out of the same pool.
    r = l2;
  } else if (roll < 82) {
    f.kind = "onechannel";
    f.expected = "one channel";
    fill(rng, rng() % 2 == 0, false, samples, l, r, f.what);
    f.data = enc::encode(l, enc::flagstyle::none);
    return f;
  } else if (roll < 88) {
    f.kind = "silence";
    f.expected = "silence";
    f.data.assign(16 * (1 + rng() % 65536), std::byte{0});
    return f;
  } else if (roll < 94) {
    f.kind = "random";
    f.expected = "not spu adpcm";
    f.data.resize(16 * (1 + rng() % 65536));
    for (auto& x : f.data) x = static_cast<std::byte>(rng());
    return f;
  } else {
    f.kind = "pcm";
    f.expected = "not spu adpcm";
    fill(rng, true, true, samples, l, r, f.what);
    // Plain stereo samples, left then right, low byte first: -2 is written as FE FF.
    for (std::size_t i = 0; i < l.size(); ++i) {
      for (std::int16_t v : {l[i], r[i]}) {
        f.data.push_back(static_cast<std::byte>(v & 0xff));
        f.data.push_back(static_cast<std::byte>((v >> 8) & 0xff));
      }
    }
    return f;
  }
  f.interleave = b;
  f.data = interleaved(rng, l, r, b, f.what);
  return f;
}

// Sets the knob named `key` to v, converted to its type; false if there is none.
bool set(weftor::probe::settings& s, const std::string& key, double v) {
  bool found = false;
  weftor::probe::visitknobs(s, [&](const char* name, auto& knob) {
    if (key != name) return;
    // The value arrives as a double, so an int knob loses its fraction: 3.9 sets 3.
    knob = static_cast<std::remove_reference_t<decltype(knob)>>(v);
    found = true;
  });
  return found;
}

// Tallies for one kind of file. A wrong answer given as unsure, or an interleave that was missed,
// shows only as files not counted in right.
struct row {
  int files = 0, right = 0, certainright = 0, wrongcertain = 0, wronglikely = 0;
};

}  // namespace

// The value of "key" in one line of a manifest: a string's contents, or the
// word or number as it stands.
std::string field(const std::string& line, const std::string& key) {
  std::size_t at = line.find("\"" + key + "\": ");
  if (at == std::string::npos) return "";
  // Steps over the key, its two quotes, the colon and one space. The search above wants exactly
  // that spacing, and a key that is not found reads as an empty string.
  at += key.size() + 4;
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}

// The files of a manifest made by bench/corpus.py, read into memory.
std::vector<corpusfile> readmanifest(const std::string& path) {
  // Paths in the manifest are relative to the directory that holds it.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  std::ifstream in(path);
  std::vector<corpusfile> out;
  for (std::string line; std::getline(in, line);) {
    corpusfile f;
    f.kind = field(line, "kind");
    const std::string interleave = field(line, "interleave");
    f.interleave = interleave == "null" ? 0 : std::strtoull(interleave.c_str(), nullptr, 10);
    f.expected = field(line, "reason");
    f.what = field(line, "path");
    std::ifstream data(dir + "/" + f.what, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(data)), {});
    f.data.resize(bytes.size());
    std::memcpy(f.data.data(), bytes.data(), bytes.size());
    out.push_back(std::move(f));
  }
  return out;
}

int main(int argc, char** argv) {
  const bool manifest = argc >= 2 && std::string(argv[1]).ends_with(".jsonl");
  if (argc < 5 && !manifest) {
    std::fprintf(stderr,
                 "usage: probetune DIR FIRSTSEED LASTSEED FILES [--dump] [variant]...\n"
                 "       probetune MANIFEST.jsonl [--dump] [variant]...\n");
    return 2;
  }
  if (!manifest) load(argv[1]);
  // For a manifest the first seed lies above the last, so the generating loop below never runs and
  // the missing arguments are not touched.
  const u64 firstseed = manifest ? 1 : std::strtoull(argv[2], nullptr, 10);
  const u64 lastseed = manifest ? 0 : std::strtoull(argv[3], nullptr, 10);
  const int perseed = manifest ? 0 : std::atoi(argv[4]);
  bool dump = false;
  std::string save;  // a directory to write each file to, as NUMBER.bin
  std::vector<std::string> variants;
  for (int i = manifest ? 2 : 5; i < argc; ++i) {
    if (std::string(argv[i]) == "--dump")
      dump = true;
    else if (std::string(argv[i]) == "--save" && i + 1 < argc)
      save = argv[++i];
    else
      variants.push_back(argv[i]);
  }
  // An empty variant leaves the parsing loop at once, so the defaults stand.
  if (variants.empty()) variants.push_back("");
  // Built once before the variants, so that all of them are judged on the same files.
  std::vector<corpusfile> corpus;
  if (manifest) corpus = readmanifest(argv[1]);
  for (u64 seed = firstseed; seed <= lastseed; ++seed) {
    for (int i = 0; i < perseed; ++i) corpus.push_back(make(seed, i));
  }
  if (!save.empty()) {
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      std::ofstream out(save + "/" + std::to_string(i) + ".bin", std::ios::binary);
      out.write(reinterpret_cast<const char*>(corpus[i].data.data()),
                static_cast<std::streamsize>(corpus[i].data.size()));
    }
  }
  for (const std::string& variant : variants) {
    // Fresh for each variant: no setting carries over from the one before.
    weftor::probe::settings s;
    std::size_t at = 0;
    // For zeta=2.5,frames=3 the first comma is at 8, so the next item starts at 9; the last item
    // ends at the length, 17, and stepping to 18 ends the loop.
    while (at < variant.size()) {
      std::size_t comma = variant.find(',', at);
      if (comma == std::string::npos) comma = variant.size();
      const std::string item = variant.substr(at, comma - at);
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos ||
          !set(s, item.substr(0, eq), std::atof(item.c_str() + eq + 1))) {
        std::fprintf(stderr, "bad setting %s\n", item.c_str());
        return 2;
      }
      at = comma + 1;
    }
    std::map<std::string, row> rows;
    int wrongcertain = 0, wronglikely = 0;
    // The files analysed on all cores at once, then counted in order.
    std::vector<weftor::probe::finding> found(corpus.size());
    // One slot per file, sized before the threads start. Each thread writes only its own slots, so
    // no lock is needed.
    std::vector<weftor::probe::evidence> evidences(corpus.size());
    {
      // The library may report 0 cores when it cannot tell, hence the lower bound of 1.
      const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 10u);
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference and
        // lives until the joins below.
        pool.emplace_back([&, t] {
          // With 4 threads, thread 1 takes files 1, 5, 9 and so on, so no file is analysed twice.
          for (std::size_t i = t; i < corpus.size(); i += threads) {
            memorysource src(corpus[i].data);
            // Set before the call, so that the dump can show the figures for the true interleave
            // (truemean, truescore) beside those of the best one.
            evidences[i].watch = corpus[i].interleave;
            found[i] = weftor::probe::findinterleave(src, 3, s, evidences[i]);
          }
        });
      }
      for (std::thread& t : pool) t.join();
    }
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      const corpusfile& f = corpus[i];
      const weftor::probe::evidence& e = evidences[i];
      const weftor::probe::finding& r = found[i];
      // Files of 8 block pairs or more, on which the rate bars are judged.
      const bool longfile = f.interleave && f.data.size() / (2 * f.interleave) >= 8;
      // A long file counts in the row named with 8 instead of the plain one, not in both, so the
      // two rows add up to the kind.
      row& w = rows[longfile ? f.kind + "8" : f.kind];
      ++w.files;
      bool right;
      if (f.interleave) {
        right = r.interleave == f.interleave;
      } else if (f.kind == "onechannel") {
        // A one-channel file passes when no interleave is reported, or when one is reported only
        // as unsure; the reason is not compared.
        right = r.interleave == 0 || r.sure == weftor::probe::confidence::unsure;
      } else {
        // Here the reason must match as well, word for word.
        right = r.interleave == 0 && f.expected == weftor::probe::word(r.why);
      }
      if (right) {
        ++w.right;
        if (r.sure == weftor::probe::confidence::certain) ++w.certainright;
      } else if (r.interleave) {
        // The comma makes both counts, the row's and the variant's total, depend on the one
        // condition.
        if (r.sure == weftor::probe::confidence::certain) ++w.wrongcertain, ++wrongcertain;
        if (r.sure == weftor::probe::confidence::likely) ++w.wronglikely, ++wronglikely;
      }
      if (dump) {
        std::printf(
            "%s %d true=%llu got=%llu %s %s score=%.4f second=%.4f like=%.3f z=%.3f zbest=%.3f "
            "mean=%.4f slike=%.3f sn=%zu bsim=%zu "
            "secondmean=%.4f lead=%.2f n=%zu eq=%.2f "
            "valid=%.3f silent=%.3f len=%zu truemean=%.3f truescore=%.3f truelike=%.3f truen=%zu "
            "rank=%zu am=%d se=%.4f sse=%.4f gate=%.2f bt=%.2f rt=%.2f dt=%.2f nt=%.2f flag=%llu "
            "ft=%.2f fm=%.4f dm=%.4f | "
            "%s\n",
            f.kind.c_str(), right ? 1 : 0, static_cast<unsigned long long>(f.interleave),
            static_cast<unsigned long long>(r.interleave), weftor::probe::word(r.sure),
            weftor::probe::word(r.why), e.bestscore, e.secondscore, e.bestlikeness, e.z, e.zbest,
            e.bestmean, e.secondlikeness, e.secondcount, e.bestsimilar, e.secondmean, e.bestlead,
            e.bestcount, e.equalshare, e.validshare, e.silentshare, f.data.size(), e.watchmean,
            e.watchscore, e.watchlike, e.watchcount, e.watchrank, e.alikemultiple ? 1 : 0, e.bestse,
            e.secondse, e.bestgate, static_cast<double>(e.bestt), static_cast<double>(e.rivalt),
            static_cast<double>(e.divisort), static_cast<double>(e.neart),
            static_cast<unsigned long long>(e.flagk), static_cast<double>(e.flagt),
            static_cast<double>(e.flagmean), static_cast<double>(e.divisormean), f.what.c_str());
      }
    }
    std::printf("variant [%s]\n%-12s %5s %8s %8s %6s %6s\n", variant.c_str(), "kind", "files",
                "right%", "certain%", "wrongC", "wrongL");
    // certain% is a share of the right answers, not of all files: 40 files with 38 right and 19 of
    // those certain print 95.0 and 50.0. A row exists only once a file was counted in it, so the
    // first division never meets zero.
    for (const auto& [kind, w] : rows) {
      std::printf("%-12s %5d %8.1f %8.1f %6d %6d\n", kind.c_str(), w.files,
                  100.0 * w.right / w.files, w.right ? 100.0 * w.certainright / w.right : 0.0,
                  w.wrongcertain, w.wronglikely);
    }
    std::printf("wrong certain %d, wrong likely %d of %zu (%.1f%%)\n\n", wrongcertain, wronglikely,
                corpus.size(), 100.0 * wronglikely / static_cast<double>(corpus.size()));
    // Shows each variant's table as soon as it is done, even when the output goes to a pipe or a
    // file.
    std::fflush(stdout);
  }
}
