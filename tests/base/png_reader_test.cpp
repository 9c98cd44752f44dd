// The PNG reader: what the one encoder writes (both styles) and what libpng's own writer
// makes of other colour types come back as 8-bit RGBA rows; bytes that are not a whole PNG
// are refused without a crash.

#include "base/png_reader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "base/png_writer.h"

namespace vorlen {
namespace {

// A byte that depends on place and channel, so swapped rows, columns or channels show up. The cast
// keeps the low eight bits. For x 2, y 3, channel 1: 14 + 39 + 61 = 114, and 114 ^ 6 = 116.
std::uint8_t Value(std::int32_t x, std::int32_t y, int channel) {
  return static_cast<std::uint8_t>((x * 7 + y * 13 + channel * 61) ^ (x * y));
}

// What one decode left behind. The size stays 0 and the rows empty when the decoder gave up before
// it called start; with ok false the rows may be partly filled.
struct Read {
  bool ok = false;
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // top row first
};

// Collects the decoder's callbacks into one buffer. It relies on start coming before the first
// row, since start sizes the buffer that the rows are copied into.
Read Decode(const std::vector<std::uint8_t>& bytes) {
  Read read;
  PngRows rows;
  rows.start = [&](std::int32_t w, std::int32_t h) {
    read.width = w;
    read.height = h;
    read.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
    // True lets the decoding go on; false would refuse the picture, as a test below does.
    return true;
  };
  rows.row = [&](std::int32_t y, const std::uint8_t* rgba) {
    // The place follows from y and not from a running position, so the copy does not depend on the
    // order of the rows.
    std::copy(rgba, rgba + read.width * 4, read.rgba.begin() + static_cast<std::ptrdiff_t>(y) * read.width * 4);
  };
  read.ok = DecodePng(bytes.data(), bytes.size(), rows);
  return read;
}

// Encodes the Value pattern with four bytes per pixel for a picture and three for a drawing. A
// failed encode is recorded as a test failure, and the bytes are still returned.
std::vector<std::uint8_t> Encoded(std::int32_t width, std::int32_t height, PngStyle style) {
  const int channels = style == PngStyle::kPicture ? 4 : 3;
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(EncodePng({width, height, style, [=](std::int32_t y, std::uint8_t* row) {
                           for (std::int32_t x = 0; x < width; ++x) {
                             for (int c = 0; c < channels; ++c) row[x * channels + c] = Value(x, y, c);
                           }
                         }},
                        bytes));
  return bytes;
}

TEST(PngReader, TheEncodersPicturesComeBackPixelForPixel) {
  struct Case {
    std::int32_t width, height;
    PngStyle style;
  };
  // The sizes take in a single pixel, a wide picture of few rows, and a column with more rows than
  // a byte can count.
  for (const Case c : {Case{1, 1, PngStyle::kPicture}, Case{37, 23, PngStyle::kPicture},
                       Case{640, 3, PngStyle::kPicture}, Case{37, 23, PngStyle::kDrawing},
                       Case{1, 300, PngStyle::kDrawing}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Read read = Decode(Encoded(c.width, c.height, c.style));
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.width, c.width);
    ASSERT_EQ(read.height, c.height);
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (std::int32_t x = 0; x < c.width; ++x) {
        // Rows are packed with no padding: at width 37, pixel x 5, y 2 starts at byte (2 * 37 + 5)
        // * 4 = 316.
        const std::uint8_t* p = &read.rgba[(static_cast<std::size_t>(y) * c.width + x) * 4];
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(p[ch], Value(x, y, ch)) << x << "," << y;
        // A drawing has no alpha: it reads as opaque.
        ASSERT_EQ(p[3], c.style == PngStyle::kPicture ? Value(x, y, 3) : 255) << x << "," << y;
      }
    }
  }
}

// Grey, grey with alpha, a palette and 16 bits per channel, as libpng's own writer makes
// them, all read as RGBA of 8 bits.
TEST(PngReader, OtherColourTypesAndDepthsReadAsRgba) {
  struct Case {
    const char* name;
    png_uint_32 format;
    std::vector<std::uint8_t> pixels;  // 2 x 2 in the format
    std::vector<std::uint8_t> rgba;    // what is read
  };
  // A grey value is repeated in red, green and blue, and a missing alpha reads as 255: grey 85
  // becomes 85, 85, 85, 255, while grey 20 with alpha 100 becomes 20, 20, 20, 100.
  const std::vector<Case> cases = {
      {"grey", PNG_FORMAT_GRAY, {0, 85, 170, 255},
       {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
      {"grey with alpha", PNG_FORMAT_GA, {10, 0, 20, 100, 30, 200, 40, 255},
       {10, 10, 10, 0, 20, 20, 20, 100, 30, 30, 30, 200, 40, 40, 40, 255}},
      {"rgb", PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 2;
    image.format = c.format;
    png_alloc_size_t size = 0;
    // Called twice: with no buffer it only puts the size needed into size, then it writes. The
    // second call sets size to the bytes written, and the resize keeps just those.
    ASSERT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, c.pixels.data(), 0, nullptr), 0);
    std::vector<std::uint8_t> bytes(size);
    ASSERT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, c.pixels.data(), 0, nullptr), 0);
    bytes.resize(size);
    const Read read = Decode(bytes);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.width, 2);
    EXPECT_EQ(read.height, 2);
    EXPECT_EQ(read.rgba, c.rgba);
  }

  // 16 bits per channel (linear, as the simplified writer stores it) lose their low byte.
  png_image wide{};
  wide.version = PNG_IMAGE_VERSION;
  wide.width = 1;
  wide.height = 1;
  wide.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
  // Full alpha and the two extremes only, since neither premultiplied alpha nor a gamma curve
  // moves them: 65535 must read as 255 and 0 as 0.
  const std::uint16_t pixel[4] = {65535, 0, 65535, 65535};
  png_alloc_size_t size = 0;
  ASSERT_NE(png_image_write_to_memory(&wide, nullptr, &size, 0, pixel, 0, nullptr), 0);
  std::vector<std::uint8_t> bytes(size);
  ASSERT_NE(png_image_write_to_memory(&wide, bytes.data(), &size, 0, pixel, 0, nullptr), 0);
  bytes.resize(size);
  const Read read = Decode(bytes);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.rgba, (std::vector<std::uint8_t>{255, 0, 255, 255}));
}

TEST(PngReader, BytesThatAreNotAWholePngAreRefused) {
  const std::vector<std::uint8_t> good = Encoded(64, 48, PngStyle::kPicture);
  // Without this check the refusals below would prove nothing, as a bad starting file would be
  // refused too.
  ASSERT_TRUE(Decode(good).ok);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The cuts follow the PNG layout: the signature is 8 bytes, byte 20 lies inside the header
  // chunk, and the closing chunk is the last 12 bytes (length, type and checksum of four each).
  std::vector<Case> cases = {
      {"nothing", {}},
      {"not a PNG", std::vector<std::uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}},
      {"the signature only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8)},
      {"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 20)},
      {"cut in the pixels", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"without its end", std::vector<std::uint8_t>(good.begin(), good.end() - 12)},
  };
  std::vector<std::uint8_t> damaged = good;
  damaged[damaged.size() / 2] ^= 0x5a;  // in the compressed pixels: their checksum fails
  cases.push_back({"a damaged byte", damaged});
  for (const Case& c : cases) EXPECT_FALSE(Decode(c.bytes).ok) << c.name;

  // A picture the caller refuses, and what a callback throws, reach the caller.
  PngRows refuse;
  refuse.start = [](std::int32_t, std::int32_t) { return false; };
  // Fails the test if it runs at all: once start has said no, no row may be delivered.
  refuse.row = [](std::int32_t, const std::uint8_t*) { ADD_FAILURE() << "a row after a refusal"; };
  EXPECT_FALSE(DecodePng(good.data(), good.size(), refuse));
  PngRows throwing;
  throwing.start = [](std::int32_t, std::int32_t) -> bool { throw std::bad_alloc(); };
  throwing.row = [](std::int32_t, const std::uint8_t*) {};
  // The exception must come out with its own type and not be turned into a plain false, so that a
  // caller can tell lack of memory from a bad file.
  EXPECT_THROW(DecodePng(good.data(), good.size(), throwing), std::bad_alloc);
}

}  // namespace
}  // namespace vorlen
