// The INI reader, the command line, the codec library name and the footer's arithmetic.
#include "viewer/ZRViewerSettings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "display/ZRDisplayUtils.h"
#include "platform/vfw/DriversFile.h"

namespace {

std::string_view Trim(std::string_view s) {
  const char *blanks = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// An integer as the INI reads it: decimal, or hexadecimal after "$" or "0x"; anything else is ADefault.
int64_t IniInteger(std::string_view AText, int64_t ADefault) {
  std::string t(Trim(AText));
  if (t.empty()) return ADefault;
  bool negative = false;
  size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    negative = t[0] == '-';
    i = 1;
  }
  int base = 10;
  if (t.compare(i, 1, "$") == 0) {
    base = 16;
    i += 1;
  } else if (t.size() > i + 1 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return ADefault;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(t[i]));
    int d = std::isdigit(c) ? c - '0' : (base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    if (d < 0 || d >= base) return ADefault;
    v = v * base + d;
    if (v > 0xFFFFFFFFLL) return ADefault;
  }
  return negative ? -v : v;
}

} // namespace

std::string ViewerIniPath() {
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/Korvane/KorvaneViewer.ini";
}

TZRViewerSettings ParseViewerIni(std::string_view AText) {
  TZRViewerSettings r;
  std::string section;
  bool haveRenderer = false, haveStep = false;
  while (!AText.empty()) {
    const size_t eol = AText.find('\n');
    std::string_view line = Trim(AText.substr(0, eol));
    AText = eol == std::string_view::npos ? std::string_view{} : AText.substr(eol + 1);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      section = std::string(Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    // The first occurrence of a key wins, as a lookup of the file would find it.
    if (!haveRenderer && SameText(section, "Renderer") && SameText(key, "DefaultRenderer")) {
      haveRenderer = true;
      r.RendererChoice.assign(value);
      for (char &c : r.RendererChoice) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (!haveStep && SameText(section, "Experimental") && SameText(key, "ShowStepControls")) {
      haveStep = true;
      r.ShowStepControlsFlag = (IniInteger(value, 0) & 0xFF) != 0;
    }
  }
  return r;
}

TZRViewerSettings ReadViewerIni(const std::string &APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return {};
  // An INI file is a few lines; a huge file is not one of ours and reads as the defaults.
  std::string text;
  text.reserve(4096);
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > (1u << 20)) return {};
  }
  return ParseViewerIni(text);
}

TZRViewerCommandLine ParseViewerCommandLine(const std::vector<std::string> &AParams) {
  TZRViewerCommandLine r;
  r.CanShowFiltersButton = (AParams.size() >= 1 && AParams[0] == "/filters") ||
                           (AParams.size() >= 2 && AParams[1] == "/filters");
  if (AParams.size() == 1 && AParams[0] != "/filters") r.FileToOpen = AParams[0];
  return r;
}

std::optional<std::string> CodecLibraryName(std::string_view ACompanyName) {
  if (ACompanyName.size() > 64) return std::nullopt;
  for (char c : ACompanyName)
    if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  return std::string(ACompanyName) + "VideoCodec.so";
}

std::optional<std::string> InstalledCodecLibrary(std::string_view ACompanyName, const std::string &ADriversFile) {
  std::optional<std::string> name = CodecLibraryName(ACompanyName);
  if (!name) return std::nullopt;
  if (!vfw::FindDriversEntry(vfw::ReadDriversFile(ADriversFile), vfw::DefaultDriversSection, *name)) return std::nullopt;
  return name;
}

int32_t RoundToEven(double AValue) {
  // No 32-bit integer holds NaN or a value beyond its range: NaN gives 0, the others the nearest end.
  if (std::isnan(AValue)) return 0;
  // The default rounding mode of the floating-point environment is to nearest, halves to even.
  return static_cast<int32_t>(std::clamp(std::nearbyint(AValue), double(INT32_MIN), double(INT32_MAX)));
}

std::string FormatTimeLabel(int64_t APositionMs, int64_t ADurationMs) {
  const int64_t position = std::max<int64_t>(APositionMs, 0), duration = std::max<int64_t>(ADurationMs, 0);
  // Minutes of the hour alone read "30:01 / 00:00" in the middle of an hour's export: from an hour on, both
  // times carry their hours.
  constexpr int64_t Hour = 3600000;
  auto text = [&](int64_t AMs) {
    const std::string minutes = FormatTimeOfDayText(AMs, false, false, 0);
    return std::max(position, duration) < Hour ? minutes : std::to_string(AMs / Hour) + ":" + minutes;
  };
  return text(position) + " / " + text(duration);
}

int32_t ProgressPercent(int64_t APositionMs, int64_t ADurationMs) {
  if (ADurationMs <= 0) return 0;
  return RoundToEven(std::clamp(double(APositionMs) / double(ADurationMs) * 100.0, 0.0, 100.0));
}

int32_t FractionToMs(double AFraction, int64_t ADurationMs) {
  // NaN is no place; an infinite fraction is an end, as any beyond 0..1 is.
  if (ADurationMs <= 0 || std::isnan(AFraction)) return 0;
  return RoundToEven(std::clamp(AFraction, 0.0, 1.0) * double(ADurationMs));
}

int32_t CameraTimeMs(int64_t ATimeMs, int64_t ADurationMs) {
  if (ADurationMs <= 0) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(ATimeMs, 0, std::min<int64_t>(ADurationMs - 1, INT32_MAX)));
}

int32_t JumpStepMs(int32_t AJumpTimeMs, bool AUseFPSIfAvail, double AFps) {
  if (!AUseFPSIfAvail || !(AFps > 0.0001)) return AJumpTimeMs;
  const int32_t step = RoundToEven(1000.0 / (AFps / 2.0));
  return AJumpTimeMs < 0 ? -step : (AJumpTimeMs > 0 ? step : 0);
}

int32_t VolumeOfBarPosition(int32_t APosition) {
  const int32_t v = RoundToEven(MapRange(0, 100, float(std::clamp(APosition, 0, 100)), 0, 10000));
  return RoundToEven(std::log(double(v) + 1.0) * 1085.73) - 10000;
}
