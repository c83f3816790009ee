// The layered memory image: per-pixel counting of overlays, stored with every layer compressed by zlib.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "display/ZRDisplayUtils.h"
#include "platform/win/SysUtils.h"

// ---- Layers ------------------------------------------------------------------------------------------------------

void TZRMemImageLayer::TFree::operator()(uint8_t *p) const { std::free(p); }

TZRMemImageLayer::TZRMemImageLayer(size_t ASize) : FSize(ASize) {
  // calloc leaves large blocks as untouched zero pages until they are written.
  FData.reset(static_cast<uint8_t *>(std::calloc(ASize ? ASize : 1, 1)));
  if (!FData) throw EOutOfMemory("Out of memory");
}

TZRMemImageLayer::TZRMemImageLayer(const TZRMemImageLayer &AOther) { *this = AOther; }

TZRMemImageLayer &TZRMemImageLayer::operator=(const TZRMemImageLayer &AOther) {
  if (this == &AOther) return *this;
  if (!AOther.FData) {
    Free();
    FSize = AOther.FSize;
    return *this;
  }
  TZRMemImageLayer copy(AOther.FSize);
  std::memcpy(copy.Data(), AOther.Data(), AOther.FSize);
  *this = std::move(copy);
  return *this;
}

void TZRMemImageLayer::Free() { FData.reset(); }

// ---- Pixels ------------------------------------------------------------------------------------------------------

namespace {

uint32_t ReadPixel(const uint8_t *APixel, int32_t APixelSize) {
  if (APixelSize == 1) return *APixel;
  uint32_t v = 0;
  std::memcpy(&v, APixel, sizeof(v));
  return v;
}

void WritePixel(uint8_t *APixel, int32_t APixelSize, uint32_t AValue) {
  if (APixelSize == 1)
    *APixel = uint8_t(AValue);
  else
    std::memcpy(APixel, &AValue, sizeof(AValue));
}

size_t PixelCount(const TZRMemImage &AImage) { return size_t(AImage.FWidth) * size_t(AImage.FHeight); }

size_t LayerBytes(const TZRMemImage &AImage) { return PixelCount(AImage) * size_t(AImage.FPixelSizeInByte); }

// Gives AImage at least ACount layers; new ones are zero-filled. All of them are made before any is added, so
// an image that cannot have them all is left as it was.
void GrowLayers(TZRMemImage &AImage, int32_t ACount) {
  if (AImage.LayerCount() >= ACount) return;
  std::vector<TZRMemImageLayer> added;
  added.reserve(size_t(ACount - AImage.LayerCount()));
  while (AImage.LayerCount() + int32_t(added.size()) < ACount) added.emplace_back(LayerBytes(AImage));
  AImage.FBits.reserve(size_t(ACount));
  for (TZRMemImageLayer &layer : added) AImage.FBits.push_back(std::move(layer));
}

// Adds the bytes of ASource's layer onto the 32-bit counts of the target layer (never beyond either buffer).
void AddBytesToCounts(const TZRMemImageLayer &ASource, TZRMemImageLayer &ATarget, size_t APixels) {
  if (!ASource || !ATarget) return;
  APixels = std::min({APixels, ASource.Size(), ATarget.Size() / 4});
  const uint8_t *src = ASource.Data();
  uint8_t *dst = ATarget.Data();
  for (size_t i = 0; i < APixels; ++i) {
    uint32_t count;
    std::memcpy(&count, dst + i * 4, 4);
    count += src[i];
    std::memcpy(dst + i * 4, &count, 4);
  }
}

bool CountsFromBinary(const TZRMemImage &ATarget, const TZRMemImage &ASource) {
  return ATarget.FWidth == ASource.FWidth && ATarget.FHeight == ASource.FHeight && ATarget.FPixelSizeInByte == 4 &&
         ASource.FPixelSizeInByte == 1;
}

std::vector<uint8_t> Compress(const uint8_t *AData, size_t ASize) {
  uLongf size = compressBound(uLong(ASize));
  std::vector<uint8_t> out(size);
  int rc = compress2(out.data(), &size, ASize ? AData : reinterpret_cast<const Bytef *>(""), uLong(ASize),
                     Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw EZCompressionError(zError(rc));
  out.resize(size);
  return out;
}

// Inflates AInput into at most ALayer.Size() bytes. What the stream does not cover stays zero; a stream that
// zlib rejects raises.
void Inflate(const std::vector<uint8_t> &AInput, TZRMemImageLayer &ALayer) {
  if (AInput.empty() || ALayer.Size() == 0) return;
  z_stream s{};
  if (inflateInit(&s) != Z_OK) throw EZDecompressionError("inflateInit failed");
  s.next_in = const_cast<Bytef *>(AInput.data());
  s.avail_in = uInt(AInput.size());
  s.next_out = ALayer.Data();
  s.avail_out = uInt(ALayer.Size());
  int rc = Z_OK;
  while (rc == Z_OK && s.avail_out > 0 && s.avail_in > 0) rc = inflate(&s, Z_NO_FLUSH);
  inflateEnd(&s);
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
    throw EZDecompressionError(zError(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
}

[[noreturn]] void Invalid(const std::string &AWhat) { throw EZRMemImage("Invalid layered memory image: " + AWhat); }

} // namespace

void CreateMemImage(TZRMemImage &AImage, int32_t AWidth, int32_t AHeight) {
  // A negative side makes an image without pixels: every operation walks width x height values. The layer is
  // made first, so an image whose layer cannot be had keeps what it was.
  const int32_t width = std::max(AWidth, 0), height = std::max(AHeight, 0);
  std::vector<TZRMemImageLayer> bits;
  bits.emplace_back(size_t(width) * size_t(height));
  AImage.FBits = std::move(bits);
  AImage.FWidth = width;
  AImage.FHeight = height;
  AImage.FIsBinary = true;
  AImage.FPixelSizeInByte = 1;
  AImage.FScanLine = width;
}

void FreeMemImage(TZRMemImage &AImage) {
  for (TZRMemImageLayer &layer : AImage.FBits) layer.Free();
}

void TZRMemImage::Clear() {
  for (TZRMemImageLayer &layer : FBits)
    if (layer) std::memset(layer.Data(), 0, layer.Size());
}

uint32_t TZRMemImage::GetValue(int32_t AX, int32_t AY, int32_t ALayer) const {
  if (ALayer < 0 || ALayer >= LayerCount()) return 1;
  const TZRMemImageLayer &layer = FBits[size_t(ALayer)];
  if (!layer) return 1;
  // A pixel outside the image is covered by nothing; it is never read from beyond the layer.
  if (AX < 0 || AY < 0 || AX >= FWidth || AY >= FHeight || FScanLine < 0) return 0;
  const size_t at = size_t(AY) * size_t(FScanLine) + size_t(AX) * size_t(FPixelSizeInByte);
  if (FPixelSizeInByte <= 0 || at + size_t(FPixelSizeInByte) > layer.Size()) return 0;
  return ReadPixel(layer.Data() + at, FPixelSizeInByte);
}

uint32_t TZRMemImage::GetMaxValue(int32_t ALayer) const {
  if (ALayer < 0 || ALayer >= LayerCount()) return 0;
  const TZRMemImageLayer &layer = FBits[size_t(ALayer)];
  if (!layer || FWidth <= 0 || FScanLine < 0 || FPixelSizeInByte <= 0) return 0;
  uint32_t best = 0;
  for (int32_t y = 0; y < FHeight; ++y) {
    const size_t row = size_t(y) * size_t(FScanLine);
    for (int32_t x = 0; x < FWidth; ++x) {
      const size_t at = row + size_t(x) * size_t(FPixelSizeInByte);
      if (at + size_t(FPixelSizeInByte) > layer.Size()) return best; // fields that overstate the layer
      best = std::max(best, ReadPixel(layer.Data() + at, FPixelSizeInByte));
    }
  }
  return best;
}

void TZRMemImage::AddBinary(const TZRMemImage &AImage) {
  if (!CountsFromBinary(*this, AImage)) return;
  GrowLayers(*this, AImage.LayerCount());
  for (int32_t i = 0; i < AImage.LayerCount(); ++i)
    AddBytesToCounts(AImage.FBits[size_t(i)], FBits[size_t(i)], PixelCount(*this));
}

void TZRMemImage::AddBinaryToLayer(const TZRMemImage &AImage, int32_t ATargetLayer) {
  if (!CountsFromBinary(*this, AImage) || AImage.LayerCount() == 0) return;
  if (ATargetLayer < 0 || ATargetLayer >= LayerCount()) return;
  AddBytesToCounts(AImage.FBits[0], FBits[size_t(ATargetLayer)], PixelCount(*this));
}

void TZRMemImage::Add(const TZRMemImage &AImage) {
  if (FWidth != AImage.FWidth || FHeight != AImage.FHeight || FScanLine != AImage.FScanLine ||
      FPixelSizeInByte != AImage.FPixelSizeInByte)
    return;
  if (FPixelSizeInByte != 1 && FPixelSizeInByte != 4) return;
  GrowLayers(*this, AImage.LayerCount());
  const size_t pixels = PixelCount(*this);
  for (int32_t i = 0; i < AImage.LayerCount(); ++i) {
    const TZRMemImageLayer &src = AImage.FBits[size_t(i)];
    TZRMemImageLayer &dst = FBits[size_t(i)];
    if (!src || !dst) continue;
    const size_t n = std::min({pixels, src.Size() / size_t(FPixelSizeInByte), dst.Size() / size_t(FPixelSizeInByte)});
    for (size_t p = 0; p < n; ++p) {
      uint8_t *d = dst.Data() + p * size_t(FPixelSizeInByte);
      const uint8_t *s = src.Data() + p * size_t(FPixelSizeInByte);
      WritePixel(d, FPixelSizeInByte, ReadPixel(d, FPixelSizeInByte) + ReadPixel(s, FPixelSizeInByte));
    }
  }
}

void TZRMemImage::DownScale(uint32_t AFactor, int32_t ATargetLayer) {
  if (FPixelSizeInByte != 4 || AFactor == 0) return;
  if (ATargetLayer < 0 || ATargetLayer >= LayerCount()) return;
  TZRMemImageLayer &layer = FBits[size_t(ATargetLayer)];
  if (!layer) return;
  const size_t pixels = std::min(PixelCount(*this), layer.Size() / 4);
  for (size_t p = 0; p < pixels; ++p) WritePixel(layer.Data() + p * 4, 4, ReadPixel(layer.Data() + p * 4, 4) / AFactor);
}

ZRPtr<IZRData> TZRMemImage::SaveToZRData() const {
  ZRPtr<IZRData> data = NewZRData();
  const size_t bytes = LayerBytes(*this);
  // An image without layers stores an empty main layer.
  const TZRMemImageLayer *main = FBits.empty() ? nullptr : &FBits[0];
  const std::vector<uint8_t> map = Compress(main ? main->Data() : nullptr, main && *main ? bytes : 0);
  data->WriteRawData("Map", map.data(), int32_t(map.size()));
  data->WriteInteger("Width", FWidth);
  data->WriteInteger("Height", FHeight);
  data->WriteInteger("ScanLine", FScanLine);
  data->WriteInteger("PixelSizeInByte", FPixelSizeInByte);
  data->WriteInteger("LayerCount", LayerCount());
  if (LayerCount() > 1) {
    ZRPtr<IZRData> layers = data->WriteZRData("Layers");
    for (int32_t i = 1; i < LayerCount(); ++i) {
      const TZRMemImageLayer &layer = FBits[size_t(i)];
      const std::vector<uint8_t> packed = Compress(layer.Data(), layer ? bytes : 0);
      layers->AddRawData(packed.data(), int32_t(packed.size()));
    }
  }
  return data;
}

void TZRMemImage::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) throw EArgumentException("TZRMemImage.LoadFromZRData: no data");
  const int32_t width = AData->ReadInteger("Width", 0);
  const int32_t height = AData->ReadInteger("Height", 0);
  const int32_t scanLine = AData->ReadInteger("ScanLine", 0);
  const int32_t layerCount = AData->ReadInteger("LayerCount", 1);
  const int32_t pixelSize = AData->ReadInteger("PixelSizeInByte", 0);

  // Every operation walks a layer by its width, height and scan line, so a stored image must describe exactly
  // the buffers it is given.
  if (width < 0 || height < 0) Invalid("negative size");
  if (width > ZRMemImageMaxSide || height > ZRMemImageMaxSide) Invalid("side too long");
  const int64_t pixels = int64_t(width) * height;
  if (pixelSize != 1 && pixelSize != 4 && !(pixelSize == 0 && pixels == 0)) Invalid("pixel size");
  if (int64_t(scanLine) != int64_t(width) * pixelSize) Invalid("scan line");
  if (layerCount < 0 || layerCount > ZRMemImageMaxLayers) Invalid("layer count");
  const int64_t layerBytes = pixels * pixelSize;
  if (layerBytes > ZRMemImageMaxBytes || layerBytes * layerCount > ZRMemImageMaxBytes) Invalid("too large");

  // The layers are filled apart from the image: a stream that cannot be read (or memory that runs out) leaves
  // the image as it was.
  std::vector<TZRMemImageLayer> layers;
  layers.reserve(size_t(layerCount));
  for (int32_t i = 0; i < layerCount; ++i) layers.emplace_back(size_t(layerBytes));

  auto isA = [&AData](std::string_view AName, TZRDataType AType) {
    return AData->Exists(AName) && AData->GetDataTypeByName(AName) == AType;
  };
  if (layerCount > 0 && isA("Map", dtRawData)) Inflate(AData->ReadRawData(std::string_view("Map")), layers[0]);
  if (layerCount > 1 && isA("Layers", dtZRData)) {
    ZRPtr<IZRData> stored = AData->ReadZRData(std::string_view("Layers"));
    int32_t next = 1;
    for (int32_t i = 0; i < stored->GetCount() && next < layerCount; ++i) {
      if (stored->GetDataType(i) != dtRawData) continue;
      Inflate(stored->ReadRawData(i), layers[size_t(next)]);
      ++next;
    }
  }

  FWidth = width;
  FHeight = height;
  FScanLine = scanLine;
  FPixelSizeInByte = pixelSize;
  FBits = std::move(layers);
}
