// The one name of a step's outputs: number and title, fit for a file name.

#include "base/step_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlen {
namespace {

TEST(StepFileName, NumbersTitlesAndExtensions) {
  struct Case {
    std::int32_t number;
    const char* title;
    const char* extension;
    const char* name;  // StepName
    const char* file;  // StepFileName
  };
  const Case cases[] = {
      {1, "Substrate", ".png", "001 Substrate", "001 Substrate.png"},
      {12, "anchor photo", ".glb", "012 anchor photo", "012 anchor photo.glb"},
      {1234, "a/b/c", ".svg", "1234 a/b/c", "1234 a_b_c.svg"},
      // A picture's own name as the title: Save images puts its position before it.
      {3, "007 gate photo", ".bmp", "003 007 gate photo", "003 007 gate photo.bmp"},
      {4, "photo mask/1", "", "004 photo mask/1", "004 photo mask_1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StepName(c.number, c.title), c.name) << c.title;
    EXPECT_EQ(StepFileName(c.number, c.title, c.extension), c.file) << c.title;
  }
}

}  // namespace
}  // namespace vorlen
