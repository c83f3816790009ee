// One frame of analytics overlays on a 1920x1080 target of the software device: 16 privacy-mask polygons and
// 8 trip wires through a paper, and 64 tracked figures read from their metadata nodes and drawn with corner
// marks, labels (the glyph-cache font) and paths of 20 points. The peer, measured in the same run, is
// libswscale converting a 1080p YUV420P picture to BGRA plus a memcpy of the result; the "ratio" counter is
// overlay time over peer time (one thread serving four 25 fps panels has 10 ms a frame; target: ratio <= 8).
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/PicturePeer.h"
#include "display/ZRDirectX.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRFastDirectXFont.h"
#include "display/ZRVideoFeatures.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "overlay/ZRPaintPaper.h"
#include "platform/d3d9/SoftD3D9.h"

namespace {

constexpr int kW = 1920, kH = 1080;

using TPeer = TPicturePeer;

// Virtual units of a pixel of the 1920-pixel-wide panel.
int32_t U(int32_t APixel) { return int32_t(int64_t(APixel) * 10000 / kW); }

// The frame's metadata: masks, wires and figures as a detector sends them.
struct TMetadata {
  ZRPtr<IZRData> Masks = NewZRData();
  std::vector<ZRPtr<IZRData>> Wires, Figures;
  // AMaskScale 1: privacy zones from 60 x 50 to 200 x 160 pixels (windows, doors, screens); 2: twice as wide and
  // high.
  explicit TMetadata(int AMaskScale) {
    for (int i = 0; i < 16; ++i) {
      const int x = 60 + (i % 8) * 230, y = 60 + (i / 8) * 500;
      const int w = (60 + (i * 47) % 141) * AMaskScale, h = (50 + (i * 31) % 111) * AMaskScale;
      ZRPtr<IZRData> polygon = Masks->AddZRData();
      // A pentagon with one notch, in its w x h box.
      for (auto [fx, fy] : {std::pair{0.0, 0.0}, {0.9, 0.1}, {1.0, 0.8}, {0.45, 0.6}, {0.1, 1.0}}) {
        ZRPtr<IZRData> p = polygon->AddZRData();
        p->WriteInteger("X", U(x + int(fx * w)));
        p->WriteInteger("Y", U(y + int(fy * h)));
      }
    }
    for (int i = 0; i < 8; ++i) {
      ZRPtr<IZRData> wire = NewZRData();
      for (auto [x, y] : {std::pair{100 + i * 220, 300}, {200 + i * 220, 420}, {120 + i * 220, 560}}) {
        ZRPtr<IZRData> p = wire->AddZRData();
        p->WriteInteger("X", U(x));
        p->WriteInteger("Y", U(y));
      }
      Wires.push_back(wire);
    }
    for (int i = 0; i < 64; ++i) {
      const int x = 40 + (i % 16) * 118, y = 80 + (i / 16) * 240;
      ZRPtr<IZRData> f = NewZRData();
      f->WriteInt64("ID", i);
      f->WriteString("Type", i % 2 ? "Human" : "Vehicle");
      f->WriteString("FigureState", i % 5 == 0 ? "stopped" : "active");
      f->WriteBoolean("Tracked", true);
      f->WriteInt8("Confidence", int8_t(50 + i % 50));
      ZRPtr<IZRData> box = f->WriteZRData("BoundingBox");
      box->WriteInteger("X1", U(x));
      box->WriteInteger("Y1", U(y));
      box->WriteInteger("X2", U(x + 90));
      box->WriteInteger("Y2", U(y + 160));
      ZRPtr<IZRData> colors = f->WriteZRData("ObjectColors");
      colors->AddInteger(3 + i % 10);
      colors->AddInteger(7);
      std::vector<int16_t> history;
      for (int k = 0; k < 20; ++k) {
        history.push_back(int16_t(U(x + 45 - (20 - k) * 6)));
        history.push_back(int16_t(U(y + 160 + (k % 4) * 5)));
      }
      f->WriteInt16Array("SimplifiedHistory", TInt16Array(history));
      Figures.push_back(f);
    }
  }
};

class TOverlayFrame {
public:
  explicit TOverlayFrame(int AMaskScale) : Meta(AMaskScale) {
    VideoFeatures = TZRVideoFeatures{};
    VideoFeatures.BackBufferFormat = D3DFMT_X8R8G8B8;
    VideoFeatures.ClientCanMonitoring = true;
    AvailableFeatures = ZRAllFeatures;
    RegisterFastDirectXFont();
    CreateDirectXEngine();
    DX = std::make_unique<TZRDirectX>(nullptr, 0, "Bench", false, kW, kH, true, false);
    Owner = std::make_unique<TWinControl>(nullptr, Rect(0, 0, kW, kH));
    const TPoint image{kW, kH};
    View = InitRenderingDataZoomed(TZRDXRect(0, 0, kW, kH), FullZoomRect(), false, &image);
  }
  ~TOverlayFrame() {
    DX.reset();
    DestroyDirectXEngine();
  }
  bool Valid() const { return DX->Valid(); }

  // The picture the overlays go on (not timed: the peer stands for it).
  void Picture() { DX->D3DDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1, 0); }

  void Frame() {
    IDirect3DDevice9 *D = DX->D3DDevice();
    D->BeginScene();
    {
      TZRVirtualPaper paper(Owner.get(), Rect(0, 0, kW, kH), pmPolygon, false);
      paper.SetImageAspect(double(kH) / kW);
      RenderMaskAreasColored(ReadMaskFromData(Meta.Masks), View, DX.get(), &paper, 0xFF404040, 0xFF404040);
      for (const ZRPtr<IZRData> &wire : Meta.Wires) paper.AddTripWire(wire, true);
      paper.SetSelected(nullptr);
      paper.Paint(DX.get(), View.FPanel);
    }

    std::vector<std::unique_ptr<TZRFigure>> figures;
    std::vector<TZRFigure *> list;
    for (const ZRPtr<IZRData> &node : Meta.Figures) {
      figures.push_back(TZRFigure::Create(node, "ID"));
      list.push_back(figures.back().get());
    }
    for (TZRFigure *f : list) {
      BuildFigurePathVertices(View, TZRDXRect(f->Rect()),
                              std::span<const D3DXVECTOR2>(f->History().data(), size_t(f->HistoryLength())),
                              f->Color(), Path);
      RenderPath(DX.get(), 1.5f, false, Path.data(), int32_t(Path.size()), f->Color(), nullptr, 0, false);
    }
    DrawFigureList(list, DX.get(), View, RenderFigureOptions({rfoObjectType, rfoConfidence, rfoColors}), false);
    D->EndScene();
  }

private:
  std::unique_ptr<TZRDirectX> DX;
  std::unique_ptr<TWinControl> Owner;
  TZRMotionInfoRenderingData View;
  TMetadata Meta;
  TZRScreenVertexList Path;
};

void BM_Peer_SwscalePlusMemcpy(benchmark::State &state) {
  TPeer peer;
  for (auto _ : state) peer.Run();
}
BENCHMARK(BM_Peer_SwscalePlusMemcpy)->Unit(benchmark::kMillisecond);

// The peer runs beside every frame, so both see the same load of the machine; the ratio is of their sums.
void BM_OverlayFrame1080p(benchmark::State &state) {
  TOverlayFrame frame(int(state.range(0)));
  if (!frame.Valid()) {
    state.SkipWithError("no device");
    return;
  }
  TPeer peer;
  frame.Picture();
  frame.Frame(); // glyphs into the font's cache
  peer.Run();
  double overlay = 0, reference = 0;
  for (auto _ : state) {
    frame.Picture();
    auto t0 = std::chrono::steady_clock::now();
    frame.Frame();
    auto t1 = std::chrono::steady_clock::now();
    peer.Run();
    auto t2 = std::chrono::steady_clock::now();
    overlay += std::chrono::duration<double, std::milli>(t1 - t0).count();
    reference += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["frame_ms"] = overlay / n;
  state.counters["peer_ms"] = reference / n;
  state.counters["ratio"] = overlay / reference;
}
BENCHMARK(BM_OverlayFrame1080p)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
