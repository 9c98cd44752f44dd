/*
 * Checks the progress texts at two levels: the formatting functions directly, then the observer's
 * real output, written to a temporary file and read back. The fixture hands the observer its step
 * list through a callback and reports each step done in order before ending the run. Estimates
 * there depend on the clock, so those tests match the text only up to the time.
 */
#include "shell/terminal_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vorlen {
namespace {

// 59.5 rounds up to 60 and so carries into "1 min 00 s", while zero still shows "1 s". From 3600
// on the seconds are dropped: 4830 is 1 h 20 min 30 s and shows as "1 h 20 min".
TEST(TerminalProgressTest, TimeLeftIsWholeSecondsRoundedUp) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0.0, "1 s"},         {0.2, "1 s"},           {12.0, "12 s"},
      {59.5, "1 min 00 s"}, {185.0, "3 min 05 s"},  {3599.0, "59 min 59 s"},
      {3600.0, "1 h 00 min"}, {4830.0, "1 h 20 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
}

TEST(TerminalProgressTest, TextNamesTheStepAndItsPlace) {
  EXPECT_EQ(ProgressText(3, 12, "anchor photo", 20.0), "step 3 of 12: anchor photo, about 20 s left");
  // Without an estimate the whole ", about ... left" part is dropped.
  EXPECT_EQ(ProgressText(2, 12, "sac_oxide deposition", std::nullopt),
            "step 2 of 12: sac_oxide deposition");
}

class TerminalProgressRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    for (const char* title : {"Substrate", "ox deposition", "mask photo", "ox_open etching"}) {
      ProcessStep step;
      step.title = title;
      steps_.push_back(step);
    }
  }
  void TearDown() override { std::fclose(out_); }

  // Runs every step through the observer, then ends the run; returns what it wrote.
  std::string Run(bool in_place) {
    TerminalProgress progress(out_, in_place, [this] { return &steps_; });
    for (std::size_t k = 0; k < steps_.size(); ++k) {
      StructureSnapshot snapshot;
      // Step numbers start at 1, the index at 0.
      snapshot.step_number = static_cast<std::int32_t>(k + 1);
      progress.StepDone(snapshot, steps_[k]);
    }
    progress.RunEnded(true);
    std::string text;
    // C requires a reposition between writing and reading the same stream; this also goes back to
    // the first byte.
    std::rewind(out_);
    // An int, so that EOF stays distinct from every byte value.
    for (int c = std::fgetc(out_); c != EOF; c = std::fgetc(out_)) text += static_cast<char>(c);
    return text;
  }

  std::FILE* out_ = nullptr;
  std::vector<ProcessStep> steps_;
};

// Each line announces the step that starts next; after the first real step there is an
// estimate; the last step's completion announces nothing.
TEST_F(TerminalProgressRunTest, OneLinePerStepAfterTheSubstrate) {
  const std::string text = Run(false);
  // rfind at position 0 is a starts-with test. Only the substrate is done by now, so this line
  // carries no estimate.
  EXPECT_EQ(text.rfind("step 2 of 4: ox deposition\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nstep 3 of 4: mask photo, about "), std::string::npos) << text;
  EXPECT_NE(text.find("\nstep 4 of 4: ox_open etching, about "), std::string::npos) << text;
  EXPECT_EQ(text.find("of 4: Substrate"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

// In place: each text rewrites the line, and the end of the run erases it.
TEST_F(TerminalProgressRunTest, InPlaceRewritesOneLineAndErasesItAtTheEnd) {
  const std::string text = Run(true);
  // "\r" returns to the start of the line and "\033[K" erases from there to its end, so a shorter
  // text leaves no remains of a longer one.
  EXPECT_EQ(text.rfind("\r\033[Kstep 2 of 4: ox deposition\r\033[Kstep 3 of 4", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  // The erase sequence is four characters long, and no text may follow it.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << text;
}

// A null step list silences both calls, even the erase that ends an in-place run.
TEST_F(TerminalProgressRunTest, NothingWithoutTheStepList) {
  TerminalProgress progress(out_, true, [] { return nullptr; });
  StructureSnapshot snapshot;
  snapshot.step_number = 1;
  progress.StepDone(snapshot, ProcessStep{});
  progress.RunEnded(false);
  // The position is still 0 only if nothing was written.
  EXPECT_EQ(std::ftell(out_), 0);
}

}  // namespace
}  // namespace vorlen
