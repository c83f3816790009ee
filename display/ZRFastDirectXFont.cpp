#include "display/ZRFastDirectXFont.h"

#include <atomic>

namespace {
std::atomic<TZRFastDirectXFontFactory> gFactory{nullptr};
}

TZRFastDirectXFontFactory SetFastDirectXFontFactory(TZRFastDirectXFontFactory AFactory) {
  return gFactory.exchange(AFactory);
}

ZRPtr<IZRFastDirectXFont> NewFastDirectXFont(IDirect3DDevice9 *AD3DDevice, int32_t AHeight, uint32_t AWeight,
                                             bool AItalic, uint32_t ACharSet, uint32_t AOutputPrecision,
                                             uint32_t AQuality, uint32_t APitchAndFamily,
                                             const std::u16string &AFontName,
                                             TZRInitialFontCacheSize AInitialCacheSize) {
  TZRFastDirectXFontFactory factory = gFactory.load();
  if (!factory) return nullptr;
  return factory(AD3DDevice, AHeight, AWeight, AItalic, ACharSet, AOutputPrecision, AQuality, APitchAndFamily,
                 AFontName, AInitialCacheSize);
}
