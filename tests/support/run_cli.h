#pragma once
// Runs the vorlen binary as a user would and captures what it prints: through /bin/sh on
// Linux, through cmd.exe on Windows (where the POSIX quoting of the arguments is turned into
// Windows quoting first).

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif  // !_WIN32

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"

namespace vorlen::testing {

struct CliResult {
  int exit_code = -1;
  std::string out;  // standard output (the message log)
  std::string err;  // standard error
};

#ifdef _WIN32
// The words of a POSIX shell command line: '...' and "..." quoting, backslash escapes.
inline std::vector<std::string> ShellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' ) {
      const std::size_t end = line.find('\'', i + 1);
      word.append(line, i + 1, end - i - 1);
      i = end == std::string::npos ? line.size() : end;
      in_word = true;
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      in_word = true;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// A word as the C runtime's argument parser reads it back, inside cmd.exe's double quotes.
inline std::string WindowsQuote(const std::string& word) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}
#endif

// The binary the tests run: on Windows the vorlen.exe beside the test program.
inline std::filesystem::path VorlenBinary() {
#ifdef _WIN32
  return ExecutablePath().parent_path() / "vorlen.exe";
#else
  return VORLEN_BINARY;
#endif
}

// args are appended to the binary's path as they stand (quote them yourself, as for a
// POSIX shell); cwd, when not empty, is the working directory of the run; environment,
// when not empty, is an env(1) command line the binary runs under (for example
// "env -u DISPLAY"; Linux only).
inline CliResult RunVorlen(const std::string& args, const std::string& cwd = "",
                           const std::string& environment = "") {
  static std::atomic<int> counter{0};
  const std::filesystem::path err_path =
      std::filesystem::temp_directory_path() /
      ("vorlen-cli-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++) + ".err");
  const std::string err_file = err_path.string();
  CliResult result;
#ifdef _WIN32
  if (!environment.empty()) {
    result.err = "an env(1) command line needs a POSIX shell";
    return result;
  }
  std::string command;
  if (!cwd.empty()) command = "cd /d " + WindowsQuote(cwd) + " && ";
  command += WindowsQuote(VorlenBinary().string());
  for (const std::string& word : ShellWords(args)) command += " " + WindowsQuote(word);
  command += " 2>" + WindowsQuote(err_file);
  // cmd.exe takes away the first and the last quote of a line that starts with one.
  command = "\"" + command + "\"";
  // Under Wine, cmd.exe now and then fails to start a program it starts on the next try
  // ("Can't recognize ... as an internal or external command", exit 9009): that is the
  // environment's answer, not the program's, so such a start is tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    result.out.clear();
    result.exit_code = -1;
    if (FILE* pipe = _popen(command.c_str(), "rt")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
      result.exit_code = _pclose(pipe);
    }
    if (result.exit_code != 9009) break;
  }
#else
  std::string command;
  if (!cwd.empty()) command = "cd '" + cwd + "' && ";
  if (!environment.empty()) command += environment + " ";
  command += std::string("'") + VORLEN_BINARY + "' " + args + " 2>'" + err_file + "'";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#endif
  if (FILE* f = OpenFile(err_path, "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) result.err.append(buffer, n);
    std::fclose(f);
  }
  std::error_code ignored;
  std::filesystem::remove(err_path, ignored);
  // Standard error of a Windows program ends its lines with "\r\n".
  std::erase(result.err, '\r');
  return result;
}

// Timings vary from run to run: every "<digits>.<3 digits> s" becomes "T s" (and so
// "... sec" becomes "T sec").
inline std::string MaskTimes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    const bool time = j > i && j + 5 < text.size() + 1 && text[j] == '.' &&
                      std::isdigit(static_cast<unsigned char>(text[j + 1])) &&
                      std::isdigit(static_cast<unsigned char>(text[j + 2])) &&
                      std::isdigit(static_cast<unsigned char>(text[j + 3])) &&
                      text.compare(j + 4, 2, " s") == 0;
    if (time) {
      out += "T s";
      i = j + 6;
    } else if (j > i) {
      out.append(text, i, j - i);
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace vorlen::testing
