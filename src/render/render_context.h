#pragma once
// How the renderer is put together, for the tests and the benchmarks that need to pick the
// shader files or the mesh mode. The CLI and the window use Renderer::Create.

#include <filesystem>
#include <memory>
#include <string>

#include "render/capture.h"
#include "render/renderer.h"

namespace vorlen {

struct RendererOptions {
  std::filesystem::path surface_shader;  // empty: FindDataFile("surface.shader")
  std::filesystem::path point_shader;    // empty: FindDataFile("point.shader")
  MeshMode mesh_mode = MeshMode::kMerged;
};

class GlRenderer;

// Renderer::Create with options. nullptr (and *error = "Could not initialize graphics")
// when no context can be made.
std::unique_ptr<Renderer> CreateRenderer(MessageLog& log, std::string* error,
                                         const RendererOptions& options);

// The capture state of a renderer made by CreateRenderer (for tests that draw by hand).
CaptureState& CaptureStateOf(Renderer& renderer);
// The timings of the renderer's last Capture.
const CaptureTimings& LastCaptureTimings(Renderer& renderer);

}  // namespace vorlen
