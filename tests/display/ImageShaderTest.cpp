// The image shader on the software device: uploads in both modes, hardware pictures, drawing, digital zoom,
// quarter turns and the shader list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <fstream>
#include <unistd.h>

#include "RenderTargetTestUtil.h"
#include "display/ZRClientOEMHandler.h"
#include "display/ZRImageShader.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "tests/AllocFailure.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace image_shader_test {
using namespace DisplayTest;

namespace {

class ImageShaderTest : public TSmallEngineTest {
protected:
  // Pixel (x, y) of an X8R8G8B8 picture: red x, green y, blue AB.
  static ZRPtr<IZRImage> CodedImage(int32_t AWidth, int32_t AHeight, uint8_t AB = 0x40) {
    return PatternImage(zrpfBGRX, AWidth, AHeight, [AB](int, int x, int y) {
      const int channel = x % 4, pixel = x / 4;
      return uint8_t(channel == 0 ? AB : channel == 1 ? y : channel == 2 ? pixel : 0xFF);
    });
  }
  static uint32_t Coded(int32_t AX, int32_t AY, uint8_t AB = 0x40) {
    return 0xFF000000u | uint32_t(AX & 0xFF) << 16 | uint32_t(AY & 0xFF) << 8 | AB;
  }
  static ZRPtr<IZRImage> Uniform(int32_t AWidth, int32_t AHeight, uint32_t AColor) {
    return PatternImage(zrpfBGRX, AWidth, AHeight, [AColor](int, int x, int) { return uint8_t(AColor >> 8 * (x % 4)); });
  }
  // The monitor (and so the back buffer) of the device about to be made.
  void Monitor(uint32_t AWidth, uint32_t AHeight) {
    SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, AWidth, AHeight, true}});
  }
  uint32_t BackBufferPixel(int32_t AX, int32_t AY) { return PixelAt(Device().BackBuffer(), AX, AY); }
  void TearDown() override {
    shader.reset();
    TSmallEngineTest::TearDown();
  }
  std::unique_ptr<TZRImageShader> shader;
};

// Every visible byte of the picture's planes is found in the locked surface at Direct3D's layout: rows at the
// pitch, and for YV12 the V and then the U plane after the luma rows, at half the pitch.
void ExpectSurfaceHolds(IDirect3DSurface9 *ASurface, const ZRPtr<IZRImage> &AImage) {
  D3DLOCKED_RECT r{};
  ASSERT_EQ(ASurface->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
  const AVFrame *f = AImage->GetAVFrame();
  const auto *bytes = static_cast<const uint8_t *>(r.pBits);
  const int32_t w = AImage->GetWidth(), h = AImage->GetHeight();
  int mismatches = 0;
  auto compare = [&](const uint8_t *ASurfacePlane, int32_t APitch, int APlane, int32_t ARowBytes, int32_t ARows) {
    for (int y = 0; y < ARows; ++y)
      for (int x = 0; x < ARowBytes; ++x)
        if (ASurfacePlane[y * APitch + x] != f->data[APlane][y * f->linesize[APlane] + x] && ++mismatches < 5)
          ADD_FAILURE() << "plane " << APlane << ", byte " << x << " of row " << y;
  };
  compare(bytes, r.Pitch, 0, AImage->GetScanLineSize(), h);
  if (AImage->GetPixelFormat() == zrpfYV12) {
    const uint8_t *v = bytes + ptrdiff_t(h) * r.Pitch, *u = v + ptrdiff_t((h + 1) / 2) * (r.Pitch / 2);
    compare(v, r.Pitch / 2, 2, (w + 1) / 2, (h + 1) / 2);
    compare(u, r.Pitch / 2, 1, (w + 1) / 2, (h + 1) / 2);
  }
  ASurface->UnlockRect();
  EXPECT_EQ(mismatches, 0);
}

TEST_F(ImageShaderTest, TheFirstPictureBuildsTheSurfaceLaterOnesOfTheSameShapeAreOnlyCopied) {
  TZRImageShader shader(Device(), false);
  EXPECT_FALSE(shader.Valid());
  ZRPtr<IZRImage> first = PatternImage(zrpfYV12, 1280, 720, [](int p, int x, int y) { return uint8_t(p * 50 + x + y); });
  first->SetRotateType(rt180);
  EXPECT_TRUE(shader.Update(first, D3DFMT_YV12, false));
  EXPECT_TRUE(shader.Valid());
  const int32_t id = shader.SurfaceID();
  PZRDirectXSurface rec = Mgr().GetSurface(id);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->_Type, stSURFACE);
  EXPECT_EQ(rec->Format, D3DFMT_YV12);
  EXPECT_EQ(rec->Width, 1280u);
  EXPECT_EQ(rec->Height, 720u);
  EXPECT_EQ(rec->ImageData.RotationType, rt180);
  EXPECT_EQ(shader.SurfaceSize(), (TSize{1280, 720}));
  ExpectSurfaceHolds(rec->Surface.Get(), first);

  ZRPtr<IZRImage> second = PatternImage(zrpfYV12, 1280, 720, [](int p, int x, int y) { return uint8_t(p * 70 + x * y); });
  EXPECT_FALSE(shader.Update(second, D3DFMT_YV12, false));
  EXPECT_EQ(shader.SurfaceID(), id);
  EXPECT_EQ(rec->ImageData.RotationType, rt0);
  ExpectSurfaceHolds(rec->Surface.Get(), second);
  EXPECT_EQ(shader.GetBaseSurface().Get(), rec->Surface.Get());
}

// Only a picture of the back-buffer format lives in a render target; it is lockable, so its pictures reach it
// as any other format's do.
TEST_F(ImageShaderTest, EachFormatReadsBackEqualAfterUpdate) {
  struct TCase {
    TZRPixelFormat Code;
    D3DFORMAT Format;
    TZRSurfaceType Type;
  };
  for (const TCase c : {TCase{zrpfBGRX, D3DFMT_X8R8G8B8, stRENDERTARGET}, TCase{zrpfYV12, D3DFMT_YV12, stSURFACE},
                        TCase{zrpfYUY2, D3DFMT_YUY2, stSURFACE}}) {
    SCOPED_TRACE(c.Format);
    TZRImageShader shader(Device(), false);
    // The fourth byte of a 32-bit pixel stays 0xFF: the surface keeps X at 0xFF.
    ZRPtr<IZRImage> image = PatternImage(c.Code, 10, 6, [c](int p, int x, int y) {
      return uint8_t(c.Code == zrpfBGRX && x % 4 == 3 ? 0xFF : 17 * p + 3 * x + 29 * y);
    });
    ASSERT_TRUE(shader.Update(image, c.Format, false));
    PZRDirectXSurface rec = Mgr().GetSurface(shader.SurfaceID());
    EXPECT_EQ(rec->_Type, c.Type);
    EXPECT_EQ(rec->Format, c.Format);
    ExpectSurfaceHolds(rec->Surface.Get(), image);
  }
}

TEST_F(ImageShaderTest, AFailedBuildLeavesTheShaderInvalidWithTheDirect3DErrorName) {
  TZRImageShader shader(Device(), false);
  // Wider than any surface Direct3D makes.
  EXPECT_TRUE(shader.Update(CreateImageBySizeInPixels(zrpfYV12, 20000, 2), D3DFMT_YV12, false));
  EXPECT_FALSE(shader.Valid());
  EXPECT_EQ(shader.SurfaceID(), -1);
  EXPECT_EQ(shader.ErrorMsg(), "Error!\n\rProc: ReCreateResources()\n\rMessage: D3DERR_INVALIDCALL");
  // The next picture builds again.
  EXPECT_TRUE(shader.Update(CreateImageBySizeInPixels(zrpfYV12, 16, 16), D3DFMT_YV12, false));
  EXPECT_TRUE(shader.Valid());
}

TEST_F(ImageShaderTest, HardwarePicturesAreTakenOverOnlyFromTheDevicesAdapter) {
  ZRPtr<IDirect3DSurface9> a, b;
  ASSERT_EQ(D3D()->CreateOffscreenPlainSurface(32, 16, D3DFMT_NV12, D3DPOOL_DEFAULT, a.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  ASSERT_EQ(D3D()->CreateOffscreenPlainSurface(32, 16, D3DFMT_NV12, D3DPOOL_DEFAULT, b.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  const int32_t surfaces = Mgr().SurfaceCount();
  TZRImageShader shader(Device(), false);
  EXPECT_TRUE(shader.Update(HardwareImage(a.Get(), 32, 16, 1), D3DFMT_NV12, false));
  EXPECT_TRUE(shader.HWImage());
  EXPECT_EQ(shader.SurfaceID(), -1);
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces);

  EXPECT_TRUE(shader.Update(HardwareImage(a.Get(), 32, 16, 0), D3DFMT_NV12, false));
  EXPECT_TRUE(shader.Valid());
  ASSERT_GE(shader.SurfaceID(), 0);
  EXPECT_EQ(Surface(shader.SurfaceID()), a.Get());
  // The next picture's surface replaces it in the same record.
  const int32_t id = shader.SurfaceID();
  EXPECT_FALSE(shader.Update(HardwareImage(b.Get(), 32, 16, 0), D3DFMT_NV12, false));
  EXPECT_EQ(shader.SurfaceID(), id);
  EXPECT_EQ(Surface(id), b.Get());
}

TEST_F(ImageShaderTest, AModeChangeRebuildsAndLeavesNothingBehind) {
  const int32_t textures = Mgr().TextureCount(), surfaces = Mgr().SurfaceCount();
  {
    TZRImageShader shader(Device(), true);
    ZRPtr<IZRImage> image = CodedImage(8, 4);
    // Without shaders the picture is copied into the render-target texture.
    EXPECT_TRUE(shader.Update(image, D3DFMT_X8R8G8B8, false));
    ASSERT_GE(shader.TextureID(), 0);
    EXPECT_EQ(Mgr().GetTexture(shader.TextureID())->SurfaceID, shader.SurfaceID());
    EXPECT_EQ(PixelAt(Surface(shader.SurfaceID()), 7, 3), Coded(7, 3));

    shader.Clear(); // leaves shader mode
    EXPECT_TRUE(shader.Update(image, D3DFMT_X8R8G8B8, false));
    EXPECT_FALSE(shader.UseShader());
    EXPECT_EQ(Mgr().TextureCount(), textures);
    EXPECT_EQ(Mgr().SurfaceCount(), surfaces + 1);
    EXPECT_EQ(PixelAt(Surface(shader.SurfaceID()), 7, 3), Coded(7, 3));

    shader.ForceUseShaderMode(); // without rebuilding: the next picture of the same shape is not rebuilt
    EXPECT_FALSE(shader.Update(image, D3DFMT_X8R8G8B8, false));
  }
  {
    // The texture's level goes with the texture, and neither ID names a record afterwards.
    TZRImageShader shader(Device(), true);
    shader.Update(CodedImage(8, 4), D3DFMT_X8R8G8B8, false);
    ASSERT_GE(shader.TextureID(), 0);
    shader.ClearResources();
    EXPECT_EQ(shader.TextureID(), -1);
    EXPECT_EQ(shader.SurfaceID(), -1);
    EXPECT_EQ(shader.GetBaseSurface().Get(), nullptr);
  }
  EXPECT_EQ(Mgr().TextureCount(), textures);
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces);
}

TEST_F(ImageShaderTest, AnotherSurfaceIsCopiedInAtItsOwnShape) {
  int32_t other = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 8, 8, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, other), D3D_OK);
  Device().FillSurface(Surface(other), 0xFF123456);
  TZRImageShader shader(Device(), false);
  shader.Update(other, D3DFMT_YV12);
  EXPECT_EQ(shader.SurfaceSize(), (TSize{8, 8}));
  EXPECT_EQ(shader.SurfaceFormat(), D3DFMT_X8R8G8B8);
  EXPECT_EQ(PixelAt(Surface(shader.SurfaceID()), 7, 7), 0xFF123456u);
  shader.Update(-1, D3DFMT_YV12); // nothing
}

TEST_F(ImageShaderTest, RenderDrawsTheWholePictureOrAnEvenPixelArea) {
  TZRImageShader shader(Device(), false);
  shader.Update(CodedImage(16, 8), D3DFMT_X8R8G8B8, false);
  shader.Render(TZRDXRect(0, 0, 16, 8), false);
  EXPECT_EQ(BackBufferPixel(0, 0), Coded(0, 0));
  EXPECT_EQ(BackBufferPixel(15, 7), Coded(15, 7));
  // (8.6, 0.4, 13.4, 2.5) rounds to (9, 0, 13, 2), made even (8, 0, 12, 2): columns 8 to 11, rows 0 and 1.
  shader.Render(TZRDXRect(20, 10, 24, 12), TZRDXRect(8.6f, 0.4f, 13.4f, 2.5f), false);
  EXPECT_EQ(BackBufferPixel(20, 10), Coded(8, 0));
  EXPECT_EQ(BackBufferPixel(23, 11), Coded(11, 1));
}

TEST_F(ImageShaderTest, AStillZoomCopiesTheEvenPixelAreaAndAnswersIt) {
  Monitor(1024, 8);
  // Column x of the picture in red (high bits) and green (low bits).
  ZRPtr<IZRImage> image = PatternImage(zrpfBGRX, 1000, 2, [](int, int x, int) {
    const int channel = x % 4, pixel = x / 4;
    return uint8_t(channel == 0 ? 0 : channel == 1 ? pixel & 0xFF : channel == 2 ? pixel >> 8 : 0xFF);
  });
  TZRImageShader shader(Device(), false);
  shader.Update(image, D3DFMT_X8R8G8B8, false);
  const TZRDXRect shown =
      shader.RenderDigitalZoom(TZRDXRect(0, 0, 754, 2), TZRDXRect(0.1234f, 0, 0.8766f, 1), TSize{1000, 2}, true, false);
  EXPECT_FLOAT_EQ(shown.FLeft, 0.122f);
  EXPECT_FLOAT_EQ(shown.FRight, 0.876f);
  EXPECT_FLOAT_EQ(shown.FTop, 0.0f);
  EXPECT_FLOAT_EQ(shown.FBottom, 1.0f);
  // Pixels 122 to 875 (the even right edge 876 excluded) fill the 754 columns one to one.
  EXPECT_EQ(BackBufferPixel(0, 0), 0xFF000000u | 122u << 8);
  EXPECT_EQ(BackBufferPixel(753, 1), 0xFF000000u | 875u << 8);
  EXPECT_EQ(shader.DigitalZoomTextureID(), -1);
  // The right and bottom edges are rounded up before they are made even: 101.2 gives 102, not 100.
  const TZRDXRect up =
      shader.RenderDigitalZoom(TZRDXRect(0, 0, 102, 2), TZRDXRect(0, 0, 0.1012f, 0.6f), TSize{1000, 2}, true, false);
  EXPECT_FLOAT_EQ(up.FRight, 0.102f);
  EXPECT_FLOAT_EQ(up.FBottom, 1.0f);
}

TEST_F(ImageShaderTest, AnAnimatedZoomDrawsFromAFullSizeTextureUntilTheWholePictureIsShown) {
  TZRImageShader shader(Device(), false);
  shader.Update(Uniform(32, 16, 0xFF336699), D3DFMT_X8R8G8B8, false);
  const TZRDXRect area(0.25f, 0.25f, 0.75f, 0.75f);
  const TZRDXRect shown = shader.RenderDigitalZoom(TZRDXRect(0, 0, 20, 10), area, TSize{64, 32}, true, true);
  EXPECT_TRUE(shown == area);
  ASSERT_GE(shader.DigitalZoomTextureID(), 0);
  PZRDirectXTexture zoom = Mgr().GetTexture(shader.DigitalZoomTextureID());
  EXPECT_EQ(zoom->Width, 64u);
  EXPECT_EQ(zoom->Height, 32u);
  EXPECT_EQ(BackBufferPixel(10, 5), 0xFF336699u);
  // The same size keeps the texture.
  const int32_t id = shader.DigitalZoomTextureID();
  shader.RenderDigitalZoom(TZRDXRect(0, 0, 20, 10), area, TSize{64, 32}, true, true);
  EXPECT_EQ(shader.DigitalZoomTextureID(), id);

  shader.Update(Uniform(32, 16, 0xFF00FF00), D3DFMT_X8R8G8B8, false);
  const TZRDXRect whole(0, 0, 1, 1);
  EXPECT_TRUE(shader.RenderDigitalZoom(TZRDXRect(0, 0, 32, 16), whole, TSize{64, 32}, true, true) == whole);
  EXPECT_EQ(shader.DigitalZoomTextureID(), -1);
  EXPECT_EQ(BackBufferPixel(31, 15), 0xFF00FF00u);
}

// The zoom texture holds the area's even pixel rectangle and 2 pixels more on each side, clamped to the
// picture, so that filtering at the area's edges reads picture texels, never unwritten ones.
TEST_F(ImageShaderTest, AnAnimatedZoomCopiesTwoPixelsMoreOnEachSideClampedToThePicture) {
  struct TCase {
    TZRDXRect Area;
    TPoint FirstTexel, FirstPixel; // the zoom texture's first written texel and the picture pixel it shows
    TPoint Unwritten;              // a texel just outside the widened rectangle (x -1: none)
  };
  const TCase cases[] = {
      // Even rectangles (8, 4)-(24, 12) of the picture and (16, 8)-(48, 24) of the 64 x 32 texture, widened.
      {TZRDXRect(0.25f, 0.25f, 0.75f, 0.75f), {14, 6}, {6, 2}, {13, 5}},
      // At the picture's top-left corner the margin is clamped away.
      {TZRDXRect(0, 0, 0.5f, 0.5f), {0, 0}, {0, 0}, {-1, 0}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Area.FLeft);
    TZRImageShader shader(Device(), false);
    shader.Update(CodedImage(32, 16), D3DFMT_X8R8G8B8, false);
    shader.RenderDigitalZoom(TZRDXRect(0, 0, 20, 10), c.Area, TSize{64, 32}, true, true);
    ASSERT_GE(shader.DigitalZoomTextureID(), 0);
    IDirect3DSurface9 *zoom = Surface(Mgr().GetTexture(shader.DigitalZoomTextureID())->SurfaceID);
    EXPECT_EQ(PixelAt(zoom, c.FirstTexel.x, c.FirstTexel.y), Coded(c.FirstPixel.x, c.FirstPixel.y));
    if (c.Unwritten.x >= 0) {
      EXPECT_EQ(PixelAt(zoom, c.Unwritten.x, c.Unwritten.y) & 0xFF, 0u);
    }
  }
  // An area far outside the picture copies nothing; its edges at the ends of the integer range do not wrap.
  for (const float edge : {-1e30f, 1e30f}) {
    SCOPED_TRACE(edge);
    TZRImageShader shader(Device(), false);
    shader.Update(CodedImage(32, 16), D3DFMT_X8R8G8B8, false);
    shader.RenderDigitalZoom(TZRDXRect(0, 0, 20, 10), TZRDXRect(edge, edge, edge, edge), TSize{64, 32}, true,
                             true);
    ASSERT_GE(shader.DigitalZoomTextureID(), 0);
    IDirect3DSurface9 *zoom = Surface(Mgr().GetTexture(shader.DigitalZoomTextureID())->SurfaceID);
    EXPECT_EQ(PixelAt(zoom, 0, 0) & 0xFF, 0u);
    EXPECT_EQ(PixelAt(zoom, 63, 31) & 0xFF, 0u);
  }
}

// An original size no texture can take leaves no zoom texture: the area is copied as when still, and the
// panel shows the picture, not the textured rectangle's plain white.
TEST_F(ImageShaderTest, AnAnimatedZoomWithoutItsTextureShowsTheStillCopy) {
  TZRImageShader shader(Device(), false);
  shader.Update(Uniform(32, 16, 0xFF336699), D3DFMT_X8R8G8B8, false);
  const TSize sizes[] = {{0, 32}, {64, -32}, {INT32_MIN, INT32_MIN}, {1 << 20, 32}};
  for (const TSize &size : sizes) {
    SCOPED_TRACE(testing::Message() << size.cx << " x " << size.cy);
    Device().ClearTarget(0xFF000000);
    const TZRDXRect shown = shader.RenderDigitalZoom(TZRDXRect(0, 0, 20, 10),
                                                     TZRDXRect(0.25f, 0.25f, 0.75f, 0.75f), size, true, true);
    EXPECT_TRUE(shown == TZRDXRect(0.25f, 0.25f, 0.75f, 0.75f));
    EXPECT_EQ(shader.DigitalZoomTextureID(), -1);
    EXPECT_EQ(BackBufferPixel(10, 5), 0xFF336699u);
  }
}

TEST_F(ImageShaderTest, AZoomDrawsNothingWhenTheSceneCannotBegin) {
  TZRImageShader shader(Device(), false);
  shader.Update(Uniform(16, 8, 0xFFFFFFFF), D3DFMT_X8R8G8B8, false);
  Device().ClearTarget(0xFF000000);
  ASSERT_EQ(D3D()->BeginScene(), D3D_OK);
  const TZRDXRect area(0.5f, 0, 1, 1);
  EXPECT_TRUE(shader.RenderDigitalZoom(TZRDXRect(0, 0, 8, 8), area, TSize{16, 8}, true, false) == area);
  EXPECT_EQ(D3D()->EndScene(), D3D_OK); // the scene is still the caller's
  EXPECT_EQ(BackBufferPixel(0, 0), 0xFF000000u);
}

// With point sampling and the panel's pixel centres at a quarter of each texel, pixel (x, y) of the panel
// shows texel floor(2 u), floor(2 v) of the coordinates the fan interpolates there.
TEST_F(ImageShaderTest, QuarterTurnsShowTheTopEdgeAlongTheLeftOrRightEdge) {
  TZRImageShader shader(Device(), true);
  shader.Update(CodedImage(2, 2), D3DFMT_X8R8G8B8, false);
  Device().SetFilter(false);
  const TZRDXRect panel(-0.5f, -0.5f, 1.5f, 1.5f);
  struct TCase {
    bool Left;
    TPoint Texel[2][2]; // [y][x] of the panel
  };
  const TCase cases[] = {
      // Left: the top edge runs up the left column.
      {true, {{{1, 0}, {1, 1}}, {{0, 0}, {0, 1}}}},
      // Right: the top edge runs down the right column.
      {false, {{{0, 1}, {0, 0}}, {{1, 1}, {1, 0}}}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Left ? "left" : "right");
    Device().ClearTarget(0xFF000000);
    D3D()->BeginScene();
    SoftD3D9::SetRecording(D3D(), true);
    SoftD3D9::TakeRecordedDraws(D3D());
    c.Left ? shader.RenderTextureLeftRotated(panel) : shader.RenderTextureRightRotated(panel);
    const std::vector<SoftD3D9::TRecordedDraw> draws = SoftD3D9::TakeRecordedDraws(D3D());
    SoftD3D9::SetRecording(D3D(), false);
    D3D()->EndScene();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].FVF, ZRScreenVertexFVF);
    EXPECT_EQ(draws[0].Type, D3DPT_TRIANGLEFAN);
    EXPECT_EQ(draws[0].Stride, 28u);
    const TZRScreenVertex v0 = draws[0].Vertex<TZRScreenVertex>(0);
    EXPECT_EQ(v0.Position.z, 1.0f);
    EXPECT_EQ(v0.Position.rhw, 1.0f);
    EXPECT_EQ(v0.Color, 0xFFFFFFFFu);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        EXPECT_EQ(BackBufferPixel(x, y), Coded(c.Texel[y][x].x, c.Texel[y][x].y)) << x << "," << y;
  }
}

// A copy from another surface that runs out of memory is an upload that failed: the call does not raise, the
// image shader keeps the resources it built for that surface, and the next copy fills them.
TEST_F(ImageShaderTest, ACopyFromASurfaceThatRunsOutOfMemoryDoesNotRaise) {
  int32_t source = NewRenderTarget(8, 4);
  ASSERT_EQ(D3D()->ColorFill(Surface(source), nullptr, 0xFF336699), D3D_OK);
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    TZRImageShader picture(Device(), false);
    bool hit = false;
    {
      test_support::TFailNthAllocation f(n);
      try {
        picture.Update(source, D3DFMT_X8R8G8B8);
      } catch (const std::exception &E) {
        ADD_FAILURE() << "Update raised \"" << E.what() << "\" at allocation " << n;
      }
      hit = f.Hit();
    }
    if (picture.Valid()) {
      EXPECT_EQ(picture.SurfaceSize().cx, 8) << "at allocation " << n;
      picture.Update(source, D3DFMT_X8R8G8B8);
      EXPECT_EQ(PixelAt(picture.GetBaseSurface().Get(), 7, 3), 0xFF336699u) << "at allocation " << n;
    }
    return hit;
  });
  EXPECT_GT(failures, 0u);
  Mgr().DeleteSurface(source);
}

// An animated zoom that runs out of memory, at any allocation, either draws or raises and leaves the image
// shader as it was: its zoom texture (made for another video size, or for the whole picture) and the manager's
// records.
TEST_F(ImageShaderTest, AZoomThatRunsOutOfMemoryKeepsTheZoomTextureItHad) {
  TZRImageShader shader(Device(), false);
  shader.Update(Uniform(16, 8, 0xFF204060), D3DFMT_X8R8G8B8, false);
  const TZRDXRect part(0.25f, 0.25f, 0.75f, 0.75f), whole(0, 0, 1, 1);
  struct TStep {
    const char *Name;
    TZRDXRect Area;
    TSize Original;
  };
  for (const TStep &step : {TStep{"another video size", part, TSize{32, 16}}, TStep{"the whole picture", whole, TSize{16, 8}}}) {
    SCOPED_TRACE(step.Name);
    const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
      shader.RenderDigitalZoom(TZRDXRect(0, 0, 8, 8), part, TSize{16, 8}, true, true); // a zoom texture of 16x8
      const int32_t texture = shader.DigitalZoomTextureID();
      const int32_t textures = Mgr().TextureCount(), surfaces = Mgr().SurfaceCount();
      EXPECT_NE(texture, -1);
      bool raised = false, hit = false;
      {
        test_support::TFailNthAllocation f(n);
        try {
          shader.RenderDigitalZoom(TZRDXRect(0, 0, 8, 8), step.Area, step.Original, true, true);
        } catch (const std::bad_alloc &) {
          raised = true;
        }
        hit = f.Hit();
      }
      if (raised) {
        EXPECT_EQ(shader.DigitalZoomTextureID(), texture) << "at allocation " << n;
        EXPECT_EQ(Mgr().TextureCount(), textures) << "at allocation " << n;
        EXPECT_EQ(Mgr().SurfaceCount(), surfaces) << "at allocation " << n;
      }
      return hit;
    });
    EXPECT_GT(failures, 0u);
  }
}

// ---- Shader list -------------------------------------------------------------------------------------------------

class ImageShaderListTest : public ImageShaderTest {
protected:
  void SetUp() override {
    ImageShaderTest::SetUp();
    FDir = std::filesystem::temp_directory_path() / ("korvane-image-shader-" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir / "Data");
    SetDataFolder((FDir / "Data").string());
  }
  void TearDown() override {
    SetDataFolder("");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
    ImageShaderTest::TearDown();
  }
  void DeliverEffectFile() { std::ofstream(FDir / "Data" / ZRSharpenEffectFileName) << "technique Sharpen {}\n"; }
  // The device reports pixel shader 2.0.
  void PixelShader20() {
    FFake = std::make_unique<TFakeDirect3DScope>();
    FFake->Fake->EditCaps = [](D3DCAPS9 &ACaps) { ACaps.PixelShaderVersion = 0xFFFF0200; };
  }
  void TearDownDevice() { FDevice.reset(); }

  std::filesystem::path FDir;
  std::unique_ptr<TFakeDirect3DScope> FFake;
};

// The shader list under failed allocations: an added shader that cannot be kept goes (nothing leaks), a turn of
// the list that cannot be made leaves the order as it was.
TEST_F(ImageShaderListTest, AListThatRunsOutOfMemoryStaysAsItWas) {
  PixelShader20();
  DeliverEffectFile();
  TZRImageShader shader(Device(), false);
  auto order = [&] {
    std::vector<TZRSharpenShader *> r;
    for (int32_t i = 0; i < shader.ShaderCount(); ++i) r.push_back(shader.GetShaderByIndex(i));
    return r;
  };
  const uint64_t adds = test_support::ForEachAllocationFailure([&](uint64_t n) {
    const std::vector<TZRSharpenShader *> before = order();
    bool raised = false, hit = false;
    {
      test_support::TFailNthAllocation f(n);
      try {
        shader.AddSharpenShader(1, 0, 0);
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    }
    if (raised) EXPECT_EQ(order(), before) << "at allocation " << n;
    return hit;
  });
  EXPECT_GT(adds, 0u);
  shader.AddBlurShader();
  ASSERT_GE(shader.ShaderCount(), 2);
  const uint64_t turns = test_support::ForEachAllocationFailure([&](uint64_t n) {
    const std::vector<TZRSharpenShader *> before = order();
    bool raised = false, hit = false;
    {
      test_support::TFailNthAllocation f(n);
      try {
        shader.SetBlurShader(true);
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    }
    std::vector<TZRSharpenShader *> turned = before;
    if (!raised) std::rotate(turned.begin(), turned.begin() + 1, turned.end());
    EXPECT_EQ(order(), turned) << "at allocation " << n;
    return hit;
  });
  (void)turns;
}

// A blur shader that cannot be added (the effect file went) leaves the index of the one that was.
TEST_F(ImageShaderListTest, ABlurShaderThatIsNotAddedKeepsTheIndexOfTheOneThatWas) {
  PixelShader20();
  DeliverEffectFile();
  TZRImageShader shader(Device(), false);
  shader.AddBlurShader();
  shader.AddSharpenShader(1, 0, 0);
  ASSERT_EQ(shader.ShaderCount(), 2);
  ASSERT_EQ(shader.BlurShaderIndex(), 0);
  std::filesystem::remove(FDir / "Data" / ZRSharpenEffectFileName);
  shader.AddBlurShader();
  EXPECT_EQ(shader.ShaderCount(), 2);
  EXPECT_EQ(shader.BlurShaderIndex(), 0);
  EXPECT_EQ(shader.GetShaderByIndex(shader.BlurShaderIndex())->Type(), ZRShaderGrayBlur);
}

TEST_F(ImageShaderListTest, WithoutPixelShader20OrTheEffectFileNoShaderIsAdded) {
  DeliverEffectFile();
  TZRImageShader shader(Device(), false);
  ASSERT_LT(Device().PixelShaderVesrion(), 0xFFFF0200u);
  shader.AddSharpenShader(1, 0, 0);
  shader.AddBlurShader();
  EXPECT_EQ(shader.ShaderCount(), 0);
  EXPECT_FALSE(shader.UseShader());
  shader.ForceUseShaderMode();
  shader.RemoveSharpenShader(); // an empty list changes nothing
  EXPECT_TRUE(shader.UseShader());
  EXPECT_EQ(shader.GetShaderByIndex(0), nullptr);
}

TEST_F(ImageShaderListTest, ShadersAreAddedWithTheEffectFileButKeepEffectMinusOne) {
  PixelShader20();
  {
    TZRImageShader shader(Device(), false);
    shader.AddSharpenShader(1, 0, 0);
    EXPECT_EQ(shader.ShaderCount(), 0); // no effect file
  }
  DeliverEffectFile();
  TZRImageShader shader(Device(), false);
  shader.AddSharpenShader(1.5f, 0.2f, 0);
  ASSERT_EQ(shader.ShaderCount(), 1);
  EXPECT_TRUE(shader.UseShader());
  EXPECT_EQ(shader.GetShaderByIndex(0)->EffectID(), -1);
  EXPECT_FLOAT_EQ(shader.GetShaderByIndex(0)->Power(), 1.5f);

  // The upload draws the picture's quad into the picture texture through the first shader, without effect.
  SoftD3D9::SetRecording(D3D(), true);
  SoftD3D9::TakeRecordedDraws(D3D());
  EXPECT_TRUE(shader.Update(CodedImage(8, 4), D3DFMT_X8R8G8B8, true));
  const std::vector<SoftD3D9::TRecordedDraw> draws = SoftD3D9::TakeRecordedDraws(D3D());
  SoftD3D9::SetRecording(D3D(), false);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].FVF, ZRShaderVertexFVF);
  EXPECT_EQ(draws[0].Vertex<TZRShaderVertex>(0).Position.x, -1.0f);
  EXPECT_EQ(draws[0].Vertex<TZRShaderVertex>(0).Position.y, 1.0f);
  EXPECT_EQ(Device().RenderTargetStackCount(), 0);
  ZRPtr<IDirect3DSurface9> target;
  D3D()->GetRenderTarget(0, target.ReleaseAndGetAddressOf());
  EXPECT_EQ(target.Get(), Device().BackBuffer());

  shader.AddBlurShader();
  ASSERT_EQ(shader.ShaderCount(), 2);
  EXPECT_EQ(shader.BlurShaderIndex(), 1);
  EXPECT_EQ(shader.GetShaderByIndex(1)->Type(), ZRShaderGrayBlur);
  TZRSharpenShader *sharpen = shader.GetShaderByIndex(0);
  shader.SetBlurShader(true);
  EXPECT_EQ(shader.GetShaderByIndex(0)->Type(), ZRShaderGrayBlur);
  EXPECT_TRUE(shader.BlurShaderEnabled());
  shader.SetBlurShader(true); // the same value again undoes the move
  EXPECT_EQ(shader.GetShaderByIndex(0), sharpen);
  shader.SetSharpenShaderParams(2, 0.5f);
  EXPECT_FLOAT_EQ(sharpen->Power(), 2);
  EXPECT_FLOAT_EQ(sharpen->Threshold(), 0.5f);
  EXPECT_EQ(shader.GetShaderByIndex(2), nullptr);
  EXPECT_THROW(shader.GetShaderByIndex(-1), std::exception);

  shader.RemoveSharpenShader();
  EXPECT_EQ(shader.ShaderCount(), 1);
  EXPECT_FALSE(shader.UseShader());
  shader.Clear();
  EXPECT_EQ(shader.ShaderCount(), 0);
}

// A picture texture with alpha starts each pass transparent: what the pass leaves half transparent does not
// show the previous frame through it.
TEST_F(ImageShaderListTest, AnAlphaPictureTextureIsClearedBeforeTheShaderPass) {
  PixelShader20();
  DeliverEffectFile();
  TZRImageShader shader(Device(), false);
  shader.AddSharpenShader(1, 0, 0);
  ASSERT_EQ(shader.ShaderCount(), 1);
  shader.Update(CodedImage(8, 4), D3DFMT_A8R8G8B8, false);
  // The previous frame left the texture opaque green, and drawing since left additive blending on.
  ASSERT_EQ(D3D()->ColorFill(Surface(shader.SurfaceID()), nullptr, 0xFF00FF00), D3D_OK);
  D3D()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  D3D()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  D3D()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  shader.Update(CodedImage(8, 4), D3DFMT_A8R8G8B8, false);
  // Only the clear shows: transparent black, none of the previous frame's green.
  EXPECT_EQ(PixelAt(Surface(shader.SurfaceID()), 3, 2), 0x00000000u);
}

TEST_F(ImageShaderListTest, TheUploadDrawsThePictureThroughTheFirstShadersEffect) {
  PixelShader20();
  DeliverEffectFile();
  TEffectCompilerScope compiler;
  TZRImageShader shader(Device(), false);
  shader.AddSharpenShader(1.5f, 0.25f, 0);
  ASSERT_TRUE(compiler.Effect);
  EXPECT_EQ(compiler.Files, (std::vector<std::string>{DataFolder() + ZRSharpenEffectFileName}));
  EXPECT_TRUE(shader.Update(CodedImage(8, 4), D3DFMT_X8R8G8B8, true));
  // The picture's size and texel size, and the temporary texture the picture was copied into.
  EXPECT_EQ(compiler.Effect->Calls,
            (std::vector<std::string>{"SetFloat(boost,1.5)", "SetFloat(sharpen_noise_threshold,0.25)",
                                      "SetValue(texInc,0.125,0.25)", "SetValue(texSize,8,4)",
                                      "SetTexture(OrigTex,texture)", "SetTechnique(Sharpen)", "Begin(0)",
                                      "BeginPass(0)", "EndPass", "End"}));
}

// The zoom again and again: twice and four times in a row with the same area, and after each kind of other
// use (another area, a still zoom, a new picture of the same shape, a lost and reset device, the whole
// picture), the same area shown and the same pixels. Areas at and beyond their edges (inverted, beyond 0..1,
// of no size, infinite, no number) show a defined area and never a pixel from outside the picture.
TEST_F(ImageShaderTest, TheSameZoomEveryTimeAndAtEveryEdgeOfTheArea) {
  const TZRDXRect panel(0, 0, 32, 16), area(0.25f, 0.25f, 0.75f, 0.75f);
  auto frame = [&](bool AAnimating) {
    Device().ClearTarget(0xFF000000);
    const TZRDXRect shown = shader->RenderDigitalZoom(panel, area, TSize{64, 32}, true, AAnimating);
    std::string d = std::to_string(shown.FLeft) + "," + std::to_string(shown.FTop) + "," +
                    std::to_string(shown.FRight) + "," + std::to_string(shown.FBottom);
    for (int32_t y = 0; y < 16; y += 5)
      for (int32_t x = 0; x < 32; x += 7) d += " " + std::to_string(BackBufferPixel(x, y));
    return d;
  };
  for (bool animating : {false, true}) {
    SCOPED_TRACE(animating ? "animating" : "still");
    shader = std::make_unique<TZRImageShader>(Device(), false);
    shader->Update(CodedImage(32, 16), D3DFMT_X8R8G8B8, false);
    const std::string first = frame(animating);
    struct TEdit {
      const char *Name;
      std::function<void()> Do;
    };
    const TEdit edits[] = {
        {"nothing", [] {}},
        {"another area",
         [&] { shader->RenderDigitalZoom(panel, TZRDXRect(0, 0, 0.5f, 0.5f), TSize{64, 32}, true, animating); }},
        {"a still zoom", [&] { shader->RenderDigitalZoom(panel, area, TSize{64, 32}, true, false); }},
        {"a new picture of the same shape", [&] { shader->Update(CodedImage(32, 16), D3DFMT_X8R8G8B8, false); }},
        {"lost and reset",
         [&] {
           SoftD3D9::LoseDevice(D3D());
           ASSERT_EQ(Device().TestLost(), dxResetOk);
           shader->Update(CodedImage(32, 16), D3DFMT_X8R8G8B8, false);
         }},
        {"the whole picture",
         [&] { shader->RenderDigitalZoom(panel, TZRDXRect(0, 0, 1, 1), TSize{64, 32}, true, animating); }},
    };
    for (const TEdit &e : edits) {
      SCOPED_TRACE(e.Name);
      e.Do();
      for (int i = 0; i < 4; ++i) EXPECT_EQ(frame(animating), first) << "call " << i;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const TZRDXRect &edge : {TZRDXRect(0.75f, 0.75f, 0.25f, 0.25f), TZRDXRect(-0.5f, -0.5f, 1.5f, 1.5f),
                                  TZRDXRect(0.5f, 0.5f, 0.5f, 0.5f), TZRDXRect(-inf, -inf, inf, inf),
                                  TZRDXRect(nan, nan, nan, nan), TZRDXRect(-1e30f, 0, 1e30f, 1)}) {
      SCOPED_TRACE(testing::Message() << edge.FLeft << " " << edge.FTop << " " << edge.FRight << " " << edge.FBottom);
      Device().ClearTarget(0xFF000000);
      const TZRDXRect shown = shader->RenderDigitalZoom(panel, edge, TSize{64, 32}, true, animating);
      // Every pixel drawn shows a picture pixel (its blue byte is the picture's 0x40) or the black it was.
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x) {
          const uint32_t p = BackBufferPixel(x, y);
          EXPECT_TRUE(p == 0xFF000000u || (p & 0xFF) == 0x40) << x << "," << y << ": " << std::hex << p;
        }
      (void)TRect(shown);
    }
  }
  shader.reset();
}

} // namespace

} // namespace image_shader_test
