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
  // The corrections the info was given (SetCorrection), added to the two counts each time they are shown.
  int32_t FInCorrect = 0;
  int32_t FOutCorrect = 0;
};

// The trip wire's interface; the people counter extends it, and the object counter the people counter.
// Draw is IZRMotionInfo's.
class IZRTripWireInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRTripWireInfo;
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
  // The segment colours: one per "Crossed" item, or the one idle colour. Lives as long as the info.
  virtual const TZRColorArray *GetLineColors() = 0;
  // The shown counts become the record's plus these: right to left plus AOutCorrect, left to right plus
  // AInCorrect, however often the info is drawn.
  virtual void SetCorrection(int32_t AInCorrect, int32_t AOutCorrect) = 0;
  virtual void SetShowTripCounts(bool AShow) = 0;
  virtual void SetShowForbiddenDirectionState(bool AShow) = 0;
  // The bound of the wire's points (virtual); False, and ABound untouched, with fewer than two points.
  virtual bool GetLineBound(TZRDXRect &ABound) = 0;
};
class IZRPeopleCounterInfo : public virtual IZRTripWireInfo {
public:
  static constexpr TGUID IID = IID_IZRPeopleCounterInfo;
};
class IZRObjectCounterInfo : public virtual IZRPeopleCounterInfo {
public:
  static constexpr TGUID IID = IID_IZRObjectCounterInfo;
  // A breakdown per object class (else one total per direction).
  virtual void SetShowDetails(bool AShowDetails) = 0;
};

class TZRTripWireInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRTripWireInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override {
    TZRClassicInfo::DrawMatchedFigures(ADirectX, ARenderData);
  }
  const TZRColorArray *GetLineColors() override { return &DataAs<TZRTripWireInfoData>().FLineColors; }
  void SetCorrection(int32_t AInCorrect, int32_t AOutCorrect) override;
  void SetShowTripCounts(bool AShow) override { SetOption(coShowTripCounts, AShow); }
  void SetShowForbiddenDirectionState(bool AShow) override { SetOption(coShowForbiddenDirections, AShow); }
  bool GetLineBound(TZRDXRect &ABound) override { return DataAs<TZRTripWireInfoData>().GetLineBound(ABound); }
};
using TZRPeopleCounterInfo = TZRClassicInfoOf<TZRTripWireInfo, IZRPeopleCounterInfo>;
class TZRObjectCounterInfo : public TZRClassicInfoOf<TZRPeopleCounterInfo, IZRObjectCounterInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  void SetShowDetails(bool AShowDetails) override { SetOption(coShowDetails, AShowDetails); }
};

// The display detector of the three wire rows: the generic classic detector that also keeps count corrections
// by frame index and hands them to the info before each draw. The corrections come from two text files of
// lines "index value" (index 0..999); UpdateCorrection adds the entries of each new, larger frame index.
// Nothing in the system loads such files, so the corrections stay 0 unless a host does.
class TZRTripWireDisplayDetector : public TZRClassicDisplayDetector {
public:
  // The largest frame index a correction file can set, plus one.
  static constexpr int32_t MaxCorrectionFrames = 1000;

  using TZRClassicDisplayDetector::TZRClassicDisplayDetector;
  using TZRClassicDisplayDetector::Draw;
  // SetCorrection on the info, then the generic draw.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // For a frame index above the last one: the entries at AFrameIndex (0 past an array's end) added to the
  // corrections.
  void UpdateCorrection(int32_t AFrameIndex);
  // Both arrays read afresh from the files AIn and AOut; a missing file leaves its array empty. A load that
  // fails (a failed allocation) leaves both arrays as they were.
  void LoadCorrectionFiles(const std::string &AIn, const std::string &AOut);

  int32_t InCorrect() const { return FInCorrect; }
  int32_t OutCorrect() const { return FOutCorrect; }
  const std::vector<int32_t> &CorrectIn() const { return FCorrectIn; }
  const std::vector<int32_t> &CorrectOut() const { return FCorrectOut; }

private:
  int32_t FInCorrect = 0;
  int32_t FOutCorrect = 0;
  std::vector<int32_t> FCorrectIn;
  std::vector<int32_t> FCorrectOut;
  int32_t FLastCorrectIndex = 0;
};
