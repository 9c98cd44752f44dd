#pragma once
// What happens after a step of a run: the picture, and whatever else looks at the
// structure a step left (history, exports, sections). The run controller calls every
// observer on the main thread, in the order they were added, once a step has completed.

#include <stdexcept>

#include "engine/structure_snapshot.h"
#include "process/process_file.h"

namespace vorlen {

// Thrown by an observer that has logged its own ERROR line: the run ends as a failed step
// does, without a second line for it.
class ObserverFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StepObserver {
 public:
  virtual ~StepObserver() = default;
  // A step completed; snapshot is the structure it left. An exception ends the run with
  // the step-failure line, as a failure of the step itself would.
  virtual void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) = 0;
  // The run ended; completed is false when a step or an observer failed.
  virtual void RunEnded(bool completed) { (void)completed; }
};

}  // namespace vorlen
