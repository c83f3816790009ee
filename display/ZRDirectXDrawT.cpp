// The transformed drawing of the device: the shapes of the screen-space drawing in the layouts TZRScreenVertex_T
// (stride 24) and TZRScreenVertex_T3 (stride 28), under the caller's vertex format, transforms and viewport;
// and the stencil passes with which overlays cut shapes out of a fill.
#include "display/ZRDirectXDrawing.h"
#include "display/ZRDisplayUtils.h"

namespace {

using VT = TZRScreenVertex_T;
using VT3 = TZRScreenVertex_T3;

// Red, green, blue and alpha writes.
constexpr DWORD kAllColorChannels = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE |
                                    D3DCOLORWRITEENABLE_ALPHA;

// Sets neither vertex format nor texture. The caller's format must describe V, because Direct3D
// would otherwise read depth and colour from the wrong offsets.
template <class V> void ThinLine(IDirect3DDevice9 *ADevice, const D3DXVECTOR2 &AStart, const D3DXVECTOR2 &AEnd,
                                 uint32_t AColor, float AZ) {
  const V v[2] = {ZRDrawing::MakeVertex<V>(AStart, AZ, AColor), ZRDrawing::MakeVertex<V>(AEnd, AZ, AColor)};
  ZRDrawing::DrawUP(ADevice, D3DPT_LINELIST, 1, v);
}

} // namespace

// ---- Lines and arrows --------------------------------------------------------------------------------------------

void TZRDirectX::RenderLine_T(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color) {
  if (!FD3DDevice) return;
  ThinLine<VT>(FD3DDevice.Get(), StartPoint, EndPoint, Color, FDepthValue);
}

void TZRDirectX::RenderLine_T(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                              float Width) {
  if (!FD3DDevice) return;
  // As in screen space, exactly 0 falls back to the thin line and other widths become a quad of
  // two triangles.
  if (Width == 0) {
    RenderLine_T(StartPoint, EndPoint, Color);
    return;
  }
  D3DXVECTOR2 n;
  if (!ZRDrawing::ThickLineNormal(StartPoint, EndPoint, Width, n)) return;
  const std::array<VT, 4> quad =
      ZRDrawing::ThickLineQuad<VT>(StartPoint, EndPoint, n, Color, FDepthValue, true);
  // No culling guard is set, so the caller's cull mode decides whether the quad shows.
  ZRDrawing::DrawUP(FD3DDevice.Get(), D3DPT_TRIANGLEFAN, 2, quad.data());
}

// The quad is handed to RenderPolygon_T, which draws the fill and, with the last argument true,
// the border. If no normal can be made, nothing is drawn.
void TZRDirectX::RenderLine_T(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                              uint32_t BorderColor, float Width) {
  if (!FD3DDevice) return;
  D3DXVECTOR2 n;
  if (!ZRDrawing::ThickLineNormal(StartPoint, EndPoint, Width, n)) return;
  const std::array<VT, 4> quad =
      ZRDrawing::ThickLineQuad<VT>(StartPoint, EndPoint, n, Color, FDepthValue, false);
  RenderPolygon_T(quad, BorderColor, true);
}

// Same thin line in the 28-byte layout. It must not be called under the format meant for the
// 24-byte one.
void TZRDirectX::RenderLine_T3(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color) {
  if (!FD3DDevice) return;
  ThinLine<VT3>(FD3DDevice.Get(), StartPoint, EndPoint, Color, FDepthValue);
}

// Works out the arrow from its two end points, whereas RenderArrow_T takes points that are ready.
// If the points cannot be built, nothing is drawn.
void TZRDirectX::RenderDirection_T(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                                   uint32_t BorderColor, float Width) {
  if (!FD3DDevice) return;
  std::array<D3DXVECTOR2, 8> points;
  if (!BuildArrowPoints(StartPoint, EndPoint, Width, std::span<D3DXVECTOR2>(points))) return;
  // Closes the outline: the eighth point repeats the first of the seven corners.
  points[7] = points[0];
  std::array<VT, 8> v = ZRDrawing::ArrowVertices<VT>(points, FDepthValue, Color);
  ZRDrawing::DrawArrow(FD3DDevice.Get(), v, BorderColor);
}

void TZRDirectX::RenderArrow_T(const TZRVectorArray &AArrowPoints, uint32_t AColor, uint32_t ABorderColor) {
  if (!FD3DDevice) return;
  // Exactly eight points are read, so fewer draw nothing and more are ignored.
  if (AArrowPoints.size() < 8) return;
  std::array<VT, 8> v = ZRDrawing::ArrowVertices<VT>(std::span<const D3DXVECTOR2, 8>(AArrowPoints.data(), 8),
                                                     FDepthValue, AColor);
  // The points come from the caller and may run either way round, so culling is off until the
  // method returns.
  ZRDrawing::TCullOff cull(FD3DDevice.Get());
  ZRDrawing::DrawArrow(FD3DDevice.Get(), v, ABorderColor);
}

// ---- Polygons ----------------------------------------------------------------------------------------------------

void TZRDirectX::RenderPolygon_T(std::span<const TPoint> APoints, uint32_t Color) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  ZRDrawing::DrawPointOutline<VT>(FD3DDevice.Get(), APoints, FDepthValue, Color);
}

void TZRDirectX::RenderPolygon_T(std::span<const TZRScreenVertex_T> APoints, uint32_t BorderColor, bool ARenderBorder) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  // Null stands where the screen-space version passes the address of FDepthValue, so no
  // replacement depth is handed over with the vertices.
  ZRDrawing::DrawFanWithBorder(*this, APoints, BorderColor, ARenderBorder, nullptr);
}

// Differs from the overload above in the vertex layout alone; the helper takes the layout from the
// type of APoints.
void TZRDirectX::RenderPolygon_T3(std::span<const TZRScreenVertex_T3> APoints, uint32_t BorderColor,
                                  bool ARenderBorder) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  ZRDrawing::DrawFanWithBorder(*this, APoints, BorderColor, ARenderBorder, nullptr);
}

// The fan starts at the first point and so fits convex outlines; other shapes go through the
// indexed method below.
void TZRDirectX::RenderFilledPolygon_T(std::span<const TPoint> APoints, uint32_t Color) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  ZRDrawing::DrawPointFan<VT>(FD3DDevice.Get(), APoints, FDepthValue, Color);
}

void TZRDirectX::RenderIndexedFilledPolygon_T(std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                              uint32_t Color) {
  if (!FD3DDevice) return;
  std::vector<VT> triangles;
  // The points are counted first, then the indices expanded. Either failing leaves the target
  // untouched, so no partial shape appears.
  if (APoints.size() < 3 ||
      !ZRDrawing::ExpandIndexedTriangles(APoints, AIndices, FDepthValue, Color, triangles))
    return;
  ZRDrawing::DrawUP(FD3DDevice.Get(), D3DPT_TRIANGLELIST, triangles.size() / 3, triangles.data());
}

// The caller binds the texture beforehand. In contrast to the screen-space method, a border can be
// asked for here, and it has its own colour.
void TZRDirectX::RenderTexturedPolygon_T(std::span<const TZRScreenVertex_T> APoints, uint32_t AColor, bool ABorder,
                                         uint32_t ABorderColor) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  ZRDrawing::DrawTexturedFan(FD3DDevice.Get(), APoints, FDepthValue, AColor, ABorder, ABorderColor);
}

// ---- Rectangle outlines ------------------------------------------------------------------------------------------

void TZRDirectX::RenderRect_T(const TZRDXRect &Rect, uint32_t Color, uint8_t Width) {
  if (!FD3DDevice) return;
  // A width of 0 means no outline here, not a thin one as it does for lines.
  if (Width == 0) return;
  const std::vector<VT> v = ZRDrawing::RingLines<VT>(Rect, Width, FDepthValue, Color);
  ZRDrawing::DrawUP(FD3DDevice.Get(), D3DPT_LINELIST, v.size() / 2, v.data());
}

void TZRDirectX::RenderRect_T(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha) {
  if (!FD3DDevice) return;
  // Alpha testing and blending are left off for whatever is drawn next, since nothing here
  // restores them.
  if (ADisableAlpha) {
    SetAlphaTest(false);
    SetAlphaBlend(false);
  }
  // Each edge is a separate thin line, so one rectangle costs one draw call per edge.
  for (const auto &edge : ZRDrawing::RectEdges(Rect))
    RenderLine_T(edge[0], edge[1], Color);
}

// The same steps as RenderRect_T, with the edges drawn in the 28-byte layout.
void TZRDirectX::RenderRect_T3(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha) {
  if (!FD3DDevice) return;
  if (ADisableAlpha) {
    SetAlphaTest(false);
    SetAlphaBlend(false);
  }
  for (const auto &edge : ZRDrawing::RectEdges(Rect))
    RenderLine_T3(edge[0], edge[1], Color);
}

// ---- Circles -----------------------------------------------------------------------------------------------------

void TZRDirectX::RenderCircle_T(const TPoint &APos, float ARadius, uint32_t Color, float ADepthValue,
                                bool ANeedBorder, uint32_t ABorderColor) {
  if (!FD3DDevice) return;
  // Uses its own table and centre, so circles drawn here do not disturb FCircle. The closing 0
  // stands where the screen-space version passes its vertex format, as the caller's format applies
  // here.
  ZRDrawing::DrawTableCircle(FD3DDevice.Get(), FCircleM, FCircleCenterM, APos, ARadius, Color, ADepthValue,
                             ANeedBorder, ABorderColor, 0);
}

void TZRDirectX::RenderCircle_T(const TPoint &APos, float ARadius, int32_t ASegment, uint32_t AColor,
                                float ADepthValue, bool ANeedBorder, uint32_t ABorderColor) {
  if (!FD3DDevice) return;
  // The segment count is checked against the adapter's limit before any vertex is made.
  if (!ZRDrawing::FillableSegments(ASegment, FCaps.MaxPrimitiveCount)) return;
  std::vector<VT> v = ZRDrawing::SegmentCircle<VT>(ASegment, D3DXVECTOR2(float(APos.x), float(APos.y)),
                                                   ARadius, ADepthValue, AColor);
  ZRDrawing::DrawCircleList(FD3DDevice.Get(), v, ASegment, ANeedBorder, ABorderColor);
}

// The centre is given in floats, so a position such as 10.5 is kept, while the TPoint overloads
// can name whole numbers only.
void TZRDirectX::RenderCircle_T3(const D3DXVECTOR2 &APos, float ARadius, int32_t ASegment, uint32_t AColor,
                                 float ADepthValue, bool ANeedBorder, uint32_t ABorderColor) {
  if (!FD3DDevice) return;
  if (!ZRDrawing::FillableSegments(ASegment, FCaps.MaxPrimitiveCount)) return;
  std::vector<VT3> v = ZRDrawing::SegmentCircle<VT3>(ASegment, APos, ARadius, ADepthValue, AColor);
  ZRDrawing::DrawCircleList(FD3DDevice.Get(), v, ASegment, ANeedBorder, ABorderColor);
}

// ---- Alpha-gradient lines ----------------------------------------------------------------------------------------

void TZRDirectX::RenderHoriztalAlphaLine_T(const TPoint &ACenter, int32_t ASize, int32_t AYOfs, int32_t R, int32_t G,
                                           int32_t B, int32_t A, int32_t A1) {
  if (!FD3DDevice) return;
  // Direction is chosen by the flag alone: false here, true in the vertical method, with the
  // offset passed in the same place.
  ZRDrawing::DrawAlphaLine<VT>(FD3DDevice.Get(), ACenter, ASize, AYOfs, false, R, G, B, A, A1);
}

void TZRDirectX::RenderVerticalAlphaLine_T(const TPoint &ACenter, int32_t ASize, int32_t AXOfs, int32_t R, int32_t G,
                                           int32_t B, int32_t A, int32_t A1) {
  if (!FD3DDevice) return;
  ZRDrawing::DrawAlphaLine<VT>(FD3DDevice.Get(), ACenter, ASize, AXOfs, true, R, G, B, A, A1);
}

// ---- Stencil passes ----------------------------------------------------------------------------------------------

void TZRDirectX::StencilWritePass(uint32_t AStencilPassFunc, bool ADisableWrite) {
  if (!FD3DDevice) return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  dev->SetRenderState(D3DRS_STENCILPASS, AStencilPassFunc);
  // With colour and depth writes off, the shapes leave a trace in the stencil only and stay
  // invisible. StencilRenderPass or StencilClearPass must follow, or later drawing would not show
  // either.
  if (ADisableWrite) {
    dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  }
}

// Second pass: the fill is drawn where the stencil comparison holds. Direct3D compares the
// reference with the stored value, so with reference 1 and D3DCMP_NOTEQUAL, pixels marked 1 are
// left out and those still at 0 are filled. Stencil testing is not enabled here; it relies on
// StencilWritePass having done that.
void TZRDirectX::StencilRenderPass(uint32_t AStencilFunc, uint32_t AStencilPassFunc, uint32_t AStencilFailFunc,
                                   uint32_t AStencilRef) {
  if (!FD3DDevice) return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  dev->SetRenderState(D3DRS_STENCILREF, AStencilRef);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  dev->SetRenderState(D3DRS_STENCILFUNC, AStencilFunc);
  dev->SetRenderState(D3DRS_STENCILFAIL, AStencilFailFunc);
  dev->SetRenderState(D3DRS_STENCILPASS, AStencilPassFunc);
  // Undoes the colour mask of the write pass; without this the fill would be as invisible as the
  // shapes that marked the stencil.
  dev->SetRenderState(D3DRS_COLORWRITEENABLE, kAllColorChannels);
}

// Last pass: ends stencil testing and opens colour and depth writes again. The marks themselves
// stay in the stencil buffer, so a new round that needs an empty one has to clear it separately.
void TZRDirectX::StencilClearPass() {
  if (!FD3DDevice) return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  // Depth writing ends up on, although SetDefaultStates turns it off. It takes effect only while
  // depth testing is enabled too.
  dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  dev->SetRenderState(D3DRS_COLORWRITEENABLE, kAllColorChannels);
}
