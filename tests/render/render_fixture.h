#pragma once
// Stacks built from values and a renderer on the project's own shader files, for the
// render tests. Tests that need GL skip when no context can be made.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "engine/layer_ops.h"
#include "engine/layer_stack.h"
#include "render/renderer.h"
#include "support/stack_builder.h"

// Ends a test that needs GL where no context can be made.
#define SKIP_WITHOUT_GL(harness) \
  if (!(harness).renderer) GTEST_SKIP() << "no OpenGL context here"

namespace vorlen::test {

inline std::string DataFile(const char* name) {
  return std::string(VORLEN_SOURCE_DIR) + "/data/" + name;
}

struct RenderHarness {
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  MessageLog log{sink};
  std::unique_ptr<Renderer> renderer;

  explicit RenderHarness(MeshMode mode = MeshMode::kMerged) {
    RendererOptions options;
    options.surface_shader = DataFile("surface.shader");
    options.point_shader = DataFile("point.shader");
    options.mesh_mode = mode;
    std::string error;
    renderer = Renderer::Create(log, &error, options);
  }
  ~RenderHarness() {
    if (renderer) renderer->MakeCurrent();
  }
};

// Thickness of a new layer at grid node (n, m), in micrometres.
using ThicknessAt = std::function<float(std::int32_t n, std::int32_t m)>;

// Appends a layer lying on the current surface (bottom = cover height) and updates the
// cover map, as the engine's steps do.
inline Layer& AddLayer(LayerStack& stack, const std::string& name, float r, float g, float b,
                       float alpha, const ThicknessAt& thickness) {
  auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
  layer->material = name;
  layer->legend_name = name;
  layer->color[0] = r, layer->color[1] = g, layer->color[2] = b;
  layer->alpha = alpha;
  for (std::int32_t m = 0; m < stack.grid.grid_m; ++m) {
    for (std::int32_t n = 0; n < stack.grid.grid_n; ++n) {
      const std::size_t i = stack.grid.Index(n, m);
      layer->bottom.Mutable()[i] = stack.cover[i].height;
      layer->top.Mutable()[i] = layer->bottom[i] + thickness(n, m);
    }
  }
  stack.layers.push_back(std::move(layer));
  RecomputeCover(stack);
  return *stack.layers.back();
}

inline Layer& AddSubstrate(LayerStack& stack) {
  stack.substrate_thickness = 0.05f * stack.process.window_dx;
  const float t = stack.substrate_thickness;
  Layer& layer = AddLayer(stack, "Substrate", 0.55f, 0.55f, 0.6f, 1.0f,
                          [t](std::int32_t, std::int32_t) { return t; });
  return layer;
}

struct Rgb {
  int r, g, b;
};
// Pixel (x, y) of a picture, y counted from the bottom row.
inline Rgb PixelAt(const StepImage& image, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[i + 2], image.pixels[i + 1], image.pixels[i]};
}

// Writes the picture as a PNG (stored deflate blocks, no compression) when the environment
// names a folder in VORLEN_PICTURE_DIR, so that a developer can look at what a test drew.
inline void MaybeWritePicture(const StepImage& image, const std::string& file_name) {
  const char* folder = std::getenv("VORLEN_PICTURE_DIR");
  if (folder == nullptr || image.width <= 0 || image.height <= 0) return;
  std::vector<std::uint8_t> raw;
  for (int y = image.height - 1; y >= 0; --y) {
    raw.push_back(0);
    for (int x = 0; x < image.width; ++x) {
      const Rgb p = PixelAt(image, x, y);
      raw.insert(raw.end(), {static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g),
                             static_cast<std::uint8_t>(p.b)});
    }
  }
  auto crc = [](const std::vector<std::uint8_t>& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
      c ^= byte;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  };
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& body) {
    be32(file, static_cast<std::uint32_t>(body.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    file.insert(file.end(), typed.begin(), typed.end());
    be32(file, crc(typed));
  };
  std::vector<std::uint8_t> header;
  be32(header, static_cast<std::uint32_t>(image.width));
  be32(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header);
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) a = (a + byte) % 65521, b = (b + a) % 65521;
  for (std::size_t pos = 0; pos < raw.size();) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    z.push_back(pos + n == raw.size() ? 1 : 0);
    z.insert(z.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                       static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  be32(z, (b << 16) | a);
  chunk("IDAT", z);
  chunk("IEND", {});
  const std::string path = std::string(folder) + "/" + file_name;
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
  }
}

}  // namespace vorlen::test
