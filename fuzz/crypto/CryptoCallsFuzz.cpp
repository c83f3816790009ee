// The hybrid cipher's two sides, the RSA keys, the keystream and HMAC driven by calls an input chooses, each
// answer held against the cryptography library's own answer for the same key: the encryptor's bytes against
// the library's keystream of the session key the encryptor shows, its encrypted session key against the
// library's decryption with the matching private key, a signature against the library's verification, an
// HMAC against the library's one-shot HMAC. Keys are made by the program (in its start, as making them is
// slow), never taken from a file of the source tree; key files are written only under the program's scratch
// folder.
//
// The rules checked after the calls:
// - a call that raises leaves its object as it was (an encryptor's session key, encrypted key and public key,
//   and its keystream, which the next encryption shows); a decryptor whose encrypted key did not decrypt no
//   longer deciphers;
// - a key the keystream cannot take (empty, not a multiple of 4 bytes), a session key the public key cannot
//   carry, a blob that does not import or is too small a key, a damaged encrypted key or signature: refused;
// - what one side enciphers the other deciphers once it has the encrypted session key;
// - a key file pair loads back as the key that was written; a damaged or wrongly sized one is refused.
#include <tomcrypt.h>
// The library's padded RSA calls are macros of names the program's cryptography layer declares as functions.
#undef rsa_encrypt_key
#undef rsa_decrypt_key
#undef rsa_sign_hash
#undef rsa_verify_hash

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "runtime/Ankrel.h"
#include "runtime/ZRCrypto.h"
#include "runtime/ZRKeys.h"

using namespace callfuzz;

namespace {

std::string Hex(const TBytes &ABytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : ABytes) s += {kDigits[b >> 4], kDigits[b & 15]};
  return s;
}

// ---- The library's own answers -------------------------------------------------------------------------------

int Sha1Index() { return find_hash("sha1"); }

// A key as the library imports it, freed with the object.
struct TLibKey {
  rsa_key Key{};
  bool Valid = false;
  explicit TLibKey(const TBytes &ABlob) { Valid = rsa_import(ABlob.data(), ABlob.size(), &Key) == CRYPT_OK; }
  ~TLibKey() {
    if (Valid) rsa_free(&Key);
  }
  TLibKey(const TLibKey &) = delete;
  TLibKey &operator=(const TLibKey &) = delete;
};

// The session key that the library recovers from an encrypted key with a private blob; empty when it refuses.
// (The library takes no missing buffer: it ends the process instead, so an empty value is answered here.)
TBytes LibDecryptKey(const TBytes &APrivate, const TBytes &ACrypted) {
  if (ACrypted.empty() || APrivate.empty()) return {};
  TOwnAllocations own;
  TLibKey key(APrivate);
  if (!key.Valid) return {};
  TBytes out(4096);
  unsigned long len = out.size();
  int stat = 0;
  if (rsa_decrypt_key_ex(ACrypted.data(), ACrypted.size(), out.data(), &len, nullptr, 0, Sha1Index(),
                         LTC_PKCS_1_OAEP, &stat, &key.Key) != CRYPT_OK ||
      stat != 1)
    return {};
  out.resize(len);
  return out;
}

// Whether the library takes the signature of AMsg (PSS, SHA-1, salt of one byte) with the key of the blob.
bool LibVerify(const TBytes &ABlob, const TBytes &AMsg, const TBytes &ASignature) {
  if (ABlob.empty() || AMsg.empty() || ASignature.empty()) return false;
  TOwnAllocations own;
  TLibKey key(ABlob);
  int stat = 0;
  return key.Valid &&
         rsa_verify_hash_ex(ASignature.data(), ASignature.size(), AMsg.data(), AMsg.size(), LTC_PKCS_1_PSS,
                            Sha1Index(), 1, &stat, &key.Key) == CRYPT_OK &&
         stat == 1;
}

// The library's keystream of a key, continued call after call.
class TLibStream {
public:
  void Key(const TBytes &AKey) {
    FReady = sober128_stream_setup(&FState, AKey.data(), AKey.size()) == CRYPT_OK;
  }
  bool Ready() const { return FReady; }
  void Unkey() { FReady = false; }
  // AData enciphered with the next bytes of the stream.
  TBytes Crypt(const TBytes &AData) {
    TBytes out(AData.size());
    if (!AData.empty()) sober128_stream_crypt(&FState, AData.data(), AData.size(), out.data());
    return out;
  }

private:
  sober128_state FState{};
  bool FReady = false;
};

bool KeystreamTakes(size_t ALength) { return ALength > 0 && ALength % 4 == 0; }

// ---- The keys the program made -------------------------------------------------------------------------------

struct TKeyPair {
  TBytes Public, Private;
  int32_t Bits = 0;
};
// Two 1024-bit pairs of the program's, the process-wide key's public half, and a pair too small for a session
// key (the library's own, 512 bits).
TKeyPair gPairA, gPairB, gSmall;
TBytes gGlobalPublic;
int32_t gGlobalBits = 0;
std::filesystem::path gDir;
// The key files made at start, in their own folder.
std::filesystem::path gKeyDir;

// The largest session key a public key of ABits can carry (OAEP with SHA-1).
size_t CarryLimit(int32_t ABits) { return size_t((ABits + 7) / 8) - 2 * 20 - 2; }

// ---- The objects of an input ---------------------------------------------------------------------------------

struct TEncSide {
  std::unique_ptr<TZREncryptor> Obj;
  TLibStream Stream;
  // Which pair's public key it holds: -1 none, 0 A, 1 B, 2 the process-wide key.
  int PublicOf = -1;
};

struct TDecSide {
  std::unique_ptr<TZRDecryptor> Obj;
  TLibStream Stream;
  int PrivateOf = -1; // 0 A, 1 B, 2 the process-wide key, 3 a public blob only
};

struct TWorld {
  TEncSide Enc;
  TDecSide Dec;
};

const TBytes &PrivateBlob(int AWhich) { return AWhich == 0 ? gPairA.Private : gPairB.Private; }

std::string EncState(const TEncSide &E) {
  if (!E.Obj) return "none";
  const TZREncryptor &o = *E.Obj;
  return Hex(o.Key()) + "|" + Hex(o.GetCryptedKey()) + "|" + (o.HasPublicKey() ? "pub" : "nopub") + "|" +
         (o.RSA() ? Hex(o.RSA()->PublicKey()) : std::string("norsa"));
}

std::string DecState(const TDecSide &D) {
  if (!D.Obj) return "none";
  TZRDecryptor &o = *D.Obj;
  return Hex(o.Key()) + "|" + Hex(o.CryptedKey()) + "|" + (o.HasCryptedKey() ? "has" : "none");
}

// A blob for an import: a good one, or one damaged in a way the input picks.
TBytes ChooseBlob(TChoices &AIn, int &AWhich, bool &AGood) {
  AWhich = AIn.Pick(4);
  const TBytes &base = AWhich == 0 ? gPairA.Public : AWhich == 1 ? gPairB.Public : AWhich == 2 ? gGlobalPublic : gPairA.Private;
  AGood = true;
  TBytes b = base;
  switch (AIn.Pick(6)) {
  case 0: // cut short
    b.resize(size_t(AIn.Pick(int(b.size()))));
    AGood = false;
    break;
  case 1: // a byte changed: the library may still read a key of it, or not
    b[size_t(AIn.Pick(int(b.size())))] ^= uint8_t(1 + AIn.Pick(255));
    AWhich = -2;
    break;
  case 2:
    b = gSmall.Public;
    AGood = false;
    break;
  case 3:
    b.clear();
    AGood = false;
    break;
  default:
    break;
  }
  return b;
}

void CheckEncryptorKey(TEncSide &E) {
  // What a receiver recovers from the encrypted key with the matching private key is the session key.
  if (!E.Obj || E.PublicOf < 0) return;
  if (E.PublicOf == 2) return; // the process-wide private key is the process's own, read only by decryptors
  const TBytes got = LibDecryptKey(PrivateBlob(E.PublicOf), E.Obj->GetCryptedKey());
  CALLFUZZ_RULE(got == E.Obj->Key(), "the encrypted session key does not decrypt to the session key");
}

// ---- Encryptor calls -----------------------------------------------------------------------------------------

void EncryptorCall(TChoices &AIn, TWorld &W) {
  TEncSide &E = W.Enc;
  const auto state = [&] { return EncState(E); };
  const int op = AIn.Pick(E.Obj ? 7 : 1);
  switch (op) {
  case 0: { // a new encryptor, from a text, bytes or a random key of some bits
    const int how = AIn.Pick(3);
    std::unique_ptr<TZREncryptor> made;
    TBytes key;
    TExpect expect;
    std::function<void()> call;
    if (how == 0) {
      const std::string text = AIn.Text(40);
      expect = RefusedIf(text.size() < 20); // the first 20 bytes are the key
      key.assign(text.begin(), text.begin() + std::min<size_t>(text.size(), 20));
      call = [&, text] { made = std::make_unique<TZREncryptor>(text); };
    } else if (how == 1) {
      const auto b = AIn.Bytes(48);
      key.assign(b.begin(), b.end());
      expect = RefusedIf(!KeystreamTakes(key.size()));
      call = [&] { made = std::make_unique<TZREncryptor>(key); };
    } else {
      static constexpr uint16_t kBits[] = {0, 7, 8, 32, 128, 160, 256, 264, 1024, 65535};
      const uint16_t bits = AIn.PickOf(kBits);
      expect = RefusedIf(!KeystreamTakes(bits / 8));
      call = [&, bits] { made = std::make_unique<TZREncryptor>(bits); };
    }
    const TOutcome r = Checked(AIn, "new encryptor", expect, state, call);
    if (r.Raised) return;
    if (how != 2) CALLFUZZ_RULE(made->Key() == key, "a new encryptor's session key is not the key given");
    CALLFUZZ_RULE(!made->HasPublicKey() && made->GetCryptedKey().empty() && !made->RSA(),
                  "a new encryptor holds a public key");
    E.Obj = std::move(made);
    E.Stream.Key(E.Obj->Key());
    E.PublicOf = -1;
    return;
  }
  case 1: { // a new session key
    const int how = AIn.Pick(3);
    TBytes key;
    std::function<void()> call;
    size_t length;
    if (how == 0) {
      const std::string text = AIn.Text(120);
      key.assign(text.begin(), text.end());
      length = key.size();
      call = [&, text] { E.Obj->ChangeKey(text); };
    } else if (how == 1) {
      const auto b = AIn.Chance(4) ? std::vector<uint8_t>(size_t(4 * (20 + AIn.Pick(8))), AIn.Byte()) : AIn.Bytes(64);
      key.assign(b.begin(), b.end());
      length = key.size();
      call = [&] { E.Obj->ChangeKey(key); };
    } else {
      static constexpr uint16_t kBits[] = {0, 12, 32, 160, 256, 672, 704, 1024};
      const uint16_t bits = AIn.PickOf(kBits);
      length = bits / 8;
      call = [&, bits] { E.Obj->ChangeKey(bits); };
    }
    const bool held = E.Obj->HasPublicKey();
    const bool refused = !KeystreamTakes(length) || (held && length > CarryLimit(E.Obj->RSA()->KeyBits()));
    const TOutcome r = Checked(AIn, "ChangeKey", RefusedIf(refused), state, call);
    if (r.Raised) return; // the old keystream goes on, as the next encryption checks
    if (how != 2) CALLFUZZ_RULE(E.Obj->Key() == key, "ChangeKey did not take the key");
    CALLFUZZ_RULE(E.Obj->Key().size() == length, "ChangeKey made a session key of another length");
    CALLFUZZ_RULE(E.Obj->HasPublicKey() == held, "ChangeKey changed whether a public key is held");
    E.Stream.Key(E.Obj->Key());
    CheckEncryptorKey(E);
    return;
  }
  case 2: { // a receiver's public key
    int which;
    bool good;
    const TBytes blob = ChooseBlob(AIn, which, good);
    const int32_t bits = which == 2 ? gGlobalBits : 1024;
    const bool fits = E.Obj->Key().size() <= CarryLimit(bits);
    const TExpect expect = which == -2 ? TExpect::Either : RefusedIf(!good || !fits);
    const TOutcome r = Checked(AIn, "SetRSAPublicKey", expect, state, [&] { E.Obj->SetRSAPublicKey(blob); });
    if (r.Raised) return;
    CALLFUZZ_RULE(E.Obj->HasPublicKey() && E.Obj->RSA() && E.Obj->CryptedKey() == E.Obj->GetCryptedKey(),
                  "a public key set and no encrypted key");
    if (which == -2) {
      E.PublicOf = -3; // a key of the damaged blob: its private half is nobody's
      return;
    }
    E.PublicOf = which == 3 ? 0 : which;
    CALLFUZZ_RULE(E.Obj->RSA()->KeyBits() == bits && E.Obj->RSA()->HasKey(), "the public key has another size");
    const TBytes pub = which == 0 || which == 3 ? gPairA.Public : which == 1 ? gPairB.Public : gGlobalPublic;
    CALLFUZZ_RULE(E.Obj->RSA()->PublicKey() == pub, "the public key held is not the one given");
    CheckEncryptorKey(E);
    return;
  }
  case 3: { // bytes enciphered: the library's keystream of the session key, continued
    const bool nil = AIn.Nil();
    const auto data = AIn.Bytes(300);
    const uint32_t size = nil ? uint32_t(AIn.Pick(3)) : uint32_t(data.size());
    TBytes buffer(data.begin(), data.end());
    const TOutcome r = Checked(AIn, "EncryptData", RefusedIf(nil && size > 0), state,
                               [&] { E.Obj->EncryptData(nil ? nullptr : buffer.data(), size); });
    if (r.Raised || nil) return;
    CALLFUZZ_RULE(buffer == E.Stream.Crypt(TBytes(data.begin(), data.end())),
                  "enciphered bytes differ from the library's keystream of the session key");
    return;
  }
  case 4: { // without a key a signature is refused; one made with a private blob given as the public key is
            // the library's to check
    const auto m = AIn.Bytes(40);
    const TBytes msg(m.begin(), m.end());
    TBytes sig{1, 2, 3};
    const TOutcome r = Checked(AIn, "CalcSign", E.Obj->RSA() ? TExpect::Either : TExpect::Refuses, state, [&] { E.Obj->CalcSign(msg, sig); });
    if (r.Raised) CALLFUZZ_RULE(sig.empty(), "a refused signature left bytes behind");
    else if (E.PublicOf >= 0) CALLFUZZ_RULE(LibVerify(E.Obj->RSA()->PublicKey(), msg, sig), "the library does not take the signature");
    return;
  }
  case 5:
    Checked(AIn, "EncryptData nothing", TExpect::Takes, state, [&] { E.Obj->EncryptData(nullptr, 0); });
    return;
  default:
    E.Obj.reset();
    return;
  }
}

// ---- Decryptor calls -----------------------------------------------------------------------------------------

void DecryptorCall(TChoices &AIn, TWorld &W) {
  TDecSide &D = W.Dec;
  TEncSide &E = W.Enc;
  const auto state = [&] { return DecState(D); };
  const int op = AIn.Pick(D.Obj ? 7 : 1);
  switch (op) {
  case 0: { // with the process-wide key, or a blob
    std::unique_ptr<TZRDecryptor> made;
    int which = 2;
    bool good = true;
    TOutcome r;
    if (AIn.Bool()) {
      r = Checked(AIn, "new decryptor", TExpect::Takes, state, [&] { made = std::make_unique<TZRDecryptor>(); });
    } else {
      // A pair's private blob, or the blob as chosen: a public half alone (3), a damaged one (4).
      TBytes blob = ChooseBlob(AIn, which, good);
      const TExpect expect = which == -2 ? TExpect::Either : RefusedIf(!good);
      if (good && (which == 0 || which == 1) && AIn.Bool()) blob = PrivateBlob(which);
      else if (which == 3) which = 0;
      else if (which >= 0) which = 3;
      else which = 4;
      r = Checked(AIn, "new decryptor from a blob", expect, state, [&] { made = std::make_unique<TZRDecryptor>(blob); });
    }
    if (r.Raised) return;
    CALLFUZZ_RULE(!made->HasCryptedKey() && made->RSA() && made->RSA()->HasKey(), "a new decryptor's state");
    D.Obj = std::move(made);
    D.PrivateOf = which;
    D.Stream.Unkey();
    return;
  }
  case 1: { // the encrypted session key: the encryptor's, damaged, or none
    TBytes crypted;
    bool fromEncryptor = false;
    const int how = AIn.Pick(4);
    if (how <= 1 && E.Obj && E.Obj->HasPublicKey()) {
      crypted = E.Obj->GetCryptedKey();
      fromEncryptor = true;
      if (how == 1) {
        crypted[size_t(AIn.Pick(int(crypted.size())))] ^= uint8_t(1 + AIn.Pick(255));
        fromEncryptor = false;
      }
    } else if (how == 2) {
      const auto b = AIn.Bytes(160);
      crypted.assign(b.begin(), b.end());
    }
    // Only the matching private key recovers the key; whatever else is refused.
    const bool match = fromEncryptor && D.PrivateOf == E.PublicOf && (D.PrivateOf == 0 || D.PrivateOf == 1 ||
                                                                       D.PrivateOf == 2);
    // A damaged key may have kept the parts a decryption uses.
    const bool unsure = how == 2 || D.PrivateOf == 4 || (fromEncryptor && E.PublicOf == -3);
    const TOutcome r = Expected(AIn, "SetCryptedKey", match ? TExpect::Takes : unsure ? TExpect::Either : TExpect::Refuses,
                                [&] { D.Obj->SetCryptedKey(crypted); });
    if (r.Raised) {
      CALLFUZZ_RULE(!D.Obj->HasCryptedKey(), "a decryptor whose key did not decrypt still deciphers");
      D.Stream.Unkey();
      return;
    }
    CALLFUZZ_RULE(D.Obj->HasCryptedKey(), "a decrypted key and no deciphering");
    if (match) CALLFUZZ_RULE(D.Obj->Key() == E.Obj->Key(), "the decrypted session key is not the encryptor's");
    if (D.PrivateOf == 0 || D.PrivateOf == 1)
      CALLFUZZ_RULE(LibDecryptKey(PrivateBlob(D.PrivateOf), crypted) == D.Obj->Key(),
                    "the decryptor recovered another key than the library");
    D.Stream.Key(D.Obj->Key());
    return;
  }
  case 2: { // deciphering: the library's keystream once a key was recovered, nothing before
    const auto data = AIn.Bytes(300);
    TBytes buffer(data.begin(), data.end());
    if (Checked(AIn, "DecryptData", TExpect::Takes, state,
                [&] { D.Obj->DecryptData(buffer.data(), uint32_t(buffer.size())); })
            .Raised)
      return;
    const TBytes due = D.Stream.Ready() ? D.Stream.Crypt(TBytes(data.begin(), data.end())) : TBytes(data.begin(), data.end());
    CALLFUZZ_RULE(buffer == due, "deciphered bytes differ from the library's keystream");
    return;
  }
  case 3: { // a signature, checked by the library with the public half
    const auto m = AIn.Bytes(AIn.Chance(4) ? 200 : 40);
    const TBytes msg(m.begin(), m.end());
    TBytes sig;
    const bool canSign = D.PrivateOf <= 2 && D.PrivateOf >= 0;
    // PSS with SHA-1 and a salt of one byte: a value longer than the modulus leaves room for is refused.
    const int32_t bits = D.Obj->RSA()->KeyBits();
    const bool fits = msg.size() + 1 + 2 <= size_t((bits - 1) / 8);
    const TOutcome r = Checked(AIn, "CalcSign", canSign && fits && !msg.empty() ? TExpect::Takes : TExpect::Either,
                               state, [&] { D.Obj->CalcSign(msg, sig); });
    if (r.Raised) {
      CALLFUZZ_RULE(sig.empty(), "a refused signature left bytes behind");
      return;
    }
    if (!canSign) return; // a damaged key's signature is nobody's
    TBytes pub;
    D.Obj->GetRSAPublicKey(pub);
    CALLFUZZ_RULE(LibVerify(pub, msg, sig), "the library does not take the signature");
    CALLFUZZ_RULE(D.Obj->VerifySign(msg, sig), "a signature of its own is not taken");
    TBytes other = sig;
    other[size_t(AIn.Pick(int(other.size())))] ^= uint8_t(1 + AIn.Pick(255));
    CALLFUZZ_RULE(!D.Obj->VerifySign(msg, other) && !LibVerify(pub, msg, other), "a damaged signature is taken");
    if (!msg.empty()) {
      TBytes msg2 = msg;
      msg2[0] ^= 1;
      CALLFUZZ_RULE(!D.Obj->VerifySign(msg2, sig), "a signature of another value is taken");
    }
    if (W.Enc.Obj && W.Enc.PublicOf == D.PrivateOf)
      CALLFUZZ_RULE(W.Enc.Obj->VerifySign(msg, sig), "the receiver's public key does not take its signature");
    return;
  }
  case 4: { // the public half of the held key
    TBytes pub;
    if (Checked(AIn, "GetRSAPublicKey", TExpect::Takes, state, [&] { D.Obj->GetRSAPublicKey(pub); }).Raised) return;
    if (D.PrivateOf == 0 || D.PrivateOf == 1)
      CALLFUZZ_RULE(pub == (D.PrivateOf == 0 ? gPairA.Public : gPairB.Public), "GetRSAPublicKey answers another key");
    if (D.PrivateOf == 2) CALLFUZZ_RULE(pub == gGlobalPublic, "GetRSAPublicKey answers another key");
    return;
  }
  case 5: { // a check of a signature with random bytes answers false
    const auto m = AIn.Bytes(40), s = AIn.Bytes(140);
    bool ok = true;
    if (Checked(AIn, "VerifySign", TExpect::Takes, state,
                [&] { ok = D.Obj->VerifySign(TBytes(m.begin(), m.end()), TBytes(s.begin(), s.end())); })
            .Raised)
      return;
    TBytes pub;
    D.Obj->GetRSAPublicKey(pub);
    CALLFUZZ_RULE(ok == LibVerify(pub, TBytes(m.begin(), m.end()), TBytes(s.begin(), s.end())),
                  "VerifySign and the library disagree");
    return;
  }
  default:
    D.Obj.reset();
    return;
  }
}

// ---- The keystream, HMAC and RSA objects alone ---------------------------------------------------------------

void PrimitiveCall(TChoices &AIn) {
  const auto nothing = [] { return 0; };
  switch (AIn.Pick(4)) {
  case 0: { // HMAC-SHA-1 in pieces against the library's one-shot HMAC
    const auto k = AIn.Bytes(80), d = AIn.Bytes(200);
    const TBytes key(k.begin(), k.end()), data(d.begin(), d.end());
    std::unique_ptr<TZRHMAC> h;
    TZRHMAC20 got{};
    const size_t cut = size_t(AIn.Pick(int(data.size()) + 1));
    const TOutcome r = Checked(AIn, "HMAC", RefusedIf(key.empty()), nothing, [&] {
      h = std::make_unique<TZRHMAC>(key);
      h->Process(TBytes(data.begin(), data.begin() + cut));
      h->Process(data.data() + cut, uint32_t(data.size() - cut));
      h->Done(got);
    });
    if (r.Raised) return;
    uint8_t due[20];
    unsigned long len = sizeof due;
    const uint8_t none = 0;
    CALLFUZZ_RULE(hmac_memory(Sha1Index(), key.data(), key.size(), data.empty() ? &none : data.data(), data.size(), due,
                              &len) == CRYPT_OK &&
                      memcmp(due, got.data(), 20) == 0,
                  "HMAC differs from the library's");
    return;
  }
  case 1: { // a keystream object: keyed, its bytes the library's
    const auto k = AIn.Bytes(40);
    const TBytes key(k.begin(), k.end());
    std::unique_ptr<TZRSober128> s;
    const TOutcome r = Checked(AIn, "keystream", RefusedIf(!KeystreamTakes(key.size())), nothing,
                               [&] { s = std::make_unique<TZRSober128>(key); });
    if (r.Raised) return;
    CALLFUZZ_RULE(s->SoberState().setkey == 1 && s->SoberState().flag == 0, "a keyed keystream is not ready");
    TLibStream lib;
    lib.Key(key);
    TBytes data(size_t(AIn.Pick(64)), 0);
    s->Read(data.data(), uint32_t(data.size()));
    CALLFUZZ_RULE(data == lib.Crypt(TBytes(data.size(), 0)), "the keystream differs from the library's");
    return;
  }
  case 2: { // an RSA key imported: its size, and a signature the library takes
    int which;
    bool good;
    const TBytes blob = ChooseBlob(AIn, which, good);
    std::unique_ptr<TZRRSA> rsa;
    const TOutcome r = Checked(AIn, "RSA import", which == -2 ? TExpect::Either : RefusedIf(!good), nothing,
                               [&] { rsa = std::make_unique<TZRRSA>(blob); });
    if (r.Raised) return;
    CALLFUZZ_RULE(rsa->HasKey() && (rsa->KeyBits() + 7) / 8 >= 74, "an imported key is too small or missing");
    if (which >= 0) CALLFUZZ_RULE(rsa->KeyBits() == (which == 2 ? gGlobalBits : 1024), "an imported key's size");
    const auto m = AIn.Bytes(20);
    const TBytes msg(m.begin(), m.end());
    TBytes sig;
    // A public half cannot sign; a private one must, for a value it has room for.
    const bool priv = which == 3;
    const TOutcome s = Checked(AIn, "SignHash", priv && !msg.empty() ? TExpect::Takes : TExpect::Either, nothing,
                               [&] { rsa->SignHash(msg, sig); });
    if (!s.Raised && which >= 0) CALLFUZZ_RULE(LibVerify(rsa->PublicKey(), msg, sig), "the library does not take the signature");
    return;
  }
  default: { // the process-wide key: one key for every user
    TZRRSAKey key{};
    if (Checked(AIn, "GlobalRSAKey", TExpect::Takes, nothing, [&] { key = GlobalRSA().GlobalRSAKey(); }).Raised) return;
    TZRRSA global(true);
    CALLFUZZ_RULE(memcmp(&key, &global.Key(), sizeof key) == 0 && global.KeyBits() == gGlobalBits,
                  "the process-wide key differs between users");
    return;
  }
  }
}

// ---- Key files -----------------------------------------------------------------------------------------------

void KeyFileCall(TChoices &AIn) {
  const auto nothing = [] { return 0; };
  const bool big = AIn.Bool();
  const std::filesystem::path made = gKeyDir / (big ? RSAKeyPair2048FileName : RSAKeyPair1024FileName);
  std::string blob;
  {
    std::ifstream in(made, std::ios::binary);
    blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The file as written, cut short, with a byte changed, under the other size's name, or missing.
  const int how = AIn.Pick(5);
  std::string name = big ? RSAKeyPair2048FileName : RSAKeyPair1024FileName;
  if (how == 1) blob.resize(size_t(AIn.Pick(int(blob.size()))));
  if (how == 2) blob[size_t(AIn.Pick(int(blob.size())))] ^= char(1 + AIn.Pick(255));
  if (how == 3) name = big ? RSAKeyPair1024FileName : RSAKeyPair2048FileName;
  const std::filesystem::path file = gDir / name;
  std::filesystem::remove(file);
  if (how != 4) {
    std::ofstream out(file, std::ios::binary);
    out << blob;
  }
  TZRCrypKey pair;
  const TOutcome r = Checked(AIn, "LoadRSAKeyPair", how == 0 ? TExpect::Takes : how == 2 ? TExpect::Either : TExpect::Refuses,
                             nothing, [&] { pair = LoadRSAKeyPair(file.string()); });
  std::filesystem::remove(file);
  if (r.Raised) return;
  const TZRCrypKey &process = big ? RSAKeyPair2048() : RSAKeyPair1024();
  if (how == 0) CALLFUZZ_RULE(pair.FPrivate == process.FPrivate && pair.FPublic == process.FPublic,
                              "a key file loads another key than the process read from it");
  CALLFUZZ_RULE(!pair.IsEmpty() && TZRRSA(pair.FPublic).KeyBits() == (big ? 2048 : 1024), "a loaded pair's size");
  CALLFUZZ_RULE(TZRRSA(pair.FPrivate).PublicKey() == pair.FPublic, "a loaded pair's halves differ");
  pair.Clear();
  CALLFUZZ_RULE(pair.IsEmpty() && pair.FPrivate.empty(), "a cleared pair still holds a key");
}

TKeyPair MakePair() {
  TZRRSA rsa(false);
  return {rsa.PublicKey(), rsa.PrivateKey(), rsa.KeyBits()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  OnlyNewMayFail(); // the cryptography library's numbers do not all survive a failed malloc
  char pattern[] = "/tmp/korvane-crypto-calls-XXXXXX";
  if (!mkdtemp(pattern)) Violation(__FILE__, __LINE__, "no scratch folder");
  gDir = pattern;
  gKeyDir = gDir / "keys";
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  });
  // The process reads its key files from the folder the program writes them to.
  setenv(KeyFolderVariable, gKeyDir.c_str(), 1);
  GenerateKeyFiles(gKeyDir.string());
  bool again = false;
  try {
    GenerateKeyFiles(gKeyDir.string());
  } catch (const ECryptException &) {
    again = true;
  }
  CALLFUZZ_RULE(again, "key files were made over ones that exist");
  CALLFUZZ_RULE(!RSAKeyPair1024().IsEmpty() && !RSAKeyPair2048().IsEmpty(), "the process read no key files");
  gPairA = MakePair();
  gPairB = MakePair();
  {
    TZRRSA global(true);
    gGlobalPublic = global.PublicKey();
    gGlobalBits = global.KeyBits();
  }
  // A key smaller than a session key needs, made by the library itself.
  register_prng(&sprng_desc);
  rsa_key small{};
  if (rsa_make_key(nullptr, find_prng("sprng"), 64, 65537, &small) != CRYPT_OK)
    Violation(__FILE__, __LINE__, "no small key");
  gSmall.Public.resize(1024);
  unsigned long len = gSmall.Public.size();
  rsa_export(gSmall.Public.data(), &len, PK_PUBLIC, &small);
  gSmall.Public.resize(len);
  rsa_free(&small);
  register_hash(&sha1_desc);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  TChoices in(AData, ASize);
  TWorld W;
  int steps = 0;
  while (in.More() && steps++ < 60) {
    const int unit = in.Pick(8);
    if (unit < 3) EncryptorCall(in, W);
    else if (unit < 6) DecryptorCall(in, W);
    else if (unit < 7) PrimitiveCall(in);
    else KeyFileCall(in);
  }
  return 0;
}
