// The shared records of the drawing device: vertex builders, image facts, the error ring, D3DX text and the
// engine seams (Direct3D factory, hooks of other units).
#include "display/ZRDirectX.h"

#include <cmath>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "platform/d3d9/DxErr9.h"
#include "platform/win/CodePage.h"
#include "runtime/ZRSysUtils.h"

// ---- Vertex builders -------------------------------------------------------------------------------------------

namespace {

// Writes the corners in the order top left, top right, bottom right, bottom left, so ATex and
// AColor must hold four entries in that order. Left 10 with width 100 gives x = 10, 110, 110, 10.
// AMakePos supplies the position type, which lets both quad builders share this.
template <class V, class P> void SetQuad(V *AOut, const TZRDXRect &ARect, const D3DXVECTOR2 *ATex,
                                         const uint32_t *AColor, P AMakePos) {
  const float right = float(double(ARect.FLeft) + double(ARect.GetWidth()));
  const float bottom = float(double(ARect.FTop) + double(ARect.GetHeight()));
  const float xs[4] = {ARect.FLeft, right, right, ARect.FLeft};
  const float ys[4] = {ARect.FTop, ARect.FTop, bottom, bottom};
  for (int i = 0; i < 4; ++i) {
    AOut[i].Position = AMakePos(xs[i], ys[i]);
    AOut[i].Color = AColor[i];
    AOut[i].Texture = {ATex[i].x, ATex[i].y};
  }
}

// The unit circle in AN steps; the angle runs in single precision.
template <class V, class P> std::vector<V> Circle(int32_t AN, P AMakePos) {
  // One entry more than AN, and the last stays blank: AN = 4 gives points at about 0, 90, 180 and
  // 270 degrees and a blank fifth. max() keeps a negative AN from becoming a huge size; like 0, it
  // gives one blank vertex.
  std::vector<V> r(size_t(std::max(AN, 0)) + 1);
  for (V &v : r) v = V{};
  if (AN <= 0) return r;
  const float pi = float(M_PI);
  const float step = float(2.0 * double(pi) / double(AN));
  float a = 0;
  for (int32_t i = 0; i < AN; ++i) {
    r[size_t(i)].Position = AMakePos(float(std::cos(double(a))), float(std::sin(double(a))));
    // The angle is summed and rounded to float at each step, so later points carry the rounding of
    // the earlier ones.
    a = float(double(a) + double(step));
  }
  return r;
}

} // namespace

std::array<TZRScreenVertex, 4> MakeScreenQuad(const TZRDXRect &ARect, const D3DXVECTOR2 &ATex0,
                                              const D3DXVECTOR2 &ATex1, const D3DXVECTOR2 &ATex2,
                                              const D3DXVECTOR2 &ATex3, uint32_t AColor0, uint32_t AColor1,
                                              uint32_t AColor2, uint32_t AColor3, float ADepth) {
  std::array<TZRScreenVertex, 4> r{};
  const D3DXVECTOR2 tex[4] = {ATex0, ATex1, ATex2, ATex3};
  const uint32_t colors[4] = {AColor0, AColor1, AColor2, AColor3};
  SetQuad(r.data(), ARect, tex, colors, [ADepth](float x, float y) { return TZRVertexPositionRHW{x, y, ADepth, 1.0f}; });
  return r;
}

std::array<TZRScreenVertex_T, 4> MakeScreenQuad_T(const TZRDXRect &ARect, const D3DXVECTOR2 &ATex0,
                                                  const D3DXVECTOR2 &ATex1, const D3DXVECTOR2 &ATex2,
                                                  const D3DXVECTOR2 &ATex3, uint32_t AColor0, uint32_t AColor1,
                                                  uint32_t AColor2, uint32_t AColor3, float ADepth) {
  std::array<TZRScreenVertex_T, 4> r{};
  const D3DXVECTOR2 tex[4] = {ATex0, ATex1, ATex2, ATex3};
  const uint32_t colors[4] = {AColor0, AColor1, AColor2, AColor3};
  SetQuad(r.data(), ARect, tex, colors, [ADepth](float x, float y) { return TZRVertexPosition{x, y, ADepth}; });
  return r;
}

TZRScreenVertex MakeScreenVertex(const D3DXVECTOR2 &APos, const D3DXVECTOR2 &ATex, uint32_t AColor) {
  return TZRScreenVertex{{APos.x, APos.y, 0.0f, 1.0f}, AColor, {ATex.x, ATex.y}};
}

TZRScreenVertex_T MakeScreenVertex_T(const D3DXVECTOR2 &APos, const D3DXVECTOR2 &ATex, uint32_t AColor) {
  return TZRScreenVertex_T{{APos.x, APos.y, 0.0f}, AColor, {ATex.x, ATex.y}};
}

// Radius 1 around the origin, with colour and texture left blank; scaling, placing and colouring
// are up to the caller.
TZRScreenVertexList MakeCircleVertices(int32_t AN) {
  return Circle<TZRScreenVertex>(AN, [](float x, float y) { return TZRVertexPositionRHW{x, y, 0.0f, 1.0f}; });
}

TZRScreenVertexList_T MakeCircleVertices_T(int32_t AN) {
  return Circle<TZRScreenVertex_T>(AN, [](float x, float y) { return TZRVertexPosition{x, y, 0.0f}; });
}

TZRScreenVertexList_T3 MakeCircleVertices_T3(int32_t AN) {
  return Circle<TZRScreenVertex_T3>(AN, [](float x, float y) { return TZRVertexPosition{x, y, 0.0f}; });
}

// The viewport fields are unsigned, so ARect must not start at negative coordinates, and right and
// bottom must not be less than left and top. (10, 20, 110, 70) becomes X 10, Y 20, Width 100,
// Height 50.
D3DVIEWPORT9 ViewportFromRect(const TRect &ARect) {
  return D3DVIEWPORT9{DWORD(ARect.left), DWORD(ARect.top), DWORD(ARect.right - ARect.left),
                      DWORD(ARect.bottom - ARect.top), 0.0f, 1.0f};
}

// Adds in double because a DWORD sum could wrap. X 10 with Width 100 gives the right edge 110; the
// depth range is dropped.
TZRDXRect DXRectFromViewport(const D3DVIEWPORT9 &AViewport) {
  return TZRDXRect(float(AViewport.X), float(AViewport.Y), float(double(AViewport.X) + AViewport.Width),
                   float(double(AViewport.Y) + AViewport.Height));
}

// ---- Image facts -----------------------------------------------------------------------------------------------

void TZRDXVAColorSpaceData::SetDefaults() {
  // ProcessBlt copies these four numbers unchanged into the DXVA2 range and matrix fields, so they
  // have to follow that numbering.
  InputRange = 0;
  InputTransferMatrix = 0;
  OutputRange = 2;
  OutputTransferMatrix = 0;
}

void TZRDXVAColorSpaceData::FillFromImage(const ZRPtr<IZRImage> &AImage) {
  if (!AImage) return;
  const AVFrame *frame = AImage->GetAVFrame();
  // Without a frame the record keeps what it held, so a reused record needs SetDefaults first.
  if (!frame) return;
  InputRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 2;
  switch (frame->colorspace) {
  case AVCOL_SPC_BT709:
    InputTransferMatrix = 1;
    break;
  case AVCOL_SPC_SMPTE240M:
    InputTransferMatrix = 3;
    break;
  default:
    InputTransferMatrix = 2;
    break;
  }
  OutputRange = 2;
  // A BT.709 frame without the JPEG range ends as range 2 and matrix 1 on both sides. An
  // unspecified colour space takes the default branch and gets matrix 2.
  OutputTransferMatrix = InputTransferMatrix;
}

void TZRAdditionalImageData::SetDefaults() {
  RotationType = rt0;
  ColorSpaceData.SetDefaults();
}

void TZRAdditionalImageData::FillFromImage(const ZRPtr<IZRImage> &AImage) {
  if (!AImage) return;
  RotationType = AImage->GetRotateType();
  ColorSpaceData.FillFromImage(AImage);
}

// ---- Error ring ------------------------------------------------------------------------------------------------

namespace {

constexpr int32_t kErrorSlots = 10;

// Count is both the number of waiting lines and the next free slot. It does not wrap round:
// StoreDirectXError empties the ring as the tenth line arrives, so whoever takes the lock finds 0
// to 9.
struct TErrorRing {
  std::mutex Lock;
  std::array<std::string, kErrorSlots> Lines;
  int32_t Count = 0;
};

TErrorRing &Ring() {
  static TErrorRing ring;
  return ring;
}

// Moves the kept lines out of the ring (under its lock) into ALines, which has room for them all, so that nothing
// allocates there and the ring is never left full; the caller writes them.
void TakeLines(TErrorRing &ARing, std::vector<std::string> &ALines) {
  for (int32_t i = 0; i < ARing.Count; ++i) ALines.push_back(std::move(ARing.Lines[size_t(i)]));
  ARing.Count = 0;
}

} // namespace

std::string DirectXErrorName(HRESULT AResult) { return DXGetErrorString9(AResult); }

// Has to stay a real call: inlined, it would vanish from the call stack, and levels 2 and 3 would
// name the wrong procedures.
__attribute__((noinline)) void StoreDirectXError(HRESULT AResult) {
  // Level 1 is this function; 2 the procedure that reports the failure (LogDirectXError is inlined there),
  // 3 its caller.
  const std::string reporter = GetCallerProcName(2);
  const std::string caller = GetCallerProcName(3);
  std::string line = "DirectX Error. Proc = " + caller + " \\ " + reporter + "; Msg = " + DirectXErrorName(AResult);
  std::vector<std::string> full;
  // Reserved before the lock is taken, so running out of memory here leaves the ring untouched and
  // TakeLines has its room.
  full.reserve(kErrorSlots);
  {
    TErrorRing &ring = Ring();
    std::lock_guard<std::mutex> g(ring.Lock);
    ring.Lines[size_t(ring.Count)] = std::move(line);
    ++ring.Count;
    if (ring.Count >= kErrorSlots) TakeLines(ring, full);
  }
  // Written after the lock is released, so slow log output does not hold up other threads that
  // report errors.
  for (const std::string &l : full) DebugWrite(l);
}

// Writes the lines still waiting for a tenth one; without this call they would stay in memory.
void FlushDirectXErrors() {
  std::vector<std::string> lines;
  lines.reserve(kErrorSlots);
  {
    TErrorRing &ring = Ring();
    std::lock_guard<std::mutex> g(ring.Lock);
    TakeLines(ring, lines);
  }
  for (const std::string &l : lines) DebugWrite(l);
}

int32_t DirectXErrorCount() {
  TErrorRing &ring = Ring();
  std::lock_guard<std::mutex> g(ring.Lock);
  return ring.Count;
}

// ---- D3DX text -------------------------------------------------------------------------------------------------

INT D3DXFontDrawText(ID3DXFont *AFont, ID3DXSprite *ASprite, const std::string &AText, RECT *ARect,
                     DWORD AFormat, D3DCOLOR AColor) {
  // No font draws nothing: a text of no height.
  if (!AFont) return 0;
  // DrawTextW gets the length in UTF-16 units, not in characters or UTF-8 bytes: "é" is two bytes
  // but one unit, an emoji two units. The cast relies on a 16-bit WCHAR.
  const std::u16string text = Utf8ToUtf16(AText);
  return AFont->DrawTextW(ASprite, reinterpret_cast<LPCWSTR>(text.c_str()), INT(text.size()), ARect, AFormat,
                          AColor);
}

INT D3DXFontDrawText(ID3DXFont *AFont, ID3DXSprite *ASprite, const std::string &AText, DWORD AFormat,
                     D3DCOLOR AColor) {
  return D3DXFontDrawText(AFont, ASprite, AText, nullptr, AFormat, AColor);
}

// ---- Engine seams ----------------------------------------------------------------------------------------------

namespace {

std::mutex gSeamLock;
TZRDirect3DFactory gDirect3DFactory;
TZRDirectXHooks gHooks;

// Debug runtime flag of the SDK version the engine asks for.
constexpr UINT kSDKVersion = 0x80000000u | D3D_SDK_VERSION;

// A failed Direct3DCreate9Ex gives nil and does not fall back to the plain interface, so a caller
// that asked for AEx has to handle nil.
ZRPtr<IDirect3D9> DefaultDirect3DObject(bool AEx) {
  if (AEx) {
    IDirect3D9Ex *ex = nullptr;
    if (SUCCEEDED(Direct3DCreate9Ex(kSDKVersion, &ex)) && ex) return ZRPtr<IDirect3D9>::Attach(ex);
    return nullptr;
  }
  return ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(kSDKVersion));
}

} // namespace

std::atomic<bool> DisableDXVAVideoProcessor{false};

// An empty AFactory brings the default creation back, as CreateDirect3DObject tests for it.
void SetDirect3DFactory(TZRDirect3DFactory AFactory) {
  std::lock_guard<std::mutex> g(gSeamLock);
  gDirect3DFactory = std::move(AFactory);
}

ZRPtr<IDirect3D9> CreateDirect3DObject(bool AEx) {
  // The factory is copied under the lock and called outside it. Called inside, a factory that uses
  // one of these seam functions would deadlock, since std::mutex is not recursive.
  TZRDirect3DFactory factory;
  {
    std::lock_guard<std::mutex> g(gSeamLock);
    factory = gDirect3DFactory;
  }
  return factory ? factory(AEx) : DefaultDirect3DObject(AEx);
}

// Replaces the whole record and returns the previous one, so that a caller can put it back later.
// To change single hooks, start from GetDirectXHooks.
TZRDirectXHooks SetDirectXHooks(const TZRDirectXHooks &AHooks) {
  std::lock_guard<std::mutex> g(gSeamLock);
  TZRDirectXHooks old = gHooks;
  gHooks = AHooks;
  return old;
}

TZRDirectXHooks GetDirectXHooks() {
  std::lock_guard<std::mutex> g(gSeamLock);
  return gHooks;
}
