// The paper's calls, driven by the input: a paper (two, at times) with every kind of shape, corridors with
// several bands, layers, loads, the caller's own shapes, bands and handlers, and the mouse at the parts of the
// shapes. After every call the paper's rules are checked.
//
// The input's first byte picks how it is read:
//   0, 1  calls: any public call of the paper and its shapes with edge values, mouse events at the shapes'
//         parts and anywhere, the caller's code (handlers, shapes, bands, the owner's repaint) doing what the
//         input says (read back, remove another, remove itself, free the paper, add, raise, call in again),
//         and the allocation of a call that fails; 1 starts from the standard scene (below).
//   2     sequences: a seed and a count; each sequence is the standard scene in a paper mode of its own and
//         eighty mouse-heavy events drawn from the seed (no failing allocations, the caller's code idle).
//   3     tour: the standard scene, then a press at every part of every shape, two drag steps, and a release
//         or a right click that cancels; the input picks the paper mode and a few settings.
//
// The rules, after every call:
//   - no sanitizer report and no hang;
//   - every shape is on one of its paper's layers; its references name its own points, corners in their order;
//     a rectangle's corners that were in order stay in order (but for the calls that set an edge);
//   - counts match contents (objects, classes, layers, polygons saved, points, bands), the selection is a
//     listed shape, the shape being drawn or none, and a shape is drawn exactly while the paper creates;
//   - a call that raised (a failed allocation or a refusal) left its paper as it was; a call refused without
//     raising changed nothing;
//   - a move with no button held changes nothing; a press moves nothing (a right click may add or take a
//     point of the shape it edits); a drag step changes only the part its press took (a corner, a strip, one
//     band, a tip, a point, an edge, the whole shape), so other bands, corners and tips stay where they were;
//     a release moves nothing and leaves no shape in a drag; a cancel leaves no shape in a drag and puts back
//     exactly what the drag changed;
//   - a selection, layer or mode change moves no shape;
//   - a walk calls no entry (the caller's shape or band) after it was removed, and a handler is never given a
//     shape that is gone;
//   - a load adds one polygon for each item present when it began;
//   - after a paint the device is at rest;
//   - a call the paper must take raises only after a failed allocation (or the caller's code raising), and one
//     it must refuse (an index outside the points, a nil band) raises;
//   - a band looked up by name is the first band of the name;
//   - balance: once the input's papers are gone, the engine's textures and surfaces and the device's objects
//     are back where they were.
// The geometry compared is every point, every band's place, the strips, the arrows and the tips, part by part.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "fuzz/overlay/PaperFuzzRules.h"
#include "overlay/ZRCalibrationObject.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperCalibrator.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/text/Graphics.h"
#include "platform/win/Interface.h"
#include "runtime/data/ZRData.h"

namespace {

using namespace callfuzz;
using namespace paperrules;

constexpr int32_t kW = 400, kH = 300;
// The device the paints go to: smaller than the paper, whose drawing it clips (what a shape draws beyond it costs
// nothing to rasterise, and every path of the drawing still runs).
constexpr int32_t kDeviceW = 128, kDeviceH = 96;
constexpr int kPapers = 2;
constexpr int kMaxCalls = 600;
constexpr int kSequenceEvents = 80;

// The walks that once broke when the caller's code changed what they walk (a deletion while a shape's destructor
// acts, the polygon fills while a polygon's draw acts, the walk over the shapes under a press, a load whose
// container changes): while true, the caller's code does nothing there that changes the paper. False: they are
// driven as every other walk is.
constexpr bool kSpareMendedWalks = false;

// ---- The world of one input -----------------------------------------------------------------------------------

class TFuzzOwner;

// The mouse over one paper. The buttons held are the mouse's own: a button is pressed only while it is up and
// released only while it is down, as a host delivers them. Held says the paper took the press of Button (a drag
// may be going on); it stays while a release that raised left the paper in the drag.
struct TMouse {
  std::set<int> Buttons;
  bool Held = false;
  TMouseButton Button = mbLeft;
  const TZRPaperPoints *Taker = nullptr;
  TPart Part;
  bool Pure = true;
  bool Cancelled = false;
  // The taker is a rectangle whose corners were in order at the press, or have been put in order by a drag step.
  bool TakerOrdered = false;
  // A call beside the mouse came since the press: the rectangle may no longer be one.
  bool Unordered = false;
  // Drags of earlier presses, of buttons still held, that a later press did not end.
  std::vector<TPart> Earlier;
  TPaperGeometry AtPress;
  std::set<std::pair<const TZRPaperPoints *, uint32_t>> Touched;
};

struct TWorld {
  TChoices *In = nullptr;
  std::unique_ptr<TFuzzOwner> Owners[kPapers];
  std::unique_ptr<TZRVirtualPaper> Papers[kPapers];
  TMouse Mouse[kPapers];
  TLiveSet Live;
  // Nesting of the caller's code: it acts only at the outermost level.
  int Depth = 0;
  // What the caller's code did during the top-level call: acts that changed something, an exception it raised.
  int Acts = 0;
  // Of those, the acts on the container a load walks: the load still adds the items present when it began.
  int LoadActs = 0;
  bool Raised = false;
  bool Dying[kPapers] = {};
  bool Deeds = true;
  bool Failures = true;
  bool InPress = false;
  // The container a load walks, while it does.
  ZRPtr<IZRData> Loading;
  // Shapes the caller put on a layer the paper does not have.
  std::set<const TZRPaperPoints *> OffLayer;
  // A drag state written straight into a shape or band: the mouse rules wait until no shape drags.
  bool Forced = false;
  int Names = 0;
};
TWorld W;

// An interface of the caller's that a shape keeps: the count of those alive is back at 0 once the papers are gone.
int64_t gCallerInterfaces = 0;
class TCallerInterface : public TInterfacedObject {
public:
  TCallerInterface() { ++gCallerInterfaces; }

protected:
  ~TCallerInterface() override { --gCallerInterfaces; }
};

fuzzdevice::TFuzzDevice *Device = nullptr;

TZRVirtualPaper *PaperOf(int AK) { return W.Papers[AK].get(); }

// A shape that lives: listed on a paper or being drawn there.
bool Known(const TZRPaperPoints *AShape) {
  for (int k = 0; k < kPapers; ++k)
    if (TZRVirtualPaper *p = PaperOf(k); p && !W.Dying[k]) {
      if (p->CreatingObject() == AShape) return true;
      for (int32_t i = 0; i < p->GetObjectCount(); ++i)
        if (p->GetObject(i) == AShape) return true;
    }
  return false;
}

bool Listed(const TZRVirtualPaper &P, const TZRPaperPoints *AShape) {
  return AShape && P.IndexOfObject(AShape) < P.GetObjectCount();
}

// ---- Values -----------------------------------------------------------------------------------------------------

int32_t Coord(int32_t AHigh) {
  switch (W.In->Byte() % 16) {
  case 0: return W.In->Int();
  case 1: return int32_t(W.In->Byte() % 41) - 20;
  default: return W.In->IntIn(0, AHigh);
  }
}
TPoint AnyPoint() { return TPoint{Coord(kW), Coord(kH)}; }
int32_t VirtualCoord() { return W.In->Chance(8) ? W.In->Int() : W.In->IntIn(0, 10000); }

std::vector<TPoint> Points(bool AVirtual, int AMin = 0) {
  const int n = W.In->Chance(16) ? W.In->Byte() : AMin + W.In->Byte() % 7;
  std::vector<TPoint> r;
  for (int i = 0; i < n && W.In->More(); ++i)
    r.push_back(AVirtual ? TPoint{VirtualCoord(), VirtualCoord()} : AnyPoint());
  return r;
}

// A node of point children ("X", "Y"), sometimes damaged: a child of another type, a missing coordinate.
ZRPtr<IZRData> PointsNode(const std::vector<TPoint> &APoints) {
  ZRPtr<IZRData> node = NewZRData();
  for (const TPoint &p : APoints) {
    switch (W.In->Byte() % 16) {
    case 0: node->AddInteger(p.x); break;
    case 1: node->AddZRData()->WriteInteger("Y", p.y); break;
    default: {
      ZRPtr<IZRData> child = node->AddZRData();
      child->WriteInteger("X", p.x);
      child->WriteInteger("Y", p.y);
    }
    }
  }
  return node;
}

ZRPtr<IZRData> SectionsNode(const std::vector<TPoint> &APoints) {
  ZRPtr<IZRData> node = NewZRData();
  for (size_t i = 0; i + 1 < APoints.size(); ++i) {
    ZRPtr<IZRData> child = node->AddZRData();
    child->WriteInteger("X0", APoints[i].x);
    child->WriteInteger("Y0", APoints[i].y);
    child->WriteInteger("X1", APoints[i + 1].x);
    child->WriteInteger("Y1", APoints[i + 1].y);
  }
  if (W.In->Chance(8)) node->AddString("not a section");
  return node;
}

ZRPtr<IZRData> NodeOrNil(ZRPtr<IZRData> ANode) { return W.In->Nil() ? nullptr : ANode; }

TInt16Array Int16Points(const std::vector<TPoint> &APoints) {
  std::vector<int16_t> v;
  for (const TPoint &p : APoints) {
    v.push_back(int16_t(p.x));
    v.push_back(int16_t(p.y));
  }
  if (W.In->Chance(8)) v.push_back(int16_t(W.In->U16()));
  return TInt16Array(v);
}

// ---- The caller's code ----------------------------------------------------------------------------------------

// Entered at every call into the caller's code: counts the nesting, and notes an exception that leaves it.
class TCallee {
public:
  TCallee() : FExceptions(std::uncaught_exceptions()) { ++W.Depth; }
  ~TCallee() {
    --W.Depth;
    if (std::uncaught_exceptions() > FExceptions) W.Raised = true;
  }
  TCallee(const TCallee &) = delete;
  TCallee &operator=(const TCallee &) = delete;

private:
  int FExceptions;
};

enum TContext {
  cxObject,
  cxLayer,
  cxStencil,
  cxRender,
  cxShape,
  cxHitTest,
  cxFill,
  cxDestructor,
  cxBand,
  cxRepaint,
  cxBusyShape // a shape's virtual called by the shape's own behaviour
};

void AddShape(int AK, int AKind);
void Paint(int AK);

// The paper's shape at AIndex that is not AExcept, or nil.
TZRPaperPoints *OtherShape(TZRVirtualPaper &P, const TZRPaperPoints *AExcept) {
  const int32_t n = P.GetObjectCount();
  if (n == 0) return nullptr;
  TZRPaperPoints *s = P.GetObject(W.In->Pick(n));
  return s == AExcept ? nullptr : s;
}

// Reads everything the paper shows, as a host reading it back would.
void ReadBack(int AK) {
  if (TZRVirtualPaper *p = PaperOf(AK)) {
    const std::string text = PaperText(*p);
    (void)text;
  }
}

// What the caller's code at hand does, as the input says. ASelf is what it was called for (a handler's shape,
// the caller's own shape, a band's corridor); ACorridor the corridor of a band.
void Act(int AK, TContext ACx, TZRPaperPoints *ASelf, TZRPaperPerspctivedDirection *ACorridor = nullptr) {
  if (!W.Deeds || W.Depth != 1) return;
  TZRVirtualPaper *p = PaperOf(AK);
  if (!p || W.Dying[AK]) return;
  TDeed d = PickDeed(*W.In);
  const bool destructor = ACx == cxDestructor;
  if (destructor && (d == TDeed::Raise || d == TDeed::DropOwner || d == TDeed::Reenter)) return;
  const bool structural = d == TDeed::RemoveOther || d == TDeed::RemoveSelf || d == TDeed::DropOwner ||
                          d == TDeed::AddEntry || d == TDeed::Reenter;
  // A shape's destructor runs while the paper takes it out of its list: every act there waits for that mending.
  if (kSpareMendedWalks && (destructor || (structural && (ACx == cxFill || (ACx == cxHitTest && W.InPress)))))
    return;
  if (destructor && d != TDeed::ReadBack && d != TDeed::RemoveOther && d != TDeed::AddEntry) return;
  if (ACx == cxBusyShape && (d == TDeed::RemoveSelf || d == TDeed::DropOwner)) return;
  TTrail::Note(std::string("  the caller's code: ") + DeedName(d));
  switch (d) {
  case TDeed::Nothing: return;
  case TDeed::ReadBack: ReadBack(AK); return;
  case TDeed::RemoveOther:
    ++W.Acts;
    if (W.Loading && !kSpareMendedWalks && W.In->Bool()) {
      ++W.LoadActs;
      if (W.Loading->GetCount() > 0) W.Loading->Delete(W.In->Pick(W.Loading->GetCount()));
      return;
    }
    if (TZRPaperPoints *other = OtherShape(*p, ACx == cxBand ? static_cast<TZRPaperPoints *>(ACorridor) : ASelf))
      p->Delete(other, W.In->Bool());
    return;
  case TDeed::RemoveSelf: {
    ++W.Acts;
    TZRPaperPoints *self = ACx == cxBand ? ACorridor : ASelf;
    if (!self) self = p->Selected();
    // A handler's shape may belong to the other paper (a delete of a foreign shape tells of it too).
    if (self && Known(self)) p->Delete(self, W.In->Bool());
    return;
  }
  case TDeed::DropOwner:
    ++W.Acts;
    W.Dying[AK] = true;
    W.Papers[AK].reset();
    W.Dying[AK] = false;
    return;
  case TDeed::AddEntry:
    ++W.Acts;
    if (W.Loading && !kSpareMendedWalks && W.In->Bool()) {
      ++W.LoadActs;
      W.Loading->AddZRData(PointsNode(Points(true, 3)));
      return;
    }
    if (ACx == cxBand && ACorridor) {
      ACorridor->AddCalibration("added " + std::to_string(++W.Names), W.In->Bool(), false);
      return;
    }
    AddShape(AK, W.In->Byte());
    return;
  case TDeed::Raise: throw std::runtime_error("the caller's code raised");
  case TDeed::Reenter:
    ++W.Acts;
    switch (ACx) {
    case cxLayer: p->SetCurrentLayer(W.In->IntIn(-1, p->LayerCount()), W.In->Bool()); return;
    case cxRepaint:
    case cxStencil:
    case cxRender: Paint(AK); return;
    default: {
      TZRPaperPoints *self = ACx == cxBand ? ACorridor : ASelf;
      p->SetSelected(self && Known(self) ? self : nullptr);
      return;
    }
    }
  case TDeed::Count: return;
  }
}

class TFuzzOwner : public TWinControl {
public:
  TFuzzOwner(int AK, int32_t AWidth, int32_t AHeight)
      : TWinControl(nullptr, Rect(100, 50, 100 + AWidth, 50 + AHeight)), FK(AK) {}
  // The host's repaint: the caller's code.
  void Repaint() override {
    TWinControl::Repaint();
    TCallee callee;
    Act(FK, cxRepaint, nullptr);
  }

private:
  int FK;
};

// A shape of the caller's: every virtual the paper calls is the caller's code, which may act before the shape's
// own behaviour runs; its destructor too.
template <class Base> class TCallerShape : public Base {
public:
  template <class... A> explicit TCallerShape(int AK, A &&...AArgs) : Base(std::forward<A>(AArgs)...), FK(AK) {
    W.Live.Add(Id());
  }
  ~TCallerShape() override {
    W.Live.Remove(Id());
    if (W.Dying[FK] || W.Depth != 0) return;
    try {
      TCallee callee;
      Act(FK, cxDestructor, this);
    } catch (...) {
      // A destructor lets nothing out.
    }
  }
  bool IsSelected(int32_t X, int32_t Y) override {
    if (!Enter("a hit test", cxHitTest)) return false;
    const TBusy busy(FBusy);
    return Base::IsSelected(X, Y);
  }
  void Draw(TZRDirectX *ADirectX, const TRect &ARect, bool ASelected) override {
    if (!Enter("a draw")) return;
    const TBusy busy(FBusy);
    Base::Draw(ADirectX, ARect, ASelected);
  }
  void OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override {
    if (!Enter("a press")) return;
    const TBusy busy(FBusy);
    Base::OnMouseDown(Sender, Button, Shift, X, Y);
  }
  void OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) override {
    if (!Enter("a move")) return;
    const TBusy busy(FBusy);
    Base::OnMouseMove(Sender, Shift, X, Y);
  }
  void OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override {
    if (!Enter("a release")) return;
    const TBusy busy(FBusy);
    Base::OnMouseUp(Sender, Button, Shift, X, Y);
  }
  void DoImageAspectChange() override {
    if (!Enter("an aspect change")) return;
    const TBusy busy(FBusy);
    Base::DoImageAspectChange();
  }
  void ReScaleObject(const TZRDXRect &AArea) override {
    if (!Enter("a rescale")) return;
    const TBusy busy(FBusy);
    Base::ReScaleObject(AArea);
  }
  void OffsetObject(const TPoint &AOffset) override {
    if (!Enter("a move by an offset")) return;
    const TBusy busy(FBusy);
    Base::OffsetObject(AOffset);
  }

protected:
  // While the shape's own behaviour runs, the virtuals it calls on itself are the caller's code as well, but code
  // that frees the shape from inside its own method is the caller's fault: they do not free it.
  struct TBusy {
    explicit TBusy(int &ADepth) : FDepth(ADepth) { ++FDepth; }
    ~TBusy() { --FDepth; }
    int &FDepth;
  };
  uintptr_t Id() const { return reinterpret_cast<uintptr_t>(static_cast<const TZRPaperPoints *>(this)); }
  // The call must reach a shape that lives; the caller's code then acts. False when the shape went.
  bool Enter(const char *AWhat, TContext ACx = cxShape) {
    const uintptr_t id = Id();
    W.Live.CheckCalled(id, AWhat);
    {
      TCallee callee;
      Act(FK, FBusy ? cxBusyShape : ACx, this);
    }
    return W.Live.Has(id);
  }
  int FK;
  int FBusy = 0;
};

class TCallerPolygon : public TCallerShape<TZRPaperPolygon> {
public:
  using TCallerShape<TZRPaperPolygon>::TCallerShape;
  void DrawCreating(TZRDirectX *ADirectX, const TRect &ARect) override {
    if (!Enter("a draw while created")) return;
    const TBusy busy(FBusy);
    TZRPaperPolygon::DrawCreating(ADirectX, ARect);
  }
  void DrawToBitmap(TZRDirectX *ADirectX, TBitmap &ABitmap, bool ASelected, const TPoint &ATopLeft) override {
    if (!Enter("a fill into the mask", cxFill)) return;
    const TBusy busy(FBusy);
    TZRPaperPolygon::DrawToBitmap(ADirectX, ABitmap, ASelected, ATopLeft);
  }
  void DrawToTexture(TZRDirectX *ADirectX, bool ASelected) override {
    if (!Enter("a stencil fill", cxFill)) return;
    const TBusy busy(FBusy);
    TZRPaperPolygon::DrawToTexture(ADirectX, ASelected);
  }
};

// A band of the caller's: a place of its own that only a restore changes, a press it takes when the input says.
class TCallerBand : public TZRCorridorBand {
public:
  TCallerBand(int AK, TZRPaperPerspctivedDirection *ACorridor) : FK(AK), FCorridor(ACorridor) { W.Live.Add(Id()); }
  ~TCallerBand() override { W.Live.Remove(Id()); }
  void Draw(TZRDirectX *) override { Enter("a band's draw"); }
  bool SetMouseCursor(int32_t, int32_t, TCursor &ACursor) override {
    const bool shows = W.In->Chance(4);
    if (Enter("a band's cursor") && shows) ACursor = crDrag;
    return shows;
  }
  bool OnMouseDown(int32_t, int32_t) override {
    FTook = W.In->Chance(3);
    const bool took = FTook;
    Enter("a band's press");
    return took;
  }
  bool OnMouseMove(int32_t, int32_t) override { return Enter("a band's resize"), false; }
  void UpDate(int32_t, int32_t) override { Enter("a band's move"); }
  void UpDateA() override { Enter("a band's side A"); }
  void UpDateB() override { Enter("a band's side B"); }
  bool FitToCorridor() override { return Enter("a band's fit"), true; }
  void SetEnabled(bool) override {}
  void SetVisible(bool) override {}
  TPlace Place() const override {
    W.Live.CheckCalled(Id(), "a band's place");
    return FPlace;
  }
  void RestorePlace(const TPlace &APlace) override {
    W.Live.CheckCalled(Id(), "a band's restore");
    FPlace = APlace;
  }
  bool FTook = false;

private:
  uintptr_t Id() const { return reinterpret_cast<uintptr_t>(static_cast<const TZRCorridorBand *>(this)); }
  bool Enter(const char *AWhat) {
    const uintptr_t id = Id();
    W.Live.CheckCalled(id, AWhat);
    {
      TCallee callee;
      Act(FK, cxBand, nullptr, FCorridor);
    }
    return W.Live.Has(id);
  }
  int FK;
  TZRPaperPerspctivedDirection *FCorridor;
  TPlace FPlace{0.5, 0.5, 2, 2};
};

bool CallerBandTook(const TZRCorridorBand *ABand) {
  auto *b = dynamic_cast<const TCallerBand *>(ABand);
  return b && b->FTook;
}

enum THandler { hCreate, hSelection, hAfterCreate, hBeforeDelete };

void ObjectEvent(int AK, TZRPaperPoints *AObject) {
  TCallee callee;
  CALLFUZZ_RULE(!AObject || Known(AObject), "a handler was given a shape that is gone");
  Act(AK, cxObject, AObject);
}

void SetHandler(int AK, int AWhich, bool AOn) {
  TZRVirtualPaper &p = *PaperOf(AK);
  TZRPaperObjectEvent object = nullptr;
  if (AOn) object = [AK](TZRPaperPoints *AObject) { ObjectEvent(AK, AObject); };
  switch (AWhich) {
  case 0: p.SetOnCreateObject(object); break;
  case 1: p.SetOnSelectionChange(object); break;
  case 2: p.SetOnAfterCreateObject(object); break;
  case 3: p.SetOnBeforeDeleteObject(object); break;
  case 4:
    p.SetOnLayerChange(AOn ? TZRPaperLayerChangeEvent([AK](int32_t) {
      TCallee callee;
      Act(AK, cxLayer, nullptr);
    })
                           : nullptr);
    break;
  default:
    p.SetOnAfterStencilClear(AOn ? TNotifyEvent([AK](void *ASender) {
      TCallee callee;
      CALLFUZZ_RULE(ASender == PaperOf(AK), "the stencil handler was not told of its paper");
      Act(AK, cxStencil, nullptr);
    })
                                 : nullptr);
    break;
  }
}

// ---- Shapes -----------------------------------------------------------------------------------------------------

std::unique_ptr<TZRPaperPoints> CallerShape(int AK, int AKind) {
  TZRVirtualPaper *p = PaperOf(AK);
  TWinControl *owner = p->Owner();
  const TPoint a = AnyPoint(), b = AnyPoint();
  switch (AKind % 6) {
  case 0: return std::make_unique<TCallerShape<TZRPaperDot>>(AK, owner, p, a.x, a.y, false);
  case 1: return std::make_unique<TCallerShape<TZRPaperLine>>(AK, owner, p, a.x, a.y, b.x, b.y, false);
  case 2: return std::make_unique<TCallerPolygon>(AK, owner, p, Points(false, 3), false);
  case 3: return std::make_unique<TCallerShape<TZRPaperRectangle>>(AK, owner, p, a.x, a.y, b.x, b.y, false);
  case 4: return std::make_unique<TCallerShape<TZRPaperTripWire>>(AK, owner, p, Points(false, 2), false);
  default: {
    const TPoint c = AnyPoint(), d = AnyPoint();
    return std::make_unique<TCallerShape<TZRPaperPerspctivedDirection>>(AK, owner, p, a.x, a.y, b.x, b.y, c.x, c.y,
                                                                        d.x, d.y, W.In->IntIn(0, 20),
                                                                        W.In->IntIn(0, 20), false);
  }
  }
}

// One of the paper's add operations, its values from the input.
void AddShape(int AK, int AKind) {
  TZRVirtualPaper *p = PaperOf(AK);
  if (!p) return;
  const bool v = W.In->Chance(6);
  auto c = [v] { return v ? VirtualCoord() : Coord(kW); };
  switch (AKind % 23) {
  case 0: p->AddDot(c(), c(), v); break;
  case 1: p->AddLine(c(), c(), c(), c(), v); break;
  case 2: p->AddLine(c(), c(), c(), c(), v, W.In->U32(), W.In->U32()); break;
  case 3: p->AddLine(NodeOrNil(PointsNode(Points(v))), v); break;
  case 4: p->AddDirection(c(), c(), c(), c(), v); break;
  case 5: p->AddThresholdedDirection(c(), c(), W.In->IntIn(-10, 200), W.In->Float(), W.In->Float(), W.In->Bool()); break;
  case 6: p->AddThresholdedDirection(c(), c(), W.In->IntIn(-10, 200)); break;
  case 7: p->AddRectangle(c(), c(), c(), c(), v); break;
  case 8: {
    ZRPtr<IZRData> node = NewZRData();
    for (const char *name : {"Left", "Top", "Right", "Bottom"})
      if (!W.In->Chance(12)) node->WriteInteger(name, c());
    p->AddRectangle(NodeOrNil(node), v);
    break;
  }
  case 9: {
    ZRPtr<IZRData> node = NewZRData();
    for (const char *name : {"X0", "X1", "Y0", "Y1"})
      if (!W.In->Chance(12)) node->WriteInteger(name, VirtualCoord());
    p->AddRectangleWireFromArrayZRData(NodeOrNil(node));
    break;
  }
  case 10: p->AddTripWire(Points(v, 2), v); break;
  case 11: p->AddTripWire(NodeOrNil(PointsNode(Points(true, 2))), v); break;
  case 12: p->AddTripWireFromArrayZRData(NodeOrNil(SectionsNode(Points(true, 2))), v); break;
  case 13: p->AddPolygon(Points(v, 3), v); break;
  case 14: p->AddPolygon(Int16Points(Points(v, 3)), v); break;
  case 15: p->AddPolygon(Points(v, 3), v, W.In->U32(), W.In->U32()); break;
  case 16: p->AddPolygon(NodeOrNil(PointsNode(Points(v, 3))), v); break;
  case 17: p->AddArrow(Points(v, 3), v); break;
  case 18:
    p->AddPersDirection(c(), c(), c(), c(), c(), c(), c(), c(), W.In->IntIn(-5, 40), W.In->IntIn(-5, 40), v);
    break;
  case 19: p->AddPersDirection(NodeOrNil(PointsNode(Points(true, 4)))); break;
  case 20: p->AddPersCalibrator(c(), c(), c(), c(), c(), c(), c(), c(), TPoint{c(), c()}, TPoint{c(), c()}, v); break;
  default: p->AddObject(CallerShape(AK, W.In->Byte())); break;
  }
}

// The standard scene: one shape of every kind, spread over the paper, a rectangle sliding on a wire, a corridor
// of three bands (the first not resizable) and a calibrator.
void Scene(int AK) {
  // Each add may run the caller's handlers, which may free the paper or delete what was added before.
  auto p = [AK] { return PaperOf(AK); };
  auto listed = [&](const TZRPaperPoints *AShape) { return p() && Listed(*p(), AShape); };
  if (!p()) return;
  p()->AddDot(30, 30, false);
  if (!p()) return;
  p()->AddLine(30, 260, 120, 240, false);
  if (!p()) return;
  p()->AddDirection(300, 30, 370, 60, false);
  if (!p()) return;
  p()->AddThresholdedDirection(210, 45, 60, 30, 40, true);
  if (!p()) return;
  p()->AddRectangle(60, 60, 130, 130, false);
  if (!p()) return;
  TZRPaperTripWire *wire = p()->AddTripWire({{10, 180}, {180, 195}, {260, 150}}, false);
  if (!p()) return;
  TZRPaperRectangle *r = p()->AddRectangle(80, 170, 110, 200, false);
  if (listed(r) && listed(wire)) r->SetMovingLine(wire);
  if (!p()) return;
  p()->AddPolygon(std::vector<TPoint>{{250, 90}, {320, 85}, {350, 140}, {270, 155}}, false);
  if (!p()) return;
  p()->AddArrow({{150, 250}, {220, 250}, {220, 290}, {150, 290}}, false);
  if (!p()) return;
  TZRPaperPerspctivedDirection *c = p()->AddPersDirection(190, 280, 60, 280, 170, 130, 90, 130, 6, 6, false);
  if (listed(c)) {
    const double at[3] = {0.3, 0.55, 0.8};
    for (int i = 0; i < 3; ++i) {
      TZRCalibrationObject *band = c->AddCalibration(i == 0 ? "Fixed" : i == 1 ? "Zone" : "Far", i != 0, i == 2);
      band->SetEnabled(true);
      band->RestorePlace({at[i], at[i], 5, 5});
    }
  }
  if (!p()) return;
  p()->AddPersCalibrator(390, 290, 290, 290, 385, 200, 300, 200, {390, 260}, {300, 170}, false);
  if (!p()) return;
  p()->SetSelected(nullptr);
}

// ---- Calls and their rules ------------------------------------------------------------------------------------

enum TCallFlags : unsigned {
  fNone = 0,
  fMayRaise = 1,   // may refuse by raising
  fPartial = 2,    // a failure keeps what was done before it (the loads, a paint)
  fNoMove = 4,     // moves no shape (a selection, layer or mode change)
  fEdges = 8,      // may put a rectangle's corners out of order (the calls that set its edges)
  fPaint = 16,     // draws: the device is at rest afterwards
  fPress = 32,     // a press: one whose new shape cannot be made may end as a press the limits refuse
  fMove = 64,      // a move: every rectangle it reaches puts its corners in order, also when a later one fails
  fDouble = 128,   // a double click: as a press, and it ends the drawing of a shape
  fRefuses = 256,  // must refuse its values by raising (an index outside the points)
};
// A call that must refuse when ACond holds, and must be taken otherwise.
unsigned RefusesIf(bool ACond) { return ACond ? fRefuses : fNone; }

// The paper's state without the order in which rectangles name their corners.
std::string CornersMask(const std::string &AState) {
  std::string s = AState;
  for (size_t at = 0; (at = s.find(" corners ", at)) != std::string::npos;) {
    const size_t end = s.find(" on ", at);
    s.replace(at, end == std::string::npos ? std::string::npos : end - at, " corners *");
    at += 10;
  }
  return s;
}

// The paper's state with what a press the limits refuse changes masked: the list of the shapes under the mouse,
// the selection (a press on nothing clears it), whether the paper edits, and the selected shape's own flag (its
// press, which found nothing of it, clears that), and what a corridor keeps of the press for a cancel and holds of
// its drag. A double click also ends the drawing of a shape.
std::string RefusedPressMask(const std::string &AState, bool ADouble) {
  std::string s = AState;
  if (ADouble) s = s.substr(0, s.find("creating: "));
  for (const char *field :
       {" inmodify ", " selected ", " list ", " sel ", " press ", " held ", ADouble ? " mouse " : " sel "})
    for (size_t at = 0; (at = s.find(field, at)) != std::string::npos;) {
      const size_t value = at + std::strlen(field), end = s.find(' ', value);
      s.replace(value, end == std::string::npos ? std::string::npos : end - value, "*");
      at = value;
    }
  return s;
}

void CheckPaper(int AK);

std::set<const TZRPaperRectangle *> RectanglesInOrder(int AK) {
  std::set<const TZRPaperRectangle *> r;
  if (TZRVirtualPaper *p = PaperOf(AK))
    for (int32_t i = 0; i < p->GetObjectCount(); ++i)
      if (auto *rect = dynamic_cast<const TZRPaperRectangle *>(p->GetObject(i)); rect && CornersInOrder(*rect))
        r.insert(rect);
  return r;
}

std::string StateOf(int AK) { return PaperOf(AK) ? PaperText(*PaperOf(AK)) : "(no paper)"; }

// The lines of two states that differ.
std::string StateDiff(const std::string &ABefore, const std::string &AAfter) {
  auto lines = [](const std::string &AText) {
    std::vector<std::string> r;
    size_t from = 0;
    for (size_t at; (at = AText.find('\n', from)) != std::string::npos; from = at + 1) r.push_back(AText.substr(from, at - from));
    if (from < AText.size()) r.push_back(AText.substr(from));
    return r;
  };
  const std::vector<std::string> b = lines(ABefore), a = lines(AAfter);
  std::string out;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string was = i < b.size() ? b[i] : "(none)", is = i < a.size() ? a[i] : "(none)";
    if (was != is) out += "  before: " + was + "\n  after:  " + is + "\n";
  }
  return out;
}

std::string GeometryChanges(const TPaperGeometry &ABefore, const TPaperGeometry &AAfter) {
  std::string out;
  for (const TShapeGeometry &b : ABefore)
    if (const TShapeGeometry *a = Find(AAfter, b.Shape); a && !ChangedKeys(b, *a).empty())
      out += "  shape " + std::to_string(b.Shape->GetIndex()) + " (kind " + std::to_string(int(b.Shape->ObjectType())) +
             "): " + Changes(b, *a) + "\n";
  return out;
}

// After a press: each shape's press state put back as it was just kept changes nothing (a press that fails puts the
// shapes back through this pair).
void CheckPressStates(int AK) {
  TZRVirtualPaper *p = PaperOf(AK);
  if (!p) return;
  for (int32_t i = 0; i < p->GetObjectCount(); ++i) {
    TZRPaperPoints *s = p->GetObject(i);
    if (!s || !ReferencesWrong(*s).empty()) continue;
    const std::string was = ShapeText(*s);
    std::unique_ptr<TZRPressState> kept = s->SavePressState();
    s->RestorePressState(*kept);
    CALLFUZZ_RULE(ShapeText(*s) == was, "shape " + std::to_string(i) + "'s press state put back as kept changed it:\n" +
                                            StateDiff(was, ShapeText(*s)));
  }
}

// One top-level call on paper AK: the allocation that fails, then the rules. Answers how the call ended.
TOutcome Call(int AK, const std::string &AName, unsigned AFlags, const std::function<void()> &ACall) {
  const uint64_t failAt = W.Failures ? W.In->FailAt() : 0;
  const std::string name = (AK ? "(the second paper) " : "") + AName;
  TTrail::Note(failAt ? name + " [allocation " + std::to_string(failAt) + " fails]" : name);
  // KORVANE_PAPER_STATES shows the paper before every call, for reading an input that fails.
  static const bool states = std::getenv("KORVANE_PAPER_STATES") != nullptr;
  if (states) std::fprintf(stderr, "%s", StateOf(AK).c_str());
  const bool compare = failAt != 0 || (AFlags & (fMayRaise | fRefuses));
  std::string before[kPapers];
  if (compare)
    for (int k = 0; k < kPapers; ++k) before[k] = StateOf(k);
  const std::set<const TZRPaperRectangle *> ordered = RectanglesInOrder(AK);
  TPaperGeometry geometry;
  if ((AFlags & fNoMove) && PaperOf(AK)) geometry = GeometryOf(*PaperOf(AK));
  const bool atRest = fuzzdevice::DeviceAtRest(*Device->DX);
  W.Acts = 0;
  W.LoadActs = 0;
  W.Raised = false;
  const TOutcome r = Run(failAt, ACall);
  if (r.Raised) TTrail::Note("    raised \"" + r.What + "\"" + (W.Raised ? " (from the caller's code)" : ""));
  // What the call must do with its values: a call that must be taken raises only when its allocation failed
  // (or the caller's code raised or acted meanwhile); a call that must refuse does not complete.
  if (!W.Raised && W.Acts == 0) {
    if (r.Raised && !r.FailedAlloc && !(AFlags & (fMayRaise | fRefuses)))
      Violation(__FILE__, __LINE__, AName + " raised \"" + r.What + "\" where it must be taken");
    if (!r.Raised && (AFlags & fRefuses)) Violation(__FILE__, __LINE__, AName + " took values it must refuse");
  }
  if (r.Raised && !W.Raised && W.Acts == 0 && !(AFlags & fPartial)) {
    if (!compare) Violation(__FILE__, __LINE__, AName + " raised \"" + r.What + "\" with nothing failing");
    for (int k = 0; k < kPapers; ++k) {
      const std::string after = StateOf(k);
      // A press whose new shape could not be made is a press the limits refuse, which has deselected and built the
      // list of the shapes under the mouse.
      if ((AFlags & (fPress | fDouble)) && r.FailedAlloc &&
          RefusedPressMask(after, AFlags & fDouble) == RefusedPressMask(before[k], AFlags & fDouble))
        continue;
      if ((AFlags & fMove) && CornersMask(after) == CornersMask(before[k])) continue;
      if (after != before[k])
        Violation(__FILE__, __LINE__,
                  AName + " raised \"" + r.What + "\" and changed its paper:\n" + StateDiff(before[k], after));
    }
  }
  if ((AFlags & fPaint) && atRest)
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*Device->DX), AName + ": the device is not at rest after it");
  if (TZRVirtualPaper *p = PaperOf(AK); p && W.Acts == 0 && !W.Raised) {
    if (AFlags & fNoMove) {
      const std::string moved = GeometryChanges(geometry, GeometryOf(*p));
      CALLFUZZ_RULE(moved.empty(), AName + " moved shapes:\n" + moved);
    }
    if (!(AFlags & fEdges))
      for (const TZRPaperRectangle *rect : ordered)
        if (Listed(*p, rect))
          CALLFUZZ_RULE(CornersInOrder(*rect), AName + " put rectangle " + std::to_string(rect->GetIndex()) +
                                                   "'s corners out of order: " + ShapeText(*rect));
  }
  for (int k = 0; k < kPapers; ++k) CheckPaper(k);
  if (AFlags & (fPress | fDouble)) CheckPressStates(AK);
  return r;
}

// A call that refuses its values without raising: it changes nothing and calls no caller's code that acts.
void Refused(int AK, const std::string &AName, const std::function<void()> &ACall) {
  const std::string before = StateOf(AK);
  Call(AK, AName, fMayRaise, ACall);
  if (W.Acts == 0 && !W.Raised)
    CALLFUZZ_RULE(StateOf(AK) == before, AName + " was refused but changed its paper:\n" + StateDiff(before, StateOf(AK)));
}

// Whether the last call ran whole on its own: it did not raise and the caller's code did nothing meanwhile, so what
// it was given is what it holds.
bool Whole(const TOutcome &AOutcome) { return !AOutcome.Raised && W.Acts == 0 && !W.Raised; }

// The paper's rules that hold after every call.
void CheckPaper(int AK) {
  // Shapes that went are no longer exempt (a new one may come at the same address).
  for (auto it = W.OffLayer.begin(); it != W.OffLayer.end();)
    it = Known(*it) ? std::next(it) : W.OffLayer.erase(it);
  TZRVirtualPaper *p = PaperOf(AK);
  if (!p) return;
  const int32_t n = p->GetObjectCount();
  int32_t polygons = 0;
  for (int32_t i = 0; i < n; ++i) {
    TZRPaperPoints *s = p->GetObject(i);
    CALLFUZZ_RULE(s != nullptr, "a listed shape is nil");
    CALLFUZZ_RULE(p->IndexOfObject(s) == i && s->GetIndex() == i, "a shape's index is not its place in the list");
    CALLFUZZ_RULE(s->Paper() == p, "a listed shape belongs to another paper");
    if (W.OffLayer.count(s) && s->Layer() >= 0 && s->Layer() < p->LayerCount()) W.OffLayer.erase(s);
    if (!W.OffLayer.count(s))
      CALLFUZZ_RULE(s->Layer() >= 0 && s->Layer() < p->LayerCount(),
                    "shape " + std::to_string(i) + " is on layer " + std::to_string(s->Layer()) + " of " +
                        std::to_string(p->LayerCount()));
    const std::string refs = ReferencesWrong(*s);
    CALLFUZZ_RULE(refs.empty(), "shape " + std::to_string(i) + ": " + refs + ": " + ShapeText(*s));
    for (const auto &point : s->FPoints)
      CALLFUZZ_RULE(point && point->FShape == s && point->FPaper == p, "a point that does not know its shape");
    if (auto *c = dynamic_cast<TZRPaperPerspctivedDirection *>(s)) {
      CALLFUZZ_RULE(c->BandCount() == int32_t(c->FCalibrationLines.size()), "the band count");
      for (const auto &band : c->FCalibrationLines) CALLFUZZ_RULE(band.second != nullptr, "a nil band");
    }
    if (dynamic_cast<TZRPaperPolygon *>(s)) {
      CALLFUZZ_RULE(p->GetPolygon(polygons) == s, "the polygons are not counted in list order");
      ++polygons;
    }
  }
  CALLFUZZ_RULE(p->GetPolygon(polygons) == nullptr, "a polygon past the last");
  CALLFUZZ_RULE(p->GetObject(n) == nullptr && p->GetObject(-1) == nullptr, "a shape outside the list");
  CALLFUZZ_RULE(p->GetObjectCountByClass(&IsPaperClass<TZRPaperPolygon>) == polygons, "the polygon count");
  int32_t lines = 0, rectangles = 0;
  std::map<int32_t, int32_t> perLayer;
  for (int32_t i = 0; i < n; ++i) {
    lines += dynamic_cast<TZRPaperLine *>(p->GetObject(i)) != nullptr;
    rectangles += dynamic_cast<TZRPaperRectangle *>(p->GetObject(i)) != nullptr;
    ++perLayer[p->GetObject(i)->Layer()];
  }
  CALLFUZZ_RULE(p->GetObjectCountByClass(&IsPaperClass<TZRPaperLine>) == lines, "the line count");
  CALLFUZZ_RULE(p->GetObjectCountByClass(&IsPaperClass<TZRPaperRectangle>) == rectangles, "the rectangle count");
  for (const auto &[layer, count] : perLayer)
    CALLFUZZ_RULE(p->GetObjectCountByLayer(layer) == count, "the count of a layer");
  CALLFUZZ_RULE(p->LayerCount() >= 1, "a paper of no layer");
  const TZRPaperPoints *selected = p->Selected();
  CALLFUZZ_RULE(!selected || Listed(*p, selected) || selected == p->CreatingObject(),
                "the selection is a shape the paper does not hold");
  CALLFUZZ_RULE((p->FMouseMode == TZRVirtualPaper::mmCreate) == (p->CreatingObject() != nullptr),
                "a shape is drawn while the paper does not create, or the other way round");
  CALLFUZZ_RULE(p->GetIsObjectCreateing() == (p->CreatingObject() != nullptr),
                "the paper says it creates a shape while it draws none, or the other way round");
  if (p->MaskTextureID() != -1 && DirectXResourceMgr)
    CALLFUZZ_RULE(DirectXResourceMgr->GetTexture(p->MaskTextureID()) != nullptr,
                  "the paper's mask names a texture the engine does not hold");
  for (int32_t i = 0; i < n; ++i)
    CALLFUZZ_RULE(p->GetObject(i)->Owner() == p->Owner(), "a listed shape has another owner than its paper");
  const TZRSelectionList &list = p->SelectionList();
  CALLFUZZ_RULE(list.ActiveIndex() >= -1 && list.ActiveIndex() < list.Count(), "the selection list's active entry");
  CALLFUZZ_RULE(list.Count() <= n, "the selection list holds more shapes than the paper");
}

// ---- The mouse --------------------------------------------------------------------------------------------------

std::vector<TPoint> AllTargets(const TZRVirtualPaper &P) {
  std::vector<TPoint> t;
  for (int32_t i = 0; i < P.GetObjectCount(); ++i)
    for (const TPoint &p : Targets(*P.GetObject(i))) t.push_back(p);
  return t;
}

// Where the mouse goes: a part of a shape (with a small jitter at times), anywhere on the paper, or an edge value.
TPoint Aim(int AK) {
  TZRVirtualPaper *p = PaperOf(AK);
  const int how = W.In->Byte() % 8;
  if (p && how < 6) {
    const std::vector<TPoint> t = AllTargets(*p);
    if (!t.empty()) {
      TPoint q = t[size_t(W.In->Pick(int(t.size())))];
      if (how >= 4) {
        q.x = SafeRound(double(q.x) + int32_t(W.In->Byte() % 7) - 3);
        q.y = SafeRound(double(q.y) + int32_t(W.In->Byte() % 7) - 3);
      }
      return q;
    }
  }
  return AnyPoint();
}

// No shape is in a drag (but those of AExcept: drags of earlier presses, which a cancel of the last one leaves to
// the release).
void CheckNoDrag(const TZRVirtualPaper &P, const std::string &AWhen, const std::vector<TPart> &AExcept = {}) {
  if (W.Forced) return;
  for (int32_t i = 0; i < P.GetObjectCount(); ++i)
    CALLFUZZ_RULE(!P.GetObject(i)->Dragging() ||
                      std::any_of(AExcept.begin(), AExcept.end(),
                                  [&](const TPart &APart) { return APart.Shape == P.GetObject(i); }),
                  AWhen + ": shape " + std::to_string(i) + " is still in a drag: " +
                                                   ShapeText(*P.GetObject(i)) + "\n  paper: " +
                                                   PaperText(P).substr(0, PaperText(P).find('\n')));
}

// What changed from ABefore to AAfter beyond what APart allows (bands of the dragged corridor that lay outside it
// may be fitted back); records what the part changed in ATouched.
std::string BeyondPart(const TPaperGeometry &ABefore, const TPaperGeometry &AAfter, const TPart *APart,
                       std::set<std::pair<const TZRPaperPoints *, uint32_t>> *ATouched,
                       const std::vector<TPart> &AEarlier = {}) {
  std::string out;
  for (const TShapeGeometry &b : ABefore) {
    const TShapeGeometry *a = Find(AAfter, b.Shape);
    if (!a) continue;
    for (uint32_t key : ChangedKeys(b, *a)) {
      bool taker = false, allowed = false;
      auto allows = [&](const TPart &APartTaken) {
        if (APartTaken.Shape != b.Shape) return;
        taker = true;
        allowed = allowed || APartTaken.Allows(key);
      };
      if (APart) allows(*APart);
      for (const TPart &earlier : AEarlier) allows(earlier);
      if (taker && KindOf(key) == kBand && IndexOf(key) < b.BandInside.size() && !b.BandInside[IndexOf(key)])
        allowed = true;
      if (allowed) {
        if (ATouched) ATouched->insert({b.Shape, key});
        continue;
      }
      out += "  shape " + std::to_string(b.Shape->GetIndex()) + " (kind " + std::to_string(int(b.Shape->ObjectType())) +
             "): " + Change(b, *a, key) + "\n";
    }
  }
  return out;
}

TShiftState AnyShift() {
  switch (W.In->Byte() % 8) {
  case 0: return ShiftStateOf(ssDouble);
  case 1: return TShiftState(W.In->U16());
  case 2: return ShiftStateOf(ssShift);
  default: return 0;
  }
}

TMouseButton AnyButton() {
  const uint8_t b = W.In->Byte();
  if (b % 16 == 0) return TMouseButton(W.In->Byte());
  return TMouseButton(b % 8 < 5 ? mbLeft : b % 8 < 7 ? mbRight : mbMiddle);
}

void Up(int AK, TMouseButton AButton, TShiftState AShift, TPoint AAt);

// The tip a calibrator drags and the vectors its press found.
std::string TipPress(const TZRPaperPerspctiveCalibrator &K) {
  char t[160];
  std::snprintf(t, sizeof t, "%d %a %a %a %a", int(K.FSelectedHeight), double(K.FPressHeightA.x),
                double(K.FPressHeightA.y), double(K.FPressHeightB.x), double(K.FPressHeightB.y));
  return t;
}

void Down(int AK, TMouseButton AButton, TShiftState AShift, TPoint AAt) {
  TZRVirtualPaper *p = PaperOf(AK);
  if (!p) return;
  TMouse &m = W.Mouse[AK];
  if (m.Buttons.count(int(AButton))) {
    Up(AK, AButton, 0, AAt);
    return;
  }
  m.Buttons.insert(int(AButton));
  const bool dbl = InShiftState(AShift, ssDouble);
  const bool dragOn = m.Held && AButton == mbRight && !dbl && !m.Cancelled && m.Taker && Listed(*p, m.Taker) &&
                      m.Taker->Dragging() && p->FMouseMode == TZRVirtualPaper::mmNone;
  bool cancel = dragOn && p->Selected() == m.Taker;
  // A drag whose shape lost the selection (a delete of another shape, a press of another button) goes on; a right
  // press that selects that shape again hands it the press, which cancels the drag as it would have.
  const bool cancelIfTaken = dragOn && !cancel;
  const TPaperGeometry before = GeometryOf(*p);
  const TZRPaperPoints *selectedBefore = p->Selected();
  // A calibrator's tip in a drag, and the vectors its press found: a press of another button that takes nothing of
  // the calibrator leaves that drag going on from its own press.
  // (The taker is looked at only while it is listed: it may have been freed since.)
  const auto *tipShape = m.Held && m.Taker && Listed(*p, m.Taker)
                             ? dynamic_cast<const TZRPaperPerspctiveCalibrator *>(m.Taker)
                             : nullptr;
  if (tipShape && tipShape->FSelectedHeight == TZRPaperPerspctiveCalibrator::cstNone) tipShape = nullptr;
  const std::string tipBefore = tipShape ? TipPress(*tipShape) : std::string();
  W.InPress = true;
  const TOutcome r = Call(AK, "press " + std::to_string(int(AButton)) + " shift " + std::to_string(AShift) + " at " +
                                  std::to_string(AAt.x) + "," + std::to_string(AAt.y) + (cancel ? " (cancel)" : ""),
                          // A cancel puts the corners back in the order the press found them.
                          (dbl ? fDouble : fPress) | fEdges,
                          [&] { p->OnMouseDown(PaperOf(AK)->Owner(), AButton, AShift, AAt.x, AAt.y); });
  W.InPress = false;
  p = PaperOf(AK);
  if (!p) {
    m = TMouse{};
    return;
  }
  // A press that raised on its own left the paper as it was. One whose caller's code raised (a handler, the host's
  // repaint) may have done what it does before: it counts as made, by code the rules cannot follow.
  if (r.Raised && !W.Raised) return;
  const TPaperGeometry after = GeometryOf(*p);
  const bool acted = W.Acts != 0 || W.Forced || W.Raised;
  if (cancelIfTaken && !acted && Listed(*p, m.Taker) && p->Selected() == m.Taker && !m.Taker->Dragging()) {
    TTrail::Note("    the press selected the shape of the drag and cancelled it");
    cancel = true;
  }
  if (cancel) {
    m.Cancelled = true;
    if (acted) {
      // The caller's code may have cut the cancel short: a drag it left goes on.
      m.Pure = false;
      m.Cancelled = !(m.Taker && Listed(*p, m.Taker) && m.Taker->Dragging());
      return;
    }
    CheckNoDrag(*p, "after a right click that cancels a drag", m.Earlier);
    if (m.Pure && m.Earlier.empty()) {
      const std::string back = GeometryChanges(m.AtPress, after);
      CALLFUZZ_RULE(back.empty(), "a cancel did not put back what the drag of " + m.Part.Name + " changed:\n" + back);
    } else {
      // Whatever came between the press and the cancel stays: the cancel only takes back what the drag did. The
      // dragged shape itself goes back to where the press found it, as the cancel of each drag mode says, also
      // when a call in between (a new client area, an aspect) moved it as well.
      std::string beyond;
      for (const TShapeGeometry &b : before)
        if (const TShapeGeometry *a = b.Shape == m.Taker ? nullptr : Find(after, b.Shape))
          for (uint32_t key : ChangedKeys(b, *a))
            if (!m.Touched.count({b.Shape, key}))
              beyond += "  shape " + std::to_string(b.Shape->GetIndex()) + ": " + Change(b, *a, key) + "\n";
      CALLFUZZ_RULE(beyond.empty(), "a cancel changed what the drag of " + m.Part.Name + " did not:\n" + beyond);
    }
    return;
  }
  if (!acted) {
    // A right click may add or take a point of the shape it edits (the one selected before it, which is asked
    // first, or the one it selects); nothing else moves.
    std::string moved;
    for (const TShapeGeometry &b : before) {
      const TShapeGeometry *a = Find(after, b.Shape);
      if (!a) continue;
      const bool edited = AButton == mbRight && (b.Shape == selectedBefore || b.Shape == p->Selected());
      for (uint32_t key : ChangedKeys(b, *a))
        if (!edited || (KindOf(key) != kPoint && KindOf(key) != kCount))
          moved += "  shape " + std::to_string(b.Shape->GetIndex()) + ": " + Change(b, *a, key) + "\n";
    }
    CALLFUZZ_RULE(moved.empty(), "a press moved shapes:\n" + moved);
  }
  // A drag that a press of another button did not end goes on beside the new one (the same shape's drag goes on
  // as the new press took it).
  if (!m.Held) m.Earlier.clear();
  // A double click during a drag steps the selection and asks no shape: the drag, if its shape still has it, goes on
  // from its own press.
  if (m.Held && dbl && !acted && m.Taker && Listed(*p, m.Taker) && m.Taker->Dragging() && p->Selected() == m.Taker) {
    TTrail::Note("  the drag goes on");
    return;
  }
  const TZRPaperPoints *previous = m.Held ? m.Taker : nullptr;
  const TPart previousPart = m.Part;
  if (tipShape && !acted && Listed(*p, tipShape) && p->Selected() == tipShape &&
      TipPress(*tipShape) == tipBefore) {
    TTrail::Note("  the tip's drag goes on from its own press");
    return;
  }
  m.Held = true;
  m.Button = AButton;
  m.Pure = !acted;
  m.Unordered = false;
  m.Cancelled = false;
  m.Touched.clear();
  m.AtPress = after;
  // The shape in a drag: the selected one; when the caller's code changed the selection meanwhile, the one shape
  // that drags.
  TZRPaperPoints *s = p->Selected();
  m.Taker = p->FInModify && s && Listed(*p, s) && s->Dragging() ? s : nullptr;
  for (int32_t i = 0; !m.Taker && acted && i < p->GetObjectCount(); ++i)
    if (p->GetObject(i)->Dragging()) m.Taker = p->GetObject(i);
  if (previous && previous != m.Taker && Listed(*p, previous) && previous->Dragging()) m.Earlier.push_back(previousPart);
  m.Part = m.Taker ? PartOfPress(*m.Taker, CallerBandTook) : TPart{};
  auto *rect = dynamic_cast<const TZRPaperRectangle *>(m.Taker);
  m.TakerOrdered = rect && CornersInOrder(*rect);
  // A rectangle the caller made no box has no order to keep.
  m.Unordered = rect && !IsBox(*rect);
  TTrail::Note("  the press took " + m.Part.Name + (m.Taker ? " of shape " + std::to_string(m.Taker->GetIndex()) : ""));
}

void Move(int AK, TShiftState AShift, TPoint AAt) {
  TZRVirtualPaper *p = PaperOf(AK);
  if (!p) return;
  TMouse &m = W.Mouse[AK];
  const TPaperGeometry before = GeometryOf(*p);
  const TOutcome r = Call(AK, std::string(m.Held ? "drag" : "hover") + " to " + std::to_string(AAt.x) + "," +
                                  std::to_string(AAt.y),
                          fMove, [&] { p->OnMouseMove(PaperOf(AK)->Owner(), AShift, AAt.x, AAt.y); });
  p = PaperOf(AK);
  if (!p) {
    m = TMouse{};
    return;
  }
  const TPaperGeometry after = GeometryOf(*p);
  if (r.Raised || W.Acts != 0 || W.Forced) {
    // What the step did beside the caller's code is not told apart; what it changed of the dragged part is the
    // drag's, for a cancel to put back.
    m.Pure = false;
    if (m.Held && m.Taker && !m.Cancelled) (void)BeyondPart(before, after, &m.Part, &m.Touched);
    return;
  }
  if (!m.Held && m.Buttons.empty()) {
    const std::string moved = GeometryChanges(before, after);
    CALLFUZZ_RULE(moved.empty(), "a move with no button held changed shapes:\n" + moved);
    return;
  }
  const bool live = m.Taker && Listed(*p, m.Taker) && !m.Cancelled;
  // Earlier drags still going on.
  std::vector<TPart> earlier;
  for (const TPart &e : m.Earlier)
    if (Listed(*p, e.Shape) && e.Shape->Dragging()) earlier.push_back(e);
  m.Earlier = earlier;
  const std::string beyond = BeyondPart(before, after, live ? &m.Part : nullptr, &m.Touched, earlier);
  CALLFUZZ_RULE(beyond.empty(), "a drag of " + m.Part.Name + " changed what its press did not take:\n" + beyond);
  // A step that moved the rectangle has put its corners in order.
  const TShapeGeometry *was = live ? Find(before, m.Taker) : nullptr, *is = live ? Find(after, m.Taker) : nullptr;
  if (was && is && !m.Unordered && !ChangedKeys(*was, *is).empty())
    if (auto *rect = dynamic_cast<const TZRPaperRectangle *>(m.Taker)) {
      CALLFUZZ_RULE(CornersInOrder(*rect), "a drag step left the rectangle's corners out of order: " + ShapeText(*rect));
      m.TakerOrdered = true;
    }
}

void Up(int AK, TMouseButton AButton, TShiftState AShift, TPoint AAt) {
  TZRVirtualPaper *p = PaperOf(AK);
  if (!p) return;
  TMouse &m = W.Mouse[AK];
  if (!m.Buttons.erase(int(AButton))) return;
  const TPaperGeometry before = GeometryOf(*p);
  const TOutcome r = Call(AK, "release " + std::to_string(int(AButton)) + " at " + std::to_string(AAt.x) + "," +
                                  std::to_string(AAt.y),
                          fNone, [&] { p->OnMouseUp(PaperOf(AK)->Owner(), AButton, AShift, AAt.x, AAt.y); });
  p = PaperOf(AK);
  if (!p) {
    m = TMouse{};
    return;
  }
  // A release that raised on its own left the paper as it was: the drag goes on.
  if (r.Raised && !W.Raised) return;
  const bool acted = W.Acts != 0 || W.Raised;
  // A cancel put the corners back in the order the press found them.
  const bool ordered = m.TakerOrdered && !m.Cancelled;
  if (m.Held && AButton == m.Button) {
    m.Held = false;
  } else {
    // Another button's release ends the drags too; the held button drags nothing more.
    m.Cancelled = true;
  }
  if (!acted) m.Earlier.clear();
  if (acted) {
    m.Pure = false;
    // The caller's code may have cut the release short: a drag it left goes on.
    for (int32_t i = 0; i < p->GetObjectCount(); ++i)
      if (p->GetObject(i)->Dragging()) m.Held = true;
    return;
  }
  CheckNoDrag(*p, "after a release");
  if (!W.Forced) {
    const std::string moved = GeometryChanges(before, GeometryOf(*p));
    CALLFUZZ_RULE(moved.empty(), "a release moved shapes:\n" + moved);
    if (m.Taker && ordered && Listed(*p, m.Taker))
      if (auto *rect = dynamic_cast<const TZRPaperRectangle *>(m.Taker))
        CALLFUZZ_RULE(CornersInOrder(*rect), "a release left the rectangle's corners out of order: " + ShapeText(*rect));
  }
}

// A drag state written straight in is over once no shape drags.
void ClearForced() {
  if (!W.Forced) return;
  for (int k = 0; k < kPapers; ++k) {
    if (TZRVirtualPaper *p = PaperOf(k)) {
      // The shape being drawn too: its drag state goes with it into the list when it is finished.
      if (p->CreatingObject() && p->CreatingObject()->Dragging()) return;
      for (int32_t i = 0; i < p->GetObjectCount(); ++i)
        if (p->GetObject(i)->Dragging()) return;
    }
  }
  W.Forced = false;
}

// ---- Painting ---------------------------------------------------------------------------------------------------

// A sum over the device's target, to tell whether a drawing wrote any pixel.
uint64_t TargetSum() {
  IDirect3DDevice9 *D = Device->DX->D3DDevice();
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT lr{};
  const ZRPtr<IDirect3DSurface9> copy = fuzzdevice::ReadBackTarget(D, desc, lr);
  if (!copy)
    Violation(__FILE__, __LINE__, "the target cannot be read back");
  uint64_t sum = 1469598103934665603ull;
  for (UINT y = 0; y < desc.Height; ++y)
    for (UINT x = 0; x < desc.Width; ++x) {
      uint32_t v = 0;
      std::memcpy(&v, static_cast<const uint8_t *>(lr.pBits) + size_t(y) * size_t(lr.Pitch) + size_t(x) * 4, 4);
      sum = (sum ^ (v & 0x00FFFFFF)) * 1099511628211ull;
    }
  copy->UnlockRect();
  return sum;
}

void Paint(int AK) {
  TZRVirtualPaper *p = PaperOf(AK);
  if (!p) return;
  p->Paint(Device->DX.get(), TZRDXRect(p->GetClientArea()));
}

// ---- The calls --------------------------------------------------------------------------------------------------

void NewPaper(int AK, int AMode, bool ATransform, bool AArea) {
  W.Dying[AK] = true;
  W.Papers[AK].reset();
  W.Dying[AK] = false;
  W.Mouse[AK] = TMouse{};
  TFuzzOwner *owner = W.Owners[AK].get();
  const auto mode = TZRVirtualPaperMode(AMode);
  if (AArea)
    W.Papers[AK] = std::make_unique<TZRVirtualPaper>(owner, Rect(0, 0, kW, kH), mode, ATransform);
  else
    W.Papers[AK] = std::make_unique<TZRVirtualPaper>(owner, mode, ATransform);
}

TZRPaperPoints *PickShape(TZRVirtualPaper &P) {
  const int32_t n = P.GetObjectCount();
  if (W.In->Chance(16)) return P.CreatingObject();
  return n ? P.GetObject(W.In->Pick(n)) : nullptr;
}

std::string Name(const char *AWhat, const TZRPaperPoints *AShape, const TZRVirtualPaper &P) {
  return std::string(AWhat) + " on shape " +
         (AShape == P.CreatingObject() ? std::string("being drawn") : std::to_string(P.IndexOfObject(AShape)));
}

// The section of the wire that a hit test at (AX, AY) found, against the distances from the point to each section
// worked out here: the first within 3 pixels, none on a disabled wire or one of fewer than 2 points. Empty when
// it holds. Distances within a hundredth of the limit may go either way; a wire far out is not measured.
std::string SectionWrong(const TZRPaperTripWire &AWire, int32_t AX, int32_t AY) {
  const int32_t found = AWire.LastSelectedSection();
  const std::vector<TPoint> pts = AWire.IntPoints();
  if (!AWire.Enabled() || pts.size() < 2) return found == -1 ? "" : "section " + std::to_string(found) + " of no wire";
  constexpr int64_t kFar = 1 << 20;
  auto far = [](int64_t V) { return V < -kFar || V > kFar; };
  if (far(AX) || far(AY)) return {};
  for (const TPoint &q : pts)
    if (far(q.x) || far(q.y)) return {};
  auto distance = [](const TPoint &A, const TPoint &B, double X, double Y) {
    const double dx = double(B.x) - A.x, dy = double(B.y) - A.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((X - A.x) * dx + (Y - A.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(X - (A.x + t * dx), Y - (A.y + t * dy));
  };
  const int32_t sections = int32_t(pts.size()) - 1;
  if (found < -1 || found >= sections) return "section " + std::to_string(found) + " of " + std::to_string(sections);
  const int32_t upTo = found == -1 ? sections : found;
  for (int32_t i = 0; i < upTo; ++i)
    if (distance(pts[size_t(i)], pts[size_t(i) + 1], AX, AY) < 2.99)
      return "section " + std::to_string(found) + ", where section " + std::to_string(i) + " lies nearer than 3 pixels";
  if (found >= 0 && distance(pts[size_t(found)], pts[size_t(found) + 1], AX, AY) > 3.01)
    return "section " + std::to_string(found) + ", which lies farther than 3 pixels";
  return {};
}

// A call on one shape of paper AK.
void ShapeCall(int AK) {
  TZRVirtualPaper &p = *PaperOf(AK);
  TZRPaperPoints *s = PickShape(p);
  if (!s) return;
  const uint8_t op = W.In->Byte();
  const int32_t a = Coord(kW), b = Coord(kH);
  switch (op % 40) {
  case 0: {
    // The caller's own values on the shape: a number, a pointer and an interface the shape keeps (and lets go of
    // when it goes: the count of the caller's interfaces is held to balance).
    int32_t tag = 0;
    ZRPtr<IInterface> mine(new TCallerInterface);
    void *data = mine.Get();
    const TOutcome r = Call(AK, Name("tag", s, p), fNone, [&] {
      tag = W.In->Int();
      s->SetTag(tag);
      s->SetData(data);
      s->SetInfData(mine);
    });
    if (Whole(r) && Known(s)) {
      CALLFUZZ_RULE(s->Tag() == tag && s->Data() == data && s->InfData().Get() == mine.Get(),
                    "a shape does not hold the tag, pointer and interface it was given");
      // A nil interface lets go of the one held.
      s->SetInfData(nullptr);
      CALLFUZZ_RULE(!s->InfData(), "a shape keeps an interface it was told to drop");
      s->SetInfData(mine);
    }
    break;
  }
  case 1: {
    const int32_t layer = W.In->Chance(8) ? W.In->Int() : W.In->IntIn(0, p.LayerCount() - 1);
    // The caller may put a shape on a layer the paper does not have: the shape's own field.
    if (layer < 0 || layer >= p.LayerCount()) W.OffLayer.insert(s);
    Call(AK, Name(("layer " + std::to_string(layer)).c_str(), s, p), fNone, [&] { s->SetLayer(layer); });
    break;
  }
  case 2:
  case 3:
  case 4: {
    static const char *const names[] = {"own selected flag", "visible", "enabled"};
    const int which = op % 40 - 2;
    bool on = false;
    const TOutcome r = Call(AK, Name(names[which], s, p), fNone, [&] {
      on = W.In->Bool();
      which == 0 ? s->SetSelected(on) : which == 1 ? s->SetVisible(on) : s->SetEnabled(on);
    });
    if (Whole(r) && Known(s))
      CALLFUZZ_RULE((which == 0 ? s->Selected() : which == 1 ? s->Visible() : s->Enabled()) == on,
                    std::string("a shape's ") + names[which] + " is not what it was set to");
    break;
  }
  case 5: {
    const int32_t mode = W.In->EnumValue(pdmIdle, pdmRotate);
    W.Forced = true;
    Call(AK, Name(("drag mode " + std::to_string(mode)).c_str(), s, p), fNone, [&] { s->SetMode(mode); });
    break;
  }
  case 6:
  case 7: {
    const bool most = op % 40 == 6;
    int32_t v = 0;
    const TOutcome r = Call(AK, Name(most ? "most points" : "fewest points", s, p), fNone, [&] {
      v = W.In->IntIn(0, 8);
      most ? s->SetMaxPointCount(v) : s->SetMinPointCount(v);
    });
    if (Whole(r) && Known(s)) {
      CALLFUZZ_RULE((most ? s->MaxPointCount() : s->MinPointCount()) == v, "a point limit is not what it was set to");
      // The limits as the shape reads them against its own count (a limit of 0 is none).
      if (most)
        CALLFUZZ_RULE(v < 0 || s->IsReachMaxPointCount() == (v > 0 && s->GetPointCount() >= v), "the most points reached");
    }
    break;
  }
  case 8: {
    std::string name;
    const TOutcome r = Call(AK, Name("name", s, p), fNone, [&] {
      name = W.In->Text();
      s->SetDisplayName(name);
    });
    if (Whole(r) && Known(s)) CALLFUZZ_RULE(s->DisplayName() == name, "a shape's name is not the one it was given");
    break;
  }
  case 9: {
    const bool v = W.In->Chance(4);
    Call(AK, Name("add a point", s, p), fNone, [&] { s->AddPoint(v ? VirtualCoord() : a, v ? VirtualCoord() : b, v); });
    break;
  }
  case 10: {
    const std::vector<TPoint> pts = Points(false);
    Call(AK, Name("add points", s, p), fNone, [&] { s->AddPoints(pts, false); });
    break;
  }
  case 11: {
    const std::vector<TPoint> pts = Points(false);
    Call(AK, Name("point list", s, p), fEdges, [&] { s->SetPointList(pts, false); });
    break;
  }
  case 12: Call(AK, Name("clear the points", s, p), fNone, [&] { s->Clear(); }); break;
  case 13: {
    const TPoint at = s->GetPointCount() && W.In->Bool() ? s->GetIntPointByIndex(W.In->Pick(s->GetPointCount()))
                                                          : TPoint{a, b};
    Call(AK, Name("remove a point", s, p), fNone, [&] { s->RemovePoint(at.x, at.y); });
    break;
  }
  case 14: {
    const int32_t i = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(0, s->GetPointCount());
    const bool outside = i < 0 || i >= s->GetPointCount();
    Call(AK, Name(("set point " + std::to_string(i)).c_str(), s, p), RefusesIf(outside) | fEdges, [&] { s->SetPoint(i, a, b); });
    break;
  }
  case 15: {
    const int32_t i = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(-1, s->GetPointCount());
    const bool outside = i < 0 || i >= s->GetPointCount();
    Call(AK, Name(("read point " + std::to_string(i)).c_str(), s, p), RefusesIf(outside), [&] {
      (void)s->GetPointByIndex(i);
      (void)s->GetVirtualPointByIndex(i);
      (void)s->GetOffsettedVirtualPointByIndex(i, TPoint{a, b});
    });
    break;
  }
  case 16: {
    // A point of this shape, of another shape, or none.
    TZRPaperPoints *other = PickShape(p);
    const TZRPaperPoint *pt = nullptr;
    if (other && other->GetPointCount() && !W.In->Nil()) pt = other->Points(W.In->Pick(other->GetPointCount()));
    Call(AK, Name("neighbours and an insert", s, p), fNone, [&] {
      (void)s->GetNextPoint(pt);
      (void)s->GetPrevPoint(pt);
      (void)s->IndexOfPoint(pt);
      if (W.In->Bool()) s->InsertPointAfter(pt, a, b);
    });
    break;
  }
  case 17: {
    const TOutcome r = Call(AK, Name("hit tests", s, p), fNone, [&] {
      (void)s->IsBaseSelected(a, b);
      (void)s->GetSelectedPoint(a, b);
      (void)s->GetSelectedEdge(a, b);
      (void)s->IsRotationCenterSelected(a, b);
      (void)s->IsConcave();
      int32_t i = 0;
      (void)s->GetPointByCoord(a, b, i);
      // Last: the caller's hit test may remove the shape.
      s->IsSelected(a, b);
    });
    if (auto *w = dynamic_cast<TZRPaperTripWire *>(s); w && Whole(r) && Known(s)) {
      const std::string wrong = SectionWrong(*w, a, b);
      CALLFUZZ_RULE(wrong.empty(), "the section a hit test at " + std::to_string(a) + "," + std::to_string(b) +
                                       " found: " + wrong);
    }
    break;
  }
  case 18: {
    const TPoint d{W.In->Chance(4) ? W.In->Int() : int32_t(W.In->Byte() % 41) - 20,
                   W.In->Chance(4) ? W.In->Int() : int32_t(W.In->Byte() % 41) - 20};
    Call(AK, Name("offset", s, p), fNone, [&] { s->OffsetObject(d); });
    break;
  }
  case 19: Call(AK, Name("aspect change", s, p), fNone, [&] { s->DoImageAspectChange(); }); break;
  case 20: {
    const TZRDXRect area(float(Coord(kW)), float(Coord(kH)), float(Coord(kW)), float(Coord(kH)));
    Call(AK, Name("rescale", s, p), fEdges, [&] { s->ReScaleObject(area); });
    break;
  }
  case 21: Call(AK, Name("bound", s, p), fNone, [&] { s->CalculateBound(); }); break;
  case 22: Call(AK, Name("handles", s, p), fPaint, [&] { s->DrawPoints(W.In->Nil() ? nullptr : Device->DX.get()); }); break;
  case 23: Call(AK, Name("draw", s, p), fPaint | fPartial, [&] {
      s->Draw(W.In->Nil() ? nullptr : Device->DX.get(), p.GetClientArea(), W.In->Bool());
    });
    // A polygon or an arrow being drawn out: its drawing as it grows.
    if (auto *poly = dynamic_cast<TZRPaperPolygon *>(s); poly && Known(s) && s == p.CreatingObject())
      Call(AK, Name("draw while created", s, p), fPaint | fPartial,
           [&] { poly->DrawCreating(Device->DX.get(), p.GetClientArea()); });
    break;
  case 24: Call(AK, Name("cursor", s, p), fNone, [&] { s->SetCursor(); }); break;
  case 25: Call(AK, Name("shape press", s, p), fEdges, [&] {
      s->OnMouseDown(p.Owner(), AnyButton(), AnyShift(), a, b);
    });
    W.Forced = true;
    break;
  default: break;
  }
  const uint8_t kind = op % 40;
  if (kind < 26) return;
  // Calls of the shape's own kind.
  if (auto *line = dynamic_cast<TZRPaperLine *>(s)) {
    switch (kind % 5) {
    case 0:
    case 1: {
      const bool start = kind % 5 == 0;
      const TOutcome r = Call(AK, Name(start ? "line start" : "line end", s, p), fNone,
                              [&] { start ? line->SetStartPoint(a, b) : line->SetEndPoint(a, b); });
      if (const TZRPaperPoint *end = start ? line->FStart : line->FEnd; end && Whole(r) && Known(s))
        CALLFUZZ_RULE(end->X() == a && end->Y() == b, "a line's end is not where it was put");
      break;
    }
    case 2: {
      const ZRPtr<IZRData> node = NodeOrNil(PointsNode(Points(true)));
      Call(AK, Name("line load", s, p), fMayRaise, [&] { line->LoadFromZRData(node, W.In->Bool()); });
      break;
    }
    case 3:
      if (auto *t = dynamic_cast<TZRPaperThresholdDirection *>(line)) {
        const double v = W.In->Float();
        switch (W.In->Byte() % 4) {
        case 0: Call(AK, Name("direction degrees", s, p), fNone, [&] { t->SetDirectionInDegress(v); }); break;
        case 1: Call(AK, Name("threshold degrees", s, p), fNone, [&] { t->SetDirectionTresholdInDegress(v); }); break;
        case 2: Call(AK, Name("length", s, p), fNone, [&] { t->SetLength(W.In->IntIn(-10, 300)); }); break;
        default: Call(AK, Name("turn to", s, p), fNone, [&] { t->SetDirByCoord(a, b); }); break;
        }
      } else if (auto *d = dynamic_cast<TZRPaperDirection *>(line)) {
        const TOutcome r = Call(AK, Name("point to", s, p), fNone, [&] { d->PointTo(a, b); });
        // Within the range a float holds exactly, the end comes to the place pointed at (unless that is the start)
        // and the direction runs from the start to it.
        constexpr int32_t kExact = 1 << 22;
        auto exact = [](int64_t V) { return V > -kExact && V < kExact; };
        if (Whole(r) && Known(s) && d->FStart && d->FEnd && exact(a) && exact(b) && exact(d->FStart->X()) &&
            exact(d->FStart->Y()) && (a != d->FStart->X() || b != d->FStart->Y())) {
          const D3DXVECTOR2 dir = d->Direction();
          CALLFUZZ_RULE(d->FEnd->X() == a && d->FEnd->Y() == b && dir.x == float(a - d->FStart->X()) &&
                            dir.y == float(b - d->FStart->Y()),
                        "a direction pointed at " + std::to_string(a) + "," + std::to_string(b) + " ends at " +
                            std::to_string(d->FEnd->X()) + "," + std::to_string(d->FEnd->Y()));
        }
      }
      break;
    default: Call(AK, Name("line save", s, p), fNone, [&] { (void)line->SaveToZRData(W.In->Bool()); }); break;
    }
    return;
  }
  if (auto *r = dynamic_cast<TZRPaperRectangle *>(s)) {
    switch (kind % 8) {
    case 0: Call(AK, Name("left", s, p), fEdges, [&] { r->SetLeft(a); }); break;
    case 1: Call(AK, Name("top", s, p), fEdges, [&] { r->SetTop(b); }); break;
    case 2: Call(AK, Name("right", s, p), fEdges, [&] { r->SetRight(a); }); break;
    case 3: Call(AK, Name("bottom", s, p), fEdges, [&] { r->SetBottom(b); }); break;
    case 4: {
      const TZRDXRect box(float(W.In->Float()), float(W.In->Float()), float(W.In->Float()), float(W.In->Float()));
      Call(AK, Name("rectangle", s, p), fEdges, [&] { r->SetRectangle(box); });
      break;
    }
    case 5: {
      bool on = false;
      const TOutcome o = Call(AK, Name("symmetric", s, p), fNone, [&] { r->SetSymetricScale(on = W.In->Bool()); });
      if (Whole(o) && Known(s)) CALLFUZZ_RULE(r->SymetricScale() == on, "a rectangle's symmetric scaling");
      break;
    }
    case 6: {
      TZRPaperTripWire *wire = nullptr;
      if (!W.In->Nil())
        wire = static_cast<TZRPaperTripWire *>(p.GetObjectByClass(W.In->Byte() % 4, &IsPaperClass<TZRPaperTripWire>));
      bool placed = false;
      double at = 0;
      const TOutcome o = Call(AK, Name("moving line", s, p), fNone, [&] {
        r->SetMovingLine(wire);
        if ((placed = W.In->Bool())) r->SetPosOnLine(at = W.In->Float());
      });
      if (placed && Whole(o) && Known(s)) CALLFUZZ_RULE(Same(r->PosOnLine(), at), "a rectangle's place on its wire");
      break;
    }
    default: {
      // The saved edges are the rectangle's (in pixels, or in metadata units through the paper), both forms.
      bool virtualForm = false;
      ZRPtr<IZRData> edges, coords;
      const TOutcome o = Call(AK, Name("rectangle save", s, p), fNone, [&] {
        edges = r->SaveToZRData(virtualForm = W.In->Bool());
        coords = r->SaveCoordsToArrayZRData();
      });
      if (Whole(o) && Known(s) && r->FCorners[0]) {
        constexpr int32_t kMissing = INT32_MIN + 7;
        const TPoint lt{r->Left(), r->Top()}, rb{r->Right(), r->Bottom()};
        const TZRDXRect box = r->Rectangle();
        CALLFUZZ_RULE(box.FLeft == float(lt.x) && box.FTop == float(lt.y) && box.FRight == float(rb.x) &&
                          box.FBottom == float(rb.y),
                      "a rectangle's box is not its edges");
        const TPoint vlt = p.GetVirtualPoint(lt.x, lt.y), vrb = p.GetVirtualPoint(rb.x, rb.y);
        const TPoint wantLt = virtualForm ? vlt : lt, wantRb = virtualForm ? vrb : rb;
        CALLFUZZ_RULE(edges && edges->ReadInteger("Left", kMissing) == wantLt.x && edges->ReadInteger("Top", kMissing) == wantLt.y &&
                          edges->ReadInteger("Right", kMissing) == wantRb.x && edges->ReadInteger("Bottom", kMissing) == wantRb.y,
                      "a rectangle saved other edges than its own");
        CALLFUZZ_RULE(coords && coords->ReadInteger("X0", kMissing) == vlt.x && coords->ReadInteger("Y0", kMissing) == vlt.y &&
                          coords->ReadInteger("X1", kMissing) == vrb.x && coords->ReadInteger("Y1", kMissing) == vrb.y,
                      "a rectangle saved other corners than its own");
      }
      break;
    }
    }
    return;
  }
  if (auto *w = dynamic_cast<TZRPaperTripWire *>(s)) {
    switch (kind % 7) {
    case 0: Call(AK, Name("new point", s, p), fNone, [&] { w->SetNewPoint(a, b); }); break;
    case 1: {
      const std::string rtl = W.In->Text(), ltr = W.In->Text();
      // An empty name keeps the name held; a counter shown or hidden by its name.
      const std::string wantRtl = rtl.empty() ? w->FRTLName : rtl, wantLtr = ltr.empty() ? w->FLTRName : ltr;
      bool show = false, visible = false;
      const TOutcome r = Call(AK, Name("counter names", s, p), fNone, [&] {
        w->SetCounterNames(show = W.In->Bool(), rtl, ltr);
        w->SetCounterVisible(wantRtl, visible = W.In->Bool());
      });
      if (Whole(r) && Known(s)) {
        CALLFUZZ_RULE(w->FRTLName == wantRtl && w->FLTRName == wantLtr && w->FShowCounterNames == show &&
                          w->FRTLVisible == visible && (wantLtr != wantRtl || w->FLTRVisible == visible),
                      "a wire's counter names are not what they were set to");
        // The names drawn: both counters hidden write no pixel.
        const bool hidden = !w->FRTLVisible && !w->FLTRVisible;
        const uint64_t before = TargetSum();
        const TOutcome d = Call(AK, Name("counter names drawn", s, p), fPaint | fPartial,
                                [&] { w->DrawCounterNames(Device->DX.get(), w->FRTLName, w->FLTRName); });
        if (hidden && Whole(d)) CALLFUZZ_RULE(TargetSum() == before, "a wire drew the names of hidden counters");
      }
      break;
    }
    case 2: {
      TZRDirectXResourceIDArray icons(size_t(W.In->Byte() % 5), -1);
      TZRColorArray colours(size_t(W.In->Byte() % 5), 0xFF00FF00);
      // Two calls, each held to the rules on its own: a second that fails keeps what the first did.
      // The wire keeps copies: what it reads back is what it was given, or none for nil.
      const TZRDirectXResourceIDArray *givenIcons = nullptr;
      const TZRColorArray *givenColours = nullptr;
      TOutcome r = Call(AK, Name("icons", s, p), fNone, [&] { w->SetLineIcons(givenIcons = W.In->Nil() ? nullptr : &icons); });
      if (Whole(r) && Known(s))
        CALLFUZZ_RULE(givenIcons ? w->LineIcons() && *w->LineIcons() == icons && &*w->LineIcons() != &icons : !w->LineIcons(),
                      "a wire's icons are not a copy of those it was given");
      r = Call(AK, Name("colours", s, p), fNone, [&] { w->SetLineColors(givenColours = W.In->Nil() ? nullptr : &colours); });
      if (Whole(r) && Known(s))
        CALLFUZZ_RULE(givenColours ? w->LineColors() && *w->LineColors() == colours : !w->LineColors(),
                      "a wire's colours are not a copy of those it was given");
      break;
    }
    case 3: {
      int32_t sections = 0;
      const TOutcome r = Call(AK, Name("longest", s, p), fNone, [&] {
        sections = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(0, 6);
        w->SetMaxLength(sections);
      });
      // Read back as points: one more than the sections (the largest Integer stays itself).
      if (Whole(r) && Known(s))
        CALLFUZZ_RULE(w->MaxLength() == (sections == INT32_MAX ? INT32_MAX : sections + 1),
                      "a wire's longest is not the sections it was given");
      break;
    }
    case 4: {
      TZRTripWireForbieddenDirection dir{};
      bool v[4] = {};
      const TOutcome r = Call(AK, Name("arrows", s, p), fNone, [&] {
        w->SetForbiddenDirection(dir = W.In->Enum<TZRTripWireForbieddenDirection>(twfBoth, twfRightToLeft));
        w->SetShowForbiddenDirections(v[0] = W.In->Bool());
        w->SetRenderTag(v[1] = W.In->Bool());
        w->SetLargeArrows(v[2] = W.In->Bool());
        w->SetHideGrantedDirection(v[3] = W.In->Bool());
      });
      if (Whole(r) && Known(s))
        CALLFUZZ_RULE(w->ForbiddenDirection() == dir && w->ShowForbiddenDirections() == v[0] && w->RenderTag() == v[1] &&
                          w->LargeArrows() == v[2] && w->HideGrantedDirection() == v[3],
                      "a wire's arrows are not what they were set to");
      break;
    }
    case 5: {
      int32_t n = 0;
      Call(AK, Name("wire save", s, p), fNone, [&] {
        (void)w->SaveCoordsToZRData(n);
        CALLFUZZ_RULE(n == w->GetPointCount(), "a wire's saved point count");
        (void)w->SaveCoordsToArrayZRData(n);
      });
      break;
    }
    default: {
      const ZRPtr<IZRData> node = NodeOrNil(W.In->Bool() ? PointsNode(Points(true)) : SectionsNode(Points(true)));
      Call(AK, Name("wire load", s, p), fMayRaise, [&] {
        if (W.In->Bool())
          w->LoadCoordsFromZRData(node, W.In->Bool());
        else
          w->LoadCoordsFromArrayZRData(node, W.In->Bool());
      });
      break;
    }
    }
    return;
  }
  if (auto *poly = dynamic_cast<TZRPaperPolygon *>(s)) {
    switch (kind % 6) {
    case 0: Call(AK, Name("new point", s, p), fNone, [&] { poly->SetNewPoint(a, b); }); break;
    case 1: {
      uint32_t c[3] = {};
      const TOutcome r = Call(AK, Name("colours", s, p), fNone, [&] {
        poly->SetColor(c[0] = W.In->U32());
        poly->SetInactiveColor(c[1] = W.In->U32());
        poly->SetInactiveBorderColor(c[2] = W.In->U32());
      });
      if (Whole(r) && Known(s))
        CALLFUZZ_RULE(poly->Color() == c[0] && poly->InactiveColor() == c[1] && poly->InactiveBorderColor() == c[2],
                      "a polygon's colours are not what they were set to");
      break;
    }
    case 2: Call(AK, Name("polygon save", s, p), fNone, [&] {
        (void)poly->SaveToArray(W.In->Bool());
        (void)poly->SaveToZRData(W.In->Bool());
      });
      break;
    case 3: {
      const ZRPtr<IZRData> node = NodeOrNil(PointsNode(Points(true)));
      Call(AK, Name("polygon load", s, p), fMayRaise, [&] { poly->LoadFromZRData(node, W.In->Bool()); });
      break;
    }
    case 4: {
      TBitmap bitmap(W.In->Byte() % 64, W.In->Byte() % 64, pf32bit);
      Call(AK, Name("into a bitmap", s, p), fPartial, [&] {
        poly->DrawToBitmap(W.In->Nil() ? nullptr : Device->DX.get(), bitmap, W.In->Bool(), AnyPoint());
      });
      break;
    }
    default:
      if (auto *arrow = dynamic_cast<TZRPaperArrow *>(poly)) {
        const std::vector<TPoint> box = Points(false);
        switch (W.In->Byte() % 3) {
        case 0: {
          uint8_t mode = 0;
          const TOutcome r = Call(AK, Name("arrow mode", s, p), fNone, [&] { arrow->SetRenderMode(mode = W.In->Byte()); });
          if (Whole(r) && Known(s)) CALLFUZZ_RULE(arrow->RenderMode() == mode, "an arrow's modes are not those it was given");
          break;
        }
        case 1: Call(AK, Name("arrow end", s, p), fNone, [&] { arrow->SetEndPoint(a, b); }); break;
        default: {
          const D3DXVECTOR2 was = arrow->Dir();
          const TOutcome r = Call(AK, Name("arrow outline", s, p), fNone, [&] { arrow->ComputeArrowPoints(box); });
          // The direction runs from the middle of the base side (points 3, 2) to the middle of the end side (0, 1),
          // each middle to within half a pixel; a box of fewer than four points leaves it.
          if (Whole(r) && Known(s)) {
            constexpr double kExact = 1 << 22;
            bool exact = true;
            for (const TPoint &q : box) exact = exact && std::fabs(q.x) < kExact && std::fabs(q.y) < kExact;
            const D3DXVECTOR2 dir = arrow->Dir();
            if (box.size() < 4) {
              CALLFUZZ_RULE(Same(dir.x, was.x) && Same(dir.y, was.y), "an arrow turned by a box of fewer than four");
            } else if (exact) {
              const double wx = (double(box[0].x) + box[1].x) / 2 - (double(box[3].x) + box[2].x) / 2;
              const double wy = (double(box[0].y) + box[1].y) / 2 - (double(box[3].y) + box[2].y) / 2;
              CALLFUZZ_RULE(std::fabs(dir.x - wx) <= 1 && std::fabs(dir.y - wy) <= 1,
                            "an arrow's direction is not from its base to its end");
            }
          }
          break;
        }
        }
      }
      break;
    }
    return;
  }
  if (auto *k = dynamic_cast<TZRPaperPerspctiveCalibrator *>(s); k && kind % 12 == 11) {
    switch (W.In->Byte() % 3) {
    case 0: {
      bool on = false;
      const TOutcome r = Call(AK, Name("arrow visible", s, p), fNone, [&] { k->SetArrowVisible(on = W.In->Bool()); });
      if (Whole(r) && Known(s)) CALLFUZZ_RULE(k->ArrowVisible() == on, "a calibrator's arrow is not shown as it was set");
      break;
    }
    case 1: {
      const bool on = W.In->Bool();
      auto handler = [AK, k](void *ASender) {
        TCallee callee;
        CALLFUZZ_RULE(ASender == k, "a render handler was not told of its calibrator");
        Act(AK, cxRender, k);
      };
      Call(AK, Name("render handlers", s, p), fNone, [&] {
        k->FOnStartRender = on ? TNotifyEvent(handler) : nullptr;
        k->FOnEndRender = W.In->Bool() ? TNotifyEvent(handler) : nullptr;
      });
      break;
    }
    default: {
      // The tips in metadata units: tip A stands on the start of side A, tip B on the end of side B (of side A for
      // an upward calibration), each its height vector long, both put through the paper's own mapping.
      TPoint got[4] = {};
      const TOutcome r = Call(AK, Name("heights", s, p), fNone, [&] {
        got[0] = k->HeightVecAStartVirtual();
        got[1] = k->HeightVecBStartVirtual();
        got[2] = k->HeightVecAEndVirtual();
        got[3] = k->HeightVecBEndVirtual();
        (void)k->IsRectangular();
      });
      if (Whole(r) && Known(s) && k->HasCorners()) {
        const TZRPaperPoint *baseA = k->FStartLineA, *baseB = k->IsUpCalibration() ? k->FEndLineA : k->FEndLineB;
        auto tip = [&p](const TZRPaperPoint *ABase, const D3DXVECTOR2 &AVec) {
          const float x = float(ABase->X()) + AVec.x, y = float(ABase->Y()) + AVec.y;
          return p.GetVirtualPoint(SafeRound(x), SafeRound(y));
        };
        const TPoint want[4] = {p.GetVirtualPoint(baseA->X(), baseA->Y()), p.GetVirtualPoint(baseB->X(), baseB->Y()),
                                tip(baseA, k->HeightVecA()), tip(baseB, k->HeightVecB())};
        for (int i = 0; i < 4; ++i)
          CALLFUZZ_RULE(got[i] == want[i], "a calibrator's tip " + std::to_string(i) + " in metadata units is " +
                                               std::to_string(got[i].x) + "," + std::to_string(got[i].y) + ", not " +
                                               std::to_string(want[i].x) + "," + std::to_string(want[i].y));
      }
      break;
    }
    }
    return;
  }
  if (auto *c = dynamic_cast<TZRPaperPerspctivedDirection *>(s)) {
    const std::string name = W.In->Word({"Fixed", "Zone", "Far", "added 1", "added 2", ""});
    switch (kind % 12) {
    case 0: Call(AK, Name("first end point", s, p), fNone, [&] { c->SetFirstEndPoint(a, b); }); break;
    case 1: {
      // Metadata widths: in pixels, the width over the paper's 10000 units of its owner's width, to the nearest.
      int32_t top = 0, bottom = 0;
      const TOutcome r = Call(AK, Name("strip widths", s, p), fNone, [&] {
        c->SetTopLineWidth(top = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(0, 600));
        c->SetBottomLineWidth(bottom = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(0, 600));
      });
      if (Whole(r) && Known(s)) {
        const double owner = p.GetOwnerWidth();
        for (const auto &[given, got] : {std::pair{top, c->TopLineWidth()}, std::pair{bottom, c->BottomLineWidth()}})
          if (given >= 0 && given <= 10000)
            CALLFUZZ_RULE(std::fabs(got - given * owner / 10000.0) <= 0.5 + 1e-9,
                          "a strip of " + std::to_string(given) + " metadata units is " + std::to_string(got) +
                              " pixels wide on a paper " + std::to_string(owner) + " wide");
      }
      break;
    }
    case 2: Call(AK, Name("add a band", s, p), fNone, [&] {
        TZRCalibrationObject *band = c->AddCalibration(name, W.In->Bool(), W.In->Bool());
        if (band && W.In->Bool()) band->SetEnabled(true);
      });
      break;
    case 3: {
      // A nil band is refused; a name already held keeps its band and returns it.
      const bool nil = W.In->Nil();
      TZRCorridorBand *held = c->FindBand(name);
      const int32_t bands = c->BandCount();
      TZRCorridorBand *kept = nullptr;
      std::unique_ptr<TZRCorridorBand> band = nil ? nullptr : std::make_unique<TCallerBand>(AK, c);
      TZRCorridorBand *given = band.get();
      const TOutcome r = Call(AK, Name("insert a band", s, p), RefusesIf(nil), [&] { kept = c->InsertBand(name, std::move(band)); });
      if (!r.Raised && W.Acts == 0 && Known(c)) {
        CALLFUZZ_RULE(kept == (held ? held : given), "InsertBand returns the band kept under the name");
        CALLFUZZ_RULE(c->BandCount() == bands + (held ? 0 : 1), "InsertBand adds a band only under a new name");
      }
      break;
    }
    case 7: {
      // The bands by name: the first band of that name, as a calibration band when it is one.
      TZRCorridorBand *first = nullptr;
      for (const auto &[n, b] : c->FCalibrationLines)
        if (n == name) {
          first = b.get();
          break;
        }
      TZRCorridorBand *found = nullptr;
      TZRCalibrationObject *calibration = nullptr;
      Call(AK, Name("find a band", s, p), fNoMove, [&] {
        found = c->FindBand(name);
        calibration = c->GetCalibrationObject(name);
      });
      if (W.Acts == 0 && Known(c)) {
        CALLFUZZ_RULE(found == first, "FindBand finds the first band of the name");
        CALLFUZZ_RULE(calibration == dynamic_cast<TZRCalibrationObject *>(first),
                      "GetCalibrationObject is the band of the name when it is a calibration band");
      }
      break;
    }
    case 4: {
      // The first band of the name takes both (the caller's own bands keep their own state).
      bool enable = false, visible = false;
      const TOutcome r = Call(AK, Name("band state", s, p), fNone, [&] {
        c->SetCalibrationState(name, enable = W.In->Bool());
        c->SetCalibrationVisible(name, visible = W.In->Bool());
      });
      if (Whole(r) && Known(s))
        if (TZRCalibrationObject *band = c->GetCalibrationObject(name))
          CALLFUZZ_RULE(band->Name() == name && band->Enabled() == enable && band->Visible() == visible,
                        "band '" + name + "' is not in the state it was set to");
      break;
    }
    case 5: {
      const TOutcome r = Call(AK, Name("corridor save", s, p), fNone, [&] {
        (void)c->SaveToZRData();
        (void)c->GetTopCounterPolygon();
        (void)c->GetBottomCounterPolygon();
        (void)c->Valid();
      });
      // The corners in metadata units: each corner point through the paper's mapping.
      if (Whole(r) && Known(s) && c->HasCorners()) {
        const TZRPaperPoint *corners[4] = {c->FStartLineA, c->FStartLineB, c->FEndLineA, c->FEndLineB};
        const TPoint got[4] = {c->StartLineA(), c->StartLineB(), c->EndLineA(), c->EndLineB()};
        for (int i = 0; i < 4; ++i)
          CALLFUZZ_RULE(got[i] == p.GetVirtualPoint(corners[i]->X(), corners[i]->Y()),
                        "corridor corner " + std::to_string(i) + " in metadata units");
      }
      break;
    }
    case 6: {
      const ZRPtr<IZRData> node = NodeOrNil(PointsNode(Points(true, 4)));
      Call(AK, Name("corridor load", s, p), fMayRaise | fEdges, [&] { c->LoadFromZRData(node); });
      break;
    }
    default: {
      // One band's own calls.
      if (c->FCalibrationLines.empty()) break;
      TZRCorridorBand *band = c->FCalibrationLines[size_t(W.In->Pick(int(c->FCalibrationLines.size())))].second.get();
      auto *k = dynamic_cast<TZRCalibrationObject *>(band);
      if (!k) break;
      const double v = W.In->Float();
      const uint8_t bandOp = W.In->Byte() % 10;
      switch (bandOp) {
      case 0:
      case 1: {
        // Taken only strictly between 0 and 1 and where the band then lies inside the corridor; else kept.
        const bool sideA = bandOp == 0;
        const double was = sideA ? k->PercentA() : k->PercentB();
        bool insideWithV = false;
        if (v > 0 && v < 1) {
          double &side = sideA ? k->FPercentA : k->FPercentB;
          side = v;
          insideWithV = BandInsideCorridor(*c, *k);
          side = was;
        }
        const TOutcome r = Call(AK, Name(sideA ? "band percent A" : "band percent B", s, p), fNone,
                                [&] { sideA ? k->SetPercentA(v) : k->SetPercentB(v); });
        if (Whole(r) && Known(s) && c->GetCalibrationObject(k->Name()) == k) {
          const double now = sideA ? k->PercentA() : k->PercentB();
          CALLFUZZ_RULE(Same(now, insideWithV ? v : was), std::string("a band's fraction ") + (sideA ? "A" : "B") +
                                                              " given " + std::to_string(v) + " is " +
                                                              std::to_string(now) + " (was " + std::to_string(was) + ")");
        }
        break;
      }
      case 2:
      case 3: {
        const bool enabled = bandOp == 2;
        bool on = false;
        const TOutcome r = Call(AK, Name(enabled ? "band enabled" : "band visible", s, p), fNone, [&] {
          on = W.In->Bool();
          enabled ? k->SetEnabled(on) : k->SetVisible(on);
        });
        if (Whole(r) && Known(s) && c->GetCalibrationObject(k->Name()) == k)
          CALLFUZZ_RULE((enabled ? k->Enabled() : k->Visible()) == on, "a band's state is not what it was set to");
        break;
      }
      case 4: {
        ZRPtr<IZRData> top = k->SaveTopLine(), bottom = k->SaveBottomLine(), centre = k->SaveCenterLine();
        Call(AK, Name("band load", s, p), fMayRaise, [&] {
          if (W.In->Bool())
            k->LoadAsCenterLine(W.In->Nil() ? nullptr : centre);
          else
            k->LoadAsPoly(W.In->Nil() ? nullptr : top, bottom);
        });
        break;
      }
      case 5: Call(AK, Name("band fit", s, p), fNone, [&] { k->FitToCorridor(); }); break;
      case 6: Call(AK, Name("band follows side A", s, p), fNone, [&] { W.In->Bool() ? k->UpDateA() : k->UpDateB(); }); break;
      case 7: {
        W.Forced = true;
        bool took = false;
        const bool enabled = k->Enabled();
        const TOutcome r = Call(AK, Name("band press", s, p), fNone, [&] { took = k->OnMouseDown(a, b); });
        // A disabled band takes no press; one that takes it says what it started.
        if (Whole(r) && Known(s) && c->GetCalibrationObject(k->Name()) == k)
          CALLFUZZ_RULE(enabled ? took == (k->Mode() != TZRCalibrationObject::cbNone) : !took,
                        "a band's press answer and its mode disagree");
        break;
      }
      case 8: Call(AK, Name("band draw", s, p), fPaint, [&] { k->Draw(W.In->Nil() ? nullptr : Device->DX.get()); }); break;
      default: {
        TCursor cursor = crDefault;
        Call(AK, Name("band cursor", s, p), fNone, [&] { k->SetMouseCursor(a, b, cursor); });
        break;
      }
      }
      break;
    }
    }
    return;
  }
  if (auto *d = dynamic_cast<TZRPaperDot *>(s))
    Call(AK, Name("dot point", s, p), fNone, [&] { (void)d->Point(); });
}

// The points a polygon reads from a node: its node items (a number among them is no point).
int32_t PointNodes(const ZRPtr<IZRData> &ANode) {
  int32_t n = 0;
  for (int32_t i = 0; i < ANode->GetCount(); ++i) n += ANode->GetDataType(i) == dtZRData;
  return n;
}

// A load of polygons; one polygon is added for each item present when it began (in the node form, nodes of three
// point nodes or more), whatever the caller's code does to the container meanwhile, unless it acted on the paper
// or the load raised.
void Load(int AK, bool AArrays) {
  TZRVirtualPaper *p = PaperOf(AK);
  ZRPtr<IZRData> data;
  int32_t expected = 0;
  switch (W.In->Byte() % 4) {
  case 0: data = AArrays ? p->SavePolysToArrayZRData(-1) : p->SavePolysToZRData(-1); break;
  case 1: data = nullptr; break;
  default: {
    data = NewZRData();
    const int n = W.In->Byte() % 6;
    for (int i = 0; i < n; ++i) {
      if (W.In->Chance(10))
        data->AddString("not a polygon");
      else if (AArrays)
        data->AddInt16Array(Int16Points(Points(true)));
      else
        data->AddZRData(PointsNode(Points(true)));
    }
  }
  }
  bool typed = true;
  for (int32_t i = 0; data && i < data->GetCount(); ++i) {
    const TZRDataType type = data->GetDataType(i);
    const bool fits = AArrays ? type == dtArray && data->GetArrayDataType(i) == dtInt16 : type == dtZRData;
    if (!fits) {
      typed = false;
      break;
    }
    expected += AArrays ? 1 : PointNodes(data->ReadZRData(i)) > 2;
  }
  const int32_t countBefore = p->GetObjectCount();
  W.Loading = data;
  const TOutcome r = Call(AK, AArrays ? "load arrays" : "load nodes", fMayRaise | fPartial, [&] {
    AArrays ? p->LoadPolysFromArrayZRData(data) : p->LoadPolysFromZRData(data);
  });
  W.Loading = nullptr;
  if (!r.Raised && W.Acts == W.LoadActs && typed && PaperOf(AK))
    CALLFUZZ_RULE(PaperOf(AK)->GetObjectCount() - countBefore == expected,
                  "a load added " + std::to_string(PaperOf(AK)->GetObjectCount() - countBefore) + " polygons for " +
                      std::to_string(expected) + " items");
}

void PaperCall(int AK) {
  TZRVirtualPaper *p = PaperOf(AK);
  const uint8_t op = W.In->Byte();
  switch (op % 48) {
  case 0:
  case 1:
  case 2: {
    const int kind = W.In->Byte();
    Call(AK, "add shape " + std::to_string(kind % 23), fMayRaise, [&] { AddShape(AK, kind); });
    break;
  }
  case 3: {
    const int32_t n = p->GetObjectCount();
    TZRPaperPoints *s = n && !W.In->Nil() ? p->GetObject(W.In->Pick(n)) : nullptr;
    if (W.In->Chance(8)) s = p->CreatingObject();
    Call(AK, "select " + std::to_string(s ? p->IndexOfObject(s) : -1), fNoMove, [&] { p->SetSelected(s); });
    break;
  }
  case 4: {
    const int32_t layer = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(-1, p->LayerCount());
    const bool first = W.In->Bool();
    const std::string name = "current layer " + std::to_string(layer) + (first ? " selecting its first" : "");
    if (layer >= p->LayerCount())
      Refused(AK, name, [&] { p->SetCurrentLayer(layer, first); });
    else
      Call(AK, name, fNoMove, [&] { p->SetCurrentLayer(layer, first); });
    break;
  }
  case 5:
    if (p->LayerCount() < 6) Call(AK, "add a layer", fNoMove, [&] { p->AddLayer(); });
    break;
  case 6:
    if (p->LayerCount() == 1)
      Refused(AK, "delete the only layer", [&] { p->DeleteCurrentLayer(); });
    else
      Call(AK, "delete the current layer", fNone, [&] { p->DeleteCurrentLayer(); });
    break;
  case 7:
    Call(AK, "delete the current layer's shapes", fNone, [&] { p->DeleteObjectsInCurrentLayer(); });
    break;
  case 8: {
    // A listed shape, none, the shape being drawn, or a shape of the other paper.
    const int32_t n = p->GetObjectCount();
    TZRPaperPoints *s = n ? p->GetObject(W.In->Pick(n)) : nullptr;
    const int how = W.In->Byte() % 8;
    if (how == 0) s = nullptr;
    if (how == 1) s = p->CreatingObject();
    if (how == 2 && PaperOf(1 - AK) && PaperOf(1 - AK)->GetObjectCount())
      s = PaperOf(1 - AK)->GetObject(W.In->Pick(PaperOf(1 - AK)->GetObjectCount()));
    if (!s)
      Refused(AK, "delete nothing", [&] { p->Delete(nullptr, W.In->Bool()); });
    else
      Call(AK, "delete " + std::to_string(p->IndexOfObject(s)), fNone, [&] { p->Delete(s, W.In->Bool()); });
    break;
  }
  case 9:
    Call(AK, "delete the selected", fNone, [&] { p->DeleteSelected(); });
    break;
  case 10:
    if (W.In->Chance(3)) {
      Call(AK, "clear", fNone, [&] { p->Clear(); });
    }
    break;
  case 11: {
    const TOutcome r = Call(AK, "clear the selection list", fNoMove, [&] { p->ClearSelectionList(); });
    // A list of the caller's over this paper, built at the first shape's first point and stepped back once round
    // and one more: each step is the entry before the last (wrapping), none in an empty list. The caller's code
    // stays idle meanwhile (the build asks the shapes' hit tests).
    if (Whole(r) && PaperOf(AK) == p && p->GetObjectCount() > 0) {
      const bool deeds = W.Deeds;
      W.Deeds = false;
      TZRSelectionList list(p);
      const TZRPaperPoints *first = p->GetObject(0);
      const TPoint at = first->GetPointCount() ? first->GetIntPointByIndex(0) : TPoint{0, 0};
      list.Build(at.x, at.y);
      W.Deeds = deeds;
      const int32_t n = list.Count();
      CALLFUZZ_RULE(n <= p->GetObjectCount(), "a selection list of more shapes than its paper");
      int32_t active = list.ActiveIndex();
      for (int32_t k = 0; k <= n; ++k) {
        const TZRPaperPoints *entry = list.Prev();
        if (n == 0) {
          CALLFUZZ_RULE(!entry, "a step back in an empty selection list");
          break;
        }
        active = active - 1 < 0 ? n - 1 : active - 1;
        CALLFUZZ_RULE(list.ActiveIndex() == active && entry == list.GetObjectByIndex(active),
                      "a step back in a selection list is not to the entry before");
      }
    }
    break;
  }
  case 12: {
    const auto mode = W.In->Enum<TZRVirtualPaperMode>(pmDot, pmArrow);
    Call(AK, "mode " + std::to_string(int(mode)), fNoMove, [&] { p->SetMode(mode); });
    break;
  }
  case 13: {
    const int32_t i = W.In->Int();
    Call(AK, "lookups", fNone, [&] {
      (void)p->GetObject(i);
      (void)p->GetLine(i);
      (void)p->GetPolygon(i);
      (void)p->GetRectangle(i);
      (void)p->GetDirection(i);
      (void)p->GetObjectCountByLayer(i);
      (void)p->GetObjectByClass(i, &IsPaperClass<TZRPaperTripWire>);
      (void)p->GetLineByVirtualCoords(TPoint{VirtualCoord(), VirtualCoord()}, TPoint{VirtualCoord(), VirtualCoord()});
    });
    break;
  }
  case 14:
    Call(AK, "lookups by no class", fMayRaise, [&] {
      if (W.In->Bool())
        (void)p->GetObjectCountByClass(nullptr);
      else
        (void)p->GetObjectByClass(W.In->Int(), nullptr);
    });
    break;
  case 15: {
    TRect area{Coord(kW), Coord(kH), Coord(kW), Coord(kH)};
    if (W.In->Bool()) area = Rect(0, 0, kW, kH);
    Call(AK, "client area " + std::to_string(area.left) + "," + std::to_string(area.top) + "," +
                 std::to_string(area.right) + "," + std::to_string(area.bottom),
         fEdges, [&] { p->SetClientArea(area); });
    break;
  }
  case 16: {
    const double aspect = W.In->Bool() ? W.In->Float() : 0.5 + W.In->Byte() / 256.0;
    if (!TZRVirtualPaper::ValidImageAspect(aspect))
      Refused(AK, "image aspect " + std::to_string(aspect), [&] { p->SetImageAspect(aspect); });
    else
      Call(AK, "image aspect " + std::to_string(aspect), fEdges, [&] { p->SetImageAspect(aspect); });
    break;
  }
  case 17: {
    const double aspect = W.In->Float();
    Call(AK, "aspect without rescale", fNone, [&] { p->ChangeImageAspectWithoutReScale(aspect); });
    break;
  }
  case 18: {
    const TPoint q = AnyPoint();
    const std::vector<TPoint> pts = Points(false);
    Call(AK, "coordinates", fNone, [&] {
      (void)p->GetVirtualPoint(q.x, q.y);
      (void)p->GetCorrectedPointY(float(W.In->Float()));
      (void)p->PointsFromNormalizedRange(p->PointsToNormalizedRange(pts));
      (void)p->RectFromNormalizedRange(p->RectToNormalizedRange(TZRDXRect(p->GetClientArea())));
      (void)p->GetTransformedTextRect(D3DXVECTOR2(float(q.x), float(q.y)), TRect{q.x, q.y, q.y, q.x});
    });
    break;
  }
  case 19: Call(AK, "point correction", fNone, [&] { p->SetPointCorrection(W.In->Int(), W.In->Int()); }); break;
  case 20:
  case 21: {
    VideoFeatures.PolygonDrawType = TZRPolygonDrawType(W.In->Byte() % 3);
    VideoFeatures.StencilSupported = W.In->Bool();
    const int how = W.In->Byte() % 5;
    // A paint to a panel covers that panel: the paper's owner area is the panel's pixels.
    std::optional<TZRDXRect> panel;
    const TOutcome r = Call(AK, "paint " + std::to_string(how), fPaint | fPartial, [&] {
      switch (how) {
      case 0: Paint(AK); break;
      case 1: p->Paint(Device->DX.get()); break;
      case 2: p->Paint(nullptr, *(panel = TZRDXRect(p->GetClientArea()))); break;
      default:
        panel = TZRDXRect(float(Coord(kW)), float(Coord(kH)), float(Coord(kW)), float(Coord(kH)));
        p->Paint(Device->DX.get(), *panel);
        break;
      }
    });
    if (panel && Whole(r) && PaperOf(AK) == p) {
      const TRect want(*panel);
      const D3DRECT &area = p->OwnerArea();
      CALLFUZZ_RULE(area.x1 == want.left && area.y1 == want.top && area.x2 == want.right && area.y2 == want.bottom,
                    "a paint's owner area is not its panel");
    }
    break;
  }
  case 22: {
    VideoFeatures.SupportNonPow2 = W.In->Bool();
    const int how = W.In->Byte() % 4;
    // Small sizes, or sizes at the ends of the range (a bitmap that large cannot be made and is refused).
    static constexpr int32_t kHuge[] = {-1, INT_MIN, INT_MAX, 65536, 70000};
    const bool huge = W.In->Chance(8);
    const TPoint size = huge ? TPoint{W.In->PickOf(kHuge), W.In->PickOf(kHuge)}
                             : TPoint{W.In->Byte() % 65, W.In->Byte() % 65};
    Call(AK, "fill " + std::to_string(how), fPaint | fPartial | (huge ? fMayRaise : fNone), [&] {
      switch (how) {
      case 0: p->RenderPolysWithStencil(); break;
      case 1: p->RenderPolysWithBitmap(); break;
      case 2: (void)p->CreateBitmapFromPolygons(size); break;
      case 3: p->RenderPolysDependOnHardware(TZRDXRect(p->GetClientArea())); break;
      default: p->CreateBitmapTextureFromBitmap(); break;
      }
    });
    break;
  }
  case 23: {
    TZRDirectX *dx = nullptr;
    const TOutcome r = Call(AK, "device", fNone, [&] {
      dx = W.In->Nil() ? nullptr : Device->DX.get();
      p->SetDirectX(dx, W.In->Bool());
    });
    if (Whole(r) && PaperOf(AK) == p) CALLFUZZ_RULE(p->DirectX() == dx, "the paper does not draw to the device it was given");
    break;
  }
  case 24: {
    std::vector<D3DXVECTOR2> corners;
    for (int i = W.In->Byte() % 6; i > 0; --i) corners.emplace_back(float(W.In->Float()), float(W.In->Float()));
    Call(AK, "stencil texture corners", fNone, [&] { p->SetStencilTextureCoors(corners); });
    break;
  }
  case 25: Call(AK, "zoomable", fNone, [&] { p->SetZoomableMode(W.In->Bool()); }); break;
  case 26: {
    const float zoom = W.In->Bool() ? float(W.In->Float()) : 0.25f * float(1 + W.In->Byte() % 16);
    Call(AK, "zoom " + std::to_string(zoom), fNone, [&] { p->SetZoomFactor(zoom); });
    break;
  }
  case 27: {
    D3DVIEWPORT9 port{0, 0, DWORD(kDeviceW), DWORD(kDeviceH), 0, 1};
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1;
    if (W.In->Bool()) m._11 = float(W.In->Float());
    Call(AK, "transform", fNone, [&] { p->SetPaperTransform(W.In->Nil() ? nullptr : Device->DX.get(), port, m, m, m); });
    Device->DX->D3DDevice()->SetViewport(&port);
    break;
  }
  case 28: {
    const auto kind = W.In->Enum<TZRVirtualPaperMode>(pmDot, pmArrow);
    const int32_t most = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(0, 20);
    const std::string name = "most of kind " + std::to_string(int(kind));
    if (kind >= ZRPaperModeCount)
      Refused(AK, name, [&] { p->SetMaxObjectCount(kind, most); });
    else
      Call(AK, name, fNone, [&] { p->SetMaxObjectCount(kind, most); });
    break;
  }
  case 29: {
    int32_t most = 0;
    const TOutcome r = Call(AK, "most shapes", fNone, [&] {
      most = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(0, 40);
      p->SetMaxObject(most);
    });
    if (Whole(r) && PaperOf(AK) == p) CALLFUZZ_RULE(p->MaxObject() == most, "the most shapes is not what it was set to");
    break;
  }
  case 30: {
    // Each setting read back as it was given.
    bool v[6] = {};
    TPoint at{};
    const TOutcome r = Call(AK, "flags", fNone, [&] {
      p->SetUseDefaultPos(v[0] = W.In->Bool());
      p->SetDefaultPos(at = AnyPoint());
      p->SetForceRenderPolys(v[1] = W.In->Bool());
      p->SetStencilTextureMode(v[2] = W.In->Bool());
      p->SetUseCurrentTexture(v[3] = W.In->Bool());
      p->SetInvertPolygonMode(v[4] = W.In->Bool());
      p->SetJustSameRender(v[5] = W.In->Bool());
    });
    if (Whole(r) && PaperOf(AK) == p)
      CALLFUZZ_RULE(p->UseDefaultPos() == v[0] && p->DefaultPos() == at && p->ForceRenderPolys() == v[1] &&
                        p->StencilTextureMode() == v[2] && p->UseCurrentTexture() == v[3] &&
                        p->InvertPolygonMode() == v[4] && p->JustSameRender() == v[5],
                    "the paper's settings are not what they were set to");
    break;
  }
  case 31:
  case 32: {
    const bool same = op % 48 == 31;
    bool on = false;
    const TOutcome r = Call(AK, same ? "same kind selects" : "hold inside", same ? fNoMove : fNone, [&] {
      on = W.In->Bool();
      same ? p->SetJustSameSelection(on) : p->SetHoldObjectsInsideClientArea(on);
    });
    if (Whole(r) && PaperOf(AK) == p)
      CALLFUZZ_RULE((same ? p->JustSameSelection() : p->HoldObjectsInsideClientArea()) == on,
                    "a setting of the paper is not what it was set to");
    break;
  }
  case 33: {
    float size = 0;
    const TOutcome r = Call(AK, "direction size", fNone, [&] { p->SetDefaultDirectionSize(size = float(W.In->Float())); });
    if (Whole(r) && PaperOf(AK) == p)
      CALLFUZZ_RULE(Same(p->DefaultDirectionSize(), size), "the direction size is not what it was set to");
    break;
  }
  case 34:
  case 35: {
    const int which = W.In->Byte() % 6;
    const bool on = !W.In->Chance(4);
    const TOutcome r = Call(AK, std::string("handler ") + std::to_string(which) + (on ? " on" : " off"), fNone,
                            [&] { SetHandler(AK, which, on); });
    if (Whole(r) && PaperOf(AK) == p) {
      const bool set[] = {bool(p->OnCreateObject()),      bool(p->OnSelectionChange()), bool(p->OnAfterCreateObject()),
                          bool(p->OnBeforeDeleteObject()), bool(p->OnLayerChange()),     bool(p->OnAfterStencilClear())};
      CALLFUZZ_RULE(set[which] == on, "a handler of the paper is not the one it was given");
    }
    break;
  }
  case 36: {
    const int32_t layer = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(-1, p->LayerCount());
    Call(AK, "save polygons", fNone, [&] {
      const ZRPtr<IZRData> nodes = p->SavePolysToZRData(layer);
      const ZRPtr<IZRData> arrays = p->SavePolysToArrayZRData(layer);
      CALLFUZZ_RULE(nodes->GetCount() == arrays->GetCount(), "the two saved forms hold different counts");
      int32_t expected = 0;
      for (int32_t i = 0; i < p->GetObjectCount(); ++i)
        expected += dynamic_cast<TZRPaperPolygon *>(p->GetObject(i)) && (layer == -1 || p->GetObject(i)->Layer() == layer);
      CALLFUZZ_RULE(nodes->GetCount() == expected, "the saved polygons are not the paper's");
      (void)p->SavePolysToArrayZRData(layer, W.In->Enum<TZRRotationType>(rt0, rt270), W.In->Int(), W.In->Int());
    });
    break;
  }
  case 37:
  case 38: Load(AK, op % 48 == 38); break;
  case 39: Call(AK, "texture tiling", fNone, [&] {
      W.In->Bool() ? SetPaperTextureTiling(W.In->Int()) : ResetPaperTextureTiling();
    });
    break;
  case 40: {
    const TPoint q = AnyPoint();
    const std::string label = W.In->Text();
    Call(AK, "labels", fPaint, [&] {
      p->RenderLabelForPoint(W.In->Nil() ? nullptr : Device->DX.get(), label, q, W.In->U32(), W.In->IntIn(-5, 100));
      p->RenderCenteredLabel(W.In->Nil() ? nullptr : Device->DX.get(), label, D3DXVECTOR2(float(q.x), float(q.y)),
                             TRect{10, 10, 10, 10}, W.In->Bool());
    });
    break;
  }
  case 41:
    // Many adds: a failure keeps those made before it.
    if (W.In->Chance(4)) Call(AK, "the scene", fPartial, [&] { Scene(AK); });
    break;
  default: ShapeCall(AK); break;
  }
}

// One mouse event on paper AK.
void MouseCall(int AK) {
  const uint8_t what = W.In->Byte() % 16;
  if (what < 4) {
    Down(AK, AnyButton(), W.In->Chance(8) ? ShiftStateOf(ssDouble) : AnyShift(), Aim(AK));
  } else if (what < 11) {
    Move(AK, W.In->Chance(8) ? AnyShift() : 0, Aim(AK));
  } else if (what < 14) {
    // One of the buttons held.
    const std::set<int> &held = W.Mouse[AK].Buttons;
    if (held.empty()) return;
    Up(AK, TMouseButton(*std::next(held.begin(), W.In->Pick(int(held.size())))), 0, Aim(AK));
  } else {
    // A right click, whole.
    const TPoint at = Aim(AK);
    Down(AK, mbRight, 0, at);
    Up(AK, mbRight, 0, at);
  }
}

void Step(int AMouseShare) {
  const int k = W.In->Chance(12) ? 1 : 0;
  if (!PaperOf(k)) NewPaper(k, W.In->Byte() % (ZRPaperModeCount + 2), W.In->Chance(8), !W.In->Chance(8));
  if (W.In->Byte() < AMouseShare) {
    MouseCall(k);
  } else {
    // Whatever comes between a press and its cancel is part of what the cancel is measured from; a call that sets
    // a rectangle's points or edges may leave it no rectangle for the drag to keep in order.
    for (TMouse &m : W.Mouse) {
      m.Pure = false;
      m.TakerOrdered = false;
      m.Unordered = true;
    }
    PaperCall(k);
    // Such a call (a load, a new point list) may change which points make the part a drag holds: the corner or
    // strip taken is the same, its points those the shape holds now. The drags to come may move those as well.
    for (int j = 0; j < kPapers; ++j) {
      TMouse &m = W.Mouse[j];
      const TZRVirtualPaper *p = PaperOf(j);
      if (!p || !m.Held || !m.Taker || m.Cancelled || !Listed(*p, m.Taker) || !m.Taker->Dragging()) continue;
      const TPart now = PartOfPress(*m.Taker, CallerBandTook);
      m.Part.Keys.insert(now.Keys.begin(), now.Keys.end());
      m.Part.AnyBand = m.Part.AnyBand || now.AnyBand;
      m.Part.AnyPoint = m.Part.AnyPoint || now.AnyPoint;
    }
  }
  ClearForced();
}

// ---- The three ways of reading an input ---------------------------------------------------------------------------

void Reset() {
  for (int k = 0; k < kPapers; ++k) {
    W.Dying[k] = true;
    W.Papers[k].reset();
    W.Dying[k] = false;
  }
  W.Mouse[0] = W.Mouse[1] = TMouse{};
  W.Depth = 0;
  W.Acts = 0;
  W.LoadActs = 0;
  W.Raised = false;
  W.Deeds = true;
  W.Failures = true;
  W.InPress = false;
  W.Loading = nullptr;
  W.OffLayer.clear();
  W.Forced = false;
  W.Names = 0;
  for (int k = 0; k < kPapers; ++k) W.Owners[k] = std::make_unique<TFuzzOwner>(k, kW, kH);
  VideoFeatures.PolygonDrawType = pdtStencil;
  VideoFeatures.StencilSupported = false;
  VideoFeatures.SupportNonPow2 = false;
  ResetPaperTextureTiling();
  ScreenCursor = crDefault;
  IDirect3DDevice9 *D = Device->DX->D3DDevice();
  D3DVIEWPORT9 port{0, 0, DWORD(kDeviceW), DWORD(kDeviceH), 0, 1};
  D->SetViewport(&port);
}

void RunCalls(TChoices &AIn, bool AScene) {
  W.In = &AIn;
  NewPaper(0, AIn.Byte() % (ZRPaperModeCount + 1), AIn.Chance(8), !AIn.Chance(8));
  if (AScene) Scene(0);
  const int mouseShare = 64 + AIn.Byte() % 128;
  for (int i = 0; i < kMaxCalls && AIn.More(); ++i) Step(mouseShare);
}

uint64_t SplitMix(uint64_t &AState) {
  uint64_t z = (AState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Mouse-heavy sequences drawn from a seed, each on a fresh scene: the caller's code idle, no allocation failing.
void RunSequences(TChoices &AIn) {
  uint64_t seed = AIn.U64();
  const int count = 1 + AIn.Byte() % 4;
  for (int s = 0; s < count; ++s) {
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t v = SplitMix(seed);
      for (size_t j = 0; j < 8; ++j) bytes[i + j] = uint8_t(v >> (8 * j));
    }
    TChoices sub(bytes.data(), bytes.size());
    W.In = &sub;
    W.Deeds = false;
    W.Failures = false;
    TTrail::Note("sequence " + std::to_string(s));
    NewPaper(0, sub.Byte() % ZRPaperModeCount, false, true);
    Scene(0);
    for (int e = 0; e < kSequenceEvents && PaperOf(0); ++e) Step(190);
    W.In = &AIn;
    Reset();
  }
}

// A press at every part of every shape (of one shape, when the input names one), two steps, then a release or a
// cancel; forwards or backwards over the shapes and their parts.
void RunTour(TChoices &AIn) {
  W.In = &AIn;
  W.Deeds = false;
  W.Failures = false;
  NewPaper(0, AIn.Byte() % ZRPaperModeCount, false, true);
  TZRVirtualPaper *p = PaperOf(0);
  Scene(0);
  // No shape is drawn out: a press that misses only clears the selection.
  p->SetMaxObject(p->GetObjectCount());
  const int32_t n = p->GetObjectCount();
  // Which shape (0xFF: all of them), which way, and the paper's options.
  const uint8_t which = AIn.Byte();
  const int32_t only = which == 0xFF ? n : which % n;
  const bool backwards = AIn.Bool();
  const uint8_t options = AIn.Byte();
  p->SetHoldObjectsInsideClientArea(options & 1);
  p->SetJustSameSelection(options & 2);
  const TPoint step1{int32_t(AIn.Byte() % 15) - 7 + 6, int32_t(AIn.Byte() % 15) - 7 + 4};
  const TPoint step2{int32_t(AIn.Byte() % 31) - 15 + 12, int32_t(AIn.Byte() % 31) - 15 - 9};
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = backwards ? n - 1 - k : k;
    if (only < n && i != only) continue;
    const size_t parts = Targets(*p->GetObject(i)).size();
    for (size_t u = 0; u < parts; ++u) {
      for (int ending = 0; ending < 2; ++ending) {
        // The shape's parts where they are now (an earlier drag may have moved them).
        const std::vector<TPoint> targets = Targets(*p->GetObject(i));
        const size_t t = backwards ? parts - 1 - u : u;
        if (t >= targets.size()) break;
        const TPoint at = targets[t], to1{at.x + step1.x, at.y + step1.y}, to2{at.x + step2.x, at.y + step2.y};
        Down(0, mbLeft, 0, at);
        Move(0, 0, to1);
        Move(0, 0, to2);
        if (ending == 1) {
          Down(0, mbRight, 0, to2);
          Up(0, mbRight, 0, to2);
        }
        Up(0, mbLeft, 0, to2);
        Move(0, 0, to1);
        if (p->GetObjectCount() != n) return;
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_paper", kDeviceW, kDeviceH);
  Device = &engine;
  TChoices in(AData, ASize);
  TTrail::Clear();
  Reset();
  IDirect3DDevice9 *D = engine.DX->D3DDevice();
  // Balance: what a paper makes in the engine (its mask texture) goes with it.
  TBalance balance;
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    balance.Count("the engine's textures", [mgr] { return int64_t(mgr->TextureCount()); });
    balance.Count("the engine's surfaces", [mgr] { return int64_t(mgr->SurfaceCount()); });
    balance.Count("the device's default-pool objects", [D] { return int64_t(SoftD3D9::LiveDefaultPoolObjects(D)); });
  }
  balance.Count("the caller's interfaces the shapes kept", [] { return gCallerInterfaces; });
  balance.Start();
  D->BeginScene();
  switch (in.Byte() % 4) {
  case 0: RunCalls(in, false); break;
  case 1: RunCalls(in, true); break;
  case 2: RunSequences(in); break;
  default: RunTour(in); break;
  }
  Reset();
  for (auto &owner : W.Owners) owner.reset();
  D->EndScene();
  balance.Check("once the input's papers are gone");
  return 0;
}
