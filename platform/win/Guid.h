// TGUID: the 16-byte interface and class identifier, with a compile-time parser for the registry text
// form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  friend constexpr bool operator==(const TGUID &a, const TGUID &b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const TGUID &a, const TGUID &b) {
    if (a.D1 != b.D1) return a.D1 < b.D1;
    if (a.D2 != b.D2) return a.D2 < b.D2;
    if (a.D3 != b.D3) return a.D3 < b.D3;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return a.D4[i] < b.D4[i];
    return false;
  }
  constexpr bool IsEmpty() const { return *this == TGUID{}; }

  // Parses the 38-character braced form; nullopt for anything else.
  static constexpr std::optional<TGUID> TryParse(std::string_view s) {
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' ||
        s[24] != '-')
      return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    bool ok = true;
    auto field = [&](size_t pos, size_t n) -> uint64_t {
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) {
        int h = hex(s[pos + i]);
        if (h < 0) ok = false;
        v = (v << 4) | static_cast<uint64_t>(h < 0 ? 0 : h);
      }
      return v;
    };
    TGUID g;
    g.D1 = static_cast<uint32_t>(field(1, 8));
    g.D2 = static_cast<uint16_t>(field(10, 4));
    g.D3 = static_cast<uint16_t>(field(15, 4));
    g.D4[0] = static_cast<uint8_t>(field(20, 2));
    g.D4[1] = static_cast<uint8_t>(field(22, 2));
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(field(25 + 2 * i, 2));
    if (!ok) return std::nullopt;
    return g;
  }

  // For literals in code: a malformed literal fails to compile when used in a constant expression.
  static consteval TGUID Parse(std::string_view s) {
    auto g = TryParse(s);
    if (!g) throw "malformed GUID literal";
    return *g;
  }

  // The 38-character upper-case braced form.
  std::string ToString() const;

  // Byte layout of the binary forms: D1, D2, D3 little-endian, then D4.
  void ToBytes(uint8_t out[16]) const;
  static TGUID FromBytes(const uint8_t in[16]);
};

constexpr TGUID GUID_NULL{};
using GUID = TGUID;
using IID = TGUID;
using REFIID = const TGUID &;
