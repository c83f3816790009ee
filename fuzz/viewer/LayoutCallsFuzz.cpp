// The camera layouts driven by their calls: two layouts and a loose cell, made every way a layout is made
// (empty, with an aspect, from a stored node, as a copy, from a bitmap), their cells set, divided, collapsed,
// swapped, deleted and added, spots marked and cycled, layouts saved, loaded (from whole, shortened and
// damaged nodes), assigned and given previous layouts, walked with the enumerator and the iterators while
// cells come and go; the predefined layouts built and freed. The layout's change handler does what the input
// says (read back, delete a cell, add one, free its layout, raise, call in again), and any call may have its
// Nth allocation fail.
//
// Beside each layout runs a model: its ID, name, aspect, the cells in order (rectangle, flags, IDs, spot
// data, panel indexes, whether the cell has its data node) and the spot list. After every call the layout
// read through its public calls equals the model; a call that raised because an allocation failed left the
// layout as it was; the handler sees the change complete. Queries (cells by index and by spot, empty cells,
// the biggest empty area, cameras on the layout and in spots, the cell on an edge, the next spot, the
// bandwidth rule) answer what the model answers. A saved layout loads back as the model's reloaded form
// (cells renumbered by position, the spot list rebuilt from the cells' flags); a shortened node loads with
// the documented defaults; a damaged one loads whole with the layout's invariants or raises with the layout
// as it was.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "runtime/data/ZRData.h"
#include "viewer/ZRLayout.h"
#include "viewer/ZRPredefinedLayouts.h"

namespace {

using namespace callfuzz;

constexpr int kLayouts = 2;
constexpr int kMaxCalls = 400;
// Cells one input may make or copy: the layouts, their previous layouts and every copy a call makes.
constexpr uint64_t kCellBudget = 4096;

// ---- The model --------------------------------------------------------------------------------------------

struct MCell {
  TZRDisplayPanelRect R;
  bool Empty = false;
  TGUID Site{}, Camera{};
  bool Spot = false;
  int32_t Show = -1;
  bool Enable = false;
  int32_t Prev = -1;
  int32_t Panel = 0;
  int32_t Ext = -1;
  bool Info = false;
  // The cell's layout is the one that holds it (not nil): marking it a spot changes that layout's spot list.
  bool Owned = true;
};

struct MLayout {
  TGUID ID{};
  std::string Name;
  std::vector<MCell> Cells;
  std::vector<int32_t> Spots;
  float Aspect = 0;
  bool Vertical = false;
  int32_t Current = -1;
  std::shared_ptr<MLayout> Prev; // set exactly while the layout has a previous layout
  // A load of a node without an ID is to give the layout a new one, which only the layout knows.
  bool FreshID = false;
};

uint64_t CellsOf(const MLayout &M) {
  return M.Cells.size() + (M.Prev ? CellsOf(*M.Prev) : 0);
}

// The form a save and a load give: cells numbered by position, each with its data node, the spot list rebuilt
// from the cells' flags in order.
MLayout Reloaded(const MLayout &M) {
  MLayout r;
  r.ID = M.ID;
  r.Name = M.Name;
  r.Aspect = M.Aspect;
  r.Vertical = M.Vertical;
  r.Current = M.Current;
  for (size_t i = 0; i < M.Cells.size(); ++i) {
    MCell c = M.Cells[i];
    c.Panel = int32_t(i);
    c.Info = true;
    c.Owned = true;
    if (c.Spot) r.Spots.push_back(int32_t(i));
    r.Cells.push_back(c);
  }
  if (M.Prev) r.Prev = std::make_shared<MLayout>(Reloaded(*M.Prev));
  return r;
}

// ---- Texts of the model and of the real thing -------------------------------------------------------------

std::string GuidText(const TGUID &G) {
  char b[64];
  std::snprintf(b, sizeof b, "%08x-%04x-%04x-%02x%02x%02x%02x%02x%02x%02x%02x", G.D1, G.D2, G.D3, G.D4[0],
                G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
  return b;
}

std::string RectText(const TZRDisplayPanelRect &R) {
  char b[160];
  std::snprintf(b, sizeof b, "(%a %a %a %a)", double(R.Left), double(R.Top), double(R.Right),
                double(R.Bottom));
  return b;
}

std::string CellText(const TZRDisplayPanelRect &R, bool AEmpty, const TGUID &ASite, const TGUID &ACamera,
                     bool ASpot, int32_t AShow, bool AEnable, int32_t APrev, int32_t APanel, int32_t AExt,
                     bool AInfo) {
  return RectText(R) + (AEmpty ? " empty" : " full") + " site " + GuidText(ASite) + " camera " +
         GuidText(ACamera) + (ASpot ? " spot" : "") + " show " + std::to_string(AShow) +
         (AEnable ? " enabled" : "") + " prev " + std::to_string(APrev) + " panel " + std::to_string(APanel) +
         " ext " + std::to_string(AExt) + (AInfo ? " info" : " no-info");
}

std::string Text(const MCell &C) {
  return CellText(C.R, C.Empty, C.Site, C.Camera, C.Spot, C.Show, C.Enable, C.Prev, C.Panel, C.Ext, C.Info);
}
std::string Text(const TZRLayoutItem &C) {
  return CellText(C.Rect(), C.Empty(), C.SiteID(), C.CameraID(), C.Spot(), C.SpotShowIndex(), C.SpotEnable(),
                  C.SpotPrevPanelIndex(), C.PanelIndex(), C.ExtensionPanelIndex(), bool(C.Info()));
}

std::string HeadText(const TGUID &AID, const std::string &AName, float AAspect, bool AVertical,
                     int32_t ACurrent, const std::vector<int32_t> &ASpots) {
  char b[64];
  std::snprintf(b, sizeof b, " aspect %a", double(AAspect));
  std::string s = "id " + GuidText(AID) + " name [" + AName + "]" + b + (AVertical ? " vertical" : "") +
                  " current " + std::to_string(ACurrent) + " spots";
  for (int32_t i : ASpots)
    s += " " + std::to_string(i);
  return s + "\n";
}

std::string Text(const MLayout &M) {
  std::string s = HeadText(M.ID, M.Name, M.Aspect, M.Vertical, M.Current, M.Spots);
  for (const MCell &c : M.Cells)
    s += "  " + Text(c) + "\n";
  if (M.Prev) s += "previous {\n" + Text(*M.Prev) + "}\n";
  return s;
}

std::string Text(const TZRLayout &L) {
  std::string s = HeadText(L.ID(), L.Name(), L.Aspect(), L.Vertical(), L.CurrentSpot(), L.Spots());
  for (int32_t i = 0; i < L.ItemCount(); ++i)
    s += "  " + Text(*L.GetItem(i)) + "\n";
  CALLFUZZ_RULE(L.HasPreviousLayout() == (L.PreviousLayout() != nullptr),
                "a previous layout is there exactly when flagged");
  if (L.PreviousLayout()) s += "previous {\n" + Text(*L.PreviousLayout()) + "}\n";
  return s;
}

// The model read from a layout, for a load whose outcome the model cannot foresee (a damaged node, a new ID).
MLayout ModelOf(const TZRLayout &L) {
  MLayout m;
  m.ID = L.ID();
  m.Name = L.Name();
  m.Aspect = L.Aspect();
  m.Vertical = L.Vertical();
  m.Current = L.CurrentSpot();
  m.Spots = L.Spots();
  for (const TZRLayoutItem *c : L) {
    MCell mc;
    mc.R = c->Rect();
    mc.Empty = c->Empty();
    mc.Site = c->SiteID();
    mc.Camera = c->CameraID();
    mc.Spot = c->Spot();
    mc.Show = c->SpotShowIndex();
    mc.Enable = c->SpotEnable();
    mc.Prev = c->SpotPrevPanelIndex();
    mc.Panel = c->PanelIndex();
    mc.Ext = c->ExtensionPanelIndex();
    mc.Info = bool(c->Info());
    m.Cells.push_back(mc);
  }
  if (L.PreviousLayout()) m.Prev = std::make_shared<MLayout>(ModelOf(*L.PreviousLayout()));
  return m;
}

// What every loaded layout is, whatever its node held: cells numbered by position with their data nodes, the
// spot list the cells' flags in order; the same for its previous layout.
void CheckLoadedForm(const TZRLayout &L, const char *AWhat) {
  std::vector<int32_t> spots;
  for (int32_t i = 0; i < L.ItemCount(); ++i) {
    const TZRLayoutItem *c = L.GetItem(i);
    CALLFUZZ_RULE(c->PanelIndex() == i, std::string(AWhat) + ": a loaded cell is numbered by its position");
    CALLFUZZ_RULE(bool(c->Info()), std::string(AWhat) + ": a loaded cell has its data node");
    if (c->Spot()) spots.push_back(i);
  }
  CALLFUZZ_RULE(L.Spots() == spots,
                std::string(AWhat) + ": the spot list is the loaded cells' flags in order");
  if (L.PreviousLayout()) CheckLoadedForm(*L.PreviousLayout(), AWhat);
}

// ---- Model operations, as the layout documents them -------------------------------------------------------

TZRLayoutEdge EdgeOf(const TZRDisplayPanelRect &R, int32_t ASide) {
  switch (ASide) {
  case 0:
    return {R.Right, R.Top, R.Left, R.Top};
  case 1:
    return {R.Right, R.Bottom, R.Right, R.Top};
  case 2:
    return {R.Right, R.Bottom, R.Left, R.Bottom};
  default:
    return {R.Left, R.Bottom, R.Left, R.Top};
  }
}

bool Same(const TZRLayoutEdge &A, const TZRLayoutEdge &B) {
  auto near = [](float a, float b) { return std::fabs(a - b) < 0.001f; };
  return near(A.EndX, B.EndX) && near(A.EndY, B.EndY) && near(A.StartX, B.StartX) && near(A.StartY, B.StartY);
}

// The first cell other than ASkip with a side the same as AEdge, -1 when none.
int32_t FindByEdge(const MLayout &M, int32_t ASkip, const TZRLayoutEdge &AEdge) {
  for (int32_t i = 0; i < int32_t(M.Cells.size()); ++i) {
    if (i == ASkip) continue;
    for (int32_t side = 0; side < 4; ++side)
      if (Same(EdgeOf(M.Cells[size_t(i)].R, side), AEdge)) return i;
  }
  return -1;
}

const MCell *SpotCell(const MLayout &M, int32_t S) {
  if (S < 0 || S >= int32_t(M.Spots.size())) return nullptr;
  const int32_t i = M.Spots[size_t(S)];
  return i >= 0 && i < int32_t(M.Cells.size()) ? &M.Cells[size_t(i)] : nullptr;
}

void MarkSpot(MLayout &M, MCell &C, bool AValue) {
  if (C.Owned) {
    auto it = std::find(M.Spots.begin(), M.Spots.end(), C.Panel);
    if (!AValue && it != M.Spots.end()) M.Spots.erase(it);
    if (AValue && it == M.Spots.end()) M.Spots.push_back(C.Panel);
  }
  C.Spot = AValue;
}

void AddCell(MLayout &M, const MCell &C) {
  M.Cells.push_back(C);
  if (C.Spot) M.Spots.push_back(C.Panel);
}

void Divide(MLayout &M, int32_t AIndex, int32_t AX, int32_t AY) {
  MCell &cell = M.Cells[size_t(AIndex)];
  MarkSpot(M, cell, false);
  const TZRDisplayPanelRect r = cell.R;
  const float w = (r.Right - r.Left) / float(AX), h = (r.Bottom - r.Top) / float(AY);
  MCell form = cell;
  form.Info = true;
  std::vector<MCell> added;
  for (int32_t i = 0; i < AX; ++i)
    for (int32_t j = 0; j < AY; ++j) {
      const float l = r.Left + float(i) * w, t = r.Top + float(j) * h;
      const TZRDisplayPanelRect sub{t, l, t + h, l + w};
      if (i == 0 && j == 0) {
        M.Cells[size_t(AIndex)].R = sub;
        continue;
      }
      MCell c = form;
      c.R = sub;
      c.Panel = int32_t(M.Cells.size() + added.size());
      c.Owned = true;
      added.push_back(c);
    }
  for (const MCell &c : added)
    AddCell(M, c);
}

void Collapse(MLayout &M, int32_t AIndex) {
  const int32_t right = FindByEdge(M, AIndex, EdgeOf(M.Cells[size_t(AIndex)].R, 1));
  if (right < 0) return;
  const int32_t below = FindByEdge(M, AIndex, EdgeOf(M.Cells[size_t(AIndex)].R, 2));
  if (below < 0) return;
  const int32_t diagonal = FindByEdge(M, below, EdgeOf(M.Cells[size_t(below)].R, 1));
  if (diagonal < 0 || diagonal == AIndex) return;
  M.Cells[size_t(AIndex)].R.Right = M.Cells[size_t(diagonal)].R.Right;
  M.Cells[size_t(AIndex)].R.Bottom = M.Cells[size_t(diagonal)].R.Bottom;
  std::vector<int32_t> doomed{right, below, diagonal};
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
    M.Cells.erase(M.Cells.begin() + *it);
}

int32_t NextSpot(MLayout &M) {
  const int32_t n = int32_t(M.Spots.size());
  for (int32_t s = 0; s < n; ++s)
    if (const MCell *c = SpotCell(M, s); c && c->Enable && c->Empty) return M.Current = s;
  bool any = false;
  for (int32_t s = 0; s < n; ++s)
    if (const MCell *c = SpotCell(M, s); c && c->Enable) any = true;
  if (!any) return -1;
  for (int32_t s = 0; s < n; ++s)
    if (const MCell *c = SpotCell(M, s); c && c->Enable && c->Prev == -1) return M.Current = s;
  for (int32_t k = 0; k < n; ++k) {
    M.Current = M.Current < 0 || M.Current >= n - 1 ? 0 : M.Current + 1;
    if (const MCell *c = SpotCell(M, M.Current); c && c->Enable) break;
  }
  return M.Current;
}

// ---- The world of one input -------------------------------------------------------------------------------

struct TWorld {
  TChoices *In = nullptr;
  std::unique_ptr<TZRLayout> Layouts[kLayouts];
  MLayout Models[kLayouts];
  // A cell made apart, its model, and the layout it names (-1: none); added to that layout or dropped.
  std::unique_ptr<TZRLayoutItem> Loose;
  MCell LooseModel;
  int LooseOwner = -1;
  int Depth = 0;
  bool DeedRaised = false;
  // The call's outcome is the layout's to decide (a damaged node): the handler checks the form, not the
  // model.
  bool Unforeseen = false;
  // The handler changed its layout during the call.
  int Acts = 0;
  // The layout whose handler runs and how often it ran in the current call.
  int Changes[kLayouts] = {};
  TGUID Cameras[3];
};
TWorld W;

std::string StateOf(int K) {
  return W.Layouts[K] ? Text(*W.Layouts[K]) : std::string("no layout");
}
std::string ModelText(int K) {
  return W.Layouts[K] ? Text(W.Models[K]) : std::string("no layout");
}

void CheckLayout(int K, const char *AWhen) {
  const std::string real = StateOf(K), model = ModelText(K);
  if (real != model)
    Violation(__FILE__, __LINE__,
              std::string(AWhen) + ": layout " + std::to_string(K) +
                  " is not what its calls made it\n  layout:\n" + real + "  model:\n" + model);
}

void CheckLoose(const char *AWhen) {
  if (!W.Loose) return;
  CALLFUZZ_RULE(Text(*W.Loose) == Text(W.LooseModel),
                std::string(AWhen) + ": the loose cell is what its calls made it");
}

void CheckAll(const char *AWhen) {
  for (int k = 0; k < kLayouts; ++k)
    CheckLayout(k, AWhen);
  CheckLoose(AWhen);
}

void DropLayout(int K) {
  if (W.LooseOwner == K) {
    W.Loose.reset();
    W.LooseOwner = -1;
  }
  W.Layouts[K].reset();
  W.Models[K] = MLayout{};
}

void Handler(int K, TZRLayout *ASender);

void Adopt(int K, std::unique_ptr<TZRLayout> ALayout, MLayout AModel) {
  DropLayout(K);
  W.Layouts[K] = std::move(ALayout);
  W.Models[K] = std::move(AModel);
  W.Layouts[K]->OnChange = [K](TZRLayout *ASender) { Handler(K, ASender); };
}

TGUID AnyGuid() {
  switch (W.In->Byte() % 5) {
  case 0:
    return GUID_NULL;
  case 4: {
    TGUID g;
    g.D1 = W.In->U32();
    g.D2 = W.In->U16();
    return g;
  }
  default:
    return W.Cameras[W.In->Byte() % 3];
  }
}

float Coordinate() {
  switch (W.In->Byte() % 12) {
  case 0:
    return float(W.In->Float());
  case 1:
    return float(W.In->Byte()) / 255.0f;
  default: {
    static const float kSteps[] = {0, 0.25f, 0.33f, 0.5f, 0.66f, 0.75f, 1, 0.0005f, 0.5005f, 1.0009f};
    return W.In->PickOf(kSteps);
  }
  }
}

TZRDisplayPanelRect AnyRect() {
  TZRDisplayPanelRect r;
  r.Top = Coordinate();
  r.Left = Coordinate();
  r.Bottom = Coordinate();
  r.Right = Coordinate();
  return r;
}

MCell AnyCellModel() {
  MCell c;
  c.R = AnyRect();
  c.Empty = W.In->Bool();
  c.Site = AnyGuid();
  c.Camera = AnyGuid();
  c.Spot = W.In->Chance(3);
  c.Show = W.In->IntIn(-1, 4);
  c.Enable = W.In->Bool();
  c.Prev = W.In->IntIn(-1, 4);
  c.Ext = W.In->IntIn(-1, 4);
  return c;
}

// The stored form of a cell, some keys left out when AShorten: the model then holds the documented defaults.
ZRPtr<IZRData> CellNode(MCell &C, bool AShorten) {
  const uint16_t omit = AShorten ? W.In->U16() : 0;
  auto keep = [&](int ABit) { return !(omit & (1u << ABit)); };
  ZRPtr<IZRData> d = NewZRData();
  if (keep(0))
    d->WriteGUID("SiteID", C.Site);
  else
    C.Site = GUID_NULL;
  if (keep(1))
    d->WriteGUID("CameraID", C.Camera);
  else
    C.Camera = GUID_NULL;
  if (keep(2))
    d->WriteDouble("Left", C.R.Left);
  else
    C.R.Left = 0;
  if (keep(3))
    d->WriteDouble("Top", C.R.Top);
  else
    C.R.Top = 0;
  if (keep(4))
    d->WriteDouble("Right", C.R.Right);
  else
    C.R.Right = 0;
  if (keep(5))
    d->WriteDouble("Bottom", C.R.Bottom);
  else
    C.R.Bottom = 0;
  if (keep(6))
    d->WriteBoolean("Empty", C.Empty);
  else
    C.Empty = false;
  if (keep(7)) d->WriteZRData("AdditionalInfo", NewZRData());
  if (keep(8))
    d->WriteBoolean("Spot", C.Spot);
  else
    C.Spot = false;
  if (keep(9))
    d->WriteInteger("SpotShow", C.Show);
  else
    C.Show = -1;
  if (keep(10))
    d->WriteBoolean("SpotEnabled", C.Enable);
  else
    C.Enable = false;
  if (keep(11))
    d->WriteInteger("SpotPrevPanelIndex", C.Prev);
  else
    C.Prev = -1;
  if (keep(12))
    d->WriteInteger("ExtensionPanelIndex", C.Ext);
  else
    C.Ext = -1;
  C.Info = true;
  return d;
}

// A key of the node given a value of another type, or a cell entry that is no node.
void Damage(const ZRPtr<IZRData> &D) {
  static const char *const kKeys[] = {
      "ID",     "CurrentSpot", "Name", "Params",   "Items",         "HasPreviusLayout", "PreviusLayout",
      "SiteID", "Left",        "Spot", "SpotShow", "AdditionalInfo"};
  const char *key = W.In->PickOf(kKeys);
  switch (W.In->Byte() % 5) {
  case 0:
    D->WriteString(key, W.In->Text(8));
    break;
  case 1:
    D->WriteInteger(key, W.In->Int());
    break;
  case 2:
    D->WriteDouble(key, W.In->Float());
    break;
  case 3:
    D->WriteBoolean(key, W.In->Bool());
    break;
  default:
    D->AddInteger(W.In->Int());
    break;
  }
}

// The stored form of a layout model; AExpected becomes what loading it gives. Keys are left out when
// AShorten; ADamaged says a value of a wrong type went in (the load's outcome is then the layout's to
// decide).
ZRPtr<IZRData> LayoutNode(const MLayout &M, MLayout &AExpected, bool AShorten, bool &ADamaged,
                          int ADepth = 0) {
  AExpected = Reloaded(M);
  const uint16_t omit = AShorten ? W.In->U16() : 0;
  auto keep = [&](int ABit) { return !(omit & (1u << ABit)); };
  ZRPtr<IZRData> d = NewZRData();
  if (keep(0))
    d->WriteGUID("ID", M.ID);
  else
    AExpected.FreshID = true;
  if (keep(1))
    d->WriteInteger("CurrentSpot", M.Current);
  else
    AExpected.Current = -1;
  if (keep(2))
    d->WriteString("Name", M.Name);
  else
    AExpected.Name.clear();
  if (keep(3)) {
    ZRPtr<IZRData> params = d->WriteZRData("Params");
    if (keep(4))
      params->WriteBoolean("Vertical", M.Vertical);
    else
      AExpected.Vertical = false;
    if (keep(5))
      params->WriteDouble("Aspect", M.Aspect);
    else
      AExpected.Aspect = float(4.0 / 3.0);
  } else {
    AExpected.Vertical = false;
    AExpected.Aspect = float(4.0 / 3.0);
  }
  if (keep(6)) {
    ZRPtr<IZRData> items = d->WriteZRData("Items");
    AExpected.Cells.clear();
    AExpected.Spots.clear();
    for (const MCell &c : M.Cells) {
      MCell e = c;
      items->AddZRData(CellNode(e, AShorten && W.In->Chance(4)));
      e.Panel = int32_t(AExpected.Cells.size());
      e.Owned = true;
      AddCell(AExpected, e);
    }
    if (AShorten && W.In->Chance(8)) {
      ADamaged = true;
      Damage(items);
    }
  } else {
    AExpected.Cells.clear();
    AExpected.Spots.clear();
  }
  const bool hasPrev = M.Prev != nullptr;
  if (keep(7)) d->WriteBoolean("HasPreviusLayout", hasPrev);
  if (hasPrev && keep(8) && ADepth < 4) {
    MLayout prevExpected;
    d->WriteZRData("PreviusLayout",
                   LayoutNode(*M.Prev, prevExpected, AShorten && W.In->Chance(4), ADamaged, ADepth + 1));
    AExpected.Prev = keep(7) ? std::make_shared<MLayout>(prevExpected) : nullptr;
  } else {
    AExpected.Prev = nullptr;
  }
  if (AShorten && W.In->Chance(8)) {
    ADamaged = true;
    Damage(d);
  }
  return d;
}

// The expected model of a load whose node left the ID out: the new ID is the layout's, checked to be one.
void TakeNewIDs(MLayout &AExpected, const TZRLayout &L) {
  if (AExpected.FreshID) {
    CALLFUZZ_RULE(L.ID() != GUID_NULL, "a layout loaded without an ID has a new one");
    AExpected.ID = L.ID();
    AExpected.FreshID = false;
  }
  if (AExpected.Prev && L.PreviousLayout()) TakeNewIDs(*AExpected.Prev, *L.PreviousLayout());
}

// ---- Calls that change a layout ---------------------------------------------------------------------------

// Runs ACall on layout K. AModel turns the model into what the call leaves (before the call: the handler,
// which runs last, sees it). A call that raised without the handler raising leaves the layout and its model
// as they were; AExpect is what the layout must do with the call's values. AAfter, when given, checks or
// adopts what a call left that the model could not foresee.
TOutcome Change(int K, const char *AName, TExpect AExpect, const std::function<void(MLayout &)> &AModel,
                const std::function<void()> &ACall, const std::function<void()> &AAfter = nullptr) {
  const uint64_t failAt = W.In->FailAt();
  TTrail::Note(std::string(AName) + " on layout " + std::to_string(K) +
               (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
  const MLayout old = W.Models[K];
  const std::string before = StateOf(K);
  AModel(W.Models[K]);
  W.DeedRaised = false;
  W.Acts = 0;
  const TOutcome r = Run(failAt, ACall);
  W.Unforeseen = false;
  CheckExpected(AName, W.DeedRaised ? TExpect::Either : AExpect, r);
  if (r.Raised && !W.DeedRaised) {
    if (W.Layouts[K]) {
      const std::string after = StateOf(K);
      if (after != before)
        Violation(__FILE__, __LINE__,
                  std::string(AName) + " raised \"" + r.What + "\" and changed its layout\n  before:\n" +
                      before + "  after:\n" + after);
    }
    W.Models[K] = old;
  } else if (W.Layouts[K] && AAfter) {
    AAfter();
  }
  CheckAll(AName);
  return r;
}

// The change handler: the change is complete when it runs; then it does what the input says.
void Handler(int K, TZRLayout *ASender) {
  CALLFUZZ_RULE(ASender == W.Layouts[K].get(), "the handler is given its own layout");
  if (gQuiet || W.Depth > 0) return;
  // The handler's notes are the program's: the call's failing allocation is the layout's own.
  const TOwnAllocations own;
  const TDeed deed = PickDeed(*W.In);
  TTrail::Note(std::string("  handler of layout ") + std::to_string(K) + ": " + DeedName(deed));
  RunAsCaller(W.Depth, [&] {
    TZRLayout &L = *W.Layouts[K];
    MLayout &M = W.Models[K];
    if (deed != TDeed::Nothing && deed != TDeed::ReadBack) ++W.Acts;
    switch (deed) {
    case TDeed::ReadBack:
      if (W.Unforeseen) {
        CheckLoadedForm(L, "the handler reads a loaded layout back");
      } else {
        // A load's new IDs are the one thing the model cannot know before the layout has them.
        TakeNewIDs(M, L);
        CheckLayout(K, "the handler reads its layout back");
      }
      break;
    case TDeed::RemoveOther:
    case TDeed::RemoveSelf:
      if (L.ItemCount() > 0) {
        const int32_t i = deed == TDeed::RemoveSelf ? L.ItemCount() - 1 : 0;
        L.DeleteItem(i);
        // After a load the model cannot foresee, the layout is read whole once the call is over.
        if (!W.Unforeseen) M.Cells.erase(M.Cells.begin() + i);
      }
      break;
    case TDeed::DropOwner:
      // The layout goes while its own handler runs; nothing of it is read after this.
      DropLayout(K);
      break;
    case TDeed::AddEntry: {
      L.AddItem(std::make_unique<TZRLayoutItem>(&L, nullptr, 7));
      MCell c;
      c.Panel = 7;
      if (!W.Unforeseen) AddCell(M, c);
      break;
    }
    case TDeed::Raise:
      W.DeedRaised = true;
      throw TDeedRaise();
    case TDeed::Reenter:
      if (L.ItemCount() > 0) {
        L.SetItemIDs(0, true, GUID_NULL, GUID_NULL);
        if (!W.Unforeseen) {
          M.Cells[0].Empty = true;
          M.Cells[0].Site = M.Cells[0].Camera = GUID_NULL;
        }
      }
      break;
    default:
      break;
    }
  });
}

// ---- The calls --------------------------------------------------------------------------------------------

int PickLayout() {
  return W.In->Pick(kLayouts);
}

int32_t CellIndex(int K) {
  const int32_t n = W.Layouts[K] ? W.Layouts[K]->ItemCount() : 0;
  switch (W.In->Byte() % 8) {
  case 0:
    return W.In->Int();
  case 1:
    return n;
  default:
    return n > 0 ? W.In->Pick(n) : 0;
  }
}

void Make(int K) {
  std::unique_ptr<TZRLayout> made;
  MLayout m;
  const int how = W.In->Pick(6);
  const uint64_t failAt = W.In->FailAt();
  static const char *const kHow[] = {"empty",     "with aspect",   "from a node",
                                     "as a copy", "from a bitmap", "from nil"};
  TTrail::Note(std::string("make layout ") + std::to_string(K) + " " + kHow[how] +
               (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
  TOutcome r;
  bool damaged = false;
  switch (how) {
  case 0:
    r = Run(failAt, [&] { made = std::make_unique<TZRLayout>(); });
    break;
  case 1: {
    const float aspect = float(W.In->Float());
    const bool vertical = W.In->Bool();
    r = Run(failAt, [&] { made = std::make_unique<TZRLayout>(aspect, vertical); });
    m.Aspect = aspect;
    m.Vertical = vertical;
    if (made) {
      CALLFUZZ_RULE(made->ID() != GUID_NULL, "a layout made with an aspect has an ID");
      m.ID = made->ID();
    }
    break;
  }
  case 2: {
    const int from = PickLayout();
    if (!W.Layouts[from] || !Afford(CellsOf(W.Models[from]) + 1)) return;
    ZRPtr<IZRData> node = LayoutNode(W.Models[from], m, W.In->Bool(), damaged);
    r = Run(failAt, [&] { made = std::make_unique<TZRLayout>(node); });
    break;
  }
  case 3: {
    const int from = PickLayout();
    if (W.Layouts[from] && !Afford(CellsOf(W.Models[from]) + 1)) return;
    const TZRLayout *source = W.Layouts[from].get();
    r = Run(failAt, [&] { made = std::make_unique<TZRLayout>(source); });
    if (source) m = Reloaded(W.Models[from]);
    break;
  }
  case 4: {
    const int32_t w = W.In->Chance(16) ? W.In->Int() : W.In->IntIn(0, 12);
    const int32_t h = W.In->Chance(16) ? W.In->Int() : W.In->IntIn(0, 12);
    std::vector<uint32_t> pixels;
    const size_t n = W.In->Byte() % 150;
    for (size_t i = 0; i < n; ++i)
      pixels.push_back(W.In->Chance(2) ? 0xFFFFFFu : (W.In->Bool() ? 0xFF000000u : 0x00FFFFFEu));
    if (!Afford(n + 1)) return;
    r = Run(failAt, [&] { made = TZRLayout::CreateFromBitmap(pixels, w, h); });
    if (made) {
      CALLFUZZ_RULE(made->ID() != GUID_NULL, "a layout made from a bitmap has an ID");
      m.ID = made->ID();
    }
    const bool whole = w > 0 && h > 0 && pixels.size() >= size_t(w) * size_t(h);
    m.Aspect = w > 0 && h > 0 ? float(w) / float(h) : 0.0f;
    if (whole)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          if ((pixels[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF) != 0xFFFFFF) continue;
          MCell c;
          c.R = {float(y) / float(h), float(x) / float(w), float(y + 1) / float(h), float(x + 1) / float(w)};
          c.Empty = true;
          c.Enable = true;
          m.Cells.push_back(c);
        }
    break;
  }
  default:
    r = Run(failAt, [&] { made = std::make_unique<TZRLayout>(ZRPtr<IZRData>()); });
    break;
  }
  CheckExpected("make a layout", damaged ? TExpect::Either : TExpect::Takes, r);
  if (r.Raised) {
    CALLFUZZ_RULE(!made, "a layout whose making raised is not there");
    return;
  }
  if (how == 2) {
    CheckLoadedForm(*made, "a layout made from a node");
    if (damaged)
      m = ModelOf(*made);
    else
      TakeNewIDs(m, *made);
  }
  Adopt(K, std::move(made), std::move(m));
  CheckAll("make a layout");
}

// A cell of layout K (or the loose cell) gets one of its setters or is read back.
void CellCall(int K) {
  const bool loose = W.Loose && W.In->Chance(4);
  if (loose && W.LooseOwner >= 0) K = W.LooseOwner;
  TZRLayout *L = W.Layouts[K].get();
  TZRLayoutItem *cell = nullptr;
  MCell *model = nullptr;
  if (loose) {
    cell = W.Loose.get();
    model = &W.LooseModel;
  } else {
    if (!L || L->ItemCount() == 0) return;
    const int32_t i = W.In->Pick(L->ItemCount());
    cell = L->GetItem(i);
    model = &W.Models[K].Cells[size_t(i)];
  }
  // A loose cell's spot marks go to the layout it names (or nowhere).
  MLayout *owner = loose ? (W.LooseOwner >= 0 ? &W.Models[W.LooseOwner] : nullptr) : &W.Models[K];
  const int what = W.In->Pick(14);
  TTrail::Note("cell call " + std::to_string(what) +
               (loose ? " on the loose cell" : " on layout " + std::to_string(K)));
  switch (what) {
  case 0: {
    const auto v = AnyRect();
    cell->SetRect(v);
    model->R = v;
    break;
  }
  case 1: {
    const bool v = W.In->Bool();
    cell->SetEmpty(v);
    model->Empty = v;
    break;
  }
  case 2: {
    const auto v = AnyGuid();
    cell->SetSiteID(v);
    model->Site = v;
    break;
  }
  case 3: {
    const auto v = AnyGuid();
    cell->SetCameraID(v);
    model->Camera = v;
    break;
  }
  case 4: {
    const bool v = W.In->Bool();
    const uint64_t failAt = W.In->FailAt();
    const std::string before = owner && W.Layouts[K] ? StateOf(K) : std::string();
    const std::string beforeCell = Text(*cell);
    const TOutcome r = Run(failAt, [&] { cell->SetSpot(v); });
    CheckExpected("SetSpot", TExpect::Takes, r);
    if (r.Raised) {
      CALLFUZZ_RULE(Text(*cell) == beforeCell, "a refused spot mark leaves the cell as it was");
      if (owner) CALLFUZZ_RULE(StateOf(K) == before, "a refused spot mark leaves the spot list as it was");
    } else if (owner) {
      MarkSpot(*owner, *model, v);
    } else {
      model->Spot = v;
    }
    break;
  }
  case 5: {
    const bool v = W.In->Bool();
    cell->SetSpotEnable(v);
    model->Enable = v;
    break;
  }
  case 6: {
    const int32_t v = W.In->IntIn(-1, 4);
    cell->SetSpotShowIndex(v);
    model->Show = v;
    break;
  }
  case 7: {
    const int32_t v = W.In->IntIn(-1, 4);
    cell->SetSpotPrevPanelIndex(v);
    model->Prev = v;
    break;
  }
  case 8: {
    const int32_t v = W.In->IntIn(-1, 8);
    cell->SetPanelIndex(v);
    model->Panel = v;
    break;
  }
  case 9: {
    const int32_t v = W.In->IntIn(-1, 8);
    cell->SetExtensionPanelIndex(v);
    model->Ext = v;
    break;
  }
  case 10: {
    // Each side runs between the cell's corners as numbered: top, right, bottom, left.
    const int32_t side = W.In->Chance(4) ? W.In->Int() : W.In->Pick(4);
    const TZRLayoutEdge e = cell->Edge(side), m = EdgeOf(model->R, side < 0 || side > 3 ? 3 : side);
    CALLFUZZ_RULE(e.EndX == m.EndX && e.EndY == m.EndY && e.StartX == m.StartX && e.StartY == m.StartY ||
                      std::isnan(e.EndX + e.EndY + e.StartX + e.StartY),
                  "a side runs between the cell's corners");
    // Sides within 0.001 of each other are the same; past it they are not.
    static const float kNudges[] = {0, 0.0005f, -0.0009f, 0.0011f, 0.5f};
    const float nudge = W.In->PickOf(kNudges);
    TZRLayoutEdge moved = e;
    (&moved.EndX)[W.In->Pick(4)] += nudge;
    CALLFUZZ_RULE(e.SameAs(moved) == Same(e, moved), "sides are the same exactly when within 0.001");
    CALLFUZZ_RULE(!e.SameAs(moved) || moved.SameAs(e), "sameness of sides goes both ways");
    break;
  }
  case 11: {
    // The stored form, loaded into a cell of no layout, is the cell again.
    ZRPtr<IZRData> saved;
    TOutcome r = Run(W.In->FailAt(), [&] { saved = cell->SaveToZRData(); });
    CheckExpected("cell SaveToZRData", TExpect::Takes, r);
    if (saved) {
      TZRLayoutItem back(nullptr, saved, model->Panel);
      MCell m = *model;
      m.Info = true;
      CALLFUZZ_RULE(Text(back) == Text(m), "a cell's stored form loads back as the cell");
    }
    break;
  }
  case 12: {
    // A load of a stored form: the record's spot flag only, the spot list untouched, layout and panel kept.
    MCell source = AnyCellModel();
    ZRPtr<IZRData> node = W.In->Nil() ? ZRPtr<IZRData>() : CellNode(source, W.In->Bool());
    const std::string beforeCell = Text(*cell);
    const std::string before = W.Layouts[K] ? StateOf(K) : std::string();
    const TOutcome r = Run(W.In->FailAt(), [&] { cell->LoadFromZRData(node); });
    CheckExpected("cell LoadFromZRData", TExpect::Takes, r);
    if (r.Raised) {
      CALLFUZZ_RULE(Text(*cell) == beforeCell, "a cell whose load raised is as it was");
      if (W.Layouts[K])
        CALLFUZZ_RULE(StateOf(K) == before, "a cell whose load raised left its layout as it was");
    } else if (node) {
      source.Panel = model->Panel;
      source.Owned = model->Owned;
      *model = source;
    }
    break;
  }
  default: {
    // Assign from another cell of the layout (or itself): its values, with this cell's layout and panel.
    if (!L || L->ItemCount() == 0) break;
    const int32_t j = W.In->Pick(L->ItemCount());
    const TZRLayoutItem *from = L->GetItem(j);
    MCell m = W.Models[K].Cells[size_t(j)];
    const std::string beforeCell = Text(*cell);
    const TOutcome r = Run(W.In->FailAt(), [&] { cell->Assign(*from); });
    CheckExpected("cell Assign", TExpect::Takes, r);
    if (r.Raised) {
      CALLFUZZ_RULE(Text(*cell) == beforeCell, "a cell whose assign raised is as it was");
    } else {
      m.Panel = model->Panel;
      m.Owned = model->Owned;
      m.Info = true;
      *model = m;
    }
    break;
  }
  }
  CheckAll("a cell call");
}

void LooseCall() {
  if (!W.Loose || W.In->Chance(3)) {
    // A cell made apart: of a layout or of none, from a node or from nil.
    const int owner = W.In->Chance(3) ? -1 : PickLayout();
    if (owner >= 0 && !W.Layouts[owner]) return;
    MCell m = AnyCellModel();
    ZRPtr<IZRData> node;
    if (W.In->Nil())
      m = MCell{};
    else
      node = CellNode(m, W.In->Bool());
    m.Panel = W.In->IntIn(-1, 8);
    m.Owned = owner >= 0;
    std::unique_ptr<TZRLayoutItem> made;
    const TOutcome r = Expected(*W.In, "make a cell", TExpect::Takes, [&] {
      made = std::make_unique<TZRLayoutItem>(owner >= 0 ? W.Layouts[owner].get() : nullptr, node, m.Panel);
    });
    if (r.Raised) return;
    W.Loose = std::move(made);
    W.LooseModel = m;
    W.LooseOwner = owner;
    CheckAll("make a cell");
    return;
  }
  // Added to its layout (a cell of none goes to any).
  const int K = W.LooseOwner >= 0 ? W.LooseOwner : PickLayout();
  if (!W.Layouts[K]) return;
  MCell m = W.LooseModel;
  m.Owned = W.LooseOwner >= 0;
  std::unique_ptr<TZRLayoutItem> cell = std::move(W.Loose);
  W.LooseOwner = -1;
  TZRLayout *L = W.Layouts[K].get();
  // The cell is the layout's from the call on: one it refuses goes with the call.
  Change(
      K, "AddItem", TExpect::Takes, [&](MLayout &M) { AddCell(M, m); }, [&] { L->AddItem(std::move(cell)); });
}

void Queries(int K) {
  TZRLayout &L = *W.Layouts[K];
  const MLayout &M = W.Models[K];
  const int n = int(M.Cells.size());
  TTrail::Note("queries on layout " + std::to_string(K));
  {
    const int32_t i = CellIndex(K);
    TZRLayoutItem *c = L.GetItem(i);
    CALLFUZZ_RULE((c != nullptr) == (i >= 0 && i < n), "a cell is there exactly at an index of the layout");
    const int32_t s = W.In->IntIn(-1, int32_t(M.Spots.size()));
    const MCell *mc = SpotCell(M, s);
    TZRLayoutItem *sc = L.GetSpotItem(s);
    CALLFUZZ_RULE((sc != nullptr) == (mc != nullptr), "a spot's cell is the cell at the spot list's entry");
    if (sc)
      CALLFUZZ_RULE(sc == L.GetItem(M.Spots[size_t(s)]),
                    "a spot's cell is the cell at the spot list's entry");
  }
  int32_t firstEmpty = -1, emptyCount = 0, bestIndex = -1;
  float best = 0;
  for (int32_t i = 0; i < n; ++i) {
    const MCell &c = M.Cells[size_t(i)];
    if (!c.Empty) continue;
    if (firstEmpty < 0) firstEmpty = i;
    ++emptyCount;
    const float area = (c.R.Right - c.R.Left) * (c.R.Bottom - c.R.Top);
    if (best * 1.05f < area) {
      best = area;
      bestIndex = i;
    }
  }
  CALLFUZZ_RULE(L.FindEmptyItem() == firstEmpty, "the first empty cell");
  CALLFUZZ_RULE(L.GetEmptyItemCount() == emptyCount, "the empty cells counted");
  CALLFUZZ_RULE(L.Empty() == (emptyCount == n), "a layout is empty when every cell is");
  int32_t index = -2;
  const float area = L.GetBigestEmptyItemArea(index);
  CALLFUZZ_RULE(index == bestIndex && (area == best || (std::isnan(area) && std::isnan(best))),
                "the biggest empty area: a later cell wins only when more than 5 % larger");
  const TGUID camera = AnyGuid();
  bool on = false, inSpot = false;
  std::vector<int32_t> panels;
  for (int32_t i = 0; i < n; ++i)
    if (!M.Cells[size_t(i)].Empty && M.Cells[size_t(i)].Camera == camera) {
      on = true;
      panels.push_back(i);
    }
  for (int32_t s = 0; s < int32_t(M.Spots.size()); ++s)
    if (const MCell *c = SpotCell(M, s); c && c->Spot && !c->Empty && c->Camera == camera) inSpot = true;
  CALLFUZZ_RULE(L.IsCameraOnLayout(camera) == on, "a camera is on the layout when a full cell shows it");
  CALLFUZZ_RULE(L.IsCameraInSpot(camera) == inSpot, "a camera is in a spot when a full spot cell shows it");
  std::vector<int32_t> got;
  const TOutcome r = Expected(*W.In, "GetPanelIndicesByCamera", TExpect::Takes,
                              [&] { got = L.GetPanelIndicesByCamera(camera); });
  if (!r.Raised) CALLFUZZ_RULE(got == panels, "the panels of a camera are its full cells in order");
  int32_t enabled = 0;
  for (const MCell &c : M.Cells)
    enabled += c.Spot && c.Enable;
  CALLFUZZ_RULE(L.GetEnabledSpotCount() == enabled, "enabled spots are the cells both marked and enabled");
  const int32_t bandwidth = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(-1, 200);
  const bool usable = n == 1 || bandwidth == -1 || (n > 0 && bandwidth / n >= 30);
  CALLFUZZ_RULE(L.IsUsableAtBandwidth(bandwidth) == usable, "a layout is usable at 30 KB/s a cell");
  // The cell on an edge: a side of a cell (nudged), or any edge; from a cell of the layout, another's or
  // none.
  TZRLayoutEdge edge;
  int32_t source = -1;
  const TZRLayoutItem *sourceCell = nullptr;
  if (n > 0 && !W.In->Chance(4)) {
    const int32_t of = W.In->Pick(n);
    edge = EdgeOf(M.Cells[size_t(of)].R, W.In->Pick(4));
    if (W.In->Chance(3)) edge.StartX += W.In->Bool() ? 0.0005f : 0.002f;
  } else {
    edge = {Coordinate(), Coordinate(), Coordinate(), Coordinate()};
  }
  if (n > 0 && !W.In->Chance(4)) {
    source = W.In->Pick(n);
    sourceCell = L.GetItem(source);
  } else if (W.Layouts[1 - K] && W.Layouts[1 - K]->ItemCount() > 0 && W.In->Bool()) {
    sourceCell = W.Layouts[1 - K]->GetItem(0);
  }
  int32_t found = -2;
  TZRLayoutItem *foundCell = L.FindItemByEdge(sourceCell, edge, found);
  const int32_t expected = FindByEdge(M, source, edge);
  CALLFUZZ_RULE(found == expected && foundCell == L.GetItem(expected),
                "the cell on an edge is the first other with that side");
}

// Walks the cells with the enumerator or the iterators while the input deletes and adds cells on the way.
void Walk(int K) {
  TZRLayout &L = *W.Layouts[K];
  MLayout &M = W.Models[K];
  TTrail::Note("walk layout " + std::to_string(K));
  TZRLayoutEnumerator nothing(nullptr);
  CALLFUZZ_RULE(!nothing.MoveNext() && nothing.Current() == nullptr,
                "an enumerator of no layout walks nothing");
  const bool asEnumerator = W.In->Bool();
  TZRLayoutEnumerator e = asEnumerator ? L.GetEnumerator() : L.begin();
  int32_t index = asEnumerator ? -1 : 0;
  if (asEnumerator) CALLFUZZ_RULE(e.Current() == nullptr, "an enumerator starts before the first cell");
  for (int steps = 0; steps < 64 && W.In->More(); ++steps) {
    switch (W.In->Byte() % 6) {
    case 0:
      if (L.ItemCount() > 0) {
        const int32_t i = W.In->Pick(L.ItemCount());
        L.DeleteItem(i);
        M.Cells.erase(M.Cells.begin() + i);
      }
      break;
    case 1: {
      if (!Afford(1)) break;
      L.AddItem(std::make_unique<TZRLayoutItem>(&L, nullptr, L.ItemCount()));
      MCell c;
      c.Panel = int32_t(M.Cells.size());
      AddCell(M, c);
      break;
    }
    default:
      if (asEnumerator) {
        const bool moved = e.MoveNext();
        CALLFUZZ_RULE(moved == (index < L.ItemCount() - 1), "MoveNext steps while a cell follows");
        if (moved) ++index;
      } else if (W.In->Bool()) {
        ++e;
        ++index;
      } else {
        const TZRLayoutEnumerator was = e++;
        CALLFUZZ_RULE(*was == L.GetItem(index), "a post-increment answers where it was");
        ++index;
      }
      break;
    }
    CALLFUZZ_RULE(*e == L.GetItem(index) && e.Current() == *e, "the walk is at the cell of its index");
    CALLFUZZ_RULE((e == L.end()) == (index >= L.ItemCount()),
                  "a walk equals the end exactly past the last cell");
    if (!asEnumerator && e == L.end()) break;
  }
  int32_t counted = 0;
  for (TZRLayoutItem *c : L) {
    CALLFUZZ_RULE(c == L.GetItem(counted), "a range-for gives the cells in order");
    ++counted;
  }
  CALLFUZZ_RULE(counted == L.ItemCount(), "a range-for gives every cell");
  CheckAll("a walk");
}

void LayoutCall(int K) {
  TZRLayout *L = W.Layouts[K].get();
  MLayout &M = W.Models[K];
  switch (W.In->Pick(18)) {
  case 0: {
    const std::string name = W.In->Text(24);
    Change(
        K, "SetName", TExpect::Takes, [&](MLayout &m) { m.Name = name; }, [&] { L->SetName(name); });
    break;
  }
  case 1:
    Change(
        K, "Clear", TExpect::Takes, [&](MLayout &m) { m.Name.clear(), m.Cells.clear(), m.Spots.clear(); },
        [&] { L->Clear(); });
    break;
  case 2: {
    const TGUID was = L->ID();
    Change(
        K, "CreateNewID", TExpect::Takes, [](MLayout &) {}, [&] { L->CreateNewID(); },
        [&] {
          CALLFUZZ_RULE(L->ID() != was && L->ID() != GUID_NULL, "a new ID is another one");
          W.Models[K].ID = L->ID();
        });
    break;
  }
  case 3: {
    const int32_t i = CellIndex(K);
    Change(
        K, "DeleteItem", TExpect::Takes,
        [&](MLayout &m) {
          if (i >= 0 && i < int32_t(m.Cells.size())) m.Cells.erase(m.Cells.begin() + i);
        },
        [&] { L->DeleteItem(i); });
    break;
  }
  case 4: {
    const int32_t i = CellIndex(K), j = CellIndex(K);
    Change(
        K, "SwapItems", TExpect::Takes,
        [&](MLayout &m) {
          const int32_t n = int32_t(m.Cells.size());
          if (i != j && i >= 0 && j >= 0 && i < n && j < n) std::swap(m.Cells[size_t(i)], m.Cells[size_t(j)]);
        },
        [&] { L->SwapItems(i, j); });
    break;
  }
  case 5: {
    const int32_t i = CellIndex(K);
    int32_t x = W.In->Chance(8) ? W.In->Int() : W.In->IntIn(0, 4);
    int32_t y = W.In->Chance(8) ? W.In->Int() : W.In->IntIn(0, 4);
    const bool valid = i >= 0 && i < L->ItemCount() && x >= 1 && y >= 1;
    const int64_t added = valid ? int64_t(x) * int64_t(y) - 1 : 0;
    const bool tooMany = valid && added > int64_t(INT32_MAX) - int64_t(L->ItemCount());
    // A division the input cannot pay for is left out; one past what a layout can number must be refused.
    if (valid && !tooMany && !Afford(uint64_t(added) + 1)) return;
    Change(
        K, "DivideItem", RefusedIf(tooMany),
        [&](MLayout &m) {
          if (valid && !tooMany) Divide(m, i, x, y);
        },
        [&] { L->DivideItem(i, x, y); });
    break;
  }
  case 6: {
    const int32_t i = CellIndex(K);
    Change(
        K, "CollapseItem", TExpect::Takes,
        [&](MLayout &m) {
          if (i >= 0 && i < int32_t(m.Cells.size())) Collapse(m, i);
        },
        [&] { L->CollapseItem(i); });
    break;
  }
  case 7: {
    const int32_t i = CellIndex(K);
    const bool empty = W.In->Bool();
    const TGUID site = AnyGuid(), camera = AnyGuid();
    bool answer = false;
    const bool there = i >= 0 && i < L->ItemCount();
    Change(
        K, "SetItemIDs", TExpect::Takes,
        [&](MLayout &m) {
          if (i < 0 || i >= int32_t(m.Cells.size())) return;
          m.Cells[size_t(i)].Empty = empty;
          m.Cells[size_t(i)].Site = site;
          m.Cells[size_t(i)].Camera = camera;
        },
        [&] { answer = L->SetItemIDs(i, empty, site, camera); },
        [&] {
          if (!W.DeedRaised) CALLFUZZ_RULE(answer == there, "SetItemIDs answers whether the cell is there");
        });
    break;
  }
  case 8: {
    const TGUID camera = AnyGuid();
    bool answer = false, expected = false;
    Change(
        K, "RemoveCameraFromLayout", TExpect::Takes,
        [&](MLayout &m) {
          for (MCell &c : m.Cells)
            if (!c.Empty && c.Camera == camera) {
              c.Empty = true;
              c.Site = c.Camera = GUID_NULL;
              expected = true;
            }
        },
        [&] { answer = L->RemoveCameraFromLayout(camera); },
        [&] {
          CALLFUZZ_RULE(answer == expected,
                        "RemoveCameraFromLayout answers whether a cell showed the camera");
        });
    break;
  }
  case 9:
    Change(
        K, "SetAllItemToEmpty", TExpect::Takes,
        [&](MLayout &m) {
          for (MCell &c : m.Cells) {
            c.Empty = true;
            c.Site = c.Camera = GUID_NULL;
          }
        },
        [&] { L->SetAllItemToEmpty(); });
    break;
  case 10: {
    int32_t answer = -2, expected = -2;
    Change(
        K, "GetNextSpot", TExpect::Takes, [&](MLayout &m) { expected = NextSpot(m); },
        [&] { answer = L->GetNextSpot(); },
        [&] { CALLFUZZ_RULE(answer == expected, "the next spot is the one the cycling rules give"); });
    break;
  }
  case 11: {
    // The stored form loads back as the model's reloaded form.
    if (!Afford(CellsOf(M) + 1)) return;
    ZRPtr<IZRData> saved;
    const TOutcome r = Expected(*W.In, "SaveToZRData", TExpect::Takes, [&] { saved = L->SaveToZRData(); });
    CheckAll("SaveToZRData");
    if (r.Raised) return;
    TZRLayout back(saved);
    CALLFUZZ_RULE(Text(back) == Text(Reloaded(M)),
                  "a saved layout loads back whole, renumbered, its spots rebuilt");
    break;
  }
  case 12: {
    const int from = PickLayout();
    if (!W.Layouts[from] || !Afford(CellsOf(W.Models[from]) + 1)) return;
    bool damaged = false;
    MLayout expected;
    const bool shorten = W.In->Bool();
    ZRPtr<IZRData> node =
        W.In->Chance(16) ? ZRPtr<IZRData>() : LayoutNode(W.Models[from], expected, shorten, damaged);
    Change(
        K, "LoadFromZRData", EitherIf(damaged),
        [&](MLayout &m) {
          W.Unforeseen = damaged;
          if (!node || damaged) return;
          // A new ID is the layout's to choose; the handler (which reads back) takes it from the layout.
          m = expected;
        },
        [&] { L->LoadFromZRData(node); },
        [&] {
          if (!node) return;
          if (W.Acts == 0) CheckLoadedForm(*W.Layouts[K], "LoadFromZRData");
          if (damaged)
            W.Models[K] = ModelOf(*W.Layouts[K]);
          else
            TakeNewIDs(W.Models[K], *W.Layouts[K]);
        });
    break;
  }
  case 13: {
    const int from = W.In->Pick(kLayouts + 1);
    const TZRLayout *source = from < kLayouts ? W.Layouts[from].get() : nullptr;
    if (source && !Afford(CellsOf(W.Models[from]) + 1)) return;
    const MLayout expected = source && source != L ? Reloaded(W.Models[from]) : MLayout{};
    Change(
        K, "Assign", TExpect::Takes,
        [&](MLayout &m) {
          if (source && source != L) m = expected;
        },
        [&] { L->Assign(source); });
    break;
  }
  case 14: {
    const int from = W.In->Pick(kLayouts + 2);
    const TZRLayout *source = from < kLayouts    ? W.Layouts[from].get()
                              : from == kLayouts ? L->PreviousLayout()
                                                 : nullptr;
    const MLayout *sourceModel = from < kLayouts              ? (source ? &W.Models[from] : nullptr)
                                 : from == kLayouts && M.Prev ? M.Prev.get()
                                                              : nullptr;
    if (sourceModel && !Afford(CellsOf(*sourceModel) + 1)) return;
    const std::shared_ptr<MLayout> copy =
        sourceModel ? std::make_shared<MLayout>(Reloaded(*sourceModel)) : nullptr;
    Change(
        K, "SetPreviuseLayout", TExpect::Takes,
        [&](MLayout &m) {
          // Its own previous layout given back keeps it as it is.
          if (!(from == kLayouts && sourceModel)) m.Prev = copy;
        },
        [&] { L->SetPreviuseLayout(source); });
    break;
  }
  case 15:
    Queries(K);
    break;
  case 16:
    Walk(K);
    break;
  default: {
    // The loose cell's layout may not go while the cell names it.
    TTrail::Note("free layout " + std::to_string(K));
    DropLayout(K);
    break;
  }
  }
}

// The nine predefined layouts: built whole or not at all, read, freed; every cell a 4:3 picture.
void Predefined() {
  static const int32_t kCounts[] = {1, 2, 3, 3};
  switch (W.In->Pick(3)) {
  case 0: {
    const bool had = !PredefinedLayouts(1).empty();
    std::vector<const TZRLayout *> before;
    for (int32_t n = 1; n <= 4; ++n)
      for (const TZRLayout *l : PredefinedLayouts(n))
        before.push_back(l);
    const TOutcome r =
        Expected(*W.In, "CreatePredefinedLayouts", TExpect::Takes, [] { CreatePredefinedLayouts(); });
    std::vector<const TZRLayout *> after;
    for (int32_t n = 1; n <= 4; ++n)
      for (const TZRLayout *l : PredefinedLayouts(n))
        after.push_back(l);
    if (had || r.Raised)
      CALLFUZZ_RULE(after == before,
                    "a build of the predefined layouts that raised, or came again, changed nothing");
    break;
  }
  case 1:
    TTrail::Note("FreePredefinedLayouts");
    FreePredefinedLayouts();
    for (int32_t n = 0; n <= 5; ++n)
      CALLFUZZ_RULE(PredefinedLayouts(n).empty(), "freed predefined layouts are gone");
    break;
  default: {
    const int32_t asked = W.In->Chance(4) ? W.In->Int() : W.In->IntIn(0, 5);
    TTrail::Note("PredefinedLayouts " + std::to_string(asked));
    const TZRLayoutArray &got = PredefinedLayouts(asked);
    if (asked < 1 || asked > 4) CALLFUZZ_RULE(got.empty(), "no predefined layouts for that count");
    break;
  }
  }
  // Built, they are the nine: for n cameras n cells each, empty, no spots, inside the area, every cell 4:3.
  if (!PredefinedLayouts(1).empty()) {
    for (int32_t n = 1; n <= 4; ++n) {
      const TZRLayoutArray &a = PredefinedLayouts(n);
      CALLFUZZ_RULE(int32_t(a.size()) == kCounts[n - 1],
                    "the predefined layouts of a camera count are all there");
      for (const TZRLayout *l : a) {
        CALLFUZZ_RULE(l->ItemCount() == n && l->Empty() && l->SpotCount() == 0 && l->ID() != GUID_NULL,
                      "a predefined layout has a cell per camera, empty, no spot");
        const int32_t h = FittedAspectHeight(l->Aspect());
        CALLFUZZ_RULE(std::fabs(100.0 / double(l->Aspect()) - h) <= 0.5,
                      "the fitted height rounds 100 / aspect");
        for (const TZRLayoutItem *c : *l) {
          const TZRDisplayPanelRect &r = c->Rect();
          CALLFUZZ_RULE(r.Left >= 0 && r.Top >= 0 && r.Right <= 1 && r.Bottom <= 1 && r.Left < r.Right &&
                            r.Top < r.Bottom,
                        "a predefined cell lies inside the area");
          const double shape = double(r.Right - r.Left) * l->Aspect() / double(r.Bottom - r.Top);
          CALLFUZZ_RULE(std::fabs(shape - 4.0 / 3.0) < 0.05, "a predefined cell is a 4:3 picture");
        }
      }
    }
  } else {
    for (int32_t n = 1; n <= 4; ++n)
      CALLFUZZ_RULE(PredefinedLayouts(n).empty(), "predefined layouts come all or none");
  }
  const float aspect = float(W.In->Float());
  const int32_t h = FittedAspectHeight(aspect);
  const double q = 100.0 / double(aspect);
  if (!(aspect > 0) || !std::isfinite(aspect))
    CALLFUZZ_RULE(h == 75, "an aspect not above zero fits as 4:3");
  else if (q < 2147483647.5)
    CALLFUZZ_RULE(std::fabs(q - h) <= 0.5, "the fitted height rounds 100 / aspect");
  else
    CALLFUZZ_RULE(h == INT32_MAX, "a thin aspect fits as the largest height");
}

void Step() {
  TTrail::Note("");
  const int K = PickLayout();
  const int what = W.In->Pick(16);
  if (what == 0 || !W.Layouts[K]) return Make(K);
  if (what == 1) return LooseCall();
  if (what == 2) return Predefined();
  if (what == 3) {
    const TGUID a = NewLayoutGUID(), b = NewLayoutGUID();
    CALLFUZZ_RULE(a != b && (a.D3 >> 12) == 4 && (a.D4[0] & 0xC0) == 0x80,
                  "a new GUID is a fresh random one");
    return;
  }
  if (what < 8) return CellCall(K);
  LayoutCall(K);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  ResetBudget(kCellBudget);
  TChoices in(AData, ASize);
  W.In = &in;
  for (int i = 0; i < 3; ++i) {
    W.Cameras[i] = TGUID{};
    W.Cameras[i].D1 = uint32_t(0x1000 + i);
  }
  FreePredefinedLayouts();
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls)
    Step();
  CheckAll("the end");
  W.Loose.reset();
  W.LooseOwner = -1;
  for (int k = 0; k < kLayouts; ++k)
    DropLayout(k);
  FreePredefinedLayouts();
  return 0;
}
