// Video frames on several threads at once: requests for pictures of one stream from several threads, with
// pictures freed meanwhile, give the pictures of sequential decoding; the frames' locks are always taken
// from the newer frame towards its key frame, so no request waits for another forever.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "tests/video/VideoFixtures.h"
#include "video/ZRMPEG4VideoDecoder.h"

// ffmpeg is not built with the thread sanitizer: the reference counts of its buffers are atomics the sanitizer
// does not see, so a picture read on one thread and whose buffer goes back to a pool freed on another looks
// unordered. Reports that pass through ffmpeg's libraries are left out; the frames' own locking is checked.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions() {
  return "race:libavutil.so\nrace:libavcodec.so\n";
}

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace video_frame_threads_test {
using namespace videotest;

namespace {

TEST(VideoFrameThreads, ConcurrentRequestsGiveTheSequentialPictures) {
  const std::vector<Packet> packets = ReadPackets("h264.h264");
  const std::vector<std::string> sums = ReadFrameMD5("h264.md5");
  ASSERT_EQ(packets.size(), sums.size());
  std::vector<Bytes> frames;
  std::vector<bool> keys;
  for (const Packet &p : packets) {
    frames.push_back(CustomFrameBytes(vfH264, 320, 240, p.Data));
    keys.push_back(p.Key);
  }
  std::vector<ZRPtr<IZRVideoFrame>> chain = BuildChain(frames, keys);

  constexpr int kThreads = 4, kRequests = 60;
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(uint32_t(1000 + t));
      for (int r = 0; r < kRequests; ++r) {
        const size_t i = random() % chain.size();
        try {
          ZRPtr<IZRImage> image = chain[i]->GetImage(1, zrpfYV12, false, true, false);
          if (!image || PictureMD5(image) != sums[i]) ++mismatches;
        } catch (...) {
          ++failures;
        }
        // Now and then a picture goes again, so that later requests walk the chains anew.
        if (r % 7 == t) chain[random() % chain.size()]->FreeImagesOfFormat(1, zrpfYV12, r % 2 == 0, true);
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(VideoFrameThreads, ADecoderSharedByTwoLayersDecodesOneFrameAtATime) {
  // A frame of layer 1 on the key frame of layer 0 keeps the key frame's decoder too, so frames on top of
  // either use one decoder while holding different frames' locks.
  auto encoded = [](uint32_t ASeed) {
    ZRPtr<IZRMem> mem = CreateVideoEncoder(1, nullptr)
                            ->EncodeFrame(PatternImage(zrpfYUY2, 64, 32, ASeed), 0, frReferencedFrame)
                            .CompressedFrame;
    const auto *p = static_cast<const uint8_t *>(mem->GetMemory());
    return Bytes(p, p + mem->GetSize());
  };
  TZRLastReferenceFramesForTemporalIDs table;
  auto add = [&](uint32_t ASeed, bool AKey, bool AReference, int32_t ALayer) {
    ZRPtr<IZRData> record = FrameRecord(encoded(ASeed), AKey, int32_t(ASeed), 0, AReference);
    record->WriteInteger("TemporalID", ALayer);
    TGUID site, camera;
    ZRPtr<IZRVideoFrame> frame = CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, &table,
                                                            0, -1, true, 0, 0, 0, nullptr);
    table.SetReferenceFrame(frame);
    return frame;
  };
  ZRPtr<IZRVideoFrame> key = add(1, true, true, 0);
  ZRPtr<IZRVideoFrame> upper = add(2, false, true, 1);
  ZRPtr<IZRVideoFrame> onKey = add(3, false, false, 0), onUpper = add(4, false, false, 1);
  ASSERT_TRUE(upper->GetImage(1, zrpfYUY2, false, true, false));
  ASSERT_EQ(upper->GetDecoder(zrpfYUY2, 0, false), key->GetDecoder(zrpfYUY2, 0, false));

  constexpr int kRounds = 40;
  std::atomic<int> wrong{0};
  auto decode = [&](const ZRPtr<IZRVideoFrame> &AFrame, uint32_t ASeed) {
    const Bytes expected = PackedPlanes(PatternImage(zrpfYUY2, 64, 32, ASeed));
    for (int r = 0; r < kRounds; ++r) {
      try {
        ZRPtr<IZRImage> image = AFrame->GetImage(1, zrpfYUY2, false, true, false);
        if (!image || PackedPlanes(image) != expected) ++wrong;
      } catch (...) {
        ++wrong;
      }
      AFrame->FreeImagesOfFormat(1, zrpfYUY2, false, false);
    }
  };
  std::thread first([&] { decode(onKey, 3); });
  std::thread second([&] { decode(onUpper, 4); });
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(VideoFrameThreads, MetadataObjectsAreBuiltOnce) {
  static std::atomic<int> built{0};
  SetCreateMotionInfoProc([](const ZRPtr<IZRData> &, const ZRPtr<IInterface> &) -> ZRPtr<IInterface> {
    ++built;
    return ZRPtr<IInterface>(static_cast<IInterface *>(new TInterfacedObject()));
  });
  ZRPtr<IZRData> record = FrameRecord(CustomFrameBytes(vfH264, 16, 16, Bytes(4, 0)), true, 1);
  const TGUID detector = TGUID::Parse("{0F0E0D0C-0B0A-0908-0706-050403020100}");
  record->WriteZRData("MetaData")->WriteZRData(GUIDToAnsiString(detector), NewZRData());
  TGUID site, camera;
  ZRPtr<IZRVideoFrame> frame =
      CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, nullptr, 0, -1, false, 0, 0, 0, nullptr);
  std::vector<ZRPtr<IInterface>> objects(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < objects.size(); ++t)
    threads.emplace_back([&, t] { objects[t] = frame->GetMotionInfos().GetMotionInfo(detector); });
  for (auto &th : threads) th.join();
  SetCreateMotionInfoProc(nullptr);
  EXPECT_EQ(built.load(), 1);
  for (const ZRPtr<IInterface> &o : objects) EXPECT_EQ(o, objects[0]);
}

namespace {
// While thread one builds an entry's object, thread two asks for the same entry; the build waits until thread
// two has started its request. The build asks for its own entry too, as a record kept under the detector it
// asks for does.
struct TWaitingFactory {
  static inline std::atomic<bool> Building{false}, Asking{false};
  static inline std::atomic<int> Built{0}, InnerGot{0};
  static inline TZRVideoFrameMotionInfos Infos;
  static inline TGUID Detector;
  static ZRPtr<IInterface> Create(const ZRPtr<IZRData> &, const ZRPtr<IInterface> &) {
    ++Built;
    Building = true;
    while (!Asking) std::this_thread::yield();
    // Room for thread two to reach the entry while this build still runs.
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    if (Infos.GetMotionInfo(Detector)) ++InnerGot;
    return ZRPtr<IInterface>(static_cast<IInterface *>(new TInterfacedObject()));
  }
};
} // namespace

TEST(VideoFrameThreads, AnEntryBeingBuiltIsNilOnlyToItsOwnBuild) {
  // The thread that builds an entry finds it missing when its build asks for it again; a second thread that
  // asks meanwhile waits for the build and gets the one object built, never nil, and nothing deadlocks.
  SetCreateMotionInfoProc(&TWaitingFactory::Create);
  TWaitingFactory::Detector = TGUID::Parse("{0F0E0D0C-0B0A-0908-0706-050403020100}");
  int nils = 0, different = 0;
  for (int round = 0; round < 50; ++round) {
    ZRPtr<IZRData> record = FrameRecord(CustomFrameBytes(vfH264, 16, 16, Bytes(4, 0)), true, 1);
    record->WriteZRData("MetaData")->WriteZRData(GUIDToAnsiString(TWaitingFactory::Detector), NewZRData());
    TGUID site, camera;
    ZRPtr<IZRVideoFrame> frame =
        CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, nullptr, 0, -1, false, 0, 0, 0, nullptr);
    TWaitingFactory::Infos = frame->GetMotionInfos();
    TWaitingFactory::Building = TWaitingFactory::Asking = false;
    ZRPtr<IInterface> one, two;
    std::thread first([&] { one = frame->GetMotionInfos().GetMotionInfo(TWaitingFactory::Detector); });
    std::thread second([&] {
      while (!TWaitingFactory::Building) std::this_thread::yield();
      TWaitingFactory::Asking = true;
      two = frame->GetMotionInfos().GetMotionInfo(TWaitingFactory::Detector);
    });
    first.join();
    second.join();
    nils += !one || !two;
    different += one != two;
  }
  TWaitingFactory::Infos = TZRVideoFrameMotionInfos();
  SetCreateMotionInfoProc(nullptr);
  EXPECT_EQ(nils, 0);
  EXPECT_EQ(different, 0);
  EXPECT_EQ(TWaitingFactory::Built.load(), 50) << "one build a round";
  EXPECT_EQ(TWaitingFactory::InnerGot.load(), 0) << "a build found its own entry";
}

TEST(VideoFrameThreads, MetadataIsCopiedWhileEntriesAreAdded) {
  ZRPtr<IZRData> record = FrameRecord(CustomFrameBytes(vfH264, 16, 16, Bytes(4, 0)), true, 1);
  TGUID site, camera;
  ZRPtr<IZRVideoFrame> frame =
      CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, nullptr, 0, -1, false, 0, 0, 0, nullptr);
  constexpr int32_t kEntries = 300;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int32_t i = 0; i < kEntries; ++i) {
      TGUID id{};
      id.D1 = uint32_t(i + 1);
      frame->SetMotionInfoData(id, GUIDToAnsiString(id), NewZRData(), false);
    }
    done = true;
  });
  // Each copy is a consistent snapshot: never fewer entries than an earlier one, never more than were added.
  int32_t last = 0, bad = 0;
  while (!done) {
    TZRVideoFrameMotionInfos copy = frame->GetMotionInfos();
    const int32_t n = copy.MotionInfoCount();
    if (n < last || n > kEntries || int32_t(copy.GetMotionInfoIDs().size()) != n) ++bad;
    last = n;
  }
  writer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(frame->GetMotionInfos().MotionInfoCount(), kEntries);
}

// ---- Shared objects let go while another thread uses them -----------------------------------------------------

namespace {
constexpr TGUID kDetector = TGUID::Parse("{0F0E0D0C-0B0A-0908-0706-050403020100}");

Bytes MakerFrame(uint32_t ASeed) {
  ZRPtr<IZRMem> mem = CreateVideoEncoder(1, nullptr)
                          ->EncodeFrame(PatternImage(zrpfYUY2, 32, 16, ASeed), 0, frReferencedFrame)
                          .CompressedFrame;
  const auto *p = static_cast<const uint8_t *>(mem->GetMemory());
  return Bytes(p, p + mem->GetSize());
}

ZRPtr<IZRVideoFrame> FrameFrom(const ZRPtr<IZRVideoFramePool> &APool, const ZRPtr<IZRData> &ARecord,
                               TZRLastReferenceFramesForTemporalIDs *ATable = nullptr) {
  TGUID site, camera;
  ZRPtr<IZRVideoFrame> frame =
      CreateVideoFrameFromZRData(APool, ARecord, site, camera, ATable, 0, -1, true, 0, 0, 0, nullptr);
  if (ATable) ATable->SetReferenceFrame(frame);
  return frame;
}
} // namespace

TEST(VideoFrameThreads, AMetadataCopyAsksWhileItsFrameGoesBackToThePool) {
  // The copy's thread asks for the frame while the frame's last holder lets it go: the copy gets the frame
  // while someone holds it, or nothing; a frame is never kept in the pool twice.
  SetCreateMotionInfoProc([](const ZRPtr<IZRData> &, const ZRPtr<IInterface> &) -> ZRPtr<IInterface> { return nullptr; });
  ZRPtr<TZRVideoFramePool> pool(new TZRVideoFramePool(GetDefaultZRHeap(), 8));
  const ZRPtr<IZRVideoFramePool> poolIntf(pool.Get());
  ZRPtr<IZRData> record = FrameRecord(CustomFrameBytes(vfH264, 16, 16, Bytes(4, 0)), true, 1);
  record->WriteZRData("MetaData")->WriteZRData(GUIDToAnsiString(kDetector), NewZRData());
  int duplicates = 0;
  for (int round = 0; round < 40; ++round) {
    ZRPtr<IZRVideoFrame> frame = FrameFrom(poolIntf, record);
    TZRVideoFrameMotionInfos copy = frame->GetMotionInfos();
    std::atomic<bool> started{false};
    std::thread asker([&] {
      started = true;
      for (int i = 0; i < 30; ++i) copy.GetMotionInfo(kDetector);
    });
    while (!started) std::this_thread::yield();
    frame = nullptr;
    ZRPtr<IZRVideoFrame> a = pool->GetVideoFrame(), b = pool->GetVideoFrame();
    if (a == b) ++duplicates;
    asker.join();
  }
  SetCreateMotionInfoProc(nullptr);
  EXPECT_EQ(duplicates, 0);
  EXPECT_LE(pool->IdleCount(), 8);
  pool->Shutdown();
}

TEST(VideoFrameThreads, APoolShutDownWhileAnotherThreadDecodesItsFrames) {
  // The frames keep their pool: a shutdown meanwhile frees them when their last holder lets go.
  const Bytes key = MakerFrame(11);
  const Bytes expected = PackedPlanes(PatternImage(zrpfYUY2, 32, 16, 11));
  for (int round = 0; round < 10; ++round) {
    ZRPtr<TZRVideoFramePool> pool(new TZRVideoFramePool(GetDefaultZRHeap(), 8));
    std::vector<ZRPtr<IZRVideoFrame>> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(FrameFrom(ZRPtr<IZRVideoFramePool>(pool.Get()), FrameRecord(key, true, i)));
    std::atomic<int> wrong{0};
    std::thread decoder([frames = std::move(frames), &expected, &wrong]() mutable {
      for (ZRPtr<IZRVideoFrame> &f : frames) {
        ZRPtr<IZRImage> image = f->GetImage(1, zrpfYUY2, false, true, false);
        if (!image || PackedPlanes(image) != expected) ++wrong;
        f = nullptr;
      }
    });
    pool->Shutdown();
    pool = nullptr;
    decoder.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

TEST(VideoFrameThreads, ADecoderAndAStoreLetGoByTheirKeyFrameWhileInUse) {
  // One thread decodes the frames on a key frame; the other frees the key frame's pictures, decoder and store
  // meanwhile. The decoder and the store live on while in use; every picture comes out right.
  const std::vector<Bytes> encoded = {MakerFrame(21), MakerFrame(22), MakerFrame(23)};
  std::vector<Bytes> expected;
  for (uint32_t seed : {21u, 22u, 23u}) expected.push_back(PackedPlanes(PatternImage(zrpfYUY2, 32, 16, seed)));
  TZRLastReferenceFramesForTemporalIDs table;
  ZRPtr<IZRVideoFrame> key = FrameFrom(GetVideoFramePool(), FrameRecord(encoded[0], true, 1), &table);
  std::vector<ZRPtr<IZRVideoFrame>> onKey;
  for (size_t i = 1; i < encoded.size(); ++i)
    onKey.push_back(FrameFrom(GetVideoFramePool(), FrameRecord(encoded[i], false, int32_t(i + 1), 0, false), &table));
  const TZRVideoFrameFlags parking = FrameFlags({vffUseMMF, vffPreDecompress});
  key->AddFlags(parking);
  key->SetGOPSize(4);
  for (auto &f : onKey) f->AddFlags(parking);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread user([&] {
    for (int r = 0; r < 30; ++r)
      for (size_t i = 0; i < onKey.size(); ++i) {
        try {
          ZRPtr<IZRImage> image = onKey[i]->GetImage(1, zrpfYUY2, false, true, false);
          if (!image || PackedPlanes(image) != expected[i + 1]) ++wrong;
        } catch (...) {
          ++wrong;
        }
        onKey[i]->FreeImagesOfFormat(1, zrpfYUY2, false, false);
      }
    done = true;
  });
  while (!done) key->FreeImagesOfFormat(1, zrpfYUY2, false, true);
  user.join();
  EXPECT_EQ(wrong.load(), 0);
}

} // namespace

} // namespace video_frame_threads_test
