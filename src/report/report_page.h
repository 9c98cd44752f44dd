#pragma once
// The report page: one self-contained index.html that opens from the file system in any
// browser, with no network and no server. The page's scripts and data are inline (module
// scripts and fetch are refused on file://); the step pictures may be files beside it.
//
// A run fills a ReportPage (the header, the steps with their pictures and times, the 3-D
// steps, the sections, the measurements); a sweep adds its results as tables and its plots
// as figures. ReportHtml turns it into the page's text, WriteReport into a folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/step_meshes.h"

namespace vorlen {

struct ReportHeader {
  std::string title;         // the page's heading, e.g. the process file's name
  std::string layout;        // the layout file as given
  std::string cell;          // the cell simulated
  std::string window;        // "x0, y0 to x1, y1 um" as the caller words it
  std::string grid;          // nodes and spacing
  std::string process_file;  // the process file as given
  std::string process_text;  // its text, shown folded
  std::string date;          // local time of the run
  std::string version;       // Vorlen's
  // Said under the heading when the page is not of a whole run ("Stopped after step 8
  // of 14: …"); empty for a run that went through.
  std::string notice;
};

// One step of the run as the step list shows it. `picture` is a path relative to the page
// (a file beside index.html) or a data: URL; empty when the run made no pictures.
struct ReportStep {
  std::int32_t number = 0;  // the substrate is step 1
  std::string title;
  std::optional<double> seconds;
  std::string picture;
};

// The camera the pictures are taken from, in the 3-D view's coordinates: micrometres from
// the window's lower-left corner (x across, y into the window), z the height.
struct ReportCamera {
  double eye[3] = {0.0, -40.0, 20.0};
  double target[3] = {0.0, 0.0, 0.0};
  double field_of_view = 30.0;  // vertical, degrees
  double aspect = 2.0;          // width / height of the view
};

// The process file's camera for a window s wide and d deep (micrometres) whose structure
// reaches height z: the pictures' camera (render/camera.h SetupCamera with the file's
// -angle), its eye, looked-at point, vertical field and shape, so that the 3-D view opens
// on the view of the step's picture.
ReportCamera FileCamera(double s, double d, double z, double angle);

// A drawing in the page: its caption and its SVG text (an <svg> element; an XML
// declaration before it is dropped, ids are made unique within the page).
struct ReportFigure {
  std::string caption;
  std::string svg;
};

// A table of results: a caption, column names, rows of cells as text. Rows named in
// `marked` are shown as broken (a measurement outside its limits).
struct ReportTable {
  std::string caption;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> marked;  // per row; missing entries are false
};

struct ReportPage {
  ReportHeader header;
  std::vector<ReportStep> steps;
  ReportCamera camera;
  std::vector<StepMeshes> meshes;  // the steps shown in 3-D, in step order
  std::vector<ReportFigure> sections;
  std::vector<ReportTable> tables;  // measurements, a sweep's results
  std::vector<ReportFigure> plots;  // a sweep's plots
};

// The page's text.
std::string ReportHtml(const ReportPage& page);

// Writes `folder`/index.html (the folder created when missing) through a temporary file,
// so that no half-written page is left. On failure the reason.
std::optional<std::string> WriteReport(const ReportPage& page, const std::filesystem::path& folder);

// Text made safe for HTML element content and attribute values.
std::string HtmlEscape(const std::string& text);

// A file name as a relative URL: every byte outside letters, digits and -._~/ escaped.
std::string UrlPath(const std::string& relative);

}  // namespace vorlen
