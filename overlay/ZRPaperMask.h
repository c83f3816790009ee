// The mask bitmap of a paper's bitmap fill, drawn by our own rasteriser into the 32-bit pixels of a bitmap:
// filled polygons with their 1-pixel outlines, as a GDI polygon of a solid brush and a 1-pixel pen draws them.
// Pixels are 0xAARRGGBB values written as they are given; everything outside the bitmap is skipped.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/vcl/Types.h"

class TBitmap;

// Every pixel of a 32-bit bitmap set to AColor.
void MaskFillBitmap(TBitmap &ABitmap, uint32_t AColor);
// The inside of the closed polygon by the even-odd rule (pixel centres at integer coordinates; a pixel on a
// left edge belongs to the polygon, one on a right edge does not) in AFill, then the closed outline through
// the points, endpoints included, in APen. Fewer than 3 points fill nothing but still draw their outline.
void MaskDrawPolygon(TBitmap &ABitmap, const std::vector<TPoint> &APoints, uint32_t AFill, uint32_t APen);
