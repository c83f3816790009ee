// The object renderers through which the shapes of a paper draw, so that one paper can draw in screen space or
// through its own transform without the shapes knowing which. TZRDirectXObjectRenderer forwards 22 virtual
// operations to the screen-space drawing of TZRDirectX (vertex format 0x144) and the screen-layout paths;
// TZRDirectXTransformedRenderer overrides every one to forward to the _T drawing (vertex format 0x142, set by
// its SetFVF) and the transformed paths. The device is not owned; it must be set before slots 0 to 19 draw.
#pragma once
#include <span>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRDisplayUtils.h"

class TZRDirectXObjectRenderer {
public:
  explicit TZRDirectXObjectRenderer(TZRDirectX *ADirectX = nullptr) { SetDirectX(ADirectX); }
  virtual ~TZRDirectXObjectRenderer() = default;
  TZRDirectXObjectRenderer(const TZRDirectXObjectRenderer &) = delete;
  TZRDirectXObjectRenderer &operator=(const TZRDirectXObjectRenderer &) = delete;

  void SetDirectX(TZRDirectX *ADirectX) { FDirectX = ADirectX; }
  TZRDirectX *DirectX() const { return FDirectX; }

  // Slot 0: the vertex format of the renderer's layout on the device.
  virtual void SetFVF();
  // Slots 1 to 3.
  virtual void RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color);
  virtual void RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color, float Width);
  virtual void RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                          uint32_t BorderColor, float Width);
  // Slot 4: the closed outline of all the points.
  virtual void RenderPolygon(const std::vector<TPoint> &APoints, uint32_t Color);
  // Slot 5: the closed outline of the points in BorderColor with the texture unbound, when ARenderBorder;
  // nothing otherwise. (The callers hand integer points and want only their outline.)
  virtual void RenderPolygon(std::span<const TPoint> APoints, uint32_t BorderColor, bool ARenderBorder);
  // Slots 6 and 7.
  virtual void RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color);
  virtual void RenderIndexedFilledPolygon(std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                          uint32_t Color);
  // Slots 8 and 9.
  virtual void RenderRect(const TZRDXRect &Rect, uint32_t Color, uint8_t Width);
  virtual void RenderRect(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha);
  // Slots 10 to 13.
  virtual void RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color);
  virtual void RenderTexturedRect(const TZRDXRect &ScreenRect, std::span<const uint32_t> Colors);
  virtual void RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color, const D3DXVECTOR2 &Tex0,
                                  const D3DXVECTOR2 &Tex1, const D3DXVECTOR2 &Tex2, const D3DXVECTOR2 &Tex3);
  virtual void RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color, const TZRDXRect &TexCoords);
  // Slots 14 and 15: the table circle and the circle of a segment count.
  virtual void RenderCircle(const TPoint &APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                            uint32_t ABorderColor);
  virtual void RenderCircle(const TPoint &APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                            bool ANeedBorder, uint32_t ABorderColor);
  // Slots 16 and 17.
  virtual void RenderVerticalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AXOfs, int32_t R, int32_t G,
                                       int32_t B, int32_t A, int32_t A1);
  virtual void RenderHoriztalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AYOfs, int32_t R, int32_t G,
                                       int32_t B, int32_t A, int32_t A1);
  // Slots 18 and 19.
  virtual void RenderDirection(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                               uint32_t BorderColor, float Width);
  virtual void RenderArrow(const TZRVectorArray &AArrowPoints, uint32_t AColor, uint32_t ABorderColor);
  // Slots 20 and 21: a path on ADirectX (not the renderer's device), without direction arrows. AScreenPath
  // points at APointCount vertices of the renderer's layout (TZRScreenVertex here, TZRScreenVertex_T for the
  // transformed renderer).
  virtual void RenderPolygonPathColor(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline,
                                      const void *AScreenPath, int32_t APointCount, const TZRColorArray &AColors,
                                      PZRMemImage AImage, uint32_t ABorderColor);
  virtual void RenderPolygonPath(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const void *AScreenPath,
                                 int32_t APointCount, uint32_t AColor, PZRMemImage AImage, uint32_t ABorderColor);

protected:
  TZRDirectX *FDirectX = nullptr;
};

class TZRDirectXTransformedRenderer : public TZRDirectXObjectRenderer {
public:
  using TZRDirectXObjectRenderer::TZRDirectXObjectRenderer;

  void SetFVF() override;
  void RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color) override;
  void RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color, float Width) override;
  void RenderLine(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color, uint32_t BorderColor,
                  float Width) override;
  void RenderPolygon(const std::vector<TPoint> &APoints, uint32_t Color) override;
  void RenderPolygon(std::span<const TPoint> APoints, uint32_t BorderColor, bool ARenderBorder) override;
  void RenderFilledPolygon(std::span<const TPoint> APoints, uint32_t Color) override;
  void RenderIndexedFilledPolygon(std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                  uint32_t Color) override;
  void RenderRect(const TZRDXRect &Rect, uint32_t Color, uint8_t Width) override;
  void RenderRect(const TZRDXRect &Rect, uint32_t Color, bool ADisableAlpha) override;
  void RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color) override;
  void RenderTexturedRect(const TZRDXRect &ScreenRect, std::span<const uint32_t> Colors) override;
  void RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color, const D3DXVECTOR2 &Tex0,
                          const D3DXVECTOR2 &Tex1, const D3DXVECTOR2 &Tex2, const D3DXVECTOR2 &Tex3) override;
  void RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color, const TZRDXRect &TexCoords) override;
  void RenderCircle(const TPoint &APos, float ARadius, uint32_t Color, float ADepthValue, bool ANeedBorder,
                    uint32_t ABorderColor) override;
  void RenderCircle(const TPoint &APos, float ARadius, int32_t ASegment, uint32_t AColor, float ADepthValue,
                    bool ANeedBorder, uint32_t ABorderColor) override;
  void RenderVerticalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AXOfs, int32_t R, int32_t G, int32_t B,
                               int32_t A, int32_t A1) override;
  void RenderHoriztalAlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AYOfs, int32_t R, int32_t G, int32_t B,
                               int32_t A, int32_t A1) override;
  void RenderDirection(const D3DXVECTOR2 &StartPoint, const D3DXVECTOR2 &EndPoint, uint32_t Color,
                       uint32_t BorderColor, float Width) override;
  void RenderArrow(const TZRVectorArray &AArrowPoints, uint32_t AColor, uint32_t ABorderColor) override;
  void RenderPolygonPathColor(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const void *AScreenPath,
                              int32_t APointCount, const TZRColorArray &AColors, PZRMemImage AImage,
                              uint32_t ABorderColor) override;
  void RenderPolygonPath(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const void *AScreenPath,
                         int32_t APointCount, uint32_t AColor, PZRMemImage AImage, uint32_t ABorderColor) override;
};
