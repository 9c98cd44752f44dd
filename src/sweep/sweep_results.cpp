/*
 * Writes the sweep's tables as CSV text and reads the results table back. ResultsHeader and
 * ResultsRow share one column layout: variant number, varied values, then a value and a result per
 * measurement. ParseResultsTable finds its fields by counting in that layout, through
 * SplitCsvLine, which undoes the quoting of CsvField. A change to the columns therefore has to be
 * made in all three functions.
 */
#include "sweep/sweep_results.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "measure/measurement_value.h"

namespace vorlen {

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string VariantsCsv(const std::vector<VaryOption>& vary, const std::vector<Variant>& variants) {
  std::string out = "variant";
  for (const VaryOption& option : vary) out += "," + CsvField(option.target);
  out += "\n";
  for (const Variant& variant : variants) {
    out += std::to_string(variant.number);
    for (const std::string& value : variant.values) out += "," + CsvField(value);
    out += "\n";
  }
  return out;
}

std::string ResultsHeader(const std::vector<VaryOption>& vary,
                          const std::vector<SweepMeasure>& measures) {
  std::string out = "variant";
  for (const VaryOption& option : vary) out += "," + CsvField(option.target);
  for (const SweepMeasure& measure : measures) {
    out += "," + CsvField(measure.name + "_um") + "," + CsvField(measure.name + "_result");
  }
  out += "\n";
  return out;
}

std::string ResultsRow(const Variant& variant, const VariantResult& result) {
  std::string out = std::to_string(variant.number);
  for (const std::string& value : variant.values) out += "," + CsvField(value);
  for (const MeasuredValue& value : result.values) {
    out += ",";
    // A missing value leaves its field empty, which the parser turns back into no value. The
    // result word goes out unquoted, so it must hold no comma, quote or line break.
    if (value.value_um) out += FormatMeasureValue(*value.value_um);
    out += "," + value.result;
  }
  out += "\n";
  return out;
}

std::vector<std::string> SplitCsvLine(std::string_view line) {
  // Starts with one field, so an empty line gives one empty field and a trailing comma gives an
  // empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Two quotes in a row inside a quoted field stand for one; the extra step skips the second,
      // which would otherwise close the field.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<VariantResult> ParseResultsTable(const std::string& text,
                                             const std::vector<Variant>& variants,
                                             const std::vector<SweepMeasure>& measures) {
  std::vector<VariantResult> results(variants.size());
  std::map<std::int32_t, std::size_t> index;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    results[i].variant = variants[i].number;
    // Every measurement starts as "failed" without a value, and stays so unless a matching row is
    // found.
    results[i].values.assign(measures.size(), MeasuredValue{});
    index[variants[i].number] = i;
  }
  // The column of the first measurement: with two varied arguments it is 3, so one measurement has
  // its value in field 3 and its result in field 4 of 5.
  const std::size_t first = variants.empty() ? 0 : variants.front().values.size() + 1;
  std::size_t start = text.find('\n');  // after the header
  while (start != std::string::npos && start + 1 < text.size()) {
    const std::size_t end = text.find('\n', start + 1);
    const std::string_view line(text.data() + start + 1,
                                (end == std::string::npos ? text.size() : end) - start - 1);
    // Moves on before the checks below, since their `continue` would otherwise read the same line
    // for ever.
    start = end;
    const std::vector<std::string> fields = SplitCsvLine(line);
    if (fields.size() != first + 2 * measures.size()) continue;
    // Rows are matched by variant number and not by position, so they may come in any order; of
    // two rows for one variant the later wins.
    const auto at = index.find(std::atoi(fields[0].c_str()));
    if (at == index.end()) continue;
    for (std::size_t m = 0; m < measures.size(); ++m) {
      MeasuredValue& value = results[at->second].values[m];
      const std::string& number = fields[first + 2 * m];
      value.value_um = number.empty() ? std::nullopt : std::optional<double>(std::strtod(number.c_str(), nullptr));
      value.result = fields[first + 2 * m + 1];
    }
  }
  return results;
}

std::int32_t CountBrokenLimits(const std::vector<VariantResult>& results) {
  // Counts variants, not measurements: one that breaks three limits adds 1. "none" and "failed" do
  // not count as broken.
  return static_cast<std::int32_t>(std::count_if(results.begin(), results.end(), [](const VariantResult& r) {
    return std::any_of(r.values.begin(), r.values.end(), [](const MeasuredValue& v) {
      return v.result == "low" || v.result == "high";
    });
  }));
}

}  // namespace vorlen
