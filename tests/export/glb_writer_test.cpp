/*
 * Exports a small three-layer step as binary glTF and reads it back with tinygltf, so the checks
 * see what an independent reader finds in the file. WriteSmallGlb makes the file in a folder of
 * its own, ReadGlb turns it into a model, and the tests follow its indices from node to mesh to
 * material or vertex bytes. Other tests alter the snapshot first, encode it in memory, or pass
 * exported files to an external validator. Mind the results: WriteGlb and ExportStep give a value
 * on failure, while EncodeGlb is true on success.
 */
#include "export/glb_writer.h"

#include <gtest/gtest.h>

#include <tiny_gltf.h>

#include <cmath>
#include <fstream>
#include <string>

#include "export/step_export.h"
#include "snapshot_fixture.h"

namespace vorlen {
namespace {

using testing_support::FreshFolder;
using testing_support::RunCommand;
using testing_support::SmallSnapshot;

// A failed load is recorded but the model is still returned, since gtest's ASSERT macros need a
// function returning void. Callers therefore check sizes before they index into it.
tinygltf::Model ReadGlb(const std::filesystem::path& path) {
  tinygltf::Model model;
  tinygltf::TinyGLTF reader;
  std::string error, warning;
  EXPECT_TRUE(reader.LoadBinaryFromFile(&model, &error, &warning, path.string())) << error;
  return model;
}

// Each caller needs its own name, because FreshFolder empties a folder that already exists. The
// failure is dereferenced only when the expectation fails, as gtest evaluates the streamed message
// only then.
std::filesystem::path WriteSmallGlb(const std::string& name) {
  const StructureSnapshot s = SmallSnapshot();
  const auto path = FreshFolder(name) / "step.glb";
  const auto failure = WriteGlb(s, BuildStepSolids(s), path);
  EXPECT_FALSE(failure) << failure->reason;
  return path;
}

// The resist has slot 2 but is node 1: nodes follow the order of the layers, and the slot travels
// in the extras. The resist's name also shows that quotes and slashes survive the JSON.
TEST(GlbWriter, HasANamedNodeWithSlotAndMaterialPerLayerInTheWindow) {
  const tinygltf::Model model = ReadGlb(WriteSmallGlb("nodes"));
  EXPECT_EQ(model.asset.version, "2.0");
  ASSERT_TRUE(model.asset.extras.Has("unit"));
  EXPECT_EQ(model.asset.extras.Get("unit").Get<std::string>(), "micrometre");
  ASSERT_EQ(model.scenes.size(), 1u);
  // The layer present only in the margin has no node.
  ASSERT_EQ(model.nodes.size(), 2u);
  // Both counts are asserted, not just expected, because the loop below indexes two nodes.
  ASSERT_EQ(model.scenes[0].nodes.size(), 2u);
  const struct {
    const char* name;
    int slot;
    const char* material;
    const char* alpha_mode;
    double alpha;
  } expected[] = {{"field oxide", 0, "oxide", "OPAQUE", 1.0},
                  {"resist a/b <&\"x\">", 2, "resist", "BLEND", 0.5}};
  for (std::size_t i = 0; i < 2; ++i) {
    const tinygltf::Node& node = model.nodes[i];
    EXPECT_EQ(node.name, expected[i].name);
    ASSERT_TRUE(node.extras.Has("slot"));
    EXPECT_EQ(node.extras.Get("slot").GetNumberAsInt(), expected[i].slot);
    EXPECT_EQ(node.extras.Get("material").Get<std::string>(), expected[i].material);
    // tinygltf marks an absent index with -1. The cast turns that into a huge number, so at()
    // throws instead of reading outside the vector.
    const tinygltf::Mesh& mesh = model.meshes.at(static_cast<std::size_t>(node.mesh));
    EXPECT_EQ(mesh.name, expected[i].name);
    ASSERT_EQ(mesh.primitives.size(), 1u);
    const tinygltf::Material& material =
        model.materials.at(static_cast<std::size_t>(mesh.primitives[0].material));
    EXPECT_EQ(material.alphaMode, expected[i].alpha_mode);
    // 1.0 and 0.5 are exact in binary, so a float alpha written as JSON text can be compared as a
    // double.
    EXPECT_DOUBLE_EQ(material.pbrMetallicRoughness.baseColorFactor[3], expected[i].alpha);
    EXPECT_EQ(mesh.primitives[0].attributes.count("NORMAL"), 1u);
  }
}

// Layout (x, y, height) becomes glTF (x, height, -y). This is a rotation, not a mirroring, so
// triangles keep their winding and outward faces stay outward.
TEST(GlbWriter, PutsTheHeightOnYAndTheLayoutsYOnMinusZ) {
  const StructureSnapshot s = SmallSnapshot();
  const tinygltf::Model model = ReadGlb(WriteSmallGlb("axes"));
  const tinygltf::Mesh& film = model.meshes.at(static_cast<std::size_t>(model.nodes[0].mesh));
  const tinygltf::Accessor& position =
      model.accessors.at(static_cast<std::size_t>(film.primitives[0].attributes.at("POSITION")));
  ASSERT_EQ(position.minValues.size(), 3u);
  const Grid& g = s.grid;
  // The window is columns 1..10 and rows 1..7; the film's heights run from 1.0 up to
  // its top 1.5 + 0.01 * 10.
  EXPECT_FLOAT_EQ(static_cast<float>(position.minValues[0]), g.NodeX(1));
  EXPECT_FLOAT_EQ(static_cast<float>(position.maxValues[0]), g.NodeX(10));
  EXPECT_FLOAT_EQ(static_cast<float>(position.minValues[1]), 1.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(position.maxValues[1]), 1.6f);
  // The minus sign swaps the ends: the last window row, 7, gives the smallest Z and row 1 the
  // largest.
  EXPECT_FLOAT_EQ(static_cast<float>(position.minValues[2]), -g.NodeY(7));
  EXPECT_FLOAT_EQ(static_cast<float>(position.maxValues[2]), -g.NodeY(1));

  // Normals are unit vectors, and the film's top faces point up (+Y).
  const tinygltf::Accessor& normal =
      model.accessors.at(static_cast<std::size_t>(film.primitives[0].attributes.at("NORMAL")));
  const tinygltf::BufferView& view = model.bufferViews.at(static_cast<std::size_t>(normal.bufferView));
  const unsigned char* base = model.buffers[0].data.data() + view.byteOffset + normal.byteOffset;
  // A stride of zero means tightly packed in glTF, which for three floats is 12 bytes.
  const std::size_t stride = view.byteStride != 0 ? view.byteStride : 12;
  std::size_t up = 0;
  for (std::size_t v = 0; v < normal.count; ++v) {
    float n[3];
    std::memcpy(n, base + v * stride, sizeof n);
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f);
    // The film rises 0.01 per 0.25 of x, a slope of 0.04, so its top normals have Y = 1 /
    // sqrt(1.0016), about 0.999, and pass the 0.99 limit.
    if (n[1] > 0.99f) ++up;
  }
  // The window has 10 x 7 nodes, so at least 70 vertices must face up, one for each node of the
  // top.
  EXPECT_GE(up, std::size_t{10 * 7});
}

// A legend name in another encoding than UTF-8 would make the JSON unreadable: its stray
// byte is written as U+FFFD.
TEST(GlbWriter, WritesNamesThatAreNotUtf8AsReadableText) {
  StructureSnapshot s = SmallSnapshot();
  s.layers[0].legend_name = "r\xE9sist";
  s.title = "step \xFF";
  const auto path = FreshFolder("not_utf8") / "step.glb";
  ASSERT_FALSE(WriteGlb(s, BuildStepSolids(s), path));
  const tinygltf::Model model = ReadGlb(path);
  ASSERT_FALSE(model.nodes.empty());
  // The one stray byte becomes the three bytes of U+FFFD in UTF-8, and the letters around it are
  // kept.
  EXPECT_EQ(model.nodes[0].name, "r\xEF\xBF\xBDsist");
  ASSERT_EQ(model.scenes.size(), 1u);
  EXPECT_EQ(model.scenes[0].name, "step \xEF\xBF\xBD");
}

TEST(GlbWriter, AStepWithoutLayersIsAnEmptyScene) {
  StructureSnapshot s = SmallSnapshot();
  s.layers.clear();
  const auto path = FreshFolder("empty") / "empty.glb";
  // The list of solids is empty too, to match the layers. The file must still load, with a scene
  // but no buffer.
  ASSERT_FALSE(WriteGlb(s, {}, path));
  const tinygltf::Model model = ReadGlb(path);
  EXPECT_TRUE(model.nodes.empty());
  EXPECT_TRUE(model.buffers.empty());
}

// The Khronos validator, installed by the setup script into tools/gltf, judges the files.
// In memory the glb is the file's bytes.
TEST(GlbWriter, InMemoryItIsTheFilesBytes) {
  const StructureSnapshot s = SmallSnapshot();
  const auto path = WriteSmallGlb("memory");
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  // The leading "x" must survive: EncodeGlb appends to the string and does not replace its
  // contents.
  std::string bytes = "x";
  ASSERT_TRUE(EncodeGlb(s, BuildStepSolids(s), bytes));
  EXPECT_EQ(bytes.substr(0, 5), "xglTF");
  EXPECT_TRUE(bytes.substr(1) == file);
}

TEST(GlbWriter, PassesTheGltfValidator) {
  const std::string node = VORLEN_NODE;
  const std::filesystem::path tools = std::filesystem::path(VORLEN_SOURCE_DIR) / "tools" / "gltf";
  // Without node or the package the test is skipped, not failed, so the suite also runs on a
  // machine that was not set up for it.
  if (node.empty() || !std::filesystem::exists(tools / "node_modules" / "gltf-validator")) {
    GTEST_SKIP() << "node or the gltf-validator package is not installed (tools/setup.sh)";
  }
  const auto folder = FreshFolder("validator");
  StructureSnapshot s = SmallSnapshot();
  ASSERT_FALSE(ExportStep(s, folder, {true, false, false}));
  s.layers.clear();
  // The title stays the same, so the new step number is what keeps the second file, "005 ...",
  // from replacing the first.
  s.step_number = 5;
  ASSERT_FALSE(ExportStep(s, folder, {true, false, false}));
  std::string out;
  // The quotes are needed because the file names contain spaces. RunCommand captures standard
  // output alone, so 2>&1 brings the validator's error messages into the text shown on failure.
  const int code = RunCommand("'" + node + "' '" + (tools / "validate.js").string() + "' '" +
                                  (folder / "004 photo mask_1.glb").string() + "' '" +
                                  (folder / "005 photo mask_1.glb").string() + "' 2>&1",
                              &out);
  EXPECT_EQ(code, 0) << out;
  // The colon and space before the 0 matter: "10 errors" would not match.
  EXPECT_NE(out.find("004 photo mask_1.glb: 0 errors"), std::string::npos) << out;
  EXPECT_NE(out.find("005 photo mask_1.glb: 0 errors"), std::string::npos) << out;
}

}  // namespace
}  // namespace vorlen
