/*
 * Turns the text of a drivers file into an ordered list of section, key and value entries and
 * looks driver names up in it. DriversFilePath picks the file from the environment,
 * ReadDriversFile loads it whole and passes it to ParseDriversFile, and FindDriversEntry searches
 * the result. ResolveDriverFile is a separate step that turns a library's name into a path. No
 * state is kept between calls.
 */
#include "platform/vfw/DriversFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vfw {
namespace {

std::string_view Trim(std::string_view s) {
  // Lines are split at \n alone, so \r has to count as a blank for CR LF line ends to work.
  const char *blanks = " \t\r\v\f";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Folds only A to Z, so the result does not depend on the process locale, as tolower would.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string EnvValue(const char *AName) {
  const char *v = std::getenv(AName);
  return v ? std::string(v) : std::string();
}

} // namespace

bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerAscii(A[i]) != LowerAscii(B[i])) return false;
  return true;
}

std::vector<TDriversFileEntry> ParseDriversFile(std::string_view AText) {
  std::vector<TDriversFileEntry> entries;
  if (AText.substr(0, 3) == "\xEF\xBB\xBF") AText.remove_prefix(3);
  std::string section(DefaultDriversSection);
  while (!AText.empty()) {
    size_t eol = AText.find('\n');
    std::string_view line = Trim(AText.substr(0, eol));
    // The last line may lack a line end; removing all that is left then ends the loop.
    AText.remove_prefix(eol == std::string_view::npos ? AText.size() : eol + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A header without "]" is skipped and leaves the section before it in force.
      if (close != std::string_view::npos) section = std::string(Trim(line.substr(1, close - 1)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    // Only the first "=" splits: "a = b=c" gives key "a" and value "b=c". An empty value is kept.
    entries.push_back({section, std::string(key), std::string(Trim(line.substr(eq + 1)))});
  }
  return entries;
}

std::optional<std::string> FindDriversEntry(const std::vector<TDriversFileEntry> &AEntries,
                                            std::string_view ASection, std::string_view AKey) {
  for (const auto &e : AEntries)
    if (SameTextAscii(e.Section, ASection) && SameTextAscii(e.Key, AKey)) return e.Value;
  return std::nullopt;
}

std::string DriversFilePath() {
  std::string file = EnvValue("KORVANE_VFW_DRIVERS");
  if (!file.empty()) return file;
  std::string folder = EnvValue("KORVANE_SYSTEM_DIR");
  if (folder.empty()) folder = "/etc/korvane";
  if (folder.back() != '/') folder += '/';
  return folder + std::string(DriversFileName);
}

std::vector<TDriversFileEntry> ReadDriversFile(const std::string &APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseDriversFile(text);
}

bool IsPlainFileName(std::string_view AName) {
  return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string_view::npos &&
         AName.find('\0') == std::string_view::npos;
}

std::optional<std::string> ResolveDriverFile(std::string_view AName,
                                             const std::vector<std::string> &ASearchFolders) {
  if (AName.find('\0') != std::string_view::npos) return std::nullopt;
  // An absolute name is returned without a look at the disk, so the file may not exist.
  if (!AName.empty() && AName.front() == '/') return std::string(AName);
  if (!IsPlainFileName(AName)) return std::nullopt;
  for (const auto &folder : ASearchFolders) {
    if (folder.empty()) continue;
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += AName;
    struct stat st {};
    // stat follows symbolic links, so a link to a library counts, while a folder of that name is
    // passed over.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::nullopt;
}

} // namespace vfw
