// Virtual coordinates: ZRLIB_VIRTUAL_UNITS units across the picture width, the same unit vertically.
#include <limits>

#include "platform/zrlib/ZRLib.h"

namespace {

// ANum / ADen (ADen > 0) rounded to the nearest integer, halves to even, limited to the Int32 range.
int32_t DivideRounded(int64_t ANum, int64_t ADen) {
  int64_t q = ANum / ADen, r = ANum % ADen;
  if (r < 0) { // floor division
    q -= 1;
    r += ADen;
  }
  if (2 * r > ADen || (2 * r == ADen && (q & 1) != 0)) q += 1;
  if (q > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (q < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(q);
}

int32_t ToPixel(int32_t AVirtual, int32_t AWidth) {
  if (AWidth <= 0) return 0;
  return DivideRounded(int64_t(AVirtual) * AWidth, ZRLIB_VIRTUAL_UNITS);
}

int32_t ToVirtual(int32_t APixel, int32_t AWidth) {
  if (AWidth <= 0) return 0;
  return DivideRounded(int64_t(APixel) * ZRLIB_VIRTUAL_UNITS, AWidth);
}

} // namespace

extern "C" {

ZRLIB_API int32_t zrlib_getPixelXByVirtualX(int32_t AX, int32_t AWidth) { return ToPixel(AX, AWidth); }
ZRLIB_API int32_t zrlib_getPixelYByVirtualY(int32_t AY, int32_t AWidth) { return ToPixel(AY, AWidth); }
ZRLIB_API int32_t zrlib_getVirtualXByPixelX(int32_t AX, int32_t AWidth) { return ToVirtual(AX, AWidth); }
ZRLIB_API int32_t zrlib_getVirtualYByPixelY(int32_t AY, int32_t AWidth) { return ToVirtual(AY, AWidth); }

} // extern "C"
