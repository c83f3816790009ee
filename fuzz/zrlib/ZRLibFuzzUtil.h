// Shared pieces of the ZRLib fuzz targets: an output block, a frame manager that counts, and a check
// that aborts so that the fuzzer and the replay report a broken promise as a crash.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <zlib.h>

#include "platform/zrlib/ZRLib.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace zrfuzz {

using Bytes = std::vector<uint8_t>;

#define ZRFUZZ_CHECK(cond)                                                                                    \
  do {                                                                                                        \
    if (!(cond)) {                                                                                            \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                \
      abort();                                                                                                \
    }                                                                                                         \
  } while (0)

struct Blob {
  Bytes Data;
  int Calls = 0;
};

inline void WriteBlob(void *AContext, const void *ASource, int32_t ACount) {
  auto *b = static_cast<Blob *>(AContext);
  const auto *p = static_cast<const uint8_t *>(ASource);
  b->Data.assign(p, p + ACount);
  ++b->Calls;
}

inline TCZRMemBuffer Buffer(const uint8_t *AData, size_t ASize) {
  return TCZRMemBuffer{const_cast<uint8_t *>(AData), ASize};
}

// Frames handed out and not yet freed; every input must end with none.
inline long LiveFrames = 0;

inline AVFrame *AllocFrame(int32_t AWidth, int32_t AHeight, int32_t ACode) {
  static const AVPixelFormat formats[] = {AV_PIX_FMT_GRAY8,   AV_PIX_FMT_GRAY8, AV_PIX_FMT_BGRA,
                                          AV_PIX_FMT_RGB24,   AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422,
                                          AV_PIX_FMT_NONE,    AV_PIX_FMT_NONE,  AV_PIX_FMT_YUV420P,
                                          AV_PIX_FMT_NONE,    AV_PIX_FMT_RGB565LE};
  if (ACode < 0 || ACode > 10 || formats[ACode] == AV_PIX_FMT_NONE) return nullptr;
  AVFrame *f = av_frame_alloc();
  f->width = AWidth;
  f->height = AHeight;
  f->format = formats[ACode];
  if (av_frame_get_buffer(f, formats[ACode] == AV_PIX_FMT_GRAY8 ? 4 : 1) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  ++LiveFrames;
  return f;
}

inline void ReleaseFrame(AVFrame *AFrame) {
  ZRFUZZ_CHECK(AFrame != nullptr);
  --LiveFrames;
  ZRFUZZ_CHECK(LiveFrames >= 0);
  av_frame_free(&AFrame);
}

inline void RegisterFrames() {
  ZRFUZZ_CHECK(zrlib_registerAVFrameMgr(&AllocFrame, &ReleaseFrame, nullptr, 1) == ZRLIB_OK);
}

// A copy of a frame whose payload checksum is made right, so that mutations reach past the check.
inline Bytes WithChecksum(const uint8_t *AData, size_t ASize) {
  Bytes b(AData, AData + ASize);
  if (ASize < 112) return b;
  uint32_t payload = uint32_t(b[12]) | uint32_t(b[13]) << 8 | uint32_t(b[14]) << 16 | uint32_t(b[15]) << 24;
  if (payload > ASize - 112) return b;
  uint32_t a = uint32_t(adler32(adler32(0L, Z_NULL, 0), b.data() + 112, payload));
  for (int i = 0; i < 4; ++i) b[48 + size_t(i)] = uint8_t(a >> (8 * i));
  return b;
}

} // namespace zrfuzz
