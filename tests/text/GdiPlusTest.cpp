// GDI+ outlined text: the path of a laid-out text, stroked and filled on a DC.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

#include "TextTestUtil.h"
#include "tests/AllocFailure.h"
#include "platform/text/FontService.h"
#include "platform/text/GdiPlus.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace gdi_plus_test {
using namespace Gdiplus;
using texttest::TSurface;

namespace {

RectF Bounds(const GraphicsPath &APath) {
  RectF r;
  EXPECT_EQ(APath.GetBounds(&r), Ok);
  return r;
}

RectF BoundsOf(const char16_t *AText, REAL AEm, const RectF &ARect, StringAlignment AAlign,
               StringAlignment ALineAlign, INT AFlags = 0, INT AStyle = FontStyleRegular,
               const char16_t *AFamily = u"Arial") {
  FontFamily family(AFamily);
  StringFormat format(AFlags);
  format.SetAlignment(AAlign);
  format.SetLineAlignment(ALineAlign);
  GraphicsPath path;
  EXPECT_EQ(path.AddString(AText, -1, &family, AStyle, AEm, ARect, &format), Ok);
  return Bounds(path);
}

// The steps of the status-text bitmap: background, a shadow pass, then the outlined text pass.
void DrawStatusText(TSurface &ASurface, const char16_t *AText, int AFontSize, int AOutlineWidth,
                    int AShadowOffset, ARGB AShadow, ARGB ATextColor, ARGB AOutline) {
  auto pass = [&](int AOffset, ARGB AFill, int AWidth, ARGB AOutlineColor) {
    RectF layout{REAL(AOffset), REAL(AOffset), REAL(ASurface.Width - 1), REAL(ASurface.Height - 1)};
    StringFormat format(0, 0);
    format.SetAlignment(StringAlignmentCenter);
    format.SetLineAlignment(StringAlignmentCenter);
    SolidBrush brush{Color(AFill)};
    Graphics graphics(ASurface.DC);
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    Pen pen{Color(AOutlineColor), REAL(AWidth)};
    FontFamily family(u"Arial");
    GraphicsPath path(FillModeAlternate);
    path.AddString(AText, -1, &family, FontStyleRegular, REAL(AFontSize), layout, &format);
    if (AWidth > 0) graphics.DrawPath(&pen, &path);
    graphics.FillPath(&brush, &path);
  };
  pass(AShadowOffset, AShadow, 1, AShadow);
  pass(0, ATextColor, AOutlineWidth, AOutline);
}

TEST(GdiPlusText, OutlinedStatusTextMatchesTheGolden) {
  TSurface s(96, 32, 0x00202020u);
  DrawStatusText(s, u"Lost", 20, 2, 1, 0xFF505050u, 0xFFFF0000u, 0xFF800000u);
  texttest::ExpectGolden(s, "outlined_lost");
  RECT ink = s.InkBox(0x202020);
  EXPECT_FALSE(IsRectEmpty(&ink));
  // Pixels that follow from Liberation Sans' design values alone (em 20: 20/2048 pixel per unit). The line
  // "Lost" is 1139 + 1139 + 1024 + 569 units wide and 1854 + 434 + 67 high, centred in the 95 x 31 layout:
  // it starts at x = 28.60 and its baseline lies at 4.00 + 1854 units = 22.11. The stem of "L" spans the
  // units 168-359 across and rises 1409 units: x 30.24-32.10, y 8.35-20.58 above its foot. Column 31 of the
  // stem is all fill; 2 pixels beyond the 1-pixel half of the outline pen, and above it, nothing is drawn.
  ASSERT_EQ(TFontService::Instance().Resolve("Arial", false, false).Family, "Liberation Sans");
  struct TProbe {
    int X, Y;
    uint32_t Rgb;
  } probes[] = {
      {31, 10, 0xFF0000}, {31, 14, 0xFF0000}, {31, 19, 0xFF0000}, {28, 14, 0x202020},
      {31, 5, 0x202020},  {10, 16, 0x202020}, {80, 16, 0x202020},
  };
  for (const TProbe &p : probes)
    EXPECT_EQ(s.At(p.X, p.Y) & 0xFFFFFF, p.Rgb) << p.X << "," << p.Y;
}

TEST(GdiPlusText, TheFillCoversTheInnerHalfOfTheOutline) {
  // Liberation Sans' "I" is one rectangle, so its edges are where the path's bounds say.
  TSurface s(60, 60, 0x00FFFFFFu);
  FontFamily family(u"Arial");
  GraphicsPath path;
  ASSERT_EQ(path.AddString(u"I", 1, &family, FontStyleRegular, 40, RectF(10, 5, 50, 50), nullptr), Ok);
  RectF b = Bounds(path);
  Graphics g(s.DC);
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  Pen pen{Color(0xFFFF0000u), 6};
  SolidBrush brush{Color(0xFF0000FFu)};
  ASSERT_EQ(g.DrawPath(&pen, &path), Ok);
  ASSERT_EQ(g.FillPath(&brush, &path), Ok);
  int left = int(std::lround(b.X)), mid = int(b.Y + b.Height / 2);
  EXPECT_EQ(s.At(left - 2, mid) & 0xFFFFFF, 0xFF0000u); // the outer half of the outline
  EXPECT_EQ(s.At(left + 1, mid) & 0xFFFFFF, 0x0000FFu); // the inner half lies under the fill
  EXPECT_EQ(s.At(left - 5, mid) & 0xFFFFFF, 0xFFFFFFu); // beyond the pen
}

TEST(GdiPlusText, FillModes) {
  // The same text twice in one place: overlapping areas cancel under the alternate rule only.
  for (FillMode mode : {FillModeAlternate, FillModeWinding}) {
    TSurface s(60, 60, 0x00FFFFFFu);
    FontFamily family(u"Arial");
    GraphicsPath path(mode);
    for (int i = 0; i < 2; ++i)
      path.AddString(u"I", 1, &family, FontStyleRegular, 40, RectF(10, 5, 50, 50), nullptr);
    RectF b = Bounds(path);
    Graphics g(s.DC);
    SolidBrush brush{Color(0xFF000000u)};
    g.FillPath(&brush, &path);
    uint32_t centre = s.At(int(b.X + b.Width / 2), int(b.Y + b.Height / 2)) & 0xFFFFFF;
    EXPECT_EQ(centre, mode == FillModeAlternate ? 0xFFFFFFu : 0u) << mode;
  }
}

TEST(GdiPlusText, AlignmentsPlaceLinesAndBlocks) {
  const RectF rect(10, 10, 200, 100);
  auto at = [&](StringAlignment a, StringAlignment l, INT flags = 0) {
    return BoundsOf(u"Hello", 20, rect, a, l, flags);
  };
  RectF nn = at(StringAlignmentNear, StringAlignmentNear),
        cc = at(StringAlignmentCenter, StringAlignmentCenter),
        ff = at(StringAlignmentFar, StringAlignmentFar);
  EXPECT_GE(nn.X, 10);
  EXPECT_LT(nn.X, 13);
  EXPECT_GE(nn.Y, 10);
  // Centre is half way to far, on both axes.
  EXPECT_NEAR(ff.X - nn.X, 2 * (cc.X - nn.X), 2.0 / 64); // points lie on a 1/64 pixel grid
  EXPECT_NEAR(ff.Y - nn.Y, 2 * (cc.Y - nn.Y), 2.0 / 64);
  EXPECT_GT(ff.X + ff.Width, 205);
  EXPECT_LE(ff.X + ff.Width, 210);
  EXPECT_LE(ff.Y + ff.Height, 110.01);
  // Right to left swaps near and far on a horizontal line.
  RectF rtl = at(StringAlignmentNear, StringAlignmentNear, StringFormatFlagsDirectionRightToLeft);
  EXPECT_NEAR(rtl.X, ff.X, 0.01);
}

TEST(GdiPlusText, WrappingAndLineBreaks) {
  const RectF narrow(0, 0, 60, 300);
  RectF wrapped = BoundsOf(u"aaa bbb ccc", 20, narrow, StringAlignmentNear, StringAlignmentNear);
  RectF single =
      BoundsOf(u"aaa bbb ccc", 20, narrow, StringAlignmentNear, StringAlignmentNear, StringFormatFlagsNoWrap);
  EXPECT_LE(wrapped.X + wrapped.Width, 60);
  EXPECT_GT(wrapped.Height, 2 * single.Height);
  EXPECT_GT(single.Width, 60);
  // A word longer than the line is cut between characters.
  RectF cut = BoundsOf(u"abcdefghijkl", 20, RectF(0, 0, 40, 300), StringAlignmentNear, StringAlignmentNear);
  EXPECT_LE(cut.X + cut.Width, 40);
  EXPECT_GT(cut.Height, 40);
  // LF CR and CR LF are one break each: the three lines of the waiting text.
  RectF lfcr = BoundsOf(u"Waiting\n\rfor\n\rrefresh", 30, RectF(0, 0, 300, 300), StringAlignmentNear,
                        StringAlignmentNear);
  RectF crlf = BoundsOf(u"Waiting\r\nfor\r\nrefresh", 30, RectF(0, 0, 300, 300), StringAlignmentNear,
                        StringAlignmentNear);
  RectF one = BoundsOf(u"Waiting", 30, RectF(0, 0, 300, 300), StringAlignmentNear, StringAlignmentNear);
  EXPECT_NEAR(lfcr.Height, crlf.Height, 0.01);
  EXPECT_GT(lfcr.Height, 2.5 * one.Height);
  EXPECT_LT(lfcr.Height, 4 * one.Height);
}

TEST(GdiPlusText, VerticalTextRunsDownInColumns) {
  const RectF rect(0, 0, 100, 100);
  RectF leftToRight = BoundsOf(u"ABC", 20, rect, StringAlignmentNear, StringAlignmentNear,
                               StringFormatFlagsDirectionVertical | StringFormatFlagsDirectionRightToLeft);
  RectF rightToLeft = BoundsOf(u"ABC", 20, rect, StringAlignmentNear, StringAlignmentNear,
                               StringFormatFlagsDirectionVertical);
  EXPECT_GT(leftToRight.Height, 2 * leftToRight.Width);
  EXPECT_LT(leftToRight.X, 25);
  EXPECT_GT(rightToLeft.X + rightToLeft.Width, 75);
  EXPECT_LT(leftToRight.Y, 3);
  // Glyphs turn a quarter clockwise: an L becomes a bar along the top and one down the left.
  TSurface s(40, 40, 0x00FFFFFFu);
  FontFamily family(u"Arial");
  StringFormat format(StringFormatFlagsDirectionVertical | StringFormatFlagsDirectionRightToLeft);
  GraphicsPath path;
  path.AddString(u"L", 1, &family, FontStyleRegular, 30, RectF(2, 2, 36, 36), &format);
  Graphics g(s.DC);
  SolidBrush black{Color(0xFF000000u)};
  g.FillPath(&black, &path);
  RECT ink = s.InkBox(0xFFFFFF);
  ASSERT_FALSE(IsRectEmpty(&ink));
  int top = 0, left = 0;
  for (int x = ink.left; x < ink.right; ++x)
    top += (s.At(x, ink.top + 1) & 0xFF) < 128;
  for (int y = ink.top; y < ink.bottom; ++y)
    left += (s.At(ink.left + 1, y) & 0xFF) < 128;
  EXPECT_GT(top, (ink.right - ink.left) * 3 / 4);
  EXPECT_GT(left, (ink.bottom - ink.top) * 3 / 4);
  EXPECT_GT(ink.right - ink.left, ink.bottom - ink.top); // the L's height now runs across
}

TEST(GdiPlusText, StylesAndUnknownFamilies) {
  const RectF rect(0, 0, 300, 100);
  RectF regular = BoundsOf(u"Ham", 30, rect, StringAlignmentNear, StringAlignmentNear);
  RectF bold = BoundsOf(u"Ham", 30, rect, StringAlignmentNear, StringAlignmentNear, 0, FontStyleBold);
  RectF under = BoundsOf(u"Ham", 30, rect, StringAlignmentNear, StringAlignmentNear, 0, FontStyleUnderline);
  EXPECT_GT(bold.Width, regular.Width);
  EXPECT_GT(under.Y + under.Height, regular.Y + regular.Height); // the bar lies below the baseline
  FontFamily family(u"Arial");
  GraphicsPath plain, struck;
  plain.AddString(u"Ham", 3, &family, FontStyleRegular, 30, rect, nullptr);
  struck.AddString(u"Ham", 3, &family, FontStyleStrikeout, 30, rect, nullptr);
  EXPECT_EQ(struck.GetPointCount(), plain.GetPointCount() + 4);

  FontFamily missing(u"No Such Family 31");
  EXPECT_EQ(missing.GetLastStatus(), FontFamilyNotFound);
  GraphicsPath nothing;
  EXPECT_EQ(nothing.AddString(u"Ham", 3, &missing, 0, 30, rect, nullptr), FontFamilyNotFound);
  EXPECT_EQ(nothing.GetPointCount(), 0);
  TSurface s(20, 20, 0x00123456u);
  Graphics g(s.DC);
  SolidBrush brush{Color(0xFF000000u)};
  EXPECT_EQ(g.FillPath(&brush, &nothing), Ok);
  EXPECT_EQ(s.At(10, 10), 0x00123456u);
}

TEST(GdiPlusText, StylesTheFamilyLacksAreMadeUp) {
  // A family with a regular face only: bold is emboldened and italic slanted from it.
  const char16_t *name = u"DejaVu Math TeX Gyre";
  if (!TFontService::Instance().Resolve("DejaVu Math TeX Gyre", false, false).FamilyMatched)
    GTEST_SKIP() << "no single-face family installed";
  const RectF rect(0, 0, 100, 100);
  RectF regular = BoundsOf(u"l", 40, rect, StringAlignmentNear, StringAlignmentNear, 0, FontStyleRegular, name);
  for (INT style : {FontStyleBold, FontStyleItalic}) {
    RectF made = BoundsOf(u"l", 40, rect, StringAlignmentNear, StringAlignmentNear, 0, style, name);
    EXPECT_GT(made.Width, regular.Width + 1) << style;
    EXPECT_NEAR(made.Y + made.Height, regular.Y + regular.Height, 1) << style; // on the same baseline
  }
}

TEST(GdiPlusText, SmoothingDecidesTheEdges) {
  for (SmoothingMode mode : {SmoothingModeAntiAlias, SmoothingModeNone}) {
    TSurface s(80, 40, 0x00FFFFFFu);
    FontFamily family(u"Arial");
    GraphicsPath path;
    path.AddString(u"Sow", 3, &family, FontStyleRegular, 24, RectF(2, 2, 76, 36), nullptr);
    Graphics g(s.DC);
    g.SetSmoothingMode(mode);
    SolidBrush black{Color(0xFF000000u)};
    g.FillPath(&black, &path);
    int grey = 0, dark = 0;
    for (int y = 0; y < s.Height; ++y)
      for (int x = 0; x < s.Width; ++x) {
        uint8_t v = uint8_t(s.At(x, y));
        grey += v != 0 && v != 255;
        dark += v == 0;
      }
    EXPECT_GT(dark, 50);
    if (mode == SmoothingModeAntiAlias)
      EXPECT_GT(grey, 20);
    else
      EXPECT_EQ(grey, 0);
  }
}

TEST(GdiPlusText, LongTextsAreDrawnWhole) {
  // Far more points than one FreeType outline can count.
  std::u16string text(1500, u'O');
  FontFamily family(u"Arial");
  GraphicsPath path;
  ASSERT_EQ(path.AddString(text.c_str(), INT(text.size()), &family, 0, 8, RectF(0, 0, 400, 400), nullptr),
            Ok);
  ASSERT_GT(path.GetPointCount(), 40000);
  TSurface s(400, 400, 0x00FFFFFFu);
  Graphics g(s.DC);
  SolidBrush black{Color(0xFF000000u)};
  ASSERT_EQ(g.FillPath(&black, &path), Ok);
  RectF b = Bounds(path);
  auto inked = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 400; ++x)
        n += (s.At(x, y) & 0xFF) < 128;
    return n;
  };
  EXPECT_GT(inked(0, 10), 100);
  int last = int(b.Y + b.Height);
  EXPECT_GT(inked(last - 8, last), 50);
}

TEST(GdiPlusText, BadArgumentsAndStartUp) {
  FontFamily family(u"Arial");
  GraphicsPath path;
  RectF r(0, 0, 10, 10);
  EXPECT_EQ(path.AddString(nullptr, 1, &family, 0, 10, r, nullptr), InvalidParameter);
  EXPECT_EQ(path.AddString(u"a", 1, &family, 0, 0, r, nullptr), InvalidParameter);
  EXPECT_EQ(path.AddString(u"a", 1, &family, 0, NAN, r, nullptr), InvalidParameter);
  EXPECT_EQ(path.AddString(u"a", 1, &family, 0, 10, RectF(0, INFINITY, 1, 1), nullptr), InvalidParameter);
  EXPECT_EQ(path.AddString(u"a", 1, nullptr, 0, 10, r, nullptr), InvalidParameter);
  EXPECT_EQ(path.GetPointCount(), 0);
  // Text placed far beyond any DC, or of an absurd size, draws nothing rather than overflowing.
  TSurface s(16, 16, 0x00FFFFFFu);
  Graphics g(s.DC);
  Pen pen{Color(0xFF000000u), 3};
  SolidBrush ink{Color(0xFF000000u)};
  for (auto [x, em] : {std::pair<REAL, REAL>{1e9f, 20}, {0, 1e8f}, {-3e7f, 1e5f}}) {
    GraphicsPath far;
    ASSERT_EQ(far.AddString(u"Wa", 2, &family, 0, em, RectF(x, 0, 10, 10), nullptr), Ok);
    EXPECT_EQ(g.DrawPath(&pen, &far), Ok);
    EXPECT_EQ(g.FillPath(&ink, &far), Ok);
  }
  EXPECT_EQ(s.At(8, 8), 0x00FFFFFFu);
  Graphics nowhere(nullptr);
  SolidBrush brush{Color(0xFF000000u)};
  EXPECT_EQ(nowhere.FillPath(&brush, &path), InvalidParameter);

  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  EXPECT_NE(token, 0u);
  GdiplusShutdown(token);
  input.GdiplusVersion = 2;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
}

// A text that runs out of memory part way adds none of its outlines: the path holds what it held, so a caller
// that retries does not draw the first glyphs twice.
TEST(GdiPlusText, AFailedAllocationAddsNothing) {
  FontFamily family(u"Arial");
  GraphicsPath path(FillModeWinding);
  ASSERT_EQ(path.AddString(u"Ham", 3, &family, FontStyleUnderline, 20, RectF(0, 0, 40, 40), nullptr), Ok);
  const INT held = path.GetPointCount();
  const RectF box = Bounds(path);
  auto text = [&] {
    return path.AddString(u"eggs\nand spam", -1, &family, FontStyleUnderline | FontStyleStrikeout, 16,
                          RectF(5, 30, 30, 0), nullptr);
  };
  const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(text, [&] {
    EXPECT_EQ(path.GetPointCount(), held);
    const RectF now = Bounds(path);
    EXPECT_EQ(now.X, box.X);
    EXPECT_EQ(now.Y, box.Y);
    EXPECT_EQ(now.Width, box.Width);
    EXPECT_EQ(now.Height, box.Height);
    EXPECT_EQ(path.GetFillMode(), FillModeWinding);
  });
  EXPECT_GT(failures, 5u);
  EXPECT_GT(path.GetPointCount(), held);
}

// Any finite mitre limit strokes: one far beyond the sharpest corner of a glyph mitres every corner, as a limit
// that just clears them does.
TEST(GdiPlusText, HugeMitreLimitsStrokeAsPlainMitres) {
  FontFamily family(u"Arial");
  GraphicsPath path;
  ASSERT_EQ(path.AddString(u"WAV", 3, &family, 0, 24, RectF(2, 2, 0, 0), nullptr), Ok);
  auto stroke = [&](REAL ALimit) {
    auto s = std::make_unique<TSurface>(64, 32, 0x00FFFFFFu);
    Graphics g(s->DC);
    Pen pen{Color(0xFF000000u), 3};
    EXPECT_EQ(pen.SetMiterLimit(ALimit), Ok);
    EXPECT_EQ(g.DrawPath(&pen, &path), Ok);
    return s;
  };
  const auto plain = stroke(1000);
  for (REAL limit : {1e9f, 3e30f, FLT_MAX}) {
    const auto huge = stroke(limit);
    EXPECT_EQ(huge->Rgb(), plain->Rgb()) << "limit " << limit;
  }
}

// A stroke that runs out of memory part way gives back what it took, whatever allocation failed, and a stroke
// that raised or answered a failure painted nothing.
TEST(GdiPlusText, AFailedStrokeLeavesNothingBehind) {
  FontFamily family(u"Arial");
  GraphicsPath path;
  ASSERT_EQ(path.AddString(u"Ham", 3, &family, 0, 20, RectF(0, 0, 0, 0), nullptr), Ok);
  Pen pen{Color(0xFF000000u), 2};
  const std::vector<uint8_t> blank = TSurface(48, 32, 0x00FFFFFFu).Rgb();
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    TSurface s(48, 32, 0x00FFFFFFu);
    Graphics g(s.DC);
    Status status = Ok;
    bool raised = false;
    test_support::TFailNthAllocation f(n);
    try {
      status = g.DrawPath(&pen, &path);
    } catch (const std::bad_alloc &) {
      raised = true;
    }
    f.Disarm();
    if (raised || status != Ok) EXPECT_EQ(s.Rgb(), blank) << "a stroke that failed painted (run " << n << ")";
    return f.Hit();
  });
  EXPECT_GT(failures, 2u);
  TSurface s(48, 32, 0x00FFFFFFu);
  Graphics g(s.DC);
  EXPECT_EQ(g.DrawPath(&pen, &path), Ok);
  EXPECT_NE(s.Rgb(), blank);
}

} // namespace

} // namespace gdi_plus_test
