// A run's structure does not depend on whether pictures are made: the examples with a dump
// appended write the same VertexData.txt with pictures and with --no-images.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_cli.h"

namespace vorlen {
namespace {

// A file that cannot be opened gives an empty string, not an error, so callers must check for
// empty where a missing file matters.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DumpWithPictures : public ::testing::TestWithParam<const char*> {};

TEST_P(DumpWithPictures, IsTheDumpOfARunWithoutPictures) {
  if (!std::filesystem::exists(VORLEN_BINARY)) GTEST_SKIP() << "vorlen is not built";
  const auto example = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / GetParam();
  if (!std::filesystem::exists(example / "process.txt")) GTEST_SKIP() << "no example";
  // Example name and process id keep test processes that run at the same time out of each other's
  // folders.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vorlen_dump_" + std::string(GetParam()) + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  // Both runs write VertexData.txt into their working folder, so each needs its own; a shared one
  // would leave just the second dump to compare.
  for (const char* sub : {"with", "without"}) std::filesystem::create_directories(dir / sub);
  std::filesystem::copy_file(example / "layout.gds", dir / "layout.gds");
  // The dump goes last, so it sees the structure after the example's own steps.
  std::ofstream(dir / "process.txt", std::ios::binary)
      << ReadAll(example / "process.txt") << "dump\n";

  const auto with = testing::RunVorlen(
      "run ../layout.gds ../process.txt --out pictures --format png", (dir / "with").string());
  if (with.exit_code == 3) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no pictures here: " << with.out;
  }
  ASSERT_EQ(with.exit_code, 0) << with.out << with.err;
  const auto without =
      testing::RunVorlen("run ../layout.gds ../process.txt --no-images", (dir / "without").string());
  ASSERT_EQ(without.exit_code, 0) << without.out << without.err;
  const std::string a = ReadAll(dir / "with" / "VertexData.txt");
  const std::string b = ReadAll(dir / "without" / "VertexData.txt");
  // Two missing dumps would both read as empty and compare equal.
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "dumps differ: " << dir;
  // Dumps that differ stay on disk, and the failure message names their folder.
  if (a == b) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Examples, DumpWithPictures,
                         ::testing::Values("cmos_stack", "low_coverage", "mems_cantilever"));

}  // namespace
}  // namespace vorlen
