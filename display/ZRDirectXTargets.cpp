// Redirected drawing and copies of the drawing device: the render-target stack, swap-chain activation, the
// StretchRect family (YUV pictures through the video processor when the device has one) and fills.
#include <memory>

#include "display/ZRDXVAVideoProcessor.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "runtime/ZRLockGuard.h"

namespace {

// The surface of a live surface record, with its record; nil when there is none.
struct TSurfaceRef {
  // Set together with Surface or not at all, so the callers test Surface alone before they read
  // the record. The pointer outlives the manager's lock because records are not freed while the
  // manager lives.
  PZRDirectXSurface Record = nullptr;
  // Holds its own reference: the interface stays usable after the lock is released, even if the
  // record is deleted meanwhile.
  ZRPtr<IDirect3DSurface9> Surface;
};

// An ID of -1 or out of range finds no record, and a deleted record has no interface, so both come
// back as the same empty pair. Without a global manager the result is empty too.
TSurfaceRef SurfaceOf(int32_t AID) {
  TSurfaceRef r;
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    TZRLockGuard lock(*mgr);
    if (PZRDirectXSurface rec = mgr->GetSurface(AID); rec && rec->Surface) {
      r.Record = rec;
      r.Surface = rec->Surface;
    }
  }
  return r;
}

// Mip level AIndex of a live texture record, with its record; nil when there is none.
struct TTextureLevelRef {
  PZRDirectXTexture Record = nullptr;
  ZRPtr<IDirect3DSurface9> Surface;
};

// The lock covers only the look-up and the taking of a texture reference; the level is fetched
// afterwards through that reference.
TTextureLevelRef TextureLevelOf(int32_t AID, uint32_t ALevel) {
  TTextureLevelRef r;
  ZRPtr<IDirect3DTexture9> texture;
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    TZRLockGuard lock(*mgr);
    if (PZRDirectXTexture rec = mgr->GetTexture(AID); rec && rec->Texture) {
      r.Record = rec;
      texture = rec->Texture;
    }
  }
  if (texture && FAILED(texture->GetSurfaceLevel(ALevel, r.Surface.ReleaseAndGetAddressOf()))) {
    // A level the texture does not have, such as level 3 of a texture with three levels (0 to 2),
    // fails here. The record is dropped as well, so that a record is never returned without its
    // surface.
    r.Record = nullptr;
    r.Surface = nullptr;
  }
  return r;
}

ZRPtr<IDirect3DSurface9> CurrentRenderTarget(IDirect3DDevice9 *ADevice) {
  ZRPtr<IDirect3DSurface9> s;
  // Direct3D adds a reference to the surface it hands out; the smart pointer takes it over and
  // gives it back.
  if (FAILED(ADevice->GetRenderTarget(0, s.ReleaseAndGetAddressOf()))) s = nullptr;
  return s;
}

ZRPtr<IDirect3DSurface9> CurrentDepthStencil(IDirect3DDevice9 *ADevice) {
  ZRPtr<IDirect3DSurface9> s;
  // With no depth-stencil surface bound the call fails and the result is nil. Setting that nil
  // again later unbinds depth, which is the state that was saved.
  if (FAILED(ADevice->GetDepthStencilSurface(s.ReleaseAndGetAddressOf()))) s = nullptr;
  return s;
}

} // namespace

// ---- Render targets ----------------------------------------------------------------------------------------------

void TZRDirectX::ClearTarget(uint32_t AColor) {
  // Only the colour is cleared: the depth value 1.0 and stencil value 0 are ignored without their
  // flags. The count 0 with no rectangles means the whole viewport.
  if (!FD3DDevice) return;
  FD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET, AColor, 1.0f, 0);
}

// Redirects drawing into mip level 0 of the texture until DeActivateRenderTargetTexture takes the
// entry back. Without a device, a live texture or its level, neither the target nor the stack
// changes.
void TZRDirectX::ActivateRenderTargetTexture(int32_t ARenderTargetID) {
  if (!FD3DDevice) return;
  TTextureLevelRef level = TextureLevelOf(ARenderTargetID, 0);
  if (!level.Surface) return;
  ZRPtr<IDirect3DSurface9> savedTarget = CurrentRenderTarget(FD3DDevice.Get());
  ZRPtr<IDirect3DSurface9> savedDepth = CurrentDepthStencil(FD3DDevice.Get());
  TSurfaceRef depth;
  // A texture without its own depth-stencil surface leaves the current one bound; the saved one is
  // restored in either case.
  if (level.Record->NeedDepthSencil) depth = SurfaceOf(level.Record->DepthSencilSurfaceID);
  // The entry is on the stack before the target changes: an activation that cannot be recorded changes
  // nothing, and every change has its entry to undo it.
  PushRenderTargetEntry(savedTarget, savedDepth);
  // Setting target 0 also makes Direct3D reset the viewport to the full size of the new target, so
  // a caller's own viewport has to be set after the activation.
  FD3DDevice->SetRenderTarget(0, level.Surface.Get());
  if (depth.Surface) FD3DDevice->SetDepthStencilSurface(depth.Surface.Get());
}

void TZRDirectX::PushRenderTargetEntry(const ZRPtr<IDirect3DSurface9> &ASurface,
                                       const ZRPtr<IDirect3DSurface9> &ADepth) {
  // The entry stays owned here until the list has taken it, so an Add that throws frees it. From
  // then on the stack holds a bare pointer, which the deactivation that extracts it wraps and
  // frees.
  auto entry = std::make_unique<TZRRTStackItem>(ASurface, ADepth);
  FRenderTargetStack->Add(entry.get());
  entry.release();
}

// Like the texture activation, but it touches depth only on request: with ADisableDepthBuffering
// the current depth-stencil surface is saved and unbound, otherwise the entry carries nil for
// depth and the bound surface stays.
void TZRDirectX::ActivateRenderTargetSurface(int32_t ARenderTargetID, bool ADisableDepthBuffering) {
  if (!FD3DDevice) return;
  TSurfaceRef target = SurfaceOf(ARenderTargetID);
  if (!target.Surface) return;
  ZRPtr<IDirect3DSurface9> savedTarget = CurrentRenderTarget(FD3DDevice.Get());
  ZRPtr<IDirect3DSurface9> savedDepth;
  if (ADisableDepthBuffering) savedDepth = CurrentDepthStencil(FD3DDevice.Get());
  PushRenderTargetEntry(savedTarget, savedDepth);
  // Set only after the push has succeeded, because DeActivateRenderTargetSurface reads this flag
  // to decide whether the entry's depth is to be restored.
  FDisableDepthBuffering = ADisableDepthBuffering;
  FD3DDevice->SetRenderTarget(0, target.Surface.Get());
  if (ADisableDepthBuffering) FD3DDevice->SetDepthStencilSurface(nullptr);
}

// Undoes the latest entry whatever ID is passed, so activations must be closed in reverse order.
// It must not close a surface activation that left depth on: that entry holds nil for depth, and
// this method would unbind the depth buffer.
void TZRDirectX::DeActivateRenderTargetTexture(int32_t) {
  TZRRTStackItem *raw = nullptr;
  if (!FRenderTargetStack->TryExtractLast(raw)) return;
  std::unique_ptr<TZRRTStackItem> entry(raw);
  if (!FD3DDevice) return;
  // Direct3D 9 does not accept nil for target 0, so an entry without a saved target leaves the
  // current one in place.
  if (entry->Surface()) FD3DDevice->SetRenderTarget(0, entry->Surface().Get());
  FD3DDevice->SetDepthStencilSurface(entry->Depth().Get());
}

// Counterpart of ActivateRenderTargetSurface. The entry is extracted and freed even when the
// device is gone, so the stack still empties; an empty stack makes the call do nothing.
void TZRDirectX::DeActivateRenderTargetSurface() {
  TZRRTStackItem *raw = nullptr;
  if (!FRenderTargetStack->TryExtractLast(raw)) return;
  std::unique_ptr<TZRRTStackItem> entry(raw);
  if (!FD3DDevice) return;
  if (entry->Surface()) FD3DDevice->SetRenderTarget(0, entry->Surface().Get());
  // The depth flag is the device's, set by the latest surface activation: nested activations with different
  // flags restore the depth-stencil surface by that one flag.
  if (FDisableDepthBuffering) FD3DDevice->SetDepthStencilSurface(entry->Depth().Get());
}

int32_t TZRDirectX::RenderTargetStackCount() const { return FRenderTargetStack->GetCount(); }

// ---- Swap chains -------------------------------------------------------------------------------------------------

void TZRDirectX::ActivateSwapChain(int32_t ASwapChainID) {
  if (!FD3DDevice) return;
  ZRPtr<IDirect3DSwapChain9> swapChain;
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    TZRLockGuard lock(*mgr);
    if (PZRDirectXSwapChain rec = mgr->GetSwapChain(ASwapChainID)) swapChain = rec->SwapChain;
  }
  ZRPtr<IDirect3DSurface9> backBuffer;
  if (!swapChain ||
      FAILED(swapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf())) || !backBuffer)
    return;
  FBackBuffer = backBuffer;
  FD3DDevice->SetRenderTarget(0, FBackBuffer.Get());
  FActivatedSwapChainID = ASwapChainID;
}

void TZRDirectX::DeActivateSwapChain() {
  // Inside the device's lock, so that a reset on another thread never sees a half-restored back buffer.
  try {
    TZRLockGuard lock(*this);
    if (FD3DDevice) {
      // Swap chain 0 is the device's own. Fetching into FBackBuffer also drops the reference to
      // the additional chain's buffer.
      FD3DDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, FBackBuffer.ReleaseAndGetAddressOf());
      if (FBackBuffer) FD3DDevice->SetRenderTarget(0, FBackBuffer.Get());
    }
  } catch (...) {
    // The ID is reset on this path too, so an exception does not leave the chain marked as
    // activated.
    FActivatedSwapChainID = -1;
    throw;
  }
  FActivatedSwapChainID = -1;
}

// The manager's lock is released before Present, which can block, and the local reference keeps
// the chain alive meanwhile. Unlike the copies below, an unknown or deleted chain is reported as
// an error.
HRESULT TZRDirectX::PresentSwapChain(int32_t ASwapChainID, const TRect *pSourceRect, const TRect *pDestRect,
                                     HWND hDestWindowOverride, const RGNDATA *pDirtyRegion, DWORD dwFlags) {
  ZRPtr<IDirect3DSwapChain9> swapChain;
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    TZRLockGuard lock(*mgr);
    if (PZRDirectXSwapChain rec = mgr->GetSwapChain(ASwapChainID)) swapChain = rec->SwapChain;
  }
  if (!swapChain) return D3DERR_INVALIDCALL;
  return swapChain->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion, dwFlags);
}

// ---- Copies ------------------------------------------------------------------------------------------------------

bool TZRDirectX::ProcessorConverts(D3DFORMAT ASourceFormat, D3DFORMAT ADestFormat) const {
  return FDXVAVideoProcessor && ASourceFormat == VideoFeatures.ImageSurfaceFormat &&
         ADestFormat == VideoFeatures.BackBufferFormat;
}

// The common end of all the copies. Callers that pass false for AUseProcessor may pass nil for
// AColorSpace, since only the processor reads it.
HRESULT TZRDirectX::BlitSurface(IDirect3DSurface9 *ASource, const TRect *ASourceRect, IDirect3DSurface9 *ADest,
                                const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter, bool AUseProcessor,
                                const TZRDXVAColorSpaceData *AColorSpace) {
  // Through the processor the colour space decides the conversion and the filter is not used.
  if (AUseProcessor && FDXVAVideoProcessor)
    return FDXVAVideoProcessor->ProcessBlt(ASource, ASourceRect, ADest, ADestRect, AColorSpace);
  // 0 equals S_OK: without a device the copy counts as nothing to do, not as a failure. The copies
  // below answer the same for a missing surface.
  if (!FD3DDevice) return 0;
  return FD3DDevice->StretchRect(ASource, ASourceRect, ADest, ADestRect, AFilter);
}

HRESULT TZRDirectX::StretchRect(int32_t ASourceSurfaceID, const TRect *ASourceRect, int32_t ADestSurfaceID,
                                const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter) {
  TSurfaceRef source = SurfaceOf(ASourceSurfaceID);
  TSurfaceRef dest = SurfaceOf(ADestSurfaceID);
  if (!source.Surface || !dest.Surface) return 0;
  // Copied by value, so the colour space handed to the blit and the data stored afterwards are the
  // same even if the source record changes in between.
  const TZRAdditionalImageData data = source.Record->ImageData;
  HRESULT hr = BlitSurface(source.Surface.Get(), ASourceRect, dest.Surface.Get(), ADestRect, AFilter,
                           ProcessorConverts(source.Record->Format, dest.Record->Format), &data.ColorSpaceData);
  // The picture's data travels with it, so a later StretchRect out of this surface converts with
  // the same colour space.
  dest.Record->ImageData = data;
  return hr;
}

HRESULT TZRDirectX::StretchRectToTexture(int32_t ASourceSurfaceID, const TRect *ASourceRect, int32_t ADestTextureID,
                                         const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter) {
  TSurfaceRef source = SurfaceOf(ASourceSurfaceID);
  TTextureLevelRef dest = TextureLevelOf(ADestTextureID, 0);
  if (!source.Surface || !dest.Surface) return 0;
  const TZRAdditionalImageData data = source.Record->ImageData;
  HRESULT hr = BlitSurface(source.Surface.Get(), ASourceRect, dest.Surface.Get(), ADestRect, AFilter,
                           ProcessorConverts(source.Record->Format, dest.Record->Format), &data.ColorSpaceData);
  dest.Record->ImageData = data;
  return hr;
}

HRESULT TZRDirectX::StretchRectToBackBuffer(int32_t ASourceSurfaceID, const TRect *ASourceRect,
                                            const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter) {
  TSurfaceRef source = SurfaceOf(ASourceSurfaceID);
  if (!source.Surface || !FBackBuffer) return 0;
  const TZRAdditionalImageData data = source.Record->ImageData;
  // The processor is asked for without comparing formats; BlitSurface falls back to the device's
  // StretchRect when there is none. The target is the activated swap chain's buffer while one is
  // active.
  return BlitSurface(source.Surface.Get(), ASourceRect, FBackBuffer.Get(), ADestRect, AFilter, true,
                     &data.ColorSpaceData);
}

// Reads FBackBuffer, not the current render target, so drawing redirected by the stack is not what
// gets copied. The destination's ImageData stays unchanged.
HRESULT TZRDirectX::StretchRectFromBackBuffer(int32_t ADestSurfaceID, const TRect *ASourceRect,
                                              const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter) {
  TSurfaceRef dest = SurfaceOf(ADestSurfaceID);
  if (!dest.Surface || !FBackBuffer) return 0;
  return BlitSurface(FBackBuffer.Get(), ASourceRect, dest.Surface.Get(), ADestRect, AFilter, false, nullptr);
}

// ASourceRect is in pixels of the chosen level: level 1 of a 256 x 128 texture measures 128 x 64.
// A level that does not exist gives 0 and copies nothing.
HRESULT TZRDirectX::StretchRectFromTexture(int32_t ASourceTextureID, uint32_t ASourceLevelIndex,
                                           const TRect *ASourceRect, int32_t ADestSurfaceID, const TRect *ADestRect,
                                           D3DTEXTUREFILTERTYPE AFilter) {
  TTextureLevelRef source = TextureLevelOf(ASourceTextureID, ASourceLevelIndex);
  TSurfaceRef dest = SurfaceOf(ADestSurfaceID);
  if (!source.Surface || !dest.Surface) return 0;
  return BlitSurface(source.Surface.Get(), ASourceRect, dest.Surface.Get(), ADestRect, AFilter, false, nullptr);
}

// The destination is the caller's bare interface without a record, so there is no ImageData to
// update; the caller keeps it alive during the call.
HRESULT TZRDirectX::StretchRectToSurface(IDirect3DSurface9 *ADestSurface, int32_t ASourceSurfaceID,
                                         const TRect *ASourceRect, const TRect *ADestRect,
                                         D3DTEXTUREFILTERTYPE AFilter) {
  TSurfaceRef source = SurfaceOf(ASourceSurfaceID);
  if (!source.Surface || !ADestSurface) return 0;
  return BlitSurface(source.Surface.Get(), ASourceRect, ADestSurface, ADestRect, AFilter, false, nullptr);
}

// ---- Fills -------------------------------------------------------------------------------------------------------

void TZRDirectX::FillSurface(IDirect3DSurface9 *ASurface, D3DCOLOR AFillColor) {
  if (!ASurface) return;
  D3DSURFACE_DESC desc{};
  if (FAILED(ASurface->GetDesc(&desc))) return;
  // Only 32-bit pixels are written: four bytes a pixel would run past the rows of a narrower format. The
  // refusal goes to the error ring like a failed lock.
  if (desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_A8R8G8B8) {
    LogDirectXError(D3DERR_INVALIDCALL);
    return;
  }
  D3DLOCKED_RECT locked{};
  HRESULT hr = ASurface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) {
    LogDirectXError(hr);
    return;
  }
  auto *row = static_cast<uint8_t *>(locked.pBits);
  // Rows are Pitch bytes apart, which may exceed the pixels' own size: at a width of 100, 400
  // bytes are written, but with a pitch of 512 the next row starts 512 bytes on.
  for (UINT y = 0; y < desc.Height; ++y, row += locked.Pitch) {
    auto *pixel = reinterpret_cast<uint32_t *>(row);
    for (UINT x = 0; x < desc.Width; ++x) pixel[x] = AFillColor;
  }
  ASurface->UnlockRect();
}

// Fills level 0 only; any further mip levels keep their content.
void TZRDirectX::FillTexture(int32_t ATextureID, D3DCOLOR AFillColor) {
  TTextureLevelRef level = TextureLevelOf(ATextureID, 0);
  if (level.Surface) FillSurface(level.Surface.Get(), AFillColor);
}

// Fills level 0 through the device's ColorFill instead of a lock, which Direct3D allows for
// default-pool surfaces only.
void TZRDirectX::FillTextureEx(int32_t ATextureID, D3DCOLOR AFillColor) {
  TTextureLevelRef level = TextureLevelOf(ATextureID, 0);
  if (!level.Surface || !level.Record->DirectX || !level.Record->DirectX->D3DDevice()) return;
  // The record's own device is used, not this object's: the manager serves several devices, and a
  // surface can be filled only by the one that created it.
  level.Record->DirectX->D3DDevice()->ColorFill(level.Surface.Get(), nullptr, AFillColor);
}
