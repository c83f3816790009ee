#include "analytics/ZRMotionInfoRecipes.h"

#include "overlay/ZRPaintPaper.h"
#include "platform/win/Gdi.h"

TZRInfoDrawScope::TZRInfoDrawScope(TZRDirectX *ADirectX) : FDirectX(ADirectX) {
  FDirectX->SetTexture(-1);
  FDirectX->SetAlphaTest(false);
  FDirectX->SetAlphaBlend(true);
}

TZRInfoDrawScope::~TZRInfoDrawScope() {
  try {
    FDirectX->SetAlphaBlend(false);
  } catch (...) {
  }
}

TZRTextureLayerScope::~TZRTextureLayerScope() {
  try {
    FDirectX->SetFilter(true);
    FDirectX->SetTextureAddressMode(kTextureAddressWrap);
    FDirectX->SetTexture(-1);
    FDirectX->SetAlphaBlend(false);
  } catch (...) {
  }
}

TZRStencilPassScope::~TZRStencilPassScope() {
  try {
    FDirectX->StencilClearPass();
  } catch (...) {
  }
}

void DrawMaskAreas(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                   const TZRMask &AMask) {
  if (AMask.empty()) return;
  TZRVirtualPaper paper(ADirectX->Owner(), TRect(ARenderData.FPanel), pmPolygon, false);
  RenderMaskAreas(AMask, ARenderData, ADirectX, &paper);
  paper.Paint(ADirectX, ARenderData.FPanel);
}

void DrawMaskPolygon(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                     const TZRPointArray &APolygon) {
  if (APolygon.size() < 3) return;
  TZRVirtualPaper paper(ADirectX->Owner(), TRect(ARenderData.FPanel), pmPolygon, false);
  RenderMaskPolygon(APolygon, ARenderData, ADirectX, &paper);
  paper.Paint(ADirectX, ARenderData.FPanel);
}

void DrawPanelText(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                   const std::string &AText) {
  ADirectX->RenderText(AText, TRect(ARenderData.FPanel), DT_LEFT | DT_TOP, true, false);
}
