#pragma once
// Writing a file so that no half-written file is ever left under its name: the bytes go to
// a hidden temporary file in the same folder (".NAME.PID.part"), which is renamed over the
// name only when every write and the close succeeded, and removed on any failure. Every
// output of a run (pictures, sections, exports, the dump) is written through it.
//
//   if (auto failure = WriteFileAtomically(folder / "a.csv", [&](std::FILE* f) {
//         return std::fputs(text.c_str(), f) >= 0;
//       })) {
//     log.AddLine(fmt::format("ERROR: could not write {}: {}", name, failure->reason));
//   }
//
// The temporaries being written are known to RemoveOpenTemporaries, so a process ended by
// a signal can take them away first.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

// Why a file or folder could not be written, for "ERROR: could not write {path}: {reason}";
// the reason is the system's (strerror) text, such as "No space left on device".
struct WriteFailure {
  std::filesystem::path path;
  std::string reason;
};

// The temporary name `path` is written under before the rename.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& path);

// Calls `write` with the open temporary file (binary mode); `write` returns false when it
// has a reason of its own to give up (the last system error is then the reason, or
// "write failed"). An exception from `write` removes the temporary and goes on to the
// caller. Nothing is left behind on any failure; an older file under `path` then stays.
// A folder, device or pipe under `path` is refused, never replaced.
std::optional<WriteFailure> WriteFileAtomically(const std::filesystem::path& path,
                                                const std::function<bool(std::FILE*)>& write);
// The same for bytes in memory.
std::optional<WriteFailure> WriteFileAtomically(const std::filesystem::path& path,
                                                std::string_view bytes);

// The same for a file whose parts are written by several threads at once (through
// WriteFileAt at their offsets) or alongside other files: the temporary is open from the
// constructor on, and Commit renames it over the name. A file never committed is removed
// when the object ends.
class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The open temporary, nullptr when it could not be made (failure() says why).
  std::FILE* file() const { return file_; }
  const std::optional<WriteFailure>& failure() const { return failure_; }
  const std::filesystem::path& path() const { return path_; }

  // Closes the temporary and, when `written` and everything before went well, renames it
  // over the name; otherwise removes it. `error` is the system's error of a failed write
  // (0: the last one, or "write failed").
  std::optional<WriteFailure> Commit(bool written, int error = 0);

 private:
  void Remove();

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  struct Known;
  std::unique_ptr<Known> known_;
  std::FILE* file_ = nullptr;
  std::optional<WriteFailure> failure_;
  bool done_ = false;
};

// Removes every temporary file that a WriteFileAtomically call is writing at this moment.
// Safe in a signal handler (it only calls unlink); meant for a handler that ends the
// process while writes may still be open.
void RemoveOpenTemporaries() noexcept;

}  // namespace vorlen
