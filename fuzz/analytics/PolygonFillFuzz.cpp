// Scan-line fill of polygons from outside coordinates into both picture targets of fuzzed size.
//
// Input: byte 0 picks the target (even: 32-bit picture, odd: 4:2:0 frame), bytes 1 and 2 the width and height
// (1..64), then points of two little-endian 32-bit integers each (at most 64). For any input:
//   - nothing is written outside the picture: the bytes past each row's pixels (up to the line size) keep the
//     sentinel they were given;
//   - a luma or 32-bit pixel is blanked exactly when a run of its row covers it;
//   - a chroma sample is blanked exactly when one of its four luma pixels is.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "analytics/classic/ZRPolygonFill.h"
#include "video/ZRImage.h"

namespace {

constexpr uint8_t kSentinel = 0xAB;

void Check(bool ACondition, const char *AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "polygon_fill: %s\n", AWhat);
  std::abort();
}

// Per row of the picture, which pixels the runs of that row cover.
std::vector<std::vector<bool>> Coverage(const std::vector<TPoint> &APoints, int32_t AW, int32_t AH) {
  std::vector<std::vector<bool>> r(size_t(AH), std::vector<bool>(size_t(AW), false));
  for (int32_t y = 0; y < AH; ++y)
    for (const TRange &run : PolygonRangesAtRow(APoints, y))
      for (int32_t x = 0; x < AW; ++x) r[y][x] = r[y][x] || (x >= run.X && int64_t(x) < int64_t(run.X) + run.Count);
  return r;
}

void FuzzARGB32(const std::vector<TPoint> &APoints, int32_t AW, int32_t AH) {
  ZRPtr<IZRImage> image(new TZRImage(zrpfBGRX, AW, AH));
  const int32_t line = image->GetScanLineSize();
  for (int32_t y = 0; y < AH; ++y) std::memset(image->GetPtrOfPixelRow(y), kSentinel, size_t(line));
  FillPolygonARGB32(image.Get(), APoints);
  const auto cover = Coverage(APoints, AW, AH);
  for (int32_t y = 0; y < AH; ++y) {
    const auto *row = static_cast<const uint8_t *>(image->GetPtrOfPixelRow(y));
    for (int32_t x = 0; x < AW; ++x) {
      const bool zero = std::all_of(row + 4 * x, row + 4 * x + 4, [](uint8_t b) { return b == 0; });
      const bool kept = std::all_of(row + 4 * x, row + 4 * x + 4, [](uint8_t b) { return b == kSentinel; });
      Check(cover[y][x] ? zero : kept, "a pixel differs from its row's runs");
    }
    Check(std::all_of(row + 4 * AW, row + line, [](uint8_t b) { return b == kSentinel; }), "written past a row");
  }
}

void FuzzYUV420(const std::vector<TPoint> &APoints, int32_t AW, int32_t AH) {
  AVFrame *frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = AW;
  frame->height = AH;
  Check(av_frame_get_buffer(frame, 0) == 0, "no frame buffer");
  const int32_t cw = (AW + 1) / 2, ch = (AH + 1) / 2;
  for (int p = 0; p < 3; ++p) std::memset(frame->data[p], kSentinel, size_t(frame->linesize[p]) * (p ? ch : AH));
  FillPolygonYUV420(frame, APoints);
  const auto cover = Coverage(APoints, AW, AH);
  for (int32_t y = 0; y < AH; ++y) {
    const uint8_t *row = frame->data[0] + y * frame->linesize[0];
    for (int32_t x = 0; x < AW; ++x) Check(row[x] == (cover[y][x] ? 0 : kSentinel), "a luma pixel differs");
    Check(std::all_of(row + AW, row + frame->linesize[0], [](uint8_t b) { return b == kSentinel; }),
          "written past a luma row");
  }
  for (int p = 1; p <= 2; ++p)
    for (int32_t y = 0; y < ch; ++y) {
      const uint8_t *row = frame->data[p] + y * frame->linesize[p];
      for (int32_t x = 0; x < cw; ++x) {
        bool any = false;
        for (int32_t ly = 2 * y; ly < std::min(2 * y + 2, AH); ++ly)
          for (int32_t lx = 2 * x; lx < std::min(2 * x + 2, AW); ++lx) any = any || cover[ly][lx];
        Check(row[x] == (any ? 128 : kSentinel), "a chroma sample differs");
      }
      Check(std::all_of(row + cw, row + frame->linesize[p], [](uint8_t b) { return b == kSentinel; }),
            "written past a chroma row");
    }
  av_frame_free(&frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const bool yuv = data[0] & 1;
  const int32_t w = data[1] % 64 + 1, h = data[2] % 64 + 1;
  std::vector<TPoint> points;
  for (size_t at = 3; at + 8 <= size && points.size() < 64; at += 8) {
    int32_t xy[2];
    std::memcpy(xy, data + at, 8);
    points.push_back(TPoint{xy[0], xy[1]});
  }
  const TRect bounds = PolygonBounds(points);
  Check(points.empty() || (bounds.left <= bounds.right && bounds.top <= bounds.bottom), "bounds out of order");
  if (yuv)
    FuzzYUV420(points, w, h);
  else
    FuzzARGB32(points, w, h);
  return 0;
}
