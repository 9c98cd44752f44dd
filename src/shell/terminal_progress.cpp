/*
 * Turns each completed step into a line naming the step that runs next, with a time estimate
 * extrapolated from the steps finished since the first. StepDone works out the numbers,
 * ProgressText words them and Show writes them, while RunEnded erases a line that was rewritten in
 * place. The estimate depends on step 1 being reported first, as that call sets first_done_.
 */
#include "shell/terminal_progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/platform.h"

namespace vorlen {

std::string TimeLeftText(double seconds) {
  // Rounding up comes before the choice of unit, so 59.2 becomes 60 and reads "1 min 00 s", not
  // "60 s".
  const auto whole = static_cast<std::int64_t>(std::max(1.0, std::ceil(seconds)));
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) return fmt::format("{} min {:02d} s", whole / 60, whole % 60);
  return fmt::format("{} h {:02d} min", whole / 3600, whole % 3600 / 60);
}

std::string ProgressText(std::int32_t step, std::int32_t steps, std::string_view title,
                         std::optional<double> seconds_left) {
  std::string text = fmt::format("step {} of {}: {}", step, steps, title);
  if (seconds_left) text += fmt::format(", about {} left", TimeLeftText(*seconds_left));
  return text;
}

TerminalProgress::TerminalProgress(std::FILE* out, bool in_place, StepList steps)
    : out_(out), in_place_(in_place), steps_(std::move(steps)) {}

void TerminalProgress::StepDone(const StructureSnapshot& snapshot, const ProcessStep&) {
  const std::vector<ProcessStep>* steps = steps_ ? steps_() : nullptr;
  if (steps == nullptr || steps->empty()) return;
  const std::int32_t done = snapshot.step_number;  // the substrate is step 1
  const auto count = static_cast<std::int32_t>(steps->size());
  if (done <= 1) first_done_ = std::chrono::steady_clock::now();
  if (done < 1 || done >= count) return;  // the last one: RunEnded clears the line
  std::optional<double> left;
  // Mean time of the done - 1 steps since the first, times the steps still to run: 3 of 12 done
  // and 10 s elapsed give 10 / 2 * 9 = 45 s. After step 1 the divisor would be 0, so that line has
  // no estimate.
  if (done >= 2) {
    left = ElapsedSeconds(first_done_) / static_cast<double>(done - 1) *
           static_cast<double>(count - done);
  }
  // Index done, counted from 0, is step done + 1, the one about to run.
  Show(ProgressText(done + 1, count, (*steps)[static_cast<std::size_t>(done)].title, left));
}

void TerminalProgress::RunEnded(bool) {
  if (in_place_ && shown_) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
  }
  shown_ = false;
}

void TerminalProgress::Show(const std::string& text) {
  if (in_place_) {
    std::fprintf(out_, "\r\033[K%s", text.c_str());
  } else {
    std::fprintf(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
  shown_ = true;
}

std::unique_ptr<StepObserver> MakeTerminalProgress(TerminalProgress::StepList steps) {
  if (!IsTerminal(StandardStream::kError)) return nullptr;
  // With the log on the same terminal a rewritten line would be cut into by the log's.
  const bool in_place = !IsTerminal(StandardStream::kOutput);
  return std::make_unique<TerminalProgress>(stderr, in_place, std::move(steps));
}

}  // namespace vorlen
