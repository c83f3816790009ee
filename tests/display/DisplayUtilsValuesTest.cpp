// The display utilities at and past the ends of what they take: times at the ends of the 64-bit range and
// millisecond digits of every sign, separators, colours with their high byte set, text bitmaps of every size,
// shadow offset, font size, outline width and alignment, and buffer copies of every pitch.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "display/ZRDisplayUtils.h"
#include "video/ZRImageCopy.h"

extern "C" {
#include <libavutil/frame.h>
}

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace display_utils_values_test {

namespace {

uint32_t Pixel(TBitmap &ABitmap, int x, int y) {
  uint32_t v;
  std::memcpy(&v, static_cast<uint8_t *>(ABitmap.ScanLine(y)) + 4 * x, 4);
  return v & 0xFFFFFF;
}

// How many pixels of the bitmap have the RGB of AColor (an ARGB colour).
int Count(TBitmap &ABitmap, uint32_t AColor) {
  int n = 0;
  for (int y = 0; y < ABitmap.Height(); ++y)
    for (int x = 0; x < ABitmap.Width(); ++x) n += Pixel(ABitmap, x, y) == (AColor & 0xFFFFFF);
  return n;
}

std::vector<uint32_t> AllPixels(TBitmap &ABitmap) {
  std::vector<uint32_t> r;
  for (int y = 0; y < ABitmap.Height(); ++y)
    for (int x = 0; x < ABitmap.Width(); ++x) r.push_back(Pixel(ABitmap, x, y));
  return r;
}

constexpr Gdiplus::ARGB kShadow = 0xFF0000FF, kText = 0xFFFFFF00, kOutline = 0xFFFF0000;
constexpr TColor kBack = 0x00FFFFFF;

std::unique_ptr<TBitmap> Bitmap(POINT ASize, int32_t AFontSize = 30, int32_t AOutline = 4, int32_t AShadow = 6,
                                Gdiplus::StringAlignment AAlign = Gdiplus::StringAlignmentCenter,
                                Gdiplus::StringAlignment ALineAlign = Gdiplus::StringAlignmentCenter) {
  return CreateTextBitmap("HI", kBack, kShadow, kText, kOutline, AOutline, AShadow, ASize, AFontSize, AAlign, ALineAlign);
}

} // namespace

TEST(DisplayUtilsValues, TimesAtTheEndsOfTheRangeAndEveryDigitCount) {
  struct TRow {
    int64_t Ms;
    bool Hours, Millis;
    int32_t Digits;
    const char *Text;
  } rows[] = {
      // Negative durations count as 0; whole days are dropped.
      {INT64_MIN, true, true, 3, "00:00:00.000"},
      {-1, false, true, 3, "00:00.000"},
      {0, true, true, 3, "00:00:00.000"},
      {86399999, true, true, 3, "23:59:59.999"},
      {86400000, true, true, 3, "00:00:00.000"},
      // 9223372036854775807 ms are 7:12:55.807 past a whole number of days.
      {INT64_MAX, true, true, 3, "07:12:55.807"},
      {INT64_MAX, false, false, 3, "12:55"},
      // The millisecond text is cut to at most the digits asked for; none for a count of 0 or less.
      {3723004, true, true, INT_MIN, "01:02:03."},
      {3723004, true, true, -1, "01:02:03."},
      {3723004, true, true, 0, "01:02:03."},
      {3723004, true, true, 1, "01:02:03.0"},
      {3723004, true, true, 4, "01:02:03.004"},
      {3723004, true, true, INT_MAX, "01:02:03.004"},
      {3723004, false, false, INT_MIN, "02:03"},
  };
  for (const TRow &r : rows) {
    SCOPED_TRACE(::testing::Message() << r.Ms << " " << r.Hours << r.Millis << " " << r.Digits);
    EXPECT_EQ(FormatTimeOfDay(r.Ms, r.Hours, r.Millis, r.Digits), r.Text);
    EXPECT_EQ(FormatTimeOfDayText(r.Ms, r.Hours, r.Millis, r.Digits), r.Text);
  }
}

TEST(DisplayUtilsValues, SeparatorsAndColours) {
  struct TRow {
    std::string Text;
    char Separator;
    std::vector<std::string> Pieces;
  } rows[] = {
      {";", ';', {";"}},
      {std::string("a\0b", 3), '\0', {"a", "b"}},
      {std::string("\0\0", 2), '\0', {std::string(1, '\0'), ""}},
      {"a\xFF" "b\xFF", '\xFF', {"a", "b", ""}},
      {"   ", ' ', {" ", "", ""}},
  };
  for (const TRow &r : rows) {
    SCOPED_TRACE(r.Text);
    ZRPtr<TZRList<std::string>> list(new TZRList<std::string>());
    SplitByChar(r.Text, r.Separator, *list);
    std::vector<std::string> got;
    for (int32_t i = 0; i < list->Count(); ++i) got.push_back(list->GetItem(i));
    EXPECT_EQ(got, r.Pieces);
  }
  // The high byte (a system colour's flag included) is ignored.
  EXPECT_EQ(ColorToARGB(TColor(0xFFFFFFFF)), 0xFFFFFFFFu);
  EXPECT_EQ(ColorToARGB(TColor(0x80000005)), 0xFF050000u);
  EXPECT_EQ(ColorToARGB(TColor(0x01020304)), 0xFF040302u);
}

// Sizes: none, one pixel, a row; a negative side or one past what memory holds is refused with an exception
// and nothing made.
TEST(DisplayUtilsValues, TextBitmapSizes) {
  for (POINT size : {POINT{0, 0}, POINT{0, 40}, POINT{40, 0}}) {
    auto b = Bitmap(size);
    EXPECT_TRUE(b->Empty());
  }
  auto one = Bitmap(POINT{1, 1}, 4);
  ASSERT_EQ(one->Width(), 1);
  EXPECT_EQ(one->Height(), 1);
  auto row = Bitmap(POINT{2000, 1});
  EXPECT_EQ(row->Width(), 2000);
  EXPECT_EQ(row->Height(), 1);
  EXPECT_EQ(Pixel(*row, 1999, 0), uint32_t(kBack));
  for (POINT size : {POINT{-1, 40}, POINT{40, INT_MIN}}) {
    SCOPED_TRACE(size.x);
    EXPECT_THROW(Bitmap(size), EInvalidGraphic);
  }
  EXPECT_THROW(Bitmap(POINT{INT_MAX, INT_MAX}), EOutOfMemory);
}

// Font sizes, outline widths and shadow offsets at their ends: what lies beyond the bitmap or has no size is
// not drawn, and the rest of the picture is as with ordinary values.
TEST(DisplayUtilsValues, TextBitmapFontSizesOutlinesAndShadows) {
  const POINT size{120, 60};
  auto plain = Bitmap(size);
  ASSERT_GT(Count(*plain, kText), 50);
  ASSERT_GT(Count(*plain, kShadow), 10);
  ASSERT_GT(Count(*plain, kOutline), 10);
  // No text at all for a font size of 0 or less, nor for one so large its outlines lie beyond any target.
  for (int32_t fontSize : {INT_MIN, -1, 0, INT_MAX}) {
    SCOPED_TRACE(fontSize);
    auto b = Bitmap(size, fontSize);
    EXPECT_EQ(Count(*b, kBack), 120 * 60);
  }
  // An outline of width 0 or less is not drawn (the shadow pass keeps its own of width 1).
  for (int32_t outline : {INT_MIN, -1, 0}) {
    SCOPED_TRACE(outline);
    auto b = Bitmap(size, 30, outline);
    EXPECT_EQ(Count(*b, kOutline), 0);
    EXPECT_GT(Count(*b, kText), 50);
  }
  // An outline too wide for the outline rasteriser's range (past a million pixels) is left out; the text is
  // drawn as without an outline.
  auto wide = Bitmap(size, 30, INT_MAX);
  auto none = Bitmap(size, 30, 0);
  EXPECT_EQ(AllPixels(*wide), AllPixels(*none));
  // A shadow offset past the bitmap on either side leaves no shadow: the picture is the one whose shadow is
  // drawn in the background's colour.
  auto unshadowed = CreateTextBitmap("HI", kBack, 0xFFFFFFFF, kText, kOutline, 4, 6, size, 30,
                                     Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentCenter);
  for (int32_t offset : {INT_MIN, -1000, 1000, INT_MAX}) {
    SCOPED_TRACE(offset);
    auto b = Bitmap(size, 30, 4, offset);
    EXPECT_EQ(AllPixels(*b), AllPixels(*unshadowed));
  }
}

// The shadow is the text moved by the offset, in the text's own alignment across and down: with the two
// alignments differing, the shadow's first column and row are the text's, six pixels further right and down.
TEST(DisplayUtilsValues, TheShadowFollowsTheTextsAlignmentAcrossAndDown) {
  using A = Gdiplus::StringAlignment;
  const struct {
    const char *Name;
    A Align, LineAlign;
  } rows[] = {
      {"left, bottom", Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentFar},
      {"right, top", Gdiplus::StringAlignmentFar, Gdiplus::StringAlignmentNear},
  };
  const auto corner = [](TBitmap &ABitmap, uint32_t AColor) {
    POINT c{ABitmap.Width(), ABitmap.Height()};
    for (int y = 0; y < ABitmap.Height(); ++y)
      for (int x = 0; x < ABitmap.Width(); ++x)
        if (Pixel(ABitmap, x, y) == (AColor & 0xFFFFFF)) {
          c.x = std::min<LONG>(c.x, x);
          c.y = std::min<LONG>(c.y, y);
        }
    return c;
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.Name);
    // Without an outline the text's own pixels reach its edges; the shadow's outline of 1 adds a pixel, and the
    // text covers the first rows of the shadow where their strokes meet.
    auto b = Bitmap(POINT{200, 100}, 24, 0, 6, row.Align, row.LineAlign);
    const POINT text = corner(*b, kText), shadow = corner(*b, kShadow);
    ASSERT_LT(text.x, 200);
    EXPECT_NEAR(shadow.x, text.x + 6, 4);
    EXPECT_NEAR(shadow.y, text.y + 6, 4);
  }
}

// An alignment beside near, centre and far is refused by the string format, which keeps its near alignment.
TEST(DisplayUtilsValues, TextBitmapAlignmentsBesideTheValidOnes) {
  const POINT size{160, 80};
  auto near = Bitmap(size, 24, 4, 6, Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentNear);
  auto far = Bitmap(size, 24, 4, 6, Gdiplus::StringAlignmentFar, Gdiplus::StringAlignmentFar);
  ASSERT_NE(AllPixels(*near), AllPixels(*far));
  // 3 is the one value beside them the enumeration holds.
  auto beside = Bitmap(size, 24, 4, 6, Gdiplus::StringAlignment(3), Gdiplus::StringAlignment(3));
  EXPECT_EQ(AllPixels(*beside), AllPixels(*near));
}

// Pitches: none or a negative one copies nothing; one byte a row copies the first byte of each row; the size a
// buffer needs is computed without overflow up to the largest pitch.
TEST(DisplayUtilsValues, BufferCopiesOfEveryPitch) {
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfYV12, 4, 2);
  AVFrame *f = image->GetAVFrame();
  ASSERT_NE(f, nullptr);
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < (p == 0 ? 2 : 1); ++r)
      for (int i = 0; i < (p == 0 ? 4 : 2); ++i) f->data[p][r * f->linesize[p] + i] = uint8_t(0x10 * (p + 1) + 4 * r + i);
  for (int32_t pitch : {INT_MIN, -1, 0}) {
    SCOPED_TRACE(pitch);
    std::vector<uint8_t> buffer(64, 0xEE);
    CopyImageToBuffer(image, buffer.data(), pitch);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(ImageBufferSize(image, pitch), 0);
  }
  // Pitch 1: one byte of each Y row; the chroma blocks have pitch 0 (1 div 2) and take nothing.
  std::vector<uint8_t> narrow(8, 0xEE);
  ASSERT_EQ(ImageBufferSize(image, 1), 2);
  CopyImageToBuffer(image, narrow.data(), 1);
  EXPECT_EQ(narrow, (std::vector<uint8_t>{0x10, 0x14, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  ZRPtr<IZRImage> back = CreateImageBySizeInPixels(zrpfYV12, 4, 2);
  const uint8_t v1 = back->GetAVFrame()->data[1][0];
  CopyImageFromBuffer(back, narrow.data(), 1);
  EXPECT_EQ(back->GetAVFrame()->data[0][0], 0x10);
  EXPECT_EQ(back->GetAVFrame()->data[0][back->GetAVFrame()->linesize[0]], 0x14);
  EXPECT_EQ(back->GetAVFrame()->data[1][0], v1);
  EXPECT_EQ(ImageBufferSize(image, INT_MAX), int64_t(2) * INT_MAX + 2 * (INT_MAX / 2));
}

// What of a text a room shows: rows that do not wrap keep Width characters up to their break, wrapping rows
// share Width x Rows, breaks end rows (CR LF one break), a single line takes breaks as characters, and UTF-8 and
// UTF-16 are cut between characters only.
TEST(DisplayUtilsValues, TextThatCanShowKeepsWhatTheRoomShows) {
  struct TCase {
    const char *Name;
    TZRTextRoom Room;
    std::string Text, Expected;
  };
  const std::string e = "\xC3\xA9"; // two bytes, one character
  const TCase cases[] = {
      {"fits", {4, 1, false, false}, "abcd", "abcd"},
      {"one row cut at its width", {4, 1, false, false}, "abcdefgh", "abcd"},
      {"each row cut up to its break", {3, 3, false, false}, "abcdef\r\nghijk\nl", "abc\r\nghi\nl"},
      {"rows beyond the room dropped", {3, 2, false, false}, "ab\ncd\nef\ngh", "ab\ncd"},
      {"LF CR is one break", {3, 2, false, false}, "abcd\n\rxyz\rq", "abc\n\rxyz"},
      {"wrapping rows share the whole room", {3, 2, true, false}, "ab cd ef gh\nij", "ab cd "},
      {"a wrapping row's word shows its width", {3, 2, true, false}, "abcdefgh ij", "abc ij"},
      {"a single line counts breaks as characters", {4, 1, false, true}, "a\nb\nc\nd", "a\nb\n"},
      {"UTF-8 characters counted, not bytes", {3, 1, false, false}, e + e + e + e, e + e + e},
      {"nothing of a room without width", {0, 5, false, false}, "abc", ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ZRTextThatCanShow(c.Text, c.Room), c.Expected);
  }
  // A surrogate pair stays whole.
  const std::u16string pair = u"\U0001F600";
  EXPECT_EQ(ZRTextThatCanShow(pair + pair + pair, TZRTextRoom{2, 1, false, false}), pair + pair);
  // The room of an output: one more row than whole rows fit; a single line has one; sizes below 1 count as 1.
  EXPECT_EQ(ZRTextRoomOf(100, 45, 15, 0).Rows, 4);
  EXPECT_EQ(ZRTextRoomOf(100, 45, 15, DT_SINGLELINE | DT_WORDBREAK).Rows, 1);
  EXPECT_FALSE(ZRTextRoomOf(100, 45, 15, DT_SINGLELINE | DT_WORDBREAK).Wraps);
  EXPECT_TRUE(ZRTextRoomOf(100, 45, 15, DT_WORDBREAK).Wraps);
  EXPECT_EQ(ZRTextRoomOf(-5, -5, 0, 0).Width, 1);
  EXPECT_EQ(ZRTextRoomOf(-5, -5, 0, 0).Rows, 2);
  // A long text costs one pass to its cut: a million-character row keeps Width characters.
  EXPECT_EQ(ZRTextThatCanShow(std::string(1 << 20, 'x'), ZRTextRoomOf(640, 480, 16, 0)), std::string(640, 'x'));
}

} // namespace display_utils_values_test
