#pragma once
// Reading a PNG from memory with the same libpng (and zlib) that writes them
// (base/png_writer.h): the window's kept pictures are decoded when shown or saved.
//
//   PngRows rows;
//   rows.start = [&](std::int32_t width, std::int32_t height) { ...; return true; };
//   rows.row = [&](std::int32_t y, const std::uint8_t* rgba) { ... };
//   if (!DecodePng(bytes.data(), bytes.size(), rows)) ...;

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vorlen {

struct PngRows {
  // Once, with the picture's size, before the first row; false refuses it (DecodePng then
  // returns false).
  std::function<bool(std::int32_t width, std::int32_t height)> start;
  // Row y (0 is the top): width * 4 bytes of red, green, blue, alpha, 8 bits each, whatever
  // the file's own colour type and depth.
  std::function<void(std::int32_t y, const std::uint8_t* rgba)> row;
};

// Decodes the PNG in data[0, size). False for bytes that are not a whole PNG (cut short,
// damaged, a picture larger than libpng's limits) or a picture `start` refuses; the rows
// given before a fault was found are then not to be trusted. What the callbacks throw
// (no memory) goes through to the caller.
bool DecodePng(const std::uint8_t* data, std::size_t size, const PngRows& rows);

}  // namespace vorlen
