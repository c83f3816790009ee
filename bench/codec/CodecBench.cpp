// A 1080p H.264 recording with fifty tracked objects, played through the built KorvaneVideoCodec.so the way a
// host plays it: the library opened through the video-compression manager, one decompressing instance, each
// scrambled sample decoded, rendered with the tracker's marks and read back into a 32-bit buffer of the
// caller's. The tracker is switched on by the settings file krv1gen writes with --detector-states.
//
// Peers, run in the same process run on the same frames:
// - decode+render+read-back against the same work written with libavcodec, libswscale and Cairo: each sample
//   unscrambled and read, its frame decoded (one thread), converted into the caller's buffer by the nearest-
//   pixel scaler, and the tracker's figures drawn over it by Cairo without antialiasing (the watched area
//   filled and outlined, each object's path band through its box centres averaged five at a time, at most 49
//   points, 2 px wide; its box with corner marks; its type above the box; the caption at the bottom on a dark
//   box). "ratio_cairo" is our time over that peer's, "cores" the cores the caller's affinity gives;
// - the same against libavcodec decoding the frames the samples carry, and nothing else ("ratio");
// - the render alone (an empty sample, which shows the last picture again with its overlays and caption)
//   against libswscale converting the decoded YUV 4:2:0 picture to BGRA plus a memcpy into the caller's buffer;
// - frames carrying a custom-layer record (pictures over the panel, records that ask for much work, the fuzz
//   corpora's hostile seeds), against the same frames without it.
// Beside the wall-clock time per frame the first two give the CPU time per frame, of the whole process (every
// thread: the device's render threads, libavcodec's) and of the calling thread: a machine busy with other
// work stretches these far less. The first case's figures are printed at the end as a Markdown table row.
// The program also counts heap allocations (a counting malloc in this program, so the library's and ffmpeg's
// calls are counted too, on every thread) per frame after a warm-up pass, and reads the resident memory from
// /proc/self/statm after 1,000 and 10,000 frames.
//
// The recording (250 frames, ten seconds at 25 frames a second) is made with krv1gen in a temporary folder
// when the program starts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <tuple>

#include "tests/codec/CodecRecording.h"
#include "video/ZRImage.h"

#include "bench/AffinityCores.h"
#include "bench/CountingMalloc.h"
#include "bench/CpuTime.h"

using namespace codectest;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int kObjects = 50;

// The recording as its file holds it, with the H.264 frame each sample carries.
struct TBenchRecording {
  TTempDir Dir;
  std::string KeyText;
  std::unique_ptr<TTrackerSwitchedOn> Tracker;
  std::vector<std::vector<uint8_t>> Samples;
  std::vector<std::vector<uint8_t>> Frames; // the payload after the frame header, padded for libavcodec
  std::vector<size_t> FrameSizes;
  TUTCTime LastTime = 0;
  std::string Error;

  TBenchRecording() {
    KeyText = PrepareCodecHost(Dir.Path());
    Tracker = std::make_unique<TTrackerSwitchedOn>(Dir / "config");
    if (!Tracker->Written) {
      Error = "krv1gen did not write the detector-state file";
      return;
    }
    const std::string out = Dir / "h264";
    const std::string command = std::string(KRV1GEN) + " --out " + out +
                                " --cameras 1 --seconds 10 --fps 25 --size 1920x1080 --codec h264 --objects " +
                                std::to_string(kObjects) + " --start 2024-05-01T12:00:00Z --site Depot > /dev/null";
    if (RunCommand(command) != 0) {
      Error = "krv1gen failed: " + command;
      return;
    }
    Read(out + "/camera1.avi");
  }

  void Read(const std::string &AFile) {
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, AFile.c_str(), nullptr, nullptr) != 0) {
      Error = "cannot open " + AFile;
      return;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      Samples.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
      ZRPtr<IZRData> tree = NewZRData();
      const std::vector<uint8_t> plain = Unscrambled(Samples.back(), KeyText);
      tree->LoadFromBuffer(plain.data(), int32_t(plain.size()));
      LastTime = tree->ReadUTCTime("ImageTime", 0);
      const ZRPtr<IZRMem> block = tree->ReadZRMem("Frame");
      if (!block || block->GetSize() <= 16) {
        Error = "a sample without a frame";
        break;
      }
      const auto *bytes = static_cast<const uint8_t *>(block->GetMemory());
      std::vector<uint8_t> payload(bytes + 16, bytes + block->GetSize());
      FrameSizes.push_back(payload.size());
      payload.resize(payload.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      Frames.push_back(std::move(payload));
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (Error.empty() && Samples.empty()) Error = "an empty recording";
  }
};

TBenchRecording &Recording() {
  static TBenchRecording recording;
  return recording;
}

// The peer: libavcodec on one thread decoding the same frames, nothing drawn or copied. Answers the pictures.
class TPeerDecoder {
public:
  TPeerDecoder() {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    FContext = avcodec_alloc_context3(codec);
    FContext->thread_count = 1;
    avcodec_open2(FContext, codec, nullptr);
    FPacket = av_packet_alloc();
    Frame = av_frame_alloc();
  }
  ~TPeerDecoder() {
    av_frame_free(&Frame);
    av_packet_free(&FPacket);
    avcodec_free_context(&FContext);
  }
  TPeerDecoder(const TPeerDecoder &) = delete;
  TPeerDecoder &operator=(const TPeerDecoder &) = delete;

  // Decodes one frame; true when a picture came out (left in Frame).
  bool Decode(std::vector<uint8_t> &AFrame, size_t ASize) {
    FPacket->data = AFrame.data();
    FPacket->size = int(ASize);
    const bool sent = avcodec_send_packet(FContext, FPacket) >= 0;
    FPacket->data = nullptr;
    FPacket->size = 0;
    return sent && avcodec_receive_frame(FContext, Frame) >= 0;
  }
  AVFrame *Frame = nullptr;

private:
  AVCodecContext *FContext = nullptr;
  AVPacket *FPacket = nullptr;
};


// ---- The Cairo peer -------------------------------------------------------------------------------------------

// The tracker's record of one sample as the peer reads it: boxes in pixels, object types, the watched area.
struct TCairoPeerScene {
  struct TObject {
    int64_t ID = 0;
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    std::string Type;
  };
  std::vector<TObject> Objects;
  std::vector<std::pair<double, double>> Area;
  std::string Caption[2];
};

// Virtual units (10,000 across the picture's width, on both axes) to pixels.
double CairoPeerPixel(int32_t AVirtual) { return double(AVirtual) * kWidth / 10000.0; }

class TCairoPeer {
public:
  TCairoPeer() : FBuffer(size_t(kWidth) * kHeight * 4) {
    FSurface = cairo_image_surface_create_for_data(FBuffer.data(), CAIRO_FORMAT_RGB24, kWidth, kHeight, kWidth * 4);
    FCairo = cairo_create(FSurface);
    cairo_set_antialias(FCairo, CAIRO_ANTIALIAS_NONE);
    cairo_select_font_face(FCairo, "Arial", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  }
  ~TCairoPeer() {
    sws_freeContext(FScaler);
    cairo_destroy(FCairo);
    cairo_surface_destroy(FSurface);
  }
  TCairoPeer(const TCairoPeer &) = delete;
  TCairoPeer &operator=(const TCairoPeer &) = delete;

  // One sample: read, decode, convert into the caller's buffer, draw. False when no picture came out.
  bool Play(const std::vector<uint8_t> &ASample, const std::string &AKeyText) {
    const std::vector<uint8_t> plain = Unscrambled(ASample, AKeyText);
    ZRPtr<IZRData> tree = NewZRData();
    tree->LoadFromBuffer(plain.data(), int32_t(plain.size()));
    const ZRPtr<IZRMem> block = tree->ReadZRMem("Frame");
    if (!block || block->GetSize() <= 16) return false;
    FPacket.assign(static_cast<const uint8_t *>(block->GetMemory()) + 16,
                   static_cast<const uint8_t *>(block->GetMemory()) + block->GetSize());
    const size_t size = FPacket.size();
    FPacket.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (!FDecoder.Decode(FPacket, size)) return false;
    const AVFrame *picture = FDecoder.Frame;
    FScaler = sws_getCachedContext(FScaler, picture->width, picture->height, AVPixelFormat(picture->format), kWidth,
                                   kHeight, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t *dst[4] = {FBuffer.data()};
    const int stride[4] = {kWidth * 4};
    sws_scale(FScaler, picture->data, picture->linesize, 0, picture->height, dst, stride);
    cairo_surface_mark_dirty(FSurface);
    ReadScene(tree);
    Draw();
    cairo_surface_flush(FSurface);
    return true;
  }
  const std::vector<uint8_t> &Buffer() const { return FBuffer; }

private:
  struct TPath {
    std::vector<std::pair<double, double>> Points;
    double SumX = 0, SumY = 0;
    int Summed = 0;
  };

  void ReadScene(const ZRPtr<IZRData> &ATree) {
    FScene.Objects.clear();
    FScene.Area.clear();
    const time_t seconds = time_t(ATree->ReadUTCTime("ImageTime", 0) / 1000 - 11644473600LL);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof(text), "%d.%m.%Y %H:%M:%S", &utc);
    FScene.Caption[0] = text;
    FScene.Caption[1] = ATree->ReadText("SiteName", "") + "/" + ATree->ReadText("CameraName", "");
    const ZRPtr<IZRData> infos = ATree->ReadZRData("MotionInfos");
    if (infos->GetCount() == 0) return;
    const ZRPtr<IZRData> track = infos->ReadZRData(0)->ReadZRData("Data")->ReadZRData("TrackInfo");
    const ZRPtr<IZRData> figures = track->ReadZRData("Figures");
    for (int32_t i = 0; i < figures->GetCount(); ++i) {
      const ZRPtr<IZRData> f = figures->ReadZRData(i);
      const ZRPtr<IZRData> box = f->ReadZRData("BoundingBox");
      FScene.Objects.push_back({f->ReadInt64("ID", 0), CairoPeerPixel(box->ReadInteger("X1", 0)),
                                CairoPeerPixel(box->ReadInteger("Y1", 0)), CairoPeerPixel(box->ReadInteger("X2", 0)),
                                CairoPeerPixel(box->ReadInteger("Y2", 0)), f->ReadString("Type", "")});
    }
    const ZRPtr<IZRData> areas = track->ReadZRData("Areas");
    if (areas->GetCount() > 0) {
      const ZRPtr<IZRData> area = areas->ReadZRData(0);
      for (int32_t i = 0; i < area->GetCount(); ++i) {
        const ZRPtr<IZRData> point = area->ReadZRData(i);
        FScene.Area.emplace_back(CairoPeerPixel(point->ReadInteger("X", 0)), CairoPeerPixel(point->ReadInteger("Y", 0)));
      }
    }
  }

  // A box centre every frame; every fifth frame their average becomes a point when it is 36 px (six pixels of
  // a 320-pixel picture) from the last six.
  void AddCentre(TPath &APath, double AX, double AY) {
    APath.SumX += AX;
    APath.SumY += AY;
    if (APath.Points.empty()) APath.Points.emplace_back(AX, AY);
    if (++APath.Summed < 5) return;
    const double x = APath.SumX / APath.Summed, y = APath.SumY / APath.Summed;
    const size_t from = APath.Points.size() > 6 ? APath.Points.size() - 6 : 0;
    for (size_t i = from; i < APath.Points.size(); ++i)
      if (std::hypot(APath.Points[i].first - x, APath.Points[i].second - y) < 36) return;
    APath.Points.emplace_back(x, y);
    if (APath.Points.size() > 49) APath.Points.erase(APath.Points.begin());
    APath.SumX = APath.SumY = 0;
    APath.Summed = 0;
  }

  void Draw() {
    cairo_t *c = FCairo;
    // The watched area.
    if (FScene.Area.size() >= 3) {
      cairo_new_path(c);
      for (const auto &[x, y] : FScene.Area) cairo_line_to(c, x, y);
      cairo_close_path(c);
      cairo_set_source_rgba(c, 0.0, 0.5, 1.0, 0.25);
      cairo_fill_preserve(c);
      cairo_set_source_rgb(c, 0.0, 0.5, 1.0);
      cairo_set_line_width(c, 1);
      cairo_stroke(c);
    }
    // The path bands: a curve through the points (Catmull-Rom as Bezier segments).
    cairo_set_line_width(c, 2);
    for (const TCairoPeerScene::TObject &o : FScene.Objects) {
      TPath &path = FPaths[o.ID];
      AddCentre(path, (o.X1 + o.X2) / 2, (o.Y1 + o.Y2) / 2);
      const auto &p = path.Points;
      if (p.size() < 2) continue;
      static const double palette[][3] = {{1, 0, 0}, {0, 0.5, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
      const double *rgb = palette[size_t(o.ID) % std::size(palette)];
      cairo_set_source_rgba(c, rgb[0], rgb[1], rgb[2], 0.5);
      cairo_new_path(c);
      cairo_move_to(c, p[0].first, p[0].second);
      for (size_t i = 0; i + 1 < p.size(); ++i) {
        const auto &p0 = p[i ? i - 1 : 0], &p1 = p[i], &p2 = p[i + 1], &p3 = p[i + 2 < p.size() ? i + 2 : i + 1];
        cairo_curve_to(c, p1.first + (p2.first - p0.first) / 6, p1.second + (p2.second - p0.second) / 6,
                       p2.first - (p3.first - p1.first) / 6, p2.second - (p3.second - p1.second) / 6, p2.first,
                       p2.second);
      }
      cairo_stroke(c);
    }
    // The boxes with their corner marks, and the object types.
    cairo_set_font_size(c, 12);
    for (const TCairoPeerScene::TObject &o : FScene.Objects) {
      cairo_set_source_rgb(c, 1, 1, 0);
      cairo_set_line_width(c, 1);
      cairo_rectangle(c, o.X1, o.Y1, o.X2 - o.X1, o.Y2 - o.Y1);
      cairo_stroke(c);
      const double mark = std::min(o.X2 - o.X1, o.Y2 - o.Y1) / 4;
      cairo_set_line_width(c, 3);
      for (const auto &[x, y, dx, dy] : {std::tuple{o.X1, o.Y1, 1, 1}, std::tuple{o.X2, o.Y1, -1, 1},
                                         std::tuple{o.X2, o.Y2, -1, -1}, std::tuple{o.X1, o.Y2, 1, -1}}) {
        cairo_move_to(c, x + dx * mark, y);
        cairo_line_to(c, x, y);
        cairo_line_to(c, x, y + dy * mark);
      }
      cairo_stroke(c);
      cairo_move_to(c, o.X1, o.Y1 - 3);
      cairo_show_text(c, o.Type.c_str());
    }
    // The caption: two lines at the bottom left on a dark box.
    cairo_set_font_size(c, 20);
    cairo_text_extents_t e0, e1;
    cairo_text_extents(c, FScene.Caption[0].c_str(), &e0);
    cairo_text_extents(c, FScene.Caption[1].c_str(), &e1);
    const double w = std::max(e0.x_advance, e1.x_advance) + 8, line = 24;
    cairo_set_source_rgb(c, 0, 0, 0);
    cairo_rectangle(c, 0, kHeight - 2 * line - 4, w, 2 * line + 4);
    cairo_fill(c);
    cairo_set_source_rgb(c, 1, 1, 1);
    cairo_move_to(c, 4, kHeight - line - 8);
    cairo_show_text(c, FScene.Caption[0].c_str());
    cairo_move_to(c, 4, kHeight - 8);
    cairo_show_text(c, FScene.Caption[1].c_str());
  }

  TPeerDecoder FDecoder;
  SwsContext *FScaler = nullptr;
  std::vector<uint8_t> FBuffer, FPacket;
  cairo_surface_t *FSurface = nullptr;
  cairo_t *FCairo = nullptr;
  TCairoPeerScene FScene;
  std::map<int64_t, TPath> FPaths;
};


// The codec loaded and one 1080p instance drawing top-down into a 32-bit buffer.
struct TCodecSession {
  const TBenchRecording &Rec = Recording(); // first: it sets the folders the library reads when it loads
  TCodecHost Host;
  std::unique_ptr<TDecompressor> Decompressor;
  TCodecSession() {
    if (!Host.Loaded()) return;
    Host.SetCreateTrayIconOnLoad(false);
    Decompressor = std::make_unique<TDecompressor>(kWidth, kHeight, kWidth, kHeight);
  }
  bool Ready() const { return Decompressor && Decompressor->Ready(); }
  // Plays samples AFrom up to ATo of the recording (wrapping round); answers how many were drawn.
  int Play(const TBenchRecording &ARec, size_t AFrom, size_t ATo) {
    int drawn = 0;
    for (size_t i = AFrom; i < ATo; ++i)
      drawn += Decompressor->Decompress(ARec.Samples[i % ARec.Samples.size()]) == ICERR_OK;
    return drawn;
  }
};

bool Prepared(benchmark::State &AState, TCodecSession &ASession) {
  const TBenchRecording &rec = Recording();
  if (!rec.Error.empty()) {
    AState.SkipWithError(rec.Error.c_str());
    return false;
  }
  if (!ASession.Ready()) {
    AState.SkipWithError("the codec did not open a decompressing instance");
    return false;
  }
  return true;
}

double Seconds(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Per-frame times in milliseconds of a side's clocks summed over AFrames frames: "NAME_ms_per_frame" (wall),
// "NAME_process_cpu_ms_per_frame", "NAME_thread_cpu_ms_per_frame".
void CountPerFrame(benchmark::State &AState, const std::string &AName, const benchcpu::TCpuClocks &ATimes,
                   double AFrames) {
  AState.counters[AName + "_ms_per_frame"] = 1000 * ATimes.Wall / AFrames;
  AState.counters[AName + "_process_cpu_ms_per_frame"] = 1000 * ATimes.Process / AFrames;
  AState.counters[AName + "_thread_cpu_ms_per_frame"] = 1000 * ATimes.Thread / AFrames;
}

// The first case's figures for the table printed at the end.
struct TCodecSummary {
  bool Measured = false;
  int Cores = 0;
  double LoadBefore = 0, LoadAfter = 0;
  benchcpu::TCpuClocks Ours, Cairo, Ffmpeg; // ms per frame
} gCodecSummary;

// One pass over the recording per iteration, ours and the peer's.
void BM_DecodeRenderReadBack(benchmark::State &state) {
  const double loadBefore = benchcpu::LoadAverage();
  TCodecSession session;
  if (!Prepared(state, session)) return;
  TBenchRecording &rec = Recording();
  const size_t n = rec.Samples.size();
  session.Play(rec, 0, n); // warm-up: the instance's device, pools and detectors are made on the first frames
  benchcpu::TCpuClocks ours, peer, cairo;
  int runs = 0;
  uint64_t allocations = 0;
  TCairoPeer cairoPeer;
  for (size_t i = 0; i < n; ++i) cairoPeer.Play(rec.Samples[i], rec.KeyText); // its warm-up: caches and paths
  for (auto _ : state) {
    {
      TPeerDecoder decoder;
      const benchcpu::TCpuClocks start = benchcpu::TCpuClocks::Now();
      size_t pictures = 0;
      for (size_t i = 0; i < n; ++i) pictures += decoder.Decode(rec.Frames[i], rec.FrameSizes[i]);
      peer += start.Since();
      if (pictures + 2 < n) state.SkipWithError("the peer decoded too few pictures");
    }
    {
      const benchcpu::TCpuClocks start = benchcpu::TCpuClocks::Now();
      size_t pictures = 0;
      for (size_t i = 0; i < n; ++i) pictures += cairoPeer.Play(rec.Samples[i], rec.KeyText);
      cairo += start.Since();
      if (pictures + 2 < n) state.SkipWithError("the Cairo peer drew too few pictures");
    }
    const uint64_t before = HeapAllocations();
    const benchcpu::TCpuClocks start = benchcpu::TCpuClocks::Now();
    const int drawn = session.Play(rec, 0, n);
    const benchcpu::TCpuClocks elapsed = start.Since();
    allocations += HeapAllocations() - before;
    ours += elapsed;
    ++runs;
    state.SetIterationTime(elapsed.Wall);
    if (drawn != int(n)) state.SkipWithError("a sample was not drawn");
  }
  const int marks = TrackedMarkPixels(session.Decompressor->Picture());
  if (marks == 0) state.SkipWithError("no tracker marks in the last picture");
  state.counters["frames"] = double(n);
  state.counters["cores"] = AffinityCores();
  const double frames = double(runs * n);
  CountPerFrame(state, "ours", ours, frames);
  CountPerFrame(state, "cairo", cairo, frames);
  CountPerFrame(state, "ffmpeg", peer, frames);
  state.counters["ratio_cairo"] = cairo.Wall > 0 ? ours.Wall / cairo.Wall : 0;
  state.counters["ratio_cairo_process_cpu"] = cairo.Process > 0 ? ours.Process / cairo.Process : 0;
  state.counters["ratio"] = peer.Wall > 0 ? ours.Wall / peer.Wall : 0;
  state.counters["ratio_process_cpu"] = peer.Process > 0 ? ours.Process / peer.Process : 0;
  state.counters["allocs_per_frame"] = double(allocations) / double(runs * n);
  state.counters["mark_pixels"] = marks;
  const double perFrame = 1000 / frames;
  gCodecSummary = {true, AffinityCores(), loadBefore, benchcpu::LoadAverage(),
                   {ours.Wall * perFrame, ours.Process * perFrame, ours.Thread * perFrame},
                   {cairo.Wall * perFrame, cairo.Process * perFrame, cairo.Thread * perFrame},
                   {peer.Wall * perFrame, peer.Process * perFrame, peer.Thread * perFrame}};
}
BENCHMARK(BM_DecodeRenderReadBack)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The render and read-back alone: an empty sample draws the last picture again; against libswscale converting
// the same picture from YUV 4:2:0 and copying it into the caller's buffer.
void BM_RenderAlone(benchmark::State &state) {
  TCodecSession session;
  if (!Prepared(state, session)) return;
  TBenchRecording &rec = Recording();
  const size_t n = rec.Samples.size();
  session.Play(rec, 0, n);
  TPeerDecoder decoder;
  for (size_t i = 0; i < n; ++i) decoder.Decode(rec.Frames[i], rec.FrameSizes[i]);
  const AVFrame *picture = decoder.Frame;
  SwsContext *sws = sws_getContext(picture->width, picture->height, AVPixelFormat(picture->format), kWidth, kHeight,
                                   AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  std::vector<uint8_t> converted(size_t(kWidth) * kHeight * 4), caller(converted.size());
  const std::vector<uint8_t> empty = EmptySample(rec.LastTime, rec.KeyText);
  constexpr int kRenders = 100;
  benchcpu::TCpuClocks ours, peer;
  int runs = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    benchcpu::TCpuClocks start = benchcpu::TCpuClocks::Now();
    for (int i = 0; i < kRenders; ++i) {
      uint8_t *dst[4] = {converted.data()};
      const int stride[4] = {kWidth * 4};
      sws_scale(sws, picture->data, picture->linesize, 0, picture->height, dst, stride);
      std::memcpy(caller.data(), converted.data(), converted.size());
      benchmark::DoNotOptimize(caller.data());
    }
    peer += start.Since();
    const uint64_t before = HeapAllocations();
    start = benchcpu::TCpuClocks::Now();
    int drawn = 0;
    for (int i = 0; i < kRenders; ++i) drawn += session.Decompressor->Decompress(empty) == ICERR_OK;
    const benchcpu::TCpuClocks elapsed = start.Since();
    allocations += HeapAllocations() - before;
    ours += elapsed;
    ++runs;
    state.SetIterationTime(elapsed.Wall);
    if (drawn != kRenders) state.SkipWithError("an empty sample was not drawn");
  }
  sws_freeContext(sws);
  CountPerFrame(state, "ours", ours, double(runs * kRenders));
  CountPerFrame(state, "swscale_memcpy", peer, double(runs * kRenders));
  state.counters["ratio"] = peer.Wall > 0 ? ours.Wall / peer.Wall : 0;
  state.counters["ratio_process_cpu"] = peer.Process > 0 ? ours.Process / peer.Process : 0;
  state.counters["allocs_per_render"] = double(allocations) / double(runs * kRenders);
  state.counters["mark_pixels"] = TrackedMarkPixels(session.Decompressor->Picture());
}
BENCHMARK(BM_RenderAlone)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Custom-layer records added to every frame of the recording and drawn by the custom-layer detector switched on
// for their layers, against the same frames without them played by another instance of the same library, a block
// of frames of each in turn (so that both meet the machine alike). The codec gives the layers no picture size, so
// a layer's frame is 1920 units wide and, at the 4:3 aspect assumed then, 1440 high: the panel is 1920 x 1440
// units. The cases:
// - "picture over the panel": a 640 x 360 picture stretched over the whole panel, then a red disc (both must
//   show); "two pictures over the panel": two such, all the pixels a frame's pictures may cover;
// - "new 2048 x 2048 picture every frame", "new 4096 x 4096 picture every frame": each frame's record brings a
//   picture the cache has not seen, over the work a frame may do on new pictures;
// - "two 4096 x 4096 pictures then a disc": two such pictures in one frame, each several frames' work, then the
//   disc (all must show, once the frames have paid for them); "20 small pictures in one layer then a disc", "36
//   pictures in three layers then a disc": more pictures than a layer or a frame could once show;
// - "200 x 1024 x 1024 picture", "2,000 filled circles": the records of an earlier report;
// - "seed ...": the hostile seeds of the fuzz corpora: each custom_layer seed as its target builds the record
//   (its switch byte's texts and pictures, its program as layer "A", beside a layer "B" with a red square), and
//   the FrameInfo seeds of the classic_record corpus.
// Counters: ms per frame with and without the record, wall-clock and process CPU, and their ratios (aim: at most
// 3, which the layers' frame budget keeps); "cores" the cores the caller's affinity gives.
constexpr const char *kLayerDetector = "{C1A55100-0000-4000-8000-0000000000E2}";

// A grey AW x AH picture (or, with AGradient, one whose grey rises left to right) in the image library's
// serialised form.
ZRPtr<IZRMem> LayerPicture(int32_t AW, int32_t AH, uint8_t ALevel, bool AGradient = false) {
  ZRPtr<IZRImage> picture = CreateImageBySizeInPixels(zrpfGray8, AW, AH);
  for (int32_t y = 0; y < AH; ++y) {
    uint8_t *row = static_cast<uint8_t *>(picture->GetPtrOfPixelRow(y));
    for (int32_t x = 0; x < AW; ++x) row[x] = AGradient ? uint8_t(40 + 160 * x / AW) : ALevel;
  }
  return picture->SaveToZRMem();
}

// One case: the record of a frame (AFrame counts the frames), the layers to switch on, whether layer texts are
// drawn, and where the drawing shows (a pixel of the last picture, in 1920 x 1080, and its test).
struct TLayerCase {
  std::string Name;
  std::function<ZRPtr<IZRData>(int AFrame)> Record;
  std::vector<std::string> Layers;
  bool Texts = true;
  std::function<bool(const TPicture &)> Drawn; // nil: nothing checked
};

ZRPtr<IZRData> FrameInfoOf(const ZRPtr<IZRData> &AData) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "FrameInfo");
  record->WriteBoolean("Empty", false);
  record->WriteZRData("Data", AData);
  return record;
}

// One layer of a record: its name, its program and its pictures.
struct TLayerOfRecord {
  std::string Name, Program;
  std::vector<ZRPtr<IZRMem>> Pictures;
};

ZRPtr<IZRData> LayersRecord(const std::vector<TLayerOfRecord> &ALayers) {
  ZRPtr<IZRData> data = NewZRData();
  ZRPtr<IZRData> layers = data->WriteZRData("Layers"), pictures = data->WriteZRData("Pictures");
  for (const TLayerOfRecord &layer : ALayers) {
    layers->WriteString(layer.Name, layer.Program);
    ZRPtr<IZRData> list = pictures->WriteZRData(layer.Name);
    for (const ZRPtr<IZRMem> &picture : layer.Pictures) list->AddZRData()->WriteZRMem("ImageData", picture);
  }
  return FrameInfoOf(data);
}

// A record whose layer "P" runs AProgram with APictures.
ZRPtr<IZRData> LayerRecord(const std::string &AProgram, const std::vector<ZRPtr<IZRMem>> &APictures) {
  return LayersRecord({{"P", AProgram, APictures}});
}

// ACount pictures of 64 x 48, each of a grey of its own (40 + 4 per picture), in layers of APerLayer ("A", "B",
// ...), each picture drawn into a place of 80 x 60 units of a grid of ten a row; the last layer then draws a red
// disc at (960, 1200).
std::vector<TLayerOfRecord> SmallPictureLayers(int32_t ACount, int32_t APerLayer) {
  std::vector<TLayerOfRecord> layers;
  for (int32_t n = 0; n < ACount; ++n) {
    if (n % APerLayer == 0) layers.push_back({std::string(1, char('A' + n / APerLayer)), "frame_size_x 1920;", {}});
    TLayerOfRecord &layer = layers.back();
    const int32_t x = 100 + 90 * (n % 10), y = 100 + 90 * (n / 10);
    layer.Program += "pic " + std::to_string(layer.Pictures.size()) + " 255 " + std::to_string(x) + " " +
                     std::to_string(y) + " " + std::to_string(x + 80) + " " + std::to_string(y + 60) + ";";
    layer.Pictures.push_back(LayerPicture(64, 48, uint8_t(40 + 4 * n)));
  }
  layers.back().Program += "circlef 255 0 0 255 60 960 1200";
  return layers;
}

// Whether the grey picture ALevel shows at the 1080p pixel (AX, AY).
bool ShowsGrey(const TPicture &APicture, int32_t AX, int32_t AY, int32_t ALevel) {
  const uint8_t *p = APicture.Pixel(AX, AY);
  return std::abs(p[1] - ALevel) < 12 && std::abs(p[0] - p[2]) < 12;
}

bool IsRed(const uint8_t *APixel) { return APixel[2] > 200 && APixel[1] < 60 && APixel[0] < 60; }

std::vector<uint8_t> ReadFile(const std::filesystem::path &APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<TLayerCase> LayerCases() {
  std::vector<TLayerCase> cases;
  // The disc's centre (960, 1200) of the frame lies at row 900 of the 1080.
  const auto discShown = [](const TPicture &APicture) { return IsRed(APicture.Pixel(960, 900)); };
  {
    const ZRPtr<IZRMem> picture = LayerPicture(640, 360, 0, true);
    cases.push_back({"picture over the panel",
                     [=](int) { return LayerRecord("frame_size_x 1920;pic 0 255 0 0 1920 1440;circlef 255 0 0 255 60 960 1200", {picture}); },
                     {"P"}, true, [=](const TPicture &APicture) {
                       // The picture's grey rises left to right.
                       const uint8_t *left = APicture.Pixel(200, 300), *right = APicture.Pixel(1700, 300);
                       return discShown(APicture) && left[1] > 40 && right[1] > left[1] + 80 && left[1] == left[2];
                     }});
    cases.push_back({"two pictures over the panel",
                     [=](int) { return LayerRecord("frame_size_x 1920;pic 0 255 0 0 1920 1440;pic 0 128 0 0 1920 1440", {picture}); },
                     {"P"}, true, [](const TPicture &APicture) {
                       const uint8_t *left = APicture.Pixel(200, 300), *right = APicture.Pixel(1700, 300);
                       return right[1] > left[1] + 80 && left[1] == left[2];
                     }});
  }
  cases.push_back({"new 2048 x 2048 picture every frame",
                   [](int AFrame) {
                     return LayerRecord("frame_size_x 1920;pic 0 255 100 100 400 325",
                                        {LayerPicture(2048, 2048, uint8_t(100 + AFrame % 100))});
                   },
                   {"P"}, true, nullptr});
  cases.push_back({"new 4096 x 4096 picture every frame",
                   [](int AFrame) {
                     return LayerRecord("frame_size_x 1920;pic 0 255 100 100 400 325",
                                        {LayerPicture(4096, 4096 - AFrame / 200, uint8_t(AFrame % 200))});
                   },
                   {"P"}, true, nullptr});
  {
    const std::vector<ZRPtr<IZRMem>> pictures = {LayerPicture(4096, 4096, 220), LayerPicture(4096, 4096, 0, true)};
    cases.push_back({"two 4096 x 4096 pictures then a disc",
                     [=](int) {
                       return LayerRecord("frame_size_x 1920;pic 0 255 100 100 400 325;pic 1 255 500 100 800 325;"
                                          "circlef 255 0 0 255 60 960 1200",
                                          pictures);
                     },
                     {"P"}, true, [=](const TPicture &APicture) {
                       // Both pictures' places, 75 to 244 pixels down; the second's grey rises left to right.
                       const uint8_t *left = APicture.Pixel(520, 160), *right = APicture.Pixel(780, 160);
                       return discShown(APicture) && ShowsGrey(APicture, 250, 160, 220) && left[1] > 30 &&
                              right[1] > left[1] + 80;
                     }});
  }
  for (const auto &[count, perLayer] : {std::pair{20, 20}, std::pair{36, 12}}) {
    const std::vector<TLayerOfRecord> layers = SmallPictureLayers(count, perLayer);
    std::vector<std::string> names;
    for (const TLayerOfRecord &layer : layers) names.push_back(layer.Name);
    const int32_t last = count - 1;
    cases.push_back({count == 20 ? "20 small pictures in one layer then a disc" : "36 pictures in three layers then a disc",
                     [=](int) { return LayersRecord(layers); }, names, true, [=](const TPicture &APicture) {
                       // The first and the last picture's places (units to pixels: 1 across, 0.75 down).
                       return discShown(APicture) && ShowsGrey(APicture, 140, 97, 40) &&
                              ShowsGrey(APicture, 100 + 90 * (last % 10) + 40, (100 + 90 * (last / 10) + 30) * 3 / 4,
                                        40 + 4 * last);
                     }});
  }
  {
    std::string program = "frame_size_x 1920;";
    for (int i = 0; i < 200; ++i) program += "pic 0 255 100 100 400 325;";
    const ZRPtr<IZRMem> picture = LayerPicture(1024, 1024, 200);
    cases.push_back({"200 x 1024 x 1024 picture", [=](int) { return LayerRecord(program, {picture}); }, {"P"}, true,
                     [](const TPicture &APicture) {
                       const uint8_t *shown = APicture.Pixel(250, 200);
                       return shown[0] > 150 && shown[1] > 150 && shown[2] > 150;
                     }});
  }
  {
    std::string program = "frame_size_x 1920;";
    for (int i = 0; i < 2000; ++i) program += "circlef 255 0 0 255 60 960 540;";
    // The disc's centre (960, 540) lies on row 405.
    cases.push_back({"2,000 filled circles", [=](int) { return LayerRecord(program, {}); }, {"P"}, true,
                     [](const TPicture &APicture) { return IsRed(APicture.Pixel(960, 405)); }});
  }
  // The custom_layer seeds, built as that target builds its record.
  const std::filesystem::path corpus = KV_FUZZ_CORPUS_DIR;
  std::vector<std::filesystem::path> seeds;
  for (const auto &entry : std::filesystem::directory_iterator(corpus / "custom_layer")) seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  const ZRPtr<IZRMem> small = LayerPicture(12, 9, 200), large = LayerPicture(200, 150, 90);
  for (const std::filesystem::path &seed : seeds) {
    const std::vector<uint8_t> bytes = ReadFile(seed);
    if (bytes.empty()) continue;
    ZRPtr<IZRData> data = NewZRData();
    ZRPtr<IZRData> layers = data->WriteZRData("Layers");
    layers->WriteString("A", std::string(bytes.begin() + 1, bytes.end()));
    layers->WriteString("B", "frame_size_x 96;polyf 255 0 0 255 4 0 0 8 0 8 8 0 8");
    if (bytes[0] & 8) {
      ZRPtr<IZRData> list = data->WriteZRData("Pictures")->WriteZRData("A");
      list->AddZRData()->WriteZRMem("ImageData", small);
      list->AddZRData();
      list->AddZRData()->WriteZRMem("ImageData", large);
    }
    const ZRPtr<IZRData> record = FrameInfoOf(data);
    cases.push_back({"seed custom_layer/" + seed.filename().string(), [=](int) { return record->Clone(); },
                     {"A", "B"}, (bytes[0] & 4) != 0, nullptr});
  }
  // The FrameInfo seeds of the record corpus: a stream whose "Data" is the record's.
  for (const auto &entry : std::filesystem::directory_iterator(corpus / "classic_record")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("FrameInfo", 0) != 0 && name.find("layer") == std::string::npos) continue;
    const std::vector<uint8_t> bytes = ReadFile(entry.path());
    ZRPtr<IZRData> root = NewZRData();
    try {
      root->LoadFromBuffer(bytes.data(), int32_t(bytes.size()));
    } catch (const std::exception &) {
      continue;
    }
    if (!root->Exists("Data")) continue;
    const ZRPtr<IZRData> data = root->ReadZRData("Data");
    std::vector<std::string> names;
    if (data->Exists("Layers")) {
      const ZRPtr<IZRData> list = data->ReadZRData("Layers");
      for (int32_t i = 0; i < list->GetCount(); ++i) names.push_back(list->GetName(i));
    }
    const ZRPtr<IZRData> record = FrameInfoOf(data);
    cases.push_back({"seed classic_record/" + name, [=](int) { return record->Clone(); }, names, true, nullptr});
  }
  std::sort(cases.begin() + 9, cases.end(), [](const TLayerCase &A, const TLayerCase &B) { return A.Name < B.Name; });
  return cases;
}

// The recording's samples with ARecord(frame) added to each frame's records.
std::vector<std::vector<uint8_t>> SamplesWith(const TBenchRecording &ARec,
                                              const std::function<ZRPtr<IZRData>(int)> &ARecord, int AFirstFrame) {
  std::vector<std::vector<uint8_t>> samples;
  int frame = AFirstFrame;
  for (const std::vector<uint8_t> &sample : ARec.Samples) {
    ZRPtr<IZRData> tree = NewZRData();
    const std::vector<uint8_t> plain = Unscrambled(sample, ARec.KeyText);
    tree->LoadFromBuffer(plain.data(), int32_t(plain.size()));
    tree->ReadZRData("MotionInfos")->WriteZRData(kLayerDetector, ARecord(frame++));
    samples.push_back(ScrambledSample(tree, ARec.KeyText));
  }
  return samples;
}

// The figures of each case, for the table printed at the end.
struct TLayerSummary {
  std::string Name;
  benchcpu::TCpuClocks With, Without; // ms per frame
  bool Drawn = true;
};
std::vector<TLayerSummary> gLayerSummary;
double gLayerLoad[2] = {-1, 0};

void BM_CustomLayerRecords(benchmark::State &state, const TLayerCase &ACase) {
  TBenchRecording &rec = Recording();
  if (!rec.Error.empty()) {
    state.SkipWithError(rec.Error.c_str());
    return;
  }
  if (gLayerLoad[0] < 0) gLayerLoad[0] = benchcpu::LoadAverage();
  // The layer detector switched on beside the tracker, with the case's layers shown, in the settings file the
  // instances read when they open; the file as it was comes back when they are gone, for the other benchmarks.
  const std::string file = rec.Dir / "config/Korvane/Codec/KorvaneVideoCodecSettings.zrd";
  const ZRPtr<IZRData> original = NewZRDataFromFile(file);
  ZRPtr<IZRData> settings = NewZRDataFromFile(file);
  ZRPtr<IZRData> detector = settings->ReadZRData("DetectorStates")->WriteZRData(kLayerDetector);
  ZRPtr<IZRData> shown = detector->WriteZRData("Layers");
  for (const std::string &name : ACase.Layers) shown->WriteInteger(name, 1);
  detector->WriteBoolean("RenderTexts", ACase.Texts);
  settings->SaveToFile(file, false);
  struct TRestore {
    const ZRPtr<IZRData> &Original;
    const std::string &File;
    ~TRestore() { Original->SaveToFile(File, false); }
  } restore{original, file};
  const size_t n = rec.Samples.size();
  // Samples of two passes, so that a record that changes from frame to frame does not come back in the second.
  const std::vector<std::vector<uint8_t>> first = SamplesWith(rec, ACase.Record, 0);
  const std::vector<std::vector<uint8_t>> second = SamplesWith(rec, ACase.Record, int(n));
  TCodecSession plain, loaded;
  if (!Prepared(state, plain) || !Prepared(state, loaded)) return;
  int drawn = 0;
  auto play = [&](TCodecSession &ASession, const std::vector<std::vector<uint8_t>> &ASamples, size_t AFrom,
                  size_t ATo) {
    const benchcpu::TCpuClocks start = benchcpu::TCpuClocks::Now();
    for (size_t i = AFrom; i < ATo; ++i) drawn += ASession.Decompressor->Decompress(ASamples[i]) == ICERR_OK;
    return start.Since();
  };
  // Warm-up of both instances: their devices, pools and caches.
  play(plain, rec.Samples, 0, n);
  play(loaded, first, 0, n);
  benchcpu::TCpuClocks with, without;
  int runs = 0;
  constexpr size_t kBlock = 25;
  for (auto _ : state) {
    benchcpu::TCpuClocks pass;
    for (size_t from = 0; from < n; from += kBlock) {
      const size_t to = std::min(n, from + kBlock);
      without += play(plain, rec.Samples, from, to);
      pass += play(loaded, runs % 2 ? first : second, from, to);
    }
    with += pass;
    ++runs;
    state.SetIterationTime(pass.Wall);
  }
  if (drawn != int(2 * n * (runs + 1))) state.SkipWithError("a sample was not drawn");
  const bool shows = !ACase.Drawn || ACase.Drawn(loaded.Decompressor->Picture());
  if (!shows) state.SkipWithError("the record was not drawn");
  const double frames = double(runs * n);
  CountPerFrame(state, "with", with, frames);
  CountPerFrame(state, "without", without, frames);
  state.counters["ratio"] = without.Wall > 0 ? with.Wall / without.Wall : 0;
  state.counters["ratio_process_cpu"] = without.Process > 0 ? with.Process / without.Process : 0;
  state.counters["cores"] = AffinityCores();
  const double perFrame = 1000 / frames;
  gLayerSummary.push_back({ACase.Name,
                           {with.Wall * perFrame, with.Process * perFrame, with.Thread * perFrame},
                           {without.Wall * perFrame, without.Process * perFrame, without.Thread * perFrame},
                           shows});
  gLayerLoad[1] = benchcpu::LoadAverage();
}

void RegisterLayerCases() {
  static const std::vector<TLayerCase> cases = LayerCases();
  for (const TLayerCase &c : cases)
    benchmark::RegisterBenchmark(("BM_CustomLayerRecords/" + c.Name).c_str(),
                                 [&c](benchmark::State &AState) { BM_CustomLayerRecords(AState, c); })
        ->Iterations(2)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// Ten thousand frames on one instance: allocations per frame after the first pass, and the resident memory
// after 1,000 and 10,000 frames (it should stay flat).
void BM_ResidentMemory(benchmark::State &state) {
  TCodecSession session;
  if (!Prepared(state, session)) return;
  TBenchRecording &rec = Recording();
  const size_t n = rec.Samples.size();
  for (auto _ : state) {
    size_t played = session.Play(rec, 0, n);
    const uint64_t before = HeapAllocations();
    played += session.Play(rec, played, 1000);
    const double allocsPerFrame = double(HeapAllocations() - before) / double(1000 - n);
    const double at1000 = ResidentMiB();
    played += session.Play(rec, played, 10000);
    const double at10000 = ResidentMiB();
    if (played != 10000) state.SkipWithError("a sample was not drawn");
    state.counters["allocs_per_frame"] = allocsPerFrame;
    state.counters["rss_MiB_1000"] = at1000;
    state.counters["rss_MiB_10000"] = at10000;
  }
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

// The custom-layer cases as a Markdown table.
void PrintLayerSummary() {
  if (gLayerSummary.empty()) return;
  std::printf("\nCustom-layer records, one 1080p frame with the record and without it, ms per frame: wall / process "
              "CPU; %d cores; %s; load average (1 min) %.1f at the first case's start, %.1f at the last's end.\n\n",
              AffinityCores(), benchcpu::MachineDescription().c_str(), gLayerLoad[0], gLayerLoad[1]);
  std::printf("| Record | With it | Without it | Ratio, wall | Ratio, process CPU | Drawn |\n|---|---|---|---|---|---|\n");
  for (const TLayerSummary &l : gLayerSummary)
    std::printf("| %s | %.1f / %.1f | %.1f / %.1f | %.2f | %.2f | %s |\n", l.Name.c_str(), l.With.Wall, l.With.Process,
                l.Without.Wall, l.Without.Process, l.Without.Wall > 0 ? l.With.Wall / l.Without.Wall : 0,
                l.Without.Process > 0 ? l.With.Process / l.Without.Process : 0, l.Drawn ? "yes" : "NO");
}

// The decode + render + read-back case as a Markdown table row to paste.
void PrintSummary() {
  PrintLayerSummary();
  const TCodecSummary &s = gCodecSummary;
  if (!s.Measured) return;
  auto ms = [](double AValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", AValue);
    return std::string(text);
  };
  std::printf("\nOne 1080p frame, 50 objects, decode + render + read-back, ms per frame: wall / process CPU / "
              "calling thread's CPU; %s; load average (1 min) at the case's start and end.\n\n",
              benchcpu::MachineDescription().c_str());
  std::printf("| Cores | Load | Ours | libavcodec + libswscale + Cairo | libavcodec alone | Ratio to Cairo's, wall | "
              "Ratio to Cairo's, process CPU |\n|---|---|---|---|---|---|---|\n");
  std::printf("| %d | %.1f-%.1f | %s / %s / %s | %s / %s / %s | %s / %s / %s | %.2f | %.2f |\n", s.Cores, s.LoadBefore,
              s.LoadAfter, ms(s.Ours.Wall).c_str(), ms(s.Ours.Process).c_str(), ms(s.Ours.Thread).c_str(),
              ms(s.Cairo.Wall).c_str(), ms(s.Cairo.Process).c_str(), ms(s.Cairo.Thread).c_str(),
              ms(s.Ffmpeg.Wall).c_str(), ms(s.Ffmpeg.Process).c_str(), ms(s.Ffmpeg.Thread).c_str(),
              s.Cairo.Wall > 0 ? s.Ours.Wall / s.Cairo.Wall : 0,
              s.Cairo.Process > 0 ? s.Ours.Process / s.Cairo.Process : 0);
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterLayerCases();
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
