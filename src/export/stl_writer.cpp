/*
 * Plans a closed solid as a binary STL file: a fixed head built at once, and facet records filled
 * in when the pieces are written. Every record has the same size, so any range of facets can be
 * produced on its own from the solid's indices and positions.
 */
#include "export/stl_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace vorlen {
namespace {

static_assert(sizeof(float) == 4, "STL stores 32-bit floats");
constexpr std::size_t kHeadBytes = 84;  // the header and the triangle count
// Twelve floats (normal and three corners) make 48 bytes, and the attribute adds 2.
constexpr std::size_t kFacetBytes = 50;

// Takes the pointer by reference, so successive calls write one after another.
void PutFloat(unsigned char*& out, float value) {
  std::memcpy(out, &value, 4);  // the x86-64 and AArch64 targets are little-endian
  out += 4;
}

// Facets [first, first + count) of the solid.
void FillFacets(const ClosedSolid& solid, std::size_t first, std::size_t count, unsigned char* out) {
  const float* p = solid.positions.data();
  for (std::size_t t = first; t < first + count; ++t) {
    // An index names a vertex of three floats, hence the factor 3; it is widened first so that the
    // product cannot overflow 32 bits.
    const float* a = p + 3 * std::size_t{solid.indices[3 * t]};
    const float* b = p + 3 * std::size_t{solid.indices[3 * t + 1]};
    const float* c = p + 3 * std::size_t{solid.indices[3 * t + 2]};
    std::array<double, 3> n = FaceNormal(a, b, c);
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A facet without area gets a zero normal instead of a division by zero.
    for (double& x : n) x = length > 0.0 ? x / length : 0.0;
    for (double x : n) PutFloat(out, static_cast<float>(x));
    for (const float* corner : {a, b, c}) {
      for (int k = 0; k < 3; ++k) PutFloat(out, corner[k]);
    }
    *out++ = 0;
    *out++ = 0;
  }
}

}  // namespace

void AddStlPieces(const ClosedSolid& solid, std::string_view header, FilePieces& pieces,
                  std::size_t file) {
  std::string head(kHeadBytes, '\0');
  std::string text(header);
  if (text.rfind("solid", 0) == 0) text.insert(0, "STL ");
  // The copy stops at 80 bytes to leave bytes 80 to 83 for the count; a shorter text stays padded
  // with zeros.
  std::memcpy(head.data(), text.data(), std::min<std::size_t>(text.size(), 80));
  const auto count = static_cast<std::uint32_t>(solid.TriangleCount());
  std::memcpy(head.data() + 80, &count, 4);
  pieces.AddBytes(file, 0, std::move(head));
  // The callback holds a reference to the solid, not a copy. Facet t lands at 84 + 50 * t, so
  // facet 2 starts at byte 184.
  pieces.AddItems(file, kHeadBytes, count, kFacetBytes,
                  [&solid](std::size_t first, std::size_t n, unsigned char* out) {
                    FillFacets(solid, first, n, out);
                  });
}

std::optional<ExportFailure> WriteStl(const ClosedSolid& solid, std::string_view header,
                                      const std::filesystem::path& path) {
  FilePieces pieces;
  AddStlPieces(solid, header, pieces, pieces.AddFile(path));
  return pieces.Write();
}

}  // namespace vorlen
