// Moving a picture between an IZRImage and a plain pitched buffer (a locked Direct3D surface, a memory-mapped
// store). Large pictures move on the adapter's transfer engine, as a locked surface is the adapter's memory.
#pragma once
#include <cstdint>

#include "video/ZRImage.h"

// A buffer of pitch P holding a picture of H rows is laid out by picture code:
//   8 (planar 4:2:0): Y at 0 (H rows of pitch P), then V at H*P and U after it, each (H+1) div 2 rows of
//                     pitch P div 2 - the YV12 order of a Direct3D surface;
//   9 (NV12):         Y at 0 (H rows of pitch P), then the interleaved UV rows at H*P, (H+1) div 2 rows of
//                     pitch P;
//   any other code:   one block of H rows of pitch P.
// Each row moves min(buffer row pitch, picture line size) bytes with one block copy; bytes beyond that, in
// the buffer and in the picture, keep their values. An odd height has a last chroma row that covers one luma
// row; it is copied too, so a picture survives a round trip through a buffer whole.

// Bytes the layout of AImage takes in a buffer of pitch APitch (0 for an image without a frame).
int64_t ImageBufferSize(const ZRPtr<IZRImage> &AImage, int32_t APitch);
// Copies the picture into the buffer. The buffer must hold ImageBufferSize bytes; an image without a frame
// copies nothing.
void CopyImageToBuffer(const ZRPtr<IZRImage> &AImage, void *ADest, int32_t APitch);
// Fills the picture from the buffer. The picture must already have its buffers at the right size and code.
void CopyImageFromBuffer(const ZRPtr<IZRImage> &AImage, const void *ASource, int32_t APitch);
