#pragma once
// Text inside the pictures: bitmap fonts as 256 consecutive display lists (one glBitmap
// per byte value; 0 … 254 hold glyphs, 255 is empty), placed with glWindowPos. The face is
// "Arial", which fontconfig resolves to its metric twin Liberation Sans.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/camera.h"

namespace vorlen {

struct BitmapFont {
  std::uint32_t list_base = 0;     // first of 256 display lists
  std::int32_t height = 0;         // character cell height in pixels (ascent + descent)
  std::int32_t ave_char_width = 0; // the face's average character width in pixels
  std::string face;                // always "Arial"
  std::int32_t weight = 0;         // 400 regular, 700 bold, 900 black
};

class FontCache {
 public:
  FontCache();
  ~FontCache();  // deletes every entry's lists; needs the context current
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  // The font of this pixel height and weight, made on first use. Needs the context
  // current. When no font file can be found the entry still exists with empty lists, so
  // text is simply absent.
  BitmapFont GetFont(std::int32_t height, std::int32_t weight);
  std::size_t Size() const { return fonts_.size(); }
  // The font file "Arial" resolved to (empty when none): fontconfig's choice, or where
  // there is no fontconfig (Windows) its metric twin Liberation Sans from the data folder.
  const std::filesystem::path& FontFile(std::int32_t weight);

 private:
  struct Library;
  std::unique_ptr<Library> library_;
  struct Entry {
    std::int32_t requested_height;  // the key: the face's cell height may round to ±1
    BitmapFont font;
  };
  std::vector<Entry> fonts_;
};

// Draws text (one display list per byte) with its anchor at the window position of a scene
// point, moved by (dx, dy) pixels. Black, over everything (raster depth 0).
void DrawLabel3D(std::string_view text, const Matrix4& transform, const float point[3],
                 float dx, float dy, const BitmapFont& font);
// The same text call at a fixed window position.
void DrawText2D(std::string_view text, float x, float y, const BitmapFont& font);

struct NdcPoint {
  float x, y;
};
// Pixel position in the current viewport → normalised device coordinates. The viewport's
// origin is not subtracted (the legend's viewport starts at 0, 0).
NdcPoint PixelToNdc(float x, float y);

}  // namespace vorlen
