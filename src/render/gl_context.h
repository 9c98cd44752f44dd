#pragma once
// One off-screen OpenGL context through EGL (no window, no default framebuffer: every
// picture is drawn into a framebuffer object). Compatibility profile, because the legend
// and the text use fixed-function calls next to the shader programs.

#include <memory>
#include <string>

namespace vorlen {

class GlContext {
 public:
  // Tries Mesa's surfaceless platform first, then every EGL device. On success the
  // context is current on the calling thread, the entry points are loaded and the drawing
  // state is set (point size from the program, alpha blending, depth test). On failure
  // returns nullptr and says why in *reason (for the developer trace).
  static std::unique_ptr<GlContext> Create(std::string* reason);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Current on at most one thread at a time: Release on one thread before MakeCurrent on
  // another.
  bool MakeCurrent();
  void Release();
  // The renderer string of the driver, e.g. for the benchmark's context line.
  std::string RendererName() const;

 private:
  GlContext() = default;
  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
};

}  // namespace vorlen
