// The custom layer language (outside input: servers send layer programs in "FrameInfo" records) through the
// parser, the plan and the software device.
//
// Input: byte 0 picks the picture's aspect, whether texts are drawn and whether layer "A" has pictures (a
// grey one, a place without picture, a larger grey one), the rest is one layer's program. The program becomes
// layer "A" of a record beside a fixed layer "B" that draws a red square; two frames of that record are drawn
// by one display detector. For any input:
//   - parsing keeps the program's commands (names never hold ";" or line feeds);
//   - every primitive lies in a panel-sized world: finite coordinates, font heights within 4..256, colour and
//     pictures as the commands allow;
//   - drawing the info leaves the device at rest, and layer "B" is drawn whatever layer "A" holds (checked
//     without texts, which come last and may cover it), unless "A" spent the frame's budget;
//   - each frame stays within its budget, decodes only the pictures its budget took, and the detector keeps
//     no more textures than the panel's bound.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/classic/ZRCustomRenderInfo.h"
#include "analytics/classic/ZRLayerPictureCache.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRFastDirectXFont.h"
#include "display/ZRVideoFeatures.h"
#include "runtime/data/ZRData.h"

namespace {

constexpr int32_t kW = 96, kH = 72;

void Check(bool ACondition, const char *AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "custom_layer: %s\n", AWhat);
  std::abort();
}

struct TEngine {
  std::unique_ptr<TZRDirectX> DX;
  TEngine() {
    VideoFeatures = TZRVideoFeatures{};
    VideoFeatures.BackBufferFormat = D3DFMT_X8R8G8B8;
    VideoFeatures.ImageFormat = zrpfYV12;
    VideoFeatures.ImageSurfaceFormat = D3DFMT_YV12;
    VideoFeatures.ClientCanMonitoring = true;
    VideoFeatures.MaxTextureSize = TPoint{512, 512};
    AvailableFeatures = ZRAllFeatures;
    RegisterFastDirectXFont();
    CreateDirectXEngine();
    RegisterAnalyticsUnits();
    DX = std::make_unique<TZRDirectX>(nullptr, 0, "Fuzz", false, kW, kH, true, false);
    Check(DX->Valid(), "no device");
  }
};

DWORD State(IDirect3DDevice9 *D, D3DRENDERSTATETYPE AState) {
  DWORD v = 0;
  D->GetRenderState(AState, &v);
  return v;
}

uint32_t Pixel(TZRDirectX &ADX, int32_t AX, int32_t AY) {
  D3DLOCKED_RECT lr{};
  if (ADX.BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return 0;
  const uint32_t v = *reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(lr.pBits) + AY * lr.Pitch + AX * 4);
  ADX.BackBuffer()->UnlockRect();
  return v;
}

void CheckPlan(const std::string &AProgram, double AAspect) {
  for (const TZRLayerCommand &c : ParseLayerCommands(AProgram))
    Check(c.Name.find_first_of(";\n") == std::string::npos, "a command name holding a separator");
  TZRCustomRenderLayer layer("A", AProgram, nullptr);
  for (const TZRLayerPrimitive &p : layer.Plan(TZRDXRect(0, 0, kW, kH), AAspect)) {
    Check(std::isfinite(p.From.x) && std::isfinite(p.From.y) && std::isfinite(p.To.x) && std::isfinite(p.To.y),
          "a coordinate that is not finite");
    Check(std::isfinite(p.Size), "a size that is not finite");
    if (p.Kind == TZRLayerPrimitiveKind::Text)
      Check(p.FontHeight >= ZRLayerMinFontHeight && p.FontHeight <= ZRLayerMaxFontHeight, "a font out of range");
    if (p.Kind == TZRLayerPrimitiveKind::Circle) Check(p.Points.size() == 1, "a circle without one centre");
    Check(p.Kind != TZRLayerPrimitiveKind::Picture, "a picture the layer does not have");
  }
}

// A grey AW x AH picture in the image library's serialised form.
ZRPtr<IZRMem> GreyPicture(int32_t AW, int32_t AH, uint8_t ALevel) {
  ZRPtr<IZRImage> picture = CreateImageBySizeInPixels(zrpfGray8, AW, AH);
  for (int32_t y = 0; y < AH; ++y)
    std::memset(picture->GetPtrOfPixelRow(y), ALevel, size_t(AW));
  return picture->SaveToZRMem();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TEngine engine;
  if (size < 1) return 0;
  const double aspects[] = {4.0 / 3, 16.0 / 9, 1.0, 1e-9};
  const double aspect = aspects[data[0] & 3];
  const bool texts = data[0] & 4;
  const bool pictures = data[0] & 8;
  const std::string program(reinterpret_cast<const char *>(data + 1), size - 1);
  CheckPlan(program, aspect);

  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "FrameInfo");
  ZRPtr<IZRData> layers = record->WriteZRData("Data")->WriteZRData("Layers");
  layers->WriteString("A", program);
  layers->WriteString("B", "frame_size_x 96;polyf 255 0 0 255 4 0 0 8 0 8 8 0 8");
  if (pictures) {
    static const ZRPtr<IZRMem> small = GreyPicture(12, 9, 200), large = GreyPicture(200, 150, 90);
    ZRPtr<IZRData> list = record->ReadZRData("Data")->WriteZRData("Pictures")->WriteZRData("A");
    list->AddZRData()->WriteZRMem("ImageData", small);
    list->AddZRData();
    list->AddZRData()->WriteZRMem("ImageData", large);
  }
  TZRDirectX &dx = *engine.DX;
  IDirect3DDevice9 *D = dx.D3DDevice();
  TZRCustomRenderDisplayDetector detector(TGUID{}, nullptr, -1, &dx);
  TZRCustomRenderDisplayDetectorSettings settings;
  settings.FLayerStates = {{"A", 1}, {"B", 1}};
  settings.FRenderTexts = texts;
  int32_t decodes = 0;
  for (int frame = 0; frame < 2; ++frame) {
    // Each frame's record is read anew, as the codec reads every frame's records.
    ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record->Clone(), nullptr);
    TZRCustomRenderInfoData *custom = CustomRenderDataOf(info.Get());
    Check(custom != nullptr, "no custom render info");
    detector.UpDate(info, -1);
    D->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    D->BeginScene();
    TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kW, kH), rt0, false);
    view.FImageSize = TPoint{int32_t(1000 * aspect), 1000};
    detector.Draw(&dx, view, &settings);
    D->EndScene();
    ZRPtr<IDirect3DBaseTexture9> texture;
    D->GetTexture(0, texture.ReleaseAndGetAddressOf());
    Check(!texture && State(D, D3DRS_ALPHABLENDENABLE) == FALSE && State(D, D3DRS_STENCILENABLE) == FALSE,
          "device not at rest");
    // Layer B's square sits at the top left whatever A drew (A comes first, B paints over it; only A's texts,
    // drawn after every layer, may cover it).
    const TZRLayerBudget &work = custom->LastBudget();
    // (A frame's first new picture may take its whole allowance alone, however large.)
    Check(work.Commands() <= ZRLayerMaxCommandsPerFrame &&
              (work.PictureWork() <= ZRLayerMaxPictureWorkPerFrame || work.Pictures() <= 1) &&
              work.Area() <= ZRLayerMaxPanelsPerFrame * kW * kH,
          "a frame over its budget");
    // Pictures are decoded only within the budget, and kept at most at the panel's size.
    Check(detector.Pictures().Decodes() - decodes <= work.Pictures(), "a picture decoded outside the budget");
    decodes = detector.Pictures().Decodes();
    Check(detector.Pictures().Count() <= TZRLayerPictureCache::MaxPictures &&
              detector.Pictures().Bytes() <= TZRLayerPictureCache::MaxBytes(TZRDXRect(0, 0, kW, kH)),
          "the pictures kept beyond their bounds");
    if (!texts && !work.Spent()) Check((Pixel(dx, 3, 3) & 0xFFFFFF) == 0xFF0000, "layer B not drawn");
  }
  return 0;
}
