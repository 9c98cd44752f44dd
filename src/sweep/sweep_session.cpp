/*
 * Turns a sweep request into a PreparedSweep, or logs the faults and gives nothing. The arguments
 * are parsed first, then the process file is read once as text, and that same text is used to find
 * each varied argument and to build every variant's process. Measurements are checked against
 * those processes, and the run order and the digest of the inputs come last. Later stages rely on
 * earlier ones having passed: the vectors for variants, processes and process texts share one
 * index, and so do vary and touched.
 */
#include "sweep/sweep_session.h"


#include <fmt/format.h>

#include <fstream>
#include <vector>

#include "base/file_start.h"
#include "measure/measurement_reader.h"
#include "process/argument_table.h"
#include "process/process_overrides.h"
#include "process/process_reader.h"
#include "process/text_lines.h"
#include "sweep/sweep_runner.h"

namespace vorlen {

namespace {

// Log lines of a check, each led by the variant they belong to.
void ReportFaults(MessageLog& log, const std::string& label, const MemoryLogSink& sink) {
  // Passes on only the lines that begin with Error or ERROR; warnings and other notes of the check
  // are dropped. The rfind with position 0 is a starts-with test.
  for (const std::string& line : sink.Lines()) {
    if (line.rfind("Error", 0) == 0 || line.rfind("ERROR", 0) == 0) {
      log.AddLine(fmt::format("{}: {}", label, line));
    }
  }
}

// The layout's bytes in the digest, read in pieces: an edit that keeps its size (a moved
// point) is a changed input too.
std::uint64_t DigestOfFile(const std::filesystem::path& path, std::uint64_t digest) {
  // Continues the digest it is given, so the result depends on what was fed in before. A file that
  // cannot be opened mixes in a fixed word instead of failing the preparation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fnv1a("unreadable", digest);
  std::vector<char> piece(1 << 20);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and ends the loop, so gcount decides how much of the
    // buffer counts. A file of 2.5 MiB is digested as two full pieces and one half piece.
    digest = Fnv1a(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())), digest);
  }
  return digest;
}

}  // namespace

std::string VariantLabel(const PreparedSweep& sweep, const Variant& variant) {
  std::string label = fmt::format("Variant {} (", variant.number);
  // Pairs names and values by index, so the variant must carry a value for each entry of vary, in
  // the same order.
  for (std::size_t i = 0; i < sweep.vary.size(); ++i) {
    label += fmt::format("{}{}={}", i == 0 ? "" : ", ", sweep.vary[i].target, variant.values[i]);
  }
  return label + ")";
}

// Stops at the first stage that has faults, but the search for the varied arguments, the reading
// of the variants and the check of the measurements each go through their whole list first, so
// that one run reports as much as it can.
std::optional<PreparedSweep> PrepareSweep(const SweepRequest& request, MessageLog& log,
                                          bool* usage) {
  PreparedSweep sweep;
  // Cleared up front so that a fault in a file leaves it false; only usage_fault sets it.
  if (usage) *usage = false;
  auto usage_fault = [&](const std::string& line) -> std::optional<PreparedSweep> {
    log.AddLine("Error: " + line);
    if (usage) *usage = true;
    return std::nullopt;
  };
  for (const std::string& text : request.vary) {
    std::string error;
    auto option = ParseVaryOption(text, &error);
    if (!option) return usage_fault(fmt::format("--vary {}: {}", text, error));
    sweep.vary.push_back(std::move(*option));
  }
  std::string error;
  const auto design = ParseSweepDesign(request.design, &error);
  if (!design) return usage_fault("--design: " + error);
  sweep.design = *design;

  // Kept unchanged for the rest of the function: overrides are applied to it afresh for each
  // variant, and the digest is taken from it.
  const auto text = ReadWholeFile(request.process);
  if (!text) {
    // As `check` says it.
    log.AddLine(fmt::format("Failed to open process file: {}", request.process.string()));
    log.AddLine(fmt::format("Opening process file {} failed with error(s) given above",
                            request.process.string()));
    return std::nullopt;
  }
  if (StartsAsGdsStream(*text)) {
    log.AddLine(fmt::format("Error: {} is a GDSII stream, not a process file: is it the layout?",
                            request.process.string()));
    return std::nullopt;
  }
  std::vector<ProcessOverride> fixed;
  for (const std::string& set : request.set) {
    auto o = ParseProcessOverride(set, &error);
    if (!o) return usage_fault(error);
    fixed.push_back(std::move(*o));
  }

  // The file itself (with the overrides of every variant) first, reported as `check` does.
  if (ReadProcessText(sweep.base, *text, request.colors, log, fixed) != 0) {
    log.AddLine(fmt::format("Opening process file {} failed with error(s) given above",
                            request.process.string()));
    return std::nullopt;
  }
  // Where each --set applies (the file read with them above, so each is found).
  struct SetPlace {
    // Line and argument together identify the place, so a step given by its name in one option and
    // by its number in another is still recognised as the same.
    std::int64_t line_number;
    std::string argument;
    std::string text;
  };
  std::vector<SetPlace> set_places;
  {
    // These lookups log to a sink that nobody reads, since the read above has already reported on
    // the same overrides.
    MessageLog quiet(std::make_shared<MemoryLogSink>());
    for (const ProcessOverride& o : fixed) {
      if (const auto target = FindOverrideTarget(*text, o, quiet)) {
        set_places.push_back({target->line_number, o.argument, o.text});
      }
    }
  }
  // Where each varied argument applies, found on the file with its first value.
  bool faults = false;
  for (std::size_t i = 0; i < sweep.vary.size(); ++i) {
    VaryOption& option = sweep.vary[i];
    // The lookup needs a complete override, and the first value serves for that. ParseVaryOption
    // gives at least one value with each option, so front() is valid.
    auto o = ParseProcessOverride(option.target + "=" + option.values.front(), &error);
    if (!o) return usage_fault(error);
    // Its faults name the --vary the user wrote.
    o->option = "--vary";
    o->text = request.vary[i];
    const auto target = FindOverrideTarget(*text, *o, log);
    if (!target) {
      faults = true;
      // Leaves touched shorter than vary, which does no harm because the function returns after
      // the loop, before touched is used.
      continue;
    }
    // The variants' values would replace the fixed one without a word.
    for (const SetPlace& place : set_places) {
      if (place.line_number == target->line_number && place.argument == o->argument) {
        return usage_fault(fmt::format("--set {} and --vary {} give the same argument", place.text,
                                       request.vary[i]));
      }
    }
    const bool setup = target->command == "settings" || target->command == "location" ||
                       target->command == "gds";
    // Step numbers start at 1, so index 3 is recorded as step 4. That leaves 0 free to mean the
    // setup, which shares no steps with another value.
    sweep.touched.push_back(setup ? 0 : static_cast<std::int32_t>(target->step_index) + 1);
    if (const CommandTable* table = FindCommandTable(target->command)) {
      if (const ArgumentRow* row = FindRow(*table, o->argument)) {
        // Has to be known before MakeVariants runs, because draws for such arguments are rounded
        // to whole numbers.
        option.integral = row->value == ArgumentValue::kInteger;
      }
    }
  }
  if (faults) return std::nullopt;

  auto variants = MakeVariants(sweep.vary, sweep.design, request.seed, &error);
  if (!variants) return usage_fault(error);
  sweep.variants = std::move(*variants);

  // Every variant read as the file with its overrides; all faults before any step.
  std::int32_t faulty = 0;
  for (const Variant& variant : sweep.variants) {
    // Starts again from the fixed overrides, so no variant inherits the varied values of the one
    // before.
    std::vector<ProcessOverride> overrides = fixed;
    for (std::size_t i = 0; i < sweep.vary.size(); ++i) {
      overrides.push_back(*ParseProcessOverride(sweep.vary[i].target + "=" + variant.values[i], nullptr));
      // Its faults name the option the user wrote.
      overrides.back().option = "--vary";
    }
    // One sink per variant, so the faults collected in it can be reported under that variant's
    // label.
    auto sink = std::make_shared<MemoryLogSink>();
    MessageLog quiet(sink);
    ProcessFile process;
    const auto overridden = ApplyProcessOverrides(*text, overrides, quiet);
    const bool read = overridden && ReadProcessText(process, overridden->text, request.colors, quiet,
                                                    overridden->lines) == 0;
    if (!read) {
      ++faulty;
      ReportFaults(log, VariantLabel(sweep, variant), *sink);
    }
    // Added for a faulty variant as well, to keep the index in step with sweep.variants until the
    // count is checked below.
    sweep.processes.push_back(std::move(process));
    sweep.process_texts.push_back(overridden ? overridden->text : std::string());
  }
  if (faulty > 0) {
    log.AddLine(fmt::format("Error: {} of {} variants have faults; nothing ran", faulty,
                            sweep.variants.size()));
    return std::nullopt;
  }
  sweep.step_count = static_cast<std::int32_t>(sweep.processes.front().steps.size());

  std::string measure_text;
  if (request.measure) {
    const auto measure = ReadWholeFile(*request.measure);
    if (!measure) {
      log.AddLine(fmt::format("Failed to open measurement file: {}", request.measure->string()));
      log.AddLine(fmt::format("Opening measurement file {} failed with error(s) given above",
                              request.measure->string()));
      return std::nullopt;
    }
    measure_text = *measure;
    // The first variant is checked with the real log, and its measurements are the ones the sweep
    // keeps.
    if (ReadMeasurementFileReported(sweep.measurements, *request.measure, sweep.processes.front(),
                                    log) != 0) {
      return std::nullopt;
    }
    // Starts at 1 because the read above covered variant 0. What is read here is thrown away; only
    // the faults matter. The count in faulty is still 0 at this point, as a fault in a process
    // would have returned earlier.
    for (std::size_t v = 1; v < sweep.variants.size(); ++v) {
      auto sink = std::make_shared<MemoryLogSink>();
      MessageLog quiet(sink);
      std::vector<Measurement> checked;
      if (ReadMeasurementText(checked, measure_text, sweep.processes[v], quiet) != 0) {
        ++faulty;
        ReportFaults(log, VariantLabel(sweep, sweep.variants[v]), *sink);
      }
    }
    if (faulty > 0) {
      log.AddLine(fmt::format("Error: the measurements do not fit {} of {} variants; nothing ran",
                              faulty, sweep.variants.size()));
      return std::nullopt;
    }
    for (const Measurement& m : sweep.measurements) {
      // Added in the order of the measurements, since the runner pairs the two lists by index.
      sweep.measures.push_back(SweepMeasureOf(m, sweep.step_count));
    }
  }

  sweep.order = OrderBySharedPrefix(sweep.variants, sweep.touched, sweep.step_count);

  SweepPlanInputs& plan = sweep.plan_inputs;
  plan.layout = request.layout.string();
  plan.process = request.process.string();
  plan.measure = request.measure ? request.measure->string() : "";
  // Each part goes on from the digest of the one before, so changing the order of these lines
  // changes the digest for the same inputs. The varied arguments, design and seed are not mixed
  // in; the plan carries them as fields.
  std::uint64_t digest = Fnv1a(*text);
  digest = Fnv1a(measure_text, digest);
  // The line break marks where one override ends, so moving a character from one to the next gives
  // a different digest.
  for (const std::string& set : request.set) digest = Fnv1a(set + "\n", digest);
  digest = DigestOfFile(request.layout, digest);
  // Padded to 16 hex digits, so that a digest of 255 reads 00000000000000ff and the length is the
  // same for each sweep.
  plan.inputs_digest = fmt::format("{:016x}", digest);
  plan.vary = sweep.vary;
  plan.design = sweep.design;
  plan.seed = request.seed;
  return sweep;
}

}  // namespace vorlen
