// A stream sample is outside input: every ICM_DECOMPRESS hands one to the codec. The target takes a flag
// selector byte and the unscrambled stream form, scrambles it as a writer would, and hands it to a
// decompressing instance.
//
// For any input: nothing escapes the decompress call, which answers 0 (or -100 after an internal
// failure); the caller's sample and buffer are not written; and the parse agrees with a plain read of the
// same bytes about whether the sample is empty (a stream form shorter than 16 bytes) and a key frame. A parse
// that raises (a record list whose names are not GUIDs) is what the decompress call's guard answers -100 for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/ZRCodecDriver.h"
#include "runtime/ZRRuntimeUnits.h"
#include "video/ZRVideoUnits.h"

namespace {

[[noreturn]] void Fail(const char *AWhat) {
  std::fprintf(stderr, "sample fuzz: %s\n", AWhat);
  std::abort();
}

constexpr DWORD kFlags[] = {0, ICDECOMPRESS_PREROLL, ICDECOMPRESS_HURRYUP, ICDECOMPRESS_NULLFRAME};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The tables the library's start fills.
  RegisterRuntimeUnits();
  RegisterVideoUnits();
  // A key of the target's own; what matters is that scrambling and unscrambling agree.
  SetFrameKeyForTesting(StringToHash20("fuzz-only key 000001"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize < 1 || ASize > (1u << 20)) return 0;
  const DWORD flags = kFlags[AData[0] % 4];
  const std::vector<uint8_t> plain(AData + 1, AData + ASize);
  std::vector<uint8_t> sample = plain;
  ScrambleSample(sample.data(), static_cast<uint32_t>(sample.size()));
  const std::vector<uint8_t> scrambled = sample;

  // What a plain read of the bytes says.
  ZRPtr<IZRData> tree = NewZRData();
  try {
    tree->LoadFromBuffer(plain.data(), static_cast<int32_t>(plain.size()));
  } catch (const EZRDataException &) {
  }
  const bool empty = tree->GetStreamSize() < 16;
  bool keyFrame = false;
  try {
    keyFrame = !empty && tree->ReadBoolean("KeyFrame", false);
  } catch (...) {
    // A damaged tree counts as no key frame, as the codec reads it; the target checks only for crashes here.
  }

  BITMAPINFOHEADER in{40, 16, 16, 1, 32, mmioFOURCC('K', 'R', 'V', '1'), static_cast<DWORD>(sample.size())};
  BITMAPINFOHEADER out{40, 16, 16, 1, 32, BI_RGB, 16 * 16 * 4};
  std::vector<uint8_t> buffer(16 * 16 * 4, 0x77);
  ICDECOMPRESS d{flags, &in, sample.data(), &out, buffer.data(), 0};
  auto checkUntouched = [&] {
    if (sample != scrambled) Fail("the caller's sample was written");
    for (uint8_t b : buffer)
      if (b != 0x77) Fail("the caller's buffer was written without a picture");
  };

  TZRCodecInstance instance(ICMODE_DECOMPRESS);
  TZRCodecInstance::TParseResult r;
  try {
    r = instance.ParseFramePayload(sample.data(), static_cast<uint32_t>(sample.size()));
  } catch (...) {
    // A parse that raises stops where the product's call stops: the decompress call of a fresh instance meets
    // the same failure inside its guard and answers -100 (a null frame is not parsed at all).
    TZRCodecInstance fresh(ICMODE_DECOMPRESS);
    const LRESULT expected = flags == ICDECOMPRESS_NULLFRAME ? ICERR_OK : ICERR_ERROR;
    if (fresh.DoDecompress(d) != expected) Fail("a sample whose parse raises got another answer than -100");
    checkUntouched();
    return 0;
  }
  if (r.Empty != empty) Fail("the parse and a plain read disagree on an empty sample");
  if (r.KeyFrame != keyFrame) Fail("the parse and a plain read disagree on the key frame");

  const LRESULT result = instance.DoDecompress(d);
  if (result != ICERR_OK && result != ICERR_ERROR) Fail("an answer other than 0 or -100");
  checkUntouched();
  return 0;
}
