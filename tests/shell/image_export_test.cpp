/*
 * Checks the way of a step picture from its pixel buffer to a file on disk. Synthetic pictures go
 * through the BMP and PNG writers and their in-memory counterparts, and the results are read back
 * byte by byte or decoded with libpng. Faulty sizes, unusable paths and a disk that fills up must
 * give false and leave no partial file. On top of that come the naming of the output folder from a
 * process path and a time, and SaveImages, whose result, log lines and files are compared
 * together. Tests that touch the disk work in a temporary folder of their own, made before and
 * removed after each.
 */
#include "shell/image_export.h"

#include <gtest/gtest.h>
#include <png.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif  // !_WIN32

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "base/platform.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

// A picture whose every byte differs from its neighbours, so that a swapped channel, a
// flipped row or an offset shows.
StepImage Pattern(int width, int height, std::string name = "001 Substrate") {
  StepImage image;
  image.width = width;
  image.height = height;
  image.name = std::move(name);
  // The cast comes first so that the whole product is computed in size_t and not in int.
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    // Steps of 7 alone would repeat every 256 bytes, since 7 * 256 is a multiple of 256. The slow
    // second term shifts the sequence by one every 4093 bytes: byte 4093 is 236 where the first
    // term alone gives 235.
    image.pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 4093) & 0xff);
  }
  return image;
}

// The same buffer with other size fields.
StepImage Resized(StepImage image, int width, int height) {
  image.width = width;
  image.height = height;
  return image;
}

// Binary mode keeps Windows from translating line ends inside the picture. A file that cannot be
// opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number by taking the highest byte first and shifting it up. The bytes 36
// 30 75 00 (hex) become 0x75, 0x7530 and then 0x753036, which is 7,680,054. A field beyond the end
// of the file throws through at().
std::uint32_t Le(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes.at(at + i);
  return value;
}

// std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4. Weekday,
// day of the year and the daylight saving flag stay 0.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and the process id keep tests that run at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() /
           (std::string("vorlen_export_") + info->name() + "_" + std::to_string(ProcessId()));
    // A run that was killed may have left a folder of this name behind, and its files would upset
    // the checks on what exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using BmpTest = TempFolder;

TEST_F(BmpTest, FullWidthPictureHasTheHeaderAndThePixelsUnchanged) {
  const StepImage image = Pattern(1920, 1000);
  const fs::path path = dir_ / "p.bmp";
  ASSERT_TRUE(WriteBmp(image, path));
  const std::vector<std::uint8_t> file = ReadFile(path);
  // 1920 * 1000 pixels of 4 bytes are 7,680,000 bytes, and the header adds 54. The size is
  // asserted first because the lines below index into the file.
  ASSERT_EQ(file.size(), 7'680'054u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  struct Field {
    const char* name;
    std::size_t offset;
    int size;
    std::uint32_t value;
  };
  const Field fields[] = {
      {"file size", 2, 4, 7'680'054}, {"reserved 1", 6, 2, 0},    {"reserved 2", 8, 2, 0},
      {"pixel offset", 10, 4, 54},    {"info size", 14, 4, 40},   {"width", 18, 4, 1920},
      {"height", 22, 4, 1000},        {"planes", 26, 2, 1},       {"bits", 28, 2, 32},
      {"compression", 30, 4, 0},      {"image size", 34, 4, 0},   {"x resolution", 38, 4, 0},
      {"y resolution", 42, 4, 0},     {"colours used", 46, 4, 0}, {"important", 50, 4, 0},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(Le(file, f.offset, f.size), f.value) << f.name;
  }
  // No reordering and no padding is expected: at 4 bytes a pixel each row already ends on a
  // multiple of 4, and the positive height in the header means bottom row first, as in the buffer.
  EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), file.begin() + 54));
}

// Every case must answer false, and a writer must never leave a broken picture behind.
TEST_F(BmpTest, FaultsAnswerFalseForBothFormats) {
  // A 4 x 4 picture needs 64 bytes, so exactly one pixel is missing.
  StepImage short_buffer = Pattern(4, 4);
  short_buffer.pixels.resize(60);
  struct Case {
    const char* name;
    StepImage image;
    fs::path path;
  };
  // Apart from the first case, the buffers are not empty. Zero width still comes with 12 bytes, so
  // it is the size fields that must be refused. The last case is tiny, 70 bytes as BMP, which a
  // buffered stream can accept in full and fail to write only when it is closed.
  const Case cases[] = {
      {"no pixels", StepImage{}, dir_ / "empty.img"},
      {"zero width", Resized(Pattern(1, 3), 0, 3), dir_ / "w0.img"},
      {"negative height", Resized(Pattern(3, 1), 3, -1), dir_ / "hneg.img"},
      {"buffer shorter than the size", short_buffer, dir_ / "short.img"},
      {"missing folder", Pattern(4, 4), dir_ / "no" / "such" / "folder.img"},
      {"path is a folder", Pattern(4, 4), dir_},
#ifndef _WIN32  // Windows has no device that is always full
      {"full disk", Pattern(64, 64), "/dev/full"},
      {"full disk, noticed only at the close", Pattern(2, 2), "/dev/full"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(WriteBmp(c.image, c.path)) << "bmp: " << c.name;
    EXPECT_FALSE(WritePng(c.image, c.path)) << "png: " << c.name;
    // The folder and the device existed before the call, so only the other paths can be required
    // to be absent.
    if (c.path != dir_ && c.path != "/dev/full") {
      EXPECT_FALSE(fs::exists(c.path)) << c.name;
    }
  }
#ifndef _WIN32
  EXPECT_TRUE(fs::exists("/dev/full"));  // a failed device write removes nothing
#endif
}

// A regular file that fills up part way (here through the file size limit) is reported
// and not left behind as a truncated picture.
TEST_F(BmpTest, ShortWriteToARegularFileFailsAndRemovesIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the file size limit (RLIMIT_FSIZE) is POSIX's";
#else
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. With the signal ignored, the write beyond the limit fails
  // with an error that the writers can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges.
  small.rlim_cur = 20'000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const StepImage image = Pattern(200, 100);  // 80,054 bytes
  const bool bmp = WriteBmp(image, dir_ / "big.bmp");
  StepImage noise = Pattern(200, 100);
  std::uint32_t state = 12345;  // noise, which compression cannot shrink below the limit
  // Takes the top 8 bits of each state, because the low bits of such a generator repeat after
  // short periods and would compress well.
  for (auto& byte : noise.pixels)
    byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  const bool png = WritePng(noise, dir_ / "big.png");
  // The limit holds for every file the process writes, a test report included, so it is lifted
  // before the first expectation can fail. That is why the two results were kept in variables.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(bmp);
  EXPECT_FALSE(png);
  EXPECT_FALSE(fs::exists(dir_ / "big.bmp"));
  EXPECT_FALSE(fs::exists(dir_ / "big.png"));
#endif
}

using PngTest = TempFolder;

// The writers to memory give the bytes of the files, for a page that embeds a picture.
TEST_F(PngTest, InMemoryBothFormatsAreTheFilesBytes) {
  const StepImage image = Pattern(37, 5);
  for (const ImageFormat format : {ImageFormat::kBmp, ImageFormat::kPng}) {
    const fs::path path = dir_ / (std::string("m") + std::string(ImageExtension(format)));
    const bool png = format == ImageFormat::kPng;
    ASSERT_TRUE(png ? WritePng(image, path) : WriteBmp(image, path));
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(png ? EncodePng(image, bytes) : EncodeBmp(image, bytes));
    EXPECT_TRUE(bytes == file) << path;
    StepImage empty;
    // `bytes` still holds the picture encoded above, so this shows that a refused picture neither
    // clears the output nor adds to it.
    EXPECT_FALSE(png ? EncodePng(empty, bytes) : EncodeBmp(empty, bytes));
    EXPECT_TRUE(bytes == file) << "a fault appends nothing";
  }
}

TEST_F(PngTest, DecodesToTheSamePixelsTopRowFirstAndOpaque) {
  StepImage image = Pattern(37, 5);  // odd width: no row happens to line up
  // Every alpha byte becomes 17. Since 255 is expected after decoding, the writer must not pass
  // the buffer's alpha on to the PNG file.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 17;
  const fs::path path = dir_ / "p.png";
  ASSERT_TRUE(WritePng(image, path));

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  std::FILE* file = OpenFile(path, "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(png_image_begin_read_from_stdio(&png, file)) << png.message;
  ASSERT_EQ(png.width, 37u);
  ASSERT_EQ(png.height, 5u);
  // Asks libpng for four channels whatever the file stores; an image without alpha is filled up
  // with 255.
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows, which the index into `rgba` below relies on. The
  // result is kept so that the file is closed before the assertion can leave the test.
  const bool read = png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr);
  std::fclose(file);
  ASSERT_TRUE(read) << png.message;

  // Counting gives one failure message instead of up to 185, one for each pixel.
  int mismatches = 0;
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 37; ++x) {
      // The buffer starts with the bottom row and the decoded picture with the top one: y = 0 is
      // compared with row 4, which begins at byte 4 * 37 * 4 = 592. Blue and red trade places
      // between the two layouts.
      const std::uint8_t* bgra = &image.pixels[((4 - y) * 37 + x) * 4];
      const std::uint8_t* got = &rgba[(y * 37 + x) * 4];
      if (got[0] != bgra[2] || got[1] != bgra[1] || got[2] != bgra[0] || got[3] != 255) {
        ++mismatches;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct FolderCase {
  const char* name;
  const char* process_path;
  std::tm when;
  const char* folder;
};

class OutputFolderNameTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(OutputFolderNameTest, TakesTheFileExtensionOffAndAppendsTheTime) {
  const FolderCase& c = GetParam();
  EXPECT_EQ(OutputFolderName(c.process_path, c.when).string(), c.folder);
}

const std::tm kMay1 = LocalTime(2024, 5, 1, 13, 45, 10);

// Only the part after the last dot of the file name goes: "p.tar.txt" keeps "p.tar", and the dot
// in the folder "a.b" is left alone. The last row shows that one-digit fields are padded with a
// zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFolderNameTest,
    ::testing::Values(
        FolderCase{"Extension", "work/cmos.txt", kMay1, "work/cmos 2024-05-01 13-45-10"},
        FolderCase{"Absolute", "/data/cmos.txt", kMay1, "/data/cmos 2024-05-01 13-45-10"},
        FolderCase{"DotInFolderOnly", "a.b/proc", kMay1, "a.b/proc 2024-05-01 13-45-10"},
        FolderCase{"DotInFolderAndFile", "/data/run.v2/proc.txt", kMay1,
                   "/data/run.v2/proc 2024-05-01 13-45-10"},
        FolderCase{"NoExtension", "proc", kMay1, "proc 2024-05-01 13-45-10"},
        FolderCase{"LastDotOnly", "x/p.tar.txt", kMay1, "x/p.tar 2024-05-01 13-45-10"},
        FolderCase{"ZeroPadded", "p.txt", LocalTime(2031, 1, 2, 3, 4, 5), "p 2031-01-02 03-04-05"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFolderNameNowTest, UsesTheCurrentLocalTime) {
  auto local_now = [] {
    const std::time_t t = std::time(nullptr);
    // The qualification is needed: inside this unnamed namespace a plain LocalTime finds the
    // six-argument helper above, which hides the one that takes a time_t.
    return vorlen::LocalTime(t);
  };
  // The clock may move to the next second between the calls, so the name is accepted if it matches
  // the one made just before or just after.
  const fs::path before = OutputFolderName("dir/cmos.txt", local_now());
  const fs::path got = OutputFolderName("dir/cmos.txt");
  const fs::path after = OutputFolderName("dir/cmos.txt", local_now());
  EXPECT_TRUE(got == before || got == after) << got;
  // The time text has the shape "dddd-dd-dd dd-dd-dd".
  const std::string text = got.string();
  const std::string shape = "dir/cmos 0000-00-00 00-00-00";
  ASSERT_EQ(text.size(), shape.size()) << text;
  // A '0' in the shape stands for any digit and other characters must match exactly. The equal
  // length asserted above keeps text[i] in range.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    } else {
      EXPECT_EQ(text[i], shape[i]) << text;
    }
  }
}

class SaveImagesTest : public TempFolder {
 protected:
  // Declared before log_, which is constructed from it. The test and the log share the sink, so
  // the test can read back what SaveImages reported.
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  MessageLog log_{sink_};
};

TEST_F(SaveImagesTest, OneFailedPictureIsReportedAndTheOthersAreSaved) {
  const fs::path folder = dir_ / "cmos 2024-05-01 13-45-10";
  // The second picture has no pixels and no size, so the writer refuses it while its neighbours
  // are good.
  const std::vector<StepImage> images = {Pattern(8, 4, "001 Substrate"),
                                         StepImage{{}, 0, 0, "002 ox deposition", 2, "ox deposition"},
                                         Pattern(8, 4, "003 ox deposition")};
  const SaveImagesResult result = SaveImages(images, folder, true, ImageFormat::kBmp, log_);
  EXPECT_TRUE(result.folder_ready);
  EXPECT_FALSE(result.all_saved);
  EXPECT_TRUE(result.message_box.empty());
  const std::string f = folder.string();
  // Saved pictures leave no line of their own; only the failure is named. The file name is the
  // position, then the picture's name, hence the doubled "002 002".
  EXPECT_EQ(sink_->Lines(), (std::vector<std::string>{
                                "--- Handling \"Save images\" command ---",
                                "Saving images to folder \"" + f + "\". Please wait ...",
                                "Error while saving image " +
                                    (folder / "002 002 ox deposition.bmp").string() +
                                    " to output folder \"" + f + "\"",
                                "Errors occurred saving images"}));
  EXPECT_EQ(fs::file_size(folder / "001 001 Substrate.bmp"), 8u * 4 * 4 + 54);
  EXPECT_FALSE(fs::exists(folder / "002 002 ox deposition.bmp"));
  EXPECT_EQ(fs::file_size(folder / "003 003 ox deposition.bmp"), 8u * 4 * 4 + 54);
}

// Same titles get distinct names from their position; a "/" in a title does not send the
// picture into another folder; PNG pictures get the other extension.
TEST_F(SaveImagesTest, EveryPictureLandsInTheFolderUnderItsPosition) {
  const fs::path folder = dir_ / "out";
  const std::vector<StepImage> images = {Pattern(3, 2, "006 e1 etching"),
                                         Pattern(3, 2, "006 e1 etching"),
                                         Pattern(3, 2, "007 Si/Ge deposition")};
  const SaveImagesResult result = SaveImages(images, folder, true, ImageFormat::kPng, log_);
  EXPECT_TRUE(result.all_saved);
  EXPECT_EQ(sink_->Lines().back(), "Saving images completed");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"001 006 e1 etching.png", "002 006 e1 etching.png",
                                             "003 007 Si_Ge deposition.png"}));
}

// Two saves within the same second name their folders alike: the later ones get " (2)",
// " (3)" …, and nothing is overwritten.
TEST_F(SaveImagesTest, ASecondSaveIntoTheSameNewFolderGoesBesideIt) {
  const fs::path folder = dir_ / "cmos 2024-05-01 13-45-10";
  const std::vector<StepImage> images = {Pattern(2, 2)};
  const SaveImagesResult first = SaveImages(images, folder, true, ImageFormat::kBmp, log_);
  ASSERT_TRUE(first.all_saved);
  EXPECT_EQ(first.folder, folder);
  const auto first_file = ReadFile(folder / "001 001 Substrate.bmp");

  // A 5 x 5 picture makes a BMP of 154 bytes and the first one has 70, so writing over the first
  // file would show in the comparison at the end.
  const std::vector<StepImage> other = {Pattern(5, 5)};
  for (const char* suffix : {" (2)", " (3)"}) {
    // Cleared in each round, because the lines are compared as a whole.
    sink_->Clear();
    const SaveImagesResult next = SaveImages(other, folder, true, ImageFormat::kBmp, log_);
    const fs::path expected = folder.string() + suffix;
    EXPECT_TRUE(next.folder_ready);
    EXPECT_TRUE(next.all_saved);
    // The caller still passes the plain folder name; the one really used comes back in the result.
    EXPECT_EQ(next.folder, expected);
    EXPECT_EQ(sink_->Lines(),
              (std::vector<std::string>{"--- Handling \"Save images\" command ---",
                                        "Saving images to folder \"" + expected.string() +
                                            "\". Please wait ...",
                                        "Saving images completed"}));
    EXPECT_TRUE(fs::exists(expected / "001 001 Substrate.bmp"));
  }
  EXPECT_EQ(ReadFile(folder / "001 001 Substrate.bmp"), first_file);  // not overwritten

  // A folder that cannot be made at all (its parent is missing) shows the box.
  sink_->Clear();
  // With the `true` argument only the last folder of the path may be created, so a missing parent
  // is a failure.
  const fs::path nowhere = dir_ / "missing" / "cmos 2024-05-01 13-45-10";
  const SaveImagesResult failed = SaveImages(other, nowhere, true, ImageFormat::kBmp, log_);
  EXPECT_FALSE(failed.folder_ready);
  EXPECT_FALSE(failed.all_saved);
  EXPECT_EQ(failed.message_box,
            "Images not saved. Failed to create output folder \"" + nowhere.string() + "\".");
  EXPECT_EQ(sink_->Lines(), (std::vector<std::string>{"--- Handling \"Save images\" command ---"}));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(SaveImagesTest, AGivenFolderIsCreatedWithItsParentsOrReused) {
  const std::vector<StepImage> images = {Pattern(2, 2)};
  const fs::path nested = dir_ / "a" / "b";
  EXPECT_TRUE(SaveImages(images, nested, false, ImageFormat::kBmp, log_).all_saved);
  // The second save finds the folder and a file of the same name, and still has to succeed.
  EXPECT_TRUE(SaveImages(images, nested, false, ImageFormat::kBmp, log_).all_saved);
  EXPECT_TRUE(fs::exists(nested / "001 001 Substrate.bmp"));

  // The temporary stream is closed at the end of this statement, so the file is on disk before
  // SaveImages is asked to use its path as a folder.
  std::ofstream(dir_ / "plain_file") << "x";
  const SaveImagesResult onto_file =
      SaveImages(images, dir_ / "plain_file", false, ImageFormat::kBmp, log_);
  EXPECT_FALSE(onto_file.folder_ready);
  EXPECT_FALSE(onto_file.message_box.empty());

  // With a new folder required, missing parents are a failure, not created silently.
  EXPECT_FALSE(SaveImages(images, dir_ / "x" / "y", true, ImageFormat::kBmp, log_).folder_ready);
}

}  // namespace
}  // namespace vorlen
