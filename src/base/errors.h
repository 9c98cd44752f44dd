#pragma once
// The one exception type of the setup and the extraction: they write their error line to
// the log first and then throw it; the Run command catches it and ends. Steps that fail
// on a worker thread are turned into a log line by the run loop, never left to escape.

#include <stdexcept>
#include <string>

namespace vorlen {

class SetupError : public std::runtime_error {
 public:
  explicit SetupError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace vorlen
