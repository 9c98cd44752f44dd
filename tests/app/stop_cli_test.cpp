// Ctrl+C and SIGTERM sent to the binary during a run, as a user or a job scheduler sends
// them: the run stops after the step that is running, says so, and leaves only whole
// files; a second signal ends it at once without leaving temporary files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "run_folder.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A long process of short steps: a resist patterned and stripped, again and again.
std::string LongProcess(int pairs) {
  std::string text =
      "settings -version 4 -N 300\nlocation -x 0 -y 0 -dx 10 -dy 5\ngds -cell TOP\n";
  for (int i = 0; i < pairs; ++i) {
    text += "photo -name p" + std::to_string(i) +
            " -mask_id 1 -type 0 -res 0 -taper 89 -thickness 1000\nstrip -name s" +
            std::to_string(i) + "\n";
  }
  return text;
}

class StopCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeRunFolder(
        "vorlen_stop_" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::ofstream(dir_ / "process.txt", std::ios::binary) << LongProcess(kPairs);
    std::ofstream(dir_ / "measures.txt", std::ios::binary) << "thickness -name t -layer SUBSTRATE -at 2,2\n";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  void Start(const std::string& args) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string command = "cd '" + dir_.string() + "' && exec '" + VORLEN_BINARY + "' " +
                                  args + " >log.txt 2>err.txt";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Waits up to a minute until the log holds `count` lines with `what`; false when the
  // binary ended first.
  bool WaitForLog(const std::string& what, int count) {
    for (int i = 0; i < 1200; ++i) {
      if (Count(ReadFile(dir_ / "log.txt"), what) >= count) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool Ended() {
    if (pid_ < 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }
  // Waits up to a minute for the binary to end; its exit code, or -1.
  int WaitForExit() {
    for (int i = 0; i < 1200 && !Ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // No file anywhere under the folder is a writer's temporary.
  void ExpectNoTemporaries() {
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
  }
  static constexpr int kPairs = 400;
  static constexpr int kSteps = 1 + 2 * kPairs;
  fs::path dir_;
  pid_t pid_ = -1;
  int status_ = 0;
};

TEST_F(StopCliTest, AStopSignalEndsTheRunAfterTheRunningStepInEveryMode) {
  struct Case {
    const char* name;
    std::string args;
    int signal;
    int exit_code;  // a watch is ended by the stop as usual
  };
  const Case cases[] = {
      {"run, Ctrl+C", "run layout.gds process.txt --no-images", SIGINT, 130},
      {"run, SIGTERM", "run layout.gds process.txt --no-images --export ex --export-format stl",
       SIGTERM, 130},
      {"watch", "run layout.gds process.txt --no-images --watch", SIGINT, 0},
      {"section", "section layout.gds process.txt --line 0,2,10,2 --format csv --out sec",
       SIGTERM, 130},
      {"measure", "measure layout.gds process.txt measures.txt --out m", SIGINT, 130},
      {"report", "report layout.gds process.txt --no-images --out rep --measure measures.txt", SIGTERM, 130},
      {"run --report", "run layout.gds process.txt --no-images --report rep", SIGINT, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "log.txt");
    Start(c.args);
    ASSERT_TRUE(WaitForLog("Completed in", 5)) << ReadFile(dir_ / "log.txt") << ReadFile(dir_ / "err.txt");
    kill(pid_, c.signal);
    ASSERT_EQ(WaitForExit(), c.exit_code) << ReadFile(dir_ / "log.txt") << ReadFile(dir_ / "err.txt");
    const std::string log = ReadFile(dir_ / "log.txt");
    std::smatch stopped;
    ASSERT_TRUE(std::regex_search(log, stopped, std::regex("\nStopped after step (\\d+) of (\\d+)\n")))
        << log;
    const int last = std::stoi(stopped[1]);
    EXPECT_EQ(std::stoi(stopped[2]), kSteps);
    EXPECT_LT(last, kSteps);
    // The running step completed; no other began.
    EXPECT_EQ(Count(log, "Executing "), last) << log;
    EXPECT_EQ(Count(log, "Completed in"), last) << log;
    EXPECT_EQ(Count(log, "Handling \"Stop\" request"), 1) << log;
    if (c.args.find("--export") != std::string::npos) {
      int steps = 0;  // a folder of files for each step
      for (const auto& entry : fs::directory_iterator(dir_ / "ex")) steps += entry.is_directory();
      EXPECT_EQ(steps, last);
    }
    if (c.args.rfind("section", 0) == 0) {
      int files = 0;
      for (const auto& entry : fs::directory_iterator(dir_ / "sec")) {
        ++files;
        EXPECT_EQ(ReadFile(entry.path()).back(), '\n') << entry.path();
      }
      EXPECT_EQ(files, last);
    }
    if (c.args.find(" rep") != std::string::npos) {
      // The page of the steps that ran, which says where the run was stopped, with the
      // last of them in 3-D.
      const std::string html = ReadFile(dir_ / "rep" / "index.html");
      EXPECT_EQ(Count(html, "<li id=\"step-"), last);
      EXPECT_NE(html.find("<p class=\"notice\">Stopped after step " + std::to_string(last) + " of " +
                          std::to_string(kSteps) + ": the steps after it did not run.</p>"),
                std::string::npos);
      EXPECT_NE(html.find("\"steps\":[{\"number\":" + std::to_string(last) + ","), std::string::npos);
    }
    ExpectNoTemporaries();
  }
}

// A second signal does not wait for the step: the process ends at once, and the files
// being written then are removed, not left half written.
TEST_F(StopCliTest, ASecondSignalEndsTheProcessAtOnceWithoutTemporaries) {
  // A coating levelled over a fine grid on one thread: a step of many seconds.
  std::ofstream(dir_ / "process.txt", std::ios::binary)
      << "settings -version 4 -N 1200\nlocation -x 0 -y 0 -dx 10 -dy 10\ngds -cell TOP\n"
         "coating -name pr -type polymer -thickness 20000 -dop 1 -scolor blue\n";
  Start("--threads 1 run layout.gds process.txt --no-images --export ex --export-format glb,stl,vti");
  ASSERT_TRUE(WaitForLog("Executing pr coating", 1))
      << ReadFile(dir_ / "log.txt") << ReadFile(dir_ / "err.txt");
  kill(pid_, SIGTERM);
  ASSERT_TRUE(WaitForLog("Handling \"Stop\" request", 1)) << ReadFile(dir_ / "log.txt");
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 128 + SIGTERM) << ReadFile(dir_ / "log.txt");
  EXPECT_EQ(Count(ReadFile(dir_ / "log.txt"), "Stopped after"), 0);
  ExpectNoTemporaries();
}

}  // namespace
}  // namespace vorlen
