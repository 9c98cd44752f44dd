/*
 * Turns the results of a run into a report folder on disk. SaveReport makes the folder, puts the
 * step pictures into pictures/ in parallel, removes step pictures left from an earlier page, and
 * only then builds the page with MakeReportPage and writes it. The page links its pictures by the
 * same file name the writer and the clean-up use, so the three must keep sharing that one
 * function. A failed picture costs only that picture and the return value, while a failed folder
 * or page ends the save.
 */
#include "report_output.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <new>
#include <optional>
#include <set>
#include <system_error>

#include "base/debug_trace.h"
#include "base/new_folder.h"
#include "base/parallel.h"
#include "base/platform.h"
#include "base/steady_clock.h"
#include "base/step_file_name.h"
#include "process/text_lines.h"
#include "report/report_tables.h"
#include "shell/image_export.h"

namespace vorlen {
namespace {

std::string Now() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTime(now);
  char text[64];
  // strftime gives 0 when the text does not fit and leaves the buffer unspecified, so the date is
  // then empty.
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) > 0 ? text : "";
}

// A picture's file in the report: "{:03d} {title}.png", the step's files' name (the run's
// folder puts the picture's place in its list before it, the report does not).
std::string PictureFile(const KeptPicture& image) {
  return StepFileName(image.number, image.title, ".png");
}

// A folder written into again (--out DIR, a watch's re-runs) keeps no step picture of an
// earlier page: a step that is gone, or all of them for a page without pictures. Only
// files named as step pictures are removed.
void RemoveOtherStepPictures(const std::filesystem::path& pictures,
                             const std::vector<KeptPicture>* images) {
  std::error_code ec;
  if (!std::filesystem::is_directory(pictures, ec)) return;
  std::set<std::string> kept;
  if (images != nullptr) {
    for (const KeptPicture& image : *images) kept.insert(PictureFile(image));
  }
  // The size test comes first because it guards the indexing and the compare. Three digits, a
  // space and ".png" make 8 characters, so a name needs at least one more: "007 Etch.png" matches,
  // "007 .png" and "notes.png" do not and stay in the folder.
  const auto step_picture = [](const std::string& name) {
    return name.size() > 8 && std::isdigit(static_cast<unsigned char>(name[0])) &&
           std::isdigit(static_cast<unsigned char>(name[1])) &&
           std::isdigit(static_cast<unsigned char>(name[2])) && name[3] == ' ' &&
           name.compare(name.size() - 4, 4, ".png") == 0;
  };
  for (const auto& entry : std::filesystem::directory_iterator(pictures, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || !step_picture(name) || kept.count(name) != 0) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

// The word goes in before the extension, so "etch.txt" is handed on as "etch report.txt" and the
// folder's name is then formed as for any process file.
std::filesystem::path ReportFolderName(const std::filesystem::path& process) {
  std::filesystem::path named = process;
  named.replace_filename(process.stem().string() + " report" + process.extension().string());
  return OutputFolderName(named);
}

// A failure wins when both flags are set. K is the number of the last step listed, or 0 when none
// is: stopped with step 3 listed last of 5 gives "Stopped after step 3 of 5".
std::string RunNotice(bool stopped, bool failed, const ReportObserver& report, std::size_t step_count) {
  if (!stopped && !failed) return {};
  const std::int32_t last = report.steps().empty() ? 0 : report.steps().back().number;
  if (failed) {
    return fmt::format("The run failed after step {} of {}: the page shows the steps up to there.",
                       last, step_count);
  }
  return fmt::format("Stopped after step {} of {}: the steps after it did not run.", last, step_count);
}

// The process pointer is required and read unchecked; the grid, report, images, seconds and
// measurements may each be null, which leaves their part of the page out.
ReportPage MakeReportPage(const ReportInputs& inputs) {
  ReportPage page;
  const ProcessFile& process = *inputs.process;
  ReportHeader& h = page.header;
  h.title = "Vorlen report: " + inputs.process_path.filename().string();
  h.layout = inputs.layout.string();
  h.cell = process.cell_name;
  // Shown as lower corner to upper corner, then the size: an origin of 1, 2 with a window of 4 by
  // 3 reads "1, 2 to 5, 5 um (4 x 3 um)".
  h.window =
      fmt::format("{:g}, {:g} to {:g}, {:g} um ({:g} x {:g} um)", process.window_x,
                  process.window_y, process.window_x + process.window_dx,
                  process.window_y + process.window_dy, process.window_dx, process.window_dy);
  if (inputs.grid != nullptr) {
    const Grid& g = *inputs.grid;
    h.grid = fmt::format("{} x {} nodes, {:g} um apart (N {})", g.grid_n, g.grid_m, g.spacing,
                         process.grid_n);
  }
  h.process_file = inputs.process_path.string();
  // Read from disk while the page is made; a file that cannot be read gives an empty text and does
  // not fail the report.
  h.process_text = ReadWholeFile(inputs.process_path).value_or(std::string());
  h.date = Now();
  h.version = VORLEN_VERSION;
  h.notice = inputs.notice;

  if (inputs.report != nullptr) {
    const ReportObserver& report = *inputs.report;
    page.steps = report.steps();
    // Times and pictures are matched to steps by position, not by step number, so both lists must
    // be in the order of the steps. A shorter list is allowed: with 5 steps and 3 pictures the
    // last two steps get no picture.
    for (std::size_t i = 0; i < page.steps.size(); ++i) {
      if (inputs.seconds != nullptr && i < inputs.seconds->size()) {
        page.steps[i].seconds = (*inputs.seconds)[i];
      }
      if (inputs.images != nullptr && i < inputs.images->size()) {
        page.steps[i].picture = UrlPath("pictures/" + PictureFile((*inputs.images)[i]));
      }
    }
    page.camera =
        FileCamera(process.window_dx, process.window_dy, report.top(), process.camera_angle);
    page.meshes = report.meshes();
    page.sections = report.sections();
  }
  if (inputs.measurements != nullptr) {
    const std::vector<MeasurementRow> rows = inputs.measurements->Rows();
    page.tables.push_back(MeasurementsTable(rows));
  }
  page.tables.insert(page.tables.end(), inputs.tables.begin(), inputs.tables.end());
  page.plots = inputs.plots;
  return page;
}

bool SaveReport(const ReportInputs& inputs, const std::filesystem::path& wanted, bool must_be_new,
                MessageLog& log) {
  const std::optional<std::filesystem::path> made =
      MakeOutputFolder(must_be_new ? std::nullopt : std::optional(wanted), wanted);
  if (!made) {
    log.AddLine(fmt::format("ERROR: Could not create output folder \"{}\"", wanted.string()));
    return false;
  }
  // The folder made can differ from the one asked for when it must be new, so the paths below
  // build on this one.
  const std::filesystem::path& folder = *made;
  std::error_code ec;
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  // Bytes rather than vector<bool>, whose packed bits would make neighbouring elements a data race
  // between the threads below.
  std::vector<char> written;  // per picture
  if (inputs.images != nullptr && !inputs.images->empty()) {
    const std::filesystem::path pictures = folder / "pictures";
    std::filesystem::create_directories(pictures, ec);
    // One picture per thread: each PNG is encoded on one.
    const std::vector<KeptPicture>& images = *inputs.images;
    written.assign(images.size(), 0);
    std::vector<std::string> reasons(images.size());
    // Each pass touches only its own elements of written and reasons, so no lock is needed. The
    // log lines wait until the loop is done and so come out in picture order.
    ParallelFor(0, static_cast<std::int64_t>(images.size()), [&](std::int64_t i) {
      const auto k = static_cast<std::size_t>(i);
      const KeptPicture& image = images[k];
      const std::filesystem::path target = pictures / PictureFile(image);
      std::error_code copy_error;
      // A copy that fails is not an error yet: the picture is then encoded from its kept pixels.
      if (k < inputs.picture_files.size() &&
          std::filesystem::copy_file(inputs.picture_files[k], target,
                                     std::filesystem::copy_options::overwrite_existing,
                                     copy_error)) {
        written[k] = 1;
        return;
      }
      try {
        StepImage pixels;
        if (!UnpackPicture(image, pixels)) {
          reasons[k] = "the picture has no pixels kept";
          return;
        }
        if (const auto failure = WritePngReported(pixels, target)) {
          reasons[k] = failure->reason;
          return;
        }
        written[k] = 1;
      } catch (const std::bad_alloc&) {
        // Caught inside the pass, so that running out of memory loses this picture and not the
        // whole report.
        reasons[k] = "out of memory";
      }
    });
    for (std::size_t i = 0; i < images.size(); ++i) {
      if (written[i] != 0) continue;
      log.AddLine(fmt::format("ERROR: could not write {}: {}",
                              (pictures / PictureFile(images[i])).string(), reasons[i]));
      ok = false;
    }
  }
  const double picture_seconds = ElapsedSeconds(start);
  RemoveOtherStepPictures(folder / "pictures", inputs.images);
  ReportPage page = MakeReportPage(inputs);
  // A picture that could not be written is not shown as a broken image.
  for (std::size_t i = 0; i < written.size() && i < page.steps.size(); ++i) {
    // Without images the written list is empty and this loop does nothing.
    if (written[i] == 0) page.steps[i].picture.clear();
  }
  if (const auto failure = WriteReport(page, folder)) {
    log.AddLine(fmt::format("ERROR: {}", *failure));
    return false;
  }
  DebugTrace("Report: pictures {:.1f} ms, page {:.1f} ms", picture_seconds * 1e3,
             (ElapsedSeconds(start) - picture_seconds) * 1e3);
  // Logged even when some pictures failed, since the page is there without them; the result is
  // still false then.
  log.AddLine(fmt::format("Report saved to \"{}\"", (folder / "index.html").string()));
  return ok;
}

}  // namespace vorlen
