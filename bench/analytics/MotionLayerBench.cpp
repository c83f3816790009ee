// The version-2.0 motion layer of an ordinary heavy frame: 6 motion records of 2 areas each, maps of 160 x 90,
// 480 x 270 and 640 x 360, composed and drawn over a 1920 x 1080 panel of the software device. The peer,
// measured beside every frame, is the frame's picture work: libswscale converting a 1080p YUV420P picture to
// BGRA plus a memcpy of the result. Times are in ms per frame: CPU time of the whole process (the device's pool
// included), of the calling thread, and wall time; "ratio" is the layer's process CPU time over the peer's (aim:
// a few), and the load average is read before and after.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/second/ZRSimpleMotionInfo.h"
#include "bench/AffinityCores.h"
#include "bench/CpuTime.h"
#include "bench/PicturePeer.h"
#include "display/ZRDirectX.h"
#include "display/ZRVideoFeatures.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "platform/d3d9/D3D9Pool.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/ZRRuntimeUnits.h"
#include "video/ZRImage.h"
#include "video/ZRVideoUnits.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kRecords = ZRMotionRecordsOrdinary, kAreas = 2;

using TPeer = TPicturePeer;

TInt16Array Pairs(const std::vector<TPoint> &APoints) {
  std::vector<int16_t> values;
  for (const TPoint &p : APoints) {
    values.push_back(int16_t(p.x));
    values.push_back(int16_t(p.y));
  }
  return TInt16Array(values);
}

// kRecords records over maps of AWidth x AHeight: each map a tenth or so moving (blobs of ones), each record's
// areas pentagons of a sixteenth of the picture, placed on a 4 x 2 grid and moved a little from record to record.
ZRPtr<IZRData> MotionRecords(int32_t AWidth, int32_t AHeight) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorMotion");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Version", 0x00020000);
  ZRPtr<IZRData> resolution = data->WriteZRData("Resolution");
  resolution->WriteInteger("Width", AWidth);
  resolution->WriteInteger("Height", AHeight);
  ZRPtr<IZRData> motions = data->WriteZRData("Motions");
  for (int r = 0; r < kRecords; ++r) {
    ZRPtr<IZRImage> map = CreateImageBySizeInPixels(zrpfGray8, AWidth, AHeight);
    for (int32_t y = 0; y < AHeight; ++y) {
      auto *row = static_cast<uint8_t *>(map->GetPtrOfPixelRow(y));
      for (int32_t x = 0; x < AWidth; ++x)
        row[x] = ((x / 8 + y / 8 + r) % 10 == 0 || ((x * 7 + y * 13 + r * 31) % 97) < 3) ? 1 : 0;
    }
    ZRPtr<IZRData> item = motions->AddZRData();
    item->WriteZRMem("Motion", map->SaveToZRMem());
    item->WriteDouble("DetectPercent", 10);
    ZRPtr<IZRData> masks = item->WriteZRData("Masks");
    for (int a = 0; a < kAreas; ++a) {
      // Virtual units: 10,000 across each axis; a cell of the grid is 2,500 x 5,000, an area's box 2,500 x 2,500.
      const int32_t x = (a % 4) * 2500 + (r * 97) % 400, y = (a / 4) * 5000 + (r * 211) % 2400;
      const int32_t w = 2100, h = 2500;
      masks->AddInt16Array(Pairs({{x, y}, {x + w * 9 / 10, y + h / 10}, {x + w, y + h * 8 / 10},
                                  {x + w * 45 / 100, y + h * 6 / 10}, {x + w / 10, y + h}}));
    }
  }
  return record;
}

class TMotionFrame {
public:
  TMotionFrame(int32_t AWidth, int32_t AHeight) {
    VideoFeatures = TZRVideoFeatures{};
    VideoFeatures.BackBufferFormat = D3DFMT_X8R8G8B8;
    VideoFeatures.ClientCanMonitoring = true;
    VideoFeatures.Blend_DestColor = D3DBLEND_DESTCOLOR;
    AvailableFeatures = ZRAllFeatures;
    CreateDirectXEngine();
    DX = std::make_unique<TZRDirectX>(nullptr, 0, "Bench", false, kW, kH, true, false);
    const TPoint image{kW, kH};
    View = InitRenderingDataZoomed(TZRDXRect(0, 0, kW, kH), FullZoomRect(), false, &image);
    Info = CreateMotionInfo(MotionRecords(AWidth, AHeight), nullptr);
    const TGUID id = TGUID::Parse("{C0000000-0000-4000-8000-0000000000A1}");
    if (Info) {
      Detector = CreateDisplayDetectorForMotionInfo(id, Info, -1, DX.get());
      Settings = CreateDisplayDetectorSettings(Info->GetClassName());
    }
  }
  ~TMotionFrame() {
    Settings.reset();
    Detector.reset();
    Info = nullptr;
    DX.reset();
    DestroyDirectXEngine();
  }
  bool Valid() const { return DX->Valid() && Detector && Settings; }

  static constexpr uint32_t kPicture = 0xFF203040;
  // The picture the layer goes on (not timed: the peer stands for it).
  void Picture() { DX->D3DDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, kPicture, 1, 0); }

  // The pixels the layer changed, and a checksum (FNV-1a) of the whole target, which must not change with the
  // device's or the paper's short cuts.
  std::pair<int64_t, uint64_t> Outcome() {
    int64_t changed = 0;
    uint64_t hash = 1469598103934665603ull;
    D3DLOCKED_RECT locked{};
    if (DX->BackBuffer()->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return {0, 0};
    for (int y = 0; y < kH; ++y) {
      const auto *row =
          reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(locked.pBits) + size_t(y) * locked.Pitch);
      for (int x = 0; x < kW; ++x) {
        changed += row[x] != kPicture;
        hash = (hash ^ row[x]) * 1099511628211ull;
      }
    }
    DX->BackBuffer()->UnlockRect();
    return {changed, hash};
  }

  // The layer drawn over the panel; a pixel read back, so that every band of the scene has been drawn.
  uint32_t Frame() {
    IDirect3DDevice9 *D = DX->D3DDevice();
    D->BeginScene();
    Detector->Draw(DX.get(), View, Settings.get());
    D->EndScene();
    D3DLOCKED_RECT locked{};
    uint32_t pixel = 0;
    if (DX->BackBuffer()->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      std::memcpy(&pixel, static_cast<const uint8_t *>(locked.pBits) + size_t(kH / 2) * locked.Pitch + kW / 2 * 4, 4);
      DX->BackBuffer()->UnlockRect();
    }
    return pixel;
  }

private:
  std::unique_ptr<TZRDirectX> DX;
  TZRMotionInfoRenderingData View;
  ZRPtr<IZRMotionInfo> Info;
  std::unique_ptr<TZRBaseDisplayDetector> Detector;
  std::unique_ptr<TZRBaseDisplayDetectorSettings> Settings;
};

// The peer runs beside every frame, so both see the same load of the machine; the ratio is of their sums.
void BM_MotionLayer32x8(benchmark::State &state) {
  const double loadBefore = benchcpu::LoadAverage();
  TMotionFrame frame(int32_t(state.range(0)), int32_t(state.range(1)));
  if (!frame.Valid()) {
    state.SkipWithError("no device or no motion info");
    return;
  }
  TPeer peer;
  frame.Picture();
  frame.Frame(); // textures made, pools filled
  const auto [changed, hash] = frame.Outcome();
  if (changed == 0) {
    state.SkipWithError("the layer drew nothing");
    return;
  }
  peer.Run();
  benchcpu::TCpuClocks ours, theirs;
  for (auto _ : state) {
    frame.Picture();
    const benchcpu::TCpuClocks start = benchcpu::TCpuClocks::Now();
    benchmark::DoNotOptimize(frame.Frame());
    const benchcpu::TCpuClocks elapsed = start.Since();
    ours += elapsed;
    const benchcpu::TCpuClocks peerStart = benchcpu::TCpuClocks::Now();
    peer.Run();
    theirs += peerStart.Since();
    state.SetIterationTime(elapsed.Wall);
  }
  const double perFrame = 1000 / double(state.iterations());
  state.counters["process_cpu_ms"] = ours.Process * perFrame;
  state.counters["thread_cpu_ms"] = ours.Thread * perFrame;
  state.counters["wall_ms"] = ours.Wall * perFrame;
  state.counters["peer_process_cpu_ms"] = theirs.Process * perFrame;
  state.counters["peer_wall_ms"] = theirs.Wall * perFrame;
  state.counters["ratio"] = theirs.Process > 0 ? ours.Process / theirs.Process : 0;
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = benchcpu::LoadAverage();
  state.counters["threads"] = SoftD3D9::TRenderPool::Threads();
  state.counters["cores"] = AffinityCores();
  state.counters["changed_pixels"] = double(changed);
  state.counters["target_fnv32"] = double(hash & 0xFFFFFFFFu);
}
BENCHMARK(BM_MotionLayer32x8)
    ->Args({160, 90})
    ->Args({480, 270})
    ->Args({640, 360})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterRuntimeUnits();
  RegisterVideoUnits();
  RegisterAnalyticsUnits();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
