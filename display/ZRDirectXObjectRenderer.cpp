// The two object renderers: one forwarding call per operation, to the screen-space or the transformed drawing.
#include "display/ZRDirectXObjectRenderer.h"

// ---- Screen space ------------------------------------------------------------------------------------------------

void TZRDirectXObjectRenderer::SetFVF() { FDirectX->D3DDevice()->SetFVF(ZRScreenVertexFVF); }

void TZRDirectXObjectRenderer::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint,
                                          uint32_t Color) {
  FDirectX->RenderLine(StartPoint, EndPoint, Color);
}

void TZRDirectXObjectRenderer::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                                          float Width) {
  FDirectX->RenderLine(StartPoint, EndPoint, Color, Width);
}

void TZRDirectXObjectRenderer::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                                          uint32_t BorderColor, float Width) {
  FDirectX->RenderLine(StartPoint, EndPoint, Color, BorderColor, Width);
}

void TZRDirectXObjectRenderer::RenderPolygon(const std::vector<TPoint> &APoints, uint32_t Color) {
  FDirectX->RenderPolygon(std::span<const TPoint>(APoints), Color);
}

void TZRDirectXObjectRenderer::RenderPolygon(std::span<const TPoint> APoints, uint32_t BorderColor,
                                             bool ARenderBorder) {
  if (!ARenderBorder || APoints.size() < 3) return;
  FDirectX->SetTexture(-1);
  FDirectX->RenderPolygon(APoints, BorderColor);
}

void TZRDirectXObjectRenderer::RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color) {
  FDirectX->RenderFilledPolygon(APoints, Color);
}

void TZRDirectXObjectRenderer::RenderIndexedFilledPolygon(std::span<const TPoint> APoints,
                                                          std::span<const uint16_t> AIndices, uint32_t Color) {
  FDirectX->RenderIndexedFilledPolygon(APoints, AIndices, Color);
}

void TZRDirectXObjectRenderer::RenderRect(const TZRDXRect &Rect, uint32_t Color, uint8_t Width) {
  FDirectX->RenderRect(Rect, Color, Width);
}

void TZRDirectXObjectRenderer::RenderRect(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha) {
  FDirectX->RenderRect(Rect, Color, ADisableAlpha);
}

void TZRDirectXObjectRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color) {
  FDirectX->RenderTexturedRect(ScreenRect, Color);
}

void TZRDirectXObjectRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, std::span<const uint32_t> Colors) {
  FDirectX->RenderTexturedRect(ScreenRect, Colors);
}

void TZRDirectXObjectRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color,
                                                  const D3DXVECTOR2 &Tex0, const D3DXVECTOR2 &Tex1,
                                                  const D3DXVECTOR2 &Tex2, const D3DXVECTOR2 &Tex3) {
  FDirectX->RenderTexturedRect(ScreenRect, Color, Tex0, Tex1, Tex2, Tex3);
}

void TZRDirectXObjectRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color,
                                                  const TZRDXRect &TexCoords) {
  FDirectX->RenderTexturedRect(ScreenRect, Color, TexCoords);
}

void TZRDirectXObjectRenderer::RenderCircle(const TPoint &APos, float ARadius, uint32_t Color, float ADepthValue,
                                            bool ANeedBorder, uint32_t ABorderColor) {
  FDirectX->RenderCircle(APos, ARadius, Color, ADepthValue, ANeedBorder, ABorderColor);
}

void TZRDirectXObjectRenderer::RenderCircle(const TPoint &APos, float ARadius, int32_t ASegment, uint32_t AColor,
                                            float ADepthValue, bool ANeedBorder, uint32_t ABorderColor) {
  FDirectX->RenderCircle(APos, ARadius, ASegment, AColor, ADepthValue, ANeedBorder, ABorderColor);
}

void TZRDirectXObjectRenderer::RenderVerticalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AXOfs, int32_t R,
                                                       int32_t G, int32_t B, int32_t A, int32_t A1) {
  FDirectX->RenderVerticalAlphaLine(ACenter, ASize, AXOfs, R, G, B, A, A1);
}

void TZRDirectXObjectRenderer::RenderHoriztalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AYOfs, int32_t R,
                                                       int32_t G, int32_t B, int32_t A, int32_t A1) {
  FDirectX->RenderHoriztalAlphaLine(ACenter, ASize, AYOfs, R, G, B, A, A1);
}

void TZRDirectXObjectRenderer::RenderDirection(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint,
                                               uint32_t Color, uint32_t BorderColor, float Width) {
  FDirectX->RenderDirection(StartPoint, EndPoint, Color, BorderColor, Width);
}

void TZRDirectXObjectRenderer::RenderArrow(const TZRVectorArray &AArrowPoints, uint32_t AColor,
                                           uint32_t ABorderColor) {
  FDirectX->RenderArrow(AArrowPoints, AColor, ABorderColor);
}

void TZRDirectXObjectRenderer::RenderPolygonPathColor(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline,
                                                      const void *AScreenPath, int32_t APointCount,
                                                      const TZRColorArray &AColors, PZRMemImage AImage,
                                                      uint32_t ABorderColor) {
  RenderPathColors(ADirectX, AWidth, AConvertToSpline, static_cast<const TZRScreenVertex *>(AScreenPath), APointCount,
                   AColors, AImage, ABorderColor, false);
}

void TZRDirectXObjectRenderer::RenderPolygonPath(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline,
                                                 const void *AScreenPath, int32_t APointCount, uint32_t AColor,
                                                 PZRMemImage AImage, uint32_t ABorderColor) {
  RenderPath(ADirectX, AWidth, AConvertToSpline, static_cast<const TZRScreenVertex *>(AScreenPath), APointCount,
             AColor, AImage, ABorderColor, false);
}

// ---- Transformed -------------------------------------------------------------------------------------------------

void TZRDirectXTransformedRenderer::SetFVF() { FDirectX->D3DDevice()->SetFVF(ZRScreenVertexFVF_T); }

void TZRDirectXTransformedRenderer::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint,
                                               uint32_t Color) {
  FDirectX->RenderLine_T(StartPoint, EndPoint, Color);
}

void TZRDirectXTransformedRenderer::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint,
                                               uint32_t Color, float Width) {
  FDirectX->RenderLine_T(StartPoint, EndPoint, Color, Width);
}

void TZRDirectXTransformedRenderer::RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint,
                                               uint32_t Color, uint32_t BorderColor, float Width) {
  FDirectX->RenderLine_T(StartPoint, EndPoint, Color, BorderColor, Width);
}

void TZRDirectXTransformedRenderer::RenderPolygon(const std::vector<TPoint> &APoints, uint32_t Color) {
  FDirectX->RenderPolygon_T(std::span<const TPoint>(APoints), Color);
}

void TZRDirectXTransformedRenderer::RenderPolygon(std::span<const TPoint> APoints, uint32_t BorderColor,
                                                  bool ARenderBorder) {
  if (!ARenderBorder || APoints.size() < 3) return;
  FDirectX->SetTexture(-1);
  FDirectX->RenderPolygon_T(APoints, BorderColor);
}

void TZRDirectXTransformedRenderer::RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color) {
  FDirectX->RenderFilledPolygon_T(APoints, Color);
}

void TZRDirectXTransformedRenderer::RenderIndexedFilledPolygon(std::span<const TPoint> APoints,
                                                               std::span<const uint16_t> AIndices, uint32_t Color) {
  FDirectX->RenderIndexedFilledPolygon_T(APoints, AIndices, Color);
}

void TZRDirectXTransformedRenderer::RenderRect(const TZRDXRect &Rect, uint32_t Color, uint8_t Width) {
  FDirectX->RenderRect_T(Rect, Color, Width);
}

void TZRDirectXTransformedRenderer::RenderRect(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha) {
  FDirectX->RenderRect_T(Rect, Color, ADisableAlpha);
}

void TZRDirectXTransformedRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color) {
  FDirectX->RenderTexturedRect_T(ScreenRect, Color);
}

void TZRDirectXTransformedRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect,
                                                       std::span<const uint32_t> Colors) {
  FDirectX->RenderTexturedRect_T(ScreenRect, Colors);
}

void TZRDirectXTransformedRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color,
                                                       const D3DXVECTOR2 &Tex0, const D3DXVECTOR2 &Tex1,
                                                       const D3DXVECTOR2 &Tex2, const D3DXVECTOR2 &Tex3) {
  FDirectX->RenderTexturedRect_T(ScreenRect, Color, Tex0, Tex1, Tex2, Tex3);
}

void TZRDirectXTransformedRenderer::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color,
                                                       const TZRDXRect &TexCoords) {
  FDirectX->RenderTexturedRect_T(ScreenRect, Color, TexCoords);
}

void TZRDirectXTransformedRenderer::RenderCircle(const TPoint &APos, float ARadius, uint32_t Color, float ADepthValue,
                                                 bool ANeedBorder, uint32_t ABorderColor) {
  FDirectX->RenderCircle_T(APos, ARadius, Color, ADepthValue, ANeedBorder, ABorderColor);
}

void TZRDirectXTransformedRenderer::RenderCircle(const TPoint &APos, float ARadius, int32_t ASegment, uint32_t AColor,
                                                 float ADepthValue, bool ANeedBorder, uint32_t ABorderColor) {
  FDirectX->RenderCircle_T(APos, ARadius, ASegment, AColor, ADepthValue, ANeedBorder, ABorderColor);
}

void TZRDirectXTransformedRenderer::RenderVerticalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AXOfs,
                                                            int32_t R, int32_t G, int32_t B, int32_t A, int32_t A1) {
  FDirectX->RenderVerticalAlphaLine_T(ACenter, ASize, AXOfs, R, G, B, A, A1);
}

void TZRDirectXTransformedRenderer::RenderHoriztalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AYOfs,
                                                            int32_t R, int32_t G, int32_t B, int32_t A, int32_t A1) {
  FDirectX->RenderHoriztalAlphaLine_T(ACenter, ASize, AYOfs, R, G, B, A, A1);
}

void TZRDirectXTransformedRenderer::RenderDirection(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint,
                                                    uint32_t Color, uint32_t BorderColor, float Width) {
  FDirectX->RenderDirection_T(StartPoint, EndPoint, Color, BorderColor, Width);
}

void TZRDirectXTransformedRenderer::RenderArrow(const TZRVectorArray &AArrowPoints, uint32_t AColor,
                                                uint32_t ABorderColor) {
  FDirectX->RenderArrow_T(AArrowPoints, AColor, ABorderColor);
}

void TZRDirectXTransformedRenderer::RenderPolygonPathColor(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline,
                                                           const void *AScreenPath, int32_t APointCount,
                                                           const TZRColorArray &AColors, PZRMemImage AImage,
                                                           uint32_t ABorderColor) {
  RenderPathColors_T(ADirectX, AWidth, AConvertToSpline, static_cast<const TZRScreenVertex_T *>(AScreenPath),
                     APointCount, AColors, AImage, ABorderColor);
}

void TZRDirectXTransformedRenderer::RenderPolygonPath(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline,
                                                      const void *AScreenPath, int32_t APointCount, uint32_t AColor,
                                                      PZRMemImage AImage, uint32_t ABorderColor) {
  RenderPath_T(ADirectX, AWidth, AConvertToSpline, static_cast<const TZRScreenVertex_T *>(AScreenPath), APointCount,
               AColor, AImage, ABorderColor);
}
