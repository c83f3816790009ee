#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestKeys.h"
#include "runtime/Ankrel.h"

namespace {

TBytes TextBytes(const std::string &s) { return TBytes(s.begin(), s.end()); }

template <class E, class F> void ExpectRaises(F AFunc, const std::string &AMessage) {
  try {
    AFunc();
    ADD_FAILURE() << "no exception, expected " << AMessage;
  } catch (const E &e) {
    EXPECT_EQ(e.Message(), AMessage);
  }
}

// ---- SOBER-128 --------------------------------------------------------------------------------------------

TEST(Sober128, KeystreamOfAKnownKeyText) {
  TZRSober128 s(StringToHash20("ABCDEFGHIJKLMNOPQRST"));
  uint8_t buf[16] = {};
  s.Read(buf, sizeof(buf));
  EXPECT_EQ(ToHex(buf, sizeof(buf)), "d9dd3cc2b2f38f5b817e8d6b6d739d0b");

  // The byte-array form keys alike.
  TZRSober128 t(TextBytes("ABCDEFGHIJKLMNOPQRST"));
  uint8_t buf2[16] = {};
  t.Read(buf2, sizeof(buf2));
  EXPECT_EQ(ToHex(buf2, sizeof(buf2)), "d9dd3cc2b2f38f5b817e8d6b6d739d0b");
}

TEST(Sober128, KeystreamContinuesAcrossCalls) {
  const TBytes key = PatternBytes(20, 1);
  // Lengths cover the buffered tail bytes, the word loop and the 68-byte bulk rounds.
  const std::vector<std::vector<uint32_t>> splits = {
      {16}, {10, 6}, {1, 15}, {3, 4, 9}, {0, 16}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {1000}, {77, 500, 423}, {68, 68, 864}, {999, 1}, {5, 136, 3, 856}};
  std::string whole;
  for (const auto &split : splits) {
    uint32_t total = 0;
    for (uint32_t n : split) total += n;
    TBytes data = PatternBytes(total, 7);
    TZRSober128 s(key);
    uint32_t at = 0;
    for (uint32_t n : split) {
      s.Read(data.data() + at, n);
      at += n;
    }
    TBytes once = PatternBytes(total, 7);
    TZRSober128(key).Read(once.data(), total);
    EXPECT_EQ(ToHex(data), ToHex(once)) << "split starting " << split[0] << " of " << total;
  }
}

TEST(Sober128, TwoGeneratorsWithOneKeyRestoreABuffer) {
  const TBytes key = PatternBytes(32, 2);
  const TBytes original = PatternBytes(4097, 3);
  TBytes data = original;
  TZRSober128 a(key), b(key);
  a.Read(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_NE(data, original);
  b.Read(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(data, original);

  // Another key gives another stream.
  TBytes other = original;
  TZRSober128(PatternBytes(32, 4)).Read(other.data(), static_cast<uint32_t>(other.size()));
  TBytes same = original;
  TZRSober128(key).Read(same.data(), static_cast<uint32_t>(same.size()));
  EXPECT_NE(other, same);
}

TEST(Sober128, ChangeKeyRestartsAndEmptyReadsChangeNothing) {
  const TBytes key = PatternBytes(20, 5);
  uint8_t fresh[24] = {};
  TZRSober128(key).Read(fresh, sizeof(fresh));

  TZRSober128 s(key);
  uint8_t skip[7] = {};
  s.Read(skip, sizeof(skip));
  s.ChangeKey(key.data(), static_cast<uint32_t>(key.size()));
  uint8_t untouched[3] = {0xAA, 0xBB, 0xCC};
  s.Read(untouched, 0); // neither changes the bytes nor advances the stream
  s.Read(nullptr, 0);
  EXPECT_EQ(ToHex(untouched, 3), "aabbcc");
  uint8_t again[24] = {};
  s.Read(again, sizeof(again));
  EXPECT_EQ(ToHex(again, sizeof(again)), ToHex(fresh, sizeof(fresh)));
}

TEST(Sober128, UnusableKeysRaise) {
  // The key schedule takes whole 32-bit words, and at least one.
  for (size_t len : {0u, 1u, 19u, 21u, 22u}) {
    SCOPED_TRACE(len);
    ExpectRaises<ESoberException>([&] { TZRSober128 s(PatternBytes(len, 6)); }, "Error with Sober");
  }
  // A failed re-key leaves no stream of the old key behind.
  TZRSober128 s(PatternBytes(20, 6));
  const TBytes bad = PatternBytes(5, 6);
  ExpectRaises<ESoberException>([&] { s.ChangeKey(bad.data(), 5); }, "Error with Sober");
  uint8_t buf[4] = {};
  ExpectRaises<ESoberException>([&] { s.Read(buf, sizeof(buf)); }, "Error with Sober");
}

TEST(Sober128, StringToHash20TakesTheFirst20Bytes) {
  TZRHash20 h = StringToHash20("ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(std::string(h.begin(), h.end()), "ABCDEFGHIJKLMNOPQRST");
  h = StringToHash20("abcdefghijklmnopqrst");
  EXPECT_EQ(std::string(h.begin(), h.end()), "abcdefghijklmnopqrst");
  for (const char *shortText : {"", "ABCDEFGHIJKLMNOPQRS"})
    ExpectRaises<ESoberException>([&] { StringToHash20(shortText); }, "Error with Sober");
}

// ---- HMAC -------------------------------------------------------------------------------------------------

TEST(HMAC, KnownAnswersInOneCallAndInPieces) {
  struct Case {
    TBytes Key;
    std::string Data;
    std::string Expected;
  };
  // Published HMAC-SHA-1 vectors: a short key, a key longer than the hash block.
  const std::vector<Case> cases = {
      {TBytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {TBytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto &c : cases) {
    TZRHMAC20 one{};
    TZRHMAC::Process(c.Key.data(), static_cast<uint32_t>(c.Key.size()), c.Data.data(),
                     static_cast<uint32_t>(c.Data.size()), one);
    EXPECT_EQ(ToHex(one), c.Expected);

    TZRHMAC h(c.Key);
    h.Process(c.Data.data(), 3);
    h.Process(nullptr, 0);
    h.Process(TBytes(c.Data.begin() + 3, c.Data.end()));
    TZRHMAC20 pieces{};
    h.Done(pieces);
    EXPECT_EQ(ToHex(pieces), c.Expected);
  }
}

TEST(HMAC, EmptyKeyAndUseAfterDoneRaise) {
  ExpectRaises<ECryptException>([] { TZRHMAC h(TBytes{}); }, "Error with HMAC");
  ExpectRaises<ECryptException>([] { TZRHMAC h(nullptr, 20); }, "Error with HMAC");
  TZRHMAC20 out{};
  ExpectRaises<ECryptException>([&] { TZRHMAC::Process("", 0, "x", 1, out); }, "Error with HMAC");

  TZRHMAC h(TBytes(16, 1));
  h.Done(out);
  ExpectRaises<ECryptException>([&] { h.Process("x", 1); }, "Error with HMAC");
  ExpectRaises<ECryptException>([&] { h.Done(out); }, "Error with HMAC");
}

// ---- RSA --------------------------------------------------------------------------------------------------

TEST(RSA, KeyTransportRoundTripAndWrongPrivateKey) {
  const auto &keys = TestKeys();
  const TBytes session = PatternBytes(32, 8);
  TZRRSA pub(keys.Pair2048.FPublic), priv(keys.Pair2048.FPrivate);
  TBytes crypted = pub.EncrypKey(session);
  EXPECT_EQ(crypted.size(), 256u);
  EXPECT_EQ(priv.DecrypKey(crypted), session);
  // OAEP is randomised: the same secret never encrypts to the same bytes twice.
  EXPECT_NE(pub.EncrypKey(session), crypted);

  // A private key of the same size that does not match fails its padding check.
  TZRRSA mine(false), other(false);
  TBytes forMine = TZRRSA(mine.PublicKey()).EncrypKey(session);
  EXPECT_EQ(mine.DecrypKey(forMine), session);
  ExpectRaises<ERSAException>([&] { other.DecrypKey(forMine); }, "Error with RSA");
  // A ciphertext of the wrong size, or a changed one.
  ExpectRaises<ERSAException>([&] { priv.DecrypKey(forMine); }, "Error with RSA");
  crypted[100] ^= 1;
  ExpectRaises<ERSAException>([&] { priv.DecrypKey(crypted); }, "Error with RSA");
}

TEST(RSA, SignAndVerify) {
  const auto &keys = TestKeys();
  TZRRSA priv(keys.Pair2048.FPrivate), pub(keys.Pair2048.FPublic), stranger(keys.Pair1024.FPublic);
  const TBytes msg = PatternBytes(20, 9);
  TBytes sig = {1, 2, 3};
  priv.SignHash(msg, sig);
  EXPECT_EQ(sig.size(), 256u);
  EXPECT_TRUE(pub.VerifyHash(msg, sig));
  EXPECT_TRUE(priv.VerifyHash(msg, sig));

  for (size_t i : {size_t(0), size_t(19)}) {
    TBytes changed = msg;
    changed[i] ^= 0x80;
    EXPECT_FALSE(pub.VerifyHash(changed, sig)) << "message byte " << i;
  }
  TBytes badSig = sig;
  badSig[128] ^= 1;
  EXPECT_FALSE(pub.VerifyHash(msg, badSig));
  EXPECT_FALSE(stranger.VerifyHash(msg, sig));
  EXPECT_FALSE(pub.VerifyHash(msg, TBytes{}));
  EXPECT_FALSE(pub.VerifyHash(TBytes{}, sig));
  EXPECT_FALSE(pub.VerifyHash(msg, TBytes(sig.begin(), sig.end() - 1)));

  // Only a private key signs.
  TBytes out;
  ExpectRaises<ERSAException>([&] { pub.SignHash(msg, out); }, "Error with RSA");
  EXPECT_TRUE(out.empty());
}

TEST(RSA, ExportsAndImports) {
  const auto &keys = TestKeys();
  EXPECT_NE(keys.Pair2048.FPublic, keys.Pair2048.FPrivate);
  EXPECT_NE(keys.Pair1024.FPublic, keys.Pair1024.FPrivate);

  TZRRSA made(false);
  TBytes pubBlob = made.PublicKey(), privBlob = made.PrivateKey();
  EXPECT_NE(pubBlob, privBlob);
  EXPECT_EQ(TZRRSA(privBlob).PrivateKey(), privBlob);
  EXPECT_EQ(TZRRSA(privBlob).PublicKey(), pubBlob);

  // A public key exports only itself and cannot decrypt.
  TZRRSA pub(pubBlob);
  EXPECT_EQ(pub.PublicKey(), pubBlob);
  ExpectRaises<ERSAException>([&] { pub.PrivateKey(); }, "Error with RSA");
  TBytes crypted = pub.EncrypKey(TBytes(16, 1));
  ExpectRaises<ERSAException>([&] { pub.DecrypKey(crypted); }, "Error with RSA");

  // ImportKey replaces the key.
  pub.ImportKey(keys.Pair1024.FPublic);
  EXPECT_EQ(pub.PublicKey(), keys.Pair1024.FPublic);
}

TEST(RSA, BadBlobsAndEmptyInputsRaise) {
  const auto &keys = TestKeys();
  const TBytes priv = keys.Pair1024.FPrivate;
  const std::vector<TBytes> blobs = {
      {}, {0x30}, {0x30, 0x00}, PatternBytes(300, 10), TBytes(priv.begin(), priv.begin() + priv.size() / 2),
      TBytes(priv.begin() + 1, priv.end())};
  for (size_t i = 0; i < blobs.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectRaises<ERSAException>([&] { TZRRSA r(blobs[i]); }, "Error with RSA");
  }
  // A failed import keeps the key that was there.
  TZRRSA r(keys.Pair1024.FPrivate);
  ExpectRaises<ERSAException>([&] { r.ImportKey(TBytes{}); }, "Error with RSA");
  EXPECT_EQ(r.PublicKey(), keys.Pair1024.FPublic);

  // Empty inputs stop here rather than in the library.
  TBytes sig;
  ExpectRaises<ERSAException>([&] { r.EncrypKey(TBytes{}); }, "Error with RSA");
  ExpectRaises<ERSAException>([&] { r.DecrypKey(TBytes{}); }, "Error with RSA");
  ExpectRaises<ERSAException>([&] { r.SignHash(TBytes{}, sig); }, "Error with RSA");
  // A secret longer than the padding leaves room for.
  ExpectRaises<ERSAException>([&] { r.EncrypKey(TBytes(128, 1)); }, "Error with RSA");
}

// DER of a private key blob whose modulus is AModulusBytes long (high bit set, odd); the other numbers are
// small placeholders, which import as they are.
TBytes PrivateBlobWithModulus(size_t AModulusBytes) {
  auto length = [](size_t n) {
    if (n < 0x80) return TBytes{uint8_t(n)};
    if (n < 0x100) return TBytes{0x81, uint8_t(n)};
    return TBytes{0x82, uint8_t(n >> 8), uint8_t(n)};
  };
  auto tagged = [&](uint8_t ATag, const TBytes &ABody) {
    TBytes r{ATag};
    const TBytes l = length(ABody.size());
    r.insert(r.end(), l.begin(), l.end());
    r.insert(r.end(), ABody.begin(), ABody.end());
    return r;
  };
  TBytes n;
  if (AModulusBytes > 0) {
    n.assign(AModulusBytes + 1, 0x5A);
    n[0] = 0x00;
    n[1] = 0xC5;
    n.back() = 0x5B;
  } else {
    n = {0x00};
  }
  TBytes body;
  for (const TBytes &i : {TBytes{0x00}, n, TBytes{0x01, 0x00, 0x01}, TBytes{0x03}, TBytes{0x05}, TBytes{0x07},
                          TBytes{0x01}, TBytes{0x01}, TBytes{0x02}}) {
    const TBytes t = tagged(0x02, i);
    body.insert(body.end(), t.begin(), t.end());
  }
  return tagged(0x30, body);
}

// A key too small for what the system does with keys (OAEP with SHA-1 of a 256-bit session key needs 74
// bytes of modulus) is refused at import; it would otherwise fail, or ask for absurd memory, at first use.
TEST(RSA, KeysTooSmallForTheSystemsOperationsAreRefusedAtImport) {
  const auto &keys = TestKeys();
  const struct {
    const char *Name;
    TBytes Blob;
  } small[] = {
      // found by fuzzing: a zero modulus that imported and then made signing ask for 2^61 bytes
      {"zero modulus, found by fuzzing",
       {0x30, 0x2d, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x07, 0x00, 0xc3, 0x9a, 0x2d, 0x02, 0x01,
        0x00, 0x02, 0x07, 0x00, 0x04, 0x12, 0x34, 0x56, 0x78, 0x02, 0x03, 0x00, 0xf1, 0xf3, 0x02, 0x03,
        0x00, 0xc4, 0xd5, 0x02, 0x02, 0x01, 0x01, 0x02, 0x02, 0x02, 0x03, 0x02, 0x02, 0x04, 0x05}},
      {"zero modulus", PrivateBlobWithModulus(0)},
      {"1-byte modulus", PrivateBlobWithModulus(1)},
      {"22-byte modulus (too small to sign)", PrivateBlobWithModulus(22)},
      {"73-byte modulus", PrivateBlobWithModulus(73)},
  };
  TZRRSA r(keys.Pair1024.FPrivate);
  for (const auto &c : small) {
    SCOPED_TRACE(c.Name);
    ExpectRaises<ERSAException>([&] { TZRRSA k(c.Blob); }, "Error with RSA");
    ExpectRaises<ERSAException>([&] { r.ImportKey(c.Blob); }, "Error with RSA");
    EXPECT_EQ(r.PublicKey(), keys.Pair1024.FPublic); // the old key stays
  }
  // At the bound the key carries a 256-bit session key.
  TZRRSA least(PrivateBlobWithModulus(74));
  EXPECT_EQ(least.KeyBits(), 74 * 8);
  EXPECT_EQ(least.EncrypKey(TBytes(32, 0x5A)).size(), 74u);
  EXPECT_EQ(r.KeyBits(), 1024);
}

TEST(RSA, ProcessWideKeyIsSharedAndNeverFreedByItsUsers) {
  TBytes firstPublic;
  {
    TZRRSA a(true);
    firstPublic = a.PublicKey();
  }
  {
    TZRRSA b(true);
    EXPECT_EQ(b.PublicKey(), firstPublic);
  }
  // After two users are gone the key is still whole: it decrypts what its public half encrypted.
  TZRRSA c(true);
  const TBytes secret = PatternBytes(32, 11);
  EXPECT_EQ(c.DecrypKey(TZRRSA(firstPublic).EncrypKey(secret)), secret);
}

TEST(RandomSource, GivesTheCountAskedFor) {
  EXPECT_TRUE(RandomBytes(0).empty());
  TBytes a = RandomBytes(64), b = RandomBytes(64);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, TBytes(64, 0));
}

} // namespace
