#include "runtime/ZRSysUtilsEnv.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>

#include "platform/win/CodePage.h"
#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"

std::string ModuleFileName;
std::string ModuleDir;
std::string ProgramDataDir;
std::string ProgramUserAppDataDir;
TZRModuleVersionInfo ModuleVersionInfo;
TUTCTime ProgramStartTime = 0;
SYSTEM_INFO SystemInfo{};
int64_t PerformanceFrequency = 0;
bool IsWindowsVistaOrLater = false;
bool IsWindows7OrLater = false;
bool IsServerWindows = false;

namespace {

struct TLocaleValues {
  std::array<std::string, 7> ShortDayNames, LongDayNames;
  uint8_t DateOrder = 0;
  std::string ShortDateFormat = "mm\"/\"dd\"/\"yy";
  // The process format settings' short date picture, as the locale gave it.
  std::string LocaleShortDateFormat;
  std::string DayMonthFormat = "mm\"/\"dd";
  std::string LongTimeFormat = "HH:mm:ss";
  std::string TimeAMString = "AM", TimePMString = "PM";
  bool UseImperialUnits = false;
  std::string ShortDistanceUnit = "m", LongDistanceUnit = "km", SpeedUnit = "km/h";
  double DistanceFactor = 1.0, SpeedFactor = 1.0;
};

// The locale values under their lock; both live as long as the process, so a caption formatted while static
// objects are destroyed still finds them.
struct TGuardedLocaleValues {
  std::mutex Lock;
  TLocaleValues Values;
};
TGuardedLocaleValues &Locale() {
  static auto *locale = new TGuardedLocaleValues;
  return *locale;
}

// One value read under the lock.
template <class F> auto ReadLocale(F &&ARead) {
  TGuardedLocaleValues &locale = Locale();
  std::lock_guard g(locale.Lock);
  return ARead(locale.Values);
}

std::mutex gUnitLock;
int32_t gUnitRefCount = 0;

// A locale setting as UTF-8, or nullopt when the locale has none.
std::optional<std::string> LocaleSetting(LCTYPE AType, int ABufferChars = 256) {
  std::vector<WCHAR> buf(static_cast<size_t>(ABufferChars));
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, AType, buf.data(), ABufferChars);
  if (n <= 0) return std::nullopt;
  return Utf16ToUtf8(std::u16string_view(buf.data(), static_cast<size_t>(n - 1)));
}

} // namespace

std::string FindModuleFileName() {
  Dl_info info{};
  Dl_info mainInfo{};
  const bool found = dladdr(reinterpret_cast<void *>(&FindModuleFileName), &info) != 0;
  const auto entry = getauxval(AT_ENTRY);
  const bool inProgram = !found || !info.dli_fname || !*info.dli_fname ||
                         (entry && dladdr(reinterpret_cast<void *>(entry), &mainInfo) &&
                          mainInfo.dli_fbase == info.dli_fbase);
  std::error_code ec;
  std::filesystem::path p = inProgram ? std::filesystem::read_symlink("/proc/self/exe", ec)
                                      : std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return {};
  return p.string();
}

namespace {

std::string WithTrailingDelimiter(std::string APath) {
  if (APath.empty() || APath.back() != '/') APath += '/';
  return APath;
}

std::string ErrnoFileMessage(const char *AFormat, const std::string &AFileName, int AError) {
  return Format(AFormat, AFileName, AError);
}

// A name for the new content beside the file; the caller creates it exclusively.
std::string TemporaryNameBeside(const std::filesystem::path &ATarget) {
  static std::atomic<uint32_t> counter{0};
  thread_local std::mt19937 rng(std::random_device{}());
  char suffix[32];
  snprintf(suffix, sizeof suffix, ".%u.%08x.tmp", static_cast<unsigned>(getpid()),
           static_cast<unsigned>(rng() ^ counter.fetch_add(1)));
  // The temporary name must itself be a valid name: a target name near the file system's limit is cut
  // short in it, so that every name that can be written can also be replaced this way.
  constexpr size_t kMaxNameBytes = 255;
  const std::string name = ATarget.filename().string();
  const size_t keep = std::min(name.size(), kMaxNameBytes - 1 - strlen(suffix));
  // Put together as text: the path's own replace_filename leaves the path broken (and frees it twice)
  // when an allocation inside it fails, where text operations leave their operands as they were.
  const std::string full = ATarget.string();
  return full.substr(0, full.size() - name.size()) + "." + name.substr(0, keep) + suffix;
}

} // namespace

// ---- Locale and version -----------------------------------------------------------------------------------------

std::string GetShortDateFormat() { return ReadLocale([](const TLocaleValues &V) { return V.ShortDateFormat; }); }
std::array<std::string, 7> ShortDayNames() { return ReadLocale([](const TLocaleValues &V) { return V.ShortDayNames; }); }
std::array<std::string, 7> LongDayNames() { return ReadLocale([](const TLocaleValues &V) { return V.LongDayNames; }); }
uint8_t DateOrder() { return ReadLocale([](const TLocaleValues &V) { return V.DateOrder; }); }
std::string DayMonthFormat() { return ReadLocale([](const TLocaleValues &V) { return V.DayMonthFormat; }); }
bool UseImperialUnits() { return ReadLocale([](const TLocaleValues &V) { return V.UseImperialUnits; }); }
std::string ShortDistanceUnit() { return ReadLocale([](const TLocaleValues &V) { return V.ShortDistanceUnit; }); }
std::string LongDistanceUnit() { return ReadLocale([](const TLocaleValues &V) { return V.LongDistanceUnit; }); }
std::string SpeedUnit() { return ReadLocale([](const TLocaleValues &V) { return V.SpeedUnit; }); }
double DistanceFactor() { return ReadLocale([](const TLocaleValues &V) { return V.DistanceFactor; }); }
double SpeedFactor() { return ReadLocale([](const TLocaleValues &V) { return V.SpeedFactor; }); }

std::string GetLongTimeFormat() { return ReadLocale([](const TLocaleValues &V) { return V.LongTimeFormat; }); }

void AppendLongTime(std::string &AOut, int AHour, int AMinute, int ASecond) {
  auto number = [&AOut](int AValue, bool ATwoDigits) {
    AValue = ((AValue % 100) + 100) % 100;
    if (ATwoDigits || AValue >= 10) AOut += static_cast<char>('0' + AValue / 10);
    AOut += static_cast<char>('0' + AValue % 10);
  };
  // Written under the lock, straight from the stored picture: a caption a frame takes no copies.
  TGuardedLocaleValues &locale = Locale();
  std::lock_guard g(locale.Lock);
  const TLocaleValues &v = locale.Values;
  const std::string &picture = v.LongTimeFormat;
  const std::string &designator = AHour < 12 ? v.TimeAMString : v.TimePMString;
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {
      // Quoted text up to the closing quote; a doubled quote stands for one.
      for (++i; i < picture.size(); ++i) {
        if (picture[i] != '\'') {
          AOut += picture[i];
        } else if (i + 1 < picture.size() && picture[i + 1] == '\'') {
          AOut += '\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    const bool two = run >= 2;
    switch (c) {
    case 'H': number(AHour, two); break;
    case 'h': number(AHour % 12 == 0 ? 12 : AHour % 12, two); break;
    case 'm': number(AMinute, two); break;
    case 's': number(ASecond, two); break;
    case 't':
      if (two) AOut += designator;
      else if (!designator.empty()) AOut += designator[0];
      break;
    default: AOut.append(run, c); break;
    }
    i += run;
  }
}

namespace {
// The locale's date separator when it gives one that is one byte wide (a wider one cannot stand in the
// single-character setting), else ACurrent.
char LocaleDateSeparator(char ACurrent) {
  auto sep = LocaleSetting(LOCALE_SDATE, 4);
  return sep && !sep->empty() && static_cast<unsigned char>((*sep)[0]) < 0x80 ? (*sep)[0] : ACurrent;
}
} // namespace

void RefreshDateSeparator() { FormatSettings().DateSeparator = LocaleDateSeparator(FormatSettings().DateSeparator); }

void InitLocaleDateFormats() {
  // Worked out on a copy, outside the lock (the locale is read meanwhile), and put in place whole, the date
  // separator with the rest: a read that fails part way changes nothing. What the locale does not give stays
  // as it was.
  const char sepChar = LocaleDateSeparator(FormatSettings().DateSeparator);
  TLocaleValues v = ReadLocale([](const TLocaleValues &V) { return V; });
  for (int i = 0; i < 7; ++i) {
    // The locale counts from Monday; the arrays from Sunday.
    const LCTYPE day = static_cast<LCTYPE>((i + 6) % 7);
    if (auto s = LocaleSetting(LOCALE_SABBREVDAYNAME1 + day)) v.ShortDayNames[i] = *s;
    if (auto s = LocaleSetting(LOCALE_SDAYNAME1 + day)) v.LongDayNames[i] = *s;
  }
  if (auto s = LocaleSetting(LOCALE_SSHORTDATE)) v.LocaleShortDateFormat = *s;

  v.DateOrder = 0;
  for (char c : v.LocaleShortDateFormat) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == 'D') {
      v.DateOrder = 1;
      break;
    }
    if (u == 'E' || u == 'Y') {
      v.DateOrder = 2;
      break;
    }
    if (u == 'M') break;
  }
  switch (v.DateOrder) {
  case 1: v.ShortDateFormat = "dd\"/\"mm\"/\"yy"; break;
  case 2: v.ShortDateFormat = "yy\"/\"mm\"/\"dd"; break;
  default: v.ShortDateFormat = "mm\"/\"dd\"/\"yy"; break;
  }
  const std::string sep = std::string("\"") + sepChar + "\"";
  v.DayMonthFormat = v.DateOrder == 1 ? "dd" + sep + "mm" : "mm" + sep + "dd";
  if (sepChar == '.') v.DayMonthFormat += "\".\"";
  TGuardedLocaleValues &locale = Locale();
  std::lock_guard g(locale.Lock);
  locale.Values.ShortDayNames = std::move(v.ShortDayNames);
  locale.Values.LongDayNames = std::move(v.LongDayNames);
  locale.Values.LocaleShortDateFormat = std::move(v.LocaleShortDateFormat);
  locale.Values.DateOrder = v.DateOrder;
  locale.Values.ShortDateFormat = std::move(v.ShortDateFormat);
  locale.Values.DayMonthFormat = std::move(v.DayMonthFormat);
  FormatSettings().DateSeparator = sepChar;
}

void InitLocaleTimeFormat() {
  auto picture = LocaleSetting(LOCALE_STIMEFORMAT);
  auto am = LocaleSetting(LOCALE_S1159);
  auto pm = LocaleSetting(LOCALE_S2359);
  TGuardedLocaleValues &locale = Locale();
  std::lock_guard g(locale.Lock);
  TLocaleValues &v = locale.Values;
  if (picture && !picture->empty()) v.LongTimeFormat = std::move(*picture);
  if (am) v.TimeAMString = std::move(*am);
  if (pm) v.TimePMString = std::move(*pm);
}

void InitMeasurementUnits() {
  auto m = LocaleSetting(LOCALE_IMEASURE, 2);
  const bool imperial = m && !m->empty() && (*m)[0] == '1';
  TGuardedLocaleValues &locale = Locale();
  std::lock_guard g(locale.Lock);
  TLocaleValues &v = locale.Values;
  v.UseImperialUnits = imperial;
  v.LongDistanceUnit = "km";
  if (imperial) {
    v.ShortDistanceUnit = "yd";
    v.SpeedUnit = "mph";
    v.DistanceFactor = 0.9144;
    v.SpeedFactor = 1.609344;
  } else {
    v.ShortDistanceUnit = "m";
    v.SpeedUnit = "km/h";
    v.DistanceFactor = 1.0;
    v.SpeedFactor = 1.0;
  }
}

void DetectWindowsVersion() {
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExW(&v)) return;
  IsWindowsVistaOrLater = v.dwMajorVersion >= 6;
  IsWindows7OrLater = v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 1);
  IsServerWindows = v.wProductType == VER_NT_SERVER;
}

// ---- Checksums, files, texts ----------------------------------------------------------------------------------

uint32_t CalcAdler32(const void *AData, size_t ALength) {
  const uLong start = adler32_z(0, nullptr, 0); // 1
  if (!AData || ALength == 0) return static_cast<uint32_t>(start);
  return static_cast<uint32_t>(adler32_z(start, static_cast<const Bytef *>(AData), ALength));
}

void WriteBufferToFile(const std::string &AFileName, const void *ABuffer, size_t ACount) {
  // The system reads a name only up to a NUL character: such a name would write another file.
  if (AFileName.find('\0') != std::string::npos)
    throw EFCreateError(ErrnoFileMessage("Creating file %s failed. Error code: %d", AFileName, EINVAL));
  // A link keeps pointing at the file it names: its target gets the new content.
  std::error_code ec;
  std::filesystem::path target(AFileName);
  if (std::filesystem::is_symlink(target, ec)) {
    std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  if (target.filename().empty()) throw EFCreateError(ErrnoFileMessage("Creating file %s failed. Error code: %d", AFileName, EISDIR));

  // Whatever needs memory is done before the new content takes the name, so that nothing raises once the
  // file is replaced.
  const std::filesystem::path dir = target.parent_path();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = TemporaryNameBeside(target);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw EFCreateError(ErrnoFileMessage("Creating file %s failed. Error code: %d", AFileName, errno));

  auto fail = [&](auto &&AException) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    throw AException;
  };
  // A replaced file keeps its permissions.
  struct stat old;
  if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);

  const char *p = static_cast<const char *>(ABuffer);
  size_t written = 0;
  while (written < ACount) {
    const size_t chunk = std::min<size_t>(ACount - written, size_t(1) << 30);
    const ssize_t n = write(fd, p + written, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(EFileStreamError(ErrnoFileMessage("Writing file %s failed. Error code: %d", AFileName, errno)));
    }
    if (n == 0) break;
    written += static_cast<size_t>(n);
  }
  if (written < ACount)
    fail(EFileStreamError(Format("Writing file %s failed. Actual written bytes count is less then the requested one: %d < %d",
                                 AFileName, static_cast<uint64_t>(written), static_cast<uint64_t>(ACount))));
  if (fsync(fd) != 0)
    fail(EFileStreamError(ErrnoFileMessage("Writing file %s failed. Error code: %d", AFileName, errno)));
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) fail(EFileStreamError(ErrnoFileMessage("Writing file %s failed. Error code: %d", AFileName, errno)));
  if (rename(temp.c_str(), target.c_str()) != 0)
    fail(EFCreateError(ErrnoFileMessage("Creating file %s failed. Error code: %d", AFileName, errno)));
  // Make the new name itself durable. The content is already in place; a folder that cannot be synced
  // (some file systems refuse) leaves nothing to undo.
  const int dirFd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

int32_t GetLineCount(std::string_view AText) {
  int32_t pairs = 0;
  for (size_t i = 0; i + 1 < AText.size(); ++i)
    if (AText[i] == '\r' && AText[i + 1] == '\n') {
      ++pairs;
      ++i;
    }
  const bool endsWithBreak = AText.size() >= 2 && AText.substr(AText.size() - 2) == "\r\n";
  return pairs + (endsWithBreak ? 0 : 1);
}

std::vector<std::string> SplitText(std::string_view AText, char ASeparator) {
  std::vector<std::string> parts;
  if (AText.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t end = AText.find(ASeparator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(AText.substr(start));
      return parts;
    }
    parts.emplace_back(AText.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string> SplitTextLines(std::string_view AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < AText.size();) {
    const char c = AText[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.emplace_back(AText.substr(start, i - start));
    const bool pair = i + 1 < AText.size() && (AText[i + 1] == '\r' || AText[i + 1] == '\n') && AText[i + 1] != c;
    i += pair ? 2 : 1;
    start = i;
  }
  if (start < AText.size()) lines.emplace_back(AText.substr(start));
  return lines;
}

std::string_view CutTextToCharacters(std::string_view AText, size_t AMaxCharacters) {
  // A character is a lead byte and its continuation bytes (10xxxxxx).
  size_t end = 0, characters = 0;
  for (; end < AText.size(); ++end)
    if ((uint8_t(AText[end]) & 0xC0) != 0x80 && characters++ == AMaxCharacters) break;
  return AText.substr(0, end);
}

std::string CutTextToFit(std::string_view AText, size_t AMaxColumns, size_t AMaxLines, TTextCutKeep AKeep) {
  // One line: where its characters run and where its break ends (the next line's start).
  struct TLine {
    size_t Start, End, Next;
  };
  const auto lineAt = [AText](size_t AStart) {
    size_t i = AStart;
    while (i < AText.size() && AText[i] != '\r' && AText[i] != '\n')
      ++i;
    size_t next = i;
    if (next < AText.size()) {
      const char c = AText[next];
      next += next + 1 < AText.size() && (AText[next + 1] == '\r' || AText[next + 1] == '\n') &&
                      AText[next + 1] != c
                  ? 2
                  : 1;
    }
    return TLine{AStart, i, next};
  };
  if (AMaxLines == 0 || AMaxColumns == 0) return {};
  // The lines kept: the first AMaxLines, or a window over the last AMaxLines (a forward walk, as a break
  // pair is only known from its start).
  std::deque<TLine> kept;
  for (size_t start = 0; start < AText.size();) {
    const TLine line = lineAt(start);
    if (kept.size() == AMaxLines) {
      if (AKeep == TTextCutKeep::FirstLines) break;
      kept.pop_front();
    }
    kept.push_back(line);
    start = line.Next;
  }
  std::string out;
  for (size_t k = 0; k < kept.size(); ++k) {
    const TLine &line = kept[k];
    out.append(CutTextToCharacters(AText.substr(line.Start, line.End - line.Start), AMaxColumns));
    // The break after the line, unless it is the last line kept of a text that goes on.
    if (k + 1 < kept.size() || line.Next >= AText.size())
      out.append(AText.substr(line.End, line.Next - line.End));
  }
  return out;
}

// ---- GUIDs ----------------------------------------------------------------------------------------------------

TGUID AnsiStringToGUID(std::string_view AText) {
  if (auto g = TGUID::TryParse(AText)) return *g;
  throw EConvertError(Format("'%s' is not a valid GUID value", std::string(AText)));
}

bool GUIDInArray(std::span<const TGUID> AArray, const TGUID &AGUID) { return GUIDArrayIndexOf(AArray, AGUID) >= 0; }

int32_t GUIDArrayIndexOf(std::span<const TGUID> AArray, const TGUID &AGUID) {
  for (size_t i = 0; i < AArray.size(); ++i)
    if (AArray[i] == AGUID) return static_cast<int32_t>(i);
  return -1;
}

bool IsNullGUID(const TGUID &AGUID) { return AGUID == GUID_NULL; }

// ---- Enumeration and set names --------------------------------------------------------------------------------

TZREnumTypeInfo zr_enum_detail::MakeEnumTypeInfo(const char *AName, TOrdType AOrdType, const char *AIdentifiers,
                                                 size_t ACount) {
  TZREnumTypeInfo info;
  // The type's own name, without the scopes it was declared in.
  const std::string_view name(AName);
  const size_t scope = name.rfind("::");
  info.Name = std::string(scope == std::string_view::npos ? name : name.substr(scope + 2));
  info.OrdType = AOrdType;
  info.MinValue = 0;
  info.MaxValue = static_cast<int32_t>(ACount) - 1;
  // The stringised list "a, b, c": split at commas, blanks trimmed.
  std::string_view list(AIdentifiers);
  for (std::string &part : SplitText(list, ',')) {
    size_t b = part.find_first_not_of(" \t\r\n");
    size_t e = part.find_last_not_of(" \t\r\n");
    info.Names.push_back(b == std::string::npos ? std::string() : part.substr(b, e - b + 1));
  }
  if (info.Names.size() != ACount) info.Names.resize(ACount);
  return info;
}

int32_t AddToStringArray(std::vector<std::string> &AArray, const std::string &AValue) {
  AArray.push_back(AValue);
  return static_cast<int32_t>(AArray.size()) - 1;
}

namespace {
// The identifier of AValue, or nullptr when AValue lies outside the type's range or the type (a hand-made one)
// lists fewer identifiers than its range holds.
const std::string *EnumNameOf(const TZREnumTypeInfo &AEnumType, int32_t AValue) {
  if (!IsOrdinalValid(AEnumType, AValue)) return nullptr;
  const int64_t offset = int64_t(AValue) - AEnumType.MinValue; // the whole Int32 range stays in range here
  if (static_cast<uint64_t>(offset) >= AEnumType.Names.size()) return nullptr;
  return &AEnumType.Names[static_cast<size_t>(offset)];
}
} // namespace

namespace {
// The set or variable a caller hands in must be there: a nil one is refused before anything is read.
const void *Given(const void *APtr, const char *ARoutine) {
  if (!APtr) throw EArgumentException(std::string(ARoutine) + ": no value given");
  return APtr;
}
} // namespace

std::vector<std::string> SetToStringArray(const TZREnumTypeInfo &AElementType, const void *ASetValue) {
  Given(ASetValue, "SetToStringArray");
  std::vector<std::string> names;
  const auto *bytes = static_cast<const uint8_t *>(ASetValue);
  // A set holds the ordinals 0..255 at most (32 bytes); no byte beyond them belongs to it.
  const int32_t last = std::min(AElementType.MaxValue, int32_t{255});
  for (int32_t v = std::max(AElementType.MinValue, 0); v <= last; ++v)
    if (bytes[v / 8] & (1u << (v % 8)))
      if (const std::string *name = EnumNameOf(AElementType, v)) AddToStringArray(names, *name);
  return names;
}

int32_t GetOrdinalValue(const TZREnumTypeInfo &AEnumType, const void *APtr) {
  Given(APtr, "GetOrdinalValue");
  switch (AEnumType.OrdType) {
  case otSByte: {
    int8_t v;
    std::memcpy(&v, APtr, 1);
    return v;
  }
  case otUByte: {
    uint8_t v;
    std::memcpy(&v, APtr, 1);
    return v;
  }
  case otSWord: {
    int16_t v;
    std::memcpy(&v, APtr, 2);
    return v;
  }
  case otUWord: {
    uint16_t v;
    std::memcpy(&v, APtr, 2);
    return v;
  }
  default: {
    int32_t v;
    std::memcpy(&v, APtr, 4);
    return v;
  }
  }
}

bool IsOrdinalValid(const TZREnumTypeInfo &AEnumType, int32_t AValue) {
  return AValue >= AEnumType.MinValue && AValue <= AEnumType.MaxValue;
}

bool IsOrdinalInRange(const TZREnumTypeInfo &AEnumType, const void *APtr) {
  return IsOrdinalValid(AEnumType, GetOrdinalValue(AEnumType, Given(APtr, "IsOrdinalInRange")));
}

std::string GetEnumNameIfValid(const TZREnumTypeInfo &AEnumType, int32_t AValue) {
  const std::string *name = EnumNameOf(AEnumType, AValue);
  return name ? *name : std::string();
}

std::string EnumToAnsiStr(const TZREnumTypeInfo &AEnumType, const void *APtr) {
  return GetEnumNameIfValid(AEnumType, GetOrdinalValue(AEnumType, Given(APtr, "EnumToAnsiStr")));
}

std::string EnumToAnsiStr(const TZREnumTypeInfo &AEnumType, int32_t AValue) {
  return GetEnumNameIfValid(AEnumType, AValue);
}

// ---- Numbers, counters ----------------------------------------------------------------------------------------

int32_t InterlockedExchange32(int32_t &ATarget, int32_t AValue) {
  return std::atomic_ref<int32_t>(ATarget).exchange(AValue);
}

std::string IntToAnsiStr(int32_t AValue) { return std::to_string(AValue); }

int32_t AnsiStrToIntDef(std::string_view AText, int32_t ADefault) {
  size_t i = 0;
  while (i < AText.size() && AText[i] == ' ') ++i;
  bool negative = false;
  if (i < AText.size() && (AText[i] == '-' || AText[i] == '+')) negative = AText[i++] == '-';
  if (i >= AText.size()) return ADefault;
  int64_t v = 0;
  for (; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c < '0' || c > '9') return ADefault;
    v = v * 10 + (c - '0');
    if (v > int64_t(INT32_MAX) + 1) return ADefault;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return ADefault;
  return static_cast<int32_t>(v);
}

int64_t GetPerformanceCounter() {
  LONGLONG c = 0;
  QueryPerformanceCounter(&c);
  return c;
}

int64_t GetPerformanceFrequency() {
  LONGLONG f = 0;
  QueryPerformanceFrequency(&f);
  return f;
}

int32_t GetProcessThreadCount() {
  DIR *d = opendir("/proc/self/task");
  if (!d) return 0;
  int32_t count = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  return count;
}

int32_t ShellExecuteFile(const std::string &AFileName, const std::string &AOperation, const std::string &AParameters,
                         const std::string &ADirectory, int32_t AShowCommand) {
  // There is no main window to own what opens; the owner is none.
  return static_cast<int32_t>(ShellExecuteW(nullptr, AOperation, AFileName, AParameters, ADirectory, AShowCommand));
}

// ---- Unit start-up ----------------------------------------------------------------------------------------------

void InitializeZRSysUtilsUnit() {
  std::lock_guard<std::mutex> guard(gUnitLock);
  if (gUnitRefCount++ > 0) return;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  TZRDebugOptions debug = *DebugOptions();
  debug.SendOutputDebugString = true;
  SetDebugOptions(debug);
  DetectWindowsVersion();
  const std::string module = FindModuleFileName();
  ModuleFileName = module;
  const size_t slash = module.rfind('/');
  ModuleDir = slash == std::string::npos ? std::string("./") : module.substr(0, slash + 1);
  ProgramDataDir = WithTrailingDelimiter(ModuleDir);
  std::error_code ec;
  std::filesystem::create_directories(ProgramDataDir, ec);
  // The memory manager's leak report has no counterpart here.
  SetCurrentThreadName("Main");
  ProgramStartTime = SystemUTCNow();
  InitLocaleDateFormats();
  InitLocaleTimeFormat();
  InitMeasurementUnits();
  InitCallStackInfo();
  PerformanceFrequency = GetPerformanceFrequency();
  GetSystemInfo(&SystemInfo);
  // Every exception the loggers write is handed to the fatal-error handler from here on.
  SetFatalErrorCheck(&TFatalErrorHandler::CheckHook);
}

void FinalizeZRSysUtilsUnit() {
  std::lock_guard<std::mutex> guard(gUnitLock);
  if (gUnitRefCount == 0 || --gUnitRefCount > 0) return;
  SetFatalErrorCheck(nullptr);
  DoneCallStackInfo();
  ModuleFileName.clear();
  ModuleDir.clear();
  ProgramDataDir.clear();
  ProgramUserAppDataDir.clear();
  ModuleVersionInfo = TZRModuleVersionInfo{};
  {
    TGuardedLocaleValues &locale = Locale();
    std::lock_guard g(locale.Lock);
    for (auto &s : locale.Values.ShortDayNames) s.clear();
    for (auto &s : locale.Values.LongDayNames) s.clear();
  }
  ReleaseDebugOptionsData();
  SetDebugOptions(TZRDebugOptions{});
}
