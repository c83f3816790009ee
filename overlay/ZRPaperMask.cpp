// The mask rasteriser: even-odd scan-line fill and clipped Bresenham outlines on a 32-bit bitmap.
#include "overlay/ZRPaperMask.h"

#include <algorithm>
#include <cmath>

#include "platform/text/Graphics.h"

namespace {

// Fills a polygon row by row and traces its outline, writing straight into the bitmap's rows.
// MaskDrawPolygon checks the bitmap, then runs FillSpans before one DrawLine per edge, so the pen
// overwrites the fill where they meet. FillSpans limits itself to the bitmap's rows and columns,
// while DrawLine relies on ClipSegment. Nothing is kept between calls.
uint32_t *Row(TBitmap &ABitmap, int32_t AY) { return static_cast<uint32_t *>(ABitmap.ScanLine(AY)); }

void FillSpans(TBitmap &ABitmap, const std::vector<TPoint> &APoints, uint32_t AColor) {
  const int32_t w = ABitmap.Width(), h = ABitmap.Height();
  int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (const TPoint &p : APoints) {
    top = std::min<int64_t>(top, p.y);
    bottom = std::max<int64_t>(bottom, p.y);
  }
  // A polygon wholly above or below the bitmap gives y1 < y0, so the row loop never runs.
  const int32_t y0 = int32_t(std::max<int64_t>(top, 0)), y1 = int32_t(std::min<int64_t>(bottom, int64_t(h) - 1));
  std::vector<double> crossings;
  const size_t n = APoints.size();
  for (int32_t y = y0; y <= y1; ++y) {
    crossings.clear();
    for (size_t i = 0; i < n; ++i) {
      const TPoint &a = APoints[i], &b = APoints[(i + 1) % n];
      // Half-open in y, so a vertex between two edges counts once and horizontal edges never.
      if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y))
        crossings.push_back(a.x + (double(y) - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y));
    }
    std::sort(crossings.begin(), crossings.end());
    uint32_t *row = Row(ABitmap, y);
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      // Crossings 2.0 and 5.0 fill pixels 2 to 4, and 2.5 and 5.5 fill 3 to 5. The clamps leave a
      // span beyond either side empty.
      const int32_t from = int32_t(std::clamp(std::ceil(crossings[i]), 0.0, double(w)));
      const int32_t to = int32_t(std::clamp(std::ceil(crossings[i + 1]) - 1, -1.0, double(w) - 1));
      for (int32_t x = from; x <= to; ++x) row[x] = AColor;
    }
  }
}

// Clips segment A-B to [0, W - 1] x [0, H - 1] (Liang-Barsky); false when nothing is left.
bool ClipSegment(double &AX0, double &AY0, double &AX1, double &AY1, int32_t W, int32_t H) {
  double t0 = 0, t1 = 1;
  const double dx = AX1 - AX0, dy = AY1 - AY0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {AX0, double(W - 1) - AX0, AY0, double(H - 1) - AY0};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this border: it is either wholly outside, or the border doesn't
    // limit it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    // A negative p means the segment enters across this border, which raises t0; a positive one
    // means it leaves, which lowers t1.
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  const double x0 = AX0 + t0 * dx, y0 = AY0 + t0 * dy, x1 = AX0 + t1 * dx, y1 = AY0 + t1 * dy;
  AX0 = x0;
  AY0 = y0;
  AX1 = x1;
  AY1 = y1;
  return true;
}

void DrawLine(TBitmap &ABitmap, const TPoint &A, const TPoint &B, uint32_t AColor) {
  const int32_t w = ABitmap.Width(), h = ABitmap.Height();
  double x0 = A.x, y0 = A.y, x1 = B.x, y1 = B.y;
  // Clipping first also bounds the pixel loop by the bitmap's size, however far away the points
  // lie.
  if (!ClipSegment(x0, y0, x1, y1, w, h)) return;
  int32_t ax = int32_t(std::lround(x0)), ay = int32_t(std::lround(y0));
  const int32_t bx = int32_t(std::lround(x1)), by = int32_t(std::lround(y1));
  const int32_t dx = std::abs(bx - ax), dy = -std::abs(by - ay);
  const int32_t sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
  int32_t err = dx + dy;
  for (;;) {
    if (ax >= 0 && ax < w && ay >= 0 && ay < h) Row(ABitmap, ay)[ax] = AColor;
    if (ax == bx && ay == by) break;
    // From (0, 0) to (3, 1) err starts at 2, and the pixels are (0, 0), (1, 0), (2, 1), (3, 1).
    const int32_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      ax += sx;
    }
    if (e2 <= dx) {
      err += dx;
      ay += sy;
    }
  }
}

} // namespace

void MaskFillBitmap(TBitmap &ABitmap, uint32_t AColor) {
  for (int32_t y = 0; y < ABitmap.Height(); ++y) std::fill_n(Row(ABitmap, y), ABitmap.Width(), AColor);
}

void MaskDrawPolygon(TBitmap &ABitmap, const std::vector<TPoint> &APoints, uint32_t AFill, uint32_t APen) {
  if (APoints.empty() || ABitmap.Empty() || ABitmap.BitsPerPixel() != 32) return;
  if (APoints.size() >= 3) FillSpans(ABitmap, APoints, AFill);
  // The modulo closes the outline; a single point becomes a line to itself, which is one pixel.
  for (size_t i = 0; i < APoints.size(); ++i) DrawLine(ABitmap, APoints[i], APoints[(i + 1) % APoints.size()], APen);
}
