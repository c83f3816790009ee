// The text methods of the drawing device: measuring and drawing with the write font, a D3DX font or the
// glyph-cache font, with an optional background box and a shadow.
#include <algorithm>
#include <climits>
#include <cmath>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRFastDirectXFont.h"
#include "platform/win/CodePage.h"

namespace {

// The font record of the device's write font and its scale; nil when the ID names no live font.
struct TWriteFont {
  ID3DXFont *D3DX = nullptr;
  IZRFastDirectXFont *Fast = nullptr;
  float Scale = 1;
  explicit operator bool() const { return D3DX || Fast; }
};

TWriteFont WriteFontOf(const TZRDirectX &ADevice) {
  TWriteFont r;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr) return r;
  double scale = 1;
  PZRDirectXFont rec = mgr->GetFont(ADevice.WriteFont(), scale);
  if (!rec || rec->Deleted) return r;
  r.D3DX = rec->Font.Get();
  r.Fast = r.D3DX ? nullptr : rec->FastFont.Get();
  r.Scale = float(scale);
  return r;
}

// Alpha blending on for as long as it lives; off afterwards, also after an exception.
class TAlphaBlendScope {
public:
  explicit TAlphaBlendScope(TZRDirectX &ADevice) : FDevice(ADevice) { FDevice.SetAlphaBlend(true); }
  ~TAlphaBlendScope() { FDevice.SetAlphaBlend(false); }
  TAlphaBlendScope(const TAlphaBlendScope &) = delete;
  TAlphaBlendScope &operator=(const TAlphaBlendScope &) = delete;

private:
  TZRDirectX &FDevice;
};

// The box the text takes in ARect: DT_CALCRECT of the D3DX font, or the fast font's layout in whole pixels.
TRect MeasureBox(const TWriteFont &AFont, const std::string &AText, const TRect &ARect, uint32_t AFormat,
                 ID3DXSprite *ASprite, uint32_t AColor) {
  if (AFont.D3DX) {
    TRect r = ARect;
    D3DXFontDrawText(AFont.D3DX, ASprite, AText, &r, AFormat | DT_CALCRECT, AColor);
    return r;
  }
  return TRect(AFont.Fast->LayoutText(AText, TZRDXRect(ARect), AFormat, AFont.Scale).Rect);
}

// An edge moved by ADelta, kept within the integer range: a rectangle at the range's end moves to the end
// rather than wrapping round to the other one.
LONG Moved(LONG AEdge, int64_t ADelta) {
  return LONG(std::clamp<int64_t>(int64_t(AEdge) + ADelta, INT32_MIN, INT32_MAX));
}

// The rows of the write font, in pixels: the height of one character's box.
int32_t RowHeight(const TWriteFont &AFont) {
  const TRect r = MeasureBox(AFont, "X", TRect{0, 0, 0, 0}, 0, nullptr, 0);
  return std::max<int32_t>(r.bottom - r.top, 1);
}

// What of AText the device's current output (its viewport) can show, laid out with AFormat
// (ZRTextThatCanShow): AText itself when it fits at any rate, else the cut text in AStorage.
const std::string &ShownText(const TZRDirectX &ADevice, const TWriteFont &AFont, const std::string &AText,
                             uint32_t AFormat, std::string &AStorage) {
  D3DVIEWPORT9 view{};
  IDirect3DDevice9 *device = ADevice.D3DDevice();
  if (!device || FAILED(device->GetViewport(&view))) return AText;
  const int32_t w = int32_t(std::min<DWORD>(view.Width, INT32_MAX)), h = int32_t(std::min<DWORD>(view.Height, INT32_MAX));
  if (!ZRTextMayNotFit(AText.size(), ZRTextRoomOf(w, h, 1, AFormat))) return AText;
  AStorage = ZRTextThatCanShow(AText, ZRTextRoomOf(w, h, RowHeight(AFont), AFormat));
  return AStorage;
}

void LogIfFailed(HRESULT AResult) {
  if (AResult < 0) LogDirectXError(AResult);
}

} // namespace

TZRDXRect TZRDirectX::GetTextRect(const std::string &AText, const TZRDXRect &TextRect, uint32_t Format) {
  const TWriteFont font = WriteFontOf(*this);
  if (!font) return TZRDXRect();
  std::string cut;
  const std::string &Text = ShownText(*this, font, AText, Format, cut);
  if (font.D3DX) return TZRDXRect(MeasureBox(font, Text, TRect(TextRect), Format, nullptr, 0));
  return font.Fast->LayoutText(Text, TextRect, Format, font.Scale).Rect;
}

TRect TZRDirectX::GetTextRectW(const std::u16string &AText, TRectArray &ACharRects) {
  ACharRects.clear();
  TRect result{0, 0, 0, 0};
  const TWriteFont font = WriteFontOf(*this);
  if (!font) return result;
  // Measured one character at a time, in one row: no more characters than the output has pixels across.
  D3DVIEWPORT9 view{};
  const bool hasView = D3DDevice() && SUCCEEDED(D3DDevice()->GetViewport(&view));
  const TZRTextRoom room = ZRTextRoomOf(int32_t(std::min<DWORD>(view.Width, INT32_MAX)), 1, 1, DT_SINGLELINE);
  std::u16string cut;
  const bool whole = !hasView || !ZRTextMayNotFit(AText.size(), room);
  if (!whole) cut = ZRTextThatCanShow(AText, room);
  const std::u16string &Text = whole ? AText : cut;
  ACharRects.resize(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    TRect &r = ACharRects[i];
    r = TRect{0, 0, INT_MAX, INT_MAX};
    if (font.D3DX) {
      const WCHAR one[2] = {Text[i], 0};
      font.D3DX->DrawTextW(nullptr, one, -1, &r, DT_CALCRECT, 0);
    } else {
      // The glyph-cache font has no D3DX font to ask: its layout of the one character measures it.
      const TZRDXRect box =
          font.Fast->LayoutText(Utf16ToUtf8(std::u16string_view(&Text[i], 1)), TZRDXRect(r), 0, font.Scale)
              .Rect;
      r = TRect{0, 0, LONG(std::ceil(box.GetWidth())), LONG(std::ceil(box.GetHeight()))};
    }
    if (r.right == r.left) r.right = r.left + FontHeight();
    result.right += r.right - r.left;
    result.bottom = std::max(result.bottom, r.bottom - r.top);
  }
  return result;
}

void TZRDirectX::RenderText(const std::string &Text, const TRect &TextRect, uint32_t Format, bool PaintBackground,
                            bool ACropRect) {
  RenderTextColor(Text, TextRect, Format, PaintBackground, ZRTextColor, ZRTextBackColor, ZRTextBorderColor, true,
                  nullptr, ACropRect);
}

void TZRDirectX::RenderTextColor(const std::string &AText, const TRect &TextRect, uint32_t Format,
                                 bool PaintBackground, uint32_t ATextColor, uint32_t ABackColor,
                                 uint32_t ABackBorder, bool ARenderText, ID3DXSprite *ASprite, bool ACropRect) {
  const TWriteFont font = WriteFontOf(*this);
  if (!font) return;
  std::string cut;
  const std::string &Text = ShownText(*this, font, AText, Format, cut);
  SetTexture(-1);
  if (PaintBackground) {
    TRect r = MeasureBox(font, Text, TextRect, Format, ASprite, ATextColor);
    r.right = std::min(r.right, TextRect.right);
    if (ACropRect) r = IntersectRects(r, TextRect);
    r.right = Moved(r.right, 3);
    TAlphaBlendScope blend(*this);
    RenderTexturedRect(TZRDXRect(r), ABackColor);
    RenderRect(TZRDXRect(r), ABackBorder, false);
  }
  if (!ARenderText) return;
  if (font.D3DX) {
    TRect r = TextRect;
    r.left = Moved(r.left, 2);
    LogIfFailed(D3DXFontDrawText(font.D3DX, ASprite, Text, &r, Format, ATextColor));
    return;
  }
  TZRTextInfo &layout = font.Fast->LayoutText(Text, TZRDXRect(TextRect), Format, font.Scale);
  layout.Rect.SetLeft(layout.Rect.FLeft + 2);
  LogIfFailed(font.Fast->DrawText(Text, layout, ATextColor, 0));
}

void TZRDirectX::RenderTextColorShadow(const std::string &AText, const TRect &TextRect, uint32_t Format,
                                       uint32_t ATextColor, uint32_t AShadowColor, const TPoint &AShadowOffset,
                                       ID3DXSprite *ASprite, bool) {
  const TWriteFont font = WriteFontOf(*this);
  if (!font) return;
  std::string cut;
  const std::string &Text = ShownText(*this, font, AText, Format, cut);
  SetTexture(-1);
  if (font.D3DX) {
    TRect r = TextRect;
    INT result = D3DXFontDrawText(font.D3DX, ASprite, Text, &r, Format, AShadowColor);
    if (result > 0) {
      r = TRect{Moved(TextRect.left, AShadowOffset.x), Moved(TextRect.top, AShadowOffset.y),
                Moved(TextRect.right, AShadowOffset.x), Moved(TextRect.bottom, AShadowOffset.y)};
      result = D3DXFontDrawText(font.D3DX, ASprite, Text, &r, Format, ATextColor);
    }
    LogIfFailed(result);
    return;
  }
  TZRTextInfo &layout = font.Fast->LayoutText(Text, TZRDXRect(TextRect), Format, font.Scale);
  HRESULT hr = font.Fast->DrawText(Text, layout, AShadowColor, 0);
  if (SUCCEEDED(hr)) {
    layout.Rect.SetLeft(layout.Rect.FLeft + float(AShadowOffset.x));
    layout.Rect.SetTop(layout.Rect.FTop + float(AShadowOffset.y));
    hr = font.Fast->DrawText(Text, layout, ATextColor, 0);
  }
  LogIfFailed(hr);
}

void TZRDirectX::RenderTextColorCalc(const std::string &AText, TZRDXRect &TextRect, uint32_t Format,
                                     bool PaintBackground, uint32_t ATextColor, uint32_t ABackColor,
                                     uint32_t ABackBorder) {
  const TWriteFont font = WriteFontOf(*this);
  if (!font) return;
  std::string cut;
  const std::string &Text = ShownText(*this, font, AText, Format, cut);
  SetTexture(-1);
  // A D3DX font is measured even without a background, so that TextRect always reports the text's box.
  TRect r{};
  if (PaintBackground || font.D3DX) r = MeasureBox(font, Text, TRect(TextRect), Format, nullptr, ATextColor);
  if (PaintBackground) {
    // The caller's edge may lie beyond the integer range (or be no number): it limits the box only where it
    // is smaller, and never through a conversion that cannot hold it.
    const double right = std::nearbyint(double(TextRect.FRight));
    if (!std::isnan(right)) r.right = LONG(std::min(double(r.right), std::max(right, double(INT32_MIN))));
    r.right = Moved(r.right, 3);
    {
      TAlphaBlendScope blend(*this);
      RenderTexturedRect(TZRDXRect(r), ABackColor);
    }
    RenderRect(TZRDXRect(r), ABackBorder, true);
  }
  if (font.D3DX) {
    TextRect = TZRDXRect(r);
    TRect d = r;
    d.left = Moved(d.left, 2);
    LogIfFailed(D3DXFontDrawText(font.D3DX, nullptr, Text, &d, Format, ATextColor));
    return;
  }
  TZRTextInfo &layout = font.Fast->LayoutText(Text, TextRect, Format, font.Scale);
  TextRect = layout.Rect;
  layout.Rect.SetLeft(layout.Rect.FLeft + 2);
  LogIfFailed(font.Fast->DrawText(Text, layout, ATextColor, 0));
}
