// The encrypted file form:
//
//   "EZRD"  version:i32 = 1  n:i32  the session key encrypted with the RSA public key (n bytes)
//   enciphered with the keystream of the session key, one keystream through all six fields:
//     p1:u16  leading padding (p1 bytes)  d:i32  the stream form (d bytes)  p2:u16  trailing padding (p2)
//   m:i32 = 20  HMAC-SHA-1 under the session key over the six fields as they were before enciphering
//
// The writer draws p1 from 64..2111 and makes the paddings add up to 4,160 bytes, so a file is n + d + 4,204
// bytes long; the reader takes any paddings the code covers and ignores whatever follows the code.
#include <cstring>

#include "runtime/ZRCrypto.h"
#include "runtime/ZRKeys.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRData.h"

namespace {

constexpr const char *kEncryptedLoadError = "Error loading encrypted file.";
constexpr char kMagic[4] = {'E', 'Z', 'R', 'D'};
constexpr int32_t kVersion = 1;
constexpr uint16_t kSessionKeyBits = 256;
constexpr uint32_t kMinLeadingPadding = 64;
constexpr uint32_t kLeadingPaddingRange = 2048; // divides 65,536, so a random 16-bit value picks evenly
constexpr uint32_t kPaddingTotal = 4160;
constexpr int32_t kCodeLength = 20;
// Header, lengths, paddings and code: everything but the encrypted key and the stream form.
constexpr int64_t kEncryptedOverhead = 12 + 2 + 4 + 2 + kPaddingTotal + 4 + kCodeLength;
static_assert(kEncryptedOverhead == 4204);

[[noreturn]] void RaiseLoadError() { throw EZRDataException(kEncryptedLoadError); }

template <class T> uint8_t *Put(uint8_t *AAt, T AValue) {
  memcpy(AAt, &AValue, sizeof(T));
  return AAt + sizeof(T);
}

uint8_t *Put(uint8_t *AAt, const void *AData, size_t ACount) {
  if (ACount) memcpy(AAt, AData, ACount);
  return AAt + ACount;
}

// Compares in a time that depends on the length alone, so that the time a wrong code takes to refuse
// tells nothing about how much of it was right.
bool SameCode(const uint8_t *A, const uint8_t *B, size_t ACount) {
  uint8_t difference = 0;
  for (size_t i = 0; i < ACount; ++i) difference |= static_cast<uint8_t>(A[i] ^ B[i]);
  return difference == 0;
}

// Reads exact byte counts, each of which must fit in what the stream held when reading began, so that a
// length field can never make the reader allocate or read beyond the data.
class TBoundedReader {
public:
  explicit TBoundedReader(TStream &AStream) : FStream(AStream) {
    const int64_t size = AStream.GetSize();
    const int64_t position = AStream.GetPosition();
    FLeft = size > position ? size - position : 0;
  }

  void Require(int64_t ACount) const {
    if (ACount < 0 || ACount > FLeft) RaiseLoadError();
  }
  void Read(void *ABuffer, int64_t ACount) {
    Require(ACount);
    if (ACount == 0) return;
    FStream.ReadBuffer(ABuffer, ACount);
    FLeft -= ACount;
  }
  template <class T> T Read() {
    T value;
    Read(&value, sizeof(T));
    return value;
  }

private:
  TStream &FStream;
  int64_t FLeft;
};

// Reads the form up to and including its code and answers the deciphered stream form once the code
// checked out.
TBytes ReadEncryptedForm(TStream &AStream, const TZRCrypKey &ARSAKey) {
  TBoundedReader reader(AStream);
  char magic[4];
  reader.Read(magic, sizeof(magic));
  if (memcmp(magic, kMagic, sizeof(kMagic)) != 0 || reader.Read<int32_t>() != kVersion) RaiseLoadError();

  const int32_t keyLength = reader.Read<int32_t>();
  reader.Require(keyLength);
  TBytes cryptedKey(static_cast<size_t>(keyLength));
  reader.Read(cryptedKey.data(), keyLength);

  TZRDecryptor decryptor(ARSAKey.FPrivate);
  decryptor.SetCryptedKey(cryptedKey);
  TZRHMAC hmac(decryptor.Key());
  auto field = [&](void *ABuffer, int64_t ACount) {
    reader.Read(ABuffer, ACount);
    if (ACount == 0) return;
    decryptor.DecryptData(ABuffer, static_cast<uint32_t>(ACount));
    hmac.Process(ABuffer, static_cast<uint32_t>(ACount));
  };
  auto padding = [&](TBytes &AScratch) {
    uint16_t length;
    field(&length, sizeof(length));
    reader.Require(length);
    AScratch.resize(length);
    field(AScratch.data(), length);
  };

  TBytes scratch;
  padding(scratch);
  int32_t dataLength;
  field(&dataLength, sizeof(dataLength));
  reader.Require(dataLength);
  TBytes data(static_cast<size_t>(dataLength));
  try {
    field(data.data(), dataLength);
    padding(scratch);

    TZRHMAC20 expected;
    hmac.Done(expected);
    if (reader.Read<int32_t>() != kCodeLength) RaiseLoadError();
    TZRHMAC20 code;
    reader.Read(code.data(), kCodeLength);
    if (!SameCode(code.data(), expected.data(), code.size())) RaiseLoadError();
  } catch (...) {
    SecureZero(data);
    throw;
  }
  return data;
}

} // namespace

TBytes TZRData::SaveToEncryptedBytes(const TZRCrypKey &ARSAKey) {
  // The session key and its encrypted form come first: the header's size depends on the RSA key.
  TZREncryptor encryptor(kSessionKeyBits);
  encryptor.SetRSAPublicKey(ARSAKey.FPublic);
  const TBytes &cryptedKey = encryptor.GetCryptedKey();
  const int64_t keyLength = static_cast<int64_t>(cryptedKey.size());

  // The paddings only vary the layout under the keystream; the operating system's generator gives their
  // lengths and bytes without touching any generator that other code relies on.
  const TBytes random = RandomBytes(2 + kPaddingTotal);
  uint16_t draw;
  memcpy(&draw, random.data(), sizeof(draw));
  const uint16_t leading = static_cast<uint16_t>(kMinLeadingPadding + draw % kLeadingPaddingRange);
  const uint16_t trailing = static_cast<uint16_t>(kPaddingTotal - leading);
  const uint8_t *paddingBytes = random.data() + 2;

  // The stream form is written once, into the array that becomes the file, and moved to its place.
  TBytes image = SaveToBytesWithRoom(keyLength + kEncryptedOverhead, "TZRData.SaveToEncryptedStream");
  const int64_t dataLength = static_cast<int64_t>(image.size());
  const int64_t sectionOffset = 12 + keyLength;
  const int64_t dataOffset = sectionOffset + 2 + leading + 4;
  const int64_t sectionLength = 2 + leading + 4 + dataLength + 2 + trailing;
  image.resize(static_cast<size_t>(dataLength + keyLength + kEncryptedOverhead));
  memmove(image.data() + dataOffset, image.data(), static_cast<size_t>(dataLength));

  uint8_t *at = Put(image.data(), kMagic, sizeof(kMagic));
  at = Put(at, kVersion);
  at = Put(at, static_cast<int32_t>(keyLength));
  at = Put(at, cryptedKey.data(), cryptedKey.size());
  uint8_t *section = at;
  at = Put(at, leading);
  at = Put(at, paddingBytes, leading);
  at = Put(at, static_cast<int32_t>(dataLength));
  at += dataLength;
  at = Put(at, trailing);
  at = Put(at, paddingBytes + leading, trailing);

  TZRHMAC20 code;
  TZRHMAC::Process(encryptor.Key().data(), static_cast<uint32_t>(encryptor.Key().size()), section,
                   static_cast<uint32_t>(sectionLength), code);
  encryptor.EncryptData(section, static_cast<uint32_t>(sectionLength));
  at = Put(at, kCodeLength);
  at = Put(at, code.data(), code.size());
  return image;
}

void TZRData::SaveToEncryptedStream(TStream &AStream, const TZRCrypKey &ARSAKey) {
  const TBytes image = SaveToEncryptedBytes(ARSAKey);
  AStream.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
}

void TZRData::SaveToEncryptedFile(const std::string &AFileName, const TZRCrypKey &ARSAKey) {
  const TBytes image = SaveToEncryptedBytes(ARSAKey);
  WriteBufferToFile(AFileName, image.data(), image.size());
}

void TZRData::LoadFromEncryptedStream(TStream &AStream, const TZRCrypKey &ARSAKey) {
  // Whatever went wrong, the caller learns only that the file did not load: which check failed (the RSA
  // key, the code, a length) is not told apart.
  TBytes data;
  try {
    data = ReadEncryptedForm(AStream, ARSAKey);
  } catch (const std::exception &) {
    RaiseLoadError();
  }
  try {
    LoadFromBytes(data);
  } catch (const std::exception &) {
    SecureZero(data);
    RaiseLoadError();
  }
  SecureZero(data);
}

void TZRData::LoadFromEncryptedFile(const std::string &AFileName, const TZRCrypKey &ARSAKey) {
  TMemoryStream stream;
  stream.LoadFromFile(AFileName);
  LoadFromEncryptedStream(stream, ARSAKey);
}

ZRPtr<IZRData> NewZRDataFromEncryptedFile(const std::string &AFileName, const TZRCrypKey &ARSAKey) {
  ZRPtr<IZRData> data = NewZRData();
  data->LoadFromEncryptedFile(AFileName, ARSAKey);
  return data;
}
