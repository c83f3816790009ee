/*
 * Both copy directions run through one routine that walks the picture's planes and passes each to
 * a row copier with a direction flag, so the buffer layout is written once for reading and
 * writing. The size function does the same plane arithmetic without touching pixels, and the two
 * must change together, since callers size a buffer by one and fill it by the other.
 */
#include "video/ZRImageCopy.h"

#include <algorithm>
#include <cstddef>

#include "platform/d3d9/D3D9Transfer.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Copies ARows rows of min(ABufferPitch, ALineSize) bytes between a buffer block and a picture plane, on the
// adapter's transfer engine (a locked surface is the adapter's memory).
void CopyRows(uint8_t *ABuffer, int32_t ABufferPitch, uint8_t *APlane, int32_t ALineSize, int32_t ARows,
              bool AToBuffer) {
  // A line size or pitch of zero or less moves nothing; cast to size_t, a negative one would
  // become a huge byte count.
  if (ABuffer == nullptr || APlane == nullptr || ABufferPitch <= 0 || ALineSize <= 0) return;
  const size_t bytes = size_t(std::min(ABufferPitch, ALineSize));
  if (AToBuffer)
    D3D9TransferRows(ABuffer, ABufferPitch, APlane, ALineSize, bytes, ARows);
  else
    D3D9TransferRows(APlane, ALineSize, ABuffer, ABufferPitch, bytes, ARows);
}

void CopyImage(const ZRPtr<IZRImage> &AImage, uint8_t *ABuffer, int32_t APitch, bool AToBuffer) {
  if (!AImage || ABuffer == nullptr || APitch <= 0) return;
  AVFrame *f = AImage->GetAVFrame();
  if (f == nullptr || f->data[0] == nullptr) return;
  const int32_t h = f->height;
  const int32_t chromaRows = (h + 1) / 2;
  CopyRows(ABuffer, APitch, f->data[0], f->linesize[0], h, AToBuffer);
  uint8_t *chroma = ABuffer + ptrdiff_t(h) * APitch;
  switch (AImage->GetPixelFormat()) {
  case zrpfYV12: {
    // V before U, as a YV12 surface has them.
    const int32_t half = APitch / 2;
    CopyRows(chroma, half, f->data[2], f->linesize[2], chromaRows, AToBuffer);
    // With pitch 1920 and 1080 rows, V starts at 2073600 and takes 540 rows of 960 bytes, so U
    // starts at 2592000.
    CopyRows(chroma + ptrdiff_t(chromaRows) * half, half, f->data[1], f->linesize[1], chromaRows, AToBuffer);
    break;
  }
  case zrpfNV12:
    CopyRows(chroma, APitch, f->data[1], f->linesize[1], chromaRows, AToBuffer);
    break;
  default:
    break;
  }
}

} // namespace

int64_t ImageBufferSize(const ZRPtr<IZRImage> &AImage, int32_t APitch) {
  if (!AImage || APitch <= 0) return 0;
  AVFrame *f = AImage->GetAVFrame();
  if (f == nullptr || f->data[0] == nullptr) return 0;
  // The 64-bit height carries the products below in 64 bits. For 5 rows at pitch 9, code 8 takes
  // 45 + 2 * 3 * 4 = 69 bytes and code 9 takes 45 + 3 * 9 = 72.
  const int64_t h = f->height, chromaRows = (h + 1) / 2;
  switch (AImage->GetPixelFormat()) {
  case zrpfYV12: return h * APitch + 2 * chromaRows * (APitch / 2);
  case zrpfNV12: return h * APitch + chromaRows * APitch;
  default: return h * APitch;
  }
}

void CopyImageToBuffer(const ZRPtr<IZRImage> &AImage, void *ADest, int32_t APitch) {
  CopyImage(AImage, static_cast<uint8_t *>(ADest), APitch, true);
}

void CopyImageFromBuffer(const ZRPtr<IZRImage> &AImage, const void *ASource, int32_t APitch) {
  // The buffer is only read in this direction.
  CopyImage(AImage, static_cast<uint8_t *>(const_cast<void *>(ASource)), APitch, false);
}
