// Privacy masks: zones read from the record, the picture targets blanked through the scan-line fill (positions
// from the virtual-to-pixel scale and the quarter turn's geometry), the rotation applied once, and the texture
// drawn over the zones on the software device with blending off.
#include <gtest/gtest.h>

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

#include "analytics/classic/ZRPrivacyMasksInfo.h"
#include "platform/text/Graphics.h"
#include "tests/overlay/PaperTestUtil.h"

using namespace PaperTest;

namespace {

// Virtual units are 10,000 across the width; on a 100-pixel-wide target one pixel is 100 units.
constexpr int32_t V(int32_t APixel) { return APixel * 100; }

// A record with one zone per polygon list.
ZRPtr<IZRData> PrivacyRecord(const std::vector<std::vector<TPoint>> &APolygons) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorPrivacyMask");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Marker", 1);
  ZRPtr<IZRData> masks = data->WriteZRData("Zones")->AddZRData()->WriteZRData("Masks");
  for (const auto &polygon : APolygons) {
    ZRPtr<IZRData> list = masks->AddZRData();
    for (const TPoint &p : polygon) {
      ZRPtr<IZRData> point = list->AddZRData();
      point->WriteInteger("X", p.x);
      point->WriteInteger("Y", p.y);
    }
  }
  return record;
}

const std::vector<TPoint> kRect = {{V(10), V(10)}, {V(30), V(10)}, {V(30), V(20)}, {V(10), V(20)}};

// The bounding box of the zero pixels of a BGRX picture; (0, 0, 0, 0) when there are none.
TRect ZeroBox(IZRImage &AImage) {
  TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t y = 0; y < AImage.GetHeight(); ++y) {
    const auto *row = static_cast<const uint32_t *>(AImage.GetPtrOfPixelRow(y));
    for (int32_t x = 0; x < AImage.GetWidth(); ++x)
      if (row[x] == 0) r = Rect(std::min(r.left, x), std::min(r.top, y), std::max<int32_t>(r.right, x + 1),
                                std::max<int32_t>(r.bottom, y + 1));
  }
  return r.left == INT32_MAX ? Rect(0, 0, 0, 0) : r;
}

ZRPtr<IZRImage> White(int32_t AW, int32_t AH) {
  ZRPtr<IZRImage> image(new TZRImage(zrpfBGRX, AW, AH));
  for (int32_t y = 0; y < AH; ++y) {
    auto *row = static_cast<uint32_t *>(image->GetPtrOfPixelRow(y));
    std::fill(row, row + AW, 0xFFFFFFFFu);
  }
  return image;
}

TEST(PrivacyMasks, RecordsZonesAndSwitches) {
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect, {{0, 0}, {V(5), V(5)}}}), nullptr);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->Checkable());
  EXPECT_TRUE(info->ContainDataToDraw());
  EXPECT_TRUE(info->GetSelf()->SupportRotation());
  TZRPrivacyMasksInfoData *data = PrivacyMasksDataOf(info.Get());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->ZoneCount(), 1);

  ZRPtr<IZRData> empty = PrivacyRecord({});
  empty->ReadZRData("Data")->Remove("Zones");
  const ZRPtr<IZRMotionInfo> none = CreateMotionInfo(empty, nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->ContainDataToDraw());
  EXPECT_EQ(PrivacyMasksDataOf(none.Get())->ZoneCount(), 0);
}

TEST(PrivacyMasks, PictureTargetsBlankTheZonesAndSkipTwoPointPolygons) {
  const ZRPtr<IZRPrivacyMasksInfo> info =
      CreateMotionInfo(PrivacyRecord({kRect, {{0, 0}, {V(90), V(90)}}}), nullptr).As<IZRPrivacyMasksInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ZoneCount(), 1);
  TZRPrivacyMasksInfoData &data = *PrivacyMasksDataOf(info.Get());
  TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, 100, 100), rt0, false);
  ZRPtr<IZRImage> picture = White(100, 100);
  info->DrawToRGBRCImage(picture.Get(), view);
  EXPECT_EQ(ZeroBox(*picture), Rect(10, 10, 30, 20));
  // Into a bitmap as a GDI polygon of black pen and brush: the outline through the points, endpoints
  // included, so the right and bottom edges are covered too. A 24-bit bitmap is covered the same way and
  // stays 24 bits deep.
  for (const TPixelFormat format : {pf32bit, pf24bit}) {
    TBitmap bitmap(100, 100, pf32bit);
    for (int32_t y = 0; y < 100; ++y) std::fill_n(static_cast<uint32_t *>(bitmap.ScanLine(y)), 100, 0xFFFFFFFFu);
    bitmap.SetPixelFormat(format);
    info->DrawGDI(bitmap, view);
    EXPECT_EQ(bitmap.PixelFormat(), format);
    bitmap.SetPixelFormat(pf32bit);
    TRect black{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    int32_t count = 0;
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 100; ++x)
        if ((static_cast<const uint32_t *>(bitmap.ScanLine(y))[x] & 0xFFFFFF) == 0) {
          black = Rect(std::min(black.left, x), std::min(black.top, y), std::max(black.right, x + 1),
                       std::max(black.bottom, y + 1));
          ++count;
        }
    EXPECT_EQ(black, Rect(10, 10, 31, 21)) << format;
    EXPECT_EQ(count, 21 * 11) << format;
  }

  AVFrame *frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = frame->height = 100;
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  std::memset(frame->data[0], 200, size_t(frame->linesize[0]) * 100);
  data.DrawToYUV420Frame(frame);
  int32_t blanked = 0;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) blanked += frame->data[0][y * frame->linesize[0] + x] == 0;
  EXPECT_EQ(blanked, 20 * 10);
  av_frame_free(&frame);
}

TEST(PrivacyMasks, AQuarterTurnIsAppliedOnceAtTheFirstDraw) {
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect}), nullptr);
  TZRPrivacyMasksInfoData &data = *PrivacyMasksDataOf(info.Get());
  TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, 100, 100), rt90, false);
  view.FImageSize = TPoint{100, 100};
  // A clockwise quarter turn of a 100 x 100 picture takes pixel (x, y) to (100 - y, x): the rectangle
  // (10, 10)-(30, 20) becomes (80, 10)-(90, 30).
  ZRPtr<IZRImage> picture = White(100, 100);
  data.DrawToRGBRCImage(picture.Get(), view);
  EXPECT_EQ(ZeroBox(*picture), Rect(80, 10, 90, 30));
  view.SetRotationType(rt0);
  picture = White(100, 100);
  data.DrawToRGBRCImage(picture.Get(), view);
  EXPECT_EQ(ZeroBox(*picture), Rect(80, 10, 90, 30));
  EXPECT_EQ(data.PendingRotation(), rt0);
}

class PrivacyMasksDraw : public TPaperDrawTest {};

TEST_F(PrivacyMasksDraw, TheTextureCoversTheZonesWithBlendingOff) {
  // The 128-pixel-wide target: the zone (10, 10)-(30, 20) of a 100-pixel picture lies at 12.8 .. 38.4 wide.
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect}), nullptr);
  info->SetAlpha(0.5);
  info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false));
  EXPECT_NE(Pixel(25, 20) & 0xFFFFFF, 0u);
  EXPECT_EQ(Pixel(60, 60) & 0xFFFFFF, 0u);
  EXPECT_EQ(Pixel(5, 5) & 0xFFFFFF, 0u);
  ExpectRestingStates();
  EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
}

} // namespace
