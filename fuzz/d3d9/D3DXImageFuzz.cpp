// Picture files for D3DX textures (BMP, PNG, JPEG, DDS): header query and full load from memory.
#include <cstddef>
#include <cstdint>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DX9.h"

namespace {

IDirect3DDevice9 *Device() {
  static IDirect3DDevice9 *dev = [] {
    IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    IDirect3DDevice9 *d = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &d);
    d3d->Release();
    return d;
  }();
  return dev;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1u << 22)) return 0;
  D3DXIMAGE_INFO info{};
  if (D3DXGetImageInfoFromFileInMemory(data, UINT(size), &info) != D3D_OK) return 0;
  // Pictures whose header promises more than a few megapixels are only queried, not decoded.
  if (uint64_t(info.Width) * info.Height > (1u << 22)) return 0;
  const UINT filters[] = {D3DX_FILTER_NONE, D3DX_DEFAULT, D3DX_FILTER_POINT};
  IDirect3DTexture9 *tex = nullptr;
  UINT w = size & 1 ? D3DX_DEFAULT_NONPOW2 : 0;
  if (D3DXCreateTextureFromFileInMemoryEx(Device(), data, UINT(size), w, w, size & 2 ? 1 : 0, 0, D3DFMT_UNKNOWN,
                                          D3DPOOL_MANAGED, filters[size % 3], D3DX_DEFAULT, 0xFF000000, &info, nullptr,
                                          &tex) == D3D_OK)
    tex->Release();
  return 0;
}
