// The device's render-target stack, swap chains, copies, pictures turned into surfaces and textures,
// snapshots and fills, on the software Direct3D device.
#include <gtest/gtest.h>

#include <cstring>

#include "RenderTargetTestUtil.h"
#include "platform/text/Graphics.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace render_target_test {
using namespace DisplayTest;

namespace {

// The tests name surfaces, textures and swap chains by the manager's integer IDs, where -1 means
// none, and then compare the Direct3D pointers or pixels behind them.
class RenderTargetTest : public TSmallEngineTest {};

// ---- Render-target stack ---------------------------------------------------------------------------------------

TEST_F(RenderTargetTest, DeactivatingAnEmptyStackOrActivatingUnknownIDsChangesNothing) {
  // Both surfaces are held before the calls, since the comparison afterwards must be against what
  // the device had set at the start.
  const ZRPtr<IDirect3DSurface9> target = RenderTarget(), depth = DepthStencil();
  ASSERT_TRUE(target);
  ASSERT_TRUE(depth);
  Device().DeActivateRenderTargetSurface();
  Device().DeActivateRenderTargetTexture(-1);
  // The ID is unknown but the call asks for depth to be disabled. The depth-stencil surface must
  // survive, so the refusal has to cover the flag's effect as well as the target.
  Device().ActivateRenderTargetSurface(12345, true);
  Device().ActivateRenderTargetTexture(-1);
  // A refused activation must not push an entry, or a later closing would pop the wrong one.
  EXPECT_EQ(Device().RenderTargetStackCount(), 0);
  EXPECT_EQ(RenderTarget(), target);
  EXPECT_EQ(DepthStencil(), depth);
}

// Activations pair up like brackets for the render target. The depth-stencil surface is set again by a closing
// only when the device's depth flag, that of the latest surface activation, says depth was disabled: so nested
// activations that treat depth differently can leave no depth-stencil surface behind.
TEST_F(RenderTargetTest, NestedSurfaceActivationsRestoreTheTargetAndDepthByTheLatestFlag) {
  const int32_t outerID = NewRenderTarget(16, 16), innerID = NewRenderTarget(8, 8);
  const ZRPtr<IDirect3DSurface9> backBuffer = RenderTarget(), autoDepth = DepthStencil();
  ASSERT_TRUE(autoDepth);
  struct TCase {
    bool OuterDisables, InnerDisables;
    bool DepthAfterInner, DepthAfterOuter; // the automatic depth-stencil surface is set, else none
  };
  // In the second case the inner closing sets the automatic surface again. The flag still says
  // disabled at the outer closing, but that entry was made without disabling depth and has no
  // surface to give back, so none remains. In the third case the latest flag is false, so neither
  // closing touches depth and it stays off.
  for (const TCase c : {TCase{false, false, true, true}, TCase{false, true, true, false},
                        TCase{true, false, false, false}, TCase{true, true, false, true}}) {
    SCOPED_TRACE(testing::Message() << "outer " << c.OuterDisables << ", inner " << c.InnerDisables);
    // The case before may have left no depth-stencil surface, so each one starts by setting it
    // again.
    D3D()->SetDepthStencilSurface(autoDepth.Get());
    Device().ActivateRenderTargetSurface(outerID, c.OuterDisables);
    const ZRPtr<IDirect3DSurface9> depthInOuter = c.OuterDisables ? nullptr : autoDepth;
    EXPECT_EQ(RenderTarget().Get(), Surface(outerID));
    EXPECT_EQ(DepthStencil(), depthInOuter);

    Device().ActivateRenderTargetSurface(innerID, c.InnerDisables);
    EXPECT_EQ(RenderTarget().Get(), Surface(innerID));
    EXPECT_EQ(DepthStencil(), c.InnerDisables ? nullptr : depthInOuter);
    EXPECT_EQ(Device().DisableDepthBuffering(), c.InnerDisables);
    // Both activations are open here, and each closing below takes one entry off the stack.
    EXPECT_EQ(Device().RenderTargetStackCount(), 2);

    Device().DeActivateRenderTargetSurface();
    EXPECT_EQ(RenderTarget().Get(), Surface(outerID));
    EXPECT_EQ(DepthStencil(), c.DepthAfterInner ? autoDepth : nullptr);

    Device().DeActivateRenderTargetSurface();
    EXPECT_EQ(RenderTarget(), backBuffer);
    EXPECT_EQ(DepthStencil(), c.DepthAfterOuter ? autoDepth : nullptr);
    EXPECT_EQ(Device().RenderTargetStackCount(), 0);
  }
  D3D()->SetDepthStencilSurface(autoDepth.Get());
}

TEST_F(RenderTargetTest, ATextureTargetBringsItsDepthStencilAndItsClosingSetsTheSavedOne) {
  // The setting must be on before the texture is made, because the depth-stencil surface is
  // created along with it and recorded in the texture's record.
  Mgr().SetCreateDepthSencilForRenderTarget(true);
  int32_t texture = -1, level = -1;
  ASSERT_EQ(Mgr().CreateTextureWithSurface(&Device(), 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                           D3DPOOL_DEFAULT, texture, level),
            D3D_OK);
  PZRDirectXTexture rec = Mgr().GetTexture(texture);
  ASSERT_TRUE(rec->NeedDepthSencil);
  const int32_t surfaceID = NewRenderTarget(16, 16);
  const ZRPtr<IDirect3DSurface9> backBuffer = RenderTarget(), autoDepth = DepthStencil();

  // Depth is disabled first so that the texture is activated while none is set. Its closing then
  // has to bring back "none", which differs from both the texture's own depth-stencil surface and
  // the automatic one.
  Device().ActivateRenderTargetSurface(surfaceID, true);
  Device().ActivateRenderTargetTexture(texture);
  EXPECT_EQ(RenderTarget().Get(), Surface(level));
  EXPECT_EQ(DepthStencil().Get(), Surface(rec->DepthSencilSurfaceID));

  Device().DeActivateRenderTargetTexture(texture);
  EXPECT_EQ(RenderTarget().Get(), Surface(surfaceID));
  EXPECT_EQ(DepthStencil(), nullptr);
  // The surface's entry lies below the texture's and still holds the automatic depth-stencil
  // surface, so the bracket in between has not disturbed it.
  Device().DeActivateRenderTargetSurface();
  EXPECT_EQ(RenderTarget(), backBuffer);
  EXPECT_EQ(DepthStencil(), autoDepth);
}

TEST_F(RenderTargetTest, ClearTargetDrawsIntoTheActivatedTargetOnly) {
  const int32_t target = NewRenderTarget(8, 8);
  // The back buffer gets a known colour first, so that a clear which reached it by mistake would
  // show below.
  Device().ClearTarget(0xFF000000);
  Device().ActivateRenderTargetSurface(target, false);
  Device().ClearTarget(0xFF3366CC);
  Device().DeActivateRenderTargetSurface();
  EXPECT_EQ(PixelAt(Surface(target), 7, 7), 0xFF3366CCu);
  EXPECT_EQ(PixelAt(Device().BackBuffer(), 7, 7), 0xFF000000u);
}

// ---- Swap chains -------------------------------------------------------------------------------------------------

TEST_F(RenderTargetTest, AnActivatedSwapChainIsDrawnIntoAndPresented) {
  int32_t chain = -1;
  ASSERT_EQ(Mgr().CreateSwapChain(&Device(), nullptr, false, 32, 16, chain), D3D_OK);
  IDirect3DSurface9 *ownBackBuffer = Device().BackBuffer();
  std::vector<IDirect3DSurface9 *> presented;
  // The sink notes the back buffer of each present in order, so the list at the end tells which
  // chain each call showed.
  SoftD3D9::SetPresentSink(D3D(), [&](IDirect3DSurface9 *ABackBuffer, HWND) { presented.push_back(ABackBuffer); });

  // Activation redirects the device as a whole: BackBuffer() and the render target both become the
  // chain's, so ClearTarget and Present need no chain ID.
  Device().ActivateSwapChain(chain);
  EXPECT_EQ(Device().ActivatedSwapChainID(), chain);
  ZRPtr<IDirect3DSurface9> chainBackBuffer;
  Mgr().GetSwapChain(chain)->SwapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, chainBackBuffer.ReleaseAndGetAddressOf());
  EXPECT_EQ(Device().BackBuffer(), chainBackBuffer.Get());
  EXPECT_EQ(RenderTarget(), chainBackBuffer);
  Device().ClearTarget(0xFF00FF00);
  EXPECT_EQ(PixelAt(chainBackBuffer.Get(), 31, 15), 0xFF00FF00u);
  Device().Present(nullptr, nullptr, nullptr, nullptr);
  // This form names its chain, so the same back buffer is presented a second time.
  EXPECT_EQ(Device().PresentSwapChain(chain, nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);

  Device().DeActivateSwapChain();
  EXPECT_EQ(Device().ActivatedSwapChainID(), -1);
  EXPECT_EQ(Device().BackBuffer(), ownBackBuffer);
  EXPECT_EQ(RenderTarget().Get(), ownBackBuffer);
  EXPECT_EQ(Device().LockedResource(), 0);
  Device().Present(nullptr, nullptr, nullptr, nullptr);
  // The sink's lambda refers to the local vector, so it must be removed before the test returns.
  SoftD3D9::SetPresentSink(D3D(), nullptr);
  EXPECT_EQ(presented, (std::vector<IDirect3DSurface9 *>{chainBackBuffer.Get(), chainBackBuffer.Get(), ownBackBuffer}));

  // An unknown chain is an error here, unlike the copies below, which answer 0 for an unknown
  // record.
  EXPECT_EQ(Device().PresentSwapChain(chain + 1, nullptr, nullptr, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  Device().ActivateSwapChain(-1);
  EXPECT_EQ(Device().ActivatedSwapChainID(), -1);
}

// ---- Copies ------------------------------------------------------------------------------------------------------

TEST_F(RenderTargetTest, EachCopyMovesPixelsBetweenTheSurfacesItsFormNames) {
  constexpr uint32_t kColor = 0xFF112233;
  int32_t source = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, source), D3D_OK);
  // The source is one solid colour, so any pixel of a destination shows whether the copy reached
  // it.
  Device().FillSurface(Surface(source), kColor);
  int32_t texture = -1, level = -1;
  ASSERT_EQ(Mgr().CreateTextureWithSurface(&Device(), 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                           D3DPOOL_DEFAULT, texture, level),
            D3D_OK);
  Device().FillTextureEx(texture, 0xFF000000);
  const int32_t whole = NewRenderTarget(16, 16), fromBack = NewRenderTarget(16, 16), fromTexture = NewRenderTarget(4, 4);
  ZRPtr<IDirect3DSurface9> callers;
  // This surface is made on the device directly and has no record in the manager;
  // StretchRectToSurface takes its pointer instead of an ID. It is created lockable.
  ASSERT_EQ(D3D()->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                      callers.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  // The copies build on one another: the back buffer's corner is read after it has been written,
  // and so is the texture's bottom-right quarter. Changing the order of the calls would change the
  // expected pixels.
  const TRect topLeft = Rect(0, 0, 8, 8), bottomRight = Rect(8, 8, 16, 16), corner = Rect(0, 0, 4, 4);

  // A null rectangle means the whole surface, on the source and the destination side alike.
  EXPECT_EQ(Device().StretchRect(source, nullptr, whole, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(PixelAt(Surface(whole), 15, 15), kColor);
  // The top-left quarter of the source into the bottom-right quarter of the texture.
  EXPECT_EQ(Device().StretchRectToTexture(source, &topLeft, texture, &bottomRight, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(PixelAt(Surface(level), 12, 12), kColor);
  EXPECT_EQ(PixelAt(Surface(level), 3, 3), 0xFF000000u);
  EXPECT_EQ(Device().StretchRectToBackBuffer(source, nullptr, &corner, D3DTEXF_POINT), D3D_OK);
  // The whole 16 by 16 source is shrunk into the 4 by 4 corner: (3,3) is its last pixel and (4,4)
  // the first one outside.
  EXPECT_EQ(PixelAt(Device().BackBuffer(), 3, 3), kColor);
  EXPECT_NE(PixelAt(Device().BackBuffer(), 4, 4), kColor);
  EXPECT_EQ(Device().StretchRectFromBackBuffer(fromBack, &corner, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(PixelAt(Surface(fromBack), 15, 15), kColor);
  EXPECT_EQ(Device().StretchRectFromTexture(texture, 0, &bottomRight, fromTexture, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(PixelAt(Surface(fromTexture), 0, 0), kColor);
  EXPECT_EQ(Device().StretchRectToSurface(callers.Get(), source, nullptr, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(PixelAt(callers.Get(), 3, 3), kColor);

  // Unknown records copy nothing and answer 0.
  EXPECT_EQ(Device().StretchRect(-1, nullptr, whole, nullptr, D3DTEXF_POINT), 0);
  EXPECT_EQ(Device().StretchRectToTexture(source, nullptr, 999, nullptr, D3DTEXF_POINT), 0);
  EXPECT_EQ(Device().StretchRectToBackBuffer(999, nullptr, nullptr, D3DTEXF_POINT), 0);
  EXPECT_EQ(Device().StretchRectFromBackBuffer(-1, nullptr, nullptr, D3DTEXF_POINT), 0);
  // The texture is known but has a single level, so asking for level 5 is treated like an unknown
  // record.
  EXPECT_EQ(Device().StretchRectFromTexture(texture, 5, nullptr, whole, nullptr, D3DTEXF_POINT), 0);
  EXPECT_EQ(Device().StretchRectToSurface(nullptr, source, nullptr, nullptr, D3DTEXF_POINT), 0);
}

TEST_F(RenderTargetTest, TheDestinationTakesTheSourcesImageDataEvenWhenTheCopyFails) {
  int32_t source = -1, other = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 8, 8, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, source), D3D_OK);
  // A plain surface of another format: Direct3D refuses the copy.
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 8, 8, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, other), D3D_OK);
  Mgr().GetSurface(source)->ImageData.RotationType = rt270;
  Mgr().GetSurface(source)->ImageData.ColorSpaceData = TZRDXVAColorSpaceData{1, 1, 2, 1};
  Mgr().GetSurface(other)->ImageData.RotationType = rt90;

  // With an unknown source there is no image data to hand over, so the destination keeps its own
  // rotation.
  EXPECT_EQ(Device().StretchRect(-1, nullptr, other, nullptr, D3DTEXF_NONE), 0);
  EXPECT_EQ(Mgr().GetSurface(other)->ImageData.RotationType, rt90);

  // The source's data has replaced the destination's although no pixel was copied. After a failed
  // copy, the destination's image data therefore no longer describes its pixels.
  EXPECT_EQ(Device().StretchRect(source, nullptr, other, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  const TZRAdditionalImageData &data = Mgr().GetSurface(other)->ImageData;
  EXPECT_EQ(data.RotationType, rt270);
  EXPECT_EQ(data.ColorSpaceData.InputRange, 1u);
  EXPECT_EQ(data.ColorSpaceData.OutputTransferMatrix, 1u);

  int32_t texture = -1;
  ASSERT_EQ(Mgr().CreateTexture(&Device(), 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, texture),
            D3D_OK);
  // For a texture the data goes into the texture's own record, which is where the next line reads
  // it.
  EXPECT_EQ(Device().StretchRectToTexture(source, nullptr, texture, nullptr, D3DTEXF_NONE), D3D_OK);
  EXPECT_EQ(Mgr().GetTexture(texture)->ImageData.RotationType, rt270);
}

// ---- Pictures into surfaces and textures -------------------------------------------------------------------------

TEST_F(RenderTargetTest, ABitmapBecomesAPlainSurfaceInTheBackBufferFormat) {
  TBitmap bitmap(5, 3, pf32bit);
  // Each pixel encodes its place, x in the red byte and y in the green one: pixel (4,2) is
  // 0xFF040240. A shifted row or swapped axes would show at once.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) static_cast<uint32_t *>(bitmap.ScanLine(y))[x] = 0xFF000000u | x << 16 | y << 8 | 0x40;
  const int32_t id = Device().CreateSurfaceFromBitmap(bitmap);
  ASSERT_GE(id, 0);
  PZRDirectXSurface rec = Mgr().GetSurface(id);
  EXPECT_EQ(rec->_Type, stSURFACE);
  EXPECT_EQ(rec->Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(rec->Width, 5u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(rec->Surface.Get(), x, y), BitmapPixel(bitmap, x, y)) << x << "," << y;

  // A surface without size cannot be made: the failure goes to the error ring.
  const int32_t before = DirectXErrorCount();
  TBitmap empty;
  EXPECT_EQ(Device().CreateSurfaceFromBitmap(empty), -1);
  // The tenth line writes the ring out and empties it, so the count goes from 9 to 0 and has to be
  // compared modulo 10.
  EXPECT_EQ(DirectXErrorCount(), (before + 1) % 10);
}

TEST_F(RenderTargetTest, EachTextureLevelHoldsTheWholeBitmapScaled) {
  constexpr uint32_t kLeft = 0xFF0000C0, kRight = 0xFFC00000;
  // The halves differ so that scaling shows: the bitmap placed unscaled in the 16 by 16 level
  // would not reach pixel (15,15), which must have the right-hand colour.
  TBitmap bitmap(8, 8, pf32bit);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) static_cast<uint32_t *>(bitmap.ScanLine(y))[x] = x < 4 ? kLeft : kRight;
  // Two levels from 16 by 16 are 16 and 8 pixels wide. The second matches the bitmap's own size,
  // so it can be compared pixel by pixel.
  const int32_t id = Device().CreateTextureFromBitmap(bitmap, TPoint{16, 16}, 2);
  ASSERT_GE(id, 0);
  PZRDirectXTexture rec = Mgr().GetTexture(id);
  EXPECT_EQ(rec->Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(rec->Format, D3DFMT_X8R8G8B8);
  ZRPtr<IDirect3DSurface9> level0, level1;
  rec->Texture->GetSurfaceLevel(0, level0.ReleaseAndGetAddressOf());
  rec->Texture->GetSurfaceLevel(1, level1.ReleaseAndGetAddressOf());
  // Level 0 doubles the bitmap (only pixels away from the seam are certain), level 1 has its own size.
  EXPECT_EQ(PixelAt(level0.Get(), 0, 0), kLeft);
  EXPECT_EQ(PixelAt(level0.Get(), 15, 15), kRight);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(level1.Get(), x, y), BitmapPixel(bitmap, x, y)) << x << "," << y;

  // A texture without size cannot be made: the failure goes to the error ring.
  const int32_t before = DirectXErrorCount();
  EXPECT_EQ(Device().CreateTextureFromBitmap(bitmap, TPoint{0, 0}, 1), -1);
  EXPECT_EQ(DirectXErrorCount(), (before + 1) % 10);
  // The ring is shared by the tests, so the lines provoked here are written out before the next
  // one starts.
  FlushDirectXErrors();
}

TEST_F(RenderTargetTest, AnAlphaTextureMakesPixelsNearTheKeyTranslucent) {
  // The key is a Windows colour: red 0x10 in the low byte, green 0x20, blue 0x30.
  constexpr uint32_t kKey = 0x302010;
  struct TCase {
    uint32_t Pixel;    // B, G, R, A in memory order
    uint32_t Expected; // A, R, G, B
  };
  // All three channels must be within 40 of the key: red 0x38 - 0x10 = 40 still matches, 0x39 -
  // 0x10 = 41 does not. A match gets alpha 225, which is 0xE1; other pixels become opaque, even
  // one that came with alpha 0x7F.
  const TCase cases[] = {
      {0x00102030, 0xE1102030}, // the key itself; the bitmap's alpha byte is ignored
      {0xFF384858, 0xE1384858}, // each channel 40 away
      {0xFF394858, 0xFF394858}, // red 41 away
      {0x7F10205A, 0xFF10205A}, // blue 42 away
      {0x0000FF00, 0xFF00FF00},
  };
  // One row with a pixel for each case; the texture is read at the same x, so the bitmap must not
  // be scaled.
  TBitmap bitmap(int(std::size(cases)), 1, pf32bit);
  for (size_t i = 0; i < std::size(cases); ++i) static_cast<uint32_t *>(bitmap.ScanLine(0))[i] = cases[i].Pixel;
  const int32_t id = Device().CreateAlphaTextureFromBitmap(bitmap, kKey, 225, 40);
  ASSERT_GE(id, 0);
  PZRDirectXTexture rec = Mgr().GetTexture(id);
  EXPECT_EQ(rec->Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(rec->Pool, D3DPOOL_MANAGED);
  ZRPtr<IDirect3DSurface9> level;
  rec->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(PixelAt(level.Get(), int32_t(i), 0), cases[i].Expected) << i;

  TBitmap rgb(4, 4, pf24bit);
  // The count is taken before the refused call, to show that the exception leaves no half-made
  // texture in the manager.
  const int32_t textures = Mgr().TextureCount();
  try {
    Device().CreateAlphaTextureFromBitmap(rgb, kKey, 225, 40);
    // Reached only if the call returns. The test catches the exception itself because it also
    // checks the message.
    ADD_FAILURE() << "no exception";
  } catch (const Exception &E) {
    EXPECT_STREQ(E.what(), "CreateAlphaTextureFromBitmap. Bitmap must be 32 bit.");
  }
  EXPECT_EQ(Mgr().TextureCount(), textures);
}

TEST_F(RenderTargetTest, ASoftwarePictureIsCopiedIntoASurfaceOfItsOwnFormat) {
  // Y = 10 * y + x, U = 100 + x, V = 200 + y.
  ZRPtr<IZRImage> image = PatternImage(zrpfYV12, 8, 4, [](int p, int x, int y) {
    // Here plane 1 is U and plane 2 is V. The three value ranges, 0 to 37, 100 to 103 and 200 to
    // 201, do not overlap, so a mixed-up plane is recognised by its values.
    return uint8_t(p == 0 ? 10 * y + x : p == 1 ? 100 + x : 200 + y);
  });
  // The rotation is only recorded in ImageData; the pixels compared below are still in their
  // unrotated order.
  image->SetRotateType(rt90);
  const int32_t id = Device().CreateSurfaceFromZRImage(image);
  ASSERT_GE(id, 0);
  PZRDirectXSurface rec = Mgr().GetSurface(id);
  EXPECT_EQ(rec->Format, D3DFMT_YV12);
  EXPECT_EQ(rec->ImageData.RotationType, rt90);
  D3DLOCKED_RECT r{};
  ASSERT_EQ(rec->Surface->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto *bytes = static_cast<const uint8_t *>(r.pBits);
  // Rows can be longer than the picture is wide, so offsets come from the pitch. The colour planes
  // use half of it: V starts after four luma rows and U after two more half rows.
  const int pitch = r.Pitch, half = r.Pitch / 2;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(bytes[y * pitch + x], 10 * y + x);
  // The V plane first, then U, as YV12 lays them out.
  const uint8_t *v = bytes + 4 * pitch, *u = v + 2 * half;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(v[y * half + x], 200 + y);
      EXPECT_EQ(u[y * half + x], 100 + x);
    }
  rec->Surface->UnlockRect();

  // A picture no surface format can hold makes nothing.
  const int32_t surfaces = Mgr().SurfaceCount();
  // The refusal has to come without a record left behind, hence the count taken just before.
  EXPECT_EQ(Device().CreateSurfaceFromZRImage(CreateImageBySizeInPixels(zrpfRGB24, 4, 4)), -1);
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces);
}

TEST_F(RenderTargetTest, AHardwarePictureIsWrappedWithoutACopy) {
  ZRPtr<IDirect3DSurface9> nv12;
  ASSERT_EQ(D3D()->CreateOffscreenPlainSurface(16, 8, D3DFMT_NV12, D3DPOOL_DEFAULT, nv12.ReleaseAndGetAddressOf(),
                                               nullptr),
            D3D_OK);
  const int32_t id = Device().CreateSurfaceFromZRImage(HardwareImage(nv12.Get(), 16, 8));
  ASSERT_GE(id, 0);
  // Equal pointers show that the record refers to the picture's own surface, so a change to the
  // pixels through one is seen through the other.
  EXPECT_EQ(Surface(id), nv12.Get());
}

// ---- Snapshots ---------------------------------------------------------------------------------------------------

TEST_F(RenderTargetTest, ARenderTargetSnapshotKeepsItsSizeAnyOtherSurfaceIsStretched) {
  constexpr uint32_t kColor = 0xFF405060;
  const int32_t target = NewRenderTarget(1920, 1080);
  Device().FillSurface(Surface(target), kColor);
  int32_t plain = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 1920, 1080, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, plain), D3D_OK);
  Device().FillSurface(Surface(plain), kColor);
  // Counted after both sources exist, so a temporary surface left by either snapshot would raise
  // it.
  const int32_t surfaces = Mgr().SurfaceCount();

  std::unique_ptr<TBitmap> whole = Device().CreateBitmapFromSurface(target, 640, 360);
  ASSERT_TRUE(whole);
  // The requested 640 by 360 is ignored for a render target, so a caller has to read the size from
  // the bitmap it gets.
  EXPECT_EQ(whole->Width(), 1920);
  EXPECT_EQ(whole->Height(), 1080);
  EXPECT_EQ(BitmapPixel(*whole, 0, 0), kColor);
  // The last pixel proves that the copy reached the far corner, not just the beginning.
  EXPECT_EQ(BitmapPixel(*whole, 1919, 1079), kColor);

  std::unique_ptr<TBitmap> small = Device().CreateBitmapFromSurface(plain, 640, 360);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Width(), 640);
  EXPECT_EQ(small->Height(), 360);
  EXPECT_EQ(BitmapPixel(*small, 639, 359), kColor);
  // No temporary surface stays behind.
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces);

  // The stretch uses the adapter's filter (linear here): black and white columns halved come out grey.
  int32_t striped = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 8, 2, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, striped), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(Surface(striped)->LockRect(&locked, nullptr, 0), D3D_OK);
  // Rows are addressed by the locked pitch, which may exceed the 32 bytes that eight pixels take.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch)[x] =
          x % 2 ? 0xFFFFFFFF : 0xFF000000;
  Surface(striped)->UnlockRect();
  // The result depends on this setting: a point filter would pick single columns and give pure
  // black or white instead of grey.
  ASSERT_EQ(VideoFeatures.StrechRectFilter, uint32_t(D3DTEXF_LINEAR));
  std::unique_ptr<TBitmap> halved = Device().CreateBitmapFromSurface(striped, 4, 2);
  ASSERT_TRUE(halved);
  for (int x = 0; x < 4; ++x) {
    // Each of the four pixels covers one black and one white column. The wide range accepts any
    // real mix without fixing the filter's exact rounding.
    const uint32_t green = BitmapPixel(*halved, x, 0) >> 8 & 0xFF;
    EXPECT_TRUE(green > 0x20 && green < 0xE0) << x << ": " << std::hex << BitmapPixel(*halved, x, 0);
  }

  EXPECT_FALSE(Device().CreateBitmapFromSurface(nullptr, 4, 4));
  EXPECT_FALSE(Device().CreateBitmapFromSurface(-1, 4, 4));
  EXPECT_FALSE(Device().CreateBitmapFromTexture(-1, 4, 4));
  // A size of zero gives no bitmap, even though the surface itself exists.
  EXPECT_FALSE(Device().CreateBitmapFromSurface(plain, 0, 360));
}

TEST_F(RenderTargetTest, TexturesAndPicturesAreSnapshotThroughTheirSurfaces) {
  int32_t texture = -1;
  // A render-target texture comes whole, at its own size.
  ASSERT_EQ(Mgr().CreateTexture(&Device(), 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, texture),
            D3D_OK);
  Device().FillTextureEx(texture, 0xFF7F0001);
  std::unique_ptr<TBitmap> fromTexture = Device().CreateBitmapFromTexture(texture, 4, 2);
  ASSERT_TRUE(fromTexture);
  EXPECT_EQ(fromTexture->Width(), 8);
  EXPECT_EQ(BitmapPixel(*fromTexture, 7, 7), 0xFF7F0001u);

  // B, G, R, X = x, y, 0x80, 0xFF.
  ZRPtr<IZRImage> image = PatternImage(zrpfBGRX, 4, 2, [](int, int x, int y) {
    // x counts bytes, not pixels, in this packed format: byte 9 of a row is channel 1, green, of
    // pixel 2.
    const int channel = x % 4, pixel = x / 4;
    return uint8_t(channel == 0 ? pixel : channel == 1 ? y : channel == 2 ? 0x80 : 0xFF);
  });
  const int32_t surfaces = Mgr().SurfaceCount();
  // The requested size equals the picture's, so nothing is scaled and each pixel can be compared
  // exactly: (3,1) must be 0xFF800103.
  std::unique_ptr<TBitmap> fromImage = Device().CreateBitmapFromZRImage(image, 4, 2);
  ASSERT_TRUE(fromImage);
  // The picture passes through a surface on its way to the bitmap, and that surface must be gone
  // again.
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(BitmapPixel(*fromImage, x, y), 0xFF800000u | uint32_t(y) << 8 | uint32_t(x));
  EXPECT_FALSE(Device().CreateBitmapFromZRImage(nullptr, 4, 2));
}

// ---- Fills -------------------------------------------------------------------------------------------------------

TEST_F(RenderTargetTest, FillsReachEveryPixelIncludingTheLastRowAndColumn) {
  int32_t surface = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, surface), D3D_OK);
  // The alpha of 0x80 is part of the check: a fill that forced pixels opaque would fail in this
  // format.
  Device().FillSurface(Surface(surface), 0x80FF7F00);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(Surface(surface), x, y), 0x80FF7F00u) << x << "," << y;
  Device().FillSurface(nullptr, 0); // nothing

  // A default-pool texture cannot be locked: the failure goes to the error ring. ColorFill reaches it.
  int32_t texture = -1, level = -1;
  ASSERT_EQ(Mgr().CreateTextureWithSurface(&Device(), 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                           D3DPOOL_DEFAULT, texture, level),
            D3D_OK);
  const int32_t before = DirectXErrorCount();
  // FillTexture needs to lock the texture and reports one failure, while FillTextureEx can fill
  // the same texture. Code that fills render-target textures has to use the second.
  Device().FillTexture(texture, 0xFF0000FF);
  EXPECT_EQ(DirectXErrorCount(), (before + 1) % 10);
  Device().FillTextureEx(texture, 0xFF00FF00);
  EXPECT_EQ(PixelAt(Surface(level), 3, 3), 0xFF00FF00u);

  // A 16-bit surface would be overrun by 32-bit pixels: it keeps its content and the refusal is reported.
  int32_t narrow = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 4, 4, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, narrow), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(Surface(narrow)->LockRect(&locked, nullptr, 0), D3D_OK);
  // Four 16-bit pixels take 8 bytes a row. Only those bytes are set and compared, since the rest
  // of the pitch is padding.
  for (int y = 0; y < 4; ++y) std::memset(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch, 0x5A, 8);
  Surface(narrow)->UnlockRect();
  const int32_t beforeNarrow = DirectXErrorCount();
  // Four 32-bit pixels would need 16 bytes a row, twice what this surface's pixels occupy. The
  // refusal must come before the first write, as the unchanged 0x5A bytes show.
  Device().FillSurface(Surface(narrow), 0xFFFFFFFF);
  EXPECT_EQ(DirectXErrorCount(), (beforeNarrow + 1) % 10);
  ASSERT_EQ(Surface(narrow)->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int y = 0; y < 4; ++y)
    for (int b = 0; b < 8; ++b) EXPECT_EQ(static_cast<const uint8_t *>(locked.pBits)[y * locked.Pitch + b], 0x5A);
  Surface(narrow)->UnlockRect();
  FlushDirectXErrors();
}

} // namespace

} // namespace render_target_test
