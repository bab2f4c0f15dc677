#include "probe-cli/batch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "probe-cli/probefile.h"
#include "probe-cli/progress.h"

namespace weftor::probe {
namespace {

// The files in flight: claimed by the workers in the order given, each
// outcome kept in its slot until printed. A file is claimed only while it
// lies within the slots ahead of the first unprinted one, so that memory
// stays bounded however slow that one file is.
class flight {
 public:
  flight(const std::vector<std::string>& files, std::size_t window, std::size_t top,
         const layoutgiven& given)
      : files_(files), slots_(window), top_(top), given_(given) {}

  // A worker's loop: claims, probes and files away outcomes until every
  // file is claimed or the run stops.
  void work() {
    while (step(true)) {
    }
  }

  // Probes the next file on this thread, if one may be claimed now; for a
  // run that could start no worker.
  void stepifroom() { (void)step(false); }

  // The outcome of file `i`, the first unprinted one, once done; nothing if
  // it is not done within `patience`.
  std::optional<outcome> take(std::size_t i, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<outcome>& slot = slots_[i % slots_.size()];
    if (!ready_.wait_for(lock, patience, [&] { return slot.has_value(); })) return std::nullopt;
    std::optional<outcome> result = std::move(slot);
    slot.reset();
    return result;
  }

  // File `i` is printed: its slot is free for a file further on.
  void printed(std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      printed_ = i + 1;
    }
    room_.notify_all();
  }

  std::size_t done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }

  // Lets no worker claim another file.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
  }

 private:
  // Claims one file (waiting for room when `wait`), probes it and files its
  // outcome away; false when there was none to claim.
  bool step(bool wait) {
    std::size_t i = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto claimable = [&] {
        return stopped_ || claimed_ == files_.size() || claimed_ < printed_ + slots_.size();
      };
      if (wait) room_.wait(lock, claimable);
      if (stopped_ || claimed_ == files_.size() || !claimable()) return false;
      i = claimed_++;
    }
    outcome result;
    try {
      inputfile input;
      result = probefile(files_[i], top_, input, given_);
    } catch (...) {
      // probefile throws nothing but what building its messages may.
      result = outcome{};
      result.result.readfailed = true;
      result.error = "out of memory";
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[i % slots_.size()] = std::move(result);
      ++done_;
    }
    ready_.notify_one();
    return true;
  }

  const std::vector<std::string>& files_;
  std::vector<std::optional<outcome>> slots_;
  const std::size_t top_;
  const layoutgiven given_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot was filled
  std::condition_variable room_;   // a file was printed, or the run stops
  std::size_t claimed_ = 0;
  std::size_t printed_ = 0;
  std::size_t done_ = 0;
  bool stopped_ = false;
};

// The workers, stopped and joined however the run ends.
class crew {
 public:
  crew(flight& f, std::size_t count) : flight_(f) {
    try {
      for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([&f] { f.work(); });
    } catch (const std::system_error&) {
      // The system gave fewer threads than asked: those started do the work.
    }
  }
  crew(const crew&) = delete;
  crew& operator=(const crew&) = delete;
  ~crew() {
    flight_.stop();
    for (std::thread& t : threads_) t.join();
  }

  bool empty() const { return threads_.empty(); }

 private:
  flight& flight_;
  std::vector<std::thread> threads_;
};

}  // namespace

int probeall(const options& o, std::size_t jobs, std::size_t top, shell s) {
  const std::size_t count = o.files.size();
  const std::size_t workers = std::clamp<std::size_t>(jobs, 1, count);
  flight queue(o.files, 2 * workers, top, givenof(o));
  progress shown(count > progressfiles, progress::unit::files, count);
  // The status of all findings without keeping them: the worst of each
  // file's, in the order that exitstatus applies.
  static_assert(exitfailed > exitunsure && exitunsure > exitanswered);
  int status = exitanswered;
  {
    // One at a time needs no thread: this one probes each file, then
    // prints it.
    crew team(queue, workers > 1 ? workers : 0);
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<outcome> result;
      for (;;) {
        if (team.empty()) queue.stepifroom();
        result = queue.take(i, progressperiod);
        if (result) break;
        shown.advance(queue.done());
      }
      shown.aside(result->result.readfailed,
                  [&] { printreport(o.json, o.files[i], *result, top, s); });
      queue.printed(i);
      shown.advance(queue.done());
      status = std::max(status, exitstatus({result->result}));
    }
  }
  shown.finish();
  if (!writestdout()) return exitfailed;
  return status;
}

}  // namespace weftor::probe
