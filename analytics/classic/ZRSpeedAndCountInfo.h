// The speed-and-count detector ("AlarmDetectorSpeedAndCount"): vehicle speed measured between two calibration
// lines and vehicles counted per time window. It draws a statistics text, the calibration corridor between the
// two lines and up to two signal graphs in the panel's lower right corner, each with its signal hills marked.
// A row of the classic table (ClassicKinds.h) with no display options.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analytics/classic/ClassicKinds.h"

constexpr TGUID IID_IZRSpeedAndCountInfo = TGUID::Parse("{7F4DA1C2-FABF-49D2-A065-0F0A12BA65D1}");

class TZRSpeedAndCountInfoData : public TZRClassicInfoData {
public:
  // At most this many values of a graph and hills of a list are kept.
  static constexpr int32_t MaxGraphValues = 4096;
  static constexpr int32_t MaxHills = 1024;

  struct THill {
    int64_t FTimeStamp0 = 0, FTimeStamp1 = 0;
  };
  struct TSpeedAdditionalInfo {
    std::vector<THill> FHillTimeStamps;
    int64_t FDifferenceTimeMsec = 0;
    // "DifferenceTimeMsec", then the node's items in pairs from index 1 on: (N - 1) div 2 hills.
    void LoadFromZRData(const ZRPtr<IZRData> &AData);
  };
  struct TGraph {
    std::vector<uint8_t> FValues; // percentages, each at most 100
    double FAspect = 0;           // 100 / number of values; 0 without values
    int64_t FEndTime = 0, FStartTime = 0;
    // From "ValuesByTime": "EndTimestamp", "StartTimestamp" and the bytes of its raw item "Data".
    void LoadFromZRData(const ZRPtr<IZRData> &AData);
    // A graph without values or without a time span has nothing to draw.
    bool Drawable() const { return !FValues.empty() && FEndTime != FStartTime; }
    // The graph in ARect: a picture of n x 100 texels (a dark box with one bar per value growing greener with
    // the value), made for this draw and stretched into ARect with point sampling, thinned by the tint's alpha;
    // then the hill markers of AInfo (the first red, the later ones blue) and a grey frame. A graph that is not
    // Drawable, or whose picture cannot be made, draws nothing.
    void DrawToTexture(TZRDirectX *ADirectX, const TZRDXRect &ARect, const TSpeedAdditionalInfo &AInfo) const;
  };
  struct TLine {
    TPoint FStart{0, 0}, FEnd{0, 0};
    int32_t FThicknessVirtual = 0;
  };

  using TZRClassicInfoData::TZRClassicInfoData;

  int32_t FCount = 0;
  std::vector<TLine> FLines;
  std::vector<TGraph> FGraphs;
  std::string FObjectType;
  double FObjectLength = 0, FSpeedKmPerH = -1, FVehicleLength = 0, FSynSpeedKmPerH = 0;
  int32_t FTimeWindowInSec = 0;
  bool FShowAdvancedInfo = false;
  std::string FSpeedDetectorStatus;
  TSpeedAdditionalInfo FSpeedAdditionalInfo, FSynSpeedAdditionalInfo;
  int32_t FObjectCountPerTimeWindow = 0;
  double FAvgSpeedPerTimeWindowKmPerH = 0;
  std::string FObjectCounterDetectorStatus;
};

// The statistics text of the record, as the info writes it.
std::string SpeedAndCountText(const TZRSpeedAndCountInfoData &AData);

// Draw is IZRMotionInfo's.
class IZRSpeedAndCountInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRSpeedAndCountInfo;
  // Whether the measuring lines are drawn (they are after construction).
  virtual void DrawCalibrationData(bool ADraw) = 0;
};

class TZRSpeedAndCountInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRSpeedAndCountInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  void DrawCalibrationData(bool ADraw) override { SetOption(coDrawCalibrationData, ADraw); }
};
