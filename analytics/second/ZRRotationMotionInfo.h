// The rotation detector ("AlarmDetectorRotationv20"): reference lines, each green when the camera still sees
// it where it was set up and red when not. Its detectors keep the cover settings, whose "ShowMask" is the
// line switch ("Show Lines").
#pragma once
#include <vector>

#include "analytics/second/SecondKinds.h"

constexpr TGUID IID_IZRPelluxRotationInfo = TGUID::Parse("{427114E0-2224-458C-928A-259A9AF6EA57}");

struct TZRPelluxRotationLine {
  TPoint FEnd{0, 0};
  bool FGood = false;
  TPoint FStart{0, 0};
};

class TZRPelluxRotationInfoData : public TZRPelluxMotionInfoData {
public:
  explicit TZRPelluxRotationInfoData(const TZRSecondReadContext &AContext);
  int32_t GetLineCount() const { return int32_t(FLines.size()); }
  const TZRPelluxRotationLine &GetLine(int32_t AIndex) const { return FLines.at(size_t(AIndex)); }

  std::vector<TZRPelluxRotationLine> FLines;
};

class IZRPelluxRotationInfo : public virtual IZRPelluxMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRPelluxRotationInfo;
  virtual int32_t GetLineCount() = 0;
  // The line at AIndex; an index outside 0..count-1 raises std::out_of_range.
  virtual TZRPelluxRotationLine GetLineByIndex(int32_t AIndex) = 0;
};

class TZRPelluxRotationInfo : public TZRSecondInfoOf<TZRSecondInfo, IZRPelluxRotationInfo> {
public:
  using TZRSecondInfoOf::TZRSecondInfoOf;
  int32_t GetLineCount() override { return Data().GetLineCount(); }
  TZRPelluxRotationLine GetLineByIndex(int32_t AIndex) override { return Data().GetLine(AIndex); }

private:
  TZRPelluxRotationInfoData &Data() { return DataAs<TZRPelluxRotationInfoData>(); }
};

// The width of the rotation lines on a panel AWidth pixels wide: a 320th of it, within 0.5..2.5.
float RotationLineWidth(float APanelWidth);
