/*
 * Names the driver of whichever context is current, not necessarily this object's; a null string
 * from glGetString becomes "?".
 */
#include "render/gl_context.h"

#include <GL/glew.h>

#include <fmt/format.h>

namespace vorlen {

std::string GlContext::RendererName() const {
  const GLubyte* name = glGetString(GL_RENDERER);
  const GLubyte* version = glGetString(GL_VERSION);
  return fmt::format("{} ({})", name ? reinterpret_cast<const char*>(name) : "?",
                     version ? reinterpret_cast<const char*>(version) : "?");
}

}  // namespace vorlen
