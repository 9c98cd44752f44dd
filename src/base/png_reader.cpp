#include "base/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace vorlen {

namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

void ReadFromMemory(png_structp png, png_bytep to, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->size - source->at) png_error(png, "cut short");
  std::memcpy(to, source->data + source->at, length);
  source->at += length;
}

// The rows into `rows`. libpng reports its faults by longjmp; nothing here has a
// destructor to skip past it (the row buffer belongs to the caller). What the callbacks
// throw passes through, as no longjmp follows it.
bool Decode(png_structp png, png_infop info, Source& source, const PngRows& rows,
            std::vector<png_byte>& row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, &source, ReadFromMemory);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  // Whatever the file holds becomes 8-bit red, green, blue, alpha.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) return false;
  if (!rows.start(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height))) {
    return false;
  }
  row.resize(static_cast<std::size_t>(width) * 4);
  if (passes > 1) {
    // An interlaced file needs the whole picture before any row is final.
    std::vector<png_byte>& all = row;
    all.assign(static_cast<std::size_t>(width) * 4 * height, 0);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, all.data() + y * width * 4, nullptr);
    }
    for (png_uint_32 y = 0; y < height; ++y) {
      rows.row(static_cast<std::int32_t>(y), all.data() + y * width * 4);
    }
  } else {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, row.data(), nullptr);
      rows.row(static_cast<std::int32_t>(y), row.data());
    }
  }
  png_read_end(png, nullptr);
  return true;
}

// Frees libpng's structures however the decoding ends (an exception of a callback too).
struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};

}  // namespace

bool DecodePng(const std::uint8_t* data, std::size_t size, const PngRows& rows) {
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0 || !rows.start || !rows.row) {
    return false;
  }
  // A fault ends the read quietly (the caller reports it); libpng's own handlers would
  // print to standard error.
  const auto fault = [](png_structp p, png_const_charp) { png_longjmp(p, 1); };
  const auto warning = [](png_structp, png_const_charp) {};
  ReadStructs structs;
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fault, warning);
  if (structs.png == nullptr) return false;
  structs.info = png_create_info_struct(structs.png);
  if (structs.info == nullptr) return false;
  Source source{data, size};
  std::vector<png_byte> row;
  return Decode(structs.png, structs.info, source, rows, row);
}

}  // namespace vorlen
