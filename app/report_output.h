#pragma once
// The report folder of a command-line run (`vorlen report`, `vorlen run --report DIR`):
// index.html with the page, and the step pictures beside it in pictures/.
//
// A sweep's report is the same call with its results: the base process as `process`, no
// `report` (or that of one variant it shows in 3-D), its results table in `tables` (one
// row per variant, the varied values and the measurements as columns, `marked` on the rows
// that break a limit) and its plots in `plots` (each the SVG text of one plot, as Cairo's
// SVG surface writes it into memory; see section/section_svg.cpp):
//
//   ReportInputs inputs;
//   inputs.layout = layout;  inputs.process_path = process_path;  inputs.process = &base;
//   inputs.tables.push_back({"Results", {"variant", "etch.depth", "gap"}, rows, broken});
//   inputs.plots.push_back({"gap against etch.depth", svg_text});
//   SaveReport(inputs, folder / "report", false, log);

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "engine/grid.h"
#include "measure/measurement_recorder.h"
#include "process/process_file.h"
#include "render/step_image.h"
#include "shell/kept_picture.h"
#include "report/report_observer.h"
#include "report/report_page.h"

namespace vorlen {

struct ReportInputs {
  std::filesystem::path layout;        // as given
  std::filesystem::path process_path;  // as given
  const ProcessFile* process = nullptr;
  const Grid* grid = nullptr;  // of the run's structure; may be null
  const ReportObserver* report = nullptr;  // null: no steps, 3-D view or sections
  const std::vector<KeptPicture>* images = nullptr;  // null or empty: no pictures
  // PNG files of those pictures written already (by the run), in the same order: copied
  // into the report instead of encoded again. Empty: every picture is encoded.
  std::vector<std::filesystem::path> picture_files;
  const std::vector<double>* seconds = nullptr;  // per step that ran, in order
  const MeasurementRecorder* measurements = nullptr;
  // Said under the page's heading when the run did not go through (a stopped run).
  std::string notice;
  // Tables and plots a caller adds (a sweep's results).
  std::vector<ReportTable> tables;
  std::vector<ReportFigure> plots;
};

// The page of a finished run.
ReportPage MakeReportPage(const ReportInputs& inputs);

// The notice of a run that did not go through, for ReportInputs::notice: "Stopped after
// step K of N: …" or "The run failed after step K of N: …" (K the last step the page
// lists; failed also when a step's picture could not be written); empty for a run that
// went through.
std::string RunNotice(bool stopped, bool failed, const ReportObserver& report, std::size_t step_count);

// Writes the page and its pictures into `folder` (created when missing; when must_be_new,
// a new folder: `folder` or, when that exists, "folder (2)" …), logging "Report saved to \"{}\"" or an ERROR line. False on any
// failure.
bool SaveReport(const ReportInputs& inputs, const std::filesystem::path& folder, bool must_be_new,
                MessageLog& log);

// The pictures' time-stamped folder beside the process file, with "report" in its name.
std::filesystem::path ReportFolderName(const std::filesystem::path& process);

}  // namespace vorlen
