// Results that may depend on earlier calls: a paint, a hit test and a running bound called once, twice and four times
// in a row, and after each kind of edit, must give the same picture, answer and bound each time; a hit test between
// two paints must not change what the second paints.
#include "tests/overlay/PaperTestUtil.h"

#include <functional>
#include <string>
#include <vector>

#include "display/ZRVideoFeatures.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace paper_repeat_test {
using namespace PaperTest;

namespace {

class PaperRepeats : public TPaperDrawTest {
protected:
  // Every kind of shape on a polygon paper of two layers: a filled polygon, a wire with its arrows, a rectangle sliding
  // on it, arrows in live and configure mode, a threshold direction, a corridor with a band, a calibrator, a dot.
  void Fill() {
    NewPaper(pmPolygon);
    Paper->AddPolygon({{4, 4}, {40, 6}, {30, 36}}, false, 0x8000FF00, 0xFF00FF00);
    TZRPaperTripWire *wire = Paper->AddTripWire({{6, 100}, {60, 90}, {120, 104}}, false);
    wire->SetShowForbiddenDirections(true);
    TZRPaperRectangle *rect = Paper->AddRectangle(80, 60, 96, 72, false);
    rect->SetMovingLine(wire);
    rect->SetPosOnLine(0.3);
    Paper->AddArrow({{50, 4}, {70, 4}, {70, 40}, {50, 40}}, false);
    Paper->AddArrow({{74, 4}, {94, 4}, {94, 40}, {74, 40}}, false)->SetRenderMode(ArrowModeBit(rmConfigure));
    Paper->AddThresholdedDirection(100, 30, 20, 45, 30, true);
    Paper->AddLayer();
    TZRPaperPerspctivedDirection *corridor = Paper->AddPersDirection(60, 84, 10, 84, 20, 50, 50, 50, 3, 3, false);
    corridor->AddCalibration("Zone", true, false)->SetEnabled(true);
    Paper->AddPersCalibrator(120, 80, 100, 80, 100, 50, 120, 50, {120, 60}, {100, 40}, false);
    Paper->AddDot(110, 100, false);
    for (int32_t i = 0; i < Paper->GetObjectCount(); ++i) Paper->GetObject(i)->SetSelected(false);
    // A first paint: the rectangle takes its place on the wire.
    (void)Painted();
  }
  std::vector<uint32_t> Painted() {
    Clear(kBlack);
    PaintPaper();
    return BackBufferPixels();
  }
  // Hit tests at points over every shape.
  std::string Hits() {
    std::string s;
    for (int32_t i = 0; i < Paper->GetObjectCount(); ++i)
      for (const TPoint p : {TPoint{20, 20}, TPoint{60, 20}, TPoint{84, 20}, TPoint{60, 92}, TPoint{88, 66},
                             TPoint{100, 30}, TPoint{112, 30}, TPoint{35, 70}, TPoint{110, 65}, TPoint{110, 100}})
        s += Paper->GetObject(i)->IsSelected(p.x, p.y) ? '1' : '0';
    return s;
  }
};

} // namespace

TEST_F(PaperRepeats, PaintsAndHitTestsRepeatAfterEachKindOfEdit) {
  const TZRVideoFeatures saved = VideoFeatures;
  TZRFinally restore([&saved] { VideoFeatures = saved; });
  // The bitmap fill redraws its mask at every paint; it is tried with the edits that change what the mask holds.
  const struct {
    const char *Name;
    std::function<void()> Edit;
    bool Mask = false;
  } edits[] = {
      {"none", [] {}, true},
      {"a polygon corner set", [this] { Paper->GetObject(0)->SetPoint(1, 44, 10); }, true},
      {"the live arrow reshaped", [this] { static_cast<TZRPaperArrow *>(Paper->GetObject(3))->SetEndPoint(70, 10); }},
      {"the configured arrow reshaped",
       [this] { static_cast<TZRPaperArrow *>(Paper->GetObject(4))->SetEndPoint(96, 12); }},
      {"the wire moved", [this] { Paper->GetObject(1)->OffsetObject(TPoint{0, -6}); }},
      {"the rectangle's place on the wire", [this] { Paper->GetRectangle(0)->SetPosOnLine(0.7); }},
      {"the threshold direction turned", [this] { Paper->GetDirection(0)->SetDirectionInDegress(200); }},
      {"the corridor's corner set", [this] { Paper->GetObject(6)->SetPoint(3, 56, 46); }},
      {"the image aspect", [this] { Paper->SetImageAspect(0.5625); }},
      {"the client area", [this] { Paper->SetClientArea(Rect(0, 0, 100, 90)); }, true},
      {"the current layer", [this] { Paper->SetCurrentLayer(1, false); }, true},
      {"a selection", [this] { Paper->SetSelected(Paper->GetObject(4)); }},
  };
  for (const TZRPolygonDrawType fill : {pdtStencil, pdtBitmap}) {
    VideoFeatures.PolygonDrawType = fill;
    for (const auto &e : edits) {
      if (fill == pdtBitmap && !e.Mask) continue;
      SCOPED_TRACE(std::string(fill == pdtStencil ? "stencil" : "bitmap") + " fill, " + e.Name);
      Fill();
      e.Edit();
      const std::vector<uint32_t> once = Painted();
      const std::string state = PaperState(*Paper, false);
      const std::string hits = Hits();
      EXPECT_TRUE(Painted() == once) << "the second paint differs";
      (void)Painted();
      EXPECT_TRUE(Painted() == once) << "the fourth paint differs";
      EXPECT_EQ(PaperState(*Paper, false), state);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(Hits(), hits);
      // A hit test between the edit and the paint changes nothing the paint shows.
      const std::string shapes = PaperState(*Paper, false);
      Fill();
      e.Edit();
      EXPECT_EQ(Hits(), hits);
      EXPECT_TRUE(Painted() == once) << "a paint after a hit test differs";
      EXPECT_EQ(PaperState(*Paper, false), shapes);
    }
  }
}

// The running bound after each kind of edit: the next AddPoint gives what a whole calculation gives, once, twice and
// four times in a row.
TEST_F(PaperRepeats, RunningBoundsAfterEachKindOfEdit) {
  const struct {
    const char *Name;
    std::function<void(TZRPaperPoints &)> Edit;
  } edits[] = {
      {"none", [](TZRPaperPoints &) {}},
      {"moved", [](TZRPaperPoints &S) { S.OffsetObject(TPoint{7, -3}); }},
      {"a point set", [](TZRPaperPoints &S) { S.SetPoint(1, 300, 5); }},
      {"a point set directly", [](TZRPaperPoints &S) { S.Points(0)->SetX(-40); }},
      {"a point removed", [](TZRPaperPoints &S) { S.RemovePoint(20, 20); }},
      {"transformed", [](TZRPaperPoints &S) {
         D3DXMATRIX m;
         const D3DXVECTOR2 c(50, 50);
         D3DXMatrixTransformation2D(&m, nullptr, 0, nullptr, &c, 1.0f, nullptr);
         for (int32_t i = 0; i < S.GetPointCount(); ++i) S.Points(i)->Transform(m);
       }},
      {"the aspect changed", [this](TZRPaperPoints &) { Paper->SetImageAspect(0.5); }},
      {"the client area changed", [this](TZRPaperPoints &) { Paper->SetClientArea(Rect(0, 0, 50, 40)); }},
      {"cleared", [](TZRPaperPoints &S) { S.Clear(); }},
      {"replaced", [](TZRPaperPoints &S) { S.SetPointList({{1, 2}, {3, 4}}, false); }},
  };
  for (const auto &e : edits) {
    SCOPED_TRACE(e.Name);
    NewPaper(pmPolygon);
    TZRPaperPolygon *p = Paper->AddPolygon({{20, 20}, {80, 10}, {60, 90}}, false);
    e.Edit(*p);
    for (const int32_t adds : {1, 2, 4}) {
      for (int32_t i = 0; i < adds; ++i) p->AddPoint(10 * adds + i, 100 - i, false);
      const TRect bound = p->Bound();
      const TPoint centre = p->FBoundCenter, rotation = p->RotationCenter();
      const bool outside = p->FPointsOutSide;
      p->CalculateBound();
      EXPECT_EQ(p->Bound(), bound) << adds;
      EXPECT_TRUE(p->FBoundCenter.x == centre.x && p->FBoundCenter.y == centre.y) << adds;
      EXPECT_TRUE(p->RotationCenter().x == rotation.x && p->RotationCenter().y == rotation.y) << adds;
      EXPECT_EQ(p->FPointsOutSide, outside) << adds;
    }
  }
  // A threshold direction turned by its angle or by the mouse: its bound covers both ends at once.
  TZRPaperThresholdDirection *d = Paper->AddThresholdedDirection(100, 100, 50, 0, 30, false);
  for (const std::function<void()> &turn : std::vector<std::function<void()>>{
           [d] { d->SetDirectionInDegress(135); }, [d] { d->SetDirByCoord(40, 160); }}) {
    turn();
    const TRect bound = d->Bound();
    d->CalculateBound();
    EXPECT_EQ(d->Bound(), bound);
  }
}

} // namespace paper_repeat_test
