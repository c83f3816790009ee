#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Classes.h"
#include "platform/win/CodePage.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/Guid.h"
#include "platform/win/SyncObjs.h"
#include "platform/win/SysUtils.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "tests/AllocFailure.h"

namespace {

TEST(Ticks, InjectedSourceAndThe32BitWrap) {
  ULONGLONG now = 0x1FFFFFFF0ULL;
  SetTickCountSourceForTesting([&] { return now; });
  EXPECT_EQ(GetTickCount64(), 0x1FFFFFFF0ULL);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  now += 0x20;
  EXPECT_EQ(GetTickCount(), 0x10u);
  SetTickCountSourceForTesting(nullptr);
  ULONGLONG a = GetTickCount64();
  ULONGLONG b = GetTickCount64();
  EXPECT_LE(a, b);
}

TEST(Ticks, PerformanceCounterAndSystemTime) {
  LONGLONG f = 0, c1 = 0, c2 = 0;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f, 1000000000LL);
  QueryPerformanceCounter(&c1);
  QueryPerformanceCounter(&c2);
  EXPECT_LE(c1, c2);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  uint64_t t = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // After 2020-01-01 (132,223,104,000,000,000 intervals since 1601).
  EXPECT_GT(t, 132223104000000000ULL);
}

TEST(Threads, IdsDifferPerThread) {
  DWORD mine = GetCurrentThreadId(), other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, GetCurrentThreadId());
}

// A spin lock that tracks its owner refuses to be taken twice or released by another thread.
TEST(SpinLock, OwnerTrackingRefusesForeignReleaseAndReentry) {
  TSpinLock lock(true);
  lock.Enter();
  EXPECT_THROW(lock.Enter(), ESyncObjectException);
  bool refused = false;
  std::thread([&] {
    try {
      lock.Exit();
    } catch (const ESyncObjectException &) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(lock.IsLockedByCurrentThread());
  lock.Exit();
  EXPECT_FALSE(lock.IsLocked());
  // A try takes the lock when it is free, and says so; a held lock refuses it, also to the holder.
  ASSERT_TRUE(lock.TryEnter());
  EXPECT_TRUE(lock.IsLockedByCurrentThread());
  EXPECT_FALSE(lock.TryEnter());
  lock.Exit();
  EXPECT_FALSE(lock.IsLocked());
}

TEST(Guid, ParseFormatAndBytes) {
  constexpr TGUID g = TGUID::Parse("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
  EXPECT_EQ(g.ToString(), "{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
  EXPECT_EQ(TGUID::TryParse("{9382b5e9-7672-4720-a4c9-27ece8992e27}"), g);
  uint8_t b[16];
  g.ToBytes(b);
  EXPECT_EQ(b[0], 0xE9);
  EXPECT_EQ(b[4], 0x72);
  EXPECT_EQ(b[8], 0xA4);
  EXPECT_EQ(TGUID::FromBytes(b), g);
  for (const char *bad : {"", "{9382B5E9-7672-4720-A4C9-27ECE8992E2}", "{9382B5E9-7672-4720-A4C9-27ECE8992E2G}",
                          "9382B5E9-7672-4720-A4C9-27ECE8992E27ab", "{9382B5E9+7672-4720-A4C9-27ECE8992E27}"})
    EXPECT_FALSE(TGUID::TryParse(bad).has_value()) << bad;
}

TEST(CodePage, RoundTripsAndReplacements) {
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a\xc3\xa9\xf0\x9f\x98\x80")), "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x98\x80").size(), 2u);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  EXPECT_EQ(Utf8ToUtf16("\xff"), std::u16string(1, char16_t(0xFFFD)));
  EXPECT_EQ(Utf8ToUtf16("\xe2\x82"), std::u16string(1, char16_t(0xFFFD)) + char16_t(0xFFFD));
  EXPECT_EQ(AnsiToUtf8("\x80\xe9"), "\xe2\x82\xac\xc3\xa9"); // euro sign, e acute in Windows-1252
  EXPECT_EQ(Utf8ToAnsi("\xe2\x82\xac\xc3\xa9"), "\x80\xe9");
  EXPECT_EQ(Utf8ToAnsi("\xe4\xb8\xad"), "?"); // not in the code page
}

// A conversion that runs out of memory, in the converter's set-up or in its buffers, raises; it never passes
// the text on unconverted as if the code page were unknown.
TEST(CodePage, AConversionWithoutMemoryRaisesAndNeverPassesTheTextOnUnconverted) {
  ASSERT_EQ(AnsiToUtf8("\x80"), "\xe2\x82\xac"); // the code page is one iconv knows
  const uint64_t failures = test_support::ForEachAllocationFailure([](uint64_t n) {
    std::string out;
    bool raised = false;
    test_support::TFailNthAllocation f(n);
    try {
      out = AnsiToUtf8("\x80\xe9");
    } catch (const std::bad_alloc &) {
      raised = true;
    }
    const bool hit = f.Hit();
    f.Disarm();
    if (!raised) EXPECT_EQ(out, "\xe2\x82\xac\xc3\xa9") << "at allocation " << n;
    return hit;
  });
  EXPECT_GE(failures, 1u);
}

// A memory stream sought to the ends of the 64-bit range stays within it, and a write where the end would
// overflow is refused and changes nothing.
// The debugger output never fails its writer, out of memory included: a line it cannot convert is lost,
// the default channel writes it without allocating.
TEST(DebugOutput, WritesOrLosesALineWithoutMemoryButNeverRaises) {
  std::vector<std::string> lines;
  const TDebugOutputSink previous = SetDebugOutputSink([&](std::string_view ALine) { lines.emplace_back(ALine); });
  const std::string text(40, 'a');
  const std::u16string wide(40, u'w');
  for (int form = 0; form < 2; ++form) {
    lines.clear();
    const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
      test_support::TFailNthAllocation f(n);
      EXPECT_NO_THROW(form == 0 ? OutputDebugStringA(text.c_str()) : OutputDebugStringW(wide.c_str())) << n;
      return f.Hit();
    });
    EXPECT_GT(failures, 0u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), form == 0 ? text : std::string(40, 'w'));
  }
  SetDebugOutputSink(previous);
}

TEST(DebugOutputDeathTest, TheDefaultChannelWritesALineWithoutMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process reads the channel's switch anew
  EXPECT_EXIT(
      {
        setenv("KORVANE_DEBUG", "1", 1);
        SetDebugOutputSink(nullptr);
        {
          test_support::TFailNthAllocation f(1);
          OutputDebugText("written without memory");
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "written without memory\n");
}

TEST(MemoryStream, OffsetsAtTheirLimits) {
  TMemoryStream s;
  s.Write("abcd", 4);
  const struct {
    int64_t Offset;
    uint16_t Origin;
    int64_t Expected;
  } seeks[] = {{INT64_MAX, soFromCurrent, INT64_MAX}, {INT64_MIN, soFromCurrent, 0}, {INT64_MAX, soFromEnd, INT64_MAX},
               {INT64_MIN, soFromEnd, 0},             {-2, soFromEnd, 2}};
  for (const auto &c : seeks) {
    s.Seek(3, soFromBeginning);
    EXPECT_EQ(s.Seek(c.Offset, c.Origin), c.Expected) << c.Offset << "/" << c.Origin;
  }
  s.Seek(INT64_MAX - 1, soFromBeginning);
  EXPECT_THROW(s.Write("xy", 2), EStreamError);
  EXPECT_EQ(s.GetSize(), 4);
  char out[4] = {};
  EXPECT_EQ(s.Read(out, 4), 0);
  s.Seek(0, soFromBeginning);
  EXPECT_EQ(s.Read(out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "abcd");
}

// A file that opens but reads fewer bytes than the size it reports (the kernel's attribute files), or none.
std::string AFileThatReadsShort() {
  for (const char *path : {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const off_t size = lseek(fd, 0, SEEK_END);
    char buf[8192];
    const ssize_t got = size > 0 && size <= off_t(sizeof buf) ? pread(fd, buf, sizeof buf, 0) : -1;
    close(fd);
    if (got >= 0 && got < size) return path;
  }
  return "";
}

TEST(MemoryStream, ALoadThatCannotReadTheWholeFileLeavesTheStreamAsItWas) {
  const std::string saved = ::testing::TempDir() + "/kv-memory-stream-load.bin";
  {
    TMemoryStream other;
    other.Write("0123456789", 10);
    other.SaveToFile(saved);
  }
  // A file whose size cannot be told (its end cannot be sought), one that reads short when the machine has
  // one, and one that is not there.
  std::vector<std::string> failing = {"/proc/self/status", ::testing::TempDir() + "/kv-no-such-dir/x.bin"};
  const std::string shortOne = AFileThatReadsShort();
  if (!shortOne.empty()) failing.push_back(shortOne);
  TMemoryStream s;
  s.Write("abcdef", 6);
  s.Seek(2, soFromBeginning);
  for (const std::string &path : failing) {
    EXPECT_THROW(s.LoadFromFile(path), EStreamError) << path;
    EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().end()), "abcdef") << path;
    EXPECT_EQ(s.GetPosition(), 2) << path;
  }
  EXPECT_THROW(s.LoadFromFile("/proc/self/status"), EReadError);
  if (!shortOne.empty()) EXPECT_THROW(s.LoadFromFile(shortOne), EReadError);
  // The same stream still loads a whole file, from its start.
  s.LoadFromFile(saved);
  EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().end()), "0123456789");
  EXPECT_EQ(s.GetPosition(), 0);
  unlink(saved.c_str());
}

TEST(MemoryStream, ACopyOfANegativeCountIsARefusedRead) {
  TMemoryStream source, target;
  source.Write("abcd", 4);
  source.Seek(1, soFromBeginning);
  target.Write("xy", 2);
  for (const int64_t count : {int64_t(-1), int64_t(-4096), int64_t(INT64_MIN)}) {
    EXPECT_THROW(target.CopyFrom(source, count), EReadError) << count;
    EXPECT_EQ(source.GetPosition(), 1) << count;
    EXPECT_EQ(std::string(target.Bytes().begin(), target.Bytes().end()), "xy") << count;
    EXPECT_EQ(target.GetPosition(), 2) << count;
  }
}

} // namespace
