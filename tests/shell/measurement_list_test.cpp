// The Measurements list of both windows without a toolkit: the limit column, and what the
// caption says before there is anything to measure. (The values on a run's steps are the
// windows' tests: tests/shell/qt/measurements_window_test.cpp and the Win32 window test.)

#include "shell/measurement_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/platform.h"

namespace vorlen {
namespace {

TEST(MeasurementList, LimitTextNamesEachKindOfLimit) {
  struct Case {
    std::optional<double> min, max;
    const char* text;
  };
  const Case cases[] = {
      {0.09, 0.11, "0.09 to 0.11"},
      {0.3, std::nullopt, "at least 0.3"},
      {std::nullopt, 4.5, "at most 4.5"},
      {std::nullopt, std::nullopt, ""},
      {-1.25, 0.0, "-1.25 to 0"},
  };
  for (const Case& c : cases) {
    Measurement m;
    m.min = c.min;
    m.max = c.max;
    EXPECT_EQ(LimitText(m), c.text);
  }
}

TEST(MeasurementList, CaptionSaysWhyNothingIsShown) {
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  MeasurementList list;
  list.Show(nullptr, nullptr, log);
  EXPECT_EQ(list.caption(), "No measurements loaded");

  // A file but no run yet: it is not read until a run brings its process.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("vorlen_measurement_list_" + std::to_string(ProcessId()) + ".txt");
  std::ofstream(file) << "thickness -name t -layer nowhere -at 1,1\n";
  list.SetFile(file);
  list.Show(nullptr, nullptr, log);
  EXPECT_EQ(list.caption(), "Run a process to measure it");
  EXPECT_TRUE(sink->Lines().empty());

  // Read against a process that has no such layer: the fault is logged and stays shown.
  ProcessFile process;
  list.Show(&process, nullptr, log);
  EXPECT_EQ(list.caption(), "The measurement file has faults (see the messages)");
  EXPECT_FALSE(sink->Lines().empty());
  EXPECT_TRUE(list.rows().empty());
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace vorlen
