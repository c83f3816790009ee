// The locale values (day names, date order and pictures, the long time format, measurement units) read anew from
// a locale the input makes up, in any order and as often as it likes, each read checked against a model of what
// the locale gave: a setting the locale does not give (or gives too long for its buffer) leaves the value as it
// was, the date order follows the first field of the short date picture, the units follow the measurement
// system, and a refresh of the date separator alone leaves the pictures made with the one before. Allocations fail
// on purpose: a read that raises leaves every value as it was.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fuzz/calls/CallFuzz.h"
#include "platform/win/CodePage.h"
#include "platform/win/SysInfo.h"
#include "platform/win/SysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"

using namespace callfuzz;

namespace {

// The locale the input makes up: a text per setting, or none.
std::map<LCTYPE, std::u16string> gLocale;

std::optional<std::u16string> Source(LCTYPE AType) {
  TOwnAllocations own; // the program's locale, not the unit's reading of it
  auto it = gLocale.find(AType);
  if (it == gLocale.end()) return std::nullopt;
  return it->second;
}

// What the units hold, as the model says and as the units answer.
struct TValues {
  std::array<std::string, 7> ShortDays, LongDays;
  std::string LocaleShortDate; // the locale's picture the order comes from
  char Separator = '/';        // the format settings' separator
  char PictureSeparator = '/'; // the one the day-and-month picture was made with
  std::string LongTime = "HH:mm:ss";
  bool Imperial = false;
};

std::string Observed() {
  std::string s;
  for (const auto &d : ShortDayNames()) s += d + ",";
  for (const auto &d : LongDayNames()) s += d + ",";
  s += "|" + std::to_string(DateOrder()) + "|" + GetShortDateFormat() + "|" + DayMonthFormat() + "|" +
       FormatSettings().DateSeparator + "|" + GetLongTimeFormat() + "|" + (UseImperialUnits() ? "imperial" : "metric") +
       "|" + ShortDistanceUnit() + "|" + LongDistanceUnit() + "|" + SpeedUnit() + "|" +
       std::to_string(DistanceFactor()) + "|" + std::to_string(SpeedFactor());
  return s;
}

// The same text from the model.
std::string Expected(const TValues &V) {
  std::string s;
  for (const auto &d : V.ShortDays) s += d + ",";
  for (const auto &d : V.LongDays) s += d + ",";
  // The order is that of the first of day, month and year in the picture (E the era's year).
  int order = 0;
  for (char c : V.LocaleShortDate) {
    const char u = char(toupper(static_cast<unsigned char>(c)));
    if (u == 'D') order = 1;
    if (u == 'E' || u == 'Y') order = 2;
    if (u == 'D' || u == 'E' || u == 'Y' || u == 'M') break;
  }
  static const char *const kShort[] = {"mm\"/\"dd\"/\"yy", "dd\"/\"mm\"/\"yy", "yy\"/\"mm\"/\"dd"};
  const std::string sep = std::string("\"") + V.PictureSeparator + "\"";
  std::string dayMonth = order == 1 ? "dd" + sep + "mm" : "mm" + sep + "dd";
  if (V.PictureSeparator == '.') dayMonth += "\".\"";
  s += "|" + std::to_string(order) + "|" + kShort[order] + "|" + dayMonth + "|" + V.Separator + "|" + V.LongTime + "|" +
       (V.Imperial ? "imperial" : "metric") + "|" + (V.Imperial ? "yd" : "m") + "|km|" + (V.Imperial ? "mph" : "km/h") +
       "|" + std::to_string(V.Imperial ? 0.9144 : 1.0) + "|" + std::to_string(V.Imperial ? 1.609344 : 1.0);
  return s;
}

// A setting the unit reads into a buffer of ABufferChars characters, its terminating zero included; nullopt
// when the locale gives none or gives more than fits.
std::optional<std::string> Given(LCTYPE AType, size_t ABufferChars = 256) {
  auto it = gLocale.find(AType);
  if (it == gLocale.end() || it->second.size() + 1 > ABufferChars) return std::nullopt;
  return Utf16ToUtf8(it->second);
}

// The separator alone, as a refresh of the format settings reads it: one byte wide, else the one kept.
void ReadSeparator(TValues &V) {
  if (auto sep = Given(LOCALE_SDATE, 4); sep && !sep->empty() && static_cast<unsigned char>((*sep)[0]) < 0x80)
    V.Separator = (*sep)[0];
}

void ReadDates(TValues &V) {
  ReadSeparator(V);
  V.PictureSeparator = V.Separator;
  for (int i = 0; i < 7; ++i) {
    // The locale counts from Monday, the names from Sunday.
    const LCTYPE day = LCTYPE((i + 6) % 7);
    if (auto s = Given(LOCALE_SABBREVDAYNAME1 + day)) V.ShortDays[size_t(i)] = *s;
    if (auto s = Given(LOCALE_SDAYNAME1 + day)) V.LongDays[size_t(i)] = *s;
  }
  if (auto s = Given(LOCALE_SSHORTDATE)) V.LocaleShortDate = *s;
}

void ReadTime(TValues &V) {
  if (auto s = Given(LOCALE_STIMEFORMAT); s && !s->empty()) V.LongTime = *s;
}

void ReadUnits(TValues &V) {
  auto m = Given(LOCALE_IMEASURE, 2);
  V.Imperial = m && !m->empty() && (*m)[0] == '1';
}

// A setting's text: pictures and names a locale gives, none, empty, long, or the input's own.
std::u16string SettingText(TChoices &AIn, LCTYPE AType) {
  static const char *const kPictures[] = {"M/d/yyyy", "dd.MM.yyyy", "yyyy-MM-dd", "d/M/yy",   "gg y/M/d", "'d'M/d/y",
                                          "H:mm:ss",  "h:mm:ss tt", "HH'h'mm",    "Mo",       "Sonntag",  "星期日",
                                          "0",        "1",          "/",          ".",        "-",        "年",
                                          "AM",       "午前",       "EEE"};
  switch (AIn.Pick(6)) {
  case 0: return std::u16string();
  case 1: return std::u16string(size_t(250 + AIn.Pick(12)), u'd'); // about the buffer's size
  case 2: {
    // Valid text of the input's bytes (the locale's texts are characters, not bytes).
    std::string t = AIn.Text(24);
    for (char &c : t)
      if (static_cast<unsigned char>(c) >= 0x80 || c == 0) c = 'x';
    return Utf8ToUtf16(t);
  }
  default:
    (void)AType;
    return Utf8ToUtf16(AIn.PickOf(kPictures));
  }
}

constexpr LCTYPE kSettings[] = {LOCALE_IMEASURE,    LOCALE_SDATE,           LOCALE_SSHORTDATE,
                                LOCALE_STIMEFORMAT, LOCALE_S1159,           LOCALE_S2359,
                                LOCALE_SDAYNAME1,   LOCALE_SDAYNAME1 + 3,   LOCALE_SDAYNAME7,
                                LOCALE_SABBREVDAYNAME1, LOCALE_SABBREVDAYNAME1 + 4, LOCALE_SABBREVDAYNAME7};

// The locale every input starts from, read whole, so that no value an earlier input read is left.
void StartLocale(TValues &V) {
  gLocale.clear();
  static const char16_t *const kShortDays[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
  static const char16_t *const kLongDays[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                              u"Friday", u"Saturday", u"Sunday"};
  for (LCTYPE i = 0; i < 7; ++i) {
    gLocale[LOCALE_SABBREVDAYNAME1 + i] = kShortDays[i];
    gLocale[LOCALE_SDAYNAME1 + i] = kLongDays[i];
  }
  gLocale[LOCALE_SSHORTDATE] = u"M/d/yyyy";
  gLocale[LOCALE_SDATE] = u"/";
  gLocale[LOCALE_STIMEFORMAT] = u"HH:mm:ss";
  gLocale[LOCALE_S1159] = u"AM";
  gLocale[LOCALE_S2359] = u"PM";
  gLocale[LOCALE_IMEASURE] = u"0";
  InitLocaleDateFormats();
  InitLocaleTimeFormat();
  InitMeasurementUnits();
  V = {};
  ReadDates(V);
  ReadTime(V);
  ReadUnits(V);
  CALLFUZZ_RULE(Observed() == Expected(V), "the starting locale reads as\n  " + Observed() + "\nnot\n  " + Expected(V));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetLocaleInfoSourceForTesting(&Source);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  TChoices in(AData, ASize);
  TValues model;
  StartLocale(model);
  int64_t lastCounter = GetPerformanceCounter();
  int steps = 0;
  while (in.More() && steps++ < 100) {
    const int op = in.Pick(7);
    if (op <= 1) { // the locale changes a setting, or stops giving it
      const LCTYPE type = in.PickOf(kSettings);
      if (in.Chance(4)) gLocale.erase(type);
      else gLocale[type] = SettingText(in, type);
      TTrail::Note("locale setting " + std::to_string(type));
      continue;
    }
    if (op == 5) { // the counter the units time things with never goes back
      const int64_t now = GetPerformanceCounter();
      CALLFUZZ_RULE(now >= lastCounter, "the performance counter went back");
      lastCounter = now;
      continue;
    }
    // A refresh of the separator alone changes the format settings, not the pictures made with the one before.
    static const char *const kNames[] = {"InitLocaleDateFormats", "InitLocaleTimeFormat", "InitMeasurementUnits", "",
                                         "RefreshDateSeparator"};
    const TOutcome r = Checked(in, kNames[op - 2], TExpect::Takes, Observed, [&] {
      if (op == 2) InitLocaleDateFormats();
      else if (op == 3) InitLocaleTimeFormat();
      else if (op == 4) InitMeasurementUnits();
      else RefreshDateSeparator();
    });
    if (r.Raised) continue; // Checked compared: nothing changed
    TValues next = model;
    if (op == 2) ReadDates(next);
    else if (op == 3) ReadTime(next);
    else if (op == 4) ReadUnits(next);
    else ReadSeparator(next);
    model = next;
    const std::string got = Observed(), due = Expected(model);
    CALLFUZZ_RULE(got == due, std::string(kNames[op - 2]) + " left\n  " + got + "\nwhere the locale gives\n  " + due);
  }
  return 0;
}
