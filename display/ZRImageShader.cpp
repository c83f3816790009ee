// The image shader: resources, uploads of software and hardware pictures, drawing, digital zoom and the
// shader list.
#include "display/ZRImageShader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>

#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVideoFeatures.h"
#include "runtime/ZRLockGuard.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"

namespace {

// Pixel shader 2.0, the least the filter effect needs.
constexpr DWORD kPixelShader20 = 0xFFFF0200;

TZRDirectXResourceMgr &Mgr() { return *DirectXResourceMgr; }

// The live surface record of AID, or nil.
PZRDirectXSurface LiveSurface(int32_t AID) {
  PZRDirectXSurface rec = DirectXResourceMgr ? DirectXResourceMgr->GetSurface(AID) : nullptr;
  return rec && !rec->Deleted ? rec : nullptr;
}

// A coordinate minus its remainder modulo 2 (the remainder taking the sign of the coordinate).
int32_t Even(int32_t AValue) { return AValue - AValue % 2; }

// A caller's coordinate as an integer: NaN as 0, anything beyond the integer range at its end.
int32_t Saturated(double AValue) {
  if (std::isnan(AValue)) return 0;
  return int32_t(std::clamp(AValue, double(INT32_MIN), double(INT32_MAX)));
}

int32_t RoundHalfEven(float AValue) {
  return Saturated(std::nearbyint(double(AValue)));
}

// ARect widened by AMargin on every side and clamped into (0, 0, ASize); in 64 bits, so that edges at the
// ends of the integer range do not wrap.
TRect WidenInto(const TRect &ARect, int32_t AMargin, const TSize &ASize) {
  return Rect(int32_t(std::max<int64_t>(int64_t(ARect.left) - AMargin, 0)),
              int32_t(std::max<int64_t>(int64_t(ARect.top) - AMargin, 0)),
              int32_t(std::min<int64_t>(int64_t(ARect.right) + AMargin, ASize.cx)),
              int32_t(std::min<int64_t>(int64_t(ARect.bottom) + AMargin, ASize.cy)));
}

std::string SharpenEffectFile() { return DataFolder() + ZRSharpenEffectFileName; }

} // namespace

TZRImageShader::TZRImageShader(TZRDirectX &ADirectX, bool AShaderMode)
    : FShaders(new TZRObjectList<TZRSharpenShader *>(otOwner)), FDirectX(ADirectX), FUseShader(AShaderMode) {}

TZRImageShader::TZRImageShader(TZRDirectX &ADirectX, bool AShaderMode, const TSize &ASurfaceSize,
                               D3DFORMAT ASurfaceFormat)
    : TZRImageShader(ADirectX, AShaderMode) {
  ReCreateResources(ASurfaceSize, ASurfaceFormat, false);
}

TZRImageShader::~TZRImageShader() {
  DeleteDigitalZoomTexture();
  ClearResources();
  FShaders->Clear();
}

// ---- Resources ---------------------------------------------------------------------------------------------------

bool TZRImageShader::NeedsReCreate(int32_t AWidth, int32_t AHeight, D3DFORMAT AFormat) const {
  return !(AWidth == FTextureSizeInt.cx && AHeight == FTextureSizeInt.cy && AFormat == FSurfaceFormat && FValid);
}

void TZRImageShader::SetUseShader(bool AUse) {
  if (AUse == FUseShader) return;
  FValid = false;
  FUseShader = AUse;
}

void TZRImageShader::ClearResources() {
  if (!DirectXResourceMgr) return;
  if (FTextureID == -1) {
    Mgr().DeleteSurface(FSurfaceID);
  } else {
    // The texture takes its level-0 surface with it.
    Mgr().DeleteTexture(FTextureID);
    FSurfaceID = -1;
  }
}

void TZRImageShader::ReCreateResources(const TSize &ASize, D3DFORMAT AFormat, bool AClearOnly) {
  if (ASize.cx == 0 || ASize.cy == 0 || !DirectXResourceMgr) return;
  FTexelSize = D3DXVECTOR2(float(1.0 / double(ASize.cx)), float(1.0 / double(ASize.cy)));
  FNeedAlpha = AFormat == D3DFMT_A8R8G8B8;
  FTextureSize = D3DXVECTOR2(float(ASize.cx), float(ASize.cy));
  FSurfaceFormat = AFormat;
  FTextureSizeInt = ASize;
  if (AClearOnly) {
    FValid = false;
    ClearResources();
    return;
  }
  try {
    // Whatever the previous mode left (a texture with its level, or a surface) goes first, so that a mode
    // change leaves nothing behind.
    ClearResources();
    HRESULT hr;
    const uint32_t w = uint32_t(ASize.cx), h = uint32_t(ASize.cy);
    if (FUseShader)
      hr = Mgr().CreateTextureWithSurface(&FDirectX, w, h, 1, D3DUSAGE_RENDERTARGET, AFormat, D3DPOOL_DEFAULT,
                                          FTextureID, FSurfaceID);
    else if (AFormat == VideoFeatures.BackBufferFormat)
      // Lockable, so that software pictures of this format are written into it like any other.
      hr = Mgr().CreateRenderTarget(&FDirectX, w, h, AFormat, D3DMULTISAMPLE_NONE, 0, TRUE, FSurfaceID);
    else
      hr = Mgr().CreateSurface(&FDirectX, w, h, AFormat, D3DPOOL_DEFAULT, FSurfaceID);
    FValid = SUCCEEDED(hr);
    if (!FValid)
      FErrorMsg = "Error!\n\rProc: ReCreateResources()\n\rMessage: " + DirectXErrorName(hr);
  } catch (const std::exception &E) {
    FValid = false;
    FErrorMsg = E.what();
  }
}

// ---- Uploads -----------------------------------------------------------------------------------------------------

bool TZRImageShader::Update(const ZRPtr<IZRImage> &AImage, D3DFORMAT ASurfaceFormat, bool ANeedBeginScene) {
  if (!AImage) return false;
  FHWImage = AImage->IsHWImage();
  const int32_t w = AImage->GetWidth(), h = AImage->GetHeight();
  const bool rebuilt = NeedsReCreate(w, h, ASurfaceFormat);
  // A hardware picture brings its own surface: only size and format are recorded.
  if (rebuilt) ReCreateResources(TSize{w, h}, ASurfaceFormat, FHWImage);
  if (FHWImage)
    UpdateHardware(AImage);
  else
    UpdateSoftware(AImage, ANeedBeginScene);
  return rebuilt;
}

void TZRImageShader::UpdateHardware(const ZRPtr<IZRImage> &AImage) {
  if (!DirectXResourceMgr) return;
  if (PZRDirectXSurface rec = LiveSurface(FSurfaceID)) {
    rec->Surface = AImage->GetHWSurface();
    return;
  }
  if (AImage->GetHWAdapter() != FDirectX.Adapter()) {
    // Another adapter's surface cannot be drawn on this device.
    ClearResources();
    return;
  }
  // S_FALSE (a picture without hardware surface) counts as success and leaves the ID as it was.
  FValid = SUCCEEDED(Mgr().AddSurfaceFromHWImage(AImage, FSurfaceID));
}

void TZRImageShader::UpdateSoftware(const ZRPtr<IZRImage> &AImage, bool ANeedBeginScene) {
  PZRDirectXSurface rec = LiveSurface(FSurfaceID);
  if (!rec) return;
  // A failed upload leaves the surface with its previous content.
  try {
    if (!FUseShader) {
      if (ZRPixelFormatToD3DFormat(AImage->GetPixelFormat()) != FSurfaceFormat || !rec->Surface) return;
      // Straight into the picture surface, without an intermediate copy.
      HRESULT hr = TZRDirectX::UploadImage(rec->Surface.Get(), AImage);
      if (FAILED(hr)) LogDirectXError(hr);
      rec->ImageData.FillFromImage(AImage);
      return;
    }
    const uint32_t w = rec->Width, h = rec->Height;
    rec->ImageData.FillFromImage(AImage);
    IDirect3DDevice9 *device = FDirectX.D3DDevice();
    ZRPtr<IDirect3DSurface9> picture;
    if (!device || FAILED(device->CreateOffscreenPlainSurface(w, h, GetImageD3DFormat(AImage), D3DPOOL_DEFAULT,
                                                              picture.ReleaseAndGetAddressOf(), nullptr)))
      return;
    if (FAILED(TZRDirectX::UploadImage(picture.Get(), AImage))) return;
    if (FShaders->GetCount() > 0)
      ShaderPass(picture.Get(), w, h, ANeedBeginScene);
    else if (rec->Surface)
      device->StretchRect(picture.Get(), nullptr, rec->Surface.Get(), nullptr, D3DTEXF_LINEAR);
  } catch (...) {
    // The picture stays as it was this frame; the next frame tries again.
    LogCurrentException();
  }
}

void TZRImageShader::ShaderPass(IDirect3DSurface9 *APicture, uint32_t AWidth, uint32_t AHeight,
                                bool ANeedBeginScene) {
  IDirect3DDevice9 *device = FDirectX.D3DDevice();
  ZRPtr<IDirect3DTexture9> texture;
  ZRPtr<IDirect3DSurface9> level;
  if (FAILED(device->CreateTexture(AWidth, AHeight, 1, D3DUSAGE_RENDERTARGET, VideoFeatures.BackBufferFormat,
                                   D3DPOOL_DEFAULT, texture.ReleaseAndGetAddressOf(), nullptr)) ||
      FAILED(texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf())) ||
      FAILED(device->StretchRect(APicture, nullptr, level.Get(), nullptr, D3DTEXF_POINT)))
    return;
  FDirectX.ActivateRenderTargetSurface(FSurfaceID, true);
  if (FNeedAlpha) device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
  // Positions -1 to 1 with y = 1 at the top: the quad covers the whole target.
  const TZRShaderQuad quad = MakeShaderQuad(TZRDXRect(-1, 1, 1, -1));
  TZRSharpenShader *shader = FShaders->GetItem(0);
  shader->ApplyParams(FTextureSize, FTexelSize, texture.Get());
  shader->Render(FDirectX, quad, ANeedBeginScene);
  FDirectX.DeActivateRenderTargetSurface();
}

void TZRImageShader::Update(int32_t ASurfaceID, D3DFORMAT) {
  PZRDirectXSurface rec = LiveSurface(ASurfaceID);
  if (!rec) return;
  if (NeedsReCreate(int32_t(rec->Width), int32_t(rec->Height), rec->Format))
    ReCreateResources(TSize{int32_t(rec->Width), int32_t(rec->Height)}, rec->Format, false);
  // A copy that fails is an upload that failed: the picture keeps its previous content (as a picture's upload
  // does), and the resources just built for this surface stay for the next copy.
  try {
    FDirectX.StretchRect(ASurfaceID, nullptr, FSurfaceID, nullptr, D3DTEXF_LINEAR);
  } catch (...) {
    LogCurrentException();
  }
}

ZRPtr<IDirect3DSurface9> TZRImageShader::GetBaseSurface() {
  ZRPtr<IDirect3DSurface9> surface;
  if (!DirectXResourceMgr) return surface;
  TZRLockGuard lock(Mgr());
  if (PZRDirectXSurface rec = Mgr().GetSurface(FSurfaceID)) surface = rec->Surface;
  return surface;
}

// ---- Drawing -----------------------------------------------------------------------------------------------------

void TZRImageShader::Render(const TZRDXRect &APanel, bool) {
  const TRect panel = APanel;
  FDirectX.StretchRectToBackBuffer(FSurfaceID, nullptr, &panel, D3DTEXF_NONE);
}

void TZRImageShader::Render(const TZRDXRect &APanel, const TZRDXRect &AZoomArea, bool) {
  const TRect panel = APanel;
  const TRect source = EvenAlignRect(Rect(RoundHalfEven(AZoomArea.FLeft), RoundHalfEven(AZoomArea.FTop),
                                          RoundHalfEven(AZoomArea.FRight), RoundHalfEven(AZoomArea.FBottom)));
  FDirectX.StretchRectToBackBuffer(FSurfaceID, &source, &panel, D3DTEXF_LINEAR);
}

void TZRImageShader::RenderTexture(const TZRDXRect &APanel, bool ANeedBeginScene) {
  RenderTexture(APanel, 0xFFFFFFFF, ANeedBeginScene);
}

void TZRImageShader::RenderTexture(const TZRDXRect &APanel, uint32_t AColor, bool) {
  FDirectX.SetTexture(FTextureID);
  FDirectX.RenderTexturedRect(APanel, AColor);
}

void TZRImageShader::RenderTexture(const TZRDXRect &APanel, const TZRDXRect &ATextCoords, bool) {
  FDirectX.SetTexture(FTextureID);
  FDirectX.RenderTexturedRect(APanel, 0xFFFFFFFF, ATextCoords);
}

namespace {

// Four screen vertices at the panel's corners (top left, top right, bottom right, bottom left) with the
// texture coordinates of ATex in that order.
void DrawTurned(TZRDirectX &ADirectX, int32_t ATextureID, const TZRDXRect &APanel, const D3DXVECTOR2 (&ATex)[4]) {
  const D3DXVECTOR2 corners[4] = {APanel.GetTopLeft(), APanel.GetTopRight(), APanel.GetBottomRight(),
                                  APanel.GetBottomLeft()};
  TZRScreenVertex vertices[4];
  for (int i = 0; i < 4; ++i)
    vertices[i] = TZRScreenVertex{{corners[i].x, corners[i].y, 1.0f, 1.0f}, 0xFFFFFFFF, {ATex[i].x, ATex[i].y}};
  ADirectX.SetTexture(ATextureID);
  ADirectX.D3DDevice()->SetFVF(ZRScreenVertexFVF);
  ADirectX.D3DDevice()->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, vertices, sizeof(TZRScreenVertex));
}

} // namespace

void TZRImageShader::RenderTextureLeftRotated(const TZRDXRect &APanel) {
  const D3DXVECTOR2 tex[4] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
  DrawTurned(FDirectX, FTextureID, APanel, tex);
}

void TZRImageShader::RenderTextureRightRotated(const TZRDXRect &APanel) {
  const D3DXVECTOR2 tex[4] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  DrawTurned(FDirectX, FTextureID, APanel, tex);
}

// ---- Digital zoom ------------------------------------------------------------------------------------------------

TRect TZRImageShader::EvenPixelRect(const TZRDXRect &AArea, const TSize &ASize) {
  return Rect(Even(Saturated(std::floor(double(AArea.FLeft) * ASize.cx))),
              Even(Saturated(std::floor(double(AArea.FTop) * ASize.cy))),
              Even(Saturated(std::ceil(double(AArea.FRight) * ASize.cx))),
              Even(Saturated(std::ceil(double(AArea.FBottom) * ASize.cy))));
}

void TZRImageShader::DeleteDigitalZoomTexture() {
  if (FDPTZTextureID == -1 || !DirectXResourceMgr) return;
  Mgr().DeleteTexture(FDPTZTextureID);
  FDPTZSurfaceID = -1;
  FDPTZTextureSize = TSize{-1, -1};
}

TZRDXRect TZRImageShader::RenderDigitalZoom(const TZRDXRect &APanel, const TZRDXRect &AZoomArea,
                                            const TSize &AOriginalSize, bool ANeedBeginScene, bool AAnimating) {
  IDirect3DDevice9 *device = FDirectX.D3DDevice();
  if (!device) return AZoomArea;
  if (ANeedBeginScene && FAILED(device->BeginScene())) return AZoomArea;
  struct TEndScene {
    IDirect3DDevice9 *Device;
    bool Need;
    ~TEndScene() {
      if (Need) Device->EndScene();
    }
  } endScene{device, ANeedBeginScene};

  if (FUseShader) {
    RenderTexture(APanel, AZoomArea, false);
    return AZoomArea;
  }
  if (!AAnimating) return ZoomStill(APanel, AZoomArea);
  if ((1.0 - double(AZoomArea.GetWidth()) > 0.0001 || 1.0 - double(AZoomArea.GetHeight()) > 0.0001) &&
      DirectXResourceMgr)
    return ZoomAnimated(APanel, AZoomArea, AOriginalSize);
  // The whole picture needs no zoom texture; it goes once the picture is drawn.
  Render(APanel, false);
  DeleteDigitalZoomTexture();
  return AZoomArea;
}

TZRDXRect TZRImageShader::ZoomStill(const TZRDXRect &APanel, const TZRDXRect &AZoomArea) {
  const TRect source = EvenPixelRect(AZoomArea, FTextureSizeInt), panel = APanel;
  FDirectX.StretchRectToBackBuffer(FSurfaceID, &source, &panel, D3DTEXF_LINEAR);
  DeleteDigitalZoomTexture();
  const double w = FTextureSizeInt.cx, h = FTextureSizeInt.cy;
  return TZRDXRect(float(source.left / w), float(source.top / h), float(source.right / w),
                   float(source.bottom / h));
}

TZRDXRect TZRImageShader::ZoomAnimated(const TZRDXRect &APanel, const TZRDXRect &AZoomArea,
                                       const TSize &AOriginalSize) {
  // A texture for another video size is made first and takes the old one's place only once the zoom is drawn:
  // a zoom that raises on the way leaves the texture it had.
  const bool fresh = FDPTZTextureID == -1 || !(FDPTZTextureSize == AOriginalSize);
  int32_t texture = FDPTZTextureID, surface = FDPTZSurfaceID;
  if (fresh) {
    texture = surface = -1;
    // Without its texture (a size no texture takes, no memory left) the zoom is copied as when still: the
    // textured rectangle would otherwise fill the panel with its plain colour.
    if (AOriginalSize.cx <= 0 || AOriginalSize.cy <= 0 ||
        FAILED(Mgr().CreateTextureWithSurface(&FDirectX, uint32_t(AOriginalSize.cx), uint32_t(AOriginalSize.cy), 1,
                                              D3DUSAGE_RENDERTARGET, VideoFeatures.BackBufferFormat,
                                              D3DPOOL_DEFAULT, texture, surface)))
      return ZoomStill(APanel, AZoomArea);
  }
  try {
    // The 2-pixel margin keeps the texels at the edges of the area valid for filtering.
    const TRect source = WidenInto(EvenPixelRect(AZoomArea, FTextureSizeInt), 2, FTextureSizeInt);
    const TRect dest = WidenInto(EvenPixelRect(AZoomArea, AOriginalSize), 2, AOriginalSize);
    FDirectX.StretchRect(FSurfaceID, &source, surface, &dest, D3DTEXF_POINT);
    FDirectX.SetTexture(texture);
    FDirectX.RenderTexturedRect(APanel, 0xFFFFFFFF, AZoomArea);
  } catch (...) {
    if (fresh) Mgr().DeleteTexture(texture);
    throw;
  }
  if (fresh) {
    DeleteDigitalZoomTexture();
    FDPTZTextureID = texture;
    FDPTZSurfaceID = surface;
    FDPTZTextureSize = AOriginalSize;
  }
  return AZoomArea;
}

// ---- Shader list -------------------------------------------------------------------------------------------------

TZRSharpenShader *TZRImageShader::GetShaderByIndex(int32_t AIndex) {
  if (AIndex >= FShaders->GetCount()) return nullptr;
  return FShaders->GetItem(AIndex);
}

void TZRImageShader::AddSharpenShader(float APower, float AThreshold, int32_t AType) {
  if (FDirectX.PixelShaderVesrion() < kPixelShader20) return;
  const std::string file = SharpenEffectFile();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  // The list owns the shader once it holds it; a shader the list cannot take goes again.
  auto shader = std::make_unique<TZRSharpenShader>(FDirectX, file);
  shader->SetParams(APower, AThreshold, AType);
  FShaders->Add(shader.get());
  shader.release();
  SetUseShader(true);
}

void TZRImageShader::SetSharpenShaderParams(float APower, float AThreshold) {
  if (FShaders->GetCount() > 0) FShaders->GetItem(0)->SetParams(APower, AThreshold, ZRShaderSharpen);
}

void TZRImageShader::RemoveSharpenShader() {
  if (FShaders->GetCount() == 0) return;
  FShaders->Delete(0);
  SetUseShader(false);
}

void TZRImageShader::AddBlurShader() {
  const int32_t count = FShaders->GetCount();
  AddSharpenShader(0, 0, ZRShaderGrayBlur);
  // Only a blur shader that was added takes the index; otherwise it would name another shader.
  if (FShaders->GetCount() > count) FBlurShaderIndex = FShaders->GetCount() - 1;
}

void TZRImageShader::SetBlurShader(bool AEnable) {
  if (FBlurShaderIndex == -1 || FShaders->GetCount() < 2) return;
  FShaders->Add(FShaders->Extract(0));
  FBlurShaderEnabled = AEnable;
}

void TZRImageShader::Clear() {
  FShaders->Clear();
  SetUseShader(false);
}
