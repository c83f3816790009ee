// Classic analytics records (outside input: they arrive inside stream samples) under every classic class name,
// in a frame that also carries a tracker record, drawn on a small software device at a fuzzed picture size.
//
// The input is a structured-data stream whose root holds "Data" (the tree put under each class name as the
// record's "Data"), "Tracker" (the frame's tracker record), and "Width" and "Height" (the picture size the
// rendering data gives). For each classic class:
//   - the info built from the record answers that class (or there is none for an empty "Data");
//   - its display detector takes the info, is updated with it again, and draws it twice, with every option
//     on and without settings; after each draw the device is at rest (stencil off, all colour channels, no
//     texture, no alpha test);
//   - its settings save a node that loads back into the same node;
//   - with one of the input's texts, arrays or lists grown to the input bound, the draws cost at most a few times
//     what they cost with the input as it is (the frame's work follows what can show).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/classic/ClassicKinds.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/GrownFields.h"
#include "fuzz/analytics/RecordFrame.h"
#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"
#include "video/ZRVideoMonitoring.h"

namespace {

// The CPU time of the detectors' draws since the last RunAll began: what the cost rule compares (reading a
// record costs what its size does, whatever can show of it).
double gDrawSeconds = 0;

[[noreturn]] void Fail(const char *AWhat, const char *AClass) {
  std::fprintf(stderr, "classic_record: %s (%s)\n", AWhat, AClass);
  std::abort();
}

constexpr int32_t kW = 160, kH = 90;
const TGUID kDetector = TGUID::Parse("{C1A55100-0000-4000-8000-0000000000FF}");

void RunKind(fuzzdevice::TFuzzDevice &ADevice, const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData,
             const ZRPtr<IZRData> &ATracker, const TZRMotionInfoRenderingData &AView) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", AKind.Name);
  if (AData) record->WriteZRData("Data", AData->Clone());
  const ZRPtr<IZRVideoFrame> frame = fuzzdevice::FrameOf(kDetector, ATracker, record);
  if (!frame) return;
  const ZRPtr<IZRMotionInfo> info = frame->GetMotionInfos().GetMotionInfo(kDetector).As<IZRMotionInfo>();
  if (!info) return;
  // A versioned record may name another class; only the classic one is checked here.
  if (info->GetClassName() != AKind.Name) return;
  std::unique_ptr<TZRBaseDisplayDetector> detector =
      CreateDisplayDetectorForMotionInfo(kDetector, info, 1, ADevice.DX.get());
  if (detector->ObjectClass() != AKind.Name) Fail("detector of another class", AKind.Name);
  std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(AKind.Name);
  ZRPtr<IZRData> all = NewZRData();
  for (const TZRClassicSettingRow &row : AKind.Settings) all->WriteBoolean(row.Key, true);
  settings->LoadFromZRData(all);
  const ZRPtr<IZRData> saved = settings->SaveToZRData();
  std::unique_ptr<TZRBaseDisplayDetectorSettings> again = CreateDisplayDetectorSettings(AKind.Name);
  again->LoadFromZRData(saved);
  if (again->SaveToZRData()->SaveToBytes() != saved->SaveToBytes()) Fail("settings do not round-trip", AKind.Name);

  detector->UpDate(info, 1);
  for (TZRBaseDisplayDetectorSettings *s : {settings.get(), static_cast<TZRBaseDisplayDetectorSettings *>(nullptr)}) {
    const double start = grownfields::ProcessCpuSeconds();
    detector->Draw(AView, s);
    gDrawSeconds += grownfields::ProcessCpuSeconds() - start;
    if (!fuzzdevice::DeviceAtRest(*ADevice.DX)) Fail("device not at rest after a draw", AKind.Name);
  }
}

// Every classic class with the input's record, drawn in one scene; answers the draws' CPU time.
double RunAll(fuzzdevice::TFuzzDevice &ADevice, const ZRPtr<IZRData> &ARoot) {
  gDrawSeconds = 0;
  const ZRPtr<IZRData> data = fuzzdevice::ChildNode(ARoot, "Data"), tracker = fuzzdevice::ChildNode(ARoot, "Tracker");
  TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kW, kH), rt0, false);
  auto integer = [&](const char *AName) {
    return ARoot->Exists(AName) && ARoot->GetDataTypeByName(AName) == dtInteger ? ARoot->ReadInteger(AName, 0) % 8192 : 0;
  };
  view.FImageSize = TPoint{integer("Width"), integer("Height")};
  ADevice.DX->D3DDevice()->BeginScene();
  // Readers that raise give no info (CreateMotionInfo logs them); any other exception ends the run as a failure.
  for (const TZRClassicKind *kind : ClassicKinds()) RunKind(ADevice, *kind, data, tracker, view);
  ADevice.DX->D3DDevice()->EndScene();
  return gDrawSeconds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  fuzzdevice::TFuzzDevice &device = fuzzdevice::AnalyticsDevice("classic_record", kW, kH);
  const ZRPtr<IZRData> root = fuzzdevice::ReadInputTree(AData, ASize);
  if (!root) return 0;
  const double drawn = RunAll(device, root);
  // The same with one of the record's texts, arrays or lists grown to the input bound.
  grownfields::CheckGrownCost("classic_record", root, AData, ASize, fuzzdevice::MaxInputTree, drawn,
                              [&](const ZRPtr<IZRData> &AGrown) { return RunAll(device, AGrown); });
  return 0;
}
