// StretchRect of YUV pictures into RGB targets equals libswscale's own conversion with the same flags.
extern "C" {
#include <libswscale/swscale.h>
}

#include "tests/d3d9/D3D9TestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace stretch_yuv_test {
using namespace d3d9test;

namespace {

// A YUV 4:2:0 picture in three tightly packed planes. Its contents come from fixed formulas and a
// fixed seed, so two pictures of the same size hold the same samples and a mismatch can be
// reproduced.
struct Picture {
  int W, H;
  // The order of these members matters: the constructor takes V's size from U, so U must be
  // initialised first.
  std::vector<uint8_t> Y, U, V;
  // Chroma is halved with rounding up, so an odd last column or row still has a chroma sample: a
  // 5x3 picture gets 3x2 samples per plane.
  Picture(int w, int h) : W(w), H(h), Y(size_t(w) * h), U(size_t((w + 1) / 2) * ((h + 1) / 2)), V(U.size()) {
    uint32_t seed = 12345;
    auto rnd = [&] { return (seed = seed * 1103515245 + 12345) >> 24; };
    // The ramp gives 16 to 235, and flipping its low three bits with noise keeps luma within 16 to
    // 239. The noise makes neighbouring pixels irregular, so a wrong offset or filter shows up in
    // the result.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Y[size_t(y) * w + x] = uint8_t((16 + (x * 7 + y * 3) % 220) ^ (rnd() & 7));
    for (size_t i = 0; i < U.size(); ++i) {
      U[i] = uint8_t(40 + (i * 13) % 180);
      V[i] = uint8_t(200 - (i * 5) % 170);
    }
  }
};

// libswscale from the planes straight into BGRA.
std::vector<uint32_t> Reference(const Picture &p, int sx, int sy, int sw, int sh, int dw, int dh, int flags) {
  int cw = (p.W + 1) / 2;
  // Chroma offsets are half the luma ones, so the corner must be even to stand for the same place
  // in all planes: (10, 6) starts chroma at column 5, row 3.
  const uint8_t *src[4] = {p.Y.data() + size_t(sy) * p.W + sx, p.U.data() + size_t(sy / 2) * cw + sx / 2,
                           p.V.data() + size_t(sy / 2) * cw + sx / 2, nullptr};
  // The strides stay those of the whole picture even for a sub-rectangle, so that each step lands
  // on the same column one row down.
  int srcStride[4] = {p.W, cw, cw, 0};
  std::vector<uint32_t> out(size_t(dw) * dh);
  uint8_t *dst[4] = {reinterpret_cast<uint8_t *>(out.data()), nullptr, nullptr, nullptr};
  int dstStride[4] = {dw * 4, 0, 0, 0};
  SwsContext *c = sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
  EXPECT_NE(c, nullptr);
  sws_scale(c, src, srcStride, 0, sh, dst, dstStride);
  sws_freeContext(c);
  return out;
}

// Copies row by row, because the surface's pitch may be wider than the picture while the planes
// here have no padding.
ZRPtr<IDirect3DSurface9> UploadYV12(TDevice &d, const Picture &p) {
  ZRPtr<IDirect3DSurface9> s;
  EXPECT_EQ(d.Dev->CreateOffscreenPlainSurface(p.W, p.H, D3DFMT_YV12, D3DPOOL_DEFAULT, s.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  auto *b = static_cast<uint8_t *>(lr.pBits);
  int cw = (p.W + 1) / 2, ch = (p.H + 1) / 2, cp = lr.Pitch / 2;
  // Y plane, then V, then U, each chroma row at half the pitch.
  for (int y = 0; y < p.H; ++y) std::memcpy(b + size_t(y) * lr.Pitch, &p.Y[size_t(y) * p.W], p.W);
  // For 70x46 and a pitch P, V starts at 46 * P and U follows 23 rows of P / 2 bytes later.
  // Swapping the two would exchange the red and blue differences.
  uint8_t *v = b + size_t(lr.Pitch) * p.H, *u = v + size_t(cp) * ch;
  for (int y = 0; y < ch; ++y) {
    std::memcpy(v + size_t(y) * cp, &p.V[size_t(y) * cw], cw);
    std::memcpy(u + size_t(y) * cp, &p.U[size_t(y) * cw], cw);
  }
  s->UnlockRect();
  return s;
}

// The switch is set without naming a device, so it outlasts the devices of a test; turning it off
// in TearDown keeps it from carrying over into later tests.
class BitExact : public ::testing::Test {
protected:
  void SetUp() override { SoftD3D9::SetStretchBitExact(true); }
  void TearDown() override { SoftD3D9::SetStretchBitExact(false); }
};

} // namespace

TEST_F(BitExact, YV12IntoX8R8G8B8EqualsLibswscale) {
  TDevice d;
  Picture p(70, 46);
  auto src = UploadYV12(d, p);
  // Covers plain conversion at the picture's own size, shrinking with both kinds of filter, and
  // enlarging.
  struct Case {
    int dw, dh;
    D3DTEXTUREFILTERTYPE filter;
  } cases[] = {{70, 46, D3DTEXF_NONE}, {70, 46, D3DTEXF_LINEAR}, {40, 30, D3DTEXF_LINEAR}, {40, 30, D3DTEXF_POINT},
               {128, 96, D3DTEXF_LINEAR}};
  for (const auto &c : cases) {
    ZRPtr<IDirect3DSurface9> rt;
    ASSERT_EQ(d.Dev->CreateRenderTarget(c.dw, c.dh, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                        rt.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(d.Dev->StretchRect(src.Get(), nullptr, rt.Get(), nullptr, c.filter), D3D_OK);
    auto want = Reference(p, 0, 0, p.W, p.H, c.dw, c.dh, SoftD3D9::StretchSwsFlags(c.filter));
    auto got = Pixels(rt.Get());
    ASSERT_EQ(got.size(), want.size());
    int diffs = 0;
    // The target has no alpha of its own and must read back as opaque, so the reference's top byte
    // is forced to 0xFF before comparing. A pixel counts once however many of its channels differ.
    for (size_t i = 0; i < got.size(); ++i) diffs += got[i] != (want[i] | 0xFF000000u) || (got[i] >> 24) != 0xFF;
    EXPECT_EQ(diffs, 0) << c.dw << "x" << c.dh << " filter " << c.filter;
  }
}

// The filter chooses libswscale's scaler: linear filtering blends neighbouring pixels where point filtering
// repeats them, so the same shrink gives other pixels (the reference above is made with the same flags and
// cannot tell).
TEST_F(BitExact, LinearAndPointFilteringDiffer) {
  TDevice d;
  Picture p(70, 46);
  auto src = UploadYV12(d, p);
  std::vector<uint32_t> shrunk[2];
  int i = 0;
  // The order fixes the slots: shrunk[0] is the point result and shrunk[1] the linear one.
  for (D3DTEXTUREFILTERTYPE filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    ZRPtr<IDirect3DSurface9> rt;
    ASSERT_EQ(d.Dev->CreateRenderTarget(40, 30, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                        rt.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(d.Dev->StretchRect(src.Get(), nullptr, rt.Get(), nullptr, filter), D3D_OK);
    shrunk[i++] = Pixels(rt.Get());
  }
  EXPECT_NE(shrunk[0], shrunk[1]);
  EXPECT_EQ(SoftD3D9::StretchSwsFlags(D3DTEXF_NONE), SoftD3D9::StretchSwsFlags(D3DTEXF_POINT));
}

TEST_F(BitExact, SubRectanglesStartOnChromaSamples) {
  TDevice d;
  Picture p(64, 48);
  auto src = UploadYV12(d, p);
  ZRPtr<IDirect3DSurface9> rt;
  ASSERT_EQ(d.Dev->CreateRenderTarget(64, 48, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, rt.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  RECT sr{11, 7, 11 + 30, 7 + 20}; // odd corner: taken from (10, 6)
  // Also 30x20, the size of the source rectangle, so this copy converts without scaling.
  RECT dr{4, 4, 34, 24};
  ASSERT_EQ(d.Dev->StretchRect(src.Get(), &sr, rt.Get(), &dr, D3DTEXF_LINEAR), D3D_OK);
  // The reference starts at the even corner (10, 6), not at the (11, 7) asked for, and keeps the
  // full 30x20 size.
  auto want = Reference(p, 10, 6, 30, 20, 30, 20, SoftD3D9::StretchSwsFlags(D3DTEXF_LINEAR));
  auto got = Pixels(rt.Get());
  int diffs = 0;
  // Shifts by the destination corner: the reference's pixel (0, 0) is compared with index 4 * 64 +
  // 4 = 260 of the target.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) diffs += got[size_t(y + 4) * 64 + x + 4] != (want[size_t(y) * 30 + x] | 0xFF000000u);
  EXPECT_EQ(diffs, 0);
  // Outside the destination rectangle nothing changed, also for an unscaled copy of an odd width (the
  // scaler's vector stores run past the end of such rows).
  RECT sr2{0, 0, 10, 6}, dr2{40, 30, 50, 36};
  ASSERT_EQ(d.Dev->StretchRect(src.Get(), &sr2, rt.Get(), &dr2, D3DTEXF_NONE), D3D_OK);
  // Read again after the second copy, so the check below covers what both copies may have written
  // outside their rectangles.
  got = Pixels(rt.Get());
  int outside = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      bool in1 = x >= 4 && x < 34 && y >= 4 && y < 24, in2 = x >= 40 && x < 50 && y >= 30 && y < 36;
      // The target is never cleared here, so the test also relies on a new render target reading
      // as opaque black.
      if (!in1 && !in2) outside += got[size_t(y) * 64 + x] != 0xFF000000u;
    }
  EXPECT_EQ(outside, 0);
}

TEST_F(BitExact, PackedAndSemiPlanarSourcesConvert) {
  TDevice d;
  // A flat colour in each format converts to the same RGB as libswscale gives for it.
  const uint8_t Y = 120, U = 90, V = 170;
  Picture p(16, 8);
  std::fill(p.Y.begin(), p.Y.end(), Y);
  std::fill(p.U.begin(), p.U.end(), U);
  std::fill(p.V.begin(), p.V.end(), V);
  // With flat planes every pixel converts alike, so one pixel, here the tenth, stands for the
  // whole picture.
  auto want = Reference(p, 0, 0, 16, 8, 16, 8, SoftD3D9::StretchSwsFlags(D3DTEXF_NONE))[9] | 0xFF000000u;
  for (D3DFORMAT f : {D3DFMT_YUY2, D3DFMT_NV12}) {
    ZRPtr<IDirect3DSurface9> s, rt;
    ASSERT_EQ(d.Dev->CreateOffscreenPlainSurface(16, 8, f, D3DPOOL_DEFAULT, s.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    auto *b = static_cast<uint8_t *>(lr.pBits);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        if (f == D3DFMT_YUY2) {
          // YUY2 stores two bytes per pixel, luma first; the second byte is U on even pixels and V
          // on odd ones, so each pair shares one chroma sample.
          b[y * lr.Pitch + x * 2] = Y;
          b[y * lr.Pitch + x * 2 + 1] = (x & 1) ? V : U;
        } else {
          b[y * lr.Pitch + x] = Y;
          // NV12 keeps chroma after the 8 luma rows, in 4 rows of the same pitch with U and V
          // alternating: 16 bytes hold the 8 pairs of a row.
          if (y < 4) b[(8 + y) * lr.Pitch + x] = (x & 1) ? V : U;
        }
      }
    s->UnlockRect();
    ASSERT_EQ(d.Dev->CreateRenderTarget(16, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, rt.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(d.Dev->StretchRect(s.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_NONE), D3D_OK);
    auto got = Pixels(rt.Get());
    for (size_t i = 0; i < got.size(); ++i) {
      uint32_t g = got[i], w = want;
      // Compares blue, green and red only, and allows a difference of 2 per channel, unlike the
      // exact comparisons of the YV12 tests.
      for (int sh = 0; sh < 24; sh += 8)
        EXPECT_NEAR(int((g >> sh) & 0xFF), int((w >> sh) & 0xFF), 2) << "format " << f << " pixel " << i;
    }
  }
}

} // namespace stretch_yuv_test
