// The DXVA2 video processor on the stand-in's fake services: its set-up log, its blit state, and the device's
// copies through it; without a service (production) the device keeps the plain stretch.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "RenderTargetTestUtil.h"
#include "display/ZRDXVAVideoProcessor.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace video_processor_test {
using namespace DisplayTest;
using SoftD3D9::TFakeVideoProcessorDevice;
using SoftD3D9::TFakeVideoService;

namespace {

// The set-up log prints a candidate's GUID in text form, so this value comes back digit for digit
// in the expected lines of the "three bad candidates" case.
const TGUID kOtherDevice = TGUID::Parse("{11111111-2222-3333-4444-555555555555}");
constexpr const char *kStart = "Creating DXVA Video Processor...";

// Only the default differs between calls, so a value found later in the blit state tells which
// range it came from. Value is the integer half of a DXVA2 fixed-point number and the braces zero
// the fraction: Range(7) has a default of 7.0, which is 0x70000 when read through ll.
DXVA2_ValueRange Range(int16_t ADefault) {
  DXVA2_ValueRange r{};
  r.MinValue.Value = -100;
  r.MaxValue.Value = 100;
  r.DefaultValue.Value = ADefault;
  r.StepSize.Value = 1;
  return r;
}

// The set-up's own lines (the text after the debug line's stamp, thread id and thread name), from the start
// line to its end line.
std::vector<std::string> SetUpLines(TDebugLog &ALog) {
  std::vector<std::string> r;
  // True from the start line up to and including the end line, so lines logged before or after a
  // set-up are left out. A second set-up in the same log would be appended to the first.
  bool inside = false;
  for (const std::string &line : ALog.Lines()) {
    size_t at = 0;
    // Steps to the third "; ", each search beginning just past the previous hit. For "stamp; id;
    // name; text" it stops in front of "text", and separators inside the text itself stay
    // untouched. A line with fewer than three of them is kept whole.
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = line.find("; ", at == 0 ? 0 : at + 2);
    const std::string text = at == std::string::npos ? line : line.substr(at + 2);
    inside = inside || text == kStart;
    if (inside) r.push_back(text);
    // The end line is stored before this test, so it is part of the result. The trailing space in
    // the prefix matters: the start line has "..." straight after "Processor", so it does not
    // close the section it has just opened.
    if (text.rfind("Creating DXVA Video Processor ", 0) == 0) inside = false;
  }
  return r;
}

// Works at two levels. Some tests build a TZRDXVAVideoProcessor directly on FD3D, others go
// through the engine's Device(), which makes its own processor. Both meet the same fake service
// once Install() has been called.
class VideoProcessorTest : public TSmallEngineTest {
protected:
  void SetUp() override {
    TSmallEngineTest::SetUp();
    // Made but not yet installed, so each test begins without a service and decides itself when
    // one appears.
    FService = std::make_shared<TFakeVideoService>();
    FD3D = MakeSmallDevice();
    ASSERT_TRUE(FD3D);
  }
  // The service is set through a free function and not through the fixture, so it has to be taken
  // out here or it would still be in place for the next test.
  void TearDown() override {
    SoftD3D9::SetFakeVideoService(nullptr);
    TSmallEngineTest::TearDown();
  }
  // Shares the object instead of a snapshot of it, so a test may change FService's devices and
  // results after this call and the next set-up sees them.
  void Install() { SoftD3D9::SetFakeVideoService(FService); }
  // The log object is declared before the processor so that it is already listening when the
  // constructor writes its lines. The processor is gone on return, which is why its IsSupported()
  // answer is kept in FSupported.
  std::vector<std::string> SetUpLog() {
    TDebugLog log;
    TZRDXVAVideoProcessor processor(FD3D.Get(), D3DFMT_X8R8G8B8, D3DFMT_YV12);
    FSupported = processor.IsSupported();
    return SetUpLines(log);
  }

  std::shared_ptr<TFakeVideoService> FService;
  ZRPtr<IDirect3DDevice9> FD3D;
  bool FSupported = false;
};

TEST_F(VideoProcessorTest, WithoutAServiceSetUpLogsItsFailureAndTheDeviceUsesThePlainStretch) {
  InitZRDXVAVideoProcessorUnit();
  TDebugLog log;
  // The first call makes the device, and its processor set-up with it, so the log has to exist
  // before this line.
  Device();
  // Without a service the set-up stops at its first step: there is no candidate count, just the
  // reason and the closing line.
  EXPECT_EQ(SetUpLines(log), (std::vector<std::string>{kStart, "  DXVA2CreateVideoService() failed.",
                                                        "Creating DXVA Video Processor FAILED."}));
  EXPECT_EQ(Device().DXVAVideoProcessor(), nullptr);
  EXPECT_FALSE(Device().IsYUVColorCorrectionAvailable());

  // A YV12 picture still reaches the back-buffer format, through Direct3D's own conversion.
  int32_t source = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 16, 16, D3DFMT_YV12, D3DPOOL_DEFAULT, source), D3D_OK);
  const int32_t target = NewRenderTarget(16, 16);
  EXPECT_EQ(Device().StretchRect(source, nullptr, target, nullptr, D3DTEXF_LINEAR), D3D_OK);
}

TEST_F(VideoProcessorTest, TheSwitchKeepsDevicesFromMakingOneAndNothingIsLogged) {
  // A service whose device would give a processor without the switch.
  FService->Devices = {TFakeVideoProcessorDevice{}};
  InitZRDXVAVideoProcessorUnit();
  Install();
  // Has to be set before the first Device() call, because the device decides about its processor
  // while it is being made.
  DisableDXVAVideoProcessor = true;
  TDebugLog log;
  Device();
  EXPECT_EQ(Device().DXVAVideoProcessor(), nullptr);
  // Both the start and the end line of a set-up contain "DXVA", so an empty match shows that the
  // set-up was not even begun, as opposed to begun and failed.
  EXPECT_TRUE(log.Matching("DXVA").empty());

  // The copies that a processor would take keep the plain stretch.
  int32_t yv12 = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 16, 16, D3DFMT_YV12, D3DPOOL_DEFAULT, yv12), D3D_OK);
  const int32_t target = NewRenderTarget(16, 16);
  EXPECT_EQ(Device().StretchRect(yv12, nullptr, target, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(Device().StretchRectToBackBuffer(target, nullptr, nullptr, D3DTEXF_POINT), D3D_OK);
  // The service is installed and has a usable device, so a zero here is due to the switch and not
  // to a lack of candidates.
  EXPECT_EQ(FService->Blits, 0);
}

// Each fake device below breaks at a different step. Read together, the expected logs give the
// order of the steps: GUID list, render targets, caps, filter ranges, creation, and then the
// ProcAmp ranges of the processor that was made.
TEST_F(VideoProcessorTest, SetUpLogsEachCandidateAndWhyItFails) {
  TFakeVideoProcessorDevice rgbOnly;
  // The set-up asks for X8R8G8B8. A target list with just the alpha variant of the same layout
  // does not count as a match.
  rgbOnly.RenderTargets = {D3DFMT_A8R8G8B8};
  TFakeVideoProcessorDevice noTargets;
  noTargets.Guid = kOtherDevice;
  noTargets.RenderTargetsResult = E_FAIL;
  TFakeVideoProcessorDevice noCaps;
  noCaps.Guid = DXVA2_VideoProcBobDevice;
  noCaps.CapsResult = E_FAIL;
  TFakeVideoProcessorDevice noCreate;
  noCreate.Guid = DXVA2_VideoProcSoftwareDevice;
  noCreate.CreateResult = E_OUTOFMEMORY;
  TFakeVideoProcessorDevice badNoise;
  // The operation bit is what makes the set-up ask for the noise-filter ranges; FilterResult then
  // makes that question fail.
  badNoise.Caps.VideoProcessorOperations = DXVA2_VideoProcess_NoiseFilter;
  badNoise.FilterResult = E_FAIL;
  // Copied from badNoise to keep its failing FilterResult; the operation bit alone is changed, so
  // the log must name the other filter.
  TFakeVideoProcessorDevice badDetail = badNoise;
  badDetail.Caps.VideoProcessorOperations = DXVA2_VideoProcess_DetailFilter;
  TFakeVideoProcessorDevice badProcAmp;
  // This query comes after creation, so its log has "Create success." before the failure and no
  // "No suitable video processor found." line.
  badProcAmp.Caps.ProcAmpControlCaps = DXVA2_ProcAmp_Contrast;
  badProcAmp.ProcAmpResult = E_FAIL;

  const std::string failed = "Creating DXVA Video Processor FAILED.", none = "  No suitable video processor found.";
  // The GUID a fake device has when the test sets none, as with rgbOnly, badNoise, badDetail and
  // badProcAmp.
  const std::string candidate0 = "    Candidate[0]: {5A54A0C9-C7EC-4BD9-8EDE-F3C75DC4393B}";
  struct TCase {
    const char *Name;
    HRESULT GuidsResult;
    std::vector<TFakeVideoProcessorDevice> Devices;
    std::vector<std::string> Expected;
  };
  // A candidate that fails does not end the search: "three bad candidates" goes through all three,
  // and "the second candidate" succeeds after a failed creation. Indentation in the expected text
  // is significant, since whole lines are compared.
  const std::vector<TCase> cases = {
      {"guids", E_FAIL, {}, {kStart, "  GetVideoProcessorDeviceGuids() failed.", failed}},
      {"no candidates", S_OK, {}, {kStart, "  Finding valid video processor... Candidates: 0", none, failed}},
      {"only RGB targets",
       S_OK,
       {rgbOnly},
       {kStart, "  Finding valid video processor... Candidates: 1", candidate0, "      Backbuffer type is not supported.",
        none, failed}},
      {"three bad candidates",
       S_OK,
       {noTargets, noCaps, noCreate},
       {kStart, "  Finding valid video processor... Candidates: 3",
        "    Candidate[0]: {11111111-2222-3333-4444-555555555555}", "      GetVideoProcessorRenderTargets() fail.",
        "    Candidate[1]: {335AA36E-7884-43A4-9C91-7F87FAF3E37E}", "      GetVideoProcessorCaps() failed.",
        "    Candidate[2]: {4553D47F-EE7E-4E3F-9475-DBF1376C4810}",
        "      Successful validation. Try to create video processor...", "      Create failed.", none, failed}},
      {"noise filter",
       S_OK,
       {badNoise},
       {kStart, "  Finding valid video processor... Candidates: 1", candidate0,
        "      GetFilterPropertyRange(NoiseFilter) fail with index 0", none, failed}},
      {"detail filter",
       S_OK,
       {badDetail},
       {kStart, "  Finding valid video processor... Candidates: 1", candidate0,
        "      GetFilterPropertyRange(DetailFilter) fail with index 0", none, failed}},
      {"proc amp",
       S_OK,
       {badProcAmp},
       {kStart, "  Finding valid video processor... Candidates: 1", candidate0,
        "      Successful validation. Try to create video processor...", "      Create success.",
        "  GetProcAmpRanges() failed.", failed}},
      {"the second candidate",
       S_OK,
       {noCreate, TFakeVideoProcessorDevice{}},
       {kStart, "  Finding valid video processor... Candidates: 2",
        "    Candidate[0]: {4553D47F-EE7E-4E3F-9475-DBF1376C4810}",
        "      Successful validation. Try to create video processor...", "      Create failed.",
        "    Candidate[1]: {5A54A0C9-C7EC-4BD9-8EDE-F3C75DC4393B}",
        "      Successful validation. Try to create video processor...", "      Create success.",
        "Creating DXVA Video Processor SUCCESS."}},
  };
  // Installing once is enough, as the loop changes the shared service in place before each set-up.
  Install();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    FService->DeviceGuidsResult = c.GuidsResult;
    FService->Devices = c.Devices;
    EXPECT_EQ(SetUpLog(), c.Expected);
    // The expected answer is read from the case's last line: the "FAILED." line means unsupported,
    // while the "SUCCESS." line of "the second candidate" means supported.
    EXPECT_EQ(FSupported, c.Expected.back() != failed);
  }
}

TEST_F(VideoProcessorTest, TheBlitStateCarriesTheDefaultsOfTheSupportedControlsAndFilters) {
  TFakeVideoProcessorDevice device;
  // Two of the four controls are offered. Contrast gets a non-zero default below as well, so
  // copying defaults without looking at these bits would show up.
  device.Caps.ProcAmpControlCaps = DXVA2_ProcAmp_Brightness | DXVA2_ProcAmp_Saturation;
  device.Caps.VideoProcessorOperations = DXVA2_VideoProcess_NoiseFilter;
  // The index follows the DXVA2 order brightness, contrast, hue, saturation, hence 3 for
  // saturation and nothing set for hue at 2.
  device.ProcAmpRanges[0] = Range(7);  // brightness
  device.ProcAmpRanges[1] = Range(9);  // contrast, not supported
  device.ProcAmpRanges[3] = Range(-3); // saturation
  // Gives the twelve filter settings the defaults 1 to 12: noise luma level, threshold and radius
  // are 1 to 3, noise chroma 4 to 6, detail luma 7 to 9 and detail chroma 10 to 12. A setting
  // stored in the wrong field therefore shows a wrong number.
  for (int i = 0; i < 12; ++i) device.FilterRanges[i] = Range(int16_t(i + 1));
  FService->Devices = {device};
  Install();
  TZRDXVAVideoProcessor p(FD3D.Get(), D3DFMT_X8R8G8B8, D3DFMT_YUY2);
  ASSERT_TRUE(p.IsSupported());
  EXPECT_EQ(p.SurfaceFormat(), D3DFMT_YUY2);
  EXPECT_EQ(p.ProcAmpValues().Brightness.Value, 7);
  // ll covers integer and fraction together, so this demands an exact zero. Had the unsupported
  // contrast default of 9 been taken over, ll would be 9 << 16, or 589824.
  EXPECT_EQ(p.ProcAmpValues().Contrast.ll, 0);
  EXPECT_EQ(p.ProcAmpValues().Hue.ll, 0);
  EXPECT_EQ(p.ProcAmpValues().Saturation.Value, -3);

  const DXVA2_VideoProcessBltParams &bp = p.BltParams;
  EXPECT_EQ(bp.Alpha.ll, 0x10000); // 1.0
  EXPECT_EQ(bp.ProcAmpValues.Brightness.Value, 7);
  EXPECT_EQ(bp.DestFormat.VideoChromaSubsampling, 0u);
  EXPECT_EQ(bp.DestFormat.VideoPrimaries, DXVA2_VideoPrimaries_BT709);
  EXPECT_EQ(bp.DestFormat.VideoTransferFunction, DXVA2_VideoTransFunc_709);
  EXPECT_EQ(bp.DestFormat.SampleFormat, DXVA2_SampleProgressiveFrame);
  EXPECT_EQ(bp.DestFormat.NominalRange, DXVA2_NominalRange_0_255);
  EXPECT_EQ(bp.DestFormat.VideoTransferMatrix, 0u);
  // The six noise-filter settings 1..6 in order; no detail filter.
  EXPECT_EQ(bp.NoiseFilterLuma.Level.Value, 1);
  EXPECT_EQ(bp.NoiseFilterLuma.Radius.Value, 3);
  EXPECT_EQ(bp.NoiseFilterChroma.Level.Value, 4);
  EXPECT_EQ(bp.NoiseFilterChroma.Radius.Value, 6);
  EXPECT_EQ(bp.DetailFilterLuma.Level.ll, 0);
  // The background is a 16-bit-per-channel YCbCr colour: chroma at its midpoint 0x8000 means no
  // tint, and 0x1000 is 16 * 256, the video black level 16 scaled up to 16 bits. Alpha is fully
  // opaque.
  EXPECT_EQ(bp.BackgroundColor.Cr, 0x8000);
  EXPECT_EQ(bp.BackgroundColor.Cb, 0x8000);
  EXPECT_EQ(bp.BackgroundColor.Y, 0x1000);
  EXPECT_EQ(bp.BackgroundColor.Alpha, 0xFFFF);

  // A candidate before it that had filters but was not made leaves none of its settings to the one that is.
  TFakeVideoProcessorDevice notMade = device, plain;
  // notMade is a copy of device and so still has the filter defaults 1 to 12. It passes its filter
  // queries and fails at creation, by which time its ranges have already been read.
  notMade.Guid = DXVA2_VideoProcSoftwareDevice;
  notMade.Caps.VideoProcessorOperations = DXVA2_VideoProcess_NoiseFilter | DXVA2_VideoProcess_DetailFilter;
  notMade.CreateResult = E_OUTOFMEMORY;
  FService->Devices = {notMade, plain};
  TZRDXVAVideoProcessor second(FD3D.Get(), D3DFMT_X8R8G8B8, D3DFMT_YUY2);
  ASSERT_TRUE(second.IsSupported());
  // A leftover from notMade would make this level 1.0 and the detail chroma radius further down
  // 12.0; plain offers no filters, so zero is right for it.
  EXPECT_EQ(second.BltParams.NoiseFilterLuma.Level.ll, 0);
  EXPECT_EQ(second.BltParams.NoiseFilterChroma.Radius.ll, 0);
  EXPECT_EQ(second.BltParams.DetailFilterLuma.Level.ll, 0);
  EXPECT_EQ(second.BltParams.DetailFilterChroma.Radius.ll, 0);

  // Back to the first processor, which has not blitted yet, so these are the values from set-up.
  const DXVA2_VideoSample &s = p.BltSample;
  EXPECT_EQ(s.PlanarAlpha.ll, 255 << 16); // 255.0
  EXPECT_EQ(s.SampleFormat.VideoChromaSubsampling, DXVA2_VideoChromaSubsampling_MPEG2);
  EXPECT_EQ(s.SampleFormat.VideoPrimaries, DXVA2_VideoPrimaries_BT709);
  EXPECT_EQ(s.SampleFormat.VideoTransferFunction, DXVA2_VideoTransFunc_709);
  EXPECT_EQ(s.SampleFormat.SampleFormat, DXVA2_SampleProgressiveFrame);
  // Stays unknown until a blit brings colour-space data; the destination range, in contrast, is 0
  // to 255 from the start.
  EXPECT_EQ(s.SampleFormat.NominalRange, DXVA2_NominalRange_Unknown);
  EXPECT_EQ(s.SampleFormat.VideoTransferMatrix, DXVA2_VideoTransferMatrix_BT709);
}

TEST_F(VideoProcessorTest, ABlitCoversWholeSurfacesByDefaultAndFollowsTheSourcesColourSpace) {
  FService->Devices = {TFakeVideoProcessorDevice{}};
  std::vector<std::pair<DXVA2_VideoProcessBltParams, DXVA2_VideoSample>> blits;
  // Copies both structures at each blit. The processor reuses its own state for the next blit, so
  // references kept from the first would show the second one's values.
  FService->OnBlt = [&](IDirect3DSurface9 *, const DXVA2_VideoProcessBltParams &AParams,
                        const DXVA2_VideoSample &ASample) {
    blits.emplace_back(AParams, ASample);
    return S_OK;
  };
  Install();
  TZRDXVAVideoProcessor p(FD3D.Get(), D3DFMT_X8R8G8B8, D3DFMT_YV12);
  ASSERT_TRUE(p.IsSupported());
  ZRPtr<IDirect3DSurface9> yv12, target;
  // Source and target differ in size, 32x16 against 8x4, so a default rectangle taken from the
  // wrong surface would be noticed.
  ASSERT_EQ(FD3D->CreateOffscreenPlainSurface(32, 16, D3DFMT_YV12, D3DPOOL_DEFAULT, yv12.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  ASSERT_EQ(FD3D->CreateRenderTarget(8, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                     target.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);

  const TZRDXVAColorSpaceData full709{1, 1, 2, 1};
  // A null rectangle stands for the whole surface, on the source and on the destination side
  // alike.
  EXPECT_EQ(p.ProcessBlt(yv12.Get(), nullptr, target.Get(), nullptr, &full709), S_OK);
  // A 16x8 piece goes into a 4x2 place, neither at the origin, so these cannot be confused with
  // the whole-surface defaults.
  const TRect part = Rect(2, 2, 18, 10), place = Rect(1, 1, 5, 3);
  EXPECT_EQ(p.ProcessBlt(yv12.Get(), &part, target.Get(), &place, nullptr), S_OK);
  ASSERT_EQ(blits.size(), 2u);

  const auto &[params, sample] = blits[0];
  EXPECT_EQ(sample.SrcSurface, yv12.Get());
  EXPECT_EQ(sample.SrcRect, Rect(0, 0, 32, 16));
  EXPECT_EQ(sample.DstRect, Rect(0, 0, 8, 4));
  EXPECT_EQ(params.TargetRect, Rect(0, 0, 8, 4));
  EXPECT_EQ(sample.SampleFormat.NominalRange, 1u);
  EXPECT_EQ(sample.SampleFormat.VideoTransferMatrix, 1u);
  // The destination range is the one field of full709 that is 2, and it replaces the 0 to 255
  // range from set-up. The record thus sets both ends of the conversion, not just the source.
  EXPECT_EQ(params.DestFormat.NominalRange, 2u);
  EXPECT_EQ(params.DestFormat.VideoTransferMatrix, 1u);
  // Without colour-space data the previous values stay.
  const auto &[params2, sample2] = blits[1];
  EXPECT_EQ(sample2.SrcRect, part);
  EXPECT_EQ(sample2.DstRect, place);
  EXPECT_EQ(params2.TargetRect, place);
  EXPECT_EQ(sample2.SampleFormat.NominalRange, 1u);
  EXPECT_EQ(params2.DestFormat.NominalRange, 2u);

  // Without a target surface nothing reaches the service. S_FALSE is a success code to the
  // SUCCEEDED macro, so a caller that has to know whether a picture was drawn must compare with
  // S_OK.
  EXPECT_EQ(p.ProcessBlt(yv12.Get(), nullptr, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(blits.size(), 2u);
}

// A blit the processor does not finish (it raises: out of memory in the copy) leaves the blit state of the
// previous blit, so the next blit without colour-space data keeps the colour space of the last one that was made.
TEST_F(VideoProcessorTest, ABlitThatRaisesLeavesTheBlitStateAsItWas) {
  FService->Devices = {TFakeVideoProcessorDevice{}};
  bool raise = false;
  // raise is captured by reference, so one hook serves both the blit that works and the one that
  // throws.
  FService->OnBlt = [&](IDirect3DSurface9 *, const DXVA2_VideoProcessBltParams &, const DXVA2_VideoSample &) {
    if (raise) throw std::bad_alloc();
    return S_OK;
  };
  Install();
  TZRDXVAVideoProcessor p(FD3D.Get(), D3DFMT_X8R8G8B8, D3DFMT_YV12);
  ASSERT_TRUE(p.IsSupported());
  ZRPtr<IDirect3DSurface9> yv12, target;
  ASSERT_EQ(FD3D->CreateOffscreenPlainSurface(32, 16, D3DFMT_YV12, D3DPOOL_DEFAULT, yv12.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  ASSERT_EQ(FD3D->CreateRenderTarget(8, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                     target.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  const TZRDXVAColorSpaceData full709{1, 1, 2, 1}, studio601{2, 2, 1, 2};
  // Puts known values into the state that are not the set-up defaults, so the checks below can
  // tell "kept from the last blit" from "put back to the defaults".
  ASSERT_EQ(p.ProcessBlt(yv12.Get(), nullptr, target.Get(), nullptr, &full709), S_OK);

  raise = true;
  const TRect part = Rect(2, 2, 18, 10), place = Rect(1, 1, 5, 3);
  // Rectangles and colour space all differ from the first call. Anything left behind would be
  // visible, for example a source rectangle of 2, 2, 18, 10 or a source range of 2 where 1 is
  // expected.
  EXPECT_THROW(p.ProcessBlt(yv12.Get(), &part, target.Get(), &place, &studio601), std::bad_alloc);
  // The state is read from the processor itself, since a hook that throws records nothing.
  EXPECT_EQ(p.BltSample.SrcRect, Rect(0, 0, 32, 16));
  EXPECT_EQ(p.BltSample.DstRect, Rect(0, 0, 8, 4));
  EXPECT_EQ(p.BltParams.TargetRect, Rect(0, 0, 8, 4));
  EXPECT_EQ(p.BltSample.SampleFormat.NominalRange, 1u);
  EXPECT_EQ(p.BltSample.SampleFormat.VideoTransferMatrix, 1u);
  EXPECT_EQ(p.BltParams.DestFormat.NominalRange, 2u);
  EXPECT_EQ(p.BltParams.DestFormat.VideoTransferMatrix, 1u);
}

// A device with a processor sends YUV pictures in the image format through it, with the colour space of the
// source record; other copies keep Direct3D's StretchRect.
TEST_F(VideoProcessorTest, TheDeviceCopiesImageFormatPicturesThroughItsProcessor) {
  FService->Devices = {TFakeVideoProcessorDevice{}};
  // The service has to be in place before the first Device() call below, or the device would be
  // made without a processor.
  Install();
  InitZRDXVAVideoProcessorUnit();
  ASSERT_NE(Device().DXVAVideoProcessor(), nullptr);
  EXPECT_TRUE(Device().IsYUVColorCorrectionAvailable());
  EXPECT_EQ(Device().DXVAVideoProcessor()->SurfaceFormat(), D3DFMT_YV12);

  int32_t yv12 = -1, rgb = -1;
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 16, 16, D3DFMT_YV12, D3DPOOL_DEFAULT, yv12), D3D_OK);
  ASSERT_EQ(Mgr().CreateSurface(&Device(), 16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, rgb), D3D_OK);
  // The matrix value 3 differs from the BT709 value of the set-up, which is 1, so finding 3 after
  // the copy proves that the source's own record was used.
  Mgr().GetSurface(yv12)->ImageData.ColorSpaceData = TZRDXVAColorSpaceData{1, 3, 2, 3};
  const int32_t target = NewRenderTarget(16, 16);

  EXPECT_EQ(Device().StretchRect(yv12, nullptr, target, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(FService->Blits, 1);
  EXPECT_EQ(Device().DXVAVideoProcessor()->BltSample.SampleFormat.VideoTransferMatrix, 3u);
  EXPECT_EQ(Device().StretchRect(rgb, nullptr, target, nullptr, D3DTEXF_POINT), D3D_OK);
  // Still 1: the RGB copy succeeded without the processor, although the target was one it can
  // write to.
  EXPECT_EQ(FService->Blits, 1);
  int32_t texture = -1;
  ASSERT_EQ(Mgr().CreateTexture(&Device(), 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, texture),
            D3D_OK);
  EXPECT_EQ(Device().StretchRectToTexture(yv12, nullptr, texture, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(FService->Blits, 2);
  // A destination of another format than the back buffer's takes Direct3D's StretchRect, surface or texture.
  int32_t alphaTarget = -1, alphaTexture = -1;
  ASSERT_EQ(Mgr().CreateRenderTarget(&Device(), 16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, alphaTarget),
            D3D_OK);
  ASSERT_EQ(Mgr().CreateTexture(&Device(), 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                alphaTexture),
            D3D_OK);
  // The return values of these two copies are left unchecked; what counts is that neither adds a
  // blit.
  Device().StretchRect(yv12, nullptr, alphaTarget, nullptr, D3DTEXF_POINT);
  Device().StretchRectToTexture(yv12, nullptr, alphaTexture, nullptr, D3DTEXF_POINT);
  EXPECT_EQ(FService->Blits, 2);
  // Into the back buffer every source goes through the processor.
  EXPECT_EQ(Device().StretchRectToBackBuffer(rgb, nullptr, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(FService->Blits, 3);
  // Reading from the back buffer does not use the processor, so the count stays at 3.
  EXPECT_EQ(Device().StretchRectFromBackBuffer(target, nullptr, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(FService->Blits, 3);

  // A lost device frees it and the reset makes a new one.
  TDebugLog log;
  // The log opened just above has missed the first set-up, so the single SUCCESS line counted
  // below belongs to the processor made during the reset inside TestLost().
  SoftD3D9::LoseDevice(D3D());
  EXPECT_EQ(Device().TestLost(), dxResetOk);
  EXPECT_NE(Device().DXVAVideoProcessor(), nullptr);
  EXPECT_EQ(log.Matching("Creating DXVA Video Processor SUCCESS.").size(), 1u);
}

// The device's processor in each of its states (no service, made, made again after a reset, the switch set
// before the device was made), and each call that meets it: whether colour correction is offered, and how many
// blits a YUV copy, an RGB copy and a copy into the back buffer make through it.
TEST_F(VideoProcessorTest, EveryCopyInEveryStateOfTheProcessor) {
  struct TRow {
    const char *State;
    bool Offered;
    // Blits that each copy adds, not running totals. In the "made" row the service's count goes 0,
    // 1, 1, 2, which gives the differences 1, 0 and 1.
    int YUVBlits, RGBBlits, BackBufferBlits;
  };
  const TRow rows[] = {
      {"no service", false, 0, 0, 0},
      {"made", true, 1, 0, 1},
      {"made again after a reset", true, 1, 0, 1},
      {"switched off before the device", false, 0, 0, 0},
  };
  InitZRDXVAVideoProcessorUnit();
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.State);
    const std::string state = row.State;
    FService->Devices = {TFakeVideoProcessorDevice{}};
    FService->Blits = 0;
    if (state != "no service") Install();
    if (state == "switched off before the device") DisableDXVAVideoProcessor = true;
    // Drops any device there is, so that Device() makes one under the service and switch chosen
    // just above. Moved ahead of those two lines, it would still work; moved after Device(), the
    // row would test the wrong state.
    FDevice.reset();
    TZRDirectX &device = Device();
    // The reset comes before any surface is created, so the copies below run on a processor made
    // by TestLost() and not on the one from the device's creation.
    if (state == "made again after a reset") {
      SoftD3D9::LoseDevice(D3D());
      ASSERT_EQ(device.TestLost(), dxResetOk);
    }
    EXPECT_EQ(device.IsYUVColorCorrectionAvailable(), row.Offered);
    int32_t yv12 = -1, rgb = -1;
    ASSERT_EQ(Mgr().CreateSurface(&device, 16, 16, D3DFMT_YV12, D3DPOOL_DEFAULT, yv12), D3D_OK);
    ASSERT_EQ(Mgr().CreateSurface(&device, 16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, rgb), D3D_OK);
    const int32_t target = NewRenderTarget(16, 16);
    int blits = FService->Blits;
    // The result is not looked at here or for the back-buffer copy; the row states just how many
    // blits pass through the processor.
    device.StretchRect(yv12, nullptr, target, nullptr, D3DTEXF_POINT);
    EXPECT_EQ(FService->Blits - blits, row.YUVBlits);
    blits = FService->Blits;
    EXPECT_EQ(device.StretchRect(rgb, nullptr, target, nullptr, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(FService->Blits - blits, row.RGBBlits);
    blits = FService->Blits;
    device.StretchRectToBackBuffer(rgb, nullptr, nullptr, D3DTEXF_POINT);
    EXPECT_EQ(FService->Blits - blits, row.BackBufferBlits);
    Mgr().DeleteSurface(yv12);
    Mgr().DeleteSurface(rgb);
    // target is const, so a changeable copy of the index is passed on.
    int32_t doomed = target;
    Mgr().DeleteSurface(doomed);
    // The surfaces are deleted while their device still exists. Then the device, the switch and
    // the service go back to their starting state, so that each row depends on its own settings
    // and not on the row before it.
    FDevice.reset();
    DisableDXVAVideoProcessor = false;
    SoftD3D9::SetFakeVideoService(nullptr);
  }
}

} // namespace

} // namespace video_processor_test
