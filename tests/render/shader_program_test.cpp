// Shader files: how a file splits into its two sources, and the messages of a program
// that cannot be read, compiled or linked.

#include <filesystem>
#include <fstream>
#include <string>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "render/shader_program.h"
#include "render_fixture.h"

namespace vorlen {
namespace {

// Checks how a shader file's text is split into vertex and fragment source, and which messages a
// program that fails to compile or link leaves behind. Write puts a text into a temporary file,
// whose path goes with log_ to ParseShaderFile or ShaderProgram; the messages come back through
// sink_, which log_ writes to. Tests that build programs create a RenderHarness first and skip
// when it has no renderer, because GL calls need a current context.
class ShaderFile : public ::testing::Test {
 protected:
  // The name joins the process id and the test name, so parallel runs stay apart, but a second
  // call in the same test overwrites the first file. Finish with one text before writing the next.
  std::filesystem::path Write(const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("vorlen_shader_" + std::to_string(::getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".shader");
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned. Binary mode keeps "\r\n" and a missing last line end
    // exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    written_.push_back(path);
    return path;
  }
  void TearDown() override {
    // Repeated writes list the same path several times; remove() returns false for a file already
    // gone, so duplicates do no harm.
    for (const auto& path : written_) std::filesystem::remove(path);
  }
  // Must stay declared before log_: members are initialised in declaration order, and log_ is
  // built from this pointer.
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  MessageLog log_{sink_};
  std::vector<std::filesystem::path> written_;
};

struct ParseCase {
  const char* name;
  std::string text;
  std::string vertex;
  std::string fragment;
};

TEST_F(ShaderFile, SplitsIntoVertexAndFragmentSources) {
  const std::string long_line(1500, 'x');
  // Text goes to the vertex source until a marker says otherwise. In the geometry case the parser
  // is in the fragment section after "f", drops the unknown marker line and stays there, so "g"
  // follows and the fragment source is "f\ng\n".
  const ParseCase cases[] = {
      {"plain sections", "#shader vertex\nv1\n#shader fragment\nf1\nf2\n", "v1\n", "f1\nf2\n"},
      {"lines before the first marker are vertex", "pre\n#shader fragment\nf\n", "pre\n", "f\n"},
      {"unknown stage keeps the section, its line dropped",
       "#shader fragment\nf\n#shader geometry\ng\n", "", "f\ng\n"},
      {"both words select vertex", "#shader fragment\nf\n#shader vertex fragment\nv\n", "v\n", "f\n"},
      {"a comment naming the marker switches",
       "#shader vertex\nv\n// see #shader fragment below\nf\n", "v\n", "f\n"},
      {"the stage word needs its blank", "#shader vertex\nv\n#shader:fragment\nw\n", "v\nw\n", ""},
      {"sections of one kind are joined in order",
       "#shader vertex\na\n#shader fragment\nb\n#shader vertex\nc\n", "a\nc\n", "b\n"},
      {"CR LF reads as LF", "#shader vertex\r\nv\r\n#shader fragment\r\nf\r\n", "v\n", "f\n"},
      {"no line end on the last line", "#shader vertex\nv", "v", ""},
      {"long lines survive in pieces", "#shader vertex\n" + long_line + "\n", long_line + "\n", ""},
      {"empty file", "", "", ""},
  };
  for (const ParseCase& c : cases) {
    const ShaderSources sources = ParseShaderFile(Write(c.text), log_);
    EXPECT_EQ(sources.vertex, c.vertex) << c.name;
    EXPECT_EQ(sources.fragment, c.fragment) << c.name;
  }
  // Checked once after all cases: neither an unknown stage nor an empty file is worth a message.
  EXPECT_TRUE(sink_->Lines().empty());
}

TEST_F(ShaderFile, MissingFileIsReportedAndYieldsEmptySources) {
  const ShaderSources sources = ParseShaderFile("no_such_dir/missing.shader", log_);
  EXPECT_TRUE(sources.vertex.empty());
  EXPECT_TRUE(sources.fragment.empty());
  ASSERT_EQ(sink_->Lines().size(), 1u);
  EXPECT_EQ(sink_->Lines()[0], "Failed to open shader file: no_such_dir/missing.shader");
}

TEST_F(ShaderFile, ProjectShadersBuildWithoutMessages) {
  test::RenderHarness harness;
  if (!harness.renderer) GTEST_SKIP() << "no OpenGL context here";
  // The harness has its own sink, apart from sink_, so its setup messages are checked separately.
  EXPECT_EQ(harness.sink->Text(), "");
  for (const char* name : {"surface.shader", "point.shader"}) {
    ShaderProgram program(test::DataFile(name), log_);
    GLint linked = GL_FALSE;
    glGetProgramiv(program.program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE) << name;
    EXPECT_TRUE(program.usable) << name;
  }
  EXPECT_EQ(sink_->Text(), "");
}

TEST_F(ShaderFile, BrokenProgramsReportEveryStageAndStillExist) {
  test::RenderHarness harness;
  if (!harness.renderer) GTEST_SKIP() << "no OpenGL context here";
  {
    ShaderProgram empty(Write(""), log_);
    EXPECT_NE(empty.program, 0u);
    EXPECT_TRUE(glIsProgram(empty.program));
    // A compatibility context may link a program without stages (it would draw with the
    // fixed pipeline); it must not be used for drawing either way.
    EXPECT_FALSE(empty.usable);
    // The order is fixed: vertex compile, fragment compile, then link. The link message depends on
    // the driver, hence at least two lines here and exactly three once the link is known to have
    // failed.
    const auto lines = sink_->Lines();
    ASSERT_GE(lines.size(), 2u) << sink_->Text();
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with this prefix; the driver's own text after it is left open.
    EXPECT_EQ(lines[0].rfind("Failed to compile vertex shader with error ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Failed to compile fragment shader with error ", 0), 0u);
    GLint linked = GL_FALSE;
    glGetProgramiv(empty.program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      ASSERT_EQ(lines.size(), 3u) << sink_->Text();
      EXPECT_EQ(lines[2].rfind("Failed to link program with error ", 0), 0u);
    }
  }
  // Without this the first program's messages would shift the line indexes used below.
  sink_->Clear();
  {
    // Only the fragment stage is wrong: one compile message naming it, then the link.
    ShaderProgram broken(Write("#shader vertex\n#version 330 core\nvoid main() { gl_Position = "
                               "vec4(0.0); }\n#shader fragment\n#version 330 core\nvoid main() "
                               "{ undefined_call(); }\n"),
                         log_);
    const auto lines = sink_->Lines();
    ASSERT_GE(lines.size(), 1u) << sink_->Text();
    EXPECT_EQ(lines[0].rfind("Failed to compile fragment shader with error ", 0), 0u);
    EXPECT_NE(lines[0].find("undefined_call"), std::string::npos) << lines[0];
    GLint linked = GL_FALSE;
    glGetProgramiv(broken.program, GL_LINK_STATUS, &linked);
    // One compile message, plus a link message only if the driver refuses to link: 1 or 2 lines.
    ASSERT_EQ(lines.size(), linked == GL_TRUE ? 1u : 2u) << sink_->Text();
    if (linked != GL_TRUE) {
      EXPECT_EQ(lines[1].rfind("Failed to link program with error ", 0), 0u);
    }
    // Holds even where the driver linked the program, so usable cannot be read from the link
    // status alone.
    EXPECT_FALSE(broken.usable);
  }
}

TEST_F(ShaderFile, LinkLogIsCutTo1023Characters) {
  test::RenderHarness harness;
  if (!harness.renderer) GTEST_SKIP() << "no OpenGL context here";
  // A uniform declared with two types is a link error that names it; a long name makes
  // the log longer than the message may carry.
  const std::string name = "u" + std::string(1500, 'n');
  const std::string vertex = "#shader vertex\n#version 330 core\nuniform float " + name +
                             ";\nvoid main() { gl_Position = vec4(" + name + "); }\n";
  const std::string fragment = "#shader fragment\n#version 330 core\nout vec4 o;\nuniform int " +
                               name + ";\nvoid main() { o = vec4(float(" + name + ")); }\n";
  ShaderProgram program(Write(vertex + fragment), log_);
  const auto lines = sink_->Lines();
  // A single line also proves that both stages compiled, leaving the type conflict to the linker.
  ASSERT_EQ(lines.size(), 1u) << sink_->Text();
  const std::string prefix = "Failed to link program with error ";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u);
  // The limit counts the log text alone: with the 34 characters of the prefix the whole line has
  // 1057.
  EXPECT_EQ(lines[0].size() - prefix.size(), 1023u) << lines[0];
}

}  // namespace
}  // namespace vorlen
