// `vorlen run` with pictures under address-space limits (ulimit -v), each run in a child
// process of its own with setrlimit: whatever the limit, the run ends with a message and an
// exit code, never by a signal. Mesa's software driver used to crash inside the context's
// creation (SIGSEGV) at 300 MB to 1.5 GB and while drawing at 3 GB; the context is now
// tried in a child of the program first ("could not create the OpenGL context: …"), and a
// crash of the driver later in the run is noted with exit code 3.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "run_folder.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

struct CappedRun {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string out, err;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `vorlen run layout.gds process.txt --out pictures --format png` in dir with the
// address space limited to megabytes (0: no limit).
CappedRun RunCapped(const std::filesystem::path& dir, unsigned long megabytes) {
  const std::filesystem::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(121);
    if (megabytes > 0) {
      const rlim_t bytes = static_cast<rlim_t>(megabytes) << 20;
      const rlimit limit{bytes, bytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(122);
    }
    execl(VORLEN_BINARY, VORLEN_BINARY, "run", "layout.gds", "process.txt", "--out", "pictures",
          "--format", "png", static_cast<char*>(nullptr));
    _exit(123);
  }
  CappedRun run;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
  run.exited = WIFEXITED(status);
  run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

TEST(MemoryCapCli, PicturesUnderAnAddressSpaceLimitEndWithAMessageNeverASignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
#endif
  const std::filesystem::path dir = testing::MakeRunFolder("vorlen_memory_cap");
  std::ofstream(dir / "process.txt") << "settings -version 4 -N 200 -angle 30 -heights -legend\n"
                                        "location -x 0 -y 0 -dx 10 -dy 5\n"
                                        "gds -cell TOP\n"
                                        "coating -name pr -type polymer -thickness 400 -dop 1 -scolor blue\n";
  const CappedRun free_run = RunCapped(dir, 0);
  ASSERT_TRUE(free_run.exited) << "signal " << free_run.signal;
  if (free_run.exit_code == 3) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no OpenGL context here: " << free_run.err;
  }
  ASSERT_EQ(free_run.exit_code, 0) << free_run.err << free_run.out;
  for (const unsigned long megabytes : {300ul, 800ul, 1500ul, 2000ul, 3000ul}) {
    std::filesystem::remove_all(dir / "pictures");
    const CappedRun run = RunCapped(dir, megabytes);
    ASSERT_TRUE(run.exited) << megabytes << " MB: ended by signal " << run.signal << "\n" << run.err;
    if (run.exit_code == 0) continue;  // room enough on this machine
    EXPECT_EQ(run.exit_code, 3) << megabytes << " MB\n" << run.err << run.out;
    // The context's failure names itself, so does a crash of the driver later in the run;
    // a run that got past both fails in the log.
    const bool context = run.err.find("could not create the OpenGL context: ") != std::string::npos;
    const bool driver = run.err.find("the graphics driver crashed (") != std::string::npos;
    const bool logged = run.out.find("ERROR: ") != std::string::npos;
    EXPECT_TRUE(context || driver || logged) << megabytes << " MB\n" << run.err << run.out;
    if (context || driver) {
      EXPECT_NE(run.err.find("limited to " + std::to_string(megabytes) + " MB"), std::string::npos)
          << run.err;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorlen
