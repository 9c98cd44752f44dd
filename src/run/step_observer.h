#pragma once
// What happens after a step of a run: the picture, and whatever else looks at the
// structure a step left (history, exports, sections, measurements). RunProcess calls
// every observer on the thread that runs it, in the order they were given, once a step
// has completed; the window's controller hands the calls to its own thread.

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
  // False for an observer that looks only at the step number and title: when no observer
  // reads the layers, the snapshot carries no arrays, and the stack is spared copying
  // arrays it would otherwise have handed out.
  virtual bool ReadsLayers() const { return true; }
};

}  // namespace vorlen
