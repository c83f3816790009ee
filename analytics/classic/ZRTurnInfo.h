// The turn detector ("AlarmDetectorTurn"): whether it saw a turn, how many scene edges it matched, and line
// segments drawn green when good and red when not. A row of the classic table (ClassicKinds.h) with no display
// options.
#pragma once
#include <vector>

#include "analytics/classic/ClassicKinds.h"

constexpr TGUID IID_IZRTurnInfo = TGUID::Parse("{345DD91A-7EB4-4A63-9E0F-0EE362F17B5F}");

struct TZRTurnInfoLine {
  TPoint FEnd{0, 0};
  bool FGood = false;
  TPoint FStart{0, 0};
  // "is_good_", "end_virtual_x_", "end_virtual_y_", "start_virtual_x_", "start_virtual_y_".
  void LoadFromZRData(const ZRPtr<IZRData> &AData);
};

class TZRTurnInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  std::vector<TZRTurnInfoLine> FLines;
  bool FDetect = false;
  int32_t FMatchedEdges = 0;
};

class IZRTurnInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRTurnInfo;
  // "detect_".
  virtual bool GetDetect() = 0;
  virtual int32_t GetLineCount() = 0;
  // A copy of the line at AIndex; an index outside 0..count-1 raises std::out_of_range.
  virtual TZRTurnInfoLine GetLine(int32_t AIndex) = 0;
};

class TZRTurnInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRTurnInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  bool GetDetect() override { return DataAs<TZRTurnInfoData>().FDetect; }
  int32_t GetLineCount() override { return int32_t(DataAs<TZRTurnInfoData>().FLines.size()); }
  TZRTurnInfoLine GetLine(int32_t AIndex) override;
};

// The line width of a panel AWidth pixels wide: a 320th of it, within 0.5..2.5.
float TurnLineWidth(double AWidth);
