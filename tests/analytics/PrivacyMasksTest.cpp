// Privacy masks: zones read from the record, the picture targets blanked through the scan-line fill (positions
// from the virtual-to-pixel scale and the quarter turn's geometry), the rotation applied once, and the texture
// drawn over the zones on the software device with blending off.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
}

#include "analytics/classic/ZRPolygonFill.h"
#include "analytics/classic/ZRPrivacyMasksInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "platform/text/Graphics.h"
#include "platform/win/SysUtils.h"
#include "tests/AllocFailure.h"
#include "tests/overlay/PaperTestUtil.h"

namespace {

using PaperTest::TPaperDrawTest;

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

// A white bitmap of AFormat.
std::unique_ptr<TBitmap> WhiteBitmap(int32_t AW, int32_t AH, TPixelFormat AFormat) {
  auto bitmap = std::make_unique<TBitmap>(AW, AH, pf32bit);
  for (int32_t y = 0; y < AH; ++y) std::fill_n(static_cast<uint32_t *>(bitmap->ScanLine(y)), AW, 0xFFFFFFFFu);
  bitmap->SetPixelFormat(AFormat);
  return bitmap;
}

// A 4:2:0 frame of 100 x 100 whose luma is 200 everywhere, and the count of its luma samples that AKeep holds
// for.
struct TGrayFrame {
  AVFrame *Frame = av_frame_alloc();
  TGrayFrame() {
    Frame->format = AV_PIX_FMT_YUV420P;
    Frame->width = Frame->height = 100;
    if (av_frame_get_buffer(Frame, 0) == 0)
      std::memset(Frame->data[0], 200, size_t(Frame->linesize[0]) * 100);
  }
  ~TGrayFrame() { av_frame_free(&Frame); }
  template <class F> int32_t Count(F AKeep) const {
    int32_t n = 0;
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 100; ++x)
        n += AKeep(Frame->data[0][y * Frame->linesize[0] + x]) ? 1 : 0;
    return n;
  }
};

// The bounding box of a bitmap's black pixels, and their count (the bitmap is left 32 bits deep).
TRect BlackBox(TBitmap &ABitmap, int32_t &ACount) {
  ABitmap.SetPixelFormat(pf32bit);
  TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  ACount = 0;
  for (int32_t y = 0; y < ABitmap.Height(); ++y)
    for (int32_t x = 0; x < ABitmap.Width(); ++x)
      if ((static_cast<const uint32_t *>(ABitmap.ScanLine(y))[x] & 0xFFFFFF) == 0) {
        r = Rect(std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1), std::max(r.bottom, y + 1));
        ++ACount;
      }
  return ACount ? r : Rect(0, 0, 0, 0);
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
    const std::unique_ptr<TBitmap> bitmap = WhiteBitmap(100, 100, format);
    info->DrawGDI(*bitmap, view);
    EXPECT_EQ(bitmap->PixelFormat(), format);
    int32_t count = 0;
    EXPECT_EQ(BlackBox(*bitmap, count), Rect(10, 10, 31, 21)) << format;
    EXPECT_EQ(count, 21 * 11) << format;
  }

  TGrayFrame frame;
  ASSERT_NE(frame.Frame->data[0], nullptr);
  data.DrawToYUV420Frame(frame.Frame);
  EXPECT_EQ(frame.Count([](uint8_t AY) { return AY == 0; }), 20 * 10);
}

// A picture target the zones cannot be blanked in raises, rather than coming back as if it were blanked, and
// leaves the info as it was (its turn still pending); with nothing to blank any picture is fine.
TEST(PrivacyMasks, APictureTheZonesCannotBeBlankedInRaises) {
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, 100, 100), rt0, false);
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect}), nullptr);
  TZRPrivacyMasksInfoData &data = *PrivacyMasksDataOf(info.Get());
  data.UpdateRotationData(rt90, 100, 100);
  ZRPtr<IZRImage> rgb(new TZRImage(zrpfRGB24, 100, 100));
  EXPECT_THROW(data.DrawToRGBRCImage(rgb.Get(), view), EArgumentException);
  AVFrame *nv12 = av_frame_alloc();
  nv12->format = AV_PIX_FMT_NV12;
  nv12->width = nv12->height = 100;
  ASSERT_EQ(av_frame_get_buffer(nv12, 0), 0);
  EXPECT_THROW(data.DrawToYUV420Frame(nv12), EArgumentException);
  EXPECT_EQ(data.PendingRotation(), rt90);

  const ZRPtr<IZRMotionInfo> line = CreateMotionInfo(PrivacyRecord({{{0, 0}, {V(90), V(90)}}}), nullptr);
  EXPECT_NO_THROW(PrivacyMasksDataOf(line.Get())->DrawToRGBRCImage(rgb.Get(), view));
  EXPECT_NO_THROW(PrivacyMasksDataOf(line.Get())->DrawToYUV420Frame(nv12));
  av_frame_free(&nv12);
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
  // The same turn asked for again is the turn the zones have: drawn again and again, they stay.
  for (int i = 0; i < 3; ++i) {
    picture = White(100, 100);
    data.DrawToRGBRCImage(picture.Get(), view);
    EXPECT_EQ(ZeroBox(*picture), Rect(80, 10, 90, 30)) << "drawn " << i + 2 << " times";
  }
  view.SetRotationType(rt0);
  picture = White(100, 100);
  data.DrawToRGBRCImage(picture.Get(), view);
  EXPECT_EQ(ZeroBox(*picture), Rect(80, 10, 90, 30));
  EXPECT_EQ(data.PendingRotation(), rt0);
}

// A picture target that fails part way (a failed allocation) leaves the zones unturned with their turn still
// pending, so that the next draw takes it; once one completes, the turn is taken.
TEST(PrivacyMasks, ADrawThatFailsPartWayLeavesTheTurnPending) {
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, 100, 100), rt0, false);
  const struct {
    const char *Name;
    std::function<void(TZRPrivacyMasksInfoData &)> Draw;
  } cases[] = {
      {"32-bit picture", [&](TZRPrivacyMasksInfoData &D) { D.DrawToRGBRCImage(White(100, 100).Get(), view); }},
      {"GDI bitmap", [&](TZRPrivacyMasksInfoData &D) { D.DrawGDI(*WhiteBitmap(100, 100, pf24bit), view); }},
      {"4:2:0 frame",
       [](TZRPrivacyMasksInfoData &D) {
         TGrayFrame frame;
         D.DrawToYUV420Frame(frame.Frame);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect}), nullptr);
    TZRPrivacyMasksInfoData &data = *PrivacyMasksDataOf(info.Get());
    data.UpdateRotationData(rt90, 100, 100);
    const std::vector<TZRMask> unturned = data.Zones();
    const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing([&] { c.Draw(data); }, [&] {
      EXPECT_EQ(data.Zones(), unturned);
      EXPECT_EQ(data.PendingRotation(), rt90);
    });
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(data.PendingRotation(), rt0);
    EXPECT_NE(data.Zones(), unturned);
  }
}

// A list of n point nodes along the top edge.
ZRPtr<IZRData> PointList(int32_t ACount) {
  ZRPtr<IZRData> list = NewZRData();
  for (int32_t i = 0; i < ACount; ++i) {
    ZRPtr<IZRData> point = list->AddZRData();
    point->WriteInteger("X", i % 10000);
    point->WriteInteger("Y", 0);
  }
  return list;
}

ZRPtr<IZRData> FirstZone(const ZRPtr<IZRData> &ARecord) {
  return ARecord->ReadZRData("Data")->ReadZRData("Zones")->ReadZRData(0);
}

TEST(PrivacyMasks, ARecordWhoseZonesCannotBeReadWholeCoversTheWholePicture) {
  // Each damage on a record of the zone kRect: what the other detectors' lenient reader would read as (0, 0),
  // skip or cut short, and so draw a narrower zone.
  const struct {
    const char *Name;
    std::function<void(const ZRPtr<IZRData> &ARecord)> Damage;
  } cases[] = {
      {"a first polygon of 16,384 points before the one over the vehicle",
       [](const ZRPtr<IZRData> &R) {
         ZRPtr<IZRData> masks = FirstZone(R)->ReadZRData("Masks");
         ZRPtr<IZRData> vehicle = masks->ReadZRData(0);
         masks->Clear();
         masks->AddZRData(PointList(16384));
         masks->AddZRData(vehicle);
       }},
      {"two zones of 10,000 points",
       [](const ZRPtr<IZRData> &R) {
         ZRPtr<IZRData> zones = R->ReadZRData("Data")->ReadZRData("Zones");
         for (int i = 0; i < 2; ++i) zones->AddZRData()->WriteZRData("Masks")->AddZRData(PointList(10000));
       }},
      {"a polygon that is no node", [](const ZRPtr<IZRData> &R) { FirstZone(R)->ReadZRData("Masks")->AddInteger(5); }},
      {"a point that is no node",
       [](const ZRPtr<IZRData> &R) { FirstZone(R)->ReadZRData("Masks")->ReadZRData(0)->AddInteger(7); }},
      {"a coordinate that is text",
       [](const ZRPtr<IZRData> &R) {
         FirstZone(R)->ReadZRData("Masks")->ReadZRData(0)->ReadZRData(1)->WriteString("X", "3000");
       }},
      {"a zone that is no node", [](const ZRPtr<IZRData> &R) { R->ReadZRData("Data")->ReadZRData("Zones")->AddString("z"); }},
      {"masks that are no node",
       [](const ZRPtr<IZRData> &R) { R->ReadZRData("Data")->ReadZRData("Zones")->AddZRData()->WriteInteger("Masks", 1); }},
      {"zones that are no node",
       [](const ZRPtr<IZRData> &R) {
         R->ReadZRData("Data")->Remove("Zones");
         R->ReadZRData("Data")->WriteInteger("Zones", 1);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    ZRPtr<IZRData> record = PrivacyRecord({kRect});
    c.Damage(record);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
    ASSERT_TRUE(info);
    TZRPrivacyMasksInfoData &data = *PrivacyMasksDataOf(info.Get());
    EXPECT_TRUE(data.CoversWholePicture());
    EXPECT_TRUE(info->ContainDataToDraw());
    EXPECT_EQ(data.ZoneCount(), 0);
    // Every picture target blanks all of its picture.
    const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, 100, 100), rt0, false);
    ZRPtr<IZRImage> picture = White(100, 100);
    data.DrawToRGBRCImage(picture.Get(), view);
    EXPECT_EQ(ZeroBox(*picture), Rect(0, 0, 100, 100));
    for (const TPixelFormat format : {pf32bit, pf24bit}) {
      const std::unique_ptr<TBitmap> bitmap = WhiteBitmap(100, 100, format);
      info.As<IZRPrivacyMasksInfo>()->DrawGDI(*bitmap, view);
      EXPECT_EQ(bitmap->PixelFormat(), format);
      int32_t count = 0;
      EXPECT_EQ(BlackBox(*bitmap, count), Rect(0, 0, 100, 100)) << format;
      EXPECT_EQ(count, 100 * 100) << format;
    }
    TGrayFrame frame;
    ASSERT_NE(frame.Frame->data[0], nullptr);
    data.DrawToYUV420Frame(frame.Frame);
    EXPECT_EQ(frame.Count([](uint8_t AY) { return AY != 0; }), 0);
  }
}

TEST(PrivacyMasks, ZonesReadWholeStayTheirOwnSize) {
  // Missing coordinates read as 0 and a zone without "Masks" has no polygon, as the format gives them; all the
  // zones together may hold 16,384 points.
  ZRPtr<IZRData> record = PrivacyRecord({kRect});
  FirstZone(record)->ReadZRData("Masks")->ReadZRData(0)->ReadZRData(0)->Remove("X");
  ZRPtr<IZRData> zones = record->ReadZRData("Data")->ReadZRData("Zones");
  zones->AddZRData();
  zones->AddZRData()->WriteZRData("Masks")->AddZRData(PointList(16384 - 4));
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
  TZRPrivacyMasksInfoData &data = *PrivacyMasksDataOf(info.Get());
  EXPECT_FALSE(data.CoversWholePicture());
  ASSERT_EQ(data.ZoneCount(), 3);
  EXPECT_EQ(data.Zones()[0][0][0].x, 0);
  EXPECT_EQ(data.Zones()[0][0][1].x, V(30));
  EXPECT_TRUE(data.Zones()[1].empty());
}

// The zones take the turn the picture under them really has: a decoder that leaves a picture unturned (the
// maker's, for a half turn or for any picture but YUY2) leaves its zones where they are. Without that knowledge
// only quarter turns move them.
TEST(PrivacyMasks, ZonesTakeTheTurnOfThePictureAsShown) {
  const struct {
    TZRRotationType FrameTurn;
    std::optional<TZRRotationType> Shown;
    TRect Blanked;
  } cases[] = {
      {rt180, std::nullopt, Rect(10, 10, 30, 20)},
      // Pixel (x, y) of the 100 x 100 picture to (100 - x, 100 - y).
      {rt180, rt180, Rect(70, 80, 90, 90)},
      {rt180, rt0, Rect(10, 10, 30, 20)},
      {rt90, std::nullopt, Rect(80, 10, 90, 30)},
      {rt90, rt90, Rect(80, 10, 90, 30)},
      {rt90, rt0, Rect(10, 10, 30, 20)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.FrameTurn) << " shown " << (c.Shown ? int(*c.Shown) : -1));
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect}), nullptr);
    TZRPrivacyMasksInfoData &data = *PrivacyMasksDataOf(info.Get());
    data.UpdateRotationData(c.FrameTurn, 100, 100);
    if (c.Shown) data.SetShownTurn(*c.Shown);
    ZRPtr<IZRImage> picture = White(100, 100);
    data.DrawToRGBRCImage(picture.Get(), InitRenderingData(TZRDXRect(0, 0, 100, 100), rt0, false));
    EXPECT_EQ(ZeroBox(*picture), c.Blanked);
  }
}

class PrivacyMasksDraw : public TPaperDrawTest {};

TEST_F(PrivacyMasksDraw, ASurfaceOfAnyPictureFormatGetsTheZonesBlackAndNothingElse) {
  constexpr int32_t kW = 16, kH = 8;
  // Pixels x 3 .. 6 of rows 2 .. 4 (the right and bottom edges excluded); their 4:2:0 chroma samples are
  // columns 1 .. 3 of chroma rows 1 .. 2, their 4:2:2 ones (YUY2) pairs 1 .. 3 of rows 2 .. 4.
  const std::vector<std::vector<TPoint>> square = {{{3, 2}, {7, 2}, {7, 5}, {3, 5}}};
  auto inSquare = [](int32_t X, int32_t Y) { return X >= 3 && X < 7 && Y >= 2 && Y < 5; };
  const struct {
    D3DFORMAT Format;
    uint32_t Black; // the pixel, or for the YUV formats the luma byte, inside
    int Bytes;      // of that value
  } cases[] = {{D3DFMT_X8R8G8B8, 0xFF000000, 4}, {D3DFMT_A8R8G8B8, 0, 4}, {D3DFMT_R5G6B5, 0, 2}, {D3DFMT_L8, 0, 1},
               {D3DFMT_YUY2, 0, 1},              {D3DFMT_YV12, 0, 1},     {D3DFMT_NV12, 0, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Format);
    const bool planar = c.Format == D3DFMT_YV12 || c.Format == D3DFMT_NV12, yuy2 = c.Format == D3DFMT_YUY2;
    ZRPtr<IDirect3DSurface9> surface;
    ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(kW, kH, c.Format, D3DPOOL_DEFAULT, surface.ReleaseAndGetAddressOf(),
                                                 nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(surface->LockRect(&lr, nullptr, 0), D3D_OK);
    std::memset(lr.pBits, 0x55, size_t(lr.Pitch) * kH * (planar ? 3 : 2) / 2);
    surface->UnlockRect();
    ASSERT_TRUE(FillPolygonsInSurface(surface.Get(), square));

    ASSERT_EQ(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto *bits = static_cast<const uint8_t *>(lr.pBits);
    const size_t pitch = size_t(lr.Pitch);
    uint32_t untouched = 0;
    std::memset(&untouched, 0x55, size_t(c.Bytes));
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, bits + y * pitch + size_t(x) * (yuy2 ? 2 : c.Bytes), size_t(c.Bytes));
        EXPECT_EQ(v, inSquare(x, y) ? c.Black : untouched) << x << "," << y;
      }
    // U and V of every chroma sample: 128 exactly where a blanked pixel uses it.
    for (int32_t row = 0; row < (yuy2 ? kH : planar ? kH / 2 : 0); ++row)
      for (int32_t col = 0; col < kW / 2; ++col)
        for (int which : {0, 1}) {
          const uint8_t *chroma = bits + pitch * kH;
          const uint8_t at = yuy2                          ? bits[row * pitch + size_t(col) * 4 + 1 + 2 * which]
                             : c.Format == D3DFMT_NV12     ? chroma[row * pitch + size_t(col) * 2 + which]
                                                           : chroma[(which * kH / 2 + row) * (pitch / 2) + size_t(col)];
          const bool used = col >= 1 && col <= 3 && (yuy2 ? row >= 2 && row <= 4 : row >= 1 && row <= 2);
          EXPECT_EQ(at, used ? 128 : 0x55) << col << "," << row << " " << which;
        }
    surface->UnlockRect();
  }
  // A format no decoded picture comes in is refused.
  ZRPtr<IDirect3DSurface9> other;
  ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(kW, kH, D3DFMT_A4R4G4B4, D3DPOOL_DEFAULT, other.ReleaseAndGetAddressOf(),
                                               nullptr),
            D3D_OK);
  EXPECT_FALSE(FillPolygonsInSurface(other.Get(), square));
}

// A copy of the picture is shown only when its zones were blanked: the answer says whether they were.
TEST_F(PrivacyMasksDraw, ASurfaceAnswersWhetherItsZonesWereBlanked) {
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect}), nullptr);
  ASSERT_TRUE(info);
  const TZRPrivacyMasksInfoData &data = *PrivacyMasksDataOf(info.Get());
  for (const auto &[format, blanked] : {std::pair{D3DFMT_X8R8G8B8, true}, std::pair{D3DFMT_A4R4G4B4, false}}) {
    SCOPED_TRACE(format);
    for (const bool whole : {false, true}) {
      ZRPtr<IDirect3DSurface9> surface;
      ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(100, 100, format, D3DPOOL_DEFAULT,
                                                   surface.ReleaseAndGetAddressOf(), nullptr),
                D3D_OK);
      EXPECT_EQ(whole ? BlankWholeSurface(surface.Get()) : data.BlankInSurface(surface.Get()), blanked) << whole;
    }
  }
}

TEST_F(PrivacyMasksDraw, ARecordThatCannotBeReadWholeDrawsTheTextureOverTheWholePanel) {
  ZRPtr<IZRData> record = PrivacyRecord({kRect});
  FirstZone(record)->ReadZRData("Masks")->AddInteger(5);
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
  info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false));
  for (const TPoint &p : {TPoint{0, 0}, TPoint{kWidth - 1, 0}, TPoint{0, kHeight - 1}, TPoint{kWidth - 1, kHeight - 1},
                          TPoint{60, 60}})
    EXPECT_NE(Pixel(p.x, p.y) & 0xFFFFFF, 0u) << p.x << "," << p.y;
  ExpectRestingStates();
}

TEST_F(PrivacyMasksDraw, TheTextureCoversTheZonesWholeWhateverTheInfosAlpha) {
  // The 128-pixel-wide target: the zone (10, 10)-(30, 20) of a 100-pixel picture lies at 12.8 .. 38.4 wide.
  // Half the alpha, or none, leaves nothing of the picture under the zone: its pixels are those of an opaque
  // draw, and blending is off afterwards.
  constexpr uint32_t kPicture = 0xFF204060;
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect}), nullptr);
  std::vector<std::vector<uint32_t>> zones;
  for (const double alpha : {1.0, 0.5, 0.0}) {
    SCOPED_TRACE(alpha);
    Clear(kPicture);
    info->SetAlpha(alpha);
    info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false));
    std::vector<uint32_t> &zone = zones.emplace_back();
    for (int32_t y = 14; y < 25; ++y)
      for (int32_t x = 14; x < 37; ++x)
        zone.push_back(Pixel(x, y));
    EXPECT_EQ(std::count(zone.begin(), zone.end(), kPicture), 0);
    EXPECT_EQ(zone, zones.front());
    EXPECT_EQ(Pixel(60, 60), kPicture);
    EXPECT_EQ(Pixel(5, 5), kPicture);
    ExpectRestingStates();
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  }
}

// A record with one zone per polygon.
ZRPtr<IZRData> ZonePerPolygonRecord(const std::vector<std::vector<TPoint>> &APolygons) {
  ZRPtr<IZRData> record = PrivacyRecord({});
  ZRPtr<IZRData> zones = record->ReadZRData("Data")->ReadZRData("Zones");
  zones->Clear();
  for (const auto &polygon : APolygons) {
    ZRPtr<IZRData> list = zones->AddZRData()->WriteZRData("Masks")->AddZRData();
    for (const TPoint &p : polygon) {
      ZRPtr<IZRData> point = list->AddZRData();
      point->WriteInteger("X", p.x);
      point->WriteInteger("Y", p.y);
    }
  }
  return record;
}

// ACount specks of 2 x 2 picture pixels, 20 to a row, one every 5 pixels from (1, 1).
std::vector<std::vector<TPoint>> Specks(int32_t ACount) {
  std::vector<std::vector<TPoint>> r;
  for (int32_t i = 0; i < ACount; ++i) {
    const int32_t x = 1 + 5 * (i % 20), y = 1 + 5 * (i / 20);
    r.push_back({{V(x), V(y)}, {V(x + 2), V(y)}, {V(x + 2), V(y + 2)}, {V(x), V(y + 2)}});
  }
  return r;
}

// Zones past what a frame can draw (thousands of polygons, or an outline that runs over the picture thousands of
// times) cover the whole picture as one cover: nothing they hide shows, and the frame draws what the cover
// draws, however many zones or points the record brings. Zones within the bound still draw as themselves.
TEST_F(PrivacyMasksDraw, ZonesPastWhatAFrameCanDrawCoverTheWholePictureAtTheCostOfOneCover) {
  constexpr uint32_t kPicture = 0xFF204060;
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false);
  // The primitives of the frame's draws, and the draws.
  struct TWork {
    size_t Draws = 0, Primitives = 0;
  };
  auto work = [&] {
    TWork w;
    for (const SoftD3D9::TRecordedDraw &d : Draws()) {
      ++w.Draws;
      w.Primitives += d.PrimitiveCount;
    }
    return w;
  };
  Clear(kPicture);
  Record();
  DrawPrivacyCover(DX.get(), view.FPanel);
  const TWork cover = work();
  ASSERT_GT(cover.Draws, 0u);

  // A zone going to and fro across the whole width 4,000 times, 0.02 picture pixels further down each time.
  std::vector<TPoint> zigzag;
  for (int32_t i = 0; i < 4000; ++i) zigzag.push_back({i % 2 ? V(100) : 0, 2 * i});
  // 400 crossings spread down the picture: their outline is short of the bound, but the fill's fan from the
  // first corner covers the picture some ninety times over.
  std::vector<TPoint> fan;
  for (int32_t i = 0; i < 400; ++i) fan.push_back({i % 2 ? V(100) : 0, 20 * i});
  const struct {
    const char *Name;
    std::vector<std::vector<TPoint>> Zones;
    bool Covers;
  } cases[] = {
      {"300 specks", Specks(300), true},
      {"one zone whose outline crosses the picture 4,000 times", {zigzag}, true},
      {"one zone whose fan covers the picture ninety times", {fan}, true},
      {"200 specks", Specks(200), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(ZonePerPolygonRecord(c.Zones), nullptr);
    ASSERT_TRUE(info);
    ASSERT_FALSE(PrivacyMasksDataOf(info.Get())->CoversWholePicture());
    Clear(kPicture);
    Record();
    info->Draw(DX.get(), view);
    const TWork drawn = work();
    ExpectRestingStates();
    const std::vector<uint32_t> pixels = BackBufferPixels();
    if (c.Covers) {
      EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kPicture), 0);
      EXPECT_EQ(drawn.Draws, cover.Draws);
      EXPECT_EQ(drawn.Primitives, cover.Primitives);
      continue;
    }
    // Each speck covered at its middle (the first covers 1.28 .. 3.84 pixels), the picture between them shown.
    for (int32_t i = 0; i < 200; ++i) {
      const int32_t x = int32_t((2 + 5 * (i % 20)) * 1.28), y = int32_t((2 + 5 * (i / 20)) * 1.28);
      EXPECT_NE(Pixel(x, y), kPicture) << i;
      EXPECT_EQ(Pixel(x + 3, y), kPicture) << i;
    }
    EXPECT_EQ(Pixel(0, 0), kPicture);
    EXPECT_EQ(Pixel(kWidth - 1, kHeight - 1), kPicture);
  }
}

// The turn the zones take is that of the picture on the info's source surface, whichever surface it is: the
// first the manager makes (surface 0) included. A half turn only moves them when the picture has it.
TEST_F(PrivacyMasksDraw, ZonesTakeTheTurnOfThePictureOnTheFirstSurface) {
  constexpr uint32_t kPicture = 0xFF204060;
  std::vector<int32_t> made;
  int32_t source = -1;
  while (made.size() < 8 && source != 0) {
    ASSERT_EQ(DirectXResourceMgr->CreateSurface(DX.get(), 16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, source), S_OK);
    made.push_back(source);
  }
  ASSERT_EQ(source, 0);
  DirectXResourceMgr->GetSurface(source)->ImageData.RotationType = rt180;
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect}), nullptr);
  PrivacyMasksDataOf(info.Get())->UpdateRotationData(rt180, 100, 100);
  info->SetSourceSourface(source);
  Clear(kPicture);
  info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false));
  // (10, 10)-(30, 20) of the 100-pixel picture turned half is (70, 80)-(90, 90): 89.6 .. 115.2 across, from
  // 102.4 down.
  EXPECT_NE(Pixel(100, 106), kPicture);
  EXPECT_EQ(Pixel(25, 18), kPicture);
  for (int32_t id : made) DirectXResourceMgr->DeleteSurface(id);
}

// An adapter with neither the stencil nor the mask-texture fill, and without textures of any size: the zones
// still cover the picture, through a mask texture of power-of-two sides sampled over the part the target covers.
TEST_F(PrivacyMasksDraw, ZonesCoverThePictureOnAnAdapterWithNeitherFill) {
  VideoFeatures.PolygonDrawType = pdtBorder;
  VideoFeatures.SupportNonPow2 = false;
  constexpr uint32_t kPicture = 0xFF204060;
  Clear(kPicture);
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(PrivacyRecord({kRect}), nullptr);
  info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false));
  // The zone (10, 10)-(30, 20) of a 100-pixel picture covers 12.8 .. 38.4 across and 12.8 .. 25.6 down.
  for (const TPoint &p : {TPoint{14, 14}, TPoint{25, 20}, TPoint{37, 24}, TPoint{14, 24}, TPoint{37, 14}})
    EXPECT_EQ(Pixel(p.x, p.y) & 0xFFFFFF, 0xFFFFFFu) << p.x << "," << p.y;
  for (const TPoint &p : {TPoint{11, 14}, TPoint{40, 20}, TPoint{25, 11}, TPoint{25, 27}, TPoint{100, 100}})
    EXPECT_EQ(Pixel(p.x, p.y), kPicture) << p.x << "," << p.y;
  ExpectRestingStates();
}

} // namespace
