// platform.h for Windows: wide-character paths, 64-bit positioned reads and
// writes on HANDLEs, file identity from the volume serial number and the
// file index, and Ctrl-C handling. Paths arrive in UTF-8 (see runwide).
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bit>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace weftor {
namespace {

// Largest single read or write asked of the system (a DWORD count).
constexpr DWORD maxtransfer = DWORD{1} << 30;

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring widen(const char* utf8) {
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (count <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), count);
  wide.resize(static_cast<std::size_t>(count - 1));  // drop the terminator's place
  return wide;
}

// A word that is not valid UTF-16 (a lone surrogate) comes out with U+FFFD
// in its place; such a path cannot be opened by name anyway.
std::string narrow(const wchar_t* wide) {
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string utf8(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), count, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(count - 1));
  return utf8;
}

HANDLE handleof(void* h) { return static_cast<HANDLE>(h); }

void* opened(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

// Whether `path` names a directory, which CreateFileW refuses as "Access is
// denied": the messages say "Is a directory" instead.
bool isdirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// Only a file on a disk has an identity and an end; a device (NUL, CON) or a
// pipe is accepted as not regular. False for a directory.
bool identify(HANDLE h, bool& regular, std::uint64_t& device, std::uint64_t& identity) {
  regular = false;
  if (::GetFileType(h) != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  regular = true;
  device = info.dwVolumeSerialNumber;
  identity = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool truncate(HANDLE h) {
  LARGE_INTEGER zero{};
  return ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}

// What the console handler needs to remove the output.
struct guarded {
  std::wstring path;
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t identity = 0;
};
guarded guardedoutput;
volatile LONG complete = 1;

bool names(HANDLE h, const guarded& g) {
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t identity = 0;
  return identify(h, regular, device, identity) && regular && device == g.device &&
         identity == g.identity;
}

// Works while the output is still open elsewhere in the process, since it
// is opened with FILE_SHARE_DELETE; Windows then removes it at the last close.
void discardpartial(const guarded& g) {
  if (!g.regular || g.path.empty()) return;
  // Look at the path itself, not at what a symbolic link names.
  const HANDLE probe =
      ::CreateFileW(g.path.c_str(), FILE_READ_ATTRIBUTES, shareall, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(probe, &info) != 0;
  const bool islink = known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool same = known && !islink && names(probe, g);
  ::CloseHandle(probe);
  if (islink) {
    // Removing the link would leave the half-written file it names behind.
    const HANDLE target = ::CreateFileW(g.path.c_str(), GENERIC_WRITE, shareall, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) return;
    if (names(target, g)) (void)truncate(target);
    ::CloseHandle(target);
    return;
  }
  if (same) (void)::DeleteFileW(g.path.c_str());
}

// Runs on a thread of its own while the pass goes on. Ends the process with
// the status that Windows gives a run ended by Ctrl-C, so that callers see
// the interruption (Wine's default handler would end it with 0).
BOOL WINAPI oninterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (::InterlockedCompareExchange(&complete, 1, 0) != 0) return FALSE;  // already complete
  discardpartial(guardedoutput);
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

inputfile::~inputfile() { close(); }

bool inputfile::open(const char* path) {
  error_ = 0;
  directory_ = false;
  const std::wstring wide = widen(path);
  handle_ = opened(::CreateFileW(wide.c_str(), GENERIC_READ, shareall, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle_ == nullptr) {  // this includes a directory, refused as "Access is denied"
    error_ = ::GetLastError();
    directory_ = isdirectory(wide);
    return false;
  }
  if (!identify(handleof(handle_), regular_, device_, identity_)) {
    error_ = ::GetLastError();
    close();
    return false;
  }
  return true;
}

std::optional<std::uint64_t> inputfile::length() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handleof(handle_), &size) || size.QuadPart < 0) {
    error_ = ::GetLastError();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool inputfile::read(std::uint64_t offset, std::byte* buffer, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size < maxtransfer ? static_cast<DWORD>(size) : maxtransfer;
    OVERLAPPED position = at(offset);
    DWORD got = 0;
    if (!::ReadFile(handleof(handle_), buffer, chunk, &got, &position)) {
      // Reading at or past the end is an error of its own on Windows.
      const DWORD code = ::GetLastError();
      error_ = code == ERROR_HANDLE_EOF ? 0 : code;
      return false;
    }
    if (got == 0) {  // the input ended early
      error_ = 0;
      return false;
    }
    buffer += got;
    offset += got;
    size -= got;
  }
  return true;
}

void inputfile::close() {
  if (handle_ != nullptr) ::CloseHandle(handleof(handle_));
  handle_ = nullptr;
}

namespace {

// The system's words for a GetLastError() code.
std::string systemmessage(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD count = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = count > 0 && text != nullptr ? narrow(text) : std::string{};
  if (text != nullptr) ::LocalFree(text);
  // "The system cannot find the file specified.\r\n": the line end and the
  // full stop go, so that the words read like the rest of a message line.
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = std::string("system error ") + std::to_string(error);
  return message;
}

}  // namespace

std::string inputfile::error() const {
  if (directory_) return "Is a directory";
  if (error_ == 0) return {};
  return systemmessage(error_);
}

std::string outputfile::error() const {
  if (directory_) return "Is a directory";
  if (error_ == 0) return {};
  return systemmessage(error_);
}

outputfile::~outputfile() {
  if (handle_ != nullptr) ::CloseHandle(handleof(handle_));
}

bool outputfile::open(const char* path) {
  error_ = 0;
  directory_ = false;
  const std::wstring wide = widen(path);
  // OPEN_ALWAYS creates the file but keeps its bytes, for the same-file test.
  handle_ = opened(::CreateFileW(wide.c_str(), GENERIC_WRITE, shareall, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle_ == nullptr) {
    error_ = ::GetLastError();
    directory_ = isdirectory(wide);
    return false;
  }
  if (!identify(handleof(handle_), regular_, device_, identity_)) {
    error_ = ::GetLastError();
    ::CloseHandle(handleof(handle_));
    handle_ = nullptr;
    return false;
  }
  return true;
}

bool outputfile::sameas(const inputfile& input) const {
  return input.regular_ && regular_ && input.device_ == device_ && input.identity_ == identity_;
}

bool outputfile::empty() {
  if (!regular_ || truncate(handleof(handle_))) return true;
  error_ = ::GetLastError();
  return false;
}

bool outputfile::write(std::uint64_t offset, const std::byte* data, std::size_t size) {
  error_ = 0;
  if (!regular_ && offset != written_) return false;  // the pass writes such outputs in order
  while (size > 0) {
    const DWORD chunk = size < maxtransfer ? static_cast<DWORD>(size) : maxtransfer;
    // Writing past the end of a file fills the gap with zeros.
    OVERLAPPED position = at(offset);
    DWORD put = 0;
    if (!::WriteFile(handleof(handle_), data, chunk, &put, regular_ ? &position : nullptr)) {
      error_ = ::GetLastError();
      return false;
    }
    if (put == 0) {
      return false;
    }
    data += put;
    offset += put;
    size -= put;
  }
  written_ = offset;
  return true;
}

bool outputfile::close() {
  const HANDLE h = handleof(handle_);
  handle_ = nullptr;
  if (h != nullptr && ::CloseHandle(h) != 0) return true;
  error_ = h != nullptr ? ::GetLastError() : 0;
  return false;
}

const char* pathseparators() { return "/\\:"; }

bool windowsshell() { return true; }

unsigned processorcount() {
  // Both masks come back empty for a process whose threads span processor
  // groups (more than 64 processors); the library's count stands in then.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

bool isterminal(standardstream s) {
  const HANDLE h =
      ::GetStdHandle(s == standardstream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Windows has neither signal: writes to a closed pipe and past a limit fail.
void ignorewritesignals() {}

void outputfile::guard(const char* path) {
  guardedoutput = {widen(path), regular_, device_, identity_};
  ::InterlockedExchange(&complete, 0);
  ::SetConsoleCtrlHandler(oninterrupt, TRUE);
}

void outputfile::keep() {
  ::InterlockedExchange(&complete, 1);
  ::SetConsoleCtrlHandler(oninterrupt, FALSE);
}

void outputfile::discard(const char* path) {
  discardpartial({widen(path), regular_, device_, identity_});
}

int runwide(int argc, wchar_t** argv, int (*program)(int, char**)) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(narrow(argv[i]));
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  // Messages name paths in UTF-8; a console shows them right only with its
  // output code page set to UTF-8, which is put back afterwards.
  const UINT codepage = ::GetConsoleOutputCP();
  if (codepage != 0) ::SetConsoleOutputCP(CP_UTF8);
  const int status = program(argc, pointers.data());
  std::fflush(stdout);
  std::fflush(stderr);
  if (codepage != 0) ::SetConsoleOutputCP(codepage);
  return status;
}

}  // namespace weftor
