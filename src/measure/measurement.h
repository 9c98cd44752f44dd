#pragma once
// One line of a measurement file, read and checked against the process it measures.
// Points and lines are layout micrometres (the frame of the process file's `location`);
// heights are micrometres on the engine's vertical axis, as in the section CSV.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

enum class MeasureKind { kThickness, kHeight, kStep, kWidth, kGap };

// The command word of a kind: "thickness", "height", "step", "width", "gap".
std::string_view MeasureKindName(MeasureKind kind);

// The layers a measurement looks at: one legend name, or every layer of a material type
// (`type:T`). Empty `legend_names` with `all` set means every layer (height without -layer).
struct LayerChoice {
  std::string text;                       // as written in the file ("nitride", "type:ild")
  std::vector<std::string> legend_names;  // the legend names it stands for
  bool all = false;

  bool Holds(std::string_view legend_name) const;
};

// The steps a measurement is taken after (the substrate is step 1, as the pictures count).
struct MeasureSteps {
  enum class Mode { kLast, kAll, kList };
  Mode mode = Mode::kLast;
  std::vector<std::int32_t> list;  // ascending, without repeats (kList)

  // Whether step `step` of a process of `step_count` steps is one of them.
  bool Wants(std::int32_t step, std::int32_t step_count) const;
};

struct Measurement {
  MeasureKind kind = MeasureKind::kThickness;
  std::string name;
  std::string text;  // the line as written, without its line break: what a re-run compares
  std::int64_t line_number = 0;

  LayerChoice layer;  // thickness, width, height (all layers without -layer)
  LayerChoice lower;  // gap: -lower A
  LayerChoice upper;  // gap: -upper B
  // thickness / height: (x0, y0) is -at; step: -from (x0, y0) -to (x1, y1); width and
  // gap: -line.
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  double z = 0.0;  // width: -z
  MeasureSteps steps;
  std::optional<double> min;  // micrometres
  std::optional<double> max;
};

}  // namespace vorlen
