// Format $8005: that camera's frames have no decoder. Its factory answers nil, so the decoder selection refuses
// the format with "Invalid video format: 32773"; the decoder table has no row for it.
#pragma once
#include <cstdint>

#include "video/ZRVideoCodec.h"

inline ZRPtr<IZRVideoDecoder> CreateHikvisionDecoder(int32_t /*APixelFormat*/, int32_t /*AScaleDown*/) {
  return nullptr;
}
