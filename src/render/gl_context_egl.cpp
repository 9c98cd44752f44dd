#include "render/gl_context.h"

#include <GL/glew.h>
// GLEW first: it refuses to follow the system GL header.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <vector>

#include <fmt/format.h>

namespace vorlen {

namespace {

EGLDisplay InitializedDisplay(EGLenum platform, void* native, std::string* reason) {
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) {
    *reason = "eglGetPlatformDisplayEXT is missing";
    return EGL_NO_DISPLAY;
  }
  EGLDisplay display = get_platform_display(platform, native, nullptr);
  if (display == EGL_NO_DISPLAY) {
    *reason = fmt::format("no EGL display for platform 0x{:x}", platform);
    return EGL_NO_DISPLAY;
  }
  EGLint major = 0, minor = 0;
  if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
    *reason = fmt::format("eglInitialize failed for platform 0x{:x} (0x{:x})", platform,
                          eglGetError());
    return EGL_NO_DISPLAY;
  }
  return display;
}

EGLContext CompatibilityContext(EGLDisplay display, std::string* reason) {
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    *reason = "desktop OpenGL is not offered by this EGL display";
    return EGL_NO_CONTEXT;
  }
  // No surface type: the default asks for window configs, which a surfaceless display lacks.
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint config_count = 0;
  if (eglChooseConfig(display, config_attributes, &config, 1, &config_count) != EGL_TRUE ||
      config_count < 1) {
    *reason = "no EGL config renders desktop OpenGL";
    return EGL_NO_CONTEXT;
  }
  // 3.0 is the level we need; drivers answer with their highest compatible version.
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3,
                                       EGL_CONTEXT_MINOR_VERSION, 0,
                                       EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                       EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                       EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  if (context == EGL_NO_CONTEXT) {
    *reason = fmt::format("eglCreateContext failed (0x{:x})", eglGetError());
    return EGL_NO_CONTEXT;
  }
  // Surfaceless: no window and no pbuffer, everything is drawn into framebuffer objects.
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    *reason = fmt::format("eglMakeCurrent without surface failed (0x{:x})", eglGetError());
    eglDestroyContext(display, context);
    return EGL_NO_CONTEXT;
  }
  return context;
}

std::vector<EGLDeviceEXT> EglDevices() {
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (query_devices == nullptr) return {};
  EGLint count = 0;
  if (query_devices(0, nullptr, &count) != EGL_TRUE || count <= 0) return {};
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (query_devices(count, devices.data(), &count) != EGL_TRUE) return {};
  devices.resize(static_cast<std::size_t>(count));
  return devices;
}

bool LoadEntryPoints(std::string* reason) {
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  // Under EGL there is no GLX display; GLEW says so after it has loaded every entry point.
  if (result != GLEW_OK && result != GLEW_ERROR_NO_GLX_DISPLAY) {
    *reason = fmt::format("glewInit failed: {}",
                          reinterpret_cast<const char*>(glewGetErrorString(result)));
    return false;
  }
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
  // A compatibility context on an initialised display, with every entry point; null if
  // the display does not give one.
  auto context_on = [&why](EGLDisplay display) -> std::unique_ptr<GlContext> {
    if (display == EGL_NO_DISPLAY) return nullptr;
    EGLContext context = CompatibilityContext(display, &why);
    if (context == EGL_NO_CONTEXT) return nullptr;
    if (!LoadEntryPoints(&why)) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
      return nullptr;
    }
    glEnable(GL_PROGRAM_POINT_SIZE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    std::unique_ptr<GlContext> result(new GlContext());
    result->display_ = display;
    result->context_ = context;
    return result;
  };
  // Surfaceless first, then each EGL device; a display is initialised (which may load a
  // driver) only when every one before it has failed.
  const EGLDisplay surfaceless =
      InitializedDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, &why);
  if (auto made = context_on(surfaceless)) return made;
  for (EGLDeviceEXT device : EglDevices()) {
    if (auto made = context_on(InitializedDisplay(EGL_PLATFORM_DEVICE_EXT, device, &why))) {
      return made;
    }
  }
  if (reason != nullptr) *reason = why.empty() ? "no EGL display" : why;
  return nullptr;
}

GlContext::~GlContext() {
  // The display stays initialised: EGL shares one display per platform in a process, and
  // terminating it would pull the ground from under any other context made on it.
  if (eglGetCurrentContext() == context_) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display_, context_);
}

bool GlContext::MakeCurrent() {
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

void GlContext::Release() {
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace vorlen
