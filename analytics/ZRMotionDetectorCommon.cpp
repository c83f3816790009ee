/*
 * Keeps a process-wide list of named routines, created on first use, which registering, clearing
 * and look-up all share.
 */
#include "analytics/ZRMotionDetectorCommon.h"

TZRDetectorConfigConverterList &DetectorConfigConverters() {
  static TZRDetectorConfigConverterList *const list = [] {
    auto *l = new TZRDetectorConfigConverterList();
    // This reference is never released, so the list outlives static destructors that may still use
    // it.
    l->AddRef();
    return l;
  }();
  return *list;
}

void RegisterDetectorConfigConverter(std::string_view AName, TZRDetectorConfigConverter AConverter) {
  DetectorConfigConverters().AddObject(std::string(AName), AConverter);
}

void ClearDetectorConfigConverters() {
  DetectorConfigConverters().Clear();
}

TZRDetectorConfigConverter FindDetectorConfigConverter(std::string_view AName) {
  return DetectorConfigConverters().GetObjectByItem(std::string(AName));
}
