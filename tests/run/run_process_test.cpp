// RunProcess as a library call: the dumps of runs in one process (one after the other and
// two at once on two threads) are those of separate runs of the binary, and the run's
// stop, failures and observers behave as the Run command's.

#include "run/run_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/message_log.h"
#include "gds/gds_reader.h"
#include "process/color_table.h"
#include "process/process_reader.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so that dumps compare byte for byte. A file that cannot
// be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The log from "EXECUTING PROCESS STEPS" on, its times masked.
std::string StepLines(const std::string& log) {
  // A log without the marker, such as the short text RunHere returns when reading fails, gives an
  // empty string.
  const std::size_t at = log.find("EXECUTING PROCESS STEPS");
  return at == std::string::npos ? "" : testing::MaskTimes(log.substr(at));
}

// Each example's process on a coarse grid, with a dump after its last step.
struct Example {
  std::string name;
  fs::path folder;  // layout.gds and process.txt
};

// Gives each test its own copies of the examples, so that runs and dumps never write into the
// source tree. SetUp rebuilds the folder before each test and TearDown removes it.
class RunProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadColorTable(fs::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", colors_), 0);
    // The process id keeps test processes that run at the same time apart; the removal clears what
    // an earlier process with the same id may have left behind.
    dir_ = fs::temp_directory_path() / fmt::format("vorlen_run_process_{}", getpid());
    fs::remove_all(dir_);
    for (const char* name : {"mems_cantilever", "cmos_stack", "low_coverage"}) {
      const fs::path source = fs::path(VORLEN_SOURCE_DIR) / "examples" / name;
      const fs::path folder = dir_ / name;
      fs::create_directories(folder);
      fs::copy_file(source / "layout.gds", folder / "layout.gds");
      std::string text = ReadFile(source / "process.txt");
      // Only the number after the first "-N " is swapped: n + 3 is where the number starts and the
      // next space ends it, so "-N 400 " becomes "-N 200 ". The number must therefore be followed
      // by a space, not by a line break.
      const std::size_t n = text.find("-N ");
      ASSERT_NE(n, std::string::npos) << name;
      text.replace(n, text.find(' ', n + 3) - n, "-N 200");
      // The unnamed stream is closed at the end of the statement, so the file is complete before a
      // test reads it.
      std::ofstream(folder / "process.txt", std::ios::binary) << text << "dump\n";
      examples_.push_back({name, folder});
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A run in this process with its dump written into `into`; the log's text.
  std::string RunHere(const Example& example, const fs::path& into, RunOutcome* outcome) {
    // Sink, log, database and process are local to the call, so two calls on two threads share
    // only the fixture's members, which they just read. When a file cannot be read, the outcome is
    // left as the caller set it and the returned text says which one failed.
    auto sink = std::make_shared<MemoryLogSink>();
    MessageLog log(sink);
    GdsDatabase database;
    if (ReadGdsFile(database, example.folder / "layout.gds", log) != 0) return "no layout";
    ProcessFile process;
    if (ReadProcessFileReported(process, example.folder / "process.txt", colors_, log) != 0) {
      return "bad file";
    }
    fs::create_directories(into);
    RunProcessOptions options;
    // Each run needs a folder of its own, because the dump has the same file name, VertexData.txt,
    // in every run.
    options.dump_folder = into;
    *outcome = RunProcess(process, database, options, {}, StopToken(), log).outcome;
    return sink->Text();
  }

  fs::path dir_;
  std::vector<Example> examples_;
  ColorTable colors_;  // the shipped one
};

// The binary's dumps and step lines are the reference, held at the same index as their example.
// Runs in this process must match them exactly, first in sequence and then in pairs on two
// threads, which would show state left over from one run or shared between two.
TEST_F(RunProcessTest, RunsInOneProcessDumpWhatSeparateRunsDump) {
  // The binary, once per example in a folder of its own.
  std::vector<std::string> dumps, logs;
  for (const Example& e : examples_) {
    const auto cli = testing::RunVorlen("run layout.gds process.txt --no-images", e.folder.string());
    ASSERT_EQ(cli.exit_code, 0) << e.name << cli.out << cli.err;
    dumps.push_back(ReadFile(e.folder / "VertexData.txt"));
    // Without this check a missing reference dump would compare equal to a missing dump of a later
    // run, as both read as empty.
    ASSERT_FALSE(dumps.back().empty()) << e.name;
    logs.push_back(StepLines(cli.out));
  }

  // One after the other in this process, twice over, so a run starts after others ended.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < examples_.size(); ++i) {
      // With the round in the folder's name, a dump from the first round cannot pass for one that
      // the second round failed to write.
      const fs::path into = dir_ / fmt::format("sequential_{}_{}", round, i);
      RunOutcome outcome = RunOutcome::kNone;
      const std::string log = RunHere(examples_[i], into, &outcome);
      EXPECT_EQ(outcome, RunOutcome::kCompleted) << examples_[i].name << log;
      EXPECT_EQ(ReadFile(into / "VertexData.txt"), dumps[i]) << examples_[i].name;
      EXPECT_EQ(StepLines(log), logs[i]) << examples_[i].name;
    }
  }

  // Two at once: every pair of examples, and one example twice.
  const std::pair<std::size_t, std::size_t> pairs[] = {{0, 1}, {1, 2}, {2, 0}, {1, 1}};
  for (const auto& [a, b] : pairs) {
    // The endings _a and _b keep the two folders apart even for the pair {1, 1}, where both
    // threads run the same example.
    const fs::path into_a = dir_ / fmt::format("together_{}_{}_a", a, b);
    const fs::path into_b = dir_ / fmt::format("together_{}_{}_b", a, b);
    RunOutcome outcome_a = RunOutcome::kNone, outcome_b = RunOutcome::kNone;
    std::string log_a, log_b;
    // The thread writes only log_b and outcome_b, and this thread reads them only after the join,
    // so no lock is needed.
    std::thread other([&] { log_b = RunHere(examples_[b], into_b, &outcome_b); });
    log_a = RunHere(examples_[a], into_a, &outcome_a);
    other.join();
    EXPECT_EQ(outcome_a, RunOutcome::kCompleted) << log_a;
    EXPECT_EQ(outcome_b, RunOutcome::kCompleted) << log_b;
    EXPECT_EQ(ReadFile(into_a / "VertexData.txt"), dumps[a]) << examples_[a].name << " with " << b;
    EXPECT_EQ(ReadFile(into_b / "VertexData.txt"), dumps[b]) << examples_[b].name << " with " << a;
    EXPECT_EQ(StepLines(log_a), logs[a]);
    EXPECT_EQ(StepLines(log_b), logs[b]);
  }
}

// Writes what it saw; throws or stops the run after a chosen step.
class Recorder final : public StepObserver {
 public:
  // Observers given the same vector add to one list, which therefore also shows the order in which
  // they were told. The vector must outlive them.
  Recorder(std::vector<std::string>& events, std::string name) : events_(events), name_(std::move(name)) {}
  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override {
    // The event is written before the stop or the throw below, so a step at which this observer
    // fails is still in the list.
    events_.push_back(fmt::format("{} {} {} {}", name_, snapshot.step_number, step.title,
                                  snapshot.cover ? "layers" : "bare"));
    if (snapshot.step_number == stop_after && stop != nullptr) stop->RequestStop();
    if (snapshot.step_number == fail_after) {
      // The two exceptions differ in the log: after a runtime_error the test expects an ERROR line
      // with its text, after an ObserverFailure it expects none, as the observer is taken to have
      // written its own.
      if (own_line) throw ObserverFailure("written");
      throw std::runtime_error("disk full");
    }
  }
  void RunEnded(bool completed) override {
    events_.push_back(fmt::format("{} end {}", name_, completed ? "completed" : "failed"));
  }
  bool ReadsLayers() const override { return reads_layers; }

  // Steps count from 1, so the default of -1 matches no step and the observer neither stops nor
  // fails the run.
  std::int32_t stop_after = -1;
  StopSource* stop = nullptr;
  std::int32_t fail_after = -1;
  bool own_line = false;
  bool reads_layers = true;

 private:
  std::vector<std::string>& events_;
  std::string name_;
};

// Two runs at once in one process, each reading with its own colour table: each structure
// has the colours of its own table (the substrate's beige, a -scolor name), never the
// other's, and a table loaded in between changes neither.
TEST_F(RunProcessTest, RunsWithDifferentColourTablesAtOnceKeepTheirOwnColours) {
  // Both runs read this same text, so only the table passed to the reader can make their colours
  // differ.
  const std::string text =
      "settings -version 4 -N 200\nlocation -x 0 -y 0 -dx 40 -dy 20\ngds -cell CANTILEVER\n"
      "deposition -name film -type oxide -thickness 100 -sc 1 -scolor film_colour\n"
      "deposition -name cap -type oxide -thickness 100 -sc 1 -scolor film_colour\n";
  struct Run {
    ColorTable colors;
    int beige[3];
    int film[3];
    // Stays -1 when the thread returns before it reads the process, which the check after the join
    // then reports.
    int read = -1;
    std::unique_ptr<LayerStack> stack;
  };
  // Both names are in both tables, with other values and in the opposite order, so a colour taken
  // from the other table, or by position instead of by name, would show.
  Run runs[] = {
      {ColorTable{{{"beige", 245, 245, 220}, {"film_colour", 255, 0, 0}}}, {245, 245, 220}, {255, 0, 0},
       -1, nullptr},
      {ColorTable{{{"film_colour", 0, 0, 255}, {"beige", 10, 20, 30}}}, {10, 20, 30}, {0, 0, 255},
       -1, nullptr},
  };
  std::vector<std::thread> threads;
  for (Run& run : runs) {
    // Each thread writes only to its own element of the fixed array, whose address does not change
    // while threads are added. The checks wait for the main thread, after the joins.
    threads.emplace_back([&run, &text, this] {
      MessageLog log(std::make_shared<MemoryLogSink>());
      GdsDatabase database;
      if (ReadGdsFile(database, examples_[0].folder / "layout.gds", log) != 0) return;
      ProcessFile process;
      run.read = ReadProcessText(process, text, run.colors, log);
      if (run.read != 0) return;
      run.stack = RunProcess(process, database, {}, {}, StopToken(), log).stack;
    });
  }
  // Loaded while they run: another value, which neither run sees.
  ColorTable other;
  ASSERT_EQ(LoadColorTable(fs::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", other), 0);
  for (std::thread& t : threads) t.join();
  for (const Run& run : runs) {
    SCOPED_TRACE(run.colors.entries.front().name);
    ASSERT_EQ(run.read, 0);
    ASSERT_TRUE(run.stack);
    // The substrate is layer 0, and the two depositions, film and cap, are layers 1 and 2.
    ASSERT_EQ(run.stack->layers.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      // The comparison is exact, so the way of rounding counts: the substrate's value is divided
      // as a double and then rounded to float, while a film's below is divided as a float.
      EXPECT_EQ(run.stack->layers[0]->color[i], static_cast<float>(run.beige[i] / 255.0)) << i;
      for (const std::size_t film : {1u, 2u}) {
        EXPECT_EQ(run.stack->layers[film]->color[i], static_cast<float>(run.film[i]) / 255.0f)
            << film << " " << i;
      }
    }
  }
}

// Every case runs the same three steps, Substrate, "one deposition" and "two deposition", with a
// step function that only logs or throws. What differs between cases is thus how RunProcess treats
// a stop, a failure or a setup check.
TEST_F(RunProcessTest, StopsFailsAndTellsItsObserversAsTheRunCommand) {
  struct Case {
    const char* name;
    std::int32_t stop_after = -1;
    std::int32_t fail_after = -1;
    bool own_line = false;
    const char* failing_step = "";  // the step function throws for this title
    bool setup_check_fails = false;
    RunOutcome outcome;
    // The last step that was carried out: 1 when the function of step 2 throws, but 2 when an
    // observer throws on being told of step 2, since that step was already done.
    std::int32_t last_step;
    // Kept apart from the outcome, because a run stopped on request still counts as completed.
    bool stopped;
    // Of observers "a" and "b"; b reads no layers, and a does but in "no observer reads
    // layers": the one snapshot of a step carries layers when any observer reads them.
    std::vector<std::string> events;
    std::vector<std::string> lines;   // lines the log must hold, in order
    std::vector<std::string> absent;  // lines it must not hold
    bool a_reads_layers = true;
  };
  const std::string completed = "All process steps completed in T sec";
  // Expected after failed steps too, as the steps done before the failure can still be browsed.
  const std::string browse = "Use left and right arrows to browse through the process steps";
  const Case cases[] = {
      {"every step", -1, -1, false, "", false, RunOutcome::kCompleted, 3, false,
       {"a 1 Substrate layers", "b 1 Substrate layers", "a 2 one deposition layers", "b 2 one deposition layers",
        "a 3 two deposition layers", "b 3 two deposition layers", "a end completed", "b end completed"},
       {"EXECUTING PROCESS STEPS", "step Substrate", "Completed in T s", "step one deposition", "step two deposition",
        completed, "", browse},
       {}},
      {"stop after step 2", 2, -1, false, "", false, RunOutcome::kCompleted, 2, true,
       {"a 1 Substrate layers", "b 1 Substrate layers", "a 2 one deposition layers", "b 2 one deposition layers",
        "a end completed", "b end completed"},
       {"step one deposition", completed, browse},
       {"step two deposition"}},
      {"a failing step", -1, -1, false, "one deposition", false, RunOutcome::kStepFailed, 1, false,
       {"a 1 Substrate layers", "b 1 Substrate layers", "a end failed", "b end failed"},
       {"step one deposition", "ERROR: step one deposition failed: no memory", "", browse},
       {completed, "step two deposition"}},
      {"an observer that throws", -1, 2, false, "", false, RunOutcome::kStepFailed, 2, false,
       {"a 1 Substrate layers", "b 1 Substrate layers", "a 2 one deposition layers", "a end failed",
        "b end failed"},
       {"ERROR: step one deposition failed: disk full", browse},
       {completed, "step two deposition"}},
      {"an observer with its own line", -1, 2, true, "", false, RunOutcome::kStepFailed, 2, false,
       {"a 1 Substrate layers", "b 1 Substrate layers", "a 2 one deposition layers", "a end failed",
        "b end failed"},
       {"step one deposition", browse},
       {completed, "step two deposition", "ERROR: step one deposition failed: written"}},
      {"no observer reads layers", -1, -1, false, "", false, RunOutcome::kCompleted, 3, false,
       {"a 1 Substrate bare", "b 1 Substrate bare", "a 2 one deposition bare",
        "b 2 one deposition bare", "a 3 two deposition bare", "b 3 two deposition bare",
        "a end completed", "b end completed"},
       {completed},
       {},
       false},
      {"a setup check that fails", -1, -1, false, "", true, RunOutcome::kSetupFault, 0, false,
       {},
       {"the check's line"},
       {"EXECUTING PROCESS STEPS"}},
  };
  GdsDatabase database;
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ASSERT_EQ(ReadGdsFile(database, examples_[0].folder / "layout.gds", log), 0);
  ProcessFile process;
  ASSERT_EQ(ReadProcessText(process,
                            "settings -version 4 -N 200\nlocation -x 0 -y 0 -dx 40 -dy 20\n"
                            "gds -cell CANTILEVER\n"
                            "deposition -name one -type oxide -thickness 100 -sc 1 -color 1 2 3 100\n"
                            "deposition -name two -type oxide -thickness 100 -sc 1 -color 1 2 3 100\n",
                            colors_, log),
            0);
  for (const Case& c : cases) {
    // The log is shared by all cases, so lines of the case before would otherwise satisfy c.lines
    // or break c.absent.
    sink->Clear();
    std::vector<std::string> events;
    // A new source for each case, so that a stop requested in one does not end the next.
    StopSource stop;
    Recorder a(events, "a"), b(events, "b");
    a.stop_after = c.stop_after;
    a.stop = &stop;
    a.fail_after = c.fail_after;
    a.own_line = c.own_line;
    b.reads_layers = false;
    a.reads_layers = c.a_reads_layers;
    RunProcessOptions options;
    const std::string failing = c.failing_step;
    options.execute_step = [&](LayerStack&, const ProcessStep& step, MessageLog& step_log) {
      // Logged before the throw, so the failing step's own line comes ahead of its ERROR line.
      step_log.AddLine("step " + step.title);
      if (step.title == failing) throw std::runtime_error("no memory");
    };
    if (c.setup_check_fails) {
      // Returning false must end the run before its first step: no events, no stack and no
      // "EXECUTING PROCESS STEPS" in the log.
      options.setup_check = [](const LayerStack&, MessageLog& check_log) {
        check_log.AddLine("the check's line");
        return false;
      };
    }
    // The order of the observers matters: a is told first, so when it throws at step 2, b never
    // hears of that step, yet both get RunEnded.
    const RunResult result = RunProcess(process, database, options, {&a, &b}, stop.token(), log);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.last_step, c.last_step) << c.name;
    EXPECT_EQ(result.stopped, c.stopped) << c.name;
    // A failed step still hands back the stack; only a failed setup check leaves it null.
    EXPECT_EQ(result.stack != nullptr, !c.setup_check_fails) << c.name;
    EXPECT_EQ(events, c.events) << c.name;
    const std::string text = testing::MaskTimes(sink->Text());
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      // Starting at the end of the line found before checks the order. The newline keeps "step one
      // deposition" from matching inside "ERROR: step one deposition failed: disk full".
      const std::size_t found = text.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << c.name << ": no \"" << line << "\" after "
                                          << at << " in\n" << text;
      if (found != std::string::npos) at = found + line.size();
    }
    for (const std::string& line : c.absent) {
      EXPECT_EQ(text.find(line + "\n"), std::string::npos) << c.name << ": " << line;
    }
  }
}

}  // namespace
}  // namespace vorlen
