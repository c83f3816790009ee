// The face tracker beyond the classic table: labels (gender, frontal, age range, times, glasses), the label's
// place under the lower edge (none for an edge without length), the drawn label text, per-gender statistics that
// never index outside the three genders, gender-coloured paths, and customisation lists too short for an ID.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes.
#include <cmath>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/classic/ZRFaceTrackerInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "tests/analytics/ClassicTestUtil.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace face_tracker_test {
using namespace PaperTest;
using namespace FigureTest;
using namespace classictest;

namespace {

struct TFace {
  int32_t ID = 1;
  const char *Gender = "QFT_GENDER_MALE"; // nil: no key
  int32_t Age = 27;
  bool Frontal = true;
  std::array<TPoint, 4> Corners = {Point(20, 20), Point(60, 20), Point(60, 50), Point(20, 50)}; // pixels
  const char *Glasses = nullptr;
  int64_t Total = 0, FrontalTime = 0;
};

ZRPtr<IZRData> FaceRecord(const std::vector<TFace> &AFaces) {
  TRecordBuilder r("AlaramDetectorFaceTracker");
  ZRPtr<IZRData> faces = r.Data()->WriteZRData("FaceTrackerInfo")->WriteZRData("Faces");
  for (const TFace &f : AFaces) {
    ZRPtr<IZRData> node = faces->AddZRData();
    ZRPtr<IZRData> poly = node->WriteZRData("Face");
    for (size_t i = 0; i < 4; ++i) {
      poly->WriteInteger("X" + std::to_string(i + 1), U(f.Corners[i].x));
      poly->WriteInteger("Y" + std::to_string(i + 1), U(f.Corners[i].y));
    }
    node->WriteInteger("TrackID", f.ID);
    node->WriteInteger("Age", f.Age);
    if (f.Gender) node->WriteString("Gender", f.Gender);
    node->WriteBoolean("IsFrontal", f.Frontal);
    node->WriteBoolean("Tracked", true);
    if (f.Glasses) node->WriteString("GlassesPresent", f.Glasses);
    node->WriteInt64("TotalTime", f.Total);
    node->WriteInt64("FrontalTime", f.FrontalTime);
  }
  return r.Done();
}

TZRFaceTrackerInfoData &DataOf(const ZRPtr<IZRMotionInfo> &AInfo) { return *FaceTrackerDataOf(AInfo.Get()); }

} // namespace

TEST(FaceTracker, LabelsAndCounts) {
  struct TCase {
    const char *Name;
    TFace Face;
    TZRRenderFigureOptions Options;
    std::string Label;
  };
  const auto glass = RenderFigureOptions({rfoGlassTip});
  const auto advanced = RenderFigureOptions({rfoAdvancedInfo});
  const TCase cases[] = {
      {"male, frontal, 19-34", {}, 0, "Male(Frontal, 19-34)"},
      {"neither age nor frontal", {.Age = 0, .Frontal = false}, 0, "Male"},
      {"age only", {.Gender = "QFT_GENDER_FEMALE", .Age = 40, .Frontal = false}, 0, "Female(35-56)"},
      {"no gender key", {.Gender = nullptr, .Age = 0, .Frontal = false}, 0, "Unknown"},
      {"an unknown gender", {.Gender = "QFT_GENDER_OTHER", .Age = 0, .Frontal = false}, 0, "Unknown"},
      {"glasses with the tip", {.Age = 0, .Frontal = false, .Glasses = "QFT_GLASS_PRESENT"}, glass,
       "Male\n\rGlasses: Yes"},
      {"glasses without the tip", {.Age = 0, .Frontal = false, .Glasses = "QFT_GLASS_PRESENT"}, 0, "Male"},
      {"no glasses", {.Age = 0, .Frontal = false, .Glasses = "QFT_GLASS_NOTPRESENT"}, glass, "Male"},
      {"times", {.Age = 0, .Frontal = false, .Total = 65250, .FrontalTime = 6000000}, advanced,
       "Male\n\rTotal: 01:05.250\n\rFrontal: 100:00.000"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(FaceRecord({c.Face}), nullptr);
    ASSERT_TRUE(info);
    TZRFaceFigure *face = DataOf(info).FaceByIndex(0);
    ASSERT_NE(face, nullptr);
    face->SetFaceOptions(c.Options);
    EXPECT_EQ(face->LabelText(), c.Label);
  }
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(
      FaceRecord({{.ID = 1}, {.ID = 2, .Gender = "QFT_GENDER_FEMALE"}, {.ID = 3, .Gender = "X"}, {.ID = 4}}), nullptr);
  EXPECT_EQ(DataOf(info).FMaleCount, 2);
  EXPECT_EQ(DataOf(info).FFemaleCount, 1);
  EXPECT_EQ(DataOf(info).IndexOfFace(3), 2);
  EXPECT_EQ(DataOf(info).FaceByID(9), nullptr);
  EXPECT_EQ(info->GetKorviFigureCount(), 4u);
  EXPECT_EQ(info->GetKorviFigureByIndex(0)->Rect(), Rect(U(20), U(20), U(60), U(50)));

  TRecordBuilder empty("AlaramDetectorFaceTracker");
  const ZRPtr<IZRMotionInfo> none = CreateMotionInfo(empty.Done(), nullptr);
  EXPECT_EQ(DataOf(none).FStatus, "Disabled");
  EXPECT_EQ(DataOf(none).FaceCount(), 0);
}

TEST(FaceTracker, LabelPlaceUnderTheLowerEdge) {
  // Upright: centred under the lower edge, unrotated; the arrow starts at the middle of the box's outer edge.
  const TZRFaceLabelPlace upright = FaceLabelPlace(D3DXVECTOR2(60, 50), D3DXVECTOR2(20, 50), 30, 16);
  ASSERT_TRUE(upright.Valid);
  EXPECT_FLOAT_EQ(upright.Box[0].x, 25);
  EXPECT_FLOAT_EQ(upright.Box[1].x, 55);
  EXPECT_FLOAT_EQ(upright.Box[2].y, 66);
  EXPECT_FLOAT_EQ(upright.Angle, 0);
  EXPECT_FLOAT_EQ(upright.TextOrigin.x, 30);
  EXPECT_FLOAT_EQ(upright.ArrowStart.x, 40);
  EXPECT_FLOAT_EQ(upright.ArrowStart.y, 66);
  // A lower edge without length: no place, and nothing that is not a number.
  const TZRFaceLabelPlace flat = FaceLabelPlace(D3DXVECTOR2(40, 50), D3DXVECTOR2(40, 50), 30, 16);
  EXPECT_FALSE(flat.Valid);
  for (const D3DXVECTOR2 &v : flat.Box) EXPECT_FALSE(std::isnan(v.x) || std::isnan(v.y));

  const std::pair<int64_t, const char *> times[] = {
      {65250, "01:05.250"}, {6000000, "100:00.000"}, {0, "00:00.000"}, {9, "00:00.009"}, {-5, "00:00.000"}};
  for (const auto &[ms, text] : times) EXPECT_EQ(FaceTimeText(ms), text) << ms;
}

class FaceDraw : public TPaperDrawTest {
protected:
  TZRMotionInfoRenderingData View() { return InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false); }
  std::unique_ptr<TZRFaceTrackerDisplayDetector> Detector(const ZRPtr<IZRMotionInfo> &AInfo) {
    auto made = CreateDisplayDetectorForMotionInfo(TGUID{}, AInfo, -1, DX.get());
    auto *detector = dynamic_cast<TZRFaceTrackerDisplayDetector *>(made.get());
    EXPECT_NE(detector, nullptr);
    made.release();
    return std::unique_ptr<TZRFaceTrackerDisplayDetector>(detector);
  }
};

TEST_F(FaceDraw, TheQuadIsLabelledUnderItsLowerEdge) {
  TRecordingFontScope font(*DX);
  auto detector = Detector(CreateMotionInfo(FaceRecord({{}}), nullptr));
  // The label goes through the customisation's font, here the recording one.
  TZRFaceTrackerCustomizeInfo custom;
  custom.TextFont = DX->WriteFont();
  detector->SetCustomizeInfo(custom);
  detector->Draw(View(), nullptr);
  ExpectRestingStates();
  const auto drawn = font.Take();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].Text, "Male(Frontal, 19-34)");
  // The text lies in the label box: under the lower edge (y 50), centred on the face (x 40).
  EXPECT_GE(drawn[0].Box.FTop, 50);
  EXPECT_NEAR((drawn[0].Box.FLeft + drawn[0].Box.FRight) / 2, 40, 2);
  EXPECT_EQ(DX->WriteFont(), custom.TextFont);
}

TEST_F(FaceDraw, AFaceWithoutLowerEdgeGetsNeitherLabelNorArrow) {
  TRecordingFontScope font(*DX);
  TFace flat;
  flat.Corners = {Point(20, 20), Point(60, 20), Point(40, 50), Point(40, 50)};
  auto detector = Detector(CreateMotionInfo(FaceRecord({flat}), nullptr));
  TZRFaceTrackerCustomizeInfo custom;
  custom.TextFont = DX->WriteFont();
  detector->SetCustomizeInfo(custom);
  detector->Draw(View(), nullptr);
  EXPECT_TRUE(font.Take().empty());
  ExpectPixel(40, 80, {0, 0, 0}); // where an arrow would point down
  Clear(kBlack);
}

TEST_F(FaceDraw, ShortCustomListsAreNotOverread) {
  struct TCase {
    const char *Name;
    std::vector<std::string> Texts;
    TZRColorArray Backs, Fronts;
    std::string Label;
  };
  const TCase cases[] = {
      {"empty lists: the own text and colours", {}, {}, {}, "Male(Frontal, 19-34)"},
      {"ID 5 modulo two texts", {"a", "b"}, {0xFF112233}, {}, "b (19-34)"},
      {"text colours shorter than the backgrounds", {"x"}, {0xFF112233, 0xFF445566}, {0xFFFFFFFF}, "x (19-34)"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingFontScope font(*DX);
    auto detector = Detector(CreateMotionInfo(FaceRecord({{.ID = 5}}), nullptr));
    TZRFaceTrackerCustomizeInfo custom;
    custom.TextFont = DX->WriteFont();
    custom.CustomTextList = c.Texts;
    custom.CustomBackColors = c.Backs;
    custom.CustomTextColors = c.Fronts;
    custom.RandomSelectColor = true;
    detector->SetCustomizeInfo(custom);
    detector->Draw(View(), nullptr);
    const auto drawn = font.Take();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].Text, c.Label);
  }
}

TEST_F(FaceDraw, StatisticsCountPathsPerGenderAndPathsTakeTheGendersColour) {
  uint32_t now = 1000;
  auto detector = Detector(CreateMotionInfo(FaceRecord({{.ID = 9}}), nullptr));
  detector->SetTickSource([&] { return now; });
  // The info handed over at construction is not counted.
  EXPECT_EQ(detector->GetGenderStat(QFT_GENDER_MALE), 0);
  detector->UpDate(CreateMotionInfo(FaceRecord({{.ID = 1}, {.ID = 2, .Gender = "QFT_GENDER_OTHER", .Age = 50}}), nullptr),
                   -1);
  EXPECT_EQ(detector->GetGenderStat(QFT_GENDER_MALE), 1);
  EXPECT_EQ(detector->GetAgeStat(QFT_GENDER_MALE), 27);
  // A gender outside the three counts nowhere, and asking for one answers 0.
  EXPECT_EQ(detector->GetGenderStat(-1), 0);
  EXPECT_EQ(detector->GetGenderStat(3), 0);
  EXPECT_EQ(detector->GetAgeStat(255), 0);
  // Male to female moves the count and the path's colour.
  detector->UpDate(CreateMotionInfo(FaceRecord({{.ID = 1}}), nullptr), -1);
  EXPECT_EQ(detector->PathByID(1)->Color(), ZRFaceMaleOutline);
  detector->UpDate(CreateMotionInfo(FaceRecord({{.ID = 1, .Gender = "QFT_GENDER_FEMALE"}}), nullptr), -1);
  EXPECT_EQ(detector->GetGenderStat(QFT_GENDER_MALE), 0);
  EXPECT_EQ(detector->GetGenderStat(QFT_GENDER_FEMALE), 1);
  EXPECT_EQ(detector->PathByID(1)->Color(), ZRFaceFemaleOutline);
  // Gone for more than two seconds: the path goes; back, it is counted again.
  detector->UpDate(CreateMotionInfo(FaceRecord({}), nullptr), -1);
  now += 2001;
  detector->UpDate(CreateMotionInfo(FaceRecord({}), nullptr), -1);
  EXPECT_EQ(detector->PathByID(1), nullptr);
  detector->UpDate(CreateMotionInfo(FaceRecord({{.ID = 1, .Gender = "QFT_GENDER_FEMALE"}}), nullptr), -1);
  EXPECT_EQ(detector->GetGenderStat(QFT_GENDER_FEMALE), 2);
}

} // namespace face_tracker_test
