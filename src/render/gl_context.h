#pragma once
// One off-screen OpenGL context: through EGL on Linux (no window), through WGL on a hidden
// window on Windows; never a default framebuffer: every picture is drawn into a
// framebuffer object. Compatibility profile, because the legend
// and the text use fixed-function calls next to the shader programs.

#include <memory>
#include <string>

namespace vorlen {

class GlContext {
 public:
  // EGL: tries Mesa's surfaceless platform first, then every EGL device. WGL: a hidden
  // window of its own with a pixel format for OpenGL. On success the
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
  void* display_ = nullptr;  // EGLDisplay; the window's device context (HDC) under WGL
  void* context_ = nullptr;  // EGLContext; HGLRC under WGL
  void* window_ = nullptr;   // WGL only: the hidden window (HWND) the pixel format is set on
};

}  // namespace vorlen
