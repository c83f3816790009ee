// A caller's calls on a trip wire's info (the wire, the people counter or the object counter) made of a record
// the input writes, and on its display detector: the wire's points, segment colours and bound read back, its
// switches set and read back, count corrections set directly, loaded from two correction files the input writes
// (now and then missing, or of damaged lines) and stepped by frame index, and draws on panels of any size.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the info answers its record: one colour per "Crossed" item (crossed or idle), else one idle colour; the
//     bound of its points, or False with the caller's rectangle untouched under two points;
//   - a switch set reads back; a detector draw without settings sets each switch to its row's value;
//   - the detector's correction arrays hold the files' valid lines (index 0..999), cut after the largest index;
//     its running corrections add the entries of each new, larger frame index, held at the Integer range; a draw
//     hands them to the info;
//   - a call that raises (a failed allocation) leaves the info and the detector as they were;
//   - a draw leaves the device at rest; once the input's objects are gone, the live fonts and the device's
//     default-pool objects are back where they were.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayMenu.h"
#include "analytics/classic/ZRTripWireInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/data/ZRData.h"

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 32;
constexpr int32_t kPanelW = 64, kPanelH = 48;
constexpr const char *kKinds[] = {"AlarmDetectorTripwire", "AlarmDetectorPeopleCounter",
                                  "AlarmDetectorObjectCounter"};

TChoices *gIn = nullptr;

struct TModel {
  int Kind = 0;
  std::vector<TPoint> Points;
  std::vector<uint32_t> Colors;
  bool Options[4] = {};      // counts, forbidden directions, object type, details
  int32_t InCorrect = 0, OutCorrect = 0; // what the info was last handed
  // The detector's side.
  std::vector<int32_t> CorrectIn, CorrectOut;
  int32_t RunIn = 0, RunOut = 0, Last = 0;
};

const TZRClassicOption kOptions[] = {coShowTripCounts, coShowForbiddenDirections, coShowObjectType, coShowDetails};

ZRPtr<IZRData> MakeRecord(TModel &M) {
  ZRPtr<IZRData> record = NewZRData();
  M.Kind = gIn->Pick(3);
  record->WriteString("Class", kKinds[M.Kind]);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  const char *const directions[] = {"Both", "LeftToRight", "RightToLeft", "Up"};
  if (gIn->Bool()) data->WriteString("Direction", gIn->PickOf(directions));
  ZRPtr<IZRData> crossings = data->WriteZRData("Crossings");
  const char *const counts[] = {"RTL", "LTR", "OUT", "IN", "In_Human", "Out_Vehicle", "In_Other"};
  for (int i = 0, n = gIn->Pick(4); i < n; ++i) crossings->WriteInteger(gIn->PickOf(counts), gIn->Int());
  if (!gIn->Chance(6)) {
    ZRPtr<IZRData> lines = data->WriteZRData("Lines");
    for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
      const TPoint p{gIn->IntIn(-200, 1200), gIn->IntIn(-200, 1200)};
      // Kept to where a float holds every Integer, so the bound reads back exactly.
      const TPoint q{std::clamp(p.x, -1 << 23, 1 << 23), std::clamp(p.y, -1 << 23, 1 << 23)};
      ZRPtr<IZRData> item = lines->AddZRData();
      item->WriteInteger("X", q.x);
      item->WriteInteger("Y", q.y);
      M.Points.push_back(q);
    }
  }
  ZRPtr<IZRData> crossed = data->WriteZRData("Crossed");
  for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
    const bool c = gIn->Bool();
    crossed->AddBoolean(c);
    M.Colors.push_back(c ? ZRWireCrossedColor : ZRWireIdleColor);
  }
  if (M.Colors.empty()) M.Colors.push_back(ZRWireIdleColor);
  M.Options[0] = M.Kind != 0;
  M.Options[3] = M.Kind == 2;
  return record;
}

struct TUnit {
  ZRPtr<IZRMotionInfo> Info;
  TZRClassicInfo *Classic = nullptr;
  std::unique_ptr<TZRBaseDisplayDetector> Detector;
  TModel M;
  TZRDirectX *DX = nullptr;
  std::string Dir;
};

TZRTripWireInfoData &DataOf(TUnit &U) { return U.Classic->DataAs<TZRTripWireInfoData>(); }
TZRTripWireDisplayDetector *WireDetector(TUnit &U) { return static_cast<TZRTripWireDisplayDetector *>(U.Detector.get()); }

// The observable state of the info and its detector, for a call that raised.
std::string State(TUnit &U) {
  std::string s;
  for (TZRClassicOption o : kOptions) s += U.Classic->Option(o) ? '1' : '0';
  const auto &d = DataOf(U);
  s += " " + std::to_string(d.FInCorrect) + "/" + std::to_string(d.FOutCorrect);
  if (auto *w = WireDetector(U)) {
    s += " det " + std::to_string(w->InCorrect()) + "/" + std::to_string(w->OutCorrect()) + " [";
    for (int32_t v : w->CorrectIn()) s += std::to_string(v) + ",";
    s += "][";
    for (int32_t v : w->CorrectOut()) s += std::to_string(v) + ",";
    s += "]";
  }
  return s;
}

void CheckInfo(TUnit &U) {
  const ZRPtr<IZRTripWireInfo> wire = U.Info.As<IZRTripWireInfo>();
  CALLFUZZ_RULE(wire, "the info answers the wire's interface");
  const TZRColorArray *colors = wire->GetLineColors();
  CALLFUZZ_RULE(colors && std::vector<uint32_t>(colors->begin(), colors->end()) == U.M.Colors,
                "one colour per crossed item, else one idle colour");
  const TZRDXRect marker(-7, -7, -3, -3);
  TZRDXRect bound = marker, dataBound = marker;
  const bool has = wire->GetLineBound(bound);
  CALLFUZZ_RULE(has == DataOf(U).GetLineBound(dataBound), "the info's and its data's bound agree");
  CALLFUZZ_RULE(has == (U.M.Points.size() >= 2), "a bound from two points on");
  if (!has) {
    CALLFUZZ_RULE(bound.FLeft == marker.FLeft && bound.FBottom == marker.FBottom, "no bound leaves the rectangle");
  } else {
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (const TPoint &p : U.M.Points) l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
    CALLFUZZ_RULE(bound.FLeft == float(l) && bound.FTop == float(t) && bound.FRight == float(r) &&
                      bound.FBottom == float(b) && dataBound.FRight == bound.FRight,
                  "the bound of the wire's points");
  }
  for (int i = 0; i < 4; ++i) CALLFUZZ_RULE(U.Classic->Option(kOptions[i]) == U.M.Options[i], "a switch reads back");
  CALLFUZZ_RULE(DataOf(U).FInCorrect == U.M.InCorrect && DataOf(U).FOutCorrect == U.M.OutCorrect,
                "the corrections the info was handed");
  if (auto *w = WireDetector(U)) {
    CALLFUZZ_RULE(w->CorrectIn() == U.M.CorrectIn && w->CorrectOut() == U.M.CorrectOut, "the correction files' arrays");
    CALLFUZZ_RULE(w->InCorrect() == U.M.RunIn && w->OutCorrect() == U.M.RunOut, "the running corrections");
  }
}

// A decimal Integer that is the whole token: an optional minus, digits, within the Integer range.
bool Decimal(const std::string &AText, int32_t &AValue) {
  size_t i = AText.size() > 0 && AText[0] == '-' ? 1 : 0;
  if (i == AText.size() || AText.size() - i > 11) return false;
  for (size_t k = i; k < AText.size(); ++k)
    if (AText[k] < '0' || AText[k] > '9') return false;
  const long long v = std::strtoll(AText.c_str(), nullptr, 10);
  if (v < INT32_MIN || v > INT32_MAX) return false;
  AValue = int32_t(v);
  return true;
}

// A correction file the input writes (or leaves missing) and the array the detector must read from it.
std::string WriteCorrections(TUnit &U, const char *AName, std::vector<int32_t> &AExpected) {
  const std::string path = U.Dir + "/" + AName;
  AExpected.clear();
  if (gIn->Chance(5)) {
    ::unlink(path.c_str());
    return path;
  }
  const char *const junk[] = {"", "+3", "3x", "99999999999", "-0", "007", " 4", "1000", "999", "-1", "2147483647"};
  std::string text;
  for (int i = 0, n = gIn->Pick(8); i < n; ++i) {
    std::string index = gIn->Chance(3) ? gIn->PickOf(junk) : std::to_string(gIn->IntIn(0, 40));
    std::string value = gIn->Chance(4) ? gIn->PickOf(junk) : std::to_string(gIn->Int());
    const char *const seps[] = {" ", " ", "  ", "\t"};
    text += index + gIn->PickOf(seps) + value + (gIn->Chance(4) ? "\r\n" : "\n");
  }
  // The lines as the detector must take them: "index value", one space, each a whole decimal Integer.
  std::vector<int32_t> arr(size_t(TZRTripWireDisplayDetector::MaxCorrectionFrames), 0);
  int32_t largest = -1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    int32_t i = 0, v = 0;
    if (space != std::string::npos && Decimal(line.substr(0, space), i) && Decimal(line.substr(space + 1), v) &&
        i >= 0 && i < TZRTripWireDisplayDetector::MaxCorrectionFrames) {
      arr[size_t(i)] = v;
      largest = std::max(largest, i);
    }
  }
  arr.resize(size_t(largest + 1 > 0 ? largest + 1 : 1));
  AExpected = arr;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

int32_t Clamped(int32_t ASum, int32_t AValue) {
  return int32_t(std::clamp<int64_t>(int64_t(ASum) + AValue, INT32_MIN, INT32_MAX));
}
int32_t At(const std::vector<int32_t> &A, int32_t I) { return I >= 0 && size_t(I) < A.size() ? A[size_t(I)] : 0; }

// The info drawn by itself over a picture of one colour on the whole panel, its counts off: the middle of a
// first segment that maps well inside the panel is drawn over, and a wire of no points draws nothing.
void PanelDraw(TUnit &U) {
  constexpr uint32_t kPicture = 0xFF204060;
  const TZRMotionInfoRenderingData render = InitRenderingData(TZRDXRect(0, 0, kPanelW, kPanelH), rt0, false);
  U.Classic->SetOption(coShowTripCounts, false);
  U.M.Options[0] = false;
  IDirect3DDevice9 *device = U.DX->D3DDevice();
  device->BeginScene();
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kPicture, 1, 0);
  TTrail::Note("Draw on the panel");
  const TOutcome r = Expected(*gIn, "Draw", TExpect::Takes, [&] { U.Info->Draw(U.DX, render); });
  device->EndScene();
  CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after a draw");
  if (r.Raised) return;
  D3DLOCKED_RECT lr{};
  CALLFUZZ_RULE(SUCCEEDED(U.DX->BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY)), "the back buffer locks");
  auto at = [&](int32_t x, int32_t y) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(lr.pBits) + size_t(y) * size_t(lr.Pitch) + size_t(x) * 4, 4);
    return v | 0xFF000000u;
  };
  std::string fault;
  if (U.M.Points.empty()) {
    for (int32_t y = 0; y < kPanelH && fault.empty(); ++y)
      for (int32_t x = 0; x < kPanelW && fault.empty(); ++x)
        if (at(x, y) != kPicture) fault = "a wire of no points drew at " + std::to_string(x) + "," + std::to_string(y);
  } else if (U.M.Points.size() >= 2) {
    const TPoint a = VirtualPointToScreen(U.M.Points[0], render), b = VirtualPointToScreen(U.M.Points[1], render);
    auto inside = [](const TPoint &p) { return p.x >= 2 && p.y >= 2 && p.x < kPanelW - 2 && p.y < kPanelH - 2; };
    const int32_t mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    if (inside(a) && inside(b) && std::abs(a.x - b.x) + std::abs(a.y - b.y) >= 6 && at(mx, my) == kPicture)
      fault = "the first segment " + std::to_string(a.x) + "," + std::to_string(a.y) + " - " + std::to_string(b.x) +
              "," + std::to_string(b.y) + " is not drawn at its middle";
  }
  U.DX->BackBuffer()->UnlockRect();
  CALLFUZZ_RULE(fault.empty(), fault);
}

void Call(TUnit &U) {
  const ZRPtr<IZRTripWireInfo> wire = U.Info.As<IZRTripWireInfo>();
  auto state = [&] { return State(U); };
  switch (gIn->Pick(10)) {
  case 0: {
    const bool v = gIn->Bool();
    TTrail::Note("SetShowTripCounts " + std::to_string(v));
    Checked(*gIn, "SetShowTripCounts", TExpect::Takes, state, [&] { wire->SetShowTripCounts(v); });
    U.M.Options[0] = v;
    break;
  }
  case 1: {
    const bool v = gIn->Bool();
    Checked(*gIn, "SetShowForbiddenDirectionState", TExpect::Takes, state,
            [&] { wire->SetShowForbiddenDirectionState(v); });
    U.M.Options[1] = v;
    break;
  }
  case 2: {
    const ZRPtr<IZRObjectCounterInfo> counter = U.Info.As<IZRObjectCounterInfo>();
    CALLFUZZ_RULE(bool(counter) == (U.M.Kind == 2), "only the object counter answers its interface");
    if (!counter) break;
    const bool v = gIn->Bool();
    Checked(*gIn, "SetShowDetails", TExpect::Takes, state, [&] { counter->SetShowDetails(v); });
    U.M.Options[3] = v;
    break;
  }
  case 3: {
    const int32_t in = gIn->Int(), out = gIn->Int();
    Checked(*gIn, "SetCorrection", TExpect::Takes, state, [&] { wire->SetCorrection(in, out); });
    U.M.InCorrect = in, U.M.OutCorrect = out;
    break;
  }
  case 4: {
    if (U.Detector) {
      U.Detector.reset();
      TTrail::Note("detector gone");
      U.M.CorrectIn.clear(), U.M.CorrectOut.clear();
      U.M.RunIn = U.M.RunOut = U.M.Last = 0;
      break;
    }
    const TOutcome r = Checked(*gIn, "CreateDisplayDetectorForMotionInfo", TExpect::Takes, state, [&] {
      U.Detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, U.Info, -1, U.DX);
    });
    if (!r.Raised)
      CALLFUZZ_RULE(dynamic_cast<TZRTripWireDisplayDetector *>(U.Detector.get()), "the wire's display detector");
    break;
  }
  case 5: {
    auto *w = WireDetector(U);
    if (!w) break;
    std::vector<int32_t> in, out;
    const std::string inPath = WriteCorrections(U, "in.txt", in), outPath = WriteCorrections(U, "out.txt", out);
    const TOutcome r = Checked(*gIn, "LoadCorrectionFiles", TExpect::Takes, state,
                               [&] { w->LoadCorrectionFiles(inPath, outPath); });
    if (!r.Raised) U.M.CorrectIn = in, U.M.CorrectOut = out;
    break;
  }
  case 6: {
    auto *w = WireDetector(U);
    if (!w) break;
    const int32_t index = gIn->IntIn(-2, 1001);
    TTrail::Note("UpdateCorrection " + std::to_string(index));
    Checked(*gIn, "UpdateCorrection", TExpect::Takes, state, [&] { w->UpdateCorrection(index); });
    if (index > U.M.Last) {
      U.M.RunIn = Clamped(U.M.RunIn, At(U.M.CorrectIn, index));
      U.M.RunOut = Clamped(U.M.RunOut, At(U.M.CorrectOut, index));
      U.M.Last = index;
    }
    break;
  }
  case 7: PanelDraw(U); break;
  default: {
    const TZRMotionInfoRenderingData render =
        InitRenderingData(TZRDXRect(0, 0, 1 + gIn->Pick(kPanelW), 1 + gIn->Pick(kPanelH)), rt0, gIn->Chance(4));
    const bool byDetector = U.Detector && gIn->Bool();
    U.DX->D3DDevice()->BeginScene();
    TTrail::Note(std::string(byDetector ? "detector" : "info") + " Draw " + std::to_string(render.FPanel.FDims.x) +
                 "x" + std::to_string(render.FPanel.FDims.y));
    const TOutcome r = Expected(*gIn, "Draw", TExpect::Takes, [&] {
      if (byDetector)
        U.Detector->Draw(U.DX, render, nullptr);
      else
        U.Info->Draw(U.DX, render);
    });
    U.DX->D3DDevice()->EndScene();
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after a draw");
    if (byDetector && !r.Raised) {
      U.M.InCorrect = U.M.RunIn, U.M.OutCorrect = U.M.RunOut;
      // Without settings each switch takes its row's value for that case.
      U.M.Options[0] = false, U.M.Options[1] = false, U.M.Options[2] = true;
      if (U.M.Kind == 2) U.M.Options[3] = true;
    } else if (byDetector) {
      // A failed allocation part way through a draw: the switches and corrections are handed before it draws.
      for (int i = 0; i < 4; ++i) U.M.Options[i] = U.Classic->Option(kOptions[i]);
      U.M.InCorrect = DataOf(U).FInCorrect, U.M.OutCorrect = DataOf(U).FOutCorrect;
    }
    break;
  }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_trip_wire", kPanelW, kPanelH);
  static const std::string dir = [] {
    std::string d = "/tmp/korvane-calls-trip-wire-" + std::to_string(::getpid());
    (void)std::system(("mkdir -p '" + d + "'").c_str());
    return d;
  }();
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  ResetBudget();
  TBalance balance;
  fuzzdevice::CountDeviceObjectsAndFonts(balance, *engine.DX);
  balance.Start();
  {
    TUnit unit;
    unit.DX = engine.DX.get();
    unit.Dir = dir;
    const ZRPtr<IZRData> record = MakeRecord(unit.M);
    TTrail::Note(std::string("record ") + kKinds[unit.M.Kind] + " of " + std::to_string(unit.M.Points.size()) +
                 " points");
    const TOutcome made =
        Expected(in, "CreateMotionInfo", TExpect::Takes, [&] { unit.Info = CreateMotionInfo(record, nullptr); });
    CALLFUZZ_RULE(unit.Info || made.FailedAlloc, "a wire's record makes an info");
    if (unit.Info) {
      unit.Classic = ClassicInfoOf(unit.Info.Get());
      CALLFUZZ_RULE(unit.Classic && std::string(unit.Classic->Kind().Name) == kKinds[unit.M.Kind], "the record's info is of its row");
      CheckInfo(unit);
      for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
        Call(unit);
        CheckInfo(unit);
      }
    }
  }
  balance.Check("once the input's objects are gone");
  gIn = nullptr;
  return 0;
}
