// A kept picture is its pixels compressed: every byte comes back (the alpha too, which
// Save images' BMP files carry), and pictures without whole pixels or with damaged bytes
// are kept or read as "no pixels", never as other pixels.

#include "shell/kept_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlen {
namespace {

StepImage Pattern(std::int32_t width, std::int32_t height) {
  StepImage image;
  image.width = width;
  image.height = height;
  image.name = "007 poly etch";
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 4093) & 0xff);
  }
  return image;
}

TEST(KeptPicture, EveryByteComesBack) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{641, 37}}) {
    const StepImage taken = Pattern(width, height);
    const KeptPicture kept = KeepPicture(taken, 9);
    EXPECT_EQ(kept.name, taken.name);
    EXPECT_EQ(kept.width, width);
    EXPECT_EQ(kept.height, height);
    EXPECT_EQ(kept.serial, 9u);
    ASSERT_FALSE(kept.png.empty());
    StepImage back;
    ASSERT_TRUE(UnpackPicture(kept, back));
    EXPECT_EQ(back.name, taken.name);
    EXPECT_EQ(back.width, width);
    EXPECT_EQ(back.height, height);
    EXPECT_TRUE(back.pixels == taken.pixels) << width << " x " << height;
  }
}

TEST(KeptPicture, NoPixelsOrDamagedBytesReadAsNoPixels) {
  StepImage empty = Pattern(4, 3);
  empty.pixels.clear();
  StepImage short_of_pixels = Pattern(4, 3);
  short_of_pixels.pixels.pop_back();
  for (const StepImage& image : {empty, short_of_pixels}) {
    const KeptPicture kept = KeepPicture(image, 1);
    EXPECT_TRUE(kept.png.empty());
    EXPECT_EQ(kept.serial, 0u);
    StepImage back = Pattern(2, 2);
    EXPECT_FALSE(UnpackPicture(kept, back));
    EXPECT_EQ(back.name, image.name);
    EXPECT_TRUE(back.pixels.empty());
  }

  const KeptPicture good = KeepPicture(Pattern(64, 48), 2);
  KeptPicture cut = good;
  cut.png.resize(cut.png.size() / 2);
  KeptPicture resized = good;  // bytes of another size than the picture says
  resized.width = 32;
  for (const KeptPicture& kept : {cut, resized}) {
    StepImage back;
    EXPECT_FALSE(UnpackPicture(kept, back));
    EXPECT_TRUE(back.pixels.empty());
  }
}

}  // namespace
}  // namespace vorlen
