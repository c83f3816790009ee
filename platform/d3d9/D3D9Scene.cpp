#include "platform/d3d9/D3D9Scene.h"

#include <algorithm>
#include <atomic>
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
// Primitives of a list per run (an even number, so that runs keep the pairs of triangles of rectangles and band
// pieces together).
constexpr UINT kRunPrimitives = 64;
constexpr float kInf = std::numeric_limits<float>::infinity();

std::atomic<TBandHook> GBandHook{nullptr};

} // namespace

void SetBandHook(TBandHook AHook) { GBandHook.store(AHook); }

bool TScene::Reads(const TSurface *ASurface) const {
  return ASurface && !FOps.empty() && ASurface->SceneReads == FEpoch;
}

bool TScene::Writes(const TSurface *ASurface) const {
  return ASurface && !FOps.empty() && ASurface->SceneWrites == FEpoch;
}

void TScene::Mark(TSurface *ASurface, bool AWrite) {
  if (!ASurface) return;
  (AWrite ? ASurface->SceneWrites : ASurface->SceneReads) = FEpoch;
  // Bands are rows of what is written: a texture that is only sampled (a font's glyph sheet, taller than a small
  // target) adds no rows, only bands that would have nothing to draw and that every kept draw would be tried on.
  if (AWrite) FRows = std::max(FRows, int32_t(ASurface->Desc().Height));
}

TRasterVertex *TScene::NewVertices(size_t ACount) {
  FPendingVertices = FVertexCount;
  FPendingCount = ACount;
  FVertexCount += ACount;
  if (FVertexCount > FVertices.size()) FVertices.resize(std::max(FVertexCount, 2 * FVertices.size()));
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
  op.Order = FPendingCount;
  if (AIndices) {
    op.Indexed = true;
    op.FirstIndex = FIndices.size();
    op.Order = AIndexCount;
    FIndices.insert(FIndices.end(), AIndices, AIndices + AIndexCount);
  }
  AddRuns(op);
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

void TScene::AddRuns(const TOp &AOp) {
  const uint32_t index = uint32_t(FOps.size() - 1);
  const TRasterVertex *v = FVertices.data() + AOp.FirstVertex;
  const uint32_t *indices = AOp.Indexed ? FIndices.data() + AOp.FirstIndex : nullptr;
  // The rows of vertices First .. Last - 1 of the draw's order (its index list, or its vertices when it has
  // none); any NaN leaves them unbounded.
  auto rows = [&](size_t AFirst, size_t ALast, TRun &ARun) {
    float lo = kInf, hi = -kInf;
    bool number = true;
    for (size_t i = AFirst; i < ALast; ++i) {
      const float y = v[indices ? indices[i] : i].Y;
      number = number && y == y;
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
    ARun.MinY = number ? lo : -kInf;
    ARun.MaxY = number ? hi : kInf;
  };
  const UINT perPrimitive = AOp.Type == D3DPT_TRIANGLELIST ? 3 : AOp.Type == D3DPT_LINELIST ? 2 : 0;
  if (AOp.ClipSpace || perPrimitive == 0) {
    // Transformed vertices are placed only by the transform; strips and fans share their vertices.
    TRun &run = FRuns.emplace_back(TRun{index, 0, AOp.Count, -kInf, kInf});
    if (!AOp.ClipSpace) rows(0, AOp.Order, run);
    return;
  }
  for (UINT first = 0; first < AOp.Count; first += kRunPrimitives) {
    TRun &run = FRuns.emplace_back(TRun{index, first, std::min(kRunPrimitives, AOp.Count - first), 0, 0});
    rows(size_t(first) * perPrimitive, size_t(first + run.Count) * perPrimitive, run);
  }
}

void TScene::AddClear(TSurface *ATarget, TSurface *ADepth, const RECT &ARect, DWORD AFlags, D3DCOLOR AColor, float AZ,
                      DWORD AStencil) {
  TOp &op = FOps.emplace_back();
  FRuns.push_back(TRun{uint32_t(FOps.size() - 1), 0, 0, -kInf, kInf});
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

void TScene::Replay(const TRun &ARun, const TRasterRows &ARows) const {
  const TOp &op = FOps[ARun.Op];
  if (op.IsClear) {
    RECT r = op.Rect;
    r.top = std::max<LONG>(r.top, ARows.Y0);
    r.bottom = std::min<LONG>(r.bottom, ARows.Y1);
    if (r.top < r.bottom) ClearSurfaces(op.ClearTarget, op.ClearDepth, r, op.Flags, op.Color, op.Z, op.Stencil);
    return;
  }
  // The margin covers the snapping of corners and the rounding of line pixels (see RasterDraw).
  if (ARun.MaxY < float(ARows.Y0) - 2 || ARun.MinY > float(ARows.Y1) + 2) return;
  if (op.State.ClipY1 <= ARows.Y0 || op.State.ClipY0 >= ARows.Y1) return;
  // A run of a list is the list of its own primitives.
  const size_t skip = size_t(ARun.First) * (op.Type == D3DPT_TRIANGLELIST ? 3 : 2);
  const TRasterVertex *v = FVertices.data() + op.FirstVertex;
  const uint32_t *indices = op.Indexed ? FIndices.data() + op.FirstIndex : nullptr;
  if (ARun.First != 0) {
    if (indices)
      indices += skip;
    else
      v += skip;
  }
  RasterDraw(op.State, op.Targets, op.Type, ARun.Count, v, indices, op.ClipSpace, &ARows);
}

bool TScene::Flush() {
  if (FOps.empty()) return true;
  const int rows = std::max(FRows, 1);
  const int bands =
      std::clamp(std::min(TRenderPool::Threads() * kBandsPerThread, rows / kMinBandRows), 1, rows);
  // The task holds two pointers, so that the pool's call keeps it in place: a scene's end makes no allocation
  // of its own that could fail and leave the scene neither drawn nor dropped.
  const struct {
    int Rows, Bands;
  } split{rows, bands};
  const bool ran = TRenderPool::Run(bands, [this, &split](int ABand) {
    if (TBandHook hook = GBandHook.load(std::memory_order_relaxed)) hook(ABand);
    const TRasterRows band{int32_t(int64_t(split.Rows) * ABand / split.Bands),
                           int32_t(int64_t(split.Rows) * (ABand + 1) / split.Bands)};
    for (const TRun &run : FRuns) Replay(run, band);
  });
  // Every mark of this scene goes stale at once.
  ++FEpoch;
  FOps.clear();
  FRuns.clear();
  FVertexCount = 0;
  FIndices.clear();
  FRows = 0;
  return ran;
}

} // namespace SoftD3D9
