// Still-picture loading on any file content: a picture comes out whole (at most 16384 pixels per side, in the
// asked code) or the image keeps what it had.
#include <unistd.h>

#include <string>

#include "fuzz/video/VideoFuzzUtil.h"
#include "video/ZRImage.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace videofuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  static const std::string path = "/tmp/korvane-still-fuzz-" + std::to_string(getpid());
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  const TZRPixelFormat code = size > 0 ? TZRPixelFormat(data[0] % 11) : 2;
  const int32_t scale = size > 1 ? 1 + data[1] % 3 : 1;
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfBGRX, 3, 3);
  try {
    image->LoadFromBitmap(path, code, scale);
  } catch (const Exception &) {
    // Codes 6 and 7 are no picture layout: the allocation refuses them.
    VIDEOFUZZ_CHECK(ZRPixelFormatToAVPixelFormat(code, false) == -1);
  }
  unlink(path.c_str());
  if (image->GetAVFrame() != nullptr && image->GetPtr() != nullptr) {
    VIDEOFUZZ_CHECK(image->GetWidth() >= 1 && image->GetWidth() <= 16384 && image->GetHeight() <= 16384);
    VIDEOFUZZ_CHECK(image->GetWidth() == 3 || image->GetPixelFormat() == (code == 1 ? 1 : code));
  }
  return 0;
}
