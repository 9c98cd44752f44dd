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

struct AtomicFile::Known {
  explicit Known(const std::filesystem::path& temporary) : slot(temporary) {}
  OpenTemporary slot;
};

AtomicFile::AtomicFile(std::filesystem::path path) : path_(std::move(path)) {
  // A rename would put a regular file in the place of a device or a pipe of that name.
  std::error_code status_error;
  const std::filesystem::file_status status = std::filesystem::status(path_, status_error);
  if (std::filesystem::is_directory(status)) {
    failure_ = WriteFailure{path_, SystemReason(EISDIR)};
    return;
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    failure_ = WriteFailure{path_, "it is not a regular file"};
    return;
  }
  temporary_ = TemporaryNameFor(path_);
  known_ = std::make_unique<Known>(temporary_);
  errno = 0;
  file_ = OpenFile(temporary_, "wb");
  if (file_ == nullptr) failure_ = WriteFailure{path_, SystemReason(errno)};
}

AtomicFile::~AtomicFile() {
  if (!done_ && file_ != nullptr) {
    std::fclose(file_);
    Remove();
  }
}

void AtomicFile::Remove() {
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

std::optional<WriteFailure> AtomicFile::Commit(bool written, int error) {
  if (done_ || file_ == nullptr) return failure_ ? failure_ : WriteFailure{path_, SystemReason(EBADF)};
  done_ = true;
  bool ok = written;
  if (ok) {
    errno = 0;
    ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (!ok) error = errno;
  }
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    std::error_code code;
    std::filesystem::rename(temporary_, path_, code);
    if (!code) return std::nullopt;
    error = code.value();
  }
  Remove();
  failure_ = WriteFailure{path_, SystemReason(error)};
  return failure_;
}

std::optional<WriteFailure> WriteFileAtomically(const std::filesystem::path& path,
                                                const std::function<bool(std::FILE*)>& write) {
  AtomicFile file(path);
  if (file.file() == nullptr) return file.failure();
  errno = 0;
  const bool written = write(file.file());  // an exception leaves the removal to the object
  return file.Commit(written, written ? 0 : errno);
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
