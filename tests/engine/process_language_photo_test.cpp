// The language reference says where a photo step leaves resist for each mask type. These
// sentences are checked against what the program does: the reference's worked example (the
// anchor photo of tour.txt on the cantilever layout) runs with each -type, and the resist
// is looked for inside and outside the mask's polygons.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "base/message_log.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "gds/mask_polygons.h"
#include "process/color_table.h"
#include "process/process_overrides.h"

namespace vorlen {
namespace {

const std::filesystem::path kSource(VORLEN_SOURCE_DIR);

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The reference's photo section: for each -type, whether it says the resist stays inside
// the polygons (true) or outside them. Every such statement must agree with the others.
std::map<int, bool> DocumentedResist() {
  const std::string doc = ReadFile(kSource / "docs" / "process-language.md");
  const std::size_t begin = doc.find("\n## photo\n");
  const std::size_t end = doc.find("\n## ", begin + 1);
  EXPECT_NE(begin, std::string::npos);
  const std::string section = doc.substr(begin, end - begin);
  std::map<int, bool> said;
  // "dark mask (`-type 1`) the resist stays inside" and "1: dark mask, resist inside".
  const std::regex statement(R"((clear|dark)\s+mask[^.;]*?resist\s+(?:stays\s+)?(inside|outside))");
  int found = 0;
  for (auto it = std::sregex_iterator(section.begin(), section.end(), statement);
       it != std::sregex_iterator(); ++it) {
    const int type = (*it)[1] == "dark" ? 1 : 0;
    const bool inside = (*it)[2] == "inside";
    if (said.contains(type)) {
      EXPECT_EQ(said[type], inside) << "the reference contradicts itself: " << it->str();
    }
    said[type] = inside;
    ++found;
  }
  EXPECT_GE(found, 4) << "the prose and the -type row, each for both types";
  return said;
}

// The resist thickness after the anchor photo of the worked example, at a node inside a
// polygon of the mask layer and at one far from every polygon of it.
struct Resist {
  float inside = 0.0f;
  float outside = 0.0f;
};

Resist RunWorkedExample(int type) {
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  GdsDatabase db;
  EXPECT_EQ(ReadGdsFile(db, kSource / "examples" / "mems_cantilever" / "layout.gds", log), 0);
  // The tour up to its first photo, with that photo's mask type as asked.
  std::string tour = ReadFile(kSource / "docs" / "process-language" / "tour.txt");
  tour = tour.substr(0, tour.find("\netch ") + 1);
  ProcessFile process;
  const std::vector<ProcessOverride> set = {
      *ParseProcessOverride("anchor.type=" + std::to_string(type), nullptr)};
  ColorTable colors;
  EXPECT_EQ(LoadColorTable(kSource / "data" / "colors.txt", colors), 0);
  EXPECT_EQ(ReadProcessText(process, tour, colors, log, set), 0) << sink->Text();
  LayerStack stack(process, db, log);
  for (const ProcessStep& step : stack.process.steps) ExecuteStep(stack, step, log);
  const ProcessStep& photo = stack.process.steps.back();
  EXPECT_EQ(photo.kind, StepType::Photo);

  std::size_t resist = stack.layers.size();
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    if (stack.layers[slot] && stack.layers[slot]->material == "PR") resist = slot;
  }
  auto thickness = [&](std::int32_t n, std::int32_t m) {
    if (resist == stack.layers.size()) return 0.0f;
    const std::size_t i = stack.grid.Index(n, m);
    return stack.layers[resist]->top[i] - stack.layers[resist]->bottom[i];
  };
  const auto& grid = stack.grid;
  const double far = 2.0 * photo.resolution + 2.0 * grid.spacing;
  Resist r;
  bool have_inside = false, have_outside = false;
  // A node well inside the window: inside the largest polygon's centre, or clear of all.
  for (const MaskPolygon& p : stack.mask_polygons) {
    if (!OnMask(p, photo.mask_id, photo.mask_datatype) || have_inside) continue;
    const double cx = 0.5 * (p.min_x + p.max_x), cy = 0.5 * (p.min_y + p.max_y);
    if (p.max_x - p.min_x < 2 * far || p.max_y - p.min_y < 2 * far) continue;
    r.inside = thickness(static_cast<std::int32_t>(std::lround(cx / grid.spacing)),
                         static_cast<std::int32_t>(std::lround(cy / grid.spacing)));
    have_inside = true;
  }
  for (std::int32_t m = grid.grid_m / 4; m < grid.grid_m * 3 / 4 && !have_outside; ++m) {
    for (std::int32_t n = grid.grid_n / 4; n < grid.grid_n * 3 / 4 && !have_outside; ++n) {
      const double x = n * grid.spacing, y = m * grid.spacing;
      bool clear = true;
      for (const MaskPolygon& p : stack.mask_polygons) {
        if (OnMask(p, photo.mask_id, photo.mask_datatype) && x > p.min_x - far &&
            x < p.max_x + far && y > p.min_y - far && y < p.max_y + far) {
          clear = false;
        }
      }
      if (clear) {
        r.outside = thickness(n, m);
        have_outside = true;
      }
    }
  }
  EXPECT_TRUE(have_inside && have_outside);
  return r;
}

TEST(ProcessLanguagePhoto, TheReferenceSaysWhereTheResistIs) {
  const std::map<int, bool> said = DocumentedResist();
  ASSERT_EQ(said.size(), 2u);
  for (const int type : {0, 1}) {
    SCOPED_TRACE("-type " + std::to_string(type));
    const Resist r = RunWorkedExample(type);
    const bool inside = r.inside > 1.0f && r.outside == 0.0f;
    const bool outside = r.outside > 1.0f && r.inside == 0.0f;
    ASSERT_TRUE(inside || outside) << r.inside << " inside, " << r.outside << " outside";
    EXPECT_EQ(said.at(type), inside) << "the reference has the resist "
                                     << (said.at(type) ? "inside" : "outside")
                                     << " the polygons";
  }
}

}  // namespace
}  // namespace vorlen
