// `vorlen run` and `vorlen section` on a terminal: the step about to run, "step k of n"
// and the time left go to standard error, never into the log on standard output; with
// standard error not a terminal nothing of it is shown.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorlen {
namespace {

struct Output {
  int status = -1;
  std::string out, err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;  // end of file, or EIO once the terminal's last writer is gone
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs vorlen with args; standard output into a pipe, standard error into a terminal
// when on_terminal, else into a second pipe.
Output RunVorlen(const std::vector<std::string>& args, bool on_terminal,
                 const std::filesystem::path& dir) {
  Output result;
  int out_pipe[2], err_pipe[2] = {-1, -1}, master = -1, slave = -1;
  if (pipe(out_pipe) != 0) return result;
  if (on_terminal ? openpty(&master, &slave, nullptr, nullptr, nullptr) != 0
                  : pipe(err_pipe) != 0) {
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(on_terminal ? slave : err_pipe[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string binary = VORLEN_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  const int err_fd = on_terminal ? master : err_pipe[0];
  if (on_terminal) {
    close(slave);
  } else {
    close(err_pipe[1]);
  }
  // The log is a few kilobytes: both fit their buffers while the other is read.
  result.out = ReadAll(out_pipe[0]);
  result.err = ReadAll(err_fd);
  close(out_pipe[0]);
  close(err_fd);
  waitpid(pid, &result.status, 0);
  return result;
}

class ProgressCliTest : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  // Its own folder: another build's tests may run this one at the same moment.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorlen_progress_" + GetParam()[0] + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_P(ProgressCliTest, ShowsTheStepsOnATerminalOnly) {
  const auto example = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "mems_cantilever";
  std::vector<std::string> args = GetParam();
  args.insert(args.begin() + 1, {(example / "layout.gds").string(),
                                 (example / "process.txt").string()});

  const Output terminal = RunVorlen(args, true, dir_);
  ASSERT_TRUE(WIFEXITED(terminal.status)) << terminal.err;
  EXPECT_EQ(WEXITSTATUS(terminal.status), 0) << terminal.out << terminal.err;
  EXPECT_NE(terminal.err.find("step 2 of 10: sac_oxide deposition"), std::string::npos)
      << terminal.err;
  EXPECT_NE(terminal.err.find("step 10 of 10: hf_release release etch, about "),
            std::string::npos)
      << terminal.err;
  // Standard output is no terminal: the line is rewritten in place and erased at the end.
  EXPECT_EQ(terminal.err.substr(terminal.err.size() - 4), "\r\033[K") << terminal.err;
  EXPECT_EQ(terminal.out.find(" of 10"), std::string::npos) << terminal.out;

  const Output piped = RunVorlen(args, false, dir_);
  ASSERT_TRUE(WIFEXITED(piped.status));
  EXPECT_EQ(WEXITSTATUS(piped.status), 0) << piped.out << piped.err;
  EXPECT_EQ(piped.err.find(" of 10"), std::string::npos) << piped.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProgressCliTest,
    ::testing::Values(std::vector<std::string>{"run", "--no-images"},
                      std::vector<std::string>{"section", "--line", "0,5.75,40,5.75",
                                               "--steps", "last", "--format", "csv",
                                               "--out", "vorlen_progress_sections"}),
    [](const auto& info) { return info.param[0]; });

}  // namespace
}  // namespace vorlen
