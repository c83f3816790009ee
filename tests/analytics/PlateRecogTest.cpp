// The plate recognition info and its display detector beyond the classic table: the record's keys, the cut-out
// rectangle (nothing for a plate without width or height), the cut-out surface freed with the detector, the
// 1500 ms hold measured across the tick's wrap, the colours a valid result brings, and the information line.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes.
#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/classic/ZRLPRDisplayDetector.h"
#include "analytics/classic/ZRPlateRecogInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRFastDirectXFont.h"
#include "tests/AllocFailure.h"
#include "tests/analytics/ClassicTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace plate_recog_test {
using namespace PaperTest;
using namespace classictest;

namespace {

ZRPtr<IZRData> PlateRecord(bool AValid, const std::string &APlate = "AB12") {
  TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
  TNode(r.Data()).Set("Plate", APlate.c_str()).Set("Valid", AValid).Set("Confidence", 87);
  r.Area("PlateFrame", {Point(U(40), U(70)), Point(U(80), U(70)), Point(U(80), U(90)), Point(U(40), U(90))});
  return r.Done();
}

TZRPlateRecogInfoData &DataOf(const ZRPtr<IZRMotionInfo> &AInfo) { return *PlateRecogDataOf(AInfo.Get()); }

} // namespace

TEST(PlateRecogInfo, ReadsTheRecordsKeys) {
  TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
  TNode(r.Data()).Set("ProcDelay", 40).Set("ProcTime", 55).Set("PlateType", "plArabic");
  r.Data()->WriteZRData("PlateColors");
  r.Data()->WriteZRData("Mask");
  r.Data()->WriteZRData("PreFilterMask")->WriteInteger("X1", 0);
  r.Data()->WriteZRData("CustomData")->WriteString("StandardPlateFormat", "DXB");
  r.Data()->WriteZRData("MMRData");
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
  ASSERT_TRUE(info);
  const TZRPlateRecogInfoData &d = DataOf(info);
  EXPECT_EQ(d.FDelay, 55);
  EXPECT_TRUE(d.FHasColorData);
  EXPECT_EQ(d.FPlateBackColor, 0xFFFFFF);
  EXPECT_EQ(d.FPlateTextColor, 0);
  EXPECT_FALSE(d.FHasPlateMask);       // present but empty
  EXPECT_FALSE(d.FHasPreFiltereMask);  // all zero
  EXPECT_FALSE(d.FMMRData.Valid);      // no items
  EXPECT_EQ(d.GetStandardPlateFormat(), "(DXB)");
  EXPECT_FALSE(d.FValidFrameBound);
  // One zoom figure, the plate's bound: empty without a frame.
  EXPECT_EQ(info->GetKorviFigureCount(), 1u);
  EXPECT_EQ(info->GetKorviFigureByIndex(0)->Rect(), Rect(0, 0, 0, 0));
  // The index is not looked at: every index answers that figure.
  const ZRPtr<IZRMotionInfo> framed = CreateMotionInfo(PlateRecord(true), nullptr);
  TZRFigure *zoom = framed->GetKorviFigureByIndex(0);
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->Rect(), Rect(U(40), U(70), U(80), U(90)));
  for (const int32_t index : {3, 1, -1})
    EXPECT_EQ(framed->GetKorviFigureByIndex(index), zoom) << index;

  TNode(r.Data()).Set("PlateType", "plStandart");
  EXPECT_EQ(DataOf(CreateMotionInfo(r.Done(), nullptr)).GetStandardPlateFormat(), "");
}

TEST(PlateRecogInfo, CutRectangleWidensTheBoundAndHasAnArea) {
  struct TCase {
    const char *Name;
    TRect Bound; // pixels of a 128 x 112 frame
    bool Cut;
    TRect Want;
  };
  const TCase cases[] = {
      {"widened by 15 % and 25 %", Rect(40, 70, 80, 90), true, Rect(34, 65, 86, 95)},
      {"clipped at the frame's border", Rect(0, 100, 40, 111), true, Rect(0, 97, 46, 111)},
      {"no width", Rect(50, 50, 50, 60), false, {}},
      {"no height", Rect(50, 50, 60, 50), false, {}},
      {"right of the frame: crossed edges", Rect(200, 10, 220, 20), false, {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TRect bound = Rect(U(c.Bound.left), U(c.Bound.top), U(c.Bound.right), U(c.Bound.bottom));
    TRect r{};
    EXPECT_EQ(PlateCutRect(bound, 128, 112, r), c.Cut);
    if (c.Cut) EXPECT_EQ(r, c.Want);
  }
  TRect r{};
  EXPECT_FALSE(PlateCutRect(Rect(0, 0, 100, 100), 0, 112, r));
}

// A record's outline may lie anywhere, and a frame may be as large as an Integer allows: whenever there is a
// rectangle to cut it lies in the frame, so that the cut-out never asks for a surface larger than the picture.
TEST(PlateRecogInfo, CutRectangleStaysInTheFrameForBoundsAtTheIntegerEdges) {
  const int32_t edges[] = {INT32_MIN, INT32_MIN / 2, -1000000, 0, 5000, 1000000, INT32_MAX / 2, INT32_MAX};
  const TPoint frames[] = {{128, 112}, {64, 48}, {INT32_MAX, 1995}, {1995, INT32_MAX}, {INT32_MAX, INT32_MAX}};
  for (const TPoint &frame : frames)
    for (const int32_t top : edges)
      for (const int32_t bottom : edges)
        for (const int32_t left : {INT32_MIN, 0, 3000})
          for (const int32_t right : {0, 7000, INT32_MAX}) {
            TRect r{};
            if (!PlateCutRect(Rect(left, top, right, bottom), frame.x, frame.y, r)) continue;
            ASSERT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= frame.x - 1 && r.bottom <= frame.y - 1 &&
                        r.left < r.right && r.top < r.bottom)
                << "frame " << frame.x << "x" << frame.y << " bound " << left << "," << top << "," << right << ","
                << bottom << " cut " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
          }
}

class PlateDetector : public TPaperDrawTest {
protected:
  TZRMotionInfoRenderingData View() { return InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false); }
  int32_t SourceSurface() {
    int32_t id = -1;
    EXPECT_EQ(DirectXResourceMgr->CreateSurface(DX.get(), kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, id), S_OK);
    return id;
  }
  std::unique_ptr<TZRLPRDisplayDetector> Detector(const ZRPtr<IZRData> &ARecord, int32_t ASource) {
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(ARecord, nullptr);
    auto made = CreateDisplayDetectorForMotionInfo(TGUID{}, info, ASource, DX.get());
    auto *detector = dynamic_cast<TZRLPRDisplayDetector *>(made.get());
    EXPECT_NE(detector, nullptr);
    made.release();
    return std::unique_ptr<TZRLPRDisplayDetector>(detector);
  }
};

TEST_F(PlateDetector, TheCutOutIsReplacedOnEveryValidDrawAndFreedWithTheDetector) {
  int32_t source = SourceSurface();
  const int32_t before = DirectXResourceMgr->SurfaceCount();
  auto detector = Detector(PlateRecord(true), source);
  detector->Draw(View(), nullptr);
  const int32_t first = detector->PlateSurface();
  ASSERT_GE(first, 0);
  EXPECT_NEAR(detector->ImageAspect(), 30.0 / 52.0, 1e-9);
  detector->Draw(View(), nullptr);
  EXPECT_GE(detector->PlateSurface(), 0);
  EXPECT_TRUE(DirectXResourceMgr->GetSurface(first)->Deleted || first == detector->PlateSurface());
  const int32_t last = detector->PlateSurface();
  detector.reset();
  EXPECT_TRUE(DirectXResourceMgr->GetSurface(last)->Deleted);
  // No surface of the detector's is left alive.
  int32_t alive = 0;
  for (int32_t i = before; i < DirectXResourceMgr->SurfaceCount(); ++i)
    if (!DirectXResourceMgr->GetSurface(i)->Deleted) ++alive;
  EXPECT_EQ(alive, 0);
  DirectXResourceMgr->DeleteSurface(source);
}

TEST_F(PlateDetector, APlateWithoutAreaGetsNoCutOut) {
  int32_t source = SourceSurface();
  TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
  TNode(r.Data()).Set("Plate", "AB12").Set("Valid", true);
  r.Area("PlateFrame", {Point(U(40), U(70)), Point(U(40), U(90))}); // no width
  auto detector = Detector(r.Done(), source);
  detector->Draw(View(), nullptr);
  EXPECT_EQ(detector->PlateSurface(), -1);
  EXPECT_EQ(detector->PlateMsg(), "AB12");
  DirectXResourceMgr->DeleteSurface(source);
}

TEST_F(PlateDetector, TheResultIsHeld1500MillisecondsAlsoAcrossTheTicksWrap) {
  for (uint32_t start : {1000u, 0xFFFFFF00u, 0u}) {
    SCOPED_TRACE(start);
    uint32_t now = start;
    auto detector = Detector(PlateRecord(true), -1);
    detector->SetTickSource([&] { return now; });
    detector->Draw(View(), nullptr);
    const ZRPtr<IZRMotionInfo> invalid = CreateMotionInfo(PlateRecord(false), nullptr);
    detector->UpDate(invalid, -1);
    const std::pair<uint32_t, bool> steps[] = {{100, true}, {1400, true}, {1500, true}, {1501, false}};
    for (const auto &[after, shown] : steps) {
      now = start + after;
      detector->Draw(View(), nullptr);
      EXPECT_EQ(detector->PlateMsg().empty(), !shown) << after;
    }
  }
}

// A plate read while the detector was hidden (updated, not drawn) is held from when it was read: switched on
// within the hold it shows, switched on later it does not, also across the tick's wrap.
TEST_F(PlateDetector, APlateReadWhileHiddenIsHeldFromItsReadingNotFromItsFirstDraw) {
  const std::pair<uint32_t, bool> cases[] = {{1400, true}, {1501, false}, {3600000, false}};
  for (uint32_t start : {5000u, 0xFFFFFF00u})
    for (const auto &[after, shown] : cases) {
      SCOPED_TRACE(testing::Message() << start << " + " << after);
      uint32_t now = start;
      auto detector = Detector(PlateRecord(false), -1);
      detector->SetTickSource([&] { return now; });
      detector->UpDate(CreateMotionInfo(PlateRecord(true), nullptr), -1);
      now = start + after;
      detector->UpDate(CreateMotionInfo(PlateRecord(false), nullptr), -1);
      detector->Draw(View(), nullptr);
      EXPECT_EQ(detector->PlateMsg().empty(), !shown);
    }
}

// An invalid info changes nothing of the result shown, though it brings a plate, colours and a confidence.
TEST_F(PlateDetector, AnInvalidInfoChangesNothingShown) {
  auto record = [](bool AValid, const char *APlate, int32_t AConfidence, int32_t AColor) {
    TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
    TNode(r.Data()).Set("Plate", APlate).Set("Valid", AValid).Set("Confidence", AConfidence);
    TNode(r.Data()).Set("ProcTime", AConfidence).Set("Direction", AValid ? "lmdAway" : "lmdApproach");
    ZRPtr<IZRData> c = r.Data()->WriteZRData("PlateColors");
    c->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", AColor);
    c->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", 0);
    return r.Done();
  };
  auto detector = Detector(record(true, "AB12", 87, 0x0000FF), -1);
  const std::string info = detector->InfoText(true);
  const uint32_t back = detector->PlateBackColor(), text = detector->PlateTextColor();
  detector->UpDate(CreateMotionInfo(record(false, "ZZ99", 5, 0x00FF00), nullptr), -1);
  EXPECT_EQ(detector->PlateMsg(), "AB12");
  EXPECT_EQ(detector->InfoText(true), info);
  EXPECT_EQ(detector->PlateBackColor(), back);
  EXPECT_EQ(detector->PlateTextColor(), text);
}

// A plate of 10,000 characters on a panel 128 pixels across: no more is measured and drawn than the panel can
// hold, a character a pixel at the very least (each character was measured and drawn on its own).
TEST_F(PlateDetector, APlateLongerThanThePanelIsMeasuredAndDrawnOnlyAsFarAsThePanelHolds) {
  auto detector = Detector(PlateRecord(true, std::string(10000, 'W')), -1);
  Record();
  detector->Draw(View(), nullptr);
  EXPECT_LE(Draws().size(), size_t(kWidth) + 20);
  EXPECT_FALSE(detector->PlateMsg().empty());
}

TEST_F(PlateDetector, ColoursAndTheInformationLine) {
  struct TCase {
    const char *Name;
    std::function<void(TRecordBuilder &)> Fill;
    bool Advanced;
    uint32_t Back, Text;
    std::string Info;
  };
  auto colors = [](int32_t ABack, int32_t AText) {
    return [=](TRecordBuilder &R) {
      ZRPtr<IZRData> c = R.Data()->WriteZRData("PlateColors");
      c->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", ABack);
      c->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", AText);
    };
  };
  const TCase cases[] = {
      {"equal colours: the default box", colors(0x123456, 0x123456), false, 0xFFFFFFFF, 0xA0202020, " (87%)"},
      {"colours swapped into ARGB", colors(0x00FFFF, 0x0000FF), false, 0xA0FFFF00, 0xFFFF0000, " (87%)"},
      {"advanced without any timing: left out", [](TRecordBuilder &) {}, true, 0xFFFFFFFF, 0xA0202020, " (87%)"},
      {"advanced, time equal to the delay",
       [](TRecordBuilder &R) { TNode(R.Data()).Set("ProcTime", 40).Set("CharSize", 12).Set("Direction", "lmdAway"); },
       true, 0xFFFFFFFF, 0xA0202020,
       " (Moving away, Confidence: 87%, Character size: 12)\r\n(Recognition time: 40 ms)"},
      {"advanced with a delay",
       [](TRecordBuilder &R) { TNode(R.Data()).Set("ProcTime", 40).Set("ProcDelay", 55); }, true, 0xFFFFFFFF,
       0xA0202020, " (Confidence: 87%, Character size: 0)\r\n(Recognition time: 40 ms, Delay: 55 ms)"},
      {"an unknown direction: no confidence", [](TRecordBuilder &R) { TNode(R.Data()).Set("Direction", "lmdSide"); },
       false, 0xFFFFFFFF, 0xA0202020, " ()"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
    TNode(r.Data()).Set("Plate", "AB12").Set("Valid", true).Set("Confidence", 87);
    c.Fill(r);
    auto detector = Detector(r.Done(), -1);
    EXPECT_EQ(detector->PlateBackColor(), c.Back);
    EXPECT_EQ(detector->PlateTextColor(), c.Text);
    EXPECT_EQ(detector->InfoText(c.Advanced), c.Info);
  }
}

TEST_F(PlateDetector, TheCutOutGivesWayToThePlateAndWithoutGroupTheBoxStartsAtTheTop) {
  // A plate at (100, 90)-(120, 105) lies under the lower right corner's cut-out (x 90..128): the cut-out, a
  // magenta copy of the frame, goes to the lower left corner instead. No lane group: no frame, the box's white
  // starts in the panel's top row.
  int32_t source = SourceSurface();
  DX->FillSurface(DirectXResourceMgr->GetSurface(source)->Surface.Get(), 0xFFFF00FF);
  TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
  TNode(r.Data()).Set("Plate", "AB12").Set("Valid", true).Set("Confidence", 87);
  r.Area("PlateFrame", {Point(U(100), U(90)), Point(U(120), U(90)), Point(U(120), U(105)), Point(U(100), U(105))});
  auto detector = Detector(r.Done(), source);
  detector->Draw(View(), nullptr);
  ExpectPixel(20, 100, {255, 0, 255});
  ExpectPixel(95, 85, {0, 0, 0});
  ExpectPixel(64, 3, {255, 255, 255}, 1);
  detector.reset();
  DirectXResourceMgr->DeleteSurface(source);
}

// With the engine's glyph-cache fonts, so that the device has its default font, as it has in the codec.
class PlateDetectorWithFonts : public PlateDetector {
protected:
  void SetUp() override {
    FOldFactory = SetFastDirectXFontFactory(nullptr);
    RegisterFastDirectXFont();
    PlateDetector::SetUp();
    // The glyph cache's texture is bounded by the adapter's largest texture, which the fixture's device was
    // made without: its default font is made again within the codec's bound.
    VideoFeatures.MaxTextureSize = TPoint{8192, 8192};
    ASSERT_GE(DX->DefaultFont(), 0);
    ASSERT_EQ(DirectXResourceMgr->GetFont(DX->DefaultFont())->ReCreate(), S_OK);
  }
  void TearDown() override {
    PlateDetector::TearDown();
    SetFastDirectXFontFactory(FOldFactory);
  }
  TZRFastDirectXFontFactory FOldFactory = nullptr;
};

TEST_F(PlateDetectorWithFonts, TheInformationLineIsInTheDevicesDefaultFontWhateverTheCallerWroteIn) {
  // The codec writes its captions in a 20-pixel font of its own.
  int32_t captionFont = -1;
  ASSERT_EQ(DirectXResourceMgr->CreateFont(DX.get(), 20, 0, 800, 0, FALSE, 1, 0, 0, 0, u"Arial", captionFont),
            S_OK);
  auto drawn = [&](int32_t ACallerFont, int32_t AConfidence) {
    Clear(kBlack);
    DX->SetWriteFont(ACallerFont);
    TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
    TNode(r.Data()).Set("Plate", "AB12").Set("Valid", true).Set("Confidence", AConfidence);
    Detector(r.Done(), -1)->Draw(View(), nullptr);
    EXPECT_EQ(DX->WriteFont(), DX->DefaultFont());
    return BackBufferPixels();
  };
  const std::vector<uint32_t> inDefaultFont = drawn(DX->DefaultFont(), 87);
  // The information line shows: another confidence draws other pixels.
  EXPECT_NE(drawn(DX->DefaultFont(), 12), inDefaultFont);
  EXPECT_TRUE(drawn(captionFont, 87) == inDefaultFont) << "the caller's font changed what was drawn";
  DX->SetWriteFont(DX->DefaultFont());
  DirectXResourceMgr->DeleteFont(captionFont);
}

// "Extended OSD" reaches the drawing: with it the information line has its second line of timings.
TEST_F(PlateDetectorWithFonts, ExtendedOSDDrawsTheAdvancedInformation) {
  TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
  TNode(r.Data()).Set("Plate", "AB12").Set("Valid", true).Set("Confidence", 87).Set("ProcTime", 40);
  const ZRPtr<IZRData> record = r.Done();
  auto drawn = [&](bool AExtended) {
    Clear(kBlack);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings =
        CreateDisplayDetectorSettings("AlarmDetectorLicensePlateRecognition");
    ZRPtr<IZRData> node = NewZRData();
    node->WriteBoolean("ShowAdvancedInfo", AExtended);
    settings->LoadFromZRData(node);
    Detector(record, -1)->Draw(View(), settings.get());
    return BackBufferPixels();
  };
  EXPECT_FALSE(drawn(true) == drawn(false));
}

// The "(format)" line of an Arabic plate is drawn under the characters, in the plate's text colour (green
// here, on a red box).
TEST_F(PlateDetector, TheFormatLineIsDrawnUnderThePlate) {
  auto greenPixels = [&](bool AFormat) {
    Clear(kBlack);
    TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
    TNode(r.Data())
        .Set("Plate", "AB")
        .Set("Valid", true)
        .Set("PlateType", AFormat ? "plArabic" : "plStandart");
    r.Data()->WriteZRData("CustomData")->WriteString("StandardPlateFormat", "DXB");
    ZRPtr<IZRData> c = r.Data()->WriteZRData("PlateColors");
    c->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", 0x0000FF);
    c->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", 0x00FF00);
    Detector(r.Done(), -1)->Draw(View(), nullptr);
    int green = 0;
    for (uint32_t p : BackBufferPixels())
      green += Rgb(p).G > 128 && Rgb(p).R < 128;
    return green;
  };
  EXPECT_GT(greenPixels(true), greenPixels(false) + 20);
}

// A plate whose right edge touches the cut-out's place in the lower right corner (x 90) counts as under it:
// the cut-out goes to the lower left corner.
TEST_F(PlateDetector, APlateTouchingTheCutOutsPlaceMovesItToTheLeft) {
  int32_t source = SourceSurface();
  DX->FillSurface(DirectXResourceMgr->GetSurface(source)->Surface.Get(), 0xFFFF00FF);
  for (const auto &[right, movedLeft] : {std::pair{90, true}, std::pair{89, false}}) {
    SCOPED_TRACE(right);
    Clear(kBlack);
    TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
    TNode(r.Data()).Set("Plate", "AB12").Set("Valid", true);
    const int32_t v = right * 10000 / kWidth + (right * 10000 % kWidth ? 1 : 0); // maps back to pixel `right`
    r.Area("PlateFrame", {Point(U(70), U(90)), Point(v, U(90)), Point(v, U(105)), Point(U(70), U(105))});
    auto detector = Detector(r.Done(), source);
    detector->Draw(View(), nullptr);
    const bool left = Rgb(Pixel(20, 108)).R == 255 && Rgb(Pixel(20, 108)).B == 255;
    const bool rightCorner = Rgb(Pixel(120, 108)).R == 255 && Rgb(Pixel(120, 108)).B == 255;
    EXPECT_EQ(left, movedLeft);
    EXPECT_EQ(rightCorner, !movedLeft);
  }
  DirectXResourceMgr->DeleteSurface(source);
}

TEST_F(PlateDetector, TheFirstInfosVehicleIsDroppedAndAnInvalidVehicleRecordKeepsTheEarlierOne) {
  TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
  TNode(r.Data()).Set("Plate", "AB12").Set("Valid", true);
  TNode(r.Data()->WriteZRData("MMRData")).Set("Category", "BUS").Set("Make", "Korv");
  const ZRPtr<IZRData> withVehicle = r.Done();
  auto detector = Detector(withVehicle, -1);
  // Made from an info with a vehicle: the plate is taken, the vehicle is not.
  EXPECT_EQ(detector->PlateMsg(), "AB12");
  EXPECT_FALSE(detector->MMRData().Valid);
  EXPECT_EQ(detector->InfoText(false), " (0%)");
  detector->UpDate(CreateMotionInfo(withVehicle, nullptr), -1);
  ASSERT_TRUE(detector->MMRData().Valid);
  EXPECT_EQ(detector->InfoText(false), " (0%)\r\n(Bus, Black, Korv )");
  detector->UpDate(CreateMotionInfo(PlateRecord(true, "CD34"), nullptr), -1);
  EXPECT_EQ(detector->PlateMsg(), "CD34");
  EXPECT_EQ(detector->MMRData().Category, "Bus");
  EXPECT_EQ(detector->MMRData().Make, "Korv");
}

// An update that runs out of memory at any of its allocations leaves the detector as it was: its info, its class
// and the result it shows (the plate, its colours, the information line, the vehicle), never the new info with
// the old result.
TEST_F(PlateDetector, AnUpdateThatRunsOutOfMemoryLeavesTheDetectorAsItWas) {
  const std::string longPlate = "A PLATE TEXT LONG ENOUGH TO LIVE OUTSIDE THE STRING";
  auto form = [](TZRLPRDisplayDetector &D) {
    return std::to_string(uintptr_t(D.MotionInfo().Get())) + " " + D.ObjectClass() + " '" + D.PlateMsg() + "' " +
           std::to_string(D.PlateBackColor()) + "," + std::to_string(D.PlateTextColor()) + " '" + D.InfoText(true) +
           "' " + std::to_string(D.MMRData().Valid);
  };
  TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
  TNode(r.Data()).Set("Plate", longPlate.c_str()).Set("Valid", true).Set("Confidence", 55);
  TNode(r.Data()->WriteZRData("MMRData")).Set("Category", "BUS").Set("Make", "A make long enough to be allocated");
  r.Area("PlateFrame", {Point(U(40), U(70)), Point(U(80), U(70)), Point(U(80), U(90)), Point(U(40), U(90))});
  const ZRPtr<IZRData> next = r.Done();
  auto detector = Detector(PlateRecord(true, "AB12"), -1);
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(next, nullptr);
    const std::string before = form(*detector);
    bool raised = false, hit = false;
    {
      test_support::TFailNthAllocation f(n);
      try {
        detector->UpDate(info, -1);
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    }
    if (raised) {
      EXPECT_EQ(form(*detector), before) << "at allocation " << n;
      return hit;
    }
    EXPECT_EQ(detector->PlateMsg(), longPlate) << "at allocation " << n;
    detector = Detector(PlateRecord(true, "AB12"), -1);
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

TEST(PlateFamilies, ThePlateNamesWithoutInfoGetThePlateDetector) {
  for (const char *name : {"AlarmDetectorLPR", "AlarmDetectorANPR", "AlarmDetectorLicensePlateRecognition"}) {
    SCOPED_TRACE(name);
    auto detector = CreateDisplayDetector(TGUID{}, name, nullptr, -1, nullptr);
    EXPECT_NE(dynamic_cast<TZRLPRDisplayDetector *>(detector.get()), nullptr);
    auto settings = CreateDisplayDetectorSettings(name);
    EXPECT_EQ(settings->SaveToZRData()->GetCount(), 3);
  }
}

// Each character of the plate is drawn in a cell of its own, one glyph in the text colour; a character outside
// the basic plane (two UTF-16 units) is one character, wherever it stands in the plate.
TEST_F(PlateDetector, EachCharacterOfThePlateIsOneGlyphAlsoOutsideTheBasicPlane) {
  const struct {
    const char *Name, *Plate;
    size_t Glyphs;
  } rows[] = {
      {"basic plane only", "AB12", 4},
      {"an emoji in the middle", "A\xF0\x9F\x98\x80" "B", 3},
      {"a CJK extension B character first", "\xF0\xA0\x80\x80" "AB", 3},
      {"a mathematical letter last", "AB\xF0\x9D\x90\x80", 3},
      {"two in a row", "\xF0\x9F\x98\x80\xF0\xA0\x80\x80", 2},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.Name);
    TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
    TNode(r.Data()).Set("Plate", row.Plate).Set("Valid", true);
    ZRPtr<IZRData> c = r.Data()->WriteZRData("PlateColors");
    c->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", 0x0000FF);
    c->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", 0x00FF00);
    auto detector = Detector(r.Done(), -1);
    Record();
    detector->Draw(View(), nullptr);
    size_t glyphs = 0;
    for (const auto &d : Draws())
      glyphs += d.Type == D3DPT_TRIANGLELIST && ColoursOf({d}) == std::set<uint32_t>{0xFF00FF00};
    EXPECT_EQ(glyphs, row.Glyphs);
  }
}
} // namespace plate_recog_test
