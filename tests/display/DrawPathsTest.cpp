// Movement paths and arrow outlines: the 2-point band and its outline, curve steps and curve points, crossed
// joins and their outline at every turn beyond a right angle, direction arrows, the band on the software device,
// rasterising into memory images (clipped, in 64 bits), and the arrow outline builders.
#include <cmath>
#include <thread>

#include "display/ZRDisplayUtils.h"
#include "tests/AllocFailure.h"
#include "tests/display/DrawTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace draw_paths_test {
using namespace DrawTest;
using V = TZRScreenVertex;
using VT = TZRScreenVertex_T;

namespace {

template <class P> std::vector<P> Path(std::initializer_list<D3DXVECTOR2> APoints) {
  std::vector<P> r;
  for (const D3DXVECTOR2 &p : APoints) {
    P v{};
    v.Position.x = p.x;
    v.Position.y = p.y;
    r.push_back(v);
  }
  return r;
}

// A counting image of AWidth x AHeight: one layer of 32-bit counts.
TZRMemImage CountingImage(int32_t AWidth, int32_t AHeight) {
  TZRMemImage m;
  m.FWidth = AWidth;
  m.FHeight = AHeight;
  m.FPixelSizeInByte = 4;
  m.FScanLine = AWidth * 4;
  m.FIsBinary = false;
  m.FBits.emplace_back(size_t(AWidth) * size_t(AHeight) * 4);
  return m;
}

// The binary image equals AInside(x, y) pixel by pixel.
void ExpectMask(const TZRMemImage &AImage, const std::function<bool(int32_t, int32_t)> &AInside) {
  int mismatches = 0;
  for (int32_t y = 0; y < AImage.FHeight; ++y)
    for (int32_t x = 0; x < AImage.FWidth; ++x) {
      const uint32_t want = AInside(x, y) ? 1 : 0;
      if (AImage.GetValue(x, y, 0) != want && ++mismatches <= 8)
        ADD_FAILURE() << "(" << x << ", " << y << "): " << AImage.GetValue(x, y, 0) << ", expected " << want;
    }
  EXPECT_EQ(mismatches, 0);
}

// The crossing of the line through A with direction D and the horizontal line y = AY.
D3DXVECTOR2 AtY(double Ax, double Ay, double Dx, double Dy, double AY) {
  const double t = (AY - Ay) / Dy;
  return D3DXVECTOR2(float(Ax + t * Dx), float(AY));
}

} // namespace

class DrawPaths : public TDrawTest {};

TEST_F(DrawPaths, ATwoPointBandIsTwoTrianglesAndFourOutlineLinesInBothLayouts) {
  const auto path = Path<V>({{0, 0}, {10, 0}});
  const auto pathT = Path<VT>({{0, 0}, {10, 0}});
  Record();
  RenderPath(DX.get(), 2, false, path.data(), 2, 0xFF112233, nullptr, 0xFF00FF00, false);
  RenderPath_T(DX.get(), 2, false, pathT.data(), 2, 0xFF112233, nullptr, 0xFF00FF00);
  RenderPath(DX.get(), 2, false, path.data(), 2, 0xFF112233, nullptr, 0, false);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SetTexture(0,0)", "SetFVF(324)", "DrawPrimitiveUP(4,2,28)",
                                               "DrawPrimitiveUP(2,4,28)", "DrawPrimitiveUP(4,2,24)",
                                               "DrawPrimitiveUP(2,4,24)", "SetTexture(0,0)", "SetFVF(324)",
                                               "DrawPrimitiveUP(4,2,28)"}));
  const auto d = Draws();
  ASSERT_EQ(d.size(), 5u);
  const std::string band = "(0,-2) (10,-2) (10,2) (10,2) (0,2) (0,-2)";
  const std::string outline = "(0,2) (0,-2) (0,2) (10,2) (0,-2) (10,-2) (10,2) (10,-2)";
  EXPECT_EQ(PointText(Positions<V>(d[0])), band);
  EXPECT_EQ(PointText(Positions<V>(d[1])), outline);
  EXPECT_EQ(PointText(Positions<VT>(d[2])), band);
  EXPECT_EQ(PointText(Positions<VT>(d[3])), outline);
  EXPECT_EQ(Colors<V>(d[0]), std::vector<uint32_t>(6, 0xFF112233));
  EXPECT_EQ(Colors<V>(d[1]), std::vector<uint32_t>(8, 0xFF00FF00));
  EXPECT_EQ(d[0].Vertex<V>(0).Position.rhw, 1.0f);
}

TEST_F(DrawPaths, PathsWithoutALengthDrawNothing) {
  const auto one = Path<V>({{5, 5}});
  const auto same = Path<V>({{5, 5}, {5, 5}, {5, 5.0001f}});
  Record();
  RenderPath(DX.get(), 2, false, one.data(), 1, 1, nullptr, 1, true);
  RenderPath(DX.get(), 2, false, one.data(), 0, 1, nullptr, 1, true);
  RenderPath(DX.get(), 2, true, same.data(), 3, 1, nullptr, 1, true);
  RenderPath(nullptr, 2, false, same.data(), 3, 1, nullptr, 1, true);
  EXPECT_TRUE(Draws().empty());
}

// Inner segment s of a smoothed path gets round(length / 10) curve steps, limited to 2..7 (2..5 in the
// transformed layout), halves to even. A 4-point path has one inner segment: its point list is P0, k curve
// points and P3, so the band has k + 1 segments of 2 triangles.
TEST_F(DrawPaths, SmoothedPathsUseCurveStepsByTheInnerSegmentLength) {
  struct TCase {
    float Length;
    bool Spline;
    UINT Triangles, TrianglesT;
  } cases[] = {{35, true, 10, 10}, {150, true, 16, 12}, {12, true, 6, 6}, {25, true, 6, 6},
               {45, true, 10, 10}, {150, false, 6, 6}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Length);
    SCOPED_TRACE(c.Spline);
    const float L = c.Length;
    const auto path = Path<V>({{0, 10}, {10, 10}, {10 + L, 10}, {20 + L, 10}});
    const auto pathT = Path<VT>({{0, 10}, {10, 10}, {10 + L, 10}, {20 + L, 10}});
    Record();
    RenderPath(DX.get(), 2, c.Spline, path.data(), 4, 1, nullptr, 0, false);
    RenderPath_T(DX.get(), 2, c.Spline, pathT.data(), 4, 1, nullptr, 0);
    // The colour-array forms step alike.
    RenderPathColors(DX.get(), 2, c.Spline, path.data(), 4, TZRColorArray{1, 2, 3}, nullptr, 0, false);
    RenderPathColors_T(DX.get(), 2, c.Spline, pathT.data(), 4, TZRColorArray{1, 2, 3}, nullptr, 0);
    const auto d = Draws();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].PrimitiveCount, c.Triangles);
    EXPECT_EQ(d[1].PrimitiveCount, c.TrianglesT);
    EXPECT_EQ(d[2].PrimitiveCount, c.Triangles);
    EXPECT_EQ(d[3].PrimitiveCount, c.TrianglesT);
  }
  // Five points: inner segments of 35 and 12 pixels (4 and 2 steps); the point shared by the two curve pieces is
  // listed twice and its zero-length segment skipped: 1 + 4 + 2 drawn segments.
  const auto five = Path<V>({{0, 10}, {10, 10}, {45, 10}, {45, 22}, {45, 40}});
  Record();
  RenderPath(DX.get(), 2, true, five.data(), 5, 1, nullptr, 0, false);
  const auto d = Draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].PrimitiveCount, 14u);

  // A bent path: the inner segment (10, 10) -> (45, 30) is 40 pixels long, so 4 steps, whose points lie on the
  // Catmull-Rom curve through the four points, not on the straight segment. Away from sharp turns the two joins
  // that end a piece lie either side of the piece's end point: their middle is the curve point.
  const D3DXVECTOR2 P[4] = {{0, 10}, {10, 10}, {45, 30}, {50, 50}};
  const auto bent = Path<V>({P[0], P[1], P[2], P[3]});
  Record();
  RenderPath(DX.get(), 2, true, bent.data(), 4, 1, nullptr, 0, false);
  const auto b = Draws();
  ASSERT_EQ(b.size(), 1u);
  const std::vector<D3DXVECTOR2> got = Positions<V>(b[0]);
  ASSERT_EQ(got.size(), 30u);
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    const double t = j / 4.0, t2 = t * t, t3 = t2 * t;
    auto curve = [&](float D3DXVECTOR2::*c) {
      const double p0 = P[0].*c, p1 = P[1].*c, p2 = P[2].*c, p3 = P[3].*c;
      return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 + (3 * p1 - p0 - 3 * p2 + p3) * t3);
    };
    // Piece j (piece 0 ends at P1) ends at curve point j: its triangle (JR, NR, NL) holds the end joins.
    const D3DXVECTOR2 nr = got[6 * j + 1], nl = got[6 * j + 2];
    EXPECT_NEAR((double(nl.x) + nr.x) / 2, curve(&D3DXVECTOR2::x), 1e-3);
    EXPECT_NEAR((double(nl.y) + nr.y) / 2, curve(&D3DXVECTOR2::y), 1e-3);
  }
}

// A turn of more than a right angle joins each edge of the first segment with the opposite edge of the next,
// so the band folds back at the turn instead of shooting a spike; the piece after the turn pairs its crossed
// start joins the other way, keeping every triangle clockwise.
TEST_F(DrawPaths, AUTurnUsesTheCrossedJoins) {
  const auto path = Path<V>({{0, 0}, {20, 0}, {5, 1}});
  Record();
  RenderPathColors(DX.get(), 2, false, path.data(), 3, TZRColorArray{0xFF000001, 0xFF000002}, nullptr, 0xFF00FF00,
                   false);
  const auto d = Draws();
  ASSERT_EQ(d.size(), 2u);
  ASSERT_EQ(d[0].VertexCount(), 12u);
  // Second segment (20, 0) -> (5, 1): normal (-1, -15) scaled to length 2.
  const double len = std::sqrt(226.0), nx = -2 / len, ny = -30 / len;
  const D3DXVECTOR2 jl(0, 2), jr(0, -2);
  const D3DXVECTOR2 nl = AtY(20 - nx, -ny, -15, 1, 2);  // first left edge meets the second right edge
  const D3DXVECTOR2 nr = AtY(20 + nx, ny, -15, 1, -2);  // first right edge meets the second left edge
  const D3DXVECTOR2 el(float(5 + nx), float(1 + ny)), er(float(5 - nx), float(1 - ny));
  const D3DXVECTOR2 want[12] = {jr, nr, nl, nl, jl, jr, nl, er, el, el, nr, nl};
  const std::vector<D3DXVECTOR2> got = Positions<V>(d[0]);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << i;
  }
  for (size_t t = 0; t < 4; ++t) {
    const D3DXVECTOR2 a = got[3 * t], b = got[3 * t + 1], c = got[3 * t + 2];
    EXPECT_GT((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x), 0) << t;
  }
  // Each segment in its own colour.
  EXPECT_EQ(Colors<V>(d[0]), (std::vector<uint32_t>{0xFF000001, 0xFF000001, 0xFF000001, 0xFF000001, 0xFF000001,
                                                     0xFF000001, 0xFF000002, 0xFF000002, 0xFF000002, 0xFF000002,
                                                     0xFF000002, 0xFF000002}));
  // The outline: the start, both sides of the first piece, the crossed sides of the piece after the turn (each
  // from a join to the end on its own side), and the end.
  const D3DXVECTOR2 lines[12] = {jl, jr, jl, nl, jr, nr, nl, er, nr, el, el, er};
  const std::vector<D3DXVECTOR2> outline = Positions<V>(d[1]);
  ASSERT_EQ(outline.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(outline[i].x, lines[i].x, 1e-3) << i;
    EXPECT_NEAR(outline[i].y, lines[i].y, 1e-3) << i;
  }
}

// A turn is sharp when it is more than a right angle either way, and only then: the first piece ends on the
// crossed joins (each edge of the first segment meets the opposite edge of the next) or on the plain ones.
TEST_F(DrawPaths, EveryTurnBeyondARightAngleIsSharp) {
  const struct {
    double Degrees;
    bool Sharp;
  } turns[] = {{30, false}, {60, false}, {88, false}, {92, true},   {100, true},   {110, true},  {119, true},
               {121, true}, {150, true}, {-60, false}, {-88, false}, {-95, true}, {-115, true}, {-150, true}};
  const double w = 2;
  for (const auto &t : turns) {
    SCOPED_TRACE(t.Degrees);
    const double a = t.Degrees * M_PI / 180, dx = std::cos(a), dy = std::sin(a);
    const auto path = Path<V>({{0, 0}, {20, 0}, {float(20 + 15 * dx), float(15 * dy)}});
    Record();
    RenderPath(DX.get(), float(w), false, path.data(), 3, 1, nullptr, 0, false);
    const auto d = Draws();
    ASSERT_EQ(d.size(), 1u);
    const std::vector<D3DXVECTOR2> got = Positions<V>(d[0]);
    ASSERT_EQ(got.size(), 12u);
    // The first segment's edges are y = w (left) and y = -w (right); the second's lie w off its line.
    const double nx = -dy * w, ny = dx * w;
    const D3DXVECTOR2 nl = t.Sharp ? AtY(20 - nx, -ny, dx, dy, w) : AtY(20 + nx, ny, dx, dy, w);
    const D3DXVECTOR2 nr = t.Sharp ? AtY(20 + nx, ny, dx, dy, -w) : AtY(20 - nx, -ny, dx, dy, -w);
    EXPECT_NEAR(got[2].x, nl.x, 1e-3);
    EXPECT_NEAR(got[2].y, nl.y, 1e-3);
    EXPECT_NEAR(got[1].x, nr.x, 1e-3);
    EXPECT_NEAR(got[1].y, nr.y, 1e-3);
  }
}

TEST_F(DrawPaths, ArrowsStartAtTheFirstSegmentAndEverySegmentSixtyPixelsOn) {
  const auto path = Path<V>({{0, 20}, {30, 20}, {70, 20}, {90, 20}, {140, 20}});
  Record();
  RenderPath(DX.get(), 2, false, path.data(), 5, 0x40FF0000, nullptr, 0xFF0000FF, true);
  const auto d = Draws();
  // Band, outline, then two arrows of a triangle and its closed outline each.
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[2].Type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(d[2].PrimitiveCount, 1u);
  EXPECT_EQ(PointText(Positions<V>(d[2])), "(0,14.8) (16,20) (0,25.2)");
  EXPECT_EQ(Colors<V>(d[2]), std::vector<uint32_t>(3, 0xFFFF0000));
  EXPECT_EQ(d[3].Type, D3DPT_LINESTRIP);
  EXPECT_EQ(PointText(Positions<V>(d[3])), "(0,14.8) (16,20) (0,25.2) (0,14.8)");
  EXPECT_EQ(Colors<V>(d[3]), std::vector<uint32_t>(4, 0xFF0000FF));
  EXPECT_EQ(PointText(Positions<V>(d[4])), "(70,14.8) (86,20) (70,25.2)");

  // At the bound: a segment 59 pixels from the last arrow gets none, one 60 pixels from it does.
  const auto bound = Path<V>({{0, 20}, {59, 20}, {60, 20}, {119, 20}, {120, 20}, {140, 20}});
  Record();
  RenderPath(DX.get(), 2, false, bound.data(), 6, 0x40FF0000, nullptr, 0xFF0000FF, true);
  const auto e = Draws();
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(PointText(Positions<V>(e[2])), "(0,14.8) (16,20) (0,25.2)");
  EXPECT_EQ(PointText(Positions<V>(e[4])), "(60,14.8) (76,20) (60,25.2)");
  EXPECT_EQ(PointText(Positions<V>(e[6])), "(120,14.8) (136,20) (120,25.2)");
}

TEST_F(DrawPaths, ABandAndItsOutlineOnTheDevice) {
  const auto path = Path<V>({{10, 10}, {30, 10}});
  RenderPath(DX.get(), 3, false, path.data(), 2, 0xFF00FF00, nullptr, 0xFFFFFFFF, false);
  // Fill: x 10..30, y 7..13 by the top-left rule, pixels 10..29 x 7..12. Outline lines, each without its last
  // pixel: (10,13)-(10,7) up, (10,13)-(30,13), (10,7)-(30,7), (30,13)-(30,7) up.
  ExpectPicture([](int32_t x, int32_t y) {
    const bool outline = ((y == 7 || y == 13) && x >= 10 && x <= 29) || ((x == 10 || x == 30) && y >= 8 && y <= 13);
    if (outline) return 0xFFFFFFFFu;
    return InBox(x, y, 10, 7, 29, 12) ? 0xFF00FF00u : kBlack;
  });
}

// Rasterised corners are whole pixels; each row runs from the smallest to the largest edge crossing, both
// included. The band (5, 10)-(25, 10) of half-width 3 fills the box 5..25 x 7..13.
TEST_F(DrawPaths, ABandRasterisesIntoBinaryAndCountingImagesWithoutTheDevice) {
  const auto path = Path<V>({{5, 10}, {25, 10}});
  TZRMemImage mask;
  CreateMemImage(mask, 40, 20);
  Record();
  RenderPath(DX.get(), 3, false, path.data(), 2, 1, &mask, 1, true);
  EXPECT_TRUE(Calls().empty());
  ExpectMask(mask, [](int32_t x, int32_t y) { return InBox(x, y, 5, 7, 25, 13); });

  TZRMemImage once = CountingImage(40, 20), twice = CountingImage(40, 20);
  RenderPath(nullptr, 3, false, path.data(), 2, 1, &once, 0, false);
  RenderPath(nullptr, 3, false, path.data(), 2, 1, &twice, 0, false);
  RenderPath(nullptr, 3, false, path.data(), 2, 1, &twice, 0, false);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      EXPECT_EQ(once.GetValue(x, y, 0) > 0, InBox(x, y, 5, 7, 25, 13)) << x << "," << y;
      EXPECT_EQ(twice.GetValue(x, y, 0), 2 * once.GetValue(x, y, 0)) << x << "," << y;
    }

  // The transformed layout rasterises the same band.
  TZRMemImage maskT;
  CreateMemImage(maskT, 40, 20);
  const auto pathT = Path<VT>({{5, 10}, {25, 10}});
  RenderPath_T(nullptr, 3, false, pathT.data(), 2, 1, &maskT, 0);
  ExpectMask(maskT, [](int32_t x, int32_t y) { return InBox(x, y, 5, 7, 25, 13); });
}

// Bands reaching outside the image, even to coordinates whose products pass 32 bits, touch only the image's
// pixels; paths that are no numbers draw nothing; an image without layers takes nothing.
TEST_F(DrawPaths, RasterisingClipsToTheImageAndComputesIn64Bits) {
  struct TCase {
    const char *Name;
    D3DXVECTOR2 A, B;
    int32_t Top, Bottom; // rows filled across the whole width; none when Top > Bottom
  } cases[] = {
      {"beyond both sides", {-30, 10}, {100, 10}, 7, 13},
      {"far beyond both sides", {-1e12f, 10}, {1e12f, 10}, 7, 13},
      {"beyond top and bottom", {-30, -1e9f}, {100, -1e9f}, 1, 0},
      {"partly above", {-30, 1}, {100, 1}, 0, 4},
      {"infinite", {-INFINITY, 10}, {INFINITY, 10}, 1, 0},
      {"not a number", {NAN, 10}, {30, 10}, 1, 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRMemImage mask;
    CreateMemImage(mask, 64, 48);
    const auto path = Path<V>({c.A, c.B});
    RenderPath(nullptr, 3, false, path.data(), 2, 1, &mask, 0, false);
    ExpectMask(mask, [&](int32_t, int32_t y) { return y >= c.Top && y <= c.Bottom; });
  }
  TZRMemImage mask;
  CreateMemImage(mask, 64, 48);
  const auto wild = Path<V>({{0, 0}, {NAN, 5}, {1e38f, -1e38f}, {INFINITY, 3}, {10, 10}});
  RenderPath(nullptr, 3, true, wild.data(), 5, 1, &mask, 0, false);
  // A path meant for an image stays off the device even when the image has no layer to take it.
  TZRMemImage empty;
  const auto path = Path<V>({{5, 10}, {25, 10}});
  Record();
  RenderPath(DX.get(), 3, false, path.data(), 2, 1, &empty, 0, false);
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// ---- Arrow outlines ------------------------------------------------------------------------------------------------

TEST(ArrowOutline, BuildArrowPointsMakesTheShaftAndTheHead) {
  TZRVectorArray p(7);
  ASSERT_TRUE(BuildArrowPoints({0, 0}, {100, 0}, 10, p));
  EXPECT_EQ(PointText(p), "(0,5) (70,5) (70,15) (100,0) (70,-15) (70,-5) (0,-5)");
  // Pointing down the screen, the head keeps its proportions.
  ASSERT_TRUE(BuildArrowPoints({10, 10}, {10, 50}, 4, p));
  EXPECT_EQ(PointText(p), "(8,10) (8,38) (4,38) (10,50) (16,38) (12,38) (12,10)");

  TZRVectorArray six(6, D3DXVECTOR2(1, 1));
  EXPECT_FALSE(BuildArrowPoints({0, 0}, {100, 0}, 10, six));
  EXPECT_EQ(PointText(six), "(1,1) (1,1) (1,1) (1,1) (1,1) (1,1)");
  TZRVectorArray q(7, D3DXVECTOR2(1, 1));
  EXPECT_FALSE(BuildArrowPoints({0, 0}, {0.0005f, 0}, 10, q));
  EXPECT_EQ(q[0].x, 1.0f);
}

// In the box (0, 0)-(100, 10), an arrow from (100, 5) to (0, 5): the shaft a quarter of the box height from the
// middle, the head base 0.7 of the way from the box's right side.
TEST(ArrowOutline, BuildArrowPointsInRectFitsTheOutlineIntoTheBox) {
  const std::array<D3DXVECTOR2, 4> box = {D3DXVECTOR2(0, 0), D3DXVECTOR2(0, 10), D3DXVECTOR2(100, 10),
                                          D3DXVECTOR2(100, 0)};
  TZRVectorArray p(8, D3DXVECTOR2(-1, -1));
  ASSERT_TRUE(BuildArrowPointsInRect(box, {100, 5}, {0, 5}, p));
  const float want[7][2] = {{100, 2.5f}, {30, 2.5f}, {30, 0}, {-1, -1}, {30, 10}, {30, 7.5f}, {100, 7.5f}};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(p[i].x, want[i][0], 1e-4) << i;
    EXPECT_NEAR(p[i].y, want[i][1], 1e-4) << i;
  }
  // An arrow along the box's head base line: both construction lines run parallel to it, so points 1 and 5
  // keep their values and the result is false.
  TZRVectorArray q(7, D3DXVECTOR2(-1, -1));
  EXPECT_FALSE(BuildArrowPointsInRect(box, {100, 5}, {100, 40}, q));
  EXPECT_EQ(q[1].x, -1.0f);
  EXPECT_EQ(q[5].x, -1.0f);
  TZRVectorArray shortArray(6);
  EXPECT_FALSE(BuildArrowPointsInRect(box, {100, 5}, {0, 5}, shortArray));
}

// A band rasterised while memory runs out: its working blocks are taken before the image is touched, so a
// path that cannot have them raises and leaves every count as it was; one that can adds its whole band. The
// same path drawn again, after a longer one and one with a border (whose blocks the thread keeps), adds the
// same counts again.
TEST_F(DrawPaths, ARasterisedBandIsWholeOrNotThere) {
  const auto path = Path<V>({{2, 2}, {20, 4}, {30, 20}, {10, 28}, {4, 12}});
  TZRMemImage once = CountingImage(32, 32);
  RenderPath(nullptr, 2, true, path.data(), 5, 1, &once, 0, false);
  ASSERT_GT(once.GetMaxValue(0), 0u);
  // Each run on a thread of its own: the working blocks a thread keeps would otherwise be there already.
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    TZRMemImage image = CountingImage(32, 32);
    bool raised = false, hit = false;
    std::thread run([&] {
      // The thread's blocks made first, for a two-point path (a thread's first block cannot be registered
      // for its end without memory, which stops the C library); the five-point path grows them.
      TZRMemImage warm = CountingImage(4, 4);
      const auto two = Path<V>({{0, 0}, {1, 1}});
      RenderPath(nullptr, 1, false, two.data(), 2, 1, &warm, 0, false);
      test_support::TFailNthAllocation f(n);
      try {
        RenderPath(nullptr, 2, true, path.data(), 5, 1, &image, 0, false);
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    });
    run.join();
    int wrong = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) wrong += image.GetValue(x, y, 0) != (raised ? 0u : once.GetValue(x, y, 0));
    EXPECT_EQ(wrong, 0) << "allocation " << n << (raised ? ", raised" : "");
    return hit;
  });
  EXPECT_GT(failures, 0u);
  std::vector<V> longer;
  for (int i = 0; i < 40; ++i) longer.push_back(Path<V>({{float(i), float(i % 7)}})[0]);
  TZRMemImage twice = CountingImage(32, 32);
  RenderPath(nullptr, 2, true, path.data(), 5, 1, &twice, 0, false);
  RenderPathColors(DX.get(), 3, true, longer.data(), 40, TZRColorArray{1, 2}, nullptr, 0xFF00FF00, true);
  RenderPath(nullptr, 2, true, path.data(), 5, 1, &twice, 0, false);
  int wrong = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) wrong += twice.GetValue(x, y, 0) != 2 * once.GetValue(x, y, 0);
  EXPECT_EQ(wrong, 0);
}

// The same path gives the same band, outline, arrows and rasterised counts twice and four times in a row and
// after every other kind of path drawn between on the thread (whose working blocks are reused): longer and
// shorter ones, smoothed or not, with and without a border, in the other layout, into an image, one with no
// number in it, one too short to draw and one that ran out of memory half way.
TEST_F(DrawPaths, TheSamePathDrawsTheSameWhateverCameBetween) {
  const auto path = Path<V>({{2, 2}, {20, 4}, {30, 20}, {10, 28}, {4, 12}, {40, 40}});
  const auto pathT = Path<VT>({{2, 2}, {20, 4}, {30, 20}, {10, 28}, {4, 12}, {40, 40}});
  const TZRColorArray colors = {0xFF000001, 0xFF000002, 0xFF000003};
  struct TDrawn {
    std::vector<std::string> Calls;
    std::vector<std::vector<uint8_t>> Vertices;
    std::vector<uint32_t> Counts;
    bool operator==(const TDrawn &) const = default;
  };
  auto describe = [&] {
    TDrawn d;
    Record();
    RenderPathColors(DX.get(), 3, true, path.data(), 6, colors, nullptr, 0xFF00FF00, true);
    RenderPathColors_T(DX.get(), 3, true, pathT.data(), 6, colors, nullptr, 0xFF00FF00);
    d.Calls = Calls();
    for (const SoftD3D9::TRecordedDraw &r : Draws()) d.Vertices.push_back(r.Vertices);
    TZRMemImage counts = CountingImage(48, 48);
    RenderPath(nullptr, 3, true, path.data(), 6, 1, &counts, 0, false);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 48; ++x) d.Counts.push_back(counts.GetValue(x, y, 0));
    return d;
  };
  const TDrawn first = describe();
  ASSERT_EQ(first.Vertices.size(), 6u) << "band, outline and an arrow; band and outline in the other layout";

  std::vector<V> longer;
  for (int i = 0; i < 60; ++i) longer.push_back(Path<V>({{float(i), float((i * 7) % 13)}})[0]);
  const auto shorter = Path<V>({{5, 5}, {9, 9}});
  const auto nan = Path<V>({{5, 5}, {NAN, 9}, {20, 20}, {30, 5}});
  struct TEdit {
    const char *Name;
    std::function<void()> Do;
  } edits[] = {
      {"nothing", [] {}},
      {"a longer smoothed path with a border",
       [&] { RenderPathColors(DX.get(), 5, true, longer.data(), 60, colors, nullptr, 0xFF0000FF, true); }},
      {"a shorter one without a border", [&] { RenderPath(DX.get(), 1, false, shorter.data(), 2, 1, nullptr, 0, false); }},
      {"the transformed layout", [&] { RenderPath_T(DX.get(), 9, true, pathT.data(), 4, 7, nullptr, 3); }},
      {"into a binary image", [&] {
         TZRMemImage mask;
         CreateMemImage(mask, 16, 16);
         RenderPathColors(nullptr, 2, true, longer.data(), 60, colors, &mask, 0, false);
       }},
      {"a path with no number in it", [&] { RenderPath(DX.get(), 3, true, nan.data(), 4, 1, nullptr, 1, true); }},
      {"a path of one point", [&] { RenderPath(DX.get(), 3, true, path.data(), 1, 1, nullptr, 1, true); }},
      {"a path that ran out of memory", [&] {
         test_support::TFailNthAllocation f(2);
         try {
           RenderPathColors(DX.get(), 5, true, longer.data(), 60, colors, nullptr, 0xFF0000FF, true);
         } catch (const std::bad_alloc &) {
         }
         EXPECT_TRUE(f.Hit());
       }},
  };
  for (const TEdit &e : edits) {
    SCOPED_TRACE(e.Name);
    e.Do();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(describe() == first) << "call " << i;
  }
}

} // namespace draw_paths_test
