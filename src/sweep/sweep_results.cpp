#include "sweep/sweep_results.h"

#include <algorithm>

#include <fmt/format.h>

#include "measure/measurement_value.h"

namespace vorlen {

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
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
    if (value.value_um) out += FormatMeasureValue(*value.value_um);
    out += "," + value.result;
  }
  out += "\n";
  return out;
}

std::int32_t CountBrokenLimits(const std::vector<VariantResult>& results) {
  return static_cast<std::int32_t>(std::count_if(results.begin(), results.end(), [](const VariantResult& r) {
    return std::any_of(r.values.begin(), r.values.end(), [](const MeasuredValue& v) {
      return v.result == "low" || v.result == "high";
    });
  }));
}

}  // namespace vorlen
