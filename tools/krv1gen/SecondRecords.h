// The version-2.0 analytics records krv1gen writes with --analytics second: a record of every version-2.0
// class per frame, each under its own detector ID, whose figures name the objects of the frame's tracker
// record; one of them carries an embedded OSD. A "PelluxOSD" record holds a tree of layers with every OSD
// record type in both colour forms, histograms and pictures.
//
// The writers run in the order of SecondRecordWriters(); further families add theirs to that list (the
// version-2.0 tracker record, which replaces the classic one under the tracker's detector ID, is one).
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "runtime/data/ZRData.h"
#include "tools/krv1gen/ClassicRecords.h"

namespace krv1gen {

// The detector ID of a version-2.0 class, or of "PelluxOSD", in the recordings: stable across runs, made
// from the name.
TGUID SecondDetectorID(const std::string &AClassName);

// A writer of records into one frame's "MotionInfos".
using TSecondRecordWriter = void (*)(const TClassicScene &AScene, IZRData &AMotionInfos);
// A writer of detector-state entries (one node per detector ID).
using TSecondStateWriter = void (*)(IZRData &ADetectorStates);

std::span<const TSecondRecordWriter> SecondRecordWriters();
std::span<const TSecondStateWriter> SecondStateWriters();

// Every writer of SecondRecordWriters, in order.
void AddSecondRecords(const TClassicScene &AScene, IZRData &AMotionInfos);
// Every version-2.0 detector on, with every option, "OSDEnable" and every OSD layer visible.
void AddSecondDetectorStates(IZRData &ADetectorStates);

// The OSD tree ("FrameInfo"."Osd" root with nested layers) that the records carry; AFrame moves its shapes.
ZRPtr<IZRData> SecondOSDTree(int AFrame);

} // namespace krv1gen
