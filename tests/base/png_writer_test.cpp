// The one PNG encoder: a picture is the file libpng's simplified writer made of it before
// (byte for byte), both styles decode to their pixels, and faults leave nothing behind.

#include "base/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorlen {
namespace {

namespace fs = std::filesystem;

// A pattern with every byte value in every channel, so that filters and compression
// have something to do.
std::uint8_t Value(std::int32_t x, std::int32_t y, int channel) {
  // For x 3, y 2, channel 0: 21 + 26 = 47, and 47 ^ 6 = 41. The 61 per channel keeps the channels
  // of one pixel apart: the first pixel is 0, 61, 122, 183.
  return static_cast<std::uint8_t>((x * 7 + y * 13 + channel * 61) ^ (x * y));
}

// The row function captures its values by copy, so the image stays usable after this returns. It
// computes a row from y alone and can be asked for the same row again, which the comparison with
// libpng needs.
PngImage Pattern(std::int32_t width, std::int32_t height, PngStyle style) {
  const int channels = style == PngStyle::kPicture ? 4 : 3;
  return {width, height, style, [=](std::int32_t y, std::uint8_t* row) {
            for (std::int32_t x = 0; x < width; ++x) {
              for (int c = 0; c < channels; ++c) row[x * channels + c] = Value(x, y, c);
            }
          }};
}

// Reads through libpng's own simplified reader, so the encoder is not checked by the project's
// reader. On failure the result is empty and width and height are left as they were.
std::vector<std::uint8_t> Decoded(const std::vector<std::uint8_t>& bytes, png_uint_32 format,
                                  png_uint_32* width, png_uint_32* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return {};
  // Set between the two calls: the first fills in the file's own format, and both the buffer size
  // and the conversion in the second follow the one set here.
  image.format = format;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  *width = image.width;
  *height = image.height;
  return pixels;
}

TEST(PngWriter, APictureIsWhatTheSimplifiedWriterMadeOfIt) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{640, 3}}) {
    const PngImage image = Pattern(width, height, PngStyle::kPicture);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    // The reference is made from the same row function that the encoder calls, so both start from
    // equal pixels.
    for (std::int32_t y = 0; y < height; ++y) image.row(y, rgba.data() + static_cast<std::size_t>(y) * width * 4);
    png_image reference{};
    reference.version = PNG_IMAGE_VERSION;
    reference.width = static_cast<png_uint_32>(width);
    reference.height = static_cast<png_uint_32>(height);
    reference.format = PNG_FORMAT_RGBA;
    // Selects libpng's fast filter and compression settings. Equal bytes need equal settings, so a
    // change to the encoder's settings shows here even when the pixels still decode correctly.
    reference.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = 0;
    ASSERT_NE(png_image_write_to_memory(&reference, nullptr, &size, 0, rgba.data(), 0, nullptr), 0);
    std::vector<std::uint8_t> expected(size);
    ASSERT_NE(png_image_write_to_memory(&reference, expected.data(), &size, 0, rgba.data(), 0, nullptr), 0);
    expected.resize(size);

    std::vector<std::uint8_t> bytes = {1, 2, 3};  // appended to
    ASSERT_TRUE(EncodePng(image, bytes)) << width << " x " << height;
    ASSERT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 3), (std::vector<std::uint8_t>{1, 2, 3}));
    // Compared inside EXPECT_TRUE, so a mismatch prints the two sizes and not the whole files.
    EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 3, bytes.end()) == expected)
        << width << " x " << height << ": " << bytes.size() - 3 << " bytes against " << expected.size();
  }
}

TEST(PngWriter, BothStylesDecodeToTheirPixels) {
  for (const PngStyle style : {PngStyle::kPicture, PngStyle::kDrawing}) {
    const bool picture = style == PngStyle::kPicture;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodePng(Pattern(29, 17, style), bytes));
    png_uint_32 width = 0, height = 0;
    const auto pixels = Decoded(bytes, picture ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB, &width, &height);
    // Also catches a failed decode: the sizes then stay 0 and the test stops before the empty
    // pixels are indexed.
    ASSERT_EQ(width, 29u);
    ASSERT_EQ(height, 17u);
    const int channels = picture ? 4 : 3;
    for (std::int32_t y = 0; y < 17; ++y) {
      for (std::int32_t x = 0; x < 29; ++x) {
        for (int c = 0; c < channels; ++c) {
          ASSERT_EQ(pixels[(static_cast<std::size_t>(y) * 29 + x) * channels + c], Value(x, y, c))
              << "style " << channels << " at " << x << ", " << y << " channel " << c;
        }
      }
    }
  }
}

TEST(PngWriter, FaultsLeaveNothingBehind) {
  std::vector<std::uint8_t> bytes = {9};
  // No width, no height, no row function, and a width of 2000000 against libpng's default limit of
  // 1000000. The output starts with one byte, which must be all it holds after each refusal.
  for (const PngImage& bad : {PngImage{0, 5, PngStyle::kDrawing, Pattern(1, 1, PngStyle::kDrawing).row},
                              PngImage{5, 0, PngStyle::kPicture, Pattern(1, 1, PngStyle::kPicture).row},
                              PngImage{5, 5, PngStyle::kPicture, {}},
                              // Wider than libpng allows.
                              PngImage{2000000, 1, PngStyle::kDrawing,
                                       [](std::int32_t, std::uint8_t*) {}}}) {
    EXPECT_FALSE(EncodePng(bad, bytes)) << bad.width << " x " << bad.height;
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{9});
  }

  const fs::path dir = fs::temp_directory_path() / ("vorlen_png_writer_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The return value holds the failure, so false means that the file was written. Its content must
  // equal what EncodePng gives for the same picture.
  EXPECT_FALSE(WritePngFile(dir / "a.png", Pattern(8, 8, PngStyle::kDrawing)));
  std::ifstream in(dir / "a.png", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::uint8_t> expected;
  ASSERT_TRUE(EncodePng(Pattern(8, 8, PngStyle::kDrawing), expected));
  EXPECT_EQ(written, std::string(expected.begin(), expected.end()));
  // The folder "none" does not exist and is not created; the failure names the full path that was
  // asked for.
  const auto failure = WritePngFile(dir / "none" / "b.png", Pattern(8, 8, PngStyle::kDrawing));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path, dir / "none" / "b.png");
  const auto refused = WritePngFile(dir / "c.png", PngImage{0, 0, PngStyle::kDrawing, {}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, "the picture could not be encoded");
  // Counts the entries of the folder: the refused picture must leave no c.png, not even an empty
  // one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // a.png alone
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorlen
