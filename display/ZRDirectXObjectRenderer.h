// The object renderers through which the shapes of a paper draw, so that one paper can draw in screen space or
// through its own transform without the shapes knowing which. TZRDirectXObjectRenderer forwards 22 virtual
// operations to one drawing family of TZRDirectX, named by a TZRObjectRenderSpace: the screen-space drawing
// (vertex format 0x144) and the screen-layout paths, or the _T drawing (vertex format 0x142, set by SetFVF)
// and the transformed paths. TZRDirectXTransformedRenderer is the renderer of the transformed family. The
// device is not owned; slots 0 to 19 draw nothing until it is set.
#pragma once
#include <span>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRDisplayUtils.h"

// One drawing family of TZRDirectX: the vertex format of its layout and, per operation of the renderer, the
// device method (or path function) that draws it. The renderer's code is the same for both families; only
// this table differs.
struct TZRObjectRenderSpace {
  using TPathColors = void (*)(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const void *AScreenPath,
                               int32_t APointCount, const TZRColorArray &AColors, PZRMemImage AImage,
                               uint32_t ABorderColor);
  using TPath = void (*)(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const void *AScreenPath,
                         int32_t APointCount, uint32_t AColor, PZRMemImage AImage, uint32_t ABorderColor);

  DWORD FVF;
  void (TZRDirectX::*Line)(const D3DXVECTOR2 &, const D3DXVECTOR2 &, uint32_t);
  void (TZRDirectX::*WideLine)(const D3DXVECTOR2 &, const D3DXVECTOR2 &, uint32_t, float);
  void (TZRDirectX::*BorderedLine)(const D3DXVECTOR2 &, const D3DXVECTOR2 &, uint32_t, uint32_t, float);
  void (TZRDirectX::*Polygon)(std::span<const TPoint>, uint32_t);
  void (TZRDirectX::*FilledPolygon)(std::span<const TPoint>, uint32_t);
  void (TZRDirectX::*IndexedFilledPolygon)(std::span<const TPoint>, std::span<const uint16_t>, uint32_t);
  void (TZRDirectX::*NestedRect)(const TZRDXRect &, uint32_t, uint8_t);
  void (TZRDirectX::*EdgeRect)(const TZRDXRect &, uint32_t, bool);
  void (TZRDirectX::*TexturedRect)(const TZRDXRect &, uint32_t);
  void (TZRDirectX::*CornerColoredRect)(const TZRDXRect &, std::span<const uint32_t>);
  void (TZRDirectX::*TexCornersRect)(const TZRDXRect &, uint32_t, const D3DXVECTOR2 &, const D3DXVECTOR2 &,
                                     const D3DXVECTOR2 &, const D3DXVECTOR2 &);
  void (TZRDirectX::*TexRectRect)(const TZRDXRect &, uint32_t, const TZRDXRect &);
  void (TZRDirectX::*TableCircle)(const TPoint &, float, uint32_t, float, bool, uint32_t);
  void (TZRDirectX::*SegmentCircle)(const TPoint &, float, int32_t, uint32_t, float, bool, uint32_t);
  void (TZRDirectX::*VerticalAlphaLine)(const TPoint &, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t);
  void (TZRDirectX::*HoriztalAlphaLine)(const TPoint &, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t);
  void (TZRDirectX::*Direction)(const D3DXVECTOR2 &, const D3DXVECTOR2 &, uint32_t, uint32_t, float);
  void (TZRDirectX::*Arrow)(const TZRVectorArray &, uint32_t, uint32_t);
  TPathColors PathColors;
  TPath Path;
};

// The screen-space family (TZRScreenVertex paths, no arrows) and the transformed one (TZRScreenVertex_T paths).
extern const TZRObjectRenderSpace ScreenRenderSpace;
extern const TZRObjectRenderSpace TransformedRenderSpace;

class TZRDirectXObjectRenderer {
public:
  explicit TZRDirectXObjectRenderer(TZRDirectX *ADirectX = nullptr,
                                    const TZRObjectRenderSpace &ASpace = ScreenRenderSpace)
      : FSpace(ASpace) {
    SetDirectX(ADirectX);
  }
  virtual ~TZRDirectXObjectRenderer() = default;
  TZRDirectXObjectRenderer(const TZRDirectXObjectRenderer &) = delete;
  TZRDirectXObjectRenderer &operator=(const TZRDirectXObjectRenderer &) = delete;

  void SetDirectX(TZRDirectX *ADirectX) { FDirectX = ADirectX; }
  TZRDirectX *DirectX() const { return FDirectX; }
  const TZRObjectRenderSpace &Space() const { return FSpace; }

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

private:
  const TZRObjectRenderSpace &FSpace;
};

// The renderer of the transformed family: the shapes of a paper that draws through its own transform.
class TZRDirectXTransformedRenderer : public TZRDirectXObjectRenderer {
public:
  explicit TZRDirectXTransformedRenderer(TZRDirectX *ADirectX = nullptr)
      : TZRDirectXObjectRenderer(ADirectX, TransformedRenderSpace) {}
};
