/*
 * Turns one metadata node into a drawable figure. The box arrives as a size and a centre in
 * normalised units, passes through pixels to virtual units, and is stored as left, top, right and
 * bottom. The virtual conversion calls the pixel one, so both share its rounding and clamping. The
 * descriptor at the end ties the policy to the info class through its create function.
 */
#include "analytics/second/ZRSmartMetaMotionInfo.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "analytics/second/ZRHikvisionTrackerMotionInfo.h"
#include "platform/zrlib/ZRLib.h"

namespace {

int32_t ClampedRound(double AValue) {
  // NaN is the one value unequal to itself. It becomes 0 here because a clamp would let it
  // through, and converting it to an integer is undefined.
  if (!(AValue == AValue)) return 0;
  return int32_t(std::clamp(std::nearbyint(AValue), double(INT32_MIN), double(INT32_MAX)));
}

int32_t Clamped(int64_t AValue) {
  return int32_t(std::clamp<int64_t>(AValue, INT32_MIN, INT32_MAX));
}

} // namespace

// On a frame 1920 wide, x = 8190 gives 8190 / 16380 x 1920 = 960.
TPoint NormalizedPointToPixel(const TPoint &APoint, const TSize &AResolution) {
  return Point(ClampedRound(double(APoint.x) / ZRNormalizedRange * AResolution.cx),
               ClampedRound(double(APoint.y) / ZRNormalizedRange * AResolution.cy));
}

TPoint NormalizedPointToVirtual(const TPoint &APoint, const TSize &AResolution) {
  const TPoint p = NormalizedPointToPixel(APoint, AResolution);
  return Point(zrlib_getVirtualXByPixelX(p.x, AResolution.cx), zrlib_getVirtualYByPixelY(p.y, AResolution.cx));
}

uint32_t TZRSmartMetaFigure::GetColor() const {
  return OtherTrackerFigureColor(*this);
}

// The box is scaled by FSourceFrameResolution, so that has to be set before the load.
void TZRSmartMetaFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  FID = AData->ReadInt64("TargetID", -1);
  switch (uint8_t(AData->ReadInteger("MetaType", 0))) {
  case 1: FType = "Human"; break;
  case 2: FType = "Vehicle"; break;
  default: FType = "Other"; break;
  }
  const TPoint size = NormalizedPointToVirtual(
      Point(AData->ReadInteger("Width", 0), AData->ReadInteger("Height", 0)), FSourceFrameResolution);
  const TPoint centre = NormalizedPointToVirtual(
      Point(AData->ReadInteger("CenterX", 0), AData->ReadInteger("CenterY", 0)), FSourceFrameResolution);
  // Halves are cut to whole units: a width of 101 gives 50 on each side, a box 100 wide. The
  // 64-bit type keeps the sums from overflowing before Clamped narrows them.
  const int64_t hw = size.x / 2, hh = size.y / 2;
  FRect = ::Rect(Clamped(centre.x - hw), Clamped(centre.y - hh), Clamped(centre.x + hw), Clamped(centre.y + hh));
  FColor = ZRFigureColorTracked;
  FState = fsActive;
  FTracked = true;
  FDirection = D3DXVECTOR2(0, 0);
  FHasDirection = false;
  FConfidence = 127;
  FObjectColors.clear();
  FPositionInMeter = D3DXVECTOR2(0, 0);
  FRenderOptions |= RenderFigureOptions({rfoNoLocalize});
}

// ---- Policy and info class -------------------------------------------------------------------------------

const TZRSecondTrackerPolicy SmartMetaPolicy{
    .MotionInfoClassName = "SmartMetaData",
    .DataClassName = "SmartMetaData",
    .CreateFigure = &MakeTrackerFigure<TZRSmartMetaFigure>,
    .ResolutionInFigures = true,
    .EmbeddedOSD = false,
    .Menu = TZRTrackerMenu::tmPathsAndTypes,
    .MinPathFigureID = 0,
    .AltGating = false,
};

const TZRMotionInfoClass SmartMetaInfoClass{
    .MotionInfoClassName = "SmartMetaData",
    .ClassName = "TZRSmartMetaInfo",
    .InterfaceID = IZRSmartMetaInfo::IID,
    .Create = &ConstructSecondTracker<SmartMetaPolicy, TZRSmartMetaInfo>,
    .SupportKorviZoom = true,
};
