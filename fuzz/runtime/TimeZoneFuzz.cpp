// Zone data comes from files and the environment: any POSIX TZ string or compiled zone file is either
// refused or gives a rule whose lookups answer one of the rule's two biases (or the year-limit error, which
// names the end of the tables' range). The tables only grow, a year at a time, within that range; the
// lookup by local file time answers as the one by local date-time does; and as the process-wide zone the rule
// gives local file times of UTC minus its bias, or refuses a time without one, naming it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/TimeZone.h"
#include "runtime/UTCTime.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) abort();
}

// The years the tables cover: none without daylight saving, else a span around the first year that only grows.
void CheckYears(TTimeZoneUTCBias &AZone, int32_t &APast, int32_t &AFuture) {
  const int32_t past = AZone.PastYear(), future = AZone.FutureYear();
  if (AZone.TimeZone().StandardDate.wMonth == 0) {
    Check(past == 0 && future == 0);
    return;
  }
  Check(1899 <= past && past <= 2024 && 2024 <= future && future <= 2101);
  Check(past <= APast && future >= AFuture);
  APast = past;
  AFuture = future;
}

// The rule as the process-wide zone: local file times are UTC minus the bias, or the time is refused by name.
void AsProcessZone(const TTimeZoneRule &ARule, const int64_t (&AInstants)[7]) {
  auto old = ReplaceTimeZoneUTCBiasForTesting(std::make_unique<TTimeZoneUTCBias>(ARule, 2024));
  for (TUTCTime t : AInstants) {
    int64_t bias = 0;
    bool known = true;
    try {
      bias = GetUTCTimeZoneBias(t);
    } catch (const EUTCTimeInvalidYear &) {
      known = false;
    }
    int64_t local = 0, due = 0;
    const bool fits = known && !__builtin_sub_overflow(t, bias, &local) && !__builtin_mul_overflow(local, int64_t(10000), &due);
    try {
      const int64_t got = UTCTimeToLocalFileTime(t);
      Check(fits && got == due);
    } catch (const EUTCTimeInvalidUTCTime &e) {
      Check(!fits && e.UTCTime() == t && std::string(e.ClassName()) == "EUTCTimeInvalidUTCTime");
    }
  }
  ReplaceTimeZoneUTCBiasForTesting(std::move(old));
}

void Exercise(const TTimeZoneRule &ARule) {
  TTimeZoneUTCBias zone(ARule, 2024);
  int32_t past = INT32_MAX, future = INT32_MIN;
  CheckYears(zone, past, future);
  const int64_t standard = (int64_t(ARule.Bias) + ARule.StandardBias) * 60000;
  const int64_t daylight = (int64_t(ARule.Bias) + ARule.DaylightBias) * 60000;
  const int64_t constant = int64_t(ARule.Bias) * 60000;
  // 1900, 1970, 2000, 2024, 2100 and both ends of the 64-bit range.
  const TUTCTime instants[] = {9435484800000, 11644473600000, 12591158400000, 13348540800000,
                               15741475200000, INT64_MIN,      INT64_MAX};
  const auto oneOfTheBiases = [&](int64_t ABias) {
    return zone.TimeZone().StandardDate.wMonth == 0 ? ABias == constant : (ABias == standard || ABias == daylight);
  };
  for (TUTCTime t : instants) {
    try {
      Check(oneOfTheBiases(zone.GetTimeZoneUTCBias(t)));
      const TDateTime local = static_cast<TDateTime>(t) / 86400000.0 - 109205.0;
      const int64_t byDate = zone.GetTimeZoneUTCBias(local);
      Check(oneOfTheBiases(byDate));
      // The same local time as a file time.
      const int64_t fileTime = DateTimeToLocalFileTime(local);
      const FILETIME ft{DWORD(uint64_t(fileTime)), DWORD(uint64_t(fileTime) >> 32)};
      Check(zone.GetTimeZoneUTCBias(ft) == zone.GetTimeZoneUTCBias(LocalFileTimeToDateTime(fileTime)));
    } catch (const EUTCTimeInvalidYear &e) {
      // It names the end of the tables the lookup could not pass.
      Check(zone.TimeZone().StandardDate.wMonth != 0 &&
            ((e.Year() == 1899 && zone.PastYear() == 1899) || (e.Year() == 2101 && zone.FutureYear() == 2101)) &&
            std::string(e.ClassName()) == "EUTCTimeInvalidYear" &&
            e.Message() == "Invalid year " + std::to_string(e.Year()));
    }
    CheckYears(zone, past, future);
  }
  AsProcessZone(ARule, instants);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader: even for a TZ string, odd for a zone file.
  const uint8_t *body = data + 1;
  const size_t n = size - 1;
  if ((data[0] & 1) == 0) {
    if (auto tz = ParsePosixTZ(std::string_view(reinterpret_cast<const char *>(body), n)))
      Exercise(PosixTZToTimeZoneRule(*tz));
  } else if (auto info = ParseZoneFile(body, n)) {
    if (auto tz = ParsePosixTZ(info->Footer)) Exercise(PosixTZToTimeZoneRule(*tz));
  }
  return 0;
}
