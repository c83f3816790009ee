// The version-2.0 tracker families' records of krv1gen --analytics second (SecondTrackerRecords.cpp): writers
// in the lists of SecondRecords.h.
#pragma once
#include "runtime/data/ZRData.h"
#include "tools/krv1gen/ClassicRecords.h"

namespace krv1gen {

// The version-2.0 tracker record (in place of the classic one), the other sources' tracks, the plate reader,
// multi tripwire, wrong turn and red stop records of one frame.
void AddSecondTrackerRecords(const TClassicScene &AScene, IZRData &AMotionInfos);
// The trackers and the plate reader switched on with every option ("OSDEnable" included); the table rows
// among these classes get theirs from the table's writer.
void AddSecondTrackerStates(IZRData &ADetectorStates);

} // namespace krv1gen
