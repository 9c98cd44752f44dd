// Entry of the vorlen binary: the window without arguments, else one command.

#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/data_files.h"
#include "base/message_log.h"
#include "base/version.h"
#include "base/parallel.h"
#include "cli_stop.h"
#include "commands.h"
#include "export/step_export.h"
#include "process/process_overrides.h"
#include "range_check.h"
#include "run/history_budget.h"
#include "shell/engine_run_system.h"
#include "view_option.h"

// Declares the commands and their options on one CLI11 parser, lets app.parse fill the local
// variables bound to them, then moves the values into the options struct of the command given and
// returns that command's exit code. CLI11 holds references to the bound locals, so they must stay
// in place until the parse is over. Two cases return before the parser exists: no arguments at
// all, and the context probe.
int main(int argc, char** argv) {
  using namespace vorlen;
  // The language allows argc to be 0, and argv[0] is then null, so a plain name stands in. The
  // path is set ahead of the first return below, so that the window and the probe run with it too.
  SetExecutablePath(argc > 0 ? argv[0] : "vorlen");
  // The bare window skips the parser, the thread count and the log below; whatever is added there
  // does not reach this path.
  if (argc <= 1) return RunGuiCommand(argc, argv);
  // The hidden command that tries an OpenGL context for a run (TestContextInChild).
  if (const int probe = RunContextProbeCommand(argc, argv); probe >= 0) return probe;

  CLI::App app{
      "Vorlen shows what a sequence of fabrication steps does to a layout: it loads a\n"
      "GDSII file, runs a process file step by step on a height-field grid and renders\n"
      "a lit 3-D picture of the layer stack after every step.\n"
      "Without a command the window opens.",
      "vorlen"};
  // "/x" is a path, never an option, on Windows too (CLI11 would read it as "-x" there).
  app.allow_windows_style_options(false);
  // The parser accepts a line without a command, so "vorlen --threads 4" gets through the parse
  // and is answered by the help at the end of main. At most one command can be given, so the
  // branches after the parse never compete.
  app.require_subcommand(0, 1);
  app.footer(
      "Exit codes: 0 success, 1 a fault in the inputs (reported in the log), 2 wrong usage,\n"
      "3 the system could not do its job, 4 a measurement outside its limits,\n"
      "130 stopped by Ctrl+C or SIGTERM after the running step.");
  // The parse throws for --version as it does for --help. Both carry code 0 and so end as kExitOk
  // in the catch below.
  app.set_version_flag("--version", std::string("Vorlen ") + kVorlenVersion);
  // 64 bits, so that a number too large for the thread count is capped with the warning
  // below instead of failing to convert.
  std::int64_t threads = 0;
  // The same variable is bound again to the --threads of the commands further down, so the number
  // can stand before or after the command's name. A typed 0 and an absent option both leave 0 and
  // are not told apart later.
  app.add_option("--threads", threads, "Worker threads of the step algorithms (default: all cores)")
      ->check(AtLeast(0));

  GuiOptions gui_options;
  // Optional paths are bound to plain strings and moved into the std::optional fields after the
  // parse, only when not empty. An empty argument therefore counts as not given. The optional
  // paths of the other commands are handled the same way.
  std::string gui_layout, gui_process;
  auto* gui = app.add_subcommand("gui", "Open the window (same as no command); with a layout, "
                                        "load it, and with a process file, run it");
  // Positionals are filled in the order they are declared, so a single argument is taken as the
  // layout, even when it names a process file. Swapping two of these declarations changes the
  // command line.
  gui->add_option("LAYOUT", gui_layout, "GDSII file to load");
  gui->add_option("PROCESS", gui_process, "Process file to run");
  std::string gui_measure;
  gui->add_option("--measure", gui_measure,
                  "Show the measurements of FILE on the browsed step (File > Load measurements)")
      ->type_name("FILE");
  // After the parse 0 can only mean that the option is absent, because PositiveNumber refuses a
  // typed 0. The same holds for run's --history-memory and sweep's --memory.
  std::uint64_t gui_history_memory = 0;
  gui->add_option("--history-memory", gui_history_memory, HistoryMemoryHelp(true))
      ->type_name("MB")
      ->check(CLI::PositiveNumber);

  std::string cells_layout;
  auto* cells = app.add_subcommand("cells", "Load a GDSII file and print the cell report");
  cells->add_option("LAYOUT", cells_layout, "GDSII file")->required();
  bool cells_layers = false;
  cells->add_flag("--layers", cells_layers,
                  "Also list each cell's layer/datatype pairs with their polygon counts (the "
                  "numbers -mask_id L/D takes)");

  std::string check_process, check_layout;
  auto* check = app.add_subcommand("check", "Read a process file and report its faults");
  check->add_option("PROCESS", check_process, "Process file")->required();
  check->add_option("--gds", check_layout, "Also run the structure setup on this GDSII file")
      ->type_name("LAYOUT");

  // Options whose field has a default of its own are bound straight to the struct, so the
  // initializer in commands.h is the value when the option is absent. The defaults named in the
  // help texts are separate literals: change both together.
  RunOptions run_options;
  std::string run_layout, run_process, run_out;
  auto* run = app.add_subcommand("run", "Load a layout, run a process file and save the pictures");
  run->add_option("LAYOUT", run_layout, "GDSII file")->required();
  run->add_option("PROCESS", run_process, "Process file")->required();
  run->add_option("--out", run_out, "Save the pictures into DIR (created when missing)")
      ->type_name("DIR");
  // The pointer is kept for the exclusion with --no-images below. IsMember compares the exact
  // text, so "png" passes and "PNG" is a usage fault.
  auto* run_format = run->add_option("--format", run_options.format, "Picture format (default bmp)")
      ->check(CLI::IsMember({"bmp", "png"}));
  auto* run_no_images =
      run->add_flag("--no-images", run_options.no_images, "Run every step without any pictures");
  auto* run_watch = run->add_flag("--watch", run_options.watch,
                "After the run, run again from the first changed step whenever the process "
                "file or the layout is written (needs --out DIR for pictures)");
  std::uint64_t run_history_memory = 0;
  // needs() makes --history-memory without --watch a usage fault, reported before anything is
  // loaded.
  run->add_option("--history-memory", run_history_memory, HistoryMemoryHelp(false))
      ->type_name("MB")
      ->check(CLI::PositiveNumber)
      ->needs(run_watch);
  std::string run_export;
  // The pointer is kept for the three --export-... options below, which are refused when --export
  // is missing. Their fields hold defaults either way, so export_dir alone tells whether an export
  // was asked for.
  auto* run_export_dir =
      run->add_option("--export", run_export,
                      "Write the structure of the chosen steps into DIR (created when missing)")
          ->type_name("DIR");
  run->add_option("--export-format", run_options.export_format,
                  "Export formats, comma-separated: glb, stl, vti (default glb)")
      ->type_name("FORMATS")
      ->needs(run_export_dir)
      ->check(CLI::Validator(
          [](const std::string& v) {
            // A CLI11 validator returns an empty string to accept a value and the message to
            // refuse it. The parsed formats are dropped here; RunOptions carries the text as
            // typed.
            return ParseExportFormats(v) ? std::string() : "expected glb, stl or vti, comma-separated";
          },
          ""));
  run->add_option("--export-steps", run_options.export_steps,
                  "Steps to export: all, last or step numbers K[,K...] (default all)")
      ->type_name("STEPS")
      ->needs(run_export_dir)
      ->check(CLI::Validator(
          [](const std::string& v) {
            // Only the form can be checked here. The process file has not been read yet, so a step
            // number beyond its last step still passes.
            return ParseExportSteps(v) ? std::string() : "expected all, last or K[,K...]";
          },
          ""));
  run->add_option("--export-mesh", run_options.export_mesh,
                  "Solids of the glb and STL files: full (every grid cell) or simplified "
                  "(within the pictures' error bound, far smaller; default full)")
      ->needs(run_export_dir)
      ->check(CLI::IsMember({"full", "simplified"}));
  std::string run_measure;
  run->add_option("--measure", run_measure,
                  "Take the measurements of FILE after their steps and write measurements.csv "
                  "beside the pictures (exit 4 when one breaks a limit)")
      ->type_name("FILE");
  std::string run_report;
  run->add_option("--report", run_report,
                  "Also write the run as one HTML page to share into DIR (index.html, pictures; "
                  "the last step in 3-D)")
      ->type_name("DIR");
  std::string run_view;
  auto* run_view_option = run->add_option("--view", run_view,
                  "Take every picture from this camera: azimuth in degrees about the vertical "
                  "axis, elevation 0..90 (the file's angle is the usual view), zoom > 0")
      ->check(CLI::Validator(
          [](const std::string& v) {
            // The parser of the view writes its own message into error, which becomes the usage
            // fault the user sees. The view itself is dropped and parsed again from the same text
            // once run is known to be the command.
            std::string error;
            return ParseViewOption(v, &error) ? std::string() : error;
          },
          ""))
      ->type_name("AZ,EL,ZOOM");
  // Range includes both ends, so the smallest and the largest width are themselves allowed.
  auto* run_width =
      run->add_option("--width", run_options.picture.width, "Picture width in pixels (default 1920)")
          ->check(CLI::Range(kMinPictureWidth, kMaxPictureWidth));
  // Picture options of a run without pictures would be ignored in silence.
  for (auto* option : {run_format, run_view_option, run_width}) option->excludes(run_no_images);
  SectionOptions section_options;
  std::string section_layout, section_process, section_out;
  auto* section = app.add_subcommand("section", "Run a process file and cut its steps along a line");
  section->add_option("LAYOUT", section_layout, "GDSII file")->required();
  section->add_option("PROCESS", section_process, "Process file")->required();
  // Neither --line nor --steps has a validator here, unlike run's --export-steps; both texts reach
  // RunSectionCommand as typed.
  section->add_option("--line", section_options.line, "The cut X0,Y0,X1,Y1 in layout micrometres")
      ->type_name("X0,Y0,X1,Y1")
      ->required();
  section->add_option("--steps", section_options.steps,
                      "Steps to cut: all (the default), last or step numbers K[,K...]")
      ->type_name("STEPS");
  section->add_option("--format", section_options.format, "File format (default svg)")
      ->check(CLI::IsMember({"svg", "png", "pdf", "csv"}));
  section->add_option("--out", section_out, "Save the sections into DIR (created when missing)")
      ->type_name("DIR");
  section->add_option("--zscale", section_options.zscale, "Vertical exaggeration K (default: automatic)")
      ->check(Above(0));
  MeasureOptions measure_options;
  std::string measure_layout, measure_process, measure_file, measure_out;
  auto* measure = app.add_subcommand(
      "measure", "Run a process file without pictures and take the measurements of a file");
  measure->add_option("LAYOUT", measure_layout, "GDSII file")->required();
  measure->add_option("PROCESS", measure_process, "Process file")->required();
  // The measurement file is a required third positional here, while run, report, sweep and gui
  // take theirs through the option --measure.
  measure->add_option("MEASURES", measure_file, "Measurement file")->required();
  measure->add_option("--out", measure_out,
                      "Write measurements.csv (or .json) into DIR (created when missing)")
      ->type_name("DIR");
  measure->add_option("--format", measure_options.format, "Table format (default csv)")
      ->check(CLI::IsMember({"csv", "json"}));
  ReportOptions report_options;
  std::string report_layout, report_process, report_out, report_measure;
  auto* report = app.add_subcommand(
      "report", "Run a process file and write one HTML page to share: the steps with their "
                "pictures and times, the chosen steps in 3-D, sections and measurements");
  report->add_option("LAYOUT", report_layout, "GDSII file")->required();
  report->add_option("PROCESS", report_process, "Process file")->required();
  report->add_option("--out", report_out,
                     "Write index.html and its pictures into DIR (created when missing)")
      ->type_name("DIR");
  // Absent, this stays "last" from ReportOptions, whereas section cuts all steps by default.
  report->add_option("--steps", report_options.steps,
                     "Steps shown in 3-D and cut: all, last or step numbers K[,K...] (default last)")
      ->type_name("STEPS");
  report->add_option("--line", report_options.lines,
                     "A section X0,Y0,X1,Y1 in layout micrometres of each chosen step (repeatable)")
      ->type_name("X0,Y0,X1,Y1")
      ->allow_extra_args(false);
  report->add_option("--measure", report_measure, "Take the measurements of this file and show them")
      ->type_name("FILE");
  auto* report_no_images = report->add_flag("--no-images", report_options.no_images,
                                            "Leave the step pictures out (no graphics needed)");
  report->add_option("--width", report_options.picture.width, "Picture width in pixels (default 1920)")
      ->check(CLI::Range(kMinPictureWidth, kMaxPictureWidth))
      ->excludes(report_no_images);
  SweepOptions sweep_options;
  std::string sweep_measure, sweep_out, sweep_export;
  std::uint64_t sweep_memory = 0;
  // Job numbers start at 0, so 0 cannot stand for "not given" as it does for the memory sizes; -1
  // can, because NonNegativeNumber refuses it when typed.
  std::int32_t sweep_job = -1;
  auto* sweep = app.add_subcommand(
      "sweep", "Run variants of a process, each going on from the steps it shares with the one "
               "before; or plan them as jobs for GNU parallel or a Slurm job array");
  sweep->add_option("LAYOUT", sweep_options.layout, "GDSII file")->required();
  sweep->add_option("PROCESS", sweep_options.process, "Process file")->required();
  // Each --vary adds one string with its commas intact: "--vary A.X=1,2,3 --vary B.Y=0:10:5" gives
  // two entries, not eight. By the rule in the help text, the second stands for 0, 2.5, 5, 7.5 and
  // 10.
  sweep->add_option("--vary", sweep_options.vary,
                    "NAME.ARG=V1,V2,... or NAME.ARG=FROM:TO:COUNT (COUNT equally spaced values, "
                    "both ends included); NAME is a step's -name, settings, location, gds or a step "
                    "number; give --vary once per argument")
      ->type_name("NAME.ARG=VALUES")
      ->required()
      ->allow_extra_args(false);
  // These strings go into SweepOptions as typed, without the form check that the --set of the
  // other commands gets below. That is why sweep is missing from that loop.
  sweep->add_option("--set", sweep_options.set, "NAME.ARG=VALUE for every variant (repeatable)")
      ->type_name("NAME.ARG=VALUE")
      ->allow_extra_args(false);
  // A grid multiplies: three values of one argument and two of another make six variants. The text
  // has no validator here, so a misspelt design gets past the parse.
  sweep->add_option("--design", sweep_options.design,
                    "grid (every combination, the default) or random:N (N points drawn "
                    "uniformly within the ranges)")
      ->type_name("grid|random:N");
  sweep->add_option("--seed", sweep_options.seed, "Seed of a random design (default 1)");
  sweep->add_option("--measure", sweep_measure, "Measurement file: results.csv and the plots")
      ->type_name("FILE");
  sweep->add_option("--out", sweep_out,
                    "The sweep's folder (created when missing; default: beside the process file)")
      ->type_name("DIR");
  sweep->add_option("--images", sweep_options.images, "Pictures of each variant (default none)")
      ->check(CLI::IsMember({"none", "last", "all"}));
  auto* sweep_export_option =
      sweep->add_option("--export", sweep_export,
                        "Export each variant's structure into its folder: glb, stl, vti, comma-separated")
      ->type_name("FORMATS");
  sweep_export_option
      ->check(CLI::Validator(
          [](const std::string& v) {
            return ParseExportFormats(v) ? std::string() : "expected glb, stl or vti, comma-separated";
          },
          ""));
  sweep->add_option("--export-steps", sweep_options.export_steps,
                    "Steps to export: all, last (the default) or step numbers K[,K...]")
      ->type_name("STEPS")
      ->needs(sweep_export_option)
      ->check(CLI::Validator(
          [](const std::string& v) {
            return ParseExportSteps(v) ? std::string() : "expected all, last or K[,K...]";
          },
          ""));
  sweep->add_option("--memory", sweep_memory,
                    "MB for the snapshots kept for later variants (default: a quarter of the "
                    "machine's memory)")
      ->check(CLI::PositiveNumber);
  sweep->add_flag("--plan", sweep_options.plan,
                  "Write DIR/plan.json, DIR/jobs.txt (for GNU parallel) and DIR/sweep.sbatch "
                  "(a Slurm job array) instead of running");
  sweep->add_option("--jobs", sweep_options.jobs, "Jobs of a plan (default 1)")
      ->check(CLI::Range(1, 100000));
  sweep->add_option("--job", sweep_job, "Run job K of the plan into DIR/jobs/K")
      ->check(CLI::NonNegativeNumber);
  sweep->add_flag("--report", sweep_options.report,
                  "Also write DIR/report/index.html: the results table and the plots on one page "
                  "(with the one-process sweep or --collect)");
  sweep->add_flag("--collect", sweep_options.collect,
                  "Check that every job of the plan finished and write DIR/results.csv and the plots");

  // gui is not in this list, so its thread count has to come before the command's name, as in
  // "vorlen --threads 4 gui".
  for (auto* sub : {cells, check, run, section, measure, report, sweep}) {
    sub->add_option("--threads", threads, "Worker threads of the step algorithms (default: all cores)")
        ->check(AtLeast(0));
  }

  // --set NAME.ARG=VALUE on the commands that read a process file; its form is checked
  // here, what it names when the file is read.
  std::vector<std::string> check_sets, run_sets, section_sets, measure_sets, report_sets;
  // Each command fills a list of its own, and the branch of that command has to hand over the
  // matching one. A new command that reads a process file needs an entry here and a list.
  for (auto [sub, sets] : {std::pair{check, &check_sets}, std::pair{run, &run_sets},
                           std::pair{section, &section_sets}, std::pair{measure, &measure_sets},
                           std::pair{report, &report_sets}}) {
    sub->add_option("--set", *sets,
                    "Replace a value of the process file as if it said it: NAME is a step's "
                    "-name, settings, location, gds or a step number, ARG one of its arguments "
                    "(repeatable)")
        ->type_name("NAME.ARG=VALUE")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](const std::string& v) {
              std::string error;
              return ParseProcessOverride(v, &error) ? std::string() : error;
            },
            ""));
  }
  // Dereferences the parse result without a test, so it may only be given strings that passed the
  // --set validator above. sweep_options.set has not passed it and must not come here. Order and
  // repeats are kept: two --set of the same argument give two entries, as typed.
  auto overrides = [](const std::vector<std::string>& sets) {
    std::vector<ProcessOverride> list;
    for (const std::string& s : sets) list.push_back(*ParseProcessOverride(s, nullptr));
    return list;
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // For a fault CLI11 returns codes of its own, from 100 up; a missing LAYOUT is one such case.
    // They are folded into kExitUsage so that the exit codes promised in the footer hold.
    const int code = app.exit(e);  // prints help or the usage fault
    return code == 0 ? kExitOk : kExitUsage;
  }
  // The cap is taken in 64 bits and the cast comes after it. Cast first, a typed 5000000000 would
  // turn into 705032704 and pass for a real request.
  SetThreadCount(static_cast<int>(std::min<std::int64_t>(threads, ThreadLimit())));

  // The log is made only after the parse has succeeded, so help and usage faults never go through
  // it.
  MessageLog log(std::make_shared<StreamLogSink>(stdout));
  // Compares the number typed, not the capped one; a request exactly at the limit gives no
  // warning. ThreadCount() must be read after SetThreadCount to name the number in force.
  if (threads > ThreadLimit()) {
    log.AddLine(fmt::format("WARNING: --threads {} is more than {} threads for each of the {} "
                            "cores this process may use; {} threads are used",
                            threads, kThreadsPerCore, UsableCores(), ThreadCount()));
  }
  // An App converts to true when its command was given on the command line.
  if (*gui) {
    if (!gui_layout.empty()) gui_options.layout = gui_layout;
    if (!gui_process.empty()) gui_options.process = gui_process;
    if (!gui_measure.empty()) gui_options.measure = gui_measure;
    if (gui_history_memory > 0) gui_options.history_memory_mb = gui_history_memory;
    // The window gets argc 1, only the program's name: the arguments were taken by the parser and
    // travel in gui_options.
    return RunGuiCommand(1, argv, gui_options);
  }
  // Returns ahead of InstallCliStop, so Ctrl+C keeps its usual effect while the cell report is
  // made.
  if (*cells) return RunCellsCommand(cells_layout, cells_layers, log);
  // Before any thread of a run starts: Ctrl+C and SIGTERM stop a run after its step.
  if ((*run || *section || *measure || *report) && !InstallCliStop()) {
    // The footer promises 130 after the running step, which depends on this takeover, so the
    // command is not started without it.
    std::fputs("vorlen: could not take over Ctrl+C and SIGTERM\n", stderr);
    return kExitSystem;
  }
  if (*check) {
    std::optional<std::filesystem::path> layout;
    if (!check_layout.empty()) layout = check_layout;
    return RunCheckCommand(check_process, layout, overrides(check_sets), log);
  }
  if (*run) {
    run_options.layout = run_layout;
    run_options.process = run_process;
    if (!run_out.empty()) run_options.out = run_out;
    if (!run_export.empty()) run_options.export_dir = run_export;
    if (!run_measure.empty()) run_options.measure = run_measure;
    if (!run_report.empty()) run_options.report_dir = run_report;
    if (run_history_memory > 0) run_options.history_memory_mb = run_history_memory;
    // The text passed the validator during the parse, so no message is asked for. Without --view
    // the field keeps its default.
    if (!run_view.empty()) run_options.picture.view = ParseViewOption(run_view, nullptr);
    run_options.overrides = overrides(run_sets);
    return RunRunCommand(run_options, log);
  }
  if (*section) {
    section_options.layout = section_layout;
    section_options.process = section_process;
    if (!section_out.empty()) section_options.out = section_out;
    section_options.overrides = overrides(section_sets);
    return RunSectionCommand(section_options, log);
  }
  if (*sweep) {
    // Options of the plan's modes given without them would be ignored in silence.
    const bool plan_mode = sweep_options.plan || sweep_job >= 0 || sweep_options.collect;
    // jobs is 1 both by default and when typed, so only the count of the option shows that it was
    // given. "--jobs 1" without one of the plan's modes is refused too.
    if (sweep->count("--jobs") > 0 && !plan_mode) {
      std::fputs("vorlen sweep: --jobs J goes with --plan, --job K or --collect\n", stderr);
      return kExitUsage;
    }
    // The page shows the results table and the plots of the whole sweep. --plan writes job files
    // instead of running, and --job K fills only its own folder. Adding --collect to either does
    // not lift the refusal.
    if (sweep_options.report && (sweep_options.plan || sweep_job >= 0)) {
      std::fputs("vorlen sweep: --report goes with the sweep in one process or with --collect, "
                 "not with --plan or --job K\n", stderr);
      return kExitUsage;
    }
    if (!sweep_measure.empty()) sweep_options.measure = sweep_measure;
    if (!sweep_out.empty()) sweep_options.out = sweep_out;
    if (!sweep_export.empty()) sweep_options.export_formats = sweep_export;
    if (sweep_memory > 0) sweep_options.memory_mb = sweep_memory;
    if (sweep_job >= 0) sweep_options.job = sweep_job;
    // Passes on the count in force after the cap, not the number typed. With 0 the field stays
    // empty, as if --threads had not been given.
    if (threads > 0) sweep_options.threads = ThreadCount();
    return RunSweepCommand(sweep_options, log);
  }
  if (*measure) {
    measure_options.layout = measure_layout;
    measure_options.process = measure_process;
    measure_options.measurements = measure_file;
    if (!measure_out.empty()) measure_options.out = measure_out;
    measure_options.overrides = overrides(measure_sets);
    return RunMeasureCommand(measure_options, log);
  }
  if (*report) {
    report_options.layout = report_layout;
    report_options.process = report_process;
    if (!report_out.empty()) report_options.out = report_out;
    if (!report_measure.empty()) report_options.measurements = report_measure;
    report_options.overrides = overrides(report_sets);
    return RunReportCommand(report_options, log);
  }
  // Reached only when options but no command were given. The help goes to standard error here
  // because it answers a usage fault; a requested --help goes to standard output.
  std::fputs(app.help().c_str(), stderr);
  return kExitUsage;
}
