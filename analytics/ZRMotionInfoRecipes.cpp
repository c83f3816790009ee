#include "analytics/ZRMotionInfoRecipes.h"

#include "display/ZRVideoFeatures.h"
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
    // A destructor must not raise: a state that cannot be restored stays as the failed draw left it.
  }
}

TZRTextureLayerScope::~TZRTextureLayerScope() {
  try {
    FDirectX->SetFilter(true);
    FDirectX->SetTextureAddressMode(kTextureAddressWrap);
    FDirectX->SetTexture(-1);
    FDirectX->SetAlphaBlend(false);
  } catch (...) {
    // A destructor must not raise: a state that cannot be restored stays as the failed draw left it.
  }
}

TZRStencilPassScope::~TZRStencilPassScope() {
  try {
    FDirectX->StencilClearPass();
  } catch (...) {
    // A destructor must not raise: a state that cannot be restored stays as the failed draw left it.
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

namespace {

// The vertex colour a motion layer is drawn with.
constexpr uint32_t kMotionLayerVertexColor = 0x00808080;

} // namespace

void DrawMotionLayerTexture(TZRDirectX *ADirectX, int32_t ATexture, const TZRMotionInfoRenderingData &ARenderData) {
  TZRTextureLayerScope scope(ADirectX);
  ADirectX->SetFilter(false); // point sampling keeps the layer's edges sharp
  ADirectX->SetTexture(ATexture);
  ADirectX->SetDestBlend(VideoFeatures.Blend_DestColor);
  ADirectX->SetAlphaTest(false);
  ADirectX->SetAlphaBlend(true);
  ADirectX->SetTextureAddressMode(kTextureAddressClamp);
  // The blend setter sets both factors; the layer's own colour counts in full.
  ADirectX->D3DDevice()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  ADirectX->RenderTexturedRect(ARenderData.FPanel, kMotionLayerVertexColor, ARenderData.FZoomRect);
}
