#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/SysUtils.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/TimeZone.h"
#include "runtime/UTCTime.h"
#include "tests/AllocFailure.h"

namespace {

constexpr int64_t kEpochDiffSec = 11644473600; // 1601-01-01 .. 1970-01-01

// A UTC instant from the C library's calendar (independent of the code under test).
TUTCTime UtcMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return (static_cast<int64_t>(timegm(&t)) + kEpochDiffSec) * 1000 + ms;
}

// A local date-time as days since 1899-12-30 (25,569 days before 1970-01-01).
TDateTime LocalDateTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return static_cast<double>(UtcMs(y, mo, d, h, mi, s, ms) - kEpochDiffSec * 1000) / 86400000.0 + 25569.0;
}

TTimeZoneRuleDate RuleDate(int AMonth, int ADayOfWeek, int AWeek, int AHour) {
  TTimeZoneRuleDate d;
  d.wMonth = static_cast<WORD>(AMonth);
  d.wDayOfWeek = static_cast<WORD>(ADayOfWeek);
  d.wDay = static_cast<WORD>(AWeek);
  d.wHour = static_cast<int16_t>(AHour);
  return d;
}

// Central Europe: daylight from the last Sunday of March 02:00, standard from the last Sunday of
// October 03:00.
TTimeZoneRule EuropeRule() {
  TTimeZoneRule r;
  r.Bias = -60;
  r.StandardBias = 0;
  r.DaylightBias = -60;
  r.DaylightDate = RuleDate(3, 0, 5, 2);
  r.StandardDate = RuleDate(10, 0, 5, 3);
  return r;
}

constexpr int64_t kHour = 3600000;

// ---- Counts and conversions -------------------------------------------------------------------------------

TEST(UTCTimeConversions, FileTimeToMSecRoundsHalvesAwayAndNeverOverflows) {
  struct {
    int64_t FileTime, MSec;
  } cases[] = {
      {0, 0},         {4999, 0},       {5000, 1},         {14999, 1},       {15000, 2},
      {-4999, 0},     {-5001, 0},      {-15001, -1},      {-15000, -1},     {10000, 1},
      {INT64_MAX, 922337203685478}, {INT64_MIN, -922337203685477},
  };
  for (auto &c : cases) EXPECT_EQ(FileTimeToMSec(c.FileTime), c.MSec) << c.FileTime;
}

TEST(UTCTimeConversions, MSecToFileTimeRefusesValuesThatDoNotFit) {
  EXPECT_EQ(MSecToFileTime(1), 10000);
  EXPECT_EQ(MSecToFileTime(-922337203685477), -9223372036854770000);
  EXPECT_THROW(MSecToFileTime(922337203685478), EUTCTimeInvalidUTCTime);
  try {
    MSecToFileTime(INT64_MIN);
    FAIL();
  } catch (const EUTCTimeInvalidUTCTime &e) {
    EXPECT_STREQ(e.what(), "Invalid UTCTime -9223372036854775808");
  }
}

TEST(UTCTimeConversions, LocalDateTimeFormula) {
  // 1899-12-30 is date-time 0; 1601-01-01 is 109,205 days before it.
  EXPECT_DOUBLE_EQ(LocalFileTimeToDateTime(DateTimeFileTimeDays * FileTimesPerDay), 0.0);
  EXPECT_DOUBLE_EQ(LocalFileTimeToDateTime(0), -109205.0);
  // A date-time keeps the millisecond (its last bit is worth about 2.5 microseconds in this century).
  EXPECT_NEAR(DateTimeToLocalFileTime(LocalDateTime(2024, 7, 1, 14, 0, 0, 123)),
              MSecToFileTime(UtcMs(2024, 7, 1, 14, 0, 0, 123)), 100);
  EXPECT_EQ(DateTimeToLocalFileTime(1e300), INT64_MAX);
  EXPECT_EQ(DateTimeToLocalFileTime(-1e300), INT64_MIN);
}

// ---- The bias engine with injected rules ------------------------------------------------------------------

TEST(TimeZoneUTCBias, EuropeanTransitionsToTheMillisecond) {
  TTimeZoneUTCBias zone(EuropeRule(), 2024);
  struct {
    TUTCTime At;
    int64_t Bias;
  } cases[] = {
      // Daylight time begins 2024-03-31 01:00 UTC, ends 2024-10-27 01:00 UTC.
      {UtcMs(2024, 3, 31, 1) - 1, -1 * kHour},  {UtcMs(2024, 3, 31, 1), -2 * kHour},
      {UtcMs(2024, 10, 27, 1) - 1, -2 * kHour}, {UtcMs(2024, 10, 27, 1), -1 * kHour},
      // Years reached by growing the tables in both directions.
      {UtcMs(2031, 3, 30, 1) - 1, -1 * kHour},  {UtcMs(2031, 3, 30, 1), -2 * kHour},
      {UtcMs(1990, 10, 28, 1) - 1, -2 * kHour}, {UtcMs(1990, 10, 28, 1), -1 * kHour},
      {UtcMs(1990, 3, 25, 1) - 1, -1 * kHour},  {UtcMs(1990, 3, 25, 1), -2 * kHour},
      {UtcMs(2024, 1, 15), -1 * kHour},         {UtcMs(2024, 7, 15), -2 * kHour},
  };
  for (auto &c : cases) EXPECT_EQ(zone.GetTimeZoneUTCBias(c.At), c.Bias) << c.At;
}

TEST(TimeZoneUTCBias, LocalTimesAroundTheTransitions) {
  TTimeZoneUTCBias zone(EuropeRule(), 2024);
  struct {
    int Y, Mo, D, H, Mi, S, Ms;
    int64_t Bias;
  } cases[] = {
      {2024, 3, 31, 1, 59, 59, 999, -1 * kHour},
      {2024, 3, 31, 2, 0, 0, 0, -2 * kHour},   // the skipped hour counts as daylight time
      {2024, 3, 31, 2, 30, 0, 0, -2 * kHour},
      {2024, 10, 27, 2, 30, 0, 0, -2 * kHour}, // the repeated hour counts as daylight time
      {2024, 10, 27, 2, 59, 59, 999, -2 * kHour},
      {2024, 10, 27, 3, 0, 0, 0, -1 * kHour},
      {2019, 10, 27, 3, 0, 0, 0, -1 * kHour},
      {2019, 10, 27, 2, 59, 0, 0, -2 * kHour},
      {2019, 3, 31, 1, 59, 59, 999, -1 * kHour},
  };
  for (auto &c : cases) {
    EXPECT_EQ(zone.GetTimeZoneUTCBias(LocalDateTime(c.Y, c.Mo, c.D, c.H, c.Mi, c.S, c.Ms)), c.Bias)
        << c.Y << "-" << c.Mo << "-" << c.D << " " << c.H << ":" << c.Mi;
    // The same wall-clock time as a file time, exactly.
    const uint64_t ft = static_cast<uint64_t>(MSecToFileTime(UtcMs(c.Y, c.Mo, c.D, c.H, c.Mi, c.S, c.Ms)));
    FILETIME f{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    EXPECT_EQ(zone.GetTimeZoneUTCBias(f), c.Bias) << c.Y << "-" << c.Mo << "-" << c.D << " " << c.H << ":" << c.Mi;
  }
}

TEST(TimeZoneUTCBias, FifthWeekdayMeansTheLastOfTheMonth) {
  // Daylight time from the fifth Saturday of February at 12:00, standard time from the fifth Sunday of
  // September at 12:00 (bias in minutes: UTC + 5 h standard, + 4 h daylight).
  TTimeZoneRule r;
  r.Bias = 300;
  r.DaylightBias = -60;
  r.DaylightDate = RuleDate(2, 6, 5, 12);
  r.StandardDate = RuleDate(9, 0, 5, 12);
  TTimeZoneUTCBias zone(r, 2021);
  struct {
    TUTCTime Start;
  } starts[] = {
      {UtcMs(2020, 2, 29, 17)}, // leap year: the 29th is the fifth Saturday
      {UtcMs(2021, 2, 27, 17)}, // common year: only four Saturdays, the 27th is the last
      {UtcMs(2022, 2, 26, 17)},
  };
  for (auto &s : starts) {
    EXPECT_EQ(zone.GetTimeZoneUTCBias(s.Start - 1), 300 * 60000) << s.Start;
    EXPECT_EQ(zone.GetTimeZoneUTCBias(s.Start), 240 * 60000) << s.Start;
  }
  // September 2021 has four Sundays (5th-26th): the last one is taken. 12:00 daylight = 16:00 UTC.
  EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2021, 9, 26, 16) - 1), 240 * 60000);
  EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2021, 9, 26, 16)), 300 * 60000);
}

TEST(TimeZoneUTCBias, SouthernHemisphereIsInDaylightTimeOverNewYear) {
  // Eastern Australia: daylight from the first Sunday of October 02:00, standard from the first Sunday of
  // April 03:00.
  TTimeZoneRule r;
  r.Bias = -600;
  r.DaylightBias = -60;
  r.DaylightDate = RuleDate(10, 0, 1, 2);
  r.StandardDate = RuleDate(4, 0, 1, 3);
  for (int year : {2023, 2024, 2025}) {
    TTimeZoneUTCBias zone(r, year);
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 1, 10)), -11 * kHour) << year;
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 7, 10)), -10 * kHour) << year;
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 12, 31, 13)), -11 * kHour) << year;
    // 2024-04-07 03:00 daylight = 2024-04-06 16:00 UTC; 2024-10-06 02:00 standard = 2024-10-05 16:00 UTC.
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 4, 6, 16) - 1), -11 * kHour) << year;
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 4, 6, 16)), -10 * kHour) << year;
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 10, 5, 16) - 1), -10 * kHour) << year;
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 10, 5, 16)), -11 * kHour) << year;
    EXPECT_EQ(zone.GetTimeZoneUTCBias(LocalDateTime(2024, 1, 10)), -11 * kHour) << year;
  }
}

TEST(TimeZoneUTCBias, DaylightTimeAllYear) {
  // Zone data writes permanent daylight time as a daylight start at the first instant of the year and a
  // standard start at 25:00 of its last day, the same instant as the next daylight start.
  auto tz = ParsePosixTZ("EST5EDT,0/0,J365/25");
  ASSERT_TRUE(tz.has_value());
  TTimeZoneUTCBias zone(PosixTZToTimeZoneRule(*tz), 2024);
  for (TUTCTime t : {UtcMs(2024, 1, 1, 4, 59), UtcMs(2024, 1, 1, 5), UtcMs(2024, 12, 31, 23), UtcMs(2025, 1, 1, 3),
                     UtcMs(2025, 1, 1, 5), UtcMs(2025, 1, 1, 6), UtcMs(1950, 7, 1), UtcMs(2090, 1, 1)})
    EXPECT_EQ(zone.GetTimeZoneUTCBias(t), 4 * kHour) << t;
}

TEST(TimeZoneUTCBias, ZoneWithoutDaylightSavingHasNoYearLimits) {
  TTimeZoneRule r;
  r.Bias = 300;
  TTimeZoneUTCBias zone(r, 2024);
  for (TUTCTime t : {UtcMs(3000, 6, 1), UtcMs(1200, 1, 1), INT64_MAX, INT64_MIN})
    EXPECT_EQ(zone.GetTimeZoneUTCBias(t), 18000000) << t;
  EXPECT_EQ(zone.GetTimeZoneUTCBias(LocalDateTime(3000, 6, 1)), 18000000);
}

TEST(TimeZoneUTCBias, RulesThatCannotBeFollowedGiveTheConstantBias) {
  auto withDate = [](void (*AChange)(TTimeZoneRule &)) {
    TTimeZoneRule r = EuropeRule();
    AChange(r);
    return r;
  };
  const TTimeZoneRule unusable[] = {
      withDate([](TTimeZoneRule &r) { r.StandardDate.wYear = 2024; }), // an absolute date, not a yearly rule
      withDate([](TTimeZoneRule &r) { r.DaylightDate.wMonth = 0; }),
      withDate([](TTimeZoneRule &r) { r.DaylightDate.wMonth = 13; }),
      withDate([](TTimeZoneRule &r) { r.DaylightDate.wDayOfWeek = 7; }),
      withDate([](TTimeZoneRule &r) { r.StandardDate.wDay = 0; }),
      withDate([](TTimeZoneRule &r) { r.StandardDate.wHour = 24; }), // only zone data may pass 23
      withDate([](TTimeZoneRule &r) { r.StandardDate.wMinute = 60; }),
      withDate([](TTimeZoneRule &r) { r.StandardDate.wMilliseconds = 1000; }),
  };
  for (const auto &r : unusable) {
    TTimeZoneUTCBias zone(r, 2024);
    EXPECT_EQ(zone.TimeZone().StandardDate.wMonth, 0);
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 7, 1)), -kHour);
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2500, 7, 1)), -kHour);
  }
  // The same late hour is followed when it comes from zone data.
  TTimeZoneRule r = EuropeRule();
  r.StandardDate.wHour = 24;
  r.ExtendedHours = true;
  TTimeZoneUTCBias zone(r, 2024);
  EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 10, 27, 22) - 1), -2 * kHour); // 28th 00:00 daylight time
  EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2024, 10, 27, 22)), -kHour);
}

TEST(TimeZoneUTCBias, YearLimitsRaiseAndLeaveTheTablesUsable) {
  TTimeZoneUTCBias zone(EuropeRule(), 2024);
  EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2101, 7, 1)), -2 * kHour);
  EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(1899, 7, 1)), -2 * kHour);
  const int32_t future = zone.FutureYear(), past = zone.PastYear();
  EXPECT_EQ(future, 2101);
  EXPECT_EQ(past, 1899);
  try {
    zone.GetTimeZoneUTCBias(UtcMs(2200, 1, 1));
    FAIL();
  } catch (const EUTCTimeInvalidYear &e) {
    EXPECT_EQ(e.Year(), 2101);
    EXPECT_STREQ(e.what(), "Invalid year 2101");
  }
  try {
    zone.GetTimeZoneUTCBias(LocalDateTime(1800, 1, 1));
    FAIL();
  } catch (const EUTCTimeInvalidYear &e) {
    EXPECT_STREQ(e.what(), "Invalid year 1899");
  }
  EXPECT_EQ(zone.FutureYear(), future);
  EXPECT_EQ(zone.PastYear(), past);
  // The lock was released: another thread looks up at once.
  int64_t fromOther = 0;
  std::thread([&] { fromOther = zone.GetTimeZoneUTCBias(UtcMs(2050, 1, 1)); }).join();
  EXPECT_EQ(fromOther, -kHour);
}

TEST(TimeZoneUTCBias, FirstYearIsKeptInsideTheLimits) {
  for (int year : {1500, 1899, 2101, 3000}) {
    TTimeZoneUTCBias zone(EuropeRule(), year);
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2000, 7, 1)), -2 * kHour) << year;
  }
}

TEST(TimeZoneUTCBias, ConcurrentLookupsGrowOneConsistentTable) {
  TTimeZoneUTCBias shared(EuropeRule(), 2000);
  std::vector<TUTCTime> instants;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<TUTCTime> dist(UtcMs(1901, 1, 1), UtcMs(2099, 12, 31));
  for (int i = 0; i < 4000; ++i) instants.push_back(dist(rng));
  std::vector<int64_t> expected;
  {
    TTimeZoneUTCBias single(EuropeRule(), 2000);
    for (TUTCTime t : instants) expected.push_back(single.GetTimeZoneUTCBias(t));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      // Each thread walks the instants from another end, so the tables grow under contention.
      for (size_t j = 0; j < instants.size(); ++j) {
        size_t i = (k & 1) ? instants.size() - 1 - j : j;
        if (shared.GetTimeZoneUTCBias(instants[i]) != expected[i]) ++mismatches[k];
      }
    });
  for (auto &t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// A lookup that grows the tables, walked through each failing allocation on a fresh zone per run: whether or
// not it raised, every later lookup (in each of the three forms) answers as on a zone that never failed, so
// no year was skipped and the three forms of the tables kept step.
TEST(TimeZoneUTCBias, ALookupThatRaisesLeavesTheTablesInStep) {
  TTimeZoneUTCBias reference(EuropeRule(), 2024);
  std::vector<TUTCTime> instants;
  for (int year = 2020; year <= 2031; ++year)
    for (TUTCTime t : {UtcMs(year, 1, 15), UtcMs(year, 3, 31, 1) - 1, UtcMs(year, 7, 1), UtcMs(year, 10, 31, 1)})
      instants.push_back(t);
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    TTimeZoneUTCBias zone(EuropeRule(), 2024);
    bool hit;
    {
      test_support::TFailNthAllocation f(n);
      try {
        zone.GetTimeZoneUTCBias(UtcMs(2029, 7, 1));
        zone.GetTimeZoneUTCBias(LocalDateTime(2020, 7, 1));
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    for (TUTCTime t : instants) {
      const int64_t localMs = t - reference.GetTimeZoneUTCBias(t);
      FILETIME ft;
      ft.dwLowDateTime = static_cast<DWORD>(MSecToFileTime(localMs));
      ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(MSecToFileTime(localMs)) >> 32);
      EXPECT_EQ(zone.GetTimeZoneUTCBias(t), reference.GetTimeZoneUTCBias(t)) << n << " " << t;
      EXPECT_EQ(zone.GetTimeZoneUTCBias(LocalFileTimeToDateTime(MSecToFileTime(localMs))),
                reference.GetTimeZoneUTCBias(LocalFileTimeToDateTime(MSecToFileTime(localMs))))
          << n << " " << t;
      EXPECT_EQ(zone.GetTimeZoneUTCBias(ft), reference.GetTimeZoneUTCBias(ft)) << n << " " << t;
    }
    return hit && !::testing::Test::HasFailure();
  });
  EXPECT_GT(failures, 0u);
}

// Offsets beyond the real zones' +-14 hours, up to the week that zone data may give and the Int32 extremes of
// the rule's minutes. The biases are the rule's, in 64-bit milliseconds; with daylight saving, an offset so
// large that the instant's transitions lie outside 1899..2101 is refused with the year limit, as any instant
// beyond the tables is, and its text names the time as invalid instead of wrapping.
TEST(TimeZoneUTCBias, OffsetsBeyondTheRealZones) {
  struct Case {
    LONG Bias, DaylightBias;
    const char *RefusedYear; // with daylight saving; nullptr: answered
  } cases[] = {{-14 * 60, -60, nullptr},  {14 * 60, -60, nullptr},    {-15 * 60, -60, nullptr},
               {15 * 60, 60, nullptr},    {-24 * 60, 0, nullptr},     {24 * 60, -24 * 60, nullptr},
               {-167 * 60, -60, nullptr}, {167 * 60, 60, nullptr},    {INT32_MAX, 0, "Invalid year 1899"},
               {INT32_MIN, 0, "Invalid year 2101"}, {INT32_MAX, INT32_MAX, "Invalid year 1899"}};
  const TUTCTime winter = UtcMs(2024, 1, 15, 12), summer = UtcMs(2024, 7, 1, 12);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.Bias) + " " + std::to_string(c.DaylightBias));
    TTimeZoneRule constant;
    constant.Bias = c.Bias;
    TTimeZoneUTCBias plain(constant, 2024);
    EXPECT_EQ(plain.GetTimeZoneUTCBias(summer), int64_t(c.Bias) * 60000);
    EXPECT_EQ(plain.GetTimeZoneUTCBias(LocalDateTime(2024, 7, 1)), int64_t(c.Bias) * 60000);
    TTimeZoneRule r = EuropeRule();
    r.Bias = c.Bias;
    r.DaylightBias = c.DaylightBias;
    TTimeZoneUTCBias zone(r, 2024);
    if (!c.RefusedYear) {
      EXPECT_EQ(zone.GetTimeZoneUTCBias(winter), int64_t(c.Bias) * 60000);
      EXPECT_EQ(zone.GetTimeZoneUTCBias(summer), (int64_t(c.Bias) + c.DaylightBias) * 60000);
      continue;
    }
    for (TUTCTime t : {winter, summer}) {
      try {
        zone.GetTimeZoneUTCBias(t);
        ADD_FAILURE() << "answered " << t;
      } catch (const EUTCTimeInvalidYear &e) {
        EXPECT_STREQ(e.what(), c.RefusedYear);
      }
    }
  }
}

// The text and the local file time of a time in such a zone: shifted by the offset (also by thousands of years),
// or refused as invalid where the local time has no four-digit year.
TEST(UTCTimeConversions, TextsInZonesBeyondTheRealOffsets) {
  auto old = ReplaceTimeZoneUTCBiasForTesting(nullptr);
  struct Case {
    LONG Bias;
    const char *Text;
  } cases[] = {{-15 * 60, "2024.07.02. 03:00:00.000"},
               {24 * 60, "2024.06.30. 12:00:00.000"},
               {INT32_MAX, nullptr}, // before year 1
               {INT32_MIN, "6107.07.25. 14:08:00.000"}};
  const TUTCTime summer = UtcMs(2024, 7, 1, 12);
  for (const Case &c : cases) {
    TTimeZoneRule r;
    r.Bias = c.Bias;
    ReplaceTimeZoneUTCBiasForTesting(std::make_unique<TTimeZoneUTCBias>(r, 2024));
    EXPECT_EQ(UTCTimeToStr(summer), c.Text ? std::string(c.Text) : "Invalid UTCTime: " + std::to_string(summer))
        << c.Bias;
    EXPECT_EQ(UTCTimeToLocalFileTime(summer), (summer - int64_t(c.Bias) * 60000) * 10000) << c.Bias;
  }
  ReplaceTimeZoneUTCBiasForTesting(std::move(old));
}

TEST(TimeZoneUTCBias, FirstYearAtTheInt32Extremes) {
  for (int32_t year : {INT32_MIN, -1, 0, INT32_MAX}) {
    TTimeZoneUTCBias zone(EuropeRule(), year);
    EXPECT_EQ(zone.GetTimeZoneUTCBias(UtcMs(2000, 7, 1)), -2 * kHour) << year;
  }
}

// ---- Against the C library's rule engine ------------------------------------------------------------------

class ScopedTZ {
public:
  explicit ScopedTZ(const char *AValue) {
    if (const char *old = std::getenv("TZ")) FOld = old;
    if (AValue)
      setenv("TZ", AValue, 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ~ScopedTZ() {
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  std::optional<std::string> FOld;
};

int64_t LibcBiasMs(int64_t AUnixSec) {
  time_t t = static_cast<time_t>(AUnixSec);
  tm lt;
  localtime_r(&t, &lt);
  return -static_cast<int64_t>(lt.tm_gmtoff) * 1000;
}

class AgainstCLibrary : public ::testing::TestWithParam<const char *> {};

TEST_P(AgainstCLibrary, SameBiasAtRandomInstantsAndAtEveryTransition) {
  const char *tzString = GetParam();
  auto parsed = ParsePosixTZ(tzString);
  ASSERT_TRUE(parsed.has_value()) << tzString;
  TTimeZoneUTCBias zone(PosixTZToTimeZoneRule(*parsed), 2024);
  ScopedTZ scoped(tzString);

  const int64_t from = UtcMs(1970, 1, 2) / 1000 - kEpochDiffSec;
  const int64_t to = UtcMs(2100, 12, 30) / 1000 - kEpochDiffSec;
  auto ours = [&](int64_t AUnixMs) { return zone.GetTimeZoneUTCBias((AUnixMs + kEpochDiffSec * 1000)); };

  std::mt19937_64 rng(2024);
  std::uniform_int_distribution<int64_t> dist(from * 1000, to * 1000);
  int mismatches = 0;
  for (int i = 0; i < 3000; ++i) {
    int64_t ms = dist(rng);
    int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (ours(ms) != LibcBiasMs(sec) && ++mismatches < 5)
      ADD_FAILURE() << tzString << " at unix ms " << ms << ": " << ours(ms) << " vs " << LibcBiasMs(sec);
  }

  // Every change of the C library's offset, found to the second, and checked one millisecond either side.
  int transitions = 0;
  const int64_t step = 6 * 3600;
  for (int64_t s = from; s + step <= to; s += step) {
    if (LibcBiasMs(s) == LibcBiasMs(s + step)) continue;
    int64_t lo = s, hi = s + step; // offset(lo) != offset(hi)
    while (hi - lo > 1) {
      int64_t mid = lo + (hi - lo) / 2;
      (LibcBiasMs(mid) == LibcBiasMs(lo) ? lo : hi) = mid;
    }
    ++transitions;
    if ((ours(hi * 1000 - 1) != LibcBiasMs(lo) || ours(hi * 1000) != LibcBiasMs(hi)) && ++mismatches < 10)
      ADD_FAILURE() << tzString << " transition at unix " << hi << ": " << ours(hi * 1000 - 1) << "/"
                    << ours(hi * 1000) << " vs " << LibcBiasMs(lo) << "/" << LibcBiasMs(hi);
  }
  EXPECT_EQ(mismatches, 0);
  if (parsed->HasDst && std::string(tzString).find("J365/25") == std::string::npos) {
    EXPECT_GT(transitions, 200) << tzString;
  }
}

INSTANTIATE_TEST_SUITE_P(PosixStrings, AgainstCLibrary,
                         ::testing::Values("CET-1CEST,M3.5.0,M10.5.0/3",       // central Europe
                                           "AEST-10AEDT,M10.1.0,M4.1.0/3",     // southern hemisphere
                                           "EST5EDT,M3.2.0,M11.1.0",           // west of Greenwich
                                           "IST-1GMT0,M10.5.0,M3.5.0/1",       // daylight offset below standard
                                           "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",  // transition at -1:00
                                           "IST-2IDT,M3.4.4/26,M10.5.0",       // at 26:00
                                           "EET-2EEST,M3.4.4/50,M10.4.4/50",   // at 50:00
                                           "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", // minutes
                                           "<-04>4<-03>,M9.1.6/24,M4.1.6/24",  // at 24:00, southern
                                           "XXX3YYY,J60/1:30,J300/1:30",       // Julian days
                                           "AAA4BBB,59/3,299",                 // zero-based days
                                           "JST-9"));                          // no daylight saving

// ---- Process-wide operations ------------------------------------------------------------------------------

class ProcessZone : public ::testing::Test {
protected:
  void Use(const TTimeZoneRule &ARule) {
    auto old = ReplaceTimeZoneUTCBiasForTesting(std::make_unique<TTimeZoneUTCBias>(ARule, 2024));
    if (!FSaved) FSaved = std::move(old);
  }
  void TearDown() override {
    ReplaceTimeZoneUTCBiasForTesting(std::move(FSaved));
    FormatSettings().TimeSeparator = ':';
  }
  std::unique_ptr<TTimeZoneUTCBias> FSaved;
};

TEST_F(ProcessZone, TextForms) {
  Use(EuropeRule());
  struct {
    TUTCTime Time;
    const char *Text;
  } cases[] = {
      {0, "(0)"},
      {UTCTimeMin, "(MIN)"},
      {UTCTimeMax, "(MAX)"},
      {UtcMs(2024, 7, 1, 12, 0, 5, 123), "2024.07.01. 14:00:05.123"},
      {UtcMs(2024, 1, 9, 23, 59, 59, 999), "2024.01.10. 00:59:59.999"},
      {UtcMs(2024, 3, 31, 1) - 1, "2024.03.31. 01:59:59.999"},
      {UtcMs(2024, 3, 31, 1), "2024.03.31. 03:00:00.000"},
      {-1, "Invalid UTCTime: -1"}, // before 1899: outside the daylight-saving tables
  };
  for (auto &c : cases) EXPECT_EQ(UTCTimeToStr(c.Time), c.Text) << c.Time;
  EXPECT_EQ(UTCTimeToStr(UtcMs(2200, 1, 1)), "Invalid UTCTime: " + std::to_string(UtcMs(2200, 1, 1)));
  FormatSettings().TimeSeparator = '.';
  EXPECT_EQ(UTCTimeToStr(UtcMs(2024, 7, 1, 12, 0, 5, 123)), "2024.07.01. 14.00.05.123");
}

TEST_F(ProcessZone, LocalConversionsFollowTheZone) {
  Use(EuropeRule());
  const TUTCTime summer = UtcMs(2024, 7, 1, 12, 0, 0, 250);
  EXPECT_EQ(GetUTCTimeZoneBias(summer), -2 * kHour);
  EXPECT_EQ(UTCTimeToLocalFileTime(summer), MSecToFileTime(UtcMs(2024, 7, 1, 14, 0, 0, 250)));
  EXPECT_NEAR(UTCTimeToLocalDateTime(summer), LocalDateTime(2024, 7, 1, 14, 0, 0, 250), 1e-9);
  try {
    UTCTimeToLocalDateTime(UtcMs(2200, 1, 1));
    FAIL();
  } catch (const EUTCTimeInvalidUTCTime &e) {
    EXPECT_EQ(std::string(e.what()), "Invalid UTCTime " + std::to_string(UtcMs(2200, 1, 1)));
  }
}

TEST_F(ProcessZone, CorruptTimesAreRefusedInsteadOfOverflowing) {
  TTimeZoneRule west; // no daylight saving, so no year limit stops these first
  west.Bias = 300;
  Use(west);
  for (TUTCTime t : {INT64_MAX - 1, INT64_MIN + 1, INT64_MIN + 18000000}) {
    EXPECT_THROW(UTCTimeToLocalFileTime(t), EUTCTimeInvalidUTCTime) << t;
    EXPECT_EQ(UTCTimeToStr(t), "Invalid UTCTime: " + std::to_string(t));
  }
  // The largest time that still has a local file time converts; one beyond does not.
  const TUTCTime last = INT64_MAX / 10000 + 18000000;
  EXPECT_EQ(UTCTimeToLocalFileTime(last), (INT64_MAX / 10000) * 10000);
  EXPECT_THROW(UTCTimeToLocalFileTime(last + 1), EUTCTimeInvalidUTCTime);
  // Years beyond 9999 have no four-digit text.
  EXPECT_EQ(UTCTimeToStr(UtcMs(9999, 12, 31, 23)), "9999.12.31. 18:00:00.000");
  EXPECT_EQ(UTCTimeToStr(UtcMs(10001, 1, 1)), "Invalid UTCTime: " + std::to_string(UtcMs(10001, 1, 1)));
  EXPECT_EQ(UTCTimeToStr(last), "Invalid UTCTime: " + std::to_string(last));
}

// The ends of the time stamp's years in a UTC zone: 1601 (the epoch, where 0 is the missing-time marker),
// the years before it down to year 1, and the last years whose file time fits in 64 bits (30828).
TEST_F(ProcessZone, YearsAtTheEndsOfTheFileTimes) {
  Use(TTimeZoneRule());
  const TUTCTime lastFileTime = INT64_MAX / 10000; // 30828-09-14 02:48:05.477
  struct {
    TUTCTime Time;
    const char *Text; // nullptr: "Invalid UTCTime: %d"
    bool HasFileTime;
  } cases[] = {
      {1, "1601.01.01. 00:00:00.001", true},
      {-1, "1600.12.31. 23:59:59.999", true},
      {UtcMs(1, 1, 1), "0001.01.01. 00:00:00.000", true},
      {UtcMs(1, 1, 1) - 1, nullptr, true}, // year 0
      {UtcMs(9999, 12, 31, 23, 59, 59, 999), "9999.12.31. 23:59:59.999", true},
      {UtcMs(30827, 12, 31, 23, 59, 59, 999), nullptr, true},
      {lastFileTime, nullptr, true},
      {lastFileTime + 1, nullptr, false},
      {-lastFileTime, nullptr, true},
      {-lastFileTime - 1, nullptr, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Time);
    EXPECT_EQ(UTCTimeToStr(c.Time), c.Text ? std::string(c.Text) : "Invalid UTCTime: " + std::to_string(c.Time));
    if (c.HasFileTime)
      EXPECT_EQ(UTCTimeToLocalFileTime(c.Time), c.Time * 10000);
    else
      EXPECT_THROW(UTCTimeToLocalFileTime(c.Time), EUTCTimeInvalidUTCTime);
  }
  EXPECT_EQ(UtcMs(30828, 9, 14, 2, 48, 5, 477), lastFileTime);
}

// ---- Clocks -----------------------------------------------------------------------------------------------

std::atomic<TUTCTime> gFakeSystemTime{0};
std::atomic<ULONGLONG> gFakeTick{0};

class FakeClocks : public ::testing::Test {
protected:
  void SetUp() override {
    SetSystemUTCClockForTesting([] { return gFakeSystemTime.load(); });
    SetTickCountSourceForTesting([] { return gFakeTick.load(); });
  }
  void TearDown() override {
    SetSystemUTCClockForTesting(nullptr);
    SetTickCountSourceForTesting(nullptr);
    SelectUTCClock(false);
  }
  // Real time passes: the tick count and the system clock both advance.
  void Advance(int64_t AMs) {
    gFakeTick += static_cast<ULONGLONG>(AMs);
    gFakeSystemTime += AMs;
  }
};

TEST_F(FakeClocks, SmoothedClockRunsSlowerAfterAStepBackUntilCaughtUp) {
  gFakeTick = 5000;
  gFakeSystemTime = UtcMs(2030, 1, 1); // later than any value an earlier test could have left
  TUTCTime last = SmoothedUTCNow();
  EXPECT_EQ(last, gFakeSystemTime.load());
  Advance(1000);
  last = SmoothedUTCNow();
  EXPECT_EQ(last, gFakeSystemTime.load());

  gFakeSystemTime -= 60000; // the system clock steps back by a minute
  const TUTCTime held = SmoothedUTCNow();
  EXPECT_EQ(held, last) << "no step back";
  last = held;
  int steps = 0;
  for (;;) {
    Advance(100);
    const TUTCTime now = SmoothedUTCNow();
    ++steps;
    ASSERT_GE(now, last);
    if (now == gFakeSystemTime.load()) break; // caught up: it follows the system clock again
    ASSERT_EQ(now - last, 75) << "three quarters of each 100 ms while less than 2 minutes ahead";
    last = now;
    ASSERT_LT(steps, 10000);
  }
  // A lead of 60 s shrinks by 25 ms per 100 ms: caught up after about 240 s.
  EXPECT_NEAR(steps, 2400, 5);
  Advance(100);
  EXPECT_EQ(SmoothedUTCNow(), gFakeSystemTime.load());

  // Between 2 and 15 minutes ahead it runs at half speed; beyond 15 minutes it follows at once.
  gFakeSystemTime -= 300000;
  last = SmoothedUTCNow();
  Advance(1000);
  EXPECT_EQ(SmoothedUTCNow() - last, 500);
  gFakeSystemTime -= 3600000;
  EXPECT_EQ(SmoothedUTCNow(), gFakeSystemTime.load());
}

// The platform's zone starts its tables with the local year of now, not the UTC one: near the turn of the year
// the two differ, and the tables then reach the year either side of the local one.
TEST_F(FakeClocks, ThePlatformZoneStartsWithTheLocalYear) {
  struct {
    const char *TZ;
    TUTCTime Now;
    int32_t LocalYear;
  } cases[] = {
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", UtcMs(2030, 12, 31, 20), 2031}, // east: already the next year
      {"EST5EDT,M3.2.0,M11.1.0", UtcMs(2031, 1, 1, 2), 2030},          // west: still the last one
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.TZ);
    ScopedTZ zone(c.TZ);
    gFakeSystemTime = c.Now;
    TTimeZoneUTCBias platform;
    ASSERT_NE(platform.TimeZone().StandardDate.wMonth, 0) << "the zone's daylight-saving rule was not taken";
    EXPECT_EQ(platform.PastYear(), c.LocalYear - 1);
    EXPECT_EQ(platform.FutureYear(), c.LocalYear + 1);
  }
}

TEST_F(FakeClocks, UTCNowReadsTheSelectedClock) {
  gFakeSystemTime = UtcMs(2031, 5, 5);
  gFakeTick = 100;
  SelectUTCClock(false);
  EXPECT_EQ(UTCNow(), UtcMs(2031, 5, 5));
  SelectUTCClock(true);
  EXPECT_EQ(UTCNow(), UtcMs(2031, 5, 5));
  gFakeSystemTime -= 1000; // stepped back: the smoothed clock holds
  EXPECT_EQ(UTCNow(), UtcMs(2031, 5, 5));
  SelectUTCClock(false);
  EXPECT_EQ(UTCNow(), UtcMs(2031, 5, 5) - 1000);
  SetSystemUTCClockForTesting(nullptr);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const TUTCTime before = FileTimeToMSec(static_cast<int64_t>((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
  const TUTCTime now = SystemUTCNow();
  EXPECT_GE(now, before);
  EXPECT_GT(now, UtcMs(2020, 1, 1));
}

} // namespace
