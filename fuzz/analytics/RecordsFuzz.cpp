// Analytics metadata records (outside input: they arrive inside stream samples) through the class registry,
// the infos, the display detectors with their settings and menu items, over two frames, drawn on a small
// software device.
//
// The input is a structured-data stream; each node item of its root is one detector's record ("Class",
// "Data", ...), which may also hold "Settings" (a settings node for the detector) and "Frame2" (the record
// of the next frame). For any input:
//   - an info exists only for a record whose versioned class is registered, and answers that class name;
//   - a tracker info holds one figure per node of its "Figures" up to ZRMaxFiguresPerRecord, each found again by
//     its key;
//   - a display detector takes the info's class; after its draw the device is at rest (stencil off, all
//     colour channels, no texture, no alpha test);
//   - every tracker path keeps 1..49 points and a colour of the palette;
//   - settings loaded from any node save a node that loads into the same settings; clicking a menu item flips
//     exactly the setting of its ID;
//   - with one of the records' texts, arrays or lists grown to the input bound, the draws cost at most a few
//     times what they cost with the input as it is (the frame's work follows what can show).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRTrackerInfo.h"
#include "display/ZRDirectX.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/GrownFields.h"
#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"

namespace {

[[noreturn]] void Fail(const char *AWhat) {
  std::fprintf(stderr, "analytics_records: %s\n", AWhat);
  std::abort();
}

void Check(bool ACondition, const char *AWhat) {
  if (!ACondition) Fail(AWhat);
}

constexpr int32_t kW = 160, kH = 90;
// Records per input: enough for several detectors, few enough to keep an input fast.
constexpr int32_t kMaxRecords = 8;

void CheckAtRest(TZRDirectX &ADX) {
  if (!fuzzdevice::DeviceAtRest(ADX)) Fail("device not at rest after a detector's draw");
}

// The class name a record asks for, as CreateMotionInfo forms it.
std::string AskedClass(const ZRPtr<IZRData> &ARecord) {
  const ZRPtr<IZRData> copy = ARecord->Clone();
  const std::string name = copy->ReadString("Class", "");
  const auto version =
      uint32_t(copy->ReadZRData("Data")->ReadInteger("Version", int32_t(ZRMotionInfoVersion10)));
  return MotionInfoClassNameWithVersion(name, version);
}

void CheckInfo(const ZRPtr<IZRData> &ARecord, const ZRPtr<IZRMotionInfo> &AInfo) {
  if (!AInfo) return;
  const std::string asked = AskedClass(ARecord);
  Check(AInfo->GetClassName() == asked, "info of another class than asked");
  Check(FindMotionInfoClass(asked) != nullptr, "info of an unregistered class");
  const ZRPtr<IZRTrackerInfo> tracker = AInfo.As<IZRTrackerInfo>();
  if (!tracker) return;
  const ZRPtr<IZRData> track = ARecord->ReadZRData("Data")->ReadZRData("TrackInfo");
  const int32_t nodes = track->Exists("Figures") ? track->ReadZRData("Figures")->GetCount() : 0;
  Check(tracker->GetFigureCount() == std::min(nodes, ZRMaxFiguresPerRecord), "one figure per node, up to the bound");
  for (int32_t i = 0; i < tracker->GetFigureCount(); ++i) {
    const TZRFigure *f = tracker->GetFigureByIndex(i);
    Check(f != nullptr, "figure missing");
    const int32_t first = tracker->IndexOfFigure(int32_t(f->ID()));
    Check(first >= 0 && first <= i, "figure not found by its key");
  }
}

void CheckPaths(TZRBaseDisplayDetector &ADetector) {
  auto *tracker = dynamic_cast<TZRTrackerDisplayDetector *>(&ADetector);
  if (!tracker) return;
  const auto &palette = TZRTrackerDisplayDetector::PathPalette;
  // The paths of the figures of the current info.
  if (const ZRPtr<IZRTrackerInfo> info = ADetector.MotionInfo().As<IZRTrackerInfo>())
    for (int32_t i = 0; i < info->GetFigureCount(); ++i) {
      const auto *path = tracker->PathByID(int32_t(info->GetFigureByIndex(i)->ID()));
      Check(path != nullptr, "a figure without path");
      Check(path->PointCount() >= 1 && path->PointCount() <= TZRTrackerDisplayDetector::MaxPathPoints,
            "path points");
      Check(std::find(palette.begin(), palette.end(), path->Color()) != palette.end(), "path colour");
    }
}

void CheckSettings(const std::string &AClass, const ZRPtr<IZRData> &ANode,
                   TZRBaseDisplayDetector &ADetector) {
  std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(AClass);
  settings->LoadFromZRData(ANode);
  const TBytes saved = settings->SaveToZRData()->SaveToBytes();
  std::unique_ptr<TZRBaseDisplayDetectorSettings> again = CreateDisplayDetectorSettings(AClass);
  ZRPtr<IZRData> node = NewZRData();
  node->LoadFromBytes(saved);
  again->LoadFromZRData(node);
  Check(again->SaveToZRData()->SaveToBytes() == saved, "settings differ after their node's round trip");

  // Each item's click flips its own setting: the saved node changes, and a second click restores it.
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  ADetector.OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, settings.get());
  for (int32_t i = 0; i < items->GetCount(); ++i) {
    const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(i).As<IZRDisplayDropDownMenu>();
    Check(item && item->GetData() == settings.get(), "an option item without its settings");
    const TBytes before = settings->SaveToZRData()->SaveToBytes();
    item->OnClick();
    Check(settings->SaveToZRData()->SaveToBytes() != before, "a click changed nothing");
    item->OnClick();
    Check(settings->SaveToZRData()->SaveToBytes() == before, "two clicks did not restore");
  }
}

// Each record of the input through its info, detector, settings and menu items, drawn over two frames.
double RunAll(fuzzdevice::TFuzzDevice &engine, const ZRPtr<IZRData> &root) {
  // The CPU time of the detectors' draws: what the cost rule compares (reading a record costs what its size does).
  double drawn = 0;
  auto draw = [&](TZRBaseDisplayDetector &ADetector, TZRDirectX &ADX, const TZRMotionInfoRenderingData &AView,
                  TZRBaseDisplayDetectorSettings *ASettings) {
    const double start = grownfields::ProcessCpuSeconds();
    ADetector.Draw(&ADX, AView, ASettings);
    drawn += grownfields::ProcessCpuSeconds() - start;
  };
  TZRDirectX &dx = *engine.DX;
  IDirect3DDevice9 *D = dx.D3DDevice();
  D->BeginScene();
  D->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1, 0);
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kW, kH), rt0, false);
  uint32_t tick = 1000;
  for (int32_t i = 0, records = 0; i < root->GetCount() && records < kMaxRecords; ++i) {
    if (root->GetDataType(i) != dtZRData) continue;
    ++records;
    const ZRPtr<IZRData> record = root->ReadZRData(i);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
    CheckInfo(record, info);
    const TGUID id{uint32_t(i), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(id, info, 1, &dx);
    Check(detector->ObjectClass() == (info ? info->GetClassName() : std::string()), "detector class");
    if (auto *tracker = dynamic_cast<TZRTrackerDisplayDetector *>(detector.get()))
      tracker->SetTickSource([&tick] { return tick; });
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings =
        CreateDisplayDetectorSettings(detector->ObjectClass());
    if (record->Exists("Settings") && record->GetDataTypeByName("Settings") == dtZRData)
      settings->LoadFromZRData(record->ReadZRData("Settings"));

    draw(*detector, dx, view, settings.get());
    CheckAtRest(dx);
    // The next frame: the record's "Frame2" when it has one, else the same record again; then one without.
    const ZRPtr<IZRData> next = record->Exists("Frame2") && record->GetDataTypeByName("Frame2") == dtZRData
                                    ? record->ReadZRData("Frame2")
                                    : record;
    for (int frame = 0; frame < 6; ++frame) {
      tick += 400;
      const ZRPtr<IZRMotionInfo> nextInfo = CreateMotionInfo(next, nullptr);
      CheckInfo(next, nextInfo);
      // The codec gives a detector only infos of the class it was made for.
      if (nextInfo && nextInfo->GetClassName() == detector->ObjectClass()) detector->UpDate(nextInfo, 2);
      CheckPaths(*detector);
      draw(*detector, dx, view, frame % 2 ? nullptr : settings.get());
      CheckAtRest(dx);
    }
    CheckSettings(detector->ObjectClass(),
                  record->Exists("Settings") && record->GetDataTypeByName("Settings") == dtZRData
                      ? record->ReadZRData("Settings")
                      : NewZRData(),
                  *detector);
  }
  D->EndScene();
  return drawn;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("analytics_records", kW, kH);
  static const bool registered = (RegisterAnalyticsUnits(), true);
  (void)registered;
  const ZRPtr<IZRData> root = fuzzdevice::ReadInputTree(AData, ASize);
  if (!root) return 0;
  const double drawn = RunAll(engine, root);
  // The same with one of the records' texts, arrays or lists grown to the input bound.
  grownfields::CheckGrownCost("analytics_records", root, AData, ASize, fuzzdevice::MaxInputTree, drawn,
                              [&](const ZRPtr<IZRData> &AGrown) { return RunAll(engine, AGrown); });
  return 0;
}
