// The DrawText layout engine: breaks a text into lines (line breaks, word wrap, tabs), aligns the lines
// in a rectangle and says where each glyph goes. GDI's DrawTextW draws the result straight into a DC;
// the Direct3D font draws it from a glyph atlas (GlyphAtlas.h). Both measure with the same face, so a
// text takes the same room whichever way it is drawn.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/FontService.h"
#include "platform/win/Gdi.h"

// The two flavours of DrawText differ in a few rules:
// - Direct3D: DT_VCENTER and DT_BOTTOM place multi-line text too, the DT_CALCRECT rectangle is the
//   aligned box the text occupies, and the answer is always the text height.
// - GDI: DT_VCENTER and DT_BOTTOM act only with DT_SINGLELINE, the DT_CALCRECT rectangle keeps the left
//   and top edges, and with DT_VCENTER or DT_BOTTOM the answer is the distance from the rectangle's top
//   to the bottom of the text.
// Common to both: CR LF and LF CR are one line break, as are a lone CR or LF (none with DT_SINGLELINE); a
// break at the very end starts no further line. DT_WORDBREAK wraps at spaces and tabs when the
// rectangle is wider than 0, dropping the blanks at the wrap, and never splits a word. DT_EXPANDTABS puts
// tab stops every eight average character widths. Other control characters take no room and draw
// nothing. Unless DT_NOCLIP, drawing is clipped to the rectangle. '&' is an ordinary character.
enum class TDrawTextRules { D3DX, Gdi };

struct TPlacedGlyph {
  char32_t Code = 0;
  int32_t X = 0;        // pen position
  int32_t Baseline = 0; // baseline row
};

struct TTextLine {
  int32_t X = 0, Top = 0, Width = 0;
  uint32_t First = 0, Count = 0; // its glyphs in TTextLayout::Glyphs
};

struct TTextLayout {
  std::vector<TPlacedGlyph> Glyphs;
  std::vector<TTextLine> Lines;
  int32_t LineHeight = 0;
  RECT Bounds;          // the DT_CALCRECT answer
  bool Clipped = false; // drawing is clipped to Clip
  RECT Clip;
  int32_t Result = 0; // what DrawText answers
};

TTextLayout LayoutDrawText(TFontFace &AFace, std::u16string_view AText, const RECT &ARect, UINT AFormat,
                           TDrawTextRules ARules);

// UTF-16 to code points; an unpaired surrogate becomes U+FFFD.
std::u32string DecodeUtf16(std::u16string_view AText);
