// The maker-library wrappers on any bytes: layer count and sizes, splitting and joining, the payload view,
// and one picture through the maker decoder at a pixel format and rotation the input chooses. Whatever
// splits joins back to the same bytes; every view lies inside its frame.
#include "fuzz/video/VideoFuzzUtil.h"
#include "video/ZRVideoCodec.h"

using namespace videofuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MaxInput) return 0;
  ZRPtr<IZRMem> frame = BlockOf(data, size);
  const int32_t layers = GetZRLibLayerCount(frame);
  VIDEOFUZZ_CHECK(layers >= 1 && layers <= 4);
  const std::vector<int32_t> sizes = GetZRLibLayerSizes(frame);
  VIDEOFUZZ_CHECK(sizes.size() == size_t(layers));

  TZRMemArray parts = DecomposeToLayers(frame);
  VIDEOFUZZ_CHECK(parts.size() == size_t(layers));
  if (layers > 1 && parts[0]->GetSize() > 0) {
    // Layers handed out from the first on join back into the frame.
    size_t present = 0;
    while (present < parts.size() && parts[present]->GetSize() > 0) ++present;
    if (present == parts.size()) VIDEOFUZZ_CHECK(BytesOf(ComposeFromLayers(parts)) == Bytes(data, data + size));
  }

  int32_t width = 0, height = 0, code = 0, type = 0;
  uint8_t kind = 0;
  ZRPtr<IZRMem> payload;
  UnpackZRLibFrame(frame, width, height, code, type, kind, payload);
  VIDEOFUZZ_CHECK(payload);
  const auto *start = static_cast<const uint8_t *>(frame->GetMemory());
  const auto *view = static_cast<const uint8_t *>(payload->GetMemory());
  if (payload->GetSize() > 0)
    VIDEOFUZZ_CHECK(view >= start && view + payload->GetSize() <= start + frame->GetSize());
  if (code == -1) VIDEOFUZZ_CHECK(width == 0 && height == 0 && payload->GetSize() == 0);

  const int32_t pixelFormat = size > 0 ? int32_t(data[size - 1] % 11) : 4;
  try {
    ZRPtr<IZRImage> image = DecodeZRLibFrame(frame, TZRRotationType(size % 4), pixelFormat, 1 + int32_t(size % 3));
    if (image && image->GetAVFrame() != nullptr)
      VIDEOFUZZ_CHECK(image->GetWidth() >= 1 && image->GetWidth() <= 16384 && image->GetHeight() <= 16384);
  } catch (const EZRVideoDecoder &) {
    // Empty blocks and maker MPEG frames without a registered ffmpeg decoder.
  }
  return 0;
}
