#include "base/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <string_view>

namespace vorlen {

namespace {

void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

// The image into out, which the caller restores on failure. libpng reports its faults by
// longjmp; nothing here has a destructor to skip past it.
bool Encode(png_structp png, png_infop info, const PngImage& image, std::vector<std::uint8_t>& out,
            std::vector<png_byte>& row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, &out, Append, NoFlush);
  const bool picture = image.style == PngStyle::kPicture;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               picture ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (picture) {
    // What libpng's simplified writer does for 8-bit sRGB pictures, chunk for chunk.
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_NO_FILTERS);
    png_set_compression_level(png, 3);
  } else {
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
  }
  for (std::int32_t y = 0; y < image.height; ++y) {
    image.row(y, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

bool EncodePng(const PngImage& image, std::vector<std::uint8_t>& out) {
  // libpng's own limits (PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX), before a row is made.
  constexpr std::int32_t kLargest = 1000000;
  if (image.width < 1 || image.height < 1 || image.width > kLargest || image.height > kLargest ||
      !image.row) {
    return false;
  }
  // A fault ends the write quietly (the caller reports it); libpng's own handlers would
  // print to standard error.
  const auto fault = [](png_structp p, png_const_charp) { png_longjmp(p, 1); };
  const auto warning = [](png_structp, png_const_charp) {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fault, warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const std::size_t size_before = out.size();
  bool ok = false;
  if (info != nullptr) {
    const std::size_t channels = image.style == PngStyle::kPicture ? 4 : 3;
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * channels);
    ok = Encode(png, info, image, out, row);
  }
  png_destroy_write_struct(&png, &info);
  if (!ok) out.resize(size_before);
  return ok;
}

std::optional<WriteFailure> WritePngFile(const std::filesystem::path& path, const PngImage& image) {
  std::vector<std::uint8_t> bytes;
  if (!EncodePng(image, bytes)) return WriteFailure{path, "the picture could not be encoded"};
  return WriteFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vorlen
