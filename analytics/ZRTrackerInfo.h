// The tracker: the detector that follows objects from frame to frame. Its metadata record ("Tracker", always
// under the detector ID TrackerDetectorID) lists every tracked object with its box, state and short history,
// the areas the tracker works in, an on-screen text and a selective-HD description. TZRTrackerInfo reads the
// record and draws the areas, the text and the objects; other infos of the same frame take their objects from
// it by figure key (GetFigureByID). TZRTrackerDisplayDetector remembers across frames the path each object
// has travelled and draws the paths under the objects, kept off the object boxes through the stencil buffer.
//
// Paths: a path is born with the first frame holding its figure (key: the figure ID cut to 32 bits) and grows
// by one point, the average of five or more box centres, whenever that average lies far enough from the last
// six points; it keeps at most 49 points. A path whose figure has gone is not drawn and is freed two seconds
// after it went; a figure back within that time keeps its path. The seconds are the recording's: the owner
// gives each frame's time as the detector's TimeStamp before it meets the frame, so a path is the same
// whether the frames were played fast, slowly, paused or stepped. Only a detector met without frame times
// goes by the tick count, the system's 64-bit millisecond count (it never wraps) unless a test sets another
// source. The point keeping, the marks and the expiry live in TZRFigurePathCore, which the second-generation
// tracker shares with its own delay.
//
// Infos and detectors are used on the rendering thread only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRMotionInfo.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRDetectorInfoCommon.h"

// The detector ID under which every frame carries the tracker's record.
constexpr TGUID TrackerDetectorID = TGUID::Parse("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");

// The selective-HD part of the record.
struct TZRSelectiveHDContent {
  ZRPtr<IZRData> HDData;         // the "SelectiveHD" node
  ZRPtr<IZRData> HDContent;      // its "HDContent" node
  std::vector<TRect> HDRectList; // "x1", "y1", "x2", "y2" of each "HDRectList" item
  TSize HDResolution{0, 0};      // "HDInfo"."Resolution" {"Width", "Height"}
};

class TZRTrackerInfoData : public TZRMotionInfoData {
public:
  // From the record's "Data" node (its "TrackInfo" node holds every key).
  explicit TZRTrackerInfoData(const ZRPtr<IZRData> &AData);
  std::string GetMotionDetectorClassName() const override { return "Tracker"; }

  const std::string &OSD() const { return FOSD; }
  const std::string &Status() const { return FStatus; }
  const TZRMask &Areas() const { return FAreas; }
  const TZRSelectiveHDContent &HDContent() const { return FHDContent; }
  const ZRPtr<IZRData> &DebugImages() const { return FDebugImages; }

  int32_t FigureCount() const { return int32_t(FFigures.size()); }
  // Nil outside 0..count-1.
  TZRFigure *FigureByIndex(int32_t AIndex) const;
  // The first figure of that key; -1 / nil when none.
  int32_t IndexOfFigure(int32_t AKey) const;
  TZRFigure *FigureByID(int32_t AKey) const;
  std::span<const std::unique_ptr<TZRFigure>> Figures() const { return FFigures; }

private:
  std::string FOSD;
  TZRMask FAreas;
  std::string FStatus;
  std::vector<std::unique_ptr<TZRFigure>> FFigures; // in record order
  std::vector<int32_t> FFigureKeys;                 // each figure's ID cut to 32 bits
  TZRSelectiveHDContent FHDContent;
  ZRPtr<IZRData> FDebugImages;
};

class IZRTrackerInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{1B0746E4-93D6-422F-B9A6-50241F617CA3}");
  virtual std::string GetOSD() = 0;
  // The first area polygon in pixels of an image AWidth wide (both axes with that width); the whole image
  // (0, 0)-(AWidth, AHeight) when the record has no areas.
  virtual std::vector<TPoint> GetAreaPolygon(int32_t AWidth, int32_t AHeight) = 0;
  virtual std::string GetStatus() = 0;
  // Nothing sets it: always (0, 0, 0, 0).
  virtual TRect GetBoundingBox() = 0;
  virtual int32_t GetFigureCount() = 0;
  virtual TZRFigure *GetFigureByID(int32_t AID) = 0;
  virtual TZRFigure *GetFigureByIndex(int32_t AIndex) = 0;
  virtual int32_t IndexOfFigure(int32_t AID) = 0;
  virtual ZRPtr<IZRData> GetDebugImages() = 0;
  virtual TZRSelectiveHDContent GetHDContent() = 0;
  virtual void SetShowOSDState(bool AShowOSD) = 0;
  virtual void SetShowMaskState(bool AShowMask) = 0;
  // Every figure, tracked or not, with the info's figure options.
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
};

class TZRTrackerInfo : public TZRMotionInfo, public virtual IZRTrackerInfo {
public:
  static const TZRMotionInfoClass Class;
  ZR_INTERFACE_TABLE(TZRMotionInfo, IZRTrackerInfo)

  TZRTrackerInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                 const ZRPtr<IInterface> &ASourceVideoFrame);

  const TZRTrackerInfoData &Data() const { return *FData; }
  bool ShowOSD() const { return FShowOSD; }
  bool ShowMask() const { return FShowMask; }

  // Areas (with ShowMask), the OSD text (with ShowOSD), then the figures unless the view asks for masks only.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;
  uint32_t GetKorviFigureCount() override { return uint32_t(FData->FigureCount()); }
  TZRFigure *GetKorviFigureByIndex(int32_t AIndex) override { return FData->FigureByIndex(AIndex); }

  std::string GetOSD() override { return FData->OSD(); }
  std::vector<TPoint> GetAreaPolygon(int32_t AWidth, int32_t AHeight) override;
  std::string GetStatus() override { return FData->Status(); }
  TRect GetBoundingBox() override { return FBoundingBox; }
  int32_t GetFigureCount() override { return FData->FigureCount(); }
  TZRFigure *GetFigureByID(int32_t AID) override { return FData->FigureByID(AID); }
  TZRFigure *GetFigureByIndex(int32_t AIndex) override { return FData->FigureByIndex(AIndex); }
  int32_t IndexOfFigure(int32_t AID) override { return FData->IndexOfFigure(AID); }
  ZRPtr<IZRData> GetDebugImages() override { return FData->DebugImages(); }
  TZRSelectiveHDContent GetHDContent() override { return FData->HDContent(); }
  void SetShowOSDState(bool AShowOSD) override { FShowOSD = AShowOSD; }
  void SetShowMaskState(bool AShowMask) override { FShowMask = AShowMask; }
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;

private:
  std::unique_ptr<TZRTrackerInfoData> FData;
  bool FShowOSD = false;
  bool FShowMask = true;
  TRect FBoundingBox{0, 0, 0, 0};
};

// ---- Display settings and display detector ----------------------------------------------------------------

class TZRTrackerDisplayDetectorSettings : public TZRTableSettings<TZRTrackerDisplayDetectorSettings> {
public:
  enum TItemID : int32_t { idShowMask = 0, idShowPaths = 1, idShowObjectType = 2, idShowOSD = 3 };
  static TZRBoolSettingRows<TZRTrackerDisplayDetectorSettings> SettingRows();

  TZRTrackerDisplayDetectorSettings() { SetDefaults(); }
  bool ShowOSD() const { return FShowOSD; }
  bool ShowMask() const { return FShowMask; }
  bool ShowPaths() const { return FShowPaths; }
  bool ShowObjectType() const { return FShowObjectType; }
  void SetShowOSD(bool AValue) { FShowOSD = AValue; }
  void SetShowMask(bool AValue) { FShowMask = AValue; }
  void SetShowPaths(bool AValue) { FShowPaths = AValue; }
  void SetShowObjectType(bool AValue) { FShowObjectType = AValue; }

private:
  bool FShowOSD;
  bool FShowMask;
  bool FShowPaths;
  bool FShowObjectType;
};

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

  int64_t FullID() const { return FID; }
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

class TZRTrackerDisplayDetector : public TZRSettingsDisplayDetector<TZRTrackerDisplayDetectorSettings> {
public:
  using TMarkType = TZRFigurePathCore::TMarkType;
  static constexpr TMarkType mkDelete = TZRFigurePathCore::mkDelete;
  static constexpr TMarkType mkOk = TZRFigurePathCore::mkOk;
  static constexpr const std::array<uint32_t, 12> &PathPalette = TZRFigurePathCore::PathPalette;
  static constexpr int32_t MaxPathPoints = TZRFigurePathCore::MaxPathPoints;
  static constexpr int32_t PointAverageCount = TZRFigurePathCore::PointAverageCount;
  // Milliseconds a path outlives its figure (on the device, and in a GDI mode).
  static constexpr uint32_t PathLifetime = 2000;
  static constexpr uint32_t PathLifetimeGDI = TZRTrackerGDITarget::PathLifetime;
  static uint32_t PathColorOfID(int64_t AID) { return TZRFigurePathCore::PathColorOfID(AID); }
  static float PathPointSpacing() { return TZRFigurePathCore::PathPointSpacing(); }

  class TFigurePath : public TZRFigurePathCore {
  public:
    TFigurePath(TZRTrackerDisplayDetector &ASource, const TZRFigure &AFigure);
    virtual void Update(const TZRFigure &AFigure);
    bool NeedToDelete(uint64_t ATime) const { return TZRFigurePathCore::NeedToDelete(ATime, PathLifetime); }
    bool NeedToDeleteGDI(uint64_t ATime) const {
      return TZRFigurePathCore::NeedToDelete(ATime, PathLifetimeGDI);
    }
    // On the device (AImage nil) or into the byte map.
    void DrawPath(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, TZRMemImage *AImage);
    void Mark(TMarkType AMark) { TZRFigurePathCore::Mark(AMark, FSource.PathTime()); }
    // The figure key: the ID cut to 32 bits.
    int32_t ID() const { return static_cast<int32_t>(FID); }

  private:
    TZRTrackerDisplayDetector &FSource;
  };

  TZRTrackerDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                            int32_t ASourceSurface, TZRDirectX *ADirectX);
  using TZRBaseDisplayDetector::Draw;

  // The paths (with ShowPaths), then, unless only paths are wanted, the info with the settings handed to it.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // Keeps the info, then marks, expires and extends the paths by the info's figures; a nil info (or one that
  // is not a tracker's) leaves the paths as they are.
  void UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) override;

  // The image vanished paths are burnt into (the caller keeps it alive) and the mode; with a buffer, the
  // rendering data for drawing into it.
  void SetGDITarget(TZRMemImage *AGDITarget, TZRTrackerGDIRenderMode AGDIRenderMode);
  // Every tracked path into AImage.
  void DrawGDI(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, TZRMemImage *AImage);
  // Every tracked path rasterised on its own, at the detector's width, then added into AImage.
  void DrawGDI_FilterPathSelfDraw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                  TZRMemImage *AImage);

  // The tick source of the paths' expiry while frames come without times; nil restores the system's tick
  // count.
  void SetTickSource(TZRTickSource ASource);
  uint64_t CurrentTick() const;
  // What the paths are marked and expire by: the time of the frame being met (TimeStamp), else CurrentTick.
  uint64_t PathTime() const { return FigurePathTime(FTimeStamp, FTickSource); }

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
  TZRTrackerGDIRenderMode GDIRenderMode() const { return FGDI.Mode; }
  int32_t PathCount() const { return int32_t(FFigurePaths.size()); }
  // The path of a figure key; nil when none.
  TFigurePath *PathByID(int32_t AKey) const;

protected:
  void ApplySettings(IZRMotionInfo &AInfo, const TZRTrackerDisplayDetectorSettings &ASettings) override;
  // The paths in order of birth, for detectors that follow the figures of infos of their own.
  std::vector<std::unique_ptr<TFigurePath>> &FigurePaths() { return FFigurePaths; }

private:
  void DrawPathsKeptOffBoxes(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
  void DrawPathBoxes(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
  void DrawTrackedPaths(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                        TZRMemImage *AImage);

  int32_t FPathWidth = 1;
  TZRTrackerGDITarget FGDI;
  std::vector<std::unique_ptr<TFigurePath>> FFigurePaths; // in order of birth
  bool FDeleteFigures = true;
  bool FRenderJustPaths = false;
  uint32_t FOverridePathColor = 0;
  bool FPathsCanCoverFigures = false;
  TZRTickSource FTickSource;
};
