// The Direct3D 9 drawing device of the display engine and the small records it shares with every drawing
// unit: vertex layouts and their builders, the render-target stack entry, the image facts that travel with
// surfaces and textures, the process-wide ring of Direct3D error lines, colour constants, and the device
// manager with the two engine globals.
//
// A TZRDirectX never raises for a Direct3D failure: it collects the failure as a text line, marks itself
// invalid and lets the caller decide (the codec then draws through GDI).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/ZRRect.h"
#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Types.h"
#include "platform/win/SyncObjs.h"
#include "video/ZRImage.h"

class TZRDirectX;
class TZRDirectXResourceMgr;
class TZRDirectXManager;
// The DXVA2 video processor of a device; made and freed through TZRDirectXHooks by its own unit.
class TZRDXVAVideoProcessor;

// ---- Vertex layouts ------------------------------------------------------------------------------------------

#pragma pack(push, 1)
struct TZRVertexPositionRHW {
  float x, y, z, rhw;
};
struct TZRVertexPosition {
  float x, y, z;
};
struct TZRTexCoord2 {
  float u, v;
};
struct TZRTexCoord3 {
  float u, v, w;
};
// Already transformed: pixel positions (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1).
struct TZRScreenVertex {
  TZRVertexPositionRHW Position;
  uint32_t Color; // ARGB, alpha in the top byte
  TZRTexCoord2 Texture;
};
// Transformed by the world, view and projection matrices (D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1).
struct TZRScreenVertex_T {
  TZRVertexPosition Position;
  uint32_t Color;
  TZRTexCoord2 Texture;
};
// Three texture coordinates; its users set the vertex format.
struct TZRScreenVertex_T3 {
  TZRVertexPosition Position;
  uint32_t Color;
  TZRTexCoord3 Texture;
};
#pragma pack(pop)
static_assert(sizeof(TZRScreenVertex) == 28);
static_assert(sizeof(TZRScreenVertex_T) == 24);
static_assert(sizeof(TZRScreenVertex_T3) == 28);

constexpr DWORD ZRScreenVertexFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x144
constexpr DWORD ZRScreenVertexFVF_T = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;   // 0x142
static_assert(ZRScreenVertexFVF == 0x144 && ZRScreenVertexFVF_T == 0x142);

using TZRScreenVertexList = std::vector<TZRScreenVertex>;
using TZRScreenVertexList_T = std::vector<TZRScreenVertex_T>;
using TZRScreenVertexList_T3 = std::vector<TZRScreenVertex_T3>;
// A block of vertices that a caller allocates and passes by address.
using PZRScreenVertexArray = TZRScreenVertex *;
using TZRVectorArray = std::vector<D3DXVECTOR2>;
using TZRColorArray = std::vector<uint32_t>;
using PZRColorArray = TZRColorArray *;

// Four vertices in drawing order top left, top right, bottom right, bottom left; vertex i takes ATex[i] and
// AColor[i]. The right and bottom corners sit at left + width and top + height; rhw is 1.
std::array<TZRScreenVertex, 4> MakeScreenQuad(const TZRDXRect &ARect, const D3DXVECTOR2 &ATex0,
                                              const D3DXVECTOR2 &ATex1, const D3DXVECTOR2 &ATex2,
                                              const D3DXVECTOR2 &ATex3, uint32_t AColor0, uint32_t AColor1,
                                              uint32_t AColor2, uint32_t AColor3, float ADepth);
std::array<TZRScreenVertex_T, 4> MakeScreenQuad_T(const TZRDXRect &ARect, const D3DXVECTOR2 &ATex0,
                                                  const D3DXVECTOR2 &ATex1, const D3DXVECTOR2 &ATex2,
                                                  const D3DXVECTOR2 &ATex3, uint32_t AColor0, uint32_t AColor1,
                                                  uint32_t AColor2, uint32_t AColor3, float ADepth);
TZRScreenVertex MakeScreenVertex(const D3DXVECTOR2 &APos, const D3DXVECTOR2 &ATex, uint32_t AColor);
TZRScreenVertex_T MakeScreenVertex_T(const D3DXVECTOR2 &APos, const D3DXVECTOR2 &ATex, uint32_t AColor);
// AN + 1 entries: the unit circle in AN steps from angle 0, then one all-zero closing vertex that the
// circle drawing fills.
TZRScreenVertexList MakeCircleVertices(int32_t AN);
TZRScreenVertexList_T MakeCircleVertices_T(int32_t AN);
TZRScreenVertexList_T3 MakeCircleVertices_T3(int32_t AN);

D3DVIEWPORT9 ViewportFromRect(const TRect &ARect);
TZRDXRect DXRectFromViewport(const D3DVIEWPORT9 &AViewport);

// ---- Render-target stack entry -------------------------------------------------------------------------------

// The render target and depth-stencil surface that were current before an activation; holds a reference to
// each (either may be nil).
class TZRRTStackItem {
public:
  TZRRTStackItem(ZRPtr<IDirect3DSurface9> ASurface, ZRPtr<IDirect3DSurface9> ADepth)
      : FDepth(std::move(ADepth)), FSurface(std::move(ASurface)) {}
  ~TZRRTStackItem() {
    FSurface = nullptr;
    FDepth = nullptr;
  }
  const ZRPtr<IDirect3DSurface9> &Depth() const { return FDepth; }
  void SetDepth(ZRPtr<IDirect3DSurface9> AValue) { FDepth = std::move(AValue); }
  const ZRPtr<IDirect3DSurface9> &Surface() const { return FSurface; }
  void SetSurface(ZRPtr<IDirect3DSurface9> AValue) { FSurface = std::move(AValue); }

private:
  ZRPtr<IDirect3DSurface9> FDepth;
  ZRPtr<IDirect3DSurface9> FSurface;
};

// ---- Image facts carried with surfaces and textures ----------------------------------------------------------

// A picture's colour space in DXVA2 terms: nominal ranges (0 unknown, 1 full 0-255, 2 studio 16-235) and
// transfer matrices (0 unknown, 1 BT.709, 2 BT.601, 3 SMPTE 240M).
struct TZRDXVAColorSpaceData {
  uint32_t InputRange = 0;
  uint32_t InputTransferMatrix = 0;
  uint32_t OutputRange = 2;
  uint32_t OutputTransferMatrix = 0;
  void SetDefaults();
  // From the picture's ffmpeg frame; nothing for nil or a picture without one.
  void FillFromImage(const ZRPtr<IZRImage> &AImage);
};

struct TZRAdditionalImageData {
  TZRRotationType RotationType = rt0;
  TZRDXVAColorSpaceData ColorSpaceData;
  void SetDefaults();
  // The picture's rotation and colour space; nothing for nil.
  void FillFromImage(const ZRPtr<IZRImage> &AImage);
};

// ---- Colours -------------------------------------------------------------------------------------------------

constexpr uint32_t DXColorRed = 0xFFFF0000;
constexpr uint32_t DXColorWhite = 0xFFFFFFFF;
constexpr uint32_t DXColorGreen = 0xFF00FF00;
constexpr uint32_t DXColorYellow = 0xFFC8C800;
constexpr uint32_t DXColorRedHalf = 0x80FF0000;
constexpr uint32_t DXColorGreenHalf = 0x8000FF00;
constexpr uint32_t DXColorYellowHalf = 0x80C8C800;

// The overlay colours between which alarms blend (normal at 0 %, alarm at 100 %).
constexpr D3DCOLORVALUE NormalFillColor{0.0f, 200.0f / 255.0f, 0.0f, 96.0f / 255.0f};
constexpr D3DCOLORVALUE AlarmFillColor{1.0f, 0.0f, 0.0f, 0.5f};
constexpr D3DCOLORVALUE NormalBorderColor{0.0f, 200.0f / 255.0f, 0.0f, 0.5f};
constexpr D3DCOLORVALUE AlarmBorderColor{1.0f, 0.0f, 0.0f, 0.5f};

// ---- Direct3D error ring -------------------------------------------------------------------------------------

// The name of a Direct3D result code ("D3DERR_INVALIDCALL").
std::string DirectXErrorName(HRESULT AResult);
// Keeps "DirectX Error. Proc = <caller> \ <reporter>; Msg = <name>" for a failure that is not reported
// otherwise. The ring holds ten lines; storing the tenth writes all of them to the debug log. Safe to call
// from any thread.
void LogDirectXError(HRESULT AResult);
// Writes the kept lines to the debug log, oldest first, and empties the ring.
void FlushDirectXErrors();
// Lines kept now (for tests).
int32_t DirectXErrorCount();

// ---- D3DX text -----------------------------------------------------------------------------------------------

// DrawTextW of the font with the UTF-8 text; the result is the text height.
INT D3DXFontDrawText(ID3DXFont *AFont, ID3DXSprite *ASprite, const std::string &AText, RECT *ARect,
                     DWORD AFormat, D3DCOLOR AColor);
INT D3DXFontDrawText(ID3DXFont *AFont, ID3DXSprite *ASprite, const std::string &AText, DWORD AFormat,
                     D3DCOLOR AColor);

// ---- Engine seams --------------------------------------------------------------------------------------------

// How the engine makes its Direct3D objects (devices and the features check): AEx asks for the 9Ex object,
// which may be nil. The default calls the platform's Direct3DCreate9Ex and Direct3DCreate9; tests install a
// factory to present an adapter with other capabilities. nullptr restores the default.
using TZRDirect3DFactory = std::function<ZRPtr<IDirect3D9>(bool AEx)>;
void SetDirect3DFactory(TZRDirect3DFactory AFactory);
ZRPtr<IDirect3D9> CreateDirect3DObject(bool AEx);

// Work that other units do for a device. Each unit installs its routine at start-up; a routine left empty is
// skipped, so a device then has no video processor, no hardware decoder device, and no status, branding or
// global textures (their IDs keep 0).
struct TZRDirectXHooks {
  // The DXVA2 video processor for the device and formats; nil when the adapter has none that fits.
  TZRDXVAVideoProcessor *(*CreateVideoProcessor)(IDirect3DDevice9 *ADevice, D3DFORMAT ABackBufferFormat,
                                                 D3DFORMAT ASurfaceFormat) = nullptr;
  void (*FreeVideoProcessor)(TZRDXVAVideoProcessor *AProcessor) = nullptr;
  // The hardware decoder device of an adapter (subsystem 3); nil when it declines.
  ZRPtr<IInterface> (*CreateGPUDecoderDevice)(int32_t AAdapter, IDirect3D9 *AD3D9,
                                              IDirect3DDevice9 *ADevice) = nullptr;
  // The status and branding textures (ALoadTextures as given to the device) and the three global textures.
  void (*LoadBrandingTextures)(TZRDirectX &ADevice, bool ALoadTextures) = nullptr;
  void (*LoadGlobalTextures)(TZRDirectX &ADevice) = nullptr;
};
// Replaces the hooks and returns the previous ones.
TZRDirectXHooks SetDirectXHooks(const TZRDirectXHooks &AHooks);
TZRDirectXHooks GetDirectXHooks();

// Process-wide switch: when set, devices make no video processor. The codec sets it before it creates its
// device.
extern std::atomic<bool> DisableDXVAVideoProcessor;

// ---- Device events -------------------------------------------------------------------------------------------

// A method bound to an object: the function and the object it runs on. Two events are equal when both are.
struct TZRDeviceEvent {
  void *Data = nullptr;
  void (*Code)(void *AData, TZRDirectX *ADevice) = nullptr;
  explicit operator bool() const { return Code != nullptr; }
  bool operator==(const TZRDeviceEvent &) const = default;
  void operator()(TZRDirectX *ADevice) const { Code(Data, ADevice); }
};
struct TZROnChangeScale {
  void *Data = nullptr;
  void (*Code)(void *AData, TZRDirectX *ADevice, double AScale) = nullptr;
  explicit operator bool() const { return Code != nullptr; }
  bool operator==(const TZROnChangeScale &) const = default;
  void operator()(TZRDirectX *ADevice, double AScale) const { Code(Data, ADevice, AScale); }
};
// MakeDeviceEvent<&T::OnLost>(object), MakeScaleEvent<&T::OnScale>(object).
template <auto AMethod, class T> TZRDeviceEvent MakeDeviceEvent(T *AObject) {
  return {AObject, [](void *AData, TZRDirectX *ADevice) { (static_cast<T *>(AData)->*AMethod)(ADevice); }};
}
template <auto AMethod, class T> TZROnChangeScale MakeScaleEvent(T *AObject) {
  return {AObject, [](void *AData, TZRDirectX *ADevice, double AScale) {
            (static_cast<T *>(AData)->*AMethod)(ADevice, AScale);
          }};
}

// ---- The device ----------------------------------------------------------------------------------------------

enum TZRDirectXLostResult : uint8_t { dxNoReset, dxResetOk, dxResetFail };
enum TZRGlobalTextures : uint8_t { gtJumpWhenAppear, gtJumpWhenStopped, gtStop };
using TZRGlobalTextureList = std::array<int32_t, 3>;
using TZRScaleCacheArray = std::array<double, 512>;

class TZRDirectX {
public:
  struct TZRDeviceEvents {
    TZRDeviceEvent OnLost;
    TZRDeviceEvent OnReset;
    TZRDeviceEvent OnDestroy;
    TZROnChangeScale OnScale;
    bool operator==(const TZRDeviceEvents &) const = default;
  };
  // The render-state values that the setters remember.
  struct TZRDeviceProperties {
    uint32_t FBlendOp = 0;
    uint32_t FDestBlend = 0;
    uint32_t FAlphaFunc = 0;
    uint32_t FTextureAddressMode = 0;
  };

  // Builds the device on adapter AAdapter for the window of AOwner (the desktop window without one). Never
  // raises for a Direct3D failure: read Valid and Errors afterwards. With ACreateScreenSize the back buffer
  // covers the largest monitor width and height; otherwise AWidth x AHeight.
  TZRDirectX(TWinControl *AOwner, int32_t AAdapter, const std::string &AName, bool ACreateScreenSize,
             int32_t AWidth, int32_t AHeight, bool ALockableBackbuffer, bool ALoadTextures);
  ~TZRDirectX();
  TZRDirectX(const TZRDirectX &) = delete;
  TZRDirectX &operator=(const TZRDirectX &) = delete;

  // Users count themselves in and out; the count informs the device manager and frees nothing by itself.
  int32_t GetReferenceCount() const { return FReferenceCount.load(); }
  void AddRef() { FReferenceCount.fetch_add(1); }
  void ReleaseRef() { FReferenceCount.fetch_sub(1); }
  // The device's critical section, with a nesting count; held around a reset.
  void Lock();
  void UnLock();
  int32_t LockedResource() const { return FLockedResource.load(); }

  const std::string &Name() const { return FName; }
  IDirect3D9 *D3D9() const { return FD3D9.Get(); }
  TWinControl *Owner() const { return FOwner; }
  int32_t Adapter() const { return FAdapter; }
  IDirect3DDevice9 *D3DDevice() const { return FD3DDevice.Get(); }
  IDirect3DSurface9 *BackBuffer() const { return FBackBuffer.Get(); }
  const D3DPRESENT_PARAMETERS &PresentParameters() const { return FPresentParameters; }
  const D3DVIEWPORT9 &DefaultViewPort() const { return FDefaultViewPort; }
  ID3DXSprite *TextSprite() const { return FTextSprite.Get(); }
  const D3DXMATRIX &IdMatrix() const { return FIDMatrix; }
  bool IsD3DEx() const { return FIsD3DEx; }
  const std::string &TargetMonitorHandle() const { return FTargetMonitorHandle; }
  float DepthValue() const { return FDepthValue; }
  void SetDepthValue(float AValue) { FDepthValue = AValue; }
  int32_t FontHeight() const { return FFontHeight; }
  int32_t DefaultFont() const { return FFontID; }
  int32_t DirectXFont() const { return FDirectXFontID; }
  int32_t MapFontID() const { return FMapFontID; }
  int32_t WriteFont() const { return FWriteFontID; }
  void SetWriteFont(int32_t AValue) { FWriteFontID = AValue; }
  double CurrentScale() const { return FCurrentScale; }
  const TZRScaleCacheArray &ScaleCache() const { return FScaleCache; }
  // Valid after creation unless a creation step failed, Direct3D cannot be used for monitoring, or the last
  // reset failed.
  bool Valid() const { return FValid && !FResetFailed; }
  const std::string &Errors() const { return FErrors; }
  // Errors without the "  • " markers.
  std::string FormattedErrors() const;
  TZRDXVAVideoProcessor *DXVAVideoProcessor() const { return FDXVAVideoProcessor; }
  const ZRPtr<IInterface> &GPUDecoderDevice() const { return FGPUDecoderDevice; }
  const TZRGlobalTextureList &GlobalTextures() const { return FGlobalTextures; }
  const TZRDeviceProperties &DeviceProperties() const { return FDeviceProperties; }
  int32_t ActivatedSwapChainID() const { return FActivatedSwapChainID; }
  const TZRScreenVertexList &Circle() const { return FCircle; }
  const TZRScreenVertexList_T &CircleM() const { return FCircleM; }

  int32_t CameraWaitForTextureID() const { return FWaitForTextureID; }
  int32_t CameraNoDataTextureID() const { return FNoDataTextureID; }
  int32_t CameraNoImageTextureID() const { return FNoImageTextureID; }
  int32_t CameraLostTextureID() const { return FCamLostTextureID; }
  int32_t ServerLostTextureID() const { return FServerLostTextureID; }
  int32_t PrivacyZoneTextureID() const { return FPrivacyTextureID; }
  int32_t ObsoleteTextureID() const { return FObsoleteTextureID; }
  int32_t PrevHObsoleteTextureID() const { return FPrevHObsoleteTextureID; }
  int32_t PrevVObsoleteTextureID() const { return FPrevVObsoleteTextureID; }
  int32_t KorvaneTextureID() const { return FKorvaneLogoID; }
  void SetKorvaneTextureID(int32_t AValue) { FKorvaneLogoID = AValue; }
  int32_t EPTZStatusID() const { return FEPTZStatusID; }
  int32_t DPTZStatusID() const { return FDPTZStatusID; }
  int32_t RunningManID() const { return FRunningManID; }
  int32_t ReducedFPSStatusID() const { return FReducedFPSStatusID; }
  int32_t RecordingStatusID() const { return FRecordingStatusID; }
  int32_t PeopleID() const { return FPeopleID; }
  int32_t TrashID() const { return FTrashID; }
  int32_t TrafficStripeTextureID() const { return FTrafficStripeTextureID; }
  int32_t QVMPanelLogoID() const { return FQVMPanelLogoID; }
  TSize QVMPanelLogoSize() const { return FQVMPanelLogoSize; }

  // Render-state setters; each reaches the device at once. They need a created Direct3D device.
  void SetTexture(int32_t ATextureID);
  void SetFilter(bool AValue);
  void SetAlphaTest(bool AValue);
  void SetAlphaFunc(uint32_t AValue);
  void SetAlphaBlend(bool AValue);
  void SetDestBlend(uint32_t AValue);
  void SetBlendOp(uint32_t AValue);
  void SetTextureAddressMode(uint32_t AValue);

  // Registrations are kept in order; the same handlers may be registered several times.
  void RegisterDeviceEvent(TZRDeviceEvent AOnDestroy, TZRDeviceEvent AOnLost, TZRDeviceEvent AOnReset,
                           TZROnChangeScale AOnScaleChange);
  // Removes the first registration with the same four handlers (method and object of each).
  void UnRegisterDeviceEvent(TZRDeviceEvent AOnDestroy, TZRDeviceEvent AOnLost, TZRDeviceEvent AOnReset,
                             TZROnChangeScale AOnScaleChange);
  const std::vector<TZRDeviceEvents> &DeviceEvents() const { return FDeviceEvents; }

  // A new factor (beyond 1E-12 relative) rebuilds the scale cache, re-creates the fonts in the resource
  // manager and calls every OnScale handler.
  void UpdateScaleFactor(double AScaleFactor);

  // The adapter's pixel-shader version (the name keeps the class library's spelling).
  DWORD PixelShaderVesrion() const { return FCaps.PixelShaderVersion; }
  bool IsYUVColorCorrectionAvailable() const { return FDXVAVideoProcessor != nullptr; }
  D3DADAPTER_IDENTIFIER9 GetAdapterID(int32_t AAdapterIndex) const;
  // Free local video memory of the primary display adapter; 0 when it cannot be had.
  int64_t GetAvailVideoMemory() const;
  // Asks subsystem 3 for the adapter's hardware decoder device; true when one exists.
  bool InitHWDecodeSupport();
  // Saves the glyph cache of every fast font of the resource manager as ADir/"Cache-<record index>".
  void DebugSaveFontCaches(const std::string &ADir);

  // ---- Lost device, reset and presentation

  // dxNoReset without a device or when the device is fine; otherwise the reset handling runs: dxResetFail
  // when it failed (or the device stays lost), dxResetOk when the device was reset.
  TZRDirectXLostResult TestLost();
  // TestCooperativeLevel fails. The device must exist.
  bool IsDirectXLost();
  // Presents the frame (through the activated swap chain when there is one) unless the device is lost and
  // cannot be reset now.
  void Present(const TRect *pSourceRect, const TRect *pDestRect, HWND hDestWindowOverride,
               const RGNDATA *pDirtyRegion);

private:
  friend class TZRDirectXTextureLoader; // fills the status, branding and global texture IDs

  void AddError(const std::string &AText);
  void AddError(const std::string &AText, HRESULT AResult);
  void FillScaleCache();
  void SetDefaultStates();
  void CreateVideoProcessor();
  void FreeVideoProcessor();
  void DoDestroyDevice();

  HRESULT ResetDevice();
  bool IsTargetMonitorPresent();
  void UpdateScreenSize();
  void DoLostDevice();
  void DoResetDevice();

  // identity
  std::string FName;
  TWinControl *FOwner = nullptr;
  int32_t FAdapter = 0;
  std::string FTargetMonitorHandle;
  // Direct3D objects
  ZRPtr<IDirect3D9> FD3D9;
  ZRPtr<IDirect3DDevice9> FD3DDevice;
  bool FIsD3DEx = false;
  D3DCAPS9 FCaps{};
  D3DPRESENT_PARAMETERS FPresentParameters{};
  ZRPtr<IDirect3DSurface9> FBackBuffer;
  D3DVIEWPORT9 FDefaultViewPort{};
  ZRPtr<ID3DXSprite> FTextSprite;
  D3DXMATRIX FIDMatrix;
  TZRDXVAVideoProcessor *FDXVAVideoProcessor = nullptr;
  ZRPtr<IInterface> FGPUDecoderDevice;
  // Whether a hardware decoder device was released for a loss, so the reset makes a new one.
  bool FHadGPUDecoderDevice = false;
  // state
  bool FValid = false;
  bool FResetFailed = false;
  std::string FErrors;
  CRITICAL_SECTION FLock;
  std::atomic<int32_t> FLockedResource{0};
  std::atomic<int32_t> FReferenceCount{0};
  bool FCreateScreenSize = false;
  bool FDisableDepthBuffering = false;
  int32_t FActivatedSwapChainID = -1;
  ZRPtr<TZRObjectList<TZRRTStackItem *>> FRenderTargetStack;
  // text
  int32_t FFontHeight = 0;
  int32_t FDirectXFontID = -1;
  int32_t FFontID = -1;
  int32_t FMapFontID = -1;
  int32_t FWriteFontID = -1;
  // drawing
  TZRScreenVertexList FCircle;
  TZRScreenVertexList_T FCircleM;
  TPoint FCircleCenter{};
  TPoint FCircleCenterM{};
  float FDepthValue = 0;
  // scale
  double FCurrentScale = 1.0;
  TZRScaleCacheArray FScaleCache{};
  TZRDeviceProperties FDeviceProperties;
  std::vector<TZRDeviceEvents> FDeviceEvents;
  // texture IDs of the resource manager (0 until their unit makes them)
  int32_t FWaitForTextureID = 0, FNoDataTextureID = 0, FNoImageTextureID = 0, FCamLostTextureID = 0;
  int32_t FServerLostTextureID = 0, FPrivacyTextureID = 0, FObsoleteTextureID = 0;
  int32_t FPrevHObsoleteTextureID = 0, FPrevVObsoleteTextureID = 0;
  int32_t FKorvaneLogoID = 0, FEPTZStatusID = 0, FDPTZStatusID = 0, FRunningManID = 0;
  int32_t FReducedFPSStatusID = 0, FRecordingStatusID = 0, FPeopleID = 0, FTrashID = 0;
  int32_t FTrafficStripeTextureID = 0, FQVMPanelLogoID = 0;
  TSize FQVMPanelLogoSize{};
  TZRGlobalTextureList FGlobalTextures{};
};

// ---- Device manager and engine globals -----------------------------------------------------------------------

// One device per adapter (the monitor number used as the Direct3D adapter ordinal), handed to every user.
class TZRDirectXManager {
public:
  TZRDirectXManager();
  // Frees every device, then writes out the DirectX error ring.
  ~TZRDirectXManager();
  TZRDirectXManager(const TZRDirectXManager &) = delete;
  TZRDirectXManager &operator=(const TZRDirectXManager &) = delete;

  TZRDirectX *Primary() const { return FPrimary.load(); }
  void SetPrimary(TZRDirectX *AValue) { FPrimary.store(AValue); }

  // Creates the adapter's device (named "DirectX" + adapter, screen-sized back buffer, textures), stored
  // even when invalid; for an existing device runs TestLost and counts one more user.
  void CreateDirectX(int32_t AAdapter, TWinControl *AControl, bool ALockableBackbuffer);
  // Stores a device under its adapter (the manager then owns it).
  void AddDirectX(TZRDirectX *ADirectX, bool ASetAsPrimary);
  // With fewer than two users the device is freed; otherwise one user is counted out.
  void DeleteDirectX(int32_t AAdapter);
  // Frees the first device owned by AControl whatever its count; a freed primary is replaced by the first
  // remaining device.
  void DeleteDirectX(TWinControl *AControl);
  void UpdateScaleFactor(int32_t AAdapter, double AScaleFactor);
  // Raise Exception "DirectX not found" when there is none.
  TZRDirectX *GetDirectXByMonitorIndex(int32_t AIndex);
  TZRDirectX *GetDirectXByControl(TWinControl *AControl);
  int32_t Count();

private:
  std::atomic<TZRDirectX *> FPrimary{nullptr};
  ZRPtr<TZRObjectList<int32_t, TZRDirectX *>> FDirectXList;
};

extern TZRDirectXResourceMgr *DirectXResourceMgr;
extern TZRDirectXManager *DirectXManager;

// The resource manager, then the device manager; returns the device manager. Also installs the engine's
// primary device as the one on which hardware pictures are copied.
TZRDirectXManager *CreateDirectXEngine();
// The device manager first, then the resource manager; each global is cleared before its object goes.
void DestroyDirectXEngine();
// The hardware decoder device of the adapter's device with a reference for the caller; nil for a negative
// index. Raises "DirectX not found" when no device exists for the adapter.
ZRPtr<IInterface> GetGPUDecoderDeviceByMonitor(int32_t AIndex);
