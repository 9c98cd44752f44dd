// `vorlen run --view` and `--width` as a user runs them: faulty values are usage errors that
// name the range, the file's own camera through --view gives the same pictures byte for
// byte, and --width sets the pictures' width.

#include "support/run_cli.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "run_folder.h"

namespace vorlen {
namespace {

using testing::RunVorlen;

const char kProcess[] =
    "settings -version 4 -N 200 -angle 25 -legend\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "coating -name pr -type polymer -thickness 400 -dop 1 -scolor blue\n";

class ViewCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeRunFolder(std::string("vorlen_view_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dir_ / "process.txt", std::ios::binary) << kProcess;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The pictures of one run by file name; empty when the run made none.
  std::map<std::string, std::string> Pictures(const std::string& folder) const {
    std::map<std::string, std::string> pictures;
    if (!std::filesystem::exists(dir_ / folder)) return pictures;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      pictures[entry.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return pictures;
  }

  std::filesystem::path dir_;
};

TEST_F(ViewCliTest, FaultyValuesAreUsageErrorsThatSayTheRange) {
  struct Case {
    const char* args;
    const char* says;
  } const cases[] = {
      {"--view 0,91,1", "0 to 90"},
      {"--view 0,-1,1", "0 to 90"},
      {"--view 0,30,0", "greater than 0"},
      {"--view 0,30,-2", "greater than 0"},
      {"--view 1,2", "AZIMUTH,ELEVATION,ZOOM"},
      {"--view 1,2,3,4", "AZIMUTH,ELEVATION,ZOOM"},
      {"--view a,30,1", "AZIMUTH,ELEVATION,ZOOM"},
      {"--view 0,nan,1", "AZIMUTH,ELEVATION,ZOOM"},
      {"--width 199", "200 to 8192"},
      {"--width 8193", "200 to 8192"},
      {"--width wide", "--width"},
  };
  for (const Case& c : cases) {
    const auto r = RunVorlen(std::string("run layout.gds process.txt --out pictures ") + c.args,
                             dir_.string());
    EXPECT_EQ(r.exit_code, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pictures")) << c.args;
  }
}

TEST_F(ViewCliTest, TheFilesOwnCameraGivesTheSamePicturesAndWidthSetsTheirSize) {
  const auto plain = RunVorlen("run layout.gds process.txt --out plain", dir_.string());
  if (plain.exit_code == 3) GTEST_SKIP() << "no OpenGL context here";
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_EQ(RunVorlen("run layout.gds process.txt --out same --view 0,25,1 --width 1920",
                      dir_.string()).exit_code, 0);
  const auto pictures = Pictures("plain");
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_TRUE(pictures == Pictures("same"));
  // The binary links every library: a picture without its layers (as when two libraries'
  // functions of one name clash) would still match itself, so look for the blue coating.
  const std::string& coated = pictures.rbegin()->second;
  ASSERT_GT(coated.size(), 54u);
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(coated[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(coated[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(coated[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(coated[at + 3])) << 24;
  };
  const std::size_t offset = u32(10), bytes_per_pixel = (u32(28) & 0xFFFF) / 8;
  ASSERT_GE(bytes_per_pixel, 3u);
  std::size_t blue = 0;
  for (std::size_t p = offset; p + bytes_per_pixel <= coated.size(); p += bytes_per_pixel) {
    const int b = static_cast<unsigned char>(coated[p]), r = static_cast<unsigned char>(coated[p + 2]);
    blue += b > r + 60;
  }
  EXPECT_GT(blue, 10000u) << pictures.rbegin()->first;

  // A turned camera changes the pictures; --width sets the BMP's width field.
  ASSERT_EQ(RunVorlen("run layout.gds process.txt --out turned --view 90,25,1 --width 640",
                      dir_.string()).exit_code, 0);
  const auto turned = Pictures("turned");
  ASSERT_EQ(turned.size(), 2u);
  for (const auto& [name, bytes] : turned) {
    ASSERT_GT(bytes.size(), 26u) << name;
    const auto width = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[18])) |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[19])) << 8;
    EXPECT_EQ(width, 640u) << name;
    EXPECT_NE(bytes, pictures.at(name)) << name;
  }
}

}  // namespace
}  // namespace vorlen
