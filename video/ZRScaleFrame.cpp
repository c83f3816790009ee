// Scaling into a frame through swscale, through an aligned frame where the frame's rows are not aligned.
#include "video/ZRScaleFrame.h"

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// The widest vector swscale stores (AVX2).
constexpr uintptr_t kVectorBytes = 32;

// Rows step by linesize from the start of a plane, so an aligned start and a stride divisible by
// 32 align all of them. With a stride of 40, the second row starts 8 bytes past a boundary.
bool RowsAligned(const AVFrame *AFrame) {
  for (int p = 0; p < AV_NUM_DATA_POINTERS && AFrame->data[p] != nullptr; ++p)
    if (reinterpret_cast<uintptr_t>(AFrame->data[p]) % kVectorBytes != 0 ||
        uintptr_t(unsigned(AFrame->linesize[p])) % kVectorBytes != 0)
      return false;
  return true;
}

} // namespace

int ScaleIntoFrame(SwsContext *AContext, const uint8_t *const ASource[], const int ASourceStride[], int ASourceRows,
                   AVFrame *ADest) {
  if (AContext == nullptr || ADest == nullptr) return 0;
  if (RowsAligned(ADest))
    return sws_scale(AContext, ASource, ASourceStride, 0, ASourceRows, ADest->data, ADest->linesize);
  AVFrame *aligned = av_frame_alloc();
  if (aligned == nullptr) return 0;
  // av_frame_get_buffer sizes the planes from these three fields, and av_frame_copy needs both
  // frames to agree in them.
  aligned->width = ADest->width;
  aligned->height = ADest->height;
  aligned->format = ADest->format;
  int rows = 0;
  if (av_frame_get_buffer(aligned, int(kVectorBytes)) >= 0) {
    rows = sws_scale(AContext, ASource, ASourceStride, 0, ASourceRows, aligned->data, aligned->linesize);
    if (rows > 0 && av_frame_copy(ADest, aligned) < 0) rows = 0;
  }
  // Reached when the buffer, the scaling or the copy fails too, so the temporary frame is released
  // on each path after its allocation.
  av_frame_free(&aligned);
  return rows;
}
