// The one watch with its debounce: a burst of writes, renames and removals of the watched
// files within the quiet moment is one change naming every file it touched; other files
// of the same folders are no change; Close ends a wait from another thread.

#include "base/change_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

class ChangeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorlen_change_watch_" + std::to_string(ProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    Write(process_, "one");
    Write(layout_, "gds");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Closes `watch` after a moment, from another thread.
  static std::thread CloseSoon(ChangeWatch& watch) {
    return std::thread([&watch] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      watch.Close();
    });
  }
  fs::path dir_;
  fs::path process_ = fs::temp_directory_path() /
                      ("vorlen_change_watch_" + std::to_string(ProcessId())) / "process.txt";
  fs::path layout_ = process_.parent_path() / "sub" / "layout.gds";
};

TEST_F(ChangeWatchTest, ABurstOfWritesIsOneChangeNamingTheFilesItTouched) {
  struct Case {
    const char* name;
    void (*burst)(const fs::path& process, const fs::path& layout);
    std::vector<bool> changed;
  };
  const Case cases[] = {
      {"writes of one file", [](const fs::path& p, const fs::path&) {
         for (int i = 0; i < 5; ++i) Write(p, "v" + std::to_string(i));
       }, {true, false}},
      {"an editor's save by rename", [](const fs::path&, const fs::path& l) {
         Write(l.parent_path() / "layout.tmp", "new");
         fs::rename(l.parent_path() / "layout.tmp", l);
       }, {false, true}},
      {"both files, one removed and made again", [](const fs::path& p, const fs::path& l) {
         Write(l, "gds 2");
         fs::remove(p);
         Write(p, "back");
       }, {true, true}},
  };
  // Long enough that a busy machine does not split a burst; not a speed.
  ChangeWatch watch({process_, layout_}, std::chrono::milliseconds(1000));
  ASSERT_TRUE(watch.ok()) << watch.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.burst(process_, layout_);
    std::vector<bool> changed;
    ASSERT_EQ(watch.Wait(changed), ChangeWatch::Event::kChanged);
    EXPECT_EQ(changed, c.changed);
  }
}

TEST_F(ChangeWatchTest, OtherFilesAreNoChangeAndCloseEndsTheWait) {
  ChangeWatch watch({process_, layout_}, std::chrono::milliseconds(50));
  ASSERT_TRUE(watch.ok()) << watch.error();
  // Another file in a watched folder, and one named like a watched file in another folder.
  Write(dir_ / "notes.txt", "x");
  Write(dir_ / "sub" / "process.txt", "x");
  std::thread closer = CloseSoon(watch);
  std::vector<bool> changed;
  EXPECT_EQ(watch.Wait(changed), ChangeWatch::Event::kClosed);
  closer.join();
  // Once closed, every wait ends at once.
  EXPECT_EQ(watch.Wait(changed), ChangeWatch::Event::kClosed);
}

TEST(ChangeWatchFaults, AFolderThatIsNotThereIsReported) {
  ChangeWatch watch({fs::temp_directory_path() / "vorlen_no_such_folder" / "p.txt"});
  EXPECT_FALSE(watch.ok());
  EXPECT_NE(watch.error().find("vorlen_no_such_folder"), std::string::npos) << watch.error();
}

}  // namespace
}  // namespace vorlen
