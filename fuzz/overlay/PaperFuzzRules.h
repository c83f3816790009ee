// What the paper's call fuzzer measures a paper by: the geometry of every shape part by part (each point, each
// band of a corridor, the strips, the arrows of a threshold direction, the height vectors of a calibrator, a
// rectangle's place on its wire), the part a press took and what a drag of it may change, the places the mouse
// is aimed at, and the observable state that a call which raised must leave as it was.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "display/ZRDisplayUtils.h"
#include "overlay/ZRCalibrationObject.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperCalibrator.h"

namespace paperrules {

// ---- Geometry, part by part ----------------------------------------------------------------------------------

enum TKeyKind : uint32_t { kCount, kPoint, kBand, kStrips, kDirs, kHeights, kOnLine };
constexpr uint32_t Key(TKeyKind AKind, uint32_t AIndex) { return uint32_t(AKind) << 24 | AIndex; }
inline TKeyKind KindOf(uint32_t AKey) { return TKeyKind(AKey >> 24); }
inline uint32_t IndexOf(uint32_t AKey) { return AKey & 0xFFFFFF; }

struct TEntry {
  uint32_t Key;
  std::array<double, 4> V;
};

struct TShapeGeometry {
  const TZRPaperPoints *Shape = nullptr;
  std::vector<TEntry> Entries;
  // Per band of a corridor: whether it lay inside the corridor (a fit may bring a band that did not back in).
  std::vector<bool> BandInside;
};
using TPaperGeometry = std::vector<TShapeGeometry>;

inline bool Same(double A, double B) { return A == B || (std::isnan(A) && std::isnan(B)); }

// The band's four corners strictly inside the corridor's sides, measured as the band's own fit measures them.
inline bool BandInsideCorridor(const TZRPaperPerspctivedDirection &C, const TZRCalibrationObject &B) {
  if (!C.HasCorners()) return true;
  const D3DXVECTOR2 sa = C.FStartLineA->Vector(), ea = C.FEndLineA->Vector();
  const D3DXVECTOR2 sb = C.FStartLineB->Vector(), eb = C.FEndLineB->Vector();
  const auto c = B.GetPolygon(nullptr, nullptr);
  if (c.size() != 4) return false;
  const double r[4] = {SignedDistanceRatio(sa, ea, c[0]), SignedDistanceRatio(sa, ea, c[1]),
                       SignedDistanceRatio(sb, eb, c[2]), SignedDistanceRatio(sb, eb, c[3])};
  for (double v : r)
    if (!(v > 0 && v < 1)) return false;
  return true;
}

inline TShapeGeometry GeometryOf(const TZRPaperPoints &S) {
  TShapeGeometry g;
  g.Shape = &S;
  auto add = [&g](uint32_t AKey, double A, double B = 0, double C = 0, double D = 0) {
    g.Entries.push_back(TEntry{AKey, {A, B, C, D}});
  };
  auto *corridor = dynamic_cast<const TZRPaperPerspctivedDirection *>(&S);
  add(Key(kCount, 0), S.GetPointCount(), corridor ? double(corridor->FCalibrationLines.size()) : 0);
  for (size_t i = 0; i < S.FPoints.size(); ++i) add(Key(kPoint, uint32_t(i)), S.FPoints[i]->X(), S.FPoints[i]->Y());
  if (auto *r = dynamic_cast<const TZRPaperRectangle *>(&S)) add(Key(kOnLine, 0), r->PosOnLine());
  if (auto *t = dynamic_cast<const TZRPaperThresholdDirection *>(&S)) {
    add(Key(kDirs, 0), t->FDir.x, t->FDir.y);
    add(Key(kDirs, 1), t->FTresholdDirA.x, t->FTresholdDirA.y);
    add(Key(kDirs, 2), t->FTresholdDirB.x, t->FTresholdDirB.y);
  }
  if (corridor) {
    add(Key(kStrips, 0), corridor->TopLineWidth(), corridor->BottomLineWidth());
    for (size_t i = 0; i < corridor->FCalibrationLines.size(); ++i) {
      const auto &band = corridor->FCalibrationLines[i].second;
      const TZRCorridorBand::TPlace p = band->Place();
      add(Key(kBand, uint32_t(i)), p[0], p[1], p[2], p[3]);
      auto *k = dynamic_cast<const TZRCalibrationObject *>(band.get());
      g.BandInside.push_back(!k || BandInsideCorridor(*corridor, *k));
    }
  }
  if (auto *k = dynamic_cast<const TZRPaperPerspctiveCalibrator *>(&S)) {
    add(Key(kHeights, 0), k->HeightVecA().x, k->HeightVecA().y);
    add(Key(kHeights, 1), k->HeightVecB().x, k->HeightVecB().y);
  }
  return g;
}

inline TPaperGeometry GeometryOf(const TZRVirtualPaper &P) {
  TPaperGeometry g;
  for (int32_t i = 0; i < P.GetObjectCount(); ++i) g.push_back(GeometryOf(*P.GetObject(i)));
  return g;
}

// The keys whose values differ (or that only one side has).
inline std::vector<uint32_t> ChangedKeys(const TShapeGeometry &A, const TShapeGeometry &B) {
  std::vector<uint32_t> out;
  auto find = [](const TShapeGeometry &G, uint32_t AKey) -> const TEntry * {
    for (const TEntry &e : G.Entries)
      if (e.Key == AKey) return &e;
    return nullptr;
  };
  for (const TEntry &a : A.Entries) {
    const TEntry *b = find(B, a.Key);
    bool same = b != nullptr;
    for (size_t i = 0; same && i < 4; ++i) same = Same(a.V[i], b->V[i]);
    if (!same) out.push_back(a.Key);
  }
  for (const TEntry &b : B.Entries)
    if (!find(A, b.Key)) out.push_back(b.Key);
  return out;
}

inline const TShapeGeometry *Find(const TPaperGeometry &G, const TZRPaperPoints *AShape) {
  for (const TShapeGeometry &s : G)
    if (s.Shape == AShape) return &s;
  return nullptr;
}

inline std::string KeyName(uint32_t AKey) {
  static const char *const names[] = {"count", "point", "band", "strips", "arrow", "height", "place on wire"};
  const uint32_t k = KindOf(AKey);
  return std::string(k < 7 ? names[k] : "?") + " " + std::to_string(IndexOf(AKey));
}

inline std::string Values(const TEntry *E) {
  if (!E) return "(none)";
  std::ostringstream o;
  // Enough digits that a change shows.
  o.precision(17);
  o << "(" << E->V[0] << "," << E->V[1];
  if (E->V[2] != 0 || E->V[3] != 0) o << "," << E->V[2] << "," << E->V[3];
  o << ")";
  return o.str();
}

inline const TEntry *EntryOf(const TShapeGeometry &G, uint32_t AKey) {
  for (const TEntry &e : G.Entries)
    if (e.Key == AKey) return &e;
  return nullptr;
}

// What changed of one key, shortly: "point 3 (10,20) -> (12,20)".
inline std::string Change(const TShapeGeometry &ABefore, const TShapeGeometry &AAfter, uint32_t AKey) {
  return KeyName(AKey) + " " + Values(EntryOf(ABefore, AKey)) + " -> " + Values(EntryOf(AAfter, AKey));
}

// Every change from ABefore to AAfter, shape by shape (at most a few keys each).
inline std::string Changes(const TShapeGeometry &ABefore, const TShapeGeometry &AAfter) {
  const std::vector<uint32_t> keys = ChangedKeys(ABefore, AAfter);
  std::string out;
  for (size_t i = 0; i < keys.size() && i < 6; ++i) out += (i ? "; " : "") + Change(ABefore, AAfter, keys[i]);
  if (keys.size() > 6) out += "; and " + std::to_string(keys.size() - 6) + " more";
  return out;
}

// ---- The part a press took ------------------------------------------------------------------------------------

// What a drag may change: keys of one shape; with AnyBand, every band of that corridor (the bands follow a
// corner or a strip).
struct TPart {
  const TZRPaperPoints *Shape = nullptr;
  std::set<uint32_t> Keys;
  bool AnyBand = false;
  // Every point, also one added after the press.
  bool AnyPoint = false;
  std::string Name = "nothing";

  bool Allows(uint32_t AKey) const {
    return Keys.count(AKey) != 0 || (AnyBand && KindOf(AKey) == kBand) || (AnyPoint && KindOf(AKey) == kPoint);
  }
};

// The band that took the corridor's press: the first in list order whose press state says so. The bands before it
// were asked and said no, so theirs is fresh; ATook answers for the caller's bands.
template <class FTook>
int32_t TakerBand(const TZRPaperPerspctivedDirection &C, FTook ATook) {
  for (size_t i = 0; i < C.FCalibrationLines.size(); ++i) {
    const TZRCorridorBand *band = C.FCalibrationLines[i].second.get();
    if (auto *k = dynamic_cast<const TZRCalibrationObject *>(band)) {
      if (k->FMode != TZRCalibrationObject::cbNone) return int32_t(i);
    } else if (ATook(band)) {
      return int32_t(i);
    }
  }
  return -1;
}

// The part of AShape that the press just made took, read from the shape's drag state.
template <class FTook> TPart PartOfPress(const TZRPaperPoints &S, FTook ATook) {
  TPart p;
  p.Shape = &S;
  const int32_t n = S.GetPointCount();
  auto point = [&](const TZRPaperPoint *P) {
    const int32_t i = P ? S.IndexOfPoint(P) : -1;
    if (i >= 0) p.Keys.insert(Key(kPoint, uint32_t(i)));
    return i;
  };
  auto allPoints = [&] { p.AnyPoint = true; };
  if (auto *k = dynamic_cast<const TZRPaperPerspctiveCalibrator *>(&S);
      k && k->FSelectedHeight != TZRPaperPerspctiveCalibrator::cstNone) {
    if (k->FSelectedHeight == TZRPaperPerspctiveCalibrator::cstHeightA) p.Keys.insert(Key(kHeights, 0));
    if (k->FSelectedHeight == TZRPaperPerspctiveCalibrator::cstHeightB) p.Keys.insert(Key(kHeights, 1));
    p.Name = "a height tip";
    return p;
  }
  if (auto *c = dynamic_cast<const TZRPaperPerspctivedDirection *>(&S); c && c->FPressTaken) {
    using C = TZRPaperPerspctivedDirection;
    switch (c->FSelectedPart) {
    case C::spStartPointA:
    case C::spStartPointB:
    case C::spEndPointA:
    case C::spEndPointB:
      if (S.FMouseMode == pdmPoint) point(S.FSelectedPoint);
      p.AnyBand = true;
      p.Name = "a corner";
      break;
    case C::spTopCounter:
      point(c->FEndLineA);
      point(c->FEndLineB);
      p.AnyBand = true;
      p.Name = "the strip along the end line";
      break;
    case C::spBottomCounter:
      point(c->FStartLineA);
      point(c->FStartLineB);
      p.AnyBand = true;
      p.Name = "the strip along the start line";
      break;
    case C::spCalibLine: {
      const int32_t b = TakerBand(*c, ATook);
      if (b >= 0) p.Keys.insert(Key(kBand, uint32_t(b)));
      p.Name = "band " + std::to_string(b);
      break;
    }
    default: p.Name = "no part"; break;
    }
    // A base drag the corridor's part did not start (a corner hit by the base's own handle test).
    if (S.FMouseMode == pdmPoint) point(S.FSelectedPoint);
    return p;
  }
  auto *rect = dynamic_cast<const TZRPaperRectangle *>(&S);
  switch (S.FMouseMode) {
  case pdmPoint: {
    const int32_t i = point(S.FSelectedPoint);
    p.Name = "point " + std::to_string(i);
    if (rect && i >= 0 && n > 0) {
      // The neighbours keep the rectangle rectangular; a symmetric one moves round its centre.
      p.Keys.insert(Key(kPoint, uint32_t((i + n - 1) % n)));
      p.Keys.insert(Key(kPoint, uint32_t((i + 1) % n)));
      if (rect->FSymetricScale) allPoints();
    }
    break;
  }
  case pdmEdge: {
    const int32_t i = point(S.FSelectedEdge);
    if (i >= 0 && n > 0) p.Keys.insert(Key(kPoint, uint32_t((i + 1) % n)));
    if (rect && rect->FSymetricScale) allPoints();
    p.Name = "edge " + std::to_string(i);
    break;
  }
  case pdmMove:
    allPoints();
    if (rect) p.Keys.insert(Key(kOnLine, 0));
    p.Name = "the whole shape";
    break;
  case pdmRotate:
    allPoints();
    p.Name = "a rotation";
    break;
  case pdmTurn:
    if (auto *t = dynamic_cast<const TZRPaperThresholdDirection *>(&S)) {
      p.Keys.insert(Key(kDirs, 1));
      p.Keys.insert(Key(kDirs, 2));
      if (t->FSelectedDir == TZRPaperThresholdDirection::sdMain) {
        point(t->FEnd);
        p.Keys.insert(Key(kDirs, 0));
      }
      p.Name = "an arrow";
    }
    break;
  default: break;
  }
  return p;
}

// ---- Where the mouse goes -------------------------------------------------------------------------------------

inline TPoint Mid(const TPoint &A, const TPoint &B) {
  return TPoint{int32_t((int64_t(A.x) + B.x) / 2), int32_t((int64_t(A.y) + B.y) / 2)};
}
inline TPoint Round(const D3DXVECTOR2 &V) { return VectorToPoint(V); }

// The parts of a shape: corners, the middles of its edges and sections, its centre, the arrows of a threshold
// direction, a corridor's strips, every band's edges (on them and just outside) and centre, a calibrator's tips.
inline std::vector<TPoint> Targets(const TZRPaperPoints &S) {
  std::vector<TPoint> t;
  const std::vector<TPoint> pts = S.IntPoints();
  int64_t sx = 0, sy = 0;
  for (size_t k = 0; k < pts.size(); ++k) {
    t.push_back(pts[k]);
    t.push_back(Mid(pts[k], pts[(k + 1) % pts.size()]));
    sx += pts[k].x;
    sy += pts[k].y;
  }
  if (!pts.empty()) t.push_back(TPoint{int32_t(sx / int64_t(pts.size())), int32_t(sy / int64_t(pts.size()))});
  if (auto *d = dynamic_cast<const TZRPaperThresholdDirection *>(&S); d && !pts.empty())
    for (const D3DXVECTOR2 &v : {d->FDir, d->FTresholdDirA, d->FTresholdDirB})
      for (double f : {0.5, 0.9})
        t.push_back(TPoint{SafeRound(pts[0].x + v.x * f), SafeRound(pts[0].y + v.y * f)});
  if (auto *c = dynamic_cast<const TZRPaperPerspctivedDirection *>(&S); c && c->HasCorners()) {
    for (const auto &strip : {c->GetTopCounterPolygon(), c->GetBottomCounterPolygon()})
      if (strip.size() == 4) t.push_back(Mid(Mid(strip[0], strip[2]), Mid(strip[1], strip[3])));
    for (const auto &entry : c->FCalibrationLines)
      if (auto *band = dynamic_cast<const TZRCalibrationObject *>(entry.second.get())) {
        D3DXVECTOR2 ca, cb;
        const auto k = band->GetPolygon(&ca, &cb);
        if (k.size() != 4) continue;
        const D3DXVECTOR2 m = VectorMidPoint(ca, cb);
        t.push_back(Round(m));
        // The top edge (3 - 0) and the bottom edge (1 - 2): on each, and 2 pixels beyond it.
        for (const auto &[a, b] : {std::pair{k[3], k[0]}, std::pair{k[1], k[2]}}) {
          const D3DXVECTOR2 e = VectorMidPoint(a, b);
          const double dx = double(e.x) - m.x, dy = double(e.y) - m.y, len = std::sqrt(dx * dx + dy * dy);
          t.push_back(Round(e));
          if (len > 0) t.push_back(TPoint{SafeRound(e.x + 2 * dx / len), SafeRound(e.y + 2 * dy / len)});
        }
      }
  }
  if (auto *k = dynamic_cast<const TZRPaperPerspctiveCalibrator *>(&S))
    for (const D3DXVECTOR2 &v : {k->HeightVecAEnd(), k->HeightVecBEnd()}) t.push_back(Round(v));
  return t;
}

// ---- Rules ----------------------------------------------------------------------------------------------------

// A rectangle whose corners make an axis-aligned box, in whatever order (the caller can set its points to anything).
inline bool IsBox(const TZRPaperRectangle &R) {
  const auto &c = R.FCorners;
  if (!c[0]) return false;
  return (c[0]->FY == c[1]->FY && c[2]->FY == c[3]->FY && c[0]->FX == c[3]->FX && c[1]->FX == c[2]->FX) ||
         (c[0]->FX == c[1]->FX && c[2]->FX == c[3]->FX && c[0]->FY == c[3]->FY && c[1]->FY == c[2]->FY);
}

// A rectangle whose corners are not top left, top right, bottom right, bottom left.
inline bool CornersInOrder(const TZRPaperRectangle &R) {
  const auto &c = R.FCorners;
  if (!c[0]) return true;
  return c[0]->FY == c[1]->FY && c[2]->FY == c[3]->FY && c[0]->FX == c[3]->FX && c[1]->FX == c[2]->FX &&
         c[0]->FX <= c[1]->FX && c[0]->FY <= c[3]->FY;
}

// The references a shape keeps to its own points: each is one of its points, and those that name corners name
// them in their order. Empty when they hold, else what is wrong.
inline std::string ReferencesWrong(const TZRPaperPoints &S) {
  auto listed = [&S](const TZRPaperPoint *P) { return !P || S.IndexOfPoint(P) >= 0; };
  for (const TZRPaperPoint *p : {S.PointedEdge(), S.PointedPoint(), S.FSelectedEdge, S.FSelectedPoint})
    if (!listed(p)) return "a hover or drag reference to no point of the shape";
  if (auto *d = dynamic_cast<const TZRPaperDot *>(&S); d && d->FPoint && S.IndexOfPoint(d->FPoint) != 0)
    return "the dot's point is not its first point";
  if (auto *l = dynamic_cast<const TZRPaperLine *>(&S)) {
    if (!listed(l->FStart) || !listed(l->FEnd)) return "a line end that is no point of the line";
    if (l->FStart && l->FEnd && l->FStart == l->FEnd) return "a line whose ends are one point";
  }
  if (auto *r = dynamic_cast<const TZRPaperRectangle *>(&S)) {
    std::set<const TZRPaperPoint *> seen;
    for (const TZRPaperPoint *c : r->FCorners) {
      if (!listed(c)) return "a rectangle corner that is no point of the rectangle";
      if (c && !seen.insert(c).second) return "a rectangle corner named twice";
    }
    if ((r->FCorners[0] != nullptr) != (seen.size() == 4)) return "a rectangle with some corners but not all";
  }
  if (auto *c = dynamic_cast<const TZRPaperPerspctivedDirection *>(&S)) {
    const TZRPaperPoint *corners[4] = {c->FStartLineA, c->FStartLineB, c->FEndLineB, c->FEndLineA};
    for (const TZRPaperPoint *p : corners)
      if (!listed(p)) return "a corridor corner that is no point of the corridor";
    // In the outline's order along the list (a point the caller inserts may come between them).
    if (corners[2] || corners[3])
      for (int32_t i = 0; i < 4; ++i)
        if (!corners[i] || (i > 0 && S.IndexOfPoint(corners[i]) <= S.IndexOfPoint(corners[i - 1])))
          return "corridor corners out of their order";
  }
  return {};
}

// ---- The observable state -------------------------------------------------------------------------------------

// A shape's state as text: kind, flags, drag state, points (current and original), bound, references as
// indexes, and the fields of its kind. What the last hit test found (a corridor's part, a direction's arrow, a
// wire's section, a band's press, the point and edge under a hovering mouse) is left out: a press or a hover that
// failed may have tested some of the shapes under it.
inline std::string ShapeText(const TZRPaperPoints &S) {
  std::ostringstream o;
  auto index = [&S](const TZRPaperPoint *P) { return P ? S.IndexOfPoint(P) : -2; };
  auto vec = [&o](const D3DXVECTOR2 &V) { o << "(" << V.x << "," << V.y << ")"; };
  o << "kind " << int(S.ObjectType()) << " layer " << S.FLayer << " sel " << S.Selected() << " vis " << S.Visible()
    << " en " << S.Enabled() << " mode " << S.FMouseMode << " tag " << S.Tag() << " name '" << S.DisplayName()
    << "' min/max " << S.MinPointCount() << "/" << S.MaxPointCount() << " data " << S.Data() << "/"
    << static_cast<const void *>(S.InfData().Get()) << " points";
  for (const auto &p : S.FPoints) o << " " << p->X() << "," << p->Y() << "/" << p->FOrigX << "," << p->FOrigY;
  const TRect &bound = S.Bound();
  o << " bound " << bound.left << "," << bound.top << "," << bound.right << "," << bound.bottom << " centre "
    << S.RotationCenter().x << "," << S.RotationCenter().y << " out " << S.FPointsOutSide << " refs "
    << index(S.FSelectedPoint) << index(S.FSelectedEdge);
  if (auto *line = dynamic_cast<const TZRPaperLine *>(&S))
    o << " line " << index(line->FStart) << index(line->FEnd) << " " << line->FColor << "/" << line->FBorderColor;
  if (auto *t = dynamic_cast<const TZRPaperThresholdDirection *>(&S)) {
    o << " dirs ";
    vec(t->FDir);
    vec(t->FTresholdDirA);
    vec(t->FTresholdDirB);
    // The arrow a turn in progress turns.
    o << " " << t->FLength << " " << t->FShowTreshold << " turns "
      << (t->FMouseMode == pdmTurn ? int(t->SelectedDir()) : -1);
  }
  if (auto *r = dynamic_cast<const TZRPaperRectangle *>(&S)) {
    o << " corners";
    for (const TZRPaperPoint *c : r->FCorners) o << " " << index(c);
    o << " on " << r->PosOnLine() << " " << r->FColor << "/" << r->FBorderColor << " sym " << r->SymetricScale()
      << " wire " << (r->FMovingLine ? r->FMovingLine->GetIndex() : -1);
  }
  if (auto *w = dynamic_cast<const TZRPaperTripWire *>(&S)) {
    o << " wire " << w->FRTLName << "/" << w->FLTRName << " " << w->FShowCounterNames << " new ";
    vec(w->FNewPoint);
    o << " icons " << (w->LineIcons() ? int(w->LineIcons()->size()) : -1) << " colours "
      << (w->LineColors() ? int(w->LineColors()->size()) : -1) << " dir " << int(w->ForbiddenDirection()) << " arrows "
      << w->ShowForbiddenDirections() << w->HideGrantedDirection() << w->LargeArrows() << w->RenderTag() << " counters "
      << w->FRTLVisible << w->FLTRVisible << " longest " << w->MaxLength();
  }
  if (auto *p = dynamic_cast<const TZRPaperPolygon *>(&S)) {
    o << " polygon " << p->Color() << "/" << p->BorderColor() << "/" << p->InactiveColor() << "/"
      << p->InactiveBorderColor() << " new ";
    vec(p->FNewPoint);
  }
  // (The arrow's outline and direction are what its last hit test or draw worked out from its box: left out.)
  if (auto *a = dynamic_cast<const TZRPaperArrow *>(&S)) o << " arrow " << int(a->RenderMode());
  if (auto *c = dynamic_cast<const TZRPaperPerspctivedDirection *>(&S)) {
    o << " corridor " << index(c->FStartLineA) << index(c->FStartLineB) << index(c->FEndLineB) << index(c->FEndLineA)
      << " " << c->FTopLineWidth << "/" << c->FBottomLineWidth << " taken " << c->FPressTaken
      // Without a press taken the part is only the last hit test's answer (any press's hit tests write it, also
      // one that raises afterwards): it drags nothing and is drawn nowhere.
      << " part " << (c->FPressTaken ? int(c->SelectedPart()) : -1) << " bands";
    for (const auto &[name, band] : c->FCalibrationLines) {
      o << " " << name;
      for (double v : band->Place()) o << "," << v;
      if (auto *k = dynamic_cast<const TZRCalibrationObject *>(band.get()))
        o << " " << k->Enabled() << k->Visible() << k->FCanResize << " '" << k->Name() << "' " << k->DistanceTop();
    }
    o << " press " << c->FPressPlaces.size();
    // What the drag in progress holds: the corners a cancel goes back to, where the last step left the mouse, and
    // the band that follows it with what that band's press started.
    o << " held ";
    if (c->FPressTaken) {
      for (const TPoint &p : c->FPressCorners) o << p.x << "," << p.y << ":";
      o << c->FStartDrag.x << "," << c->FStartDrag.y << ":b" << c->FPressBand;
      if (c->FSelectedPart == TZRPaperPerspctivedDirection::spCalibLine && c->FPressBand >= 0 &&
          size_t(c->FPressBand) < c->FCalibrationLines.size())
        if (auto *k =
                dynamic_cast<const TZRCalibrationObject *>(c->FCalibrationLines[size_t(c->FPressBand)].second.get()))
          o << ":m" << int(k->FMode) << "@" << k->FMovePos.x << "," << k->FMovePos.y;
    } else {
      o << "-";
    }
  }
  if (auto *k = dynamic_cast<const TZRPaperPerspctiveCalibrator *>(&S)) {
    o << " heights ";
    vec(k->HeightVecA());
    vec(k->HeightVecB());
    o << " " << int(k->SelectedHeight()) << k->IsUpCalibration() << k->ArrowVisible();
    // Both vectors as the press on a tip found them, for a cancel of its drag.
    if (k->FSelectedHeight != TZRPaperPerspctiveCalibrator::cstNone) {
      o << " tipheld ";
      vec(k->FPressHeightA);
      vec(k->FPressHeightB);
    }
  }
  return o.str();
}

// The paper's observable state: its settings, selection, layers, mouse state, sizes, renderer kind, the list
// of shapes under the last press, every shape and the shape being drawn.
inline std::string PaperText(const TZRVirtualPaper &P) {
  std::ostringstream o;
  auto index = [&P](const TZRPaperPoints *S) {
    if (!S) return -2;
    if (S == P.CreatingObject()) return -3;
    return P.IndexOfObject(S);
  };
  o << "mode " << int(P.Mode()) << " mouse " << int(P.FMouseMode) << " inmodify " << P.FInModify << " selected "
    << index(P.Selected()) << " layers " << P.CurrentLayer() << "/" << P.LayerCount() << " aspect " << P.ImageAspect()
    << " area " << P.GetClientArea().left << "," << P.GetClientArea().top << "," << P.GetClientArea().right << ","
    << P.GetClientArea().bottom << " zoom " << P.ZoomFactor() << " zoomview " << P.ZoomView() << " renderer "
    << (P.DirectXRenderer() ? (dynamic_cast<TZRDirectXTransformedRenderer *>(P.DirectXRenderer()) ? 2 : 1) : 0)
    << " device " << static_cast<const void *>(P.DirectX()) << " sides " << int(P.FXSide) << int(P.FYSide) << " list "
    << P.SelectionList().Count() << "/"
    << P.SelectionList().ActiveIndex() << "@" << P.SelectionList().PrevBuildCoord().x << ","
    << P.SelectionList().PrevBuildCoord().y << " max " << P.MaxObject() << " flags " << P.UseDefaultPos()
    << P.ForceRenderPolys() << P.StencilTextureMode() << P.UseCurrentTexture() << P.InvertPolygonMode()
    << P.JustSameRender() << P.JustSameSelection() << P.HoldObjectsInsideClientArea() << " default "
    << P.DefaultPos().x << "," << P.DefaultPos().y << " size " << P.DefaultDirectionSize() << " correction "
    << P.CorrectSourceWidth() << "/" << P.CorrectDestWidth() << " limits";
  for (int32_t v : P.FMaxObjects) o << " " << v;
  o << " handlers " << bool(P.OnCreateObject()) << bool(P.OnSelectionChange()) << bool(P.OnAfterCreateObject())
    << bool(P.OnBeforeDeleteObject()) << bool(P.OnLayerChange()) << bool(P.OnAfterStencilClear()) << "\n";
  for (int32_t i = 0; i < P.GetObjectCount(); ++i) o << i << ": " << ShapeText(*P.GetObject(i)) << "\n";
  if (P.CreatingObject()) o << "creating: " << ShapeText(*P.CreatingObject()) << "\n";
  return o.str();
}

} // namespace paperrules
