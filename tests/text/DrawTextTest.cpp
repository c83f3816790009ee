// The DrawText layout (both rule sets), GDI's DrawTextW, and the glyph atlas of the Direct3D fonts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TextTestUtil.h"
#include "platform/text/AtlasFont.h"
#include "platform/text/FontService.h"
#include "platform/text/GdiText.h"
#include "platform/text/GlyphAtlas.h"
#include "platform/text/TextLayout.h"

using texttest::TSurface;

namespace {

std::shared_ptr<TFontFace> FaceOf(const char16_t *AName, LONG AHeight) {
  LOGFONTW lf;
  lf.lfHeight = AHeight;
  lf.lfWeight = FW_NORMAL;
  for (int i = 0; AName[i]; ++i)
    lf.lfFaceName[i] = AName[i];
  return TFontService::Instance().Face(lf);
}

std::string LineText(const TTextLayout &ALayout, const TTextLine &ALine) {
  std::string s;
  for (uint32_t k = ALine.First; k < ALine.First + ALine.Count; ++k)
    s.push_back(char(ALayout.Glyphs[k].Code));
  return s;
}

// A monospaced face makes every width a multiple of one advance W; heights are multiples of the cell H.
class DrawTextLayout : public ::testing::Test {
protected:
  void SetUp() override {
    Face = FaceOf(u"Courier New", -12);
    ASSERT_NE(Face, nullptr);
    W = Face->Advance(U'a');
    H = Face->TextMetrics().tmHeight;
    Ave = Face->TextMetrics().tmAveCharWidth;
    ASSERT_EQ(Face->Advance(U'W'), W);
    ASSERT_EQ(Face->Advance(U' '), W);
  }
  std::shared_ptr<TFontFace> Face;
  int W = 0, H = 0, Ave = 0;
};

TEST_F(DrawTextLayout, Cases) {
  using R = TDrawTextRules;
  struct TCase {
    const char *Name;
    const char16_t *Text;
    UINT Format;
    int RectChars, RectLines; // the rectangle, in advances and cells
    R Rules;
    std::vector<std::string> Lines;
    std::vector<int> LineX; // in advances from the rectangle's left edge
    int TopLines;           // first line's top, in cells from the rectangle's top
    int Result;             // in cells
  } cases[] = {
      {"crlf", u"AB\r\nC", 0, 10, 5, R::D3DX, {"AB", "C"}, {0, 0}, 0, 2},
      {"lone lf", u"A\nB", 0, 10, 5, R::D3DX, {"A", "B"}, {0, 0}, 0, 2},
      {"lone cr", u"A\rB", 0, 10, 5, R::Gdi, {"A", "B"}, {0, 0}, 0, 2},
      {"lf cr is one break", u"A\n\rB", 0, 10, 5, R::D3DX, {"A", "B"}, {0, 0}, 0, 2},
      {"cr cr is two", u"A\r\rB", 0, 10, 5, R::D3DX, {"A", "", "B"}, {0, 0, 0}, 0, 3},
      {"trailing break", u"AB\r\n", 0, 10, 5, R::D3DX, {"AB"}, {0}, 0, 1},
      {"single line", u"AB\r\nC", DT_SINGLELINE, 10, 5, R::D3DX, {"ABC"}, {0}, 0, 1},
      {"wrap", u"aaaa bbbb", DT_WORDBREAK, 6, 5, R::D3DX, {"aaaa", "bbbb"}, {0, 0}, 0, 2},
      {"fits", u"aaaa bbbb", DT_WORDBREAK, 9, 5, R::D3DX, {"aaaa bbbb"}, {0}, 0, 1},
      {"long word stays whole", u"aaaaaaaa bb", DT_WORDBREAK, 4, 5, R::Gdi, {"aaaaaaaa", "bb"}, {0, 0}, 0, 2},
      {"blanks at the wrap go", u"aa   bb", DT_WORDBREAK, 4, 5, R::D3DX, {"aa", "bb"}, {0, 0}, 0, 2},
      {"no width, no wrap", u"aa bb", DT_WORDBREAK, 0, 5, R::D3DX, {"aa bb"}, {0}, 0, 1},
      {"centre", u"ab\r\nabcd", DT_CENTER, 10, 5, R::D3DX, {"ab", "abcd"}, {4, 3}, 0, 2},
      {"right", u"ab\r\nabcd", DT_RIGHT, 10, 5, R::Gdi, {"ab", "abcd"}, {8, 6}, 0, 2},
      {"too wide to centre", u"abcdef", DT_CENTER, 2, 5, R::D3DX, {"abcdef"}, {-2}, 0, 1},
      {"d3dx vcentre", u"ab\r\ncd", DT_VCENTER, 10, 6, R::D3DX, {"ab", "cd"}, {0, 0}, 2, 2},
      {"d3dx bottom", u"ab\r\ncd", DT_BOTTOM, 10, 6, R::D3DX, {"ab", "cd"}, {0, 0}, 4, 2},
      {"gdi vcentre needs one line", u"ab\r\ncd", DT_VCENTER, 10, 6, R::Gdi, {"ab", "cd"}, {0, 0}, 0, 2},
      {"gdi bottom single line", u"ab", DT_BOTTOM | DT_SINGLELINE, 10, 6, R::Gdi, {"ab"}, {0}, 5, 6},
      {"tabs expanded", u"a\tb", DT_EXPANDTABS, 20, 5, R::D3DX, {"a\tb"}, {0}, 0, 1},
      {"empty", u"", DT_CENTER | DT_VCENTER, 10, 5, R::D3DX, {}, {}, 0, 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    RECT rect{10, 20, 10 + c.RectChars * W, 20 + c.RectLines * H};
    TTextLayout l = LayoutDrawText(*Face, c.Text, rect, c.Format, c.Rules);
    ASSERT_EQ(l.Lines.size(), c.Lines.size());
    for (size_t i = 0; i < l.Lines.size(); ++i) {
      std::string want = c.Lines[i];
      std::erase(want, '\t'); // control characters are not placed
      EXPECT_EQ(LineText(l, l.Lines[i]), want);
      EXPECT_EQ(l.Lines[i].X, rect.left + c.LineX[i] * W);
      EXPECT_EQ(l.Lines[i].Top, rect.top + (c.TopLines + int(i)) * H);
    }
    EXPECT_EQ(l.Result, c.Result * H);
  }
}

TEST_F(DrawTextLayout, WrappedWidthsTabsAndGlyphPositions) {
  RECT rect{0, 0, 6 * W, 100};
  TTextLayout l = LayoutDrawText(*Face, u"aaaa bbbb", rect, DT_WORDBREAK, TDrawTextRules::D3DX);
  ASSERT_EQ(l.Lines.size(), 2u);
  EXPECT_EQ(l.Lines[0].Width, 4 * W); // the blank at the wrap does not count
  EXPECT_EQ(l.Glyphs[l.Lines[1].First].X, 0);
  EXPECT_EQ(l.Glyphs[0].Baseline, Face->TextMetrics().tmAscent);
  // A tab stop every eight average widths; without DT_EXPANDTABS a tab takes no room.
  TTextLayout tabbed = LayoutDrawText(*Face, u"a\tb", rect, DT_EXPANDTABS, TDrawTextRules::D3DX);
  EXPECT_EQ(tabbed.Glyphs[1].X, 8 * Ave);
  TTextLayout plain = LayoutDrawText(*Face, u"a\tb", rect, 0, TDrawTextRules::D3DX);
  EXPECT_EQ(plain.Glyphs[1].X, W);
}

TEST_F(DrawTextLayout, CalcRectAndClipping) {
  RECT rect{10, 20, 10 + 10 * W, 20 + 6 * H};
  // Direct3D: the aligned box the text takes.
  TTextLayout d3d = LayoutDrawText(*Face, u"ab\r\nabcd", rect, DT_CENTER | DT_VCENTER, TDrawTextRules::D3DX);
  EXPECT_EQ(d3d.Bounds.left, rect.left + 3 * W);
  EXPECT_EQ(d3d.Bounds.right, rect.left + 7 * W);
  EXPECT_EQ(d3d.Bounds.top, rect.top + 2 * H);
  EXPECT_EQ(d3d.Bounds.bottom, rect.top + 4 * H);
  // GDI: left and top stay, the widest line and the height give right and bottom.
  TTextLayout gdi = LayoutDrawText(*Face, u"ab\r\nabcd", rect, DT_CENTER | DT_VCENTER, TDrawTextRules::Gdi);
  EXPECT_EQ(gdi.Bounds.left, rect.left);
  EXPECT_EQ(gdi.Bounds.top, rect.top);
  EXPECT_EQ(gdi.Bounds.right, rect.left + 4 * W);
  EXPECT_EQ(gdi.Bounds.bottom, rect.top + 2 * H);
  // An empty text takes no room.
  TTextLayout empty = LayoutDrawText(*Face, u"", rect, DT_CENTER, TDrawTextRules::D3DX);
  EXPECT_EQ(empty.Bounds.left, rect.left);
  EXPECT_EQ(empty.Bounds.right, rect.left);
  EXPECT_EQ(empty.Bounds.bottom, rect.top);
  // Clipped to the rectangle unless DT_NOCLIP.
  EXPECT_TRUE(d3d.Clipped);
  EXPECT_EQ(d3d.Clip.right, rect.right);
  EXPECT_FALSE(LayoutDrawText(*Face, u"a", rect, DT_NOCLIP, TDrawTextRules::D3DX).Clipped);
  // A line height with external leading.
  TTextLayout lead = LayoutDrawText(*Face, u"a\nb", rect, DT_EXTERNALLEADING, TDrawTextRules::D3DX);
  EXPECT_EQ(lead.LineHeight, H + Face->TextMetrics().tmExternalLeading);
}

TEST(GdiDrawText, DrawsClipsAndMeasures) {
  TSurface s(100, 60);
  LOGFONTW lf;
  lf.lfHeight = -14;
  for (int i = 0; u"Arial"[i]; ++i)
    lf.lfFaceName[i] = u"Arial"[i];
  HFONT f = CreateFontIndirectW(&lf);
  SelectObject(s.DC, f);
  SetTextColor(s.DC, RGB(255, 255, 255));
  SetBkMode(s.DC, TRANSPARENT);
  RECT r{10, 10, 40, 30};
  RECT calc = r;
  int h = DrawTextW(s.DC, u"Wide text here", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  TEXTMETRICW tm;
  GetTextMetricsW(s.DC, &tm);
  SIZE ext;
  GetTextExtentPoint32W(s.DC, u"Wide text here", 14, &ext);
  EXPECT_EQ(h, tm.tmHeight);
  EXPECT_EQ(calc.left, 10);
  EXPECT_EQ(calc.right, 10 + ext.cx);
  EXPECT_EQ(calc.bottom, 10 + tm.tmHeight);
  RECT none = s.InkBox(0);
  EXPECT_TRUE(IsRectEmpty(&none)); // measuring draws nothing
  EXPECT_EQ(DrawTextW(s.DC, u"Wide text here", -1, &r, DT_SINGLELINE), tm.tmHeight);
  RECT ink = s.InkBox(0);
  EXPECT_FALSE(IsRectEmpty(&ink));
  EXPECT_GE(ink.left, r.left);
  EXPECT_LE(ink.right, r.right);
  EXPECT_LE(ink.bottom, r.bottom);
  EXPECT_EQ(DrawTextW(s.DC, nullptr, 3, &r, 0), 0);
  EXPECT_EQ(DrawTextW(s.DC, u"x", 1, nullptr, 0), 0);
  SelectObject(s.DC, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

// The atlas draws exactly what GDI draws for the same layout: same glyphs, same places, same clipping.
TEST(GlyphAtlas, QuadsReproduceTheGdiDrawing) {
  auto face = FaceOf(u"Arial", 17);
  TGlyphAtlas atlas(face);
  const char16_t *text = u"Quick wafts of zephyr\r\nvex bold Jim. \u00C5ngstr\u00F6m & \u20AC 12";
  struct TCase {
    RECT Rect;
    UINT Format;
  } cases[] = {
      {{5, 4, 150, 90}, DT_WORDBREAK | DT_CENTER},
      {{20, 10, 90, 30}, DT_WORDBREAK | DT_RIGHT | DT_VCENTER}, // clipped on every side
      {{0, 0, 60, 20}, DT_NOCLIP},
  };
  for (const TCase &c : cases) {
    TSurface gdi(160, 100), d3d(160, 100);
    LOGFONTW lf;
    lf.lfHeight = 17;
    for (int i = 0; u"Arial"[i]; ++i)
      lf.lfFaceName[i] = u"Arial"[i];
    HFONT f = CreateFontIndirectW(&lf);
    SelectObject(gdi.DC, f);
    SetTextColor(gdi.DC, RGB(255, 255, 255));
    SetBkMode(gdi.DC, TRANSPARENT);
    RECT r = c.Rect;
    DrawTextW(gdi.DC, text, -1, &r, c.Format);
    SelectObject(gdi.DC, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);

    // GDI keeps its vertical placement to single lines: lay out by GDI's rules for the comparison.
    TTextLayout layout = LayoutDrawText(*face, text, c.Rect, c.Format, TDrawTextRules::Gdi);
    std::vector<TAtlasQuad> quads = atlas.BuildQuads(layout);
    EXPECT_GE(quads.size(), 3u);
    CompositeQuads(atlas, quads, 0xFFFFFFFFu, d3d.Bits, d3d.Width * 4, d3d.Width, d3d.Height);
    EXPECT_EQ(gdi.Rgb(), d3d.Rgb()) << c.Rect.left;
    RECT ink = gdi.InkBox(0);
    EXPECT_FALSE(IsRectEmpty(&ink));
  }
}

TEST(GlyphAtlas, PreloadedGlyphsAreNotRasterisedAgain) {
  TGlyphAtlas atlas(FaceOf(u"Arial", 15));
  ASSERT_TRUE(atlas.Preload(U'a', U'z'));
  ASSERT_EQ(atlas.PageCount(), 1u);
  RECT dirty = atlas.TakeDirtyRect(0);
  EXPECT_FALSE(IsRectEmpty(&dirty));
  TTextLayout l = LayoutDrawText(atlas.Face(), u"the lazy dog", RECT{0, 0, 200, 50}, 0, TDrawTextRules::D3DX);
  EXPECT_EQ(atlas.BuildQuads(l).size(), 10u); // the blanks have no ink
  dirty = atlas.TakeDirtyRect(0);
  EXPECT_TRUE(IsRectEmpty(&dirty));
  // A new character dirties only its own cell.
  TTextLayout q = LayoutDrawText(atlas.Face(), u"Q", RECT{0, 0, 200, 50}, 0, TDrawTextRules::D3DX);
  auto quads = atlas.BuildQuads(q);
  ASSERT_EQ(quads.size(), 1u);
  dirty = atlas.TakeDirtyRect(0);
  EXPECT_EQ(dirty.left, quads[0].U);
  EXPECT_EQ(dirty.top, quads[0].V);
  EXPECT_EQ(dirty.right - dirty.left, quads[0].Dest.right - quads[0].Dest.left);
}

TEST(GlyphAtlas, MissingCharactersShareTheirBox) {
  TGlyphAtlas atlas(FaceOf(u"Arial", 15));
  TTextLayout l =
      LayoutDrawText(atlas.Face(), u"\uE000\uE001\uE002", RECT{0, 0, 200, 50}, 0, TDrawTextRules::D3DX);
  auto quads = atlas.BuildQuads(l);
  ASSERT_EQ(quads.size(), 3u);
  EXPECT_EQ(quads[0].U, quads[2].U);
  EXPECT_EQ(quads[0].V, quads[2].V);
  EXPECT_NE(quads[0].Dest.left, quads[1].Dest.left);
}

TEST(GlyphAtlas, AFullAtlasStartsAgain) {
  // With 32-texel pages, each of these capitals of a 30-pixel Arial (16 or more texels wide, 19 high,
  // plus the empty texel beside it) fills a page of its own.
  TGlyphAtlas atlas(FaceOf(u"Arial", 30), 32);
  for (char32_t c : std::u32string(U"ACDGHKMNORSTUVWXYZ")) {
    ASSERT_GE(atlas.Face().Glyph(c).Width, 16);
    ASSERT_EQ(atlas.Face().Glyph(c).Height, 19);
  }
  auto build = [&](const char16_t *AText) {
    return atlas.BuildQuads(
        LayoutDrawText(atlas.Face(), AText, RECT{0, 0, 5000, 50}, 0, TDrawTextRules::D3DX));
  };
  EXPECT_EQ(build(u"ACDGHKMN").size(), 8u);
  EXPECT_EQ(atlas.PageCount(), TGlyphAtlas::MaxPages);
  EXPECT_EQ(atlas.Generation(), 0u);
  // No room left: the atlas is emptied and takes the new text whole.
  EXPECT_EQ(build(u"ORSTUVWX").size(), 8u);
  EXPECT_EQ(atlas.Generation(), 1u);
  // More than the atlas can hold at all: what does not fit is left out, the rest is drawn.
  auto quads = build(u"ACDGHKMNYZ");
  EXPECT_EQ(atlas.Generation(), 2u);
  EXPECT_EQ(quads.size(), 8u);
  std::set<uint32_t> pages;
  for (const TAtlasQuad &q : quads) {
    EXPECT_LE(q.U + (q.Dest.right - q.Dest.left), atlas.PageSize());
    EXPECT_LE(q.V + (q.Dest.bottom - q.Dest.top), atlas.PageSize());
    pages.insert(q.Page);
  }
  EXPECT_EQ(pages.size(), 8u); // no two glyphs share a page
  EXPECT_EQ(*pages.rbegin(), TGlyphAtlas::MaxPages - 1);
}

// Only the glyphs a clipped text shows go into the atlas. Bottom-aligned text shows its last line, whose glyphs
// come last in the layout: the lines above the rectangle must neither cost pages nor crowd it out.
TEST(GlyphAtlas, GlyphsTheClipHidesTakeNoRoom) {
  TGlyphAtlas atlas(FaceOf(u"Arial", 30), 32); // a page of its own for each capital, as above
  const LONG line = atlas.Face().TextMetrics().tmHeight;
  const TTextLayout layout = LayoutDrawText(atlas.Face(), u"ACDGHKMNORSTUVWX\nYZ", RECT{0, 0, 5000, line},
                                            DT_BOTTOM, TDrawTextRules::D3DX);
  const std::vector<TAtlasQuad> quads = atlas.BuildQuads(layout);
  ASSERT_EQ(quads.size(), 2u);
  for (const TAtlasQuad &q : quads) EXPECT_GE(q.Dest.top, 0);
  EXPECT_EQ(atlas.PageCount(), 2u);
  EXPECT_EQ(atlas.Generation(), 0u);
}

// A glyph bigger than a whole page cannot be kept: it costs no page. Pages made for nothing would each be
// uploaded as a texture of their own, so a font too large for its pages would fill the atlas with empty ones.
TEST(GlyphAtlas, AGlyphBiggerThanAPageTakesNoPage) {
  TGlyphAtlas atlas(FaceOf(u"Arial", 30), 16); // the capitals are 19 high
  EXPECT_FALSE(atlas.Preload(U'A', U'Z'));
  EXPECT_EQ(atlas.PageCount(), 0u);
  // A glyph that fits still goes in, onto the one page it needs.
  EXPECT_TRUE(atlas.Preload(U'.', U'.'));
  EXPECT_EQ(atlas.PageCount(), 1u);
}

TEST(AtlasFont, TheDeviceFontMeasuresAndDraws) {
  // The device's Direct3D font: Arial, height 15, bold.
  auto font = TAtlasFont::Create(15, 0, 700, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->TextMetrics().tmHeight, 15);
  EXPECT_NE(font->Atlas().Face().Resolved().File.find("LiberationSans-Bold"), std::string::npos);
  ASSERT_TRUE(font->PreloadCharacters(97, 122));
  ASSERT_TRUE(font->PreloadCharacters(65, 90));
  std::vector<TAtlasQuad> quads{TAtlasQuad()};
  RECT r{10, 10, 10, 10};
  EXPECT_EQ(font->DrawText(u"Hello", -1, &r, DT_CALCRECT, quads), 15);
  EXPECT_TRUE(quads.empty());
  TTextLayout l =
      LayoutDrawText(font->Atlas().Face(), u"Hello", RECT{10, 10, 10, 10}, 0, TDrawTextRules::D3DX);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 10 + l.Lines[0].Width);
  EXPECT_EQ(r.bottom, 25);
  // Drawing into the measured rectangle loses nothing to clipping.
  EXPECT_EQ(font->DrawText(u"Hello", 5, &r, DT_LEFT, quads), 15);
  std::vector<TAtlasQuad> unclipped;
  font->DrawText(u"Hello", 5, &r, DT_NOCLIP, unclipped);
  ASSERT_EQ(quads.size(), 5u);
  ASSERT_EQ(unclipped.size(), 5u);
  for (size_t i = 0; i < quads.size(); ++i) {
    EXPECT_EQ(quads[i].Dest.left, unclipped[i].Dest.left);
    EXPECT_EQ(quads[i].Dest.right, unclipped[i].Dest.right);
    EXPECT_EQ(quads[i].Dest.bottom, unclipped[i].Dest.bottom);
  }
  // Without a rectangle the text takes its own box from the origin, unclipped: centred lines are centred on the
  // widest line, which starts at 0 as it does unaligned.
  std::vector<TAtlasQuad> plain;
  EXPECT_EQ(font->DrawText(u"Hi\nHo", -1, nullptr, 0, plain), 30);
  EXPECT_EQ(font->DrawText(u"Hi\nHo", -1, nullptr, DT_CENTER, quads), 30);
  ASSERT_EQ(quads.size(), 4u);
  ASSERT_EQ(plain.size(), 4u);
  const TTextLayout lines = LayoutDrawText(font->Atlas().Face(), u"Hi\nHo", RECT{}, 0, TDrawTextRules::D3DX);
  ASSERT_EQ(lines.Lines.size(), 2u);
  const int32_t narrower = lines.Lines[0].Width, wider = lines.Lines[1].Width; // "Hi", "Ho"
  ASSERT_LT(narrower, wider);
  for (size_t i = 0; i < quads.size(); ++i) {
    EXPECT_EQ(quads[i].Dest.left - plain[i].Dest.left, i < 2 ? (wider - narrower) / 2 : 0) << i;
    EXPECT_EQ(quads[i].Dest.top, plain[i].Dest.top) << i;
  }
  // Nothing wraps without a rectangle, and the bottom alignment keeps the text below the origin.
  EXPECT_EQ(font->DrawText(u"Hi Ho", -1, nullptr, DT_WORDBREAK | DT_BOTTOM, quads), 15);
  ASSERT_EQ(quads.size(), 4u);
  EXPECT_EQ(quads[2].Dest.top, quads[0].Dest.top); // both H on one line
  EXPECT_GT(quads[2].Dest.left, quads[1].Dest.left);
  EXPECT_GE(quads[0].Dest.top, 0);
  EXPECT_EQ(font->DrawText(nullptr, 3, &r, 0, quads), 0);
  EXPECT_TRUE(font->PreloadText(u"\u00E9t\u00E9", -1));
}

} // namespace
