#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/SysInfo.h"
#include "runtime/ZRRuntimeUnits.h"
#include "runtime/ZRSyncObjs.h"
#include "runtime/ZRSysUtils.h"
#include "tests/AllocFailure.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Enumerations as the structured data stores them: by identifier.
enum TTestColour : uint8_t { tcRed, tcGreen, tcBlue };
ZR_ENUM_TYPE_INFO(TTestColour, tcRed, tcGreen, tcBlue);

enum class TTestSigned : int8_t { tsFirst, tsSecond };
ZR_ENUM_TYPE_INFO(TTestSigned, tsFirst, tsSecond);

enum TTestWide : int16_t { tw0, tw1, tw2, tw3, tw4, tw5, tw6, tw7, tw8, tw9 };
ZR_ENUM_TYPE_INFO(TTestWide, tw0, tw1, tw2, tw3, tw4, tw5, tw6, tw7, tw8, tw9);

namespace korvane_test {
enum TTestLong : uint32_t { tlOnly };
}
ZR_ENUM_TYPE_INFO(korvane_test::TTestLong, tlOnly);

namespace {

namespace fs = std::filesystem;

// ---- Texts, GUIDs, numbers ------------------------------------------------------------------------------

TEST(SysUtilsTexts, SplitAndCountLines) {
  EXPECT_THAT(SplitText("a,b,", ','), ElementsAre("a", "b", ""));
  EXPECT_THAT(SplitText(",", ','), ElementsAre("", ""));
  EXPECT_THAT(SplitText("abc", ','), ElementsAre("abc"));
  EXPECT_THAT(SplitText("", ','), IsEmpty());
  EXPECT_THAT(SplitText("a;;b", ';'), ElementsAre("a", "", "b"));

  struct {
    const char *Text;
    int32_t Lines;
  } lines[] = {{"a\r\nb", 2}, {"a\r\n", 1}, {"", 1}, {"a\nb", 1}, {"\r\n\r\n", 2}, {"a\r\n\r\nb", 3}, {"\r", 1}};
  for (auto &c : lines) EXPECT_EQ(GetLineCount(c.Text), c.Lines) << c.Text;

  // Lines as the text drawing breaks them: each of CR LF, LF CR, CR and LF is one break.
  EXPECT_THAT(SplitTextLines("06/18/22 06:26:40\n\rSite/Cam"), ElementsAre("06/18/22 06:26:40", "Site/Cam"));
  EXPECT_THAT(SplitTextLines("a\r\nb\rc\nd"), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(SplitTextLines("a\n\n\r\rb"), ElementsAre("a", "", "", "b"));
  EXPECT_THAT(SplitTextLines("a\n\r"), ElementsAre("a"));
  EXPECT_THAT(SplitTextLines("\r\n"), ElementsAre(""));
  EXPECT_THAT(SplitTextLines(""), IsEmpty());
}

TEST(SysUtilsTexts, CutTextToFitKeepsWhatAPlaceCanShow) {
  const auto first = TTextCutKeep::FirstLines, last = TTextCutKeep::LastLines;
  struct {
    const char *Text;
    size_t Columns, Lines;
    TTextCutKeep Keep;
    const char *Want;
  } cases[] = {
      {"Site/Cam", 8, 1, first, "Site/Cam"},                   // fits exactly: unchanged
      {"Site/Camera", 8, 1, first, "Site/Cam"},                // cut after 8 characters
      {"\xC3\xA9t\xC3\xA9", 2, 1, first, "\xC3\xA9t"},         // characters, not bytes
      {"\xF0\x9F\x98\x80yz", 1, 1, first, "\xF0\x9F\x98\x80"}, // a 4-byte character is one
      {"ab\r\ncd\n\ref\rgh", 1, 3, first, "a\r\nc\n\re"},      // the first lines, their breaks as they were
      {"ab\r\ncd\n\ref\rgh", 9, 2, last, "ef\rgh"},            // the last lines
      {"date\n\rsite\r\n", 9, 1, last, "site\r\n"},            // a break at the end starts no line
      {"a\n\n\nb", 5, 2, last, "\nb"},                         // empty lines count
      {"a\n\n\nb", 5, 4, first, "a\n\n\nb"},                   // as many lines as the place holds
      {"abc", 0, 1, first, ""},
      {"abc", 3, 0, last, ""},
      {"", 3, 3, first, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CutTextToFit(c.Text, c.Columns, c.Lines, c.Keep), c.Want)
        << c.Text << " " << c.Columns << "x" << c.Lines;
  // In one row, line breaks are characters like any other.
  EXPECT_EQ(CutTextToCharacters("a\r\nb\xC3\xA9z", 4), "a\r\nb");
  EXPECT_EQ(CutTextToCharacters("a\r\nb\xC3\xA9z", 5), "a\r\nb\xC3\xA9");
  EXPECT_EQ(CutTextToCharacters("ab", 9), "ab");
  // A long name, and many lines of which the last three stay.
  const std::string longName(200000, 'x');
  EXPECT_EQ(CutTextToFit(longName, 640, 1).size(), 640u);
  std::string manyLines;
  for (int i = 0; i < 100000; ++i)
    manyLines += "L\n";
  EXPECT_EQ(CutTextToFit(manyLines + "end", 640, 3, last), "L\nL\nend");
}

TEST(SysUtilsTexts, GUIDs) {
  const TGUID a = TGUID::Parse("{C5453168-0AC8-4EA0-9E56-8C1DC6361BB7}");
  const TGUID b = TGUID::Parse("{10FF2AC1-2E60-43AF-989F-A357934D4D64}");
  EXPECT_EQ(AnsiStringToGUID("{c5453168-0ac8-4ea0-9e56-8c1dc6361bb7}"), a);
  for (const char *bad : {"", "C5453168-0AC8-4EA0-9E56-8C1DC6361BB7", "{C5453168-0AC8-4EA0-9E56-8C1DC6361BBZ}"}) {
    try {
      AnsiStringToGUID(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError &e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid GUID value");
    }
  }
  const std::vector<TGUID> list{b, a, a};
  EXPECT_EQ(GUIDArrayIndexOf(list, a), 1);
  EXPECT_EQ(GUIDArrayIndexOf(list, GUID_NULL), -1);
  EXPECT_EQ(GUIDArrayIndexOf({}, a), -1);
  EXPECT_TRUE(GUIDInArray(list, b));
  EXPECT_FALSE(GUIDInArray({}, b));
  EXPECT_TRUE(IsNullGUID(GUID_NULL));
  EXPECT_FALSE(IsNullGUID(TGUID::Parse("{00000000-0000-0000-0000-000000000001}")));
}

TEST(SysUtilsTexts, NumbersAndMethods) {
  struct {
    const char *Text;
    int32_t Value;
  } cases[] = {{"123", 123},           {"-5", -5},          {"  7", 7},         {"+8", 8},
               {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", -99}, {"-2147483649", -99},
               {"12a", -99},           {"", -99},           {"-", -99},         {"7 ", -99},
               {"99999999999999999999", -99}};
  for (auto &c : cases) EXPECT_EQ(AnsiStrToIntDef(c.Text, -99), c.Value) << c.Text;
  EXPECT_EQ(IntToAnsiStr(-42), "-42");
  EXPECT_EQ(IntToAnsiStr(INT32_MIN), "-2147483648");

  int32_t target = 5;
  EXPECT_EQ(InterlockedExchange32(target, 9), 5);
  EXPECT_EQ(target, 9);

  int x = 0, y = 0;
  auto proc = [](void *p) { ++*static_cast<int *>(p); };
  auto other = [](void *) {};
  const TThreadMethod m{proc, &x};
  EXPECT_TRUE(SameMethod(m, TThreadMethod{proc, &x}));
  EXPECT_FALSE(SameMethod(m, TThreadMethod{proc, &y}));
  EXPECT_FALSE(SameMethod(m, TThreadMethod{other, &x}));
  EXPECT_EQ(GetMethodObject(m), &x);
}

TEST(SysUtilsTexts, Adler32AsZlibComputesIt) {
  EXPECT_EQ(CalcAdler32("Wikipedia", 9), 0x11E60398u);
  EXPECT_EQ(CalcAdler32("", 0), 1u);
  EXPECT_EQ(CalcAdler32(nullptr, 0), 1u);
  // Long enough for the sums to wrap modulo 65521 many times.
  std::vector<uint8_t> bytes(1 << 20, 0xFF);
  uint32_t a = 1, b = 0;
  for (uint8_t v : bytes) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(CalcAdler32(bytes.data(), bytes.size()), (b << 16) | a);
}

// ---- Enumerations ---------------------------------------------------------------------------------------

TEST(SysUtilsEnums, IdentifiersRangeAndStorage) {
  const TZREnumTypeInfo &colour = EnumTypeInfo<TTestColour>();
  EXPECT_EQ(colour.Name, "TTestColour");
  EXPECT_EQ(colour.OrdType, otUByte);
  EXPECT_THAT(colour.Names, ElementsAre("tcRed", "tcGreen", "tcBlue"));
  EXPECT_EQ(GetEnumNameIfValid(colour, 2), "tcBlue");
  EXPECT_EQ(GetEnumNameIfValid(colour, 3), "");
  EXPECT_EQ(GetEnumNameIfValid(colour, -1), "");
  EXPECT_TRUE(IsOrdinalValid(colour, 0));
  EXPECT_FALSE(IsOrdinalValid(colour, 3));

  // Each storage kind is read with its own size and sign.
  const uint8_t byteFF = 0xFF, byte1 = 1;
  EXPECT_EQ(GetOrdinalValue(colour, &byteFF), 255);
  EXPECT_EQ(EnumToAnsiStr(colour, &byte1), "tcGreen");
  EXPECT_FALSE(IsOrdinalInRange(colour, &byteFF));

  const TZREnumTypeInfo &sign = EnumTypeInfo<TTestSigned>();
  EXPECT_EQ(sign.OrdType, otSByte);
  EXPECT_EQ(GetOrdinalValue(sign, &byteFF), -1);
  EXPECT_THAT(sign.Names, ElementsAre("tsFirst", "tsSecond"));

  const TZREnumTypeInfo &wide = EnumTypeInfo<TTestWide>();
  EXPECT_EQ(wide.OrdType, otSWord);
  const int16_t w9 = tw9, wNeg = -2;
  EXPECT_EQ(EnumToAnsiStr(wide, &w9), "tw9");
  EXPECT_EQ(GetOrdinalValue(wide, &wNeg), -2);
  EXPECT_EQ(EnumToAnsiStr(wide, 10), "");

  const TZREnumTypeInfo &single = EnumTypeInfo<korvane_test::TTestLong>();
  EXPECT_EQ(single.Name, "TTestLong");
  EXPECT_EQ(single.OrdType, otULong);
  const uint32_t big = 0x80000000u;
  EXPECT_EQ(GetOrdinalValue(single, &big), INT32_MIN);
  EXPECT_EQ(EnumToAnsiStr(single, 0), "tlOnly");
}

TEST(SysUtilsEnums, SetMembersInOrdinalOrder) {
  const uint8_t colours = (1u << tcBlue) | (1u << tcRed);
  EXPECT_THAT(SetToStringArray(EnumTypeInfo<TTestColour>(), &colours), ElementsAre("tcRed", "tcBlue"));
  const uint8_t none = 0;
  EXPECT_THAT(SetToStringArray(EnumTypeInfo<TTestColour>(), &none), IsEmpty());
  // Ordinal 9 is bit 1 of the second byte; bits beyond the type's range are not members.
  const uint8_t wide[2] = {0x81, 0xFE};
  EXPECT_THAT(SetToStringArray(EnumTypeInfo<TTestWide>(), wide), ElementsAre("tw0", "tw7", "tw9"));

  std::vector<std::string> names{"x"};
  EXPECT_EQ(AddToStringArray(names, "y"), 1);
  EXPECT_THAT(names, ElementsAre("x", "y"));
}

// Type information made by hand rather than by the declaration macro: fewer identifiers than the range holds,
// ranges at the ends of Int32, and a range wider than a set can hold. Names are looked up only where they
// exist, and a set is read no further than its 32 bytes.
TEST(SysUtilsEnums, HandMadeTypesAreReadOnlyWhereTheyHaveNames) {
  struct Case {
    const char *Title;
    TZREnumTypeInfo Type;
    std::vector<std::pair<int32_t, std::string>> Names; // value -> expected name ("" for none)
    std::vector<std::string> FullSet;                    // SetToStringArray of a set with every bit set
  };
  std::vector<std::string> many;
  for (int i = 0; i <= 1000; ++i) many.push_back("e" + std::to_string(i));
  const Case cases[] = {
      {"fewer names than values", {"Short", otUByte, 0, 4, {"a", "b"}}, {{0, "a"}, {1, "b"}, {2, ""}, {4, ""}, {5, ""}},
       {"a", "b"}},
      {"negative minimum", {"Neg", otSByte, -2, 1, {"m2", "m1", "z", "p1"}}, {{-3, ""}, {-2, "m2"}, {1, "p1"}, {2, ""}},
       {"z", "p1"}},
      {"whole Int32 range", {"All", otSLong, INT32_MIN, INT32_MAX, {"min"}},
       {{INT32_MIN, "min"}, {INT32_MIN + 1, ""}, {0, ""}, {INT32_MAX, ""}}, {}},
      {"wider than a set", {"Wide", otSWord, 0, 1000, many}, {{255, "e255"}, {256, "e256"}, {1000, "e1000"}, {1001, ""}},
       std::vector<std::string>(many.begin(), many.begin() + 256)},
      {"empty range", {"None", otUByte, 0, -1, {}}, {{-1, ""}, {0, ""}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Title);
    for (const auto &[value, name] : c.Names) {
      EXPECT_EQ(GetEnumNameIfValid(c.Type, value), name) << value;
      EXPECT_EQ(EnumToAnsiStr(c.Type, value), name) << value;
    }
    const std::array<uint8_t, 32> full = [] {
      std::array<uint8_t, 32> a;
      a.fill(0xFF);
      return a;
    }();
    EXPECT_EQ(SetToStringArray(c.Type, full.data()), c.FullSet);
  }
  // The range, not the identifiers, decides validity.
  EXPECT_TRUE(IsOrdinalValid(cases[0].Type, 4));
  EXPECT_FALSE(IsOrdinalValid(cases[0].Type, 5));
}

// ---- Locale values ----------------------------------------------------------------------------------------

struct FakeLocale {
  const char16_t *ShortDate, *Separator, *Measure;
};
FakeLocale gFake;

std::optional<std::u16string> FakeSource(LCTYPE AType) {
  auto opt = [](const char16_t *s) { return s ? std::optional<std::u16string>(s) : std::nullopt; };
  switch (AType) {
  case LOCALE_SSHORTDATE: return opt(gFake.ShortDate);
  case LOCALE_SDATE: return opt(gFake.Separator);
  case LOCALE_IMEASURE: return opt(gFake.Measure);
  default: break;
  }
  if (AType >= LOCALE_SDAYNAME1 && AType <= LOCALE_SDAYNAME7)
    return std::u16string(u"Day") + static_cast<char16_t>(u'1' + (AType - LOCALE_SDAYNAME1));
  if (AType >= LOCALE_SABBREVDAYNAME1 && AType <= LOCALE_SABBREVDAYNAME7)
    return std::u16string(u"D") + static_cast<char16_t>(u'1' + (AType - LOCALE_SABBREVDAYNAME1));
  return std::nullopt;
}

class LocaleValues : public ::testing::Test {
protected:
  void SetUp() override {
    FSeparator = FormatSettings().DateSeparator;
    SetLocaleInfoSourceForTesting(FakeSource);
  }
  void TearDown() override {
    SetLocaleInfoSourceForTesting(nullptr);
    FormatSettings().DateSeparator = FSeparator;
  }
  void Load(FakeLocale ALocale) {
    gFake = ALocale;
    InitLocaleDateFormats();
    InitMeasurementUnits();
  }
  char FSeparator = '/';
};

TEST_F(LocaleValues, DateOrderAndFormats) {
  struct {
    FakeLocale Locale;
    uint8_t Order;
    const char *ShortDate, *DayMonth;
    char Separator;
  } cases[] = {
      {{u"M/d/yyyy", u"/", u"1"}, 0, R"(mm"/"dd"/"yy)", R"(mm"/"dd)", '/'},
      {{u"dd.MM.yyyy", u".", u"0"}, 1, R"(dd"/"mm"/"yy)", R"(dd"."mm".")", '.'},
      {{u"yyyy-MM-dd", u"-", u"0"}, 2, R"(yy"/"mm"/"dd)", R"(mm"-"dd)", '-'},
      {{u"yyyy.MM.dd", u".", u"0"}, 2, R"(yy"/"mm"/"dd)", R"(mm"."dd".")", '.'},
      {{u"gg ee/MM/dd", u"/", u"0"}, 2, R"(yy"/"mm"/"dd)", R"(mm"/"dd)", '/'}, // era year counts as year
      {{u"'x' M d", u" ", u"0"}, 0, R"(mm"/"dd"/"yy)", R"(mm" "dd)", ' '},
  };
  for (auto &c : cases) {
    Load(c.Locale);
    EXPECT_EQ(DateOrder(), c.Order) << c.ShortDate;
    EXPECT_EQ(GetShortDateFormat(), c.ShortDate);
    EXPECT_EQ(DayMonthFormat(), c.DayMonth);
    EXPECT_EQ(FormatSettings().DateSeparator, c.Separator);
  }
  // Sunday first, from the locale's Monday-first list.
  EXPECT_EQ(LongDayNames()[0], "Day7");
  EXPECT_EQ(LongDayNames()[1], "Day1");
  EXPECT_EQ(ShortDayNames()[6], "D6");

  // A locale without a separator or date format keeps the separator and orders month first.
  FormatSettings().DateSeparator = '#';
  Load({nullptr, nullptr, nullptr});
  EXPECT_EQ(FormatSettings().DateSeparator, '#');
  EXPECT_EQ(DateOrder(), 0);
}

// A read of the date formats that raises part way (out of memory) leaves every value as it was, the date
// separator with the rest: a separator of the new locale beside the old order would give pictures that match
// neither.
TEST_F(LocaleValues, ADateReadThatRaisesChangesNothing) {
  Load({u"M/d/yyyy", u"/", u"0"});
  const auto values = [] {
    return std::string(1, FormatSettings().DateSeparator) + "|" + std::to_string(DateOrder()) + "|" +
           GetShortDateFormat() + "|" + DayMonthFormat() + "|" + LongDayNames()[0];
  };
  const std::string before = values();
  gFake = {u"dd.MM.yyyy", u".", u"0"};
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing([] { InitLocaleDateFormats(); },
                                                             [&] { EXPECT_EQ(values(), before); }),
            0u);
  EXPECT_EQ(values(), R"(.|1|dd"/"mm"/"yy|dd"."mm"."|Day7)");
}

TEST_F(LocaleValues, MeasurementUnits) {
  Load({u"M/d/yyyy", u"/", u"1"});
  EXPECT_TRUE(UseImperialUnits());
  EXPECT_EQ(SpeedUnit(), "mph");
  EXPECT_EQ(ShortDistanceUnit(), "yd");
  EXPECT_EQ(LongDistanceUnit(), "km");
  EXPECT_DOUBLE_EQ(DistanceFactor(), 0.9144);
  EXPECT_DOUBLE_EQ(SpeedFactor(), 1.609344);
  for (const char16_t *metric : {u"0", u"2", static_cast<const char16_t *>(nullptr)}) {
    Load({u"dd.MM.yyyy", u".", metric});
    EXPECT_FALSE(UseImperialUnits());
    EXPECT_EQ(SpeedUnit(), "km/h");
    EXPECT_EQ(ShortDistanceUnit(), "m");
    EXPECT_EQ(LongDistanceUnit(), "km");
    EXPECT_DOUBLE_EQ(DistanceFactor(), 1.0);
    EXPECT_DOUBLE_EQ(SpeedFactor(), 1.0);
  }
}

TEST_F(LocaleValues, LocaleInfoBufferProtocol) {
  gFake = {u"dd.MM.yyyy", u".", u"0"};
  WCHAR buf[16];
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, nullptr, 0), 11);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, buf, 16), 11);
  EXPECT_EQ(std::u16string(buf), u"dd.MM.yyyy");
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, buf, 10), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x7777, buf, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

// What glibc's locales give as T_FMT (and T_FMT_AMPM for "%r"), and what a time picture makes of them.
TEST(LocalePictures, FromPosixTimeFormats) {
  struct {
    const char *Posix, *TwelveHour, *Picture;
  } cases[] = {
      {"%H:%M:%S", "%I:%M:%S %p", "HH:mm:ss"},           // C
      {"%r", "%I:%M:%S %p", "hh:mm:ss tt"},              // en_US
      {"%T", "", "HH:mm:ss"},                            // de_DE
      {"%H.%M.%S", "", "HH.mm.ss"},                      // fi_FI
      {"%H時%M分%S秒", "", "HH時mm分ss秒"},              // ja_JP
      {"%r", "%p %I시 %M분 %S초", "tt hh시 mm분 ss초"}, // ko_KR
      {"%Hh%M", "", "HH'h'mm"},
      {"%l:%M %P", "", "h:mm tt"},
      {"%-I:%-M:%-S %p %Z", "", "h:m:s tt"},
      {"%OH:%EM", "", "HH:mm"},
      {"%H:%M o'clock", "", "HH:mm' o''clock'"},
      {"%r", "%r", "hh:mm:ss tt"}, // a 12-hour form naming itself
      {"%R%%", "", "HH:mm%"},
  };
  for (auto &c : cases) EXPECT_EQ(PosixTimeFormatToPicture(c.Posix, c.TwelveHour), c.Picture) << c.Posix;
}

TEST(LocalePictures, FromPosixDateFormats) {
  struct {
    const char *Posix, *Picture;
  } cases[] = {{"%m/%d/%y", "MM/dd/yy"}, {"%d.%m.%Y", "dd.MM.yyyy"}, {"%Y-%m-%d", "yyyy-MM-dd"},
               {"%F", "yyyy-MM-dd"},     {"%D", "MM/dd/yy"},       {"%e/%-m/%Ey", "d/MM/yy"},
               {"%Y年%m月%d日", "yyyy年MM月dd日"}, {"%", "%"}};
  for (auto &c : cases) EXPECT_EQ(PosixDateFormatToPicture(c.Posix), c.Picture) << c.Posix;
}

// ---- File writing ---------------------------------------------------------------------------------------

class FileWriting : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("korvane-write-" + std::to_string(getpid()));
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }
  static std::string Read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(FDir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path FDir;
};

TEST_F(FileWriting, CreatesAndReplacesKeepingPermissionsAndLinks) {
  const fs::path file = FDir / "data.zrd";
  WriteBufferToFile(file.string(), "first", 5);
  EXPECT_EQ(Read(file), "first");
  chmod(file.c_str(), 0640);
  WriteBufferToFile(file.string(), "second!", 7);
  EXPECT_EQ(Read(file), "second!");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  WriteBufferToFile(file.string(), nullptr, 0);
  EXPECT_EQ(Read(file), "");

  fs::create_symlink("data.zrd", FDir / "link.zrd");
  WriteBufferToFile((FDir / "link.zrd").string(), "via link", 8);
  EXPECT_TRUE(fs::is_symlink(FDir / "link.zrd"));
  EXPECT_EQ(Read(file), "via link");
  EXPECT_THAT(Entries(), ElementsAre("data.zrd", "link.zrd")) << "no temporary file is left";
}

// The new content is written under a hidden name beside the file, one of its own for every write, so that
// writers of one file at the same time (threads, or processes) never take each other's.
TEST_F(FileWriting, EachWriteTakesATemporaryNameOfItsOwnBesideTheFile) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, FDir.c_str(), IN_CREATE), 0);
  const fs::path file = FDir / "data.zrd";
  for (int i = 0; i < 2; ++i) WriteBufferToFile(file.string(), "content", 7);
  // The file itself is not created but renamed to: only the temporaries are.
  std::vector<std::string> created;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
    for (const char *p = buf; p < buf + n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(p);
      if (e->len) created.emplace_back(e->name);
      p += sizeof(inotify_event) + e->len;
    }
  close(watch);
  ASSERT_EQ(created.size(), 2u);
  for (const std::string &name : created) {
    EXPECT_THAT(name, testing::StartsWith(".data.zrd." + std::to_string(getpid()) + "."));
    EXPECT_THAT(name, testing::EndsWith(".tmp"));
  }
  EXPECT_NE(created[0], created[1]);
  EXPECT_THAT(Entries(), ElementsAre("data.zrd"));
}

TEST_F(FileWriting, NamesAtTheFileSystemLimitCanBeWrittenAndReplaced) {
  // 255 bytes is the longest name the file system takes; the temporary beside it must not be longer.
  const std::string name = std::string(251, 'n') + ".zrd";
  const fs::path file = FDir / name;
  WriteBufferToFile(file.string(), "first", 5);
  WriteBufferToFile(file.string(), "second", 6);
  EXPECT_EQ(Read(file), "second");
  EXPECT_THAT(Entries(), ElementsAre(name));
}

// Names at their limits. A name the system would cut at a NUL character is refused rather than written under
// the part before it; '=' is an ordinary character; an empty name, a folder's name, a name one byte over the
// file system's limit and a path over the system's limit are refused with the error the system gives.
TEST_F(FileWriting, NamesAtTheirLimits) {
  const std::string dir = FDir.string() + "/";
  WriteBufferToFile(dir + "a", "keep", 4);
  const std::string withNul = dir + "a" + std::string(1, '\0') + "b.zrd";
  std::string longPath = dir;
  while (longPath.size() <= 4096) longPath += std::string(200, 'p') + "/";
  struct {
    std::string Name;
    int Error; // 0: written
  } cases[] = {
      {dir + "key=value.zrd", 0},
      {dir + std::string(255, 'n'), 0},
      {"", EISDIR},
      {dir, EISDIR},
      {withNul, EINVAL},
      {dir + std::string(256, 'n'), ENAMETOOLONG},
      {longPath + "x.zrd", ENAMETOOLONG},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name.substr(0, 80));
    if (c.Error == 0) {
      WriteBufferToFile(c.Name, "new", 3);
      EXPECT_EQ(Read(c.Name), "new");
      fs::remove(c.Name);
      continue;
    }
    try {
      WriteBufferToFile(c.Name, "new", 3);
      ADD_FAILURE() << "written";
    } catch (const EFCreateError &e) {
      EXPECT_EQ(e.Message(), "Creating file " + c.Name + " failed. Error code: " + std::to_string(c.Error));
    }
  }
  EXPECT_EQ(Read(dir + "a"), "keep");
  EXPECT_THAT(Entries(), ElementsAre("a"));
}

TEST_F(FileWriting, FailuresLeaveTheOldContentAndNoTemporaryFile) {
  const fs::path file = FDir / "keep.zrd";
  WriteBufferToFile(file.string(), "old content", 11);

  // A write that fails part-way (the file-size limit stops it after 1,000 bytes).
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit oldLimit{};
  getrlimit(RLIMIT_FSIZE, &oldLimit);
  rlimit small = oldLimit;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(5000, 'x');
  try {
    WriteBufferToFile(file.string(), big.data(), big.size());
    ADD_FAILURE() << "the write should fail";
  } catch (const EFileStreamError &e) {
    EXPECT_EQ(std::string(e.what()), "Writing file " + file.string() + " failed. Error code: " + std::to_string(EFBIG));
  }
  setrlimit(RLIMIT_FSIZE, &oldLimit);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(Read(file), "old content");

  // A folder that does not exist, and a name that is a folder.
  const fs::path missing = FDir / "no-such-folder" / "x.zrd";
  try {
    WriteBufferToFile(missing.string(), "x", 1);
    ADD_FAILURE();
  } catch (const EFCreateError &e) {
    EXPECT_EQ(std::string(e.what()), "Creating file " + missing.string() + " failed. Error code: " + std::to_string(ENOENT));
  }
  fs::create_directory(FDir / "folder");
  fs::path inside = FDir / "folder" / "inner";
  std::ofstream(inside) << "inner";
  EXPECT_THROW(WriteBufferToFile((FDir / "folder").string(), "x", 1), EFCreateError);
  EXPECT_EQ(Read(inside), "inner");
  EXPECT_THAT(Entries(), ElementsAre("folder", "keep.zrd"));
}

// ---- Process values -----------------------------------------------------------------------------------------

TEST(ProcessValues, ThreadCountFollowsTheThreads) {
  // Threads of earlier tests may still be ending while this one counts, so a round counts again while the
  // process's other threads did not stand still through it (fewer after the three are joined than before).
  bool counted = false;
  for (int round = 0; round < 100 && !counted; ++round) {
    const int32_t before = GetProcessThreadCount();
    ASSERT_GT(before, 0);
    std::latch started(3), release(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&] {
        started.count_down();
        release.wait();
      });
    started.wait();
    const int32_t during = GetProcessThreadCount();
    release.count_down();
    for (auto &t : threads) t.join();
    int32_t after = GetProcessThreadCount();
    // A joined thread may still be counted for a moment after its join: wait for the count to come down.
    for (int i = 0; i < 10000 && after > before; ++i) {
      std::this_thread::yield();
      after = GetProcessThreadCount();
    }
    if (after != before) continue;
    counted = during == before + 3;
  }
  EXPECT_TRUE(counted) << "no round counted three threads more while they ran, and as many as before once joined";
}

// The first start of the runtime's units starts them: the process's values are set from then on (the performance
// frequency among them). Run in a fresh process, whose units nothing has started yet.
TEST(ProcessValues, TheFirstStartOfTheRuntimeUnitsSetsTheProcessValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool before = PerformanceFrequency == 0;
        InitializeRuntimeUnits();
        const bool started = PerformanceFrequency == 1000000000 && GetCurrentThreadName() == "Main";
        FinalizeRuntimeUnits();
        std::_Exit(before && started ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The performance counter runs with the system's monotonic clock, in counts of its frequency: two milliseconds
// waited are at least as many counts.
TEST(ProcessValues, ThePerformanceCounterCountsTheTimeWaited) {
  const int64_t first = GetPerformanceCounter();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_GE(GetPerformanceCounter() - first, GetPerformanceFrequency() / 500);
}

TEST(ProcessValues, StartUpFixesTheEnvironmentOnce) {
  SetLocaleInfoSourceForTesting(FakeSource);
  gFake = {u"yyyy-MM-dd", u"-", u"1"};
  const char separator = FormatSettings().DateSeparator;
  const TUTCTime before = SystemUTCNow();
  InitializeZRSysUtilsUnit();
  const TUTCTime after = SystemUTCNow();

  // The test program is the module that holds this code.
  const std::string exeDir = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(ModuleDir, exeDir);
  EXPECT_EQ(ProgramDataDir, exeDir);
  EXPECT_EQ(ProgramUserAppDataDir, "");
  EXPECT_GE(ProgramStartTime, before);
  EXPECT_LE(ProgramStartTime, after);
  EXPECT_EQ(GetCurrentThreadName(), "Main");
  EXPECT_EQ(PerformanceFrequency, GetPerformanceFrequency());
  // The performance counter counts nanoseconds: a caller turns its counts into seconds by this frequency.
  EXPECT_EQ(PerformanceFrequency, 1000000000);
  EXPECT_EQ(SystemInfo.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(SystemInfo.dwAllocationGranularity, SystemInfo.dwPageSize);
  EXPECT_GE(SystemInfo.dwNumberOfProcessors, 1u);
  EXPECT_TRUE(IsWindows7OrLater);
  EXPECT_FALSE(IsServerWindows);
  EXPECT_EQ(DateOrder(), 2);
  EXPECT_EQ(SpeedUnit(), "mph");

  // A second start changes nothing; only the last stop clears.
  const TUTCTime started = ProgramStartTime;
  gFake = {u"dd.MM.yyyy", u".", u"0"};
  InitializeZRSysUtilsUnit();
  EXPECT_EQ(ProgramStartTime, started);
  EXPECT_EQ(DateOrder(), 2);
  FinalizeZRSysUtilsUnit();
  EXPECT_EQ(ModuleDir, exeDir);
  FinalizeZRSysUtilsUnit();
  EXPECT_EQ(ModuleDir, "");

  SetLocaleInfoSourceForTesting(nullptr);
  FormatSettings().DateSeparator = separator;
  SetCurrentThreadName("", ThreadNameFlag(tnDontDebugPrintName));
}

// ---- The shell's "open" -------------------------------------------------------------------------------------

class ShellOpen : public FileWriting {
protected:
  void SetUp() override {
    FileWriting::SetUp();
    if (const char *p = std::getenv("PATH")) FPath = p;
  }
  void TearDown() override {
    setenv("PATH", FPath.c_str(), 1);
    FileWriting::TearDown();
  }
  std::string FPath;
};

TEST_F(ShellOpen, RefusesWhatItCannotOpen) {
  const fs::path doc = FDir / "dump.zrd";
  std::ofstream(doc) << "x";
  EXPECT_EQ(ShellExecuteFile((FDir / "missing.zrd").string()), SE_ERR_FNF);
  EXPECT_EQ(ShellExecuteFile(doc.string(), "print"), SE_ERR_NOASSOC);
  EXPECT_EQ(ShellExecuteFile("dump.zrd", "open", "", (FDir / "nowhere").string()), SE_ERR_PNF);
  // Names the system would cut at a NUL character, to a file or folder that exists.
  EXPECT_EQ(ShellExecuteFile(doc.string() + std::string(1, '\0') + "x"), SE_ERR_FNF);
  EXPECT_EQ(ShellExecuteFile("dump.zrd", "open", "", FDir.string() + std::string(1, '\0') + "x"), SE_ERR_PNF);
  setenv("PATH", FDir.c_str(), 1); // no opener on the path
  EXPECT_EQ(ShellExecuteFile(doc.string()), SE_ERR_NOASSOC);
}

TEST_F(ShellOpen, HandsTheNameOverAsOneArgument) {
  // The opener reports its arguments and folder through a FIFO, so the test waits for it without timing.
  const fs::path fifo = FDir / "report";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path opener = FDir / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$(pwd)\" > '" << fifo.string() << "'\n";
  chmod(opener.c_str(), 0755);
  setenv("PATH", (FDir.string() + ":/usr/bin:/bin").c_str(), 1);

  const std::string name = "a b;$(touch pwned)`id`.zrd";
  std::ofstream(FDir / name) << "x";
  // The FIFO is read only once an opener has started: a read without a writer would wait for ever.
  const intptr_t opened = ShellExecuteFile(name, "open", "", FDir.string());
  ASSERT_GT(opened, 32) << "the opener did not start";
  const std::string report = Read(fifo);
  EXPECT_EQ(report, "1\n" + (FDir / name).string() + "\n" + FDir.string() + "\n");
  EXPECT_FALSE(fs::exists(FDir / "pwned"));

  // A relative name in the current folder that looks like an option is still handed over as a file.
  const fs::path cwd = fs::current_path();
  fs::current_path(FDir);
  std::ofstream("--help") << "x";
  const intptr_t result = ShellExecuteFile("--help");
  const std::string optionReport = result > 32 ? Read(fifo) : std::string();
  fs::current_path(cwd);
  EXPECT_GT(result, 32);
  EXPECT_EQ(optionReport, "1\n./--help\n" + FDir.string() + "\n");
}

// Out of memory at any step the open answers SE_ERR_OOM and starts nothing; the run that gets its memory
// starts the opener once. Nothing raises, and a started opener is never left without its reaper.
TEST_F(ShellOpen, AnOpenWithoutMemoryAnswersOutOfMemory) {
  const fs::path log = FDir / "opened";
  const fs::path opener = FDir / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << log.string() << "'\n";
  chmod(opener.c_str(), 0755);
  setenv("PATH", (FDir.string() + ":/usr/bin:/bin").c_str(), 1);
  std::ofstream(FDir / "doc.zrd") << "x";
  const std::string dir = FDir.string(), name = "doc.zrd", verb = "open", none;
  int started = 0;
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    intptr_t result = 0;
    test_support::TFailNthAllocation f(n);
    EXPECT_NO_THROW(result = ShellExecuteFile(name, verb, none, dir)) << n;
    f.Disarm();
    if (result > 32)
      ++started;
    else
      EXPECT_EQ(result, SE_ERR_OOM) << n;
    return f.Hit();
  });
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(started, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Read(log) != (FDir / "doc.zrd").string() + "\n" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(Read(log), (FDir / "doc.zrd").string() + "\n");
}

} // namespace
