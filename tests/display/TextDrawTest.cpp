// The device's text methods on the software device: background boxes, text placement, shadows, measuring,
// and a write font that names no font.
#include <functional>

#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRFastDirectXFont.h"
#include "display/ZRVideoFeatures.h"
#include "tests/display/DrawTestUtil.h"
#include "tests/display/TextTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace text_draw_test {
using namespace DrawTest;
using namespace DisplayTest;

namespace {

constexpr int kFontHeight = 16;
// The box fill: 0x20 at alpha 0xA0 over black.
const uint32_t kFill = 0xFF000000u | Product8(0x20, 0xA0) * 0x010101u;
constexpr uint32_t kBorder = 0xFF606060;

class TextDrawTest : public TDrawTest {
protected:
  void SetUp() override {
    TDrawTest::SetUp();
    VideoFeatures.MaxTextureSize = TPoint{8192, 8192};
    RegisterFastDirectXFont();
    ASSERT_EQ(Mgr().CreateFastFont(DX.get(), kFontHeight, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial", ifc256,
                                   FastFont),
              S_OK);
    ASSERT_EQ(Mgr().CreateFont(DX.get(), kFontHeight, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial", D3DXFont),
              S_OK);
    ASSERT_TRUE(Ref.Loaded());
  }
  float W(const std::u32string &AText) const { return float(Ref.Advance(AText)); }
  // Every pixel: the box [L, R) x [T, B) filled, black outside the box and its outline, and the right outline
  // column at R; the outline's own pixels are the line drawing's business.
  void ExpectBox(const TRect &ABox) {
    const std::vector<uint32_t> px = Pixels();
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        if (OnBoxOutline(x, y, ABox.left, ABox.top, ABox.right, ABox.bottom)) continue;
        const bool inside = x >= ABox.left && x < ABox.right && y >= ABox.top && y < ABox.bottom;
        ASSERT_EQ(px[size_t(y) * kWidth + size_t(x)], inside ? kFill : kBlack) << "(" << x << ", " << y << ")";
      }
    EXPECT_EQ(Pixel(ABox.right, (ABox.top + ABox.bottom) / 2), kBorder);
  }

  int32_t FastFont = -1, D3DXFont = -1;
  TRefFont Ref{"Arial", kFontHeight};
};

TEST_F(TextDrawTest, BackgroundBoxCases) {
  struct TCase {
    const char *Name;
    std::string Text;
    TRect TextRect;
    uint32_t Format;
    bool Crop;
    TRect Box;
    bool FastOnly; // the D3DX font centres in whole pixels of its own
  };
  const float wAB = W(U"AB");
  // Centred in (5, 5, 60, 40): the block starts at 32.5 - w / 2 and 22.5 - 8, in whole pixels outward.
  const TRect centred{LONG(std::floor(32.5f - wAB / 2)), 14, LONG(std::ceil(32.5f + wAB / 2)) + 3, 31};
  const TCase cases[] = {
      {"measured right plus 3", "AB", {5, 5, 60, 40}, 0, false, {5, 5, 5 + LONG(wAB) + 3, 21}, false},
      {"wider text is cut at the rectangle", "ABCDEFG", {5, 5, 25, 40}, 0, false, {5, 5, 28, 21}, false},
      {"taller box is cropped", "AB", {5, 5, 60, 12}, 0, true, {5, 5, 5 + LONG(wAB) + 3, 12}, false},
      {"not cropped without the flag", "AB", {5, 5, 60, 12}, 0, false, {5, 5, 5 + LONG(wAB) + 3, 21}, false},
      {"centred box in whole pixels", "AB", {5, 5, 60, 40}, DT_CENTER | DT_VCENTER, false, centred, true},
  };
  // A texture the caller left bound must not show in the box.
  int32_t red = -1;
  ASSERT_EQ(Mgr().CreateTexture(DX.get(), 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, red), D3D_OK);
  DX->FillTexture(red, 0xFFFF0000);
  for (int32_t font : {FastFont, D3DXFont}) {
    DX->SetWriteFont(font);
    for (const TCase &c : cases) {
      if (c.FastOnly && font != FastFont) continue;
      SCOPED_TRACE(std::string(c.Name) + (font == FastFont ? " (fast font)" : " (D3DX font)"));
      Clear(kBlack);
      DX->SetTexture(red);
      DX->RenderTextColor(c.Text, c.TextRect, c.Format, true, 0xFFFFFFFF, ZRTextBackColor, ZRTextBorderColor, false,
                          nullptr, c.Crop);
      ExpectBox(c.Box);
      EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
      EXPECT_FALSE(TextureBound());
    }
  }
}

TEST_F(TextDrawTest, TextStartsTwoPixelsIn) {
  DX->SetWriteFont(FastFont);
  // Text that runs past its rectangle is drawn whole.
  DX->RenderText("ABCDEFG", TRect{5, 5, 25, 40}, 0, false);
  std::vector<uint32_t> expected(size_t(kWidth) * kHeight, kBlack);
  ExpectGlyphs(expected, kWidth, Ref, 20, kFontHeight, U"ABCDEFG", 7, 5, 1, 0xFFFFFFFF);
  EXPECT_TRUE(SamePixels(expected, Pixels(), kWidth));

  // With the background the box lies under the text: the text's first ink column sits 2 pixels in, in either
  // kind of font.
  const TRefGlyph h = Ref.Glyph(U'H');
  ASSERT_GE(h.Left, 0);
  const int32_t row = 5 + Ref.Ascent - h.Top + h.Height / 2; // a row through the middle of the H
  int32_t firstCoverage = 0;
  while (h.At(firstCoverage, row - 5, Ref.Ascent) >> 4 == 0) ++firstCoverage;
  for (int32_t font : {FastFont, D3DXFont}) {
    SCOPED_TRACE(font == FastFont ? "fast font" : "D3DX font");
    DX->SetWriteFont(font);
    Clear(kBlack);
    DX->RenderText("H", TRect{5, 5, 60, 40}, 0, true);
    int32_t firstInk = -1;
    for (int32_t x = 0; x < kWidth && firstInk < 0; ++x)
      if (Pixel(x, row) != kFill && Pixel(x, row) != kBorder && Pixel(x, row) != kBlack) firstInk = x;
    EXPECT_EQ(firstInk, 7 + firstCoverage);
  }
}

// The shadow lies at the rectangle and the text at the rectangle plus the offset: the text-only picture is the
// shadow-only picture moved by (1, 1), in the text's colour.
TEST_F(TextDrawTest, ShadowAtTheRectangleTextAtTheOffset) {
  for (int32_t font : {D3DXFont, FastFont}) {
    SCOPED_TRACE(font == FastFont ? "fast font" : "D3DX font");
    DX->SetWriteFont(font);
    const TRect r{5, 5, 60, 40};
    Clear(kBlack);
    DX->RenderTextColorShadow("AB", r, 0, 0x00000000, 0xFFFF0000, TPoint{1, 1});
    const std::vector<uint32_t> shadow = Pixels();
    Clear(kBlack);
    DX->RenderTextColorShadow("AB", r, 0, 0xFF00FF00, 0x00000000, TPoint{1, 1});
    const std::vector<uint32_t> text = Pixels();
    size_t ink = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint32_t s = (x >= 1 && y >= 1) ? shadow[size_t(y - 1) * kWidth + size_t(x - 1)] : kBlack;
        const uint32_t want = 0xFF000000u | ((s >> 16) & 0xFF) << 8;
        ASSERT_EQ(text[size_t(y) * kWidth + size_t(x)], want) << "(" << x << ", " << y << ")";
        ink += want != kBlack;
      }
    EXPECT_GT(ink, 20u);
  }
}

TEST_F(TextDrawTest, MeasuringCharacters) {
  for (int32_t font : {D3DXFont, FastFont}) {
    SCOPED_TRACE(font == FastFont ? "fast font" : "D3DX font");
    DX->SetWriteFont(font);
    TRectArray rects{TRect{1, 2, 3, 4}};
    EXPECT_EQ(DX->GetTextRectW(u"", rects), (TRect{0, 0, 0, 0}));
    EXPECT_TRUE(rects.empty());
    // A character that measures no width counts the device's font height.
    EXPECT_EQ(DX->GetTextRectW(u"A\x01", rects), (TRect{0, 0, LONG(W(U"A")) + DX->FontHeight(), kFontHeight}));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], (TRect{0, 0, LONG(W(U"A")), kFontHeight}));
    EXPECT_EQ(rects[1].right - rects[1].left, DX->FontHeight());
    // One rectangle per UTF-16 unit, as callers index them: the halves of a pair are measured one by one.
    const TRect pair = DX->GetTextRectW(u"\U0001F600", rects);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(pair.right, (rects[0].right - rects[0].left) + (rects[1].right - rects[1].left));
    EXPECT_EQ(DX->GetTextRect("AB\r\nC", TZRDXRect(10, 20, 60, 60), 0), TZRDXRect(10, 20, 10 + W(U"AB"), 52));
  }
}

TEST_F(TextDrawTest, CalcReportsTheMeasuredBox) {
  DX->SetWriteFont(FastFont);
  TZRDXRect r(5, 5, 60, 40);
  DX->RenderTextColorCalc("AB", r, 0, true, 0xFFFFFFFF, ZRTextBackColor, ZRTextBorderColor);
  EXPECT_EQ(r, TZRDXRect(5, 5, 5 + W(U"AB"), 21));
  EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  EXPECT_EQ(RenderState(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
  EXPECT_EQ(Pixel(5 + LONG(W(U"AB")) + 2, 18), kFill);

  // A D3DX font reports its measured box, widened by the background.
  DX->SetWriteFont(D3DXFont);
  r = TZRDXRect(5, 5, 60, 40);
  DX->RenderTextColorCalc("AB", r, 0, true, 0xFFFFFFFF, ZRTextBackColor, ZRTextBorderColor);
  EXPECT_EQ(r, TZRDXRect(5, 5, 5 + W(U"AB") + 3, 21));
  r = TZRDXRect(5, 5, 60, 40);
  DX->RenderTextColorCalc("AB", r, 0, false, 0xFFFFFFFF, 0, 0);
  EXPECT_EQ(r, TZRDXRect(5, 5, 5 + W(U"AB"), 21));
  // The box stops at the rectangle's right edge rounded to the nearest pixel; an edge beyond the integer
  // range (a float rectangle of a large paper) leaves the measured box as it is.
  r = TZRDXRect(5, 5, 12.4f, 40);
  DX->RenderTextColorCalc("AB", r, 0, true, 0xFFFFFFFF, ZRTextBackColor, ZRTextBorderColor);
  EXPECT_EQ(r, TZRDXRect(5, 5, 12 + 3, 21));
  r = TZRDXRect(5, 5, 1e10f, 40);
  DX->RenderTextColorCalc("AB", r, 0, true, 0xFFFFFFFF, ZRTextBackColor, ZRTextBorderColor);
  EXPECT_EQ(r, TZRDXRect(5, 5, 5 + W(U"AB") + 3, 21));
}

TEST_F(TextDrawTest, WriteFontWithoutAFontDoesNothing) {
  int32_t deleted = FastFont;
  Mgr().DeleteFont(deleted);
  for (int32_t id : {-1, 9999, FastFont}) {
    SCOPED_TRACE(id);
    DX->SetWriteFont(id);
    TRectArray rects;
    EXPECT_EQ(DX->GetTextRect("AB", TZRDXRect(5, 5, 60, 40), 0), TZRDXRect(0, 0, 0, 0));
    EXPECT_EQ(DX->GetTextRectW(u"AB", rects), (TRect{0, 0, 0, 0}));
    EXPECT_TRUE(rects.empty());
    TZRDXRect calc(5, 5, 60, 40);
    Record();
    DX->RenderText("AB", TRect{5, 5, 60, 40}, 0, true);
    DX->RenderTextColorShadow("AB", TRect{5, 5, 60, 40}, 0, 0xFFFFFFFF, 0xFF000000, TPoint{1, 1});
    DX->RenderTextColorCalc("AB", calc, 0, true, 0xFFFFFFFF, ZRTextBackColor, ZRTextBorderColor);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(calc, TZRDXRect(5, 5, 60, 40));
  }
}

// The text box measured again and again with each write font: twice and four times in a row, and after each
// kind of other use of the device (another text measured or drawn, the write font switched away and back, a
// scale change and back, a lost and reset device), always the same box and the same character boxes.
TEST_F(TextDrawTest, TheSameMeasureEveryTimeWhateverCameBetween) {
  const std::string text = "Measure me\r\ntwice";
  const TZRDXRect box(4, 6, 120, 60);
  const uint32_t format = DT_WORDBREAK | DT_CENTER;
  auto describe = [&] {
    TRectArray chars;
    const TRect w = DX->GetTextRectW(u"Wide", chars);
    const TZRDXRect r = DX->GetTextRect(text, box, format);
    std::string d = std::to_string(r.FLeft) + "," + std::to_string(r.FTop) + "," + std::to_string(r.FRight) + "," +
                    std::to_string(r.FBottom) + " | " + std::to_string(w.right) + "x" + std::to_string(w.bottom);
    for (const TRect &c : chars) d += " " + std::to_string(c.right - c.left);
    return d;
  };
  for (int32_t font : {FastFont, D3DXFont}) {
    SCOPED_TRACE(font == FastFont ? "glyph-cache font" : "D3DX font");
    DX->SetWriteFont(font);
    const std::string first = describe();
    struct TEdit {
      const char *Name;
      std::function<void()> Do;
    };
    const TEdit edits[] = {
        {"nothing", [] {}},
        {"another text measured", [&] { DX->GetTextRect("xyz\r\n\r\nlonger line", TZRDXRect(0, 0, 30, 30), 0); }},
        {"drawn", [&] { DX->RenderText("Drawn text", TRect{0, 0, 100, 40}, 0, true, false); }},
        {"write font switched away and back",
         [&] {
           DX->SetWriteFont(font == FastFont ? D3DXFont : FastFont);
           DX->GetTextRect(text, box, format);
           DX->SetWriteFont(font);
         }},
        {"scale changed and back",
         [&] {
           DX->UpdateScaleFactor(1.5);
           DX->GetTextRect(text, box, format);
           DX->UpdateScaleFactor(1.0);
         }},
        {"lost and reset",
         [&] {
           Dev()->EndScene();
           SoftD3D9::LoseDevice(Dev());
           ASSERT_EQ(DX->TestLost(), dxResetOk);
           Dev()->BeginScene();
         }},
    };
    for (const TEdit &e : edits) {
      SCOPED_TRACE(e.Name);
      e.Do();
      for (int i = 0; i < 4; ++i) EXPECT_EQ(describe(), first) << "call " << i;
    }
  }
}

// A text longer than the output can show costs what its part that can show costs: as many glyphs drawn, as wide
// a box measured, as many characters measured one by one; a text of many rows keeps the rows that fit.
TEST_F(TextDrawTest, TextBeyondTheOutputCostsWhatCanShow) {
  const std::string row(kWidth, 'i'), longRow(100000, 'i');
  std::string rows, manyRows;
  for (int i = 0; i < kHeight / kFontHeight + 1; ++i) rows += row + "\r\n";
  for (int i = 0; i < 20000; ++i) manyRows += longRow.substr(0, 2 * kWidth) + "\r\n";
  for (int32_t font : {FastFont, D3DXFont}) {
    SCOPED_TRACE(font == FastFont ? "fast font" : "D3DX font");
    DX->SetWriteFont(font);
    // The primitives of the draw calls ADraw makes (the glyph quads' triangles).
    auto glyphVertices = [&](const std::function<void()> &ADraw) {
      Record();
      ADraw();
      return size_t(DisplayTest::DrawnPrimitives(Dev()));
    };
    const TRect place{0, 0, kWidth, kHeight};
    auto drawn = [&](const std::string &AText) {
      return glyphVertices([&] { DX->RenderTextColor(AText, place, 0, false, 0xFFFFFFFF, 0, 0); });
    };
    ASSERT_GT(drawn(row), drawn("ii"));
    EXPECT_EQ(drawn(longRow), drawn(row));
    EXPECT_EQ(drawn(manyRows), drawn(rows));
    EXPECT_EQ(glyphVertices([&] { DX->RenderTextColorShadow(longRow, place, 0, 0xFFFFFFFF, 0xFF000000, {1, 1}); }),
              glyphVertices([&] { DX->RenderTextColorShadow(row, place, 0, 0xFFFFFFFF, 0xFF000000, {1, 1}); }));
    auto calc = [&](const std::string &AText) {
      TZRDXRect r(0, 0, kWidth, kHeight);
      const size_t n = glyphVertices([&] { DX->RenderTextColorCalc(AText, r, 0, true, 0xFFFFFFFF, 0, 0); });
      return std::pair{n, r.GetWidth()};
    };
    EXPECT_EQ(calc(longRow), calc(row));
    EXPECT_EQ(DX->GetTextRect(longRow, TZRDXRect(0, 0, 0, 0), 0).GetWidth(),
              DX->GetTextRect(row, TZRDXRect(0, 0, 0, 0), 0).GetWidth());
    EXPECT_EQ(DX->GetTextRect(manyRows, TZRDXRect(0, 0, 0, 0), 0).GetHeight(),
              DX->GetTextRect(rows, TZRDXRect(0, 0, 0, 0), 0).GetHeight());
    TRectArray chars;
    DX->GetTextRectW(std::u16string(100000, u'i'), chars);
    EXPECT_EQ(chars.size(), size_t(kWidth));
  }
}

} // namespace

} // namespace text_draw_test
