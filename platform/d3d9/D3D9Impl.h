// The classes behind the Direct3D 9 interfaces of the software device (internal to platform/d3d9).
#pragma once
#include <array>
#include <atomic>
#include <bitset>
#include <cstdlib>
#include <new>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9Pool.h"
#include "platform/d3d9/D3D9Raster.h"
#include "platform/d3d9/D3D9Scene.h"
#include "platform/d3d9/SoftD3D9.h"

struct SwsContext;

namespace SoftD3D9 {

class TDevice;

// ---- formats

bool IsSurfaceFormat(D3DFORMAT AFormat);    // any format a surface can hold
bool IsTextureFormat(D3DFORMAT AFormat);    // formats textures may have
bool IsRenderFormat(D3DFORMAT AFormat);     // colour formats that can be drawn into
bool IsYUVFormat(D3DFORMAT AFormat);        // YUY2, YV12, NV12
int BytesPerPixel(D3DFORMAT AFormat);       // of the first plane
int32_t PitchFor(D3DFORMAT AFormat, UINT AWidth);
size_t StorageFor(D3DFORMAT AFormat, int32_t APitch, UINT AHeight);
int32_t StencilPitchFor(UINT AWidth);
constexpr size_t kStorageTail = 256;

// A surface's pixel block. It comes from calloc, which hands out a large block as fresh pages that read as
// zero until first written, and resizing writes nothing. A device makes several screen-size surfaces (back
// buffer, depth, render targets) at its start and again at each reset; writing each of them whole, zeros
// first and then its start colour, was a large part of the codec's start-up. TSurface writes a start value
// only where it is not zero.
template <class T> struct TZeroPageAllocator {
  using value_type = T;
  TZeroPageAllocator() = default;
  template <class U> TZeroPageAllocator(const TZeroPageAllocator<U> &) noexcept {}
  T *allocate(size_t ACount) {
    if (void *p = std::calloc(ACount, sizeof(T))) return static_cast<T *>(p);
    throw std::bad_alloc();
  }
  void deallocate(T *APointer, size_t) noexcept { std::free(APointer); }
  // Elements made without a value keep the zero the memory came with.
  template <class U> void construct(U *) noexcept {}
  template <class U, class... A> void construct(U *APointer, A &&...AArgs) {
    ::new (static_cast<void *>(APointer)) U(std::forward<A>(AArgs)...);
  }
  template <class U> bool operator==(const TZeroPageAllocator<U> &) const noexcept { return true; }
};
using TSurfaceStorage = std::vector<uint8_t, TZeroPageAllocator<uint8_t>>;
uint32_t Argb8888(D3DFORMAT AFormat, const uint8_t *APixel); // one pixel of a packed RGB or L8 format
bool WriteArgb(D3DFORMAT AFormat, uint8_t *APixel, uint32_t AArgb);

// ---- the state shared by a device and everything it made

class TSwsCache {
public:
  ~TSwsCache();
  SwsContext *Get(int sw, int sh, int sfmt, int dw, int dh, int dfmt, int flags);

private:
  struct TEntry {
    int Key[7];
    SwsContext *Ctx;
  };
  std::vector<TEntry> FEntries; // most recent first
};

class TCore {
public:
  bool MultiThreaded = false;
  std::recursive_mutex Mutex;
  std::atomic<int> LiveDefault{0};
  std::atomic<bool> Recording{false};
  std::mutex LogMutex;
  std::vector<std::string> Log;
  std::vector<TRecordedDraw> Draws;
  // Objects the device made do not keep it alive (its bindings keep them alive); they reach it through
  // here, and it is cleared when the device goes.
  TDevice *Device = nullptr;
  HRESULT GetDevice(IDirect3DDevice9 **pp);
  TSwsCache Sws;
  // The conversions of StretchRect spread over the render pool: one cache per band (band 0 uses Sws).
  std::array<TSwsCache, kMaxRenderThreads> BandSws;
  // Draws and clears of the scene in progress, when they are run on the render pool.
  TScene Scene;
  // Runs the kept scene; before anything reads or changes ASurface, when a kept operation uses it. A scene whose
  // bands did not all run leaves pixels short of what the calls asked for: the call that ran it fails with
  // D3DERR_DRIVERINTERNALERROR, and so does the EndScene of the scene it ran in (LostBands), whichever call ran
  // it: the application learns at the scene's end that its picture is not whole.
  HRESULT FlushScene() {
    if (Scene.Flush()) return D3D_OK;
    LostBands = true;
    return D3DERR_DRIVERINTERNALERROR;
  }
  bool LostBands = false; // since the last BeginScene
  HRESULT FlushFor(const TSurface *ASurface) { return Scene.Uses(ASurface) ? FlushScene() : D3D_OK; }

  template <class... A> void Rec(const char *AName, const A &...AArgs) {
    if (!Recording.load(std::memory_order_relaxed)) return;
    std::ostringstream s;
    s << AName << '(';
    const char *sep = "";
    ((s << sep << AArgs, sep = ","), ...);
    (void)sep;
    s << ')';
    std::lock_guard<std::mutex> g(LogMutex);
    Log.push_back(s.str());
  }
  // Keeps a draw's vertices (AVertexCount of AStride bytes) and, when given, its AIndexCount indices.
  void RecDraw(D3DPRIMITIVETYPE AType, UINT ACount, DWORD AFVF, const void *AData, UINT AStride, size_t AVertexCount,
               const void *AIndices, D3DFORMAT AIndexFormat, size_t AIndexCount);
};
using TCoreRef = std::shared_ptr<TCore>;

// Holds the device lock for a call when the device was made with D3DCREATE_MULTITHREADED.
class TCallLock {
public:
  explicit TCallLock(TCore &c) {
    if (c.MultiThreaded) FLock = std::unique_lock<std::recursive_mutex>(c.Mutex);
  }

private:
  std::unique_lock<std::recursive_mutex> FLock;
};

// ---- surfaces

class TSurface : public TInterfacedObject, public IDirect3DSurface9 {
public:
  TSurface(TCoreRef ACore, IDirect3DDevice9 *ADevice, D3DFORMAT AFormat, UINT AWidth, UINT AHeight, DWORD AUsage,
           D3DPOOL APool, bool ALockable, IInterface *AContainer, bool ACounted);
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirect3DSurface9, IDirect3DResource9)
  int32_t AddRef() override;
  int32_t Release() override;
  // The reference the owner (texture, swap chain, device) keeps, outside the application's count.
  void OwnerAddRef() { TInterfacedObject::AddRef(); }
  void OwnerRelease() { TInterfacedObject::Release(); }

  HRESULT GetDevice(IDirect3DDevice9 **ppDevice) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetContainer(REFIID riid, void **ppContainer) override;
  HRESULT GetDesc(D3DSURFACE_DESC *pDesc) override;
  HRESULT LockRect(D3DLOCKED_RECT *pLockedRect, const RECT *pRect, DWORD Flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetDC(HDC *phdc) override;
  HRESULT ReleaseDC(HDC hdc) override;

  const D3DSURFACE_DESC &Desc() const { return FDesc; }
  uint8_t *Bits() { return FStorage.data(); }
  const uint8_t *Bits() const { return FStorage.data(); }
  int32_t Pitch() const { return FPitch; }
  // D24S8: the stencil plane that follows the depth rows, one byte per pixel.
  uint8_t *StencilBits() { return FStorage.data() + size_t(FPitch) * FDesc.Height; }
  int32_t StencilPitch() const { return StencilPitchFor(FDesc.Width); }
  bool Busy() const { return FLocked || FDC != nullptr; }
  void Touch() { ++FVersion; }
  uint64_t Version() const { return FVersion; }
  TCore &Core() { return *FCore; }
  bool IsTextureLevel() const { return FTextureLevel; }
  void SetTextureLevel() { FTextureLevel = true; }
  TTargetView TargetView();

  // For textures: level 0 as ARGB texels (converted and cached for 16- and 8-bit formats).
  TTextureView TexelView();

  // The epoch of the kept scene (TScene) whose draws sample this surface, and whose draws or clears write it.
  uint64_t SceneReads = 0, SceneWrites = 0;

protected:
  ~TSurface() override;

private:
  TCoreRef FCore;
  IInterface *FContainer;
  bool FCounted;
  bool FLockable;
  bool FTextureLevel = false;
  D3DSURFACE_DESC FDesc{};
  int32_t FPitch = 0;
  TSurfaceStorage FStorage;
  bool FLocked = false;
  HDC FDC = nullptr;
  std::vector<uint8_t> FDCBuffer; // 32-bit view of a 16-bit surface
  uint64_t FVersion = 1;
  std::vector<uint32_t> FTexelCache;
  uint64_t FTexelCacheVersion = 0;
};

class TTexture : public TInterfacedObject, public IDirect3DTexture9 {
public:
  TTexture(TCoreRef ACore, IDirect3DDevice9 *ADevice, UINT AWidth, UINT AHeight, UINT ALevels, DWORD AUsage,
           D3DFORMAT AFormat, D3DPOOL APool);
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirect3DTexture9, IDirect3DBaseTexture9, IDirect3DResource9)
  HRESULT GetDevice(IDirect3DDevice9 **ppDevice) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return static_cast<DWORD>(FLevels.size()); }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC *pDesc) override;
  HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9 **ppSurfaceLevel) override;
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT *pLockedRect, const RECT *pRect, DWORD Flags) override;
  HRESULT UnlockRect(UINT Level) override;
  HRESULT AddDirtyRect(const RECT *) override { return D3D_OK; }
  TSurface *Level(UINT i) { return i < FLevels.size() ? FLevels[i] : nullptr; }

protected:
  ~TTexture() override;

private:
  TCoreRef FCore;
  D3DPOOL FPool;
  std::vector<TSurface *> FLevels;
};

class TVertexBuffer : public TInterfacedObject, public IDirect3DVertexBuffer9 {
public:
  TVertexBuffer(TCoreRef ACore, IDirect3DDevice9 *ADevice, UINT ALength, DWORD AUsage, DWORD AFVF, D3DPOOL APool);
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirect3DVertexBuffer9, IDirect3DResource9)
  HRESULT GetDevice(IDirect3DDevice9 **ppDevice) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void **ppbData, DWORD Flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC *pDesc) override;
  const std::vector<uint8_t> &Data() const { return FData; }

protected:
  ~TVertexBuffer() override;

private:
  TCoreRef FCore;
  D3DVERTEXBUFFER_DESC FDesc{};
  std::vector<uint8_t> FData;
  int FLocks = 0;
};

class TSwapChain : public TInterfacedObject, public IDirect3DSwapChain9 {
public:
  // AImplicit: swap chain 0, owned by the device and not counting as an application object.
  TSwapChain(TCoreRef ACore, IDirect3DDevice9 *ADevice, const D3DPRESENT_PARAMETERS &APP, bool AImplicit);
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirect3DSwapChain9)
  HRESULT Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                  const RGNDATA *pDirtyRegion, DWORD dwFlags) override;
  HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9 **ppBackBuffer) override;
  HRESULT GetDevice(IDirect3DDevice9 **ppDevice) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS *pPresentationParameters) override;
  TSurface *BackBuffer() { return FBackBuffer; }
  void OwnerAddRef() { TInterfacedObject::AddRef(); }
  void OwnerRelease() { TInterfacedObject::Release(); }

protected:
  ~TSwapChain() override;

private:
  TCoreRef FCore;
  bool FImplicit;
  D3DPRESENT_PARAMETERS FPP;
  TSurface *FBackBuffer = nullptr;
};

// ---- device states and state blocks

constexpr int kStages = 8;
constexpr int kTSSCount = 33;
constexpr int kSamplers = 16;
constexpr int kSSCount = 14;

struct TDeviceState {
  std::array<DWORD, D3DRS_COUNT> RS{};
  DWORD TSS[kStages][kTSSCount]{};
  DWORD SS[kSamplers][kSSCount]{};
  D3DMATRIX World{}, View{}, Proj{};
  D3DVIEWPORT9 Viewport{};
  RECT Scissor{};
  DWORD FVF = 0;
  ZRPtr<IDirect3DBaseTexture9> Textures[kStages];
  ZRPtr<IDirect3DVertexBuffer9> Stream;
  UINT StreamOffset = 0, StreamStride = 0;
};

// Which parts of the state a block holds.
struct TStateMask {
  std::bitset<D3DRS_COUNT> RS;
  std::bitset<kStages * kTSSCount> TSS;
  std::bitset<kSamplers * kSSCount> SS;
  bool World = false, View = false, Proj = false, Viewport = false, Scissor = false, FVF = false, Stream = false;
  std::bitset<kStages> Textures;
  void All();
};

class TStateBlock : public TInterfacedObject, public IDirect3DStateBlock9 {
public:
  explicit TStateBlock(TCoreRef ACore);
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirect3DStateBlock9)
  HRESULT GetDevice(IDirect3DDevice9 **ppDevice) override;
  HRESULT Capture() override;
  HRESULT Apply() override;
  TDeviceState State;
  TStateMask Mask;

protected:
  ~TStateBlock() override;

private:
  TCoreRef FCore;
};

// ---- the device

class TDevice : public TInterfacedObject, public IDirect3DDevice9Ex {
public:
  TDevice(IDirect3D9 *AD3D, UINT AAdapter, DWORD AFlags, bool AEx);
  HRESULT Init(D3DPRESENT_PARAMETERS *APP);
  HRESULT QueryInterface(const TGUID &AIID, void **AObj) override;

  // IDirect3DDevice9
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDirect3D(IDirect3D9 **ppD3D9) override;
  HRESULT GetDeviceCaps(D3DCAPS9 *pCaps) override;
  HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *pMode) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pPresentationParameters,
                                    IDirect3DSwapChain9 **pSwapChain) override;
  HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9 **pSwapChain) override;
  UINT GetNumberOfSwapChains() override { return 1; }
  HRESULT Reset(D3DPRESENT_PARAMETERS *pPresentationParameters) override;
  HRESULT Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                  const RGNDATA *pDirtyRegion) override;
  HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                        IDirect3DSurface9 **ppBackBuffer) override;
  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                        IDirect3DTexture9 **ppTexture, HANDLE *pSharedHandle) override;
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                             IDirect3DVertexBuffer9 **ppVertexBuffer, HANDLE *pSharedHandle) override;
  HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                             DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9 **ppSurface,
                             HANDLE *pSharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                    DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9 **ppSurface,
                                    HANDLE *pSharedHandle) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9 *pRenderTarget, IDirect3DSurface9 *pDestSurface) override;
  HRESULT StretchRect(IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect, IDirect3DSurface9 *pDestSurface,
                      const RECT *pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
  HRESULT ColorFill(IDirect3DSurface9 *pSurface, const RECT *pRect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DSurface9 **ppSurface, HANDLE *pSharedHandle) override;
  HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9 *pRenderTarget) override;
  HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9 **ppRenderTarget) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9 *pNewZStencil) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9 **ppZStencilSurface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD Count, const D3DRECT *pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX *pMatrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9 *pViewport) override;
  HRESULT GetViewport(D3DVIEWPORT9 *pViewport) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD *pValue) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9 **ppSB) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(IDirect3DStateBlock9 **ppSB) override;
  HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9 **ppTexture) override;
  HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9 *pTexture) override;
  HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD *pValue) override;
  HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD *pValue) override;
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT SetScissorRect(const RECT *pRect) override;
  HRESULT GetScissorRect(RECT *pRect) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void *pVertexStreamZeroData,
                          UINT VertexStreamZeroStride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                 UINT PrimitiveCount, const void *pIndexData, D3DFORMAT IndexDataFormat,
                                 const void *pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
  HRESULT SetFVF(DWORD FVF) override;
  HRESULT GetFVF(DWORD *pFVF) override;
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 *pStreamData, UINT OffsetInBytes,
                          UINT Stride) override;
  HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 **ppStreamData, UINT *pOffsetInBytes,
                          UINT *pStride) override;
  // IDirect3DDevice9Ex
  HRESULT CheckDeviceState(HWND hDestinationWindow) override;
  HRESULT ResetEx(D3DPRESENT_PARAMETERS *pPresentationParameters,
                  D3DDISPLAYMODEEX *pFullscreenDisplayMode) override;

  // Test controls.
  void MarkLost();
  void SetPresentSink(TPresentSink ASink);
  void CallPresentSink(IDirect3DSurface9 *ASurface, HWND AWindow);
  TCore &Core() { return *FCore; }
  TCoreRef CoreRef() { return FCore; }
  bool Lost() const { return FLost; }
  // Applies one part of a state block (used by TStateBlock::Apply).
  void ApplyBlock(const TDeviceState &AState, const TStateMask &AMask);
  void CaptureBlock(TDeviceState &AState, const TStateMask &AMask);

protected:
  ~TDevice() override;

private:
  HRESULT BuildImplicit(D3DPRESENT_PARAMETERS *APP);
  void ReleaseImplicit();
  void SetDefaultStates();
  void ResetViewportToTarget();
  HRESULT DoDraw(D3DPRIMITIVETYPE AType, UINT ACount, const uint8_t *AData, size_t ADataSize, UINT AStride,
                 const void *AIndices, D3DFORMAT AIndexFormat, UINT AMinIndex, UINT ANumVertices);
  bool FillRasterState(TRasterState &AState, TRasterTargets &ATargets);

  TCoreRef FCore;
  ZRPtr<IDirect3D9> FD3D;
  UINT FAdapter;
  DWORD FFlags;
  bool FEx;
  D3DPRESENT_PARAMETERS FPP{};
  TSwapChain *FSwapChain = nullptr;  // implicit swap chain 0
  TSurface *FAutoDepth = nullptr;    // automatic depth-stencil
  ZRPtr<IDirect3DSurface9> FRenderTarget;
  ZRPtr<IDirect3DSurface9> FDepthStencil;
  TDeviceState FState;
  TStateBlock *FRecording = nullptr; // block being recorded (BeginStateBlock)
  bool FInScene = false;
  bool FLost = false;
  bool FLostReported = false;
  TPresentSink FSink;
  std::vector<TRasterVertex> FVertexScratch;
  std::vector<uint32_t> FIndexScratch;
};

TDevice *AsDevice(IDirect3DDevice9 *ADevice);
TSurface *AsSurface(IDirect3DSurface9 *ASurface);

// StretchRect, ColorFill and GetRenderTargetData work on surfaces only (D3D9Stretch.cpp).
HRESULT DoStretchRect(TCore &ACore, TSurface *ASrc, const RECT *ASrcRect, TSurface *ADst, const RECT *ADstRect,
                      D3DTEXTUREFILTERTYPE AFilter);
HRESULT DoColorFill(TSurface *ASurface, const RECT *ARect, D3DCOLOR AColor);
void FillRectColor(TSurface *ASurface, const RECT &ARect, D3DCOLOR AColor);
// Clear of ARect on the target (D3DCLEAR_TARGET) and the depth-stencil surface (ZBUFFER, STENCIL), each cut to
// its own size.
void ClearSurfaces(TSurface *ATarget, TSurface *ADepth, RECT ARect, DWORD AFlags, D3DCOLOR AColor, float AZ,
                   DWORD AStencil);

// The caps every adapter reports.
void FillCaps(UINT AAdapter, D3DCAPS9 &ACaps);

} // namespace SoftD3D9
