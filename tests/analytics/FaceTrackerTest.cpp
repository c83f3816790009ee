// The face tracker beyond the classic table: labels (gender, frontal, age range, times, glasses), the label's
// place under the lower edge (none for an edge without length), the drawn label text, per-gender statistics that
// never index outside the three genders, gender-coloured paths shown as the settings say (and without settings),
// and customisation lists too short for an ID.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/classic/ZRFaceTrackerInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "tests/AllocFailure.h"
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
    face->SetRenderOptions(c.Options);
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

// A face at an index outside the list is the list's index error, not a face at the origin.
TEST(FaceTracker, IndexAccessorsRaiseTheListIndexErrorOutsideTheList) {
  const std::array<TPoint, 4> corners = {Point(10, 12), Point(40, 12), Point(40, 30), Point(10, 30)};
  const ZRPtr<IZRMotionInfo> info =
      CreateMotionInfo(FaceRecord({{.ID = 1}, {.ID = 2, .Corners = corners}}), nullptr);
  const ZRPtr<IZRFaceTrackerInfo> faces = info.As<IZRFaceTrackerInfo>();
  ASSERT_TRUE(faces);
  ASSERT_EQ(faces->GetFaceCount(), 2);
  ASSERT_NE(faces->GetFaceByIndex(1), nullptr);
  EXPECT_EQ(faces->GetFaceByIndex(1)->ID(), 2);
  const std::array<TPoint, 4> poly = faces->GetFacePolyByIndex(1);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(poly[i], Point(U(corners[i].x), U(corners[i].y))) << i;
  EXPECT_EQ(faces->GetFaceCenterByIndex(1).x, 0.0f);

  for (const int32_t index : {-1, 2, 7}) {
    SCOPED_TRACE(index);
    const std::string message = "List index out of bounds (" + std::to_string(index) + ")";
    const std::function<void()> calls[] = {[&] { faces->GetFaceByIndex(index); },
                                           [&] { faces->GetFacePolyByIndex(index); },
                                           [&] { faces->GetFaceCenterByIndex(index); }};
    for (const auto &call : calls) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const EListError &e) {
        EXPECT_EQ(std::string(e.what()), message);
      }
    }
  }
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
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(FaceRecord({{}}), nullptr);
  auto detector = Detector(info);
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
  // The face's centre the info tells once drawn: the middle of its quad on the screen.
  const D3DXVECTOR2 centre = info.As<IZRFaceTrackerInfo>()->GetFaceCenterByIndex(0);
  EXPECT_NEAR(centre.x, 40, 0.5);
  EXPECT_NEAR(centre.y, 35, 0.5);
}

// The label text's ink: white text over the dark label box, told from the box, the tinted face, its outline and
// the yellow arrow by its weakest channel.
std::vector<int32_t> InkOf(const std::vector<uint32_t> &APixels) {
  std::vector<int32_t> ink(APixels.size());
  for (size_t i = 0; i < APixels.size(); ++i) {
    const uint32_t p = APixels[i];
    ink[i] = std::max(0, int32_t(std::min({p & 0xFF, p >> 8 & 0xFF, p >> 16 & 0xFF})) - 40);
  }
  return ink;
}

// The ink's centre and the direction of its long axis (radians, y down).
struct TInkShape {
  double Weight = 0, X = 0, Y = 0, Angle = 0;
};
TInkShape ShapeOf(const std::vector<int32_t> &AInk, int32_t AWidth) {
  TInkShape r;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (size_t i = 0; i < AInk.size(); ++i) {
    const double w = AInk[i], x = double(i % size_t(AWidth)), y = double(i / size_t(AWidth));
    r.Weight += w;
    sx += w * x;
    sy += w * y;
    sxx += w * x * x;
    syy += w * y * y;
    sxy += w * x * y;
  }
  if (r.Weight == 0) return r;
  r.X = sx / r.Weight;
  r.Y = sy / r.Weight;
  const double cxx = sxx / r.Weight - r.X * r.X, cyy = syy / r.Weight - r.Y * r.Y, cxy = sxy / r.Weight - r.X * r.Y;
  r.Angle = 0.5 * std::atan2(2 * cxy, cxx - cyy);
  return r;
}

// The ink centre's place from the middle of a face's lower edge: along the edge (from its right end to its left
// end) and along the normal that points away from the face.
std::pair<double, double> FromLowerEdge(const std::array<TPoint, 4> &ACorners, const TInkShape &AInk) {
  const double ex = ACorners[3].x - ACorners[2].x, ey = ACorners[3].y - ACorners[2].y, l = std::hypot(ex, ey);
  const double dx = AInk.X - (ACorners[2].x + ex / 2), dy = AInk.Y - (ACorners[2].y + ey / 2);
  return {(dx * ex + dy * ey) / l, (dx * ey - dy * ex) / l};
}

TEST_F(FaceDraw, TheLabelTextTurnsWithTheLowerEdge) {
  // The box is measured in the recording write font (7 pixels a character, 16 high); the label text is drawn
  // in the device's label font.
  TRecordingFontScope measure(*DX);
  const auto draw = [&](const std::array<TPoint, 4> &ACorners) {
    Clear(kBlack);
    TFace face{.Gender = "QFT_GENDER_FEMALE", .Age = 0, .Frontal = false}; // "Female"
    face.Corners = ACorners;
    Detector(CreateMotionInfo(FaceRecord({face}), nullptr))->Draw(View(), nullptr);
    ExpectRestingStates();
    // The device's sprite serves every text: the label leaves it as it found it.
    D3DXMATRIX after;
    EXPECT_EQ(DX->TextSprite()->GetTransform(&after), D3D_OK);
    EXPECT_EQ(std::memcmp(&after, &DX->IdMatrix(), sizeof after), 0);
    return BackBufferPixels();
  };

  // An upright face: the text is unrotated, starting 5 pixels inside the box's left end (the 52-pixel box
  // is centred on x 60, so at x 39) and hanging from the lower edge (y 56). It is the label font's own
  // drawing of the text, moved there.
  const std::array<TPoint, 4> uprightCorners = {Point(40, 16), Point(80, 16), Point(80, 56), Point(40, 56)};
  const std::vector<uint32_t> uprightPixels = draw(uprightCorners);
  const std::vector<int32_t> uprightInk = InkOf(uprightPixels);
  Clear(uprightPixels[size_t(70) * kWidth + 36]); // the box's colour, left of the text
  const PZRDirectXFont labelFont = DirectXResourceMgr->GetFont(DX->DirectXFont());
  ASSERT_TRUE(labelFont && labelFont->Font);
  D3DXFontDrawText(labelFont->Font.Get(), nullptr, "Female", DT_LEFT, 0xFFFFFFFF);
  const std::vector<int32_t> reference = InkOf(BackBufferPixels());
  int32_t inked = 0, diffs = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t rx = x - 39, ry = y - 56;
      const int32_t want = rx >= 0 && ry >= 0 ? reference[size_t(ry) * kWidth + size_t(rx)] : 0;
      inked += want > 0;
      if (uprightInk[size_t(y) * kWidth + size_t(x)] != want && diffs++ < 5)
        ADD_FAILURE() << "ink at " << x << "," << y << ": " << uprightInk[size_t(y) * kWidth + size_t(x)]
                      << ", the upright text's " << want;
    }
  EXPECT_EQ(diffs, 0);
  EXPECT_GT(inked, 50);

  // Faces turned by +-36.87 degrees (their edges run 3-4-5, their corners lie on whole virtual units). The
  // text turns as the lower edge does and keeps its place against the edge: along it and away from the face.
  const TInkShape upright = ShapeOf(uprightInk, kWidth);
  const auto [uprightAlong, uprightAway] = FromLowerEdge(uprightCorners, upright);
  struct TCase {
    const char *Name;
    std::array<TPoint, 4> Corners;
    double Turn;
  };
  const double phi = std::atan2(3.0, 4.0);
  const TCase cases[] = {
      {"turned clockwise", {Point(72, 8), Point(104, 32), Point(80, 64), Point(48, 40)}, phi},
      {"turned counter-clockwise", {Point(40, 40), Point(72, 16), Point(96, 48), Point(64, 72)}, -phi},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TInkShape turned = ShapeOf(InkOf(draw(c.Corners)), kWidth);
    EXPECT_NEAR(turned.Weight, upright.Weight, upright.Weight * 0.1);
    EXPECT_NEAR(turned.Angle - upright.Angle, c.Turn, 0.03);
    const auto [along, away] = FromLowerEdge(c.Corners, turned);
    EXPECT_NEAR(along, uprightAlong, 1.0);
    EXPECT_NEAR(away, uprightAway, 1.0);
  }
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

// A customisation that cannot be copied whole (a failed allocation) leaves every face's label as it was, on the
// info's interface and on its data: no face takes half of its lists, and no face the new customisation while
// the next keeps the old one.
TEST(FaceTracker, ACustomisationThatFailsPartWayChangesNoFace) {
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(FaceRecord({{.ID = 1}, {.ID = 2}, {.ID = 3}}), nullptr);
  const ZRPtr<IZRFaceTrackerInfo> faces = info.As<IZRFaceTrackerInfo>();
  ASSERT_TRUE(faces);
  auto labels = [&] {
    std::string s;
    for (int32_t i = 0; i < faces->GetFaceCount(); ++i) s += faces->GetFaceByIndex(i)->LabelText() + "|";
    return s;
  };
  TZRFaceTrackerCustomizeInfo first;
  first.CustomTextList = {"a text long enough to be allocated, the first", "and a second"};
  first.CustomBackColors = {0xFF112233};
  faces->SetCustomizeInfo(first);
  TZRFaceTrackerCustomizeInfo next;
  next.CustomTextList = {"another text long enough to be allocated", "one more", "and a third one"};
  next.CustomBackColors = {0xFF445566, 0xFF778899};
  next.CustomTextColors = {0xFFFFFFFF};
  for (const bool onData : {false, true}) {
    SCOPED_TRACE(onData ? "on the data" : "on the info");
    const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(
        [&] {
          if (onData)
            FaceTrackerDataOf(info.Get())->SetCustomizeInfo(next);
          else
            faces->SetCustomizeInfo(next);
        },
        [&, before = labels()] { EXPECT_EQ(labels(), before); });
    EXPECT_GT(failures, 0u);
    faces->SetCustomizeInfo(first);
  }
}

TEST_F(FaceDraw, ShortCustomListsAreNotOverread) {
  struct TCase {
    const char *Name;
    std::vector<std::string> Texts;
    TZRColorArray Backs, Fronts;
    std::string Label;
    uint32_t Color; // of the text
  };
  constexpr uint32_t kOwnColor = 0xFFFFFF00;
  const TCase cases[] = {
      {"empty lists: the own text and colours", {}, {}, {}, "Male(Frontal, 19-34)", kOwnColor},
      {"ID 5 modulo two texts", {"a", "b"}, {0xFF112233}, {}, "b (19-34)", kOwnColor},
      {"text colours shorter than the backgrounds", {"x"}, {0xFF112233, 0xFF445566}, {0xFFFFFFFF}, "x (19-34)",
       kOwnColor},
      {"a text colour for each background", {"x"}, {0xFF112233, 0xFF445566}, {0xFF0000FF, 0xFF00FF00}, "x (19-34)",
       0xFF00FF00},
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
    custom.TextColor = kOwnColor;
    detector->SetCustomizeInfo(custom);
    detector->Draw(View(), nullptr);
    const auto drawn = font.Take();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].Text, c.Label);
    EXPECT_EQ(drawn[0].Color, c.Color);
  }
}

// The info's figure render options decide the glasses line, the times and the arrow: the glass tip and the
// direction are on as the info is made, SetRenderFigureOption changes them, and the display detector sets them
// from the stored settings (no settings: glass tip and direction on, advanced info off). The corner text follows
// "ShowOSD".
TEST_F(FaceDraw, TheInfosRenderOptionsDecideTheLabelAndTheArrow) {
  const std::string plain = "Male", glasses = "\n\rGlasses: Yes", times = "\n\rTotal: 01:05.250\n\rFrontal: 00:01.000";
  struct TCase {
    const char *Name;
    std::vector<std::pair<TZRRenderFigureOption, bool>> Set; // on the info before it is drawn
    const char *Settings;                                     // "Key=0,Key=1" drawn by the detector; nil: the info alone
    bool Matched;                                             // the info's DrawMatchedFigures in place of its Draw
    std::string Label;
    bool Arrow;
    bool Corner;
  };
  const TCase cases[] = {
      {"as made", {}, nullptr, false, plain + glasses, true, false},
      {"as made, the matched figures", {}, nullptr, true, plain + glasses, true, false},
      {"glass tip off", {{rfoGlassTip, false}}, nullptr, false, plain, true, false},
      {"advanced info on", {{rfoAdvancedInfo, true}}, nullptr, false, plain + times + glasses, true, false},
      {"direction off", {{rfoDirection, false}}, nullptr, false, plain + glasses, false, false},
      {"detector without settings", {}, "", false, plain + glasses, true, false},
      {"stored glass tip off", {}, "ShowGlassTip=0", false, plain, false, false},
      {"stored advanced info and direction", {}, "ShowAdvancedInfo=1,ShowFaceDirection=1", false,
       plain + times + glasses, true, false},
      {"stored OSD on", {}, "ShowOSD=1", false, plain + glasses, false, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    TRecordingFontScope font(*DX);
    ZRPtr<IZRData> record = FaceRecord({{.Age = 0, .Frontal = false, .Glasses = "QFT_GLASS_PRESENT", .Total = 65250,
                                         .FrontalTime = 1000}});
    record->ReadZRData("Data")->ReadZRData("FaceTrackerInfo")->WriteString("OSD", "corner");
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
    ASSERT_TRUE(info);
    const TZRRenderFigureOptions made = info->GetSelf()->FigureRenderOptions();
    EXPECT_TRUE(HasRenderFigureOption(made, rfoGlassTip));
    EXPECT_TRUE(HasRenderFigureOption(made, rfoDirection));
    EXPECT_FALSE(HasRenderFigureOption(made, rfoAdvancedInfo));
    for (const auto &[option, on] : c.Set) info->SetRenderFigureOption(option, on);
    // The label goes through the customisation's font, here the recording one.
    TZRFaceTrackerCustomizeInfo custom;
    custom.TextFont = DX->WriteFont();
    const ZRPtr<IZRFaceTrackerInfo> faces = info.As<IZRFaceTrackerInfo>();
    ASSERT_TRUE(faces);
    if (c.Settings) {
      auto detector = Detector(info);
      detector->SetCustomizeInfo(custom);
      std::unique_ptr<TZRBaseDisplayDetectorSettings> settings;
      if (*c.Settings) {
        settings = CreateDisplayDetectorSettings("AlaramDetectorFaceTracker");
        ZRPtr<IZRData> node = NewZRData();
        for (std::string_view rest = c.Settings; !rest.empty();) {
          const std::string_view item = rest.substr(0, rest.find(','));
          rest.remove_prefix(std::min(rest.size(), item.size() + 1));
          node->WriteBoolean(std::string(item.substr(0, item.size() - 2)), item.back() == '1');
        }
        settings->LoadFromZRData(node);
      }
      detector->Draw(View(), settings.get());
    } else {
      faces->SetCustomizeInfo(custom);
      if (c.Matched) faces->DrawMatchedFigures(DX.get(), View());
      else info->Draw(DX.get(), View());
    }
    ExpectRestingStates();
    std::vector<std::string> texts;
    int32_t corner = 0;
    for (const auto &d : font.Take()) {
      texts.push_back(d.Text);
      // The corner text at the panel's top left.
      if (d.Text == "corner" && d.Box.FLeft < 4 && d.Box.FTop < 4) ++corner;
    }
    EXPECT_EQ(std::count(texts.begin(), texts.end(), c.Label), 1) << ::testing::PrintToString(texts);
    EXPECT_EQ(corner, c.Corner ? 1 : 0) << ::testing::PrintToString(texts);
    // The arrow is the only yellow: under the label, pointing down from the middle of its lower edge (x 40).
    const std::vector<uint32_t> pixels = BackBufferPixels();
    int32_t yellow = 0;
    for (int32_t y = 50; y < kHeight; ++y)
      for (int32_t x = 30; x < 50; ++x) {
        const uint32_t p = pixels[size_t(y) * kWidth + size_t(x)];
        yellow += (p >> 16 & 0xFF) > 0xC0 && (p >> 8 & 0xFF) > 0xC0 && (p & 0xFF) < 0x40;
      }
    if (c.Arrow) EXPECT_GT(yellow, 10);
    else EXPECT_EQ(yellow, 0);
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

// Without settings the paths show; the settings' "Show paths", off as they are made, hides them.
TEST_F(FaceDraw, PathsShowWithoutSettingsAndAsShowPathsSays) {
  const auto frame = [](int32_t AX) {
    TFace face;
    face.Corners = {Point(AX, 10), Point(AX + 6, 10), Point(AX + 6, 16), Point(AX, 16)};
    return CreateMotionInfo(FaceRecord({face}), nullptr);
  };
  auto detector = Detector(frame(10));
  for (int32_t i = 1; i < 12; ++i)
    detector->UpDate(frame(10 + 8 * i), -1);
  ASSERT_NE(detector->PathByID(1), nullptr);
  ASSERT_GE(detector->PathByID(1)->PointCount(), 2);
  // The path's pixels along y 13, left of the last face (x 98) and above the labels.
  const auto pathPixels = [&](TZRBaseDisplayDetectorSettings *ASettings) {
    Clear(kBlack);
    detector->Draw(View(), ASettings);
    const std::vector<uint32_t> pixels = BackBufferPixels();
    int32_t n = 0;
    for (int32_t y = 10; y < 17; ++y)
      for (int32_t x = 10; x < 80; ++x)
        n += (pixels[size_t(y) * kWidth + size_t(x)] & 0xFFFFFF) != 0;
    return n;
  };
  EXPECT_GT(pathPixels(nullptr), 20);
  std::unique_ptr<TZRBaseDisplayDetectorSettings> settings =
      CreateDisplayDetectorSettings("AlaramDetectorFaceTracker");
  EXPECT_EQ(pathPixels(settings.get()), 0);
  ZRPtr<IZRData> on = NewZRData();
  on->WriteBoolean("ShowPaths", true);
  settings->LoadFromZRData(on);
  EXPECT_GT(pathPixels(settings.get()), 20);
}

} // namespace face_tracker_test
