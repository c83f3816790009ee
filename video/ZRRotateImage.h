// Quarter turns of packed YUV 4:2:2 (YUY2) pictures, as the image library decodes them: a transpose in tiles
// over tables of row addresses.
#pragma once
#include "video/ZRImage.h"

// AImage must be a YUY2 picture. For rt90 and rt270 the result is a new YUY2 picture turned a quarter clockwise
// or anticlockwise and tagged with ARotateType; its sides are the source's cut down to whole tiles (16 rows, or
// 8 when the width is a multiple of 16 but not of 32 and the height a multiple of 8). For rt0 and rt180, and
// for a picture smaller than one tile, AImage itself comes back unchanged and untagged.
ZRPtr<IZRImage> RotateImage(const ZRPtr<IZRImage> &AImage, TZRRotationType ARotateType);
