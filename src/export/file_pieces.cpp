#include "export/file_pieces.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "base/parallel.h"
#include "base/platform.h"

namespace vorlen {

struct FilePieces::Target {
  std::filesystem::path path;
  std::unique_ptr<AtomicFile> file;  // opened by Write
  std::string* memory = nullptr;
  std::uint64_t end = 0;  // the largest offset + size of a piece
  std::atomic<bool> failed{false};
  std::atomic<int> error{0};
};

FilePieces::FilePieces() = default;
FilePieces::~FilePieces() = default;

void FilePieces::AddFolder(std::filesystem::path folder) { folders_.push_back(std::move(folder)); }

std::size_t FilePieces::AddFile(std::filesystem::path path) {
  auto target = std::make_unique<Target>();
  target->path = std::move(path);
  targets_.push_back(std::move(target));
  return targets_.size() - 1;
}

std::size_t FilePieces::AddMemory(std::string& out) {
  auto target = std::make_unique<Target>();
  target->memory = &out;
  targets_.push_back(std::move(target));
  return targets_.size() - 1;
}

void FilePieces::Add(std::size_t file, std::uint64_t offset, std::size_t size, Fill fill) {
  Target& target = *targets_.at(file);
  target.end = std::max(target.end, offset + size);
  if (size > 0) pieces_.push_back({file, offset, size, std::move(fill)});
}

void FilePieces::AddBytes(std::size_t file, std::uint64_t offset, std::string bytes) {
  const std::size_t size = bytes.size();
  Add(file, offset, size, [bytes = std::move(bytes)](unsigned char* out) {
    std::memcpy(out, bytes.data(), bytes.size());
  });
}

void FilePieces::AddItems(
    std::size_t file, std::uint64_t offset, std::size_t count, std::size_t item_bytes,
    std::function<void(std::size_t first, std::size_t count, unsigned char* out)> fill) {
  if (count == 0 || item_bytes == 0) return;
  const std::size_t per_piece = std::max<std::size_t>(1, kPieceBytes / item_bytes);
  auto shared = std::make_shared<decltype(fill)>(std::move(fill));
  for (std::size_t first = 0; first < count; first += per_piece) {
    const std::size_t n = std::min(per_piece, count - first);
    Add(file, offset + first * item_bytes, n * item_bytes,
        [shared, first, n](unsigned char* out) { (*shared)(first, n, out); });
  }
}

std::optional<ExportFailure> FilePieces::Write() {
  std::vector<std::filesystem::path> made;
  auto take_made_folders_away = [&] {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
      std::error_code ignored;
      std::filesystem::remove(*folder, ignored);  // only when empty
    }
  };
  for (const std::filesystem::path& folder : folders_) {
    std::error_code code;
    const bool existed = std::filesystem::is_directory(folder, code);
    if (auto failure = MakeExportFolder(folder)) {
      take_made_folders_away();
      return failure;
    }
    if (!existed) made.push_back(folder);
  }
  for (auto& target : targets_) {
    if (target->memory != nullptr) continue;
    target->file = std::make_unique<AtomicFile>(target->path);
    if (target->file->file() == nullptr) target->failed = true;
  }
  std::vector<std::size_t> bases(targets_.size(), 0);
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    Target& target = *targets_[i];
    if (target.memory == nullptr) continue;
    bases[i] = target.memory->size();
    target.memory->resize(bases[i] + target.end);
  }
  // The files' pieces taken in turn (the first of each file, then the second ...), so that
  // the threads write to different files at once: writes to one file wait for each other.
  std::vector<std::vector<std::size_t>> by_file(targets_.size());
  for (std::size_t i = 0; i < pieces_.size(); ++i) by_file[pieces_[i].file].push_back(i);
  std::vector<std::size_t> order;
  order.reserve(pieces_.size());
  for (std::size_t round = 0; order.size() < pieces_.size(); ++round) {
    for (const auto& list : by_file) {
      if (round < list.size()) order.push_back(list[round]);
    }
  }
  ParallelFor(0, static_cast<std::int64_t>(order.size()), [&](std::int64_t i) {
    const Piece& piece = pieces_[order[static_cast<std::size_t>(i)]];
    Target& target = *targets_[piece.file];
    if (target.failed.load(std::memory_order_relaxed)) return;
    // Each thread keeps one buffer for its pieces: made once, so no piece faults in fresh
    // pages. Memory targets are filled through it too: their pieces may start at any byte
    // of the string, and the fills store whole words.
    thread_local std::vector<unsigned char> buffer;
    if (buffer.size() < piece.size) buffer.resize(std::max(piece.size, kPieceBytes));
    piece.fill(buffer.data());
    if (target.memory != nullptr) {
      std::memcpy(target.memory->data() + bases[piece.file] + piece.offset, buffer.data(),
                  piece.size);
      return;
    }
    errno = 0;
    if (!WriteFileAt(target.file->file(), piece.offset, buffer.data(), piece.size)) {
      target.error = errno;
      target.failed = true;
    }
  });
  std::optional<ExportFailure> first;
  for (auto& target : targets_) {
    if (target->memory != nullptr) continue;
    if (target->file->file() == nullptr) {
      if (!first) first = target->file->failure();
      continue;
    }
    if (first) continue;  // removed when the object ends
    if (auto failure = target->file->Commit(!target->failed, target->error)) first = failure;
  }
  targets_.clear();  // removes the temporaries of the files not kept
  pieces_.clear();
  if (first) take_made_folders_away();
  folders_.clear();
  return first;
}

}  // namespace vorlen
