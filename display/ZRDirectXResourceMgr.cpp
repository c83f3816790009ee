#include "display/ZRDirectXResourceMgr.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>

#include "display/ZRListRelease.h"
#include "platform/win/CodePage.h"
#include "runtime/ZRSysUtils.h"

// The engine's one resource manager (CreateDirectXEngine makes it, DestroyDirectXEngine frees it); defined here so
// that the manager's own records reach it without a call into the engine's start list.
TZRDirectXResourceMgr *DirectXResourceMgr = nullptr;

namespace {

class TMgrGuard {
public:
  explicit TMgrGuard(TZRDirectXResourceMgr *AMgr) : FMgr(AMgr) { FMgr->Lock(); }
  ~TMgrGuard() { FMgr->UnLock(); }
  TMgrGuard(const TMgrGuard &) = delete;
  TMgrGuard &operator=(const TMgrGuard &) = delete;

private:
  TZRDirectXResourceMgr *FMgr;
};

bool HasDevice(TZRDirectX *ADirectX) { return ADirectX && ADirectX->D3DDevice(); }

LPCWSTR Wide(const std::u16string &AText) { return reinterpret_cast<LPCWSTR>(AText.c_str()); }

// The interfaces a record lets go of when it is deleted or the manager destroys its resources; the record
// itself stays for its ID's reuse.
void ReleaseRecord(TZRDirectXTexture &ARec) { ARec.Texture = nullptr; }
void ReleaseRecord(TZRDirectXSurface &ARec) { ARec.Surface = nullptr; }
void ReleaseRecord(TZRDirectXSwapChain &ARec) { ARec.SwapChain = nullptr; }
void ReleaseRecord(TZRDirectXEffect &ARec) { ARec.Effect = nullptr; }
void ReleaseRecord(TZRDirectXSprite &ARec) { ARec.Sprite = nullptr; }
void ReleaseRecord(TZRDirectXFont &ARec) {
  ARec.Font = nullptr;
  ARec.FastFont = nullptr;
}

// A font, effect or sprite that cannot come back after a reset for want of memory stays as its own reset left
// it; the records after it are still brought back.
template <class F> void EachAbsorbing(F &&AStep) {
  try {
    AStep();
  } catch (const std::bad_alloc &) {
  }
}

} // namespace

class TZRDirectXResourceMgr::TWalk {
public:
  explicit TWalk(TZRDirectXResourceMgr *AMgr) : FMgr(AMgr) {
    FMgr->Lock();
    ++FMgr->FWalking;
  }
  ~TWalk() {
    const bool free = --FMgr->FWalking == 0 && FMgr->FFreeAfterWalk;
    FMgr->UnLock();
    if (free) delete FMgr;
  }
  TWalk(const TWalk &) = delete;
  TWalk &operator=(const TWalk &) = delete;

private:
  TZRDirectXResourceMgr *FMgr;
};

// ---- Construction ------------------------------------------------------------------------------------------------

TZRDirectXResourceMgr::TZRDirectXResourceMgr() {
  DebugWrite("Resource Manager Created");
  FState = dxOk;
  InitializeCriticalSection(&FLock);
  FTexturePools = new TZRObjectList<std::string, TZRTexturePool *>(otOwner);
  FFonts.Deleted = new TFreeIDs();
  FEffects.Deleted = new TFreeIDs();
  FSprites.Deleted = new TFreeIDs();
  FTextures.Deleted = new TFreeIDs();
  FSurfaces.Deleted = new TFreeIDs();
  FSwapChains.Deleted = new TFreeIDs();
  FCreateDepthSencilForRenderTarget = false;
}

TZRDirectXResourceMgr::~TZRDirectXResourceMgr() {
  // A thread inside a creation or holding the lock (Lock) finishes first; the lock is held through the
  // teardown and left only right before it goes.
  {
    TMgrGuard lock(this);
    // The teardown's own calls (a font that deletes a record as it goes) hold the manager as walks do: none of
    // them may free it a second time.
    FFreeAfterWalk = false;
    FOnOutOfMemory = nullptr;
    // The pools delete their textures through this manager, so they go while it still holds its records.
    EmptyListQuietly(*FTexturePools);
    // Not as a walk: a manager freed at the end of a walk would be freed again at the end of this one.
    ReleaseResources();
    FFonts.Deleted = nullptr;
    FEffects.Deleted = nullptr;
    FSprites.Deleted = nullptr;
    FTextures.Deleted = nullptr;
    FSurfaces.Deleted = nullptr;
    FSwapChains.Deleted = nullptr;
    FTexturePools = nullptr;
  }
  DeleteCriticalSection(&FLock);
  // A line that cannot be written for want of memory is left out: a destructor must not fail.
  try {
    DebugWrite("Resource Manager Destroyed");
  } catch (const std::bad_alloc &) {
  }
}

void TZRDirectXResourceMgr::Lock() { EnterCriticalSection(&FLock); }
void TZRDirectXResourceMgr::UnLock() { LeaveCriticalSection(&FLock); }

void TZRDirectXResourceMgr::SetOutOfMemoryEvent(TNotifyEvent AOnOutOfMemory) {
  TMgrGuard g(this);
  FOnOutOfMemory = std::move(AOnOutOfMemory);
}

// ---- Records and IDs ---------------------------------------------------------------------------------------------

void TZRDirectXResourceMgr::TFreeIDs::MakeRoom(int32_t ACount) {
  Guard g(this);
  int32_t capacity = this->Capacity();
  if (capacity >= ACount) return;
  while (capacity < ACount) capacity = ZRListGrownCapacity(capacity);
  this->SetCapacity(capacity);
}

template <class R> void TZRDirectXResourceMgr::MakeRoom(TKind<R> &AKind, size_t AExtra) {
  TMgrGuard g(this);
  const size_t wanted = AKind.Records.size() + AExtra;
  if (AKind.Records.capacity() < wanted) AKind.Records.reserve(std::max(wanted, 2 * AKind.Records.capacity()));
  AKind.Deleted->MakeRoom(int32_t(wanted));
}

template <class R> int32_t TZRDirectXResourceMgr::Store(TKind<R> &AKind, std::unique_ptr<R> ARecord) {
  TMgrGuard g(this);
  MakeRoom(AKind);
  if (AKind.Deleted->GetCount() > 0) {
    // Extracting the queue's head releases nothing and allocates nothing.
    const int32_t id = AKind.Deleted->Extract(0);
    // The record stays where it is; only its contents change.
    *AKind.Records[size_t(id)] = std::move(*ARecord);
    return id;
  }
  AKind.Records.push_back(std::move(ARecord));
  return int32_t(AKind.Records.size() - 1);
}

template <class R> R *TZRDirectXResourceMgr::Find(TKind<R> &AKind, int32_t AID) {
  TMgrGuard g(this);
  if (AID < 0 || size_t(AID) >= AKind.Records.size()) return nullptr;
  return AKind.Records[size_t(AID)].get();
}

template <class R> int32_t TZRDirectXResourceMgr::LiveCount(TKind<R> &AKind) {
  TMgrGuard g(this);
  return int32_t(AKind.Records.size()) - AKind.Deleted->GetCount();
}

// Under the lock: the live record of AID marked deleted and its ID queued once, or nil when AID names no live
// record. AID becomes -1 either way.
template <class R> bool TZRDirectXResourceMgr::MarkDeleted(TKind<R> &AKind, int32_t &AID, R *&ARecord) {
  const int32_t id = AID;
  AID = -1;
  ARecord = nullptr;
  if (id < 0 || size_t(id) >= AKind.Records.size()) return false;
  R *rec = AKind.Records[size_t(id)].get();
  if (rec->Deleted) return false;
  rec->Deleted = true;
  AKind.Deleted->Add(id);
  ARecord = rec;
  return true;
}

PZRDirectXTexture TZRDirectXResourceMgr::GetTexture(int32_t AID) { return Find(FTextures, AID); }
PZRDirectXSurface TZRDirectXResourceMgr::GetSurface(int32_t AID) { return Find(FSurfaces, AID); }
PZRDirectXSwapChain TZRDirectXResourceMgr::GetSwapChain(int32_t AID) { return Find(FSwapChains, AID); }
PZRDirectXEffect TZRDirectXResourceMgr::GetEffect(int32_t AID) { return Find(FEffects, AID); }
PZRDirectXSprite TZRDirectXResourceMgr::GetSprite(int32_t AID) { return Find(FSprites, AID); }
PZRDirectXFont TZRDirectXResourceMgr::GetFont(int32_t AID) { return Find(FFonts, AID); }

PZRDirectXFont TZRDirectXResourceMgr::GetFont(int32_t AID, double &AScale) {
  TMgrGuard g(this);
  AScale = 1.0;
  PZRDirectXFont rec = Find(FFonts, AID);
  if (!rec) return nullptr;
  AScale = rec->Scale;
  if (PZRDirectXFont scaled = Find(FFonts, rec->ScaleFontID)) return scaled;
  return rec;
}

int32_t TZRDirectXResourceMgr::FontCount() { return LiveCount(FFonts); }
int32_t TZRDirectXResourceMgr::EffectCount() { return LiveCount(FEffects); }
int32_t TZRDirectXResourceMgr::SpriteCount() { return LiveCount(FSprites); }
int32_t TZRDirectXResourceMgr::TextureCount() { return LiveCount(FTextures); }
int32_t TZRDirectXResourceMgr::SurfaceCount() { return LiveCount(FSurfaces); }
int32_t TZRDirectXResourceMgr::SwapChainCount() { return LiveCount(FSwapChains); }

HRESULT TZRDirectXResourceMgr::WithRetry(const std::function<HRESULT()> &ACall) {
  HRESULT hr = ACall();
  if (hr == D3DERR_OUTOFVIDEOMEMORY && FOnOutOfMemory) {
    FOnOutOfMemory(this);
    hr = ACall();
  }
  return hr;
}

void TZRDirectXResourceMgr::MakeDepthSencil(TZRDirectX *ADirectX, TZRDirectXTexture &ARecord, uint32_t AUsage) {
  if (AUsage != D3DUSAGE_RENDERTARGET || !FCreateDepthSencilForRenderTarget) return;
  ARecord.NeedDepthSencil = true;
  // Same format as the device's automatic depth buffer; its result does not change the texture's.
  CreateDepthSencilSurface(ADirectX, ARecord.Width, ARecord.Height, D3DFMT_D24S8, ARecord.DepthSencilSurfaceID);
}

namespace {

// A managed pool becomes the default pool on a 9Ex device; textures then also become dynamic.
void ApplyPoolRule(TZRDirectX *ADirectX, D3DPOOL &APool, uint32_t *AUsage) {
  if (!ADirectX->IsD3DEx() || APool != D3DPOOL_MANAGED) return;
  APool = D3DPOOL_DEFAULT;
  if (AUsage) *AUsage |= D3DUSAGE_DYNAMIC;
}

template <class R> std::unique_ptr<R> NewRecord(TZRDirectX *ADirectX) {
  auto rec = std::make_unique<R>();
  rec->DirectX = ADirectX;
  rec->Deleted = false;
  return rec;
}

} // namespace

HRESULT TZRDirectXResourceMgr::CreateTextureRecord(TZRDirectX *ADirectX, const TTextureRequest &ARequest,
                                                   std::span<const uint8_t> AKeep, int32_t &ATextureID,
                                                   const TTextureCreation &ACreate) {
  ATextureID = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  // The caller's code that a creation calls (the out-of-memory event, a font constructor) may let go of the
  // device: it goes, with its records, once the creation is over.
  TZRDirectX::TBusy busy(*ADirectX);
  ZRPtr<IDirect3DDevice9> device = ADirectX->D3DDevice();
  auto rec = NewRecord<TZRDirectXTexture>(ADirectX);
  rec->Location = ARequest.Location;
  rec->Name = ARequest.Name;
  rec->Stream = ARequest.Stream;
  rec->Pool = ARequest.Pool;
  rec->Usage = ARequest.Usage;
  ApplyPoolRule(ADirectX, rec->Pool, &rec->Usage);
  rec->Width = ARequest.Width;
  rec->Height = ARequest.Height;
  rec->Levels = ARequest.Levels;
  rec->Format = ARequest.Format;
  HRESULT hr = WithRetry([&] { return ACreate(device.Get(), *rec); });
  if (FAILED(hr)) return hr;
  if (rec->Pool == D3DPOOL_DEFAULT) rec->Data.assign(AKeep.begin(), AKeep.end());
  // The texture's place is made before its depth-stencil surface: once that surface is stored, nothing may
  // fail before the texture that names it is.
  MakeRoom(FTextures);
  MakeDepthSencil(ADirectX, *rec, ARequest.Usage);
  ATextureID = Store(FTextures, std::move(rec));
  return hr;
}

// ---- Creations ---------------------------------------------------------------------------------------------------

HRESULT TZRDirectXResourceMgr::CreateTexture(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight,
                                             uint32_t ALevels, uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool,
                                             int32_t &ATextureID) {
  TTextureRequest request{LOCATION_RESOURCE, AWidth, AHeight, ALevels, AUsage, AFormat, APool};
  return CreateTextureRecord(
      ADirectX, request, {}, ATextureID, [](IDirect3DDevice9 *ADevice, TZRDirectXTexture &ARec) {
        return ADevice->CreateTexture(ARec.Width, ARec.Height, ARec.Levels, ARec.Usage, ARec.Format,
                                      ARec.Pool, ARec.Texture.ReleaseAndGetAddressOf(), nullptr);
      });
}

HRESULT TZRDirectXResourceMgr::CreateTextureWithSurface(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight,
                                                        uint32_t ALevels, uint32_t AUsage, D3DFORMAT AFormat,
                                                        D3DPOOL APool, int32_t &ATextureID,
                                                        int32_t &ASurfaceLevelOne) {
  ATextureID = -1;
  ASurfaceLevelOne = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  TZRDirectX::TBusy busy(*ADirectX);
  // The level's record and its place (and the place of the texture's depth-stencil surface) are made first:
  // once the texture is stored, nothing but its level may fail, and a level that cannot be had takes the
  // texture with it.
  auto surface = NewRecord<TZRDirectXSurface>(ADirectX);
  MakeRoom(FSurfaces, 2);
  HRESULT hr = CreateTexture(ADirectX, AWidth, AHeight, ALevels, AUsage, AFormat, APool, ATextureID);
  if (hr == D3DERR_OUTOFVIDEOMEMORY && FOnOutOfMemory) {
    FOnOutOfMemory(this);
    hr = CreateTexture(ADirectX, AWidth, AHeight, ALevels, AUsage, AFormat, APool, ATextureID);
  }
  if (FAILED(hr)) return hr;
  PZRDirectXTexture texture = GetTexture(ATextureID);
  ZRPtr<IDirect3DSurface9> level;
  try {
    hr = texture->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
    // The out-of-memory callback may have used the room made above.
    if (SUCCEEDED(hr)) MakeRoom(FSurfaces);
  } catch (...) {
    DeleteTexture(ATextureID);
    throw;
  }
  if (FAILED(hr)) {
    DeleteTexture(ATextureID);
    ASurfaceLevelOne = -1;
    return hr;
  }
  surface->_Type = stLEVEL;
  surface->Width = texture->Width;
  surface->Height = texture->Height;
  surface->Format = texture->Format;
  surface->Pool = texture->Pool;
  surface->Lockable = ADirectX->IsD3DEx() && APool == D3DPOOL_MANAGED;
  surface->MultiSample = D3DMULTISAMPLE_NONE;
  surface->MultiSampleQuality = 0;
  surface->Surface = level;
  ASurfaceLevelOne = Store(FSurfaces, std::move(surface));
  texture->SurfaceID = ASurfaceLevelOne;
  texture->NeedSurfaceLevel = true;
  return S_OK;
}

HRESULT TZRDirectXResourceMgr::CreateSurface(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight,
                                             D3DFORMAT AFormat, D3DPOOL APool, int32_t &ASurfaceID) {
  ASurfaceID = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  TZRDirectX::TBusy busy(*ADirectX);
  ZRPtr<IDirect3DDevice9> device = ADirectX->D3DDevice();
  D3DPOOL pool = APool;
  ApplyPoolRule(ADirectX, pool, nullptr);
  auto rec = NewRecord<TZRDirectXSurface>(ADirectX);
  rec->_Type = stSURFACE;
  rec->Pool = pool;
  rec->Width = AWidth;
  rec->Height = AHeight;
  rec->Format = AFormat;
  rec->Lockable = false;
  HRESULT hr = WithRetry([&] {
    return device->CreateOffscreenPlainSurface(AWidth, AHeight, AFormat, pool, rec->Surface.ReleaseAndGetAddressOf(),
                                               nullptr);
  });
  if (FAILED(hr)) return hr;
  ASurfaceID = Store(FSurfaces, std::move(rec));
  return hr;
}

HRESULT TZRDirectXResourceMgr::CreateDepthSencilSurface(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight,
                                                        D3DFORMAT AFormat, int32_t &ASurfaceID) {
  ASurfaceID = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  TZRDirectX::TBusy busy(*ADirectX);
  ZRPtr<IDirect3DDevice9> device = ADirectX->D3DDevice();
  auto rec = NewRecord<TZRDirectXSurface>(ADirectX);
  rec->_Type = stDEPTHSURFACE;
  rec->Pool = D3DPOOL_DEFAULT;
  rec->Width = AWidth;
  rec->Height = AHeight;
  rec->Format = AFormat;
  HRESULT hr = WithRetry([&] {
    return device->CreateDepthStencilSurface(AWidth, AHeight, AFormat, D3DMULTISAMPLE_NONE, 0, FALSE,
                                             rec->Surface.ReleaseAndGetAddressOf(), nullptr);
  });
  if (FAILED(hr)) return hr;
  ASurfaceID = Store(FSurfaces, std::move(rec));
  return hr;
}

HRESULT TZRDirectXResourceMgr::CreateRenderTarget(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight,
                                                  D3DFORMAT AFormat, D3DMULTISAMPLE_TYPE AMultiSample,
                                                  uint32_t AMultisampleQuality, BOOL ALockable, int32_t &ASurfaceID) {
  ASurfaceID = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  TZRDirectX::TBusy busy(*ADirectX);
  ZRPtr<IDirect3DDevice9> device = ADirectX->D3DDevice();
  auto rec = NewRecord<TZRDirectXSurface>(ADirectX);
  rec->_Type = stRENDERTARGET;
  rec->Pool = D3DPOOL_DEFAULT;
  rec->Width = AWidth;
  rec->Height = AHeight;
  rec->Format = AFormat;
  rec->Lockable = ALockable != 0;
  rec->MultiSample = AMultiSample;
  rec->MultiSampleQuality = int32_t(AMultisampleQuality);
  HRESULT hr = WithRetry([&] {
    return device->CreateRenderTarget(AWidth, AHeight, AFormat, AMultiSample, AMultisampleQuality, ALockable,
                                      rec->Surface.ReleaseAndGetAddressOf(), nullptr);
  });
  if (FAILED(hr)) return hr;
  ASurfaceID = Store(FSurfaces, std::move(rec));
  return hr;
}

HRESULT TZRDirectXResourceMgr::CreateSwapChain(TZRDirectX *ADirectX, HWND AHandle, bool AScreenSize, int32_t AWidth,
                                               int32_t AHeight, int32_t &ASwapChainID) {
  ASwapChainID = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  TZRDirectX::TBusy busy(*ADirectX);
  ZRPtr<IDirect3DDevice9> device = ADirectX->D3DDevice();
  auto rec = NewRecord<TZRDirectXSwapChain>(ADirectX);
  rec->Parameters = ADirectX->PresentParameters();
  const UINT width = AScreenSize ? ADirectX->PresentParameters().BackBufferWidth : UINT(std::max(AWidth, 0));
  const UINT height = AScreenSize ? ADirectX->PresentParameters().BackBufferHeight : UINT(std::max(AHeight, 0));
  rec->Parameters.hDeviceWindow = AHandle;
  rec->Parameters.BackBufferWidth = width;
  rec->Parameters.BackBufferHeight = height;
  rec->ScreenSize = AScreenSize;
  HRESULT hr = WithRetry(
      [&] { return device->CreateAdditionalSwapChain(&rec->Parameters, rec->SwapChain.ReleaseAndGetAddressOf()); });
  if (FAILED(hr)) return hr;
  ASwapChainID = Store(FSwapChains, std::move(rec));
  return hr;
}

HRESULT TZRDirectXResourceMgr::CreateSwapChainForScreen(TZRDirectX *ADirectX, HWND AHandle, int32_t &ASwapChainID) {
  return CreateSwapChain(ADirectX, AHandle, true, 0, 0, ASwapChainID);
}

HRESULT TZRDirectXResourceMgr::CreateFont(TZRDirectX *ADirectX, int32_t AHeight, int32_t AWidth, uint32_t AWeight,
                                          uint32_t AMipLevels, BOOL AItalic, uint32_t ACharSet,
                                          uint32_t AOutputPrecision, uint32_t AQuality, uint32_t APitchAndFamily,
                                          const std::u16string &AFile, int32_t &AFontID) {
  AFontID = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  TZRDirectX::TBusy busy(*ADirectX);
  auto rec = NewRecord<TZRDirectXFont>(ADirectX);
  rec->FontType = ftNormal;
  rec->Name = AFile;
  rec->Scale = 1.0;
  rec->ScaleFontID = -1;
  rec->Height = AHeight;
  rec->Width = AWidth;
  rec->Weight = AWeight;
  rec->MipLevels = AMipLevels;
  rec->Italic = AItalic != 0;
  rec->CharSet = uint8_t(ACharSet);
  rec->OutputPrecision = uint8_t(AOutputPrecision);
  rec->Quality = uint8_t(AQuality);
  rec->PitchAndFamily = uint8_t(APitchAndFamily);
  HRESULT hr = rec->ReCreate();
  if (FAILED(hr) || !rec->Font) return FAILED(hr) ? hr : E_FAIL;
  rec->Font->PreloadCharacters('a', 'z');
  rec->Font->PreloadCharacters('A', 'Z');
  AFontID = Store(FFonts, std::move(rec));
  return hr;
}

HRESULT TZRDirectXResourceMgr::CreateFastFont(TZRDirectX *ADirectX, int32_t AHeight, int32_t AWidth,
                                              uint32_t AWeight, uint32_t AMipLevels, BOOL AItalic, uint32_t ACharSet,
                                              uint32_t AOutputPrecision, uint32_t AQuality,
                                              uint32_t APitchAndFamily, const std::u16string &AFile,
                                              TZRInitialFontCacheSize AInitialCacheSize, int32_t &AFontID) {
  AFontID = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  TZRDirectX::TBusy busy(*ADirectX);
  auto rec = NewRecord<TZRDirectXFont>(ADirectX);
  rec->FontType = ftFast;
  rec->Name = AFile;
  rec->Scale = 1.0;
  rec->ScaleFontID = -1;
  rec->Height = AHeight;
  rec->Width = AWidth;
  rec->Weight = AWeight;
  rec->MipLevels = AMipLevels;
  rec->Italic = AItalic != 0;
  rec->CharSet = uint8_t(ACharSet);
  rec->OutputPrecision = uint8_t(AOutputPrecision);
  rec->Quality = uint8_t(AQuality);
  rec->PitchAndFamily = uint8_t(APitchAndFamily);
  rec->InitialCacheSize = AInitialCacheSize;
  rec->ReCreate();
  if (!rec->FastFont) return E_FAIL;
  AFontID = Store(FFonts, std::move(rec));
  return S_OK;
}

HRESULT TZRDirectXResourceMgr::CreateTextureFromFile(TZRDirectX *ADirectX, const std::string &AFile,
                                                     uint32_t AWidth, uint32_t AHeight, uint32_t AMipLevels,
                                                     uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool,
                                                     int32_t &ATextureID) {
  TTextureRequest request{LOCATION_FILE, AWidth, AHeight, AMipLevels, AUsage, AFormat, APool};
  request.Name = AFile;
  const std::u16string file = Utf8ToUtf16(AFile);
  return CreateTextureRecord(
      ADirectX, request, {}, ATextureID, [&file](IDirect3DDevice9 *ADevice, TZRDirectXTexture &ARec) {
        return D3DXCreateTextureFromFileExW(ADevice, Wide(file), ARec.Width, ARec.Height, ARec.Levels,
                                            ARec.Usage, ARec.Format, ARec.Pool, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                            nullptr, nullptr, ARec.Texture.ReleaseAndGetAddressOf());
      });
}

HRESULT TZRDirectXResourceMgr::CreateTextureFromFileInMemory(TZRDirectX *ADirectX, int32_t AWidth, int32_t AHeight,
                                                             const void *AData, int32_t ADataSize, D3DFORMAT AFormat,
                                                             uint32_t AMipLevels, D3DPOOL APool,
                                                             int32_t &ATextureID) {
  TTextureRequest request{
      LOCATION_FILE_IN_MEMORY, uint32_t(AWidth), uint32_t(AHeight), AMipLevels, 0, AFormat, APool};
  // A default-pool texture loses its content with the device; the record keeps the bytes to load it again.
  std::span<const uint8_t> bytes;
  if (AData && ADataSize > 0) bytes = {static_cast<const uint8_t *>(AData), size_t(ADataSize)};
  return CreateTextureRecord(
      ADirectX, request, bytes, ATextureID, [&](IDirect3DDevice9 *ADevice, TZRDirectXTexture &ARec) {
        // Loaded at its own size: no usage, no filtering of the picture, point filtering of the mip levels.
        return D3DXCreateTextureFromFileInMemoryEx(ADevice, AData, UINT(std::max(ADataSize, 0)), UINT(AWidth),
                                                   UINT(AHeight), ARec.Levels, 0, ARec.Format, ARec.Pool,
                                                   D3DX_FILTER_NONE, D3DX_FILTER_POINT, 0, nullptr, nullptr,
                                                   ARec.Texture.ReleaseAndGetAddressOf());
      });
}

HRESULT TZRDirectXResourceMgr::CreateTextureFromStream(TZRDirectX *ADirectX, TMemoryStream *AStream, uint32_t AWidth,
                                                       uint32_t AHeight, uint32_t AMipLevels, uint32_t AUsage,
                                                       D3DFORMAT AFormat, D3DPOOL APool, int32_t &ATextureID) {
  if (!AStream) {
    ATextureID = -1;
    return D3DERR_INVALIDCALL;
  }
  TTextureRequest request{LOCATION_MEMORY, AWidth, AHeight, AMipLevels, AUsage, AFormat, APool};
  request.Stream = AStream;
  // The caller's stream need not outlive the texture: a default-pool texture re-creates from its own copy.
  const std::vector<uint8_t> &bytes = AStream->Bytes();
  return CreateTextureRecord(
      ADirectX, request, bytes, ATextureID, [&bytes](IDirect3DDevice9 *ADevice, TZRDirectXTexture &ARec) {
        return D3DXCreateTextureFromFileInMemoryEx(ADevice, bytes.data(), UINT(bytes.size()), ARec.Width,
                                                   ARec.Height, ARec.Levels, ARec.Usage, ARec.Format,
                                                   ARec.Pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                   ARec.Texture.ReleaseAndGetAddressOf());
      });
}

HRESULT TZRDirectXResourceMgr::CreateEffectFromFile(TZRDirectX *ADirectX, const std::string &AFile,
                                                    const D3DXMACRO *ADefines, ID3DXInclude *AInclude,
                                                    uint32_t AFlags, ID3DXEffectPool *APool, int32_t &AEffectID,
                                                    ID3DXBuffer **AErrors) {
  AEffectID = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  TZRDirectX::TBusy busy(*ADirectX);
  ZRPtr<IDirect3DDevice9> device = ADirectX->D3DDevice();
  auto rec = NewRecord<TZRDirectXEffect>(ADirectX);
  rec->Name = Utf8ToUtf16(AFile);
  rec->Pool = APool;
  rec->Flags = AFlags;
  rec->Defines = ADefines;
  rec->Include = AInclude;
  HRESULT hr = WithRetry([&] {
    return D3DXCreateEffectFromFileW(device.Get(), Wide(rec->Name), ADefines, AInclude, AFlags, APool,
                                     rec->Effect.ReleaseAndGetAddressOf(), AErrors);
  });
  if (FAILED(hr)) return hr;
  AEffectID = Store(FEffects, std::move(rec));
  return hr;
}

HRESULT TZRDirectXResourceMgr::CreateSprite(TZRDirectX *ADirectX, int32_t &ASpriteID) {
  ASpriteID = -1;
  if (!HasDevice(ADirectX)) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  TZRDirectX::TBusy busy(*ADirectX);
  ZRPtr<IDirect3DDevice9> device = ADirectX->D3DDevice();
  auto rec = NewRecord<TZRDirectXSprite>(ADirectX);
  HRESULT hr = WithRetry([&] { return D3DXCreateSprite(device.Get(), rec->Sprite.ReleaseAndGetAddressOf()); });
  if (FAILED(hr)) return hr;
  ASpriteID = Store(FSprites, std::move(rec));
  return hr;
}

HRESULT TZRDirectXResourceMgr::CreateAnimatedTextureFromFile(TZRDirectX *ADirectX, const std::string &AFile,
                                                             uint32_t AFullWidth, uint32_t ATextureWidth,
                                                             uint32_t ATextureHeight, int32_t APhaseCount,
                                                             uint32_t APhaseChangeInterval, uint32_t AMipLevels,
                                                             uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool,
                                                             int32_t &ATextureID) {
  // A strip has at least one phase: a count below that is refused before anything is made.
  ATextureID = -1;
  if (APhaseCount < 1) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  HRESULT hr = CreateTextureFromFile(ADirectX, AFile, AFullWidth, ATextureHeight, AMipLevels, AUsage, AFormat, APool,
                                     ATextureID);
  if (PZRDirectXTexture rec = FAILED(hr) ? nullptr : GetTexture(ATextureID)) {
    rec->Animated = true;
    rec->PhaseCount = uint32_t(APhaseCount);
    rec->OnePhaseWidth = int32_t(ATextureWidth);
  }
  return hr;
}

HRESULT TZRDirectXResourceMgr::CreateAnimatedTextureFromStream(TZRDirectX *ADirectX, TMemoryStream *AStream,
                                                               uint32_t AFullWidth, uint32_t ATextureWidth,
                                                               uint32_t ATextureHeight, int32_t APhaseCount,
                                                               uint32_t APhaseChangeInterval, uint32_t AMipLevels,
                                                               uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool,
                                                               int32_t &ATextureID) {
  ATextureID = -1;
  if (APhaseCount < 1) return D3DERR_INVALIDCALL;
  TWalk walk(this);
  HRESULT hr = CreateTextureFromStream(ADirectX, AStream, AFullWidth, ATextureHeight, AMipLevels, AUsage, AFormat,
                                       APool, ATextureID);
  if (PZRDirectXTexture rec = FAILED(hr) ? nullptr : GetTexture(ATextureID)) {
    rec->Animated = true;
    rec->PhaseCount = uint32_t(APhaseCount);
    rec->OnePhaseWidth = int32_t(ATextureWidth);
  }
  return hr;
}

HRESULT TZRDirectXResourceMgr::AddSurfaceFromHWImage(const ZRPtr<IZRImage> &AImage, int32_t &ASurfaceID) {
  if (!AImage || AImage->GetWidth() == 0 || AImage->GetHeight() == 0) return S_FALSE;
  ZRPtr<IDirect3DSurface9> surface = AImage->GetHWSurface();
  if (!surface) return S_FALSE;
  TMgrGuard g(this);
  auto rec = NewRecord<TZRDirectXSurface>(nullptr);
  rec->_Type = stSURFACE;
  rec->Pool = D3DPOOL_DEFAULT;
  rec->Width = uint32_t(AImage->GetWidth());
  rec->Height = uint32_t(AImage->GetHeight());
  rec->Format = D3DFMT_UNKNOWN;
  rec->Surface = surface;
  ASurfaceID = Store(FSurfaces, std::move(rec));
  return S_OK;
}

// ---- Deletions ---------------------------------------------------------------------------------------------------

template <class R> bool TZRDirectXResourceMgr::DeleteRecord(TKind<R> &AKind, int32_t &AID) {
  TWalk walk(this);
  const int32_t id = AID;
  R *rec = nullptr;
  if (!MarkDeleted(AKind, AID, rec)) return false;
  if constexpr (std::is_same_v<R, TZRDirectXTexture>) {
    // The level-0 and depth-stencil surfaces made with the texture go with it, and so does its copy of
    // the encoded picture.
    if (rec->NeedSurfaceLevel) DeleteSurface(rec->SurfaceID);
    ReleaseRecord(*rec);
    std::vector<uint8_t>().swap(rec->Data);
    if (rec->NeedDepthSencil) DeleteSurface(rec->DepthSencilSurfaceID);
  } else {
    ReleaseRecord(*rec);
    if constexpr (std::is_same_v<R, TZRDirectXSurface>) ForgetTextureSurface(id);
  }
  return true;
}

// A texture's level or depth-stencil surface deleted by its own ID: the texture lets go of the ID, which a
// creation may give to another owner's surface that the texture's deletion and re-creation must leave alone.
void TZRDirectXResourceMgr::ForgetTextureSurface(int32_t ASurfaceID) {
  for (const auto &texture : FTextures.Records) {
    if (texture->Deleted) continue;
    if (texture->NeedSurfaceLevel && texture->SurfaceID == ASurfaceID) {
      texture->NeedSurfaceLevel = false;
      texture->SurfaceID = -1;
    }
    if (texture->NeedDepthSencil && texture->DepthSencilSurfaceID == ASurfaceID) {
      texture->NeedDepthSencil = false;
      texture->DepthSencilSurfaceID = -1;
    }
  }
}

bool TZRDirectXResourceMgr::DeleteTexture(int32_t &AID) { return DeleteRecord(FTextures, AID); }
bool TZRDirectXResourceMgr::DeleteSurface(int32_t &AID) { return DeleteRecord(FSurfaces, AID); }
bool TZRDirectXResourceMgr::DeleteSwapChain(int32_t &AID) { return DeleteRecord(FSwapChains, AID); }
bool TZRDirectXResourceMgr::DeleteFont(int32_t &AID) { return DeleteRecord(FFonts, AID); }
bool TZRDirectXResourceMgr::DeleteEffect(int32_t &AID) { return DeleteRecord(FEffects, AID); }
bool TZRDirectXResourceMgr::DeleteSprite(int32_t &AID) { return DeleteRecord(FSprites, AID); }

// ---- Texture pools -----------------------------------------------------------------------------------------------

TZRTexturePool *TZRDirectXResourceMgr::GetTexturePool(const std::string &AName) {
  TMgrGuard g(this);
  const int32_t index = FTexturePools->IndexOf(AName);
  if (index >= 0) return FTexturePools->GetObject(index);
  auto pool = std::make_unique<TZRTexturePool>(this);
  FTexturePools->AddObject(AName, pool.get());
  return pool.release();
}

void TZRDirectXResourceMgr::DestroyTexturePool(const std::string &AName) {
  TWalk walk(this);
  const int32_t index = FTexturePools->IndexOf(AName);
  if (index < 0) return;
  TZRTexturePool *pool = FTexturePools->GetObject(index);
  if (!pool->Busy()) {
    FTexturePools->Delete(index);
    return;
  }
  // Asked for while the pool makes a texture (from the out-of-memory callback): out of the list now, freed
  // when its request is over.
  FTexturePools->Extract(index);
  pool->FreeWhenIdle();
}

// ---- Device events -----------------------------------------------------------------------------------------------


template <class R, class F>
void TZRDirectXResourceMgr::EachOfDevice(TKind<R> &AKind, TZRDirectX *ADirectX, F &&AStep) {
  const size_t count = AKind.Records.size();
  for (size_t i = 0; i < count && i < AKind.Records.size(); ++i) {
    R *rec = AKind.Records[i].get();
    if (rec->DirectX == ADirectX && !rec->Deleted) AStep(*rec);
  }
}

void TZRDirectXResourceMgr::OnLostDevice(TZRDirectX *ADirectX) {
  TWalk walk(this);
  FState = dxLost;
  for (auto &rec : FSurfaces.Records)
    if (rec->DirectX == ADirectX && !rec->Deleted && rec->Pool == D3DPOOL_DEFAULT) rec->Surface = nullptr;
  for (auto &rec : FSwapChains.Records)
    if (rec->DirectX == ADirectX && !rec->Deleted) rec->SwapChain = nullptr;
  for (auto &rec : FTextures.Records)
    if (rec->DirectX == ADirectX && !rec->Deleted && rec->Pool == D3DPOOL_DEFAULT) {
      rec->Texture = nullptr;
      rec->DrawnContent.clear();
    }
  // From here on every step calls out: one interface a step, held while it is called (the callee may delete
  // its own record).
  EachOfDevice(FFonts, ADirectX, [](TZRDirectXFont &r) {
    if (ZRPtr<ID3DXFont> font = r.Font) font->OnLostDevice();
  });
  EachOfDevice(FFonts, ADirectX, [](TZRDirectXFont &r) {
    if (ZRPtr<IZRFastDirectXFont> font = r.FastFont) font->OnLostDevice();
  });
  EachOfDevice(FEffects, ADirectX, [](TZRDirectXEffect &r) {
    if (ZRPtr<ID3DXEffect> effect = r.Effect) effect->OnLostDevice();
  });
  EachOfDevice(FSprites, ADirectX, [](TZRDirectXSprite &r) {
    if (ZRPtr<ID3DXSprite> sprite = r.Sprite) sprite->OnLostDevice();
  });
}

void TZRDirectXResourceMgr::OnResetDevice(TZRDirectX *ADirectX) {
  TWalk walk(this);
  // Surfaces before textures: a texture's re-creation fetches its level-0 surface again. A re-creation may
  // call the out-of-memory event, which may add or delete records.
  EachOfDevice(FSurfaces, ADirectX, [](TZRDirectXSurface &r) {
    if (r.Pool == D3DPOOL_DEFAULT) r.ReCreate();
  });
  EachOfDevice(FSwapChains, ADirectX, [](TZRDirectXSwapChain &r) { r.ReCreate(); });
  EachOfDevice(FTextures, ADirectX, [this](TZRDirectXTexture &r) {
    if (r.Pool == D3DPOOL_DEFAULT) r.ReCreate(this);
  });
  EachOfDevice(FFonts, ADirectX, [](TZRDirectXFont &r) {
    if (ZRPtr<ID3DXFont> font = r.Font) EachAbsorbing([&] { font->OnResetDevice(); });
  });
  EachOfDevice(FFonts, ADirectX, [ADirectX](TZRDirectXFont &r) {
    if (ZRPtr<IZRFastDirectXFont> font = r.FastFont) EachAbsorbing([&] { font->OnResetDevice(ADirectX->D3DDevice()); });
  });
  EachOfDevice(FEffects, ADirectX, [](TZRDirectXEffect &r) {
    if (ZRPtr<ID3DXEffect> effect = r.Effect) EachAbsorbing([&] { effect->OnResetDevice(); });
  });
  EachOfDevice(FSprites, ADirectX, [](TZRDirectXSprite &r) {
    if (ZRPtr<ID3DXSprite> sprite = r.Sprite) EachAbsorbing([&] { sprite->OnResetDevice(); });
  });
  FState = dxOk;
}

void TZRDirectXResourceMgr::DestroyDevice(TZRDirectX *ADirectX) {
  // A deletion releases the record's interfaces, whose owners' destruction may call back (deleting or
  // making records, ending the engine). By index, to the list's end as it is at each turn; a record made for
  // the device meanwhile may take a freed ID the pass has gone by, so the passes repeat until one deletes
  // nothing: no record outlives its device.
  TWalk walk(this);
  auto each = [this, ADirectX](auto &AKind) {
    bool deleted = false;
    for (size_t i = 0; i < AKind.Records.size(); ++i) {
      if (AKind.Records[i]->DirectX != ADirectX || AKind.Records[i]->Deleted) continue;
      int32_t id = int32_t(i);
      deleted = DeleteRecord(AKind, id) || deleted;
    }
    return deleted;
  };
  for (bool again = true; again;) {
    again = each(FSurfaces);
    again = each(FSwapChains) || again;
    again = each(FTextures) || again;
    again = each(FFonts) || again;
    again = each(FEffects) || again;
    again = each(FSprites) || again;
  }
}

void TZRDirectXResourceMgr::ScaleFactorChanged(TZRDirectX *ADirectX) {
  TWalk walk(this);
  // Each font is made again through the font constructor, which may add or delete records.
  EachOfDevice(FFonts, ADirectX, [](TZRDirectXFont &r) { r.ReCreate(); });
}

void TZRDirectXResourceMgr::DestroyResources() {
  TWalk walk(this);
  ReleaseResources();
}

void TZRDirectXResourceMgr::ReleaseResources() {
  TMgrGuard g(this);
  // By index: a released interface's owner may make a record on its way out.
  auto releaseLive = [](auto &AKind) {
    for (size_t i = 0; i < AKind.Records.size(); ++i)
      if (!AKind.Records[i]->Deleted) ReleaseRecord(*AKind.Records[i]);
  };
  releaseLive(FFonts);
  releaseLive(FEffects);
  releaseLive(FSprites);
  releaseLive(FTextures);
  releaseLive(FSurfaces);
  releaseLive(FSwapChains);
  FFonts.Records.clear();
  FEffects.Records.clear();
  FSprites.Records.clear();
  FTextures.Records.clear();
  FSurfaces.Records.clear();
  FSwapChains.Records.clear();
  // With the records gone no free ID may stay queued either.
  for (TZRList<int32_t> *queue : {FFonts.Deleted.Get(), FEffects.Deleted.Get(), FSprites.Deleted.Get(),
                                  FTextures.Deleted.Get(), FSurfaces.Deleted.Get(), FSwapChains.Deleted.Get()})
    if (queue) EmptyListQuietly(*queue);
}

// ---- Texture pool ------------------------------------------------------------------------------------------------

TZRTexturePool::TZRTexturePool(TZRDirectXResourceMgr *AManager)
    : FManager(AManager), FTextureIDs(new TZRList<int32_t>()) {}

TZRTexturePool::~TZRTexturePool() {
  // Nothing here allocates: a pool goes in destructors and in its manager's teardown.
  if (TZRDirectXResourceMgr *mgr = Manager()) {
    TMgrGuard g(mgr);
    // An ID whose texture went with its device may have been given to another owner since: that texture
    // stays.
    for (int32_t i = 0; i < FTextureIDs->GetCount(); ++i) {
      int32_t id = FTextureIDs->GetItem(i);
      if (OwnRecord(mgr, id)) mgr->DeleteTexture(id);
    }
  }
  EmptyListQuietly(*FTextureIDs);
}

TZRDirectXResourceMgr *TZRTexturePool::Manager() const { return FManager ? FManager : DirectXResourceMgr; }

PZRDirectXTexture TZRTexturePool::OwnRecord(TZRDirectXResourceMgr *AManager, int32_t AID) const {
  PZRDirectXTexture rec = AManager->GetTexture(AID);
  return rec && !rec->Deleted && rec->OwnerPool == this ? rec : nullptr;
}

std::vector<int32_t> TZRTexturePool::TextureIDs() { return FTextureIDs->GetItems().ToVector(); }

int32_t TZRTexturePool::GetTexture(TZRDirectX *ADirectX, int32_t AWidth, int32_t AHeight, D3DFORMAT AFormat,
                                   int32_t AUniq, D3DPOOL APool, uint32_t AUsage) {
  // The manager stays through the request (the out-of-memory event may end the engine); a manager ended
  // meanwhile goes once the request, and this pool with it, is done.
  std::optional<TZRDirectXResourceMgr::TWalk> hold;
  if (TZRDirectXResourceMgr *mgr = Manager()) hold.emplace(mgr);
  ++FBusy;
  int32_t id = -1;
  try {
    id = DoGetTexture(ADirectX, AWidth, AHeight, AFormat, AUniq, APool, AUsage);
  } catch (...) {
    if (--FBusy == 0 && FFreeWhenIdle) delete this;
    throw;
  }
  if (--FBusy == 0 && FFreeWhenIdle) {
    delete this; // its textures go with it, the new one too
    return -1;
  }
  return id;
}

int32_t TZRTexturePool::DoGetTexture(TZRDirectX *ADirectX, int32_t AWidth, int32_t AHeight, D3DFORMAT AFormat,
                                     int32_t AUniq, D3DPOOL APool, uint32_t AUsage) {
  TZRDirectXResourceMgr *mgr = Manager();
  if (!mgr) return -1;
  // The records are read while creations on other threads may reuse deleted ones.
  TMgrGuard g(mgr);
  for (int32_t i = 0; i < FTextureIDs->GetCount();) {
    const int32_t id = FTextureIDs->GetItem(i);
    PZRDirectXTexture rec = OwnRecord(mgr, id);
    // A texture deleted behind the pool's back (its device went away) is no longer the pool's: handing it out
    // would give a texture without content, or another owner's once the ID is reused, and deleting it later
    // would delete that owner's texture.
    if (!rec) {
      FTextureIDs->Extract(i);
      continue;
    }
    if (rec->Width == uint32_t(AWidth) && rec->Height == uint32_t(AHeight) && rec->Format == AFormat &&
        rec->Tag == AUniq)
      return id;
    ++i;
  }
  int32_t id = -1;
  if (FAILED(mgr->CreateTexture(ADirectX, uint32_t(AWidth), uint32_t(AHeight), 1, AUsage, AFormat, APool, id)) ||
      id < 0)
    return -1;
  // A texture whose device went during its creation (the out-of-memory event let go of it) went with it.
  if (PZRDirectXTexture made = mgr->GetTexture(id); !made || made->Deleted) return -1;
  // The new texture is kept before the oldest gives way, so that a pool that cannot keep it deletes it again
  // and is left as it was.
  try {
    FTextureIDs->Add(id);
  } catch (...) {
    mgr->DeleteTexture(id);
    throw;
  }
  if (PZRDirectXTexture rec = mgr->GetTexture(id)) {
    rec->Tag = AUniq;
    rec->OwnerPool = this;
  }
  if (FTextureIDs->GetCount() > 11) {
    int32_t oldest = FTextureIDs->Extract(0);
    mgr->DeleteTexture(oldest);
  }
  return id;
}
