// `vorlen sweep LAYOUT PROCESS --vary NAME.ARG=VALUES ...`: the variants of a process in
// one process (ordered by shared prefix, each going on from the snapshot after its last
// shared step), or cut into jobs for a scheduler (--plan), one job of them (--job K), and
// the merge of the jobs' results (--collect).

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "base/atomic_file.h"
#include "base/message_log.h"
#include "base/platform.h"
#include "commands.h"
#include "export/step_export.h"
#include "gds/gds_database.h"
#include "shell/engine_run_system.h"
#include "shell/image_export.h"
#include "shell/run_controller.h"
#include "sweep/sweep_collect.h"
#include "sweep/sweep_plan.h"
#include "sweep/sweep_plots.h"
#include "sweep/sweep_runner.h"
#include "sweep/sweep_session.h"

namespace vorlen {

namespace {

std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal();
}

std::string VariantFolderName(const Variant& variant) { return fmt::format("{:03d}", variant.number); }

bool WriteText(const std::filesystem::path& path, const std::string& text, MessageLog& log) {
  if (const auto failure = WriteFileAtomically(path, text)) {
    log.AddLine(fmt::format("ERROR: could not write {}: {}", failure->path.string(), failure->reason));
    return false;
  }
  return true;
}

bool MakeFolder(const std::filesystem::path& folder, MessageLog& log) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    log.AddLine(fmt::format("ERROR: could not write {}: {}", folder.string(),
                            ec ? ec.message() : "not a folder"));
    return false;
  }
  return true;
}

std::optional<std::string> ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each variant's folder: the process file as it ran, the pictures (--images) and the
// exports of the chosen steps. Steps restored from an earlier variant are that variant's
// files, copied.
class VariantFolders final : public VariantOutputs {
 public:
  VariantFolders(const PreparedSweep& sweep, std::filesystem::path root, std::string process_name,
                 std::optional<ExportFormats> formats, ExportSteps steps, std::string images,
                 RunSystem* pictures, MessageLog& log)
      : sweep_(sweep), root_(std::move(root)), process_name_(std::move(process_name)),
        formats_(formats), steps_(std::move(steps)), images_(std::move(images)),
        pictures_(pictures), log_(log) {}

  std::filesystem::path FolderOf(const Variant& variant) const {
    return root_ / VariantFolderName(variant);
  }

  void Begin(const Variant& variant, std::int32_t restored, const Variant* source) override {
    folder_ = FolderOf(variant);
    if (!MakeFolder(folder_, log_)) throw std::runtime_error("its folder cannot be written");
    index_ = static_cast<std::size_t>(variant.number - 1);
    if (!WriteText(folder_ / process_name_, sweep_.process_texts[index_], log_)) {
      throw std::runtime_error("its process file cannot be written");
    }
    if (source == nullptr || restored == 0 || (!formats_ && images_ != "all")) return;
    // The files of the shared steps ("NNN title...") as the earlier variant wrote them.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(*source), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 4 || name[3] != ' ') continue;
      const int step = std::atoi(name.substr(0, 3).c_str());
      if (step < 1 || step > restored) continue;
      std::filesystem::copy(entry.path(), folder_ / name,
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing,
                            ec);
    }
  }

  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override {
    const bool last = snapshot.step_number == sweep_.step_count;
    if (pictures_ != nullptr && (images_ == "all" || (images_ == "last" && last))) {
      const StepImage image =
          pictures_->Capture(sweep_.processes[index_], snapshot, step, snapshot.step_number);
      // Named as the step's exports are: "{:03d} {title}".
      const auto path = folder_ / (StepFileStem(snapshot) + ".png");
      if (!WritePng(image, path)) {
        log_.AddLine(fmt::format("ERROR: could not write {}", path.string()));
        throw std::runtime_error("a picture cannot be written");
      }
    }
    if (!formats_) return;
    if (!(steps_.WantsAsItComes(snapshot.step_number) || (steps_.last && last))) return;
    if (const auto failure = ExportStep(snapshot, folder_, *formats_)) {
      log_.AddLine(fmt::format("ERROR: could not write {}: {}", failure->path.string(), failure->reason));
      throw std::runtime_error("an export cannot be written");
    }
  }

  void End(bool) override {}

 private:
  const PreparedSweep& sweep_;
  std::filesystem::path root_;
  std::string process_name_;
  std::optional<ExportFormats> formats_;
  ExportSteps steps_;
  std::string images_;
  RunSystem* pictures_;
  MessageLog& log_;
  std::filesystem::path folder_;
  std::size_t index_ = 0;
};

// Every variant's row, in variant order.
std::string ResultsText(const PreparedSweep& sweep, const std::vector<VariantResult>& results,
                        const std::vector<std::size_t>& which) {
  std::string text = ResultsHeader(sweep.vary, sweep.measures);
  std::vector<std::size_t> sorted = which;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t v : sorted) text += ResultsRow(sweep.variants[v], results[v]);
  return text;
}

// The exit code of results: 4 when any variant breaks a limit (said with how many).
int JudgeResults(const std::vector<VariantResult>& results, std::size_t count, MessageLog& log) {
  const std::int32_t broken = CountBrokenLimits(results);
  if (broken == 0) return kExitOk;
  log.AddLine(fmt::format("ERROR: {} of {} variants break a limit", broken, count));
  return kExitOutOfLimits;
}

bool WritePlots(const std::filesystem::path& out, const PreparedSweep& sweep,
                const std::vector<VariantResult>& results, MessageLog& log) {
  SweepPlotData data;
  data.vary = sweep.vary;
  data.variants = sweep.variants;
  data.measures = sweep.measures;
  data.results = results;
  data.random = sweep.design.kind == SweepDesign::Kind::kRandom;
  bool ok = true;
  for (const std::string& failure : WriteSweepPlots(out / "plots", data)) {
    log.AddLine("ERROR: could not write " + failure);
    ok = false;
  }
  return ok;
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
  const auto written = ReadText(out / "plan.json");
  if (!written) {
    log.AddLine(fmt::format("Error: {} is missing: make the plan first with --plan",
                            (out / "plan.json").string()));
    return false;
  }
  if (*written != plan) {
    log.AddLine(fmt::format("Error: {} was planned from other inputs or options than this "
                            "command's: run --plan again, or give the same words as the plan",
                            (out / "plan.json").string()));
    return false;
  }
  return true;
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
  if (!LoadColorsForCli()) return kExitSystem;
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
  bool usage = false;
  const auto prepared = PrepareSweep(request, log, &usage);
  if (!prepared) return usage ? kExitUsage : kExitInputFault;
  const PreparedSweep& sweep = *prepared;

  std::filesystem::path out;
  if (options.out) {
    out = *options.out;
  } else {
    // Beside the process file, a new folder named after it.
    const std::filesystem::path base = options.process.parent_path() / (options.process.stem().string() + " sweep");
    out = base;
    for (int n = 2; std::filesystem::exists(out); ++n) out = base.string() + fmt::format(" ({})", n);
  }
  if (!MakeFolder(out, log)) return kExitInputFault;

  const auto jobs = SplitIntoJobs(sweep.order, options.jobs);
  const std::string plan = PlanJson(sweep.plan_inputs, sweep.variants, jobs);
  if (options.plan) {
    const std::vector<std::string> command = JobCommand(options);
    const std::string jobs_folder = Absolute(out / "jobs").string();
    const bool ok = MakeFolder(out / "jobs", log) && WriteText(out / "plan.json", plan, log) &&
                    WriteText(out / "variants.csv", VariantsCsv(sweep.vary, sweep.variants), log) &&
                    WriteText(out / "jobs.txt", JobsText(command, static_cast<std::int32_t>(jobs.size())), log) &&
                    WriteText(out / "sweep.sbatch",
                              SbatchScript(command, static_cast<std::int32_t>(jobs.size()),
                                           options.threads, jobs_folder),
                              log);
    if (!ok) return kExitInputFault;
    log.AddLine(fmt::format("Planned {} variants in {} jobs: {}, {} and {}", sweep.variants.size(),
                            jobs.size(), (out / "jobs.txt").string(), (out / "sweep.sbatch").string(),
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
    const CollectedResults collected = CollectJobResults(out / "jobs", numbers, header);
    if (!collected.missing.empty()) {
      std::string names;
      for (std::int32_t k : collected.missing) names += (names.empty() ? "" : ", ") + std::to_string(k);
      log.AddLine(fmt::format("ERROR: {} of {} jobs have not finished: {}", collected.missing.size(),
                              jobs.size(), names));
    }
    for (const std::string& fault : collected.faults) log.AddLine("ERROR: " + fault);
    if (!collected.ok()) return kExitInputFault;
    if (!WriteText(out / "results.csv", collected.results, log)) return kExitInputFault;
    const auto results = ParseResultsTable(collected.results, sweep.variants, sweep.measures);
    log.AddLine(fmt::format("Collected {} jobs of {} variants into {}", jobs.size(),
                            sweep.variants.size(), (out / "results.csv").string()));
    if (!WritePlots(out, sweep, results, log)) return kExitInputFault;
    return JudgeResults(results, sweep.variants.size(), log);
  }

  GdsDatabase layout;
  if (!LoadLayoutForCli(options.layout, layout, log)) return kExitInputFault;

  std::vector<ScheduledVariant> order = sweep.order;
  std::filesystem::path root = out;
  if (options.job) {
    if (*options.job < 0 || *options.job >= static_cast<std::int32_t>(jobs.size())) {
      log.AddLine(fmt::format("Error: --job {}: the plan has jobs 0 to {}", *options.job, jobs.size() - 1));
      return kExitInputFault;
    }
    if (!PlanMatches(out, plan, log)) return kExitInputFault;
    order = jobs[static_cast<std::size_t>(*options.job)];
    root = out / "jobs" / std::to_string(*options.job);
    // A job run again starts clean: no results file of an earlier try says it finished.
    std::error_code ec;
    std::filesystem::remove(JobResultsPath(out / "jobs", *options.job), ec);
  } else if (!WriteText(out / "variants.csv", VariantsCsv(sweep.vary, sweep.variants), log)) {
    return kExitInputFault;
  }
  if (!MakeFolder(root, log)) return kExitInputFault;

  std::unique_ptr<RunSystem> pictures;
  if (options.images != "none") {
    std::string error;
    pictures = CreateEngineRunSystemFor(PictureSettings{}, log, &error);
    if (!pictures) {
      std::fprintf(stderr, "%s\n", error.empty() ? "Could not initialize graphics" : error.c_str());
      return kExitSystem;
    }
  }
  VariantFolders folders(sweep, root, options.process.filename().string(), formats, export_steps,
                         options.images, pictures.get(), log);
  SweepRunSettings settings;
  const std::uint64_t physical = PhysicalMemoryBytes();
  settings.memory_budget = options.memory_mb ? *options.memory_mb * 1024ull * 1024ull
                                             : (physical > 0 ? physical / 4 : 4ull << 30);
  settings.dump_folder = [&](const Variant& v) { return folders.FolderOf(v); };
  for (const VaryOption& option : sweep.vary) settings.targets.push_back(option.target);
  SweepRunStats stats;
  const std::vector<VariantResult> results = RunSweepVariants(
      order, sweep.variants, sweep.processes, layout, sweep.measurements, sweep.measures,
      &folders, settings, log, &stats);

  std::vector<std::size_t> ran;
  std::vector<VariantResult> ran_results;
  for (const auto& entry : order) {
    ran.push_back(entry.variant);
    ran_results.push_back(results[entry.variant]);
  }
  log.AddLine("");
  log.AddLine(fmt::format("Sweep of {} variants: {} steps run, {} restored from kept snapshots, "
                          "{} setups; at most {:.1f} MB kept",
                          order.size(), stats.steps_run, stats.steps_restored, stats.setups,
                          static_cast<double>(stats.peak_kept_bytes) / (1024.0 * 1024.0)));
  if (stats.snapshots_dropped > 0) {
    log.AddLine(fmt::format("WARNING: the memory budget let {} kept snapshots go; their steps ran again",
                            stats.snapshots_dropped));
  }
  const std::filesystem::path results_path =
      options.job ? JobResultsPath(out / "jobs", *options.job) : out / "results.csv";
  if (!WriteText(results_path, ResultsText(sweep, results, ran), log)) return kExitInputFault;
  if (!options.job && !WritePlots(out, sweep, results, log)) return kExitInputFault;
  if (stats.failed > 0) {
    log.AddLine(fmt::format("ERROR: {} of {} variants failed", stats.failed, order.size()));
    return kExitSystem;
  }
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
