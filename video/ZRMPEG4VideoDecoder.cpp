#include "video/ZRMPEG4VideoDecoder.h"

#include <cstring>

#include "video/AVCodec54.h"
#include "video/ZRAVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int32_t WrappedJPEGVideoFormat = 3;

[[noreturn]] void RaiseUnableToDecode() { throw EZRVideoDecoderUnableToDecodeFrame("Unable to decode video frame"); }
[[noreturn]] void RaiseWeaveFailed() { throw EZRAVCodecVideoDecoder("Unable to decode video frame"); }

// Frees the frame on scope exit unless it was handed on (set to nil).
struct TFrameGuard {
  AVFrame *&F;
  ~TFrameGuard() { FreeFrame(F); }
};

// A side divided by a factor; a quotient of 0 (a picture smaller than its factor) counts as factor 1.
int32_t ScaledSide(int32_t ASide, int32_t AFactor) {
  const int32_t q = AFactor > 0 ? ASide / AFactor : ASide;
  return q > 0 ? q : ASide;
}

} // namespace

// ---- TZRAVCodecVideoDecoder ----------------------------------------------------------------------------------

TZRAVCodecVideoDecoder::TZRAVCodecVideoDecoder(TZRVideoFormat AVideoFormat, const AVCodec *ACodec,
                                               TZRPixelFormat APixelFormat, int32_t AScaleDown,
                                               TZRAVCodecDeinterlaceMode ADeinterlaceMode)
    : FAVCodec(ACodec), FVideoFormat(AVideoFormat), FPixelFormat(APixelFormat), FDeinterlaceMode(ADeinterlaceMode),
      FOriginalPixelFormat(APixelFormat) {
  FAVPixelFormat = ZRPixelFormatToAVPixelFormat(APixelFormat, false);
  // A hardware code delivers the engine's software format whenever it decodes in software.
  FOriginalSWPixelFormat = APixelFormat == zrpfNV12 ? SoftwareImageFormat() : APixelFormat;
  SetScaleDown(AScaleDown);
  if (FDeinterlaceMode == dmEnable) FFilterGraph.SetDeinterlaceFilter(true);
  OpenCodecContext();
}

TZRAVCodecVideoDecoder::~TZRAVCodecVideoDecoder() {
  CloseCodecContext();
  // Buffers still held by pictures keep the pool until they come back.
  av_buffer_pool_uninit(&FOutputPool);
}

AVFrame *TZRAVCodecVideoDecoder::AllocOutputFrame(int32_t AWidth, int32_t AHeight, int32_t AAVPixelFormat) {
  // Grey rows are aligned to 4 bytes, as for every grey picture; other layouts are packed.
  const int align = AAVPixelFormat == AV_PIX_FMT_GRAY8 ? 4 : 1;
  const int size = av_image_get_buffer_size(AVPixelFormat(AAVPixelFormat), AWidth, AHeight, align);
  if (size <= 0) return nullptr;
  if (FOutputPool == nullptr || FOutputPoolSize != size) {
    av_buffer_pool_uninit(&FOutputPool);
    // With room behind the picture, as ffmpeg's own frames have, for vector code that writes whole blocks.
    FOutputPool = av_buffer_pool_init(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE, nullptr);
    FOutputPoolSize = size;
    if (FOutputPool == nullptr) return nullptr;
  }
  AVFrame *frame = av_frame_alloc();
  if (frame == nullptr) return nullptr;
  frame->buf[0] = av_buffer_pool_get(FOutputPool);
  if (frame->buf[0] == nullptr ||
      av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, AVPixelFormat(AAVPixelFormat), AWidth,
                           AHeight, align) < 0) {
    av_frame_free(&frame);
    return nullptr;
  }
  frame->width = AWidth;
  frame->height = AHeight;
  frame->format = AAVPixelFormat;
  return frame;
}

int32_t TZRAVCodecVideoDecoder::SetScaleDown(int32_t AScaleDown) {
  FScaleDown = AScaleDown < 1 ? 1 : AScaleDown > 8 ? 8 : AScaleDown;
  FScaleDownX = FScaleDownY = FScaleDown;
  return FScaleDown;
}

void TZRAVCodecVideoDecoder::OpenCodecContext() {
  if (FScaleCtx != nullptr) {
    sws_freeContext(FScaleCtx);
    FScaleCtx = nullptr;
  }
  FCodecCtx = AllocCodecContext(FAVCodec);
  if (FCodecCtx == nullptr) throw EAVCodecNoMemory();
  InstallPictureLimit(FCodecCtx, &FPictureLimit);
  // Without reordering every packet gives its picture at once.
  FCodecCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Slice threads, one per core the process may use (libavcodec counts them by the process's affinity):
  // bit-exact with one thread and without delay. Frame threads would hold pictures back, and the low-delay
  // flag rules them out in any case; a codec without slice threads decodes on one.
  FCodecCtx->thread_type = FF_THREAD_SLICE;
  FCodecCtx->thread_count = 0;
  // An opening that fails, by its status or by raising (no ffmpeg decoder), leaves no context behind: a
  // constructor that raises runs no destructor to free it.
  int32_t status = 0;
  try {
    status = ZRAVCodec::OpenCodec(FCodecCtx, FAVCodec);
  } catch (...) {
    avcodec_free_context(&FCodecCtx);
    throw;
  }
  if (status != 0) {
    avcodec_free_context(&FCodecCtx);
    ZRAVCodec::CheckAVError(status);
  }
  ++FOpenCount;
  FContextUsed = false;
  FContextFailed = false;
  FHWDeviceType = AV_HWDEVICE_TYPE_NONE;
  FHWDevice = nullptr;
  FContextHW = false;
}

void TZRAVCodecVideoDecoder::StartKeyFrame() {
  // A context that decoded frames before starts the key frame from a clean state, as a newly opened one
  // would: no reference pictures, no pictures held back. Its buffer pool stays, so the pictures of the next
  // group reuse the memory of the last instead of new zeroed buffers.
  // A software context whose last packet failed may keep that frame's state, which a flush does not clear
  // (ffmpeg's Motion-JPEG decoder keeps the size of a picture it refused, and allocates nothing after it):
  // it is replaced by a new one. A hardware context is replaced when the decoder falls back to software.
  // A decoder left without a context (an opening that failed) tries to open one at every key frame.
  if (FCodecCtx == nullptr) {
    OpenCodecContext();
  } else if (FContextFailed && !FContextHW) {
    CloseCodecContext();
    OpenCodecContext();
  } else if (FContextUsed && FCodecCtx != nullptr) {
    avcodec_flush_buffers(FCodecCtx);
  }
  FContextUsed = false;
}

int32_t TZRAVCodecVideoDecoder::DecodeThreadCount() const {
  if (FCodecCtx == nullptr || !(FCodecCtx->active_thread_type & FF_THREAD_SLICE)) return 1;
  return FCodecCtx->thread_count;
}

void TZRAVCodecVideoDecoder::CloseCodecContext() {
  if (FScaleCtx != nullptr) {
    sws_freeContext(FScaleCtx);
    FScaleCtx = nullptr;
  }
  if (FCodecCtx != nullptr) {
    ZRAVCodec::CloseCodec(FCodecCtx);
    avcodec_free_context(&FCodecCtx);
  }
}

void TZRAVCodecVideoDecoder::DecideMode(TZRRotationType ARotateType) {
  // The context's own state decides whether it must be replaced; the marker below only records that hardware
  // was ever wanted. (Comparing with the marker would reopen the context at every key frame after a
  // fall-back.)
  const bool current = FContextHW;
  bool wanted = !FForceSWMode && TZRGPUSupport::CanUseDecoder(FOriginalPixelFormat) && FTargetDirectXAdapter >= 0 &&
                ARotateType == rt0 && FDeinterlaceMode == dmDisable;
  if (wanted && !FPerfData.Valid()) FPerfData = TZRAcquirePerformanceResult{dtGPU, 1.0};
  if (current != wanted) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    CloseCodecContext();
    OpenCodecContext();
  }
  if (wanted && !current) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FContextHW = true;
    FHWDeviceType = TZRGPUSupport::SetupDecoder(FTargetDirectXAdapter, FVideoFormat, FOriginalPixelFormat, FCodecCtx,
                                                &FHWDevice);
    wanted = FHWDeviceType != AV_HWDEVICE_TYPE_NONE;
    if (!wanted) {
      // No device for this adapter: decode this key frame on a clean software context.
      CloseCodecContext();
      OpenCodecContext();
    }
  }
  FPixelFormat = wanted ? FOriginalPixelFormat : FOriginalSWPixelFormat;
  FAVPixelFormat = ZRPixelFormatToAVPixelFormat(FPixelFormat, true);
}

void TZRAVCodecVideoDecoder::LimitPictures(PZRAcquirePerformance APerfData) {
  const SIZE announced = APerfData != nullptr ? APerfData->Resolution : SIZE{};
  SetPictureLimit(FCodecCtx, TZRPictureLimit::ForFrame(int32_t(announced.cx), int32_t(announced.cy)));
}

int32_t TZRAVCodecVideoDecoder::Decode(AVFrame *AFrame, int32_t &AGotPicture, const void *AData, int32_t ASize) {
  if (FHWDeviceType != AV_HWDEVICE_TYPE_NONE && FHWDevice)
    return FHWDevice->DecodePacket(FCodecCtx, AFrame, AGotPicture, AData, ASize);
  return DecodePacket(FCodecCtx, AFrame, AGotPicture, AData, ASize);
}

ZRPtr<IZRImage> TZRAVCodecVideoDecoder::MakeImage(AVFrame *&AFrame, bool APassThrough, bool AQuarterTurned) {
  if (APassThrough) {
    ZRPtr<IZRImage> image = CreateImageFromAVFrame(AFrame, FTargetDirectXAdapter);
    AFrame = nullptr;
    return image;
  }
  // The factors belong to the decoded picture's sides; a quarter turn swaps the sides.
  const int32_t sx = AQuarterTurned ? FScaleDownY : FScaleDownX, sy = AQuarterTurned ? FScaleDownX : FScaleDownY;
  int32_t width = ScaledSide(AFrame->width, sx), height = ScaledSide(AFrame->height, sy);
  if (width % 2 != 0) ++width;
  if (height % 2 != 0) ++height;
  AVFrame *out = AllocOutputFrame(width, height, FAVPixelFormat);
  if (out == nullptr) RaiseUnableToDecode();
  TFrameGuard outGuard{out};
  FScaleCtx = sws_getCachedContext(FScaleCtx, AFrame->width, AFrame->height, AVPixelFormat(AFrame->format), width,
                                   height, AVPixelFormat(out->format), SWS_POINT, nullptr, nullptr, nullptr);
  if (FScaleCtx == nullptr) RaiseUnableToDecode();
  if (sws_scale(FScaleCtx, AFrame->data, AFrame->linesize, 0, AFrame->height, out->data, out->linesize) <= 0)
    RaiseUnableToDecode();
  FreeFrame(AFrame);
  // A converted picture carries the decoder's code, also where two codes share an ffmpeg format.
  ZRPtr<IZRImage> image = CreateImageFromAVFrameOfFormat(out, FPixelFormat);
  out = nullptr;
  return image;
}

ZRPtr<IZRImage> TZRAVCodecVideoDecoder::DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                                                    PZRAcquirePerformance APerfData) {
  ARotateType = KnownRotation(ARotateType);
  if (FAVPixelFormat == -1) return nullptr;
  const bool keyFrame = APerfData != nullptr && APerfData->KeyFrame;
  if (keyFrame) DecideMode(ARotateType);

  std::lock_guard<std::recursive_mutex> g(FLock);
  AVFrame *frame = av_frame_alloc();
  if (frame == nullptr) throw EAVCodecNoMemory();
  TFrameGuard guard{frame};
  if (keyFrame) {
    StartKeyFrame();
    FCodecCtx->has_b_frames = 0;
  }
  // Without a context no frame decodes until a key frame opens one.
  if (FCodecCtx == nullptr) RaiseUnableToDecode();
  LimitPictures(APerfData);
  FContextUsed = true;
  FContextFailed = true; // until the picture is made
  const void *data = Mem ? Mem->GetMemory() : nullptr;
  const int32_t size = Mem ? Mem->GetSize() : 0;
  int32_t got = 0;
  int32_t status = Decode(frame, got, data, size);
  if (keyFrame && got == 0 && (status >= 0 || status == AVERROR(EAGAIN))) {
    // A decoder that still holds the picture back gives it after a flush and a second try.
    avcodec_flush_buffers(FCodecCtx);
    got = 0;
    status = Decode(frame, got, data, size);
  }
  // A picture larger than its frame announces is not the frame's picture: it fails as damage does.
  const bool failed = status < 0 || got < 1 || frame->format == -1 || !PictureWithinLimit(FCodecCtx, frame);
  if (failed && FHWDeviceType == AV_HWDEVICE_TYPE_NONE) RaiseUnableToDecode();
  const bool hwFrame = !failed && frame->format == AV_PIX_FMT_DXVA2_VLD;

  bool fellBack = false;
  if (FHWDeviceType != AV_HWDEVICE_TYPE_NONE && (failed || !hwFrame)) {
    // A hardware failure, or ffmpeg decoding in software after all: software for the rest of the decoder's
    // life. The context keeps its hardware set-up until the next key frame replaces it.
    FPixelFormat = FOriginalSWPixelFormat;
    FAVPixelFormat = ZRPixelFormatToAVPixelFormat(FPixelFormat, true);
    FHWDeviceType = AV_HWDEVICE_TYPE_NONE;
    FHWDevice = nullptr;
    FForceSWMode = true;
    fellBack = true;
    if (failed) RaiseUnableToDecode();
  }
  if (!fellBack && !hwFrame && frame->format == AV_PIX_FMT_YUVJ420P) frame->format = AV_PIX_FMT_YUV420P;
  if (!hwFrame && FCodecCtx->height > 0 && FCodecCtx->height < frame->height) frame->height = FCodecCtx->height;

  if (FDeinterlaceMode == dmAuto) FFilterGraph.SetDeinterlaceFilter(frame->interlaced_frame != 0);
  FFilterGraph.SetRotationFilter(ARotateType);
  // The tag tells the turn the picture really has, which the privacy zones drawn over it follow: a graph that
  // cannot take the picture (the transpose refuses 4:2:2 layouts) leaves it upright.
  TZRRotationType turned = rt0;
  if (hwFrame) {
    if (FFilterGraph.NeedToProcess()) RaiseUnableToDecode();
  } else if (FFilterGraph.Process(FCodecCtx, frame)) {
    turned = ARotateType;
  }
  const bool quarterTurned = turned == rt90 || turned == rt270;

  const bool passThrough = hwFrame || (FAVPixelFormat == frame->format && FScaleDownX == 1 && FScaleDownY == 1);
  if (passThrough) FScaleDown = 1;
  ZRPtr<IZRImage> image = MakeImage(frame, passThrough, quarterTurned);
  image->SetRotateType(turned);
  FContextFailed = false;
  return image;
}

// ---- Motion JPEG ---------------------------------------------------------------------------------------------

TZRMJPEGVideoDecoder::TZRMJPEGVideoDecoder(const AVCodec *ACodec, TZRPixelFormat APixelFormat, int32_t AScaleDown)
    : TZRAVCodecVideoDecoder(WrappedJPEGVideoFormat, ACodec, APixelFormat, AScaleDown, dmDisable) {}

ZRPtr<IZRImage> TZRMJPEGVideoDecoder::DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                                                  PZRAcquirePerformance APerfData) {
  if (!Mem) throw EZRVideoDecoder("DecodeImage: No image decoded");
  if (IsWrappedJPEG(Mem))
    return TZRAVCodecVideoDecoder::DecodeFrame(
        NewMappedZRMem(Mem, WrappedJPEGHeaderSize, Mem->GetSize() - WrappedJPEGHeaderSize), ARotateType, APerfData);
  return DecodeZRLibFrame(Mem, ARotateType, FPixelFormat, 1);
}

// ---- Two separately coded H.264 fields -------------------------------------------------------------------------

TZRVelmoraH264VideoDecoder::TZRVelmoraH264VideoDecoder(const AVCodec *ACodec, TZRPixelFormat APixelFormat,
                                                       int32_t AScaleDown)
    : TZRAVCodecVideoDecoder(vfVelmoraH264, ACodec, APixelFormat, AScaleDown, dmDisable) {
  // The base constructor ran its own SetScaleDown; the fields need the halved vertical factor.
  SetScaleDown(AScaleDown);
}

int32_t TZRVelmoraH264VideoDecoder::SetScaleDown(int32_t AScaleDown) {
  const int32_t scale = TZRAVCodecVideoDecoder::SetScaleDown(AScaleDown);
  if (AScaleDown > 1) FScaleDownY = FScaleDownY / 2 > 0 ? FScaleDownY / 2 : 1;
  return scale;
}

ZRPtr<IZRImage> TZRVelmoraH264VideoDecoder::DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                                                        PZRAcquirePerformance APerfData) {
  ARotateType = KnownRotation(ARotateType);
  if (!Mem) throw EZRVideoDecoder("DecodeImage: No image decoded");
  const int64_t size = Mem->GetSize();
  const auto *p = static_cast<const uint8_t *>(Mem->GetMemory());
  // The first field's length is checked in 64 bits, so that no length near 4 GiB wraps into range.
  const int64_t first =
      size >= 4 ? int64_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) : -1;
  if (first < 0 || 4 + first > size) throw EZRMem("ZRMem.Map failed: Offset and Count are out of range");
  ZRPtr<IZRMem> firstField = NewMappedZRMem(Mem, 4, int32_t(first));
  ZRPtr<IZRMem> secondField = NewMappedZRMem(Mem, int32_t(4 + first), int32_t(size - 4 - first));
  FFilterGraph.SetDeinterlaceFilter(FScaleDown == 1);
  if (FScaleDown >= 2) return TZRAVCodecVideoDecoder::DecodeFrame(firstField, ARotateType, APerfData);
  if (APerfData != nullptr && APerfData->KeyFrame) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    StartKeyFrame();
  }
  return Weave(firstField, secondField, ARotateType, APerfData);
}

ZRPtr<IZRImage> TZRVelmoraH264VideoDecoder::Weave(const ZRPtr<IZRMem> &AFirst, const ZRPtr<IZRMem> &ASecond,
                                                  TZRRotationType ARotateType, PZRAcquirePerformance APerfData) {
  // Fields are always decoded in software, so the hardware code delivers the software format here, as it
  // does whenever the decoder decodes in software.
  const TZRPixelFormat format = FOriginalSWPixelFormat;
  int32_t delivered;
  switch (format) {
  case zrpfBGRX: delivered = AV_PIX_FMT_BGRA; break;
  case zrpfYUY2: delivered = AV_PIX_FMT_YUYV422; break;
  case zrpfUYVY: delivered = AV_PIX_FMT_UYVY422; break;
  case zrpfYV12: delivered = AV_PIX_FMT_YUV420P; break;
  default: throw EZRAVCodecVideoDecoder("Invalid PixelFormat");
  }
  std::lock_guard<std::recursive_mutex> g(FLock);
  AVFrame *firstFrame = av_frame_alloc();
  AVFrame *secondFrame = av_frame_alloc();
  AVFrame *woven = nullptr;
  TFrameGuard g1{firstFrame}, g2{secondFrame}, g3{woven};
  if (firstFrame == nullptr || secondFrame == nullptr) return nullptr;
  if (FCodecCtx == nullptr) RaiseWeaveFailed();
  LimitPictures(APerfData);
  FContextUsed = true;
  FContextFailed = true; // until the picture is made

  int32_t got = 0;
  int32_t status = DecodePacket(FCodecCtx, firstFrame, got, AFirst->GetMemory(), AFirst->GetSize());
  if (status < 0 || got < 1 || firstFrame->format == -1 || !PictureWithinLimit(FCodecCtx, firstFrame))
    RaiseWeaveFailed();
  const int32_t w = FCodecCtx->width, h = FCodecCtx->height;
  got = 0;
  status = DecodePacket(FCodecCtx, secondFrame, got, ASecond->GetMemory(), ASecond->GetSize());
  if (status < 0 || got < 1 || secondFrame->format == -1 || !PictureWithinLimit(FCodecCtx, secondFrame))
    RaiseWeaveFailed();
  if (FCodecCtx->width != w || FCodecCtx->height != h) RaiseWeaveFailed();
  // Each field fits the frame; the two together must as well.
  if (!FPictureLimit.Admits(w, 2 * int64_t(h))) RaiseWeaveFailed();
  // Fields of another layout cannot be woven; a picture of uninitialised rows would be no picture.
  if (firstFrame->format != AV_PIX_FMT_YUV420P && firstFrame->format != AV_PIX_FMT_YUVJ420P) RaiseWeaveFailed();
  if (secondFrame->format != firstFrame->format) RaiseWeaveFailed();
  firstFrame->format = secondFrame->format = AV_PIX_FMT_YUV420P;

  woven = AllocFrame(w, 2 * h, AV_PIX_FMT_YUV420P);
  if (woven == nullptr) RaiseWeaveFailed();
  WeaveFields(woven, firstFrame, secondFrame, h);

  FFilterGraph.SetRotationFilter(ARotateType);
  // The deinterlacer always runs, so a graph that fails has turned nothing either.
  const TZRRotationType turned = FFilterGraph.Process(FCodecCtx, woven) ? ARotateType : rt0;

  ZRPtr<IZRImage> image;
  if (woven->format == delivered) {
    image = CreateImageFromAVFrame(woven, -1);
    woven = nullptr;
  } else {
    image = CreateImageBySizeInPixels(format, woven->width, woven->height);
    AVFrame *out = image->GetAVFrame();
    if (out == nullptr || out->data[0] == nullptr) RaiseWeaveFailed();
    FScaleCtx = sws_getCachedContext(FScaleCtx, woven->width, woven->height, AVPixelFormat(woven->format),
                                     woven->width, woven->height, AVPixelFormat(out->format), SWS_POINT, nullptr,
                                     nullptr, nullptr);
    if (FScaleCtx == nullptr ||
        sws_scale(FScaleCtx, woven->data, woven->linesize, 0, woven->height, out->data, out->linesize) <= 0)
      RaiseWeaveFailed();
  }
  image->SetRotateType(turned);
  FContextFailed = false;
  return image;
}

// ---- Constructors of the decoder table ------------------------------------------------------------------------

namespace {
IZRVideoDecoder *AsDecoder(TZRAVCodecVideoDecoder *ADecoder) { return ADecoder; }

TZRAVCodecDeinterlaceMode DeinterlaceModeOf(TZRVideoDecoderFlags AFlags) {
  if (HasFlag(AFlags, TZRVideoDecoderFlags::DeinterlaceAll)) return dmEnable;
  if (HasFlag(AFlags, TZRVideoDecoderFlags::DeinterlaceMarked)) return dmAuto;
  return dmDisable;
}
} // namespace

ZRPtr<IZRVideoDecoder> TZRAVCodecVideoDecoder::Make(const TZRVideoDecoderDescriptor &ADescriptor,
                                                    const AVCodec *ACodec, int32_t APixelFormat, int32_t AScaleDown) {
  return ZRPtr<IZRVideoDecoder>(AsDecoder(new TZRAVCodecVideoDecoder(
      ADescriptor.VideoFormat, ACodec, APixelFormat, AScaleDown, DeinterlaceModeOf(ADescriptor.Flags))));
}

ZRPtr<IZRVideoDecoder> TZRMJPEGVideoDecoder::Make(const TZRVideoDecoderDescriptor &, const AVCodec *ACodec,
                                                  int32_t APixelFormat, int32_t AScaleDown) {
  return ZRPtr<IZRVideoDecoder>(AsDecoder(new TZRMJPEGVideoDecoder(ACodec, APixelFormat, AScaleDown)));
}

ZRPtr<IZRVideoDecoder> TZRVelmoraH264VideoDecoder::Make(const TZRVideoDecoderDescriptor &, const AVCodec *ACodec,
                                                        int32_t APixelFormat, int32_t AScaleDown) {
  return ZRPtr<IZRVideoDecoder>(AsDecoder(new TZRVelmoraH264VideoDecoder(ACodec, APixelFormat, AScaleDown)));
}
