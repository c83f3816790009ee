// Blanking polygons straight in decoded picture memory, without the display engine: a polygon in pixel
// coordinates becomes horizontal runs per image row (even-odd rule, half-open edges, so two polygons sharing an
// edge neither overlap nor leave a gap), and the runs are overwritten with black in a 32-bit picture or in a
// planar YUV 4:2:0 ffmpeg frame, or in a lockable Direct3D surface of a decoded picture's format. The privacy
// masks use it for their picture targets.
//
// Coordinates may be anything an outside record gives: products and run lengths are computed in 64 bits, rows
// outside the picture are never visited, and no byte outside the picture's planes is written.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "platform/vcl/Types.h"
#include "platform/win/Interface.h"

struct AVFrame;
class IZRImage;
struct IDirect3DSurface9;

// One run of a row: the pixels X .. X + Count - 1. The count is 64-bit so that a run wider than 65535 pixels
// (a polygon reaching far outside the picture) is not cut short.
struct TRange {
  int32_t X;
  int64_t Count;
  bool operator==(const TRange &) const = default;
};
using TRangeList = std::vector<TRange>;

// (smallest x, smallest y, largest x + 1, largest y + 1), the + 1 saturating at the Integer range; (0, 0, 1, 1)
// for no points.
TRect PolygonBounds(std::span<const TPoint> APoints);
// The runs of row AY in crossing order (empty for no points). The closing edge from the last point to the
// first is implied; horizontal edges add no crossing; an edge owns its upper end's row and not its lower end's.
TRangeList PolygonRangesAtRow(std::span<const TPoint> APoints, int32_t AY);

// Zeroes every pixel of the polygon (black with alpha 0) in a picture of 4 bytes per pixel; pictures of other
// layouts, and pictures without pixels, are left unchanged.
void FillPolygonARGB32(IZRImage *AImage, std::span<const TPoint> APoints);
// Paints the polygon black (luma 0, both chroma 128) in a frame of ffmpeg's AV_PIX_FMT_YUV420P; a frame of any
// other format is left unchanged. A run covers the chroma samples of every luma pixel it holds.
void FillPolygonYUV420(AVFrame *AFrame, std::span<const TPoint> APoints);
// Whether the two fills above write into the picture at all: a picture of 4 bytes per pixel with pixels, a
// 4:2:0 frame with its three planes; nil is none.
bool CanFillARGB32(IZRImage *AImage);
bool CanFillYUV420(const AVFrame *AFrame);

// Paints every polygon black in a lockable Direct3D surface of one of the formats a decoded picture is uploaded
// in: X8R8G8B8 (0xFF000000), A8R8G8B8 (0), R5G6B5 and L8 (0), YUY2, YV12 and NV12 (luma 0, chroma 128 at every
// chroma sample a blanked pixel uses). False, with nothing written, for another format or a surface that cannot
// be locked.
bool FillPolygonsInSurface(IDirect3DSurface9 *ASurface, std::span<const std::vector<TPoint>> APolygons);
