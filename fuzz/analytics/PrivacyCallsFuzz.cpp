// A caller's calls on a privacy-mask info, chosen by the input and held to a model: the info is made of a record
// the input writes (zones of polygons of any points, coordinates missing or anywhere, and now and then a part
// that cannot be read whole: a polygon, point or zone that is no node, a coordinate that is text, or points
// just at or just past what one record may hold), read back through its data and its interface, given a
// pending turn of the picture and the turn the picture really shows, and blanked into every picture target a
// host hands it: a 32-bit picture, a GDI bitmap of 32 or 24 bits, a 4:2:0 frame, a lockable surface of each
// decoded picture format (or a picture, frame or surface of a layout that cannot be blanked, or none); and drawn
// on the panel over a picture of one colour.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the info answers its record: the zones in record order (a missing coordinate reads as 0), their count
//     through the data and the interface, and whether it has something to draw; a record not read whole has
//     no zones and covers the whole picture;
//   - privacy fails closed: a picture target blanks exactly the pixels the scan-line fill of the zones covers
//     (every pixel, for a record not read whole) and leaves every other pixel as it was; a GDI bitmap has every
//     pixel inside a zone black and keeps its depth; a surface that cannot be written answers false;
//   - a picture of a layout the zones cannot be blanked in is refused while there is something to blank, and
//     the info is left with its turn still pending;
//   - a pending turn is taken once, at the first draw, as the picture shows it (a half turn only when the
//     picture is known to show one); the surface copy, which takes the zones as the panel will draw them,
//     turns a copy and leaves the info as it was;
//   - on the panel, at any alpha of the info, nothing of the picture shows inside a zone (all of it for a
//     record not read whole), and the device is left at rest;
//   - a call that raised (after a failed allocation) left the info as it was;
//   - once the input's objects are gone, the device holds as many default-pool objects as before.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/classic/ZRPolygonFill.h"
#include "analytics/classic/ZRPrivacyMasksInfo.h"
#include "display/ZRDisplayUtils.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "overlay/ZRPaperPoints.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/text/Graphics.h"
#include "runtime/data/ZRData.h"
#include "video/ZRImage.h"

template class std::set<std::string>;

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 32;
constexpr int32_t kMaxSide = 40;
constexpr uint8_t kSentinel = 0xAB;
constexpr int32_t kPanelW = 64, kPanelH = 48;

TChoices *gIn = nullptr;

// ---- The model -------------------------------------------------------------------------------------------------

struct TModel {
  std::vector<TZRMask> Zones; // as the info must hold them now
  bool Whole = false;         // the record could not be read whole
  TZRRotationType Pending = rt0;
  int32_t RotW = 0, RotH = 0;
  std::optional<TZRRotationType> Shown;
  // The last turn a rendering data asked for and the zones took.
  struct TRequest {
    TZRRotationType Type;
    int32_t W, H;
    bool operator==(const TRequest &) const = default;
  };
  std::optional<TRequest> Taken;
};

// What a caller can read of the info: its zones, whether it covers the picture, its pending turn.
struct TInfoState {
  std::vector<TZRMask> Zones;
  bool Whole = false;
  int Pending = 0;
  bool operator==(const TInfoState &) const = default;
};

std::string ToText(const TInfoState &A) {
  std::string s = "whole " + std::to_string(A.Whole) + " pending " + std::to_string(A.Pending) + " zones";
  for (const TZRMask &zone : A.Zones) {
    s += " [";
    for (const TZRPointArray &polygon : zone) {
      s += " (";
      for (size_t i = 0; i < polygon.size() && i < 8; ++i)
        s += std::to_string(polygon[i].x) + "," + std::to_string(polygon[i].y) + " ";
      s += polygon.size() > 8 ? "... " + std::to_string(polygon.size()) + " points)" : ")";
    }
    s += " ]";
  }
  return s;
}

TInfoState StateOf(const TZRPrivacyMasksInfoData &AData) {
  return TInfoState{AData.Zones(), AData.CoversWholePicture(), int(AData.PendingRotation())};
}

bool SomethingToBlank(const TModel &AModel) {
  if (AModel.Whole) return true;
  for (const TZRMask &zone : AModel.Zones)
    for (const TZRPointArray &polygon : zone)
      if (polygon.size() > 2) return true;
  return false;
}

// The zones turned by the pending turn as the picture shows it: quarter turns move them with the picture (its
// source sides swapped), a half turn only when the picture is known to show one, no turn leaves them.
void ModelTurn(std::vector<TZRMask> &AZones, TZRRotationType APending, std::optional<TZRRotationType> AShown,
               int32_t ARotW, int32_t ARotH) {
  if (APending == rt0) return;
  const bool quarter = APending == rt90 || APending == rt270;
  const int32_t srcW = quarter ? ARotH : ARotW, srcH = quarter ? ARotW : ARotH;
  const TZRRotationType turn = AShown.value_or(APending);
  for (TZRMask &zone : AZones) {
    if (AShown && turn == rt180)
      HalfTurnMaskPoints(zone, srcW, srcH);
    else
      RotateMaskPoints(zone, turn, srcH, srcW);
  }
}

// A draw's turn: the rendering data's own (when it can rotate and asks for one the zones have not already
// taken), then the pending one, once.
void ModelDrawTurn(TModel &AModel, const TZRMotionInfoRenderingData *ARender) {
  if (ARender && ARender->FRotationType != rt0) {
    const TModel::TRequest request{ARender->FRotationType, SafeRound(ARender->FPanel.FDims.x),
                                   SafeRound(ARender->FPanel.FDims.y)};
    if (AModel.Pending == rt0 && AModel.Taken == request) return;
    AModel.Pending = request.Type;
    AModel.RotW = request.W;
    AModel.RotH = request.H;
    AModel.Taken = request;
  }
  ModelTurn(AModel.Zones, AModel.Pending, AModel.Shown, AModel.RotW, AModel.RotH);
  AModel.Pending = rt0;
}

// Per pixel of a AW x AH picture (with a margin of AMargin pixels on each side, rows and columns from -AMargin),
// whether the scan-line fill of the zones (virtual points mapped to AMapWidth) covers it; every pixel when the
// record covers the whole picture.
std::vector<uint8_t> Coverage(const std::vector<TZRMask> &AZones, bool AWhole, int32_t AMapWidth, int32_t AW,
                              int32_t AH, int32_t AMargin = 0) {
  const int32_t m = AMargin;
  AW += 2 * m;
  AH += 2 * m;
  std::vector<uint8_t> cover(size_t(AW) * size_t(AH), AWhole ? 1 : 0);
  if (AWhole) return cover;
  for (const TZRMask &zone : AZones)
    for (const TZRPointArray &polygon : zone) {
      if (polygon.size() <= 2) continue;
      std::vector<TPoint> points;
      for (const TPoint &p : polygon) points.push_back(PixelPointFromVirtual(p, AMapWidth));
      for (int32_t y = 0; y < AH; ++y)
        for (const TRange &run : PolygonRangesAtRow(points, y - m)) {
          const int64_t from = std::max<int64_t>(int64_t(run.X) + m, 0),
                        to = std::min<int64_t>(int64_t(run.X) + run.Count + m, AW);
          for (int64_t x = from; x < to; ++x) cover[size_t(y) * size_t(AW) + size_t(x)] = 1;
        }
    }
  return cover;
}

// Per pixel of a AW x AH picture, whether it lies inside a zone whatever the rounding of the edges: the pixel and
// its four neighbours are all covered by the scan-line fill of one polygon (pixels of two polygons that only
// meet may leave a notch between them where no pixel centre is inside either), and the pixel's whole width lies
// between two of that polygon's exact crossings of its row. The second holds where two crossings close in on a
// pixel centre from both sides (a self-crossing polygon's even-odd gap narrower than a pixel): the rounded fill
// covers the pixel then, a fill by pixel centres rightly does not.
std::vector<uint8_t> Interior(const std::vector<TZRMask> &AZones, bool AWhole, int32_t AMapWidth, int32_t AW,
                              int32_t AH) {
  std::vector<uint8_t> inside(size_t(AW) * size_t(AH), AWhole ? 1 : 0);
  if (AWhole) return inside;
  std::vector<double> crossings;
  for (const TZRMask &zone : AZones)
    for (const TZRPointArray &polygon : zone) {
      if (polygon.size() <= 2) continue;
      const std::vector<uint8_t> cover = Coverage({TZRMask{polygon}}, false, AMapWidth, AW, AH, 1);
      auto covered = [&](int32_t x, int32_t y) { return cover[size_t(y + 1) * size_t(AW + 2) + size_t(x + 1)] != 0; };
      std::vector<TPoint> points;
      for (const TPoint &p : polygon) points.push_back(PixelPointFromVirtual(p, AMapWidth));
      std::vector<uint8_t> whole(size_t(AW) * size_t(AH), 0);
      for (int32_t y = 0; y < AH; ++y) {
        crossings.clear();
        for (size_t i = 0; i < points.size(); ++i) {
          const TPoint &a = points[i], &b = points[(i + 1) % points.size()];
          if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y))
            crossings.push_back(a.x + (double(y) - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
          const double from = std::max(0.0, std::floor(crossings[i] + 0.5) + 1);
          const double to = std::min(double(AW) - 1, std::ceil(crossings[i + 1] - 0.5) - 1);
          for (int32_t x = int32_t(from); double(x) <= to; ++x) whole[size_t(y) * size_t(AW) + size_t(x)] = 1;
        }
      }
      for (int32_t y = 0; y < AH; ++y)
        for (int32_t x = 0; x < AW; ++x)
          if (whole[size_t(y) * size_t(AW) + size_t(x)] && covered(x, y) && covered(x - 1, y) && covered(x + 1, y) &&
              covered(x, y - 1) && covered(x, y + 1))
            inside[size_t(y) * size_t(AW) + size_t(x)] = 1;
    }
  return inside;
}

// ---- The record -----------------------------------------------------------------------------------------------

int32_t Coord() { return gIn->Chance(8) ? gIn->Int() : gIn->IntIn(0, 10000); }

// A point node with its coordinates (each missing now and then: it reads as 0).
void AddPoint(const ZRPtr<IZRData> &APolygon, TZRPointArray &AModel) {
  ZRPtr<IZRData> node = APolygon->AddZRData();
  TPoint p{0, 0};
  if (!gIn->Chance(12)) node->WriteInteger("X", p.x = Coord());
  if (!gIn->Chance(12)) node->WriteInteger("Y", p.y = Coord());
  AModel.push_back(p);
}

enum TDamage { dmNone, dmPolygonNoNode, dmPointNoNode, dmTextCoordinate, dmZoneNoNode, dmMasksNoNode,
               dmZonesNoNode, dmPointsAtBound, dmPointsPastBound, dmCount };

ZRPtr<IZRData> MakeRecord(TModel &AModel, std::string &AWhat) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", SPrivacyMaskClassName);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  const TDamage damage = gIn->Chance(5) ? TDamage(1 + gIn->Pick(dmCount - 1)) : dmNone;
  AWhat = "record, damage " + std::to_string(int(damage));
  if (damage == dmZonesNoNode) {
    data->WriteInteger("Zones", 1);
    AModel.Whole = true;
    return record;
  }
  if (gIn->Chance(16) && damage == dmNone) {
    // No zones at all; a record with an empty "Data" makes no info.
    if (gIn->Bool()) data->WriteInteger("Marker", 1);
    return record;
  }
  ZRPtr<IZRData> zones = data->WriteZRData("Zones");
  int32_t points = 0;
  for (int z = 0, nz = gIn->Pick(4); z < nz; ++z) {
    ZRPtr<IZRData> zone = zones->AddZRData();
    TZRMask mask;
    if (!gIn->Chance(10)) {
      ZRPtr<IZRData> masks = zone->WriteZRData("Masks");
      for (int k = 0, np = gIn->Pick(4); k < np; ++k) {
        ZRPtr<IZRData> polygon = masks->AddZRData();
        TZRPointArray &model = mask.emplace_back();
        for (int i = 0, n = gIn->Pick(8); i < n; ++i) AddPoint(polygon, model);
        points += int32_t(model.size());
      }
    }
    AModel.Zones.push_back(std::move(mask));
  }
  // A damaged part lands in a zone of its own, so that what comes before it would read well.
  ZRPtr<IZRData> zone = damage == dmNone || damage == dmZoneNoNode ? nullptr : zones->AddZRData();
  ZRPtr<IZRData> masks = zone ? zone->WriteZRData("Masks") : nullptr;
  switch (damage) {
  case dmPolygonNoNode: masks->AddInteger(gIn->Int()); break;
  case dmPointNoNode: masks->AddZRData()->AddInteger(gIn->Int()); break;
  case dmTextCoordinate: {
    ZRPtr<IZRData> point = masks->AddZRData()->AddZRData();
    point->WriteInteger("X", Coord());
    point->WriteString("Y", gIn->Text(6));
    break;
  }
  case dmZoneNoNode: zones->AddString(gIn->Text(4)); break;
  case dmMasksNoNode:
    zone->Remove("Masks");
    zone->WriteInteger("Masks", gIn->Int());
    break;
  case dmPointsAtBound:
  case dmPointsPastBound: {
    // One polygon along the top edge that brings the record's points to the bound, or one past it.
    const int32_t n = ZRMaxPrivacyPoints - points + (damage == dmPointsPastBound ? 1 : 0);
    ZRPtr<IZRData> polygon = masks->AddZRData();
    TZRPointArray model;
    for (int32_t i = 0; i < n; ++i) {
      ZRPtr<IZRData> point = polygon->AddZRData();
      point->WriteInteger("X", i % 10000);
      point->WriteInteger("Y", 0);
      model.push_back(TPoint{i % 10000, 0});
    }
    if (damage == dmPointsAtBound) AModel.Zones.push_back(TZRMask{std::move(model)});
    break;
  }
  default: break;
  }
  AModel.Whole = damage != dmNone && damage != dmPointsAtBound;
  if (AModel.Whole) AModel.Zones.clear();
  return record;
}

// ---- The calls -------------------------------------------------------------------------------------------------

struct TUnit {
  ZRPtr<IZRMotionInfo> Info;
  TZRPrivacyMasksInfoData *Data = nullptr;
  IZRPrivacyMasksInfo *Face = nullptr;
  TModel Model;
  IDirect3DDevice9 *Device = nullptr;
  TZRDirectX *DX = nullptr;
};

TZRRotationType Turn() { return TZRRotationType(uint8_t(gIn->EnumValue(rt0, rt270))); }

// A rendering data over a panel of the picture's size (now and then of another width), with a turn.
TZRMotionInfoRenderingData RenderData(int32_t AW, int32_t AH) {
  const int32_t panelW = gIn->Chance(8) ? 1 + gIn->Pick(2 * kMaxSide) : AW;
  TZRMotionInfoRenderingData render = InitRenderingData(TZRDXRect(0, 0, double(panelW), double(AH)),
                                                        gIn->Chance(3) ? Turn() : rt0, false);
  render.FCanRotate = !gIn->Chance(6);
  return render;
}

void CheckReadBack(TUnit &U) {
  const TModel &M = U.Model;
  CALLFUZZ_RULE(U.Data->CoversWholePicture() == M.Whole, "covers the whole picture as its record says");
  CALLFUZZ_RULE(U.Data->Zones() == M.Zones, "zones as the record says, taken turns aside: " + ToText(StateOf(*U.Data)));
  CALLFUZZ_RULE(U.Data->ZoneCount() == int32_t(M.Zones.size()), "zone count of the data");
  CALLFUZZ_RULE(U.Face->ZoneCount() == int32_t(M.Zones.size()), "zone count of the interface");
  const bool draws = M.Whole || !M.Zones.empty();
  CALLFUZZ_RULE(U.Data->ContainDataToDraw() == draws, "the data has something to draw");
  CALLFUZZ_RULE(U.Info->ContainDataToDraw() == draws, "the info has something to draw");
  CALLFUZZ_RULE(U.Data->PendingRotation() == M.Pending, "the pending turn");
}

// A call on the info, held to the rule of C.1 and to what is expected of it.
TOutcome InfoCall(TUnit &U, const char *AName, TExpect AExpect, const std::function<void()> &ACall) {
  return Checked(*gIn, AName, AExpect, [&] { return StateOf(*U.Data); }, ACall);
}

// After a draw that completed and turns the zones, the model takes its turn (ARender: the rendering data's own
// turn, nil: the pending one only); after one that raised the info is as it was (Checked).
void AfterDraw(TUnit &U, const TOutcome &AResult, bool ATurns, const TZRMotionInfoRenderingData *ARender) {
  if (!AResult.Raised && ATurns) ModelDrawTurn(U.Model, ARender);
  CheckReadBack(U);
}

void RGBCall(TUnit &U) {
  const int32_t w = 1 + gIn->Pick(kMaxSide), h = 1 + gIn->Pick(kMaxSide);
  const int kind = gIn->Pick(6); // 0: none, 1: a 24-bit picture, else a 32-bit one
  ZRPtr<IZRImage> image;
  if (kind == 1) image = ZRPtr<IZRImage>(new TZRImage(zrpfRGB24, w, h));
  if (kind > 1) image = ZRPtr<IZRImage>(new TZRImage(zrpfBGRX, w, h));
  if (image)
    for (int32_t y = 0; y < h; ++y) std::memset(image->GetPtrOfPixelRow(y), kSentinel, size_t(image->GetScanLineSize()));
  const TZRMotionInfoRenderingData render = RenderData(w, h);
  const bool viaFace = gIn->Bool();
  const TExpect expect = RefusedIf(kind == 1 && SomethingToBlank(U.Model));
  TTrail::Note("DrawToRGBRCImage " + std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(kind) +
               " panel " + std::to_string(render.FPanel.FDims.x) + " turn " + std::to_string(int(render.FRotationType)) +
               (render.FCanRotate ? "" : " fixed"));
  const TOutcome r = InfoCall(U, "DrawToRGBRCImage", expect, [&] {
    viaFace ? U.Face->DrawToRGBRCImage(image.Get(), render) : U.Data->DrawToRGBRCImage(image.Get(), render);
  });
  if (r.Raised) return CheckReadBack(U);
  // A record not read whole blanks the whole picture and has no turn to take.
  AfterDraw(U, r, render.FCanRotate && !U.Model.Whole, &render);
  if (kind < 2) return;
  const std::vector<uint8_t> cover =
      Coverage(U.Model.Zones, U.Model.Whole, SafeRound(render.FPanel.FDims.x), w, h);
  for (int32_t y = 0; y < h; ++y) {
    const auto *row = static_cast<const uint8_t *>(image->GetPtrOfPixelRow(y));
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t want = cover[size_t(y) * size_t(w) + size_t(x)] ? 0 : kSentinel;
      CALLFUZZ_RULE(std::all_of(row + 4 * x, row + 4 * x + 4, [&](uint8_t b) { return b == want; }),
                    "32-bit pixel " + std::to_string(x) + "," + std::to_string(y) +
                        (want ? " blanked outside the zones" : " inside a zone shows"));
    }
    CALLFUZZ_RULE(std::all_of(row + 4 * w, row + image->GetScanLineSize(), [](uint8_t b) { return b == kSentinel; }),
                  "written past a row of the picture");
  }
}

void GDICall(TUnit &U) {
  const bool empty = gIn->Chance(10);
  const int32_t w = empty ? 0 : 1 + gIn->Pick(kMaxSide), h = empty ? 0 : 1 + gIn->Pick(kMaxSide);
  const TPixelFormat format = gIn->Bool() ? pf32bit : pf24bit;
  TBitmap bitmap;
  if (!empty) {
    TBitmap white(w, h, pf32bit);
    for (int32_t y = 0; y < h; ++y) std::fill_n(static_cast<uint32_t *>(white.ScanLine(y)), w, 0xFFFFFFFFu);
    white.SetPixelFormat(format);
    bitmap.Assign(white);
  }
  const TZRMotionInfoRenderingData render = RenderData(w, h);
  const bool viaFace = gIn->Bool();
  TTrail::Note("DrawGDI " + std::to_string(w) + "x" + std::to_string(h) + " depth " + std::to_string(int(format)) +
               " turn " + std::to_string(int(render.FRotationType)) + (render.FCanRotate ? "" : " fixed"));
  const TOutcome r = InfoCall(U, "DrawGDI", TExpect::Takes, [&] {
    viaFace ? U.Face->DrawGDI(bitmap, render) : U.Data->DrawGDI(bitmap, render);
  });
  if (r.Raised) return CheckReadBack(U);
  AfterDraw(U, r, render.FCanRotate, &render);
  if (empty) return;
  CALLFUZZ_RULE(bitmap.PixelFormat() == format, "the bitmap keeps its depth");
  bitmap.SetPixelFormat(pf32bit);
  // The bitmap's rasteriser takes pixel centres, the scan-line fill rounds its crossings: what is inside
  // whatever the rounding must be black.
  const std::vector<uint8_t> inside = Interior(U.Model.Zones, U.Model.Whole, SafeRound(render.FPanel.FDims.x), w, h);
  const bool none = !SomethingToBlank(U.Model);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t rgb = static_cast<const uint32_t *>(bitmap.ScanLine(y))[x] & 0xFFFFFF;
      // A bitmap without a polygon to fill is left white.
      if (inside[size_t(y) * size_t(w) + size_t(x)])
        CALLFUZZ_RULE(rgb == 0, "GDI pixel " + std::to_string(x) + "," + std::to_string(y) + " inside a zone shows; " +
                                    ToText(StateOf(*U.Data)));
      if (none) CALLFUZZ_RULE(rgb == 0xFFFFFF, "GDI pixel blanked with no zone to blank");
    }
}

struct TFrame {
  AVFrame *F = av_frame_alloc();
  ~TFrame() { av_frame_free(&F); }
};

// The luma plane's samples a 4:2:0 frame has blanked must be the covered ones; its chroma samples those of
// a covered luma pixel.
void CheckFrame(const AVFrame *AFrame, const std::vector<uint8_t> &ACover) {
  const int32_t w = AFrame->width, h = AFrame->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *row = AFrame->data[0] + y * AFrame->linesize[0];
    for (int32_t x = 0; x < w; ++x)
      CALLFUZZ_RULE(row[x] == (ACover[size_t(y) * size_t(w) + size_t(x)] ? 0 : kSentinel),
                    "luma pixel " + std::to_string(x) + "," + std::to_string(y) + " differs from the zones' fill");
  }
  for (int p = 1; p <= 2; ++p)
    for (int32_t y = 0; y < ch; ++y)
      for (int32_t x = 0; x < cw; ++x) {
        bool any = false;
        for (int32_t ly = 2 * y; ly < std::min(2 * y + 2, h); ++ly)
          for (int32_t lx = 2 * x; lx < std::min(2 * x + 2, w); ++lx) any = any || ACover[size_t(ly) * size_t(w) + size_t(lx)];
        CALLFUZZ_RULE(AFrame->data[p][y * AFrame->linesize[p] + x] == (any ? 128 : kSentinel),
                      "a chroma sample differs from the zones' fill");
      }
}

// A 4:2:0 frame (or one of another format) of AW x AH, every plane's byte the sentinel.
bool MakeFrame(TFrame &AFrame, int32_t AW, int32_t AH, bool AYUV420) {
  AFrame.F->format = AYUV420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
  AFrame.F->width = AW;
  AFrame.F->height = AH;
  if (av_frame_get_buffer(AFrame.F, 0) != 0) return false;
  for (int p = 0; p < (AYUV420 ? 3 : 2); ++p)
    std::memset(AFrame.F->data[p], kSentinel, size_t(AFrame.F->linesize[p]) * size_t(p ? (AH + 1) / 2 : AH));
  return true;
}

void YUVCall(TUnit &U) {
  const int32_t w = 1 + gIn->Pick(kMaxSide), h = 1 + gIn->Pick(kMaxSide);
  const int kind = gIn->Pick(6); // 0: none, 1: an NV12 frame, else a 4:2:0 one
  TFrame frame;
  if (kind && !MakeFrame(frame, w, h, kind > 1)) return;
  AVFrame *target = kind ? frame.F : nullptr;
  const bool viaFace = gIn->Bool();
  TTrail::Note("DrawToYUV420Frame " + std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(kind));
  const TOutcome r = InfoCall(U, "DrawToYUV420Frame", RefusedIf(kind == 1 && SomethingToBlank(U.Model)), [&] {
    viaFace ? U.Face->DrawToYUV420Frame(target) : U.Data->DrawToYUV420Frame(target);
  });
  if (r.Raised) return CheckReadBack(U);
  // A record not read whole has no turn to take.
  AfterDraw(U, r, !U.Model.Whole, nullptr);
  if (kind > 1) CheckFrame(frame.F, Coverage(U.Model.Zones, U.Model.Whole, w, w, h));
}

struct TSurfaceFormat {
  D3DFORMAT Format;
  int Bytes;      // of a pixel's value (for the YUV formats, of a luma sample)
  uint32_t Black; // a blanked pixel's value, or luma sample's
  bool Blankable;
};
const TSurfaceFormat kSurfaceFormats[] = {
    {D3DFMT_X8R8G8B8, 4, 0xFF000000, true}, {D3DFMT_A8R8G8B8, 4, 0, true}, {D3DFMT_R5G6B5, 2, 0, true},
    {D3DFMT_L8, 1, 0, true},                 {D3DFMT_YV12, 1, 0, true},     {D3DFMT_NV12, 1, 0, true},
    {D3DFMT_A4R4G4B4, 2, 0, false},
};

// A lockable surface of AFormat, every byte the sentinel (nil when the device makes none).
ZRPtr<IDirect3DSurface9> MakeSurface(IDirect3DDevice9 *ADevice, int32_t AW, int32_t AH, const TSurfaceFormat &AFormat) {
  ZRPtr<IDirect3DSurface9> surface;
  if (FAILED(ADevice->CreateOffscreenPlainSurface(UINT(AW), UINT(AH), AFormat.Format, D3DPOOL_DEFAULT,
                                                  surface.ReleaseAndGetAddressOf(), nullptr)))
    return nullptr;
  D3DLOCKED_RECT lr{};
  if (FAILED(surface->LockRect(&lr, nullptr, 0))) return nullptr;
  const bool planar = AFormat.Format == D3DFMT_YV12 || AFormat.Format == D3DFMT_NV12;
  std::memset(lr.pBits, kSentinel, size_t(lr.Pitch) * size_t(AH) * (planar ? 3 : 2) / 2);
  surface->UnlockRect();
  return surface;
}

// Every pixel (luma sample) of the surface is black where ACover says and the sentinel elsewhere.
void CheckSurface(IDirect3DSurface9 *ASurface, int32_t AW, int32_t AH, const TSurfaceFormat &AFormat,
                  const std::vector<uint8_t> &ACover, const char *AWhat) {
  D3DLOCKED_RECT lr{};
  CALLFUZZ_RULE(SUCCEEDED(ASurface->LockRect(&lr, nullptr, D3DLOCK_READONLY)), "the surface locks for reading");
  const auto *bits = static_cast<const uint8_t *>(lr.pBits);
  uint32_t untouched = 0;
  std::memset(&untouched, kSentinel, size_t(AFormat.Bytes));
  bool ok = true;
  int32_t badX = 0, badY = 0;
  for (int32_t y = 0; y < AH && ok; ++y)
    for (int32_t x = 0; x < AW && ok; ++x) {
      uint32_t v = 0;
      std::memcpy(&v, bits + size_t(y) * size_t(lr.Pitch) + size_t(x) * size_t(AFormat.Bytes), size_t(AFormat.Bytes));
      ok = v == (ACover[size_t(y) * size_t(AW) + size_t(x)] ? AFormat.Black : untouched);
      badX = x, badY = y;
    }
  ASurface->UnlockRect();
  CALLFUZZ_RULE(ok, std::string(AWhat) + ": surface pixel " + std::to_string(badX) + "," + std::to_string(badY) +
                        " differs from the zones' fill");
}

void SurfaceCall(TUnit &U, bool AWhole) {
  const TSurfaceFormat &format = gIn->PickOf(kSurfaceFormats);
  const bool planar = format.Format == D3DFMT_YV12 || format.Format == D3DFMT_NV12;
  int32_t w = 1 + gIn->Pick(kMaxSide), h = 1 + gIn->Pick(kMaxSide);
  if (planar) w = (w + 1) & ~1, h = (h + 1) & ~1;
  const bool nil = gIn->Nil();
  ZRPtr<IDirect3DSurface9> surface = nil ? nullptr : MakeSurface(U.Device, w, h, format);
  if (!nil && !surface) return;
  std::optional<TZRRotationType> shown;
  if (!AWhole && gIn->Bool()) shown = Turn();
  TTrail::Note(std::string(AWhole ? "BlankWholeSurface " : "BlankInSurface ") + std::to_string(w) + "x" +
               std::to_string(h) + " format " + std::to_string(int(format.Format)) + (nil ? " nil" : "") +
               (shown ? " shown " + std::to_string(int(*shown)) : ""));
  bool written = false;
  const TInfoState before = StateOf(*U.Data);
  const TOutcome r = InfoCall(U, AWhole ? "BlankWholeSurface" : "BlankInSurface", TExpect::Takes, [&] {
    written = AWhole ? BlankWholeSurface(surface.Get()) : U.Data->BlankInSurface(surface.Get(), shown);
  });
  // The copy is blanked as the panel will draw the zones; the info itself is left as it was.
  CALLFUZZ_RULE(StateOf(*U.Data) == before, "blanking a surface changed the info");
  CheckReadBack(U);
  if (r.Raised) return;
  const bool can = !nil && format.Blankable;
  // A failed allocation may leave the surface unwritten, and then it must say so.
  CALLFUZZ_RULE(written == can || (r.FailedAlloc && !written), "the surface is written exactly when it can be");
  if (!surface) return;
  if (!written) {
    CheckSurface(surface.Get(), w, h, format, std::vector<uint8_t>(size_t(w) * size_t(h), 0), "not written");
    return;
  }
  std::vector<TZRMask> zones = U.Model.Zones;
  if (!AWhole)
    ModelTurn(zones, U.Model.Pending, shown ? shown : U.Model.Shown, U.Model.RotW > 0 ? U.Model.RotW : w,
              U.Model.RotH > 0 ? U.Model.RotH : h);
  CheckSurface(surface.Get(), w, h, format, Coverage(zones, AWhole || U.Model.Whole, w, w, h),
               AWhole ? "blanked whole" : "blanked");
}

// The panel: the zones drawn with the privacy texture over a picture of one colour, at any alpha of the info.
void PanelCall(TUnit &U) {
  constexpr uint32_t kPicture = 0xFF204060;
  const int32_t w = kPanelW, h = kPanelH;
  TZRMotionInfoRenderingData render = InitRenderingData(TZRDXRect(0, 0, w, h), gIn->Chance(3) ? Turn() : rt0, false);
  render.FCanRotate = !gIn->Chance(6);
  const double alpha = gIn->Chance(3) ? gIn->Float() : gIn->Pick(5) / 4.0;
  IDirect3DDevice9 *device = U.DX->D3DDevice();
  device->BeginScene();
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, kPicture, 1, 0);
  TTrail::Note("Draw on the panel, alpha " + std::to_string(alpha) + " turn " + std::to_string(int(render.FRotationType)) +
               (render.FCanRotate ? "" : " fixed"));
  U.Info->SetAlpha(alpha);
  const TOutcome r = InfoCall(U, "Draw", TExpect::Takes, [&] { U.Info->Draw(U.DX, render); });
  CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after a draw");
  device->EndScene();
  if (r.Raised) return CheckReadBack(U);
  AfterDraw(U, r, render.FCanRotate && !U.Model.Whole, &render);
  const std::vector<uint8_t> inside = Interior(U.Model.Zones, U.Model.Whole, w, w, h);
  D3DLOCKED_RECT lr{};
  CALLFUZZ_RULE(SUCCEEDED(U.DX->BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY)), "the back buffer locks");
  int32_t shows = -1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t v = 0;
      std::memcpy(&v, static_cast<const uint8_t *>(lr.pBits) + size_t(y) * size_t(lr.Pitch) + size_t(x) * 4, 4);
      // Inside a zone (whatever the edges' rounding) nothing of the picture shows.
      if (shows < 0 && v == kPicture && inside[size_t(y) * size_t(w) + size_t(x)])
        shows = y * w + x;
    }
  U.DX->BackBuffer()->UnlockRect();
  CALLFUZZ_RULE(shows < 0, "panel pixel " + std::to_string(shows % w) + "," + std::to_string(shows / w) +
                               " inside a zone shows the picture; " + ToText(StateOf(*U.Data)));
}

void UnitCall(TUnit &U) {
  switch (gIn->Pick(10)) {
  case 0: RGBCall(U); break;
  case 1: GDICall(U); break;
  case 2: YUVCall(U); break;
  case 3:
  case 4: SurfaceCall(U, false); break;
  case 5: SurfaceCall(U, gIn->Chance(3)); break;
  case 6: {
    // The turn of the source frame, as a new frame gives it.
    const TZRRotationType turn = Turn();
    const int32_t w = gIn->Chance(6) ? gIn->Int() : 1 + gIn->Pick(kMaxSide), h = gIn->Chance(6) ? gIn->Int() : 1 + gIn->Pick(kMaxSide);
    TTrail::Note("UpdateRotationData " + std::to_string(int(turn)) + " " + std::to_string(w) + "x" + std::to_string(h));
    InfoCall(U, "UpdateRotationData", TExpect::Takes, [&] { U.Data->UpdateRotationData(turn, w, h); });
    U.Model.Pending = turn;
    U.Model.RotW = w;
    U.Model.RotH = h;
    CheckReadBack(U);
    break;
  }
  case 7: {
    const TZRRotationType turn = Turn();
    TTrail::Note("SetShownTurn " + std::to_string(int(turn)));
    InfoCall(U, "SetShownTurn", TExpect::Takes, [&] { U.Data->SetShownTurn(turn); });
    U.Model.Shown = turn;
    CheckReadBack(U);
    break;
  }
  case 8: PanelCall(U); break;
  default: CheckReadBack(U); break;
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_privacy", kPanelW, kPanelH);
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  ResetBudget();
  IDirect3DDevice9 *device = engine.DX->D3DDevice();
  TBalance objects;
  objects.Count("the default-pool objects of the device",
                [device] { return int64_t(SoftD3D9::LiveDefaultPoolObjects(device)); });
  objects.Start();
  {
    TUnit unit;
    unit.Device = device;
    unit.DX = engine.DX.get();
    std::string what;
    const ZRPtr<IZRData> record = MakeRecord(unit.Model, what);
    TTrail::Note(what);
    const TOutcome made =
        Expected(in, "CreateMotionInfo", TExpect::Takes, [&] { unit.Info = CreateMotionInfo(record, nullptr); });
    CALLFUZZ_RULE(unit.Info || made.FailedAlloc || record->ReadZRData("Data")->GetCount() == 0,
                  "a privacy-mask record makes an info");
    if (unit.Info) {
      unit.Data = PrivacyMasksDataOf(unit.Info.Get());
      CALLFUZZ_RULE(unit.Data, "the record's info is a privacy-mask info");
      // A failed allocation while the zones are read may only widen them to the whole picture.
      if (made.FailedAlloc && unit.Data->CoversWholePicture() && !unit.Model.Whole) {
        unit.Model.Whole = true;
        unit.Model.Zones.clear();
      }
      unit.Face = unit.Info.As<IZRPrivacyMasksInfo>().Get();
      CALLFUZZ_RULE(unit.Face, "the info answers the privacy-mask interface");
      CheckReadBack(unit);
      for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) UnitCall(unit);
    }
  }
  objects.Check("once the input's objects are gone");
  gIn = nullptr;
  return 0;
}
