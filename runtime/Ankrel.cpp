/*
 * Wraps the ankrel cipher, HMAC, RSA and random-number calls in classes that hold the library
 * state and turn failed status codes into exceptions, except that signature verification answers
 * false for a rejected signature. An RSA object either owns a key it generated or imported, or
 * uses the process-wide key, which is made on first demand under a lock and freed by its holder.
 * An HMAC object is fed any number of times and finished once, while the stream cipher can be
 * keyed again at will. Algorithm indexes are registered once and shared by the HMAC and RSA code.
 */
#include "runtime/Ankrel.h"

#include <cstring>
#include <mutex>
#include <string.h>

namespace {

// An RSA ciphertext or signature is as long as the modulus: 128 bytes for the keys made here, and
// 2048 bytes would hold one for a 16384-bit key. Callers trim the buffer to the length reported.
constexpr uint32_t CBufferSize = 2048;
constexpr int32_t CRSAExponent = 65537;
constexpr int CRSAKeyBytes = 128; // the keys made here are 1024-bit
// Signing and verification must use the same PSS salt length, so changing this makes earlier
// signatures fail to verify.
constexpr uint32_t CSaltLength = 1;
// The smallest modulus, in bytes, that carries out every operation the system makes with a key: OAEP with
// SHA-1 needs twice the hash and 2 bytes beside the message, and the longest message is a 256-bit session
// key (PSS signing of a SHA-1 value with a 1-byte salt needs less). A smaller key would import and then
// fail, or worse, at its first use.
constexpr uint32_t CSha1Length = 20;
constexpr uint32_t CLongestSessionKey = 32;
// This comes to 2 * 20 + 2 + 32 = 74 bytes.
constexpr int CMinModulusBytes = 2 * CSha1Length + 2 + CLongestSessionKey;

// A generator-state argument for the RSA calls: the system generator ignores it.
uint64_t GeneratorState() { return 0; }

[[noreturn]] void RaiseRSA() { throw ERSAException(SRSAError); }
[[noreturn]] void RaiseSober() { throw ESoberException(SSoberError); }
[[noreturn]] void RaiseHMAC() { throw ECryptException(SHMACError); }

// Refuses sizes that a plain cast would wrap: 4294967296 bytes would otherwise be passed on as 0.
uint32_t Length32(size_t ASize) {
  if (ASize > UINT32_MAX) throw ECryptException("Crypt data too large");
  return static_cast<uint32_t>(ASize);
}

} // namespace

const TZRAlgorithmIndexes &AlgorithmIndexes() {
  // The static is initialised on the first call, once even when threads race for it, so
  // registration needs no separate start-up step.
  static const TZRAlgorithmIndexes indexes = [] {
    TZRAlgorithmIndexes r{};
    r.MD5 = ankrel::RegisterMD5();
    r.Sha1 = ankrel::RegisterSha1();
    r.Sprng = ankrel::RegisterSprng();
    r.Rmd160 = ankrel::RegisterRmd160();
    r.Sober128 = ankrel::RegisterSober128();
    return r;
  }();
  return indexes;
}

void SecureZero(void *AData, size_t ASize) noexcept {
  // explicit_bzero is used because a plain memset on memory about to be released may be optimised
  // away.
  if (AData && ASize) explicit_bzero(AData, ASize);
}

// Only the current size is wiped and the length stays as it was, so wipe a buffer before shrinking
// it.
void SecureZero(TBytes &ABytes) noexcept { SecureZero(ABytes.data(), ABytes.size()); }

TBytes RandomBytes(uint32_t ACount) {
  TBytes r(ACount);
  if (ACount == 0) return r;
  uint8_t unused[8] = {};
  if (ankrel::sprng_read(r.data(), ACount, unused) != ACount) {
    // A short read counts as failure, and the partly filled buffer is wiped rather than returned.
    SecureZero(r);
    throw ECryptException(SRandomError);
  }
  return r;
}

TZRHash20 StringToHash20(const std::string &AKey) {
  TZRHash20 r{};
  // Just the first 20 bytes become the key: a 25-character string loses its last 5, and a
  // 19-character one raises.
  if (AKey.size() < r.size()) RaiseSober();
  std::memcpy(r.data(), AKey.data(), r.size());
  return r;
}

// ---- TZRSober128 ------------------------------------------------------------------------------------------

TZRSober128::TZRSober128(const TBytes &Key) { ChangeKey(Key.data(), Length32(Key.size())); }

TZRSober128::TZRSober128(const TZRHash20 &Key) { ChangeKey(Key.data(), Length32(Key.size())); }

TZRSober128::~TZRSober128() { SecureZero(&FSoberState, sizeof(FSoberState)); }

// The three steps must run in this order: start resets the state, the key goes in as entropy, and
// ready makes the generator readable. Both constructors come through here, and a later call starts
// a new key stream.
void TZRSober128::ChangeKey(const void *Key, uint32_t KeyLength) {
  if (ankrel::sober128_start(&FSoberState) != ankrel::CRYPT_OK) RaiseSober();
  if (ankrel::sober128_add_entropy(static_cast<const uint8_t *>(Key), KeyLength, &FSoberState) !=
      ankrel::CRYPT_OK)
    RaiseSober();
  if (ankrel::sober128_ready(&FSoberState) != ankrel::CRYPT_OK) RaiseSober();
}

void TZRSober128::Read(void *Data, uint32_t DataSize) {
  if (DataSize == 0) return;
  if (ankrel::sober128_read(static_cast<uint8_t *>(Data), DataSize, &FSoberState) != DataSize) RaiseSober();
}

// ---- TZRHMAC ----------------------------------------------------------------------------------------------

TZRHMAC::TZRHMAC(const void *Key, uint32_t KeyLen) {
  if (!Key || KeyLen == 0) RaiseHMAC();
  if (ankrel::hmac_init(&FHMACState, AlgorithmIndexes().Sha1, static_cast<const uint8_t *>(Key), KeyLen) !=
      ankrel::CRYPT_OK)
    RaiseHMAC();
  // Set only after hmac_init succeeds, so it marks a state that still has to be finished by Done
  // or the destructor.
  FStarted = true;
}

TZRHMAC::TZRHMAC(const TBytes &Key) : TZRHMAC(Key.data(), Length32(Key.size())) {}

TZRHMAC::~TZRHMAC() {
  // Finishing releases the library's copy of the key.
  if (FStarted) {
    uint8_t scratch[20];
    uint32_t len = sizeof(scratch);
    ankrel::hmac_done(&FHMACState, scratch, &len);
    SecureZero(scratch, sizeof(scratch));
  }
  SecureZero(&FHMACState, sizeof(FHMACState));
}

void TZRHMAC::Process(const void *Data, uint32_t Count) {
  if (!FStarted) RaiseHMAC();
  if (ankrel::hmac_process(&FHMACState, static_cast<const uint8_t *>(Data), Count) != ankrel::CRYPT_OK)
    RaiseHMAC();
}

void TZRHMAC::Process(const TBytes &Bytes) { Process(Bytes.data(), Length32(Bytes.size())); }

void TZRHMAC::Done(TZRHMAC20 &Hash) {
  if (!FStarted) RaiseHMAC();
  // Cleared before the library call, so the destructor does not finish the same state again even
  // if this raises. Afterwards Process and Done on this object raise.
  FStarted = false;
  uint32_t len = Length32(Hash.size());
  if (ankrel::hmac_done(&FHMACState, Hash.data(), &len) != ankrel::CRYPT_OK || len != Hash.size()) RaiseHMAC();
}

void TZRHMAC::Process(const void *Key, uint32_t KeyLen, const void *Data, uint32_t Count, TZRHMAC20 &Hash) {
  // The local object finishes and wipes its state on every way out, including an exception from
  // Process.
  TZRHMAC h(Key, KeyLen);
  h.Process(Data, Count);
  h.Done(Hash);
}

// ---- TZRRSA -----------------------------------------------------------------------------------------------

TZRRSA::TZRRSA(bool UseGlobal) {
  if (UseGlobal) {
    // The key belongs to TZRGlobalRSA, which frees it, so this object must not.
    FRSAKey = GlobalRSA().GlobalRSAKey();
    FOwnsKey = false;
  } else {
    uint64_t state = GeneratorState();
    if (ankrel::rsa_make_key(&state, AlgorithmIndexes().Sprng, CRSAKeyBytes, CRSAExponent, &FRSAKey) !=
        ankrel::CRYPT_OK)
      RaiseRSA();
    FOwnsKey = true;
  }
  FHasKey = true;
}

TZRRSA::TZRRSA(const TBytes &Key) { ImportKey(Key); }

TZRRSA::~TZRRSA() {
  if (FHasKey && FOwnsKey) ankrel::rsa_free(&FRSAKey);
}

void TZRRSA::ImportKey(const TBytes &RSAKey) {
  // Import goes into a local key, so bytes that are refused leave the present key untouched and
  // usable.
  TZRRSAKey key{};
  if (ankrel::rsa_import(RSAKey.data(), Length32(RSAKey.size()), &key) != ankrel::CRYPT_OK) RaiseRSA();
  // Bits are rounded up to whole bytes: a 585-bit modulus counts as 74 and passes, while 584 bits
  // make 73 and are refused. The rejected key is freed here because nothing else holds it.
  if ((ankrel::rsa_modulus_bits(&key) + 7) / 8 < CMinModulusBytes) {
    ankrel::rsa_free(&key);
    RaiseRSA();
  }
  // The old key is released only now that its replacement is accepted, and only if it is not the
  // global one.
  if (FHasKey && FOwnsKey) ankrel::rsa_free(&FRSAKey);
  FRSAKey = key;
  FHasKey = true;
  FOwnsKey = true;
}

int32_t TZRRSA::KeyBits() { return FHasKey ? ankrel::rsa_modulus_bits(&FRSAKey) : 0; }

// Raises when no key is held, which spares the operations calling it a check of their own.
TZRRSAKey *TZRRSA::KeyForUse() {
  if (!FHasKey) RaiseRSA();
  return &FRSAKey;
}

TBytes TZRRSA::EncrypKey(const TBytes &Key) {
  TBytes out(CBufferSize);
  // Passed in as the room available and read back as the bytes written.
  uint32_t len = CBufferSize;
  uint64_t state = GeneratorState();
  const auto &idx = AlgorithmIndexes();
  if (ankrel::rsa_encrypt_key(Key.data(), Length32(Key.size()), out.data(), &len, nullptr, 0, &state, idx.Sprng,
                              idx.Sha1, KeyForUse()) != ankrel::CRYPT_OK)
    RaiseRSA();
  out.resize(len);
  return out;
}

TBytes TZRRSA::DecrypKey(const TBytes &CryptedKey) {
  TBytes out(CBufferSize);
  uint32_t len = CBufferSize;
  uint64_t state = GeneratorState();
  int status = 0;
  const auto &idx = AlgorithmIndexes();
  int err = ankrel::rsa_decrypt_key(CryptedKey.data(), Length32(CryptedKey.size()), out.data(), &len, nullptr, 0,
                                    &state, idx.Sprng, idx.Sha1, &status, KeyForUse());
  // The call can succeed while the padding check fails, so status must be 1 as well.
  if (err != ankrel::CRYPT_OK || status != 1) {
    SecureZero(out);
    RaiseRSA();
  }
  TBytes r(out.begin(), out.begin() + len);
  // The full-size work buffer held the decrypted key, so it is wiped once the result has been
  // copied out.
  SecureZero(out);
  return r;
}

void TZRRSA::SignHash(const TBytes &AMsg, TBytes &ASignature) {
  // The signature is given whole or not at all: whatever fails (the library, memory), the caller is left with
  // no bytes to take for one.
  ASignature.clear();
  TBytes out(CBufferSize);
  uint32_t len = CBufferSize;
  uint64_t state = GeneratorState();
  const auto &idx = AlgorithmIndexes();
  if (ankrel::rsa_sign_hash(AMsg.data(), Length32(AMsg.size()), out.data(), &len, &state, idx.Sprng, idx.Sha1,
                            CSaltLength, KeyForUse()) != ankrel::CRYPT_OK)
    RaiseRSA();
  out.resize(len);
  ASignature = std::move(out);
}

bool TZRRSA::VerifyHash(const TBytes &AMsg, const TBytes &ASignature) {
  // A missing key or an oversized input answers false here, where Length32 and KeyForUse would
  // raise.
  if (!FHasKey || AMsg.size() > UINT32_MAX || ASignature.size() > UINT32_MAX) return false;
  uint64_t state = GeneratorState();
  int status = 0;
  const auto &idx = AlgorithmIndexes();
  int err = ankrel::rsa_verify_hash(ASignature.data(), static_cast<uint32_t>(ASignature.size()), AMsg.data(),
                                    static_cast<uint32_t>(AMsg.size()), &state, idx.Sprng, idx.Sha1, CSaltLength,
                                    &status, &FRSAKey);
  return err == ankrel::CRYPT_OK && status == 1;
}

TBytes TZRRSA::Export(int AType) {
  TBytes out(CBufferSize);
  uint32_t len = CBufferSize;
  // The buffer may hold part of a private key when the export fails, hence the wipe before
  // raising.
  if (ankrel::rsa_export(out.data(), &len, AType, KeyForUse()) != ankrel::CRYPT_OK) {
    SecureZero(out);
    RaiseRSA();
  }
  out.resize(len);
  return out;
}

TBytes TZRRSA::PublicKey() { return Export(ankrel::PK_PUBLIC); }

TBytes TZRRSA::PrivateKey() { return Export(ankrel::PK_PRIVATE); }

// ---- TZRGlobalRSA -----------------------------------------------------------------------------------------

TZRGlobalRSA::~TZRGlobalRSA() {
  if (FGlobalRSAKeyValid) ankrel::rsa_free(&FGlobalRSAKey);
}

TZRRSAKey TZRGlobalRSA::GlobalRSAKey() {
  // The lock covers both the test and the generation, so threads asking at the same time get the
  // same key.
  std::lock_guard<TCriticalSection> guard(FLock);
  if (!FGlobalRSAKeyValid) {
    uint64_t state = GeneratorState();
    if (ankrel::rsa_make_key(&state, AlgorithmIndexes().Sprng, CRSAKeyBytes, CRSAExponent, &FGlobalRSAKey) !=
        ankrel::CRYPT_OK)
      RaiseRSA();
    // Set after success only, so a failed generation is tried again on the next call.
    FGlobalRSAKeyValid = true;
  }
  return FGlobalRSAKey;
}

TZRGlobalRSA &GlobalRSA() {
  static TZRGlobalRSA instance;
  return instance;
}
