// The licence-plate recognition detector ("AlarmDetectorLicensePlateRecognition"): one record per frame with
// the recognised plate text, its confidence and timing, the plate's outline, its colours, its lane group and,
// when the camera also recognises the vehicle, the vehicle's category, colour, make and model.
//
// The info is a row of the classic table (ClassicKinds.h). It draws only the plate mask and the two pre-filter
// masks (when its display detector asks for them) and cuts the plate region out of the decoded frame into a
// surface of its own; the plate box, the characters and the information line are the display detector's
// (ZRLPRDisplayDetector.h), which reaches the data through PlateRecogDataOf.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analytics/classic/ClassicKinds.h"
#include "analytics/classic/ZREventInfoParser.h"
#include "analytics/classic/ZRPlateRecogCommon.h"

constexpr TGUID IID_IZRPlateRecogInfo = TGUID::Parse("{65BDA014-A3AC-4ADB-8123-6FDE3729F3DC}");

// The info's draw states and the detector's extended text, as classic options.
constexpr TZRClassicOption coShowMask = TZRClassicOption(coFirstFree);
constexpr TZRClassicOption coShowPreFilterMask = TZRClassicOption(coFirstFree + 1);
constexpr TZRClassicOption coShowAdvancedInfo = TZRClassicOption(coFirstFree + 2);

// Colours of the pre-filter masks.
constexpr uint32_t ZRPreFilterMaskFill = 0x8000FF00;
constexpr uint32_t ZRPreFilterMMRMaskFill = 0x80C8C800;
constexpr uint32_t ZRPreFilterMaskBorder = 0xFFC8C800;

class TZRPlateRecogInfoData : public TZRClassicInfoData {
public:
  // From the record's "Data" node; one figure, whose rectangle is the plate's bound, for zooming to the plate.
  TZRPlateRecogInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData);

  // "(" + the custom data's standard plate format + ")" for Arabic plates with a format; otherwise empty.
  std::string GetStandardPlateFormat() const;

  std::string FPlate;
  bool FValid = false;
  int32_t FDelay = 0; // the larger of "ProcDelay" and "ProcTime"
  int32_t FCharSize = 0;
  int32_t FProcTime = 0;
  uint32_t FRecogTime = 0;
  TRect FPlateMask{0, 0, 0, 0};
  int32_t FPlateType = plUnknow;        // a TZRPlateLanguage, or -1 for an unknown identifier
  int32_t FDirection = lmdUndefined;    // a TZRPlateMovingDirection, or -1
  ZRPtr<IZRData> FCustomData;
  std::vector<TPoint> FPlateFrame;      // virtual coordinates, in record order
  int32_t FConfidence = 0;
  bool FHasPlateMask = false;
  bool FHasColorData = false;
  TRect FPreFilterMask{0, 0, 0, 0};
  int32_t FPlateTextColor = 0;          // COLORREF order: red in the lowest byte
  int32_t FPlateBackColor = 0xFFFFFF;
  TRect FPlateFrameBound{0, 0, 0, 0};
  bool FValidFrameBound = false;
  TRect FPreFilterMMRMask{0, 0, 0, 0};
  TZRLPRGroupDatas FGroupDatas;
  TPoint FOriginalImageSize{0, 0};
  TZRLPREventInfoData::TMMRInfoData FMMRData;
  bool FHasPreFiltereMask = false;
  bool FHasPreFiltereMMRMask = false;
};

// What the plate display detector reads of the info (Draw is IZRMotionInfo's). Colours are in COLORREF order.
class IZRPlateRecogInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRPlateRecogInfo;
  virtual bool Valid() = 0;
  virtual int32_t GetDelay() = 0;
  virtual int32_t GetCharSize() = 0;
  virtual int32_t GetProcTime() = 0;
  virtual std::string GetPlateMsg() = 0;
  virtual std::string GetStandardPlateFormat() = 0;
  virtual int32_t GetConfidence() = 0;
  virtual std::vector<TPoint> GetPlateFrame() = 0;
  // Virtual coordinates, not normalised.
  virtual TZRDXRect GetPlateFrameBound() = 0;
  virtual bool GetPlateFrameBoundValid() = 0;
  virtual TPoint GetOriginalImageSize() = 0;
  virtual TZRLPRGroupDatas GetGroupDatas() = 0;
  virtual bool HasColorData() = 0;
  virtual int32_t GetPlateBackColor() = 0;
  virtual int32_t GetPlateTextColor() = 0;
  // See the free CreatePlateSurface below.
  virtual int32_t CreatePlateSurface(TZRDirectX *ADirectX, double &AImageAspect) = 0;
  // A TZRPlateMovingDirection, or -1.
  virtual int32_t GetDirection() = 0;
  virtual TZRLPREventInfoData::TMMRInfoData GetMMRData() = 0;
  // The masks the info draws: the settings' "Show Mask" and "Show PreFilter Mask"; nil settings: neither.
  virtual void UpdateDrawStates(TZRBaseDisplayDetectorSettings *ASettings) = 0;
};

class TZRPlateRecogInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRPlateRecogInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  bool Valid() override { return Data().FValid; }
  int32_t GetDelay() override { return Data().FDelay; }
  int32_t GetCharSize() override { return Data().FCharSize; }
  int32_t GetProcTime() override { return Data().FProcTime; }
  std::string GetPlateMsg() override { return Data().FPlate; }
  std::string GetStandardPlateFormat() override { return Data().GetStandardPlateFormat(); }
  int32_t GetConfidence() override { return Data().FConfidence; }
  std::vector<TPoint> GetPlateFrame() override { return Data().FPlateFrame; }
  TZRDXRect GetPlateFrameBound() override { return TZRDXRect(Data().FPlateFrameBound); }
  bool GetPlateFrameBoundValid() override { return Data().FValidFrameBound; }
  TPoint GetOriginalImageSize() override { return Data().FOriginalImageSize; }
  TZRLPRGroupDatas GetGroupDatas() override { return Data().FGroupDatas; }
  bool HasColorData() override { return Data().FHasColorData; }
  int32_t GetPlateBackColor() override { return Data().FPlateBackColor; }
  int32_t GetPlateTextColor() override { return Data().FPlateTextColor; }
  int32_t CreatePlateSurface(TZRDirectX *ADirectX, double &AImageAspect) override;
  int32_t GetDirection() override { return Data().FDirection; }
  TZRLPREventInfoData::TMMRInfoData GetMMRData() override { return Data().FMMRData; }
  void UpdateDrawStates(TZRBaseDisplayDetectorSettings *ASettings) override;
  // The one zoom figure (the plate's bound), whatever the index.
  TZRFigure *GetKorviFigureByIndex(int32_t AIndex) override;

private:
  TZRPlateRecogInfoData &Data() { return DataAs<TZRPlateRecogInfoData>(); }
};

// The row of the classic table.
extern const TZRClassicKind ClassicPlateRecogKind;
// The plate data of an info of that row; nil for any other info.
TZRPlateRecogInfoData *PlateRecogDataOf(IZRMotionInfo *AInfo);

// The pixel rectangle of a frame AWidth x AHeight that the plate cut-out copies: the bound widened by 15 % of
// its width on each side and by 25 % of its height above and below, kept inside the frame. False (nothing to
// cut) when the rectangle has no width or no height.
bool PlateCutRect(const TRect &AVirtualBound, int32_t AWidth, int32_t AHeight, TRect &ARect);
// The plate region of the info's source surface in a new surface of the resource manager (the caller deletes
// it); AImageAspect := its height / width. -1 (aspect 1.0) when there is no source surface, nothing to cut, or
// a step fails (logged).
int32_t CreatePlateSurface(IZRMotionInfo &AInfo, TZRDirectX *ADirectX, double &AImageAspect);
