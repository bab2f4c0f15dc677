// The operating system's files, file identity, removal, signals, processors
// and terminals: the only place in weftor and weftor-probe that calls the
// system directly. posix.cc implements it for POSIX systems, windows.cc for
// Windows; the build compiles one of the two. The web page has its own input and output
// (web.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "reinterleave/reinterleave.h"

namespace weftor {

// Makes failed writes come back as errors instead of ending the process: a
// closed pipe (standard output or the output file) and the file-size limit.
// Called before anything is written, so that a reader of standard output
// that goes away cannot end a run that has already emptied its output.
void ignorewritesignals();

// The input, opened for reading.
class inputfile final : public source {
 public:
  inputfile() = default;
  inputfile(const inputfile&) = delete;
  inputfile& operator=(const inputfile&) = delete;
  ~inputfile() override;

  // Opens `path` for reading without waiting for a writer on a FIFO. False
  // when it cannot be opened or names a directory.
  bool open(const char* path);

  // True for a regular file, the only kind whose end the pass can know.
  bool isregular() const { return regular_; }

  // True when both are open on the very same regular file.
  bool sameas(const inputfile& other) const {
    return regular_ && other.regular_ && device_ == other.device_ && identity_ == other.identity_;
  }

  std::optional<std::uint64_t> length() override;
  bool read(std::uint64_t offset, std::byte* buffer, std::size_t size) override;

  void close();

  // Why the last open, length or read failed, in the system's words (such as
  // "No such file or directory"); "Is a directory" for a directory; empty
  // when the system gave no reason (a read that found the file shorter).
  std::string error() const;

 private:
  friend class outputfile;
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE; nullptr when closed
#else
  int fd_ = -1;
#endif
  unsigned long error_ = 0;  // errno, or GetLastError() on Windows; 0 for none
  bool directory_ = false;   // the last open found a directory
  bool regular_ = false;
  std::uint64_t device_ = 0;
  std::uint64_t identity_ = 0;
};

// The output, opened for writing.
class outputfile final : public sink {
 public:
  outputfile() = default;
  outputfile(const outputfile&) = delete;
  outputfile& operator=(const outputfile&) = delete;
  ~outputfile() override;

  // Opens `path` for writing, creating it when absent but not emptying it
  // yet, so that it can first be compared with the input.
  bool open(const char* path);

  // True when the output is the very file that `input` reads (the same
  // path, a symbolic or a hard link).
  bool sameas(const inputfile& input) const;

  // Empties a regular output; anything else (a device, a FIFO) is left as
  // it is. False when a regular file cannot be emptied.
  bool empty();

  bool positionable() override { return regular_; }
  bool write(std::uint64_t offset, const std::byte* data, std::size_t size) override;

  // Closes the output; false when the system reports an error that only
  // shows on closing.
  bool close();

  // Makes a failed or interrupted run leave no partial output: from now on
  // SIGINT, SIGTERM and SIGHUP remove it (see discard) and then end the
  // process by the same signal.
  // On Windows Ctrl-C, Ctrl-Break and closing the console do the same.
  void guard(const char* path);

  // Ends the guard: the output is complete.
  void keep();

  // Why the last open, empty, write or close failed, in the system's words
  // (such as "No space left on device"); "Is a directory" for a directory;
  // empty when the system gave no reason.
  std::string error() const;

  // Removes the partial output at `path`, if it is still the regular file
  // this opened; empties it instead when `path` is a symbolic link to it.
  // Never touches a device, a FIFO or a file that `path` no longer names.
  void discard(const char* path);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE; nullptr when closed
#else
  int fd_ = -1;
#endif
  unsigned long error_ = 0;  // errno, or GetLastError() on Windows; 0 for none
  bool directory_ = false;   // the last open found a directory
  bool regular_ = false;
  std::uint64_t device_ = 0;    // on Windows the volume serial number
  std::uint64_t identity_ = 0;  // on Windows the file index
  std::uint64_t written_ = 0;   // where the next write to a non-regular output goes
};

// The characters after which a path's last name begins: "/" on POSIX,
// "/\\:" on Windows (where "C:name" names a file in the current directory of C:).
const char* pathseparators();

// How many processors this process may run on: its affinity where the
// system keeps one (Linux, Windows), so that "taskset -c 0" means 1; else
// what the standard library reports. At least 1.
unsigned processorcount();

enum class standardstream { output, error };

// True when the stream is a terminal (on Windows a console), where a line
// rewritten in place with a carriage return reads as progress.
bool isterminal(standardstream s);

// True where the commands a program suggests are typed into cmd.exe or
// PowerShell (Windows) rather than into a POSIX shell.
bool windowsshell();

#ifdef _WIN32
// Windows hands a program its arguments as UTF-16 (wmain); this runs
// `program` (the program's entry routine) on them converted to UTF-8, the
// encoding every path is then opened and printed in.
int runwide(int argc, wchar_t** argv, int (*program)(int, char**));
#endif

}  // namespace weftor
