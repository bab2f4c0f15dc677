// 64-bit file offsets on 32-bit systems too (off_t, fstat, pread, pwrite):
// without it, files past 2 GiB cannot even be opened there. Before any
// header, which all read it.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/platform.h"

static_assert(sizeof(off_t) >= sizeof(std::uint64_t), "off_t must hold every 64-bit file offset");

namespace weftor {
namespace {

// Largest single read or write asked of the system; Linux moves at most
// about 2 GiB per call anyway.
constexpr std::size_t maxtransfer = std::size_t{1} << 30;

bool identify(int fd, bool& regular, std::uint64_t& device, std::uint64_t& identity) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  regular = S_ISREG(st.st_mode);
  device = static_cast<std::uint64_t>(st.st_dev);
  identity = static_cast<std::uint64_t>(st.st_ino);
  return !S_ISDIR(st.st_mode);
}

// What the signal handler needs to remove the output. Written before the
// handlers are installed and only read by them.
struct guarded {
  const char* path = nullptr;
  int fd = -1;
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t identity = 0;
};
guarded guardedoutput;
volatile std::sig_atomic_t complete = 0;

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Uses only async-signal-safe calls, since the signal handler runs it.
void discardpartial(const guarded& g) {
  if (!g.regular || g.path == nullptr) return;
  struct stat named {};
  if (::lstat(g.path, &named) != 0) return;
  if (S_ISLNK(named.st_mode)) {
    // Removing the link would leave the half-written file it names behind.
    struct stat target {};
    if (::stat(g.path, &target) == 0 && S_ISREG(target.st_mode) &&
        static_cast<std::uint64_t>(target.st_dev) == g.device &&
        static_cast<std::uint64_t>(target.st_ino) == g.identity) {
      (void)(g.fd >= 0 ? ::ftruncate(g.fd, 0) : ::truncate(g.path, 0));
    }
    return;
  }
  if (S_ISREG(named.st_mode) && static_cast<std::uint64_t>(named.st_dev) == g.device &&
      static_cast<std::uint64_t>(named.st_ino) == g.identity) {
    (void)::unlink(g.path);
  }
}

extern "C" void oninterrupt(int signal) {
  if (complete == 0) discardpartial(guardedoutput);
  // End the way an unhandled signal would, so that callers see it.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

inputfile::~inputfile() { close(); }

bool inputfile::open(const char* path) {
  // O_NONBLOCK: a FIFO without a writer must not hang the run; it is
  // refused as a non-regular input later.
  error_ = 0;
  directory_ = false;
  fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = static_cast<unsigned long>(errno);
    return false;
  }
  errno = 0;  // stays 0 when identify refuses a directory
  if (!identify(fd_, regular_, device_, identity_)) {
    error_ = static_cast<unsigned long>(errno);
    directory_ = error_ == 0;
    close();
    return false;
  }
  return true;
}

std::optional<std::uint64_t> inputfile::length() {
  struct stat st {};
  errno = 0;
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) {
    error_ = static_cast<unsigned long>(errno);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

bool inputfile::read(std::uint64_t offset, std::byte* buffer, std::size_t size) {
  while (size > 0) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    const ssize_t got =
        ::pread(fd_, buffer, size < maxtransfer ? size : maxtransfer, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // an error, or the input ended early
      error_ = got < 0 ? static_cast<unsigned long>(errno) : 0;
      return false;
    }
    buffer += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void inputfile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string inputfile::error() const {
  if (directory_) return "Is a directory";
  if (error_ == 0) return {};
  return std::strerror(static_cast<int>(error_));
}

outputfile::~outputfile() {
  if (fd_ >= 0) ::close(fd_);
}

bool outputfile::open(const char* path) {
  error_ = 0;
  directory_ = false;
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error_ = static_cast<unsigned long>(errno);
    directory_ = errno == EISDIR;
    return false;
  }
  errno = 0;
  if (!identify(fd_, regular_, device_, identity_)) {
    error_ = static_cast<unsigned long>(errno);
    directory_ = error_ == 0;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool outputfile::sameas(const inputfile& input) const {
  return input.regular_ && regular_ && input.device_ == device_ && input.identity_ == identity_;
}

bool outputfile::empty() {
  if (!regular_ || ::ftruncate(fd_, 0) == 0) return true;
  error_ = static_cast<unsigned long>(errno);
  return false;
}

bool outputfile::write(std::uint64_t offset, const std::byte* data, std::size_t size) {
  error_ = 0;
  if (!regular_ && offset != written_) return false;  // the pass writes such outputs in order
  while (size > 0) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      error_ = EFBIG;
      return false;
    }
    const std::size_t chunk = size < maxtransfer ? size : maxtransfer;
    const ssize_t put = regular_ ? ::pwrite(fd_, data, chunk, static_cast<off_t>(offset))
                                 : ::write(fd_, data, chunk);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error_ = put < 0 ? static_cast<unsigned long>(errno) : 0;
      return false;
    }
    data += put;
    offset += static_cast<std::uint64_t>(put);
    size -= static_cast<std::size_t>(put);
  }
  written_ = offset;
  return true;
}

bool outputfile::close() {
  const int fd = fd_;
  fd_ = -1;
  guardedoutput.fd = -1;
  if (::close(fd) == 0) return true;
  error_ = static_cast<unsigned long>(errno);
  return false;
}

std::string outputfile::error() const {
  if (directory_) return "Is a directory";
  if (error_ == 0) return {};
  return std::strerror(static_cast<int>(error_));
}

const char* pathseparators() { return "/"; }

bool windowsshell() { return false; }

unsigned processorcount() {
#ifdef __linux__
  // The set grows until it holds every processor the kernel knows of.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const bool got = ::sched_getaffinity(0, bytes, set) == 0;
    const int failure = errno;
    const int count = got ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got && count > 0) return static_cast<unsigned>(count);
    if (got || failure != EINVAL) break;
  }
#endif
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

bool isterminal(standardstream s) {
  return ::isatty(s == standardstream::output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void ignorewritesignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void outputfile::guard(const char* path) {
  guardedoutput = {path, fd_, regular_, device_, identity_};
  complete = 0;
  struct sigaction action {};
  action.sa_handler = oninterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : interrupts) sigaddset(&action.sa_mask, s);  // one removal at a time
  for (int s : interrupts) ::sigaction(s, &action, nullptr);
}

void outputfile::keep() {
  complete = 1;
  for (int s : interrupts) std::signal(s, SIG_DFL);
}

void outputfile::discard(const char* path) {
  guarded g{path, fd_, regular_, device_, identity_};
  discardpartial(g);
}

}  // namespace weftor
