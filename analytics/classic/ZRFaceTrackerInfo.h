// The face tracker ("AlaramDetectorFaceTracker"): the faces the server follows in the frame, each a four-cornered
// outline with its track ID, gender, age and age group, head rotation, whether it is seen from the front, how
// long it has been tracked and seen from the front, and whether it wears glasses; besides them an on-screen
// text, a status, the male and female counts and a selective-HD part.
//
// The info is a row of the classic table (ClassicKinds.h): it draws every face as a translucent quadrilateral
// tinted by gender, with a label hanging under its lower edge (its text turned with the edge through the device's
// text sprite) and optionally an arrow for the head direction.
// TZRFaceTrackerDisplayDetector extends the tracker's display detector: it keeps every face's path across
// frames, coloured by gender, counts faces per gender, and hands the settings' switches to the info. A
// customisation record (own label texts, colours and font, textures for male and female faces) is accepted by
// both; no part of the system hands one over.
//
// Values from the record are kept in range where they index anything: a gender outside 0..2 counts in no
// statistic, a face whose lower edge has no length gets neither label nor arrow, and customisation lists are
// indexed only where they have an entry.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analytics/ZRAlarmMessages.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"

enum TQFTGlassesPresent : uint8_t { QFT_GLASS_UNKNOWN, QFT_GLASS_NOTPRESENT, QFT_GLASS_PRESENT };
ZR_ENUM_TYPE_INFO(TQFTGlassesPresent, QFT_GLASS_UNKNOWN, QFT_GLASS_NOTPRESENT, QFT_GLASS_PRESENT);

constexpr TGUID IID_IZRFaceTrackerInfo = TGUID::Parse("{09490C80-0C45-4E1B-A1D4-166C3363C7DB}");

// The settings' switches as classic options (the object type is coShowObjectType, the OSD text coShowOSD). The
// glass tip, the advanced info and the direction are the info's figure render options rfoGlassTip,
// rfoAdvancedInfo and rfoDirection: on when the info is made, changed by SetRenderFigureOption, through which the
// display detector hands the settings over.
constexpr TZRClassicOption coShowPaths = TZRClassicOption(coFirstFree);
constexpr TZRClassicOption coShowGlassTip = TZRClassicOption(coFirstFree + 1);
constexpr TZRClassicOption coShowFaceAdvancedInfo = TZRClassicOption(coFirstFree + 2);
constexpr TZRClassicOption coShowFaceDirection = TZRClassicOption(coFirstFree + 3);

struct TZRFaceTrackerCustomizeInfo {
  bool HideAge = false;
  int32_t TextFont = -1;
  uint32_t TextColor = 0xFFFFFFFF;
  bool ScaleForHead = false;
  int32_t CustomMaleID = -1;
  uint32_t TextBackColor = 0xA0202020;
  bool HideTextBorder = false;
  std::vector<std::string> CustomTextList;
  int32_t CustomFemaleID = -1;
  bool DoNotShowFace = false;
  TZRColorArray CustomBackColors;
  TZRColorArray CustomTextColors;
  bool RandomSelectColor = false;
};

// Colours of a face by gender.
constexpr uint32_t ZRFaceMaleFill = 0x400000FF, ZRFaceMaleOutline = 0xFF0000FF;
constexpr uint32_t ZRFaceFemaleFill = 0x40FF0000, ZRFaceFemaleOutline = 0xFFFF0000;
constexpr uint32_t ZRFaceOtherFill = 0x4000FF00, ZRFaceOtherOutline = 0xFF00FF00;
constexpr uint32_t ZRFaceArrowColor = 0xFFFFFF00;

// Where a face's label lies: the box L1..L4 under the lower edge, the text origin, the text angle and the start
// of the direction arrow. Valid is False for a lower edge without length (nothing is placed then).
struct TZRFaceLabelPlace {
  bool Valid = false;
  std::array<D3DXVECTOR2, 4> Box{};
  D3DXVECTOR2 TextOrigin{0, 0};
  float Angle = 0;
  D3DXVECTOR2 ArrowStart{0, 0};
};
// The label of a w x h text under the lower edge from AQ3 (its right end) to AQ4 (its left end).
TZRFaceLabelPlace FaceLabelPlace(const D3DXVECTOR2 &AQ3, const D3DXVECTOR2 &AQ4, float AWidth, float AHeight);
// "mm:ss.zzz" of a millisecond count (the minutes counted in full).
std::string FaceTimeText(int64_t AMilliseconds);

class TZRFaceFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  using TZRFigure::Draw;
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;
  // Takes a copy of ACustomInfo: one that cannot be made whole leaves the face as it was.
  void SetCustomizeInfo(const TZRFaceTrackerCustomizeInfo &ACustomInfo);
  // The label text with the figure's options (and customisation).
  std::string LabelText() const;

  int32_t Age() const { return FAge; }
  int32_t Rotation() const { return FRot; }
  int32_t Gender() const { return FGender; } // a TQFTGender, or -1
  bool AgeValid() const { return FAgeValid; }
  const std::array<TPoint, 4> &FacePoly() const { return FFacePoly; }
  const TQFTAgeGroup &AgeGroup() const { return FAgeGroup; }
  bool IsFrontal() const { return FIsFrontal; }
  int64_t TotalTime() const { return FTotalTime; }
  int64_t FrontalTime() const { return FFrontalTime; }
  const D3DXVECTOR2 &FaceCenter() const { return FFaceCenter; }
  int32_t GlassesPresent() const { return FGlassesPresent; } // a TQFTGlassesPresent, or -1

private:
  friend class TZRFaceTrackerInfoData;
  // Takes ACustomInfo itself (nothing is allocated).
  void TakeCustomizeInfo(TZRFaceTrackerCustomizeInfo &&ACustomInfo) noexcept;

  int32_t FAge = 0;
  int32_t FRot = 0;
  int32_t FGender = -1;
  bool FAgeValid = false;
  std::array<TPoint, 4> FFacePoly{};
  TQFTAgeGroup FAgeGroup;
  bool FIsFrontal = false;
  int64_t FTotalTime = 0;
  D3DXVECTOR2 FFaceCenter{0, 0};
  TZRFaceTrackerCustomizeInfo FCustomInfo;
  int64_t FFrontalTime = 0;
  bool FIsCustomize = false;
  int32_t FGlassesPresent = -1;
};

class TZRFaceTrackerInfoData : public TZRClassicInfoData {
public:
  // From the "FaceTrackerInfo" node of the record's "Data" node.
  TZRFaceTrackerInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData);

  int32_t FaceCount() const { return int32_t(Figures().size()); }
  // Nil outside 0..count-1.
  TZRFaceFigure *FaceByIndex(int32_t AIndex) const;
  // The first face of that track ID; -1 / nil when none.
  int32_t IndexOfFace(int32_t AID) const;
  TZRFaceFigure *FaceByID(int32_t AID) const;
  // Every face takes ACustomInfo, or (a copy that cannot be made) none does.
  void SetCustomizeInfo(const TZRFaceTrackerCustomizeInfo &ACustomInfo);
  const std::string &OSD() const { return FOSD; }
  const std::string &Status() const { return FStatus; }
  const TZRSelectiveHDContent &HDContent() const { return FHDContent; }
  int32_t MaleCount() const { return FMaleCount; }
  int32_t FemaleCount() const { return FFemaleCount; }

  std::string FOSD;
  TZRMask FAreas;
  std::string FStatus = "Disabled";
  int32_t FMaleCount = 0;
  TZRSelectiveHDContent FHDContent;
  int32_t FFemaleCount = 0;
};

// Draw is IZRMotionInfo's.
class IZRFaceTrackerInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRFaceTrackerInfo;
  virtual std::string GetOSD() = 0;
  virtual std::string GetStatus() = 0;
  virtual int32_t GetFaceCount() = 0;
  virtual int32_t GetMaleCount() = 0;
  virtual int32_t GetFemaleCount() = 0;
  // The first face of that track ID; nil when none.
  virtual TZRFaceFigure *GetFaceByID(int32_t AID) = 0;
  // The three raise EListError ("List index out of bounds (AIndex)") outside 0..count-1.
  virtual TZRFaceFigure *GetFaceByIndex(int32_t AIndex) = 0;
  virtual std::array<TPoint, 4> GetFacePolyByIndex(int32_t AIndex) = 0;
  virtual int32_t IndexOfFace(int32_t AID) = 0;
  virtual D3DXVECTOR2 GetFaceCenterByIndex(int32_t AIndex) = 0;
  virtual TZRSelectiveHDContent GetHDContent() = 0;
  virtual void SetShowOSDState(bool AShowOSD) = 0;
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
  // Every face's customisation, in list order.
  virtual void SetCustomizeInfo(const TZRFaceTrackerCustomizeInfo &ACustomInfo) = 0;
};

class TZRFaceTrackerInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRFaceTrackerInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  std::string GetOSD() override { return Data().FOSD; }
  std::string GetStatus() override { return Data().FStatus; }
  int32_t GetFaceCount() override { return Data().FaceCount(); }
  int32_t GetMaleCount() override { return Data().FMaleCount; }
  int32_t GetFemaleCount() override { return Data().FFemaleCount; }
  TZRFaceFigure *GetFaceByID(int32_t AID) override { return Data().FaceByID(AID); }
  TZRFaceFigure *GetFaceByIndex(int32_t AIndex) override;
  std::array<TPoint, 4> GetFacePolyByIndex(int32_t AIndex) override;
  int32_t IndexOfFace(int32_t AID) override { return Data().IndexOfFace(AID); }
  D3DXVECTOR2 GetFaceCenterByIndex(int32_t AIndex) override;
  TZRSelectiveHDContent GetHDContent() override { return Data().FHDContent; }
  void SetShowOSDState(bool AShowOSD) override { SetOption(coShowOSD, AShowOSD); }
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override {
    TZRClassicInfo::DrawMatchedFigures(ADirectX, ARenderData);
  }
  void SetCustomizeInfo(const TZRFaceTrackerCustomizeInfo &ACustomInfo) override {
    Data().SetCustomizeInfo(ACustomInfo);
  }

private:
  TZRFaceTrackerInfoData &Data() { return DataAs<TZRFaceTrackerInfoData>(); }
};

extern const TZRClassicKind ClassicFaceTrackerKind;
// The face data of an info of that row; nil for any other info.
TZRFaceTrackerInfoData *FaceTrackerDataOf(IZRMotionInfo *AInfo);

// The tracker's display detector over faces: paths coloured by gender, per-gender statistics, and the face row's
// settings (generic classic settings) handed to the info.
class TZRFaceTrackerDisplayDetector : public TZRTrackerDisplayDetector {
public:
  class TFaceFigurePath : public TFigurePath {
  public:
    TFaceFigurePath(TZRTrackerDisplayDetector &ASource, const TZRFaceFigure &AFigure);
    void Update(const TZRFigure &AFigure) override;
    int32_t Gender() const { return FGender; }

  private:
    int32_t FGender = -1;
  };
  struct TAgeStat {
    int64_t Count = 0;
    int64_t Total = 0;
  };

  TZRFaceTrackerDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                int32_t ASourceSurface, TZRDirectX *ADirectX);
  using TZRBaseDisplayDetector::Draw;

  bool GetUsePopUpSubMenu() override { return true; }
  void UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) override;
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // "Show paths" and "Show advanced info".
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;
  void SetCustomizeInfo(const TZRFaceTrackerCustomizeInfo &ACustomInfo);

  // Distinct face paths per gender, and the rounded average age; 0 for a gender outside 0..2.
  int32_t GetGenderStat(int32_t AGender) const;
  int32_t GetAgeStat(int32_t AGender) const;

private:
  // Only the three genders have an entry; any other value is counted nowhere.
  void CountGender(int32_t AGender, int32_t ADelta);

  std::array<int32_t, 3> FGenderStat{};
  std::array<TAgeStat, 3> FAgeAvgStat{};
  TZRFaceTrackerCustomizeInfo FCustomInfo;
  bool FIsCustomize = false;
  bool FCounting = false; // the first info, handed over at construction, is not counted
};
