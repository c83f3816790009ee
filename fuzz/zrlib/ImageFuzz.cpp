// Serialised images: a load either gives a picture that saves and loads back to the same pixels, or
// leaves the image empty.
#include "fuzz/zrlib/ZRLibFuzzUtil.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace zrfuzz;

namespace {

// Packs the planes with alignment 1, so the padding that linesize may add to a row stays out of
// the result: a row of 3 pixels at 4 bytes each gives 12 bytes whatever its linesize. Two frames
// with different strides can therefore be compared directly. The image must hold a frame, as f is
// read without a null test.
Bytes Pixels(TCZRImage AImage) {
  AVFrame *f = zrlib_zrimage_get_avframe(AImage);
  int size = av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1);
  Bytes out(static_cast<size_t>(size));
  av_image_copy_to_buffer(out.data(), size, f->data, f->linesize, AVPixelFormat(f->format), f->width, f->height, 1);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterFrames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes input(data, data + size);
  TCZRImage image = zrlib_zrimage_create();
  TCZRMemBuffer buf = Buffer(input.data(), input.size());
  int32_t rc = zrlib_zrimage_loadFromZRMem(image, &buf);
  AVFrame *f = zrlib_zrimage_get_avframe(image);
  ZRFUZZ_CHECK((rc == ZRLIB_OK) == (f != nullptr));
  if (f != nullptr) {
    ZRFUZZ_CHECK(f->width >= 1 && f->width <= ZRLIB_MAX_SIDE && f->height >= 1 && f->height <= ZRLIB_MAX_SIDE);
    Blob saved;
    ZRFUZZ_CHECK(zrlib_zrimage_saveToZRMem(image, &saved, &WriteBlob) == ZRLIB_OK);
    TCZRImage again = zrlib_zrimage_create();
    TCZRMemBuffer savedBuf = Buffer(saved.Data.data(), saved.Data.size());
    ZRFUZZ_CHECK(zrlib_zrimage_loadFromZRMem(again, &savedBuf) == ZRLIB_OK);
    // Compares the decoded pixels, not the serialised bytes, so the saved form may differ from the
    // input.
    ZRFUZZ_CHECK(Pixels(again) == Pixels(image));
    zrlib_zrimage_destroy(again);
  }
  zrlib_zrimage_destroy(image);
  // Has to come after both images are destroyed, since a picture still held would count as live.
  ZRFUZZ_CHECK(LiveFrames == 0);
  return 0;
}
