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
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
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
class TBitmap; // platform/text/Graphics.h: pictures that render targets, surfaces and textures are made from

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
// each (either may be nil). Whether closing a surface activation sets Depth again is the device's flag of the
// latest surface activation, not the entry's.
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
// The names are those of the two frames above StoreDirectXError. LogDirectXError is always inlined into the
// reporting procedure, and the empty statement after its call keeps that call from becoming a jump that
// would leave no frame of the reporter.
__attribute__((noinline)) void StoreDirectXError(HRESULT AResult);
__attribute__((always_inline)) inline void LogDirectXError(HRESULT AResult) {
  StoreDirectXError(AResult);
  asm volatile("");
}
// Writes the kept lines to the debug log, oldest first, and empties the ring.
void FlushDirectXErrors();
// Lines kept now (for tests).
int32_t DirectXErrorCount();

// ---- D3DX text -----------------------------------------------------------------------------------------------

using TRectArray = std::vector<TRect>;
// The colours of RenderText: white text on a dark grey, translucent box with a grey outline.
constexpr uint32_t ZRTextColor = 0xFFFFFFFF;
constexpr uint32_t ZRTextBackColor = 0xA0202020;
constexpr uint32_t ZRTextBorderColor = 0xFF606060;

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
    // Order of registration, unique for the device's life: an event walk finds the records that are still
    // registered by it. Not part of what a registration is.
    uint64_t Serial = 0;
    bool operator==(const TZRDeviceEvents &AOther) const {
      return OnLost == AOther.OnLost && OnReset == AOther.OnReset && OnDestroy == AOther.OnDestroy &&
             OnScale == AOther.OnScale;
    }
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
  // Which device this is (no two devices of a process share a serial), and how often it was lost: what keeps
  // resources made on it from one frame to another checks before using them again, since a loss takes the
  // contents of its default-pool textures.
  uint64_t Serial() const { return FSerial; }
  uint32_t Losses() const { return FLosses.load(); }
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
  // The decoder threads ask for it while the drawing thread may release or remake it (a reset): it is read and
  // written under a lock of its own, and each reader gets a reference.
  ZRPtr<IInterface> GPUDecoderDevice() const;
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

  // ---- Drawing: screen-space primitives, textured rectangles, transformed drawing, stencil passes
  //
  // Each operation draws at once on the current render target with DrawPrimitiveUP or DrawIndexedPrimitiveUP
  // from vertices in memory, between the caller's BeginScene and EndScene; Direct3D results are not checked.
  // They need a created Direct3D device. Vertices get z = DepthValue unless an argument gives the depth. Input that describes no shape draws
  // nothing and changes no state: fewer than 3 polygon points, fewer colours than points (or than 4 corners),
  // an index count below 3 or not a multiple of 3, an index not below the point count, fewer than 8 arrow
  // points, fewer than 3 circle segments, a zero-length thick line or arrow.
  //
  // Texture: "unbinds" operations clear stage 0 first; the others leave it as the caller set it (through
  // SetTexture), so flat colour needs SetTexture(-1) first. Culling: operations that switch it off set it back
  // to CCW afterwards, also when the draw raises.

  // Screen space: TZRScreenVertex pixels (rhw 1), vertex format 0x144 set by each operation unless said.
  // A 1-pixel line list; unbinds.
  void RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color);
  // A quad reaching Width pixels to each side of the line (2 x Width thick), culling off; Width 0 draws the
  // 1-pixel line.
  void RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color, float Width);
  // The thick quad in Color with its 1-pixel outline in BorderColor (the vertex-list RenderPolygon).
  void RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color, uint32_t BorderColor,
                  float Width);
  // A direction arrow (shaft Width wide, head 3 x Width long and wide) filled in Color with its border;
  // culling untouched (the triangles run clockwise).
  void RenderDirection(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                       uint32_t BorderColor, float Width);
  // The same arrow drawing from 8 caller-given outline points (the last equal to the first), culling off.
  void RenderArrow(const TZRVectorArray &AArrowPoints, uint32_t AColor, uint32_t ABorderColor);
  // The 1-pixel line from Orig to Orig + Dir; unbinds.
  void RenderVector(const D3DXVECTOR2 &Orig, const D3DXVECTOR2 &Dir, uint32_t Color);
  // Width nested 1-pixel outlines growing inwards from the integer rectangle's last pixels inside; unbinds.
  void RenderRect(const TZRDXRect &Rect, uint32_t Color, uint8_t Width);
  // Four 1-pixel lines on the rectangle's edges as given; unbinds. ADisableAlpha switches alpha testing and
  // blending off first (they stay off).
  void RenderRect(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha);
  // The closed 1-pixel outline (line strip), culling off.
  void RenderPolygon(std::span<const TPoint> APoints, uint32_t Color);
  // The closed outline of the vertices with z := DepthValue and AColor; sets no vertex format.
  void RenderEmptyPolygon(std::span<const TZRScreenVertex> APoints, uint32_t AColor);
  // A fan of the caller's vertices as they are and, with ARenderBorder, their closed outline in BorderColor
  // (texture unbound for it); culling off.
  void RenderPolygon(std::span<const TZRScreenVertex> APoints, uint32_t BorderColor, bool ARenderBorder);
  // A convex fan in one colour, texture coordinates (0, 0); culling off.
  void RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color);
  // A fan of the vertices with their positions and texture coordinates in AColor; culling off.
  void RenderTexturedPolygon(std::span<const TZRScreenVertex> APoints, uint32_t AColor);
  // A fan with vertex i in Color[i]; culling off.
  void RenderColorFilledPolygon(std::span<const TPoint> APoints, std::span<const uint32_t> Color);
  // The triangles of the index triples, expanded into a triangle list; culling off.
  void RenderIndexedFilledPolygon(std::span<const TPoint> APoints, std::span<const uint16_t> AIndices, uint32_t Color);
  // A filled 20-gon at APos from the circle table, optionally with its 1-pixel border; culling off. The table's
  // points then hold this circle and its centre is APos; a radius of 0 does not spoil later circles.
  void RenderCircle(const TPoint &APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                    uint32_t ABorderColor);
  // A filled polygon of ASegment sides (at least 3), optionally bordered; culling off.
  void RenderCircle(const TPoint &APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                    bool ANeedBorder, uint32_t ABorderColor);
  // The 1-pixel outline of the table circle (z 1.0); culling off.
  void RenderCircleBorder(const TPoint &APos, float ARadius, uint32_t AColor);
  // A 1-pixel line whose alpha runs from A at both ends to A1 at ACenter (shifted by AYOfs or AXOfs); sets
  // no vertex format and leaves the texture.
  void RenderHoriztalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AYOfs, int32_t R, int32_t G, int32_t B,
                               int32_t A, int32_t A1);
  void RenderVerticalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AXOfs, int32_t R, int32_t G, int32_t B,
                               int32_t A, int32_t A1);

  // Textured rectangles: a fan of the corners top left, top right, bottom right, bottom left of ScreenRect
  // (no half-pixel shift) with texture coordinates (0, 0), (1, 0), (1, 1), (0, 1) unless given. Colors needs
  // 4 entries. The screen forms set vertex format 0x144, the _T forms none; no other state is touched.
  void RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color);
  void RenderTexturedRect(const TZRDXRect &ScreenRect, std::span<const uint32_t> Colors);
  void RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color, const D3DXVECTOR2 &Tex0,
                          const D3DXVECTOR2 &Tex1, const D3DXVECTOR2 &Tex2, const D3DXVECTOR2 &Tex3);
  // The corners of TexCoords address the texture.
  void RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color, const TZRDXRect &TexCoords);
  void RenderTexturedRect_T(const TZRDXRect &ScreenRect, uint32_t Color);
  void RenderTexturedRect_T(const TZRDXRect &ScreenRect, std::span<const uint32_t> Colors);
  void RenderTexturedRect_T(const TZRDXRect &ScreenRect, uint32_t Color, const D3DXVECTOR2 &Tex0,
                            const D3DXVECTOR2 &Tex1, const D3DXVECTOR2 &Tex2, const D3DXVECTOR2 &Tex3);
  void RenderTexturedRect_T(const TZRDXRect &ScreenRect, uint32_t Color, const TZRDXRect &TexCoords);

  // Transformed drawing: the geometry of the screen-space namesakes in TZRScreenVertex_T (stride 24) or
  // TZRScreenVertex_T3 (stride 28) under the caller's transforms and viewport. None sets a vertex format (the
  // caller sets 0x142), none touches the texture unless said, and only the table circle and RenderArrow_T
  // switch culling off.
  void RenderLine_T(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color);
  // The quad in the opposite order (start - n first), so it keeps its winding under a y-up projection.
  void RenderLine_T(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color, float Width);
  void RenderLine_T(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                    uint32_t BorderColor, float Width);
  void RenderLine_T3(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color);
  void RenderPolygon_T(std::span<const TPoint> APoints, uint32_t Color);
  // The border copies keep the callers' z; the texture is unbound for the border.
  void RenderPolygon_T(std::span<const TZRScreenVertex_T> APoints, uint32_t BorderColor, bool ARenderBorder);
  void RenderPolygon_T3(std::span<const TZRScreenVertex_T3> APoints, uint32_t BorderColor, bool ARenderBorder);
  void RenderFilledPolygon_T(std::span<const TPoint> APoints, uint32_t Color);
  void RenderIndexedFilledPolygon_T(std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                    uint32_t Color);
  // With ABorder the texture is unbound and the closed outline drawn in ABorderColor.
  void RenderTexturedPolygon_T(std::span<const TZRScreenVertex_T> APoints, uint32_t AColor, bool ABorder,
                               uint32_t ABorderColor);
  void RenderRect_T(const TZRDXRect &Rect, uint32_t Color, uint8_t Width);
  void RenderRect_T(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha);
  void RenderRect_T3(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha);
  // From the transformed circle table (CircleM), culling off.
  void RenderCircle_T(const TPoint &APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                      uint32_t ABorderColor);
  void RenderCircle_T(const TPoint &APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                      bool ANeedBorder, uint32_t ABorderColor);
  void RenderCircle_T3(const D3DXVECTOR2 &APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                       bool ANeedBorder, uint32_t ABorderColor);
  void RenderHoriztalAlphaLine_T(const TPoint &ACenter, int32_t ASize, int32_t AYOfs, int32_t R, int32_t G,
                                 int32_t B, int32_t A, int32_t A1);
  void RenderVerticalAlphaLine_T(const TPoint &ACenter, int32_t ASize, int32_t AXOfs, int32_t R, int32_t G,
                                 int32_t B, int32_t A, int32_t A1);
  void RenderDirection_T(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                         uint32_t BorderColor, float Width);
  void RenderArrow_T(const TZRVectorArray &AArrowPoints, uint32_t AColor, uint32_t ABorderColor);

  // Stencil passes for cut-outs (Direct3D D3DCMPFUNC and D3DSTENCILOP values). A cut-out: StencilWritePass
  // (INCR, True) and draw the shapes to keep clear; StencilRenderPass (EQUAL, KEEP, KEEP, 0) and draw the
  // fill; StencilWritePass (ZERO, True) and draw the shapes again; StencilClearPass. The stencil masks are
  // left as they are.
  // Stencil on, always passing, AStencilPassFunc on pass; ADisableWrite turns depth and colour writes off.
  void StencilWritePass(uint32_t AStencilPassFunc, bool ADisableWrite);
  void StencilRenderPass(uint32_t AStencilFunc, uint32_t AStencilPassFunc, uint32_t AStencilFailFunc,
                         uint32_t AStencilRef);
  // Stencil off, depth and colour writes on.
  void StencilClearPass();

  // Registrations are kept in order; the same handlers may be registered several times. Every handler of an
  // event runs, and so do the device's own steps after them, also when a handler raises: the first exception
  // is passed on once the event is over (a handler of OnDestroy that raises is passed over). A handler may
  // register and unregister handlers; the change counts from the next event. To let go of the device from a
  // handler, ask the device manager (DeleteDirectX): the device is then freed when its event is over.
  void RegisterDeviceEvent(TZRDeviceEvent AOnDestroy, TZRDeviceEvent AOnLost, TZRDeviceEvent AOnReset,
                           TZROnChangeScale AOnScaleChange);
  // Removes the first registration with the same four handlers (method and object of each).
  void UnRegisterDeviceEvent(TZRDeviceEvent AOnDestroy, TZRDeviceEvent AOnLost, TZRDeviceEvent AOnReset,
                             TZROnChangeScale AOnScaleChange);
  const std::vector<TZRDeviceEvents> &DeviceEvents() const { return FDeviceEvents; }

  // A new factor (beyond 1E-12 relative) rebuilds the scale cache, re-creates the fonts in the resource
  // manager and calls every OnScale handler. A factor that is no number or infinite changes nothing.
  void UpdateScaleFactor(double AScaleFactor);

  // ---- Text: measuring and drawing with the write font
  //
  // Every method uses the font record that WriteFont names: its D3DX font when it has one, else its glyph-cache
  // font (at the record's scale). Without such a record GetTextRect answers (0, 0, 0, 0) and the drawing
  // methods draw nothing. Text is UTF-8; Format holds DT_ flags. The drawing methods unbind the stage-0
  // texture; a background box is the measured text box, never wider than TextRect, plus 3 pixels, filled and
  // outlined; the text is drawn 2 pixels right of TextRect's left edge and is not clipped. Text draw failures
  // go to the DirectX error ring. A text is first cut to what the current output (the viewport) can show
  // (ZRTextThatCanShow of the display utilities, with the write font's rows), so a text longer than that costs
  // no more than one that fills the output.

  // The box the text takes when laid out in TextRect.
  TZRDXRect GetTextRect(const std::string &Text, const TZRDXRect &TextRect, uint32_t Format);
  // (0, 0, total width, tallest height) and one box per UTF-16 character; a character that measures no
  // width counts FontHeight pixels. At most as many characters as the viewport has pixels across are measured
  // (the boxes are those of the text's beginning).
  TRect GetTextRectW(const std::u16string &Text, TRectArray &ACharRects);
  // White text on ZRTextBackColor with a ZRTextBorderColor outline.
  void RenderText(const std::string &Text, const TRect &TextRect, uint32_t Format, bool PaintBackground,
                  bool ACropRect = false);
  // With ACropRect the box is cut to TextRect before it is widened.
  void RenderTextColor(const std::string &Text, const TRect &TextRect, uint32_t Format, bool PaintBackground,
                       uint32_t ATextColor, uint32_t ABackColor, uint32_t ABackBorder, bool ARenderText = true,
                       ID3DXSprite *ASprite = nullptr, bool ACropRect = false);
  // The text in AShadowColor, then (when that worked) in ATextColor moved by AShadowOffset. ACropRect has no
  // effect.
  void RenderTextColorShadow(const std::string &Text, const TRect &TextRect, uint32_t Format, uint32_t ATextColor,
                             uint32_t AShadowColor, const TPoint &AShadowOffset, ID3DXSprite *ASprite = nullptr,
                             bool ACropRect = false);
  // Like RenderTextColor without sprite and cropping; TextRect becomes the measured box (with the background's
  // adjustments for a D3DX font). Leaves alpha testing and blending off when a background was painted.
  void RenderTextColorCalc(const std::string &Text, TZRDXRect &TextRect, uint32_t Format, bool PaintBackground,
                           uint32_t ATextColor, uint32_t ABackColor, uint32_t ABackBorder);

  // The adapter's pixel-shader version (the name keeps the class library's spelling).
  DWORD PixelShaderVesrion() const { return FCaps.PixelShaderVersion; }
  bool IsYUVColorCorrectionAvailable() const { return FDXVAVideoProcessor != nullptr; }
  D3DADAPTER_IDENTIFIER9 GetAdapterID(int32_t AAdapterIndex) const;
  // Free local video memory of the primary display adapter; 0 when it cannot be had.
  int64_t GetAvailVideoMemory() const;
  // Asks subsystem 3 for the adapter's hardware decoder device; true when one exists.
  bool InitHWDecodeSupport();
  // Saves the glyph cache of every fast font of the resource manager as ADir/"Cache-<record index>" with ".bmp"
  // (its glyph bitmap) and ".png" (its glyph texture), each when the font has it.
  void DebugSaveFontCaches(const std::string &ADir);

  // ---- Lost device, reset and presentation

  // dxNoReset without a device or when the device is fine; otherwise the reset handling runs: dxResetFail
  // when it failed (or the device stays lost), dxResetOk when the device was reset.
  TZRDirectXLostResult TestLost();
  // TestCooperativeLevel fails; false for a device whose Direct3D device was never made.
  bool IsDirectXLost();
  // Presents the frame (through the activated swap chain when there is one) unless the device is lost and
  // cannot be reset now.
  void Present(const TRect *pSourceRect, const TRect *pDestRect, HWND hDestWindowOverride,
               const RGNDATA *pDirtyRegion);

  // ---- Render targets, surfaces and copies
  //
  // Surfaces, textures and swap chains are records of the resource manager; an unknown ID or a record
  // without its Direct3D object makes an operation do nothing (copies then answer 0).

  // Clears the current render target (colour only) to AColor.
  void ClearTarget(uint32_t AColor);
  // Make mip level 0 of the texture (with its depth-stencil surface when the record asks for one), or the
  // surface, the render target; the previous render target and depth-stencil surface go onto the
  // render-target stack. ADisableDepthBuffering also sets no depth-stencil surface while the surface is
  // the target. Each activation is closed by the deactivation of its own form, bracket-wise.
  void ActivateRenderTargetTexture(int32_t ARenderTargetID);
  void ActivateRenderTargetSurface(int32_t ARenderTargetID, bool ADisableDepthBuffering);
  // Take the top entry off the stack and make its render target current again; the texture form always
  // sets the entry's depth-stencil surface (also none), the surface form when its activation disabled
  // depth. Nothing on an empty stack. ARenderTargetID is not used.
  void DeActivateRenderTargetTexture(int32_t ARenderTargetID);
  void DeActivateRenderTargetSurface();
  int32_t RenderTargetStackCount() const;
  // The depth flag of the latest surface activation.
  bool DisableDepthBuffering() const { return FDisableDepthBuffering; }

  // Back buffer 0 of the swap chain becomes the device's back buffer and render target 0 (Present then
  // presents that swap chain); DeActivateSwapChain returns to the device's own, inside the device's lock.
  void ActivateSwapChain(int32_t ASwapChainID);
  void DeActivateSwapChain();
  // D3DERR_INVALIDCALL for an unknown swap chain, otherwise the swap chain's own result.
  HRESULT PresentSwapChain(int32_t ASwapChainID, const TRect *pSourceRect, const TRect *pDestRect,
                           HWND hDestWindowOverride, const RGNDATA *pDirtyRegion, DWORD dwFlags);

  // Copies between records (nil rectangles: the whole surface). StretchRect and StretchRectToTexture go
  // through the video processor when there is one and the source has the features' image surface format
  // and the destination their back-buffer format (the source's colour space then decides the conversion);
  // afterwards the destination record carries the source's image data, also when the copy failed.
  // StretchRectToBackBuffer uses the video processor whenever the device has one. The rest use the
  // device's StretchRect with AFilter.
  HRESULT StretchRect(int32_t ASourceSurfaceID, const TRect *ASourceRect, int32_t ADestSurfaceID,
                      const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter);
  HRESULT StretchRectToTexture(int32_t ASourceSurfaceID, const TRect *ASourceRect, int32_t ADestTextureID,
                               const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter);
  HRESULT StretchRectToBackBuffer(int32_t ASourceSurfaceID, const TRect *ASourceRect, const TRect *ADestRect,
                                  D3DTEXTUREFILTERTYPE AFilter);
  HRESULT StretchRectFromBackBuffer(int32_t ADestSurfaceID, const TRect *ASourceRect, const TRect *ADestRect,
                                    D3DTEXTUREFILTERTYPE AFilter);
  HRESULT StretchRectFromTexture(int32_t ASourceTextureID, uint32_t ASourceLevelIndex, const TRect *ASourceRect,
                                 int32_t ADestSurfaceID, const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter);
  HRESULT StretchRectToSurface(IDirect3DSurface9 *ADestSurface, int32_t ASourceSurfaceID, const TRect *ASourceRect,
                               const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter);

  // New resources made from pictures; each answers the new ID, or -1 when the creation failed (the failure
  // goes to the DirectX error ring). The bitmaps must be 32-bit.
  // An off-screen plain surface in the back-buffer format holding the bitmap.
  int32_t CreateSurfaceFromBitmap(TBitmap &ABitmap);
  // A hardware picture's own surface, wrapped; otherwise a surface of the picture's size and format holding
  // a copy of it, with the picture's rotation and colour space. -1 also for a picture of a format no
  // surface can hold.
  int32_t CreateSurfaceFromZRImage(const ZRPtr<IZRImage> &AImage);
  // A managed texture of ATargetSize in the back-buffer format; level i holds the bitmap scaled (halftone)
  // to the size shifted right by i.
  int32_t CreateTextureFromBitmap(TBitmap &ABitmap, const TPoint &ATargetSize, int32_t AMipCount);
  // A managed A8R8G8B8 texture of the bitmap: pixels whose red, green and blue each lie within
  // AColorThreshold of those of AColorToAlpha (a Windows colour, red in the low byte) get alpha AAlpha, the
  // rest 255. Raises Exception "CreateAlphaTextureFromBitmap. Bitmap must be 32 bit." for other depths.
  int32_t CreateAlphaTextureFromBitmap(TBitmap &ABitmap, uint32_t AColorToAlpha, uint32_t AAlpha,
                                       int32_t AColorThreshold);

  // Snapshots into new 32-bit bitmaps; nil when they cannot be made, and never a temporary surface left
  // behind. A 32-bit render target comes whole at its own size; any other source is stretched to
  // ABitmapWidth x ABitmapHeight.
  std::unique_ptr<TBitmap> CreateBitmapFromSurface(IDirect3DSurface9 *ASource, int32_t ABitmapWidth,
                                                   int32_t ABitmapHeight);
  std::unique_ptr<TBitmap> CreateBitmapFromSurface(int32_t ASourceID, int32_t ABitmapWidth, int32_t ABitmapHeight);
  std::unique_ptr<TBitmap> CreateBitmapFromTexture(int32_t ASourceID, int32_t ABitmapWidth, int32_t ABitmapHeight);
  // Through a temporary surface of the picture's size and format.
  std::unique_ptr<TBitmap> CreateBitmapFromZRImage(const ZRPtr<IZRImage> &AImage, int32_t ABitmapWidth,
                                                   int32_t ABitmapHeight);

  // Copies the picture's planes into a surface of its own size and format through a lock; D3DERR_INVALIDCALL
  // for a surface of another size or format, else the lock's failure or S_OK.
  static HRESULT UploadImage(IDirect3DSurface9 *ASurface, const ZRPtr<IZRImage> &AImage);

  // Sets every pixel of a 32-bit surface through a lock (nothing for nil or another depth; a failed lock
  // goes to the error ring); FillTexture does so on mip level 0, FillTextureEx with the device's ColorFill
  // on the device that owns the texture.
  void FillSurface(IDirect3DSurface9 *ASurface, D3DCOLOR AFillColor);
  void FillTexture(int32_t ATextureID, D3DCOLOR AFillColor);
  void FillTextureEx(int32_t ATextureID, D3DCOLOR AFillColor);

private:
  friend class TZRDirectXTextureLoader; // fills the status, branding and global texture IDs

  void AddError(const std::string &AText);
  void AddError(const std::string &AText, HRESULT AResult);
  void FillScaleCache();
  void SetDefaultStates();
  void CreateVideoProcessor();
  void FreeVideoProcessor();
  void DoDestroyDevice();
  // What the destructor undoes: the device's resources, the Direct3D objects and the lock.
  void ReleaseDevice();

  HRESULT ResetDevice();
  bool IsTargetMonitorPresent();
  void UpdateScreenSize();
  // The loss and the reset with their handlers (AFailure keeps the first exception a handler raised).
  void DoLostDevice(std::exception_ptr &AFailure);
  // Runs one handler; an exception it raises is kept in AFailure (the first one) instead of ending the event.
  template <class F> static void CallHandler(std::exception_ptr &AFailure, F &&AHandler) {
    try {
      AHandler();
    } catch (...) {
      if (!AFailure) AFailure = std::current_exception();
    }
  }
  // Pushes the render-target stack entry of an activation: the saved target and depth-stencil surface.
  void PushRenderTargetEntry(const ZRPtr<IDirect3DSurface9> &ASurface, const ZRPtr<IDirect3DSurface9> &ADepth);
  void DoResetDevice(std::exception_ptr &AFailure);
  // Calls AHandler for every record registered before the walk began and still registered at its turn, in
  // registration order. Nothing is copied, so a walk cannot fail for want of memory; a handler may unregister
  // any record (itself included) or register new ones (called from the next event on).
  template <class F> void ForEachDeviceEvent(F &&AHandler) {
    const uint64_t end = FNextEventSerial;
    uint64_t last = 0;
    for (;;) {
      const TZRDeviceEvents *next = nullptr;
      for (const TZRDeviceEvents &e : FDeviceEvents)
        if (e.Serial > last && e.Serial < end) {
          next = &e;
          break;
        }
      if (!next) return;
      last = next->Serial;
      // A copy: the handler may change the list under the record.
      const TZRDeviceEvents record = *next;
      AHandler(record);
    }
  }

public:
  // While the device runs an event (a reset, a scale change) it is busy: the device manager then puts off
  // freeing it until the call that began the event has finished its last step.
  class TBusy {
  public:
    explicit TBusy(TZRDirectX &ADevice) : FDevice(ADevice) { ++FDevice.FBusy; }
    ~TBusy() {
      if (--FDevice.FBusy == 0 && FDevice.FFreeWhenIdle) delete &FDevice;
    }
    TBusy(const TBusy &) = delete;
    TBusy &operator=(const TBusy &) = delete;

  private:
    TZRDirectX &FDevice;
  };
  bool Busy() const { return FBusy > 0; }
  // The device frees itself when it is no longer busy (the device manager has let go of it).
  void FreeWhenIdle() { FFreeWhenIdle = true; }

private:
  // Creations through the resource manager mark the device busy on the threads that call the compressor too.
  std::atomic<int32_t> FBusy{0};
  std::atomic<bool> FFreeWhenIdle{false};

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
  mutable std::mutex FGPUDecoderLock; // around FGPUDecoderDevice
  // Replaces the decoder device under its lock; the one it held is let go outside the lock.
  void SetGPUDecoderDevice(ZRPtr<IInterface> AValue);
  // state
  bool FValid = false;
  bool FResetFailed = false;
  std::string FErrors;
  CRITICAL_SECTION FLock;
  std::atomic<int32_t> FLockedResource{0};
  std::atomic<int32_t> FReferenceCount{0};
  uint64_t FSerial = 0;
  std::atomic<uint32_t> FLosses{0};
  bool FCreateScreenSize = false;
  bool FDisableDepthBuffering = false;
  int32_t FActivatedSwapChainID = -1;
  ZRPtr<TZRObjectList<TZRRTStackItem *>> FRenderTargetStack;
  // render targets and copies: the copy through the video processor or the device's StretchRect, by the
  // copy rule of the public operations
  HRESULT BlitSurface(IDirect3DSurface9 *ASource, const TRect *ASourceRect, IDirect3DSurface9 *ADest,
                      const TRect *ADestRect, D3DTEXTUREFILTERTYPE AFilter, bool AUseProcessor,
                      const TZRDXVAColorSpaceData *AColorSpace);
  // The processor applies when it exists and the formats are the features' image and back-buffer formats.
  bool ProcessorConverts(D3DFORMAT ASourceFormat, D3DFORMAT ADestFormat) const;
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
  uint64_t FNextEventSerial = 1;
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
  // Takes the device at AIndex out of the list and hands it to the caller to free, or, when it is busy with
  // an event, has it free itself when the event is over (and hands out nothing).
  std::unique_ptr<TZRDirectX> TakeDevice(int32_t AIndex);
  // The hardware decoder device of the device stored under AIndex, read under the list's lock; raises
  // "DirectX not found" as GetDirectXByMonitorIndex does.
  ZRPtr<IInterface> DecoderDeviceOf(int32_t AIndex);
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
