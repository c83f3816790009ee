// Still pictures: a picture written as a JPEG or PNG file with ffmpeg's encoders, and the first picture of an
// image or video file read with ffmpeg's demuxer.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "video/AVCodec54.h"
#include "video/ZRAVCodec.h"
#include "video/ZRImage.h"
#include "video/ZRScaleFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

struct FrameDeleter {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct ScalerDeleter {
  void operator()(SwsContext *c) const { sws_freeContext(c); }
};
struct InputDeleter {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct DictDeleter {
  void operator()(AVDictionary *d) const { av_dict_free(&d); }
};
// A context opened for encoding, closed under the codec lock before it is freed.
struct EncoderContextDeleter {
  bool Opened = false;
  void operator()(AVCodecContext *c) const {
    if (Opened) ZRAVCodec::CloseCodec(c);
    avcodec_free_context(&c);
  }
};
struct DecoderContextDeleter {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Sides beyond this are refused before any picture is allocated.
constexpr int32_t MaxStillSide = 16384;

int SwsCoefficientsOf(AVColorSpace ASpace) {
  switch (ASpace) {
  case AVCOL_SPC_BT709: return SWS_CS_ITU709;
  case AVCOL_SPC_FCC: return SWS_CS_FCC;
  case AVCOL_SPC_SMPTE170M: return SWS_CS_SMPTE170M;
  case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
  case AVCOL_SPC_BT2020_CL:
  case AVCOL_SPC_BT2020_NCL: return SWS_CS_BT2020;
  default: return SWS_CS_DEFAULT;
  }
}

bool HasPngExtension(const std::string &AFileName) {
  std::string ext = std::filesystem::path(AFileName).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".png";
}

// The native decoder of a codec, found by the codec's own name, so that no hardware wrapper is chosen.
const AVCodec *FindNativeDecoder(AVCodecID AId) {
  const AVCodecDescriptor *d = avcodec_descriptor_get(AId);
  const AVCodec *codec = d != nullptr ? avcodec_find_decoder_by_name(d->name) : nullptr;
  return codec != nullptr ? codec : avcodec_find_decoder(AId);
}

// Makes a new file beside APath under a name no file has (the target's name and a random suffix, made with
// O_EXCL so an existing file is never opened), writes the bytes into it and renames it onto APath. Raises on
// any failure after removing its own file, and only its own.
void WriteWholeFile(const std::filesystem::path &APath, const uint8_t *ABytes, size_t ASize) {
  static std::atomic<uint64_t> counter{0};
  std::random_device entropy;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const uint64_t tag = (uint64_t(entropy()) << 32 ^ entropy()) + counter.fetch_add(1);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.partial", static_cast<unsigned long long>(tag));
    std::filesystem::path temporary = APath;
    temporary += suffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw std::system_error(errno, std::generic_category(), "picture not written");
    }
    bool written = true;
    for (size_t done = 0; written && done < ASize;) {
      const ssize_t n = ::write(fd, ABytes + done, ASize - done);
      if (n > 0)
        done += size_t(n);
      else if (n < 0 && errno == EINTR)
        continue;
      else
        written = false;
    }
    if (::close(fd) != 0) written = false;
    std::error_code failed;
    if (written) std::filesystem::rename(temporary, APath, failed);
    if (!written || failed) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::ios_base::failure("picture not written");
    }
    return;
  }
  throw std::ios_base::failure("no free name beside the picture");
}

} // namespace

void TZRImage::SaveToBitmap(const std::string &AFileName) {
  if (FFrame == nullptr || FFrame->data[0] == nullptr) return;
  const bool png = HasPngExtension(AFileName);
  const AVPixelFormat format = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
  const int32_t width = FFrame->width, height = FFrame->height;

  FramePtr frame(av_frame_alloc());
  if (!frame) return;
  frame->width = width;
  frame->height = height;
  frame->format = format;
  frame->pts = 1;
  frame->quality = 1;
  if (!png) frame->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(frame.get(), 1) < 0) return;

  const AVCodec *codec = avcodec_find_encoder_by_name(png ? "png" : "mjpeg");
  EncoderContextDeleter closer;
  std::unique_ptr<AVCodecContext, EncoderContextDeleter &> ctx(AllocCodecContext(codec), closer);
  if (!ctx) return;
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = format;
  ctx->codec_id = png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  ctx->time_base = AVRational{1, 1};
  if (png) {
    ctx->compression_level = 9;
  } else {
    // A fixed quantiser of 5.
    ctx->qmin = 5;
    ctx->qmax = 5;
    ctx->mb_lmin = 5 * FF_QP2LAMBDA;
    ctx->mb_lmax = 5 * FF_QP2LAMBDA;
    ctx->global_quality = 5 * FF_QP2LAMBDA;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->color_range = AVCOL_RANGE_JPEG;
    frame->quality = 5 * FF_QP2LAMBDA;
  }
  // A missing encoder raises EAVCodecInvalidArgument here.
  if (ZRAVCodec::OpenCodec(ctx.get(), codec) < 0) return;
  closer.Opened = true;

  std::unique_ptr<SwsContext, ScalerDeleter> scaler(sws_getContext(width, height, AVPixelFormat(FFrame->format), width,
                                                                   height, format, SWS_POINT, nullptr, nullptr,
                                                                   nullptr));
  if (!scaler) return;
  sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(SwsCoefficientsOf(FFrame->colorspace)), 1,
                           sws_getCoefficients(SWS_CS_ITU709), 1, 0, 1 << 16, 1 << 16);
  if (ScaleIntoFrame(scaler.get(), FFrame->data, FFrame->linesize, height, frame.get()) <= 0) return;

  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!packet) return;
  if (avcodec_send_frame(ctx.get(), frame.get()) < 0) return;
  if (avcodec_receive_packet(ctx.get(), packet.get()) < 0 || packet->size <= 0) return;
  // The bytes go to a file beside the target, which replaces the target once it is whole: a write that fails
  // part way leaves the file that was there, never one cut short. The file beside it gets a name no other file
  // has, so that no file of the caller's is overwritten or moved onto the target.
  try {
    std::filesystem::path path(AFileName);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    WriteWholeFile(path, packet->data, size_t(packet->size));
  } catch (...) {
  }
}

void TZRImage::LoadFromBitmap(const std::string &AFileName, TZRPixelFormat APixelFormat, int32_t AScaleDown) {
  const int32_t scale = AScaleDown < 1 ? 1 : AScaleDown;
  // Only local files: a name must not reach a network protocol or a pattern of other files.
  AVDictionary *rawOptions = nullptr;
  av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
  av_dict_set(&rawOptions, "pattern_type", "none", 0);
  std::unique_ptr<AVDictionary, DictDeleter> options(rawOptions);
  // The name is a local file's, as the save took it: ffmpeg would read a leading "12:" or "concat:" as a
  // protocol, while its file protocol takes everything after "file:" as the path.
  const std::string url = "file:" + AFileName;
  AVFormatContext *rawInput = nullptr;
  AVDictionary *opts = options.release();
  int rc = avformat_open_input(&rawInput, url.c_str(), nullptr, &opts);
  options.reset(opts);
  if (rc < 0) return;
  std::unique_ptr<AVFormatContext, InputDeleter> input(rawInput);
  if (input->nb_streams < 1) return;
  const AVStream *stream = input->streams[0];
  if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
  const AVCodec *codec = FindNativeDecoder(stream->codecpar->codec_id);
  if (codec == nullptr) return;
  std::unique_ptr<AVCodecContext, DecoderContextDeleter> ctx(AllocCodecContext(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return;
  ctx->max_pixels = int64_t(MaxStillSide) * MaxStillSide;
  if (OpenCodecContext(ctx.get(), codec) < 0) return;

  // The first packet of the first stream gives the picture.
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!packet) return;
  bool found = false;
  for (int i = 0; i < 1024 && !found; ++i) {
    if (av_read_frame(input.get(), packet.get()) < 0) break;
    if (packet->stream_index == 0)
      found = true;
    else
      av_packet_unref(packet.get());
  }
  if (!found) return;
  FramePtr decoded(av_frame_alloc());
  if (!decoded) return;
  if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return;
  rc = avcodec_receive_frame(ctx.get(), decoded.get());
  if (rc == AVERROR(EAGAIN)) {
    // A decoder that holds its picture back gives it out when the stream ends.
    avcodec_send_packet(ctx.get(), nullptr);
    rc = avcodec_receive_frame(ctx.get(), decoded.get());
  }
  if (rc < 0 || decoded->format == -1) return;
  if (decoded->width < 1 || decoded->height < 1 || decoded->width > MaxStillSide || decoded->height > MaxStillSide)
    return;

  AllocatePicture(APixelFormat, decoded->width / scale, decoded->height / scale);
  if (FFrame == nullptr || FFrame->data[0] == nullptr) return;
  FFrame->color_trc = decoded->color_trc;
  FFrame->colorspace = decoded->colorspace;
  FFrame->color_range = decoded->color_range;
  FFrame->color_primaries = decoded->color_primaries;
  FFrame->chroma_location = decoded->chroma_location;
  AVPixelFormat source = AVPixelFormat(decoded->format);
  if (source == AV_PIX_FMT_YUVJ420P) source = AV_PIX_FMT_YUV420P;
  std::unique_ptr<SwsContext, ScalerDeleter> scaler(sws_getContext(decoded->width, decoded->height, source,
                                                                   FFrame->width, FFrame->height,
                                                                   AVPixelFormat(FFrame->format), SWS_POINT,
                                                                   nullptr, nullptr, nullptr));
  if (!scaler ||
      ScaleIntoFrame(scaler.get(), decoded->data, decoded->linesize, decoded->height, FFrame) <= 0) {
    ClearPicture();
    SetEmptyFormat();
  }
}
