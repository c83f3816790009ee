// One frame of a decoding view through the display engine on the software device, as the codec renders it:
// a 1920x1080 YV12 picture uploaded by the image shader, copied without filter into an X8R8G8B8 render
// target (1920x1080, and 1280x720 as a second case), N overlay primitives drawn through TZRDirectX (ring
// rectangles, thick lines, translucent hexagons, bordered circles, spline path bands), 16 fast-font labels,
// the caption at the bottom, and the target read back row by row into a caller's buffer.
//
// The peer runs in the same iteration on the same picture: libswscale converting YUV420P to BGRA at the
// target's size with the flags StretchRect uses for that copy, plus a memcpy of the result into a caller's
// buffer. Iteration time is the frame alone; the "ratio" counter is frame time over peer time, both summed
// over the same iterations, so load on the machine touches both alike.
//
// Heap allocations are counted too (a counting malloc in this program): per frame after the warm-up frame,
// and those of the text step alone, which lays out and draws the same texts on every frame.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayRegistration.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRImageShader.h"
#include "display/ZRVCLImageLink.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/win/Gdi.h"

#include "bench/CountingMalloc.h"

namespace {

constexpr int32_t kPictureW = 1920, kPictureH = 1080;

using TClock = std::chrono::steady_clock;
double Seconds(TClock::time_point AFrom) { return std::chrono::duration<double>(TClock::now() - AFrom).count(); }

// The decoded picture: a luma ramp and slowly varying chroma, so the conversion has real work.
ZRPtr<IZRImage> MakePicture() {
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfYV12, kPictureW, kPictureH);
  AVFrame *f = image->GetAVFrame();
  for (int y = 0; y < kPictureH; ++y)
    for (int x = 0; x < kPictureW; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(16 + (x + 3 * y) % 219);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < kPictureH / 2; ++y)
      for (int x = 0; x < kPictureW / 2; ++x)
        f->data[p][y * f->linesize[p] + x] = uint8_t(p == 1 ? 64 + (x + y) % 128 : 192 - (x * y) % 128);
  return image;
}

// libswscale at the target's size with StretchRect's flags for a copy without filter, then the copy out.
class TPeer {
public:
  TPeer(int32_t AWidth, int32_t AHeight)
      : FWidth(AWidth), FHeight(AHeight),
        FContext(sws_getContext(kPictureW, kPictureH, AV_PIX_FMT_YUV420P, AWidth, AHeight, AV_PIX_FMT_BGRA,
                                SoftD3D9::StretchSwsFlags(D3DTEXF_NONE), nullptr, nullptr, nullptr)),
        FOut(size_t(AWidth) * AHeight * 4), FCopy(FOut.size()) {}
  ~TPeer() { sws_freeContext(FContext); }
  TPeer(const TPeer &) = delete;
  TPeer &operator=(const TPeer &) = delete;

  void Run(const ZRPtr<IZRImage> &APicture) {
    const AVFrame *f = APicture->GetAVFrame();
    uint8_t *dst[4] = {FOut.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {FWidth * 4, 0, 0, 0};
    sws_scale(FContext, f->data, f->linesize, 0, kPictureH, dst, dstStride);
    std::memcpy(FCopy.data(), FOut.data(), FOut.size());
    benchmark::DoNotOptimize(FCopy.data());
  }

private:
  int32_t FWidth, FHeight;
  SwsContext *FContext;
  std::vector<uint8_t> FOut, FCopy;
};

// The engine on a 1920x1080 monitor with the codec's features: X8R8G8B8 back buffer, YV12 pictures.
class TEngine {
public:
  TEngine() {
    SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true}});
    RegisterDisplayUnits();
    // As in the codec: no host provides named pictures, so the device asks the dummy link for them.
    UseDummyImageLink();
    TZRVideoFeaturesCheckParams params;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.PreferYV12 = true;
    CheckVideoFeatures(params);
    CreateDirectXEngine();
    Device = std::make_unique<TZRDirectX>(nullptr, 0, "DirectX0", true, 0, 0, false, false);
  }
  ~TEngine() {
    Device.reset();
    DestroyDirectXEngine();
    SoftD3D9::ResetMonitors();
  }
  std::unique_ptr<TZRDirectX> Device;
};

class TFrame {
public:
  TFrame(TZRDirectX &ADevice, int32_t AWidth, int32_t AHeight)
      : FDX(ADevice), FShader(ADevice, false), FWidth(AWidth), FHeight(AHeight),
        FBuffer(size_t(AWidth) * AHeight * 4) {
    DirectXResourceMgr->CreateRenderTarget(&FDX, uint32_t(AWidth), uint32_t(AHeight), D3DFMT_X8R8G8B8,
                                           D3DMULTISAMPLE_NONE, 0, TRUE, FTarget);
    // The caption's font: Arial 20, weight 800, as the codec's registry makes it; labels use the device's own.
    DirectXResourceMgr->CreateFastFont(&FDX, 20, 0, 800, 0, FALSE, 1, 5, 2, 0, u"Arial", ifc512, FCaptionFont);
    FLabelFont = FDX.WriteFont();
    for (int i = 0; i < 16; ++i) FLabels[size_t(i)] = "Zone " + std::to_string(i + 1) + ": 12 objects";
  }
  ~TFrame() {
    if (DirectXResourceMgr) {
      DirectXResourceMgr->DeleteSurface(FTarget);
      DirectXResourceMgr->DeleteFont(FCaptionFont);
    }
  }
  bool Valid() const { return FTarget >= 0 && FCaptionFont >= 0 && FDX.Valid(); }

  // Seconds spent in each step of the frame, summed over the frames rendered; allocations of the text step.
  enum TStep { sUpload, sCopy, sOverlays, sText, sReadBack, sStepCount };
  std::array<double, sStepCount> StepTotals{};
  uint64_t TextAllocations = 0;

  void Render(const ZRPtr<IZRImage> &APicture, int32_t AN) {
    TClock::time_point t = TClock::now();
    auto step = [&](TStep AStep) {
      const TClock::time_point now = TClock::now();
      StepTotals[AStep] += std::chrono::duration<double>(now - t).count();
      t = now;
    };
    FShader.Update(APicture, D3DFMT_YV12, false);
    step(sUpload);
    FDX.StretchRect(FShader.SurfaceID(), nullptr, FTarget, nullptr, D3DTEXF_NONE);
    step(sCopy);
    IDirect3DDevice9 *dev = FDX.D3DDevice();
    dev->BeginScene();
    FDX.ActivateRenderTargetSurface(FTarget, false);
    Overlays(AN);
    step(sOverlays);
    const uint64_t allocations = HeapAllocations();
    Labels();
    TextAllocations += HeapAllocations() - allocations;
    step(sText);
    ReadBack();
    FDX.DeActivateRenderTargetSurface();
    dev->EndScene();
    step(sReadBack);
  }

private:
  void Overlays(int32_t AN) {
    // Positions spread over the target, scaled from a 1920x1080 layout.
    const double sx = FWidth / 1920.0, sy = FHeight / 1080.0;
    for (int32_t i = 0; i < AN; ++i) {
      const float cx = float((100 + (i * 137) % 1700) * sx), cy = float((80 + (i * 251) % 900) * sy);
      FDX.SetTexture(-1);
      switch (i % 5) {
      case 0: // ring rectangle, 3 pixels wide
        FDX.RenderRect(TZRDXRect(cx - 60, cy - 40, cx + 60, cy + 40), DXColorGreen, uint8_t(3));
        break;
      case 1: // thick line with its outline
        FDX.RenderLine(D3DXVECTOR2(cx - 80, cy - 30), D3DXVECTOR2(cx + 80, cy + 30), DXColorRed, DXColorWhite, 3.0f);
        break;
      case 2: { // translucent hexagon
        std::array<TPoint, 6> hexagon;
        for (int k = 0; k < 6; ++k)
          hexagon[size_t(k)] = TPoint{int32_t(cx + 50 * std::cos(k * 1.0472)), int32_t(cy + 50 * std::sin(k * 1.0472))};
        FDX.SetAlphaBlend(true);
        FDX.RenderFilledPolygon(hexagon, DXColorRedHalf);
        FDX.SetAlphaBlend(false);
        break;
      }
      case 3: // bordered circle
        FDX.RenderCircle(TPoint{int32_t(cx), int32_t(cy)}, 30, 0xFF3060C0, 0, true, DXColorWhite);
        break;
      default: { // movement path: a smoothed band with outline and direction arrows
        std::array<TZRScreenVertex, 12> path;
        for (int k = 0; k < 12; ++k)
          path[size_t(k)] = TZRScreenVertex{{cx - 120 + k * 20, float(cy + 20 * std::sin(k * 0.7)), 0, 1}, 0, {0, 0}};
        FDX.SetAlphaBlend(true);
        RenderPath(&FDX, 5, true, path.data(), int32_t(path.size()), DXColorYellowHalf, nullptr, DXColorYellow, true);
        FDX.SetAlphaBlend(false);
        break;
      }
      }
    }
  }

  void Labels() {
    FDX.SetWriteFont(FLabelFont);
    for (int i = 0; i < 16; ++i) {
      const int32_t x = 40 + (i % 4) * (FWidth / 4), y = 40 + (i / 4) * (FHeight / 5);
      FDX.RenderTextColor(FLabels[size_t(i)], Rect(x, y, x + 300, y + 40), DT_LEFT | DT_TOP, i % 2 == 0,
                          ZRTextColor, ZRTextBackColor, ZRTextBorderColor);
    }
    FDX.SetWriteFont(FCaptionFont);
    FDX.RenderText(FCaption, Rect(0, 0, FWidth, FHeight), DT_BOTTOM, true);
    FDX.SetWriteFont(FLabelFont);
  }

  void ReadBack() {
    IDirect3DSurface9 *surface = DirectXResourceMgr->GetSurface(FTarget)->Surface.Get();
    D3DLOCKED_RECT lr{};
    if (FAILED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK))) return;
    const size_t row = size_t(FWidth) * 4;
    for (int32_t y = 0; y < FHeight; ++y)
      std::memcpy(FBuffer.data() + size_t(y) * row, static_cast<const uint8_t *>(lr.pBits) + ptrdiff_t(y) * lr.Pitch,
                  row);
    surface->UnlockRect();
    benchmark::DoNotOptimize(FBuffer.data());
  }

  TZRDirectX &FDX;
  TZRImageShader FShader;
  int32_t FWidth, FHeight;
  int32_t FTarget = -1, FCaptionFont = -1, FLabelFont = -1;
  std::array<std::string, 16> FLabels;
  const std::string FCaption = "24.05.2024 13:45:07\n\rMain site/Entrance north";
  std::vector<uint8_t> FBuffer;
};

// Arguments: target height (1080 or 720), N.
void BM_DisplayFrame(benchmark::State &state) {
  const int32_t h = int32_t(state.range(0)), w = h == 720 ? 1280 : 1920;
  const int32_t n = int32_t(state.range(1));
  TEngine engine;
  TFrame frame(*engine.Device, w, h);
  if (!frame.Valid()) {
    state.SkipWithError("the engine could not make its device, target or font");
    return;
  }
  TPeer peer(w, h);
  const ZRPtr<IZRImage> picture = MakePicture();
  // Warm-up: the first frame builds the picture surface and rasterises the glyphs.
  frame.Render(picture, n);
  peer.Run(picture);
  frame.StepTotals = {};
  frame.TextAllocations = 0;
  double frameTotal = 0, peerTotal = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    TClock::time_point t0 = TClock::now();
    const uint64_t before = HeapAllocations();
    frame.Render(picture, n);
    const double f = Seconds(t0);
    allocations += HeapAllocations() - before;
    t0 = TClock::now();
    peer.Run(picture);
    peerTotal += Seconds(t0);
    frameTotal += f;
    state.SetIterationTime(f);
  }
  const double iterations = double(state.iterations());
  state.counters["frame_ms"] = frameTotal * 1000 / iterations;
  state.counters["peer_ms"] = peerTotal * 1000 / iterations;
  state.counters["ratio"] = frameTotal / peerTotal;
  state.counters["allocs_per_frame"] = double(allocations) / iterations;
  state.counters["text_allocs_per_frame"] = double(frame.TextAllocations) / iterations;
  const char *const steps[] = {"upload_ms", "copy_ms", "overlays_ms", "text_ms", "readback_ms"};
  for (size_t i = 0; i < frame.StepTotals.size(); ++i) state.counters[steps[i]] = frame.StepTotals[i] * 1000 / iterations;
}
BENCHMARK(BM_DisplayFrame)
    ->ArgNames({"h", "n"})
    ->ArgsProduct({{1080, 720}, {0, 16, 128, 1024}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
