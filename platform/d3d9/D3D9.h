// The Direct3D 9 interfaces of the software device: the factory, the device (and its 9Ex form), surfaces,
// textures, vertex buffers, state blocks and swap chains. Only the methods that the display engine calls are
// declared; their names, arguments and results follow Direct3D 9.
#pragma once
#include "platform/d3d9/D3D9Types.h"
#include "platform/win/Interface.h"

// Declares the abstract calls through which a renderer drives the device: a factory creates it,
// and the device creates surfaces, textures, vertex buffers, state blocks and extra swap chains.
// Drawing combines the states, textures and vertex data set on the device and writes to its render
// target, which a present then shows. Objects come back through pointer arguments, by the Direct3D
// convention with a reference that the caller releases. The interfaces refer to one another, hence
// the forward declarations.
class IDirect3D9;
class IDirect3DDevice9;
class IDirect3DSurface9;
class IDirect3DBaseTexture9;
class IDirect3DTexture9;
class IDirect3DVertexBuffer9;
class IDirect3DStateBlock9;
class IDirect3DSwapChain9;

// Virtual inheritance gives an object one shared base part however many interfaces it implements.
// The price is that static_cast cannot go down from here to a surface or texture; that takes a
// run-time cast or an interface query.
class IDirect3DResource9 : public virtual IInterface {
public:
  // Each derived interface declares its own IID, which hides this one. Without it, the derived
  // name would silently resolve to the base's identifier and a query would ask for the wrong
  // interface.
  static constexpr TGUID IID = TGUID::Parse("{05EEC05D-8F7D-4362-B999-D1BAF357C704}");
  virtual HRESULT GetDevice(IDirect3DDevice9 **ppDevice) = 0;
  virtual D3DRESOURCETYPE GetType() = 0;
};

class IDirect3DSurface9 : public virtual IDirect3DResource9 {
public:
  static constexpr TGUID IID = TGUID::Parse("{0CFBAF3A-9FF6-429A-99B3-A2796AF8B89B}");
  // The texture or swap chain the surface belongs to, when asked for that interface.
  virtual HRESULT GetContainer(REFIID riid, void **ppContainer) = 0;
  virtual HRESULT GetDesc(D3DSURFACE_DESC *pDesc) = 0;
  // A null pRect locks the whole surface. Rows must be stepped by the returned pitch, which can
  // exceed width times pixel size: with a pitch of 512 and 32-bit pixels, pixel (10, 2) lies at
  // byte 2 * 512 + 10 * 4 = 1064.
  virtual HRESULT LockRect(D3DLOCKED_RECT *pLockedRect, const RECT *pRect, DWORD Flags) = 0;
  // Ends the access that LockRect opened; the pointer it returned must not be used after this.
  virtual HRESULT UnlockRect() = 0;
  // A 32-bit top-down BGRA view of the surface for GDI drawing; written back on ReleaseDC.
  virtual HRESULT GetDC(HDC *phdc) = 0;
  virtual HRESULT ReleaseDC(HDC hdc) = 0;
};

class IDirect3DBaseTexture9 : public virtual IDirect3DResource9 {
public:
  static constexpr TGUID IID = TGUID::Parse("{580CA87E-1D3C-4D54-991D-B7D3E3C298CE}");
  virtual DWORD GetLevelCount() = 0;
  virtual void GenerateMipSubLevels() = 0;
};

class IDirect3DTexture9 : public virtual IDirect3DBaseTexture9 {
public:
  static constexpr TGUID IID = TGUID::Parse("{85C31227-3DE5-4F00-9B3A-F11AC38C18B5}");
  // Level sizes halve and stop at 1: a 256x64 texture has a 32x8 level 3 and a 2x1 level 7.
  virtual HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC *pDesc) = 0;
  // The surface is a view of the level's own pixels, not a copy, so writing through it changes the
  // texture.
  virtual HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9 **ppSurfaceLevel) = 0;
  virtual HRESULT LockRect(UINT Level, D3DLOCKED_RECT *pLockedRect, const RECT *pRect, DWORD Flags) = 0;
  virtual HRESULT UnlockRect(UINT Level) = 0;
  virtual HRESULT AddDirtyRect(const RECT *pDirtyRect) = 0;
};

class IDirect3DVertexBuffer9 : public virtual IDirect3DResource9 {
public:
  static constexpr TGUID IID = TGUID::Parse("{B64BB1B5-FD70-4DF6-BF91-19D0A12455E3}");
  // Offset and size are in bytes, and the returned pointer already includes the offset. Zero for
  // both locks the whole buffer.
  virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void **ppbData, DWORD Flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC *pDesc) = 0;
};

class IDirect3DStateBlock9 : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{B07C4FE5-310D-4BA8-A23C-4F0F206F218B}");
  virtual HRESULT GetDevice(IDirect3DDevice9 **ppDevice) = 0;
  // Capture re-reads the current values of the states the block holds; Apply sets them on the device.
  virtual HRESULT Capture() = 0;
  virtual HRESULT Apply() = 0;
};

class IDirect3DSwapChain9 : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{794950F2-ADFC-458A-905E-10A10B0B503B}");
  // Null rectangles mean the whole area and a null window override the chain's own window. Unlike
  // the device's Present, this one takes flags.
  virtual HRESULT Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                          const RGNDATA *pDirtyRegion, DWORD dwFlags) = 0;
  virtual HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9 **ppBackBuffer) = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9 **ppDevice) = 0;
  virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS *pPresentationParameters) = 0;
};

class IDirect3DDevice9 : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{D0223B96-BF7A-43FD-92BD-A43B0D82B9EB}");
  // Tells a lost device from one that is ready for Reset; the two failure codes need different
  // handling, so testing only for success is not enough.
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual UINT GetAvailableTextureMem() = 0;
  virtual HRESULT EvictManagedResources() = 0;
  virtual HRESULT GetDirect3D(IDirect3D9 **ppD3D9) = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9 *pCaps) = 0;
  virtual HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *pMode) = 0;
  // The parameters are not const because the call can write back values it chose, such as a back
  // buffer size given as zero.
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pPresentationParameters,
                                            IDirect3DSwapChain9 **pSwapChain) = 0;
  // Index 0 is the chain created with the device; additional chains follow it.
  virtual HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9 **pSwapChain) = 0;
  virtual UINT GetNumberOfSwapChains() = 0;
  // Default-pool resources, extra swap chains and held back buffer references must be released
  // first, or the reset fails. Device states return to their defaults, so the caller sets them
  // again.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS *pPresentationParameters) = 0;
  virtual HRESULT Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                          const RGNDATA *pDirtyRegion) = 0;
  virtual HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                IDirect3DSurface9 **ppBackBuffer) = 0;
  // Levels of 0 asks for the full chain down to 1x1: 256x64 gives nine levels.
  virtual HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                IDirect3DTexture9 **ppTexture, HANDLE *pSharedHandle) = 0;
  virtual HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                     IDirect3DVertexBuffer9 **ppVertexBuffer, HANDLE *pSharedHandle) = 0;
  virtual HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                     DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9 **ppSurface,
                                     HANDLE *pSharedHandle) = 0;
  virtual HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                            D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                            BOOL Discard, IDirect3DSurface9 **ppSurface, HANDLE *pSharedHandle) = 0;
  // Copies pixels into a system-memory surface of the same size and format, the way to read a
  // target that cannot be locked.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9 *pRenderTarget, IDirect3DSurface9 *pDestSurface) = 0;
  virtual HRESULT StretchRect(IDirect3DSurface9 *pSourceSurface, const RECT *pSourceRect,
                              IDirect3DSurface9 *pDestSurface, const RECT *pDestRect,
                              D3DTEXTUREFILTERTYPE Filter) = 0;
  virtual HRESULT ColorFill(IDirect3DSurface9 *pSurface, const RECT *pRect, D3DCOLOR color) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                              IDirect3DSurface9 **ppSurface, HANDLE *pSharedHandle) = 0;
  // Setting target 0 also resets the viewport to the whole target, so a custom viewport must be
  // set after this call, not before.
  virtual HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9 *pRenderTarget) = 0;
  virtual HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9 **ppRenderTarget) = 0;
  // Null detaches the depth buffer.
  virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9 *pNewZStencil) = 0;
  virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9 **ppZStencilSurface) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  // A Count of 0 with null pRects clears the whole viewport, not necessarily the whole target.
  virtual HRESULT Clear(DWORD Count, const D3DRECT *pRects, DWORD Flags, D3DCOLOR Color, float Z,
                        DWORD Stencil) = 0;
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX *pMatrix) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9 *pViewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9 *pViewport) = 0;
  // Float-valued states travel as their bit pattern: 1.0f is passed as 0x3F800000, not as the
  // integer 1.
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD *pValue) = 0;
  virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9 **ppSB) = 0;
  // Until EndStateBlock, state-setting calls are recorded into the block instead of being applied
  // to the device.
  virtual HRESULT BeginStateBlock() = 0;
  virtual HRESULT EndStateBlock(IDirect3DStateBlock9 **ppSB) = 0;
  virtual HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9 **ppTexture) = 0;
  // Null unbinds the stage. A bound texture stays referenced by the device, so releasing the
  // caller's pointer alone does not free it.
  virtual HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9 *pTexture) = 0;
  virtual HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD *pValue) = 0;
  virtual HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) = 0;
  virtual HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD *pValue) = 0;
  virtual HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) = 0;
  // Takes effect only while the scissor-test render state is on.
  virtual HRESULT SetScissorRect(const RECT *pRect) = 0;
  virtual HRESULT GetScissorRect(RECT *pRect) = 0;
  // Counts primitives, not vertices: two triangles read six vertices as a list but four as a
  // strip.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) = 0;
  // Reads vertices straight from the caller's memory and leaves stream 0 unset, so a later
  // DrawPrimitive needs SetStreamSource again.
  virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                  const void *pVertexStreamZeroData, UINT VertexStreamZeroStride) = 0;
  // IndexDataFormat says whether the indices are 16 or 32 bits wide and must match the data behind
  // pIndexData.
  virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                         UINT PrimitiveCount, const void *pIndexData,
                                         D3DFORMAT IndexDataFormat, const void *pVertexStreamZeroData,
                                         UINT VertexStreamZeroStride) = 0;
  // The format must agree with the stride used for drawing: a transformed position (16 bytes), a
  // diffuse colour (4) and one two-float texture coordinate (8) make 28.
  virtual HRESULT SetFVF(DWORD FVF) = 0;
  virtual HRESULT GetFVF(DWORD *pFVF) = 0;
  virtual HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 *pStreamData, UINT OffsetInBytes,
                                  UINT Stride) = 0;
  // The returned buffer carries a new reference, so code that saves and restores the stream must
  // release it afterwards.
  virtual HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 **ppStreamData,
                                  UINT *pOffsetInBytes, UINT *pStride) = 0;
};

class IDirect3DDevice9Ex : public virtual IDirect3DDevice9 {
public:
  static constexpr TGUID IID = TGUID::Parse("{B18B10CE-2649-405A-870F-95F777D4313A}");
  virtual HRESULT CheckDeviceState(HWND hDestinationWindow) = 0;
  // The display mode is null for a windowed device.
  virtual HRESULT ResetEx(D3DPRESENT_PARAMETERS *pPresentationParameters,
                          D3DDISPLAYMODEEX *pFullscreenDisplayMode) = 0;
};

class IDirect3D9 : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{81BDCBCA-64D4-426D-AE8D-AD0147F4275C}");
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9 *pIdentifier) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE *pMode) = 0;
  // This and the other checks return an HRESULT, where success is 0; used directly as a condition,
  // the answer would be inverted.
  virtual HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                  D3DFORMAT BackBufferFormat, BOOL bWindowed) = 0;
  virtual HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) = 0;
  virtual HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) = 0;
  virtual HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                              D3DFORMAT TargetFormat) = 0;
  virtual HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9 *pCaps) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT Adapter) = 0;
  // The presentation parameters are in and out, as for Reset.
  virtual HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS *pPresentationParameters,
                               IDirect3DDevice9 **ppReturnedDeviceInterface) = 0;
};

class IDirect3D9Ex : public virtual IDirect3D9 {
public:
  static constexpr TGUID IID = TGUID::Parse("{02177241-69FC-400C-8FF1-93A44DF6861D}");
  // Returns the extended interface directly, which converts implicitly to IDirect3DDevice9 where
  // the plain one is wanted.
  virtual HRESULT CreateDeviceEx(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                 D3DPRESENT_PARAMETERS *pPresentationParameters,
                                 D3DDISPLAYMODEEX *pFullscreenDisplayMode,
                                 IDirect3DDevice9Ex **ppReturnedDeviceInterface) = 0;
};

// The factory. Returns a new object with one reference (the caller releases it), or null for an SDK version
// the device does not know.
IDirect3D9 *Direct3DCreate9(UINT SDKVersion);
// The 9Ex factory answers only while the 9Ex switch of SoftD3D9.h is on (off by default).
HRESULT Direct3DCreate9Ex(UINT SDKVersion, IDirect3D9Ex **ppD3D);
