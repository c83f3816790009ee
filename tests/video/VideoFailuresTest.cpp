// Allocation failures in the mutating operations of the frame's parts: each operation is walked through every
// allocation it makes, and after each failure its object is as it was (or in the one state a failed decode
// leaves, a frame marked corrupt). Under AddressSanitizer nothing a failed run made may leak.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/AllocFailure.h"
#include "tests/video/VideoFixtures.h"
#include "video/ZRRotateImage.h"
#include "video/ZRVideoMonitoring.h"

extern "C" {
#include <libavutil/mem.h>
}

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace video_failures_test {
using namespace videotest;
using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

constexpr TGUID DetectorA = TGUID::Parse("{11111111-2222-3333-4444-555555555555}");
constexpr TGUID DetectorB = TGUID::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
constexpr TGUID DetectorC = TGUID::Parse("{CCCCCCCC-0000-1111-2222-333333333333}");

// What a metadata list holds, entry by entry.
struct TListState {
  std::vector<TGUID> IDs;
  std::vector<std::string> Names;
  std::vector<IZRData *> Data;
  bool operator==(const TListState &) const = default;
};

TListState StateOf(TZRVideoFrameMotionInfos &AList) {
  TListState s;
  const int32_t n = AList.MotionInfoCount();
  s.IDs = AList.GetMotionInfoIDs();
  for (int32_t i = 0; i < n; ++i) {
    s.Names.push_back(AList.GetMotionInfoIDNameByIndex(i));
    s.Data.push_back(AList.GetMotionInfoDataByIndex(i).Get());
  }
  return s;
}

ZRPtr<IZRData> Named(const char *AClass) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("Class", AClass);
  return d;
}

// A maker frame of one lossless layer around a pattern picture (format 1, key frames only).
ZRPtr<IZRMem> MakerKeyFrame(int32_t AWidth, int32_t AHeight, uint32_t ASeed) {
  return CreateVideoEncoder(1, nullptr)
      ->EncodeFrame(PatternImage(zrpfYUY2, AWidth, AHeight, ASeed), 0, frReferencedFrame)
      .CompressedFrame;
}

Bytes BytesOf(const ZRPtr<IZRMem> &AMem) {
  const auto *p = static_cast<const uint8_t *>(AMem->GetMemory());
  return Bytes(p, p + AMem->GetSize());
}

ZRPtr<IZRVideoFrame> KeyFrameOf(const Bytes &AFrame, const ZRPtr<IZRVideoFrame> &APreviousKey = nullptr) {
  TGUID site, camera;
  return CreateVideoFrameFromZRData(GetVideoFramePool(), FrameRecord(AFrame, true, 1), site, camera, nullptr, 0, -1,
                                    false, 0, 0, 0.0, APreviousKey);
}

} // namespace

// ---- Metadata list -------------------------------------------------------------------------------------------

TEST(FailedAllocations, MetadataListAddsAndUpdatesWhollyOrNotAtAll) {
  TZRVideoFrameMotionInfos list;
  list.AddMotionInfoData(DetectorA, "a", Named("A"));
  list.AddMotionInfoData(DetectorB, "b", Named("B"));
  // A copy shares the entries; a failed add must leave the sharing as it was too.
  TZRVideoFrameMotionInfos copy = list;
  const TListState before = StateOf(list);
  const std::string longName(200, 'n'); // a name whose copy allocates
  EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { list.AddMotionInfoData(DetectorC, longName, Named("C")); },
                                       [&] {
                                         EXPECT_EQ(StateOf(list), before);
                                         EXPECT_EQ(StateOf(copy), before);
                                       }),
            3u);
  EXPECT_EQ(list.MotionInfoCount(), 3);
  EXPECT_EQ(copy.MotionInfoCount(), 2) << "the copy keeps its entries";

  // An update in place is seen through copies; a failed one changes neither.
  TZRVideoFrameMotionInfos shared = list;
  const TListState beforeUpdate = StateOf(list);
  ZRPtr<IZRData> replacement = Named("D");
  EXPECT_GT(ExpectFailedAllocationsChangeNothing(
                [&] { list.UpdateMotionInfo(DetectorB, DetectorC, longName + "x", replacement); },
                [&] {
                  EXPECT_EQ(StateOf(list), beforeUpdate);
                  EXPECT_EQ(StateOf(shared), beforeUpdate);
                }),
            0u);
  EXPECT_EQ(list.GetMotionInfoIDNameByIndex(1), longName + "x");
  EXPECT_EQ(shared.GetMotionInfoIDNameByIndex(1), longName + "x");

  // The readers that build containers change nothing whatever fails.
  const TListState settled = StateOf(list);
  ExpectFailedAllocationsChangeNothing([&] { list.SaveToZRData(); }, [&] { EXPECT_EQ(StateOf(list), settled); });
  ExpectFailedAllocationsChangeNothing([&] { list.SaveToZRData({DetectorC, DetectorA}); },
                                       [&] { EXPECT_EQ(StateOf(list), settled); });
}

// ---- Last-reference table ------------------------------------------------------------------------------------

TEST(FailedAllocations, LastReferenceTableStoresWhollyOrNotAtAll) {
  ZRPtr<IZRVideoFrame> f0 = KeyFrameOf(CustomFrameBytes(vfH264, 64, 48, Bytes(8, 1)));
  ZRPtr<IZRVideoFrame> f2 = KeyFrameOf(CustomFrameBytes(vfH264, 64, 48, Bytes(8, 2)));
  TZRLastReferenceFramesForTemporalIDs table;
  table.SetReferenceFrame(f0);
  auto lookups = [&] {
    std::vector<IZRVideoFrame *> found;
    for (int32_t t = 0; t <= 3; ++t) found.push_back(table.GetLastReferenceFrameForTemporalID(t).Get());
    return found;
  };
  const std::vector<IZRVideoFrame *> before = lookups();
  // Storing layer 3 grows the table; dropping layer 1 then shrinks it.
  EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { table.DropReferenceFrame(3); },
                                                 [&] { EXPECT_EQ(lookups(), before); }),
            0u);
  EXPECT_EQ(table.Count(), 4);
  const std::vector<IZRVideoFrame *> grown = lookups();
  EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { table.DropReferenceFrame(1); },
                                                 [&] { EXPECT_EQ(lookups(), grown); }),
            0u);
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.GetLastReferenceFrameForTemporalID(0), f0);
  EXPECT_FALSE(table.GetLastReferenceFrameForTemporalID(1));
}

TEST(FailedAllocations, AFrameGoesBackToItsPoolWhateverMemoryIsLeft) {
  // The last release of a frame clears it for its next life; that must neither raise (a release in a
  // destructor would end the program) nor lose the frame, nor take from a copy of its metadata its entries.
  ZRPtr<IZRVideoFramePool> pool(new TZRVideoFramePool(GetDefaultZRHeap(), 8));
  auto *own = dynamic_cast<TZRInterfacePool *>(pool.Get());
  const Bytes maker = BytesOf(MakerKeyFrame(64, 32, 3));
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    TGUID site, camera;
    ZRPtr<IZRData> record = FrameRecord(maker, true, 1);
    record->WriteZRData("MetaData")->WriteZRData(GUIDToAnsiString(DetectorA))->WriteInteger("Mark", 1);
    ZRPtr<IZRVideoFrame> frame =
        CreateVideoFrameFromZRData(pool, record, site, camera, nullptr, 0, -1, false, 0, 0, 0.0, nullptr);
    TZRVideoFrameMotionInfos copy = frame->GetMotionInfos();
    const int32_t idle = own->IdleCount();
    bool hit = false, raised = false;
    {
      TFailNthAllocation f(n);
      try {
        frame = nullptr;
      } catch (const std::exception &) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_FALSE(raised) << n;
    EXPECT_EQ(own->IdleCount(), idle + 1) << n;
    EXPECT_EQ(copy.MotionInfoCount(), 1) << n;
    return hit;
  });
  EXPECT_GT(failures, 0u);
  pool->Shutdown();
}

// ---- Memory-mapped store --------------------------------------------------------------------------------------

TEST(FailedAllocations, MappedStoreNeverRaisesAndKeepsItsOffset) {
  // A view whose bookkeeping cannot be had is no view: the call answers false, moves nothing and leaves no
  // mapping behind.
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(4096);
  TZRMMFContainer *impl = dynamic_cast<TZRMMFContainer *>(store.Get());
  const Bytes data(100, 7);
  uint32_t position = 0;
  ASSERT_TRUE(store->AddContent(data.data(), 100, position));
  uint64_t refused = 0;
  ForEachAllocationFailure([&](uint64_t n) {
    uint32_t at = 0;
    bool ok = false, raised = false, hit = false;
    const int64_t offset = store->GetWriteOffset();
    {
      TFailNthAllocation f(n);
      try {
        ok = store->AddContent(data.data(), 100, at);
      } catch (...) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_FALSE(raised) << n;
    EXPECT_EQ(store->GetWriteOffset(), offset + (ok ? 100 : 0)) << n;
    EXPECT_EQ(impl->OpenViews(), 0u) << n;
    if (hit && !ok) ++refused;
    return hit;
  });
  EXPECT_GT(refused, 0u);
  Bytes back(100);
  ForEachAllocationFailure([&](uint64_t n) {
    bool ok = false, raised = false, hit = false;
    {
      TFailNthAllocation f(n);
      try {
        ok = store->GetContent(0, 100, back.data());
      } catch (...) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_FALSE(raised) << n;
    if (ok) EXPECT_EQ(back, data);
    EXPECT_EQ(impl->OpenViews(), 0u) << n;
    return hit;
  });
  EXPECT_TRUE(store->GetContent(0, 100, back.data()));
  EXPECT_EQ(back, data);
}

// ---- Frames --------------------------------------------------------------------------------------------------

TEST(FailedAllocations, AFrameThatCannotBeBuiltChangesNothingElse) {
  // A record that already holds every item the creation would add, so that the record itself stays as it was.
  ZRPtr<IZRData> record = FrameRecord(CustomFrameBytes(vfH264, 64, 48, Bytes(40, 3)), true, 7, 1000);
  record->WriteGUID("SiteID", DetectorA);
  record->WriteGUID("CameraID", DetectorB);
  record->WriteZRData("DisplaySettings")->WriteEnum("RotationType", EnumTypeInfo<TZRRotationType>(), rt90);
  record->WriteZRData("Alerts")->AddGUID(DetectorA);
  ZRPtr<IZRData> meta = record->WriteZRData("MetaData");
  meta->WriteZRData(GUIDToAnsiString(DetectorA), Named("A"));
  meta->WriteZRData(GUIDToAnsiString(DetectorB), Named("B"));
  record->WriteZRData("Log")->WriteInteger("x", 1);
  const Bytes saved = BytesOf(record->SaveToZRMem());

  // The previous key frame keeps the frame it may take a decoder from while this one is not built.
  ZRPtr<IZRVideoFrame> older = KeyFrameOf(CustomFrameBytes(vfH264, 64, 48, Bytes(8, 1)));
  ZRPtr<IZRVideoFrame> previous = KeyFrameOf(CustomFrameBytes(vfH264, 64, 48, Bytes(8, 2)), older);
  ASSERT_TRUE(previous->HasDecodersReferenceFrame());

  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    TGUID site = DetectorC, camera = DetectorC;
    ZRPtr<IZRVideoFrame> frame;
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        frame = CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, nullptr, 0, -1, false, 0, 0,
                                           0.0, previous);
      } catch (const std::exception &) {
      }
      hit = f.Hit();
    }
    if (!frame) {
      EXPECT_TRUE(previous->HasDecodersReferenceFrame()) << n;
      EXPECT_EQ(site, DetectorC) << n;
      EXPECT_EQ(camera, DetectorC) << n;
      EXPECT_EQ(BytesOf(record->SaveToZRMem()), saved) << n;
      // Put the neighbour back as it was when a run built the frame after all.
    } else {
      EXPECT_FALSE(previous->HasDecodersReferenceFrame()) << n;
      EXPECT_EQ(site, DetectorA);
      EXPECT_EQ(frame->GetMotionInfos().MotionInfoCount(), 2) << n;
      EXPECT_EQ(frame->GetAlerts().Alerts.size(), 1u) << n;
      previous->UpdateStreamInfo(0, 0.0, older);
    }
    return hit;
  });
  EXPECT_GT(failures, 10u);
}

TEST(FailedAllocations, FramePoolHandsOutWhollyOrNotAtAll) {
  // An empty pool makes a new frame; one that cannot be made leaves nothing in the pool.
  ZRPtr<TZRVideoFramePool> pool(new TZRVideoFramePool(GetDefaultZRHeap(), 4));
  std::vector<ZRPtr<IZRVideoFrame>> held;
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    const int32_t idle = pool->IdleCount();
    ZRPtr<IZRVideoFrame> frame;
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        frame = pool->GetVideoFrame();
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    if (!frame) EXPECT_EQ(pool->IdleCount(), idle) << n;
    if (frame) {
      EXPECT_EQ(frame->GetVideoFormat(), vfUnknown);
      held.push_back(frame);
    }
    return hit;
  });
  EXPECT_GT(failures, 0u);
  held.clear();
  EXPECT_EQ(pool->IdleCount(), 1);
  pool->Shutdown();
}

// ---- Image object -----------------------------------------------------------------------------------------------

TEST(FailedAllocations, APictureKeepsItsPixelsWhenAConversionOrHandleCannotBeHad) {
  ZRPtr<IZRImage> image = PatternImage(zrpfYUY2, 8, 4, 5);
  const Bytes pixels = PackedPlanes(image);
  auto unchanged = [&] {
    EXPECT_EQ(image->GetPixelFormat(), zrpfYUY2);
    EXPECT_EQ(image->GetWidth(), 8);
    EXPECT_EQ(PackedPlanes(image), pixels);
  };
  // A conversion that fails keeps the old picture; the one that succeeds gives the new format.
  ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRImage> copy = MakeZR<IZRImage, TZRImage>(image, zrpfYUY2, 8, 4);
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        copy->SetPixelFormat(zrpfBGRX);
      } catch (const std::exception &) {
      }
      hit = f.Hit();
    }
    if (copy->GetPixelFormat() == zrpfYUY2)
      EXPECT_EQ(PackedPlanes(copy), pixels) << n;
    else
      EXPECT_EQ(copy->GetPixelFormat(), zrpfBGRX) << n;
    return hit;
  });
  // The library's handle wraps the picture; a handle that cannot be made leaves the picture with the image.
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRImage> copy = MakeZR<IZRImage, TZRImage>(image, zrpfYUY2, 8, 4);
    TCZRImage handle = nullptr;
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        handle = copy->GetCZRImage();
      } catch (const std::exception &) {
      }
      hit = f.Hit();
    }
    EXPECT_EQ(PackedPlanes(copy), pixels) << n;
    if (!handle) EXPECT_TRUE(copy->GetCZRImage()) << "a later call wraps it";
    EXPECT_EQ(PackedPlanes(copy), pixels) << n;
    return hit;
  });
  EXPECT_GT(failures, 0u);
  // Saving never raises and never changes the picture. The default pool's idle blocks are held, so that each
  // save takes a new block, whose allocation then fails too.
  std::vector<ZRPtr<IZRMem>> idle;
  const ZRPtr<IZRMemPool> pool = GetDefaultZRMemPool();
  TZRInterfacePool *poolImpl = dynamic_cast<TZRInterfacePool *>(pool.Get());
  ASSERT_TRUE(poolImpl);
  ForEachAllocationFailure([&](uint64_t n) {
    while (poolImpl->IdleCount() > 0)
      idle.push_back(NewZRMem());
    bool hit = false, raised = false;
    {
      TFailNthAllocation f(n);
      try {
        image->SaveToZRMem();
      } catch (...) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_FALSE(raised) << n;
    unchanged();
    return hit;
  });
  // Loading never raises: the picture is the loaded one, or none when the load failed.
  const ZRPtr<IZRMem> saved = image->SaveToZRMem();
  ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRImage> target = PatternImage(zrpfBGRX, 2, 2, 9);
    bool hit = false, raised = false;
    {
      TFailNthAllocation f(n);
      try {
        target->LoadFromZRMem(saved);
      } catch (...) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_FALSE(raised) << n;
    if (target->GetPixelFormat() != zrpfNone)
      EXPECT_EQ(PackedPlanes(target), pixels) << n;
    else
      EXPECT_EQ(target->GetWidth(), 0) << n;
    return hit;
  });
}

TEST(FailedAllocations, AParkedPictureComesBackWhollyOrNotAtAll) {
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(1 << 16);
  TZRMMFContainer *impl = dynamic_cast<TZRMMFContainer *>(store.Get());
  for (TZRPixelFormat code : {zrpfYUY2, zrpfYV12}) {
    SCOPED_TRACE(code);
    ZRPtr<IZRImage> source = PatternImage(code, 16, 8, 3);
    ForEachAllocationFailure([&](uint64_t n) {
      ZRPtr<IZRImage> parked;
      const int64_t offset = store->GetWriteOffset();
      bool hit = false;
      {
        TFailNthAllocation f(n);
        try {
          parked = CreateMMFImage(source, store);
        } catch (const std::exception &) {
        }
        hit = f.Hit();
      }
      EXPECT_EQ(impl->OpenViews(), 0u) << n;
      if (!parked) EXPECT_LE(store->GetWriteOffset() - offset, int64_t(source->GetSize()) + 64) << n;
      return hit;
    });
    ZRPtr<IZRMMFImage> parked = CreateMMFImage(source, store).As<IZRMMFImage>();
    ASSERT_TRUE(parked);
    ForEachAllocationFailure([&](uint64_t n) {
      ZRPtr<IZRImage> back;
      bool hit = false;
      {
        TFailNthAllocation f(n);
        try {
          back = parked->GetZRImage();
        } catch (const std::exception &) {
        }
        hit = f.Hit();
      }
      EXPECT_EQ(impl->OpenViews(), 0u) << n;
      if (back) EXPECT_EQ(PackedPlanes(back), PackedPlanes(source)) << n;
      return hit;
    });
  }
}

// ---- Picture cache and decode chain -------------------------------------------------------------------------------

namespace {

// Three maker frames of format 7: a key frame and two frames each built on the one before.
struct TMakerChain {
  std::vector<ZRPtr<IZRImage>> Pictures;
  std::vector<Bytes> Frames;
  TMakerChain() {
    TCZREncoder encoder = zrlib_encoder_create(vfZRLibQVD);
    for (uint32_t i = 0; i < 3; ++i) {
      Pictures.push_back(PatternImage(zrpfYUY2, 16, 8, 40 + i));
      ZRPtr<IZRMem> frame = NewZRMem();
      zrlib_encoder_process(encoder, static_cast<IZRMem *>(frame.Get()), &ZRMemWriteCallback,
                            Pictures.back()->GetCZRImage(), 1);
      Frames.push_back(BytesOf(frame));
    }
    zrlib_encoder_destroy(&encoder);
  }
  std::vector<ZRPtr<IZRVideoFrame>> Build(TZRVideoFrameFlags AFlags = 0) const {
    ChainBuilder builder;
    std::vector<ZRPtr<IZRVideoFrame>> frames;
    for (size_t i = 0; i < Frames.size(); ++i) {
      frames.push_back(builder.Add(Frames[i], i == 0));
      frames.back()->AddFlags(AFlags);
      frames.back()->SetGOPSize(4);
    }
    return frames;
  }
};

bool Corrupt(const ZRPtr<IZRVideoFrame> &AFrame) { return TZRVideoFrame::FromInterface(AFrame.Get())->IsCorrupt(); }

} // namespace

TEST(FailedAllocations, ADecodeThatFailsCachesNoWrongPicture) {
  // A request that fails part way leaves each frame of the chain with its own picture or none, and a frame
  // whose decode raised marked as corrupt; nothing it made may leak. With stores for parked pictures too.
  const TMakerChain chain;
  for (TZRVideoFrameFlags flags : {TZRVideoFrameFlags(0), FrameFlags({vffUseMMF})}) {
    SCOPED_TRACE(int(flags));
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
      std::vector<ZRPtr<IZRVideoFrame>> frames = chain.Build(flags);
      ZRPtr<IZRImage> image;
      bool hit = false;
      {
        TFailNthAllocation f(n);
        try {
          image = frames[2]->GetImage(1, zrpfYUY2, false, true, false);
        } catch (const std::exception &) {
        }
        hit = f.Hit();
      }
      if (image) EXPECT_EQ(PackedPlanes(image), PackedPlanes(chain.Pictures[2])) << n;
      else EXPECT_TRUE(Corrupt(frames[2])) << n;
      for (size_t i = 0; i < frames.size(); ++i) {
        ZRPtr<IZRImage> cached = frames[i]->FindCachedImage(zrpfYUY2, false);
        if (cached) {
          if (ZRPtr<IZRMMFImage> parked = cached.As<IZRMMFImage>()) cached = parked->GetZRImage();
          EXPECT_TRUE(cached) << n;
          if (cached) EXPECT_EQ(PackedPlanes(cached), PackedPlanes(chain.Pictures[i])) << n << " frame " << i;
        }
      }
      return hit;
    });
    EXPECT_GT(failures, 20u);
  }
}

// A free asks for no memory: whichever allocation fails, it neither raises nor stops part way with some of the
// pictures still cached, in each of its forms and through the reference chain.
TEST(FailedAllocations, AFreeNeedsNoMemoryInAnyOfItsForms) {
  const TMakerChain chain;
  const std::vector<TZRPixelFormat> formats{zrpfYUY2};
  for (int form = 0; form < 5; ++form)
    for (uint64_t n = 1; n <= 8; ++n) {
      SCOPED_TRACE(testing::Message() << "form " << form << ", allocation " << n);
      std::vector<ZRPtr<IZRVideoFrame>> frames = chain.Build(TZRVideoFrameFlags(0));
      for (int32_t level : {1, 2})
        ASSERT_TRUE(frames[2]->GetImage(level, zrpfYUY2, false, true, false)) << level;
      ASSERT_TRUE(frames[0]->FindCachedImage(zrpfYUY2, false));
      {
        TFailNthAllocation f(n);
        EXPECT_NO_THROW({
          switch (form) {
          case 0:
            frames[2]->FreeImages(1, formats, true, true);
            frames[2]->FreeImages(2, formats, true, true);
            break;
          case 1:
            frames[2]->FreeImagesOfFormat(1, zrpfYUY2, true, true);
            frames[2]->FreeImagesOfFormat(2, zrpfYUY2, true, true);
            break;
          case 2: frames[2]->FreeImagesAllLevels(formats, true); break;
          case 3: frames[2]->FreeImagesAllLevelsOfFormat(zrpfYUY2, true); break;
          default: frames[2]->FreeReferenceImages(formats); frames[2]->FreeImagesAllLevels(formats, false); break;
          }
        });
      }
      for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_FALSE(frames[i]->FindCachedImage(zrpfYUY2, false)) << "frame " << i;
    }
}

// ---- Turned pictures and recompressed copies --------------------------------------------------------------------

TEST(FailedAllocations, ATurnIsMadeWhollyOrGivesNoPicture) {
  // A quarter turn that cannot be made gives no picture: never the upright picture under its turn's slot, where
  // every later request of that turn would find it. The source keeps its pixels and its tag.
  ZRPtr<IZRImage> source = PatternImage(zrpfYUY2, 32, 16, 11);
  const Bytes pixels = PackedPlanes(source);
  for (TZRRotationType rotation : {rt90, rt270}) {
    SCOPED_TRACE(int(rotation));
    const Bytes turned = PackedPlanes(RotateImage(source, rotation));
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
      ZRPtr<IZRImage> result;
      bool hit = false;
      {
        TFailNthAllocation f(n);
        try {
          result = RotateImage(source, rotation);
        } catch (const std::bad_alloc &) {
        }
        hit = f.Hit();
      }
      if (result) {
        EXPECT_NE(result.Get(), source.Get()) << n;
        EXPECT_EQ(result->GetRotateType(), rotation) << n;
        EXPECT_EQ(PackedPlanes(result), turned) << n;
      }
      EXPECT_EQ(PackedPlanes(source), pixels) << n;
      EXPECT_EQ(source->GetRotateType(), rt0) << n;
      return hit;
    });
    EXPECT_GT(failures, 0u);
    // ffmpeg's own allocator refusing the turned picture's pixels is such a failure too.
    av_max_alloc(1024);
    ZRPtr<IZRImage> refused;
    EXPECT_THROW(refused = RotateImage(source, rotation), std::bad_alloc);
    av_max_alloc(INT_MAX);
    EXPECT_FALSE(refused);

    // The maker decoder turns what it decodes: a turn that cannot be made is a decode that gives no picture.
    const ZRPtr<IZRMem> frame = MemOfBytes(BytesOf(MakerKeyFrame(32, 16, 11)));
    ForEachAllocationFailure([&](uint64_t n) {
      ZRPtr<IZRVideoDecoder> decoder = CreateZRLibFrameDecoder(frame, zrpfYUY2, 1);
      ZRPtr<IZRImage> result;
      bool hit = false;
      {
        TFailNthAllocation f(n);
        try {
          result = decoder->DecodeFrame(frame, rotation, nullptr);
        } catch (const std::exception &) {
        }
        hit = f.Hit();
      }
      if (result) {
        EXPECT_EQ(result->GetRotateType(), rotation) << n;
        EXPECT_EQ(PackedPlanes(result), turned) << n;
      }
      return hit;
    });
  }
}

TEST(FailedAllocations, ARecompressedCopyIsKeptOnlyWhenItWasMade) {
  // A copy that cannot be made is not kept: the next request makes it (or, when the picture's decode failed,
  // the frame is corrupt, as after any failed decode). A copy handed out is the copy.
  const Bytes maker = BytesOf(MakerKeyFrame(64, 32, 21));
  ZRPtr<IZRVideoFrame> reference = KeyFrameOf(maker);
  const Bytes copy = BytesOf(reference->GetRecompressedFrame(2));
  ASSERT_FALSE(copy.empty());
  EXPECT_NE(copy, maker);
  uint64_t corrupt = 0;
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRVideoFrame> frame = KeyFrameOf(maker);
    ZRPtr<IZRMem> result;
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        result = frame->GetRecompressedFrame(2);
      } catch (const std::exception &) {
      }
      hit = f.Hit();
    }
    if (result && result->GetSize() > 0) EXPECT_EQ(BytesOf(result), copy) << n;
    if (Corrupt(frame)) {
      ++corrupt;
      EXPECT_THROW(frame->GetRecompressedFrame(2), EZRVideoMonitoringException) << n;
    } else {
      EXPECT_EQ(BytesOf(frame->GetRecompressedFrame(2)), copy) << n;
    }
    return hit;
  });
  EXPECT_GT(failures, corrupt);
}

} // namespace video_failures_test
