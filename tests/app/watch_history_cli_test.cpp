// `vorlen run --watch --history-memory MB` with a budget far below the history of its run:
// the watch keeps only some steps, runs the steps from the nearest kept one again, and ends
// with the files of a fresh run of the edited process file, byte for byte.

#include <gtest/gtest.h>
#include <signal.h>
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

// Every etch gives the oxide and the resist new tops: some 170 KB a step at this grid, so
// twelve etches hold about 2 MB.
std::string Process(int changed_depth, bool with_strip) {
  std::string text =
      "settings -version 4 -N 200\n"
      "location -x 0 -y 0 -dx 10 -dy 5\n"
      "gds -cell TOP\n"
      "deposition -name ox -type oxide -thickness 900 -sc 0.5 -color 200 200 250 100\n"
      "photo -name act -mask_id 1 -type 0 -res 0 -taper 89 -thickness 1000\n";
  for (int i = 1; i <= 12; ++i) {
    text += "etch -name e" + std::to_string(i) + " -targets oxide -depth " +
            std::to_string(i == 11 ? changed_depth : 50) + " -iso 0.2\n";
  }
  if (with_strip) text += "strip -name off\n";
  return text + "dump\n";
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

std::map<std::string, std::string> Files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

class WatchHistoryTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = testing::MakeRunFolder("vorlen_watch_history");
    std::ofstream(dir_ / "process.txt", std::ios::binary) << Process(50, true);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  std::string PictureOptions() const { return GetParam() ? "--out out --format png" : "--no-images"; }
  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string command = "cd '" + dir_.string() + "' && exec '" + VORLEN_BINARY +
                                  "' run layout.gds process.txt " + PictureOptions() +
                                  " --watch --history-memory 1 >log.txt 2>err.txt";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void SaveByRename(const std::string& text) {
    std::ofstream(dir_ / "process.txt.new", std::ios::binary) << text;
    fs::rename(dir_ / "process.txt.new", dir_ / "process.txt");
  }
  // Waits up to a minute for `count` lines holding `what`; false when the watch ended.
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
  // The dump and the pictures of a fresh run of `text`.
  void ExpectFilesOfAFreshRun(const std::string& text) {
    const fs::path fresh = testing::MakeRunFolder("vorlen_watch_history_fresh");
    std::ofstream(fresh / "process.txt", std::ios::binary) << text;
    ASSERT_EQ(testing::RunVorlen("run layout.gds process.txt " + PictureOptions(), fresh.string()).exit_code, 0);
    EXPECT_TRUE(ReadFile(dir_ / "VertexData.txt") == ReadFile(fresh / "VertexData.txt"));
    const auto pictures = Files(dir_ / "out");
    const auto expected = Files(fresh / "out");
    EXPECT_EQ(pictures.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
      const auto it = pictures.find(name);
      ASSERT_NE(it, pictures.end()) << name;
      EXPECT_TRUE(it->second == bytes) << name << " differs from a fresh run's";
    }
    fs::remove_all(fresh);
  }
  fs::path dir_;
  pid_t pid_ = -1;
};

TEST_P(WatchHistoryTest, RunsTheStepsFromTheNearestKeptOneAgainAndEndsAsAFreshRun) {
  Start();
  const char* done = GetParam() ? "Saving images completed" : "All process steps completed";
  const bool ran = WaitForLog(done, 1);
  if (!ran && pid_ < 0 && GetParam()) GTEST_SKIP() << "no pictures here: " << ReadFile(dir_ / "err.txt");
  ASSERT_TRUE(ran) << ReadFile(dir_ / "log.txt") << ReadFile(dir_ / "err.txt");
  for (int i = 0; i < 200 && Count(ReadFile(dir_ / "err.txt"), "watching") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Etch e11 (step 14) changes: steps 1 to 13 are unchanged, but the history kept only
  // some of them.
  SaveByRename(Process(80, true));
  ASSERT_TRUE(WaitForLog(done, 2)) << ReadFile(dir_ / "log.txt");
  std::string log = ReadFile(dir_ / "log.txt");
  EXPECT_EQ(Count(log, "Steps 1 to 13 unchanged: running from step 14\n"), 1) << log;
  EXPECT_EQ(Count(log, " again first: the history keeps every "), 1) << log;
  // The steps from the first change on ran twice; the deposition, kept, once.
  EXPECT_EQ(Count(log, "Executing ox deposition ..."), 1) << log;
  EXPECT_EQ(Count(log, "Executing e12 etching ..."), 2) << log;
  ExpectFilesOfAFreshRun(Process(80, true));

  // The strip taken out: the dump's structure is that of step 15, which the history may
  // have let go of too.
  SaveByRename(Process(80, false));
  ASSERT_TRUE(WaitForLog(done, 3)) << ReadFile(dir_ / "log.txt");
  log = ReadFile(dir_ / "log.txt");
  EXPECT_EQ(Count(log, "Steps 1 to 15 unchanged: running from step 16\n"), 1) << log;
  ExpectFilesOfAFreshRun(Process(80, false));

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(PicturesOrNot, WatchHistoryTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithPictures" : "DumpOnly";
                         });

}  // namespace
}  // namespace vorlen
