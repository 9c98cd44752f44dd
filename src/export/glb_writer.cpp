#include "export/glb_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include <tiny_gltf.h>

#include "base/parallel.h"

namespace vorlen {
namespace {

// An ostream over the export's temporary file, so the model goes to disk without another
// copy of the whole file in memory.
class FileBuffer final : public std::streambuf {
 public:
  explicit FileBuffer(std::FILE* file) : file_(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    return static_cast<std::streamsize>(std::fwrite(data, 1, static_cast<std::size_t>(count), file_));
  }

 private:
  std::FILE* file_;
};

// glTF's colour factors are linear; the layers' colours are display (sRGB) values.
double Linear(float srgb) {
  const double c = std::clamp(static_cast<double>(srgb), 0.0, 1.0);
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A view of `size` bytes at `offset` of the one buffer; returns its number.
int AddView(tinygltf::Model& model, std::size_t offset, std::size_t size, int target, int stride) {
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = offset;
  view.byteLength = size;
  view.byteStride = static_cast<std::size_t>(stride);
  view.target = target;
  model.bufferViews.push_back(std::move(view));
  return static_cast<int>(model.bufferViews.size()) - 1;
}

int AddAccessor(tinygltf::Model& model, int view, std::size_t offset, int component, int type,
                std::size_t count) {
  tinygltf::Accessor accessor;
  accessor.bufferView = view;
  accessor.byteOffset = offset;
  accessor.componentType = component;
  accessor.type = type;
  accessor.count = count;
  model.accessors.push_back(std::move(accessor));
  return static_cast<int>(model.accessors.size()) - 1;
}

// Where a layer's triangles lie in the buffer: its vertices, then its indices.
struct LayerPlace {
  std::size_t vertex_offset = 0;
  std::size_t vertex_count = 0;
  std::size_t index_offset = 0;
  std::size_t index_count = 0;
  double lo[3] = {0.0, 0.0, 0.0};  // bounds of the positions, as POSITION must state
  double hi[3] = {0.0, 0.0, 0.0};
};

// Writes a layer's triangles into its place as glTF wants them: unit normals, +Y up.
void FillLayer(const ClosedSolid& solid, unsigned char* buffer, LayerPlace& place) {
  auto* vertices = reinterpret_cast<MeshVertex*>(buffer + place.vertex_offset);
  ShadeSolidInto(solid, vertices, reinterpret_cast<std::uint32_t*>(buffer + place.index_offset));
  std::fill(place.lo, place.lo + 3, std::numeric_limits<double>::infinity());
  std::fill(place.hi, place.hi + 3, -std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < place.vertex_count; ++i) {
    MeshVertex& v = vertices[i];
    // Layout (x, y, z) to +Y up: (x, z, -y), for the position and the normal alike.
    const float p[3] = {v.position[0], v.position[2], -v.position[1]};
    const float n[3] = {v.normal[0], v.normal[2], -v.normal[1]};
    std::memcpy(v.position, p, sizeof p);
    std::memcpy(v.normal, n, sizeof n);
    for (int k = 0; k < 3; ++k) {
      place.lo[k] = std::min(place.lo[k], static_cast<double>(p[k]));
      place.hi[k] = std::max(place.hi[k], static_cast<double>(p[k]));
    }
  }
}

void AddLayer(tinygltf::Model& model, const LayerSnapshot& layer, const LayerPlace& place) {
  const int vertex_view = AddView(model, place.vertex_offset, place.vertex_count * sizeof(MeshVertex),
                                  TINYGLTF_TARGET_ARRAY_BUFFER, sizeof(MeshVertex));
  const int index_view = AddView(model, place.index_offset, place.index_count * sizeof(std::uint32_t),
                                 TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, 0);

  tinygltf::Primitive primitive;
  primitive.mode = TINYGLTF_MODE_TRIANGLES;
  const int position = AddAccessor(model, vertex_view, 0, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                   TINYGLTF_TYPE_VEC3, place.vertex_count);
  model.accessors[position].minValues.assign(place.lo, place.lo + 3);
  model.accessors[position].maxValues.assign(place.hi, place.hi + 3);
  primitive.attributes["POSITION"] = position;
  primitive.attributes["NORMAL"] =
      AddAccessor(model, vertex_view, offsetof(MeshVertex, normal), TINYGLTF_COMPONENT_TYPE_FLOAT,
                  TINYGLTF_TYPE_VEC3, place.vertex_count);
  primitive.indices = AddAccessor(model, index_view, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                  TINYGLTF_TYPE_SCALAR, place.index_count);

  tinygltf::Material material;
  material.name = layer.legend_name;
  const double alpha = std::clamp(static_cast<double>(layer.alpha), 0.0, 1.0);
  material.pbrMetallicRoughness.baseColorFactor = {Linear(layer.color[0]), Linear(layer.color[1]),
                                                   Linear(layer.color[2]), alpha};
  material.pbrMetallicRoughness.metallicFactor = 0.0;
  material.pbrMetallicRoughness.roughnessFactor = 0.6;
  material.alphaMode = alpha < 1.0 ? "BLEND" : "OPAQUE";
  model.materials.push_back(std::move(material));
  primitive.material = static_cast<int>(model.materials.size()) - 1;

  tinygltf::Mesh gltf_mesh;
  gltf_mesh.name = layer.legend_name;
  gltf_mesh.primitives.push_back(std::move(primitive));
  model.meshes.push_back(std::move(gltf_mesh));

  tinygltf::Node node;
  node.name = layer.legend_name;
  node.mesh = static_cast<int>(model.meshes.size()) - 1;
  tinygltf::Value::Object extras;
  extras["slot"] = tinygltf::Value(static_cast<int>(layer.slot));
  extras["material"] = tinygltf::Value(layer.material);
  node.extras = tinygltf::Value(std::move(extras));
  model.nodes.push_back(std::move(node));
  model.scenes[0].nodes.push_back(static_cast<int>(model.nodes.size()) - 1);
}

// The glTF model of a step: its scene and the one buffer of every layer's triangles.
tinygltf::Model GlbModel(const StructureSnapshot& snapshot, const std::vector<ClosedSolid>& solids) {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.asset.generator = "Vorlen";
  tinygltf::Value::Object asset_extras;
  asset_extras["unit"] = tinygltf::Value(std::string("micrometre"));
  asset_extras["layout_to_gltf"] = tinygltf::Value(std::string("(x, y, z) -> (x, z, -y)"));
  asset_extras["step"] = tinygltf::Value(static_cast<int>(snapshot.step_number));
  asset_extras["title"] = tinygltf::Value(snapshot.title);
  model.asset.extras = tinygltf::Value(std::move(asset_extras));
  model.scenes.emplace_back();
  model.scenes[0].name = snapshot.title;
  model.defaultScene = 0;
  model.buffers.emplace_back();
  // Every layer's place in the one buffer first, then the layers written into their
  // places in parallel: the buffer is the only copy of the triangles.
  const std::size_t count = std::min(snapshot.layers.size(), solids.size());
  std::vector<LayerPlace> places(count);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    LayerPlace& place = places[i];
    place.vertex_offset = bytes;
    place.vertex_count = ShadedVertexCount(solids[i]);
    place.index_offset = bytes + place.vertex_count * sizeof(MeshVertex);
    place.index_count = solids[i].indices.size();
    bytes = place.index_offset + place.index_count * sizeof(std::uint32_t);
  }
  model.buffers[0].data.resize(bytes);
  unsigned char* buffer = model.buffers[0].data.data();
  ParallelFor(0, static_cast<std::int64_t>(count), [&](std::int64_t i) {
    const auto k = static_cast<std::size_t>(i);
    if (!solids[k].Empty()) FillLayer(solids[k], buffer, places[k]);
  });
  for (std::size_t i = 0; i < count; ++i) {
    if (!solids[i].Empty()) AddLayer(model, snapshot.layers[i], places[i]);
  }
  // A buffer of no bytes is not valid glTF: a step without any layer in the window is an
  // empty scene.
  if (model.buffers[0].data.empty()) model.buffers.clear();
  return model;
}

bool WriteModel(tinygltf::Model& model, std::ostream& stream) {
  tinygltf::TinyGLTF writer;
  return writer.WriteGltfSceneToStream(&model, stream, false, true) && stream.good();
}

}  // namespace

std::optional<ExportFailure> WriteGlb(const StructureSnapshot& snapshot,
                                      const std::vector<ClosedSolid>& solids,
                                      const std::filesystem::path& path) {
  tinygltf::Model model = GlbModel(snapshot, solids);
  return WriteExportFile(path, [&](std::FILE* file) {
    FileBuffer buffer(file);
    std::ostream stream(&buffer);
    return WriteModel(model, stream);
  });
}

bool EncodeGlb(const StructureSnapshot& snapshot, const std::vector<ClosedSolid>& solids,
               std::string& out) {
  tinygltf::Model model = GlbModel(snapshot, solids);
  std::ostringstream stream(std::ios::binary);
  if (!WriteModel(model, stream)) return false;
  out += std::move(stream).str();
  return true;
}

}  // namespace vorlen
