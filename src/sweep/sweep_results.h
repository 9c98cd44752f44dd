#pragma once
// The tables of a sweep: variants.csv (variant number and each varied argument) and
// results.csv (the same and each measurement's value and result at the last step it names).
// Rows are in variant order; a job writes the rows of its own variants with the same header,
// so that the rows of all jobs put in variant order are the one-process table byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/sweep_design.h"

namespace vorlen {

// A measurement as the sweep reports it: its name, the step it is read at, its limits.
struct SweepMeasure {
  std::string name;
  std::int32_t step = 0;  // the last step it names (the substrate is step 1)
  std::optional<double> min_um;
  std::optional<double> max_um;
};

// One measurement of one variant. result: "ok", "low", "high", "none" (no value there,
// such as a gap where the layers never meet) or "failed" (the variant's run did not reach
// the step).
struct MeasuredValue {
  std::optional<double> value_um;
  std::string result = "failed";
};

struct VariantResult {
  std::int32_t variant = 0;
  std::vector<MeasuredValue> values;  // one per SweepMeasure
  bool failed = false;                // it did not run to its last step
};

// A field as CSV writes it: quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

std::string VariantsCsv(const std::vector<VaryOption>& vary, const std::vector<Variant>& variants);

std::string ResultsHeader(const std::vector<VaryOption>& vary,
                          const std::vector<SweepMeasure>& measures);
// One line with its line break; values with six significant digits.
std::string ResultsRow(const Variant& variant, const VariantResult& result);

// The results of a results.csv text read back, one per variant (indexed like `variants`);
// a row that is missing or malformed leaves its variant "failed".
std::vector<VariantResult> ParseResultsTable(const std::string& text,
                                             const std::vector<Variant>& variants,
                                             const std::vector<SweepMeasure>& measures);

// The fields of one CSV line (without its line break), quotes undone.
std::vector<std::string> SplitCsvLine(std::string_view line);

// The variants whose measurements break a limit ("low" or "high").
std::int32_t CountBrokenLimits(const std::vector<VariantResult>& results);

}  // namespace vorlen
