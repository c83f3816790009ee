// The rasteriser of the software device: clipping, triangle and line scan conversion with Direct3D 9's
// rules, and the fixed-function fragment pipeline (stage-0 combining, alpha test, stencil and depth,
// blending, colour-write mask). It knows nothing of interfaces; the device hands it plain views.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/d3d9/D3D9Types.h"

namespace SoftD3D9 {

// A colour target: 32-bit (X8R8G8B8, A8R8G8B8) or 16-bit (R5G6B5, A4R4G4B4) rows.
struct TTargetView {
  uint8_t *Bits = nullptr;
  int32_t Pitch = 0;
  int32_t Width = 0, Height = 0;
  D3DFORMAT Format = D3DFMT_X8R8G8B8;
};

// A D24S8 buffer, kept as two planes: one 32-bit word per pixel holding the 24-bit depth, and one stencil byte
// per pixel (stencil passes then touch a quarter of the memory).
struct TDepthView {
  uint8_t *Bits = nullptr; // depth rows
  int32_t Pitch = 0;
  uint8_t *Stencil = nullptr; // stencil rows
  int32_t StencilPitch = 0;
  int32_t Width = 0, Height = 0;
};

// Level 0 of the bound texture as 32-bit ARGB texels.
struct TTextureView {
  const uint32_t *Texels = nullptr;
  int32_t PitchPixels = 0;
  int32_t Width = 0, Height = 0;
  uint32_t OrMask = 0; // 0xFF000000 for formats whose texels are opaque (X8R8G8B8)
};

// The states a draw depends on, read from the device once per draw.
struct TRasterState {
  DWORD CullMode = D3DCULL_CCW;
  DWORD FillMode = D3DFILL_SOLID;
  DWORD ShadeMode = D3DSHADE_GOURAUD;
  bool ZEnable = false, ZWrite = true;
  DWORD ZFunc = D3DCMP_LESSEQUAL;
  bool AlphaTest = false;
  DWORD AlphaFunc = D3DCMP_ALWAYS, AlphaRef = 0;
  bool StencilEnable = false;
  DWORD StencilFunc = D3DCMP_ALWAYS, StencilRef = 0, StencilMask = 0xFFFFFFFF, StencilWriteMask = 0xFFFFFFFF;
  DWORD StencilFail = D3DSTENCILOP_KEEP, StencilZFail = D3DSTENCILOP_KEEP, StencilPass = D3DSTENCILOP_KEEP;
  bool BlendEnable = false;
  DWORD SrcBlend = D3DBLEND_ONE, DestBlend = D3DBLEND_ZERO, BlendOp = D3DBLENDOP_ADD;
  DWORD ColorWriteMask = 0xF;
  DWORD TextureFactor = 0xFFFFFFFF;
  DWORD ColorOp = D3DTOP_MODULATE, ColorArg1 = D3DTA_TEXTURE, ColorArg2 = D3DTA_CURRENT;
  DWORD AlphaOp = D3DTOP_SELECTARG1, AlphaArg1 = D3DTA_TEXTURE, AlphaArg2 = D3DTA_CURRENT;
  DWORD MagFilter = D3DTEXF_POINT, MinFilter = D3DTEXF_POINT;
  DWORD AddressU = D3DTADDRESS_WRAP, AddressV = D3DTADDRESS_WRAP;
  bool HasTexture = false;
  TTextureView Texture;
  // Pixels outside [ClipX0, ClipX1) x [ClipY0, ClipY1) are never touched (viewport, scissor and target).
  int32_t ClipX0 = 0, ClipY0 = 0, ClipX1 = 0, ClipY1 = 0;
  // With Scissored, the clip rectangle before the scissor cut it (viewport and target). Primitives are set up
  // against it (the guard band, the first pixel from which a row's attributes are stepped), so the scissor only
  // discards pixels: those it keeps come out exactly as they would without it.
  bool Scissored = false;
  int32_t SetupX0 = 0, SetupY0 = 0, SetupX1 = 0, SetupY1 = 0;
  // Viewport mapping of transformed vertices.
  float VpX = 0, VpY = 0, VpW = 0, VpH = 0, VpMinZ = 0, VpMaxZ = 1;
  // Tests only: draw every fragment through the general per-pixel pipeline, without the shortened paths for
  // constant colours and stencil runs, so that those can be compared with it. The device never sets it.
  bool ReferencePath = false;
};

// A vertex as the rasteriser takes it. Pre-transformed vertices carry screen x, y, z and rhw; transformed
// ones carry clip-space x, y, z, w (in the rhw slot) and are clipped and mapped by the rasteriser.
struct TRasterVertex {
  float X, Y, Z, W;
  float R, G, B, A; // diffuse, 0..255
  float U, V;
};

struct TRasterTargets {
  TTargetView Color;
  bool HasDepth = false;
  TDepthView Depth;
};

// Target rows [Y0, Y1): one band of a scene replayed on several threads.
struct TRasterRows {
  int32_t Y0 = 0, Y1 = 0;
};

// Draws primitives of one type from the vertex list; AIndices picks the vertices (or null for a plain
// sequence). AClipSpace: the vertices are transformed (clip-space) rather than pre-transformed.
// With ARows only the pixels in those rows are touched, each exactly as the whole draw would leave it: the
// primitives are clipped to the guard band of the whole clip rectangle, so every band sees the same corners,
// and a pixel's result never depends on other rows.
void RasterDraw(const TRasterState &AState, const TRasterTargets &ATargets, D3DPRIMITIVETYPE AType,
                UINT APrimitiveCount, const TRasterVertex *AVertices, const uint32_t *AIndices, bool AClipSpace,
                const TRasterRows *ARows = nullptr);
inline void RasterDraw(const TRasterState &AState, const TRasterTargets &ATargets, D3DPRIMITIVETYPE AType,
                       UINT APrimitiveCount, const std::vector<TRasterVertex> &AVertices, const uint32_t *AIndices,
                       bool AClipSpace) {
  RasterDraw(AState, ATargets, AType, APrimitiveCount, AVertices.data(), AIndices, AClipSpace);
}

// Pixel helpers shared with Clear, ColorFill and the format conversions.
uint32_t PackColor16(D3DFORMAT AFormat, uint32_t AArgb);
uint32_t UnpackColor16(D3DFORMAT AFormat, uint32_t AValue);

} // namespace SoftD3D9
