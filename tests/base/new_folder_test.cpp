// New folders beside taken names, and --out folders made or reused.

#include "base/new_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorlen {
namespace {

namespace fs = std::filesystem;

TEST(NewFolder, TakesTheFirstFreeName) {
  const fs::path dir = fs::temp_directory_path() / ("vorlen_new_folder_" + std::to_string(getpid()));
  struct Case {
    const char* name;
    std::vector<std::string> taken_folders;
    std::vector<std::string> taken_files;
    std::string made;  // "" when none can be made
  };
  const Case cases[] = {
      {"free", {}, {}, "run"},
      {"taken", {"run"}, {}, "run (2)"},
      {"taken twice", {"run", "run (2)"}, {}, "run (3)"},
      {"a gap is not filled before", {"run", "run (3)"}, {}, "run (2)"},
      {"a file of the name", {}, {"run"}, "run (2)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& name : c.taken_folders) fs::create_directory(dir / name);
    for (const auto& name : c.taken_files) std::ofstream(dir / name) << "x";
    const auto made = MakeNewFolder(dir / "run");
    ASSERT_TRUE(made) << c.name;
    EXPECT_EQ(*made, dir / c.made) << c.name;
    EXPECT_TRUE(fs::is_directory(*made)) << c.name;
    EXPECT_TRUE(fs::is_empty(*made)) << c.name;
  }
  // No parent: nothing is made, and no parent either.
  EXPECT_FALSE(MakeNewFolder(dir / "missing" / "run"));
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // --out: made with its parents, or reused with what it holds; a file is refused.
  // (The last case left a file "run" and the folder "run (2)".)
  std::ofstream(dir / "run (2)" / "kept.txt") << "x";
  EXPECT_EQ(MakeOutputFolder(dir / "run (2)", dir / "unused"), dir / "run (2)");
  EXPECT_TRUE(fs::exists(dir / "run (2)" / "kept.txt"));
  EXPECT_EQ(MakeOutputFolder(dir / "a" / "b", dir / "unused"), dir / "a" / "b");
  EXPECT_FALSE(MakeOutputFolder(dir / "run", dir / "unused"));
  EXPECT_FALSE(fs::exists(dir / "unused"));
  // Without --out: a new folder of the default name.
  EXPECT_EQ(MakeOutputFolder(std::nullopt, dir / "run"), dir / "run (3)");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorlen
