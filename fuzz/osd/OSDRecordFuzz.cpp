// OSD layer trees (outside input: they arrive inside stream samples) as a "PelluxOSD" record and as the OSD
// embedded in a version-2.0 record, drawn with every layer visible on a small software device.
//
// The input is a structured-data stream whose root holds "Osd" (the layer tree) and optionally "Aspect" (an
// Integer: the picture's width over height in hundredths, which decides the layers' frame height). For each
// form:
//   - the info is built (or there is none: a tree that raises gives none);
//   - the layer settings gain one hidden node per layer, all are made visible, and the detector draws twice
//     with them; after each draw the device is at rest and every vertex it sent is finite;
//   - the settings save a node that loads back into the same node.
// The root may also hold "Settings" (any tree, as a settings file gives it): the layer settings load it
// without changing it, keep one node per ID, and save a node that loads back into the same node.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/second/ZRPelluxMotionInfo.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/analytics/RecordFrame.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"

namespace {

[[noreturn]] void Fail(const char *AWhat, const char *AForm) {
  std::fprintf(stderr, "osd_record: %s (%s)\n", AWhat, AForm);
  std::abort();
}

constexpr int32_t kW = 160, kH = 90;
const TGUID kDetector = TGUID::Parse("{5EC02000-0000-4000-8000-0000000000FE}");

void ShowAll(TZRPelluxOSDDisplayDetectorSettings &ASettings, const ZRPtr<IZRPelluxOSD> &AOSD) {
  ASettings.UpDateNodes(AOSD->GetLayerList());
  const ZRPtr<TZRPelluxOSDNodeStore> &nodes = ASettings.Nodes();
  nodes->Lock();
  for (int32_t i = 0; i < nodes->Count(); ++i) {
    if (nodes->Node(i).Visible()) Fail("a new layer entered visible", "settings");
    nodes->Node(i).SetVisible(true);
  }
  nodes->Unlock();
}

void DrawChecked(fuzzdevice::TFuzzDevice &ADevice, TZRBaseDisplayDetector &ADetector,
                 TZRBaseDisplayDetectorSettings *ASettings, const TZRMotionInfoRenderingData &AView, const char *AForm) {
  IDirect3DDevice9 *device = ADevice.DX->D3DDevice();
  SoftD3D9::SetRecording(device, true);
  ADetector.Draw(AView, ASettings);
  for (const SoftD3D9::TRecordedDraw &draw : SoftD3D9::TakeRecordedDraws(device))
    for (size_t i = 0; i < draw.VertexCount(); ++i) {
      float position[2];
      std::memcpy(position, draw.Vertices.data() + i * draw.Stride, sizeof position);
      if (!std::isfinite(position[0]) || !std::isfinite(position[1])) Fail("a vertex is not finite", AForm);
    }
  SoftD3D9::TakeRecording(device);
  SoftD3D9::SetRecording(device, false);
  if (!fuzzdevice::DeviceAtRest(*ADevice.DX)) Fail("device not at rest after a draw", AForm);
}

void RoundTrip(TZRBaseDisplayDetectorSettings &ASettings, std::unique_ptr<TZRBaseDisplayDetectorSettings> AFresh,
               const char *AForm) {
  const ZRPtr<IZRData> saved = ASettings.SaveToZRData();
  AFresh->LoadFromZRData(saved);
  if (AFresh->SaveToZRData()->SaveToBytes() != saved->SaveToBytes()) Fail("settings do not round-trip", AForm);
}

void RunAlone(fuzzdevice::TFuzzDevice &ADevice, const ZRPtr<IZRData> &AOsd, const TZRMotionInfoRenderingData &AView) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "PelluxOSD");
  record->WriteZRData("Data")->WriteZRData("FrameInfo")->WriteZRData("Osd", AOsd->Clone());
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
  if (!info) return;
  std::unique_ptr<TZRBaseDisplayDetector> detector =
      CreateDisplayDetectorForMotionInfo(kDetector, info, 1, ADevice.DX.get());
  auto settings = CreateDisplayDetectorSettings("PelluxOSD");
  auto *osd = dynamic_cast<TZRPelluxOSDDisplayDetectorSettings *>(settings.get());
  if (!osd) Fail("no layer settings", "PelluxOSD");
  ShowAll(*osd, info.As<IZRPelluxOSD>());
  DrawChecked(ADevice, *detector, settings.get(), AView, "PelluxOSD");
  DrawChecked(ADevice, *detector, settings.get(), AView, "PelluxOSD");
  RoundTrip(*settings, CreateDisplayDetectorSettings("PelluxOSD"), "PelluxOSD");
}

void RunEmbedded(fuzzdevice::TFuzzDevice &ADevice, const ZRPtr<IZRData> &AOsd, const TZRMotionInfoRenderingData &AView) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorStoppedObject");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Version", 0x00020000);
  data->WriteZRData("OSD")->WriteZRData("FrameInfo")->WriteZRData("Osd", AOsd->Clone());
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
  if (!info) return;
  const ZRPtr<IZRPelluxOSD> embedded = info.As<IZRPelluxMotionInfo>()->GetPelluxOSDInfo().As<IZRPelluxOSD>();
  if (!embedded) Fail("the embedded OSD is missing", "OSD");
  std::unique_ptr<TZRBaseDisplayDetector> detector =
      CreateDisplayDetectorForMotionInfo(kDetector, info, 1, ADevice.DX.get());
  auto settings = CreateDisplayDetectorSettings("AlarmDetectorStoppedObjectv20");
  auto *pellux = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(settings.get());
  if (!pellux || !pellux->PelluxOSDSettings()) Fail("no OSD settings", "OSD");
  pellux->SetOSDEnable(true);
  ShowAll(*pellux->PelluxOSDSettings(), embedded);
  detector->UpDate(info, 1);
  DrawChecked(ADevice, *detector, settings.get(), AView, "OSD");
  DrawChecked(ADevice, *detector, settings.get(), AView, "OSD");
  RoundTrip(*settings, CreateDisplayDetectorSettings("AlarmDetectorStoppedObjectv20"), "OSD");
}

void RunSettings(const ZRPtr<IZRData> &ATree) {
  const TBytes given = ATree->SaveToBytes();
  auto settings = CreateDisplayDetectorSettings("PelluxOSD");
  settings->LoadFromZRData(ATree);
  if (ATree->SaveToBytes() != given) Fail("loading changed the tree it read", "settings");
  auto *osd = dynamic_cast<TZRPelluxOSDDisplayDetectorSettings *>(settings.get());
  if (!osd) Fail("no layer settings", "settings");
  {
    const ZRPtr<TZRPelluxOSDNodeStore> &nodes = osd->Nodes();
    std::lock_guard g(*nodes);
    std::set<std::string> ids;
    for (int32_t i = 0; i < nodes->Count(); ++i)
      if (!ids.insert(nodes->NodeID(i)).second) Fail("two nodes of one ID", "settings");
  }
  RoundTrip(*settings, CreateDisplayDetectorSettings("PelluxOSD"), "settings");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  fuzzdevice::TFuzzDevice &device = fuzzdevice::AnalyticsDevice("osd_record", kW, kH);
  const ZRPtr<IZRData> root = fuzzdevice::ReadInputTree(AData, ASize);
  if (!root) return 0;
  if (const ZRPtr<IZRData> tree = fuzzdevice::ChildNode(root, "Settings")) RunSettings(tree);
  const ZRPtr<IZRData> osd = fuzzdevice::ChildNode(root, "Osd");
  if (!osd) return 0;
  TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kW, kH), rt0, false);
  if (root->Exists("Aspect") && root->GetDataTypeByName("Aspect") == dtInteger) {
    const int32_t aspect = root->ReadInteger("Aspect", 0) % 100000;
    view.FImageSize = TPoint{aspect, 100};
  }
  device.DX->D3DDevice()->BeginScene();
  RunAlone(device, osd, view);
  RunEmbedded(device, osd, view);
  device.DX->D3DDevice()->EndScene();
  return 0;
}
