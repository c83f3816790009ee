/*
 * Builds made-up version-2.0 records for one frame of the scene, and the detector states that
 * switch their display on. AddSecondRecords runs a table of writers in a fixed order; most start
 * with NewSecondRecord, which files the record under an ID hashed from its name, and then add
 * masks, lines or figures worked out from the picture size, the frame index and the objects. The
 * order matters because AddEmbeddedOSD extends records that earlier writers have left in the node.
 * SecondOSDTree supplies one layer tree to the OSD record, the embedded OSD and the states, so
 * that the layers shown match the layers recorded.
 */
#include "tools/krv1gen/SecondRecords.h"
#include "tools/krv1gen/SecondTrackerRecords.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "analytics/second/SecondKinds.h"
#include "analytics/second/ZRPelluxOSDDisplayDetector.h"
#include "runtime/ZRLockGuard.h"
#include "tools/krv1gen/OSDBuffer.h"
#include "video/ZRImage.h"

namespace krv1gen {

namespace {

constexpr int32_t kVersion20 = 0x00020000;

// A version-2.0 record of AName ("...v20"): class without the suffix, "Version" 2.0, the picture's
// resolution and an alarm percent that runs through 0..150 with the frames.
ZRPtr<IZRData> NewSecondRecord(IZRData &AMotionInfos, const std::string &AName, const TClassicScene &S,
                               ZRPtr<IZRData> &AData) {
  ZRPtr<IZRData> record = NewZRData();
  // Cuts the last three characters unchecked, so AName must end in a suffix of that length such as
  // "v20": "AlarmDetectorCoverv20" is stored as "AlarmDetectorCover".
  record->WriteString("Class", AName.substr(0, AName.size() - 3));
  record->WriteBoolean("Empty", false);
  record->WriteText("DisplayName", DetectorDisplayName(AName));
  AData = record->WriteZRData("Data");
  AData->WriteInteger("Version", kVersion20);
  AData->WriteBoolean("Predicted", false);
  // Rises by 10 a frame and starts again every 16 frames: frame 15 gives 150, frame 16 gives 0.
  // Values above 100 are part of the range.
  AData->WriteDouble("AlarmPercent", double((S.Frame * 10) % 160));
  ZRPtr<IZRData> resolution = AData->WriteZRData("Resolution");
  resolution->WriteInteger("Width", S.Width);
  resolution->WriteInteger("Height", S.Height);
  // The ID is hashed from the full name with its suffix, not from the shortened "Class", so
  // lookups must use the "v20" name. Callers go on filling AData after this call.
  AMotionInfos.WriteZRData(SecondDetectorID(AName), record);
  return record;
}

// The corners of a rectangle as x, y pairs, going round from (AX1, AY1) through (AX2, AY1), so the
// outline does not cross itself. The virtual coordinates must fit 16 bits, as the casts keep no
// more.
TInt16Array Int16Polygon(const TClassicScene &S, int AX1, int AY1, int AX2, int AY2) {
  const std::vector<int16_t> v = {int16_t(S.VX(AX1)), int16_t(S.VY(AY1)), int16_t(S.VX(AX2)), int16_t(S.VY(AY1)),
                                  int16_t(S.VX(AX2)), int16_t(S.VY(AY2)), int16_t(S.VX(AX1)), int16_t(S.VY(AY2))};
  return TInt16Array(v);
}

// One area over the left half of the picture's middle band, one over the right.
void WriteMasks(IZRData &AData, const TClassicScene &S, const char *AKey = "Masks") {
  ZRPtr<IZRData> masks = AData.WriteZRData(AKey);
  // In a 640 x 480 picture the left area spans x 64 to 256 and the right one x 384 to 576, both
  // from y 120 to 360.
  masks->AddInt16Array(Int16Polygon(S, S.Width / 10, S.Height / 4, S.Width * 4 / 10, S.Height * 3 / 4));
  masks->AddInt16Array(Int16Polygon(S, S.Width * 6 / 10, S.Height / 4, S.Width * 9 / 10, S.Height * 3 / 4));
}

// A "Figures" item per scene object, with its type and an alarm percent of its own.
void WriteFigures(IZRData &AData, const TClassicScene &S) {
  ZRPtr<IZRData> figures = AData.WriteZRData("Figures");
  for (size_t i = 0; i < S.Objects.size(); ++i) {
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInt64("Id", S.Objects[i].ID);
    f->WriteString("ObjectType", S.Objects[i].Type);
    // The index shifts each object by 40, so neighbours show different values in the same frame:
    // in frame 10 the first object has 70 and the second 110. The result stays within 0..149.
    f->WriteDouble("AlarmPercent", double((S.Frame * 7 + int(i) * 40) % 150));
  }
}

// Appends one line to AList, given in pixels and stored in virtual coordinates, with its end
// points in the order passed.
void AddSegment(IZRData &AList, const TClassicScene &S, int AX0, int AY0, int AX1, int AY1) {
  ZRPtr<IZRData> s = AList.AddZRData();
  s->WriteInteger("X0", S.VX(AX0));
  s->WriteInteger("Y0", S.VY(AY0));
  s->WriteInteger("X1", S.VX(AX1));
  s->WriteInteger("Y1", S.VY(AY1));
}

// A list with a single index that steps through 0, 1, 2 with the frames, so the marked line
// changes from frame to frame.
void WriteCrossed(IZRData &AData, const TClassicScene &S) {
  ZRPtr<IZRData> crossed = AData.WriteZRData("IndexesOfCrossedLines");
  crossed->AddInteger(S.Frame % 3);
}

// ---- The records, one writer per shape -------------------------------------------------------------------------

void AddMotion(const TClassicScene &S, IZRData &AInfos) {
  // The sides of the map are held to at least 1, so even a picture under 4 pixels wide or high
  // gets a valid image.
  ZRPtr<IZRData> d;
  NewSecondRecord(AInfos, "AlarmDetectorMotionv20", S, d);
  // A motion map of a quarter of the picture's size with a moving block.
  const int w = std::max(1, S.Width / 4), h = std::max(1, S.Height / 4);
  // Writes "Resolution" again after NewSecondRecord, this time with the map's size, since the
  // record has to describe the map saved below and not the full picture.
  ZRPtr<IZRData> resolution = d->WriteZRData("Resolution");
  resolution->WriteInteger("Width", w);
  resolution->WriteInteger("Height", h);
  ZRPtr<IZRImage> map = CreateImageBySizeInPixels(zrpfGray8, w, h);
  // The block is w / 4 wide and moves 2 cells a frame. The remainder keeps its right edge inside
  // the map: for a picture 640 wide, w is 160, the block 40, and bx stays below 120, starting
  // again after 60 frames.
  const int bx = (S.Frame * 2) % std::max(1, w - w / 4);
  for (int y = 0; y < h; ++y) {
    auto *row = static_cast<uint8_t *>(map->GetPtrOfPixelRow(y));
    // A cell is 1 inside the block and 0 elsewhere. Both row limits are exclusive: with h = 120
    // the block covers rows 41 to 79.
    for (int x = 0; x < w; ++x) row[x] = x >= bx && x < bx + w / 4 && y > h / 3 && y < h * 2 / 3 ? 1 : 0;
  }
  ZRPtr<IZRData> motion = d->WriteZRData("Motions")->AddZRData();
  motion->WriteZRMem("Motion", map->SaveToZRMem());
  motion->WriteDouble("AlarmPercent", 50);
  motion->WriteDouble("DetectPercent", 0.25);
  // The masks belong to the item in "Motions", next to its map, not to the record's data as in the
  // other writers.
  WriteMasks(*motion, S);
}

// Three classes whose records need nothing beyond the masks. AddEmbeddedOSD later adds to the
// cover record written here.
void AddMaskRecords(const TClassicScene &S, IZRData &AInfos) {
  for (const char *name : {"AlarmDetectorCoverv20", "AlarmDetectorStolenObjectv20", "AlarmDetectorCongestionv20"}) {
    ZRPtr<IZRData> d;
    NewSecondRecord(AInfos, name, S, d);
    WriteMasks(*d, S);
  }
}

// Three level lines at a quarter, half and three quarters of the height, each from one eighth to
// seven eighths of the width.
void AddRotation(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> d;
  NewSecondRecord(AInfos, "AlarmDetectorRotationv20", S, d);
  ZRPtr<IZRData> lines = d->WriteZRData("Lines");
  ZRPtr<IZRData> good = d->WriteZRData("IsGood");
  for (int i = 1; i <= 3; ++i) {
    AddSegment(*lines, S, S.Width / 8, S.Height * i / 4, S.Width * 7 / 8, S.Height * i / 4);
    // Entry i - 1 belongs to the line at the same position in "Lines", so both lists must grow
    // together. In frame 0 only the middle line is good; in frame 1 the outer two are.
    good->AddBoolean((i + S.Frame) % 2 == 0);
  }
}

// Seven classes that share one shape: masks, a crossed-line index and figures. The stopped-object
// record must exist before AddEmbeddedOSD runs.
void AddEntryRecords(const TClassicScene &S, IZRData &AInfos) {
  for (const char *name :
       {"AlarmDetectorEntryv20", "AlarmDetectorIntelligentMotionv20", "AlarmDetectorEmergencyLanev20",
        "AlarmDetectorForbiddenZonev20", "AlarmDetectorLanev20", "AlarmDetectorTrafficFlowv20",
        "AlarmDetectorStoppedObjectv20"}) {
    ZRPtr<IZRData> d;
    NewSecondRecord(AInfos, name, S, d);
    WriteMasks(*d, S);
    WriteCrossed(*d, S);
    WriteFigures(*d, S);
  }
}

void AddDirectionRecords(const TClassicScene &S, IZRData &AInfos) {
  for (const char *name : {"AlarmDetectorDirectionv20", "AlarmDetectorWrongWayv20"}) {
    ZRPtr<IZRData> d;
    NewSecondRecord(AInfos, name, S, d);
    WriteMasks(*d, S);
    WriteFigures(*d, S);
    // Turns by 5 degrees a frame, a full circle in 72 frames, so a recording of that length shows
    // every position of the arrow.
    d->WriteDouble("AlarmDirectionDeg", double((S.Frame * 5) % 360));
    d->WriteDouble("AlarmDirectionDegRange", 30);
    d->WriteInteger("LocationX", S.VX(S.Width / 2));
    d->WriteInteger("LocationY", S.VY(S.Height / 2));
  }
}

void AddWireRecords(const TClassicScene &S, IZRData &AInfos) {
  for (const char *name : {"AlarmDetectorTripwirev20", "AlarmDetectorStopViolationv20", "AlarmDetectorUTurnv20",
                           "AlarmDetectorWhiteLineViolationv20", "AlarmDetectorTrafficLinev20"}) {
    ZRPtr<IZRData> d;
    NewSecondRecord(AInfos, name, S, d);
    // Two segments that meet at the middle of the width, 7/10 down the picture, with their outer
    // ends lower at 4/5. The shared point makes them one bent wire.
    ZRPtr<IZRData> lines = d->WriteZRData("Lines");
    AddSegment(*lines, S, S.Width / 10, S.Height * 4 / 5, S.Width / 2, S.Height * 7 / 10);
    AddSegment(*lines, S, S.Width / 2, S.Height * 7 / 10, S.Width * 9 / 10, S.Height * 4 / 5);
    WriteCrossed(*d, S);
    // Odd frames report left to right and even frames right to left.
    d->WriteString("AlarmDirection", S.Frame % 2 ? "LeftToRight" : "RightToLeft");
    WriteFigures(*d, S);
  }
  // The people counter has a shape of its own: one line instead of a list, three named rectangles
  // and two running counts.
  ZRPtr<IZRData> d;
  NewSecondRecord(AInfos, "AlarmDetectorPeopleCounterv20", S, d);
  d->WriteInteger("LeftToRight", S.Frame);
  // Grows at half the speed of the other count, so the two can be told apart: frame 9 gives 9 and
  // 4.
  d->WriteInteger("RightToLeft", S.Frame / 2);
  ZRPtr<IZRData> line = d->WriteZRData("Line");
  line->WriteInteger("X0", S.VX(S.Width / 5));
  line->WriteInteger("Y0", S.VY(S.Height / 2));
  line->WriteInteger("X1", S.VX(S.Width * 4 / 5));
  line->WriteInteger("Y1", S.VY(S.Height / 2));
  const char *const rects[] = {"First", "Middle", "Last"};
  for (int i = 0; i < 3; ++i) {
    ZRPtr<IZRData> r = d->WriteZRData(rects[i]);
    // The rectangles are 2/10 of the width each with gaps of 1/10: 1/10 to 3/10, 4/10 to 6/10 and
    // 7/10 to 9/10.
    r->WriteInteger("X0", S.VX(S.Width * (1 + 3 * i) / 10));
    r->WriteInteger("Y0", S.VY(S.Height / 3));
    r->WriteInteger("X1", S.VX(S.Width * (3 + 3 * i) / 10));
    r->WriteInteger("Y1", S.VY(S.Height * 2 / 3));
  }
  WriteFigures(*d, S);
}

// Treats every object of the scene as abandoned, whatever its type; a scene without objects still
// gets the empty list.
void AddAbandoned(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> d;
  NewSecondRecord(AInfos, "AlarmDetectorAbandonedObjectv20", S, d);
  WriteMasks(*d, S);
  d->WriteDouble("DetectPercent", 0.5);
  ZRPtr<IZRData> objects = d->WriteZRData("AbandonedObjects");
  for (size_t i = 0; i < S.Objects.size(); ++i) {
    ZRPtr<IZRData> o = objects->AddZRData();
    o->WriteInt64("Id", S.Objects[i].ID);
    // The detector's own key spelling, with the trailing blank.
    o->WriteDouble("AlarmPercent ", double((S.Frame * 9 + int(i) * 50) % 120));
    ZRPtr<IZRData> r = o->WriteZRData("Rect");
    r->WriteInteger("X1", S.VX(S.Objects[i].X));
    r->WriteInteger("Y1", S.VY(S.Objects[i].Y));
    // The second corner is position plus size, since the scene stores width and height while the
    // record wants two corners.
    r->WriteInteger("X2", S.VX(S.Objects[i].X + S.Objects[i].W));
    r->WriteInteger("Y2", S.VY(S.Objects[i].Y + S.Objects[i].H));
  }
}

// ---- OSD ------------------------------------------------------------------------------------------------------------

using osdbuffer::TBuf;

// Every shape and text record type (2..23) in the colour form of AOdd, laid out across a 400-unit frame.
TBuf ShapeRecords(bool AOdd, int AFrame) {
  TBuf b;
  // Base types are even, so adding 1 gives the coded twin of each shape. Colour() reads the same
  // parity to choose between one code byte and four ARGB bytes, which is why each call passes the
  // type just written.
  const int o = AOdd ? 1 : 0;
  // Moves the shapes that use it right by 3 units a frame and brings them back before 80, so they
  // stay clear of the frame's right edge.
  const uint16_t dx = uint16_t(AFrame * 3 % 80);
  const uint32_t colour = AOdd ? 0 : 0xC0FF8000;
  const uint8_t code = uint8_t(3 + AFrame % 5);
  auto type = [&](int ABase) { return uint16_t(ABase + o); };
  b.W(type(2)).W(40 + dx).W(40).W(20).W(0).Colour(type(2), colour, code);           // circle
  b.W(type(4)).W(100 + dx).W(40).W(15).W(0).Colour(type(4), colour, code);          // filled circle
  b.W(type(6)).W(150 + dx).W(40).Colour(type(6), colour, code);                     // point
  b.W(type(8)).W(200 + dx).W(40).W(12).W(0).Colour(type(8), colour, code);          // X
  b.W(type(10)).W(20).W(90).W(380).W(90).Colour(type(10), colour, code);            // line
  const std::string text = AOdd ? "coded" : "ARGB";
  // Text carries two colours, then the value 14, then the byte count and the characters with no
  // terminator. The count must equal the bytes appended, or a reader loses its place for all
  // records after it.
  b.W(type(12)).W(20 + dx).W(100).Colour(type(12), 0xFFFFFFFF, 1).Colour(type(12), 0x80000000, 0).W(14)
      .W(uint16_t(text.size())).Text(text);                                         // text
  // In the polygon records the colour comes before the point count and the points; in the other
  // shapes it closes the record.
  b.W(type(14)).Colour(type(14), colour, code).W(3).W(250).W(20).W(300).W(70).W(230).W(70); // polygon
  b.W(type(16)).Colour(type(16), colour, code).W(3).W(320).W(20).W(370).W(70).W(300).W(70); // filled polygon
  b.W(type(18)).W(20).W(130).W(60).W(30).Colour(type(18), colour, code);            // rectangle
  b.W(type(20)).W(100).W(130).W(60).W(30).Colour(type(20), colour, code);           // filled rectangle
  b.W(type(22)).W(180).W(160).W(260 + dx).W(130).Colour(type(22), colour, code);    // arrow
  // These consist of the type word alone. The second one is 24 in both colour forms.
  b.W(AOdd ? 1 : 0).W(24);                                                          // the bodiless types
  return b;
}

// Records of types 25 and up carry a byte length after the type, so each body is built in its own
// buffer first and its size is known when the header is written.
TBuf HistogramAndPicture(int AFrame) {
  TBuf b;
  const std::string caption = "Objects per minute";
  std::vector<uint32_t> values;
  for (int i = 0; i < 12; ++i) values.push_back(uint32_t((i * 7 + AFrame) % 20));
  TBuf body;
  // The lengths add up to 78 bytes: four position words and the caption length (10), the caption
  // (18), the value count (2) and twelve 4-byte values (48).
  body.W(20).W(160).W(160).W(60).W(uint16_t(caption.size())).Text(caption).W(uint16_t(values.size()));
  for (uint32_t v : values) body.C(v);
  b.W(25).W(uint16_t(body.B.size()));
  b.B.insert(b.B.end(), body.B.begin(), body.B.end());
  TBuf picture;
  // The closing 7 is the Id of the item made by Pictures(); change both together or the record
  // points at no picture.
  picture.W(200).W(170).W(80).W(50).Byte(200).C(7);
  b.W(26).W(uint16_t(picture.B.size()));
  b.B.insert(b.B.end(), picture.B.begin(), picture.B.end());
  // A type this system has no record for, with a length: skipped.
  b.W(30).W(2).W(0);
  return b;
}

// Wraps one layer: its name outside, its content in "D".
ZRPtr<IZRData> LayerNode(const std::string &AName, const TBuf &ABuf, const std::string &AText = "") {
  ZRPtr<IZRData> node = NewZRData();
  node->WriteString("Name", AName);
  ZRPtr<IZRData> d = node->WriteZRData("D");
  // The frame's width in the layer's own units. ShapeRecords and HistogramAndPicture place their
  // records on this scale, so a different value would stretch or shift them all.
  d->WriteInteger("Dx", 400);
  d->WriteBoolean("Public", true);
  // An empty buffer or text leaves its key out altogether: the "Camera" layer has no "Buf", the
  // "Charts" layer no "Str".
  if (!ABuf.B.empty()) d->WriteRawData("Buf", ABuf.B.data(), int32_t(ABuf.B.size()));
  if (!AText.empty()) d->WriteString("Str", AText);
  return node;
}

// A small YUY2 picture with stripes, stored as the layer's picture 7.
ZRPtr<IZRData> Pictures() {
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfYUY2, 32, 16);
  for (int y = 0; y < 16; ++y) {
    auto *row = static_cast<uint8_t *>(image->GetPtrOfPixelRow(y));
    // YUY2 takes two bytes a pixel, so 32 pixels fill 64 bytes. Odd bytes are chroma, and 128
    // there means no colour; even bytes are luma, 16 brighter with each row, from 0 at the top to
    // 240 in row 15. The result is grey horizontal bands.
    for (int x = 0; x < 64; ++x) row[x] = uint8_t(x % 4 == 1 || x % 4 == 3 ? 128 : (y * 16) & 0xFF);
  }
  ZRPtr<IZRData> pics = NewZRData();
  ZRPtr<IZRData> item = pics->AddZRData();
  item->WriteInteger("Id", 7);
  item->WriteZRMem("RawData", image->SaveToZRMem());
  return pics;
}

// Builds the record by hand because NewSecondRecord would cut "PelluxOSD" to "Pellux" and add a
// version, resolution and alarm percent that this record does without.
void AddPelluxOSD(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "PelluxOSD");
  record->WriteBoolean("Empty", false);
  record->WriteText("DisplayName", DetectorDisplayName("PelluxOSD"));
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  // Takes the inner node of the tree, since the key "FrameInfo" is written here; passing the whole
  // tree would nest it twice.
  data->WriteZRData("FrameInfo", SecondOSDTree(S.Frame)->ReadZRData("FrameInfo"));
  AInfos.WriteZRData(SecondDetectorID("PelluxOSD"), record);
}

// The embedded OSD rides on the stopped-object and cover records (both keep it).
void AddEmbeddedOSD(const TClassicScene &S, IZRData &AInfos) {
  for (const char *name : {"AlarmDetectorStoppedObjectv20", "AlarmDetectorCoverv20"}) {
    const TGUID id = SecondDetectorID(name);
    // A record that no earlier writer made is skipped, so this writer has to stay behind
    // AddMaskRecords and AddEntryRecords in the table.
    if (AInfos.IndexOf(id) < 0) continue;
    // Here the whole tree goes under "OSD", including its "FrameInfo" level.
    AInfos.ReadZRData(id)->ReadZRData("Data")->WriteZRData("OSD", SecondOSDTree(S.Frame));
  }
}

// ---- The lists ---------------------------------------------------------------------------------------------------

// The order in which the records of a frame are written. Further version-2.0 families add their writers here
// (the version-2.0 tracker record among them, before the records whose figures it links).
const TSecondRecordWriter kRecordWriters[] = {
    &AddSecondTrackerRecords, &AddMotion, &AddMaskRecords, &AddRotation, &AddEntryRecords, &AddDirectionRecords,
    &AddWireRecords,  &AddAbandoned,   &AddPelluxOSD, &AddEmbeddedOSD,
};

// Every row of the version-2.0 table switched on with every option and its OSD, every layer visible.
void AddSecondStates(IZRData &ADetectorStates);

const TSecondStateWriter kStateWriters[] = {&AddSecondStates, &AddSecondTrackerStates};

// The OSD settings with every layer of SecondOSDTree visible.
void ShowEveryLayer(TZRPelluxOSDDisplayDetectorSettings &ASettings) {
  // Frame 0 serves for all frames, because the layers' names and nesting do not depend on the
  // frame number.
  TZRPelluxOSDData tree(SecondOSDTree(0));
  ASettings.UpDateNodes(tree.LayerList());
  const ZRPtr<TZRPelluxOSDNodeStore> &nodes = ASettings.Nodes();
  // Held from the count to the last node, so that the store cannot change under the loop for code
  // that takes the same lock.
  TZRLockGuard lock(*nodes);
  for (int32_t i = 0; i < nodes->Count(); ++i) nodes->Node(i).SetVisible(true);
}

void AddSecondStates(IZRData &ADetectorStates) {
  for (const TZRSecondKind *kind : SecondKinds()) {
    const TZRAnalyticsFamily *family = FindAnalyticsFamily(kind->Name);
    // A kind without a registered family or a way to create settings gets no state entry.
    if (!family || !family->CreateSettings) continue;
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = family->CreateSettings();
    // The three casts are independent tests, not alternatives: one settings object may answer to
    // several of them and then gets the switches of each.
    if (auto *pellux = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(settings.get())) {
      pellux->SetOSDEnable(true);
      // The OSD settings may be null even where the class has the switch.
      if (pellux->PelluxOSDSettings()) ShowEveryLayer(*pellux->PelluxOSDSettings());
    }
    if (auto *tracker = dynamic_cast<TZRPelluxTrackerBaseDisplayDetectorSettings *>(settings.get())) {
      tracker->SetShowMask(true);
      tracker->SetShowFigures(true);
    }
    if (auto *values = dynamic_cast<TZRSecondSettingValues *>(settings.get()))
      for (const TZRSecondSettingRow &row : SecondSettingRows(*kind)) values->SetValue(row.Option, true);
    // The key is the ID as text, whereas the records are filed under the GUID itself. Both come
    // from SecondDetectorID, so an entry meets its record only if the two names are spelled alike.
    ADetectorStates.WriteZRData(GUIDToAnsiString(SecondDetectorID(kind->Name)), settings->SaveToZRData());
  }
  // The OSD detector's settings are created directly here, without going through the family table.
  TZRPelluxOSDDisplayDetectorSettings osd;
  ShowEveryLayer(osd);
  ADetectorStates.WriteZRData(GUIDToAnsiString(SecondDetectorID("PelluxOSD")), osd.SaveToZRData());
}

} // namespace

// Depends on the name alone, so records and states written separately agree, in every run. Any
// string yields an ID, so a misspelt name is not noticed here.
TGUID SecondDetectorID(const std::string &AClassName) {
  // FNV-1a of the name in the last twelve digits of a fixed prefix.
  uint64_t hash = 0xcbf29ce484222325ull;
  // The unsigned char keeps bytes above 0x7F from being sign-extended into the upper bits. The
  // product is meant to wrap at 64 bits.
  for (unsigned char c : AClassName) hash = (hash ^ c) * 0x100000001b3ull;
  char text[40];
  std::snprintf(text, sizeof text, "{5EC02000-0000-4000-8000-%012llX}",
                static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
  return AnsiStringToGUID(text);
}

std::span<const TSecondRecordWriter> SecondRecordWriters() { return kRecordWriters; }
std::span<const TSecondStateWriter> SecondStateWriters() { return kStateWriters; }

// Runs the writers strictly in table order on the same node, so a later one can build on what an
// earlier one left.
void AddSecondRecords(const TClassicScene &AScene, IZRData &AMotionInfos) {
  for (TSecondRecordWriter writer : SecondRecordWriters()) writer(AScene, AMotionInfos);
}

void AddSecondDetectorStates(IZRData &ADetectorStates) {
  for (TSecondStateWriter writer : SecondStateWriters()) writer(ADetectorStates);
}

// Makes three levels: "Camera" at the root, "Shapes" and "Charts" below it, and "Coded" below
// "Shapes". This covers layers with text only, with records only and with both, at different
// depths.
ZRPtr<IZRData> SecondOSDTree(int AFrame) {
  ZRPtr<IZRData> root = LayerNode("Camera", TBuf{}, "Frame " + std::to_string(AFrame));
  ZRPtr<IZRData> children = root->WriteZRData("Cdn");
  ZRPtr<IZRData> shapes = LayerNode("Shapes", ShapeRecords(false, AFrame), "ARGB colours");
  shapes->WriteZRData("Cdn")->AddZRData(LayerNode("Coded", ShapeRecords(true, AFrame), "Coded colours"));
  children->AddZRData(shapes);
  ZRPtr<IZRData> charts = LayerNode("Charts", HistogramAndPicture(AFrame));
  // The pictures go into the same "D" node as the buffer whose picture record refers to them.
  charts->ReadZRData("D")->WriteZRData("Pics", Pictures());
  children->AddZRData(charts);
  ZRPtr<IZRData> osd = NewZRData();
  osd->WriteZRData("FrameInfo")->WriteZRData("Osd", root);
  return osd;
}

} // namespace krv1gen
