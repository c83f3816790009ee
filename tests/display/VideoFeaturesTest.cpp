#include <gtest/gtest.h>

#include "DisplayTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace video_features_test {
using namespace DisplayTest;

namespace {

class VideoFeaturesTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    VideoFeatures = TZRVideoFeatures{};
    AvailableFeatures = ZRAllFeatures;
  }
  void TearDown() override {
    SetDesktopBitsPerPixelForTesting(0);
    Application().SetMainForm(nullptr);
    TEngineTest::TearDown();
  }
  // The codec's parameters, with a test device that needs no owner.
  static TZRVideoFeaturesCheckParams Params(bool AShowMessages = false) {
    TZRVideoFeaturesCheckParams p;
    InitVideoFeaturesCheckParams(p, nullptr);
    p.OwnerMode = 0;
    p.ShowMessages = AShowMessages;
    return p;
  }
};

TEST_F(VideoFeaturesTest, TheSoftwareAdapterOffersEverythingTheCodecNeeds) {
  TZRVideoFeaturesCheckParams codec;
  InitVideoFeaturesCheckParams(codec, nullptr);
  EXPECT_EQ(codec.OwnerMode, 1);
  EXPECT_FALSE(codec.ShowMessages);
  EXPECT_EQ(codec.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_TRUE(codec.PreferYV12);
  EXPECT_TRUE(codec.CheckDesktop);

  SoftD3D9::SetVideoMemory(512u << 20, 300u << 20);
  EXPECT_EQ(CheckVideoFeatures(Params()), vfrNoProblem);
  SoftD3D9::SetVideoMemory(512u << 20, 512u << 20);
  const TZRVideoFeatures &vf = VideoFeatures;
  EXPECT_EQ(AvailableFeatures, ZRAllFeatures);
  EXPECT_EQ(GetUnavailableFeatureText(), "");
  // YUV pictures reach the device as off-screen surfaces that convert to the back-buffer format.
  EXPECT_TRUE(vf.YUY2Supported);
  EXPECT_TRUE(vf.YV12Supported);
  EXPECT_EQ(vf.ImageFormat, zrpfYV12);
  EXPECT_EQ(vf.ImageSurfaceFormat, D3DFMT_YV12);
  EXPECT_EQ(vf.HWImageFormat, zrpfYV12);
  EXPECT_EQ(vf.HWSurfaceFormat, 0u);
  EXPECT_EQ(vf.ImageFormats.Get(), (std::array<TZRPixelFormat, 2>{zrpfYV12, zrpfYV12}));
  EXPECT_EQ(vf.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_TRUE(vf.ClientCanMonitoring);
  EXPECT_TRUE(vf.SupportNonPow2);
  EXPECT_TRUE(vf.StencilSupported);
  EXPECT_TRUE(vf.ColorWriteSupported);
  EXPECT_TRUE(vf.CanStretchRectFromTexture);
  EXPECT_FALSE(vf.DXT1Supported);
  EXPECT_EQ(vf.PolygonDrawType, pdtStencil);
  EXPECT_EQ(vf.StrechRectFilter, uint32_t(D3DTEXF_LINEAR));
  EXPECT_EQ(vf.Blend_DestColor, uint32_t(D3DBLEND_DESTCOLOR));
  EXPECT_EQ(vf.MaxTextureSize, Point(8192, 8192));
  EXPECT_EQ(vf.MaxAnisotropy, 0);
  EXPECT_EQ(vf.VideoMemInMB, 300u);
  EXPECT_EQ(vf.TextureMemInMB, 512u);
  EXPECT_TRUE(vf.D3D9ExSupported);

  // A device made afterwards draws: valid, and its video processor would be asked for YV12.
  auto device = NewDevice();
  EXPECT_TRUE(device->Valid());
}

TEST_F(VideoFeaturesTest, A16BitDesktopMakesNoDirect3DObject) {
  int made = 0;
  SetDirect3DFactory([&made](bool) {
    ++made;
    return ZRPtr<IDirect3D9>();
  });
  SetDesktopBitsPerPixelForTesting(16);
  TDialogCapture dialogs;
  EXPECT_EQ(CheckVideoFeatures(Params(true)), vfrUnusable);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(AvailableFeatures, 0);
  EXPECT_EQ(VideoFeatures.ImageFormat, zrpfBGRX);
  EXPECT_EQ(VideoFeatures.ImageSurfaceFormat, D3DFMT_X8R8G8B8);
  ASSERT_EQ(dialogs.Texts.size(), 1u);
  EXPECT_EQ(dialogs.Texts[0].rfind("Your desktop pixel format is not supported. Please change it to 32 bit.\r\n"
                                   "So the client has highly limited monitoring functionality.",
                                   0),
            0u);
}

TEST_F(VideoFeaturesTest, SmallTexturesClearTheirFunctions) {
  struct Case {
    DWORD Width;
    TZRAvailableFeatures Mask;
  } cases[] = {{256, ZRAllFeatures & ~(zfFastZoom | zfKorviZoom | zfMovementPath)},
               {128, ZRAllFeatures & ~(zfDrawMotionInfos | zfMovementPath)},
               {512, ZRAllFeatures}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Width);
    TFakeDirect3DScope fake;
    fake.Fake->EditCaps = [w = c.Width](D3DCAPS9 &ACaps) { ACaps.MaxTextureWidth = w; };
    AvailableFeatures = ZRAllFeatures;
    EXPECT_EQ(CheckVideoFeatures(Params()), c.Width < 512 ? vfrLimited : vfrNoProblem);
    EXPECT_EQ(AvailableFeatures, c.Mask);
  }
}

// Each check that reaches Direct3D starts from every function on: what an earlier check switched off (a
// 16-bit desktop, a small texture size) does not stay off on an adapter that allows it.
TEST_F(VideoFeaturesTest, ACheckAgainStartsWithEveryFunctionOn) {
  SetDesktopBitsPerPixelForTesting(16);
  EXPECT_EQ(CheckVideoFeatures(Params()), vfrUnusable);
  EXPECT_EQ(AvailableFeatures, 0);
  SetDesktopBitsPerPixelForTesting(32);
  EXPECT_EQ(CheckVideoFeatures(Params()), vfrNoProblem);
  EXPECT_EQ(AvailableFeatures, ZRAllFeatures);
  EXPECT_EQ(GetUnavailableFeatureText(), "");
  {
    TFakeDirect3DScope fake;
    fake.Fake->EditCaps = [](D3DCAPS9 &ACaps) { ACaps.MaxTextureWidth = 128; };
    EXPECT_EQ(CheckVideoFeatures(Params()), vfrLimited);
  }
  // Only what the adapter itself costs is off.
  {
    TFakeDirect3DScope fake;
    fake.Fake->EditCaps = [](D3DCAPS9 &ACaps) { ACaps.MaxTextureWidth = 256; };
    EXPECT_EQ(CheckVideoFeatures(Params()), vfrLimited);
    EXPECT_EQ(AvailableFeatures, ZRAllFeatures & ~(zfFastZoom | zfKorviZoom | zfMovementPath));
  }
}

TEST_F(VideoFeaturesTest, WithoutYUVSurfacesPicturesAreRGB) {
  TFakeDirect3DScope fake;
  fake.Fake->RefusedFormats = {D3DFMT_YUY2, D3DFMT_YV12};
  TDialogCapture dialogs;
  EXPECT_EQ(CheckVideoFeatures(Params(true)), vfrLimited);
  EXPECT_FALSE(VideoFeatures.YUY2Supported);
  EXPECT_EQ(VideoFeatures.ImageFormat, zrpfBGRX);
  EXPECT_EQ(VideoFeatures.ImageSurfaceFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(AvailableFeatures, ZRAllFeatures); // software conversion: slower, nothing switched off
  ASSERT_EQ(dialogs.Texts.size(), 1u);
  EXPECT_NE(dialogs.Texts[0].find("Hardware color conversion is not supported."), std::string::npos);
  EXPECT_NE(dialogs.Texts[0].find("The client program can emulate this imperfections"), std::string::npos);
}

TEST_F(VideoFeaturesTest, PreferenceBetweenYV12AndYUY2) {
  TZRVideoFeaturesCheckParams p = Params();
  p.PreferYV12 = false;
  CheckVideoFeatures(p);
  EXPECT_EQ(VideoFeatures.ImageFormat, zrpfYUY2);
  EXPECT_EQ(VideoFeatures.ImageSurfaceFormat, D3DFMT_YUY2);
  p.PreferYV12 = true;
  TFakeDirect3DScope fake;
  fake.Fake->RefusedFormats = {D3DFMT_YV12};
  CheckVideoFeatures(p);
  EXPECT_EQ(VideoFeatures.ImageFormat, zrpfYUY2);
}

TEST_F(VideoFeaturesTest, HardwareDecodingGivesNV12) {
  TZRDirectXHooks hooks;
  hooks.CreateGPUDecoderDevice = [](int32_t, IDirect3D9 *, IDirect3DDevice9 *) -> ZRPtr<IInterface> {
    return ZRPtr<IInterface>(new TInterfacedObject());
  };
  SetDirectXHooks(hooks);
  CheckVideoFeatures(Params());
  EXPECT_EQ(VideoFeatures.HWImageFormat, zrpfNV12);
  EXPECT_EQ(VideoFeatures.HWSurfaceFormat, D3DFMT_NV12);
  EXPECT_EQ(VideoFeatures.ImageFormats.Get(), (std::array<TZRPixelFormat, 2>{zrpfYV12, zrpfNV12}));
}

TEST_F(VideoFeaturesTest, NoOwnerNoTestDevice) {
  VideoFeatures.VideoMemInMB = 7;
  VideoFeatures.TextureMemInMB = 8;
  VideoFeatures.HWImageFormat = 3;
  // A value the test device would not leave (this adapter has no hardware decoder).
  VideoFeatures.HWSurfaceFormat = D3DFMT_NV12;
  TZRVideoFeaturesCheckParams p = Params();
  p.OwnerMode = 1;
  CheckVideoFeatures(p);
  EXPECT_EQ(VideoFeatures.VideoMemInMB, 7u);
  EXPECT_EQ(VideoFeatures.TextureMemInMB, 8u);
  EXPECT_EQ(VideoFeatures.HWImageFormat, 3);
  EXPECT_EQ(VideoFeatures.HWSurfaceFormat, D3DFMT_NV12);

  // With a main form the test device is made for it.
  TCustomForm main(nullptr, Rect(0, 0, 800, 600));
  Application().SetMainForm(&main);
  CheckVideoFeatures(p);
  EXPECT_EQ(VideoFeatures.TextureMemInMB, 512u);
  EXPECT_EQ(VideoFeatures.HWImageFormat, zrpfYV12);
  EXPECT_EQ(VideoFeatures.HWSurfaceFormat, 0u);
}

TEST_F(VideoFeaturesTest, SeriousFailuresAreReportedAndSwitchEverythingOff) {
  struct Case {
    const char *Name;
    std::function<void(TFakeDirect3D &)> Break;
    std::string Text;
  } cases[] = {
      {"no hardware rasterisation", [](TFakeDirect3D &F) { F.EditCaps = [](D3DCAPS9 &C) { C.DevCaps = 0; }; },
       "Cannot support hardware rasterization."},
      {"test device fails", [](TFakeDirect3D &F) { F.CreateDeviceResult = D3DERR_NOTAVAILABLE; },
       "Also, this serious error(s) occurred during initialization:\r\n\r\n  \xE2\x80\xA2 Cannot create Direct3D. "
       "(D3DERR_NOTAVAILABLE)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeDirect3DScope fake;
    c.Break(*fake.Fake);
    AvailableFeatures = ZRAllFeatures;
    TDialogCapture dialogs;
    EXPECT_EQ(CheckVideoFeatures(Params(true)), vfrUnusable);
    EXPECT_EQ(AvailableFeatures, 0);
    ASSERT_EQ(dialogs.Texts.size(), 1u);
    EXPECT_EQ(dialogs.Texts[0].rfind("Your videocard does not support the following features:\r\n", 0), 0u);
    EXPECT_NE(dialogs.Texts[0].find(c.Text), std::string::npos);
    EXPECT_NE(dialogs.Texts[0].find("So the client has highly limited monitoring functionality."), std::string::npos);
  }

  // Without Direct3D at all the mask stays as it was.
  SetDirect3DFactory([](bool) { return ZRPtr<IDirect3D9>(); });
  AvailableFeatures = ZRAllFeatures & ~zfMovementPath;
  TDialogCapture dialogs;
  EXPECT_EQ(CheckVideoFeatures(Params(true)), vfrUnusable);
  EXPECT_EQ(AvailableFeatures, ZRAllFeatures & ~zfMovementPath);
  EXPECT_EQ(dialogs.Texts, std::vector<std::string>{"Cannot create Direct3D."});
}

TEST_F(VideoFeaturesTest, LimitationsNameTheFunctionsTheyCost) {
  TFakeDirect3DScope fake;
  fake.Fake->EditCaps = [](D3DCAPS9 &C) { C.TextureCaps |= D3DPTEXTURECAPS_POW2; };
  SoftD3D9::SetAvailableTextureMem(16u << 20);
  TDialogCapture dialogs;
  EXPECT_EQ(CheckVideoFeatures(Params(true)), vfrLimited);
  SoftD3D9::SetAvailableTextureMem(512u << 20);
  EXPECT_FALSE(VideoFeatures.SupportNonPow2);
  EXPECT_EQ(AvailableFeatures, ZRAllFeatures & ~(zfFastZoom | zfKorviZoom | zfDrawMotionInfos | zfMovementPath |
                                                  zfMultipleLayouts));
  ASSERT_EQ(dialogs.Texts.size(), 1u);
  const std::string &t = dialogs.Texts[0];
  EXPECT_NE(t.find("\r\n  \xE2\x80\xA2 Cannot support non power of 2 textures."), std::string::npos);
  EXPECT_NE(t.find("There is not enough video memory to use multiple layouts"), std::string::npos);
  EXPECT_NE(t.find("So the client program is unable to use the following function(s):\r\n" +
                   GetUnavailableFeatureText()),
            std::string::npos);
}

TEST_F(VideoFeaturesTest, UnavailableFeatureText) {
  AvailableFeatures = ZRAllFeatures;
  EXPECT_EQ(GetUnavailableFeatureText(), "");
  AvailableFeatures = ZRAllFeatures & ~zfMovementPath;
  EXPECT_EQ(GetUnavailableFeatureText(), "\r\n  \xE2\x80\xA2 Movement path");
  AvailableFeatures = ZRAllFeatures & ~zfFastZoom;
  EXPECT_EQ(GetUnavailableFeatureText(), "\r\n  \xE2\x80\xA2 FastZoom");
}

// The values the check takes, at and beside their edges: the adapter's texture widths and heights, its
// anisotropy, its texture and video memory, the owner modes and back-buffer formats of the caller, and the
// mask's bits beside the nine functions. Each row gives the record and mask the rules name, with the whole
// value range of a caps field kept (never turned negative).
TEST_F(VideoFeaturesTest, ValuesAtAndBesideTheirEdges) {
  // A small monitor keeps the test devices' screen-size back buffers small.
  SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 64, 48, true}});
  struct TCapsRow {
    const char *Name;
    DWORD Width, Height, Anisotropy;
    TZRAvailableFeatures Mask;
    TPoint Size;
    int32_t MaxAnisotropy;
  } caps[] = {
      {"width 0", 0, 0, 0, ZRAllFeatures & ~(zfDrawMotionInfos | zfMovementPath), {0, 0}, 0},
      {"width 255", 255, 8192, 0, ZRAllFeatures & ~(zfDrawMotionInfos | zfMovementPath), {255, 8192}, 0},
      {"width 256", 256, 1, 0, ZRAllFeatures & ~(zfFastZoom | zfKorviZoom | zfMovementPath), {256, 1}, 0},
      {"width 511", 511, 8192, 0, ZRAllFeatures & ~(zfFastZoom | zfKorviZoom | zfMovementPath), {511, 8192}, 0},
      {"width 512, height 0", 512, 0, 0, ZRAllFeatures, {512, 0}, 0},
      {"largest sides", UINT32_MAX, UINT32_MAX, 0, ZRAllFeatures, {INT32_MAX, INT32_MAX}, 0},
      {"sides one past the integer range", 0x80000000u, 0x80000000u, 0, ZRAllFeatures, {INT32_MAX, INT32_MAX}, 0},
      {"anisotropy 16", 8192, 8192, 16, ZRAllFeatures, {8192, 8192}, 16},
      {"largest anisotropy", 8192, 8192, UINT32_MAX, ZRAllFeatures, {8192, 8192}, INT32_MAX},
  };
  for (const TCapsRow &r : caps) {
    SCOPED_TRACE(r.Name);
    TFakeDirect3DScope fake;
    fake.Fake->EditCaps = [&r](D3DCAPS9 &C) {
      C.MaxTextureWidth = r.Width;
      C.MaxTextureHeight = r.Height;
      C.MaxAnisotropy = r.Anisotropy;
      C.TextureFilterCaps |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    };
    AvailableFeatures = ZRAllFeatures;
    TZRVideoFeaturesCheckParams p = Params();
    p.OwnerMode = 2; // the adapter's caps alone: no test device
    EXPECT_EQ(CheckVideoFeatures(p), r.Mask == ZRAllFeatures ? vfrNoProblem : vfrLimited);
    EXPECT_EQ(AvailableFeatures, r.Mask);
    EXPECT_EQ(VideoFeatures.MaxTextureSize, r.Size);
    EXPECT_EQ(VideoFeatures.MaxAnisotropy, r.MaxAnisotropy);
  }

  // Texture memory: 32 MiB is enough for several layouts, a byte less is not; video memory in whole MiB.
  struct TMemoryRow {
    UINT Texture;
    DWORD Video;
    bool Layouts;
    uint32_t TextureMB, VideoMB;
  } memory[] = {{0, 0, false, 0, 0},
                {0x2000000 - 1, (1u << 20) - 1, false, 31, 0},
                {0x2000000, 1u << 20, true, 32, 1},
                {UINT32_MAX, UINT32_MAX, true, 4095, 4095}};
  for (const TMemoryRow &m : memory) {
    SCOPED_TRACE(m.Texture);
    SoftD3D9::SetAvailableTextureMem(m.Texture);
    SoftD3D9::SetVideoMemory(UINT32_MAX, m.Video);
    AvailableFeatures = ZRAllFeatures;
    EXPECT_EQ(CheckVideoFeatures(Params()), m.Layouts ? vfrNoProblem : vfrLimited);
    EXPECT_EQ((AvailableFeatures & zfMultipleLayouts) != 0, m.Layouts);
    EXPECT_EQ(VideoFeatures.TextureMemInMB, m.TextureMB);
    EXPECT_EQ(VideoFeatures.VideoMemInMB, m.VideoMB);
  }
  SoftD3D9::SetAvailableTextureMem(512u << 20);
  SoftD3D9::SetVideoMemory(512u << 20, 512u << 20);

  // Owner modes: 0 makes the test device without an owner; every other mode needs a form, and without one
  // the device's values stay as they were.
  for (uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(255)}) {
    SCOPED_TRACE(int(mode));
    VideoFeatures.TextureMemInMB = 7;
    TZRVideoFeaturesCheckParams p = Params();
    p.OwnerMode = mode;
    EXPECT_EQ(CheckVideoFeatures(p), vfrNoProblem);
    EXPECT_EQ(VideoFeatures.TextureMemInMB, mode == 0 ? 512u : 7u);
  }

  // Back-buffer formats: those the adapter renders to pass, one it cannot render to costs the functions that
  // need render targets, and is recorded as given.
  struct TFormatRow {
    D3DFORMAT Format;
    TZRVideoFeaturesResult Result;
    TZRAvailableFeatures Mask;
  } formats[] = {
      {D3DFMT_X8R8G8B8, vfrNoProblem, ZRAllFeatures},
      {D3DFMT_A8R8G8B8, vfrNoProblem, ZRAllFeatures},
      {D3DFMT_DXT1, vfrLimited, ZRAllFeatures & ~(zfFastZoom | zfKorviZoom | zfDragImages | zfImagePreviews | zfMovementPath)},
      {D3DFORMAT(0xFFFFFFFF), vfrLimited,
       ZRAllFeatures & ~(zfFastZoom | zfKorviZoom | zfDragImages | zfImagePreviews | zfMovementPath)},
  };
  for (const TFormatRow &f : formats) {
    SCOPED_TRACE(f.Format);
    TZRVideoFeaturesCheckParams p = Params();
    p.BackBufferFormat = f.Format;
    p.OwnerMode = 2; // no test device: it would take the back-buffer format
    AvailableFeatures = ZRAllFeatures;
    EXPECT_EQ(CheckVideoFeatures(p), f.Result);
    EXPECT_EQ(AvailableFeatures, f.Mask);
    EXPECT_EQ(VideoFeatures.BackBufferFormat, f.Format);
  }

  // The mask's bits beside the nine functions name nothing.
  for (TZRAvailableFeatures mask : {TZRAvailableFeatures(0xFFFF), TZRAvailableFeatures(0xFE00 | ZRAllFeatures)}) {
    AvailableFeatures = mask;
    EXPECT_EQ(GetUnavailableFeatureText(), "");
  }
  AvailableFeatures = 0xFE00;
  std::string all;
  for (const char *name : ZRFeatureNames) all += std::string("\r\n  \xE2\x80\xA2 ") + name;
  EXPECT_EQ(GetUnavailableFeatureText(), all);
}

// The dialog that reports the problems is the check's last step, after every value is written: a dialog
// handler that raises passes its exception on with the record and the mask whole (the test device and the
// Direct3D object let go), and one that runs the check again from inside leaves what a single check leaves.
TEST_F(VideoFeaturesTest, DialogHandlersThatRaiseOrCheckAgain) {
  SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 64, 48, true}});
  SoftD3D9::SetAvailableTextureMem(16u << 20); // limited: no room for several layouts
  auto snapshot = [] {
    const TZRVideoFeatures &vf = VideoFeatures;
    return std::to_string(AvailableFeatures) + " " + std::to_string(vf.TextureMemInMB) + " " +
           std::to_string(vf.ImageFormat) + " " + std::to_string(vf.HWImageFormat) + " " +
           std::to_string(vf.MaxTextureSize.Get().x) + " " + std::to_string(int(vf.PolygonDrawType.Get()));
  };
  AvailableFeatures = ZRAllFeatures;
  ASSERT_EQ(CheckVideoFeatures(Params()), vfrLimited);
  const std::string once = snapshot();

  for (const char *kind : {"raises", "checks again"}) {
    SCOPED_TRACE(kind);
    VideoFeatures = TZRVideoFeatures{};
    AvailableFeatures = ZRAllFeatures;
    int dialogs = 0;
    const bool raises = std::string(kind) == "raises";
    TMessageDlgSink old = SetMessageDlgSink([&](const std::string &, TMsgDlgType, TMsgDlgButtons) -> TModalResult {
      ++dialogs;
      if (raises) throw Exception("dialog handler");
      EXPECT_EQ(CheckVideoFeatures(Params(false)), vfrLimited);
      return mrOk;
    });
    bool raised = false;
    try {
      EXPECT_EQ(CheckVideoFeatures(Params(true)), vfrLimited);
    } catch (const Exception &) {
      raised = true;
    }
    SetMessageDlgSink(old);
    EXPECT_EQ(raised, raises);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(snapshot(), once);
  }
  // Where the check stops early (a 16-bit desktop, no Direct3D), the handler's exception leaves the values
  // those steps name.
  SetDesktopBitsPerPixelForTesting(16);
  TMessageDlgSink old = SetMessageDlgSink([](const std::string &, TMsgDlgType, TMsgDlgButtons) -> TModalResult {
    throw Exception("dialog handler");
  });
  AvailableFeatures = ZRAllFeatures;
  EXPECT_THROW(CheckVideoFeatures(Params(true)), Exception);
  EXPECT_EQ(AvailableFeatures, 0);
  EXPECT_EQ(VideoFeatures.ImageFormat, zrpfBGRX);
  SetDesktopBitsPerPixelForTesting(0);
  SetDirect3DFactory([](bool) { return ZRPtr<IDirect3D9>(); });
  AvailableFeatures = ZRAllFeatures;
  EXPECT_THROW(CheckVideoFeatures(Params(true)), Exception);
  EXPECT_EQ(AvailableFeatures, ZRAllFeatures);
  SetMessageDlgSink(old);
  SetDirect3DFactory(nullptr);
  SoftD3D9::SetAvailableTextureMem(512u << 20);
}

} // namespace

} // namespace video_features_test
