// Pictures into and out of the drawing device: surfaces and textures made from bitmaps and decoded images,
// and snapshots of surfaces and textures as bitmaps.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVideoFeatures.h"
#include "platform/text/Graphics.h"
#include "runtime/ZRLockGuard.h"

namespace {

// The bitmap itself when it has 32 bits per pixel, else a 32-bit copy kept in AHold (GDI here draws only on
// 32-bit pixels).
TBitmap &Bitmap32(TBitmap &ABitmap, std::unique_ptr<TBitmap> &AHold) {
  // In the 32-bit case AHold stays empty and the caller's own bitmap is returned. Otherwise the
  // result refers to the object in AHold, so AHold must outlive every use of it.
  if (ABitmap.BitsPerPixel() == 32) return ABitmap;
  AHold = std::make_unique<TBitmap>();
  // The format is changed on the copy, after the assignment, so the caller's bitmap keeps its own
  // pixel format.
  AHold->Assign(ABitmap);
  AHold->SetPixelFormat(pf32bit);
  return *AHold;
}

// Copies ASource's whole picture into ADestRect of a surface's device context, scaling (halftone) when the
// sizes differ. False when the surface gives no device context.
bool DrawBitmapOnSurface(IDirect3DSurface9 *ASurface, TBitmap &ASource, const RECT &ADestRect) {
  HDC dc = nullptr;
  if (!ASurface || FAILED(ASurface->GetDC(&dc)) || !dc) return false;
  struct TRelease {
    IDirect3DSurface9 *Surface;
    HDC DC;
    ~TRelease() { Surface->ReleaseDC(DC); }
  } release{ASurface, dc}; // however the copy ends
  // The canvas is declared after the release guard, so it is destroyed first and the device
  // context goes back to the surface last.
  TCanvas canvas(dc);
  canvas.CopyRect(ADestRect, ASource.Canvas(), RECT{0, 0, ASource.Width(), ASource.Height()});
  return true;
}

// The Direct3D format of a picture, or D3DFMT_UNKNOWN for a picture no surface can hold.
D3DFORMAT ImageD3DFormatOrUnknown(const ZRPtr<IZRImage> &AImage) {
  // Turns the exception for an unsupported picture into a plain value, so callers can fail through
  // their normal return path.
  try {
    return GetImageD3DFormat(AImage);
  } catch (const Exception &) {
    return D3DFMT_UNKNOWN;
  }
}

// Deletes a surface of the resource manager when it goes.
class TTemporarySurface {
public:
  TTemporarySurface() = default;
  // Runs on every way out of the owning scope, exceptions included. An ID still at -1 means no
  // record was made, and nothing is deleted.
  ~TTemporarySurface() {
    if (ID >= 0)
      if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) mgr->DeleteSurface(ID);
  }
  // Not copyable, because two owners would delete the same ID twice.
  TTemporarySurface(const TTemporarySurface &) = delete;
  TTemporarySurface &operator=(const TTemporarySurface &) = delete;
  // Public so that it can be passed straight to the manager's creation calls as their output
  // argument.
  int32_t ID = -1;
};

// The record a creation from a picture has made: deleted again unless the creation keeps it, so a creation
// that raises while it copies the picture in leaves no record behind.
class TMadeRecord {
public:
  TMadeRecord(int32_t AID, bool ATexture) : FID(AID), FTexture(ATexture) {}
  // ATexture decides which of the manager's two delete calls receives the ID; a negative ID, as
  // left by Keep, is skipped.
  ~TMadeRecord() {
    if (FID < 0) return;
    if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) FTexture ? mgr->DeleteTexture(FID) : mgr->DeleteSurface(FID);
  }
  TMadeRecord(const TMadeRecord &) = delete;
  TMadeRecord &operator=(const TMadeRecord &) = delete;
  // Hands the ID to the caller and leaves -1 behind, which disarms the destructor. It belongs in
  // the return statement, after the last step that can raise.
  int32_t Keep() { return std::exchange(FID, -1); }

private:
  int32_t FID;
  bool FTexture;
};

// Looks the surface up under the manager's lock and returns it in a pointer of its own, so callers
// don't touch the record once the lock is gone. The result is null without a manager or a record.
ZRPtr<IDirect3DSurface9> SurfaceOfRecord(int32_t AID) {
  ZRPtr<IDirect3DSurface9> s;
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    TZRLockGuard lock(*mgr);
    if (PZRDirectXSurface rec = mgr->GetSurface(AID)) s = rec->Surface;
  }
  return s;
}

// Copies a locked 32-bit surface into a new bitmap of its size; nil when the surface cannot be locked.
std::unique_ptr<TBitmap> BitmapFromLockedSurface(IDirect3DSurface9 *ASurface, const D3DSURFACE_DESC &ADesc) {
  D3DLOCKED_RECT locked{};
  if (FAILED(ASurface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return nullptr;
  auto bitmap = std::make_unique<TBitmap>(int(ADesc.Width), int(ADesc.Height), pf32bit);
  // The driver may pad its rows, so the copy length and the step differ: at width 3 and pitch 16,
  // each pass copies 12 bytes and moves on 16. Taking the smaller of the two keeps a copy within
  // its source row, and a negative pitch copies nothing.
  const size_t rowBytes = size_t(ADesc.Width) * 4;
  const auto *row = static_cast<const uint8_t *>(locked.pBits);
  for (UINT y = 0; y < ADesc.Height; ++y, row += locked.Pitch)
    std::memcpy(bitmap->ScanLine(int(y)), row, std::min(rowBytes, size_t(std::max(locked.Pitch, 0))));
  ASurface->UnlockRect();
  return bitmap;
}

} // namespace

// Writes a picture's pixels into an existing surface through a lock. It refuses null arguments
// with D3DERR_INVALIDCALL, so callers may pass the surface of a failed lookup unchecked.
HRESULT TZRDirectX::UploadImage(IDirect3DSurface9 *ASurface, const ZRPtr<IZRImage> &AImage) {
  if (!ASurface || !AImage) return D3DERR_INVALIDCALL;
  // The surface is asked for its real layout instead of trusting the caller. A picture without a
  // Direct3D format yields D3DFMT_UNKNOWN, which matches no real surface and so is refused as
  // well.
  D3DSURFACE_DESC desc{};
  HRESULT hr = ASurface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  // The planes go in at the surface's own layout: a surface of another size or format would be written out
  // of its bounds.
  if (desc.Format != ImageD3DFormatOrUnknown(AImage) || int64_t(desc.Width) != AImage->GetWidth() ||
      int64_t(desc.Height) != AImage->GetHeight())
    return D3DERR_INVALIDCALL;
  D3DLOCKED_RECT locked{};
  hr = ASurface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  // The pitch goes along because the surface's rows may be wider than the picture's.
  CopyImageToBuffer(AImage, locked.pBits, locked.Pitch);
  ASurface->UnlockRect();
  return S_OK;
}

// ---- Creation from pictures --------------------------------------------------------------------------------------

int32_t TZRDirectX::CreateSurfaceFromBitmap(TBitmap &ABitmap) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  int32_t id = -1;
  if (!mgr) return id;
  // The surface takes the back buffer's format, not the bitmap's; GDI converts the pixels while
  // drawing.
  HRESULT hr = mgr->CreateSurface(this, uint32_t(ABitmap.Width()), uint32_t(ABitmap.Height()),
                                  VideoFeatures.BackBufferFormat, D3DPOOL_DEFAULT, id);
  if (FAILED(hr)) {
    LogDirectXError(hr);
    return id;
  }
  // From here on the record is deleted if the 32-bit copy or the drawing raises. A drawing that
  // merely returns false still keeps the record.
  TMadeRecord made(id, false);
  std::unique_ptr<TBitmap> hold;
  DrawBitmapOnSurface(SurfaceOfRecord(id).Get(), Bitmap32(ABitmap, hold),
                      RECT{0, 0, ABitmap.Width(), ABitmap.Height()});
  return made.Keep();
}

int32_t TZRDirectX::CreateSurfaceFromZRImage(const ZRPtr<IZRImage> &AImage) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  int32_t id = -1;
  if (!mgr || !AImage) return id;
  const bool hardware = AImage->IsHWImage();
  // A hardware picture is shown from its own surface: no copy.
  if (hardware && SUCCEEDED(mgr->AddSurfaceFromHWImage(AImage, id)) && id != -1) return id;
  // The attempt to share the hardware surface may have written to id before failing, so the
  // copying path starts again from -1.
  id = -1;
  const D3DFORMAT format = ImageD3DFormatOrUnknown(AImage);
  if (format == D3DFMT_UNKNOWN) return id;
  HRESULT hr = mgr->CreateSurface(this, uint32_t(AImage->GetWidth()), uint32_t(AImage->GetHeight()), format,
                                  D3DPOOL_DEFAULT, id);
  if (FAILED(hr)) {
    LogDirectXError(hr);
    return id;
  }
  // Guards the new record until Keep, since filling its image data or copying the pixels may
  // raise.
  TMadeRecord made(id, false);
  ZRPtr<IDirect3DSurface9> surface;
  {
    // The record is filled and read under the lock, which ends before the pixel copy so that the
    // manager isn't held during the slow part.
    TZRLockGuard lock(*mgr);
    if (PZRDirectXSurface rec = mgr->GetSurface(id)) {
      rec->ImageData.FillFromImage(AImage);
      surface = rec->Surface;
    }
  }
  if (hardware) {
    // The pixels of a hardware picture are copied by the device from surface to surface, without a
    // lock. Both rectangles are null, so the whole source fills the whole target.
    ZRPtr<IDirect3DSurface9> source = AImage->GetHWSurface();
    if (source && FD3DDevice) FD3DDevice->StretchRect(source.Get(), nullptr, surface.Get(), nullptr, D3DTEXF_NONE);
  } else {
    // A failed lock leaves the surface as created.
    UploadImage(surface.Get(), AImage);
  }
  return made.Keep();
}

int32_t TZRDirectX::CreateTextureFromBitmap(TBitmap &ABitmap, const TPoint &ATargetSize, int32_t AMipCount) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  int32_t id = -1;
  if (!mgr) return id;
  // Managed textures can be written by the processor, which the drawing through a device context
  // below relies on; an ordinary texture in the default pool cannot be locked.
  HRESULT hr = mgr->CreateTexture(this, uint32_t(ATargetSize.x), uint32_t(ATargetSize.y), uint32_t(AMipCount), 0,
                                  VideoFeatures.BackBufferFormat, D3DPOOL_MANAGED, id);
  if (FAILED(hr)) {
    LogDirectXError(hr);
    return id;
  }
  TMadeRecord made(id, true);
  ZRPtr<IDirect3DTexture9> texture;
  {
    TZRLockGuard lock(*mgr);
    if (PZRDirectXTexture rec = mgr->GetTexture(id)) texture = rec->Texture;
  }
  std::unique_ptr<TBitmap> hold;
  // Converted once before the loop, so all levels share the same 32-bit source.
  TBitmap &source = Bitmap32(ABitmap, hold);
  for (int32_t i = 0; texture && i < AMipCount; ++i) {
    ZRPtr<IDirect3DSurface9> level;
    // A level without surface or device context is skipped.
    if (FAILED(texture->GetSurfaceLevel(UINT(i), level.ReleaseAndGetAddressOf()))) continue;
    // Level sizes halve and stop at 1, as Direct3D sizes them. For a 64 x 16 target, level 5 is 2
    // wide, and 16 >> 5 gives 0, which is raised to 1. Each level is scaled from the full bitmap,
    // not from the level before it, so scaling losses don't add up.
    const LONG width = std::max<LONG>(ATargetSize.x >> i, 1), height = std::max<LONG>(ATargetSize.y >> i, 1);
    DrawBitmapOnSurface(level.Get(), source, RECT{0, 0, width, height});
  }
  return made.Keep();
}

// Builds a one-level texture in which pixels close to a key colour get the alpha AAlpha and all
// others are opaque. The colour channels are copied unchanged, and the bitmap's own fourth byte is
// ignored.
int32_t TZRDirectX::CreateAlphaTextureFromBitmap(TBitmap &ABitmap, uint32_t AColorToAlpha, uint32_t AAlpha,
                                                 int32_t AColorThreshold) {
  // Checked before anything is created, because the loop below reads 4 bytes a pixel: a 24-bit row
  // of 10 pixels holds 30 bytes of colour, but 40 would be read.
  if (ABitmap.BitsPerPixel() != 32) throw Exception("CreateAlphaTextureFromBitmap. Bitmap must be 32 bit.");
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  int32_t id = -1;
  if (!mgr) return id;
  // The format is fixed to A8R8G8B8 instead of following the back buffer, since the texture must
  // store alpha and the loop writes texels in exactly this layout.
  HRESULT hr = mgr->CreateTexture(this, uint32_t(ABitmap.Width()), uint32_t(ABitmap.Height()), 1, 0,
                                  D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
  if (FAILED(hr)) {
    LogDirectXError(hr);
    return id;
  }
  TMadeRecord made(id, true);
  ZRPtr<IDirect3DTexture9> texture;
  {
    TZRLockGuard lock(*mgr);
    if (PZRDirectXTexture rec = mgr->GetTexture(id)) texture = rec->Texture;
  }
  D3DLOCKED_RECT locked{};
  if (!texture || FAILED(hr = texture->LockRect(0, &locked, nullptr, 0))) {
    // Without a texture no lock was tried and hr still holds the success of the creation, so there
    // is no error to log. The record is kept either way.
    if (texture) LogDirectXError(hr);
    return made.Keep();
  }
  // The key colour has red in its lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255.
  // This is the reverse of the texel layout, so the two can't be compared as whole numbers.
  const int32_t keyR = int32_t(AColorToAlpha & 0xFF), keyG = int32_t((AColorToAlpha >> 8) & 0xFF),
                keyB = int32_t((AColorToAlpha >> 16) & 0xFF);
  // The threshold is inclusive and applies to each channel separately. With a key of 100 and a
  // threshold of 10, values from 90 to 110 match; a negative threshold matches nothing.
  const auto near = [AColorThreshold](int32_t AValue, int32_t AKey) { return std::abs(AValue - AKey) <= AColorThreshold; };
  auto *row = static_cast<uint8_t *>(locked.pBits);
  for (int y = 0; y < ABitmap.Height(); ++y, row += locked.Pitch) {
    const auto *pixel = static_cast<const uint8_t *>(ABitmap.ScanLine(y));
    auto *texel = reinterpret_cast<uint32_t *>(row);
    for (int x = 0; x < ABitmap.Width(); ++x, pixel += 4) {
      // The bitmap stores its bytes as blue, green, red.
      const int32_t b = pixel[0], g = pixel[1], r = pixel[2];
      const uint32_t alpha = near(r, keyR) && near(g, keyG) && near(b, keyB) ? AAlpha : 255u;
      // Only the low 8 bits of alpha survive the shift, so an AAlpha of 0x180 acts as 0x80.
      texel[x] = alpha << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    }
  }
  texture->UnlockRect(0);
  return made.Keep();
}

// ---- Snapshots ---------------------------------------------------------------------------------------------------

std::unique_ptr<TBitmap> TZRDirectX::CreateBitmapFromSurface(IDirect3DSurface9 *ASource, int32_t ABitmapWidth,
                                                             int32_t ABitmapHeight) {
  if (!ASource || !FD3DDevice) return nullptr;
  D3DSURFACE_DESC desc{};
  if (FAILED(ASource->GetDesc(&desc))) return nullptr;
  // A 32-bit render target comes over whole through system memory, at its own size.
  if ((desc.Usage & D3DUSAGE_RENDERTARGET) && (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8)) {
    // GetRenderTargetData needs a system memory surface of the same size and format, hence the
    // values from desc. The requested size plays no part here: an 800 x 600 target asked for at
    // 100 x 100 comes back as 800 x 600. If any step fails, for instance on a multisampled target,
    // the stretching path below takes over.
    ZRPtr<IDirect3DSurface9> copy;
    if (SUCCEEDED(FD3DDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                          copy.ReleaseAndGetAddressOf(), nullptr)) &&
        SUCCEEDED(FD3DDevice->GetRenderTargetData(ASource, copy.Get())))
      if (std::unique_ptr<TBitmap> bitmap = BitmapFromLockedSurface(copy.Get(), desc)) return bitmap;
  }
  // Any other source is stretched into a lockable render target of the requested size.
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  // The requested size matters only from here on, so a zero size is refused only when the direct
  // copy wasn't possible.
  if (!mgr || ABitmapWidth <= 0 || ABitmapHeight <= 0) return nullptr;
  // Declared outside the try block, so the local surface pointer is released before the record is
  // deleted.
  TTemporarySurface target;
  try {
    // The target is created lockable and without multisampling because GetDC below requires a
    // lockable surface.
    if (FAILED(mgr->CreateRenderTarget(this, uint32_t(ABitmapWidth), uint32_t(ABitmapHeight),
                                       VideoFeatures.BackBufferFormat, D3DMULTISAMPLE_NONE, 0, TRUE, target.ID)))
      return nullptr;
    ZRPtr<IDirect3DSurface9> surface = SurfaceOfRecord(target.ID);
    auto bitmap = std::make_unique<TBitmap>(ABitmapWidth, ABitmapHeight, pf32bit);
    const RECT whole{0, 0, ABitmapWidth, ABitmapHeight};
    // The device does both the scaling and the conversion to the back buffer's format, so GDI then
    // copies at equal size.
    if (!surface || FAILED(FD3DDevice->StretchRect(ASource, nullptr, surface.Get(), &whole,
                                                   D3DTEXTUREFILTERTYPE(VideoFeatures.StrechRectFilter))))
      return nullptr;
    HDC dc = nullptr;
    if (SUCCEEDED(surface->GetDC(&dc)) && dc) {
      TCanvas canvas(dc);
      bitmap->Canvas().CopyRect(whole, canvas, whole);
      surface->ReleaseDC(dc);
    }
    return bitmap;
  } catch (const std::exception &) {
    return nullptr;
  }
}

std::unique_ptr<TBitmap> TZRDirectX::CreateBitmapFromSurface(int32_t ASourceID, int32_t ABitmapWidth,
                                                             int32_t ABitmapHeight) {
  ZRPtr<IDirect3DSurface9> source = SurfaceOfRecord(ASourceID);
  if (!source) return nullptr;
  return CreateBitmapFromSurface(source.Get(), ABitmapWidth, ABitmapHeight);
}

std::unique_ptr<TBitmap> TZRDirectX::CreateBitmapFromTexture(int32_t ASourceID, int32_t ABitmapWidth,
                                                             int32_t ABitmapHeight) {
  // The texture pointer is taken under the lock, and its level 0, the largest, then goes the same
  // way as any other surface.
  ZRPtr<IDirect3DTexture9> texture;
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    TZRLockGuard lock(*mgr);
    if (PZRDirectXTexture rec = mgr->GetTexture(ASourceID)) texture = rec->Texture;
  }
  ZRPtr<IDirect3DSurface9> level;
  if (!texture || FAILED(texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()))) return nullptr;
  return CreateBitmapFromSurface(level.Get(), ABitmapWidth, ABitmapHeight);
}

std::unique_ptr<TBitmap> TZRDirectX::CreateBitmapFromZRImage(const ZRPtr<IZRImage> &AImage, int32_t ABitmapWidth,
                                                             int32_t ABitmapHeight) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr || !AImage) return nullptr;
  const D3DFORMAT format = ImageD3DFormatOrUnknown(AImage);
  if (format == D3DFMT_UNKNOWN) return nullptr;
  // Declared before the surface pointer below, so on return that pointer is released first and the
  // record is deleted after it.
  TTemporarySurface temporary;
  if (FAILED(mgr->CreateSurface(this, uint32_t(AImage->GetWidth()), uint32_t(AImage->GetHeight()), format,
                                D3DPOOL_DEFAULT, temporary.ID)))
    return nullptr;
  ZRPtr<IDirect3DSurface9> surface;
  {
    TZRLockGuard lock(*mgr);
    if (PZRDirectXSurface rec = mgr->GetSurface(temporary.ID)) {
      rec->ImageData.FillFromImage(AImage);
      surface = rec->Surface;
    }
  }
  // A record that wasn't found leaves surface null, which UploadImage rejects, so that case ends
  // here too.
  if (FAILED(UploadImage(surface.Get(), AImage))) return nullptr;
  return CreateBitmapFromSurface(surface.Get(), ABitmapWidth, ABitmapHeight);
}
