#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/Ankrel.h"
#include "runtime/ZRCrypto.h"

// How many bytes the wrapped generator still hands out: all it is asked for (-1), or at most this many.
static std::atomic<long> GRandomLimit{-1};

// A failing source answers with an error once it has handed out the limit.
extern "C" ssize_t __real_getrandom(void *buf, size_t buflen, unsigned int flags);
extern "C" ssize_t __wrap_getrandom(void *buf, size_t buflen, unsigned int flags) {
  long limit = GRandomLimit.load();
  if (limit < 0) return __real_getrandom(buf, buflen, flags);
  size_t n = buflen < static_cast<size_t>(limit) ? buflen : static_cast<size_t>(limit);
  if (n == 0) {
    errno = EIO;
    return -1;
  }
  std::memset(buf, 0, n);
  GRandomLimit = limit - static_cast<long>(n);
  return static_cast<ssize_t>(n);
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

TEST(RandomSource, KeysAreNotMadeFromAFailingSource) {
  // The RSA calls reach the generator through its index, not through RandomBytes.
  FailingRandom fail(0);
  try {
    TZRRSA rsa(false);
    ADD_FAILURE() << "a key was made without random bytes";
  } catch (const ERSAException &e) {
    EXPECT_EQ(e.Message(), "Error with RSA");
  }
}

TEST(RandomSource, WorksWithEveryFileHandleInUse) {
  // Opening a random device is not an option when the process is out of file handles; the generator must
  // neither fail nor fall back to anything weaker then.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256 < saved.rlim_cur ? 256 : saved.rlim_cur;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const int openError = errno;

  TBytes a = RandomBytes(32), b = RandomBytes(32);
  TZREncryptor enc(uint16_t(256));
  TBytes session = enc.Key();

  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(openError, EMFILE);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, TBytes(32, 0));
  EXPECT_EQ(session.size(), 32u);
  EXPECT_NE(session, a);
}

} // namespace
