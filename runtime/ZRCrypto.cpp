#include "runtime/ZRCrypto.h"

// ---- TZRBaseCrypt -----------------------------------------------------------------------------------------

TZRBaseCrypt::~TZRBaseCrypt() { SecureZero(FKey); }

void TZRBaseCrypt::CalcSign(const TBytes &AMsg, TBytes &ASignature) {
  ASignature.clear();
  if (!FRSAKey) throw ERSAException(SRSAError);
  FRSAKey->SignHash(AMsg, ASignature);
}

bool TZRBaseCrypt::VerifySign(const TBytes &AMsg, const TBytes &ASignature) {
  return FRSAKey && FRSAKey->VerifyHash(AMsg, ASignature);
}

void TZRBaseCrypt::ResetKeystream() {
  // No stream of the old key survives a failure to key the new one.
  FSober128.reset();
  FSober128 = std::make_unique<TZRSober128>(FKey);
}

void TZRBaseCrypt::SetSessionKey(TBytes AKey) {
  SecureZero(FKey);
  FKey = std::move(AKey);
}

// ---- TZREncryptor -----------------------------------------------------------------------------------------

namespace {
TBytes TextBytes(const std::string &AText) { return TBytes(AText.begin(), AText.end()); }
} // namespace

TZREncryptor::TZREncryptor(const std::string &Key) {
  TZRHash20 h = StringToHash20(Key);
  SetSessionKey(TBytes(h.begin(), h.end()));
  SecureZero(h.data(), h.size());
  ResetKeystream();
}

TZREncryptor::TZREncryptor(const TBytes &Key) {
  SetSessionKey(Key);
  ResetKeystream();
}

TZREncryptor::TZREncryptor(uint16_t AKeyBits) {
  SetSessionKey(RandomBytes(AKeyBits / 8));
  ResetKeystream();
}

// The public key, when set, belongs to the encryptor and goes with the base.
TZREncryptor::~TZREncryptor() = default;

void TZREncryptor::ChangeKey(const std::string &Key) {
  ReplaceSessionKey(TextBytes(Key));
}

void TZREncryptor::ChangeKey(const TBytes &Key) {
  ReplaceSessionKey(Key);
}

void TZREncryptor::ChangeKey(uint16_t AKeyBits) {
  ReplaceSessionKey(RandomBytes(AKeyBits / 8));
}

void TZREncryptor::ReplaceSessionKey(TBytes AKey) {
  // The keystream and the encrypted key a receiver holds must belong to one session key: both are made
  // before anything is replaced, so a key the stream or the public key cannot take leaves the encryptor
  // as it was, its keystream going on where it stopped.
  try {
    auto sober = std::make_unique<TZRSober128>(AKey);
    TBytes crypted;
    if (FHasPublicKey) crypted = FRSAKey->EncrypKey(AKey);
    SetSessionKey(std::move(AKey));
    FSober128 = std::move(sober);
    if (FHasPublicKey) FCryptedKey = std::move(crypted);
  } catch (...) {
    SecureZero(AKey);
    throw;
  }
}

void TZREncryptor::SetRSAPublicKey(const TBytes &Key) {
  // A key too short to hold the session key keeps the one in use, with the encrypted key made for it.
  auto rsa = std::make_unique<TZRRSA>(Key);
  TBytes crypted = rsa->EncrypKey(FKey);
  FRSAKey = std::move(rsa);
  FHasPublicKey = true;
  FCryptedKey = std::move(crypted);
}

void TZREncryptor::EncryptData(void *Data, uint32_t DataSize) {
  // After a key change that failed there is no keystream to continue.
  if (!FSober128) throw ESoberException(SSoberError);
  FSober128->Read(Data, DataSize);
}

// ---- TZRDecryptor -----------------------------------------------------------------------------------------

TZRDecryptor::TZRDecryptor() { FRSAKey = std::make_unique<TZRRSA>(true); }

TZRDecryptor::TZRDecryptor(const TBytes &Key) { FRSAKey = std::make_unique<TZRRSA>(Key); }

TZRDecryptor::~TZRDecryptor() = default;

void TZRDecryptor::SetCryptedKey(const TBytes &CryptedKey) {
  // Deciphering with a key that did not come out of the session key would turn data into noise.
  FHasCryptedKey = false;
  FCryptedKey = CryptedKey;
  DecryptSessionKey();
  FHasCryptedKey = true;
}

void TZRDecryptor::DecryptSessionKey() {
  TBytes key = FRSAKey->DecrypKey(FCryptedKey);
  SetSessionKey(std::move(key));
  ResetKeystream();
}

void TZRDecryptor::DecryptData(void *Data, uint32_t DataSize) {
  if (FHasCryptedKey && FSober128) FSober128->Read(Data, DataSize);
}

void TZRDecryptor::GetRSAPublicKey(TBytes &Key) { Key = FRSAKey->PublicKey(); }
