// Zone data comes from files and the environment: any POSIX TZ string or compiled zone file is either
// refused or gives a rule whose lookups answer one of the rule's two biases (or the year-limit error).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/win/TimeZone.h"
#include "runtime/UTCTime.h"

namespace {

void Exercise(const TTimeZoneRule &ARule) {
  TTimeZoneUTCBias zone(ARule, 2024);
  const int64_t standard = (int64_t(ARule.Bias) + ARule.StandardBias) * 60000;
  const int64_t daylight = (int64_t(ARule.Bias) + ARule.DaylightBias) * 60000;
  const int64_t constant = int64_t(ARule.Bias) * 60000;
  // 1900, 1970, 2000, 2024, 2100 and both ends of the 64-bit range.
  const TUTCTime instants[] = {9435484800000, 11644473600000, 12591158400000, 13348540800000,
                               15741475200000, INT64_MIN,      INT64_MAX};
  for (TUTCTime t : instants) {
    try {
      int64_t bias = zone.GetTimeZoneUTCBias(t);
      if (zone.TimeZone().StandardDate.wMonth == 0 ? bias != constant : (bias != standard && bias != daylight))
        abort();
      (void)zone.GetTimeZoneUTCBias(static_cast<TDateTime>(t) / 86400000.0 - 109205.0);
    } catch (const EUTCTimeInvalidYear &) {
    }
  }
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
