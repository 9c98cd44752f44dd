#pragma once
// The files of an export written on all cores at once: each file is planned as pieces of
// known size at known offsets, every piece is made in a small buffer of the thread that
// takes it and written at its offset, so no file is ever whole in memory. The files are
// written through the atomic writer and renamed over their names in the order they were
// added, up to the first that failed: files before it stay, none after it is left.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/export_file.h"

namespace vorlen {

class FilePieces {
 public:
  // Fills exactly the piece's size of bytes at `out`.
  using Fill = std::function<void(unsigned char* out)>;

  // Bytes of one piece at most, so that a thread's buffer stays small.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  FilePieces();
  ~FilePieces();
  FilePieces(const FilePieces&) = delete;
  FilePieces& operator=(const FilePieces&) = delete;

  // A folder that the files after it go into: made (with its parents) when Write starts,
  // and taken away again when it was made then and a failure leaves it empty.
  void AddFolder(std::filesystem::path folder);
  // A file to write; returns its number.
  std::size_t AddFile(std::filesystem::path path);
  // Bytes in memory instead of a file (the same pieces appended to `out`, which grows by
  // their total size).
  std::size_t AddMemory(std::string& out);

  // `size` bytes at `offset` of file `file`, made by `fill` (at most kPieceBytes).
  void Add(std::size_t file, std::uint64_t offset, std::size_t size, Fill fill);
  // Bytes known now, copied into the piece.
  void AddBytes(std::size_t file, std::uint64_t offset, std::string bytes);
  // `count` items of `item_bytes` each from `offset` on, cut into pieces of whole items:
  // fill(first, count, out) makes items [first, first + count).
  void AddItems(std::size_t file, std::uint64_t offset, std::size_t count, std::size_t item_bytes,
                std::function<void(std::size_t first, std::size_t count, unsigned char* out)> fill);

  // Writes every piece on all threads, then keeps the files in order as said above. The
  // first failure in that order is returned.
  std::optional<ExportFailure> Write();

 private:
  struct Target;
  struct Piece {
    std::size_t file;
    std::uint64_t offset;
    std::size_t size;
    Fill fill;
  };
  std::vector<std::filesystem::path> folders_;
  std::vector<std::unique_ptr<Target>> targets_;
  std::vector<Piece> pieces_;
};

}  // namespace vorlen
