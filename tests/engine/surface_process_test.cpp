// The surface steps as a process file drives them: `vorlen run --no-images` on a small
// layout, with the figures read back from the dump. This ties the reader's units (nm in
// the file, um in the steps), the mask polarity and the step dispatch to the physics.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "support/gds_writer.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

struct Heights {
  double bottom = 0.0, top = 0.0, thickness = 0.0;
};
// (m, n, slot) -> heights, from the lines of VertexData.txt.
using Dump = std::map<std::tuple<int, int, int>, Heights>;

Dump ReadDump(const std::filesystem::path& path) {
  Dump dump;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    int m, n, l;
    Heights h;
    if (std::sscanf(line.c_str(), "M: %d\tN: %d\tL: %d\tBOT: %lf\tTOP: %lf\tTHI: %lf", &m, &n, &l,
                    &h.bottom, &h.top, &h.thickness) == 6) {
      dump[{m, n, l}] = h;
    }
  }
  return dump;
}

class SurfaceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(VORLEN_BINARY)) GTEST_SKIP() << "vorlen is not built";
    dir_ = std::filesystem::temp_directory_path() /
           ("vorlen_surface_" + std::to_string(getpid()) + "_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "colors.txt") << "beige x 245, 245, 220\n";
    // A trench line 1 um wide across the window on layer 1 (database unit 1 nm).
    testing::GdsWriter w;
    w.BeginLibrary();
    w.BeginStructure("T");
    w.Rectangle(1, 4500, -2000, 5500, 6000);
    w.EndStructure();
    w.EndLibrary();
    w.WriteFile(dir_ / "layout.gds");
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  Dump Run(const std::string& steps) {
    std::ofstream(dir_ / "process.txt") << "settings -version 4 -N 201\n"
                                           "location -x 0 -y 0 -dx 10 -dy 4\n"
                                           "gds -cell T\n"
                                        << steps << "dump\n";
    const auto r = testing::RunVorlen("run layout.gds process.txt --no-images", dir_.string());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return ReadDump(dir_ / "VertexData.txt");
  }
  std::filesystem::path dir_;
};

// Grid 201 x 81 at 0.06 um; the trench covers grid x 5.5 to 6.5 um, node 100 is its
// middle and node 20 lies far from it. The substrate is 0.5 um thick.
constexpr int kRow = 40, kTrench = 100, kField = 20;

TEST_F(SurfaceProcessTest, TrenchEtchedThroughResistThenFilledAndReleased) {
  const Dump dump =
      Run("deposition -name si -type silicon -thickness 1000 -sc 1.0 -color 90 90 90 100\n"
          "photo -name trench -mask_id 1 -type 0 -res 0 -taper 89 -thickness 2000\n"
          "etch -name cut -targets silicon -depth 600 -iso 0\n"
          "strip -name off\n"
          "deposition -name ox -type oxide -thickness 200 -sc 0.5 -color 200 200 250 100\n"
          "release -name free -targets silicon\n");
  ASSERT_FALSE(dump.empty());
  // Slots: 0 substrate, 1 si, 2 resist (stripped, no lines), 3 ox.
  EXPECT_EQ(dump.count({kRow, kField, 2}), 0u);
  const Heights& ox_field = dump.at({kRow, kField, 3});
  EXPECT_NEAR(ox_field.bottom, 1.5, 1e-5);  // where the silicon was, under the resist
  EXPECT_NEAR(ox_field.thickness, 0.2, 1e-5);
  const Heights& ox_trench = dump.at({kRow, kTrench, 3});
  EXPECT_NEAR(ox_trench.bottom, 0.9, 1e-5);  // 0.4 um of silicon was left in the trench
  EXPECT_NEAR(ox_trench.thickness, 0.2, 1e-5);
  // The released silicon has no thickness left anywhere; the substrate is untouched.
  for (const int n : {kField, kTrench}) {
    const auto si = dump.find({kRow, n, 1});
    if (si != dump.end()) {
      EXPECT_EQ(si->second.thickness, 0.0) << n;
    }
    EXPECT_NEAR(dump.at({kRow, n, 0}).top, 0.5, 1e-6) << n;
  }
}

TEST_F(SurfaceProcessTest, DarkMaskKeepsResistOnlyOverThePolygon) {
  const Dump dump = Run("photo -name line -mask_id 1 -type 1 -res 0 -taper 89 -thickness 1500\n");
  EXPECT_NEAR(dump.at({kRow, kTrench, 1}).thickness, 1.5, 1e-5);
  EXPECT_EQ(dump.at({kRow, kField, 1}).thickness, 0.0);
}

}  // namespace
}  // namespace vorlen
