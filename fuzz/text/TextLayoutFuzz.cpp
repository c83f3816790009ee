// Any text with any DrawText format, rectangle and font size is laid out, measured and drawn by GDI, by
// the glyph atlas and as a GDI+ path, into small pixel buffers: nothing may be written outside them. The
// atlas of a Direct3D font holds, draws and pays for the glyphs the rectangle shows, for a text of any
// length up to the input's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/text/FontService.h"
#include "platform/text/GdiPlus.h"
#include "platform/text/GdiText.h"
#include "platform/text/GlyphAtlas.h"
#include "platform/text/TextLayout.h"

namespace {

constexpr int Width = 48, Height = 32;

struct TInput {
  const uint8_t *Data;
  size_t Size;
  size_t Pos = 0;
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
};

// A broken rule is a finding: it is named and the program stops.
void Check(bool ACond, const char *ARule) {
  if (ACond) return;
  std::fprintf(stderr, "text layout fuzz: rule broken: %s\n", ARule);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TInput in{data, size};
  UINT format = UINT(in.Byte()) | UINT(in.Byte()) << 8;
  RECT rect{int8_t(in.Byte()), int8_t(in.Byte()), 0, 0};
  rect.right = rect.left + int8_t(in.Byte()) * 2;
  rect.bottom = rect.top + int8_t(in.Byte());
  int height = int8_t(in.Byte()) % 48;
  uint8_t options = in.Byte();
  uint8_t em = in.Byte();
  std::u16string text;
  while (in.Pos + 1 < in.Size) {
    char16_t c = char16_t(in.Byte());
    c = char16_t(c | char16_t(in.Byte()) << 8);
    text.push_back(c);
  }

  // GDI on a DIB section, measuring then drawing.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = Width;
  bi.bmiHeader.biHeight = (options & 1) ? Height : -Height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bmp);
  HFONT font = CreateFontW(height, (options & 2) ? 5 : 0, 0, 0, (options & 4) ? FW_BOLD : FW_NORMAL,
                           options & 8, options & 16, options & 32, DEFAULT_CHARSET, 0, 0, 0, 0,
                           (options & 64) ? u"Courier New" : u"Arial");
  SelectObject(dc, font);
  SetBkMode(dc, (options & 128) ? OPAQUE : TRANSPARENT);
  RECT r = rect;
  DrawTextW(dc, text.c_str(), int(text.size()), &r, format);
  r = rect;
  DrawTextW(dc, text.c_str(), int(text.size()), &r, format & ~DT_CALCRECT);
  SetTextAlign(dc, UINT(em) & (TA_CENTER | TA_BASELINE));
  std::vector<INT> dx(text.size());
  for (size_t i = 0; i < dx.size(); ++i)
    dx[i] = int(text[i] % 23) - 5;
  ExtTextOutW(dc, rect.left, rect.top, (format >> 8) & (ETO_OPAQUE | ETO_CLIPPED), &rect, text.data(),
              UINT(text.size()), (em & 1) ? dx.data() : nullptr);

  // The atlas of a Direct3D font, with small pages so that they fill up.
  if (std::shared_ptr<TFontFace> face = GetFontFace(font)) {
    TGlyphAtlas atlas(face, (options & 1) ? 64 : 0);
    TTextLayout layout = LayoutDrawText(*face, text, rect, format, TDrawTextRules::D3DX);
    // What the rectangle shows, worked out here: the placed glyphs with pixels inside the clip, and how many
    // different glyphs they are.
    size_t shown = 0;
    std::set<uint32_t> distinct;
    bool fitPage = true;
    for (const TPlacedGlyph &p : layout.Glyphs) {
      const TGlyphBitmap &g = face->Glyph(p.Code);
      if (g.Width <= 0 || g.Height <= 0) continue;
      const int64_t l = int64_t(p.X) + g.Left, t = int64_t(p.Baseline) - g.Top;
      if (layout.Clipped && (std::max<int64_t>(l, layout.Clip.left) >= std::min<int64_t>(l + g.Width, layout.Clip.right) ||
                             std::max<int64_t>(t, layout.Clip.top) >= std::min<int64_t>(t + g.Height, layout.Clip.bottom)))
        continue;
      ++shown;
      distinct.insert(face->GlyphIndex(p.Code));
      fitPage = fitPage && g.Width < atlas.PageSize() && g.Height < atlas.PageSize();
    }
    std::vector<TAtlasQuad> quads = atlas.BuildQuads(layout);
    // The atlas's work is what the rectangle shows, whatever the length of the text: a page at most for each
    // different glyph shown, and never emptied while they fit (each fits a page of its own).
    Check(atlas.PageCount() <= distinct.size(), "the atlas makes pages only for the glyphs the rectangle shows");
    if (fitPage && distinct.size() <= TGlyphAtlas::MaxPages) {
      Check(atlas.Generation() == 0, "an atlas that holds every glyph shown is not emptied");
      Check(quads.size() == shown, "every glyph the rectangle shows is drawn");
    }
    std::vector<uint8_t> target(size_t(Width) * Height * 4);
    CompositeQuads(atlas, quads, 0xFFFFFFFFu, target.data(), Width * 4, Width, Height);
    for (size_t p = 0; p < atlas.PageCount(); ++p)
      atlas.TakeDirtyRect(p);
  }

  // GDI+ outlined text.
  {
    Gdiplus::FontFamily family((options & 64) ? u"Courier New" : u"Arial");
    Gdiplus::StringFormat sf(INT(format >> 4) & 0x3003);
    sf.SetAlignment(Gdiplus::StringAlignment(options % 3));
    sf.SetLineAlignment(Gdiplus::StringAlignment((options / 3) % 3));
    Gdiplus::GraphicsPath path((options & 2) ? Gdiplus::FillModeWinding : Gdiplus::FillModeAlternate);
    path.AddString(text.c_str(), INT(text.size()), &family, (options >> 2) & 15, Gdiplus::REAL(em % 64 + 1),
                   Gdiplus::RectF(Gdiplus::REAL(rect.left), Gdiplus::REAL(rect.top),
                                  Gdiplus::REAL(rect.right - rect.left),
                                  Gdiplus::REAL(rect.bottom - rect.top)),
                   &sf);
    Gdiplus::Graphics g(dc);
    g.SetSmoothingMode((options & 1) ? Gdiplus::SmoothingModeAntiAlias : Gdiplus::SmoothingModeNone);
    Gdiplus::Pen pen{Gdiplus::Color(0x80FF0000u), Gdiplus::REAL(em % 7)};
    Gdiplus::SolidBrush brush{Gdiplus::Color(0xC00000FFu)};
    g.DrawPath(&pen, &path);
    g.FillPath(&brush, &path);
  }

  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteDC(dc);
  DeleteObject(font);
  DeleteObject(bmp);
  return 0;
}
