// Image handles, the frame manager and the serialised image form.
#include "tests/AllocFailure.h"
#include "tests/zrlib/ZRLibTestUtil.h"

namespace {

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace zr_lib_image_test {
using namespace zrtest;

class ZRLibImages : public ZRLibTest {};

Bytes Save(TCZRImage AImage, int32_t *ARc = nullptr) {
  Blob b;
  int32_t rc = zrlib_zrimage_saveToZRMem(AImage, &b, &WriteBlob);
  if (ARc) *ARc = rc;
  return b.Data;
}

// Adler-32 as the serialised form defines it, worked out here byte by byte.
uint32_t Adler32Of(const Bytes &AData) {
  uint32_t a = 1, b = 0;
  for (uint8_t x : AData) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

TEST_F(ZRLibImages, SaveAndLoadKeepEveryPixelOfEveryFormat) {
  for (int32_t code : kImagePixelFormats)
    for (auto [w, h] : {std::pair{17, 9}, std::pair{64, 48}, std::pair{1, 1}}) {
      TCZRImage image = MakeImage(code, w, h, uint32_t(code + w));
      Bytes saved = Save(image);
      ASSERT_GE(saved.size(), 28u) << code;
      // The checksum of the packed rows (a single byte for a grey point).
      EXPECT_EQ(uint32_t(saved[24] | saved[25] << 8 | saved[26] << 16 | uint32_t(saved[27]) << 24),
                Adler32Of(PackedPixels(image)))
          << code << " " << w << "x" << h;
      TCZRImage loaded = zrlib_zrimage_create();
      TCZRMemBuffer buf = Buffer(saved);
      ASSERT_EQ(zrlib_zrimage_loadFromZRMem(loaded, &buf), ZRLIB_OK) << code;
      AVFrame *f = zrlib_zrimage_get_avframe(loaded);
      ASSERT_NE(f, nullptr);
      ExpectFormatFacts(f, code);
      EXPECT_EQ(f->width, w);
      EXPECT_EQ(f->height, h);
      EXPECT_EQ(PackedPixels(loaded), PackedPixels(image)) << code;
      // The code is kept, so grey 1 saves as 1 again.
      EXPECT_EQ(Save(loaded), saved) << code;
      zrlib_zrimage_destroy(loaded);
      zrlib_zrimage_destroy(image);
    }
}

TEST_F(ZRLibImages, DamagedBytesLeaveAnEmptyImage) {
  TCZRImage image = MakeImage(kPixYUY2, 20, 10, 7);
  Bytes saved = Save(image);
  zrlib_zrimage_destroy(image);
  auto with = [&](size_t AOffset, uint32_t AValue) {
    Bytes b = saved;
    for (int i = 0; i < 4; ++i) b[AOffset + size_t(i)] = uint8_t(AValue >> (8 * i));
    return b;
  };
  Bytes flipped = saved;
  flipped[40] ^= 0x20;
  Bytes checksum = saved;
  checksum[24] ^= 1;
  struct Case {
    const char *Name;
    Bytes Data;
  } cases[] = {
      {"cut", Bytes(saved.begin(), saved.end() - 1)},
      {"trailing byte", [&] { Bytes b = saved; b.push_back(0); return b; }()},
      {"magic", with(0, 0x4D495259)},
      {"version", with(4, 2)},
      {"pixel format 9", with(8, kPixNV12)},
      {"pixel format -1", with(8, 0xFFFFFFFF)},
      {"width 0", with(12, 0)},
      {"width 16385", with(12, 16385)},
      {"height larger than the data can hold", with(16, 16384)},
      {"compressed data flipped", flipped},
      {"checksum", checksum},
      {"header only", Bytes(saved.begin(), saved.begin() + 28)},
      {"short", Bytes{'Z', 'R'}},
  };
  for (auto &c : cases) {
    TCZRImage loaded = MakeImage(kPixBGRX, 4, 4, 1); // a picture that the failure must clear
    TCZRMemBuffer buf = Buffer(c.Data);
    EXPECT_LT(zrlib_zrimage_loadFromZRMem(loaded, &buf), 0) << c.Name;
    EXPECT_EQ(zrlib_zrimage_get_avframe(loaded), nullptr) << c.Name;
    zrlib_zrimage_destroy(loaded);
  }
  TCZRImage loaded = zrlib_zrimage_create();
  EXPECT_EQ(zrlib_zrimage_loadFromZRMem(loaded, nullptr), ZRLIB_E_ARGUMENT);
  EXPECT_EQ(zrlib_zrimage_loadFromZRMem(nullptr, nullptr), ZRLIB_E_ARGUMENT);
  zrlib_zrimage_destroy(loaded);
}

TEST_F(ZRLibImages, PicturesThatCannotBeSavedWriteNothing) {
  TCZRImage empty = zrlib_zrimage_create();
  // A frame whose format is not the one of its code.
  TCZRImage mismatch = zrlib_zrimage_create_avframe(CountingFrames::Alloc(8, 8, 2), 4);
  int32_t rc = 0;
  EXPECT_TRUE(Save(empty, &rc).empty());
  EXPECT_LT(rc, 0);
  EXPECT_TRUE(Save(mismatch, &rc).empty());
  EXPECT_LT(rc, 0);
  EXPECT_EQ(zrlib_zrimage_saveToZRMem(nullptr, nullptr, &WriteBlob), ZRLIB_E_ARGUMENT);
  zrlib_zrimage_destroy(empty);
  zrlib_zrimage_destroy(mismatch);
}

TEST_F(ZRLibImages, AnImageOwnsItsFrameAndFreesItOnceThroughTheManager) {
  long before = CountingFrames::Get().Allocations();
  AVFrame *f = CountingFrames::Alloc(16, 16, 4);
  TCZRImage image = zrlib_zrimage_create_avframe(f, 4);
  EXPECT_EQ(zrlib_zrimage_get_avframe(image), f) << "taken over without a copy";
  EXPECT_EQ(zrlib_zrimage_get_avframe(image), f);
  EXPECT_EQ(CountingFrames::Get().Live(), 1u);
  // Loading replaces the frame: the old one goes back, the new one comes from the manager.
  Bytes saved = Save(image);
  TCZRMemBuffer buf = Buffer(saved);
  ASSERT_EQ(zrlib_zrimage_loadFromZRMem(image, &buf), ZRLIB_OK);
  EXPECT_NE(zrlib_zrimage_get_avframe(image), nullptr);
  EXPECT_EQ(CountingFrames::Get().Live(), 1u);
  EXPECT_EQ(CountingFrames::Get().Allocations() - before, 2);
  zrlib_zrimage_destroy(image);
  EXPECT_EQ(CountingFrames::Get().Live(), 0u);
  TCZRImage empty = zrlib_zrimage_create_avframe(nullptr, 4);
  EXPECT_EQ(zrlib_zrimage_get_avframe(empty), nullptr);
  zrlib_zrimage_destroy(empty);
  zrlib_zrimage_destroy(nullptr);
  EXPECT_EQ(zrlib_zrimage_get_avframe(nullptr), nullptr);
}

TEST_F(ZRLibImages, RegistrationChecksItsArguments) {
  EXPECT_EQ(zrlib_registerAVFrameMgr(&CountingFrames::Alloc, &CountingFrames::Release, nullptr, 2), ZRLIB_E_ARGUMENT);
  EXPECT_EQ(zrlib_registerAVFrameMgr(&CountingFrames::Alloc, nullptr, nullptr, 1), ZRLIB_E_ARGUMENT);
  // Without a manager the library allocates with ffmpeg itself.
  ASSERT_EQ(zrlib_registerAVFrameMgr(nullptr, nullptr, nullptr, 1), ZRLIB_OK);
  TCZRImage image = zrlib_zrimage_create();
  Bytes saved;
  {
    AVFrame *f = av_frame_alloc();
    f->width = 6;
    f->height = 4;
    f->format = AV_PIX_FMT_BGRA;
    ASSERT_EQ(av_frame_get_buffer(f, 1), 0);
    memset(f->data[0], 0x33, size_t(f->linesize[0]) * 4);
    TCZRImage own = zrlib_zrimage_create_avframe(f, 2);
    saved = Save(own);
    zrlib_zrimage_destroy(own);
  }
  TCZRMemBuffer buf = Buffer(saved);
  EXPECT_EQ(zrlib_zrimage_loadFromZRMem(image, &buf), ZRLIB_OK);
  EXPECT_EQ(PackedPixels(image), Bytes(6 * 4 * 4, 0x33));
  zrlib_zrimage_destroy(image);
  long before = CountingFrames::Get().Allocations();
  CountingFrames::Get().Register();
  EXPECT_EQ(CountingFrames::Get().Allocations(), before) << "the ffmpeg frames never reached the manager";
}

// Frame-manager callbacks that raise, or that call back into the library while it calls them.
struct Misbehaving {
  static inline bool Raise = false;
  static inline bool RaiseOnAlloc = false;
  static inline bool CallBack = false;
  static inline int CallsBack = 0;
  static inline int RaisedReleases = 0;
  static void Enter() {
    if (Raise) throw std::runtime_error("callback failed");
    if (CallBack) {
      ++CallsBack;
      Bytes nothing(8, 0);
      TCZRMemBuffer buf = Buffer(nothing);
      (void)zrlib_getLayerCount(&buf);
      // The manager is replaced by itself while it is in use.
      (void)zrlib_registerAVFrameMgr(&Alloc, &Release, &LogLine, 1);
    }
  }
  static AVFrame *Alloc(int32_t AWidth, int32_t AHeight, int32_t ACode) {
    if (RaiseOnAlloc) Enter();
    return CountingFrames::Alloc(AWidth, AHeight, ACode);
  }
  static void Release(AVFrame *AFrame) {
    CountingFrames::Release(AFrame); // the frame is freed first, so raising loses nothing
    if (Raise) ++RaisedReleases;
    Enter();
  }
  static void LogLine(const char *AText) {
    CountingFrames::LogLine(AText);
    Enter();
  }
};

TEST_F(ZRLibImages, CallbacksThatRaiseOrCallBackLeaveEveryCallSound) {
  // No exception crosses the library's calls; a callback that raises fails the call it serves (an
  // allocation) or is ignored (a release, a log line); one that calls back works.
  TCZRImage source = MakeImage(kPixYUY2, 16, 8, 3);
  const Bytes saved = Save(source);
  zrlib_zrimage_destroy(source);
  Bytes damaged = saved;
  damaged[40] ^= 0x20;
  enum Round { AllRaise, AllButTheAllocatorRaise, CallBack };
  for (Round round : {AllRaise, AllButTheAllocatorRaise, CallBack}) {
    SCOPED_TRACE(int(round));
    ASSERT_EQ(zrlib_registerAVFrameMgr(&Misbehaving::Alloc, &Misbehaving::Release, &Misbehaving::LogLine, 1),
              ZRLIB_OK);
    Misbehaving::Raise = round != CallBack;
    Misbehaving::RaiseOnAlloc = round == AllRaise;
    Misbehaving::CallBack = round == CallBack;
    TCZRImage image = zrlib_zrimage_create();
    int32_t loaded = 0, failed = 0;
    TCZRMemBuffer good = Buffer(saved), bad = Buffer(damaged);
    EXPECT_NO_THROW(loaded = zrlib_zrimage_loadFromZRMem(image, &good));
    EXPECT_EQ(loaded == ZRLIB_OK, round != AllRaise) << "an allocator that raises gives no frame";
    EXPECT_NO_THROW(failed = zrlib_zrimage_loadFromZRMem(image, &bad)); // logs, and releases the frame
    EXPECT_NE(failed, ZRLIB_OK);
    EXPECT_EQ(zrlib_zrimage_get_avframe(image), nullptr);
    EXPECT_NO_THROW(loaded = zrlib_zrimage_loadFromZRMem(image, &good));
    EXPECT_EQ(loaded == ZRLIB_OK, round != AllRaise);
    EXPECT_NO_THROW(zrlib_zrimage_destroy(image)); // releases the frame
    Misbehaving::Raise = Misbehaving::RaiseOnAlloc = Misbehaving::CallBack = false;
  }
  EXPECT_GT(Misbehaving::CallsBack, 0);
  EXPECT_GE(Misbehaving::RaisedReleases, 2) << "a release routine that raises was called";
  CountingFrames::Get().Register();
}

TEST_F(ZRLibImages, FailedAllocationsFailTheCallAndLeaveTheImageWholeOrEmpty) {
  // Each allocation of a load fails in turn: the call answers an error code (nothing raises), the image holds
  // the loaded picture or none, and no frame is left behind.
  TCZRImage source = MakeImage(kPixYUY2, 16, 8, 4);
  const Bytes saved = Save(source);
  const Bytes pixels = PackedPixels(source);
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    TCZRImage image = zrlib_zrimage_create();
    TCZRMemBuffer buf = Buffer(saved);
    int32_t rc = 0;
    bool raised = false, hit = false;
    Bytes again;
    {
      test_support::TFailNthAllocation f(n);
      try {
        rc = zrlib_zrimage_loadFromZRMem(image, &buf);
      } catch (...) {
        raised = true;
      }
      hit = f.Hit();
    }
    if (rc == ZRLIB_OK) again = Save(image);
    EXPECT_FALSE(raised) << n;
    if (rc == ZRLIB_OK)
      EXPECT_EQ(PackedPixels(image), pixels) << n;
    else
      EXPECT_EQ(zrlib_zrimage_get_avframe(image), nullptr) << n;
    if (rc == ZRLIB_OK && !again.empty()) EXPECT_EQ(again, saved) << n;
    zrlib_zrimage_destroy(image);
    return hit;
  });
  EXPECT_GT(failures, 0u);
  zrlib_zrimage_destroy(source);
}

} // namespace

} // namespace zr_lib_image_test
