// The version-2.0 tripwire ("AlarmDetectorTripwirev20"): a polyline whose crossed segments turn red, with
// the forbidden crossing direction marked, and the record's figures. The people counter and four traffic
// families read and draw with the same recipe.
#pragma once
#include <vector>

#include "analytics/second/SecondKinds.h"
#include "overlay/ZRPaperTripWire.h"

constexpr TGUID IID_IZRPelluxTripwireInfo = TGUID::Parse("{890547CB-2168-4DC0-9901-D49C715BDCE6}");

constexpr uint32_t ZRSecondWireIdleColor = 0x8000FF00;
constexpr uint32_t ZRSecondWireCrossedColor = 0x80FF0000;
constexpr const char *SShowTripWire = "Show TripWire";
constexpr const char *SShowForbiddenDirections = "Show Forbidden Directions";

class TZRPelluxTripwireInfoData : public TZRPelluxTrackerBaseMotionInfoData {
public:
  explicit TZRPelluxTripwireInfoData(const TZRSecondReadContext &AContext);
  std::vector<TRect> GetRects() const { return FRects; }
  // The bound of the points (virtual); False with fewer than two points.
  bool GetLineBound(TZRDXRect &ABound) const;

  std::vector<TPoint> FMask;   // the polyline, virtual
  std::vector<TRect> FRects;   // virtual; empty for tripwires
  TZRColorArray FLineColors;   // one per point, at least one
  int32_t FTripCountLeft = 0;
  int32_t FTripCountRight = 0;
  TZRTripWireForbieddenDirection FForbiddenDirection = twfBoth;
};

// The tripwire's interface: the tracker base's, and the bound of the wire. The people counter and four traffic
// families extend it.
class IZRPelluxTripwireInfo : public virtual IZRPelluxTrackerBaseMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRPelluxTripwireInfo;
  // The bound of the wire's points (virtual); False, and ABound untouched, with fewer than two.
  virtual bool GetLineBound(TZRDXRect &ABound) = 0;
};

class TZRPelluxTripwireInfo : public TZRSecondInfoOf<TZRSecondInfo, IZRPelluxTripwireInfo> {
public:
  using TZRSecondInfoOf::TZRSecondInfoOf;
  bool GetLineBound(TZRDXRect &ABound) override;
};

std::unique_ptr<TZRPelluxMotionInfoData> ReadTripwireData(const TZRSecondReadContext &AContext);
void DrawTripwire(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
TZRDXRect TripwireMaskBound(TZRSecondInfo &AInfo);
extern const TZRSecondSettingRow SecondTripwireSettings[1];
