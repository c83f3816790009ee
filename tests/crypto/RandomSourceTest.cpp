#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "runtime/Ankrel.h"
#include "runtime/ZRCrypto.h"

// How many bytes the wrapped generator hands out per call: all of them (-1), or at most this many.
static std::atomic<long> GRandomLimit{-1};

extern "C" unsigned long __real_sprng_read(unsigned char *out, unsigned long outlen, void *prng);
extern "C" unsigned long __wrap_sprng_read(unsigned char *out, unsigned long outlen, void *prng) {
  long limit = GRandomLimit.load();
  if (limit < 0) return __real_sprng_read(out, outlen, prng);
  unsigned long n = outlen < static_cast<unsigned long>(limit) ? outlen : static_cast<unsigned long>(limit);
  std::memset(out, 0, n);
  return n;
}

namespace {

struct FailingRandom {
  explicit FailingRandom(long ALimit) { GRandomLimit = ALimit; }
  ~FailingRandom() { GRandomLimit = -1; }
};

TEST(RandomSource, ShortReadsRaiseInsteadOfGivingWeakKeys) {
  ASSERT_EQ(RandomBytes(32).size(), 32u);
  for (long limit : {0L, 31L}) {
    SCOPED_TRACE(limit);
    FailingRandom fail(limit);
    try {
      RandomBytes(32);
      ADD_FAILURE() << "no exception";
    } catch (const ECryptException &e) {
      EXPECT_EQ(e.Message(), "Error with random source");
    }
    EXPECT_THROW(TZREncryptor enc(uint16_t(256)), ECryptException);
    TZREncryptor enc(TBytes(32, 1));
    const TBytes before = enc.Key();
    EXPECT_THROW(enc.ChangeKey(uint16_t(256)), ECryptException);
    EXPECT_EQ(enc.Key(), before);
  }
  EXPECT_EQ(TZREncryptor(uint16_t(256)).Key().size(), 32u);
}

} // namespace
