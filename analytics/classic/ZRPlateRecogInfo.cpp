/*
 * Reads a licence plate record into typed data, draws its masks and cuts the plate's picture out
 * of the video surface. ClassicPlateRecogKind ties these together: its ReadData builds the data
 * object, its Render draws the masks and its settings rows name the options. UpdateDrawStates
 * copies the mask options from the settings to the record, and RenderPlateMasks draws by them.
 * PlateRecogDataOf is the checked way from a general motion record to the plate data, which
 * CreatePlateSurface uses to find the part to cut.
 */
#include "analytics/classic/ZRPlateRecogInfo.h"

#include <algorithm>

#include "analytics/classic/ClassicRows.h"
#include "analytics/classic/ZRLPRDisplayDetector.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaperRectangle.h"
#include "runtime/ZRSysUtils.h"

namespace {

// Crossed edges count as empty too, not just equal ones.
bool RectIsEmpty(const TRect &R) { return R.right <= R.left || R.bottom <= R.top; }

// A node that the record holds under AName; nil when it has none.
ZRPtr<IZRData> NodeIfPresent(const ZRPtr<IZRData> &AData, const char *AName) {
  // The type is checked as well, so a key that holds some other kind of value is treated like a
  // missing one.
  return AData->Exists(AName) && AData->GetDataTypeByName(AName) == dtZRData ? AData->ReadZRData(AName) : nullptr;
}

std::unique_ptr<TZRClassicInfoData> ReadPlateData(const TZRClassicReadContext &AContext) {
  return std::make_unique<TZRPlateRecogInfoData>(AContext.Kind, AContext.Data);
}

// The plate mask and the pre-filter masks, when the display detector asks for them.
void RenderPlateMasks(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRPlateRecogInfoData>();
  const bool mask = AInfo.Option(coShowMask) && data.FHasPlateMask;
  const bool preFilter = AInfo.Option(coShowPreFilterMask);
  const bool filterMask = preFilter && data.FHasPreFiltereMask;
  const bool mmrMask = preFilter && data.FHasPreFiltereMMRMask;
  // Leaves before a paper is created, so a record with nothing to show costs no drawing.
  if (!mask && !filterMask && !mmrMask) return;
  TZRPanelPaper paper(ADirectX, ARenderData, pmThresholdedDirection);
  // Record coordinates are virtual and are converted for the panel here. The callers below check
  // the returned rectangle before they set its colours.
  auto add = [&](const TRect &AVirtual) {
    const TRect r = VirtualRectToScreen(AVirtual, ARenderData);
    return paper->AddRectangle(r.left, r.top, r.right, r.bottom, false);
  };
  // Keeps the paper's own colours, unlike the pre-filter masks.
  if (mask) add(data.FPlateMask);
  if (filterMask)
    if (TZRPaperRectangle *r = add(data.FPreFilterMask)) r->SetColors(ZRPreFilterMaskFill, ZRPreFilterMaskBorder);
  if (mmrMask)
    if (TZRPaperRectangle *r = add(data.FPreFilterMMRMask)) r->SetColors(ZRPreFilterMMRMaskFill, ZRPreFilterMaskBorder);
  paper.Paint();
}

} // namespace

TZRPlateRecogInfoData::TZRPlateRecogInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData)
    : TZRClassicInfoData(AKind) {
  const ZRPtr<IZRData> &d = AData;
  static constexpr TZRKeyRow<TZRPlateRecogInfoData> kKeys[] = {
      {"Valid", &TZRPlateRecogInfoData::FValid, false},
      {"Confidence", &TZRPlateRecogInfoData::FConfidence, int32_t(0)},
      {"CharSize", &TZRPlateRecogInfoData::FCharSize, int32_t(0)},
      {"ProcTime", &TZRPlateRecogInfoData::FProcTime, int32_t(0)},
  };
  // Has to run before FDelay is computed below, which needs FProcTime.
  ReadKeyRows<TZRPlateRecogInfoData>(*this, kKeys, *d);
  // Plate texts are UTF-8 bytes, the code base's own form: taken as they are.
  FPlate = d->ReadString("Plate", "");
  FPlateType = d->ReadEnum("PlateType", EnumTypeInfo<TZRPlateLanguage>(), plUnknow);
  FRecogTime = uint32_t(d->ReadInteger("RecogTime", 0));
  // The plate's own group keys lie directly in the record, not in a node of their own, so the
  // whole record is passed.
  FGroupDatas.LoadFromZRData(d);
  FOriginalImageSize = TPoint{d->ReadInteger("ImageWidth", 0), d->ReadInteger("ImageHeight", 0)};
  FDirection = d->ReadEnum("Direction", EnumTypeInfo<TZRPlateMovingDirection>(), lmdUndefined);
  // The delay is never less than the processing time: a ProcDelay of 40 with a ProcTime of 120
  // gives 120, and so does a missing ProcDelay.
  FDelay = std::max(d->ReadInteger("ProcDelay", 0), FProcTime);
  if (const ZRPtr<IZRData> colors = NodeIfPresent(d, "PlateColors")) {
    // Set by the presence of the node alone; a missing background then reads as white and a
    // missing font colour as black.
    FHasColorData = true;
    const ZRPtr<IZRData> back = NodeIfPresent(colors, "BackColor");
    const ZRPtr<IZRData> font = NodeIfPresent(colors, "FontColor");
    FPlateBackColor = back ? back->ReadInteger("ColorNameRGB", 0xFFFFFF) : 0xFFFFFF;
    FPlateTextColor = font ? font->ReadInteger("ColorNameRGB", 0) : 0;
  }
  if (const ZRPtr<IZRData> frame = NodeIfPresent(d, "PlateFrame")) {
    FValidFrameBound = true;
    FPlateFrame = ReadPointsFromData(frame, false, 0);
    // Bound of no points: kept empty rather than the Integer extremes.
    if (!FPlateFrame.empty()) FPlateFrameBound = BoundingRect(FPlateFrame);
  }
  FCustomData = NodeIfPresent(d, "CustomData");
  // Keeps FCustomData from being nil, so later readers need no check for a record without the
  // node.
  if (!FCustomData) FCustomData = NewZRData();
  if (const ZRPtr<IZRData> mask = NodeIfPresent(d, "Mask")) {
    FPlateMask = TRect{mask->ReadInteger("Left", 0), mask->ReadInteger("Top", 0), mask->ReadInteger("Right", 0),
                       mask->ReadInteger("Bottom", 0)};
    // This flag depends on whether the node holds anything, not on the area; the two pre-filter
    // flags below depend on the area of their rectangles.
    FHasPlateMask = mask->GetCount() > 0;
  }
  if (const ZRPtr<IZRData> mask = NodeIfPresent(d, "PreFilterMask")) FPreFilterMask = ReadRectFromData(mask);
  FHasPreFiltereMask = !RectIsEmpty(FPreFilterMask);
  if (const ZRPtr<IZRData> mask = NodeIfPresent(d, "PreFilterMMRMask")) FPreFilterMMRMask = ReadRectFromData(mask);
  FHasPreFiltereMMRMask = !RectIsEmpty(FPreFilterMMRMask);
  FMMRData = TZRLPREventInfoData::TMMRInfoData::Parse(NodeIfPresent(d, "MMRData"));
  // The one zoom figure: the plate's bound.
  auto figure = std::make_unique<TZRFigure>(TSize{0, 0}, "Figure_Id");
  // Takes the bound computed from PlateFrame above, so the figure has to be made after that node
  // is read.
  figure->SetRect(FPlateFrameBound);
  // GetKorviFigureByIndex takes the front of this list without a check, so a figure has to be
  // added for every record, even one without a frame.
  Figures().push_back(std::move(figure));
}

std::string TZRPlateRecogInfoData::GetStandardPlateFormat() const {
  if (FPlateType != plArabic) return {};
  const std::string format = ReadStandardPlateFormat(FCustomData);
  // An Arabic plate without a format gives an empty text instead of a bare pair of brackets.
  return format.empty() ? std::string() : "(" + format + ")";
}

// Widens the plate's bound by 15% of its width on each side and 25% of its height above and below,
// within the frame. In a frame of 1920 x 1080, pixels 100,200 to 300,240 get margins of 30 and 10
// and become 70,190 to 330,250. Returns false when no area is left.
bool PlateCutRect(const TRect &AVirtualBound, int32_t AWidth, int32_t AHeight, TRect &ARect) {
  if (AWidth <= 0 || AHeight <= 0) return false;
  const TRect p = PixelRectFromVirtual(AVirtualBound, AWidth);
  // Every edge in 64 bits until it is kept: the bound comes from the record, and an edge moved by a margin of
  // crossed edges (a negative one) may pass the Integer range, where a wrapped edge would make a rectangle of
  // no area look like one far outside the frame.
  const int64_t a = RoundHalfEven(double(int64_t(p.right) - p.left) * 0.15);
  const int64_t left = std::max<int64_t>(int64_t(p.left) - a, 0);
  const int64_t right = std::min<int64_t>(int64_t(p.right) + a, int64_t(AWidth) - 1);
  // The height is cut to the frame before its margin is taken, whereas the horizontal margin above
  // comes from the uncut width. A plate partly above or below the frame so gets a smaller vertical
  // margin.
  int64_t top = std::max<int64_t>(p.top, 0), bottom = std::min<int64_t>(p.bottom, int64_t(AHeight) - 1);
  const int64_t b = RoundHalfEven(double(bottom - top) * 0.25);
  top = std::max<int64_t>(0, top - b);
  bottom = std::min<int64_t>(int64_t(AHeight) - 1, bottom + b);
  const auto kept = [](int64_t AEdge) { return int32_t(std::clamp<int64_t>(AEdge, INT32_MIN, INT32_MAX)); };
  ARect = TRect{kept(left), kept(top), kept(right), kept(bottom)};
  // Judged on the 64-bit edges. When it is true, all edges lie within the frame, so the narrowing
  // above changed none of them.
  return right > left && bottom > top;
}

// Copies the plate's part of the source surface into a new surface and returns its ID, or -1 on
// failure. Nothing here keeps the ID, so deleting the surface falls to the caller. AImageAspect is
// height divided by width: a cut of 260 x 60 gives about 0.23, and every failure leaves 1.0.
int32_t CreatePlateSurface(IZRMotionInfo &AInfo, TZRDirectX *ADirectX, double &AImageAspect) {
  AImageAspect = 1.0;
  const TZRPlateRecogInfoData *data = PlateRecogDataOf(&AInfo);
  if (!data || !ADirectX || !DirectXResourceMgr) return -1;
  int32_t id = -1;
  try {
    const PZRDirectXSurface source = DirectXResourceMgr->GetSurface(AInfo.GetSourceSurface());
    if (!source || !source->Surface) return -1;
    D3DSURFACE_DESC desc{};
    if (FAILED(source->Surface->GetDesc(&desc))) return -1;
    TRect r;
    if (!PlateCutRect(data->FPlateFrameBound, int32_t(desc.Width), int32_t(desc.Height), r)) return -1;
    const auto w = uint32_t(r.right - r.left), h = uint32_t(r.bottom - r.top);
    // Either way the new surface has the source's format and the cut's size, so the copy below
    // neither converts nor scales.
    const HRESULT made = desc.Format == D3DFMT_X8R8G8B8
                             ? DirectXResourceMgr->CreateRenderTarget(ADirectX, w, h, desc.Format, D3DMULTISAMPLE_NONE,
                                                                      0, FALSE, id)
                             : DirectXResourceMgr->CreateSurface(ADirectX, w, h, desc.Format, D3DPOOL_DEFAULT, id);
    // An ID may have been given out even though the call failed, so it is handed back before
    // leaving.
    if (FAILED(made) || id < 0) {
      DirectXResourceMgr->DeleteSurface(id);
      return -1;
    }
    const PZRDirectXSurface target = DirectXResourceMgr->GetSurface(id);
    if (!target || !target->Surface ||
        FAILED(ADirectX->StretchRectToSurface(target->Surface.Get(), AInfo.GetSourceSurface(), &r, nullptr,
                                              D3DTEXF_LINEAR))) {
      DirectXResourceMgr->DeleteSurface(id);
      return -1;
    }
    AImageAspect = double(h) / double(w);
    return id;
  } catch (...) {
    // An exception may come before or after the surface was made; only a valid ID is deleted. No
    // exception leaves this function.
    if (id >= 0) DirectXResourceMgr->DeleteSurface(id);
    LogCurrentException();
    return -1;
  }
}

namespace {

// RenderPlateMasks reads the two mask options; coShowAdvancedInfo is not among those
// UpdateDrawStates copies to the record.
constexpr TZRClassicSettingRow kPlateSettings[] = {
    {"ShowMask", coShowMask, false, false, false, "Show Mask", 1},
    {"ShowAdvancedInfo", coShowAdvancedInfo, false, false, false, "Extended OSD", 0},
    {"ShowPreFilterMask", coShowPreFilterMask, false, false, false, "Show PreFilter Mask", 2},
};

} // namespace

// The address of this object is the kind's identity: PlateRecogDataOf compares pointers, so a copy
// of it would not be recognised.
const TZRClassicKind ClassicPlateRecogKind{
    .Name = "AlarmDetectorLicensePlateRecognition",
    .InfoClass = "TZRPlateRecogInfo",
    .InterfaceID = IID_IZRPlateRecogInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRPlateRecogInfo>,
    .ReadData = &ReadPlateData,
    .Render = &RenderPlateMasks,
    .Settings = kPlateSettings,
    .SupportKorviZoom = true,
    .CreateDisplayDetector = &CreateDisplayDetectorOf<TZRLPRDisplayDetector>,
};

// The index is ignored. The figure stays owned by the record's data, so the pointer must not
// outlive it.
TZRFigure *TZRPlateRecogInfo::GetKorviFigureByIndex(int32_t) {
  // The data always holds exactly the one figure.
  return Data().Figures().front().get();
}

int32_t TZRPlateRecogInfo::CreatePlateSurface(TZRDirectX *ADirectX, double &AImageAspect) {
  // The leading :: is needed, as the member of the same name hides the free function here.
  return ::CreatePlateSurface(*this, ADirectX, AImageAspect);
}

void TZRPlateRecogInfo::UpdateDrawStates(TZRBaseDisplayDetectorSettings *ASettings) {
  const TZRClassicSettings *settings = ClassicSettingsOf(ClassicPlateRecogKind, ASettings);
  // Without settings of this kind both masks are switched off, rather than left as an earlier call
  // set them.
  SetOption(coShowMask, settings && settings->Value(coShowMask));
  SetOption(coShowPreFilterMask, settings && settings->Value(coShowPreFilterMask));
}

TZRPlateRecogInfoData *PlateRecogDataOf(IZRMotionInfo *AInfo) {
  TZRClassicInfo *info = ClassicInfoOf(AInfo);
  // The kind is checked before the data is cast to the plate type; any other kind gives nil, which
  // callers have to expect. The data still belongs to the record.
  return info && &info->Kind() == &ClassicPlateRecogKind ? &info->DataAs<TZRPlateRecogInfoData>() : nullptr;
}
