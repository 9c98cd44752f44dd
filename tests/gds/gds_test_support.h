#pragma once
// Loading streams built with the test writer, and the real layouts beside the project.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message_log.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "gds/gds_records.h"
#include "support/gds_writer.h"

namespace vorlen::testing {

struct Loaded {
  int code = -1;
  GdsDatabase db;
  std::vector<std::string> lines;  // the reader's log lines

  const GdsCell& Cell(const std::string& name) const {
    const GdsCell* cell = db.FindCell(name);
    if (cell == nullptr) throw std::runtime_error("no cell " + name);
    return *cell;
  }
  bool Logged(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  // The report lines after the heading.
  std::vector<std::string> Report() const {
    std::vector<std::string> out;
    bool on = false;
    for (const auto& l : lines) {
      if (on && l.rfind("--> ", 0) == 0) out.push_back(l);
      if (l == "CELLS IN DATABASE (database units):") on = true;
    }
    return out;
  }
};

inline std::unique_ptr<Loaded> LoadBytes(const std::string& bytes) {
  auto loaded = std::make_unique<Loaded>();
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  auto source = MakeGdsMemorySource(bytes);
  loaded->code = ReadGdsStream(loaded->db, *source, log);
  loaded->lines = sink->Lines();
  return loaded;
}

inline std::unique_ptr<Loaded> LoadFile(const std::string& path) {
  auto loaded = std::make_unique<Loaded>();
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  loaded->code = ReadGdsFile(loaded->db, path, log);
  loaded->lines = sink->Lines();
  return loaded;
}

// Path of a real layout in the shared data folder.
inline std::string SharedGds(const std::string& name) {
  return std::string(VORLEN_SHARED_DATA) + "/gds/" + name;
}

}  // namespace vorlen::testing

// Skips the test when the shared layouts are absent.
#define REQUIRE_SHARED_GDS(name)                                               \
  do {                                                                         \
    if (!std::filesystem::exists(::vorlen::testing::SharedGds(name)))          \
      GTEST_SKIP() << "shared layout " << (name) << " not present";            \
  } while (0)
