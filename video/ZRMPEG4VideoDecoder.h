// The ffmpeg decoders of MPEG-4 Part 2, H.264, HEVC and MPEG-2 frames, of Motion-JPEG pictures behind the
// 112-byte wrapper, and of H.264 frames made of two separately coded fields.
//
// One decoder turns one compressed frame into one picture. A decoder goes on across the key frames of its stream:
// each key frame starts on a flushed context, which decodes it as a newly opened one would. Its codec context
// decodes each picture on libavcodec's slice threads (as many as the process may use cores), which give the same
// pictures as one thread and, unlike frame threads, no delay: every packet still gives its picture at once. At
// every key frame it decides between software and hardware decoding (a hardware failure sends it to software for
// good); it deinterlaces and rotates through its filter graph, and scales down by 1 to 8 with the nearest-pixel
// scaler to even output sizes. A frame's record tells the size its header announces; the decoder holds
// ffmpeg to it (TZRPictureLimit) and refuses a picture larger than its frame, as a frame it cannot decode.
//
// Each class offers Make, the constructor its rows of the decoder table (ZRVideoUnits) name; the table gives
// the ffmpeg decoder, the code and the deinterlacing of each kind.
#pragma once
#include <cstdint>
#include <mutex>

#include "video/ZRAVFilterGraph.h"
#include "video/ZRDecodeMeasureTools.h"
#include "video/ZRGPUSupport.h"
#include "video/ZRVideoCodec.h"

struct AVCodec;
struct AVCodecContext;
struct AVBufferPool;
struct AVFrame;
struct SwsContext;

enum TZRAVCodecDeinterlaceMode : uint8_t {
  dmAuto,    // the frames ffmpeg marks as interlaced
  dmDisable, // never; the only mode that allows hardware decoding
  dmEnable,  // every frame
};

ZR_DECLARE_EXCEPTION(EZRAVCodecVideoDecoder, EZRVideoDecoder);
ZR_DECLARE_EXCEPTION(EZRVideoDecoderUnableToDecodeFrame, EZRAVCodecVideoDecoder);

class TZRAVCodecVideoDecoder : public TInterfacedObject, public virtual IZRVideoDecoder {
public:
  // Opens the codec context; raises the ffmpeg errors of ZRAVCodec when that fails. A pixel format without
  // an ffmpeg layout gives a decoder that answers nil for every frame.
  TZRAVCodecVideoDecoder(TZRVideoFormat AVideoFormat, const AVCodec *ACodec, TZRPixelFormat APixelFormat,
                         int32_t AScaleDown, TZRAVCodecDeinterlaceMode ADeinterlaceMode);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVideoDecoder)

  // A decoder of the row's code and deinterlacing (DeinterlaceAll: dmEnable, DeinterlaceMarked: dmAuto, else
  // dmDisable).
  static ZRPtr<IZRVideoDecoder> Make(const TZRVideoDecoderDescriptor &ADescriptor, const AVCodec *ACodec,
                                     int32_t APixelFormat, int32_t AScaleDown);

  // Clamps to 1..8 into the factor and both per-axis factors; answers the factor.
  virtual int32_t SetScaleDown(int32_t AScaleDown);

  TZRVideoFormat GetVideoFormat() override { return FVideoFormat; }
  int32_t GetScaleDown() override { return FScaleDown; }
  void SetTargetDirectXAdapter(int32_t AAdapter) override { FTargetDirectXAdapter = AAdapter; }
  // Only the KeyFrame flag of APerfData is read; the mode decision runs for key frames only.
  ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                              PZRAcquirePerformance APerfData) override;

  // For tests and diagnostics.
  int32_t ScaleDownX() const { return FScaleDownX; }
  int32_t ScaleDownY() const { return FScaleDownY; }
  bool ForceSWMode() const { return FForceSWMode; }
  AVHWDeviceType HWDeviceType() const { return FHWDeviceType; }
  TZRPixelFormat PixelFormat() const { return FPixelFormat; }
  const TZRAVFilterGraph &FilterGraph() const { return FFilterGraph; }
  TZRAVCodecDeinterlaceMode DeinterlaceMode() const { return FDeinterlaceMode; }
  // How often the codec context has been opened, and whether one is open now.
  int32_t ContextOpenCount() const { return FOpenCount; }
  bool HasContext() const { return FCodecCtx != nullptr; }
  // The threads the open codec context decodes one picture on: above 1 when it uses slice threads.
  int32_t DecodeThreadCount() const;

protected:
  ~TZRAVCodecVideoDecoder() override;

  void OpenCodecContext();
  void CloseCodecContext();
  // Before a key frame (under FLock): a context that has decoded since it was opened is flushed.
  void StartKeyFrame();
  // Software or hardware for the coming key frame.
  void DecideMode(TZRRotationType ARotateType);
  // Before a packet (under FLock): the pictures the context may make are those of the frame's announced size
  // (APerfData's resolution), or up to the largest frame when the record gives none.
  void LimitPictures(PZRAcquirePerformance APerfData);
  // One packet through the context, on the hardware device while one is attached.
  int32_t Decode(AVFrame *AFrame, int32_t &AGotPicture, const void *AData, int32_t ASize);
  // The frame as a picture of the delivered format: handed over when nothing changes, else converted and
  // scaled into a new picture. The frame is freed or taken by the picture. AQuarterTurned: the frame was
  // turned by a quarter, so the per-axis factors apply to the other sides.
  ZRPtr<IZRImage> MakeImage(AVFrame *&AFrame, bool APassThrough, bool AQuarterTurned = false);

  // A new frame for an output picture, its buffer from the decoder's pool, so that pictures of one size reuse
  // memory instead of each touching fresh pages; nil when none can be had.
  AVFrame *AllocOutputFrame(int32_t AWidth, int32_t AHeight, int32_t AAVPixelFormat);

  std::recursive_mutex FLock;
  const AVCodec *FAVCodec;
  AVCodecContext *FCodecCtx = nullptr;
  SwsContext *FScaleCtx = nullptr;
  // Set at the first key frame on which hardware was wanted; never reset.
  TZRAcquirePerformanceResult FPerfData;
  int32_t FScaleDown = 1, FScaleDownX = 1, FScaleDownY = 1;
  bool FForceSWMode = false;
  TZRVideoFormat FVideoFormat;
  TZRPixelFormat FPixelFormat;
  TZRAVFilterGraph FFilterGraph;
  AVHWDeviceType FHWDeviceType = AV_HWDEVICE_TYPE_NONE;
  int32_t FAVPixelFormat = -1;
  TZRAVCodecDeinterlaceMode FDeinterlaceMode;
  TZRPixelFormat FOriginalPixelFormat;
  int32_t FTargetDirectXAdapter = -1;
  TZRPixelFormat FOriginalSWPixelFormat;
  // The device the context decodes on while in hardware mode.
  ZRPtr<IZRGPUDecoderDevice> FHWDevice;
  // Whether the open context has been set up for a hardware device (it then needs a fresh context to
  // decode in software).
  bool FContextHW = false;
  int32_t FOpenCount = 0;
  // The open context has had packets since it was opened or flushed for a key frame.
  bool FContextUsed = false;
  // The last packet on the open context gave no picture (or one that was refused).
  bool FContextFailed = false;
  AVBufferPool *FOutputPool = nullptr;
  int32_t FOutputPoolSize = 0;
  // The limit installed on the open context, set before every packet.
  TZRPictureLimit FPictureLimit = TZRPictureLimit::ForFrame(0, 0);
};

// JPEG pictures behind the 112-byte wrapper (video format 3); frames without the wrapper go to the maker
// decoder.
class TZRMJPEGVideoDecoder : public TZRAVCodecVideoDecoder {
public:
  TZRMJPEGVideoDecoder(const AVCodec *ACodec, TZRPixelFormat APixelFormat, int32_t AScaleDown);
  static ZRPtr<IZRVideoDecoder> Make(const TZRVideoDecoderDescriptor &ADescriptor, const AVCodec *ACodec,
                                     int32_t APixelFormat, int32_t AScaleDown);
  ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                              PZRAcquirePerformance APerfData) override;
};

// The decoders of the decoder table by name, with the row's deinterlacing: MPEG-4 Part 2 ($8001, and maker
// format 5), H.264 ($8002, and maker format 6), MPEG-2 ($8006, pictures marked interlaced), H.264 and HEVC with
// every picture deinterlaced ($8007, $8009), HEVC ($8008). Nil while the kind is not installed.
inline ZRPtr<IZRVideoDecoder> CreateMPEG4Decoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkMPEG4, APixelFormat, AScaleDown);
}
inline ZRPtr<IZRVideoDecoder> CreateH264Decoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkH264, APixelFormat, AScaleDown);
}
inline ZRPtr<IZRVideoDecoder> CreateMPEG2Decoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkMPEG2, APixelFormat, AScaleDown);
}
inline ZRPtr<IZRVideoDecoder> CreateH264DeinterlacedDecoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkH264Deinterlaced, APixelFormat, AScaleDown);
}
inline ZRPtr<IZRVideoDecoder> CreateHEVCDecoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkHEVC, APixelFormat, AScaleDown);
}
inline ZRPtr<IZRVideoDecoder> CreateHEVCDeinterlacedDecoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkHEVCDeinterlaced, APixelFormat, AScaleDown);
}

// Format $8003: a UInt32 N, then N bytes of the first field, then the second field, both half-height
// pictures of one H.264 stream. At scale 1 the fields are woven (the second on rows 0, 2, 4 ...) and
// deinterlaced; above scale 1 the first field alone gives the picture.
class TZRVelmoraH264VideoDecoder : public TZRAVCodecVideoDecoder {
public:
  TZRVelmoraH264VideoDecoder(const AVCodec *ACodec, TZRPixelFormat APixelFormat, int32_t AScaleDown);
  static ZRPtr<IZRVideoDecoder> Make(const TZRVideoDecoderDescriptor &ADescriptor, const AVCodec *ACodec,
                                     int32_t APixelFormat, int32_t AScaleDown);
  // As inherited, then the vertical factor is halved above 1 (a field has half the rows).
  int32_t SetScaleDown(int32_t AScaleDown) override;
  ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                              PZRAcquirePerformance APerfData) override;

private:
  ZRPtr<IZRImage> Weave(const ZRPtr<IZRMem> &AFirst, const ZRPtr<IZRMem> &ASecond, TZRRotationType ARotateType,
                        PZRAcquirePerformance APerfData);
};

// JPEG pictures behind the wrapper, and frames of $8003; nil while the kind is not installed.
inline ZRPtr<IZRVideoDecoder> CreateMJPEGDecoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkMJPEG, APixelFormat, AScaleDown);
}
inline ZRPtr<IZRVideoDecoder> CreateVelmoraH264Decoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkVelmoraH264, APixelFormat, AScaleDown);
}
