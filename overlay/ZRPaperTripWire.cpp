// The trip wire: path, icons, arrows by side, counter names, tag and data nodes.
#include "overlay/ZRPaperTripWire.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"

namespace {

constexpr uint32_t WireColorsBorder = 0xFF008000; // the border of a wire drawn in per-section colours
// Colours are alpha, red, green, blue: the fills are partly transparent (C8), the borders opaque
// (FF).
constexpr uint32_t AllowedArrowColor = 0xC800FF00, AllowedArrowBorder = 0xFF008000;
constexpr uint32_t ForbiddenArrowColor = 0xC8FF0000, ForbiddenArrowBorder = 0xFF800000;
const TRect LabelBox{100, 100, 100, 100};

double Length(const D3DXVECTOR2 &V) { return std::sqrt(double(V.x) * V.x + double(V.y) * V.y); }

} // namespace

TZRPaperTripWire::TZRPaperTripWire(TWinControl *AOwner, TZRVirtualPaper *APaper, const std::vector<TPoint> &APoints,
                                   bool AVirtual)
    : TZRPaperPoints(AOwner, APaper, true, true, false, false) {
  for (const TPoint &p : APoints) AddPoint(p.x, p.y, AVirtual);
  // Runs after the points are added, because the pending point starts on the last of them.
  InitNewPoint();
}

TZRPaperTripWire::TZRPaperTripWire(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &ACoordsData,
                                   bool AVirtual, bool AArraySource)
    : TZRPaperPoints(AOwner, APaper, true, true, false, false) {
  // The flag has to match the node's layout. A missing coordinate reads as 0, so the wrong layout
  // would give points at (0, 0) instead of an error.
  if (AArraySource)
    LoadCoordsFromArrayZRData(ACoordsData, AVirtual);
  else
    LoadCoordsFromZRData(ACoordsData, AVirtual);
  InitNewPoint();
}

void TZRPaperTripWire::InitNewPoint() {
  // Starting on the last point means that DrawCreating adds no section until SetNewPoint moves the
  // pending point away. An empty wire falls back to (0, 0).
  FNewPoint = FPoints.empty() ? D3DXVECTOR2(0, 0) : FPoints.back()->Vector();
}

// ---- Data nodes --------------------------------------------------------------------------------------------------

void TZRPaperTripWire::LoadCoordsFromZRData(const ZRPtr<IZRData> &AData, bool AVirtual) {
  if (!AData) return;
  const int32_t count = AData->GetCount();
  std::vector<TPoint> points;
  // A negative count is raised to 0 first; cast to size_t it would ask for an enormous reserve.
  points.reserve(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    // Only node children are points; any other item would read as an empty node, a point at (0, 0).
    if (AData->GetDataType(i) != dtZRData) continue;
    const ZRPtr<IZRData> child = AData->ReadZRData(i);
    points.push_back(TPoint{child->ReadInteger("X", 0), child->ReadInteger("Y", 0)});
  }
  AddPoints(points, AVirtual);
}

void TZRPaperTripWire::LoadCoordsFromArrayZRData(const ZRPtr<IZRData> &AData, bool AVirtual) {
  if (!AData) return;
  const int32_t count = AData->GetCount();
  std::vector<TPoint> points;
  // A chain of n sections has n + 1 points, hence the extra place.
  points.reserve(size_t(std::max(count, 0)) + 1);
  bool first = true;
  for (int32_t i = 0; i < count; ++i) {
    if (AData->GetDataType(i) != dtZRData) continue;
    const ZRPtr<IZRData> child = AData->ReadZRData(i);
    // Only the first node child gives its start; every later section is taken to begin where the
    // one before ended. Sections (0, 0)-(10, 0) and (10, 0)-(10, 5) give three points. The flag
    // follows node children and not the index, so a leading item of another type does not cost the
    // start point.
    if (std::exchange(first, false)) points.push_back(TPoint{child->ReadInteger("X0", 0), child->ReadInteger("Y0", 0)});
    points.push_back(TPoint{child->ReadInteger("X1", 0), child->ReadInteger("Y1", 0)});
  }
  AddPoints(points, AVirtual);
}

ZRPtr<IZRData> TZRPaperTripWire::SaveCoordsToZRData(int32_t &ANumCoords) const {
  ZRPtr<IZRData> node = NewZRData();
  for (const auto &p : FPoints) {
    // Virtual coordinates are written however the wire was loaded, so loading the node again needs
    // AVirtual set to true.
    const TPoint v = p->VirtualPoint();
    ZRPtr<IZRData> child = node->AddZRData();
    child->WriteInteger("X", v.x);
    child->WriteInteger("Y", v.y);
  }
  ANumCoords = GetPointCount();
  return node;
}

ZRPtr<IZRData> TZRPaperTripWire::SaveCoordsToArrayZRData(int32_t &ANumCoords) const {
  ZRPtr<IZRData> node = NewZRData();
  // Written as i + 1 < size because size - 1 would wrap around for an empty wire. A single point
  // gives no child.
  for (size_t i = 0; i + 1 < FPoints.size(); ++i) {
    const TPoint a = FPoints[i]->VirtualPoint(), b = FPoints[i + 1]->VirtualPoint();
    ZRPtr<IZRData> child = node->AddZRData();
    child->WriteInteger("X0", a.x);
    child->WriteInteger("Y0", a.y);
    child->WriteInteger("X1", b.x);
    child->WriteInteger("Y1", b.y);
  }
  // Counts points and not children: three points give two section children and a count of 3.
  ANumCoords = GetPointCount();
  return node;
}

// ---- Properties --------------------------------------------------------------------------------------------------

void TZRPaperTripWire::SetLineIcons(const TZRDirectXResourceIDArray *AIcons) {
  if (AIcons)
    FLineIcons = *AIcons;
  else
    FLineIcons.reset();
}

void TZRPaperTripWire::SetLineColors(const TZRColorArray *AColors) {
  if (AColors)
    FLineColors = *AColors;
  else
    FLineColors.reset();
}

void TZRPaperTripWire::SetCounterNames(bool AShow, const std::string &ARTLName, const std::string &ALTRName) {
  // Both copies made before either name changes.
  std::string rtl = ARTLName.empty() ? FRTLName : ARTLName;
  // The arguments may refer to the wire's own names: passing FLTRName and FRTLName in swapped
  // places exchanges them correctly, because nothing is overwritten until both copies exist. An
  // empty argument keeps the old name, so a name cannot be cleared here.
  std::string ltr = ALTRName.empty() ? FLTRName : ALTRName;
  FRTLName = std::move(rtl);
  FLTRName = std::move(ltr);
  FShowCounterNames = AShow;
}

void TZRPaperTripWire::SetCounterVisible(const std::string &AName, bool AVisible) {
  // Compares with the current names, so after a rename only the new name works. The two tests are
  // independent: if both counters share a name, both change.
  if (AName == FRTLName) FRTLVisible = AVisible;
  if (AName == FLTRName) FLTRVisible = AVisible;
}

int32_t TZRPaperTripWire::GetSelectedSectionIndex(int32_t AX, int32_t AY) const {
  if (!FEnabled || FPoints.size() < 2) return -1;
  // The lowest index wins where sections meet: a click on the joint of sections 0 and 1 returns 0.
  for (size_t i = 0; i + 1 < FPoints.size(); ++i)
    if (PointNearSegment(FPoints[i]->Vector(), FPoints[i + 1]->Vector(), 3, AX, AY)) return int32_t(i);
  return -1;
}

bool TZRPaperTripWire::IsSelected(int32_t AX, int32_t AY) {
  // Each hit test overwrites the stored section, with -1 on a miss, so LastSelectedSection
  // describes the latest test and not the latest hit.
  FLastSelectedSection = GetSelectedSectionIndex(AX, AY);
  return FLastSelectedSection != -1;
}

std::unique_ptr<TZRPressState> TZRPaperTripWire::SavePressState() const {
  auto kept = std::make_unique<TPressKept>();
  KeepPress(*kept);
  kept->LastSelectedSection = FLastSelectedSection;
  return kept;
}

void TZRPaperTripWire::RestorePressState(TZRPressState &AState) {
  TZRPaperPoints::RestorePressState(AState);
  // The base part is restored for any state. The section is taken over only from a state that a
  // trip wire saved.
  if (auto *kept = dynamic_cast<TPressKept *>(&AState)) FLastSelectedSection = kept->LastSelectedSection;
}

// ---- Drawing -----------------------------------------------------------------------------------------------------

void TZRPaperTripWire::DrawPath(TZRDirectX *ADirectX, int32_t AVertexCount) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  // Divided by the zoom so that the wire looks 3 pixels thick at any zoom.
  const float width = float(SafeDivide(3.0, Zoom()));
  const D3DXVECTOR2 tex(0, 0);
  // Takes an untyped pointer because the two branches below build different vertex types. The
  // pointer belongs to the local list, so each branch draws before its list goes out of scope.
  auto draw = [&](const void *APath) {
    if (FLineColors)
      r->RenderPolygonPathColor(ADirectX, width, false, APath, AVertexCount, *FLineColors, nullptr, WireColorsBorder);
    else
      r->RenderPolygonPath(ADirectX, width, false, APath, AVertexCount, FColor, nullptr, FBorderColor);
  };
  std::vector<D3DXVECTOR2> positions = VectorPoints();
  // The pending point is added under the same condition by which Draw adds 1 to AVertexCount. The
  // two have to agree, or the renderer would read past the list or drop a vertex.
  if (FCreating) positions.push_back(FNewPoint);
  if (FPaper && FPaper->ZoomView()) {
    TZRScreenVertexList_T path;
    for (const D3DXVECTOR2 &p : positions) path.push_back(MakeScreenVertex_T(p, tex, 0));
    draw(path.data());
  } else {
    TZRScreenVertexList path;
    for (const D3DXVECTOR2 &p : positions) path.push_back(MakeScreenVertex(p, tex, 0));
    draw(path.data());
  }
}

void TZRPaperTripWire::DrawIcons(TZRDirectX *ADirectX) {
  if (!FLineIcons) return;
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  // Removes the texture on every way out, an exception included, so that later drawing does not
  // pick up the last icon.
  TZRFinally noTexture([ADirectX] { ADirectX->SetTexture(-1); });
  const TZRDXRect wholeTexture(0, 0, 1, 1);
  // Stops at the shorter of sections and icons: with two icons on five sections the last three
  // stay bare.
  for (size_t i = 0; i + 1 < FPoints.size() && i < FLineIcons->size(); ++i) {
    const int32_t id = (*FLineIcons)[i];
    // Skips the drawing but not the index, so the following icons stay with their own sections.
    if (id == -1) continue;
    const D3DXVECTOR2 m = VectorMidPoint(FPoints[i]->Vector(), FPoints[i + 1]->Vector());
    ADirectX->SetTexture(id);
    // A square of 20 by 20 around the midpoint. Unlike the arrows, its size is not divided by the
    // zoom.
    r->RenderTexturedRect(TZRDXRect(m.x - 10, m.y - 10, m.x + 10, m.y + 10), 0xFFFFFFFF, wholeTexture);
  }
}

void TZRPaperTripWire::DrawArrow(TZRDirectX *ADirectX, int32_t ASection, bool ARightHand, bool AAllowed,
                                 float AOffset) {
  const D3DXVECTOR2 a = FPoints[size_t(ASection)]->Vector(), b = FPoints[size_t(ASection) + 1]->Vector();
  // Points backwards, from the section's end to its start, so a positive AOffset shifts the arrow
  // towards the start: on (0, 0)-(100, 0) an offset of 7 puts the base at (43, 0).
  const D3DXVECTOR2 d(a.x - b.x, a.y - b.y);
  const double length = Length(d);
  // Two equal points give no direction, and the offset below would divide by zero.
  if (length == 0) return;
  const D3DXVECTOR2 mid = VectorMidPoint(a, b);
  const D3DXVECTOR2 base(float(mid.x + d.x * AOffset / length), float(mid.y + d.y * AOffset / length));
  const double w = FLargeArrows ? 8 : 5, lineWidth = FLargeArrows ? 6 : 4, arrowLength = FLargeArrows ? 30 : 18;
  // Since d runs backwards, (d.y, -d.x) is the right-hand side of the section: for (0, 0)-(100,
  // 0), d is (-100, 0) and side is (0, 100), below the wire.
  const D3DXVECTOR2 side = ARightHand ? D3DXVECTOR2(d.y, -d.x) : D3DXVECTOR2(-d.y, d.x);
  D3DXVECTOR2 n;
  D3DXVec2Normalize(&n, &side);
  const float z = Zoom();
  // The arrow starts a little behind the wire and crosses it. With small arrows at zoom 1 and a
  // right-hand arrow on a horizontal wire at y 0, it runs from y -5 to y 13.
  const D3DXVECTOR2 start(float(base.x - n.x * SafeDivide(w, z)), float(base.y - n.y * SafeDivide(w, z)));
  const D3DXVECTOR2 end(float(start.x + n.x * SafeDivide(arrowLength, z)),
                        float(start.y + n.y * SafeDivide(arrowLength, z)));
  Renderer(ADirectX)->RenderDirection(start, end, AAllowed ? AllowedArrowColor : ForbiddenArrowColor,
                                      AAllowed ? AllowedArrowBorder : ForbiddenArrowBorder,
                                      float(SafeDivide(lineWidth, z)));
}

void TZRPaperTripWire::DrawArrows(TZRDirectX *ADirectX) {
  // Shifts the two opposite arrows of a section apart along the wire, 14 pixels on screen at any
  // zoom, so that they do not lie on each other.
  const float o = float(SafeDivide(7.0, Zoom()));
  for (int32_t i = 0; i + 1 < GetPointCount(); ++i) {
    switch (FForbieddenDirection) {
    case twfBoth:
      DrawArrow(ADirectX, i, true, false, o);
      DrawArrow(ADirectX, i, false, false, -o);
      break;
    case twfLeftToRight:
      // With the allowed direction hidden, the single arrow needs no room beside it and sits at
      // the middle of the section.
      if (FHideGrantedDirection) {
        DrawArrow(ADirectX, i, true, false, 0);
      } else {
        DrawArrow(ADirectX, i, true, false, o);
        DrawArrow(ADirectX, i, false, true, -o);
      }
      break;
    case twfRightToLeft:
      if (FHideGrantedDirection) {
        DrawArrow(ADirectX, i, false, false, 0);
      } else {
        // The right-hand arrow keeps the positive offset in both one-way cases, so switching the
        // forbidden direction swaps the colours and not the places.
        DrawArrow(ADirectX, i, true, true, o);
        DrawArrow(ADirectX, i, false, false, -o);
      }
      break;
    }
  }
}

void TZRPaperTripWire::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FEnabled || FPoints.empty() || !r) return;
  {
    // Blending ends at the closing brace of this block, even after an exception, so the handles
    // and counter names below are drawn without it.
    TZRFinally blendOff([ADirectX] { ADirectX->SetAlphaBlend(false); });
    ADirectX->SetAlphaBlend(true);
    DrawPath(ADirectX, GetPointCount() + (FCreating ? 1 : 0));
    DrawIcons(ADirectX);
    if (FShowForbiddenDirections) DrawArrows(ADirectX);
    if (FRenderTag) RenderTagNumber(ADirectX);
  }
  if (FSelected) DrawPoints(ADirectX);
  if (FShowCounterNames) DrawCounterNames(ADirectX, FRTLName, FLTRName);
}

void TZRPaperTripWire::DrawCreating(TZRDirectX *ADirectX, const TRect &ATargetRect) {
  if (!FEnabled || FPoints.empty()) return;
  // Without the comparison, a pending point equal to the last one would add a section of zero
  // length.
  FCreating = DistanceBetweenVectors(FPoints.back()->Vector(), FNewPoint) != 0;
  // FCreating must be true only during this one Draw; left set, later ordinary drawing would show
  // the pending point as part of the wire.
  TZRFinally notCreating([this] { FCreating = false; });
  Draw(ADirectX, ATargetRect, true);
}

void TZRPaperTripWire::DrawCounterNames(TZRDirectX *ADirectX, const std::string &ARTLName,
                                        const std::string &ALTRName) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FEnabled || FPoints.empty() || !r) return;
  const D3DXVECTOR2 p0 = FPoints[0]->Vector();
  // With a single point the section to the pending point stands in, so the names can show while
  // the wire is being created. The pending point is brought to whole pixels first.
  const D3DXVECTOR2 p1 = FPoints.size() > 1 ? FPoints[1]->Vector() : PointToVector(VectorToPoint(FNewPoint));
  D3DXVECTOR2 v(p1.x - p0.x, p1.y - p0.y);
  const double length = Length(v);
  if (length < 0.0001) return;
  const D3DXVECTOR2 m(float(p0.x + v.x / 2.0), float(p0.y + v.y / 2.0));
  // Makes v 40 long on screen; turned by 90 degrees below, it places one name on each side. For
  // (0, 0)-(100, 0) at zoom 1, v is (40, 0), so RTL goes to (50, -40) above the wire and LTR to
  // (50, 40) below.
  const double scale = SafeDivide(40.0 / length, Zoom());
  v = D3DXVECTOR2(float(v.x * scale), float(v.y * scale));
  if (FRTLVisible) FPaper->RenderCenteredLabel(ADirectX, ARTLName, D3DXVECTOR2(m.x + v.y, m.y - v.x), LabelBox, true);
  if (FLTRVisible) FPaper->RenderCenteredLabel(ADirectX, ALTRName, D3DXVECTOR2(m.x - v.y, m.y + v.x), LabelBox, true);
  r->SetFVF();
}

void TZRPaperTripWire::RenderTagNumber(TZRDirectX *ADirectX) {
  if (!FEnabled || FPoints.size() < 2 || !FPaper) return;
  // Picks the middle section, the later one when the number of sections is even: 2 points give 0,
  // 3 give 1, 4 give 1. The check for two points above keeps i + 1 in range.
  const size_t i = (FPoints.size() - 1) / 2;
  const D3DXVECTOR2 p = FPoints[i]->Vector(), q = FPoints[i + 1]->Vector();
  D3DXVECTOR2 v(q.x - p.x, q.y - p.y);
  const double length = Length(v);
  if (length < 0.0001) return;
  const D3DXVECTOR2 m(float(p.x + v.x / 2.0), float(p.y + v.y / 2.0));
  // Makes the offset 5 pixels on screen, towards the left-hand side: above a section drawn from
  // left to right.
  const double scale = SafeDivide(5.0 / length, Zoom());
  v = D3DXVECTOR2(float(v.x * scale), float(v.y * scale));
  FPaper->RenderCenteredLabel(ADirectX, std::to_string(FTag), D3DXVECTOR2(m.x + v.y, m.y - v.x), LabelBox, false);
}
