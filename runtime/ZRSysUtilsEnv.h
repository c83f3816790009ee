// The process environment that start-up fixes once (folders, start time, version, system information,
// locale date formats and measurement units) and the small utilities many units share: GUID arrays, text
// splitting, enumeration and set names, file writing, checksums, performance counters, thread counts and
// the shell's "open".
#pragma once
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/win/Guid.h"
#include "platform/win/Shell.h"
#include "platform/win/SysInfo.h"
#include "runtime/UTCTime.h"

// ---- Process-wide values fixed at start-up ------------------------------------------------------------------
// Immutable after start-up: the unit's first start (InitializeZRSysUtilsUnit, on the loading thread, before
// any other thread of the process uses the unit) writes them, its last stop clears them, and nothing else
// writes them; every thread reads them in between without a lock.

struct TZRModuleVersionInfo {
  std::string FileDescription;
  std::string FileVersion;
};

// The module's own file (the shared library holding this code, or the program), full path.
extern std::string ModuleFileName;
// The same path worked out now, before or without the unit's start-up; empty when it cannot be found.
std::string FindModuleFileName();
// Folder of the module's own file, with a trailing path delimiter.
extern std::string ModuleDir;
// The module's folder as the module's start-up recorded it; created when missing.
extern std::string ProgramDataDir;
// The per-user settings folder: empty until the codec's start-up sets it (on its runner thread, before any
// instance exists).
extern std::string ProgramUserAppDataDir;
// Never filled in this system.
extern TZRModuleVersionInfo ModuleVersionInfo;
extern TUTCTime ProgramStartTime;
extern SYSTEM_INFO SystemInfo;
extern int64_t PerformanceFrequency;
extern bool IsWindowsVistaOrLater;
extern bool IsWindows7OrLater;
extern bool IsServerWindows;

// ---- Locale values ------------------------------------------------------------------------------------------
// Guarded: InitLocaleDateFormats and InitMeasurementUnits may read the user's locale anew at any time while
// other threads format dates (every caption of the codec reads the short date format), so the values are
// kept under a lock of their own and each call answers a copy.

// Sunday first.
std::array<std::string, 7> ShortDayNames();
std::array<std::string, 7> LongDayNames();
// 0 month first, 1 day first, 2 year first.
uint8_t DateOrder();
std::string DayMonthFormat();
bool UseImperialUnits();
std::string ShortDistanceUnit();
std::string LongDistanceUnit();
std::string SpeedUnit();
double DistanceFactor();
double SpeedFactor();
// Two-digit month, day and year in the locale's order, separated by a literal "/" whatever the locale's
// date separator: mm"/"dd"/"yy, dd"/"mm"/"yy or yy"/"mm"/"dd.
std::string GetShortDateFormat();

// The locale's long time format as a time picture: HH or H the hour 00-23, hh or h the hour 1-12, mm or m the
// minutes, ss or s the seconds (the doubled letter with a leading zero), tt the designator of the morning or
// the afternoon and t its first character, text in single quotes ('' a quote) as it stands, anything else as
// it stands. "HH:mm:ss" until the locale gives one.
std::string GetLongTimeFormat();
// Appends the time of day in the locale's long time format (with the locale's designators).
void AppendLongTime(std::string &AOut, int AHour, int AMinute, int ASecond);

// The date separator of the process's format settings from the user's locale (unchanged when the locale
// gives none).
void RefreshDateSeparator();
// Date separator, day names, DateOrder, the short date format and DayMonthFormat from the user's locale.
void InitLocaleDateFormats();
// The long time format and the designators of the morning and the afternoon from the user's locale; what the
// locale does not give stays as it was.
void InitLocaleTimeFormat();
// Distance and speed units: metric unless the locale measures in U.S. units.
void InitMeasurementUnits();
// Part of the unit's first start (the Windows version values are immutable after it).
void DetectWindowsVersion();

// ---- Checksums, files, texts ----------------------------------------------------------------------------------

// Adler-32 as zlib computes it, starting from 1.
uint32_t CalcAdler32(const void *AData, size_t ALength);

// Creates or replaces the file with ACount bytes. The bytes go to a new file in the same folder, which is
// synced and then renamed over the old one, so the name always holds either the old or the whole new
// content, also after a crash or a failed write. A file that cannot be created (or put in place) raises
// EFCreateError "Creating file %s failed. Error code: %d"; a failed write or sync raises EFileStreamError
// "Writing file %s failed. Error code: %d", a write that stops short EFileStreamError "Writing file %s failed.
// Actual written bytes count is less then the requested one: %d < %d". The old file is then left as it was.
void WriteBufferToFile(const std::string &AFileName, const void *ABuffer, size_t ACount);

// CR LF pairs, plus 1 unless the text ends with CR LF ("" gives 1).
int32_t GetLineCount(std::string_view AText);
// The parts between separators, empty parts kept, the part after the last separator always added; an empty
// text gives no part.
std::vector<std::string> SplitText(std::string_view AText, char ASeparator);
// The lines of a text as the text drawing breaks them: at CR LF, LF CR, a lone CR or a lone LF, none of which
// is kept; a break at the very end starts no further line, and an empty text has none.
std::vector<std::string> SplitTextLines(std::string_view AText);

// Which lines of a text taller than its place stay: the first ones (a text placed from the top) or the last
// ones (a text placed from the bottom, whose first lines leave the place upwards).
enum class TTextCutKeep : uint8_t { FirstLines, LastLines };
// The part of a UTF-8 text that a place of AMaxColumns x AMaxLines can show, for cutting a text that comes
// from outside before it is measured or laid out: at most AMaxLines lines as SplitTextLines breaks them (the
// first or the last ones, by AKeep), each cut after AMaxColumns characters. Every visible character takes at
// least one pixel, so the place's width in pixels bounds the columns; its height over the font's line height
// (plus one line partly shown) bounds the lines. A text within both bounds comes back as it was, and the part
// kept of a longer one keeps its line breaks as they were.
std::string CutTextToFit(std::string_view AText, size_t AMaxColumns, size_t AMaxLines,
                         TTextCutKeep AKeep = TTextCutKeep::FirstLines);
// The first AMaxCharacters characters of a UTF-8 text (line breaks count as characters), for a text laid out
// in one row character by character.
std::string_view CutTextToCharacters(std::string_view AText, size_t AMaxCharacters);

// ---- GUIDs ----------------------------------------------------------------------------------------------------

// The braced text form; anything else raises EConvertError "'%s' is not a valid GUID value".
TGUID AnsiStringToGUID(std::string_view AText);
bool GUIDInArray(std::span<const TGUID> AArray, const TGUID &AGUID);
int32_t GUIDArrayIndexOf(std::span<const TGUID> AArray, const TGUID &AGUID);
bool IsNullGUID(const TGUID &AGUID);

// ---- Enumeration and set names --------------------------------------------------------------------------------

// How an enumeration's values are stored.
enum TOrdType : uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };

// What the enumeration operations know of an enumeration type: its name, storage, range and identifiers.
// Stored files and metadata carry the identifiers, so they are the enumerators' names exactly as declared.
struct TZREnumTypeInfo {
  std::string Name;
  TOrdType OrdType = otULong;
  int32_t MinValue = 0;
  int32_t MaxValue = -1;
  std::vector<std::string> Names; // for MinValue..MaxValue
};
using PZREnumTypeInfo = const TZREnumTypeInfo *;

template <class E> struct TZREnumInfoOf; // specialised by ZR_ENUM_TYPE_INFO

// The type information of an enumeration declared with ZR_ENUM_TYPE_INFO.
template <class E> const TZREnumTypeInfo &EnumTypeInfo() { return TZREnumInfoOf<E>::Get(); }

namespace zr_enum_detail {
template <class E> constexpr TOrdType OrdTypeOf() {
  using U = std::underlying_type_t<E>;
  static_assert(sizeof(U) <= 4, "enumerations are stored in 1, 2 or 4 bytes");
  if constexpr (sizeof(U) == 1) return std::is_signed_v<U> ? otSByte : otUByte;
  else if constexpr (sizeof(U) == 2) return std::is_signed_v<U> ? otSWord : otUWord;
  else return std::is_signed_v<U> ? otSLong : otULong;
}
// The identifiers must be the ordinals 0, 1, 2, ... in order, so that a name always means its value.
template <class E, size_t N> constexpr bool AreOrdinals(const E (&AValues)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (static_cast<std::underlying_type_t<E>>(AValues[i]) != static_cast<std::underlying_type_t<E>>(i)) return false;
  return true;
}
TZREnumTypeInfo MakeEnumTypeInfo(const char *AName, TOrdType AOrdType, const char *AIdentifiers, size_t ACount);
} // namespace zr_enum_detail

// Declares the type information of an enumeration at global scope:
//   ZR_ENUM_TYPE_INFO(TZRListOwnsObjectsType, otNotOwner, otOwner);
// The enumerators are listed in order; the compiler checks that they are the ordinals 0..N-1.
#define ZR_ENUM_TYPE_INFO(E, ...)                                                                          \
  template <> struct TZREnumInfoOf<E> {                                                                    \
    static const TZREnumTypeInfo &Get() {                                                                  \
      using enum E;                                                                                        \
      static constexpr E kValues[] = {__VA_ARGS__};                                                        \
      static_assert(zr_enum_detail::AreOrdinals(kValues), "enumerators must be listed as ordinals 0..N-1"); \
      static const TZREnumTypeInfo info = zr_enum_detail::MakeEnumTypeInfo(                               \
          #E, zr_enum_detail::OrdTypeOf<E>(), #__VA_ARGS__, sizeof(kValues) / sizeof(kValues[0]));          \
      return info;                                                                                         \
    }                                                                                                      \
  }

// Appends AValue and answers its index.
int32_t AddToStringArray(std::vector<std::string> &AArray, const std::string &AValue);
// The entries below that read a caller's set or variable refuse a nil one: EArgumentException "<entry>: no
// value given".
// The names of the members present in a set of the enumeration AElementType: bit n of byte n div 8 stands
// for ordinal n; ascending ordinal order. A set holds ordinals 0..255 at most; members without an
// identifier in the type are left out.
std::vector<std::string> SetToStringArray(const TZREnumTypeInfo &AElementType, const void *ASetValue);
// The value stored at APtr with the enumeration's storage kind (signed kinds sign-extend).
int32_t GetOrdinalValue(const TZREnumTypeInfo &AEnumType, const void *APtr);
// The identifier, or empty when AValue lies outside the type's range or the type lists no identifier for it.
std::string GetEnumNameIfValid(const TZREnumTypeInfo &AEnumType, int32_t AValue);
std::string EnumToAnsiStr(const TZREnumTypeInfo &AEnumType, const void *APtr);
std::string EnumToAnsiStr(const TZREnumTypeInfo &AEnumType, int32_t AValue);
bool IsOrdinalInRange(const TZREnumTypeInfo &AEnumType, const void *APtr);
bool IsOrdinalValid(const TZREnumTypeInfo &AEnumType, int32_t AValue);

// ---- Numbers, methods, counters -------------------------------------------------------------------------------

// Atomic exchange; answers the old value.
int32_t InterlockedExchange32(int32_t &ATarget, int32_t AValue);
std::string IntToAnsiStr(int32_t AValue);
// Decimal text (leading blanks and a sign allowed) to Int32; ADefault when it is not such a number.
int32_t AnsiStrToIntDef(std::string_view AText, int32_t ADefault);

// A bound procedure: a code part and an object part.
template <class M>
concept ZRMethodReference = requires(const M &m) {
  m.Proc;
  { m.Data } -> std::convertible_to<const void *>;
};
template <ZRMethodReference M> bool SameMethod(const M &A, const M &B) { return A.Proc == B.Proc && A.Data == B.Data; }
template <ZRMethodReference M> void *GetMethodObject(const M &AMethod) { return AMethod.Data; }

int64_t GetPerformanceCounter();
int64_t GetPerformanceFrequency();
// Threads of this process now; 0 when they cannot be counted.
int32_t GetProcessThreadCount();

// The shell's "open" of a file (see ShellExecuteW); answers its result.
int32_t ShellExecuteFile(const std::string &AFileName, const std::string &AOperation = "",
                         const std::string &AParameters = "", const std::string &ADirectory = "",
                         int32_t AShowCommand = SW_SHOWNORMAL);

// ---- Unit start-up ----------------------------------------------------------------------------------------------

// Debugger output on, version, folders, the loading thread named "Main", start time, locale values,
// performance frequency and system information. Counted: only the first start and the last stop act.
void InitializeZRSysUtilsUnit();
void FinalizeZRSysUtilsUnit();
