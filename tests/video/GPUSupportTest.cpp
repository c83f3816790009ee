// Hardware decoding: the policy, the device attachment and format choice, the VAAPI device on a machine
// without one, the driver-date rule and the management queries; and a decoder on a stand-in hardware device
// that fails once, after which it decodes in software for good.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include "display/ZRDirectX.h"
#include "display/ZRDisplayRegistration.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/SoftD3D9.h"
#include "tests/AllocFailure.h"
#include "tests/video/VideoFixtures.h"
#include "video/AVCodec54.h"
#include "video/ZRGPUSupport.h"
#include "video/ZRMPEG4VideoDecoder.h"
#include "video/ZRWMIAccess.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace gpu_support_test {
using namespace videotest;

namespace {

// A hardware device for tests: ffmpeg decodes in software, and each picture is moved into an NV12 surface of
// a software Direct3D device, as a real device's pictures are. One chosen decode fails.
class TFakeGPUDevice : public TZRGPUDecoderDevice {
public:
  TFakeGPUDevice(IDirect3DDevice9 *ADevice, int AFailingDecode) : FD3D(ADevice), FFailingDecode(AFailingDecode) {
    FDeviceType = AV_HWDEVICE_TYPE_VAAPI;
    FPixelFormat = zrpfNV12;
    FSupportedFormats = {vfZRLibH264, vfH264, vfHEVC};
  }
  AVBufferRef *GetDevice() override {
    ++Attached;
    return nullptr;
  }
  int32_t DecodePacket(AVCodecContext *ACodecCtx, AVFrame *AFrame, int32_t &AGotPicture, const void *AData,
                       int32_t ASize) override {
    if (++Decodes == FFailingDecode) {
      AGotPicture = 0;
      return AVERROR_EXTERNAL;
    }
    AVFrame *software = av_frame_alloc();
    int32_t status = ::DecodePacket(ACodecCtx, software, AGotPicture, AData, ASize);
    if (status >= 0 && AGotPicture > 0 && !CopyFrameToHWSurface(FD3D.Get(), software, AFrame)) status = AVERROR(EIO);
    av_frame_free(&software);
    return status;
  }
  // The next decode on the device fails.
  void FailNextDecode() { FFailingDecode = Decodes + 1; }
  void CreateDevice(int32_t, IDirect3D9 *, IDirect3DDevice9 *) override {}
  void ReleaseDeviceObjects(AVBufferRef *) override {}

  int Attached = 0;
  int Decodes = 0;

private:
  ZRPtr<IDirect3DDevice9> FD3D;
  int FFailingDecode;
};

// The stand-in the display engine made for its device, and the decode it is to fail.
TFakeGPUDevice *gFake = nullptr;
int gFailingDecode = 0;
ZRPtr<IInterface> MakeFake(int32_t, IDirect3D9 *, IDirect3DDevice9 *ADevice) {
  gFake = new TFakeGPUDevice(ADevice, gFailingDecode);
  return ZRPtr<IInterface>(static_cast<IInterface *>(static_cast<IZRGPUDecoderDevice *>(gFake)));
}
ZRPtr<IInterface> MakeNone(int32_t, IDirect3D9 *, IDirect3DDevice9 *) { return nullptr; }

// The display engine with the adapter's features, as the codec's start-up leaves them.
class GPU : public ::testing::Test {
protected:
  void SetUp() override {
    TZRGPUSupport::Init(false);
    InitGPUDisplaySide();
    FSavedFeatures = VideoFeatures;
    FSavedHooks = GetDirectXHooks();
    VideoFeatures.ImageFormat = zrpfYV12;
    VideoFeatures.HWImageFormat = zrpfNV12;
    SoftD3D9::ResetMonitors();
    CreateDirectXEngine();
    gFake = nullptr;
    gFailingDecode = 0;
  }
  void TearDown() override {
    DestroyDirectXEngine();
    SetDirectXHooks(FSavedHooks);
    VideoFeatures = FSavedFeatures;
    TZRGPUSupport::Init(false);
  }
  // The engine's device of adapter 0, its decoder device made by AMaker.
  TZRDirectX *EngineDevice(ZRPtr<IInterface> (*AMaker)(int32_t, IDirect3D9 *, IDirect3DDevice9 *)) {
    TZRDirectXHooks hooks = FSavedHooks;
    hooks.CreateGPUDecoderDevice = AMaker;
    SetDirectXHooks(hooks);
    DirectXManager->CreateDirectX(0, nullptr, false);
    return DirectXManager->GetDirectXByMonitorIndex(0);
  }
  // GPU present and switched on by the user, as the library's start-up and menu leave it.
  static void SwitchOn() {
    TZRGPUSupport::GPUPresent = true;
    TZRGPUSupport::UseGPU = true;
  }

  TZRVideoFeatures FSavedFeatures;
  TZRDirectXHooks FSavedHooks;
};

struct H264 {
  std::vector<Packet> Packets = ReadPackets("h264.h264");
  std::vector<std::string> Sums = ReadFrameMD5("h264.md5");
  Bytes Frame(size_t i) const { return CustomFrameBytes(vfH264, 320, 240, Packets[i].Data); }
};

TZRImageRequest HardwareRequest() { return MakeImageRequest(1, zrpfNV12, false, true, true, 0); }

// The MD5 of a hardware picture's content, read back through the CPU copy.
std::string HardwareMD5(const ZRPtr<IZRImage> &AImage) {
  TZRImageRequest request = HardwareRequest();
  request.TargetPixelFormat = zrpfYV12;
  return PictureMD5(AImage->ConvertHWImage(request, nullptr));
}

TZRAVCodecVideoDecoder *DecoderOf(const ZRPtr<IZRVideoFrame> &AFrame, TZRPixelFormat AFormat) {
  return dynamic_cast<TZRAVCodecVideoDecoder *>(AFrame->GetDecoder(AFormat, 0, false).Get());
}

} // namespace

// ---- Policy ----------------------------------------------------------------------------------------------------

TEST_F(GPU, CanUseDecoderNeedsEverySwitch) {
  struct Case {
    bool Present, Enabled, Use, Usable;
    TZRPixelFormat Format, HWFormat;
    bool Result;
  } cases[] = {
      {true, false, true, true, 9, 9, true},   {true, true, false, true, 9, 9, true},
      {true, false, false, true, 9, 9, false}, {false, true, true, true, 9, 9, false},
      {true, true, true, false, 9, 9, false},  {true, true, true, true, 8, 9, false},
      {true, true, true, true, 9, 8, false},
  };
  for (const Case &c : cases) {
    TZRGPUSupport::GPUPresent = c.Present;
    TZRGPUSupport::Enabled = c.Enabled;
    TZRGPUSupport::UseGPU = c.Use;
    TZRGPUSupport::GPUUsable = c.Usable;
    VideoFeatures.HWImageFormat = c.HWFormat;
    EXPECT_EQ(TZRGPUSupport::CanUseDecoder(c.Format), c.Result)
        << c.Present << c.Enabled << c.Use << c.Usable << " " << c.Format << "/" << c.HWFormat;
  }
  EXPECT_TRUE(TZRGPUSupport::IsUsageBelowLimit());
  EXPECT_FALSE(TZRGPUSupport::IsUsageBelowLimit(0.3));
  EXPECT_TRUE(TZRGPUSupport::IsUsageBelowLimit(0.29));
  TZRGPUSupport::Enabled = true;
  ZRPtr<IZRData> saved = TZRGPUSupport::SaveToZRData();
  EXPECT_TRUE(saved->ReadBoolean("Enabled", false));
  TZRGPUSupport::LoadFromZRData(NewZRData());
  EXPECT_FALSE(TZRGPUSupport::Enabled);
  TZRGPUSupport::LoadFromZRData(saved);
  EXPECT_TRUE(TZRGPUSupport::Enabled);
  EXPECT_EQ(TZRGPUSupport::GetPixelFormatsByType(AV_HWDEVICE_TYPE_DXVA2),
            std::vector<AVPixelFormat>{AV_PIX_FMT_DXVA2_VLD});
  EXPECT_TRUE(TZRGPUSupport::GetPixelFormatsByType(AV_HWDEVICE_TYPE_DRM).empty());
  EXPECT_FALSE(TZRGPUSupport::CreateDecoder(vfMPEG4, zrpfNV12));
  EXPECT_EQ(TZRGPUSupport::CreateDecoder(vfHEVC, zrpfNV12)->GetVideoFormat(), vfHEVC);
}

TEST_F(GPU, SetupOnlyForTheDeviceFormats) {
  EngineDevice(&MakeFake);
  ASSERT_NE(gFake, nullptr);
  EXPECT_EQ(GPUDecoderDeviceOfAdapter(0).Get(), static_cast<IZRGPUDecoderDevice *>(gFake));
  VideoFeatures.ImageFormat = zrpfBGRX;
  AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
  TZRPixelFormat format = zrpfNV12;
  EXPECT_EQ(TZRGPUSupport::SetupDecoder(0, vfMPEG4, format, ctx), AV_HWDEVICE_TYPE_NONE);
  EXPECT_EQ(format, zrpfBGRX);
  EXPECT_EQ(ctx->get_format, avcodec_default_get_format);
  format = zrpfNV12;
  EXPECT_EQ(TZRGPUSupport::SetupDecoder(1, vfH264, format, ctx), AV_HWDEVICE_TYPE_NONE);
  EXPECT_EQ(format, zrpfBGRX);
  // A device format asked for in a pixel format the device does not make.
  format = zrpfYV12;
  EXPECT_EQ(TZRGPUSupport::SetupDecoder(0, vfH264, format, ctx), AV_HWDEVICE_TYPE_NONE);
  EXPECT_EQ(format, zrpfBGRX);
  format = zrpfNV12;
  EXPECT_EQ(TZRGPUSupport::SetupDecoder(0, vfH264, format, ctx), AV_HWDEVICE_TYPE_VAAPI);
  EXPECT_EQ(format, zrpfNV12);
  EXPECT_EQ(ctx->get_format, &TZRGPUSupport::GetHWFormat);
  avcodec_free_context(&ctx);
  // Without an adapter the engine can draw on, the software format is planar YUV 4:2:0, so that pictures
  // still come.
  for (TZRPixelFormat found : {zrpfNone, zrpfGray8, zrpfNV12}) {
    VideoFeatures.ImageFormat = found;
    EXPECT_EQ(SoftwareImageFormat(), zrpfYV12) << found;
  }
  VideoFeatures.ImageFormat = zrpfYUY2;
  EXPECT_EQ(SoftwareImageFormat(), zrpfYUY2);
}

TEST_F(GPU, FormatChoiceFallsBackToSoftware) {
  AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
  ctx->hw_device_ctx = av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VAAPI);
  ASSERT_NE(ctx->hw_device_ctx, nullptr);
  const AVPixelFormat offered[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  EXPECT_EQ(TZRGPUSupport::GetHWFormat(ctx, offered), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(ctx->hw_device_ctx, nullptr);
  const std::vector<std::string> log = TZRGPUSupport::GetLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "GetFormat: no format found, fallback to sw decode");
  avcodec_free_context(&ctx);
}

TEST_F(GPU, TheFormatChoiceRaisesNothingWhenMemoryRunsOut) {
  // ffmpeg calls the format choice from its C code: when memory runs out it still answers the software
  // format and drops the device, losing at most its log lines. The device's format is offered for a picture
  // larger than its frame, so that the surfaces are refused (and logged) before any device is touched.
  TZRPictureLimit limit = TZRPictureLimit::ForFrame(64, 48);
  const AVPixelFormat offered[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  auto choose = [&](uint64_t AFailing) {
    AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
    ctx->hw_device_ctx = av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VAAPI);
    InstallPictureLimit(ctx, &limit);
    ctx->width = 1920;
    ctx->height = 1080;
    AVPixelFormat chosen = AV_PIX_FMT_NONE;
    bool raised = false, hit = false;
    {
      test_support::TFailNthAllocation f(AFailing);
      try {
        chosen = TZRGPUSupport::GetHWFormat(ctx, offered);
      } catch (...) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_FALSE(raised) << AFailing;
    EXPECT_EQ(chosen, AV_PIX_FMT_YUV420P) << AFailing;
    EXPECT_EQ(ctx->hw_device_ctx, nullptr) << AFailing;
    avcodec_free_context(&ctx);
    return hit;
  };
  EXPECT_GT(test_support::ForEachAllocationFailure(choose), 0u);
  TZRGPUSupport::Init(false);
  choose(0);
  const std::vector<std::string> expected = {"CreateHWSurfaces: picture larger than its frame.",
                                             "GetFormat: no format found, fallback to sw decode"};
  EXPECT_EQ(TZRGPUSupport::GetLog(), expected);
}

TEST_F(GPU, TheEngineAsksForADecoderDeviceUnlessSwitchedOff) {
  // The hook the display engine's start list installs tries to make a VAAPI device while the GPU is usable (or
  // decoding is enabled by settings), unless the environment switches hardware decoding off.
  InitGPUDisplaySide();
  const auto hook = GetDirectXHooks().CreateGPUDecoderDevice;
  ASSERT_NE(hook, nullptr);
  TZRDirectX *engine = EngineDevice(&MakeNone);
  // No engine device for another adapter: no decoder device either.
  EXPECT_FALSE(GPUDecoderDeviceOfAdapter(3));
  const char *saved = std::getenv("KORVANE_NO_HW_DECODE");
  const std::string savedValue = saved ? saved : "";
  struct Case {
    const char *Off;
    bool Enabled, Usable, SwitchedOff, Attempt;
  } cases[] = {
      {nullptr, false, true, false, true}, {"0", false, true, false, true},      {"", false, true, false, true},
      {"1", false, true, true, false},     {"yes", true, true, true, false},     {nullptr, false, false, false, false},
      {nullptr, true, false, false, true},
  };
  for (const Case &c : cases) {
    const std::string name = std::string(c.Off ? c.Off : "unset") + (c.Enabled ? " enabled" : "") +
                             (c.Usable ? " usable" : "");
    TZRGPUSupport::Init(c.Enabled);
    TZRGPUSupport::GPUUsable = c.Usable;
    if (c.Off)
      setenv("KORVANE_NO_HW_DECODE", c.Off, 1);
    else
      unsetenv("KORVANE_NO_HW_DECODE");
    EXPECT_EQ(HardwareDecodingSwitchedOff(), c.SwitchedOff) << name;
    const ZRPtr<IInterface> device = hook(0, engine->D3D9(), engine->D3DDevice());
    const std::vector<std::string> log = TZRGPUSupport::GetLog();
    if (!c.Attempt) {
      EXPECT_FALSE(device) << name;
      EXPECT_TRUE(log.empty()) << name;
      EXPECT_EQ(TZRGPUSupport::GPUUsable, c.Usable) << name;
      continue;
    }
    ASSERT_FALSE(log.empty()) << name;
    EXPECT_EQ(log.front(), "av_hwdevice_ctx_create...") << name;
    // A device where the machine has one; without one the GPU is unusable from now on.
    if (!device) {
      EXPECT_FALSE(TZRGPUSupport::GPUUsable) << name;
    } else if (!c.Enabled) {
      EXPECT_TRUE(TZRGPUSupport::GPUUsable) << name;
    }
  }
  if (saved)
    setenv("KORVANE_NO_HW_DECODE", savedValue.c_str(), 1);
  else
    unsetenv("KORVANE_NO_HW_DECODE");
}

TEST_F(GPU, NoVAAPIDeviceMakesTheGPUUnusable) {
  TZRDirectX *engine = EngineDevice(&MakeNone);
  IDirect3D9 *d3d9 = engine->D3D9();
  IDirect3DDevice9 *d3dDevice = engine->D3DDevice();
  EXPECT_FALSE(CreateGPUDecoderDevice(AV_HWDEVICE_TYPE_CUDA, 0, d3d9, d3dDevice));
  EXPECT_TRUE(TZRGPUSupport::GPUUsable);
  ZRPtr<IZRGPUDecoderDevice> device = CreateGPUDecoderDevice(AV_HWDEVICE_TYPE_DXVA2, 0, d3d9, d3dDevice);
  if (device) GTEST_SKIP() << "this machine has a VAAPI device";
  EXPECT_FALSE(TZRGPUSupport::GPUUsable);
  const std::vector<std::string> log = TZRGPUSupport::GetLog();
  EXPECT_EQ(log, (std::vector<std::string>{"av_hwdevice_ctx_create...", "av_hwdevice_ctx_create fail."}));
  // Every later attempt gives nil at once, unless GPU decoding is enabled by settings.
  EXPECT_FALSE(CreateGPUDecoderDevice(AV_HWDEVICE_TYPE_VAAPI, 0, d3d9, d3dDevice));
  EXPECT_EQ(TZRGPUSupport::GetLog().size(), 2u);
  TZRGPUSupport::Enabled = true;
  EXPECT_FALSE(CreateGPUDecoderDevice(AV_HWDEVICE_TYPE_VAAPI, 0, d3d9, d3dDevice));
  EXPECT_EQ(TZRGPUSupport::GetLog().size(), 4u);
}

TEST_F(GPU, DriverDateRule) {
  TDebugLog log;
  // Unknown: looked up (the management query finds nothing here) and accepted.
  EXPECT_TRUE(TZRGPUSupport::GPUDriverUpToDate());
  EXPECT_TRUE(log.Contains("[GPU] Cannot detected video driver date for "));
  const std::string version = TZRGPUSupport::DriverVersion();
  // The software adapter's version quad, 0x0009000000000001, most significant part first.
  EXPECT_EQ(version, "9.0.0.1");

  const TDateTime now = UTCTimeToLocalDateTime(UTCNow());
  struct Case {
    double DaysAgo;
    bool Acceptable;
  } cases[] = {{1095, true},
               {1096, false},
               {10, true},
               {-30, true},
               {4000, false},
               // Too far back for a count of milliseconds, and dates that name no time or lie past any end.
               {1e20, false},
               {std::numeric_limits<double>::max(), false},
               {std::numeric_limits<double>::infinity(), false},
               {-std::numeric_limits<double>::infinity(), true},
               {std::numeric_limits<double>::quiet_NaN(), true}};
  for (const Case &c : cases) {
    TZRGPUSupport::DriverDate = now - c.DaysAgo;
    EXPECT_EQ(TZRGPUSupport::GPUDriverUpToDate(), c.Acceptable) << c.DaysAgo;
  }
  VideoFeatures.HWImageFormat = zrpfYV12;
  EXPECT_FALSE(TZRGPUSupport::IsGPUPresent());

  // A controller of the adapter's driver version gives the date, whatever the letter case.
  const struct VersionCase {
    std::string Mine, Controller;
    bool Matches;
  } versions[] = {
      {version, version, true},
      {version, "0.0.0.1", false},
      {"31.0.101.4Ab2", "31.0.101.4aB2", true},
      {"31.0.101.4Ab2", "31.0.101.4Ac2", false},
      {"31.0.101.4Ab2", "31.0.101.4Ab", false},
  };
  for (const VersionCase &c : versions) {
    TZRGPUSupport::SetDriverVersion(c.Mine);
    TZRGPUSupport::DriverDate = 0;
    TWMIObject controller{{{"DriverVersion", OleVariant::Of(c.Controller)},
                           {"DriverDate", OleVariant::Of("20190315000000.000000-000")}}};
    TZRGPUSupport::EnumVideoControllers(controller);
    EXPECT_EQ(TZRGPUSupport::DriverDate, c.Matches ? 43539.0 : 0.0) << c.Mine << " / " << c.Controller;
  }
}

TEST(WMIAccess, QueriesFailWithoutAService) {
  int visits = 0;
  auto visitor = [&](const TWMIObject &) { ++visits; };
  // The test main started the video units as a program's main does: in a program the access object exists.
  // (This platform has no management service, so that object's queries answer False whatever they ask; the
  // driver-date rule's test sees what that does to its caller.)
  EXPECT_TRUE(TZRWMIAccess::HasInstance());
  // Once the unit has ended there is none, and a query fails without reaching an object.
  TZRWMIAccess::DoneUnit();
  EXPECT_FALSE(TZRWMIAccess::HasInstance());
  EXPECT_FALSE(TZRWMIAccess::Select(visitor, nsCmi, "SELECT * FROM Win32_VideoController"));
  // A library's start makes none.
  TZRWMIAccess::InitUnit(true);
  EXPECT_FALSE(TZRWMIAccess::HasInstance());
  TZRWMIAccess::DoneUnit();
  // Back as the test main left it.
  TZRWMIAccess::InitUnit(false);
  EXPECT_TRUE(TZRWMIAccess::HasInstance());
  EXPECT_EQ(visits, 0);

  EXPECT_EQ(TZRWMIAccess::VarDateTimeNull(OleVariant::Null()), 0);
  EXPECT_EQ(TZRWMIAccess::VarDateTimeNull(OleVariant::Of("20190315000000.000000+000")), 43539.0);
  EXPECT_DOUBLE_EQ(TZRWMIAccess::VarDateTimeNull(OleVariant::Of("20190315120000.000000+060")), 43539.5);
  EXPECT_EQ(TZRWMIAccess::VarDateTimeNull(OleVariant::Of("2019")), 0);
  EXPECT_EQ(TZRWMIAccess::VarDateTimeNull(OleVariant::Of("20191315000000.000000+000")), 0);
}

TEST_F(GPU, QueriesAtTheBoundaries) {
  // Pixel-format codes at and beside the hardware code, usages at the ends of the doubles, and every device
  // type: only the hardware code may be decoded on the GPU, only a usage below 0.3 is below the limit, and
  // only the four hardware types name pixel formats.
  SwitchOn();
  TZRGPUSupport::GPUUsable = true;
  for (int32_t code : {INT32_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255, INT32_MAX})
    EXPECT_EQ(TZRGPUSupport::CanUseDecoder(code), code == zrpfNV12) << code;
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Usage {
    double Value;
    bool Below;
  } usages[] = {{nan, false},  {-inf, true}, {-DBL_MAX, true}, {-0.0, true}, {0, true},  {0.29999999, true},
                {0.3, false}, {std::nextafter(0.3, 1.0), false}, {1, false},     {DBL_MAX, false}, {inf, false}};
  for (const Usage &u : usages) EXPECT_EQ(TZRGPUSupport::IsUsageBelowLimit(u.Value), u.Below) << u.Value;
  // Every type and the one past the last (the type's values run to the next power of two).
  for (int type = AV_HWDEVICE_TYPE_NONE; type <= int(AV_HWDEVICE_TYPE_VULKAN) + 1; ++type) {
    std::vector<AVPixelFormat> expected;
    if (type == AV_HWDEVICE_TYPE_CUDA) expected = {AV_PIX_FMT_CUDA};
    if (type == AV_HWDEVICE_TYPE_DXVA2) expected = {AV_PIX_FMT_DXVA2_VLD};
    if (type == AV_HWDEVICE_TYPE_QSV) expected = {AV_PIX_FMT_QSV};
    if (type == AV_HWDEVICE_TYPE_VAAPI) expected = {AV_PIX_FMT_VAAPI};
    EXPECT_EQ(TZRGPUSupport::GetPixelFormatsByType(AVHWDeviceType(type)), expected) << type;
  }
  for (int32_t format : {INT32_MIN, -1, 0, 5, 6, 7, 0x7FFF, 0x8000, 0x8001, 0x8002, 0x8003, 0x8007, 0x8008, 0x8009,
                         0x800A, INT32_MAX}) {
    ZRPtr<IZRVideoDecoder> decoder = TZRGPUSupport::CreateDecoder(format, zrpfNV12);
    EXPECT_EQ(bool(decoder), format == vfZRLibH264 || format == vfH264 || format == vfHEVC) << format;
  }
}

TEST_F(GPU, SetupAtTheBoundaries) {
  // Adapters, video formats and pixel formats at and beside the ones the device takes: only adapter 0 (the one
  // with a device), the three device formats and the device's pixel format attach it; every other call leaves
  // the context alone and gives the software format. The same call twice and four times answers the same.
  EngineDevice(&MakeFake);
  ASSERT_NE(gFake, nullptr);
  VideoFeatures.ImageFormat = zrpfBGRX;
  for (int32_t adapter : {INT32_MIN, -1, 0, 1, 255, INT32_MAX})
    for (int32_t video : {INT32_MIN, -1, 0, 5, 6, 7, 0x7FFF, 0x8001, 0x8002, 0x8003, 0x8008, 0x8009, INT32_MAX})
      for (int32_t pixel : {-1, 8, 9, 10, INT32_MAX}) {
        SCOPED_TRACE(::testing::Message() << adapter << " " << video << " " << pixel);
        const bool attached = adapter == 0 && (video == vfZRLibH264 || video == vfH264 || video == vfHEVC) &&
                              pixel == zrpfNV12;
        for (int time = 0; time < (adapter == 0 && pixel == 9 ? 4 : 1); ++time) {
          AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
          TZRPixelFormat format = pixel;
          EXPECT_EQ(TZRGPUSupport::SetupDecoder(adapter, video, format, ctx),
                    attached ? AV_HWDEVICE_TYPE_VAAPI : AV_HWDEVICE_TYPE_NONE);
          EXPECT_EQ(format, attached ? zrpfNV12 : zrpfBGRX);
          EXPECT_EQ(ctx->get_format == &TZRGPUSupport::GetHWFormat, attached);
          avcodec_free_context(&ctx);
        }
      }
  // Without a codec context nothing is attached.
  TZRPixelFormat format = zrpfNV12;
  EXPECT_EQ(TZRGPUSupport::SetupDecoder(0, vfH264, format, nullptr), AV_HWDEVICE_TYPE_NONE);
  EXPECT_EQ(format, zrpfBGRX);
}

TEST(WMIAccess, DateTimesAtTheBoundaries) {
  // Management date-time texts at the ends of each field: a text that names no date (a day the month lacks, a
  // field out of range, a short or broken text) gives 0; the last instants of a day, a month and a leap day
  // are their dates.
  struct Case {
    const char *Text;
    double Days; // since 1899-12-30, 0 for none
  } cases[] = {
      {"20190315000000.000000+000", 43539.0},
      {"20190315000000.500000+000", 43539.0 + 0.5 / 86400.0},
      {"20190315000000.999999+000", 43539.0 + 0.999999 / 86400.0},
      {"20190315000000.12a456+000", 0},
      {"20190228235959.000000+000", 43524.0 + 86399.0 / 86400.0},
      {"20190229000000.000000+000", 0},
      {"20200229000000.000000+000", 43890.0},
      {"19000229000000.000000+000", 0},
      {"20000229000000.000000+000", 36585.0},
      {"20190431000000.000000+000", 0},
      {"20191231000000.000000+000", 43830.0},
      {"20191232000000.000000+000", 0},
      {"20190001000000.000000+000", 0},
      {"20191301000000.000000+000", 0},
      {"20190100000000.000000+000", 0},
      {"20190101240000.000000+000", 0},
      {"20190101006000.000000+000", 0},
      {"20190101000060.000000+000", 0},
      {"18991230000000.000000+000", 0},
      {"18991231000000.000000+000", 1.0},
      {"2019031500000", 0},
      {"2019-3-15000000.000000+000", 0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(TZRWMIAccess::VarDateTimeNull(OleVariant::Of(c.Text)), c.Days) << c.Text;
  EXPECT_EQ(TZRWMIAccess::VarDateTimeNull(OleVariant()), 0);
  // A namespace beside the three, asked twice: no answer and no visit.
  int visits = 0;
  for (int time = 0; time < 2; ++time)
    for (int ns : {3, 255})
      EXPECT_FALSE(TZRWMIAccess::Select([&](const TWMIObject &) { ++visits; }, TWmiNamespace(ns), "SELECT 1"));
  EXPECT_EQ(visits, 0);
}

// ---- Decoding on the device ------------------------------------------------------------------------------------

TEST_F(GPU, AHardwareFailureSendsTheDecoderToSoftwareForGood) {
  SwitchOn();
  const H264 s;
  ASSERT_EQ(s.Packets.size(), 30u);
  // The fifth decode on the device fails: frame 4 of the first group.
  gFailingDecode = 5;
  EngineDevice(&MakeFake);
  TFakeGPUDevice *fake = gFake;
  ASSERT_NE(fake, nullptr);

  ChainBuilder builder;
  std::vector<ZRPtr<IZRVideoFrame>> frames;
  for (size_t i = 0; i < s.Packets.size(); ++i) {
    frames.push_back(builder.Add(s.Frame(i), s.Packets[i].Key));
    ZRPtr<IZRImage> image;
    const std::string error = RaisedMessage([&] { image = frames[i]->GetImageByRequest(HardwareRequest(), nullptr); });
    if (i < 4) {
      ASSERT_TRUE(image) << i;
      EXPECT_TRUE(image->IsHWImage()) << i;
      EXPECT_EQ(image->GetHWAdapter(), 0);
      EXPECT_EQ(HardwareMD5(image), s.Sums[i]) << i;
    } else if (i == 4) {
      EXPECT_EQ(error, "Unable to decode video frame");
    } else if (i < 10) {
      // Decoded on top of the lost frame: lost too.
      EXPECT_EQ(error, "Unable to decode videoframe") << i;
    } else {
      ASSERT_TRUE(image) << i << " " << error;
      EXPECT_FALSE(image->IsHWImage()) << i;
      EXPECT_EQ(image->GetPixelFormat(), zrpfYV12) << i;
      EXPECT_EQ(PictureMD5(image), s.Sums[i]) << i;
    }
  }
  // The device was set up once and never used again after its failure.
  EXPECT_EQ(fake->Attached, 1);
  EXPECT_EQ(fake->Decodes, 5);
  TZRAVCodecVideoDecoder *decoder = DecoderOf(frames.back(), zrpfNV12);
  ASSERT_NE(decoder, nullptr);
  EXPECT_TRUE(decoder->ForceSWMode());
  EXPECT_EQ(decoder->HWDeviceType(), AV_HWDEVICE_TYPE_NONE);
  // Opened at creation, afresh for the hardware, and once more for software at the first key frame after the
  // failure; not again at the key frame after that.
  EXPECT_EQ(decoder->ContextOpenCount(), 3);
  EXPECT_TRUE(TZRGPUSupport::GPUUsable);
}

TEST_F(GPU, APictureLargerThanItsFrameFailsInHardwareAsInSoftware) {
  // Frame 4 carries a 1920 x 1080 picture under the stream's 320 x 240 header: the decoder on the device
  // fails it as it fails damage (software from then on), and the next key frame decodes.
  SwitchOn();
  const H264 s;
  EngineDevice(&MakeFake);
  ASSERT_NE(gFake, nullptr);
  ChainBuilder builder;
  for (size_t i = 0; i < 12; ++i) {
    const Bytes frame = i == 4 ? CustomFrameBytes(vfH264, 320, 240, ReadPackets("hd.h264").at(0).Data) : s.Frame(i);
    ZRPtr<IZRVideoFrame> f = builder.Add(frame, s.Packets[i].Key);
    ZRPtr<IZRImage> image;
    const std::string error = RaisedMessage([&] { image = f->GetImageByRequest(HardwareRequest(), nullptr); });
    if (i == 4) {
      EXPECT_EQ(error, "Unable to decode video frame");
    } else if (i > 4 && i < 10) {
      EXPECT_EQ(error, "Unable to decode videoframe") << i;
    } else {
      ASSERT_TRUE(image) << i << " " << error;
      EXPECT_EQ(image->IsHWImage(), i < 4) << i;
      EXPECT_EQ(i < 4 ? HardwareMD5(image) : PictureMD5(image), s.Sums[i]) << i;
    }
  }
}

TEST_F(GPU, WithoutADeviceTheDecoderDecodesInSoftware) {
  SwitchOn();
  const H264 s;
  // No decoder device for the adapter, and in a second round no adapter the engine can use: pictures come
  // either way.
  EngineDevice(&MakeNone);
  for (bool engine : {true, false}) {
    if (!engine) VideoFeatures.ImageFormat = VideoFeatures.HWImageFormat = zrpfNone;
    ChainBuilder builder;
    ZRPtr<IZRVideoFrame> last;
    for (size_t i = 0; i < s.Packets.size(); ++i) {
      last = builder.Add(s.Frame(i), s.Packets[i].Key);
      TZRImageRequest request = HardwareRequest();
      request.TargetDirectXAdapter = 0;
      ZRPtr<IZRImage> image = last->GetImageByRequest(request, nullptr);
      ASSERT_TRUE(image) << i;
      EXPECT_EQ(image->GetPixelFormat(), zrpfYV12);
      EXPECT_EQ(PictureMD5(image), s.Sums[i]) << i;
    }
    TZRAVCodecVideoDecoder *decoder = DecoderOf(last, zrpfNV12);
    ASSERT_NE(decoder, nullptr);
    // With an engine one attempt to set up the device, which finds none; without one no attempt.
    EXPECT_EQ(decoder->ContextOpenCount(), engine ? 3 : 1) << engine;
  }
}

TEST_F(GPU, RotationAndDeinterlacingKeepTheDecoderInSoftware) {
  SwitchOn();
  const H264 s;
  EngineDevice(&MakeFake);
  TFakeGPUDevice *fake = gFake;
  ASSERT_NE(fake, nullptr);
  TZRAcquirePerformance perf = TZRAcquirePerformance::New(vfH264, SIZE{320, 240}, 25, 2, true);

  ZRPtr<IZRVideoDecoder> rotating = CreateVideoDecoder(dkH264, zrpfNV12, 1);
  rotating->SetTargetDirectXAdapter(0);
  ZRPtr<IZRImage> turned = rotating->DecodeFrame(MemOfBytes(s.Packets[0].Data), rt90, &perf);
  ASSERT_TRUE(turned);
  EXPECT_FALSE(turned->IsHWImage());
  EXPECT_EQ(turned->GetWidth(), 240);

  ZRPtr<IZRVideoDecoder> deinterlacing = CreateVideoDecoder(dkH264Deinterlaced, zrpfNV12, 1);
  deinterlacing->SetTargetDirectXAdapter(0);
  ZRPtr<IZRImage> woven = deinterlacing->DecodeFrame(MemOfBytes(s.Packets[0].Data), rt0, &perf);
  ASSERT_TRUE(woven);
  EXPECT_FALSE(woven->IsHWImage());
  EXPECT_EQ(fake->Attached, 0);

  // Upright and progressive on the same device: hardware.
  ZRPtr<IZRVideoDecoder> plain = CreateVideoDecoder(dkH264, zrpfNV12, 1);
  plain->SetTargetDirectXAdapter(0);
  EXPECT_TRUE(plain->DecodeFrame(MemOfBytes(s.Packets[0].Data), rt0, &perf)->IsHWImage());
  EXPECT_EQ(fake->Attached, 1);
}

TEST_F(GPU, TheDecoderAnswersEveryCallInEveryMode) {
  // The ffmpeg decoder's modes: fresh (nothing decoded), on the device (a key frame decoded there), and back in
  // software for good (the device failed a key frame). Each call is made on a decoder freshly brought into the
  // mode; each row says what the picture is and which mode the decoder is in afterwards.
  SwitchOn();
  const H264 s;
  enum TMode { Fresh, Hardware, FellBack };
  enum TCall { KeyUpright, KeyTurned, Delta, KeyWithoutAdapter };
  enum TResult { HWPicture, SWPicture, Raises };
  struct Case {
    TMode Mode;
    TCall Call;
    TResult Result;
    bool OnDeviceAfter; // the decoder decodes on the device afterwards
  } cases[] = {
      {Fresh, KeyUpright, HWPicture, true},      {Fresh, KeyTurned, SWPicture, false},
      {Fresh, Delta, Raises, false},             {Fresh, KeyWithoutAdapter, SWPicture, false},
      {Hardware, KeyUpright, HWPicture, true},   {Hardware, KeyTurned, SWPicture, false},
      {Hardware, Delta, HWPicture, true},        {Hardware, KeyWithoutAdapter, SWPicture, false},
      {FellBack, KeyUpright, SWPicture, false},  {FellBack, KeyTurned, SWPicture, false},
      {FellBack, Delta, Raises, false},          {FellBack, KeyWithoutAdapter, SWPicture, false},
  };
  const Bytes key = s.Packets.at(0).Data, delta = s.Packets.at(1).Data;
  ASSERT_TRUE(s.Packets[0].Key);
  // The decoders open without slice threads, which only saves time here (the modes do not depend on them).
  const TOneCore oneCore;
  ASSERT_FALSE(s.Packets[1].Key);
  EngineDevice(&MakeFake);
  TFakeGPUDevice *fake = gFake;
  ASSERT_NE(fake, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.Mode << ", call " << c.Call);
    if (c.Mode == FellBack) fake->FailNextDecode();
    const int attached = fake->Attached;
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkH264, zrpfNV12, 1);
    auto *impl = dynamic_cast<TZRAVCodecVideoDecoder *>(decoder.Get());
    decoder->SetTargetDirectXAdapter(0);
    TZRAcquirePerformance keyPerf = TZRAcquirePerformance::New(vfH264, SIZE{320, 240}, 25, 2, true);
    TZRAcquirePerformance deltaPerf = TZRAcquirePerformance::New(vfH264, SIZE{320, 240}, 25, 2, false);
    if (c.Mode != Fresh) {
      const std::string error = RaisedMessage([&] { decoder->DecodeFrame(MemOfBytes(key), rt0, &keyPerf); });
      ASSERT_EQ(error, c.Mode == FellBack ? "Unable to decode video frame" : "");
    }
    EXPECT_EQ(impl->ForceSWMode(), c.Mode == FellBack);
    ZRPtr<IZRImage> image;
    std::string error;
    switch (c.Call) {
    case KeyUpright: error = RaisedMessage([&] { image = decoder->DecodeFrame(MemOfBytes(key), rt0, &keyPerf); }); break;
    case KeyTurned: error = RaisedMessage([&] { image = decoder->DecodeFrame(MemOfBytes(key), rt90, &keyPerf); }); break;
    case Delta: error = RaisedMessage([&] { image = decoder->DecodeFrame(MemOfBytes(delta), rt0, &deltaPerf); }); break;
    case KeyWithoutAdapter:
      decoder->SetTargetDirectXAdapter(-1);
      error = RaisedMessage([&] { image = decoder->DecodeFrame(MemOfBytes(key), rt0, &keyPerf); });
      break;
    }
    switch (c.Result) {
    case HWPicture:
      ASSERT_TRUE(image) << error;
      EXPECT_TRUE(image->IsHWImage());
      EXPECT_EQ(HardwareMD5(image), s.Sums[c.Call == Delta ? 1 : 0]);
      break;
    case SWPicture:
      ASSERT_TRUE(image) << error;
      EXPECT_FALSE(image->IsHWImage());
      EXPECT_EQ(image->GetPixelFormat(), zrpfYV12);
      EXPECT_EQ(image->GetWidth(), c.Call == KeyTurned ? 240 : 320);
      if (c.Call != KeyTurned) EXPECT_EQ(PictureMD5(image), s.Sums[0]);
      break;
    case Raises:
      EXPECT_FALSE(image);
      EXPECT_EQ(error, "Unable to decode video frame");
      break;
    }
    EXPECT_EQ(impl->HWDeviceType() != AV_HWDEVICE_TYPE_NONE, c.OnDeviceAfter);
    EXPECT_EQ(impl->ForceSWMode(), c.Mode == FellBack);
    // A decoder that fell back never goes to the device again.
    if (c.Mode == FellBack) EXPECT_EQ(fake->Attached, attached + 1);
  }
}

} // namespace gpu_support_test
