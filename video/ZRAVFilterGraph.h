// Deinterlacing, quarter turns and a colour-space conversion of decoded software frames through an ffmpeg
// filter graph. Every ffmpeg-based decoder owns one and says per frame which filters it wants; the graph is
// built on first use and rebuilt only when the wanted set of filters changes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "video/ZRImage.h"

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

class TZRAVFilterGraph {
public:
  enum TRotationType : uint8_t { rtNone, rtTurnLeft, rtTurnRight, rtTurn180 };

  struct TConfig {
    bool ColorSpace = false;
    bool Deinterlace = false;
    TRotationType RotationType = rtNone;

    bool IsEmpty() const { return !ColorSpace && !Deinterlace && RotationType == rtNone; }
    friend bool operator==(const TConfig &, const TConfig &) = default;
  };

  TZRAVFilterGraph() = default;
  TZRAVFilterGraph(const TZRAVFilterGraph &) = delete;
  TZRAVFilterGraph &operator=(const TZRAVFilterGraph &) = delete;
  ~TZRAVFilterGraph();

  void SetColorSpace(bool AEnable) { FBuildConfig.ColorSpace = AEnable; }
  void SetDeinterlaceFilter(bool AEnable) { FBuildConfig.Deinterlace = AEnable; }
  // The display rotation: rt90 turns right, rt180 half way, rt270 left.
  void SetRotationFilter(TZRRotationType ARotation);
  // The turn from one rotation to another, (destination - source) mod 4 quarter turns clockwise; equal
  // rotations leave the wanted rotation as it was.
  void SetRotationFilter(TZRRotationType ASrcRotation, TZRRotationType ADstRotation);
  bool NeedToProcess() const { return !FBuildConfig.IsEmpty(); }

  // Runs one frame through the graph (the codec context plays no part). AOutFrame is a new frame on
  // success and nil otherwise; the input frame is referenced, never changed. A deinterlacer that holds a
  // picture back is fed the frame again until the picture of this very frame comes out, so each call
  // answers the frame it was given and not the one before it.
  bool Process(AVCodecContext *ACodecCtx, const AVFrame *AInFrame, AVFrame *&AOutFrame);
  // As above; on success AFrame is freed and replaced by the output.
  bool Process(AVCodecContext *ACodecCtx, AVFrame *&AFrame);
  // The image's frame through the graph; the result is a new image of the output frame.
  bool Process(const ZRPtr<IZRImage> &AInImage, ZRPtr<IZRImage> &AOutImage);

  // AImage turned from one rotation to the other by a graph of its own, tagged with the destination
  // rotation; nil when the rotations are equal or the graph cannot take the picture.
  static ZRPtr<IZRImage> RotateImageTo(const ZRPtr<IZRImage> &AImage, TZRRotationType ASrcRotation,
                                       TZRRotationType ADstRotation);

  const TConfig &BuildConfig() const { return FBuildConfig; }
  const TConfig &CurrentConfig() const { return FCurrentConfig; }
  bool InitFailed() const { return FInitFailed; }
  bool HasGraph() const { return FGraph != nullptr; }
  // The filter names of the graph as built, source first and sink last.
  std::vector<std::string> FilterNames() const;

private:
  void FreeGraph();
  bool Build(const AVFrame *AInFrame);
  bool BuildChain(const AVFrame *AInFrame);

  AVFilterGraph *FGraph = nullptr;
  std::vector<AVFilterContext *> FFilters;
  bool FInitFailed = false;
  TConfig FBuildConfig;
  TConfig FCurrentConfig;
  // Tag of the next frame given to the graph, so the output of exactly that frame can be waited for.
  int64_t FNextTag = 0;
  // The input the graph was built for; its filters are configured for exactly that size and layout.
  int32_t FBuiltWidth = 0, FBuiltHeight = 0, FBuiltFormat = -1;
};
