#pragma once
// A small hand-made step for the writers: a 12 x 9 node grid with a margin of one node,
// an opaque film over the whole grid, a half-transparent resist with an opening whose
// legend name holds a "/" and XML's special characters, and a layer that is present only
// in the margin (so it has no solid in the window).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/structure_snapshot.h"

namespace vorlen::testing_support {

inline Grid SmallGrid() {
  Grid grid;
  grid.grid_n = 12;
  grid.grid_m = 9;
  grid.spacing = 0.25f;
  grid.grid_x0 = -1.25f;
  grid.grid_y0 = 2.5f;
  grid.grid_width = 11 * grid.spacing;
  grid.grid_length = 8 * grid.spacing;
  grid.margin_x = 1.5f * grid.spacing;  // one node
  grid.margin_y = 1.5f * grid.spacing;
  return grid;
}

inline HeightArray Heights(const Grid& grid, float (*rule)(std::int32_t n, std::int32_t m)) {
  auto values = std::make_shared<GridArray<float>>(grid.NodeCount(), 0.0f);
  for (std::int32_t m = 0; m < grid.grid_m; ++m) {
    for (std::int32_t n = 0; n < grid.grid_n; ++n) (*values)[grid.Index(n, m)] = rule(n, m);
  }
  return values;
}

inline bool InOpening(std::int32_t n, std::int32_t m) { return n >= 4 && n < 7 && m >= 3 && m < 6; }

inline StructureSnapshot SmallSnapshot() {
  StructureSnapshot s;
  s.grid = SmallGrid();
  s.substrate_thickness = 1.0f;
  s.step_number = 4;
  s.title = "photo mask/1";
  s.cover = std::make_shared<GridArray<CoverCell>>();

  LayerSnapshot film;
  film.slot = 0;
  film.bottom = Heights(s.grid, [](std::int32_t, std::int32_t) { return 1.0f; });
  // A gentle slope along x, so heights differ from node to node.
  film.top = Heights(s.grid, [](std::int32_t n, std::int32_t) { return 1.5f + 0.01f * n; });
  film.material = "oxide";
  film.legend_name = "field oxide";
  film.color[0] = 0.9f;
  film.color[1] = 0.9f;
  film.color[2] = 1.0f;
  s.layers.push_back(film);

  LayerSnapshot resist;
  resist.slot = 2;
  resist.bottom = film.top;  // the same array: resist lies on the film
  resist.top = Heights(s.grid, [](std::int32_t n, std::int32_t m) {
    return InOpening(n, m) ? 1.5f + 0.01f * n : 2.7f;
  });
  resist.material = "resist";
  resist.legend_name = "resist a/b <&\"x\">";
  resist.is_resist = true;
  resist.color[0] = 0.8f;
  resist.color[1] = 0.2f;
  resist.color[2] = 0.2f;
  resist.alpha = 0.5f;
  s.layers.push_back(resist);

  LayerSnapshot margin_only;
  margin_only.slot = 3;
  margin_only.bottom = Heights(s.grid, [](std::int32_t, std::int32_t) { return 2.7f; });
  margin_only.top = Heights(s.grid, [](std::int32_t n, std::int32_t) { return n == 0 ? 3.0f : 2.7f; });
  margin_only.material = "metal";
  margin_only.legend_name = "stray metal";
  s.layers.push_back(margin_only);
  return s;
}

// The folder of this test process's files; removed when the tests end.
inline std::filesystem::path TestFilesFolder() {
  return std::filesystem::temp_directory_path() / ("vorlen-export-" + std::to_string(::getpid()));
}

class RemoveTestFiles : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(TestFilesFolder(), ignored);
  }
};
inline ::testing::Environment* const kRemoveTestFiles =
    ::testing::AddGlobalTestEnvironment(new RemoveTestFiles);

// An empty folder of its own for one test.
inline std::filesystem::path FreshFolder(const std::string& name) {
  const std::filesystem::path folder = TestFilesFolder() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command; its exit code and standard output.
inline int RunCommand(const std::string& command, std::string* out) {
  out->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorlen::testing_support
