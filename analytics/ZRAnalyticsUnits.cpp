/*
 * Starts the analytics units: empties the registries, refills them from the family table, and
 * installs the frame hook last, so that on a first start no frame uses the hook before the
 * registries are filled. Stopping removes only the hook; the registries stay filled.
 */
#include "analytics/ZRAnalyticsUnits.h"

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRMotionDetectorCommon.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/classic/ZREventInfoParser.h"
#include "overlay/ZRPelluxColorCodes.h"
#include "video/ZRVideoMonitoring.h"

namespace {

ZRPtr<IInterface> MotionInfoOfRecord(const ZRPtr<IZRData> &AData,
                                     const ZRPtr<IInterface> &ASourceVideoFrame) {
  return ZRPtr<IInterface>(CreateMotionInfo(AData, ASourceVideoFrame));
}

} // namespace

void RegisterAnalyticsUnits() {
  // The overlay's colour codes, which the records' OSD layers and figures read, before any record is read.
  InitColorCodes();
  ClearMotionInfoClasses();
  ClearDetectorConfigConverters();
  for (const TZRAnalyticsFamily &family : AnalyticsFamilies()) {
    // Info class and converter are tested separately, so a row without an info can still register
    // a converter.
    if (const TZRMotionInfoClass *cls = MotionInfoClassOf(family)) RegisterMotionInfoClass(*cls);
    if (family.ConfigConverter) RegisterDetectorConfigConverter(family.Name, family.ConfigConverter);
  }
  RegisterEventInfoParsers();
  SetCreateMotionInfoProc(&MotionInfoOfRecord);
}

void UnregisterAnalyticsUnits() {
  SetCreateMotionInfoProc(nullptr);
}
