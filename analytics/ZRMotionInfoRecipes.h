// The drawing recipes the analytics infos are built from, so that an info's Draw is a few lines: the device
// states of an overlay pass (restored also when a step raises), the mask or area polygons filled through a
// paper over the panel, a panel text, and the figure list.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "overlay/ZRPaintPaper.h"

// An overlay pass: texture unbound, alpha test off, alpha blending on; blending goes off again when the scope
// ends, also after an exception.
class TZRInfoDrawScope {
public:
  explicit TZRInfoDrawScope(TZRDirectX *ADirectX);
  ~TZRInfoDrawScope();
  TZRInfoDrawScope(const TZRInfoDrawScope &) = delete;
  TZRInfoDrawScope &operator=(const TZRInfoDrawScope &) = delete;

private:
  TZRDirectX *FDirectX;
};

// The texture address modes of the device.
constexpr uint32_t kTextureAddressWrap = 1, kTextureAddressClamp = 3;

// A texture layer's pass (the caller sets point sampling, clamping and blending): filter, wrapping, texture and
// blending go back to what the other overlays expect when the scope ends, also after an exception.
class TZRTextureLayerScope {
public:
  explicit TZRTextureLayerScope(TZRDirectX *ADirectX) : FDirectX(ADirectX) {}
  ~TZRTextureLayerScope();
  TZRTextureLayerScope(const TZRTextureLayerScope &) = delete;
  TZRTextureLayerScope &operator=(const TZRTextureLayerScope &) = delete;

private:
  TZRDirectX *FDirectX;
};

// A motion layer's texture (a map of moving blocks or pixels) stretched over the panel with the zoom rectangle
// as its texture coordinates: point sampling, clamped, the layer's own colour counting in full; the states go
// back as TZRTextureLayerScope leaves them.
void DrawMotionLayerTexture(TZRDirectX *ADirectX, int32_t ATexture, const TZRMotionInfoRenderingData &ARenderData);

// Ends a stencil pass when the scope ends, also when a draw inside it raised.
class TZRStencilPassScope {
public:
  explicit TZRStencilPassScope(TZRDirectX *ADirectX) : FDirectX(ADirectX) {}
  ~TZRStencilPassScope();
  TZRStencilPassScope(const TZRStencilPassScope &) = delete;
  TZRStencilPassScope &operator=(const TZRStencilPassScope &) = delete;

private:
  TZRDirectX *FDirectX;
};

// The mask's polygons (virtual points) filled in the paper's default colours through a polygon paper over the
// integer panel rectangle; the paper is freed afterwards, also after an exception.
void DrawMaskAreas(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, const TZRMask &AMask);
// One polygon (virtual points) the same way; fewer than 3 points draw nothing.
void DrawMaskPolygon(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                     const TZRPointArray &APolygon);
// AText at the top left of the integer panel rectangle (left, top), with background, not cropped.
void DrawPanelText(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                   const std::string &AText);
// Every figure, tracked or not, drawn with AOptions added to its own.
template <class TFigurePtr>
void DrawAllFigures(std::span<const TFigurePtr> AFigures, TZRDirectX *ADirectX,
                    const TZRMotionInfoRenderingData &ARenderData, TZRRenderFigureOptions AOptions) {
  // The drawing thread's list, kept from call to call so that a render takes no heap call for it. Taken
  // out of the slot while in use, so that a figure drawing figures of its own gets a list of its own.
  thread_local std::vector<TZRFigure *> spare;
  std::vector<TZRFigure *> figures = std::move(spare);
  figures.clear();
  figures.reserve(AFigures.size());
  for (const TFigurePtr &f : AFigures)
    figures.push_back(&*f);
  DrawFigureList(figures, ADirectX, ARenderData, AOptions, true);
  spare = std::move(figures);
}

// A polygon paper over the integer panel rectangle: the area infos add shapes to it and paint it once, with no
// shape selected.
class TZRPanelPaper {
public:
  TZRPanelPaper(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                TZRVirtualPaperMode AMode = pmPolygon)
      : FDirectX(ADirectX), FRenderData(ARenderData),
        FPaper(ADirectX->Owner(), TRect(ARenderData.FPanel), AMode, false) {}
  TZRVirtualPaper *operator->() { return &FPaper; }
  TZRVirtualPaper *Get() { return &FPaper; }
  void Paint() {
    FPaper.SetSelected(nullptr);
    FPaper.Paint(FDirectX, FRenderData.FPanel);
  }

private:
  TZRDirectX *FDirectX;
  const TZRMotionInfoRenderingData &FRenderData;
  TZRVirtualPaper FPaper;
};
