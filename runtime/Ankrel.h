// Cryptographic primitives over the cryptography library: the SOBER-128 keystream that scrambles stream
// samples and enciphers encrypted files, HMAC-SHA-1, RSA keys with key transport, signing and export, and
// the process-wide RSA key made on first use.
//
// None of these objects is shared between threads; each user makes its own. The algorithm indexes are
// registered once, before first use, and only read afterwards.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ankrel/Ankrel2.h"
#include "runtime/ZRExceptions.h"
#include "runtime/ZRSyncObjs.h"

using TBytes = std::vector<uint8_t>;

// The fixed-size SOBER-128 key, and an HMAC-SHA-1 result.
using TZRHash20 = std::array<uint8_t, 20>;
using TZRHMAC20 = std::array<uint8_t, 20>;

using TPrngState = ankrel::TPrngState;
using THmacState = ankrel::THmacState;
using TZRRSAKey = ankrel::TRSAKey;

ZR_DECLARE_EXCEPTION(ECryptException, ZRException);
ZR_DECLARE_EXCEPTION(ERSAException, ECryptException);
ZR_DECLARE_EXCEPTION(ESoberException, ECryptException);

inline constexpr const char *SRSAError = "Error with RSA";
inline constexpr const char *SSoberError = "Error with Sober";
inline constexpr const char *SHMACError = "Error with HMAC";
inline constexpr const char *SRandomError = "Error with random source";

// The indexes of the registered algorithms, registered in this order on first use.
struct TZRAlgorithmIndexes {
  int32_t MD5;
  int32_t Sha1;
  int32_t Sprng;
  int32_t Rmd160;
  int32_t Sober128;
};
const TZRAlgorithmIndexes &AlgorithmIndexes();

// Overwrites memory that held key material, in a way the compiler cannot drop.
void SecureZero(void *AData, size_t ASize) noexcept;
void SecureZero(TBytes &ABytes) noexcept;

// ACount bytes from the operating system's generator; raises ECryptException when it gives fewer.
TBytes RandomBytes(uint32_t ACount);

// The first 20 bytes of a text (the stream key's key form). A shorter text raises ESoberException.
TZRHash20 StringToHash20(const std::string &AKey);

// ---- SOBER-128 keystream ----------------------------------------------------------------------------------

// The keystream of a key. There is no initialisation vector: the stream depends on the key alone and
// starts from its beginning in each new object and at each ChangeKey, so two objects keyed alike produce
// the same stream, and reading the same bytes through both restores them.
class TZRSober128 {
public:
  explicit TZRSober128(const TBytes &Key);
  explicit TZRSober128(const TZRHash20 &Key);
  ~TZRSober128();
  TZRSober128(const TZRSober128 &) = delete;
  TZRSober128 &operator=(const TZRSober128 &) = delete;

  // Combines the next DataSize keystream bytes into Data, in place; enciphering and deciphering are the
  // same call, and successive calls continue the keystream.
  void Read(void *Data, uint32_t DataSize);
  // Restarts the keystream with a new key (a multiple of 4 bytes long).
  void ChangeKey(const void *Key, uint32_t KeyLength);

  const TPrngState &SoberState() const { return FSoberState; }

private:
  TPrngState FSoberState{};
};

// ---- HMAC-SHA-1 -------------------------------------------------------------------------------------------

// Every failure of the library, and an empty key, raises ECryptException "Error with HMAC".
class TZRHMAC {
public:
  TZRHMAC(const void *Key, uint32_t KeyLen);
  explicit TZRHMAC(const TBytes &Key);
  ~TZRHMAC();
  TZRHMAC(const TZRHMAC &) = delete;
  TZRHMAC &operator=(const TZRHMAC &) = delete;

  void Process(const void *Data, uint32_t Count);
  void Process(const TBytes &Bytes);
  // Finishes; the object takes no more data afterwards.
  void Done(TZRHMAC20 &Hash);

  // Start, add and finish in one call.
  static void Process(const void *Key, uint32_t KeyLen, const void *Data, uint32_t Count, TZRHMAC20 &Hash);

private:
  THmacState FHMACState{};
  bool FStarted = false;
};

// ---- RSA --------------------------------------------------------------------------------------------------

// One RSA key with key transport (OAEP with SHA-1), signing (PSS with SHA-1, salt length 1) and export.
// Every failure raises ERSAException "Error with RSA", except VerifyHash, which answers false.
class TZRRSA {
public:
  // True: takes the process-wide key (shared, never released by this object); false: makes a new
  // 1024-bit key with exponent 65537.
  explicit TZRRSA(bool UseGlobal);
  // Imports a key blob as PublicKey or PrivateKey exports it.
  explicit TZRRSA(const TBytes &Key);
  ~TZRRSA();
  TZRRSA(const TZRRSA &) = delete;
  TZRRSA &operator=(const TZRRSA &) = delete;

  // Replaces the key with the one of the blob. A key too small for key transport of a 256-bit session
  // key (OAEP with SHA-1) is refused like a blob that does not import, and the old key stays.
  void ImportKey(const TBytes &RSAKey);

  // Encrypts a short secret (a session key) with the key; the result is at most 2,048 bytes.
  TBytes EncrypKey(const TBytes &Key);
  // Decrypts what EncrypKey made with the matching public key; a wrong key raises.
  TBytes DecrypKey(const TBytes &CryptedKey);
  // Signs AMsg as it is, as the hash value (nothing is hashed here). A signing that raises leaves ASignature
  // empty.
  void SignHash(const TBytes &AMsg, TBytes &ASignature);
  bool VerifyHash(const TBytes &AMsg, const TBytes &ASignature);

  TBytes PublicKey();
  TBytes PrivateKey();

  bool HasKey() const { return FHasKey; }
  // The bit length of the key's modulus; 0 without a key.
  int32_t KeyBits();
  const TZRRSAKey &Key() const { return FRSAKey; }

private:
  TZRRSAKey *KeyForUse();
  TBytes Export(int AType);

  bool FHasKey = false;
  bool FOwnsKey = false;
  TZRRSAKey FRSAKey{};
};

// The process-wide RSA key, made the first time it is asked for (at most once, whichever threads ask).
class TZRGlobalRSA {
public:
  TZRGlobalRSA() = default;
  ~TZRGlobalRSA();
  TZRGlobalRSA(const TZRGlobalRSA &) = delete;
  TZRGlobalRSA &operator=(const TZRGlobalRSA &) = delete;

  // The key record; a copy shares the key's numbers with this object, which alone releases them.
  TZRRSAKey GlobalRSAKey();

private:
  TCriticalSection FLock;
  TZRRSAKey FGlobalRSAKey{};
  bool FGlobalRSAKeyValid = false;
};

TZRGlobalRSA &GlobalRSA();
