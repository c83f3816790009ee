// The object renderer: one forwarding call per operation, into the drawing family its space names.
#include "display/ZRDirectXObjectRenderer.h"

// ---- The two families ----------------------------------------------------------------------------------------

const TZRObjectRenderSpace ScreenRenderSpace{
    .FVF = ZRScreenVertexFVF,
    .Line = &TZRDirectX::RenderLine,
    .WideLine = &TZRDirectX::RenderLine,
    .BorderedLine = &TZRDirectX::RenderLine,
    .Polygon = &TZRDirectX::RenderPolygon,
    .FilledPolygon = &TZRDirectX::RenderFilledPolygon,
    .IndexedFilledPolygon = &TZRDirectX::RenderIndexedFilledPolygon,
    .NestedRect = &TZRDirectX::RenderRect,
    .EdgeRect = &TZRDirectX::RenderRect,
    .TexturedRect = &TZRDirectX::RenderTexturedRect,
    .CornerColoredRect = &TZRDirectX::RenderTexturedRect,
    .TexCornersRect = &TZRDirectX::RenderTexturedRect,
    .TexRectRect = &TZRDirectX::RenderTexturedRect,
    .TableCircle = &TZRDirectX::RenderCircle,
    .SegmentCircle = &TZRDirectX::RenderCircle,
    .VerticalAlphaLine = &TZRDirectX::RenderVerticalAlphaLine,
    .HoriztalAlphaLine = &TZRDirectX::RenderHoriztalAlphaLine,
    .Direction = &TZRDirectX::RenderDirection,
    .Arrow = &TZRDirectX::RenderArrow,
    // The shapes' paths carry no direction arrows.
    .PathColors =
        [](TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const void *AScreenPath, int32_t APointCount,
           const TZRColorArray &AColors, PZRMemImage AImage, uint32_t ABorderColor) {
          // The path comes in as const void * so that both families share one function pointer
          // type. The cast is right only for an array of TZRScreenVertex, the layout that goes
          // with this table's FVF.
          RenderPathColors(ADirectX, AWidth, AConvertToSpline, static_cast<const TZRScreenVertex *>(AScreenPath),
                           APointCount, AColors, AImage, ABorderColor, false);
        },
    .Path =
        [](TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const void *AScreenPath, int32_t APointCount,
           uint32_t AColor, PZRMemImage AImage, uint32_t ABorderColor) {
          // The trailing false is the arrow switch again. The lambda captures nothing, which is
          // what lets it convert to the plain function pointer TPath.
          RenderPath(ADirectX, AWidth, AConvertToSpline, static_cast<const TZRScreenVertex *>(AScreenPath),
                     APointCount, AColor, AImage, ABorderColor, false);
        },
};

// Fields that name the same method, such as Line, WideLine and BorderedLine, still get different
// overloads, because the type of each field selects the one that fits. The initializers must keep
// the declaration order of the struct, and a field left out would be a null pointer that the
// renderer calls without checking. Renderers hold a reference to the table, so it has to outlive
// them; static storage sees to that.
const TZRObjectRenderSpace TransformedRenderSpace{
    .FVF = ZRScreenVertexFVF_T,
    .Line = &TZRDirectX::RenderLine_T,
    .WideLine = &TZRDirectX::RenderLine_T,
    .BorderedLine = &TZRDirectX::RenderLine_T,
    .Polygon = &TZRDirectX::RenderPolygon_T,
    .FilledPolygon = &TZRDirectX::RenderFilledPolygon_T,
    .IndexedFilledPolygon = &TZRDirectX::RenderIndexedFilledPolygon_T,
    .NestedRect = &TZRDirectX::RenderRect_T,
    .EdgeRect = &TZRDirectX::RenderRect_T,
    .TexturedRect = &TZRDirectX::RenderTexturedRect_T,
    .CornerColoredRect = &TZRDirectX::RenderTexturedRect_T,
    .TexCornersRect = &TZRDirectX::RenderTexturedRect_T,
    .TexRectRect = &TZRDirectX::RenderTexturedRect_T,
    .TableCircle = &TZRDirectX::RenderCircle_T,
    .SegmentCircle = &TZRDirectX::RenderCircle_T,
    .VerticalAlphaLine = &TZRDirectX::RenderVerticalAlphaLine_T,
    .HoriztalAlphaLine = &TZRDirectX::RenderHoriztalAlphaLine_T,
    .Direction = &TZRDirectX::RenderDirection_T,
    .Arrow = &TZRDirectX::RenderArrow_T,
    .PathColors =
        [](TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const void *AScreenPath, int32_t APointCount,
           const TZRColorArray &AColors, PZRMemImage AImage, uint32_t ABorderColor) {
          // RenderPathColors_T takes no arrow switch, so the argument list ends one short of the
          // screen-space call.
          RenderPathColors_T(ADirectX, AWidth, AConvertToSpline, static_cast<const TZRScreenVertex_T *>(AScreenPath),
                             APointCount, AColors, AImage, ABorderColor);
        },
    .Path =
        [](TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const void *AScreenPath, int32_t APointCount,
           uint32_t AColor, PZRMemImage AImage, uint32_t ABorderColor) {
          RenderPath_T(ADirectX, AWidth, AConvertToSpline, static_cast<const TZRScreenVertex_T *>(AScreenPath),
                       APointCount, AColor, AImage, ABorderColor);
        },
};

// ---- The renderer --------------------------------------------------------------------------------------------

void TZRDirectXObjectRenderer::SetFVF() {
  // A device whose Direct3D device could not be made has no state to set.
  if (FDirectX && FDirectX->D3DDevice()) FDirectX->D3DDevice()->SetFVF(FSpace.FVF);
}

// The dot binds tighter than ->*, so FSpace.Line is read first and then applied to FDirectX. The
// outer parentheses are needed because a call binds tighter than ->*. The other device operations
// below use the same form.
void TZRDirectXObjectRenderer::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint,
                                          uint32_t Color) {
  // Calling a member pointer through a null device is undefined behaviour, so the test has to come
  // before the call.
  if (!FDirectX) return;
  (FDirectX->*FSpace.Line)(StartPoint, EndPoint, Color);
}

// The overloads are told apart by argument count: three arguments give the plain line, four add a
// width, five add a border colour before the width.
void TZRDirectXObjectRenderer::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                                          float Width) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.WideLine)(StartPoint, EndPoint, Color, Width);
}

// Color and BorderColor are neighbours of the same type, so swapping them compiles and merely
// exchanges the two colours.
void TZRDirectXObjectRenderer::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                                          uint32_t BorderColor, float Width) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.BorderedLine)(StartPoint, EndPoint, Color, BorderColor, Width);
}

// The span is a view of the caller's vector, not a copy. Unlike the overload with ARenderBorder,
// this one neither unbinds the texture nor asks for a minimum number of points.
void TZRDirectXObjectRenderer::RenderPolygon(const std::vector<TPoint> &APoints, uint32_t Color) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.Polygon)(std::span<const TPoint>(APoints), Color);
}

void TZRDirectXObjectRenderer::RenderPolygon(std::span<const TPoint> APoints, uint32_t BorderColor,
                                             bool ARenderBorder) {
  // All the tests stand before SetTexture, so a call that draws nothing leaves the texture binding
  // alone. Two points return here; three are the smallest outline drawn.
  if (!FDirectX || !ARenderBorder || APoints.size() < 3) return;
  // The earlier texture is not bound again afterwards by this method, so a caller that goes on
  // with textured drawing has to select its texture itself.
  FDirectX->SetTexture(-1);
  (FDirectX->*FSpace.Polygon)(APoints, BorderColor);
}

// FilledPolygon and Polygon have the same pointer type, so a table that exchanged them would still
// compile.
void TZRDirectXObjectRenderer::RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.FilledPolygon)(APoints, Color);
}

// Indices are 16 bits wide and can name points 0 to 65535 only. They are passed on without being
// compared with APoints.size().
void TZRDirectXObjectRenderer::RenderIndexedFilledPolygon(std::span<const TPoint> APoints,
                                                          std::span<const uint16_t> AIndices, uint32_t Color) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.IndexedFilledPolygon)(APoints, AIndices, Color);
}

// Width is a byte, so a caller's 256 would arrive as 0. A plain int literal as third argument is
// ambiguous between this overload and the bool one; pass a uint8_t or a bool to choose.
void TZRDirectXObjectRenderer::RenderRect(const TZRDXRect &Rect, uint32_t Color, uint8_t Width) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.NestedRect)(Rect, Color, Width);
}

void TZRDirectXObjectRenderer::RenderRect(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.EdgeRect)(Rect, Color, ADisableAlpha);
}

void TZRDirectXObjectRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.TexturedRect)(ScreenRect, Color);
}

// The number of colours is not checked here; the span reaches the device method as the caller made
// it.
void TZRDirectXObjectRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, std::span<const uint32_t> Colors) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.CornerColoredRect)(ScreenRect, Colors);
}

void TZRDirectXObjectRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color,
                                                  const D3DXVECTOR2 &Tex0, const D3DXVECTOR2 &Tex1,
                                                  const D3DXVECTOR2 &Tex2, const D3DXVECTOR2 &Tex3) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.TexCornersRect)(ScreenRect, Color, Tex0, Tex1, Tex2, Tex3);
}

// Both rectangles have the same type, so only their position tells the screen area from the
// texture area.
void TZRDirectXObjectRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color,
                                                  const TZRDXRect &TexCoords) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.TexRectRect)(ScreenRect, Color, TexCoords);
}

void TZRDirectXObjectRenderer::RenderCircle(const TPoint &APos, float ARadius, uint32_t Color, float ADepthValue,
                                            bool ANeedBorder, uint32_t ABorderColor) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.TableCircle)(APos, ARadius, Color, ADepthValue, ANeedBorder, ABorderColor);
}

// ASegment sits before the colour, and leaving out one argument silently selects the six-argument
// overload. For example (pos, r, 32, color, 0.5f, true) would take 32 as the colour, the colour as
// the depth, 0.5 as a true ANeedBorder and true as border colour 1.
void TZRDirectXObjectRenderer::RenderCircle(const TPoint &APos, float ARadius, int32_t ASegment, uint32_t AColor,
                                            float ADepthValue, bool ANeedBorder, uint32_t ABorderColor) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.SegmentCircle)(APos, ARadius, ASegment, AColor, ADepthValue, ANeedBorder, ABorderColor);
}

void TZRDirectXObjectRenderer::RenderVerticalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AXOfs, int32_t R,
                                                       int32_t G, int32_t B, int32_t A, int32_t A1) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.VerticalAlphaLine)(ACenter, ASize, AXOfs, R, G, B, A, A1);
}

// The signature matches that of the vertical line, but the offset here is AYOfs instead of AXOfs.
// The compiler cannot notice a mix-up, in a call or in the table.
void TZRDirectXObjectRenderer::RenderHoriztalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AYOfs, int32_t R,
                                                       int32_t G, int32_t B, int32_t A, int32_t A1) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.HoriztalAlphaLine)(ACenter, ASize, AYOfs, R, G, B, A, A1);
}

// The parameters are those of the bordered RenderLine, so the Direction and BorderedLine entries
// of a table are interchangeable to the compiler.
void TZRDirectXObjectRenderer::RenderDirection(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint,
                                               uint32_t Color, uint32_t BorderColor, float Width) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.Direction)(StartPoint, EndPoint, Color, BorderColor, Width);
}

void TZRDirectXObjectRenderer::RenderArrow(const TZRVectorArray &AArrowPoints, uint32_t AColor,
                                           uint32_t ABorderColor) {
  if (!FDirectX) return;
  (FDirectX->*FSpace.Arrow)(AArrowPoints, AColor, ABorderColor);
}

// The vertices must match this renderer's table. In Direct3D 9 a vertex of format 0x144 takes 28
// bytes (16 position, 4 colour, 8 texture) and one of 0x142 takes 24, so the wrong layout would be
// misread from the first vertex on.
void TZRDirectXObjectRenderer::RenderPolygonPathColor(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline,
                                                      const void *AScreenPath, int32_t APointCount,
                                                      const TZRColorArray &AColors, PZRMemImage AImage,
                                                      uint32_t ABorderColor) {
  // PathColors is an ordinary function pointer, so the device travels as an argument. FDirectX is
  // neither used nor tested, and a renderer without a device of its own can still draw paths.
  FSpace.PathColors(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, AColors, AImage, ABorderColor);
}

void TZRDirectXObjectRenderer::RenderPolygonPath(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline,
                                                 const void *AScreenPath, int32_t APointCount, uint32_t AColor,
                                                 PZRMemImage AImage, uint32_t ABorderColor) {
  // ADirectX goes on without a null test here, unlike the guarded operations above.
  FSpace.Path(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, AColor, AImage, ABorderColor);
}
