// The screen-space drawing of the device: lines, arrows, rectangle outlines, polygons, circles, alpha lines and
// textured rectangles, all in pixels of the current render target (vertex format 0x144, rhw 1).
//
// A device whose Direct3D device could not be made is kept (it reports itself invalid): every operation here,
// and in the transformed and textured-rectangle drawing, then returns having drawn nothing.
#include "display/ZRDirectXDrawing.h"
#include "display/ZRDisplayUtils.h"

namespace {

using V = TZRScreenVertex;

// Stage 0 without a texture, set on the device itself.
void Unbind(IDirect3DDevice9 *ADevice) { ADevice->SetTexture(0, nullptr); }

} // namespace

// Built on first use from a fresh table and then kept. It does not read FCircle, whose vertices
// RenderCircleBorder moves about.
const std::array<D3DXVECTOR2, 20> &ZRDrawing::CircleDirections() {
  static const std::array<D3DXVECTOR2, 20> dirs = [] {
    const TZRScreenVertexList table = MakeCircleVertices(20);
    std::array<D3DXVECTOR2, 20> r;
    for (size_t i = 0; i < r.size(); ++i) r[i] = PositionOf(table[i]);
    return r;
  }();
  return dirs;
}

// ---- Lines and arrows --------------------------------------------------------------------------------------------

void TZRDirectX::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color) {
  if (!FD3DDevice) return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  const V v[2] = {ZRDrawing::MakeVertex<V>(StartPoint, FDepthValue, Color),
                  ZRDrawing::MakeVertex<V>(EndPoint, FDepthValue, Color)};
  // A texture left on stage 0 by earlier drawing would otherwise mix into the line's colour.
  Unbind(dev);
  dev->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::DrawUP(dev, D3DPT_LINELIST, 1, v);
}

void TZRDirectX::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                            float Width) {
  if (!FD3DDevice) return;
  // Exactly 0 means a one-pixel line from the overload above; other widths are drawn as a filled
  // quad.
  if (Width == 0) {
    RenderLine(StartPoint, EndPoint, Color);
    return;
  }
  D3DXVECTOR2 n;
  // When no normal can be made for the line there is no quad to build, and nothing is drawn.
  if (!ZRDrawing::ThickLineNormal(StartPoint, EndPoint, Width, n)) return;
  const std::array<V, 4> quad =
      ZRDrawing::ThickLineQuad<V>(StartPoint, EndPoint, n, Color, FDepthValue, false);
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  // The quad's winding turns with the direction of the line, so culling would hide some lines. The
  // guard has to stay in scope until the draw call is done.
  ZRDrawing::TCullOff cull(dev);
  dev->SetFVF(ZRScreenVertexFVF);
  // A fan makes two triangles fewer than it has vertices: 4 corners give 2.
  ZRDrawing::DrawUP(dev, D3DPT_TRIANGLEFAN, 2, quad.data());
}

// Builds the same quad as the plain thick line, then leaves vertex format, culling, fill and
// border to RenderPolygon. A width of 0 has no thin-line shortcut here.
void TZRDirectX::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                            uint32_t BorderColor, float Width) {
  if (!FD3DDevice) return;
  D3DXVECTOR2 n;
  if (!ZRDrawing::ThickLineNormal(StartPoint, EndPoint, Width, n)) return;
  const std::array<V, 4> quad =
      ZRDrawing::ThickLineQuad<V>(StartPoint, EndPoint, n, Color, FDepthValue, false);
  RenderPolygon(quad, BorderColor, true);
}

void TZRDirectX::RenderDirection(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                                 uint32_t BorderColor, float Width) {
  if (!FD3DDevice) return;
  std::array<D3DXVECTOR2, 8> points;
  if (!BuildArrowPoints(StartPoint, EndPoint, Width, std::span<D3DXVECTOR2>(points))) return;
  // The arrow has seven corners; repeating the first as the eighth point closes its outline.
  points[7] = points[0];
  std::array<V, 8> v = ZRDrawing::ArrowVertices<V>(points, FDepthValue, Color);
  FD3DDevice->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::DrawArrow(FD3DDevice.Get(), v, BorderColor);
}

void TZRDirectX::RenderArrow(const TZRVectorArray &AArrowPoints, uint32_t AColor, uint32_t ABorderColor) {
  if (!FD3DDevice) return;
  // The fixed span below reads exactly eight points, so a shorter list must stop here. Points past
  // the eighth are ignored, and the eighth is used as given, so the caller closes the outline.
  if (AArrowPoints.size() < 8) return;
  std::array<V, 8> v = ZRDrawing::ArrowVertices<V>(std::span<const D3DXVECTOR2, 8>(AArrowPoints.data(), 8),
                                                   FDepthValue, AColor);
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  ZRDrawing::TCullOff cull(dev);
  dev->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::DrawArrow(dev, v, ABorderColor);
}

// Dir is an offset and not an end point: from (10, 20) with Dir (5, -3) the line ends at (15, 17).
void TZRDirectX::RenderVector(const D3DXVECTOR2 &Orig, const D3DXVECTOR2 &Dir, uint32_t Color) {
  if (!FD3DDevice) return;
  RenderLine(Orig, ZRDrawing::Add(Orig, Dir), Color);
}

// ---- Rectangle outlines ------------------------------------------------------------------------------------------

void TZRDirectX::RenderRect(const TZRDXRect &Rect, uint32_t Color, uint8_t Width) {
  if (!FD3DDevice) return;
  if (Width == 0) return;
  const std::vector<V> v = ZRDrawing::RingLines<V>(Rect, Width, FDepthValue, Color);
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  Unbind(dev);
  dev->SetFVF(ZRScreenVertexFVF);
  // A line list takes two vertices per line, hence half the vertex count.
  ZRDrawing::DrawUP(dev, D3DPT_LINELIST, v.size() / 2, v.data());
}

void TZRDirectX::RenderRect(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha) {
  if (!FD3DDevice) return;
  if (ADisableAlpha) {
    // SetAlphaTest(false) turns blending off as well. Both states stay off after the outline is
    // drawn, so a caller that needs them must set them again.
    SetAlphaTest(false);
    SetAlphaBlend(false);
  }
  for (const auto &edge : ZRDrawing::RectEdges(Rect))
    RenderLine(edge[0], edge[1], Color);
}

// ---- Polygons ----------------------------------------------------------------------------------------------------

void TZRDirectX::RenderPolygon(std::span<const TPoint> APoints, uint32_t Color) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  dev->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::TCullOff cull(dev);
  ZRDrawing::DrawPointOutline<V>(dev, APoints, FDepthValue, Color);
}

void TZRDirectX::RenderEmptyPolygon(std::span<const TZRScreenVertex> APoints, uint32_t AColor) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  const std::vector<V> v = ZRDrawing::ClosedOutline(APoints, AColor, &FDepthValue);
  // A strip of n lines reads n + 1 vertices, which the closed outline supplies: a triangle gives 3
  // lines from 4 vertices. The vertex format is not set here, so the one in force on the device
  // must already match.
  ZRDrawing::DrawUP(FD3DDevice.Get(), D3DPT_LINESTRIP, APoints.size(), v.data());
}

// Fills the vertices and, if asked, draws their border. The device itself goes to the helper along
// with the address of FDepthValue, which the transformed overloads replace by null.
void TZRDirectX::RenderPolygon(std::span<const TZRScreenVertex> APoints, uint32_t BorderColor, bool ARenderBorder) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  dev->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::TCullOff cull(dev);
  ZRDrawing::DrawFanWithBorder(*this, APoints, BorderColor, ARenderBorder, &FDepthValue);
}

// A fan spreads from the first point, which suits convex outlines. For a concave shape it can
// cover area outside the outline; RenderIndexedFilledPolygon takes explicit triangles for that.
void TZRDirectX::RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  dev->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::TCullOff cull(dev);
  ZRDrawing::DrawPointFan<V>(dev, APoints, FDepthValue, Color);
}

// No texture is chosen or unbound here, so the caller binds one first, for example with
// SetTexture. The last two arguments ask for no border.
void TZRDirectX::RenderTexturedPolygon(std::span<const TZRScreenVertex> APoints, uint32_t AColor) {
  if (!FD3DDevice) return;
  if (APoints.size() < 3) return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  ZRDrawing::TCullOff cull(dev);
  dev->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::DrawTexturedFan(dev, APoints, FDepthValue, AColor, false, 0);
}

void TZRDirectX::RenderColorFilledPolygon(std::span<const TPoint> APoints, std::span<const uint32_t> Color) {
  if (!FD3DDevice) return;
  // The colours go on as a bare pointer without a length, so a list shorter than the points would
  // be read past its end. Extra colours do no harm.
  if (APoints.size() < 3 || Color.size() < APoints.size()) return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  dev->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::TCullOff cull(dev);
  ZRDrawing::DrawPointFan<V>(dev, APoints, FDepthValue, 0, Color.data());
}

void TZRDirectX::RenderIndexedFilledPolygon(std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                            uint32_t Color) {
  if (!FD3DDevice) return;
  std::vector<V> triangles;
  if (APoints.size() < 3 ||
      !ZRDrawing::ExpandIndexedTriangles(APoints, AIndices, FDepthValue, Color, triangles))
    return;
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  dev->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::TCullOff cull(dev);
  // The indices are already resolved into plain vertices, three to a triangle: 6 vertices make 2
  // triangles.
  ZRDrawing::DrawUP(dev, D3DPT_TRIANGLELIST, triangles.size() / 3, triangles.data());
}

// ---- Circles -----------------------------------------------------------------------------------------------------

void TZRDirectX::RenderCircle(const TPoint &APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                              uint32_t ABorderColor) {
  if (!FD3DDevice) return;
  // FCircle and FCircleCenter belong to the device and are reused from call to call, so two circle
  // drawings on one device must not overlap. The depth is the argument, not FDepthValue.
  ZRDrawing::DrawTableCircle(FD3DDevice.Get(), FCircle, FCircleCenter, APos, ARadius, Color, ADepthValue,
                             ANeedBorder, ABorderColor, ZRScreenVertexFVF);
}

void TZRDirectX::RenderCircle(const TPoint &APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                              bool ANeedBorder, uint32_t ABorderColor) {
  if (!FD3DDevice) return;
  // Refuses segment counts that cannot be filled within the adapter's primitive limit, before
  // memory is taken for the vertices.
  if (!ZRDrawing::FillableSegments(ASegment, FCaps.MaxPrimitiveCount)) return;
  // The vertices are made anew for this call, so the shared table stays as it was.
  std::vector<V> v = ZRDrawing::SegmentCircle<V>(ASegment, D3DXVECTOR2(float(APos.x), float(APos.y)), ARadius,
                                                 ADepthValue, AColor);
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  ZRDrawing::TCullOff cull(dev);
  dev->SetFVF(ZRScreenVertexFVF);
  ZRDrawing::DrawCircleList(dev, v, ASegment, ANeedBorder, ABorderColor);
}

void TZRDirectX::RenderCircleBorder(const TPoint &APos, float ARadius, uint32_t AColor) {
  if (!FD3DDevice) return;
  ZRDrawing::PlaceTableCircle(FCircle, APos, ARadius, 1.0f, AColor);
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  // Records the new centre when the method ends, to match the table that was just moved. Being
  // declared before the culling guard, it runs after that guard is undone.
  ZRDrawing::TSetCentreOnExit centre{FCircleCenter, APos};
  ZRDrawing::TCullOff cull(dev);
  dev->SetFVF(ZRScreenVertexFVF);
  // The strip of 20 lines needs 21 vertices, and the copy must follow the placing above: taken
  // earlier, it would close the outline at the previous circle's position.
  FCircle[20] = FCircle[0];
  for (V &v : FCircle) v.Color = AColor;
  ZRDrawing::DrawUP(dev, D3DPT_LINESTRIP, 20, FCircle.data());
}

// ---- Alpha-gradient lines ----------------------------------------------------------------------------------------

void TZRDirectX::RenderHoriztalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AYOfs, int32_t R, int32_t G,
                                         int32_t B, int32_t A, int32_t A1) {
  if (!FD3DDevice) return;
  // The flag false makes the line horizontal; the vertical method passes true and its sideways
  // offset in the same place.
  ZRDrawing::DrawAlphaLine<V>(FD3DDevice.Get(), ACenter, ASize, AYOfs, false, R, G, B, A, A1);
}

void TZRDirectX::RenderVerticalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AXOfs, int32_t R, int32_t G,
                                         int32_t B, int32_t A, int32_t A1) {
  if (!FD3DDevice) return;
  ZRDrawing::DrawAlphaLine<V>(FD3DDevice.Get(), ACenter, ASize, AXOfs, true, R, G, B, A, A1);
}
