// Test support for the version-2.0 traffic records: pixel geometry on the 128-pixel-wide test target, where a
// virtual unit is 128 / 10,000 pixels on both axes, and segment lists through pixel points.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "platform/vcl/Types.h"
#include "runtime/data/ZRData.h"

namespace secondtest {

// Virtual units of pixel APixel on the target.
constexpr int32_t U(int32_t APixel) {
  return APixel * 10000 / 128;
}

// A segment list ({"X0", "Y0", "X1", "Y1"} nodes) through the pixel points.
inline ZRPtr<IZRData> Segments(std::initializer_list<TPoint> APoints) {
  ZRPtr<IZRData> list = NewZRData();
  const TPoint *prev = nullptr;
  for (const TPoint &p : APoints) {
    if (prev) {
      ZRPtr<IZRData> s = list->AddZRData();
      s->WriteInteger("X0", U(prev->x));
      s->WriteInteger("Y0", U(prev->y));
      s->WriteInteger("X1", U(p.x));
      s->WriteInteger("Y1", U(p.y));
    }
    prev = &p;
  }
  return list;
}

} // namespace secondtest
