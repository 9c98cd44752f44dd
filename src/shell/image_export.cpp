/*
 * Turns pictures held as bottom-up blue-green-red-alpha pixels into BMP or PNG data, in memory or
 * in files, and saves whole lists of them into a folder. Each encoder and writer first has the
 * picture's size checked by one shared function, so the code after it can rely on the buffer
 * matching width and height. Both SaveImages versions run the same sequence and differ only in how
 * a picture's pixels are obtained. A picture that fails is logged and the sequence goes on.
 */
#include "shell/image_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <system_error>

#include "base/atomic_file.h"
#include "base/message_log.h"
#include "base/new_folder.h"
#include "base/png_writer.h"
#include "base/step_file_name.h"
#include "base/platform.h"

namespace vorlen {
namespace {

// A 14-byte file header followed by a 40-byte info header.
constexpr std::size_t kBmpHeaderSize = 54;

// Bytes of the pixel buffer a picture must have, or 0 when it is empty, inconsistent or
// too large for the 32-bit size field of a BMP.
std::uint64_t PixelBytes(const StepImage& image) {
  if (image.width < 1 || image.height < 1) return 0;
  // Widened before multiplying, since the product may not fit 32 bits: 32768 x 32768 pixels need
  // 4294967296 bytes, one more than the largest 32-bit value, and are refused below.
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) * 4u;
  // The header counts towards the limit because the size field covers the whole file. PNG output
  // goes through this check too, so both formats accept the same pictures.
  if (bytes + kBmpHeaderSize > std::numeric_limits<std::uint32_t>::max()) return 0;
  if (image.pixels.size() != bytes) return 0;
  return bytes;
}

void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Low byte first whatever the machine's own order, as BMP requires: 0x12345678 is stored as 78 56
// 34 12.
void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, kBmpHeaderSize> BmpHeader(const StepImage& image,
                                                   std::uint64_t pixel_bytes) {
  std::array<std::uint8_t, kBmpHeaderSize> h{};  // every field not set below is 0
  h[0] = 'B';
  h[1] = 'M';
  // The size of the whole file: a picture of 2 x 2 pixels has 16 pixel bytes, so 70 is written
  // here.
  Put32(&h[2], static_cast<std::uint32_t>(pixel_bytes + kBmpHeaderSize));
  // The pixels start right after the header, as no colour table is written.
  Put32(&h[10], kBmpHeaderSize);
  Put32(&h[14], 40);
  Put32(&h[18], static_cast<std::uint32_t>(image.width));
  Put32(&h[22], static_cast<std::uint32_t>(image.height));  // positive: bottom row first
  Put16(&h[26], 1);
  // With 32 bits a pixel, each row is a multiple of four bytes long, so the rows need no padding.
  // The compression field stays 0, which means uncompressed.
  Put16(&h[28], 32);
  return h;
}

// The picture as the one PNG encoder takes it: blue-green-red-alpha bottom-up becomes
// red-green-blue-alpha top-down, fully opaque.
PngImage PngOf(const StepImage& image) {
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t height = static_cast<std::size_t>(image.height);
  // The row function refers to the picture and does not copy it, so the picture must outlive the
  // returned PngImage. It also reads without bounds checks, which is why callers test PixelBytes
  // first.
  return {image.width, image.height, PngStyle::kPicture,
          [&image, width, height](std::int32_t y, std::uint8_t* to) {
            // Row 0 of the PNG is the last row of the buffer: with a height of 3, y = 0 reads
            // buffer row 2 and y = 2 reads row 0.
            const std::uint8_t* from =
                image.pixels.data() + (height - 1 - static_cast<std::size_t>(y)) * width * 4;
            for (std::size_t x = 0; x < width; ++x, from += 4, to += 4) {
              to[0] = from[2];
              to[1] = from[1];
              to[2] = from[0];
              to[3] = 255;
            }
          }};
}

}  // namespace

std::optional<ImageFormat> ParseImageFormat(std::string_view word) {
  if (word == "bmp") return ImageFormat::kBmp;
  if (word == "png") return ImageFormat::kPng;
  return std::nullopt;
}

std::string_view ImageExtension(ImageFormat format) {
  return format == ImageFormat::kPng ? ".png" : ".bmp";
}

std::filesystem::path OutputFolderName(const std::filesystem::path& process_path,
                                       const std::tm& local_time) {
  // Only the file name loses its extension: cutting at the last dot of the whole path
  // would turn run.v2/proc into "run", a folder outside the one the user works in.
  std::string text = process_path.string();
  const std::size_t slash = text.find_last_of('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // The last dot counts only if it lies in the file name: in run.v2/proc it is at 3 and the name
  // starts at 7, so nothing is cut.
  const std::size_t dot = text.find_last_of('.');
  if (dot != std::string::npos && dot >= name_start) text.erase(dot);
  char stamp[81];
  // The stamp takes 20 characters with its leading space. strftime returns the length written, so
  // exactly that much is appended.
  const std::size_t length = std::strftime(stamp, sizeof stamp, " %Y-%m-%d %H-%M-%S", &local_time);
  text.append(stamp, length);
  return std::filesystem::path(text);
}

std::filesystem::path OutputFolderName(const std::filesystem::path& process_path) {
  const std::time_t now = std::time(nullptr);
  return OutputFolderName(process_path, LocalTime(now));
}

std::filesystem::path ImageFileName(const std::filesystem::path& folder, std::size_t number,
                                    const StepImage& image, ImageFormat format) {
  return folder / StepFileName(static_cast<std::int32_t>(number), image.name, ImageExtension(format));
}

std::filesystem::path ImageFileName(const std::filesystem::path& folder, std::size_t number,
                                    const KeptPicture& picture, ImageFormat format) {
  return folder / StepFileName(static_cast<std::int32_t>(number), picture.name, ImageExtension(format));
}

bool EncodeBmp(const StepImage& image, std::vector<std::uint8_t>& out) {
  const std::uint64_t pixel_bytes = PixelBytes(image);
  // Checked before anything is appended, so out is unchanged on failure.
  if (pixel_bytes == 0) return false;
  const auto header = BmpHeader(image, pixel_bytes);
  out.insert(out.end(), header.begin(), header.end());
  // The picture's buffer is the BMP's pixel block as it stands.
  out.insert(out.end(), image.pixels.begin(), image.pixels.end());
  return true;
}

bool EncodePng(const StepImage& image, std::vector<std::uint8_t>& out) {
  return PixelBytes(image) != 0 && EncodePng(PngOf(image), out);
}

bool WriteBmp(const StepImage& image, const std::filesystem::path& path) {
  const std::uint64_t pixel_bytes = PixelBytes(image);
  if (pixel_bytes == 0) return false;
  const auto header = BmpHeader(image, pixel_bytes);
  // Straight from the picture's buffer, without a copy of it.
  return !WriteFileAtomically(path, [&](std::FILE* file) {
    // Both counts must match: a short write, as on a full disk, makes the callback return false.
    return std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
           std::fwrite(image.pixels.data(), 1, image.pixels.size(), file) == image.pixels.size();
  });
}

bool WritePng(const StepImage& image, const std::filesystem::path& path) {
  // The reported version returns a value only on failure, so an empty result means success.
  return !WritePngReported(image, path);
}

std::optional<WriteFailure> WritePngReported(const StepImage& image, const std::filesystem::path& path) {
  if (PixelBytes(image) == 0) return WriteFailure{path, "the picture is empty"};
  return WritePngFile(path, PngOf(image));
}

namespace {

// The Save images sequence over `count` pictures, picture i's file written by write(i, file).
template <typename Picture, typename Write>
SaveImagesResult SaveEach(const std::vector<Picture>& images, const std::filesystem::path& wanted,
                          bool folder_must_be_new, ImageFormat format, MessageLog& log,
                          std::size_t first, const Write& write) {
  SaveImagesResult result;
  log.AddLine("--- Handling \"Save images\" command ---");
  // With folder_must_be_new no folder to reuse is passed, only the wanted name. The folder made
  // may then have another name, so the file names below are built from the result and not from
  // wanted.
  const std::optional<std::filesystem::path> made =
      MakeOutputFolder(folder_must_be_new ? std::nullopt : std::optional(wanted), wanted);
  if (!made) {
    result.message_box =
        fmt::format("Images not saved. Failed to create output folder \"{}\".", wanted.string());
    return result;
  }
  const std::filesystem::path& folder = *made;
  result.folder_ready = true;
  result.folder = folder;
  log.AddLine(fmt::format("Saving images to folder \"{}\". Please wait ...", folder.string()));
  bool failed = false;
  for (std::size_t i = first; i < images.size(); ++i) {
    // Numbers follow the place in the list and not the count of files written: with first = 3 the
    // first file is number 4, just as in a save of the whole list.
    const std::filesystem::path file = ImageFileName(folder, i + 1, images[i], format);
    if (!write(images[i], file)) {
      log.AddLine(fmt::format("Error while saving image {} to output folder \"{}\"", file.string(),
                              folder.string()));
      failed = true;
    }
  }
  log.AddLine(failed ? "Errors occurred saving images" : "Saving images completed");
  // Also true when first is at or past the end of the list, as no write has then failed.
  result.all_saved = !failed;
  return result;
}

bool WriteImage(const StepImage& image, const std::filesystem::path& file, ImageFormat format) {
  return format == ImageFormat::kPng ? WritePng(image, file) : WriteBmp(image, file);
}

}  // namespace

SaveImagesResult SaveImages(const std::vector<StepImage>& images,
                            const std::filesystem::path& wanted, bool folder_must_be_new,
                            ImageFormat format, MessageLog& log, std::size_t first) {
  return SaveEach(images, wanted, folder_must_be_new, format, log, first,
                  [format](const StepImage& image, const std::filesystem::path& file) {
                    return WriteImage(image, file, format);
                  });
}

SaveImagesResult SaveImages(const std::vector<KeptPicture>& images,
                            const std::filesystem::path& wanted, bool folder_must_be_new,
                            ImageFormat format, MessageLog& log, std::size_t first) {
  // Declared outside the callback so that one buffer serves the whole sequence; the callback uses
  // it by reference.
  StepImage pixels;  // one picture's at a time
  return SaveEach(images, wanted, folder_must_be_new, format, log, first,
                  [format, &pixels](const KeptPicture& picture, const std::filesystem::path& file) {
                    // Caught for each picture, since an exception leaving the callback would end
                    // the loop and the later pictures would not be saved.
                    try {
                      return UnpackPicture(picture, pixels) && WriteImage(pixels, file, format);
                    } catch (const std::bad_alloc&) {
                      return false;  // no memory to decode it: this one is not saved
                    }
                  });
}

}  // namespace vorlen
