/*
 * Checks the small records and free functions the display code builds on: quad and circle
 * vertices, viewport conversion, a picture's colour facts, the error ring and the render-target
 * stack entry. Most tests compute a value and compare it with numbers worked out by hand. The
 * error ring is shared state that outlives a test, so the tests that count its lines flush it
 * first and only then start capturing the debug log. Reported lines wait in the ring until the
 * tenth one or a flush writes them out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <new>

extern "C" {
#include <libavutil/frame.h>
}

#include "DisplayTestUtil.h"
#include "display/ZRDirectX.h"
#include "runtime/ZRSysUtils.h"
#include "tests/AllocFailureCore.h"

// A procedure that reports a failure as the engine's own do, the report being its last call: hidden and
// never inlined.
namespace display_error_names {
// Inlined, this procedure would have no frame of its own, and
// ErrorLineNamesTheReporterAndItsCaller expects its name beside the caller's. Hidden visibility
// keeps the name out of the dynamic symbol table, so the lookup has to find it another way.
__attribute__((noinline, visibility("hidden"))) void Reporter() { LogDirectXError(D3DERR_INVALIDCALL); }
} // namespace display_error_names

namespace {

TEST(RecordsTest, ScreenQuadCornersInDrawingOrder) {
  const auto q = MakeScreenQuad(TZRDXRect(10, 20, 30, 60), {0, 0}, {1, 0}, {1, 1}, {0, 1}, 1, 2, 3, 4, 0.5f);
  // The corners run clockwise from the top left: (10,20), (30,20), (30,60), (10,60). Texture pairs
  // and colours are passed in the same order.
  const float xs[4] = {10, 30, 30, 10}, ys[4] = {20, 20, 60, 60};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(q[size_t(i)].Position.x, xs[i]);
    EXPECT_EQ(q[size_t(i)].Position.y, ys[i]);
    EXPECT_EQ(q[size_t(i)].Position.z, 0.5f);
    EXPECT_EQ(q[size_t(i)].Position.rhw, 1.0f);
    EXPECT_EQ(q[size_t(i)].Color, uint32_t(i + 1));
  }
  EXPECT_EQ(q[2].Texture.u, 1);
  EXPECT_EQ(q[3].Texture.v, 1);
  const auto t = MakeScreenQuad_T(TZRDXRect(10, 20, 30, 60), {0, 0}, {1, 0}, {1, 1}, {0, 1}, 0, 0, 0, 0, 2);
  EXPECT_EQ(t[2].Position.x, 30);
  EXPECT_EQ(t[2].Position.z, 2);
}

TEST(RecordsTest, CircleTablesEndWithASpareVertex) {
  const TZRScreenVertexList c = MakeCircleVertices(20);
  ASSERT_EQ(c.size(), 21u);
  EXPECT_FLOAT_EQ(c[0].Position.x, 1);
  // Twenty points are 18 degrees apart, so index 5 is at 90 degrees and index 10 at 180. The
  // cosine of a rounded right angle is not exactly 0, hence the absolute tolerance.
  EXPECT_NEAR(c[5].Position.x, 0, 1e-6);
  EXPECT_FLOAT_EQ(c[5].Position.y, 1);
  EXPECT_EQ(c[5].Position.rhw, 1.0f);
  EXPECT_NEAR(c[10].Position.x, -1, 1e-6);
  // The spare vertex is all zero, not a repeat of the first point, which would have x = 1.
  EXPECT_EQ(c[20].Position.x, 0);
  EXPECT_EQ(c[20].Position.rhw, 0);
  EXPECT_EQ(c[20].Color, 0u);
  EXPECT_EQ(MakeCircleVertices_T(20).size(), 21u);
  const TZRScreenVertexList_T3 c3 = MakeCircleVertices_T3(4);
  ASSERT_EQ(c3.size(), 5u);
  EXPECT_FLOAT_EQ(c3[1].Position.y, 1);
}

TEST(RecordsTest, ViewportConversions) {
  const D3DVIEWPORT9 v = ViewportFromRect(Rect(5, 5, 5, 5));
  EXPECT_EQ(v.Width, 0u);
  EXPECT_EQ(v.Height, 0u);
  EXPECT_EQ(v.MaxZ, 1.0f);
  const D3DVIEWPORT9 w = ViewportFromRect(Rect(10, 20, 110, 70));
  EXPECT_EQ(w.Width, 100u);
  EXPECT_EQ(w.Height, 50u);
  // The way back adds the size to the origin: 10 + 100 = 110 and 20 + 50 = 70.
  const TZRDXRect r = DXRectFromViewport(w);
  EXPECT_EQ(r.FRight, 110);
  EXPECT_EQ(r.FBottom, 70);
}

TEST(RecordsTest, ImageDataFollowsThePicturesColourSpace) {
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfYV12, 8, 8);
  image->SetRotateType(rt90);
  image->GetAVFrame()->color_range = AVCOL_RANGE_JPEG;
  image->GetAVFrame()->colorspace = AVCOL_SPC_BT709;
  TZRAdditionalImageData d;
  d.FillFromImage(image);
  EXPECT_EQ(d.RotationType, rt90);
  // Full range is stored as 1 and limited range, below, as 2. The output range is 2 here although
  // the input is full range.
  EXPECT_EQ(d.ColorSpaceData.InputRange, 1u);
  EXPECT_EQ(d.ColorSpaceData.InputTransferMatrix, 1u);
  EXPECT_EQ(d.ColorSpaceData.OutputRange, 2u);
  EXPECT_EQ(d.ColorSpaceData.OutputTransferMatrix, 1u);

  image->GetAVFrame()->color_range = AVCOL_RANGE_MPEG;
  image->GetAVFrame()->colorspace = AVCOL_SPC_UNSPECIFIED;
  d.ColorSpaceData.FillFromImage(image);
  EXPECT_EQ(d.ColorSpaceData.InputRange, 2u);
  EXPECT_EQ(d.ColorSpaceData.InputTransferMatrix, 2u);
  EXPECT_EQ(d.ColorSpaceData.OutputTransferMatrix, 2u);

  image->GetAVFrame()->colorspace = AVCOL_SPC_SMPTE240M;
  d.ColorSpaceData.FillFromImage(image);
  EXPECT_EQ(d.ColorSpaceData.InputTransferMatrix, 3u);

  // Nil changes nothing; the defaults are unknown input and studio output.
  d.FillFromImage(nullptr);
  EXPECT_EQ(d.RotationType, rt90);
  d.SetDefaults();
  EXPECT_EQ(d.RotationType, rt0);
  EXPECT_EQ(d.ColorSpaceData.InputRange, 0u);
  EXPECT_EQ(d.ColorSpaceData.OutputRange, 2u);
}

TEST(RecordsTest, ErrorRingWritesTenLinesAtTheTenthCall) {
  FlushDirectXErrors();
  DisplayTest::TDebugLog capture;
  for (int i = 0; i < 9; ++i) LogDirectXError(D3DERR_INVALIDCALL);
  EXPECT_TRUE(capture.Matching("DirectX Error.").empty());
  EXPECT_EQ(DirectXErrorCount(), 9);
  LogDirectXError(D3DERR_OUTOFVIDEOMEMORY);
  const auto lines = capture.Matching("DirectX Error. Proc = ");
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_NE(lines[0].find("; Msg = D3DERR_INVALIDCALL"), std::string::npos);
  EXPECT_NE(lines[9].find("; Msg = D3DERR_OUTOFVIDEOMEMORY"), std::string::npos);
  EXPECT_EQ(DirectXErrorCount(), 0);

  // The ring starts again after writing out, so this line stays unseen until the flush brings the
  // total to 11.
  LogDirectXError(E_FAIL);
  EXPECT_EQ(capture.Matching("DirectX Error.").size(), 10u);
  FlushDirectXErrors();
  EXPECT_EQ(capture.Matching("DirectX Error.").size(), 11u);
}

// The tenth line writes the ring out; when that cannot allocate, the line raises and the ring stays within its
// ten slots (the next line neither writes past them nor is lost count of) and writes out at a later line.
TEST(RecordsTest, ErrorRingThatCannotWriteOutStaysInItsSlots) {
  FlushDirectXErrors();
  DisplayTest::TDebugLog capture;
  uint64_t failed = 0;
  // Each round fills the ring to nine lines and lets the nth allocation of the tenth call fail.
  // The first n that the call never reaches ends the loop.
  for (uint64_t n = 1;; ++n) {
    while (DirectXErrorCount() < 9) LogDirectXError(D3DERR_INVALIDCALL);
    bool hit = false;
    {
      // The guard covers the tested call alone, so that refilling the ring and reporting a failure
      // can allocate normally.
      test_support::TFailNthAllocation fail(n);
      try {
        LogDirectXError(D3DERR_OUTOFVIDEOMEMORY);
      } catch (const std::bad_alloc &) {
      }
      hit = fail.Hit();
    }
    ASSERT_LT(DirectXErrorCount(), 10) << "allocation " << n;
    if (!hit) break;
    ++failed;
  }
  EXPECT_GT(failed, 0u);
  FlushDirectXErrors();
}

TEST(RecordsTest, ErrorLineNamesTheReporterAndItsCaller) {
  // The symbol information has to be loaded before the report, or the line could not name its
  // procedures.
  InitCallStackInfo();
  ASSERT_TRUE(CallStackInfoAvailable());
  FlushDirectXErrors();
  DisplayTest::TDebugLog capture;
  display_error_names::Reporter();
  FlushDirectXErrors();
  const auto lines = capture.Matching("DirectX Error. ");
  ASSERT_EQ(lines.size(), 1u);
  // Only the end of the line is compared, with the caller before the reporter. The test macro
  // builds the class name from the suite and test names, so renaming this test changes the
  // expected text.
  EXPECT_TRUE(lines[0].ends_with("; DirectX Error. Proc = (anonymous namespace)::"
                                 "RecordsTest_ErrorLineNamesTheReporterAndItsCaller_Test::TestBody \\ "
                                 "display_error_names::Reporter; Msg = D3DERR_INVALIDCALL"))
      << lines[0];
}

TEST(RecordsTest, RenderTargetStackEntryHoldsItsSurfaces) {
  ZRPtr<IDirect3DDevice9> device = DisplayTest::MakeSmallDevice();
  ASSERT_TRUE(device);
  ZRPtr<IDirect3DSurface9> rt;
  ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, 0, 0, FALSE, rt.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  IDirect3DSurface9 *raw = rt.Get();
  // AddRef returns the new count, so one less is the count before it; the Release that follows
  // undoes the probe.
  const int32_t before = raw->AddRef() - 1;
  raw->Release();
  {
    TZRRTStackItem item(rt, nullptr);
    EXPECT_EQ(item.Surface().Get(), raw);
    EXPECT_FALSE(item.Depth());
    EXPECT_EQ(raw->AddRef() - 1, before + 1);
    raw->Release();
  }
  EXPECT_EQ(raw->AddRef() - 1, before);
  raw->Release();
}

} // namespace
