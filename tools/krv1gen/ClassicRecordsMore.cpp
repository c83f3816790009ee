// The records and detector states of the further classic families, written after the core's: privacy zones, the
// TCP receiver's overlay text, a custom layer that follows the scene's first object, the plate of the first
// vehicle and a face on every person.
#include "tools/krv1gen/ClassicRecords.h"

#include <algorithm>
#include <string>

namespace krv1gen {

namespace {

// The "Data" node of a new record of AClass under the class's detector ID.
ZRPtr<IZRData> MoreRecord(IZRData &AMotionInfos, const char *AClass) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", AClass);
  record->WriteBoolean("Empty", false);
  record->WriteText("DisplayName", DetectorDisplayName(AClass));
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

void WriteVirtualPoint(IZRData &AList, const TClassicScene &S, int AX, int AY) {
  ZRPtr<IZRData> p = AList.AddZRData();
  p->WriteInteger("X", S.VX(AX));
  p->WriteInteger("Y", S.VY(AY));
}

void WriteVirtualRect(IZRData &ANode, const TClassicScene &S, const char *const AKeys[4], int AX1, int AY1, int AX2,
                      int AY2) {
  ANode.WriteInteger(AKeys[0], S.VX(AX1));
  ANode.WriteInteger(AKeys[1], S.VY(AY1));
  ANode.WriteInteger(AKeys[2], S.VX(AX2));
  ANode.WriteInteger(AKeys[3], S.VY(AY2));
}

// The plate of the first vehicle: a box at the bottom of its front, read with its colours, lane group, masks and
// the vehicle's make and model; without a vehicle the record is not valid.
void AddPlate(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data = MoreRecord(AInfos, "AlarmDetectorLicensePlateRecognition");
  const TSceneObject *vehicle = nullptr;
  for (const TSceneObject &o : S.Objects)
    if (o.Type == "Vehicle") {
      vehicle = &o;
      break;
    }
  data->WriteBoolean("Valid", vehicle != nullptr);
  if (!vehicle) return;
  const TSceneObject &v = *vehicle;
  const int x1 = v.X + v.W / 4, x2 = v.X + v.W * 3 / 4, y1 = v.Y + v.H * 3 / 4, y2 = v.Y + v.H - 1;
  data->WriteString("Plate", "KV " + std::to_string(100 + S.Frame % 900));
  data->WriteString("PlateType", "plStandart");
  data->WriteInteger("RecogTime", 40);
  data->WriteInteger("Confidence", 87);
  data->WriteInteger("GroupIndex", 1);
  data->WriteInteger("GroupColor", 0x0000FF);
  data->WriteInteger("ImageWidth", S.Width);
  data->WriteInteger("ImageHeight", S.Height);
  data->WriteString("Direction", "lmdApproach");
  data->WriteInteger("CharSize", 14);
  data->WriteInteger("ProcTime", 40);
  data->WriteInteger("ProcDelay", 55);
  ZRPtr<IZRData> colors = data->WriteZRData("PlateColors");
  colors->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", 0x00FFFF);
  colors->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", 0x000000);
  ZRPtr<IZRData> frame = data->WriteZRData("PlateFrame");
  WriteVirtualPoint(*frame, S, x1, y1);
  WriteVirtualPoint(*frame, S, x2, y1);
  WriteVirtualPoint(*frame, S, x2, y2);
  WriteVirtualPoint(*frame, S, x1, y2);
  static const char *const kLTRB[4] = {"Left", "Top", "Right", "Bottom"};
  static const char *const kXY[4] = {"X1", "Y1", "X2", "Y2"};
  WriteVirtualRect(*data->WriteZRData("Mask"), S, kLTRB, v.X, v.Y + v.H / 2, v.X + v.W, v.Y + v.H);
  WriteVirtualRect(*data->WriteZRData("PreFilterMask"), S, kXY, v.X - 4, v.Y - 4, v.X + v.W + 4, v.Y + v.H + 4);
  WriteVirtualRect(*data->WriteZRData("PreFilterMMRMask"), S, kXY, v.X - 2, v.Y - 2, v.X + v.W + 2, v.Y + v.H + 2);
  ZRPtr<IZRData> mmr = data->WriteZRData("MMRData");
  mmr->WriteString("View", "vtFrontal");
  mmr->WriteString("Category", "CAR");
  mmr->WriteString("Make", "Korv");
  mmr->WriteString("Model", "K1");
  mmr->WriteInteger("Color", 0x0000FF);
}

// A face in the upper part of every person: male, seen from the front, 27 years old.
void AddFaces(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> t = MoreRecord(AInfos, "AlaramDetectorFaceTracker")->WriteZRData("FaceTrackerInfo");
  t->WriteString("OSD", "Faces: frame " + std::to_string(S.Frame));
  t->WriteString("Status", "Enabled");
  ZRPtr<IZRData> faces = t->WriteZRData("Faces");
  for (const TSceneObject &o : S.Objects) {
    if (o.Type != "Human") continue;
    ZRPtr<IZRData> f = faces->AddZRData();
    ZRPtr<IZRData> corners = f->WriteZRData("Face");
    const int x1 = o.X, x2 = o.X + o.W, y1 = o.Y, y2 = o.Y + std::max(o.H / 3, 2);
    const int xs[4] = {x1, x2, x2, x1}, ys[4] = {y1, y1, y2, y2};
    for (int i = 0; i < 4; ++i) {
      corners->WriteInteger("X" + std::to_string(i + 1), S.VX(xs[i]));
      corners->WriteInteger("Y" + std::to_string(i + 1), S.VY(ys[i]));
    }
    f->WriteInteger("TrackID", int32_t(o.ID));
    f->WriteInteger("Age", 27);
    f->WriteInteger("RotationDeg", 0);
    f->WriteString("Gender", "QFT_GENDER_MALE");
    f->WriteBoolean("Tracked", true);
    f->WriteBoolean("IsFrontal", true);
    f->WriteInt64("TotalTime", int64_t(S.Seconds * 1000));
    f->WriteInt64("FrontalTime", int64_t(S.Seconds * 500));
    f->WriteString("GlassesPresent", "QFT_GLASS_PRESENT");
  }
}

} // namespace

void AddMoreClassicRecords(const TClassicScene &AScene, IZRData &AMotionInfos) {
  AddPrivacyZone(AScene, AMotionInfos);
  AddTCPText(AScene, AMotionInfos);
  AddCustomLayer(AScene, AMotionInfos);
  AddPlate(AScene, AMotionInfos);
  AddFaces(AScene, AMotionInfos);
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
