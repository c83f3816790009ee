// Video frames built from frame records, their pool, derived values, metadata list, alerts and the
// last-reference table.
#include <gtest/gtest.h>

#include "tests/video/VideoFixtures.h"
#include "video/ZRVideoMonitoring.h"

#include <filesystem>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include "runtime/ZRSysUtils.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace video_frame_test {
using namespace videotest;

namespace {

constexpr TGUID DetectorA = TGUID::Parse("{11111111-2222-3333-4444-555555555555}");
constexpr TGUID DetectorB = TGUID::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");

ZRPtr<IZRVideoFrame> FromRecord(const ZRPtr<IZRData> &ARecord, TZRLastReferenceFramesForTemporalIDs *ATable = nullptr,
                                int32_t ALastFrameID = -1, const ZRPtr<IZRVideoFrame> &APreviousKey = nullptr) {
  TGUID site, camera;
  return CreateVideoFrameFromZRData(GetVideoFramePool(), ARecord, site, camera, ATable, 0, ALastFrameID, false, 0, 0,
                                    0.0, APreviousKey);
}

ZRPtr<IZRData> KeyRecord(int32_t AFrameID = 1) {
  return FrameRecord(CustomFrameBytes(vfH264, 704, 576, Bytes(40, 1)), true, AFrameID);
}

ZRPtr<IZRData> DeltaRecord(int32_t AFrameID, int32_t ATemporalID = 0) {
  ZRPtr<IZRData> record = FrameRecord(CustomFrameBytes(vfH264, 704, 576, Bytes(40, 2)), false, AFrameID);
  record->WriteInteger("TemporalID", ATemporalID);
  return record;
}

// A factory of analytics objects for the tests: an object per record that names the class "Known".
struct MotionInfoFactory {
  static inline int Calls = 0;
  static inline ZRPtr<IInterface> LastFrame;
  static ZRPtr<IInterface> Create(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &AFrame) {
    ++Calls;
    LastFrame = AFrame;
    if (AData->ReadString("Class", "") != "Known") return nullptr;
    return ZRPtr<IInterface>(static_cast<IInterface *>(new TInterfacedObject()));
  }
};

class WithMotionInfoFactory : public ::testing::Test {
protected:
  void SetUp() override {
    MotionInfoFactory::Calls = 0;
    SetCreateMotionInfoProc(&MotionInfoFactory::Create);
  }
  void TearDown() override {
    SetCreateMotionInfoProc(nullptr);
    MotionInfoFactory::LastFrame = nullptr;
  }
};

ZRPtr<IZRData> MetaRecord(const char *AClass) {
  ZRPtr<IZRData> data = NewZRData();
  data->WriteString("Class", AClass);
  return data;
}

} // namespace

// ---- Creation ------------------------------------------------------------------------------------------------

TEST(VideoFrame, RecordValuesAndDefaults) {
  ZRPtr<IZRData> record = KeyRecord(7);
  const TGUID site = TGUID::Parse("{01020304-0506-0708-090A-0B0C0D0E0F10}");
  record->WriteGUID("SiteID", site);
  record->WriteUTCTime("ImageTime", 1234567);
  record->WriteBoolean("PostAlarm", true);
  record->WriteBoolean("EPTZTurnedOn", true);
  record->WriteEnum("FieldType", EnumTypeInfo<TZRVideoFrameFieldType>(), vffEvenField);
  record->WriteInteger("OriginalSize", 999);
  TGUID siteOut, cameraOut;
  ZRPtr<IZRVideoFrame> frame = CreateVideoFrameFromZRData(GetVideoFramePool(), record, siteOut, cameraOut, nullptr, 5,
                                                          -1, false, 100, 200, 12.5, nullptr);
  EXPECT_EQ(siteOut, site);
  EXPECT_EQ(cameraOut, TGUID{});
  EXPECT_EQ(frame->GetFrameType(), vftImage);
  EXPECT_EQ(frame->GetImageTime(), 1234567);
  EXPECT_EQ(frame->GetFrameID(), 7);
  EXPECT_TRUE(frame->IsKeyFrame());
  EXPECT_TRUE(frame->IsPostAlarmFrame());
  EXPECT_TRUE(frame->IsEPTZTurnedOn());
  EXPECT_EQ(frame->GetFieldType(), vffEvenField);
  EXPECT_EQ(frame->GetOriginalSize(), 999);
  EXPECT_EQ(frame->GetCurrentSize(), 100);
  EXPECT_EQ(frame->GetOriginalSpeedInBps(), 200);
  EXPECT_DOUBLE_EQ(frame->GetCurrentFPS(), 12.5);
  EXPECT_EQ(frame->GetVideoFormat(), vfH264);
  EXPECT_EQ(frame->GetOriginalWidth(), 704);
  EXPECT_EQ(frame->GetOriginalHeight(), 576);
  EXPECT_EQ(frame->GetKeyFrameImageTime(), 1234567);
  EXPECT_TRUE(frame->IsStandardCodecFormat());
  EXPECT_EQ(frame->GetLayerSizes(), std::vector<int32_t>{40});
  EXPECT_EQ(frame->GetMaxScaleDown(), 8);
  // A frame whose block is taken away has no format any more.
  TZRVideoFrame::FromInterface(frame.Get())->SetFrame(nullptr);
  EXPECT_EQ(frame->GetVideoFormat(), vfUnknown);

  // Missing nested items are added to the record while it is read.
  ZRPtr<IZRData> bare = KeyRecord();
  ZRPtr<IZRVideoFrame> plain = FromRecord(bare);
  EXPECT_TRUE(bare->Exists("DisplaySettings"));
  EXPECT_TRUE(bare->Exists("Alerts"));
  EXPECT_TRUE(bare->Exists("MetaData"));
  EXPECT_EQ(plain->GetDisplaySettings().FRotationType, rt0);
  EXPECT_TRUE(plain->GetAlerts().Alerts.empty());
  EXPECT_EQ(plain->GetMotionInfos().MotionInfoCount(), 0);
  EXPECT_EQ(plain->GetImageTime(), 0);
  EXPECT_FALSE(plain->GetLog());

  // Without "OriginalSize" the size as received stands for it; the record's "Log" is kept.
  ZRPtr<IZRData> logged = KeyRecord();
  logged->WriteZRData("Log")->WriteInteger("Step", 3);
  TGUID s2, c2;
  ZRPtr<IZRVideoFrame> sized = CreateVideoFrameFromZRData(GetVideoFramePool(), logged, s2, c2, nullptr, 0, -1, false,
                                                          55, 0, 0.0, nullptr);
  EXPECT_EQ(sized->GetOriginalSize(), 55);
  ASSERT_TRUE(sized->GetLog());
  EXPECT_EQ(sized->GetLog()->ReadInteger("Step", 0), 3);
  // A frame with neither a key frame nor a key frame of its own has no key-frame time.
  ZRPtr<IZRData> orphan = DeltaRecord(5);
  orphan->WriteUTCTime("ImageTime", 777);
  EXPECT_EQ(FromRecord(orphan)->GetKeyFrameImageTime(), 0);
}

TEST(VideoFrame, TheLargestLevelFollowsTheLayers) {
  // A maker frame of N layers sent whole can be decoded down to 2^(N-1); one of a single layer down to 8.
  for (int32_t layers : {1, 2, 3}) {
    ZRPtr<IZRData> config = NewZRData();
    config->WriteInteger("Layers", layers);
    const ZRPtr<IZRMem> encoded =
        CreateVideoEncoder(1, config)->EncodeFrame(PatternImage(zrpfYUY2, 64, 32, 5), 0, frReferencedFrame).CompressedFrame;
    ASSERT_EQ(GetZRLibLayerCount(encoded), layers);
    const Bytes bytes(static_cast<uint8_t *>(encoded->GetMemory()),
                      static_cast<uint8_t *>(encoded->GetMemory()) + encoded->GetSize());
    EXPECT_EQ(FromRecord(FrameRecord(bytes, true, 1))->GetMaxScaleDown(), layers == 1 ? 8 : 1 << (layers - 1))
        << layers;
  }
}

TEST(VideoFrame, FrameTypes) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteText("FrameType", "Other");
  record->WriteEnum("LossType", EnumTypeInfo<TZRVideoFrameLossType>(), vflLossOfServer);
  record->WriteInteger("FrameID", 55);
  ZRPtr<IZRVideoFrame> loss = FromRecord(record);
  EXPECT_EQ(loss->GetFrameType(), vftLossOfSignal);
  EXPECT_EQ(loss->GetLossType(), vflLossOfServer);
  // Nothing else is read from a loss-of-signal record.
  EXPECT_EQ(loss->GetFrameID(), 0);
  EXPECT_FALSE(record->Exists("DisplaySettings"));
  EXPECT_THROW(loss->GetImage(1, zrpfYV12, false, true, false), EZRVideoMonitoringException);
}

TEST(VideoFrame, UnknownEnumerationNamesGiveTheDefaults) {
  ZRPtr<IZRData> lossRecord = NewZRData();
  lossRecord->WriteText("FrameType", "LossOfSignal");
  lossRecord->WriteString("LossType", "vflLossOfEverything");
  EXPECT_EQ(FromRecord(lossRecord)->GetLossType(), vflLossOfCamera);
  ZRPtr<IZRData> imageRecord = KeyRecord();
  imageRecord->WriteString("FieldType", "vffDiagonalField");
  EXPECT_EQ(FromRecord(imageRecord)->GetFieldType(), vffFullFrame);
}

TEST(VideoFrame, PreAlarmFramesByFrameNumber) {
  TZRLastReferenceFramesForTemporalIDs table;
  ZRPtr<IZRVideoFrame> key = FromRecord(KeyRecord(8));
  table.SetReferenceFrame(key);

  ZRPtr<IZRVideoFrame> early = FromRecord(DeltaRecord(9), &table, 10);
  EXPECT_TRUE(early->IsPreAlarmFrame());
  EXPECT_FALSE(early->GetReferenceFrame());

  ZRPtr<IZRVideoFrame> later = FromRecord(DeltaRecord(11), &table, 10);
  EXPECT_FALSE(later->IsPreAlarmFrame());
  EXPECT_EQ(later->GetReferenceFrame(), key);
  EXPECT_EQ(later->GetKeyFrame(), key);
  EXPECT_EQ(later->GetReferenceFrameImageTime(), key->GetImageTime());

  // The difference is taken with wrap-around: -2147483648 follows 2147483647.
  EXPECT_FALSE(FromRecord(DeltaRecord(INT32_MIN), &table, INT32_MAX)->IsPreAlarmFrame());
  // Only a number below the last one is early: the same number again is not.
  ZRPtr<IZRVideoFrame> same = FromRecord(DeltaRecord(10), &table, 10);
  EXPECT_FALSE(same->IsPreAlarmFrame());
  EXPECT_EQ(same->GetReferenceFrame(), key);
}

TEST(VideoFrame, ChainsPointToTheirKeyFrame) {
  TZRLastReferenceFramesForTemporalIDs table;
  ZRPtr<IZRVideoFrame> key = FromRecord(KeyRecord(1));
  table.SetReferenceFrame(key);
  ZRPtr<IZRVideoFrame> second = FromRecord(DeltaRecord(2), &table);
  table.SetReferenceFrame(second);
  ZRPtr<IZRVideoFrame> third = FromRecord(DeltaRecord(3), &table);
  EXPECT_EQ(third->GetReferenceFrame(), second);
  EXPECT_EQ(third->GetKeyFrame(), key);
  EXPECT_EQ(third->GetKeyFrameImageTime(), key->GetImageTime());
  EXPECT_EQ(second->GetKeyFrameImageTime(), key->GetImageTime());
  EXPECT_EQ(FromRecord(DeltaRecord(4))->GetKeyFrameImageTime(), 0);
}

TEST(VideoFrame, TemporalLayerOutsideTheTableIsCorrupt) {
  TZRLastReferenceFramesForTemporalIDs table;
  table.SetReferenceFrame(FromRecord(KeyRecord(1)));
  for (int32_t layer : {-1, 8, 1000000, INT32_MAX}) {
    ZRPtr<IZRVideoFrame> frame = FromRecord(DeltaRecord(2, layer), &table);
    EXPECT_FALSE(frame->GetReferenceFrame()) << layer;
    EXPECT_TRUE(TZRVideoFrame::FromInterface(frame.Get())->IsCorrupt()) << layer;
    EXPECT_THROW(frame->GetImage(1, zrpfYV12, false, true, false), EZRVideoMonitoringException);
    // Such a frame never enters the table.
    ZRPtr<IZRData> record = DeltaRecord(3, layer);
    record->WriteBoolean("ReferenceFrame", true);
    table.SetReferenceFrame(FromRecord(record, &table));
    EXPECT_EQ(table.Count(), 1) << layer;
  }
  EXPECT_FALSE(TZRVideoFrame::FromInterface(FromRecord(DeltaRecord(2, 7), &table).Get())->IsCorrupt());
}

TEST(VideoFrame, LayersWithoutAFrameBlock) {
  // A layered maker frame: 3 layers, 2 of them sent.
  ZRPtr<IZRData> config = NewZRData();
  config->WriteInteger("Layers", 3);
  ZRPtr<IZRImage> picture = PatternImage(zrpfYUY2, 64, 32, 3);
  ZRPtr<IZRMem> full =
      CreateVideoEncoder(1, config)->EncodeFrame(picture, 0, frReferencedFrame).CompressedFrame;
  TZRMemArray layers = DecomposeToLayers(full);
  ASSERT_EQ(layers.size(), 3u);

  ZRPtr<IZRData> record = NewZRData();
  record->WriteBoolean("KeyFrame", true);
  record->WriteZRMem("Frame", NewZRMem());
  ZRPtr<IZRData> layerNode = record->WriteZRData("Layers");
  layerNode->AddZRMem(layers[0]);
  layerNode->AddZRMem(layers[1]);
  ZRPtr<IZRVideoFrame> frame = FromRecord(record);

  EXPECT_EQ(frame->GetLayerCount(), 2);
  EXPECT_EQ(frame->GetLayerSizes(), (std::vector<int32_t>{layers[0]->GetSize(), layers[1]->GetSize()}));
  // The frame block is composed from the layers on first use, and its format read from it.
  ZRPtr<IZRMem> composed = frame->GetFrame();
  EXPECT_GT(composed->GetSize(), 0);
  EXPECT_EQ(frame->GetVideoFormat(), 1);
  EXPECT_EQ(frame->GetMaxScaleDown(), 2);
  EXPECT_EQ(frame->GetOriginalWidth(), 32);
  EXPECT_EQ(frame->GetOriginalHeight(), 16);
  EXPECT_EQ(frame->GetPixelCount(), 32 * 16);
  ZRPtr<IZRImage> image = frame->GetImage(1, zrpfYUY2, false, true, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetWidth(), 32);
  EXPECT_EQ(image->GetHeight(), 16);
}

TEST(VideoFrame, RotatedSize) {
  // Quarter turns swap the sides, half turns do not.
  for (TZRRotationType rotation : {rt0, rt90, rt180, rt270}) {
    ZRPtr<IZRData> record = KeyRecord();
    record->WriteZRData("DisplaySettings")->WriteEnum("RotationType", EnumTypeInfo<TZRRotationType>(), rotation);
    ZRPtr<IZRVideoFrame> frame = FromRecord(record);
    const bool quarter = rotation == rt90 || rotation == rt270;
    EXPECT_EQ(frame->GetRotatedWidth(), quarter ? 576 : 704) << int(rotation);
    EXPECT_EQ(frame->GetRotatedHeight(), quarter ? 704 : 576) << int(rotation);
    EXPECT_EQ(frame->GetDisplaySettingsData()->ReadEnum("RotationType", EnumTypeInfo<TZRRotationType>(), 0), rotation);
  }
}

TEST(VideoFrame, HeaderSizesAtTheBoundaries) {
  // A header's side of 0 announces no size: the frame decodes its picture, and without a width the getters
  // that start from the size answer at scale 1. A side above 16384 is no decoder's picture: such a block is no
  // custom frame, so its size never reaches the frame's values (65535 x 65535 pixels do not fit a pixel count).
  const std::vector<Packet> packets = ReadPackets("small.h263");
  ASSERT_FALSE(packets.empty());
  auto frameOf = [&](int32_t AWidth, int32_t AHeight) {
    return FromRecord(FrameRecord(CustomFrameBytes(vfBosch, AWidth, AHeight, packets[0].Data), true, 1));
  };
  const std::string picture = PictureMD5(frameOf(128, 96)->GetImage(1, zrpfYV12, false, true, false));
  const struct Case {
    int32_t Width, Height;
    bool Custom, Decoded;
  } cases[] = {{0, 0, true, true},           {0, 96, true, true},         {128, 0, true, false},
               {16384, 16384, true, true},   {16385, 96, false, false},   {128, 16385, false, false},
               {65535, 65535, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Width << "x" << c.Height);
    ZRPtr<IZRVideoFrame> frame = frameOf(c.Width, c.Height);
    EXPECT_EQ(frame->GetVideoFormat() == vfBosch, c.Custom);
    const int64_t width = c.Custom ? c.Width : 0, height = c.Custom ? c.Height : 0;
    EXPECT_EQ(frame->GetOriginalWidth(), width);
    EXPECT_EQ(frame->GetOriginalHeight(), height);
    EXPECT_EQ(frame->GetPixelCount(), width * height);
    if (!c.Decoded) continue;
    if (!c.Custom) {
      EXPECT_EQ(RaisedMessage([&] { frame->GetImage(1, zrpfYV12, false, true, false); }), "Unable to decode videoframe");
      continue;
    }
    ZRPtr<IZRImage> image = frame->GetImage(1, zrpfYV12, false, true, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(PictureMD5(image), picture);
    if (width > 0) continue; // a known width sets the level
    EXPECT_EQ(frame->GetImageForSize(SIZE{32, 24}, zrpfYV12, false), image);
    EXPECT_EQ(frame->GetImageForWidth(20, zrpfYV12, false), image);
    if (height == 0) EXPECT_GT(frame->GetRecompressedFrame(2)->GetSize(), 0);
  }
}

TEST(VideoFrame, AStoredPictureIsCachedAtItsFormat) {
  ZRPtr<IZRImage> picture = PatternImage(zrpfYUY2, 16, 8, 9);
  ZRPtr<IZRData> record = KeyRecord();
  record->WriteZRMem("Image", picture->SaveToZRMem());
  ZRPtr<IZRVideoFrame> frame = FromRecord(record);
  ZRPtr<IZRImage> cached = frame->FindCachedImage(zrpfYUY2, false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(PackedPlanes(cached), PackedPlanes(picture));
  // Served from the cache: the frame's own H.264 payload is garbage and never decoded.
  EXPECT_EQ(frame->GetImage(1, zrpfYUY2, false, true, false), cached);
}

TEST(VideoFrame, FlagsGOPAndStreamInfo) {
  ZRPtr<IZRVideoFrame> oldKey = FromRecord(KeyRecord(1));
  ZRPtr<IZRVideoFrame> key = FromRecord(KeyRecord(2), nullptr, -1, oldKey);
  EXPECT_TRUE(key->HasDecodersReferenceFrame());
  EXPECT_FALSE(oldKey->HasDecodersReferenceFrame());
  // A newer key frame makes the one before it drop its own link.
  ZRPtr<IZRVideoFrame> newer = FromRecord(KeyRecord(3), nullptr, -1, key);
  EXPECT_FALSE(key->HasDecodersReferenceFrame());
  newer->UpdateStreamInfo(4096, 30.0, nullptr);
  EXPECT_FALSE(newer->HasDecodersReferenceFrame());
  EXPECT_EQ(newer->GetCurrentSpeedInBps(), 4096);
  EXPECT_EQ(newer->GetOriginalSpeedInBps(), 4096);
  EXPECT_DOUBLE_EQ(newer->GetCurrentFPS(), 30.0);
  newer->UpdateStreamInfo(1, 1.0, key);
  EXPECT_TRUE(newer->HasDecodersReferenceFrame());
  // A delta frame passes the clearing on to its key frame.
  TZRLastReferenceFramesForTemporalIDs table;
  table.SetReferenceFrame(newer);
  FromRecord(DeltaRecord(4), &table)->ClearDecodersReferenceFrame();
  EXPECT_FALSE(newer->HasDecodersReferenceFrame());

  EXPECT_FALSE(key->HasFlags(FrameFlags({vffUseMMF})));
  EXPECT_EQ(key->AddFlags(FrameFlags({vffUseMMF})), FrameFlags({vffUseMMF}));
  EXPECT_EQ(key->AddFlags(FrameFlags({vffDropped})), FrameFlags({vffUseMMF, vffDropped}));
  EXPECT_TRUE(key->HasFlags(FrameFlags({vffDropped, vffUseMMF})));
  EXPECT_FALSE(key->HasFlags(FrameFlags({vffDropped, vffReversePlayback})));
}

TEST(VideoFrame, ReleasedFramesComeBackReset) {
  ZRPtr<IZRVideoFramePool> pool = MakeZR<IZRVideoFramePool, TZRVideoFramePool>(GetDefaultZRHeap(), 4);
  TGUID site, camera;
  ZRPtr<IZRData> record = KeyRecord();
  record->WriteZRData("DisplaySettings")->WriteEnum("RotationType", EnumTypeInfo<TZRRotationType>(), rt270);
  ZRPtr<IZRVideoFrame> frame =
      CreateVideoFrameFromZRData(pool, record, site, camera, nullptr, 0, -1, false, 0, 0, 0, nullptr);
  frame->AddFlags(FrameFlags({vffUseMMF}));
  frame->SetMotionInfoData(DetectorA, "a", NewZRData(), false);
  ASSERT_EQ(frame->GetOriginalWidth(), 704);
  IZRVideoFrame *raw = frame.Get();
  frame = nullptr;
  ZRPtr<IZRVideoFrame> again = pool->GetVideoFrame();
  EXPECT_EQ(again.Get(), raw);
  auto *f = TZRVideoFrame::FromInterface(again.Get());
  EXPECT_EQ(f->Data().FOriginalWidth, -1);
  EXPECT_EQ(f->Data().FOriginalHeight, -1);
  EXPECT_EQ(f->Data().FVideoFormat, -1);
  EXPECT_EQ(f->Data().FScaleDownShift, -1);
  EXPECT_FALSE(again->HasFlags(FrameFlags({vffUseMMF})));
  EXPECT_EQ(again->GetDisplaySettings().FRotationType, rt0);
  EXPECT_EQ(again->GetMotionInfos().MotionInfoCount(), 0);
  EXPECT_FALSE(again->GetFrame()->GetSize() > 0);
  again = nullptr;
  pool->Shutdown();
}

TEST(VideoFrame, EveryCallInEveryState) {
  // A frame's states: fresh from the pool (never built from a record), built, decoded, corrupt (a decode
  // failed), and handed out again after its release. Each call is made on a frame freshly brought into the
  // state; each row says what it answers. Pictures are maker frames of a 16 x 8 picture.
  ZRPtr<IZRImage> picture = PatternImage(zrpfYUY2, 16, 8, 31);
  const ZRPtr<IZRMem> encoded = CreateVideoEncoder(1, nullptr)->EncodeFrame(picture, 0, frReferencedFrame).CompressedFrame;
  const Bytes frameBytes(static_cast<uint8_t *>(encoded->GetMemory()),
                         static_cast<uint8_t *>(encoded->GetMemory()) + encoded->GetSize());
  const Bytes pixels = PackedPlanes(picture);
  ZRPtr<IZRVideoFramePool> pool = MakeZR<IZRVideoFramePool, TZRVideoFramePool>(GetDefaultZRHeap(), 4);

  enum TState { Fresh, Built, Decoded, Corrupt, Reused };
  auto inState = [&](TState AState) {
    TGUID site, camera;
    if (AState == Fresh) return pool->GetVideoFrame();
    ZRPtr<IZRVideoFrame> frame =
        CreateVideoFrameFromZRData(pool, FrameRecord(frameBytes, true, 1), site, camera, nullptr, 0, -1, false, 0, 0,
                                   0.0, nullptr);
    if (AState == Decoded || AState == Corrupt) frame->GetImage(1, zrpfYUY2, false, true, false);
    // Damaged after its level-1 picture was decoded: the next decode fails and marks the frame.
    if (AState == Corrupt) {
      ZRPtr<IZRMem> block = frame->GetFrame();
      static_cast<uint8_t *>(block->GetMemory())[block->GetSize() - 1] ^= 0xFF;
      EXPECT_ANY_THROW(frame->GetImage(4, zrpfYUY2, false, true, false));
    }
    if (AState == Reused) {
      frame->GetImage(1, zrpfYUY2, false, true, false);
      IZRVideoFrame *raw = frame.Get();
      frame = nullptr;
      frame = pool->GetVideoFrame();
      EXPECT_EQ(frame.Get(), raw);
    }
    return frame;
  };
  // What a call gives: a picture with the source's pixels ("picture"), the same object as the cached one
  // ("cached"), an error text, or a value.
  const std::string picturePixels = "picture", samePicture = "cached", unable = "Unable to decode videoframe";
  auto getImage = [&](const ZRPtr<IZRVideoFrame> &F, int32_t ALevel) -> std::string {
    ZRPtr<IZRImage> cached = F->FindCachedImage(zrpfYUY2, false);
    ZRPtr<IZRImage> image;
    const std::string error = RaisedMessage([&] { image = F->GetImage(ALevel, zrpfYUY2, false, true, false); });
    if (!error.empty()) return error;
    if (!image) return "nil";
    if (cached && image == cached) return samePicture;
    return ALevel == 1 && PackedPlanes(image) == pixels ? picturePixels : "picture " + std::to_string(image->GetWidth());
  };
  struct Call {
    const char *Name;
    std::function<std::string(const ZRPtr<IZRVideoFrame> &)> Run;
  };
  const Call calls[] = {
      {"GetImage", [&](auto &F) { return getImage(F, 1); }},
      {"GetImage twice", [&](auto &F) { getImage(F, 1); return getImage(F, 1); }},
      {"GetImage at level 2", [&](auto &F) { return getImage(F, 2); }},
      {"FreeImages, then GetImage",
       [&](auto &F) {
         F->FreeImagesOfFormat(1, zrpfYUY2, false, true);
         const std::string result = getImage(F, 1);
         return result + (F->GetDecoder(zrpfYUY2, 0, false) ? " +decoder" : "");
       }},
      {"GetVideoFormat", [&](auto &F) { return std::to_string(F->GetVideoFormat()); }},
      {"size", [&](auto &F) { return std::to_string(F->GetOriginalWidth()) + "x" + std::to_string(F->GetOriginalHeight()); }},
      {"GetMaxScaleDown", [&](auto &F) { return std::to_string(F->GetMaxScaleDown()); }},
      {"GetDecoder", [&](auto &F) { return std::string(F->GetDecoder(zrpfYUY2, 0, false) ? "decoder" : "nil"); }},
      {"GetImageForWidth",
       [&](auto &F) {
         ZRPtr<IZRImage> image;
         const std::string error = RaisedMessage([&] { image = F->GetImageForWidth(16, zrpfYUY2, false); });
         return error.empty() ? std::to_string(image->GetWidth()) : error;
       }},
  };
  const std::map<std::pair<TState, std::string>, std::string> expected = {
      {{Fresh, "GetImage"}, unable},           {{Fresh, "GetImage twice"}, unable},
      {{Fresh, "GetImage at level 2"}, unable}, {{Fresh, "FreeImages, then GetImage"}, unable},
      {{Fresh, "GetVideoFormat"}, "-1"},       {{Fresh, "size"}, "0x0"},
      {{Fresh, "GetMaxScaleDown"}, "8"},       {{Fresh, "GetDecoder"}, "nil"},
      {{Fresh, "GetImageForWidth"}, unable},
      {{Built, "GetImage"}, picturePixels},    {{Built, "GetImage twice"}, samePicture},
      {{Built, "GetImage at level 2"}, "picture 8"},
      {{Built, "FreeImages, then GetImage"}, picturePixels + " +decoder"},
      {{Built, "GetVideoFormat"}, "1"},        {{Built, "size"}, "16x8"},
      {{Built, "GetMaxScaleDown"}, "8"},       {{Built, "GetDecoder"}, "nil"},
      {{Built, "GetImageForWidth"}, "16"},
      {{Decoded, "GetImage"}, samePicture},    {{Decoded, "GetImage twice"}, samePicture},
      {{Decoded, "GetImage at level 2"}, "picture 8"},
      {{Decoded, "FreeImages, then GetImage"}, picturePixels + " +decoder"},
      {{Decoded, "GetVideoFormat"}, "1"},      {{Decoded, "size"}, "16x8"},
      {{Decoded, "GetMaxScaleDown"}, "8"},     {{Decoded, "GetDecoder"}, "decoder"},
      {{Decoded, "GetImageForWidth"}, "16"},
      // A corrupt frame still gives what it has cached, and decodes nothing more.
      {{Corrupt, "GetImage"}, samePicture},    {{Corrupt, "GetImage twice"}, samePicture},
      {{Corrupt, "GetImage at level 2"}, unable}, {{Corrupt, "FreeImages, then GetImage"}, unable},
      {{Corrupt, "GetVideoFormat"}, "1"},      {{Corrupt, "size"}, "16x8"},
      {{Corrupt, "GetMaxScaleDown"}, "8"},     {{Corrupt, "GetDecoder"}, "decoder"},
      {{Corrupt, "GetImageForWidth"}, "16"},
      {{Reused, "GetImage"}, unable},          {{Reused, "GetImage twice"}, unable},
      {{Reused, "GetImage at level 2"}, unable}, {{Reused, "FreeImages, then GetImage"}, unable},
      {{Reused, "GetVideoFormat"}, "-1"},      {{Reused, "size"}, "0x0"},
      {{Reused, "GetMaxScaleDown"}, "8"},      {{Reused, "GetDecoder"}, "nil"},
      {{Reused, "GetImageForWidth"}, unable},
  };
  for (TState state : {Fresh, Built, Decoded, Corrupt, Reused})
    for (const Call &call : calls) {
      SCOPED_TRACE(::testing::Message() << "state " << state << ", " << call.Name);
      ZRPtr<IZRVideoFrame> frame = inState(state);
      EXPECT_EQ(call.Run(frame), expected.at({state, call.Name}));
    }
  pool->Shutdown();
}

TEST(VideoFrame, RequestValuesAtTheBoundaries) {
  // Levels are clamped to 1..8 and served at the level of their cache slot (1, 2, 4 or 8), so that a picture
  // in a slot always has that slot's size. Pixel-format codes that name no layout (-1, 6, 7) and codes outside
  // -1..10 are refused with the frame's error, and leave the frame able to decode.
  const ZRPtr<IZRMem> encoded =
      CreateVideoEncoder(1, nullptr)->EncodeFrame(PatternImage(zrpfYUY2, 64, 32, 12), 0, frReferencedFrame).CompressedFrame;
  const Bytes frameBytes(static_cast<uint8_t *>(encoded->GetMemory()),
                         static_cast<uint8_t *>(encoded->GetMemory()) + encoded->GetSize());
  auto fresh = [&] { return FromRecord(FrameRecord(frameBytes, true, 1)); };
  const struct LevelCase {
    int32_t Level, Width;
  } levels[] = {{INT32_MIN, 64}, {-1, 64}, {0, 64}, {1, 64}, {2, 32}, {3, 32}, {4, 16}, {5, 16},
                {7, 16},         {8, 8},   {9, 8},  {16, 8}, {INT32_MAX, 8}};
  for (const LevelCase &c : levels) {
    SCOPED_TRACE(c.Level);
    ZRPtr<IZRVideoFrame> frame = fresh();
    ZRPtr<IZRImage> image = frame->GetImage(c.Level, zrpfYUY2, false, true, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), c.Width);
    // The slot's own level finds the same picture, of that size.
    const int32_t slotLevel = 64 / c.Width;
    EXPECT_EQ(frame->GetImage(slotLevel, zrpfYUY2, false, true, false), image);
  }
  for (int32_t code : {INT32_MIN, -2, -1, 6, 7, 11, INT32_MAX}) {
    SCOPED_TRACE(code);
    ZRPtr<IZRVideoFrame> frame = fresh();
    EXPECT_EQ(RaisedMessage([&] { frame->GetImage(1, code, false, true, false); }), "Unable to decode videoframe");
    EXPECT_FALSE(TZRVideoFrame::FromInterface(frame.Get())->IsCorrupt());
    ZRPtr<IZRImage> image = frame->GetImage(1, zrpfYUY2, false, true, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), 64);
  }
  // Every code that names a layout gives a picture of it (the maker's decoder makes YUY2 for the planar codes).
  for (int32_t code : {0, 1, 2, 3, 4, 5, 8, 9, 10}) {
    SCOPED_TRACE(code);
    ZRPtr<IZRImage> image = fresh()->GetImage(1, code, false, true, false);
    ASSERT_TRUE(image);
    // Grey pictures come back as ffmpeg's grey, code 0.
    EXPECT_EQ(image->GetPixelFormat(), code == 8 || code == 9 ? zrpfYUY2 : code == zrpfL8 ? zrpfGray8 : code);
    EXPECT_EQ(image->GetWidth(), 64);
  }
}

TEST(VideoFrame, WidthsScalesAndIndexesAtTheBoundaries) {
  // Every number a caller gives the frame's getters, at and beyond its range: each answers at the nearest
  // level it has, and nothing out of range reaches a cache slot.
  const ZRPtr<IZRMem> encoded =
      CreateVideoEncoder(1, nullptr)->EncodeFrame(PatternImage(zrpfYUY2, 64, 32, 13), 0, frReferencedFrame).CompressedFrame;
  const Bytes frameBytes(static_cast<uint8_t *>(encoded->GetMemory()),
                         static_cast<uint8_t *>(encoded->GetMemory()) + encoded->GetSize());
  ZRPtr<IZRVideoFrame> frame = FromRecord(FrameRecord(frameBytes, true, 1));
  const struct WidthCase {
    int32_t Width, Picture;
  } widths[] = {{INT32_MIN, 64}, {-1, 64}, {0, 64}, {1, 8}, {16, 16}, {17, 32}, {64, 64}, {65, 64}, {INT32_MAX, 64}};
  for (const WidthCase &c : widths)
    EXPECT_EQ(frame->GetImageForWidth(c.Width, zrpfYUY2, false)->GetWidth(), c.Picture) << c.Width;
  const struct SizeCase {
    SIZE Target;
    int32_t Picture;
  } sizes[] = {{{INT32_MIN, INT32_MIN}, 8}, {{0, 0}, 8},   {{1, 1}, 8},
               {{32, 16}, 32},              {{64, 32}, 64}, {{INT32_MAX, INT32_MAX}, 64}};
  for (const SizeCase &c : sizes)
    EXPECT_EQ(frame->GetImageForSize(c.Target, zrpfYUY2, false)->GetWidth(), c.Picture)
        << c.Target.cx << "x" << c.Target.cy;
  // A recompressed copy: the frame itself at 1 and below, else a still of the picture at the slot's level.
  for (int32_t scale : {INT32_MIN, -1, 0, 1}) EXPECT_EQ(frame->GetRecompressedFrame(scale), frame->GetFrame()) << scale;
  for (int32_t scale : {2, 3, 8, 9, INT32_MAX}) {
    ZRPtr<IZRMem> still = frame->GetRecompressedFrame(scale);
    ASSERT_TRUE(still) << scale;
    // 64 x 32 pictures are recompressed down to level 2 at most (32 / 16 is odd at the next halving).
    EXPECT_EQ(GetZRLibFrameSize(still).cx, 32) << scale;
  }
  // Decoder indexes outside 0..3 and codes outside -1..10 find nothing; levels outside 1..8 free the nearest.
  for (int32_t index : {INT32_MIN, -1, 4, INT32_MAX}) EXPECT_FALSE(frame->GetDecoder(zrpfYUY2, index, false)) << index;
  for (int32_t code : {INT32_MIN, -2, 11, INT32_MAX}) {
    EXPECT_FALSE(frame->GetDecoder(code, 0, false)) << code;
    EXPECT_FALSE(frame->FindCachedImage(code, false)) << code;
    frame->FreeImagesOfFormat(1, code, false, true);
  }
  EXPECT_TRUE(frame->GetDecoder(zrpfYUY2, 0, false));
  frame->FreeImagesOfFormat(INT32_MIN, zrpfYUY2, false, true);
  EXPECT_FALSE(frame->GetDecoder(zrpfYUY2, 0, false));
  EXPECT_TRUE(frame->GetDecoder(zrpfYUY2, 3, false));
  frame->FreeImagesOfFormat(INT32_MAX, zrpfYUY2, false, true);
  EXPECT_FALSE(frame->GetDecoder(zrpfYUY2, 3, false));
}

TEST(VideoFramePool, DefaultPoolIsOneProcessWidePool) {
  EXPECT_EQ(GetVideoFramePool(), TZRVideoFramePool::GetDefaultPool());
  auto *pool = dynamic_cast<TZRVideoFramePool *>(GetVideoFramePool().Get());
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->MaxCapacity(), 2048);
}

// ---- Metadata ------------------------------------------------------------------------------------------------

TEST_F(WithMotionInfoFactory, ObjectsAreBuiltOnceOnRequest) {
  ZRPtr<IZRData> record = KeyRecord();
  ZRPtr<IZRData> meta = record->WriteZRData("MotionInfos");
  meta->WriteZRData(GUIDToAnsiString(DetectorA), MetaRecord("Known"));
  meta->WriteZRData(GUIDToAnsiString(DetectorB), MetaRecord("Unknown"));
  record->WriteZRData("MetaData")->WriteZRData(GUIDToAnsiString(DetectorB), MetaRecord("Known"));
  ZRPtr<IZRVideoFrame> frame = FromRecord(record);

  // "MotionInfos" wins over "MetaData"; nothing is built while the frame is made.
  TZRVideoFrameMotionInfos infos = frame->GetMotionInfos();
  ASSERT_EQ(infos.MotionInfoCount(), 2);
  EXPECT_EQ(MotionInfoFactory::Calls, 0);
  EXPECT_EQ(infos.GetMotionInfoIDs(), (std::vector<TGUID>{DetectorA, DetectorB}));
  EXPECT_EQ(infos.GetMotionInfoIDName(DetectorA), GUIDToAnsiString(DetectorA));

  ZRPtr<IInterface> a = infos.GetMotionInfo(DetectorA);
  ASSERT_TRUE(a);
  EXPECT_EQ(MotionInfoFactory::LastFrame.Get(), static_cast<IInterface *>(frame.Get()));
  // Built through a copy, seen by the frame and every other copy; not built again.
  EXPECT_EQ(frame->GetMotionInfos().GetMotionInfo(DetectorA), a);
  EXPECT_EQ(MotionInfoFactory::Calls, 1);
  // An unknown class gives nil, and each request tries again.
  EXPECT_FALSE(infos.GetMotionInfo(DetectorB));
  EXPECT_FALSE(infos.GetMotionInfo(DetectorB));
  EXPECT_EQ(MotionInfoFactory::Calls, 3);
  // A detector without an entry builds nothing.
  EXPECT_FALSE(infos.GetMotionInfo(TGUID{}));
  EXPECT_EQ(MotionInfoFactory::Calls, 3);
  EXPECT_FALSE(infos.GetMotionInfoByIndex(5));
}

TEST_F(WithMotionInfoFactory, ACopyThatOutlivesItsFrameNamesNoFrame) {
  // A copy of the metadata kept after its frame went back to the pool, and after the pool freed it: the
  // objects it builds get no frame, and the frame is neither referenced again nor kept in the pool twice.
  ZRPtr<TZRVideoFramePool> pool(new TZRVideoFramePool(GetDefaultZRHeap(), 4));
  ZRPtr<IZRData> record = KeyRecord();
  record->WriteZRData("MetaData")->WriteZRData(GUIDToAnsiString(DetectorA), MetaRecord("Unknown"));
  TZRVideoFrameMotionInfos copy;
  {
    TGUID site, camera;
    ZRPtr<IZRVideoFrame> frame =
        CreateVideoFrameFromZRData(ZRPtr<IZRVideoFramePool>(pool.Get()), record, site, camera, nullptr, 0, -1, false,
                                   0, 0, 0.0, nullptr);
    copy = frame->GetMotionInfos();
    EXPECT_FALSE(copy.GetMotionInfo(DetectorA));
    EXPECT_EQ(MotionInfoFactory::LastFrame.Get(), static_cast<IInterface *>(frame.Get()));
    MotionInfoFactory::LastFrame = nullptr;
  }
  ASSERT_EQ(pool->IdleCount(), 1);
  EXPECT_FALSE(copy.GetMotionInfo(DetectorA));
  EXPECT_EQ(MotionInfoFactory::LastFrame.Get(), nullptr);
  EXPECT_EQ(pool->IdleCount(), 1);
  ZRPtr<IZRVideoFrame> first = pool->GetVideoFrame(), second = pool->GetVideoFrame();
  EXPECT_NE(first, second);
  // The frame's next life is no concern of the old copy either.
  EXPECT_FALSE(copy.GetMotionInfo(DetectorA));
  EXPECT_EQ(MotionInfoFactory::LastFrame.Get(), nullptr);
  first = second = nullptr;
  pool->Shutdown();
  EXPECT_FALSE(copy.GetMotionInfo(DetectorA));
  EXPECT_EQ(MotionInfoFactory::LastFrame.Get(), nullptr);
  EXPECT_EQ(MotionInfoFactory::Calls, 4);
}

namespace {
// A factory that does to the frame what a test asks, while it builds.
struct CallingBackFactory {
  enum TAct { AskAgain, ReplaceEntry, ReplaceAnother, Raise, DropTheFrame, AddEntries };
  static inline TAct Act = AskAgain;
  static inline int Calls = 0;
  static inline ZRPtr<IZRVideoFrame> Frame;
  static inline ZRPtr<IInterface> Inner; // what the request of AskAgain answered
  static ZRPtr<IInterface> Create(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &) {
    const int call = ++Calls;
    if (call == 1) {
      switch (Act) {
      case AskAgain: Inner = Frame->GetMotionInfos().GetMotionInfo(DetectorA); break;
      case ReplaceEntry: Frame->SetMotionInfoData(DetectorA, "replaced", MetaRecord("Known"), true); break;
      case ReplaceAnother: Frame->SetMotionInfoData(DetectorB, "other replaced", MetaRecord("Known"), true); break;
      case Raise: throw std::runtime_error("factory failed");
      case DropTheFrame: Frame = nullptr; break;
      case AddEntries:
        // Enough entries that the list's storage moves.
        for (int i = 0; i < 64; ++i) Frame->SetMotionInfoData(DetectorB, "added", MetaRecord("Known"), false);
        break;
      }
    }
    ZRPtr<IInterface> object(static_cast<IInterface *>(new TInterfacedObject()));
    (void)AData->ReadString("Class", "");
    return object;
  }
};
} // namespace

TEST(MotionInfoFactory, AFactoryThatCallsBackLeavesTheEntrySound) {
  // A factory that asks for the same entry again, replaces it or another, raises, lets go of the frame, or adds
  // entries:
  // the request returns, the entry keeps one object or none, and nothing freed is touched.
  SetCreateMotionInfoProc(&CallingBackFactory::Create);
  for (auto act : {CallingBackFactory::AskAgain, CallingBackFactory::ReplaceEntry, CallingBackFactory::ReplaceAnother,
                   CallingBackFactory::Raise, CallingBackFactory::DropTheFrame, CallingBackFactory::AddEntries}) {
    SCOPED_TRACE(act);
    CallingBackFactory::Act = act;
    CallingBackFactory::Calls = 0;
    ZRPtr<IZRData> record = KeyRecord();
    ZRPtr<IZRData> meta = record->WriteZRData("MetaData");
    meta->WriteZRData(GUIDToAnsiString(DetectorA), MetaRecord("Known"));
    meta->WriteZRData(GUIDToAnsiString(DetectorB), MetaRecord("Known"));
    CallingBackFactory::Frame = FromRecord(record);
    TZRVideoFrameMotionInfos copy = CallingBackFactory::Frame->GetMotionInfos();
    ZRPtr<IInterface> first = copy.GetMotionInfo(DetectorA);
    switch (act) {
    case CallingBackFactory::AskAgain:
      // The inner request found the entry being built and built nothing; the outer build is the entry's object.
      EXPECT_EQ(CallingBackFactory::Calls, 1);
      EXPECT_FALSE(CallingBackFactory::Inner);
      ASSERT_TRUE(first);
      EXPECT_EQ(copy.GetMotionInfo(DetectorA), first);
      EXPECT_EQ(CallingBackFactory::Frame->GetMotionInfos().GetMotionInfo(DetectorA), first);
      EXPECT_EQ(CallingBackFactory::Calls, 1);
      break;
    case CallingBackFactory::ReplaceEntry: {
      // Built from the old record; the entry now holds the new one, whose object is built when asked for.
      EXPECT_TRUE(first);
      EXPECT_EQ(copy.GetMotionInfoIDName(DetectorA), "replaced");
      ZRPtr<IInterface> second = copy.GetMotionInfo(DetectorA);
      EXPECT_TRUE(second);
      EXPECT_NE(second, first);
      EXPECT_EQ(copy.GetMotionInfo(DetectorA), second);
      EXPECT_EQ(CallingBackFactory::Calls, 2);
      break;
    }
    case CallingBackFactory::ReplaceAnother:
      // The other entry changed in place under the build; this one keeps the object built for it.
      EXPECT_TRUE(first);
      EXPECT_EQ(copy.GetMotionInfo(DetectorA), first);
      EXPECT_EQ(copy.GetMotionInfoIDName(DetectorB), "other replaced");
      EXPECT_TRUE(copy.GetMotionInfo(DetectorB));
      EXPECT_EQ(CallingBackFactory::Calls, 2);
      break;
    case CallingBackFactory::Raise:
      EXPECT_FALSE(first);
      EXPECT_TRUE(copy.GetMotionInfo(DetectorA)) << "the next request tries again";
      EXPECT_EQ(CallingBackFactory::Calls, 2);
      break;
    case CallingBackFactory::DropTheFrame:
      EXPECT_TRUE(first);
      EXPECT_FALSE(CallingBackFactory::Frame);
      EXPECT_EQ(copy.GetMotionInfo(DetectorA), first);
      break;
    case CallingBackFactory::AddEntries: {
      // Appending gave the frame entries of its own (as a shared array grows); the copy keeps its two entries
      // and its object.
      EXPECT_TRUE(first);
      EXPECT_EQ(copy.MotionInfoCount(), 2);
      EXPECT_EQ(copy.GetMotionInfo(DetectorA), first);
      TZRVideoFrameMotionInfos now = CallingBackFactory::Frame->GetMotionInfos();
      EXPECT_EQ(now.MotionInfoCount(), 66);
      EXPECT_EQ(now.GetMotionInfoIDNameByIndex(65), "added");
      EXPECT_TRUE(now.GetMotionInfo(DetectorA));
      break;
    }
    }
    CallingBackFactory::Frame = nullptr;
    CallingBackFactory::Inner = nullptr;
  }
  SetCreateMotionInfoProc(nullptr);
}

namespace {
// A factory whose records name the entry their object asks the frame for while it is built, as a traffic
// record asks for the tracker: "Asks" is a detector ID ("ById") or an index ("ByIndex"). Every request made
// from inside a build and what it answered is noted.
struct AskingFactory {
  struct TAsk {
    std::string Asker;
    bool Got;
  };
  static inline std::vector<TAsk> Asks;
  static inline int Calls = 0;
  static ZRPtr<IInterface> Create(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &AFrame) {
    ++Calls;
    const ZRPtr<IZRVideoFrame> frame = AFrame.As<IZRVideoFrame>();
    if (frame && AData->Exists("ById"))
      Asks.push_back({AData->ReadString("Name", ""),
                      bool(frame->GetMotionInfos().GetMotionInfo(AnsiStringToGUID(AData->ReadString("ById", ""))))});
    if (frame && AData->Exists("ByIndex"))
      Asks.push_back({AData->ReadString("Name", ""),
                      bool(frame->GetMotionInfos().GetMotionInfoByIndex(AData->ReadInteger("ByIndex", 0)))});
    return ZRPtr<IInterface>(static_cast<IInterface *>(new TInterfacedObject()));
  }
};
} // namespace

TEST(MotionInfoFactory, RecordsThatAskForEachOtherEndWithNilForTheEntryBeingBuilt) {
  // Each case: the entries (name, detector, the detector or index asked for) and the entry first asked for.
  // A request that comes back to an entry being built answers nil, every other one the entry's object, which
  // is kept: the chain's entries are built once each, and nothing is built again afterwards.
  const TGUID C = TGUID::Parse("{CCCCCCCC-0000-0000-0000-000000000000}");
  struct TEntry {
    const char *Name;
    TGUID ID;
    const char *Key; // "ById" or "ByIndex"
    std::string Asks;
  };
  const std::string a = GUIDToAnsiString(DetectorA), b = GUIDToAnsiString(DetectorB), c = GUIDToAnsiString(C);
  const struct {
    const char *Name;
    std::vector<TEntry> Entries;
    int32_t First;
    std::vector<std::string> Askers; // in the order their requests ended
    std::vector<bool> Got;
  } cases[] = {
      {"an entry that asks for its own detector", {{"A", DetectorA, "ById", a}}, 0, {"A"}, {false}},
      {"an entry that asks for its own index", {{"A", DetectorA, "ByIndex", "0"}}, 0, {"A"}, {false}},
      {"A asks B asks A", {{"A", DetectorA, "ById", b}, {"B", DetectorB, "ById", a}}, 0, {"B", "A"}, {false, true}},
      {"A asks B asks A, B first", {{"A", DetectorA, "ById", b}, {"B", DetectorB, "ById", a}}, 1, {"A", "B"},
       {false, true}},
      {"A asks B asks C asks A",
       {{"A", DetectorA, "ById", b}, {"B", DetectorB, "ByIndex", "2"}, {"C", C, "ById", a}},
       0,
       {"C", "B", "A"},
       {false, true, true}},
      {"a second entry of a detector asks for it, and the first for itself",
       {{"A", DetectorA, "ById", a}, {"A2", DetectorA, "ById", a}}, 1, {"A", "A2"}, {false, true}},
  };
  SetCreateMotionInfoProc(&AskingFactory::Create);
  for (const auto &k : cases) {
    SCOPED_TRACE(k.Name);
    AskingFactory::Asks.clear();
    AskingFactory::Calls = 0;
    ZRPtr<IZRVideoFrame> frame = FromRecord(KeyRecord());
    for (const TEntry &e : k.Entries) {
      ZRPtr<IZRData> data = NewZRData();
      data->WriteString("Name", e.Name);
      if (std::string(e.Key) == "ById")
        data->WriteString("ById", e.Asks);
      else
        data->WriteInteger("ByIndex", std::stoi(e.Asks));
      frame->SetMotionInfoData(e.ID, e.Name, data, false);
    }
    TZRVideoFrameMotionInfos infos = frame->GetMotionInfos();
    ZRPtr<IInterface> first = infos.GetMotionInfoByIndex(k.First);
    ASSERT_TRUE(first);
    std::vector<std::string> askers;
    std::vector<bool> got;
    for (const auto &ask : AskingFactory::Asks) askers.push_back(ask.Asker), got.push_back(ask.Got);
    EXPECT_EQ(askers, k.Askers);
    EXPECT_EQ(got, k.Got);
    const int calls = AskingFactory::Calls;
    EXPECT_EQ(calls, int(k.Askers.size()));
    // The objects built in the chain are the entries' own: asked for again, by index or detector, they come
    // back without a build; and the first detector's object is the first entry's.
    for (int32_t i = 0; i < infos.MotionInfoCount(); ++i) EXPECT_TRUE(infos.GetMotionInfoByIndex(i)) << i;
    EXPECT_EQ(infos.GetMotionInfo(k.Entries[0].ID), infos.GetMotionInfoByIndex(0));
    EXPECT_EQ(infos.GetMotionInfoByIndex(k.First), first);
    EXPECT_EQ(AskingFactory::Calls, calls) << "an entry of the chain was built again";
  }
  SetCreateMotionInfoProc(nullptr);
}

TEST_F(WithMotionInfoFactory, UpdateAddAndSave) {
  ZRPtr<IZRVideoFrame> frame = FromRecord(KeyRecord());
  frame->SetMotionInfoData(DetectorA, "first", MetaRecord("Known"), true);
  ZRPtr<IInterface> built = frame->GetMotionInfos().GetMotionInfo(DetectorA);
  ASSERT_TRUE(built);
  // Replacing drops the object; the next request builds from the new record.
  frame->SetMotionInfoData(DetectorA, "second", MetaRecord("Known"), true);
  TZRVideoFrameMotionInfos infos = frame->GetMotionInfos();
  EXPECT_EQ(infos.MotionInfoCount(), 1);
  EXPECT_EQ(infos.GetMotionInfoIDName(DetectorA), "second");
  ZRPtr<IInterface> rebuilt = infos.GetMotionInfo(DetectorA);
  EXPECT_TRUE(rebuilt);
  EXPECT_NE(rebuilt, built);
  // Without replacing, an entry is appended even for a known detector; lookups find the first.
  frame->SetMotionInfoData(DetectorA, "third", MetaRecord("X"), false);
  EXPECT_EQ(frame->GetMotionInfos().MotionInfoCount(), 2);
  EXPECT_EQ(frame->GetMotionInfos().GetMotionInfoIDName(DetectorA), "second");
  // An update of a detector without an entry appends one under the new identifier.
  infos = frame->GetMotionInfos();
  infos.UpdateMotionInfo(DetectorB, DetectorA, "fourth", MetaRecord("Y"));
  EXPECT_EQ(infos.MotionInfoCount(), 3);
  EXPECT_EQ(infos.GetMotionInfoIDNameByIndex(2), "fourth");

  // Entries without a record are not written, neither in order nor by the listed detectors: such an entry
  // under the name of a written one leaves that one in place.
  constexpr TGUID DetectorC = TGUID::Parse("{CCCCCCCC-2222-3333-4444-555555555555}");
  infos.AddMotionInfoData(DetectorC, "second", nullptr);
  ASSERT_EQ(infos.MotionInfoCount(), 4);

  ZRPtr<IZRData> saved = infos.SaveToZRData();
  ASSERT_EQ(saved->GetCount(), 3);
  EXPECT_EQ(saved->GetName(0), "second");
  EXPECT_EQ(saved->GetName(2), "fourth");
  EXPECT_TRUE(saved->Exists("second"));
  ZRPtr<IZRData> chosen = infos.SaveToZRData({DetectorB, DetectorA, DetectorC});
  ASSERT_EQ(chosen->GetCount(), 1);
  EXPECT_EQ(chosen->GetName(0), "second");
}

TEST(VideoFrame, AlertsAndMalformedMetadataNames) {
  ZRPtr<IZRData> record = KeyRecord();
  ZRPtr<IZRData> alerts = record->WriteZRData("Alerts");
  alerts->AddGUID(DetectorB);
  ZRPtr<IZRVideoFrame> frame = FromRecord(record);
  EXPECT_TRUE(frame->GetAlerts().IsAlerting(DetectorB));
  EXPECT_FALSE(frame->GetAlerts().IsAlerting(DetectorA));

  // A metadata item whose name is no GUID fails the record as the container's reads fail.
  ZRPtr<IZRData> bad = KeyRecord();
  bad->WriteZRData("MetaData")->WriteZRData("not a guid", NewZRData());
  EXPECT_THROW(FromRecord(bad), EConvertError);
}

// ---- Last-reference table ------------------------------------------------------------------------------------

TEST(LastReferenceFrames, LookupsWalkDownAndStopAtDroppedLayers) {
  ZRPtr<IZRVideoFrame> layer0 = FromRecord(KeyRecord(1));
  ZRPtr<IZRData> r2 = DeltaRecord(2, 2);
  r2->WriteBoolean("ReferenceFrame", true);
  ZRPtr<IZRVideoFrame> layer2 = FromRecord(r2);
  ZRPtr<IZRData> r1 = DeltaRecord(3, 1);
  r1->WriteBoolean("ReferenceFrame", true);
  ZRPtr<IZRVideoFrame> layer1 = FromRecord(r1);
  ZRPtr<IZRVideoFrame> nonReference = FromRecord(FrameRecord(Bytes(20, 0), false, 4, 0, false));

  TZRLastReferenceFramesForTemporalIDs table;
  table.SetReferenceFrame(layer0);
  table.SetReferenceFrame(nonReference);
  EXPECT_EQ(table.Count(), 1);
  table.SetReferenceFrame(layer2);
  EXPECT_EQ(table.GetLastReferenceFrameForTemporalID(2), layer2);
  EXPECT_EQ(table.GetLastReferenceFrameForTemporalID(1), layer0);
  EXPECT_EQ(table.GetLastReferenceFrameForTemporalID(5), layer2);
  // Setting layer 1 removes every higher layer.
  table.SetReferenceFrame(layer1);
  EXPECT_EQ(table.GetLastReferenceFrameForTemporalID(2), layer1);
  table.DropReferenceFrame(1);
  EXPECT_FALSE(table.GetLastReferenceFrameForTemporalID(1));
  EXPECT_FALSE(table.GetLastReferenceFrameForTemporalID(3));
  EXPECT_EQ(table.GetLastReferenceFrameForTemporalID(0), layer0);
  EXPECT_FALSE(table.GetLastReferenceFrameForTemporalID(-1));
  table.Clear();
  EXPECT_FALSE(table.GetLastReferenceFrameForTemporalID(0));
}

// ---- Scale levels --------------------------------------------------------------------------------------------

TEST(ScaleLevels, IndexAndFactor) {
  const int32_t expected[] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3};
  for (int32_t level = 0; level <= 9; ++level) EXPECT_EQ(ScaleLevelIndex(level), expected[level]) << level;
  EXPECT_EQ(ScaleLevelIndex(INT32_MIN), 0);
  EXPECT_EQ(ScaleLevelIndex(-1), 0);
  EXPECT_EQ(ScaleLevelIndex(16), 3);
  EXPECT_EQ(ScaleLevelIndex(INT32_MAX), 3);

  struct Case {
    SIZE Source, Target;
    bool OneMore;
    int32_t Factor;
  } cases[] = {
      {{1920, 1080}, {640, 360}, false, 2},
      {{1920, 1080}, {640, 360}, true, 4},
      {{320, 240}, {640, 480}, true, 1},
      {{1920, 1080}, {100, 50}, false, 16},
      {{1920, 1080}, {200, 100}, false, 8},
      // Too narrow to halve: factor 1, whatever the target.
      {{1, 1}, {640, 480}, true, 1},
      {{1, 1}, {0, 0}, true, 16},
      {{2, 2}, {0, 1}, true, 1},
      // A target width far below any picture's asks for the extra halving, however far below.
      {{1920, 1080}, {INT32_MIN, 2000}, true, 2},
      // Sides at the ends of the range: at most four halvings, and no picture of no width is halved.
      {{INT32_MAX, INT32_MAX}, {1, 1}, false, 16},
      {{INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX}, true, 1},
      {{INT32_MAX, 1080}, {INT32_MAX, 0}, true, 1},
      {{INT32_MIN, INT32_MIN}, {640, 480}, true, 1},
      // A target below a (senseless) negative size halves as the arithmetic goes, four times.
      {{-5, -5}, {INT32_MIN, INT32_MIN}, true, 16},
      {{0, 0}, {0, 0}, false, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(GetScaleDownFactor(c.Source, c.Target, c.OneMore), c.Factor)
        << c.Source.cx << "x" << c.Source.cy << " -> " << c.Target.cx << "x" << c.Target.cy;
}

// ---- Camera-frames log ---------------------------------------------------------------------------------------

TEST(VideoFrame, CameraFramesLogKeepsTheNewestFiles) {
  const std::string savedDir = ModuleDir;
  const TZRDebugOptions savedOptions = *DebugOptions();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korvane-frames-log-" + std::to_string(getpid()));
  ModuleDir = dir.string() + "/";
  TZRDebugOptions logging = savedOptions;
  logging.CameraFramesLog.Enabled = true;
  logging.CameraFramesLog.MaxFileNumber = 2;
  logging.CameraFramesLog.RemoveFrameFromFrame = true;
  SetDebugOptions(logging);
  // The files are named by the local time in milliseconds: a clock that moves on at every reading.
  static std::atomic<TUTCTime> clock{13000000000000};
  SetSystemUTCClockForTesting([] { return clock.fetch_add(7); });
  const TGUID camera = TGUID::Parse("{C0C0C0C0-0000-1111-2222-333333333333}");
  for (int i = 0; i < 4; ++i) {
    ZRPtr<IZRData> record = KeyRecord(i);
    record->WriteGUID("CameraID", camera);
    FromRecord(record);
  }
  SetSystemUTCClockForTesting(nullptr);
  ModuleDir = savedDir;
  SetDebugOptions(savedOptions);

  const std::filesystem::path folder = dir / "CameraFramesLog" / GUIDToAnsiString(camera);
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  EXPECT_EQ(files.size(), 2u);
  for (const auto &file : files) {
    EXPECT_EQ(file.extension(), ".zrd");
    ZRPtr<IZRData> saved = NewZRData();
    saved->LoadFromFile(file.string());
    EXPECT_FALSE(saved->Exists("Frame"));
    EXPECT_TRUE(saved->Exists("FrameID"));
  }
  std::filesystem::remove_all(dir);
}

} // namespace video_frame_test
