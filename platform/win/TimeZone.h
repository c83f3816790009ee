// The current time zone's yearly rule, in the form of the Windows time-zone record, read on Linux from
// the zone data: the POSIX TZ string at the end of the compiled zone file named by TZ (or of the system's
// local-time link), or a TZ value that is itself a POSIX string.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

// How a rule names its day.
enum TTimeZoneRuleDayKind : uint8_t {
  rdWeekdayOfMonth = 0, // the wDay-th (5 = last) wDayOfWeek of wMonth
  rdJulianDay = 1,      // day wDay of the year, 1..365, February 29 never counted
  rdDayOfYear = 2,      // day wDay of the year counted from 0, February 29 counted
};

// One yearly transition, as the Windows record's SYSTEMTIME rule, at a wall-clock time. wHour is signed:
// zone data may put a transition at -1:00 or at 26:00 of its day (hours from -167 to 167); minutes,
// seconds and milliseconds are always 0..59 / 0..999 and add to the (possibly negative) hour.
struct TTimeZoneRuleDate {
  WORD wYear = 0;
  WORD wMonth = 0;     // 1..12; 0 in the standard date marks a zone without daylight saving
  WORD wDayOfWeek = 0; // 0 = Sunday
  WORD wDay = 0;
  int16_t wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
  TTimeZoneRuleDayKind Kind = rdWeekdayOfMonth;

  // The time of day in milliseconds (negative or beyond one day for the extended hours).
  int64_t TimeOfDayMs() const {
    return int64_t(wHour) * 3600000 + int64_t(wMinute) * 60000 + int64_t(wSecond) * 1000 + wMilliseconds;
  }
  friend bool operator==(const TTimeZoneRuleDate &, const TTimeZoneRuleDate &) = default;
};

// The zone's rule with the Windows record's fields. Biases in minutes: UTC = local time + Bias (+
// StandardBias in standard time, + DaylightBias in daylight time). The daylight date is given in standard
// wall-clock time, the standard date in daylight wall-clock time.
struct TTimeZoneRule {
  LONG Bias = 0;
  std::string StandardName;
  TTimeZoneRuleDate StandardDate;
  LONG StandardBias = 0;
  std::string DaylightName;
  TTimeZoneRuleDate DaylightDate;
  LONG DaylightBias = 0;
  // Set for rules read from zone data, whose transition hours may lie outside 0..23; rules in the Windows
  // record's own range leave it false.
  bool ExtendedHours = false;
  friend bool operator==(const TTimeZoneRule &, const TTimeZoneRule &) = default;
};

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

// The current zone's rule (UTC when nothing can be read). Answers TIME_ZONE_ID_UNKNOWN for a zone without
// daylight saving and TIME_ZONE_ID_STANDARD otherwise (the daylight state of this instant is not looked up).
DWORD GetTimeZoneInformation(TTimeZoneRule *ARule);

// ---- The zone-data readers (outside input: every malformed text or file is refused, never trusted) ----

// A POSIX TZ string "std offset [dst [offset] [,start[/time],end[/time]]]", offsets in seconds that are
// added to local time to give UTC (so east of Greenwich is negative).
struct TPosixTZDate {
  TTimeZoneRuleDayKind Kind = rdWeekdayOfMonth;
  int32_t Month = 0; // 1..12 (month form)
  int32_t Week = 0;  // 1..5, 5 = last (month form)
  int32_t Day = 0;   // weekday 0..6 (month form), 1..365 (Julian), 0..365 (day of year)
  int32_t Time = 7200; // seconds after the day's midnight, -167 h .. +167 h
  friend bool operator==(const TPosixTZDate &, const TPosixTZDate &) = default;
};
struct TPosixTZ {
  std::string StdName;
  int32_t StdOffset = 0;
  bool HasDst = false;
  std::string DstName;
  int32_t DstOffset = 0;
  TPosixTZDate Start; // daylight time begins (standard wall-clock time)
  TPosixTZDate End;   // standard time begins (daylight wall-clock time)
};
// Nullopt for anything that is not a complete POSIX TZ string. Without rules a zone with daylight time
// takes the rules M3.2.0 and M11.1.0.
std::optional<TPosixTZ> ParsePosixTZ(std::string_view AText);
// The rule record of a parsed string (biases rounded toward zero to whole minutes).
TTimeZoneRule PosixTZToTimeZoneRule(const TPosixTZ &ATZ);

// What a compiled zone file (TZif) says about the present and the future: the footer's POSIX TZ string
// when the file has one, and the offset of the last transition (the fall-back for files without it).
struct TZoneFileInfo {
  std::string Footer;        // empty when the file has none
  int32_t LastUtcOffset = 0; // seconds east of UTC
  bool LastIsDst = false;
  std::string LastName;
};
std::optional<TZoneFileInfo> ParseZoneFile(const uint8_t *AData, size_t ASize);

// The rule for a TZ value as the C library reads it: nullptr (unset) means the system's local-time link,
// "" means UTC, ":name" a zone file, anything else a zone file if there is one, else a POSIX string.
// Zone names are looked up under TZDIR (default /usr/share/zoneinfo).
TTimeZoneRule ReadTimeZoneRule(const char *ATZ);
