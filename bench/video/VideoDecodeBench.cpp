// 1080p H.264 decoded through frame records into BGRX pictures on one thread: each packet of the clip becomes
// a frame record (the custom header and the packet in a memory block), a video frame is built from it and
// chained through the last-reference table, and its picture is asked for in the BGRX layout, dropping the
// reference frame's picture as the codec does.
//
// The peer, in the same process on the same packets held in memory (as ours decodes them), is libavcodec with
// the codec's context settings (low delay, slice threads) and libswscale with the codec's scaler flags (nearest
// pixel) converting each picture to BGRA. The "ratio" counter is our wall time over the peer's; the target is
// at most 1.15. For information, "ratio_ffmpeg_cli" compares with
//   ffmpeg -benchmark -threads 1 -filter_threads 1 -flags low_delay -i clip -sws_flags neighbor -pix_fmt bgra
// which reads the clip from its file.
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
#include <libswscale/swscale.h>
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

// The peer's pass over the clip from memory; answers the number of pictures.
int PeerDecodeClip(const TClip &AClip) {
  const AVCodec *codec = avcodec_find_decoder_by_name("h264");
  AVCodecContext *context = avcodec_alloc_context3(codec);
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 0;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return 0;
  }
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  SwsContext *scaler = nullptr;
  std::vector<uint8_t> bgra(size_t(AClip.Width) * AClip.Height * 4);
  std::vector<uint8_t> data;
  int pictures = 0;
  for (const TPacket &p : AClip.Packets) {
    data.assign(p.Data.begin(), p.Data.end());
    data.resize(p.Data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = data.data();
    packet->size = int(p.Data.size());
    if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, frame) < 0) continue;
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                  frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t *dst[4] = {bgra.data()};
    const int stride[4] = {frame->width * 4};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, stride);
    benchmark::DoNotOptimize(bgra.data());
    ++pictures;
    av_frame_unref(frame);
  }
  packet->data = nullptr;
  packet->size = 0;
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return pictures;
}

void BM_H264ToBGRXThroughFrameRecords(benchmark::State &state) {
  TClip &clip = Clip();
  if (clip.Packets.empty()) {
    state.SkipWithError("no clip (is ffmpeg with libx264 installed?)");
    return;
  }
  const std::string input = " -i '" + clip.Path + "' ";
  double peer = 0, cliPeer = 0, ours = 0;
  int runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (PeerDecodeClip(clip) != int(clip.Packets.size())) state.SkipWithError("the peer missed a picture");
    peer += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cliPeer += BenchmarkRealTime(
        RunAndCapture("ffmpeg -hide_banner -nostdin -benchmark -threads 1 -filter_threads 1 -flags low_delay" + input +
                      "-sws_flags neighbor -pix_fmt bgra -f null -"));
    start = std::chrono::steady_clock::now();
    const int pictures = DecodeClip(clip);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ours += elapsed;
    ++runs;
    state.SetIterationTime(elapsed);
    if (pictures != int(clip.Packets.size())) state.SkipWithError("a picture was missing");
  }
  state.counters["frames"] = double(clip.Packets.size());
  state.counters["ours_s"] = ours / runs;
  state.counters["peer_s"] = peer / runs;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  state.counters["ratio_ffmpeg_cli"] = cliPeer > 0 ? ours / cliPeer : 0;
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
