// 1080p H.264 decoded through frame records into BGRX pictures on one thread: each packet of the clip becomes
// a frame record (the custom header and the packet in a memory block), a video frame is built from it and
// chained through the last-reference table, and its picture is asked for in the BGRX layout, dropping the
// reference frame's picture as the codec does.
//
// The peer, run in the same process run on the same clip, is
//   ffmpeg -benchmark -threads 1 -flags low_delay -i clip -pix_fmt bgra -f null -
// (and, for information, the same with -filter_threads 1 -sws_flags neighbor). The "ratio" counter is our
// wall time over the peer's real time; the target is at most 1.15.
//
// The clip (250 frames, groups of 50, no B-frames) is made with libx264 in a temporary folder when the program
// starts; KORVANE_BENCH_CLIP names another clip to use instead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/ZRRuntimeUnits.h"
#include "video/ZRVideoUnits.h"
#include "video/ZRVideoMonitoring.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

struct TPacket {
  std::vector<uint8_t> Data;
  bool Key;
};

std::string RunAndCapture(const std::string &ACommand) {
  std::string output;
  if (FILE *pipe = popen((ACommand + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

// The "rtime=" of ffmpeg's -benchmark line, in seconds; -1 when there is none.
double BenchmarkRealTime(const std::string &AOutput) {
  const size_t at = AOutput.rfind("rtime=");
  return at == std::string::npos ? -1.0 : std::atof(AOutput.c_str() + at + 6);
}

struct TClip {
  std::string Path;
  std::vector<TPacket> Packets;
  int Width = 0, Height = 0;
  std::filesystem::path TempDir;

  TClip() {
    if (const char *clip = std::getenv("KORVANE_BENCH_CLIP")) {
      Path = clip;
    } else {
      TempDir = std::filesystem::temp_directory_path() / ("korvane-video-bench-" + std::to_string(getpid()));
      std::filesystem::create_directories(TempDir);
      Path = (TempDir / "clip.h264").string();
      RunAndCapture("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                    "-frames:v 250 -pix_fmt yuv420p -c:v libx264 -preset fast "
                    "-x264-params keyint=50:min-keyint=50:scenecut=0:bframes=0 '" +
                    Path + "'");
    }
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, Path.c_str(), nullptr, nullptr) < 0) return;
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
      Width = fmt->streams[0]->codecpar->width;
      Height = fmt->streams[0]->codecpar->height;
      AVPacket *pkt = av_packet_alloc();
      while (av_read_frame(fmt, pkt) >= 0) {
        Packets.push_back(TPacket{std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), Packets.empty()});
        av_packet_unref(pkt);
      }
      av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    // Key frames: every 50th packet of the clip made here; a clip of one's own is taken as one group.
    if (!std::getenv("KORVANE_BENCH_CLIP"))
      for (size_t i = 0; i < Packets.size(); ++i) Packets[i].Key = i % 50 == 0;
  }
  ~TClip() {
    if (!TempDir.empty()) std::filesystem::remove_all(TempDir);
  }
};

TClip &Clip() {
  static TClip clip;
  return clip;
}

ZRPtr<IZRData> Record(const TPacket &APacket, int32_t AFrameID, int AWidth, int AHeight) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteInteger("FrameID", AFrameID);
  record->WriteBoolean("KeyFrame", APacket.Key);
  record->WriteBoolean("ReferenceFrame", true);
  ZRPtr<IZRMem> frame = record->WriteZRMem("Frame");
  frame->SetSize(int32_t(APacket.Data.size()) + 16);
  auto *p = static_cast<uint8_t *>(frame->GetMemory());
  const uint8_t header[16] = {'F', 'R', 'M', 1, 0x02, 0x80, 0, 0, uint8_t(AWidth), uint8_t(AWidth >> 8),
                              uint8_t(AHeight), uint8_t(AHeight >> 8), 0, 0, 0, 0};
  memcpy(p, header, 16);
  memcpy(p + 16, APacket.Data.data(), APacket.Data.size());
  return record;
}

// One pass over the clip; answers the number of pictures.
int DecodeClip(const TClip &AClip) {
  TZRLastReferenceFramesForTemporalIDs table;
  int pictures = 0;
  for (size_t i = 0; i < AClip.Packets.size(); ++i) {
    TGUID site, camera;
    ZRPtr<IZRVideoFrame> previous = AClip.Packets[i].Key ? table.GetLastReferenceFrameForTemporalID(0) : nullptr;
    ZRPtr<IZRVideoFrame> frame =
        CreateVideoFrameFromZRData(GetVideoFramePool(), Record(AClip.Packets[i], int32_t(i), AClip.Width, AClip.Height),
                                   site, camera, &table, 0, int32_t(i) - 1, false, 0, 0, 25.0, previous);
    table.SetReferenceFrame(frame);
    ZRPtr<IZRImage> image = frame->GetImage(1, zrpfBGRX, false, true, true);
    if (image && image->GetWidth() == AClip.Width) ++pictures;
    benchmark::DoNotOptimize(image->GetPtr());
  }
  return pictures;
}

void BM_H264ToBGRXThroughFrameRecords(benchmark::State &state) {
  TClip &clip = Clip();
  if (clip.Packets.empty()) {
    state.SkipWithError("no clip (is ffmpeg with libx264 installed?)");
    return;
  }
  const std::string input = " -i '" + clip.Path + "' ";
  double peer = 0, fairPeer = 0, ours = 0;
  int runs = 0;
  for (auto _ : state) {
    peer += BenchmarkRealTime(
        RunAndCapture("ffmpeg -hide_banner -nostdin -benchmark -threads 1 -flags low_delay" + input +
                      "-pix_fmt bgra -f null -"));
    fairPeer += BenchmarkRealTime(
        RunAndCapture("ffmpeg -hide_banner -nostdin -benchmark -threads 1 -filter_threads 1 -flags low_delay" + input +
                      "-sws_flags neighbor -pix_fmt bgra -f null -"));
    const auto start = std::chrono::steady_clock::now();
    const int pictures = DecodeClip(clip);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ours += elapsed;
    ++runs;
    state.SetIterationTime(elapsed);
    if (pictures != int(clip.Packets.size())) state.SkipWithError("a picture was missing");
  }
  state.counters["frames"] = double(clip.Packets.size());
  state.counters["ours_s"] = ours / runs;
  state.counters["ffmpeg_s"] = peer / runs;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  state.counters["ratio_1thread_neighbor"] = fairPeer > 0 ? ours / fairPeer : 0;
  state.counters["fps"] = double(clip.Packets.size()) * runs / ours;
}

BENCHMARK(BM_H264ToBGRXThroughFrameRecords)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  RegisterRuntimeUnits();
  RegisterVideoUnits();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
