// The figures of the other metadata sources: the 0..16380 conversion of smart metadata into pixels and
// virtual units, the smart-metadata reader (types by the low byte of "MetaType", defaults), and the colour and
// stopped rule both sources share.
#include <gtest/gtest.h>

#include "analytics/second/ZRHikvisionTrackerMotionInfo.h"
#include "analytics/second/ZRSmartMetaMotionInfo.h"
#include "platform/zrlib/ZRLib.h"

namespace {

ZRPtr<IZRData> SmartNode(std::initializer_list<std::pair<const char *, int32_t>> AKeys) {
  ZRPtr<IZRData> node = NewZRData();
  for (const auto &[key, value] : AKeys)
    node->WriteInteger(key, value);
  return node;
}

} // namespace

TEST(SmartMetaConversion, NormalisedPointsBecomePixelsThenVirtualUnits) {
  const TSize hd{1920, 1080};
  struct TCase {
    TPoint In;
    TSize Resolution;
    TPoint Pixel;
  } cases[] = {
      {Point(1638, 1638), hd, Point(192, 108)},
      {Point(8190, 8190), hd, Point(960, 540)},
      {Point(16380, 16380), hd, Point(1920, 1080)},
      {Point(0, 0), hd, Point(0, 0)},
      {Point(8190, 8190), TSize{0, 0}, Point(0, 0)}, // no frame: pixel 0
      {Point(1, 3), TSize{8190, 2730}, Point(0, 0)}, // 0.5 rounds to 0, to even
      {Point(3, 3), TSize{8190, 8190}, Point(2, 2)}, // 1.5 rounds to 2
      {Point(INT32_MAX, INT32_MIN), TSize{32760, 32760}, Point(INT32_MAX, INT32_MIN)}, // clamped
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.In.x << "," << c.In.y << " @ " << c.Resolution.cx);
    const TPoint p = NormalizedPointToPixel(c.In, c.Resolution);
    EXPECT_EQ(p.x, c.Pixel.x);
    EXPECT_EQ(p.y, c.Pixel.y);
  }
  // Virtual units take the width on both axes.
  const TPoint v = NormalizedPointToVirtual(Point(8190, 8190), hd);
  EXPECT_EQ(v.x, zrlib_getVirtualXByPixelX(960, 1920));
  EXPECT_EQ(v.y, zrlib_getVirtualYByPixelY(540, 1920));
}

TEST(SmartMetaFigure, TheReaderTakesItsOwnKeysAndDefaults) {
  const TSize hd{1920, 1080};
  const auto figure = TZRFigure::Create<TZRSmartMetaFigure>(
      SmartNode({{"Width", 1638}, {"Height", 1638}, {"CenterX", 8190}, {"CenterY", 8190}, {"MetaType", 257}}), hd,
      "ignored");
  ZRPtr<IZRData> withID = NewZRData();
  withID->WriteInt64("TargetID", int64_t(1) << 40);
  EXPECT_EQ(TZRFigure::Create<TZRSmartMetaFigure>(withID, hd, "ID")->ID(), int64_t(1) << 40);
  EXPECT_EQ(figure->ID(), -1);
  EXPECT_EQ(figure->ObjectType(), "Human"); // 257: its low byte is 1
  const TPoint c = NormalizedPointToVirtual(Point(8190, 8190), hd), s = NormalizedPointToVirtual(Point(1638, 1638), hd);
  EXPECT_EQ(figure->Rect().left, c.x - s.x / 2);
  EXPECT_EQ(figure->Rect().bottom, c.y + s.y / 2);
  EXPECT_TRUE(figure->Tracked());
  EXPECT_EQ(figure->State(), fsActive);
  EXPECT_EQ(figure->Confidence(), 127);
  EXPECT_TRUE(HasRenderFigureOption(figure->RenderOptions(), rfoNoLocalize));
  struct TType {
    int32_t MetaType;
    bool Present;
    const char *Type;
  } types[] = {{1, true, "Human"}, {2, true, "Vehicle"}, {3, true, "Other"}, {0, false, "Other"}, {258, true, "Vehicle"}};
  for (const TType &t : types) {
    ZRPtr<IZRData> node = NewZRData();
    if (t.Present) node->WriteInteger("MetaType", t.MetaType);
    EXPECT_EQ(TZRFigure::Create<TZRSmartMetaFigure>(node, hd, "ID")->ObjectType(), t.Type) << t.MetaType;
  }
  // Without keys: an "Other" figure with ID -1 and a zero box at the virtual position of pixel (0, 0).
  const auto empty = TZRFigure::Create<TZRSmartMetaFigure>(NewZRData(), hd, "ID");
  EXPECT_EQ(empty->ID(), -1);
  EXPECT_EQ(empty->Rect().left, empty->Rect().right);
  // A nil node leaves the constructor's figure.
  EXPECT_EQ(TZRFigure::Create<TZRSmartMetaFigure>(nullptr, hd, "ID")->ObjectType(), "");
}

TEST(OtherTrackerFigures, ColourFollowsTrackingAndSelectionAndEveryFigureCountsAsStopped) {
  struct TCase {
    bool Tracked, Selected;
    uint32_t Color;
  } cases[] = {{true, true, 0xFFFF8000}, {true, false, 0xFFFFFF00}, {false, true, 0xFFC0C0C0}, {false, false, 0xFFC0C0C0}};
  for (const TCase &c : cases) {
    TZRHikvisionFigure hik(TSize{0, 0}, "ID");
    TZRSmartMetaFigure smart(TSize{0, 0}, "ID");
    for (TZRFigure *f : {static_cast<TZRFigure *>(&hik), static_cast<TZRFigure *>(&smart)}) {
      f->SetTracked(c.Tracked);
      f->SetSelected(c.Selected);
      f->SetColor(0x12345678);
      EXPECT_EQ(f->Color(), c.Color) << c.Tracked << c.Selected;
      EXPECT_TRUE(f->IsStopped());
    }
  }
}
