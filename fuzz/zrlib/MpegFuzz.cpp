// The encoders of the two packet formats (MPEG-4 Part 2 and H.264), driven through the maker library's encoder
// with settings and a run of pictures the input makes, each frame read back by a decoder of the same format:
// - a picture with an odd side is refused with the argument code and writes nothing; any other is encoded into
//   one frame of the encoder's format, at the picture's size (or the configured one), numbered in order;
// - the first frame after a start (the first picture, a new size, a refused one) is a key frame, and no more
//   than GOP frames pass from one key frame to the next (an encoder may place one sooner, at a scene change);
// - ffmpeg's decoder of the format (the host's, which takes the packet behind the frame header) takes every
//   packet in order and gives a picture of the frame's size and, for a flat or smooth picture at a high
//   quality, one close to what went in;
// - every frame the library allocates goes back once.
//
// Input: format, quality, GOP size, an optional configured size, then up to six pictures (size, content).
#include <cstdlib>
#include <cstring>

#include "fuzz/zrlib/ZRLibFuzzUtil.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace zrfuzz;

namespace {

constexpr int32_t kYuv420 = 8; // the frame manager's code of planar YUV 4:2:0

// ffmpeg's decoder of the format, one picture per packet (no reordering: the encoders make none).
struct TPacketDecoder {
  AVCodecContext *Context = nullptr;
  AVPacket *Packet = av_packet_alloc();
  AVFrame *Frame = av_frame_alloc();
  explicit TPacketDecoder(int32_t AFormat) {
    const AVCodec *codec = avcodec_find_decoder(AFormat == ZRLIB_FORMAT_H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    ZRFUZZ_CHECK(codec != nullptr);
    Context = avcodec_alloc_context3(codec);
    Context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    Context->thread_count = 1;
    ZRFUZZ_CHECK(avcodec_open2(Context, codec, nullptr) == 0);
  }
  ~TPacketDecoder() {
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Context);
  }
  // The picture of one packet, or nullptr.
  const AVFrame *Decode(const void *AData, int32_t ASize) {
    ZRFUZZ_CHECK(av_new_packet(Packet, ASize) == 0);
    memcpy(Packet->data, AData, size_t(ASize));
    const int sent = avcodec_send_packet(Context, Packet);
    av_packet_unref(Packet);
    if (sent < 0) return nullptr;
    return avcodec_receive_frame(Context, Frame) == 0 ? Frame : nullptr;
  }
};

struct TReader {
  const uint8_t *Data;
  size_t Size, Pos = 0;
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  bool More() const { return Pos < Size; }
};

Bytes Item(Bytes ABytes, const char *AName, int32_t AValue) {
  ABytes.push_back('I');
  ABytes.push_back(uint8_t(strlen(AName)));
  ABytes.insert(ABytes.end(), AName, AName + strlen(AName));
  for (int i = 0; i < 4; ++i) ABytes.push_back(uint8_t(i == 0 ? 4 : 0));
  for (int i = 0; i < 4; ++i) ABytes.push_back(uint8_t(uint32_t(AValue) >> (8 * i)));
  return ABytes;
}

// The luma of a picture as the input makes it: flat, smooth (a gradient), or the input's own bytes.
enum TContent { cFlat, cSmooth, cNoise };
uint8_t Luma(TContent AKind, uint8_t ABase, int AX, int AY, TReader &AIn) {
  switch (AKind) {
  case cFlat: return ABase;
  case cSmooth: return uint8_t(ABase / 2 + AX + AY);
  default: return AIn.Byte();
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterFrames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TReader in{AData, ASize};
  const int32_t format = in.Byte() % 4 == 3 ? ZRLIB_FORMAT_H264 : ZRLIB_FORMAT_MPEG4;
  const int32_t quality = 1 + in.Byte() % 100;
  const int32_t gop = 1 + in.Byte() % 8;
  int32_t forcedW = 0, forcedH = 0;
  if (in.Byte() % 4 == 0) {
    forcedW = 1 + in.Byte() % 48;
    forcedH = 1 + in.Byte() % 48;
  }
  TCZREncoder e = zrlib_encoder_create(format);
  ZRFUZZ_CHECK(e != nullptr);
  Bytes cfg = Item(Item(Item(Item({}, "Quality ", quality), "GOPSize", gop), "Width", forcedW), "Height", forcedH);
  cfg.push_back(0);
  TCZRMemBuffer cfgBuf = Buffer(cfg.data(), cfg.size());
  ZRFUZZ_CHECK(zrlib_encoder_config(e, &cfgBuf) == ZRLIB_OK);

  TPacketDecoder decoder(format);

  int32_t frameId = 0;     // frames written so far
  int32_t sinceKey = -1; // frames since the last key frame; -1: the encoder has not started
  int32_t lastW = 0, lastH = 0;
  for (int n = 0; n < 6 && in.More(); ++n) {
    const int32_t w = 1 + in.Byte() % 48, h = 1 + in.Byte() % 48;
    const uint8_t how = in.Byte();
    const TContent kind = TContent(how % 3);
    const uint8_t base = in.Byte();
    AVFrame *f = AllocFrame(w, h, kYuv420);
    ZRFUZZ_CHECK(f != nullptr);
    std::vector<uint8_t> luma(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        luma[size_t(y) * size_t(w) + size_t(x)] = Luma(kind, base, x, y, in);
        f->data[0][y * f->linesize[0] + x] = luma[size_t(y) * size_t(w) + size_t(x)];
      }
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < (h + 1) / 2; ++y) memset(f->data[p] + y * f->linesize[p], 128, size_t((w + 1) / 2));
    TCZRImage image = zrlib_zrimage_create_avframe(f, kYuv420);

    const int32_t outW = forcedW ? forcedW : w, outH = forcedH ? forcedH : h;
    Blob out;
    const int32_t rc = zrlib_encoder_process(e, &out, &WriteBlob, image, n % 2);
    zrlib_zrimage_destroy(image);
    if (outW % 2 != 0 || outH % 2 != 0) {
      ZRFUZZ_CHECK(rc == ZRLIB_E_ARGUMENT && out.Calls == 0);
      sinceKey = -1;
      continue;
    }
    ZRFUZZ_CHECK(rc == ZRLIB_OK && out.Calls == 1);
    const bool mustKey = sinceKey < 0 || outW != lastW || outH != lastH || sinceKey >= gop;
    lastW = outW, lastH = outH;
    int32_t fw = 0, fh = 0, ff = -1, fid = -1, ftype = -1;
    uint8_t ref = 0xFF;
    const void *payload = nullptr;
    int32_t payloadSize = 0;
    ZRFUZZ_CHECK(zrlib_getFrameInfo2(out.Data.data(), uint32_t(out.Data.size()), &fw, &fh, &ff, &fid, &ref, &ftype,
                                     &payload, &payloadSize) == ZRLIB_OK);
    ZRFUZZ_CHECK(fw == outW && fh == outH && ff == format && fid == frameId && ref == uint8_t(n % 2));
    ZRFUZZ_CHECK(ftype == ZRLIB_FRAME_KEY || (!mustKey && ftype == ZRLIB_FRAME_DELTA));
    sinceKey = ftype == ZRLIB_FRAME_KEY ? 1 : sinceKey + 1;
    ++frameId;

    ZRFUZZ_CHECK(payload != nullptr && payloadSize > 0);
    const AVFrame *g = decoder.Decode(payload, payloadSize);
    ZRFUZZ_CHECK(g != nullptr && g->width == outW && g->height == outH);
    // A flat or smooth picture at its own size and a high quality comes back close: within a few steps of
    // luma on average (the encoders' rounding and their limited range, never a wrong picture).
    if (kind != cNoise && quality >= 90 && outW == w && outH == h) {
      uint64_t diff = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          diff += uint64_t(std::abs(int(g->data[0][y * g->linesize[0] + x]) - int(luma[size_t(y) * size_t(w) + size_t(x)])));
      ZRFUZZ_CHECK(diff <= uint64_t(8) * uint64_t(w) * uint64_t(h));
    }
  }
  zrlib_encoder_destroy(&e);
  ZRFUZZ_CHECK(e == nullptr);
  ZRFUZZ_CHECK(LiveFrames == 0);
  return 0;
}
