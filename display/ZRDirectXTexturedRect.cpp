// The textured rectangles of the device: a quad of a rectangle's corners covered by the stage-0 texture, in the
// screen layout (vertex format 0x144) and in the transformed layout (no vertex format set).
#include <type_traits>

#include "display/ZRDirectXDrawing.h"

namespace {

// One fan of the rectangle's quad in the layout of Q; the screen layout sets its vertex format.
template <class Q> void DrawTexturedRect(IDirect3DDevice9 *ADevice, const TZRDXRect &ARect,
                                         const D3DXVECTOR2 (&ATex)[4], const uint32_t (&AColors)[4], float AZ) {
  // The four vertices live on the stack for this one call, so no vertex buffer is created, locked
  // or kept between draws.
  const std::array<Q, 4> quad = ZRDrawing::TexturedQuad<Q>(ARect, ATex, AColors, AZ);
  // Device state that outlasts the call. The other layout leaves the current format in place, so
  // its caller must already have set one that matches Q.
  if constexpr (std::is_same_v<Q, TZRScreenVertex>) ADevice->SetFVF(ZRScreenVertexFVF);
  // Two triangles from four vertices: corners 0, 1, 2 and then 0, 2, 3, sharing the diagonal from
  // 0 to 2. The corners must therefore run round the edge; swapping 2 and 3 would no longer fill
  // the rectangle.
  ZRDrawing::DrawUP(ADevice, D3DPT_TRIANGLEFAN, 2, quad.data());
}

template <class Q> void DrawTexturedRect(IDirect3DDevice9 *ADevice, const TZRDXRect &ARect,
                                         const D3DXVECTOR2 (&ATex)[4], uint32_t AColor, float AZ) {
  const uint32_t colors[4] = {AColor, AColor, AColor, AColor};
  // The array argument selects the four-colour overload above, so this does not call itself.
  DrawTexturedRect<Q>(ADevice, ARect, ATex, colors, AZ);
}

template <class Q> void DrawTexturedRect(IDirect3DDevice9 *ADevice, const TZRDXRect &ARect,
                                         std::span<const uint32_t> AColors, float AZ) {
  // Fewer than four colours draw nothing and leave the vertex format untouched; of six, the first
  // four are used.
  if (AColors.size() < 4) return;
  const uint32_t colors[4] = {AColors[0], AColors[1], AColors[2], AColors[3]};
  DrawTexturedRect<Q>(ADevice, ARect, ZRDrawing::WholeTexture, colors, AZ);
}

// Goes round the rectangle in the order the fan needs. Left 0, top 0, right 0.5, bottom 1 gives
// (0,0), (0.5,0), (0.5,1), (0,1), the left half of the texture.
void TexCorners(const TZRDXRect &ATexCoords, D3DXVECTOR2 (&ATex)[4]) {
  ATex[0] = ATexCoords.GetTopLeft();
  ATex[1] = ATexCoords.GetTopRight();
  ATex[2] = ATexCoords.GetBottomRight();
  ATex[3] = ATexCoords.GetBottomLeft();
}

} // namespace

// The text methods call SetTexture(-1) before drawing their background box through this overload,
// since whatever texture is current covers the quad.
void TZRDirectX::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color) {
  if (!FD3DDevice) return;
  DrawTexturedRect<TZRScreenVertex>(FD3DDevice.Get(), ScreenRect, ZRDrawing::WholeTexture, Color,
                                    FDepthValue);
}

void TZRDirectX::RenderTexturedRect(const TZRDXRect &ScreenRect, std::span<const uint32_t> Colors) {
  if (!FD3DDevice) return;
  DrawTexturedRect<TZRScreenVertex>(FD3DDevice.Get(), ScreenRect, Colors, FDepthValue);
}

// Tex0 to Tex3 follow the corner order of TexCorners and are passed on unchecked. Swapping 0 with
// 1 and 2 with 3 mirrors the picture left to right.
void TZRDirectX::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color, const D3DXVECTOR2 &Tex0,
                                    const D3DXVECTOR2 &Tex1, const D3DXVECTOR2 &Tex2, const D3DXVECTOR2 &Tex3) {
  if (!FD3DDevice) return;
  const D3DXVECTOR2 tex[4] = {Tex0, Tex1, Tex2, Tex3};
  DrawTexturedRect<TZRScreenVertex>(FD3DDevice.Get(), ScreenRect, tex, Color, FDepthValue);
}

void TZRDirectX::RenderTexturedRect(const TZRDXRect &ScreenRect, uint32_t Color, const TZRDXRect &TexCoords) {
  if (!FD3DDevice) return;
  D3DXVECTOR2 tex[4];
  TexCorners(TexCoords, tex);
  DrawTexturedRect<TZRScreenVertex>(FD3DDevice.Get(), ScreenRect, tex, Color, FDepthValue);
}

// A preceding RenderTexturedRect leaves the screen format on the device, so the matching format
// must be set again before this call.
void TZRDirectX::RenderTexturedRect_T(const TZRDXRect &ScreenRect, uint32_t Color) {
  if (!FD3DDevice) return;
  DrawTexturedRect<TZRScreenVertex_T>(FD3DDevice.Get(), ScreenRect, ZRDrawing::WholeTexture, Color,
                                      FDepthValue);
}

void TZRDirectX::RenderTexturedRect_T(const TZRDXRect &ScreenRect, std::span<const uint32_t> Colors) {
  if (!FD3DDevice) return;
  DrawTexturedRect<TZRScreenVertex_T>(FD3DDevice.Get(), ScreenRect, Colors, FDepthValue);
}

void TZRDirectX::RenderTexturedRect_T(const TZRDXRect &ScreenRect, uint32_t Color, const D3DXVECTOR2 &Tex0,
                                      const D3DXVECTOR2 &Tex1, const D3DXVECTOR2 &Tex2, const D3DXVECTOR2 &Tex3) {
  if (!FD3DDevice) return;
  const D3DXVECTOR2 tex[4] = {Tex0, Tex1, Tex2, Tex3};
  DrawTexturedRect<TZRScreenVertex_T>(FD3DDevice.Get(), ScreenRect, tex, Color, FDepthValue);
}

// Without a device it returns before working out any corners; otherwise all four vertices share
// FDepthValue as their depth.
void TZRDirectX::RenderTexturedRect_T(const TZRDXRect &ScreenRect, uint32_t Color, const TZRDXRect &TexCoords) {
  if (!FD3DDevice) return;
  D3DXVECTOR2 tex[4];
  TexCorners(TexCoords, tex);
  DrawTexturedRect<TZRScreenVertex_T>(FD3DDevice.Get(), ScreenRect, tex, Color, FDepthValue);
}
