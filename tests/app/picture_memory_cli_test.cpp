// A long run with pictures holds no more memory than the same run without them, plus a few
// pictures and the renderer's own: each picture is written as it is taken. Before, every
// picture stayed in memory until the end (5.2 GB at the end of 1000 steps at 1920 pixels).
// Measured as the peak resident size of a child process, not as a time.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_folder.h"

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

}  // namespace
}  // namespace vorlen
