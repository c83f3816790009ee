// The process-wide parts of the cryptography layer under concurrent first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "TestKeys.h"
#include "runtime/Ankrel.h"
#include "runtime/ZRCrypto.h"
#include "runtime/ZRKeys.h"

namespace {

// This is both the latch count and the number of threads started; if the two differed, too few
// arrivals would leave every thread waiting at the latch.
constexpr int CThreads = 4;

// Runs AWork(0) to AWork(3) on threads that the latch holds back until the last has arrived, so
// that first uses overlap. All are joined before returning, so callers read the results without a
// lock and the captured references stay alive.
template <class F> void RunTogether(F AWork) {
  std::latch start(CThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < CThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      AWork(i);
    });
  for (auto &t : threads) t.join();
}

TEST(CryptoThreads, ProcessWideKeyIsMadeOnceForConcurrentUsers) {
  std::vector<TBytes> publics(CThreads);
  RunTogether([&](int i) {
    TZRRSA rsa(true);
    publics[i] = rsa.PublicKey();
  });
  for (int i = 1; i < CThreads; ++i) EXPECT_EQ(publics[i], publics[0]);
  EXPECT_FALSE(publics[0].empty());

  // Each thread decrypts with its own decryptor over the shared key.
  std::vector<int> ok(CThreads, 0);
  RunTogether([&](int i) {
    TZREncryptor enc(uint16_t(256));
    enc.SetRSAPublicKey(publics[0]);
    TZRDecryptor dec;
    dec.SetCryptedKey(enc.GetCryptedKey());
    TBytes data = PatternBytes(300, static_cast<uint8_t>(i)), copy = data;
    enc.EncryptData(copy.data(), 300);
    dec.DecryptData(copy.data(), 300);
    // Each thread writes its own int. A vector<bool> would pack neighbouring flags into shared
    // bytes, and these writes would race.
    ok[i] = copy == data && dec.Key() == enc.Key();
  });
  for (int i = 0; i < CThreads; ++i) EXPECT_TRUE(ok[i]) << i;
}

TEST(CryptoThreads, KeystreamsOnSeveralThreadsAreIndependent) {
  TBytes expected = PatternBytes(5000, 1);
  TZRSober128(StringToHash20("ABCDEFGHIJKLMNOPQRST")).Read(expected.data(), 5000);
  std::vector<TBytes> results(CThreads);
  RunTogether([&](int i) {
    TBytes data = PatternBytes(5000, 1);
    TZRSober128 s(StringToHash20("ABCDEFGHIJKLMNOPQRST"));
    // Twenty reads of 250 bytes must give what the single 5,000-byte read gave above.
    for (uint32_t at = 0; at < 5000; at += 250) s.Read(data.data() + at, 250);
    TZRHMAC20 mac{};
    TZRHMAC::Process("key", 3, data.data(), 5000, mac);
    results[i] = std::move(data);
  });
  for (int i = 0; i < CThreads; ++i) EXPECT_EQ(results[i], expected) << i;
}

TEST(CryptoThreads, KeyFilesAreReadOnceForConcurrentUsers) {
  // A stream key alone: the missing pairs load as empty on every thread.
  const std::string dir = MakeTempFolder();
  std::ofstream(dir + "/" + StreamKeyFileName) << "0123456789abcdefghij\n";
  // The variable is set before the threads start and removed after they are joined, because
  // changing the environment while another thread reads it is a data race.
  setenv(KeyFolderVariable, dir.c_str(), 1);
  std::vector<const std::string *> texts(CThreads);
  std::vector<int> emptyPairs(CThreads, 0);
  RunTogether([&](int i) {
    texts[i] = &StreamKeyText();
    emptyPairs[i] = RSAKeyPair1024().IsEmpty() && RSAKeyPair2048().IsEmpty();
  });
  unsetenv(KeyFolderVariable);
  for (int i = 0; i < CThreads; ++i) {
    // Addresses are compared, not just text: all threads must get the same string object. Its text
    // lacks the newline written to the file.
    EXPECT_EQ(texts[i], texts[0]);
    EXPECT_EQ(*texts[i], "0123456789abcdefghij");
    EXPECT_TRUE(emptyPairs[i]);
  }
}

} // namespace
