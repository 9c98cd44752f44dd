/*
 * Runs an order of variants into one folder each, then writes the table of their results.
 * RunSweepIntoFolder passes a VariantFolders to RunSweepVariants, which reports back through Begin
 * and StepDone. Begin sets the current folder and index that StepDone relies on, so it has to come
 * first for each variant. These two report a failed write by throwing, whereas the free functions
 * log an ERROR line and return false. The table comes last, and not at all after a stop, so its
 * presence means the run was not cut short.
 */
#include "sweep/sweep_folder.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "sweep/sweep_plots.h"

namespace vorlen {

namespace {

// Each variant's folder: the process file as it ran, the pictures (--images) and the
// exports of the chosen steps. Steps restored from an earlier variant are that variant's
// files, copied.
class VariantFolders final : public VariantOutputs {
 public:
  VariantFolders(const PreparedSweep& sweep, std::filesystem::path root, std::string process_name,
                 const SweepFolderOptions& options, MessageLog& log)
      : sweep_(sweep), root_(std::move(root)), process_name_(std::move(process_name)),
        formats_(options.exports), steps_(options.export_steps), options_(options), log_(log) {}

  std::filesystem::path FolderOf(const Variant& variant) const {
    return root_ / VariantFolderName(variant);
  }

  // `restored` steps will not run for this variant, so their files can only come from the folder
  // of `source`, which must have been written before.
  void Begin(const Variant& variant, std::int32_t restored, const Variant* source) override {
    folder_ = FolderOf(variant);
    if (!MakeSweepFolder(folder_, log_)) throw std::runtime_error("its folder cannot be written");
    // Numbers count from 1 without gaps, as MakeVariants gives them, so variant 1 uses the process
    // text at index 0.
    index_ = static_cast<std::size_t>(variant.number - 1);
    if (!WriteSweepFile(folder_ / process_name_, sweep_.process_texts[index_], log_)) {
      throw std::runtime_error("its process file cannot be written");
    }
    // There are step files to copy only with exports, or with pictures of every step; a picture of
    // the last step alone is not copied.
    if (source == nullptr || restored == 0 || (!formats_ && !(options_.picture && options_.all_pictures))) return;
    // The files of the shared steps ("NNN title...") as the earlier variant wrote them.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(*source), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 4 || name[3] != ' ') continue;
      const int step = std::atoi(name.substr(0, 3).c_str());
      // With 5 steps restored, "004 ..." is copied and "006 ..." is not, as this variant makes its
      // own. A name that does not begin with digits reads as 0 and is passed over, which leaves
      // out other files of the folder.
      if (step < 1 || step > restored) continue;
      // Recursive, so that an entry that is itself a folder comes with its contents; overwriting
      // lets a sweep run again into the same root.
      std::filesystem::copy(entry.path(), folder_ / name,
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing,
                            ec);
    }
  }

  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override {
    const bool last = snapshot.step_number == sweep_.step_count;
    if (options_.picture && (options_.all_pictures || last)) {
      // The picture function has logged its own failure, so only the exception is raised here; the
      // export below logs first.
      if (!options_.picture(sweep_.processes[index_], snapshot, step, folder_)) {
        throw std::runtime_error("a picture cannot be written");
      }
    }
    if (!formats_) return;
    // `steps_.last` asks for the final step whatever its number, so it is tested against the
    // sweep's step count.
    if (!(steps_.WantsAsItComes(snapshot.step_number) || (steps_.last && last))) return;
    if (const auto failure = ExportStep(snapshot, folder_, *formats_)) {
      log_.AddLine(fmt::format("ERROR: could not write {}: {}", failure->path.string(), failure->reason));
      throw std::runtime_error("an export cannot be written");
    }
  }

  // Nothing is left to do at the end, since each file is written as its step comes.
  void End(bool) override {}

 private:
  // The sweep, the options and the log are held by reference and must outlive this object; the
  // root, the process name and the export choices are copies.
  const PreparedSweep& sweep_;
  std::filesystem::path root_;
  std::string process_name_;
  std::optional<ExportFormats> formats_;
  ExportSteps steps_;
  const SweepFolderOptions& options_;
  MessageLog& log_;
  std::filesystem::path folder_;
  std::size_t index_ = 0;
};

// Every variant's row, in variant order.
std::string ResultsText(const PreparedSweep& sweep, const std::vector<VariantResult>& results,
                        const std::vector<std::size_t>& which) {
  std::string text = ResultsHeader(sweep.vary, sweep.measures);
  // A sorted copy leaves the caller's run order alone. Indices follow variant numbers, so sorting
  // them puts the rows in variant order, and a job's table holds just the variants it was given.
  std::vector<std::size_t> sorted = which;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t v : sorted) text += ResultsRow(sweep.variants[v], results[v]);
  return text;
}

}  // namespace

// Three digits are the least width, not a limit: 7 gives "007" and 1234 gives "1234".
std::string VariantFolderName(const Variant& variant) { return fmt::format("{:03d}", variant.number); }

bool WriteSweepFile(const std::filesystem::path& path, const std::string& text, MessageLog& log) {
  if (const auto failure = WriteFileAtomically(path, text)) {
    log.AddLine(fmt::format("ERROR: could not write {}: {}", failure->path.string(), failure->reason));
    return false;
  }
  return true;
}

bool MakeSweepFolder(const std::filesystem::path& folder, MessageLog& log) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder that is already there is no error, so a sweep can go into an existing one; the second
  // test catches a path taken by something else.
  if (ec || !std::filesystem::is_directory(folder)) {
    log.AddLine(fmt::format("ERROR: could not write {}: {}", folder.string(),
                            ec ? ec.message() : "not a folder"));
    return false;
  }
  return true;
}

bool WriteSweepPlotsInto(const std::filesystem::path& out, const PreparedSweep& sweep,
                         const std::vector<VariantResult>& results, MessageLog& log) {
  SweepPlotData data;
  data.vary = sweep.vary;
  data.variants = sweep.variants;
  data.measures = sweep.measures;
  data.results = results;
  data.random = sweep.design.kind == SweepDesign::Kind::kRandom;
  bool ok = true;
  // Each returned text is one failure. All are logged before false is returned, and an empty list
  // means success.
  for (const std::string& failure : WriteSweepPlots(out / "plots", data)) {
    log.AddLine("ERROR: could not write " + failure);
    ok = false;
  }
  return ok;
}

SweepFolderRun RunSweepIntoFolder(const PreparedSweep& sweep, const std::vector<ScheduledVariant>& order,
                                  const GdsDatabase& layout, const std::filesystem::path& root,
                                  const std::filesystem::path& results_path,
                                  const std::string& process_name, const SweepFolderOptions& options,
                                  MessageLog& log) {
  SweepFolderRun run;
  // Without a root nothing runs, and the caller gets the defaults: no results, with `written` and
  // `stopped` both false.
  if (!MakeSweepFolder(root, log)) return run;
  VariantFolders folders(sweep, root, process_name, options, log);
  SweepRunSettings settings;
  settings.memory_budget = options.memory_budget;
  settings.stop = options.stop;
  settings.progress = options.progress;
  // The function refers to the local `folders`, so the settings must not be used after this call
  // returns.
  settings.dump_folder = [&](const Variant& v) { return folders.FolderOf(v); };
  // The targets go in --vary order, the same order as the values of each variant.
  for (const VaryOption& option : sweep.vary) settings.targets.push_back(option.target);
  run.results = RunSweepVariants(order, sweep.variants, sweep.processes, layout, sweep.measurements,
                                 sweep.measures, &folders, settings, log, &run.stats);
  std::vector<std::size_t> ran;
  for (const auto& entry : order) ran.push_back(entry.variant);
  log.AddLine("");
  // Adds the plural: "1 step", but "0 steps" and "2 steps".
  const auto counted = [](std::size_t n, const char* word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
  };
  log.AddLine(fmt::format("Sweep of {}: {} run, {} restored from kept snapshots, {}; at most "
                          "{:.1f} MB kept",
                          counted(order.size(), "variant"),
                          counted(static_cast<std::size_t>(run.stats.steps_run), "step"),
                          run.stats.steps_restored,
                          counted(static_cast<std::size_t>(run.stats.setups), "setup"),
                          static_cast<double>(run.stats.peak_kept_bytes) / (1024.0 * 1024.0)));
  if (run.stats.snapshots_dropped > 0) {
    log.AddLine(fmt::format("WARNING: the memory budget let {} kept snapshots go; their steps ran again",
                            run.stats.snapshots_dropped));
  }
  // A stopped sweep (Ctrl+C, a scheduler's cancel) leaves no table: a job's results file
  // says that its variants all ran.
  run.stopped = options.stop.stop_requested();
  // The request is read after the run, so one that arrives during the last variant also leaves no
  // table. The results and stats gathered so far are still returned.
  if (run.stopped) {
    log.AddLine(fmt::format("ERROR: the sweep was stopped; {} was not written", results_path.string()));
    return run;
  }
  // A failed write leaves `written` false with its ERROR line already logged; the results are
  // returned all the same.
  run.written = WriteSweepFile(results_path, ResultsText(sweep, run.results, ran), log);
  return run;
}

}  // namespace vorlen
