// Walks that call the caller's code: the paper's walks over its shapes (the stencil and the mask fill, the hit
// tests of a press, hover, release, paint, a new client area, a new image aspect, the deletions through the
// shapes' destructors, the polygon loads) and a corridor's walks over its bands (press, hover cursor, drag, the
// bands following the drag, paint, the places kept for a cancel). In each, the callee in turn removes another
// entry, removes itself, frees the object that walks, and adds an entry; the walk must call no entry after it
// went, read nothing freed (the sanitizer tree), and call every entry that stayed. Then a nil at each public
// entry of the overlay units that takes a pointer and uses it.
#include <functional>
#include <map>
#include <set>
#include <string>

#include "display/ZRVideoFeatures.h"
#include "tests/overlay/PaperTestUtil.h"

namespace paper_walk_test {
using namespace PaperTest;

namespace {

enum TCase { cRemoveOther, cRemoveSelf, cFreeWalker, cFreePaper, cAdd };
const char *CaseName(TCase ACase) {
  static const char *const names[] = {"removes another", "removes itself", "frees the walker", "frees the paper",
                                      "adds one"};
  return names[ACase];
}

// What the callees saw: the calls each entry took (by id and by the name of the call) and the entries freed.
struct TLog {
  std::vector<std::pair<int, std::string>> Calls;
  std::set<int> Freed;
  // Runs once, at the first call of that name on entry TriggerId.
  std::string Trigger;
  int TriggerId = 0;
  std::function<void()> Action;
  void Call(int AId, const std::string &AName) {
    EXPECT_EQ(Freed.count(AId), 0u) << AName << " called on entry " << AId << " after it was freed";
    Calls.emplace_back(AId, AName);
    if (AId == TriggerId && AName == Trigger && Action) {
      const std::function<void()> act = std::move(Action);
      Action = nullptr;
      act();
    }
  }
  bool Called(int AId, const std::string &AName) const {
    for (const auto &c : Calls)
      if (c.first == AId && c.second == AName) return true;
    return false;
  }
};

// A shape of the caller's: a dot whose calls are logged (the action runs last, as a handler at the end would).
class TCallDot : public TZRPaperDot {
public:
  TCallDot(TZRVirtualPaper *APaper, int AId, TLog &ALog)
      : TZRPaperDot(APaper->Owner(), APaper, 10 + AId * 20, 10, false), FId(AId), FLog(ALog) {}
  ~TCallDot() override {
    FLog.Call(FId, "free");
    FLog.Freed.insert(FId);
  }
  // Hit everywhere: a press lists every dot.
  bool IsSelected(int32_t, int32_t) override { return FLog.Call(FId, "hit"), true; }
  void OnMouseMove(void *, TShiftState, int32_t, int32_t) override { FLog.Call(FId, "move"); }
  void OnMouseUp(void *, TMouseButton, TShiftState, int32_t, int32_t) override { FLog.Call(FId, "up"); }
  void Draw(TZRDirectX *, const TRect &, bool) override { FLog.Call(FId, "draw"); }
  void ReScaleObject(const TZRDXRect &) override { FLog.Call(FId, "rescale"); }
  void DoImageAspectChange() override { FLog.Call(FId, "aspect"); }
  int FId;
  TLog &FLog;
};

// A polygon of the caller's whose passes of the two fills are logged.
class TCallPolygon : public TZRPaperPolygon {
public:
  TCallPolygon(TZRVirtualPaper *APaper, int AId, TLog &ALog)
      : TZRPaperPolygon(APaper->Owner(), APaper, std::vector<TPoint>{{10 + AId, 10}, {60, 10}, {40, 60}}, false),
        FId(AId), FLog(ALog) {}
  ~TCallPolygon() override { FLog.Freed.insert(FId); }
  void DrawToTexture(TZRDirectX *ADirectX, bool Selected) override {
    TZRPaperPolygon::DrawToTexture(ADirectX, Selected);
    FLog.Call(FId, "stencil");
  }
  void DrawToBitmap(TZRDirectX *ADirectX, TBitmap &ABitmap, bool Selected, const TPoint &ATopLeft) override {
    TZRPaperPolygon::DrawToBitmap(ADirectX, ABitmap, Selected, ATopLeft);
    FLog.Call(FId, "bitmap");
  }
  int FId;
  TLog &FLog;
};

// A band of the caller's, every call logged; it takes a press when told to.
class TCallBand : public TZRCorridorBand {
public:
  TCallBand(int AId, TLog &ALog) : FId(AId), FLog(ALog) {}
  ~TCallBand() override { FLog.Freed.insert(FId); }
  void Draw(TZRDirectX *) override { FLog.Call(FId, "draw"); }
  bool SetMouseCursor(int32_t, int32_t, TCursor &) override { return FLog.Call(FId, "cursor"), false; }
  bool OnMouseDown(int32_t, int32_t) override {
    // Read first: the call may free the band.
    const bool takes = FTakesPress;
    FLog.Call(FId, "down");
    return takes;
  }
  bool OnMouseMove(int32_t, int32_t) override { return FLog.Call(FId, "move"), false; }
  void UpDate(int32_t, int32_t) override { FLog.Call(FId, "update"); }
  void UpDateA() override { FLog.Call(FId, "update"); }
  void UpDateB() override { FLog.Call(FId, "update"); }
  bool FitToCorridor() override { return FLog.Call(FId, "fit"), true; }
  void SetEnabled(bool) override {}
  void SetVisible(bool) override {}
  TPlace Place() const override { return FLog.Call(FId, "place"), TPlace{}; }
  void RestorePlace(const TPlace &) override { FLog.Call(FId, "restore"); }
  int FId;
  TLog &FLog;
  bool FTakesPress = false;
};

class PaperWalk : public TPaperDrawTest {
protected:
  void Paint() {
    if (Paper) Paper->Paint(DX.get(), TZRDXRect(Paper->GetClientArea()));
  }
};

} // namespace

// Every walk of the paper over its shapes, with entry 0 acting at its first call.
TEST_F(PaperWalk, ShapeWalksSurviveEveryChangeTheirShapesMake) {
  struct TWalk {
    const char *Call;
    std::function<void()> Run;
    // The entries are polygons on a polygon paper, else dots.
    bool Polygons = false;
  };
  auto fill = [this](TZRPolygonDrawType AFill) {
    VideoFeatures.PolygonDrawType = AFill;
    Paint();
  };
  const TWalk walks[] = {
      {"stencil", [&] { fill(pdtStencil); }, true},
      {"bitmap", [&] { fill(pdtBitmap); }, true},
      {"hit", [this] { Paper->OnMouseDown(Owner.get(), mbLeft, 0, 5, 5); }},
      {"move", [this] { Paper->OnMouseMove(Owner.get(), 0, 5, 5); }},
      {"up", [this] { Paper->OnMouseUp(Owner.get(), mbLeft, 0, 5, 5); }},
      {"draw", [this] { Paint(); }},
      {"rescale", [this] { Paper->SetClientArea(Rect(0, 0, 64, 56)); }},
      {"aspect", [this] { Paper->SetImageAspect(0.5); }},
  };
  for (const TWalk &walk : walks)
    for (TCase c : {cRemoveOther, cRemoveSelf, cFreePaper, cAdd}) {
      SCOPED_TRACE(std::string(walk.Call) + ": the callee " + CaseName(c));
      TLog log;
      NewPaper(walk.Polygons ? pmPolygon : pmDot);
      auto add = [&](int AId) -> TZRPaperPoints * {
        if (walk.Polygons) return Paper->AddObject(std::make_unique<TCallPolygon>(Paper.get(), AId, log));
        return Paper->AddObject(std::make_unique<TCallDot>(Paper.get(), AId, log));
      };
      TZRPaperPoints *dots[3];
      for (int i = 0; i < 3; ++i) dots[i] = add(i);
      log.Trigger = walk.Call;
      log.Action = [&, c] {
        switch (c) {
        case cRemoveOther: Paper->Delete(dots[1], false); break;
        case cRemoveSelf: Paper->Delete(dots[0], false); break;
        case cFreePaper: Paper.reset(); break;
        case cAdd:
          for (int i = 3; i < 12; ++i) add(i);
          break;
        default: break;
        }
      };
      walk.Run();
      EXPECT_TRUE(log.Called(0, walk.Call));
      // Each entry that stayed was called; one removed before its turn was not.
      EXPECT_EQ(log.Called(1, walk.Call), c != cRemoveOther && c != cFreePaper);
      EXPECT_EQ(log.Called(2, walk.Call), c != cFreePaper);
      EXPECT_EQ(Paper == nullptr, c == cFreePaper);
      if (Paper) {
        EXPECT_EQ(Paper->GetObjectCount(), c == cAdd ? 12 : 2);
        // The press listed and selected only shapes that stayed.
        for (int32_t i = 0; i < Paper->SelectionList().Count(); ++i)
          EXPECT_LT(Paper->IndexOfObject(Paper->SelectionList().GetObjectByIndex(i)), Paper->GetObjectCount());
        EXPECT_LT(Paper->IndexOfObject(Paper->Selected()), Paper->GetObjectCount() + (Paper->Selected() ? 0 : 1));
      }
      // The shapes tell this log when they go.
      Paper.reset();
    }
}

// The deletions free the shapes from the last to the first, and a shape's destructor is the caller's code: the last
// shape, going first, removes another, removes itself, frees the paper or adds shapes. Each shape the deletion
// found goes exactly once; shapes added meanwhile stay, on a layer the paper has.
TEST_F(PaperWalk, DeletionsSurviveEveryChangeTheDestructorsOfTheirShapesMake) {
  struct TWalk {
    const char *Name;
    std::function<void(TZRPaperPoints *ALast)> Run;
    // The shapes left when no destructor acts; only the last of the caller's shapes goes.
    int32_t Kept;
    bool OnlyTheLast;
  };
  const TWalk walks[] = {
      {"Clear", [this](TZRPaperPoints *) { Paper->Clear(); }, 0, false},
      {"DeleteObjectsInCurrentLayer", [this](TZRPaperPoints *) { Paper->DeleteObjectsInCurrentLayer(); }, 1, false},
      {"DeleteCurrentLayer", [this](TZRPaperPoints *) { Paper->DeleteCurrentLayer(); }, 1, false},
      {"Delete", [this](TZRPaperPoints *ALast) { Paper->Delete(ALast, true); }, 4, true},
  };
  for (const TWalk &walk : walks)
    for (TCase c : {cRemoveOther, cRemoveSelf, cFreePaper, cAdd}) {
      SCOPED_TRACE(std::string(walk.Name) + ": the destructor " + CaseName(c));
      TLog log;
      NewPaper(pmDot);
      // A shape of layer 0, then on layer 1, the current one, the caller's three and one more.
      Paper->AddDot(120, 100, false);
      Paper->AddLayer();
      TCallDot *dots[3];
      for (int i = 0; i < 3; ++i) dots[i] = Paper->AddObject(std::make_unique<TCallDot>(Paper.get(), i, log));
      Paper->AddDot(120, 80, false);
      log.Trigger = "free";
      log.TriggerId = 2;
      log.Action = [&, c] {
        switch (c) {
        case cRemoveOther: Paper->Delete(dots[1], false); break;
        case cRemoveSelf: Paper->Delete(dots[2], false); break;
        case cFreePaper: Paper.reset(); break;
        case cAdd:
          for (int i = 3; i < 12; ++i) Paper->AddObject(std::make_unique<TCallDot>(Paper.get(), i, log));
          break;
        default: break;
        }
      };
      walk.Run(dots[2]);
      std::set<int> freed{0, 1, 2};
      if (walk.OnlyTheLast && c != cFreePaper) freed = c == cRemoveOther ? std::set<int>{1, 2} : std::set<int>{2};
      EXPECT_EQ(log.Freed, freed);
      EXPECT_EQ(Paper == nullptr, c == cFreePaper);
      if (Paper) {
        EXPECT_EQ(Paper->GetObjectCount(),
                  walk.Kept - (walk.OnlyTheLast && c == cRemoveOther ? 1 : 0) + (c == cAdd ? 9 : 0));
        for (int32_t i = 0; i < Paper->GetObjectCount(); ++i) {
          EXPECT_GE(Paper->GetObject(i)->Layer(), 0);
          EXPECT_LT(Paper->GetObject(i)->Layer(), Paper->LayerCount());
        }
        EXPECT_EQ(Paper->SelectionList().Count(), 0);
        Paint();
      }
      Paper.reset();
    }
}

// The polygon loads call the add handlers once a polygon: a handler that removes shapes, the new polygon, the
// paper, or adds shapes leaves the load safe, and it loads the rest (or ends with the paper).
TEST_F(PaperWalk, PolygonLoadsSurviveEveryChangeTheirHandlersMake) {
  for (bool arrays : {false, true})
    for (TCase c : {cRemoveOther, cRemoveSelf, cFreePaper, cAdd}) {
      SCOPED_TRACE(std::string(arrays ? "arrays: " : "nodes: ") + "the handler " + CaseName(c));
      NewPaper(pmPolygon);
      TZRPaperPoints *other = Paper->AddDot(100, 100, false);
      ZRPtr<IZRData> data;
      {
        TZRVirtualPaper source(Owner.get(), Rect(0, 0, kWidth, kHeight), pmPolygon, false);
        for (int i = 0; i < 3; ++i) source.AddPolygon(std::vector<TPoint>{{10 + i, 10}, {40, 10}, {40, 40}}, false);
        data = arrays ? source.SavePolysToArrayZRData(-1) : source.SavePolysToZRData(-1);
      }
      int told = 0;
      Paper->SetOnCreateObject([&](TZRPaperPoints *shape) {
        if (++told != 1) return;
        switch (c) {
        case cRemoveOther: Paper->Delete(other, false); break;
        case cRemoveSelf: Paper->Delete(shape, false); break;
        case cFreePaper: Paper.reset(); break;
        case cAdd: Paper->AddDot(50, 50, false); break;
        default: break;
        }
      });
      arrays ? Paper->LoadPolysFromArrayZRData(data) : Paper->LoadPolysFromZRData(data);
      EXPECT_EQ(told, c == cFreePaper ? 1 : c == cAdd ? 4 : 3);
      if (c != cFreePaper) {
        EXPECT_EQ(Paper->GetObjectCountByClass(&IsPaperClass<TZRPaperPolygon>), c == cRemoveSelf ? 2 : 3);
      }
    }
  // A handler that removes an item of the container being loaded, or adds one: the load walks the items present
  // when it began, all three and no more.
  for (bool arrays : {false, true})
    for (bool adds : {false, true}) {
      SCOPED_TRACE(std::string(arrays ? "arrays: " : "nodes: ") + "the handler " +
                   (adds ? "adds an item to the container" : "removes one of its items"));
      NewPaper(pmPolygon);
      ZRPtr<IZRData> data;
      {
        TZRVirtualPaper source(Owner.get(), Rect(0, 0, kWidth, kHeight), pmPolygon, false);
        for (int i = 0; i < 3; ++i) source.AddPolygon(std::vector<TPoint>{{10 + i, 10}, {40, 10}, {40, 40}}, false);
        data = arrays ? source.SavePolysToArrayZRData(-1) : source.SavePolysToZRData(-1);
      }
      int told = 0;
      Paper->SetOnCreateObject([&](TZRPaperPoints *shape) {
        if (++told != 1) return;
        if (!adds)
          data->Delete(data->GetCount() - 1);
        else if (arrays)
          data->AddInt16Array(static_cast<TZRPaperPolygon *>(shape)->SaveToArray(true));
        else
          data->AddZRData(static_cast<TZRPaperPolygon *>(shape)->SaveToZRData(true));
      });
      arrays ? Paper->LoadPolysFromArrayZRData(data) : Paper->LoadPolysFromZRData(data);
      EXPECT_EQ(told, 3);
      EXPECT_EQ(Paper->GetObjectCount(), 3);
    }
}

// Every walk of a corridor over its bands, and the calls of a drag that go to the band its press took, with band 0
// acting at its first call of that kind. Bands can
// neither be removed one by one nor remove themselves: a corridor drops its bands only all together, when it is
// freed, which the third and fourth rows cover (through the paper, and with the paper).
TEST_F(PaperWalk, BandWalksSurviveEveryChangeTheirBandsMake) {
  struct TWalk {
    const char *Call;
    // Before the walk: a press that band takes (-1: none), for the calls of a drag.
    int Taker;
    // Every band gets the call; otherwise only the band the press took (the resize and the move of a drag).
    bool EachBand;
    std::function<void(TZRPaperPerspctivedDirection *)> Run;
  };
  const TWalk walks[] = {
      {"down", -1, true, [this](auto *c) { c->OnMouseDown(Owner.get(), mbLeft, 0, 60, 60); }},
      {"place", -1, true, [this](auto *c) { c->OnMouseDown(Owner.get(), mbLeft, 0, 60, 60); }},
      {"cursor", -1, true, [this](auto *c) { c->OnMouseMove(Owner.get(), 0, 60, 60); }},
      {"move", 0, false, [this](auto *c) { c->OnMouseMove(Owner.get(), 0, 62, 62); }},
      {"fit", 2, true, [this](auto *c) { c->OnMouseMove(Owner.get(), 0, 62, 62); }},
      {"update", 0, false, [this](auto *c) { c->OnMouseMove(Owner.get(), 0, 62, 62); }},
      {"restore", 2, true, [this](auto *c) { c->OnMouseDown(Owner.get(), mbRight, 0, 62, 62); }},
      {"draw", -1, true, [this](auto *) { Paint(); }},
  };
  for (const TWalk &walk : walks)
    for (TCase c : {cFreeWalker, cFreePaper, cAdd}) {
      SCOPED_TRACE(std::string(walk.Call) + ": the band " + CaseName(c));
      TLog log;
      NewPaper(pmPersDirection);
      TZRPaperPerspctivedDirection *corridor =
          Paper->AddPersDirection(110, 100, 10, 100, 110, 20, 10, 20, 2, 2, false);
      ASSERT_NE(corridor, nullptr);
      TCallBand *bands[3];
      for (int i = 0; i < 3; ++i)
        bands[i] = static_cast<TCallBand *>(
            corridor->InsertBand("band" + std::to_string(i), std::make_unique<TCallBand>(i, log)));
      if (walk.Taker >= 0) {
        bands[walk.Taker]->FTakesPress = true;
        corridor->OnMouseDown(Owner.get(), mbLeft, 0, 60, 60);
        ASSERT_TRUE(corridor->Dragging());
        bands[walk.Taker]->FTakesPress = false;
        log.Calls.clear();
      }
      log.Trigger = walk.Call;
      log.Action = [&, c] {
        switch (c) {
        case cFreeWalker: Paper->Delete(corridor, false); break;
        case cFreePaper: Paper.reset(); break;
        case cAdd:
          for (int i = 3; i < 12; ++i)
            corridor->InsertBand("band" + std::to_string(i), std::make_unique<TCallBand>(i, log));
          break;
        default: break;
        }
      };
      walk.Run(corridor);
      EXPECT_TRUE(log.Called(0, walk.Call));
      const bool gone = c != cAdd;
      EXPECT_EQ(log.Freed.size(), gone ? 3u : 0u);
      // The bands after the one that acted: called when they stayed, not once freed.
      for (int i = 1; i < 3; ++i) EXPECT_EQ(log.Called(i, walk.Call), walk.EachBand && !gone) << "band " << i;
      if (c == cAdd) {
        EXPECT_EQ(corridor->BandCount(), 12);
        Paint();
      }
      Paper.reset();
    }
}

// A nil at each public entry of the paper, its shapes and the corridor's bands that takes a pointer and uses
// it: either the meaning the entry gives it, or a refusal with a message before anything changes.
TEST_F(PaperWalk, NilAtAPublicEntryHasItsMeaningOrIsRefusedBeforeAnythingChanges) {
  // oEmpty: the add appends a shape without points, as a node without items would.
  enum TOutcome { oNothing, oRefused, oEmpty };
  struct TRow {
    const char *Entry;
    TOutcome Outcome;
    std::function<void()> Call;
  };
  const ZRPtr<IZRData> nil;
  TZRPaperLine *line = nullptr;
  TZRPaperPerspctivedDirection *corridor = nullptr;
  const TRow rows[] = {
      // The selection: nil deselects.
      {"SetSelected(nil)", oNothing, [this] { Paper->SetSelected(nullptr); }},
      {"Delete(nil)", oNothing, [this] { Paper->Delete(nullptr, true); }},
      {"IndexOfObject(nil)", oNothing, [this] { EXPECT_EQ(Paper->IndexOfObject(nullptr), 2); }},
      {"AddObject(nil)", oRefused, [this] { Paper->AddObject(std::unique_ptr<TZRPaperDot>()); }},
      {"GetObjectCountByClass(nil)", oRefused, [this] { Paper->GetObjectCountByClass(nullptr); }},
      {"GetObjectByClass(0, nil)", oRefused, [this] { Paper->GetObjectByClass(0, nullptr); }},
      // Nil nodes: a shape of no points, or none where the add answers nil.
      {"AddLine(nil node)", oEmpty, [&] { Paper->AddLine(nil, true); }},
      {"AddRectangle(nil node)", oEmpty, [&] { Paper->AddRectangle(nil, true); }},
      {"AddRectangleWireFromArrayZRData(nil)", oEmpty,
       [&] { Paper->AddRectangleWireFromArrayZRData(nil); }},
      {"AddTripWire(nil node)", oEmpty, [&] { Paper->AddTripWire(nil, true); }},
      {"AddTripWireFromArrayZRData(nil)", oEmpty, [&] { Paper->AddTripWireFromArrayZRData(nil, true); }},
      {"AddPolygon(nil node)", oNothing, [&] { EXPECT_EQ(Paper->AddPolygon(nil, true), nullptr); }},
      {"AddPersDirection(nil node)", oNothing, [&] { EXPECT_EQ(Paper->AddPersDirection(nil), nullptr); }},
      {"LoadPolysFromZRData(nil)", oNothing, [&] { Paper->LoadPolysFromZRData(nil); }},
      {"LoadPolysFromArrayZRData(nil)", oNothing, [&] { Paper->LoadPolysFromArrayZRData(nil); }},
      // Without a device nothing is drawn.
      {"Paint(nil device)", oNothing, [this] { Paper->Paint(nullptr, TZRDXRect(Paper->GetClientArea())); }},
      {"RenderLabelForPoint(nil device)", oNothing,
       [this] { Paper->RenderLabelForPoint(nullptr, "x", TPoint{5, 5}, DT_CENTER, 4); }},
      {"RenderCenteredLabel(nil device)", oNothing,
       [this] { Paper->RenderCenteredLabel(nullptr, "x", D3DXVECTOR2(5, 5), Rect(0, 0, 10, 10), true); }},
      {"shape Draw(nil device)", oNothing,
       [&] { line->Draw(nullptr, Paper->GetClientArea(), true); }},
      // Points of no shape.
      {"GetNextPoint(nil)", oNothing, [&] { EXPECT_EQ(line->GetNextPoint(nullptr), nullptr); }},
      {"IndexOfPoint(nil)", oNothing, [&] { EXPECT_EQ(line->IndexOfPoint(nullptr), -1); }},
      {"line LoadFromZRData(nil)", oNothing, [&] { line->LoadFromZRData(nil, true); }},
      // Bands.
      {"InsertBand(name, nil)", oRefused, [&] { corridor->InsertBand("nil", nullptr); }},
      {"corridor LoadFromZRData(nil)", oNothing, [&] { corridor->LoadFromZRData(nil); }},
      {"band LoadAsCenterLine(nil)", oNothing,
       [&] { corridor->AddCalibration("Zone", true, false)->LoadAsCenterLine(nil); }},
      {"band LoadAsPoly(nil, nil)", oNothing,
       [&] { corridor->AddCalibration("Zone", true, false)->LoadAsPoly(nil, nil); }},
  };
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.Entry);
    NewPaper(pmLine);
    line = Paper->AddLine(10, 10, 60, 60, false);
    corridor = Paper->AddPersDirection(110, 100, 10, 100, 110, 20, 10, 20, 2, 2, false);
    const int32_t shapes = Paper->GetObjectCount();
    const std::vector<TPoint> points = line->GetPointList(false);
    const int32_t bands = corridor->BandCount() + (std::string(row.Entry).rfind("band ", 0) == 0 ? 1 : 0);
    if (row.Outcome == oRefused) {
      try {
        row.Call();
        ADD_FAILURE() << "not refused";
      } catch (const Exception &e) {
        EXPECT_FALSE(std::string(e.Message()).empty());
      }
    } else {
      EXPECT_NO_THROW(row.Call());
    }
    EXPECT_EQ(Paper->GetObjectCount(), shapes + (row.Outcome == oEmpty ? 1 : 0));
    if (row.Outcome == oEmpty) {
      EXPECT_EQ(Paper->GetObject(shapes)->GetPointCount(), 0);
    }
    EXPECT_EQ(line->GetPointList(false), points);
    EXPECT_EQ(corridor->BandCount(), bands);
    Paint();
  }
}

} // namespace paper_walk_test
