#pragma once
// Line handling shared by the process file and colors.txt. Both are read the way a
// 1024-byte line buffer sees them: a line longer than 1023 bytes arrives in pieces of at
// most 1023 bytes, and every piece is handled as a line of its own (and counted as one).

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen {

inline constexpr std::size_t kLinePieceMax = 1023;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TextFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a text file for reading; null when it cannot be opened or is a folder (a folder
// opens as a stream on some systems and then reads as empty).
TextFile OpenTextFile(const std::filesystem::path& path);

// The whole content of a file, byte for byte (no line-end conversion); nothing when it cannot be opened, is a
// folder, or a read fails.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// Delivers the pieces of a stdio stream or of a text in memory. A piece ends after its
// line feed, after kLinePieceMax bytes, or at the end of the input.
class LinePieces {
 public:
  explicit LinePieces(std::FILE* file) : file_(file) {}
  explicit LinePieces(std::string_view text) : text_(text) {}

  // False at the end of the input; `piece` then is empty.
  bool Next(std::string& piece);
  // True when the stream reported a read error (the input ended early).
  bool ReadFailed() const { return failed_; }

 private:
  std::FILE* file_ = nullptr;
  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// The classic whitespace set of the C library (space, \t, \n, \v, \f, \r), independent
// of the locale.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What a C string view of the piece holds: everything before the first NUL byte.
std::string_view UpToNul(std::string_view piece);
// A comment: '#' in the first column.
bool IsCommentLine(std::string_view line);
// Only spaces, tabs, carriage returns and line feeds (or nothing at all).
bool IsBlankLine(std::string_view line);
// The text without the UTF-8 byte-order mark it may begin with.
std::string_view WithoutByteOrderMark(std::string_view text);
// The line up to its first carriage return or line feed.
std::string_view CutAtLineBreak(std::string_view line);

}  // namespace vorlen
