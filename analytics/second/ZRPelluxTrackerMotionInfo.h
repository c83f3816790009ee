// The second-generation tracker: the version-2.0 tracker record ("Trackerv20") and the object tracks of two
// further metadata sources ("HikvisionTrackerv20", "SmartMetaData") drawn by one tracker with a policy. The
// info reads the record (status text, areas, figures keyed by the low 32 bits of their IDs, splits, debug
// images, features) and draws the areas, the status text and the figures; the other second-generation infos
// of a frame take their base figures from it by ID. The display detector keeps a movement path per figure
// across frames (the path core shared with the classic tracker, ZRTrackerShared.h, with a 15-second delete
// delay, timed like the classic tracker's by the frames' own times), continues a path across
// a split (From -> To), draws the paths, lets the mouse select a stopped figure (several under the mouse take
// turns click by click) and shows a two-button quick menu (ZRMapFastMenu.h) on it to jump to the figure's
// appearance or stop.
//
// What the three sources differ in is their policy (TZRSecondTrackerPolicy): the figure class and reader
// (which carry the colour and stopped rule), whether figures take the source frame resolution, whether the
// record's embedded OSD layers are shown, the menu, the smallest figure ID that gets a path, and whether mouse
// input needs Alt held. Each source keeps its own class names and info interface.
//
// Mouse input reaches the detector only from a host that forwards it (the codec forwards none).
//
// Infos and detectors are used on the rendering thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analytics/ZRTrackerInfo.h"
#include "analytics/second/ZRMapFastMenu.h"
#include "analytics/second/ZRPelluxMotionInfo.h"

// ---- Policy -----------------------------------------------------------------------------------------------

// A figure read from a node: the source frame resolution it is given and the name of its ID key.
using TZRTrackerFigureFactory = std::unique_ptr<TZRFigure> (*)(const ZRPtr<IZRData> &AData,
                                                               const TSize &ASourceFrameResolution,
                                                               const std::string &AIDName);

enum class TZRTrackerMenu : uint8_t {
  tmAll,          // the seven options
  tmPathsAndTypes // "Show paths" and "Show object type"
};

struct TZRSecondTrackerPolicy {
  const char *MotionInfoClassName; // the class name the info answers for
  const char *DataClassName;       // the data's detector class name
  TZRTrackerFigureFactory CreateFigure;
  bool ResolutionInFigures; // figures carry the source frame's resolution (else (0, 0))
  bool EmbeddedOSD;         // the record's "OSD" node becomes the info's OSD layers
  TZRTrackerMenu Menu;
  int32_t MinPathFigureID; // figures whose key is not greater get no path
  bool AltGating;          // mouse moves and clicks count only with Alt held
};

// The version-2.0 tracker's own policy; the other sources' policies live with their figure classes
// (ZRHikvisionTrackerMotionInfo.h, ZRSmartMetaMotionInfo.h).
extern const TZRSecondTrackerPolicy PelluxTrackerPolicy;

// A policy's figure maker for the figure class TFig.
template <class TFig>
std::unique_ptr<TZRFigure> MakeTrackerFigure(const ZRPtr<IZRData> &AData, const TSize &AResolution,
                                             const std::string &AIDName) {
  return TZRFigure::Create<TFig>(AData, AResolution, AIDName);
}

// ---- Data -------------------------------------------------------------------------------------------------

class TZRPelluxTrackerInfoData : public TZRPelluxMotionInfoData, public TZRTrackerRecord {
public:
  using TSplit = std::pair<int64_t, int64_t>;

  // From the record's "Data" node and the frame (possibly nil: resolution (0, 0)).
  TZRPelluxTrackerInfoData(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &ASourceVideoFrame,
                           const TZRSecondTrackerPolicy &APolicy);
  // A figure of the policy's class read from AData.
  std::unique_ptr<TZRFigure> CreateFigureFromData(const ZRPtr<IZRData> &AData, const std::string &AIDName) const;

  const std::vector<TSplit> &Splits() const { return FSplits; }
  const TSize &SourceFrameResolution() const { return FSourceFrameResolution; }
  bool DeleteUntrackedFiguresAfterDisappear() const { return FDeleteUntrackedFiguresAfterDisapper; }

private:
  const TZRSecondTrackerPolicy &FPolicy;
  std::vector<TSplit> FSplits;
  TSize FSourceFrameResolution{0, 0};
  bool FDeleteUntrackedFiguresAfterDisapper = false;
};

// ---- Info -------------------------------------------------------------------------------------------------

class IZRPelluxTrackerInfo : public virtual IZRPelluxMotionInfo, public virtual IZRTrackerRecordInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{22442CA9-9910-465D-9DDD-F358E99F737D}");
  virtual TZRFigure *GetFigure(int32_t AIndex) = 0;
  virtual bool GetDeleteUntrackedFigures() = 0;
  // A new figure of the record's figure class read from AData with the ID key "Figure_Id"; the caller owns it.
  virtual std::unique_ptr<TZRFigure> CreateFigure(const ZRPtr<IZRData> &AData) = 0;
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                  bool AShowUntrackedFigures) = 0;
  virtual int32_t GetSplitCount() = 0;
  // Raises std::out_of_range for an index outside the list.
  virtual void GetSplit(int32_t AIndex, int64_t &AFrom, int64_t &ATo) = 0;
};

class IZRHikvisionTrackerInfo : public virtual IZRPelluxTrackerInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{D2CE58F5-A8CF-4DD9-BC04-6E87AC5B2CB8}");
};

class IZRSmartMetaInfo : public virtual IZRPelluxTrackerInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{69459AE5-7E64-4C82-96E0-60729C36A850}");
};

class TZRPelluxTrackerInfo : public TZRPelluxMotionInfo,
                             public virtual IZRPelluxTrackerInfo,
                             public virtual IZRTrackerFigureSource,
                             public TZRTrackerRecordAnswers {
public:
  static const TZRMotionInfoClass Class;
  ZR_INTERFACE_TABLE(TZRPelluxMotionInfo, IZRPelluxTrackerInfo, IZRTrackerFigureSource)

  TZRPelluxTrackerInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                       const ZRPtr<IInterface> &ASourceVideoFrame,
                       const TZRSecondTrackerPolicy &APolicy = PelluxTrackerPolicy);

  const TZRPelluxTrackerInfoData &Data() const { return *FData; }
  const TZRSecondTrackerPolicy &Policy() const { return FPolicy; }
  bool ShowUntrackedFigures() const { return FShowUntrackedFigures; }
  void SetShowUntrackedFiguresState(bool AValue) { FShowUntrackedFigures = AValue; }

  // Areas (with ShowMask), the status text (with ShowOSD), then the figures unless the view asks for masks.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;
  uint32_t GetKorviFigureCount() override { return uint32_t(FData->FigureCount()); }
  TZRFigure *GetKorviFigureByIndex(int32_t AIndex) override { return FData->FigureByIndex(AIndex); }
  void UpdateSettings(TZRBaseDisplayDetectorSettings *ASettings) override;

  // The figure-based records of the frame take their objects from here.
  TZRFigure *GetTrackerFigureByID(int32_t AID) override { return GetFigureByID(AID); }
  TZRFigure *GetFigure(int32_t AIndex) override { return FData->FigureByIndex(AIndex); }
  bool GetDeleteUntrackedFigures() override { return FData->DeleteUntrackedFiguresAfterDisappear(); }
  std::unique_ptr<TZRFigure> CreateFigure(const ZRPtr<IZRData> &AData) override;
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                          bool AShowUntrackedFigures) override;
  int32_t GetSplitCount() override { return int32_t(FData->Splits().size()); }
  void GetSplit(int32_t AIndex, int64_t &AFrom, int64_t &ATo) override;

protected:
  const TZRTrackerRecord &Record() const override { return *FData; }

private:
  const TZRSecondTrackerPolicy &FPolicy;
  std::unique_ptr<TZRPelluxTrackerInfoData> FData;
  bool FShowUntrackedFigures = false;
};

// The info of another source: the tracker info that also answers the source's own interface I.
template <class I> class TZRSecondTrackerInfoOf : public TZRPelluxTrackerInfo, public virtual I {
public:
  ZR_INTERFACE_TABLE(TZRPelluxTrackerInfo, I)
  using TZRPelluxTrackerInfo::TZRPelluxTrackerInfo;
};
using TZRHikvisionTrackerInfo = TZRSecondTrackerInfoOf<IZRHikvisionTrackerInfo>;
using TZRSmartMetaInfo = TZRSecondTrackerInfoOf<IZRSmartMetaInfo>;

// The info constructor of a class descriptor: the info TInfo of the source whose policy is P.
template <const TZRSecondTrackerPolicy &P, class TInfo>
TZRMotionInfo *ConstructSecondTracker(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                                      const ZRPtr<IInterface> &ASourceVideoFrame) {
  return new TInfo(AClass, AData, ASourceVideoFrame, P);
}

// ---- Settings ---------------------------------------------------------------------------------------------

class TZRPelluxTrackerDisplayDetectorSettings
    : public TZRTableSettings<TZRPelluxTrackerDisplayDetectorSettings, TZRPelluxDisplayDetectorSettings>,
      public TZRTrackerViewOptions {
public:
  // The item IDs of the tracker's options.
  enum TItemID : int32_t {
    idShowMask = 1,
    idShowPaths = 2,
    idShowObjectType = 3,
    idShowOSD = 4,
    idShowUntrackedObjects = 5,
    idShowConfidence = 100,
    idShowColors = 101,
  };
  static TZRBoolSettingRows<TZRPelluxTrackerDisplayDetectorSettings> SettingRows();

  TZRPelluxTrackerDisplayDetectorSettings() { SetDefaults(); }
  bool ShowColors() const { return FShowColors; }
  bool ShowConfidence() const { return FShowConfidence; }
  bool ShowUntrackedObjects() const { return FShowUntrackedObjects; }
  void SetShowColors(bool AValue) { FShowColors = AValue; }
  void SetShowConfidence(bool AValue) { FShowConfidence = AValue; }
  void SetShowUntrackedObjects(bool AValue) { FShowUntrackedObjects = AValue; }
  // The option the item ID names flipped; False for an ID of no option.
  bool ToggleTrackerSetting(int32_t AItemID);

private:
  bool FShowColors;
  bool FShowConfidence;
  bool FShowUntrackedObjects;
};

// ---- Display detector -------------------------------------------------------------------------------------

// What a host attaches to act on the quick menu's buttons (moving playback to a time).
class TZRTrackerDisplayLink : public TZRBaseDisplayLink {
public:
  virtual void JumpToAppearance(TZRBaseDisplayDetector *ASender, TUTCTime ATime) = 0;
  virtual void JumpToStop(TZRBaseDisplayDetector *ASender, TUTCTime ATime) = 0;
};

class TZRPelluxTrackerDisplayDetector : public TZRPelluxDisplayDetector, public TZRTrackerPathOptions {
public:
  using TMarkType = TZRFigurePathCore::TMarkType;
  static constexpr TMarkType mkDelete = TZRFigurePathCore::mkDelete;
  static constexpr TMarkType mkOk = TZRFigurePathCore::mkOk;
  // Milliseconds a path outlives its figure.
  static constexpr uint64_t PathDeleteDelay = 15000;
  // The size of a quick-menu button, and how far the buttons sit inside the figure box from its left edge.
  static constexpr float MenuButtonSize = 32;
  static constexpr float MenuLeftInset = 6;

  class TFigurePath : public TZRFigurePathCore {
  public:
    // A path of AFigure, or without one (its ID then 0x7FFFFFFF) to be continued by a split.
    TFigurePath(TZRPelluxTrackerDisplayDetector &ASource, IZRPelluxTrackerInfo &ATrackerInfo,
                TZRFigure *AFigure);
    // Takes the figure: colour (when none yet), selection carried into AFigure, box, width, a copy of it, and
    // its box centre for the points.
    void Update(TZRFigure &AFigure);
    void Mark(TMarkType AMark) { TZRFigurePathCore::Mark(AMark, FSource.PathTime()); }
    bool NeedToDelete(uint64_t ATime) const { return TZRFigurePathCore::NeedToDelete(ATime, PathDeleteDelay); }
    bool NeedToDeleteGDI(uint64_t ATime) const {
      return TZRFigurePathCore::NeedToDelete(ATime, TZRTrackerGDITarget::PathLifetime);
    }
    // Everything of ASource but the ID; the colour is chosen again at the next update.
    void Assign(const TFigurePath &ASource);
    // On the device (AImage nil) or into the byte image; on the device a path marked for deletion is not
    // drawn.
    void DrawPath(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, TZRMemImage *AImage = nullptr);

    TZRFigure &LastFigure() const { return *FLastFigure; }

  private:
    friend class TZRPelluxTrackerDisplayDetector;
    // The steps of an update whose allocations are done: a path of AID holding ALastFigure as its last figure
    // (not yet updated); Update and Assign with the copy of the figure, or of ASource's last figure, already made
    // in ALast, which takes the path's old one. Nothing here allocates or raises.
    TFigurePath(TZRPelluxTrackerDisplayDetector &ASource, std::unique_ptr<TZRFigure> ALastFigure, int64_t AID);
    void UpdateWith(TZRFigure &AFigure, std::unique_ptr<TZRFigure> &ALast) noexcept;
    void AssignWith(const TFigurePath &ASource, std::unique_ptr<TZRFigure> &ALast) noexcept;
    // Whether marking the path as gone now drops it, with ADelay milliseconds of grace.
    bool ExpiresOnceGone(uint64_t ANow, uint64_t ADelay) const noexcept;

    TZRPelluxTrackerDisplayDetector &FSource;
    std::unique_ptr<TZRFigure> FLastFigure;
  };

  TZRPelluxTrackerDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                  int32_t ASourceSurface, TZRDirectX *ADirectX,
                                  const TZRSecondTrackerPolicy &APolicy = PelluxTrackerPolicy);
  // Frees the hint font.
  ~TZRPelluxTrackerDisplayDetector() override;
  using TZRPelluxDisplayDetector::Draw;

  bool GetUsePopUpSubMenu() override { return true; }
  // The paths (with ShowPaths), the info with its OSD layers, then the quick menu of a selected stopped figure.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // Marks, expires, splits and extends the paths by the info's figures. Whole or not at all: every path, figure
  // copy and room it needs is made before the detector changes, so an update that fails to allocate leaves the
  // info, the paths and the selection as they were.
  void UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) override;
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;
  void OnMouseMove(const TZRMotionInfoRenderingData &ARenderData, TShiftState AShift,
                   bool &ARepaintNeeded) override;
  bool OnMouseClick(const TZRMotionInfoRenderingData &ARenderData, TShiftState AShift,
                    bool &ARepaintNeeded) override;
  // The tracker's option items after the base's, as the policy's menu lists them.
  virtual void CollectTrackerItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                                   TZRBaseDisplayDetectorSettings *ASettings);
  virtual int32_t GetMinPathFigureID() { return FPolicy.MinPathFigureID; }

  // The GDI mode (SetGDITarget) is one nothing in the system sets.
  // Every tracked path into AImage.
  void DrawGDI(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, TZRMemImage *AImage);

  // The first selected figure of the current info; nil when none or without an info.
  TZRFigure *GetSelectedFigure();
  void JumpToAppearanceClick();
  void JumpToStopClick();

  // What the paths are marked and expire by: the time of the frame being met (TimeStamp), else CurrentTick.
  uint64_t PathTime() const { return FigurePathTime(FTimeStamp, FTickSource); }

  const TZRSecondTrackerPolicy &Policy() const { return FPolicy; }
  int32_t PathCount() const { return int32_t(FFigurePaths.size()); }
  TFigurePath *PathByID(int32_t AKey) const;
  TFastMenu *FigureMenu() const { return FFigureMenu.get(); }
  int32_t HintFont() const { return FHintFont; }

private:
  // The gated mouse position: (-1, -1) when the policy needs Alt and AShift lacks it.
  TZRMotionInfoRenderingData GatedRenderData(const TZRMotionInfoRenderingData &ARenderData,
                                             TShiftState AShift) const;
  void MouseMove(const TZRMotionInfoRenderingData &ARenderData, bool &ARepaintNeeded);
  bool MenuMouseMove(const TZRMotionInfoRenderingData &ARenderData);
  bool SelectNextFigure();
  void DrawPaths(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
  void DrawPathsKeptOffBoxes(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
  void DrawQuickMenu(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
  IZRPelluxTrackerInfo *TrackerInfo() const;

  const TZRSecondTrackerPolicy &FPolicy;
  int32_t FHintFont = -1;
  std::unique_ptr<TFastMenu> FFigureMenu;
  std::vector<std::unique_ptr<TFigurePath>> FFigurePaths; // in order of birth
  std::vector<TFigurePath *> FSelectionList;
};
