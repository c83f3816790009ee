// Formats, surfaces, textures, vertex buffers, swap chains and state blocks of the software device.
#include <algorithm>
#include <cstring>

#include "platform/d3d9/D3D9Impl.h"

namespace SoftD3D9 {

// ---- formats

bool IsYUVFormat(D3DFORMAT f) { return f == D3DFMT_YUY2 || f == D3DFMT_YV12 || f == D3DFMT_NV12; }

bool IsRenderFormat(D3DFORMAT f) {
  return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_A4R4G4B4;
}

// L8 can be sampled but not drawn to: the target formats are a subset of the texture formats, and
// the surface formats add YUV and D24S8.
bool IsTextureFormat(D3DFORMAT f) { return IsRenderFormat(f) || f == D3DFMT_L8; }

bool IsSurfaceFormat(D3DFORMAT f) { return IsTextureFormat(f) || IsYUVFormat(f) || f == D3DFMT_D24S8; }

// Counts the first plane only: D24S8 gives the 4 bytes of its depth word without the stencil byte,
// and planar YUV gives its luma byte. YUY2 averages 2 bytes, as two pixels share 4. An unlisted
// format also gets 1, so callers check the format first.
int BytesPerPixel(D3DFORMAT f) {
  switch (f) {
  case D3DFMT_X8R8G8B8:
  case D3DFMT_A8R8G8B8:
  case D3DFMT_D24S8: return 4;
  case D3DFMT_R5G6B5:
  case D3DFMT_A4R4G4B4:
  case D3DFMT_YUY2: return 2;
  default: return 1; // L8, YV12, NV12 (luma plane)
  }
}

int32_t PitchFor(D3DFORMAT f, UINT w) {
  // YUY2 stores pixels in pairs, so an odd width is rounded up: 5 pixels take 3 pairs, 12 bytes.
  // The arithmetic is 64-bit so that a large width does not wrap before the rounding.
  uint64_t bytes = f == D3DFMT_YUY2 ? (uint64_t(w) + 1) / 2 * 4 : uint64_t(w) * BytesPerPixel(f);
  // Planar rows are 32-byte aligned so that the half-pitch chroma rows stay 16-byte aligned.
  uint64_t align = (f == D3DFMT_YV12 || f == D3DFMT_NV12) ? 32 : 16;
  // Rounds up to the alignment: an X8R8G8B8 row of 5 pixels is 20 bytes and gets a pitch of 32; an
  // NV12 row of 100 gets 128.
  return static_cast<int32_t>((bytes + align - 1) / align * align);
}

// A depth-stencil surface keeps its stencil bytes as a second plane after the depth words (see TDepthView).
int32_t StencilPitchFor(UINT w) { return static_cast<int32_t>((uint64_t(w) + 15) / 16 * 16); }

// Size of all planes without the tail. Chroma rows are rounded up for odd heights: YV12 at 100x5
// has pitch 128, so 640 luma bytes plus two planes of 64 x 3, 1024 in all.
size_t StorageFor(D3DFORMAT f, int32_t pitch, UINT h) {
  size_t luma = size_t(pitch) * h;
  size_t ch = (size_t(h) + 1) / 2;
  // The width is taken back from the pitch, which may be a little wider than the surface. The
  // stencil pitch comes out the same: width 5 gives pitch 32, hence 8, and both 5 and 8 round up
  // to 16.
  if (f == D3DFMT_D24S8) return luma + size_t(StencilPitchFor(uint32_t(pitch) / 4)) * h;
  if (f == D3DFMT_YV12) return luma + 2 * (size_t(pitch) / 2) * ch;
  if (f == D3DFMT_NV12) return luma + size_t(pitch) * ch;
  return luma;
}

// Reads one pixel as ARGB. Formats without alpha come out opaque; YUV and depth formats give 0.
// The memcpy calls avoid any alignment demand on p.
uint32_t Argb8888(D3DFORMAT f, const uint8_t *p) {
  switch (f) {
  case D3DFMT_A8R8G8B8: {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  case D3DFMT_X8R8G8B8: {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v | 0xFF000000u;
  }
  case D3DFMT_R5G6B5:
  case D3DFMT_A4R4G4B4: {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return UnpackColor16(f, v);
  }
  // The multiplication copies the luminance into red, green and blue: 0x80 becomes 0xFF808080.
  case D3DFMT_L8: return 0xFF000000u | uint32_t(p[0]) * 0x010101u;
  default: return 0;
  }
}

// The inverse of Argb8888, with loss where the format has fewer bits. Returns false and leaves p
// untouched for formats that have no single-pixel write, such as YUV and D24S8.
bool WriteArgb(D3DFORMAT f, uint8_t *p, uint32_t c) {
  switch (f) {
  case D3DFMT_A8R8G8B8: std::memcpy(p, &c, 4); return true;
  case D3DFMT_X8R8G8B8: c |= 0xFF000000u; std::memcpy(p, &c, 4); return true;
  case D3DFMT_R5G6B5:
  case D3DFMT_A4R4G4B4: {
    uint16_t v = static_cast<uint16_t>(PackColor16(f, c));
    std::memcpy(p, &v, 2);
    return true;
  }
  case D3DFMT_L8: {
    // BT.601 luma of the colour.
    uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 and pure red
    // gives 76745 / 1000 = 76.
    p[0] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
    return true;
  }
  default: return false;
  }
}

HRESULT TCore::GetDevice(IDirect3DDevice9 **pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  TCallLock l(*this);
  *pp = Device;
  // Resources hold the core rather than the device, so the device pointer can be null here. The
  // caller then gets a null result along with the error; otherwise it owns the reference added
  // below.
  if (!Device) return D3DERR_INVALIDCALL;
  (*pp)->AddRef();
  return D3D_OK;
}

// These casts give null for a null pointer or for an object of another implementation, so callers
// must test the result.
TDevice *AsDevice(IDirect3DDevice9 *d) { return dynamic_cast<TDevice *>(d); }
TSurface *AsSurface(IDirect3DSurface9 *s) { return dynamic_cast<TSurface *>(s); }

// ---- surface

TSurface::TSurface(TCoreRef ACore, IDirect3DDevice9 *ADevice, D3DFORMAT AFormat, UINT AWidth, UINT AHeight,
                   DWORD AUsage, D3DPOOL APool, bool ALockable, IInterface *AContainer, bool ACounted)
    : FCore(std::move(ACore)), FContainer(AContainer), FCounted(ACounted), FLockable(ALockable) {
  FDesc.Format = AFormat;
  FDesc.Type = D3DRTYPE_SURFACE;
  FDesc.Usage = AUsage;
  FDesc.Pool = APool;
  FDesc.MultiSampleType = D3DMULTISAMPLE_NONE;
  FDesc.MultiSampleQuality = 0;
  FDesc.Width = AWidth;
  FDesc.Height = AHeight;
  FPitch = PitchFor(AFormat, AWidth);
  // The scaler's vector loads may read a little past the last row; the tail keeps that inside the block.
  // The block comes zeroed (TSurfaceStorage); X8R8G8B8 surfaces start opaque black and YUV ones as black in
  // limited range.
  FStorage.resize(StorageFor(AFormat, FPitch, AHeight) + kStorageTail);
  if (AFormat == D3DFMT_X8R8G8B8) {
    uint8_t *p = FStorage.data();
    const size_t n = FStorage.size();
    // Byte 3 of each little-endian pixel is the unused X byte. Setting it keeps the rule that X
    // reads as 0xFF, which ReleaseDC restores after GDI drawing.
    for (size_t i = 3; i < n; i += 4) p[i] = 0xFF;
  } else if (AFormat == D3DFMT_YV12 || AFormat == D3DFMT_NV12) {
    // Luma 16 with chroma 128 is black; zeroed chroma would show as a strong colour cast. The
    // chroma fill starts right after the luma rows and stops before the tail.
    std::memset(FStorage.data(), 16, size_t(FPitch) * AHeight);
    std::memset(FStorage.data() + size_t(FPitch) * AHeight, 128, FStorage.size() - kStorageTail - size_t(FPitch) * AHeight);
  } else if (AFormat == D3DFMT_YUY2) {
    // YUY2 alternates luma and chroma bytes, so the even bytes get 16 and the odd ones 128.
    for (size_t i = 0; i + 1 < FStorage.size(); i += 2) {
      FStorage[i] = 16;
      FStorage[i + 1] = 128;
    }
  }
  // Texture levels and back buffers are made uncounted because their owner does the counting: a
  // default-pool texture with four levels adds 1, not 5. The destructor tests the same condition,
  // which keeps the count balanced.
  if (FCounted && APool == D3DPOOL_DEFAULT) FCore->LiveDefault.fetch_add(1);
}

TSurface::~TSurface() {
  // A device context the caller never released is deleted here, while the pixel storage it was
  // created over still exists.
  if (FDC) DeleteDC(FDC);
  if (FCounted && FDesc.Pool == D3DPOOL_DEFAULT) FCore->LiveDefault.fetch_sub(1);
}

// A surface with a container has no public reference count of its own: a reference to a texture
// level holds the whole texture. The container therefore keeps its levels through OwnerAddRef and
// OwnerRelease; a plain AddRef would count on the container itself and keep it alive for good.
int32_t TSurface::AddRef() { return FContainer ? FContainer->AddRef() : TInterfacedObject::AddRef(); }
int32_t TSurface::Release() { return FContainer ? FContainer->Release() : TInterfacedObject::Release(); }

HRESULT TSurface::GetDevice(IDirect3DDevice9 **pp) { return FCore->GetDevice(pp); }

HRESULT TSurface::GetContainer(REFIID riid, void **pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (FContainer) return FContainer->QueryInterface(riid, pp);
  // A surface without a container, a swap chain's back buffer included, names the device as its
  // container.
  if (FCore->Device) return static_cast<IDirect3DDevice9 *>(FCore->Device)->QueryInterface(riid, pp);
  return E_NOINTERFACE;
}

HRESULT TSurface::GetDesc(D3DSURFACE_DESC *p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = FDesc;
  return D3D_OK;
}

HRESULT TSurface::LockRect(D3DLOCKED_RECT *pl, const RECT *pr, DWORD Flags) {
  TCallLock l(*FCore);
  FCore->Rec("Surface.LockRect", Flags);
  if (!pl) return D3DERR_INVALIDCALL;
  pl->pBits = nullptr;
  pl->Pitch = 0;
  // One lock or one device context at a time. D24S8 is refused whatever the lockable flag says;
  // its storage is two separate planes, not packed depth-stencil words.
  if (!FLockable || FLocked || FDC || FDesc.Format == D3DFMT_D24S8) return D3DERR_INVALIDCALL;
  // The caller reads or writes the pixels directly: the kept draws that use them run first.
  if (HRESULT hr = FCore->FlushFor(this); FAILED(hr)) return hr;
  size_t offset = 0;
  if (pr) {
    // Right and bottom are exclusive, so an empty rectangle fails. The casts to UINT are reached
    // only when left and top are not negative and right and bottom are larger still.
    if (pr->left < 0 || pr->top < 0 || pr->left >= pr->right || pr->top >= pr->bottom ||
        UINT(pr->right) > FDesc.Width || UINT(pr->bottom) > FDesc.Height)
      return D3DERR_INVALIDCALL;
    // Sub-sampled formats lock on chroma boundaries.
    if (IsYUVFormat(FDesc.Format) && (pr->left & 1)) return D3DERR_INVALIDCALL;
    if ((FDesc.Format == D3DFMT_YV12 || FDesc.Format == D3DFMT_NV12) && (pr->top & 1)) return D3DERR_INVALIDCALL;
    // For planar formats this addresses the luma plane. In a YUY2 surface with pitch 32, left 6
    // and top 2 give 64 + 12 = 76.
    offset = size_t(pr->top) * FPitch + size_t(pr->left) * BytesPerPixel(FDesc.Format);
  }
  // Set only after every check has passed, so a failed lock must not be followed by an unlock.
  FLocked = true;
  pl->pBits = FStorage.data() + offset;
  pl->Pitch = FPitch;
  return D3D_OK;
}

HRESULT TSurface::UnlockRect() {
  TCallLock l(*FCore);
  FCore->Rec("Surface.UnlockRect");
  if (!FLocked) return D3DERR_INVALIDCALL;
  FLocked = false;
  // Runs after every successful unlock, even if the caller only read: LockRect does not keep the
  // flags.
  Touch();
  return D3D_OK;
}

HRESULT TSurface::GetDC(HDC *phdc) {
  TCallLock l(*FCore);
  FCore->Rec("Surface.GetDC");
  if (!phdc) return D3DERR_INVALIDCALL;
  *phdc = nullptr;
  if (FLocked || FDC) return D3DERR_INVALIDCALL;
  if (HRESULT hr = FCore->FlushFor(this); FAILED(hr)) return hr;
  D3DFORMAT f = FDesc.Format;
  if (f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8) {
    // For the 32-bit formats the context is created over the surface's own rows, so there is no
    // copy to write back in ReleaseDC.
    FDC = CreateDCForPixels(FStorage.data(), FDesc.Width, FDesc.Height, FPitch);
  } else if (f == D3DFMT_R5G6B5) {
    // R5G6B5 goes through a 32-bit copy with tightly packed rows. Drawing lands in that copy and
    // reaches the surface only when ReleaseDC converts it back.
    FDCBuffer.resize(size_t(FDesc.Width) * FDesc.Height * 4);
    for (UINT y = 0; y < FDesc.Height; ++y)
      for (UINT x = 0; x < FDesc.Width; ++x) {
        uint32_t c = Argb8888(f, FStorage.data() + size_t(y) * FPitch + x * 2);
        std::memcpy(FDCBuffer.data() + (size_t(y) * FDesc.Width + x) * 4, &c, 4);
      }
    FDC = CreateDCForPixels(FDCBuffer.data(), FDesc.Width, FDesc.Height, FDesc.Width * 4);
  } else {
    // The remaining formats, A4R4G4B4 and L8 among them, have no device context.
    return D3DERR_INVALIDCALL;
  }
  if (!FDC) return D3DERR_INVALIDCALL;
  *phdc = FDC;
  return D3D_OK;
}

HRESULT TSurface::ReleaseDC(HDC hdc) {
  TCallLock l(*FCore);
  FCore->Rec("Surface.ReleaseDC");
  if (!FDC || hdc != FDC) return D3DERR_INVALIDCALL;
  if (FDesc.Format == D3DFMT_R5G6B5) {
    for (UINT y = 0; y < FDesc.Height; ++y)
      for (UINT x = 0; x < FDesc.Width; ++x) {
        uint32_t c;
        std::memcpy(&c, FDCBuffer.data() + (size_t(y) * FDesc.Width + x) * 4, 4);
        WriteArgb(D3DFMT_R5G6B5, FStorage.data() + size_t(y) * FPitch + x * 2, c);
      }
    FDCBuffer.clear();
  } else if (FDesc.Format == D3DFMT_X8R8G8B8) {
    // GDI leaves the unused byte alone or clears it; the surface keeps X = 0xFF.
    for (UINT y = 0; y < FDesc.Height; ++y) {
      uint8_t *r = FStorage.data() + size_t(y) * FPitch;
      for (UINT x = 0; x < FDesc.Width; ++x) r[x * 4 + 3] = 0xFF;
    }
  }
  DeleteDC(FDC);
  FDC = nullptr;
  Touch();
  return D3D_OK;
}

// The view borrows the storage and copies no pixels, so it must not outlive the surface.
TTargetView TSurface::TargetView() {
  TTargetView v;
  v.Bits = FStorage.data();
  v.Pitch = FPitch;
  v.Width = static_cast<int32_t>(FDesc.Width);
  v.Height = static_cast<int32_t>(FDesc.Height);
  v.Format = FDesc.Format;
  return v;
}

TTextureView TSurface::TexelView() {
  TTextureView v;
  v.Width = static_cast<int32_t>(FDesc.Width);
  v.Height = static_cast<int32_t>(FDesc.Height);
  if (FDesc.Format == D3DFMT_A8R8G8B8 || FDesc.Format == D3DFMT_X8R8G8B8) {
    v.Texels = reinterpret_cast<const uint32_t *>(FStorage.data());
    v.PitchPixels = FPitch / 4;
    // The X byte is forced opaque while sampling, through the mask, so X8R8G8B8 texels need no
    // converted copy.
    v.OrMask = FDesc.Format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
    return v;
  }
  // Other formats are expanded to ARGB once and reused until the version changes. Code that alters
  // the pixels must see to it that the version moves on, or draws keep sampling the old texels.
  if (FTexelCacheVersion != FVersion) {
    FTexelCache.resize(size_t(FDesc.Width) * FDesc.Height);
    int bpp = BytesPerPixel(FDesc.Format);
    for (UINT y = 0; y < FDesc.Height; ++y)
      for (UINT x = 0; x < FDesc.Width; ++x)
        FTexelCache[size_t(y) * FDesc.Width + x] =
            Argb8888(FDesc.Format, FStorage.data() + size_t(y) * FPitch + size_t(x) * bpp);
    FTexelCacheVersion = FVersion;
  }
  v.Texels = FTexelCache.data();
  // The cache has no row padding, so its pitch is the width. OrMask stays 0 because Argb8888 has
  // already filled in alpha.
  v.PitchPixels = static_cast<int32_t>(FDesc.Width);
  return v;
}

// ---- texture

TTexture::TTexture(TCoreRef ACore, IDirect3DDevice9 *ADevice, UINT AWidth, UINT AHeight, UINT ALevels, DWORD AUsage,
                   D3DFORMAT AFormat, D3DPOOL APool)
    : FCore(std::move(ACore)), FPool(APool) {
  // Default-pool textures can be locked only when dynamic, as on Windows.
  bool lockable = APool != D3DPOOL_DEFAULT || (AUsage & D3DUSAGE_DYNAMIC);
  UINT w = AWidth, h = AHeight;
  // No destructor runs for a constructor that raises: the levels made before a level that cannot be had are
  // let go here.
  try {
    // Reserving first means push_back cannot fail for lack of memory between creating a level and
    // recording it, which would leak that level.
    FLevels.reserve(ALevels);
    for (UINT i = 0; i < ALevels; ++i) {
      auto *s = new TSurface(FCore, nullptr, AFormat, w, h, AUsage, APool, lockable,
                             static_cast<IDirect3DTexture9 *>(this), false);
      s->SetTextureLevel();
      s->OwnerAddRef();
      FLevels.push_back(s);
      // Each side halves and stops at 1: 8x2 is followed by 4x1, 2x1 and 1x1.
      w = std::max<UINT>(1, w / 2);
      h = std::max<UINT>(1, h / 2);
    }
  } catch (...) {
    for (auto *s : FLevels) s->OwnerRelease();
    throw;
  }
  // Counted last: if a level fails, the destructor does not run, and an earlier increment would
  // never be taken back.
  if (FPool == D3DPOOL_DEFAULT) FCore->LiveDefault.fetch_add(1);
}

TTexture::~TTexture() {
  for (auto *s : FLevels) s->OwnerRelease();
  if (FPool == D3DPOOL_DEFAULT) FCore->LiveDefault.fetch_sub(1);
}

HRESULT TTexture::GetDevice(IDirect3DDevice9 **pp) { return FCore->GetDevice(pp); }

HRESULT TTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC *p) {
  if (Level >= FLevels.size()) return D3DERR_INVALIDCALL;
  return FLevels[Level]->GetDesc(p);
}

HRESULT TTexture::GetSurfaceLevel(UINT Level, IDirect3DSurface9 **pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // The reference added below goes to the texture, since the level forwards it, so the texture
  // lives as long as the caller holds the level.
  if (Level >= FLevels.size()) return D3DERR_INVALIDCALL;
  *pp = FLevels[Level];
  (*pp)->AddRef();
  return D3D_OK;
}

HRESULT TTexture::LockRect(UINT Level, D3DLOCKED_RECT *pl, const RECT *pr, DWORD Flags) {
  if (Level >= FLevels.size()) return D3DERR_INVALIDCALL;
  return FLevels[Level]->LockRect(pl, pr, Flags);
}

HRESULT TTexture::UnlockRect(UINT Level) {
  if (Level >= FLevels.size()) return D3DERR_INVALIDCALL;
  return FLevels[Level]->UnlockRect();
}

// ---- vertex buffer

TVertexBuffer::TVertexBuffer(TCoreRef ACore, IDirect3DDevice9 *ADevice, UINT ALength, DWORD AUsage, DWORD AFVF,
                             D3DPOOL APool)
    : FCore(std::move(ACore)) {
  FDesc.Format = D3DFMT_VERTEXDATA;
  FDesc.Type = D3DRTYPE_VERTEXBUFFER;
  FDesc.Usage = AUsage;
  FDesc.Pool = APool;
  FDesc.Size = ALength;
  FDesc.FVF = AFVF;
  FData.assign(ALength, 0);
  if (APool == D3DPOOL_DEFAULT) FCore->LiveDefault.fetch_add(1);
}

TVertexBuffer::~TVertexBuffer() {
  if (FDesc.Pool == D3DPOOL_DEFAULT) FCore->LiveDefault.fetch_sub(1);
}

HRESULT TVertexBuffer::GetDevice(IDirect3DDevice9 **pp) { return FCore->GetDevice(pp); }

HRESULT TVertexBuffer::Lock(UINT Offset, UINT Size, void **pp, DWORD Flags) {
  TCallLock l(*FCore);
  FCore->Rec("VertexBuffer.Lock", Offset, Size, Flags);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // Size 0 passes with any offset up to the buffer's end. The sum is 64-bit because offset 16 with
  // size 0xFFFFFFF8 would wrap to 8 in 32 bits and be accepted.
  if (Offset > FDesc.Size || (Size != 0 && uint64_t(Offset) + Size > FDesc.Size)) return D3DERR_INVALIDCALL;
  // Unlike surface locks, vertex buffer locks nest; each one needs its own Unlock, and an Unlock
  // too many fails.
  ++FLocks;
  *pp = FData.data() + Offset;
  return D3D_OK;
}

HRESULT TVertexBuffer::Unlock() {
  TCallLock l(*FCore);
  FCore->Rec("VertexBuffer.Unlock");
  if (FLocks == 0) return D3DERR_INVALIDCALL;
  --FLocks;
  return D3D_OK;
}

HRESULT TVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC *p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = FDesc;
  return D3D_OK;
}

// ---- swap chain

TSwapChain::TSwapChain(TCoreRef ACore, IDirect3DDevice9 *ADevice, const D3DPRESENT_PARAMETERS &APP, bool AImplicit)
    : FCore(std::move(ACore)), FImplicit(AImplicit), FPP(APP) {
  bool lockable = (APP.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  // Made without a container, so references to the back buffer count on the surface and do not
  // hold the swap chain.
  FBackBuffer = new TSurface(FCore, nullptr, APP.BackBufferFormat, APP.BackBufferWidth, APP.BackBufferHeight,
                             D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable, nullptr, false);
  FBackBuffer->OwnerAddRef();
  // Only additional swap chains are counted; the implicit one is left out here and in the
  // destructor alike.
  if (!FImplicit) FCore->LiveDefault.fetch_add(1);
}

TSwapChain::~TSwapChain() {
  FBackBuffer->OwnerRelease();
  if (!FImplicit) FCore->LiveDefault.fetch_sub(1);
}

HRESULT TSwapChain::Present(const RECT *, const RECT *, HWND hWnd, const RGNDATA *, DWORD) {
  TCallLock l(*FCore);
  FCore->Rec("SwapChain.Present");
  TDevice *d = FCore->Device;
  if (!d) return D3DERR_INVALIDCALL;
  if (d->Lost()) return D3DERR_DEVICELOST;
  // The kept draws must reach the back buffer before the sink receives it. The rectangles, region
  // and flags are ignored: the whole buffer is presented, to hWnd if given, else to the window
  // from the present parameters.
  if (HRESULT hr = FCore->FlushScene(); FAILED(hr)) return hr;
  d->CallPresentSink(FBackBuffer, hWnd ? hWnd : FPP.hDeviceWindow);
  return D3D_OK;
}

HRESULT TSwapChain::GetBackBuffer(UINT i, D3DBACKBUFFER_TYPE, IDirect3DSurface9 **pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // There is a single back buffer, so index 0 is the only valid one.
  if (i != 0) return D3DERR_INVALIDCALL;
  *pp = FBackBuffer;
  FBackBuffer->AddRef();
  return D3D_OK;
}

HRESULT TSwapChain::GetDevice(IDirect3DDevice9 **pp) { return FCore->GetDevice(pp); }

HRESULT TSwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS *p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = FPP;
  return D3D_OK;
}

// ---- state blocks

void TStateMask::All() {
  RS.set();
  TSS.set();
  SS.set();
  World = View = Proj = Viewport = Scissor = FVF = Stream = true;
  Textures.set();
}

TStateBlock::TStateBlock(TCoreRef ACore) : FCore(std::move(ACore)) {
  // State blocks have no pool; each one counts as a live default-pool object for its whole life.
  FCore->LiveDefault.fetch_add(1);
}

TStateBlock::~TStateBlock() { FCore->LiveDefault.fetch_sub(1); }

HRESULT TStateBlock::GetDevice(IDirect3DDevice9 **pp) { return FCore->GetDevice(pp); }

HRESULT TStateBlock::Capture() {
  TCallLock l(*FCore);
  FCore->Rec("StateBlock.Capture");
  // The block can outlive the device because it holds only the core; capturing or applying then
  // fails and leaves the stored state as it was.
  if (!FCore->Device) return D3DERR_INVALIDCALL;
  FCore->Device->CaptureBlock(State, Mask);
  return D3D_OK;
}

HRESULT TStateBlock::Apply() {
  TCallLock l(*FCore);
  FCore->Rec("StateBlock.Apply");
  if (!FCore->Device) return D3DERR_INVALIDCALL;
  FCore->Device->ApplyBlock(State, Mask);
  return D3D_OK;
}

} // namespace SoftD3D9
