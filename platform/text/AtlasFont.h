// The text side of a Direct3D font: a face made from the font's creation values, its glyph atlas, and
// DrawText with the Direct3D rules (TextLayout.h). The device font owns one, keeps a texture per atlas
// page (uploading what TGlyphAtlas::TakeDirtyRect reports, and everything again when the atlas's
// generation changes or the device was reset), and draws the quads it hands out in the text colour.
// Like the font object it serves, it is used by one thread at a time.
#pragma once
#include <memory>
#include <vector>

#include "platform/text/FontService.h"
#include "platform/text/GlyphAtlas.h"
#include "platform/text/TextLayout.h"

class TAtlasFont {
public:
  // The values of a Direct3D font's creation (those of CreateFontW); nullptr when no font can be loaded.
  static std::unique_ptr<TAtlasFont> Create(INT AHeight, UINT AWidth, UINT AWeight, BOOL AItalic,
                                            DWORD ACharSet, DWORD AOutputPrecision, DWORD AQuality,
                                            DWORD APitchAndFamily, const WCHAR *AFaceName);
  const LOGFONTW &LogFont() const { return FLogFont; }
  const TEXTMETRICW &TextMetrics() const { return FAtlas.Face().TextMetrics(); }
  TGlyphAtlas &Atlas() { return FAtlas; }

  // Lays out ACount UTF-16 units of AText (-1: up to its terminating zero) in *ARect and gives the quads
  // to draw in AQuads. Without a rectangle the text takes its own box from (0, 0): its lines align in
  // that box (the widest line starts at 0), nothing wraps and nothing is clipped. With
  // DT_CALCRECT, *ARect becomes the box the text takes and nothing is to be drawn. Answers the text
  // height; 0 with no quads for a missing text.
  INT DrawText(const WCHAR *AText, INT ACount, RECT *ARect, DWORD AFormat, std::vector<TAtlasQuad> &AQuads);
  // Rasterise characters into the atlas ahead of use; false when they do not all fit.
  bool PreloadCharacters(UINT AFirst, UINT ALast);
  bool PreloadText(const WCHAR *AText, INT ACount);

private:
  TAtlasFont(const LOGFONTW &ALogFont, std::shared_ptr<TFontFace> AFace)
      : FLogFont(ALogFont), FAtlas(std::move(AFace)) {}
  LOGFONTW FLogFont;
  TGlyphAtlas FAtlas;
};
