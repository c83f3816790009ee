#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "display/ZRDisplayUtils.h"
#include "tests/video/VideoTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace display_utils_test {
using namespace videotest;

namespace {

constexpr uint8_t kUntouched = 0xEE;

// ---- Buffer copies -------------------------------------------------------------------------------------------

TEST(ImageBuffer, PlanarPictureGoesInYV12Order) {
  ZRPtr<IZRImage> image = PatternImage(8, 4, 2, 3);
  AVFrame *f = image->GetAVFrame();
  ASSERT_EQ(f->linesize[0], 4);
  ASSERT_EQ(f->linesize[1], 2);
  Bytes buffer(24, kUntouched);
  ASSERT_EQ(ImageBufferSize(image, 8), 24);
  CopyImageToBuffer(image, buffer.data(), 8);
  EXPECT_EQ(memcmp(buffer.data(), f->data[0], 4), 0);
  EXPECT_EQ(memcmp(buffer.data() + 8, f->data[0] + 4, 4), 0);
  EXPECT_EQ(memcmp(buffer.data() + 16, f->data[2], 2), 0) << "V first";
  EXPECT_EQ(memcmp(buffer.data() + 20, f->data[1], 2), 0) << "then U";
  for (int i : {4, 5, 6, 7, 12, 13, 14, 15, 18, 19, 22, 23}) EXPECT_EQ(buffer[size_t(i)], kUntouched) << i;
}

// Pictures survive a trip through a buffer whole, also with odd sides, whose last chroma row and column
// cover a single luma row or column.
TEST(ImageBuffer, RoundTripKeepsEveryPlane) {
  struct Case {
    TZRPixelFormat Code;
    int32_t W, H, Pitch;
  } cases[] = {{8, 4, 2, 8}, {8, 6, 3, 8}, {8, 7, 5, 16}, {9, 6, 3, 8}, {9, 8, 4, 32},
               {4, 6, 3, 12}, {2, 3, 3, 12}, {1, 5, 2, 8}, {10, 5, 3, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Code << " " << c.W << "x" << c.H << " pitch " << c.Pitch);
    ZRPtr<IZRImage> source = PatternImage(c.Code, c.W, c.H, uint32_t(c.W * c.H));
    const int64_t size = ImageBufferSize(source, c.Pitch);
    Bytes buffer(size_t(size) + 8, kUntouched);
    CopyImageToBuffer(source, buffer.data(), c.Pitch);
    EXPECT_EQ(buffer[size_t(size)], kUntouched) << "nothing past the layout";
    ZRPtr<IZRImage> copy = CreateImageBySizeInPixels(c.Code, c.W, c.H);
    CopyImageFromBuffer(copy, buffer.data(), c.Pitch);
    EXPECT_EQ(PackedPlanes(copy), PackedPlanes(source));
  }
}

TEST(ImageBuffer, ColourRowsFollowTheLumaRows) {
  // NV12 keeps its interleaved rows at height x pitch; an odd height has a third chroma row for 5 rows.
  ZRPtr<IZRImage> nv12 = PatternImage(9, 4, 5, 8);
  AVFrame *f = nv12->GetAVFrame();
  Bytes buffer(size_t(ImageBufferSize(nv12, 8)), kUntouched);
  ASSERT_EQ(buffer.size(), size_t(5 * 8 + 3 * 8));
  CopyImageToBuffer(nv12, buffer.data(), 8);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(memcmp(buffer.data() + 40 + r * 8, f->data[1] + r * f->linesize[1], 4), 0);

  ZRPtr<IZRImage> yv12 = PatternImage(8, 4, 3, 9);
  f = yv12->GetAVFrame();
  Bytes planar(size_t(ImageBufferSize(yv12, 4)), kUntouched);
  ASSERT_EQ(planar.size(), size_t(3 * 4 + 2 * 2 * 2));
  CopyImageToBuffer(yv12, planar.data(), 4);
  EXPECT_EQ(memcmp(planar.data() + 12 + 2, f->data[2] + f->linesize[2], 2), 0) << "second V row";
  EXPECT_EQ(memcmp(planar.data() + 16 + 2, f->data[1] + f->linesize[1], 2), 0) << "second U row";
}

TEST(ImageBuffer, RowsMoveAtMostThePitchOrTheLineSize) {
  ZRPtr<IZRImage> image = PatternImage(3, 4, 2, 1); // line size 12
  Bytes narrow(16, kUntouched);
  CopyImageToBuffer(image, narrow.data(), 8);
  EXPECT_EQ(memcmp(narrow.data() + 8, image->GetPtrOfPixelRow(1), 8), 0);
  Bytes wide(32, kUntouched);
  CopyImageToBuffer(image, wide.data(), 16);
  EXPECT_EQ(memcmp(wide.data() + 16, image->GetPtrOfPixelRow(1), 12), 0);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(wide[size_t(i)], kUntouched);
  for (int i = 28; i < 32; ++i) EXPECT_EQ(wide[size_t(i)], kUntouched);
  // Picture bytes past a narrow buffer row keep their values.
  ZRPtr<IZRImage> target = PatternImage(3, 4, 2, 2);
  const Bytes before = PackedPlanes(target);
  CopyImageFromBuffer(target, narrow.data(), 8);
  const Bytes after = PackedPlanes(target);
  EXPECT_EQ(Bytes(after.begin() + 8, after.begin() + 12), Bytes(before.begin() + 8, before.begin() + 12));
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 8), Bytes(narrow.begin(), narrow.begin() + 8));
}

TEST(ImageBuffer, PicturesWithoutFramesCopyNothing) {
  Bytes buffer(16, kUntouched);
  CopyImageToBuffer(CreateImage(), buffer.data(), 8);
  CopyImageToBuffer(nullptr, buffer.data(), 8);
  EXPECT_EQ(buffer, Bytes(16, kUntouched));
  EXPECT_EQ(ImageBufferSize(CreateImage(), 8), 0);
}

TEST(ImageBuffer, PitchesAtTheBoundaries) {
  // A pitch of 0 or less lays out nothing and copies nothing; a pitch of 1 moves one byte of each row (and, for
  // the planar code, no chroma at half of it); the largest pitch gives its size without overflow.
  struct Case {
    TZRPixelFormat Code;
    int64_t SizeAtPitch1, SizeAtMaxPitch;
  } cases[] = {{zrpfYV12, 3, 3 * int64_t(INT32_MAX) + 2 * 2 * int64_t(INT32_MAX / 2)},
               {zrpfNV12, 5, 5 * int64_t(INT32_MAX)},
               {zrpfYUY2, 3, 3 * int64_t(INT32_MAX)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Code);
    ZRPtr<IZRImage> image = PatternImage(c.Code, 4, 3, 7);
    const Bytes pixels = PackedPlanes(image);
    for (int32_t pitch : {INT32_MIN, -1, 0}) {
      EXPECT_EQ(ImageBufferSize(image, pitch), 0) << pitch;
      Bytes buffer(64, kUntouched);
      CopyImageToBuffer(image, buffer.data(), pitch);
      EXPECT_EQ(buffer, Bytes(64, kUntouched)) << pitch;
      CopyImageFromBuffer(image, Bytes(64, 0).data(), pitch);
      EXPECT_EQ(PackedPlanes(image), pixels) << pitch;
    }
    EXPECT_EQ(ImageBufferSize(image, 1), c.SizeAtPitch1);
    EXPECT_EQ(ImageBufferSize(image, INT32_MAX), c.SizeAtMaxPitch);
    Bytes buffer(64, kUntouched);
    CopyImageToBuffer(image, buffer.data(), 1);
    const AVFrame *f = image->GetAVFrame();
    for (int r = 0; r < 3; ++r) EXPECT_EQ(buffer[size_t(r)], f->data[0][r * f->linesize[0]]) << r;
    if (c.Code == zrpfNV12)
      for (int r = 0; r < 2; ++r) EXPECT_EQ(buffer[size_t(3 + r)], f->data[1][r * f->linesize[1]]) << r;
    EXPECT_EQ(buffer[size_t(c.SizeAtPitch1)], kUntouched);
  }
  // Nothing to copy into or out of: no buffer, no picture.
  ZRPtr<IZRImage> image = PatternImage(zrpfYV12, 4, 2, 1);
  const Bytes pixels = PackedPlanes(image);
  CopyImageToBuffer(image, nullptr, 8);
  CopyImageFromBuffer(image, nullptr, 8);
  EXPECT_EQ(PackedPlanes(image), pixels);
}

TEST(ImageBuffer, LargeCopiesGiveTheSameBytesEveryTime) {
  // Copies of a megabyte and more are split among the adapter's workers: the same picture gives the same
  // buffer twice and four times in a row, and the picture read back is the picture.
  for (TZRPixelFormat code : {zrpfYV12, zrpfNV12, zrpfYUY2}) {
    SCOPED_TRACE(code);
    ZRPtr<IZRImage> image = PatternImage(code, 1280, 720, 5);
    const int32_t pitch = 1280 * (code == zrpfYUY2 ? 2 : 1) + 64;
    const int64_t size = ImageBufferSize(image, pitch);
    ASSERT_GT(size, 1 << 20);
    Bytes first(size_t(size), kUntouched);
    CopyImageToBuffer(image, first.data(), pitch);
    for (int i = 0; i < 3; ++i) {
      Bytes again(size_t(size), kUntouched);
      CopyImageToBuffer(image, again.data(), pitch);
      EXPECT_TRUE(again == first) << i;
    }
    ZRPtr<IZRImage> back = CreateImageBySizeInPixels(code, 1280, 720);
    for (int i = 0; i < 2; ++i) {
      CopyImageFromBuffer(back, first.data(), pitch);
      EXPECT_TRUE(PackedPlanes(back) == PackedPlanes(image)) << i;
    }
  }
}

// ---- Texts ---------------------------------------------------------------------------------------------------

TEST(TimeTexts, Formats) {
  struct Case {
    int64_t Ms;
    bool Hours, Millis;
    int32_t Digits;
    const char *Text;
  } cases[] = {
      {3723004, true, true, 3, "01:02:03.004"}, {3723004, true, true, 2, "01:02:03.00"},
      {3723004, false, true, 3, "02:03.004"},   {3723004, true, false, 3, "01:02:03"},
      {3723004, false, false, 3, "02:03"},      {90061500, true, false, 3, "01:01:01"},
      {45, false, true, 1, "00:00.0"},          {3723045, true, true, 3, "01:02:03.045"},
      {3723999, true, true, 5, "01:02:03.999"}, {7323004, false, true, 3, "02:03.004"},
      {-5, true, true, 3, "00:00:00.000"},
      // Times and digit counts at their ends: a day and more drops whole days; no digits leave the point alone.
      {INT64_MIN, true, true, 3, "00:00:00.000"}, {-1, false, false, 3, "00:00"},
      {0, true, true, 3, "00:00:00.000"},          {1, true, true, 3, "00:00:00.001"},
      {86399999, true, true, 3, "23:59:59.999"},   {86400000, true, true, 3, "00:00:00.000"},
      {INT64_MAX, true, true, 3, "07:12:55.807"},  {INT64_MAX, false, false, 3, "12:55"},
      {3723004, true, true, INT32_MIN, "01:02:03."}, {3723004, true, true, -1, "01:02:03."},
      {3723004, true, true, 0, "01:02:03."},         {3723004, true, true, 1, "01:02:03.0"},
      {3723004, true, true, 4, "01:02:03.004"},      {3723004, true, true, INT32_MAX, "01:02:03.004"},
      {3723004, true, false, INT32_MIN, "01:02:03"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FormatTimeOfDay(c.Ms, c.Hours, c.Millis, c.Digits), c.Text) << c.Ms;
    EXPECT_EQ(FormatTimeOfDayText(c.Ms, c.Hours, c.Millis, c.Digits), c.Text) << c.Ms;
  }
}

TEST(ListTexts, SplitByChar) {
  struct Case {
    const char *Text;
    std::vector<std::string> Pieces;
  } cases[] = {
      {"a;b;;c", {"a", "b", "", "c"}}, {";a", {";a"}}, {"a;", {"a", ""}}, {"", {""}}, {";;", {";", ""}},
      {";", {";"}}, {"a", {"a"}}, {"ab;", {"ab", ""}},
  };
  for (const Case &c : cases) {
    ZRPtr<TZRList<std::string>> list(new TZRList<std::string>());
    list->Add("kept");
    SplitByChar(c.Text, ';', *list);
    std::vector<std::string> got;
    for (int32_t i = 1; i < list->Count(); ++i) got.push_back(list->GetItem(i));
    EXPECT_EQ(got, c.Pieces) << c.Text;
    EXPECT_EQ(list->GetItem(0), "kept");
  }
  // Any byte separates, the zero byte too.
  ZRPtr<TZRList<std::string>> list(new TZRList<std::string>());
  SplitByChar(std::string("a\0b\0", 4), '\0', *list);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->GetItem(0), "a");
  EXPECT_EQ(list->GetItem(1), "b");
  EXPECT_EQ(list->GetItem(2), "");
}

// ---- Colours and bitmaps -------------------------------------------------------------------------------------

TEST(Colours, ColorToARGB) {
  EXPECT_EQ(ColorToARGB(0x00332211), 0xFF112233u);
  EXPECT_EQ(ColorToARGB(0), 0xFF000000u);
  EXPECT_EQ(ColorToARGB(TColor(0x7F0000FF)), 0xFFFF0000u); // the high byte is ignored
}

TEST(Palettes, TwoColourPalette) {
  HPALETTE palette = CreateTwoColorPalette();
  ASSERT_NE(palette, nullptr);
  PALETTEENTRY entries[3]{};
  ASSERT_EQ(GetPaletteEntries(palette, 0, 3, entries), 2u);
  EXPECT_EQ(entries[0].peRed, 0);
  EXPECT_EQ(entries[1].peRed, 1);
  EXPECT_EQ(entries[1].peGreen, 0);
  EXPECT_EQ(entries[1].peBlue, 0);
  EXPECT_EQ(entries[1].peFlags, 0);
  DeleteObject(palette);
}

} // namespace

} // namespace display_utils_test
