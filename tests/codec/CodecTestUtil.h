// What the codec suites share: a key folder with a stream key of the test's own, and samples made the way a
// writer makes them.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/Ankrel.h"
#include "runtime/data/ZRData.h"

namespace codectest {

// A fresh folder under /tmp, removed with the object.
class TTempDir {
public:
  TTempDir() {
    char pattern[] = "/tmp/korvane-codec-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string &Path() const { return FPath; }
  std::string operator/(const std::string &AName) const { return FPath + "/" + AName; }

private:
  std::string FPath;
};

// Twenty random printable characters: never a key of a real installation.
inline std::string NewStreamKeyText() {
  std::random_device rd;
  std::string key;
  for (int i = 0; i < 20; ++i)
    key += static_cast<char>('A' + rd() % 26);
  return key;
}

inline void WriteFile(const std::string &APath, const std::string &AText) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary) << AText;
}

// The bytes of a tree's stream form, scrambled as a stream sample.
inline std::vector<uint8_t> ScrambledSample(const ZRPtr<IZRData> &ATree, const std::string &AKeyText) {
  TBytes bytes = ATree->SaveToBytes();
  if (!bytes.empty()) TZRSober128(StringToHash20(AKeyText)).Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> Unscrambled(std::vector<uint8_t> ABytes, const std::string &AKeyText) {
  if (!ABytes.empty()) TZRSober128(StringToHash20(AKeyText)).Read(ABytes.data(), static_cast<uint32_t>(ABytes.size()));
  return ABytes;
}

// A sample tree with the keys the caption reads.
inline ZRPtr<IZRData> SampleTree(TUTCTime ATime, const std::string &ASite, const std::string &ACamera, bool AKeyFrame) {
  ZRPtr<IZRData> t = NewZRData();
  t->WriteUTCTime("ImageTime", ATime);
  t->WriteText("SiteName", ASite);
  t->WriteText("CameraName", ACamera);
  t->WriteBoolean("KeyFrame", AKeyFrame);
  return t;
}

} // namespace codectest
