#pragma once
// What Vorlen asks of the operating system, behind plain functions: the only place that
// includes POSIX or Win32 headers (platform_posix.cpp, platform_win32.cpp). Paths stay
// std::filesystem::path up to the system call, so wide (UTF-16) names reach Windows whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorlen {

// ---- Files

// fopen for a path of any spelling (_wfopen on Windows); nullptr with errno set on failure.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);
// Removes a file by its native name (path::c_str()) with one system call and nothing else
// (unlink; DeleteFileW on Windows), so that a signal handler may call it.
void RemoveFileFromSignalHandler(const std::filesystem::path::value_type* name) noexcept;

// Writes all `size` bytes at `offset` of an open file without using or moving its stream
// position, so that threads may write different parts of one file at once (pwrite;
// WriteFile at an offset on Windows). False with errno set when a write fails.
bool WriteFileAt(std::FILE* file, std::uint64_t offset, const void* data, std::size_t size);

// A regular file opened for reading by position, from any thread at once.
class PositionalFile {
 public:
  // The file when `path` names a regular file that can be opened, else nullptr (a pipe or
  // a device is never opened: a second open of a pipe would wait for another writer).
  static std::unique_ptr<PositionalFile> Open(const std::filesystem::path& path);
  ~PositionalFile();
  PositionalFile(const PositionalFile&) = delete;
  PositionalFile& operator=(const PositionalFile&) = delete;

  // The length when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads at most `size` bytes at `offset`: the count read, 0 at the end of the file, -1 on
  // a fault.
  std::int64_t ReadAt(std::uint64_t offset, void* destination, std::size_t size) const;
  // Reads exactly `size` bytes at `offset`; false when the file has fewer or a read fails.
  bool ReadFullyAt(std::uint64_t offset, void* destination, std::size_t size) const;
  // A hint that the file is read front to back.
  void AdviseSequential() const;

 private:
  PositionalFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_;
  std::uint64_t size_;
};

// ---- Memory blocks

// The system's page size for MapBlock's addresses (4 KB on Linux, 64 KB granularity on
// Windows).
std::size_t BlockGranularity();
// `bytes` of fresh zeroed memory starting on a multiple of `alignment` (a power of two),
// straight from the system; nullptr when there is none.
void* MapBlock(std::size_t bytes, std::size_t alignment);
// Gives back a block of MapBlock with the same size.
void UnmapBlock(void* block, std::size_t bytes);
// Hints, without effect where the system has no such thing: back the whole huge pages of
// the range by huge pages; fault the range in now, for writing.
void AdviseHugePages(void* block, std::size_t bytes);
void AdvisePopulateWrite(void* block, std::size_t bytes);

// ---- The process

// Sets an environment variable of this process, or removes it when `value` is nullptr.
void SetEnvironment(const char* name, const char* value);

// The cores this process may run on (its affinity: taskset, a container's cpuset), at
// least 1.
int ProcessCores();
// The machine's physical memory in bytes, or 0 when the system does not say.
std::uint64_t PhysicalMemoryBytes();
// The running executable's own path (not the loader's, also under Wine), or empty when
// the system does not say.
std::filesystem::path ExecutablePath();
int ProcessId();
// The local time of `time` (thread-safe).
std::tm LocalTime(std::time_t time);

// The address-space limit of this process in bytes (ulimit -v, RLIMIT_AS), 0 when none.
std::uint64_t AddressSpaceLimit();

// A program run to its end as a child process with the same limits, its standard output
// kept (standard input and error are this process's).
struct ChildResult {
  bool started = false;   // false: it could not be started (error says why)
  bool timed_out = false; // ended by us after the timeout
  int exit_code = -1;     // when it exited
  int signal = 0;         // the signal that ended it, 0 when it exited
  std::string output;     // what it wrote on standard output
  std::string error;
};
// Waits at most `timeout`, then ends the child (that one process, by its id). Not
// available on Windows yet: started stays false there.
ChildResult RunChildProcess(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            std::chrono::milliseconds timeout);
// The name of a signal number ("SIGSEGV"), or "signal N".
std::string SignalName(int signal);

// ---- A note for a crash in a library

// While a note is armed (ArmCrashNote until DisarmCrashNote, counted: any thread may arm),
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT write prefix, the signal's name and suffix to
// standard error (or output) and end the process with exit_code: a library that crashes instead of
// failing (the graphics driver under a memory cap) still gives a message and an exit code.
// Disarmed, the signals do what they did before. prefix and suffix must live until the
// process ends. Nothing is installed under the sanitizers (they report crashes themselves)
// nor on Windows.
void ArmCrashNote(const char* prefix, const char* suffix, int exit_code,
                  bool to_standard_output = false);
void DisarmCrashNote();

enum class StandardStream { kInput, kOutput, kError };
// True when the stream is a terminal (a console on Windows, where escape sequences are then
// switched on for it).
bool IsTerminal(StandardStream stream);

// ---- File names

// Which system's rules a file name must keep: POSIX refuses only "/"; Windows also
// \ < > : " | ? * and the control characters, names that end in a dot or a space, and
// device names (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, also with an extension).
enum class FileNameRules { kPosix, kWindows };
#ifdef _WIN32
inline constexpr FileNameRules kHostFileNameRules = FileNameRules::kWindows;
#else
inline constexpr FileNameRules kHostFileNameRules = FileNameRules::kPosix;
#endif

bool IsRefusedInFileName(char c, FileNameRules rules = kHostFileNameRules);
// `name` made acceptable: each refused character becomes "_"; under Windows' rules a
// trailing dot or space becomes "_" and a device name gets "_" in front.
std::string FileNameWithinRules(std::string name, FileNameRules rules = kHostFileNameRules);

// ---- The stop signal

// From InstallStopSignal on, Ctrl+C and a request to end (SIGINT and SIGTERM; on Windows
// the console's Ctrl+C, Ctrl+Break and close events) no longer end the process: each is
// counted, and FileWatcher::Wait and WaitForStopSignal return. False when the handlers
// could not be set. Call it once, before threads are started.
bool InstallStopSignal();
// How many stop signals arrived since InstallStopSignal (0 before it).
int StopSignalCount();
// Waits up to `timeout` for a stop signal; true when one has arrived (also before the call).
bool WaitForStopSignal(std::chrono::milliseconds timeout);
// Counts a stop as a signal would (the tests use it).
void RaiseStopSignal();
// From now on a second stop signal no longer waits for the program: the handler calls
// `before_exit` (which must be safe in a signal handler, as RemoveOpenTemporaries is) and
// ends the process at once with exit code 128 + the signal's number (130 for Ctrl+C).
using StopSignalCleanup = void (*)() noexcept;
void EndProcessOnSecondStopSignal(StopSignalCleanup before_exit);

// ---- Watching files

// Watches some files through their folders (inotify on Linux, ReadDirectoryChangesW on
// Windows), so that a file written anew, renamed over, removed or created is seen.
class FileWatcher {
 public:
  // Starts watching; error() says why it could not.
  explicit FileWatcher(const std::vector<std::filesystem::path>& files);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  enum class Event { kChanged, kStopSignal, kTimeout, kFailed };
  // Waits up to `timeout` (a negative one: without end) for a change of a watched file or a
  // stop signal. On kChanged, `changed` has one entry per file given, true for those that
  // changed. A stop signal comes first.
  Event Wait(std::chrono::milliseconds timeout, std::vector<bool>& changed);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace vorlen
