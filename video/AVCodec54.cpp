#include "video/AVCodec54.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "video/ZRVideoCodec.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

AVCodecContext *AllocCodecContext(const AVCodec *ACodec) { return avcodec_alloc_context3(ACodec); }

int32_t OpenCodecContext(AVCodecContext *ACodecCtx, const AVCodec *ACodec) {
  // ffmpeg reads the context before it checks it.
  if (ACodecCtx == nullptr) return AVERROR(EINVAL);
  return avcodec_open2(ACodecCtx, ACodec, nullptr);
}

namespace {

// What a decode call needs besides the decoder: the padded copy of the packet's bytes, the packet and a
// frame for pictures beyond the first. Each thread keeps its own from call to call, so that decoding a
// frame takes no heap calls of ours once the copy is as large as the largest packet.
struct TDecodeScratch {
  std::vector<uint8_t> Bytes;
  AVPacket *Packet = nullptr;
  AVFrame *Extra = nullptr;
  ~TDecodeScratch() {
    av_packet_free(&Packet);
    av_frame_free(&Extra);
  }
};

TDecodeScratch &DecodeScratch() {
  thread_local TDecodeScratch scratch;
  return scratch;
}

} // namespace

int32_t DecodePacket(AVCodecContext *ACodecCtx, AVFrame *AFrame, int32_t &AGotPicture, const void *AData,
                     int32_t ASize) {
  if (!ACodecCtx || !AFrame || ASize < 0 || (ASize > 0 && !AData)) return AVERROR(EINVAL);
  TDecodeScratch &scratch = DecodeScratch();
  // ffmpeg's bit readers may look up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end of a packet.
  try {
    scratch.Bytes.resize(size_t(ASize) + AV_INPUT_BUFFER_PADDING_SIZE);
  } catch (const std::bad_alloc &) {
    return AVERROR(ENOMEM);
  }
  uint8_t *buf = scratch.Bytes.data();
  if (ASize > 0) memcpy(buf, AData, size_t(ASize));
  memset(buf + ASize, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  if (!scratch.Packet) scratch.Packet = av_packet_alloc();
  AVPacket *pkt = scratch.Packet;
  if (!pkt) return AVERROR(ENOMEM);
  // A packet without a buffer of its own: the decoder copies what it keeps.
  pkt->data = buf;
  pkt->size = ASize;
  int32_t status = avcodec_send_packet(ACodecCtx, pkt);
  av_packet_unref(pkt);
  if (status >= 0) status = avcodec_receive_frame(ACodecCtx, AFrame);
  if (status == AVERROR(EAGAIN)) {
    // The decoder holds the picture back (reordering); it comes out with a later packet.
    AGotPicture = 0;
  } else if (status >= 0) {
    AGotPicture = 1;
    // A packet that yields more than one picture: keep the first, drop the rest, so that the next
    // packet's picture is not an old one.
    if (!scratch.Extra) scratch.Extra = av_frame_alloc();
    if (AVFrame *extra = scratch.Extra)
      while (avcodec_receive_frame(ACodecCtx, extra) >= 0) av_frame_unref(extra);
  }
  return status;
}

void FreeFrame(AVFrame *&AFrame) {
  if (AFrame) av_frame_free(&AFrame);
}

AVFrame *AllocFrame(int32_t AWidth, int32_t AHeight, int32_t AAVPixelFormat) {
  if (AWidth <= 0 || AHeight <= 0) return nullptr;
  AVFrame *f = av_frame_alloc();
  if (!f) return nullptr;
  f->width = AWidth;
  f->height = AHeight;
  f->format = AAVPixelFormat;
  if (av_frame_get_buffer(f, 1) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  return f;
}

void WeaveFields(AVFrame *ADest, const AVFrame *AOddRows, const AVFrame *AEvenRows, int32_t AFieldRows) {
  if (!ADest || !AOddRows || !AEvenRows || AFieldRows <= 0) return;
  if (ADest->format != AV_PIX_FMT_YUV420P || AOddRows->format != AV_PIX_FMT_YUV420P ||
      AEvenRows->format != AV_PIX_FMT_YUV420P)
    return;
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? AFieldRows : AFieldRows / 2;
    const int destRows = plane == 0 ? ADest->height : (ADest->height + 1) / 2;
    const int oddRows = plane == 0 ? AOddRows->height : (AOddRows->height + 1) / 2;
    const int evenRows = plane == 0 ? AEvenRows->height : (AEvenRows->height + 1) / 2;
    // Copy no more than each row holds: the destination's line size may exceed a field's.
    const int bytes = std::min({ADest->linesize[plane], AOddRows->linesize[plane], AEvenRows->linesize[plane]});
    for (int r = 0; r < rows; ++r) {
      if (2 * r + 1 >= destRows || r >= oddRows || r >= evenRows) break;
      uint8_t *d = ADest->data[plane] + size_t(2 * r) * ADest->linesize[plane];
      memcpy(d, AEvenRows->data[plane] + size_t(r) * AEvenRows->linesize[plane], size_t(bytes));
      memcpy(d + ADest->linesize[plane], AOddRows->data[plane] + size_t(r) * AOddRows->linesize[plane],
             size_t(bytes));
    }
  }
}

// ---- Picture limit -------------------------------------------------------------------------------------------

namespace {

// Room that ffmpeg's pixel bound must leave beside a picture: its rows are aligned to whole blocks of 128
// columns, and the MPEG decoders check a scratch area 64 columns wider than a row and 280 rows high, however
// small the picture.
constexpr int64_t ScratchColumns = 256, ScratchRows = 280;

// The context's allocator with the limit in front: ffmpeg asks for the coded size here (a cropped picture's
// whole buffer), in software and, through the frame pool of the hardware device, in hardware.
int LimitedGetBuffer(AVCodecContext *ACodecCtx, AVFrame *AFrame, int AFlags) noexcept {
  const TZRPictureLimit *limit = PictureLimitOf(ACodecCtx);
  if (limit != nullptr && !limit->Admits(AFrame->width, AFrame->height)) return AVERROR(EINVAL);
  return avcodec_default_get_buffer2(ACodecCtx, AFrame, AFlags);
}

} // namespace

void InstallPictureLimit(AVCodecContext *ACodecCtx, TZRPictureLimit *ALimit) {
  if (ACodecCtx == nullptr || ALimit == nullptr) return;
  ACodecCtx->opaque = ALimit;
  ACodecCtx->get_buffer2 = &LimitedGetBuffer;
  // The limit changes between packets; frame threads would read it for a picture still in flight from a
  // later packet. The decoders take one picture per packet and never use them.
  ACodecCtx->thread_type &= ~FF_THREAD_FRAME;
  SetPictureLimit(ACodecCtx, *ALimit);
}

void SetPictureLimit(AVCodecContext *ACodecCtx, const TZRPictureLimit &AValue) {
  auto *limit = const_cast<TZRPictureLimit *>(PictureLimitOf(ACodecCtx));
  if (limit == nullptr) return;
  *limit = AValue;
  // ffmpeg compares its bound not only with the picture but with its aligned rows and scratch areas; the
  // sides themselves are held by the allocator and PictureWithinLimit.
  ACodecCtx->max_pixels = (int64_t(AValue.Width) + ScratchColumns) * (int64_t(AValue.Height) + ScratchRows);
}

const TZRPictureLimit *PictureLimitOf(const AVCodecContext *ACodecCtx) {
  if (ACodecCtx == nullptr || ACodecCtx->get_buffer2 != &LimitedGetBuffer) return nullptr;
  return static_cast<const TZRPictureLimit *>(ACodecCtx->opaque);
}

bool PictureWithinLimit(const AVCodecContext *ACodecCtx, const AVFrame *AFrame) {
  const TZRPictureLimit *limit = PictureLimitOf(ACodecCtx);
  if (limit == nullptr || AFrame == nullptr) return true;
  return limit->Admits(AFrame->width, AFrame->height) &&
         limit->Admits(std::max(ACodecCtx->coded_width, ACodecCtx->width),
                       std::max(ACodecCtx->coded_height, ACodecCtx->height));
}
