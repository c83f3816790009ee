// The crypto objects with each allocation of a changing operation failing (the library's own allocations
// fail too where the build lets malloc fail): a key change, a new public key or an import that raises
// leaves the object as it was, its keystream going on where it stopped; a session key that cannot be
// recovered leaves the decryptor unable to decipher, never deciphering with a wrong key.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestKeys.h"
#include "runtime/ZRCrypto.h"
#include "tests/AllocFailure.h"

namespace crypto_failure_test {

using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

// What an encryptor's receiver depends on, and a keystream that follows the encryptor's own.
struct TEncryptorState {
  TBytes Key, CryptedKey, PublicKey;
  bool HasPublicKey;
};

TEncryptorState StateOf(const TZREncryptor &AEnc) {
  return {AEnc.Key(), AEnc.GetCryptedKey(), AEnc.HasPublicKey() ? AEnc.RSA()->PublicKey() : TBytes(),
          AEnc.HasPublicKey()};
}

void ExpectSameState(const TZREncryptor &AEnc, const TEncryptorState &AState) {
  EXPECT_EQ(AEnc.Key(), AState.Key);
  EXPECT_EQ(AEnc.GetCryptedKey(), AState.CryptedKey);
  EXPECT_EQ(AEnc.HasPublicKey(), AState.HasPublicKey);
  if (AEnc.HasPublicKey()) EXPECT_EQ(AEnc.RSA()->PublicKey(), AState.PublicKey);
}

// The encryptor's keystream goes on as AFollower's does (both move on by the bytes compared).
void ExpectStreamGoesOn(TZREncryptor &AEnc, TZRSober128 &AFollower) {
  uint8_t a[8] = {}, b[8] = {};
  AEnc.EncryptData(a, sizeof(a));
  AFollower.Read(b, sizeof(b));
  EXPECT_EQ(ToHex(a, sizeof(a)), ToHex(b, sizeof(b)));
}

TEST(CryptoFailures, AnEncryptorChangeThatRaisesChangesNothing) {
  const auto &keys = TestKeys();
  const std::vector<std::pair<const char *, std::function<void(TZREncryptor &)>>> changes = {
      {"text key", [](TZREncryptor &e) { e.ChangeKey(std::string("ABCDEFGHIJKLMNOPQRSTUVWX")); }},
      {"byte key", [](TZREncryptor &e) { e.ChangeKey(PatternBytes(32, 7)); }},
      {"random key", [](TZREncryptor &e) { e.ChangeKey(uint16_t(256)); }},
      {"public key", [&](TZREncryptor &e) { e.SetRSAPublicKey(keys.Pair1024.FPublic); }},
  };
  // The forms of ChangeKey differ only in how they make the new key's bytes: one of them runs with a public
  // key set, where the key is encrypted again.
  for (bool withPublicKey : {false, true})
    for (const auto &entry : changes) {
      const std::string name = entry.first;
      const std::function<void(TZREncryptor &)> &change = entry.second;
      if (withPublicKey && name != "byte key" && name != "public key") continue;
      SCOPED_TRACE(name + (withPublicKey ? " with a public key" : ""));
      TZREncryptor enc(PatternBytes(20, 3));
      if (withPublicKey) enc.SetRSAPublicKey(keys.Pair1024.FPublic);
      TZRSober128 follower(enc.Key());
      const TEncryptorState before = StateOf(enc);
      const uint64_t failures = ExpectFailedAllocationsChangeNothing([&] { change(enc); }, [&] {
        ExpectSameState(enc, before);
        ExpectStreamGoesOn(enc, follower);
      });
      EXPECT_GT(failures, 0u);
      // The change that went through is whole: the receiver's key opens the new session key.
      EXPECT_EQ(enc.HasPublicKey(), withPublicKey || name == "public key");
      if (enc.HasPublicKey())
        EXPECT_EQ(TZRRSA(keys.Pair1024.FPrivate).DecrypKey(enc.GetCryptedKey()), enc.Key());
    }
}

TEST(CryptoFailures, ADecryptorThatCannotRecoverTheSessionKeyDeciphersNothing) {
  const auto &keys = TestKeys();
  TZREncryptor enc(PatternBytes(32, 9));
  enc.SetRSAPublicKey(keys.Pair1024.FPublic);
  TBytes secret = PatternBytes(24, 1), sealed = secret;
  enc.EncryptData(sealed.data(), static_cast<uint32_t>(sealed.size()));

  TZRDecryptor dec(keys.Pair1024.FPrivate);
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    bool raised = false, hit;
    {
      TFailNthAllocation f(n);
      try {
        dec.SetCryptedKey(enc.GetCryptedKey());
      } catch (const std::exception &) {
        raised = true;
      }
      hit = f.Hit();
    }
    if (raised) {
      EXPECT_TRUE(hit);
      EXPECT_FALSE(dec.HasCryptedKey());
      TBytes data = sealed;
      dec.DecryptData(data.data(), static_cast<uint32_t>(data.size()));
      EXPECT_EQ(data, sealed) << "a decryptor without its session key leaves the data";
    }
    return raised;
  });
  EXPECT_GT(failures, 0u);
  ASSERT_TRUE(dec.HasCryptedKey());
  dec.DecryptData(sealed.data(), static_cast<uint32_t>(sealed.size()));
  EXPECT_EQ(sealed, secret);
}

// An import that raises keeps the key the object held; a constructor that raises leaks nothing (AddressSanitizer).
TEST(CryptoFailures, AnRSAImportThatRaisesKeepsTheKeyInUse) {
  const auto &keys = TestKeys();
  // The library allocates with malloc, which fails only in the builds without a sanitizer (and partly with
  // operator new).
  const bool libraryFails = test_support::alloc_failure::FailsMalloc();
  TZRRSA rsa(keys.Pair1024.FPublic);
  const uint64_t importFailures = ExpectFailedAllocationsChangeNothing(
      [&] { rsa.ImportKey(keys.Pair2048.FPublic); }, [&] { EXPECT_EQ(rsa.PublicKey(), keys.Pair1024.FPublic); });
  if (libraryFails) EXPECT_GT(importFailures, 0u);
  EXPECT_EQ(rsa.PublicKey(), keys.Pair2048.FPublic);
  EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { TZRDecryptor d(keys.Pair1024.FPrivate); }, [] {}), 0u);
  const uint64_t hmacFailures = ExpectFailedAllocationsChangeNothing([&] { TZRHMAC h(PatternBytes(20, 2)); }, [] {});
  if (libraryFails) EXPECT_GT(hmacFailures, 0u);
}

// A signature is given whole or not at all: whichever allocation fails, a signing that raises leaves no bytes
// a caller could take for a signature.
TEST(CryptoFailures, ASigningThatRaisesLeavesNoSignature) {
  TZRRSA rsa(TestKeys().Pair1024.FPrivate);
  const TBytes msg(20, 0x33);
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    TBytes sig{1, 2, 3};
    bool raised = false, hit = false;
    {
      TFailNthAllocation f(n);
      try {
        rsa.SignHash(msg, sig);
      } catch (const std::exception &) {
        raised = true;
      }
      hit = f.Hit();
    }
    if (raised) EXPECT_TRUE(sig.empty()) << "allocation " << n << " left " << sig.size() << " bytes";
    else EXPECT_TRUE(rsa.VerifyHash(msg, sig)) << "allocation " << n;
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

} // namespace crypto_failure_test
