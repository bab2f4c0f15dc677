#include "probe-cli/writejob.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "probe-cli/probefile.h"
#include "probe-cli/progress.h"
#include "reinterleave/reinterleave.h"
#include "report/report.h"
#include "wav/wav.h"

namespace weftor::probe {
namespace {

// OUT as the decode writes it, each write also counted on the progress line.
class countedsink final : public sink {
 public:
  countedsink(sink& out, progress& shown) : out_(out), shown_(shown) {}

  bool positionable() override { return out_.positionable(); }

  bool write(std::uint64_t offset, const std::byte* data, std::size_t size) override {
    if (!out_.write(offset, data, size)) return false;
    written_ += size;  // each byte is written once
    shown_.advance(written_);
    return true;
  }

 private:
  sink& out_;
  progress& shown_;
  std::uint64_t written_ = 0;
};

// What OUT gets: FILE's data from `offset`, decoded under `settings` (whose
// interleave and channels are the data's) or re-interleaved from blocks of
// `from` bytes to blocks of `to` bytes.
struct writing {
  bool wav = true;
  std::uint64_t offset = 0;
  wav::settings settings;
  std::uint64_t from = framesize;
  std::uint64_t to = targetinterleave;
};

// How many bytes OUT will have, for the progress line: the WAV's, or about
// the data's for a conversion; 0 when the input's length cannot be had
// (the write then fails on it).
std::uint64_t outbytes(inputfile& input, const writing& w) {
  const std::optional<std::uint64_t> length = input.length();
  if (!length) return 0;
  const std::uint64_t data = *length > w.offset ? *length - w.offset : 0;
  return w.wav ? wav::shapeof(std::min(data, wav::maxinput), w.settings).filebytes : data;
}

// The progress line of a write of `bytes`, if that is large.
progress outprogress(const writing& w, std::uint64_t bytes) {
  return progress(bytes >= progresswavbytes,
                  w.wav ? progress::unit::wavbytes : progress::unit::convertedbytes, bytes);
}

// OUT being written: opened, checked against the input, emptied and
// guarded, so that from then on any failure or interrupt removes it.
class output {
 public:
  explicit output(const std::string& path) : path_(path) {}

  // False, with the message given, when OUT cannot be opened or is the input.
  bool open(const inputfile& input, const std::string& inputpath) {
    ignorewritesignals();
    if (!output_.open(path_.c_str())) {
      complain(path_, outputerror("cannot be opened"));
      return false;
    }
    // Compared before emptying, so that refusing leaves the input untouched.
    if (output_.sameas(input)) {
      complain(path_, "is the same file as " + displaypath(inputpath) + "; nothing written");
      return false;
    }
    output_.guard(path_.c_str());
    return true;
  }

  // Writes `input` into OUT as `w` says; "" when it is all written, else
  // the message (about `failed`, the input's path or OUT's).
  std::string write(inputfile& input, const std::string& inputpath, const writing& w,
                    const std::string*& failed, progress& shown) {
    failed = &path_;
    if (!output_.empty()) return outputerror("cannot be emptied");
    passresult written = passresult::writefailed;
    try {
      countedsink counted(output_, shown);
      // Only a regular file has an end to know and positions to read; the
      // length is taken once, as the pass takes it.
      const std::optional<std::uint64_t> length = input.length();
      if (!length) {
        written = passresult::readfailed;
      } else {
        shiftedsource data(input, *length, w.offset);
        written = w.wav ? wav::writewav(data, counted, w.settings)
                        : reinterleave(data, counted, w.from, w.to, w.settings.channels);
      }
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    if (written == passresult::readfailed) {
      failed = &inputpath;
      const std::string words = input.error();
      return words.empty() ? shortenedfile : words;
    }
    if (written == passresult::writefailed) return outputerror("cannot be written");
    closed_ = true;
    if (!output_.close()) return outputerror("cannot be written");
    return {};
  }

  // The end of the run: OUT kept when `ok`, else closed (Windows removes no
  // open file) and removed.
  void finish(bool ok) {
    if (!ok) {
      if (!closed_) (void)output_.close();
      output_.discard(path_.c_str());
    }
    output_.keep();
  }

 private:
  std::string outputerror(const char* otherwise) const {
    const std::string words = output_.error();
    return words.empty() ? otherwise : words;
  }

  const std::string& path_;
  outputfile output_;
  bool closed_ = false;
};

// The write that `o` asks for of data at `offset` in `channels` channels
// of `interleave` bytes (one channel, whose frames follow each other, has
// none): --seconds counted at the rate the WAV states.
writing writingof(const options& o, std::uint64_t offset, int channels, std::uint64_t interleave) {
  writing w;
  w.wav = o.wav.has_value();
  w.offset = offset;
  w.settings.channels = channels;
  w.settings.interleave = channels == 1 ? 0 : interleave;
  // One channel has one layout whatever the block size.
  w.from = channels == 1 || interleave == 0 ? framesize : interleave;
  w.settings.rate = o.rate.value_or(wav::defaultrate);
  if (o.seconds) w.settings.samples = o.seconds->samples(w.settings.rate);
  w.to = o.to.value_or(targetinterleave);
  return w;
}

// OUT's path.
const std::string& outpath(const options& o) { return o.wav ? *o.wav : *o.convert; }

// What the text report adds once a conversion is written from past byte 0.
void sayprefix(const options& o, const writing& w) {
  if (o.json || w.wav || w.offset == 0) return;
  std::printf("  %s holds the data alone, without the %s bytes before it\n",
              displaypath(*o.convert).c_str(), interleavewords(w.offset).c_str());
}

// With --interleave and --offset (and two channels unless --channels says
// otherwise) the write needs nothing from the probe, so
// the two run side by side, the write on a thread of its own with its own
// opening of FILE, and the report comes out as soon as the probe is done.
// Both take about as long on a large file; one after the other took twice
// the time. `decodeinput` is FILE, open and regular.
int probewhilewriting(const options& o, std::size_t top, shell s, inputfile& decodeinput) {
  const std::string& path = o.files.front();
  output out(outpath(o));
  if (!out.open(decodeinput, path)) return exitfailed;
  const writing w = writingof(o, *o.offset, o.channels.value_or(2), *o.interleave);
  std::string failure;
  const std::string* failed = nullptr;
  progress shown = outprogress(w, outbytes(decodeinput, w));
  std::thread decoder([&] { failure = out.write(decodeinput, path, w, failed, shown); });
  inputfile input;
  outcome result;
  bool reported = false;
  try {
    result = probefile(path, top, input, givenof(o));
    // The decode draws its line meanwhile.
    shown.aside(true, [&] {
      printreport(o.json, path, result, top, s);
      reported = writestdout();
    });
  } catch (...) {
    decoder.join();
    throw;
  }
  decoder.join();
  shown.finish();
  decodeinput.close();
  // The report must be about the file decoded: the same one, both opened.
  if (failure.empty() && !result.result.readfailed && !input.sameas(decodeinput)) {
    failure = "the file was replaced while it was read";
    failed = &path;
  }
  const bool ok = failure.empty() && reported && !result.result.readfailed;
  out.finish(ok);
  // A read failure of the probe's was reported with the report; FILE's own
  // failure is said once.
  if (!failure.empty() && !(result.result.readfailed && failed == &path)) {
    complain(*failed, failure);
  }
  if (ok) sayprefix(o, w);
  return ok && writestdout() ? exitanswered : exitfailed;
}

}  // namespace

int probeandwrite(const options& o, std::size_t top, shell s) {
  const std::string& path = o.files.front();
  if (o.interleave && o.offset) {
    inputfile decodeinput;
    // Otherwise the probe finds out why not, and says it.
    if (path != "-" && decodeinput.open(path.c_str()) && decodeinput.isregular()) {
      return probewhilewriting(o, top, s, decodeinput);
    }
  }
  inputfile input;
  const outcome result = probefile(path, top, input, givenof(o));
  printreport(o.json, path, result, top, s);
  if (!writestdout() || result.result.readfailed) return exitfailed;
  const finding& f = result.result;
  std::uint64_t interleave = 0;
  int status = exitanswered;
  // The layout found is taken whole or not at all: an interleave given
  // alone is two channels', as weftor takes it.
  int channels = 2;
  if (o.channels) {
    channels = *o.channels;
  } else if (!o.interleave) {
    channels = found(f) ? f.channels : f.why == reason::onechannel ? 1 : 2;
  }
  if (o.interleave) {
    interleave = *o.interleave;
  } else if (channels == 1 && (o.channels || o.wav)) {
    // One channel's frames follow each other; found, it is written as mono.
    if (!o.channels) status = exitunsure;
  } else if (found(f)) {
    interleave = f.interleave;
    status = exitstatus({f});
  } else {
    complain(path, "no interleave found; give --interleave");
    return exitunsure;
  }
  // Where the data starts: as given, else as found with an interleave (a
  // file of one channel, or none, from its first byte).
  const writing w = writingof(o, o.offset.value_or(found(f) ? f.offset : 0), channels, interleave);
  output out(outpath(o));
  if (!out.open(input, path)) return exitfailed;
  const std::string* failed = nullptr;
  progress shown = outprogress(w, outbytes(input, w));
  const std::string failure = out.write(input, path, w, failed, shown);
  shown.finish();
  input.close();
  out.finish(failure.empty());
  if (failure.empty()) {
    sayprefix(o, w);
    return writestdout() ? status : exitfailed;
  }
  complain(*failed, failure);
  return exitfailed;
}

}  // namespace weftor::probe
