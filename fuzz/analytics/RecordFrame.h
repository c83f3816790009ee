// What the record fuzz targets share: the drawing device with the analytics registered, and a key frame that
// carries a tracker record beside the record under test.
#pragma once
#include <cstdint>

#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRTrackerInfo.h"
#include "fuzz/FuzzDevice.h"
#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"
#include "video/ZRVideoMonitoring.h"

namespace fuzzdevice {

// Made once per process, on the first input.
inline TFuzzDevice &AnalyticsDevice(const char *ATarget, int32_t AWidth, int32_t AHeight) {
  static TFuzzDevice *device = [&] {
    RegisterAnalyticsUnits();
    return new TFuzzDevice(ATarget, AWidth, AHeight);
  }();
  return *device;
}

// Frame 1, a key frame, with ATracker (when there is one) under the tracker's detector and ARecord under ADetector.
inline ZRPtr<IZRVideoFrame> FrameOf(const TGUID &ADetector, const ZRPtr<IZRData> &ATracker,
                                    const ZRPtr<IZRData> &ARecord) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteInteger("FrameID", 1);
  record->WriteBoolean("KeyFrame", true);
  ZRPtr<IZRData> infos = record->WriteZRData("MotionInfos");
  if (ATracker) infos->WriteZRData(TrackerDetectorID, ATracker->Clone());
  infos->WriteZRData(ADetector, ARecord);
  TGUID site, camera;
  return CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, nullptr, 0, 0, false, 0, 0, 0.0,
                                    nullptr);
}

} // namespace fuzzdevice
