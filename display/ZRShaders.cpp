// Pixel shaders: loading the effect, drawing the quad through pass 0, and the filter parameters.
#include "display/ZRShaders.h"

#include <cmath>

#include "display/ZRDirectXResourceMgr.h"
#include "platform/vcl/Dialogs.h"
#include "runtime/ZRLockGuard.h"
#include "runtime/ZRSysUtils.h"

// The corners run top left, top right, bottom right, bottom left. Render draws them as a triangle
// fan around the first, so another order would change the two triangles and break the rectangle.
TZRShaderQuad MakeShaderQuad(const TZRDXRect &APanel, const TZRDXRect &ATexCoords) {
  const TZRDXRect &p = APanel, &t = ATexCoords;
  return TZRShaderQuad{TZRShaderVertex{{p.FLeft, p.FTop, 0.0f}, {t.FLeft, t.FTop}},
                       TZRShaderVertex{{p.FRight, p.FTop, 0.0f}, {t.FRight, t.FTop}},
                       TZRShaderVertex{{p.FRight, p.FBottom, 0.0f}, {t.FRight, t.FBottom}},
                       TZRShaderVertex{{p.FLeft, p.FBottom, 0.0f}, {t.FLeft, t.FBottom}}};
}

TZRShaderQuad MakeShaderQuad(const TZRDXRect &APanel) { return MakeShaderQuad(APanel, TZRDXRect(0, 0, 1, 1)); }

// ---- TZRShader -----------------------------------------------------------------------------------------------------

TZRShader::TZRShader(TZRDirectX &ADirectX, const std::string &AFile) {
  // Set before the manager test so that the early return leaves a defined ID. A failed load does
  // not throw either; the object exists and Render still works without an effect.
  FEffect = -1;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr) return;
  ZRPtr<ID3DXBuffer> messages;
  HRESULT hr = mgr->CreateEffectFromFile(&ADirectX, AFile, nullptr, nullptr, 0, nullptr, FEffect,
                                         messages.ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr)) return;
  DebugWriteFmt("TZRShader: effect %s not loaded (%s)", AFile, DirectXErrorName(hr));
  // What the effect compiler said about the file is for the user who put it there.
  std::string text;
  // The buffer is copied by its size, which can take in a terminating zero, so trailing zeros and
  // line breaks are trimmed next. If nothing is left, no dialog appears and the debug line is the
  // only report.
  if (messages && messages->GetBufferPointer())
    text.assign(static_cast<const char *>(messages->GetBufferPointer()), messages->GetBufferSize());
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) MessageDlg(text, mtCustom, MsgDlgButton(mbOK));
}

TZRShader::~TZRShader() {
  // The global manager may already be gone at teardown, hence the test.
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) mgr->DeleteEffect(FEffect);
}

ZRPtr<ID3DXEffect> TZRShader::Effect() const {
  ZRPtr<ID3DXEffect> effect;
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    // The record pointer is used only under the lock; what leaves the block is the smart pointer.
    // It stays null when there is no manager or no record, so callers must test it.
    TZRLockGuard lock(*mgr);
    if (PZRDirectXEffect rec = mgr->GetEffect(FEffect)) effect = rec->Effect;
  }
  return effect;
}

// Without a device nothing happens; without an effect the quad is still drawn, using whatever
// state the device has. ANeedBeginScene must be false inside an open scene, because Direct3D 9
// scenes do not nest.
void TZRShader::Render(TZRDirectX &ADirectX, const TZRShaderQuad &AShaderQuad, bool ANeedBeginScene) {
  IDirect3DDevice9 *device = ADirectX.D3DDevice();
  if (!device) return;
  device->SetFVF(ZRShaderVertexFVF);
  if (ANeedBeginScene) device->BeginScene();
  const ZRPtr<ID3DXEffect> effect = Effect();
  // The pass, the effect and the scene are closed whatever happens while drawing.
  struct TClose {
    // Raw pointers suffice because effect is declared before close and is therefore destroyed
    // after it. The destructor closes in reverse order of opening: pass, effect, scene.
    IDirect3DDevice9 *Device;
    ID3DXEffect *Effect;
    bool EndScene;
    ~TClose() {
      if (Effect) {
        Effect->EndPass();
        Effect->End();
      }
      if (EndScene) Device->EndScene();
    }
  } close{device, effect.Get(), ANeedBeginScene};
  if (effect) {
    UINT passes = 0;
    // Flags 0: the effect saves and restores the device state. Only pass 0 is drawn.
    effect->Begin(&passes, 0);
    // Parameters must be set before this call, since later changes need CommitChanges to reach the
    // pass.
    effect->BeginPass(0);
  }
  // The 2 counts triangles, not vertices: a fan of four vertices makes 0-1-2 and 0-2-3.
  device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, AShaderQuad.data(), sizeof(TZRShaderVertex));
}

// ---- TZRSharpenShader ----------------------------------------------------------------------------------------------

void TZRSharpenShader::SetParams(float APower, float AThreshold, int32_t AType) {
  // NaN means "keep the current value" for power and threshold, while the type is replaced on
  // every call.
  if (!std::isnan(APower)) FPower = APower;
  if (!std::isnan(AThreshold)) FThreshold = AThreshold;
  FType = AType;
}

// The threshold matters only for sharpening, and by its absolute value. An unknown type gives
// null, on which ApplyParams leaves the effect's current technique in place.
const char *TZRSharpenShader::TechniqueName(int32_t AType, float AThreshold) {
  switch (AType) {
  // Compared in double: the single nearest to 0.0001 lies just below it and counts as no threshold.
  case ZRShaderSharpen: return std::fabs(double(AThreshold)) < 0.0001 ? "SharpenNoThreshold" : "Sharpen";
  case ZRShaderEdgeDetect: return "EdgeDetect";
  case ZRShaderGrayBlur: return "GrayBlur";
  default: return nullptr;
  }
}

void TZRSharpenShader::ImageVectors(const TSize &AImageSize, D3DXVECTOR2 &ATextureSize, D3DXVECTOR2 &ATexelSize) {
  ATextureSize = D3DXVECTOR2(float(AImageSize.cx), float(AImageSize.cy));
  // The texel size is the step between neighbouring pixels in texture coordinates: 800 by 600
  // gives 0.00125 and about 0.00167. Both sides must be non-zero for it to be finite.
  ATexelSize = D3DXVECTOR2(float(1.0 / double(AImageSize.cx)), float(1.0 / double(AImageSize.cy)));
}

void TZRSharpenShader::ApplyParams(const TSize &AImageSize, IDirect3DTexture9 *ATexture) {
  D3DXVECTOR2 size, texel;
  ImageVectors(AImageSize, size, texel);
  ApplyParams(size, texel, ATexture);
}

void TZRSharpenShader::ApplyParams(const D3DXVECTOR2 &ATextureSize, const D3DXVECTOR2 &ATexelSize,
                                   IDirect3DTexture9 *ATexture) {
  const ZRPtr<ID3DXEffect> effect = Effect();
  if (!effect) return;
  // Looked up on every call: the effect may have been re-created since.
  effect->SetFloat(effect->GetParameterByName(nullptr, "boost"), FPower);
  effect->SetFloat(effect->GetParameterByName(nullptr, "sharpen_noise_threshold"), FThreshold);
  effect->SetValue(effect->GetParameterByName(nullptr, "texInc"), &ATexelSize, sizeof(D3DXVECTOR2));
  effect->SetValue(effect->GetParameterByName(nullptr, "texSize"), &ATextureSize, sizeof(D3DXVECTOR2));
  effect->SetTexture(effect->GetParameterByName(nullptr, "OrigTex"), ATexture);
  if (const char *technique = TechniqueName(FType, FThreshold))
    effect->SetTechnique(effect->GetTechniqueByName(technique));
}

void TZRSharpenShader::Render(TZRDirectX &ADirectX, const TZRDXRect &APanel, const TSize &AImageSize,
                              const TZRDXRect &ATextCoords, IDirect3DTexture9 *ATexture, bool ANeedBeginScene) {
  const TZRShaderQuad quad = MakeShaderQuad(APanel, ATextCoords);
  // Has to come before drawing, because Render begins the pass with the values and technique the
  // effect holds by then.
  ApplyParams(AImageSize, ATexture);
  Render(ADirectX, quad, ANeedBeginScene);
}
