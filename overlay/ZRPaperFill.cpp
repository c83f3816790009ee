// The paper's polygon fills (through the stencil buffer, or through a mask texture drawn by our own rasteriser)
// and its transformed mode.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <vector>

#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVideoFeatures.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperMask.h"
#include "overlay/ZRPaperStencil.h"
#include "platform/text/Graphics.h"

// ---- Choosing the fill -------------------------------------------------------------------------------------------

void TZRVirtualPaper::RenderPolysDependOnHardware(const TZRDXRect &ATargetRect) {
  switch (VideoFeatures.PolygonDrawType) {
  case pdtStencil: RenderPolysWithStencil(); break;
  case pdtBitmap: RenderPolysWithBitmap(); break;
  // Any other adapter fills nothing: polygons show what their own Draw draws. Overlays that must cover what
  // they mark (privacy zones) call the bitmap fill themselves.
  default: break;
  }
}

std::vector<TZRPaperPolygon *> TZRVirtualPaper::FillPolygons() const {
  std::vector<TZRPaperPolygon *> r;
  if (FMouseMode == mmCreate)
    if (auto *creating = dynamic_cast<TZRPaperPolygon *>(FCreatingObject.get())) r.push_back(creating);
  for (const auto &shape : FObjects)
    if (auto *polygon = dynamic_cast<TZRPaperPolygon *>(shape.get())) r.push_back(polygon);
  return r;
}

// ---- Stencil fill ------------------------------------------------------------------------------------------------

namespace {

// Corners far enough inside the 32-bit range that the products of their differences fit 64 bits.
constexpr int32_t kDirectFillLimit = 1 << 24;

// A simple convex loop of corners (straight and repeated corners allowed): every turn goes the same way and each
// coordinate changes direction at most twice round the loop, so it winds once. Its fan from the first corner
// then covers each pixel inside exactly once, under the top-left rule, and no pixel outside [min, max) of its
// corners on either axis (the fan is part of a tessellation of its bounding box).
bool IsConvexLoop(const std::vector<TPoint> &APoints) {
  const size_t n = APoints.size();
  int turn = 0, xTurns = 0, yTurns = 0, xWay = 0, yWay = 0;
  auto way = [](int64_t d) { return d > 0 ? 1 : d < 0 ? -1 : 0; };
  auto count = [](int &ALast, int AWay, int &ATurns) {
    if (AWay == 0) return;
    if (ALast != 0 && AWay != ALast) ++ATurns;
    ALast = AWay;
  };
  // Round the loop twice for the direction changes, so that the first edge meets the last.
  for (size_t k = 0; k < 2 * n; ++k) {
    const TPoint &a = APoints[k % n], &b = APoints[(k + 1) % n], &c = APoints[(k + 2) % n];
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    if (k >= n) {
      count(xWay, way(dx), xTurns);
      count(yWay, way(dy), yTurns);
      continue;
    }
    xWay = way(dx) != 0 ? way(dx) : xWay;
    yWay = way(dy) != 0 ? way(dy) : yWay;
    const int cross = way(dx * (int64_t(c.y) - b.y) - dy * (int64_t(c.x) - b.x));
    if (cross != 0 && turn != 0 && cross != turn) return false;
    if (cross != 0) turn = cross;
  }
  return xTurns <= 2 && yTurns <= 2;
}

bool RectInside(const TRect &AInner, const TRect &AOuter) {
  return AInner.left >= AOuter.left && AInner.top >= AOuter.top && AInner.right <= AOuter.right &&
         AInner.bottom <= AOuter.bottom;
}

// The pixels a fan of these corners can touch: the box of the corners as the device takes them (single
// floats), widened by a pixel on each side.
TRect FanPixels(const std::vector<TPoint> &APoints) {
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (const TPoint &p : APoints) {
    const double x = float(p.x), y = float(p.y);
    l = std::min(l, x);
    t = std::min(t, y);
    r = std::max(r, x);
    b = std::max(b, y);
  }
  if (APoints.empty()) return TRect{0, 0, 0, 0};
  auto side = [](double v) { return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX))); };
  return TRect{side(std::floor(l) - 1), side(std::floor(t) - 1), side(std::ceil(r) + 1), side(std::ceil(b) + 1)};
}

} // namespace

bool TZRVirtualPaper::CanFillDirectly(TZRPaperPolygon &APolygon, const TRect &AColorRect) const {
  if (FTransformMode || FUseCurrentTexture || FStencilTextureMode || FOnAfterStencilClear) return false;
  // The fan goes through this paper's renderer, in the colour the coloured pass would use.
  const uint32_t pass = APolygon.FLayer == FCurrentLayer ? APolygon.FColor : APolygon.FInactiveColor;
  const uint32_t fan = APolygon.OnCurrentLayer() ? APolygon.FColor : APolygon.FInactiveColor;
  if (APolygon.Paper() != this || pass != fan) return false;
  IDirect3DDevice9 *D = FDirectX ? FDirectX->D3DDevice() : nullptr;
  DWORD z = TRUE, cull = D3DCULL_CW;
  if (!D || FAILED(D->GetRenderState(D3DRS_ZENABLE, &z)) || FAILED(D->GetRenderState(D3DRS_CULLMODE, &cull)) ||
      z != FALSE || cull == D3DCULL_CW)
    return false;
  const std::vector<TPoint> points = APolygon.IntPoints();
  if (points.size() < 3) return false;
  TRect bound{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const TPoint &p : points) {
    if (std::abs(int64_t(p.x)) > kDirectFillLimit || std::abs(int64_t(p.y)) > kDirectFillLimit) return false;
    bound = TRect{std::min(bound.left, p.x), std::min(bound.top, p.y), std::max(bound.right, p.x),
                  std::max(bound.bottom, p.y)};
  }
  const TRect cleared{FOwnerArea.x1, FOwnerArea.y1, FOwnerArea.x2, FOwnerArea.y2};
  return RectInside(bound, AColorRect) && RectInside(bound, cleared) && IsConvexLoop(points);
}

void TZRVirtualPaper::ColorPassRect(const TZRDXRect &R, uint32_t C) {
  if (!FUseCurrentTexture || FStencilTextureMode) {
    if (FUseStencilTextCoors)
      FDirectXRenderer->RenderTexturedRect(R, C, FStencilTextCoors[0], FStencilTextCoors[1], FStencilTextCoors[2],
                                           FStencilTextCoors[3]);
    else
      FDirectXRenderer->RenderTexturedRect(R, C);
    return;
  }
  // Texture coordinates proportional to screen pixels: the texture repeats every t pixels.
  const double t = PaperTextureTiling < 1 ? 1 : PaperTextureTiling;
  const TZRDXRect texture(float(R.FLeft / t), float(R.FTop / t), float(R.FRight / t), float(R.FBottom / t));
  FDirectXRenderer->RenderTexturedRect(R, C, texture);
}

void TZRVirtualPaper::StencilPasses(IDirect3DDevice9 *D) {
  // While the stencil is as the clear left it, a convex polygon inside the coloured rectangle and the cleared area
  // is drawn straight as its fan in the colour: the stencil passes would mark each of its pixels once, blend
  // exactly those once and clear them again, so the pixels and the stencil come out the same, without two passes
  // over the rectangle (the whole picture, for a watched area that covers it). Otherwise each polygon's pass
  // colours where the stencil is set (inside it), or in inverted mode where it is 0: the whole client area
  // outside the polygons whose stencil is still set; inverted mode never takes the straight fill.
  bool clear = !FInvertPolygonMode;
  // With the stencil texture the pass is the whole client area, so that the texture spans it. Inside the client
  // area only the fan just drawn has set the stencil (the clear left it 0, and every pass zeroes what it colours),
  // so the pass is cut by the scissor to the pixels that fan can touch: the device's scissor leaves the pixels
  // it keeps exactly as the whole pass would, and the pass no longer works through the whole layer for every
  // polygon. Not inverted (that colours outside the polygons), transformed (the corners are not pixels), with a
  // hook that marks the stencil after the clear, or where the client area reaches past the cleared area.
  const TRect cleared{FOwnerArea.x1, FOwnerArea.y1, FOwnerArea.x2, FOwnerArea.y2};
  const bool cut = FStencilTextureMode && !FInvertPolygonMode && !FTransformMode && !FOnAfterStencilClear &&
                   RectInside(FClientArea, cleared);
  DWORD scissorWas = FALSE;
  RECT scissorRectWas{};
  if (cut) {
    D->GetRenderState(D3DRS_SCISSORTESTENABLE, &scissorWas);
    D->GetScissorRect(&scissorRectWas);
  }
  TZRFinally restore([&] {
    if (!cut) return;
    D->SetScissorRect(&scissorRectWas);
    D->SetRenderState(D3DRS_SCISSORTESTENABLE, scissorWas);
  });
  // A polygon's pass is its own code, which may be the caller's (a subclass): it may delete polygons, add some or
  // free the paper. The polygons present when the fill began are filled, each while it is still listed; those
  // added meanwhile wait for the next fill. What the colour pass needs of a polygon is read before its fan, so a
  // polygon that removes itself there is coloured all the same, which clears the stencil its fan marked.
  TZRPaperWatch paper(this);
  std::deque<TZRPaperWatch> polygons;
  for (TZRPaperPolygon *p : FillPolygons()) polygons.emplace_back(this, p);
  for (TZRPaperWatch &w : polygons) {
    auto *p = static_cast<TZRPaperPolygon *>(w.Shape());
    if (!p) continue;
    const TRect r =
        FStencilTextureMode || FInvertPolygonMode ? FClientArea : IntersectRects(p->FBound, FClientArea);
    if (clear && CanFillDirectly(*p, r)) {
      D->SetRenderState(D3DRS_STENCILENABLE, FALSE);
      D->SetRenderState(D3DRS_COLORWRITEENABLE, ColorWriteAll);
      p->DrawToTexture(FDirectX, true);
      D->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
      D->SetRenderState(D3DRS_STENCILENABLE, TRUE);
      if (!paper.PaperAlive()) return;
      continue;
    }
    clear = false;
    const uint32_t color = p->FLayer == FCurrentLayer ? p->FColor : p->FInactiveColor;
    // A fan wholly outside the client area leaves an empty rectangle, which the device takes (an inverted one it
    // refuses, keeping the last polygon's).
    RECT fan{};
    if (cut) {
      fan = IntersectRects(FanPixels(p->IntPoints()), FClientArea);
      fan.right = std::max(fan.right, fan.left);
      fan.bottom = std::max(fan.bottom, fan.top);
    }
    // The fan inverts the stencil under each covering triangle: non-zero exactly inside by the even-odd rule.
    p->DrawToTexture(FDirectX, true);
    if (!paper.PaperAlive()) return;
    D->SetRenderState(D3DRS_STENCILFUNC, FInvertPolygonMode ? D3DCMP_EQUAL : D3DCMP_LESS);
    D->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_ZERO);
    D->SetRenderState(D3DRS_COLORWRITEENABLE, ColorWriteAll);
    if (cut) {
      D->SetScissorRect(&fan);
      D->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    }
    ColorPassRect(TZRDXRect(r), color);
    if (cut) D->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    D->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    D->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    D->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INVERT);
  }
}

void TZRVirtualPaper::RenderPolysWithStencil() {
  if (!FDirectX || !FDirectX->D3DDevice()) return;
  IDirect3DDevice9 *D = FDirectX->D3DDevice();
  D->Clear(1, &FOwnerArea, D3DCLEAR_STENCIL, 0, 0.0f, 0);
  if (FOnAfterStencilClear) {
    TZRPaperWatch watch(this);
    FireEvent(FOnAfterStencilClear, this);
    // A handler that freed the paper ends the fill before any state is set.
    if (!watch.PaperAlive()) return;
  }
  // The device, not the paper: a polygon's pass may free the paper.
  TZRFinally end([dx = FDirectX, D] {
    dx->SetFilter(true);
    dx->SetAlphaBlend(false);
    EndStencilPasses(D);
  });
  BeginStencilMarking(D);
  if (FUseCurrentTexture) {
    FDirectX->SetFilter(true);
  } else {
    FDirectX->SetTexture(-1);
    FDirectX->SetFilter(false);
  }
  FDirectX->SetBlendOp(D3DBLENDOP_ADD);
  FDirectX->SetAlphaTest(false);
  FDirectX->SetAlphaBlend(true);
  StencilPasses(D);
}

void TZRVirtualPaper::SetStencilTextureCoors(const std::vector<D3DXVECTOR2> &ATextCoors) {
  FUseStencilTextCoors = ATextCoors.size() == 4;
  if (FUseStencilTextCoors) std::copy(ATextCoors.begin(), ATextCoors.end(), FStencilTextCoors.begin());
}

// ---- Bitmap fill -------------------------------------------------------------------------------------------------

std::unique_ptr<TBitmap> TZRVirtualPaper::CreateBitmapFromPolygons(const TPoint &TargetSize) {
  auto bitmap = std::make_unique<TBitmap>(std::max(TargetSize.x, 0), std::max(TargetSize.y, 0), pf32bit);
  // Black adds nothing to the picture under the mask.
  MaskFillBitmap(*bitmap, 0);
  const TPoint topLeft{FClientArea.left, FClientArea.top};
  // As in the stencil fill: the polygons present now, each while it is still listed, until the paper goes.
  TZRPaperWatch paper(this);
  std::deque<TZRPaperWatch> polygons;
  for (TZRPaperPolygon *p : FillPolygons()) polygons.emplace_back(this, p);
  for (TZRPaperWatch &w : polygons) {
    if (!paper.PaperAlive()) break;
    if (auto *p = static_cast<TZRPaperPolygon *>(w.Shape())) p->DrawToBitmap(FDirectX, *bitmap, true, topLeft);
  }
  return bitmap;
}

namespace {

// The side of the mask texture for a side of ASide pixels: the next power of two when the adapter needs one
// (only an adapter without either fill gets here, for privacy zones; a texture it cannot create would leave the
// zones as outlines).
uint32_t MaskTextureSide(int32_t ASide) {
  const uint32_t side = uint32_t(std::max(ASide, 0));
  if (VideoFeatures.SupportNonPow2 || side == 0) return side;
  uint32_t p = 1;
  while (p < side && p < (1u << 30)) p <<= 1;
  return p;
}

IDirect3DTexture9 *LiveTexture(int32_t AID) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  PZRDirectXTexture rec = mgr ? mgr->GetTexture(AID) : nullptr;
  return rec && !rec->Deleted ? rec->Texture.Get() : nullptr;
}

} // namespace

void TZRVirtualPaper::CreateBitmapTextureFromBitmap() {
  if (!FDirectX || !FDirectX->D3DDevice()) return;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  const uint32_t width = MaskTextureSide(GetOwnerWidth()), height = MaskTextureSide(GetOwnerHeight());
  // The mask is drawn one texel per pixel of the client area. After the area changes size a mask of the old
  // size would be sampled past its edge (its last row and column repeated over the grown part, filling
  // outside every polygon) or stretched (filling pixels next to the polygons'): it is made anew at the new
  // size.
  if (IDirect3DTexture9 *old = LiveTexture(FMaskTextureID); old && mgr) {
    D3DSURFACE_DESC desc{};
    if (FAILED(old->GetLevelDesc(0, &desc)) || desc.Width != width || desc.Height != height)
      mgr->DeleteTexture(FMaskTextureID);
  }
  if (!LiveTexture(FMaskTextureID) && mgr)
    mgr->CreateTexture(FDirectX, width, height, 1, 0, VideoFeatures.BackBufferFormat, D3DPOOL_MANAGED,
                       FMaskTextureID);
  if (IDirect3DTexture9 *texture = LiveTexture(FMaskTextureID)) {
    ZRPtr<IDirect3DSurface9> surface;
    if (FAILED(texture->GetSurfaceLevel(0, surface.ReleaseAndGetAddressOf())) || !surface) return;
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    TZRPaperWatch paper(this);
    const std::unique_ptr<TBitmap> bitmap = CreateBitmapFromPolygons(TPoint{int32_t(desc.Width), int32_t(desc.Height)});
    // A polygon that freed the paper has taken the mask texture with it.
    if (!paper.PaperAlive()) return;
    HDC dc = nullptr;
    if (SUCCEEDED(surface->GetDC(&dc))) {
      TZRFinally release([&surface, dc] { surface->ReleaseDC(dc); });
      TCanvas surfaceCanvas(dc);
      const RECT whole{0, 0, LONG(desc.Width), LONG(desc.Height)};
      surfaceCanvas.CopyRect(whole, bitmap->Canvas(), whole);
    }
    return;
  }
  // Without a mask texture the polygons show their outlines.
  if (FMouseMode == mmCreate)
    if (auto *creating = dynamic_cast<TZRPaperPolygon *>(FCreatingObject.get())) creating->DrawWire(FDirectX, true);
  for (const auto &shape : FObjects)
    if (auto *polygon = dynamic_cast<TZRPaperPolygon *>(shape.get())) polygon->DrawWire(FDirectX, false);
}

void TZRVirtualPaper::RenderPolysWithBitmap() {
  if (!FDirectX || !FDirectX->D3DDevice()) return;
  TZRPaperWatch paper(this);
  CreateBitmapTextureFromBitmap();
  if (!paper.PaperAlive()) return;
  // Without a mask there is nothing to add; a white rectangle without texture would cover the picture.
  if (!LiveTexture(FMaskTextureID)) return;
  const TZRDirectX::TZRDeviceProperties saved = FDirectX->DeviceProperties();
  TZRFinally end([this, &saved] {
    FDirectX->SetFilter(true);
    FDirectX->SetTextureAddressMode(D3DTADDRESS_WRAP);
    FDirectX->SetTexture(-1);
    FDirectX->SetBlendOp(saved.FBlendOp);
    FDirectX->SetDestBlend(saved.FDestBlend);
    FDirectX->SetAlphaFunc(saved.FAlphaFunc);
    // Alpha test off switches blending off with it.
    FDirectX->SetAlphaTest(false);
  });
  FDirectX->SetFilter(false);
  FDirectX->SetBlendOp(D3DBLENDOP_ADD);
  FDirectX->SetTexture(FMaskTextureID);
  FDirectX->SetAlphaFunc(D3DCMP_GREATER);
  FDirectX->SetAlphaTest(true);
  FDirectX->SetAlphaBlend(true);
  FDirectX->SetDestBlend(D3DBLEND_ONE);
  FDirectX->D3DDevice()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  FDirectX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
  // Half a pixel up and left, so that every pixel centre samples its own texel's centre: the mask lands on
  // the pixels it was drawn for, without rounding at texel edges. A texture larger than the owner (power-of-two
  // sides) is sampled over the part the owner covers.
  D3DSURFACE_DESC desc{};
  LiveTexture(FMaskTextureID)->GetLevelDesc(0, &desc);
  const float u = desc.Width ? float(SafeDivide(GetOwnerWidth(), desc.Width)) : 1.0f;
  const float v = desc.Height ? float(SafeDivide(GetOwnerHeight(), desc.Height)) : 1.0f;
  FDirectX->RenderTexturedRect(TZRDXRect(FClientArea) - D3DXVECTOR2(0.5f, 0.5f), 0xFFFFFFFF, TZRDXRect(0, 0, u, v));
}

// ---- Transformed mode --------------------------------------------------------------------------------------------

void TZRVirtualPaper::SetPaperTransform(TZRDirectX *ADirectX, const D3DVIEWPORT9 &AViewPort,
                                        const D3DMATRIX &APorjection, const D3DMATRIX &AView,
                                        const D3DMATRIX &AWorld) {
  if (!FTransformMode) return;
  SetDirectX(ADirectX, true);
  IDirect3DDevice9 *D = ADirectX ? ADirectX->D3DDevice() : nullptr;
  if (D) {
    D->SetTexture(0, nullptr);
    D->SetViewport(&AViewPort);
    D->SetFVF(ZRScreenVertexFVF_T);
    D->SetTransform(D3DTS_VIEW, &AView);
    D->SetTransform(D3DTS_WORLD, &AWorld);
    D->SetTransform(D3DTS_PROJECTION, &APorjection);
  }
  FView = AView;
  FWorld = AWorld;
  FViewPort = AViewPort;
  FPorjection = APorjection;
}

void TZRVirtualPaper::SetZoomableMode(bool AEnable) {
  // The new renderer first: a paper whose renderer cannot be made keeps the one it has, in the mode it has.
  std::unique_ptr<TZRDirectXObjectRenderer> renderer;
  if (AEnable)
    renderer = std::make_unique<TZRDirectXTransformedRenderer>();
  else
    renderer = std::make_unique<TZRDirectXObjectRenderer>();
  FDirectXRenderer = std::move(renderer);
  FTransformMode = AEnable;
}

void TZRVirtualPaper::SetZoomFactor(float AZoom) {
  // Sizes are divided by the zoom: a zoom that is not a positive number would make them meaningless.
  if (FTransformMode && std::isfinite(AZoom) && AZoom > 0) FZoomFactor = AZoom;
}
