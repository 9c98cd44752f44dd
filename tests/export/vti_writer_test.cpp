/*
 * Reads VTK image files back and compares every height with the snapshot. ReadVti takes the grid's
 * description and the array names from the XML, then follows each array's offset into the binary
 * part and unpacks its zlib blocks. The tests cover the small grid, arrays long enough for several
 * blocks, and, where Python has VTK, the same file through VTK's own reader. Heights are stored as
 * binary floats, so the first two comparisons are exact.
 */
#include "export/vti_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "snapshot_fixture.h"

namespace vorlen {
namespace {

using testing_support::FreshFolder;
using testing_support::ReadBytes;
using testing_support::RunCommand;
using testing_support::SmallSnapshot;

// The ampersand comes last, so that one it yields is not taken for the start of another entity:
// "&amp;lt;" must end as "&lt;", not as "<".
std::string XmlUnescaped(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    for (std::size_t at; (at = text.find(entity)) != std::string::npos;) {
      text.replace(at, std::strlen(entity), plain);
    }
  }
  return text;
}

struct VtiFile {
  std::string whole_extent, origin, spacing;
  std::map<std::string, std::vector<float>> arrays;
};

// A reader of just what the writer writes: appended raw data, zlib blocks, UInt64 headers.
VtiFile ReadVti(const std::string& bytes) {
  VtiFile vti;
  const std::size_t data_start = bytes.find("<AppendedData encoding=\"raw\">");
  EXPECT_NE(data_start, std::string::npos);
  if (data_start == std::string::npos) return vti;
  // The patterns search only the text before the data, since compressed bytes could match by
  // chance.
  const std::string xml = bytes.substr(0, data_start);
  std::smatch match;
  EXPECT_TRUE(std::regex_search(xml, match, std::regex("<ImageData WholeExtent=\"([^\"]*)\" "
                                                       "Origin=\"([^\"]*)\" Spacing=\"([^\"]*)\"")));
  if (match.size() == 4) {
    vti.whole_extent = match[1];
    vti.origin = match[2];
    vti.spacing = match[3];
  }
  EXPECT_NE(xml.find("header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\""), std::string::npos);
  // The underscore marks the start of the raw data, and offsets count from the byte after it.
  const std::size_t underscore = bytes.find('_', data_start);
  // Names hold quotes only as entities, so the next plain quote ends the name.
  const std::regex array_tag("<DataArray type=\"Float32\" Name=\"([^\"]*)\"[^>]*offset=\"([0-9]+)\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), array_tag); it != std::sregex_iterator(); ++it) {
    const std::string name = XmlUnescaped((*it)[1]);
    std::size_t at = underscore + 1 + std::stoull((*it)[2]);
    // Reads the index-th header number relative to `at`, which is captured by reference, so all
    // header reads have to come before `at` moves on.
    auto u64 = [&](std::size_t index) {
      std::uint64_t v = 0;
      std::memcpy(&v, bytes.data() + at + 8 * index, 8);
      return v;
    };
    // An array's header is the number of blocks, the full block size, the size of a partial last
    // block, and then each block's compressed size.
    const std::uint64_t blocks = u64(0), block_size = u64(1), last_size = u64(2);
    std::vector<std::uint64_t> packed;
    for (std::uint64_t b = 0; b < blocks; ++b) packed.push_back(u64(3 + b));
    // Skips the header: with two blocks that is 8 * 5 = 40 bytes.
    at += 8 * (3 + blocks);
    std::vector<unsigned char> raw;
    for (std::uint64_t b = 0; b < blocks; ++b) {
      // A last size of 0 means that the last block is full. zlib takes this value as the room
      // available and sets it to the bytes produced.
      uLongf size = (b + 1 == blocks && last_size != 0) ? last_size : block_size;
      std::vector<unsigned char> out(size);
      EXPECT_EQ(uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data() + at),
                           static_cast<uLong>(packed[b])),
                Z_OK);
      raw.insert(raw.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
      at += packed[b];
    }
    std::vector<float> values(raw.size() / 4);
    std::memcpy(values.data(), raw.data(), values.size() * 4);
    vti.arrays[name] = std::move(values);
  }
  return vti;
}

TEST(VtiWriter, ReadsBackAsTheStructure) {
  const StructureSnapshot s = SmallSnapshot();
  const auto path = FreshFolder("vti") / "step.vti";
  ASSERT_FALSE(WriteVti(s, path));
  const VtiFile vti = ReadVti(ReadBytes(path));
  // Extents are first and last node indices, so 12 x 9 nodes give 0..11 and 0..8, with a single
  // plane in z.
  EXPECT_EQ(vti.whole_extent, "0 11 0 8 0 0");
  EXPECT_EQ(vti.origin, "-1.25 2.5 0");
  EXPECT_EQ(vti.spacing, "0.25 0.25 0.25");
  // Every live layer, the one outside the window too: the grid is written whole.
  ASSERT_EQ(vti.arrays.size(), 2 * s.layers.size());
  for (const LayerSnapshot& layer : s.layers) {
    const std::string prefix = std::to_string(layer.slot) + ":" + layer.legend_name + ":";
    ASSERT_EQ(vti.arrays.count(prefix + "bottom"), 1u) << prefix;
    EXPECT_EQ(vti.arrays.at(prefix + "bottom"),
              std::vector<float>(layer.bottom->begin(), layer.bottom->end()))
        << prefix;
    EXPECT_EQ(vti.arrays.at(prefix + "top"), std::vector<float>(layer.top->begin(), layer.top->end()))
        << prefix;
  }
}

TEST(VtiWriter, SplitsLargeArraysIntoBlocks) {
  // A grid whose arrays span several blocks and end in a partial one.
  StructureSnapshot s = SmallSnapshot();
  s.grid.grid_n = 301;
  s.grid.grid_m = 157;
  // The remaining layers still have arrays of 108 nodes, which would not fit the enlarged grid;
  // the first layer's are replaced below.
  s.layers.resize(1);
  auto values = std::make_shared<GridArray<float>>(s.grid.NodeCount(), 0.0f);
  // The pattern repeats only every 977 values, so blocks that are swapped or shifted would show up
  // as wrong heights.
  for (std::size_t i = 0; i < values->size(); ++i) (*values)[i] = static_cast<float>(i % 977) * 0.001f;
  s.layers[0].bottom = std::make_shared<GridArray<float>>(s.grid.NodeCount(), 0.0f);
  s.layers[0].top = values;
  // These two checks guard the test itself: 301 * 157 nodes take 189028 bytes, which must exceed
  // two blocks and not divide evenly, or the partial block would go untested.
  ASSERT_GT(values->size() * 4, 2 * kVtiBlockBytes);
  ASSERT_NE(values->size() * 4 % kVtiBlockBytes, 0u);
  const auto path = FreshFolder("vti_blocks") / "big.vti";
  ASSERT_FALSE(WriteVti(s, path));
  const VtiFile vti = ReadVti(ReadBytes(path));
  EXPECT_EQ(vti.arrays.at("0:field oxide:top"), std::vector<float>(values->begin(), values->end()));
  EXPECT_EQ(vti.arrays.at("0:field oxide:bottom"), std::vector<float>(s.grid.NodeCount(), 0.0f));
}

// VTK's own reader (python3-vtk9) when the system's Python has it.
TEST(VtiWriter, IsReadByVtk) {
  const std::string python = VORLEN_SYSTEM_PYTHON;
  std::string out;
  // Importing the module is the probe: a non-zero exit code means it is absent, and its error text
  // is dropped.
  if (python.empty() || RunCommand("'" + python + "' -c 'import vtk' 2>/dev/null", &out) != 0) {
    GTEST_SKIP() << "VTK's Python module (python3-vtk9) is not installed";
  }
  const StructureSnapshot s = SmallSnapshot();
  const auto folder = FreshFolder("vti_vtk");
  ASSERT_FALSE(WriteVti(s, folder / "step.vti"));
  // Prints the grid and, for each array, its name, its length and the height at node (5, 4). A
  // read error ends it with code 3, which fails the check on the command below.
  const std::string script =
      "import sys, vtk\n"
      "r = vtk.vtkXMLImageDataReader()\n"
      "r.SetFileName(sys.argv[1])\n"
      "r.Update()\n"
      "if r.GetErrorCode() != 0: sys.exit(3)\n"
      "img = r.GetOutput()\n"
      "print('dims', *img.GetDimensions())\n"
      "print('origin', *img.GetOrigin())\n"
      "print('spacing', *img.GetSpacing())\n"
      "pd = img.GetPointData()\n"
      "for i in range(pd.GetNumberOfArrays()):\n"
      "    a = pd.GetArray(i)\n"
      "    n = img.ComputePointId([5, 4, 0])\n"
      "    print(repr(a.GetName()), a.GetNumberOfTuples(), '%.6f' % a.GetValue(n))\n";
  {
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before Python opens it.
    std::ofstream(folder / "read.py") << script;
  }
  ASSERT_EQ(RunCommand("'" + python + "' '" + (folder / "read.py").string() + "' '" +
                           (folder / "step.vti").string() + "' 2>&1",
                       &out),
            0)
      << out;
  EXPECT_NE(out.find("dims 12 9 1"), std::string::npos) << out;
  EXPECT_NE(out.find("origin -1.25 2.5 0.0"), std::string::npos) << out;
  EXPECT_NE(out.find("spacing 0.25 0.25 0.25"), std::string::npos) << out;
  // Node (5, 4) is in the resist's opening: the resist's top is the film's top there.
  EXPECT_NE(out.find("'0:field oxide:top' 108 1.550000"), std::string::npos) << out;
  // 108 is 12 * 9 nodes, and the height is 1.5 + 0.01 * 5 = 1.55. The name holds double quotes, so
  // Python prints it in single ones, and the entities must have been turned back.
  EXPECT_NE(out.find("'2:resist a/b <&\"x\">:top' 108 1.550000"), std::string::npos) << out;
  // The layer found only in the margin is there too, with its flat bottom at 2.7.
  EXPECT_NE(out.find("'3:stray metal:bottom' 108 2.700000"), std::string::npos) << out;
}

}  // namespace
}  // namespace vorlen
