// Test support for the display engine's text: a reference font read with FreeType directly (advances and
// coverage as GDI places a glyph in its cell, without the font service's rendering), a lockable render
// target to draw on and read back, and the pixels a run of fast-font glyphs must give.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "platform/d3d9/D3D9.h"
#include "platform/text/FontService.h"

namespace DisplayTest {

struct TRefGlyph {
  int Advance = 0;        // whole pixels
  int Left = 0, Top = 0;  // first column from the pen, first row above the baseline
  int Width = 0, Height = 0;
  std::vector<uint8_t> Coverage;
  // Coverage at (x, y) of the cell whose top-left is the pen position on the top of the text cell.
  int At(int x, int y, int AAscent) const {
    const int gx = x - Left, gy = y - (AAscent - Top);
    return gx >= 0 && gy >= 0 && gx < Width && gy < Height ? Coverage[size_t(gy * Width + gx)] : 0;
  }
};

// The regular face that fontconfig picks for a family, sized as GDI sizes a font of positive height ACell:
// ascent plus descent of the face's Windows metrics make up the cell, and the em is scaled to match.
class TRefFont {
public:
  TRefFont(const std::string &AFamily, int ACell) {
    File = TFontService::Instance().Resolve(AFamily, false, false).File;
    if (File.empty() || FT_Init_FreeType(&FLibrary) != 0 || FT_New_Face(FLibrary, File.c_str(), 0, &FFace) != 0)
      return;
    auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(FFace, FT_SFNT_OS2));
    if (!os2) return;
    const double cell = double(os2->usWinAscent) + double(os2->usWinDescent);
    Ppem = int(std::lround(ACell * double(FFace->units_per_EM) / cell));
    Ascent = int(std::lround(os2->usWinAscent * ACell / cell));
    FT_Set_Pixel_Sizes(FFace, FT_UInt(Ppem), FT_UInt(Ppem));
  }
  ~TRefFont() {
    if (FFace) FT_Done_Face(FFace);
    if (FLibrary) FT_Done_FreeType(FLibrary);
  }
  TRefFont(const TRefFont &) = delete;
  TRefFont &operator=(const TRefFont &) = delete;
  bool Loaded() const { return Ppem > 0; }

  // Light hinting, grayscale anti-aliasing, advances rounded to whole pixels.
  TRefGlyph Glyph(char32_t ACode) const {
    TRefGlyph g;
    if (FT_Load_Char(FFace, ACode, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0) return g;
    FT_GlyphSlot slot = FFace->glyph;
    g.Advance = int((slot->advance.x + 32) >> 6);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_Bitmap &b = slot->bitmap;
    g.Left = slot->bitmap_left;
    g.Top = slot->bitmap_top;
    g.Width = int(b.width);
    g.Height = int(b.rows);
    for (unsigned y = 0; y < b.rows; ++y)
      for (unsigned x = 0; x < b.width; ++x) g.Coverage.push_back(b.buffer[ptrdiff_t(y) * b.pitch + x]);
    return g;
  }
  int Advance(const std::u32string &AText) const {
    int w = 0;
    for (char32_t c : AText) w += Glyph(c).Advance;
    return w;
  }

  std::string File;
  int Ppem = 0;
  int Ascent = 0;

private:
  FT_Library FLibrary = nullptr;
  FT_Face FFace = nullptr;
};

// A lockable X8R8G8B8 render target made current on the device and cleared to opaque black, with a scene
// begun for as long as it lives.
class TTextTarget {
public:
  TTextTarget(IDirect3DDevice9 *ADevice, UINT AWidth, UINT AHeight)
      : Width(AWidth), Height(AHeight), FDevice(ADevice) {
    ADevice->CreateRenderTarget(AWidth, AHeight, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                Surface.ReleaseAndGetAddressOf(), nullptr);
    ADevice->SetRenderTarget(0, Surface.Get());
    ADevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    ADevice->BeginScene();
  }
  ~TTextTarget() { FDevice->EndScene(); }
  TTextTarget(const TTextTarget &) = delete;
  TTextTarget &operator=(const TTextTarget &) = delete;
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> out;
    D3DLOCKED_RECT lr{};
    if (!Surface || FAILED(Surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return out;
    for (UINT y = 0; y < Height; ++y) {
      const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(lr.pBits) + y * lr.Pitch);
      out.insert(out.end(), row, row + Width);
    }
    Surface->UnlockRect();
    return out;
  }
  const UINT Width, Height;
  ZRPtr<IDirect3DSurface9> Surface;

private:
  IDirect3DDevice9 *FDevice;
};

// Direct3D 9's 8-bit product: the nearest integer to a * b / 255.
inline uint32_t Product8(uint32_t a, uint32_t b) { return uint32_t(std::lround(double(a) * b / 255.0)); }

// Draws, into AExpected (AWidth pixels a row, opaque black where nothing is drawn), the glyphs of AText as the
// fast font must: each glyph a quad of its advance (at most the cell) by the font's cell height, starting at
// (AX, AY) and scaled by the whole number AScale; a texel is the top four bits of the coverage, its alpha that
// times 17; the colour modulates it, the alpha test drops alphas below 8, and the rest blends over black.
inline void ExpectGlyphs(std::vector<uint32_t> &AExpected, int AWidth, const TRefFont &AFont, int ACell,
                         int ATextHeight, const std::u32string &AText, int AX, int AY, int AScale,
                         uint32_t AColor) {
  const int height = AExpected.empty() ? 0 : int(AExpected.size()) / AWidth;
  int x0 = AX;
  for (char32_t c : AText) {
    const TRefGlyph g = AFont.Glyph(c);
    const int w = std::min(g.Advance, ACell), h = std::min(ATextHeight, ACell);
    for (int j = 0; j < h * AScale; ++j)
      for (int i = 0; i < w * AScale; ++i) {
        const int px = x0 + i, py = AY + j;
        if (px < 0 || py < 0 || px >= AWidth || py >= height) continue;
        const uint32_t texel = uint32_t(g.At(i / AScale, j / AScale, AFont.Ascent)) >> 4;
        const uint32_t alpha = Product8(texel * 17, AColor >> 24);
        if (alpha < 8) continue;
        uint32_t v = 0xFF000000u;
        for (int sh = 0; sh < 24; sh += 8) v |= Product8((AColor >> sh) & 0xFF, alpha) << sh;
        AExpected[size_t(py) * size_t(AWidth) + size_t(px)] = v;
      }
    x0 += w * AScale;
  }
}

// The number of pixels that differ, and the first of them in the failure message.
inline ::testing::AssertionResult SamePixels(const std::vector<uint32_t> &AExpected,
                                             const std::vector<uint32_t> &AActual, int AWidth) {
  if (AExpected.size() != AActual.size()) return ::testing::AssertionFailure() << "sizes differ";
  size_t diffs = 0, first = 0;
  for (size_t i = 0; i < AExpected.size(); ++i)
    if (AExpected[i] != AActual[i] && diffs++ == 0) first = i;
  if (diffs == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diffs << " pixels differ, first at (" << first % size_t(AWidth) << ", "
                                       << first / size_t(AWidth) << "): expected " << std::hex
                                       << AExpected[first] << ", got " << AActual[first];
}

} // namespace DisplayTest
