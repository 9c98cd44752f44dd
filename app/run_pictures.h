#pragma once
// The pictures of `vorlen run`: one capture after every step on the calling thread, and
// the Save images sequence at the end.

#include <memory>

#include "commands.h"
#include "engine/layer_stack.h"

namespace vorlen {

class PictureRun {
 public:
  virtual ~PictureRun() = default;
  // Captures the picture of a finished step.
  virtual void StepDone(LayerStack& stack, const ProcessStep& step) = 0;
  // Saves every picture (into --out DIR or the time-stamped folder beside the process
  // file) with the log lines of Save images; 1 when the folder or a picture fails.
  virtual int Save(const RunOptions& options, MessageLog& log) = 0;
  // Deletes the GL objects of the stack before it is destroyed.
  virtual void Finish(LayerStack& stack) = 0;
};

// Makes the off-screen context; on failure prints "Could not initialize graphics" to
// standard error and returns null.
std::unique_ptr<PictureRun> StartPictureRun(MessageLog& log);

}  // namespace vorlen
