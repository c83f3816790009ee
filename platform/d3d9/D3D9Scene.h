// The draws and clears of a scene kept for the worker threads. Each keeps the states, target views and vertices
// it was called with (and a reference on what it draws into and samples), and the scene is run band by band of
// target rows: every band replays all of them in call order within its rows, so each pixel meets the same
// operations in the same order as on one thread, and the result is the same to the byte.
//
// The device runs the scene (Flush) at EndScene and Present, and before anything reads or changes what a kept
// draw reads or writes: a lock, a device context, a copy or conversion, a read-back, a fill, a reset. Within a
// scene, a draw that samples a surface that kept draws write, or writes one that they sample, runs them first,
// since a band's draw may read other bands' rows of its texture.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9Raster.h"

namespace SoftD3D9 {

class TSurface;

// Tests: called with the band's number at the start of every band a scene runs on the pool (null: none). A
// hook that throws makes the band fail.
using TBandHook = void (*)(int ABand);
void SetBandHook(TBandHook AHook);

class TScene {
public:
  TScene() = default;
  TScene(const TScene &) = delete;
  TScene &operator=(const TScene &) = delete;

  bool Empty() const { return FOps.empty(); }
  // Whether a kept draw samples the surface, or draws into or clears it.
  bool Reads(const TSurface *ASurface) const;
  bool Writes(const TSurface *ASurface) const;
  bool Uses(const TSurface *ASurface) const { return Reads(ASurface) || Writes(ASurface); }

  // Room for the next draw's ACount vertices (valid until the next call).
  TRasterVertex *NewVertices(size_t ACount);
  // The draw whose vertices the last NewVertices took; AIndices (AIndexCount of them, or null) pick them.
  // ATarget and ADepth are the surfaces behind the views of ATargets, ATextureLevel the one behind the state's
  // texture (null when it samples none) and ATexture its texture.
  void AddDraw(const TRasterState &AState, const TRasterTargets &ATargets, TSurface *ATarget, TSurface *ADepth,
               IDirect3DBaseTexture9 *ATexture, TSurface *ATextureLevel, D3DPRIMITIVETYPE AType, UINT ACount,
               const uint32_t *AIndices, size_t AIndexCount, bool AClipSpace);
  // A clear of ARect (within the viewport) of the target and the depth-stencil surface.
  void AddClear(TSurface *ATarget, TSurface *ADepth, const RECT &ARect, DWORD AFlags, D3DCOLOR AColor, float AZ,
                DWORD AStencil);

  // Runs every kept operation on the render pool and forgets them. False when a band failed: its rows may lack
  // some of the operations.
  bool Flush();

private:
  struct TOp {
    bool IsClear = false;
    // A draw.
    TRasterState State;
    TRasterTargets Targets;
    D3DPRIMITIVETYPE Type = D3DPT_TRIANGLELIST;
    UINT Count = 0;
    bool ClipSpace = false, Indexed = false;
    size_t FirstVertex = 0, FirstIndex = 0;
    // Entries of the order the primitives take their vertices in: the indices of an indexed draw (which may be
    // more or fewer than its vertices), else the vertices.
    size_t Order = 0;
    // A clear.
    RECT Rect{};
    DWORD Flags = 0;
    D3DCOLOR Color = 0;
    float Z = 0;
    DWORD Stencil = 0;
    TSurface *ClearTarget = nullptr, *ClearDepth = nullptr;
    // What it draws into and samples, kept alive until it has run.
    ZRPtr<IDirect3DSurface9> TargetRef, DepthRef;
    ZRPtr<IDirect3DBaseTexture9> TextureRef;
  };
  // A run of an operation's primitives and the rows its screen-space vertices span: a band beyond them skips
  // it. A long list is cut into runs, so that a band skips most of it at once (a path's pieces lie together).
  struct TRun {
    uint32_t Op;
    UINT First, Count;
    float MinY, MaxY;
  };
  void AddRuns(const TOp &AOp);
  void Replay(const TRun &ARun, const TRasterRows &ARows) const;
  void Mark(TSurface *ASurface, bool AWrite);

  std::vector<TOp> FOps;
  std::vector<TRun> FRuns;
  std::vector<TRasterVertex> FVertices; // grows, never shrinks; FVertexCount are in use
  size_t FVertexCount = 0;
  std::vector<uint32_t> FIndices;
  size_t FPendingVertices = 0, FPendingCount = 0;
  int32_t FRows = 0;     // the tallest surface the kept operations write
  uint64_t FEpoch = 1;   // surfaces carry the epoch of the scene that reads or writes them
};

} // namespace SoftD3D9
