// One OSD layer (outside input: it arrives inside a frame's metadata record) parsed by the bounded reader and
// drawn through every pass on a small software device.
//
// Input: "Dx" (u16, little-endian), a picture length n (one byte), n bytes of picture data (the layer's one
// picture, "Id" 7), then the record buffer. For any input:
//   - parsing never reads outside the buffer (the reader's bound, checked by the sanitizers);
//   - the layer's line and triangle counts are the sums over its objects, and the passes write exactly
//     twice and three times as many vertices on a scaled panel (none on a layer without scale);
//   - no vertex is NaN or infinite;
//   - after the info's draw the device is at rest.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/second/ZRPelluxOSDInfo.h"
#include "fuzz/FuzzDevice.h"
#include "runtime/data/ZRData.h"

namespace {

constexpr int32_t kW = 96, kH = 72;
constexpr int32_t kPictureID = 7;

void Check(bool ACondition, const char *AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "osd_layer: %s\n", AWhat);
  std::abort();
}

void CheckFinite(const TZRScreenVertexList &AList, int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i)
    Check(std::isfinite(AList[size_t(i)].Position.x) && std::isfinite(AList[size_t(i)].Position.y),
          "vertex not finite");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("osd_layer", kW, kH);
  static const bool registered = (RegisterAnalyticsUnits(), true);
  (void)registered;
  if (ASize < 3 || ASize > (1u << 16)) return 0;
  const int32_t dx = AData[0] | AData[1] << 8;
  const size_t pictureSize = std::min<size_t>(AData[2], ASize - 3);
  const uint8_t *picture = AData + 3;
  const uint8_t *buffer = picture + pictureSize;
  const size_t bufferSize = ASize - 3 - pictureSize;

  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "PelluxOSD");
  ZRPtr<IZRData> d = record->WriteZRData("Data")->WriteZRData("FrameInfo")->WriteZRData("Osd")->WriteZRData("D");
  d->WriteInteger("Dx", dx);
  if (bufferSize > 0) d->WriteRawData("Buf", buffer, int32_t(bufferSize));
  ZRPtr<IZRData> pic = d->WriteZRData("Pics")->AddZRData();
  pic->WriteInteger("Id", kPictureID);
  if (pictureSize > 0) pic->WriteRawData("RawData", picture, int32_t(pictureSize));

  ZRPtr<IZRPelluxOSD> info = CreateMotionInfo(record, nullptr).As<IZRPelluxOSD>();
  Check(static_cast<bool>(info), "no OSD info");
  Check(info->GetLayerList().size() == 1, "one layer");
  TZRPelluxOSDLayer &layer = *info->GetLayerList()[0];
  layer.Parse();

  int64_t lines = 0, triangles = 0;
  for (int32_t i = 0; i < layer.ObjectCount(); ++i) {
    lines += layer.Object(i)->GetLineCount();
    triangles += layer.Object(i)->GetPolygonCount();
  }
  Check(lines == layer.LineCount() && triangles == layer.PolygonCount(), "counts are the objects' sums");

  const TZRDXRect panel(0, 0, kW, kH);
  layer.SetImageAspect(double(kW) / kH);
  const bool scaled = layer.HasScale(panel);
  TZRScreenVertexList lineList(size_t(lines) * 2), triangleList(size_t(triangles) * 3);
  int32_t lpos = 0, tpos = 0;
  layer.AddLines(lineList, lpos, panel);
  layer.AddPolygons(triangleList, tpos, panel);
  Check(lpos == (scaled ? lines * 2 : 0), "line vertices match the count");
  Check(tpos == (scaled ? triangles * 3 : 0), "triangle vertices match the count");
  CheckFinite(lineList, lpos);
  CheckFinite(triangleList, tpos);

  TZRDirectX &dx9 = *engine.DX;
  IDirect3DDevice9 *dev = dx9.D3DDevice();
  dev->BeginScene();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1, 0);
  TZRPelluxOSDNode shown("*", "", true);
  shown.SetVisible(true);
  info->SetLayerStates({{"*", &shown}});
  info->Draw(&dx9, InitRenderingData(panel, rt0, false));
  dev->EndScene();
  Check(fuzzdevice::DeviceAtRest(dx9), "device not at rest after the draw");
  return 0;
}
