// How much memory a parse may take for its input: every malloc of this program is counted, and the peak of
// the bytes in use while a worst-case sample of 64 KiB loads stays within 64 times the sample's size.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>

#include "tests/zrdata/ZRDataTestSupport.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};
void Added(void *p) {
  if (!p) return;
  const int64_t now = gInUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}
void Removed(void *p) {
  if (p) gInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}
} // namespace

#define KV_EXPORT extern "C" __attribute__((visibility("default")))
KV_EXPORT void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  Added(p);
  return p;
}
KV_EXPORT void *calloc(size_t n, size_t size) {
  void *p = __libc_calloc(n, size);
  Added(p);
  return p;
}
KV_EXPORT void *realloc(void *old, size_t n) {
  Removed(old);
  void *p = __libc_realloc(old, n);
  if (p) Added(p);
  else if (old && n) Added(old);
  return p;
}
KV_EXPORT void *memalign(size_t align, size_t n) {
  void *p = __libc_memalign(align, n);
  Added(p);
  return p;
}
KV_EXPORT void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
KV_EXPORT int posix_memalign(void **out, size_t align, size_t n) {
  void *p = memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
KV_EXPORT void free(void *p) {
  Removed(p);
  __libc_free(p);
}

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace memory_test {
using namespace zrdata_test;

namespace {

constexpr size_t kSampleSize = 64 * 1024;

// Repeats AItem inside one container until the sample is about 64 KiB.
TBytes Repeated(const TBytes &AItem) {
  TBytes s;
  while (s.size() + AItem.size() < kSampleSize) s.insert(s.end(), AItem.begin(), AItem.end());
  s.push_back(0);
  return s;
}

int64_t PeakWhile(const std::function<void()> &AWork) {
  const int64_t base = gInUse.load();
  gPeak.store(base);
  AWork();
  return gPeak.load() - base;
}

TEST(ZRDataMemory, AParseTakesAtMostSixtyFourTimesItsInput) {
  TBytes entries = Cat({Le32(0), Le32(0), Le32(0)});
  {
    // An argument array of as many entries and strings as its payload can name.
    TBytes strings, list;
    const int count = 2000;
    for (int i = 0; i < count; ++i) strings = Cat({strings, Le32(0)});
    for (int i = 0; i < count * 3; ++i) list = Cat({list, B({0, 0, 0, 0, 0, 0, 0, 0})});
    entries = Cat({Le32(0), Le32(count), strings, Le32(count * 3), list});
  }
  struct Case {
    const char *Name;
    TBytes Sample;
  };
  const Case cases[] = {
      {"empty names of one byte", Repeated(Item('1', "", B({1})))},
      {"empty strings", Repeated(Item('S', "", {}))},
      {"one-byte strings", Repeated(Item('S', "", B({'a'})))},
      {"empty nested containers", Repeated(Item('@', "", B({0})))},
      {"empty blocks", Repeated(Item('X', "", B({0})))},
      {"unknown items", Repeated(Item('Z', "", {}))},
      {"argument entries", Stream({Item('A', "", entries)})},
      {"nested lists of containers", Repeated(Item('@', "", Stream({Item('@', "", B({0})), Item('@', "", B({0}))})))},
  };
  for (const Case &c : cases) {
    ASSERT_LE(c.Sample.size(), kSampleSize);
    for (const TZRDataLoadFromStreamPackedFilter &filter : {TZRDataLoadFromStreamPackedFilter{"?"}, TZRDataLoadFromStreamPackedFilter{}}) {
      const bool packed = !filter.empty();
      ZRPtr<IZRData> d = NewZRData();
      const int64_t peak = PeakWhile([&] {
        TMemoryStream ms;
        ms.WriteBuffer(c.Sample.data(), c.Sample.size());
        ms.SetPosition(0);
        d->LoadFromStream(ms, packed, filter, 0);
      });
      EXPECT_GT(d->GetCount(), 0) << c.Name;
      EXPECT_LE(peak, int64_t(64 * c.Sample.size())) << c.Name << (packed ? " (nested packed)" : "");
    }
  }
}

// Counts in an argument array that promise more entries than the bytes left can hold are refused before
// anything is made for them: a failing parse keeps to the same bound.
TEST(ZRDataMemory, CountsBeyondTheBytesLeftAreRefusedBeforeAnyAllocation) {
  const int32_t left = static_cast<int32_t>(kSampleSize) - 64;
  const TBytes padding(static_cast<size_t>(left), 0);
  const struct {
    const char *Name;
    TBytes Payload;
  } cases[] = {
      {"entries", Cat({Le32(0), Le32(0), Le32(left - 16), padding})},
      {"strings", Cat({Le32(0), Le32(left - 8), padding})},
  };
  for (const auto &c : cases) {
    const TBytes sample = Stream({Item('A', "", c.Payload)});
    ZRPtr<IZRData> d = NewZRData();
    const int64_t peak = PeakWhile([&] {
      EXPECT_EQ(DataError([&] { d->LoadFromBytes(sample); }), "TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format")
          << c.Name;
    });
    EXPECT_LE(peak, int64_t(8 * sample.size())) << c.Name;
  }
}

} // namespace

} // namespace memory_test
