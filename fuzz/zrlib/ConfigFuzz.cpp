// Decoder and encoder settings: a configuration is taken or refused as a whole, and a decoder with a
// refused one decodes nothing while one with a taken one decodes a good frame.
#include "fuzz/zrlib/ZRLibFuzzUtil.h"

using namespace zrfuzz;

namespace {

Bytes GoodFrame;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterFrames();
  // A small frame of format 1 to decode with each configuration.
  TCZRImage image = zrlib_zrimage_create_avframe(AllocFrame(8, 6, 4), 4);
  AVFrame *f = zrlib_zrimage_get_avframe(image);
  for (int i = 0; i < f->linesize[0] * f->height; ++i) f->data[0][i] = uint8_t(i * 37);
  TCZREncoder e = zrlib_encoder_create(ZRLIB_FORMAT_LAYERED);
  Blob out;
  ZRFUZZ_CHECK(zrlib_encoder_process(e, &out, &WriteBlob, image, 1) == ZRLIB_OK);
  GoodFrame = out.Data;
  zrlib_encoder_destroy(&e);
  zrlib_zrimage_destroy(image);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes input(data, data + size);
  TCZRMemBuffer buf = Buffer(input.data(), input.size());
  TCZRDecoder d = zrlib_decoder_create(ZRLIB_FORMAT_LAYERED);
  int32_t rc = zrlib_decoder_config(d, &buf);
  TCZRImage image = zrlib_zrimage_create();
  int32_t decoded = zrlib_decoder_process(&d, image, GoodFrame.data(), int32_t(GoodFrame.size()));
  ZRFUZZ_CHECK((rc == ZRLIB_OK) == (decoded == ZRLIB_OK));
  zrlib_zrimage_destroy(image);
  zrlib_decoder_destroy(&d);

  TCZREncoder e = zrlib_encoder_create(ZRLIB_FORMAT_DELTA);
  zrlib_encoder_config(e, &buf);
  zrlib_encoder_destroy(&e);
  ZRFUZZ_CHECK(LiveFrames == 0);
  return 0;
}
