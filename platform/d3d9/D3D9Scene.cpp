#include "platform/d3d9/D3D9Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/d3d9/D3D9Impl.h"
#include "platform/d3d9/D3D9Pool.h"

namespace SoftD3D9 {

namespace {

// Bands per thread: several, so that a thread that finishes early takes another while the overlays crowd into
// part of the picture; each band replays every draw that reaches it, so not too many.
constexpr int kBandsPerThread = 4;
// Bands are at least this many rows high.
constexpr int kMinBandRows = 16;

} // namespace

bool TScene::Reads(const TSurface *ASurface) const {
  return ASurface && !FOps.empty() && ASurface->SceneReads == FEpoch;
}

bool TScene::Writes(const TSurface *ASurface) const {
  return ASurface && !FOps.empty() && ASurface->SceneWrites == FEpoch;
}

void TScene::Mark(TSurface *ASurface, bool AWrite) {
  if (!ASurface) return;
  (AWrite ? ASurface->SceneWrites : ASurface->SceneReads) = FEpoch;
  FRows = std::max(FRows, int32_t(ASurface->Desc().Height));
}

TRasterVertex *TScene::NewVertices(size_t ACount) {
  FPendingVertices = FVertices.size();
  FPendingCount = ACount;
  FVertices.resize(FPendingVertices + ACount);
  return FVertices.data() + FPendingVertices;
}

void TScene::AddDraw(const TRasterState &AState, const TRasterTargets &ATargets, TSurface *ATarget, TSurface *ADepth,
                     IDirect3DBaseTexture9 *ATexture, TSurface *ATextureLevel, D3DPRIMITIVETYPE AType, UINT ACount,
                     const uint32_t *AIndices, size_t AIndexCount, bool AClipSpace) {
  TOp &op = FOps.emplace_back();
  op.State = AState;
  op.Targets = ATargets;
  op.Type = AType;
  op.Count = ACount;
  op.ClipSpace = AClipSpace;
  op.FirstVertex = FPendingVertices;
  if (AIndices) {
    op.Indexed = true;
    op.FirstIndex = FIndices.size();
    FIndices.insert(FIndices.end(), AIndices, AIndices + AIndexCount);
  }
  constexpr float kInf = std::numeric_limits<float>::infinity();
  op.MinY = -kInf;
  op.MaxY = kInf;
  if (!AClipSpace) {
    float lo = kInf, hi = -kInf;
    bool number = true;
    for (size_t i = 0; i < FPendingCount; ++i) {
      const float y = FVertices[FPendingVertices + i].Y;
      number = number && y == y;
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
    if (number) {
      op.MinY = lo;
      op.MaxY = hi;
    }
  }
  op.TargetRef = ATarget;
  Mark(ATarget, true);
  if (ATargets.HasDepth) {
    op.DepthRef = ADepth;
    Mark(ADepth, true);
  }
  if (ATextureLevel) {
    op.TextureRef = ATexture;
    Mark(ATextureLevel, false);
  }
}

void TScene::AddClear(TSurface *ATarget, TSurface *ADepth, const RECT &ARect, DWORD AFlags, D3DCOLOR AColor, float AZ,
                      DWORD AStencil) {
  TOp &op = FOps.emplace_back();
  op.IsClear = true;
  op.Rect = ARect;
  op.Flags = AFlags;
  op.Color = AColor;
  op.Z = AZ;
  op.Stencil = AStencil;
  if (AFlags & D3DCLEAR_TARGET) {
    op.ClearTarget = ATarget;
    op.TargetRef = ATarget;
    Mark(ATarget, true);
  }
  if (AFlags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
    op.ClearDepth = ADepth;
    op.DepthRef = ADepth;
    Mark(ADepth, true);
  }
}

void TScene::Replay(const TOp &AOp, const TRasterRows &ARows) const {
  if (AOp.IsClear) {
    RECT r = AOp.Rect;
    r.top = std::max<LONG>(r.top, ARows.Y0);
    r.bottom = std::min<LONG>(r.bottom, ARows.Y1);
    if (r.top < r.bottom) ClearSurfaces(AOp.ClearTarget, AOp.ClearDepth, r, AOp.Flags, AOp.Color, AOp.Z, AOp.Stencil);
    return;
  }
  // The margin covers the snapping of corners and the rounding of line pixels (see RasterDraw).
  if (AOp.MaxY < float(ARows.Y0) - 2 || AOp.MinY > float(ARows.Y1) + 2) return;
  if (AOp.State.ClipY1 <= ARows.Y0 || AOp.State.ClipY0 >= ARows.Y1) return;
  RasterDraw(AOp.State, AOp.Targets, AOp.Type, AOp.Count, FVertices.data() + AOp.FirstVertex,
             AOp.Indexed ? FIndices.data() + AOp.FirstIndex : nullptr, AOp.ClipSpace, &ARows);
}

void TScene::Flush() {
  if (FOps.empty()) return;
  const int rows = std::max(FRows, 1);
  const int bands =
      std::clamp(std::min(TRenderPool::Threads() * kBandsPerThread, rows / kMinBandRows), 1, rows);
  TRenderPool::Run(bands, [&](int ABand) {
    const TRasterRows band{int32_t(int64_t(rows) * ABand / bands), int32_t(int64_t(rows) * (ABand + 1) / bands)};
    for (const TOp &op : FOps) Replay(op, band);
  });
  // Every mark of this scene goes stale at once.
  ++FEpoch;
  FOps.clear();
  FVertices.clear();
  FIndices.clear();
  FRows = 0;
}

} // namespace SoftD3D9
