// Ctrl+C or SIGTERM in the terminal of `vorlen gui`: the window closes as its Close does
// (the running step is finished and shown first), and the program ends with 130, whether
// a run goes on or the window is idle. The window runs on an X server of the test's own
// (Xvfb), signalled by its process id.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "run_folder.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A child process ended by SIGKILL when its owner goes without having waited for it.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Runs /bin/sh -c command.
  void Start(const std::string& command) {
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  pid_t pid() const { return pid_; }
  bool Ended() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  // The exit code once it has ended within `limit`; -1 when it has not (or ended by a signal).
  int WaitForExit(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!Ended() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (pid_ > 0) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// An X server on a free display (Xvfb picks it and writes its number); stopped by pid.
class XServer {
 public:
  explicit XServer(const fs::path& dir) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    const fs::path number = dir / "display.txt";
    server_.Start("exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>'" +
                  number.string() + "' >'" + (dir / "xvfb.log").string() + "' 2>&1");
    for (int i = 0; i < 200 && display_.empty() && !server_.Ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::string text = ReadFile(number);
      if (!text.empty() && text.back() == '\n') display_ = ":" + text.substr(0, text.size() - 1);
    }
  }
  // Empty when no server could be started.
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

TEST(GuiStopCli, AStopSignalClosesTheWindowAsCloseDoesAndExits130) {
  const fs::path dir = testing::MakeRunFolder("vorlen_gui_stop");
  std::string process = "settings -version 4 -N 300\nlocation -x 0 -y 0 -dx 10 -dy 5\ngds -cell TOP\n";
  constexpr int kPairs = 300;
  for (int i = 0; i < kPairs; ++i) {
    process += "photo -name p" + std::to_string(i) +
               " -mask_id 1 -type 0 -res 0 -taper 89 -thickness 1000\nstrip -name s" +
               std::to_string(i) + "\n";
  }
  std::ofstream(dir / "process.txt", std::ios::binary) << process;
  const XServer x(dir);
  if (x.display().empty()) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no X server for the window (Xvfb is installed by tools/setup.sh)";
  }

  struct Case {
    const char* name;
    const char* args;
    int signal;
    const char* ready;  // the trace line that tells the window is there (and a run goes)
    int ready_count;
  };
  const Case cases[] = {
      {"idle, Ctrl+C", "gui", SIGINT, "WM_PAINT", 1},
      {"during a run, SIGTERM", "gui layout.gds process.txt", SIGTERM, "Step done", 3},
      {"during a run, Ctrl+C", "gui layout.gds process.txt", SIGINT, "Step done", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "err.txt");
    Child window;
    window.Start("cd '" + dir.string() + "' && exec env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=" +
                 x.display() + " VORLEN_TRACE=1 '" + VORLEN_BINARY + "' " + c.args +
                 " >log.txt 2>err.txt");
    bool ready = false;
    for (int i = 0; i < 3000 && !ready && !window.Ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ready = Count(ReadFile(dir / "err.txt"), c.ready) >= c.ready_count;
    }
    ASSERT_TRUE(ready) << ReadFile(dir / "err.txt").substr(0, 4000);
    kill(window.pid(), c.signal);
    // Far longer than a step takes: only a window that does not close runs into it.
    const int code = window.WaitForExit(std::chrono::seconds(60));
    const std::string err = ReadFile(dir / "err.txt");
    EXPECT_EQ(code, 130) << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    EXPECT_EQ(err.find("terminate called"), std::string::npos);
    // A run stops after its step: far from all of them ran.
    EXPECT_LT(Count(err, "Step done"), 1 + 2 * kPairs);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorlen
