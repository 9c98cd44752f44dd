// What a report costs, as a user runs the program: the cmos_stack example at -N 500 and
// -N 2000 (argument) through the vorlen binary, a run that saves its pictures as PNG
// beside the same run that also writes the report (`run --report`) and `vorlen report`
// itself; and the first frame of the page's 3-D view in headless Chromium (when node,
// the npm packages and Chromium are there), in milliseconds after the page opened, with
// the page's size.
//   report_bench --benchmark_filter=Run      the runs
//   report_bench --benchmark_filter=Page     the page in the browser

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

const std::filesystem::path kExample =
    std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";

// A scratch folder with the example's process file at grid size n.
std::filesystem::path Folder(int n) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("vorlen_report_bench_" + std::to_string(getpid()) + "_" + std::to_string(n));
  std::filesystem::create_directories(folder);
  std::ifstream in(kExample / "process.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string process = text.str();
  const std::size_t at = process.find("-N ");
  process.replace(at, process.find(' ', at + 3) - at, "-N " + std::to_string(n));
  std::ofstream(folder / "process.txt") << process;
  return folder;
}

int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (out != nullptr) out->append(buffer, n);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Vorlen(benchmark::State& state, const std::string& arguments) {
  const int n = static_cast<int>(state.range(0));
  const std::filesystem::path folder = Folder(n);
  const std::string command =
      "cd '" + folder.string() + "' && '" + VORLEN_BINARY + "' " + arguments + " >/dev/null 2>&1";
  for (auto _ : state) {
    std::filesystem::remove_all(folder / "out");
    if (Shell(command) != 0) {
      state.SkipWithError("the run failed (no graphics here?)");
      break;
    }
  }
  std::filesystem::remove_all(folder);
}

const std::string kLayout = "'" + (kExample / "layout.gds").string() + "' process.txt";

void BM_RunWithPictures(benchmark::State& state) {
  Vorlen(state, "run " + kLayout + " --format png --out out/pictures");
}
void BM_RunWithPicturesAndReport(benchmark::State& state) {
  Vorlen(state, "run " + kLayout + " --format png --out out/pictures --report out/report");
}
void BM_ReportCommand(benchmark::State& state) {
  Vorlen(state, "report " + kLayout + " --out out/report --line 0,5,20,5");
}

// The page of `vorlen report` opened by tools/report/check_page.js: the time is the first
// frame that shows the structure, as the page measured it.
void BM_PageFirstFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::filesystem::path folder = Folder(n);
  const std::string report = "cd '" + folder.string() + "' && '" + VORLEN_BINARY + "' report " +
                             kLayout + " --out out --line 0,5,20,5 >/dev/null 2>&1";
  if (Shell(report) != 0) {
    state.SkipWithError("vorlen report failed (no graphics here?)");
    std::filesystem::remove_all(folder);
    return;
  }
  const std::string check = "node '" + std::string(VORLEN_SOURCE_DIR) +
                            "/tools/report/check_page.js' '" +
                            (folder / "out" / "index.html").string() + "'";
  for (auto _ : state) {
    std::string out;
    const int code = Shell(check, &out);
    std::smatch match;
    if (code != 0 || !std::regex_search(out, match, std::regex("\"first_frame_ms\":([0-9.]+)"))) {
      state.SkipWithError(code == 77 ? "Chromium cannot start here" : "the page check failed");
      break;
    }
    state.SetIterationTime(std::stod(match[1]) / 1000.0);
  }
  state.counters["page_MB"] =
      static_cast<double>(std::filesystem::file_size(folder / "out" / "index.html")) / 1e6;
  std::uintmax_t folder_bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "out")) {
    if (entry.is_regular_file()) folder_bytes += entry.file_size();
  }
  state.counters["folder_MB"] = static_cast<double>(folder_bytes) / 1e6;
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_RunWithPictures)->Arg(500)->Arg(2000)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_RunWithPicturesAndReport)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK(BM_ReportCommand)->Arg(500)->Arg(2000)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_PageFirstFrame)
    ->Arg(500)
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
