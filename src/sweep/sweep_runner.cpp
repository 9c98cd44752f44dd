#include "sweep/sweep_runner.h"

#include <exception>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "base/errors.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "gds/mask_polygons.h"
#include "measure/measurement_value.h"
#include "sweep/snapshot_stash.h"

namespace vorlen {

namespace {

// The structure setup of a variant's process: grid, tables and the mask polygons of its
// window, with the grid lines the Run command logs.
std::unique_ptr<LayerStack> SetUp(const ProcessFile& process, const GdsDatabase& layout,
                                  MessageLog& log) {
  auto stack = std::make_unique<LayerStack>(process);
  ExtractionRequest request;
  request.cell_name = process.cell_name;
  request.grid_x0 = stack->grid.grid_x0;
  request.grid_y0 = stack->grid.grid_y0;
  request.grid_width = stack->grid.grid_width;
  request.grid_length = stack->grid.grid_length;
  request.spacing = stack->grid.spacing;
  stack->mask_polygons = ExtractMaskPolygons(request, log, layout).mask_polygons;
  return stack;
}

std::string Reason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace

SweepMeasure SweepMeasureOf(const Measurement& measurement, std::int32_t step_count) {
  SweepMeasure measure;
  measure.name = measurement.name;
  measure.min_um = measurement.min;
  measure.max_um = measurement.max;
  measure.step = step_count;
  if (measurement.steps.mode == MeasureSteps::Mode::kList && !measurement.steps.list.empty()) {
    measure.step = measurement.steps.list.back();
  }
  return measure;
}

std::vector<VariantResult> RunSweepVariants(const std::vector<ScheduledVariant>& order,
                                            const std::vector<Variant>& variants,
                                            const std::vector<ProcessFile>& processes,
                                            const GdsDatabase& layout,
                                            const std::vector<Measurement>& measurements,
                                            const std::vector<SweepMeasure>& measures,
                                            VariantOutputs* outputs,
                                            const SweepRunSettings& settings, MessageLog& log,
                                            SweepRunStats* stats) {
  SweepRunStats local;
  SweepRunStats& s = stats ? *stats : local;
  std::vector<VariantResult> results(variants.size());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    results[i].variant = variants[i].number;
    results[i].values.assign(measures.size(), MeasuredValue{});
  }
  SnapshotStash stash(settings.memory_budget);
  std::unique_ptr<LayerStack> stack;
  bool stopped = false;
  const std::int32_t total = static_cast<std::int32_t>(order.size());

  for (std::size_t position = 0; position < order.size(); ++position) {
    const ScheduledVariant& entry = order[position];
    const Variant& variant = variants[entry.variant];
    const ProcessFile& process = processes[entry.variant];
    const std::int32_t step_count = static_cast<std::int32_t>(process.steps.size());
    VariantResult& result = results[entry.variant];
    const Variant* source = position > 0 ? &variants[order[position - 1].variant] : nullptr;
    stash.KeepOnly(StillNeeded(order, position));
    if (stopped || (settings.stop && settings.stop())) {
      stopped = true;
      ++s.failed;
      continue;
    }

    // The snapshot to go on from: the one planned, or the deepest kept before it when the
    // budget let it go (or the variant that was to keep it failed).
    std::int32_t restored = 0;
    std::shared_ptr<const StructureSnapshot> from;
    if (entry.shared > 0) from = stash.Deepest(entry.shared, &restored);
    if (!from) restored = 0;

    std::string values;
    for (std::size_t i = 0; i < variant.values.size(); ++i) {
      values += fmt::format("{}{}={}", i == 0 ? "" : ", ",
                            i < settings.targets.size() ? settings.targets[i] : "", variant.values[i]);
    }
    log.AddLine("");
    if (restored > 0) {
      log.AddLine(fmt::format("Variant {} ({} of {}: {}): steps 1 to {} as variant {} left them, "
                              "running from step {}",
                              variant.number, position + 1, total, values, restored,
                              source->number, restored + 1));
    } else {
      log.AddLine(fmt::format("Variant {} ({} of {}: {}): running every step", variant.number,
                              position + 1, total, values));
    }
    // Restored steps measure as the variant before did.
    for (std::size_t m = 0; m < measures.size(); ++m) {
      if (measures[m].step <= restored && position > 0) {
        result.values[m] = results[order[position - 1].variant].values[m];
      }
    }

    bool completed = false;
    try {
      if (restored == 0 || !stack) {
        stack.reset();
        stack = SetUp(process, layout, log);
        ++s.setups;
      }
      stack->process = process;
      if (from) RestoreSnapshot(*stack, *from);
      s.steps_restored += restored;
      if (outputs) outputs->Begin(variant, restored, restored > 0 ? source : nullptr);
      const std::filesystem::path dump =
          settings.dump_folder ? settings.dump_folder(variant) : std::filesystem::path(".");
      const auto& keep = entry.keep_after;
      for (std::int32_t number = restored + 1; number <= step_count; ++number) {
        if (settings.stop && settings.stop()) {
          stopped = true;
          break;
        }
        const ProcessStep& step = process.steps[static_cast<std::size_t>(number - 1)];
        ExecuteStep(*stack, step, log, dump);
        ++s.steps_run;
        auto snapshot = std::make_shared<const StructureSnapshot>(TakeSnapshot(*stack, number, step.title));
        for (std::size_t m = 0; m < measures.size(); ++m) {
          if (measures[m].step != number) continue;
          const std::optional<double> value = MeasureSnapshot(measurements[m], *snapshot);
          result.values[m] =
              MeasuredValue{value, std::string(MeasureResultName(JudgeValue(measurements[m], value)))};
        }
        if (outputs) outputs->StepDone(*snapshot, step);
        if (std::binary_search(keep.begin(), keep.end(), number)) stash.Keep(number, snapshot);
      }
      completed = !stopped;
    } catch (...) {
      log.AddLine(fmt::format("ERROR: variant {} failed: {}", variant.number,
                              Reason(std::current_exception())));
      stack.reset();  // half a step: never gone on from
    }
    if (!completed) {
      ++s.failed;
      for (MeasuredValue& value : result.values) value = MeasuredValue{};
    }
    if (outputs) {
      try {
        outputs->End(completed);
      } catch (...) {
        log.AddLine(fmt::format("ERROR: variant {} failed: {}", variant.number,
                                Reason(std::current_exception())));
      }
    }
  }
  s.snapshots_dropped = stash.dropped();
  s.peak_kept_bytes = stash.peak_bytes();
  return results;
}

}  // namespace vorlen
