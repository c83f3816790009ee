// The zone-data readers: POSIX TZ strings, compiled zone files and the choice the TZ variable makes.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/TimeZone.h"
#include "runtime/UTCTime.h"

namespace {

// Checks how zone text and zone bytes become an offset and a daylight rule, from the parsers up to
// the process-wide query. The first tests feed strings to ParsePosixTZ and turn its result into
// Windows fields; the next build zone files in memory with MakeZoneFile, whose layout the damage
// offsets rely on; the last write such files to a temporary directory and change TZ and TZDIR,
// which the fixture restores. POSIX offsets are seconds added to local time to reach UTC, so CET
// is -3600, while zone files store the opposite sign, 3600.
struct PosixCase {
  const char *Text;
  const char *StdName;
  int32_t StdOffset;
  const char *DstName; // nullptr: no daylight saving
  int32_t DstOffset;
  TPosixTZDate Start, End;
};

// An omitted daylight offset is one hour less than the standard one (EST 18000 gives EDT 14400),
// and an omitted rule time is 02:00, or 7200 seconds. Signs and smaller units combine, so 3:30:15
// is 10800 + 1800 + 15 = 12615.
TEST(PosixTZ, ParsesTheForms) {
  const TPosixTZDate usStart{rdWeekdayOfMonth, 3, 2, 0, 7200}, usEnd{rdWeekdayOfMonth, 11, 1, 0, 7200};
  const PosixCase cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", "CET", -3600, "CEST", -7200, {rdWeekdayOfMonth, 3, 5, 0, 7200},
       {rdWeekdayOfMonth, 10, 5, 0, 10800}},
      {"JST-9", "JST", -32400, nullptr, 0, {}, {}},
      {"<-03>3", "-03", 10800, nullptr, 0, {}, {}},
      {"EST+5EDT", "EST", 18000, "EDT", 14400, usStart, usEnd}, // no rules: the default ones
      {"IST-1GMT0,M10.5.0,M3.5.0/1", "IST", -3600, "GMT", 0, {rdWeekdayOfMonth, 10, 5, 0, 7200},
       {rdWeekdayOfMonth, 3, 5, 0, 3600}},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "-02", 7200, "-01", 3600, {rdWeekdayOfMonth, 3, 5, 0, -3600},
       {rdWeekdayOfMonth, 10, 5, 0, 0}},
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", "+1245", -45900, "+1345", -49500,
       {rdWeekdayOfMonth, 9, 5, 0, 9900}, {rdWeekdayOfMonth, 4, 1, 0, 13500}},
      {"AAA3:30:15BBB2,J1/167,0/-167:59:59", "AAA", 12615, "BBB", 7200, {rdJulianDay, 0, 0, 1, 167 * 3600},
       {rdDayOfYear, 0, 0, 0, -(167 * 3600 + 3599)}},
      {"AAA-24BBB+24,J365,365", "AAA", -86400, "BBB", 86400, {rdJulianDay, 0, 0, 365, 7200},
       {rdDayOfYear, 0, 0, 365, 7200}},
  };
  for (const auto &c : cases) {
    auto tz = ParsePosixTZ(c.Text);
    ASSERT_TRUE(tz.has_value()) << c.Text;
    EXPECT_EQ(tz->StdName, c.StdName) << c.Text;
    EXPECT_EQ(tz->StdOffset, c.StdOffset) << c.Text;
    EXPECT_EQ(tz->HasDst, c.DstName != nullptr) << c.Text;
    // Without daylight saving the remaining fields carry no expectation, and DstName is null, so
    // it must not reach the string comparison.
    if (!c.DstName) continue;
    EXPECT_EQ(tz->DstName, c.DstName) << c.Text;
    EXPECT_EQ(tz->DstOffset, c.DstOffset) << c.Text;
    EXPECT_EQ(tz->Start, c.Start) << c.Text;
    EXPECT_EQ(tz->End, c.End) << c.Text;
  }
}

// The entries sit just past the limits: names under three characters, hours above 24 in an offset
// or 167 in a rule time, months outside 1 to 12, weeks outside 1 to 5, weekdays above 6, J days
// outside 1 to 365 and plain days above 365. One rule without the other, or leftover text, is
// refused too.
TEST(PosixTZ, RefusesMalformedText) {
  const char *bad[] = {
      "",          "CE1",        "CET",       "CET-",      "CET-25",    "CET-1:60",  "CET-1CE",
      "<AB>1",     "<ABC1",      "<A?C>1",    "CET-1CEST,M3.5.0",       "CET-1CEST,M13.5.0,M10.5.0",
      "CET-1CEST,M0.5.0,M10.5.0",           "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.0.0,M10.5.0",
      "CET-1CEST,M3.5.7,M10.5.0",           "CET-1CEST,J0,J100",        "CET-1CEST,J366,J100",
      "CET-1CEST,366,1",                    "CET-1CEST,M3.5.0/168,M10.5.0",
      "CET-1CEST,M3.5.0,M10.5.0/3x",        "CET-1CEST,M3.5.0,,M10.5.0", "CET-1CEST,M3.5,M10.5.0",
      "CET-1CEST-2-3",                      "CET-99999999999999999999",  "CET-1CEST,M3.5.0/,M10.5.0",
  };
  for (const char *b : bad) EXPECT_FALSE(ParsePosixTZ(b).has_value()) << b;
}

TEST(PosixTZ, MapsToTheWindowsRuleFields) {
  // The result is dereferenced unchecked, so this helper may only be given text that the parser
  // accepts.
  auto rule = [](const char *s) { return PosixTZToTimeZoneRule(*ParsePosixTZ(s)); };
  TTimeZoneRule cet = rule("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(cet.Bias, -60);
  EXPECT_EQ(cet.StandardBias, 0);
  // The daylight bias is relative to the standard one, in minutes: (-7200 + 3600) / 60 = -60.
  EXPECT_EQ(cet.DaylightBias, -60);
  EXPECT_EQ(cet.DaylightDate.wMonth, 3);
  EXPECT_EQ(cet.DaylightDate.wDay, 5);
  EXPECT_EQ(cet.DaylightDate.wDayOfWeek, 0);
  EXPECT_EQ(cet.DaylightDate.wHour, 2);
  EXPECT_EQ(cet.StandardDate.wMonth, 10);
  EXPECT_EQ(cet.StandardDate.wHour, 3);
  EXPECT_EQ(cet.StandardName, "CET");
  EXPECT_EQ(cet.DaylightName, "CEST");
  EXPECT_TRUE(cet.ExtendedHours);

  // Daylight time behind standard time gives a positive daylight bias.
  EXPECT_EQ(rule("IST-1GMT0,M10.5.0,M3.5.0/1").DaylightBias, 60);
  // Negative times keep minutes and seconds non-negative: -1:30 is hour -2 plus 30 minutes.
  TTimeZoneRule neg = rule("AAA2BBB,M3.5.0/-1:30:15,M10.5.0");
  // The time is -5415 seconds, which rounds down to hour -2 (-7200) and leaves 1785 seconds, that
  // is 29 minutes and 45 seconds.
  EXPECT_EQ(neg.DaylightDate.wHour, -2);
  EXPECT_EQ(neg.DaylightDate.wMinute, 29);
  EXPECT_EQ(neg.DaylightDate.wSecond, 45);
  EXPECT_EQ(neg.DaylightDate.TimeOfDayMs(), -(3600 + 1800 + 15) * 1000);
  // A zero month marks a rule without daylight saving.
  EXPECT_EQ(rule("JST-9").StandardDate.wMonth, 0);
  TTimeZoneRule julian = rule("XXX3YYY,J60,300");
  EXPECT_EQ(julian.DaylightDate.Kind, rdJulianDay);
  EXPECT_EQ(julian.DaylightDate.wDay, 60);
  EXPECT_EQ(julian.StandardDate.Kind, rdDayOfYear);
  EXPECT_EQ(julian.StandardDate.wDay, 300);
  // Day-number rules have no month of their own, yet the field must be non-zero or the rule would
  // read as having no daylight saving.
  EXPECT_NE(julian.StandardDate.wMonth, 0);
}

// ---- Compiled zone files ------------------------------------------------------------------------------------

struct ZoneType {
  int32_t UtcOffset;
  bool IsDst;
  // Byte offset of the name in the NUL-separated name block: in "CET\0CEST\0", CEST starts at 4.
  uint8_t NameIndex;
};

// Zone files are big-endian, so the highest byte goes first: 0x01020304 is stored as 01 02 03 04.
void Put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void Put64(std::vector<uint8_t> &b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v >> 32));
  Put32(b, static_cast<uint32_t>(v));
}

// A compiled zone file: version '\0' (no footer) or '2'; the same data in both blocks.
std::vector<uint8_t> MakeZoneFile(char AVersion, const std::vector<int64_t> &ATimes, const std::vector<uint8_t> &AIdx,
                                  const std::vector<ZoneType> &ATypes, const std::string &AChars,
                                  const std::string &AFooter) {
  std::vector<uint8_t> b;
  // Appends one header and its data. The header takes 4 + 1 + 15 + 6 * 4 = 44 bytes, a figure the
  // damage tests use to find fields. AWide selects 8-byte transition times instead of 4-byte ones;
  // nothing else differs between the blocks.
  auto block = [&](bool AWide) {
    const char magic[] = "TZif";
    b.insert(b.end(), magic, magic + 4);
    b.push_back(static_cast<uint8_t>(AVersion));
    b.insert(b.end(), 15, 0);
    Put32(b, 0); // isutcnt
    Put32(b, 0); // isstdcnt
    Put32(b, 0); // leapcnt
    Put32(b, static_cast<uint32_t>(ATimes.size()));
    Put32(b, static_cast<uint32_t>(ATypes.size()));
    Put32(b, static_cast<uint32_t>(AChars.size()));
    for (int64_t t : ATimes) AWide ? Put64(b, static_cast<uint64_t>(t)) : Put32(b, static_cast<uint32_t>(t));
    // The header stores only the number of times, so AIdx must hold exactly one type index per
    // time or the later fields shift.
    b.insert(b.end(), AIdx.begin(), AIdx.end());
    for (const auto &t : ATypes) {
      Put32(b, static_cast<uint32_t>(t.UtcOffset));
      b.push_back(t.IsDst ? 1 : 0);
      b.push_back(t.NameIndex);
    }
    b.insert(b.end(), AChars.begin(), AChars.end());
  };
  block(false);
  if (AVersion != '\0') {
    block(true);
    b.push_back('\n');
    b.insert(b.end(), AFooter.begin(), AFooter.end());
    b.push_back('\n');
  }
  return b;
}

std::vector<uint8_t> BerlinLike() {
  // The last transition selects type 0, so the final state is CET although CEST comes before it.
  // The explicit length 9 keeps the embedded NULs, at which a plain C string would stop.
  return MakeZoneFile('2', {-1000000, 2000000}, {1, 0}, {{3600, false, 0}, {7200, true, 4}}, std::string("CET\0CEST\0", 9),
                      "CET-1CEST,M3.5.0,M10.5.0/3");
}

TEST(ZoneFile, ReadsTheFooterAndTheLastOffset) {
  auto bytes = BerlinLike();
  auto info = ParseZoneFile(bytes.data(), bytes.size());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Footer, "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(info->LastUtcOffset, 3600);
  EXPECT_FALSE(info->LastIsDst);
  EXPECT_EQ(info->LastName, "CET");

  // The last transition picks type 1, so EST is expected; a reader that took the first type would
  // report LMT and 0.
  auto v1 = MakeZoneFile('\0', {100}, {1}, {{0, false, 0}, {-18000, false, 4}}, std::string("LMT\0EST\0", 8), "");
  info = ParseZoneFile(v1.data(), v1.size());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Footer, "");
  EXPECT_EQ(info->LastUtcOffset, -18000);
  EXPECT_EQ(info->LastName, "EST");
}

TEST(ZoneFile, RefusesDamagedFiles) {
  auto good = BerlinLike();
  // Every truncation is refused (the footer's closing newline included).
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(ParseZoneFile(good.data(), n).has_value()) << n;

  struct Damage {
    const char *What;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Damage> damaged;
  // Changes one byte in a fresh copy, so that a refusal can be put down to that byte alone.
  auto patched = [&](const char *AWhat, size_t AOffset, uint8_t AValue) {
    auto b = good;
    b[AOffset] = AValue;
    damaged.push_back({AWhat, b});
  };
  patched("magic", 0, 'X');
  // Offset 32 is the high byte of the transition count, which becomes 0x7F000002, far more than
  // the data holds.
  patched("huge transition count", 32, 0x7F);
  patched("v1 type count changed, so the v2 header is not where it should be", 39, 0);
  // Start of the second header, counted back from the end: header, two 8-byte times, two indices,
  // two 6-byte types, 9 name bytes, two newlines and the 26-character footer make 111. With 186
  // bytes in total this gives 75. A change to BerlinLike must be carried over here.
  const size_t v2 = good.size() - (44 + 2 * 8 + 2 + 2 * 6 + 9 + 2 + 26);
  patched("second magic", v2, 'X');
  patched("transition type beyond the types", v2 + 44 + 2 * 8 + 1, 5);
  // A type entry is 4 offset bytes, the daylight flag and the name index, so + 5 reaches the first
  // type's index; 40 lies beyond the 9 name bytes.
  patched("name index beyond the names", v2 + 44 + 2 * 8 + 2 + 5, 40);
  // This is the newline before the footer: 26 characters and the closing newline follow it.
  patched("footer without its newline", good.size() - 28, 'x');
  patched("control character in the footer", good.size() - 5, 0x01);
  damaged.push_back({"typecnt not matching isstdcnt", MakeZoneFile('2', {}, {}, {{0, false, 0}}, std::string("UTC\0", 4), "UTC0")});
  // The first block is 44 + 6 + 4 = 54 bytes, as it has no transitions, and byte 27 of a header is
  // the low byte of isstdcnt. That count must be zero or equal the type count, here 1.
  damaged.back().Bytes[44 + 6 + 4 + 27] = 3; // the v2 header's isstdcnt
  for (const auto &d : damaged) EXPECT_FALSE(ParseZoneFile(d.Bytes.data(), d.Bytes.size()).has_value()) << d.What;
  EXPECT_FALSE(ParseZoneFile(nullptr, 0).has_value());
}

// ---- TZ selection -----------------------------------------------------------------------------------------

class TZEnvironment : public ::testing::Test {
protected:
  void SetUp() override {
    // An unset variable is saved as nullopt, distinct from an empty one, so that TearDown can
    // unset it again.
    for (const char *n : {"TZ", "TZDIR"})
      if (const char *v = std::getenv(n)) FSaved.emplace_back(n, v);
      else FSaved.emplace_back(n, std::nullopt);
    // The process id keeps test processes running at the same time out of each other's directory,
    // which TearDown deletes.
    FDir = std::filesystem::temp_directory_path() / ("korvane-tz-" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir / "Test");
  }
  void TearDown() override {
    for (auto &[n, v] : FSaved) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
    std::filesystem::remove_all(FDir);
  }
  // Returns the full path. The parent directory must exist already, and SetUp makes only "Test".
  // The temporary stream closes at the end of its statement, so the file is complete when the path
  // is returned.
  std::string Write(const std::string &AName, const std::vector<uint8_t> &ABytes) {
    std::filesystem::path p = FDir / AName;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(ABytes.data()), ABytes.size());
    return p.string();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
  std::filesystem::path FDir;
};

TEST_F(TZEnvironment, FileNameZoneNameOrPosixString) {
  const std::string path = Write("Test/Berlin", BerlinLike());
  const TTimeZoneRule cet = PosixTZToTimeZoneRule(*ParsePosixTZ("CET-1CEST,M3.5.0,M10.5.0/3"));
  EXPECT_EQ(ReadTimeZoneRule((":" + path).c_str()), cet);
  EXPECT_EQ(ReadTimeZoneRule(path.c_str()), cet);
  // From here relative names resolve under the test directory; the calls above used an absolute
  // path and did not need it.
  setenv("TZDIR", FDir.c_str(), 1);
  EXPECT_EQ(ReadTimeZoneRule("Test/Berlin"), cet);
  EXPECT_EQ(ReadTimeZoneRule(":Test/Berlin"), cet);

  const TTimeZoneRule est = PosixTZToTimeZoneRule(*ParsePosixTZ("EST5EDT,M3.2.0,M11.1.0"));
  EXPECT_EQ(ReadTimeZoneRule("EST5EDT,M3.2.0,M11.1.0"), est);

  // A file without a footer gives its last offset, without daylight saving.
  Write("Test/Old", MakeZoneFile('\0', {100}, {1}, {{0, false, 0}, {-18000, false, 4}}, std::string("LMT\0EST\0", 8), ""));
  TTimeZoneRule old = ReadTimeZoneRule("Test/Old");
  // The file's -18000 seconds turns into a bias of +300 minutes, as the sign flips.
  EXPECT_EQ(old.Bias, 300);
  EXPECT_EQ(old.StandardDate.wMonth, 0);

  // Nothing readable: UTC.
  for (const char *tz : {"", ":", ":Test/Missing", "Not a zone!", ":Test"}) {
    TTimeZoneRule r = ReadTimeZoneRule(tz);
    EXPECT_EQ(r.Bias, 0) << tz;
    EXPECT_EQ(r.StandardDate.wMonth, 0) << tz;
  }
  // These five bytes hold a valid magic and version but end inside the 44-byte header, so the
  // reader falls back to UTC.
  Write("Test/Broken", {'T', 'Z', 'i', 'f', '2'});
  EXPECT_EQ(ReadTimeZoneRule("Test/Broken").Bias, 0);
}

TEST_F(TZEnvironment, ProcessZoneFollowsTZ) {
  setenv("TZ", "AEST-10AEDT,M10.1.0,M4.1.0/3", 1);
  TTimeZoneRule rule;
  EXPECT_EQ(GetTimeZoneInformation(&rule), TIME_ZONE_ID_STANDARD);
  EXPECT_EQ(rule.Bias, -600);
  TTimeZoneUTCBias zone;
  // Gives midnight UTC of a date in milliseconds since 1601; 11644473600 is the number of seconds
  // from 1601 to 1970.
  auto utc = [](int y, int mo, int d) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    return (static_cast<int64_t>(timegm(&t)) + 11644473600) * 1000;
  };
  // In this zone daylight time runs from October to April, across the new year, so January is 11
  // hours ahead and July 10. A check that expects the start before the end within one year would
  // swap them.
  EXPECT_EQ(zone.GetTimeZoneUTCBias(utc(2024, 1, 15)), -11 * 3600000);
  EXPECT_EQ(zone.GetTimeZoneUTCBias(utc(2024, 7, 15)), -10 * 3600000);

  setenv("TZ", "JST-9", 1);
  // The changed TZ is picked up by the next call within the same process, and a zone without
  // daylight saving reports UNKNOWN.
  EXPECT_EQ(GetTimeZoneInformation(&rule), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

} // namespace
