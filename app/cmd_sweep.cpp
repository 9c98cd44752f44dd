// `vorlen sweep LAYOUT PROCESS --vary NAME.ARG=VALUES ...`: the variants of a process in
// one process (ordered by shared prefix, each going on from the snapshot after its last
// shared step), or cut into jobs for a scheduler (--plan), one job of them (--job K), and
// the merge of the jobs' results (--collect).

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/atomic_file.h"
#include "base/message_log.h"
#include "base/step_file_name.h"
#include "base/platform.h"
#include "commands.h"
#include "export/export_file.h"
#include "export/step_export.h"
#include "gds/gds_database.h"
#include "process/text_lines.h"
#include "run/run_process.h"
#include "shell/engine_run_system.h"
#include "shell/image_export.h"
#include "shell/run_controller.h"
#include "sweep/sweep_collect.h"
#include "sweep/sweep_folder.h"
#include "sweep/sweep_plan.h"
#include "sweep/sweep_plots.h"
#include "sweep/sweep_runner.h"
#include "sweep/sweep_session.h"
#include "output_check.h"
#include "report_output.h"
#include "run_watch.h"

namespace vorlen {

namespace {

std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal();
}

// The exit code of results: 4 when any variant breaks a limit (said with how many).
int JudgeResults(const std::vector<VariantResult>& results, std::size_t count, MessageLog& log) {
  const std::int32_t broken = CountBrokenLimits(results);
  if (broken == 0) return kExitOk;
  log.AddLine(fmt::format("ERROR: {} of {} variants break a limit", broken, count));
  return kExitOutOfLimits;
}

std::vector<std::string> JobCommand(const SweepOptions& o) {
  std::vector<std::string> command = {ExecutablePath().empty() ? std::string("vorlen")
                                                               : ExecutablePath().string(),
                                      "sweep", Absolute(o.layout).string(),
                                      Absolute(o.process).string()};
  for (const std::string& vary : o.vary) {
    command.push_back("--vary");
    command.push_back(vary);
  }
  for (const std::string& set : o.set) {
    command.push_back("--set");
    command.push_back(set);
  }
  command.insert(command.end(), {"--design", o.design, "--seed", std::to_string(o.seed)});
  if (o.measure) command.insert(command.end(), {"--measure", Absolute(*o.measure).string()});
  if (o.images != "none") command.insert(command.end(), {"--images", o.images});
  if (o.export_formats) {
    command.insert(command.end(), {"--export", *o.export_formats, "--export-steps", o.export_steps});
  }
  if (o.memory_mb) command.insert(command.end(), {"--memory", std::to_string(*o.memory_mb)});
  if (o.threads) command.insert(command.end(), {"--threads", std::to_string(*o.threads)});
  command.insert(command.end(), {"--jobs", std::to_string(o.jobs), "--out", Absolute(*o.out).string()});
  return command;
}

// The plan this command makes, and whether DIR/plan.json is that plan.
bool PlanMatches(const std::filesystem::path& out, const std::string& plan, MessageLog& log) {
  const auto written = ReadWholeFile(out / "plan.json");
  if (!written) {
    log.AddLine(fmt::format("Error: {} is missing: make the plan first with --plan",
                            (out / "plan.json").string()));
    return false;
  }
  if (*written != plan) {
    log.AddLine(fmt::format("Error: {} was planned from other inputs or options than this "
                            "command's ({}): run --plan again, or give the same words as the plan",
                            (out / "plan.json").string(), PlanDifference(*written, plan)));
    return false;
  }
  return true;
}

// DIR/report: the results table (broken rows marked) and every plot of DIR/plots, on the
// report's page without a run's steps.
bool WriteSweepReport(const SweepOptions& options, const PreparedSweep& sweep,
                      const std::filesystem::path& out, const std::string& results,
                      MessageLog& log) {
  ReportInputs inputs;
  inputs.layout = options.layout;
  inputs.process_path = options.process;
  inputs.process = &sweep.base;
  ReportTable table;
  table.caption = "Results";
  bool header = true;
  for (std::size_t start = 0; start < results.size();) {
    const std::size_t end = std::min(results.find('\n', start), results.size());
    std::vector<std::string> fields = SplitCsvLine(std::string_view(results).substr(start, end - start));
    start = end + 1;
    if (header) {
      table.columns = std::move(fields);
      header = false;
      continue;
    }
    const bool broken = std::any_of(fields.begin(), fields.end(),
                                    [](const std::string& f) { return f == "low" || f == "high"; });
    table.rows.push_back(std::move(fields));
    table.marked.push_back(broken);
  }
  inputs.tables.push_back(std::move(table));
  for (const SweepMeasure& measure : sweep.measures) {
    for (const auto& [name, caption] :
         {std::pair{PlotName(measure), fmt::format("{} against {}", measure.name, sweep.vary[0].target)},
          std::pair{HeatMapName(measure), fmt::format("{} over {} and {}", measure.name,
                                                       sweep.vary[0].target,
                                                       sweep.vary.size() > 1 ? sweep.vary[1].target : "")}}) {
      const auto svg = ReadWholeFile(out / "plots" / (SafeFileName(name) + ".svg"));
      if (svg) inputs.plots.push_back({caption, *svg});
    }
  }
  return SaveReport(inputs, out / "report", false, log);
}

}  // namespace

int RunSweepCommand(const SweepOptions& options, MessageLog& log) {
  const int modes = (options.plan ? 1 : 0) + (options.job ? 1 : 0) + (options.collect ? 1 : 0);
  if (modes > 1) {
    std::fputs("vorlen sweep: give at most one of --plan, --job K and --collect\n", stderr);
    return kExitUsage;
  }
  if (modes == 1 && !options.out) {
    std::fputs("vorlen sweep: --plan, --job and --collect need --out DIR (the plan's folder)\n", stderr);
    return kExitUsage;
  }
  std::optional<ColorTable> colors = LoadColorsForCli();
  if (!colors) return kExitSystem;
  std::optional<ExportFormats> formats;
  if (options.export_formats) formats = ParseExportFormats(*options.export_formats);
  const ExportSteps export_steps = ParseExportSteps(options.export_steps).value_or(ExportSteps{});

  SweepRequest request;
  // Absolute, so the plan's jobs read the same files from any folder.
  request.layout = Absolute(options.layout);
  request.process = Absolute(options.process);
  request.vary = options.vary;
  request.set = options.set;
  request.design = options.design;
  request.seed = options.seed;
  if (options.measure) request.measure = Absolute(*options.measure);
  request.colors = *colors;
  bool usage = false;
  const auto prepared = PrepareSweep(request, log, &usage);
  if (!prepared) return usage ? kExitUsage : kExitInputFault;
  const PreparedSweep& sweep = *prepared;

  // Before any thread starts (the renderer's too), so that only the stopper sees them:
  // Ctrl+C or SIGTERM (a scheduler cancelling the job) ends the sweep after its step.
  if (!PrepareWatchSignals()) return kExitSystem;
  StopSource stop;
  SignalStopper stopper([&] {
    LogStopRequest(log);
    stop.RequestStop();
  });
  // The layout is loaded before the folder is made, so that a layout that does not load
  // leaves nothing behind; a plan loads it too, or each of its jobs would fail on it.
  GdsDatabase layout;
  if (!options.collect && !LoadLayoutForCli(options.layout, layout, log)) return kExitInputFault;

  std::filesystem::path out;
  if (options.out) {
    out = *options.out;
  } else {
    // Beside the process file, a new folder named after it.
    const std::filesystem::path base = options.process.parent_path() / (options.process.stem().string() + " sweep");
    out = base;
    for (int n = 2; std::filesystem::exists(out); ++n) out = base.string() + fmt::format(" ({})", n);
  }
  // A job or collect without its plan (a mistyped --out, another machine's folder) leaves
  // no new empty folder behind.
  if ((options.job || options.collect) && !std::filesystem::exists(out / "plan.json")) {
    log.AddLine(fmt::format("Error: {} is missing: make the plan first with --plan",
                            (out / "plan.json").string()));
    return kExitInputFault;
  }
  if (!MakeSweepFolder(out, log)) return kExitInputFault;

  const auto jobs = SplitIntoJobs(sweep.order, options.jobs);
  const std::string plan = PlanJson(sweep.plan_inputs, sweep.variants, jobs);
  if (options.plan) {
    const std::vector<std::string> command = JobCommand(options);
    const std::string jobs_folder = Absolute(out / "jobs").string();
    const bool ok = MakeSweepFolder(out / "jobs", log) && WriteSweepFile(out / "plan.json", plan, log) &&
                    WriteSweepFile(out / "variants.csv", VariantsCsv(sweep.vary, sweep.variants), log) &&
                    WriteSweepFile(out / "jobs.txt", JobsText(command, static_cast<std::int32_t>(jobs.size())), log) &&
                    WriteSweepFile(out / "sweep.sbatch",
                              SbatchScript(command, static_cast<std::int32_t>(jobs.size()),
                                           options.threads, jobs_folder),
                              log);
    if (!ok) return kExitInputFault;
    log.AddLine(fmt::format("Planned {} variant{} in {} job{}: {}, {} and {}", sweep.variants.size(),
                            sweep.variants.size() == 1 ? "" : "s", jobs.size(), jobs.size() == 1 ? "" : "s", (out / "jobs.txt").string(), (out / "sweep.sbatch").string(),
                            (out / "plan.json").string()));
    return kExitOk;
  }

  if (options.collect) {
    if (!PlanMatches(out, plan, log)) return kExitInputFault;
    std::vector<std::vector<std::int32_t>> numbers;
    for (const auto& job : jobs) {
      auto& list = numbers.emplace_back();
      for (const auto& entry : job) list.push_back(sweep.variants[entry.variant].number);
    }
    const std::string header = ResultsHeader(sweep.vary, sweep.measures);
    const CollectedResults collected = CollectJobResults(out / "jobs", numbers, header, plan);
    if (!collected.missing.empty()) {
      std::string names;
      for (std::int32_t k : collected.missing) names += (names.empty() ? "" : ", ") + std::to_string(k);
      log.AddLine(fmt::format("ERROR: {} of {} jobs have not finished: {}", collected.missing.size(),
                              jobs.size(), names));
    }
    for (const std::string& fault : collected.faults) log.AddLine("ERROR: " + fault);
    if (!collected.ok()) return kExitInputFault;
    if (!WriteSweepFile(out / "results.csv", collected.results, log)) return kExitInputFault;
    const auto results = ParseResultsTable(collected.results, sweep.variants, sweep.measures);
    log.AddLine(fmt::format("Collected {} jobs of {} variants into {}", jobs.size(),
                            sweep.variants.size(), (out / "results.csv").string()));
    if (!WriteSweepPlotsInto(out, sweep, results, log)) return kExitInputFault;
    if (options.report && !WriteSweepReport(options, sweep, out, collected.results, log)) {
      return kExitInputFault;
    }
    // As the sweep in one process judges them: a variant that did not run is no result.
    if (!collected.failed.empty()) {
      std::string names;
      for (std::int32_t n : collected.failed) names += (names.empty() ? "" : ", ") + std::to_string(n);
      log.AddLine(fmt::format("ERROR: {} of {} variants failed: {}", collected.failed.size(),
                              sweep.variants.size(), names));
      return kExitSystem;
    }
    return JudgeResults(results, sweep.variants.size(), log);
  }

  std::vector<ScheduledVariant> order = sweep.order;
  std::filesystem::path root = out;
  if (options.job) {
    // First, so that a job given other words than its plan is told so, not that its
    // number is out of the range of the plan those words make.
    if (!PlanMatches(out, plan, log)) return kExitInputFault;
    if (*options.job < 0 || *options.job >= static_cast<std::int32_t>(jobs.size())) {
      log.AddLine(fmt::format("Error: --job {}: the plan has jobs 0 to {}", *options.job, jobs.size() - 1));
      return kExitInputFault;
    }
    order = jobs[static_cast<std::size_t>(*options.job)];
    root = out / "jobs" / std::to_string(*options.job);
    // A job run again starts clean: no results file of an earlier try says it finished.
    std::error_code ec;
    std::filesystem::remove(JobFinishedPath(out / "jobs", *options.job), ec);
    std::filesystem::remove(JobResultsPath(out / "jobs", *options.job), ec);
  }
  // Variants whose files cannot fit on the disk would fill it and fail hours later.
  SweepOutputs outputs;
  outputs.pictures = options.images != "none";
  outputs.all_pictures = options.images == "all";
  outputs.exports = formats;
  outputs.export_steps = export_steps;
  if (!CheckSweepOutputsFit(sweep, order, outputs, root, log)) return kExitInputFault;
  if (!options.job && !WriteSweepFile(out / "variants.csv", VariantsCsv(sweep.vary, sweep.variants), log)) {
    return kExitInputFault;
  }

  std::unique_ptr<RunSystem> pictures;
  SweepFolderOptions folder_options;
  if (options.images != "none") {
    std::string error;
    pictures = CreateTestedEngineRunSystem(PictureSettings{}, *colors, log, &error);
    if (!pictures) {
      std::fprintf(stderr, "vorlen: %s\n", error.empty() ? "Could not initialize graphics" : error.c_str());
      return kExitSystem;
    }
    folder_options.all_pictures = options.images == "all";
    folder_options.picture = [&](const ProcessFile& process, const StructureSnapshot& snapshot,
                                 const ProcessStep& step, const std::filesystem::path& folder) {
      const StepImage image = pictures->Capture(process, snapshot, step, snapshot.step_number);
      // Named as the step's other files are.
      const auto path = folder / StepFileName(snapshot.step_number, snapshot.title, ".png");
      const auto failure = WritePngReported(image, path);
      if (!failure) return true;
      log.AddLine(fmt::format("ERROR: could not write {}: {}", path.string(), failure->reason));
      return false;
    };
  }
  folder_options.stop = stop.token();
  // On a terminal, which variant runs and an estimate of the time left, rewritten in place.
  const auto started = std::chrono::steady_clock::now();
  if (IsTerminal(StandardStream::kError)) {
    folder_options.progress = [started](std::size_t position, std::size_t count) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::string left;
      if (position > 0) {
        left = fmt::format(", about {:.0f} s left",
                           seconds / static_cast<double>(position) * static_cast<double>(count - position));
      }
      std::fprintf(stderr, "\rvariant %zu of %zu%s\033[K", position + 1, count, left.c_str());
      std::fflush(stderr);
    };
  }
  folder_options.exports = formats;
  folder_options.export_steps = export_steps;
  const std::uint64_t physical = PhysicalMemoryBytes();
  folder_options.memory_budget = options.memory_mb ? *options.memory_mb * 1024ull * 1024ull
                                                   : (physical > 0 ? physical / 4 : 4ull << 30);
  const std::filesystem::path results_path =
      options.job ? JobResultsPath(out / "jobs", *options.job) : out / "results.csv";
  const SweepFolderRun run = RunSweepIntoFolder(sweep, order, layout, root, results_path,
                                                options.process.filename().string(),
                                                folder_options, log);
  if (folder_options.progress) std::fputs("\n", stderr);
  if (run.stopped) return kExitStopped;
  if (!run.written) return kExitInputFault;
  if (options.job) {
    // After the results: the plan they belong to, and which of them are no results.
    std::vector<std::int32_t> failed;
    for (const auto& entry : order) {
      if (run.results[entry.variant].failed) failed.push_back(sweep.variants[entry.variant].number);
    }
    std::sort(failed.begin(), failed.end());
    if (!WriteSweepFile(JobFinishedPath(out / "jobs", *options.job), JobFinishedText(plan, failed), log)) {
      return kExitInputFault;
    }
  }
  if (!options.job && !WriteSweepPlotsInto(out, sweep, run.results, log)) return kExitInputFault;
  if (!options.job && options.report) {
    const auto results = ReadWholeFile(out / "results.csv");
    if (!results || !WriteSweepReport(options, sweep, out, *results, log)) return kExitInputFault;
  }
  if (run.stats.failed > 0) {
    log.AddLine(fmt::format("ERROR: {} of {} variants failed", run.stats.failed, order.size()));
    return kExitSystem;
  }
  std::vector<VariantResult> ran_results;
  for (const auto& entry : order) ran_results.push_back(run.results[entry.variant]);
  if (options.job) {
    // A job that did its work succeeds for the scheduler (which would retry or flag a
    // failed one); the limits are judged when the jobs are collected.
    const std::int32_t broken = CountBrokenLimits(ran_results);
    if (broken > 0) {
      log.AddLine(fmt::format("{} of this job's {} variants break a limit", broken, order.size()));
    }
    return kExitOk;
  }
  return JudgeResults(ran_results, order.size(), log);
}

}  // namespace vorlen
