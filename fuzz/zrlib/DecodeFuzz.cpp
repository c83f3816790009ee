// Maker frames through the decoder: the input is one frame, or a frame followed by the frame that builds
// on it. A failure leaves the image empty; every frame the decoder allocates goes back exactly once.
#include <cstring>

#include "fuzz/zrlib/ZRLibFuzzUtil.h"

using namespace zrfuzz;

namespace {

Bytes Config(int32_t AScaleDown, int32_t APixelFormat) {
  Bytes b;
  auto item = [&](const char *AName, int32_t AValue) {
    b.push_back('I');
    b.push_back(uint8_t(strlen(AName)));
    b.insert(b.end(), AName, AName + strlen(AName));
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(i == 0 ? 4 : 0));
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(AValue) >> (8 * i)));
  };
  item("ScaleDown", AScaleDown);
  item("PixelFormat", APixelFormat);
  b.push_back(0);
  return b;
}

// Decodes into a new image, which the caller destroys.
TCZRImage Decode(TCZRDecoder &ADecoder, const uint8_t *AData, size_t ASize) {
  TCZRImage image = zrlib_zrimage_create();
  int32_t rc = zrlib_decoder_process(&ADecoder, image, AData, int32_t(ASize));
  AVFrame *f = zrlib_zrimage_get_avframe(image);
  ZRFUZZ_CHECK((rc == ZRLIB_OK) == (f != nullptr));
  if (f != nullptr) ZRFUZZ_CHECK(f->width >= 1 && f->width <= ZRLIB_MAX_SIDE && f->height >= 1);
  return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterFrames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes input(data, data + size);
  int32_t format = -1, payloadSize = 0;
  zrlib_getFrameInfo2(input.data(), uint32_t(size), nullptr, nullptr, &format, nullptr, nullptr, nullptr, nullptr,
                      &payloadSize);
  size_t first = format >= 0 ? 112 + size_t(payloadSize) : size;
  // Scale and pixel format come from the last byte, so the corpus can steer them.
  uint8_t steer = size > 0 ? input[size - 1] : 0;
  static const int32_t formats[] = {4, 2, 8, 0};
  TCZRDecoder d = zrlib_decoder_create(format >= 0 ? format : 1);
  Bytes cfg = Config(1 + steer % 5, formats[(steer >> 4) % 4]);
  TCZRMemBuffer cfgBuf = Buffer(cfg.data(), cfg.size());
  ZRFUZZ_CHECK(zrlib_decoder_config(d, &cfgBuf) == ZRLIB_OK);
  // Once as it is, once with the checksums made right; then the second frame once more on a decoder that
  // starts from the first frame's picture.
  for (bool fix : {false, true}) {
    Bytes one = fix ? WithChecksum(input.data(), first) : Bytes(input.begin(), input.begin() + ptrdiff_t(first));
    TCZRImage picture = Decode(d, one.data(), one.size());
    if (first < size) {
      Bytes second = fix ? WithChecksum(input.data() + first, size - first)
                         : Bytes(input.begin() + ptrdiff_t(first), input.end());
      zrlib_zrimage_destroy(Decode(d, second.data(), second.size()));
      TCZRDecoder rebuilt = zrlib_decoder_create(format >= 0 ? format : 1);
      Bytes bare = Config(1, formats[(steer >> 4) % 4]);
      TCZRMemBuffer bareBuf = Buffer(bare.data(), bare.size());
      ZRFUZZ_CHECK(zrlib_decoder_config(rebuilt, &bareBuf) == ZRLIB_OK);
      zrlib_decoder_setBaseImage(rebuilt, picture);
      zrlib_zrimage_destroy(Decode(rebuilt, second.data(), second.size()));
      zrlib_decoder_destroy(&rebuilt);
    }
    zrlib_zrimage_destroy(picture);
  }
  zrlib_decoder_destroy(&d);
  ZRFUZZ_CHECK(d == nullptr);
  ZRFUZZ_CHECK(LiveFrames == 0);
  return 0;
}
