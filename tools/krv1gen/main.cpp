// krv1gen: writes KRV1 test and demo recordings.
//
//   krv1gen --out DIR [--cameras N] [--seconds S] [--fps F] [--key-interval K] [--size WxH]
//           [--codec h264|mpeg4|maker] [--site NAME] [--site-file FILE] [--start YYYY-MM-DDTHH:MM:SSZ]
//           [--objects N] [--detector-states FILE] [--analytics classic|second] [--records FILE.json]
//           [--first-camera-seconds S]
//   krv1gen --detector-states FILE [--analytics classic|second]
//   krv1gen --help
//
// Every camera gets one AVI file of the same interval: a synthetic scene of N moving objects (2 unless
// --objects says otherwise) with a running
// time, each frame encoded with libavcodec (H.264 or MPEG-4 behind the "FRM" header) or as a maker frame, a
// key frame every K frames (10 unless --key-interval says otherwise),
// wrapped in a frame record with the tracker's metadata record that follows the objects, and made a sample
// through the KRV1 compressor (ICOpen of "vidc.KRV1"), so the samples carry the stream scrambling of the
// installed codec. A ".zrv" descriptor lists the files. With --detector-states, FILE becomes a codec settings
// file (the detector-state tree) that switches the tracker on with its default settings, so that a codec
// reading it draws the tracker's overlay. With --analytics classic every frame also carries a record of every
// classic analytics class under its own detector ID, its objects following the scene's (ClassicRecords.h),
// and the settings file switches each of them on with every option; --analytics second does the same for the
// version-2.0 classes and the OSD layers (SecondRecords.h), "OSDEnable" and every layer included. --records
// adds hand-made records: the zrdtool JSON of a "MotionInfos" node (for every frame) or of a list of them
// (frame i takes entry min(i, n - 1)), replacing the generated record of the same detector ID.
// --first-camera-seconds makes the first camera's recording end after S seconds of the interval, as a camera
// that stopped recording early. Every file written is printed, one per line. --site-file takes the site name
// from FILE's bytes as they are, for a name longer than a command line may be.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRTrackerInfo.h"
#include "display/ZRDisplayRegistration.h"
#include "platform/vfw/Vfw.h"
#include "platform/zrlib/ZRLib.h"
#include "runtime/ZRRuntimeUnits.h"
#include "runtime/data/ZRData.h"
#include "tools/krv1gen/AviWriter.h"
#include "tools/krv1gen/ClassicRecords.h"
#include "tools/krv1gen/SecondRecords.h"
#include "video/ZRVideoUnits.h"

namespace fs = std::filesystem;

namespace {

constexpr FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');
constexpr int64_t UnixEpochInUTCTime = 11644473600000; // 1970-01-01 in milliseconds since 1601-01-01

struct TOptions {
  std::string Out;
  int Cameras = 2;
  int Seconds = 6;
  int FirstCameraSeconds = 0; // the first camera's length when shorter than the interval; 0: the interval's
  int Fps = 10;
  int KeyInterval = 10; // frames from one key frame to the next
  int Width = 320, Height = 240;
  std::string Codec = "mpeg4";
  std::string Site = "Korvane Demo";
  int64_t Start = 0; // UTC time; 0: now, whole seconds
  int Objects = 2;
  std::string DetectorStates; // the settings file to write; empty: none
  bool ClassicAnalytics = false;
  bool SecondAnalytics = false; // --analytics second: the version-2.0 records (SecondRecords.h)
  std::vector<ZRPtr<IZRData>> Records; // hand-made "MotionInfos" nodes, by frame
};

const char *const Usage =
    "usage: krv1gen --out DIR [--cameras N] [--seconds S] [--fps F] [--key-interval K] "
    "[--size WxH] [--codec h264|mpeg4|maker] [--site NAME] [--site-file FILE] "
    "[--start YYYY-MM-DDTHH:MM:SSZ] [--objects N] [--detector-states FILE]\n"
    "               [--analytics classic|second] [--records FILE.json] [--first-camera-seconds S]\n"
    "       krv1gen --detector-states FILE [--analytics classic|second]\n"
    "       krv1gen --help";

[[noreturn]] void UsageError(const std::string &AText) { throw std::invalid_argument(AText + "\n" + Usage); }

// Asked for the usage: it goes to the standard output and the program ends well.
struct THelpRequested {};

int IntArg(const std::string &AName, const std::string &AValue, int AMin, int AMax) {
  size_t used = 0;
  int v = 0;
  try {
    v = std::stoi(AValue, &used);
  } catch (...) {
    used = 0;
  }
  if (used != AValue.size() || v < AMin || v > AMax)
    UsageError(AName + " must be a whole number from " + std::to_string(AMin) + " to " + std::to_string(AMax));
  return v;
}

// An option the usage names; each takes a value.
bool KnownOption(const std::string &AName) {
  const std::string usage = Usage, named = AName + " ";
  for (size_t at = usage.find(named); at != std::string::npos; at = usage.find(named, at + 1))
    if (at > 0 && (usage[at - 1] == '[' || usage[at - 1] == ' ')) return true;
  return false;
}

TOptions ParseOptions(int argc, char **argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") throw THelpRequested{};
    if (i + 1 >= argc) UsageError((KnownOption(a) ? "missing value of " : "unknown option ") + a);
    const std::string v = argv[++i];
    if (a == "--out") o.Out = v;
    else if (a == "--cameras") o.Cameras = IntArg(a, v, 1, 16);
    else if (a == "--seconds") o.Seconds = IntArg(a, v, 1, 3600);
    else if (a == "--first-camera-seconds") o.FirstCameraSeconds = IntArg(a, v, 1, 3600);
    else if (a == "--fps") o.Fps = IntArg(a, v, 1, 60);
    else if (a == "--key-interval") o.KeyInterval = IntArg(a, v, 1, 600);
    else if (a == "--site") o.Site = v;
    else if (a == "--site-file") {
      std::ifstream in(v, std::ios::binary);
      if (!in) UsageError("--site-file: cannot read " + v);
      o.Site.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (a == "--objects")
      o.Objects = IntArg(a, v, 0, 500);
    else if (a == "--codec") {
      if (v != "h264" && v != "mpeg4" && v != "maker") UsageError("--codec must be h264, mpeg4 or maker");
      o.Codec = v;
    } else if (a == "--size") {
      const size_t x = v.find('x');
      if (x == std::string::npos) UsageError("--size must be WxH");
      o.Width = IntArg("the width", v.substr(0, x), 16, 4096);
      o.Height = IntArg("the height", v.substr(x + 1), 16, 4096);
      if (o.Width % 2 || o.Height % 2) UsageError("--size needs an even width and height");
    } else if (a == "--start") {
      std::tm tm{};
      if (!strptime(v.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) UsageError("--start must be YYYY-MM-DDTHH:MM:SSZ");
      o.Start = static_cast<int64_t>(timegm(&tm)) * 1000 + UnixEpochInUTCTime;
    } else if (a == "--detector-states") {
      o.DetectorStates = v;
    } else if (a == "--analytics") {
      if (v != "classic" && v != "second") UsageError("--analytics must be classic or second");
      (v == "classic" ? o.ClassicAnalytics : o.SecondAnalytics) = true;
    } else if (a == "--records") {
      try {
        o.Records = krv1gen::LoadRecordsFile(v);
      } catch (const std::exception &e) {
        UsageError(std::string("--records: ") + e.what());
      }
    } else {
      UsageError("unknown option " + a);
    }
  }
  if (o.Out.empty() && o.DetectorStates.empty()) UsageError("--out is required");
  if (o.FirstCameraSeconds > o.Seconds) UsageError("--first-camera-seconds must not exceed --seconds");
  if (o.Start == 0) o.Start = static_cast<int64_t>(std::time(nullptr)) * 1000 + UnixEpochInUTCTime;
  return o;
}

// ---- The scene ------------------------------------------------------------------------------------------------

struct TObject {
  int64_t ID;
  const char *Type;
  int X, Y, W, H; // pixels
  uint8_t Luma;
};

// A coordinate bouncing between 0 and ALimit at ASpeed pixels per second.
int Bounce(double ASeconds, double ASpeed, int AStart, int ALimit) {
  if (ALimit <= 0) return 0;
  const double p = std::fmod(AStart + ASeconds * ASpeed, 2.0 * ALimit);
  return static_cast<int>(p <= ALimit ? p : 2.0 * ALimit - p);
}

// The scene's objects at a moment: a vehicle and a person crossing the picture, then smaller objects of
// alternating types, each on a path and at a speed of its own.
std::vector<TObject> SceneObjects(int ACamera, double ASeconds, int AW, int AH, int ACount) {
  const int s = std::max(8, AH / 5) & ~1;
  const int small = std::max(8, s / 2) & ~1;
  std::vector<TObject> objects;
  for (int k = 0; k < ACount; ++k) {
    const int64_t id = ACamera * 1000 + k + 1;
    if (k == 0)
      objects.push_back({id, "Vehicle", Bounce(ASeconds, AW / 3.0, ACamera * AW / 5, AW - s),
                         AH / 3 + ACamera * 4 % (AH / 3), s, s, 235});
    else if (k == 1)
      objects.push_back({id, "Human", Bounce(ASeconds, AW / 5.0, AW / 2, AW - s / 2),
                         Bounce(ASeconds, AH / 4.0, ACamera * AH / 7, AH - s), s / 2, s, 190});
    else
      objects.push_back({id, k % 2 ? "Human" : "Vehicle",
                         Bounce(ASeconds, AW / (3.0 + k % 5), (k * 37 + ACamera * 11) % AW, AW - small),
                         Bounce(ASeconds, AH / (4.0 + k % 3), (k * 53) % AH, AH - small), small, small,
                         static_cast<uint8_t>(150 + k * 17 % 100)});
  }
  return objects;
}

// Digits 0-9 and '.' in a 3 x 5 font, one row per three bits.
constexpr uint16_t kGlyphs[11] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF, 0x0002};

void DrawText(AVFrame *AFrame, const std::string &AText, int AX, int AY, int AScale) {
  for (size_t k = 0; k < AText.size(); ++k) {
    const char c = AText[k];
    const uint16_t g = c == '.' ? kGlyphs[10] : (c >= '0' && c <= '9') ? kGlyphs[c - '0'] : 0;
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col) {
        if (!(g >> ((4 - row) * 3 + (2 - col)) & 1)) continue;
        for (int dy = 0; dy < AScale; ++dy)
          for (int dx = 0; dx < AScale; ++dx) {
            const int x = AX + static_cast<int>(k) * 4 * AScale + col * AScale + dx, y = AY + row * AScale + dy;
            if (x >= 0 && x < AFrame->width && y < AFrame->height) AFrame->data[0][y * AFrame->linesize[0] + x] = 255;
          }
      }
  }
}

void PaintScene(AVFrame *AFrame, int ACamera, double ASeconds, const std::vector<TObject> &AObjects) {
  const int w = AFrame->width, h = AFrame->height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      AFrame->data[0][y * AFrame->linesize[0] + x] = static_cast<uint8_t>(30 + x * 50 / w + y * 30 / h);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      AFrame->data[1][y * AFrame->linesize[1] + x] = static_cast<uint8_t>(118 + ACamera * 7 % 40);
      AFrame->data[2][y * AFrame->linesize[2] + x] = 128;
    }
  for (const TObject &o : AObjects)
    for (int y = o.Y; y < std::min(h, o.Y + o.H); ++y)
      for (int x = o.X; x < std::min(w, o.X + o.W); ++x)
        AFrame->data[0][y * AFrame->linesize[0] + x] = o.Luma;
  // The running time sits at the top-right corner, ending 4 pixels from the right edge: a codec's overlays
  // take the other corners (the tracker's object count at the top left, the caption at the bottom left), and
  // a clock under them could be read neither by the user nor by a test.
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", ASeconds);
  const int dot = std::max(1, h / 120);
  DrawText(AFrame, text, w - 4 - (static_cast<int>(std::strlen(text)) * 4 - 1) * dot, 4, dot);
}

// ---- Frame encoders -------------------------------------------------------------------------------------------

class TFrameEncoder {
public:
  virtual ~TFrameEncoder() = default;
  // The "Frame" block of one picture, and whether it is a key frame.
  virtual bool Encode(AVFrame *AFrame, std::vector<uint8_t> &AFrameBlock, bool &AKeyFrame) = 0;
};

// libavcodec frames behind the 16-byte "FRM" header.
class TAVFrameEncoder : public TFrameEncoder {
public:
  TAVFrameEncoder(const std::string &ACodec, int AW, int AH, int AFps, int AKeyInterval) {
    const bool h264 = ACodec == "h264";
    FFormat = h264 ? 0x8002 : 0x8001;
    const AVCodec *codec = avcodec_find_encoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    if (!codec) throw std::runtime_error("libavcodec has no " + ACodec + " encoder");
    FContext = avcodec_alloc_context3(codec);
    FPacket = av_packet_alloc();
    if (!FContext || !FPacket) throw std::bad_alloc();
    FContext->width = AW;
    FContext->height = AH;
    FContext->pix_fmt = AV_PIX_FMT_YUV420P;
    FContext->time_base = AVRational{1, AFps};
    FContext->framerate = AVRational{AFps, 1};
    FContext->gop_size = AKeyInterval;
    FContext->max_b_frames = 0;
    FContext->thread_count = 1;
    FContext->log_level_offset = AV_LOG_DEBUG - AV_LOG_INFO;
    if (h264) {
      av_opt_set(FContext->priv_data, "preset", "veryfast", 0);
      av_opt_set(FContext->priv_data, "tune", "zerolatency", 0);
    } else {
      FContext->flags |= AV_CODEC_FLAG_QSCALE;
      FContext->global_quality = FF_QP2LAMBDA * 4;
    }
    if (avcodec_open2(FContext, codec, nullptr) < 0) throw std::runtime_error("cannot open the " + ACodec + " encoder");
  }
  ~TAVFrameEncoder() override {
    avcodec_free_context(&FContext);
    av_packet_free(&FPacket);
  }

  bool Encode(AVFrame *AFrame, std::vector<uint8_t> &AFrameBlock, bool &AKeyFrame) override {
    AFrame->pts = FNext++;
    if (avcodec_send_frame(FContext, AFrame) < 0) throw std::runtime_error("the encoder refused a picture");
    if (avcodec_receive_packet(FContext, FPacket) < 0) return false;
    AKeyFrame = (FPacket->flags & AV_PKT_FLAG_KEY) != 0;
    AFrameBlock.resize(16 + static_cast<size_t>(FPacket->size));
    uint8_t *h = AFrameBlock.data();
    std::memcpy(h, "FRM", 3);
    h[3] = 1;
    const int32_t code = FFormat;
    const uint16_t w = static_cast<uint16_t>(FContext->width), hh = static_cast<uint16_t>(FContext->height);
    std::memcpy(h + 4, &code, 4);
    std::memcpy(h + 8, &w, 2);
    std::memcpy(h + 10, &hh, 2);
    std::memset(h + 12, 0, 4);
    std::memcpy(h + 16, FPacket->data, static_cast<size_t>(FPacket->size));
    av_packet_unref(FPacket);
    return true;
  }

private:
  AVCodecContext *FContext = nullptr;
  AVPacket *FPacket = nullptr;
  int32_t FFormat;
  int64_t FNext = 0;
};

// Maker frames of ZRLib-6: key frames and delta frames against the last reference picture.
class TMakerFrameEncoder : public TFrameEncoder {
public:
  TMakerFrameEncoder(int AW, int AH, int AKeyInterval) {
    FEncoder = zrlib_encoder_create(ZRLIB_FORMAT_DELTA);
    ZRPtr<IZRData> config = NewZRData();
    config->WriteInteger("Width", AW);
    config->WriteInteger("Height", AH);
    config->WriteInteger("Quality ", 85);
    config->WriteInteger("Layers", 1);
    config->WriteInteger("GOPSize", AKeyInterval);
    TBytes bytes = config->SaveToBytes();
    TCZRMemBuffer buffer{bytes.data(), bytes.size()};
    if (!FEncoder || zrlib_encoder_config(FEncoder, &buffer) != ZRLIB_OK)
      throw std::runtime_error("cannot set up the maker-frame encoder");
  }
  ~TMakerFrameEncoder() override { zrlib_encoder_destroy(&FEncoder); }

  bool Encode(AVFrame *AFrame, std::vector<uint8_t> &AFrameBlock, bool &AKeyFrame) override {
    // The image takes its own copy of the picture.
    TCZRImage image = zrlib_zrimage_create_avframe(av_frame_clone(AFrame), 8);
    AFrameBlock.clear();
    const int32_t r = zrlib_encoder_process(FEncoder, &AFrameBlock, &Write, image, 1);
    zrlib_zrimage_destroy(image);
    if (r != ZRLIB_OK || AFrameBlock.empty()) throw std::runtime_error("the maker-frame encoder failed");
    int32_t type = -1;
    zrlib_getFrameInfo2(AFrameBlock.data(), static_cast<uint32_t>(AFrameBlock.size()), nullptr, nullptr, nullptr,
                        nullptr, nullptr, &type, nullptr, nullptr);
    AKeyFrame = type == ZRLIB_FRAME_KEY;
    return true;
  }

private:
  static void Write(void *AContext, const void *ASource, int32_t ACount) {
    auto *out = static_cast<std::vector<uint8_t> *>(AContext);
    out->assign(static_cast<const uint8_t *>(ASource), static_cast<const uint8_t *>(ASource) + ACount);
  }
  TCZREncoder FEncoder = nullptr;
};

// ---- Records --------------------------------------------------------------------------------------------------

int32_t VirtualX(int APixel, int AWidth) { return zrlib_getVirtualXByPixelX(APixel, AWidth); }
int32_t VirtualY(int APixel, int AWidth) { return zrlib_getVirtualYByPixelY(APixel, AWidth); }

// The tracker's metadata record of one frame: every object with its box in virtual coordinates and the
// centres of its recent boxes.
ZRPtr<IZRData> TrackerRecord(const std::vector<TObject> &AObjects, const std::vector<std::vector<int16_t>> &AHistory,
                             int AWidth, int AHeight) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "Tracker");
  record->WriteBoolean("Empty", false);
  record->WriteText("DisplayName", "Tracker");
  ZRPtr<IZRData> info = record->WriteZRData("Data")->WriteZRData("TrackInfo");
  info->WriteString("Status", "Enabled");
  info->WriteString("OSD", "Objects: " + std::to_string(AObjects.size()));
  ZRPtr<IZRData> figures = info->WriteZRData("Figures");
  for (size_t i = 0; i < AObjects.size(); ++i) {
    const TObject &o = AObjects[i];
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInt64("ID", o.ID);
    f->WriteString("Type", o.Type);
    f->WriteString("FigureState", "active");
    f->WriteBoolean("Tracked", true);
    f->WriteInt8("Confidence", 90);
    ZRPtr<IZRData> box = f->WriteZRData("BoundingBox");
    box->WriteInteger("X1", VirtualX(o.X, AWidth));
    box->WriteInteger("Y1", VirtualY(o.Y, AWidth));
    box->WriteInteger("X2", VirtualX(o.X + o.W, AWidth));
    box->WriteInteger("Y2", VirtualY(o.Y + o.H, AWidth));
    f->WriteInt16Array("SimplifiedHistory", TInt16Array(AHistory[i]));
  }
  // The tracker watches the whole picture: one area polygon of its four corners.
  ZRPtr<IZRData> area = info->WriteZRData("Areas")->AddZRData();
  const int32_t right = VirtualX(AWidth, AWidth), bottom = VirtualY(AHeight, AWidth);
  for (const auto &[x, y] : {std::pair{0, 0}, std::pair{right, 0}, std::pair{right, bottom}, std::pair{0, bottom}}) {
    ZRPtr<IZRData> point = area->AddZRData();
    point->WriteInteger("X", x);
    point->WriteInteger("Y", y);
  }
  return record;
}

// ---- Writing ----------------------------------------------------------------------------------------------------

class TCompressor {
public:
  TCompressor() {
    FHic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_COMPRESS);
    if (!FHic)
      throw std::runtime_error("no KRV1 compressor is installed (vidc.KRV1 in the drivers file, or "
                               "$KORVANE_VFW_DRIVERS)");
  }
  ~TCompressor() { ICClose(FHic); }

  void Begin(int AW, int AH) {
    FInput = BITMAPINFOHEADER{40, AW, AH, 1, 32, KRV1, 0};
    if (ICCompressQuery(FHic, &FInput, nullptr) != ICERR_OK || ICCompressGetFormat(FHic, &FInput, &FFormat) != ICERR_OK ||
        ICCompressBegin(FHic, &FInput, &FFormat) != ICERR_OK)
      throw std::runtime_error("the KRV1 compressor refused the format");
    FRoom = ICCompressGetSize(FHic, &FInput, &FFormat);
  }
  void End() { ICCompressEnd(FHic); }

  // One sample: the compressor scrambles the tree's stream form and reports chunk code and index flags.
  void Compress(const TBytes &ATree, bool AKeyFrame, std::vector<uint8_t> &ASample, DWORD &ACkid, DWORD &AFlags) {
    std::vector<uint8_t> input(8 + ATree.size());
    const uint32_t n = static_cast<uint32_t>(ATree.size()), flags = AKeyFrame ? 16 : 0;
    std::memcpy(input.data(), &n, 4);
    std::memcpy(input.data() + 4, &flags, 4);
    std::memcpy(input.data() + 8, ATree.data(), ATree.size());
    if (ATree.size() > FRoom) throw std::runtime_error("a sample is larger than the compressor's room");
    ASample.assign(FRoom, 0);
    BITMAPINFOHEADER in = FInput, out = FFormat;
    in.biSizeImage = static_cast<DWORD>(input.size());
    if (ICCompress(FHic, 0, &out, ASample.data(), &in, input.data(), &ACkid, &AFlags, FFrame++, 0, 0, nullptr,
                   nullptr) != ICERR_OK)
      throw std::runtime_error("the KRV1 compressor failed on a sample");
    ASample.resize(out.biSizeImage);
  }

private:
  HIC FHic = nullptr;
  BITMAPINFOHEADER FInput{}, FFormat{};
  DWORD FRoom = 0;
  LONG FFrame = 0;
};

AVFrame *NewPicture(int AW, int AH) {
  AVFrame *f = av_frame_alloc();
  if (!f) throw std::bad_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = AW;
  f->height = AH;
  if (av_frame_get_buffer(f, 0) < 0) throw std::bad_alloc();
  return f;
}

std::string WriteCamera(const TOptions &AOptions, TCompressor &ACompressor, int ACamera) {
  const std::string name = "camera" + std::to_string(ACamera + 1) + ".avi";
  const std::string path = (fs::path(AOptions.Out) / name).string();
  const int w = AOptions.Width, h = AOptions.Height;
  std::unique_ptr<TFrameEncoder> encoder;
  if (AOptions.Codec == "maker") encoder = std::make_unique<TMakerFrameEncoder>(w, h, AOptions.KeyInterval);
  else encoder = std::make_unique<TAVFrameEncoder>(AOptions.Codec, w, h, AOptions.Fps, AOptions.KeyInterval);

  TAviWriter avi(path, KRV1, w, h, static_cast<uint32_t>(AOptions.Fps), 32);
  ACompressor.Begin(w, h);
  AVFrame *picture = NewPicture(w, h);
  const std::string camera = "Camera " + std::to_string(ACamera + 1);
  const TGUID siteID = TGUID::Parse("{C0DEC000-0000-4000-8000-000000000000}");
  TGUID cameraID = TGUID::Parse("{C0DEC000-0001-4000-8000-000000000000}");
  cameraID.D4[7] = static_cast<uint8_t>(ACamera + 1);
  std::vector<std::vector<int16_t>> history(static_cast<size_t>(AOptions.Objects));
  int64_t previousTime = 0;
  const int frames = (ACamera == 0 && AOptions.FirstCameraSeconds > 0 ? AOptions.FirstCameraSeconds : AOptions.Seconds) *
                     AOptions.Fps;
  try {
    for (int i = 0; i < frames; ++i) {
      const double seconds = static_cast<double>(i) / AOptions.Fps;
      const int64_t time = AOptions.Start + static_cast<int64_t>(i) * 1000 / AOptions.Fps;
      const std::vector<TObject> objects = SceneObjects(ACamera, seconds, w, h, AOptions.Objects);
      if (av_frame_make_writable(picture) < 0) throw std::bad_alloc();
      PaintScene(picture, ACamera, seconds, objects);
      std::vector<uint8_t> frame;
      bool key = false;
      if (!encoder->Encode(picture, frame, key)) continue;
      for (size_t k = 0; k < objects.size(); ++k) {
        auto &hist = history[k];
        hist.push_back(static_cast<int16_t>(VirtualX(objects[k].X + objects[k].W / 2, w)));
        hist.push_back(static_cast<int16_t>(VirtualY(objects[k].Y + objects[k].H / 2, w)));
        if (hist.size() > 100) hist.erase(hist.begin(), hist.begin() + 2);
      }

      ZRPtr<IZRData> record = NewZRData();
      record->WriteUTCTime("ImageTime", time);
      record->WriteGUID("SiteID", siteID);
      record->WriteGUID("CameraID", cameraID);
      record->WriteText("SiteName", AOptions.Site);
      record->WriteText("CameraName", camera);
      record->WriteInteger("FrameID", i);
      record->WriteBoolean("KeyFrame", key);
      record->WriteBoolean("ReferenceFrame", true);
      if (!key) record->WriteUTCTime("ReferenceFrameTime", previousTime);
      record->WriteRawData("Frame", frame.data(), static_cast<int32_t>(frame.size()));
      ZRPtr<IZRData> infos = record->WriteZRData("MotionInfos");
      infos->WriteZRData(TrackerDetectorID, TrackerRecord(objects, history, w, h));
      if (AOptions.ClassicAnalytics) {
        krv1gen::TClassicScene scene{{}, w, h, i, seconds};
        for (const TObject &o : objects) scene.Objects.push_back({o.ID, o.Type, o.X, o.Y, o.W, o.H});
        krv1gen::AddClassicRecords(scene, *infos);
      }
      if (AOptions.SecondAnalytics) {
        krv1gen::TClassicScene scene{{}, w, h, i, seconds};
        for (const TObject &o : objects) scene.Objects.push_back({o.ID, o.Type, o.X, o.Y, o.W, o.H});
        krv1gen::AddSecondRecords(scene, *infos);
      }
      krv1gen::ApplyRecords(krv1gen::RecordsOfFrame(AOptions.Records, i), *infos);
      previousTime = time;

      std::vector<uint8_t> sample;
      DWORD ckid = 0, flags = 0;
      ACompressor.Compress(record->SaveToBytes(), key, sample, ckid, flags);
      avi.AddSample(sample.data(), static_cast<uint32_t>(sample.size()), ckid, flags);
    }
  } catch (...) {
    av_frame_free(&picture);
    throw;
  }
  av_frame_free(&picture);
  ACompressor.End();
  avi.Close();
  return path;
}

// The detector-state tree with the tracker switched on (and with --analytics classic every classic detector
// with every option), in the settings file's checksummed form.
std::string WriteDetectorStates(const std::string &AFileName, bool AClassic, bool ASecond) {
  ZRPtr<IZRData> states = NewZRData();
  ZRPtr<IZRData> tree = states->WriteZRData("DetectorStates");
  tree->WriteZRData(GUIDToAnsiString(TrackerDetectorID), TZRTrackerDisplayDetectorSettings().SaveToZRData());
  if (AClassic) krv1gen::AddClassicDetectorStates(*tree);
  if (ASecond) krv1gen::AddSecondDetectorStates(*tree);
  const fs::path path(AFileName);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  states->SaveToFile(path.string());
  return path.string();
}

std::string WriteDescriptor(const TOptions &AOptions, const std::vector<std::string> &AFiles) {
  ZRPtr<IZRData> d = NewZRData();
  ZRPtr<IZRData> interval = d->WriteZRData("Interval");
  interval->WriteUTCTime("Start", AOptions.Start);
  interval->WriteUTCTime("End", AOptions.Start + static_cast<int64_t>(AOptions.Seconds) * 1000);
  ZRPtr<IZRData> files = d->WriteZRData("Files");
  for (const std::string &f : AFiles)
    files->AddZRData()->WriteText("FileName", fs::path(f).filename().string());
  const std::string path = (fs::path(AOptions.Out) / "export.zrv").string();
  d->SaveToFile(path);
  return path;
}

int Run(int argc, char **argv) {
  try {
    const TOptions options = ParseOptions(argc, argv);
    if (!options.DetectorStates.empty()) std::cout << WriteDetectorStates(options.DetectorStates, options.ClassicAnalytics,
                                                                   options.SecondAnalytics) << "\n";
    if (options.Out.empty()) return std::cout.good() ? 0 : 1;
    fs::create_directories(options.Out);
    AVIFileInit();
    std::vector<std::string> files;
    {
      TCompressor compressor;
      for (int c = 0; c < options.Cameras; ++c) {
        files.push_back(WriteCamera(options, compressor, c));
        std::cout << files.back() << "\n";
      }
    }
    std::cout << WriteDescriptor(options, files) << "\n";
    AVIFileExit();
    return std::cout.good() ? 0 : 1;
  } catch (const THelpRequested &) {
    std::cout << Usage << "\n";
    return std::cout.good() ? 0 : 1;
  } catch (const std::invalid_argument &e) {
    std::cerr << "krv1gen: " << e.what() << "\n";
    return 2;
  } catch (const std::exception &e) {
    std::cerr << "krv1gen: " << e.what() << "\n";
    return 1;
  }
}

} // namespace

// The units this program links start before the work and end after it, in the codec library's order, as in
// every program that links them: the runtime, the video units (the maker frames' images), the display units and
// the analytics (the records and detector settings it writes).
int main(int argc, char **argv) {
  InitializeRuntimeUnits();
  RegisterVideoUnits();
  RegisterDisplayUnits();
  RegisterAnalyticsUnits();
  const int result = Run(argc, argv);
  UnregisterAnalyticsUnits();
  UnregisterDisplayUnits();
  UnregisterVideoUnits();
  FinalizeRuntimeUnits();
  return result;
}
