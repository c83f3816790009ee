#include "video/ZRRotateImage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

inline uint32_t Load(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void Store(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// Byte lanes of a little-endian YUY2 sample: Y0 | U << 8 | Y1 << 16 | V << 24.
constexpr uint32_t Y0(uint32_t s) { return s & 0xFF; }
constexpr uint32_t U(uint32_t s) { return (s >> 8) & 0xFF; }
constexpr uint32_t Y1(uint32_t s) { return (s >> 16) & 0xFF; }
constexpr uint32_t V(uint32_t s) { return s >> 24; }
constexpr uint32_t Sample(uint32_t y0, uint32_t u, uint32_t y1, uint32_t v) { return y0 | u << 8 | y1 << 16 | v << 24; }

ZRPtr<IZRImage> RotateTiled(const ZRPtr<IZRImage> &AImage, TZRRotationType ARotateType, int32_t T) {
  if (ARotateType != rt90 && ARotateType != rt270) return nullptr;
  const int32_t w = AImage->GetWidth(), h = AImage->GetHeight();
  const int32_t usedRows = (h / T) * T;    // source rows turned; the result's width
  const int32_t usedColumns = (w / T) * T; // source columns turned; the result's height
  if (usedRows <= 0 || usedColumns <= 0) return nullptr;
  if (AImage->GetPtr() == nullptr) return nullptr;
  ZRPtr<IZRImage> result = CreateImageBySizeInPixels(zrpfYUY2, usedRows, usedColumns);
  // A result picture that cannot be had is a failure, not a picture left unturned: the caller would keep the
  // upright picture where the turned one is looked for.
  if (result->GetPtr() == nullptr) throw std::bad_alloc();

  const int32_t srcPitch = AImage->GetScanLineSize(), dstPitch = result->GetScanLineSize();
  uint8_t *src = static_cast<uint8_t *>(AImage->GetPtr());
  uint8_t *dst = static_cast<uint8_t *>(result->GetPtr());
  std::vector<const uint8_t *> srcRows(static_cast<size_t>(usedRows));
  std::vector<uint8_t *> dstRows(static_cast<size_t>(usedColumns));
  for (int32_t i = 0; i < usedRows; ++i) {
    const int32_t row = ARotateType == rt90 ? h - 1 - i : i;
    srcRows[size_t(i)] = src + ptrdiff_t(row) * srcPitch;
  }
  for (int32_t j = 0; j < usedColumns; ++j) {
    const int32_t row = ARotateType == rt90 ? j : usedColumns - 1 - j;
    dstRows[size_t(j)] = dst + ptrdiff_t(row) * dstPitch;
  }

  // Tiles of T rows by T samples (2T pixels). When the used width is an odd number of tiles, the last tile
  // across is half as wide, so every row of the result is written.
  const int32_t samples = usedColumns / 2;
  for (int32_t top = 0; top < usedRows; top += T) {
    for (int32_t left = 0; left < samples; left += T) {
      const int32_t right = std::min(left + T, samples);
      for (int32_t k = top / 2; k < (top + T) / 2; ++k) {
        const uint8_t *a = srcRows[size_t(2 * k)];
        const uint8_t *b = srcRows[size_t(2 * k + 1)];
        for (int32_t p = left; p < right; ++p) {
          const uint32_t A = Load(a + 4 * p), B = Load(b + 4 * p);
          Store(dstRows[size_t(2 * p)] + 4 * k, Sample(Y0(A), U(A), Y0(B), V(A)));
          Store(dstRows[size_t(2 * p + 1)] + 4 * k, Sample(Y1(A), U(B), Y1(B), V(B)));
        }
      }
    }
  }
  return result;
}

} // namespace

ZRPtr<IZRImage> RotateImage(const ZRPtr<IZRImage> &AImage, TZRRotationType ARotateType) {
  // Only YUY2 rows hold the samples the transpose reads.
  if (!AImage || AImage->GetPixelFormat() != zrpfYUY2) return AImage;
  const int32_t w = AImage->GetWidth(), h = AImage->GetHeight();
  ZRPtr<IZRImage> result;
  if (w % 32 == 0 && h % 16 == 0) {
    result = RotateTiled(AImage, ARotateType, 16);
  } else if (w % 16 == 0 && h % 8 == 0) {
    result = RotateTiled(AImage, ARotateType, 8);
    if (!result) result = RotateTiled(AImage, ARotateType, 16);
  } else {
    result = RotateTiled(AImage, ARotateType, 16);
  }
  if (!result) return AImage;
  result->SetRotateType(ARotateType);
  return result;
}
