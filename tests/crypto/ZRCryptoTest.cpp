#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestKeys.h"
#include "runtime/ZRCrypto.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace zr_crypto_test {
namespace {

template <class E, class F> void ExpectRaises(F AFunc, const std::string &AMessage) {
  try {
    AFunc();
    ADD_FAILURE() << "no exception, expected " << AMessage;
  } catch (const E &e) {
    EXPECT_EQ(e.Message(), AMessage);
  }
}

TEST(Encryptor, SessionKeyAndItsEncryptedForm) {
  const auto &keys = TestKeys();
  TZREncryptor enc(uint16_t(256));
  EXPECT_EQ(enc.Key().size(), 32u);
  EXPECT_NE(enc.Key(), TZREncryptor(uint16_t(256)).Key());
  EXPECT_TRUE(enc.GetCryptedKey().empty());
  EXPECT_FALSE(enc.HasPublicKey());

  enc.SetRSAPublicKey(keys.Pair2048.FPublic);
  EXPECT_EQ(enc.GetCryptedKey().size(), 256u);
  EXPECT_EQ(TZRRSA(keys.Pair2048.FPrivate).DecrypKey(enc.GetCryptedKey()), enc.Key());

  // A new session key is encrypted again.
  TBytes before = enc.GetCryptedKey();
  enc.ChangeKey(uint16_t(256));
  EXPECT_NE(enc.GetCryptedKey(), before);
  EXPECT_EQ(TZRRSA(keys.Pair2048.FPrivate).DecrypKey(enc.GetCryptedKey()), enc.Key());

  // A public key that does not import keeps the one in use.
  ExpectRaises<ERSAException>([&] { enc.SetRSAPublicKey(TBytes{0x30, 0x03, 0x02, 0x01, 0x05}); },
                              "Error with RSA");
  EXPECT_EQ(enc.RSA()->PublicKey(), keys.Pair2048.FPublic);
}

TEST(Encryptor, TextKeysAndUnusableKeys) {
  // The constructor keeps the first 20 bytes of a text, ChangeKey all of them.
  TZREncryptor enc(std::string("ABCDEFGHIJKLMNOPQRSTUVWXY"));
  EXPECT_EQ(std::string(enc.Key().begin(), enc.Key().end()), "ABCDEFGHIJKLMNOPQRST");
  uint8_t buf[16] = {};
  enc.EncryptData(buf, sizeof(buf));
  EXPECT_EQ(ToHex(buf, sizeof(buf)), "d9dd3cc2b2f38f5b817e8d6b6d739d0b");
  enc.ChangeKey(std::string("ABCDEFGHIJKLMNOPQRSTUVWX"));
  EXPECT_EQ(enc.Key().size(), 24u);

  ExpectRaises<ESoberException>([] { TZREncryptor e(std::string("too short")); }, "Error with Sober");
  ExpectRaises<ESoberException>([] { TZREncryptor e(uint16_t(0)); }, "Error with Sober");
  ExpectRaises<ESoberException>([] { TZREncryptor e(TBytes(21, 1)); }, "Error with Sober");
  // A key the keystream cannot take keeps the key and the stream in use, going on where it stopped.
  const TBytes before = enc.Key();
  TZRSober128 receiver(before);
  uint8_t ahead[16] = {};
  enc.EncryptData(ahead, sizeof(ahead));
  receiver.Read(ahead, sizeof(ahead));
  ExpectRaises<ESoberException>([&] { enc.ChangeKey(std::string("odd")); }, "Error with Sober");
  EXPECT_EQ(enc.Key(), before);
  const TBytes plain = PatternBytes(16, 19);
  TBytes data = plain;
  enc.EncryptData(data.data(), static_cast<uint32_t>(data.size()));
  receiver.Read(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(data, plain);
}

// A receiver holds the encrypted session key it was handed; whatever change of key fails later, what the
// encryptor goes on enciphering must still open with that key.
TEST(Encryptor, AFailedKeyChangeKeepsWhatTheReceiverHolds) {
  const auto &keys = TestKeys();
  const TBytes plain = PatternBytes(64, 23);
  struct Case {
    const char *Name;
    std::function<void(TZREncryptor &)> Change;
  };
  // Session keys of 256 bytes, more than a 2048-bit key can carry (214 bytes with OAEP and SHA-1).
  const Case cases[] = {
      {"random bits", [](TZREncryptor &e) { e.ChangeKey(uint16_t(2048)); }},
      {"bytes", [](TZREncryptor &e) { e.ChangeKey(TBytes(256, 7)); }},
      {"text", [](TZREncryptor &e) { e.ChangeKey(std::string(256, 'k')); }},
      {"1024-bit public key", [&](TZREncryptor &e) { e.SetRSAPublicKey(keys.Pair1024.FPublic); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // 128 bytes fit under the 2048-bit key but not under the 1024-bit one (86 bytes).
    TZREncryptor enc(uint16_t(1024));
    enc.SetRSAPublicKey(keys.Pair2048.FPublic);
    const TBytes held = enc.GetCryptedKey();
    const TBytes key = enc.Key();
    TBytes data = plain;
    enc.EncryptData(data.data(), 10);

    ExpectRaises<ERSAException>([&] { c.Change(enc); }, "Error with RSA");
    EXPECT_EQ(enc.Key(), key);
    EXPECT_EQ(enc.GetCryptedKey(), held);
    EXPECT_EQ(enc.RSA()->PublicKey(), keys.Pair2048.FPublic);
    enc.EncryptData(data.data() + 10, static_cast<uint32_t>(data.size() - 10));

    TZRDecryptor dec(keys.Pair2048.FPrivate);
    dec.SetCryptedKey(held);
    dec.DecryptData(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(data, plain);

    // The encryptor still works: a key that fits is taken and encrypted for the receiver.
    enc.ChangeKey(uint16_t(256));
    EXPECT_EQ(TZRRSA(keys.Pair2048.FPrivate).DecrypKey(enc.GetCryptedKey()), enc.Key());
  }

  // Without an earlier public key, one that cannot carry the session key is not taken either.
  TZREncryptor enc(uint16_t(1024));
  ExpectRaises<ERSAException>([&] { enc.SetRSAPublicKey(keys.Pair1024.FPublic); }, "Error with RSA");
  EXPECT_FALSE(enc.HasPublicKey());
  EXPECT_TRUE(enc.GetCryptedKey().empty());
  enc.ChangeKey(uint16_t(2048));
  EXPECT_EQ(enc.Key().size(), 256u);
}

// Key sizes from 0 to the largest 16-bit count: the keystream takes whole 32-bit words (at least one); a
// 1024-bit public key carries at most 86 bytes. What fails raises and leaves the encryptor as it was.
TEST(Encryptor, KeySizesAtTheirLimits) {
  const auto &keys = TestKeys();
  const struct {
    uint16_t Bits;
    const char *Error;       // of the constructor and of ChangeKey without a public key
    const char *ErrorWithKey; // of ChangeKey with the 1024-bit public key set
  } cases[] = {
      {0, "Error with Sober", "Error with Sober"},     {7, "Error with Sober", "Error with Sober"},
      {8, "Error with Sober", "Error with Sober"},     {24, "Error with Sober", "Error with Sober"},
      {32, nullptr, nullptr},                          {672, nullptr, nullptr}, // 84 bytes
      {688, "Error with Sober", "Error with Sober"},   {704, nullptr, "Error with RSA"}, // 88 bytes
      {65504, nullptr, "Error with RSA"},              {65535, "Error with Sober", "Error with Sober"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Bits);
    if (c.Error)
      ExpectRaises<ESoberException>([&] { TZREncryptor e(c.Bits); }, c.Error);
    else
      EXPECT_EQ(TZREncryptor(c.Bits).Key().size(), c.Bits / 8u);
    TZREncryptor enc(PatternBytes(32, 5));
    enc.SetRSAPublicKey(keys.Pair1024.FPublic);
    const TBytes key = enc.Key(), held = enc.GetCryptedKey();
    if (c.ErrorWithKey) {
      if (std::string(c.ErrorWithKey) == "Error with RSA")
        ExpectRaises<ERSAException>([&] { enc.ChangeKey(c.Bits); }, c.ErrorWithKey);
      else
        ExpectRaises<ESoberException>([&] { enc.ChangeKey(c.Bits); }, c.ErrorWithKey);
      EXPECT_EQ(enc.Key(), key);
      EXPECT_EQ(enc.GetCryptedKey(), held);
    } else {
      enc.ChangeKey(c.Bits);
      EXPECT_EQ(TZRRSA(keys.Pair1024.FPrivate).DecrypKey(enc.GetCryptedKey()), enc.Key());
    }
  }
}

TEST(EncryptorAndDecryptor, PiecesOfEitherSideStayInStep) {
  const auto &keys = TestKeys();
  const TBytes plain = PatternBytes(106, 20);
  TZREncryptor enc(uint16_t(256));
  enc.SetRSAPublicKey(keys.Pair2048.FPublic);
  TBytes data = plain;
  enc.EncryptData(data.data(), 2);
  enc.EncryptData(data.data() + 2, 100);
  enc.EncryptData(data.data() + 102, 4);
  EXPECT_NE(data, plain);

  TZRDecryptor dec(keys.Pair2048.FPrivate);
  TBytes untouched = data;
  dec.DecryptData(untouched.data(), static_cast<uint32_t>(untouched.size()));
  EXPECT_EQ(untouched, data) << "no session key yet: the data stays as it is";

  dec.SetCryptedKey(enc.GetCryptedKey());
  EXPECT_TRUE(dec.HasCryptedKey());
  EXPECT_EQ(dec.Key(), enc.Key());
  dec.DecryptData(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(data, plain);
}

TEST(Decryptor, KeyIsPresentOnlyAfterTheSessionKeyDecrypted) {
  const auto &keys = TestKeys();
  TZREncryptor forOther(uint16_t(256));
  forOther.SetRSAPublicKey(keys.Pair1024.FPublic);
  TZREncryptor forMe(uint16_t(256));
  forMe.SetRSAPublicKey(keys.Pair2048.FPublic);

  TZRDecryptor dec(keys.Pair2048.FPrivate);
  ExpectRaises<ERSAException>([&] { dec.SetCryptedKey(forOther.GetCryptedKey()); }, "Error with RSA");
  EXPECT_FALSE(dec.HasCryptedKey());

  // A decryptor that worked stops deciphering once a later session key fails.
  dec.SetCryptedKey(forMe.GetCryptedKey());
  EXPECT_TRUE(dec.HasCryptedKey());
  ExpectRaises<ERSAException>([&] { dec.SetCryptedKey(TBytes{}); }, "Error with RSA");
  EXPECT_FALSE(dec.HasCryptedKey());
  TBytes data = PatternBytes(32, 21);
  TBytes copy = data;
  dec.DecryptData(copy.data(), static_cast<uint32_t>(copy.size()));
  EXPECT_EQ(copy, data);

  ExpectRaises<ERSAException>([] { TZRDecryptor d(TBytes{1, 2, 3}); }, "Error with RSA");
}

TEST(Decryptor, ProcessWideKeyServesAnEncryptor) {
  TZRDecryptor dec;
  TBytes pub;
  dec.GetRSAPublicKey(pub);
  TZREncryptor enc(uint16_t(128));
  enc.SetRSAPublicKey(pub);
  dec.SetCryptedKey(enc.GetCryptedKey());
  EXPECT_EQ(dec.Key(), enc.Key());
  EXPECT_EQ(dec.Key().size(), 16u);
}

TEST(Signing, DecryptorSignsAndEncryptorVerifies) {
  const auto &keys = TestKeys();
  TZRDecryptor dec(keys.Pair2048.FPrivate);
  TZREncryptor enc(uint16_t(256));
  const TBytes msg = PatternBytes(20, 22);

  // Without a public key the encryptor can neither sign nor accept a signature.
  TBytes sig = {9};
  ExpectRaises<ERSAException>([&] { enc.CalcSign(msg, sig); }, "Error with RSA");
  EXPECT_TRUE(sig.empty());

  dec.CalcSign(msg, sig);
  EXPECT_FALSE(enc.VerifySign(msg, sig));
  enc.SetRSAPublicKey(keys.Pair2048.FPublic);
  EXPECT_TRUE(enc.VerifySign(msg, sig));
  TBytes changed = msg;
  changed[7] ^= 1;
  EXPECT_FALSE(enc.VerifySign(changed, sig));
  // The public side cannot sign.
  ExpectRaises<ERSAException>([&] { enc.CalcSign(msg, sig); }, "Error with RSA");
}

} // namespace

} // namespace zr_crypto_test
