// Encrypted structured-data files (branding files) are outside input. The harness holds a key pair made
// at start, so the input can reach past the RSA and code checks; the first byte picks how the file is made:
//   0  the input is the file as it is;
//   1  the input is the plaintext of the six enciphered fields, enciphered and sealed with a valid code;
//   2  the input is p1 (2 bytes), a byte offset to flip and a stream form, wrapped as the writer would
//      (with any p1) and sealed with a valid code.
//
// A load either succeeds or raises EZRDataException "Error loading encrypted file."; anything else
// escaping, a crash or a sanitizer report is a failure. A refused file leaves the container as it was,
// except a stream form that does not parse, which leaves it empty. A loaded tree saves to an encrypted form
// that loads back to an equal tree. In mode 2 the file loads exactly when the stream form does, to the
// same tree, and flipping any byte of it makes the load fail.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/zrdata/ZRDataFuzzSupport.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRCrypto.h"
#include "runtime/ZRKeys.h"
#include "tests/zrdata/ZRDataCompare.h"

using namespace zrdata_fuzz;

namespace {

constexpr const char *kLoadError = "Error loading encrypted file.";

// The harness's key pair and one session key with its RSA form, made once (RSA is slow under the
// sanitizers; the reader still decrypts the session key for every input).
struct THarnessKeys {
  TZRCrypKey Pair;
  TBytes SessionKey;
  TBytes CryptedKey;
};

const THarnessKeys &Keys() {
  static const THarnessKeys keys = [] {
    THarnessKeys k;
    TZRRSA rsa(false);
    k.Pair.FPrivate = rsa.PrivateKey();
    k.Pair.FPublic = rsa.PublicKey();
    TZREncryptor enc(uint16_t(256));
    enc.SetRSAPublicKey(k.Pair.FPublic);
    k.SessionKey = enc.Key();
    k.CryptedKey = enc.GetCryptedKey();
    return k;
  }();
  return keys;
}

void Append(TBytes &ATo, const void *AData, size_t ACount) {
  if (ACount == 0) return;
  const size_t at = ATo.size();
  ATo.resize(at + ACount);
  memcpy(ATo.data() + at, AData, ACount);
}

// Header, session key, the section enciphered, and a code over its plaintext.
TBytes Seal(const TBytes &ASection) {
  const THarnessKeys &keys = Keys();
  TBytes file;
  file.reserve(12 + keys.CryptedKey.size() + ASection.size() + 24);
  Append(file, "EZRD", 4);
  const int32_t version = 1;
  Append(file, &version, 4);
  const int32_t n = static_cast<int32_t>(keys.CryptedKey.size());
  Append(file, &n, 4);
  Append(file, keys.CryptedKey.data(), keys.CryptedKey.size());
  TBytes section = ASection;
  TZRHMAC20 code{};
  if (!section.empty()) {
    TZRHMAC::Process(keys.SessionKey.data(), static_cast<uint32_t>(keys.SessionKey.size()), section.data(),
                     static_cast<uint32_t>(section.size()), code);
    TZREncryptor(keys.SessionKey).EncryptData(section.data(), static_cast<uint32_t>(section.size()));
  }
  Append(file, section.data(), section.size());
  const int32_t m = 20;
  Append(file, &m, 4);
  Append(file, code.data(), code.size());
  return file;
}

// The six fields around a stream form, paddings from a fixed pattern.
TBytes WrapStream(uint16_t AP1, const uint8_t *AStream, size_t ASize) {
  const uint16_t p2 = AP1 <= 4160 ? static_cast<uint16_t>(4160 - AP1) : static_cast<uint16_t>(AP1 % 97);
  TBytes s;
  Append(s, &AP1, 2);
  for (uint32_t i = 0; i < AP1; ++i) s.push_back(static_cast<uint8_t>(i * 131 + 7));
  const int32_t d = static_cast<int32_t>(ASize);
  Append(s, &d, 4);
  Append(s, AStream, ASize);
  Append(s, &p2, 2);
  for (uint32_t i = 0; i < p2; ++i) s.push_back(static_cast<uint8_t>(i * 17 + 3));
  return s;
}

ZRPtr<IZRData> Marked() {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("marker", 1);
  return d;
}

bool IsMarked(IZRData &AData) { return AData.GetCount() == 1 && AData.ReadInteger("marker", 0) == 1; }

// Loads AFile into a marked container; answers whether it loaded. A refusal must carry the one message
// and leave the container marked or (a stream form that did not parse) empty.
bool Load(const TBytes &AFile, ZRPtr<IZRData> &AData) {
  AData = Marked();
  TZRStaticBufferStream stream(const_cast<uint8_t *>(AFile.data()), static_cast<int32_t>(AFile.size()));
  try {
    AData->LoadFromEncryptedStream(stream, Keys().Pair);
  } catch (const EZRDataException &e) {
    if (e.Message() != kLoadError) Fail("unexpected message:", e.Message());
    if (!IsMarked(*AData) && AData->GetCount() != 0) Fail("a refused file left a changed container");
    return false;
  }
  return true;
}

void CheckRoundTrip(IZRData &AData) {
  TMemoryStream stream;
  AData.SaveToEncryptedStream(stream, Keys().Pair);
  stream.SetPosition(0);
  ZRPtr<IZRData> back = NewZRData();
  back->LoadFromEncryptedStream(stream, Keys().Pair);
  const std::string difference = zrdata_test::TreeDifference(AData, *back);
  if (!difference.empty()) Fail("the saved file loads to another tree at", difference);
}

void Check(const uint8_t *AData, size_t ASize) {
  if (ASize == 0) return;
  const uint8_t mode = AData[0] % 3;
  const uint8_t *rest = AData + 1;
  const size_t size = ASize - 1;
  ZRPtr<IZRData> data;

  if (mode == 0 || mode == 1) {
    const TBytes file = mode == 0 ? TBytes(rest, rest + size) : Seal(TBytes(rest, rest + size));
    if (Load(file, data)) CheckRoundTrip(*data);
    return;
  }

  if (size < 3) return;
  uint16_t p1;
  memcpy(&p1, rest, 2);
  p1 %= 4200;
  const uint8_t flip = rest[2];
  const uint8_t *stream = rest + 3;
  const size_t streamSize = size - 3;
  const TBytes file = Seal(WrapStream(p1, stream, streamSize));

  ZRPtr<IZRData> plain = NewZRData();
  bool parses = true;
  try {
    plain->LoadFromBuffer(stream, static_cast<int32_t>(streamSize));
  } catch (const EZRDataException &e) {
    CheckLoadMessage(e);
    parses = false;
  }
  const bool loaded = Load(file, data);
  if (loaded != parses) Fail("the encrypted form and the stream form disagree on loading");
  if (!loaded) {
    if (data->GetCount() != 0) Fail("a stream form that does not parse left items");
    return;
  }
  const std::string difference = zrdata_test::TreeDifference(*plain, *data);
  if (!difference.empty()) Fail("the encrypted form loads to another tree at", difference);
  CheckRoundTrip(*data);

  // One changed byte anywhere: the header, the session key, the enciphered fields or the code.
  TBytes damaged = file;
  damaged[(static_cast<size_t>(flip) * 2654435761u) % damaged.size()] ^= static_cast<uint8_t>(1u << (flip % 8));
  if (Load(damaged, data)) Fail("a changed byte went unnoticed");
  if (!IsMarked(*data)) Fail("a refused file changed the container");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Keys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize > (1u << 20)) return 0;
  RunWithSmallStack([&] { Check(AData, ASize); });
  return 0;
}
