// A long run with pictures holds no more memory than the same run without them, plus a few
// pictures and the renderer's own: each picture is written as it is taken. Before, every
// picture stayed in memory until the end (5.2 GB at the end of 1000 steps at 1920 pixels).
// Measured as the peak resident size of a child process, not as a time.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_folder.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
  int exit_code = -1;
  std::int64_t peak_bytes = 0;
};

// Runs the binary with `args` in `dir`; its exit code and peak resident size.
ChildRun RunChild(const fs::path& dir, const std::string& args) {
  ChildRun result;
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string command =
        "cd '" + dir.string() + "' && exec '" + VORLEN_BINARY + "' " + args + " >/dev/null 2>err.txt";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peak_bytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // KB on Linux
  }
  return result;
}

TEST(PictureMemory, ALongRunHoldsOnlyAFewPicturesMoreThanOneWithout) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory is in every resident size";
#endif
  const fs::path dir = testing::MakeRunFolder("vorlen_picture_memory");
  std::string process =
      "settings -version 4 -N 200 -angle 35 -legend\nlocation -x 0 -y 0 -dx 10 -dy 5\n"
      "gds -cell TOP\n";
  constexpr int kPairs = 150;  // 1 + 2 * 150 steps
  for (int i = 0; i < kPairs; ++i) {
    process += "photo -name p" + std::to_string(i) +
               " -mask_id 1 -type 0 -res 0 -taper 89 -thickness 1000\nstrip -name s" +
               std::to_string(i) + "\n";
  }
  std::ofstream(dir / "process.txt", std::ios::binary) << process;

  const ChildRun without = RunChild(dir, "run layout.gds process.txt --no-images");
  ASSERT_EQ(without.exit_code, 0);
  const ChildRun with =
      RunChild(dir, "run layout.gds process.txt --out out --format png --width 640");
  if (with.exit_code == 3) {
    std::ifstream err(dir / "err.txt");
    GTEST_SKIP() << "no pictures here: " << std::string((std::istreambuf_iterator<char>(err)), {});
  }
  ASSERT_EQ(with.exit_code, 0);

  // One picture's pixels, from the size in a PNG's header.
  std::int64_t files = 0, picture_bytes = 0;
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    ++files;
    std::ifstream png(entry.path(), std::ios::binary);
    unsigned char header[24] = {};
    png.read(reinterpret_cast<char*>(header), sizeof header);
    const auto be32 = [&](int at) {
      return (std::int64_t{header[at]} << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) |
             header[at + 3];
    };
    picture_bytes = be32(16) * be32(20) * 4;
  }
  EXPECT_EQ(files, 1 + 2 * kPairs);
  ASSERT_GT(picture_bytes, 0);
  EXPECT_LE(with.peak_bytes, without.peak_bytes + 3 * picture_bytes + (std::int64_t{150} << 20))
      << "without pictures " << without.peak_bytes << " bytes, one picture " << picture_bytes;
  fs::remove_all(dir);
}

// A write of the picture writer's thread that runs out of memory (forced through the
// writer's VORLEN_FAIL_PICTURE hook) fails the run with the step-failure wording and exit
// 3: thrown at the next picture when one comes, else at the end. The pictures written
// before it stay whole, and no temporary is left.
TEST(PictureMemory, AWriteThatRunsOutOfMemoryFailsTheRunWithExitThree) {
  const fs::path dir = testing::MakeRunFolder("vorlen_picture_write_fails");
  std::ofstream(dir / "process.txt", std::ios::binary)
      << "settings -version 4 -N 200\nlocation -x 0 -y 0 -dx 10 -dy 5\ngds -cell TOP\n"
         "coating -name first -type polymer -thickness 100 -dop 1 -scolor blue\n"
         "coating -name second -type polymer -thickness 100 -dop 1 -scolor blue\n"
         "coating -name third -type polymer -thickness 100 -dop 1 -scolor blue\n";
  // Pictures 1 to 4: the substrate and the three coatings. The failure is felt by the step
  // whose picture waits for the writer (one of the two after it) or, for the last picture,
  // at the end; said once either way.
  struct Case {
    int failing;             // picture whose write runs out of memory
    const char* step;        // the step the failure line names, "" for either of the next
  };
  const Case cases[] = {{2, ""}, {4, "third coating"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    fs::remove_all(dir / "out");
    const testing::CliResult r =
        testing::RunVorlen("run layout.gds process.txt --out out --format png --report rep", dir.string(),
                           "env VORLEN_FAIL_PICTURE=" + std::to_string(c.failing));
    if (r.exit_code == 3 && r.err.find("OpenGL") != std::string::npos) {
      GTEST_SKIP() << "no pictures here: " << r.err;
    }
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    const std::string reason = " failed: std::bad_alloc\n";
    const std::size_t at = r.out.find(reason);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(reason, at + 1), std::string::npos) << "said twice:\n" << r.out;
    const std::size_t line = r.out.rfind('\n', at) + 1;
    const std::string named = r.out.substr(line, at - line);
    if (c.step[0] != '\0') {
      EXPECT_EQ(named, std::string("ERROR: step ") + c.step);
    } else {
      EXPECT_TRUE(named == "ERROR: step second coating" || named == "ERROR: step third coating")
          << named;
    }
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      files.push_back(entry.path().filename().string());
      EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
    }
    std::sort(files.begin(), files.end());
    const std::vector<std::string> all = {"001 001 Substrate.png", "002 002 first coating.png",
                                          "003 003 second coating.png", "004 004 third coating.png"};
    EXPECT_EQ(files, std::vector<std::string>(all.begin(), all.begin() + (c.failing - 1)));
    // The report of the run shows the pictures written before the failure, no broken
    // image for the others, and says that the run failed.
    std::ifstream page_file(dir / "rep" / "index.html", std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(page_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("<p class=\"notice\">The run failed after step "), std::string::npos) << r.out;
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE(k);
      const std::string name = all[static_cast<std::size_t>(k - 1)].substr(4);
      const bool written = k < c.failing;
      EXPECT_EQ(fs::exists(dir / "rep" / "pictures" / name), written);
      std::string url = "pictures/" + name;
      for (std::size_t at = url.find(' '); at != std::string::npos; at = url.find(' ')) url.replace(at, 1, "%20");
      EXPECT_EQ(page.find("src=\"" + url + "\"") != std::string::npos, written) << url;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorlen
