// One analytics frame from its metadata: a structured-data fixture with figures, privacy masks, a detection
// area, a trip wire and a perspective corridor, drawn into a 640 x 360 panel over a 1920 x 1080 picture and
// compared pixel for pixel with tests/overlay/golden/analytics_frame.png (KORVANE_UPDATE_GOLDEN=1 rewrites it;
// check it by eye first). The golden guards against regressions; pixels whose values follow from the geometry
// and the blending rule are probed as well. Labels are left out of the picture (the device has no write font
// there) and checked through a font that records what it draws.
#include <cstdlib>

#include "display/ZRDisplayUtils.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "overlay/ZRPaintPaper.h"
#include "tests/d3d9/D3D9TestUtil.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace figure_golden_test {
using namespace FigureTest;
using namespace PaperTest;

namespace {

constexpr int32_t kW = 640, kH = 360;
constexpr uint32_t kPicture = 0xFF203040;
constexpr TRgb kPictureRgb{0x20, 0x30, 0x40};
constexpr uint32_t kPrivacy = 0xFF404040;
constexpr TUTCTime kFrameTime = 130000000000000;

// Virtual units of panel pixel APixel: the panel shows the whole 1920-pixel-wide picture in 640 pixels.
constexpr int32_t U(int32_t APixel) { return APixel * 10000 / kW; }

ZRPtr<IZRData> Int16Polygon(ZRPtr<IZRData> AMask, std::initializer_list<TPoint> APoints) {
  std::vector<int16_t> values;
  for (const TPoint &p : APoints) {
    values.push_back(int16_t(U(p.x)));
    values.push_back(int16_t(U(p.y)));
  }
  AMask->AddInt16Array(TInt16Array(values));
  return AMask;
}

ZRPtr<IZRData> VirtualPoints(std::initializer_list<TPoint> APoints) {
  ZRPtr<IZRData> node = NewZRData();
  for (const TPoint &p : APoints) {
    ZRPtr<IZRData> item = node->AddZRData();
    item->WriteInteger("X", U(p.x));
    item->WriteInteger("Y", U(p.y));
  }
  return node;
}

TFigureKeys FigureAt(int64_t AID, int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
  TFigureKeys k;
  k.ID = AID;
  k.IDName = "Figure_Id";
  k.Box = Rect(U(ALeft), U(ATop), U(ARight), U(ABottom));
  return k;
}

// The metadata of the frame.
ZRPtr<IZRData> Fixture() {
  ZRPtr<IZRData> root = NewZRData();
  ZRPtr<IZRData> privacy = root->WriteZRData("PrivacyMasks");
  Int16Polygon(privacy, {{40, 40}, {160, 40}, {160, 120}, {40, 120}});
  Int16Polygon(privacy, {{480, 40}, {600, 40}, {600, 80}, {520, 80}, {520, 160}, {480, 160}}); // an L: concave
  ZRPtr<IZRData> areas = root->WriteZRData("Areas");
  areas->AddZRData(VirtualPoints({{200, 200}, {320, 200}, {260, 320}}));
  root->WriteZRData("TripWire", VirtualPoints({{40, 300}, {200, 260}, {360, 300}}));
  // Start A, start B, end B, end A, running the way a corridor drawn with the mouse does: a valid corridor.
  root->WriteZRData("Corridor", VirtualPoints({{600, 330}, {400, 330}, {440, 200}, {560, 200}}));

  ZRPtr<IZRData> figures = root->WriteZRData("Figures");
  TFigureKeys walker = FigureAt(1, 200, 40, 280, 160);
  walker.Type = "Human";
  walker.State = "active";
  walker.HasConfidence = true;
  walker.Confidence = 90;
  for (TPoint p : {TPoint{20, 170}, TPoint{60, 160}, TPoint{110, 170}, TPoint{150, 150}, TPoint{190, 140}})
    for (int32_t v : {U(p.x), U(p.y)}) walker.History.push_back(int16_t(v));
  figures->AddZRData(FigureNode(walker));
  TFigureKeys parked = FigureAt(2, 320, 40, 440, 120);
  parked.Type = "Vehicle";
  parked.State = "stopped";
  parked.StopTime = kFrameTime - 3723000;
  parked.Colors = {3, 7};
  figures->AddZRData(FigureNode(parked));
  TFigureKeys shadow = FigureAt(3, 40, 180, 100, 240);
  shadow.Tracked = false;
  figures->AddZRData(FigureNode(shadow));
  TFigureKeys small = FigureAt(4, 616, 300, 632, 316);
  small.State = "nonvisiblestopped";
  small.Type = "SmallObject";
  figures->AddZRData(FigureNode(small));
  TFigureKeys beyond = FigureAt(5, 700, 40, 760, 100); // right of the picture
  beyond.Type = "Other";
  figures->AddZRData(FigureNode(beyond));
  return root;
}

} // namespace

class FigureGolden : public DisplayTest::TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    DX = std::make_unique<TZRDirectX>(nullptr, 0, "Frame", false, kW, kH, true, false);
    ASSERT_TRUE(DX->Valid()) << DX->FormattedErrors();
    Owner = MakeOwner(kW, kH);
    DX->D3DDevice()->BeginScene();
    DX->D3DDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, kPicture, 1, 0);
    const TPoint image{1920, 1080};
    View = InitRenderingDataZoomed(TZRDXRect(0, 0, kW, kH), FullZoomRect(), false, &image);
    View.FCurrentTime = kFrameTime;
    const ZRPtr<IZRData> data = Fixture();
    const ZRPtr<IZRData> figures = data->ReadZRData("Figures");
    for (int32_t i = 0; i < figures->GetCount(); ++i)
      Figures.push_back(TZRFigure::Create(figures->ReadZRData(i), "Figure_Id"));
    Figures[1]->SetSelected(true);
    Data = data;
  }
  void TearDown() override {
    Paper.reset();
    DX->D3DDevice()->EndScene();
    DX.reset();
    TEngineTest::TearDown();
  }

  void DrawFigures() {
    std::vector<TZRFigure *> list;
    for (auto &f : Figures) list.push_back(f.get());
    DrawFigureList(list, DX.get(), View, RenderFigureOptions({rfoObjectType, rfoConfidence, rfoColors}), true);
  }

  // The whole frame: masks, area, wire and corridor through one paper, then the figures' paths and boxes.
  void DrawFrame() {
    Paper = std::make_unique<TZRVirtualPaper>(Owner.get(), Rect(0, 0, kW, kH), pmPolygon, false);
    Paper->SetImageAspect(double(kH) / kW); // the paper places virtual points of a 16:9 picture
    RenderMaskAreasColored(ReadInt16MaskFromData(Data->ReadZRData("PrivacyMasks")), View, DX.get(), Paper.get(),
                           kPrivacy, kPrivacy);
    RenderMaskAreas(ReadMaskFromData(Data->ReadZRData("Areas")), View, DX.get(), Paper.get());
    Paper->AddTripWire(Data->ReadZRData("TripWire"), true);
    Paper->AddPersDirection(Data->ReadZRData("Corridor"));
    Paper->SetSelected(nullptr);
    Paper->Paint(DX.get(), View.FPanel);
    ExpectAtRest();
    for (auto &f : Figures) {
      if (!f->Tracked() || f->HistoryLength() == 0) continue;
      TZRScreenVertexList path;
      BuildFigurePathVertices(View, TZRDXRect(f->Rect()),
                              std::span<const D3DXVECTOR2>(f->History().data(), size_t(f->HistoryLength())),
                              f->Color(), path);
      RenderPath(DX.get(), 1.5f, false, path.data(), int32_t(path.size()), f->Color(), nullptr, 0, false);
    }
    DrawFigures();
    ExpectAtRest();
  }

  // Stencil off, every colour channel written, no texture, no alpha test.
  void ExpectAtRest() {
    IDirect3DDevice9 *D = DX->D3DDevice();
    DWORD stencil = 1, colours = 0, alphaTest = 1;
    D->GetRenderState(D3DRS_STENCILENABLE, &stencil);
    D->GetRenderState(D3DRS_COLORWRITEENABLE, &colours);
    D->GetRenderState(D3DRS_ALPHATESTENABLE, &alphaTest);
    ZRPtr<IDirect3DBaseTexture9> texture;
    D->GetTexture(0, texture.ReleaseAndGetAddressOf());
    EXPECT_EQ(stencil, DWORD(FALSE));
    EXPECT_EQ(colours, DWORD(15));
    EXPECT_EQ(alphaTest, DWORD(FALSE));
    EXPECT_FALSE(texture);
  }

  TRgb At(int32_t AX, int32_t AY) {
    const std::vector<uint32_t> px = d3d9test::Pixels(DX->BackBuffer());
    return Rgb(px.at(size_t(AY) * kW + size_t(AX)));
  }
  void ExpectAt(int32_t AX, int32_t AY, TRgb AWant, int ATolerance = 0) {
    const TRgb got = At(AX, AY);
    EXPECT_TRUE(std::abs(got.R - AWant.R) <= ATolerance && std::abs(got.G - AWant.G) <= ATolerance &&
                std::abs(got.B - AWant.B) <= ATolerance)
        << "pixel (" << AX << ", " << AY << "): got (" << got.R << ", " << got.G << ", " << got.B << ")";
  }

  std::unique_ptr<TZRDirectX> DX;
  std::unique_ptr<TWinControl> Owner;
  std::unique_ptr<TZRVirtualPaper> Paper;
  ZRPtr<IZRData> Data;
  TZRMotionInfoRenderingData View;
  std::vector<std::unique_ptr<TZRFigure>> Figures;
};

TEST_F(FigureGolden, FrameMatchesItsPicture) {
  DX->SetWriteFont(-1); // labels are checked on their own below
  DrawFrame();

  // Probes that follow from the geometry.
  ExpectAt(100, 80, {0x40, 0x40, 0x40});   // inside the first privacy mask: covered
  ExpectAt(500, 140, {0x40, 0x40, 0x40});  // the L's foot
  ExpectAt(580, 60, {0x40, 0x40, 0x40});   // the L's arm
  ExpectAt(560, 120, kPictureRgb);         // the L's notch stays open
  ExpectAt(620, 180, kPictureRgb);         // nothing here
  ExpectAt(260, 240, {Blend(0x00, 0x20, 0x60), Blend(0xC8, 0x30, 0x60), Blend(0x00, 0x40, 0x60)}, 1); // area
  ExpectAt(200, 40, {255, 255, 0});        // the walker's top-left mark
  ExpectAt(205, 40, {255, 255, 0});        // 80 x 120: a tenth is 8 and 12, both limited to 6
  ExpectAt(206, 40, kPictureRgb);
  ExpectAt(260, 140, kPictureRgb);         // the walker's box is not filled
  const int fillR = Blend(0x40, 0x20, 0x40), fillG = Blend(0x40, 0x30, 0x40), fillB = Blend(0x40, 0x40, 0x40);
  ExpectAt(380, 100, {fillR, fillG, fillB}, 1); // the parked car: selected and stopped
  ExpectAt(380, 48, {Blend(0x20, fillR, 0xA0), Blend(0x20, fillG, 0xA0), Blend(0x20, fillB, 0xA0)}, 1); // strip
  ExpectAt(310, 40, {255, 128, 0});        // its marks, on the box grown to 140 wide: 0x80FF8000 unblended
  ExpectAt(40, 180, {0xC0, 0xC0, 0xC0});   // the untracked figure
  ExpectAt(616, 300, {255, 128, 0});       // the small one, marks of 2
  ExpectAt(636, 39, {255, 255, 0});        // the figure beyond the picture: its marks, cropped at the edge
  ExpectAt(639, 60, kPictureRgb);          // between them the picture

  const std::vector<uint32_t> px = d3d9test::Pixels(DX->BackBuffer());
  const std::string path = std::string(KV_OVERLAY_GOLDEN_DIR) + "/analytics_frame.png";
  if (const char *update = std::getenv("KORVANE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    ASSERT_TRUE(d3d9test::WritePng(path, px, kW, kH));
    GTEST_SKIP() << "rewrote " << path;
  }
  std::vector<uint32_t> want;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9test::ReadPng(path, want, w, h)) << path;
  ASSERT_EQ(w, UINT(kW));
  ASSERT_EQ(h, UINT(kH));
  int diffs = 0;
  for (size_t i = 0; i < px.size(); ++i)
    if ((px[i] & 0xFFFFFF) != (want[i] & 0xFFFFFF) && diffs++ < 5)
      ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << " is " << std::hex << px[i] << ", want " << want[i];
  EXPECT_EQ(diffs, 0);
}

TEST_F(FigureGolden, LabelsOfTheFrame) {
  TRecordingFontScope font(*DX);
  DrawFigures();
  std::vector<std::string> texts;
  for (const auto &d : font.Take()) texts.push_back(d.Text);
  // The walker's type and confidence; the parked car's stop time (62 minutes 3 seconds), then its type and
  // colours; nothing for the untracked figure (no type), the small one (16 pixels) or the one out of view.
  EXPECT_EQ(texts, (std::vector<std::string>{"Human (90%)", "01:02:03", "Vehicle", "White, Red"}));
}

} // namespace figure_golden_test
