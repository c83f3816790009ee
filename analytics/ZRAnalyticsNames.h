// Two helpers on metadata class names: the versioned name under which a record of a newer data layout is
// looked up in the class registry, and the recognition of the licence-plate detectors' names, which the
// display factories give the plate display classes. Names are wire values and compare case-sensitively.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The version of the first data layout (major 1, minor 0), which records without "Version" have.
constexpr uint32_t ZRMotionInfoVersion10 = 0x00010000;

// AName unchanged for versions up to 1.0 (compared without sign); otherwise AName, "v", the decimal major
// number (high 16 bits) and the decimal minor number (low 16 bits): 0x00020000 gives "...v20", 0x0002000A
// "...v210", 0xFFFFFFFF "...v6553565535".
std::string MotionInfoClassNameWithVersion(std::string_view AName, uint32_t AVersion);

// "AlarmDetectorLPR", "AlarmDetectorLicensePlateRecognition" or "AlarmDetectorANPR", exactly.
bool IsPlateRecognitionClassName(std::string_view AName);
