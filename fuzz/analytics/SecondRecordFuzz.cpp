// Version-2.0 analytics records (outside input: they arrive inside stream samples) under every class name of
// the version-2.0 table, in a frame that also carries a tracker record, drawn on a small software device.
//
// The input is a structured-data stream whose root holds "Data" (the tree put under each class name as the
// record's "Data", its "Version" set to 2.0 so the name resolves to the version-2.0 class) and "Tracker" (the
// frame's tracker record). For each row:
//   - the info built from the record answers the row's name (or there is none: readers that raise give none);
//   - its display detector takes the info, is updated with it again, and draws it twice with every option,
//     "OSDEnable" and every OSD layer on, then once without settings; after each draw the device is at rest;
//   - its settings save a node that loads back into the same node;
//   - with one of the input's texts, arrays or lists grown to the input bound, the draws cost at most a few times
//     what they cost with the input as it is (the frame's work follows what can show).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/second/SecondKinds.h"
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
  std::fprintf(stderr, "second_record: %s (%s)\n", AWhat, AClass);
  std::abort();
}

constexpr int32_t kW = 160, kH = 90;
const TGUID kDetector = TGUID::Parse("{5EC02000-0000-4000-8000-0000000000FF}");

// Every option on, the OSD on with every layer the info's OSD has.
void SwitchEverythingOn(TZRBaseDisplayDetectorSettings &ASettings, const TZRSecondKind &AKind,
                        const ZRPtr<IZRMotionInfo> &AInfo) {
  if (auto *values = dynamic_cast<TZRSecondSettingValues *>(&ASettings))
    for (const TZRSecondSettingRow &row : SecondSettingRows(AKind)) values->SetValue(row.Option, true);
  auto *pellux = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(&ASettings);
  if (!pellux) return;
  pellux->SetOSDEnable(true);
  const ZRPtr<IZRPelluxOSD> osd = AInfo.As<IZRPelluxMotionInfo>()->GetPelluxOSDInfo().As<IZRPelluxOSD>();
  if (!osd || !pellux->PelluxOSDSettings()) return;
  pellux->PelluxOSDSettings()->UpDateNodes(osd->GetLayerList());
  const ZRPtr<TZRPelluxOSDNodeStore> &nodes = pellux->PelluxOSDSettings()->Nodes();
  nodes->Lock();
  for (int32_t i = 0; i < nodes->Count(); ++i) nodes->Node(i).SetVisible(true);
  nodes->Unlock();
}

void RunKind(fuzzdevice::TFuzzDevice &ADevice, const TZRSecondKind &AKind, const ZRPtr<IZRData> &AData,
             const ZRPtr<IZRData> &ATracker, const TZRMotionInfoRenderingData &AView) {
  const std::string name = AKind.Name;
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", name.substr(0, name.size() - 3));
  ZRPtr<IZRData> data = AData ? AData->Clone() : NewZRData();
  data->WriteInteger("Version", 0x00020000);
  record->WriteZRData("Data", data);
  const ZRPtr<IZRVideoFrame> frame = fuzzdevice::FrameOf(kDetector, ATracker, record);
  if (!frame) return;
  const ZRPtr<IZRMotionInfo> info = frame->GetMotionInfos().GetMotionInfo(kDetector).As<IZRMotionInfo>();
  if (!info) return;
  if (info->GetClassName() != name) Fail("info of another class", AKind.Name);
  std::unique_ptr<TZRBaseDisplayDetector> detector =
      CreateDisplayDetectorForMotionInfo(kDetector, info, 1, ADevice.DX.get());
  if (detector->ObjectClass() != name) Fail("detector of another class", AKind.Name);
  std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(name);
  SwitchEverythingOn(*settings, AKind, info);
  const ZRPtr<IZRData> saved = settings->SaveToZRData();
  std::unique_ptr<TZRBaseDisplayDetectorSettings> again = CreateDisplayDetectorSettings(name);
  again->LoadFromZRData(saved);
  if (again->SaveToZRData()->SaveToBytes() != saved->SaveToBytes()) Fail("settings do not round-trip", AKind.Name);

  detector->UpDate(info, 1);
  for (TZRBaseDisplayDetectorSettings *s :
       {settings.get(), settings.get(), static_cast<TZRBaseDisplayDetectorSettings *>(nullptr)}) {
    const double start = grownfields::ProcessCpuSeconds();
    detector->Draw(AView, s);
    gDrawSeconds += grownfields::ProcessCpuSeconds() - start;
    if (!fuzzdevice::DeviceAtRest(*ADevice.DX)) Fail("device not at rest after a draw", AKind.Name);
  }
}

// Every version-2.0 class with the input's record, drawn in one scene; answers the draws' CPU time.
double RunAll(fuzzdevice::TFuzzDevice &ADevice, const ZRPtr<IZRData> &ARoot) {
  gDrawSeconds = 0;
  const ZRPtr<IZRData> data = fuzzdevice::ChildNode(ARoot, "Data"), tracker = fuzzdevice::ChildNode(ARoot, "Tracker");
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kW, kH), rt0, false);
  ADevice.DX->D3DDevice()->BeginScene();
  for (const TZRSecondKind *kind : SecondKinds()) RunKind(ADevice, *kind, data, tracker, view);
  ADevice.DX->D3DDevice()->EndScene();
  return gDrawSeconds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  fuzzdevice::TFuzzDevice &device = fuzzdevice::AnalyticsDevice("second_record", kW, kH);
  const ZRPtr<IZRData> root = fuzzdevice::ReadInputTree(AData, ASize);
  if (!root) return 0;
  const double drawn = RunAll(device, root);
  // The same with one of the record's texts, arrays or lists grown to the input bound.
  grownfields::CheckGrownCost("second_record", root, AData, ASize, fuzzdevice::MaxInputTree, drawn,
                              [&](const ZRPtr<IZRData> &AGrown) { return RunAll(device, AGrown); });
  return 0;
}
