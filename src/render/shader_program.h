#pragma once
// The two program objects of the scene (surfaces and height markers), each built from one
// plain-text shader file. A file holds sections introduced by marker lines containing
// "#shader" followed by " vertex" or " fragment".

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlen {

class MessageLog;

struct ShaderSources {
  std::string vertex;
  std::string fragment;
};

// Splits a shader file into its two sources. Lines before the first marker belong to the
// vertex source; a marker naming neither stage keeps the current one; CR LF reads as LF;
// lines longer than 1023 characters are handled in pieces of at most 1023. An unreadable
// file logs "Failed to open shader file: {}" and yields two empty sources.
ShaderSources ParseShaderFile(const std::filesystem::path& path, MessageLog& log);

// Compiles one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER). Returns the shader name, or
// 0 after logging "Failed to compile {} shader with error {}".
std::uint32_t CompileShader(std::uint32_t type, const char* source, MessageLog& log);

class ShaderProgram {
 public:
  // Needs the context current. A program that fails to compile or link still exists
  // (its messages are in the log); drawing with it produces nothing.
  ShaderProgram(const std::filesystem::path& path, MessageLog& log);
  ~ShaderProgram();  // needs the context current
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;

  std::uint32_t program = 0;
  // Both stages compiled and the program linked. Drawing skips a program that is not
  // usable: a compatibility context links a program without stages and would otherwise
  // draw with the fixed pipeline.
  bool usable = false;
};

}  // namespace vorlen
