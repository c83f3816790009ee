// The software device's objects and rules: adapters over the monitor list, caps and format checks, pools
// and locking, GDI views, StretchRect's rules, loss and reset, state blocks, the call log.
#include "tests/d3d9/D3D9TestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace device_test {
using namespace d3d9test;

namespace {

// Failures are recorded with EXPECT_EQ because gtest's ASSERT macros return void and cannot be
// used in a function that returns a value. After a failed creation the test therefore goes on with
// whatever pointer came back.
ZRPtr<IDirect3DSurface9> Plain(TDevice &d, UINT w, UINT h, D3DFORMAT f, D3DPOOL pool = D3DPOOL_DEFAULT) {
  ZRPtr<IDirect3DSurface9> s;
  EXPECT_EQ(d.Dev->CreateOffscreenPlainSurface(w, h, f, pool, s.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
  return s;
}

// The TRUE is the lockable argument, so a test can lock the target and read its pixels directly.
// Like Plain, it reports a failed creation and still returns.
ZRPtr<IDirect3DSurface9> RT(TDevice &d, UINT w, UINT h, D3DFORMAT f = D3DFMT_X8R8G8B8) {
  ZRPtr<IDirect3DSurface9> s;
  EXPECT_EQ(d.Dev->CreateRenderTarget(w, h, f, D3DMULTISAMPLE_NONE, 0, TRUE, s.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  return s;
}

// The monitor list belongs to SoftD3D9 and not to one IDirect3D9 object, so a changed list would
// carry over into later tests. Restoring it in a destructor also covers the early return of a
// failed ASSERT.
class MonitorGuard {
public:
  ~MonitorGuard() { SoftD3D9::ResetMonitors(); }
};

} // namespace

TEST(D3D9Device, AdaptersFollowTheMonitorList) {
  // Declared before d3d, so it is destroyed after it: the list goes back to its default only once
  // the interface has been released.
  MonitorGuard g;
  ZRPtr<IDirect3D9> d3d = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
  ASSERT_TRUE(d3d);
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 3840u);
  EXPECT_EQ(mode.Height, 2160u);
  // The interface created before this call must report the new list, so adapters are looked up at
  // each query and not fixed at creation. The second monitor starts at x = 1920, where the first
  // one ends.
  SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true}, {"\\\\.\\DISPLAY2", 1920, 0, 1280, 1024, false}});
  EXPECT_EQ(d3d->GetAdapterCount(), 2u);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3D_OK);
  EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY2");
  EXPECT_NE(d3d->GetAdapterMonitor(1), d3d->GetAdapterMonitor(0));
  // With index 1 removed, one adapter is left and its only valid index is 0. Asking for adapter 1
  // now gives an error code from GetAdapterIdentifier but a null handle from GetAdapterMonitor.
  ASSERT_TRUE(SoftD3D9::RemoveMonitor(1));
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterMonitor(1), nullptr);
  // An index past the end is refused with false. The last line of the test checks the other
  // refusal: a wrong SDK version gives no interface at all.
  EXPECT_FALSE(SoftD3D9::RemoveMonitor(5));
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

TEST(D3D9Device, CapsAndFormatChecks) {
  // The SDK headers add the high bit to the version when D3D_DEBUG_INFO is defined, so a version
  // with that bit must be accepted just as the plain one is.
  ZRPtr<IDirect3D9> d3d = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(0x80000000u | D3D_SDK_VERSION));
  ASSERT_TRUE(d3d);
  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.MaxTextureWidth, 8192u);
  // Both bits clear means that textures of any size are allowed. POW2 alone would demand powers of
  // two, and POW2 with NONPOW2CONDITIONAL would allow other sizes only under conditions.
  EXPECT_EQ(caps.TextureCaps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL), 0u);
  EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION);
  EXPECT_TRUE(caps.DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES);
  EXPECT_TRUE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_COLORWRITEENABLE);
  EXPECT_TRUE(caps.DestBlendCaps & D3DPBLENDCAPS_DESTCOLOR);
  // Masking and then comparing with the same four flags demands all of them. A plain truth test
  // would already pass with a single one set.
  EXPECT_EQ(caps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                          D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR),
            D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                D3DPTFILTERCAPS_MAGFLINEAR);
  EXPECT_EQ(caps.MaxAnisotropy, 1u);
  EXPECT_EQ(caps.PixelShaderVersion, 0u);
  // The answer depends on usage, resource type and format together: YV12 is available as a plain
  // surface but not as a texture, and X8R8G8B8 can be a render target while L8 cannot.
  struct Case {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT fmt;
    HRESULT hr;
  } cases[] = {
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_SURFACE, D3DFMT_YUY2, D3D_OK},
      {0, D3DRTYPE_SURFACE, D3DFMT_YV12, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_YV12, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_L8, D3DERR_NOTAVAILABLE},
  };
  for (const auto &c : cases)
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.fmt), c.hr) << c.fmt;
  EXPECT_EQ(d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_YUY2, D3DFMT_X8R8G8B8), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_YV12, D3DFMT_X8R8G8B8), D3D_OK);
  // Conversion works one way only: YV12 can be turned into RGB, as the line above checks, but RGB
  // cannot be turned into YV12.
  EXPECT_EQ(d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_YV12), D3DERR_NOTAVAILABLE);
}

TEST(D3D9Device, ScreenSizedDeviceAndNineExSwitch) {
  // A size of 0 by 0 takes the size of the screen. The 3840 expected below is the width of the
  // default monitor, so this test relies on the others having restored the list.
  TDevice d(0, 0);
  EXPECT_EQ(d.PP.BackBufferWidth, 3840u); // the present parameters come back filled in
  ZRPtr<IDirect3DSurface9> ds;
  ASSERT_EQ(d.Dev->GetDepthStencilSurface(ds.ReleaseAndGetAddressOf()), D3D_OK);
  D3DSURFACE_DESC desc;
  ds->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_D24S8);
  EXPECT_EQ(desc.Width, 3840u);
  // 0x2000000 bytes are 32 MiB. Only a lower bound is checked, so the device may report more.
  EXPECT_GE(d.Dev->GetAvailableTextureMem(), 0x2000000u);
  // A device made through the plain interface must not answer for the Ex one. The end of this test
  // checks the opposite for a device made by CreateDeviceEx.
  EXPECT_FALSE(d.Dev.As<IDirect3DDevice9Ex>());

  IDirect3D9Ex *ex = nullptr;
  EXPECT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), D3DERR_NOTAVAILABLE);
  // The switch is global to the software implementation and is needed only for the creation call,
  // so it goes off again right after it. The object already obtained keeps working: CreateDeviceEx
  // below succeeds with the switch off.
  SoftD3D9::SetDirect3D9ExAvailable(true);
  ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), D3D_OK);
  auto d3dex = ZRPtr<IDirect3D9Ex>::Attach(ex);
  SoftD3D9::SetDirect3D9ExAvailable(false);
  // Device creation can write into the present parameters, as the first check of this test shows,
  // so the second device gets its own copy and d.PP stays as it was.
  D3DPRESENT_PARAMETERS pp = d.PP;
  ZRPtr<IDirect3DDevice9Ex> devex;
  ASSERT_EQ(d3dex->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x86, &pp, nullptr, devex.ReleaseAndGetAddressOf()),
            D3D_OK);
  // Held through the base interface on purpose: the query has to find the Ex interface from a
  // plain IDirect3DDevice9 pointer, as code that only knows the base type would.
  ZRPtr<IDirect3DDevice9> plain(devex);
  EXPECT_TRUE(plain.As<IDirect3DDevice9Ex>());
}

TEST(D3D9Device, LockingRulesByPoolAndUsage) {
  // The last argument makes a back buffer without the lockable flag, which the first check below
  // depends on.
  TDevice d(64, 64, D3DCREATE_MIXED_VERTEXPROCESSING, false);
  D3DLOCKED_RECT lr;
  // Back buffer without the lockable flag, depth-stencil, non-lockable render target.
  EXPECT_EQ(d.BackBuffer()->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  ZRPtr<IDirect3DSurface9> ds;
  d.Dev->GetDepthStencilSurface(ds.ReleaseAndGetAddressOf());
  EXPECT_EQ(ds->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  ZRPtr<IDirect3DSurface9> rt;
  ASSERT_EQ(d.Dev->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, 0, 0, FALSE, rt.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
  EXPECT_EQ(rt->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  // Default-pool textures lock only when dynamic; managed ones always.
  ZRPtr<IDirect3DTexture9> t;
  ASSERT_EQ(d.Dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, t.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  // ReleaseAndGetAddressOf lets go of the texture held so far, so t can be reused for each
  // creation in this test without leaking the one before.
  ASSERT_EQ(d.Dev->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, t.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL); // already locked
  EXPECT_EQ(t->UnlockRect(0), D3D_OK);
  EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
  // Full mip chain for levels 0; every level has its own size.
  ASSERT_EQ(d.Dev->CreateTexture(16, 4, 0, 0, D3DFMT_L8, D3DPOOL_MANAGED, t.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
  // From 16x4 the chain runs 16x4, 8x2, 4x1, 2x1, 1x1, which makes five levels. Each side is
  // halved but never drops below 1, so level 4 is 1x1.
  EXPECT_EQ(t->GetLevelCount(), 5u);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(t->GetLevelDesc(4, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 1u);
  EXPECT_EQ(desc.Height, 1u);
  // Sub-rectangles: inside the surface, and on chroma boundaries for YUV.
  auto s = Plain(d, 16, 16, D3DFMT_X8R8G8B8);
  // With a rectangle, pBits points at its top left corner and not at that of the surface. Element
  // 0 is therefore the pixel at x = 2, y = 3, found in the full image at 3 * 16 + 2 = 50.
  RECT r{2, 3, 6, 7};
  ASSERT_EQ(s->LockRect(&lr, &r, D3DLOCK_NOSYSLOCK | D3DLOCK_NO_DIRTY_UPDATE), D3D_OK);
  static_cast<uint32_t *>(lr.pBits)[0] = 0xFF123456;
  s->UnlockRect();
  EXPECT_EQ(Pixels(s.Get())[3 * 16 + 2], 0xFF123456u);
  // Only the right edge is wrong, 17 on a surface 16 wide, so a single coordinate past the border
  // is enough for a refusal.
  RECT bad{10, 10, 17, 12};
  EXPECT_EQ(s->LockRect(&lr, &bad, 0), D3DERR_INVALIDCALL);
  auto yv = Plain(d, 16, 16, D3DFMT_YV12);
  // In YV12 one chroma sample covers a block of 2x2 pixels. A left edge of 1 would cut through
  // such a block, so no chroma address matches it.
  RECT odd{1, 0, 4, 4};
  EXPECT_EQ(yv->LockRect(&lr, &odd, 0), D3DERR_INVALIDCALL);
  // Invalid creations.
  EXPECT_EQ(d.Dev->CreateTexture(0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.ReleaseAndGetAddressOf(), nullptr), D3DERR_INVALIDCALL);
  // Each refusal has its own cause: a zero width above, here a format the device does not support,
  // then a render target outside the default pool, and last an offscreen plain surface in the
  // managed pool.
  EXPECT_EQ(d.Dev->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, t.ReleaseAndGetAddressOf(), nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(d.Dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.ReleaseAndGetAddressOf(), nullptr), D3DERR_INVALIDCALL);
  ZRPtr<IDirect3DSurface9> m;
  EXPECT_EQ(d.Dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, m.ReleaseAndGetAddressOf(), nullptr), D3DERR_INVALIDCALL);
}

// A new surface starts black in its format, also where its memory was another surface's just before (the
// blocks are reused), and at a size where the block comes straight from fresh pages.
TEST(D3D9Device, NewSurfacesStartBlackInTheirFormat) {
  TDevice d;
  struct Case {
    D3DFORMAT Format;
    UINT Width, Height;
    std::vector<uint8_t> Pixel; // the start bytes of one pixel (two for YUY2); Y only for YV12
  };
  // The bytes are in memory order, so X8R8G8B8 reads blue, green, red, X, and its X byte starts at
  // 0xFF while the alpha of A8R8G8B8 starts at 0. Black in limited-range YUV is luma 16 with
  // neutral chroma 128, which YUY2 interleaves as Y, U, Y, V.
  const Case cases[] = {
      {D3DFMT_X8R8G8B8, 5, 3, {0, 0, 0, 0xFF}},          {D3DFMT_X8R8G8B8, 1920, 1080, {0, 0, 0, 0xFF}},
      {D3DFMT_A8R8G8B8, 7, 2, {0, 0, 0, 0}},             {D3DFMT_R5G6B5, 3, 3, {0, 0}},
      {D3DFMT_YUY2, 6, 2, {16, 128, 16, 128}},           {D3DFMT_YV12, 16, 8, {16}},
      {D3DFMT_YV12, 1920, 1080, {16}},
  };
  for (const Case &c : cases) {
    // The surface is released at the end of each round, so the second round can be handed the same
    // block again, now full of the bytes scribbled into it.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(testing::Message() << c.Format << " " << c.Width << "x" << c.Height << " round " << round);
      auto s = Plain(d, c.Width, c.Height, c.Format);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
      auto *bits = static_cast<uint8_t *>(lr.pBits);
      // Only the visible bytes of a row are checked, as the pitch may be larger. A row of X8R8G8B8
      // 5 wide has 20 such bytes, one of YUY2 6 wide has 12, and a YV12 luma row has one byte for
      // each pixel.
      const size_t rowBytes = c.Format == D3DFMT_YV12 ? c.Width : c.Width * (c.Format == D3DFMT_R5G6B5 || c.Format == D3DFMT_YUY2 ? 2 : 4);
      // Mismatches are counted and checked once for each surface, so a wrong 1920x1080 surface
      // gives one failure and not millions.
      size_t wrong = 0;
      for (UINT y = 0; y < c.Height; ++y)
        for (size_t x = 0; x < rowBytes; ++x) wrong += bits[y * size_t(lr.Pitch) + x] != c.Pixel[x % c.Pixel.size()];
      // Each chroma plane takes Pitch / 2 bytes by Height / 2 rows, a quarter of the luma plane,
      // so the two together take Pitch * Height / 2 bytes. For a height of 8 that is four times
      // the pitch.
      if (c.Format == D3DFMT_YV12) // both chroma planes follow the luma plane, at half the pitch and half the rows
        for (size_t i = 0; i < size_t(lr.Pitch) * c.Height / 2; ++i) wrong += bits[size_t(lr.Pitch) * c.Height + i] != 128;
      EXPECT_EQ(wrong, 0u);
      // Scribbled over before it goes, so that a block reused for the next round shows whether it was reset.
      std::memset(bits, 0x5A, size_t(lr.Pitch) * c.Height);
      s->UnlockRect();
    }
  }
}

TEST(D3D9Device, GetDCGivesA32BitViewWrittenBackOnRelease) {
  TDevice d;
  for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
    auto s = Plain(d, 4, 2, f);
    // The DC must show 32-bit pixels for both formats, so the same write through a uint32_t
    // pointer further down also serves the 16-bit surface.
    HDC dc = nullptr;
    ASSERT_EQ(s->GetDC(&dc), D3D_OK);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->Width, 4);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL); // busy while the DC is out
    // Adding one pitch gives the second row, so this is the pixel at x = 3, y = 1. The release has
    // to store it as 0xFF00FF00 in X8R8G8B8, with the unused byte filled, and as 0x07E0 in R5G6B5,
    // where all six green bits are set.
    reinterpret_cast<uint32_t *>(dc->Bits + dc->Pitch)[3] = 0x0000FF00; // GDI leaves X at 0
    ASSERT_EQ(s->ReleaseDC(dc), D3D_OK);
    ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint8_t *row1 = static_cast<uint8_t *>(lr.pBits) + lr.Pitch;
    if (f == D3DFMT_X8R8G8B8)
      EXPECT_EQ(reinterpret_cast<uint32_t *>(row1)[3], 0xFF00FF00u);
    else
      EXPECT_EQ(reinterpret_cast<uint16_t *>(row1)[3], 0x07E0);
    s->UnlockRect();
  }
  auto yuv = Plain(d, 4, 2, D3DFMT_YUY2);
  HDC dc = nullptr;
  // GDI draws in RGB only, so a YUV surface refuses a DC outright and offers no converted view.
  EXPECT_EQ(yuv->GetDC(&dc), D3DERR_INVALIDCALL);
}

// A texture of 16-bit texels is drawn from a 32-bit copy of them: what is written through its DC is drawn
// once the DC is released, not the texels of the draw before.
TEST(D3D9Device, ATextureWrittenThroughItsDCIsDrawnWithTheNewTexels) {
  TDevice d;
  ZRPtr<IDirect3DTexture9> tex;
  ASSERT_EQ(d.Dev->CreateTexture(4, 4, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  ZRPtr<IDirect3DSurface9> level;
  ASSERT_EQ(tex->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(level->LockRect(&lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; ++y) {
    uint16_t *row = reinterpret_cast<uint16_t *>(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch);
    for (int x = 0; x < 4; ++x) row[x] = 0xF800; // red
  }
  level->UnlockRect();
  // The texture is bound once and not set again between the two draws. Neither SetTexture nor
  // LockRect can tell the device that its copy is out of date, so the news has to come from
  // releasing the DC.
  d.Dev->SetTexture(0, tex.Get());
  // The strip covers the whole 64x64 target with the texture, and the white vertices leave the
  // texel colour unchanged where the two are multiplied. The sample is the pixel at (32, 32),
  // inside the target and away from its edges.
  auto drawCentre = [&] {
    d.Draw(D3DPT_TRIANGLESTRIP, {TL(0, 0, 0xFFFFFFFF, 0, 0), TL(64, 0, 0xFFFFFFFF, 1, 0),
                                 TL(0, 64, 0xFFFFFFFF, 0, 1), TL(64, 64, 0xFFFFFFFF, 1, 1)});
    return Pixels(d.BackBuffer().Get())[32 * 64 + 32];
  };
  // 0xF800 has all five red bits set, which must widen to 255. This first draw also makes the
  // device build its 32-bit copy, without which the second check would prove nothing.
  EXPECT_EQ(drawCentre(), 0xFFFF0000u);
  HDC dc = nullptr;
  ASSERT_EQ(level->GetDC(&dc), D3D_OK);
  for (int y = 0; y < dc->Height; ++y)
    for (int x = 0; x < dc->Width; ++x) reinterpret_cast<uint32_t *>(dc->Bits + y * dc->Pitch)[x] = 0x0000FF00;
  ASSERT_EQ(level->ReleaseDC(dc), D3D_OK);
  EXPECT_EQ(drawCentre(), 0xFF00FF00u);
}

// The depth test of the device's default function (less or equal), depth written: over a depth of 0.5 a nearer
// quad is drawn, one farther than it (though nearer than the cleared depth) then is not, nor a farther one, and
// one as near as the first is drawn.
TEST(D3D9Device, DepthTestedLessOrEqualDrawsWhatIsNotFarther) {
  TDevice d;
  d.Dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  ASSERT_EQ(d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.5f, 0), D3D_OK);
  // The steps build on each other and must stay in this order. Without depth writes the 0.4 quad
  // would still pass against 0.5 and show yellow. With a strict less-than test the last quad,
  // equal to the stored 0.25, would leave red in place.
  const struct {
    float Z;
    D3DCOLOR Color, Shown;
  } steps[] = {{0.25f, 0xFFFF0000, 0xFFFF0000},
               {0.4f, 0xFFFFFF00, 0xFFFF0000},
               {0.75f, 0xFF00FF00, 0xFFFF0000},
               {0.25f, 0xFF0000FF, 0xFF0000FF}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.Z);
    std::vector<TLVertex> quad = {TL(0, 0, step.Color), TL(64, 0, step.Color), TL(0, 64, step.Color),
                                  TL(64, 64, step.Color)};
    // The vertices built above are given no depth, so it is filled in here, the same for all four
    // corners to keep the quad parallel to the screen.
    for (TLVertex &v : quad) v.Z = step.Z;
    d.Draw(D3DPT_TRIANGLESTRIP, quad);
    EXPECT_EQ(Pixels(d.BackBuffer().Get())[32 * 64 + 32], step.Shown);
  }
}

TEST(D3D9Device, StretchRectRules) {
  TDevice d;
  auto plainA = Plain(d, 8, 8, D3DFMT_X8R8G8B8), plainB = Plain(d, 8, 8, D3DFMT_X8R8G8B8);
  auto plainBig = Plain(d, 16, 16, D3DFMT_X8R8G8B8), plainRGB16 = Plain(d, 8, 8, D3DFMT_R5G6B5);
  auto sys = Plain(d, 8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM);
  auto rt = RT(d, 16, 16);
  ZRPtr<IDirect3DTexture9> tex;
  ASSERT_EQ(d.Dev->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, tex.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
  ZRPtr<IDirect3DSurface9> texLevel;
  tex->GetSurfaceLevel(0, texLevel.ReleaseAndGetAddressOf());
  // Each rectangle goes too far at its right edge, 9 on a source 8 wide and 18 on a target 16
  // wide. The second also does so at the bottom.
  RECT outside{0, 0, 9, 8}, beyondTarget{10, 10, 18, 18};
  // dr comes last with a null default, so only the one case about the destination rectangle has to
  // name it. The surface pointers are borrowed: the smart pointers above own them and outlive the
  // table.
  struct Case {
    const char *name;
    IDirect3DSurface9 *src;
    const RECT *sr;
    IDirect3DSurface9 *dst;
    D3DTEXTUREFILTERTYPE filter;
    HRESULT hr;
    const RECT *dr = nullptr;
  } cases[] = {
      {"plain copy", plainA.Get(), nullptr, plainB.Get(), D3DTEXF_NONE, D3D_OK},
      {"plain stretch", plainA.Get(), nullptr, plainBig.Get(), D3DTEXF_POINT, D3DERR_INVALIDCALL},
      {"plain conversion", plainA.Get(), nullptr, plainRGB16.Get(), D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"stretch into target", plainA.Get(), nullptr, rt.Get(), D3DTEXF_LINEAR, D3D_OK},
      {"texture into target", texLevel.Get(), nullptr, rt.Get(), D3DTEXF_POINT, D3D_OK},
      {"texture into plain", texLevel.Get(), nullptr, plainB.Get(), D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"system memory source", sys.Get(), nullptr, rt.Get(), D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"rectangle outside", plainA.Get(), &outside, rt.Get(), D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"destination rectangle outside", plainA.Get(), nullptr, rt.Get(), D3DTEXF_NONE, D3DERR_INVALIDCALL,
       &beyondTarget},
      {"anisotropic", plainA.Get(), nullptr, rt.Get(), D3DTEXF_ANISOTROPIC, D3DERR_INVALIDCALL},
      {"same surface", rt.Get(), nullptr, rt.Get(), D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"null source", nullptr, nullptr, rt.Get(), D3DTEXF_NONE, D3DERR_INVALIDCALL},
  };
  // Read together, the cases say that a plain surface takes only an unscaled copy from another
  // plain one of the same format, while a render target also takes stretching and texture sources.
  // System memory, a null source, a surface copied onto itself and anisotropic filtering are
  // refused.
  for (const auto &c : cases)
    EXPECT_EQ(d.Dev->StretchRect(c.src, c.sr, c.dst, c.dr, c.filter), c.hr) << c.name;

  // Point stretching doubles pixels; the 32-bit source's fourth byte does not leak into X8R8G8B8.
  D3DLOCKED_RECT lr;
  ASSERT_EQ(plainA->LockRect(&lr, nullptr, 0), D3D_OK);
  // Red holds the column times 30 and blue the row times 30, at most 210, so each value fits its
  // byte and every pixel tells where it came from. The fourth byte is left at 0 to show that the
  // copy fills it.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch)[x] = 0x00000000u | (x * 30) << 16 | (y * 30);
  plainA->UnlockRect();
  ASSERT_EQ(d.Dev->StretchRect(plainA.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
  auto px = Pixels(rt.Get());
  // Going from 8 to 16 maps target pixel (7, 5) to source pixel (3, 2), since both halves round
  // down. That gives red 90 and blue 60, with 0xFF on top in place of the source's 0.
  EXPECT_EQ(px[5 * 16 + 7], 0xFF000000u | (3 * 30) << 16 | (2 * 30));
  // Sub-rectangles on both sides.
  RECT sr{1, 1, 3, 3}, dr{10, 10, 12, 12};
  ASSERT_EQ(d.Dev->StretchRect(plainA.Get(), &sr, rt.Get(), &dr, D3DTEXF_NONE), D3D_OK);
  px = Pixels(rt.Get());
  EXPECT_EQ(px[11 * 16 + 11], 0xFF000000u | (2 * 30) << 16 | (2 * 30));
}

TEST(D3D9Device, ColorFillAndRenderTargetData) {
  TDevice d;
  auto yv = Plain(d, 4, 4, D3DFMT_YV12);
  // The fill colour is given in RGB even for a YUV surface, so it has to be converted: white
  // becomes luma 235 and chroma 128.
  ASSERT_EQ(d.Dev->ColorFill(yv.Get(), nullptr, 0xFFFFFFFF), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(yv->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto *b = static_cast<uint8_t *>(lr.pBits);
  EXPECT_EQ(b[0], 235); // limited-range white
  // The first chroma plane starts straight after the four luma rows, at four times the pitch and
  // not at four times the width.
  EXPECT_EQ(b[lr.Pitch * 4], 128);
  yv->UnlockRect();
  auto rt = RT(d, 4, 4);
  // Right and bottom are exclusive, so this fills x and y from 1 to 2. Index 5 below is pixel (1,
  // 1), inside the fill, and index 0 is outside and still has the black a new surface starts with.
  RECT r{1, 1, 3, 3};
  ASSERT_EQ(d.Dev->ColorFill(rt.Get(), &r, 0x00112233), D3D_OK);
  auto sys = Plain(d, 4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(d.Dev->ColorFill(sys.Get(), nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(d.Dev->ColorFill(nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(d.Dev->GetRenderTargetData(rt.Get(), sys.Get()), D3D_OK);
  auto px = Pixels(sys.Get());
  EXPECT_EQ(px[5], 0xFF112233u);
  EXPECT_EQ(px[0], 0xFF000000u);
  // Same size and format as the target but in the default pool: the pool alone is the reason for
  // the refusal.
  auto other = Plain(d, 4, 4, D3DFMT_X8R8G8B8);
  EXPECT_EQ(d.Dev->GetRenderTargetData(rt.Get(), other.Get()), D3DERR_INVALIDCALL);
}

TEST(D3D9Device, LossAndResetAsOnWindows) {
  TDevice d;
  int presented = 0;
  // The sink counts only presents that hand over a back buffer. It is set once, and the count of 2
  // at the end shows that it survives the reset and that the failed Present on the lost device
  // never reached it.
  SoftD3D9::SetPresentSink(d.Dev.Get(), [&](IDirect3DSurface9 *bb, HWND) { presented += bb != nullptr; });
  EXPECT_EQ(d.Dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(presented, 1);
  ZRPtr<IDirect3DTexture9> managed, deflt;
  ASSERT_EQ(d.Dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
  ASSERT_EQ(d.Dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, deflt.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
  ZRPtr<IDirect3DStateBlock9> sb;
  // The block is created before the texture is bound, so it holds no reference to it. Each object
  // can then block the reset on its own account.
  ASSERT_EQ(d.Dev->CreateStateBlock(D3DSBT_ALL, sb.ReleaseAndGetAddressOf()), D3D_OK);
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // The texture is never unbound, yet the reset succeeds once the test has dropped its own
  // references. What the device itself holds through a binding must not block a reset.
  d.Dev->SetTexture(0, deflt.Get());

  SoftD3D9::LoseDevice(d.Dev.Get());
  // The two calls differ though nothing happens between them: the first after a loss reports the
  // device as lost, the next that it can be reset. Swapping or dropping one would break the
  // sequence.
  EXPECT_EQ(d.Dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(d.Dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(d.Dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(SoftD3D9::LiveDefaultPoolObjects(d.Dev.Get()), 2);

  D3DPRESENT_PARAMETERS pp = d.PP;
  EXPECT_EQ(d.Dev->Reset(&pp), D3DERR_INVALIDCALL); // texture and state block still alive
  deflt = nullptr;
  EXPECT_EQ(d.Dev->Reset(&pp), D3DERR_INVALIDCALL); // state block
  sb = nullptr;
  // BackBuffer hands out a reference of its own, so it has to be dropped again before the reset
  // that is meant to succeed.
  auto bb = d.BackBuffer();
  EXPECT_EQ(d.Dev->Reset(&pp), D3DERR_INVALIDCALL); // a held back buffer blocks it too
  bb = nullptr;
  ASSERT_EQ(d.Dev->Reset(&pp), D3D_OK);
  EXPECT_EQ(d.Dev->TestCooperativeLevel(), D3D_OK);
  // Starts at 1 so that the FALSE expected below must have been written by the device and cannot
  // be left over from the initial value.
  DWORD v = 1;
  d.Dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, DWORD(FALSE)); // states are back to their defaults
  D3DLOCKED_RECT lr;
  EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK); // managed resources survive
  managed->UnlockRect(0);
  EXPECT_EQ(d.Dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(presented, 2);
}

TEST(D3D9Device, StateBlocksRecordCaptureAndApply) {
  TDevice d;
  ASSERT_EQ(d.Dev->BeginStateBlock(), D3D_OK);
  // The refused second call must leave the running recording intact, since the two states set next
  // still have to end up in the block.
  EXPECT_EQ(d.Dev->BeginStateBlock(), D3DERR_INVALIDCALL);
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  ZRPtr<IDirect3DStateBlock9> sb;
  ASSERT_EQ(d.Dev->EndStateBlock(sb.ReleaseAndGetAddressOf()), D3D_OK);
  DWORD v = 0;
  d.Dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, DWORD(FALSE)); // recording does not change the device
  ASSERT_EQ(sb->Apply(), D3D_OK);
  d.Dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, DWORD(TRUE));
  // The live value is changed before Capture and changed back after it, so the Apply that follows
  // has a visible effect: FALSE can only come from what Capture took.
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  d.Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW); // not in the block
  ASSERT_EQ(sb->Capture(), D3D_OK);                   // takes FALSE
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  sb->Apply();
  d.Dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, DWORD(FALSE));
  // Cull mode keeps the value set by hand because Apply writes only the states that were recorded,
  // here alpha blending and the magnification filter.
  d.Dev->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_CW));
}

TEST(D3D9Device, DrawValidationAndVertexBuffers) {
  TDevice d;
  std::vector<TLVertex> tri = {TL(0, 0, 0xFFFFFFFF), TL(8, 0, 0xFFFFFFFF), TL(0, 8, 0xFFFFFFFF)};
  d.Dev->SetFVF(kTLFVF);
  EXPECT_EQ(d.Dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri.data(), sizeof(TLVertex)), D3DERR_INVALIDCALL); // no scene
  d.Dev->BeginScene();
  EXPECT_EQ(d.Dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri.data(), 20), D3DERR_INVALIDCALL); // stride too small
  // Scene, format and stride are all in order here, so the primitive type is the cause: this
  // device refuses point lists.
  EXPECT_EQ(d.Dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, tri.data(), sizeof(TLVertex)), D3DERR_INVALIDCALL);
  // An index outside MinVertexIndex .. MinVertexIndex + NumVertices - 1 would read past the vertices the call
  // hands over: the call is refused and draws nothing.
  {
    const std::vector<TLVertex> big = {TL(0, 0, 0xFF0000FF), TL(60, 0, 0xFF0000FF), TL(0, 60, 0xFF0000FF),
                                       TL(60, 60, 0xFF0000FF)};
    // With first vertex 0 and 3 vertices the valid indices are 0 to 2, so 3 is too high. With
    // first vertex 1 they are 1 to 3, so 0 is too low. A fan of two triangles reads four indices,
    // so its last one, 4, counts. 0xFFFFFFFF would slip through a check that adds 1 and wraps to
    // 0.
    const uint16_t past16[3] = {0, 1, 3}, below16[3] = {1, 2, 0}, fan16[4] = {0, 1, 2, 4};
    const uint32_t past32[3] = {1, 2, 0xFFFFFFFFu};
    struct TBadIndices {
      D3DPRIMITIVETYPE Type;
      UINT Min, Vertices, Count;
      const void *Indices;
      D3DFORMAT Format;
    } cases[] = {{D3DPT_TRIANGLELIST, 0, 3, 1, past16, D3DFMT_INDEX16},
                 {D3DPT_TRIANGLELIST, 1, 3, 1, below16, D3DFMT_INDEX16},
                 {D3DPT_TRIANGLEFAN, 0, 4, 2, fan16, D3DFMT_INDEX16},
                 {D3DPT_LINESTRIP, 1, 3, 2, past32, D3DFMT_INDEX32}};
    for (const TBadIndices &c : cases)
      EXPECT_EQ(d.Dev->DrawIndexedPrimitiveUP(c.Type, c.Min, c.Vertices, c.Count, c.Indices, c.Format, big.data(),
                                              sizeof(TLVertex)),
                D3DERR_INVALIDCALL)
          << "type " << c.Type << ", first " << c.Min << ", " << c.Vertices << " vertices";
    d.Dev->EndScene();
    // Blue is used only by the vertices of the refused calls, so a single blue pixel would show
    // that one of them drew something before giving up. The scene is closed for the reading and
    // opened again for the draws that follow.
    for (uint32_t p : Pixels(d.BackBuffer().Get())) ASSERT_NE(p, 0xFF0000FFu);
    d.Dev->BeginScene();
  }
  // A valid draw after all the refused ones, and the one that has to produce the white pixel at
  // (1, 1) checked at the end.
  uint16_t idx[3] = {2, 1, 0};
  EXPECT_EQ(d.Dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, idx, D3DFMT_INDEX16, tri.data(), sizeof(TLVertex)),
            D3D_OK);
  ZRPtr<IDirect3DVertexBuffer9> vb;
  ASSERT_EQ(d.Dev->CreateVertexBuffer(sizeof(TLVertex) * 3, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, kTLFVF,
                                      D3DPOOL_DEFAULT, vb.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  void *p = nullptr;
  // An offset and size of 0 lock the whole buffer. Discarding is allowed because the buffer was
  // created as dynamic.
  ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
  std::vector<TLVertex> tri2 = {TL(20, 20, 0xFFFF0000), TL(28, 20, 0xFFFF0000), TL(20, 28, 0xFFFF0000)};
  std::memcpy(p, tri2.data(), sizeof(TLVertex) * 3);
  vb->Unlock();
  // Set after the draws from user memory, because in Direct3D 9 those leave stream 0 unset and a
  // buffer bound before them would be gone.
  d.Dev->SetStreamSource(0, vb.Get(), 0, sizeof(TLVertex));
  EXPECT_EQ(d.Dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  // Starting at vertex 1, one triangle needs vertices 1 to 3, but the buffer holds only 0 to 2.
  EXPECT_EQ(d.Dev->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL); // past the buffer's end
  d.Dev->EndScene();
  auto px = Pixels(d.BackBuffer().Get());
  EXPECT_EQ(px[1 * 64 + 1], 0xFFFFFFFFu);
  EXPECT_EQ(px[21 * 64 + 21], 0xFFFF0000u);
}

TEST(D3D9Device, RecordingLogsCalls) {
  TDevice d;
  // Recording starts after the device has been set up, so the log holds the two calls below and
  // none from the creation.
  SoftD3D9::SetRecording(d.Dev.Get(), true);
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  auto log = SoftD3D9::TakeRecording(d.Dev.Get());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "SetRenderState(27,1)");
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves open how
  // the floating-point depth is printed. 4278190080 is 0xFF000000 in decimal.
  EXPECT_EQ(log[1].rfind("Clear(0,1,4278190080", 0), 0u);
  SoftD3D9::SetRecording(d.Dev.Get(), false);
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // Empty for two reasons that must both hold: taking the log earlier cleared it, and the call
  // made with recording off added nothing.
  EXPECT_TRUE(SoftD3D9::TakeRecording(d.Dev.Get()).empty());
}

TEST(D3D9Device, RecordingKeepsTheVerticesAndIndicesOfDrawsFromMemory) {
  TDevice d;
  const std::vector<TLVertex> v = {TL(1, 2, 0xFF000001), TL(3, 4, 0xFF000002), TL(5, 6, 0xFF000003)};
  const uint16_t indices[3] = {2, 0, 1};
  // Set before recording begins, yet the recorded draw must report it, so the format comes from
  // the device's state at the time of the draw and not from a logged call.
  d.Dev->SetFVF(kTLFVF);
  SoftD3D9::SetRecording(d.Dev.Get(), true);
  d.Dev->BeginScene();
  d.Dev->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, v.data(), sizeof(TLVertex));
  d.Dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, indices, D3DFMT_INDEX16, v.data(), sizeof(TLVertex));
  d.Dev->EndScene();
  // Turning recording off must not throw away what was collected, as the draws are taken only
  // afterwards.
  SoftD3D9::SetRecording(d.Dev.Get(), false);
  const std::vector<SoftD3D9::TRecordedDraw> draws = SoftD3D9::TakeRecordedDraws(d.Dev.Get());
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].Type, D3DPT_LINESTRIP);
  EXPECT_EQ(draws[0].PrimitiveCount, 2u);
  EXPECT_EQ(draws[0].FVF, kTLFVF);
  // A strip of two lines needs three vertices, and just that many are copied from the caller's
  // memory. Vertex 2 is checked because it is the last one, the first to be lost if the count were
  // short.
  ASSERT_EQ(draws[0].VertexCount(), 3u);
  EXPECT_EQ(draws[0].Vertex<TLVertex>(2).X, 5.0f);
  EXPECT_EQ(draws[0].Vertex<TLVertex>(2).Color, 0xFF000003u);
  EXPECT_TRUE(draws[0].Indices.empty());
  // The indices were given as 16-bit values and come back widened to 32 bits, in the order of the
  // call, so one comparison type serves both index formats.
  EXPECT_EQ(draws[1].Indices, (std::vector<uint32_t>{2, 0, 1}));
  EXPECT_EQ(draws[1].VertexCount(), 3u);
  EXPECT_TRUE(SoftD3D9::TakeRecordedDraws(d.Dev.Get()).empty());
}

TEST(D3D9Device, AdditionalSwapChainsHaveTheirOwnBackBuffer) {
  TDevice d;
  D3DPRESENT_PARAMETERS pp = d.PP;
  pp.BackBufferWidth = 32;
  pp.BackBufferHeight = 16;
  ZRPtr<IDirect3DSwapChain9> sc;
  ASSERT_EQ(d.Dev->CreateAdditionalSwapChain(&pp, sc.ReleaseAndGetAddressOf()), D3D_OK);
  ZRPtr<IDirect3DSurface9> bb;
  ASSERT_EQ(sc->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf()), D3D_OK);
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 32u);
  // From here the device draws into the chain's own buffer and not into its main back buffer.
  ASSERT_EQ(d.Dev->SetRenderTarget(0, bb.Get()), D3D_OK);
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
  int presented = 0;
  // The sink belongs to the device but is also called for the additional chain. Comparing with bb
  // makes sure that it is given this chain's buffer and not the main one.
  SoftD3D9::SetPresentSink(d.Dev.Get(), [&](IDirect3DSurface9 *s, HWND) { presented += s == bb.Get(); });
  EXPECT_EQ(sc->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  EXPECT_EQ(presented, 1);
  // The test holds both the chain and its back buffer here, and together they count as one object.
  EXPECT_EQ(SoftD3D9::LiveDefaultPoolObjects(d.Dev.Get()), 1);
}

TEST(D3D9Device, StretchRectTouchesNothingOutsideTheDestination) {
  TDevice d;
  // The scaler's vector stores run past the end of rows of odd widths; none of it may reach the target.
  for (D3DFORMAT f : {D3DFMT_YV12, D3DFMT_X8R8G8B8, D3DFMT_YUY2}) {
    auto src = Plain(d, 10, 6, f);
    d.Dev->ColorFill(src.Get(), nullptr, 0xFFFFFFFF);
    for (D3DFORMAT tf : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
      auto rt = RT(d, 64, 16, tf);
      d.Dev->ColorFill(rt.Get(), nullptr, 0xFF000000);
      // The rectangle is 10x6, the size of the source, so no filter is needed. It has free pixels
      // on all sides, and a width of 10 does not fill whole vectors of 4 or 8 pixels, which is
      // where a store could run over.
      RECT dr{40, 3, 50, 9};
      ASSERT_EQ(d.Dev->StretchRect(src.Get(), nullptr, rt.Get(), &dr, D3DTEXF_NONE), D3D_OK);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      int bpp = tf == D3DFMT_R5G6B5 ? 2 : 4, touched = 0, inside = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
          const uint8_t *p = static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch + x * bpp;
          // The fourth byte of a 32-bit pixel is left out, as opaque black has it at 0xFF. In
          // R5G6B5 both bytes carry colour, so both must be 0.
          bool black = bpp == 4 ? (p[0] | p[1] | p[2]) == 0 : (p[0] | p[1]) == 0;
          bool in = x >= 40 && x < 50 && y >= 3 && y < 9;
          if (in) inside += !black;
          else touched += !black;
        }
      rt->UnlockRect();
      // 10 * 6 = 60 pixels must have turned from black to something else. Without this check a
      // copy that wrote nothing would pass the one below.
      EXPECT_EQ(inside, 60) << f << " -> " << tf;
      EXPECT_EQ(touched, 0) << f << " -> " << tf;
    }
  }
}

// An X8R8G8B8 source scales into every target format as the same picture in A8R8G8B8 with opaque alpha does,
// whatever its fourth byte holds, and the result is opaque: also at odd widths scaled down, where the scaler's
// input for X8R8G8B8 rows once left the last pixels of a row to memory it never wrote.
TEST(D3D9Device, StretchRectFromX8R8G8B8ScalesAsAnOpaquePicture) {
  TDevice d;
  // The sizes cover scaling down from odd widths (15 to 6, 33 to 12), a mix of narrower and taller
  // (55 rows to 57), an even source, and exact doubling from 7x9 to 14x18.
  struct TSize {
    UINT SW, SH, DW, DH;
  } sizes[] = {{15, 44, 6, 26}, {33, 55, 12, 57}, {64, 48, 40, 30}, {7, 9, 14, 18}};
  for (const TSize &z : sizes) {
    // The same colours in both; the X8R8G8B8 one with varying fourth bytes.
    auto x8 = Plain(d, z.SW, z.SH, D3DFMT_X8R8G8B8), a8 = Plain(d, z.SW, z.SH, D3DFMT_A8R8G8B8);
    D3DLOCKED_RECT lx, la;
    ASSERT_EQ(x8->LockRect(&lx, nullptr, 0), D3D_OK);
    ASSERT_EQ(a8->LockRect(&la, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < z.SH; ++y)
      for (UINT x = 0; x < z.SW; ++x) {
        // Each channel follows its own formula and is cut to a byte, so neighbouring pixels differ
        // and a shifted, swapped or unwritten pixel shows up in the comparison.
        const uint32_t rgb = ((x * 37 + y * 11) & 0xFF) << 16 | ((x * 5 + y * 71) & 0xFF) << 8 | ((x * y * 13) & 0xFF);
        // The arithmetic is unsigned, so bits beyond the fourth byte just drop out: for x = 10, y
        // = 0 the factor 290 leaves 34 in that byte. The A8R8G8B8 twin gets the same colours with
        // a constant 0xFF.
        reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lx.pBits) + y * lx.Pitch)[x] = (x * 29 + y) << 24 | rgb;
        reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(la.pBits) + y * la.Pitch)[x] = 0xFF000000u | rgb;
      }
    x8->UnlockRect();
    a8->UnlockRect();
    for (D3DFORMAT tf : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_R5G6B5})
      for (D3DTEXTUREFILTERTYPE filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        SCOPED_TRACE(testing::Message() << z.SW << "x" << z.SH << " -> " << z.DW << "x" << z.DH << ", format " << tf
                                        << ", filter " << filter);
        auto fromX8 = RT(d, z.DW, z.DH, tf), fromA8 = RT(d, z.DW, z.DH, tf);
        ASSERT_EQ(d.Dev->StretchRect(x8.Get(), nullptr, fromX8.Get(), nullptr, filter), D3D_OK);
        ASSERT_EQ(d.Dev->StretchRect(a8.Get(), nullptr, fromA8.Get(), nullptr, filter), D3D_OK);
        D3DLOCKED_RECT l0, l1;
        ASSERT_EQ(fromX8->LockRect(&l0, nullptr, D3DLOCK_READONLY), D3D_OK);
        ASSERT_EQ(fromA8->LockRect(&l1, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The comparison stops at the visible width, since the bytes up to the pitch are padding.
        // It includes the alpha or X bits, so the target made from X8R8G8B8 has to be as opaque as
        // the other.
        const size_t row = size_t(z.DW) * (tf == D3DFMT_A8R8G8B8 || tf == D3DFMT_X8R8G8B8 ? 4 : 2);
        int differ = 0;
        for (UINT y = 0; y < z.DH; ++y)
          differ += std::memcmp(static_cast<uint8_t *>(l0.pBits) + y * l0.Pitch,
                                static_cast<uint8_t *>(l1.pBits) + y * l1.Pitch, row) != 0;
        fromX8->UnlockRect();
        fromA8->UnlockRect();
        EXPECT_EQ(differ, 0) << "rows that differ";
      }
  }
}

} // namespace device_test

// A target of one colour scaled into another of any size keeps that colour in every pixel, the last column and
// row included, with either filter.
TEST(D3D9Device, AScaledCopyOfOneColourKeepsItToTheEdges) {
  // This test stands outside the namespace with the using directive, so the helpers are named with
  // their full qualification.
  d3d9test::TDevice d(64, 64);
  struct TCase {
    UINT SW, SH, DW, DH;
  };
  // The first case shrinks both sides, the second enlarges both, and the third shrinks the width
  // from 64 to 5 while the height grows from 3 to 7.
  for (const TCase c : {TCase{33, 14, 16, 11}, TCase{17, 9, 40, 23}, TCase{64, 3, 5, 7}}) {
    for (const D3DTEXTUREFILTERTYPE filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
      SCOPED_TRACE(testing::Message() << c.SW << "x" << c.SH << " to " << c.DW << "x" << c.DH << " filter " << filter);
      ZRPtr<IDirect3DSurface9> source, dest;
      ASSERT_EQ(d.Dev->CreateRenderTarget(c.SW, c.SH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                          source.ReleaseAndGetAddressOf(), nullptr),
                D3D_OK);
      ASSERT_EQ(d.Dev->CreateRenderTarget(c.DW, c.DH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                          dest.ReleaseAndGetAddressOf(), nullptr),
                D3D_OK);
      // The three channels have different values, so a swapped channel would show as well as a
      // blend with something from beyond the edge.
      ASSERT_EQ(d.Dev->ColorFill(source.Get(), nullptr, 0xFF9D81A2), D3D_OK);
      ASSERT_EQ(d.Dev->StretchRect(source.Get(), nullptr, dest.Get(), nullptr, filter), D3D_OK);
      const std::vector<uint32_t> pixels = d3d9test::Pixels(dest.Get());
      int other = 0;
      // Setting the top byte before comparing leaves it out of the check: only the colour counts
      // here.
      for (const uint32_t p : pixels) other += (p | 0xFF000000u) != 0xFF9D81A2u;
      EXPECT_EQ(other, 0) << "last pixel " << std::hex << pixels.back();
    }
  }
}
