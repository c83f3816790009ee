/*
 * Answers system, version and locale queries in the Windows form on Linux. The first two calls
 * fill a caller's record, one from sysconf, /proc and the affinity mask, the other with fixed
 * version numbers. GetLocaleInfoW takes its text from an installed test source or else from
 * EnvironmentSetting, which reads the C library's locale data and passes date and time formats
 * through the two Posix converters.
 */
#include "platform/win/SysInfo.h"

#include <langinfo.h>
#include <locale.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>

#include "platform/win/CodePage.h"

// ---- System information -------------------------------------------------------------------------------------

void GetSystemInfo(SYSTEM_INFO *AInfo) {
  if (!AInfo) return;
  std::memset(AInfo, 0, sizeof *AInfo);
#if defined(__x86_64__)
  AInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  AInfo->dwProcessorType = PROCESSOR_AMD_X8664;
#elif defined(__aarch64__)
  AInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
  AInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  const long page = sysconf(_SC_PAGESIZE);
  AInfo->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  AInfo->dwAllocationGranularity = AInfo->dwPageSize;

  // The lowest address a mapping may take, and the top of a 47-bit user address space.
  uintptr_t minAddress = 65536;
  std::ifstream mmapMin("/proc/sys/vm/mmap_min_addr");
  unsigned long long v = 0;
  // Without a readable value, or with 0, the minimum stays at 65536, so the reported address is
  // never null.
  if (mmapMin >> v && v > 0) minAddress = static_cast<uintptr_t>(v);
  AInfo->lpMinimumApplicationAddress = reinterpret_cast<void *>(minAddress);
  // With 4096-byte pages this gives 0x7FFFFFFFEFFF, which keeps the last page out of the range.
  AInfo->lpMaximumApplicationAddress = reinterpret_cast<void *>((uintptr_t(1) << 47) - 1 - AInfo->dwPageSize);

  cpu_set_t set;
  CPU_ZERO(&set);
  DWORD_PTR mask = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    // The mask has 64 bits, so processors numbered 64 and above do not appear in it.
    for (int i = 0; i < 64; ++i)
      if (CPU_ISSET(i, &set)) mask |= DWORD_PTR(1) << i;
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  AInfo->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
  // A failed query would leave the mask 0; bit 0 then stands in, so callers find at least one
  // processor.
  AInfo->dwActiveProcessorMask = mask ? mask : 1;
}

// ---- Version ------------------------------------------------------------------------------------------------

BOOL GetVersionExW(OSVERSIONINFOEXW *AInfo) {
  // The caller must set the size member before the call; any other size is refused and the record
  // stays untouched.
  if (!AInfo || AInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Clearing starts after the size member, which keeps the caller's value. Members not set below
  // read 0.
  std::memset(reinterpret_cast<char *>(AInfo) + sizeof(DWORD), 0, sizeof *AInfo - sizeof(DWORD));
  AInfo->dwMajorVersion = 10;
  AInfo->dwMinorVersion = 0;
  AInfo->dwPlatformId = VER_PLATFORM_WIN32_NT;
  AInfo->wProductType = VER_NT_WORKSTATION;
  return TRUE;
}

// ---- Locale -------------------------------------------------------------------------------------------------

namespace {

// Null means that the environment's settings answer.
std::atomic<TLocaleInfoSource> gLocaleSource{nullptr};

// The locale the environment selects (LC_ALL, LC_*, LANG), or "C" when it is not installed.
locale_t EnvironmentLocale() {
  // Made once, on first use, and shared from then on: callers must not free it, and later changes
  // to the environment variables have no effect.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

std::string LangInfo(nl_item AItem) {
  locale_t loc = EnvironmentLocale();
  // If not even "C" could be made, the process's current locale answers. The text is copied
  // because a later call may overwrite the C library's buffer.
  const char *s = loc ? nl_langinfo_l(AItem, loc) : nl_langinfo(AItem);
  return s ? std::string(s) : std::string();
}

std::optional<std::u16string> EnvironmentSetting(LCTYPE AType) {
  if (AType >= LOCALE_SDAYNAME1 && AType <= LOCALE_SDAYNAME7) {
    // Windows counts from Monday, the C library from Sunday.
    const int day = static_cast<int>(AType - LOCALE_SDAYNAME1 + 1) % 7;
    // LOCALE_SDAYNAME1 gives day 1, so DAY_2, Monday; LOCALE_SDAYNAME7 gives 7 % 7 = 0, so DAY_1,
    // Sunday.
    return Utf8ToUtf16(LangInfo(static_cast<nl_item>(DAY_1 + day)));
  }
  if (AType >= LOCALE_SABBREVDAYNAME1 && AType <= LOCALE_SABBREVDAYNAME7) {
    const int day = static_cast<int>(AType - LOCALE_SABBREVDAYNAME1 + 1) % 7;
    return Utf8ToUtf16(LangInfo(static_cast<nl_item>(ABDAY_1 + day)));
  }
  switch (AType) {
  case LOCALE_SSHORTDATE:
    return Utf8ToUtf16(PosixDateFormatToPicture(LangInfo(D_FMT)));
  case LOCALE_SDATE: {
    // The first character between two fields of the date format.
    const std::string fmt = LangInfo(D_FMT);
    for (size_t i = 0; i < fmt.size(); ++i) {
      if (fmt[i] == '%') {
        ++i;
        continue;
      }
      // Blanks are passed over: "%d. %m. %Y" answers ".", while "%d %m %Y" has no separator to
      // give.
      if (fmt[i] != ' ') return Utf8ToUtf16(fmt.substr(i, 1));
    }
    return std::nullopt;
  }
  case LOCALE_STIMEFORMAT:
    return Utf8ToUtf16(PosixTimeFormatToPicture(LangInfo(T_FMT), LangInfo(T_FMT_AMPM)));
  case LOCALE_S1159:
    return Utf8ToUtf16(LangInfo(AM_STR));
  case LOCALE_S2359:
    return Utf8ToUtf16(LangInfo(PM_STR));
  case LOCALE_IMEASURE: {
    const std::string m = LangInfo(_NL_MEASUREMENT_MEASUREMENT);
    // The C library stores this as a byte, not a digit: 2 means US units, which Windows writes as
    // "1". Anything else, even no data, answers metric.
    return std::u16string(!m.empty() && m[0] == 2 ? u"1" : u"0");
  }
  default:
    return std::nullopt;
  }
}

} // namespace

// "%d.%m.%Y" becomes "dd.MM.yyyy". A lone "%" at the end is copied as it stands.
std::string PosixDateFormatToPicture(std::string_view AFormat) {
  std::string out;
  for (size_t i = 0; i < AFormat.size(); ++i) {
    if (AFormat[i] != '%' || i + 1 >= AFormat.size()) {
      out += AFormat[i];
      continue;
    }
    char c = AFormat[++i];
    // Flags and field widths of the GNU forms ("%-d", "%Ey") do not change which field it is.
    while ((c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || c == 'E' || c == 'O') && i + 1 < AFormat.size())
      c = AFormat[++i];
    switch (c) {
    case 'd': out += "dd"; break;
    case 'e': out += "d"; break;
    case 'm': out += "MM"; break;
    case 'b':
    case 'h': out += "MMM"; break;
    case 'B': out += "MMMM"; break;
    case 'y': out += "yy"; break;
    case 'Y':
    case 'G': out += "yyyy"; break;
    case 'a': out += "ddd"; break;
    case 'A': out += "dddd"; break;
    case 'D': out += "MM/dd/yy"; break;
    case 'F': out += "yyyy-MM-dd"; break;
    case '%': out += '%'; break;
    default: break; // fields that a date picture does not have
    }
  }
  return out;
}

namespace {

// Literal text gathers in one run until the next field or the end flushes it, so it is quoted as a
// whole: "%H h %M" becomes "HH' h 'mm". AInner is true while the twelve-hour format itself is
// being converted.
std::string TimeFormatToPicture(std::string_view AFormat, std::string_view ATwelveHourFormat, bool AInner) {
  std::string out, literal;
  // Literal text is quoted when it holds a letter (which the picture would take for a field) or a quote.
  auto flush = [&] {
    if (literal.empty()) return;
    const bool quote = std::any_of(literal.begin(), literal.end(), [](char c) {
      return c == '\'' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (quote) out += '\'';
    for (char c : literal) {
      // Inside quotes a quote is written twice, so a literal of one quote comes out as four.
      if (c == '\'') out += '\'';
      out += c;
    }
    if (quote) out += '\'';
    literal.clear();
  };
  auto field = [&](std::string_view APicture) {
    flush();
    out += APicture;
  };
  for (size_t i = 0; i < AFormat.size(); ++i) {
    if (AFormat[i] != '%' || i + 1 >= AFormat.size()) {
      literal += AFormat[i];
      continue;
    }
    char c = AFormat[++i];
    // "%-I" and "%_I" have no leading zero; alternative digits and eras ("%OH", "%EX") read as the plain field.
    bool unpadded = false;
    while ((c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || c == 'E' || c == 'O') &&
           i + 1 < AFormat.size()) {
      // Only "-" and "_" drop the leading zero: "%-I" gives "h", but "%0I" still gives "hh".
      unpadded |= c == '-' || c == '_';
      c = AFormat[++i];
    }
    switch (c) {
    case 'H': field(unpadded ? "H" : "HH"); break;
    case 'k': field("H"); break;
    case 'I': field(unpadded ? "h" : "hh"); break;
    case 'l': field("h"); break;
    case 'M': field(unpadded ? "m" : "mm"); break;
    case 'S': field(unpadded ? "s" : "ss"); break;
    case 'p':
    case 'P': field("tt"); break;
    case 'T':
    case 'X': field("HH:mm:ss"); break;
    case 'R': field("HH:mm"); break;
    case 'r':
      // A twelve-hour format that contains "%r" itself gets the fixed picture, so the recursion
      // ends after one level.
      field(AInner ? std::string("hh:mm:ss tt") : TimeFormatToPicture(ATwelveHourFormat, {}, true));
      break;
    case 'n':
    case 't': literal += ' '; break;
    case '%': literal += '%'; break;
    default: break; // fields that a time picture does not have
    }
  }
  flush();
  // Blanks that stood beside a field left out.
  const size_t first = out.find_first_not_of(' ');
  // "%H:%M:%S %Z" leaves "HH:mm:ss " because the zone has no picture; the cut makes it "HH:mm:ss".
  // A picture of blanks alone becomes empty.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string PosixTimeFormatToPicture(std::string_view AFormat, std::string_view ATwelveHourFormat) {
  // The twelve-hour format matters only when AFormat holds "%r". Some locales have none, and the
  // default then gives "hh:mm:ss tt".
  return TimeFormatToPicture(AFormat, ATwelveHourFormat.empty() ? "%I:%M:%S %p" : ATwelveHourFormat, false);
}

// ALocale is not looked at: the same settings answer for each locale. A result of 0 means failure,
// with the reason in the last error.
int GetLocaleInfoW(LCID ALocale, LCTYPE AType, WCHAR *ABuffer, int ACount) {
  if (ACount < 0 || (ACount > 0 && !ABuffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  TLocaleInfoSource source = gLocaleSource.load(std::memory_order_acquire);
  std::optional<std::u16string> value = source ? source(AType) : EnvironmentSetting(AType);
  if (!value) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // The count includes the terminating zero, so "AM" needs 3. A call with ACount 0 only asks for
  // this size; a buffer that is too small is left unwritten.
  const int needed = static_cast<int>(value->size()) + 1;
  if (ACount == 0) return needed;
  if (ACount < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(ABuffer, value->c_str(), sizeof(WCHAR) * static_cast<size_t>(needed));
  return needed;
}

void SetLocaleInfoSourceForTesting(TLocaleInfoSource ASource) {
  // Passing null brings the environment's settings back. The release store pairs with the acquire
  // load in GetLocaleInfoW.
  gLocaleSource.store(ASource, std::memory_order_release);
}
