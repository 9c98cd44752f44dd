#pragma once
// The commands of the vorlen binary. Each returns its exit code (exit_codes.h); the
// message log goes to standard output, anything else to standard error.

#include <filesystem>
#include <optional>
#include <string>

namespace vorlen {

class MessageLog;

enum ExitCode : int {
  kExitOk = 0,
  kExitInputFault = 1,  // a fault in the inputs, reported in the log
  kExitUsage = 2,
  kExitSystem = 3,  // the system could not do its job (no GL context, no colour table)
};

int RunCellsCommand(const std::filesystem::path& layout, MessageLog& log);

int RunCheckCommand(const std::filesystem::path& process,
                    const std::optional<std::filesystem::path>& layout, MessageLog& log);
// The structure setup part of `check --gds`: loads the layout and builds the stack.
int RunSetupCheck(const std::filesystem::path& process, const std::filesystem::path& layout,
                  MessageLog& log);

struct RunOptions {
  std::filesystem::path layout;
  std::filesystem::path process;
  std::optional<std::filesystem::path> out;  // --out DIR
  std::string format = "bmp";                // bmp or png
  bool no_images = false;
};
int RunRunCommand(const RunOptions& options, MessageLog& log);

int RunGuiCommand(int argc, char** argv);

// Loads colors.txt; on failure prints the message to standard error. True on success.
bool LoadColorsForCli();

}  // namespace vorlen
