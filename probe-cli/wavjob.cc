#include "probe-cli/wavjob.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "probe-cli/probefile.h"
#include "probe-cli/progress.h"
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

// How many bytes the WAV of `input` under `s` will have; 0 when its length
// cannot be had (the decode then fails on it).
std::uint64_t wavbytes(inputfile& input, const wav::settings& s) {
  const std::optional<std::uint64_t> length = input.length();
  return length ? wav::shapeof(std::min(*length, wav::maxinput), s).filebytes : 0;
}

// The progress line of a decode into a WAV file of `bytes`, if that is large.
progress wavprogress(std::uint64_t bytes) {
  return progress(bytes >= progresswavbytes, progress::unit::wavbytes, bytes);
}

// The WAV file being written: OUT opened, checked against the input, emptied
// and guarded, so that from then on any failure or interrupt removes it.
class wavoutput {
 public:
  explicit wavoutput(const std::string& path) : path_(path) {}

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

  // Decodes `input` into OUT; "" when it is all written, else the message
  // (about `failed`, the input's path or OUT's).
  std::string write(inputfile& input, const std::string& inputpath, const wav::settings& s,
                    const std::string*& failed, progress& shown) {
    failed = &path_;
    if (!output_.empty()) return outputerror("cannot be emptied");
    passresult written = passresult::writefailed;
    try {
      countedsink counted(output_, shown);
      written = wav::writewav(input, counted, s);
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

// The decode that `o` asks for at `interleave`: --seconds counted at the
// rate the WAV states.
wav::settings settingsof(const options& o, std::uint64_t interleave) {
  wav::settings settings;
  settings.interleave = interleave;
  settings.rate = o.rate.value_or(wav::defaultrate);
  if (o.seconds) settings.samples = o.seconds->samples(settings.rate);
  return settings;
}

// --wav with --interleave: the decode needs nothing from the probe, so the
// two run side by side, the decode on a thread of its own with its own
// opening of FILE, and the report comes out as soon as the probe is done.
// Both take about as long on a large file; one after the other took twice
// the time. `decodeinput` is FILE, open and regular.
int probewhiledecoding(const options& o, std::size_t top, shell s, inputfile& decodeinput) {
  const std::string& path = o.files.front();
  wavoutput out(*o.wav);
  if (!out.open(decodeinput, path)) return exitfailed;
  const wav::settings settings = settingsof(o, *o.interleave);
  std::string failure;
  const std::string* failed = nullptr;
  progress shown = wavprogress(wavbytes(decodeinput, settings));
  std::thread decoder([&] { failure = out.write(decodeinput, path, settings, failed, shown); });
  inputfile input;
  outcome result;
  bool reported = false;
  try {
    result = probefile(path, top, input);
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
  return ok ? exitanswered : exitfailed;
}

}  // namespace

int probeandwrite(const options& o, std::size_t top, shell s) {
  const std::string& path = o.files.front();
  if (o.interleave) {
    inputfile decodeinput;
    // Otherwise the probe finds out why not, and says it.
    if (path != "-" && decodeinput.open(path.c_str()) && decodeinput.isregular()) {
      return probewhiledecoding(o, top, s, decodeinput);
    }
  }
  inputfile input;
  const outcome result = probefile(path, top, input);
  printreport(o.json, path, result, top, s);
  if (!writestdout() || result.result.readfailed) return exitfailed;
  const finding& f = result.result;
  std::uint64_t interleave = 0;
  int status = exitanswered;
  if (o.interleave) {
    interleave = *o.interleave;
  } else if (found(f)) {
    interleave = f.interleave;
    status = exitstatus({f});
  } else if (f.why == reason::onechannel) {
    status = exitunsure;  // written as mono
  } else {
    complain(path, "no interleave found; give --interleave");
    return exitunsure;
  }
  wavoutput out(*o.wav);
  if (!out.open(input, path)) return exitfailed;
  const std::string* failed = nullptr;
  const wav::settings settings = settingsof(o, interleave);
  progress shown = wavprogress(wavbytes(input, settings));
  const std::string failure = out.write(input, path, settings, failed, shown);
  shown.finish();
  input.close();
  out.finish(failure.empty());
  if (failure.empty()) return status;
  complain(*failed, failure);
  return exitfailed;
}

}  // namespace weftor::probe
