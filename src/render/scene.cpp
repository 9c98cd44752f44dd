/*
 * Draws one frame into the current framebuffer: the layers' meshes, then marker points with height
 * labels, the width text, and the legend strip at the left. DrawScene gets the viewport and the
 * texts from the helpers above it, takes what to show from ViewOptions and reads meshes from the
 * cache, which must have been updated with the same structure beforehand. The order counts: the
 * clear precedes all drawing, and the legend comes last because it replaces the scene's viewport.
 */
#include "render/scene.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>

#include <fmt/format.h>

#include "render/font_cache.h"
#include "render/shader_program.h"

namespace vorlen {

namespace {
constexpr float kLegendBox = 72.0f;
// Text starts 5 pixels right of the colour box. The legend - 77 in DrawScene is the same start and
// has to change with it.
constexpr float kLegendText = 77.0f;
// Room for the width text (32 pixels high, hung one pixel below the front edge, with its
// descenders) and for the labels over the back row of markers (24 pixels, raised by half).
constexpr std::int32_t kWidthTextBand = 48;
constexpr std::int32_t kMarkerLabelBand = 40;

// trunc toward zero; heights beyond the int range (or NaN) would make the conversion
// undefined, so they are held at the range's ends (NaN gives 0).
std::int32_t TruncatedLabelValue(float v) {
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31; the next one up no longer fits an int32.
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

GLint Uniform(const ShaderProgram* program, const char* name) {
  return glGetUniformLocation(program->program, name);
}
}  // namespace

// First fills the width beside the legend and centres vertically, then shrinks or shifts if a text
// band is cut into. At 1000 x 440 with legend 200, aspect 2 and heights shown, 800 x 400 would sit
// at y = 20, under the 48 needed; room is 440 - 48 - 40 = 352, so the view becomes 704 x 352 at x
// = 248, y = 48. With no room at all the first placement stands. aspect must be positive, as the
// height is divided by it.
SceneViewport FitSceneViewport(std::int32_t width, std::int32_t height, std::int32_t legend,
                               double aspect, bool show_heights) {
  SceneViewport view;
  view.x = legend;
  view.width = width - legend;
  view.height = static_cast<std::int32_t>(static_cast<double>(view.width) / aspect);
  view.y = (height - view.height) / 2;
  // The camera puts the front bottom edge on the viewport's lower border and the back top
  // edge on its upper one; the width text hangs below the first and the back row's labels
  // rise above the second. Keep bands for them inside the picture.
  const std::int32_t below = kWidthTextBand;
  const std::int32_t above = show_heights ? kMarkerLabelBand : 0;
  const std::int32_t room = height - below - above;
  if (room > 0 && (view.y < below || height - view.y - view.height < above)) {
    const std::int32_t fitted = std::min(view.height, room);
    const auto fitted_width = static_cast<std::int32_t>(static_cast<double>(fitted) * aspect);
    view.x = legend + (view.width - fitted_width) / 2;
    view.y = below + (room - fitted) / 2;
    view.width = fitted_width;
    view.height = fitted;
  }
  return view;
}

std::string GroupedLabel(std::int32_t v) {
  if (v == 0) return "0";
  // |INT32_MIN| does not fit an int32: group in 64 bits.
  std::int64_t n = std::llabs(static_cast<std::int64_t>(v));
  std::string text;
  // Works from the lowest three digits up, padding each group that has digits above it: 1234567
  // gives ",567", ",234" and "1", joined as 1,234,567, and 1005 keeps its zeros as 1,005.
  while (n != 0) {
    const std::int64_t r = n % 1000;
    text = (n >= 1000 ? fmt::format(",{:03d}", r) : fmt::format("{}", r)) + text;
    n /= 1000;
  }
  if (v < 0) text = "-" + text;
  return text;
}

// Counts in ten-thousandths of a micrometre from substrate_thickness: z = 1.5 over 1.0 reads
// 5,000, and a lower z reads negative.
std::string HeightLabel(float z, float substrate_thickness) {
  return GroupedLabel(TruncatedLabelValue((z - substrate_thickness) * 10000.0f));
}

std::string WidthText(float window_dx) {
  // The comparison is in double, where 0.2f lies slightly above 0.2: such a window reads "W = 0.20
  // um", while 0.1 reads "W = 100.00 nm".
  if (static_cast<double>(window_dx) > 0.2) return fmt::format("W = {:.2f} um", window_dx);
  return fmt::format("W = {:.2f} nm", window_dx * 1000.0f);
}

// m counts the dots too: with m = 10, "Silicon nitride" keeps 7 characters and becomes
// "Silicon...".
std::string LegendText(const std::string& name, std::int32_t m) {
  // Compared unsigned: when m − 3 is negative nothing is cut.
  const auto limit = static_cast<std::size_t>(static_cast<std::int64_t>(m) - 3);
  if (name.size() < limit) return name;
  return name.substr(0, limit) + "...";
}

ViewOptions ViewOptionsOf(const ProcessFile& process) {
  ViewOptions view;
  view.window_dx = process.window_dx;
  view.window_dy = process.window_dy;
  view.show_heights = process.show_heights != 0.0f;
  view.show_legend = process.show_legend != 0.0f;
  view.front_markers_only = process.camera_angle < 15.0f;
  return view;
}

void DrawScene(const SceneResources& resources, const StructureSnapshot& structure,
               const GpuMeshCache& meshes, const Camera& camera, const ViewOptions& options,
               std::int32_t width, std::int32_t height) {
  const float s = options.window_dx;
  const float light_color[3] = {1.0f, 1.0f, 1.0f};
  // In front of the window and above it: window_dx 10 gives (5, -40, 36).
  float light_pos[3] = {s * 0.5f, s * -4.0f, (s * 0.9f) * 4.0f};
  if (camera.azimuth != 0.0) {
    // Turned with the camera about the window's centre, so the side in view stays lit.
    const double a = camera.azimuth * std::numbers::pi / 180.0;
    const double cx = static_cast<double>(s) * 0.5, cy = static_cast<double>(options.window_dy) * 0.5;
    const double x = static_cast<double>(light_pos[0]) - cx, y = static_cast<double>(light_pos[1]) - cy;
    // The light's height stays as it is. For a 10 x 10 window at azimuth 90, the offset (0, -45)
    // from the centre (5, 5) turns into (-45, 0), which puts the light at (-40, 5).
    light_pos[0] = static_cast<float>(cx + x * std::cos(a) + y * std::sin(a));
    light_pos[1] = static_cast<float>(cy - x * std::sin(a) + y * std::cos(a));
  }

  glUseProgram(resources.surface->program);
  glUniformMatrix4fv(Uniform(resources.surface, "transform"), 1, GL_FALSE,
                     camera.transform.data());
  glUniform3fv(Uniform(resources.surface, "lightColor"), 1, light_color);
  glUniform3fv(Uniform(resources.surface, "lightPos"), 1, light_pos);

  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  const std::int32_t legend = options.show_legend ? kLegendWidth : 0;
  const SceneViewport view = FitSceneViewport(width, height, legend, camera.aspect,
                                              options.show_heights);
  glViewport(view.x, view.y, view.width, view.height);

  for (const LayerSnapshot& layer : structure.layers) {
    // Without a usable surface shader the layers are left out, but labels and legend are still
    // drawn.
    if (!resources.surface->usable) continue;
    if (options.hidden_slots.contains(layer.slot)) continue;
    const GpuLayerMesh* mesh = meshes.Mesh(layer.slot);
    if (mesh == nullptr) continue;
    glUniform3fv(Uniform(resources.surface, "color"), 1, layer.color);
    glUniform1f(Uniform(resources.surface, "alpha"), layer.alpha);
    glBindVertexArray(mesh->vao);
    // Upload sets up the vertex array without an element buffer; unless bound here, the null
    // offset below would not refer to the mesh's indices.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->ebo);
    glDrawElements(GL_TRIANGLES, mesh->index_count, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  glUseProgram(0);

  const auto marker_count = static_cast<std::int32_t>(meshes.markers().points.size());
  if (options.show_heights && marker_count > 0) {
    // PlaceMarkers fills the points row by row, ten to a row, so the first ten are the front row.
    const std::int32_t n = options.front_markers_only ? std::min(10, marker_count) : marker_count;
    if (resources.point->usable) {
      glUseProgram(resources.point->program);
      glUniformMatrix4fv(Uniform(resources.point, "transform"), 1, GL_FALSE,
                         camera.transform.data());
      glBindVertexArray(meshes.markers().vao);
      glDrawArrays(GL_POINTS, 0, n);
      glBindVertexArray(0);
      glUseProgram(0);
    }
    const BitmapFont font = resources.fonts->GetFont(24, 900);
    const std::vector<MarkerVertex>& points = meshes.markers().points;
    for (std::int32_t k = 0; k < n && static_cast<std::size_t>(k) < points.size(); ++k) {
      const MarkerVertex& marker = points[static_cast<std::size_t>(k)];
      const std::string label = HeightLabel(marker.position[2], structure.substrate_thickness);
      DrawLabel3D(label, camera.transform, marker.position,
                  -(static_cast<float>(font.ave_char_width) * static_cast<float>(label.size()) * 0.5f),
                  static_cast<float>(font.height) * 0.5f, font);
    }
  }

  {
    const std::string text = WidthText(s);
    const BitmapFont font = resources.fonts->GetFont(32, 700);
    const float point[3] = {s * 0.5f, 0.0f, 0.0f};
    DrawLabel3D(text, camera.transform, point,
                -(static_cast<float>(font.ave_char_width) * static_cast<float>(text.size()) * 0.5f),
                -static_cast<float>(font.height) - 1.0f, font);
  }

  if (legend > 0) {
    const BitmapFont font = resources.fonts->GetFont(30, 700);
    // Characters that fit right of the box, dots included: 300 free pixels at 15 each give 20. A
    // font without a width gives 0, and LegendText then cuts nothing.
    const std::int32_t m = font.ave_char_width > 0 ? (legend - 77) / font.ave_char_width : 0;
    glViewport(0, 0, legend, height);
    float scale = 1.0f;
    const auto live = static_cast<std::int32_t>(structure.layers.size());
    // Too many rows are squeezed to fill the height exactly: were rows 40 high, 30 layers in 600
    // pixels would get scale 0.5, so 20 each.
    if (live * kLegendRow > height) {
      scale = static_cast<float>(height) / static_cast<float>(live * kLegendRow);
    }
    std::int32_t k = 0;
    for (const LayerSnapshot& layer : structure.layers) {
      const float y0 = static_cast<float>(k * kLegendRow) * scale;
      const float y1 = static_cast<float>(k * kLegendRow + kLegendRow) * scale;
      const NdcPoint p0 = PixelToNdc(0.0f, y0), p1 = PixelToNdc(0.0f, y1);
      const NdcPoint p2 = PixelToNdc(kLegendBox, y1), p3 = PixelToNdc(kLegendBox, y0);
      // glColor and glVertex feed the fixed pipeline here, so no program may be bound while the
      // box is drawn.
      glUseProgram(0);
      glBegin(GL_QUADS);
      glColor4f(layer.color[0], layer.color[1], layer.color[2], layer.alpha);
      glVertex2f(p0.x, p0.y);
      glVertex2f(p1.x, p1.y);
      glVertex2f(p2.x, p2.y);
      glVertex2f(p3.x, p3.y);
      glEnd();
      DrawText2D(LegendText(layer.legend_name, m), kLegendText, y0 + 2.0f, font);
      ++k;
    }
  }
}

}  // namespace vorlen
