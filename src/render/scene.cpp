#include "render/scene.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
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

// A picture size scaled for smaller text; the pictures' own (scale 1) exactly.
std::int32_t ScaledPixels(std::int32_t pixels, float scale) {
  if (scale == 1.0f) return pixels;
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(
                                       std::lround(static_cast<float>(pixels) * scale)));
}

// The font heights of the pictures: labels (24, 900), width text (32, 700), legend (30, 700).
BitmapFont SceneFont(FontCache& fonts, std::int32_t height, std::int32_t weight, float scale) {
  return fonts.GetFont(std::max(6, ScaledPixels(height, scale)), weight);
}

// Where a scene point lands in a viewport, as DrawLabel3D places it, and its distance
// along the line of sight (clip w; not positive behind the eye).
struct WindowPoint {
  float x = 0.0f, y = 0.0f, w = 0.0f;
};
WindowPoint ToWindow(const Matrix4& m, const float p[3], const SceneViewport& v) {
  float clip[4];
  for (int row = 0; row < 4; ++row) {
    clip[row] = m[static_cast<std::size_t>(row)] * p[0] + m[static_cast<std::size_t>(4 + row)] * p[1] +
                m[static_cast<std::size_t>(8 + row)] * p[2] + m[static_cast<std::size_t>(12 + row)];
  }
  if (clip[3] != 0.0f && clip[3] != 1.0f) {
    clip[0] /= clip[3];
    clip[1] /= clip[3];
  }
  return {(clip[0] + 1.0f) * static_cast<float>(v.width) * 0.5f + static_cast<float>(v.x),
          (clip[1] + 1.0f) * static_cast<float>(v.height) * 0.5f + static_cast<float>(v.y), clip[3]};
}

// The software GL sorts the triangles of a frame into screen tiles on the calling thread
// while its other threads fill the tiles, and holds what it has sorted (some hundred bytes
// a triangle) until those are filled; a busy machine fills slowly, and a picture of a
// million triangles held a few hundred MB. Drawn in parts with a fence after each, at most
// two parts wait to be filled while the next one is sorted: the memory stays bounded and
// sorting still overlaps filling. The triangles and their order are those of one draw, so
// the pixels are too.
class BoundedDraws {
 public:
  static constexpr std::int32_t kPartTriangles = 1 << 16;

  BoundedDraws() : fences_(GLEW_VERSION_3_2 || GLEW_ARB_sync) {}
  ~BoundedDraws() {
    for (GLsync fence : pending_) glDeleteSync(fence);
  }
  BoundedDraws(const BoundedDraws&) = delete;
  BoundedDraws& operator=(const BoundedDraws&) = delete;

  // Draws `index_count` indices of the bound element buffer as triangles.
  void Triangles(std::int32_t index_count) {
    if (!fences_) {
      glDrawElements(GL_TRIANGLES, index_count, GL_UNSIGNED_INT, nullptr);
      return;
    }
    for (std::int32_t first = 0; first < index_count;) {
      const std::int32_t room = 3 * (kPartTriangles - part_);
      const std::int32_t count = std::min(index_count - first, room);
      glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(static_cast<std::uintptr_t>(first) * sizeof(GLuint)));
      first += count;
      part_ += count / 3;
      if (part_ >= kPartTriangles) EndPart();
    }
  }

 private:
  void EndPart() {
    part_ = 0;
    pending_.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    if (pending_.size() > 2) {
      glClientWaitSync(pending_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, kForever);
      glDeleteSync(pending_.front());
      pending_.erase(pending_.begin());
    }
  }

  static constexpr GLuint64 kForever = ~GLuint64{0};
  bool fences_;
  std::int32_t part_ = 0;  // triangles drawn since the last fence
  std::vector<GLsync> pending_;
};

// The layout both halves of the drawing share.
struct SceneFrame {
  std::int32_t legend = 0;
  SceneViewport fitted;     // where the 3-D picture is fitted
  SceneViewport viewport;   // where it is drawn: the fitted one, or the whole frame
  Matrix4 transform{};      // the camera's, carried over to the whole frame when filled
  bool drawable = false;
};

SceneFrame FrameOf(const Camera& camera, const ViewOptions& options, std::int32_t width,
                   std::int32_t height) {
  SceneFrame frame;
  frame.legend = LegendColumnWidth(options, width);
  frame.fitted = FitSceneViewport(width, height, frame.legend, camera.aspect,
                                  options.show_heights, options.text_scale);
  frame.drawable = CameraCanDraw(camera);
  if (options.fill_frame) {
    frame.viewport = {0, 0, width, height};
    frame.transform = FrameFillingTransform(camera.transform, frame.fitted, width, height);
  } else {
    frame.viewport = frame.fitted;
    frame.transform = camera.transform;
  }
  return frame;
}
}  // namespace

SceneViewport FitSceneViewport(std::int32_t width, std::int32_t height, std::int32_t legend,
                               double aspect, bool show_heights, float text_scale) {
  SceneViewport view;
  view.x = legend;
  view.width = width - legend;
  // An aspect of NaN, 0 or infinity (a camera that cannot draw) gives an empty viewport.
  view.height = TruncatedPixels(static_cast<double>(view.width) / aspect);
  view.y = (height - view.height) / 2;
  // The camera puts the front bottom edge on the viewport's lower border and the back top
  // edge on its upper one; the width text hangs below the first and the back row's labels
  // rise above the second. Keep bands for them inside the picture.
  const std::int32_t below = ScaledPixels(kWidthTextBand, text_scale);
  const std::int32_t above = show_heights ? ScaledPixels(kMarkerLabelBand, text_scale) : 0;
  const std::int32_t room = height - below - above;
  if (room > 0 && (view.y < below || height - view.y - view.height < above)) {
    const std::int32_t fitted = std::min(view.height, room);
    const std::int32_t fitted_width = TruncatedPixels(static_cast<double>(fitted) * aspect);
    view.x = legend + (view.width - fitted_width) / 2;
    view.y = below + (room - fitted) / 2;
    view.width = fitted_width;
    view.height = fitted;
  }
  return view;
}

std::int32_t LegendColumnWidth(const ViewOptions& view, std::int32_t width) {
  if (!view.show_legend) return 0;
  const std::int32_t legend = ScaledPixels(kLegendWidth, view.text_scale);
  return view.fill_frame ? std::min(legend, width / 2) : legend;
}

Matrix4 FrameFillingTransform(const Matrix4& transform, const SceneViewport& v,
                              std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1) return transform;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float sx = static_cast<float>(v.width) / w;
  const float sy = static_cast<float>(v.height) / h;
  const float tx = (2.0f * static_cast<float>(v.x) + static_cast<float>(v.width)) / w - 1.0f;
  const float ty = (2.0f * static_cast<float>(v.y) + static_cast<float>(v.height)) / h - 1.0f;
  // Rows 0 and 1 of clip space: x' = sx x + tx w, y' = sy y + ty w (column-major storage).
  Matrix4 result = transform;
  for (int column = 0; column < 4; ++column) {
    const float cw = transform[static_cast<std::size_t>(column * 4 + 3)];
    auto& x = result[static_cast<std::size_t>(column * 4 + 0)];
    auto& y = result[static_cast<std::size_t>(column * 4 + 1)];
    x = sx * x + tx * cw;
    y = sy * y + ty * cw;
  }
  return result;
}

std::vector<std::size_t> NonOverlappingLabels(const std::vector<LabelBox>& labels, float gap) {
  std::vector<std::size_t> order(labels.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return labels[a].depth < labels[b].depth;
  });
  std::vector<std::size_t> kept;
  for (const std::size_t i : order) {
    const LabelBox& l = labels[i];
    const bool clear = std::none_of(kept.begin(), kept.end(), [&](std::size_t j) {
      const LabelBox& k = labels[j];
      return l.x0 < k.x1 + gap && k.x0 < l.x1 + gap && l.y0 < k.y1 + gap && k.y0 < l.y1 + gap;
    });
    if (clear) kept.push_back(i);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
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
  DrawSceneGeometry(resources, structure, meshes, camera, options, width, height, width, height);
  DrawSceneText(resources, structure, meshes, camera, options, width, height);
}

void DrawSceneGeometry(const SceneResources& resources, const StructureSnapshot& structure,
                       const GpuMeshCache& meshes, const Camera& camera, const ViewOptions& options,
                       std::int32_t width, std::int32_t height, std::int32_t target_width,
                       std::int32_t target_height, bool with_markers) {
  const SceneFrame frame = FrameOf(camera, options, width, height);
  const float s = options.window_dx;
  const float light_color[3] = {1.0f, 1.0f, 1.0f};
  float light_pos[3] = {s * 0.5f, s * -4.0f, (s * 0.9f) * 4.0f};
  if (camera.azimuth != 0.0) {
    // Turned with the camera about the window's centre, so the side in view stays lit.
    const double a = camera.azimuth * std::numbers::pi / 180.0;
    const double cx = static_cast<double>(s) * 0.5, cy = static_cast<double>(options.window_dy) * 0.5;
    const double x = static_cast<double>(light_pos[0]) - cx, y = static_cast<double>(light_pos[1]) - cy;
    light_pos[0] = static_cast<float>(cx + x * std::cos(a) + y * std::sin(a));
    light_pos[1] = static_cast<float>(cy - x * std::sin(a) + y * std::cos(a));
  }

  glUseProgram(resources.surface->program);
  glUniformMatrix4fv(Uniform(resources.surface, "transform"), 1, GL_FALSE, frame.transform.data());
  glUniform3fv(Uniform(resources.surface, "lightColor"), 1, light_color);
  glUniform3fv(Uniform(resources.surface, "lightPos"), 1, light_pos);

  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!frame.drawable) {
    glUseProgram(0);
    return;
  }
  if (options.fill_frame) {
    glViewport(0, 0, target_width, target_height);
  } else {
    glViewport(frame.viewport.x, frame.viewport.y, frame.viewport.width, frame.viewport.height);
  }

  BoundedDraws draws;
  for (const LayerSnapshot& layer : structure.layers) {
    if (!resources.surface->usable) continue;
    if (options.hidden_slots.contains(layer.slot)) continue;
    const GpuLayerMesh* mesh = meshes.Mesh(layer.slot);
    if (mesh == nullptr) continue;
    glUniform3fv(Uniform(resources.surface, "color"), 1, layer.color);
    glUniform1f(Uniform(resources.surface, "alpha"), layer.alpha);
    glBindVertexArray(mesh->vao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->ebo);
    draws.Triangles(mesh->index_count);
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  glUseProgram(0);

  if (with_markers) DrawSceneMarkers(resources, meshes, camera, options, width, height);
}

void DrawSceneMarkers(const SceneResources& resources, const GpuMeshCache& meshes,
                      const Camera& camera, const ViewOptions& options, std::int32_t width,
                      std::int32_t height) {
  const SceneFrame frame = FrameOf(camera, options, width, height);
  if (!frame.drawable) return;
  glViewport(frame.viewport.x, frame.viewport.y, frame.viewport.width, frame.viewport.height);
  const auto marker_count = static_cast<std::int32_t>(meshes.markers().points.size());
  if (options.show_heights && marker_count > 0 && resources.point->usable) {
    const std::int32_t n = options.front_markers_only ? std::min(10, marker_count) : marker_count;
    glUseProgram(resources.point->program);
    glUniformMatrix4fv(Uniform(resources.point, "transform"), 1, GL_FALSE, frame.transform.data());
    glBindVertexArray(meshes.markers().vao);
    glDrawArrays(GL_POINTS, 0, n);
    glBindVertexArray(0);
    glUseProgram(0);
  }
}

void DrawSceneText(const SceneResources& resources, const StructureSnapshot& structure,
                   const GpuMeshCache& meshes, const Camera& camera, const ViewOptions& options,
                   std::int32_t width, std::int32_t height) {
  const SceneFrame frame = FrameOf(camera, options, width, height);
  const float s = options.window_dx;
  const float scale_text = options.text_scale;
  glUseProgram(0);
  glViewport(frame.viewport.x, frame.viewport.y, frame.viewport.width, frame.viewport.height);
  // The legend's quads would be tested against the structure's depth and each other's:
  // over a filled frame they are simply drawn on top.
  if (options.fill_frame) glDisable(GL_DEPTH_TEST);

  const auto marker_count = static_cast<std::int32_t>(meshes.markers().points.size());
  if (frame.drawable && options.show_heights && marker_count > 0) {
    const std::int32_t n = options.front_markers_only ? std::min(10, marker_count) : marker_count;
    const BitmapFont font = SceneFont(*resources.fonts, 24, 900, scale_text);
    const std::vector<MarkerVertex>& points = meshes.markers().points;
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(points.size())));
    std::vector<std::string> labels(count);
    for (std::size_t k = 0; k < count; ++k) {
      labels[k] = HeightLabel(points[k].position[2], structure.substrate_thickness);
    }
    const auto dx = [&](const std::string& label) {
      return -(static_cast<float>(font.ave_char_width) * static_cast<float>(label.size()) * 0.5f);
    };
    const float dy = static_cast<float>(font.height) * 0.5f;
    if (options.fill_frame) {
      // The width text comes first: labels over it are left out too.
      const std::string width_text = WidthText(s);
      const BitmapFont width_font = SceneFont(*resources.fonts, 32, 700, scale_text);
      const float middle[3] = {s * 0.5f, 0.0f, 0.0f};
      const WindowPoint w_at = ToWindow(frame.transform, middle, frame.viewport);
      const float w_x0 = w_at.x - static_cast<float>(width_font.ave_char_width) *
                                      static_cast<float>(width_text.size()) * 0.5f;
      const float w_y0 = w_at.y - static_cast<float>(width_font.height) - 1.0f;
      std::vector<LabelBox> boxes(count + 1);
      if (frame.legend > 0) {
        // And the legend, which is drawn over them.
        const float legend_top = std::min(static_cast<float>(height),
                                          static_cast<float>(structure.layers.size()) *
                                              static_cast<float>(kLegendRow) * scale_text);
        boxes.push_back({0.0f, 0.0f, static_cast<float>(frame.legend), legend_top,
                         -std::numeric_limits<float>::infinity()});
      }
      boxes[count] = {w_x0, w_y0,
                      w_x0 + static_cast<float>(width_font.ave_char_width) * static_cast<float>(width_text.size()),
                      w_y0 + static_cast<float>(width_font.height), -std::numeric_limits<float>::infinity()};
      std::vector<WindowPoint> at(count);
      for (std::size_t k = 0; k < count; ++k) {
        at[k] = ToWindow(frame.transform, points[k].position, frame.viewport);
        const float x0 = at[k].x + dx(labels[k]), y0 = at[k].y + dy;
        boxes[k] = {x0, y0, x0 + static_cast<float>(font.ave_char_width) * static_cast<float>(labels[k].size()),
                    y0 + static_cast<float>(font.height),
                    // Behind the eye: never shown.
                    at[k].w > 0.0f ? at[k].w : std::numeric_limits<float>::infinity()};
      }
      for (const std::size_t k : NonOverlappingLabels(boxes, 2.0f)) {
        if (k >= count || !(at[k].w > 0.0f)) continue;
        DrawText2D(labels[k], boxes[k].x0, boxes[k].y0, font);
      }
    } else {
      for (std::size_t k = 0; k < count; ++k) {
        DrawLabel3D(labels[k], frame.transform, points[k].position, dx(labels[k]), dy, font);
      }
    }
  }

  if (frame.drawable) {
    const std::string text = WidthText(s);
    const BitmapFont font = SceneFont(*resources.fonts, 32, 700, scale_text);
    const float point[3] = {s * 0.5f, 0.0f, 0.0f};
    DrawLabel3D(text, frame.transform, point,
                -(static_cast<float>(font.ave_char_width) * static_cast<float>(text.size()) * 0.5f),
                -static_cast<float>(font.height) - 1.0f, font);
  } else {
    // Said in the picture as well as in the log: an empty frame would look like a fault.
    const std::string text = "The structure cannot be drawn";
    BitmapFont font = SceneFont(*resources.fonts, 32, 700, scale_text);
    const float room = static_cast<float>(width - frame.legend);
    const float wide = static_cast<float>(font.ave_char_width) * static_cast<float>(text.size());
    if (wide > room && wide > 0.0f) {
      // Smaller, so that it fits beside the legend.
      font = resources.fonts->GetFont(std::max(8, static_cast<std::int32_t>(static_cast<float>(font.height) * room / wide)), 700);
    }
    glViewport(0, 0, width, height);
    const float x = static_cast<float>(frame.legend + width) * 0.5f -
                    static_cast<float>(font.ave_char_width) * static_cast<float>(text.size()) * 0.5f;
    DrawText2D(text, std::max(static_cast<float>(frame.legend), x), static_cast<float>(height) * 0.5f, font);
  }

  const std::int32_t legend = frame.legend;
  if (legend > 0) {
    const BitmapFont font = SceneFont(*resources.fonts, 30, 700, scale_text);
    const std::int32_t text_x = ScaledPixels(static_cast<std::int32_t>(kLegendText), scale_text);
    // Names are cut where the pictures cut them, whatever the size: the character count is
    // taken from the pictures' font (small fonts round their average width up).
    const BitmapFont full = scale_text == 1.0f ? font : resources.fonts->GetFont(30, 700);
    const std::int32_t full_legend = scale_text == 1.0f ? legend : kLegendWidth;
    const std::int32_t m = full.ave_char_width > 0
                               ? (full_legend - static_cast<std::int32_t>(kLegendText)) / full.ave_char_width
                               : 0;
    glViewport(0, 0, legend, height);
    const float row = static_cast<float>(kLegendRow) * scale_text;
    const float box = kLegendBox * scale_text;
    float scale = 1.0f;
    const auto live = static_cast<std::int32_t>(structure.layers.size());
    if (static_cast<float>(live) * row > static_cast<float>(height)) {
      scale = static_cast<float>(height) / (static_cast<float>(live) * row);
    }
    if (options.fill_frame && live > 0) {
      // A pale backing keeps the names readable over the structure.
      const NdcPoint b0 = PixelToNdc(0.0f, 0.0f);
      const NdcPoint b1 = PixelToNdc(static_cast<float>(legend), static_cast<float>(live) * row * scale);
      glBegin(GL_QUADS);
      glColor4f(1.0f, 1.0f, 1.0f, 0.8f);
      glVertex2f(b0.x, b0.y);
      glVertex2f(b0.x, b1.y);
      glVertex2f(b1.x, b1.y);
      glVertex2f(b1.x, b0.y);
      glEnd();
    }
    std::int32_t k = 0;
    for (const LayerSnapshot& layer : structure.layers) {
      const float y0 = (static_cast<float>(k) * row) * scale;
      const float y1 = (static_cast<float>(k) * row + row) * scale;
      const NdcPoint p0 = PixelToNdc(0.0f, y0), p1 = PixelToNdc(0.0f, y1);
      const NdcPoint p2 = PixelToNdc(box, y1), p3 = PixelToNdc(box, y0);
      glUseProgram(0);
      glBegin(GL_QUADS);
      glColor4f(layer.color[0], layer.color[1], layer.color[2], layer.alpha);
      glVertex2f(p0.x, p0.y);
      glVertex2f(p1.x, p1.y);
      glVertex2f(p2.x, p2.y);
      glVertex2f(p3.x, p3.y);
      glEnd();
      DrawText2D(LegendText(layer.legend_name, m), static_cast<float>(text_x), y0 + 2.0f * scale_text, font);
      ++k;
    }
  }
  if (options.fill_frame) glEnable(GL_DEPTH_TEST);
}

}  // namespace vorlen
