// Scan-line fill: the runs of a row for the shapes whose coverage is plain geometry (squares, apexes, the
// even-odd rule of a self-overlapping outline), then the two pixel targets: what a 32-bit picture and a 4:2:0
// frame hold after a fill, including polygons far outside the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "analytics/classic/ZRPolygonFill.h"
#include "video/ZRImage.h"

namespace {

using TPoly = std::vector<TPoint>;

struct TRowCase {
  const char *Name;
  TPoly Points;
  int32_t Y;
  TRangeList Runs;
};

const TPoly kSquare = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
// An outline that crosses itself and encloses the square (10,10)-(20,20) twice, so the even-odd rule leaves
// that square out.
const TPoly kOverlap = {{0, 0}, {20, 0}, {20, 20}, {10, 20}, {10, 10}, {30, 10}, {30, 30}, {0, 30}};

const TRowCase kRows[] = {
    {"square top row", kSquare, 10, {{10, 10}}},
    {"square last row", kSquare, 19, {{10, 10}}},
    {"square row below", kSquare, 20, {}},
    {"square row above", kSquare, 9, {}},
    {"apex on top gives an empty run", {{15, 10}, {20, 20}, {10, 20}}, 10, {{15, 0}}},
    {"triangle halfway", {{15, 10}, {20, 20}, {10, 20}}, 15, {{12, 6}}}, // 12.5 and 17.5 round to even
    {"apex at the bottom adds nothing", {{10, 10}, {20, 10}, {15, 20}}, 20, {}},
    {"even-odd: the doubly enclosed part stays out", kOverlap, 15, {{0, 10}, {20, 10}}},
    {"even-odd above the overlap", kOverlap, 5, {{0, 20}}},
    {"even-odd below the overlap", kOverlap, 25, {{0, 30}}},
    {"single point", {{5, 5}}, 5, {}},
    {"no points", {}, 0, {}},
    // A run wider than 16 bits keeps its length.
    {"wide", {{-70000, 0}, {70000, 0}, {70000, 4}, {-70000, 4}}, 2, {{-70000, 140000}}},
};

TEST(PolygonFill, RunsOfRows) {
  for (const TRowCase &c : kRows) EXPECT_EQ(PolygonRangesAtRow(c.Points, c.Y), c.Runs) << c.Name;
}

TEST(PolygonFill, Bounds) {
  EXPECT_EQ(PolygonBounds(kSquare), Rect(10, 10, 21, 21));
  EXPECT_EQ(PolygonBounds({}), Rect(0, 0, 1, 1));
  const TPoly extreme = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}};
  EXPECT_EQ(PolygonBounds(extreme), Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
}

// A BGRX picture of W x H filled with white.
ZRPtr<IZRImage> WhitePicture(int32_t AW, int32_t AH) {
  ZRPtr<IZRImage> image(new TZRImage(zrpfBGRX, AW, AH));
  for (int32_t y = 0; y < AH; ++y) {
    auto *row = static_cast<uint32_t *>(image->GetPtrOfPixelRow(y));
    std::fill(row, row + AW, 0xFFFFFFFFu);
  }
  return image;
}

// The pixels that are 0, as a picture of '#' and '.'.
std::string ZeroMap(IZRImage &AImage) {
  std::string r;
  for (int32_t y = 0; y < AImage.GetHeight(); ++y) {
    auto *row = static_cast<uint32_t *>(AImage.GetPtrOfPixelRow(y));
    for (int32_t x = 0; x < AImage.GetWidth(); ++x) r += row[x] == 0 ? '#' : '.';
    r += '\n';
  }
  return r;
}

TEST(PolygonFill, ARGB32PictureGetsExactlyThePolygonInside) {
  struct TCase {
    const char *Name;
    TPoly Points;
    const char *Map; // 6 x 4
  } cases[] = {
      {"rectangle; its right and bottom edges stay out", {{1, 1}, {4, 1}, {4, 3}, {1, 3}},
       "......\n.###..\n.###..\n......\n"},
      {"partly outside on the left and top", {{-5, -5}, {2, -5}, {2, 2}, {-5, 2}}, "##....\n##....\n......\n......\n"},
      {"covering far beyond every side", {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX},
                                          {INT32_MIN, INT32_MAX}},
       "######\n######\n######\n######\n"},
      {"wider than 16 bits", {{-70000, 1}, {70000, 1}, {70000, 2}, {-70000, 2}}, "......\n######\n......\n......\n"},
      {"entirely outside", {{10, 0}, {20, 0}, {20, 4}, {10, 4}}, "......\n......\n......\n......\n"},
  };
  for (const TCase &c : cases) {
    ZRPtr<IZRImage> image = WhitePicture(6, 4);
    FillPolygonARGB32(image.Get(), c.Points);
    EXPECT_EQ(ZeroMap(*image), c.Map) << c.Name;
  }
}

TEST(PolygonFill, ARGB32LeavesPicturesOfOtherLayoutsAlone) {
  ZRPtr<IZRImage> image(new TZRImage(zrpfYUY2, 8, 2));
  auto *row = static_cast<uint8_t *>(image->GetPtrOfPixelRow(0));
  std::fill(row, row + 16, 0x55);
  FillPolygonARGB32(image.Get(), TPoly{{0, 0}, {8, 0}, {8, 2}, {0, 2}});
  EXPECT_EQ(std::count(row, row + 16, 0x55), 16);
}

struct TFrame {
  AVFrame *F = av_frame_alloc();
  TFrame(int AFormat, int AW, int AH) {
    F->format = AFormat;
    F->width = AW;
    F->height = AH;
    av_frame_get_buffer(F, 0);
    for (int p = 0; p < 3 && F->data[p]; ++p) std::memset(F->data[p], p == 0 ? 200 : 50, size_t(F->linesize[p]) * AH);
  }
  ~TFrame() { av_frame_free(&F); }
  std::string Plane(int AP, int AW, int AH, uint8_t AFilled) const {
    std::string r;
    for (int y = 0; y < AH; ++y) {
      for (int x = 0; x < AW; ++x) r += F->data[AP][y * F->linesize[AP] + x] == AFilled ? '#' : '.';
      r += '\n';
    }
    return r;
  }
};

TEST(PolygonFill, YUV420RunAtOddXCoversTheChromaOfEveryPixel) {
  // Luma columns 3..5 of rows 0..1 and 3..5 of row 3; their chroma samples are columns 1 and 2 (3 div 2, 5 div 2)
  // of chroma rows 0 and 1.
  TFrame frame(AV_PIX_FMT_YUV420P, 8, 4);
  FillPolygonYUV420(frame.F, TPoly{{3, 0}, {6, 0}, {6, 2}, {3, 2}});
  FillPolygonYUV420(frame.F, TPoly{{3, 3}, {6, 3}, {6, 4}, {3, 4}});
  EXPECT_EQ(frame.Plane(0, 8, 4, 0), "...###..\n...###..\n........\n...###..\n");
  EXPECT_EQ(frame.Plane(1, 4, 2, 128), ".##.\n.##.\n");
  EXPECT_EQ(frame.Plane(2, 4, 2, 128), ".##.\n.##.\n");
}

TEST(PolygonFill, YUV420ClipsToOddSizedPlanes) {
  // 5 x 3 luma has 3 x 2 chroma; a polygon covering everything blanks every sample of all three planes.
  TFrame frame(AV_PIX_FMT_YUV420P, 5, 3);
  FillPolygonYUV420(frame.F, TPoly{{-100, -100}, {100, -100}, {100, 100}, {-100, 100}});
  EXPECT_EQ(frame.Plane(0, 5, 3, 0), "#####\n#####\n#####\n");
  EXPECT_EQ(frame.Plane(1, 3, 2, 128), "###\n###\n");
  EXPECT_EQ(frame.Plane(2, 3, 2, 128), "###\n###\n");
}

TEST(PolygonFill, YUV420LeavesFramesOfOtherFormatsAlone) {
  TFrame frame(AV_PIX_FMT_GRAY8, 4, 2);
  FillPolygonYUV420(frame.F, TPoly{{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  EXPECT_EQ(frame.Plane(0, 4, 2, 200), "####\n####\n");
  FillPolygonYUV420(nullptr, TPoly{{0, 0}, {4, 0}, {4, 2}});
}

} // namespace
