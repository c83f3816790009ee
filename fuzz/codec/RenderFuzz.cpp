// A stream sample is outside input, and its road goes on past the parse: frames built from its records,
// the frames it lists decoded, the render on the runner thread through the display engine or the software
// path, the read-back into the caller's buffer. The target runs the library started in this process (its
// runner thread, registry and Direct3D device, as DRV_LOAD makes them) and hands each input to a fresh
// decompressing instance through DriverProc.
//
// Input: a selector byte, then the unscrambled stream form of the sample. The selector's bits pick the
// decompress flags (0-1: none, pre-roll, hurry-up, null frame), software mode (2), a bottom-up buffer (3)
// and an output twice the input's size (4).
//
// For any input: the calls answer what DriverProc may answer (0, or -100 after an internal failure); the
// caller's sample is not written; a pre-roll or null frame leaves the buffer alone; and on the Direct3D
// path a render either leaves the buffer alone or fills all of it (every pixel's unused byte is 0xFF, as
// the render target holds it). With one of the sample's texts, arrays or lists grown to the input bound, the
// decode and render cost at most a few times what they cost with the sample as it is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/ZRCodecDriver.h"
#include "display/ZRVideoFeatures.h"
#include "fuzz/GrownFields.h"
#include "runtime/data/ZRData.h"

namespace {

[[noreturn]] void Fail(const char *AWhat) {
  std::fprintf(stderr, "render fuzz: %s\n", AWhat);
  std::abort();
}

constexpr DWORD kFlags[] = {0, ICDECOMPRESS_PREROLL, ICDECOMPRESS_HURRYUP, ICDECOMPRESS_NULLFRAME};
constexpr int32_t kWidth = 32, kHeight = 24;
constexpr FOURCC kKRV1 = mmioFOURCC('K', 'R', 'V', '1');
constexpr char kKeyText[] = "fuzz-only key 000002";
// The largest input: a selector byte and a sample.
constexpr size_t kMaxSample = size_t(1) << 20;

bool gStarted = false;
bool gYUY2 = false;
// The process's own folder: the stream key while the library starts, then the settings folder that every
// instance writes its detector states into when it closes.
std::filesystem::path gDir;

LRESULT Send(DWORD_PTR AId, UINT AMsg, const void *A1 = nullptr, const void *A2 = nullptr) {
  return CodecDriverProc(AId, nullptr, AMsg, reinterpret_cast<LPARAM>(A1), reinterpret_cast<LPARAM>(A2));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A stream key of the target's own, in a key folder that lives as long as the process.
  gDir = std::filesystem::temp_directory_path() / ("korvane-render-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(gDir / "keys");
  std::ofstream(gDir / "keys/StreamKey.txt") << kKeyText;
  setenv("KORVANE_KEY_DIR", (gDir / "keys").c_str(), 1);
  setenv("KORVANE_SYSTEM_DIR", (gDir / "system").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (gDir / "config").c_str(), 1);
  CodecLibraryStart();
  gStarted = CodecLibraryStarted() && Send(0, DRV_LOAD) == 1;
  std::error_code ec;
  std::filesystem::remove_all(gDir / "keys", ec);
  if (!gStarted) {
    std::filesystem::remove_all(gDir, ec);
    Fail("the library did not start");
  }
  // The library ends as a host ends it, before the process's own objects go; the folder goes with it.
  std::atexit([] {
    Send(0, DRV_FREE);
    CodecLibraryFinish();
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  });
  gYUY2 = VideoFeatures.YUY2Supported;
  return 0;
}

namespace {

// The checks of one sample (unscrambled) with the selector's flags, through a fresh instance.
void RunSample(uint8_t ASelector, std::vector<uint8_t> ASample) {
  const uint8_t selector = ASelector;
  const DWORD flags = kFlags[selector & 3];
  const bool software = selector & 4, bottomUp = selector & 8;
  const int32_t outWidth = selector & 16 ? 2 * kWidth : kWidth, outHeight = selector & 16 ? 2 * kHeight : kHeight;
  std::vector<uint8_t> &sample = ASample;
  ScrambleSample(sample.data(), static_cast<uint32_t>(sample.size()));
  const std::vector<uint8_t> scrambled = sample;
  // The session decides its path at its begin, from what the adapter offers.
  VideoFeatures.YUY2Supported = gYUY2 && !software;
  ICOPEN open{sizeof(ICOPEN), ICTYPE_VIDEO, kKRV1, ICVERSION, ICMODE_DECOMPRESS, 0, nullptr, nullptr, 0};
  const auto id = static_cast<DWORD_PTR>(Send(0, DRV_OPEN, nullptr, &open));
  if (id <= 0x8000) Fail("no instance");
  BITMAPINFOHEADER in{40, kWidth, kHeight, 1, 32, kKRV1, static_cast<DWORD>(sample.size())};
  BITMAPINFOHEADER out{40, outWidth, bottomUp ? outHeight : -outHeight, 1, 32, BI_RGB, DWORD(outWidth * outHeight * 4)};
  if (Send(id, ICM_DECOMPRESS_BEGIN, &in, &out) != ICERR_OK) Fail("the session did not begin");

  std::vector<uint8_t> buffer(size_t(outWidth) * outHeight * 4, 0x77);
  ICDECOMPRESS d{flags, &in, sample.data(), &out, buffer.data(), 0};
  const LRESULT result = Send(id, ICM_DECOMPRESS, &d);
  if (result != ICERR_OK && result != static_cast<LRESULT>(static_cast<uint32_t>(ICERR_ERROR)))
    Fail("an answer other than 0 or -100");
  if (sample != scrambled) Fail("the caller's sample was written");

  bool untouched = true, whole = true;
  for (size_t i = 0; i < buffer.size(); ++i) {
    untouched = untouched && buffer[i] == 0x77;
    if (i % 4 == 3) whole = whole && buffer[i] == 0xFF;
  }
  if ((flags == ICDECOMPRESS_PREROLL || flags == ICDECOMPRESS_NULLFRAME) && !untouched)
    Fail("a pre-roll or null frame wrote the buffer");
  if (!software && gYUY2 && !untouched && !whole) Fail("the buffer holds part of a picture");

  Send(id, ICM_DECOMPRESS_END);
  Send(id, DRV_CLOSE);
  VideoFeatures.YUY2Supported = gYUY2;
  // The closed instance wrote its detector states; the next input starts from none, as this one did.
  std::error_code ec;
  std::filesystem::remove_all(gDir / "config", ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize < 1 || ASize > kMaxSample) return 0;
  const double start = grownfields::ProcessCpuSeconds();
  RunSample(AData[0], std::vector<uint8_t>(AData + 1, AData + ASize));
  const double asItWas = grownfields::ProcessCpuSeconds() - start;
  // The same sample with one of its texts, arrays or lists (the caption's names, every record's) grown to the
  // bound.
  ZRPtr<IZRData> tree = NewZRData();
  try {
    tree->LoadFromBuffer(AData + 1, int32_t(ASize - 1));
  } catch (const std::exception &) {
    return 0;
  }
  // The measure holds the parse and the reading of the whole sample too, which cost what its size does: a floor
  // of 2 s of CPU under the sanitizers for them.
  grownfields::CheckGrownCost("codec_render", tree, AData, ASize, kMaxSample - 1, asItWas + 0.25,
                              [&](const ZRPtr<IZRData> &AGrown) {
                                const TBytes bytes = AGrown->SaveToBytes();
                                const double start = grownfields::ProcessCpuSeconds();
                                RunSample(AData[0], std::vector<uint8_t>(bytes.begin(), bytes.end()));
                                return grownfields::ProcessCpuSeconds() - start;
                              });
  return 0;
}
