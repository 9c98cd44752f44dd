// The platform layer on Linux (POSIX, inotify).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/platform.h"

namespace vorlen {

// ---- Child processes

extern "C" char** environ;

std::uint64_t AddressSpaceLimit() {
  rlimit limit{};
  // The soft limit (rlim_cur) is the one that allocations run into; the hard one only bounds how
  // far it may be raised.
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    default: return fmt::format("signal {}", signal);
  }
}

// Spawns the child with its standard output on a pipe, drains the pipe until its end or the
// deadline, then collects the exit status. Reading comes before waiting because a child that
// writes more than the pipe holds blocks until somebody reads, and a parent that only waited for
// its exit would wait with it.
ChildResult RunChildProcess(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            std::chrono::milliseconds timeout) {
  ChildResult result;
  int out[2];
  // Both ends close on exec, so the child keeps only the copy that dup2 puts on its standard
  // output. A write end left open in a child would keep the read loop from seeing the end of the
  // output.
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // argv points into these strings, so the list must be complete before the pointers are taken: a
  // later push_back could move the text of short strings. It must also live until posix_spawn
  // returns.
  std::vector<std::string> words;
  words.push_back(program.string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes the program as a path, without a search through PATH, and returns the error
  // number instead of setting errno; that is why strerror gets `spawned` below.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end has to go before the loop: while it is open, read never reports the
  // end, even when the child has exited.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    result.error = std::strerror(spawned);
    return result;
  }
  result.started = true;
  // Read until the child closes its end (it exits) or the time is up.
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Tested before every poll, so a child that writes without pause runs out of time as well.
    // What is left is cut to whole milliseconds, so less than one counts as none.
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd waiting{out[0], POLLIN, 0};
    // One poll lasts a second at most, which keeps any timeout within int; a silent child with
    // 2500 ms left takes about three rounds.
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  // The child has not been waited for yet, so its id cannot belong to another process. SIGKILL
  // cannot be caught, which lets the wait below end.
  if (result.timed_out) kill(pid, SIGKILL);
  int status = 0;
  // A killed child needs this wait too, or it stays behind as a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a timeout kill the status normally names SIGKILL: `signal` is set and exit_code keeps
  // its -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// ---- A note for a crash in a library

namespace {
// The number of notes armed now. This and the values below are atomics because the handler may
// interrupt any thread at any point and must not wait for a lock.
std::atomic<int> g_crash_armed{0};
std::atomic<const char*> g_crash_prefix{nullptr};
std::atomic<const char*> g_crash_suffix{nullptr};
std::atomic<int> g_crash_exit_code{3};
std::atomic<int> g_crash_fd{STDERR_FILENO};
[[maybe_unused]] constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Uses plain write, which a signal handler may call, unlike stdio or fmt. A short write goes on
// with the rest; a failed one gives up, as there is nobody left to tell.
[[maybe_unused]] void WriteAll(const char* text) {
  if (text == nullptr) return;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(g_crash_fd.load(), text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Unused in sanitizer builds, whose own handlers stay in place.
[[maybe_unused]] void OnCrash(int signal) {
  if (g_crash_armed.load() > 0) {
    const char* name = signal == SIGSEGV   ? "SIGSEGV"
                       : signal == SIGBUS  ? "SIGBUS"
                       : signal == SIGILL  ? "SIGILL"
                       : signal == SIGFPE  ? "SIGFPE"
                                           : "SIGABRT";
    WriteAll(g_crash_prefix.load());
    WriteAll(name);
    WriteAll(g_crash_suffix.load());
    // _exit skips atexit functions and static destructors, which could crash or hang again in a
    // process whose state is already broken.
    _exit(g_crash_exit_code.load());
  }
  // Not ours to note: the signal's own action, as if no handler had been there.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  // The signal is blocked while its handler runs, so the raised one stays pending and takes the
  // default action when this function returns.
  raise(signal);
}

void InstallCrashHandlers() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  struct sigaction action {};
  action.sa_handler = OnCrash;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCrashSignals) sigaction(signal, &action, nullptr);
#endif
}
}  // namespace

// The first call installs the handlers, and they stay for good. All armed notes share one set of
// texts, exit code and output, so the latest call decides what a crash writes, also for a note
// armed earlier.
void ArmCrashNote(const char* prefix, const char* suffix, int exit_code, bool to_standard_output) {
  static std::once_flag installed;
  std::call_once(installed, InstallCrashHandlers);
  g_crash_prefix.store(prefix);
  g_crash_suffix.store(suffix);
  g_crash_exit_code.store(exit_code);
  g_crash_fd.store(to_standard_output ? STDOUT_FILENO : STDERR_FILENO);
  // Comes last, so that a handler that finds the first note armed also finds its texts and exit
  // code stored.
  g_crash_armed.fetch_add(1);
}

// Lowers the count only: with two notes armed, the first call leaves the handler writing the note
// and the second silences it.
void DisarmCrashNote() { g_crash_armed.fetch_sub(1); }

// ---- Files

bool WriteFileAt(std::FILE* file, std::uint64_t offset, const void* data, std::size_t size) {
  const int descriptor = fileno(file);
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // pwrite may take less than asked. Linux moves at most 0x7ffff000 bytes per call, so a part of
    // 5 GB needs at least three rounds.
    const ssize_t n = pwrite(descriptor, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 leaves errno as it was, and the caller reads errno after false.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

void RemoveFileFromSignalHandler(const std::filesystem::path::value_type* name) noexcept {
  unlink(name);
}

std::unique_ptr<PositionalFile> PositionalFile::Open(const std::filesystem::path& path) {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The file opened may not be the one looked at a moment ago.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<PositionalFile>(
      new PositionalFile(fd, static_cast<std::uint64_t>(info.st_size)));
}

PositionalFile::~PositionalFile() { close(static_cast<int>(handle_)); }

// pread takes its own offset and leaves the descriptor's position alone, so threads need no lock.
// It may return fewer bytes than asked before the end of the file; ReadFullyAt loops for that
// reason.
std::int64_t PositionalFile::ReadAt(std::uint64_t offset, void* destination,
                                    std::size_t size) const {
  for (;;) {
    const ssize_t n = pread(static_cast<int>(handle_), destination, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void PositionalFile::AdviseSequential() const {
  // Offset 0 with length 0 means the whole file. The result is dropped, since a refused hint
  // changes nothing but speed.
  posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// ---- Memory blocks

std::size_t BlockGranularity() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void* MapBlock(std::size_t bytes, std::size_t alignment) {
  // mmap and munmap work in whole pages, so a smaller alignment is raised to one page.
  alignment = std::max(alignment, BlockGranularity());
  // Extra address space lets the block start on the boundary; the untouched ends are
  // given back at once.
  const std::size_t mapped = bytes + alignment;
  // The sum wraps around for a size near the top of size_t; without this test a huge request would
  // get a tiny mapping.
  if (mapped < bytes) return nullptr;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  // Rounds up to the next multiple, which holds for powers of two only. With an alignment of
  // 0x200000, a start of 0x7f0000301000 becomes 0x7f0000400000, and the 0xff000 bytes before it go
  // back.
  const std::uintptr_t aligned = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = aligned + bytes;
  const std::uintptr_t page = BlockGranularity();
  // The last page the block touches is kept whole: 5000 bytes on 4096-byte pages put `tail` 8192
  // bytes after `aligned`.
  const std::uintptr_t tail = (end + page - 1) & ~(page - 1);
  if (start + mapped > tail) munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  return reinterpret_cast<void*>(aligned);
}

// munmap accepts any range of pages, so the trimmed block goes back by its own address and size;
// MapBlock has already returned the ends.
void UnmapBlock(void* block, std::size_t bytes) { munmap(block, bytes); }

void AdviseHugePages(void* block, std::size_t bytes) { madvise(block, bytes, MADV_HUGEPAGE); }

void AdvisePopulateWrite(void* block, std::size_t bytes) {
  // A kernel that does not know this advice answers with an error, which is ignored: the pages
  // then fault in at their first use.
  madvise(block, bytes, MADV_POPULATE_WRITE);
}

// ---- The process

int ProcessCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than the fixed cpu_set_t; the count of all
  // cores below then stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Both factors are widened first: with a 32-bit long, 524288 pages of 4096 bytes would already
  // overflow.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  // The kernel keeps this link to the running file. With `ec`, a failure (no /proc mounted) gives
  // an empty path instead of an exception.
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

void SetEnvironment(const char* name, const char* value) {
  if (value != nullptr) {
    // The 1 replaces a value already there. RunChildProcess hands on environ, so later children
    // see the change.
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

int ProcessId() { return static_cast<int>(getpid()); }

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

bool IsTerminal(StandardStream stream) {
  const int fd = stream == StandardStream::kInput    ? STDIN_FILENO
                 : stream == StandardStream::kOutput ? STDOUT_FILENO
                                                     : STDERR_FILENO;
  return isatty(fd) == 1;
}

// ---- The stop signal

namespace {

// Counts signals and RaiseStopSignal alike and is never reset: after one stop, every later wait
// returns at once.
std::atomic<int> g_stop_signals{0};
// Written once per signal, never read: its read end tells poll that a signal came.
int g_stop_pipe[2] = {-1, -1};

std::atomic<StopSignalCleanup> g_second_signal_cleanup{nullptr};

// Not instrumented for AddressSanitizer: before the noreturn _exit it would unpoison the
// stack through the allocator, whose lock the interrupted thread may hold (a thread taking
// the signal while it exits does), and the second signal then hangs instead of ending.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#endif
void OnStopSignal(int signal_number) {
  // The handler may run between a failed call and the look at its errno, and the write below can
  // change it.
  const int saved = errno;
  const int count = g_stop_signals.fetch_add(1, std::memory_order_relaxed) + 1;
  const StopSignalCleanup cleanup = g_second_signal_cleanup.load(std::memory_order_relaxed);
  // The first SIGINT only counts; the second ends the process with 128 + 2 = 130, a SIGTERM with
  // 143. RaiseStopSignal passes 0, so it adds to the count but never ends the process here.
  if (count >= 2 && cleanup != nullptr && signal_number > 0) {
    cleanup();
    _exit(128 + signal_number);
  }
  const char byte = 1;
  if (g_stop_pipe[1] >= 0) {
    // The pipe does not block. When it is full the byte is lost without harm, as the unread ones
    // already make poll return.
    [[maybe_unused]] const ssize_t n = write(g_stop_pipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

bool InstallStopSignal() {
  // The pipe comes before the handlers, so the first signal finds it. A repeated call keeps the
  // pipe it has.
  if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Reads and writes under way go on; the waits here poll the pipe.
  action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

int StopSignalCount() { return g_stop_signals.load(std::memory_order_relaxed); }

void RaiseStopSignal() { OnStopSignal(0); }

void EndProcessOnSecondStopSignal(StopSignalCleanup before_exit) {
  // An atomic that used a lock could hang the handler, when the interrupted thread holds that
  // lock.
  static_assert(std::atomic<StopSignalCleanup>::is_always_lock_free);
  g_second_signal_cleanup.store(before_exit, std::memory_order_relaxed);
}

namespace {

// poll with a timeout that survives interruptions; a negative timeout waits without end.
int PollFor(pollfd* fds, nfds_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait = -1;
    if (timeout.count() >= 0) {
      // Rounded up: with 0.4 ms left it waits 1 ms instead of returning early. The clamp keeps the
      // value within int and off the negative range, which poll takes as no limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    const int ready = poll(fds, count, wait);
    if (ready < 0 && errno == EINTR) {
      // poll is interrupted even under SA_RESTART. A stop returns 0 like a timeout, so callers
      // look at StopSignalCount before they believe the result.
      if (StopSignalCount() > 0) return 0;
      continue;
    }
    return ready;
  }
}

}  // namespace

bool WaitForStopSignal(std::chrono::milliseconds timeout) {
  if (StopSignalCount() > 0) return true;
  if (g_stop_pipe[0] < 0) {
    std::this_thread::sleep_for(std::max(timeout, std::chrono::milliseconds(0)));
    return StopSignalCount() > 0;
  }
  pollfd fd{g_stop_pipe[0], POLLIN, 0};
  PollFor(&fd, 1, timeout);
  // The count decides, not poll's result: a byte in the pipe, a timeout and an interruption all
  // lead here.
  return StopSignalCount() > 0;
}

// ---- Watching files

struct FileWatcher::State {
  int fd = -1;
  // Per watch descriptor, the names in its folder and their places in the list given.
  std::map<int, std::vector<std::pair<std::string, std::size_t>>> names;
  std::size_t count = 0;
  ~State() {
    // Closing the inotify descriptor removes its watches too.
    if (fd >= 0) close(fd);
  }
};

FileWatcher::FileWatcher(const std::vector<std::filesystem::path>& files)
    : state_(std::make_unique<State>()) {
  state_->count = files.size();
  state_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state_->fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  constexpr std::uint32_t kEvents =
      IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A watch on the file itself would follow its inode and miss a new file renamed over the name,
    // so the folder is watched and names are compared.
    const std::filesystem::path parent = files[i].parent_path();
    const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
    // One folder watched twice gives the same descriptor.
    const int wd = inotify_add_watch(state_->fd, folder.c_str(), kEvents);
    if (wd < 0) {
      error_ = "cannot watch the folder of " + files[i].string() + ": " + std::strerror(errno);
      return;
    }
    // The index ties the name to the caller's order. A file listed twice has two entries, and a
    // change sets both its places.
    state_->names[wd].emplace_back(files[i].filename().string(), i);
  }
}

FileWatcher::~FileWatcher() = default;

FileWatcher::Event FileWatcher::Wait(std::chrono::milliseconds timeout,
                                     std::vector<bool>& changed) {
  changed.assign(state_->count, false);
  if (StopSignalCount() > 0) return Event::kStopSignal;
  // Records are read in place, hence the alignment. The buffer must hold at least one event with
  // the longest name, 16 + 255 + 1 bytes, or read fails.
  alignas(inotify_event) char buffer[16384];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd fds[2] = {{state_->fd, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
    std::chrono::milliseconds left = timeout;
    if (timeout.count() >= 0) {
      left = std::max(std::chrono::ceil<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()),
                      std::chrono::milliseconds(0));
    }
    // The time left comes from one deadline, so changes to other files in the folder do not
    // lengthen the wait. Without a stop pipe only the first descriptor is polled.
    const int ready = PollFor(fds, g_stop_pipe[0] >= 0 ? 2 : 1, left);
    if (StopSignalCount() > 0) return Event::kStopSignal;
    if (ready < 0) return Event::kFailed;
    if (ready == 0) return Event::kTimeout;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t length = read(state_->fd, buffer, sizeof buffer);
    if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (length <= 0) return Event::kFailed;
    bool any = false;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records differ in length. `len` includes the zero bytes that pad the name, so it serves
      // for stepping only; the comparison below stops at the first zero.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0) continue;
      const auto folder = state_->names.find(event->wd);
      if (folder == state_->names.end()) continue;
      for (const auto& [name, index] : folder->second) {
        if (name == event->name) changed[index] = any = true;
      }
    }
    // Everything from one read is gathered first, so files changed together are reported together.
    // If no watched name was among it, the wait goes on.
    if (any) return Event::kChanged;
  }
}

}  // namespace vorlen
