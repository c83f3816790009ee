// The classic calls over libtomcrypt 1.18 with libtommath. Where 1.18 differs from the classic interface,
// this layer absorbs it: the SOBER-128 keystream comes from the stream cipher (the 1.18 generator keys
// differently and overwrites its buffer), the key-type values of rsa_export are swapped, rsa_decrypt_key
// and rsa_verify_hash take no generator, lengths are unsigned long, the system generator has a fall-back
// that is no operating-system generator (so the one registered here reads getrandom), and the library's
// argument checks abort the process, so every argument is checked here first.
#include "platform/ankrel/Ankrel2.h"

#include <sys/random.h>
#include <tomcrypt.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

// The library's own names for the padded RSA calls are macros; this layer defines functions of those names.
#undef rsa_encrypt_key
#undef rsa_decrypt_key
#undef rsa_sign_hash
#undef rsa_verify_hash

namespace ankrel {

static_assert(sizeof(sober128_state) <= sizeof(TPrngState::Cipher) &&
              alignof(sober128_state) <= alignof(TPrngState));
static_assert(sizeof(hmac_state) <= sizeof(THmacState) && alignof(hmac_state) <= alignof(THmacState));
static_assert(sizeof(rsa_key) <= sizeof(TRSAKey) && alignof(rsa_key) <= alignof(TRSAKey));

namespace {

sober128_state *Stream(TPrngState *p) { return std::launder(reinterpret_cast<sober128_state *>(p->Cipher)); }
hmac_state *Hmac(THmacState *h) { return std::launder(reinterpret_cast<hmac_state *>(h->Opaque)); }
rsa_key *Rsa(TRSAKey *k) { return std::launder(reinterpret_cast<rsa_key *>(k->Opaque)); }

// The number provider must be in place before any RSA call; without it the library aborts.
void EnsureMath() {
  static std::once_flag once;
  std::call_once(once, [] { ltc_mp = ltm_desc; });
}

std::mutex &RegisterLock() {
  static std::mutex m;
  return m;
}

int RegisterHashDesc(const ltc_hash_descriptor *d) {
  EnsureMath();
  std::lock_guard<std::mutex> g(RegisterLock());
  return register_hash(d);
}

int RegisterPrngDesc(const ltc_prng_descriptor *d) {
  EnsureMath();
  std::lock_guard<std::mutex> g(RegisterLock());
  return register_prng(d);
}

// The operating system's generator, read with getrandom: it needs no open file, and a failure gives a
// short count instead of bytes of another origin. The library's own system generator falls back to a
// clock-sampling source when it cannot open the random device (at the file-handle limit, for instance),
// which either spins without end or hands out guessable bytes as if they were random.
unsigned long OsRandomRead(unsigned char *out, unsigned long outlen, prng_state * /*prng*/) noexcept {
  unsigned long done = 0;
  while (done < outlen) {
    const ssize_t n = getrandom(out + done, outlen - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<unsigned long>(n);
  }
  return done;
}

// The system generator as the RSA calls reach it through its index: the library's descriptor with the
// read above.
const ltc_prng_descriptor *OsPrngDesc() {
  static const ltc_prng_descriptor desc = [] {
    ltc_prng_descriptor d = sprng_desc;
    d.read = &OsRandomRead;
    return d;
  }();
  return &desc;
}

// A record that holds no numbers (never made, imported or already freed) must not reach the library.
bool HasNumbers(TRSAKey *key) { return Rsa(key)->N != nullptr && Rsa(key)->e != nullptr; }

// Copies a produced length back into the caller's 32-bit variable.
void StoreLength(uint32_t *ADest, unsigned long AValue) {
  *ADest = AValue > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(AValue);
}

} // namespace

int RegisterMD5() { return RegisterHashDesc(&md5_desc); }
int RegisterSha1() { return RegisterHashDesc(&sha1_desc); }
int RegisterSprng() { return RegisterPrngDesc(OsPrngDesc()); }
int RegisterRmd160() { return RegisterHashDesc(&rmd160_desc); }
int RegisterSober128() { return RegisterPrngDesc(&sober128_desc); }

// ---- Keystream generator ----------------------------------------------------------------------------------

int sober128_start(TPrngState *prng) {
  if (!prng) return CRYPT_INVALID_ARG;
  std::memset(prng, 0, sizeof(*prng));
  prng->flag = 1;
  return CRYPT_OK;
}

int sober128_add_entropy(const uint8_t *in, uint32_t inlen, TPrngState *prng) {
  if (!prng || !in || inlen == 0) return CRYPT_INVALID_ARG;
  if (prng->flag == 1) {
    int err = sober128_stream_setup(Stream(prng), in, inlen);
    if (err != ::CRYPT_OK) return err;
    prng->flag = 0;
    prng->setkey = 1;
    return CRYPT_OK;
  }
  // Entropy after the key is an initialisation vector on top of it.
  if (prng->setkey != 1) return CRYPT_INVALID_ARG;
  return sober128_stream_setiv(Stream(prng), in, inlen);
}

int sober128_ready(TPrngState *prng) {
  if (!prng || prng->setkey != 1) return CRYPT_INVALID_ARG;
  return CRYPT_OK;
}

uint32_t sober128_read(uint8_t *out, uint32_t outlen, TPrngState *prng) {
  if (!prng || prng->setkey != 1 || outlen == 0 || !out) return 0;
  if (sober128_stream_crypt(Stream(prng), out, outlen, out) != ::CRYPT_OK) return 0;
  return outlen;
}

// ---- System random source ---------------------------------------------------------------------------------

uint32_t sprng_read(uint8_t *out, uint32_t outlen, void * /*prng*/) {
  if (!out || outlen == 0) return 0;
  unsigned long n = OsRandomRead(out, outlen, nullptr);
  return n > outlen ? outlen : static_cast<uint32_t>(n);
}

// ---- HMAC -------------------------------------------------------------------------------------------------

int hmac_init(THmacState *hmac, int hash, const uint8_t *key, uint32_t keylen) {
  if (!hmac || !key || keylen == 0) return CRYPT_INVALID_ARG;
  std::memset(hmac, 0, sizeof(*hmac));
  int err = ::hmac_init(Hmac(hmac), hash, key, keylen);
  // A failed start has released its key copy (or never made one) but leaves the pointer behind.
  if (err != ::CRYPT_OK) Hmac(hmac)->key = nullptr;
  return err;
}

int hmac_process(THmacState *hmac, const uint8_t *in, uint32_t inlen) {
  if (!hmac || Hmac(hmac)->key == nullptr) return CRYPT_INVALID_ARG;
  if (inlen == 0) return CRYPT_OK;
  if (!in) return CRYPT_INVALID_ARG;
  return ::hmac_process(Hmac(hmac), in, inlen);
}

int hmac_done(THmacState *hmac, uint8_t *out, uint32_t *outlen) {
  // A state that was never started (or is already finished) has no key to finish with.
  if (!hmac || Hmac(hmac)->key == nullptr || !out || !outlen || *outlen == 0) return CRYPT_INVALID_ARG;
  if (hash_is_valid(Hmac(hmac)->hash) != ::CRYPT_OK) return CRYPT_INVALID_ARG;
  unsigned long len = *outlen;
  int err = ::hmac_done(Hmac(hmac), out, &len);
  // Past the hash check the library releases the key copy on every path but a failed allocation; the
  // pointer is cleared so that the state cannot be finished twice.
  if (err != ::CRYPT_MEM) Hmac(hmac)->key = nullptr;
  StoreLength(outlen, len);
  return err;
}

// ---- RSA --------------------------------------------------------------------------------------------------

int rsa_make_key(void * /*prng*/, int wprng, int size, int32_t e, TRSAKey *key) {
  if (!key) return CRYPT_INVALID_ARG;
  EnsureMath();
  // The system generator reads no state, but the library wants a real one to pass along.
  auto state = std::make_unique<prng_state>();
  std::memset(key, 0, sizeof(*key));
  return ::rsa_make_key(state.get(), wprng, size, e, Rsa(key));
}

int rsa_export(uint8_t *out, uint32_t *outlen, int type, TRSAKey *key) {
  if (!out || !outlen || !key || *outlen == 0) return CRYPT_INVALID_ARG;
  if (!HasNumbers(key)) return CRYPT_INVALID_ARG;
  int libType;
  if (type == PK_PUBLIC)
    libType = ::PK_PUBLIC;
  else if (type == PK_PRIVATE)
    libType = ::PK_PRIVATE;
  else
    return CRYPT_INVALID_ARG;
  EnsureMath();
  unsigned long len = *outlen;
  int err = ::rsa_export(out, &len, libType, Rsa(key));
  StoreLength(outlen, len);
  return err;
}

int rsa_import(const uint8_t *in, uint32_t inlen, TRSAKey *key) {
  if (!in || inlen == 0 || !key) return CRYPT_INVALID_ARG;
  EnsureMath();
  std::memset(key, 0, sizeof(*key));
  // On failure the library releases whatever it had read, so the record is left empty.
  return ::rsa_import(in, inlen, Rsa(key));
}

void rsa_free(TRSAKey *key) {
  if (!key) return;
  EnsureMath();
  ::rsa_free(Rsa(key));
}

int rsa_modulus_bits(TRSAKey *key) {
  if (!key || !HasNumbers(key)) return 0;
  EnsureMath();
  return ltc_mp.count_bits(Rsa(key)->N);
}

int rsa_encrypt_key(const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t *outlen, const uint8_t *lparam,
                    uint32_t lparamlen, void * /*prng*/, int prng_idx, int hash_idx, TRSAKey *key) {
  if (!in || inlen == 0 || !out || !outlen || *outlen == 0 || !key || (!lparam && lparamlen != 0))
    return CRYPT_INVALID_ARG;
  if (!HasNumbers(key)) return CRYPT_INVALID_ARG;
  EnsureMath();
  auto state = std::make_unique<prng_state>();
  unsigned long len = *outlen;
  int err = rsa_encrypt_key_ex(in, inlen, out, &len, lparam, lparamlen, state.get(), prng_idx, hash_idx,
                               LTC_PKCS_1_OAEP, Rsa(key));
  StoreLength(outlen, len);
  return err;
}

int rsa_decrypt_key(const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t *outlen, const uint8_t *lparam,
                    uint32_t lparamlen, void * /*prng*/, int /*prng_idx*/, int hash_idx, int *stat,
                    TRSAKey *key) {
  if (stat) *stat = 0;
  if (!in || inlen == 0 || !out || !outlen || *outlen == 0 || !stat || !key || (!lparam && lparamlen != 0))
    return CRYPT_INVALID_ARG;
  if (!HasNumbers(key)) return CRYPT_INVALID_ARG;
  EnsureMath();
  unsigned long len = *outlen;
  int err = rsa_decrypt_key_ex(in, inlen, out, &len, lparam, lparamlen, hash_idx, LTC_PKCS_1_OAEP, stat,
                               Rsa(key));
  StoreLength(outlen, len);
  return err;
}

int rsa_sign_hash(const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t *outlen, void * /*prng*/,
                  int prng_idx, int hash_idx, uint32_t saltlen, TRSAKey *key) {
  if (!in || inlen == 0 || !out || !outlen || *outlen == 0 || !key) return CRYPT_INVALID_ARG;
  if (!HasNumbers(key)) return CRYPT_INVALID_ARG;
  EnsureMath();
  auto state = std::make_unique<prng_state>();
  unsigned long len = *outlen;
  int err = rsa_sign_hash_ex(in, inlen, out, &len, LTC_PKCS_1_PSS, state.get(), prng_idx, hash_idx, saltlen,
                             Rsa(key));
  StoreLength(outlen, len);
  return err;
}

int rsa_verify_hash(const uint8_t *sig, uint32_t siglen, const uint8_t *hash, uint32_t hashlen, void * /*prng*/,
                    int /*prng_idx*/, int hash_idx, uint32_t saltlen, int *stat, TRSAKey *key) {
  if (stat) *stat = 0;
  if (!sig || siglen == 0 || !hash || hashlen == 0 || !stat || !key) return CRYPT_INVALID_ARG;
  if (!HasNumbers(key)) return CRYPT_INVALID_ARG;
  EnsureMath();
  return rsa_verify_hash_ex(sig, siglen, hash, hashlen, LTC_PKCS_1_PSS, hash_idx, saltlen, stat, Rsa(key));
}

} // namespace ankrel
