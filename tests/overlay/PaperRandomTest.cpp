// Random mouse sequences on a paper: presses, moves, releases, right clicks, double clicks, layer and selection
// changes, deletes and loads over every kind of shape, aimed at their corners, edges, bodies, arrows, strips and
// bands, with what must hold after each event checked at once.
//
// The seed is printed; KORVANE_PAPER_SEED=N replays from it, and KORVANE_PAPER_SEQUENCES=N runs N sequences
// instead of the few the test command runs (a failure names the seed of its own sequence, which replays alone
// with KORVANE_PAPER_SEQUENCES=1).
#include "tests/overlay/PaperTestUtil.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>
#include <sstream>

#include "overlay/ZRCalibrationObject.h"
#include "overlay/ZRPaperCalibrator.h"

namespace paper_random_test {
using namespace PaperTest;

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;
constexpr int kDefaultSequences = 30;
constexpr int kEventsPerSequence = 80;

uint64_t EnvNumber(const char *AName, uint64_t ADefault) {
  const char *v = std::getenv(AName);
  return v && *v ? std::strtoull(v, nullptr, 10) : ADefault;
}

// What a shape looks like to the user: its points, the fields that place its parts, and its bands.
std::string Geometry(const TZRPaperPoints &S) {
  std::ostringstream o;
  o << int(S.ObjectType()) << ":";
  for (const auto &p : S.FPoints) o << " " << p->FX << "," << p->FY;
  if (auto *r = dynamic_cast<const TZRPaperRectangle *>(&S)) o << " on " << r->FPosOnLine;
  if (auto *t = dynamic_cast<const TZRPaperThresholdDirection *>(&S))
    o << " dirs " << t->FDir.x << "," << t->FDir.y << " " << t->FTresholdDirA.x << "," << t->FTresholdDirA.y << " "
      << t->FTresholdDirB.x << "," << t->FTresholdDirB.y;
  if (auto *c = dynamic_cast<const TZRPaperPerspctivedDirection *>(&S)) {
    o << " strips " << c->FTopLineWidth << "/" << c->FBottomLineWidth << " bands";
    for (const auto &[name, band] : c->FCalibrationLines) {
      o << " " << name;
      for (double v : band->Place()) o << "," << v;
    }
  }
  if (auto *k = dynamic_cast<const TZRPaperPerspctiveCalibrator *>(&S))
    o << " heights " << k->FHeightVecA.x << "," << k->FHeightVecA.y << " " << k->FHeightVecB.x << ","
      << k->FHeightVecB.y;
  return o.str();
}

using TSnapshot = std::vector<std::pair<const TZRPaperPoints *, std::string>>;

TSnapshot Snapshot(const TZRVirtualPaper &P) {
  TSnapshot s;
  for (int32_t i = 0; i < P.GetObjectCount(); ++i) s.emplace_back(P.GetObject(i), Geometry(*P.GetObject(i)));
  return s;
}

// The shapes of ABefore that are still listed and changed, but for AExcept.
std::string ChangedShapes(const TSnapshot &ABefore, const TSnapshot &AAfter, const TZRPaperPoints *AExcept) {
  std::string out;
  for (const auto &[shape, was] : ABefore) {
    if (shape == AExcept) continue;
    for (const auto &[now, is] : AAfter)
      if (now == shape && is != was) out += "  was " + was + "\n  now " + is + "\n";
  }
  return out;
}

// A rectangle's corners that are not top left, top right, bottom right, bottom left.
std::string CornersOutOfOrder(const TZRVirtualPaper &P) {
  std::string out;
  for (int32_t i = 0; i < P.GetObjectCount(); ++i) {
    auto *r = dynamic_cast<const TZRPaperRectangle *>(P.GetObject(i));
    if (!r || !r->FCorners[0]) continue;
    const auto &c = r->FCorners;
    const bool ordered = c[0]->FY == c[1]->FY && c[2]->FY == c[3]->FY && c[0]->FX == c[3]->FX &&
                         c[1]->FX == c[2]->FX && c[0]->FX <= c[1]->FX && c[0]->FY <= c[3]->FY;
    if (!ordered) out += "  rectangle " + std::to_string(i) + ": " + Geometry(*r) + "\n";
  }
  return out;
}

class PaperRandom : public TPaperMouseTest {
protected:
  void SetUp() override {
    TPaperMouseTest::SetUp();
    Owner = MakeOwner(kWidth, kHeight);
  }

  // One of every kind, the polygons and a wire with a rectangle on it among them, spread over the paper.
  void AddShapes() {
    TZRVirtualPaper &p = *Paper;
    p.AddDot(40, 40, false);
    p.AddLine(60, 420, 200, 380, false);
    p.AddDirection(500, 60, 600, 100, false);
    p.AddThresholdedDirection(320, 60, 80, 30, 40, true);
    p.AddRectangle(100, 100, 200, 200, false);
    TZRPaperTripWire *wire = p.AddTripWire({{20, 300}, {300, 320}, {420, 260}}, false);
    if (TZRPaperRectangle *r = p.AddRectangle(120, 280, 170, 330, false)) r->SetMovingLine(wire);
    p.AddPolygon(std::vector<TPoint>{{400, 150}, {520, 140}, {560, 230}, {430, 250}}, false);
    p.AddArrow({{250, 420}, {350, 420}, {350, 460}, {250, 460}}, false);
    if (TZRPaperPerspctivedDirection *c = p.AddPersDirection(300, 400, 100, 400, 140, 200, 260, 200, 6, 6, false)) {
      TZRCalibrationObject *band = c->AddCalibration("Zone", true, false);
      band->SetEnabled(true);
    }
    p.AddPersCalibrator(620, 470, 470, 470, 600, 330, 490, 330, {620, 420}, {600, 290}, false);
  }

  // Where a press or a move may go: the shapes' corners, the middles of their edges, their centres, the arrows
  // of a threshold direction, a corridor's strips and bands, a calibrator's tips, and anywhere.
  TPoint Target(std::mt19937 &ARng) {
    std::vector<TPoint> t;
    for (int32_t i = 0; i < Paper->GetObjectCount(); ++i) {
      const TZRPaperPoints &s = *Paper->GetObject(i);
      const std::vector<TPoint> pts = s.IntPoints();
      TPoint sum{0, 0};
      for (size_t k = 0; k < pts.size(); ++k) {
        t.push_back(pts[k]);
        const TPoint &n = pts[(k + 1) % pts.size()];
        t.push_back(TPoint{(pts[k].x + n.x) / 2, (pts[k].y + n.y) / 2});
        sum.x += pts[k].x;
        sum.y += pts[k].y;
      }
      if (!pts.empty()) t.push_back(TPoint{sum.x / int32_t(pts.size()), sum.y / int32_t(pts.size())});
      if (auto *d = dynamic_cast<const TZRPaperThresholdDirection *>(&s); d && !pts.empty())
        for (const D3DXVECTOR2 &v : {d->FDir, d->FTresholdDirA, d->FTresholdDirB})
          t.push_back(TPoint{pts[0].x + SafeRound(v.x * 0.7), pts[0].y + SafeRound(v.y * 0.7)});
      if (auto *c = dynamic_cast<const TZRPaperPerspctivedDirection *>(&s)) {
        for (const auto &strip : {c->GetTopCounterPolygon(), c->GetBottomCounterPolygon()})
          // The strips are narrow beside the rest: aimed at more often.
          for (int k = 0; strip.size() == 4 && k < 4; ++k)
            t.push_back(TPoint{(strip[0].x + strip[1].x + strip[2].x + strip[3].x) / 4,
                               (strip[0].y + strip[1].y + strip[2].y + strip[3].y) / 4});
        for (const auto &entry : c->FCalibrationLines)
          if (auto *band = dynamic_cast<const TZRCalibrationObject *>(entry.second.get())) {
            const auto corners = band->GetPolygon(nullptr, nullptr);
            for (size_t k = 0; k < corners.size(); ++k) {
              const D3DXVECTOR2 &a = corners[k], &b = corners[(k + 1) % corners.size()];
              t.push_back(TPoint{SafeRound((a.x + b.x) / 2), SafeRound((a.y + b.y) / 2)});
            }
            if (corners.size() == 4)
              t.push_back(TPoint{SafeRound((corners[0].x + corners[2].x) / 2), SafeRound((corners[0].y + corners[2].y) / 2)});
          }
      }
      if (auto *k = dynamic_cast<const TZRPaperPerspctiveCalibrator *>(&s))
        for (const D3DXVECTOR2 &v : {k->HeightVecAEnd(), k->HeightVecBEnd()}) t.push_back(VectorToPoint(v));
    }
    std::uniform_int_distribution<int> pick(0, 9);
    if (t.empty() || pick(ARng) == 0)
      return TPoint{std::uniform_int_distribution<int32_t>(0, kWidth - 1)(ARng),
                    std::uniform_int_distribution<int32_t>(0, kHeight - 1)(ARng)};
    const TPoint p = t[std::uniform_int_distribution<size_t>(0, t.size() - 1)(ARng)];
    std::uniform_int_distribution<int32_t> jitter(-3, 3);
    return TPoint{p.x + jitter(ARng), p.y + jitter(ARng)};
  }

  // Runs one sequence; false (with the failure reported) at the first event after which something does not hold.
  bool RunSequence(uint64_t ASeed) {
    std::mt19937 rng{uint32_t(ASeed)};
    auto chance = [&rng](int APercent) { return std::uniform_int_distribution<int>(0, 99)(rng) < APercent; };
    auto any = [&rng](int32_t ALow, int32_t AHigh) { return std::uniform_int_distribution<int32_t>(ALow, AHigh)(rng); };
    NewPaper(TZRVirtualPaperMode(any(0, ZRPaperModeCount - 1)));
    AddShapes();
    Paper->SetSelected(nullptr);
    std::deque<std::string> log;
    bool held = false, pure = false, cancelled = false, dragging = false;
    const TZRPaperPoints *taker = nullptr;
    TSnapshot atPress;
    for (int event = 0; event < kEventsPerSequence; ++event) {
      const TSnapshot before = Snapshot(*Paper);
      std::ostringstream what;
      enum { kOther, kHover, kDrag, kRelease, kCancel } kind = kOther;
      const int roll = any(0, 99);
      if (held && roll < 55) {
        const TPoint p = chance(50) ? Target(rng) : TPoint{any(0, kWidth - 1), any(0, kHeight - 1)};
        what << "drag to " << p.x << "," << p.y;
        Move(p.x, p.y);
        kind = kDrag;
      } else if (held && roll < 75) {
        const TPoint p = Target(rng);
        what << "release at " << p.x << "," << p.y;
        Up(p.x, p.y);
        held = false;
        kind = kRelease;
      } else if (held && roll < 85) {
        const TPoint p = Target(rng);
        what << "right click during the drag at " << p.x << "," << p.y;
        Down(p.x, p.y, mbRight);
        Up(p.x, p.y, mbRight);
        kind = pure && dragging && !cancelled ? kCancel : kOther;
        cancelled = true;
      } else if (!held && roll < 30) {
        const TPoint p = Target(rng);
        const bool twice = chance(15);
        what << (twice ? "double click at " : "press at ") << p.x << "," << p.y;
        Down(p.x, p.y, mbLeft, twice ? TShiftState(ssDouble) : TShiftState(0));
        held = true;
        pure = true;
        cancelled = false;
        taker = Paper->FInModify ? Paper->Selected() : nullptr;
        // A press that started no drag leaves a right click its own meaning (it may remove a point).
        dragging = taker && taker->Dragging();
        atPress = Snapshot(*Paper);
      } else if (!held && roll < 55) {
        const TPoint p = Target(rng);
        what << "hover to " << p.x << "," << p.y;
        Move(p.x, p.y);
        kind = kHover;
      } else if (!held && roll < 62) {
        const TPoint p = Target(rng);
        what << "right click at " << p.x << "," << p.y;
        Down(p.x, p.y, mbRight);
        Up(p.x, p.y, mbRight);
      } else {
        // Something beside the mouse, also in the middle of a drag.
        pure = false;
        const int32_t count = Paper->GetObjectCount();
        switch (any(0, 10)) {
        case 0:
          what << "add a layer";
          if (Paper->LayerCount() < 4) Paper->AddLayer();
          break;
        case 1:
        case 2: {
          const int32_t layer = any(-1, Paper->LayerCount());
          const bool first = chance(50);
          what << "current layer " << layer << (first ? " selecting its first shape" : "");
          Paper->SetCurrentLayer(layer, first);
          break;
        }
        case 3: {
          const int32_t i = any(-1, count - 1);
          what << "select " << i;
          Paper->SetSelected(i < 0 ? nullptr : Paper->GetObject(i));
          break;
        }
        case 4: {
          const int32_t i = any(0, count);
          what << "delete " << i;
          if (i == count)
            Paper->DeleteSelected();
          else
            Paper->Delete(Paper->GetObject(i), chance(50));
          break;
        }
        case 5:
          what << "delete the current layer";
          Paper->DeleteCurrentLayer();
          break;
        case 6:
          what << "delete the current layer's shapes";
          Paper->DeleteObjectsInCurrentLayer();
          break;
        case 7:
          what << "load the polygons again";
          Paper->LoadPolysFromZRData(Paper->SavePolysToZRData(-1));
          break;
        case 8:
          what << "load shapes";
          if (count < 40) AddShapes();
          break;
        case 9:
          what << "clear";
          if (chance(20)) Paper->Clear();
          break;
        default: {
          const auto mode = TZRVirtualPaperMode(any(0, ZRPaperModeCount - 1));
          what << "mode " << int(mode);
          if (Paper->FMouseMode == TZRVirtualPaper::mmNone) Paper->SetMode(mode);
          break;
        }
        }
      }
      log.push_back(what.str());
      if (log.size() > 30) log.pop_front();
      const TSnapshot after = Snapshot(*Paper);

      std::string fault;
      if (kind == kHover && !ChangedShapes(before, after, nullptr).empty())
        fault = "a move without a button held changed shapes:\n" + ChangedShapes(before, after, nullptr);
      if (kind == kDrag) {
        // Before the cancel only the shape the press took may change; after it, none.
        const TZRPaperPoints *may = cancelled ? nullptr : taker;
        if (const std::string c = ChangedShapes(before, after, may); !c.empty())
          fault = "a drag changed what its press did not take:\n" + c;
      }
      if (kind == kCancel && !ChangedShapes(atPress, after, nullptr).empty())
        fault = "a right click during the drag left changes:\n" + ChangedShapes(atPress, after, nullptr);
      if ((kind == kRelease || kind == kDrag) && !CornersOutOfOrder(*Paper).empty())
        fault = "corners out of order after a step of the drag or its release:\n" + CornersOutOfOrder(*Paper);
      for (int32_t i = 0; i < Paper->GetObjectCount(); ++i) {
        const int32_t layer = Paper->GetObject(i)->Layer();
        if (layer < 0 || layer >= Paper->LayerCount())
          fault += "shape " + std::to_string(i) + " on layer " + std::to_string(layer) + " of " +
                   std::to_string(Paper->LayerCount()) + "\n";
      }
      if (!fault.empty()) {
        std::string events;
        for (const std::string &e : log) events += "  " + e + "\n";
        ADD_FAILURE() << "sequence seed " << ASeed << ", event " << event << ": " << fault << "the last events:\n"
                      << events;
        return false;
      }
      // Whatever came between the press and now is part of the state a later step is measured from.
      if (!pure) atPress = after;
    }
    return true;
  }
};

} // namespace

TEST_F(PaperRandom, MouseSequencesKeepEveryShapeAsTheUserLeftIt) {
  const uint64_t seed = EnvNumber(
      "KORVANE_PAPER_SEED", uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000007u);
  const uint64_t sequences = EnvNumber("KORVANE_PAPER_SEQUENCES", kDefaultSequences);
  std::cout << "paper sequences from seed " << seed << " (KORVANE_PAPER_SEED=" << seed << " replays)" << std::endl;
  for (uint64_t i = 0; i < sequences; ++i)
    if (!RunSequence(seed + i)) break;
}

} // namespace paper_random_test
