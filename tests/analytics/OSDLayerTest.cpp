// OSD layers: the record stream read by the bounded reader (objects, counts, the debug line of a record that
// runs out), the layer tree and its IDs, the geometry of the records on a scaled panel, and the four passes
// of the info on the software device (one line list, one triangle list, the polygon paper, the texts, also after
// a record's direct drawing fails), the layers' pictures by Id, and the detector's viewport clip.
#include <algorithm>
#include <cmath>

#include "analytics/second/ZRPelluxOSDCommands.h"
#include "analytics/second/ZRPelluxOSDDisplayDetector.h"
#include "analytics/second/ZRPelluxOSDInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "overlay/ZRPelluxColorCodes.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"
#include "tests/overlay/PaperTestUtil.h"
#include "tools/krv1gen/OSDBuffer.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace osd_layer_test {
using namespace PaperTest;

namespace {

using osdbuffer::TBuf;

// A layer node: name, "Dx", "Buf" and optional text and children.
ZRPtr<IZRData> LayerNode(const std::string &AName, int32_t ADx, const TBuf &ABuf, const std::string &AStr = "") {
  ZRPtr<IZRData> node = NewZRData();
  node->WriteString("Name", AName);
  ZRPtr<IZRData> d = node->WriteZRData("D");
  d->WriteInteger("Dx", ADx);
  if (!ABuf.B.empty()) d->WriteRawData("Buf", ABuf.B.data(), int32_t(ABuf.B.size()));
  if (!AStr.empty()) d->WriteString("Str", AStr);
  return node;
}

ZRPtr<IZRData> OSDRecord(const ZRPtr<IZRData> &ARoot) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "PelluxOSD");
  record->WriteZRData("Data")->WriteZRData("FrameInfo")->WriteZRData("Osd", ARoot);
  return record;
}

ZRPtr<IZRPelluxOSD> OSDInfo(const ZRPtr<IZRData> &ARecord) {
  return CreateMotionInfo(ARecord, nullptr).As<IZRPelluxOSD>();
}

// A single-layer info whose layer is parsed.
struct TParsed {
  ZRPtr<IZRPelluxOSD> Info;
  TZRPelluxOSDLayer *Layer = nullptr;
};
TParsed ParseOne(const TBuf &ABuf, int32_t ADx = 100) {
  TParsed p;
  p.Info = OSDInfo(OSDRecord(LayerNode("L", ADx, ABuf)));
  if (!p.Info) return p;
  p.Layer = p.Info->GetLayerList().at(0).get();
  p.Layer->Parse();
  return p;
}

const std::string kOutOfBound = "Error parsing OSD. Msg: Read out of bound";

} // namespace

// ---- The stream ------------------------------------------------------------------------------------------------

struct TStreamCase {
  const char *Name;
  TBuf Buf;
  std::vector<int32_t> Types; // record types of the objects made, in order
  int32_t Lines, Triangles;
  bool Error;
};

TEST(OSDStream, RecordsObjectsCountsAndTheDebugLine) {
  const uint8_t red = 2; // colour code of an opaque entry
  const std::vector<TStreamCase> cases = {
      // 9 bytes are a colour-coded circle body; the ARGB form needs 12.
      {"argb circle short", TBuf().W(2).W(1).W(2).W(3).W(0).Byte(red), {}, 0, 0, true},
      {"coded circle", TBuf().W(3).W(1).W(2).W(3).W(0).Byte(red), {3}, 8, 0, false},
      {"type 24 alone", TBuf().W(24).W(3).W(1).W(2).W(3).W(0).Byte(red), {3}, 8, 0, false},
      {"types 0 and 1", TBuf().W(0).W(1).W(11).W(1).W(2).W(3).W(4).Byte(red), {11}, 1, 0, false},
      {"type 30 skips 5", TBuf().W(30).W(5).Bytes(5, 0xFF).W(11).W(1).W(2).W(3).W(4).Byte(red), {11}, 1, 0, false},
      {"skip past end", TBuf().W(11).W(1).W(2).W(3).W(4).Byte(red).W(40).W(9).Bytes(3), {11}, 1, 0, true},
      {"earlier records kept", TBuf().W(11).W(1).W(2).W(3).W(4).Byte(red).W(18).W(1).W(2), {11}, 1, 0, true},
      {"every shape", TBuf()
                          .W(5).W(1).W(1).W(1).W(0).Byte(red)            // filled circle: 8 triangles
                          .W(7).W(1).W(1).Byte(red)                      // point: 8 triangles
                          .W(9).W(1).W(1).W(1).W(0).Byte(red)            // cross: 2 lines
                          .W(15).Byte(red).W(3).W(0).W(0).W(5).W(0).W(5).W(5) // polygon: 3 lines
                          .W(17).Byte(red).W(3).W(0).W(0).W(5).W(0).W(5).W(5) // filled polygon: paper
                          .W(19).W(0).W(0).W(4).W(4).Byte(red)           // rectangle: 4 lines
                          .W(21).W(0).W(0).W(4).W(4).Byte(red)           // filled rectangle: 2 triangles
                          .W(23).W(0).W(0).W(4).W(4).Byte(red)           // arrow: 1 line
                          .W(13).W(1).W(1).Byte(red).Byte(0).W(8).W(2).Text("ab"), // text
       {5, 7, 9, 15, 17, 19, 21, 23, 13}, 2 + 3 + 4 + 1, 8 + 8 + 2, false},
      {"histogram and picture", TBuf()
                                    .W(25).W(0).W(0).W(0).W(20).W(30).W(1).Text("h").W(2).C(5).C(10)
                                    .W(26).W(0).W(0).W(0).W(8).W(8).Byte(0x80).C(7),
       {25, 26}, 1, 0, false},
      {"polygon count past end", TBuf().W(14).C(0xFF00FF00).W(60000).W(1).W(1), {}, 0, 0, true},
      {"empty", TBuf(), {}, 0, 0, false},
  };
  for (const TStreamCase &c : cases) {
    SCOPED_TRACE(c.Name);
    test_support::TDebugLog log;
    TParsed p = ParseOne(c.Buf);
    ASSERT_NE(p.Layer, nullptr);
    std::vector<int32_t> types;
    for (int32_t i = 0; i < p.Layer->ObjectCount(); ++i) types.push_back(p.Layer->Object(i)->CommandType());
    EXPECT_EQ(types, c.Types);
    EXPECT_EQ(p.Layer->LineCount(), c.Lines);
    EXPECT_EQ(p.Layer->PolygonCount(), c.Triangles);
    EXPECT_EQ(log.Ending(kOutOfBound).size(), c.Error ? 1u : 0u);

    // The passes write exactly what the counts promise, and every vertex is finite.
    const TZRDXRect panel(0, 0, 200, 150);
    p.Layer->SetImageAspect(4.0 / 3.0);
    TZRScreenVertexList lines(size_t(p.Layer->LineCount()) * 2), triangles(size_t(p.Layer->PolygonCount()) * 3);
    int32_t lpos = 0, tpos = 0;
    p.Layer->AddLines(lines, lpos, panel);
    p.Layer->AddPolygons(triangles, tpos, panel);
    EXPECT_EQ(lpos, c.Lines * 2);
    EXPECT_EQ(tpos, c.Triangles * 3);
    for (const auto *list : {&lines, &triangles})
      for (const TZRScreenVertex &v : *list)
        EXPECT_TRUE(std::isfinite(v.Position.x) && std::isfinite(v.Position.y));
  }
}

// A layer's parse that meets a failed allocation keeps nothing (no record, no count, not marked parsed), so its
// next draw parses it again, whole; a record that runs out still keeps the records read before it.
TEST(OSDStream, AParseThatFailsToAllocateKeepsNothingAndRunsAgain) {
  const uint8_t red = 2;
  const TBuf records = TBuf()
                           .W(5).W(1).W(1).W(1).W(0).Byte(red)
                           .W(15).Byte(red).W(3).W(0).W(0).W(5).W(0).W(5).W(5)
                           .W(17).Byte(red).W(3).W(0).W(0).W(5).W(0).W(5).W(5)
                           .W(13).W(1).W(1).Byte(red).Byte(0).W(8).W(20).Text("a text that is long!")
                           .W(25).W(0).W(0).W(0).W(20).W(30).W(1).Text("h").W(2).C(5).C(10);
  for (bool runsOut : {false, true}) {
    SCOPED_TRACE(runsOut ? "the last record runs out" : "whole records");
    TBuf buf = records;
    if (runsOut) buf.W(18).W(1).W(2);
    const ZRPtr<IZRPelluxOSD> info = OSDInfo(OSDRecord(LayerNode("L", 100, buf, "Layer text")));
    ASSERT_TRUE(info);
    TZRPelluxOSDLayer &layer = *info->GetLayerList().at(0);
    EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing(
                  [&] { layer.Parse(); },
                  [&] {
                    EXPECT_FALSE(layer.Parsed());
                    EXPECT_EQ(layer.ObjectCount(), 0);
                    EXPECT_EQ(layer.LineCount(), 0);
                    EXPECT_EQ(layer.PolygonCount(), 0);
                  }),
              0u);
    ASSERT_TRUE(layer.Parsed());
    EXPECT_EQ(layer.ObjectCount(), 5);
    EXPECT_EQ(layer.LineCount(), 3 + 1);
    EXPECT_EQ(layer.PolygonCount(), 8);
    EXPECT_EQ(layer.Text(), "Layer text");
  }
}

TEST(OSDStream, ReaderNeverReadsPastItsBlock) {
  const uint8_t bytes[5] = {0x34, 0x12, 0x78, 0x56, 0x9A};
  TZRByteInputStream r(bytes, 5);
  EXPECT_EQ(r.ReadWord(), 0x1234);
  EXPECT_THROW(r.ReadCardinal(), EZROSDReadError); // 4 bytes needed, 3 left: nothing read
  EXPECT_EQ(r.GetPosition(), 2u);
  EXPECT_EQ(r.ReadWord(), 0x5678);
  EXPECT_FALSE(r.Eof());
  EXPECT_THROW(r.SkipBytes(2), EZROSDReadError);
  EXPECT_EQ(r.ReadByte(), 0x9A);
  EXPECT_TRUE(r.Eof());
  try {
    r.ReadByte();
    FAIL();
  } catch (const EZROSDReadError &e) {
    EXPECT_STREQ(e.what(), "Read out of bound");
  }
}

// ---- The tree ----------------------------------------------------------------------------------------------------

TEST(OSDTree, IDsPreOrderTextsAndLayerStates) {
  ZRPtr<IZRData> root = LayerNode("A", 100, TBuf(), "one\ntwo");
  ZRPtr<IZRData> cdn = root->WriteZRData("Cdn");
  ZRPtr<IZRData> b = LayerNode("B", 100, TBuf());
  b->WriteZRData("Cdn")->AddZRData(LayerNode("C", 100, TBuf()));
  cdn->AddZRData(b);
  cdn->AddZRData(LayerNode("B", 100, TBuf())); // a sibling of the same name shares the ID
  ZRPtr<IZRPelluxOSD> info = OSDInfo(OSDRecord(root));
  ASSERT_TRUE(info);
  std::vector<std::string> ids;
  for (const auto &l : info->GetLayerList()) ids.push_back(l->ID());
  EXPECT_EQ(ids, (std::vector<std::string>{"A*", "A*B*", "A*B*C*", "A*B*"}));
  EXPECT_EQ(info->GetOSDNodes()->ChildCount(), 2);
  for (const auto &l : info->GetLayerList()) EXPECT_FALSE(l->Visible());

  TZRPelluxOSDNode shown("A*B*", "B", true);
  shown.SetVisible(true);
  info->SetLayerStates({{"A*B*", &shown}});
  std::vector<bool> visible;
  for (const auto &l : info->GetLayerList()) visible.push_back(l->Visible());
  EXPECT_EQ(visible, (std::vector<bool>{false, true, false, true}));

  TZRPelluxOSDLayer *a = info->GetLayerList().at(0).get();
  a->Parse();
  EXPECT_EQ(a->Text(), "one\r\ntwo");
}

TEST(OSDTree, RecordWithoutFrameInfoAndNestingLimit) {
  ZRPtr<IZRData> bare = NewZRData();
  bare->WriteString("Class", "PelluxOSD");
  bare->WriteZRData("Data")->WriteInteger("Other", 1);
  ZRPtr<IZRPelluxOSD> info = OSDInfo(bare);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->GetLayerList().size(), 1u);
  EXPECT_EQ(info->GetLayerList()[0]->ID(), "*");

  // 70 levels of "Cdn": the first 64 are kept.
  ZRPtr<IZRData> top = LayerNode("n", 100, TBuf());
  ZRPtr<IZRData> at = top;
  for (int i = 1; i < 70; ++i) {
    ZRPtr<IZRData> child = LayerNode("n", 100, TBuf());
    at->WriteZRData("Cdn")->AddZRData(child);
    at = at->ReadZRData("Cdn")->ReadZRData(0);
  }
  test_support::TDebugLog log;
  ZRPtr<IZRPelluxOSD> deep = OSDInfo(OSDRecord(top));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->GetLayerList().size(), size_t(MaxOSDNodeDepth));
}

// ---- The layer settings
// ------------------------------------------------------------------------------------------

ZRPtr<IZRData> SettingsNode(const std::string &AID, const std::string &AName, bool AVisible) {
  TZRPelluxOSDNode node(AID, AName, true);
  node.SetVisible(AVisible);
  return node.SaveToZRData();
}

std::vector<std::string> NodeIDs(TZRPelluxOSDDisplayDetectorSettings &ASettings) {
  std::lock_guard g(*ASettings.Nodes());
  std::vector<std::string> ids;
  for (int32_t i = 0; i < ASettings.Nodes()->Count(); ++i)
    ids.push_back(ASettings.Nodes()->NodeID(i));
  return ids;
}

TEST(OSDSettings, ALoadKeepsTheFirstNodeOfEachIDSkipsWhatIsNoNodeAndLeavesTheTreeAlone) {
  // Beside two layers' nodes, a settings file may hold items that are no node and a second node of an ID.
  ZRPtr<IZRData> tree = NewZRData();
  ZRPtr<IZRData> nodes = tree->WriteZRData("Nodes");
  nodes->AddZRData(SettingsNode("A*", "A", true));
  nodes->AddInteger(7);
  nodes->AddString("B*");
  nodes->AddZRData(SettingsNode("A*", "other", false));
  nodes->AddZRData(SettingsNode("A*B*", "B", false));
  const TBytes given = tree->SaveToBytes();
  TZRPelluxOSDDisplayDetectorSettings settings;
  settings.LoadFromZRData(tree);
  EXPECT_EQ(NodeIDs(settings), (std::vector<std::string>{"A*", "A*B*"}));
  {
    std::lock_guard g(*settings.Nodes());
    EXPECT_EQ(settings.Nodes()->Node(0).Name(), "A");
    EXPECT_TRUE(settings.Nodes()->Node(0).Visible());
  }
  EXPECT_EQ(settings.SaveToZRData()->ReadZRData("Nodes")->GetCount(), 2);
  EXPECT_EQ(tree->SaveToBytes(), given);

  // A tree without a node list, or with one of another type, empties the list and stays as it was.
  ZRPtr<IZRData> without = NewZRData();
  without->WriteInteger("Other", 1);
  ZRPtr<IZRData> notANode = NewZRData();
  notANode->WriteInteger("Nodes", 3);
  for (const ZRPtr<IZRData> &t : {without, notANode}) {
    settings.LoadFromZRData(tree);
    const TBytes before = t->SaveToBytes();
    settings.LoadFromZRData(t);
    EXPECT_TRUE(NodeIDs(settings).empty());
    EXPECT_EQ(t->SaveToBytes(), before);
  }
}

// ---- Geometry ----------------------------------------------------------------------------------------------------

TEST(OSDGeometry, CircleOfRadius10AtMultiplier2By1IsAnOctagonOfRadius20) {
  // "Dx" 50 on a 100-pixel-wide panel: 2 pixels a unit across; aspect 1 makes the layer 50 high on a
  // 50-pixel-high panel: 1 pixel a unit down.
  TParsed p = ParseOne(TBuf().W(2).W(20).W(25).W(10).W(0).C(0xFF00FF00), 50);
  ASSERT_EQ(p.Layer->ObjectCount(), 1);
  p.Layer->SetImageAspect(1.0);
  ASSERT_EQ(p.Layer->FrameSizeY(), 50);
  TZRScreenVertexList list(16);
  int32_t pos = 0;
  p.Layer->AddLines(list, pos, TZRDXRect(0, 0, 100, 50));
  ASSERT_EQ(pos, 16);
  // Centre (40, 25); the rim points at 0, 90, 180 and 270 degrees.
  const float s = 20 * std::sqrt(0.5f);
  const std::vector<std::pair<int, D3DXVECTOR2>> want = {
      {0, {60, 25}}, {1, {40 + s, 25 + s}}, {3, {40, 45}}, {7, {20, 25}}, {11, {40, 5}}, {15, {60, 25}}};
  for (const auto &[i, w] : want) {
    EXPECT_NEAR(list[size_t(i)].Position.x, w.x, 1e-3) << i;
    EXPECT_NEAR(list[size_t(i)].Position.y, w.y, 1e-3) << i;
  }
  // A list without room for the whole circle (the per-draw vertex cap) gets none of it.
  TZRScreenVertexList small(10);
  int32_t smallPos = 0;
  p.Layer->AddLines(small, smallPos, TZRDXRect(0, 0, 100, 50));
  EXPECT_EQ(smallPos, 0);
  for (const TZRScreenVertex &v : list) {
    EXPECT_NEAR(std::hypot(v.Position.x - 40, v.Position.y - 25), 20, 1e-3);
    EXPECT_EQ(v.Color, 0xFF00FF00u);
  }
}

TEST(OSDGeometry, ColourCodesAndHistogramBars) {
  // Code 39 lies past the table: colour 0; code 2 is the table's own entry.
  TParsed p = ParseOne(TBuf().W(11).W(0).W(0).W(9).W(9).Byte(39).W(11).W(0).W(0).W(9).W(9).Byte(2));
  TZRScreenVertexList list(4);
  int32_t pos = 0;
  p.Layer->SetImageAspect(4.0 / 3.0);
  p.Layer->AddLines(list, pos, TZRDXRect(0, 0, 100, 75));
  EXPECT_EQ(list[0].Color, 0u);
  EXPECT_EQ(list[2].Color, ColorCodeToARGB(2));
  EXPECT_NE(ColorCodeToARGB(2), 0u);

  // Values 5 and 10 in 100 pixels: 86 pixels below the caption row, 5/10 of it is 43.
  const TBuf bars = TBuf().W(0).W(0).W(10).W(100).W(0).W(2).C(5).C(10);
  TZRByteInputStream r1(bars.B.data(), uint32_t(bars.B.size()));
  EXPECT_EQ(TOSDHistogramEx(r1).BarHeights(100), (std::vector<int32_t>{43, 86}));
  const TBuf zeros = TBuf().W(0).W(0).W(10).W(100).W(0).W(2).C(0).C(0);
  TZRByteInputStream r2(zeros.B.data(), uint32_t(zeros.B.size()));
  EXPECT_TRUE(TOSDHistogramEx(r2).BarHeights(100).empty());
}

// ---- The passes on the device ------------------------------------------------------------------------------------

class OSDDraw : public TPaperDrawTest {
protected:
  // "Dx" 64 on the 128 x 112 target with a 128 x 112 image: 2 pixels a unit on both axes.
  void DrawLayer(const TBuf &ABuf, int32_t ADx = 64, const std::string &AStr = "") {
    ShowLayer(ABuf, ADx, AStr);
    DrawShown();
  }
  // The info of one visible layer, not drawn yet.
  void ShowLayer(const TBuf &ABuf, int32_t ADx = 64, const std::string &AStr = "") {
    Info = OSDInfo(OSDRecord(LayerNode("L", ADx, ABuf, AStr)));
    ASSERT_TRUE(Info);
    TZRPelluxOSDNode shown("L*", "L", true);
    shown.SetVisible(true);
    Info->SetLayerStates({{"L*", &shown}});
  }
  void DrawShown() {
    const TPoint image{kWidth, kHeight};
    TZRMotionInfoRenderingData rd =
        InitRenderingDataZoomed(TZRDXRect(0, 0, kWidth, kHeight), FullZoomRect(), false, &image);
    Record();
    Info->Draw(DX.get(), rd);
  }
  ZRPtr<IZRPelluxOSD> Info;
};

TEST_F(OSDDraw, OneLineListOneTriangleListThenPaperAndTexts) {
  const TBuf buf = TBuf()
                       .W(2).W(10).W(10).W(5).W(0).C(0xFFFFFF00)              // circle: 8 lines
                       .W(10).W(0).W(50).W(20).W(50).C(0xFFFFFF00)            // line: 1 line
                       .W(20).W(40).W(5).W(10).W(10).C(0xFFFF0000)            // filled rect: 2 triangles
                       .W(16).C(0xFF00FF00).W(4).W(5).W(35).W(25).W(35).W(25).W(50).W(5).W(50); // paper
  DrawLayer(buf);
  std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
  ASSERT_GE(draws.size(), 2u);
  EXPECT_EQ(draws[0].Type, D3DPT_LINELIST);
  EXPECT_EQ(draws[0].PrimitiveCount, 9u);
  EXPECT_EQ(draws[0].FVF, ZRScreenVertexFVF);
  EXPECT_EQ(draws[1].Type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(draws[1].PrimitiveCount, 2u);
  // The filled rectangle covers pixels 80..99 x 10..29; the polygon 10..49 x 70..99 lies on the paper.
  ExpectPixel(90, 20, TRgb{255, 0, 0});
  ExpectPixel(30, 85, TRgb{0, 255, 0});
  ExpectPixel(5, 5, TRgb{0, 0, 0});
  ExpectRestingStates();
  EXPECT_EQ(RenderState(D3DRS_ZENABLE), DWORD(D3DZB_FALSE));
}

// A record whose direct drawing fails.
class TFailingRecord : public TZRLayerObject {
public:
  double Coverage(const TZRDXRect &, const D3DXVECTOR2 &) const override { return 1; }
  void AdditionalDraw(TZRDirectX *, TZRPelluxOSDInfo *, const TZRDXRect &, const D3DXVECTOR2 &) override {
    throw Exception("draw failed");
  }
};

TEST_F(OSDDraw, PaperIsPaintedAndTextsDrawnWhenADirectDrawFails) {
  // A filled polygon on the paper (pixels 10..49 x 70..99), then a record whose direct drawing fails.
  ShowLayer(TBuf().W(16).C(0xFF00FF00).W(4).W(5).W(35).W(25).W(35).W(25).W(50).W(5).W(50), 64, "Layer");
  TZRPelluxOSDLayer *layer = Info->GetLayerList().at(0).get();
  layer->Parse();
  layer->AddObject(std::make_unique<TFailingRecord>(), 99);
  ASSERT_EQ(layer->ObjectCount(), 2);
  EXPECT_THROW(DrawShown(), Exception);
  ExpectPixel(30, 85, TRgb{0, 255, 0});
  // The layer text box at the top left is still drawn, and the states are set back.
  int boxPixels = 0;
  for (int y = 4; y < 20; ++y)
    for (int x = 4; x < 30; ++x) boxPixels += Rgb(Pixel(x, y)).R > 0;
  EXPECT_GT(boxPixels, 0);
  ExpectRestingStates();
  EXPECT_EQ(RenderState(D3DRS_ZENABLE), DWORD(D3DZB_FALSE));
}

TEST_F(OSDDraw, TextRecordAndLayerTextAreDrawn) {
  // A text at (40, 40) units = pixel (80, 80): white on a blue box with a white outline.
  DrawLayer(TBuf().W(12).W(40).W(40).C(0xFFFFFFFF).C(0xFF0000FF).W(8).W(2).Text("Hi"), 64, "L");
  // The letters are the light pixels with the box's blue on both sides in their row (the outline has none
  // outside it).
  int letters = 0, blue = 0, panelText = 0;
  for (int y = 80; y < 112; ++y) {
    int firstBlue = 128, lastBlue = -1;
    for (int x = 80; x < 128; ++x) {
      const TRgb c = Rgb(Pixel(x, y));
      if (c.R == 0 && c.G == 0 && c.B == 255) {
        ++blue;
        firstBlue = std::min(firstBlue, x);
        lastBlue = x;
      }
    }
    for (int x = firstBlue + 1; x < lastBlue; ++x) letters += Rgb(Pixel(x, y)).R > 100;
  }
  // The layer text box sits at the top left: dark grey (0x20, drawn with blending off) in a grey outline
  // (0x60), so only its white letters are light.
  for (int y = 4; y < 20; ++y)
    for (int x = 4; x < 30; ++x) panelText += Rgb(Pixel(x, y)).R > 150;
  // Font heights outside 1..512 use the nearest allowed one.
  auto *osd = dynamic_cast<TZRPelluxOSDInfo *>(Info->GetSelf());
  ASSERT_NE(osd, nullptr);
  EXPECT_NE(osd->GetFontBySize(DX.get(), 512), -1);
  EXPECT_EQ(osd->GetFontBySize(DX.get(), 100000), osd->GetFontBySize(DX.get(), 512));
  EXPECT_EQ(osd->GetFontBySize(DX.get(), 0), osd->GetFontBySize(DX.get(), 1));
  EXPECT_GT(letters, 8);
  EXPECT_GT(blue, 0);
  EXPECT_GT(panelText, 0);
  ExpectPixel(79, 79, TRgb{0, 0, 0});
}

// A panel wider and taller than an Integer counts (its corners at -3e9 and 3e9, rounded to -2e9 and 2e9): the
// layer-text box's room is measured without overflow (the sanitizer build stops on one), and the box, at the
// panel's far corner, leaves the target as it was.
TEST_F(OSDDraw, ALayerTextOnAPanelBeyondTheIntegerRangeLeavesTheTargetAlone) {
  ShowLayer(TBuf().W(12).W(40).W(40).C(0xFFFFFFFF).C(0xFF0000FF).W(8).W(2).Text("Hi"), 64, "L");
  const TPoint image{kWidth, kHeight};
  TZRMotionInfoRenderingData rd =
      InitRenderingDataZoomed(TZRDXRect(-3e9, -3e9, 3e9, 3e9), FullZoomRect(), false, &image);
  Record();
  Info->Draw(DX.get(), rd);
  int light = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) light += Rgb(Pixel(x, y)).R > 100;
  EXPECT_EQ(light, 0);
}

TEST_F(OSDDraw, RecordTextBoxIsHalfTransparentInTheFirstFrameOnANewDevice) {
  // A text at (10, 10) units = pixel (20, 20) on a half-alpha blue box: blue 128 over black just inside the
  // box's outline, also in this first draw on a device that has no blend factors set yet.
  DrawLayer(TBuf().W(12).W(10).W(10).C(0xFFFFFFFF).C(0x800000FF).W(8).W(2).Text("Hi"));
  const TRgb inside = Rgb(Pixel(21, 21));
  EXPECT_EQ(inside.R, 0);
  EXPECT_NEAR(inside.B, 128, 1);
}

TEST_F(OSDDraw, TextsAreDrawnUntransformedWhateverTheSpriteHeld) {
  const auto draw = [&] {
    Clear(kBlack);
    DrawLayer(TBuf().W(12).W(10).W(10).C(0xFFFFFFFF).C(0xFF0000FF).W(8).W(2).Text("Hi"), 64, "L");
    return BackBufferPixels();
  };
  const std::vector<uint32_t> plain = draw();
  EXPECT_NE(plain, std::vector<uint32_t>(plain.size(), 0xFF000000));
  // The texts begin the shared sprite with the identity, whatever an earlier drawing left on it.
  LeaveTextSpriteTurned();
  EXPECT_EQ(draw(), plain);
}

TEST_F(OSDDraw, FontsAreMadeOnceForTheDetectorsFramesAndAFewInEachFrame) {
  // Six texts of other heights (size s at two pixels a unit: 2 s) and one asking for 1,494 pixels (kept to 512),
  // the same in every frame.
  TBuf buf;
  for (uint16_t size : {10, 11, 12, 13, 14, 15, 747}) buf.W(12).W(2).W(2).C(0xFFFFFFFF).C(0xFF0000FF).W(size).W(1).Text("x");
  const ZRPtr<IZRData> record = OSDRecord(LayerNode("L", 64, buf));
  TZRPelluxOSDNode shown("L*", "L", true);
  shown.SetVisible(true);
  const TPoint image{kWidth, kHeight};
  const TZRMotionInfoRenderingData rd =
      InitRenderingDataZoomed(TZRDXRect(0, 0, kWidth, kHeight), FullZoomRect(), false, &image);
  const int32_t fonts = Mgr().FontCount();
  {
    TZRPelluxOSDDisplayDetector detector(TGUID{}, nullptr, -1, DX.get());
    const int32_t made[] = {4, 7, 7};
    for (int32_t frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      ZRPtr<IZRPelluxOSD> info = OSDInfo(record);
      info->SetLayerStates({{"L*", &shown}});
      detector.UpDate(info, -1);
      detector.Draw(DX.get(), rd, nullptr);
      EXPECT_EQ(detector.Fonts().FontsMade(), made[frame]);
    }
    EXPECT_EQ(Mgr().FontCount(), fonts + 7);
  }
  EXPECT_EQ(Mgr().FontCount(), fonts);
  // An info drawn on its own keeps its fonts for its own draws, and makes a few per draw too.
  ZRPtr<IZRPelluxOSD> alone = OSDInfo(record);
  alone->SetLayerStates({{"L*", &shown}});
  alone->Draw(DX.get(), rd);
  EXPECT_EQ(dynamic_cast<TZRPelluxOSDInfo *>(alone->GetSelf())->Fonts().FontsMade(), 4);
}

// The engine's glyph-cache fonts while it lives, counted as they are made.
class TCountingFastFonts {
public:
  TCountingFastFonts() {
    Current() = this;
    FOld = SetFastDirectXFontFactory(nullptr);
    RegisterFastDirectXFont();
    FReal = SetFastDirectXFontFactory(&Make);
  }
  ~TCountingFastFonts() {
    SetFastDirectXFontFactory(FOld);
    Current() = nullptr;
  }
  int Made = 0;

private:
  static TCountingFastFonts *&Current() {
    static TCountingFastFonts *current = nullptr;
    return current;
  }
  static ZRPtr<IZRFastDirectXFont> Make(IDirect3DDevice9 *ADevice, int32_t AHeight, uint32_t AWeight, bool AItalic,
                                        uint32_t ACharSet, uint32_t APrecision, uint32_t AQuality, uint32_t APitch,
                                        const std::u16string &AName, TZRInitialFontCacheSize ASize) {
    ++Current()->Made;
    return Current()->FReal(ADevice, AHeight, AWeight, AItalic, ACharSet, APrecision, AQuality, APitch, AName, ASize);
  }
  TZRFastDirectXFontFactory FOld = nullptr, FReal = nullptr;
};

TEST_F(OSDDraw, LayerTextBoxKeepsOneFontAcrossFramesAndResets) {
  // Four record texts of new heights use up the first frame's allowance; the layer texts' box still shows.
  TBuf buf;
  for (uint16_t size : {6, 7, 8, 9}) buf.W(12).W(2).W(uint16_t(10 * size)).C(0xFFFFFFFF).C(0xFF0000FF).W(size).W(1).Text("x");
  const ZRPtr<IZRData> record = OSDRecord(LayerNode("L", 64, buf, "Layer text"));
  TZRPelluxOSDNode shown("L*", "L", true);
  shown.SetVisible(true);
  const TPoint image{kWidth, kHeight};
  const TZRMotionInfoRenderingData rd =
      InitRenderingDataZoomed(TZRDXRect(0, 0, kWidth, kHeight), FullZoomRect(), false, &image);
  auto target = [&] {
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) pixels.push_back(Pixel(x, y));
    return pixels;
  };
  auto newFrame = [&] {
    Dev()->EndScene();
    Dev()->BeginScene();
    Clear(kBlack);
  };
  // The glyph-cache font's texture side is bounded by the adapter's largest texture.
  VideoFeatures.MaxTextureSize = TPoint{4096, 4096};
  TCountingFastFonts counted;
  // An info drawn alone makes its own fonts: the picture every frame of the detector must give.
  std::vector<uint32_t> alone;
  {
    ZRPtr<IZRPelluxOSD> info = OSDInfo(record);
    info->SetLayerStates({{"L*", &shown}});
    info->Draw(DX.get(), rd);
    alone = target();
  }
  int textPixels = 0;
  for (int32_t y = 4; y < 20; ++y)
    for (int32_t x = 4; x < 60; ++x) textPixels += Rgb(alone[size_t(y * kWidth + x)]).R > 200;
  ASSERT_GT(textPixels, 0);

  ASSERT_EQ(counted.Made, 1);
  counted.Made = 0;
  const int32_t fonts = Mgr().FontCount();
  {
    TZRPelluxOSDDisplayDetector detector(TGUID{}, nullptr, -1, DX.get());
    for (int32_t frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(frame);
      newFrame();
      if (frame == 2) {
        // The device is lost and reset between frames: the kept fonts are built again, not made anew.
        SoftD3D9::LoseDevice(Dev());
        ASSERT_EQ(DX->TestLost(), dxResetOk);
        Dev()->BeginScene();
        Clear(kBlack);
      }
      ZRPtr<IZRPelluxOSD> info = OSDInfo(record);
      info->SetLayerStates({{"L*", &shown}});
      detector.UpDate(info, -1);
      detector.Draw(DX.get(), rd, nullptr);
      EXPECT_TRUE(target() == alone);
    }
    EXPECT_EQ(counted.Made, 1);
    EXPECT_EQ(Mgr().FontCount(), fonts + 5);
  }
  EXPECT_EQ(Mgr().FontCount(), fonts);
}

TEST_F(OSDDraw, HistogramBarsAreDrawnIntoTheirTextureOnlyWhenTheyChange) {
  // A chart of three bars at (10, 10) units, 20 x 30: pixels 20..59 x 20..79, every bar at least half its
  // height high (rows 70..79 show each, white through the box's half alpha over black: 128, from the very
  // first frame on a new device and the first after a reset, neither of which has blend factors set). Frame
  // by frame: its values, whether the device is lost and reset before the frame, whether the bars are drawn
  // into the texture (a clear of it), and the frame whose picture this one must show (or must not, Differs).
  struct TStep {
    uint32_t Middle;
    bool Reset;
    bool Drawn;
    int SameAs;
    bool Differs = false;
  };
  // No frame depends on states an earlier one left: the first after the reset shows what the next one does,
  // and the chart of frame 1 comes back alike in frame 7. After the reset the texture is made again, empty.
  const TStep steps[] = {{1, false, true, -1},      {7, false, true, -1}, {7, false, false, 1},
                         {3, false, true, 1, true}, {3, true, true, -1},  {3, false, false, 4},
                         {3, false, false, 5},      {7, false, true, 1},  {7, false, false, 7}};
  std::vector<std::vector<uint32_t>> pictures;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const TStep &step = steps[i];
    Dev()->EndScene();
    if (step.Reset) {
      SoftD3D9::LoseDevice(Dev());
      ASSERT_EQ(DX->TestLost(), dxResetOk);
    }
    Dev()->BeginScene();
    Clear(kBlack);
    DrawLayer(TBuf().W(25).W(0).W(10).W(10).W(20).W(30).W(1).Text("h").W(3).C(5).C(step.Middle).C(10));
    const std::vector<std::string> calls = SoftD3D9::TakeRecording(Dev());
    // The bars' texture is cleared to 0 before they are drawn into it.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Clear(0,1,0,1,0)"), step.Drawn ? 1 : 0);
    std::vector<uint32_t> picture;
    int bars = 0, brighter = 0, captionLeft = 0, captionMiddle = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        picture.push_back(Pixel(x, y));
        if (x < 20 || x >= 60 || y < 20 || y >= 80) continue;
        const TRgb c = Rgb(Pixel(x, y));
        bars += y >= 70 && c.G >= 126 && c.G <= 130;
        // Inside the box nothing but the caption's letters is brighter than the bars' half white.
        brighter += y >= 35 && c.G > 130;
        // The caption is centred over the chart.
        captionLeft += y < 35 && x < 30 && c.G > 130;
        captionMiddle += y < 35 && x >= 30 && x < 50 && c.G > 130;
      }
    EXPECT_GT(bars, 0);
    EXPECT_EQ(brighter, 0);
    EXPECT_EQ(captionLeft, 0);
    EXPECT_GT(captionMiddle, 0);
    if (step.SameAs >= 0) EXPECT_EQ(picture == pictures[size_t(step.SameAs)], !step.Differs);
    pictures.push_back(std::move(picture));
  }
}

TEST_F(OSDDraw, PicturesAreDrawnByTheirIdAndAMissingOrUndecodableOneDrawsNothing) {
  // Five units square (10 pixels) at five places: picture 7, an Id no picture has, picture 8 (bytes that are
  // no image), picture 7 again after them, and picture 7 at half alpha: white over black blended to 128, in
  // this first frame on a new device too.
  const struct {
    int32_t X, Y, ID;
    uint8_t Alpha;
    int Level; // the grey level drawn, 0 for nothing
  } places[] = {{5, 5, 7, 0xFF, 255},
                {30, 5, 9, 0xFF, 0},
                {5, 30, 8, 0xFF, 0},
                {30, 30, 7, 0xFF, 255},
                {50, 5, 7, 0x80, 128}};
  TBuf buf;
  for (const auto &p : places)
    buf.W(26).W(0).W(uint16_t(p.X)).W(uint16_t(p.Y)).W(5).W(5).Byte(p.Alpha).C(uint32_t(p.ID));
  ZRPtr<IZRImage> white = CreateImageBySizeInPixels(zrpfBGRX, 8, 8);
  for (int32_t y = 0; y < 8; ++y) std::memset(white->GetPtrOfPixelRow(y), 0xFF, 8 * 4);
  ZRPtr<IZRData> node = LayerNode("L", 64, buf);
  ZRPtr<IZRData> pictures = node->ReadZRData("D")->WriteZRData("Pics");
  ZRPtr<IZRData> seven = pictures->AddZRData();
  seven->WriteInteger("Id", 7);
  seven->WriteZRMem("RawData", white->SaveToZRMem());
  ZRPtr<IZRData> eight = pictures->AddZRData();
  eight->WriteInteger("Id", 8);
  eight->WriteRawData("RawData", "no image", 8);
  Info = OSDInfo(OSDRecord(node));
  ASSERT_TRUE(Info);
  TZRPelluxOSDNode shown("L*", "L", true);
  shown.SetVisible(true);
  Info->SetLayerStates({{"L*", &shown}});
  const int32_t surfaces = Mgr().SurfaceCount();
  DrawShown();
  ASSERT_EQ(Info->GetLayerList().at(0)->ObjectCount(), int32_t(std::size(places)));
  for (const auto &p : places) {
    const TRgb c = Rgb(Pixel(2 * p.X + 5, 2 * p.Y + 5));
    for (int channel : {c.R, c.G, c.B})
      EXPECT_NEAR(channel, p.Level, 2) << p.ID << " at " << p.X;
  }
  // Each picture's surface goes when it has been drawn.
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces);
  ExpectRestingStates();
}

TEST_F(OSDDraw, TheDetectorDrawsInsideTheViewportAndSetsItBack) {
  // A filled rectangle far larger than the layer, drawn by the detector on a panel at the target's top left
  // while the viewport is the target less a 16-pixel border: only where panel and viewport overlap is drawn.
  ShowLayer(TBuf().W(20).W(0).W(0).W(500).W(500).C(0xFFFF0000));
  TZRPelluxOSDDisplayDetector detector(TGUID{}, nullptr, -1, DX.get());
  detector.UpDate(Info, -1);
  const D3DVIEWPORT9 inner{16, 16, kWidth - 32, kHeight - 32, 0, 1};
  Dev()->SetViewport(&inner);
  const TPoint image{kWidth, kHeight};
  detector.Draw(DX.get(), InitRenderingDataZoomed(TZRDXRect(0, 0, 64, 56), FullZoomRect(), false, &image),
                nullptr);
  ExpectPixel(20, 20, TRgb{255, 0, 0});
  ExpectPixel(60, 50, TRgb{255, 0, 0});
  ExpectPixel(8, 8, TRgb{0, 0, 0});   // in the panel, outside the viewport
  ExpectPixel(70, 20, TRgb{0, 0, 0}); // in the viewport, right of the panel
  ExpectPixel(20, 62, TRgb{0, 0, 0}); // in the viewport, below the panel
  D3DVIEWPORT9 after{};
  Dev()->GetViewport(&after);
  EXPECT_TRUE(after.X == inner.X && after.Y == inner.Y && after.Width == inner.Width &&
              after.Height == inner.Height);
}

// The settings remember every layer a stream has shown; a frame's work on them follows its own layers, not how many
// were remembered before (counted as allocations of a frame drawn again: the same with 8 remembered or 20,000).
TEST_F(OSDDraw, AFramesWorkOnTheLayerSettingsDoesNotGrowWithTheLayersRemembered) {
  ShowLayer(TBuf().W(20).W(0).W(0).W(8).W(8).C(0xFFFF0000));
  TZRPelluxOSDDisplayDetector detector(TGUID{}, nullptr, -1, DX.get());
  detector.UpDate(Info, -1);
  const TPoint image{kWidth, kHeight};
  const TZRMotionInfoRenderingData rd =
      InitRenderingDataZoomed(TZRDXRect(0, 0, kWidth, kHeight), FullZoomRect(), false, &image);
  uint64_t allocations[2] = {};
  for (const int32_t remembered : {8, 20000}) {
    TZRPelluxOSDDisplayDetectorSettings settings;
    {
      std::lock_guard g(*settings.Nodes());
      for (int32_t i = 0; i < remembered; ++i)
        settings.Nodes()->Add(std::make_unique<TZRPelluxOSDNode>(
            "a layer of an earlier frame, number " + std::to_string(i), "earlier", true));
    }
    detector.Draw(DX.get(), rd, &settings);
    {
      test_support::TFailNthAllocation count(UINT64_MAX);
      detector.Draw(DX.get(), rd, &settings);
      allocations[remembered > 8] = count.Allocations();
    }
    std::lock_guard g(*settings.Nodes());
    ASSERT_EQ(settings.Nodes()->Count(), remembered + 1);
    // The layer met in the frame entered hidden and stays so; its node is found by its ID.
    ASSERT_TRUE(settings.Nodes()->Find("L*"));
    EXPECT_FALSE(settings.Nodes()->Find("L*")->Visible());
    EXPECT_FALSE(Info->GetLayerList().front()->Visible());
  }
  EXPECT_EQ(allocations[1], allocations[0]);
}

// ---- One frame's budget ------------------------------------------------------------------------------------------

// A root without records and ACount children named "C" (so all share one ID), each with ABuf and AStr; with
// APicture every child holds it as its picture 7.
ZRPtr<IZRData> ManyLayers(int32_t ACount, const TBuf &ABuf, const ZRPtr<IZRMem> &APicture = nullptr,
                          const std::string &AStr = "") {
  ZRPtr<IZRData> root = LayerNode("R", 64, TBuf());
  ZRPtr<IZRData> children = root->WriteZRData("Cdn");
  for (int32_t i = 0; i < ACount; ++i) {
    ZRPtr<IZRData> child = LayerNode("C", 64, ABuf, AStr);
    if (APicture) {
      ZRPtr<IZRData> item = child->ReadZRData("D")->WriteZRData("Pics")->AddZRData();
      item->WriteInteger("Id", 7);
      item->WriteZRMem("RawData", APicture);
    }
    children->AddZRData(child);
  }
  return root;
}

class OSDBudget : public OSDDraw {
protected:
  // Draws ARoot with every layer visible on the 128 x 112 panel ("Dx" 64: 2 pixels a unit).
  void DrawAll(const ZRPtr<IZRData> &ARoot) {
    Info = OSDInfo(OSDRecord(ARoot));
    ASSERT_TRUE(Info);
    TZRPelluxOSDNode root("R*", "R", true), child("R*C*", "C", true);
    root.SetVisible(true);
    child.SetVisible(true);
    Info->SetLayerStates({{"R*", &root}, {"R*C*", &child}});
    DrawShown();
  }
  int32_t ParsedChildren() const {
    int32_t n = 0;
    for (const auto &layer : Info->GetLayerList()) n += layer->Name() == "C" && layer->Parsed();
    return n;
  }
};

TEST_F(OSDBudget, AFrameDrawsTheRecordsItsBudgetHoldsAndParsesNoLayerBeyond) {
  // Records each take one of 512 commands, the pixels they cover of four panels (57344 here) and the work of
  // their pictures (2 MiB a frame, the first picture whatever it takes): the records up to the first that does
  // not fit are drawn, and the layers after it are not parsed.
  ZRPtr<IZRImage> large = CreateImageBySizeInPixels(zrpfBGRX, 512, 512);
  const ZRPtr<IZRMem> largePicture = large->SaveToZRMem();
  const struct {
    const char *Name;
    int32_t Layers;
    TBuf Buf;
    bool Picture;
    uint32_t Lines, Triangles;
    int64_t Pictures;
    int32_t Parsed;
  } cases[] = {
      // A line of 10 pixels a layer: the 513th layer finds no command left.
      {"lines past the commands", 600, TBuf().W(10).W(1).W(1).W(6).W(1).C(0xFFFFFFFF), false, 512, 0, 0, 513},
      // A cross of two strokes 6 pixels long a layer, at (100, 10), away from the panel's diagonal: what it
      // covers is its strokes' length, so here too the commands run out first.
      {"crosses past the commands", 600, TBuf().W(8).W(50).W(5).W(1).W(0).C(0xFFFFFFFF), false, 1024, 0, 0, 513},
      // A fill over the whole panel a layer: four panels' pixels.
      {"fills past the pixels", 10, TBuf().W(20).W(0).W(0).W(64).W(56).C(0xFFFF0000), false, 0, 8, 0, 5},
      // A 512 x 512 picture (512 KiB as the YUY2 it is shown from) in a place of 10 x 10 pixels a layer: the
      // fourth goes beyond 2 MiB.
      {"pictures past their work", 6, TBuf().W(26).W(0).W(1).W(1).W(5).W(5).Byte(0xFF).C(7), true, 0, 0, 3, 4},
      // What a recording's layers hold: a circle, a line and a small fill each, all drawn.
      {"a recording's layers", 20,
       TBuf().W(2).W(10).W(10).W(2).W(0).C(0xFFFFFF00).W(10).W(1).W(1).W(6).W(1).C(0xFFFFFFFF)
           .W(20).W(30).W(30).W(4).W(4).C(0xFFFF0000),
       false, 20 * 9, 20 * 2, 0, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    DrawAll(ManyLayers(c.Layers, c.Buf, c.Picture ? largePicture : nullptr));
    // The records' lines go in the first draw, a line list, and their triangles in the triangle list after it;
    // either is left out when it has nothing.
    uint32_t lines = 0, triangles = 0;
    const std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
    size_t at = 0;
    if (at < draws.size() && draws[at].Type == D3DPT_LINELIST) lines = draws[at++].PrimitiveCount;
    if (at < draws.size() && draws[at].Type == D3DPT_TRIANGLELIST) triangles = draws[at].PrimitiveCount;
    const std::vector<std::string> calls = SoftD3D9::TakeRecording(Dev());
    const int64_t pictures = std::count_if(calls.begin(), calls.end(),
                                           [](const std::string &AC) { return AC.rfind("StretchRect", 0) == 0; });
    EXPECT_EQ(lines, c.Lines);
    EXPECT_EQ(triangles, c.Triangles);
    EXPECT_EQ(pictures, c.Pictures);
    EXPECT_EQ(ParsedChildren(), c.Parsed);
  }
}

TEST_F(OSDBudget, LayersPastTheBudgetAreNotParsedButShowTheirTexts) {
  // Five fills over the whole panel in the root spend the frame's pixels; its three children are then not
  // parsed, yet their texts stand in the layer-text box as when nothing spends the budget: the box's rows at
  // x = 5 (its fill and outline, left of the letters) are as many either way, three rows of the 15-pixel font.
  const TBuf fill = TBuf().W(20).W(0).W(0).W(64).W(56).C(0xFFFF0000);
  auto boxRows = [&](const TBuf &ARootBuf) {
    ZRPtr<IZRData> root = LayerNode("R", 64, ARootBuf);
    ZRPtr<IZRData> children = root->WriteZRData("Cdn");
    for (const char *text : {"One", "Two", "Three"})
      children->AddZRData(LayerNode("C", 64, TBuf().W(10).W(1).W(1).W(6).W(1).C(0xFFFFFFFF), text));
    Clear(kBlack);
    DrawAll(root);
    int rows = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      const TRgb c = Rgb(Pixel(5, y));
      rows += (c.R == 0x20 || c.R == 0x60) && c.G == c.R && c.B == c.R;
    }
    return rows;
  };
  const int free = boxRows(TBuf());
  EXPECT_EQ(ParsedChildren(), 3);
  TBuf fills;
  for (int i = 0; i < 5; ++i) fills.B.insert(fills.B.end(), fill.B.begin(), fill.B.end());
  const int spent = boxRows(fills);
  EXPECT_EQ(ParsedChildren(), 0);
  EXPECT_GE(free, 3 * 15);
  EXPECT_EQ(spent, free);
}

TEST_F(OSDDraw, LayerWithoutScaleDrawsNothing) {
  // "Dx" 0 scales by a division by zero; a negative one would mirror the layer out of its panel.
  const TBuf buf = TBuf().W(2).W(10).W(10).W(5).W(0).C(0xFFFFFF00).W(20).W(0).W(0).W(10).W(10).C(0xFFFF0000);
  for (int32_t dx : {0, -64}) {
    SCOPED_TRACE(dx);
    DrawLayer(buf, dx);
    for (const SoftD3D9::TRecordedDraw &d : Draws()) {
      for (size_t i = 0; i < d.VertexCount(); ++i) {
        const TZRScreenVertex v = d.Vertex<TZRScreenVertex>(i);
        EXPECT_TRUE(std::isfinite(v.Position.x) && std::isfinite(v.Position.y));
      }
      EXPECT_NE(d.Type, D3DPT_LINELIST);
      EXPECT_NE(d.Type, D3DPT_TRIANGLELIST);
    }
    ExpectPixel(20, 20, TRgb{0, 0, 0});
  }
}

} // namespace osd_layer_test
