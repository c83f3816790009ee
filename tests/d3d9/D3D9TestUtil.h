// Shared helpers of the software Direct3D 9 device suites: a device on a small back buffer, vertex
// records of the layouts the engine uses, pixel read-back and PNG files for the golden pictures.
#pragma once
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/SoftD3D9.h"

namespace d3d9test {

// FVF 0x144: pre-transformed position, diffuse colour, one texture coordinate pair.
struct TLVertex {
  // X and Y are target pixels, and Rhw is the reciprocal of the homogeneous w.
  float X, Y, Z, Rhw;
  D3DCOLOR Color;
  float U, V;
};
// 0x004 + 0x040 + 0x100 = 0x144. The format fixes the order position, colour, texture coordinates,
// so the struct's members must keep it.
constexpr DWORD kTLFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// Seven members of 4 bytes without padding; Draw passes this size as the stride.
static_assert(sizeof(TLVertex) == 28);

// FVF 0x142: untransformed position, diffuse colour, one texture coordinate pair.
struct LVertex {
  float X, Y, Z;
  D3DCOLOR Color;
  float U, V;
};
constexpr DWORD kLFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// Six members of 4 bytes, as there is no Rhw.
static_assert(sizeof(LVertex) == 24);

// Depth 0 and Rhw 1 make a flat vertex without perspective.
inline TLVertex TL(float x, float y, D3DCOLOR c, float u = 0, float v = 0) { return TLVertex{x, y, 0, 1, c, u, v}; }

struct TDevice {
  ZRPtr<IDirect3D9> D3D;
  ZRPtr<IDirect3DDevice9> Dev;
  // Zeroed first, so the fields the constructor does not set hold 0.
  D3DPRESENT_PARAMETERS PP{};

  explicit TDevice(UINT w = 64, UINT h = 64, DWORD flags = D3DCREATE_MIXED_VERTEXPROCESSING, bool lockable = true) {
    D3D = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
    PP.BackBufferWidth = w;
    PP.BackBufferHeight = h;
    PP.BackBufferFormat = D3DFMT_X8R8G8B8;
    PP.BackBufferCount = 1;
    PP.SwapEffect = D3DSWAPEFFECT_COPY;
    PP.Windowed = TRUE;
    PP.EnableAutoDepthStencil = TRUE;
    PP.AutoDepthStencilFormat = D3DFMT_D24S8;
    // Pixels locks the back buffer to read it, which Direct3D allows only with this flag.
    PP.Flags = lockable ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    PP.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    HRESULT hr = D3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, flags, &PP, Dev.ReleaseAndGetAddressOf());
    // A constructor cannot use the ASSERT macros, so a failed creation is only recorded here.
    EXPECT_EQ(hr, D3D_OK);
    // The engine's usual 2D set-up.
    Dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    Dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }

  ZRPtr<IDirect3DSurface9> BackBuffer() {
    ZRPtr<IDirect3DSurface9> s;
    Dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, s.ReleaseAndGetAddressOf());
    return s;
  }

  // Derives the primitive count from the vertices: six make 3 lines in a list, 5 in a strip, 2
  // triangles in a list and 4 in a strip or fan. Strips need at least one whole primitive, since
  // the subtraction is unsigned. It opens its own scene, so call it outside of one.
  HRESULT Draw(D3DPRIMITIVETYPE t, const std::vector<TLVertex> &v) {
    Dev->SetFVF(kTLFVF);
    UINT n = 0;
    switch (t) {
    case D3DPT_LINELIST: n = UINT(v.size() / 2); break;
    case D3DPT_LINESTRIP: n = UINT(v.size() - 1); break;
    case D3DPT_TRIANGLELIST: n = UINT(v.size() / 3); break;
    default: n = UINT(v.size() - 2); break;
    }
    Dev->BeginScene();
    HRESULT hr = Dev->DrawPrimitiveUP(t, n, v.data(), sizeof(TLVertex));
    Dev->EndScene();
    return hr;
  }
};

// Pixels of a lockable 32-bit surface, row by row.
inline std::vector<uint32_t> Pixels(IDirect3DSurface9 *s) {
  D3DSURFACE_DESC d;
  s->GetDesc(&d);
  D3DLOCKED_RECT lr;
  std::vector<uint32_t> out;
  // An empty result means that the surface could not be locked.
  if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return out;
  out.resize(size_t(d.Width) * d.Height);
  // Rows are copied one at a time because Pitch may be larger than the width times 4.
  for (UINT y = 0; y < d.Height; ++y)
    std::memcpy(&out[size_t(y) * d.Width], static_cast<uint8_t *>(lr.pBits) + size_t(y) * lr.Pitch, d.Width * 4);
  s->UnlockRect();
  return out;
}

inline bool WritePng(const std::string &path, const std::vector<uint32_t> &px, UINT w, UINT h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  // On a little-endian machine a 0xAARRGGBB value lies in memory as B, G, R, A, which is this
  // format.
  img.format = PNG_FORMAT_BGRA;
  return png_image_write_to_file(&img, path.c_str(), 0, px.data(), int(w * 4), nullptr) != 0;
}

inline bool ReadPng(const std::string &path, std::vector<uint32_t> &px, UINT &w, UINT &h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Set between the two read calls, so libpng converts whatever the file holds into the pixel
  // layout used here.
  img.format = PNG_FORMAT_BGRA;
  w = img.width;
  h = img.height;
  px.assign(size_t(w) * h, 0);
  return png_image_finish_read(&img, nullptr, px.data(), int(w * 4), nullptr) != 0;
}

} // namespace d3d9test
