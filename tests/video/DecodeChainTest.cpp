// The picture cache and the decode chain of video frames: requests in any order give the pictures of
// sequential decoding, a damaged frame spoils pictures only up to the next key frame, decoders move along the
// chain, and cached pictures are reused, rotated, parked and converted.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "tests/video/VideoFixtures.h"
#include "video/ZRBoschVideoDecoder.h"
#include "video/ZRMPEG4VideoDecoder.h"
#include "video/ZRRotateImage.h"
#include "video/ZRVideoUnits.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace decode_chain_test {
using namespace videotest;

namespace {

struct Stream {
  std::vector<Bytes> Frames;
  std::vector<bool> Keys;
  std::vector<std::string> Sums;
};

// The H.264 fixture as custom frames: 30 frames in groups of 10.
Stream H264Stream() {
  Stream s;
  for (const Packet &p : ReadPackets("h264.h264")) {
    s.Frames.push_back(CustomFrameBytes(vfH264, 320, 240, p.Data));
    s.Keys.push_back(p.Key);
  }
  s.Sums = ReadFrameMD5("h264.md5");
  return s;
}

using WithFFmpegDecoders = ::testing::Test;

// ---- Order of requests -----------------------------------------------------------------------------------------

struct OrderCase {
  const char *Name;
  bool DropReferenceImage;
  // After each request the picture of this many frames back is freed (0: none), so that later requests find
  // reference frames whose pictures are cached while the decoder has moved on past them.
  int FreeBehind;
};

std::ostream &operator<<(std::ostream &os, const OrderCase &c) { return os << c.Name; }

using RequestOrder = ::testing::TestWithParam<OrderCase>;

TEST_P(RequestOrder, RandomOrderGivesTheSequentialPictures) {
  const OrderCase &c = GetParam();
  const Stream s = H264Stream();
  ASSERT_EQ(s.Frames.size(), s.Sums.size());
  std::vector<ZRPtr<IZRVideoFrame>> frames = BuildChain(s.Frames, s.Keys);
  std::vector<size_t> order(frames.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(20240521));
  for (size_t i : order) {
    ZRPtr<IZRImage> image = frames[i]->GetImage(1, zrpfYV12, false, true, c.DropReferenceImage);
    ASSERT_TRUE(image) << "frame " << i;
    EXPECT_EQ(PictureMD5(image), s.Sums[i]) << "frame " << i;
    if (c.FreeBehind > 0 && i >= size_t(c.FreeBehind))
      frames[i - size_t(c.FreeBehind)]->FreeImagesOfFormat(1, zrpfYV12, false, true);
  }
  // And once more in order, now that pictures, decoders and freed slots are scattered along the chains.
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(PictureMD5(frames[i]->GetImage(1, zrpfYV12, false, true, c.DropReferenceImage)), s.Sums[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Chains, RequestOrder,
                         ::testing::Values(OrderCase{"KeepingPictures", false, 0},
                                           OrderCase{"DroppingReferencePictures", true, 0},
                                           OrderCase{"FreeingPicturesBehind", false, 1},
                                           OrderCase{"FreeingPicturesFurtherBehind", false, 3}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(WithFFmpegDecoders, AFrameWhosePictureWasFreedIsDecodedAgain) {
  const Stream s = H264Stream();
  std::vector<ZRPtr<IZRVideoFrame>> frames = BuildChain(s.Frames, s.Keys);
  ASSERT_EQ(PictureMD5(frames[5]->GetImage(1, zrpfYV12, false, true, false)), s.Sums[5]);
  // Frame 4 loses its picture; its reference frame 3 keeps one, but the decoder has moved on to frame 5.
  frames[4]->FreeImagesOfFormat(1, zrpfYV12, false, true);
  EXPECT_EQ(PictureMD5(frames[4]->GetImage(1, zrpfYV12, false, true, false)), s.Sums[4]);
  EXPECT_EQ(PictureMD5(frames[6]->GetImage(1, zrpfYV12, false, true, false)), s.Sums[6]);
}

TEST_F(WithFFmpegDecoders, APictureTheDecoderLeftUnturnedIsNotTurnedBack) {
  // The H.263 decoder leaves a picture below 480 rows unturned when a turn is asked for, and says so in its
  // tag. The same frame asked for upright afterwards is that picture as it is, not one turned back a quarter.
  const std::vector<Packet> packets = ReadPackets("h263.h263");
  ASSERT_FALSE(packets.empty());
  const std::vector<std::string> sums = ReadFrameMD5("h263.md5");
  ChainBuilder builder(rt90);
  ZRPtr<IZRVideoFrame> key = builder.Add(CustomFrameBytes(vfBosch, 352, 288, packets[0].Data), true);
  ZRPtr<IZRImage> asked = key->GetImage(1, zrpfYV12, true, true, false);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->GetRotateType(), rt0);
  ZRPtr<IZRImage> upright = key->GetImage(1, zrpfYV12, false, true, false);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->GetRotateType(), rt0);
  EXPECT_EQ(upright->GetWidth(), 352);
  EXPECT_EQ(PictureMD5(upright), sums[0]);
}

// ---- Damaged frames --------------------------------------------------------------------------------------------

struct DamageCase {
  const char *Name;
  // The damaged frame's payload: cut to a few bytes (the decoder fails), or overwritten in its middle
  // (the decoder conceals and its picture is wrong).
  bool Cut;
};

std::ostream &operator<<(std::ostream &os, const DamageCase &c) { return os << c.Name; }

using DamagedFrame = ::testing::TestWithParam<DamageCase>;

TEST_P(DamagedFrame, SpoilsPicturesOnlyUpToTheNextKeyFrame) {
  Stream s = H264Stream();
  constexpr size_t damaged = 13, nextKey = 20;
  ASSERT_TRUE(s.Keys[nextKey]);
  ASSERT_FALSE(std::any_of(s.Keys.begin() + damaged, s.Keys.begin() + nextKey, [](bool k) { return k; }));
  Bytes &frame = s.Frames[damaged];
  if (GetParam().Cut) {
    frame.resize(16 + 3);
  } else {
    for (size_t i = frame.size() / 3; i < frame.size() * 2 / 3; ++i) frame[i] = uint8_t(frame[i] * 7 + 13);
  }

  TDebugLog log;
  ChainBuilder builder;
  for (size_t i = 0; i < s.Frames.size(); ++i) {
    ZRPtr<IZRVideoFrame> f = builder.Add(s.Frames[i], s.Keys[i]);
    ZRPtr<IZRImage> image;
    const std::string error = RaisedMessage([&] { image = f->GetImage(1, zrpfYV12, false, true, true); });
    if (i < damaged || i >= nextKey) {
      EXPECT_EQ(error, "") << "frame " << i;
      ASSERT_TRUE(image) << "frame " << i;
      EXPECT_EQ(PictureMD5(image), s.Sums[i]) << "frame " << i;
    } else if (GetParam().Cut) {
      // The damaged frame fails, and every frame decoded on top of it fails with it.
      EXPECT_NE(error, "") << "frame " << i;
      if (i > damaged) {
        EXPECT_EQ(error, "Unable to decode videoframe") << "frame " << i;
      }
    } else if (error.empty()) {
      EXPECT_NE(PictureMD5(image), s.Sums[i]) << "frame " << i;
    }
  }
  if (GetParam().Cut) {
    // One line per failed frame, with its time in brackets and the error.
    const std::vector<std::string> lines = log.Ending(", Unable to decode videoframe");
    EXPECT_EQ(lines.size(), nextKey - damaged - 1);
    for (const std::string &line : lines) EXPECT_NE(line.find("ExFrameTime = ["), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, DamagedFrame,
                         ::testing::Values(DamageCase{"Cut", true}, DamageCase{"Overwritten", false}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(WithFFmpegDecoders, APictureLargerThanItsHeaderIsRefusedAndTheFrameKeepsItsRecords) {
  // A key frame whose header announces 64 x 48 over the stream's 320 x 240 picture, and a frame in the second
  // group that carries a 1920 x 1080 picture under the stream's header: each fails with the decoder's error,
  // the frames on top of it fail as on top of damage, and the next key frame decodes. The refused key frame
  // keeps its metadata record.
  Stream s = H264Stream();
  const Packet hd = ReadPackets("hd.h264").at(0);
  constexpr size_t hostileKey = 0, hostileOther = 13, nextKey = 20;
  ASSERT_TRUE(s.Keys[10] && s.Keys[nextKey] && !s.Keys[hostileOther]);
  s.Frames[hostileKey] = CustomFrameBytes(vfH264, 64, 48, ReadPackets("h264.h264").at(0).Data);
  s.Frames[hostileOther] = CustomFrameBytes(vfH264, 320, 240, hd.Data);
  const TGUID detector = TGUID::Parse("{7D0B3E6A-1C52-4F4B-9E3A-2B8F5C6D7E81}");
  ZRPtr<IZRData> meta = NewZRData();
  meta->WriteZRData(GUIDToAnsiString(detector))->WriteInteger("Objects", 2);

  ChainBuilder builder;
  for (size_t i = 0; i < s.Frames.size(); ++i) {
    ZRPtr<IZRVideoFrame> f = builder.Add(s.Frames[i], s.Keys[i], true, i == hostileKey ? meta : nullptr);
    ZRPtr<IZRImage> image;
    std::string error;
    try {
      image = f->GetImage(1, zrpfYV12, false, true, true);
    } catch (const EZRVideoDecoderUnableToDecodeFrame &e) {
      error = std::string("decoder: ") + e.what();
    } catch (const std::exception &e) {
      error = e.what();
    }
    if (i == hostileKey || i == hostileOther) {
      EXPECT_EQ(error, "decoder: Unable to decode video frame") << "frame " << i;
    } else if (i < 10 || (i > hostileOther && i < nextKey)) {
      EXPECT_EQ(error, "Unable to decode videoframe") << "frame " << i;
    } else {
      EXPECT_EQ(error, "") << "frame " << i;
      ASSERT_TRUE(image) << "frame " << i;
      EXPECT_EQ(PictureMD5(image), s.Sums[i]) << "frame " << i;
    }
    if (i == hostileKey) {
      TZRVideoFrameMotionInfos infos = f->GetMotionInfos();
      ASSERT_EQ(infos.MotionInfoCount(), 1);
      ZRPtr<IZRData> kept = infos.GetMotionInfoData(detector);
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->ReadInteger("Objects", 0), 2);
      EXPECT_EQ(f->GetOriginalWidth(), 64);
    }
  }
}

// ---- Maker frames that build on their predecessor ----------------------------------------------------------------

// Maker frames of APictures in ALayers layers: of format 7 a key frame every AGOPSize frames and delta frames each
// against the picture before it; of format 1 key frames only.
std::vector<ZRPtr<IZRMem>> EncodeMakerFrames(const std::vector<ZRPtr<IZRImage>> &APictures, int32_t ALayers,
                                             int32_t AFormat = vfZRLibQVD, int32_t AGOPSize = 100) {
  TCZREncoder encoder = zrlib_encoder_create(AFormat);
  ZRPtr<IZRData> config = NewZRData();
  config->WriteInteger("Layers", ALayers);
  config->WriteInteger("GOPSize", AGOPSize);
  ZRPtr<IZRMem> configMem = config->SaveToZRMem();
  zrlib_encoder_config(encoder, configMem->GetMemBuffer());
  std::vector<ZRPtr<IZRMem>> frames;
  for (const ZRPtr<IZRImage> &picture : APictures) {
    ZRPtr<IZRMem> frame = NewZRMem();
    zrlib_encoder_process(encoder, static_cast<IZRMem *>(frame.Get()), &ZRMemWriteCallback, picture->GetCZRImage(), 1);
    frames.push_back(frame);
  }
  zrlib_encoder_destroy(&encoder);
  return frames;
}

std::vector<ZRPtr<IZRMem>> EncodeDeltaChain(const std::vector<ZRPtr<IZRImage>> &APictures, int32_t ALayers) {
  return EncodeMakerFrames(APictures, ALayers);
}

// Builds the frames of a maker stream in order, as the codec's parser does: a key frame is given the last
// reference frame before it. Each frame is sent as its first APresent layers.
class MakerStream {
public:
  ZRPtr<IZRVideoFrame> Add(const ZRPtr<IZRMem> &AFrame, bool AKey, int32_t APresent) {
    ZRPtr<IZRData> record = NewZRData();
    record->WriteBoolean("KeyFrame", AKey);
    record->WriteBoolean("ReferenceFrame", true);
    ZRPtr<IZRData> layers = record->WriteZRData("Layers");
    TZRMemArray all = DecomposeToLayers(AFrame);
    for (int32_t l = 0; l < APresent; ++l) layers->AddZRMem(all[size_t(l)]);
    TGUID site, camera;
    ZRPtr<IZRVideoFrame> previous = AKey ? FTable.GetLastReferenceFrameForTemporalID(0) : nullptr;
    ZRPtr<IZRVideoFrame> frame = CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, &FTable, 0, -1,
                                                            false, 0, 0, 0, previous);
    FTable.SetReferenceFrame(frame);
    return frame;
  }

private:
  TZRLastReferenceFramesForTemporalIDs FTable;
};

// Frames of the chain with only the first APresent layers of each sent.
std::vector<ZRPtr<IZRVideoFrame>> LayeredChain(const std::vector<ZRPtr<IZRMem>> &AFrames, int32_t APresent) {
  std::vector<ZRPtr<IZRVideoFrame>> chain;
  MakerStream stream;
  for (size_t i = 0; i < AFrames.size(); ++i) chain.push_back(stream.Add(AFrames[i], i == 0, APresent));
  return chain;
}

TEST(MakerChain, RandomOrderGivesTheSourcePictures) {
  std::vector<ZRPtr<IZRImage>> pictures;
  for (uint32_t i = 0; i < 8; ++i) pictures.push_back(PatternImage(zrpfYUY2, 64, 32, 70 + i));
  const std::vector<ZRPtr<IZRMem>> encoded = EncodeDeltaChain(pictures, 1);
  std::vector<ZRPtr<IZRVideoFrame>> frames = LayeredChain(encoded, 1);
  for (size_t i : {5u, 2u, 7u, 0u, 6u, 1u, 3u, 4u}) {
    ZRPtr<IZRImage> image = frames[i]->GetImage(1, zrpfYUY2, false, true, false);
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(PackedPlanes(image), PackedPlanes(pictures[i])) << i;
  }
}

TEST(MakerChain, RepeatedRequestsGiveTheSamePicture) {
  // Each kind of request, made once, twice and four times in a row, and again after each kind of edit of the
  // cache, gives the same picture: what one call leaves behind (a decoder moved on, a turned copy, a parked
  // copy, a freed slot) never changes what the next call sees.
  std::vector<ZRPtr<IZRImage>> pictures;
  for (uint32_t i = 0; i < 4; ++i) pictures.push_back(PatternImage(zrpfYUY2, 64, 32, 120 + i));
  const std::vector<ZRPtr<IZRMem>> encoded = EncodeDeltaChain(pictures, 1);
  ChainBuilder builder(rt90);
  std::vector<ZRPtr<IZRVideoFrame>> frames;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const auto *p = static_cast<const uint8_t *>(encoded[i]->GetMemory());
    frames.push_back(builder.Add(Bytes(p, p + encoded[i]->GetSize()), i == 0));
  }
  ZRPtr<IZRVideoFrame> frame = frames[2];
  const Bytes upright = PackedPlanes(pictures[2]);
  const Bytes turned = PackedPlanes(RotateImage(pictures[2], rt90));
  // The library's own half-size picture, as the first request gets it.
  Bytes half;
  struct Request {
    const char *Name;
    std::function<ZRPtr<IZRImage>()> Ask;
    const Bytes *Expected;
  };
  TZRImageRequest toBGRX = MakeImageRequest(1, zrpfYUY2, false, true, false, -1);
  toBGRX.TargetPixelFormat = zrpfBGRX;
  const Bytes bgrx = PackedPlanes(MakeZR<IZRImage, TZRImage>(pictures[2], zrpfBGRX));
  const Request requests[] = {
      {"upright", [&] { return frame->GetImage(1, zrpfYUY2, false, true, false); }, &upright},
      {"turned", [&] { return frame->GetImage(1, zrpfYUY2, true, true, false); }, &turned},
      {"level 2", [&] { return frame->GetImage(2, zrpfYUY2, false, true, false); }, &half},
      {"final BGRX", [&] { return frame->GetImageByRequest(toBGRX, nullptr); }, &bgrx},
  };
  const std::pair<const char *, std::function<void()>> edits[] = {
      {"nothing", [] {}},
      {"free this frame's pictures", [&] { frame->FreeImagesOfFormat(1, zrpfYUY2, false, false); }},
      {"free the chain and its decoders", [&] { frame->FreeImagesAllLevelsOfFormat(zrpfYUY2, true); }},
      {"ask the next frame", [&] { frames[3]->GetImage(1, zrpfYUY2, false, true, true); }},
      {"park the pictures", [&] {
         for (auto &f : frames) f->AddFlags(FrameFlags({vffUseMMF, vffPreDecompress}));
         frames[0]->SetGOPSize(8);
         frame->FreeImagesAllLevelsOfFormat(zrpfYUY2, true);
       }},
  };
  for (const auto &[editName, edit] : edits)
    for (const Request &request : requests) {
      SCOPED_TRACE(::testing::Message() << request.Name << " after: " << editName);
      edit();
      for (int n = 1; n <= 4; ++n) {
        ZRPtr<IZRImage> image = request.Ask();
        ASSERT_TRUE(image) << n;
        if (request.Expected->empty()) {
          EXPECT_EQ(image->GetWidth(), 32);
          half = PackedPlanes(image);
        }
        EXPECT_EQ(PackedPlanes(image), *request.Expected) << n;
      }
    }
  // Freeing with the chain frees the pictures of the frames behind this one; without it, only its own.
  for (bool recursive : {false, true}) {
    for (auto &f : frames) ASSERT_TRUE(f->GetImage(1, zrpfYUY2, false, true, false));
    frame->FreeImagesOfFormat(1, zrpfYUY2, recursive, false);
    EXPECT_FALSE(frame->FindCachedImage(zrpfYUY2, false));
    EXPECT_EQ(!frames[0]->FindCachedImage(zrpfYUY2, false), recursive);
    EXPECT_EQ(!frames[1]->FindCachedImage(zrpfYUY2, false), recursive);
    EXPECT_TRUE(frames[3]->FindCachedImage(zrpfYUY2, false));
  }
  // The derived sizes do not move either.
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(frame->GetRotatedWidth(), 32);
    EXPECT_EQ(frame->GetOriginalWidth(), 64);
  }
}

TEST(MakerChain, PicturesForASizeOrWidthOfFramesSentAsLayers) {
  std::vector<ZRPtr<IZRImage>> pictures;
  for (uint32_t i = 0; i < 2; ++i) pictures.push_back(PatternImage(zrpfYUY2, 64, 32, 50 + i));
  const std::vector<ZRPtr<IZRMem>> encoded = EncodeDeltaChain(pictures, 1);
  // Fresh frames whose block has not been put together from their layers yet.
  std::vector<ZRPtr<IZRVideoFrame>> frames = LayeredChain(encoded, 1);
  ZRPtr<IZRImage> key = frames[0]->GetImageForWidth(0, zrpfYUY2, false);
  ASSERT_TRUE(key);
  EXPECT_EQ(PackedPlanes(key), PackedPlanes(pictures[0]));
  frames = LayeredChain(encoded, 1);
  ZRPtr<IZRImage> delta = frames[1]->GetImageForSize(SIZE{64, 32}, zrpfYUY2, false);
  ASSERT_TRUE(delta);
  EXPECT_EQ(PackedPlanes(delta), PackedPlanes(pictures[1]));
}

TEST(MakerChain, RebuiltReferenceDecoderMatchesTheKeyFramePath) {
  std::vector<ZRPtr<IZRImage>> pictures;
  for (uint32_t i = 0; i < 4; ++i) pictures.push_back(PatternImage(zrpfYUY2, 128, 64, 90 + i));
  const std::vector<ZRPtr<IZRMem>> encoded = EncodeDeltaChain(pictures, 3);
  // Two of three layers: pictures of half size, at levels 1 and 2.
  std::vector<ZRPtr<IZRVideoFrame>> frames = LayeredChain(encoded, 2);
  ASSERT_EQ(frames[0]->GetMaxScaleDown(), 2);
  ASSERT_EQ(frames[0]->GetOriginalWidth(), 64);
  std::vector<Bytes> sequential;
  for (size_t i = 0; i < 4; ++i) {
    ZRPtr<IZRImage> image = frames[i]->GetImage(1, zrpfYUY2, false, true, false);
    ASSERT_TRUE(image) << i;
    sequential.push_back(PackedPlanes(image));
  }
  // The key frame's decoder, now at the end of the chain: the level times the missing layers.
  const int32_t keyFactor = frames[3]->GetDecoder(zrpfYUY2, 0, false)->GetScaleDown();
  EXPECT_EQ(keyFactor, 2);

  // Frame 2 loses its picture while the decoder sits at frame 3: its reference frame's picture becomes the
  // base of a rebuilt decoder, made with the same factor as a key frame's.
  frames[2]->FreeImagesOfFormat(1, zrpfYUY2, false, true);
  const ZRPtr<IZRImage> base = frames[1]->FindCachedImage(zrpfYUY2, false);
  ZRPtr<IZRImage> again = frames[2]->GetImage(1, zrpfYUY2, false, true, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(PackedPlanes(again), sequential[2]);
  // The reference frame kept its picture: it was not decoded again along the chain.
  EXPECT_EQ(frames[1]->FindCachedImage(zrpfYUY2, false), base);
  ZRPtr<IZRVideoDecoder> rebuilt = frames[2]->GetDecoder(zrpfYUY2, 0, false);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->GetScaleDown(), keyFactor);

  // In reverse playback the reference frame may answer a finer picture; the base of the rebuilt decoder must
  // still be the picture of the level asked for.
  frames[3]->FreeImagesAllLevelsOfFormat(zrpfYUY2, false);
  frames[3]->AddFlags(FrameFlags({vffReversePlayback}));
  ZRPtr<IZRImage> half = frames[3]->GetImage(2, zrpfYUY2, false, true, false);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->GetWidth(), 32);
  EXPECT_EQ(half->GetHeight(), 16);
  std::vector<ZRPtr<IZRVideoFrame>> fresh = LayeredChain(encoded, 2);
  ZRPtr<IZRImage> expected;
  for (size_t i = 0; i < 4; ++i) expected = fresh[i]->GetImage(2, zrpfYUY2, false, true, false);
  ASSERT_TRUE(expected);
  EXPECT_EQ(PackedPlanes(half), PackedPlanes(expected));
}

// A maker stream keeps one decoder across its key frames, as an ffmpeg stream does; a key frame of another format,
// or sent with fewer layers (its decoder scales down by another factor), gets a decoder of its own. Each group
// holds a key frame and, of format 7, two delta frames; every frame of format 1 is a key frame.
struct KeyFrameCase {
  const char *Name;
  int32_t SecondFormat, SecondPresent;
  bool SameDecoder;
};

std::ostream &operator<<(std::ostream &os, const KeyFrameCase &c) { return os << c.Name; }

using MakerKeyFrames = ::testing::TestWithParam<KeyFrameCase>;

TEST_P(MakerKeyFrames, AKeyFrameTakesTheStreamsDecoderOver) {
  const KeyFrameCase &c = GetParam();
  std::vector<ZRPtr<IZRImage>> pictures;
  for (uint32_t i = 0; i < 12; ++i) pictures.push_back(PatternImage(zrpfYUY2, 64, 32, 30 + i));
  const std::vector<ZRPtr<IZRImage>> first(pictures.begin(), pictures.begin() + 6);
  const std::vector<ZRPtr<IZRImage>> second(pictures.begin() + 6, pictures.end());
  // Two groups of the first format, all layers sent, then two of the second.
  std::vector<ZRPtr<IZRMem>> encoded = EncodeMakerFrames(first, 2, vfZRLibQVD, 3);
  for (const ZRPtr<IZRMem> &f : EncodeMakerFrames(second, 2, c.SecondFormat, 3)) encoded.push_back(f);

  MakerStream stream;
  // The decoder of each half's key frames, held so that none is freed and another made at its address.
  std::vector<ZRPtr<IZRVideoDecoder>> keyDecoders[2];
  for (size_t i = 0; i < encoded.size(); ++i) {
    const size_t half = i < first.size() ? 0 : 1;
    const int32_t format = half == 0 ? vfZRLibQVD : c.SecondFormat;
    const bool key = format == ZRLIB_FORMAT_LAYERED || i % 3 == 0;
    const int32_t present = half == 0 ? 2 : c.SecondPresent;
    ZRPtr<IZRVideoFrame> frame = stream.Add(encoded[i], key, present);
    ZRPtr<IZRImage> image = frame->GetImage(1, zrpfYUY2, false, true, false);
    ASSERT_TRUE(image) << i;
    if (present == 2) {
      EXPECT_EQ(PackedPlanes(image), PackedPlanes(pictures[i])) << i;
    } else {
      EXPECT_EQ(image->GetWidth(), 32) << i;
      EXPECT_EQ(image->GetHeight(), 16) << i;
    }
    if (key) keyDecoders[half].push_back(frame->GetDecoder(zrpfYUY2, 0, false));
  }
  for (const auto &decoders : keyDecoders) {
    ASSERT_GE(decoders.size(), 2u);
    for (const ZRPtr<IZRVideoDecoder> &d : decoders) EXPECT_EQ(d.Get(), decoders.front().Get());
  }
  EXPECT_EQ(keyDecoders[0].front().Get() == keyDecoders[1].front().Get(), c.SameDecoder);
}

INSTANTIATE_TEST_SUITE_P(Streams, MakerKeyFrames,
                         ::testing::Values(KeyFrameCase{"SameFormat", vfZRLibQVD, 2, true},
                                           KeyFrameCase{"IntraOnlyFormat", ZRLIB_FORMAT_LAYERED, 2, false},
                                           KeyFrameCase{"FewerLayersSent", vfZRLibQVD, 1, false}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// ---- Levels, cache and decoders, with a stand-in decoder ---------------------------------------------------------

// A decoder that makes YUY2 pictures of the header's size divided by its factor and records what it was given.
struct FakeLog {
  int Created = 0;
  std::vector<bool> KeyFlags;
  std::vector<int32_t> Scales;
  std::vector<double> FPS, Mbps;
  std::function<void()> During;
  uint8_t DuringSeed = 0;
  std::vector<const void *> Called; // the decoder of each call, in order
  std::function<void()> OnDestroy;  // runs once, when a decoder goes
};
FakeLog gFake;

class TCountingDecoder : public TInterfacedObject, public virtual IZRVideoDecoder {
public:
  TCountingDecoder(int32_t APixelFormat, int32_t AScaleDown)
      : FPixelFormat(APixelFormat), FScaleDown(AScaleDown < 1 ? 1 : AScaleDown) {
    ++gFake.Created;
    gFake.Scales.push_back(AScaleDown);
  }
  ~TCountingDecoder() override {
    if (gFake.OnDestroy) std::exchange(gFake.OnDestroy, nullptr)();
  }
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVideoDecoder)
  TZRVideoFormat GetVideoFormat() override { return vfMPEG4; }
  int32_t GetScaleDown() override { return FScaleDown; }
  void SetTargetDirectXAdapter(int32_t) override {}
  ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                              PZRAcquirePerformance APerfData) override {
    const uint8_t seed = Mem && Mem->GetSize() > 0 ? static_cast<uint8_t *>(Mem->GetMemory())[0] : 0;
    // A test's callee runs once, while the decoder of that frame decodes.
    gFake.Called.push_back(this);
    if (gFake.During && seed == gFake.DuringSeed) std::exchange(gFake.During, nullptr)();
    gFake.KeyFlags.push_back(APerfData != nullptr && APerfData->KeyFrame);
    if (APerfData != nullptr) {
      gFake.FPS.push_back(APerfData->FPS);
      gFake.Mbps.push_back(APerfData->BandWidthMbps);
    }
    ZRPtr<IZRImage> image = PatternImage(FPixelFormat, 64 / FScaleDown / 2 * 2, 32 / FScaleDown / 2 * 2, seed);
    image->SetRotateType(ARotateType);
    return image;
  }

private:
  int32_t FPixelFormat;
  int32_t FScaleDown;
};

ZRPtr<IZRVideoDecoder> MakeCounting(const TZRVideoDecoderDescriptor &, const AVCodec *, int32_t APixelFormat,
                                     int32_t AScaleDown) {
  return MakeZR<IZRVideoDecoder, TCountingDecoder>(APixelFormat, AScaleDown);
}

// The MPEG-4 kind, its decoders counting.
const TZRVideoDecoderDescriptor CountingMPEG4{dkMPEG4, "Counting", vfMPEG4, "mpeg4", &MakeCounting,
                                              TZRVideoDecoderFlags::None};

class WithCountingDecoder : public ::testing::Test {
protected:
  void SetUp() override {
    gFake = FakeLog{};
    RegisterVideoDecoder(CountingMPEG4, nullptr);
  }
  void TearDown() override { RegisterVideoDecoders(); }

  static Bytes Frame(uint8_t ASeed, int32_t AWidth = 64, int32_t AHeight = 32) {
    return CustomFrameBytes(vfMPEG4, AWidth, AHeight, Bytes(8, ASeed));
  }

  // A key frame and two frames that build on it (seeds 1 to 3), made through ATable, which is left empty.
  struct TThreeFrames {
    ZRPtr<IZRVideoFrame> Key, Middle, Last;
  };
  static TThreeFrames ThreeFrameChain(TZRLastReferenceFramesForTemporalIDs &ATable) {
    auto add = [&](uint8_t ASeed, bool AKey) {
      TGUID site, camera;
      ZRPtr<IZRVideoFrame> f = CreateVideoFrameFromZRData(GetVideoFramePool(), FrameRecord(Frame(ASeed), AKey, ASeed),
                                                          site, camera, &ATable, 0, ASeed - 1, false, 0, 0, 0, nullptr);
      ATable.SetReferenceFrame(f);
      return f;
    };
    TThreeFrames chain;
    chain.Key = add(1, true);
    chain.Middle = add(2, false);
    chain.Last = add(3, false);
    ATable.Clear();
    return chain;
  }
};

TEST_F(WithCountingDecoder, TheChainWalkSurvivesWhatItsDecodersDo) {
  // Decoding the last frame of key, middle and last walks the chain down and calls each frame's decoder. While
  // the middle frame's decoder runs, it (a) frees the pictures and decoders of the frames below and beside it,
  // (b) takes its own kind out of the registry, (c) drops the last reference to the frame that walks, or (d)
  // adds a decoder to the frame it decodes. The walk reads nothing freed (the address sanitizer), makes no
  // decoder of a kind that is gone, and ends with the last frame's picture.
  enum TAct { FreeOthers, UnregisterItself, DropTheWalker, AddAnEntry };
  for (TAct act : {FreeOthers, UnregisterItself, DropTheWalker, AddAnEntry}) {
    SCOPED_TRACE(int(act));
    gFake = FakeLog{};
    RegisterVideoDecoder(CountingMPEG4, nullptr);
    TZRLastReferenceFramesForTemporalIDs table;
    TThreeFrames chain = ThreeFrameChain(table);
    ZRPtr<IZRVideoFrame> key = std::move(chain.Key), middle = std::move(chain.Middle), walker = std::move(chain.Last);
    IZRVideoFrame *walking = walker.Get();
    int createdBefore = 0;
    ZRPtr<IZRVideoDecoder> removed;
    size_t removedAt = 0;
    gFake.DuringSeed = 2;
    switch (act) {
    case FreeOthers:
      gFake.During = [&] {
        // The running decoder is held, so that no other decoder is made at its address.
        removed = middle->GetDecoder(zrpfYUY2, 0, false);
        removedAt = gFake.Called.size();
        key->FreeImagesAllLevels({zrpfYUY2}, false);
        middle->FreeImagesAllLevels({zrpfYUY2}, true);
      };
      break;
    case UnregisterItself:
      gFake.During = [&] {
        UnregisterVideoDecoder(dkMPEG4);
        createdBefore = gFake.Created;
      };
      break;
    case DropTheWalker:
      gFake.During = [&] {
        key = nullptr;
        middle = nullptr;
        walker = nullptr;
      };
      break;
    case AddAnEntry:
      gFake.During = [&] { EXPECT_TRUE(middle->GetImage(1, zrpfBGRX, false, true, false)); };
      break;
    }
    ZRPtr<IZRImage> picture = walking->GetImage(1, zrpfYUY2, false, true, false);
    EXPECT_FALSE(gFake.During) << "the callee ran";
    EXPECT_TRUE(picture);
    if (act == FreeOthers) {
      ASSERT_TRUE(removed);
      EXPECT_EQ(std::count(gFake.Called.begin() + std::ptrdiff_t(removedAt), gFake.Called.end(),
                           static_cast<const void *>(dynamic_cast<TCountingDecoder *>(removed.Get()))),
                0)
          << "the removed decoder was called again";
    }
    if (act == UnregisterItself) {
      EXPECT_EQ(gFake.Created, createdBefore) << "a decoder of a kind that is gone";
    }
    if (act == AddAnEntry) {
      EXPECT_TRUE(middle->FindCachedImage(zrpfBGRX, false));
    }
  }
}

TEST_F(WithCountingDecoder, FreeingTheChainSurvivesWhatAFreedDecoderDoes) {
  // Freeing the pictures and decoders of a chain walks it from the last frame down to the key frame. When the
  // first decoder goes, it (a) frees another frame's pictures, (b) frees its own frame's again, (c) drops the
  // last reference to the frame that walks, or (d) adds a picture and decoder to a frame of the chain. The
  // walk reads nothing freed, and every frame it passed has no picture of the format left.
  enum TAct { FreeAnother, FreeItsOwn, DropTheWalker, AddAnEntry };
  for (TAct act : {FreeAnother, FreeItsOwn, DropTheWalker, AddAnEntry}) {
    SCOPED_TRACE(int(act));
    gFake = FakeLog{};
    TZRLastReferenceFramesForTemporalIDs table;
    TThreeFrames chain = ThreeFrameChain(table);
    ZRPtr<IZRVideoFrame> key = std::move(chain.Key), middle = std::move(chain.Middle), walker = std::move(chain.Last);
    ASSERT_TRUE(walker->GetImage(1, zrpfYUY2, false, true, false));
    ASSERT_TRUE(walker->GetImage(1, zrpfBGRX, false, true, false));
    IZRVideoFrame *walking = walker.Get();
    switch (act) {
    case FreeAnother: gFake.OnDestroy = [&] { key->FreeImagesAllLevels({zrpfBGRX}, false); }; break;
    case FreeItsOwn: gFake.OnDestroy = [&] { walker->FreeImagesAllLevels({zrpfYUY2, zrpfBGRX}, false); }; break;
    case DropTheWalker:
      gFake.OnDestroy = [&] {
        key = nullptr;
        middle = nullptr;
        walker = nullptr;
      };
      break;
    case AddAnEntry: gFake.OnDestroy = [&] { EXPECT_TRUE(middle->GetImage(1, zrpfBGRX, false, true, false)); }; break;
    }
    walking->FreeImagesAllLevels({zrpfYUY2}, true);
    EXPECT_FALSE(gFake.OnDestroy) << "the callee ran";
    for (const ZRPtr<IZRVideoFrame> &f : {key, middle, walker})
      if (f) {
        EXPECT_FALSE(f->FindCachedImage(zrpfYUY2, false));
      }
    if (act == AddAnEntry) {
      EXPECT_TRUE(middle->FindCachedImage(zrpfBGRX, false));
    }
  }
}

TEST_F(WithCountingDecoder, LevelsMapToFourCachedScales) {
  ChainBuilder builder;
  ZRPtr<IZRVideoFrame> key = builder.Add(Frame(1), true);
  // Level 3 is served at level 2, the level of its slot, which then serves level 2 as well.
  ZRPtr<IZRImage> three = key->GetImage(3, zrpfYUY2, false, true, false);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->GetWidth(), 32);
  EXPECT_EQ(key->GetImage(2, zrpfYUY2, false, true, false), three);
  // Above the frame's largest level the largest is served.
  ZRPtr<IZRImage> sixteen = key->GetImage(16, zrpfYUY2, false, true, false);
  EXPECT_EQ(sixteen->GetWidth(), 8);
  EXPECT_EQ(key->GetImage(8, zrpfYUY2, false, true, false), sixteen);
  EXPECT_EQ(gFake.Created, 2);
  EXPECT_EQ(gFake.Scales, (std::vector<int32_t>{2, 8}));

  // Without an exact scale a finer cached picture will do, and nothing is decoded.
  ZRPtr<IZRVideoFrame> other = builder.Add(Frame(2), true);
  ZRPtr<IZRImage> full = other->GetImage(1, zrpfYUY2, false, true, false);
  EXPECT_EQ(other->GetImage(4, zrpfYUY2, false, false, false), full);
  EXPECT_EQ(gFake.KeyFlags.size(), 3u);
  EXPECT_EQ(other->FindCachedImage(zrpfYUY2, false), full);
  EXPECT_EQ(other->FindCachedImageOfFormats({zrpfBGRX, zrpfYUY2}, false), full);
  EXPECT_FALSE(other->FindCachedImage(zrpfBGRX, false));
  // Within a level the formats are tried in the order listed.
  ZRPtr<IZRImage> bgrx = other->GetImage(1, zrpfBGRX, false, true, false);
  ASSERT_TRUE(bgrx);
  EXPECT_EQ(other->FindCachedImageOfFormats({zrpfBGRX, zrpfYUY2}, false), bgrx);
  EXPECT_EQ(other->FindCachedImageOfFormats({zrpfYUY2, zrpfBGRX}, false), full);
}

TEST_F(WithCountingDecoder, FreeingReferencePicturesStopsAtAHigherLayer) {
  // A reference frame frees its reference frame's pictures only when that frame is of its own layer or a
  // higher one; a frame nothing builds on frees its own.
  for (int32_t layer : {0, 1}) {
    SCOPED_TRACE(layer);
    TZRLastReferenceFramesForTemporalIDs table;
    auto add = [&](uint8_t ASeed, bool AKey, bool AReference, int32_t ALayer) {
      ZRPtr<IZRData> record = FrameRecord(Frame(ASeed), AKey, ASeed, 0, AReference);
      record->WriteInteger("TemporalID", ALayer);
      TGUID site, camera;
      ZRPtr<IZRVideoFrame> f =
          CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, &table, 0, -1, true, 0, 0, 0, nullptr);
      table.SetReferenceFrame(f);
      return f;
    };
    ZRPtr<IZRVideoFrame> key = add(1, true, true, 0);
    ZRPtr<IZRVideoFrame> reference = add(2, false, true, layer);
    ZRPtr<IZRVideoFrame> leaf = add(3, false, false, layer);
    ASSERT_TRUE(leaf->GetImage(1, zrpfYUY2, false, true, false));
    ASSERT_TRUE(key->FindCachedImage(zrpfYUY2, false));
    reference->FreeReferenceImages({zrpfYUY2});
    EXPECT_EQ(!key->FindCachedImage(zrpfYUY2, false), layer == 0);
    EXPECT_TRUE(reference->FindCachedImage(zrpfYUY2, false));
    leaf->FreeReferenceImages({zrpfYUY2});
    EXPECT_FALSE(leaf->FindCachedImage(zrpfYUY2, false));
  }
}

TEST_F(WithCountingDecoder, DecodersMoveAlongTheChain) {
  ChainBuilder builder;
  ZRPtr<IZRVideoFrame> key = builder.Add(Frame(1), true);
  ZRPtr<IZRVideoFrame> first = builder.Add(Frame(2), false);
  ZRPtr<IZRVideoFrame> second = builder.Add(Frame(3), false);
  ASSERT_TRUE(second->GetImage(1, zrpfYUY2, false, true, false));
  // The whole chain was decoded, with one decoder, which now belongs to the last frame.
  EXPECT_EQ(gFake.Created, 1);
  EXPECT_EQ(gFake.KeyFlags, (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(key->FindCachedImage(zrpfYUY2, false));
  EXPECT_TRUE(first->FindCachedImage(zrpfYUY2, false));
  auto owns = [](const ZRPtr<IZRVideoFrame> &F) {
    return static_cast<bool>(TZRVideoFrame::FromInterface(F.Get())->Data().FDecoders[zrpfYUY2 + 1][0]);
  };
  EXPECT_FALSE(owns(key));
  EXPECT_FALSE(owns(first));
  EXPECT_TRUE(owns(second));

  // A frame nothing is decoded on top of borrows the decoder, and says it is no key frame even right after
  // the key frame.
  ChainBuilder other;
  ZRPtr<IZRVideoFrame> otherKey = other.Add(Frame(4), true);
  ZRPtr<IZRVideoFrame> leaf = other.Add(Frame(5), false, false);
  gFake.KeyFlags.clear();
  ASSERT_TRUE(leaf->GetImage(1, zrpfYUY2, false, true, false));
  EXPECT_EQ(gFake.KeyFlags, (std::vector<bool>{true, false}));
  EXPECT_TRUE(owns(otherKey));
  EXPECT_FALSE(owns(leaf));

  // With DropReferenceImage the reference frames' pictures and decoders go as the chain moves on.
  ChainBuilder dropping;
  ZRPtr<IZRVideoFrame> k = dropping.Add(Frame(6), true);
  ZRPtr<IZRVideoFrame> a = dropping.Add(Frame(7), false);
  ZRPtr<IZRVideoFrame> b = dropping.Add(Frame(8), false);
  ASSERT_TRUE(b->GetImage(1, zrpfYUY2, false, true, true));
  EXPECT_FALSE(k->FindCachedImage(zrpfYUY2, false));
  EXPECT_FALSE(a->FindCachedImage(zrpfYUY2, false));
  EXPECT_TRUE(b->FindCachedImage(zrpfYUY2, false));
  b->FreeReferenceImages({zrpfYUY2});
  EXPECT_TRUE(b->FindCachedImage(zrpfYUY2, false));
  leaf->FreeReferenceImages({zrpfYUY2});
  EXPECT_FALSE(leaf->FindCachedImage(zrpfYUY2, false));
}

// A key frame takes the decoder of the frames before it over, also when the picture size changes.
TEST_F(WithCountingDecoder, AKeyFrameTakesTheDecoderOver) {
  // Each frame is decoded as it comes, as in a playing stream: a key frame names the frames before it as the
  // donor of their decoder only until the next key frame arrives.
  ChainBuilder builder;
  const std::vector<std::pair<Bytes, bool>> stream = {{Frame(1), true},          {Frame(2), false},
                                                      {Frame(3), true},          {Frame(4), false},
                                                      {Frame(5, 128, 64), true}, {Frame(6, 128, 64), false}};
  for (const auto &[bytes, key] : stream)
    ASSERT_TRUE(builder.Add(bytes, key)->GetImage(1, zrpfYUY2, false, true, true));
  EXPECT_EQ(gFake.Created, 1);
  EXPECT_EQ(gFake.KeyFlags, (std::vector<bool>{true, false, true, false, true, false}));
  // Taking a decoder empties the slot it was taken from; looking only leaves it there.
  ZRPtr<IZRVideoFrame> key = builder.Add(Frame(7), true);
  ASSERT_TRUE(key->GetImage(1, zrpfYUY2, false, true, false));
  ZRPtr<IZRVideoDecoder> looked = key->GetDecoder(zrpfYUY2, 0, false);
  ASSERT_TRUE(looked);
  EXPECT_EQ(key->GetDecoder(zrpfYUY2, 0, true), looked);
  EXPECT_FALSE(key->GetDecoder(zrpfYUY2, 0, false));
}

TEST_F(WithCountingDecoder, AKeyFrameTellsItsDecoderTheStreamsRateAndBandwidth) {
  // 25 frames a second and 2 Mbps stand in for a stream that gives neither.
  const struct Case {
    int32_t Speed;
    double FPS, WantedFPS, WantedMbps;
  } cases[] = {{0, 0.0, 25.0, 2.0}, {393216, 12.5, 12.5, 3.0}};
  for (const Case &c : cases) {
    ChainBuilder builder;
    ZRPtr<IZRVideoFrame> key = builder.Add(Frame(9), true);
    key->UpdateStreamInfo(c.Speed, c.FPS, nullptr);
    ASSERT_TRUE(key->GetImage(1, zrpfYUY2, false, true, false));
    ASSERT_FALSE(gFake.FPS.empty());
    EXPECT_DOUBLE_EQ(gFake.FPS.back(), c.WantedFPS);
    EXPECT_DOUBLE_EQ(gFake.Mbps.back(), c.WantedMbps);
  }
}

TEST_F(WithCountingDecoder, FailuresMarkTheFrameAndSpreadForward) {
  ChainBuilder builder;
  // A delta frame without a reference frame cannot be decoded; the failure sticks.
  ZRPtr<IZRVideoFrame> orphan = builder.Add(Frame(1), false);
  EXPECT_EQ(RaisedMessage([&] { orphan->GetImage(1, zrpfYUY2, false, true, false); }), "Unable to decode videoframe");
  EXPECT_TRUE(TZRVideoFrame::FromInterface(orphan.Get())->IsCorrupt());
  ZRPtr<IZRVideoFrame> next = builder.Add(Frame(2), false);
  EXPECT_EQ(next->GetReferenceFrame(), orphan);
  EXPECT_EQ(RaisedMessage([&] { next->GetImage(2, zrpfYUY2, false, true, false); }), "Unable to decode videoframe");
  EXPECT_TRUE(TZRVideoFrame::FromInterface(next.Get())->IsCorrupt());
  EXPECT_EQ(gFake.Created, 0);
  // A pixel format outside the codes is refused before anything is touched.
  ZRPtr<IZRVideoFrame> key = builder.Add(Frame(3), true);
  EXPECT_THROW(key->GetImage(1, 11, false, true, false), EZRVideoMonitoringException);
  EXPECT_FALSE(TZRVideoFrame::FromInterface(key.Get())->IsCorrupt());
}

TEST_F(WithCountingDecoder, APictureAtAnotherRotationIsTurnedNotDecoded) {
  ChainBuilder builder(rt90);
  ZRPtr<IZRVideoFrame> key = builder.Add(Frame(1), true);
  ZRPtr<IZRImage> upright = key->GetImage(1, zrpfYV12, false, true, false);
  ASSERT_TRUE(upright);
  const size_t decodes = gFake.KeyFlags.size();
  ZRPtr<IZRImage> turned = key->GetImage(1, zrpfYV12, true, true, false);
  ASSERT_TRUE(turned);
  EXPECT_EQ(gFake.KeyFlags.size(), decodes);
  EXPECT_EQ(turned->GetWidth(), upright->GetHeight());
  EXPECT_EQ(turned->GetHeight(), upright->GetWidth());
  EXPECT_EQ(turned->GetRotateType(), rt90);
  // The first luma row of the turned picture is the first luma column of the upright one, read upwards.
  const auto *column = static_cast<uint8_t *>(turned->GetPtrOfPixelRow(0));
  for (int32_t y = 0; y < upright->GetHeight(); ++y)
    EXPECT_EQ(column[upright->GetHeight() - 1 - y], static_cast<uint8_t *>(upright->GetPtrOfPixelRow(y))[0]) << y;
}

TEST_F(WithCountingDecoder, SizesWidthsAndTargetFormats) {
  ChainBuilder builder;
  ZRPtr<IZRVideoFrame> big = builder.Add(Frame(1, 1600, 1200), true);
  big->GetImageForWidth(400, zrpfYUY2, false);
  big->GetImageForWidth(0, zrpfYUY2, false);
  big->GetImageForSize(SIZE{800, 600}, zrpfYUY2, false);
  EXPECT_EQ(gFake.Scales, (std::vector<int32_t>{4, 1, 2}));
  ZRPtr<IZRVideoFrame> empty = builder.Add(Bytes(), true);
  EXPECT_THROW(empty->GetImageForWidth(100, zrpfYUY2, false), EZRVideoMonitoringException);
  EXPECT_THROW(empty->GetImageForSize(SIZE{1, 1}, zrpfYUY2, false), EZRVideoMonitoringException);

  // A final format converts a copy, when decoded and when cached: the cached picture, which another caller
  // may be reading, keeps its format and pixels.
  ZRPtr<IZRVideoFrame> key = builder.Add(Frame(2), true);
  TZRImageRequest request = MakeImageRequest(1, zrpfYUY2, false, true, false, -1);
  request.TargetPixelFormat = zrpfBGRX;
  ZRPtr<IZRImage> converted = key->GetImageByRequest(request, nullptr);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->GetPixelFormat(), zrpfBGRX);
  EXPECT_EQ(converted->GetWidth(), 64);
  ZRPtr<IZRImage> held = key->GetImage(1, zrpfYUY2, false, true, false);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->GetPixelFormat(), zrpfYUY2);
  const Bytes heldPlanes = PackedPlanes(held);
  ZRPtr<IZRImage> again = key->GetImageByRequest(request, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetPixelFormat(), zrpfBGRX);
  EXPECT_EQ(PackedPlanes(again), PackedPlanes(converted));
  EXPECT_EQ(held->GetPixelFormat(), zrpfYUY2);
  EXPECT_EQ(PackedPlanes(held), heldPlanes);
}

TEST_F(WithCountingDecoder, PicturesAfterTheKeyFrameAreParkedAndComeBack) {
  ChainBuilder builder;
  std::vector<ZRPtr<IZRVideoFrame>> frames;
  for (uint8_t i = 0; i < 4; ++i) {
    frames.push_back(builder.Add(Frame(uint8_t(10 + i)), i == 0));
    frames.back()->AddFlags(FrameFlags({vffUseMMF}));
    frames.back()->SetGOPSize(4);
  }
  ZRPtr<IZRImage> last = frames[3]->GetImage(1, zrpfYUY2, false, true, false);
  ASSERT_TRUE(last);
  // The frames decoded on the way were parked in the key frame's store ...
  auto slot = [](const ZRPtr<IZRVideoFrame> &F) {
    return TZRVideoFrame::FromInterface(F.Get())->Data().FImages[rt0][zrpfYUY2 + 1][0];
  };
  EXPECT_TRUE(slot(frames[1]).As<IZRMMFImage>());
  EXPECT_TRUE(slot(frames[2]).As<IZRMMFImage>());
  EXPECT_FALSE(slot(frames[0]).As<IZRMMFImage>());
  // ... and come back as heap pictures with the same content.
  ZRPtr<IZRImage> back = frames[1]->GetImage(1, zrpfYUY2, false, true, false);
  EXPECT_FALSE(back.As<IZRMMFImage>());
  EXPECT_EQ(PackedPlanes(back), PackedPlanes(PatternImage(zrpfYUY2, 64, 32, 11)));
  EXPECT_FALSE(slot(frames[1]).As<IZRMMFImage>());
  // A parked picture that its store can no longer give back is decoded again, not shown from memory that
  // never held it.
  TZRVideoFrame::FromInterface(frames[2].Get())->Data().FImages[rt0][zrpfYUY2 + 1][0] =
      CreateMMFImage(PatternImage(zrpfYUY2, 64, 32, 99), MakeZR<IZRMMFContainer, TUnreadableStore>());
  // The frame, decoded on the way before, is parked again; its caller gets the heap picture.
  ZRPtr<IZRImage> again = frames[2]->GetImage(1, zrpfYUY2, false, true, false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again.As<IZRMMFImage>());
  EXPECT_EQ(PackedPlanes(again), PackedPlanes(PatternImage(zrpfYUY2, 64, 32, 12)));
  EXPECT_TRUE(slot(frames[2]).As<IZRMMFImage>());
}

TEST_F(WithCountingDecoder, EveryGetterHandsOutAParkedPictureReadable) {
  // A getter that finds a parked picture gives its heap copy, whose pixels can be read, as the request does.
  using TGetter = std::function<ZRPtr<IZRImage>(const ZRPtr<IZRVideoFrame> &)>;
  const std::pair<const char *, TGetter> getters[] = {
      {"FindCachedImage", [](const ZRPtr<IZRVideoFrame> &F) { return F->FindCachedImage(zrpfYUY2, false); }},
      {"FindCachedImageOfFormats",
       [](const ZRPtr<IZRVideoFrame> &F) {
         return F->FindCachedImageOfFormats({zrpfBGRX, zrpfYUY2}, false);
       }},
      {"GetImageOfFormat",
       [](const ZRPtr<IZRVideoFrame> &F) { return F->GetImageOfFormat(zrpfYUY2, false); }},
  };
  for (const auto &[name, get] : getters) {
    SCOPED_TRACE(name);
    ChainBuilder builder;
    std::vector<ZRPtr<IZRVideoFrame>> frames;
    for (uint8_t i = 0; i < 3; ++i) {
      frames.push_back(builder.Add(Frame(uint8_t(10 + i)), i == 0));
      frames.back()->AddFlags(FrameFlags({vffUseMMF}));
      frames.back()->SetGOPSize(3);
    }
    ASSERT_TRUE(frames[2]->GetImage(1, zrpfYUY2, false, true, false));
    ASSERT_TRUE(TZRVideoFrame::FromInterface(frames[1].Get())
                    ->Data()
                    .FImages[rt0][zrpfYUY2 + 1][0]
                    .As<IZRMMFImage>());
    const size_t decodes = gFake.KeyFlags.size();
    ZRPtr<IZRImage> image = get(frames[1]);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image.As<IZRMMFImage>());
    EXPECT_NO_THROW(image->GetPtrOfPixelRow(0));
    EXPECT_EQ(PackedPlanes(image), PackedPlanes(PatternImage(zrpfYUY2, 64, 32, 11)));
    EXPECT_EQ(gFake.KeyFlags.size(), decodes) << "served from the cache";
  }
}

TEST_F(WithCountingDecoder, AParkedPictureServesOtherRotationsAndLevelsFromTheHeap) {
  // Shown turned by a quarter; the last frame is no reference frame, so the one before it keeps the decoder.
  ChainBuilder builder(rt90);
  std::vector<ZRPtr<IZRVideoFrame>> frames;
  for (uint8_t i = 0; i < 3; ++i) {
    frames.push_back(builder.Add(Frame(uint8_t(20 + i)), i == 0, i < 2));
    frames.back()->AddFlags(FrameFlags({vffUseMMF}));
    frames.back()->SetGOPSize(3);
  }
  ASSERT_TRUE(frames[2]->GetImage(1, zrpfYV12, false, true, false));
  const ZRPtr<IZRVideoFrame> &parked = frames[1];
  ASSERT_TRUE(TZRVideoFrame::FromInterface(parked.Get())->Data().FImages[rt0][zrpfYV12 + 1][0].As<IZRMMFImage>());
  ASSERT_TRUE(parked->GetDecoder(zrpfYV12, 0, false));
  const size_t decodes = gFake.KeyFlags.size();
  const Bytes upright = PackedPlanes(PatternImage(zrpfYV12, 64, 32, 21));

  // A coarser request without an exact scale is served by the parked picture, as a heap picture.
  ZRPtr<IZRImage> finer = parked->GetImage(2, zrpfYV12, false, false, false);
  ASSERT_TRUE(finer);
  EXPECT_FALSE(finer.As<IZRMMFImage>());
  EXPECT_EQ(PackedPlanes(finer), upright);
  // The turned picture is made from the parked one, not decoded again.
  ZRPtr<IZRImage> turned = parked->GetImage(1, zrpfYV12, true, true, false);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->GetWidth(), 32);
  EXPECT_EQ(turned->GetRotateType(), rt90);
  EXPECT_EQ(gFake.KeyFlags.size(), decodes);
}

TEST(RecompressedFrames, StillsOfTheScaledPicture) {
  ZRPtr<IZRImage> picture = PatternImage(zrpfYUY2, 64, 32, 5);
  ZRPtr<IZRMem> encoded = CreateVideoEncoder(1, nullptr)->EncodeFrame(picture, 0, frReferencedFrame).CompressedFrame;
  ChainBuilder builder;
  ZRPtr<IZRData> record = FrameRecord(Bytes(), true, 1);
  record->WriteZRMem("Frame", encoded);
  TGUID site, camera;
  ZRPtr<IZRVideoFrame> frame =
      CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, nullptr, 0, -1, false, 0, 0, 0, nullptr);
  EXPECT_EQ(frame->GetRecompressedFrame(1), frame->GetFrame());
  ZRPtr<IZRMem> half = frame->GetRecompressedFrame(2);
  ASSERT_TRUE(half);
  EXPECT_TRUE(IsWrappedJPEG(half));
  const SIZE size = GetZRLibFrameSize(half);
  EXPECT_EQ(size.cx, 32);
  EXPECT_EQ(size.cy, 16);
  // Kept, and the largest factor the picture allows is used for anything larger.
  EXPECT_EQ(frame->GetRecompressedFrame(2), half);
  EXPECT_EQ(frame->GetRecompressedFrame(8), half);
}

} // namespace

} // namespace decode_chain_test
