/*
 * Checks the project's thin layer over libavcodec: how error codes become exceptions, when opening
 * and closing a codec takes the shared lock, how two fields are woven into one frame, and how a
 * packet is decoded. The tests share no fixture; each allocates its own contexts and frames and
 * frees them at its end. The lock counter is shared by the process, so tests compare it with a
 * value read beforehand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "video/AVCodec54.h"
#include "video/ZRAVCodec.h"

namespace {

// Codes 12 and 22 select their own exception class with either sign, and 0 raises nothing.
TEST(AVCodecErrors, CodesBecomeExceptions) {
  EXPECT_NO_THROW(ZRAVCodec::CheckAVError(0));
  try {
    ZRAVCodec::CheckAVError(1);
    FAIL();
  } catch (const EAVCodecError &e) {
    EXPECT_EQ(e.Message(), "AVCodec error code: 1");
    EXPECT_EQ(e.ErrorCode(), 1);
  }
  EXPECT_THROW(ZRAVCodec::CheckAVError(-12), EAVCodecNoMemory);
  EXPECT_THROW(ZRAVCodec::CheckAVError(12), EAVCodecNoMemory);
  EXPECT_THROW(ZRAVCodec::CheckAVError(-22), EAVCodecInvalidArgument);
  EXPECT_THROW(ZRAVCodec::CheckAVError(22), EAVCodecInvalidArgument);
  // ClassName is compared because the catch would also accept a derived class.
  try {
    ZRAVCodec::CheckAVError(-1094995529);
    FAIL();
  } catch (const EAVCodecError &e) {
    EXPECT_STREQ(e.ClassName(), "EAVCodecError");
  }
  EXPECT_THROW(ZRAVCodec::CheckAVPointer(nullptr), EAVCodecNoMemory);
}

// Both null arguments must be refused before the lock is taken, so the counter stays put.
TEST(AVCodecErrors, OpenWithoutCodecRaisesWithoutTakingTheLock) {
  uint64_t before = ZRAVCodec::CodecLockAcquisitions();
  EXPECT_THROW(ZRAVCodec::OpenCodec(nullptr, avcodec_find_decoder_by_name("h264")), EAVCodecInvalidArgument);
  AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
  EXPECT_THROW(ZRAVCodec::OpenCodec(ctx, nullptr), EAVCodecInvalidArgument);
  EXPECT_EQ(ZRAVCodec::CodecLockAcquisitions(), before);
  EXPECT_EQ(ZRAVCodec::CloseCodec(nullptr), 0);
  avcodec_free_context(&ctx);
}

TEST(AVCodecErrors, OpenAndCloseEachTakeTheLockOnce) {
  AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
  ASSERT_NE(ctx, nullptr);
  const uint64_t before = ZRAVCodec::CodecLockAcquisitions();
  EXPECT_EQ(ZRAVCodec::OpenCodec(ctx, avcodec_find_decoder_by_name("mpeg4")), 0);
  EXPECT_EQ(ZRAVCodec::CodecLockAcquisitions(), before + 1);
  EXPECT_EQ(ZRAVCodec::CloseCodec(ctx), 0);
  EXPECT_EQ(ZRAVCodec::CodecLockAcquisitions(), before + 2);
  avcodec_free_context(&ctx);
}

// Row r gets base + r % 50, so row 60 with base 10 holds 20. The bases 10 and 100 give ranges that
// never overlap, which shows the field a row came from.
void FillPlane(AVFrame *f, int plane, int rows, uint8_t base) {
  for (int r = 0; r < rows; ++r) memset(f->data[plane] + r * f->linesize[plane], base + r % 50, f->linesize[plane]);
}

TEST(WeaveFields, EvenFieldFillsEvenRows) {
  AVFrame *dest = AllocFrame(704, 576, AV_PIX_FMT_YUV420P);
  AVFrame *odd = AllocFrame(704, 288, AV_PIX_FMT_YUV420P);
  AVFrame *even = AllocFrame(704, 288, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(dest && odd && even);
  // In YUV 4:2:0 the two chroma planes have half the rows of luma, 144 for a field of 288.
  for (int p = 0; p < 3; ++p) {
    int rows = p == 0 ? 288 : 144;
    FillPlane(odd, p, rows, 100);
    FillPlane(even, p, rows, 10);
  }
  WeaveFields(dest, odd, even, 288);
  for (int p = 0; p < 3; ++p) {
    int rows = p == 0 ? 288 : 144;
    for (int r = 0; r < rows; ++r) {
      // Field row 60 lands in frame row 120 with value 20 if even, and in row 121 with 110 if odd.
      // The odd check reads the last byte of the row, so a copy that is too short fails.
      ASSERT_EQ(dest->data[p][(2 * r) * dest->linesize[p]], 10 + r % 50) << p << " " << r;
      ASSERT_EQ(dest->data[p][(2 * r + 1) * dest->linesize[p] + dest->linesize[p] - 1], 100 + r % 50);
    }
  }
  // Another destination format is left untouched.
  AVFrame *rgb = AllocFrame(704, 576, AV_PIX_FMT_BGRA);
  memset(rgb->data[0], 0xEE, size_t(rgb->linesize[0]) * 576);
  WeaveFields(rgb, odd, even, 288);
  EXPECT_EQ(rgb->data[0][0], 0xEE);
  EXPECT_EQ(rgb->data[0][size_t(rgb->linesize[0]) * 575], 0xEE);
  FreeFrame(rgb);
  FreeFrame(dest);
  FreeFrame(odd);
  FreeFrame(even);
  // FreeFrame also clears the caller's pointer.
  EXPECT_EQ(dest, nullptr);
}

TEST(DecodePacket, DecodesAnEncodedPictureAndRejectsGarbage) {
  // Encode one grey 64x48 picture as Motion-JPEG with ffmpeg's own encoder.
  const AVCodec *enc = avcodec_find_encoder_by_name("mjpeg");
  ASSERT_NE(enc, nullptr);
  AVCodecContext *ectx = avcodec_alloc_context3(enc);
  ectx->width = 64;
  ectx->height = 48;
  ectx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ectx->time_base = {1, 25};
  ASSERT_EQ(avcodec_open2(ectx, enc, nullptr), 0);
  AVFrame *src = AllocFrame(64, 48, AV_PIX_FMT_YUVJ420P);
  for (int p = 0; p < 3; ++p) memset(src->data[p], 128, size_t(src->linesize[p]) * (p ? 24 : 48));
  ASSERT_EQ(avcodec_send_frame(ectx, src), 0);
  AVPacket *pkt = av_packet_alloc();
  ASSERT_EQ(avcodec_receive_packet(ectx, pkt), 0);

  const AVCodec *dec = avcodec_find_decoder_by_name("mjpeg");
  AVCodecContext *dctx = AllocCodecContext(dec);
  ASSERT_EQ(ZRAVCodec::OpenCodec(dctx, dec), 0);
  AVFrame *out = av_frame_alloc();
  // Neither 0 nor 1, so it shows whether DecodePacket wrote the flag.
  int32_t got = -5;
  EXPECT_GE(DecodePacket(dctx, out, got, pkt->data, pkt->size), 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(out->width, 64);
  EXPECT_EQ(out->height, 48);
  // Motion-JPEG is lossy, hence the tolerance.
  EXPECT_NEAR(out->data[0][0], 128, 2);

  // Damaged input gives a status, never a crash; the caller's flag stays as it was.
  uint8_t junk[40];
  memset(junk, 0x5A, sizeof junk);
  got = -5;
  EXPECT_EQ(DecodePacket(dctx, out, got, junk, sizeof junk), AVERROR_INVALIDDATA);
  EXPECT_EQ(got, -5);

  av_frame_free(&out);
  EXPECT_EQ(ZRAVCodec::CloseCodec(dctx), 0);
  avcodec_free_context(&dctx);
  av_packet_free(&pkt);
  FreeFrame(src);
  avcodec_free_context(&ectx);
}

// A zero or negative size gives null instead of a frame.
TEST(AllocFrame, RefusesEmptySizes) {
  EXPECT_EQ(AllocFrame(0, 10, AV_PIX_FMT_YUV420P), nullptr);
  EXPECT_EQ(AllocFrame(10, -1, AV_PIX_FMT_YUV420P), nullptr);
  AVFrame *f = AllocFrame(3, 3, AV_PIX_FMT_GRAY8);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->linesize[0], 3); // packed rows
  FreeFrame(f);
}

} // namespace
