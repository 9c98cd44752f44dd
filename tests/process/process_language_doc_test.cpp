// docs/process-language.md is the users' reference of the process language: each command
// has a section "## command" whose table lists its arguments, one row "| `-name` | ...".
// The names there must be the names the reader accepts, so the document cannot drift.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "base/message_log.h"
#include "process/color_table.h"
#include "process/process_arguments.h"
#include "process/process_file.h"
#include "process/process_reader.h"

namespace vorlen {
namespace {

const std::filesystem::path kDocs = std::filesystem::path(VORLEN_SOURCE_DIR) / "docs";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path << " is missing";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Section title -> the argument names in its table.
std::map<std::string, std::set<std::string>> DocumentedArguments() {
  std::istringstream in(ReadFile(kDocs / "process-language.md"));
  std::map<std::string, std::set<std::string>> sections;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      section = line.substr(3);
      sections[section];
    } else if (line.rfind("| `-", 0) == 0 && !section.empty()) {
      const std::size_t end = line.find('`', 3);
      sections[section].insert(line.substr(3, end - 3));
    }
  }
  return sections;
}

std::set<std::string> Names(std::span<const std::string_view> table) {
  return {table.begin(), table.end()};
}

TEST(ProcessLanguageDoc, ListsExactlyTheArgumentsEachCommandAccepts) {
  const auto documented = DocumentedArguments();
  const std::map<std::string, std::set<std::string>> accepted = {
      {"settings", Names(kSettingsArguments)},
      {"location", Names(kLocationArguments)},
      // gds has no table of its own in the reader: it reads -cell and ignores the rest.
      {"gds", {"-cell"}},
      {"deposition", Names(kDepositionArguments)},
      {"coating", Names(kCoatingArguments)},
      {"photo", Names(kPhotoArguments)},
      {"etch", Names(kEtchArguments)},
      {"strip", Names(kStripArguments)},
      {"release", Names(kReleaseArguments)},
      {"dump", {}},
      {"stop", {}},
  };
  for (const auto& [command, names] : accepted) {
    const auto section = documented.find(command);
    ASSERT_NE(section, documented.end()) << "no section \"## " << command << "\"";
    EXPECT_EQ(section->second, names) << "the table of " << command;
  }
}

// The worked examples are lines of the process file the pictures were rendered from, and
// that file reads without a fault.
TEST(ProcessLanguageDoc, WorkedExamplesAreLinesOfTheirFaultlessProcessFile) {
  const std::string tour = ReadFile(kDocs / "process-language" / "tour.txt");
  std::istringstream doc(ReadFile(kDocs / "process-language.md"));
  std::string line;
  bool in_step_section = false;
  int examples = 0;
  while (std::getline(doc, line)) {
    if (line.rfind("## ", 0) == 0) {
      const std::string command = line.substr(3);
      in_step_section = command == "deposition" || command == "coating" ||
                        command == "photo" || command == "etch" || command == "strip" ||
                        command == "release";
    } else if (in_step_section && line.rfind("    ", 0) == 0) {
      ++examples;
      EXPECT_NE(tour.find(line.substr(4) + "\n"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(examples, 6) << "one example per step command";

  SetColorTableForTesting({{"steelblue", 70, 130, 180}});
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ProcessFile file;
  EXPECT_EQ(ReadProcessText(file, tour, log), 0) << sink->Text();
}

}  // namespace
}  // namespace vorlen
