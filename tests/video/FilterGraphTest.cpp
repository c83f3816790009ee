// The filter graph: the turns between rotations, the filters built for a configuration, rebuilding and freeing,
// failed builds, and the deinterlacer answering the frame it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/AllocFailure.h"
#include "tests/video/VideoTestUtil.h"
#include "video/ZRAVFilterGraph.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace filter_graph_test {
using namespace videotest;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

using TGraph = TZRAVFilterGraph;

// A frame of one grey level in every luma sample.
AVFrame *FlatFrame(int AWidth, int AHeight, uint8_t ALuma, int AFormat = AV_PIX_FMT_YUV420P) {
  AVFrame *f = av_frame_alloc();
  f->width = AWidth;
  f->height = AHeight;
  f->format = AFormat;
  av_frame_get_buffer(f, 0);
  for (int r = 0; r < AHeight; ++r) memset(f->data[0] + ptrdiff_t(r) * f->linesize[0], ALuma, size_t(AWidth));
  if (AFormat == AV_PIX_FMT_YUV420P)
    for (int p = 1; p < 3; ++p)
      for (int r = 0; r < (AHeight + 1) / 2; ++r)
        memset(f->data[p] + ptrdiff_t(r) * f->linesize[p], 128, size_t((AWidth + 1) / 2));
  return f;
}

} // namespace

TEST(FilterGraph, TurnsBetweenRotations) {
  struct Case {
    TZRRotationType From, To;
    TGraph::TRotationType Turn;
  } cases[] = {
      {rt90, rt0, TGraph::rtTurnLeft},   {rt270, rt90, TGraph::rtTurn180}, {rt0, rt90, TGraph::rtTurnRight},
      {rt0, rt270, TGraph::rtTurnLeft},  {rt180, rt90, TGraph::rtTurnLeft}, {rt270, rt0, TGraph::rtTurnRight},
      // A value beside the four turns counts as rt0.
      {TZRRotationType(4), rt90, TGraph::rtTurnRight}, {rt90, TZRRotationType(255), TGraph::rtTurnLeft},
      {TZRRotationType(7), TZRRotationType(5), TGraph::rtNone},
  };
  for (const Case &c : cases) {
    TGraph graph;
    graph.SetRotationFilter(c.From, c.To);
    EXPECT_EQ(graph.BuildConfig().RotationType, c.Turn) << int(c.From) << "->" << int(c.To);
  }
  // Equal rotations leave the wanted turn as it was.
  TGraph graph;
  graph.SetRotationFilter(rt90);
  graph.SetRotationFilter(rt180, rt180);
  EXPECT_EQ(graph.BuildConfig().RotationType, TGraph::rtTurnRight);
  EXPECT_FALSE(TGraph::RotateImageTo(PatternImage(zrpfYV12, 8, 8), rt90, rt90));
  // A single rotation beside the four turns wants no turn, whatever was wanted before.
  for (int value : {4, 128, 255}) {
    graph.SetRotationFilter(rt90);
    graph.SetRotationFilter(TZRRotationType(value));
    EXPECT_EQ(graph.BuildConfig().RotationType, TGraph::rtNone) << value;
  }
}

TEST(FilterGraph, BuildsTheWantedFiltersAndFreesThemWhenNoneIsWanted) {
  TGraph graph;
  EXPECT_FALSE(graph.NeedToProcess());
  AVFrame *in = FlatFrame(64, 32, 50);
  AVFrame *out = nullptr;
  EXPECT_FALSE(graph.Process(nullptr, in, out));
  EXPECT_FALSE(graph.HasGraph());

  graph.SetDeinterlaceFilter(true);
  ASSERT_TRUE(graph.Process(nullptr, in, out));
  EXPECT_EQ(graph.FilterNames(), (std::vector<std::string>{"buffer", "yadif", "buffersink"}));
  av_frame_free(&out);

  graph.SetRotationFilter(rt180);
  ASSERT_TRUE(graph.Process(nullptr, in, out));
  EXPECT_EQ(graph.FilterNames(), (std::vector<std::string>{"buffer", "yadif", "vflip", "hflip", "buffersink"}));
  av_frame_free(&out);

  graph.SetDeinterlaceFilter(false);
  graph.SetRotationFilter(rt0);
  EXPECT_FALSE(graph.Process(nullptr, in, out));
  EXPECT_FALSE(graph.HasGraph());
  EXPECT_TRUE(graph.CurrentConfig().IsEmpty());
  av_frame_free(&in);
}

TEST(FilterGraph, QuarterTurnKeepsThePixelFormat) {
  for (int format : {int(AV_PIX_FMT_YUV420P), int(AV_PIX_FMT_BGRA)}) {
    TGraph graph;
    graph.SetRotationFilter(rt90);
    AVFrame *in = FlatFrame(1280, 720, 77, format);
    AVFrame *out = nullptr;
    ASSERT_TRUE(graph.Process(nullptr, in, out)) << format;
    EXPECT_EQ(out->width, 720);
    EXPECT_EQ(out->height, 1280);
    EXPECT_EQ(out->format, format);
    av_frame_free(&out);
    av_frame_free(&in);
  }
}

TEST(FilterGraph, AFailedBuildIsReportedAndNotRetriedUntilTheWishChanges) {
  TDebugLog log;
  TGraph graph;
  graph.SetRotationFilter(rt90);
  // With automatic conversion off the turn takes no packed 4:2:2 pictures.
  AVFrame *packed = FlatFrame(32, 16, 10, AV_PIX_FMT_YUYV422);
  AVFrame *out = nullptr;
  EXPECT_FALSE(graph.Process(nullptr, packed, out));
  EXPECT_TRUE(graph.InitFailed());
  EXPECT_TRUE(log.Contains("Cannot config graph."));
  // A planar frame alone does not bring a rebuild ...
  AVFrame *planar = FlatFrame(32, 16, 10);
  EXPECT_FALSE(graph.Process(nullptr, planar, out));
  // ... a change of the wanted filters does.
  graph.SetRotationFilter(rt270);
  EXPECT_TRUE(graph.Process(nullptr, planar, out));
  EXPECT_FALSE(graph.InitFailed());
  av_frame_free(&out);
  av_frame_free(&planar);
  av_frame_free(&packed);

  // The image form turns a picture into a new image and leaves a packed one alone.
  ZRPtr<IZRImage> turned = TGraph::RotateImageTo(PatternImage(zrpfYV12, 16, 8, 3), rt0, rt270);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->GetWidth(), 8);
  EXPECT_EQ(turned->GetRotateType(), rt270);
  EXPECT_FALSE(TGraph::RotateImageTo(PatternImage(zrpfYUY2, 16, 8, 3), rt0, rt90));
}

TEST(FilterGraph, TheDeinterlacerAnswersTheFrameItWasGiven) {
  // Flat frames of distinct levels: the deinterlacer keeps one field of the frame as it is, so at least half
  // of the answer's samples show which frame it was made from.
  TGraph graph;
  graph.SetDeinterlaceFilter(true);
  for (uint8_t level : {20, 90, 160, 230, 40}) {
    AVFrame *in = FlatFrame(32, 16, level);
    in->pts = 1000 + level; // the caller's own time stamp comes back with the answer
    AVFrame *out = nullptr;
    ASSERT_TRUE(graph.Process(nullptr, in, out));
    EXPECT_EQ(out->pts, in->pts);
    int same = 0;
    for (int r = 0; r < out->height; ++r)
      for (int c = 0; c < out->width; ++c) same += out->data[0][r * out->linesize[0] + c] == level;
    EXPECT_GE(same, out->width * out->height / 2) << int(level);
    av_frame_free(&out);
    av_frame_free(&in);
  }
}

TEST(FilterGraph, AFrameOfAnotherSizeOrLayoutGetsAGraphOfItsOwn) {
  // A stream may change its picture size between key frames; a graph built for the old size would turn
  // the new frame as if it had the old size, reading outside a smaller picture.
  TGraph graph;
  graph.SetRotationFilter(rt90);
  struct Case {
    int Width, Height, Format;
  } cases[] = {{64, 48, AV_PIX_FMT_YUV420P},
               {32, 16, AV_PIX_FMT_YUV420P},
               {96, 64, AV_PIX_FMT_YUV420P},
               {32, 16, AV_PIX_FMT_BGRA},
               {32, 16, AV_PIX_FMT_YUV420P}};
  for (const Case &c : cases) {
    AVFrame *in = FlatFrame(c.Width, c.Height, 60, c.Format);
    AVFrame *out = nullptr;
    ASSERT_TRUE(graph.Process(nullptr, in, out)) << c.Width << "x" << c.Height;
    EXPECT_EQ(out->width, c.Height) << c.Width << "x" << c.Height;
    EXPECT_EQ(out->height, c.Width) << c.Width << "x" << c.Height;
    EXPECT_EQ(out->format, c.Format) << c.Width << "x" << c.Height;
    av_frame_free(&out);
    av_frame_free(&in);
  }
}

TEST(FilterGraph, ABuildThatCannotAllocateEndsAsAFailedBuildOrIsTriedAgain) {
  // A build that meets a failed allocation ends without a graph: when the failure reached ffmpeg, as any
  // failed build (not retried until the wish changes); when it raised, with nothing marked, so the next frame
  // builds anew. A deinterlacer that cannot be made is left out; a turn never is, so a picture the graph
  // gives has the turn asked for. Each run starts from a graph of another wish, which the build replaces.
  AVFrame *in = FlatFrame(32, 16, 70);
  for (int c = 0; c < 32 * 16; ++c) in->data[0][(c / 32) * in->linesize[0] + c % 32] = uint8_t(c * 7);
  struct Wish {
    TZRRotationType Rotation;
    std::vector<std::string> Turn;
  } wishes[] = {{rt90, {"transpose"}}, {rt180, {"vflip", "hflip"}}, {rt0, {}}};
  for (const Wish &w : wishes) {
    SCOPED_TRACE(int(w.Rotation));
    // The picture of each graph the build may end with: the whole wish, and the turn alone.
    auto reference = [&](bool ADeinterlace) {
      TGraph graph;
      graph.SetDeinterlaceFilter(ADeinterlace);
      graph.SetRotationFilter(w.Rotation);
      AVFrame *out = nullptr;
      EXPECT_TRUE(graph.Process(nullptr, in, out));
      Bytes luma;
      for (int r = 0; r < out->height; ++r)
        luma.insert(luma.end(), out->data[0] + r * out->linesize[0], out->data[0] + r * out->linesize[0] + out->width);
      av_frame_free(&out);
      return luma;
    };
    const Bytes whole = reference(true), turnOnly = w.Turn.empty() ? Bytes() : reference(false);
    auto lumaOf = [](const AVFrame *AOut) {
      Bytes luma;
      for (int r = 0; r < AOut->height; ++r)
        luma.insert(luma.end(), AOut->data[0] + r * AOut->linesize[0], AOut->data[0] + r * AOut->linesize[0] + AOut->width);
      return luma;
    };
    std::vector<std::string> all = {"buffer", "yadif"};
    all.insert(all.end(), w.Turn.begin(), w.Turn.end());
    all.push_back("buffersink");
    uint64_t raisedRuns = 0, failedBuilds = 0, leftOut = 0;
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
      TDebugLog log;
      TGraph graph;
      graph.SetRotationFilter(rt270);
      AVFrame *out = nullptr;
      EXPECT_TRUE(graph.Process(nullptr, in, out));
      av_frame_free(&out);
      graph.SetDeinterlaceFilter(true);
      graph.SetRotationFilter(w.Rotation);
      bool ok = false, raised = false, hit = false;
      {
        TFailNthAllocation f(n);
        try {
          ok = graph.Process(nullptr, in, out);
        } catch (const std::bad_alloc &) {
          raised = true;
        }
        hit = f.Hit();
      }
      if (ok) {
        const std::vector<std::string> names = graph.FilterNames();
        const bool deinterlaced = std::find(names.begin(), names.end(), "yadif") != names.end();
        // A graph that gives a picture applies a filter: with no turn wished, the deinterlacer is there.
        if (w.Turn.empty()) EXPECT_TRUE(deinterlaced) << n;
        if (deinterlaced || !w.Turn.empty()) EXPECT_EQ(lumaOf(out), deinterlaced ? whole : turnOnly) << n;
        if (!deinterlaced) ++leftOut;
        else EXPECT_EQ(names, all) << n;
      } else {
        EXPECT_EQ(out, nullptr) << n;
        EXPECT_FALSE(graph.HasGraph()) << n;
        EXPECT_TRUE(graph.FilterNames().empty()) << n;
      }
      if (raised) {
        ++raisedRuns;
        EXPECT_FALSE(graph.InitFailed()) << n;
        EXPECT_TRUE(graph.Process(nullptr, in, out)) << n;
        EXPECT_EQ(graph.FilterNames(), all) << n;
      } else if (!ok) {
        ++failedBuilds;
        EXPECT_TRUE(graph.InitFailed()) << n;
        EXPECT_FALSE(graph.Process(nullptr, in, out)) << n;
      }
      av_frame_free(&out);
      return hit;
    });
    EXPECT_GT(raisedRuns, 0u);
    // Without a sanitizer ffmpeg's own allocations fail too, and some of those fail the build.
    if (test_support::alloc_failure::FailsMalloc()) EXPECT_GT(failures, raisedRuns);
  }
  av_frame_free(&in);

  // The image form: a turned picture or none, never the source's pixels under the new tag; the source keeps
  // its pixels and its tag.
  ZRPtr<IZRImage> source = PatternImage(zrpfYV12, 16, 8, 5);
  const Bytes pixels = PackedPlanes(source);
  const Bytes turned = PackedPlanes(TGraph::RotateImageTo(source, rt0, rt90));
  ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRImage> result;
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        result = TGraph::RotateImageTo(source, rt0, rt90);
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    if (result) {
      EXPECT_EQ(result->GetRotateType(), rt90) << n;
      EXPECT_EQ(PackedPlanes(result), turned) << n;
    }
    EXPECT_EQ(PackedPlanes(source), pixels) << n;
    EXPECT_EQ(source->GetRotateType(), rt0) << n;
    return hit;
  });
}

TEST(FilterGraph, EveryCallInEveryState) {
  // The graph's states: no wish (before it is configured), a wish not built yet, built, rebuilt after a frame
  // of another size, a failed build, and closed (the wish emptied and the graph freed at the next frame). Each
  // call is made twice in a row; a row gives what the call answers and the graph it leaves.
  enum TState { NoWish, Wished, Built, Resized, Failed, Closed };
  const char *stateNames[] = {"no wish", "wished", "built", "rebuilt for another size", "failed", "closed"};
  AVFrame *planar = FlatFrame(32, 16, 40);
  AVFrame *other = FlatFrame(64, 48, 80);
  AVFrame *packed = FlatFrame(32, 16, 40, AV_PIX_FMT_YUYV422);
  const std::vector<std::string> turn = {"buffer", "transpose", "buffersink"}, none;
  auto enter = [&](TGraph &AGraph, TState AState) {
    AVFrame *out = nullptr;
    if (AState != NoWish) AGraph.SetRotationFilter(rt90);
    if (AState == Built || AState == Resized || AState == Closed) EXPECT_TRUE(AGraph.Process(nullptr, other, out));
    av_frame_free(&out);
    if (AState == Resized) EXPECT_TRUE(AGraph.Process(nullptr, planar, out));
    av_frame_free(&out);
    if (AState == Failed) EXPECT_FALSE(AGraph.Process(nullptr, packed, out));
    if (AState == Closed) {
      AGraph.SetRotationFilter(rt0);
      EXPECT_FALSE(AGraph.Process(nullptr, planar, out));
      AGraph.SetRotationFilter(rt90);
    }
  };
  // A call, and what it answers: a picture's sides, "none" for no picture.
  using TCall = std::function<std::string(TGraph &)>;
  auto frame = [](const AVFrame *AFrame) -> TCall {
    return [AFrame](TGraph &AGraph) {
      AVFrame *out = nullptr;
      if (!AGraph.Process(nullptr, AFrame, out)) return std::string("none");
      const std::string sides = std::to_string(out->width) + "x" + std::to_string(out->height);
      av_frame_free(&out);
      return sides;
    };
  };
  const TCall deinterlaceToo = [&](TGraph &AGraph) {
    AGraph.SetDeinterlaceFilter(true);
    return frame(planar)(AGraph);
  };
  const TCall emptyWish = [&](TGraph &AGraph) {
    AGraph.SetRotationFilter(rt0);
    return frame(planar)(AGraph);
  };
  const TCall turnAnImage = [&](TGraph &) {
    ZRPtr<IZRImage> turned = TGraph::RotateImageTo(PatternImage(zrpfYV12, 32, 16), rt0, rt90);
    return turned ? std::to_string(turned->GetWidth()) + "x" + std::to_string(turned->GetHeight()) : "none";
  };
  const TCall needed = [](TGraph &AGraph) { return std::string(AGraph.NeedToProcess() ? "needed" : "not needed"); };
  struct Row {
    TState State;
    const char *Call;
    TCall Run;
    std::string Answer;
    bool Graph, InitFailed;
    std::vector<std::string> Filters;
  } rows[] = {
      {NoWish, "frame", frame(planar), "none", false, false, none},
      {NoWish, "need", needed, "not needed", false, false, none},
      {NoWish, "image", turnAnImage, "16x32", false, false, none},
      {Wished, "need", needed, "needed", false, false, none},
      {Wished, "frame", frame(planar), "16x32", true, false, turn},
      {Wished, "refused layout", frame(packed), "none", false, true, none},
      {Built, "frame of the built size", frame(other), "48x64", true, false, turn},
      {Built, "frame of another size", frame(planar), "16x32", true, false, turn},
      {Built, "refused layout", frame(packed), "none", false, true, none},
      {Built, "deinterlacer too", deinterlaceToo, "16x32", true, false, {"buffer", "yadif", "transpose", "buffersink"}},
      {Built, "empty wish", emptyWish, "none", false, false, none},
      {Built, "image", turnAnImage, "16x32", true, false, turn},
      {Resized, "frame of the first size", frame(other), "48x64", true, false, turn},
      {Resized, "frame", frame(planar), "16x32", true, false, turn},
      {Failed, "frame", frame(planar), "none", false, true, none},
      {Failed, "refused layout", frame(packed), "none", false, true, none},
      {Failed, "deinterlacer too", deinterlaceToo, "16x32", true, false, {"buffer", "yadif", "transpose", "buffersink"}},
      {Failed, "empty wish", emptyWish, "none", false, true, none},
      {Closed, "need", needed, "needed", false, false, none},
      {Closed, "frame", frame(planar), "16x32", true, false, turn},
      {Closed, "empty wish", emptyWish, "none", false, false, none},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(stateNames[r.State]) + ", " + r.Call);
    TGraph graph;
    enter(graph, r.State);
    for (int time = 0; time < 2; ++time) {
      EXPECT_EQ(r.Run(graph), r.Answer) << time;
      EXPECT_EQ(graph.HasGraph(), r.Graph) << time;
      EXPECT_EQ(graph.InitFailed(), r.InitFailed) << time;
      EXPECT_EQ(graph.FilterNames(), r.Filters) << time;
    }
  }
  av_frame_free(&packed);
  av_frame_free(&other);
  av_frame_free(&planar);
}

TEST(FilterGraph, FrameSidesAndLayoutsAtTheBoundaries) {
  // Frames at the smallest sides, of odd sides, without pixels, and in each layout the decoders hand over:
  // a turn swaps the sides of any picture it takes; a layout it refuses, or a frame without pixels, gives no
  // picture and nothing else. The deinterlacer needs three rows.
  struct Case {
    int W, H, Format;
    bool Pixels;
    const char *Turned, *HalfTurned, *Deinterlaced; // sides out, or "none"
  } cases[] = {
      {0, 0, AV_PIX_FMT_YUV420P, false, "none", "none", "none"},
      {4, 4, AV_PIX_FMT_YUV420P, false, "none", "none", "none"},
      {1, 1, AV_PIX_FMT_YUV420P, true, "1x1", "1x1", "none"},
      {1, 2, AV_PIX_FMT_YUV420P, true, "2x1", "1x2", "none"},
      {3, 5, AV_PIX_FMT_YUV420P, true, "5x3", "3x5", "3x5"},
      {33, 17, AV_PIX_FMT_YUV420P, true, "17x33", "33x17", "33x17"},
      {8, 8, AV_PIX_FMT_GRAY8, true, "8x8", "8x8", "8x8"},
      {6, 4, AV_PIX_FMT_BGRA, true, "4x6", "6x4", "none"},
      {6, 4, AV_PIX_FMT_NV12, true, "4x6", "6x4", "none"},
      {6, 4, AV_PIX_FMT_YUYV422, true, "none", "none", "none"},
      {6, 4, AV_PIX_FMT_UYVY422, true, "none", "none", "none"},
  };
  auto run = [](const AVFrame *AIn, bool ADeinterlace, TZRRotationType ARotation) {
    TGraph graph;
    graph.SetDeinterlaceFilter(ADeinterlace);
    graph.SetRotationFilter(ARotation);
    AVFrame *out = nullptr;
    std::string sides = "none";
    if (graph.Process(nullptr, AIn, out)) {
      sides = std::to_string(out->width) + "x" + std::to_string(out->height);
      EXPECT_EQ(out->format, AIn->format);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    av_frame_free(&out);
    return sides;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " " << av_get_pix_fmt_name(AVPixelFormat(c.Format))
                                      << (c.Pixels ? "" : " without pixels"));
    AVFrame *in = av_frame_alloc();
    in->width = c.W;
    in->height = c.H;
    in->format = c.Format;
    if (c.Pixels) ASSERT_EQ(av_frame_get_buffer(in, 0), 0);
    EXPECT_EQ(run(in, false, rt90), c.Turned);
    EXPECT_EQ(run(in, false, rt270), c.Turned);
    EXPECT_EQ(run(in, false, rt180), c.HalfTurned);
    EXPECT_EQ(run(in, true, rt0), c.Deinterlaced);
    av_frame_free(&in);
  }
}

TEST(FilterGraph, TheSameFrameGivesTheSamePictureAfterEveryEdit) {
  // What the graph keeps between calls (the built filters, the deinterlacer's fields, the frame tags) never
  // shows in a picture: the same frame gives the same picture twice and four times in a row, and again after
  // each kind of edit: another wish and back, a frame of another size, and the wish emptied and set again.
  AVFrame *in = FlatFrame(32, 16, 0);
  for (int c = 0; c < 32 * 16; ++c) in->data[0][(c / 32) * in->linesize[0] + c % 32] = uint8_t(c * 5);
  AVFrame *other = FlatFrame(48, 24, 90);
  auto luma = [](TGraph &AGraph, const AVFrame *AIn) {
    AVFrame *out = nullptr;
    Bytes bytes;
    if (AGraph.Process(nullptr, AIn, out))
      for (int r = 0; r < out->height; ++r)
        bytes.insert(bytes.end(), out->data[0] + r * out->linesize[0], out->data[0] + r * out->linesize[0] + out->width);
    av_frame_free(&out);
    return bytes;
  };
  for (bool deinterlace : {false, true})
    for (TZRRotationType rotation : {rt0, rt90, rt180, rt270}) {
      if (!deinterlace && rotation == rt0) continue;
      SCOPED_TRACE(::testing::Message() << deinterlace << " " << int(rotation));
      auto wish = [&](TGraph &AGraph) {
        AGraph.SetDeinterlaceFilter(deinterlace);
        AGraph.SetRotationFilter(rotation);
      };
      TGraph graph;
      wish(graph);
      const Bytes first = luma(graph, in);
      ASSERT_FALSE(first.empty());
      for (int i = 0; i < 3; ++i) EXPECT_EQ(luma(graph, in), first) << "call " << i + 2;
      const std::function<void(TGraph &)> edits[] = {
          [&](TGraph &AGraph) {
            AGraph.SetDeinterlaceFilter(!deinterlace);
            AGraph.SetRotationFilter(rotation == rt90 ? rt270 : rt90);
            luma(AGraph, in);
            wish(AGraph);
          },
          [&](TGraph &AGraph) { luma(AGraph, other); },
          [&](TGraph &AGraph) {
            AGraph.SetDeinterlaceFilter(false);
            AGraph.SetRotationFilter(rt0);
            luma(AGraph, in);
            wish(AGraph);
          },
      };
      for (size_t e = 0; e < std::size(edits); ++e) {
        edits[e](graph);
        EXPECT_EQ(luma(graph, in), first) << "after edit " << e;
        EXPECT_EQ(luma(graph, in), first) << "after edit " << e << ", again";
      }
    }
  av_frame_free(&other);
  av_frame_free(&in);
}

} // namespace filter_graph_test
