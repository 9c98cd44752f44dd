#pragma once
// Saving the kept pictures of a run: the folder name, one BMP or PNG file per picture,
// and the "Save images" sequence shared by the window and the command line.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "render/step_image.h"
#include "shell/kept_picture.h"

namespace vorlen {

class MessageLog;

enum class ImageFormat { kBmp, kPng };

// "bmp" or "png" (as given to --format); nothing for any other word.
std::optional<ImageFormat> ParseImageFormat(std::string_view word);
// ".bmp" or ".png".
std::string_view ImageExtension(ImageFormat format);

// The folder the pictures of a run are saved into: the process path with the extension
// of its file name taken off (a dot in a folder name is not an extension; a file name
// without a dot is kept whole), followed by the local time as " %Y-%m-%d %H-%M-%S".
// Example: work/cmos.txt at 13:45:10 on 1 May 2024 gives "work/cmos 2024-05-01 13-45-10".
std::filesystem::path OutputFolderName(const std::filesystem::path& process_path);
// The same with a given local time, so that the name can be checked.
std::filesystem::path OutputFolderName(const std::filesystem::path& process_path,
                                       const std::tm& local_time);

// The file of picture number `number` (counting from 1 in list order) in `folder`:
// "{:03d} {}" with the number and the picture's name, then the format's extension.
// A "/" in the name (it comes from a step title) is written as "_", so that every picture
// lands in the folder itself.
std::filesystem::path ImageFileName(const std::filesystem::path& folder, std::size_t number,
                                    const StepImage& image, ImageFormat format);
std::filesystem::path ImageFileName(const std::filesystem::path& folder, std::size_t number,
                                    const KeptPicture& picture, ImageFormat format);

// An uncompressed 32-bit bottom-up BMP: the 54-byte header, then the pixels unchanged.
// Appended to `out`; false (nothing appended) when the picture is empty (width or height
// below 1), its pixel buffer does not hold width * height * 4 bytes, or it is too large for
// a BMP's 32-bit sizes.
bool EncodeBmp(const StepImage& image, std::vector<std::uint8_t>& out);
// An 8-bit RGBA PNG, top row first, fully opaque (a BMP viewer ignores the alpha byte too,
// so both files show the same picture), by the one encoder (base/png_writer.h). False on
// the same faults as EncodeBmp.
bool EncodePng(const StepImage& image, std::vector<std::uint8_t>& out);

// The same written into `path` through the atomic writer: false on the faults above and
// when the file cannot be written (a full disk, a missing folder, a device or folder under
// the name); nothing is then left under the name but what was there before.
bool WriteBmp(const StepImage& image, const std::filesystem::path& path);
bool WritePng(const StepImage& image, const std::filesystem::path& path);
// WritePng with what went wrong: the system's reason, or that the picture is empty.
std::optional<WriteFailure> WritePngReported(const StepImage& image, const std::filesystem::path& path);

struct SaveImagesResult {
  // False when the folder could not be created: nothing was written and the caller shows
  // `message_box` (captioned "Vorlen"); the log holds only the heading line.
  bool folder_ready = false;
  // The folder the pictures went into.
  std::filesystem::path folder;
  std::string message_box;
  // Every picture was written.
  bool all_saved = false;
};

// The "Save images" sequence after the window has disabled its menus and cleared the log:
// the heading line, the folder, one file per picture with an error line for each that
// fails (the others are still written), and the closing line. With
// `folder_must_be_new` the folder is a new one: `folder`, or when that exists already (a
// second save within the same second) "folder (2)", "folder (3)" …; otherwise a missing
// folder is created with its parents and an existing one is reused.
// From `first` on only: the pictures before it are taken to be in the folder already.
SaveImagesResult SaveImages(const std::vector<StepImage>& images,
                            const std::filesystem::path& folder, bool folder_must_be_new,
                            ImageFormat format, MessageLog& log, std::size_t first = 0);
// The same for kept pictures, each decoded when its turn comes (one at a time): the files
// are those of the pictures as taken. One that cannot be decoded is an error line.
SaveImagesResult SaveImages(const std::vector<KeptPicture>& images,
                            const std::filesystem::path& folder, bool folder_must_be_new,
                            ImageFormat format, MessageLog& log, std::size_t first = 0);

}  // namespace vorlen
