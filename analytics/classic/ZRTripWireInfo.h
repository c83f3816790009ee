// The trip wire ("AlarmDetectorTripwire"): a polyline over the scene whose segments turn red in frames in which
// an object crosses them, with its forbidden-direction marks, the two running crossing counts beside the first
// segment, and the objects near it (their boxes and types taken from the frame's tracker record by figure ID).
// The people counter ("AlarmDetectorPeopleCounter") reads its counts as "OUT" and "IN"; the object counter
// ("AlarmDetectorObjectCounter") counts per object class and shows a breakdown or a total per direction. The
// three are rows of the classic table (ClassicKinds.h).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "analytics/classic/ClassicKinds.h"
#include "overlay/ZRPaperTripWire.h"

constexpr TGUID IID_IZRTripWireInfo = TGUID::Parse("{80DC9CB2-2825-4B3B-920D-D4CEF25EF0A1}");
constexpr TGUID IID_IZRPeopleCounterInfo = TGUID::Parse("{D4AD9062-CCDE-44DE-BE23-6B911A355F84}");
constexpr TGUID IID_IZRObjectCounterInfo = TGUID::Parse("{EAD85473-0B9A-4B82-93D0-05621D4FEF1F}");

constexpr uint32_t ZRWireCrossedColor = 0x80FF0000;
constexpr uint32_t ZRWireIdleColor = 0x8000FF00;

// An object at the wire: a copy of the tracker's figure, then "Figure_Id", "Detected" and "AlarmPercent"
// (1.0 when absent or NaN) of the wire's item; coloured by AlarmGradientColor. Its tracked state stays the
// tracker's.
class TZRTripWireFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  bool Detected() const { return FDetected; }
  double AlarmPercent() const { return FAlarmPercent; }

private:
  bool FDetected = false;
  double FAlarmPercent = 1.0;
};

class TZRTripWireInfoData : public TZRClassicInfoData {
public:
  // The object counter's classes, in the order of its labels.
  enum TObjectClass { ocHuman, ocVehicle, ocSmallObject, ocOther, ocCount };

  using TZRClassicInfoData::TZRClassicInfoData;
  // The bounding rectangle of the wire's points (virtual); False with fewer than two points.
  bool GetLineBound(TZRDXRect &ABound) const;

  std::vector<TPoint> FPoints;        // "Lines", virtual
  std::vector<bool> FCrossed;         // "Crossed", per segment
  TZRColorArray FLineColors;          // per "Crossed" item; one idle colour when there are none
  TZRTripWireForbieddenDirection FForbiddenDirection = twfBoth;
  int32_t FTripCountLeft = 0;         // right to left ("RTL", or "OUT" for the counters)
  int32_t FTripCountRigth = 0;        // left to right ("LTR", or "IN")
  bool FPerClassCounts = false;       // the object counter's eight counts below replace the two
  std::array<int32_t, ocCount> FIn{}; // "In_Human", "In_Vehicle", "In_SmallObject", "In_Other"
  std::array<int32_t, ocCount> FOut{};
};
