#pragma once
// The commands of the vorlen binary. Each returns its exit code (base/exit_codes.h); the
// message log goes to standard output, anything else to standard error.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "process/process_overrides.h"
#include "render/picture_settings.h"
#include "run/run_process.h"

namespace vorlen {

class MessageLog;
struct GdsDatabase;
struct LayerStack;
struct ProcessStep;

// With `layers`, also each cell's polygon counts per layer/datatype pair.
int RunCellsCommand(const std::filesystem::path& layout, bool layers, MessageLog& log);

int RunCheckCommand(const std::filesystem::path& process,
                    const std::optional<std::filesystem::path>& layout,
                    const std::vector<ProcessOverride>& overrides, MessageLog& log);
// The structure setup part of `check --gds`: loads the layout and builds the stack.
int RunSetupCheck(const std::filesystem::path& process, const std::filesystem::path& layout,
                  const ColorTable& colors, const std::vector<ProcessOverride>& overrides,
                  MessageLog& log);

struct RunOptions {
  std::filesystem::path layout;
  std::filesystem::path process;
  std::optional<std::filesystem::path> out;  // --out DIR
  std::string format = "bmp";                // bmp or png
  bool no_images = false;
  bool watch = false;                        // --watch
  std::optional<std::uint64_t> history_memory_mb;  // --history-memory MB (with --watch)
  std::optional<std::filesystem::path> export_dir;  // --export DIR
  std::string export_format = "glb";                 // --export-format glb,stl,vti
  std::string export_steps = "all";                  // --export-steps all|last|K[,K...]
  std::optional<std::filesystem::path> measure;      // --measure FILE
  std::string export_mesh = "full";                  // --export-mesh full|simplified
  std::optional<std::filesystem::path> report_dir;   // --report DIR
  PictureSettings picture;                           // --view AZ,EL,ZOOM and --width W
  std::vector<ProcessOverride> overrides;            // --set NAME.ARG=VALUE
};
int RunRunCommand(const RunOptions& options, MessageLog& log);

// The Load GDSII sequence of `cells`, for every command that loads a layout first: its
// log lines, then true when the database was read.
bool LoadLayoutForCli(const std::filesystem::path& layout, GdsDatabase& database,
                      MessageLog& log);
// Load GDSII and the Run command without pictures, for the commands that look at the
// steps through observers of their own (section, measure): the window's lines, then
// RunProcess with the observers and, on a terminal, the progress after them. kNoFile
// when the layout did not load.
RunResult RunWithObservers(const std::filesystem::path& layout, const std::filesystem::path& process,
                           const ColorTable& colors, const RunProcessOptions& options,
                           std::vector<StepObserver*> observers,
                            MessageLog& log, const std::vector<ProcessOverride>& overrides = {});
// Structure setup with the exit code of its fault (1 inputs, 3 memory), each logged as
// the Run command logs it; null on failure.
std::unique_ptr<LayerStack> SetUpStackForCli(const std::filesystem::path& process,
                                             const ColorTable& colors,
                                             const GdsDatabase& database, MessageLog& log,
                                             int& exit_code,
                                             const std::vector<ProcessOverride>& overrides = {});

// `vorlen section`: cross-sections of the chosen steps along a line.
struct SectionOptions {
  std::filesystem::path layout;
  std::filesystem::path process;
  std::string line;           // X0,Y0,X1,Y1 in micrometres
  std::string steps = "all";  // all, last or K[,K...] (the substrate is step 1)
  std::string format = "svg";
  std::optional<std::filesystem::path> out;
  double zscale = 0.0;  // 0: true scale or the automatic exaggeration
  std::vector<ProcessOverride> overrides;  // --set NAME.ARG=VALUE
};
int RunSectionCommand(const SectionOptions& options, MessageLog& log);

// `vorlen measure`: the measurements of a run without pictures.
struct MeasureOptions {
  std::filesystem::path layout;
  std::filesystem::path process;
  std::filesystem::path measurements;  // the measurement file
  std::optional<std::filesystem::path> out;
  std::string format = "csv";  // csv or json
  std::vector<ProcessOverride> overrides;  // --set NAME.ARG=VALUE
};
int RunMeasureCommand(const MeasureOptions& options, MessageLog& log);
// The folder beside the process file when --out is not given: "{stem} measurements {time}".
std::filesystem::path MeasureFolderName(const std::filesystem::path& process);

// `vorlen report`: a run with pictures written as one HTML page to share.
struct ReportOptions {
  std::filesystem::path layout;
  std::filesystem::path process;
  std::optional<std::filesystem::path> out;  // --out DIR
  std::string steps = "last";                // shown in 3-D and cut: all, last or K[,K...]
  std::vector<std::string> lines;            // --line X0,Y0,X1,Y1, any number
  std::optional<std::filesystem::path> measurements;  // --measure FILE
  bool no_images = false;                    // a page without the step pictures (no GL)
  PictureSettings picture;
  std::vector<ProcessOverride> overrides;    // --set NAME.ARG=VALUE
};
int RunReportCommand(const ReportOptions& options, MessageLog& log);

// `vorlen sweep`: variants of a process in one process, or as jobs of a plan.
struct SweepOptions {
  std::filesystem::path layout;
  std::filesystem::path process;
  std::vector<std::string> vary;  // NAME.ARG=V1,V2,... or NAME.ARG=FROM:TO:COUNT
  std::vector<std::string> set;   // NAME.ARG=VALUE for every variant
  std::string design = "grid";    // grid or random:N
  std::uint64_t seed = 1;
  std::optional<std::filesystem::path> measure;
  std::optional<std::filesystem::path> out;
  std::string images = "none";                  // none, last or all
  std::optional<std::string> export_formats;    // --export glb,stl,vti
  std::string export_steps = "last";            // --export-steps
  std::optional<std::uint64_t> memory_mb;       // --memory MB
  std::optional<std::int32_t> threads;          // --threads, when given
  bool plan = false;
  std::int32_t jobs = 1;
  std::optional<std::int32_t> job;
  bool collect = false;
  bool report = false;  // DIR/report/index.html with the results table and the plots
};
int RunSweepCommand(const SweepOptions& options, MessageLog& log);

// The window; with a layout it loads it and, with a process file too, runs that, as the
// two menu commands would.
struct GuiOptions {
  std::optional<std::filesystem::path> layout;
  std::optional<std::filesystem::path> process;
  std::optional<std::filesystem::path> measure;  // --measure FILE: the Measurements dock's
  std::optional<std::uint64_t> history_memory_mb;  // --history-memory MB
};
int RunGuiCommand(int argc, char** argv, const GuiOptions& open = {});

// Loads colors.txt, the table the command reads its process files with; on failure prints
// the message to standard error and gives nothing.
std::optional<ColorTable> LoadColorsForCli();

}  // namespace vorlen
