// Helpers of the video suites: pictures with a deterministic content, their planes as packed bytes, and
// capture of the debug log.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/DebugOutput.h"
#include "tests/TestSupport.h"
#include "video/ZRImage.h"
#include "video/ZRMMFContainer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace videotest {

using test_support::TDebugLog;

using Bytes = std::vector<uint8_t>;

// Rows of a plane that a frame of that format and height has.
inline int PlaneRows(const AVFrame *f, int plane) {
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  return plane == 0 || plane == 3 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
}

// Fills every plane's visible bytes with a pseudo-random pattern of the seed.
inline void FillPattern(const ZRPtr<IZRImage> &AImage, uint32_t ASeed) {
  AVFrame *f = AImage->GetAVFrame();
  uint32_t s = ASeed * 2654435761u + 7;
  int widths[4] = {};
  av_image_fill_linesizes(widths, AVPixelFormat(f->format), f->width);
  for (int p = 0; p < 4 && f->data[p] != nullptr; ++p)
    for (int r = 0; r < PlaneRows(f, p); ++r)
      for (int i = 0; i < widths[p]; ++i) {
        s = s * 1664525u + 1013904223u;
        f->data[p][r * f->linesize[p] + i] = uint8_t(s >> 24);
      }
}

inline ZRPtr<IZRImage> PatternImage(TZRPixelFormat ACode, int32_t AWidth, int32_t AHeight, uint32_t ASeed = 1) {
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(ACode, AWidth, AHeight);
  FillPattern(image, ASeed);
  return image;
}

// The visible bytes of every plane, rows packed.
inline Bytes PackedPlanes(const ZRPtr<IZRImage> &AImage) {
  AVFrame *f = AImage->GetAVFrame();
  if (f == nullptr || f->data[0] == nullptr) return {};
  int size = av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1);
  Bytes out(size_t(size > 0 ? size : 0));
  av_image_copy_to_buffer(out.data(), size, f->data, f->linesize, AVPixelFormat(f->format), f->width, f->height, 1);
  return out;
}

// The message of the exception a call raises ("" when it raises none).
template <class F> std::string RaisedMessage(F &&ACall) {
  try {
    ACall();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

// A store that takes writes into memory and refuses every read.
class TUnreadableStore : public TInterfacedObject, public virtual IZRMMFContainer {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRMMFContainer)
  int64_t GetSize() override { return int64_t(FBytes.size()); }
  int64_t GetFreeSize() override { return 0; }
  int64_t GetWriteOffset() override { return 0; }
  void SetWriteOffset(int64_t) override {}
  bool MapRead(uint32_t, uint32_t, void *&AData) override {
    AData = nullptr;
    return false;
  }
  bool MapWrite(uint32_t ACount, uint32_t &APosition, void *&AData) override {
    FBytes.assign(ACount, 0);
    APosition = 0;
    AData = FBytes.data();
    return true;
  }
  bool UnMap(void *) override { return true; }
  bool AddContent(const void *, uint32_t, uint32_t &) override { return false; }
  bool GetContent(uint32_t, uint32_t, void *) override { return false; }
  Bytes FBytes;
};

} // namespace videotest
