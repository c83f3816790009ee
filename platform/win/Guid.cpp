/*
 * Turns an identifier into braced text, and to and from its 16-byte form with shifts, so the bytes
 * do not depend on the machine's own byte order.
 */
#include "platform/win/Guid.h"

#include <cstdio>

std::string TGUID::ToString() const {
  // The text takes 38 characters and a terminator, 39 of the 40 bytes.
  char buf[40];
  snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
           D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return buf;
}

void TGUID::ToBytes(uint8_t out[16]) const {
  out[0] = static_cast<uint8_t>(D1);
  out[1] = static_cast<uint8_t>(D1 >> 8);
  out[2] = static_cast<uint8_t>(D1 >> 16);
  out[3] = static_cast<uint8_t>(D1 >> 24);
  out[4] = static_cast<uint8_t>(D2);
  out[5] = static_cast<uint8_t>(D2 >> 8);
  out[6] = static_cast<uint8_t>(D3);
  out[7] = static_cast<uint8_t>(D3 >> 8);
  for (int i = 0; i < 8; ++i) out[8 + i] = D4[i];
}

TGUID TGUID::FromBytes(const uint8_t in[16]) {
  TGUID g;
  // Widened before the shift: a plain int moved up by 24 could reach its sign bit.
  g.D1 = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
  g.D2 = static_cast<uint16_t>(in[4] | in[5] << 8);
  g.D3 = static_cast<uint16_t>(in[6] | in[7] << 8);
  for (int i = 0; i < 8; ++i) g.D4[i] = in[8 + i];
  return g;
}
