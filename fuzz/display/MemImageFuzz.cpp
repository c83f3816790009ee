// A layered memory image read back from a stored structured-data node: outside input.
//
// For any input that parses as a structured-data stream: loading the image raises only EZRMemImage (sizes
// that describe no valid image), EZDecompressionError (a corrupt layer) or the container's own read error;
// a loaded image has exactly the layers its sizes describe, every value of every layer can be read, and it
// saves and loads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "display/ZRDisplayUtils.h"
#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"

namespace {

[[noreturn]] void Fail(const char *AWhat) {
  std::fprintf(stderr, "display_mem_image: %s\n", AWhat);
  std::abort();
}

void CheckShape(const TZRMemImage &AImage) {
  if (AImage.FScanLine != AImage.FWidth * AImage.FPixelSizeInByte) Fail("scan line");
  const size_t bytes = size_t(AImage.FWidth) * size_t(AImage.FHeight) * size_t(AImage.FPixelSizeInByte);
  for (const TZRMemImageLayer &layer : AImage.FBits)
    if (!layer || layer.Size() != bytes) Fail("layer size");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize > (1u << 20)) return 0;
  ZRPtr<IZRData> data = NewZRData();
  TZRStaticBufferStream stream(const_cast<uint8_t *>(AData), int32_t(ASize));
  try {
    data->LoadFromStream(stream);
  } catch (const EZRDataException &) {
    return 0;
  }

  TZRMemImage image;
  try {
    image.LoadFromZRData(data);
  } catch (const EZRMemImage &) {
    return 0;
  } catch (const EZDecompressionError &) {
    CheckShape(image);
    return 0;
  } catch (const EZRDataException &) {
    return 0;
  }
  CheckShape(image);
  // A valid image may take hundreds of megabytes; reading and recompressing all of it only costs time.
  size_t total = 0;
  for (const TZRMemImageLayer &layer : image.FBits) total += layer.Size();
  if (total > (size_t(4) << 20)) return 0;
  for (int32_t layer = 0; layer < image.LayerCount(); ++layer) {
    image.GetMaxValue(layer);
    if (image.FWidth > 0 && image.FHeight > 0) image.GetValue(image.FWidth - 1, image.FHeight - 1, layer);
  }

  TZRMemImage copy;
  copy.LoadFromZRData(image.SaveToZRData());
  CheckShape(copy);
  if (copy.LayerCount() != image.LayerCount()) Fail("layer count after a round trip");
  for (int32_t layer = 0; layer < image.LayerCount(); ++layer)
    if (std::memcmp(copy.FBits[size_t(layer)].Data(), image.FBits[size_t(layer)].Data(),
                    image.FBits[size_t(layer)].Size()) != 0)
      Fail("layer bytes after a round trip");
  return 0;
}
