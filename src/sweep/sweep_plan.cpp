/*
 * Writes a planned sweep as text: the plan as JSON, a list of job commands and a Slurm array
 * script. The plan text must come out the same for the same inputs, because the finished file of a
 * job carries its Fnv1a digest and PlanDifference compares two plans line by line. Both job texts
 * take their command from JoinCommand, which quotes each word for the shell, and add --job with a
 * number counted from 0, as in the plan.
 */
#include "sweep/sweep_plan.h"

#include "base/json_string.h"

#include <fmt/format.h>

#include <algorithm>

namespace vorlen {

namespace {


std::string JoinCommand(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) {
    if (!line.empty()) line += ' ';
    line += ShellQuote(word);
  }
  return line;
}

}  // namespace

std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash) {
  // Bytes are taken as unsigned, so those above 127 are not sign-extended into the hash. Passing
  // an earlier result as `hash` carries the digest on over further text; empty input returns it
  // unchanged.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string PlanJson(const SweepPlanInputs& inputs, const std::vector<Variant>& variants,
                     const std::vector<std::vector<ScheduledVariant>>& jobs) {
  std::string out = "{\n";
  out += fmt::format("  \"layout\": {},\n", JsonString(inputs.layout));
  out += fmt::format("  \"process\": {},\n", JsonString(inputs.process));
  out += fmt::format("  \"measure\": {},\n", JsonString(inputs.measure));
  out += fmt::format("  \"inputs\": {},\n", JsonString(inputs.inputs_digest));
  out += fmt::format("  \"design\": {},\n", JsonString(DesignText(inputs.design)));
  out += fmt::format("  \"seed\": {},\n", inputs.seed);
  out += "  \"vary\": [";
  for (std::size_t i = 0; i < inputs.vary.size(); ++i) {
    const VaryOption& option = inputs.vary[i];
    // The separator goes before each entry but the first, since JSON allows no comma after the
    // last. One entry to a line is what lets PlanDifference name the one that differs.
    out += i == 0 ? "\n" : ",\n";
    out += fmt::format("    {{\"argument\": {}, \"values\": [", JsonString(option.target));
    for (std::size_t v = 0; v < option.values.size(); ++v) {
      out += (v == 0 ? "" : ", ") + JsonString(option.values[v]);
    }
    out += "]}";
  }
  out += "\n  ],\n  \"variants\": [";
  for (std::size_t n = 0; n < variants.size(); ++n) {
    out += n == 0 ? "\n" : ",\n";
    out += fmt::format("    {{\"variant\": {}, \"values\": {{", variants[n].number);
    for (std::size_t i = 0; i < inputs.vary.size(); ++i) {
      // Relies on each variant holding one value per varied argument, in the same order.
      out += fmt::format("{}{}: {}", i == 0 ? "" : ", ", JsonString(inputs.vary[i].target),
                         JsonString(variants[n].values[i]));
    }
    out += "}}";
  }
  out += "\n  ],\n  \"jobs\": [";
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    out += j == 0 ? "\n" : ",\n";
    out += fmt::format("    {{\"job\": {}, \"variants\": [", j);
    for (std::size_t k = 0; k < jobs[j].size(); ++k) {
      // The schedule holds indices but the plan shows numbers: index 0 is written as 1.
      out += fmt::format("{}{}", k == 0 ? "" : ", ", variants[jobs[j][k].variant].number);
    }
    out += "], \"shared_steps\": [";
    // This list runs parallel to the one before it: entry k is the shared step count of the k-th
    // variant of the job.
    for (std::size_t k = 0; k < jobs[j].size(); ++k) {
      out += fmt::format("{}{}", k == 0 ? "" : ", ", jobs[j][k].shared);
    }
    out += "]}";
  }
  out += "\n  ]\n}\n";
  return out;
}

std::string PlanDifference(std::string_view planned, std::string_view now) {
  const auto next_line = [](std::string_view& text) {
    // Without a line break find gives npos, which min turns into the text's size, so the last line
    // and an already empty text both work.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    // The comma only tells whether another entry follows. Left in, it would make the entry before
    // an added variant look changed.
    if (!line.empty() && line.back() == ',') line.remove_suffix(1);
    return line;
  };
  while (!planned.empty() || !now.empty()) {
    const std::string_view a = next_line(planned);
    const std::string_view b = next_line(now);
    if (a == b) continue;
    // The digest line says nothing to a reader; what it covers does.
    if (a.rfind("\"inputs\":", 0) == 0 && b.rfind("\"inputs\":", 0) == 0) {
      return "the process, measurement or layout file or the --set options changed since";
    }
    // The lines differ here, so at most one of them is "nothing": that text ended first or has an
    // empty line there.
    return fmt::format("the plan has {} where this command has {}", a.empty() ? "nothing" : a,
                       b.empty() ? "nothing" : b);
  }
  return "they are the same";
}

std::string ShellQuote(std::string_view word) {
  // An empty word is quoted as well, or it would vanish from the command and shift the arguments
  // after it.
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_-+=./:,@%") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string JobsText(const std::vector<std::string>& command, std::int32_t count) {
  const std::string line = JoinCommand(command);
  std::string out;
  for (std::int32_t k = 0; k < count; ++k) out += fmt::format("{} --job {}\n", line, k);
  return out;
}

std::string SbatchScript(const std::vector<std::string>& command, std::int32_t count,
                         std::optional<std::int32_t> threads, const std::string& jobs_folder) {
  std::string out = "#!/bin/bash\n";
  // Slurm reads these lines only up to the first command, so they have to stay above the exec
  // line.
  out += "#SBATCH --job-name=vorlen-sweep\n";
  // The range includes both ends, so 3 jobs give 0-2; count has to be at least 1.
  out += fmt::format("#SBATCH --array=0-{}\n", count - 1);
  if (threads) out += fmt::format("#SBATCH --cpus-per-task={}\n", *threads);
  // No shell reads this line, so ShellQuote would not help with blanks or quotes in the folder;
  // without the line Slurm uses its default output file. It fills in %A with the array's job id
  // and %a with the task's index.
  if (jobs_folder.find_first_of(" \t\n'\"") == std::string::npos) {
    out += fmt::format("#SBATCH --output={}/slurm-%A_%a.out\n", jobs_folder);
  }
  out += "# One task per job of the plan; each writes only its own folder jobs/K.\n";
  // The variable is added outside JoinCommand, whose single quotes would keep the shell from
  // expanding it. With exec the command takes the place of the shell, so its exit status is the
  // task's.
  out += fmt::format("exec {} --job \"$SLURM_ARRAY_TASK_ID\"\n", JoinCommand(command));
  return out;
}

}  // namespace vorlen
