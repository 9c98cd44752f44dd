/*
 * Reads text files and cuts their content into bounded pieces, with small tests and trims for a
 * single piece. A stream keeps its own place between calls, a text in memory keeps it in pos_. The
 * trims return views, so the caller's characters must outlive them.
 */
#include "process/text_lines.h"

#include <system_error>

#include "base/platform.h"

namespace vorlen {

TextFile OpenTextFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return nullptr;
  return TextFile(OpenFile(path, "r"));
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  const TextFile handle(OpenFile(path, "rb"));
  if (!handle) return std::nullopt;
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, handle.get())) > 0) text.append(buffer, n);
  // A zero count ends the loop at the end of the file and on an error alike; after an error the
  // partial text is dropped.
  if (std::ferror(handle.get())) return std::nullopt;
  return text;
}

bool LinePieces::Next(std::string& piece) {
  piece.clear();
  if (file_ != nullptr) {
    while (piece.size() < kLinePieceMax) {
      const int c = std::getc(file_);
      if (c == EOF) {
        // Bytes read before the error are still delivered, so ask ReadFailed once Next has
        // returned false.
        if (std::ferror(file_)) failed_ = true;
        break;
      }
      piece.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
  } else {
    const std::size_t rest = text_.size() - pos_;
    std::size_t n = rest < kLinePieceMax ? rest : kLinePieceMax;
    const std::size_t feed = text_.find('\n', pos_);
    // With 1023 characters before the feed, feed - pos_ equals n: the feed becomes the next piece.
    if (feed != std::string_view::npos && feed - pos_ < n) n = feed - pos_ + 1;
    piece.assign(text_.substr(pos_, n));
    pos_ += n;
  }
  return !piece.empty();
}

std::string_view UpToNul(std::string_view piece) {
  return piece.substr(0, piece.find('\0'));
}

bool IsCommentLine(std::string_view line) { return !line.empty() && line.front() == '#'; }

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \r\n\t") == std::string_view::npos;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

std::string_view CutAtLineBreak(std::string_view line) {
  return line.substr(0, line.find_first_of("\r\n"));
}

}  // namespace vorlen
