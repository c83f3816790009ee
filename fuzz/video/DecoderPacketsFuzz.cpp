// The decoders' packet input on any bytes: the first byte chooses a decoder (the custom formats $8000 to
// $8009, Motion-JPEG, the maker's wrapped MPEG-4 and H.264), the second its pixel format, scale and
// rotation; the rest is a run of packets, each behind a 16-bit length, decoded in order on that decoder, the
// first as a key frame. Decoders fail with their own errors; nothing crashes, and every picture is sane.
#include "fuzz/video/VideoFuzzUtil.h"
#include "runtime/ZRRuntimeUnits.h"
#include "video/ZRVideoUnits.h"

using namespace videofuzz;

namespace {

constexpr int MaxPackets = 8;

ZRPtr<IZRVideoDecoder> Choose(uint8_t AWhich, int32_t APixelFormat, int32_t AScale) {
  switch (AWhich % 13) {
  case 10: return CreateVideoDecoder(dkMJPEG, APixelFormat, AScale);
  case 11: return MakeZR<IZRVideoDecoder, TZRKorvaneMPEGVideoDecoder>(vfZRLibMPEG4, APixelFormat, AScale);
  case 12: return MakeZR<IZRVideoDecoder, TZRKorvaneMPEGVideoDecoder>(vfZRLibH264, APixelFormat, AScale);
  default: return CreateCustomFrameDecoder(nullptr, 0x8000 + AWhich % 13, APixelFormat, AScale);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterRuntimeUnits();
  RegisterVideoUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > MaxInput) return 0;
  const int32_t pixelFormats[] = {zrpfYV12, zrpfYUY2, zrpfBGRX, zrpfL8, zrpfUYVY, zrpfNV12};
  const int32_t pixelFormat = pixelFormats[data[1] % 6];
  const int32_t scale = 1 + (data[1] >> 3) % 8;
  const TZRRotationType rotation = TZRRotationType((data[1] >> 6) % 4);
  ZRPtr<IZRVideoDecoder> decoder;
  try {
    decoder = Choose(data[0], pixelFormat, scale);
  } catch (const std::exception &) {
    // $8005 has no decoder.
    return 0;
  }
  VIDEOFUZZ_CHECK(decoder);
  size_t at = 2;
  for (int n = 0; n < MaxPackets && at + 2 <= size; ++n) {
    const size_t length = std::min(size_t(data[at] | data[at + 1] << 8), size - at - 2);
    ZRPtr<IZRMem> packet = BlockOf(data + at + 2, length);
    at += 2 + length;
    TZRAcquirePerformance perf = TZRAcquirePerformance::New(decoder->GetVideoFormat(), SIZE{0, 0}, 25, 2, n == 0);
    try {
      ZRPtr<IZRImage> image = decoder->DecodeFrame(packet, rotation, &perf);
      if (image && image->GetAVFrame() != nullptr) {
        VIDEOFUZZ_CHECK(image->GetWidth() >= 1 && image->GetWidth() <= 16384);
        VIDEOFUZZ_CHECK(image->GetHeight() >= 1 && image->GetHeight() <= 16384);
      }
    } catch (const std::exception &) {
    }
  }
  return 0;
}
