// The status, branding and global textures of a device, as tables of what each field receives.
#include "display/ZRDirectXTextures.h"

#include <exception>
#include <memory>

#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVCLImageLink.h"
#include "display/ZRVideoFeatures.h"
#include "runtime/ZRSysUtils.h"

const char *const ZRGlobalTextureNames[3] = {"Jump_WhenAppear", "Jump_WhenStopped", "Stop"};

namespace {

// The status texts (localisable; their default form).
const char *const SWaitForRefresh = "Waiting\n\rfor\n\rrefresh";
const char *const SNoData = "No data";
const char *const SNoImage = "No image";
const char *const SCameraLost = "Camera lost";
const char *const SServerLost = "Server lost";
const char *const SPrivacyZone = "Privacy Zone";
const char *const SOutOfDate = "Out of date";

// The dark background of the translucent status textures becomes alpha 225 within 40 of its colour.
constexpr TColor kAlphaKey = 0x202020;
constexpr uint32_t kKeyAlpha = 225;
constexpr int32_t kKeyThreshold = 40;

enum class TStatusKind : uint8_t {
  Plain, // the status colours of the display unit, a texture of ATextureSize with three levels
  Alpha, // its own colours, a translucent texture of the bitmap's size
  Opaque // its own colours, a texture of ATextureSize with three levels
};

struct TStatusTexture {
  int32_t TZRDirectX::*Field;
  const char *Text;
  POINT BitmapSize;
  bool OnlyWithLoadTextures;
  TStatusKind Kind;
  TColor BackColor;           // a Windows colour; not used by Plain
  uint32_t ShadowColor, TextColor, OutlineColor; // ARGB; not used by Plain
  int32_t FontSize, OutlineWidth, ShadowOffset;
  POINT TextureSize;          // Plain and Opaque
};

constexpr uint32_t kShadowGrey = 0xFF505050, kOutlineRed = 0xFF800000, kRed = 0xFFFF0000, kSilver = 0xFFC0C0C0;

} // namespace

// Fills the device's texture fields (a friend of the device).
class TZRDirectXTextureLoader {
public:
  static void StatusTextures(TZRDirectX &ADevice, bool ALoadTextures);
  static void BrandingTextures(TZRDirectX &ADevice);
  static void GlobalTextures(TZRDirectX &ADevice);

private:
  static const TStatusTexture kStatusTextures[9];
  static int32_t MakeStatusTexture(TZRDirectX &ADevice, const TStatusTexture &AEntry);
};

const TStatusTexture TZRDirectXTextureLoader::kStatusTextures[9] = {
    {&TZRDirectX::FWaitForTextureID, SWaitForRefresh, {1024, 768}, true, TStatusKind::Plain, 0, 0, 0, 0, 70, 2, 3, {512, 512}},
    {&TZRDirectX::FNoDataTextureID, SNoData, {1024, 768}, true, TStatusKind::Plain, 0, 0, 0, 0, 70, 2, 3, {512, 512}},
    {&TZRDirectX::FNoImageTextureID, SNoImage, {1024, 768}, true, TStatusKind::Plain, 0, 0, 0, 0, 70, 2, 3, {512, 512}},
    {&TZRDirectX::FCamLostTextureID, SCameraLost, {512, 64}, true, TStatusKind::Alpha, 0x202020, kShadowGrey, kRed,
     kOutlineRed, 40, 1, 1, {}},
    {&TZRDirectX::FServerLostTextureID, SServerLost, {512, 64}, true, TStatusKind::Alpha, 0x202020, kShadowGrey, kRed,
     kOutlineRed, 40, 1, 1, {}},
    {&TZRDirectX::FPrivacyTextureID, SPrivacyZone, {640, 480}, false, TStatusKind::Opaque, 0x141414, 0xFF404040,
     0xFFC00000, 0xFFC80000, 90, 2, 3, {256, 256}},
    {&TZRDirectX::FObsoleteTextureID, SOutOfDate, {512, 64}, false, TStatusKind::Alpha, 0x202020, kShadowGrey, kSilver,
     kOutlineRed, 40, 1, 1, {}},
    {&TZRDirectX::FPrevHObsoleteTextureID, SOutOfDate, {512, 64}, false, TStatusKind::Alpha, 0x202020, kShadowGrey,
     kSilver, kOutlineRed, 60, 2, 1, {}},
    {&TZRDirectX::FPrevVObsoleteTextureID, SOutOfDate, {512, 128}, false, TStatusKind::Alpha, 0x202020, kShadowGrey,
     kSilver, kOutlineRed, 90, 3, 1, {}},
};

int32_t TZRDirectXTextureLoader::MakeStatusTexture(TZRDirectX &ADevice, const TStatusTexture &AEntry) {
  constexpr int32_t kLevels = 3;
  std::unique_ptr<TBitmap> bitmap =
      AEntry.Kind == TStatusKind::Plain
          ? CreateStatusTextBitmap(AEntry.Text, AEntry.OutlineWidth, AEntry.ShadowOffset, AEntry.BitmapSize,
                                   AEntry.FontSize)
          : CreateTextBitmap(AEntry.Text, AEntry.BackColor, AEntry.ShadowColor, AEntry.TextColor, AEntry.OutlineColor,
                             AEntry.OutlineWidth, AEntry.ShadowOffset, AEntry.BitmapSize, AEntry.FontSize,
                             Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentCenter);
  if (AEntry.Kind == TStatusKind::Alpha)
    return ADevice.CreateAlphaTextureFromBitmap(*bitmap, kAlphaKey, kKeyAlpha, kKeyThreshold);
  return ADevice.CreateTextureFromBitmap(*bitmap, AEntry.TextureSize, kLevels);
}

void TZRDirectXTextureLoader::StatusTextures(TZRDirectX &ADevice, bool ALoadTextures) {
  for (const TStatusTexture &entry : kStatusTextures) {
    if (entry.OnlyWithLoadTextures && !ALoadTextures) continue;
    try {
      ADevice.*entry.Field = MakeStatusTexture(ADevice, entry);
    } catch (const std::exception &e) {
      ADevice.*entry.Field = -1;
      DebugWrite(std::string("[DirectX] Status texture \"") + entry.Text + "\" not made: " + e.what());
    }
  }
}

namespace {

struct TBrandingTexture {
  int32_t TZRDirectX::*Field;
  const char *Picture;
  uint32_t Size;   // width and height; 0 and D3DX_DEFAULT take the picture's size rounded up to a power of two
  uint32_t Levels; // 0: the full chain
};

} // namespace

void TZRDirectXTextureLoader::BrandingTextures(TZRDirectX &ADevice) {
  // With multiple layouts and background images the company logo keeps its picture's size (rounded up to a
  // power of two); without them it is 32 x 32.
  const uint32_t logoSize = (AvailableFeatures & zfMultipleLayouts) ? D3DX_DEFAULT : 32;
  const TBrandingTexture textures[] = {
      {&TZRDirectX::FKorvaneLogoID, "CompanyLogo", logoSize, 1},
      {&TZRDirectX::FEPTZStatusID, "EPTZIcon", 32, 1},
      {&TZRDirectX::FDPTZStatusID, "DPTZIcon", 32, 1},
      {&TZRDirectX::FRunningManID, "MotionDetectedSimple", 32, 1},
      {&TZRDirectX::FReducedFPSStatusID, "ReducedFPSStatus", 32, 1},
      {&TZRDirectX::FRecordingStatusID, "RecordingStatus", 32, 1},
      {&TZRDirectX::FPeopleID, "people", 256, 1},
      {&TZRDirectX::FTrashID, "Trash", 32, 1},
      {&TZRDirectX::FTrafficStripeTextureID, "TrafficStripePattern", 40, 1},
      {&TZRDirectX::FQVMPanelLogoID, "QVMPanelLogo", 0, 0},
  };
  // Held while its streams are read.
  ZRPtr<TZRClientOEMHandler> store = GetClientOEMHandler();
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  for (const TBrandingTexture &t : textures) {
    int32_t &id = ADevice.*t.Field;
    id = -1;
    TMemoryStream *stream = store->GetImageStream(t.Picture);
    if (!stream || !mgr) continue;
    // The picture comes from outside: its header must describe a picture within the texture limit.
    D3DXIMAGE_INFO info{};
    const std::vector<uint8_t> &bytes = stream->Bytes();
    if (FAILED(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info)) ||
        info.Width > uint32_t(MaxPictureSide()) || info.Height > uint32_t(MaxPictureSide())) {
      DebugWrite(std::string("[DirectX] Branding picture \"") + t.Picture + "\" skipped: no picture of at most " +
                 std::to_string(MaxPictureSide()) + " pixels a side");
      continue;
    }
    const D3DFORMAT format = t.Field == &TZRDirectX::FKorvaneLogoID ? VideoFeatures.BackBufferFormat.Get() : D3DFMT_A8R8G8B8;
    mgr->CreateTextureFromStream(&ADevice, stream, t.Size, t.Size, t.Levels, 0, format, D3DPOOL_DEFAULT, id);
  }
  ADevice.FQVMPanelLogoSize = store->GetImageStreamSize("QVMPanelLogo");
}

void TZRDirectXTextureLoader::GlobalTextures(TZRDirectX &ADevice) {
  ZRPtr<IZRVCLImageLink> link = VCLImageLink();
  // The dummy link answers -1 for every name; a real link raises for a picture it cannot give, and the
  // exception leaves the device's constructor.
  for (size_t i = 0; i < ADevice.FGlobalTextures.size(); ++i)
    ADevice.FGlobalTextures[i] = link->RequestTexture(ZRGlobalTextureNames[i], &ADevice, D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
}

void CreateStatusTextures(TZRDirectX &ADevice, bool ALoadTextures) {
  TZRDirectXTextureLoader::StatusTextures(ADevice, ALoadTextures);
}

void LoadBrandingTextures(TZRDirectX &ADevice, bool ALoadTextures) {
  CreateStatusTextures(ADevice, ALoadTextures);
  if (!ALoadTextures) return;
  try {
    TZRDirectXTextureLoader::BrandingTextures(ADevice);
  } catch (const std::exception &e) {
    DebugWrite(std::string("[DirectX] Branding textures not loaded: ") + e.what());
  }
}

void LoadGlobalTextures(TZRDirectX &ADevice) { TZRDirectXTextureLoader::GlobalTextures(ADevice); }

void InitZRDirectXTexturesUnit() {
  TZRDirectXHooks hooks = GetDirectXHooks();
  hooks.LoadBrandingTextures = &LoadBrandingTextures;
  hooks.LoadGlobalTextures = &LoadGlobalTextures;
  SetDirectXHooks(hooks);
}
