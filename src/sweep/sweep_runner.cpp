/*
 * Runs the variants of a sweep one after another on a single LayerStack that lives on between
 * them. For each variant the loop looks in the stash for a snapshot to go on from, sets the stack
 * up anew when there is none, and hands the remaining steps to RunSteps. VariantSteps watches that
 * run, filling in the variant's result and feeding the stash that later variants draw on. The
 * order matters: values of restored steps are copied from the variant run just before, so entries
 * cannot be skipped or swapped. Results are indexed by variant, not by position in the order.
 */
#include "sweep/sweep_runner.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "engine/layer_stack.h"
#include "engine/packed_cover.h"
#include "measure/measurement_value.h"
#include "run/run_process.h"
#include "run/step_observer.h"
#include "sweep/snapshot_stash.h"

namespace vorlen {

namespace {

// A variant's look at each step it runs: its measurements, its outputs, and the snapshots
// later variants go on from.
class VariantSteps final : public StepObserver {
 public:
  // Holds references only, so one is made per variant and must not outlive the RunSteps call it
  // watches.
  VariantSteps(const std::vector<Measurement>& measurements,
               const std::vector<SweepMeasure>& measures, VariantResult& result,
               VariantOutputs* outputs, const std::vector<std::int32_t>& keep,
               SnapshotStash& stash)
      : measurements_(measurements), measures_(measures), result_(result), outputs_(outputs),
        keep_(keep), stash_(stash) {}

  // Measures first, then tells the outputs, then keeps the snapshot. A throw from either of the
  // first two therefore leaves this step's snapshot out of the stash.
  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override {
    const std::int32_t number = snapshot.step_number;
    for (std::size_t m = 0; m < measures_.size(); ++m) {
      // Several measures may name the same step, so the loop goes on after a match.
      if (measures_[m].step != number) continue;
      // An empty value is judged and stored too, so the result still gets a name when nothing
      // could be measured.
      const std::optional<double> value = MeasureSnapshot(measurements_[m], snapshot);
      result_.values[m] =
          MeasuredValue{value, std::string(MeasureResultName(JudgeValue(measurements_[m], value)))};
    }
    if (outputs_) outputs_->StepDone(snapshot, step);
    if (std::binary_search(keep_.begin(), keep_.end(), number)) {
      // Kept with its cover map packed: a grid of cells less for the budget to hold.
      stash_.Keep(number, std::make_shared<const StructureSnapshot>(PackCover(snapshot)));
    }
  }

 private:
  const std::vector<Measurement>& measurements_;
  const std::vector<SweepMeasure>& measures_;
  VariantResult& result_;
  VariantOutputs* outputs_;
  // Must be in ascending order, since StepDone looks numbers up by binary search.
  const std::vector<std::int32_t>& keep_;
  SnapshotStash& stash_;
};

}  // namespace

// Without an explicit list the measure is tied to the last step of the process. With 12 steps, a
// list of 3 and 7 gives step 7, while an empty list gives 12.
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
  // A caller that wants no figures may pass null; the counting then goes to the local struct.
  SweepRunStats& s = stats ? *stats : local;
  std::vector<VariantResult> results(variants.size());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    results[i].variant = variants[i].number;
    results[i].values.assign(measures.size(), MeasuredValue{});
  }
  SnapshotStash stash(settings.memory_budget);
  // Carried from one variant to the next. Null means the last run left nothing usable, and the
  // next variant has to set up again.
  std::unique_ptr<LayerStack> stack;
  const ProcessFile* set_up_with = nullptr;  // the process whose masks the setup warned of
  bool stopped = false;
  const std::int32_t total = static_cast<std::int32_t>(order.size());

  for (std::size_t position = 0; position < order.size(); ++position) {
    const ScheduledVariant& entry = order[position];
    const Variant& variant = variants[entry.variant];
    const ProcessFile& process = processes[entry.variant];
    VariantResult& result = results[entry.variant];
    // The neighbour in the run order, which need not have the neighbouring number.
    const Variant* source = position > 0 ? &variants[order[position - 1].variant] : nullptr;
    // Makes room before this run adds snapshots of its own.
    stash.KeepOnly(StillNeeded(order, position));
    // Once a stop is seen, the remaining variants only get marked as failed: no progress call, no
    // log line and no Begin or End of the outputs.
    if (stopped || settings.stop.stop_requested()) {
      stopped = true;
      ++s.failed;
      result.failed = true;
      continue;
    }

    if (settings.progress) settings.progress(position, order.size());
    // The snapshot to go on from: the one planned, or the deepest kept before it when the
    // budget let it go (or the variant that was to keep it failed).
    std::int32_t restored = 0;
    // Shared ownership holds the snapshot for the length of this run, even if the stash lets go of
    // it while newer ones are kept.
    std::shared_ptr<const StructureSnapshot> from;
    // With 5 steps shared but only the snapshot after step 3 still kept, restored becomes 3 and
    // steps 4 and 5 run again.
    if (entry.shared > 0) from = stash.Deepest(entry.shared, &restored);
    if (!from) restored = 0;

    std::string values;
    for (std::size_t i = 0; i < variant.values.size(); ++i) {
      values += fmt::format("{}{}={}", i == 0 ? "" : ", ",
                            i < settings.targets.size() ? settings.targets[i] : "", variant.values[i]);
    }
    log.AddLine("");
    // The first variant finds an empty stash, so restored is 0 there and the null source is not
    // read.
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
      // With 4 steps restored, a measure at step 3 is copied here, while one at step 6 is filled
      // in by VariantSteps during the run.
      if (measures[m].step <= restored && position > 0) {
        result.values[m] = results[order[position - 1].variant].values[m];
      }
    }

    bool completed = false;
    // Stays 0 when the setup gives no stack or something throws, which blanks the measures further
    // down.
    std::int32_t reached = 0;  // the last step whose structure this variant has
    try {
      // A snapshot alone is not enough: after a failed variant the stack is gone, so it is set up
      // first and the snapshot restored onto it below.
      if (restored == 0 || !stack) {
        // Frees the old stack before the new one is built, so the two are not held in memory
        // together.
        stack.reset();
        RunOutcome outcome = RunOutcome::kNone;
        stack = SetUpStack(process, layout, log, &outcome);
        ++s.setups;
        set_up_with = &process;
        // A mask the window holds no polygon of is most often a wrong varied value.
        if (stack) LogEmptyMaskWarnings(*stack, log);
      } else if (set_up_with != nullptr) {
        // A varied mask the window holds no polygon of is warned of as the setup above does.
        for (std::size_t i = static_cast<std::size_t>(restored);
             i < std::min(process.steps.size(), set_up_with->steps.size()); ++i) {
          const ProcessStep& step = process.steps[i];
          const ProcessStep& said = set_up_with->steps[i];
          // The same mask as in the process used for the setup was already looked at there, so a
          // second warning would only repeat it.
          if (step.mask_id == said.mask_id && step.mask_datatype == said.mask_datatype) continue;
          if (const auto warning = EmptyMaskWarning(stack->mask_polygons, step, i)) log.AddLine(*warning);
        }
      }
      if (stack) {
        // A stack carried over still has the earlier variant's process, so this must come before
        // RunSteps for the new values to take effect.
        stack->process = process;
        if (from) RestoreSnapshot(*stack, *from);
        s.steps_restored += restored;
        if (outputs) outputs->Begin(variant, restored, restored > 0 ? source : nullptr);
        RunProcessOptions options;
        if (settings.dump_folder) options.dump_folder = settings.dump_folder(variant);
        VariantSteps steps(measurements, measures, result, outputs, entry.keep_after, stash);
        // Step numbers count from 1 and this index from 0, so 4 restored steps make the run start
        // at index 4, which is step 5.
        const RunResult run = RunSteps(*stack, static_cast<std::size_t>(restored), options,
                                       {&steps}, settings.stop, log);
        s.steps_run += static_cast<std::int64_t>(run.step_seconds.size());
        stopped = run.stopped;
        completed = run.outcome == RunOutcome::kCompleted && !run.stopped;
        // A run that ends before its first new step still has the restored structure, hence the
        // larger of the two.
        reached = std::max(restored, run.last_step);
        if (!completed) stack.reset();  // a failed step's structure is never gone on from
      }
    } catch (...) {
      log.AddLine(fmt::format("ERROR: variant {} ({}) failed: {}", variant.number, values,
                              FailureReason(std::current_exception())));
      // The throw may have come halfway through a change to the structure, so the next variant
      // must not build on it.
      stack.reset();
    }
    if (!completed) {
      ++s.failed;
      result.failed = true;
      // What it measured before the failure stays true (later variants copy it).
      for (std::size_t m = 0; m < measures.size(); ++m) {
        // With step 5 reached, a measure at step 4 keeps its value and one at step 7 is blanked.
        if (measures[m].step > reached) result.values[m] = MeasuredValue{};
      }
    }
    if (outputs) {
      try {
        // Also called when the setup failed and Begin was not, so implementations must cope with
        // an End on its own. The separate try keeps a throw here from ending the whole sweep.
        outputs->End(completed);
      } catch (...) {
        log.AddLine(fmt::format("ERROR: variant {} ({}) failed: {}", variant.number, values,
                                FailureReason(std::current_exception())));
      }
    }
  }
  s.snapshots_dropped = stash.dropped();
  s.peak_kept_bytes = stash.peak_bytes();
  return results;
}

}  // namespace vorlen
