/*
 * Holds a detector's latest info and passes drawing, alpha and the source surface on to it; the
 * base settings save an empty node. The constructor does not keep the info it is given: UpDate,
 * called right after it by CreateDisplayDetectorOf, stores it.
 */
#include "analytics/ZRDisplayDetector.h"

ZRPtr<IZRData> TZRBaseDisplayDetectorSettings::SaveToZRData() {
  return NewZRData();
}

// ---- TZRBaseDisplayDetector -------------------------------------------------------------------------------

TZRBaseDisplayDetector::TZRBaseDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &,
                                               int32_t, TZRDirectX *ADirectX)
    : FDirectX(ADirectX), FDetectorID(ADetectorID) {}

TZRBaseDisplayDetector::~TZRBaseDisplayDetector() {
  FMotionInfo = nullptr;
  FDisplayLink = nullptr;
}

void TZRBaseDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                  TZRBaseDisplayDetectorSettings *) {
  if (FMotionInfo && (ShowsAnything(ARenderData) || !FMotionInfo->Checkable())) FMotionInfo->Draw(ADirectX, ARenderData);
}

bool TZRBaseDisplayDetector::ShowsAnything(const TZRMotionInfoRenderingData &ARenderData) {
  return ARenderData.CanMapToScreen();
}

void TZRBaseDisplayDetector::Draw(const TZRMotionInfoRenderingData &ARenderData,
                                  TZRBaseDisplayDetectorSettings *ASettings) {
  // This calls the virtual Draw, so a subclass still applies its settings first.
  Draw(FDirectX, ARenderData, ASettings);
}

void TZRBaseDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  // The class name first: an update that fails to allocate leaves the detector as it was.
  std::string className = AMotionInfo ? AMotionInfo->GetClassName() : std::string();
  FMotionInfo = AMotionInfo;
  FClass.swap(className);
  if (FMotionInfo) FMotionInfo->SetSourceSourface(ASourceSurface);
}

void TZRBaseDisplayDetector::OnMouseMove(const TZRMotionInfoRenderingData &, TShiftState,
                                         bool &ARepaintNeeded) {
  // A move clears the caller's flag, whereas a click leaves it alone.
  ARepaintNeeded = false;
}

bool TZRBaseDisplayDetector::OnMouseClick(const TZRMotionInfoRenderingData &, TShiftState, bool &) {
  // Declining the click leaves the caller's repaint flag as the caller set it.
  return false;
}

void TZRBaseDisplayDetector::SetAlpha(double AAlpha) {
  // The alpha is kept only in the info: without one the value is dropped, and an info that arrives
  // later through UpDate does not receive it.
  if (FMotionInfo) FMotionInfo->SetAlpha(AAlpha);
}

bool TZRBaseDisplayDetector::CanDrawMotionInfos() {
  return IsFeatureAvailable(zfDrawMotionInfos);
}
