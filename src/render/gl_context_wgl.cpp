// The OpenGL context on Windows: WGL on a hidden window of our own. The window is never
// shown or drawn into; it only carries the pixel format that WGL needs.
#include <GL/glew.h>
// GLEW first: it refuses to follow the system GL header.
#include <windows.h>

#include <fmt/format.h>

#include "render/gl_context.h"

namespace vorlen {

namespace {

constexpr wchar_t kWindowClass[] = L"VorlenOffscreenGL";

// The static local runs the registration once, even when several threads call, and keeps the
// result for the life of the process, a failure included. A class that already exists counts as
// success.
bool RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.style = CS_OWNDC;  // one device context for the window's whole life
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    return RegisterClassW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// Needs a current context, since glewInit asks that context's driver for its functions. It writes
// *reason without a null test, so Create passes its own string.
bool LoadEntryPoints(std::string* reason) {
  // Makes GLEW look up entry points even where the driver's extension string does not list them.
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  if (result != GLEW_OK) {
    *reason = fmt::format("glewInit failed: {}",
                          reinterpret_cast<const char*>(glewGetErrorString(result)));
    return false;
  }
  // GLEW leaves a pointer null when the driver has no such function, and glewInit can still return
  // GLEW_OK.
  if (glGenFramebuffers == nullptr || glCreateProgram == nullptr ||
      glGenVertexArrays == nullptr || glWindowPos2f == nullptr) {
    *reason = "the OpenGL driver lacks framebuffer objects, shaders or vertex arrays";
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<GlContext> GlContext::Create(std::string* reason) {
  std::string why;
  // Undoes the steps in reverse; a null argument marks one that was not reached. Callers fill why
  // first, because the cleanup calls may change GetLastError.
  auto fail = [&](HWND window, HDC dc, HGLRC context) -> std::unique_ptr<GlContext> {
    if (context != nullptr) {
      wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(context);
    }
    if (dc != nullptr) ReleaseDC(window, dc);
    if (window != nullptr) DestroyWindow(window);
    if (reason != nullptr) *reason = why;
    return nullptr;
  };
  if (!RegisterWindowClass()) {
    why = fmt::format("RegisterClass failed ({})", GetLastError());
    return fail(nullptr, nullptr, nullptr);
  }
  HWND window = CreateWindowExW(0, kWindowClass, L"Vorlen", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    why = fmt::format("no window for a GL context ({})", GetLastError());
    return fail(nullptr, nullptr, nullptr);
  }
  HDC dc = GetDC(window);
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cAlphaBits = 8;
  format.cDepthBits = 24;
  format.cStencilBits = 8;
  format.iLayerType = PFD_MAIN_PLANE;
  const int chosen = dc != nullptr ? ChoosePixelFormat(dc, &format) : 0;
  // The format has to be set before wglCreateContext, and a window takes one only once.
  if (chosen == 0 || !SetPixelFormat(dc, chosen, &format)) {
    why = fmt::format("no OpenGL pixel format ({})", GetLastError());
    return fail(window, dc, nullptr);
  }
  // A context made this way is a compatibility one at the driver's highest version.
  HGLRC context = wglCreateContext(dc);
  if (context == nullptr || !wglMakeCurrent(dc, context)) {
    why = fmt::format("wglCreateContext failed ({})", GetLastError());
    return fail(window, dc, context);
  }
  if (!LoadEntryPoints(&why)) return fail(window, dc, context);
  glEnable(GL_PROGRAM_POINT_SIZE);
  glEnable(GL_BLEND);
  // At alpha 0.25 a source of 0.8 over 0.4 gives 0.25 * 0.8 + 0.75 * 0.4 = 0.5.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_DEPTH_TEST);
  std::unique_ptr<GlContext> result(new GlContext());
  // From here the object owns the handles and its destructor frees them, so fail must not be
  // called any more.
  result->window_ = window;
  result->display_ = dc;
  result->context_ = context;
  return result;
}

// Has to run on the thread that called Create, because DestroyWindow works only on the thread that
// made the window. The context must not be current on another thread, or wglDeleteContext fails.
GlContext::~GlContext() {
  if (wglGetCurrentContext() == static_cast<HGLRC>(context_)) wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(static_cast<HGLRC>(context_));
  ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(display_));
  DestroyWindow(static_cast<HWND>(window_));
}

bool GlContext::MakeCurrent() {
  return wglMakeCurrent(static_cast<HDC>(display_), static_cast<HGLRC>(context_)) != FALSE;
}

// Clears whatever context is current on the calling thread, be it this one or another.
void GlContext::Release() { wglMakeCurrent(nullptr, nullptr); }

}  // namespace vorlen
