/*
 * Builds a sampled section as CSV text, one row per sample. SectionCsv assembles the whole table
 * in memory, passing the header names through CsvField, and WriteSectionCsv hands the finished
 * text to the atomic file writer.
 */
#include "section/section_csv.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <iterator>

#include "base/atomic_file.h"

namespace vorlen {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string SectionCsv(const Section& section) {
  std::string out = "distance_um,x_um,y_um";
  for (const SectionLayer& layer : section.layers) {
    for (const char* edge : {"bottom_um", "top_um"}) {
      out += ',';
      // The composed name is quoted as one field, so a comma in a legend name cannot shift the
      // columns: slot 2 with Oxide, thin gives "2:Oxide, thin:bottom_um".
      out += CsvField(fmt::format("{}:{}:{}", layer.slot, layer.legend_name, edge));
    }
  }
  out += '\n';
  // Puts the comma in front of its value, which is why the distance, first in the row, is
  // formatted without it.
  auto value = [&](double v) {
    // No "-0.000000" for a value that rounds to zero.
    if (std::fabs(v) < 5e-7) v = 0.0;
    fmt::format_to(std::back_inserter(out), ",{:.6f}", v);
  };
  for (std::size_t k = 0; k < section.SampleCount(); ++k) {
    fmt::format_to(std::back_inserter(out), "{:.6f}", section.distance[k]);
    value(section.x[k]);
    value(section.y[k]);
    for (const SectionLayer& layer : section.layers) {
      value(layer.bottom[k]);
      value(layer.top[k]);
    }
    out += '\n';
  }
  return out;
}

bool WriteSectionCsv(const Section& section, const std::filesystem::path& path) {
  return !WriteFileAtomically(path, SectionCsv(section));
}

}  // namespace vorlen
