/*
 * Answers small questions about measurement settings: the word for a kind, whether a layer is
 * chosen and whether a step is measured.
 */
#include "measure/measurement.h"

#include <algorithm>

namespace vorlen {

std::string_view MeasureKindName(MeasureKind kind) {
  switch (kind) {
    case MeasureKind::kThickness:
      return "thickness";
    case MeasureKind::kHeight:
      return "height";
    case MeasureKind::kStep:
      return "step";
    case MeasureKind::kWidth:
      return "width";
    case MeasureKind::kGap:
      return "gap";
  }
  return "thickness";
}

bool LayerChoice::Holds(std::string_view legend_name) const {
  return all || std::find(legend_names.begin(), legend_names.end(), legend_name) !=
                    legend_names.end();
}

bool MeasureSteps::Wants(std::int32_t step, std::int32_t step_count) const {
  switch (mode) {
    case Mode::kLast:
      return step == step_count;
    case Mode::kAll:
      return step >= 1 && step <= step_count;
    case Mode::kList:
      // The search relies on the list being ascending; step_count plays no part here, so a list of
      // 3 and 7 matches just those steps.
      return std::binary_search(list.begin(), list.end(), step);
  }
  return false;
}

}  // namespace vorlen
