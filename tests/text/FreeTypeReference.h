// A glyph as FreeType itself renders it, to check drawn text against something other than the code that
// drew it: the font file is the one the font service resolves, opened here with a library of our own; the
// size follows GDI's height rules (a positive height is the cell, ascent plus descent; a negative one the
// em) and the rendering is the one the service promises (light hinting, 8-bit grey coverage).
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace texttest {

struct TReferenceGlyph {
  int Ascent = 0;   // pixels from the cell's top to the baseline
  int Left = 0;     // from the pen position to the first column
  int Top = 0;      // from the baseline up to the first row
  int Width = 0, Height = 0;
  std::vector<uint8_t> Coverage; // Width x Height, rows top first

  // The coverage at (AX, AY) relative to the cell's top-left corner at the pen position; 0 outside.
  uint8_t AtCell(int AX, int AY) const {
    const int gx = AX - Left, gy = AY - (Ascent - Top);
    if (gx < 0 || gy < 0 || gx >= Width || gy >= Height) return 0;
    return Coverage[size_t(gy) * size_t(Width) + size_t(gx)];
  }
};

// Fails the test (and answers an empty glyph) when FreeType cannot open the file or render the glyph.
inline TReferenceGlyph ReferenceGlyph(const std::string &AFile, int AGdiHeight, char32_t ACode) {
  TReferenceGlyph r;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0) {
    ADD_FAILURE() << "FreeType does not start";
    return r;
  }
  if (FT_New_Face(lib, AFile.c_str(), 0, &face) == 0) {
    const auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const double upem = face->units_per_EM;
    const double cell = os2 ? double(os2->usWinAscent) + os2->usWinDescent : upem;
    const double winAscent = os2 ? os2->usWinAscent : upem;
    double ppem;
    if (AGdiHeight > 0) {
      ppem = AGdiHeight * upem / cell;
      r.Ascent = int(std::lround(winAscent * AGdiHeight / cell));
    } else {
      ppem = -AGdiHeight;
      r.Ascent = int(std::lround(winAscent * ppem / upem));
    }
    const FT_UInt size = FT_UInt(std::lround(ppem));
    if (FT_Set_Pixel_Sizes(face, size, size) == 0 &&
        FT_Load_Char(face, ACode, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap &b = face->glyph->bitmap;
      r.Left = face->glyph->bitmap_left;
      r.Top = face->glyph->bitmap_top;
      r.Width = int(b.width);
      r.Height = int(b.rows);
      for (unsigned y = 0; y < b.rows; ++y)
        for (unsigned x = 0; x < b.width; ++x)
          r.Coverage.push_back(b.buffer[ptrdiff_t(y) * b.pitch + ptrdiff_t(x)]);
    } else {
      ADD_FAILURE() << "FreeType does not render U+" << std::hex << uint32_t(ACode) << " of " << AFile;
    }
    FT_Done_Face(face);
  } else {
    ADD_FAILURE() << "FreeType cannot open " << AFile;
  }
  FT_Done_FreeType(lib);
  return r;
}

} // namespace texttest
