#include "analytics/classic/ZRPolygonFill.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "overlay/ZRPaperPoints.h"
#include "platform/d3d9/D3D9.h"
#include "video/ZRImage.h"

namespace {

int32_t SaturateToInt(int64_t AValue) { return int32_t(std::clamp<int64_t>(AValue, INT32_MIN, INT32_MAX)); }

// The x where the edge (x0, y0)-(x1, y1) crosses row y. The product runs in 128 bits because both factors may
// span the whole Integer range; the result lies between x0 and x1, so it fits an Integer.
int32_t CrossingX(const TPoint &A, const TPoint &B, int32_t AY) {
  const __int128 product = __int128(int64_t(B.x) - A.x) * (int64_t(AY) - A.y);
  return SafeRound(double(A.x) + double(product) / double(int64_t(B.y) - A.y));
}

// The part of [AX, AX + ACount) inside [0, ALimit), as first pixel and end; empty when AFirst >= AEnd.
struct TSpan {
  int64_t First, End;
};
TSpan ClipRun(int64_t AX, int64_t ACount, int64_t ALimit) {
  return TSpan{std::max<int64_t>(AX, 0), std::min<int64_t>(AX + ACount, ALimit)};
}

// Calls AFill (y, run) for every run of every row of the polygon inside 0 .. AHeight - 1.
template <class F> void ForEachRunInRows(std::span<const TPoint> APoints, int32_t AHeight, F AFill) {
  if (APoints.empty() || AHeight <= 0) return;
  const TRect bounds = PolygonBounds(APoints);
  // Rows outside the picture are skipped before any run is computed, so a polygon spanning the Integer range
  // costs no more than one covering the picture.
  const int32_t top = std::max<int32_t>(bounds.top, 0);
  const int32_t bottom = std::min<int32_t>(bounds.bottom, AHeight - 1);
  for (int32_t y = top; y <= bottom; ++y)
    for (const TRange &run : PolygonRangesAtRow(APoints, y)) AFill(y, run);
}

} // namespace

TRect PolygonBounds(std::span<const TPoint> APoints) {
  if (APoints.empty()) return Rect(0, 0, 1, 1);
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (const TPoint &p : APoints) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  return Rect(minX, minY, SaturateToInt(int64_t(maxX) + 1), SaturateToInt(int64_t(maxY) + 1));
}

TRangeList PolygonRangesAtRow(std::span<const TPoint> APoints, int32_t AY) {
  TRangeList result;
  if (APoints.empty()) return result;
  // Crossings sorted by x; an equal x goes after the ones already there, keeping the order of insertion.
  std::vector<int32_t> crossings;
  const size_t n = APoints.size();
  for (size_t i = 0; i < n; ++i) {
    const TPoint &a = APoints[i];
    const TPoint &b = APoints[(i + 1) % n];
    if (a.y == b.y) continue;
    const bool crosses = (a.y <= AY && AY < b.y) || (b.y <= AY && AY < a.y);
    if (!crosses) continue;
    const int32_t x = CrossingX(a, b, AY);
    crossings.insert(std::upper_bound(crossings.begin(), crossings.end(), x), x);
  }
  // Pairs of crossings make the runs; a last unpaired crossing is dropped.
  for (size_t i = 0; i + 1 < crossings.size(); i += 2)
    result.push_back(TRange{crossings[i], int64_t(crossings[i + 1]) - crossings[i]});
  return result;
}

bool CanFillARGB32(IZRImage *AImage) {
  return AImage != nullptr && AImage->GetSampleSize() == 4 && AImage->GetSampleWidth() == 1 &&
         AImage->GetWidth() > 0 && AImage->GetHeight() > 0;
}

bool CanFillYUV420(const AVFrame *AFrame) {
  return AFrame != nullptr && AFrame->format == AV_PIX_FMT_YUV420P && AFrame->width > 0 &&
         AFrame->height > 0 && AFrame->data[0] && AFrame->data[1] && AFrame->data[2];
}

void FillPolygonARGB32(IZRImage *AImage, std::span<const TPoint> APoints) {
  if (!CanFillARGB32(AImage)) return;
  const int32_t width = AImage->GetWidth();
  ForEachRunInRows(APoints, AImage->GetHeight(), [&](int32_t AY, const TRange &ARun) {
    const TSpan s = ClipRun(ARun.X, ARun.Count, width);
    auto *row = static_cast<uint32_t *>(AImage->GetPtrOfPixelRow(AY));
    if (row == nullptr || s.First >= s.End) return;
    std::fill(row + s.First, row + s.End, 0u);
  });
}

void FillPolygonYUV420(AVFrame *AFrame, std::span<const TPoint> APoints) {
  if (!CanFillYUV420(AFrame)) return;
  const int64_t width = AFrame->width;
  // ffmpeg's chroma planes of 4:2:0 are half the luma size, rounded up.
  const int64_t chromaWidth = (width + 1) / 2;
  ForEachRunInRows(APoints, AFrame->height, [&](int32_t AY, const TRange &ARun) {
    const TSpan luma = ClipRun(ARun.X, ARun.Count, width);
    if (luma.First >= luma.End) return;
    std::memset(AFrame->data[0] + ptrdiff_t(AY) * AFrame->linesize[0] + luma.First, 0, size_t(luma.End - luma.First));
    // Every chroma sample that one of the run's luma pixels maps to: First div 2 .. (End - 1) div 2.
    const TSpan chroma{luma.First / 2, std::min<int64_t>((luma.End - 1) / 2 + 1, chromaWidth)};
    for (int plane = 1; plane <= 2; ++plane)
      std::memset(AFrame->data[plane] + ptrdiff_t(AY / 2) * AFrame->linesize[plane] + chroma.First, 128,
                  size_t(chroma.End - chroma.First));
  });
}

namespace {

// One blanked row span of a locked surface: luma (or the whole pixel) over [First, End) of row AY.
class TSurfaceBlanker {
public:
  TSurfaceBlanker(D3DFORMAT AFormat, const D3DLOCKED_RECT &ALocked, int32_t AWidth, int32_t AHeight)
      : FFormat(AFormat), FBits(static_cast<uint8_t *>(ALocked.pBits)), FPitch(ALocked.Pitch), FWidth(AWidth),
        FHeight(AHeight) {}

  static bool Knows(D3DFORMAT AFormat) {
    switch (AFormat) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_L8:
    case D3DFMT_YUY2:
    case D3DFMT_YV12:
    case D3DFMT_NV12: return true;
    default: return false;
    }
  }

  void Blank(int32_t AY, int64_t AFirst, int64_t AEnd) {
    uint8_t *row = FBits + ptrdiff_t(AY) * FPitch;
    const size_t n = size_t(AEnd - AFirst);
    // Chroma samples of 4:2:x layouts: every one that a blanked pixel maps to, never past the row's pitch.
    const int64_t cFirst = AFirst / 2, cEnd = std::min<int64_t>((AEnd - 1) / 2 + 1, ChromaSamplesPerRow());
    switch (FFormat) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
      std::fill_n(reinterpret_cast<uint32_t *>(row) + AFirst, n, FFormat == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u);
      break;
    case D3DFMT_R5G6B5: std::fill_n(reinterpret_cast<uint16_t *>(row) + AFirst, n, uint16_t(0)); break;
    case D3DFMT_L8: std::memset(row + AFirst, 0, n); break;
    case D3DFMT_YUY2:
      // Y0 U Y1 V: a pair of pixels shares its chroma.
      for (int64_t x = AFirst; x < AEnd; ++x) row[2 * x] = 0;
      for (int64_t c = cFirst; c < cEnd; ++c) row[4 * c + 1] = row[4 * c + 3] = 128;
      break;
    case D3DFMT_YV12: {
      std::memset(row + AFirst, 0, n);
      // V then U, each half the pitch wide and half the height (rounded up) high.
      const ptrdiff_t chromaPitch = FPitch / 2;
      uint8_t *v = FBits + ptrdiff_t(FPitch) * FHeight;
      uint8_t *u = v + chromaPitch * ((FHeight + 1) / 2);
      for (uint8_t *plane : {v, u}) std::memset(plane + chromaPitch * (AY / 2) + cFirst, 128, size_t(cEnd - cFirst));
      break;
    }
    case D3DFMT_NV12: {
      std::memset(row + AFirst, 0, n);
      // Interleaved U V at the full pitch, half the height (rounded up) high.
      uint8_t *uv = FBits + ptrdiff_t(FPitch) * FHeight + ptrdiff_t(FPitch) * (AY / 2);
      std::memset(uv + 2 * cFirst, 128, size_t(2 * (cEnd - cFirst)));
      break;
    }
    default: break;
    }
  }

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }

private:
  // Chroma samples (or sample pairs) a row holds: YUY2 keeps one U and one V per 4 bytes, YV12 one per byte of
  // its half-pitch rows, NV12 a U V pair per 2 bytes of its full-pitch rows.
  int64_t ChromaSamplesPerRow() const {
    switch (FFormat) {
    case D3DFMT_YUY2: return FPitch / 4;
    case D3DFMT_YV12: return FPitch / 2;
    case D3DFMT_NV12: return FPitch / 2;
    default: return 0;
    }
  }

  D3DFORMAT FFormat;
  uint8_t *FBits;
  int32_t FPitch;
  int32_t FWidth, FHeight;
};

} // namespace

bool FillPolygonsInSurface(IDirect3DSurface9 *ASurface, std::span<const std::vector<TPoint>> APolygons) {
  D3DSURFACE_DESC desc{};
  if (!ASurface || FAILED(ASurface->GetDesc(&desc)) || !TSurfaceBlanker::Knows(desc.Format)) return false;
  D3DLOCKED_RECT locked{};
  if (FAILED(ASurface->LockRect(&locked, nullptr, 0)) || !locked.pBits) return false;
  TSurfaceBlanker blanker(desc.Format, locked, int32_t(desc.Width), int32_t(desc.Height));
  for (const std::vector<TPoint> &polygon : APolygons)
    ForEachRunInRows(polygon, blanker.Height(), [&](int32_t AY, const TRange &ARun) {
      const TSpan s = ClipRun(ARun.X, ARun.Count, blanker.Width());
      if (s.First < s.End) blanker.Blank(AY, s.First, s.End);
    });
  ASurface->UnlockRect();
  return true;
}
