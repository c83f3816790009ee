// The calls a caller makes on an OSD info, held to a model: the info made of a layer tree the input writes (names
// of any kind, public or not, widths, texts, pictures, and record buffers of every record type, with unknown
// types, a record cut short and counts that lie), its nodes and layers read back, its layers parsed, given
// objects, aspects and states, drawn on a small software device; the bounded reader over the input's bytes.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the info answers its tree: the nodes with their names, IDs ("Parent*Name*"), public flags and children in
//     record order; the layers in pre-order with the same names, IDs and flags, their widths and texts; a child
//     or layer asked for past either end raises and changes nothing;
//   - a layer parsed holds the records of its buffer up to the first that runs out or is cut, each with its
//     type, its values (a circle's place, radius and colour, a text, a histogram's values, a picture's ID and
//     the layer's picture of that ID) and its lines and triangles; its text is its "Str" with CR LF breaks;
//     a parse that raised changed nothing, and a second parse changes nothing;
//   - an object added to a parsed layer comes last with its type and adds its lines and triangles;
//   - a frame height follows the width and the aspect (0 where it cannot be had); a layer takes the visibility
//     of the first node of its ID;
//   - a draw leaves the device at rest and parses a layer only into its model; a text it drew stands at its
//     place on the panel;
//   - the reader answers the bytes little-endian, raises EZROSDReadError past its end and then stays where it was;
//   - while an info lives it holds one use of the shared OSD texture pool; once it is gone the uses, the
//     device's default-pool objects and the resource manager's fonts and sprites are back where they were.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayMenu.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/second/ZRPelluxOSDCommands.h"
#include "analytics/second/ZRPelluxOSDDisplayDetector.h"
#include "analytics/second/ZRPelluxMotionInfo.h"
#include "analytics/second/ZRPelluxOSDInfo.h"
#include "analytics/second/ZRSharedTexturePools.h"
#include "display/ZRDirectXResourceMgr.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "overlay/ZRPelluxColorCodes.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/win/CodePage.h"
#include "runtime/data/ZRData.h"
#include "video/ZRImage.h"

namespace {

using namespace callfuzz;

constexpr int32_t kW = 96, kH = 64;
constexpr int kMaxCalls = 40;
constexpr const char *kPool = "PelluxOSD";

TChoices *gIn = nullptr;

// ---- The model -------------------------------------------------------------------------------------------------

enum class TKind { Circle, Text, Histogram, Picture, Other };

struct TObjectModel {
  int32_t Type = 0;
  TKind Kind = TKind::Other;
  int32_t Lines = 0, Polygons = 0;
  TOSDCircle::TData Circle;
  uint16_t X = 0, Y = 0; // a text's place
  std::string Text;
  std::vector<uint32_t> Values;
  int32_t PictureID = 0;
};

struct TLayerModel {
  std::string ID, Name, TextData;
  bool Public = true;
  int32_t FrameSizeX = 0;
  std::vector<TObjectModel> Records; // what a parse reads
  // The pictures by Id in record order: whether each one decodes.
  std::vector<std::pair<int32_t, bool>> Pictures;
};

struct TNodeModel {
  std::string ID, Name;
  bool Public = true;
  std::vector<TNodeModel> Children;
};

// A picture in the stored form, made once.
const std::vector<uint8_t> &GoodPicture() {
  static const std::vector<uint8_t> bytes = [] {
    ZRPtr<IZRImage> image(new TZRImage(zrpfGray8, 4, 2));
    ZRPtr<IZRMem> mem = image->SaveToZRMem();
    const auto *p = static_cast<const uint8_t *>(mem->GetMemory());
    return std::vector<uint8_t>(p, p + mem->GetSize());
  }();
  return bytes;
}

struct TBytes {
  std::vector<uint8_t> B;
  void Byte(uint8_t AValue) { B.push_back(AValue); }
  void Word(uint16_t AValue) {
    Byte(uint8_t(AValue));
    Byte(uint8_t(AValue >> 8));
  }
  void Card(uint32_t AValue) {
    Word(uint16_t(AValue));
    Word(uint16_t(AValue >> 16));
  }
  void Raw(const std::string &AText) { B.insert(B.end(), AText.begin(), AText.end()); }
};

uint32_t Color(TBytes &AOut, bool ACoded) {
  if (ACoded) {
    const uint8_t code = gIn->Chance(8) ? gIn->Byte() : uint8_t(gIn->Pick(40));
    AOut.Byte(code);
    return ColorCodeToARGB(code);
  }
  const uint32_t c = gIn->U32();
  AOut.Card(c);
  return c;
}

// One record's bytes and the object a parse makes of it (Type 0 and no object for a record without one). A
// record whose count lies (more points or values than follow) sets ALies: a parse stops there.
bool Record(TBytes &AOut, TObjectModel &AObject, bool &ALies) {
  ALies = false;
  const bool coded = gIn->Bool();
  TObjectModel &o = AObject;
  switch (gIn->Pick(10)) {
  case 0: { // the type alone
    const uint16_t type = gIn->PickOf({uint16_t(0), uint16_t(1), uint16_t(24)});
    AOut.Word(type);
    return false;
  }
  case 1: { // circles and points
    const int base = gIn->PickOf({2, 4, 6});
    o.Type = base | int(coded);
    AOut.Word(uint16_t(o.Type));
    o.Circle.FX = gIn->U16();
    o.Circle.FY = gIn->U16();
    AOut.Word(o.Circle.FX);
    AOut.Word(o.Circle.FY);
    if (base != 6) {
      o.Circle.FRad = gIn->U16();
      AOut.Word(o.Circle.FRad);
      AOut.Word(gIn->U16());
    } else {
      o.Circle.FRad = TOSDPoint::PointRadius;
    }
    o.Circle.FColor = Color(AOut, coded);
    o.Kind = TKind::Circle;
    (base == 2 ? o.Lines : o.Polygons) = 8;
    return true;
  }
  case 2: { // a cross
    o.Type = 8 | int(coded);
    AOut.Word(uint16_t(o.Type));
    for (int i = 0; i < 4; ++i) AOut.Word(gIn->U16());
    Color(AOut, coded);
    o.Lines = 2;
    return true;
  }
  case 3: { // a line or an arrow
    o.Type = gIn->PickOf({10, 22}) | int(coded);
    AOut.Word(uint16_t(o.Type));
    for (int i = 0; i < 4; ++i) AOut.Word(gIn->U16());
    Color(AOut, coded);
    o.Lines = 1;
    return true;
  }
  case 4: { // a text
    o.Type = 12 | int(coded);
    AOut.Word(uint16_t(o.Type));
    o.X = gIn->U16() % 200;
    o.Y = gIn->U16() % 200;
    AOut.Word(o.X);
    AOut.Word(o.Y);
    Color(AOut, coded);
    Color(AOut, coded);
    AOut.Word(gIn->Chance(8) ? gIn->U16() : uint16_t(gIn->IntIn(1, 40)));
    const std::string text = gIn->Text(24);
    AOut.Word(uint16_t(text.size()));
    AOut.Raw(text);
    o.Text = AnsiToUtf8(text);
    o.Kind = TKind::Text;
    return true;
  }
  case 5: { // a polygon, filled or not
    const bool filled = gIn->Bool();
    o.Type = (filled ? 16 : 14) | int(coded);
    AOut.Word(uint16_t(o.Type));
    Color(AOut, coded);
    const int n = gIn->Pick(8);
    ALies = gIn->Chance(8);
    AOut.Word(uint16_t(ALies ? n + 1 + gIn->Pick(0x10000 - 8) : n));
    for (int i = 0; i < 2 * n; ++i) AOut.Word(gIn->U16());
    o.Lines = filled ? 0 : n;
    return true;
  }
  case 6: { // a rectangle, filled or not
    const bool filled = gIn->Bool();
    o.Type = (filled ? 20 : 18) | int(coded);
    AOut.Word(uint16_t(o.Type));
    for (int i = 0; i < 4; ++i) AOut.Word(gIn->U16());
    Color(AOut, coded);
    (filled ? o.Polygons : o.Lines) = filled ? 2 : 4;
    return true;
  }
  case 7: { // a histogram; its length is not read
    o.Type = 25;
    AOut.Word(25);
    AOut.Word(gIn->U16());
    for (int i = 0; i < 4; ++i) AOut.Word(gIn->U16());
    const std::string caption = gIn->Text(12);
    AOut.Word(uint16_t(caption.size()));
    AOut.Raw(caption);
    const int m = gIn->Pick(12);
    ALies = gIn->Chance(8);
    AOut.Word(uint16_t(ALies ? m + 1 + gIn->Pick(0x10000 - 16) : m));
    for (int i = 0; i < m; ++i) {
      const uint32_t v = gIn->Chance(4) ? gIn->U32() : uint32_t(gIn->Pick(100));
      o.Values.push_back(v);
      AOut.Card(v);
    }
    o.Kind = TKind::Histogram;
    o.Lines = 1;
    return true;
  }
  case 8: { // a picture
    o.Type = 26;
    AOut.Word(26);
    AOut.Word(gIn->U16());
    for (int i = 0; i < 4; ++i) AOut.Word(gIn->U16());
    AOut.Byte(gIn->Byte());
    o.PictureID = gIn->Chance(4) ? gIn->Int() : gIn->Pick(4);
    AOut.Card(uint32_t(o.PictureID));
    o.Kind = TKind::Picture;
    return true;
  }
  default: { // a type of no record class, with its length
    const uint16_t type = gIn->PickOf({uint16_t(27), uint16_t(28), uint16_t(31), uint16_t(100), uint16_t(0xFFFF)});
    AOut.Word(type);
    const int length = gIn->Pick(12);
    AOut.Word(uint16_t(length));
    for (int i = 0; i < length; ++i) AOut.Byte(gIn->Byte());
    return false;
  }
  }
}

// The layer node at ADepth (1 at the root) as the input writes it, with its model and its layer's.
void WriteNode(const ZRPtr<IZRData> &ANode, const std::string &AParentID, int ADepth, TNodeModel &AModel,
               std::vector<TLayerModel> &ALayers) {
  std::string name = gIn->Word({"Boxes", "Lines", "Texts", "a*b", "", "Histograms", "Pictures"});
  ANode->WriteString("Name", name);
  AModel.Name = ANode->ReadString("Name", "");
  AModel.ID = AParentID + AModel.Name + "*";
  TLayerModel layer;
  layer.ID = AModel.ID;
  layer.Name = AModel.Name;
  ZRPtr<IZRData> d = ANode->WriteZRData("D");
  if (gIn->Chance(3)) {
    AModel.Public = gIn->Bool();
    d->WriteBoolean("Public", AModel.Public);
  }
  layer.Public = AModel.Public;
  layer.FrameSizeX = gIn->Chance(8) ? gIn->Int() : gIn->IntIn(0, 400);
  d->WriteInteger("Dx", layer.FrameSizeX);
  if (gIn->Bool()) {
    d->WriteString("Str", gIn->Text(24));
    for (char c : d->ReadString("Str", "")) {
      if (c == '\n') layer.TextData += '\r';
      layer.TextData += c;
    }
  }
  if (gIn->Bool()) {
    TBytes buf;
    for (int i = 0, n = gIn->Pick(8); i < n && gIn->More(); ++i) {
      TObjectModel o;
      bool lies = false;
      const bool made = Record(buf, o, lies);
      if (lies) break; // nothing after it is read
      if (made) layer.Records.push_back(o);
    }
    if (gIn->Chance(3)) { // a last record cut short
      TBytes cut;
      TObjectModel o;
      bool lies = false;
      Record(cut, o, lies);
      cut.B.resize(size_t(gIn->Pick(int(cut.B.size()))));
      buf.B.insert(buf.B.end(), cut.B.begin(), cut.B.end());
    }
    ZRPtr<IZRMem> mem = d->WriteZRMem("Buf");
    mem->SetSize(int32_t(buf.B.size()));
    if (!buf.B.empty()) std::memcpy(mem->GetMemory(), buf.B.data(), buf.B.size());
  }
  if (gIn->Bool()) {
    ZRPtr<IZRData> pics = d->WriteZRData("Pics");
    for (int i = 0, n = gIn->Pick(4); i < n; ++i) {
      ZRPtr<IZRData> item = pics->AddZRData();
      const int32_t id = gIn->Pick(4);
      item->WriteInteger("Id", id);
      bool good = false;
      const int form = gIn->Pick(3);
      if (form > 0) {
        const std::vector<uint8_t> bytes = form == 1 ? GoodPicture() : gIn->Bytes(40);
        good = form == 1;
        ZRPtr<IZRMem> raw = item->WriteZRMem("RawData");
        raw->SetSize(int32_t(bytes.size()));
        if (!bytes.empty()) std::memcpy(raw->GetMemory(), bytes.data(), bytes.size());
      }
      layer.Pictures.push_back({id, good});
    }
  }
  ALayers.push_back(std::move(layer));
  if (ADepth >= 4 || !gIn->Bool()) return;
  ZRPtr<IZRData> children = ANode->WriteZRData("Cdn");
  for (int i = 0, n = gIn->Pick(4); i < n; ++i) {
    TNodeModel child;
    WriteNode(children->AddZRData(), AModel.ID, ADepth + 1, child, ALayers);
    AModel.Children.push_back(std::move(child));
  }
}

// ---- The world of one input --------------------------------------------------------------------------------

struct TWorld {
  ZRPtr<IZRMotionInfo> Info;
  TZRPelluxOSDInfo *OSD = nullptr;
  TNodeModel Tree;
  std::vector<TLayerModel> Layers;
  // Per layer: the objects added after a parse (their type and counts), and the visibility it should have.
  std::vector<std::vector<TObjectModel>> Added;
  std::vector<bool> Visible;
  // Its display detector, the layer settings it draws with, the "Show Layers" item it gave and the calls of
  // its handler.
  std::unique_ptr<TZRPelluxOSDDisplayDetector> Detector;
  std::unique_ptr<TZRPelluxOSDDisplayDetectorSettings> Settings;
  ZRPtr<IZRDisplayDropDownMenu> ShowLayers;
  // Per detector made (in order): whether its "Show Layers" handler is set; the item calls its detector's
  // handler, also once that detector is gone.
  std::vector<bool> HandlerSet;
  size_t ItemOf = 0;
  int HandlerCalls = 0;
  int Depth = 0;
  // The same tree embedded in a version-2.0 record of a tracker-based detector, with figures of IDs no tracker
  // of the frame knows (there is no frame), its detector and settings.
  ZRPtr<IZRData> Osd;
  ZRPtr<IZRMotionInfo> Second;
  std::unique_ptr<TZRBaseDisplayDetector> SecondDetector;
  std::unique_ptr<TZRBaseDisplayDetectorSettings> SecondSettings;
};
TWorld *gWorld = nullptr;

std::string LayerState(const TZRPelluxOSDLayer &L) {
  std::string s = L.ID() + "|" + std::to_string(L.Parsed()) + std::to_string(L.Visible()) + "|" +
                  std::to_string(L.ObjectCount()) + "," + std::to_string(L.LineCount()) + "," +
                  std::to_string(L.PolygonCount()) + "," + std::to_string(L.FrameSizeY()) + "|" + L.Text() + "|";
  for (int32_t i = 0; i < L.ObjectCount(); ++i) s += std::to_string(L.Object(i)->CommandType()) + ",";
  return s;
}

std::string InfoState() {
  std::string s;
  TZRPelluxOSDData &data = gWorld->OSD->Data();
  for (int32_t i = 0; i < data.LayerCount(); ++i) s += LayerState(*data.GetLayerByIndex(i)) + "\n";
  return s;
}

void CheckNode(const TZRPelluxOSDNode &ANode, const TNodeModel &AModel) {
  CALLFUZZ_RULE(ANode.Name() == AModel.Name && ANode.ID() == AModel.ID, "a node does not answer its name and ID");
  CALLFUZZ_RULE(ANode.Public() == AModel.Public, "a node does not answer its public flag");
  CALLFUZZ_RULE(ANode.ChildCount() == int32_t(AModel.Children.size()), "a node does not hold its children");
  for (int32_t i = 0; i < ANode.ChildCount(); ++i) CheckNode(*ANode.GetChildByIndex(i), AModel.Children[size_t(i)]);
}

// A parsed layer holds its records (the parse's, then the ones added) with their values.
void CheckParsed(int AIndex) {
  TZRPelluxOSDLayer &L = *gWorld->OSD->Data().GetLayerByIndex(AIndex);
  const TLayerModel &m = gWorld->Layers[size_t(AIndex)];
  std::vector<TObjectModel> all = m.Records;
  all.insert(all.end(), gWorld->Added[size_t(AIndex)].begin(), gWorld->Added[size_t(AIndex)].end());
  CALLFUZZ_RULE(L.Parsed(), "a parsed layer says it is not");
  CALLFUZZ_RULE(L.ObjectCount() == int32_t(all.size()), "a parsed layer does not hold its records");
  CALLFUZZ_RULE(L.Text() == m.TextData && L.TextData() == m.TextData, "a parsed layer's text is not its \"Str\"");
  int64_t lines = 0, polygons = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const TObjectModel &o = all[i];
    TZRLayerObject *obj = L.Object(int32_t(i));
    CALLFUZZ_RULE(obj->CommandType() == o.Type, "a record object has another type");
    CALLFUZZ_RULE(obj->GetLineCount() == o.Lines && obj->GetPolygonCount() == o.Polygons,
                  "a record object draws another count of lines or triangles");
    lines += o.Lines;
    polygons += o.Polygons;
    if (i >= m.Records.size()) continue;
    switch (o.Kind) {
    case TKind::Circle: {
      auto *c = dynamic_cast<TOSDCircle *>(obj);
      CALLFUZZ_RULE(c && c->Data().FX == o.Circle.FX && c->Data().FY == o.Circle.FY &&
                        c->Data().FRad == o.Circle.FRad && c->Data().FColor == o.Circle.FColor,
                    "a circle does not answer its record");
      break;
    }
    case TKind::Text: {
      auto *t = dynamic_cast<TOSDText *>(obj);
      CALLFUZZ_RULE(t && t->Text() == o.Text, "a text does not answer its record");
      break;
    }
    case TKind::Histogram: {
      auto *h = dynamic_cast<TOSDHistogramEx *>(obj);
      CALLFUZZ_RULE(h && h->Values() == o.Values, "a histogram does not answer its values");
      break;
    }
    case TKind::Picture: {
      auto *p = dynamic_cast<TOSDPicture *>(obj);
      CALLFUZZ_RULE(p && p->PictureID() == o.PictureID, "a picture does not answer its ID");
      // The first picture of that Id, decoded once: the layer hands out the same one.
      const auto at = std::find_if(m.Pictures.begin(), m.Pictures.end(),
                                   [&](const auto &APic) { return APic.first == o.PictureID; });
      if (at == m.Pictures.end()) CALLFUZZ_RULE(!p->Image(), "a picture of no Id has an image");
      if (at != m.Pictures.end() && at->second) CALLFUZZ_RULE(p->Image(), "a stored picture did not decode");
      CALLFUZZ_RULE(p->Image().Get() == L.GetImageItemByID(o.PictureID).Get(),
                    "a picture's image is not the layer's picture of its Id");
      break;
    }
    default: break;
    }
  }
  CALLFUZZ_RULE(L.LineCount() == int32_t(lines) && L.PolygonCount() == int32_t(polygons),
                "a parsed layer's counts are not its records'");
}

// ---- Calls ---------------------------------------------------------------------------------------------------

int PickLayer() { return gIn->Pick(int(gWorld->Layers.size())); }

void ParseCall() {
  const int i = PickLayer();
  TZRPelluxOSDLayer &L = *gWorld->OSD->Data().GetLayerByIndex(i);
  const bool was = L.Parsed();
  const std::string before = LayerState(L);
  const TOutcome r = Checked(*gIn, "Parse", TExpect::Takes, [&] { return LayerState(L); }, [&] { L.Parse(); });
  if (r.Raised) return;
  if (was) CALLFUZZ_RULE(LayerState(L) == before, "a second parse changed the layer");
  CheckParsed(i);
}

void AddObjectCall() {
  const int i = PickLayer();
  TZRPelluxOSDLayer &L = *gWorld->OSD->Data().GetLayerByIndex(i);
  if (!L.Parsed()) {
    const TOutcome r = Run(0, [&] { L.Parse(); });
    CALLFUZZ_RULE(!r.Raised, "a parse raised without a failed allocation");
  }
  TBytes bytes;
  TObjectModel o;
  bool lies = false;
  while (!Record(bytes, o, lies) || lies) {
    bytes.B.clear();
    o = TObjectModel{};
    if (!gIn->More()) return;
  }
  TZRByteInputStream reader(bytes.B.data(), uint32_t(bytes.B.size()));
  const int32_t type = reader.ReadWord();
  if (type >= int32_t(TOSDRecordType::FirstWithLength)) reader.ReadWord();
  std::unique_ptr<TZRLayerObject> object = CreateLayerObject(type, reader, L);
  CALLFUZZ_RULE(object && reader.Eof(), "a whole record made no object or left bytes");
  o.Type = gIn->Int();
  o.Kind = TKind::Other;
  const TOutcome r = Checked(*gIn, "AddObject", TExpect::Takes, [&] { return LayerState(L); },
                             [&] { L.AddObject(std::move(object), o.Type); });
  if (!r.Raised) gWorld->Added[size_t(i)].push_back(o);
  CheckParsed(i);
}

void AspectCall() {
  const int i = PickLayer();
  TZRPelluxOSDLayer &L = *gWorld->OSD->Data().GetLayerByIndex(i);
  const double aspect = gIn->Bool() ? gIn->Float() : 0.5 + gIn->Pick(300) / 100.0;
  TTrail::Note("SetImageAspect " + std::to_string(aspect));
  L.SetImageAspect(aspect);
  const double y = double(L.FrameSizeX()) / aspect;
  if (std::isfinite(y) && std::fabs(y) < 2e9)
    CALLFUZZ_RULE(std::fabs(L.FrameSizeY() - y) <= 0.5, "a frame height is not the width over the aspect");
  else
    CALLFUZZ_RULE(L.FrameSizeY() == 0, "a frame height that cannot be had is not 0");
}

void StatesCall() {
  // Nodes of the layers' IDs and of others, some twice: the first of an ID decides.
  std::vector<std::unique_ptr<TZRPelluxOSDNode>> owned;
  TZRPelluxOSDNodeList list;
  std::vector<bool> expect = gWorld->Visible;
  std::vector<bool> decided(expect.size(), false);
  for (int k = 0, n = gIn->Pick(8); k < n; ++k) {
    const bool known = !gWorld->Layers.empty() && !gIn->Chance(4);
    const int at = known ? PickLayer() : -1;
    const std::string id = known ? gWorld->Layers[size_t(at)].ID : gIn->Text(8);
    TZRPelluxOSDNode *node = nullptr;
    if (!gIn->Nil()) {
      owned.push_back(std::make_unique<TZRPelluxOSDNode>(id, "n", true));
      owned.back()->SetVisible(gIn->Bool());
      node = owned.back().get();
    }
    list.push_back({id, node});
    if (!node) continue;
    for (size_t j = 0; j < gWorld->Layers.size(); ++j)
      if (!decided[j] && gWorld->Layers[j].ID == id) {
        decided[j] = true;
        expect[j] = node->Visible();
      }
  }
  const TOutcome r =
      Checked(*gIn, "SetLayerStates", TExpect::Takes, [] { return InfoState(); },
              [&] { gWorld->OSD->SetLayerStates(list); });
  if (r.Raised) return;
  gWorld->Visible = expect;
  TZRPelluxOSDData &data = gWorld->OSD->Data();
  for (int32_t j = 0; j < data.LayerCount(); ++j)
    CALLFUZZ_RULE(data.GetLayerByIndex(j)->Visible() == expect[size_t(j)],
                  "a layer does not take the visibility of the first node of its ID");
}

void ReadBackCall() {
  TTrail::Note("read back");
  TZRPelluxOSDData &data = gWorld->OSD->Data();
  CALLFUZZ_RULE(data.GetMotionDetectorClassName() == "PelluxOSD", "the data names another class");
  CALLFUZZ_RULE(gWorld->OSD->GetOSDNodes() == data.Nodes() && &gWorld->OSD->GetLayerList() == &data.LayerList(),
                "the info and its data answer different trees");
  CALLFUZZ_RULE(data.Nodes() != nullptr, "a record's tree gives no nodes");
  CheckNode(*data.Nodes(), gWorld->Tree);
  CALLFUZZ_RULE(data.LayerCount() == int32_t(gWorld->Layers.size()), "the layers are not the tree's nodes");
  for (int32_t i = 0; i < data.LayerCount(); ++i) {
    const TZRPelluxOSDLayer &L = *data.GetLayerByIndex(i);
    const TLayerModel &m = gWorld->Layers[size_t(i)];
    CALLFUZZ_RULE(L.ID() == m.ID && L.Name() == m.Name && L.Public() == m.Public,
                  "a layer does not answer its node in pre-order");
    CALLFUZZ_RULE(L.FrameSizeX() == m.FrameSizeX && L.TextData() == m.TextData,
                  "a layer does not answer its width and text");
    if (!L.Parsed()) CALLFUZZ_RULE(L.Text().empty() && L.ObjectCount() == 0, "a layer not parsed holds records");
  }
  // Past either end: raises and changes nothing.
  const int32_t index = gIn->Bool() ? -1 - gIn->Pick(3) : data.LayerCount() + gIn->Pick(3);
  Checked(*gIn, "GetLayerByIndex past the end", TExpect::Refuses, [] { return InfoState(); },
          [&] { (void)data.GetLayerByIndex(index); });
  const TZRPelluxOSDNode &root = *data.Nodes();
  const int32_t child = gIn->Bool() ? gIn->Int() : root.ChildCount();
  Checked(*gIn, "GetChildByIndex", RefusedIf(child < 0 || child >= root.ChildCount()),
          [&] { return root.ChildCount(); }, [&] { (void)root.GetChildByIndex(child); });
}

void DrawCall(TZRDirectX &ADX) {
  TZRDXRect panel(0, 0, kW, kH);
  if (gIn->Chance(4)) panel = TZRDXRect(float(gIn->IntIn(-20, 20)), float(gIn->IntIn(-20, 20)), float(gIn->IntIn(0, 400)),
                                        float(gIn->IntIn(0, 400)));
  TZRMotionInfoRenderingData view = InitRenderingData(panel, rt0, false);
  if (gIn->Bool()) view.FImageSize = TPoint{gIn->IntIn(1, 2000), gIn->IntIn(1, 2000)};
  TZRPelluxOSDData &data = gWorld->OSD->Data();
  std::vector<bool> parsed;
  std::vector<std::string> before;
  for (int32_t i = 0; i < data.LayerCount(); ++i) {
    parsed.push_back(data.GetLayerByIndex(i)->Parsed());
    before.push_back(LayerState(*data.GetLayerByIndex(i)));
  }
  const uint64_t failAt = gIn->FailAt();
  TTrail::Note("Draw" + (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : std::string()));
  const TOutcome r = Run(failAt, [&] { gWorld->Info->Draw(&ADX, view); });
  CheckExpected("Draw", TExpect::Takes, r);
  CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "a draw left the device busy");
  for (int32_t i = 0; i < data.LayerCount(); ++i) {
    TZRPelluxOSDLayer &L = *data.GetLayerByIndex(i);
    if (!L.Parsed()) continue;
    CheckParsed(i);
    if (!parsed[size_t(i)] && !r.Raised) {
      CALLFUZZ_RULE(L.Visible(), "a draw parsed a hidden layer");
      CALLFUZZ_RULE(L.FrameSizeX() > 0 && L.FrameSizeY() > 0, "a draw parsed a layer without a scale");
    }
    if (r.Raised || !L.HasScale(panel)) continue;
    // A text drawn stands at its place on the panel.
    const D3DXVECTOR2 mul = L.Multiplier(panel);
    const TLayerModel &m = gWorld->Layers[size_t(i)];
    for (int32_t k = 0, n = std::min(L.DrawnCount(), int32_t(m.Records.size())); k < n && L.Visible(); ++k) {
      if (m.Records[size_t(k)].Kind != TKind::Text) continue;
      const auto *t = dynamic_cast<const TOSDText *>(L.Object(k));
      const float left = panel.FLeft + m.Records[size_t(k)].X * mul.x;
      const float top = panel.FTop + m.Records[size_t(k)].Y * mul.y;
      // Measured with a font, the place is taken in whole pixels, within the range a measure keeps to.
      if (!(std::fabs(left) < 1e6f && std::fabs(top) < 1e6f)) continue;
      CALLFUZZ_RULE(t && std::fabs(t->TextRect().FLeft - left) <= 1 + 1e-5f * std::fabs(left) &&
                        std::fabs(t->TextRect().FTop - top) <= 1 + 1e-5f * std::fabs(top),
                    "a text drawn does not stand at its place");
    }
  }
}

void ReaderCall() {
  const std::vector<uint8_t> bytes = gIn->Bytes(16);
  const bool nil = gIn->Nil();
  TZRByteInputStream reader(nil ? nullptr : bytes.data(), uint32_t(bytes.size()));
  const uint32_t size = nil ? 0 : uint32_t(bytes.size());
  CALLFUZZ_RULE(reader.GetSize() == size && reader.GetPosition() == 0, "a new reader is not at its start");
  TTrail::Note("reader over " + std::to_string(size) + " bytes");
  for (int k = 0, n = gIn->Pick(8); k < n; ++k) {
    const int what = gIn->Pick(6);
    const uint32_t width = what == 0 ? 1 : what == 1 ? 2 : what <= 3 ? 4 : uint32_t(gIn->Pick(8));
    const uint32_t at = reader.GetPosition();
    const bool fits = uint64_t(at) + width <= size;
    uint64_t expect = 0;
    for (uint32_t b = 0; fits && b < width && what <= 3; ++b) expect |= uint64_t(bytes[at + b]) << (8 * b);
    uint64_t got = 0;
    uint8_t target[8] = {};
    bool raised = false;
    try {
      switch (what) {
      case 0: got = reader.ReadByte(); break;
      case 1: got = reader.ReadWord(); break;
      case 2: got = reader.ReadCardinal(); break;
      case 3: got = uint32_t(reader.ReadInteger()); break;
      case 4: reader.ReadBytes(target, width); break;
      default: reader.SkipBytes(width); break;
      }
    } catch (const EZROSDReadError &e) {
      raised = true;
      CALLFUZZ_RULE(std::string(e.ClassName()) == "EZROSDReadError", "a read past the end names another class");
    }
    CALLFUZZ_RULE(raised == !fits, "a read raised inside its block or not past it");
    CALLFUZZ_RULE(reader.GetPosition() == (fits ? at + width : at), "a read moved otherwise than its width");
    CALLFUZZ_RULE(reader.Eof() == (reader.GetPosition() >= size), "the reader's end is not its size");
    if (fits && what <= 3) CALLFUZZ_RULE(got == expect, "a read does not answer its bytes little-endian");
    if (fits && what == 4 && width > 0) CALLFUZZ_RULE(std::memcmp(target, bytes.data() + at, width) == 0, "bytes read differ");
  }
}


// ---- The display detector ------------------------------------------------------------------------------------

const TGUID kDetectorID = TGUID::Parse("{5EC02000-0000-4000-8000-0000000000FD}");

std::string StoreState() {
  std::string s;
  const ZRPtr<TZRPelluxOSDNodeStore> &store = gWorld->Settings->Nodes();
  std::lock_guard g(*store);
  for (int32_t i = 0; i < store->Count(); ++i) s += store->NodeID(i) + (store->Node(i).Visible() ? "+\n" : "-\n");
  return s;
}

TZROSDShowLayersEvent ShowLayersHandler() {
  return [](TZRPelluxOSDDisplayDetectorSettings *ASender) {
    if (gQuiet) return;
    ++gWorld->HandlerCalls;
    CALLFUZZ_RULE(ASender == gWorld->Settings.get(), "\"Show Layers\" hands over other settings");
    const TDeed deed = PickDeed(*gIn);
    TTrail::Note(std::string("  Show Layers handler: ") + DeedName(deed));
    RunAsCaller(gWorld->Depth, [&] {
      switch (deed) {
      case TDeed::ReadBack: (void)StoreState(); break;
      case TDeed::DropOwner: gWorld->Detector.reset(); break;
      case TDeed::Raise: throw TDeedRaise();
      case TDeed::Reenter:
        if (gWorld->Depth < 3 && gWorld->ShowLayers) gWorld->ShowLayers->OnClick();
        break;
      default: break;
      }
    });
  };
}

void DetectorCall(TZRDirectX &ADX) {
  TWorld &w = *gWorld;
  if (!w.Detector) {
    TTrail::Note("new detector");
    w.Detector = std::make_unique<TZRPelluxOSDDisplayDetector>(kDetectorID, w.Info, 1, &ADX);
    w.HandlerSet.push_back(false);
    CALLFUZZ_RULE(w.Detector->GetUsePopUpSubMenu(), "the OSD detector does not use a sub-menu");
    CALLFUZZ_RULE(!w.Detector->OnShowLayersWindows(), "a new detector has a \"Show Layers\" handler");
  }
  if (!w.Settings) w.Settings = std::make_unique<TZRPelluxOSDDisplayDetectorSettings>();
  TZRPelluxOSDDisplayDetector &d = *w.Detector;
  switch (gIn->Pick(6)) {
  case 0: { // a frame with the layer settings, or with none
    const bool with = !gIn->Chance(6);
    TZRDXRect panel(0, 0, kW, kH);
    if (gIn->Chance(4)) panel = TZRDXRect(float(gIn->IntIn(-50, 50)), float(gIn->IntIn(-50, 50)),
                                          float(gIn->IntIn(-10, 300)), float(gIn->IntIn(-10, 300)));
    const TZRMotionInfoRenderingData view = InitRenderingData(panel, rt0, false);
    const std::string before = StoreState();
    std::vector<bool> known;
    {
      const ZRPtr<TZRPelluxOSDNodeStore> &store = w.Settings->Nodes();
      std::lock_guard g(*store);
      for (const TLayerModel &m : w.Layers) known.push_back(store->Contains(m.ID));
    }
    const int32_t made = d.Fonts().FontsMade();
    const uint64_t failAt = gIn->FailAt();
    TTrail::Note(std::string("detector Draw") + (with ? "" : " without settings") +
                 (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
    const TOutcome r = Run(failAt, [&] { d.Draw(&ADX, view, with ? w.Settings.get() : nullptr); });
    CheckExpected("detector Draw", TExpect::Takes, r);
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "a detector's draw left the device busy");
    CALLFUZZ_RULE(d.Fonts().FontsMade() - made <= TZRFontCache::MaxNewFontsPerFrame + 2,
                  "a frame made more fonts than a frame may");
    if (!with) break;
    if (r.Raised) {
      CALLFUZZ_RULE(StoreState() == before, "a draw that raised changed the layer settings");
      break;
    }
    // When the panel showed anything, every layer now has its node, new ones hidden, and takes its flag.
    const ZRPtr<TZRPelluxOSDNodeStore> &store = w.Settings->Nodes();
    std::lock_guard g(*store);
    TZRPelluxOSDData &data = w.OSD->Data();
    for (int32_t i = 0; i < data.LayerCount(); ++i) {
      const TZRPelluxOSDNode *node = store->Find(w.Layers[size_t(i)].ID);
      if (!node) continue;
      if (!known[size_t(i)]) CALLFUZZ_RULE(!node->Visible(), "a layer met for the first time entered visible");
      CALLFUZZ_RULE(data.GetLayerByIndex(i)->Visible() == node->Visible(), "a layer drawn does not take its node's flag");
      w.Visible[size_t(i)] = node->Visible();
    }
    break;
  }
  case 1: { // the dialog flips flags, or forgets every node
    const ZRPtr<TZRPelluxOSDNodeStore> &store = w.Settings->Nodes();
    std::lock_guard g(*store);
    if (gIn->Chance(4)) {
      TTrail::Note("node store Clear");
      store->Clear();
      CALLFUZZ_RULE(store->Count() == 0, "a cleared store holds nodes");
      for (const TLayerModel &m : w.Layers) CALLFUZZ_RULE(!store->Find(m.ID), "a cleared store finds a node");
      break;
    }
    TTrail::Note("flip node flags");
    for (int k = 0, n = gIn->Pick(4); k < n && store->Count() > 0; ++k) {
      TZRPelluxOSDNode &node = store->Node(gIn->Pick(store->Count()));
      node.SetVisible(!node.Visible());
    }
    break;
  }
  case 2: { // the handler of "Show Layers"
    const bool set = !gIn->Nil();
    TTrail::Note(set ? "SetOnShowLayersWindows" : "SetOnShowLayersWindows nil");
    d.SetOnShowLayersWindows(set ? ShowLayersHandler() : nullptr);
    w.HandlerSet.back() = set;
    CALLFUZZ_RULE(bool(d.OnShowLayersWindows()) == set, "the \"Show Layers\" handler does not read back");
    break;
  }
  case 3: { // its menu items
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    const bool own = !gIn->Chance(4);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> other;
    if (!own) other = std::make_unique<TZRBaseDisplayDetectorSettings>();
    TZRBaseDisplayDetectorSettings *settings = own ? w.Settings.get() : other.get();
    const TOutcome r = Checked(*gIn, "OnCollectOSDItems", TExpect::Takes, [&] { return items->GetCount(); },
                               [&] { d.OnCollectOSDItems(nullptr, *items, settings); });
    if (r.Raised) break;
    CALLFUZZ_RULE(items->GetCount() == 1, "the OSD detector gives other items than \"Show Layers\"");
    ZRPtr<IZRDisplayDropDownMenu> item = items->Last().As<IZRDisplayDropDownMenu>();
    CALLFUZZ_RULE(item && item->GetText() == SShowLayers && item->GetID() == 0 && item->GetData() == settings,
                  "\"Show Layers\" is not bound to the settings");
    // An item bound to settings of another kind calls nothing; its settings go with this call.
    if (!own) {
      w.HandlerCalls = 0;
      item->OnClick();
      CALLFUZZ_RULE(w.HandlerCalls == 0, "\"Show Layers\" of other settings called the handler");
      break;
    }
    w.ShowLayers = item;
    w.ItemOf = w.HandlerSet.size() - 1;
    break;
  }
  case 4: { // a click on "Show Layers", which may outlive its detector
    if (!w.ShowLayers) break;
    const bool handler = w.HandlerSet[w.ItemOf];
    w.HandlerCalls = 0;
    const TOutcome r = Expected(*gIn, "Show Layers click", TExpect::Either, [&] { w.ShowLayers->OnClick(); });
    if (r.Raised) CALLFUZZ_RULE(r.What == TDeedRaise().what() || r.FailedAlloc, "a click raised on its own");
    if (handler && !r.FailedAlloc) CALLFUZZ_RULE(w.HandlerCalls >= 1, "\"Show Layers\" did not call its handler");
    if (!handler) CALLFUZZ_RULE(w.HandlerCalls == 0, "\"Show Layers\" called a handler it did not have");
    break;
  }
  default: { // the detector goes; its item stays
    TTrail::Note("detector freed");
    w.Detector.reset();
    break;
  }
  }
}

// ---- The OSD embedded in a version-2.0 record ----------------------------------------------------------------

constexpr const char *kSecondClass = "AlarmDetectorStoppedObject";
const TGUID kSecondID = TGUID::Parse("{5EC02000-0000-4000-8000-0000000000FC}");

// The version-2.0 info, its detector and settings, made on first use.
bool MakeSecond(TZRDirectX &ADX) {
  TWorld &w = *gWorld;
  if (w.Second) return true;
  TTrail::Note("version-2.0 info");
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", kSecondClass);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Version", 0x00020000);
  data->WriteZRData("OSD")->WriteZRData("FrameInfo")->WriteZRData("Osd", w.Osd->Clone());
  ZRPtr<IZRData> figures = data->WriteZRData("Figures");
  for (int i = 0, n = gIn->Pick(4); i < n; ++i) {
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInteger("Id", gIn->Int());
    f->WriteInteger("AlarmPercent", gIn->IntIn(0, 200));
  }
  w.Second = CreateMotionInfo(record, nullptr);
  CALLFUZZ_RULE(w.Second, "a version-2.0 record with an OSD made no info");
  // The tracker base's own detector (the table's rows have a detector of their own over the same base).
  w.SecondDetector = std::make_unique<TZRPelluxTrackerBaseDisplayDetector>(kSecondID, w.Second, 1, &ADX);
  w.SecondSettings = CreateDisplayDetectorSettings(std::string(kSecondClass) + "v20");
  auto *detector = dynamic_cast<TZRPelluxTrackerBaseDisplayDetector *>(w.SecondDetector.get());
  CALLFUZZ_RULE(detector && dynamic_cast<TZRPelluxTrackerBaseDisplayDetectorSettings *>(w.SecondSettings.get()),
                "a tracker-based record has another detector or settings");
  CALLFUZZ_RULE(detector->OSDDisplayDetector() && detector->GetUsePopUpSubMenu(),
                "a detector of an info with an OSD has no OSD detector");
  // Its OSD is the tree's: the same layers in the same order.
  const ZRPtr<IZRPelluxOSD> osd = w.Second.As<IZRPelluxMotionInfo>()->GetPelluxOSDInfo().As<IZRPelluxOSD>();
  CALLFUZZ_RULE(osd && osd->GetLayerList().size() == w.Layers.size(), "the embedded OSD is not the tree's");
  for (size_t i = 0; i < w.Layers.size(); ++i)
    CALLFUZZ_RULE(osd->GetLayerList()[i]->ID() == w.Layers[i].ID, "the embedded OSD's layers are not the tree's");
  // Without a frame there is no tracker: no figure is kept, whatever the record names.
  auto *info = dynamic_cast<TZRPelluxTrackerBaseMotionInfo *>(w.Second.Get());
  CALLFUZZ_RULE(info && info->GetTrackerBaseData(), "a tracker-based record made another info");
  const TZRPelluxTrackerBaseMotionInfoData &d = *info->GetTrackerBaseData();
  TZRDXRect bound;
  CALLFUZZ_RULE(info->GetKorviFigureCount() == 0 && d.FigureCount() == 0 && !d.TrackerInfo() &&
                    !info->GetKorviFigureByIndex(0) && !d.FigureByID(0) && !info->GetAlarmedFiguresBound(bound) &&
                    !d.GetAlarmedFiguresBound(bound),
                "figures without a tracker");
  return true;
}

void SecondCall(TZRDirectX &ADX) {
  if (!MakeSecond(ADX)) return;
  TWorld &w = *gWorld;
  auto &detector = dynamic_cast<TZRPelluxTrackerBaseDisplayDetector &>(*w.SecondDetector);
  auto &settings = dynamic_cast<TZRPelluxTrackerBaseDisplayDetectorSettings &>(*w.SecondSettings);
  switch (gIn->Pick(4)) {
  case 0: { // a frame, the OSD on or off
    const bool on = gIn->Bool();
    settings.SetOSDEnable(on);
    const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kW, kH), rt0, false);
    const uint64_t failAt = gIn->FailAt();
    TTrail::Note(std::string("version-2.0 Draw, OSD ") + (on ? "on" : "off") +
                 (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
    const TOutcome r = Run(failAt, [&] { detector.Draw(&ADX, view, &settings); });
    CheckExpected("version-2.0 Draw", TExpect::Takes, r);
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "a version-2.0 draw left the device busy");
    CALLFUZZ_RULE(detector.OSDEnabled() == on, "the OSD switch does not follow the settings drawn with");
    if (!on || r.Raised) break;
    // The OSD drawn: every layer of the frame has its node in the nested layer settings.
    const ZRPtr<TZRPelluxOSDNodeStore> &store = settings.PelluxOSDSettings()->Nodes();
    std::lock_guard g(*store);
    for (const TLayerModel &m : w.Layers) CALLFUZZ_RULE(store->Contains(m.ID), "a layer drawn has no node");
    break;
  }
  case 1: { // the handler of the OSD's "Show Layers"
    const bool set = !gIn->Nil();
    TTrail::Note(set ? "SetOSDOnShowLayersWindows" : "SetOSDOnShowLayersWindows nil");
    detector.SetOSDOnShowLayersWindows(set ? ShowLayersHandler() : nullptr);
    CALLFUZZ_RULE(bool(detector.OSDDisplayDetector()->OnShowLayersWindows()) == set,
                  "the OSD detector does not take the \"Show Layers\" handler");
    break;
  }
  default: { // the menu: the "OSD" switch, the mask and figure switches; a click flips its own
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    // The items are the caller's list, not the detector's: a collect that raised leaves the switches.
    const TOutcome r = Checked(*gIn, "version-2.0 OnCollectOSDItems", TExpect::Takes,
                               [&] {
                                 return std::to_string(settings.OSDEnable()) + std::to_string(settings.ShowMask()) +
                                        std::to_string(settings.ShowFigures()) + std::to_string(detector.OSDEnabled());
                               },
                               [&] { detector.OnCollectOSDItems(nullptr, *items, &settings); });
    if (r.Raised) break;
    CALLFUZZ_RULE(items->GetCount() == 3, "a tracker-based detector with an OSD gives other items");
    const bool wasOn = settings.OSDEnable(), wasMask = settings.ShowMask(), wasFigures = settings.ShowFigures();
    const int pick = gIn->Pick(3);
    for (int k = 0; k < 3; ++k) {
      ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(k).As<IZRDisplayDropDownMenu>();
      CALLFUZZ_RULE(item && item->GetData() == &settings, "an item is not bound to the settings");
      const std::string text = item->GetText();
      const bool checked = item->GetCheckState() == dcsChecked;
      if (text == SOSD) CALLFUZZ_RULE(checked == wasOn, "the \"OSD\" item is not the settings' switch");
      else if (item->GetID() == 1)
        CALLFUZZ_RULE(text == detector.GetShowMaskCaption() && checked == wasMask, "the mask item is not the switch");
      else
        CALLFUZZ_RULE(text == SShowFigures && checked == wasFigures, "the figure item is not the switch");
      if (k != pick) continue;
      TTrail::Note("click " + text);
      item->OnClick();
      CALLFUZZ_RULE(settings.OSDEnable() == (text == SOSD ? !wasOn : wasOn) &&
                        settings.ShowMask() == (item->GetID() == 1 && text != SOSD ? !wasMask : wasMask) &&
                        settings.ShowFigures() == (item->GetID() == 2 ? !wasFigures : wasFigures),
                    "a click flips another switch than its own");
    }
    break;
  }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  // The pictures decode through the image library, which does not survive a failed malloc.
  OnlyNewMayFail();
  (void)GoodPicture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_osd", kW, kH);
  TZRDirectX &dx = *engine.DX;
  IDirect3DDevice9 *device = dx.D3DDevice();
  device->BeginScene();
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  TBalance balance;
  balance.Count("the uses of the OSD texture pool", [] { return int64_t(TexturePoolUseCount(kPool)); });
  fuzzdevice::CountDeviceObjectsAndFonts(balance, dx);
  balance.Count("the live sprites", [] { return int64_t(DirectXResourceMgr->SpriteCount()); });
  balance.Start();
  {
    TWorld world;
    gWorld = &world;
    ZRPtr<IZRData> record = NewZRData();
    record->WriteString("Class", "PelluxOSD");
    world.Osd = record->WriteZRData("Data")->WriteZRData("FrameInfo")->WriteZRData("Osd");
    WriteNode(world.Osd, "", 1, world.Tree, world.Layers);
    world.Added.resize(world.Layers.size());
    world.Visible.assign(world.Layers.size(), false);
    const int32_t uses = TexturePoolUseCount(kPool);
    const uint64_t failAt = in.FailAt();
    TTrail::Note("CreateMotionInfo" + (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : std::string()));
    const TOutcome made = Run(failAt, [&] { world.Info = CreateMotionInfo(record, nullptr); });
    CALLFUZZ_RULE(!made.Raised, "making an info raised");
    CALLFUZZ_RULE(world.Info || made.FailedAlloc, "a record's tree made no info");
    world.OSD = dynamic_cast<TZRPelluxOSDInfo *>(world.Info.Get());
    CALLFUZZ_RULE(!world.Info || world.OSD, "the record made an info of another class");
    CALLFUZZ_RULE(TexturePoolUseCount(kPool) == uses + (world.OSD ? 1 : 0), "an info does not hold one pool use");
    for (int calls = 0; world.OSD && in.More() && calls < kMaxCalls; ++calls) {
      switch (in.Pick(9)) {
      case 0: ParseCall(); break;
      case 1: AddObjectCall(); break;
      case 2: AspectCall(); break;
      case 3: StatesCall(); break;
      case 4: DrawCall(dx); break;
      case 5: ReaderCall(); break;
      case 6: DetectorCall(dx); break;
      case 7: SecondCall(dx); break;
      default: ReadBackCall(); break;
      }
    }
    gWorld = nullptr;
  }
  device->EndScene();
  balance.Check("once the input's info is gone and its scene has ended");
  gIn = nullptr;
  return 0;
}
