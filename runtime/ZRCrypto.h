// A hybrid cipher over the primitives of Ankrel: the encryptor enciphers with the SOBER-128 keystream of
// a session key and carries that key encrypted with the receiver's RSA public key; the decryptor recovers
// the session key with the matching private key and deciphers with the same keystream. Both sides stay in
// step as long as they process the same byte count in the same order, in pieces cut as each likes.
//
// One object per exchange and per thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Ankrel.h"

class TZRBaseCrypt {
public:
  TZRBaseCrypt() = default;
  virtual ~TZRBaseCrypt();
  TZRBaseCrypt(const TZRBaseCrypt &) = delete;
  TZRBaseCrypt &operator=(const TZRBaseCrypt &) = delete;

  // Signs AMsg as it is (the caller supplies the value to sign, such as a hash) with the RSA key; raises
  // ERSAException when there is no key or it cannot sign.
  void CalcSign(const TBytes &AMsg, TBytes &ASignature);
  // False for a bad signature, and when there is no key.
  bool VerifySign(const TBytes &AMsg, const TBytes &ASignature);

  TZRRSA *RSA() const { return FRSAKey.get(); }
  const TBytes &Key() const { return FKey; }
  const TBytes &CryptedKey() const { return FCryptedKey; }

protected:
  // A new keystream from all bytes of FKey.
  void ResetKeystream();
  // Replaces the session key, wiping the old one.
  void SetSessionKey(TBytes AKey);

  TBytes FKey;
  std::unique_ptr<TZRRSA> FRSAKey;
  std::unique_ptr<TZRSober128> FSober128;
  TBytes FCryptedKey;
};

class TZREncryptor : public TZRBaseCrypt {
public:
  // The first 20 bytes of the text (StringToHash20).
  explicit TZREncryptor(const std::string &Key);
  explicit TZREncryptor(const TBytes &Key);
  // AKeyBits div 8 random bytes from the operating system's generator.
  explicit TZREncryptor(uint16_t AKeyBits);
  ~TZREncryptor() override;

  // Unlike the constructor, the text form keeps all bytes of the text. Once a public key is set, each
  // change encrypts the new session key again. A change that raises (a key the keystream cannot take, a
  // session key longer than the public key can hold) leaves the encryptor as it was.
  void ChangeKey(const std::string &Key);
  void ChangeKey(const TBytes &Key);
  void ChangeKey(uint16_t AKeyBits);

  // Imports the receiver's public key blob (replacing an earlier one) and encrypts the session key with it;
  // a blob that does not import, or a key that cannot hold the session key, leaves the encryptor as it was.
  void SetRSAPublicKey(const TBytes &Key);
  // Empty until a public key is set.
  const TBytes &GetCryptedKey() const { return FCryptedKey; }
  bool HasPublicKey() const { return FHasPublicKey; }

  // Enciphers in place, continuing the keystream.
  void EncryptData(void *Data, uint32_t DataSize);

private:
  // The new session key with its keystream and, once a public key is set, its encrypted form; all or none.
  void ReplaceSessionKey(TBytes AKey);

  bool FHasPublicKey = false;
};

class TZRDecryptor : public TZRBaseCrypt {
public:
  // Holds the process-wide key.
  TZRDecryptor();
  // Holds the private key of the blob.
  explicit TZRDecryptor(const TBytes &Key);
  ~TZRDecryptor() override;

  // Decrypts the session key; the decryptor deciphers only once this succeeded. A key that does not
  // decrypt raises ERSAException and leaves the decryptor unable to decipher.
  void SetCryptedKey(const TBytes &CryptedKey);
  bool HasCryptedKey() const { return FHasCryptedKey; }

  // Deciphers in place, continuing the keystream; before a session key was recovered the data stays as
  // it is.
  void DecryptData(void *Data, uint32_t DataSize);

  // The public key blob of the held key, for the party that encrypts a session key for this decryptor.
  void GetRSAPublicKey(TBytes &Key);

private:
  void DecryptSessionKey();

  bool FHasCryptedKey = false;
};
