#pragma once
// One table per command of the process language: every argument with the member it fills,
// its unit, default, range, what happens outside the range and what it means. The reader
// takes its names, defaults, ranges and messages from here; the language reference's
// tables, the overrides of `--set` and the tests are made from the same rows.

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlen {

enum class ArgumentValue {
  kNone,      // a flag: present or absent
  kString,    // one token
  kDecimal,   // a decimal number
  kInteger,   // digits only
  kColor,     // four integers R G B P
  kTypes,     // one or more material types, up to the next argument name
  kMaskId,    // a layer L, or L/D for datatype D of layer L
};

// How a length is given in the file.
enum class ArgumentScale {
  kNone,
  kNanometres,  // always nm, stored as micrometres
  kLateral,     // micrometres, or nanometres after -use_nm
};

// A closed or open interval of the value as written in the file (before any unit scale).
struct ArgumentRange {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  bool low_open = false;  // the low end itself is outside
  bool Contains(double v) const {
    return (low_open ? v > low : v >= low) && v <= high;
  }
};

struct ArgumentRow {
  std::string_view name;         // "-depth"
  std::string_view member;       // the ProcessStep (or ProcessFile) member it fills
  ArgumentValue value;
  ArgumentScale scale;
  std::string_view unit;         // as the reference shows it
  std::string_view default_text;  // "required", "absent", or the default value
  double default_value;          // used when the argument is optional and absent
  std::string_view range_text;   // what is accepted
  // Outside `accepted` the reader reports `fault` (when it has one); inside it, a value
  // outside `kept` is moved to the nearest end of `kept` with a WARNING.
  std::optional<ArgumentRange> accepted;
  std::string_view fault;
  std::optional<ArgumentRange> kept;
  std::string_view out_of_range_text;  // what the reader does outside the range
  std::string_view description;

  bool required() const { return default_text == "required"; }
};

struct CommandTable {
  std::string_view command;
  std::span<const ArgumentRow> rows;
  bool step = false;  // the line adds a step
  // Arguments the reader looks at but that are not reported when unknown (gds reads only
  // -cell and ignores the rest of its line).
  bool checks_names = true;
};

// Every command with arguments, in the order of the language reference.
std::span<const CommandTable> CommandTables();
const CommandTable* FindCommandTable(std::string_view command);
// The row of `name` in `table`; it must exist (a fault of the program otherwise).
const ArgumentRow& Row(const CommandTable& table, std::string_view name);
const ArgumentRow* FindRow(const CommandTable& table, std::string_view name);
const CommandTable& Table(std::string_view command);

// The reference's Markdown table of one command, header included, one line per row.
std::string ArgumentTableMarkdown(const CommandTable& table);
// The column titles of that table, in order.
std::span<const std::string_view> ArgumentTableColumns();

}  // namespace vorlen
