// Serialised pictures: any bytes load into an image that is either empty or a whole picture of at most
// 16384 pixels per side, as the header read alone says; a loaded picture saves to bytes that load back to the
// same pixels, and survives the buffer layout, the memory-mapped store and a quarter turn.
#include "display/ZRDisplayUtils.h"
#include "fuzz/video/VideoFuzzUtil.h"
#include "video/ZRImage.h"
#include "video/ZRMMFContainer.h"
#include "video/ZRRotateImage.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

using namespace videofuzz;

namespace {
Bytes Pixels(const ZRPtr<IZRImage> &AImage) {
  AVFrame *f = AImage->GetAVFrame();
  const int n = av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1);
  Bytes out(size_t(n > 0 ? n : 0));
  av_image_copy_to_buffer(out.data(), n, f->data, f->linesize, AVPixelFormat(f->format), f->width, f->height, 1);
  return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MaxInput) return 0;
  const ZRPtr<IZRMem> block = BlockOf(data, size);
  TZRStoredImageInfo stored;
  const bool header = ReadStoredImageInfo(*block, stored);
  ZRPtr<IZRImage> image = CreateImageFromZRMem(block);
  // Empty: no frame, or (for an empty input, which loads nothing) a frame without buffers.
  if (image->GetPtr() == nullptr) {
    VIDEOFUZZ_CHECK(image->GetPixelFormat() == -1 && image->GetWidth() == 0);
    return 0;
  }
  // A picture that loads has a header that tells its size, code and decoded bytes.
  VIDEOFUZZ_CHECK(header && stored.Width == image->GetWidth() && stored.Height == image->GetHeight() &&
                  (stored.PixelFormat == image->GetPixelFormat() ||
                   (stored.PixelFormat == zrpfL8 && image->GetPixelFormat() == zrpfGray8)));
  VIDEOFUZZ_CHECK(image->GetWidth() >= 1 && image->GetWidth() <= 16384);
  VIDEOFUZZ_CHECK(image->GetHeight() >= 1 && image->GetHeight() <= 16384);
  const Bytes pixels = Pixels(image);
  VIDEOFUZZ_CHECK(stored.DecodedBytes == int64_t(pixels.size()));

  ZRPtr<IZRImage> again = CreateImageFromZRMem(image->SaveToZRMem());
  VIDEOFUZZ_CHECK(again->GetPtr() != nullptr && Pixels(again) == pixels);

  if (int64_t(pixels.size()) <= (1 << 20)) {
    ZRPtr<IZRMMFContainer> store = NewMMFContainer(1 << 21);
    ZRPtr<IZRMMFImage> parked = CreateMMFImage(image, store).As<IZRMMFImage>();
    VIDEOFUZZ_CHECK(parked);
    VIDEOFUZZ_CHECK(Pixels(parked->GetZRImage()) == pixels);
  }
  if (image->GetPixelFormat() == zrpfYUY2) {
    ZRPtr<IZRImage> turned = RotateImage(image, rt90);
    VIDEOFUZZ_CHECK(turned.Get() == image.Get() || turned->GetWidth() <= image->GetHeight());
  }
  image->SetPixelFormat(zrpfBGRX);
  VIDEOFUZZ_CHECK(image->GetAVFrame() != nullptr);
  return 0;
}
