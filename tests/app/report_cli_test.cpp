// `vorlen report` and `vorlen run --report` as a user runs them: what the folder holds,
// what the page shows, the faults of the command line, and the page in a real browser.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_folder.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

using testing::RunVorlen;

// Four steps: the substrate, a film, a resist over part of it and its strip.
const char kProcess[] =
    "settings -version 4 -N 200 -angle 30\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "deposition -name film -type oxide -thickness 300 -sc 1.0 -scolor blue\n"
    "photo -name resist -mask_id 1 -type 1 -res 0.5 -taper 80 -thickness 500\n"
    "strip -name resist_strip\n";

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The step numbers the page shows in 3-D, in order.
std::vector<int> SceneSteps(const std::string& html) {
  std::vector<int> numbers;
  const std::size_t scene = html.find("id=\"vorlen-scene\">");
  if (scene == std::string::npos) return numbers;
  const std::string json = html.substr(scene, html.find("</script>", scene) - scene);
  const std::regex number("\\{\"number\":(\\d+),");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), number);
       it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  return numbers;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class ReportCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeRunFolder(std::string("vorlen_report_cli_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dir_ / "process.txt") << kProcess;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  testing::CliResult Run(const std::string& command) const {
    return RunVorlen(command, dir_.string());
  }

  std::filesystem::path dir_;
};

TEST_F(ReportCliTest, WritesEveryStepWithItsPictureAndTimeAndTheLastStepIn3D) {
  const auto r = Run("report layout.gds process.txt --out rep --width 400");
  if (r.exit_code == 3) GTEST_SKIP() << "no graphics here: " << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Report saved to \"rep/index.html\""), std::string::npos) << r.out;
  const std::string html = Read(dir_ / "rep" / "index.html");
  const char* pictures[] = {"001 Substrate.png", "002 film deposition.png", "003 resist photo.png",
                            "004 resist_strip photoresist strip.png"};
  for (const char* picture : pictures) {
    EXPECT_TRUE(std::filesystem::exists(dir_ / "rep" / "pictures" / picture)) << picture;
    std::string url = std::string("pictures/") + picture;
    url = std::regex_replace(url, std::regex(" "), "%20");
    EXPECT_NE(html.find("src=\"" + url + "\""), std::string::npos) << url;
  }
  EXPECT_NE(html.find("<h3>Step 3: resist photo<span class=\"time\">"), std::string::npos);
  EXPECT_EQ(SceneSteps(html), std::vector<int>{4});
  // The header: the layout, the cell, the window, the grid, the process file folded.
  for (const char* fact :
       {"<td>layout.gds</td>", "<td>TOP</td>", "<td>0, 0 to 10, 5 um (10 x 5 um)</td>",
        "<th>Grid</th>", "<th>Date</th>",
        "<summary>The process file</summary><pre>settings -version 4"}) {
    EXPECT_NE(html.find(fact), std::string::npos) << fact;
  }
}

// A report written again into its folder keeps no picture of a step its page no longer
// has (nor any with --no-images); files of other names stay.
TEST_F(ReportCliTest, WrittenAgainIntoItsFolderItKeepsOnlyTheStepPicturesOfItsPage) {
  const auto first = Run("report layout.gds process.txt --out rep --width 400");
  if (first.exit_code == 3) GTEST_SKIP() << "no graphics here: " << first.err;
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  std::ofstream(dir_ / "rep" / "pictures" / "notes.txt") << "mine\n";
  // The same process without its last step.
  std::string shorter = kProcess;
  shorter.erase(shorter.find("strip -name resist_strip"));
  std::ofstream(dir_ / "shorter.txt") << shorter;
  const struct {
    const char* options;
    std::set<std::string> pictures;  // in rep/pictures afterwards
  } cases[] = {
      {"report layout.gds shorter.txt --out rep --width 400",
       {"001 Substrate.png", "002 film deposition.png", "003 resist photo.png", "notes.txt"}},
      {"report layout.gds shorter.txt --out rep --no-images", {"notes.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto r = Run(c.options);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "rep" / "pictures")) {
      found.insert(entry.path().filename().string());
    }
    EXPECT_EQ(found, c.pictures);
  }
}

TEST_F(ReportCliTest, ShowsTheChosenStepsIn3DAndCutsEachAlongEveryLine) {
  const auto r =
      Run("report layout.gds process.txt --out rep --no-images --steps 2,3 "
          "--line 0,2,10,2 --line 5,-5,5,10");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("WARNING: The cut line was clipped to the window"), std::string::npos)
      << r.out;
  const std::string html = Read(dir_ / "rep" / "index.html");
  EXPECT_EQ(SceneSteps(html), (std::vector<int>{2, 3}));
  EXPECT_EQ(Count(html, "<figure><svg"), 4u);
  EXPECT_NE(html.find("<figcaption>Step 3: resist photo, cut from (5, "), std::string::npos);
  EXPECT_EQ(Count(html, "<img"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "rep" / "pictures"));
  EXPECT_EQ(Count(html, "<li id=\"step-"), 4u) << "every step is listed";
}

TEST_F(ReportCliTest, ShowsTheMeasurementsAndEndsWithFourOnABrokenLimit) {
  std::ofstream(dir_ / "m.txt")
      << "thickness -name film_t -layer film -at 5,4 -min 0.29 -max 0.31\n"
         "thickness -name too_thin -layer film -at 5,4 -steps 2 -min 0.5\n";
  const auto r = Run("report layout.gds process.txt --out rep --no-images --measure m.txt");
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  const std::string html = Read(dir_ / "rep" / "index.html");
  EXPECT_NE(html.find("<h2>Measurements</h2>"), std::string::npos);
  EXPECT_NE(html.find("<td>film_t</td><td>thickness</td><td class=\"number\">0.3</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr class=\"broken\"><td class=\"number\">2</td><td>film "
                      "deposition</td><td>too_thin</td>"),
            std::string::npos);
}

// A picture the disk takes no more of is named with the system's reason (here a file
// size limit standing in for a full disk).
TEST_F(ReportCliTest, APictureThatCannotBeWrittenSaysWhy) {
  const auto r = RunVorlen("report layout.gds process.txt --out rep --width 200", dir_.string(),
                           "trap '' XFSZ && prlimit --fsize=200");
  if (r.exit_code == 3) GTEST_SKIP() << "no OpenGL context here: " << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("ERROR: could not write rep/pictures/001 Substrate.png: File too large\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ReportCliTest, FaultsOfTheCommandLineWriteNoReport) {
  const struct {
    const char* options;
    int exit_code;
    const char* message;  // in the log or on standard error
  } cases[] = {
      {"--steps 0", 2, "--steps"},
      {"--steps first", 2, "--steps"},
      {"--line 1,2,3", 2, "--line"},
      {"--line 1,2,3,x", 2, "--line"},
      {"--steps 9", 1, "ERROR: There is no step 9: the process has 4 steps"},
      {"--line 20,20,30,30", 1, "does not cross the window"},
      {"--line 1,1,1,1", 1, "ERROR: The cut line has no length"},
      {"--measure missing.txt", 1, "missing.txt"},
      {"--set film.thickness=abc", 1, "Error in --set film.thickness=abc"},
  };
  for (const auto& c : cases) {
    const auto r =
        Run(std::string("report layout.gds process.txt --no-images --out rep ") + c.options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.options << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.options << "\n"
                                                                  << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "rep")) << c.options;
  }
}

TEST_F(ReportCliTest, RunWritesAReportOfItsStepsToo) {
  const auto r = Run("run layout.gds process.txt --no-images --report rep");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string html = Read(dir_ / "rep" / "index.html");
  EXPECT_EQ(SceneSteps(html), std::vector<int>{4});
  EXPECT_EQ(Count(html, "<li id=\"step-"), 4u);
  EXPECT_NE(html.find("<span class=\"time\">"), std::string::npos);
}

// With its pictures saved as it goes (--out), the run's report holds the same pictures under
// the step's file names, without the folder's list numbers.
TEST_F(ReportCliTest, RunWithPicturesPutsTheSavedPicturesIntoItsReport) {
  const auto r = Run("run layout.gds process.txt --out pics --format png --width 400 --report rep");
  if (r.exit_code == 3) GTEST_SKIP() << "no graphics here: " << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string html = Read(dir_ / "rep" / "index.html");
  const struct {
    const char* saved;
    const char* in_report;
  } pictures[] = {
      {"001 001 Substrate.png", "001 Substrate.png"},
      {"002 002 film deposition.png", "002 film deposition.png"},
      {"003 003 resist photo.png", "003 resist photo.png"},
      {"004 004 resist_strip photoresist strip.png", "004 resist_strip photoresist strip.png"},
  };
  for (const auto& p : pictures) {
    const std::string saved = Read(dir_ / "pics" / p.saved);
    EXPECT_FALSE(saved.empty()) << p.saved;
    EXPECT_EQ(Read(dir_ / "rep" / "pictures" / p.in_report), saved) << p.in_report;
    const std::string url =
        std::regex_replace(std::string("pictures/") + p.in_report, std::regex(" "), "%20");
    EXPECT_NE(html.find("src=\"" + url + "\""), std::string::npos) << url;
  }
}

// The page in a real browser, opened from the file system: no console error, the
// structure drawn, a drag turns it, "Reset view" brings the first frame back, a layer's
// button hides it, a double click on a step shows it once, the view fits the screen, and
// on a phone's width a long file name and the measurements' table keep the page to it. Headless
// Chromium (software WebGL through SwiftShader), and Firefox on a virtual X display (its
// software WebGL needs one).
TEST_F(ReportCliTest, OpensFromTheFileSystemInBrowsersAndAnswersTheMouseAndTheButtons) {
  const std::string script = std::string(VORLEN_SOURCE_DIR) + "/tools/report/check_page.js";
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node here";
  // A name with no place to break it, in a folder whose name a file URL must escape.
  const std::string process = "a_process_file_whose_name_has_no_place_to_break_it_on_a_phone.txt";
  std::filesystem::copy_file(dir_ / "process.txt", dir_ / process);
  std::ofstream(dir_ / "m.txt") << "thickness -name film_thickness_in_the_middle -layer film -at 5,4\n";
  // A square window seen steeply from above: its view's shape is taller than the screen
  // allows.
  const auto r = Run("report layout.gds " + process +
                     " --out 'rep #1' --no-images --steps all --line 0,2,10,2 --measure m.txt"
                     " --set location.dy=10 --set settings.angle=80");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::filesystem::path page = dir_ / "rep #1" / "index.html";
  if (Read(page).find("built without its 3-D viewer") != std::string::npos) {
    GTEST_SKIP() << "this build has no 3-D viewer (bash tools/setup.sh installs its npm packages)";
  }
  const struct {
    const char* name;
    const char* needs;   // a program that must be there
    const char* prefix;  // before the node command
  } browsers[] = {
      {"chromium", "chromium", ""},
      {"firefox", "xvfb-run", "BROWSER=firefox xvfb-run -a -s '-screen 0 1280x1024x24' "},
  };
  int checked = 0;
  for (const auto& browser : browsers) {
    SCOPED_TRACE(browser.name);
    if (std::system((std::string("command -v ") + browser.needs + " >/dev/null 2>&1").c_str()) != 0) {
      std::printf("%s: skipped, no %s here\n", browser.name, browser.needs);
      continue;
    }
    std::string out;
    const std::string command = std::string("env ") + browser.prefix + "node '" + script + "' '" +
                                page.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77) {
      std::printf("%s: skipped, it cannot start here: %s\n", browser.name, out.c_str());
      continue;
    }
    ++checked;
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("\"failed\":[]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"console_errors\":[]"), std::string::npos) << out;
    RecordProperty(browser.name, out);
  }
  if (checked == 0) GTEST_SKIP() << "no browser can start here";
}

}  // namespace
}  // namespace vorlen
