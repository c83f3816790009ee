/*
 * Builds versioned class names and recognises three plate names.
 */
#include "analytics/ZRAnalyticsNames.h"

std::string MotionInfoClassNameWithVersion(std::string_view AName, uint32_t AVersion) {
  std::string name(AName);
  // Version 1.0 is 0x00010000, so 0x00010001 is the first to get a suffix, "v11".
  if (AVersion <= ZRMotionInfoVersion10) return name;
  name += 'v';
  name += std::to_string(AVersion >> 16);
  name += std::to_string(AVersion & 0xFFFF);
  return name;
}

bool IsPlateRecognitionClassName(std::string_view AName) {
  return AName == "AlarmDetectorLPR" || AName == "AlarmDetectorLicensePlateRecognition" ||
         AName == "AlarmDetectorANPR";
}
