/*
 * Writes a snapshot's layer heights as compressed VTK image data. AddVtiPieces cuts each height
 * field into blocks, finds those that hold one repeated value, compresses the distinct blocks in
 * parallel and copies the results to their duplicates. Only then are all sizes known, so the XML
 * with its offsets is built next, followed by the binary data in the same array order. The offsets
 * in the XML and the order of the appended bytes must agree, or a reader would decode the wrong
 * array.
 */
#include "export/vti_writer.h"

#include <zlib.h>

#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/parallel.h"

namespace vorlen {
namespace {

static_assert(std::endian::native == std::endian::little, "the file says LittleEndian");

// Quick compression: height fields are mostly flat runs, which the fastest level already
// shrinks well, and the export should cost little beside the step.
constexpr int kLevel = Z_BEST_SPEED;

// The result goes between double quotes in an attribute, so a quote in a legend name would
// otherwise end the attribute early; an apostrophe may stay.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// `source` points into the snapshot's height field and is not owned, so it is good only while
// AddVtiPieces runs; `packed` owns its bytes.
struct Block {
  const unsigned char* source = nullptr;
  std::size_t size = 0;
  std::string packed;  // exactly the compressed bytes
  bool ok = false;
};

// One array's compressed form: its header of block sizes, then the blocks.
struct PackedArray {
  std::string name;
  // Number of blocks, full block size, size of a partial last block, then the compressed size of
  // each block.
  std::vector<std::uint64_t> header;
  std::size_t first_block = 0;
  std::size_t block_count = 0;
  std::size_t bytes = 0;  // header and blocks
};

}  // namespace

std::optional<ExportFailure> AddVtiPieces(const StructureSnapshot& snapshot, FilePieces& pieces,
                                          std::size_t file, const std::filesystem::path& path) {
  const Grid& grid = snapshot.grid;
  const std::size_t nodes = static_cast<std::size_t>(grid.NodeCount());
  std::vector<PackedArray> arrays;
  std::vector<Block> blocks;
  for (const LayerSnapshot& layer : snapshot.layers) {
    for (const auto& [field, suffix] : {std::pair{&layer.bottom, "bottom"}, std::pair{&layer.top, "top"}}) {
      // Bottom and top are tested separately, so a layer may give one array, two or none. A field
      // shorter than the grid is skipped, as the blocks below read `nodes` values from it.
      if (!*field || (*field)->size() < nodes) continue;
      PackedArray array;
      array.name = fmt::format("{}:{}:{}", layer.slot, layer.legend_name, suffix);
      const auto* data = reinterpret_cast<const unsigned char*>((*field)->data());
      const std::size_t size = nodes * sizeof(float);
      array.first_block = blocks.size();
      for (std::size_t offset = 0; offset < size; offset += kVtiBlockBytes) {
        // With 20,000 nodes the field has 80,000 bytes and gives blocks of 65,536 and 14,464
        // bytes.
        blocks.push_back({data + offset, std::min(kVtiBlockBytes, size - offset), {}, false});
      }
      array.block_count = blocks.size() - array.first_block;
      // Zero when the size is a multiple of the block size, which in VTK's format says that the
      // last block is a full one.
      const std::size_t last = size % kVtiBlockBytes;
      array.header = {array.block_count, kVtiBlockBytes, last};
      arrays.push_back(std::move(array));
    }
  }

  // Most blocks of a height field hold one value (a flat film over 16,384 nodes): such a
  // block is compressed once per value and size, the others take its bytes.
  constexpr std::size_t kNotShared = std::numeric_limits<std::size_t>::max();
  // The shift by one frees 0 as the mark: a block of 0.0f has bits 0 and is stored as 1.
  std::vector<std::uint32_t> constant(blocks.size(), 0);  // the value's bits + 1, 0: not constant
  ParallelFor(0, static_cast<std::int64_t>(blocks.size()), [&](std::int64_t i) {
    const Block& block = blocks[static_cast<std::size_t>(i)];
    const std::size_t count = block.size / sizeof(std::uint32_t);
    if (count == 0 || block.size % sizeof(std::uint32_t) != 0) return;
    std::uint32_t first = 0;
    // Values are compared as bits, not as floats, so 0.0 and -0.0 count as different and a shared
    // block is identical byte for byte.
    std::memcpy(&first, block.source, sizeof first);
    for (std::size_t k = 1; k < count; ++k) {
      std::uint32_t word = 0;
      std::memcpy(&word, block.source + k * sizeof word, sizeof word);
      if (word != first) return;
    }
    // All bits set would wrap to 0 on adding 1, so such a block is left unmarked and compressed by
    // itself.
    if (first != std::numeric_limits<std::uint32_t>::max()) constant[static_cast<std::size_t>(i)] = first + 1;
  });
  std::vector<std::size_t> same_as(blocks.size(), kNotShared);
  // The size is part of the key because a short last block unpacks to fewer bytes than a full one
  // of the same value.
  std::map<std::pair<std::uint32_t, std::size_t>, std::size_t> first_of;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (constant[i] == 0) continue;
    // Running serially in index order, this makes the first block of a kind the one that is
    // compressed. Later ones point straight at it, so there are no chains to follow.
    const auto [at, fresh] = first_of.try_emplace({constant[i], blocks[i].size}, i);
    if (!fresh) same_as[i] = at->second;
  }

  // Each block into the thread's room for the worst case, then kept at its own size: the
  // compressed arrays are all that is held until they are written.
  ParallelFor(0, static_cast<std::int64_t>(blocks.size()), [&](std::int64_t i) {
    if (same_as[static_cast<std::size_t>(i)] != kNotShared) return;
    Block& block = blocks[static_cast<std::size_t>(i)];
    thread_local std::vector<unsigned char> room;
    // Passed in as the room available, and set by compress2 to the bytes really used.
    uLongf packed_size = compressBound(static_cast<uLong>(block.size));
    if (room.size() < packed_size) room.resize(packed_size);
    block.ok = compress2(room.data(), &packed_size, block.source, static_cast<uLong>(block.size),
                         kLevel) == Z_OK;
    if (block.ok) block.packed.assign(reinterpret_cast<const char*>(room.data()), packed_size);
  });
  // Has to wait for the parallel loop to end, since a block's model may be compressed by another
  // thread. A failed model marks its duplicates as failed too.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (same_as[i] == kNotShared) continue;
    blocks[i].ok = blocks[same_as[i]].ok;
    blocks[i].packed = blocks[same_as[i]].packed;
  }

  // Extents are inclusive point indices, hence the minus one: five nodes across give "0 4". The
  // single index in z makes it a flat image.
  std::string xml = fmt::format(
      "<?xml version=\"1.0\"?>\n"
      "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\" "
      "header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\">\n"
      "  <ImageData WholeExtent=\"0 {} 0 {} 0 0\" Origin=\"{} {} 0\" Spacing=\"{} {} {}\">\n"
      "    <Piece Extent=\"0 {} 0 {} 0 0\">\n"
      "      <PointData>\n",
      grid.grid_n - 1, grid.grid_m - 1, grid.grid_x0, grid.grid_y0, grid.spacing, grid.spacing,
      grid.spacing, grid.grid_n - 1, grid.grid_m - 1);
  std::size_t offset = 0;
  for (PackedArray& array : arrays) {
    for (std::size_t b = 0; b < array.block_count; ++b) {
      const Block& block = blocks[array.first_block + b];
      // Returns before any bytes are added to `pieces`.
      if (!block.ok) return ExportFailure{path, "compression failed"};
      array.header.push_back(block.packed.size());
    }
    // Counted after the block sizes are in the header. Two blocks packed to 100 and 50 bytes give
    // 5 * 8 + 150 = 190, so the next array's offset is 190 higher.
    array.bytes = array.header.size() * sizeof(std::uint64_t);
    for (std::size_t b = 0; b < array.block_count; ++b) {
      array.bytes += blocks[array.first_block + b].packed.size();
    }
    xml += fmt::format(
        "        <DataArray type=\"Float32\" Name=\"{}\" NumberOfComponents=\"1\" "
        "format=\"appended\" offset=\"{}\"/>\n",
        XmlEscaped(array.name), offset);
    offset += array.bytes;
  }
  // Offsets count from the byte after the underscore, so the first array's header has to follow it
  // directly.
  xml +=
      "      </PointData>\n"
      "    </Piece>\n"
      "  </ImageData>\n"
      "  <AppendedData encoding=\"raw\">\n   _";

  // The text, then each array's header and blocks, in pieces of about a piece's size.
  std::uint64_t at = xml.size();
  pieces.AddBytes(file, 0, std::move(xml));
  std::string part;
  std::uint64_t part_at = at;
  // Places `part` at the offset where it began and starts the next one at `at`, so `at` must
  // already include all the bytes appended.
  auto flush = [&] {
    if (!part.empty()) pieces.AddBytes(file, part_at, std::move(part));
    part.clear();
    part_at = at;
  };
  for (const PackedArray& array : arrays) {
    part.append(reinterpret_cast<const char*>(array.header.data()),
                array.header.size() * sizeof(std::uint64_t));
    at += array.header.size() * sizeof(std::uint64_t);
    for (std::size_t b = 0; b < array.block_count; ++b) {
      std::string& packed = blocks[array.first_block + b].packed;
      part += packed;
      at += packed.size();
      // Swapping with an empty string frees the memory, which clear() need not do, so the
      // compressed data is not held twice for long.
      std::string().swap(packed);
      // Checked after each block, so a long array is spread over several parts and short ones
      // share a part.
      if (part.size() >= FilePieces::kPieceBytes / 2) flush();
    }
  }
  static constexpr std::string_view kTail = "\n  </AppendedData>\n</VTKFile>\n";
  part += kTail;
  at += kTail.size();
  // The tail is always in `part` here, so this last flush adds the end of the file even when there
  // are no arrays.
  flush();
  return std::nullopt;
}

std::optional<ExportFailure> WriteVti(const StructureSnapshot& snapshot,
                                      const std::filesystem::path& path) {
  FilePieces pieces;
  if (auto failure = AddVtiPieces(snapshot, pieces, pieces.AddFile(path), path)) return failure;
  return pieces.Write();
}

}  // namespace vorlen
