// The platform layer on Windows (Win32: wide file names, VirtualAlloc,
// ReadDirectoryChangesW, the console's control handler).
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cwchar>
#include <map>
#include <thread>

#include "base/platform.h"

namespace vorlen {

// ---- Files

bool WriteFileAt(std::FILE* file, std::uint64_t offset, const void* data, std::size_t size) {
  // The handle is only lent: the FILE still owns it, and it must not be closed here.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // One call writes at most 4 GB - 1; the callers write much smaller parts.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 0x7fff0000));
    // Carries the 64-bit position in two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    // On a handle opened without the overlapped flag the call still returns only when it is done.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, wanted, &written, &at) || written == 0) {
      // Win32 reports through GetLastError, but callers of this layer read errno, so each failure
      // becomes EIO.
      errno = EIO;
      return false;
    }
    bytes += written;
    size -= written;
    offset += written;
  }
  return true;
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  // Always binary: the same bytes as on every other system (no "\r\n" for "\n").
  std::wstring wide_mode;
  // Drops any 'b' or 't' before one 'b' is added: "w" becomes "wb", "r+t" becomes "r+b", and "rb"
  // stays as it is.
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 'b' && *c != 't') wide_mode += static_cast<wchar_t>(*c);
  }
  wide_mode += L'b';
  return _wfopen(path.c_str(), wide_mode.c_str());
}

void RemoveFileFromSignalHandler(const std::filesystem::path::value_type* name) noexcept {
  DeleteFileW(name);
}

std::unique_ptr<PositionalFile> PositionalFile::Open(const std::filesystem::path& path) {
  // Shared for reading, writing and deleting: an editor may replace the file meanwhile,
  // as it may on Linux.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  // CreateFileW opens pipes and devices too, and the type test turns them away. A folder has
  // failed above already, since opening one needs FILE_FLAG_BACKUP_SEMANTICS.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<PositionalFile>(new PositionalFile(
      reinterpret_cast<std::intptr_t>(file), static_cast<std::uint64_t>(size.QuadPart)));
}

// The handle travels as an intptr_t, so the shared header needs no Win32 type; each use casts it
// back.
PositionalFile::~PositionalFile() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::int64_t PositionalFile::ReadAt(std::uint64_t offset, void* destination,
                                    std::size_t size) const {
  // One call reads at most 4 GB - 1; the callers read in much smaller parts.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 0x7fff0000));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), destination, wanted, &got, &at)) {
    // With a position given, a read that starts at or after the end fails with ERROR_HANDLE_EOF
    // instead of giving 0 bytes. It is turned into the 0 that ReadAt promises.
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::int64_t>(got);
}

// Windows takes this hint as a flag when a file is opened, so there is nothing to do for an open
// handle.
void PositionalFile::AdviseSequential() const {}

// ---- Memory blocks

std::size_t BlockGranularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // New reservations start on multiples of this value, which is larger than a page; MapBlock
  // relies on that for small alignments.
  return info.dwAllocationGranularity;
}

void* MapBlock(std::size_t bytes, std::size_t alignment) {
  // VirtualAlloc places such a block correctly by itself, so the search below is for larger
  // alignments only.
  if (alignment <= BlockGranularity()) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  // Windows cannot give back the ends of a reservation: find an aligned address inside a
  // larger one, let it go and take the aligned part; another thread may take the address
  // in between, so try again then.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Reserves addresses without committing memory. The extra `alignment` bytes make sure that an
    // aligned start with `bytes` after it lies inside the range.
    void* probe = VirtualAlloc(nullptr, bytes + alignment, MEM_RESERVE, PAGE_NOACCESS);
    if (probe == nullptr) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(probe);
    // With an alignment of 0x200000, a probe at 0x12350000 gives 0x12400000. The mask works only
    // for powers of two.
    const std::uintptr_t aligned = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    VirtualFree(probe, 0, MEM_RELEASE);
    // Makes the block a reservation of its own starting at `aligned`; UnmapBlock depends on this,
    // because only the base address of a reservation can be released.
    void* block = VirtualAlloc(reinterpret_cast<void*>(aligned), bytes, MEM_RESERVE | MEM_COMMIT,
                               PAGE_READWRITE);
    if (block != nullptr) return block;
  }
  // Also reached when the address was free each time but the memory could not be committed: the
  // loop does not tell the two apart.
  return nullptr;
}

// MEM_RELEASE wants a size of 0 and frees the whole reservation, which is why the caller's size is
// not used.
void UnmapBlock(void* block, std::size_t) { VirtualFree(block, 0, MEM_RELEASE); }

// Large pages need a privilege that a user rarely holds; the hints do nothing here.
void AdviseHugePages(void*, std::size_t) {}
void AdvisePopulateWrite(void*, std::size_t) {}

// ---- The process

int ProcessCores() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    int count = 0;
    // m & (m - 1) clears the lowest set bit, so there is one round per core: 1011, 1010, 1000, 0
    // in binary counts 3.
    for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++count;
    // One mask covers one group of at most 64 cores; a larger machine counts them all.
    const unsigned hw = std::thread::hardware_concurrency();
    if (count == 64 && hw > 64) return static_cast<int>(hw);
    return count;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

std::uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure states its own size beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<std::uint64_t>(status.ullTotalPhys);
}

void ArmCrashNote(const char*, const char*, int, bool) {}
void DisarmCrashNote() {}

std::uint64_t AddressSpaceLimit() { return 0; }

ChildResult RunChildProcess(const std::filesystem::path&, const std::vector<std::string>&,
                            std::chrono::milliseconds) {
  // `started` keeps its false and `error` is filled, the same picture as a failed start on Linux,
  // so a caller needs no case for Windows.
  ChildResult result;
  result.error = "child processes are not run on Windows";
  return result;
}

std::string SignalName(int signal) { return "signal " + std::to_string(signal); }

std::filesystem::path ExecutablePath() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    // A name that does not fit is cut and reported with the full buffer size, so only a smaller
    // count is a whole name. Otherwise the buffer doubles: 260, 520, 1040 characters.
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    name.resize(name.size() * 2);
  }
}

void SetEnvironment(const char* name, const char* value) {
  // The C runtime's copy, which getenv reads; "" removes the variable there.
  _putenv_s(name, value != nullptr ? value : "");
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  // The result comes first in this runtime's localtime_s; the C standard's function of that name
  // has the arguments the other way round.
  localtime_s(&local, &time);
  return local;
}

bool IsTerminal(StandardStream stream) {
  const DWORD which = stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                      : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                          : STD_ERROR_HANDLE;
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  // _isatty also says yes for NUL; only a console has a console mode.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return false;
  }
  if (stream != StandardStream::kInput) {
    // Adds one flag and leaves the rest of the mode alone. The result is ignored: a console that
    // refuses the flag is still a terminal.
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return true;
}

// ---- The stop signal

namespace {

// Written from the console's handler thread and by RaiseStopSignal, read by the waiting threads.
// It only rises, so one stop is seen by every later wait.
std::atomic<int> g_stop_signals{0};
std::atomic<StopSignalCleanup> g_second_signal_cleanup{nullptr};
// Set by every stop signal and never reset: the waits below wait for it.
HANDLE StopEvent() {
  // The first TRUE asks for manual reset: once set, the event releases every thread that waits on
  // it, now or later. An automatic one would let a single thread through.
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // Counted before the test: the first event gives 1 and returns, the second gives 2 and ends
      // the process. An earlier RaiseStopSignal counts too, so a single event after it may be
      // enough.
      RaiseStopSignal();
      // The handler runs on a thread of its own: a second event ends the process from here.
      const StopSignalCleanup cleanup = g_second_signal_cleanup.load(std::memory_order_relaxed);
      if (StopSignalCount() >= 2 && cleanup != nullptr) {
        cleanup();
        ExitProcess(128 + 2);  // as Ctrl+C's SIGINT ends a process elsewhere
      }
      // TRUE marks the event as handled; with FALSE it would pass to the default handler, which
      // ends the process.
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool InstallStopSignal() {
  // The event is created before the handler is registered, so a failure to create it is reported
  // here.
  return StopEvent() != nullptr && SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
}

int StopSignalCount() { return g_stop_signals.load(std::memory_order_relaxed); }

void RaiseStopSignal() {
  // The count rises before the event is set: a thread woken by the event reads the count, and
  // would otherwise find 0 and report no stop.
  g_stop_signals.fetch_add(1, std::memory_order_relaxed);
  if (StopEvent() != nullptr) SetEvent(StopEvent());
}

void EndProcessOnSecondStopSignal(StopSignalCleanup before_exit) {
  g_second_signal_cleanup.store(before_exit, std::memory_order_relaxed);
}

bool WaitForStopSignal(std::chrono::milliseconds timeout) {
  if (StopSignalCount() > 0) return true;
  // INFINITE is 0xffffffff. The cap keeps a long timeout from losing its upper bits in the cast or
  // from turning into that value.
  const DWORD wait =
      timeout.count() < 0 ? INFINITE : static_cast<DWORD>(std::min<std::int64_t>(timeout.count(), 0x7ffffffe));
  WaitForSingleObject(StopEvent(), wait);
  return StopSignalCount() > 0;
}

// ---- Watching files

namespace {

// Lengths are passed for both names because the name in a change record has no terminating zero.
bool SameName(const std::wstring& a, const wchar_t* b, std::size_t b_length) {
  // File names on Windows do not tell case apart.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, static_cast<int>(b_length),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

struct FileWatcher::State {
  // One watched folder with its single read request. The system writes into `buffer` and
  // `overlapped` while the request is pending, so a Folder must stay at its address and outlive
  // the request.
  struct Folder {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    // ReadDirectoryChangesW demands DWORD alignment of its buffer.
    alignas(DWORD) unsigned char buffer[16384];
    std::vector<std::pair<std::wstring, std::size_t>> names;  // names and their places
    // Issues the next request. Call it only when none is pending, since it clears the event and
    // the OVERLAPPED that a pending one still uses. The FALSE leaves out subfolders.
    bool Start() {
      ResetEvent(event);
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event;
      constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                 FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                                 FILE_NOTIFY_CHANGE_CREATION;
      return ReadDirectoryChangesW(handle, buffer, sizeof buffer, FALSE, kChanges, nullptr,
                                   &overlapped, nullptr) != FALSE;
    }
    ~Folder() {
      if (handle != INVALID_HANDLE_VALUE) {
        // Cancelling only asks. The system may use the buffer until the request has really ended,
        // so the waiting GetOverlappedResult must come before the handle and the memory go.
        CancelIoEx(handle, &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
        CloseHandle(handle);
      }
      if (event != nullptr) CloseHandle(event);
    }
  };
  // Held by pointer, so that a growing vector does not move a Folder with a request under way.
  std::vector<std::unique_ptr<Folder>> folders;
  std::size_t count = 0;
};

FileWatcher::FileWatcher(const std::vector<std::filesystem::path>& files)
    : state_(std::make_unique<State>()) {
  state_->count = files.size();
  std::map<std::wstring, State::Folder*> by_folder;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::filesystem::path parent = files[i].parent_path();
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::absolute(parent.empty() ? std::filesystem::path(".") : parent, ec);
    std::wstring key = folder.wstring();
    // Upper case makes two spellings of one folder share an entry. The key serves the lookup
    // alone; the folder is opened as it was spelled.
    CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    // A reference into the map: setting it below makes the folder known to the files that follow.
    // The map lasts only for the constructor, while state_->folders owns the objects.
    State::Folder*& entry = by_folder[key];
    if (entry == nullptr) {
      auto made = std::make_unique<State::Folder>();
      // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all, and FILE_FLAG_OVERLAPPED
      // lets the request run while Wait watches several events.
      made->handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                 nullptr);
      made->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      // The first request starts here rather than in Wait, so a change between construction and
      // the first Wait is not missed.
      if (made->handle == INVALID_HANDLE_VALUE || made->event == nullptr || !made->Start()) {
        error_ = "cannot watch the folder of " + files[i].string() + " (error " +
                 std::to_string(GetLastError()) + ")";
        return;
      }
      entry = made.get();
      state_->folders.push_back(std::move(made));
    }
    entry->names.emplace_back(files[i].filename().wstring(), i);
  }
}

FileWatcher::~FileWatcher() = default;

FileWatcher::Event FileWatcher::Wait(std::chrono::milliseconds timeout,
                                     std::vector<bool>& changed) {
  changed.assign(state_->count, false);
  if (StopSignalCount() > 0) return Event::kStopSignal;
  // The stop event takes place 0 and folder k place k + 1. When several are set, the lowest place
  // is reported.
  std::vector<HANDLE> handles{StopEvent()};
  for (const auto& folder : state_->folders) handles.push_back(folder->event);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<std::int64_t>(timeout.count(), 0));
  for (;;) {
    DWORD wait = INFINITE;
    if (timeout.count() >= 0) {
      const ULONGLONG now = GetTickCount64();
      // The comparison comes first because the unsigned difference would wrap around once the
      // deadline has passed.
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    const DWORD ready =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait);
    if (StopSignalCount() > 0) return Event::kStopSignal;
    if (ready == WAIT_TIMEOUT) return Event::kTimeout;
    // Place 0 has been dealt with through the count above; what is left outside the folders'
    // places, such as WAIT_FAILED, is an error.
    if (ready < WAIT_OBJECT_0 + 1 || ready >= WAIT_OBJECT_0 + handles.size()) return Event::kFailed;
    State::Folder& folder = *state_->folders[ready - WAIT_OBJECT_0 - 1];
    DWORD length = 0;
    if (!GetOverlappedResult(folder.handle, &folder.overlapped, &length, FALSE)) {
      return Event::kFailed;
    }
    bool any = false;
    if (length == 0) {
      // Too many changes for the buffer: any watched file may have changed.
      for (const auto& [name, index] : folder.names) changed[index] = any = true;
    }
    for (DWORD at = 0; length > 0 && at < length;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(folder.buffer + at);
      for (const auto& [name, index] : folder.names) {
        // FileNameLength counts bytes, and UTF-16 units are two bytes here: 18 bytes are a name of
        // 9.
        if (SameName(name, info->FileName, info->FileNameLength / sizeof(wchar_t))) {
          changed[index] = any = true;
        }
      }
      // The offset counts from the start of this record, and 0 marks the last one; without the
      // break the loop would read it forever.
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
    // Only now may the buffer be overwritten, as its records have been read. It comes before the
    // return so that changes until the next Wait are collected.
    if (!folder.Start()) return Event::kFailed;
    if (any) return Event::kChanged;
  }
}

}  // namespace vorlen
