// `vorlen run --no-images` and `vorlen check --gds` as a user runs them: the log lines of
// Load GDSII and Run Process in order, the dump in the working directory, exit codes.

#include "support/run_cli.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run_folder.h"

namespace vorlen {
namespace {

using testing::RunVorlen;

// Runs a shell command line; its standard output into `out`, the wait status returned.
int RunShell(const std::string& command, std::string& out) {
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    status = pclose(pipe);
  }
  return status;
}

class RunCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeRunFolder(
        "vorlen_run_" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  static std::string MaskTimes(const std::string& text) { return testing::MaskTimes(text); }
  std::filesystem::path dir_;
};

const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "coating -name pr -type polymer -thickness 100 -dop 1 -scolor blue\n"
    "dump\n";

TEST_F(RunCliTest, PrintsTheLoadAndRunLinesInOrderAndDumps) {
  Write("process.txt", kProcess);
  const auto r = RunVorlen("run layout.gds process.txt --no-images --threads 2", dir_.string());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(MaskTimes(r.out),
            "--- Handling \"Load GDS\" command ---\n"
            "Loading GDS database layout.gds and calculating cell sizes\n"
            "\n"
            "CELLS IN DATABASE (database units):\n"
            "--> \"TOP\" with size dx = 4000 by dy = 3000\n"  // the origin is inside
            "\n"
            "GDS database finished loading in T s\n"
            "--- Handling \"Run\" command ---\n"
            "Successfully read process file \"process.txt\"\n"
            "\n"
            "Extracting polygons\n"
            "Extracted 1 polygons with smallest size 2 um\n"
            "\n"
            "GDS cell TOP at (0.000 um, 0.000 um)\n"
            "Grid size: 200 x 101\n"
            "Grid spacing: 0.060 um\n"
            "GDS cell: TOP\n"
            "\n"
            "EXECUTING PROCESS STEPS\n"
            "Executing Substrate ...\n"
            "Completed in T s\n"
            "Executing pr coating ...\n"
            "Completed in T s\n"
            "Executing dumping of stack data ...\n"
            "Completed in T s\n"
            "All process steps completed in T sec\n"
            "\n"
            "Use left and right arrows to browse through the process steps\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "VertexData.txt"));
  EXPECT_GT(std::filesystem::file_size(dir_ / "VertexData.txt"), 0u);
}

// A bound far above the cores (it once started threads until the machine had no process
// ids left) is capped with a warning; the dump stays the same.
#if !VORLEN_HAVE_RENDER
// A build without pictures runs and exports without any GL, and says what it cannot do.
TEST_F(RunCliTest, ABuildWithoutPicturesRunsWithoutImagesAndRefusesPictures) {
  Write("process.txt", kProcess);
  const auto pictures = RunVorlen("run layout.gds process.txt --out pictures", dir_.string());
  EXPECT_EQ(pictures.exit_code, 3);
  EXPECT_NE(pictures.err.find("this build makes no pictures (built without OpenGL): use --no-images"),
            std::string::npos)
      << pictures.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pictures"));
  const auto run =
      RunVorlen("run layout.gds process.txt --no-images --export exported", dir_.string());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "VertexData.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "exported" / "002 pr coating.glb"));
}
#endif

TEST_F(RunCliTest, TheDumpIsTheSameForAnyThreadCount) {
  Write("process.txt", kProcess);
  ASSERT_EQ(
      RunVorlen("run layout.gds process.txt --no-images --threads 1", dir_.string()).exit_code, 0);
  std::filesystem::rename(dir_ / "VertexData.txt", dir_ / "serial.txt");
  std::ifstream a(dir_ / "serial.txt", std::ios::binary);
  const std::string serial((std::istreambuf_iterator<char>(a)), {});
  EXPECT_FALSE(serial.empty());
  // Beyond 32 bits too: capped as any number above the limit is.
  for (const std::string threads : {"7", "100000", "99999999999"}) {
    SCOPED_TRACE("--threads " + threads);
    const auto r =
        RunVorlen("run layout.gds process.txt --no-images --threads " + threads, dir_.string());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const bool capped = threads != "7";
    EXPECT_EQ(r.out.rfind("WARNING: --threads " + threads + " is more than 4 threads for each of the ",
                          0) == 0,
              capped)
        << r.out;
    std::ifstream b(dir_ / "VertexData.txt", std::ios::binary);
    const std::string parallel((std::istreambuf_iterator<char>(b)), {});
    EXPECT_TRUE(serial == parallel);
  }
}

// A run with --set is the run of the file that says the value: the same dump. A watch
// re-reads the file with the same overrides.
TEST_F(RunCliTest, AnOverriddenRunIsTheRunOfTheEditedFile) {
  std::string edited = kProcess;
  edited.replace(edited.find("-thickness 100"), 14, "-thickness 300");
  edited.replace(edited.find("-dop 1"), 6, "-dop 0.5");
  Write("process.txt", edited);
  ASSERT_EQ(RunVorlen("run layout.gds process.txt --no-images", dir_.string()).exit_code, 0);
  std::filesystem::rename(dir_ / "VertexData.txt", dir_ / "edited.txt");
  std::ifstream a(dir_ / "edited.txt", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(a)), {});

  Write("process.txt", kProcess);
  const auto r = RunVorlen(
      "run layout.gds process.txt --no-images --set pr.thickness=300 --set 2.dop=0.5",
      dir_.string());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::ifstream b(dir_ / "VertexData.txt", std::ios::binary);
  const std::string overridden((std::istreambuf_iterator<char>(b)), {});
  EXPECT_FALSE(expected.empty());
  EXPECT_TRUE(overridden == expected);

  for (const char* command : {"run layout.gds process.txt --no-images",
                              "section layout.gds process.txt --line 0,2,10,2",
                              "check process.txt --gds layout.gds"}) {
    SCOPED_TRACE(command);
    const auto bad = RunVorlen(std::string(command) + " --set pr.thickness=abc", dir_.string());
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.out.find("Error in --set pr.thickness=abc: No decimal number found reading "
                           "-thickness argument\n"),
              std::string::npos)
        << bad.out;
  }
}

TEST_F(RunCliTest, InputFaultsEndTheRunWithTheirLineAndExitOne) {
  struct Case {
    const char* name;
    std::string layout;
    std::string process;
    std::string last_line;
  };
  const Case cases[] = {
      {"unknown cell", "layout.gds",
       "settings -version 4\nlocation -x 0 -y 0 -dx 10 -dy 5\ngds -cell NOPE\n",
       "ERROR: Cell name NOPE was not found in the GDS database"},
      {"faulty process file", "layout.gds",
       "settings -version 3\nlocation -x 0 -y 0 -dx 10 -dy 5\ngds -cell TOP\n",
       "Opening process file process.txt failed with error(s) given above"},
      {"missing layout", "missing.gds", kProcess,
       "Loading GDS database failed with error 2\nError 2 means: the file cannot be opened or "
       "read\nThere is no file missing.gds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("process.txt", c.process);
    const auto r = RunVorlen("run " + c.layout + " process.txt --no-images", dir_.string());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    ASSERT_GE(r.out.size(), c.last_line.size() + 1);
    EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size() - 1), c.last_line + "\n") << r.out;
    EXPECT_EQ(r.out.find("EXECUTING PROCESS STEPS"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "VertexData.txt"));
  }
}

// A dump that cannot be written (it once gave a WARNING, exit 0 and, on a full disk, a cut
// file) is an ERROR: the run goes on to its last step and then exits 1; an older dump stays.
TEST_F(RunCliTest, ADumpThatCannotBeWrittenIsAnErrorAndTheRunGoesOn) {
  Write("process.txt", std::string(kProcess) + "coating -name pr2 -type polymer -thickness 50 -dop 1 -scolor blue\n");
  struct Case {
    const char* name;
    bool folder;     // a folder named VertexData.txt, else an older dump on a full disk
    const char* limit;  // the command line's prefix
    std::string reason;
  };
  const Case cases[] = {
      {"a folder of that name", true, "", std::strerror(EISDIR)},
      // A file size limit stands in for the full disk.
      {"a full disk", false, "trap '' XFSZ && prlimit --fsize=4096 ", std::strerror(EFBIG)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "VertexData.txt");
    if (c.folder) {
      std::filesystem::create_directory(dir_ / "VertexData.txt");
    } else {
      Write("VertexData.txt", "older dump\n");
    }
    std::string out;
    const int status = RunShell("cd '" + dir_.string() + "' && " + c.limit + "'" + VORLEN_BINARY +
                                    "' run layout.gds process.txt --no-images 2>&1",
                                out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
    EXPECT_NE(out.find("Executing dumping of stack data ...\nERROR: could not write "
                       "VertexData.txt: " + c.reason + "\nCompleted in "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Executing pr2 coating ...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("All process steps completed in "), std::string::npos) << out;
    if (c.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(dir_ / "VertexData.txt"));
    } else {
      std::ifstream in(dir_ / "VertexData.txt", std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "older dump\n");
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
  }
}

TEST_F(RunCliTest, CheckWithALayoutRunsTheSetup) {
  Write("process.txt", kProcess);
  auto r = RunVorlen("check process.txt --gds layout.gds", dir_.string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Successfully read process file \"process.txt\"\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Grid size: 200 x 101\nGrid spacing: 0.060 um\nGDS cell: TOP\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("EXECUTING"), std::string::npos);

  Write("process.txt",
        "settings -version 4\nlocation -x 0 -y 0 -dx 10 -dy 5\ngds -cell ELSEWHERE\n");
  r = RunVorlen("check process.txt --gds layout.gds", dir_.string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("ERROR: Cell name ELSEWHERE was not found in the GDS database\n"),
            std::string::npos);
}

// A step that runs out of memory on the worker ends the run with its error line and exit
// code 3 instead of hanging or crashing. The fault is provoked by an address-space limit
// that leaves room for the setup at 2000 nodes (about 250 MB) but not for a coating
// levelled over the whole grid (its disc list alone is 128 MB).
TEST_F(RunCliTest, AStepThatFailsOnTheWorkerEndsTheRunWithExitThree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit cannot be combined with a sanitizer's shadow memory";
#endif
  Write("process.txt",
        "settings -version 4 -N 2000\nlocation -x 0 -y 0 -dx 10 -dy 10\ngds -cell TOP\n"
        "coating -name pr -type polymer -thickness 20000 -dop 1 -scolor blue\n");
  const std::string command = "cd '" + dir_.string() + "' && ulimit -v 450000 && timeout 120 '" +
                              VORLEN_BINARY +
                              "' run layout.gds process.txt --no-images --threads 1 2>/dev/null";
  std::string out;
  const int status = RunShell(command, out);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the memory limit did not bite on this machine";
  EXPECT_EQ(WEXITSTATUS(status), 3) << out;
  // The setup went through; the error is followed by the empty line and the browsing
  // hint, as in the window's panel, and memory is worded as the window words it.
  EXPECT_NE(out.find("EXECUTING PROCESS STEPS\n"), std::string::npos) << out;
  const std::string hint = "\nUse left and right arrows to browse through the process steps\n";
  ASSERT_GT(out.size(), hint.size());
  EXPECT_EQ(out.substr(out.size() - hint.size()), hint) << out;
  const std::string rest = out.substr(0, out.size() - hint.size());
  const std::string error_line = rest.substr(rest.rfind('\n', rest.size() - 2) + 1);
  EXPECT_EQ(error_line, "ERROR: step pr coating failed: std::bad_alloc\n") << out;
  EXPECT_EQ(out.find("All process steps completed"), std::string::npos);
}

// Threads that cannot be had under an address-space limit: the loops go on with fewer, and
// what still fails ends with its ERROR line and exit code 3, not
// the thread runtime ending the process with exit code 1 and no line in the log.
TEST_F(RunCliTest, ThreadsThatCannotBeHadNeverEndTheProcessFromTheRuntime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit cannot be combined with a sanitizer's shadow memory";
#endif
  const auto example = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";
  std::filesystem::copy_file(example / "layout.gds", dir_ / "layout.gds",
                             std::filesystem::copy_options::overwrite_existing);
  std::ifstream in(example / "process.txt", std::ios::binary);
  std::string process((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t grid = process.find(" -N ");
  ASSERT_NE(grid, std::string::npos);
  process.replace(grid, process.find(' ', grid + 4) - grid, " -N 2000");
  Write("process.txt", process);
  for (const char* threads : {"0", "64"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    const std::string command = "cd '" + dir_.string() + "' && ulimit -v 400000 && timeout 300 '" +
                                VORLEN_BINARY + "' --threads " + threads +
                                " run layout.gds process.txt --no-images 2>&1";
    std::string out;
    const int status = RunShell(command, out);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(out.find("Thread creation failed"), std::string::npos) << out;
    if (WEXITSTATUS(status) == 0) continue;  // the limit did not bite on this machine
    EXPECT_EQ(WEXITSTATUS(status), 3) << out;
    // A step's failure, or the setup's when its arrays no longer fit.
    const std::size_t error = out.find("\nERROR: ");
    ASSERT_NE(error, std::string::npos) << out;
    EXPECT_NE(out.substr(error, out.find('\n', error + 1) - error).find(" failed: "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("All process steps completed"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vorlen
