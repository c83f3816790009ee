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
// source. The record's common part, the info's common answers, the path options, the point keeping, the marks
// and the expiry live in ZRTrackerShared.h, which the second-generation tracker shares with its own delay.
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
#include "analytics/ZRTrackerShared.h"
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

class TZRTrackerInfoData : public TZRMotionInfoData, public TZRTrackerRecord {
public:
  // From the record's "Data" node (its "TrackInfo" node holds every key).
  explicit TZRTrackerInfoData(const ZRPtr<IZRData> &AData);
  std::string GetMotionDetectorClassName() const override { return "Tracker"; }

  const TZRSelectiveHDContent &HDContent() const { return FHDContent; }

private:
  TZRSelectiveHDContent FHDContent;
};

class IZRTrackerInfo : public virtual IZRMotionInfo, public virtual IZRTrackerRecordInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{1B0746E4-93D6-422F-B9A6-50241F617CA3}");
  virtual TZRFigure *GetFigureByIndex(int32_t AIndex) = 0;
  virtual TZRSelectiveHDContent GetHDContent() = 0;
  // Every figure, tracked or not, with the info's figure options.
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
};

class TZRTrackerInfo : public TZRMotionInfo, public virtual IZRTrackerInfo, public TZRTrackerRecordAnswers {
public:
  static const TZRMotionInfoClass Class;
  ZR_INTERFACE_TABLE(TZRMotionInfo, IZRTrackerInfo)

  TZRTrackerInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                 const ZRPtr<IInterface> &ASourceVideoFrame);

  const TZRTrackerInfoData &Data() const { return *FData; }

  // Areas (with ShowMask), the OSD text (with ShowOSD), then the figures unless the view asks for masks only.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;
  uint32_t GetKorviFigureCount() override { return uint32_t(FData->FigureCount()); }
  TZRFigure *GetKorviFigureByIndex(int32_t AIndex) override { return FData->FigureByIndex(AIndex); }

  TZRFigure *GetFigureByIndex(int32_t AIndex) override { return FData->FigureByIndex(AIndex); }
  TZRSelectiveHDContent GetHDContent() override { return FData->HDContent(); }
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;

protected:
  const TZRTrackerRecord &Record() const override { return *FData; }

private:
  std::unique_ptr<TZRTrackerInfoData> FData;
};

// ---- Display settings and display detector ----------------------------------------------------------------

class TZRTrackerDisplayDetectorSettings : public TZRTableSettings<TZRTrackerDisplayDetectorSettings>,
                                          public TZRTrackerViewOptions {
public:
  enum TItemID : int32_t { idShowMask = 0, idShowPaths = 1, idShowObjectType = 2, idShowOSD = 3 };
  static TZRBoolSettingRows<TZRTrackerDisplayDetectorSettings> SettingRows();

  TZRTrackerDisplayDetectorSettings() { SetDefaults(); }
};

class TZRTrackerDisplayDetector : public TZRSettingsDisplayDetector<TZRTrackerDisplayDetectorSettings>,
                                  public TZRTrackerPathOptions {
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
    int32_t ID() const { return Key(); }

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

  // Every tracked path into AImage.
  void DrawGDI(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, TZRMemImage *AImage);
  // Every tracked path rasterised on its own, at the detector's width, then added into AImage.
  void DrawGDI_FilterPathSelfDraw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                  TZRMemImage *AImage);

  // What the paths are marked and expire by: the time of the frame being met (TimeStamp), else CurrentTick.
  uint64_t PathTime() const { return FigurePathTime(FTimeStamp, FTickSource); }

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

  std::vector<std::unique_ptr<TFigurePath>> FFigurePaths; // in order of birth
};
