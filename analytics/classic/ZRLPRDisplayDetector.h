// The display detector of a licence-plate recognition detector: it keeps the last valid recognition of the
// detector's infos (ZRPlateRecogInfo.h) across frames and draws over the panel an enlarged copy of the plate
// region in a lower corner, the plate text in a box of the plate's colours at the top centre, a frame in the
// lane group's colour, an information line under the box, and the plate's outline. A result stays on screen
// for 1500 ms after the last frame with a valid plate, counted from when that plate was read, so a plate read
// while the detector was hidden is not shown as current once it is switched on.
//
// The hold is measured on a 32-bit millisecond tick with wrap-safe differences, so it survives the tick's
// wrap; the plate surface is replaced on every valid draw and freed with the detector. Its options are the
// plate row's settings (three check items).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"
#include "analytics/classic/ZRPlateRecogInfo.h"

class TZRLPRDisplayDetector : public TZRBaseDisplayDetector {
public:
  static constexpr uint32_t ResultHoldTime = 1500;
  static constexpr int32_t PlateFontHeight = 30;
  static constexpr uint32_t DefaultBackColor = 0xFFFFFFFF;
  static constexpr uint32_t DefaultTextColor = 0xA0202020;

  TZRLPRDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface,
                        TZRDirectX *ADirectX);
  // Frees the font and the last plate surface.
  ~TZRLPRDisplayDetector() override;
  using TZRBaseDisplayDetector::Draw;

  bool GetUsePopUpSubMenu() override { return true; }
  // Takes the shown result from a valid info; an invalid one changes nothing.
  void UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) override;
  // Drops the vehicle data that the first info gave: the detector starts without a vehicle on screen.
  void AfterConstruction() override;
  // The plate box in the detector's plate font, then the information line in the device's default font, which
  // stays the device's write font.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // "Extended OSD", "Show Mask", "Show PreFilter Mask".
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;

  // The tick source of the hold; nil restores the system's tick count.
  void SetTickSource(TZRTickSource ASource) { FTickSource = std::move(ASource); }

  const std::string &PlateMsg() const { return FPlateMsg; }
  int32_t PlateSurface() const { return FPlateSurface; }
  double ImageAspect() const { return FImageAspect; }
  uint32_t PlateBackColor() const { return FPlateBackColor; }
  uint32_t PlateTextColor() const { return FPlateTextColor; }
  const TZRLPREventInfoData::TMMRInfoData &MMRData() const { return FMMRData; }
  // The information line under the plate box.
  std::string InfoText(bool AAdvanced) const;

private:
  uint32_t CurrentTick() const;
  void DrawOverlay(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, bool AAdvanced);

  int32_t FFontID = -1;
  int32_t FDelay = 0, FCharSize = 0, FProcTime = 0;
  std::string FPlateMsg;
  int32_t FDirection = lmdUndefined;
  int32_t FConfidence = 0;
  std::vector<TPoint> FPlateFrame;
  double FImageAspect = 1.0;
  bool FHasColorData = false;
  int32_t FPlateSurface = -1;
  uint32_t FPlateBackColor = DefaultBackColor, FPlateTextColor = DefaultTextColor;
  TRect FPlateFrameBound{0, 0, 0, 0};
  // The tick of the last valid info taken or drawn; FHasValidResult tells whether there was one (a tick of 0
  // is a tick like any other).
  uint32_t FLastValidResult = 0;
  bool FHasValidResult = false;
  TZRLPRGroupDatas FGroupDatas;
  TPoint FOriginalImageSize{0, 0};
  bool FPlateFrameBoundValid = false;
  std::string FStandardPlateFormat;
  TZRLPREventInfoData::TMMRInfoData FMMRData;
  TZRTickSource FTickSource;
};
