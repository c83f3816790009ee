// D3DX: maths, sprites, textures from picture files, saving textures, effects.
#include "platform/d3d9/D3DX9.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/d3d9/D3D9Impl.h"
#include "platform/wic/WICImage.h"
#include "platform/win/CodePage.h"

// ---- maths

D3DXMATRIX *D3DXMatrixIdentity(D3DXMATRIX *pOut) {
  if (!pOut) return nullptr;
  *pOut = D3DXMATRIX();
  pOut->_11 = pOut->_22 = pOut->_33 = pOut->_44 = 1;
  return pOut;
}

// Builds the product in a local matrix, so pOut may be the same object as a or b; the transform
// builders here rely on that when they pass &m twice. With row vectors, the result applies a first
// and b second.
D3DXMATRIX *D3DXMatrixMultiply(D3DXMATRIX *pOut, const D3DXMATRIX *a, const D3DXMATRIX *b) {
  if (!pOut || !a || !b) return pOut;
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a->m[i][k] * b->m[k][j];
      r.m[i][j] = s;
    }
  *pOut = r;
  return pOut;
}

D3DXVECTOR2 *D3DXVec2Normalize(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV) {
  if (!pOut || !pV) return pOut;
  float len = std::sqrt(pV->x * pV->x + pV->y * pV->y);
  // A zero vector stays zero rather than turning into NaN.
  *pOut = len > 0 ? D3DXVECTOR2(pV->x / len, pV->y / len) : D3DXVECTOR2(0, 0);
  return pOut;
}

D3DXVECTOR2 *D3DXVec2CatmullRom(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *v0, const D3DXVECTOR2 *v1,
                                const D3DXVECTOR2 *v2, const D3DXVECTOR2 *v3, float s) {
  if (!pOut || !v0 || !v1 || !v2 || !v3) return pOut;
  float s2 = s * s, s3 = s2 * s;
  // Evaluates one coordinate of the cubic. At s = 0 only p1 is left; at s = 1 the terms for p0, p1
  // and p3 cancel and p2 is left. For points 0, 0, 1, 1 at s = 0.5 it gives 0.5 * (0.5 + 0.75 -
  // 0.25) = 0.5.
  auto f = [&](float p0, float p1, float p2, float p3) {
    return 0.5f * (2 * p1 + (-p0 + p2) * s + (2 * p0 - 5 * p1 + 4 * p2 - p3) * s2 + (-p0 + 3 * p1 - 3 * p2 + p3) * s3);
  };
  *pOut = D3DXVECTOR2(f(v0->x, v1->x, v2->x, v3->x), f(v0->y, v1->y, v2->y, v3->y));
  return pOut;
}

D3DXVECTOR3 *D3DXVec3Project(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DVIEWPORT9 *vp,
                             const D3DXMATRIX *proj, const D3DXMATRIX *view, const D3DXMATRIX *world) {
  if (!pOut || !pV) return pOut;
  D3DXMATRIX m;
  // Starting from identity lets each missing matrix simply be skipped. The order world, view,
  // projection matters, since each product appends a step to the right.
  D3DXMatrixIdentity(&m);
  if (world) D3DXMatrixMultiply(&m, &m, world);
  if (view) D3DXMatrixMultiply(&m, &m, view);
  if (proj) D3DXMatrixMultiply(&m, &m, proj);
  // The point is a row vector with w = 1, so row 4 of the matrix supplies the translation.
  float x = pV->x * m._11 + pV->y * m._21 + pV->z * m._31 + m._41;
  float y = pV->x * m._12 + pV->y * m._22 + pV->z * m._32 + m._42;
  float z = pV->x * m._13 + pV->y * m._23 + pV->z * m._33 + m._43;
  float w = pV->x * m._14 + pV->y * m._24 + pV->z * m._34 + m._44;
  // With w = 0 the perspective divide is skipped and the undivided coordinates carry on, which
  // avoids infinities.
  if (w != 0) {
    x /= w;
    y /= w;
    z /= w;
  }
  // Maps -1..1 to the viewport rectangle and flips y, because screen rows grow downwards. With X =
  // 0 and Width = 800, x = 0 lands on 400; y = 1 lands on the top edge. Without a viewport the
  // divided coordinates are returned as they are.
  if (vp) {
    x = vp->X + (1 + x) * vp->Width / 2;
    y = vp->Y + (1 - y) * vp->Height / 2;
    z = vp->MinZ + z * (vp->MaxZ - vp->MinZ);
  }
  *pOut = D3DXVECTOR3(x, y, z);
  return pOut;
}

// Collects the steps in m by multiplying on the right, so they apply to a point in the order
// written: scaling, rotation, translation. pOut is written only at the end.
D3DXMATRIX *D3DXMatrixTransformation2D(D3DXMATRIX *pOut, const D3DXVECTOR2 *pScalingCenter, float ScalingRotation,
                                       const D3DXVECTOR2 *pScaling, const D3DXVECTOR2 *pRotationCenter,
                                       float Rotation, const D3DXVECTOR2 *pTranslation) {
  if (!pOut) return nullptr;
  auto translate = [](float x, float y) {
    D3DXMATRIX t;
    D3DXMatrixIdentity(&t);
    t._41 = x;
    t._42 = y;
    return t;
  };
  // Rotation for row vectors: (1, 0) goes to (cos a, sin a), which looks clockwise where y points
  // down.
  auto rotate = [](float a) {
    D3DXMATRIX r;
    D3DXMatrixIdentity(&r);
    float c = std::cos(a), s = std::sin(a);
    r._11 = c;
    r._12 = s;
    r._21 = -s;
    r._22 = c;
    return r;
  };
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  float scx = pScalingCenter ? pScalingCenter->x : 0, scy = pScalingCenter ? pScalingCenter->y : 0;
  // Without pScaling the scaling centre and ScalingRotation have no effect, since they are used
  // only inside this block.
  if (pScaling) {
    D3DXMATRIX s;
    D3DXMatrixIdentity(&s);
    s._11 = pScaling->x;
    s._22 = pScaling->y;
    // Scale along the axes turned by ScalingRotation, about the scaling centre.
    D3DXMATRIX t0 = translate(-scx, -scy), r0 = rotate(-ScalingRotation), r1 = rotate(ScalingRotation),
               t1 = translate(scx, scy);
    // The centre moves to the origin and the turned axes onto x and y before the scale; the last
    // two products undo both steps in reverse order. Any other order would scale about the wrong
    // point or along the wrong axes.
    D3DXMatrixMultiply(&m, &m, &t0);
    D3DXMatrixMultiply(&m, &m, &r0);
    D3DXMatrixMultiply(&m, &m, &s);
    D3DXMatrixMultiply(&m, &m, &r1);
    D3DXMatrixMultiply(&m, &m, &t1);
  }
  // Moving the centre to the origin and back keeps it fixed. A quarter turn about (10, 0) takes
  // (10, 5) to (0, 5), then (-5, 0), then (5, 0).
  if (Rotation != 0) {
    float rcx = pRotationCenter ? pRotationCenter->x : 0, rcy = pRotationCenter ? pRotationCenter->y : 0;
    D3DXMATRIX t0 = translate(-rcx, -rcy), r = rotate(Rotation), t1 = translate(rcx, rcy);
    D3DXMatrixMultiply(&m, &m, &t0);
    D3DXMatrixMultiply(&m, &m, &r);
    D3DXMatrixMultiply(&m, &m, &t1);
  }
  if (pTranslation) {
    D3DXMATRIX t = translate(pTranslation->x, pTranslation->y);
    D3DXMatrixMultiply(&m, &m, &t);
  }
  *pOut = m;
  return pOut;
}

D3DXMATRIX *D3DXMatrixAffineTransformation2D(D3DXMATRIX *pOut, float Scaling, const D3DXVECTOR2 *pRotationCenter,
                                             float Rotation, const D3DXVECTOR2 *pTranslation) {
  // Equal factors on both axes make the direction of the scaling axes irrelevant, so the scaling
  // rotation is passed as 0 and the null centre stands for the origin.
  const D3DXVECTOR2 scaling(Scaling, Scaling);
  return D3DXMatrixTransformation2D(pOut, nullptr, 0, &scaling, pRotationCenter, Rotation, pTranslation);
}

// ---- sprite

namespace {

// Holds a transform and the batch state, and issues no drawing of its own. Begin and End must
// alternate, and a lost device blocks Begin until OnResetDevice is called.
class TSprite : public TInterfacedObject, public ID3DXSprite {
public:
  explicit TSprite(IDirect3DDevice9 *d) : FDevice(d) { D3DXMatrixIdentity(&FTransform); }
  ZR_INTERFACE_TABLE(TInterfacedObject, ID3DXSprite)
  HRESULT GetDevice(IDirect3DDevice9 **pp) override {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = FDevice.Get();
    // The returned pointer carries its own reference, which the caller has to release.
    FDevice->AddRef();
    return D3D_OK;
  }
  HRESULT GetTransform(D3DXMATRIX *pTransform) override {
    if (!pTransform) return D3DERR_INVALIDCALL;
    *pTransform = FTransform;
    return D3D_OK;
  }
  HRESULT SetTransform(const D3DXMATRIX *pTransform) override {
    if (!pTransform) return D3DERR_INVALIDCALL;
    FTransform = *pTransform;
    return D3D_OK;
  }
  // The flags are ignored. A second Begin without an End fails and leaves the open batch as it
  // was.
  HRESULT Begin(DWORD) override {
    if (FBegun || FLost) return D3DERR_INVALIDCALL;
    FBegun = true;
    return D3D_OK;
  }
  // Nothing is queued here, so this only checks that a batch is open.
  HRESULT Flush() override { return FBegun ? D3D_OK : D3DERR_INVALIDCALL; }
  HRESULT End() override {
    if (!FBegun) return D3DERR_INVALIDCALL;
    FBegun = false;
    return D3D_OK;
  }
  HRESULT OnLostDevice() override {
    FLost = true;
    // Losing the device also closes an open batch, so a later End fails and drawing must start
    // again with Begin after the reset. FTransform is left alone.
    FBegun = false;
    return D3D_OK;
  }
  HRESULT OnResetDevice() override {
    FLost = false;
    return D3D_OK;
  }

private:
  ZRPtr<IDirect3DDevice9> FDevice;
  D3DXMATRIX FTransform;
  bool FBegun = false;
  bool FLost = false;
};

// Returns false for a null path or a file that can't be opened. An empty file still returns true
// with out empty, so callers must test for that themselves.
bool ReadWholeFile(LPCWSTR pPath, std::vector<uint8_t> &out) {
  if (!pPath) return false;
  std::ifstream in(Utf16ToUtf8(std::u16string_view(pPath)), std::ios::binary);
  if (!in) return false;
  // Stream buffer iterators take the raw bytes; formatted extraction would skip whitespace and
  // damage binary data.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Smallest power of two not below v: 300 gives 512, 256 stays 256 and 0 gives 1. The cap at 2^30
// keeps the shift from overflowing to 0 and looping forever.
UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < (1u << 30)) p <<= 1;
  return p;
}

// The texture format D3DX picks for a file format the device cannot hold.
D3DFORMAT TextureFormatFor(D3DFORMAT fileFormat) {
  if (SoftD3D9::IsTextureFormat(fileFormat)) return fileFormat;
  // The listed formats have no per-texel alpha to keep, so they get the X format; anything else
  // gets an alpha channel in case the picture uses it.
  switch (fileFormat) {
  case D3DFMT_R8G8B8:
  case D3DFMT_X1R5G5B5:
  case D3DFMT_X8B8G8R8:
  case 41: return D3DFMT_X8R8G8B8; // paletted
  default: return D3DFMT_A8R8G8B8;
  }
}

// Resizes ARGB pixels with libswscale.
std::vector<uint32_t> Resample(const std::vector<uint32_t> &src, UINT sw, UINT sh, UINT dw, UINT dh, DWORD filter) {
  // Only the low byte names the filter; higher bits such as D3DX_FILTER_DITHER are masked off.
  // Linear and triangle both end up as bilinear.
  int flags = (filter & 0xFF) == D3DX_FILTER_POINT ? SWS_POINT
              : (filter & 0xFF) == D3DX_FILTER_BOX ? SWS_AREA
                                                   : SWS_BILINEAR;
  // The scaler reads and writes whole vectors: rows padded to 64 bytes and a spare tail on both sides.
  auto padded = [](UINT w) { return (w + 15) / 16 * 16; };
  // Pitches in pixels, rounded up to 16 texels of 4 bytes: a width of 100 becomes 112, or 448
  // bytes a row.
  UINT sp = padded(sw), dp = padded(dw);
  std::vector<uint32_t> in(size_t(sp) * sh + 16), tmp(size_t(dp) * dh + 16), out(size_t(dw) * dh);
  for (UINT y = 0; y < sh; ++y) std::copy_n(&src[size_t(y) * sw], sw, &in[size_t(y) * sp]);
  // A 32-bit ARGB value lies in little-endian memory as B, G, R, A, hence the BGRA format on both
  // sides.
  SwsContext *c = sws_getContext(int(sw), int(sh), AV_PIX_FMT_BGRA, int(dw), int(dh), AV_PIX_FMT_BGRA,
                                 flags | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  // out already has its full size and is zero-filled, so a failed setup yields transparent black
  // of the expected dimensions and the caller's indexing still holds.
  if (!c) return out;
  const uint8_t *s[4] = {reinterpret_cast<const uint8_t *>(in.data()), nullptr, nullptr, nullptr};
  int ss[4] = {int(sp * 4), 0, 0, 0};
  uint8_t *d[4] = {reinterpret_cast<uint8_t *>(tmp.data()), nullptr, nullptr, nullptr};
  int ds[4] = {int(dp * 4), 0, 0, 0};
  sws_scale(c, s, ss, 0, int(sh), d, ds);
  sws_freeContext(c);
  // Drops the row padding again, as callers index the result with a pitch of exactly dw.
  for (UINT y = 0; y < dh; ++y) std::copy_n(&tmp[size_t(y) * dp], dw, &out[size_t(y) * dw]);
  return out;
}

// The next mip level: the mean of each 2x2 block (edge texels repeat on odd sizes).
std::vector<uint32_t> HalveBox(const std::vector<uint32_t> &src, UINT w, UINT h, UINT nw, UINT nh) {
  std::vector<uint32_t> out(size_t(nw) * nh);
  for (UINT y = 0; y < nh; ++y)
    for (UINT x = 0; x < nw; ++x) {
      // The clamps keep the block inside the picture when a side is already 1: with w = 1 both
      // columns are 0 and the texel is averaged with itself. With w = 5 and nw = 2, columns 0 to 3
      // are read.
      UINT x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
      UINT y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
      uint32_t a = src[size_t(y0) * w + x0], b = src[size_t(y0) * w + x1], c = src[size_t(y1) * w + x0],
               d = src[size_t(y1) * w + x1];
      uint32_t r = 0;
      // Each 8-bit channel is averaged apart so that sums can't carry into its neighbour. Adding 2
      // rounds to nearest: 1, 1, 2, 2 gives (6 + 2) / 4 = 2.
      for (int sh = 0; sh < 32; sh += 8)
        r |= ((((a >> sh) & 0xFF) + ((b >> sh) & 0xFF) + ((c >> sh) & 0xFF) + ((d >> sh) & 0xFF) + 2) / 4) << sh;
      out[size_t(y) * nw + x] = r;
    }
  return out;
}

void FillInfo(const WIC::TImage &img, D3DXIMAGE_INFO *p) {
  // The info block is optional for the texture loaders, so null is accepted here.
  if (!p) return;
  p->Width = img.Width;
  p->Height = img.Height;
  p->Depth = 1;
  p->MipLevels = img.MipLevels;
  p->Format = img.Format;
  p->ResourceType = D3DRTYPE_TEXTURE;
  p->ImageFileFormat = img.FileType;
}

} // namespace

HRESULT D3DXCreateSprite(IDirect3DDevice9 *pDevice, ID3DXSprite **ppSprite) {
  if (!pDevice || !ppSprite) return D3DERR_INVALIDCALL;
  *ppSprite = MakeZR<ID3DXSprite, TSprite>(pDevice).Detach();
  return D3D_OK;
}

// ---- textures

HRESULT D3DXGetImageInfoFromFileInMemory(const void *pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO *pSrcInfo) {
  if (!pSrcData || SrcDataSize == 0 || !pSrcInfo) return D3DERR_INVALIDCALL;
  WIC::TImage img;
  HRESULT hr = WIC::DecodeImage(static_cast<const uint8_t *>(pSrcData), SrcDataSize, true, img);
  if (FAILED(hr)) return hr;
  FillInfo(img, pSrcInfo);
  return D3D_OK;
}

HRESULT D3DXGetImageInfoFromFileW(LPCWSTR pSrcFile, D3DXIMAGE_INFO *pSrcInfo) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(pSrcFile, data)) return D3DERR_NOTFOUND;
  // Tested here so that an empty file reports invalid data; the in-memory call would answer a zero
  // size with D3DERR_INVALIDCALL.
  if (data.empty()) return D3DXERR_INVALIDDATA;
  return D3DXGetImageInfoFromFileInMemory(data.data(), UINT(data.size()), pSrcInfo);
}

// Decodes the picture, settles size, level count and format, applies the colour key, fits the
// pixels to the top level, then fills the levels one after another. *ppTexture stays null on every
// failure after the argument check.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9 *pDevice, const void *pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO *pSrcInfo, PALETTEENTRY *, IDirect3DTexture9 **ppTexture) {
  if (!pDevice || !pSrcData || SrcDataSize == 0 || !ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  WIC::TImage img;
  HRESULT hr = WIC::DecodeImage(static_cast<const uint8_t *>(pSrcData), SrcDataSize, false, img);
  if (FAILED(hr)) return hr;
  // Describes the picture as decoded, not the texture made from it, and stays filled in even if a
  // later step fails.
  FillInfo(img, pSrcInfo);

  // Zero and D3DX_DEFAULT round up to a power of two, so a 300-wide picture gets 512; the NONPOW2
  // and FROM_FILE values keep 300. Any other value is taken literally.
  UINT w = (Width == 0 || Width == D3DX_DEFAULT) ? NextPow2(img.Width)
           : (Width == D3DX_DEFAULT_NONPOW2 || Width == D3DX_FROM_FILE) ? img.Width
                                                                         : Width;
  UINT h = (Height == 0 || Height == D3DX_DEFAULT) ? NextPow2(img.Height)
           : (Height == D3DX_DEFAULT_NONPOW2 || Height == D3DX_FROM_FILE) ? img.Height
                                                                           : Height;
  // Checked before the pixel buffers are allocated, as their size follows from w and h.
  if (w == 0 || h == 0 || w > WIC::kMaxImageSide || h > WIC::kMaxImageSide)
    return D3DERR_INVALIDCALL;
  // Length of the full mip chain down to 1x1, led by the longer side: 256x64 gives 9 levels.
  // Requests beyond that are cut to it.
  UINT full = 1;
  for (UINT m = std::max(w, h); m > 1; m /= 2) ++full;
  UINT levels = (MipLevels == 0 || MipLevels == D3DX_DEFAULT) ? full
                : MipLevels == D3DX_FROM_FILE                ? std::min(img.MipLevels, full)
                                                             : std::min(MipLevels, full);
  D3DFORMAT fmt = (Format == D3DFMT_UNKNOWN || Format == D3DFMT_FROM_FILE) ? TextureFormatFor(img.Format) : Format;

  // A colour key turns matching texels into transparent black before any filtering.
  if (ColorKey != 0)
    for (auto &p : img.Pixels)
      if (p == ColorKey) p = 0;

  std::vector<uint32_t> top;
  DWORD filter = Filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : Filter;
  if ((filter & 0xFF) == D3DX_FILTER_NONE) {
    // No scaling: the picture sits at the top-left, clipped or padded with transparent black.
    top.assign(size_t(w) * h, 0);
    // Copies only the overlap of picture and texture, so neither buffer is overrun whichever is
    // larger.
    UINT cw = std::min(w, img.Width), ch = std::min(h, img.Height);
    for (UINT y = 0; y < ch; ++y) std::copy_n(&img.Pixels[size_t(y) * img.Width], cw, &top[size_t(y) * w]);
  } else if (w == img.Width && h == img.Height) {
    // Same size needs no filtering. The pixels are moved out, so img.Pixels must not be read after
    // this.
    top = std::move(img.Pixels);
  } else {
    top = Resample(img.Pixels, img.Width, img.Height, w, h, filter);
  }

  ZRPtr<IDirect3DTexture9> tex;
  hr = pDevice->CreateTexture(w, h, levels, Usage, fmt, Pool, tex.ReleaseAndGetAddressOf(), nullptr);
  if (FAILED(hr)) return hr;
  // The texels are written straight into the surfaces, which needs the software device's own
  // texture class; a texture of another class is refused and released by tex.
  auto *t = dynamic_cast<SoftD3D9::TTexture *>(tex.Get());
  if (!t) return D3DERR_INVALIDCALL;
  (void)MipFilter; // mip levels are always box-filtered
  std::vector<uint32_t> level = std::move(top);
  UINT lw = w, lh = h;
  // Asks the texture for its level count instead of trusting the requested one.
  for (UINT i = 0; i < t->GetLevelCount(); ++i) {
    SoftD3D9::TSurface *s = t->Level(i);
    int bpp = SoftD3D9::BytesPerPixel(fmt);
    for (UINT y = 0; y < lh; ++y)
      for (UINT x = 0; x < lw; ++x)
        SoftD3D9::WriteArgb(fmt, s->Bits() + size_t(y) * s->Pitch() + size_t(x) * bpp,
                            level[size_t(y) * lw + x]);
    s->Touch();
    // Each level is halved from the one before, and sides stop at 1: 8x2 goes to 4x1, 2x1, 1x1.
    // The last level needs no successor.
    if (i + 1 < t->GetLevelCount()) {
      UINT nw = std::max<UINT>(1, lw / 2), nh = std::max<UINT>(1, lh / 2);
      level = HalveBox(level, lw, lh, nw, nh);
      lw = nw;
      lh = nh;
    }
  }
  *ppTexture = tex.Detach();
  return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9 *pDevice, LPCWSTR pSrcFile, UINT Width, UINT Height,
                                     UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                     DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO *pSrcInfo,
                                     PALETTEENTRY *pPalette, IDirect3DTexture9 **ppTexture) {
  // Cleared before the argument checks, so the caller finds null after any failure.
  if (ppTexture) *ppTexture = nullptr;
  if (!pDevice || !pSrcFile || !ppTexture) return D3DERR_INVALIDCALL;
  std::vector<uint8_t> data;
  if (!ReadWholeFile(pSrcFile, data)) return D3DERR_NOTFOUND;
  if (data.empty()) return D3DXERR_INVALIDDATA;
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, data.data(), UINT(data.size()), Width, Height, MipLevels, Usage,
                                             Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT D3DXSaveTextureToFileW(LPCWSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat, IDirect3DBaseTexture9 *pSrcTexture,
                               const PALETTEENTRY *) {
  if (!pDestFile || !pSrcTexture) return D3DERR_INVALIDCALL;
  if (DestFormat != D3DXIFF_PNG) return D3DERR_NOTAVAILABLE;
  auto *t = dynamic_cast<SoftD3D9::TTexture *>(pSrcTexture);
  SoftD3D9::TSurface *s = t ? t->Level(0) : nullptr;
  // Also catches a texture of a foreign class, for which s is null. A busy surface is refused
  // rather than read.
  if (!s || s->Busy()) return D3DERR_INVALIDCALL;
  // Has to come before the pixels are read; if it fails, the save stops with its error code and no
  // file is written.
  if (HRESULT hr = s->Core().FlushFor(s); FAILED(hr)) return hr;
  const D3DSURFACE_DESC &d = s->Desc();
  if (!SoftD3D9::IsTextureFormat(d.Format)) return D3DERR_INVALIDCALL;
  std::vector<uint32_t> px(size_t(d.Width) * d.Height);
  int bpp = SoftD3D9::BytesPerPixel(d.Format);
  // Repacks the rows tightly as ARGB, since the surface's Pitch may differ from Width * bpp.
  for (UINT y = 0; y < d.Height; ++y)
    for (UINT x = 0; x < d.Width; ++x)
      px[size_t(y) * d.Width + x] =
          SoftD3D9::Argb8888(d.Format, s->Bits() + size_t(y) * s->Pitch() + size_t(x) * bpp);
  // Only these two formats are saved with alpha; for others the writer is told there is none.
  bool alpha = d.Format == D3DFMT_A8R8G8B8 || d.Format == D3DFMT_A4R4G4B4;
  return WIC::WritePngFile(Utf16ToUtf8(std::u16string_view(pDestFile)), px.data(), d.Width, d.Height,
                                alpha)
             ? D3D_OK
             : D3DERR_INVALIDCALL;
}

// ---- effects

namespace {

// Guards gEffectCompiler, which one thread may replace while another creates an effect.
std::mutex gEffectCompilerLock;
SoftD3D9::TEffectCompiler gEffectCompiler;

} // namespace

void SoftD3D9::SetEffectCompiler(TEffectCompiler ACompiler) {
  std::lock_guard<std::mutex> g(gEffectCompilerLock);
  gEffectCompiler = std::move(ACompiler);
}

HRESULT D3DXCreateEffectFromFileW(IDirect3DDevice9 *pDevice, LPCWSTR pSrcFile, const D3DXMACRO *, ID3DXInclude *,
                                  DWORD, ID3DXEffectPool *, ID3DXEffect **ppEffect,
                                  ID3DXBuffer **ppCompilationErrors) {
  if (ppEffect) *ppEffect = nullptr;
  if (ppCompilationErrors) *ppCompilationErrors = nullptr;
  SoftD3D9::TEffectCompiler compiler;
  {
    // The compiler is copied under the lock and called after its release. A long compile therefore
    // blocks nobody, and a compiler that calls SetEffectCompiler doesn't deadlock on this
    // non-recursive mutex.
    std::lock_guard<std::mutex> g(gEffectCompilerLock);
    compiler = gEffectCompiler;
  }
  // An empty compiler, the initial state, and a null ppEffect both give the same answer.
  if (!compiler || !ppEffect) return D3DERR_NOTAVAILABLE;
  // A null path reaches the compiler as an empty string. The macros, include handler, flags and
  // pool are not passed on.
  return compiler(pDevice, pSrcFile ? std::u16string(std::u16string_view(pSrcFile)) : std::u16string(), ppEffect,
                  ppCompilationErrors);
}
