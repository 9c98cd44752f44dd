/*
 * Turns one shader text file into a linked GL program. The file is read whole, its line ends are
 * unified, and it is cut into pieces that are appended to the source of whichever stage the last
 * marker selected. The constructor then compiles both sources, links them and records whether
 * every stage succeeded. A failure is logged but does not stop the sequence, so a program object
 * is created and later deleted in either case.
 */
#include "render/shader_program.h"

#include <GL/glew.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/message_log.h"

namespace vorlen {

namespace {
// The longest piece handled as one line (a 1024-byte line buffer with its terminator).
constexpr std::size_t kPieceLength = 1023;

enum class Section { kVertex, kFragment };

// The caller owns the section and passes it to each call, so a marker stays in force for the
// pieces after it. A marker piece is consumed whole and reaches neither source.
void HandlePiece(std::string_view piece, Section& section, ShaderSources& sources) {
  if (piece.find("#shader") != std::string_view::npos) {
    if (piece.find(" vertex") != std::string_view::npos) {
      section = Section::kVertex;
    } else if (piece.find(" fragment") != std::string_view::npos) {
      section = Section::kFragment;
    }
    return;
  }
  (section == Section::kVertex ? sources.vertex : sources.fragment).append(piece);
}
}  // namespace

ShaderSources ParseShaderFile(const std::filesystem::path& path, MessageLog& log) {
  ShaderSources sources;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    log.AddLine(fmt::format("Failed to open shader file: {}", path.string()));
    return sources;
  }
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Text mode: CR LF is one line end, as LF.
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR, even as the last byte, is kept.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  Section section = Section::kVertex;
  std::size_t begin = 0;
  while (begin < text.size()) {
    // One line read into the fixed buffer: up to and with its line feed, at most 1023 bytes.
    std::size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    // A 2000-byte line becomes pieces of 1023 and 977 bytes, each checked for a marker on its own.
    if (end - begin > kPieceLength) end = begin + kPieceLength;
    HandlePiece(std::string_view(text).substr(begin, end - begin), section, sources);
    begin = end;
  }
  return sources;
}

std::uint32_t CompileShader(std::uint32_t type, const char* source, MessageLog& log) {
  const GLuint shader = glCreateShader(type);
  // With no length array GL reads up to the terminator, so the source must be null-terminated.
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status == GL_TRUE) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The extra byte keeps the text terminated and printable even when GL reports an empty log.
  std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
  if (length > 0) glGetShaderInfoLog(shader, length, nullptr, text.data());
  log.AddLine(fmt::format("Failed to compile {} shader with error {}",
                          type == GL_VERTEX_SHADER ? "vertex" : "fragment", text.data()));
  // The caller receives only 0 and so has nothing to release after a failure.
  glDeleteShader(shader);
  return 0;
}

ShaderProgram::ShaderProgram(const std::filesystem::path& path, MessageLog& log) {
  const ShaderSources sources = ParseShaderFile(path, log);
  program = glCreateProgram();
  const GLuint vertex = CompileShader(GL_VERTEX_SHADER, sources.vertex.c_str(), log);
  const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, sources.fragment.c_str(), log);
  // A failed stage is 0: attaching it is rejected by GL and the link then fails.
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (status != GL_TRUE) {
    char text[1024] = {};
    glGetProgramInfoLog(program, sizeof text, nullptr, text);
    log.AddLine(fmt::format("Failed to link program with error {}", text));
  }
  usable = status == GL_TRUE && vertex != 0 && fragment != 0;
  glValidateProgram(program);
  // Deleting an attached shader only flags it; GL keeps it until the program that holds it is
  // deleted.
  if (vertex != 0) glDeleteShader(vertex);
  if (fragment != 0) glDeleteShader(fragment);
}

ShaderProgram::~ShaderProgram() { glDeleteProgram(program); }

}  // namespace vorlen
