// The bases of every version-2.0 analytics info. A version-2.0 record's "Data" carries a version, a predicted
// flag, an alarm percent that colours the drawing from green to red, the resolution its coordinates refer
// to, optionally an embedded OSD layer stream ("OSD"), and, for the object-based detectors, "Figures" that
// name objects of the frame's tracker record by tracker ID.
//
//   data:      TZRPelluxMotionInfoData (the common keys and the alarm colours)
//              TZRPelluxTrackerBaseMotionInfoData (+ the figures, copies of the tracker's objects)
//   info:      TZRPelluxMotionInfo (+ the embedded OSD info), TZRPelluxTrackerBaseMotionInfo (+ figure
//              drawing, the Korvi-zoom figures, "Show Masks" / "Show Figures" switches)
//   settings:  TZRPelluxDisplayDetectorSettings ("OSDEnable", "OSD"), TZRPelluxTrackerBaseDisplayDetectorSettings
//              (+ "ShowMask", "ShowFigures")
//   detectors: TZRPelluxDisplayDetector (the OSD layers under the detector's own shapes, the "OSD" item),
//              TZRPelluxTrackerBaseDisplayDetector (+ the mask and figure items)
//
// The record classes themselves are rows of the second-generation table (SecondKinds.h) over these bases.
// Everything here lives on the thread that renders; only the OSD layer nodes are shared (with the dialog).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/second/ZRPelluxOSDDisplayDetector.h"
#include "platform/d3d9/D3D9Types.h"

// ---- Alarm colours ----------------------------------------------------------------------------------------------

// The alarm fill and border colours at 0 % and at 100 %.
extern const D3DCOLORVALUE PelluxAlarmColor0, PelluxAlarmColor100, PelluxBorderColor0, PelluxBorderColor100;
// AFrom + AT * (ATo - AFrom) per channel in single precision; AT is not clamped, so it extrapolates.
D3DCOLORVALUE MixColorValue(const D3DCOLORVALUE &AFrom, const D3DCOLORVALUE &ATo, float AT);
// ARGB: each channel clamped to 0..1, times 255, plus 0.5, truncated; alpha in the high byte.
uint32_t AlarmColorToARGB(const D3DCOLORVALUE &AColor);
// The fill colour of an alarm percent, as ARGB (0 -> 0x6000C800, 100 -> 0x80FF0000).
uint32_t PelluxAlarmARGB(double AAlarmPercent);

// Record sizes (the "Resolution" and the motion maps) are taken only inside 1..MaxSecondTextureSize a side.
constexpr int32_t MaxSecondTextureSize = MaxOSDTextureSize;
bool ValidSecondSize(int32_t AWidth, int32_t AHeight);

// ---- Data ------------------------------------------------------------------------------------------------------

class TZRPelluxMotionInfoData : public TZRMotionInfoData {
public:
  // AData: the record's "Data" node (nil: every field stays zero); ADetectorClassName: the name
  // GetMotionDetectorClassName answers.
  TZRPelluxMotionInfoData(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &ASourceVideoFrame,
                          std::string ADetectorClassName = {});
  std::string GetMotionDetectorClassName() const override { return FDetectorClassName; }
  uint32_t AlarmColor() const { return AlarmColorToARGB(FAlarmColor); }
  uint32_t AlarmBorderColor() const { return AlarmColorToARGB(FAlarmBorderColor); }

  int32_t FVersion = 0;
  bool FPredicted = false;
  // (0, 0) when the record has none, or one outside 1..MaxSecondTextureSize (logged once).
  TSize FResolution{0, 0};
  D3DCOLORVALUE FAlarmColor{};
  double FAlarmPercent = 0;
  D3DCOLORVALUE FAlarmBorderColor{};

private:
  std::string FDetectorClassName;
};

// An object of a figure-based record: a copy of the tracker's figure with the record's "ObjectType" and
// "AlarmPercent", coloured by its alarm percent; a figure with a direction gets an arrow from its centre.
class TZRPelluxFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  double AlarmPercent() const { return FAlarmPercent; }
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  void RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect) override;

private:
  double FAlarmPercent = 0;
};

// What a tracker info offers the figure-based records: its figure by tracker ID. Only the second-generation
// trackers ("Trackerv20" and the trackers of other sources built on it) answer it; a frame whose tracker
// record is the classic one gives the figure-based records no figures.
class IZRTrackerFigureSource : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{5B0E8C3A-1F47-4D2B-9A61-0C7E3D9F2A18}");
  virtual TZRFigure *GetTrackerFigureByID(int32_t AID) = 0;
};

// The frame's tracker info (detector {9382B5E9-...}); nil without a frame or tracker record.
ZRPtr<IZRMotionInfo> FrameTrackerInfoOf(const ZRPtr<IInterface> &ASourceVideoFrame);
// The figure of tracker ID AID of a second-generation tracker info; nil for any other info or an unknown ID.
TZRFigure *TrackerFigureOf(IZRMotionInfo *ATracker, int32_t AID);

class TZRPelluxTrackerBaseMotionInfoData : public TZRPelluxMotionInfoData {
public:
  // The common keys, then one figure per "Figures" item whose "Id" the frame's tracker knows.
  TZRPelluxTrackerBaseMotionInfoData(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &ASourceVideoFrame,
                                     std::string ADetectorClassName = {});
  const std::vector<std::unique_ptr<TZRPelluxFigure>> &Figures() const { return FFigures; }
  int32_t FigureCount() const { return int32_t(FFigures.size()); }
  TZRPelluxFigure *FigureByID(int32_t AID) const;
  const ZRPtr<IZRMotionInfo> &TrackerInfo() const { return FTrackerInfo; }
  // The joint rectangle (virtual) of the figures whose alarm percent is at most 100; False (and the
  // initial inverted rectangle) when none.
  bool GetAlarmedFiguresBound(TZRDXRect &ABound) const;

protected:
  std::vector<std::unique_ptr<TZRPelluxFigure>> FFigures; // record order; equal IDs all kept
  ZRPtr<IZRMotionInfo> FTrackerInfo;
};

// ---- Infos -------------------------------------------------------------------------------------------------------

class TZRPelluxDisplayDetectorSettings;

class IZRPelluxMotionInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{E870311A-D2A7-47D6-A282-6704DA41BF6E}");
  // The embedded OSD info (an IZRPelluxOSD) or nil.
  virtual ZRPtr<IInterface> GetPelluxOSDInfo() = 0;
  // Takes the display switches from ASettings before a draw; nil keeps them.
  virtual void UpdateSettings(TZRBaseDisplayDetectorSettings *ASettings) = 0;
};

class TZRPelluxMotionInfo : public TZRMotionInfo, public virtual IZRPelluxMotionInfo {
public:
  ZR_INTERFACE_TABLE(TZRMotionInfo, IZRPelluxMotionInfo)
  // AData is the whole record; with "Data"."OSD" the embedded OSD info is built (its failure fails the
  // info). AKeepOSD False never builds it.
  TZRPelluxMotionInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                      const ZRPtr<IInterface> &ASourceVideoFrame, bool AKeepOSD = true);
  ZRPtr<IInterface> GetPelluxOSDInfo() override { return FPelluxOSDInfo; }

protected:
  ZRPtr<IInterface> FPelluxOSDInfo;
};

class IZRPelluxTrackerBaseMotionInfo : public virtual IZRPelluxMotionInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{3C823212-4042-414A-9C4D-E20A4AD32257}");
  virtual bool GetAlarmedFiguresBound(TZRDXRect &ABound) = 0;
};

class TZRPelluxTrackerBaseMotionInfo : public TZRPelluxMotionInfo, public virtual IZRPelluxTrackerBaseMotionInfo {
public:
  ZR_INTERFACE_TABLE(TZRPelluxMotionInfo, IZRPelluxTrackerBaseMotionInfo)
  using TZRPelluxMotionInfo::TZRPelluxMotionInfo;

  uint32_t GetKorviFigureCount() override;
  TZRFigure *GetKorviFigureByIndex(int32_t AIndex) override;
  // ShowMask and ShowFigures from tracker-base settings; other settings and nil change nothing.
  void UpdateSettings(TZRBaseDisplayDetectorSettings *ASettings) override;
  bool GetAlarmedFiguresBound(TZRDXRect &ABound) override;
  // The info's data; nil when it was built without a record.
  virtual TZRPelluxTrackerBaseMotionInfoData *GetTrackerBaseData() = 0;
  // Every figure of the data, tracked or not, with the info's figure render options.
  void DrawFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);

  bool FShowMask = true;
  bool FShowFigures = true;
};

// ---- Settings ----------------------------------------------------------------------------------------------------

class TZRPelluxDisplayDetectorSettings : public TZRBaseDisplayDetectorSettings {
public:
  // AWithOSDSettings False: no nested OSD settings, so no "OSD" node is written or read.
  explicit TZRPelluxDisplayDetectorSettings(bool AWithOSDSettings = true);
  ZRPtr<IZRData> SaveToZRData() override;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  bool OSDEnable() const { return FOSDEnable; }
  void SetOSDEnable(bool AValue) { FOSDEnable = AValue; }
  // Nil for settings without OSD settings.
  TZRPelluxOSDDisplayDetectorSettings *PelluxOSDSettings() const { return FOSDSettings.get(); }

private:
  bool FOSDEnable = false;
  std::unique_ptr<TZRPelluxOSDDisplayDetectorSettings> FOSDSettings;
};

class TZRPelluxTrackerBaseDisplayDetectorSettings : public TZRPelluxDisplayDetectorSettings {
public:
  using TZRPelluxDisplayDetectorSettings::TZRPelluxDisplayDetectorSettings;
  ZRPtr<IZRData> SaveToZRData() override;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  bool ShowMask() const { return FShowMask; }
  void SetShowMask(bool AValue) { FShowMask = AValue; }
  bool ShowFigures() const { return FShowFigures; }
  void SetShowFigures(bool AValue) { FShowFigures = AValue; }

private:
  bool FShowMask = true;
  bool FShowFigures = true;
};

// ---- Display detectors --------------------------------------------------------------------------------------------

constexpr const char *SOSD = "OSD";
constexpr const char *SShowMasks = "Show Masks";
constexpr const char *SShowFigures = "Show Figures";

// An info that is not a version-2.0 info (IZRPelluxMotionInfo) raises EIntfCastError in the constructor, Draw
// and UpDate; the codec's update and render catch it per detector and log "Error".
class TZRPelluxDisplayDetector : public TZRBaseDisplayDetector {
public:
  // With an info that has an embedded OSD, or with no info, an OSD display detector is made; an info
  // without OSD part leaves the detector without one for its whole life.
  TZRPelluxDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                           int32_t ASourceSurface, TZRDirectX *ADirectX);
  using TZRBaseDisplayDetector::Draw;
  // The OSD layers (when on), then the info with the settings handed over through UpdateSettings.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // The inherited update; while the OSD is on the OSD detector follows the new info's OSD.
  void UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) override;
  // The "OSD" item (always last): with the OSD on, checked, enabled, with the OSD detector's items below it;
  // with the OSD off, unchecked, without sub-items and not enabled in the menu model (the codec's context
  // menu does not take the enabled flag, so a click there still turns it on). The click flips the switch of
  // the settings bound to the item.
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;
  void SetOSDOnShowLayersWindows(TZROSDShowLayersEvent AEvent);
  TZRPelluxOSDDisplayDetector *OSDDisplayDetector() const { return FOSDDisplayDetector.get(); }
  bool OSDEnabled() const { return FOSDEnable; }

protected:
  // The switch of the settings last drawn with: set by the render, read by a menu built without settings.
  std::atomic<bool> FOSDEnable{false};
  // Shared only with the "OSD" item's collect handler, which holds it weakly: an item kept after this detector
  // went collects nothing.
  std::shared_ptr<TZRPelluxOSDDisplayDetector> FOSDDisplayDetector;

private:
  // The OSD detector takes the OSD of the detector's info; unless AAlways, only when it has another one.
  void FollowOSD(bool AAlways);
  int32_t FSourceSurface = -1;
};

// The mask and figure items of tracker-base settings (IDs 1 and 2), appended to AItems.
void AppendTrackerBaseItems(TZRInterfaceList &AItems, TZRBaseDisplayDetectorSettings *ASettings,
                            const std::string &AMaskCaption);

class TZRPelluxTrackerBaseDisplayDetector : public TZRPelluxDisplayDetector {
public:
  using TZRPelluxDisplayDetector::TZRPelluxDisplayDetector;
  bool GetUsePopUpSubMenu() override { return true; }
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;
  virtual std::string GetShowMaskCaption() { return SShowMasks; }
};
