// The system's time stamp: milliseconds since 1601-01-01 00:00 UTC, its conversions to file times, local
// date-times and text, the process-wide clocks, and the bias of the current time zone at any instant,
// following the zone's yearly daylight-saving rule.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/SysUtils.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/TimeZone.h"
#include "runtime/ZRSyncObjs.h"

// Milliseconds since 1601-01-01 00:00:00.000 UTC. The Int64 minimum and maximum mark an open lower and
// upper bound, 0 a missing time.
using TUTCTime = int64_t;
// Days since 1899-12-30 00:00, the time of day as the fraction.
using TDateTime = double;

constexpr TUTCTime UTCTimeMin = INT64_MIN;
constexpr TUTCTime UTCTimeMax = INT64_MAX;
// Days between 1601-01-01 and 1899-12-30.
constexpr int64_t DateTimeFileTimeDays = 109205;
constexpr int64_t FileTimesPerDay = 864000000000;

class EUTCTimeException : public Exception {
public:
  using Exception::Exception;
  const char *ClassName() const noexcept override { return "EUTCTimeException"; }
};

// "Invalid year %d": a bias lookup that needs a year outside 1899..2101.
class EUTCTimeInvalidYear : public EUTCTimeException {
public:
  explicit EUTCTimeInvalidYear(int32_t AYear);
  const char *ClassName() const noexcept override { return "EUTCTimeInvalidYear"; }
  int32_t Year() const noexcept { return FYear; }

private:
  int32_t FYear;
};

// "Invalid UTCTime %d": a time that cannot be converted to local time.
class EUTCTimeInvalidUTCTime : public EUTCTimeException {
public:
  explicit EUTCTimeInvalidUTCTime(TUTCTime AUTCTime);
  const char *ClassName() const noexcept override { return "EUTCTimeInvalidUTCTime"; }
  TUTCTime UTCTime() const noexcept { return FUTCTime; }

private:
  TUTCTime FUTCTime;
};

// The bias of the current time zone at any instant. The zone's transitions are kept in tables that begin
// with the year the object was made and grow by a year at a time, within 1899..2101, as lookups need them.
class TTimeZoneUTCBias {
public:
  // Transitions in three forms; entry k of each array of one direction is the same transition. Future
  // ascends from the daylight start of the first year, Past descends from the transition before it.
  struct TUTCTimes {
    std::vector<TUTCTime> Future, Past;
  };
  struct TLocalTimes {
    std::vector<TDateTime> Future, Past;
  };
  struct TLocalFileTimes {
    std::vector<int64_t> Future, Past;
  };

  // The current zone of the platform, tables starting with this year.
  TTimeZoneUTCBias();
  // A given rule, tables starting with AYear (kept within 1900..2100).
  TTimeZoneUTCBias(const TTimeZoneRule &AZone, int32_t AYear);
  TTimeZoneUTCBias(const TTimeZoneUTCBias &) = delete;
  TTimeZoneUTCBias &operator=(const TTimeZoneUTCBias &) = delete;
  ~TTimeZoneUTCBias();

  // Milliseconds to subtract from a UTC time to get local time, at a UTC time. Raises EUTCTimeInvalidYear
  // when the zone has daylight saving and the instant lies outside 1899..2101.
  int64_t GetTimeZoneUTCBias(TUTCTime AUTCTime);
  // The bias in force at a local date-time. A local time in the hour repeated after the standard start
  // counts as daylight time; one in the hour skipped at the daylight start counts as daylight time.
  int64_t GetTimeZoneUTCBias(TDateTime ALocalTime);
  // The bias in force at a local file time (as the local date-time form).
  int64_t GetTimeZoneUTCBias(const FILETIME &ALocalFileTime);

  // The rule in use (its standard month is 0 when the zone has no usable daylight-saving rule).
  const TTimeZoneRule &TimeZone() const { return FTimeZone; }
  // The years the tables cover now.
  int32_t FutureYear();
  int32_t PastYear();

private:
  struct TTransition {
    TUTCTime UTC;
    TDateTime Local;
    int64_t LocalFileTime;
  };
  void ReadTimeZone(const TTimeZoneRule &AZone, int32_t AYear);
  TTransition RuleTransition(const TTimeZoneRuleDate &ARule, int32_t AYear, int64_t AUTCBias) const;
  void YearTransitions(int32_t AYear, TTransition &AStandard, TTransition &ADaylight) const;
  void ReserveYear(bool AFuture);
  void Append(bool AFuture, const TTransition &A);
  void ExtendFuture();
  void ExtendPast();
  template <class T> int64_t Lookup(T ATime, std::vector<T> &AFuture, std::vector<T> &APast);

  TCriticalSection FLock;
  TTimeZoneRule FTimeZone;
  int64_t FUTCBias = 0;
  int64_t FUTCStandardBias = 0;
  int64_t FUTCDayLightBias = 0;
  TUTCTimes FUTCTime;
  TLocalTimes FLocalTime;
  TLocalFileTimes FLocalFileTime;
  int32_t FFutureYear = 0;
  int32_t FPastYear = 0;
};

// The process-wide instance. Made by the unit's start-up, or on first use when nothing started the unit.
TTimeZoneUTCBias &TimeZoneUTCBias();

int64_t GetUTCTimeZoneBias(TUTCTime AUTCTime);
// (UTCTime - bias) x 10,000. Any failure of the lookup, and a time whose local file time does not fit in
// 64 bits, raises EUTCTimeInvalidUTCTime.
int64_t UTCTimeToLocalFileTime(TUTCTime AUTCTime);
// The local date-time of UTCTimeToLocalFileTime.
TDateTime UTCTimeToLocalDateTime(TUTCTime AUTCTime);
// Value x 10,000; a value whose file time does not fit in 64 bits raises EUTCTimeInvalidUTCTime.
int64_t MSecToFileTime(int64_t AValue);
// (FileTime + 5,000) div 10,000, truncated toward zero (exact for every 64-bit value).
int64_t FileTimeToMSec(int64_t AFileTime);
// Local file time <-> local date-time (a date-time beyond the 64-bit file times gives the nearest end, one
// that is not a number gives 0).
TDateTime LocalFileTimeToDateTime(int64_t ALocalFileTime);
int64_t DateTimeToLocalFileTime(TDateTime ADateTime);

// The system clock.
TUTCTime SystemUTCNow();
// A current time that does not run backwards after the system clock steps back by up to 15 minutes.
TUTCTime SmoothedUTCNow();
// Selects the clock that UTCNow reads.
void SelectUTCClock(bool ASmoothed);
TUTCTime UTCNow();

// "(MIN)", "(MAX)", "(0)", the local time as "yyyy.mm.dd. hh:nn:ss.zzz" (":" being the process's time
// separator), or "Invalid UTCTime: %d" when the time has no local form in the years 1..9999. Never raises.
std::string UTCTimeToStr(TUTCTime AUTCTime);

// Unit start-up and shut-down; counted, so only the first start and the last stop act.
void InitializeUTCTimeUnit();
void FinalizeUTCTimeUnit();

// Tests: replace the system clock (nullptr restores it) and the process-wide zone (answers the old one).
using TUTCClockSource = TUTCTime (*)();
void SetSystemUTCClockForTesting(TUTCClockSource ASource);
std::unique_ptr<TTimeZoneUTCBias> ReplaceTimeZoneUTCBiasForTesting(std::unique_ptr<TTimeZoneUTCBias> AZone);
