// `vorlen run --watch` on a scratch folder: an editor that saves by writing a new file and
// renaming it over the process file, a faulty save, a shortened file and the end by
// SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "run_folder.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

const std::string kProcess =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "deposition -name ox -type oxide -thickness 200 -sc 0.5 -color 200 200 250 100\n"
    "photo -name act -mask_id 1 -type 0 -res 0 -taper 89 -thickness 1000\n"
    "etch -name cut -targets oxide -depth 100 -iso 0\n"
    "strip -name off\n"
    "dump\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Picture file name -> modification time in nanoseconds.
std::map<std::string, long long> Pictures(const fs::path& folder) {
  std::map<std::string, long long> pictures;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat info {};
    stat(entry.path().c_str(), &info);
    pictures[entry.path().filename().string()] =
        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  }
  return pictures;
}

// What the binary says when it cannot take pictures here (no GL context, or a build
// without them).
bool NoPictures(const std::string& err) {
  return err.find("Could not initialize graphics") != std::string::npos ||
         err.find("makes no pictures") != std::string::npos;
}

class WatchCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeRunFolder("vorlen_watch");
    std::ofstream(dir_ / "process.txt", std::ios::binary) << kProcess;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string command = "cd '" + dir_.string() + "' && exec '" + VORLEN_BINARY +
                                  "' run layout.gds process.txt --out out --format png --watch "
                                  ">log.txt 2>err.txt";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Saves as editors do that write a new file and rename it over the old one.
  void SaveByRename(const std::string& text) {
    std::ofstream(dir_ / "process.txt.new", std::ios::binary) << text;
    fs::rename(dir_ / "process.txt.new", dir_ / "process.txt");
  }
  // Waits up to a minute for the log to hold `count` lines containing `what`.
  bool WaitForLog(const std::string& what, int count) {
    for (int i = 0; i < 1200; ++i) {
      if (Count(ReadFile(dir_ / "log.txt"), what) >= count) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return Count(ReadFile(dir_ / "log.txt"), what) >= count;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  fs::path dir_;
  pid_t pid_ = -1;
};

TEST_F(WatchCliTest, RerunsFromTheFirstChangedStepAndKeepsTheUnchangedPictures) {
  Start();
  const bool saved = WaitForLog("Saving images completed", 1);
  if (!saved && pid_ < 0 && NoPictures(ReadFile(dir_ / "err.txt"))) {
    GTEST_SKIP() << "no pictures here: " << ReadFile(dir_ / "err.txt");
  }
  ASSERT_TRUE(saved) << ReadFile(dir_ / "log.txt") << ReadFile(dir_ / "err.txt");
  ASSERT_GT(pid_, 0) << "the watch ended: " << ReadFile(dir_ / "err.txt");
  for (int i = 0; i < 200 && Count(ReadFile(dir_ / "err.txt"), "watching") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto first = Pictures(dir_ / "out");
  ASSERT_EQ(first.size(), 6u);

  // The etch (step 4) changes: steps 1 to 3 stay, their pictures untouched.
  const std::string edited = Replace(kProcess, "-depth 100", "-depth 150");
  SaveByRename(edited);
  ASSERT_TRUE(WaitForLog("Saving images completed", 2)) << ReadFile(dir_ / "log.txt");
  const std::string log = ReadFile(dir_ / "log.txt");
  EXPECT_EQ(Count(log, "Steps 1 to 3 unchanged: running from step 4\n"), 1) << log;
  EXPECT_EQ(Count(log, "Executing ox deposition ..."), 1);
  EXPECT_EQ(Count(log, "Executing cut etching ..."), 2);
  const auto second = Pictures(dir_ / "out");
  ASSERT_EQ(second.size(), 6u);
  for (const char* kept : {"001 001 Substrate.png", "002 002 ox deposition.png",
                           "003 003 act photo.png"}) {
    EXPECT_EQ(second.at(kept), first.at(kept)) << kept;
  }
  EXPECT_NE(second.at("004 004 cut etching.png"), first.at("004 004 cut etching.png"));

  // The dump after the restored steps is the dump of a run of the edited file from scratch.
  const fs::path fresh = testing::MakeRunFolder("vorlen_watch_fresh");
  std::ofstream(fresh / "process.txt", std::ios::binary) << edited;
  ASSERT_EQ(testing::RunVorlen("run layout.gds process.txt --no-images", fresh.string()).exit_code,
            0);
  EXPECT_TRUE(ReadFile(dir_ / "VertexData.txt") == ReadFile(fresh / "VertexData.txt"));
  fs::remove_all(fresh);

  // A faulty save is reported as check reports it; the folder stays as it was.
  SaveByRename("settings -version 3\n");
  ASSERT_TRUE(WaitForLog("failed with error(s) given above", 1));
  EXPECT_EQ(Pictures(dir_ / "out"), second);

  // A layout that cannot be read keeps the last good run and says why; once it is back
  // the watch goes on.
  fs::copy_file(dir_ / "layout.gds", dir_ / "good.gds");
  std::ofstream(dir_ / "layout.gds.new", std::ios::binary) << "not a layout";
  fs::rename(dir_ / "layout.gds.new", dir_ / "layout.gds");
  ASSERT_TRUE(WaitForLog("Loading GDS database failed with error", 1)) << ReadFile(dir_ / "log.txt");
  EXPECT_EQ(Pictures(dir_ / "out"), second);
  fs::rename(dir_ / "good.gds", dir_ / "layout.gds");
  ASSERT_TRUE(WaitForLog("GDS database finished loading", 2)) << ReadFile(dir_ / "log.txt");

  // The file shortened by its last two steps: nothing runs, their pictures go.
  SaveByRename(Replace(edited, "strip -name off\ndump\n", ""));
  ASSERT_TRUE(WaitForLog("No step changed", 1)) << ReadFile(dir_ / "log.txt");
  ASSERT_TRUE(WaitForLog("Saving images completed", 3));
  auto expected = second;
  expected.erase("005 005 off photoresist strip.png");
  expected.erase("006 006 dumping of stack data.png");
  EXPECT_EQ(Pictures(dir_ / "out"), expected);

  // SIGTERM ends the watch with exit code 0.
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The files of a folder, name -> bytes.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

struct SetupEdit {
  const char* name;
  const char* from;
  const char* to;
  const char* line;
};

class WatchSetupTest : public WatchCliTest, public ::testing::WithParamInterface<SetupEdit> {};

// Every step runs again, and the folder ends as a fresh run of the edited file leaves its
// own: the same names, the same bytes, nothing else.
TEST_P(WatchSetupTest, ARerunFromTheFirstStepLeavesTheFolderOfAFreshRun) {
  const SetupEdit& edit = GetParam();
  // A second cell to switch to, with the rectangle elsewhere.
  testing::GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("TOP");
  w.Rectangle(1, 1000, 1000, 4000, 3000);
  w.EndStructure();
  w.BeginStructure("OTHER");
  w.Rectangle(1, 2000, 500, 8000, 2000);
  w.EndStructure();
  w.EndLibrary();
  w.WriteFile(dir_ / "layout.gds");
  Start();
  const bool saved = WaitForLog("Saving images completed", 1);
  if (!saved && pid_ < 0 && NoPictures(ReadFile(dir_ / "err.txt"))) {
    GTEST_SKIP() << "no pictures here: " << ReadFile(dir_ / "err.txt");
  }
  ASSERT_TRUE(saved) << ReadFile(dir_ / "log.txt") << ReadFile(dir_ / "err.txt");
  ASSERT_GT(pid_, 0) << "the watch ended: " << ReadFile(dir_ / "err.txt");
  for (int i = 0; i < 200 && Count(ReadFile(dir_ / "err.txt"), "watching") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Shorter too, so that a picture of the first run has no step of the same number left.
  const std::string edited = Replace(Replace(kProcess, edit.from, edit.to), "strip -name off\n", "");
  SaveByRename(edited);
  ASSERT_TRUE(WaitForLog("Saving images completed", 2)) << ReadFile(dir_ / "log.txt");
  const std::string log = ReadFile(dir_ / "log.txt");
  EXPECT_EQ(Count(log, std::string(edit.line) + "\n"), 1) << log;
  EXPECT_EQ(Count(log, "Executing ox deposition ..."), 2) << log;

  const fs::path fresh = dir_ / "fresh";
  fs::create_directories(fresh);
  fs::copy_file(dir_ / "layout.gds", fresh / "layout.gds");
  fs::copy_file(dir_ / "colors.txt", fresh / "colors.txt");
  std::ofstream(fresh / "process.txt", std::ios::binary) << edited;
  const auto run = testing::RunVorlen("run layout.gds process.txt --out out --format png", fresh.string());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto expected = Contents(fresh / "out");
  const auto got = Contents(dir_ / "out");
  EXPECT_EQ(got.size(), 5u);
  for (const auto& [name, bytes] : expected) {
    ASSERT_EQ(got.count(name), 1u) << name << " is missing";
    EXPECT_TRUE(got.at(name) == bytes) << name << " differs";
  }
  for (const auto& entry : got) EXPECT_EQ(expected.count(entry.first), 1u) << entry.first << " is left over";
}

INSTANTIATE_TEST_SUITE_P(
    Edits, WatchSetupTest,
    ::testing::Values(SetupEdit{"Angle", "-N 200\n", "-N 200 -angle 45\n",
                                "Running from step 1: the settings changed"},
                      SetupEdit{"Window", "-dx 10", "-dx 9", "Running from step 1: the location changed"},
                      SetupEdit{"Cell", "-cell TOP", "-cell OTHER", "Running from step 1: the cell changed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WatchCli, NeedsAFolderForThePictures) {
  const fs::path dir = testing::MakeRunFolder("vorlen_watch_usage");
  const auto r = testing::RunVorlen("run layout.gds process.txt --watch", dir.string());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--watch needs --out DIR"), std::string::npos) << r.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorlen
