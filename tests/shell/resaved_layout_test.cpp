// A layout saved again by another program describes the same polygons in other records:
// cells and elements in another order, each boundary from another start vertex and the
// other way round. The change detector must see what the photo steps see, so such a
// re-save changes no step, while one moved polygon re-runs from the first photo on its
// layer. Shown on examples/cmos_stack.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "base/message_log.h"
#include "engine/layer_stack.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "process/process_reader.h"
#include "process/color_table.h"
#include "shell/change_detector.h"
#include "support/gds_writer.h"

namespace vorlen {
namespace {

const std::filesystem::path kExample =
    std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";

// The database written again, everything in reverse order; boundaries start at their
// second vertex and run the other way; `moved_layer` > 0 shifts that layer's first
// boundary by `dx` units.
std::string Resaved(const GdsDatabase& db, int moved_layer = -1, std::int32_t dx = 0) {
  testing::GdsWriter w;
  w.BeginLibrary(db.user_unit, db.db_unit_m);
  bool moved = false;
  for (auto cell = db.cells.rbegin(); cell != db.cells.rend(); ++cell) {
    w.BeginStructure((*cell)->name);
    for (auto a = (*cell)->arefs.rbegin(); a != (*cell)->arefs.rend(); ++a) {
      EXPECT_EQ(a->angle, 0.0);  // written back as they came: no angle in this example
      w.Aref(a->target_name, a->columns, a->rows,
             {static_cast<std::int32_t>(a->points[0].x), static_cast<std::int32_t>(a->points[0].y)},
             {static_cast<std::int32_t>(a->points[1].x), static_cast<std::int32_t>(a->points[1].y)},
             {static_cast<std::int32_t>(a->points[2].x), static_cast<std::int32_t>(a->points[2].y)});
    }
    for (auto s = (*cell)->srefs.rbegin(); s != (*cell)->srefs.rend(); ++s) {
      EXPECT_EQ(s->angle, 0.0);
      w.Sref(s->target_name,
             {static_cast<std::int32_t>(s->origin.x), static_cast<std::int32_t>(s->origin.y)});
    }
    const auto& list = (*cell)->boundaries;
    for (std::size_t i = list.size(); i-- > 0;) {
      const GdsBoundary& b = list[i];
      std::vector<testing::GdsXy> points;
      for (const GdsPoint& p : b.points()) {
        points.push_back({static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)});
      }
      points.pop_back();  // the closing vertex
      std::rotate(points.begin(), points.begin() + 1, points.end());
      std::reverse(points.begin(), points.end());
      if (b.layer == moved_layer && !moved) {
        for (auto& p : points) p.x += dx;
        moved = true;
      }
      points.push_back(points.front());
      w.Boundary(b.layer, points, b.datatype);
    }
    w.EndStructure();
  }
  w.EndLibrary();
  return w.Bytes();
}

struct Setup {
  GdsDatabase db;
  std::unique_ptr<LayerStack> stack;
};

std::unique_ptr<Setup> Load(const std::filesystem::path& layout, const ProcessFile& process) {
  auto setup = std::make_unique<Setup>();
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  EXPECT_EQ(ReadGdsFile(setup->db, layout, log), 0) << sink->Text();
  setup->stack = std::make_unique<LayerStack>(process, setup->db, log);
  return setup;
}

TEST(ResavedLayout, ChangesNoStepUnlessAPolygonMoved) {
  ColorTable colors;
  ASSERT_EQ(LoadColorTable(std::filesystem::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", colors), 0);
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ProcessFile process;
  ASSERT_EQ(ReadProcessFile(process, kExample / "process.txt", colors, log), 0) << sink->Text();
  const auto original = Load(kExample / "layout.gds", process);

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vorlen_resaved_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const auto resaved = Load(write("resaved.gds", Resaved(original->db)), process);
  // Really other records: the first boundary of a cell is another one now.
  ASSERT_NE(resaved->db.cells.front()->name, original->db.cells.front()->name);
  const auto moved = Load(write("moved.gds", Resaved(original->db, 4, 100)), process);
  std::filesystem::remove_all(dir);

  EXPECT_EQ(ChangeLine(FindFirstChange(process, original->stack->mask_polygons, process,
                                       resaved->stack->mask_polygons)),
            "No step changed");
  // Step 21 is the photo of mask 4 (metal1), the first on that layer.
  std::size_t first_photo_on_4 = 0;
  for (std::size_t k = 0; k < process.steps.size() && first_photo_on_4 == 0; ++k) {
    if (process.steps[k].kind == StepType::Photo && process.steps[k].mask_id == 4) {
      first_photo_on_4 = k + 1;
    }
  }
  ASSERT_EQ(first_photo_on_4, 21u);
  EXPECT_EQ(ChangeLine(FindFirstChange(process, original->stack->mask_polygons, process,
                                       moved->stack->mask_polygons)),
            "Steps 1 to 20 unchanged: running from step 21");
}

}  // namespace
}  // namespace vorlen
