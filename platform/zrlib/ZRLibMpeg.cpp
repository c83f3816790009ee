// Encoders of the formats that carry ffmpeg packets: MPEG-4 Part 2 (format 5) and H.264 (format 6). Each
// picture gives one packet at once (no B-frames, no look-ahead), which is what the decoders on the other
// side expect.
#include <algorithm>

#include "platform/zrlib/ZRLibInternal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace zrlib {

MpegEncoder::MpegEncoder(int32_t AFormat, int32_t AWidth, int32_t AHeight, int32_t AQuality, int32_t AGOPSize)
    : FWidth(AWidth), FHeight(AHeight) {
  // Found by name, so that no hardware wrapper is picked by accident.
  const char *name = AFormat == ZRLIB_FORMAT_MPEG4 ? "mpeg4" : AFormat == ZRLIB_FORMAT_H264 ? "libx264" : nullptr;
  const AVCodec *codec = name != nullptr ? avcodec_find_encoder_by_name(name) : nullptr;
  if (codec == nullptr) Fail(ZRLIB_E_UNSUPPORTED, std::string("no ffmpeg encoder ") + (name ? name : "?"));
  // Both encoders need even sides in YUV 4:2:0.
  if (AWidth % 2 != 0 || AHeight % 2 != 0) Fail(ZRLIB_E_ARGUMENT, "MPEG pictures need an even width and height");
  FContext = avcodec_alloc_context3(codec);
  FPacket = av_packet_alloc();
  if (FContext == nullptr || FPacket == nullptr) {
    avcodec_free_context(&FContext);
    av_packet_free(&FPacket);
    throw std::bad_alloc();
  }
  FContext->width = AWidth;
  FContext->height = AHeight;
  FContext->pix_fmt = AV_PIX_FMT_YUV420P;
  FContext->time_base = AVRational{1, 25};
  FContext->framerate = AVRational{25, 1};
  FContext->gop_size = AGOPSize;
  FContext->max_b_frames = 0;
  FContext->thread_count = 1;
  // The encoders report statistics at info level; keep them out of the host's log, errors stay in.
  FContext->log_level_offset = AV_LOG_DEBUG - AV_LOG_INFO;
  if (AFormat == ZRLIB_FORMAT_MPEG4) {
    // Quality 1..100 onto the quantiser 31..2.
    int q = std::clamp(31 - (AQuality * 29) / 100, 2, 31);
    FContext->flags |= AV_CODEC_FLAG_QSCALE;
    FContext->global_quality = FF_QP2LAMBDA * q;
  } else {
    av_opt_set(FContext->priv_data, "preset", "veryfast", 0);
    av_opt_set(FContext->priv_data, "tune", "zerolatency", 0);
    av_opt_set_double(FContext->priv_data, "crf", 51.0 * (100 - AQuality) / 100.0, 0);
  }
  if (avcodec_open2(FContext, codec, nullptr) < 0) {
    avcodec_free_context(&FContext);
    av_packet_free(&FPacket);
    Fail(ZRLIB_E_CODEC, std::string("cannot open the ffmpeg encoder ") + name);
  }
}

MpegEncoder::~MpegEncoder() {
  avcodec_free_context(&FContext);
  av_packet_free(&FPacket);
}

std::vector<uint8_t> MpegEncoder::Encode(const Picture &APicture, bool &AKey) {
  ScratchFrame frame = ConvertPicture(APicture, AV_PIX_FMT_YUV420P);
  frame->pts = FNextPts++;
  if (FContext->codec_id == AV_CODEC_ID_MPEG4) frame->quality = FContext->global_quality;
  if (avcodec_send_frame(FContext, frame.get()) < 0) Fail(ZRLIB_E_CODEC, "the encoder refused the picture");
  int rc = avcodec_receive_packet(FContext, FPacket);
  if (rc < 0) Fail(ZRLIB_E_CODEC, "the encoder gave no packet for the picture");
  std::vector<uint8_t> out(FPacket->data, FPacket->data + FPacket->size);
  AKey = (FPacket->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(FPacket);
  return out;
}

} // namespace zrlib
