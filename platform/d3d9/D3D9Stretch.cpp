// StretchRect with Direct3D 9's rules, ColorFill, and the libswscale conversions behind them.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <atomic>

#include "platform/d3d9/D3D9Impl.h"

namespace SoftD3D9 {

bool StretchBitExact();

int StretchSwsFlags(D3DTEXTUREFILTERTYPE AFilter) {
  // Chroma at full width both ways: a picture scaled between RGB formats keeps its colours to the last
  // column (with chroma at half width the edge column blends with what lies past the row).
  int f = (AFilter == D3DTEXF_LINEAR ? SWS_BILINEAR : SWS_POINT) | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
  if (StretchBitExact()) f |= SWS_BITEXACT | SWS_ACCURATE_RND;
  return f;
}

TSwsCache::~TSwsCache() {
  for (auto &e : FEntries) sws_freeContext(e.Ctx);
}

SwsContext *TSwsCache::Get(int sw, int sh, int sfmt, int dw, int dh, int dfmt, int flags) {
  int key[7] = {sw, sh, sfmt, dw, dh, dfmt, flags};
  for (size_t i = 0; i < FEntries.size(); ++i) {
    if (std::memcmp(FEntries[i].Key, key, sizeof(key)) == 0) {
      if (i != 0) std::rotate(FEntries.begin(), FEntries.begin() + static_cast<ptrdiff_t>(i),
                              FEntries.begin() + static_cast<ptrdiff_t>(i) + 1);
      return FEntries[0].Ctx;
    }
  }
  // Room for the new entry first: a context made before an insert that raises would be lost.
  constexpr size_t kMax = 8;
  FEntries.reserve(kMax);
  SwsContext *ctx = sws_getContext(sw, sh, static_cast<AVPixelFormat>(sfmt), dw, dh, static_cast<AVPixelFormat>(dfmt),
                                   flags, nullptr, nullptr, nullptr);
  if (!ctx) return nullptr;
  if (FEntries.size() == kMax) {
    sws_freeContext(FEntries.back().Ctx);
    FEntries.pop_back();
  }
  TEntry e;
  std::memcpy(e.Key, key, sizeof(key));
  e.Ctx = ctx;
  FEntries.insert(FEntries.begin(), e);
  return ctx;
}

namespace {

// X8R8G8B8 goes in as BGRA, its fourth byte as alpha, which the conversion then makes opaque (FixOpaque):
// libswscale's input for bgr0 reads memory it never wrote when it scales some odd widths down, so the last pixels
// of a row took whatever lay there. Its colours are those of the bgr0 input wherever that one reads no garbage.
AVPixelFormat SwsSource(D3DFORMAT f) {
  switch (f) {
  case D3DFMT_X8R8G8B8: return AV_PIX_FMT_BGRA;
  case D3DFMT_A8R8G8B8: return AV_PIX_FMT_BGRA;
  case D3DFMT_R5G6B5: return AV_PIX_FMT_RGB565LE;
  case D3DFMT_A4R4G4B4: return AV_PIX_FMT_RGB444LE;
  case D3DFMT_L8: return AV_PIX_FMT_GRAY8;
  case D3DFMT_YUY2: return AV_PIX_FMT_YUYV422;
  case D3DFMT_YV12: return AV_PIX_FMT_YUV420P;
  case D3DFMT_NV12: return AV_PIX_FMT_NV12;
  default: return AV_PIX_FMT_NONE;
  }
}

struct TPlanes {
  uint8_t *Data[4] = {};
  int Linesize[4] = {};
};

// Plane pointers of a surface at the top-left corner of a rectangle (chroma-aligned by the caller).
TPlanes PlanesAt(TSurface *s, const RECT &r) {
  TPlanes p;
  const auto &d = s->Desc();
  int32_t pitch = s->Pitch();
  uint8_t *base = s->Bits();
  switch (d.Format) {
  case D3DFMT_YV12: {
    uint8_t *v = base + size_t(pitch) * d.Height;
    uint8_t *u = v + size_t(pitch / 2) * ((d.Height + 1) / 2);
    size_t co = size_t(r.top / 2) * (pitch / 2) + r.left / 2;
    p.Data[0] = base + size_t(r.top) * pitch + r.left;
    p.Data[1] = u + co;
    p.Data[2] = v + co;
    p.Linesize[0] = pitch;
    p.Linesize[1] = p.Linesize[2] = pitch / 2;
    break;
  }
  case D3DFMT_NV12: {
    uint8_t *uv = base + size_t(pitch) * d.Height;
    p.Data[0] = base + size_t(r.top) * pitch + r.left;
    p.Data[1] = uv + size_t(r.top / 2) * pitch + (r.left & ~1);
    p.Linesize[0] = p.Linesize[1] = pitch;
    break;
  }
  default:
    p.Data[0] = base + size_t(r.top) * pitch + size_t(r.left) * BytesPerPixel(d.Format);
    p.Linesize[0] = pitch;
    break;
  }
  return p;
}

bool ValidRect(const RECT &r, const D3DSURFACE_DESC &d) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && UINT(r.right) <= d.Width &&
         UINT(r.bottom) <= d.Height;
}

// Same format, same size: a row copy per plane, on the render pool by pairs of rows (a chroma row each).
void CopyRect(TSurface *s, const RECT &sr, TSurface *d, const RECT &dr) {
  D3DFORMAT f = s->Desc().Format;
  int w = sr.right - sr.left, h = sr.bottom - sr.top;
  TPlanes sp = PlanesAt(s, sr), dp = PlanesAt(d, dr);
  size_t row = f == D3DFMT_YUY2 ? size_t((w + 1) / 2) * 4 : size_t(w) * BytesPerPixel(f);
  TRenderPool::RunRows((h + 1) / 2, 2 * row, [&](int APair0, int APair1) {
    for (int y = 2 * APair0; y < std::min(h, 2 * APair1); ++y) {
      uint8_t *drow = dp.Data[0] + size_t(y) * dp.Linesize[0];
      std::memcpy(drow, sp.Data[0] + size_t(y) * sp.Linesize[0], row);
      if (f == D3DFMT_X8R8G8B8)
        for (int x = 0; x < w; ++x) drow[x * 4 + 3] = 0xFF;
    }
    if (f == D3DFMT_YV12) {
      for (int pl = 1; pl <= 2; ++pl)
        for (int y = APair0; y < APair1; ++y)
          std::memcpy(dp.Data[pl] + size_t(y) * dp.Linesize[pl], sp.Data[pl] + size_t(y) * sp.Linesize[pl],
                      (w + 1) / 2);
    } else if (f == D3DFMT_NV12) {
      for (int y = APair0; y < APair1; ++y)
        std::memcpy(dp.Data[1] + size_t(y) * dp.Linesize[1], sp.Data[1] + size_t(y) * sp.Linesize[1],
                    size_t((w + 1) / 2) * 2);
    }
  });
}

// A whole surface's storage lent to libswscale's frame interface, which wants reference-counted buffers; the
// surface keeps its memory.
AVBufferRef *LendBuffer(uint8_t *AData, size_t ASize) {
  return av_buffer_create(AData, ASize, [](void *, uint8_t *) {}, nullptr, 0);
}

// A conversion straight into a whole target in bands of rows on the render pool. Each band has a scaler context
// of its own (the same parameters) and asks it for its output rows only (sws_receive_slice), which libswscale
// works out from the whole source exactly as in one call. The scaler may write whole vectors past a row's end,
// into the next row: a band's last rows therefore go through a scratch buffer of its own and are copied in, so
// no band writes another's rows. The scratch rows start as the target's rows and have its pitch and alignment:
// the scaler picks its vector paths by those, and some leave the last pixels of a row as they were. False when
// the pool has no use for it or libswscale refuses; nothing is written then that the one-call conversion does
// not write again.
bool ScaleInBands(TCore &ACore, TSurface *s, const TPlanes &sp, int sw, int sh, AVPixelFormat sf, TSurface *d,
                  int dw, int dh, AVPixelFormat df, int dbpp, int flags) {
  constexpr int kMinBandRows = 64;
  const int threads = TRenderPool::Threads();
  int bands = std::min(threads, dh / kMinBandRows);
  if (bands <= 1 || size_t(dw) * dh * dbpp < (size_t(1) << 20)) return false;
  SwsContext *contexts[kMaxRenderThreads] = {};
  for (int i = 0; i < bands; ++i) {
    contexts[i] = (i == 0 ? ACore.Sws : ACore.BandSws[size_t(i)]).Get(sw, sh, sf, dw, dh, df, flags);
    if (!contexts[i]) return false;
  }
  const int align = int(std::max(1u, sws_receive_slice_alignment(contexts[0])));
  if (dh < align * bands * 2) return false;
  const auto &sdesc = s->Desc();
  AVFrame *src = av_frame_alloc(), *dst = av_frame_alloc();
  bool ok = src && dst;
  if (ok) {
    src->format = sf;
    src->width = sw;
    src->height = sh;
    for (int p = 0; p < 4; ++p) {
      src->data[p] = sp.Data[p];
      src->linesize[p] = sp.Linesize[p];
    }
    src->buf[0] = LendBuffer(s->Bits(), StorageFor(sdesc.Format, s->Pitch(), sdesc.Height) + kStorageTail);
    dst->format = df;
    dst->width = dw;
    dst->height = dh;
    dst->data[0] = d->Bits();
    dst->linesize[0] = d->Pitch();
    dst->buf[0] = LendBuffer(d->Bits(), size_t(d->Pitch()) * dh + kStorageTail);
    ok = src->buf[0] && dst->buf[0];
  }
  // Band edges on the rows the scaler can start a slice at.
  auto edge = [&](int ABand) { return ABand == bands ? dh : int(int64_t(dh) * ABand / bands) / align * align; };
  const int pitch = d->Pitch();
  std::atomic<bool> failed{!ok};
  if (ok) {
    TRenderPool::Run(bands, [&](int ABand) {
      SwsContext *c = contexts[ABand];
      const int y0 = edge(ABand), y1 = edge(ABand + 1), last = ABand + 1 == bands;
      // The rows written in place; the last band's spill lands in the storage tail, as in one call.
      const int direct = last ? y1 : y1 - align;
      bool good = true;
      if (direct > y0) {
        good = sws_frame_start(c, dst, src) >= 0 && sws_send_slice(c, 0, unsigned(sh)) >= 0 &&
               sws_receive_slice(c, unsigned(y0), unsigned(direct - y0)) >= 0;
        sws_frame_end(c);
      }
      if (good && !last) {
        constexpr size_t kAlign = 64;
        std::vector<uint8_t> scratch(size_t(pitch) * align + kStorageTail + kAlign);
        uint8_t *const row = d->Bits() + size_t(direct) * pitch;
        uint8_t *const base =
            scratch.data() + ((reinterpret_cast<uintptr_t>(row) - reinterpret_cast<uintptr_t>(scratch.data())) % kAlign);
        std::memcpy(base, row, size_t(pitch) * size_t(y1 - direct));
        AVFrame *seam = av_frame_alloc();
        good = seam != nullptr;
        if (good) {
          seam->format = df;
          seam->width = dw;
          seam->height = dh;
          // Row y of the frame is scratch row y - direct.
          seam->data[0] = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(base) -
                                                      uintptr_t(direct) * uintptr_t(pitch));
          seam->linesize[0] = pitch;
          seam->buf[0] = LendBuffer(scratch.data(), scratch.size());
          good = seam->buf[0] && sws_frame_start(c, seam, src) >= 0 && sws_send_slice(c, 0, unsigned(sh)) >= 0 &&
                 sws_receive_slice(c, unsigned(direct), unsigned(align)) >= 0;
          sws_frame_end(c);
          av_frame_free(&seam);
        }
        if (good)
          for (int y = direct; y < y1; ++y)
            std::memcpy(d->Bits() + size_t(y) * pitch, base + size_t(y - direct) * pitch, size_t(dw) * dbpp);
      }
      if (!good) failed = true;
    });
  }
  av_frame_free(&src);
  av_frame_free(&dst);
  return !failed;
}

} // namespace

namespace {

// Copies and conversions from 32-bit sources carry their fourth byte along: an X8R8G8B8 target keeps X = 0xFF,
// and what comes from an X8R8G8B8 source is opaque.
void FixOpaque(TSurface *d, const RECT &dr, D3DFORMAT ASource) {
  const D3DFORMAT target = d->Desc().Format;
  const bool opaque = target == D3DFMT_X8R8G8B8 ? ASource == D3DFMT_A8R8G8B8 || ASource == D3DFMT_X8R8G8B8
                                                : target == D3DFMT_A8R8G8B8 && ASource == D3DFMT_X8R8G8B8;
  if (!opaque) return;
  const int dw = dr.right - dr.left;
  for (LONG y = dr.top; y < dr.bottom; ++y) {
    uint8_t *row = d->Bits() + size_t(y) * d->Pitch() + size_t(dr.left) * 4;
    for (int x = 0; x < dw; ++x) row[x * 4 + 3] = 0xFF;
  }
}

} // namespace

HRESULT DoStretchRect(TCore &ACore, TSurface *s, const RECT *psr, TSurface *d, const RECT *pdr,
                      D3DTEXTUREFILTERTYPE AFilter) {
  if (!s || !d || s == d) return D3DERR_INVALIDCALL;
  if (AFilter != D3DTEXF_NONE && AFilter != D3DTEXF_POINT && AFilter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC &sd = s->Desc(), &dd = d->Desc();
  if (sd.Pool != D3DPOOL_DEFAULT || dd.Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (s->Busy() || d->Busy()) return D3DERR_INVALIDCALL;
  if (sd.Format == D3DFMT_D24S8 || dd.Format == D3DFMT_D24S8) return D3DERR_INVALIDCALL;
  RECT sr = psr ? *psr : RECT{0, 0, LONG(sd.Width), LONG(sd.Height)};
  RECT dr = pdr ? *pdr : RECT{0, 0, LONG(dd.Width), LONG(dd.Height)};
  if (!ValidRect(sr, sd) || !ValidRect(dr, dd)) return D3DERR_INVALIDCALL;
  bool dstRT = (dd.Usage & D3DUSAGE_RENDERTARGET) != 0;
  int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  bool sameSize = sw == dw && sh == dh;
  if (!dstRT) {
    // Without a render target only a plain copy between off-screen surfaces is allowed.
    if (s->IsTextureLevel() || d->IsTextureLevel() || sd.Format != dd.Format || !sameSize)
      return D3DERR_INVALIDCALL;
  } else if (!IsRenderFormat(dd.Format)) {
    return D3DERR_INVALIDCALL;
  }
  // Sub-sampled sources start on a chroma sample.
  if (IsYUVFormat(sd.Format)) {
    LONG w = sw, h = sh;
    sr.left &= ~1;
    if (sd.Format != D3DFMT_YUY2) sr.top &= ~1;
    sr.right = std::min<LONG>(sr.left + w, LONG(sd.Width));
    sr.bottom = std::min<LONG>(sr.top + h, LONG(sd.Height));
    sw = sr.right - sr.left;
    sh = sr.bottom - sr.top;
    sameSize = sw == dw && sh == dh;
  }
  if (IsYUVFormat(dd.Format)) {
    if (dr.left & 1) return D3DERR_INVALIDCALL;
    if (dd.Format != D3DFMT_YUY2 && (dr.top & 1)) return D3DERR_INVALIDCALL;
  }
  if (sd.Format == dd.Format && sameSize) {
    CopyRect(s, sr, d, dr);
    d->Touch();
    return D3D_OK;
  }
  AVPixelFormat sf = SwsSource(sd.Format);
  if (sf == AV_PIX_FMT_NONE) return D3DERR_INVALIDCALL;
  int flags = StretchSwsFlags(AFilter);
  TPlanes sp = PlanesAt(s, sr);
  AVPixelFormat df = dd.Format == D3DFMT_R5G6B5 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_BGRA;
  int dbpp = df == AV_PIX_FMT_BGRA ? 4 : 2;
  bool direct = dd.Format != D3DFMT_A4R4G4B4 && dr.left == 0 && dr.top == 0 && UINT(dr.right) == dd.Width &&
                UINT(dr.bottom) == dd.Height && size_t(dw) * dbpp == size_t(d->Pitch());
  if (direct && ScaleInBands(ACore, s, sp, sw, sh, sf, d, dw, dh, df, dbpp, flags)) {
    FixOpaque(d, dr, sd.Format);
    d->Touch();
    return D3D_OK;
  }
  SwsContext *ctx = ACore.Sws.Get(sw, sh, sf, dw, dh, df, flags);
  if (!ctx) return D3DERR_INVALIDCALL;
  // The scaler writes whole vectors and may run up to a few dozen bytes past a row's end. It writes
  // straight into the target only when the rectangle is the whole surface and rows have no padding (the
  // spill then lands on the next row, which is written afterwards, or in the storage tail); otherwise it
  // goes through a padded buffer. A4R4G4B4 targets always take the 32-bit buffer.
  std::vector<uint8_t> temp;
  TPlanes dp;
  if (direct) {
    dp = PlanesAt(d, dr);
  } else {
    int tstride = (dw * dbpp + 63) / 64 * 64;
    temp.resize(size_t(tstride) * dh + 256);
    dp.Data[0] = temp.data();
    dp.Linesize[0] = tstride;
  }
  sws_scale(ctx, sp.Data, sp.Linesize, 0, sh, dp.Data, dp.Linesize);
  if (!direct) {
    for (int y = 0; y < dh; ++y) {
      const uint8_t *src = temp.data() + size_t(y) * dp.Linesize[0];
      uint8_t *dst = d->Bits() + size_t(dr.top + y) * d->Pitch() + size_t(dr.left) * BytesPerPixel(dd.Format);
      if (dd.Format == D3DFMT_A4R4G4B4) {
        const uint32_t opaque = sd.Format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
        for (int x = 0; x < dw; ++x) {
          uint32_t c;
          std::memcpy(&c, src + size_t(x) * 4, 4);
          WriteArgb(dd.Format, dst + size_t(x) * 2, c | opaque);
        }
      } else {
        std::memcpy(dst, src, size_t(dw) * dbpp);
      }
    }
  }
  FixOpaque(d, dr, sd.Format);
  d->Touch();
  return D3D_OK;
}

void FillRectColor(TSurface *s, const RECT &r, D3DCOLOR c) {
  const D3DSURFACE_DESC &d = s->Desc();
  int32_t pitch = s->Pitch();
  uint8_t *base = s->Bits();
  D3DFORMAT f = d.Format;
  if (f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8) {
    uint32_t v = f == D3DFMT_X8R8G8B8 ? (c | 0xFF000000u) : c;
    TRenderPool::RunRows(r.bottom - r.top, size_t(r.right - r.left) * 4, [&](int y0, int y1) {
      for (LONG y = r.top + y0; y < r.top + y1; ++y)
        std::fill_n(reinterpret_cast<uint32_t *>(base + size_t(y) * pitch) + r.left, r.right - r.left, v);
    });
    return;
  }
  if (f == D3DFMT_R5G6B5 || f == D3DFMT_A4R4G4B4) {
    uint16_t v = static_cast<uint16_t>(PackColor16(f, c));
    TRenderPool::RunRows(r.bottom - r.top, size_t(r.right - r.left) * 2, [&](int y0, int y1) {
      for (LONG y = r.top + y0; y < r.top + y1; ++y)
        std::fill_n(reinterpret_cast<uint16_t *>(base + size_t(y) * pitch) + r.left, r.right - r.left, v);
    });
    return;
  }
  if (f == D3DFMT_L8) {
    uint8_t px[4];
    WriteArgb(f, px, c);
    for (LONG y = r.top; y < r.bottom; ++y) std::memset(base + size_t(y) * pitch + r.left, px[0], size_t(r.right - r.left));
    return;
  }
  // YUV: BT.601 limited range, as the video path reads it.
  int R = (c >> 16) & 0xFF, G = (c >> 8) & 0xFF, B = c & 0xFF;
  uint8_t Y = static_cast<uint8_t>(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
  uint8_t U = static_cast<uint8_t>(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
  uint8_t V = static_cast<uint8_t>(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
  if (f == D3DFMT_YUY2) {
    for (LONG y = r.top; y < r.bottom; ++y) {
      uint8_t *row = base + size_t(y) * pitch;
      for (LONG x = r.left; x < r.right; ++x) {
        row[x * 2] = Y;
        row[x * 2 + 1] = (x & 1) ? V : U;
      }
    }
    return;
  }
  for (LONG y = r.top; y < r.bottom; ++y) std::memset(base + size_t(y) * pitch + r.left, Y, size_t(r.right - r.left));
  LONG cx0 = r.left / 2, cx1 = (r.right + 1) / 2, cy0 = r.top / 2, cy1 = (r.bottom + 1) / 2;
  uint8_t *chroma = base + size_t(pitch) * d.Height;
  if (f == D3DFMT_YV12) {
    size_t cp = size_t(pitch / 2);
    uint8_t *v = chroma, *u = chroma + cp * ((d.Height + 1) / 2);
    for (LONG y = cy0; y < cy1; ++y) {
      std::memset(v + y * cp + cx0, V, size_t(cx1 - cx0));
      std::memset(u + y * cp + cx0, U, size_t(cx1 - cx0));
    }
  } else if (f == D3DFMT_NV12) {
    for (LONG y = cy0; y < cy1; ++y)
      for (LONG x = cx0; x < cx1; ++x) {
        chroma[size_t(y) * pitch + x * 2] = U;
        chroma[size_t(y) * pitch + x * 2 + 1] = V;
      }
  }
}

HRESULT DoColorFill(TSurface *s, const RECT *pr, D3DCOLOR c) {
  if (!s) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC &d = s->Desc();
  if (d.Pool != D3DPOOL_DEFAULT || d.Format == D3DFMT_D24S8 || s->Busy()) return D3DERR_INVALIDCALL;
  if (s->IsTextureLevel() && !(d.Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  RECT r = pr ? *pr : RECT{0, 0, LONG(d.Width), LONG(d.Height)};
  if (!ValidRect(r, d)) return D3DERR_INVALIDCALL;
  FillRectColor(s, r, c);
  s->Touch();
  return D3D_OK;
}

} // namespace SoftD3D9
