// The drivers file: which library serves a driver alias such as "vidc.KRV1", and where a driver library's
// file name may be looked for. The file comes from the system's configuration (or a test's environment), so
// it is outside input: it is parsed without trusting its shape, and a library name from it never leaves the
// folders a relative name is meant to resolve in.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vfw {

// The section of entries that stand before any "[section]" line, and the one OpenDriver looks in by default.
inline constexpr std::string_view DefaultDriversSection = "drivers32";
// The file's name in the system configuration folder.
inline constexpr std::string_view DriversFileName = "drivers32";

struct TDriversFileEntry {
  std::string Section;
  std::string Key;
  std::string Value;
};

// Lines are "key = value" (blanks around key and value trimmed); "[name]" starts a section; lines that begin
// with ";" or "#", blank lines and lines without "=" or without a key are skipped. A leading UTF-8 byte-order
// mark and CR LF line ends are accepted.
std::vector<TDriversFileEntry> ParseDriversFile(std::string_view AText);

// The first entry of ASection whose key equals AKey, both compared without regard to ASCII case.
std::optional<std::string> FindDriversEntry(const std::vector<TDriversFileEntry> &AEntries,
                                            std::string_view ASection, std::string_view AKey);

bool SameTextAscii(std::string_view A, std::string_view B);

// $KORVANE_VFW_DRIVERS when set and not empty, else "drivers32" in the system configuration folder
// ($KORVANE_SYSTEM_DIR when set and not empty, else /etc/korvane).
std::string DriversFilePath();

// The file's entries; empty when it is missing or unreadable.
std::vector<TDriversFileEntry> ReadDriversFile(const std::string &APath);

// A relative driver name may only be a file name: not empty, no "/", no NUL, not "." or "..".
bool IsPlainFileName(std::string_view AName);

// The full path of a driver library: an absolute name as it is; a plain file name looked for, in this order,
// in each of ASearchFolders (empty entries skipped), the first regular file found wins. Anything else, or a
// name found nowhere, gives nothing.
std::optional<std::string> ResolveDriverFile(std::string_view AName,
                                             const std::vector<std::string> &ASearchFolders);

} // namespace vfw
