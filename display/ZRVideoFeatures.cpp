#include "display/ZRVideoFeatures.h"

#include <cstdint>
#include <memory>

#include "display/ZRDirectX.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"

namespace {

const char *const kBullet = "\r\n  \xE2\x80\xA2 ";
const char *const kLimitedMonitoring =
    "So the client has highly limited monitoring functionality. (Monitoring is then available only in the "
    "separate operator program of the surveillance system.)";

// The functions each limitation costs.
constexpr TZRAvailableFeatures kTinyTextureCost = zfDrawMotionInfos | zfMovementPath;           // width < 256
constexpr TZRAvailableFeatures kSmallTextureCost = zfFastZoom | zfKorviZoom | zfMovementPath;   // width < 512
constexpr TZRAvailableFeatures kPow2TextureCost =
    zfFastZoom | zfKorviZoom | zfDrawMotionInfos | zfMovementPath;
constexpr TZRAvailableFeatures kRenderTargetCost =
    zfFastZoom | zfKorviZoom | zfDragImages | zfImagePreviews | zfMovementPath;
constexpr TZRAvailableFeatures kVideoMemoryCost = zfMultipleLayouts;
// Texture memory below this leaves no room for several layouts and large background pictures.
constexpr UINT kLayoutTextureMemory = 0x2000000;

void ErrorDialog(const std::string &AText) { MessageDlg(AText, mtError, MsgDlgButton(mbOK)); }

// ---- Probing: what adapter 0 and a throw-away test device answer, with no conclusion drawn ----------------

struct TAdapterProbe {
  D3DCAPS9 Caps{};
  bool RenderTargetSurface = false; // the back-buffer format as a render-target surface
  bool RenderTargetTexture = false; // ... and as a render-target texture
  bool DepthStencil = false;        // a D24S8 depth-stencil surface
  bool DXT1 = false;                // DXT1 textures
  bool YUY2 = false;                // YUY2 surfaces that convert to the back-buffer format
  bool YV12 = false;                // the same for YV12
};

// The render-target and depth-stencil checks count only an exact success; the format checks any success.
TAdapterProbe ProbeAdapter(IDirect3D9 *AD3D, D3DFORMAT ABackBuffer) {
  TAdapterProbe p;
  AD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &p.Caps);
  auto format = [&](DWORD AUsage, D3DRESOURCETYPE AType, D3DFORMAT AFormat) {
    return AD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, ABackBuffer, AUsage, AType, AFormat);
  };
  p.RenderTargetSurface = format(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, ABackBuffer) == 0;
  p.RenderTargetTexture = format(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, ABackBuffer) == 0;
  p.DepthStencil = format(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8) == 0;
  p.DXT1 = format(0, D3DRTYPE_TEXTURE, D3DFMT_DXT1) >= 0;
  auto yuv = [&](D3DFORMAT AFormat) {
    return format(0, D3DRTYPE_SURFACE, AFormat) >= 0 &&
           AD3D->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, AFormat, ABackBuffer) >= 0;
  };
  p.YUY2 = yuv(D3DFMT_YUY2);
  p.YV12 = yuv(D3DFMT_YV12);
  return p;
}

struct TDeviceProbe {
  bool Valid = false;
  int64_t AvailVideoMemory = 0; // bytes; only for a valid device
  UINT AvailTextureMemory = 0;  // bytes; only for a valid device
  std::string Errors;           // only for an invalid device
  bool HWDecode = false;        // the device got a hardware decoder device
};

// A test device on adapter 0 for AOwner: no name, screen-size back buffer, not lockable, no textures. It is
// freed again before the answer is returned.
TDeviceProbe ProbeTestDevice(TWinControl *AOwner) {
  TDeviceProbe p;
  auto device = std::make_unique<TZRDirectX>(AOwner, 0, "", true, 0, 0, false, false);
  p.Valid = device->Valid();
  if (p.Valid) {
    p.AvailVideoMemory = device->GetAvailVideoMemory();
    p.AvailTextureMemory = device->D3DDevice()->GetAvailableTextureMem();
  } else {
    p.Errors = device->Errors();
  }
  p.HWDecode = device->InitHWDecodeSupport();
  return p;
}

// ---- Rules: the features, the functions switched off and the problems that the probes give ----------------

// The problems found, one bullet each, and the result so far.
struct TCheck {
  std::string Problems;
  TZRVideoFeaturesResult Result = vfrLimited;

  // A problem that costs the functions in ACost.
  void Problem(const std::string &AText, TZRAvailableFeatures ACost = 0) {
    Problems += kBullet + AText;
    AvailableFeatures = TZRAvailableFeatures(AvailableFeatures & ~ACost);
  }
};

// A caps count as the record's integer: counts past the integer range keep to its end instead of turning
// negative (a negative texture size would leave no texture for any font cache).
int32_t CapsInteger(DWORD AValue) { return AValue > DWORD(INT32_MAX) ? INT32_MAX : int32_t(AValue); }

void ApplyAdapterRules(const TAdapterProbe &AProbe, TCheck &ACheck) {
  TZRVideoFeatures &vf = VideoFeatures;
  const D3DCAPS9 &caps = AProbe.Caps;
  vf.MaxTextureSize = Point(CapsInteger(caps.MaxTextureWidth), CapsInteger(caps.MaxTextureHeight));

  // The width alone decides.
  if (caps.MaxTextureWidth < 256)
    ACheck.Problem("The maximal texture resolution is too low.", kTinyTextureCost);
  else if (caps.MaxTextureWidth < 512)
    ACheck.Problem("The maximal texture resolution is too low.", kSmallTextureCost);

  vf.CanStretchRectFromTexture = (caps.DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES) != 0;

  vf.SupportNonPow2 =
      !(caps.TextureCaps & D3DPTEXTURECAPS_POW2) || (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
  if (!vf.SupportNonPow2) ACheck.Problem("Cannot support non power of 2 textures.", kPow2TextureCost);

  if (!AProbe.RenderTargetSurface) ACheck.Problem("RenderTarget surface not supported.", kRenderTargetCost);
  if (!AProbe.RenderTargetTexture) ACheck.Problem("RenderTarget texture not supported.", kRenderTargetCost);

  vf.StencilSupported = AProbe.DepthStencil;
  if (!vf.StencilSupported) ACheck.Problem("Stencil not supported");

  vf.ColorWriteSupported = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_COLORWRITEENABLE) != 0;
  if (!vf.ColorWriteSupported) ACheck.Problem("Separated color write not supported.");

  if (vf.StencilSupported && vf.ColorWriteSupported)
    vf.PolygonDrawType = pdtStencil;
  else if (vf.SupportNonPow2)
    vf.PolygonDrawType = pdtBitmap;
  else
    vf.PolygonDrawType = pdtBorder;

  if (!(caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION)) {
    ACheck.Problem("Cannot support hardware rasterization.");
    AvailableFeatures = 0;
    ACheck.Result = vfrUnusable;
  }

  const DWORD anisotropic = D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  vf.MaxAnisotropy = (caps.TextureFilterCaps & anisotropic) == anisotropic ? CapsInteger(caps.MaxAnisotropy) : 0;
  const DWORD linear = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
  const DWORD point = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
  if ((caps.StretchRectFilterCaps & linear) == linear)
    vf.StrechRectFilter = D3DTEXF_LINEAR;
  else if ((caps.StretchRectFilterCaps & point) == point)
    vf.StrechRectFilter = D3DTEXF_POINT;
  else
    vf.StrechRectFilter = D3DTEXF_NONE;
  vf.Blend_DestColor = (caps.DestBlendCaps & D3DPBLENDCAPS_DESTCOLOR) ? D3DBLEND_DESTCOLOR : D3DBLEND_ONE;

  vf.DXT1Supported = AProbe.DXT1;
  vf.YUY2Supported = AProbe.YUY2;
  vf.YV12Supported = AProbe.YV12;
  // Software conversion is slower but switches nothing off.
  if (!vf.YUY2Supported)
    ACheck.Problem("Hardware color conversion is not supported. The client program will emulate it by software.\r\n"
                   "     This will significantly reduce performance. Please, upgrade your videocard.");
}

void ApplyDeviceRules(const TDeviceProbe &AProbe, TCheck &ACheck) {
  TZRVideoFeatures &vf = VideoFeatures;
  if (AProbe.Valid) {
    vf.VideoMemInMB = uint32_t(AProbe.AvailVideoMemory / 1048576);
    vf.TextureMemInMB = AProbe.AvailTextureMemory >> 20;
    if (AProbe.AvailTextureMemory < kLayoutTextureMemory)
      ACheck.Problem("There is not enough video memory to use multiple layouts\r\n"
                     "     and high resolution background images.",
                     kVideoMemoryCost);
  } else {
    ACheck.Result = vfrUnusable;
    ACheck.Problems += "\r\n\r\nAlso, this serious error(s) occurred during initialization:\r\n" + AProbe.Errors;
  }
  if (AProbe.HWDecode) {
    vf.HWImageFormat = zrpfNV12;
    vf.HWSurfaceFormat = ZRPixelFormatToD3DFormat(zrpfNV12);
  } else {
    vf.HWImageFormat = zrpfNone;
    vf.HWSurfaceFormat = 0;
  }
}

// The display format of software pictures, and of hardware ones when there is no hardware decoding.
void ChooseImageFormats(bool APreferYV12) {
  TZRVideoFeatures &vf = VideoFeatures;
  if (APreferYV12 && vf.YV12Supported) {
    vf.ImageFormat = zrpfYV12;
    vf.ImageSurfaceFormat = D3DFMT_YV12;
  } else if (vf.YUY2Supported) {
    vf.ImageFormat = zrpfYUY2;
    vf.ImageSurfaceFormat = D3DFMT_YUY2;
  } else {
    vf.ImageFormat = zrpfBGRX;
    vf.ImageSurfaceFormat = D3DFMT_X8R8G8B8;
  }
  if (vf.HWImageFormat == zrpfNone) vf.HWImageFormat = vf.ImageFormat;
  vf.ImageFormats = std::array<TZRPixelFormat, 2>{vf.ImageFormat, vf.HWImageFormat};
}

// The owner of the test device: with owner mode 1 the main form, or the caller's form when there is none.
TWinControl *TestDeviceOwner(const TZRVideoFeaturesCheckParams &AParams) {
  if (AParams.OwnerMode != 1) return nullptr;
  return Application().MainForm() ? Application().MainForm() : AParams.OwnerForm;
}

// ---- Report -----------------------------------------------------------------------------------------------

// The final dialog: for an unusable adapter the problems and the limited-monitoring notice; for a limited one
// the problems and either the functions they cost or that they only cost performance.
void ReportProblems(const TCheck &ACheck) {
  const std::string head =
      "Your videocard does not support the following features:\r\n" + ACheck.Problems + "\r\n\r\n";
  if (ACheck.Result == vfrUnusable) {
    ErrorDialog(head + kLimitedMonitoring);
  } else if (ACheck.Result == vfrLimited) {
    const std::string functions = GetUnavailableFeatureText();
    if (functions.empty())
      ErrorDialog(head + "The client program can emulate this imperfections, but it reduces performance.");
    else
      ErrorDialog(head + "So the client program is unable to use the following function(s):\r\n" + functions);
  }
}

} // namespace

void InitVideoFeaturesCheckParams(TZRVideoFeaturesCheckParams &AParams, TCustomForm *AOwnerForm) {
  AParams.OwnerMode = 1;
  AParams.ShowMessages = false;
  AParams.BackBufferFormat = D3DFMT_X8R8G8B8;
  AParams.OwnerForm = AOwnerForm;
  AParams.PreferYV12 = true;
  AParams.CheckDesktop = true;
}

// The platform's Direct3D library carries the 9Ex factory (it answers only while 9Ex is switched on).
bool IsDirect3D9ExAvailable() { return true; }

std::string GetUnavailableFeatureText() {
  std::string r;
  for (int bit = 0; bit < 9; ++bit)
    if (!(AvailableFeatures & (1u << bit))) r += std::string(kBullet) + ZRFeatureNames[bit];
  return r;
}

TZRVideoFeaturesResult CheckVideoFeatures(const TZRVideoFeaturesCheckParams &AParams) {
  TZRVideoFeatures &vf = VideoFeatures;
  vf.BackBufferFormat = AParams.BackBufferFormat;

  // A desktop of another depth leaves everything off and asks Direct3D nothing.
  if (AParams.CheckDesktop && DesktopBitsPerPixel() != 32) {
    AvailableFeatures = 0;
    vf.ImageFormat = zrpfBGRX;
    vf.ImageSurfaceFormat = D3DFMT_X8R8G8B8;
    if (AParams.ShowMessages)
      ErrorDialog(std::string("Your desktop pixel format is not supported. Please change it to 32 bit.\r\n") +
                  kLimitedMonitoring);
    return vfrUnusable;
  }

  // Without Direct3D the mask stays as it was.
  vf.D3D9ExSupported = IsDirect3D9ExAvailable();
  ZRPtr<IDirect3D9> d3d;
  if (vf.D3D9ExSupported) d3d = CreateDirect3DObject(true);
  if (!d3d) d3d = CreateDirect3DObject(false);
  if (!d3d) {
    if (AParams.ShowMessages) ErrorDialog("Cannot create Direct3D.");
    return vfrUnusable;
  }

  // The rules only switch functions off: each check starts from all of them on, so that what an earlier
  // check switched off (another desktop, another adapter) does not stay off.
  AvailableFeatures = ZRAllFeatures;
  TCheck check;
  ApplyAdapterRules(ProbeAdapter(d3d.Get(), vf.BackBufferFormat), check);
  // Set before the test device is made: a device made while it is false reports itself invalid.
  vf.ClientCanMonitoring = true;
  TWinControl *owner = TestDeviceOwner(AParams);
  if (owner || AParams.OwnerMode == 0) ApplyDeviceRules(ProbeTestDevice(owner), check);
  ChooseImageFormats(AParams.PreferYV12);
  if (check.Problems.empty()) check.Result = vfrNoProblem;

  if (AParams.CheckDesktop) {
    if (check.Result == vfrUnusable) AvailableFeatures = 0;
    if (AParams.ShowMessages) ReportProblems(check);
  }
  return check.Result;
}
