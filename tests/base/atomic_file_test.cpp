// The atomic writer: the name holds the old file or the whole new one, never a part.

#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/platform.h"

namespace vorlen {
namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("vorlen_atomic_" + std::string(info->name()) + "_" + std::to_string(ProcessId()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Nothing in the folder but `names`.
  void ExpectOnly(std::initializer_list<const char*> names) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      ++count;
      EXPECT_NE(std::find_if(names.begin(), names.end(),
                             [&](const char* n) { return entry.path().filename() == n; }),
                names.end())
          << entry.path();
    }
    EXPECT_EQ(count, names.size());
  }
  std::filesystem::path dir_;
};

TEST_F(AtomicFileTest, WritesOrKeepsTheOlderFileOnEveryFailure) {
  const std::filesystem::path file = dir_ / "out.txt";
  ASSERT_FALSE(WriteFileAtomically(file, "first"));
  EXPECT_EQ(Read(file), "first");

  // The writer gives up half-way: the older file stays, no temporary is left.
  auto failure = WriteFileAtomically(file, [](std::FILE* f) {
    std::fputs("sec", f);
    errno = ENOSPC;
    return false;
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path, file);
  EXPECT_EQ(failure->reason, std::strerror(ENOSPC));
  EXPECT_EQ(Read(file), "first");

  // An exception (memory) goes on to the caller, after the temporary is gone.
  EXPECT_THROW(WriteFileAtomically(file,
                                   [](std::FILE* f) -> bool {
                                     std::fputs("third", f);
                                     throw std::bad_alloc();
                                   }),
               std::bad_alloc);
  EXPECT_EQ(Read(file), "first");
  ExpectOnly({"out.txt"});

  ASSERT_FALSE(WriteFileAtomically(file, "second, longer"));
  EXPECT_EQ(Read(file), "second, longer");
}

TEST_F(AtomicFileTest, NeverReplacesAFolderOrADevice) {
  std::filesystem::create_directory(dir_ / "taken");
  auto failure = WriteFileAtomically(dir_ / "taken", "x");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, std::strerror(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken"));
  ExpectOnly({"taken"});

  failure = WriteFileAtomically(dir_ / "missing" / "x.txt", "x");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, std::strerror(ENOENT));

  if (std::filesystem::is_character_file("/dev/null")) {
    failure = WriteFileAtomically("/dev/null", "x");
    ASSERT_TRUE(failure);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
}

// What a signal handler calls before the process ends: the temporaries open now go.
TEST_F(AtomicFileTest, TheTemporariesOpenNowCanBeRemoved) {
  const std::filesystem::path file = dir_ / "out.txt";
  bool seen = false;
  const auto failure = WriteFileAtomically(file, [&](std::FILE* f) {
    std::fputs("part", f);
    std::fflush(f);
    seen = std::filesystem::exists(TemporaryNameFor(file));
    RemoveOpenTemporaries();
    return !std::filesystem::exists(TemporaryNameFor(file));
  });
  EXPECT_TRUE(seen);
  // The rename then finds no temporary: nothing is under the name.
  EXPECT_TRUE(failure);
  ExpectOnly({});
  // Finished writes are no longer known.
  ASSERT_FALSE(WriteFileAtomically(file, "whole"));
  RemoveOpenTemporaries();
  EXPECT_EQ(Read(file), "whole");
}

}  // namespace
}  // namespace vorlen
