#include "render/font_cache.h"

#include <GL/glew.h>

#if VORLEN_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>
#include <vector>

#include "base/data_files.h"
#include "base/debug_trace.h"
#include "base/platform.h"

#if defined(__SANITIZE_ADDRESS__) && VORLEN_FONTCONFIG
// fontconfig 2.14 loses a few bytes for good while it parses its configuration files, once
// per process. Leak checking in sanitizer builds is for our code; this hook (read by the
// leak checker of any program that links the renderer) leaves that one library out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace vorlen {

namespace {
constexpr int kGlyphCount = 255;  // lists 0 … 254; list 255 stays empty

// Byte value → character of the Windows Latin-1 code page, which byte text was written in.
FT_ULong CodePoint(int byte) {
  static const std::uint16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
  return static_cast<FT_ULong>(byte);
}

#if VORLEN_FONTCONFIG
// fontconfig weight for a GDI-style weight (400 regular, 700 bold, 900 black).
int WeightKey(int weight) {
  if (weight >= 900) return FC_WEIGHT_BLACK;
  if (weight >= 800) return FC_WEIGHT_EXTRABOLD;
  if (weight >= 700) return FC_WEIGHT_BOLD;
  if (weight >= 600) return FC_WEIGHT_DEMIBOLD;
  if (weight >= 500) return FC_WEIGHT_MEDIUM;
  return FC_WEIGHT_REGULAR;
}

std::filesystem::path ResolveArial(int weight) {
  std::filesystem::path file;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Arial"));
  FcPatternAddInteger(pattern, FC_WEIGHT, WeightKey(weight));
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match != nullptr) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
      file = reinterpret_cast<const char*>(path);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return file;
}
#else
// Liberation Sans comes in regular and bold; fontconfig too picks bold from 600 on.
int WeightKey(int weight) { return weight >= 600 ? 700 : 400; }

std::filesystem::path ResolveArial(int weight) {
  const std::filesystem::path file = FindDataFile(
      WeightKey(weight) == 700 ? "fonts/LiberationSans-Bold.ttf" : "fonts/LiberationSans-Regular.ttf");
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) ? file : std::filesystem::path();
}
#endif

// The whole font file, read through the platform layer (FreeType's own file names are
// narrow); empty when it cannot be read.
std::vector<FT_Byte> ReadFontFile(const std::filesystem::path& path) {
  std::vector<FT_Byte> bytes;
  std::FILE* file = path.empty() ? nullptr : OpenFile(path, "rb");
  if (file == nullptr) return bytes;
  FT_Byte chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  if (std::ferror(file) != 0) bytes.clear();
  std::fclose(file);
  return bytes;
}

// One glyph as a glBitmap call in display list `list`: 1-bit rows bottom-up, the origin at
// the pen position on the baseline, the raster position advanced by the glyph's advance.
void CompileGlyph(FT_Face face, int byte, GLuint list) {
  glNewList(list, GL_COMPILE);
  const FT_UInt index = FT_Get_Char_Index(face, CodePoint(byte));
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int width = static_cast<int>(bitmap.width);
    const int rows = static_cast<int>(bitmap.rows);
    const int row_bytes = (width + 7) / 8;
    std::vector<GLubyte> bits(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
      const unsigned char* source =
          bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
      GLubyte* target = bits.data() + static_cast<std::size_t>(rows - 1 - y) * row_bytes;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        for (int b = 0; b < row_bytes; ++b) target[b] = source[b];
      } else {  // a grey bitmap (no mono hinting for this glyph): threshold it
        for (int x = 0; x < width; ++x) {
          if (source[x] >= 128) target[x / 8] |= static_cast<GLubyte>(0x80 >> (x % 8));
        }
      }
    }
    const float advance = std::round(static_cast<float>(slot->advance.x) / 64.0f);
    glBitmap(width, rows, static_cast<float>(-slot->bitmap_left),
             static_cast<float>(rows - slot->bitmap_top), advance, 0.0f,
             bits.empty() ? nullptr : bits.data());
  }
  glEndList();
}
}  // namespace

struct FontCache::Library {
  FT_Library freetype = nullptr;
  std::map<int, std::filesystem::path> files;  // by WeightKey
  std::map<int, std::vector<FT_Byte>> bytes;   // the files' contents, alive while faces are
};

FontCache::FontCache() : library_(std::make_unique<Library>()) {
  if (FT_Init_FreeType(&library_->freetype) != 0) library_->freetype = nullptr;
}

FontCache::~FontCache() {
  for (const Entry& entry : fonts_) glDeleteLists(entry.font.list_base, 256);
  if (library_->freetype != nullptr) FT_Done_FreeType(library_->freetype);
}

const std::filesystem::path& FontCache::FontFile(std::int32_t weight) {
  const int key = WeightKey(weight);
  auto found = library_->files.find(key);
  if (found == library_->files.end()) {
    found = library_->files.emplace(key, ResolveArial(weight)).first;
  }
  return found->second;
}

BitmapFont FontCache::GetFont(std::int32_t height, std::int32_t weight) {
  for (const Entry& entry : fonts_) {
    if (entry.requested_height == height && entry.font.weight == weight &&
        entry.font.face == "Arial") {
      return entry.font;
    }
  }
  BitmapFont font;
  font.face = "Arial";
  font.weight = weight;
  font.list_base = glGenLists(256);
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  FT_Face face = nullptr;
  const std::filesystem::path& file = FontFile(weight);
  auto bytes = library_->bytes.find(WeightKey(weight));
  if (bytes == library_->bytes.end()) {
    bytes = library_->bytes.emplace(WeightKey(weight), ReadFontFile(file)).first;
  }
  if (library_->freetype != nullptr && !bytes->second.empty() &&
      FT_New_Memory_Face(library_->freetype, bytes->second.data(),
                         static_cast<FT_Long>(bytes->second.size()), 0, &face) == 0) {
    // A positive GDI height is the character cell (ascent + descent), not the em: scale the
    // em so that the face's Windows ascent and descent add up to the requested height.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const double units_per_em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    double cell_units = static_cast<double>(face->ascender - face->descender);
    double average_units = units_per_em * 0.5;
    if (os2 != nullptr && os2->version != 0xFFFF) {
      cell_units = static_cast<double>(os2->usWinAscent) + os2->usWinDescent;
      average_units = os2->xAvgCharWidth;
    }
    const double em_pixels = height * units_per_em / cell_units;
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em_pixels * 64.0)), 72, 72);
    const double scale = em_pixels / units_per_em;
    font.height = static_cast<std::int32_t>(std::lround(os2 != nullptr && os2->version != 0xFFFF
                                                            ? os2->usWinAscent * scale
                                                            : face->ascender * scale) +
                                            std::lround(os2 != nullptr && os2->version != 0xFFFF
                                                            ? os2->usWinDescent * scale
                                                            : -face->descender * scale));
    font.ave_char_width = static_cast<std::int32_t>(std::lround(average_units * scale));
    for (int byte = 0; byte < kGlyphCount; ++byte) {
      CompileGlyph(face, byte, font.list_base + static_cast<GLuint>(byte));
    }
    FT_Done_Face(face);
  } else {
    DebugTrace("No font file for Arial weight {}: text is left out", weight);
    font.height = height;
    font.ave_char_width = height / 2;
    for (int byte = 0; byte < kGlyphCount; ++byte) {
      glNewList(font.list_base + static_cast<GLuint>(byte), GL_COMPILE);
      glEndList();
    }
  }
  // List 255 is reserved but holds nothing: byte 255 draws nothing and does not move.
  glNewList(font.list_base + 255, GL_COMPILE);
  glEndList();
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  fonts_.push_back({height, font});
  return font;
}

namespace {
void CallText(std::string_view text, float x, float y, const BitmapFont& font) {
  glUseProgram(0);
  // The colour before the raster position: the raster colour is taken from it.
  glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
  glWindowPos2f(x, y);
  glListBase(font.list_base);
  glCallLists(static_cast<GLsizei>(text.size()), GL_UNSIGNED_BYTE, text.data());
}
}  // namespace

void DrawLabel3D(std::string_view text, const Matrix4& m, const float p[3], float dx, float dy,
                 const BitmapFont& font) {
  float clip[4];
  for (int row = 0; row < 4; ++row) {
    clip[row] = m[0 * 4 + row] * p[0] + m[1 * 4 + row] * p[1] + m[2 * 4 + row] * p[2] +
                m[3 * 4 + row];
  }
  if (clip[3] != 0.0f && clip[3] != 1.0f) {
    clip[0] /= clip[3];
    clip[1] /= clip[3];
  }
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const float wx = (clip[0] + 1.0f) * static_cast<float>(viewport[2]) * 0.5f +
                   static_cast<float>(viewport[0]);
  const float wy = (clip[1] + 1.0f) * static_cast<float>(viewport[3]) * 0.5f +
                   static_cast<float>(viewport[1]);
  CallText(text, wx + dx, wy + dy, font);
}

void DrawText2D(std::string_view text, float x, float y, const BitmapFont& font) {
  CallText(text, x, y, font);
}

NdcPoint PixelToNdc(float x, float y) {
  GLint viewport[4] = {0, 0, 1, 1};
  glGetIntegerv(GL_VIEWPORT, viewport);
  return {2.0f * x / static_cast<float>(viewport[2]) - 1.0f,
          2.0f * y / static_cast<float>(viewport[3]) - 1.0f};
}

}  // namespace vorlen
