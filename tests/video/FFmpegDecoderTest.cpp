// The ffmpeg decoders one by one: scale factors and output sizes, unsupported pixel formats, damaged input,
// the Motion-JPEG decoder's way for frames without the wrapper, the two-field frame's length, and the H.263
// decoder's pixel formats.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <thread>
#include <typeinfo>

#include "tests/video/VideoFixtures.h"
#include "video/ZRBoschVideoDecoder.h"
#include "video/ZRHikvisionVideoDecoder.h"
#include "video/ZRMPEG4VideoDecoder.h"
#include "video/ZRVideoUnits.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace f_fmpeg_decoder_test {
using namespace videotest;

namespace {

TZRAcquirePerformance KeyPerf() { return TZRAcquirePerformance::New(vfH264, SIZE{0, 0}, 25, 2, true); }

ZRPtr<IZRImage> DecodeKey(const ZRPtr<IZRVideoDecoder> &ADecoder, const Bytes &APacket) {
  TZRAcquirePerformance perf = KeyPerf();
  return ADecoder->DecodeFrame(MemOfBytes(APacket), rt0, &perf);
}

template <class T> T *As(const ZRPtr<IZRVideoDecoder> &ADecoder) { return dynamic_cast<T *>(ADecoder.Get()); }

} // namespace

TEST(DecoderTable, EveryKindMakesItsDecoder) {
  // The codes, decoder classes and deinterlacing of the custom formats, and the Motion-JPEG pictures.
  enum TClass { AVCodec, Fields, Bosch, MJPEG };
  using TFactory = ZRPtr<IZRVideoDecoder> (*)(int32_t, int32_t);
  struct Case {
    TZRVideoDecoderKind Kind;
    TZRVideoFormat Code;
    TClass Class;
    TZRAVCodecDeinterlaceMode Deinterlace;
    TFactory Factory;
  } cases[] = {
      {dkBoschSplit, 0x8000, Bosch, dmDisable, &CreateBoschSplitDecoder},
      {dkMPEG4, 0x8001, AVCodec, dmDisable, &CreateMPEG4Decoder},
      {dkH264, 0x8002, AVCodec, dmDisable, &CreateH264Decoder},
      {dkVelmoraH264, 0x8003, Fields, dmDisable, &CreateVelmoraH264Decoder},
      {dkBosch, 0x8004, Bosch, dmDisable, &CreateBoschDecoder},
      {dkMPEG2, 0x8006, AVCodec, dmAuto, &CreateMPEG2Decoder},
      {dkH264Deinterlaced, 0x8007, AVCodec, dmEnable, &CreateH264DeinterlacedDecoder},
      {dkHEVC, 0x8008, AVCodec, dmDisable, &CreateHEVCDecoder},
      {dkHEVCDeinterlaced, 0x8009, AVCodec, dmEnable, &CreateHEVCDeinterlacedDecoder},
      {dkMJPEG, 3, MJPEG, dmDisable, &CreateMJPEGDecoder},
  };
  ASSERT_EQ(VideoDecoderTable().size(), std::size(cases));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Code);
    ASSERT_EQ(VideoDecoderTable()[c.Kind].Kind, c.Kind) << "rows in the order of the kinds";
    ASSERT_EQ(RegisteredVideoDecoder(c.Kind), &VideoDecoderTable()[c.Kind]);
    // Custom codes through the selection, which finds the kind by its code.
    ZRPtr<IZRVideoDecoder> decoder = IsCustomVideoFormat(c.Code)
                                         ? CreateCustomFrameDecoder(nullptr, c.Code, zrpfYV12, 2)
                                         : CreateVideoDecoder(c.Kind, zrpfYV12, 2);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->GetVideoFormat(), c.Code);
    EXPECT_EQ(decoder->GetScaleDown(), 2);
    // The kind's factory by name makes a decoder of the same class, code and deinterlacing.
    ZRPtr<IZRVideoDecoder> named = c.Factory(zrpfYV12, 3);
    ASSERT_TRUE(named);
    EXPECT_EQ(typeid(*named.Get()), typeid(*decoder.Get()));
    EXPECT_EQ(named->GetVideoFormat(), c.Code);
    EXPECT_EQ(named->GetScaleDown(), 3);
    if (c.Class != Bosch) {
      EXPECT_EQ(As<TZRAVCodecVideoDecoder>(named)->DeinterlaceMode(), c.Deinterlace);
    }
    switch (c.Class) {
    case Bosch: EXPECT_TRUE(As<TZRBoschVideoDecoder>(decoder)); continue;
    case Fields: EXPECT_TRUE(As<TZRVelmoraH264VideoDecoder>(decoder)); break;
    case MJPEG: EXPECT_TRUE(As<TZRMJPEGVideoDecoder>(decoder)); break;
    case AVCodec: break;
    }
    const auto *avcodec = As<TZRAVCodecVideoDecoder>(decoder);
    ASSERT_TRUE(avcodec);
    EXPECT_EQ(avcodec->DeinterlaceMode(), c.Deinterlace);
  }
  // The one custom code without a decoder.
  EXPECT_FALSE(CreateHikvisionDecoder(zrpfYV12, 1));
  EXPECT_EQ(RaisedMessage([] { CreateCustomFrameDecoder(nullptr, 0x8005, zrpfYV12, 1); }),
            "Invalid video format: 32773");
}

TEST(AVCodecDecoder, ScaleFactorsAreClamped) {
  struct Case {
    int32_t Asked, Factor, X, Y, FieldY;
  } cases[] = {{0, 1, 1, 1, 1}, {-3, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {2, 2, 2, 2, 1},
               {3, 3, 3, 3, 1}, {4, 4, 4, 4, 2},  {8, 8, 8, 8, 4},  {9, 8, 8, 8, 4},
               {INT32_MIN, 1, 1, 1, 1}, {INT32_MAX, 8, 8, 8, 4}};
  for (const Case &c : cases) {
    ZRPtr<IZRVideoDecoder> plain = CreateVideoDecoder(dkH264, zrpfYV12, c.Asked);
    EXPECT_EQ(plain->GetScaleDown(), c.Factor) << c.Asked;
    EXPECT_EQ(As<TZRAVCodecVideoDecoder>(plain)->ScaleDownY(), c.Y) << c.Asked;
    ZRPtr<IZRVideoDecoder> fields = CreateVideoDecoder(dkVelmoraH264, zrpfYV12, c.Asked);
    auto *f = As<TZRVelmoraH264VideoDecoder>(fields);
    EXPECT_EQ(f->GetScaleDown(), c.Factor) << c.Asked;
    EXPECT_EQ(f->ScaleDownX(), c.X) << c.Asked;
    // A field has half the rows already.
    EXPECT_EQ(f->ScaleDownY(), c.FieldY) << c.Asked;
  }
}

TEST(AVCodecDecoder, OutputSizesAreEvenQuotients) {
  const std::vector<Packet> hd = ReadPackets("hd.h264");
  const std::vector<Packet> odd = ReadPackets("hd1918.h264");
  ASSERT_EQ(hd.size(), 1u);
  ASSERT_EQ(odd.size(), 1u);
  struct Case {
    const Bytes *Packet;
    int32_t Scale, Width, Height;
  } cases[] = {
      // Coded at 1088 rows, shown at 1080.
      {&hd[0].Data, 1, 1920, 1080},
      {&hd[0].Data, 3, 640, 360},
      // 274 x 154 after division, both even already.
      {&hd[0].Data, 7, 274, 154},
      {&hd[0].Data, 8, 240, 136},
      // 959 is raised to 960.
      {&odd[0].Data, 2, 960, 540},
  };
  for (const Case &c : cases) {
    ZRPtr<IZRImage> image = DecodeKey(CreateVideoDecoder(dkH264, zrpfYV12, c.Scale), *c.Packet);
    ASSERT_TRUE(image) << c.Scale;
    EXPECT_EQ(image->GetWidth(), c.Width) << c.Scale;
    EXPECT_EQ(image->GetHeight(), c.Height) << c.Scale;
  }
}

// A stream of four slices a picture is decoded on slice threads (when the process may use more than one core)
// and gives ffmpeg's one-thread pictures; a codec without slice threads decodes on one.
TEST(AVCodecDecoder, SliceThreadsGiveThePicturesOfOneThread) {
  const std::vector<Packet> packets = ReadPackets("h264slices.h264");
  const std::vector<std::string> sums = ReadFrameMD5("h264slices.md5");
  ASSERT_FALSE(packets.empty());
  ASSERT_EQ(packets.size(), sums.size());
  const size_t threads = test_support::ThreadCount();
  ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkH264, zrpfYV12, 1);
  for (size_t i = 0; i < packets.size(); ++i) {
    TZRAcquirePerformance perf = TZRAcquirePerformance::New(vfH264, SIZE{0, 0}, 25, 2, packets[i].Key);
    ZRPtr<IZRImage> image = decoder->DecodeFrame(MemOfBytes(packets[i].Data), rt0, &perf);
    ASSERT_TRUE(image) << "frame " << i;
    EXPECT_EQ(PictureMD5(image), sums[i]) << "frame " << i;
  }
  if (av_cpu_count() > 1)
    EXPECT_GT(As<TZRAVCodecVideoDecoder>(decoder)->DecodeThreadCount(), 1);
  else
    EXPECT_EQ(As<TZRAVCodecVideoDecoder>(decoder)->DecodeThreadCount(), 1);
  EXPECT_EQ(As<TZRAVCodecVideoDecoder>(CreateVideoDecoder(dkMPEG4, zrpfYV12, 1))->DecodeThreadCount(), 1);
  // Released, the decoder ends its slice threads with its context: none is left running.
  decoder = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (test_support::ThreadCount() > threads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(test_support::ThreadCount(), threads) << "threads of the released decoder still run";
}

TEST(AVCodecDecoder, PixelFormatWithoutAnFFmpegLayoutGivesNoPicture) {
  const std::vector<Packet> packets = ReadPackets("h264.h264");
  for (int32_t code : {6, 7, 11}) {
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkH264, code, 1);
    ZRPtr<IZRImage> image;
    EXPECT_NO_THROW(image = DecodeKey(decoder, packets[0].Data)) << code;
    EXPECT_FALSE(image) << code;
  }
}

TEST(AVCodecDecoder, DamagedInputRaisesAndTheNextKeyFrameDecodes) {
  const std::vector<Packet> packets = ReadPackets("h264.h264");
  ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkH264, zrpfYV12, 1);
  try {
    DecodeKey(decoder, Bytes(5, 0));
    ADD_FAILURE() << "no exception";
  } catch (const EZRVideoDecoderUnableToDecodeFrame &e) {
    EXPECT_STREQ(e.what(), "Unable to decode video frame");
    EXPECT_TRUE(dynamic_cast<const EZRVideoDecoder *>(&e));
  }
  EXPECT_THROW(decoder->DecodeFrame(nullptr, rt0, nullptr), EZRVideoDecoderUnableToDecodeFrame);
  ZRPtr<IZRImage> image = DecodeKey(decoder, packets[0].Data);
  ASSERT_TRUE(image);
  EXPECT_EQ(PictureMD5(image), ReadFrameMD5("h264.md5")[0]);
}

TEST(FailedAllocations, ADecoderWhoseContextCannotBeOpenedAgainFailsUntilAKeyFrameOpensOne) {
  // A packet that failed makes the next key frame replace the context. When that opening fails the decoder
  // has none: every frame raises as undecodable until a key frame opens one, which decodes as on a new
  // decoder. ffmpeg's allocator refuses blocks above a size, from below the context's own to above the
  // largest table, so the opening fails at each of its steps. (The thread's Nth allocation cannot be failed
  // here: an opening starts slice threads, and the C library aborts when its own allocation for a thread
  // fails.)
  const std::vector<Packet> packets = ReadPackets("h264.h264");
  const std::string firstMD5 = ReadFrameMD5("h264.md5")[0];
  uint64_t withoutContext = 0;
  auto keyFrameUnder = [&](auto &&AArm) {
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkH264, zrpfYV12, 1);
    EXPECT_THROW(DecodeKey(decoder, Bytes(5, 0)), EZRVideoDecoderUnableToDecodeFrame);
    AArm([&] {
      try {
        DecodeKey(decoder, packets[0].Data);
      } catch (const std::exception &) {
      }
    });
    if (!As<TZRAVCodecVideoDecoder>(decoder)->HasContext()) {
      ++withoutContext;
      TZRAcquirePerformance next = TZRAcquirePerformance::New(vfH264, SIZE{0, 0}, 25, 2, false);
      EXPECT_THROW(decoder->DecodeFrame(MemOfBytes(packets[1].Data), rt0, &next),
                   EZRVideoDecoderUnableToDecodeFrame);
      EXPECT_THROW(decoder->DecodeFrame(MemOfBytes(packets[1].Data), rt0, nullptr),
                   EZRVideoDecoderUnableToDecodeFrame);
    }
    ZRPtr<IZRImage> image = DecodeKey(decoder, packets[0].Data);
    EXPECT_TRUE(As<TZRAVCodecVideoDecoder>(decoder)->HasContext());
    EXPECT_TRUE(image && PictureMD5(image) == firstMD5);
  };
  for (size_t limit = 256; limit <= (size_t(1) << 21); limit *= 2) {
    SCOPED_TRACE(limit);
    keyFrameUnder([&](auto &&ADecode) {
      av_max_alloc(limit);
      ADecode();
      av_max_alloc(INT_MAX);
    });
  }
  EXPECT_GT(withoutContext, 0u);
}

namespace {

// The class of a decoder's error; its message is "Unable to decode video frame" for each.
enum class Raised { UnableToDecode, Weave, Bosch };

// What a decoder raised for a call: its error class and message, or "" when nothing was raised.
template <class F> std::string RaisedAs(Raised AClass, F &&ACall) {
  try {
    ACall();
  } catch (const EZRBoschVideoDecoder &e) {
    return AClass == Raised::Bosch ? e.what() : "EZRBoschVideoDecoder";
  } catch (const EZRVideoDecoderUnableToDecodeFrame &e) {
    return AClass == Raised::UnableToDecode ? e.what() : "EZRVideoDecoderUnableToDecodeFrame";
  } catch (const EZRAVCodecVideoDecoder &e) {
    return AClass == Raised::Weave ? e.what() : "EZRAVCodecVideoDecoder";
  } catch (const std::exception &e) {
    return std::string("other: ") + e.what();
  }
  return "";
}

Bytes TwoFieldPayload(const std::vector<Packet> &AFields) {
  Bytes payload(4, 0);
  PutLE(payload, 0, uint32_t(AFields[0].Data.size()), 4);
  payload.insert(payload.end(), AFields[0].Data.begin(), AFields[0].Data.end());
  payload.insert(payload.end(), AFields[1].Data.begin(), AFields[1].Data.end());
  return payload;
}

} // namespace

TEST(AVCodecDecoder, APictureLargerThanItsFrameIsRefusedAndTheNextFrameDecodes) {
  // Each decoder is given a key frame whose record announces a small picture while its data codes a larger
  // one: the decoder fails it with its own error, as damaged data, and then decodes a frame that keeps to its
  // size, small pictures too. The maker's wrapped H.264 takes the size from its own header.
  auto first = [](const char *AStream) { return ReadPackets(AStream).at(0).Data; };
  const Bytes h264 = first("h264.h264"), small = first("small.h264");
  const Bytes fields = TwoFieldPayload(ReadPackets("fields.h264"));
  const Bytes jpeg = WrappedJPEGBytes(first("mjpeg.mjpeg"));
  struct Case {
    const char *Name;
    std::function<ZRPtr<IZRVideoDecoder>()> Make;
    Raised Error;
    Bytes Hostile;
    SIZE HostileSize;
    Bytes Good;
    SIZE GoodSize;
  };
  auto kind = [](TZRVideoDecoderKind AKind) {
    return [AKind] { return CreateVideoDecoder(AKind, zrpfYV12, 1); };
  };
  const SIZE tiny{64, 48}, qvga{320, 240}, sqcif{128, 96}, cif{352, 288};
  std::vector<Case> cases = {
      {"H264", kind(dkH264), Raised::UnableToDecode, h264, tiny, small, tiny},
      // The coded picture is 1024 x 48 and the stream itself crops it to the frame's 64 x 48.
      {"H264Cropped", kind(dkH264), Raised::UnableToDecode, first("cropped.h264"), tiny, small, tiny},
      {"MPEG4", kind(dkMPEG4), Raised::UnableToDecode, first("mpeg4.m4v"), tiny, first("small.m4v"), tiny},
      {"MPEG2", kind(dkMPEG2), Raised::UnableToDecode, first("mpeg2.m2v"), tiny, first("small.m2v"), tiny},
      {"MotionJPEG", kind(dkMJPEG), Raised::UnableToDecode, jpeg, tiny, jpeg, qvga},
      {"H263", kind(dkBosch), Raised::Bosch, first("h263.h263"), sqcif, first("small.h263"), sqcif},
      {"H263StackedFields", kind(dkBoschSplit), Raised::Bosch, first("h263split.h263"), cif, first("h263.h263"), cif},
      {"MakerH264", [] { return MakeZR<IZRVideoDecoder, TZRKorvaneMPEGVideoDecoder>(vfZRLibH264, zrpfYV12, 1); },
       Raised::UnableToDecode, MakerFrameBytes(vfZRLibH264, 64, 48, h264, true), SIZE{},
       MakerFrameBytes(vfZRLibH264, 64, 48, small, true), SIZE{}},
      {"TwoFieldH264", kind(dkVelmoraH264), Raised::Weave, fields, tiny, fields, qvga},
      // Each 320 x 120 field fits a frame of 320 x 120; the woven picture does not.
      {"TwoFieldH264Woven", kind(dkVelmoraH264), Raised::Weave, fields, SIZE{320, 120}, fields, qvga},
  };
  if (FixtureExists("hevc.hevc"))
    cases.push_back({"HEVC", kind(dkHEVC), Raised::UnableToDecode, first("hevc.hevc"), tiny, first("hevc.hevc"), qvga});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    ZRPtr<IZRVideoDecoder> decoder = c.Make();
    ASSERT_TRUE(decoder);
    TZRAcquirePerformance hostile = TZRAcquirePerformance::New(decoder->GetVideoFormat(), c.HostileSize, 25, 2, true);
    EXPECT_EQ(RaisedAs(c.Error, [&] { decoder->DecodeFrame(MemOfBytes(c.Hostile), rt0, &hostile); }),
              "Unable to decode video frame");
    TZRAcquirePerformance good = TZRAcquirePerformance::New(decoder->GetVideoFormat(), c.GoodSize, 25, 2, true);
    ZRPtr<IZRImage> image;
    EXPECT_EQ(RaisedAs(c.Error, [&] { image = decoder->DecodeFrame(MemOfBytes(c.Good), rt0, &good); }), "");
    if (!image) {
      ADD_FAILURE() << "no picture";
      continue;
    }
    const SIZE expected = c.GoodSize.cx > 0 ? c.GoodSize : tiny;
    EXPECT_EQ(image->GetWidth(), expected.cx);
    EXPECT_EQ(image->GetHeight(), expected.cy);
  }
}

namespace {
// One grey-ramp 64 x 32 picture coded as a JPEG in the given layout by ffmpeg's own encoder.
Bytes EncodedJPEG(AVPixelFormat AFormat) {
  const AVCodec *enc = avcodec_find_encoder_by_name("mjpeg");
  AVCodecContext *ctx = avcodec_alloc_context3(enc);
  ctx->width = 64;
  ctx->height = 32;
  ctx->pix_fmt = AFormat;
  ctx->time_base = {1, 25};
  Bytes out;
  AVFrame *src = av_frame_alloc();
  AVPacket *pkt = av_packet_alloc();
  src->width = 64;
  src->height = 32;
  src->format = AFormat;
  if (avcodec_open2(ctx, enc, nullptr) == 0 && av_frame_get_buffer(src, 1) == 0) {
    const int chromaRows = 32 >> av_pix_fmt_desc_get(AFormat)->log2_chroma_h;
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? chromaRows : 32); ++y)
        for (int x = 0; x < src->linesize[p]; ++x)
          src->data[p][y * src->linesize[p] + x] = uint8_t(p ? 128 : 4 * x);
    if (avcodec_send_frame(ctx, src) == 0 && avcodec_receive_packet(ctx, pkt) == 0)
      out.assign(pkt->data, pkt->data + pkt->size);
  }
  av_packet_free(&pkt);
  av_frame_free(&src);
  avcodec_free_context(&ctx);
  return out;
}
} // namespace

TEST(AVCodecDecoder, ARotationTagTellsTheTurnThePictureHas) {
  // The privacy zones follow the tag. The transpose filter takes no 4:2:2 picture, so a JPEG of that layout
  // stays upright and must say so; a 4:2:0 one is turned.
  for (AVPixelFormat layout : {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P}) {
    SCOPED_TRACE(av_get_pix_fmt_name(layout));
    const Bytes jpeg = EncodedJPEG(layout);
    ASSERT_FALSE(jpeg.empty());
    for (TZRRotationType rotation : {rt90, rt180, rt270}) {
      ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkMJPEG, zrpfYV12, 1);
      TZRAcquirePerformance perf = KeyPerf();
      ZRPtr<IZRImage> image = decoder->DecodeFrame(MemOfBytes(WrappedJPEGBytes(jpeg)), rotation, &perf);
      ASSERT_TRUE(image);
      const bool quarter = rotation != rt180;
      const TZRRotationType tag = image->GetRotateType();
      EXPECT_EQ(image->GetWidth(), quarter && tag == rotation ? 32 : 64) << int(rotation);
      // The ramp runs left to right upright and after a half turn right to left.
      const uint8_t *row = static_cast<const uint8_t *>(image->GetPtr());
      if (rotation == rt180) EXPECT_EQ(row[0] > row[image->GetWidth() - 1], tag == rt180);
      if (layout == AV_PIX_FMT_YUVJ420P) EXPECT_EQ(tag, rotation);
      if (tag != rotation) EXPECT_EQ(tag, rt0);
    }
  }
}

TEST(AVCodecDecoder, UnwrappedFramesGoToTheMakerDecoder) {
  // A maker frame is decoded whole, in the decoder's own format, whatever factor the JPEG pictures are scaled by.
  ZRPtr<IZRImage> picture = PatternImage(zrpfYUY2, 48, 16, 4);
  ZRPtr<IZRMem> maker = CreateVideoEncoder(1, nullptr)->EncodeFrame(picture, 0, frReferencedFrame).CompressedFrame;
  for (int32_t scale : {1, 2, 4}) {
    SCOPED_TRACE(scale);
    ZRPtr<IZRVideoDecoder> scaled = CreateVideoDecoder(dkMJPEG, zrpfYUY2, scale);
    ZRPtr<IZRImage> decoded = scaled->DecodeFrame(maker, rt0, nullptr);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(PackedPlanes(decoded), PackedPlanes(picture));
  }
  ZRPtr<IZRImage> bgrx = CreateVideoDecoder(dkMJPEG, zrpfBGRX, 2)->DecodeFrame(maker, rt0, nullptr);
  ASSERT_TRUE(bgrx);
  EXPECT_EQ(bgrx->GetPixelFormat(), zrpfBGRX);
  EXPECT_EQ(bgrx->GetWidth(), 48);

  ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkMJPEG, zrpfYUY2, 1);
  EXPECT_EQ(decoder->GetVideoFormat(), 3);

  // A JPEG behind the wrapper is decoded from byte 112; the same bytes with a first word above 2 are no
  // wrapper, and the maker decoder finds no frame in them.
  const std::vector<Packet> jpeg = ReadPackets("mjpeg.mjpeg");
  Bytes wrapped = WrappedJPEGBytes(jpeg[0].Data);
  ZRPtr<IZRImage> still = decoder->DecodeFrame(MemOfBytes(wrapped), rt0, nullptr);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->GetWidth(), 320);
  wrapped[0] = 3;
  EXPECT_FALSE(decoder->DecodeFrame(MemOfBytes(wrapped), rt0, nullptr));
  EXPECT_THROW(decoder->DecodeFrame(nullptr, rt0, nullptr), EZRVideoDecoder);
}

TEST(Decoders, AConvertedGreyPictureCarriesTheDecodersCode) {
  // Both grey codes are ffmpeg's 8-bit grey. A picture converted for a decoder made for the code of L8
  // surfaces carries that code, as it does for ffmpeg's own grey, at every factor: an L8 upload needs it.
  auto first = [](const char *AStream) { return ReadPackets(AStream).at(0).Data; };
  const Bytes h264 = first("h264.h264");
  const struct Case {
    const char *Name;
    TZRVideoDecoderKind Kind;
    Bytes Frame;
    std::vector<TZRPixelFormat> Codes;
  } cases[] = {
      {"H264", dkH264, h264, {zrpfGray8, zrpfL8}},
      {"MPEG4", dkMPEG4, first("mpeg4.m4v"), {zrpfGray8, zrpfL8}},
      {"MotionJPEG", dkMJPEG, WrappedJPEGBytes(first("mjpeg.mjpeg")), {zrpfGray8, zrpfL8}},
      {"H263", dkBosch, first("h263.h263"), {zrpfL8}},
  };
  for (const Case &c : cases)
    for (TZRPixelFormat code : c.Codes)
      for (int32_t scale : {1, 2}) {
        SCOPED_TRACE(std::string(c.Name) + " code " + std::to_string(code) + " scale " +
                     std::to_string(scale));
        ZRPtr<IZRImage> image = DecodeKey(CreateVideoDecoder(c.Kind, code, scale), c.Frame);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetPixelFormat(), code);
      }
  ZRPtr<IZRImage> maker =
      MakeZR<IZRVideoDecoder, TZRKorvaneMPEGVideoDecoder>(vfZRLibH264, zrpfL8, 1)
          ->DecodeFrame(MemOfBytes(MakerFrameBytes(vfZRLibH264, 64, 48, first("small.h264"), true)), rt0,
                        nullptr);
  ASSERT_TRUE(maker);
  EXPECT_EQ(maker->GetPixelFormat(), zrpfL8);
}

namespace {
// A JPEG behind the wrapper whose other bytes hold markers that fail a JPEG decode: the header's free bytes
// (28 to 111) and a comment segment put between the JPEG's start marker and its first table. Read from any
// other start than byte 112 (or the few bytes of the start marker that a decoder may skip), the picture fails
// or comes out different.
Bytes FencedWrappedJPEG(const Bytes &AJPEG) {
  Bytes frame(112, 0);
  PutLE(frame, 0, 1, 4);
  PutLE(frame, 8, 112, 4);
  PutLE(frame, 24, 3, 2);
  // "FF C0" starts a frame header whose length never fits.
  for (size_t i = 28; i < 112; i += 2) {
    frame[i] = 0xFF;
    frame[i + 1] = 0xC0;
  }
  const Bytes start{0xFF, 0xD8, 0xFF, 0xFE, 0, 2 + 40};
  frame.insert(frame.end(), start.begin(), start.end());
  for (int i = 0; i < 20; ++i) frame.insert(frame.end(), {0xFF, 0xC0});
  // The JPEG from its first quantisation table on.
  size_t at = 2;
  while (at + 3 < AJPEG.size() && !(AJPEG[at] == 0xFF && AJPEG[at + 1] == 0xDB))
    at += 2 + (size_t(AJPEG[at + 2]) << 8 | AJPEG[at + 3]);
  frame.insert(frame.end(), AJPEG.begin() + std::ptrdiff_t(at), AJPEG.end());
  return frame;
}
} // namespace

TEST(AVCodecDecoder, AWrappedJPEGIsReadFromByte112) {
  const std::vector<Packet> jpeg = ReadPackets("mjpeg.mjpeg");
  ASSERT_FALSE(jpeg.empty());
  const Bytes frame = FencedWrappedJPEG(jpeg[0].Data);
  ASSERT_TRUE(IsWrappedJPEG(MemOfBytes(frame)));
  ZRPtr<IZRImage> image = CreateVideoDecoder(dkMJPEG, zrpfYV12, 1)->DecodeFrame(MemOfBytes(frame), rt0, nullptr);
  ASSERT_TRUE(image);
  EXPECT_EQ(PictureMD5(image), ReadFrameMD5("mjpeg.md5").at(0));
  // The fence works: the same bytes read from the start fail.
  const AVCodec *mjpeg = avcodec_find_decoder_by_name("mjpeg");
  ZRPtr<IZRVideoDecoder> plain = MakeZR<IZRVideoDecoder, TZRAVCodecVideoDecoder>(3, mjpeg, zrpfYV12, 1, dmDisable);
  EXPECT_THROW(plain->DecodeFrame(MemOfBytes(frame), rt0, nullptr), EZRVideoDecoderUnableToDecodeFrame);
}

TEST(TwoFieldDecoder, FieldsOfTwoSizesAreNotWoven) {
  // Each field decodes, but the second has another size than the first: rows of one cannot be woven between
  // the rows of the other.
  const TOneCore oneCore; // many decoders are opened: without slice threads, fast
  const std::vector<Packet> fields = ReadPackets("fields.h264"), small = ReadPackets("small.h264");
  ASSERT_FALSE(fields.empty());
  ASSERT_FALSE(small.empty());
  const std::pair<const Bytes *, const Bytes *> cases[] = {{&fields[0].Data, &small[0].Data},
                                                           {&small[0].Data, &fields[0].Data}};
  for (const auto &[first, second] : cases) {
    Bytes payload(4, 0);
    PutLE(payload, 0, uint32_t(first->size()), 4);
    payload.insert(payload.end(), first->begin(), first->end());
    payload.insert(payload.end(), second->begin(), second->end());
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkVelmoraH264, zrpfYV12, 1);
    TZRAcquirePerformance perf = KeyPerf();
    EXPECT_EQ(RaisedAs(Raised::Weave, [&] { decoder->DecodeFrame(MemOfBytes(payload), rt0, &perf); }),
              "Unable to decode video frame");
    // The decoder still weaves a frame whose fields match.
    ZRPtr<IZRImage> image = decoder->DecodeFrame(MemOfBytes(TwoFieldPayload(fields)), rt0, &perf);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetHeight(), 240);
  }
}

TEST(TwoFieldDecoder, FieldLengthMustFitTheBlock) {
  ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkVelmoraH264, zrpfYV12, 1);
  struct Case {
    Bytes Frame;
  } cases[] = {
      {Bytes{1, 0}},                                     // no room for the length
      {Bytes{10, 0, 0, 0, 1, 2, 3}},                     // longer than the block
      {Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}},       // 4 + N wraps in 32 bits
      {Bytes{0xFD, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6}}, // ... to a small positive value
  };
  for (const Case &c : cases)
    EXPECT_EQ(RaisedMessage([&] { decoder->DecodeFrame(MemOfBytes(c.Frame), rt0, nullptr); }),
              "ZRMem.Map failed: Offset and Count are out of range");
  // The weave takes planar, packed YUV and BGRX pictures only.
  ZRPtr<IZRVideoDecoder> grey = CreateVideoDecoder(dkVelmoraH264, zrpfL8, 1);
  EXPECT_EQ(RaisedMessage([&] { grey->DecodeFrame(MemOfBytes(Bytes{0, 0, 0, 0}), rt0, nullptr); }),
            "Invalid PixelFormat");
  // Fields that do not decode fail the weave.
  try {
    decoder->DecodeFrame(MemOfBytes(Bytes{2, 0, 0, 0, 9, 9, 9, 9}), rt0, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EZRAVCodecVideoDecoder &e) {
    EXPECT_STREQ(e.what(), "Unable to decode video frame");
    EXPECT_FALSE(dynamic_cast<const EZRVideoDecoderUnableToDecodeFrame *>(&e));
  }
}

TEST(BoschDecoder, PixelFormatsAndFailures) {
  const std::vector<Packet> packets = ReadPackets("h263.h263");
  ASSERT_FALSE(packets.empty());
  ZRPtr<IZRVideoDecoder> hardware = CreateVideoDecoder(dkBosch, zrpfNV12, 1);
  EXPECT_EQ(RaisedMessage([&] { hardware->DecodeFrame(MemOfBytes(packets[0].Data), rt0, nullptr); }),
            "TZRBoschVideoDecoder.DecodeFrame: Invalid PixelFormat");
  ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkBosch, zrpfYUY2, 2);
  EXPECT_EQ(decoder->GetVideoFormat(), vfBosch);
  EXPECT_EQ(CreateVideoDecoder(dkBoschSplit, zrpfYUY2, 20)->GetScaleDown(), 8);
  EXPECT_THROW(decoder->DecodeFrame(MemOfBytes(Bytes(7, 0)), rt0, nullptr), EZRBoschVideoDecoder);
  // A scaled and converted picture; a scaled picture is not turned, so its tag stays rt0.
  ZRPtr<IZRImage> image = decoder->DecodeFrame(MemOfBytes(packets[0].Data), rt270, nullptr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetPixelFormat(), zrpfYUY2);
  EXPECT_EQ(image->GetWidth(), 176);
  EXPECT_EQ(image->GetHeight(), 144);
  EXPECT_EQ(image->GetRotateType(), rt0);
}

namespace {
// The luma of a planar 4:2:0 or a packed YUY2 picture, row by row.
using Luma = std::vector<Bytes>;
Luma LumaOf(const ZRPtr<IZRImage> &AImage) {
  const AVFrame *f = AImage->GetAVFrame();
  const int step = f->format == AV_PIX_FMT_YUYV422 ? 2 : 1;
  Luma rows(size_t(f->height), Bytes(size_t(f->width)));
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) rows[size_t(y)][size_t(x)] = f->data[0][y * f->linesize[0] + x * step];
  return rows;
}
// Rows 0, 2, 4, ... from the upper half, rows 1, 3, 5, ... from the lower half.
Luma Woven(const Luma &AStacked) {
  const size_t half = AStacked.size() / 2;
  Luma rows(AStacked.size());
  for (size_t k = 0; k < half; ++k) {
    rows[2 * k] = AStacked[k];
    rows[2 * k + 1] = AStacked[half + k];
  }
  return rows;
}
// Turned clockwise by a quarter (rt90), a half or three quarters.
Luma Turned(const Luma &AIn, TZRRotationType ARotation) {
  const size_t h = AIn.size(), w = AIn[0].size();
  const bool quarter = ARotation == rt90 || ARotation == rt270;
  Luma out(quarter ? w : h, Bytes(quarter ? h : w));
  for (size_t y = 0; y < out.size(); ++y)
    for (size_t x = 0; x < out[0].size(); ++x)
      out[y][x] = ARotation == rt90    ? AIn[h - 1 - x][y]
                  : ARotation == rt180 ? AIn[h - 1 - y][w - 1 - x]
                                       : AIn[x][w - 1 - y];
  return out;
}
} // namespace

TEST(BoschDecoder, OnlyFullSizePicturesAreWovenAndTurned) {
  // Stacked fields are woven, and a picture turned, only at scale 1 with at least 480 rows out. The coded
  // picture itself is what the plain decoder gives at scale 1 unturned; a scaled picture must equal the same
  // decoder's unturned one.
  struct Case {
    TZRVideoDecoderKind Kind;
    const char *Stream;
    TZRPixelFormat Format;
    int32_t Scale;
    TZRRotationType Rotation;
    int32_t Width, Height;
    bool Woven, Turned;
  } cases[] = {
      {dkBosch, "h263.h263", zrpfYV12, 1, rt90, 352, 288, false, false},
      {dkBosch, "h263.h263", zrpfYUY2, 1, rt180, 352, 288, false, false},
      {dkBosch, "h263split.h263", zrpfYV12, 1, rt90, 576, 704, false, true},
      {dkBosch, "h263split.h263", zrpfYUY2, 1, rt270, 576, 704, false, true},
      {dkBosch, "h263split.h263", zrpfYV12, 2, rt90, 352, 288, false, false},
      {dkBosch, "h263rows480.h263", zrpfYV12, 1, rt90, 480, 176, false, true},
      {dkBosch, "h263rows476.h263", zrpfYV12, 1, rt90, 176, 476, false, false},
      {dkBoschSplit, "h263.h263", zrpfYV12, 1, rt0, 352, 288, false, false},
      {dkBoschSplit, "h263.h263", zrpfYV12, 1, rt90, 352, 288, false, false},
      {dkBoschSplit, "h263split.h263", zrpfYV12, 1, rt0, 704, 576, true, false},
      {dkBoschSplit, "h263split.h263", zrpfYV12, 1, rt90, 576, 704, true, true},
      {dkBoschSplit, "h263split.h263", zrpfYUY2, 1, rt180, 704, 576, true, true},
      {dkBoschSplit, "h263split.h263", zrpfYV12, 2, rt270, 352, 288, false, false},
      {dkBoschSplit, "h263split.h263", zrpfYUY2, 4, rt90, 176, 144, false, false},
      {dkBoschSplit, "h263rows480.h263", zrpfYV12, 1, rt270, 480, 176, true, true},
      {dkBoschSplit, "h263rows476.h263", zrpfYV12, 1, rt180, 176, 476, false, false},
  };
  auto decode = [](TZRVideoDecoderKind AKind, const Bytes &APacket, TZRPixelFormat AFormat, int32_t AScale,
                   TZRRotationType ARotation) {
    return CreateVideoDecoder(AKind, AFormat, AScale)->DecodeFrame(MemOfBytes(APacket), ARotation, nullptr);
  };
  for (const Case &c : cases) {
    const std::string name = std::string(c.Stream) + (c.Kind == dkBoschSplit ? " stacked" : " plain") + " x1/" +
                             std::to_string(c.Scale) + " rotation " + std::to_string(int(c.Rotation));
    SCOPED_TRACE(name);
    const std::vector<Packet> packets = ReadPackets(c.Stream);
    ASSERT_FALSE(packets.empty());
    const Bytes &packet = packets[0].Data;
    ZRPtr<IZRImage> image = decode(c.Kind, packet, c.Format, c.Scale, c.Rotation);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), c.Format);
    EXPECT_EQ(image->GetWidth(), c.Width);
    EXPECT_EQ(image->GetHeight(), c.Height);
    EXPECT_EQ(image->GetRotateType(), c.Turned ? c.Rotation : rt0);
    Luma expected;
    if (c.Scale == 1) {
      expected = LumaOf(decode(dkBosch, packet, zrpfYV12, 1, rt0));
      if (c.Woven) expected = Woven(expected);
    } else {
      expected = LumaOf(decode(c.Kind, packet, c.Format, c.Scale, rt0));
    }
    if (c.Turned) expected = Turned(expected, c.Rotation);
    EXPECT_TRUE(LumaOf(image) == expected);
  }
}

namespace {
// The first two-field frame of the fixture: 320 x 240, two 320 x 120 fields.
Bytes FirstTwoFieldPayload() {
  const std::vector<Packet> packets = ReadPackets("fields.h264");
  if (packets.size() < 2) return {};
  Bytes payload(4, 0);
  PutLE(payload, 0, uint32_t(packets[0].Data.size()), 4);
  payload.insert(payload.end(), packets[0].Data.begin(), packets[0].Data.end());
  payload.insert(payload.end(), packets[1].Data.begin(), packets[1].Data.end());
  return payload;
}
} // namespace

TEST(TwoFieldDecoder, TurnedPicturesKeepTheFrameProportions) {
  // Above scale 1 the first field alone is scaled by 2 across and 1 down; once it is turned a quarter, its
  // rows run across, so the factors must follow the turn.
  const Bytes payload = FirstTwoFieldPayload();
  ASSERT_FALSE(payload.empty());
  struct Case {
    int32_t Scale;
    TZRRotationType Rotation;
    int32_t Width, Height;
  } cases[] = {{1, rt0, 320, 240}, {1, rt90, 240, 320}, {2, rt0, 160, 120},
               {2, rt90, 120, 160}, {2, rt180, 160, 120}, {4, rt270, 60, 80}};
  for (const Case &c : cases) {
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkVelmoraH264, zrpfYV12, c.Scale);
    TZRAcquirePerformance perf = KeyPerf();
    ZRPtr<IZRImage> image = decoder->DecodeFrame(MemOfBytes(payload), c.Rotation, &perf);
    ASSERT_TRUE(image) << c.Scale << "/" << int(c.Rotation);
    EXPECT_EQ(image->GetWidth(), c.Width) << c.Scale << "/" << int(c.Rotation);
    EXPECT_EQ(image->GetHeight(), c.Height) << c.Scale << "/" << int(c.Rotation);
    EXPECT_EQ(image->GetRotateType(), c.Rotation) << c.Scale << "/" << int(c.Rotation);
  }
}

TEST(TwoFieldDecoder, TheHardwareCodeWeavesIntoTheSoftwareFormat) {
  // Pictures are asked for in the hardware code whenever the display has a hardware decoder device; fields
  // are never decoded in hardware, so they come woven in the format software pictures have.
  const Bytes payload = FirstTwoFieldPayload();
  ASSERT_FALSE(payload.empty());
  ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkVelmoraH264, zrpfNV12, 1);
  TZRAcquirePerformance perf = KeyPerf();
  ZRPtr<IZRImage> image = decoder->DecodeFrame(MemOfBytes(payload), rt0, &perf);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetPixelFormat(), SoftwareImageFormat());
  EXPECT_FALSE(image->IsHWImage());
  EXPECT_EQ(image->GetWidth(), 320);
  EXPECT_EQ(image->GetHeight(), 240);
}

TEST(Decoders, RotationsBesideTheFourTurnsTurnNothing) {
  // A rotation value outside rt0..rt270 names no turn: after a quarter turn on the same decoder the picture
  // comes upright and says so, and the next valid turn still works.
  const TOneCore oneCore;
  auto first = [](const char *AStream) { return ReadPackets(AStream).at(0).Data; };
  ZRPtr<IZRImage> makerPicture = PatternImage(zrpfYUY2, 64, 32, 8);
  const ZRPtr<IZRMem> makerFrame =
      CreateVideoEncoder(1, nullptr)->EncodeFrame(makerPicture, 0, frReferencedFrame).CompressedFrame;
  const Bytes maker(static_cast<uint8_t *>(makerFrame->GetMemory()),
                    static_cast<uint8_t *>(makerFrame->GetMemory()) + makerFrame->GetSize());
  struct Case {
    const char *Name;
    std::function<ZRPtr<IZRVideoDecoder>(const Bytes &)> Make;
    Bytes Frame;
    int32_t Width, Height; // upright
  };
  const Case cases[] = {
      {"H264", [](const Bytes &) { return CreateVideoDecoder(dkH264, zrpfYV12, 1); }, first("small.h264"), 64, 48},
      {"MotionJPEG", [](const Bytes &) { return CreateVideoDecoder(dkMJPEG, zrpfYV12, 1); },
       WrappedJPEGBytes(EncodedJPEG(AV_PIX_FMT_YUVJ420P)), 64, 32},
      {"TwoFieldH264", [](const Bytes &) { return CreateVideoDecoder(dkVelmoraH264, zrpfYV12, 1); }, FirstTwoFieldPayload(), 320, 240},
      {"H263", [](const Bytes &) { return CreateVideoDecoder(dkBosch, zrpfYV12, 1); }, first("h263rows480.h263"), 176, 480},
      {"Maker", [](const Bytes &AFrame) { return CreateZRLibFrameDecoder(MemOfBytes(AFrame), zrpfYUY2, 1); }, maker, 64, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    ZRPtr<IZRVideoDecoder> decoder = c.Make(c.Frame);
    ASSERT_TRUE(decoder);
    auto decode = [&](TZRRotationType ARotation) {
      TZRAcquirePerformance perf = KeyPerf();
      return decoder->DecodeFrame(MemOfBytes(c.Frame), ARotation, &perf);
    };
    ZRPtr<IZRImage> turned = decode(rt90);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->GetRotateType(), rt90);
    EXPECT_EQ(turned->GetWidth(), c.Height);
    for (int value : {4, 5, 127, 255}) {
      SCOPED_TRACE(value);
      ZRPtr<IZRImage> upright = decode(TZRRotationType(value));
      ASSERT_TRUE(upright);
      EXPECT_EQ(upright->GetRotateType(), rt0);
      EXPECT_EQ(upright->GetWidth(), c.Width);
      EXPECT_EQ(upright->GetHeight(), c.Height);
    }
    ZRPtr<IZRImage> again = decode(rt270);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetRotateType(), rt270);
    EXPECT_EQ(again->GetWidth(), c.Height);
  }
}

TEST(Decoders, AKeyFrameDecodedAgainGivesTheSamePictureAfterEveryTurn) {
  // The filter graph and scaler a decoder keeps between calls: the same key frame, decoded at a turn, then at
  // another and back, twice and four times in a row, always gives the picture of its turn.
  const TOneCore oneCore;
  const Bytes h264 = ReadPackets("small.h264").at(0).Data;
  for (int32_t scale : {1, 2}) {
    SCOPED_TRACE(scale);
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkH264, zrpfBGRX, scale);
    std::map<int, Bytes> first;
    const TZRRotationType order[] = {rt0, rt90, rt0, rt0, rt90, rt90, rt90, rt90, rt180, rt270, rt0, rt180, rt270};
    for (TZRRotationType rotation : order) {
      TZRAcquirePerformance perf = KeyPerf();
      ZRPtr<IZRImage> image = decoder->DecodeFrame(MemOfBytes(h264), rotation, &perf);
      ASSERT_TRUE(image) << int(rotation);
      EXPECT_EQ(image->GetRotateType(), rotation);
      const Bytes planes = PackedPlanes(image);
      auto [it, added] = first.emplace(int(rotation), planes);
      if (!added) EXPECT_EQ(planes, it->second) << int(rotation);
    }
    EXPECT_NE(first[rt0], first[rt180]);
  }
}

TEST(BoschDecoder, EveryCallInEveryState) {
  // The H.263 decoder keeps the reference picture of its stream between calls: before the first frame, after a
  // key frame, after a frame it refused (no picture: the reference stays), after a damaged frame (a picture,
  // and the pictures after it built on it) and after the next key frame, which resets the stream. Each call is
  // made twice in a row. A picture is named by the frame whose reference picture it equals; "picture" is one
  // of the stream's size that equals none.
  const TOneCore oneCore;
  const std::vector<Packet> p = ReadPackets("h263.h263");
  const std::vector<std::string> sums = ReadFrameMD5("h263.md5");
  ASSERT_EQ(p.size(), 20u);
  ASSERT_TRUE(p[0].Key && p[10].Key && !p[1].Key);
  const Bytes damaged(p[3].Data.begin(), p[3].Data.begin() + p[3].Data.size() / 3);
  const Bytes refused(200, 0x55);
  auto outcome = [&](const ZRPtr<IZRVideoDecoder> &ADecoder, const Bytes &APacket) -> std::string {
    try {
      ZRPtr<IZRImage> image = ADecoder->DecodeFrame(MemOfBytes(APacket), rt0, nullptr);
      if (!image) return "nil";
      const std::string sum = PictureMD5(image);
      for (size_t i = 0; i < sums.size(); ++i)
        if (sums[i] == sum) return "frame " + std::to_string(i);
      return "picture " + std::to_string(image->GetWidth()) + "x" + std::to_string(image->GetHeight());
    } catch (const EZRBoschVideoDecoder &e) {
      return std::string("raises ") + e.what();
    } catch (const std::exception &e) {
      return std::string("other error ") + e.what();
    }
  };
  enum TState { Fresh, AfterKey, AfterRefused, AfterDamaged, AfterReset };
  const char *stateNames[] = {"fresh", "after a key frame", "after a refused frame", "after a damaged frame",
                              "after the next key frame"};
  auto enter = [&](TState AState) {
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkBosch, zrpfYV12, 1);
    std::vector<Bytes> before;
    if (AState != Fresh) before = {p[0].Data, p[1].Data, p[2].Data};
    if (AState == AfterRefused) before.push_back(refused);
    if (AState >= AfterDamaged) before.push_back(damaged);
    if (AState == AfterReset) before.push_back(p[10].Data);
    for (const Bytes &b : before) outcome(decoder, b);
    return decoder;
  };
  const std::string none = "raises Unable to decode video frame", picture = "picture 352x288";
  struct Row {
    TState State;
    const char *Call;
    Bytes Packet;
    std::string First, Second;
  } rows[] = {
      {Fresh, "key frame", p[0].Data, "frame 0", "frame 0"},
      {Fresh, "frame without its reference", p[1].Data, picture, picture},
      {Fresh, "refused frame", refused, none, none},
      {Fresh, "empty frame", {}, none, none},
      {AfterKey, "next frame", p[3].Data, "frame 3", picture},
      {AfterKey, "same key frame", p[0].Data, "frame 0", "frame 0"},
      {AfterKey, "next group's key frame", p[10].Data, "frame 10", "frame 10"},
      {AfterKey, "refused frame", refused, none, none},
      {AfterKey, "empty frame", {}, none, none},
      {AfterRefused, "next frame", p[3].Data, "frame 3", picture},
      {AfterRefused, "refused frame", refused, none, none},
      {AfterRefused, "key frame", p[0].Data, "frame 0", "frame 0"},
      {AfterDamaged, "next frame", p[4].Data, picture, picture},
      {AfterDamaged, "key frame", p[10].Data, "frame 10", "frame 10"},
      {AfterDamaged, "refused frame", refused, none, none},
      {AfterReset, "next frame", p[11].Data, "frame 11", picture},
      {AfterReset, "same key frame", p[10].Data, "frame 10", "frame 10"},
      {AfterReset, "empty frame", {}, none, none},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(stateNames[r.State]) + ", " + r.Call);
    ZRPtr<IZRVideoDecoder> decoder = enter(r.State);
    EXPECT_EQ(outcome(decoder, r.Packet), r.First);
    EXPECT_EQ(outcome(decoder, r.Packet), r.Second);
    // The decoder's own settings stay as they were made.
    EXPECT_EQ(decoder->GetScaleDown(), 1);
    EXPECT_EQ(decoder->GetVideoFormat(), vfBosch);
  }
}

TEST(BoschDecoder, CodesFactorsAndSizesAtTheBoundaries) {
  // Pixel-format codes at and beside the five it delivers, factors at and beyond 1..8, and the frame's announced
  // size at the limit of the picture (each side rounded up to blocks of 64): a code it does not deliver and a
  // picture beyond the frame's size raise; a factor is clamped; every picture has the sides of its factor.
  const TOneCore oneCore;
  const Bytes packet = ReadPackets("small.h263").at(0).Data; // 128 x 96
  const std::string invalidCode = "TZRBoschVideoDecoder.DecodeFrame: Invalid PixelFormat";
  for (int32_t code : {INT32_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255, INT32_MAX}) {
    SCOPED_TRACE(code);
    const bool delivered = code == 1 || code == 2 || code == 4 || code == 5 || code == 8;
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkBosch, code, 1);
    ZRPtr<IZRImage> image;
    EXPECT_EQ(RaisedMessage([&] { image = decoder->DecodeFrame(MemOfBytes(packet), rt0, nullptr); }),
              delivered ? "" : invalidCode);
    if (!delivered) continue;
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), code);
    EXPECT_EQ(image->GetWidth(), 128);
    EXPECT_EQ(image->GetHeight(), 96);
  }
  struct Factor {
    int32_t Asked, Kept, Width, Height;
  } factors[] = {{INT32_MIN, 1, 128, 96}, {-1, 1, 128, 96}, {0, 1, 128, 96}, {1, 1, 128, 96}, {2, 2, 64, 48},
                 {3, 3, 42, 32},          {7, 7, 18, 13},   {8, 8, 16, 12},  {9, 8, 16, 12},  {INT32_MAX, 8, 16, 12}};
  for (const Factor &f : factors) {
    SCOPED_TRACE(f.Asked);
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkBosch, zrpfYV12, f.Asked);
    EXPECT_EQ(decoder->GetScaleDown(), f.Kept);
    ZRPtr<IZRImage> image = decoder->DecodeFrame(MemOfBytes(packet), rt0, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), f.Width);
    EXPECT_EQ(image->GetHeight(), f.Height);
  }
  struct Announced {
    int32_t Width, Height;
    bool Decodes;
  } sizes[] = {{0, 0, true},       {-1, 96, true},   {INT32_MIN, INT32_MIN, true}, {128, 96, true},
               {65, 65, true},     {65, 33, false},  {64, 96, false},  {128, 32, false}, {1, 1, false},
               {INT32_MAX, INT32_MAX, true}};
  ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkBosch, zrpfYV12, 1);
  for (const Announced &a : sizes) {
    SCOPED_TRACE(::testing::Message() << a.Width << "x" << a.Height);
    TZRAcquirePerformance perf = TZRAcquirePerformance::New(vfBosch, SIZE{a.Width, a.Height}, 25, 2, true);
    ZRPtr<IZRImage> image;
    EXPECT_EQ(RaisedMessage([&] { image = decoder->DecodeFrame(MemOfBytes(packet), rt0, &perf); }),
              a.Decodes ? "" : "Unable to decode video frame");
    if (a.Decodes) EXPECT_TRUE(image && image->GetWidth() == 128 && image->GetHeight() == 96);
  }
}

TEST(BoschDecoder, AKeyFrameDecodedAgainGivesTheSamePictureAfterEveryEdit) {
  // The graph, the woven frame and the scaler a decoder keeps between calls: a full-size stacked picture
  // decoded at each turn, after another turn, after a refused frame and after a frame of another size, always
  // gives the picture of its turn.
  const TOneCore oneCore;
  const Bytes packet = ReadPackets("h263split.h263").at(0).Data; // 704 x 576, woven and turned
  const Bytes small = ReadPackets("small.h263").at(0).Data;
  for (TZRPixelFormat format : {zrpfYV12, zrpfYUY2}) {
    SCOPED_TRACE(format);
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(dkBoschSplit, format, 1);
    std::map<int, Bytes> first;
    auto check = [&](TZRRotationType ARotation) {
      ZRPtr<IZRImage> image = decoder->DecodeFrame(MemOfBytes(packet), ARotation, nullptr);
      ASSERT_TRUE(image);
      EXPECT_EQ(image->GetRotateType(), ARotation);
      auto [it, added] = first.emplace(int(ARotation), PackedPlanes(image));
      if (!added) EXPECT_EQ(PackedPlanes(image), it->second) << int(ARotation);
    };
    const TZRRotationType order[] = {rt0, rt90, rt90, rt0, rt0, rt0, rt0, rt270, rt180, rt90};
    for (TZRRotationType rotation : order) check(rotation);
    EXPECT_THROW(decoder->DecodeFrame(MemOfBytes(Bytes(40, 0x55)), rt90, nullptr), EZRBoschVideoDecoder);
    check(rt90);
    EXPECT_TRUE(decoder->DecodeFrame(MemOfBytes(small), rt270, nullptr));
    check(rt90);
    check(rt0);
  }
}

} // namespace f_fmpeg_decoder_test
