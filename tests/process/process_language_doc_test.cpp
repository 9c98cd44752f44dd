// docs/process-language.md is the users' reference of the process language: each command
// has a section "## command" with its argument table, which is the reader's own table
// (argument_table.h), so the document cannot drift from what the program does.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "process/argument_table.h"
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

// The text of each "## command" section.
std::map<std::string, std::string> Sections() {
  std::istringstream in(ReadFile(kDocs / "process-language.md"));
  std::map<std::string, std::string> sections;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      section = line.substr(3);
      sections[section];
    } else if (!section.empty()) {
      sections[section] += line + "\n";
    }
  }
  return sections;
}

// Each command's table in the reference is the reader's table, row for row and column for
// column; on a difference the expected table is printed, ready to paste.
TEST(ProcessLanguageDoc, EachCommandShowsTheReadersTable) {
  const auto sections = Sections();
  for (const CommandTable& table : CommandTables()) {
    const auto section = sections.find(std::string(table.command));
    ASSERT_NE(section, sections.end()) << "no section \"## " << table.command << "\"";
    const std::string expected = ArgumentTableMarkdown(table);
    EXPECT_NE(section->second.find(expected), std::string::npos)
        << "the table of " << table.command << " should read:\n" << expected;
  }
  // Commands without arguments have no table.
  for (const char* command : {"dump", "stop"}) {
    const auto section = sections.find(command);
    ASSERT_NE(section, sections.end()) << command;
    EXPECT_EQ(section->second.find("| `-"), std::string::npos) << command;
  }
}

// Every column of the tables is explained once, as "- **Column**: ...".
TEST(ProcessLanguageDoc, ExplainsEveryColumn) {
  const std::string doc = ReadFile(kDocs / "process-language.md");
  for (const std::string_view column : ArgumentTableColumns()) {
    EXPECT_NE(doc.find("- **" + std::string(column) + "**: "), std::string::npos) << column;
  }
}

// The reference's words on the missing commands are the reader's: "Error: ..." for a file
// without any line, "Error in line L: ..." with the last line for one of comments only.
TEST(ProcessLanguageDoc, TheEmptyFileMessageIsTheReaders) {
  auto read = [](std::string_view text) {
    auto sink = std::make_shared<MemoryLogSink>();
    MessageLog log(sink);
    ProcessFile file;
    ReadProcessText(file, text, ColorTable{}, log);
    return sink->Text();
  };
  EXPECT_EQ(read(""), "Error: Missing gds, location, or settings command\n");
  EXPECT_EQ(read("# a comment\n\n"),
            "Error in line 2: Missing gds, location, or settings command\n");
  std::string doc = ReadFile(kDocs / "process-language.md");
  std::replace(doc.begin(), doc.end(), '\n', ' ');
  EXPECT_NE(doc.find("a file of comments and blank lines reports \"Error in line L: …\" with its "
                     "last line; only a file without any line, an empty file, reports \"Error: "
                     "…\""),
            std::string::npos);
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

  const ColorTable colors{{{"steelblue", 70, 130, 180}}};
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ProcessFile file;
  EXPECT_EQ(ReadProcessText(file, tour, colors, log), 0) << sink->Text();
}

}  // namespace
}  // namespace vorlen
