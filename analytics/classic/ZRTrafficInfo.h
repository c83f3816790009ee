// The traffic detector ("AlarmDetectorTraffic"): one lane drawn as a perspective corridor, a free on-screen
// text, window statistics, and the vehicles: figures of the frame's tracker record named by ID, each with the
// speed and visual length this record gives. A row of the classic table (ClassicKinds.h) offering "Show OSD"
// and "Show Lane".
#pragma once
#include <string>
#include <vector>

#include "analytics/classic/ClassicKinds.h"

constexpr TGUID IID_IZRTrafficInfo = TGUID::Parse("{808954AC-0C6A-4348-95A3-C62288C78CBD}");

// A vehicle: a copy of the tracker's figure, then "ID", "KmPerH" and "VisualLengthM" of the record's node;
// drawn yellow.
class TZRTrafficFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  int32_t KmPerH() const { return FKmPerH; }
  int32_t VisualLengthM() const { return FVisualLengthM; }

private:
  int32_t FKmPerH = 0;
  int32_t FVisualLengthM = 0;
};

class TZRTrafficInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  std::string FOSD;
  std::vector<TPoint> FLane; // four points, or none
  int32_t FObjectCountPerTimeWindow = 0;
  double FSpeedAvgKmPerHPerTimeWindow = 0;
};

// Draw is IZRMotionInfo's.
class IZRTrafficInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRTrafficInfo;
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
  virtual void SetShowOSDState(bool AShowOSD) = 0;
  virtual void SetShowLaneState(bool AShowLane) = 0;
};

class TZRTrafficInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRTrafficInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override {
    TZRClassicInfo::DrawMatchedFigures(ADirectX, ARenderData);
  }
  void SetShowOSDState(bool AShowOSD) override { SetOption(coShowOSD, AShowOSD); }
  void SetShowLaneState(bool AShowLane) override { SetOption(coShowLane, AShowLane); }
};
