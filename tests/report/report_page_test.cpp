/*
 * Checks the HTML report by reading it back, much as a browser or the page's viewer would. Encoded
 * step meshes are undone in reverse order, base64 to zlib to delta-coded integers, and compared
 * with solids built afresh from the same snapshot. Several page tests share one small page whose
 * texts carry markup on purpose and search the HTML for exact fragments, so a change in the
 * generated markup has to be matched here. The camera test also goes through the page: it parses
 * the eye and target out of the scene data and holds them against the camera of the pictures.
 */
#include "report/report_page.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "export/snapshot_fixture.h"
#include "mesh/simplified_solid.h"
#include "render/camera.h"
#include "report/report_tables.h"
#include "report/step_meshes.h"
#include "report/viewer_script.h"

namespace vorlen {
namespace {

using testing_support::FreshFolder;
using testing_support::ReadBytes;
using testing_support::SmallSnapshot;

// Each digit adds six bits at the low end, and a byte is taken off the top once eight are waiting.
// For "Zg==", Z is 25 and g is 32, which gives 1632 with 12 bits waiting; shifted right by 4 that
// is 102, the letter f. Bits already used are left in place and fall off the unsigned 32-bit
// value, so input of any length works.
std::vector<std::uint8_t> FromBase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    // Padding ends the data; the two or four bits still waiting are filler and are dropped.
    if (c == '=') break;
    const std::size_t v = digits.find(c);
    EXPECT_NE(v, std::string::npos) << "not a base64 digit: " << c;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xffu));
    }
  }
  return out;
}

// The unpacked size has to be known beforehand, because uncompress fills a buffer it cannot grow.
// It takes the capacity in length and leaves the true size there, so a stream that is too long
// fails the first check and one that is too short fails the second.
std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  uLongf length = static_cast<uLongf>(size);
  EXPECT_EQ(uncompress(out.data(), &length, bytes.data(), static_cast<uLong>(bytes.size())), Z_OK);
  EXPECT_EQ(length, size);
  return out;
}

// The viewer's reading of step_meshes.h's format.
class DeltaReader {
 public:
  // Keeps a reference only, so the bytes must outlive the reader.
  explicit DeltaReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  // Reads the next count numbers. The running value starts at zero on each call while the position
  // in the stream carries on, so every array is delta-coded on its own and the calls must follow
  // the order in which the arrays were written. If the stream runs out, the values read so far are
  // returned and the test is marked failed.
  std::vector<std::int64_t> Take(std::size_t count) {
    std::vector<std::int64_t> values;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t raw = 0;
      int shift = 0;
      std::uint8_t byte = 0;
      do {
        if (at_ >= bytes_.size()) {
          ADD_FAILURE() << "the stream ends early";
          return values;
        }
        byte = bytes_[at_++];
        // Seven bits a byte, lowest group first, with the top bit set on every byte but the last.
        // Bytes 0x85 0x01 give 5 + (1 << 7) = 133.
        raw |= static_cast<std::uint64_t>(byte & 127u) << shift;
        shift += 7;
      } while (byte >= 128);
      // Signs are folded into the lowest bit: even numbers are zero or positive steps, odd ones
      // negative. So 0, 1, 2, 3 mean 0, -1, 1, -2, and the 133 above means -67.
      const auto delta = static_cast<std::int64_t>(raw % 2 == 0 ? raw / 2 : 0) -
                         static_cast<std::int64_t>(raw % 2 == 1 ? (raw + 1) / 2 : 0);
      value += delta;
      values.push_back(value);
    }
    return values;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

TEST(StepMeshes, DecodeToTheSimplifiedSolidsOfTheLayersInTheWindow) {
  const StructureSnapshot s = SmallSnapshot();
  const StepMeshes step = EncodeStepMeshes(s);
  EXPECT_EQ(step.number, s.step_number);
  EXPECT_EQ(step.title, s.title);
  // The layer present only in the margin has no mesh.
  ASSERT_EQ(step.layers.size(), 2u);
  EXPECT_EQ(step.layers[0].name, "field oxide");
  EXPECT_EQ(step.layers[1].name, s.layers[1].legend_name);
  EXPECT_FLOAT_EQ(step.layers[1].alpha, 0.5f);
  EXPECT_FLOAT_EQ(step.layers[1].color[0], 0.8f);

  // The bytes need a name of their own here, since the reader refers to them for the rest of the
  // test.
  const std::vector<std::uint8_t> bytes = Inflate(FromBase64(step.data), step.packed_bytes);
  // One reader serves both layers: their arrays lie one after the other in a single stream, so the
  // second layer decodes correctly only if the first was read in full.
  DeltaReader reader(bytes);
  const Grid& g = s.grid;
  // The vertex and triangle counts below match only if the solids are simplified with the same
  // tolerance as the encoded ones.
  const float tolerance = SolidHeightTolerance(g);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const ClosedSolid solid = BuildSimplifiedSolid(g, s.layers[k], tolerance);
    ASSERT_EQ(step.layers[k].vertices, solid.VertexCount());
    ASSERT_EQ(step.layers[k].triangles, solid.TriangleCount());
    // Columns, rows, heights, then indices is the order in the stream; swapping two of these calls
    // would decode without an error but give wrong values.
    const auto columns = reader.Take(solid.VertexCount());
    const auto rows = reader.Take(solid.VertexCount());
    const auto heights = reader.Take(solid.VertexCount());
    const auto indices = reader.Take(solid.indices.size());
    for (std::size_t v = 0; v < solid.VertexCount(); ++v) {
      // Positions relative to the window's first node, as the viewer places them.
      EXPECT_NEAR(columns[v] * step.spacing, solid.positions[3 * v] - g.NodeX(g.MarginNodesX()),
                  1e-5);
      EXPECT_NEAR(rows[v] * step.spacing, solid.positions[3 * v + 1] - g.NodeY(g.MarginNodesY()),
                  1e-5);
      // Heights are steps of dz above z0 and must fit 16 bits.
      ASSERT_GE(heights[v], 0);
      ASSERT_LE(heights[v], 65535);
      // Quantised to half a step of the step's height range.
      EXPECT_NEAR(step.z0 + heights[v] * step.dz, solid.positions[3 * v + 2], 0.5 * step.dz + 1e-6);
    }
    for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], solid.indices[i]);
  }
  // Nothing may be left over after the last layer's indices.
  EXPECT_TRUE(reader.AtEnd());
}

TEST(StepMeshes, Base64MatchesTheStandardsExamples) {
  const struct {
    const char* text;
    const char* base64;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xff\xfe", "//4="}};
  // The lengths cover no padding, one and two padding signs; the last case has bytes above 127,
  // which would go wrong if they were treated as signed, and reaches the digit for 63.
  for (const auto& c : cases) {
    const std::string text = c.text;
    EXPECT_EQ(Base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), c.base64)
        << c.text;
  }
}

// A page with markup in the title, the process text, a step title and a layer name. Step 2 has
// neither time nor picture, and several header facts stay unset, so the tests can also check what
// is left out.
ReportPage SmallPage() {
  ReportPage page;
  page.header.title = "Vorlen report: a <b>&c.txt";
  page.header.layout = "chip.gds";
  page.header.cell = "TOP";
  page.header.process_file = "a <b>&c.txt";
  page.header.process_text = "settings -N 100\n# </pre><script>alert(1)</script>\n";
  page.header.version = "9.9.9";
  page.steps = {{1, "Substrate", 0.0124, "pictures/001%20Substrate.png"},
                {2, "film </script> deposition", std::nullopt, ""}};
  page.meshes.push_back(EncodeStepMeshes(SmallSnapshot()));
  // The name is replaced after encoding; it is kept beside the packed numbers, so the mesh data
  // stays valid.
  page.meshes[0].layers[0].name = "</script><b>x";
  return page;
}

TEST(ReportHtml, EscapesEverythingTakenFromTheInputs) {
  const std::string html = ReportHtml(SmallPage());
  EXPECT_NE(html.find("<h1>Vorlen report: a &lt;b&gt;&amp;c.txt</h1>"), std::string::npos);
  EXPECT_NE(html.find("<details><summary>The process file</summary><pre>settings -N 100\n# "
                      "&lt;/pre&gt;&lt;script&gt;alert(1)&lt;/script&gt;"),
            std::string::npos);
  EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
  EXPECT_NE(html.find("Step 2: film &lt;/script&gt; deposition"), std::string::npos);
  // Every script element ends where it should: as many closings as openings, and the
  // layer's name inside the scene data is escaped.
  std::size_t opened = 0, closed = 0;
  // Text escaped as &lt;script does not match, so only real elements are counted.
  for (std::size_t at = html.find("<script"); at != std::string::npos;
       at = html.find("<script", at + 1))
    ++opened;
  for (std::size_t at = html.find("</script"); at != std::string::npos;
       at = html.find("</script", at + 1))
    ++closed;
  EXPECT_EQ(opened, closed);
  EXPECT_NE(html.find("\\u003c/script\\u003e\\u003cb\\u003ex"), std::string::npos);
}

TEST(ReportHtml, ListsTheStepsWithTheirPicturesAndTimes) {
  const std::string html = ReportHtml(SmallPage());
  EXPECT_NE(
      html.find(
          "<h3>Step 1: Substrate<span class=\"time\">0.012 s</span></h3>"
          "<img loading=\"lazy\" src=\"pictures/001%20Substrate.png\" alt=\"Step 1: Substrate\">"),
      std::string::npos);
  // A step without time or picture has neither.
  EXPECT_NE(html.find("<h3>Step 2: film &lt;/script&gt; deposition</h3></li>"), std::string::npos);
  EXPECT_NE(html.find("<tr><th>Cell</th><td>TOP</td></tr>"), std::string::npos);
  EXPECT_EQ(html.find("<th>Window</th>"), std::string::npos) << "empty facts are left out";
}

TEST(ReportHtml, HoldsTheViewerInlineWithAResetButtonAndNoExternalResource) {
  const std::string html = ReportHtml(SmallPage());
  if (*ViewerScript() == '\0')
    GTEST_SKIP() << "this build has no bundled viewer (no node or npm packages)";
  EXPECT_NE(html.find("<button type=\"button\" class=\"reset\">Reset view</button>"),
            std::string::npos);
  EXPECT_NE(html.find("<script type=\"application/json\" id=\"vorlen-scene\">"), std::string::npos);
  EXPECT_NE(html.find(std::string("with three.js ") + ViewerThreeVersion()), std::string::npos);
  // Nothing to load from anywhere: no module scripts, no script or style files, no URLs.
  EXPECT_EQ(html.find("type=\"module\""), std::string::npos);
  EXPECT_EQ(html.find("<script src"), std::string::npos);
  EXPECT_EQ(html.find("<link"), std::string::npos);
  // Catches http, https and addresses starting with two slashes, while the relative paths of the
  // pictures are allowed.
  EXPECT_FALSE(std::regex_search(html, std::regex("src=\"(https?:)?//")));
}

TEST(ReportHtml, MakesTheIdsOfEveryDrawingUniqueInThePage) {
  ReportPage page;
  const std::string svg =
      "<?xml version=\"1.0\"?>\n<svg><defs><g id=\"glyph0-1\"/><clipPath id=\"clip1\"/></defs>"
      "<use xlink:href=\"#glyph0-1\"/><g clip-path=\"url(#clip1)\"/></svg>";
  // The same drawing three times, so every id would clash if it were copied as it is. The numbers
  // in the prefixes run on from the sections to the plots: f0 and f1, then f2.
  page.sections = {{"a", svg}, {"b", svg}};
  page.plots = {{"c", svg}};
  const std::string html = ReportHtml(page);
  // An XML declaration has no place in the middle of an HTML page.
  EXPECT_EQ(html.find("<?xml"), std::string::npos);
  std::set<std::string> ids;
  const std::regex id("id=\"([^\"]+)\"");
  std::size_t count = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), id); it != std::sregex_iterator();
       ++it) {
    ids.insert((*it)[1]);
    ++count;
  }
  EXPECT_EQ(ids.size(), count) << "an id is used twice";
  // References must be renamed along with the ids, both links and url(), or a drawing would point
  // at nothing or at another drawing's shapes.
  for (const char* expected : {"href=\"#f0-glyph0-1\"", "url(#f1-clip1)", "id=\"f2-glyph0-1\""}) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  }
}

TEST(ReportTables, MeasurementsShowLimitsResultsAndMarkTheBroken) {
  MeasurementRow ok;
  ok.step = 3;
  ok.title = "gate oxide";
  ok.name = "tox";
  ok.kind = MeasureKind::kThickness;
  ok.value = 0.0123456789;
  ok.min = 0.01;
  ok.result = MeasureResult::kOk;
  // Copied from the first row, so step, title and kind are the same and only the name, value,
  // limits and result differ.
  MeasurementRow high = ok;
  high.name = "t<2>";
  high.value = 2.5;
  high.max = 2.0;
  high.min.reset();
  high.result = MeasureResult::kHigh;
  const std::vector<MeasurementRow> rows = {ok, high};
  const ReportTable table = MeasurementsTable(rows);
  ASSERT_EQ(table.rows.size(), 2u);
  // Values are shown to six significant digits, and a limit that is not set gives an empty cell.
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"3", "gate oxide", "tox", "thickness",
                                                     "0.0123457", "0.01", "", "ok"}));
  // One flag for each row, in the same order; the page turns a set flag into the row's "broken"
  // class.
  EXPECT_EQ(table.marked, (std::vector<bool>{false, true}));
  ReportPage page;
  page.tables.push_back(table);
  const std::string html = ReportHtml(page);
  EXPECT_NE(html.find("<h2>Measurements</h2>"), std::string::npos);
  EXPECT_NE(
      html.find(
          "<tr class=\"broken\"><td class=\"number\">3</td><td>gate oxide</td><td>t&lt;2&gt;</td>"),
      std::string::npos);
}

TEST(WriteReport, WritesIndexHtmlAndSaysWhyItCannot) {
  const auto folder = FreshFolder("report_write");
  // The result holds a message only on failure, so an empty one means success. Folders that do not
  // exist yet are created on the way.
  ASSERT_FALSE(WriteReport(SmallPage(), folder / "new" / "deeper"));
  // Comparing with a second rendering works only as long as equal pages give equal bytes.
  EXPECT_EQ(ReadBytes(folder / "new" / "deeper" / "index.html"), ReportHtml(SmallPage()));
  // A file where the folder should be.
  std::ofstream(folder / "taken") << "x";
  const auto failure = WriteReport(SmallPage(), folder / "taken");
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("taken"), std::string::npos) << *failure;
}

// The eye and looked-at point in the page's scene data, as the viewer reads them.
struct SceneCamera {
  // Lengths as in the scene, with y running away from the viewer and z up; fov is the vertical
  // field in degrees and aspect is width over height.
  double eye[3], target[3], fov, aspect;
};
// The pattern expects the keys in exactly this order without spaces. Groups 1 to 3 are the eye, 4
// to 6 the target, 7 the field and 8 the aspect. Without a match the test is marked failed and a
// camera of zeros comes back.
SceneCamera CameraInPage(const std::string& html) {
  const std::string n = "(-?[0-9.eE+-]+)";
  const std::regex camera("\\{\"camera\":\\{\"eye\":\\[" + n + "," + n + "," + n +
                          "\\],\"target\":\\[" + n + "," + n + "," + n + "\\],\"fov\":" + n +
                          ",\"aspect\":" + n + "\\}");
  std::smatch m;
  SceneCamera c{};
  if (!std::regex_search(html, m, camera)) {
    ADD_FAILURE() << "no camera in the scene data";
    return c;
  }
  for (int k = 0; k < 3; ++k) {
    c.eye[k] = std::stod(m[1 + k]);
    c.target[k] = std::stod(m[4 + k]);
  }
  c.fov = std::stod(m[7]);
  c.aspect = std::stod(m[8]);
  return c;
}

TEST(FileCamera, StartsTheViewerOnThePicturesLineOfSightAndFraming) {
  constexpr double kDegrees = 180.0 / 3.14159265358979323846;
  // Windows wide and deep, flat and tall; the file's angle across its range and beyond it
  // (the process file takes 90 as 89 and holds the rest to 0 … 90).
  const struct {
    // angle is what the process file says and goes to FileCamera as it is; pictures_angle is the
    // one the pictures end up using, and goes to the functions that give the expected camera.
    double s, d, z, angle, pictures_angle;
  } cases[] = {
      {20.0, 10.0, 2.0, 0.0, 0.0},   {20.0, 10.0, 2.0, 1.0, 1.0},
      {20.0, 10.0, 2.0, 15.0, 15.0}, {20.0, 10.0, 2.0, 30.0, 30.0},
      {20.0, 10.0, 2.0, 45.0, 45.0}, {20.0, 10.0, 2.0, 60.0, 60.0},
      {20.0, 10.0, 2.0, 75.0, 75.0}, {20.0, 10.0, 2.0, 89.0, 89.0},
      {20.0, 10.0, 2.0, 90.0, 89.0}, {20.0, 10.0, 2.0, -5.0, 0.0},
      {5.0, 40.0, 0.5, 30.0, 30.0},  {300.0, 300.0, 12.0, 40.0, 40.0},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.angle) + " on " +
                              ::testing::PrintToString(c.s) + " x " + ::testing::PrintToString(c.d);
    ReportPage page = SmallPage();
    page.camera = FileCamera(c.s, c.d, c.z, c.angle);
    const SceneCamera seen = CameraInPage(ReportHtml(page));
    const CameraParams params = DefaultCameraParams(c.s, c.d, c.z, c.pictures_angle);
    const Camera pictures = SetupCamera(c.s, c.d, c.z, c.pictures_angle);
    // The line of sight the viewer starts on is the pictures' for the file's angle (a view
    // at the file's own angle on the file's scale), not that angle above the horizon.
    const double back = seen.target[1] - seen.eye[1], rise = seen.eye[2] - seen.target[2];
    // The angle of the line from target to eye above the horizontal, taken from its run in y and
    // its rise in z.
    const double elevation = std::atan2(rise, back) * kDegrees;
    EXPECT_NEAR(elevation,
                LineOfSightElevation(c.pictures_angle, c.pictures_angle, params.elevation), 1e-3)
        << label;
    EXPECT_NEAR(elevation, params.elevation, 1e-3) << label;
    // From the front, the same eye and looked-at point, the same field and shape.
    for (int k = 0; k < 3; ++k) {
      // The tolerance is absolute near zero and relative for large coordinates: 1e-6 at 0, about
      // 3e-4 at 300.
      EXPECT_NEAR(seen.eye[k], pictures.eye[k], 1e-6 * (1.0 + std::abs(pictures.eye[k]))) << label;
      EXPECT_NEAR(seen.target[k], pictures.target[k], 1e-6 * (1.0 + std::abs(pictures.target[k])))
          << label;
    }
    EXPECT_NEAR(seen.eye[0], 0.5 * c.s, 1e-5 * c.s) << label;
    EXPECT_GT(back, 0.0) << label;
    EXPECT_NEAR(seen.fov, params.field_of_view, 1e-6 * params.field_of_view) << label;
    EXPECT_NEAR(seen.aspect, params.aspect, 1e-6 * params.aspect) << label;
    // The whole width of the front edge in view.
    const double half = std::atan(std::tan(seen.fov / 2.0 / kDegrees) * seen.aspect);
    // The tangent of half the horizontal field is that of half the vertical one times the aspect;
    // multiplied by the distance to the target it gives the half width in view there. With a field
    // of 30 degrees, aspect 2 and distance 20 that is 0.268 * 2 * 20 = 10.7, enough for a window
    // 20 wide.
    EXPECT_GE(std::hypot(back, rise) * std::tan(half), 0.5 * c.s) << label;
  }
}

// Slashes stay, so a whole relative path can be passed. The percent sign is itself escaped, so a
// path must go through only once: a second pass would turn %20 into %2520.
TEST(UrlPath, EscapesWhatAUrlCannotHoldAsItIs) {
  EXPECT_EQ(UrlPath("pictures/001 Substrate #1%.png"), "pictures/001%20Substrate%20%231%25.png");
  EXPECT_EQ(UrlPath("a_b-c.d~e/f"), "a_b-c.d~e/f");
  // Escaping goes byte by byte, so one accented letter in UTF-8 becomes two escapes, with capital
  // hex digits.
  EXPECT_EQ(UrlPath("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace vorlen
