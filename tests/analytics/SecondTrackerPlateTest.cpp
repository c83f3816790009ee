// The version-2.0 plate reader: its readings, the plate box with one cell per character and the direction
// text, plate colours (COLORREF order, equal colours counting as none), the cut-out from the decoded picture
// in a lower corner (moved left when the plate lies under it; none without frame points), the 2500 ms hold on
// a tick count of the test's own, and the cut-out freed with the detector.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes.
#include "analytics/second/ZRLicensePlateReaderInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "tests/AllocFailure.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace second_tracker_plate_test {
using namespace PaperTest;
using namespace FigureTest;

namespace {

constexpr TRgb kNone{0, 0, 0};

constexpr int32_t U(int32_t APixel) {
  return APixel * 10000 / 128;
}

struct TReading {
  const char *Text;
  const char *Direction = nullptr;
  TRect Frame{0, 0, 0, 0}; // pixels; empty: no "PlateFrame"
  int32_t Back = -1, Fore = -1; // COLORREF; -1: no "PlateColors"
};

ZRPtr<IZRData> PlateRecord(const std::vector<TReading> &AReadings, bool AValid = true) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorANPRv20");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Version", 0x00020000);
  if (!AValid) return record;
  ZRPtr<IZRData> plates = data->WriteZRData("PlateData");
  for (const TReading &r : AReadings) {
    ZRPtr<IZRData> item = plates->AddZRData();
    item->WriteString("Text", r.Text);
    if (r.Direction) item->WriteString("Direction", r.Direction);
    if (r.Frame.right > r.Frame.left) {
      const TRect &f = r.Frame;
      item->WriteZRData("PlateFrame")
          ->AddInt16Array(TInt16Array(std::vector<int16_t>{int16_t(U(f.left)), int16_t(U(f.top)),
                                                           int16_t(U(f.right)), int16_t(U(f.top)),
                                                           int16_t(U(f.right)), int16_t(U(f.bottom)),
                                                           int16_t(U(f.left)), int16_t(U(f.bottom))}));
    }
    if (r.Back != -1) {
      ZRPtr<IZRData> colors = item->WriteZRData("PlateColors");
      colors->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", r.Back);
      colors->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", r.Fore);
    }
  }
  return record;
}

ZRPtr<IZRLPReaderInfo> PlateInfo(const ZRPtr<IZRData> &ARecord) {
  return ZRPtr<IZRMotionInfo>(TZRLPReaderInfo::Class.Create(TZRLPReaderInfo::Class, ARecord, nullptr))
      .As<IZRLPReaderInfo>();
}

} // namespace

TEST(PlateReaderData, ReadingsFramesAndColoursAreRead) {
  const ZRPtr<IZRLPReaderInfo> info =
      PlateInfo(PlateRecord({{"AB12", "lmdAway", Rect(10, 20, 30, 25), 0x0000FF, 0xFFFFFF}, {"XY", "odd"}}));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Valid());
  const TZRPlateDataArray plates = info->GetPlates();
  ASSERT_EQ(plates.size(), 2u);
  EXPECT_EQ(plates[0].FPlate, "AB12");
  EXPECT_EQ(plates[0].FDirection, lmdAway);
  EXPECT_TRUE(plates[0].FValidFrameBound && plates[0].FHasColorData);
  EXPECT_EQ(plates[0].FPlateFrame.size(), 4u);
  EXPECT_TRUE(plates[0].FPlateFrameBound.left == U(10) && plates[0].FPlateFrameBound.bottom == U(25));
  EXPECT_EQ(plates[0].FPlateBackColor, 0x0000FF);
  EXPECT_EQ(plates[1].FDirection, lmdUndefined);
  EXPECT_FALSE(plates[1].FValidFrameBound || plates[1].FHasColorData);
  // The zoom figure takes each plate's bound.
  EXPECT_EQ(info->GetKorviFigureCount(), 2u);
  EXPECT_EQ(info->GetKorviFigureByIndex(0)->Rect().right, U(30));
  EXPECT_EQ(info->GetKorviFigureByIndex(2), nullptr);
  // No "PlateData": not valid.
  EXPECT_FALSE(PlateInfo(PlateRecord({}, false))->Valid());
}

class PlateReaderDraw : public TPaperDrawTest {
protected:
  void SetUp() override {
    TPaperDrawTest::SetUp();
    Detector = std::make_unique<TZRLPReaderDisplayDetector>(TGUID{}, nullptr, -1, DX.get());
    Detector->SetTickSource([this] { return Tick; });
    // The decoded picture: a green surface of the target's size.
    ASSERT_EQ(DirectXResourceMgr->CreateRenderTarget(DX.get(), kWidth, kHeight, D3DFMT_X8R8G8B8,
                                                     D3DMULTISAMPLE_NONE, 0, FALSE, Source),
              S_OK);
    Dev()->ColorFill(DirectXResourceMgr->GetSurface(Source)->Surface.Get(), nullptr, 0xFF00FF00);
  }
  void TearDown() override {
    Detector.reset();
    DirectXResourceMgr->DeleteSurface(Source);
    TPaperDrawTest::TearDown();
  }
  TZRMotionInfoRenderingData View() { return InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false); }
  // One frame with ARecord, drawn; the texts the font drew.
  std::vector<std::string> Frame(const ZRPtr<IZRData> &ARecord, TRecordingFontScope &AFont) {
    Detector->SetFontID(DX->WriteFont());
    Detector->UpDate(ZRPtr<IZRMotionInfo>(PlateInfo(ARecord)), Source);
    Detector->Draw(DX.get(), View(), nullptr);
    std::vector<std::string> texts;
    for (const auto &d : AFont.Take())
      texts.push_back(d.Text);
    return texts;
  }

  std::unique_ptr<TZRLPReaderDisplayDetector> Detector;
  int32_t Source = -1;
  uint64_t Tick = 10000;
};

TEST_F(PlateReaderDraw, ThePlateBoxHasACellPerCharacterAndTheDirectionBelow) {
  struct TCase {
    int32_t Back, Fore;
    uint32_t Fill, Outline, Text;
  } cases[] = {
      {-1, -1, 0xFFFFFFFF, 0xFF606060, 0xA0202020},             // no colours: opaque white, grey outline
      {0x0000FF, 0xFFFFFF, 0xA0FF0000, 0xFF000000, 0xFFFFFFFF}, // COLORREF red: red in ARGB, translucent
      {0x123456, 0x123456, 0xFFFFFFFF, 0xFF606060, 0xA0202020}, // equal colours count as none
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Back);
    Clear(kBlack);
    TRecordingFontScope font(*DX);
    Record();
    const std::vector<std::string> texts = Frame(PlateRecord({{"AB1", "lmdApproach", {}, c.Back, c.Fore}}), font);
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "B", "1", "Approaching"}));
    bool filled = false, outlined = false;
    for (const auto &d : Draws()) {
      if (d.Type == D3DPT_TRIANGLEFAN && d.VertexCount() == 4) {
        const TZRScreenVertex v = d.Vertex<TZRScreenVertex>(0);
        if (v.Color == c.Fill && v.Position.y == 0) {
          filled = true;
          // The box holds the three 7-pixel cells and a pixel on either side, centred on the panel.
          float lo = v.Position.x, hi = v.Position.x;
          for (uint32_t i = 1; i < 4; ++i) {
            lo = std::min(lo, d.Vertex<TZRScreenVertex>(i).Position.x);
            hi = std::max(hi, d.Vertex<TZRScreenVertex>(i).Position.x);
          }
          EXPECT_FLOAT_EQ(hi - lo, 3 * TRecordingFont::Advance + 2);
          EXPECT_NEAR((lo + hi) / 2, kWidth / 2.0, 1.0);
        }
      }
      if (d.Type == D3DPT_LINELIST || d.Type == D3DPT_LINESTRIP)
        outlined = outlined || d.Vertex<TZRScreenVertex>(0).Color == c.Outline;
    }
    EXPECT_TRUE(filled);
    EXPECT_TRUE(outlined);
    ASSERT_EQ(Detector->Plates().size(), 1u);
    EXPECT_EQ(uint32_t(Detector->Plates()[0].FPlateTextColor), c.Text); // the colour the cells are written in
    // No frame points: no cut-out.
    EXPECT_EQ(Detector->PlateSurface(), -1);
  }
}

TEST_F(PlateReaderDraw, TheDirectionGoesUnderThePlateBoxAndLeavesThePlateTextReadable) {
  // With real glyphs (the detector's own plate font, and a normal font on the device for the direction): the
  // plate drawn without a direction, then with one. Every pixel of the box (its rows down to its bottom
  // outline) stays as it was, and the direction shows below the box.
  int32_t normal = -1;
  ASSERT_EQ(DirectXResourceMgr->CreateFont(DX.get(), 14, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", normal), S_OK);
  DX->SetWriteFont(normal);
  auto frame = [&](const char *ADirection) {
    Clear(kBlack);
    Detector->UpDate(ZRPtr<IZRMotionInfo>(PlateInfo(PlateRecord({{"AB1", ADirection, {}, 0x000000, 0xFFFFFF}}))),
                     Source);
    Detector->Draw(DX.get(), View(), nullptr);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) pixels.push_back(Pixel(x, y));
    return pixels;
  };
  TRectArray chars;
  DX->SetWriteFont(Detector->FontID());
  const TRect measured = DX->GetTextRectW(u"AB1", chars);
  DX->SetWriteFont(normal);
  const int32_t boxBottom = measured.bottom - measured.top;
  ASSERT_GT(boxBottom, 4);
  ASSERT_LT(boxBottom + 20, kHeight);
  const std::vector<uint32_t> plain = frame("lmdUndefined"), approaching = frame("lmdApproach");
  int32_t inBox = 0, below = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y * kWidth + x);
      if (plain[i] == approaching[i]) continue;
      (y <= boxBottom ? inBox : below) += 1;
    }
  EXPECT_EQ(inBox, 0) << "the direction covers the plate box";
  EXPECT_GT(below, 0) << "no direction under the box";
  DirectXResourceMgr->DeleteFont(normal);
}

TEST_F(PlateReaderDraw, TheCutOutSitsInALowerCornerAwayFromThePlate) {
  TRecordingFontScope font(*DX);
  // A plate at the top left: the cut-out at the bottom right, 0.3 of the width wide, outlined in grey.
  Frame(PlateRecord({{"AB", nullptr, Rect(10, 40, 40, 50)}}), font);
  ASSERT_NE(Detector->PlateSurface(), -1);
  // The plate's 30 x 10 pixels cut out widened by 15 % of its width on either side and by a quarter of its
  // height above and below.
  EXPECT_DOUBLE_EQ(Detector->ImageAspect(), 14.0 / 38.0);
  D3DSURFACE_DESC cut{};
  ASSERT_EQ(DirectXResourceMgr->GetSurface(Detector->PlateSurface())->Surface->GetDesc(&cut), D3D_OK);
  EXPECT_EQ(std::make_pair(cut.Width, cut.Height), std::make_pair(38u, 14u)); // the cut-out's pixels, not turned
  const int32_t a = 38, h = int32_t(std::nearbyint(a * Detector->ImageAspect()));
  ASSERT_GT(h, 4);
  ExpectPixel(kWidth - a / 2, kHeight - h / 2, TRgb{0, 255, 0});
  ExpectPixel(kWidth - a, kHeight - h / 2, TRgb{128, 128, 128});
  ExpectPixel(a / 2, kHeight - h / 2, kNone);
  // A plate under the bottom right corner sends it to the bottom left.
  Clear(kBlack);
  Frame(PlateRecord({{"AB", nullptr, Rect(100, 100, 120, 108)}}), font);
  ExpectPixel(a / 2, kHeight - 3, TRgb{0, 255, 0});
  // The detector frees its cut-out.
  int32_t cutOut = Detector->PlateSurface();
  Detector.reset();
  EXPECT_TRUE(DirectXResourceMgr->GetSurface(cutOut)->Deleted);
}

TEST_F(PlateReaderDraw, TheLastPlateStaysTwoAndAHalfSecondsWithoutReadings) {
  TRecordingFontScope font(*DX);
  EXPECT_EQ(Frame(PlateRecord({{"Z9"}}), font).size(), 3u); // two cells and an empty direction
  Tick += 2500;
  EXPECT_EQ(Frame(PlateRecord({}, false), font).size(), 3u);
  Tick += 1;
  EXPECT_TRUE(Frame(PlateRecord({}, false), font).empty());
  // A valid record without readings draws nothing more; the next reading shows again.
  EXPECT_TRUE(Frame(PlateRecord({}), font).empty());
  EXPECT_EQ(Frame(PlateRecord({{"Q"}}), font).size(), 2u);
}

// An update that runs out of memory at any of its allocations leaves the detector as it was: its info and the
// plates it shows, never the new info with the old plates.
TEST_F(PlateReaderDraw, AnUpdateThatRunsOutOfMemoryLeavesTheDetectorAsItWas) {
  const std::string longPlate = "A PLATE TEXT LONG ENOUGH TO LIVE OUTSIDE THE STRING";
  auto form = [this] {
    std::string s = std::to_string(uintptr_t(Detector->MotionInfo().Get())) + " " + Detector->ObjectClass();
    for (const TZRPlateData &p : Detector->Plates())
      s += " '" + p.FPlate + "' " + std::to_string(p.FPlateBackColor) + "," + std::to_string(p.FPlateTextColor);
    return s;
  };
  Detector->UpDate(ZRPtr<IZRMotionInfo>(PlateInfo(PlateRecord({{"AB1", nullptr, {}, 0x000000, 0xFFFFFF}}))), Source);
  const ZRPtr<IZRData> next = PlateRecord({{longPlate.c_str()}, {longPlate.c_str(), nullptr, {}, 0x0000FF, 0xFFFFFF}});
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    const ZRPtr<IZRMotionInfo> info(PlateInfo(next));
    const std::string before = form();
    bool raised = false, hit = false;
    {
      test_support::TFailNthAllocation f(n);
      try {
        Detector->UpDate(info, Source);
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    }
    if (raised) EXPECT_EQ(form(), before) << "at allocation " << n;
    return hit;
  });
  EXPECT_GT(failures, 0u);
  ASSERT_EQ(Detector->Plates().size(), 2u);
  EXPECT_EQ(Detector->Plates()[1].FPlate, longPlate);
}

// Readings taken while the detector was hidden (updated, not drawn) are held from when they were read.
TEST_F(PlateReaderDraw, APlateReadWhileHiddenIsHeldFromItsReading) {
  TRecordingFontScope font(*DX);
  Detector->SetFontID(DX->WriteFont());
  Detector->UpDate(ZRPtr<IZRMotionInfo>(PlateInfo(PlateRecord({{"Z9"}}))), Source);
  Tick += 2500;
  EXPECT_EQ(Frame(PlateRecord({}, false), font).size(), 3u);
  Detector->UpDate(ZRPtr<IZRMotionInfo>(PlateInfo(PlateRecord({{"Z9"}}))), Source);
  Tick += 3600000;
  EXPECT_TRUE(Frame(PlateRecord({}, false), font).empty());
}

// A plate of 10,000 characters on a panel 128 pixels across: a cell for at most as many characters as the
// panel has pixels across, and the direction.
TEST_F(PlateReaderDraw, APlateLongerThanThePanelIsDrawnOnlyAsFarAsThePanelHolds) {
  TRecordingFontScope font(*DX);
  const std::vector<std::string> texts = Frame(PlateRecord({{std::string(10000, 'W').c_str()}}), font);
  EXPECT_LE(texts.size(), size_t(kWidth) + 1);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "W");
}

// The reader's mask areas show as "Show Mask" says, and not without settings.
TEST_F(PlateReaderDraw, TheMaskAreasFollowShowMask) {
  TRecordingFontScope font(*DX);
  ZRPtr<IZRData> record = PlateRecord({{"AB"}});
  record->ReadZRData("Data")->WriteZRData("Masks")->AddInt16Array(TInt16Array(
      std::vector<int16_t>{int16_t(U(8)), int16_t(U(60)), int16_t(U(48)), int16_t(U(60)), int16_t(U(48)),
                           int16_t(U(100)), int16_t(U(8)), int16_t(U(100))}));
  TZRLPReaderDisplayDetectorSettings settings;
  for (const auto &[shown, withSettings] : {std::pair(false, false), {false, true}, {true, true}}) {
    SCOPED_TRACE(testing::Message() << shown << withSettings);
    Clear(kBlack);
    settings.SetShowMasks(shown);
    Detector->SetFontID(DX->WriteFont());
    Detector->UpDate(ZRPtr<IZRMotionInfo>(PlateInfo(record)), Source);
    Detector->Draw(DX.get(), View(), withSettings ? &settings : nullptr);
    font.Take();
    EXPECT_EQ((Pixel(28, 80) & 0xFFFFFF) != 0, shown);
  }
}

TEST(PlateReaderSettings, ShowMaskIsStoredAsShowMasksAndFlipsByItsItem) {
  TZRLPReaderDisplayDetectorSettings settings;
  EXPECT_FALSE(settings.ShowMasks());
  TZRLPReaderDisplayDetector detector(TGUID{}, nullptr, -1, nullptr);
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  detector.OnCollectOSDItems(nullptr, *items, &settings);
  ASSERT_EQ(items->GetCount(), 1);
  ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(0).As<IZRDisplayDropDownMenu>();
  EXPECT_EQ(item->GetText(), "Show Mask");
  EXPECT_EQ(item->GetID(), 0);
  item->OnClick();
  EXPECT_TRUE(settings.ShowMasks());
  const ZRPtr<IZRData> node = settings.SaveToZRData();
  EXPECT_EQ(node->GetCount(), 1);
  EXPECT_TRUE(node->ReadBoolean("ShowMasks", false));
  TZRLPReaderDisplayDetectorSettings loaded;
  loaded.LoadFromZRData(node);
  EXPECT_TRUE(loaded.ShowMasks());
}

} // namespace second_tracker_plate_test
