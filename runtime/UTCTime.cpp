/*
 * Converts millisecond time stamps between UTC, file times, local date-times and text, and finds
 * the time zone bias in force at an instant. The zone's yearly rule is expanded into sorted tables
 * of transitions; a lookup scans them outward from the first year, adds years under a lock when it
 * runs off an end, and reads daylight or standard time from the parity of the index where it
 * stops. The day-count helpers in the anonymous namespace serve both the rule expansion and the
 * text form. The process-wide zone is published through an atomic pointer, made by the unit's
 * start-up or by the first caller, and deleted at the last stop. The smoothed clock keeps its own
 * locked state and reads the system clock, which tests can replace.
 */
#include "runtime/UTCTime.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "runtime/ZRFormat.h"

namespace {

// ---- Proleptic Gregorian calendar in whole days -------------------------------------------------------------

constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// The result lies in 0..b-1 for negative a too, which days before 1970 need: FloorMod(-1, 7) is 6,
// where % would give -1.
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counting years from March puts the leap day at the end of the year, so no month offset depends
  // on it.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make a 400-year era, and 719468 moves the origin from 0000-03-01 to 1970-01-01.
  // For 1970-01-01 itself: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct TCivil {
  int64_t Year;
  int32_t Month, Day;
};

// Inverse of DaysFromCivil; it works in the same March-based years and moves January and February
// back into the next calendar year at the end.
constexpr TCivil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The divisions take out the leap days so that 365 divides evenly. The last term matters on the
  // final day of an era only: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, while without
  // it the quotient would be 400, one year too far.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int32_t d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  const int32_t m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  return TCivil{yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, since it indexes the array unchecked; RuleTransition passes only months that
// RuleDateUsable accepted.
constexpr int32_t DaysInMonth(int64_t y, int32_t m) {
  constexpr int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

constexpr int64_t kDays1601 = DaysFromCivil(1601, 1, 1);
constexpr int64_t kMSecPerDay = 86400000;
// Milliseconds whose file time fits in 64 bits.
constexpr int64_t kMaxFileTimeMSec = INT64_MAX / 10000;
// Ties the header's constant to the calendar code: -25569 - (-134774) = 109205.
static_assert(DaysFromCivil(1899, 12, 30) - kDays1601 == DateTimeFileTimeDays);

// Years the tables may cover.
constexpr int32_t kFirstYear = 1899;
constexpr int32_t kLastYear = 2101;

// Accepts only dates that RuleTransition can repeat each year, so a date fixed to one year is
// refused. The month must be 1..12 for the day-count kinds as well, although they do not use it,
// because a standard month of 0 means "no daylight saving" elsewhere.
bool RuleDateUsable(const TTimeZoneRuleDate &D, bool AExtendedHours) {
  if (D.wYear != 0 || D.wMonth == 0 || D.wMonth > 12 || D.wDayOfWeek > 6) return false;
  switch (D.Kind) {
  case rdWeekdayOfMonth:
    // No upper limit here: RuleTransition folds a week number past the end of the month back to
    // the last matching weekday.
    if (D.wDay == 0) return false;
    break;
  case rdJulianDay:
    if (D.wDay < 1 || D.wDay > 365) return false;
    break;
  case rdDayOfYear:
    if (D.wDay > 365) return false;
    break;
  default:
    return false;
  }
  const int32_t minHour = AExtendedHours ? -167 : 0;
  const int32_t maxHour = AExtendedHours ? 167 : 23;
  return D.wHour >= minHour && D.wHour <= maxHour && D.wMinute < 60 && D.wSecond < 60 && D.wMilliseconds < 1000;
}

// ---- Process-wide state -------------------------------------------------------------------------------------

std::atomic<TTimeZoneUTCBias *> gTimeZone{nullptr};
// Null means the platform's clock is read.
std::atomic<TUTCClockSource> gSystemClockOverride{nullptr};
std::atomic<bool> gSmoothedSelected{false};
std::mutex gUnitLock;
// Guarded by gUnitLock.
int32_t gUnitRefCount = 0;

// Last is the value handed out most recently. LastTick is the tick count up to which elapsed time
// has already been turned into clock progress. Both are guarded by Lock.
struct TSmoothedClock {
  std::mutex Lock;
  int64_t Last = 0;
  uint32_t LastTick = 0;
};
TSmoothedClock &SmoothedClock() {
  static TSmoothedClock clock;
  return clock;
}

// Uses the constant bias alone, as the transition tables do not exist yet. An error of some hours
// at the turn of the year does no harm, because the tables grow in both directions from whichever
// year they start with.
int32_t CurrentLocalYear(int64_t AUTCBias) {
  TUTCTime now = SystemUTCNow();
  int64_t local = 0;
  if (__builtin_sub_overflow(now, AUTCBias, &local)) local = now;
  int64_t year = CivilFromDays(FloorDiv(local, kMSecPerDay) + kDays1601).Year;
  return static_cast<int32_t>(year);
}

} // namespace

// ---- Exceptions ---------------------------------------------------------------------------------------------

EUTCTimeInvalidYear::EUTCTimeInvalidYear(int32_t AYear)
    : EUTCTimeException(Format("Invalid year %d", AYear)), FYear(AYear) {}

EUTCTimeInvalidUTCTime::EUTCTimeInvalidUTCTime(TUTCTime AUTCTime)
    : EUTCTimeException(Format("Invalid UTCTime %d", AUTCTime)), FUTCTime(AUTCTime) {}

// ---- TTimeZoneUTCBias ---------------------------------------------------------------------------------------

TTimeZoneUTCBias::TTimeZoneUTCBias() {
  TTimeZoneRule rule;
  GetTimeZoneInformation(&rule);
  ReadTimeZone(rule, CurrentLocalYear(int64_t(rule.Bias) * 60000));
}

TTimeZoneUTCBias::TTimeZoneUTCBias(const TTimeZoneRule &AZone, int32_t AYear) { ReadTimeZone(AZone, AYear); }

TTimeZoneUTCBias::~TTimeZoneUTCBias() = default;

// Runs only from the constructors, so it takes no lock, and FTimeZone and the biases do not change
// afterwards.
void TTimeZoneUTCBias::ReadTimeZone(const TTimeZoneRule &AZone, int32_t AYear) {
  FTimeZone = AZone;
  FUTCBias = int64_t(FTimeZone.Bias) * 60000;
  if (FTimeZone.StandardDate.wMonth == 0) return;
  if (!RuleDateUsable(FTimeZone.StandardDate, FTimeZone.ExtendedHours) ||
      !RuleDateUsable(FTimeZone.DaylightDate, FTimeZone.ExtendedHours)) {
    // A rule this code cannot follow: keep the constant bias.
    FTimeZone.StandardDate.wMonth = 0;
    return;
  }
  // Minutes become milliseconds. With Bias -60, StandardBias 0 and DaylightBias -60, standard time
  // gets -3,600,000 and daylight time -7,200,000.
  FUTCStandardBias = (int64_t(FTimeZone.Bias) + FTimeZone.StandardBias) * 60000;
  FUTCDayLightBias = (int64_t(FTimeZone.Bias) + FTimeZone.DaylightBias) * 60000;
  // The tables always reach one year to either side of the first, so that year must lie inside the limits.
  if (AYear < kFirstYear + 1) AYear = kFirstYear + 1;
  if (AYear > kLastYear - 1) AYear = kLastYear - 1;
  FFutureYear = AYear;
  FPastYear = AYear;
  TTransition standard, daylight;
  // Lookup relies on this layout: Future holds daylight starts at even indexes and standard starts
  // at odd ones, Past the reverse. Future[0] is therefore this year's daylight start, and a
  // standard start earlier in the same year must become Past[0].
  YearTransitions(AYear, standard, daylight);
  Append(true, daylight);
  if (daylight.UTC < standard.UTC)
    Append(true, standard); // daylight saving inside the calendar year
  else
    Append(false, standard); // daylight saving across the turn of the year
  // Both calls are needed: Lookup reads Future[0] and Future[1] onward, and the clamp above leaves
  // room for one more year on each side.
  ExtendFuture();
  ExtendPast();
}

// Turns a yearly rule into one instant of AYear. AUTCBias is the bias in force just before the
// transition, since the rule's time of day is read off the clock that is about to change.
TTimeZoneUTCBias::TTransition TTimeZoneUTCBias::RuleTransition(const TTimeZoneRuleDate &ARule, int32_t AYear,
                                                               int64_t AUTCBias) const {
  int64_t first = 0;
  int64_t offset = 0;
  switch (ARule.Kind) {
  case rdWeekdayOfMonth: {
    first = DaysFromCivil(AYear, ARule.wMonth, 1);
    const int64_t weekday = FloorMod(first + 4, 7) + 1; // 1 = Sunday .. 7 = Saturday (1970-01-01 a Thursday)
    // Days from the 1st to the first matching weekday. March 2024 starts on a Friday (weekday 6),
    // so for Sunday (0) this is -5, then +7 = 2, which is March 3.
    offset = int64_t(ARule.wDayOfWeek) - weekday + 1;
    if (offset < 0) offset += 7;
    offset += (int64_t(ARule.wDay) - 1) * 7;
    // wDay 5 (or beyond) means the last such weekday of the month.
    const int64_t dim = DaysInMonth(AYear, ARule.wMonth);
    // The last Sunday of October 2024 with wDay 5: the first Sunday has offset 5, plus 28 makes
    // 33, and with 31 days one week comes off, leaving 26, October 27.
    if (offset >= dim) offset -= ((offset - dim) / 7 + 1) * 7;
    break;
  }
  case rdJulianDay:
    first = DaysFromCivil(AYear, 1, 1);
    // This kind does not count February 29, so day 60 is March 1 in every year: offset 59 in a
    // common year, 60 in a leap year.
    offset = int64_t(ARule.wDay) - 1 + (IsLeapYear(AYear) && ARule.wDay >= 60 ? 1 : 0);
    break;
  case rdDayOfYear:
    first = DaysFromCivil(AYear, 1, 1);
    // Counted from 0 with February 29 included; 365 in a common year falls on January 1 of the
    // next.
    offset = ARule.wDay;
    break;
  }
  const int64_t localMs = (first - kDays1601 + offset) * kMSecPerDay + ARule.TimeOfDayMs();
  TTransition t;
  t.LocalFileTime = localMs * 10000;
  t.Local = LocalFileTimeToDateTime(t.LocalFileTime);
  t.UTC = FileTimeToMSec(t.LocalFileTime) + AUTCBias;
  return t;
}

void TTimeZoneUTCBias::YearTransitions(int32_t AYear, TTransition &AStandard, TTransition &ADaylight) const {
  // The standard date is daylight wall-clock time, the daylight date standard wall-clock time.
  AStandard = RuleTransition(FTimeZone.StandardDate, AYear, FUTCDayLightBias);
  // Hence the crossed biases: each start is converted with the bias of the period it ends.
  ADaylight = RuleTransition(FTimeZone.DaylightDate, AYear, FUTCStandardBias);
}

// Room for a year's two transitions in each of the three forms, made before anything changes: a year joins all
// three forms whole or, when memory runs out, not at all.
void TTimeZoneUTCBias::ReserveYear(bool AFuture) {
  // At least doubling the capacity keeps a long run of added years from reallocating the arrays
  // for each one.
  auto reserve = [](auto &AVector) {
    if (AVector.capacity() < AVector.size() + 2) AVector.reserve(std::max(AVector.size() + 2, AVector.capacity() * 2));
  };
  reserve(AFuture ? FUTCTime.Future : FUTCTime.Past);
  reserve(AFuture ? FLocalTime.Future : FLocalTime.Past);
  reserve(AFuture ? FLocalFileTime.Future : FLocalFileTime.Past);
}

void TTimeZoneUTCBias::Append(bool AFuture, const TTransition &A) {
  (AFuture ? FUTCTime.Future : FUTCTime.Past).push_back(A.UTC);
  (AFuture ? FLocalTime.Future : FLocalTime.Past).push_back(A.Local);
  (AFuture ? FLocalFileTime.Future : FLocalFileTime.Past).push_back(A.LocalFileTime);
}

// Adds the next year at the end of Future. What can throw comes before ++FFutureYear, so after a
// failure the tables and the year still agree and a later lookup can try again.
void TTimeZoneUTCBias::ExtendFuture() {
  if (FFutureYear > kLastYear - 1) throw EUTCTimeInvalidYear(FFutureYear);
  TTransition standard, daylight;
  YearTransitions(FFutureYear + 1, standard, daylight);
  ReserveYear(true);
  ++FFutureYear;
  // Within a year the two starts are appended in time order. As the rule keeps the same order from
  // year to year, this continues the alternation that Lookup's parity test needs.
  if (standard.UTC <= daylight.UTC) {
    Append(true, standard);
    Append(true, daylight);
  } else {
    Append(true, daylight);
    Append(true, standard);
  }
}

// Mirror of ExtendFuture: Past runs backwards in time, so the later start of the year goes in
// first.
void TTimeZoneUTCBias::ExtendPast() {
  if (FPastYear < kFirstYear + 1) throw EUTCTimeInvalidYear(FPastYear);
  TTransition standard, daylight;
  YearTransitions(FPastYear - 1, standard, daylight);
  ReserveYear(false);
  --FPastYear;
  if (daylight.UTC >= standard.UTC) {
    Append(false, daylight);
    Append(false, standard);
  } else {
    Append(false, standard);
    Append(false, daylight);
  }
}

// ATime and both arrays must be of the same form. The arrays are the members themselves, so
// ExtendPast and ExtendFuture lengthen the very array being scanned; that is why the loops use an
// index and test the size again on each pass.
template <class T> int64_t TTimeZoneUTCBias::Lookup(T ATime, std::vector<T> &AFuture, std::vector<T> &APast) {
  // Needs no lock, because the rule is fixed once the object is built. The tables are empty in
  // this case and must not be read.
  if (FTimeZone.StandardDate.wMonth == 0) return FUTCBias;
  std::lock_guard<TCriticalSection> guard(FLock);
  size_t i;
  // Stops at the latest transition at or before ATime, which starts the period ATime lies in.
  if (ATime < AFuture[0]) {
    i = 0;
    for (;;) {
      if (i == APast.size()) ExtendPast();
      if (!(ATime < APast[i])) break;
      ++i;
    }
  } else {
    // Stops at the first transition after ATime, so the period began at entry i - 1.
    i = 1;
    for (;;) {
      if (i == AFuture.size()) ExtendFuture();
      // The negated form ends the scan at once for a date-time that is not a number; testing ATime
      // < AFuture[i] instead would run through all the years and raise.
      if (!(ATime >= AFuture[i])) break;
      ++i;
    }
  }
  // Odd means daylight time in both directions: in Future the period began at even entry i - 1, a
  // daylight start, and in Past at odd entry i, also a daylight start.
  return (i & 1) ? FUTCDayLightBias : FUTCStandardBias;
}

int64_t TTimeZoneUTCBias::GetTimeZoneUTCBias(TUTCTime AUTCTime) {
  return Lookup(AUTCTime, FUTCTime.Future, FUTCTime.Past);
}

int64_t TTimeZoneUTCBias::GetTimeZoneUTCBias(TDateTime ALocalTime) {
  // Date-times made by other calendar arithmetic can differ from the table's in the last bit; at the very
  // instant of a transition that would pick the wrong side. Rounded to the millisecond through the same
  // formula as the tables, equal instants compare equal.
  if (std::isfinite(ALocalTime)) {
    const int64_t ms = FileTimeToMSec(DateTimeToLocalFileTime(ALocalTime));
    // The limit keeps ms * 10000 within 64 bits. The clamped INT64_MAX rounds up to
    // 922337203685478 ms, one more than kMaxFileTimeMSec, and would overflow.
    if (ms > -kMaxFileTimeMSec && ms < kMaxFileTimeMSec) ALocalTime = LocalFileTimeToDateTime(ms * 10000);
  }
  return Lookup(ALocalTime, FLocalTime.Future, FLocalTime.Past);
}

int64_t TTimeZoneUTCBias::GetTimeZoneUTCBias(const FILETIME &ALocalFileTime) {
  const uint64_t v = (uint64_t(ALocalFileTime.dwHighDateTime) << 32) | ALocalFileTime.dwLowDateTime;
  return Lookup(static_cast<int64_t>(v), FLocalFileTime.Future, FLocalFileTime.Past);
}

int32_t TTimeZoneUTCBias::FutureYear() {
  // A lookup on another thread may be adding a year.
  std::lock_guard<TCriticalSection> guard(FLock);
  return FFutureYear;
}

int32_t TTimeZoneUTCBias::PastYear() {
  std::lock_guard<TCriticalSection> guard(FLock);
  return FPastYear;
}

// The reference stays good until FinalizeUTCTimeUnit deletes the object or the testing function
// hands it out.
TTimeZoneUTCBias &TimeZoneUTCBias() {
  TTimeZoneUTCBias *p = gTimeZone.load(std::memory_order_acquire);
  if (p) return *p;
  auto fresh = std::make_unique<TTimeZoneUTCBias>();
  TTimeZoneUTCBias *expected = nullptr;
  // Threads may race to build the object, but one exchange succeeds and passes ownership to
  // gTimeZone. A loser's copy is destroyed with its unique_ptr, and expected then holds the
  // winner's.
  if (gTimeZone.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
  return *expected;
}

// Ownership passes both ways. After a null AZone, the next TimeZoneUTCBias call builds the
// platform's zone again.
std::unique_ptr<TTimeZoneUTCBias> ReplaceTimeZoneUTCBiasForTesting(std::unique_ptr<TTimeZoneUTCBias> AZone) {
  return std::unique_ptr<TTimeZoneUTCBias>(gTimeZone.exchange(AZone.release(), std::memory_order_acq_rel));
}

// ---- Free operations ----------------------------------------------------------------------------------------

int64_t GetUTCTimeZoneBias(TUTCTime AUTCTime) { return TimeZoneUTCBias().GetTimeZoneUTCBias(AUTCTime); }

int64_t UTCTimeToLocalFileTime(TUTCTime AUTCTime) {
  int64_t bias;
  try {
    bias = GetUTCTimeZoneBias(AUTCTime);
  } catch (...) {
    throw EUTCTimeInvalidUTCTime(AUTCTime);
  }
  // Times come from stored files and streams: one that has no 64-bit local file time is refused.
  int64_t local, fileTime;
  // A zone without daylight saving has a bias for every time, so extreme values get this far:
  // INT64_MAX with a bias of -3,600,000 overflows in the subtraction.
  if (__builtin_sub_overflow(AUTCTime, bias, &local) || __builtin_mul_overflow(local, int64_t(10000), &fileTime))
    throw EUTCTimeInvalidUTCTime(AUTCTime);
  return fileTime;
}

TDateTime UTCTimeToLocalDateTime(TUTCTime AUTCTime) { return LocalFileTimeToDateTime(UTCTimeToLocalFileTime(AUTCTime)); }

int64_t MSecToFileTime(int64_t AValue) {
  int64_t r;
  if (__builtin_mul_overflow(AValue, int64_t(10000), &r)) throw EUTCTimeInvalidUTCTime(AValue);
  return r;
}

int64_t FileTimeToMSec(int64_t AFileTime) {
  // Wide arithmetic, so that the rounding term cannot overflow near the largest file times.
  return static_cast<int64_t>((static_cast<__int128>(AFileTime) + 5000) / 10000);
}

TDateTime LocalFileTimeToDateTime(int64_t ALocalFileTime) {
  return static_cast<double>(ALocalFileTime) / static_cast<double>(FileTimesPerDay) -
         static_cast<double>(DateTimeFileTimeDays);
}

int64_t DateTimeToLocalFileTime(TDateTime ADateTime) {
  const double ft = (ADateTime + static_cast<double>(DateTimeFileTimeDays)) * static_cast<double>(FileTimesPerDay);
  if (std::isnan(ft)) return 0;
  // Beyond the 64-bit range the nearest end stands for the value (2^63 is exact in a double).
  if (ft >= 9223372036854775808.0) return INT64_MAX;
  if (ft <= -9223372036854775808.0) return INT64_MIN;
  // Rounds because the fraction of a day is seldom exact in a double, and truncation could lose
  // one unit. The range tests above must come first, as llround has no defined result beyond 64
  // bits.
  return static_cast<int64_t>(std::llround(ft));
}

TUTCTime SystemUTCNow() {
  if (TUTCClockSource source = gSystemClockOverride.load(std::memory_order_acquire)) return source();
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return FileTimeToMSec(static_cast<int64_t>((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
}

void SetSystemUTCClockForTesting(TUTCClockSource ASource) {
  gSystemClockOverride.store(ASource, std::memory_order_release);
}

// Lead is how far the last answer is ahead of the system clock. While it is 1..900000 ms, the
// answer advances from Last by a part of the elapsed ticks; otherwise it is the system time, even
// if that is lower. The lock covers the reading of both clocks, so that callers update the state
// in turn.
TUTCTime SmoothedUTCNow() {
  TSmoothedClock &c = SmoothedClock();
  std::lock_guard<std::mutex> guard(c.Lock);
  const TUTCTime now = SystemUTCNow();
  const uint32_t tick = GetTickCount();
  int64_t lead;
  // An overflowing difference counts as no lead, so the system clock is followed.
  if (__builtin_sub_overflow(c.Last, now, &lead)) lead = -1;
  int64_t result;
  if (lead <= 0 || lead > 900000) {
    // Ahead of the last value, or stepped back by more than 15 minutes: follow the system clock.
    c.LastTick = tick;
    result = now;
  } else {
    // The system clock stepped back: run on slower until it catches up, keeping the unused ticks.
    result = c.Last;
    // Unsigned subtraction survives the wrap of the 32-bit tick count: 5 - 4294967290 gives 11.
    const int64_t elapsed = static_cast<uint32_t>(tick - c.LastTick);
    if (lead < 120000) {
      // Three quarters of normal speed, so a lead of 60 seconds is gone after about 4 minutes.
      // With 10 ticks elapsed the step is 7 and LastTick moves by 9; the tick left over counts
      // next time, so frequent calls do not stall the clock.
      const int64_t step = (elapsed * 3) / 4;
      if (step > 0) {
        result += step;
        c.LastTick += static_cast<uint32_t>((step * 4) / 3);
      }
    } else {
      // Half speed for leads of two minutes and more; 11 ticks give a step of 5 and use up 10.
      const int64_t step = elapsed / 2;
      if (step > 0) {
        result += step;
        c.LastTick += static_cast<uint32_t>(step * 2);
      }
    }
  }
  c.Last = result;
  return result;
}

void SelectUTCClock(bool ASmoothed) { gSmoothedSelected.store(ASmoothed, std::memory_order_release); }

TUTCTime UTCNow() {
  return gSmoothedSelected.load(std::memory_order_acquire) ? SmoothedUTCNow() : SystemUTCNow();
}

std::string UTCTimeToStr(TUTCTime AUTCTime) {
  // The markers are handled first, since as ordinary times they would be converted or reported as
  // invalid.
  if (AUTCTime == UTCTimeMin) return "(MIN)";
  if (AUTCTime == UTCTimeMax) return "(MAX)";
  if (AUTCTime == 0) return "(0)";
  try {
    // The local file time is a whole number of milliseconds, so the text is built from it exactly.
    const int64_t localMs = UTCTimeToLocalFileTime(AUTCTime) / 10000;
    // Floor division keeps msOfDay within 0..86399999 before 1601 as well: localMs -1 gives day -1
    // and 86399999, the last millisecond of 1600-12-31.
    const int64_t days = FloorDiv(localMs, kMSecPerDay);
    const int64_t msOfDay = localMs - days * kMSecPerDay;
    const TCivil date = CivilFromDays(days + kDays1601);
    // Caught below, so it ends as the "Invalid UTCTime" text; it also keeps the year to four
    // digits.
    if (date.Year < 1 || date.Year > 9999) throw EUTCTimeInvalidUTCTime(AUTCTime);
    const char sep = FormatSettings().TimeSeparator;
    char text[64];
    snprintf(text, sizeof text, "%04d.%02d.%02d. %02d%c%02d%c%02d.%03d", static_cast<int>(date.Year), date.Month,
             date.Day, static_cast<int>(msOfDay / 3600000), sep, static_cast<int>(msOfDay / 60000 % 60), sep,
             static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
    return text;
  } catch (...) {
    // Format may itself throw; an empty string is then the answer.
    try {
      return Format("Invalid UTCTime: %d", AUTCTime);
    } catch (...) {
      return {};
    }
  }
}

// ---- Unit start-up ------------------------------------------------------------------------------------------

void InitializeUTCTimeUnit() {
  std::lock_guard<std::mutex> guard(gUnitLock);
  if (gUnitRefCount++ > 0) return;
  SelectUTCClock(false);
  // Called for its effect: the zone is read now and not at the first conversion.
  TimeZoneUTCBias();
  TSmoothedClock &c = SmoothedClock();
  std::lock_guard<std::mutex> clockGuard(c.Lock);
  // Elapsed ticks count from here, so time before the start does not push the smoothed clock
  // forward.
  c.LastTick = GetTickCount();
}

void FinalizeUTCTimeUnit() {
  std::lock_guard<std::mutex> guard(gUnitLock);
  // A stop without a start changes nothing.
  if (gUnitRefCount == 0 || --gUnitRefCount > 0) return;
  // References obtained from TimeZoneUTCBias end here, so their users must have finished. A later
  // call builds a new object.
  delete gTimeZone.exchange(nullptr, std::memory_order_acq_rel);
}
