/*
 * Reads a red-light record and draws its stop line, forbidden line, light areas, lamps and a large
 * indicator in the panel's corner. The data constructor fills the tracker base and then calls
 * Read; DrawRedStop works from that data and four switches, which the row's draw function takes
 * from the info's options. Layers follow the order of the calls: area fills, area outlines, lines,
 * lamps, indicator. The switches govern the first three layers, while lamps and indicator depend
 * on the data alone.
 */
#include "analytics/second/ZRStravonRedStopMotionInfo.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "analytics/ZRMotionInfoRecipes.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperTripWire.h"

namespace {

// Colours are ARGB. The values with alpha 0x80 are about half transparent, so the picture shows
// through a light's area, while its outline at 0xFF is solid.
constexpr uint32_t kForbiddenColor = 0x80FF0000;
constexpr uint32_t kForbiddenBorder = 0xFFFF0000;
constexpr uint32_t kMainLightFill = 0x8000FF00;
constexpr uint32_t kMainLightOutline = 0xFF00FF00;
constexpr uint32_t kAdditionalLightFill = 0x80C8C800;
constexpr uint32_t kAdditionalLightOutline = 0xFFC8C800;
constexpr float kLampLitRadius = 10, kLampRadius = 6;
constexpr int32_t kLampSegments = 8, kIndicatorSegments = 24;

// Nil in gives nil out, so lookups can be nested, as Read does for "LightComponents" inside
// "TrafficLight".
ZRPtr<IZRData> ChildNode(const ZRPtr<IZRData> &AData, const char *AName) {
  if (!AData || !AData->Exists(AName) || AData->GetDataTypeByName(AName) != dtZRData) return nullptr;
  return AData->ReadZRData(AName);
}

// A missing node gives the same result as a node without corners: a rectangle of zeros.
TRect ReadLightRect(const ZRPtr<IZRData> &AData) {
  if (!AData) return Rect(0, 0, 0, 0);
  return Rect(AData->ReadInteger("X0", 0), AData->ReadInteger("Y0", 0), AData->ReadInteger("X1", 0),
              AData->ReadInteger("Y1", 0));
}

// The wire on the screen, cut to where the draw's line work is spent.
std::vector<TPoint> ToScreen(const TZRPointArray &APoints, const TZRMotionInfoRenderingData &ARenderData,
                             TZRLineWork &AWork) {
  std::vector<TPoint> r;
  r.reserve(APoints.size());
  for (const TPoint &p : APoints)
    r.push_back(VirtualPointToScreen(p, ARenderData));
  AWork.TakePolyline(r);
  return r;
}

} // namespace

// The comparison ignores case, so "MainRed" and "MAINRED" both match. Any other text, the empty
// one included, is ltUnknown, which LightColors paints white.
TLightType LightTypeOfText(const std::string &AText) {
  std::string lower = AText;
  // The parameter is an unsigned char because tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (lower == "maingreen") return ltMainGreen;
  if (lower == "mainorange") return ltMainOrange;
  if (lower == "mainred") return ltMainRed;
  return ltUnknown;
}

void LightColors(TLightType AType, uint32_t &AColor, uint32_t &ABorder) {
  switch (AType) {
  case ltMainGreen: AColor = 0xFF00DC00, ABorder = 0xFF00FF00; break;
  case ltMainOrange: AColor = 0xFFDCDC00, ABorder = 0xFFFFFF00; break;
  case ltMainRed: AColor = 0xFFDC0000, ABorder = 0xFFFF0000; break;
  default: AColor = 0xFFFFFFFF, ABorder = 0xFFFFFFFF; break;
  }
}

// The light and lamp lists are appended to, not cleared, so this counts on a fresh object; the
// info data's constructor calls it once. A nil node leaves everything as it was.
void TZRRedStopData::Read(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  FStopLine = ReadPolylineFromData(ChildNode(AData, "Lines"), false, 0);
  // Has to follow the reading of the stop line, whose point count decides how many colours there
  // are.
  FStopLineColors = CrossedLineColors(FStopLine.size(), ChildNode(AData, "IndexesOfCrossedLines"));
  FForbiddenLine = ReadPolylineFromData(ChildNode(AData, "ForbiddenLines"), false, 0);
  FMainLightRect = ReadLightRect(ChildNode(AData, "TrafficLightConfiguration"));
  if (const ZRPtr<IZRData> additional = ChildNode(AData, "AdditionalLightConfigurations"))
    for (const ZRPtr<IZRData> &item : additional->ReadZRDatas()) {
      // A crossing has a few lights; a list longer than a record's figures is damaged or hostile.
      if (FAdditionalLightsRect.size() >= size_t(ZRMaxFiguresPerRecord)) break;
      FAdditionalLightsRect.push_back(ReadLightRect(item));
    }
  if (const ZRPtr<IZRData> lamps = ChildNode(ChildNode(AData, "TrafficLight"), "LightComponents"))
    for (const ZRPtr<IZRData> &item : lamps->ReadZRDatas()) {
      // Every lamp is drawn on every frame: a traffic light has a few, and a list longer than a record's figures
      // is damaged or hostile.
      if (FLightStates.size() >= size_t(ZRMaxFiguresPerRecord)) break;
      // A lamp without "State" counts as off, and one without a known "Type" stays in the list as
      // unknown. Its colours are worked out here once, so drawing needs no lookup per lamp.
      TLightState lamp;
      lamp.Pos = Point(item->ReadInteger("X", 0), item->ReadInteger("Y", 0));
      lamp.State = item->ReadBoolean("State", false);
      lamp.LightType = LightTypeOfText(item->ReadString("Type", ""));
      LightColors(lamp.LightType, lamp.Color, lamp.Border);
      FLightStates.push_back(lamp);
    }
}

// An index outside the list throws instead of reading past the vector's end.
const TLightState &TZRRedStopData::GetLight(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= GetLightCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FLightStates[size_t(AIndex)];
}

// One lit lamp of the type is enough, and an empty list gives false.
bool TZRRedStopData::CheckLightState(TLightType AType) const {
  return std::any_of(FLightStates.begin(), FLightStates.end(),
                     [&](const TLightState &l) { return l.LightType == AType && l.State; });
}

void DrawRedStop(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, const TZRRedStopData &AData,
                 const TZRRedStopView &AView) {
  TZRInfoDrawScope scope(ADirectX);
  {
    // The inner block ends the paper's life once the lines are painted, before the lamps are drawn
    // over them.
    TZRVirtualPaper paper(ADirectX->Owner(), TRect(ARenderData.FPanel), pmPolygon, false);
    // Both wires draw on this one allowance. The stop line takes its share first, so a very long
    // one leaves less for the forbidden line; a hidden stop line takes nothing.
    TZRLineWork work(ARenderData.FPanel);
    if (AView.ShowStopLine)
      if (TZRPaperTripWire *wire = paper.AddTripWire(ToScreen(AData.FStopLine, ARenderData, work), false)) {
        // Passed by address: the colours stay in AData, which outlives the paper.
        wire->SetLineColors(&AData.FStopLineColors);
        wire->FShowForbiddenDirections = false;
      }
    if (AView.ShowForbiddenLine)
      if (TZRPaperTripWire *wire = paper.AddTripWire(ToScreen(AData.FForbiddenLine, ARenderData, work), false))
        wire->SetColors(kForbiddenColor, kForbiddenBorder);
    const TZRDXRect main(VirtualRectToScreen(AData.FMainLightRect, ARenderData));
    // The additional lights drawn: those whose pixels together stay within a mask's work of the panel.
    std::vector<TZRDXRect> lights;
    if (AView.ShowAdditionalTrafficLights) {
      double pixels = 0;
      // The allowance grows with the panel's area. The floor of 1 keeps an empty panel from
      // bringing the product down to zero.
      const double limit = ZRMaxMaskPanels * std::max(1.0, double(ARenderData.FPanel.GetWidth()) *
                                                               double(ARenderData.FPanel.GetHeight()));
      for (const TRect &r : AData.FAdditionalLightsRect) {
        const TRect screen = VirtualRectToScreen(r, ARenderData);
        const TZRPointArray corners{Point(screen.left, screen.top), Point(screen.right, screen.top),
                                    Point(screen.right, screen.bottom), Point(screen.left, screen.bottom)};
        // The work is added before the test, so the area that crosses the limit is itself left
        // out, and so are all after it, even small ones that would have fitted. The areas kept are
        // thus always the first ones of the record's list.
        pixels += MaskPolygonWork(corners, ARenderData.FPanel);
        if (pixels > limit) break;
        lights.push_back(TZRDXRect(screen));
      }
    }
    // All fills come before all outlines, so where two areas overlap, the fill of one does not
    // tint the other's edge.
    if (AView.ShowMainTrafficLight) ADirectX->RenderTexturedRect(main, kMainLightFill);
    for (const TZRDXRect &r : lights)
      ADirectX->RenderTexturedRect(r, kAdditionalLightFill);
    if (AView.ShowMainTrafficLight) ADirectX->RenderRect(main, kMainLightOutline, true);
    for (const TZRDXRect &r : lights)
      ADirectX->RenderRect(r, kAdditionalLightOutline, true);
    // The lines go over the light areas.
    ADirectX->SetAlphaBlend(true);
    paper.SetSelected(nullptr);
    paper.Paint(ADirectX, ARenderData.FPanel);
  }
  // A lamp's colour tells its type and its size tells its state: radius 10 when lit, 6 when not.
  // The radii are fixed and do not grow with the panel.
  for (const TLightState &lamp : AData.FLightStates)
    ADirectX->RenderCircle(VirtualPointToScreen(lamp.Pos, ARenderData), lamp.State ? kLampLitRadius : kLampRadius,
                           kLampSegments, lamp.Color, 0, true, lamp.Border);
  // The indicator shows one light even when several are lit, in the order green, red, orange. With
  // red and orange lit together it shows red.
  TLightType shown = ltUnknown;
  if (AData.CheckLightState(ltMainGreen))
    shown = ltMainGreen;
  else if (AData.CheckLightState(ltMainRed))
    shown = ltMainRed;
  else if (AData.CheckLightState(ltMainOrange))
    shown = ltMainOrange;
  // With no main light lit there is no indicator. A lit lamp of unknown type does not bring one up
  // either.
  if (shown == ltUnknown) return;
  uint32_t color, border;
  LightColors(shown, color, border);
  const TZRDXRect &panel = ARenderData.FPanel;
  // Radius and margin both come from the panel's height, so the width does not change the
  // indicator's size. A 1920 x 1080 panel at the origin gives r = 59.4 and margin = 10.8, which
  // puts the centre at (1849.8, 1009.8), rounded to (1850, 1010).
  const double h = panel.GetHeight(), r = 0.055 * h, margin = 0.01 * h;
  const TPoint centre = Point(int32_t(std::nearbyint(panel.FLeft + panel.GetWidth() - r - margin)),
                              int32_t(std::nearbyint(panel.FTop + h - r - margin)));
  ADirectX->RenderCircle(centre, float(r), kIndicatorSegments, color, 0, true, border);
}

// ---- Row --------------------------------------------------------------------------------------------------

TZRStravonRedStopInfoData::TZRStravonRedStopInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxTrackerBaseMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName) {
  Read(AContext.Data);
}

TZRStravonRedStopDisplayDetectorSettings::TZRStravonRedStopDisplayDetectorSettings()
    : TZRSecondTrackerSettings(SecondRedStopKind) {}

void TZRStravonRedStopDisplayDetectorSettings::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  // The switches the node leaves out keep their values: known before the load, which is whole or not at all.
  const TZRSecondSettingValues before = *this;
  // Holds one entry per setting row, in row order. The loop after the load finds its entry by
  // counting, so both loops have to walk the same rows. A nil node marks every row absent, and all
  // their values are put back.
  std::vector<bool> absent;
  for (const TZRSecondSettingRow &row : SecondSettingRows(Kind())) absent.push_back(!AData || !AData->Exists(row.Key));
  TZRSecondTrackerSettings::LoadFromZRData(AData);
  size_t i = 0;
  for (const TZRSecondSettingRow &row : SecondSettingRows(Kind()))
    if (absent[i++]) SetValue(row.Option, before.Value(row.Option));
}

namespace {

std::unique_ptr<TZRPelluxMotionInfoData> ReadRedStop(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRStravonRedStopInfoData>(AContext);
}

void DrawRedStopRow(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  // The mask option serves as the stop line's switch, which is why the row below captions the mask
  // with SShowStopLine.
  const TZRRedStopView view{AInfo.Option(soShowMask), AInfo.Option(soShowForbiddenLine),
                            AInfo.Option(soShowMainTrafficLight), AInfo.Option(soShowAdditionalTrafficLights)};
  DrawRedStop(ADirectX, ARenderData, AInfo.DataAs<TZRStravonRedStopInfoData>(), view);
}

// The row points to this maker so that its settings object has the load rule above, where switches
// left out of the node keep their values.
std::unique_ptr<TZRBaseDisplayDetectorSettings> MakeRedStopSettings() {
  return std::make_unique<TZRStravonRedStopDisplayDetectorSettings>();
}

const TZRSecondSettingRow kRedStopSettings[] = {
    {"ShowForbiddenLine", soShowForbiddenLine, true, true, SShowForbiddenLine, 101},
    {"ShowMainTrafficLight", soShowMainTrafficLight, true, true, SShowMainTrafficLight, 102},
    {"ShowAdditionalTrafficLights", soShowAdditionalTrafficLights, true, true, SShowAdditionalTrafficLights, 103},
};

} // namespace

// The record's OSD part is not shown, and the stop line and figures stay off until settings reach the info. Its
// drawing does not ask the "Draw Detector Infos" feature; the class still answers it.
const TZRSecondKind SecondRedStopKind{
    .Name = "AlarmDetectorRedStopv20",
    .InfoClass = "TZRStravonRedStopInfo",
    .InterfaceID = IID_IZRStravonRedStopInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadRedStop,
    .Draw = &DrawRedStopRow,
    .OSD = TZRSecondOSD::osNever,
    .Settings = kRedStopSettings,
    .MaskCaption = SShowStopLine,
    .InitialOptions = SecondOptions({soShowForbiddenLine, soShowMainTrafficLight, soShowAdditionalTrafficLights}),
    .DrawsWhateverCanShow = true,
    .CreateSettings = &MakeRedStopSettings,
    .CreateInfo = &ConstructMotionInfo<TZRStravonRedStopInfo>,
};
