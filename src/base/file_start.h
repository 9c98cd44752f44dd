#pragma once
// The first bytes of a file, to tell a layout from a text file when one stands where the
// other was meant (the two names of a command given the other way round).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen {

// Up to `count` bytes from the start of the file; empty when it cannot be read.
std::string FileStart(const std::filesystem::path& path, std::size_t count);

// A GDSII stream begins with its HEADER record: length 6, type 0, data type 2.
inline bool StartsAsGdsStream(std::string_view start) {
  return start.size() >= 4 && start.substr(0, 4) == std::string_view("\x00\x06\x00\x02", 4);
}

// Nothing but printable ASCII, tabs and line ends (or UTF-8 beyond ASCII), and not empty.
bool StartsAsText(std::string_view start);

}  // namespace vorlen
