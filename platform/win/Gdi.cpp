#include "platform/win/Gdi.h"

HDC CreateDCForPixels(void *ABits, int32_t AWidth, int32_t AHeight, int32_t APitch) {
  if (!ABits || AWidth <= 0 || AHeight <= 0 || APitch < AWidth * 4) return nullptr;
  auto *dc = new TGdiDC();
  dc->Bits = static_cast<uint8_t *>(ABits);
  dc->Width = AWidth;
  dc->Height = AHeight;
  dc->Pitch = APitch;
  return dc;
}

BOOL DeleteDC(HDC ADC) {
  if (!ADC) return FALSE;
  delete ADC;
  return TRUE;
}
