/*
 * Builds synthetic detector records for one frame of a scene: areas, lines, counts and alarm
 * degrees are derived from the scene's size, time and objects, and each record is stored under the
 * detector ID of its class. Geometry is worked out in pixels and turned into virtual coordinates
 * through the scene. A builder starts with NewRecord, which attaches the record and hands back its
 * "Data" node to fill. The detector states use the same IDs as keys, so they match the records.
 * Records can also come from a JSON file, be picked by frame number and be written into a frame's
 * node.
 */
#include "tools/krv1gen/ClassicRecords.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "analytics/classic/ClassicKinds.h"
#include "platform/zrlib/ZRLib.h"
#include "tools/zrdtool/ZRDataJson.h"
#include "video/ZRImage.h"

namespace krv1gen {

namespace {

// Detector IDs by class name; the privacy masks keep the ID their detector has in the field.
const std::pair<const char *, const char *> kDetectorIDs[] = {
    {"AlarmDetectorEntry", "{C1A55100-0000-4000-8000-000000000001}"},
    {"AlarmDetectorSpeeding", "{C1A55100-0000-4000-8000-000000000002}"},
    {"AlarmDetectorIntelligentMotion", "{C1A55100-0000-4000-8000-000000000003}"},
    {"AlarmDetectorDirection", "{C1A55100-0000-4000-8000-000000000004}"},
    {"AlarmDetectorUnstopping", "{C1A55100-0000-4000-8000-000000000005}"},
    {"AlarmDetectorTripwire", "{C1A55100-0000-4000-8000-000000000006}"},
    {"AlarmDetectorPeopleCounter", "{C1A55100-0000-4000-8000-000000000007}"},
    {"AlarmDetectorObjectCounter", "{C1A55100-0000-4000-8000-000000000008}"},
    {"AlarmDetectorTurn", "{C1A55100-0000-4000-8000-000000000009}"},
    {"AlarmDetectorMotion", "{C1A55100-0000-4000-8000-00000000000A}"},
    {"AlarmDetectorSpeedAndCount", "{C1A55100-0000-4000-8000-00000000000B}"},
    {"AlarmDetectorTraffic", "{C1A55100-0000-4000-8000-00000000000C}"},
    {"AlarmDetectorDisappear", "{C1A55100-0000-4000-8000-00000000000D}"},
    {"AlarmDetectorCrowd", "{C1A55100-0000-4000-8000-00000000000E}"},
    {"AlarmDetectorAppear", "{C1A55100-0000-4000-8000-00000000000F}"},
    {"AlarmDetectorLicensePlateRecognition", "{C1A55100-0000-4000-8000-000000000010}"},
    {"AlarmDetectorPrivacyMask", "{260F0651-F471-4558-958D-349A9ACA2897}"},
    {"AlarmDetectorTCPEventReceiver", "{C1A55100-0000-4000-8000-000000000012}"},
    {"FrameInfo", "{C1A55100-0000-4000-8000-000000000013}"},
    {"AlaramDetectorFaceTracker", "{C1A55100-0000-4000-8000-000000000014}"},
};

// A record of AClass with its display name; the caller fills "Data".
ZRPtr<IZRData> NewRecord(IZRData &AMotionInfos, const char *AClass, ZRPtr<IZRData> &AData) {
  // The record is attached before its "Data" is filled, so the callers rely on the tree keeping
  // this very node. A class without a row in kDetectorIDs would be stored under the default TGUID,
  // together with any other such class, so a new class needs its row first.
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", AClass);
  record->WriteBoolean("Empty", false);
  record->WriteText("DisplayName", DetectorDisplayName(AClass));
  AData = record->WriteZRData("Data");
  AMotionInfos.WriteZRData(ClassicDetectorID(AClass), record);
  return record;
}

void AddPoint(IZRData &AList, int32_t AX, int32_t AY) {
  ZRPtr<IZRData> p = AList.AddZRData();
  p->WriteInteger("X", AX);
  p->WriteInteger("Y", AY);
}

// The polygon of the pixel rectangle, as a list of virtual points.
ZRPtr<IZRData> RectPolygon(const TClassicScene &S, int AX1, int AY1, int AX2, int AY2) {
  // The corners follow each other round the edge, and the first is not repeated at the end. In
  // another order the sides would cross.
  ZRPtr<IZRData> list = NewZRData();
  AddPoint(*list, S.VX(AX1), S.VY(AY1));
  AddPoint(*list, S.VX(AX2), S.VY(AY1));
  AddPoint(*list, S.VX(AX2), S.VY(AY2));
  AddPoint(*list, S.VX(AX1), S.VY(AY2));
  return list;
}

void WriteBox(IZRData &ANode, const TClassicScene &S, const TSceneObject &O) {
  // The far edges are converted from the pixel sums, not built from a converted width: an object
  // at X 10 with W 24 gives the virtual positions of pixels 10 and 34.
  ANode.WriteInteger("X1", S.VX(O.X));
  ANode.WriteInteger("Y1", S.VY(O.Y));
  ANode.WriteInteger("X2", S.VX(O.X + O.W));
  ANode.WriteInteger("Y2", S.VY(O.Y + O.H));
}

// An alarm degree that sweeps 0..1 every three seconds, each object shifted.
double Degree(const TClassicScene &S, size_t AIndex) { return std::fmod(S.Seconds / 3 + 0.5 * double(AIndex), 1.0); }

// Entry-layout objects: type, degree, detection and box of each scene object, plus AExtra per figure.
template <class F> void EntryFigures(const TClassicScene &S, IZRData &AData, F AExtra) {
  ZRPtr<IZRData> figures = AData.WriteZRData("Figures");
  for (size_t i = 0; i < S.Objects.size(); ++i) {
    const TSceneObject &o = S.Objects[i];
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInt64("Figure_Id", o.ID);
    f->WriteString("ObjectType", o.Type);
    f->WriteBoolean("Detected", true);
    // At 0.3 seconds the first object has 0.1 and the second 0.6; at 2.4 seconds they have 0.8 and
    // 0.3, the second having wrapped past 1.
    f->WriteDouble("AlarmPercent", Degree(S, i));
    WriteBox(*f, S, o);
    // Runs last on the same node, so a caller can add its own keys after the common ones.
    AExtra(*f, o);
  }
}

void AddEntryLike(const TClassicScene &S, IZRData &AInfos, const char *AClass) {
  ZRPtr<IZRData> data;
  NewRecord(AInfos, AClass, data);
  // The divisions are whole-number ones: a 128 x 112 picture gives the rectangle 12, 11 to 64,
  // 100, which is the left half less a margin. The direction records take the right half in the
  // same way.
  data->WriteZRData("Area", RectPolygon(S, S.Width / 10, S.Height / 10, S.Width / 2, S.Height * 9 / 10));
  // Compared as strings, because comparing the two char pointers would not compare their text.
  const bool speeding = std::string(AClass) == "AlarmDetectorSpeeding";
  EntryFigures(S, *data, [&](IZRData &F, const TSceneObject &O) {
    if (speeding) F.WriteInteger("Speed", O.Type == "Vehicle" ? 72 : 6);
  });
}

void AddDirectionLike(const TClassicScene &S, IZRData &AInfos, const char *AClass) {
  ZRPtr<IZRData> data;
  NewRecord(AInfos, AClass, data);
  data->WriteZRData("Area", RectPolygon(S, S.Width / 2, S.Height / 10, S.Width * 9 / 10, S.Height * 9 / 10));
  data->WriteInteger("LocationX", S.VX(S.Width * 7 / 10));
  data->WriteInteger("LocationY", S.VY(S.Height / 2));
  data->WriteDouble("Target_deg", 90);
  data->WriteDouble("Max_delta_deg", 30);
  EntryFigures(S, *data, [&](IZRData &F, const TSceneObject &O) {
    // The two values form a unit vector: (1, 0) for a vehicle, (0, 1) for anything else.
    F.WriteInteger("Deg_X", O.Type == "Vehicle" ? 1 : 0);
    F.WriteInteger("Deg_Y", O.Type == "Vehicle" ? 0 : 1);
  });
}

void AddWire(const TClassicScene &S, IZRData &AInfos, const char *AClass, const char *ALeft, const char *ARight) {
  ZRPtr<IZRData> data;
  NewRecord(AInfos, AClass, data);
  data->WriteString("Direction", "LeftToRight");
  ZRPtr<IZRData> lines = data->WriteZRData("Lines");
  // Three points make two segments that meet at half the height, with the middle point shifted
  // right by a twentieth of the width. "Crossed" below has one flag per segment in the same order.
  const int x = S.Width / 2;
  AddPoint(*lines, S.VX(x), S.VY(S.Height / 10));
  AddPoint(*lines, S.VX(x + S.Width / 20), S.VY(S.Height / 2));
  AddPoint(*lines, S.VX(x), S.VY(S.Height * 9 / 10));
  ZRPtr<IZRData> crossed = data->WriteZRData("Crossed");
  for (int segment = 0; segment < 2; ++segment) {
    bool hit = false;
    for (const TSceneObject &o : S.Objects) {
      const int cy = o.Y + o.H / 2;
      // An object hits when its box spans the column x; the shift of the middle point is not taken
      // into account. The box's vertical centre picks the segment, and a centre at exactly half
      // the height belongs to the second, so no object hits both.
      hit |= o.X <= x && x <= o.X + o.W && (segment == 0 ? cy < S.Height / 2 : cy >= S.Height / 2);
    }
    crossed->AddBoolean(hit);
  }
  ZRPtr<IZRData> crossings = data->WriteZRData("Crossings");
  // Starts at 1 and grows by one each full second, so the counters are not all zero in the first
  // frame.
  const int counted = int(S.Seconds) + 1;
  // A null ALeft selects counters by object class; otherwise both names must be given. At 5
  // seconds counted is 6: the named pair gets 6 and 3, the "In_" counters 1, 3, 4 and 6, and the
  // "Out_" counters 6, 4, 3 and 1.
  if (ALeft) {
    crossings->WriteInteger(ALeft, counted);
    crossings->WriteInteger(ARight, counted / 2);
  } else {
    const char *classes[] = {"Human", "Vehicle", "SmallObject", "Other"};
    for (int i = 0; i < 4; ++i) {
      crossings->WriteInteger(std::string("In_") + classes[i], counted * (i + 1) / 4);
      crossings->WriteInteger(std::string("Out_") + classes[i], counted * (4 - i) / 4);
    }
  }
  ZRPtr<IZRData> figures = data->WriteZRData("Figures");
  for (size_t i = 0; i < S.Objects.size(); ++i) {
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInt64("Figure_Id", S.Objects[i].ID);
    f->WriteBoolean("Detected", true);
    f->WriteDouble("AlarmPercent", Degree(S, i));
  }
}

void AddTurn(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data;
  NewRecord(AInfos, "AlarmDetectorTurn", data);
  // On for ten frames and off for the next ten.
  data->WriteBoolean("detect_", S.Frame % 20 < 10);
  data->WriteInteger("matched_edges_", 2);
  ZRPtr<IZRData> lines = data->WriteZRData("lines_");
  ZRPtr<IZRData> good = data->WriteZRData("is_good_");
  for (int i = 0; i < 2; ++i) {
    ZRPtr<IZRData> line = lines->AddZRData();
    // The lines start at 3/10 and 7/10 of the height and drop by a tenth towards the right: 33 to
    // 44 and 78 to 89 for a height of 112.
    const int y = S.Height * (3 + 4 * i) / 10;
    line->WriteInteger("start_virtual_x_", S.VX(S.Width / 10));
    line->WriteInteger("start_virtual_y_", S.VY(y));
    line->WriteInteger("end_virtual_x_", S.VX(S.Width * 9 / 10));
    line->WriteInteger("end_virtual_y_", S.VY(y + S.Height / 10));
    good->AddBoolean(i == 0);
  }
}

// A 16 x 12 block map with the blocks under the objects set.
void AddBlockMotion(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data;
  NewRecord(AInfos, "AlarmDetectorMotion", data);
  constexpr int kW = 16, kH = 12;
  ZRPtr<IZRImage> map = CreateImageBySizeInPixels(zrpfGray8, kW, kH);
  for (int y = 0; y < kH; ++y) {
    auto *row = static_cast<uint8_t *>(map->GetPtrOfPixelRow(y));
    for (int x = 0; x < kW; ++x) {
      // Multiplying before dividing spreads the blocks over the whole picture even when its sides
      // are not multiples of 16 and 12. With a width of 128, an object at X 10 with W 24 sets
      // columns 1 to 4, since blocks it touches only partly count too.
      const int px = x * S.Width / kW, py = y * S.Height / kH;
      row[x] = 0;
      for (const TSceneObject &o : S.Objects)
        if (px + S.Width / kW > o.X && px < o.X + o.W && py + S.Height / kH > o.Y && py < o.Y + o.H) row[x] = 1;
    }
  }
  data->WriteZRMem("Image", map->SaveToZRMem());
}

void AddSpeedAndCount(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data;
  NewRecord(AInfos, "AlarmDetectorSpeedAndCount", data);
  data->WriteInteger("Count", S.Frame / 10);
  data->WriteString("ObjectType", "Vehicle");
  data->WriteDouble("SpeedKmPerH", 50 + S.Frame % 30);
  data->WriteInteger("TimeWindowInSec", 150);
  data->WriteInteger("ObjectCountPerTimeWindow", 4);
  data->WriteDouble("SpeedAvgKmPerHPerTimeWindow", 61.25);
  ZRPtr<IZRData> lines = data->WriteZRData("Lines");
  for (int i = 0; i < 2; ++i) {
    ZRPtr<IZRData> l = lines->AddZRData();
    // The second line is lower, longer and thicker: for 128 x 112 the first runs from x 25 to 64
    // at y 22, the second from 13 to 76 at y 78.
    const int y = S.Height * (2 + 5 * i) / 10;
    l->WriteInteger("X0Virtual", S.VX(S.Width / 5 - i * S.Width / 10));
    l->WriteInteger("Y0Virtual", S.VY(y));
    l->WriteInteger("X1Virtual", S.VX(S.Width / 2 + i * S.Width / 10));
    l->WriteInteger("Y1Virtual", S.VY(y));
    l->WriteInteger("ThicknessVirtual", 3 + 3 * i);
  }
  ZRPtr<IZRData> graph = data->WriteZRData("MonitorInfo")->AddZRData()->WriteZRData("ValuesByTime");
  // The sine keeps the values between 5 and 95, so the cast to a byte does not wrap. Adding the
  // seconds to the phase makes the curve travel by 8 values per second.
  std::vector<uint8_t> values(100);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = uint8_t(50 + 45 * std::sin(double(i) / 8 + S.Seconds));
  graph->WriteRawData("Data", values.data(), int32_t(values.size()));
  graph->WriteInt64("StartTimestamp", 0);
  graph->WriteInt64("EndTimestamp", 10000);
  ZRPtr<IZRData> hills = data->WriteZRData("SpeedAdditionalInfo");
  hills->WriteInt64("DifferenceTimeMsec", 120);
  hills->WriteInt64("H0", 2000);
  hills->WriteInt64("H1", 3500);
  hills->WriteInt64("H2", 6000);
  hills->WriteInt64("H3", 7000);
}

void AddTraffic(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data;
  NewRecord(AInfos, "AlarmDetectorTraffic", data);
  ZRPtr<IZRData> lane = data->WriteZRData("Areas")->AddZRData();
  // The lane is a trapezoid that widens downwards, from 51..76 at the top to 25..102 at the bottom
  // for a width of 128, with its corners in order round the edge.
  AddPoint(*lane, S.VX(S.Width * 4 / 10), S.VY(S.Height / 10));
  AddPoint(*lane, S.VX(S.Width * 6 / 10), S.VY(S.Height / 10));
  AddPoint(*lane, S.VX(S.Width * 8 / 10), S.VY(S.Height * 9 / 10));
  AddPoint(*lane, S.VX(S.Width * 2 / 10), S.VY(S.Height * 9 / 10));
  data->WriteString("OSD", "Lane 1: " + std::to_string(S.Objects.size()) + " vehicles");
  data->WriteInteger("ObjectCountPerTimeWindow", 12);
  data->WriteDouble("SpeedAvgKmPerHPerTimeWindow", 48.5);
  ZRPtr<IZRData> figures = data->WriteZRData("Figues");
  for (const TSceneObject &o : S.Objects) {
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInt64("ID", o.ID);
    f->WriteInteger("KmPerH", o.Type == "Vehicle" ? 64 : 5);
    f->WriteInteger("VisualLengthM", o.Type == "Vehicle" ? 4 : 1);
  }
}

void AddAreaMask(const TClassicScene &S, IZRData &AData, int AX1, int AY1, int AX2, int AY2) {
  // "Areas" is a list of polygons, each itself a list of points, so even a single rectangle needs
  // both levels.
  AData.WriteZRData("Areas")->AddZRData(RectPolygon(S, AX1, AY1, AX2, AY2));
}

void AddAreaInfos(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data;
  NewRecord(AInfos, "AlarmDetectorDisappear", data);
  AddAreaMask(S, *data, S.Width / 20, S.Height / 20, S.Width / 4, S.Height / 4);
  data->WriteBoolean("Detected", true);
  data->WriteDouble("AlarmPercent", Degree(S, 0));
  data->WriteBoolean("LowLight", int(S.Seconds) % 2 == 1);
  data->WriteInteger("ObjLight", 12);

  // Right of the middle, clear of the privacy zone in the upper right corner, which covers what lies under it.
  NewRecord(AInfos, "AlarmDetectorCrowd", data);
  AddAreaMask(S, *data, S.Width * 3 / 4, S.Height * 2 / 5, S.Width * 19 / 20, S.Height * 3 / 5);
  data->WriteBoolean("Detected", true);
  data->WriteInteger("AreaPercent", 40);
  data->WriteDouble("AlarmPercent", Degree(S, 1));

  // NewRecord points data at the new record's node, so writes for the previous record must all
  // come before this call.
  NewRecord(AInfos, "AlarmDetectorAppear", data);
  AddAreaMask(S, *data, S.Width / 20, S.Height * 3 / 4, S.Width / 4, S.Height * 19 / 20);
  // In this record "Area" lists the objects, while the polygon is under "Areas".
  ZRPtr<IZRData> appeared = data->WriteZRData("Area");
  for (const TSceneObject &o : S.Objects) {
    ZRPtr<IZRData> f = appeared->AddZRData();
    f->WriteInt64("Figure_Id", o.ID);
    f->WriteString("Type", o.Type);
    f->WriteBoolean("Detected", o.Type == "Vehicle");
    // The vehicle appeared an hour and two minutes before the recording began.
    f->WriteInteger("Time", int32_t(S.Seconds * 1000) + (o.Type == "Vehicle" ? 3720000 : 0));
    WriteBox(*f, S, o);
  }
}

} // namespace

// Cuts one known prefix and a "v20" suffix off the class name, splits the rest into words and puts
// all but the first in small letters unless they are acronyms. "AlarmDetectorTCPEventReceiver"
// becomes "TCP event receiver" and "AlaramDetectorFaceTracker" becomes "Face tracker".
std::string DetectorDisplayName(const std::string &AClassName) {
  std::string_view name = AClassName;
  for (std::string_view prefix : {"AlarmDetector", "AlaramDetector", "Pellux"})
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  // The suffix, like the prefix above, is cut only when something remains, so a non-empty class
  // name never gives an empty display name.
  if (name.size() > 3 && name.substr(name.size() - 3) == "v20") name.remove_suffix(3);
  // A word the rule below would not write as a server does.
  if (name == "UTurn") return "U-turn";
  // Words start at a capital after a small letter, and at the last capital of a run that a small letter
  // follows ("TCPEvent" is "TCP" and "Event"); a word of capitals alone stays so.
  std::vector<std::string> words;
  for (size_t i = 0; i < name.size(); ++i) {
    // The casts matter because the character functions have undefined behaviour for negative char
    // values.
    const bool upper = std::isupper(static_cast<unsigned char>(name[i])) != 0;
    const bool afterLower = i > 0 && std::islower(static_cast<unsigned char>(name[i - 1]));
    // In "TCPEvent" this holds at the "E": a capital stands before it and a small letter after it.
    // At the "P" the next letter is a capital, so the run goes on.
    const bool endsRun = i > 0 && std::isupper(static_cast<unsigned char>(name[i - 1])) && i + 1 < name.size() &&
                         std::islower(static_cast<unsigned char>(name[i + 1]));
    // The first letter opens a word whatever its case, so words.back() below has an element.
    if (words.empty() || (upper && (afterLower || endsRun))) words.emplace_back();
    words.back() += name[i];
  }
  std::string text;
  for (std::string &word : words) {
    // A single capital does not count as an acronym and is made small when it is not the first
    // word.
    const bool acronym = word.size() > 1 && std::none_of(word.begin(), word.end(), [](char c) {
                           return std::islower(static_cast<unsigned char>(c));
                         });
    if (!acronym && !text.empty()) word[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
    text += (text.empty() ? "" : " ") + word;
  }
  return text.empty() ? AClassName : text;
}

int32_t TClassicScene::VX(int APixel) const { return zrlib_getVirtualXByPixelX(APixel, Width); }
int32_t TClassicScene::VY(int APixel) const { return zrlib_getVirtualYByPixelY(APixel, Width); }

TGUID ClassicDetectorID(const std::string &AClassName) {
  // An unknown class gives a default TGUID, not an error; AddClassicDetectorStates uses that to
  // tell which kinds have an ID.
  for (const auto &[name, id] : kDetectorIDs)
    if (AClassName == name) return AnsiStringToGUID(id);
  return TGUID{};
}

void AddClassicRecords(const TClassicScene &AScene, IZRData &AMotionInfos) {
  AddEntryLike(AScene, AMotionInfos, "AlarmDetectorEntry");
  AddEntryLike(AScene, AMotionInfos, "AlarmDetectorSpeeding");
  AddEntryLike(AScene, AMotionInfos, "AlarmDetectorIntelligentMotion");
  AddDirectionLike(AScene, AMotionInfos, "AlarmDetectorDirection");
  AddDirectionLike(AScene, AMotionInfos, "AlarmDetectorUnstopping");
  AddWire(AScene, AMotionInfos, "AlarmDetectorTripwire", "RTL", "LTR");
  AddWire(AScene, AMotionInfos, "AlarmDetectorPeopleCounter", "OUT", "IN");
  AddWire(AScene, AMotionInfos, "AlarmDetectorObjectCounter", nullptr, nullptr);
  AddTurn(AScene, AMotionInfos);
  AddBlockMotion(AScene, AMotionInfos);
  AddSpeedAndCount(AScene, AMotionInfos);
  AddTraffic(AScene, AMotionInfos);
  AddAreaInfos(AScene, AMotionInfos);
  // The further classic records are added here as well, so one call gives them all.
  AddMoreClassicRecords(AScene, AMotionInfos);
}

void AddClassicDetectorStates(IZRData &ADetectorStates) {
  for (const TZRClassicKind *kind : ClassicKinds()) {
    const TGUID id = ClassicDetectorID(kind->Name);
    // Kinds without an ID are left out, as they would otherwise share one key.
    if (id == TGUID{}) continue;
    ZRPtr<IZRData> node = NewZRData();
    // Every setting the kind lists is switched on.
    for (const TZRClassicSettingRow &row : kind->Settings) node->WriteBoolean(row.Key, true);
    ADetectorStates.WriteZRData(GUIDToAnsiString(id), node);
  }
  AddMoreClassicDetectorStates(ADetectorStates);
}

std::vector<ZRPtr<IZRData>> LoadRecordsFile(const std::string &AFileName) {
  std::ifstream in(AFileName);
  if (!in) throw std::runtime_error("cannot read " + AFileName);
  // The ordered variant keeps object keys as they stand in the file, where the plain json type
  // would sort them.
  nlohmann::ordered_json json;
  try {
    json = nlohmann::ordered_json::parse(in);
  } catch (const std::exception &e) {
    throw std::runtime_error(AFileName + ": " + e.what());
  }
  if (!json.is_array()) throw std::runtime_error(AFileName + ": not a MotionInfos node or a list of them");
  std::vector<ZRPtr<IZRData>> nodes;
  auto add = [&](const nlohmann::ordered_json &AItems) {
    ZRPtr<IZRData> node = NewZRData();
    try {
      JsonToZRData(AItems, *node);
    } catch (const std::exception &e) {
      throw std::runtime_error(AFileName + ": " + e.what());
    }
    nodes.push_back(node);
  };
  // A node is an array of items (objects); a list of nodes is an array of arrays.
  if (!json.empty() && json.front().is_array()) {
    // The first entry decides which form the file has, and in a list each later entry must then be
    // an array too. An empty outer array takes the other branch and gives one empty node, so a
    // successful load returns at least one.
    for (const auto &entry : json) {
      if (!entry.is_array()) throw std::runtime_error(AFileName + ": a list entry is not a MotionInfos node");
      add(entry);
    }
  } else {
    add(json);
  }
  return nodes;
}

ZRPtr<IZRData> RecordsOfFrame(const std::vector<ZRPtr<IZRData>> &ARecords, int AFrame) {
  if (ARecords.empty()) return nullptr;
  // The last node stands for all later frames: with three nodes, frame 1 gets the second and frame
  // 7 the third. Negative numbers are raised to 0 before the cast, which would otherwise turn them
  // into huge values and select the last node.
  return ARecords[std::min(size_t(std::max(AFrame, 0)), ARecords.size() - 1)];
}

void ApplyRecords(const ZRPtr<IZRData> &AOverride, IZRData &AMotionInfos) {
  if (!AOverride) return;
  for (int32_t i = 0; i < AOverride->GetCount(); ++i) {
    const std::string name = AOverride->GetName(i);
    // Only nested nodes can be records; plain values are passed over.
    if (AOverride->GetDataType(i) != dtZRData) continue;
    // RecordsOfFrame may return the same node for many frames, so each frame gets its own copy,
    // and changing one frame's record leaves the loaded node as it was.
    ZRPtr<IZRData> record = AOverride->ReadZRData(i)->Clone();
    AMotionInfos.WriteZRData(name, record);
  }
}

} // namespace krv1gen
