// The appear detector ("AlarmDetectorAppear"): objects that appeared in a watched area, each labelled with how
// long ago. It draws its areas on a polygon paper and then the objects. A row of the classic table
// (ClassicKinds.h) without display options.
#pragma once
#include <cstdint>
#include <string>

#include "analytics/classic/ClassicKinds.h"

constexpr TGUID IID_IZRAppearInfo = TGUID::Parse("{4842047D-1AB6-4C41-92C8-5F36A7C11863}");

// An appeared object: the figure's keys, then "Detected", "Time" (milliseconds since the alarm; whole seconds
// kept, -1 when absent or negative) and its box from "X1".."Y2"; red when detected, else green. Its label
// tells how long ago ("1h 2m 5s ").
class TZRAppearFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  void RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect) override;
  int64_t AlarmedTimeInSec() const { return FAlarmedTimeInSec; }

private:
  bool FDetected = false;
  int64_t FAlarmedTimeInSec = -1;
};

// The duration label of ASeconds (>= 0): hours and minutes only when not 0, then the seconds, each followed by
// its letter and a blank.
std::string AppearDurationText(int64_t ASeconds);

class TZRAppearInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  TZRMask FAreas;
};

// Draw is IZRMotionInfo's.
class IZRAppearInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRAppearInfo;
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
};

class TZRAppearInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRAppearInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override {
    TZRClassicInfo::DrawMatchedFigures(ADirectX, ARenderData);
  }
};
