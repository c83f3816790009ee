// The records and detector states of the further classic families, written after the core's: privacy zones, the
// TCP receiver's overlay text and a custom layer that follows the scene's first object.
#include "tools/krv1gen/ClassicRecords.h"

#include <string>

namespace krv1gen {

namespace {

// The "Data" node of a new record of AClass under the class's detector ID.
ZRPtr<IZRData> MoreRecord(IZRData &AMotionInfos, const char *AClass) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", AClass);
  record->WriteBoolean("Empty", false);
  record->WriteText("DisplayName", AClass);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  AMotionInfos.WriteZRData(ClassicDetectorID(AClass), record);
  return data;
}

void AddPrivacyZone(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> polygon = MoreRecord(AInfos, "AlarmDetectorPrivacyMask")->WriteZRData("Zones")->AddZRData()
                               ->WriteZRData("Masks")->AddZRData();
  const int corners[4][2] = {{S.Width * 7 / 10, S.Height / 20}, {S.Width * 19 / 20, S.Height / 20},
                             {S.Width * 19 / 20, S.Height * 3 / 10}, {S.Width * 7 / 10, S.Height * 3 / 10}};
  for (const auto &c : corners) {
    ZRPtr<IZRData> p = polygon->AddZRData();
    p->WriteInteger("X", S.VX(c[0]));
    p->WriteInteger("Y", S.VY(c[1]));
  }
}

void AddTCPText(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> overlay = MoreRecord(AInfos, "AlarmDetectorTCPEventReceiver")->WriteZRData("Overlay");
  overlay->WriteBoolean("UTF8", true);
  overlay->WriteBoolean("FixedFont", false);
  overlay->WriteString("Text", "Gate 3 open\r\nFrame " + std::to_string(S.Frame));
}

// One layer in the picture's own pixels: a ring and a box around the first object, a line under it, its label,
// and a translucent band at the bottom.
void AddCustomLayer(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data = MoreRecord(AInfos, "FrameInfo");
  data->WriteZRData("OSD")->WriteString("Info", "Frame " + std::to_string(S.Frame));
  std::string program = "frame_size_x " + std::to_string(S.Width) + ";";
  if (!S.Objects.empty()) {
    const TSceneObject &o = S.Objects.front();
    const auto n = [](int v) { return std::to_string(v); };
    program += "circle 255 0 0 255 " + n(o.W / 2 + 4) + " " + n(o.X + o.W / 2) + " " + n(o.Y + o.H / 2) + ";";
    program += "poly 255 255 0 255 4 " + n(o.X) + " " + n(o.Y) + " " + n(o.X + o.W) + " " + n(o.Y) + " " +
               n(o.X + o.W) + " " + n(o.Y + o.H) + " " + n(o.X) + " " + n(o.Y + o.H) + ";";
    program += "line 0 255 255 255 1 " + n(o.X) + " " + n(o.Y + o.H + 4) + " " + n(o.X + o.W) + " " +
               n(o.Y + o.H + 4) + ";";
    program += "str 255 255 255 255 0 0 0 160 " + n(o.X) + " " + n(o.Y + o.H + 8) + " 12 " + o.Type + ";";
  }
  program += "polyf 0 128 255 96 4 0 " + std::to_string(S.Height * 9 / 10) + " " + std::to_string(S.Width) + " " +
             std::to_string(S.Height * 9 / 10) + " " + std::to_string(S.Width) + " " + std::to_string(S.Height) +
             " 0 " + std::to_string(S.Height);
  data->WriteZRData("Layers")->WriteString("Scene", program);
}

} // namespace

void AddMoreClassicRecords(const TClassicScene &AScene, IZRData &AMotionInfos) {
  AddPrivacyZone(AScene, AMotionInfos);
  AddTCPText(AScene, AMotionInfos);
  AddCustomLayer(AScene, AMotionInfos);
}

void AddMoreClassicDetectorStates(IZRData &ADetectorStates) {
  // The custom layer's detector with its block and layer shown and its texts drawn.
  ZRPtr<IZRData> custom = NewZRData();
  custom->WriteBoolean("RenderTexts", true);
  custom->WriteZRData("OSDs")->WriteInteger("Info", 1);
  custom->WriteZRData("Layers")->WriteInteger("Scene", 1);
  ADetectorStates.WriteZRData(GUIDToAnsiString(ClassicDetectorID("FrameInfo")), custom);
  ADetectorStates.WriteZRData(GUIDToAnsiString(ClassicDetectorID("AlarmDetectorTCPEventReceiver")), NewZRData());
}

} // namespace krv1gen
