/*
 * Turns font creation values into a face from the shared font service, then lays out UTF-16 text
 * against that face and has the glyph atlas build the quads to draw. Preloading fills the same
 * atlas ahead of drawing, so both paths share its space.
 */
#include "platform/text/AtlasFont.h"

#include <algorithm>

namespace {

// A negative count, not just -1, means the text runs up to its terminating zero.
std::u16string_view TextOf(const WCHAR *AText, INT ACount) {
  if (ACount >= 0) return std::u16string_view(AText, size_t(ACount));
  size_t n = 0;
  while (AText[n])
    ++n;
  return std::u16string_view(AText, n);
}

} // namespace

std::unique_ptr<TAtlasFont> TAtlasFont::Create(INT AHeight, UINT AWidth, UINT AWeight, BOOL AItalic,
                                               DWORD ACharSet, DWORD AOutputPrecision, DWORD AQuality,
                                               DWORD APitchAndFamily, const WCHAR *AFaceName) {
  LOGFONTW lf;
  lf.lfHeight = AHeight;
  // Capped so the cast cannot turn negative: 0x80000000 would, and the font service would clamp
  // that to 0, its natural width.
  lf.lfWidth = LONG(std::min<UINT>(AWidth, 0x7FFFFFFF));
  lf.lfWeight = LONG(std::min<UINT>(AWeight, 1000));
  lf.lfItalic = AItalic ? 1 : 0;
  lf.lfCharSet = BYTE(ACharSet);
  lf.lfOutPrecision = BYTE(AOutputPrecision);
  lf.lfQuality = BYTE(AQuality);
  lf.lfPitchAndFamily = BYTE(APitchAndFamily);
  for (int i = 0; AFaceName && AFaceName[i] && i < LF_FACESIZE - 1; ++i)
    lf.lfFaceName[i] = AFaceName[i];
  std::shared_ptr<TFontFace> face = TFontService::Instance().Face(lf);
  if (!face) return nullptr;
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<TAtlasFont>(new TAtlasFont(lf, std::move(face)));
}

INT TAtlasFont::DrawText(const WCHAR *AText, INT ACount, RECT *ARect, DWORD AFormat,
                         std::vector<TAtlasQuad> &AQuads) {
  AQuads.clear();
  if (!AText) return 0;
  const std::u16string_view text = TextOf(AText, ACount);
  RECT rect = ARect ? *ARect : RECT{};
  constexpr DWORD kAlignments = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM;
  if (!ARect) {
    AFormat = (AFormat | DT_NOCLIP) & ~DWORD(DT_WORDBREAK);
    // The text's own box from the origin is the rectangle its lines align in.
    if (AFormat & kAlignments)
      rect = LayoutDrawText(FAtlas.Face(), text, rect, AFormat & ~kAlignments, TDrawTextRules::D3DX).Bounds;
  }
  TTextLayout layout = LayoutDrawText(FAtlas.Face(), text, rect, AFormat, TDrawTextRules::D3DX);
  if (AFormat & DT_CALCRECT) {
    if (ARect) *ARect = layout.Bounds;
    return layout.Result;
  }
  AQuads = FAtlas.BuildQuads(layout);
  return layout.Result;
}

bool TAtlasFont::PreloadCharacters(UINT AFirst, UINT ALast) {
  if (ALast < AFirst) return true;
  return FAtlas.Preload(char32_t(AFirst), char32_t(ALast));
}

bool TAtlasFont::PreloadText(const WCHAR *AText, INT ACount) {
  if (!AText) return false;
  bool all = true;
  // Preload stands before "&& all" so that one failure does not stop later characters from being
  // loaded.
  for (char32_t c : DecodeUtf16(TextOf(AText, ACount)))
    all = FAtlas.Preload(c, c) && all;
  return all;
}
