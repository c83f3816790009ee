#include "display/ZRVideoFeatures.h"

#include <memory>

#include "display/ZRDirectX.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"

TZRVideoFeatures VideoFeatures;
TZRAvailableFeatures AvailableFeatures = ZRAllFeatures;

const char *const ZRFeatureNames[9] = {
    "FastZoom",
    "KorviZoom",
    "Drag Images",
    "Image Previews",
    "Draw Detector Infos",
    "Draw Motioninfos",
    "Export images",
    "Multiple Layouts, Background images\r\n    Some DirectX feature may be replace by GDI. (e.g. Operator\r\n"
    "    Panel)",
    "Movement path",
};

namespace {

const char *const kBullet = "\r\n  \xE2\x80\xA2 ";
const char *const kLimitedMonitoring =
    "So the client has highly limited monitoring functionality. (Monitoring is then available only in the "
    "separate operator program of the surveillance system.)";

void ClearFeatures(TZRAvailableFeatures AMask) { AvailableFeatures = TZRAvailableFeatures(AvailableFeatures & ~AMask); }

void ErrorDialog(const std::string &AText) { MessageDlg(AText, mtError, MsgDlgButton(mbOK)); }

bool Succeeded(HRESULT AResult) { return AResult == 0; }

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

uint8_t CheckVideoFeatures(const TZRVideoFeaturesCheckParams &AParams) {
  std::string problems;
  auto problem = [&problems](const std::string &AText) { problems += kBullet + AText; };
  uint8_t result = 2;
  TZRVideoFeatures &vf = VideoFeatures;

  vf.BackBufferFormat = AParams.BackBufferFormat;

  if (AParams.CheckDesktop && DesktopBitsPerPixel() != 32) {
    AvailableFeatures = 0;
    vf.ImageFormat = zrpfBGRX;
    vf.ImageSurfaceFormat = D3DFMT_X8R8G8B8;
    if (AParams.ShowMessages)
      ErrorDialog(std::string("Your desktop pixel format is not supported. Please change it to 32 bit.\r\n") +
                  kLimitedMonitoring);
    return 2;
  }

  vf.D3D9ExSupported = IsDirect3D9ExAvailable();
  ZRPtr<IDirect3D9> d3d;
  if (vf.D3D9ExSupported) d3d = CreateDirect3DObject(true);
  if (!d3d) d3d = CreateDirect3DObject(false);
  if (!d3d) {
    if (AParams.ShowMessages) ErrorDialog("Cannot create Direct3D.");
    return 2;
  }

  result = 1;
  D3DCAPS9 caps{};
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  vf.MaxTextureSize = Point(int32_t(caps.MaxTextureWidth), int32_t(caps.MaxTextureHeight));

  if (caps.MaxTextureWidth < 256) {
    problem("The maximal texture resolution is too low.");
    ClearFeatures(0x120);
  } else if (caps.MaxTextureWidth < 512) {
    problem("The maximal texture resolution is too low.");
    ClearFeatures(0x103);
  }

  vf.CanStretchRectFromTexture = (caps.DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES) != 0;

  if (!(caps.TextureCaps & D3DPTEXTURECAPS_POW2) || (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) {
    vf.SupportNonPow2 = true;
  } else {
    problem("Cannot support non power of 2 textures.");
    ClearFeatures(0x123);
    vf.SupportNonPow2 = false;
  }

  const D3DFORMAT bb = vf.BackBufferFormat;
  if (!Succeeded(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, bb, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, bb))) {
    problem("RenderTarget surface not supported.");
    ClearFeatures(0x10F);
  }
  if (!Succeeded(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, bb, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, bb))) {
    problem("RenderTarget texture not supported.");
    ClearFeatures(0x10F);
  }

  if (!Succeeded(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, bb, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8))) {
    problem("Stencil not supported");
    vf.StencilSupported = false;
  } else {
    vf.StencilSupported = true;
  }

  vf.ColorWriteSupported = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_COLORWRITEENABLE) != 0;
  if (!vf.ColorWriteSupported) problem("Separated color write not supported.");

  if (vf.StencilSupported && vf.ColorWriteSupported)
    vf.PolygonDrawType = pdtStencil;
  else if (vf.SupportNonPow2)
    vf.PolygonDrawType = pdtBitmap;
  else
    vf.PolygonDrawType = pdtBorder;

  if (!(caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION)) {
    problem("Cannot support hardware rasterization.");
    AvailableFeatures = 0;
    result = 2;
  }

  const DWORD anisotropic = D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  vf.MaxAnisotropy = (caps.TextureFilterCaps & anisotropic) == anisotropic ? int32_t(caps.MaxAnisotropy) : 0;
  const DWORD linear = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
  const DWORD point = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
  if ((caps.StretchRectFilterCaps & linear) == linear)
    vf.StrechRectFilter = D3DTEXF_LINEAR;
  else if ((caps.StretchRectFilterCaps & point) == point)
    vf.StrechRectFilter = D3DTEXF_POINT;
  else
    vf.StrechRectFilter = D3DTEXF_NONE;
  vf.Blend_DestColor = (caps.DestBlendCaps & D3DPBLENDCAPS_DESTCOLOR) ? D3DBLEND_DESTCOLOR : D3DBLEND_ONE;

  vf.DXT1Supported = d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, bb, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1) >= 0;
  auto yuvSupported = [&](D3DFORMAT AFormat) {
    return d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, bb, 0, D3DRTYPE_SURFACE, AFormat) >= 0 &&
           d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, AFormat, bb) >= 0;
  };
  vf.YUY2Supported = yuvSupported(D3DFMT_YUY2);
  vf.YV12Supported = yuvSupported(D3DFMT_YV12);
  if (!vf.YUY2Supported)
    problem("Hardware color conversion is not supported. The client program will emulate it by software.\r\n"
            "     This will significantly reduce performance. Please, upgrade your videocard.");

  TWinControl *owner = nullptr;
  if (AParams.OwnerMode == 1) owner = Application().MainForm() ? Application().MainForm() : AParams.OwnerForm;
  vf.ClientCanMonitoring = true;

  if (owner || AParams.OwnerMode == 0) {
    auto device = std::make_unique<TZRDirectX>(owner, 0, "", true, 0, 0, false, false);
    if (device->Valid()) {
      vf.VideoMemInMB = uint32_t(device->GetAvailVideoMemory() / 1048576);
      const UINT textureMem = device->D3DDevice()->GetAvailableTextureMem();
      vf.TextureMemInMB = textureMem >> 20;
      if (textureMem < 0x2000000) {
        problem("There is not enough video memory to use multiple layouts\r\n"
                "     and high resolution background images.");
        ClearFeatures(0x80);
      }
    } else {
      result = 2;
      problems += "\r\n\r\nAlso, this serious error(s) occurred during initialization:\r\n" + device->Errors();
    }
    if (device->InitHWDecodeSupport()) {
      vf.HWImageFormat = zrpfNV12;
      vf.HWSurfaceFormat = ZRPixelFormatToD3DFormat(zrpfNV12);
    } else {
      vf.HWImageFormat = zrpfNone;
      vf.HWSurfaceFormat = 0;
    }
  }

  if (AParams.PreferYV12 && vf.YV12Supported) {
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
  vf.ImageFormats = {vf.ImageFormat, vf.HWImageFormat};

  if (problems.empty()) result = 0;

  if (AParams.CheckDesktop) {
    const std::string head = "Your videocard does not support the following features:\r\n" + problems + "\r\n\r\n";
    if (result == 2) {
      if (AParams.ShowMessages) ErrorDialog(head + kLimitedMonitoring);
      AvailableFeatures = 0;
    } else if (result == 1 && AParams.ShowMessages) {
      const std::string functions = GetUnavailableFeatureText();
      if (functions.empty())
        ErrorDialog(head + "The client program can emulate this imperfections, but it reduces performance.");
      else
        ErrorDialog(head + "So the client program is unable to use the following function(s):\r\n" + functions);
    }
  }
  return result;
}
