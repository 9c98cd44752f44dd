#include "base/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/platform.h"

namespace vorlen {

namespace {

std::string SystemReason(int error) {
  return error != 0 ? std::strerror(error) : std::string("write failed");
}

// The temporaries open now, in fixed slots that a signal handler can read without a lock:
// a slot's path is written before the slot is marked used and read only while it is.
// Writes beyond the slots still work; only a handler would not see them.
constexpr int kSlots = 64;
constexpr std::size_t kPathChars = 4096;
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 used
  std::filesystem::path::value_type path[kPathChars];
};
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

class OpenTemporary {
 public:
  explicit OpenTemporary(const std::filesystem::path& temporary) {
    const std::filesystem::path::string_type& name = temporary.native();
    if (name.size() >= kPathChars) return;
    for (Slot& s : g_slots) {
      int expected = 0;
      if (!s.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
      std::copy(name.c_str(), name.c_str() + name.size() + 1, s.path);
      s.state.store(2, std::memory_order_release);
      slot_ = &s;
      return;
    }
  }
  ~OpenTemporary() {
    if (slot_) slot_->state.store(0, std::memory_order_release);
  }
  OpenTemporary(const OpenTemporary&) = delete;
  OpenTemporary& operator=(const OpenTemporary&) = delete;

 private:
  Slot* slot_ = nullptr;
};

}  // namespace

std::filesystem::path TemporaryNameFor(const std::filesystem::path& path) {
  return path.parent_path() / fmt::format(".{}.{}.part", path.filename().string(), ProcessId());
}

std::optional<WriteFailure> WriteFileAtomically(const std::filesystem::path& path,
                                                const std::function<bool(std::FILE*)>& write) {
  // A rename would put a regular file in the place of a device or a pipe of that name.
  std::error_code status_error;
  const std::filesystem::file_status status = std::filesystem::status(path, status_error);
  if (std::filesystem::is_directory(status)) return WriteFailure{path, SystemReason(EISDIR)};
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return WriteFailure{path, "it is not a regular file"};
  }
  const std::filesystem::path temporary = TemporaryNameFor(path);
  const OpenTemporary known(temporary);
  errno = 0;
  std::FILE* file = OpenFile(temporary, "wb");
  if (file == nullptr) return WriteFailure{path, SystemReason(errno)};
  auto remove_temporary = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  };
  bool ok = false;
  int error = 0;
  try {
    errno = 0;
    ok = write(file) && std::fflush(file) == 0 && std::ferror(file) == 0;
    error = errno;
  } catch (...) {
    std::fclose(file);
    remove_temporary();
    throw;
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    std::error_code code;
    std::filesystem::rename(temporary, path, code);
    if (!code) return std::nullopt;
    error = code.value();
  }
  remove_temporary();
  return WriteFailure{path, SystemReason(error)};
}

std::optional<WriteFailure> WriteFileAtomically(const std::filesystem::path& path,
                                                std::string_view bytes) {
  return WriteFileAtomically(path, [bytes](std::FILE* file) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  });
}

void RemoveOpenTemporaries() noexcept {
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_acquire) == 2) RemoveFileFromSignalHandler(s.path);
  }
}

}  // namespace vorlen
