// What the suites that play krv1gen recordings through the built KorvaneVideoCodec.so share: the recording
// as its file holds it (the scrambled samples, read with libavformat) with the picture of every frame as
// ffmpeg (or, for maker frames, the image library) decodes it, converted to 32-bit BGRA by libswscale; the
// codec loaded the way a host loads it (OpenDriver through the video-compression manager, exports bound by
// name); one decompressing instance with its 32-bit output buffer; and pixel comparisons.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "codec/KorvaneVideoCodec.h"
#include "platform/vfw/Vfw.h"
#include "platform/zrlib/ZRLib.h"
#include "runtime/data/ZRData.h"
#include "tests/codec/CodecTestUtil.h"

namespace codectest {

constexpr FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');

// Runs a command line built only from the test's own paths and words; its status and standard output.
inline int RunCommand(const std::string &ACommand, std::string *AOutput = nullptr) {
  FILE *p = popen(ACommand.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    if (AOutput) AOutput->append(buf.data(), n);
  return pclose(p);
}

// A 32-bit BGRA picture, rows top-down.
struct TPicture {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  const uint8_t *Pixel(int32_t AX, int32_t AY) const { return Pixels.data() + (size_t(AY) * Width + AX) * 4; }
};

// An ffmpeg picture as BGRA through libswscale (BT.601, studio range: as the display device converts).
inline TPicture ToBGRA(const AVFrame *AFrame, int32_t AWidth = 0, int32_t AHeight = 0, int AFlags = SWS_POINT) {
  TPicture p;
  p.Width = AWidth ? AWidth : AFrame->width;
  p.Height = AHeight ? AHeight : AFrame->height;
  p.Pixels.resize(size_t(p.Width) * p.Height * 4);
  SwsContext *sws = sws_getContext(AFrame->width, AFrame->height, AVPixelFormat(AFrame->format), p.Width, p.Height,
                                   AV_PIX_FMT_BGRA, AFlags, nullptr, nullptr, nullptr);
  uint8_t *dst[4] = {p.Pixels.data()};
  const int stride[4] = {p.Width * 4};
  sws_scale(sws, AFrame->data, AFrame->linesize, 0, AFrame->height, dst, stride);
  sws_freeContext(sws);
  return p;
}

// A part of a YUV 4:2:0 picture (even left and top), scaled to AWidth x AHeight as BGRA.
inline TPicture PartToBGRA(const AVFrame *AFrame, int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom,
                           int32_t AWidth, int32_t AHeight) {
  AVFrame *part = av_frame_alloc();
  part->format = AFrame->format;
  part->width = ARight - ALeft;
  part->height = ABottom - ATop;
  for (int i = 0; i < 3; ++i) {
    const int shift = i == 0 ? 0 : 1;
    part->data[i] = AFrame->data[i] + (ATop >> shift) * AFrame->linesize[i] + (ALeft >> shift);
    part->linesize[i] = AFrame->linesize[i];
  }
  TPicture p = ToBGRA(part, AWidth, AHeight);
  av_frame_free(&part);
  return p;
}

// One recording as its AVI file holds it, with each frame's decoded picture.
struct TRecording {
  std::string File;
  int32_t Width = 0, Height = 0;
  std::vector<std::vector<uint8_t>> Samples; // scrambled, as the file holds them
  std::vector<bool> KeyFrames;
  std::vector<TUTCTime> Times;
  std::vector<AVFrame *> Decoded; // YUV pictures (owned)
  std::vector<TPicture> Pictures; // the same as BGRA
  std::vector<ZRPtr<IZRData>> Trees;

  TRecording() = default;
  TRecording(const TRecording &) = delete;
  TRecording &operator=(const TRecording &) = delete;
  ~TRecording() {
    for (AVFrame *f : Decoded) av_frame_free(&f);
  }
  size_t Count() const { return Samples.size(); }
};

// The "Frame" block of a sample tree decoded in stream order: libavcodec for "FRM" frames (the header's
// format code names the codec), ZRLib-6 for maker frames.
class TReferenceDecoder {
public:
  ~TReferenceDecoder() {
    if (FContext) avcodec_free_context(&FContext);
    if (FPacket) av_packet_free(&FPacket);
    if (FMaker) zrlib_decoder_destroy(&FMaker);
  }
  AVFrame *Decode(const std::vector<uint8_t> &ABlock) {
    if (ABlock.size() > 16 && std::memcmp(ABlock.data(), "FRM", 3) == 0) return DecodeFFmpeg(ABlock);
    return DecodeMaker(ABlock);
  }

private:
  AVFrame *DecodeFFmpeg(const std::vector<uint8_t> &ABlock) {
    if (!FContext) {
      int32_t code = 0;
      std::memcpy(&code, ABlock.data() + 4, 4);
      const AVCodec *codec = avcodec_find_decoder(code == 0x8002 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
      FContext = avcodec_alloc_context3(codec);
      FContext->thread_count = 1;
      if (avcodec_open2(FContext, codec, nullptr) < 0) return nullptr;
      FPacket = av_packet_alloc();
    }
    std::vector<uint8_t> payload(ABlock.begin() + 16, ABlock.end());
    payload.resize(payload.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    FPacket->data = payload.data();
    FPacket->size = int(ABlock.size() - 16);
    AVFrame *f = av_frame_alloc();
    if (avcodec_send_packet(FContext, FPacket) < 0 || avcodec_receive_frame(FContext, f) < 0) av_frame_free(&f);
    FPacket->data = nullptr;
    FPacket->size = 0;
    return f;
  }
  AVFrame *DecodeMaker(const std::vector<uint8_t> &ABlock) {
    if (!FMaker) {
      FMaker = zrlib_decoder_create(ZRLIB_FORMAT_DELTA);
      ZRPtr<IZRData> config = NewZRData();
      config->WriteInteger("PixelFormat", 8);
      TBytes c = config->SaveToBytes();
      TCZRMemBuffer cb{c.data(), c.size()};
      zrlib_decoder_config(FMaker, &cb);
    }
    TCZRImage img = zrlib_zrimage_create();
    AVFrame *f = nullptr;
    if (zrlib_decoder_process(&FMaker, img, ABlock.data(), int32_t(ABlock.size())) == ZRLIB_OK)
      if (AVFrame *decoded = zrlib_zrimage_get_avframe(img)) f = av_frame_clone(decoded);
    zrlib_zrimage_destroy(img);
    return f;
  }

  AVCodecContext *FContext = nullptr;
  AVPacket *FPacket = nullptr;
  TCZRDecoder FMaker = nullptr;
};

// Reads every sample of AFile's KRV1 stream with libavformat, unscrambles it with AKeyText and decodes its
// frame independently of the codec.
inline void ReadRecording(const std::string &AFile, const std::string &AKeyText, TRecording &ARecording) {
  ARecording.File = AFile;
  AVFormatContext *format = nullptr;
  // The stream's header gives its size; ffmpeg knows no decoder for KRV1 and need not look for one.
  ASSERT_EQ(avformat_open_input(&format, AFile.c_str(), nullptr, nullptr), 0) << AFile;
  ARecording.Width = format->streams[0]->codecpar->width;
  ARecording.Height = format->streams[0]->codecpar->height;
  AVPacket *packet = av_packet_alloc();
  TReferenceDecoder decoder;
  while (av_read_frame(format, packet) >= 0) {
    std::vector<uint8_t> sample(packet->data, packet->data + packet->size);
    ARecording.KeyFrames.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(packet);
    ZRPtr<IZRData> tree = NewZRData();
    const std::vector<uint8_t> plain = Unscrambled(sample, AKeyText);
    tree->LoadFromBuffer(plain.data(), int32_t(plain.size()));
    ARecording.Times.push_back(tree->ReadUTCTime("ImageTime", 0));
    const ZRPtr<IZRMem> block = tree->ReadZRMem("Frame");
    ASSERT_TRUE(block);
    const auto *bytes = static_cast<const uint8_t *>(block->GetMemory());
    AVFrame *frame = decoder.Decode(std::vector<uint8_t>(bytes, bytes + block->GetSize()));
    ASSERT_NE(frame, nullptr) << "frame " << ARecording.Samples.size();
    ARecording.Pictures.push_back(ToBGRA(frame));
    ARecording.Decoded.push_back(frame);
    ARecording.Samples.push_back(std::move(sample));
    ARecording.Trees.push_back(tree);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
}

// The library loaded as the viewer loads it (an open without an instance keeps it loaded), its exports
// bound by name.
class TCodecHost {
public:
  TCodecHost() {
    FDriver = OpenDriver(CODEC_LIBRARY, nullptr, 0);
    if (!FDriver) return;
    void *module = DrvGetModuleHandle(FDriver);
    SetCreateTrayIconOnLoad = Bind<TSetCreateTrayIconOnLoadFunc>(module, "SetCreateTrayIconOnLoad");
    SetDecompressKeyFrameOnly = Bind<TSetDecompressKeyFrameOnlyFunc>(module, "SetDecompressKeyFrameOnly");
    SetDecompressScale = Bind<TSetDecompressScaleFunc>(module, "SetDecompressScale");
    EnableZoomMode = Bind<TEnableZoomModeFunc>(module, "EnableZoomMode");
    SetZoomRect = Bind<TSetZoomRectFunc>(module, "SetZoomRect");
    GetCurrentImageWidth = Bind<TGetCurrentImageWidthFunc>(module, "GetCurrentImageWidth");
    GetCurrentImageHeight = Bind<TGetCurrentImageHeightFunc>(module, "GetCurrentImageHeight");
    GetCaptionFunc = Bind<TGetCaptionFunc>(module, "GetCaption");
    SaveInstancesMotionInfo = Bind<TSaveInstancesMotionInfoFunc>(module, "SaveInstancesMotionInfo");
    LoadInstancesMotionInfo = Bind<TLoadInstancesMotionInfoFunc>(module, "LoadInstancesMotionInfo");
    ShowInstancePopup = Bind<TShowInstancePopupFunc>(module, "ShowInstancePopup");
  }
  ~TCodecHost() {
    if (FDriver) CloseDriver(FDriver, 0, 0);
  }
  TCodecHost(const TCodecHost &) = delete;
  TCodecHost &operator=(const TCodecHost &) = delete;
  bool Loaded() const { return FDriver && SetZoomRect && GetCaptionFunc; }

  std::string GetCaption(int32_t AIndex) const {
    char *c = GetCaptionFunc(AIndex);
    std::string r = c ? c : "(nil)";
    std::free(c);
    return r;
  }

  TSetCreateTrayIconOnLoadFunc SetCreateTrayIconOnLoad = nullptr;
  TSetDecompressKeyFrameOnlyFunc SetDecompressKeyFrameOnly = nullptr;
  TSetDecompressScaleFunc SetDecompressScale = nullptr;
  TEnableZoomModeFunc EnableZoomMode = nullptr;
  TSetZoomRectFunc SetZoomRect = nullptr;
  TGetCurrentImageWidthFunc GetCurrentImageWidth = nullptr;
  TGetCurrentImageHeightFunc GetCurrentImageHeight = nullptr;
  TGetCaptionFunc GetCaptionFunc = nullptr;
  TSaveInstancesMotionInfoFunc SaveInstancesMotionInfo = nullptr;
  TLoadInstancesMotionInfoFunc LoadInstancesMotionInfo = nullptr;
  TShowInstancePopupFunc ShowInstancePopup = nullptr;

private:
  template <class F> static F Bind(void *AModule, const char *AName) {
    return reinterpret_cast<F>(dlsym(AModule, AName));
  }
  HDRVR FDriver = nullptr;
};

// One decompressing instance opened through the video-compression manager, with a session for pictures of
// AWidth x AHeight into a 32-bit buffer of AOutWidth x AOutHeight (bottom-up when ABottomUp).
class TDecompressor {
public:
  TDecompressor(int32_t AWidth, int32_t AHeight, int32_t AOutWidth, int32_t AOutHeight, bool ABottomUp = false)
      : FOutWidth(AOutWidth), FOutHeight(AOutHeight) {
    FInput = BITMAPINFOHEADER{40, AWidth, AHeight, 1, 32, KRV1, 0};
    FOutput = BITMAPINFOHEADER{40, AOutWidth, ABottomUp ? AOutHeight : -AOutHeight, 1, 32, BI_RGB,
                               DWORD(AOutWidth * AOutHeight * 4)};
    FHic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS);
    if (FHic) FBegun = ICDecompressBegin(FHic, &FInput, &FOutput) == ICERR_OK;
    Buffer.assign(size_t(AOutWidth) * AOutHeight * 4, 0x5A);
  }
  ~TDecompressor() {
    if (FHic) {
      ICDecompressEnd(FHic);
      ICClose(FHic);
    }
  }
  TDecompressor(const TDecompressor &) = delete;
  TDecompressor &operator=(const TDecompressor &) = delete;
  bool Ready() const { return FHic && FBegun; }

  // One ICM_DECOMPRESS of the sample into Buffer.
  LONG Decompress(const std::vector<uint8_t> &ASample, DWORD AFlags = 0) {
    BITMAPINFOHEADER in = FInput;
    in.biSizeImage = DWORD(ASample.size());
    return ICDecompress(FHic, AFlags, &in, const_cast<uint8_t *>(ASample.data()), &FOutput, Buffer.data());
  }
  // Buffer as a top-down picture.
  TPicture Picture() const {
    TPicture p{FOutWidth, FOutHeight, std::vector<uint8_t>(Buffer.size())};
    const size_t row = size_t(FOutWidth) * 4;
    const bool bottomUp = FOutput.biHeight > 0;
    for (int32_t y = 0; y < FOutHeight; ++y)
      std::memcpy(p.Pixels.data() + y * row, Buffer.data() + (bottomUp ? FOutHeight - 1 - y : y) * row, row);
    return p;
  }
  void Fill(uint8_t AValue) { std::fill(Buffer.begin(), Buffer.end(), AValue); }
  bool Untouched(uint8_t AValue) const {
    return std::all_of(Buffer.begin(), Buffer.end(), [AValue](uint8_t b) { return b == AValue; });
  }

  std::vector<uint8_t> Buffer;

private:
  HIC FHic = nullptr;
  bool FBegun = false;
  int32_t FOutWidth, FOutHeight;
  BITMAPINFOHEADER FInput{}, FOutput{};
};

// The largest difference of a blue, green or red value between two pictures of one size, over the rows
// AFromRow up to (not including) AToRow (-1: the last row).
inline int MaxDifference(const TPicture &A, const TPicture &B, int32_t AFromRow = 0, int32_t AToRow = -1) {
  if (A.Width != B.Width || A.Height != B.Height) return 256;
  if (AToRow < 0) AToRow = A.Height;
  int worst = 0;
  for (int32_t y = AFromRow; y < AToRow; ++y)
    for (int32_t x = 0; x < A.Width; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(A.Pixel(x, y)[c]) - int(B.Pixel(x, y)[c])));
  return worst;
}

// A host's folder for the built codec: a new stream key, a drivers file naming the library, and the environment
// pointing the codec's key, system and settings folders into ADir, with the caption's zone and locale fixed.
// Answers the stream key text.
inline std::string PrepareCodecHost(const std::string &ADir) {
  const std::string keyText = NewStreamKeyText();
  WriteFile(ADir + "/keys/StreamKey.txt", keyText);
  WriteFile(ADir + "/drivers32", std::string("vidc.KRV1=") + CODEC_LIBRARY + "\n");
  setenv("KORVANE_KEY_DIR", (ADir + "/keys").c_str(), 1);
  setenv("KORVANE_VFW_DRIVERS", (ADir + "/drivers32").c_str(), 1);
  setenv("KORVANE_SYSTEM_DIR", (ADir + "/system").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (ADir + "/config").c_str(), 1);
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "C", 1);
  unsetenv("KORVANE_D3D9_NO_YUY2");
  return keyText;
}

// A one-camera krv1gen recording of two seconds at 10 fps (key frames at 0 and 10) in ADir/ACodec, read back with
// the stream key; nil, with a failure reported, when krv1gen fails.
inline std::unique_ptr<TRecording> MakeRecording(const std::string &ADir, const std::string &ACodec,
                                                 const std::string &ASize, const std::string &AKeyText,
                                                 const std::string &AExtraArgs = "") {
  const std::string out = ADir + "/" + ACodec;
  const std::string command = std::string(KRV1GEN) + " --out " + out + " --cameras 1 --seconds 2 --fps 10" +
                              " --size " + ASize + " --codec " + ACodec + " --start 2024-05-01T12:00:00Z" + AExtraArgs;
  if (RunCommand(command) != 0) {
    ADD_FAILURE() << command;
    return nullptr;
  }
  auto recording = std::make_unique<TRecording>();
  ReadRecording(out + "/camera1.avi", AKeyText, *recording);
  return recording;
}

// A sample of the empty kind: one unnamed time item (15 bytes), scrambled.
inline std::vector<uint8_t> EmptySample(TUTCTime ATime, const std::string &AKeyText) {
  ZRPtr<IZRData> t = NewZRData();
  t->AddUTCTime(ATime);
  return ScrambledSample(t, AKeyText);
}

// The codec's per-user settings file under AConfigHome (the suite's XDG_CONFIG_HOME) as krv1gen writes it
// with the tracker switched on; instances opened while the object lives read it. The codec's folder goes
// with the object, so an instance destroyed with the tracker on (which writes the file again) leaves nothing
// behind for other tests.
class TTrackerSwitchedOn {
public:
  explicit TTrackerSwitchedOn(const std::string &AConfigHome) : FFolder(AConfigHome + "/Korvane") {
    Written = RunCommand(std::string(KRV1GEN) + " --detector-states " + FFolder +
                         "/Codec/KorvaneVideoCodecSettings.zrd > /dev/null") == 0;
  }
  ~TTrackerSwitchedOn() {
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }
  TTrackerSwitchedOn(const TTrackerSwitchedOn &) = delete;
  TTrackerSwitchedOn &operator=(const TTrackerSwitchedOn &) = delete;
  bool Written = false;

private:
  std::string FFolder;
};

// The colour of a tracked object's marks, 0xFFFFFF00: red and green full, no blue.
inline bool IsTrackedMarkColour(const uint8_t *APixel) { return APixel[0] <= 4 && APixel[1] >= 251 && APixel[2] >= 251; }

inline int TrackedMarkPixels(const TPicture &APicture) {
  int n = 0;
  for (int32_t y = 0; y < APicture.Height; ++y)
    for (int32_t x = 0; x < APicture.Width; ++x) n += IsTrackedMarkColour(APicture.Pixel(x, y));
  return n;
}

} // namespace codectest
