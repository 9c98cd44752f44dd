#include "export/file_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/parallel.h"
#include "snapshot_fixture.h"

namespace vorlen {
namespace {

using testing_support::FreshFolder;
using testing_support::ReadBytes;

// Item i of a list is the byte 'a' + i % 26, so a piece in the wrong place shows.
std::string Letters(std::size_t count) {
  std::string text(count, ' ');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

void AddLetters(FilePieces& pieces, std::size_t file, std::uint64_t offset, std::size_t count,
                std::size_t item_bytes) {
  pieces.AddItems(file, offset, count, item_bytes,
                  [item_bytes](std::size_t first, std::size_t n, unsigned char* out) {
                    for (std::size_t i = 0; i < n * item_bytes; ++i) {
                      out[i] = static_cast<unsigned char>('a' + (first * item_bytes + i) % 26);
                    }
                  });
}

// Files of many pieces on several threads, and the same pieces into memory: every byte in
// its place, whatever the thread count and however the items fall into pieces.
TEST(FilePieces, PutsEveryPieceAtItsOffsetInFilesAndInMemory) {
  const struct {
    std::size_t count;
    std::size_t item_bytes;
  } cases[] = {
      {0, 4},                                     // a header alone
      {10, 50},                                   // one piece
      {3 * FilePieces::kPieceBytes / 24 + 7, 24}, // several, the last one short
      {FilePieces::kPieceBytes + 1, 1},           // one byte beyond a whole piece
  };
  const auto folder = FreshFolder("pieces");
  const int before = ThreadCount();
  for (const int threads : {1, 4}) {
    SetThreadCount(threads);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << c.count << " x " << c.item_bytes);
      const std::string head = "HEAD";
      const std::string expected = head + Letters(c.count * c.item_bytes);
      std::string memory = "before|";
      FilePieces pieces;
      const std::size_t file = pieces.AddFile(folder / "out.bin");
      const std::size_t in_memory = pieces.AddMemory(memory);
      for (const std::size_t target : {file, in_memory}) {
        pieces.AddBytes(target, 0, head);
        AddLetters(pieces, target, head.size(), c.count, c.item_bytes);
      }
      ASSERT_FALSE(pieces.Write());
      EXPECT_TRUE(ReadBytes(folder / "out.bin") == expected);
      EXPECT_TRUE(memory == "before|" + expected);
    }
  }
  SetThreadCount(before);
}

// Files are kept in the order they were added up to the first that fails: the ones before
// it stay, none after it is left, nor any temporary or folder that was made for them.
TEST(FilePieces, KeepsTheFilesBeforeAFailureAndLeavesNothingAfterIt) {
  const auto folder = FreshFolder("pieces_failure");
  std::filesystem::create_directories(folder / "second.bin");  // a folder in the way
  FilePieces pieces;
  const std::size_t first = pieces.AddFile(folder / "first.bin");
  const std::size_t second = pieces.AddFile(folder / "second.bin");
  pieces.AddFolder(folder / "made");
  const std::size_t third = pieces.AddFile(folder / "made" / "third.bin");
  for (const std::size_t file : {first, second, third}) AddLetters(pieces, file, 0, 100, 1);
  const auto failure = pieces.Write();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path, folder / "second.bin");
  EXPECT_FALSE(failure->reason.empty());
  EXPECT_EQ(ReadBytes(folder / "first.bin"), Letters(100));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first.bin", "second.bin"}));
}

}  // namespace
}  // namespace vorlen
