// The licence-plate reader's version-2.0 record ("AlarmDetectorANPRv20"): its readings (plate text, moving
// direction, the plate's corner polygon, plate colours) and its mask areas. TZRLPReaderInfo reads the record
// and draws the mask areas on request; TZRLPReaderDisplayDetector keeps the readings of the last frame that had
// any and draws the first one: the text in a plate-coloured box at the top of the panel with the direction
// under it, an enlarged cut-out of the plate from the decoded picture in a lower corner, and the plate's
// polygon. The last plate stays 2500 ms after the readings stop.
//
// The cut-out is a surface of the resource manager that the detector owns: each valid frame replaces it, and
// the detector frees it when it goes. A cut-out needs a reading with frame points and a source rectangle of
// positive width and height.
//
// Infos and detectors are used on the rendering thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/classic/ZRPlateRecogCommon.h"
#include "overlay/ZRDetectorInfoCommon.h"

// One reading.
struct TZRPlateData {
  std::string FPlate; // UTF-8
  TZRPlateMovingDirection FDirection = lmdUndefined;
  TZRPointArray FPlateFrame; // virtual source-image coordinates
  bool FHasColorData = false;
  int32_t FPlateTextColor = 0; // COLORREF order until the detector prepares them as ARGB
  int32_t FPlateBackColor = 0;
  TRect FPlateFrameBound{0, 0, 0, 0};
  bool FValidFrameBound = false;
};
using TZRPlateDataArray = std::vector<TZRPlateData>;

class TZRLPReaderInfoData : public TZRMotionInfoData {
public:
  // From the record's "Data" node (nil: no readings, not valid).
  explicit TZRLPReaderInfoData(const ZRPtr<IZRData> &AData);
  std::string GetMotionDetectorClassName() const override { return "AlarmDetectorANPRv20"; }

  bool Valid() const { return FValid; }
  const TZRPlateDataArray &Plates() const { return FPlates; }
  const TZRMask &PlateMask() const { return FPlateMask; }

private:
  bool FValid = false;
  TZRPlateDataArray FPlates;
  TZRMask FPlateMask;
};

class IZRLPReaderInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{17854B79-2313-4BFA-80D1-5C125898CF57}");
  // The record carries "PlateData".
  virtual bool Valid() = 0;
  virtual TZRPlateDataArray GetPlates() = 0;
  // A new surface holding the plate cut out of the info's source surface (AImageAspect: its height over its
  // width), or -1 with AImageAspect 1.
  virtual int32_t CreatePlateSurface(TZRDirectX *ADirectX, const TZRPlateData &APlate, double &AImageAspect) = 0;
  virtual void SetDrawMask(bool ADrawMask) = 0;
};

class TZRLPReaderInfo : public TZRMotionInfo, public virtual IZRLPReaderInfo {
public:
  static const TZRMotionInfoClass Class;
  ZR_INTERFACE_TABLE(TZRMotionInfo, IZRLPReaderInfo)

  TZRLPReaderInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                  const ZRPtr<IInterface> &ASourceVideoFrame);

  const TZRLPReaderInfoData &Data() const { return *FData; }
  // The mask areas, when asked to.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;
  TZRDXRect GetMaskBound() override { return GetMaskAreasBound(FData->PlateMask()); }
  uint32_t GetKorviFigureCount() override { return uint32_t(FData->Plates().size()); }
  // One blank figure for every index, its box the plate's frame bound (nil outside the readings).
  TZRFigure *GetKorviFigureByIndex(int32_t AIndex) override;

  bool Valid() override { return FData->Valid(); }
  TZRPlateDataArray GetPlates() override { return FData->Plates(); }
  int32_t CreatePlateSurface(TZRDirectX *ADirectX, const TZRPlateData &APlate, double &AImageAspect) override;
  void SetDrawMask(bool ADrawMask) override { FDrawMasks = ADrawMask; }

private:
  std::unique_ptr<TZRLPReaderInfoData> FData;
  bool FDrawMasks = false;
  std::unique_ptr<TZRFigure> FKorviFigure;
};

class TZRLPReaderDisplayDetectorSettings : public TZRTableSettings<TZRLPReaderDisplayDetectorSettings> {
public:
  static TZRBoolSettingRows<TZRLPReaderDisplayDetectorSettings> SettingRows();
  TZRLPReaderDisplayDetectorSettings() { SetDefaults(); }
  bool ShowMasks() const { return FShowMasks; }
  void SetShowMasks(bool AValue) { FShowMasks = AValue; }

private:
  bool FShowMasks;
};

class TZRLPReaderDisplayDetector : public TZRBaseDisplayDetector {
public:
  // Milliseconds the last plate stays after the readings stop.
  static constexpr uint64_t PlateHoldMs = 2500;

  TZRLPReaderDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                             int32_t ASourceSurface, TZRDirectX *ADirectX);
  // Frees the plate font and the cut-out.
  ~TZRLPReaderDisplayDetector() override;
  using TZRBaseDisplayDetector::Draw;

  bool GetUsePopUpSubMenu() override { return true; }
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  void UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) override;
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;

  // The tick count of the hold time; nil restores the system's.
  void SetTickSource(std::function<uint64_t()> ASource) { FTickSource = std::move(ASource); }
  const TZRPlateDataArray &Plates() const { return FPlates; }
  // The font of the plate text: the constructor makes it; another font replaces it (the detector frees the
  // one it made and keeps AFontID without owning it).
  int32_t FontID() const { return FFontID; }
  void SetFontID(int32_t AFontID);
  int32_t PlateSurface() const { return FPlateSurface; }
  double ImageAspect() const { return FImageAspect; }

private:
  uint64_t Now() const;
  void DrawPlate(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, const TZRPlateData &APlate);
  void DrawCutOut(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, const TZRPlateData &APlate);

  TZRPlateDataArray FPlates;
  int32_t FFontID = -1;
  bool FOwnFont = false;
  std::vector<std::string> FPlateMsgs;
  double FImageAspect = 1.0;
  int32_t FPlateSurface = -1;
  uint64_t FLastValidResult = 0;
  std::function<uint64_t()> FTickSource;
};
