#pragma once
// What a long run shows while it goes, on a terminal only: the step about to run, "step k
// of n" and an estimate of the time left. The message log keeps standard output; this
// goes to standard error, so a log piped into a file stays the same.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/steady_clock.h"
#include "run/step_observer.h"

namespace vorlen {

// "12 s", "3 min 05 s", "1 h 20 min": whole seconds, rounded up, never "0 s".
std::string TimeLeftText(double seconds);

// "step 3 of 12: anchor photo, about 20 s left" (without the estimate when there is none).
std::string ProgressText(std::int32_t step, std::int32_t steps, std::string_view title,
                         std::optional<double> seconds_left);

class TerminalProgress final : public StepObserver {
 public:
  // The run's steps, asked for when the first step has completed (the structure setup has
  // read them by then); null or empty: nothing is shown.
  using StepList = std::function<const std::vector<ProcessStep>*()>;
  // in_place: one line, rewritten for every step and erased at the end (for a terminal
  // that shows nothing else); else one line per step.
  TerminalProgress(std::FILE* out, bool in_place, StepList steps);

  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override;
  void RunEnded(bool completed) override;
  bool ReadsLayers() const override { return false; }

 private:
  void Show(const std::string& text);

  std::FILE* out_;
  bool in_place_;
  StepList steps_;
  bool shown_ = false;
  // From the end of the first step, which only lays the substrate: the later steps give
  // the rate of the estimate.
  std::chrono::steady_clock::time_point first_done_;
};

// The progress of a command-line run of the steps `steps` names, or null when standard
// error is not a terminal. In place when standard output goes elsewhere. Add it as the
// run's last observer, so its estimate includes the pictures and files of each step.
std::unique_ptr<StepObserver> MakeTerminalProgress(TerminalProgress::StepList steps);

}  // namespace vorlen
