// Keys of one test process: a fresh key folder with a new set of key files, made on first use (RSA key
// generation is slow, above all under sanitizers, so each process makes one set at most).
#pragma once
#include <string>

#include "runtime/Ankrel.h"
#include "runtime/ZRKeys.h"

struct TTestKeys {
  std::string Dir;
  TZRCrypKey Pair2048;
  TZRCrypKey Pair1024;
  std::string StreamKey;
};
const TTestKeys &TestKeys();

// A new empty folder under the temporary folder, removed at process exit.
std::string MakeTempFolder();

// Hex text of bytes, for readable comparisons.
std::string ToHex(const uint8_t *AData, size_t ASize);
template <class C> std::string ToHex(const C &ABytes) {
  return ToHex(reinterpret_cast<const uint8_t *>(ABytes.data()), ABytes.size());
}

// Deterministic filler bytes.
TBytes PatternBytes(size_t ACount, uint8_t ASeed);
