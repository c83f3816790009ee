// A little-endian buffer of OSD layer records, shared by the recording generator and the tests that build
// layer streams by hand.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace osdbuffer {

struct TBuf {
  std::vector<uint8_t> B;
  TBuf &W(uint16_t v) {
    B.push_back(uint8_t(v));
    B.push_back(uint8_t(v >> 8));
    return *this;
  }
  TBuf &C(uint32_t v) {
    for (int i = 0; i < 4; ++i) B.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  TBuf &Byte(uint8_t v) {
    B.push_back(v);
    return *this;
  }
  TBuf &Bytes(int n, uint8_t v = 0) {
    B.insert(B.end(), size_t(n), v);
    return *this;
  }
  TBuf &Text(const std::string &s) {
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
  // A colour in the form of record type AType: a code byte for odd types, ARGB otherwise.
  TBuf &Colour(int AType, uint32_t AARGB, uint8_t ACode) { return AType & 1 ? Byte(ACode) : C(AARGB); }
};

} // namespace osdbuffer
