// Base objects, the memory streams, reference-counted events and the 64-bit tick count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/win/DebugOutput.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRClasses.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- Base objects --------------------------------------------------------------------------------------

// Outside the anonymous namespace, so that their names read as written.
class TTracedThing : public TZRObject {
public:
  void Work() { DebugTrace(); }
};

class TTracedShared : public TZRInterfacedObject {
public:
  void Work() { DebugTrace(); }
};

namespace {

TEST(ZRClasses, DebugTraceNamesTheClassAndTheCallingMethod) {
  test_support::TDebugLog log;
  TTracedThing thing;
  thing.Work();
  ZRPtr<TTracedShared> shared(TZRInterfacedObject::Create<TTracedShared>());
  shared->Work();
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("; TTracedThing.Work"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("; TTracedShared.Work"));

  ZRPtr<IZRInterface> intf = shared.As<IZRInterface>();
  ASSERT_TRUE(intf);
  EXPECT_EQ(intf->GetClassName(), "TTracedShared");
  EXPECT_EQ(TTracedThing().ClassName(), "TTracedThing");
}

// Takes a reference to itself and drops it, in its constructor and in its destructor.
class TSelfReferencing : public TZRInterfacedObject {
public:
  explicit TSelfReferencing(int &ADestructions) : FDestructions(ADestructions) {
    CountWhileConstructed = RefCount();
    ZRPtr<IZRInterface> self(this);
    self = nullptr;
  }
  ~TSelfReferencing() override {
    if (++FDestructions == 1) {
      ZRPtr<IZRInterface> self(this);
    }
  }
  int32_t CountWhileConstructed = -1;

private:
  int &FDestructions;
};

TEST(ZRClasses, ReferencesTakenInTheConstructorOrTheDestructorNeverFreeTheObject) {
  int destructions = 0;
  TSelfReferencing *made = TZRInterfacedObject::Create<TSelfReferencing>(destructions);
  ASSERT_EQ(destructions, 0) << "freed inside its own constructor";
  EXPECT_EQ(made->CountWhileConstructed, 1);
  EXPECT_EQ(made->RefCount(), 0); // construction's count is gone: nothing refers to it yet
  ZRPtr<IZRInterface> held(made);
  EXPECT_EQ(made->RefCount(), 1);
  ZRPtr<IZRInterface> second = held;
  second = nullptr;
  EXPECT_EQ(destructions, 0);
  held = nullptr;
  EXPECT_EQ(destructions, 1);
}

// ---- Streams -------------------------------------------------------------------------------------------

std::string ReadAll(TStream &AStream, int32_t ACount) {
  std::string s(static_cast<size_t>(ACount), '\0');
  int32_t n = AStream.Read(s.data(), ACount);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return s;
}

TEST(ZRClasses, StaticBufferStream) {
  char buffer[10] = "abcdefghi";
  TZRStaticBufferStream s(buffer, 10);
  EXPECT_EQ(s.Seek(8, soFromBeginning), 8);
  try {
    s.Write("WXYZ", 4);
    ADD_FAILURE() << "no overwrite error";
  } catch (const TZRStaticBufferStream::EZRStaticBufferStream &e) {
    EXPECT_EQ(e.Message(), "Static buffer overwrite");
  }
  EXPECT_EQ(s.GetPosition(), 8);
  EXPECT_THROW(s.Write("XYZ", 3), TZRStaticBufferStream::EZRStaticBufferStream); // one byte too many
  EXPECT_EQ(std::string(buffer, 9), "abcdefghi");
  EXPECT_EQ(ReadAll(s, 4).size(), 2u); // a read past the end reads what is left
  EXPECT_EQ(ReadAll(s, 4).size(), 0u);

  struct {
    int64_t Offset;
    uint16_t Origin;
    int64_t Expected;
  } seeks[] = {{-5, soFromBeginning, 0}, {5, soFromEnd, 10}, {0, soFromEnd, 10}, {3, soFromBeginning, 3},
               {2, soFromCurrent, 5},    {-9, soFromCurrent, 0}, {4, 7, 0}};
  for (const auto &c : seeks) EXPECT_EQ(s.Seek(c.Offset, c.Origin), c.Expected) << c.Offset << "/" << c.Origin;
  EXPECT_EQ(s.GetSize(), 10);

  s.Seek(2, soFromBeginning);
  EXPECT_EQ(s.Write("XY", 2), 2);
  EXPECT_EQ(std::string(buffer, 9), "abXYefghi"); // writes go to the caller's buffer
  s.Seek(3, soFromBeginning);
  s.Write(buffer + 2, 4); // bytes of its own buffer, overlapping where they go
  EXPECT_EQ(std::string(buffer, 9), "abXXYefhi");
  EXPECT_THROW(s.SetSize(20), TZRStaticBufferStream::EZRStaticBufferStream);
  s.SetBuffer(buffer + 4, 3);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(ReadAll(s, 10), "Yef");
}

// The string and byte streams behave alike over their own content.
template <class S> class GrowingStream : public ::testing::Test {};
using GrowingStreamTypes = ::testing::Types<TZRStringStream, TZRByteStream>;
TYPED_TEST_SUITE(GrowingStream, GrowingStreamTypes);

TYPED_TEST(GrowingStream, GrowOnlyAtTheirEnd) {
  TypeParam s;
  EXPECT_EQ(s.Seek(5, soFromBeginning), 0);
  EXPECT_EQ(s.Write("abc", 3), 3);
  EXPECT_EQ(s.GetSize(), 3);
  EXPECT_EQ(s.GetPosition(), 3);
  s.Seek(1, soFromBeginning);
  s.Write("XYZW", 4); // overwrites inside and grows past the end
  s.Seek(0, soFromBeginning);
  EXPECT_EQ(ReadAll(s, 100), "aXYZW");

  s.Seek(5, soFromBeginning);
  s.SetSize(2);
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_EQ(s.GetPosition(), 2);
  s.SetSize(4); // added bytes are zero
  s.Seek(0, soFromBeginning);
  EXPECT_EQ(ReadAll(s, 100), std::string("aX\0\0", 4));
  EXPECT_THROW(s.SetSize(-1), EStreamError);

  TMemoryStream copy;
  s.SaveToStream(copy);
  EXPECT_EQ(copy.GetSize(), 4);
  TypeParam empty;
  TMemoryStream none;
  empty.SaveToStream(none); // an empty content writes nothing and does not fail
  EXPECT_EQ(none.GetSize(), 0);

  std::string path = ::testing::TempDir() + "zrclasses_" + std::to_string(getpid());
  s.SaveToFile(path);
  std::ifstream in(path, std::ios::binary);
  std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk, std::string("aX\0\0", 4));
  std::remove(path.c_str());
  EXPECT_THROW(s.SaveToFile("/nonexistent-dir/x"), EFCreateError);
}

// Counts, offsets and sizes at the ends of their ranges: nothing is written or read outside the content, a
// size beyond 32 bits is refused and changes nothing, and a seek of any offset stays within the content.
TYPED_TEST(GrowingStream, CountsOffsetsAndSizesAtTheirLimits) {
  TypeParam s;
  s.Write("abcd", 4);
  s.Seek(1, soFromBeginning);
  for (int32_t count : {0, -1, INT32_MIN}) {
    EXPECT_EQ(s.Write("zz", count), count); // the count comes back, nothing is written
    char out[2] = {};
    EXPECT_EQ(s.Read(out, count), count); // nothing is read
  }
  EXPECT_EQ(s.GetPosition(), 1);
  char four[4];
  EXPECT_THROW(s.ReadBuffer(four, 4), EReadError); // one byte more than is left: all or nothing
  EXPECT_EQ(s.GetPosition(), 1);
  EXPECT_THROW(s.Write("z", INT32_MAX), EStreamError); // its end would lie past 2^31 - 1
  for (int64_t size : {int64_t(-1), int64_t(INT32_MAX) + 1, INT64_MIN, INT64_MAX})
    EXPECT_THROW(s.SetSize(size), EStreamError) << size;
  EXPECT_EQ(s.GetSize(), 4);
  EXPECT_EQ(s.GetPosition(), 1);
  s.Seek(0, soFromBeginning);
  EXPECT_EQ(ReadAll(s, 100), "abcd");

  const struct {
    int64_t Offset;
    uint16_t Origin;
    int64_t Expected;
  } seeks[] = {{INT64_MAX, soFromCurrent, 4}, {INT64_MIN, soFromCurrent, 0}, {INT64_MAX, soFromEnd, 4},
               {INT64_MIN, soFromEnd, 0},     {INT64_MAX, soFromBeginning, 4}, {-1, soFromEnd, 3},
               {INT64_MAX, 3, 3},             {1, 65535, 3}};
  for (const auto &c : seeks) {
    s.Seek(2, soFromBeginning);
    if (c.Origin == soFromCurrent || c.Origin > soFromEnd) s.Seek(3, soFromBeginning);
    EXPECT_EQ(s.Seek(c.Offset, c.Origin), c.Expected) << c.Offset << "/" << c.Origin;
    EXPECT_EQ(s.Seek(0, soFromCurrent), c.Expected); // asked again, the same
  }
}

// A write or a size change that cannot allocate leaves the content and the position as they were; a byte
// stream's shared array stays untouched.
TYPED_TEST(GrowingStream, AGrowthThatCannotAllocateChangesNothing) {
  TypeParam s;
  s.Write("abcd", 4);
  s.Seek(2, soFromBeginning);
  const std::string tail(100, 't');
  auto unchanged = [&] {
    EXPECT_EQ(s.GetPosition(), 2);
    EXPECT_EQ(s.GetSize(), 4);
  };
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing([&] { s.Write(tail.data(), 100); }, unchanged), 0u);
  EXPECT_EQ(s.GetSize(), 102);
  s.SetSize(4);
  s.Seek(2, soFromBeginning);
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing([&] { s.SetSize(1000); }, unchanged), 0u);
  EXPECT_EQ(s.GetSize(), 1000);
  EXPECT_EQ(s.GetPosition(), 2);
}

// A copy that fails (too few bytes in the source, no room in a fixed buffer, memory) leaves the source where it
// was and the target as it was.
TYPED_TEST(GrowingStream, ACopyThatFailsLeavesBothStreams) {
  TypeParam source;
  source.Write("abcdef", 6);
  source.Seek(4, soFromBeginning);
  TypeParam target;
  target.Write("xy", 2);
  const auto same = [&] {
    EXPECT_EQ(source.GetPosition(), 4);
    EXPECT_EQ(target.GetPosition(), 2);
    EXPECT_EQ(target.GetSize(), 2);
  };
  EXPECT_THROW(target.CopyFrom(source, 3), EReadError); // two bytes are left
  same();
  char small[4];
  TZRStaticBufferStream fixed(small, 4);
  EXPECT_THROW(fixed.CopyFrom(source, 0), TZRStaticBufferStream::EZRStaticBufferStream); // the whole of six
  EXPECT_EQ(fixed.GetPosition(), 0);
  same();
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing([&] { target.CopyFrom(source, 0); }, same), 0u);
  EXPECT_EQ(target.GetSize(), 8);
  EXPECT_EQ(source.GetPosition(), 6);
}

// A stream saved into itself writes its content as it was at its own position, and a write whose bytes lie in
// the stream's own content (a part of it copied over another, or past the end so that it grows) writes those
// bytes as they were before the write, wherever the content moves to as it grows.
TYPED_TEST(GrowingStream, WritesFromTheirOwnContent) {
  const auto content = [](TypeParam &AStream) {
    AStream.Seek(0, soFromBeginning);
    return ReadAll(AStream, 1 << 20);
  };
  const auto own = [](TypeParam &AStream) -> const char * {
    if constexpr (std::is_same_v<TypeParam, TZRStringStream>) return AStream.DataString().data();
    else return reinterpret_cast<const char *>(AStream.Bytes().Data());
  };
  const std::string big(4000, 'q'); // long enough that growing moves the content
  TypeParam s;
  s.Write("abcd", 4);
  s.Seek(2, soFromBeginning);
  s.SaveToStream(s);
  EXPECT_EQ(content(s), "ababcd");
  EXPECT_EQ(s.GetPosition(), 6);

  TypeParam t;
  t.Write(big.data(), int32_t(big.size()));
  t.Seek(0, soFromEnd);
  t.SaveToStream(t);
  EXPECT_EQ(content(t), big + big);

  TypeParam u;
  u.Write("abcdef", 6);
  u.Seek(1, soFromBeginning);
  u.Write(own(u), 4); // overlapping, inside the content
  EXPECT_EQ(content(u), "aabcdf");
  u.Seek(4, soFromBeginning);
  u.Write(own(u) + 1, 5); // overlapping and growing
  EXPECT_EQ(content(u), "aabcabcdf");
}

TEST(ZRClasses, StringStreamContent) {
  TZRStringStream s("hello");
  EXPECT_EQ(ReadAll(s, 3), "hel");
  s.Write("P", 1);
  EXPECT_EQ(s.DataString(), "helPo");
}

TEST(ZRClasses, ByteStreamSharesItsArrayUntilItGrows) {
  TZRArray<uint8_t> bytes{1, 2, 3};
  TZRByteStream s(bytes);
  s.Seek(1, soFromBeginning);
  uint8_t nine = 9;
  s.Write(&nine, 1);
  EXPECT_EQ(bytes[1], 9); // a write inside the length changes the shared bytes
  EXPECT_TRUE(s.Bytes().SameArray(bytes));
  s.Seek(0, soFromEnd);
  s.Write(&nine, 1); // growing gives the stream an array of its own
  EXPECT_FALSE(s.Bytes().SameArray(bytes));
  EXPECT_THAT(bytes, ElementsAre(1, 9, 3));
  EXPECT_THAT(s.Bytes(), ElementsAre(1, 9, 3, 9));
  s.SetBytes(TZRArray<uint8_t>{7});
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.GetSize(), 1);
}

// ---- Events --------------------------------------------------------------------------------------------

TEST(ZRClasses, Events) {
  ZRPtr<IEvent> automatic(TZRInterfacedObject::Create<TZRInterfacedEvent>(TZRInterfacedEvent::rmAutomaticReset, false));
  EXPECT_EQ(automatic->WaitFor(0), wrTimeout);
  automatic->SetEvent();
  EXPECT_EQ(automatic->WaitFor(0), wrSignaled);
  EXPECT_EQ(automatic->WaitFor(0), wrTimeout); // reset by the wait it released

  ZRPtr<IEvent> manual(TZRInterfacedObject::Create<TZRInterfacedEvent>(true, true));
  EXPECT_EQ(manual->WaitForEver(), wrSignaled);
  EXPECT_EQ(manual->WaitFor(0), wrSignaled);
  manual->ResetEvent();
  EXPECT_EQ(manual->WaitFor(0), wrTimeout);

  // Another thread's signal releases a waiter.
  std::thread setter([&] { manual->SetEvent(); });
  EXPECT_EQ(manual->WaitForEver(), wrSignaled);
  setter.join();

  // The handle is closed with the last reference.
  HANDLE h = automatic->GetHandle();
  automatic = nullptr;
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
}

// An event whose last reference goes while other threads wait on it: a wait in progress keeps the platform
// object, so a waiter released by a set made before the release wakes, and one that nothing sets any more
// ends with its time-out; neither touches freed memory.
TEST(ZRClasses, AnEventReleasedWhileThreadsWaitOnIt) {
  for (bool setFirst : {true, false}) {
    SCOPED_TRACE(setFirst);
    ZRPtr<IEvent> event(TZRInterfacedObject::Create<TZRInterfacedEvent>(true, false));
    const HANDLE handle = event->GetHandle();
    std::atomic<int> waiting{0};
    DWORD result = 0;
    std::thread waiter([&] {
      waiting = 1;
      result = WaitForSingleObject(handle, setFirst ? INFINITE : 50);
    });
    while (waiting.load() == 0) std::this_thread::yield();
    if (setFirst) event->SetEvent();
    event = nullptr; // closes the handle
    waiter.join();
    // The waiter may have begun its wait before the handle went or after (then the wait fails at once): set
    // before the release it is signalled or fails, never left waiting; not set, it never sees a signal.
    if (setFirst)
      EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_FAILED) << result;
    else
      EXPECT_TRUE(result == WAIT_TIMEOUT || result == WAIT_FAILED) << result;
  }
}

// ---- Tick count ----------------------------------------------------------------------------------------

class TickCount : public ::testing::Test {
protected:
  void SetSource(ULONGLONG AValue) {
    Tick = AValue;
    SetTickCountSourceForTesting([this] { return Tick.load(); });
  }
  void TearDown() override {
    SetTickCountSourceForTesting(nullptr);
    TZRTickCount64::InitTickCount64();
  }
  std::atomic<ULONGLONG> Tick{0};
};

TEST_F(TickCount, StartsAbove2To32AndCountsWraps) {
  SetSource(4294967290ULL);
  TZRTickCount64::InitTickCount64();
  EXPECT_EQ(TZRTickCount64::GetTickCount64(), 4294967296LL + 4294967290LL);
  Tick = 4294967295ULL;
  EXPECT_EQ(TZRTickCount64::GetTickCount64(), 4294967296LL + 4294967295LL);
  Tick = 4294967296ULL + 3; // the 32-bit count wraps to 3
  EXPECT_EQ(TZRTickCount64::GetTickCount64(), 8589934592LL + 3);
  EXPECT_EQ(TZRTickCount64::GetTickCount64(), 8589934592LL + 3);
}

TEST_F(TickCount, AWrapIsCountedOnceAcrossThreads) {
  SetSource(4294967000ULL);
  TZRTickCount64::InitTickCount64();
  std::vector<std::thread> threads;
  std::atomic<bool> decreased{false};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      int64_t last = 0;
      for (int i = 0; i < 2000; ++i) {
        if (t == 0) Tick += 1; // one thread drives the clock across the wrap
        int64_t now = TZRTickCount64::GetTickCount64();
        if (now < last) decreased = true;
        last = now;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_FALSE(decreased.load());
  EXPECT_EQ(TZRTickCount64::GetTickCount64(), int64_t(4294967296LL) + int64_t(Tick.load()));
}

} // namespace
