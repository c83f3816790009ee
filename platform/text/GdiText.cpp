/*
 * Draws and measures text straight in a DC's pixels, four bytes to a pixel, with glyphs and
 * metrics from the font service. The entry points get a face through DCFace and then compute in
 * 64-bit coordinates: ExtTextOutW places a single run by the DC's text alignment, while DrawTextW
 * follows the lines that LayoutDrawText returns. Both paint background, glyphs and then bars
 * through Fill, BlendGlyph and DrawBars, cut to a clip that starts as the whole DC. Colours and
 * background mode come from the DC, so they must be set before the call.
 */
#include "platform/text/GdiText.h"

#include <algorithm>
#include <cstring>

#include "platform/text/FontService.h"
#include "platform/text/TextLayout.h"

namespace {

struct TClip {
  int64_t Left, Top, Right, Bottom;
};

TClip DCClip(const TGdiDC *ADC) {
  return {0, 0, ADC->Width, ADC->Height};
}

// The result is inverted when the two do not meet, for example Left 50 and Right 20; Fill and
// BlendGlyph treat that as empty.
TClip Intersect(const TClip &A, const RECT &B) {
  return {std::max<int64_t>(A.Left, B.left), std::max<int64_t>(A.Top, B.top),
          std::min<int64_t>(A.Right, B.right), std::min<int64_t>(A.Bottom, B.bottom)};
}

// The stock font serves both a DC with no font and one whose font object is not a TGdiFont, since
// dynamic_cast gives null in either case.
std::shared_ptr<TFontFace> DCFace(HDC ADC) {
  auto *font = dynamic_cast<TGdiFont *>(ADC->Font);
  if (!font) font = static_cast<TGdiFont *>(GetStockObject(SYSTEM_FONT));
  return GetFontFace(font);
}

void Fill(TGdiDC *ADC, const TClip &AClip, int64_t ALeft, int64_t ATop, int64_t ARight, int64_t ABottom,
          COLORREF AColor) {
  int64_t l = std::max(ALeft, AClip.Left), t = std::max(ATop, AClip.Top);
  int64_t r = std::min(ARight, AClip.Right), b = std::min(ABottom, AClip.Bottom);
  if (!ADC->Bits || l >= r || t >= b) return;
  for (int64_t y = t; y < b; ++y) {
    uint8_t *p = ADC->Row(int32_t(y)) + l * 4;
    for (int64_t x = l; x < r; ++x, p += 4) {
      p[0] = GetBValue(AColor);
      p[1] = GetGValue(AColor);
      p[2] = GetRValue(AColor);
    }
  }
}

// Blends a glyph's coverage in a colour with its top-left corner at (AX, AY).
void BlendGlyph(TGdiDC *ADC, const TClip &AClip, const TGlyphBitmap &AGlyph, int64_t AX, int64_t AY,
                COLORREF AColor) {
  int64_t l = std::max(AX, AClip.Left), t = std::max(AY, AClip.Top);
  int64_t r = std::min(AX + AGlyph.Width, AClip.Right), b = std::min(AY + AGlyph.Height, AClip.Bottom);
  if (!ADC->Bits || l >= r || t >= b) return;
  const int cb = GetBValue(AColor), cg = GetGValue(AColor), cr = GetRValue(AColor);
  for (int64_t y = t; y < b; ++y) {
    // Skips the coverage cut off by the clip: with AX = -3 and a clip starting at 0, l is 0 and
    // reading begins at column 3.
    const uint8_t *cov = AGlyph.Coverage.data() + (y - AY) * AGlyph.Width + (l - AX);
    uint8_t *p = ADC->Row(int32_t(y)) + l * 4;
    for (int64_t x = l; x < r; ++x, p += 4, ++cov) {
      int a = *cov;
      if (a == 0) continue;
      // Source-over, with 127 added to round to nearest: colour 255 over 100 at coverage 64 gives
      // 35420 / 255 = 138.9, stored as 139 and not 138.
      p[0] = uint8_t((cb * a + p[0] * (255 - a) + 127) / 255);
      p[1] = uint8_t((cg * a + p[1] * (255 - a) + 127) / 255);
      p[2] = uint8_t((cr * a + p[2] * (255 - a) + 127) / 255);
    }
  }
}

// Underline and strike-out bars of a run of text.
void DrawBars(TGdiDC *ADC, const TClip &AClip, TFontFace &AFace, int64_t AX, int64_t AWidth,
              int64_t ABaseline, COLORREF AColor) {
  if (AFace.Underline())
    Fill(ADC, AClip, AX, ABaseline + AFace.UnderlineOffset(), AX + AWidth,
         ABaseline + AFace.UnderlineOffset() + AFace.UnderlineThickness(), AColor);
  if (AFace.StrikeOut())
    Fill(ADC, AClip, AX, ABaseline + AFace.StrikeoutOffset(), AX + AWidth,
         ABaseline + AFace.StrikeoutOffset() + AFace.StrikeoutThickness(), AColor);
}

size_t TextLength(const WCHAR *AText) {
  size_t n = 0;
  while (AText[n])
    ++n;
  return n;
}

} // namespace

BOOL GetTextMetricsW(HDC ADC, TEXTMETRICW *AMetrics) {
  if (!ADC || !AMetrics) return FALSE;
  auto face = DCFace(ADC);
  if (!face) return FALSE;
  *AMetrics = face->TextMetrics();
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC ADC, const WCHAR *AText, int ACount, SIZE *ASize) {
  if (!ADC || !ASize || ACount < 0 || (ACount > 0 && !AText)) return FALSE;
  auto face = DCFace(ADC);
  if (!face) return FALSE;
  int64_t width = 0;
  // Empty text may come with a null pointer; it measures 0 wide and one cell high. The sum is
  // 64-bit and is capped below instead of wrapping.
  for (char32_t c : DecodeUtf16(std::u16string_view(AText ? AText : u"", size_t(ACount))))
    width += face->Advance(c);
  ASize->cx = LONG(std::min<int64_t>(width, 0x7FFFFFFF));
  ASize->cy = face->TextMetrics().tmHeight;
  return TRUE;
}

BOOL ExtTextOutW(HDC ADC, int AX, int AY, UINT AOptions, const RECT *ARect, const WCHAR *AText, UINT ACount,
                 const INT *ADx) {
  if (!ADC || (ACount > 0 && !AText) || ACount > 0x7FFFFFFFu) return FALSE;
  auto face = DCFace(ADC);
  if (!face) return FALSE;
  const TEXTMETRICW &tm = face->TextMetrics();

  // Code points with their advances and glyphs, all made before a pixel is touched: running out of memory
  // part way must leave the DC's pixels as they were.
  std::u16string_view units(AText ? AText : u"", ACount);
  struct TRun {
    char32_t Code;
    int64_t Advance;
    // Kept until the drawing loop, so the glyph a face returns has to stay in place while the
    // glyphs after it are fetched.
    const TGlyphBitmap *Glyph;
  };
  std::vector<TRun> runs;
  int64_t width = 0;
  for (size_t i = 0; i < units.size();) {
    // Decoded here because ADx is indexed by UTF-16 unit and a surrogate pair must take both of
    // its entries. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate
    // becomes U+FFFD.
    size_t n = (i + 1 < units.size() && units[i] >= 0xD800 && units[i] <= 0xDBFF && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF)
                   ? 2
                   : 1;
    char32_t c = n == 2 ? 0x10000 + ((char32_t(units[i]) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00)
                        : (units[i] >= 0xD800 && units[i] <= 0xDFFF ? char32_t(0xFFFD) : char32_t(units[i]));
    int64_t a = 0;
    if (ADx)
      for (size_t k = 0; k < n; ++k)
        a += ADx[i + k];
    else
      a = face->Advance(c);
    runs.push_back({c, a, &face->Glyph(c)});
    width += a;
    i += n;
  }
  if ((AOptions & ETO_OPAQUE) && ARect)
    Fill(ADC, DCClip(ADC), ARect->left, ARect->top, ARect->right, ARect->bottom, ADC->BkColor);

  int64_t x = AX, baseline;
  UINT align = ADC->TextAlign;
  // TA_CENTER contains the TA_RIGHT bit, so it is tested first and by equality; TA_BASELINE and
  // TA_BOTTOM below are related the same way. With ascent 12, descent 4 and AY 100, the baseline
  // is 112 for top, 96 for bottom and 100 for baseline alignment.
  if ((align & TA_CENTER) == TA_CENTER)
    x -= width / 2;
  else if (align & TA_RIGHT)
    x -= width;
  if ((align & TA_BASELINE) == TA_BASELINE)
    baseline = AY;
  else if (align & TA_BOTTOM)
    baseline = int64_t(AY) - tm.tmDescent;
  else
    baseline = int64_t(AY) + tm.tmAscent;

  TClip clip = DCClip(ADC);
  if ((AOptions & ETO_CLIPPED) && ARect) clip = Intersect(clip, *ARect);
  // The whole cell is filled before the first glyph, so a glyph reaching into its neighbour's
  // advance is not painted over.
  if (ADC->BkMode == OPAQUE)
    Fill(ADC, clip, x, baseline - tm.tmAscent, x + width, baseline + tm.tmDescent, ADC->BkColor);
  int64_t pen = x;
  for (const TRun &r : runs) {
    const TGlyphBitmap &g = *r.Glyph;
    if (g.Width > 0) BlendGlyph(ADC, clip, g, pen + g.Left, baseline - g.Top, ADC->TextColor);
    pen += r.Advance;
  }
  DrawBars(ADC, clip, *face, x, width, baseline, ADC->TextColor);
  return TRUE;
}

BOOL TextOutW(HDC ADC, int AX, int AY, const WCHAR *AText, int ACount) {
  if (ACount < 0) return FALSE;
  return ExtTextOutW(ADC, AX, AY, 0, nullptr, AText, UINT(ACount), nullptr);
}

int DrawTextW(HDC ADC, const WCHAR *AText, int ACount, RECT *ARect, UINT AFormat) {
  if (!ADC || !ARect || !AText) return 0;
  size_t count = ACount < 0 ? TextLength(AText) : size_t(ACount);
  auto face = DCFace(ADC);
  if (!face) return 0;
  TTextLayout layout =
      LayoutDrawText(*face, std::u16string_view(AText, count), *ARect, AFormat, TDrawTextRules::Gdi);
  if (AFormat & DT_CALCRECT) {
    *ARect = layout.Bounds;
    return layout.Result;
  }
  TClip clip = DCClip(ADC);
  // When the layout asks for no clip, text may run past ARect and is cut at the DC's edges alone.
  if (layout.Clipped) clip = Intersect(clip, layout.Clip);
  for (const TTextLine &line : layout.Lines) {
    if (ADC->BkMode == OPAQUE)
      Fill(ADC, clip, line.X, line.Top, int64_t(line.X) + line.Width, int64_t(line.Top) + layout.LineHeight,
           ADC->BkColor);
    for (uint32_t k = line.First; k < line.First + line.Count; ++k) {
      const TPlacedGlyph &p = layout.Glyphs[k];
      const TGlyphBitmap &g = face->Glyph(p.Code);
      if (g.Width > 0)
        BlendGlyph(ADC, clip, g, int64_t(p.X) + g.Left, int64_t(p.Baseline) - g.Top, ADC->TextColor);
    }
    DrawBars(ADC, clip, *face, line.X, line.Width, int64_t(line.Top) + face->TextMetrics().tmAscent,
             ADC->TextColor);
  }
  return layout.Result;
}
