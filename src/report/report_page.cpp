/*
 * Builds the report page as one string and writes it to disk. ReportHtml puts the blocks down in
 * page order, leaves out the optional ones that have no content, and relies on the helpers above
 * it for the scene data, the drawings and the tables. Plain text from the ReportPage passes
 * through HtmlEscape or JsonString on its way in, while SVG text, the style and the viewer script
 * go in as markup. WriteReport makes the folder, builds the whole text and only then touches
 * index.html.
 */
#include "report/report_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json_string.h"
#include "base/atomic_file.h"
#include "render/camera.h"
#include "report/viewer_script.h"

namespace vorlen {
namespace {

// The selectors have to match the ids and classes written further down, such as table.results,
// tr.broken and td.number in AppendTable or #vorlen-view and its children in ReportHtml. Renaming
// one side alone drops the styling without any error.
constexpr char kStyle[] = R"css(
:root { font-family: "Liberation Sans", Arial, Helvetica, sans-serif; color: #1d2327; }
body { margin: 0 auto; max-width: 1280px; padding: 0 24px 48px; overflow-wrap: break-word; }
h1 { font-size: 26px; margin: 24px 0 12px; }
h2 { font-size: 20px; margin: 32px 0 10px; border-bottom: 1px solid #d0d5d9; padding-bottom: 4px; }
h3 { font-size: 16px; margin: 18px 0 6px; }
table { border-collapse: collapse; font-size: 14px; }
table.facts td { overflow-wrap: anywhere; }
.wide { overflow-x: auto; }
th, td { text-align: left; padding: 3px 12px 3px 0; vertical-align: top; }
table.results th { border-bottom: 1px solid #9aa3aa; }
table.results td.number { text-align: right; font-variant-numeric: tabular-nums; }
tr.broken td { color: #b3261e; font-weight: bold; }
details { margin: 10px 0; }
summary { cursor: pointer; }
pre { background: #f4f6f7; padding: 10px; overflow: auto; font-size: 13px; }
#vorlen-view .canvas { width: 100%; border: 1px solid #d0d5d9; }
#vorlen-view canvas { display: block; margin: 0 auto; }
#vorlen-view .bar { display: flex; align-items: center; gap: 12px; margin: 6px 0; }
#vorlen-view .caption { flex: 1; min-width: 0; font-weight: bold; overflow-wrap: anywhere; }
#vorlen-view button { font: inherit; font-size: 13px; padding: 3px 10px; margin: 2px 4px 2px 0;
  border: 1px solid #9aa3aa; border-radius: 4px; background: #fff; cursor: pointer;
  max-width: 100%; overflow-wrap: anywhere; }
#vorlen-view .steps button.on { background: #1d2327; color: #fff; }
#vorlen-view .layers button.off { opacity: 0.45; text-decoration: line-through; }
#vorlen-view .swatch { display: inline-block; width: 11px; height: 11px; margin-right: 6px;
  border: 1px solid #555; vertical-align: -1px; }
.hint { color: #5f6b73; font-size: 13px; }
.notice { color: #b3261e; font-weight: bold; }
figure { margin: 12px 0 24px; }
figure svg, .steps-list img { max-width: 100%; height: auto; }
figcaption { font-size: 14px; color: #3c464d; margin-top: 4px; }
.steps-list { list-style: none; padding: 0; }
.steps-list .time { font-weight: normal; color: #5f6b73; margin-left: 8px; }
footer { margin-top: 40px; color: #5f6b73; font-size: 13px; }
)css";


// Nine significant digits bring a float back exactly and keep the text short: 0.5 gives "0.5" and
// 1234567.891 gives "1234567.89". The value has to be finite, as JSON has no word for infinity or
// NaN.
std::string Number(double value) { return fmt::format("{:.9g}", value); }

// Writes the camera and the steps as JSON by hand, with a comma before each item but the first.
// The vertex and triangle counts of a layer are more than information: the packed data has no
// separators, so a reader needs them, in this layer order, to find where each list ends.
std::string SceneJson(const ReportPage& page) {
  const ReportCamera& c = page.camera;
  std::string json = fmt::format(
      "{{\"camera\":{{\"eye\":[{},{},{}],\"target\":[{},{},{}],\"fov\":{},\"aspect\":{}}},"
      "\"steps\":[",
      Number(c.eye[0]), Number(c.eye[1]), Number(c.eye[2]), Number(c.target[0]),
      Number(c.target[1]), Number(c.target[2]), Number(c.field_of_view), Number(c.aspect));
  for (std::size_t s = 0; s < page.meshes.size(); ++s) {
    const StepMeshes& step = page.meshes[s];
    if (s > 0) json += ',';
    json += fmt::format(
        "{{\"number\":{},\"title\":{},\"spacing\":{},\"z0\":{},\"dz\":{},\"layers\":[", step.number,
        JsonString(step.title, true), Number(step.spacing), Number(step.z0), Number(step.dz));
    for (std::size_t k = 0; k < step.layers.size(); ++k) {
      const LayerMeshInfo& layer = step.layers[k];
      if (k > 0) json += ',';
      json += fmt::format(
          "{{\"name\":{},\"color\":[{},{},{}],\"alpha\":{},\"vertices\":{},\"triangles\":{}}}",
          JsonString(layer.name, true), Number(layer.color[0]), Number(layer.color[1]),
          Number(layer.color[2]), Number(layer.alpha), layer.vertices, layer.triangles);
    }
    // The data is Base64, whose characters need no escaping inside a JSON string. Going around
    // JsonString spares a pass over what can be a long text.
    json += "],\"data\":\"" + step.data + "\"}";
  }
  return json + "]}";
}

// The SVG element of a drawing with its ids (and the references to them) made unique in
// the page: Cairo names its glyphs and clips alike in every drawing.
std::string InlineSvg(std::string svg, std::size_t figure) {
  // Drops whatever stands before the element, such as an XML declaration, which has no place
  // inside an HTML body. Text without an <svg tag is kept whole.
  const std::size_t start = svg.find("<svg");
  if (start != std::string::npos) svg.erase(0, start);
  // For figure 2, id="a" becomes id="f2-a" and url(#a) becomes url(#f2-a), so a reference still
  // finds its own target.
  const std::string prefix = fmt::format("f{}-", figure);
  std::string out;
  out.reserve(svg.size() + svg.size() / 8);
  for (std::size_t i = 0; i < svg.size();) {
    bool replaced = false;
    for (const std::string_view token :
         {std::string_view("id=\""), std::string_view("href=\"#"), std::string_view("url(#")}) {
      // Near the end of the text compare sees a rest shorter than the token, which counts as
      // unequal, so no bounds check is needed. After a match the index jumps behind the token and
      // the old name is copied on as it stands.
      if (svg.compare(i, token.size(), token) == 0) {
        out.append(token);
        out += prefix;
        i += token.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += svg[i++];
  }
  return out;
}

void AppendTable(std::string& html, const ReportTable& table) {
  // A table wider than a phone's screen scrolls on its own instead of widening the page.
  html += "<div class=\"wide\"><table class=\"results\">";
  // The caption is hidden because ReportHtml already shows the same words as the heading above the
  // table.
  if (!table.caption.empty()) html += "<caption hidden>" + HtmlEscape(table.caption) + "</caption>";
  html += "<thead><tr>";
  for (const std::string& column : table.columns) html += "<th>" + HtmlEscape(column) + "</th>";
  html += "</tr></thead><tbody>\n";
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    // marked may be shorter than rows, so the index is checked first and a row without an entry
    // counts as unmarked.
    const bool broken = r < table.marked.size() && table.marked[r];
    html += broken ? "<tr class=\"broken\">" : "<tr>";
    for (const std::string& cell : table.rows[r]) {
      // Numbers line up on the right.
      const bool number =
          !cell.empty() && cell.find_first_not_of("0123456789.-+eE") == std::string::npos;
      // The test looks at the characters only, not at whether they form a number: "-1.25e-3" and a
      // lone "-" go to the right, "12 um" stays on the left. Nothing but the alignment depends on
      // it.
      html += number ? "<td class=\"number\">" : "<td>";
      html += HtmlEscape(cell) + "</td>";
    }
    html += "</tr>\n";
  }
  html += "</tbody></table></div>\n";
}

}  // namespace

ReportCamera FileCamera(double s, double d, double z, double angle) {
  // The pictures' own camera, so that the 3-D view opens on the step's picture: the same
  // eye, the same looked-at point and the same field and shape (the viewer's projection
  // widens the vertical field by the aspect as the pictures' does).
  // The process file holds the angle to 0 … 89 (90 is taken as 89): straight down the
  // pictures' framing has no shape.
  angle = std::clamp(angle, 0.0, 89.0);
  // Both calls get the same clamped angle. Eye and target come from the first and field and aspect
  // from the second, so different arguments would mix two cameras.
  const Camera pictures = SetupCamera(s, d, z, angle);
  const CameraParams params = DefaultCameraParams(s, d, z, angle);
  ReportCamera camera;
  for (int k = 0; k < 3; ++k) {
    camera.eye[k] = pictures.eye[k];
    camera.target[k] = pictures.target[k];
  }
  camera.field_of_view = params.field_of_view;
  camera.aspect = params.aspect;
  return camera;
}

// Works byte by byte, which leaves UTF-8 intact because the five replaced characters are ASCII and
// do not occur inside a longer sequence. An ampersand is always replaced, so text must pass
// through once only: "&lt;" would come out as "&amp;lt;".
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Escapes bytes, not characters: a space becomes %20 and an "ä" in UTF-8 becomes %C3%A4. The slash
// stays, so a path into a subfolder still works. A percent sign turns into %25, so a path that is
// already escaped must not be passed again.
std::string UrlPath(const std::string& relative) {
  std::string out;
  for (const char ch : relative) {
    // Where char is signed, a byte above 127 would be negative and be formatted with a minus sign;
    // the cast gives the two hex digits wanted.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    out += plain ? std::string(1, ch) : fmt::format("%{:02X}", c);
  }
  return out;
}

// Each block is appended to one growing string, so the order of the code is the order on the page.
// The tags opened in a block are closed in the same block, which lets a block be skipped without
// upsetting the others.
std::string ReportHtml(const ReportPage& page) {
  const ReportHeader& h = page.header;
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"Vorlen " +
      HtmlEscape(h.version) +
      "\">\n"
      "<title>" +
      HtmlEscape(h.title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  html += "<header>\n<h1>" + HtmlEscape(h.title) + "</h1>\n";
  if (!h.notice.empty()) html += "<p class=\"notice\">" + HtmlEscape(h.notice) + "</p>\n";
  html += "<table class=\"facts\">\n";
  // Holds pointers to the header's strings, so nothing is copied; the order here is the order of
  // the rows.
  const std::pair<const char*, const std::string*> facts[] = {{"Layout", &h.layout},
                                                              {"Cell", &h.cell},
                                                              {"Window", &h.window},
                                                              {"Grid", &h.grid},
                                                              {"Process file", &h.process_file},
                                                              {"Date", &h.date},
                                                              {"Vorlen", &h.version}};
  for (const auto& [name, value] : facts) {
    if (value->empty()) continue;
    html += fmt::format("<tr><th>{}</th><td>{}</td></tr>\n", name, HtmlEscape(*value));
  }
  html += "</table>\n";
  if (!h.process_text.empty()) {
    html += "<details><summary>The process file</summary><pre>" + HtmlEscape(h.process_text) +
            "</pre></details>\n";
  }
  html += "</header>\n";

  if (!page.meshes.empty()) {
    html += "<section id=\"view\">\n<h2>3-D view</h2>\n";
    // An empty script text means there is no viewer to run, and a sentence then takes the place of
    // the empty view.
    if (*ViewerScript() == '\0') {
      html += "<p>This Vorlen was built without its 3-D viewer.</p>\n";
    } else {
      html +=
          "<div id=\"vorlen-view\">\n<div class=\"steps\"></div>\n<div class=\"canvas\"></div>\n"
          "<div class=\"bar\"><span class=\"caption\"></span>"
          "<button type=\"button\" class=\"reset\">Reset view</button></div>\n"
          "<div class=\"layers\"></div>\n</div>\n"
          "<p class=\"hint\">Drag to turn, scroll to zoom, drag with the right button (or with "
          "Shift) to pan; a layer's button hides it.</p>\n";
    }
    // The meshes stay in the page either way: a page is the whole record of its run.
    html += "<script type=\"application/json\" id=\"vorlen-scene\">" + SceneJson(page) + "</script>\n";
    // An inline script runs as soon as the browser reaches it, so it has to come after the view's
    // elements and the scene data.
    if (*ViewerScript() != '\0') html += std::string("<script>") + ViewerScript() + "</script>\n";
    html += "</section>\n";
  }

  // Sections and plots share this counter. With two sections numbered 0 and 1 the first plot gets
  // 2; starting again at 0 would give two drawings the prefix "f0-", and a reference in one could
  // pick up a clip or glyph of the other.
  std::size_t figure = 0;
  if (!page.sections.empty()) {
    html += "<section id=\"sections\">\n<h2>Sections</h2>\n";
    for (const ReportFigure& section : page.sections) {
      html += "<figure>" + InlineSvg(section.svg, figure++) + "<figcaption>" +
              HtmlEscape(section.caption) + "</figcaption></figure>\n";
    }
    html += "</section>\n";
  }

  for (const ReportTable& table : page.tables) {
    html += "<section class=\"table\">\n<h2>" + HtmlEscape(table.caption) + "</h2>\n";
    AppendTable(html, table);
    html += "</section>\n";
  }

  if (!page.plots.empty()) {
    html += "<section id=\"plots\">\n<h2>Plots</h2>\n";
    for (const ReportFigure& plot : page.plots) {
      html += "<figure>" + InlineSvg(plot.svg, figure++) + "<figcaption>" +
              HtmlEscape(plot.caption) + "</figcaption></figure>\n";
    }
    html += "</section>\n";
  }

  if (!page.steps.empty()) {
    html += "<section id=\"steps\">\n<h2>Steps</h2>\n<ol class=\"steps-list\">\n";
    for (const ReportStep& step : page.steps) {
      const std::string name = fmt::format("Step {}: {}", step.number, step.title);
      // The id lets a link such as #step-3 jump to the step, which needs step numbers that occur
      // once.
      html += fmt::format("<li id=\"step-{}\"><h3>{}", step.number, HtmlEscape(name));
      // A step without a time gets no time at all, which differs from one that took 0.000 s.
      if (step.seconds) html += fmt::format("<span class=\"time\">{:.3f} s</span>", *step.seconds);
      html += "</h3>";
      if (!step.picture.empty()) {
        // The picture is escaped for the attribute but not as a URL, so the caller has to give it
        // ready for use, for instance through UrlPath.
        html += "<img loading=\"lazy\" src=\"" + HtmlEscape(step.picture) + "\" alt=\"" +
                HtmlEscape(name) + "\">";
      }
      html += "</li>\n";
    }
    html += "</ol>\n</section>\n";
  }
  html += "<footer>Made by Vorlen " + HtmlEscape(h.version);
  // three.js is named only on a page that has meshes and when its version is known.
  if (!page.meshes.empty() && *ViewerThreeVersion() != '\0') {
    html += std::string(" with three.js ") + ViewerThreeVersion();
  }
  html += ".</footer>\n</body>\n</html>\n";
  return html;
}

// Returns nothing on success and a readable reason on failure, so a caller has to test for a value
// to notice an error.
std::optional<std::string> WriteReport(const ReportPage& page,
                                       const std::filesystem::path& folder) {
  std::error_code error;
  // With the error code passed in, a failure is reported there and not thrown. A folder that
  // already exists is no error.
  std::filesystem::create_directories(folder, error);
  if (error) return fmt::format("could not create {}: {}", folder.string(), error.message());
  const std::string html = ReportHtml(page);
  const std::filesystem::path path = folder / "index.html";
  if (const auto failure = WriteFileAtomically(path, html)) {
    return fmt::format("could not write {}: {}", failure->path.string(), failure->reason);
  }
  return std::nullopt;
}

}  // namespace vorlen
