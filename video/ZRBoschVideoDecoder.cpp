#include "video/ZRBoschVideoDecoder.h"

#include "video/AVCodec54.h"
#include "video/ZRAVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

[[noreturn]] void RaiseUnableToDecode() { throw EZRBoschVideoDecoder("Unable to decode video frame"); }

struct TFrameGuard {
  AVFrame *&F;
  ~TFrameGuard() { FreeFrame(F); }
};

// A read-only view of ARows rows of a planar 4:2:0 frame from row AFirstRow (even), sharing its pixels.
AVFrame RowsView(const AVFrame *AFrame, int32_t AFirstRow, int32_t ARows) {
  AVFrame view{};
  view.format = AFrame->format;
  view.width = AFrame->width;
  view.height = ARows;
  for (int p = 0; p < 3; ++p) {
    const int32_t first = p == 0 ? AFirstRow : AFirstRow / 2;
    view.data[p] = AFrame->data[p] + ptrdiff_t(first) * AFrame->linesize[p];
    view.linesize[p] = AFrame->linesize[p];
  }
  return view;
}

} // namespace

TZRBoschVideoDecoder::TZRBoschVideoDecoder(TZRVideoFormat AVideoFormat, const AVCodec *ACodec,
                                           TZRPixelFormat APixelFormat, int32_t AScaleDown)
    : FVideoFormat(AVideoFormat), FPixelFormat(APixelFormat), FSplittedFrame(AVideoFormat == vfBoschSplit) {
  FCodecCtx = AllocCodecContext(ACodec);
  if (FCodecCtx == nullptr) throw EAVCodecNoMemory();
  InstallPictureLimit(FCodecCtx, &FPictureLimit);
  try {
    ZRAVCodec::CheckAVError(ZRAVCodec::OpenCodec(FCodecCtx, ACodec));
  } catch (...) {
    avcodec_free_context(&FCodecCtx);
    throw;
  }
  SetScaleDown(AScaleDown);
}

TZRBoschVideoDecoder::~TZRBoschVideoDecoder() {
  if (FScaleCtx != nullptr) sws_freeContext(FScaleCtx);
  if (FCodecCtx != nullptr) {
    ZRAVCodec::CloseCodec(FCodecCtx);
    avcodec_free_context(&FCodecCtx);
  }
}

int32_t TZRBoschVideoDecoder::SetScaleDown(int32_t AScaleDown) {
  FScaleDown = AScaleDown < 1 ? 1 : AScaleDown > 8 ? 8 : AScaleDown;
  return FScaleDown;
}

ZRPtr<IZRImage> TZRBoschVideoDecoder::DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                                                  PZRAcquirePerformance APerfData) {
  ARotateType = KnownRotation(ARotateType);
  int32_t delivered;
  switch (FPixelFormat) {
  case zrpfL8: delivered = AV_PIX_FMT_GRAY8; break;
  case zrpfBGRX: delivered = AV_PIX_FMT_BGRA; break;
  case zrpfYUY2: delivered = AV_PIX_FMT_YUYV422; break;
  case zrpfUYVY: delivered = AV_PIX_FMT_UYVY422; break;
  case zrpfYV12: delivered = AV_PIX_FMT_YUV420P; break;
  default: throw EZRBoschVideoDecoder("TZRBoschVideoDecoder.DecodeFrame: Invalid PixelFormat");
  }
  std::lock_guard<std::recursive_mutex> g(FLock);
  AVFrame *frame = av_frame_alloc();
  if (frame == nullptr) throw EAVCodecNoMemory();
  TFrameGuard guard{frame};
  const SIZE announced = APerfData != nullptr ? APerfData->Resolution : SIZE{};
  SetPictureLimit(FCodecCtx, TZRPictureLimit::ForFrame(int32_t(announced.cx), int32_t(announced.cy)));
  int32_t got = 0;
  const int32_t status =
      DecodePacket(FCodecCtx, frame, got, Mem ? Mem->GetMemory() : nullptr, Mem ? Mem->GetSize() : 0);
  // A picture larger than its frame announces is not the frame's picture: it fails as damage does.
  if (status < 0 || got < 1 || frame->format == -1 || !PictureWithinLimit(FCodecCtx, frame)) RaiseUnableToDecode();

  const int32_t cw = FCodecCtx->width, ch = FCodecCtx->height;
  // A side smaller than the factor is not scaled.
  int32_t outWidth = cw / FScaleDown, outHeight = ch / FScaleDown;
  if (outWidth <= 0) outWidth = cw;
  if (outHeight <= 0) outHeight = ch;
  const int32_t fieldRows = FSplittedFrame ? ch / 2 : ch;

  // Only a full-size picture is woven and turned: a scaled picture, or one of fewer than 480 rows, comes as
  // the camera coded it (the stacked fields of a small $8000 picture stay one above the other).
  const bool fullSize = FScaleDown == 1 && outHeight >= 480;
  if (fullSize && FSplittedFrame) {
    // The upper half is the field of the even rows, the lower half the field of the odd rows.
    if (frame->format != AV_PIX_FMT_YUV420P || fieldRows % 2 != 0) RaiseUnableToDecode();
    AVFrame *woven = AllocFrame(outWidth, outHeight, frame->format);
    if (woven == nullptr) RaiseUnableToDecode();
    const AVFrame upper = RowsView(frame, 0, fieldRows);
    const AVFrame lower = RowsView(frame, fieldRows, fieldRows);
    WeaveFields(woven, &lower, &upper, fieldRows);
    av_frame_copy_props(woven, frame);
    FreeFrame(frame);
    frame = woven;
  }
  TZRRotationType turned = rt0;
  if (fullSize && ARotateType != rt0) {
    FFilterGraph.SetRotationFilter(ARotateType);
    // A failing graph leaves the picture as it is.
    if (FFilterGraph.Process(FCodecCtx, frame)) turned = ARotateType;
  }

  ZRPtr<IZRImage> image;
  if (frame->format == delivered && FScaleDown == 1) {
    image = CreateImageFromAVFrame(frame, -1);
    frame = nullptr;
  } else {
    // At scale 1 the picture as it now is, converted; above it the first field-rows rows scaled to the output
    // size, so a stacked picture is scaled from its first field alone.
    const int32_t sourceRows = FScaleDown == 1 ? frame->height : fieldRows;
    const int32_t width = FScaleDown == 1 ? frame->width : outWidth;
    const int32_t height = FScaleDown == 1 ? frame->height : outHeight;
    image = CreateImageBySizeInPixels(FPixelFormat, width, height);
    AVFrame *out = image->GetAVFrame();
    if (out == nullptr || out->data[0] == nullptr) RaiseUnableToDecode();
    FScaleCtx = sws_getCachedContext(FScaleCtx, frame->width, sourceRows, AVPixelFormat(frame->format), width, height,
                                     AVPixelFormat(out->format), SWS_POINT, nullptr, nullptr, nullptr);
    if (FScaleCtx == nullptr ||
        sws_scale(FScaleCtx, frame->data, frame->linesize, 0, sourceRows, out->data, out->linesize) <= 0)
      RaiseUnableToDecode();
  }
  // The tag tells the turn the picture really has, which the privacy zones drawn over it follow.
  image->SetRotateType(turned);
  return image;
}

ZRPtr<IZRVideoDecoder> TZRBoschVideoDecoder::Make(const TZRVideoDecoderDescriptor &ADescriptor, const AVCodec *ACodec,
                                                  int32_t APixelFormat, int32_t AScaleDown) {
  return ZRPtr<IZRVideoDecoder>(static_cast<IZRVideoDecoder *>(
      new TZRBoschVideoDecoder(ADescriptor.VideoFormat, ACodec, APixelFormat, AScaleDown)));
}
