/*
 * Supplies the crypto tests with scratch folders, one shared key set and repeatable bytes. The key
 * files live in such a folder, so they go at exit with the rest.
 */
#include "TestKeys.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Removed by the process that made them, not by a forked child (a death test) that exits.
struct TTempFolders {
  std::mutex Lock;
  std::vector<std::string> Dirs;
  // Taken at the first TempFolders() call; a forked child inherits the value, so its own getpid()
  // differs.
  pid_t Owner = getpid();
  ~TTempFolders() {
    if (getpid() != Owner) return;
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    for (auto &d : Dirs) fs::remove_all(d, ec);
  }
};

TTempFolders &TempFolders() {
  static TTempFolders folders;
  return folders;
}

} // namespace

std::string MakeTempFolder() {
  std::string tmpl = (fs::temp_directory_path() / "korvane-crypto-XXXXXX").string();
  // Replaces the X characters in place, so tmpl then holds the real path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  std::lock_guard<std::mutex> g(TempFolders().Lock);
  TempFolders().Dirs.push_back(tmpl);
  return tmpl;
}

const TTestKeys &TestKeys() {
  static const TTestKeys keys = [] {
    TTestKeys k;
    k.Dir = MakeTempFolder() + "/keys";
    GenerateKeyFiles(k.Dir);
    k.Pair2048 = LoadRSAKeyPair(k.Dir + "/" + RSAKeyPair2048FileName);
    k.Pair1024 = LoadRSAKeyPair(k.Dir + "/" + RSAKeyPair1024FileName);
    k.StreamKey = LoadStreamKeyText(k.Dir + "/" + StreamKeyFileName);
    return k;
  }();
  return keys;
}

std::string ToHex(const uint8_t *AData, size_t ASize) {
  static const char digits[] = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < ASize; ++i) {
    r.push_back(digits[AData[i] >> 4]);
    r.push_back(digits[AData[i] & 15]);
  }
  return r;
}

TBytes PatternBytes(size_t ACount, uint8_t ASeed) {
  TBytes r(ACount);
  uint32_t x = 0x9E3779B9u * (ASeed + 1u);
  for (auto &b : r) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(x >> 24);
  }
  return r;
}
