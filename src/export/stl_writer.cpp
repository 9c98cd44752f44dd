/*
 * Turns a solid's indexed triangles into STL's flat facets, each with its own copy of its three
 * corners. The facets are packed byte by byte into one reused block, which is written out whenever
 * it is full, so memory use does not grow with the triangle count.
 */
#include "export/stl_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorlen {
namespace {

static_assert(sizeof(float) == 4, "STL stores 32-bit floats");
// Twelve 4-byte floats and a 2-byte attribute; a struct of these would be padded to 52.
constexpr std::size_t kFacetBytes = 50;
constexpr std::size_t kFacetsPerWrite = 1 << 14;

// Copies with memcpy because the 50-byte records leave many floats off a 4-byte boundary, and
// moves `out` on for the next value.
void PutFloat(unsigned char*& out, float value) {
  std::memcpy(out, &value, 4);  // the x86-64 and AArch64 targets are little-endian
  out += 4;
}

}  // namespace

std::optional<ExportFailure> WriteStl(const ClosedSolid& solid, std::string_view header,
                                      const std::filesystem::path& path) {
  // Zero-filled, so a short header text is padded to the full 80 bytes.
  std::array<char, 80> head{};
  std::string text(header);
  if (text.rfind("solid", 0) == 0) text.insert(0, "STL ");
  std::memcpy(head.data(), text.data(), std::min(text.size(), head.size()));
  const auto count = static_cast<std::uint32_t>(solid.TriangleCount());
  return WriteExportFile(path, [&](std::FILE* file) {
    if (std::fwrite(head.data(), 1, head.size(), file) != head.size()) return false;
    if (std::fwrite(&count, 4, 1, file) != 1) return false;
    std::vector<unsigned char> block(kFacetsPerWrite * kFacetBytes);
    const float* p = solid.positions.data();
    for (std::size_t first = 0; first < count; first += kFacetsPerWrite) {
      const std::size_t last = std::min<std::size_t>(count, first + kFacetsPerWrite);
      unsigned char* out = block.data();
      for (std::size_t t = first; t < last; ++t) {
        const float* a = p + 3 * std::size_t{solid.indices[3 * t]};
        const float* b = p + 3 * std::size_t{solid.indices[3 * t + 1]};
        const float* c = p + 3 * std::size_t{solid.indices[3 * t + 2]};
        std::array<double, 3> n = FaceNormal(a, b, c);
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A normal of zero length is written as 0 0 0 instead of being divided by zero.
        for (double& x : n) x = length > 0.0 ? x / length : 0.0;
        for (double x : n) PutFloat(out, static_cast<float>(x));
        for (const float* corner : {a, b, c}) {
          for (int k = 0; k < 3; ++k) PutFloat(out, corner[k]);
        }
        *out++ = 0;
        *out++ = 0;
      }
      // The last block may be partly filled: 20000 triangles go out as 16384 and then 3616.
      const std::size_t size = static_cast<std::size_t>(out - block.data());
      if (std::fwrite(block.data(), 1, size, file) != size) return false;
    }
    return true;
  });
}

}  // namespace vorlen
