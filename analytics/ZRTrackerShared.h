// What the classic tracker and the second-generation tracker share, kept once: the common part of their
// records (OSD and status texts, areas, debug images, the figures keyed by the low 32 bits of their IDs) with
// the answers both infos give from it, and, for their display detectors, the path options, the GDI mode, the
// tick source, the movement path core and the steps every frame takes with the paths (expiry, keeping them
// off the figure boxes). Each generation keeps its own record reader, interface and display detector around
// these; see ZRTrackerInfo.h and second/ZRPelluxTrackerMotionInfo.h.
//
// Used on the rendering thread only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analytics/ZRMotionInfo.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRDetectorInfoCommon.h"

// ---- Record and info -------------------------------------------------------------------------------------

// The common part of a tracker record; each generation's reader fills it.
class TZRTrackerRecord {
public:
  const std::string &OSD() const { return FOSD; }
  const std::string &Status() const { return FStatus; }
  const TZRMask &Areas() const { return FAreas; }
  const ZRPtr<IZRData> &DebugImages() const { return FDebugImages; }

  int32_t FigureCount() const { return int32_t(FFigures.size()); }
  // Nil outside 0..count-1.
  TZRFigure *FigureByIndex(int32_t AIndex) const;
  // The first figure of that key; -1 / nil when none.
  int32_t IndexOfFigure(int32_t AKey) const;
  TZRFigure *FigureByID(int32_t AKey) const;
  std::span<const std::unique_ptr<TZRFigure>> Figures() const { return FFigures; }

protected:
  void ReserveFigures(size_t ACount);
  // Appends AFigure (in record order) under its ID cut to 32 bits.
  void AddFigure(std::unique_ptr<TZRFigure> AFigure);

  std::string FOSD;
  std::string FStatus;
  TZRMask FAreas;
  ZRPtr<IZRData> FDebugImages;

private:
  std::vector<std::unique_ptr<TZRFigure>> FFigures;
  std::vector<int32_t> FFigureKeys;
};

// What the tracker infos of both generations answer alike; each generation's interface takes it in.
class IZRTrackerRecordInfo {
public:
  virtual ~IZRTrackerRecordInfo() = default;
  virtual std::string GetOSD() = 0;
  // The first area polygon in pixels of an image AWidth wide (both axes with that width); the whole image
  // (0, 0)-(AWidth, AHeight) when the record has no areas.
  virtual std::vector<TPoint> GetAreaPolygon(int32_t AWidth, int32_t AHeight) = 0;
  virtual std::string GetStatus() = 0;
  // Nothing sets it: always (0, 0, 0, 0).
  virtual TRect GetBoundingBox() = 0;
  virtual int32_t GetFigureCount() = 0;
  virtual TZRFigure *GetFigureByID(int32_t AID) = 0;
  virtual int32_t IndexOfFigure(int32_t AID) = 0;
  virtual ZRPtr<IZRData> GetDebugImages() = 0;
  virtual void SetShowOSDState(bool AShowOSD) = 0;
  virtual void SetShowMaskState(bool AShowMask) = 0;
};

// The answers of IZRTrackerRecordInfo from the info's record, and the show states they keep.
class TZRTrackerRecordAnswers : public virtual IZRTrackerRecordInfo {
public:
  bool ShowOSD() const { return FShowOSD; }
  bool ShowMask() const { return FShowMask; }

  std::string GetOSD() override { return Record().OSD(); }
  std::vector<TPoint> GetAreaPolygon(int32_t AWidth, int32_t AHeight) override;
  std::string GetStatus() override { return Record().Status(); }
  TRect GetBoundingBox() override { return FBoundingBox; }
  int32_t GetFigureCount() override { return Record().FigureCount(); }
  TZRFigure *GetFigureByID(int32_t AID) override { return Record().FigureByID(AID); }
  int32_t IndexOfFigure(int32_t AID) override { return Record().IndexOfFigure(AID); }
  ZRPtr<IZRData> GetDebugImages() override { return Record().DebugImages(); }
  void SetShowOSDState(bool AShowOSD) override { FShowOSD = AShowOSD; }
  void SetShowMaskState(bool AShowMask) override { FShowMask = AShowMask; }

protected:
  virtual const TZRTrackerRecord &Record() const = 0;
  // The areas (with ShowMask), then the OSD text (with ShowOSD); the caller holds the draw scope.
  void DrawAreasAndText(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) const;

private:
  bool FShowOSD = false;
  bool FShowMask = true;
  TRect FBoundingBox{0, 0, 0, 0};
};

// ---- Settings ---------------------------------------------------------------------------------------------

// The view options the display detector settings of both generations hold; each binds them to its own keys,
// defaults and item IDs.
class TZRTrackerViewOptions {
public:
  bool ShowOSD() const { return FShowOSD; }
  bool ShowMask() const { return FShowMask; }
  bool ShowPaths() const { return FShowPaths; }
  bool ShowObjectType() const { return FShowObjectType; }
  void SetShowOSD(bool AValue) { FShowOSD = AValue; }
  void SetShowMask(bool AValue) { FShowMask = AValue; }
  void SetShowPaths(bool AValue) { FShowPaths = AValue; }
  void SetShowObjectType(bool AValue) { FShowObjectType = AValue; }

protected:
  bool FShowOSD;
  bool FShowMask;
  bool FShowPaths;
  bool FShowObjectType;
};

// ---- Paths ------------------------------------------------------------------------------------------------

class TZRTrackerPathOptions;

enum TZRTrackerGDIRenderMode : uint8_t { trmNone, trmPath, trmRect };

// The GDI mode of a tracker's display detector (the classic and the version-2.0 one): the byte image the
// paths of vanished figures are burnt into (the caller keeps it alive), the mode, and the rendering data of
// drawing into that image. In a GDI mode a path is as wide as its figure's kind and goes 100 ms after its
// figure, drawn once more into the image.
struct TZRTrackerGDITarget {
  static constexpr uint64_t PathLifetime = 100;

  TZRMemImage *Image = nullptr;
  TZRTrackerGDIRenderMode Mode = trmNone;
  TZRMotionInfoRenderingData RenderingData;

  // Keeps the image and the mode; with pixels, the rendering data of a panel of the image's size.
  void Set(TZRMemImage *AImage, TZRTrackerGDIRenderMode AMode);
  bool Active() const { return Mode != trmNone; }
  // Paths are burnt in: the path mode and an image with pixels.
  bool BurnsPaths() const;
  // The path width of a figure of AType in a GDI mode: "Human" 15, "Vehicle" 30, "SmallObject" 10, any other
  // ADefault.
  static int32_t PathWidthOfType(const std::string &AType, int32_t ADefault);
};

// The millisecond tick count the paths expire by when their frames come without times; 64 bits, so an
// expiry never meets a wrapped count.
using TZRTickSource = std::function<uint64_t()>;

// The millisecond time paths are marked and expire by: the time of the frame being met (AFrameTime, a UTC
// time) when the owner gave one, else the tick count of ATickSource (the system's when it is nil).
uint64_t FigurePathTime(TUTCTime AFrameTime, const TZRTickSource &ATickSource);

// The core of a movement path: the points taken from the figure's box centres (the first centre at once,
// then the mean of five or more centres once it lies at least PathPointSpacing from each of the last six
// points; at most 49 points), the path's colour, and the delete mark with the tick it was set at. A path
// outlives its figure by the delay its owner passes to NeedToDelete.
class TZRFigurePathCore {
public:
  enum TMarkType : uint8_t { mkDelete, mkOk };

  // Palette of the paths, by figure ID modulo 12.
  static constexpr std::array<uint32_t, 12> PathPalette = {0x80FF0000, 0x80008000, 0x800000FF, 0x80FFFF00,
                                                           0x8000FFFF, 0x80FF00FF, 0x80800000, 0x8000FF00,
                                                           0x80000080, 0x80FFFFFF, 0x80800080, 0x80008080};
  static constexpr int32_t MaxPathPoints = 49;
  // Centres gathered before a path point is taken.
  static constexpr int32_t PointAverageCount = 5;
  // The palette entry of a figure ID; IDs below zero take entries of the palette as well.
  static uint32_t PathColorOfID(int64_t AID);
  // The least distance, in virtual units, of a new path point from each of the last six.
  static float PathPointSpacing();

  explicit TZRFigurePathCore(int64_t AID) : FID(AID) {}
  virtual ~TZRFigurePathCore() = default;

  // Adds the centre of ABox (virtual) to the sums and stores the mean as a point when it may be one.
  void AddCentre(const TRect &ABox);
  // Going from mkOk to mkDelete remembers ANow.
  void Mark(TMarkType AMark, uint64_t ANow);
  // Marked for deletion, with a remembered tick, and more than ADelay milliseconds past it.
  bool NeedToDelete(uint64_t ANow, uint64_t ADelay) const;
  // Copies everything but the ID; the colour goes back to 0.
  void AssignCore(const TZRFigurePathCore &ASource);
  // Takes AFigure: its colour (when none yet), tracking and box, the detector's path width (in a GDI mode
  // that of the figure's kind), and its box centre for the points.
  void TakeFigure(const TZRFigure &AFigure, const TZRTrackerPathOptions &AOptions);
  // The colour the path is drawn in: the detector's override, else its own.
  uint32_t DrawColor(const TZRTrackerPathOptions &AOptions) const;

  int64_t FullID() const { return FID; }
  // The figure key: the ID cut to 32 bits.
  int32_t Key() const { return static_cast<int32_t>(FID); }
  void SetFullID(int64_t AValue) { FID = AValue; }
  TMarkType MarkType() const { return FMark; }
  bool Tracked() const { return FTracked; }
  const TZRDXRect &PrevBound() const { return FPrevBound; }
  uint32_t Color() const { return FPathColor; }
  void SetColor(uint32_t AValue) { FPathColor = AValue; }
  int32_t PathWidth() const { return FPathWidth; }
  void SetPathWidth(int32_t AValue) { FPathWidth = AValue; }
  int32_t PointCount() const { return FPointCount; }
  std::span<const D3DXVECTOR2> Points() const { return {FPath.data(), size_t(FPointCount)}; }
  int32_t AveragedCount() const { return FAvgPointCount; }

protected:
  int64_t FID;
  TMarkType FMark = mkOk;
  std::array<D3DXVECTOR2, ZRFigurePathLength> FPath{};
  bool FTracked = false;
  D3DXVECTOR2 FAvgPoint{0, 0};
  TZRDXRect FPrevBound;
  uint32_t FPathColor = 0;
  int32_t FPathWidth = 0;
  int32_t FPointCount = 0;
  int32_t FAvgPointCount = 0;
  uint64_t FMarkToDeleteTime = 0;
};

// What a tracker display detector keeps for its paths: their options, the GDI mode and the tick source.
class TZRTrackerPathOptions {
public:
  explicit TZRTrackerPathOptions(bool APathsCanCoverFigures) : FPathsCanCoverFigures(APathsCanCoverFigures) {}

  int32_t PathWidth() const { return FPathWidth; }
  void SetPathWidth(int32_t AValue) { FPathWidth = AValue; }
  bool DeleteFigures() const { return FDeleteFigures; }
  void SetDeleteFigures(bool AValue) { FDeleteFigures = AValue; }
  bool RenderJustPaths() const { return FRenderJustPaths; }
  void SetRenderJustPaths(bool AValue) { FRenderJustPaths = AValue; }
  uint32_t OverridePathColor() const { return FOverridePathColor; }
  void SetOverridePathColor(uint32_t AValue) { FOverridePathColor = AValue; }
  bool PathsCanCoverFigures() const { return FPathsCanCoverFigures; }
  void SetPathsCanCoverFigures(bool AValue) { FPathsCanCoverFigures = AValue; }

  // The image the paths of vanished figures are burnt into (the caller keeps it alive) and the mode; with
  // pixels, the rendering data for drawing into it. See TZRTrackerGDITarget.
  void SetGDITarget(TZRMemImage *AGDITarget, TZRTrackerGDIRenderMode AGDIRenderMode) {
    FGDI.Set(AGDITarget, AGDIRenderMode);
  }
  TZRTrackerGDIRenderMode GDIRenderMode() const { return FGDI.Mode; }
  const TZRTrackerGDITarget &GDI() const { return FGDI; }

  // The tick source of the paths' expiry while frames come without times; nil restores the system's tick
  // count.
  void SetTickSource(TZRTickSource ASource) { FTickSource = std::move(ASource); }
  uint64_t CurrentTick() const;

protected:
  // The path of a figure key; nil when none.
  template <class TPath>
  static TPath *PathOfKey(const std::vector<std::unique_ptr<TPath>> &APaths, int32_t AKey) {
    for (const auto &path : APaths)
      if (path->Key() == AKey) return path.get();
    return nullptr;
  }

  // Marks every path (youngest first) by whether AHasFigure finds its key in the frame, and drops the expired
  // ones: in a GDI mode those past the GDI lifetime (a vanished path burnt into the target before it goes),
  // otherwise those AGoneNow names and those past their own delay. ABeforeErase sees each before it goes.
  template <class TPath, class THasFigure, class TGoneNow, class TBeforeErase>
  void ExpirePaths(std::vector<std::unique_ptr<TPath>> &APaths, TZRDirectX *ADirectX, uint64_t ANow,
                   THasFigure AHasFigure, TGoneNow AGoneNow, TBeforeErase ABeforeErase) {
    for (size_t i = APaths.size(); i-- > 0;) {
      TPath &path = *APaths[i];
      if (AHasFigure(path.Key())) {
        path.Mark(TZRFigurePathCore::mkOk);
        continue;
      }
      path.Mark(TZRFigurePathCore::mkDelete);
      bool expired;
      if (FGDI.Active()) {
        expired = path.NeedToDeleteGDI(ANow);
        if (expired && FGDI.BurnsPaths()) path.DrawPath(ADirectX, FGDI.RenderingData, FGDI.Image);
      } else {
        expired = AGoneNow(path) || path.NeedToDelete(ANow);
      }
      if (expired) {
        ABeforeErase(path);
        APaths.erase(APaths.begin() + std::ptrdiff_t(i));
      }
    }
  }

  int32_t FPathWidth = 1;
  bool FDeleteFigures = true;
  bool FRenderJustPaths = false;
  uint32_t FOverridePathColor = 0;
  bool FPathsCanCoverFigures;
  TZRTrackerGDITarget FGDI;
  TZRTickSource FTickSource;
};

// Draws the paths (ADrawPaths) only where no figure box (ADrawBoxes) lies: every box marks the stencil, the
// paths land where it is still clear, and the boxes then clear their marks, also when a path fails to draw.
void DrawPathsOffBoxes(TZRDirectX *ADirectX, const std::function<void()> &ADrawBoxes,
                       const std::function<void()> &ADrawPaths);
