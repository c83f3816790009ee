// A caller's calls on the TCP event receiver's info and its display detector, chosen by the input and held to a
// model: the info is made of a record the input writes (an overlay text of any lines and line breaks, now and
// then past the kept lines or bytes, in either encoding, in a fixed-pitch font or not), read back, and drawn by
// its detector and by itself with the detector's fonts on panels of any size.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the info answers its record: the text as shown (its last lines within the kept lines and bytes, whole
//     lines dropped from the front first), its line count, its font switch; the receiver's data is found for
//     its info and for no other;
//   - the detector holds four fonts of its own, each live, and collects no menu items;
//   - a draw leaves the device at rest;
//   - once the input's objects are gone, the resource manager's live fonts and the device's default-pool objects
//     are back where they were.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayMenu.h"
#include "analytics/classic/ZRTCPEventReceiverInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/data/ZRData.h"

template class std::set<std::string>;

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 24;
constexpr int32_t kPanelW = 64, kPanelH = 48;

TChoices *gIn = nullptr;

struct TModel {
  bool Overlay = false;
  std::string Text; // as shown
  int32_t Lines = 0;
  bool Fixed = false;
};

// The text's pieces, each up to and with its line break (CR LF).
std::vector<std::string> Pieces(const std::string &AText) {
  std::vector<std::string> r;
  size_t start = 0;
  while (start < AText.size()) {
    const size_t end = AText.find("\r\n", start);
    const size_t stop = end == std::string::npos ? AText.size() : end + 2;
    r.push_back(AText.substr(start, stop - start));
    start = stop;
  }
  return r;
}

// An ASCII text as shown: its last lines within the kept lines, whole lines dropped from the front until it fits
// the kept bytes (a single line too long keeps its end).
std::string Shown(const std::string &AText) {
  std::vector<std::string> pieces = Pieces(AText);
  if (pieces.size() > size_t(ZRTCPMaxTextLines)) pieces.erase(pieces.begin(), pieces.end() - ZRTCPMaxTextLines);
  size_t bytes = 0;
  for (const std::string &p : pieces) bytes += p.size();
  size_t first = 0;
  while (bytes > ZRTCPMaxTextBytes && first + 1 < pieces.size()) bytes -= pieces[first++].size();
  std::string r;
  for (size_t i = first; i < pieces.size(); ++i) r += pieces[i];
  if (r.size() > ZRTCPMaxTextBytes) r.erase(0, r.size() - ZRTCPMaxTextBytes);
  return r;
}

int32_t LineCountOf(const std::string &AText) {
  int32_t pairs = 0;
  for (size_t i = 0; i + 1 < AText.size(); ++i)
    if (AText[i] == '\r' && AText[i + 1] == '\n') ++pairs, ++i;
  const bool endsWithBreak = AText.size() >= 2 && AText.compare(AText.size() - 2, 2, "\r\n") == 0;
  return pairs + (endsWithBreak ? 0 : 1);
}

// An ASCII line (no CR, no LF).
std::string Line() {
  std::string s = gIn->Chance(3) ? std::string() : gIn->Text(24);
  for (char &c : s)
    if (uint8_t(c) >= 0x80 || c == '\r' || c == '\n' || c == 0) c = 'a' + char(uint8_t(c) % 26);
  return s;
}

ZRPtr<IZRData> MakeRecord(TModel &AModel) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorTCPEventReceiver");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Marker", 1);
  if (gIn->Chance(8)) return record;
  AModel.Overlay = true;
  ZRPtr<IZRData> overlay = data->WriteZRData("Overlay");
  if (gIn->Bool()) overlay->WriteBoolean("FixedFont", AModel.Fixed = gIn->Bool());
  if (gIn->Bool()) overlay->WriteBoolean("UTF8", gIn->Bool());
  std::string text;
  const char *const breaks[] = {"\r\n", "\r\n", "\n", "\r", "\r\n\r\n"};
  for (int i = 0, n = gIn->Pick(8); i < n; ++i) text += Line() + (gIn->Chance(5) ? "" : gIn->PickOf(breaks));
  // Now and then a text past the lines or the bytes kept: one line repeated.
  if (gIn->Chance(6)) {
    const std::string line = Line() + "\r\n";
    const size_t times = gIn->Bool() ? size_t(ZRTCPMaxTextLines) + gIn->Pick(3) : ZRTCPMaxTextBytes / line.size() + 2;
    std::string more;
    for (size_t k = 0; k < times; ++k) more += line;
    text = gIn->Bool() ? more + text : text + more;
  }
  overlay->WriteString("Text", text);
  AModel.Text = Shown(text);
  AModel.Lines = LineCountOf(AModel.Text);
  return record;
}

struct TUnit {
  ZRPtr<IZRMotionInfo> Info;
  TZRTCPEventReceiverInfoData *Data = nullptr;
  std::unique_ptr<TZRBaseDisplayDetector> Detector;
  TModel Model;
  TZRDirectX *DX = nullptr;
};

void CheckInfo(TUnit &U) {
  CALLFUZZ_RULE(U.Data->OverlayText() == U.Model.Text, "the text as shown: " + U.Data->OverlayText().substr(0, 64));
  CALLFUZZ_RULE(U.Data->LineCount() == (U.Model.Overlay ? U.Model.Lines : 0), "the text's line count");
  CALLFUZZ_RULE(U.Data->UseFixedFont() == U.Model.Fixed, "the font switch of the record");
}

void DetectorCall(TUnit &U) {
  if (U.Detector && gIn->Chance(4)) {
    TTrail::Note("detector gone");
    U.Detector.reset();
    return;
  }
  if (!U.Detector) {
    const int32_t fonts = DirectXResourceMgr->FontCount();
    TTrail::Note("CreateDisplayDetectorForMotionInfo");
    const TOutcome r = Expected(*gIn, "CreateDisplayDetectorForMotionInfo", TExpect::Takes, [&] {
      U.Detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, U.Info, -1, U.DX);
    });
    if (r.Raised) {
      CALLFUZZ_RULE(!U.Detector && DirectXResourceMgr->FontCount() == fonts, "a detector that failed holds no font");
      return;
    }
    auto *detector = dynamic_cast<TZRTCPEventReceiverDisplayDetector *>(U.Detector.get());
    CALLFUZZ_RULE(detector, "the receiver's display detector");
    const TZRTCPFontSet &set = detector->FontSet();
    std::set<int32_t> ids{set.NormalFontID, set.SmallFontID, set.NormalFixedFontID, set.SmallFixedFontID};
    // A font that a failed allocation kept from being made is none (the text then takes the device's font).
    if (!r.FailedAlloc) CALLFUZZ_RULE(ids.size() == 4 && !ids.count(-1), "four fonts of its own");
    ids.erase(-1);
    CALLFUZZ_RULE(DirectXResourceMgr->FontCount() == fonts + int32_t(ids.size()), "the detector's fonts are live");
    return;
  }
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  U.Detector->OnCollectOSDItems(nullptr, *items, nullptr);
  CALLFUZZ_RULE(items->GetCount() == 0, "the receiver's detector collects no menu items");
  const TZRMotionInfoRenderingData render =
      InitRenderingData(TZRDXRect(0, 0, 1 + gIn->Pick(kPanelW), 1 + gIn->Pick(kPanelH)), rt0, false);
  U.DX->D3DDevice()->BeginScene();
  TTrail::Note("Draw " + std::to_string(render.FPanel.FDims.x) + "x" + std::to_string(render.FPanel.FDims.y));
  if (gIn->Bool()) {
    Expected(*gIn, "detector Draw", TExpect::Takes, [&] { U.Detector->Draw(U.DX, render, nullptr); });
  } else {
    const auto &set = static_cast<TZRTCPEventReceiverDisplayDetector *>(U.Detector.get())->FontSet();
    const ZRPtr<IZRTCPEventReceiverInfo> info = U.Info.As<IZRTCPEventReceiverInfo>();
    CALLFUZZ_RULE(info, "the info answers the receiver's interface");
    Expected(*gIn, "info Draw", TExpect::Takes, [&] { info->Draw(U.DX, render, set); });
  }
  U.DX->D3DDevice()->EndScene();
  CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after a draw");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_tcp_event", kPanelW, kPanelH);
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
    const ZRPtr<IZRData> record = MakeRecord(unit.Model);
    TTrail::Note("record of " + std::to_string(unit.Model.Text.size()) + " bytes shown");
    const TOutcome made =
        Expected(in, "CreateMotionInfo", TExpect::Takes, [&] { unit.Info = CreateMotionInfo(record, nullptr); });
    CALLFUZZ_RULE(unit.Info || made.FailedAlloc, "a receiver's record makes an info");
    CALLFUZZ_RULE(!TCPEventReceiverDataOf(nullptr), "no receiver's data for no info");
    if (unit.Info) {
      unit.Data = TCPEventReceiverDataOf(unit.Info.Get());
      CALLFUZZ_RULE(unit.Data, "the record's info is the receiver's");
      CheckInfo(unit);
      for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
        DetectorCall(unit);
        CheckInfo(unit);
      }
    }
  }
  balance.Check("once the input's objects are gone");
  gIn = nullptr;
  return 0;
}
