// Test support for render targets, copies and the image shader: an engine fixture whose device has a small
// back buffer, pixel reads from any surface, and pictures with known pixels.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "DisplayTestUtil.h"
#include "display/ZRDisplayUtils.h"

namespace DisplayTest {

// The engine on a 64 x 48 monitor, so that the device's back buffer and depth buffer stay small.
class TSmallEngineTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 64, 48, true}});
  }
  void TearDown() override {
    FDevice.reset();
    TEngineTest::TearDown();
  }
  TZRDirectX &Device() {
    if (!FDevice) FDevice = NewDevice();
    return *FDevice;
  }
  IDirect3DDevice9 *D3D() { return Device().D3DDevice(); }
  IDirect3DSurface9 *Surface(int32_t AID) { return Mgr().GetSurface(AID)->Surface.Get(); }
  ZRPtr<IDirect3DSurface9> RenderTarget() {
    ZRPtr<IDirect3DSurface9> s;
    D3D()->GetRenderTarget(0, s.ReleaseAndGetAddressOf());
    return s;
  }
  ZRPtr<IDirect3DSurface9> DepthStencil() {
    ZRPtr<IDirect3DSurface9> s;
    D3D()->GetDepthStencilSurface(s.ReleaseAndGetAddressOf());
    return s;
  }
  // A lockable render target of the back-buffer format.
  int32_t NewRenderTarget(uint32_t AWidth, uint32_t AHeight) {
    int32_t id = -1;
    EXPECT_EQ(Mgr().CreateRenderTarget(&Device(), AWidth, AHeight, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, id),
              D3D_OK);
    return id;
  }

  std::unique_ptr<TZRDirectX> FDevice;
};

// The 32-bit pixel at (AX, AY) of a surface: through a lock, or for a render target that cannot be locked
// through a system-memory copy.
inline uint32_t PixelAt(IDirect3DSurface9 *ASurface, int32_t AX, int32_t AY) {
  D3DSURFACE_DESC d{};
  ASurface->GetDesc(&d);
  ZRPtr<IDirect3DSurface9> copy;
  IDirect3DSurface9 *read = ASurface;
  D3DLOCKED_RECT r{};
  if (FAILED(ASurface->LockRect(&r, nullptr, D3DLOCK_READONLY))) {
    ZRPtr<IDirect3DDevice9> device;
    ASurface->GetDevice(device.ReleaseAndGetAddressOf());
    if (FAILED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                   copy.ReleaseAndGetAddressOf(), nullptr)) ||
        FAILED(device->GetRenderTargetData(ASurface, copy.Get())) ||
        FAILED(copy->LockRect(&r, nullptr, D3DLOCK_READONLY)))
      return 0xDEADBEEF;
    read = copy.Get();
  }
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t *>(r.pBits) + ptrdiff_t(AY) * r.Pitch + AX * 4, 4);
  read->UnlockRect();
  return v;
}

// A picture of the code and size with every byte of plane p at (x, y) given by AByte(p, x, y).
template <class F> ZRPtr<IZRImage> PatternImage(TZRPixelFormat ACode, int32_t AWidth, int32_t AHeight, F AByte) {
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(ACode, AWidth, AHeight);
  AVFrame *f = image->GetAVFrame();
  for (int p = 0; p < 3 && f->data[p]; ++p) {
    const int rows = p == 0 ? AHeight : (AHeight + 1) / 2;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < f->linesize[p]; ++x) f->data[p][y * f->linesize[p] + x] = AByte(p, x, y);
  }
  return image;
}

// Every 32-bit pixel of a bitmap set to AColor (B, G, R, A in memory order).
inline void FillBitmap(TBitmap &ABitmap, uint32_t AColor) {
  for (int y = 0; y < ABitmap.Height(); ++y) {
    auto *row = static_cast<uint32_t *>(ABitmap.ScanLine(y));
    for (int x = 0; x < ABitmap.Width(); ++x) row[x] = AColor;
  }
}

inline uint32_t BitmapPixel(TBitmap &ABitmap, int AX, int AY) {
  return static_cast<uint32_t *>(ABitmap.ScanLine(AY))[AX];
}

} // namespace DisplayTest
