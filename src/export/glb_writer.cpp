#include "export/glb_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/json_string.h"
#include "base/parallel.h"

namespace vorlen {
namespace {

// The container: a 12-byte header, then chunks of a 4-byte length, a 4-byte type and
// their bytes, each padded to a multiple of 4 (the JSON with blanks, the binary with zeros).
constexpr std::uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
constexpr std::uint64_t kHeaderBytes = 12;
constexpr std::uint64_t kChunkHeaderBytes = 8;
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
constexpr int kFloat = 5126;
constexpr int kUnsignedInt = 5125;
constexpr int kTriangles = 4;

std::uint64_t Padded(std::uint64_t bytes) { return (bytes + 3) / 4 * 4; }

// glTF's colour factors are linear; the layers' colours are display (sRGB) values.
double Linear(float srgb) {
  const double c = std::clamp(static_cast<double>(srgb), 0.0, 1.0);
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A JSON number: the shortest text that reads back as the same double, always with a
// fraction or an exponent, so that a number meant as real reads as one.
std::string Real(double value) {
  if (!std::isfinite(value)) return "0.0";  // JSON has no infinity; heights are finite
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Where a layer's triangles lie in the binary chunk: its vertices, then its indices.
struct LayerPlace {
  const ClosedSolid* solid = nullptr;
  const LayerSnapshot* layer = nullptr;
  std::size_t vertex_count = 0;
  std::size_t index_count = 0;
  std::uint64_t vertex_offset = 0;
  std::uint64_t index_offset = 0;
  std::array<float, 3> lo{}, hi{};  // bounds of the positions, as POSITION must state
  std::vector<std::array<float, 3>> normals;
};

// Layout (x, y, z) to +Y up: (x, z, -y), for the position and the normal alike.
void ToYUp(float* v) {
  const float y = v[1];
  v[1] = v[2];
  v[2] = -y;
}

void FindBounds(LayerPlace& place) {
  place.lo.fill(std::numeric_limits<float>::infinity());
  place.hi.fill(-std::numeric_limits<float>::infinity());
  const auto& p = place.solid->positions;
  for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
    float v[3] = {p[i], p[i + 1], p[i + 2]};
    ToYUp(v);
    for (int k = 0; k < 3; ++k) {
      place.lo[k] = std::min(place.lo[k], v[k]);
      place.hi[k] = std::max(place.hi[k], v[k]);
    }
  }
}

std::string Vec3(const std::array<float, 3>& v) {
  return fmt::format("[{},{},{}]", Real(v[0]), Real(v[1]), Real(v[2]));
}

// The JSON of the model, keys in sorted order at every level.
std::string ModelJson(const StructureSnapshot& snapshot, const std::vector<LayerPlace>& places,
                      std::uint64_t bin_bytes) {
  std::string accessors, views, materials, meshes, nodes, scene_nodes;
  std::size_t n = 0;
  auto comma = [](std::string& list) {
    if (!list.empty()) list += ',';
  };
  for (const LayerPlace& place : places) {
    const LayerSnapshot& layer = *place.layer;
    const std::size_t view = 2 * n, accessor = 3 * n;
    comma(accessors);
    accessors += fmt::format(
        "{{\"bufferView\":{},\"componentType\":{},\"count\":{},\"max\":{},\"min\":{},"
        "\"type\":\"VEC3\"}},"
        "{{\"bufferView\":{},\"byteOffset\":12,\"componentType\":{},\"count\":{},\"type\":\"VEC3\"}},"
        "{{\"bufferView\":{},\"componentType\":{},\"count\":{},\"type\":\"SCALAR\"}}",
        view, kFloat, place.vertex_count, Vec3(place.hi), Vec3(place.lo), view, kFloat,
        place.vertex_count, view + 1, kUnsignedInt, place.index_count);
    auto offset = [](std::uint64_t at) {
      return at == 0 ? std::string() : fmt::format(",\"byteOffset\":{}", at);
    };
    comma(views);
    views += fmt::format(
        "{{\"buffer\":0,\"byteLength\":{}{},\"byteStride\":{},\"target\":{}}},"
        "{{\"buffer\":0,\"byteLength\":{}{},\"target\":{}}}",
        place.vertex_count * sizeof(MeshVertex), offset(place.vertex_offset), sizeof(MeshVertex),
        kArrayBuffer, place.index_count * sizeof(std::uint32_t), offset(place.index_offset),
        kElementArrayBuffer);
    const double alpha = std::clamp(static_cast<double>(layer.alpha), 0.0, 1.0);
    comma(materials);
    materials += fmt::format(
        "{{{}\"name\":{},\"pbrMetallicRoughness\":{{\"baseColorFactor\":[{},{},{},{}],"
        "\"metallicFactor\":0.0,\"roughnessFactor\":0.6}}}}",
        alpha < 1.0 ? "\"alphaMode\":\"BLEND\"," : "", JsonString(layer.legend_name),
        Real(Linear(layer.color[0])), Real(Linear(layer.color[1])), Real(Linear(layer.color[2])),
        Real(alpha));
    comma(meshes);
    meshes += fmt::format(
        "{{\"name\":{},\"primitives\":[{{\"attributes\":{{\"NORMAL\":{},\"POSITION\":{}}},"
        "\"indices\":{},\"material\":{},\"mode\":{}}}]}}",
        JsonString(layer.legend_name), accessor + 1, accessor, accessor + 2, n, kTriangles);
    comma(nodes);
    nodes += fmt::format("{{\"extras\":{{\"material\":{},\"slot\":{}}},\"mesh\":{},\"name\":{}}}",
                         JsonString(layer.material), layer.slot, n, JsonString(layer.legend_name));
    comma(scene_nodes);
    scene_nodes += std::to_string(n);
    ++n;
  }
  std::string json = "{";
  if (n > 0) json += fmt::format("\"accessors\":[{}],", accessors);
  json += fmt::format(
      "\"asset\":{{\"extras\":{{\"layout_to_gltf\":\"(x, y, z) -> (x, z, -y)\",\"step\":{},"
      "\"title\":{},\"unit\":\"micrometre\"}},\"generator\":\"Vorlen\",\"version\":\"2.0\"}},",
      snapshot.step_number, JsonString(snapshot.title));
  // A buffer of no bytes is not valid glTF: a step without any layer in the window is an
  // empty scene.
  if (n > 0) {
    json += fmt::format("\"bufferViews\":[{}],\"buffers\":[{{\"byteLength\":{}}}],", views, bin_bytes);
    json += fmt::format("\"materials\":[{}],\"meshes\":[{}],\"nodes\":[{}],", materials, meshes, nodes);
  }
  json += fmt::format("\"scene\":0,\"scenes\":[{{\"name\":{}", JsonString(snapshot.title));
  if (n > 0) json += fmt::format(",\"nodes\":[{}]", scene_nodes);
  json += "}]}";
  return json;
}

void PutWord(std::string& out, std::uint32_t word) {
  char bytes[4];
  std::memcpy(bytes, &word, 4);  // the x86-64 and AArch64 targets are little-endian
  out.append(bytes, 4);
}

}  // namespace

std::optional<ExportFailure> AddGlbPieces(const StructureSnapshot& snapshot,
                                          const std::vector<ClosedSolid>& solids,
                                          FilePieces& pieces, std::size_t file,
                                          const std::filesystem::path& path) {
  // Every layer's place first, then what each needs beyond its solid (bounds and normals)
  // on all threads; the bytes are made piece by piece when the pieces are written.
  auto places = std::make_shared<std::vector<LayerPlace>>();
  const std::size_t count = std::min(snapshot.layers.size(), solids.size());
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (solids[i].Empty()) continue;
    LayerPlace place;
    place.solid = &solids[i];
    place.layer = &snapshot.layers[i];
    place.vertex_count = ShadedVertexCount(solids[i]);
    place.index_count = solids[i].indices.size();
    place.vertex_offset = bytes;
    place.index_offset = bytes + place.vertex_count * sizeof(MeshVertex);
    bytes = place.index_offset + place.index_count * sizeof(std::uint32_t);
    places->push_back(std::move(place));
  }
  ParallelFor(0, static_cast<std::int64_t>(places->size()), [&](std::int64_t i) {
    FindBounds((*places)[static_cast<std::size_t>(i)]);
  });
  std::vector<const ClosedSolid*> placed;
  for (const LayerPlace& place : *places) placed.push_back(place.solid);
  std::vector<std::vector<std::array<float, 3>>> normals = SurfaceVertexNormals(placed);
  for (std::size_t i = 0; i < places->size(); ++i) (*places)[i].normals = std::move(normals[i]);

  std::string json = ModelJson(snapshot, *places, bytes);
  json.resize(Padded(json.size()), ' ');
  const std::uint64_t bin_start = kHeaderBytes + kChunkHeaderBytes + json.size() + kChunkHeaderBytes;
  const std::uint64_t total = bytes > 0 ? bin_start + bytes : kHeaderBytes + kChunkHeaderBytes + json.size();
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    return ExportFailure{path, fmt::format("the model takes {} bytes, more than the 4 GB a .glb can hold "
                                           "(try --export-mesh simplified or a smaller grid)",
                                           total)};
  }
  std::string head;
  PutWord(head, kMagic);
  PutWord(head, 2);
  PutWord(head, static_cast<std::uint32_t>(total));
  PutWord(head, static_cast<std::uint32_t>(json.size()));
  PutWord(head, kJsonChunk);
  head += json;
  if (bytes > 0) {
    PutWord(head, static_cast<std::uint32_t>(bytes));  // a multiple of 4 already
    PutWord(head, kBinChunk);
  }
  pieces.AddBytes(file, 0, std::move(head));
  for (const LayerPlace& place : *places) {
    const LayerPlace* p = &place;
    pieces.AddItems(file, bin_start + place.vertex_offset, place.vertex_count, sizeof(MeshVertex),
                    [places, p](std::size_t first, std::size_t n, unsigned char* out) {
                      auto* vertices = reinterpret_cast<MeshVertex*>(out);
                      ShadedVerticesInto(*p->solid, p->normals, first, n, vertices);
                      for (std::size_t v = 0; v < n; ++v) {
                        ToYUp(vertices[v].position);
                        ToYUp(vertices[v].normal);
                      }
                    });
    pieces.AddItems(file, bin_start + place.index_offset, place.index_count, sizeof(std::uint32_t),
                    [places, p](std::size_t first, std::size_t n, unsigned char* out) {
                      ShadedIndicesInto(*p->solid, first, n, reinterpret_cast<std::uint32_t*>(out));
                    });
  }
  return std::nullopt;
}

std::optional<ExportFailure> WriteGlb(const StructureSnapshot& snapshot,
                                      const std::vector<ClosedSolid>& solids,
                                      const std::filesystem::path& path) {
  FilePieces pieces;
  if (auto failure = AddGlbPieces(snapshot, solids, pieces, pieces.AddFile(path), path)) return failure;
  return pieces.Write();
}

bool EncodeGlb(const StructureSnapshot& snapshot, const std::vector<ClosedSolid>& solids,
               std::string& out) {
  FilePieces pieces;
  if (AddGlbPieces(snapshot, solids, pieces, pieces.AddMemory(out), "model.glb")) return false;
  return !pieces.Write();
}

}  // namespace vorlen
