// System information, the version record and the user's locale settings, as Win32 answers them, taken on
// Linux from the kernel and from the POSIX locale that the environment selects.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

// ---- System information -------------------------------------------------------------------------------------

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;
constexpr DWORD PROCESSOR_AMD_X8664 = 8664;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void *lpMinimumApplicationAddress;
  void *lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  // Offsets of file mappings must be multiples of it; on Linux that is the page size.
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

void GetSystemInfo(SYSTEM_INFO *AInfo);

// ---- Version ------------------------------------------------------------------------------------------------

constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the extended version record keeps its Windows size");

// The stand-ins behave as a current desktop Windows does, so that is the version they report: 10.0, a
// workstation. FALSE when the record's size field is not that of the extended record.
BOOL GetVersionExW(OSVERSIONINFOEXW *AInfo);

// ---- Locale -------------------------------------------------------------------------------------------------

using LCID = DWORD;
using LCTYPE = DWORD;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCTYPE LOCALE_IMEASURE = 0x0000000D;  // "0" metric, "1" U.S.
constexpr LCTYPE LOCALE_SDATE = 0x0000001D;     // date separator
constexpr LCTYPE LOCALE_SSHORTDATE = 0x0000001F; // short date picture ("MM/dd/yy")
constexpr LCTYPE LOCALE_SDAYNAME1 = 0x0000002A; // Monday .. LOCALE_SDAYNAME7 = Sunday
constexpr LCTYPE LOCALE_SDAYNAME7 = 0x00000030;
constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x00000031;
constexpr LCTYPE LOCALE_SABBREVDAYNAME7 = 0x00000037;
constexpr LCTYPE LOCALE_S1159 = 0x00000028;       // designator of the morning ("AM")
constexpr LCTYPE LOCALE_S2359 = 0x00000029;       // designator of the afternoon ("PM")
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x00001003; // long time picture ("HH:mm:ss", "h:mm:ss tt")

// Copies the setting with its terminating zero into ABuffer and answers the characters copied (zero
// included); with ACount 0 answers the size needed. 0 on failure (GetLastError says why).
int GetLocaleInfoW(LCID ALocale, LCTYPE AType, WCHAR *ABuffer, int ACount);

// The short date picture of a POSIX date format ("%d.%m.%Y" gives "dd.MM.yyyy").
std::string PosixDateFormatToPicture(std::string_view AFormat);
// The time picture of a POSIX time format: "%H:%M:%S" gives "HH:mm:ss", "%I.%M %p" gives "hh.mm tt"; "%r"
// stands for ATwelveHourFormat (the locale's 12-hour form). Literal text with letters is quoted ("%Hh%M" gives
// "HH'h'mm"); fields a time picture has no place for (time zone, date) are left out.
std::string PosixTimeFormatToPicture(std::string_view AFormat, std::string_view ATwelveHourFormat = "%I:%M:%S %p");

// Tests replace the locale's settings: the source answers a setting's text, or nullopt when the locale has
// none (nullptr restores the environment's locale).
using TLocaleInfoSource = std::optional<std::u16string> (*)(LCTYPE AType);
void SetLocaleInfoSourceForTesting(TLocaleInfoSource ASource);
