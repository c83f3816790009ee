// The font service through the GDI calls: which file a font resolves to, what its heights mean, and
// how its glyphs are drawn, measured and placed.
#include <gtest/gtest.h>

#include <string>

#include "TextTestUtil.h"
#include "tests/text/FreeTypeReference.h"
#include "platform/text/FontService.h"
#include "platform/text/GdiText.h"
#include "tests/AllocFailure.h"

using texttest::TSurface;

namespace {

HFONT MakeFont(const char16_t *AName, int AHeight, int AWeight = FW_NORMAL, bool AItalic = false,
               BYTE APitchAndFamily = DEFAULT_PITCH, bool AUnderline = false) {
  return CreateFontW(AHeight, 0, 0, 0, AWeight, AItalic, AUnderline, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, APitchAndFamily, AName);
}

std::string FileName(const std::string &APath) {
  return APath.substr(APath.find_last_of('/') + 1);
}

TEST(FontResolve, ChosenFiles) {
  struct TCase {
    const char16_t *Name;
    int Weight;
    bool Italic;
    const char *File;
  } cases[] = {
      {u"Arial", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {u"arial", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {u"Arial", FW_BOLD, false, "LiberationSans-Bold.ttf"},
      {u"Arial", 600, false, "LiberationSans-Bold.ttf"},
      {u"Arial", 599, false, "LiberationSans-Regular.ttf"},
      {u"Arial", FW_DONTCARE, false, "LiberationSans-Regular.ttf"},
      {u"Arial", FW_NORMAL, true, "LiberationSans-Italic.ttf"},
      {u"Arial", FW_BOLD, true, "LiberationSans-BoldItalic.ttf"},
      {u"Courier New", FW_NORMAL, false, "LiberationMono-Regular.ttf"},
      {u"Courier New", FW_BOLD, false, "LiberationMono-Bold.ttf"},
      {u"Times New Roman", FW_NORMAL, false, "LiberationSerif-Regular.ttf"},
  };
  for (const TCase &c : cases) {
    HFONT f = MakeFont(c.Name, -12, c.Weight, c.Italic);
    auto face = GetFontFace(f);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(FileName(face->Resolved().File), c.File) << std::string(c.Name, c.Name + 3) << " " << c.Weight;
    EXPECT_TRUE(face->Resolved().FamilyMatched);
    EXPECT_FALSE(face->Resolved().SyntheticBold);
    EXPECT_EQ(face->TextMetrics().tmWeight, c.Weight ? c.Weight : FW_NORMAL);
    DeleteObject(f);
  }
}

TEST(FontResolve, UnknownAndEmptyNamesGetASubstitute) {
  HFONT unknown = MakeFont(u"No Such Face 7Q", -12);
  auto face = GetFontFace(unknown);
  ASSERT_NE(face, nullptr);
  EXPECT_FALSE(face->Resolved().FamilyMatched);
  EXPECT_FALSE(face->Resolved().File.empty());
  DeleteObject(unknown);
  // No name: the pitch and family bits choose a generic family.
  HFONT roman = MakeFont(u"", -12, FW_NORMAL, false, VARIABLE_PITCH | FF_ROMAN);
  HFONT modern = MakeFont(u"", -12, FW_NORMAL, false, FIXED_PITCH | FF_MODERN);
  EXPECT_NE(GetFontFace(roman)->Resolved().File.find("Serif"), std::string::npos);
  EXPECT_NE(GetFontFace(modern)->Resolved().File.find("Mono"), std::string::npos);
  DeleteObject(roman);
  DeleteObject(modern);
}

TEST(FontResolve, StylesMissingFromTheFamilyAreMadeUp) {
  // A family that only has a regular face.
  TResolvedFont plain = TFontService::Instance().Resolve("DejaVu Math TeX Gyre", false, false);
  if (!plain.FamilyMatched) GTEST_SKIP() << "no single-face family installed";
  HFONT regular = MakeFont(u"DejaVu Math TeX Gyre", -40);
  HFONT bold = MakeFont(u"DejaVu Math TeX Gyre", -40, FW_BOLD);
  HFONT italic = MakeFont(u"DejaVu Math TeX Gyre", -40, FW_NORMAL, true);
  auto r = GetFontFace(regular), b = GetFontFace(bold), i = GetFontFace(italic);
  EXPECT_EQ(b->Resolved().File, r->Resolved().File);
  EXPECT_TRUE(b->Resolved().SyntheticBold);
  EXPECT_TRUE(i->Resolved().SyntheticItalic);
  // Emboldening widens the stem and the advance; slanting leans the glyph to the right.
  EXPECT_GT(b->Glyph(U'l').Width, r->Glyph(U'l').Width);
  EXPECT_GT(b->Advance(U'l'), r->Advance(U'l'));
  EXPECT_GT(i->Glyph(U'l').Width, r->Glyph(U'l').Width);
  for (HFONT f : {regular, bold, italic})
    DeleteObject(f);
}

TEST(FontMetrics, PositiveHeightIsTheCellNegativeTheEm) {
  for (int h : {8, 15, 16, 30, 100}) {
    HFONT f = MakeFont(u"Arial", h);
    auto face = GetFontFace(f);
    const TEXTMETRICW &tm = face->TextMetrics();
    EXPECT_EQ(tm.tmHeight, h);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, h);
    // The ascent is the font's share of the cell, rounded to the nearest pixel (at 16: 12.97 gives 13).
    EXPECT_EQ(tm.tmAscent, texttest::ReferenceGlyph(face->File().Path(), h, U'H').Ascent) << h;
    EXPECT_LT(face->PixelsPerEm(), h);
    EXPECT_EQ(tm.tmInternalLeading, h - face->PixelsPerEm());
    DeleteObject(f);
  }
  for (int h : {-8, -13, -100}) {
    HFONT f = MakeFont(u"Arial", h);
    auto face = GetFontFace(f);
    const TEXTMETRICW &tm = face->TextMetrics();
    EXPECT_EQ(face->PixelsPerEm(), -h);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -h);
    EXPECT_GT(tm.tmHeight, -h);
    DeleteObject(f);
  }
  // A width stretches the glyphs to that average character width.
  HFONT narrow = CreateFontW(-40, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
  HFONT wide = CreateFontW(-40, 40, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
  auto n = GetFontFace(narrow), w = GetFontFace(wide);
  EXPECT_EQ(w->TextMetrics().tmAveCharWidth, 40);
  EXPECT_EQ(w->TextMetrics().tmHeight, n->TextMetrics().tmHeight);
  EXPECT_GT(w->Glyph(U'H').Width, n->Glyph(U'H').Width * 3 / 2);
  EXPECT_EQ(w->Glyph(U'H').Height, n->Glyph(U'H').Height);
  DeleteObject(narrow);
  DeleteObject(wide);
  // A 100-pixel cell of Liberation Sans (2048 units to the em, 2288 to the cell) is a 90-pixel em: its
  // glyphs are those of the font asked for by em.
  HFONT cell = MakeFont(u"Arial", 100), em = MakeFont(u"Arial", -90);
  const TGlyphBitmap &a = GetFontFace(cell)->Glyph(U'H'), &b = GetFontFace(em)->Glyph(U'H');
  EXPECT_EQ(a.Width, b.Width);
  EXPECT_EQ(a.Height, b.Height);
  EXPECT_EQ(a.Coverage, b.Coverage);
  DeleteObject(cell);
  DeleteObject(em);
}

TEST(FontMetrics, ExtentsAddUpAndUseTheCellHeight) {
  TSurface s(8, 8);
  HFONT f = MakeFont(u"Arial", 15, FW_BOLD);
  SelectObject(s.DC, f);
  SIZE ab{}, a{}, b{}, none{1, 1};
  ASSERT_TRUE(GetTextExtentPoint32W(s.DC, u"AB", 2, &ab));
  ASSERT_TRUE(GetTextExtentPoint32W(s.DC, u"A", 1, &a));
  ASSERT_TRUE(GetTextExtentPoint32W(s.DC, u"B", 1, &b));
  ASSERT_TRUE(GetTextExtentPoint32W(s.DC, u"", 0, &none));
  EXPECT_EQ(ab.cx, a.cx + b.cx);
  EXPECT_GT(a.cx, 0);
  EXPECT_EQ(ab.cy, 15);
  EXPECT_EQ(none.cx, 0);
  EXPECT_EQ(none.cy, 15);
  EXPECT_FALSE(GetTextExtentPoint32W(s.DC, u"A", -1, &a));
  // Bold is wider than regular.
  HFONT regular = MakeFont(u"Arial", 40), bold = MakeFont(u"Arial", 40, FW_BOLD);
  SIZE r{}, rb{};
  SelectObject(s.DC, regular);
  GetTextExtentPoint32W(s.DC, u"AB", 2, &r);
  SelectObject(s.DC, bold);
  GetTextExtentPoint32W(s.DC, u"AB", 2, &rb);
  EXPECT_LT(r.cx, rb.cx);
  SelectObject(s.DC, GetStockObject(SYSTEM_FONT));
  DeleteObject(bold);
  SelectObject(s.DC, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
  DeleteObject(regular);
}

TEST(GdiText, WhiteOnBlackGivesTheCoverageAndMatchesTheGolden) {
  TSurface s(10, 15, 0xFF000000u);
  HFONT f = MakeFont(u"Arial", -12);
  SelectObject(s.DC, f);
  SetTextColor(s.DC, RGB(255, 255, 255));
  SetBkColor(s.DC, RGB(0, 0, 0));
  ASSERT_TRUE(ExtTextOutW(s.DC, 1, 0, ETO_OPAQUE, nullptr, u"g", 1, nullptr));
  texttest::ExpectGolden(s, "glyph_arial_m12_g");
  // Each pixel is FreeType's own coverage of the glyph in all three colour bytes; the fourth byte is kept.
  const std::string file = GetFontFace(f)->Resolved().File;
  EXPECT_EQ(FileName(file), "LiberationSans-Regular.ttf");
  const texttest::TReferenceGlyph g = texttest::ReferenceGlyph(file, -12, U'g');
  int inked = 0;
  for (int y = 0; y < s.Height; ++y)
    for (int x = 0; x < s.Width; ++x) {
      const uint8_t cov = g.AtCell(x - 1, y);
      EXPECT_EQ(s.At(x, y), 0xFF000000u | cov * 0x010101u) << x << "," << y;
      inked += cov != 0;
    }
  EXPECT_GT(inked, 10);
  SelectObject(s.DC, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(GdiText, ColouredTextBlendsOverThePixels) {
  TSurface s(12, 16, 0x00FFFFFFu);
  HFONT f = MakeFont(u"Arial", -14);
  SelectObject(s.DC, f);
  SetTextColor(s.DC, RGB(200, 0, 40));
  SetBkMode(s.DC, TRANSPARENT);
  TextOutW(s.DC, 0, 0, u"o", 1);
  auto face = GetFontFace(f);
  const TGlyphBitmap &g = face->Glyph(U'o');
  int top = face->TextMetrics().tmAscent - g.Top, partial = 0;
  for (int gy = 0; gy < g.Height; ++gy)
    for (int gx = 0; gx < g.Width; ++gx) {
      int a = g.Coverage[size_t(gy * g.Width + gx)];
      uint32_t want = uint32_t((200 * a + 255 * (255 - a) + 127) / 255) << 16 |
                      uint32_t((0 * a + 255 * (255 - a) + 127) / 255) << 8 |
                      uint32_t((40 * a + 255 * (255 - a) + 127) / 255);
      EXPECT_EQ(s.At(g.Left + gx, top + gy), want);
      partial += a > 0 && a < 255;
    }
  EXPECT_GT(partial, 0); // anti-aliased edges
  SelectObject(s.DC, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

class GdiTextPlacement : public ::testing::Test {
protected:
  void SetUp() override {
    Font = MakeFont(u"Arial", 20);
    SelectObject(S.DC, Font);
    SetTextColor(S.DC, RGB(255, 255, 255));
    SetBkMode(S.DC, TRANSPARENT);
    GetTextMetricsW(S.DC, &Tm);
    GetTextExtentPoint32W(S.DC, u"Hx", 2, &Extent);
  }
  void TearDown() override {
    SelectObject(S.DC, GetStockObject(SYSTEM_FONT));
    DeleteObject(Font);
  }
  RECT Draw(UINT AAlign, UINT AOptions = 0, const RECT *ARect = nullptr, const INT *ADx = nullptr) {
    RECT all{0, 0, S.Width, S.Height};
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    FillRect(S.DC, &all, black);
    SetTextAlign(S.DC, AAlign);
    ExtTextOutW(S.DC, 60, 40, AOptions, ARect, u"Hx", 2, ADx);
    return S.InkBox(0);
  }
  TSurface S{120, 80};
  HFONT Font = nullptr;
  TEXTMETRICW Tm;
  SIZE Extent;
};

TEST_F(GdiTextPlacement, ReferencePointFollowsTheTextAlignment) {
  RECT topLeft = Draw(TA_LEFT | TA_TOP);
  ASSERT_FALSE(IsRectEmpty(&topLeft));
  RECT baseline = Draw(TA_LEFT | TA_BASELINE);
  EXPECT_EQ(baseline.top, topLeft.top - Tm.tmAscent);
  EXPECT_EQ(baseline.left, topLeft.left);
  RECT bottom = Draw(TA_LEFT | TA_BOTTOM);
  EXPECT_EQ(bottom.top, topLeft.top - Tm.tmHeight);
  RECT right = Draw(TA_RIGHT | TA_TOP);
  EXPECT_EQ(right.left, topLeft.left - Extent.cx);
  RECT centre = Draw(TA_CENTER | TA_TOP);
  EXPECT_EQ(centre.left, topLeft.left - Extent.cx / 2);
  // Per-character advances replace the font's.
  SIZE h{};
  GetTextExtentPoint32W(S.DC, u"H", 1, &h);
  INT dx[2] = {30, 0};
  RECT spread = Draw(TA_LEFT | TA_TOP, 0, nullptr, dx);
  EXPECT_EQ(spread.right - topLeft.right, 30 - h.cx);
  EXPECT_EQ(spread.left, topLeft.left);
}

TEST_F(GdiTextPlacement, OpaqueRectangleCellAndClipping) {
  // ETO_OPAQUE paints the rectangle in the background colour whatever the background mode.
  SetBkColor(S.DC, RGB(0, 0, 255));
  RECT r{10, 10, 20, 20};
  Draw(TA_LEFT | TA_TOP, ETO_OPAQUE, &r);
  EXPECT_EQ(S.At(10, 10) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(S.At(19, 19) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(S.At(20, 20) & 0xFFFFFF, 0u);
  // An opaque background mode paints the text's cell.
  SetBkMode(S.DC, OPAQUE);
  Draw(TA_LEFT | TA_TOP);
  EXPECT_EQ(S.At(60, 40) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(S.At(60 + Extent.cx - 1, 40 + Tm.tmHeight - 1) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(S.At(60 + Extent.cx, 40) & 0xFFFFFF, 0u);
  EXPECT_EQ(S.At(60, 40 + Tm.tmHeight) & 0xFFFFFF, 0u);
  SetBkMode(S.DC, TRANSPARENT);
  // ETO_CLIPPED keeps the text inside the rectangle.
  RECT clip{60, 40, 66, 50};
  RECT ink = Draw(TA_LEFT | TA_TOP, ETO_CLIPPED, &clip);
  EXPECT_GE(ink.left, 60);
  EXPECT_GE(ink.top, 40);
  EXPECT_LE(ink.right, 66);
  EXPECT_LE(ink.bottom, 50);
  EXPECT_FALSE(IsRectEmpty(&ink));
}

TEST(GdiText, UnderlineRunsUnderTheWholeText) {
  // A font of 4 pixels has an underline thinner than a pixel in its design: it is still drawn, a pixel thick.
  for (const int height : {-16, -4}) {
    SCOPED_TRACE(height);
    TSurface s(80, 30);
    HFONT f = MakeFont(u"Arial", height, FW_NORMAL, false, DEFAULT_PITCH, true);
    SelectObject(s.DC, f);
    SetTextColor(s.DC, RGB(255, 255, 255));
    SetBkMode(s.DC, TRANSPARENT);
    TextOutW(s.DC, 5, 2, u"ab cd", 5);
    SIZE ext{};
    GetTextExtentPoint32W(s.DC, u"ab cd", 5, &ext);
    auto face = GetFontFace(f);
    int row = 2 + face->TextMetrics().tmAscent + face->UnderlineOffset();
    for (int x = 5; x < 5 + ext.cx; ++x)
      EXPECT_EQ(s.At(x, row) & 0xFFFFFF, 0xFFFFFFu) << x;
    EXPECT_EQ(s.At(5 + ext.cx, row) & 0xFFFFFF, 0u);
    SelectObject(s.DC, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
  }
}

TEST(GdiText, ADCWithoutAFontUsesTheSystemFont) {
  TSurface s(60, 30);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(s.DC, &tm));
  EXPECT_EQ(tm.tmHeight, 16);
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
  SetTextColor(s.DC, RGB(255, 255, 255));
  SetBkMode(s.DC, TRANSPARENT);
  ASSERT_TRUE(TextOutW(s.DC, 0, 0, u"Hi", 2));
  RECT ink = s.InkBox(0);
  EXPECT_FALSE(IsRectEmpty(&ink));
  EXPECT_FALSE(ExtTextOutW(nullptr, 0, 0, 0, nullptr, u"x", 1, nullptr));
  EXPECT_FALSE(ExtTextOutW(s.DC, 0, 0, 0, nullptr, nullptr, 1, nullptr));
}



// A face made while memory runs out (the face of a new size, registered with the service, or the face's file
// read): the request raises or answers, and the service goes on serving every font afterwards. A half-made
// face or file that went while the service's lock was held used to take that lock again and stop the program.
TEST(FontFaces, AFaceThatRunsOutOfMemoryLeavesTheServiceServing) {
  LOGFONTW lf{};
  lf.lfHeight = 23;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::char_traits<char16_t>::copy(reinterpret_cast<char16_t *>(lf.lfFaceName), u"Arial", 6);
  const std::shared_ptr<TFontFace> reference = TFontService::Instance().Face(lf);
  ASSERT_TRUE(reference);
  const LONG ascent = reference->TextMetrics().tmAscent;
  // Each run asks for a size no run asked for before, so that every run makes its face anew.
  LONG height = 30;
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    lf.lfHeight = ++height;
    bool hit = false;
    {
      test_support::TFailNthAllocation f(n);
      try {
        std::shared_ptr<TFontFace> face = TFontService::Instance().Face(lf);
        if (face) {
          EXPECT_EQ(face->TextMetrics().tmHeight, height);
        }
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    const std::shared_ptr<TFontFace> again = TFontService::Instance().Face(lf);
    EXPECT_TRUE(again && again->TextMetrics().tmHeight == height) << "allocation " << n;
    return hit;
  });
  EXPECT_GT(failures, 0u);
  lf.lfHeight = 23;
  ASSERT_TRUE(TFontService::Instance().Face(lf));
  EXPECT_EQ(TFontService::Instance().Face(lf)->TextMetrics().tmAscent, ascent);
}

// A family looked up while memory runs out, each run one never looked up before (so that each goes through
// fontconfig): the lookup raises or answers, and the same lookup afterwards finds the substitute, as does
// every other; nothing half made is kept.
TEST(FontResolve, ALookupThatRunsOutOfMemoryLeavesTheServiceServing) {
  const TResolvedFont substitute = TFontService::Instance().Resolve("No Such Face 8R", false, false);
  ASSERT_FALSE(substitute.File.empty());
  int run = 0;
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    const std::string family = "No Such Face 8R" + std::to_string(++run);
    bool hit = false;
    {
      test_support::TFailNthAllocation f(n);
      try {
        const TResolvedFont found = TFontService::Instance().Resolve(family, false, false);
        EXPECT_EQ(found.File, substitute.File) << "allocation " << n;
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    EXPECT_EQ(TFontService::Instance().Resolve(family, false, false).File, substitute.File)
        << "allocation " << n;
    return hit;
  });
  EXPECT_GT(failures, 0u);
  EXPECT_FALSE(TFontService::Instance().Resolve("Arial", true, false).File.empty());
}

} // namespace
