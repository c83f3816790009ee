// The class library's point, size and rectangle types: the same records as the GDI ones (four or two
// 32-bit integers), under the names the display code uses.
#pragma once
#include "platform/win/Gdi.h"

using TPoint = POINT;
using TSize = SIZE;
using TRect = RECT;

inline TRect Rect(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
  return TRect{ALeft, ATop, ARight, ABottom};
}
inline TPoint Point(int32_t AX, int32_t AY) { return TPoint{AX, AY}; }

inline bool operator==(const TRect &A, const TRect &B) {
  return A.left == B.left && A.top == B.top && A.right == B.right && A.bottom == B.bottom;
}
inline bool operator==(const TPoint &A, const TPoint &B) { return A.x == B.x && A.y == B.y; }
inline bool operator==(const TSize &A, const TSize &B) { return A.cx == B.cx && A.cy == B.cy; }
