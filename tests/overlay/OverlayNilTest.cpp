// A nil at each public entry of the overlay units that takes a device, data node, paper, owner, corridor or
// shape and uses it, at once or later: the shapes made with no paper, no owner or no node, their loads from a
// nil node, every kind's drawing entries given no device, the bands and selection lists made with nothing to
// belong to, a paper given no device or no owner and its watches, the shared routines of the analytics overlays
// and the stencil passes. A nil either has its meaning (no node reads as
// nothing, no device draws nothing, no paper draws on its own) or is refused with an argument error before
// anything changes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "overlay/ZRDetectorInfoCommon.h"
#include "overlay/ZRPaperEditing.h"
#include "overlay/ZRPaperLine.h"
#include "overlay/ZRPaperPolygon.h"
#include "overlay/ZRPaperRectangle.h"
#include "overlay/ZRPaperStencil.h"
#include "overlay/ZRPaperThresholdDirection.h"
#include "overlay/ZRPaperTripWire.h"
#include "tests/NilRows.h"
#include "tests/overlay/PaperTestUtil.h"

namespace overlay_nil_test {
using namespace PaperTest;

using nil_rows::RunRows;
using nil_rows::TRow;
using OverlayNil = TPaperTest;

// The shapes: made with no paper (only the layer default comes from it), no owner, or no node, a shape holds
// the points it was given (none from a nil node) on layer 0 and leaves the paper alone; a load from a nil node
// keeps the points.
TEST_F(OverlayNil, Shapes) {
  const ZRPtr<IZRData> nil;
  const std::vector<TPoint> three{{10, 10}, {60, 10}, {60, 60}};
  auto made = [this](int32_t APoints, const std::function<std::unique_ptr<TZRPaperPoints>()> &AMake) {
    return [this, APoints, AMake] {
      const std::unique_ptr<TZRPaperPoints> shape = AMake();
      ASSERT_TRUE(shape);
      EXPECT_EQ(shape->GetPointCount(), APoints);
      EXPECT_EQ(shape->Layer(), 0);
      EXPECT_EQ(Paper->GetObjectCount(), 0);
    };
  };
  // AMake adds the shape to a new paper, ALoad loads into it.
  auto kept = [this](const std::function<TZRPaperPoints *()> &AMake,
                     const std::function<void(TZRPaperPoints *)> &ALoad) {
    return [this, AMake, ALoad] {
      NewPaper(pmPolygon);
      TZRPaperPoints *shape = AMake();
      ASSERT_TRUE(shape);
      const std::vector<TPoint> points = shape->GetPointList(false);
      ALoad(shape);
      EXPECT_EQ(shape->GetPointList(false), points);
      EXPECT_EQ(Paper->GetObjectCount(), 1);
    };
  };
  TWinControl *owner = Owner.get();
  RunRows({
      {"dot", "paper and owner", made(1, [] { return std::make_unique<TZRPaperDot>(nullptr, nullptr, 5, 5, false); })},
      {"line", "paper and owner",
       made(2, [] { return std::make_unique<TZRPaperLine>(nullptr, nullptr, 5, 5, 50, 50, false); })},
      {"direction", "paper and owner",
       made(2, [] { return std::make_unique<TZRPaperDirection>(nullptr, nullptr, 5, 5, 50, 50, false); })},
      {"rectangle", "paper and owner",
       made(4, [] { return std::make_unique<TZRPaperRectangle>(nullptr, nullptr, 5, 5, 50, 50, false); })},
      {"rectangle", "paper", made(4, [&] { return std::make_unique<TZRPaperRectangle>(owner, nullptr, 5, 5, 50, 50, false); })},
      {"polygon", "paper and owner",
       made(3, [&] { return std::make_unique<TZRPaperPolygon>(nullptr, nullptr, three, false); })},
      {"polygon", "paper", made(3, [&] { return std::make_unique<TZRPaperPolygon>(owner, nullptr, three, false); })},
      {"arrow", "paper and owner",
       made(4, [] { return std::make_unique<TZRPaperArrow>(nullptr, nullptr, 5, 5, 50, 50, false); })},
      {"trip wire", "paper and owner",
       made(3, [&] { return std::make_unique<TZRPaperTripWire>(nullptr, nullptr, three, false); })},
      {"threshold direction", "paper and owner", made(2, [] {
         return std::make_unique<TZRPaperThresholdDirection>(nullptr, nullptr, 50, 50, 40, 90, 20, true);
       })},
      {"corridor", "paper and owner", made(4, [] {
         return std::make_unique<TZRPaperPerspctivedDirection>(nullptr, nullptr, 110, 100, 10, 100, 110, 20, 10, 20,
                                                               2, 2, false);
       })},
      {"calibrator", "paper and owner", made(4, [] {
         return std::make_unique<TZRPaperPerspctiveCalibrator>(nullptr, nullptr, 110, 100, 10, 100, 110, 20, 10, 20,
                                                               TPoint{0, -50}, TPoint{0, -50}, false);
       })},
      {"line", "node", made(0, [&] { return std::make_unique<TZRPaperLine>(owner, Paper.get(), nil, true); })},
      {"rectangle", "node", made(0, [&] { return std::make_unique<TZRPaperRectangle>(owner, Paper.get(), nil, true); })},
      {"rectangle of an array node", "node",
       made(0, [&] { return std::make_unique<TZRPaperRectangle>(owner, Paper.get(), nil); })},
      {"polygon", "node", made(0, [&] { return std::make_unique<TZRPaperPolygon>(owner, Paper.get(), nil, true); })},
      {"trip wire", "node",
       made(0, [&] { return std::make_unique<TZRPaperTripWire>(owner, Paper.get(), nil, true, false); })},
      {"trip wire of an array node", "node",
       made(0, [&] { return std::make_unique<TZRPaperTripWire>(owner, Paper.get(), nil, true, true); })},
      {"corridor", "node",
       made(0, [&] { return std::make_unique<TZRPaperPerspctivedDirection>(owner, Paper.get(), nil); })},
      {"corridor", "paper, owner and node",
       made(0, [&] { return std::make_unique<TZRPaperPerspctivedDirection>(nullptr, nullptr, nil); })},
      {"line LoadFromZRData", "node",
       kept([&] { return Paper->AddLine(10, 10, 60, 60, false); },
            [&](TZRPaperPoints *s) { static_cast<TZRPaperLine *>(s)->LoadFromZRData(nil, true); })},
      {"rectangle LoadFromZRData", "node",
       kept([&] { return Paper->AddRectangle(10, 10, 60, 60, false); },
            [&](TZRPaperPoints *s) { static_cast<TZRPaperRectangle *>(s)->LoadFromZRData(nil, true); })},
      {"rectangle LoadCoordsFromArrayZRData", "node",
       kept([&] { return Paper->AddRectangle(10, 10, 60, 60, false); },
            [&](TZRPaperPoints *s) { static_cast<TZRPaperRectangle *>(s)->LoadCoordsFromArrayZRData(nil); })},
      {"polygon LoadFromZRData", "node",
       kept([&] { return Paper->AddPolygon(three, false); },
            [&](TZRPaperPoints *s) { static_cast<TZRPaperPolygon *>(s)->LoadFromZRData(nil, true); })},
      {"trip wire LoadCoordsFromZRData", "node",
       kept([&] { return Paper->AddTripWire(three, false); },
            [&](TZRPaperPoints *s) { static_cast<TZRPaperTripWire *>(s)->LoadCoordsFromZRData(nil, true); })},
      {"trip wire LoadCoordsFromArrayZRData", "node",
       kept([&] { return Paper->AddTripWire(three, false); },
            [&](TZRPaperPoints *s) { static_cast<TZRPaperTripWire *>(s)->LoadCoordsFromArrayZRData(nil, true); })},
      {"GetPrevPoint", "point",
       kept([&] { return Paper->AddPolygon(three, false); },
            [&](TZRPaperPoints *s) { EXPECT_EQ(s->GetPrevPoint(nullptr), nullptr); })},
      // After no point: at the end.
      {"InsertPointAfter", "point",
       [&] {
         NewPaper(pmPolygon);
         TZRPaperPolygon *polygon = Paper->AddPolygon(three, false);
         TZRPaperPoint *const inserted = polygon->InsertPointAfter(nullptr, 30, 70);
         EXPECT_EQ(inserted, polygon->Points(3));
         EXPECT_EQ(polygon->GetPointList(false), (std::vector<TPoint>{{10, 10}, {60, 10}, {60, 60}, {30, 70}}));
       }},
      {"corridor LoadFromZRData", "node",
       kept([&] { return Paper->AddPersDirection(110, 100, 10, 100, 110, 20, 10, 20, 2, 2, false); },
            [&](TZRPaperPoints *s) { static_cast<TZRPaperPerspctivedDirection *>(s)->LoadFromZRData(nil); })},
  });
}

// Every kind of shape, each of its drawing entries given no device: nothing is drawn and the shape and the paper
// stay as they were (the bands of a corridor and the calibrator's tips included).
TEST_F(OverlayNil, ShapesDrawnOnNoDevice) {
  const std::vector<TPoint> three{{10, 10}, {60, 10}, {60, 60}};
  const TRect target = Paper->GetClientArea();
  TBitmap bitmap(64, 64);
  // AMake adds the shape to a new paper, ADraw draws it with no device.
  auto undrawn = [this](const std::function<TZRPaperPoints *()> &AMake,
                        const std::function<void(TZRPaperPoints *)> &ADraw) {
    return [this, AMake, ADraw] {
      NewPaper(pmPolygon);
      TZRPaperPoints *shape = AMake();
      ASSERT_TRUE(shape);
      const std::vector<TPoint> points = shape->GetPointList(false);
      ADraw(shape);
      ADraw(shape);
      EXPECT_EQ(shape->GetPointList(false), points);
      EXPECT_EQ(Paper->GetObjectCount(), 1);
    };
  };
  auto draw = [target](TZRPaperPoints *s) {
    s->Draw(nullptr, target, true);
    s->Draw(nullptr, target, false);
  };
  auto corridor = [this] {
    TZRPaperPerspctivedDirection *c = Paper->AddPersDirection(110, 100, 10, 100, 110, 20, 10, 20, 2, 2, false);
    c->AddCalibration("Zone", true, true)->SetVisible(true);
    return c;
  };
  RunRows({
      {"PrepareFlatDrawing", "device", [] {
         PrepareFlatDrawing(nullptr, true);
         PrepareFlatDrawing(nullptr, false);
       }},
      {"DrawPoints", "device",
       undrawn([&] { return Paper->AddPolygon(three, false); }, [](TZRPaperPoints *s) { s->DrawPoints(nullptr); })},
      {"dot Draw", "device", undrawn([&] { return Paper->AddObject(std::make_unique<TZRPaperDot>(Owner.get(), Paper.get(), 5, 5, false)); }, draw)},
      {"line Draw", "device", undrawn([&] { return Paper->AddLine(10, 10, 60, 60, false); }, draw)},
      {"direction Draw", "device", undrawn([&] { return Paper->AddDirection(10, 10, 60, 60, false); }, draw)},
      {"rectangle Draw", "device", undrawn([&] { return Paper->AddRectangle(10, 10, 60, 60, false); }, draw)},
      {"trip wire Draw", "device", undrawn([&] { return Paper->AddTripWire(three, false); }, draw)},
      {"trip wire DrawCreating, DrawCounterNames, RenderTagNumber", "device",
       undrawn([&] { return Paper->AddTripWire(three, false); },
               [&](TZRPaperPoints *s) {
                 auto *w = static_cast<TZRPaperTripWire *>(s);
                 w->DrawCreating(nullptr, target);
                 w->DrawCounterNames(nullptr, "in", "out");
                 w->RenderTagNumber(nullptr);
               })},
      {"polygon Draw", "device", undrawn([&] { return Paper->AddPolygon(three, false); }, draw)},
      {"polygon DrawCreating, DrawToBitmap, DrawToTexture, DrawWire", "device",
       undrawn([&] { return Paper->AddPolygon(three, false); },
               [&](TZRPaperPoints *s) {
                 auto *p = static_cast<TZRPaperPolygon *>(s);
                 p->DrawCreating(nullptr, target);
                 p->DrawToBitmap(nullptr, bitmap, true, TPoint{0, 0});
                 p->DrawToTexture(nullptr, true);
                 p->DrawWire(nullptr, true);
               })},
      {"arrow Draw and DrawCreating", "device",
       undrawn([&] { return Paper->AddObject(std::make_unique<TZRPaperArrow>(Owner.get(), Paper.get(), 10, 10, 60, 60, false)); },
               [&](TZRPaperPoints *s) {
                 draw(s);
                 static_cast<TZRPaperArrow *>(s)->DrawCreating(nullptr, target);
               })},
      {"threshold direction Draw", "device",
       undrawn([&] { return Paper->AddThresholdedDirection(50, 50, 40, 90, 20, true); }, draw)},
      {"corridor Draw", "device", undrawn(corridor, draw)},
      {"band Draw", "device",
       undrawn(corridor, [](TZRPaperPoints *s) {
         static_cast<TZRPaperPerspctivedDirection *>(s)->GetCalibrationObject("Zone")->Draw(nullptr);
       })},
      {"calibrator Draw", "device",
       undrawn([&] {
         return Paper->AddObject(std::make_unique<TZRPaperPerspctiveCalibrator>(
             Owner.get(), Paper.get(), 110, 100, 10, 100, 110, 20, 10, 20, TPoint{0, -50}, TPoint{0, -50}, false));
       }, draw)},
  });
}

// A band belongs to a corridor and a selection list to a paper: neither is made without one.
TEST(OverlayNilOwners, BandAndSelectionList) {
  RunRows({
      {"calibration band", "corridor", [] { TZRCalibrationObject band(nullptr, "Zone", true, true); },
       "TZRCalibrationObject: no corridor"},
      {"selection list", "paper", [] { TZRSelectionList list(nullptr); }, "TZRSelectionList: no paper"},
  });
}

// The paper: given no device it forgets the one it had and draws nothing; a transform without a device is kept
// for the next paint and touches no device; a paper of no owner control adds, paints and takes the mouse.
TEST_F(OverlayNil, Paper) {
  D3DVIEWPORT9 viewport{0, 0, 64, 48, 0, 1};
  D3DMATRIX m{};
  m._11 = m._22 = 2;
  m._33 = m._44 = 1;
  auto transformPaper = [this] {
    Paper = std::make_unique<TZRVirtualPaper>(Owner.get(), Rect(0, 0, kOwnerWidth, kOwnerHeight), pmPolygon, true);
    Paper->AddLine(10, 10, 60, 60, false);
  };
  RunRows({
      {"SetDirectX", "device",
       [&] {
         transformPaper();
         Paper->SetDirectX(nullptr, true);
         EXPECT_EQ(Paper->DirectX(), nullptr);
         Paper->Paint(nullptr);
         EXPECT_EQ(Paper->GetObjectCount(), 1);
       }},
      {"SetPaperTransform", "device",
       [&] {
         transformPaper();
         Paper->SetPaperTransform(nullptr, viewport, m, m, m);
         EXPECT_EQ(Paper->DirectX(), nullptr);
         Paper->Paint(nullptr);
         EXPECT_EQ(Paper->GetObjectCount(), 1);
       }},
      // A watch of no paper watches nothing; of no shape, the paper alone.
      {"TZRPaperWatch", "paper",
       [this] {
         TZRPaperLine *line = Paper->AddLine(10, 10, 60, 60, false);
         const TZRPaperWatch watch(nullptr, line);
         EXPECT_FALSE(watch.PaperAlive());
         EXPECT_FALSE(watch.ShapeAlive());
         Paper->Delete(line, false);
         EXPECT_EQ(watch.Shape(), nullptr);
       }},
      {"TZRPaperWatch", "shape",
       [this] {
         const TZRPaperWatch watch(Paper.get(), nullptr);
         EXPECT_TRUE(watch.PaperAlive());
         EXPECT_FALSE(watch.ShapeAlive());
         Paper->Delete(Paper->AddLine(10, 10, 60, 60, false), false);
         EXPECT_TRUE(watch.PaperAlive());
       }},
      {"paper", "owner",
       [] {
         TZRVirtualPaper orphan(nullptr, Rect(0, 0, 100, 100), pmLine, false);
         TZRPaperLine *line = orphan.AddLine(10, 10, 60, 60, false);
         ASSERT_TRUE(line);
         EXPECT_EQ(line->GetPointCount(), 2);
         orphan.Paint(nullptr, TZRDXRect(orphan.GetClientArea()));
         orphan.OnMouseDown(nullptr, mbLeft, 0, 80, 80);
         orphan.OnMouseMove(nullptr, 0, 90, 90);
         orphan.OnMouseUp(nullptr, mbLeft, 0, 90, 90);
         EXPECT_EQ(orphan.GetObjectCount(), 2);
       }},
  });
}

// The shared routines of the analytics overlays: the readers give nothing for a nil node; the mask routines
// without a paper or device only map; a figure read from nothing keeps what it had, and with no device draws
// and records nothing.
TEST(OverlayNilCommon, SharedRoutines) {
  const ZRPtr<IZRData> nil;
  const TZRMotionInfoRenderingData view = InitRenderingDataZoomed(TZRDXRect(0, 0, 640, 480), FullZoomRect(), false);
  const TZRPointArray square{{0, 0}, {4096, 0}, {4096, 4096}, {0, 4096}};
  auto figure = [] {
    std::unique_ptr<TZRFigure> f = TZRFigure::Create(ZRPtr<IZRData>(), "ID");
    EXPECT_EQ(f->ID(), -1);
    f->SetID(7);
    f->SetRect(Rect(10, 10, 400, 400));
    return f;
  };
  auto undrawn = [](const TZRFigure &AFigure) {
    const TZRDXRect r = AFigure.LastDisplayRect();
    EXPECT_TRUE(r.FLeft == 0 && r.FTop == 0 && r.FRight == 0 && r.FBottom == 0);
  };
  RunRows({
      {"ReadRectFromData", "node", [&] { EXPECT_EQ(ReadRectFromData(nil), Rect(0, 0, 0, 0)); }},
      {"ReadPointsFromData", "node", [&] { EXPECT_TRUE(ReadPointsFromData(nil, true, 640).empty()); }},
      {"ReadPolylineFromData", "node", [&] { EXPECT_TRUE(ReadPolylineFromData(nil, true, 640).empty()); }},
      {"ReadMaskFromData", "node", [&] { EXPECT_TRUE(ReadMaskFromData(nil).empty()); }},
      {"ReadInt16MaskFromData", "node", [&] { EXPECT_TRUE(ReadInt16MaskFromData(nil).empty()); }},
      {"InitRenderingDataZoomed", "image size", [&] { EXPECT_EQ(view.FImageSize, (TPoint{0, 0})); }},
      {"RenderMaskPolygon", "device and paper",
       [&] { EXPECT_EQ(RenderMaskPolygon(square, view, nullptr, nullptr).size(), 4u); }},
      {"RenderMaskAreasColored", "device and paper",
       [&] {
         const TZRMask areas = RenderMaskAreasColored(TZRMask{square, square}, view, nullptr, nullptr, 0xFF00FF00, 0);
         ASSERT_EQ(areas.size(), 2u);
         EXPECT_EQ(areas[1].size(), 4u);
       }},
      {"RenderRectCorners", "device", [] { RenderRectCorners(nullptr, TZRDXRect(0, 0, 50, 50), 0xFFFFFFFF, 1); }},
      {"TZRFigure::LoadFromZRData", "node",
       [&] {
         const auto f = figure();
         f->LoadFromZRData(nil);
         EXPECT_EQ(f->ID(), 7);
         EXPECT_EQ(f->Rect(), Rect(10, 10, 400, 400));
       }},
      {"TZRFigure::Create from a base", "node",
       [&] { EXPECT_EQ(TZRFigure::Create(*figure(), nil, "ID")->ID(), 7); }},
      {"TZRFigure::Draw in a panel", "device",
       [&] {
         const auto f = figure();
         TZRMotionInfoRenderingData frame = view;
         frame.FDisplayMode = dmPlayback;
         frame.FCurrentTime = 12345;
         const TUTCTime time = f->CurrentTime();
         f->Draw(nullptr, frame);
         undrawn(*f);
         // The frame it was not drawn in is not taken as its own.
         EXPECT_EQ(f->DisplayMode(), dmLive);
         EXPECT_EQ(f->CurrentTime(), time);
       }},
      {"TZRFigure::Draw in a place", "device",
       [&] {
         const auto f = figure();
         f->Draw(nullptr, TZRDXRect(0, 0, 100, 100));
         undrawn(*f);
       }},
      {"DrawFigureList", "device and figure",
       [&] {
         const auto f = figure();
         TZRFigure *const list[] = {nullptr, f.get()};
         DrawFigureList(list, nullptr, view, RenderFigureOptions({rfoObjectType}), true);
         undrawn(*f);
       }},
  });
}

// The stencil passes on no device set nothing.
TEST(OverlayNilStencil, Passes) {
  RunRows({
      {"BeginStencilMarking", "device", [] { BeginStencilMarking(nullptr); }},
      {"EndStencilPasses", "device", [] { EndStencilPasses(nullptr); }},
  });
}

} // namespace overlay_nil_test
