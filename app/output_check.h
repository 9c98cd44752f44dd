#pragma once
// The size check of a run's outputs before its first step (run/output_space.h), with the
// plan of each command: what it writes, for which steps, into which folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "commands.h"
#include "export/step_export.h"
#include "section/cut_line.h"
#include "section/section_drawing.h"
#include "sweep/sweep_session.h"

namespace vorlen {

class MessageLog;
struct LayerStack;

// The --out DIR (or --export DIR, --report DIR) a command writes into, made when it is
// missing, before the first step: a file there, or a folder that cannot be made, would
// otherwise be found only after the last step. Logs the ERROR line of the Save images
// wording (`export_wording`: that of the exported files) and gives false then.
bool CheckOutFolder(const std::filesystem::path& folder, MessageLog& log, bool export_wording = false);

// The pictures, exports and dumps of `vorlen run` from step first_step (0-based) on; false
// with the ERROR line logged when they do not fit.
bool CheckRunOutputsFit(const RunOptions& options, bool pictures, const LayerStack& stack,
                        std::size_t first_step, MessageLog& log);

// The sections of the chosen steps along the clipped line into `folder`, and the dumps.
bool CheckSectionOutputsFit(SectionFormat format, const ExportSteps& steps, const CutLine& line,
                            const LayerStack& stack, const std::filesystem::path& folder,
                            MessageLog& log);

// The dumps of a run that writes nothing else in bulk (`vorlen measure`).
bool CheckDumpOutputsFit(const LayerStack& stack, MessageLog& log);

// The pictures, 3-D views and sections of `vorlen report` into its folder, and the dumps;
// `lines` are the clipped cut lines.
bool CheckReportOutputsFit(const ReportOptions& options, const ExportSteps& steps,
                           const std::vector<CutLine>& lines, bool pictures, const LayerStack& stack,
                           MessageLog& log);

// What a sweep writes into each variant's folder.
struct SweepOutputs {
  bool pictures = false;
  bool all_pictures = false;  // every step's picture, not the last one's only
  std::optional<ExportFormats> exports;
  ExportSteps export_steps;
};

// The pictures, exports and dumps of the sweep's variants in `order` into `folder`, before
// the first of them runs.
bool CheckSweepOutputsFit(const PreparedSweep& sweep, const std::vector<ScheduledVariant>& order,
                          const SweepOutputs& outputs, const std::filesystem::path& folder,
                          MessageLog& log);

}  // namespace vorlen
