// Scaling into a frame through swscale, whatever the frame's row alignment. Some of swscale's unscaled
// converters (NV12 into planes, for one) store whole vectors at each destination row, and fault on rows that do
// not start on a vector boundary; the pictures of this system have packed rows, so a row of most widths does
// not. Such a frame is filled through an aligned frame of the same layout, whose rows are then copied.
#pragma once
#include <cstdint>

struct AVFrame;
struct SwsContext;

// sws_scale of ASourceRows rows from the top of the source into ADest (its buffers, sides and format set): the
// rows produced, 0 when none or when the aligned frame cannot be had.
int ScaleIntoFrame(SwsContext *AContext, const uint8_t *const ASource[], const int ASourceStride[], int ASourceRows,
                   AVFrame *ADest);
