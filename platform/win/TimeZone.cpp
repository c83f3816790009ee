#include "platform/win/TimeZone.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// ---- POSIX TZ strings -------------------------------------------------------------------------------------

class TZScanner {
public:
  explicit TZScanner(std::string_view s) : FText(s) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
  bool Take(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++FPos;
    return true;
  }

  // A zone abbreviation: three or more letters, or "<...>" with letters, digits, '+' and '-'.
  bool Name(std::string &AOut) {
    AOut.clear();
    if (Take('<')) {
      while (!AtEnd() && Peek() != '>') {
        char c = Peek();
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-') return false;
        AOut += c;
        ++FPos;
      }
      if (!Take('>')) return false;
    } else {
      while (IsAlpha(Peek())) AOut += FText[FPos++];
    }
    return AOut.size() >= 3;
  }

  // Digits of a number up to AMax; false when there is none or it is larger.
  bool Number(int32_t AMax, int32_t &AOut) {
    if (!IsDigit(Peek())) return false;
    int64_t v = 0;
    while (IsDigit(Peek())) {
      v = v * 10 + (FText[FPos++] - '0');
      if (v > AMax) return false;
    }
    AOut = static_cast<int32_t>(v);
    return true;
  }

  // [+|-]hh[:mm[:ss]] in seconds, hours up to AMaxHours.
  bool Duration(int32_t AMaxHours, int32_t &AOut) {
    int32_t sign = 1;
    if (Take('-')) sign = -1;
    else Take('+');
    int32_t h = 0, m = 0, s = 0;
    if (!Number(AMaxHours, h)) return false;
    if (Take(':')) {
      if (!Number(59, m)) return false;
      if (Take(':') && !Number(59, s)) return false;
    }
    AOut = sign * (h * 3600 + m * 60 + s);
    return true;
  }

  // Jn | n | Mm.w.d, then an optional /time.
  bool Date(TPosixTZDate &AOut) {
    AOut = TPosixTZDate{};
    if (Take('J')) {
      AOut.Kind = rdJulianDay;
      if (!Number(365, AOut.Day) || AOut.Day < 1) return false;
    } else if (Take('M')) {
      AOut.Kind = rdWeekdayOfMonth;
      if (!Number(12, AOut.Month) || AOut.Month < 1 || !Take('.')) return false;
      if (!Number(5, AOut.Week) || AOut.Week < 1 || !Take('.')) return false;
      if (!Number(6, AOut.Day)) return false;
    } else {
      AOut.Kind = rdDayOfYear;
      if (!Number(365, AOut.Day)) return false;
    }
    if (Take('/') && !Duration(167, AOut.Time)) return false;
    return true;
  }

private:
  static bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view FText;
  size_t FPos = 0;
};

TTimeZoneRuleDate RuleDateOf(const TPosixTZDate &D) {
  TTimeZoneRuleDate r;
  r.Kind = D.Kind;
  switch (D.Kind) {
  case rdWeekdayOfMonth:
    r.wMonth = static_cast<WORD>(D.Month);
    r.wDay = static_cast<WORD>(D.Week);
    r.wDayOfWeek = static_cast<WORD>(D.Day);
    break;
  case rdJulianDay:
  case rdDayOfYear:
    // The day count starts in January; a month that is not 0 also keeps the zone's daylight saving on.
    r.wMonth = 1;
    r.wDay = static_cast<WORD>(D.Day);
    break;
  }
  // Floor division keeps minutes and seconds non-negative for negative times (-1:30 is -2 h + 30 min).
  int32_t t = D.Time;
  int32_t h = t >= 0 ? t / 3600 : -((-t + 3599) / 3600);
  int32_t rest = t - h * 3600;
  r.wHour = static_cast<int16_t>(h);
  r.wMinute = static_cast<WORD>(rest / 60);
  r.wSecond = static_cast<WORD>(rest % 60);
  return r;
}

// ---- Compiled zone files ------------------------------------------------------------------------------------

uint32_t BE32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct TZifHeader {
  char Version = 0;
  uint32_t IsUtCnt = 0, IsStdCnt = 0, LeapCnt = 0, TimeCnt = 0, TypeCnt = 0, CharCnt = 0;
};

constexpr size_t kTZifHeaderSize = 44;

bool ReadHeader(const uint8_t *p, size_t ALeft, TZifHeader &H) {
  if (ALeft < kTZifHeaderSize || std::memcmp(p, "TZif", 4) != 0) return false;
  H.Version = static_cast<char>(p[4]);
  H.IsUtCnt = BE32(p + 20);
  H.IsStdCnt = BE32(p + 24);
  H.LeapCnt = BE32(p + 28);
  H.TimeCnt = BE32(p + 32);
  H.TypeCnt = BE32(p + 36);
  H.CharCnt = BE32(p + 40);
  return true;
}

// The counts of a block whose types are read (a skipped block needs only its size).
bool CountsValid(const TZifHeader &H) {
  if (H.TypeCnt == 0 || H.TypeCnt > 256 || H.CharCnt == 0) return false;
  return (H.IsUtCnt == 0 || H.IsUtCnt == H.TypeCnt) && (H.IsStdCnt == 0 || H.IsStdCnt == H.TypeCnt);
}

// Size of the data block after a header, in 64-bit arithmetic so that no count can wrap it.
uint64_t BlockSize(const TZifHeader &H, unsigned ATimeSize) {
  return uint64_t(H.TimeCnt) * ATimeSize + H.TimeCnt + uint64_t(H.TypeCnt) * 6 + H.CharCnt +
         uint64_t(H.LeapCnt) * (ATimeSize + 4) + H.IsStdCnt + H.IsUtCnt;
}

// Fills the last transition's type from a data block that is known to be complete.
bool ReadLastType(const uint8_t *ABlock, const TZifHeader &H, unsigned ATimeSize, TZoneFileInfo &AOut) {
  if (!CountsValid(H)) return false;
  const uint8_t *types = ABlock + uint64_t(H.TimeCnt) * ATimeSize;
  const uint8_t *infos = types + H.TimeCnt;
  const uint8_t *chars = infos + uint64_t(H.TypeCnt) * 6;
  uint32_t type = H.TimeCnt > 0 ? types[H.TimeCnt - 1] : 0;
  for (uint32_t i = 0; i < H.TimeCnt; ++i)
    if (types[i] >= H.TypeCnt) return false;
  const uint8_t *info = infos + type * 6;
  AOut.LastUtcOffset = static_cast<int32_t>(BE32(info));
  AOut.LastIsDst = info[4] != 0;
  uint8_t idx = info[5];
  if (idx >= H.CharCnt) return false;
  size_t len = 0;
  while (idx + len < H.CharCnt && chars[idx + len] != 0) ++len;
  AOut.LastName.assign(reinterpret_cast<const char *>(chars + idx), len);
  return true;
}

std::optional<std::vector<uint8_t>> ReadSmallFile(const std::string &APath) {
  // Compiled zone files are a few kilobytes; anything far larger is not one.
  constexpr std::streamoff kMax = 1 << 20;
  std::ifstream in(APath, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || size > kMax) return std::nullopt;
  in.seekg(0, std::ios::beg);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char *>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

TTimeZoneRule UtcRule() {
  TTimeZoneRule r;
  r.StandardName = "UTC";
  r.DaylightName = "UTC";
  return r;
}

// The rule of a zone file, or nullopt when the file cannot be read or is no zone file.
std::optional<TTimeZoneRule> RuleOfZoneFile(const std::string &APath) {
  auto bytes = ReadSmallFile(APath);
  if (!bytes) return std::nullopt;
  auto info = ParseZoneFile(bytes->data(), bytes->size());
  if (!info) return std::nullopt;
  if (!info->Footer.empty()) {
    if (auto tz = ParsePosixTZ(info->Footer)) return PosixTZToTimeZoneRule(*tz);
  }
  // No usable footer: the offset of the last transition, without daylight saving.
  TTimeZoneRule r;
  r.Bias = -info->LastUtcOffset / 60;
  r.StandardName = info->LastName;
  r.DaylightName = info->LastName;
  return r;
}

std::string ZoneDir() {
  const char *dir = std::getenv("TZDIR");
  return dir && *dir ? std::string(dir) : std::string("/usr/share/zoneinfo");
}

std::string ZonePath(std::string_view AName) {
  if (!AName.empty() && AName[0] == '/') return std::string(AName);
  return ZoneDir() + "/" + std::string(AName);
}

} // namespace

std::optional<TPosixTZ> ParsePosixTZ(std::string_view AText) {
  TZScanner s(AText);
  TPosixTZ tz;
  if (!s.Name(tz.StdName) || !s.Duration(24, tz.StdOffset)) return std::nullopt;
  if (s.AtEnd()) return tz;
  if (!s.Name(tz.DstName)) return std::nullopt;
  tz.HasDst = true;
  tz.DstOffset = tz.StdOffset - 3600;
  if (!s.AtEnd() && s.Peek() != ',' && !s.Duration(24, tz.DstOffset)) return std::nullopt;
  if (s.AtEnd()) {
    tz.Start = TPosixTZDate{rdWeekdayOfMonth, 3, 2, 0, 7200};
    tz.End = TPosixTZDate{rdWeekdayOfMonth, 11, 1, 0, 7200};
    return tz;
  }
  if (!s.Take(',') || !s.Date(tz.Start) || !s.Take(',') || !s.Date(tz.End) || !s.AtEnd()) return std::nullopt;
  return tz;
}

TTimeZoneRule PosixTZToTimeZoneRule(const TPosixTZ &ATZ) {
  TTimeZoneRule r;
  r.Bias = ATZ.StdOffset / 60;
  r.StandardName = ATZ.StdName;
  r.StandardBias = 0;
  r.ExtendedHours = true;
  if (!ATZ.HasDst) {
    r.DaylightName = ATZ.StdName;
    return r; // StandardDate.wMonth stays 0: no daylight saving
  }
  r.DaylightName = ATZ.DstName;
  r.DaylightBias = (ATZ.DstOffset - ATZ.StdOffset) / 60;
  r.DaylightDate = RuleDateOf(ATZ.Start);
  r.StandardDate = RuleDateOf(ATZ.End);
  return r;
}

std::optional<TZoneFileInfo> ParseZoneFile(const uint8_t *AData, size_t ASize) {
  TZifHeader h1;
  if (!AData || !ReadHeader(AData, ASize, h1)) return std::nullopt;
  uint64_t block1 = BlockSize(h1, 4);
  if (block1 > ASize - kTZifHeaderSize) return std::nullopt;
  TZoneFileInfo info;
  if (h1.Version == '\0') {
    // Version 1: 32-bit times and no footer.
    if (!ReadLastType(AData + kTZifHeaderSize, h1, 4, info)) return std::nullopt;
    return info;
  }
  size_t pos = kTZifHeaderSize + static_cast<size_t>(block1);
  TZifHeader h2;
  if (!ReadHeader(AData + pos, ASize - pos, h2)) return std::nullopt;
  pos += kTZifHeaderSize;
  uint64_t block2 = BlockSize(h2, 8);
  if (block2 > ASize - pos) return std::nullopt;
  if (!ReadLastType(AData + pos, h2, 8, info)) return std::nullopt;
  pos += static_cast<size_t>(block2);
  // The footer: newline, the TZ string (possibly empty), newline.
  if (pos >= ASize || AData[pos] != '\n') return std::nullopt;
  ++pos;
  size_t end = pos;
  while (end < ASize && AData[end] != '\n') {
    uint8_t c = AData[end];
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    ++end;
  }
  if (end >= ASize) return std::nullopt;
  info.Footer.assign(reinterpret_cast<const char *>(AData + pos), end - pos);
  return info;
}

TTimeZoneRule ReadTimeZoneRule(const char *ATZ) {
  if (!ATZ) {
    if (auto r = RuleOfZoneFile("/etc/localtime")) return *r;
    return UtcRule();
  }
  std::string_view tz(ATZ);
  if (tz.empty()) return UtcRule();
  if (tz[0] == ':') {
    tz.remove_prefix(1);
    if (tz.empty()) return UtcRule();
    if (auto r = RuleOfZoneFile(ZonePath(tz))) return *r;
    return UtcRule();
  }
  if (auto r = RuleOfZoneFile(ZonePath(tz))) return *r;
  if (auto p = ParsePosixTZ(tz)) return PosixTZToTimeZoneRule(*p);
  return UtcRule();
}

DWORD GetTimeZoneInformation(TTimeZoneRule *ARule) {
  if (!ARule) return TIME_ZONE_ID_INVALID;
  *ARule = ReadTimeZoneRule(std::getenv("TZ"));
  return ARule->StandardDate.wMonth == 0 ? TIME_ZONE_ID_UNKNOWN : TIME_ZONE_ID_STANDARD;
}
