// The glyph-cache font on the software device: layout, glyph pixels against FreeType's coverage, the cache
// (no second rasterising, growth, eviction, lost devices), state restoring, batching and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "display/ZRFastDirectXFont.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/win/CodePage.h"
#include "tests/display/DisplayTestUtil.h"
#include "tests/display/TextTestUtil.h"

namespace {

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace fast_font_test {
using namespace DisplayTest;

// Every font here is 16 pixels high (positive height: the cell GDI measures), so its cache cell is 20.
constexpr int kHeight = 16, kCell = 20;

std::string Utf8(const std::u32string &AText) {
  std::u16string u16;
  for (char32_t c : AText) {
    if (c >= 0x10000) {
      u16 += char16_t(0xD800 + ((c - 0x10000) >> 10));
      u16 += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      u16 += char16_t(c);
    }
  }
  return Utf16ToUtf8(u16);
}

// N distinct printable characters from AFirst on.
std::u32string Distinct(char32_t AFirst, size_t N) {
  std::u32string s;
  for (char32_t c = AFirst; s.size() < N; ++c)
    if (!(c >= 0x7F && c <= 0xA0)) s += c;
  return s;
}

size_t Count(const std::vector<std::string> &ALog, const std::string &APrefix) {
  return size_t(std::count_if(ALog.begin(), ALog.end(),
                              [&](const std::string &l) { return l.rfind(APrefix, 0) == 0; }));
}

class FastFontTest : public ::testing::Test {
protected:
  void SetUp() override {
    FOldFeatures = VideoFeatures;
    VideoFeatures.MaxTextureSize = TPoint{8192, 8192};
    Device = MakeSmallDevice(96, 48);
    ASSERT_TRUE(Device);
  }
  void TearDown() override { VideoFeatures = FOldFeatures; }

  ZRPtr<TZRFastDirectXFont> MakeFont(const std::u16string &AFamily = u"Arial",
                                     TZRInitialFontCacheSize ASize = ifc256, IDirect3DDevice9 *ADevice = nullptr) {
    return new TZRFastDirectXFont(ADevice ? ADevice : Device.Get(), kHeight, 400, false, DEFAULT_CHARSET, 0, 0, 0,
                                  AFamily, ASize);
  }
  std::vector<std::string> Recorded(const std::function<void()> &AWork) {
    SoftD3D9::SetRecording(Device.Get(), true);
    AWork();
    SoftD3D9::SetRecording(Device.Get(), false);
    return SoftD3D9::TakeRecording(Device.Get());
  }

  ZRPtr<IDirect3DDevice9> Device;
  TZRVideoFeatures FOldFeatures;
};

TEST_F(FastFontTest, CellsFollowTheFontHeight) {
  auto font = MakeFont();
  EXPECT_TRUE(font->IsValid());
  EXPECT_EQ(font->CharSize(), (TSize{kCell, kCell}));
  EXPECT_EQ(font->TexWidth(), 256);
  EXPECT_EQ(MakeFont(u"Arial", ifc1024)->TexWidth(), 1024);
  // The texture side is limited by the adapter's largest texture.
  VideoFeatures.MaxTextureSize = TPoint{512, 300};
  EXPECT_EQ(MakeFont(u"Arial", ifc1024)->TexWidth(), 300);
}

TEST_F(FastFontTest, LayoutCases) {
  TRefFont ref("Arial", kHeight);
  ASSERT_TRUE(ref.Loaded());
  EXPECT_NE(ref.File.find("LiberationSans-Regular"), std::string::npos) << ref.File;
  auto w = [&](const std::u32string &s) { return float(ref.Advance(s)); };
  struct TRow {
    std::string Text;
    float Width, Height;
  };
  struct TCase {
    const char *Name;
    std::string Text;
    TZRDXRect Rect;
    uint32_t Format;
    float Scale;
    std::vector<TRow> Rows;
    D3DXVECTOR2 TopLeft;
  };
  const TZRDXRect r(10, 20, 210, 100); // centre (110, 60)
  const float twoWords = w(U"abcd ") + w(U"ef");
  std::string manyLines;
  for (int i = 0; i < 200; ++i) manyLines += "x\r\n";
  const std::vector<TCase> cases = {
      {"crlf breaks", "AB\r\nC", r, 0, 1, {{"AB", w(U"AB"), 16}, {"C", w(U"C"), 16}}, {10, 20}},
      {"lf cr breaks", "A\n\rB", r, 0, 1, {{"A", w(U"A"), 16}, {"B", w(U"B"), 16}}, {10, 20}},
      {"lone lf stays", "A\nB", r, 0, 1, {{"A\nB", w(U"AB"), 16}}, {10, 20}},
      {"empty row is a cell high", "A\r\n\r\nB", r, 0, 1,
       {{"A", w(U"A"), 16}, {"", 0, kCell}, {"B", w(U"B"), 16}}, {10, 20}},
      {"empty text centred", "", r, DT_CENTER | DT_VCENTER, 1, {{"", 0, 0}}, {110, 60}},
      {"right bottom", "AB", r, DT_RIGHT | DT_BOTTOM, 1, {{"AB", w(U"AB"), 16}}, {210 - w(U"AB"), 84}},
      {"centred", "AB", r, DT_CENTER | DT_VCENTER, 1, {{"AB", w(U"AB"), 16}}, {110 - w(U"AB") / 2, 52}},
      {"word per row", "abcd efgh", TZRDXRect(0, 0, twoWords, 50), DT_WORDBREAK, 1,
       {{"abcd", w(U"abcd "), 16}, {"efgh", w(U"efgh"), 16}}, {0, 0}},
      {"long word unbroken", "abcdefgh", TZRDXRect(0, 0, 10, 50), DT_WORDBREAK, 1,
       {{"abcdefgh", w(U"abcdefgh"), 16}}, {0, 0}},
      {"no wrap without the flag", "abcd efgh", TZRDXRect(0, 0, twoWords, 50), 0, 1,
       {{"abcd efgh", w(U"abcd efgh"), 16}}, {0, 0}},
      {"last character overflows", "abcd efgh", TZRDXRect(0, 0, w(U"abcd efgh") - 0.5f, 50), DT_WORDBREAK, 1,
       {{"abcd", w(U"abcd "), 16}, {"efgh", w(U"efgh"), 16}}, {0, 0}},
      {"exactly as wide as the rectangle", "abcd efgh", TZRDXRect(0, 0, w(U"abcd efgh"), 50), DT_WORDBREAK, 1,
       {{"abcd efgh", w(U"abcd efgh"), 16}}, {0, 0}},
      {"wrap before a line end", "abcd efgh\r\nij", TZRDXRect(0, 0, w(U"abcd efg") + 0.5f, 50), DT_WORDBREAK, 1,
       {{"abcd", w(U"abcd "), 16}, {"efgh", w(U"efgh"), 16}, {"ij", w(U"ij"), 16}}, {0, 0}},
      {"controls and far code points add nothing", "A\tB\xF0\x9F\x98\x80", r, 0, 1,
       {{"A\tB\xF0\x9F\x98\x80", w(U"AB"), 16}}, {10, 20}},
      {"scale 0 is 1", "AB", r, 0, 0, {{"AB", w(U"AB"), 16}}, {10, 20}},
      {"scale 0.005 is 1", "AB", r, 0, 0.005f, {{"AB", w(U"AB"), 16}}, {10, 20}},
      {"scale 2 doubles", "AB\r\nC", r, 0, 2, {{"AB", 2 * w(U"AB"), 32}, {"C", 2 * w(U"C"), 32}}, {10, 20}},
  };
  auto font = MakeFont();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TZRTextInfo info = font->GetTextInfo(c.Text, c.Rect, c.Format, c.Scale);
    ASSERT_TRUE(info.Valid);
    EXPECT_EQ(info.Format, c.Format);
    EXPECT_EQ(info.Scale, c.Scale >= 0.01f ? c.Scale : 1.0f);
    ASSERT_EQ(info.Rows.size(), c.Rows.size());
    float width = 0, height = 0;
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      EXPECT_EQ(info.Rows[i].Text, c.Rows[i].Text) << "row " << i;
      EXPECT_FLOAT_EQ(info.Rows[i].Width, c.Rows[i].Width) << "row " << i;
      EXPECT_FLOAT_EQ(info.Rows[i].Height, c.Rows[i].Height) << "row " << i;
      width = std::max(width, c.Rows[i].Width);
      height += c.Rows[i].Height;
    }
    EXPECT_FLOAT_EQ(info.Rect.FLeft, c.TopLeft.x);
    EXPECT_FLOAT_EQ(info.Rect.FTop, c.TopLeft.y);
    EXPECT_FLOAT_EQ(info.Rect.GetWidth(), width);
    EXPECT_FLOAT_EQ(info.Rect.GetHeight(), height);
  }

  // At most 128 rows: the text beyond them is not laid out.
  const TZRTextInfo many = font->GetTextInfo(manyLines, r, 0, 1);
  ASSERT_TRUE(many.Valid);
  ASSERT_EQ(many.Rows.size(), TZRFastDirectXFont::MaxRows);
  EXPECT_EQ(many.Rows.back().Text, "x");
  EXPECT_FLOAT_EQ(many.Rect.GetHeight(), 128.0f * 16);
  // Malformed text (here an encoded surrogate half) gives no layout and draws nothing.
  EXPECT_FALSE(font->GetTextInfo("A\xED\xA0\x80", r, 0, 1).Valid);
  EXPECT_FALSE(font->GetTextInfo("A\xC3", r, 0, 1).Valid);
  EXPECT_EQ(font->DrawText("A\xED\xA0\x80", r, 0xFFFFFFFF, 0, 1, 0), E_FAIL);
}

// LayoutText lays out into the font's own record, over the rows the last text left there: whatever the order
// of texts (more rows, fewer, none, a failed one), the record equals GetTextInfo's for the same text, and a
// draw from it equals a draw from GetTextInfo's.
TEST_F(FastFontTest, LayoutTextReusesItsRecordAndEqualsGetTextInfo) {
  std::string manyLines;
  for (int i = 0; i < 200; ++i)
    manyLines += "row " + std::to_string(i) + " of a long text\r\n";
  const TZRDXRect r(10, 20, 210, 100);
  struct TCase {
    std::string Text;
    uint32_t Format;
    float Scale;
  };
  const TCase cases[] = {
      {"Zone 1: 12 objects", 0, 1},
      {"24.05.2024 13:45:07\n\rMain site/Entrance north", DT_BOTTOM, 1},
      {"A", DT_CENTER, 2},
      {manyLines, 0, 1},
      {"abcd efgh ijkl mnop qrst", DT_WORDBREAK, 1},
      {"A\xC3", 0, 1}, // malformed: no layout
      {"", DT_CENTER | DT_VCENTER, 1},
      {"Zone 10: 12 objects, a longer label than the first", DT_RIGHT, 0.5f},
      {manyLines, DT_CENTER, 1},
      {"Zone 1: 12 objects", 0, 1},
  };
  auto font = MakeFont();
  TZRTextInfo *record = nullptr;
  for (int pass = 0; pass < 2; ++pass)
    for (const TCase &c : cases) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << ": " << c.Text.substr(0, 30));
      const TZRTextInfo want = font->GetTextInfo(c.Text, r, c.Format, c.Scale);
      TZRTextInfo &got = font->LayoutText(c.Text, r, c.Format, c.Scale);
      if (!record) record = &got;
      EXPECT_EQ(&got, record);
      EXPECT_EQ(got.Valid, want.Valid);
      EXPECT_EQ(got.Format, want.Format);
      EXPECT_EQ(got.Scale, want.Scale);
      EXPECT_EQ(got.Rect.FLeft, want.Rect.FLeft);
      EXPECT_EQ(got.Rect.FTop, want.Rect.FTop);
      EXPECT_EQ(got.Rect.FRight, want.Rect.FRight);
      EXPECT_EQ(got.Rect.FBottom, want.Rect.FBottom);
      ASSERT_EQ(got.Rows.size(), want.Rows.size());
      for (size_t i = 0; i < want.Rows.size(); ++i) {
        EXPECT_EQ(got.Rows[i].Text, want.Rows[i].Text) << "row " << i;
        EXPECT_EQ(got.Rows[i].Width, want.Rows[i].Width) << "row " << i;
        EXPECT_EQ(got.Rows[i].Height, want.Rows[i].Height) << "row " << i;
      }
    }
  // The convenience DrawText lays out through the same record: its draw equals one from GetTextInfo's layout.
  const std::string text = "Ab\r\ncD";
  const TZRDXRect box(3, 2, 90, 40);
  std::vector<uint32_t> direct, viaInfo;
  {
    TTextTarget target(Device.Get(), 96, 48);
    ASSERT_EQ(font->DrawText(text, box, 0xFFFFFF00, 0, 1, 0), S_OK);
    direct = target.Pixels();
  }
  {
    TTextTarget target(Device.Get(), 96, 48);
    ASSERT_EQ(font->DrawText(text, font->GetTextInfo(text, box, 0, 1), 0xFFFFFF00, 0), S_OK);
    viaInfo = target.Pixels();
  }
  EXPECT_EQ(direct, viaInfo);
  EXPECT_NE(std::count(direct.begin(), direct.end(), 0xFF000000u), std::ptrdiff_t(direct.size()));
}

// Each glyph is its cell's coverage (top four bits) times the colour, placed texel for pixel; a glyph wider
// than its cell is cut at the cell's edge instead of showing its neighbour's texels.
TEST_F(FastFontTest, GlyphIsCellCoverageTimesColour) {
  struct TCase {
    const char *Family;
    const char *File;
    std::u32string Text;
    int Scale;
    uint32_t Color;
    uint32_t Flags = 0;
  };
  const TCase cases[] = {
      {"Arial", "LiberationSans-Regular", U"Hj", 1, 0xFFFFC040},
      {"Arial", "LiberationSans-Regular", U"Hj", 2, 0xFF40C0FF},
      // Alpha 0x40 takes the faintest texels (alpha 17) below the alpha reference.
      {"Arial", "LiberationSans-Regular", U"Hj", 1, 0x40FFFFFF},
      // The per ten thousand sign is wider than its 20-texel cell.
      {"DejaVu Sans", "DejaVuSans.ttf", U"\u2031H", 1, 0xFF20FF80},
      // Filtered linearly, each pixel centre still meets its texel's centre: no texel blurs into the next.
      {"Arial", "LiberationSans-Regular", U"Hj", 1, 0xFFFFC040, ZRFastFontLinearFilter},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Family) + " scale " + std::to_string(c.Scale) + " flags " +
                 std::to_string(c.Flags));
    TRefFont ref(c.Family, kHeight);
    ASSERT_TRUE(ref.Loaded());
    ASSERT_NE(ref.File.find(c.File), std::string::npos) << ref.File;
    TTextTarget target(Device.Get(), 96, 48);
    auto font = MakeFont(Utf8ToUtf16(c.Family));
    ASSERT_EQ(font->DrawText(Utf8(c.Text), TZRDXRect(3, 5, 90, 40), c.Color, 0, float(c.Scale), c.Flags),
              S_OK);
    std::vector<uint32_t> expected(96 * 48, 0xFF000000u);
    ExpectGlyphs(expected, 96, ref, kCell, kHeight, c.Text, 3, 5, c.Scale, c.Color);
    EXPECT_TRUE(SamePixels(expected, target.Pixels(), 96));
  }
  // The wide sign advances the layout by one cell only.
  EXPECT_FLOAT_EQ(MakeFont(u"DejaVu Sans")->GetTextInfo("\u2031", TZRDXRect(0, 0, 50, 50), 0, 1).Rows[0].Width,
                  float(kCell));
}

// With DT_CENTER each row stands in the middle of the block, not only the block in the rectangle: a short row
// over a long one is drawn indented by half their difference.
TEST_F(FastFontTest, CentredRowsAreEachCentredInTheBlock) {
  TRefFont ref("Arial", kHeight);
  ASSERT_TRUE(ref.Loaded());
  TTextTarget target(Device.Get(), 96, 48);
  auto font = MakeFont();
  const int h = ref.Advance(U"H"), wide = ref.Advance(U"HHH");
  // The block is 10 pixels in from the rectangle's left edge.
  ASSERT_EQ(font->DrawText("H\r\nHHH", TZRDXRect(0, 4, float(wide + 20), 44), 0xFFFFFFFF, DT_CENTER, 1, 0),
            S_OK);
  std::vector<uint32_t> expected(96 * 48, 0xFF000000u);
  ExpectGlyphs(expected, 96, ref, kCell, kHeight, U"H", 10 + h, 4, 1, 0xFFFFFFFF);
  ExpectGlyphs(expected, 96, ref, kCell, kHeight, U"HHH", 10, 4 + kHeight, 1, 0xFFFFFFFF);
  EXPECT_TRUE(SamePixels(expected, target.Pixels(), 96));
}

TEST_F(FastFontTest, SecondDrawRasterisesNothing) {
  TTextTarget target(Device.Get(), 96, 48);
  auto font = MakeFont();
  const TZRDXRect r(0, 0, 90, 40);
  // One texture upload per distinct character.
  auto first = Recorded([&] { EXPECT_EQ(font->DrawText("abca", r, 0xFFFFFFFF, 0, 1, 0), S_OK); });
  EXPECT_EQ(Count(first, "Surface.LockRect"), 3u);
  auto second = Recorded([&] { EXPECT_EQ(font->DrawText("abca", r, 0xFFFFFFFF, 0, 1, 0), S_OK); });
  EXPECT_EQ(Count(second, "Surface.LockRect"), 0u);
  EXPECT_EQ(Count(second, "DrawPrimitive(4,0,8)"), 1u);

  // A lost device drops the cache: drawing fails until the reset, then every glyph is rasterised again.
  font->OnLostDevice();
  EXPECT_EQ(font->DrawText("abca", r, 0xFFFFFFFF, 0, 1, 0), E_FAIL);
  EXPECT_TRUE(font->GetTextInfo("abca", r, 0, 1).Valid);
  font->OnResetDevice(Device.Get());
  auto reset = Recorded([&] { EXPECT_EQ(font->DrawText("abca", r, 0xFFFFFFFF, 0, 1, 0), S_OK); });
  EXPECT_EQ(Count(reset, "Surface.LockRect"), 3u);
}

// A layout keeps its texts, and the glyphs it draws are cached when it is drawn: a layout made before the cache
// lost them (a lost and reset device, other texts pushing them out of a cache at its largest size) is drawn
// whole, as the same text laid out and drawn at once.
TEST_F(FastFontTest, ALayoutDrawsItsGlyphsWhateverTheCacheLostSince) {
  TRefFont ref("Arial", kHeight);
  ASSERT_TRUE(ref.Loaded());
  VideoFeatures.MaxTextureSize = TPoint{256, 256}; // 12 x 12 cells at most
  const std::u32string text = U"Hj";
  const TZRDXRect r(3, 5, 90, 40);
  for (const char *how : {"reset", "pushed out"}) {
    SCOPED_TRACE(how);
    TTextTarget target(Device.Get(), 96, 48);
    auto font = MakeFont();
    const TZRTextInfo info = font->GetTextInfo(Utf8(text), r, 0, 1);
    ASSERT_TRUE(info.Valid);
    if (how[0] == 'r') {
      font->OnLostDevice();
      font->OnResetDevice(Device.Get());
    } else {
      ASSERT_TRUE(font->GetTextInfo(Utf8(Distinct(U'0', 200)), r, 0, 1).Valid);
    }
    ASSERT_EQ(font->DrawText(Utf8(text), info, 0xFFFFFFFF, 0), S_OK);
    std::vector<uint32_t> expected(96 * 48, 0xFF000000u);
    ExpectGlyphs(expected, 96, ref, kCell, kHeight, text, 3, 5, 1, 0xFFFFFFFF);
    EXPECT_TRUE(SamePixels(expected, target.Pixels(), 96));
  }
}

TEST_F(FastFontTest, GrowsAsOftenAsATextNeedsSoEveryGlyphIsThere) {
  TRefFont ref("Arial", kHeight);
  TDebugLog log;
  const std::string grew256 = "Font cache size increased from 256 to 512.";
  // 150 characters do not fit the 144 cells of 256 texels: the texture doubles and the text starts again,
  // so every glyph is there.
  const std::u32string text150 = Distinct(0x21, 150);
  auto font = MakeFont();
  const TZRTextInfo info = font->GetTextInfo(Utf8(text150), TZRDXRect(0, 0, 10, 10), 0, 1);
  ASSERT_TRUE(info.Valid);
  EXPECT_EQ(font->TexWidth(), 512);
  EXPECT_EQ(log.Matching(grew256).size(), 1u);
  EXPECT_FLOAT_EQ(info.Rows[0].Width, float(ref.Advance(text150)));
  EXPECT_EQ(Count(Recorded([&] { font->GetTextInfo(Utf8(text150), TZRDXRect(), 0, 1); }), "Surface.LockRect"), 0u);

  // 700 characters outgrow 512 texels (625 cells) too: the same text grows the texture twice, to 1024, and
  // keeps every glyph (a missing one would add no advance), so drawing it again rasterises nothing.
  log.Clear();
  const std::u32string chars700 = Distinct(0x100, 700);
  const std::string text700 = Utf8(chars700);
  auto big = MakeFont();
  const TZRTextInfo bigInfo = big->GetTextInfo(text700, TZRDXRect(), 0, 1);
  ASSERT_TRUE(bigInfo.Valid);
  EXPECT_EQ(big->TexWidth(), 1024);
  EXPECT_EQ(log.Matching(grew256).size(), 1u);
  EXPECT_EQ(log.Matching("Font cache size increased from 512 to 1024.").size(), 1u);
  EXPECT_FLOAT_EQ(bigInfo.Rows[0].Width, float(ref.Advance(chars700)));
  EXPECT_EQ(Count(Recorded([&] { big->GetTextInfo(text700, TZRDXRect(), 0, 1); }), "Surface.LockRect"), 0u);

  // At the adapter's limit nothing grows and the text still finishes.
  log.Clear();
  VideoFeatures.MaxTextureSize = TPoint{512, 512};
  auto capped = MakeFont(u"Arial", ifc512);
  EXPECT_TRUE(capped->GetTextInfo(text700, TZRDXRect(), 0, 1).Valid);
  EXPECT_EQ(capped->TexWidth(), 512);
  EXPECT_TRUE(log.Matching("Font cache size increased").empty());

  // There the least recently used cell gives way: a character used again keeps its glyph while a new one
  // takes the cell of the oldest other character (144 cells of 256 texels).
  VideoFeatures.MaxTextureSize = TPoint{256, 256};
  auto lru = MakeFont();
  const std::string first = Utf8(Distinct(0x100, 144));
  const std::string again = Utf8(U"\u0100"); // the first character of that text
  lru->GetTextInfo(first, TZRDXRect(), 0, 1);
  lru->GetTextInfo(again, TZRDXRect(), 0, 1);
  EXPECT_EQ(
      Count(Recorded([&] { lru->GetTextInfo(Utf8(U"\u4E00"), TZRDXRect(), 0, 1); }), "Surface.LockRect"), 1u);
  EXPECT_EQ(Count(Recorded([&] { lru->GetTextInfo(again, TZRDXRect(), 0, 1); }), "Surface.LockRect"), 0u);
  EXPECT_EQ(
      Count(Recorded([&] { lru->GetTextInfo(Utf8(U"\u0101"), TZRDXRect(), 0, 1); }), "Surface.LockRect"), 1u);
  EXPECT_EQ(lru->TexWidth(), 256);
}

// A cell larger than the first texture (1.25 times the font's height) grows the texture until one fits, and
// its glyph draws; a cell that no texture the font may have can hold makes the font invalid and its drawing
// fail.
TEST_F(FastFontTest, ACellLargerThanTheFirstTextureGrowsItUntilOneFits) {
  struct TCase {
    int Height;
    TZRInitialFontCacheSize Size;
    int MaxTexture;
    int Side; // 0: no texture holds the cell
  };
  const TCase cases[] = {
      {220, ifc256, 8192, 512},  // a cell of 275
      {500, ifc512, 8192, 1024}, // 625
      {900, ifc256, 8192, 2048}, // 1125: grown three times
      {220, ifc256, 256, 0},     // the adapter's largest texture is too small
      {1700, ifc256, 8192, 0},   // 2125: beyond the largest cache
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.Height) + ", largest texture " + std::to_string(c.MaxTexture));
    VideoFeatures.MaxTextureSize = TPoint{c.MaxTexture, c.MaxTexture};
    const int cell = (c.Height * 5 + 3) / 4;
    TTextTarget target(Device.Get(), 96, 48);
    ZRPtr<TZRFastDirectXFont> font = new TZRFastDirectXFont(Device.Get(), c.Height, 400, false,
                                                            DEFAULT_CHARSET, 0, 0, 0, u"Arial", c.Size);
    // The text is placed so that the middle of the H's left stem lies on the target.
    const int x = -c.Height / 10, y = -c.Height / 2;
    const HRESULT drawn = font->DrawText("H", TZRDXRect(float(x), float(y), 3000, 3000), 0xFFFFFFFF, 0, 1, 0);
    if (c.Side == 0) {
      EXPECT_FALSE(font->IsValid());
      EXPECT_EQ(drawn, E_FAIL);
      continue;
    }
    EXPECT_TRUE(font->IsValid());
    EXPECT_EQ(font->CharSize(), (TSize{cell, cell}));
    EXPECT_EQ(font->TexWidth(), c.Side);
    EXPECT_EQ(drawn, S_OK);
    TRefFont ref("Arial", c.Height);
    ASSERT_TRUE(ref.Loaded());
    std::vector<uint32_t> expected(96 * 48, 0xFF000000u);
    ExpectGlyphs(expected, 96, ref, cell, c.Height, U"H", x, y, 1, 0xFFFFFFFF);
    EXPECT_NE(std::count(expected.begin(), expected.end(), 0xFF000000u), ptrdiff_t(expected.size()));
    EXPECT_TRUE(SamePixels(expected, target.Pixels(), 96));
  }
}

TEST_F(FastFontTest, DrawingRestoresTheCallersStates) {
  TTextTarget target(Device.Get(), 96, 48);
  ZRPtr<IDirect3DTexture9> mine;
  ASSERT_EQ(Device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, mine.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  Device->SetTexture(0, mine.Get());
  Device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Device->SetRenderState(D3DRS_ALPHAREF, 17);
  Device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  Device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  auto font = MakeFont();
  auto log = Recorded(
      [&] { EXPECT_EQ(font->DrawText("Ag", TZRDXRect(0, 0, 90, 40), 0xFFFFFFFF, 0, 1, ZRFastFontLinearFilter), S_OK); });
  // Linear filtering while drawing.
  EXPECT_EQ(Count(log, "SetSamplerState(0,6,2)"), 1u);
  EXPECT_EQ(Count(log, "SetSamplerState(0,5,2)"), 1u);
  DWORD v = 0;
  Device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, DWORD(FALSE));
  Device->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_NONE));
  Device->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 17u);
  Device->GetSamplerState(0, D3DSAMP_MINFILTER, &v);
  EXPECT_EQ(v, DWORD(D3DTEXF_POINT));
  Device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_SELECTARG1));
  ZRPtr<IDirect3DBaseTexture9> bound;
  Device->GetTexture(0, bound.ReleaseAndGetAddressOf());
  EXPECT_EQ(bound.Get(), static_cast<IDirect3DBaseTexture9 *>(mine.Get()));
}

TEST_F(FastFontTest, LongTextsDrawInBatches) {
  TTextTarget target(Device.Get(), 96, 48);
  auto font = MakeFont();
  // 1,030 glyphs: one full batch of 2,048 triangles and 12 more.
  auto log = Recorded(
      [&] { EXPECT_EQ(font->DrawText(std::string(1030, 'A'), TZRDXRect(0, 0, 90, 40), 0xFFFFFFFF, 0, 1, 0), S_OK); });
  std::vector<std::string> draws;
  for (const std::string &l : log)
    if (l.rfind("DrawPrimitive", 0) == 0) draws.push_back(l);
  EXPECT_EQ(draws, (std::vector<std::string>{"DrawPrimitive(4,0,2048)", "DrawPrimitive(4,0,12)"}));
  EXPECT_EQ(Count(log, "VertexBuffer.Lock(0,0,8192)"), 2u); // D3DLOCK_DISCARD each time
}

// A device that cannot make vertex buffers.
class TNoVertexBufferDevice : public TOutOfMemoryDevice {
public:
  using TOutOfMemoryDevice::TOutOfMemoryDevice;
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9 **v, HANDLE *) override {
    if (v) *v = nullptr;
    return E_OUTOFMEMORY;
  }
};

TEST_F(FastFontTest, DrawingFailsWithoutDeviceTextureOrVertexBuffer) {
  const TZRDXRect r(0, 0, 90, 40);
  ZRPtr<TOutOfMemoryDevice> noTexture = new TOutOfMemoryDevice(Device);
  noTexture->OutOfMemory = 1;
  ZRPtr<TNoVertexBufferDevice> noBuffer = new TNoVertexBufferDevice(Device);
  struct TCase {
    const char *Name;
    IDirect3DDevice9 *Device;
  } cases[] = {{"no device", nullptr}, {"no texture", noTexture.Get()}, {"no vertex buffer", noBuffer.Get()}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ZRPtr<TZRFastDirectXFont> font =
        new TZRFastDirectXFont(c.Device, kHeight, 400, false, DEFAULT_CHARSET, 0, 0, 0, u"Arial", ifc256);
    // Only the GDI set-up counts as valid.
    EXPECT_TRUE(font->IsValid());
    EXPECT_EQ(font->DrawText("AB", r, 0xFFFFFFFF, 0, 1, 0), E_FAIL);
  }
  // A layout that is not valid draws nothing, even on a working font.
  EXPECT_EQ(MakeFont()->DrawText("AB", TZRTextInfo{}, 0xFFFFFFFF, 0), E_FAIL);
}

TEST_F(FastFontTest, SavesTheGlyphBitmapAndTexture) {
  auto font = MakeFont();
  font->GetTextInfo("Ab", TZRDXRect(), 0, 1);
  const std::string base =
      (std::filesystem::temp_directory_path() / ("korvane-fastfont-" + std::to_string(getpid()))).string();
  font->SaveToFile(base);
  for (const char *ext : {".bmp", ".png"}) {
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(base + ext, ec), 0u) << ext;
    std::filesystem::remove(base + ext, ec);
  }
}

TEST_F(FastFontTest, RegisteredAsTheEnginesFastFont) {
  const TZRFastDirectXFontFactory old = SetFastDirectXFontFactory(nullptr);
  RegisterFastDirectXFont();
  ZRPtr<IZRFastDirectXFont> font = NewFastDirectXFont(Device.Get(), kHeight, 400, false, 1, 0, 0, 0, u"Arial", ifc256);
  EXPECT_NE(dynamic_cast<TZRFastDirectXFont *>(font.Get()), nullptr);
  SetFastDirectXFontFactory(old);
  // A factory installed before (a test's fake) is kept.
  TFastFontScope fakes;
  RegisterFastDirectXFont();
  NewFastDirectXFont(Device.Get(), kHeight, 400, false, 1, 0, 0, 0, u"Arial", ifc256);
  EXPECT_EQ(fakes.Made.size(), 1u);
}

} // namespace

} // namespace fast_font_test
