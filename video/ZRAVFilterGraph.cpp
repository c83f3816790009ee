#include "video/ZRAVFilterGraph.h"

#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"
#include "video/ZRAVCodec.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

namespace {

constexpr const char *ColorSpaceArgs =
    "range=mpeg:primaries=bt470bg:trc=smpte170m:space=bt470bg:irange=jpeg:iprimaries=bt709:itrc=bt709:"
    "ispace=bt709:fast=1";

// The transpose filter's directions.
constexpr int64_t TransposeClockwise = 1;
constexpr int64_t TransposeCounterClockwise = 2;

// A deinterlacer answers one picture per call once it is fed the frame a second time; more tries than that
// mean the graph gives nothing for this frame.
constexpr int MaxFeeds = 3;

} // namespace

TZRAVFilterGraph::~TZRAVFilterGraph() { FreeGraph(); }

void TZRAVFilterGraph::SetRotationFilter(TZRRotationType ARotation) {
  switch (ARotation) {
  case rt0: FBuildConfig.RotationType = rtNone; break;
  case rt90: FBuildConfig.RotationType = rtTurnRight; break;
  case rt180: FBuildConfig.RotationType = rtTurn180; break;
  case rt270: FBuildConfig.RotationType = rtTurnLeft; break;
  default: FBuildConfig.RotationType = rtNone; break; // no turn of its own, and none left from before
  }
}

void TZRAVFilterGraph::SetRotationFilter(TZRRotationType ASrcRotation, TZRRotationType ADstRotation) {
  switch ((int(KnownRotation(ADstRotation)) - int(KnownRotation(ASrcRotation)) + 4) % 4) {
  case 1: FBuildConfig.RotationType = rtTurnRight; break;
  case 2: FBuildConfig.RotationType = rtTurn180; break;
  case 3: FBuildConfig.RotationType = rtTurnLeft; break;
  default: break;
  }
}

void TZRAVFilterGraph::FreeGraph() {
  FFilters.clear();
  if (FGraph != nullptr) avfilter_graph_free(&FGraph);
  FCurrentConfig = TConfig{};
}

std::vector<std::string> TZRAVFilterGraph::FilterNames() const {
  std::vector<std::string> names;
  for (AVFilterContext *f : FFilters) names.emplace_back(f->filter->name);
  return names;
}

bool TZRAVFilterGraph::Build(const AVFrame *AInFrame) {
  try {
    return BuildChain(AInFrame);
  } catch (...) {
    // An allocation of ours failed: no half-built graph stays, and nothing marks the build as failed, so the
    // next frame builds anew.
    FreeGraph();
    throw;
  }
}

bool TZRAVFilterGraph::BuildChain(const AVFrame *AInFrame) {
  FreeGraph();
  ZRAVCodec::Init();
  FGraph = avfilter_graph_alloc();
  if (FGraph == nullptr) return false;
  av_opt_set_int(FGraph, "threads", 1, AV_OPT_SEARCH_CHILDREN);

  auto add = [this](const char *AName, const char *AArgs) -> AVFilterContext * {
    AVFilterContext *ctx = nullptr;
    const AVFilter *filter = avfilter_get_by_name(AName);
    if (filter == nullptr || avfilter_graph_create_filter(&ctx, filter, AName, AArgs, nullptr, FGraph) < 0 ||
        ctx == nullptr) {
      DebugWrite(Format("[ZRAVFilterFraph] Cannot create filter with name: %s", AName));
      return nullptr;
    }
    FFilters.push_back(ctx);
    return ctx;
  };

  // The transpose as it was made: ffmpeg makes a filter whose argument list it cannot allocate with its
  // defaults (a mirrored turn), so the direction is read back.
  auto addTranspose = [&](const char *AArgs, int64_t ADirection) {
    AVFilterContext *ctx = add("transpose", AArgs);
    int64_t direction = -1;
    if (ctx != nullptr &&
        (av_opt_get_int(ctx, "dir", AV_OPT_SEARCH_CHILDREN, &direction) < 0 || direction != ADirection)) {
      DebugWrite(Format("[ZRAVFilterFraph] Cannot create filter with name: %s", "transpose"));
      FFilters.pop_back();
      return false;
    }
    return ctx != nullptr;
  };

  bool ok = false;
  do {
    const std::string sourceArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                                          AInFrame->width, AInFrame->height, AInFrame->format, 1, 1, 1, 1);
    if (add("buffer", sourceArgs.c_str()) == nullptr) break;
    if (FBuildConfig.Deinterlace) add("yadif", "0:-1:0");
    // A filter that cannot be made is left out, but a turn is made whole or not at all: callers tag a picture
    // the graph gave with the turn they asked for, and the privacy zones follow that tag.
    bool turnMade = true;
    switch (FBuildConfig.RotationType) {
    case rtTurnLeft: turnMade = addTranspose("cclock", TransposeCounterClockwise); break;
    case rtTurnRight: turnMade = addTranspose("clock", TransposeClockwise); break;
    case rtTurn180:
      turnMade = add("vflip", nullptr) != nullptr;
      turnMade = add("hflip", nullptr) != nullptr && turnMade;
      break;
    case rtNone: break;
    }
    if (!turnMade) break;
    if (FBuildConfig.ColorSpace) add("colorspace", ColorSpaceArgs);
    if (FFilters.size() < 2) {
      DebugWrite("Filter(s) not created.");
      break;
    }
    AVFilterContext *sink = add("buffersink", nullptr);
    if (sink == nullptr) break;
    // The output keeps the input's pixel format.
    const int pixFmt = AInFrame->format;
    if (av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t *>(&pixFmt), sizeof(pixFmt),
                       AV_OPT_SEARCH_CHILDREN) < 0) {
      DebugWrite("Cannot set output pixel format");
      break;
    }
    bool linked = true;
    for (size_t i = 0; i + 1 < FFilters.size(); ++i)
      if (avfilter_link(FFilters[i], 0, FFilters[i + 1], 0) < 0) {
        DebugWrite(Format("Cannot link filters: %s -> %s", FFilters[i]->name, FFilters[i + 1]->name));
        linked = false;
        break;
      }
    if (!linked) break;
    avfilter_graph_set_auto_convert(FGraph, AVFILTER_AUTO_CONVERT_NONE);
    if (avfilter_graph_config(FGraph, nullptr) < 0) {
      DebugWrite("Cannot config graph.");
      break;
    }
    FBuiltWidth = AInFrame->width;
    FBuiltHeight = AInFrame->height;
    FBuiltFormat = AInFrame->format;
    ok = true;
  } while (false);
  if (!ok) FreeGraph();
  return ok;
}

bool TZRAVFilterGraph::Process(AVCodecContext *, const AVFrame *AInFrame, AVFrame *&AOutFrame) {
  AOutFrame = nullptr;
  if (FBuildConfig.IsEmpty()) {
    if (!FCurrentConfig.IsEmpty() || FGraph != nullptr) FreeGraph();
    return false;
  }
  if (AInFrame == nullptr) return false;
  // A built graph only takes frames of the size and layout it was configured for (the source passes others
  // on, and the filters would read them with the old geometry), so a frame that differs gets a new graph.
  const bool otherInput = FGraph != nullptr && (AInFrame->width != FBuiltWidth || AInFrame->height != FBuiltHeight ||
                                                AInFrame->format != FBuiltFormat);
  if (!(FBuildConfig == FCurrentConfig) || otherInput) {
    // A failed build is not retried until the wanted filters change.
    FInitFailed = !Build(AInFrame);
    FCurrentConfig = FBuildConfig;
  }
  if (FInitFailed || FGraph == nullptr) return false;

  AVFilterContext *source = FFilters.front();
  AVFilterContext *sink = FFilters.back();
  // A reference of the caller's frame carries the tag; the pixels are not copied.
  AVFrame *tagged = av_frame_clone(AInFrame);
  AVFrame *out = av_frame_alloc();
  if (tagged == nullptr || out == nullptr) {
    av_frame_free(&tagged);
    av_frame_free(&out);
    return false;
  }
  const int64_t tag = FNextTag++;
  tagged->pts = tag;
  // Filters may change the time base (the deinterlacer halves it); tags are compared in the input's.
  const AVRational outBase = av_buffersink_get_time_base(sink);
  auto tagOf = [&](const AVFrame *AFrame) { return av_rescale_q(AFrame->pts, outBase, AVRational{1, 1}); };
  bool done = false;
  for (int feed = 0; feed < MaxFeeds && !done; ++feed) {
    if (av_buffersrc_add_frame_flags(source, tagged, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) break;
    int ret = av_buffersink_get_frame(sink, out);
    // Pictures of earlier frames that a deinterlacer held back are not this frame's.
    while (ret >= 0 && out->pts != AV_NOPTS_VALUE && tagOf(out) < tag) {
      av_frame_unref(out);
      ret = av_buffersink_get_frame(sink, out);
    }
    if (ret >= 0) {
      done = true;
    } else if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
      break;
    }
  }
  av_frame_free(&tagged);
  if (!done) {
    av_frame_free(&out);
    return false;
  }
  // The caller gets the frame's own time stamp back.
  out->pts = AInFrame->pts;
  AOutFrame = out;
  return true;
}

bool TZRAVFilterGraph::Process(AVCodecContext *ACodecCtx, AVFrame *&AFrame) {
  AVFrame *out = nullptr;
  if (!Process(ACodecCtx, AFrame, out)) return false;
  av_frame_free(&AFrame);
  AFrame = out;
  return true;
}

bool TZRAVFilterGraph::Process(const ZRPtr<IZRImage> &AInImage, ZRPtr<IZRImage> &AOutImage) {
  AOutImage = nullptr;
  AVFrame *in = AInImage ? AInImage->GetAVFrame() : nullptr;
  if (in == nullptr || in->data[0] == nullptr) return false;
  AVFrame *out = nullptr;
  if (!Process(nullptr, in, out)) return false;
  try {
    AOutImage = CreateImageFromAVFrame(out, -1);
  } catch (...) {
    av_frame_free(&out);
    return false;
  }
  return true;
}

ZRPtr<IZRImage> TZRAVFilterGraph::RotateImageTo(const ZRPtr<IZRImage> &AImage, TZRRotationType ASrcRotation,
                                                TZRRotationType ADstRotation) {
  if (ASrcRotation == ADstRotation || !AImage) return nullptr;
  TZRAVFilterGraph graph;
  graph.SetRotationFilter(ASrcRotation, ADstRotation);
  ZRPtr<IZRImage> result;
  if (!graph.Process(AImage, result)) return nullptr;
  result->SetRotateType(ADstRotation);
  return result;
}
