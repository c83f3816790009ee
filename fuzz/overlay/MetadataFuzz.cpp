// Analytics metadata (outside input: it arrives inside stream samples) through the overlay readers, the
// analytics figures, the masks and a painted paper on a small software device.
//
// The input is a structured-data stream; its root may hold "View" (panel, zoom rectangle, image size, mouse,
// time, turn and fill kind), "Mask" (point nodes), "Int16Mask" (16-bit arrays), "Points", "Polyline" and
// "Figures" (figure nodes). For any input:
//   - every read keeps at most the point bound; masks keep one polygon per item; a polyline has one point more
//     than its segments (within the bound);
//   - a figure's history holds 0..50 points, its colour is one of the figure colours, and it has no direction
//     unless it has one; its node read again from the node's stream form gives the same figure;
//   - screen polygons are empty for polygons of fewer than 3 points or views that show nothing, and for those
//     after the mask's work bound was spent;
//   - after the paper's paint and after the figures are drawn the device is at rest (stencil off, all colour
//     channels, no texture, no alpha test);
//   - path vertices are the history plus at most one, none for views that show nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <utility>
#include <memory>

#include "display/ZRDirectX.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVideoFeatures.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzInput.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "overlay/ZRPaintPaper.h"
#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"

namespace {

[[noreturn]] void Fail(const char *AWhat) {
  std::fprintf(stderr, "overlay_metadata: %s\n", AWhat);
  std::abort();
}

void Check(bool ACondition, const char *AWhat) {
  if (!ACondition) Fail(AWhat);
}

constexpr int32_t kW = 160, kH = 90;
// Figures drawn per input: enough to reach every path, few enough to keep an input fast.
constexpr int32_t kMaxFigures = 32;

void CheckAtRest(TZRDirectX &ADX, const char *AWhen) {
  if (!fuzzdevice::DeviceAtRest(ADX)) Fail(AWhen);
}

bool HasItem(const ZRPtr<IZRData> &AData, std::string_view AName, TZRDataType AType) {
  return AData->Exists(AName) && AData->GetDataTypeByName(AName) == AType;
}

size_t PointCount(const TZRMask &AMask) {
  size_t n = 0;
  for (const TZRPointArray &p : AMask) n += p.size();
  return n;
}

// The view of the input: every value as given, however odd.
TZRMotionInfoRenderingData ReadView(const ZRPtr<IZRData> &AView) {
  TZRDXRect panel(0, 0, kW, kH), zoom = FullZoomRect();
  TPoint image{0, 0};
  TZRMotionInfoRenderingData r = InitRenderingDataZoomed(panel, zoom, false, &image);
  if (!AView) return r;
  if (AView->Exists("Panel")) panel.LoadFromZRData(AView->ReadZRData("Panel"));
  if (AView->Exists("Zoom")) zoom.LoadFromZRData(AView->ReadZRData("Zoom"));
  image = Point(AView->ReadInteger("ImageWidth", 0), AView->ReadInteger("ImageHeight", 0));
  r = InitRenderingDataZoomed(panel, zoom, AView->ReadBoolean("MaskOnly", false), &image);
  r.FMousePos = Point(AView->ReadInteger("MouseX", -1), AView->ReadInteger("MouseY", -1));
  r.FCurrentTime = AView->ReadUTCTime("Time", 0);
  r.SetRotationType(TZRRotationType(uint32_t(AView->ReadInteger("Turn", 0)) % 4));
  return r;
}

void CheckFigure(const TZRFigure &F) {
  Check(F.HistoryLength() >= 0 && F.HistoryLength() <= ZRFigurePathLength, "history length");
  const uint32_t c = F.Color();
  if (F.Tracked())
    Check(c == ZRFigureColorTracked || c == ZRFigureColorStopped || c == ZRFigureColorStoppedVisible,
          "tracked colour");
  else
    Check(c == ZRFigureColorUntracked, "untracked colour");
  if (!F.HasDirection()) Check(F.Direction().x == 0 && F.Direction().y == 0, "direction without one");
  Check(std::isfinite(F.Direction().x) && std::isfinite(F.Direction().y), "direction not finite");
}

bool SameFigure(const TZRFigure &A, const TZRFigure &B) {
  if (A.ID() != B.ID() || !(A.Rect() == B.Rect()) || A.ObjectType() != B.ObjectType() || A.State() != B.State() ||
      A.Color() != B.Color() || A.Confidence() != B.Confidence() || A.HistoryLength() != B.HistoryLength() ||
      A.StopTimestamp() != B.StopTimestamp() || A.ObjectColors() != B.ObjectColors() ||
      A.HasDirection() != B.HasDirection())
    return false;
  for (int32_t i = 0; i < A.HistoryLength(); ++i)
    if (A.History()[size_t(i)].x != B.History()[size_t(i)].x || A.History()[size_t(i)].y != B.History()[size_t(i)].y)
      return false;
  return true;
}

// What a figure took from its record: its name of the ID item, where it stands in metres, whether a stopped figure
// shows, and nothing a subclass alone writes.
void CheckFigureRecord(const TZRFigure &F, const ZRPtr<IZRData> &ANode, const std::string &AIDName) {
  Check(F.IDName() == AIDName, "a figure's ID item name");
  Check(F.SourceFrameResolution().cx == 0 && F.SourceFrameResolution().cy == 0, "a figure of no source frame");
  Check(F.OldAlarmPercent() == 0, "an alarm share on a plain figure");
  std::string state = ANode->ReadString("FigureState", "");
  for (char &c : state) c = char(std::tolower(static_cast<unsigned char>(c)));
  Check(F.StoppedVisible() == (state == "nonvisiblestopped"), "a figure's stopped-visible state is not its record's");
  if (HasItem(ANode, "PosInM", dtZRData)) {
    const ZRPtr<IZRData> at = ANode->ReadZRData("PosInM");
    const float x = float(at->ReadDouble("X", 0)), y = float(at->ReadDouble("Y", 0));
    auto same = [](float A, float B) { return A == B || (std::isnan(A) && std::isnan(B)); };
    Check(same(F.PositionInMeter().x, x) && same(F.PositionInMeter().y, y), "a figure's place in metres");
  } else if (!ANode->Exists("PosInM")) {
    Check(F.PositionInMeter().x == 0 && F.PositionInMeter().y == 0, "a place in metres without one");
  }
}

// A figure's own values set by the caller read back as given; its drawing at a place of the caller's read back
// from the target: the corner marks in the figure's colour at the place's corners and nothing beyond the place.
void CheckSetters(TZRFigure &F, TZRDirectX &ADX) {
  const int64_t id = F.ID() ^ 0x5A5A;
  const uint32_t colour = F.Color() ^ 0x00FFFFFF;
  const bool tracked = !F.Tracked();
  const std::string type = F.ObjectType() + "Vehicle";
  const TZRRenderFigureOptions before = F.RenderOptions(), added = TZRRenderFigureOptions(id & 0x3F);
  F.SetID(id);
  F.SetColor(colour);
  F.SetTracked(tracked);
  F.SetObjectType(type);
  F.SetRenderOptions(added);
  Check(F.ID() == id && F.Color() == colour && F.Tracked() == tracked && F.ObjectType() == type,
        "a figure's values are not those it was given");
  Check(F.RenderOptions() == TZRRenderFigureOptions(before | added), "render options are added to those held");

  // A box too small for a label, unselected: only the eight corner marks.
  F.SetSelected(false);
  IDirect3DDevice9 *D = ADX.D3DDevice();
  D->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  constexpr int32_t l = 20, t = 30, r = 36, b = 44;
  F.Draw(&ADX, TZRDXRect(float(l), float(t), float(r), float(b)));
  CheckAtRest(ADX, "device not at rest after a figure's draw at a place");
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT lr{};
  const ZRPtr<IDirect3DSurface9> copy = fuzzdevice::ReadBackTarget(D, desc, lr);
  if (!copy)
    Fail("the target cannot be read back");
  auto pixel = [&](int32_t X, int32_t Y) {
    uint32_t p = 0;
    std::memcpy(&p, static_cast<const uint8_t *>(lr.pBits) + size_t(Y) * size_t(lr.Pitch) + size_t(X) * 4, 4);
    return p & 0x00FFFFFF;
  };
  bool beyond = false;
  int32_t marks = 0;
  for (int32_t y = 0; y < int32_t(desc.Height); ++y)
    for (int32_t x = 0; x < int32_t(desc.Width); ++x) {
      const uint32_t p = pixel(x, y);
      if (p == 0) continue;
      // A line one pixel wide may land on either pixel of an edge.
      if (x < l - 1 || x > r + 1 || y < t - 1 || y > b + 1) beyond = true;
      if (p == (colour & 0x00FFFFFF)) ++marks;
    }
  bool corners = true;
  for (const auto &[cx, cy] : {std::pair{l, t}, std::pair{r, t}, std::pair{l, b}, std::pair{r, b}}) {
    bool hit = false;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) hit = hit || pixel(cx + dx, cy + dy) == (colour & 0x00FFFFFF);
    corners = corners && hit;
  }
  copy->UnlockRect();
  Check(!beyond, "a figure drew beyond the place it was given");
  Check(corners, "a figure's corner marks are not at the corners of its place");
  // Each mark is 2 pixels long at least (a tenth of the side) and 6 at most: the marks never fill the box.
  Check(marks >= 8 && marks <= 8 * 8, "a figure's corner marks are not the marks' length");
}

void ReadersAndTurns(const ZRPtr<IZRData> &ARoot, const TZRMotionInfoRenderingData &AView) {
  const ZRPtr<IZRData> points = ARoot->Exists("Points") ? ARoot->ReadZRData("Points") : nullptr;
  const TZRPointArray read = ReadPointsFromData(points, ARoot->ReadBoolean("Convert", false),
                                                ARoot->ReadInteger("ConvertWidth", 0));
  Check(read.size() <= size_t(ZRMaxMetadataPoints), "points beyond the bound");
  const ZRPtr<IZRData> polyline = ARoot->Exists("Polyline") ? ARoot->ReadZRData("Polyline") : nullptr;
  const TZRPointArray line = ReadPolylineFromData(polyline, false, 0);
  if (polyline)
    Check(line.size() == size_t(std::min(polyline->GetCount(), ZRMaxMetadataPoints - 1)) + 1, "polyline length");
  else
    Check(line.empty(), "polyline of nothing");
  ReadRectFromData(ARoot->Exists("Rect") ? ARoot->ReadZRData("Rect") : nullptr);

  // Turns of every kind with the input's sizes: no size may overflow or divide by zero.
  const int32_t w = ARoot->ReadInteger("TurnWidth", 1920), h = ARoot->ReadInteger("TurnHeight", 1080);
  TZRPointArray turned = read;
  for (TPoint &p : turned)
    for (TZRRotationType t : {rt90, rt270, rt180}) RotateVirtualPoint(p.x, p.y, t, h, w);
  // The mask form of a turn is the point form, point by point.
  for (TZRRotationType t : {rt90, rt270, rt180}) {
    TZRMask asMask{read};
    RotateMaskPoints(asMask, t, h, w);
    TZRPointArray each = read;
    for (TPoint &p : each) RotateVirtualPoint(p.x, p.y, t, h, w);
    Check(asMask.size() == 1 && asMask[0].size() == each.size() &&
              std::equal(each.begin(), each.end(), asMask[0].begin(),
                         [](const TPoint &A, const TPoint &B) { return A.x == B.x && A.y == B.y; }),
          "a turned mask differs from its points turned");
  }
  TZRMask halfTurned{turned};
  HalfTurnMaskPoints(halfTurned, w, h);
  if (HasItem(ARoot, "Int16Points", dtArray)) {
    TInt16Array values = ARoot->ReadInt16Array("Int16Points", TInt16Array());
    const TZRPointArray pairs = Int16ArrayToPoints(values, false, 0);
    Check(pairs.size() == size_t(std::min(values.Length() / 2, ZRMaxMetadataPoints)), "int16 pairs");
    RotateInt16Points(values, AView.FRotationType, h, w);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("overlay_metadata", kW, kH);
  const ZRPtr<IZRData> root = fuzzdevice::ReadInputTree(AData, ASize);
  if (!root) return 0;

  const ZRPtr<IZRData> viewNode = root->Exists("View") ? root->ReadZRData("View") : nullptr;
  const TZRMotionInfoRenderingData view = ReadView(viewNode);
  VideoFeatures.PolygonDrawType =
      TZRPolygonDrawType(uint32_t(viewNode ? viewNode->ReadInteger("FillKind", 0) : 0) % 3);
  VideoFeatures.SupportNonPow2 = viewNode && viewNode->ReadBoolean("NonPow2", false);
  ReadersAndTurns(root, view);

  // Masks through a paper over the panel.
  const ZRPtr<IZRData> maskNode = root->Exists("Mask") ? root->ReadZRData("Mask") : nullptr;
  const ZRPtr<IZRData> int16Node = root->Exists("Int16Mask") ? root->ReadZRData("Int16Mask") : nullptr;
  const TZRMask mask = ReadMaskFromData(maskNode), int16Mask = ReadInt16MaskFromData(int16Node);
  Check(mask.size() == size_t(maskNode ? maskNode->GetCount() : 0), "mask polygons");
  Check(int16Mask.size() == size_t(int16Node ? int16Node->GetCount() : 0), "int16 mask polygons");
  Check(PointCount(mask) <= size_t(ZRMaxMetadataPoints) && PointCount(int16Mask) <= size_t(ZRMaxMetadataPoints),
        "mask beyond the bound");
  GetMaskAreasBound(mask);

  TZRDirectX &dx = *engine.DX;
  IDirect3DDevice9 *D = dx.D3DDevice();
  D->BeginScene();
  D->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1, 0);
  {
    // The codec's panel is a rectangle of its render target: the paper covers the panel's edges as far as
    // they lie near the target (the mapping itself sees the input's view as it is).
    auto near = [](float AEdge, int32_t ASide) {
      return int32_t(std::isfinite(AEdge) ? std::clamp(AEdge, -4.0f * ASide, 5.0f * ASide) : 0.0f);
    };
    const TRect area{near(view.FPanel.FLeft, kW), near(view.FPanel.FTop, kH), near(view.FPanel.FRight, kW),
                     near(view.FPanel.FBottom, kH)};
    TZRVirtualPaper paper(engine.Owner.get(), area, pmPolygon, false);
    for (const TZRMask *m : {&mask, &int16Mask}) {
      const TZRMask screen = RenderMaskAreasColored(*m, view, &dx, &paper, m == &mask ? 0 : 0xFF404040, 0);
      Check(screen.size() == m->size(), "screen mask polygons");
      // A polygon that cannot show is empty; one that can is empty only once the mask's work is spent, and
      // then every later one is too. The polygons drawn keep within the work bound.
      const double limit =
          ZRMaxMaskPanels * std::max(1.0, double(view.FPanel.GetWidth()) * double(view.FPanel.GetHeight()));
      double work = 0;
      bool spent = false;
      for (size_t i = 0; i < screen.size(); ++i) {
        const bool canShow = (*m)[i].size() >= 3 && view.CanMapToScreen();
        if (!canShow) {
          Check(screen[i].empty(), "screen polygon");
          continue;
        }
        Check(!spent || screen[i].empty(), "screen polygon after the mask's work was spent");
        if (screen[i].empty()) {
          spent = true;
          continue;
        }
        work += MaskPolygonWork(screen[i], view.FPanel);
        Check(work <= limit, "screen polygons beyond the mask's work");
      }
    }
    paper.Paint(&dx, view.FPanel);
    CheckAtRest(dx, "device not at rest after the paint");
  }

  // Figures.
  std::vector<std::unique_ptr<TZRFigure>> figures;
  if (HasItem(root, "Figures", dtZRData)) {
    const ZRPtr<IZRData> list = root->ReadZRData("Figures");
    const std::string idName = root->ReadString("IDName", "ID");
    for (int32_t i = 0; i < list->GetCount() && int32_t(figures.size()) < kMaxFigures; ++i) {
      if (list->GetDataType(i) != dtZRData) continue;
      const ZRPtr<IZRData> node = list->ReadZRData(i);
      auto figure = TZRFigure::Create(node, idName);
      CheckFigure(*figure);
      CheckFigureRecord(*figure, node, idName);
      ZRPtr<IZRData> copy = NewZRData();
      copy->LoadFromBytes(node->SaveToBytes());
      // The copy made for a source frame of the input's image size: the same figure, of that frame.
      const TSize frame{view.FImageSize.x, view.FImageSize.y};
      auto again = TZRFigure::Create(copy, frame, idName);
      if (!SameFigure(*figure, *again)) Fail("figure differs after its node's round trip");
      Check(again->SourceFrameResolution().cx == frame.cx && again->SourceFrameResolution().cy == frame.cy,
            "a figure's source frame is not the one it was made for");
      CheckSetters(*again, dx);
      figure->SetSelected(node->ReadBoolean("Selected", false));
      figures.push_back(std::move(figure));
    }
  }
  std::vector<TZRFigure *> list;
  for (auto &f : figures) {
    f->OnMouseMove(view);
    list.push_back(f.get());
  }
  const TZRRenderFigureOptions options = TZRRenderFigureOptions(root->ReadInteger("Options", 0));
  DrawFigureList(list, &dx, view, options, root->ReadBoolean("DrawUntracked", true));
  CheckAtRest(dx, "device not at rest after the figures");
  // A figure drawn in a view takes that frame's mode and time; one in a view that shows nothing keeps its own.
  for (auto &f : figures) {
    const TUTCTime time = f->CurrentTime();
    const TZRDisplayMode mode = f->DisplayMode();
    f->Draw(&dx, view);
    if (view.CanMapToScreen())
      Check(f->CurrentTime() == view.FCurrentTime && f->DisplayMode() == view.FDisplayMode,
            "a figure drawn did not take its frame's time and mode");
    else
      Check(f->CurrentTime() == time && f->DisplayMode() == mode, "a figure not drawn took a frame's time or mode");
  }
  CheckAtRest(dx, "device not at rest after the figures");
  for (auto &f : figures) {
    TZRScreenVertexList path;
    BuildFigurePathVertices(view, TZRDXRect(f->Rect()),
                            std::span<const D3DXVECTOR2>(f->History().data(), size_t(f->HistoryLength())), f->Color(),
                            path);
    if (!view.CanMapToScreen()) Check(path.empty(), "path in a view that shows nothing");
    Check(path.size() <= size_t(f->HistoryLength()) + 1, "path length");
    RenderPath(&dx, 1.5f, false, path.data(), int32_t(path.size()), f->Color(), nullptr, 0, false);
  }
  D->EndScene();
  return 0;
}
