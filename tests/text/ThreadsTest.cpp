// The font service is shared by every thread that draws text: faces, glyph caches and file look-ups are
// used at once from many threads, each with its own DCs.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "TextTestUtil.h"
#include "platform/text/FontService.h"
#include "platform/text/GdiPlus.h"
#include "platform/text/GdiText.h"
#include "platform/text/GlyphAtlas.h"
#include "platform/text/TextLayout.h"

using texttest::TSurface;

namespace {

// Draws the same text with GDI and GDI+ and returns the pixels.
std::vector<uint8_t> Render(const std::u16string &AText) {
  TSurface s(160, 60);
  HFONT f = CreateFontW(15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
  SelectObject(s.DC, f);
  SetTextColor(s.DC, RGB(255, 255, 255));
  SetBkMode(s.DC, TRANSPARENT);
  RECT r{0, 0, 160, 30};
  DrawTextW(s.DC, AText.c_str(), -1, &r, DT_WORDBREAK | DT_CENTER);
  SelectObject(s.DC, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
  Gdiplus::FontFamily family(u"Arial");
  Gdiplus::GraphicsPath path;
  path.AddString(AText.c_str(), -1, &family, Gdiplus::FontStyleBold, 14, Gdiplus::RectF(0, 30, 160, 30),
                 nullptr);
  Gdiplus::Graphics g(s.DC);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  Gdiplus::Pen pen{Gdiplus::Color(0xFF00FF00u), 2};
  Gdiplus::SolidBrush brush{Gdiplus::Color(0xFFFF0000u)};
  g.DrawPath(&pen, &path);
  g.FillPath(&brush, &path);
  return s.Rgb();
}

TEST(TextThreads, SharedFacesDrawTheSameEverywhere) {
  const std::u16string common = u"Camera lost \u00E9\u00E8 0123";
  constexpr int Threads = 8;
  std::vector<std::vector<uint8_t>> results(Threads);
  std::latch start(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Characters of its own put new glyphs into the shared caches while others read them.
      std::u16string own;
      for (int k = 0; k < 40; ++k)
        own.push_back(char16_t(0x0400 + t * 40 + k));
      Render(own);
      results[size_t(t)] = Render(common);
      // Fonts of other sizes come and go, so faces are made and freed at the same time.
      for (int h = 10; h < 20; ++h) {
        HFONT f = CreateFontW(-(h + t), 0, 0, 0, FW_NORMAL, t & 1, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                              t & 2 ? u"Courier New" : u"Times New Roman");
        TSurface s(40, 20);
        SelectObject(s.DC, f);
        SIZE ext{};
        EXPECT_TRUE(GetTextExtentPoint32W(s.DC, own.c_str(), int(own.size()), &ext));
        TGlyphAtlas atlas(GetFontFace(f));
        atlas.BuildQuads(
            LayoutDrawText(atlas.Face(), own, RECT{0, 0, 100, 100}, DT_WORDBREAK, TDrawTextRules::D3DX));
        SelectObject(s.DC, GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
      }
    });
  for (auto &th : threads)
    th.join();
  const std::vector<uint8_t> reference = Render(common);
  size_t inked = 0;
  for (uint8_t v : reference)
    inked += v != 0;
  EXPECT_GT(inked, 100u);
  for (int t = 0; t < Threads; ++t)
    EXPECT_EQ(results[size_t(t)], reference) << "thread " << t;
}

} // namespace
