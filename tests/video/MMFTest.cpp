/*
 * Exercises a fixed-size byte store that is reached through mapped views, and pictures parked
 * inside such a store. The container tests append with AddContent or MapWrite, read back with
 * GetContent or MapRead, and then compare the write offset, the free size and the count of open
 * views with what the call should have left. The picture tests pass an image to CreateMMFImage,
 * which appends its bytes at the store's write offset, and rebuild it with GetZRImage. Where
 * logged lines are checked, a TDebugLog has to exist before the failing call, because the tests
 * count the lines it collects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <functional>

#include "display/ZRDisplayUtils.h"
#include "tests/AllocFailure.h"
#include "tests/video/VideoTestUtil.h"
#include "video/ZRImage.h"
#include "video/ZRMMFContainer.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace mmf_test {
using namespace videotest;

namespace {

// Reaches HasMapping and OpenViews on the implementing class. The cast gives null for a store of
// another class and callers use the result unchecked, so pass only stores built on
// TZRMMFContainer. The pointer is borrowed: the ZRPtr must stay alive while it is used.
TZRMMFContainer *Impl(const ZRPtr<IZRMMFContainer> &AContainer) {
  return dynamic_cast<TZRMMFContainer *>(AContainer.Get());
}

// ---- Container -----------------------------------------------------------------------------------------------

TEST(MMFContainer, AppendsAndReadsBack) {
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(100);
  EXPECT_EQ(store->GetSize(), 100);
  const Bytes ten(10, 0x11), twenty(20, 0x22);
  // Starting at 99 makes the expected position 0 prove that AddContent really set it.
  uint32_t first = 99, second = 99;
  ASSERT_TRUE(store->AddContent(ten.data(), 10, first));
  ASSERT_TRUE(store->AddContent(twenty.data(), 20, second));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 10u);
  EXPECT_EQ(store->GetWriteOffset(), 30);
  EXPECT_EQ(store->GetFreeSize(), 70);
  Bytes back(12);
  // Bytes 8 to 19 cross the seam between the two appends: 8 and 9 belong to the first, 10 to 19 to
  // the second.
  ASSERT_TRUE(store->GetContent(8, 12, back.data()));
  EXPECT_EQ(back, (Bytes{0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}));
  // Never-written bytes read as zero.
  ASSERT_TRUE(store->GetContent(90, 10, back.data()));
  // The buffer has 12 bytes but this read filled only 10, so the last two still hold the earlier
  // read and are left out.
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 10), Bytes(10, 0));
  EXPECT_EQ(Impl(store)->OpenViews(), 0u);
}

TEST(MMFContainer, ViewsStartAtTheGranularity) {
  const int64_t g = TZRMMFContainer::Granularity();
  int64_t fileOffset = 0, pageOffset = 0;
  // A view can start only at a multiple of the granularity, so a position is split into an aligned
  // file offset and a remainder. With a granularity of 4096, 70000 would become 69632 and 368.
  TZRMMFContainer::ViewWindow(70000, fileOffset, pageOffset);
  EXPECT_EQ(fileOffset % g, 0);
  EXPECT_EQ(fileOffset + pageOffset, 70000);
  EXPECT_LT(pageOffset, g);

  // Content that straddles a view boundary comes back whole, from any position.
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(int32_t(3 * g));
  // Starting 5 bytes before the boundary puts 5 of the 13 bytes in front of it and 8 behind it.
  store->SetWriteOffset(g - 5);
  Bytes data(13);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 1);
  uint32_t position = 0;
  ASSERT_TRUE(store->AddContent(data.data(), 13, position));
  EXPECT_EQ(position, uint32_t(g - 5));
  void *view = nullptr;
  // Position g - 2 is 3 bytes into the data, so the view must show the values 4, 5, 6 and 7, two
  // on each side of the boundary.
  ASSERT_TRUE(store->MapRead(uint32_t(g - 2), 4, view));
  EXPECT_EQ(memcmp(view, data.data() + 3, 4), 0);
  EXPECT_EQ(Impl(store)->OpenViews(), 1u);
  // UnMap takes the pointer exactly as MapRead returned it, even when it lies inside the mapping
  // instead of at its aligned start.
  EXPECT_TRUE(store->UnMap(view));
  EXPECT_EQ(Impl(store)->OpenViews(), 0u);
  EXPECT_TRUE(store->UnMap(nullptr));
}

TEST(MMFContainer, WritesPastTheEndFailAndAreLogged) {
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(100);
  uint32_t position = 0;
  const Bytes data(64, 7);
  ASSERT_TRUE(store->AddContent(data.data(), 64, position));
  TDebugLog log;
  EXPECT_FALSE(store->AddContent(data.data(), 40, position));
  // A failed append must not move the offset; otherwise the 36-byte append below would no longer
  // fit behind the first 64 bytes.
  EXPECT_EQ(store->GetWriteOffset(), 64);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[0].find("TZRMMFContainer.MapWrite() ERROR. Error Code = 87"), std::string::npos);
  EXPECT_EQ(log.Ending("WriteOffset     = 64").size(), 1u);
  EXPECT_EQ(log.Ending("ContentSize     = 40").size(), 1u);
  EXPECT_EQ(log.Ending("FileOffset      = 0").size(), 1u);
  // The page offset 64 plus the content size 40 gives 104, which is more than the map size of 100.
  EXPECT_EQ(log.Ending("FileLockCount   = 104").size(), 1u);
  EXPECT_EQ(log.Ending("PageOffset      = 64").size(), 1u);
  EXPECT_EQ(log.Ending("MapSize         = 100").size(), 1u);
  // Exactly the rest still fits.
  EXPECT_TRUE(store->AddContent(data.data(), 36, position));
  EXPECT_EQ(store->GetFreeSize(), 0);
}

TEST(MMFContainer, ReadsPastTheEndFailCleanly) {
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(100);
  Bytes buffer(64);
  TDebugLog log;
  // The cases end past the store (90 + 20 = 110), start past it with nothing to read, wrap in 32
  // bits (0xFFFFFFF0 + 0x20 would become 0x10 and seem to fit), and ask for far more than exists.
  // The range check therefore has to be done without 32-bit overflow.
  struct Case {
    uint32_t Position, Count;
  } cases[] = {{90, 20}, {101, 0}, {0xFFFFFFF0u, 0x20}, {0, 0xFFFFFFFFu}};
  for (const Case &c : cases) {
    // A non-null start value shows that MapRead itself clears the pointer when it fails.
    void *view = reinterpret_cast<void *>(1);
    EXPECT_FALSE(store->MapRead(c.Position, c.Count, view)) << c.Position << "+" << c.Count;
    EXPECT_EQ(view, nullptr);
  }
  EXPECT_FALSE(store->GetContent(80, 30, buffer.data()));
  // One line for each of the four failed MapRead cases and one for GetContent, whose range ends at
  // 110.
  EXPECT_EQ(log.Ending("MapSize         = 100").size(), 5u);
  EXPECT_TRUE(log.Contains("TZRMMFContainer.MapRead() ERROR."));
  // A write offset moved past the end fails the next write rather than mapping bytes that do not exist.
  store->SetWriteOffset(4096);
  uint32_t position = 0;
  EXPECT_FALSE(store->AddContent(buffer.data(), 1, position));
  // The negative offset is refused, so the offset stays at 4096 and the next append fails for the
  // same reason as before.
  store->SetWriteOffset(-1);
  EXPECT_FALSE(store->AddContent(buffer.data(), 1, position));
  store->SetWriteOffset(100);
  // Offset 100 equals the size, so an empty append is still in range, while the empty read at 101
  // above is not.
  EXPECT_TRUE(store->AddContent(buffer.data(), 0, position)) << "nothing more at the very end";
}

TEST(MMFContainer, WithoutAMappingNothingHappens) {
  TDebugLog log;
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(-5);
  EXPECT_FALSE(Impl(store)->HasMapping());
  EXPECT_EQ(log.Ending("MMFContainer create failed with size: -5").size(), 1u);
  uint32_t position = 0;
  const Bytes data(4, 1);
  EXPECT_FALSE(store->AddContent(data.data(), 4, position));
  EXPECT_EQ(store->GetWriteOffset(), 0);
  void *view = nullptr;
  EXPECT_FALSE(store->MapRead(0, 1, view));
  // The single line is the one from creation; the failed append and the failed read add none.
  EXPECT_EQ(log.Lines().size(), 1u) << "failures without a mapping are not logged as view errors";
}

TEST(MMFContainer, SizesAtAndBeyondTheRange) {
  // A store is made for 0 to 4 GiB - 1 bytes (pages are only taken when written). Any other size makes none,
  // and a store without a mapping offers no space: it reports size 0 and free size 0.
  constexpr int64_t GiB = int64_t(1) << 30;
  const struct Case {
    int64_t Size;
    bool Made;
  } cases[] = {{INT64_MIN, false}, {-1, false}, {0, true},           {1, true},
               {4 * GiB - 1, true}, {4 * GiB, false}, {5 * GiB, false}, {INT64_MAX, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Size);
    TDebugLog log;
    ZRPtr<IZRMMFContainer> store = MakeZR<IZRMMFContainer, TZRMMFContainer>(c.Size);
    EXPECT_EQ(Impl(store)->HasMapping(), c.Made);
    EXPECT_EQ(store->GetSize(), c.Made ? c.Size : 0);
    EXPECT_EQ(store->GetFreeSize(), c.Made ? c.Size : 0);
    EXPECT_EQ(log.Ending("MMFContainer create failed with size: " + std::to_string(c.Size)).size(), c.Made ? 0u : 1u);
    uint32_t position = 0;
    const uint8_t byte = 9;
    // The store of size 0 has a mapping but no room, so a one-byte append fails there as it does
    // without a mapping.
    EXPECT_EQ(store->AddContent(&byte, 1, position), c.Made && c.Size >= 1);
  }
}

// A store whose memory cannot be sized (here the process's file size limit refuses it) is no store: no
// mapping, no size, no free space, and it leaves none of the process's descriptors in its place.
TEST(MMFContainer, AStoreThatCannotBeSizedHoldsNothing) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = signal(SIGXFSZ, SIG_IGN); // a refused size raises the signal besides the error
  // Only the soft limit is lowered, so the old value can be set again without special rights.
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ZRPtr<IZRMMFContainer> store;
  {
    TDebugLog log;
    // 1048576 bytes is well above the limit of 4096, so sizing the memory is refused.
    store = MakeZR<IZRMMFContainer, TZRMMFContainer>(1 << 20);
    EXPECT_EQ(log.Ending("MMFContainer create failed with size: 1048576").size(), 1u);
  }
  // The limit and the signal handling belong to the whole process and must be put back for later
  // tests. The check above is an EXPECT, which does not leave the test on failure, so these lines
  // are still reached.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  EXPECT_FALSE(Impl(store)->HasMapping());
  EXPECT_EQ(store->GetSize(), 0);
  EXPECT_EQ(store->GetFreeSize(), 0);
  // Descriptor 0 is a valid one, so cleaning up a handle that was merely zero would close it. The
  // check needs standard input to be open when the test starts.
  EXPECT_NE(fcntl(0, F_GETFD), -1) << "the standard input was closed";
}

TEST(MMFContainer, WriteOffsetsAtTheBoundaries) {
  // Every offset from 0 on is taken, also past the end, where the next write fails; an offset before the
  // start is refused and changes nothing. The free size is the difference without overflow.
  const struct Case {
    int64_t Offset;
    int64_t Expected; // the write offset afterwards
    bool Writes;      // a one-byte append then succeeds
  } cases[] = {{INT64_MIN, 10, true}, {INT64_MIN + 1, 10, true}, {-1, 10, true}, {0, 0, true},
               {1, 1, true},          {99, 99, true},           {100, 100, false}, {101, 101, false},
               {INT64_MAX, INT64_MAX, false}};
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(100);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Offset);
    // The known offset 10 makes a refusal visible: after a negative value the offset must still be
    // 10.
    store->SetWriteOffset(10);
    store->SetWriteOffset(c.Offset);
    EXPECT_EQ(store->GetWriteOffset(), c.Expected);
    // Past the end the free size is negative, for example -1 at offset 101.
    EXPECT_EQ(store->GetFreeSize(), 100 - c.Expected);
    EXPECT_EQ(store->GetSize(), 100);
    uint32_t position = 12345;
    const uint8_t byte = 1;
    EXPECT_EQ(store->AddContent(&byte, 1, position), c.Writes);
    if (c.Writes) EXPECT_EQ(int64_t(position), c.Expected);
  }
}

TEST(MMFContainer, EveryCallInEveryState) {
  // A 100-byte store without a mapping, empty, filled to 40, full, and with its offset moved past the end.
  enum TState { NoMapping, Empty, Partial, Full, PastEnd };
  auto inState = [](TState AState) {
    ZRPtr<IZRMMFContainer> store = NewMMFContainer(AState == NoMapping ? -1 : 100);
    const Bytes fill(100, 5);
    uint32_t position = 0;
    if (AState == Partial) EXPECT_TRUE(store->AddContent(fill.data(), 40, position));
    if (AState == Full) EXPECT_TRUE(store->AddContent(fill.data(), 100, position));
    if (AState == PastEnd) store->SetWriteOffset(150);
    return store;
  };
  // Each call's answer, then the write offset and the free size it leaves.
  struct Call {
    const char *Name;
    std::function<bool(IZRMMFContainer &)> Run;
    // Indexed by TState, so the answers must keep the order of the enumeration.
    bool Answers[5];
  };
  const Bytes ten(10, 9);
  Bytes back(10);
  // An empty append succeeds in the full store, where the offset equals the size, but fails at
  // offset 150. Reads from the start succeed there, since they do not depend on the write offset.
  const Call calls[] = {
      {"append 10", [&](IZRMMFContainer &S) { uint32_t p = 0; return S.AddContent(ten.data(), 10, p); },
       {false, true, true, false, false}},
      {"append 0", [&](IZRMMFContainer &S) { uint32_t p = 0; return S.AddContent(ten.data(), 0, p); },
       {false, true, true, true, false}},
      {"append 60 twice",
       [&](IZRMMFContainer &S) {
         // The first 60 bytes fit in the empty store and exactly fill the partial one (40 + 60 =
         // 100). The second 60 never fit, so the answer is false in every state although the first
         // append may have moved the offset.
         const Bytes sixty(60, 1);
         uint32_t p = 0;
         const bool first = S.AddContent(sixty.data(), 60, p);
         return first && S.AddContent(sixty.data(), 60, p);
       },
       {false, false, false, false, false}},
      {"map for writing",
       [&](IZRMMFContainer &S) {
         uint32_t p = 0;
         void *view = nullptr;
         // A successful MapWrite moves the write offset by itself, even though nothing is written
         // into the view here.
         const bool ok = S.MapWrite(10, p, view);
         EXPECT_TRUE(S.UnMap(view));
         return ok && view != nullptr;
       },
       {false, true, true, false, false}},
      {"read the start", [&](IZRMMFContainer &S) { return S.GetContent(0, 10, back.data()); },
       {false, true, true, true, true}},
      {"read past the end", [&](IZRMMFContainer &S) { return S.GetContent(95, 10, back.data()); },
       {false, false, false, false, false}},
      {"unmap nil", [&](IZRMMFContainer &S) { return S.UnMap(nullptr); }, {true, true, true, true, true}},
  };
  // The write offset each state starts with, in the order of TState.
  const int64_t offsets[] = {0, 0, 40, 100, 150};
  for (const Call &call : calls)
    for (TState state : {NoMapping, Empty, Partial, Full, PastEnd}) {
      SCOPED_TRACE(::testing::Message() << call.Name << " in state " << state);
      // A new store for each pair of call and state, so no call sees what an earlier one wrote.
      ZRPtr<IZRMMFContainer> store = inState(state);
      const bool answer = call.Run(*store);
      EXPECT_EQ(answer, call.Answers[state]);
      // Only writes that succeed move the offset, by what they wrote.
      int64_t moved = 0;
      // The calls are recognised by name, so renaming one in the table means changing it here too.
      if (answer && std::string(call.Name) == "append 10") moved = 10;
      if (answer && std::string(call.Name) == "map for writing") moved = 10;
      // The answer is not asked here, because the call reports false although its first append
      // took room.
      if (std::string(call.Name) == "append 60 twice" && (state == Empty || state == Partial)) moved = 60;
      EXPECT_EQ(store->GetWriteOffset(), offsets[state] + moved);
      // For the store moved past the end this is 100 - 150 = -50; a store without a mapping counts
      // as size 0.
      EXPECT_EQ(store->GetFreeSize(), (state == NoMapping ? 0 : 100) - offsets[state] - moved);
      EXPECT_EQ(Impl(store)->OpenViews(), 0u);
    }
}

// ---- Memory-mapped picture -----------------------------------------------------------------------------------

TEST(MMFImage, StoresTheBufferLayout) {
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(1000);
  ZRPtr<IZRImage> planar = PatternImage(8, 4, 2);
  ZRPtr<IZRImage> parked = CreateMMFImage(planar, store);
  EXPECT_EQ(store->GetWriteOffset(), 12) << "4 x 2 + 1 x (2 + 2)";
  EXPECT_EQ(parked->GetSize(), 12);
  EXPECT_EQ(parked->GetWidth(), 4);
  EXPECT_EQ(parked->GetHeight(), 2);
  EXPECT_EQ(parked->GetPixelFormat(), 8);
  EXPECT_EQ(parked->GetScanLineSize(), 4);
  EXPECT_EQ(parked->GetHWAdapter(), -1);
  EXPECT_FALSE(parked->IsHWImage());
  EXPECT_EQ(parked->GetHWSurface(), nullptr);
  EXPECT_EQ(parked->ConvertHWImage(InitImageRequest(1, 8, -1), nullptr), nullptr);
  Bytes stored(12);
  ASSERT_TRUE(store->GetContent(0, 12, stored.data()));
  // The reference comes from CopyImageToBuffer, so the parked bytes must have the same layout as
  // that function produces.
  Bytes expected(12);
  CopyImageToBuffer(planar, expected.data(), 4);
  EXPECT_EQ(stored, expected);
}

// A picture that cannot be parked (memory runs out while its bytes are copied in) leaves the store's room as it
// was: the next picture goes where this one would have gone.
TEST(MMFImage, AFailedParkingTakesNoRoom) {
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(1000);
  ZRPtr<IZRImage> planar = PatternImage(8, 4, 2);
  const uint64_t failed = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { CreateMMFImage(planar, store); }, [&] { EXPECT_EQ(store->GetWriteOffset(), 0); });
  // Without at least one failed run, the check on the write offset would have proved nothing.
  EXPECT_GT(failed, 0u);
  // One 4 x 2 picture takes 12 bytes, so exactly one parking took room however many attempts
  // failed before it.
  EXPECT_EQ(store->GetWriteOffset(), 12);
}

TEST(MMFImage, GivesThePictureBack) {
  // All twelve pictures share this store and are appended one behind the other, so each must be
  // read from its own position and not from the start.
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(1 << 20);
  for (TZRPixelFormat code : {2, 3, 4, 8, 1, 10}) {
    for (auto [w, h] : {std::pair{16, 8}, std::pair{7, 5}}) {
      SCOPED_TRACE(::testing::Message() << code << " " << w << "x" << h);
      ZRPtr<IZRImage> source = PatternImage(code, w, h, uint32_t(code * 31 + w));
      ZRPtr<IZRMMFImage> parked = CreateMMFImage(source, store).As<IZRMMFImage>();
      ASSERT_TRUE(parked);
      // Set after the bytes were stored, so the rotation lives in the parked picture and
      // GetZRImage has to hand it on.
      parked->SetRotateType(rt90);
      ZRPtr<IZRImage> back = parked->GetZRImage();
      ASSERT_TRUE(back);
      EXPECT_EQ(back->GetRotateType(), rt90);
      EXPECT_EQ(PackedPlanes(back), PackedPlanes(source));
    }
  }
}

TEST(MMFImage, RefusesWhatItCannotStore) {
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(64);
  // A format code that is not stored, a missing picture and a lack of room all raise the same
  // message.
  EXPECT_EQ(RaisedMessage([&] { CreateMMFImage(PatternImage(9, 4, 4), store); }), "Create MFF image failed.");
  EXPECT_EQ(RaisedMessage([&] { CreateMMFImage(nullptr, store); }), "Create MFF image failed.");
  EXPECT_EQ(RaisedMessage([&] { CreateMMFImage(PatternImage(2, 8, 8), store); }), "Create MFF image failed.")
      << "256 bytes do not fit in 64";
  EXPECT_EQ(store->GetWriteOffset(), 0);
}

TEST(MMFImage, PixelQuestionsRaise) {
  ZRPtr<IZRImage> parked = CreateMMFImage(PatternImage(4, 8, 2), NewMMFContainer(256));
  // Each name becomes part of the expected message, so it must match the method called beside it.
  const std::pair<const char *, std::function<void()>> calls[] = {
      {"GetCZRImage", [&] { parked->GetCZRImage(); }},
      {"GetPtr", [&] { parked->GetPtr(); }},
      {"GetPixelPtr", [&] { parked->GetPixelPtr(0, 0); }},
      {"GetPtrOfPixelRow", [&] { parked->GetPtrOfPixelRow(0); }},
      {"SetPixelFormat", [&] { parked->SetPixelFormat(2); }},
      {"GetAVFrame", [&] { parked->GetAVFrame(); }},
      {"GetAVPicture", [&] { parked->GetAVPicture(); }},
      {"GetAVPixelFormat", [&] { parked->GetAVPixelFormat(); }},
      {"SaveToZRMem", [&] { parked->SaveToZRMem(); }},
      {"LoadFromZRMem", [&] { parked->LoadFromZRMem(NewZRMem()); }},
      {"SaveToBitmap", [&] { parked->SaveToBitmap("x.png"); }},
      {"LoadFromBitmap", [&] { parked->LoadFromBitmap("x.png", 2, 1); }},
  };
  for (const auto &[name, call] : calls)
    EXPECT_EQ(RaisedMessage(call), std::string("TZRMMFImage.") + name + "(). Not implemented.");
}

TEST(MMFImage, UnreadableStoreGivesNoPicture) {
  // A picture of memory that never held the stored bytes would be shown as the frame's picture.
  ZRPtr<IZRMMFContainer> store = MakeZR<IZRMMFContainer, TUnreadableStore>();
  ZRPtr<IZRImage> source = PatternImage(4, 8, 2, 3);
  ZRPtr<IZRMMFImage> parked = CreateMMFImage(source, store).As<IZRMMFImage>();
  // Parking succeeds because it only writes; the unreadable store shows itself first when the
  // picture is asked back.
  ASSERT_TRUE(parked);
  parked->SetRotateType(rt270);
  // A failed read gives an empty pointer instead of raising, so callers of GetZRImage have to
  // check the result.
  EXPECT_FALSE(parked->GetZRImage());
  EXPECT_EQ(parked->GetWidth(), 8);
}

} // namespace

} // namespace mmf_test
