// Key files, encrypted session keys and signatures come from outside. Whatever the bytes, each parser
// either accepts them or raises one of the cryptography exceptions; anything else escaping, a crash or a
// sanitizer report is a failure. The first byte picks the parser.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/Ankrel.h"
#include "runtime/ZRCrypto.h"
#include "runtime/ZRKeys.h"

namespace {

// A key of this process, made once (key generation is slow under the sanitizers).
TZRRSA &PrivateKey() {
  static TZRRSA key(false);
  return key;
}

void Check(bool ACondition) {
  if (!ACondition) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  PrivateKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const TBytes bytes(data + 1, data + size);
  switch (data[0] % 4) {
  case 0: // a key blob, as a key file holds it
    try {
      TZRRSA rsa(bytes);
      TBytes pub = rsa.PublicKey();
      Check(!pub.empty());
      try {
        TBytes priv = rsa.PrivateKey();
        Check(priv != pub);
      } catch (const ERSAException &) {
      }
      // What imported works with the other operations or refuses with the usual exception.
      try {
        TBytes crypted = rsa.EncrypKey(TBytes(16, 0x5A));
        Check(!crypted.empty());
      } catch (const ERSAException &) {
      }
      try {
        rsa.DecrypKey(TBytes(bytes.begin(), bytes.begin() + bytes.size() / 2));
      } catch (const ERSAException &) {
      }
      try {
        TBytes sig;
        rsa.SignHash(TBytes(20, 0x33), sig);
        rsa.VerifyHash(TBytes(20, 0x33), sig);
      } catch (const ERSAException &) {
      }
    } catch (const ERSAException &) {
    }
    break;
  case 1: { // a stream key file
    std::string text;
    if (ParseStreamKeyText(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), text)) {
      Check(text.size() == StreamKeyLength);
      TZRSober128 s(StringToHash20(text));
      uint8_t buf[8] = {};
      s.Read(buf, sizeof(buf));
    }
    break;
  }
  case 2: // an encrypted session key
    try {
      TZRDecryptor dec(PrivateKey().PrivateKey());
      dec.SetCryptedKey(bytes);
      Check(dec.HasCryptedKey() && !dec.Key().empty());
    } catch (const ECryptException &) {
    }
    break;
  case 3: { // a signature
    const TBytes msg(20, 0x33);
    PrivateKey().VerifyHash(msg, bytes);
    break;
  }
  }
  return 0;
}
