// The cryptography library as the runtime calls it: registration of its algorithms, the SOBER-128
// keystream generator, the operating system's random source, HMAC and RSA. The calls keep the classic
// names and argument orders of the library's public interface: lengths are 32-bit, a length passed by
// pointer holds the buffer's capacity on entry and the produced length on return, and 0 is success.
//
// Every call checks its arguments first and answers CRYPT_INVALID_ARG for a missing buffer, key or
// state, or an empty input, where the library underneath would abort the process instead.
#pragma once
#include <cstdint>

namespace ankrel {

constexpr int CRYPT_OK = 0;
constexpr int CRYPT_INVALID_ARG = 16;

// Key types of rsa_export.
constexpr int PK_PUBLIC = 1;
constexpr int PK_PRIVATE = 0;

// The keystream generator: the library's register and the keying phase of the generator interface.
struct TPrngState {
  alignas(8) uint8_t Cipher[152]; // the SOBER-128 register as the library lays it out
  int32_t flag;                   // 1 from sober128_start until the key arrives
  int32_t setkey;                 // 1 once keyed
};

// An HMAC in progress, laid out by the library. Zero-filled before hmac_init.
struct THmacState {
  alignas(16) uint8_t Opaque[864];
};

// An RSA key record. It holds pointers to the key's numbers, so a copy of the record shares them: only
// one of the copies may be passed to rsa_free.
struct TRSAKey {
  alignas(8) uint8_t Opaque[72];
};

// Each registers one algorithm and returns its index (-1 when the table is full). Registering again
// returns the same index.
int RegisterMD5();
int RegisterSha1();
int RegisterSprng();
int RegisterRmd160();
int RegisterSober128();

// The keystream generator: start, then the first add_entropy keys it (a length that is a multiple of 4;
// a further add_entropy mixes in an initialisation vector), then ready. read combines the next outlen
// keystream bytes into out by exclusive or and returns outlen (0 for an unkeyed generator); successive
// reads continue the keystream.
int sober128_start(TPrngState *prng);
int sober128_add_entropy(const uint8_t *in, uint32_t inlen, TPrngState *prng);
int sober128_ready(TPrngState *prng);
uint32_t sober128_read(uint8_t *out, uint32_t outlen, TPrngState *prng);

// Random bytes from the operating system's generator; returns how many were written. prng is ignored.
uint32_t sprng_read(uint8_t *out, uint32_t outlen, void *prng);

// HMAC with the hash of the given index. hmac_init allocates; hmac_done releases what it allocated.
int hmac_init(THmacState *hmac, int hash, const uint8_t *key, uint32_t keylen);
int hmac_process(THmacState *hmac, const uint8_t *in, uint32_t inlen);
int hmac_done(THmacState *hmac, uint8_t *out, uint32_t *outlen);

// RSA. The generator state argument is ignored (the system generator keeps none); size is in bytes.
// Encryption uses OAEP padding and signatures PSS padding, each with the hash of hash_idx.
int rsa_make_key(void *prng, int wprng, int size, int32_t e, TRSAKey *key);
int rsa_export(uint8_t *out, uint32_t *outlen, int type, TRSAKey *key);
int rsa_import(const uint8_t *in, uint32_t inlen, TRSAKey *key);
void rsa_free(TRSAKey *key);
// The bit length of the key's modulus; 0 for a key record that holds no key.
int rsa_modulus_bits(TRSAKey *key);
int rsa_encrypt_key(const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t *outlen, const uint8_t *lparam,
                    uint32_t lparamlen, void *prng, int prng_idx, int hash_idx, TRSAKey *key);
// *stat is 1 when the padding checked out (0 with a wrong key).
int rsa_decrypt_key(const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t *outlen, const uint8_t *lparam,
                    uint32_t lparamlen, void *prng, int prng_idx, int hash_idx, int *stat, TRSAKey *key);
int rsa_sign_hash(const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t *outlen, void *prng, int prng_idx,
                  int hash_idx, uint32_t saltlen, TRSAKey *key);
// *stat is 1 when the signature is valid.
int rsa_verify_hash(const uint8_t *sig, uint32_t siglen, const uint8_t *hash, uint32_t hashlen, void *prng,
                    int prng_idx, int hash_idx, uint32_t saltlen, int *stat, TRSAKey *key);

} // namespace ankrel
