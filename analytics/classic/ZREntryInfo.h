// The entry detector ("AlarmDetectorEntry"): objects that enter a watched area, each with an alarm degree that
// colours it from green to red. Its record layout and drawing also serve the speeding detector
// ("AlarmDetectorSpeeding"), whose objects carry a speed written under boxes over 30 pixels high, and the
// intelligent-motion detector ("AlarmDetectorIntelligentMotion"). The three are rows of the classic table
// (ClassicKinds.h); this unit holds their data and figure classes and their drawing.
#pragma once
#include <cstdint>

#include "analytics/classic/ClassicKinds.h"

// Interface GUIDs of the three rows.
constexpr TGUID IID_IZREntryInfo = TGUID::Parse("{0246DCB0-4DFF-4568-BBA1-D4F0BBB69A88}");
constexpr TGUID IID_IZRSpeedingInfo = TGUID::Parse("{BD17ABAC-2A0C-45CA-BBAE-8DF228C517BD}");
constexpr TGUID IID_IZRIntelligentMotionInfo = TGUID::Parse("{EAFBED9F-145A-45C0-8B09-13AF6009FBFA}");

// An object of an entry record: the figure's keys, then "ObjectType" (replacing "Type"), "Detected" (its
// tracked state), "AlarmPercent" (1.0 when absent or NaN) and its box from "X1".."Y2" of the node itself;
// coloured by AlarmGradientColor.
class TZREntryFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  bool Detected() const { return FDetected; }
  double AlarmPercent() const { return FAlarmPercent; }

protected:
  bool FDetected = false;
  double FAlarmPercent = 1.0;
};

// A speeding object: the entry keys and "Speed" (km/h), written under its box when that is over 30 pixels high.
class TZRSpeedFigure : public TZREntryFigure {
public:
  static constexpr int32_t MinBoxHeightForSpeed = 30;
  using TZREntryFigure::TZREntryFigure;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  void RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect) override;
  int32_t Speed() const { return FSpeed; }

private:
  int32_t FSpeed = 0;
};

class TZREntryInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  const TZRPointArray &Area() const { return FArea; }
  // The union of the boxes of the figures whose alarm degree does not exceed 100.0001 (virtual coordinates),
  // from the Integer extremes; False without figures.
  bool GetAlarmedFiguresBound(TZRDXRect &ABound) const;

  TZRPointArray FArea;
};

// The entry family's interface; the speeding and intelligent-motion families extend it without operations of
// their own. Draw is IZRMotionInfo's.
class IZREntryInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZREntryInfo;
  // Every figure, tracked or not, with the info's figure options.
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
  // See TZREntryInfoData::GetAlarmedFiguresBound.
  virtual bool GetAlarmedFiguresBound(TZRDXRect &ABound) = 0;
};
class IZRSpeedingInfo : public virtual IZREntryInfo {
public:
  static constexpr TGUID IID = IID_IZRSpeedingInfo;
};
class IZRIntelligentMotionInfo : public virtual IZREntryInfo {
public:
  static constexpr TGUID IID = IID_IZRIntelligentMotionInfo;
};

class TZREntryInfo : public TZRClassicInfoOf<TZRClassicInfo, IZREntryInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override {
    TZRClassicInfo::DrawMatchedFigures(ADirectX, ARenderData);
  }
  bool GetAlarmedFiguresBound(TZRDXRect &ABound) override {
    return DataAs<TZREntryInfoData>().GetAlarmedFiguresBound(ABound);
  }
};
using TZRSpeedingInfo = TZRClassicInfoOf<TZREntryInfo, IZRSpeedingInfo>;
using TZRIntelligentMotionInfo = TZRClassicInfoOf<TZREntryInfo, IZRIntelligentMotionInfo>;
