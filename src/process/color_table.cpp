#include "process/color_table.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "base/data_files.h"
#include "process/text_lines.h"

namespace vorlen {

namespace {

// The scanning rules of "%s %*s %d, %d, %d": a conversion skips leading white space, a
// blank in the form skips any amount of it, and the commas must follow the numbers directly.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }

  bool Token(std::string_view& out) {
    SkipSpace();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
    out = text_.substr(start, pos_ - start);
    return !out.empty();
  }

  // A value beyond 32 bits does not fit the entry; it counts as a mismatch rather than
  // being stored as some other number.
  bool Integer(std::int32_t& out) {
    SkipSpace();
    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative = text_[pos_] == '-';
      ++pos_;
    }
    const std::size_t start = pos_;
    std::int64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_] - '0');
      if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
      ++pos_;
    }
    if (pos_ == start) return false;
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
    out = static_cast<std::int32_t>(value);
    return true;
  }

  bool Literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool ParseColorLine(std::string_view line, ColorEntry& entry) {
  Scanner scan(line);
  std::string_view name, ignored;
  ColorEntry parsed;
  if (!scan.Token(name) || !scan.Token(ignored)) return false;
  if (!scan.Integer(parsed.red) || !scan.Literal(',')) return false;
  if (!scan.Integer(parsed.green) || !scan.Literal(',')) return false;
  if (!scan.Integer(parsed.blue)) return false;
  parsed.name = std::string(name);
  entry = std::move(parsed);
  return true;
}

int LoadColorTable(const std::filesystem::path& path, ColorTable& table) {
  table.entries.clear();
  const TextFile file = OpenTextFile(path);
  if (!file) return 1;
  LinePieces pieces(file.get());
  std::string piece;
  while (pieces.Next(piece)) {
    const std::string_view text = UpToNul(piece);
    if (IsCommentLine(text) || IsBlankLine(text)) continue;
    ColorEntry entry;
    if (!ParseColorLine(CutAtLineBreak(text), entry)) return 1;
    table.entries.push_back(std::move(entry));
  }
  // A read error ends the file early; a table cut short is not a loaded table.
  return pieces.ReadFailed() ? 1 : 0;
}

int LoadColorTable(ColorTable& table) { return LoadColorTable(FindDataFile("colors.txt"), table); }

const ColorEntry* ColorTable::Find(std::string_view name) const {
  for (const ColorEntry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace vorlen
