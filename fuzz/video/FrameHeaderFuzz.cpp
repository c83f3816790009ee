// Frame shapes and decoder selection on any bytes: the "FRM" header, the JPEG wrapper, the maker frame's
// size and code, and the decoder each shape selects. A header that passes names a picture of 0 to 16384
// pixels per side and a payload inside the block; selection raises only its own errors.
#include "fuzz/video/VideoFuzzUtil.h"
#include "video/ZRVideoCodec.h"

using namespace videofuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MaxInput) return 0;
  ZRPtr<IZRMem> frame = BlockOf(data, size);
  int32_t code = -7, width = -7, height = -7;
  ZRPtr<IZRMem> payload = NewZRMem();
  const bool custom = ParseCustomFrameHeader(frame, code, width, height, payload);
  if (custom) {
    VIDEOFUZZ_CHECK(size > 16 && memcmp(data, "FRM", 3) == 0 && data[3] == 1);
    VIDEOFUZZ_CHECK(code >= 0x8000 && width >= 0 && width <= MaxFrameSide && height >= 0 && height <= MaxFrameSide);
    VIDEOFUZZ_CHECK(payload && payload->GetSize() == int32_t(size - 16));
    VIDEOFUZZ_CHECK(payload->GetMemory() == static_cast<uint8_t *>(frame->GetMemory()) + 16);
    const SIZE s = GetZRLibFrameSize(frame);
    VIDEOFUZZ_CHECK(s.cx == width && s.cy == height);
  } else {
    VIDEOFUZZ_CHECK(payload == nullptr);
    code = GetZRLibVideoFormat(frame);
    const SIZE s = GetZRLibFrameSize(frame);
    VIDEOFUZZ_CHECK(code == -1 ? s.cx == 0 && s.cy == 0 : s.cx >= 1 && s.cx <= 16384 && s.cy >= 1 && s.cy <= 16384);
  }
  const bool jpeg = IsWrappedJPEG(frame);
  VIDEOFUZZ_CHECK(!jpeg || size >= 112);

  // With no ffmpeg decoder registered: custom frames fail the selection, wrapped JPEG pictures find no
  // decoder, everything else goes to the maker decoder (or fails as an invalid frame when empty).
  const int32_t pixelFormat = size > 0 ? int32_t(data[size - 1] % 11) : 4;
  const int32_t scale = size > 1 ? 1 + data[size - 2] % 4 : 1;
  try {
    ZRPtr<IZRVideoDecoder> decoder = CreateFrameDecoder(frame, custom ? code : -1, payload, pixelFormat, scale);
    VIDEOFUZZ_CHECK(!custom);
    if (jpeg) {
      VIDEOFUZZ_CHECK(decoder == nullptr);
    } else {
      VIDEOFUZZ_CHECK(decoder && size > 0);
      ZRPtr<IZRImage> image = decoder->DecodeFrame(frame, TZRRotationType(size % 4), nullptr);
      if (image) VIDEOFUZZ_CHECK(image->GetWidth() >= 1 && image->GetWidth() <= 16384);
    }
  } catch (const EZRVideoDecoder &) {
    // Custom formats without a registered decoder, maker MPEG frames likewise, and empty blocks.
  }
  return 0;
}
