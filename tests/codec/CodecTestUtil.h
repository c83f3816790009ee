// What the codec suites share: a key folder with a stream key of the test's own, and samples made the way a
// writer makes them.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "runtime/Ankrel.h"
#include "runtime/data/ZRData.h"

namespace codectest {

// The zone and locale every caption of these suites is read in, set before the library starts: central
// European time (UTC+1; UTC+2 from the last Sunday of March, 01:00 UTC, to the last Sunday of October) and
// the C locale, whose short date is month/day/year.
inline void FixCaptionZoneAndLocale() {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
}

// Two frame times and their captions in that zone and locale, worked out by hand: 2022-06-18 04:26:40 UTC
// is 06:26:40 summer time; 2023-01-05 23:30:15 UTC is already the next day, 00:30:15 winter time. Both have
// a day above 12, so a day and month swapped cannot pass.
constexpr TUTCTime kSummerFrameTime = 13300000000000; // (1655526400 + 11644473600) s
constexpr TUTCTime kWinterFrameTime = 13317435015000; // (1672961415 + 11644473600) s
inline std::string SummerCaption(const std::string &ASite, const std::string &ACamera) {
  return "06/18/22 06:26:40\n\r" + ASite + "/" + ACamera;
}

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

inline std::string ReadFile(const std::string &APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A host's world in ADir for a viewer or player test: a new stream key, a drivers file naming ACodecLibrary as
// the KRV1 decompressor, and the environment that points the codec and the viewer at them (system and settings
// folders under ADir, audio to a fake sink, AGstRegistry as GStreamer's registry).
inline void SetUpHostFolder(const std::string &ADir, const std::string &ACodecLibrary, const char *AGstRegistry) {
  WriteFile(ADir + "/keys/StreamKey.txt", NewStreamKeyText());
  WriteFile(ADir + "/drivers32", "vidc.KRV1=" + ACodecLibrary + "\n");
  setenv("KORVANE_KEY_DIR", (ADir + "/keys").c_str(), 1);
  setenv("KORVANE_VFW_DRIVERS", (ADir + "/drivers32").c_str(), 1);
  setenv("KORVANE_SYSTEM_DIR", (ADir + "/system").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (ADir + "/config").c_str(), 1);
  setenv("KORVANE_AUDIO_SINK", "fakesink", 1);
  setenv("GST_REGISTRY", AGstRegistry, 1);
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

// The bytes of an AVI file whose index entries of samples AFirst to ALast claim more bytes than the file holds,
// as damage to the index does: the demultiplexer cannot read those samples and ends where it meets one.
inline std::string WithUnreadableSamples(std::string ABytes, int AFirst, int ALast) {
  const size_t index = ABytes.rfind("idx1");
  for (int n = AFirst; index != std::string::npos && n <= ALast; ++n) {
    const size_t size = index + 8 + size_t(n) * 16 + 12;
    if (size + 4 <= ABytes.size()) ABytes.replace(size, 4, "\xf0\xff\xff\x7f", 4);
  }
  return ABytes;
}

} // namespace codectest
