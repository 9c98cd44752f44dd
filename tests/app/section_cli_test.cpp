// `vorlen section` as a user runs it: the files of the chosen steps, their names and
// folder, and the faults of the cut line and the options with their exit codes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "support/gds_writer.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

using testing::RunVorlen;
namespace fs = std::filesystem;

// A 10 x 5 um window with one oxide line over x 1..4 um, patterned and etched.
const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "deposition -name oxide -type ox -thickness 500 -sc 1.0 -color 200 0 0 100\n"
    "photo -name line -mask_id 1 -type 1 -res 0.2 -taper 90 -thickness 1000\n"
    "etch -name line_etch -targets ox -depth 600 -iso 0\n"
    "strip -name line/strip\n";

// Fixture that gives each test its own folder with the color table, the layout and the process
// file. Commands run with that folder as their working folder, so a relative path such as --out
// out is checked as dir_ / "out".
class SectionCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests apart when several test processes run at once.
    // Ids are reused, so a folder of the same name may be left from a run that never reached
    // TearDown; it is cleared before use.
    dir_ = fs::temp_directory_path() /
           ("vorlen_section_cli_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the binary reads it.
    std::ofstream(dir_ / "colors.txt") << "beige x 245, 245, 220\n";
    testing::GdsWriter w;
    w.BeginLibrary();
    w.BeginStructure("TOP");
    // Coordinates are 1000 to the micron: the rectangle spans 1..4 um in x and y, so a cut along y
    // = 2.5 passes through it. Its layer 1 is the photo step's -mask_id 1.
    w.Rectangle(1, 1000, 1000, 4000, 4000);
    w.EndStructure();
    w.EndLibrary();
    w.WriteFile(dir_ / "layout.gds");
    std::ofstream(dir_ / "process.txt") << kProcess;
  }
  void TearDown() override { fs::remove_all(dir_); }

  testing::CliResult Section(const std::string& args) {
    return RunVorlen("section layout.gds process.txt " + args, dir_.string());
  }
  // Looks at one level only and throws when the folder is missing, so callers check the exit code
  // first. The set makes the listing order irrelevant.
  std::set<std::string> FilesIn(const fs::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }
  fs::path dir_;
};

// Step 1 is the substrate, so the four process steps that build on it are numbered 2 to 5. The "/"
// in the step name "line/strip" must become "_", or it would split the file name into a folder and
// a file.
TEST_F(SectionCliTest, WritesOneFilePerChosenStepNamedAfterIt) {
  struct Case {
    const char* steps;
    const char* format;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {"",
       "",
       {"001 Substrate.svg", "002 oxide deposition.svg", "003 line photo.svg",
        "004 line_etch etching.svg", "005 line_strip photoresist strip.svg"}},
      {"--steps last", "--format png", {"005 line_strip photoresist strip.png"}},
      {"--steps 2,4", "--format pdf", {"002 oxide deposition.pdf", "004 line_etch etching.pdf"}},
      {"--steps 1", "--format csv", {"001 Substrate.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    // The cases share one output folder: without this, the second case would also find the five
    // SVG files of the first.
    fs::remove_all(dir_ / "out");
    const auto r =
        Section(std::string("--line 0,2.5,10,2.5 --out out ") + c.steps + " " + c.format);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(FilesIn(dir_ / "out"), c.files);
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    const std::size_t n = c.files.size();
    // The leading line break ties the count to the start of a line, so "5 sections" cannot match
    // the end of "15 sections". A single file must be reported as "1 section".
    EXPECT_NE(r.out.find(fmt::format("\n{} section{} saved to folder \"out\"\n", n, n == 1 ? "" : "s")),
              std::string::npos)
        << r.out;
  }
}

TEST_F(SectionCliTest, CsvHoldsTheEtchedLine) {
  const auto r = Section("--line 0,2.5,10,2.5 --out out --steps 5 --format csv");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::ifstream in(dir_ / "out" / "005 line_strip photoresist strip.csv");
  std::string header;
  std::getline(in, header);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(header.rfind("distance_um,x_um,y_um,0:", 0), 0u) << header;
  EXPECT_NE(header.find("1:oxide:bottom_um,1:oxide:top_um"), std::string::npos) << header;
  // The oxide stays over 1..4 um (the line) and is gone elsewhere.
  std::string row;
  int inside = 0;
  int outside = 0;
  while (std::getline(in, row)) {
    std::istringstream fields(row);
    std::string field;
    std::vector<double> values;
    while (std::getline(fields, field, ',')) values.push_back(std::stod(field));
    // Distance, x and y, then a bottom and a top for each of two layers: the substrate in 3 and 4,
    // the oxide in 5 and 6. The resist has no columns after the strip.
    ASSERT_EQ(values.size(), 7u);
    const double thickness = values[6] - values[5];
    // Rows within 0.5 um of the line's edges at 1 and 4 um count neither as inside nor as outside,
    // so the test does not depend on the edge's exact shape. Inside, the deposited 500 must read
    // as 0.5 um.
    if (values[1] > 1.5 && values[1] < 3.5) {
      EXPECT_NEAR(thickness, 0.5, 1e-3) << row;
      ++inside;
    }
    if (values[1] < 0.5 || values[1] > 4.5) {
      EXPECT_NEAR(thickness, 0.0, 1e-6) << row;
      ++outside;
    }
  }
  // Without these counts, a file with a header and no rows would pass.
  EXPECT_GT(inside, 5);
  EXPECT_GT(outside, 5);
}

TEST_F(SectionCliTest, DefaultFolderIsTimeStampedWithSectionInItsName) {
  const auto r = Section("--line 0,1,10,4 --steps last");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  int folders = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename();
    // The input files lie in the same folder and are skipped. The time differs from run to run, so
    // the name is checked only up to the first digits of the year.
    if (!entry.is_directory()) continue;
    ++folders;
    EXPECT_EQ(name.rfind("process section 20", 0), 0u) << name;
    EXPECT_EQ(FilesIn(entry.path()), std::set<std::string>{"005 line_strip photoresist strip.svg"});
  }
  EXPECT_EQ(folders, 1);
}

// Jobs started in the same second name their default folders alike: each still gets a
// folder of its own (" (2)" after the name), and --out keeps its meaning (one folder, reused).
TEST_F(SectionCliTest, RunsStartedInTheSameSecondGetFoldersOfTheirOwn) {
  struct Case {
    const char* args;
    int jobs;
    std::size_t folders;
  };
  const Case cases[] = {{"--line 0,1,10,4 --steps last", 3, 3},
                        {"--line 0,1,10,4 --steps last --out given", 3, 1}};
  for (const Case& c : cases) {
    // Removes the previous case's output folders but keeps the input files, which the next jobs
    // still need.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.is_directory()) fs::remove_all(entry.path());
    }
    // Sized before the threads start: each thread writes through a reference to its own element,
    // which a growing vector could invalidate. The results are read only after every join.
    std::vector<testing::CliResult> results(static_cast<std::size_t>(c.jobs));
    std::vector<std::thread> jobs;
    for (auto& result : results) jobs.emplace_back([&] { result = Section(c.args); });
    for (auto& job : jobs) job.join();
    for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << c.args << r.out << r.err;
    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (!entry.is_directory()) continue;
      folders.insert(entry.path().filename().string());
      EXPECT_EQ(FilesIn(entry.path()), std::set<std::string>{"005 line_strip photoresist strip.svg"});
    }
    EXPECT_EQ(folders.size(), c.folders) << c.args;
    // The folders of one second: the name, then " (2)", " (3)" in turn.
    for (const std::string& name : folders) {
      const std::size_t open = name.find(" (");
      if (open == std::string::npos) continue;
      EXPECT_EQ(folders.count(name.substr(0, open)), 1u) << name;
      // Takes the number between " (" and ")": for "a (12)", open is 1 and the size 6, so two
      // characters from index 3 give "12".
      const std::string n = name.substr(open + 2, name.size() - open - 3);
      // "(2)" needs only the plain name, checked above; "(3)" also needs "(2)", so a gap in the
      // numbering fails.
      if (n != "2") {
        const std::string before = name.substr(0, open) + " (" + std::to_string(std::stoi(n) - 1) + ")";
        EXPECT_EQ(folders.count(before), 1u) << name;
      }
    }
  }
}

TEST_F(SectionCliTest, FaultsOfTheCutLine) {
  struct Case {
    const char* line;
    int exit_code;
    const char* message;  // a line of the log
  };
  // The window is x 0..10, y 0..5. A line that misses it is an error with exit code 1; one that
  // reaches beyond it on both sides is cut to it and still succeeds with a warning.
  const Case cases[] = {
      {"3,3,3,3", 1, "ERROR: The cut line has no length\n"},
      {"-5,-1,-1,-5", 1,
       "ERROR: The cut line from (-5, -1) um to (-1, -5) um does not cross the window\n"},
      {"20.5,1,30,4", 1,
       "ERROR: The cut line from (20.5, 1) um to (30, 4) um does not cross the window\n"},
      {"-5,2.5,15,2.5", 0, "WARNING: The cut line was clipped to the window\n"},
      // Far ends once lost the window's precision ("does not cross the window").
      {"-1e20,2.5,1e20,2.5", 0, "WARNING: The cut line was clipped to the window\n"},
      {"5,-1e300,5,1e300", 0, "WARNING: The cut line was clipped to the window\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = Section(std::string("--out out --steps last --line ") + c.line);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // A line with no length is reported before anything is loaded.
  const auto point = Section("--line 3,3,3,3");
  // Compares the whole output, so a single loading message ahead of the error would fail the test.
  EXPECT_EQ(point.out, "ERROR: The cut line has no length\n");
}

TEST_F(SectionCliTest, MalformedOptionsAreUsageErrors) {
  // Arguments that cannot be accepted as written exit with 2, unlike the well-formed cut lines
  // above that fail with 1. The last case lacks the required --line.
  const char* cases[] = {
      "--line 1,2,3",
      "--line 1,2,3,4,5",
      "--line 1,2,x,4",
      "--line ,1,2,3",
      "--line 1,2,3,nan",
      "--line 1,2,3,4 --steps 0",
      "--line 1,2,3,4 --steps 2,,3",
      "--line 1,2,3,4 --steps first",
      "--line 1,2,3,4 --steps -1",
      "--line 1,2,3,4 --steps 2,last",
      "--line 1,2,3,4 --format bmp",
      "--line 1,2,3,4 --zscale 0",
      "--steps all",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const auto r = Section(std::string("--out out ") + args);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
}

// Files that do not fit (a file size limit stands in for a full disk) are reported and
// removed, the count says how many were saved, and the exit code is 1. PDFs were kept
// empty or cut and counted as saved.
TEST_F(SectionCliTest, FilesThatDoNotFitAreRemovedAndNotCounted) {
  for (const char* format : {"pdf", "svg", "png", "csv"}) {
    SCOPED_TRACE(format);
    const std::string args = std::string(" --line 0,2.5,10,2.5 --format ") + format;
    const std::string whole = std::string("whole_") + format, cut = std::string("cut_") + format;
    // An unlimited run first, to learn each file's full size. The comparison below relies on a
    // second run writing files of the same sizes.
    ASSERT_EQ(Section("--out " + whole + args).exit_code, 0);
    std::map<std::string, std::uintmax_t> sizes;
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / whole)) {
      sizes[entry.path().filename()] = entry.file_size();
      largest = std::max(largest, entry.file_size());
    }
    // A limit just below the largest file.
    const std::uintmax_t limit = largest - 1;
    std::set<std::string> fitting;
    for (const auto& [name, size] : sizes) {
      if (size <= limit) fitting.insert(name);
    }
    // Exceeding the limit raises SIGXFSZ, which by default kills the process. The ignored signal
    // is inherited through prlimit, so the write fails with an error that the binary can report
    // instead.
    const std::string command = "cd '" + dir_.string() + "' && trap '' XFSZ && prlimit --fsize=" +
                                std::to_string(limit) + " '" + VORLEN_BINARY +
                                "' section layout.gds process.txt --out " + cut + args;
    std::string out;
    // Only standard output is captured. If the pipe cannot be opened, out stays empty and the
    // check of the saved count fails.
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      const int status = pclose(pipe);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
    }
    EXPECT_NE(out.find(fmt::format("\n{} section{} saved to folder \"{}\"\n", fitting.size(),
                                   fitting.size() == 1 ? "" : "s", cut)),
              std::string::npos)
        << out;
    // Stops here on a mismatch, because file_size on the next line throws for a missing file.
    ASSERT_EQ(FilesIn(dir_ / cut), fitting);
    for (const std::string& name : fitting) EXPECT_EQ(fs::file_size(dir_ / cut / name), sizes[name]);
    std::size_t errors = 0;
    for (std::size_t at = out.find("ERROR: Could not write the section "); at != std::string::npos;
         at = out.find("ERROR: Could not write the section ", at + 1)) {
      ++errors;
    }
    // One error for each file that did not fit, so no loss goes unreported and none is reported
    // twice.
    EXPECT_EQ(errors, sizes.size() - fitting.size()) << out;
  }
}

// The list is well formed, so the exit code is 1 and not the 2 of a usage error. The valid step 2
// beside it does not make the run succeed.
TEST_F(SectionCliTest, AStepBeyondTheProcessIsReported) {
  const auto r = Section("--line 0,2.5,10,2.5 --out out --steps 2,9");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("ERROR: There is no step 9: the process has 5 steps\n"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace vorlen
