#include "analytics/ZRAnalyticsUnits.h"

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRMotionDetectorCommon.h"
#include "analytics/ZRMotionInfo.h"
#include "video/ZRVideoMonitoring.h"

namespace {

ZRPtr<IInterface> MotionInfoOfRecord(const ZRPtr<IZRData> &AData,
                                     const ZRPtr<IInterface> &ASourceVideoFrame) {
  return ZRPtr<IInterface>(CreateMotionInfo(AData, ASourceVideoFrame));
}

} // namespace

void RegisterAnalyticsUnits() {
  ClearMotionInfoClasses();
  ClearDetectorConfigConverters();
  for (const TZRAnalyticsFamily &family : AnalyticsFamilies()) {
    if (const TZRMotionInfoClass *cls = MotionInfoClassOf(family)) RegisterMotionInfoClass(*cls);
    if (family.ConfigConverter) RegisterDetectorConfigConverter(family.Name, family.ConfigConverter);
  }
  SetCreateMotionInfoProc(&MotionInfoOfRecord);
}

void UnregisterAnalyticsUnits() {
  SetCreateMotionInfoProc(nullptr);
}
