// The classic analytics records krv1gen writes with --analytics classic: one record of every classic class
// per frame, each under its own detector ID, whose figures follow the scene's objects. The records of the
// further classic families are added by AddMoreClassicRecords (ClassicRecordsMore.cpp), which the writer
// calls after the core's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/data/ZRData.h"

namespace krv1gen {

struct TSceneObject {
  int64_t ID;
  std::string Type;
  int X, Y, W, H; // pixels
};

// One frame of the scene: its objects, picture size, index and time in seconds since the recording began.
struct TClassicScene {
  std::vector<TSceneObject> Objects;
  int Width, Height;
  int Frame;
  double Seconds;
  // Virtual coordinates of pixel positions of this picture.
  int32_t VX(int APixel) const;
  int32_t VY(int APixel) const;
};

// The detector ID of a classic class in the recordings (stable across runs); the nil GUID for other names.
TGUID ClassicDetectorID(const std::string &AClassName);

// The name a server gives a detector of AClassName in its menus: the class name without its family's prefix
// and version suffix, its words apart, in sentence case ("AlarmDetectorIntelligentMotionv20" is "Intelligent
// motion", "PelluxOSD" is "OSD").
std::string DetectorDisplayName(const std::string &AClassName);

// Writes a record of every classic class into AMotionInfos under its detector ID.
void AddClassicRecords(const TClassicScene &AScene, IZRData &AMotionInfos);
void AddMoreClassicRecords(const TClassicScene &AScene, IZRData &AMotionInfos);

// The detector-state entries that switch every classic detector on with every option: one node per detector
// ID in ADetectorStates.
void AddClassicDetectorStates(IZRData &ADetectorStates);
void AddMoreClassicDetectorStates(IZRData &ADetectorStates);

// The hand-made records of a zrdtool JSON file: one "MotionInfos" node (an array of items), or an array of
// such nodes. Raises std::runtime_error for a file that is neither.
std::vector<ZRPtr<IZRData>> LoadRecordsFile(const std::string &AFileName);
// The node that frame AFrame takes: entry min(AFrame, n - 1); nil without entries.
ZRPtr<IZRData> RecordsOfFrame(const std::vector<ZRPtr<IZRData>> &ARecords, int AFrame);
// Each item of AOverride replaces the item of the same name in AMotionInfos (or is appended).
void ApplyRecords(const ZRPtr<IZRData> &AOverride, IZRData &AMotionInfos);

} // namespace krv1gen
