// Every real layout of the shared data loads, with the right cells.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gds_test_support.h"

namespace vorlen {
namespace {

struct RealCase {
  const char* file;
  std::size_t cells;
  // A spot check, not the full list; left empty, only the cell count is compared.
  std::vector<std::string> some_names;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.file; }

const RealCase kRealCases[] = {
    {"empty_cell.gds", 1, {}},
    {"gds2pov_full.gds", 4, {"gds2example", "inv", "mirror", "big_inverter"}},
    {"gdspy_test.gds", 15, {}},
    {"gdstk_proof.gds", 6, {}},
    {"gf180_dvdd3.gds", 103, {}},
    {"ihp_sram256x8.gds", 127, {}},
    {"kl_arefs.gds", 2, {}},
    {"kl_arefskew.gds", 2, {}},
    {"kl_ex5nm.gds", 36, {"$$$CONTEXT_INFO$$$"}},
    {"kl_gzip.gds", 2, {"BADCELL", "TOP"}},
    {"kl_resblk.gds", 2, {}},
    {"kl_ringo.gds", 9, {}},
    {"kl_rot45.gds", 2, {}},
    {"kl_sp01nm.gds", 1, {}},
    {"kl_zerowidth.gds", 1, {"TOP"}},
    {"mems_lincoup.gds", 15, {}},
    {"nangate_sdffrs.gds", 1, {}},
    {"orm_badsname.gds", 75, {}},
    {"orm_sram2.gds", 74, {}},
    {"sky130_dfxtp1.gds", 1, {"sky130_fd_sc_hd__dfxtp_1"}},
    {"toped_aref45.gds", 2, {"ccc", "bbb"}},
};

class RealLayoutTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealLayoutTest, LoadsWithItsCellsAndAStableReport) {
  const RealCase& c = GetParam();
  REQUIRE_SHARED_GDS(c.file);
  const auto first = testing::LoadFile(testing::SharedGds(c.file));
  ASSERT_EQ(first->code, 0);
  EXPECT_EQ(first->db.cells.size(), c.cells);
  // One report entry per cell: four for gds2pov_full.gds, although its log has seven lines with
  // the warning, the blank line and the heading.
  EXPECT_EQ(first->Report().size(), c.cells);
  for (const auto& name : c.some_names) EXPECT_NE(first->db.FindCell(name), nullptr) << name;
  for (const auto& cell : first->db.cells) {
    // Flattening reads a target's extent and follows the pointer without a null check, so a
    // successful load must leave each extent known and each reference resolved.
    EXPECT_TRUE(cell->extent_known);
    for (const GdsSref& s : cell->srefs) EXPECT_NE(s.target, nullptr);
    for (const GdsAref& a : cell->arefs) EXPECT_NE(a.target, nullptr);
  }
  // A second load must log the same lines in the same order, which would expose output that
  // depends on addresses or hash order.
  const auto second = testing::LoadFile(testing::SharedGds(c.file));
  EXPECT_EQ(second->lines, first->lines);
}

INSTANTIATE_TEST_SUITE_P(SharedData, RealLayoutTest, ::testing::ValuesIn(kRealCases),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the extension is cut at the first dot: kl_gzip.gds becomes
                           // kl_gzip. The stems must therefore be unique and free of hyphens.
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// Sharing the suite name causes no clash, because the parameterised tests are registered as
// SharedData/RealLayoutTest.
TEST(RealLayoutTest, ExampleWithMirroredCellsHasItsReport) {
  REQUIRE_SHARED_GDS("gds2pov_full.gds");
  const auto loaded = testing::LoadFile(testing::SharedGds("gds2pov_full.gds"));
  ASSERT_EQ(loaded->code, 0);
  // The match is exact and ordered, so the path type warning must come before the cell list and
  // appear just once.
  EXPECT_THAT(loaded->lines,
              ::testing::ElementsAre(
                  "WARNING: path type 1 (round ended) is not supported and will be converted to type 2",
                  "", "CELLS IN DATABASE (database units):",
                  "--> \"gds2example\" with size dx = 70848 by dy = 63848",
                  "--> \"inv\" with size dx = 5199 by dy = 6299",
                  "--> \"mirror\" with size dx = 13049 by dy = 9099",
                  "--> \"big_inverter\" with size dx = 6099 by dy = 6599"));
  EXPECT_EQ(loaded->db.version, 3);
  // Exact equality holds only if the loader derives micrometres by this same multiplication;
  // dividing by 1e-6 could differ in the last bit.
  EXPECT_EQ(loaded->db.db_unit_um, loaded->db.db_unit_m * 1e6);
}

}  // namespace
}  // namespace vorlen
