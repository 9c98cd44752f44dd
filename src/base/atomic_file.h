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

// Removes every temporary file that a WriteFileAtomically call is writing at this moment.
// Safe in a signal handler (it only calls unlink); meant for a handler that ends the
// process while writes may still be open.
void RemoveOpenTemporaries() noexcept;

}  // namespace vorlen
