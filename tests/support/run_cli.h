#pragma once
// Runs the vorlen binary as a user would and captures what it prints.

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace vorlen::testing {

struct CliResult {
  int exit_code = -1;
  std::string out;  // standard output (the message log)
  std::string err;  // standard error
};

// args are appended to the binary's path as they stand (quote them yourself);
// cwd, when not empty, is the working directory of the run; environment, when not empty,
// is an env(1) command line the binary runs under (for example "env -u DISPLAY").
inline CliResult RunVorlen(const std::string& args, const std::string& cwd = "",
                           const std::string& environment = "") {
  char err_template[] = "/tmp/vorlen-cli-XXXXXX";
  const int fd = mkstemp(err_template);
  if (fd >= 0) close(fd);
  const std::string err_file = err_template;
  std::string command;
  if (!cwd.empty()) command = "cd '" + cwd + "' && ";
  if (!environment.empty()) command += environment + " ";
  command += std::string("'") + VORLEN_BINARY + "' " + args + " 2>'" + err_file + "'";
  CliResult result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (FILE* f = std::fopen(err_file.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) result.err.append(buffer, n);
    std::fclose(f);
  }
  std::remove(err_file.c_str());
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
