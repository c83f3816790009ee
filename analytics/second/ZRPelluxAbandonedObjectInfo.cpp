/*
 * Turns a record into areas and objects, then draws them. The kind at the end joins the steps:
 * ReadAbandoned builds the data, and DrawAbandoned and AbandonedMaskBound ask the info for that
 * same type, so the three must change together. Object colours are worked out while reading, not
 * while drawing.
 */
#include "analytics/second/ZRPelluxAbandonedObjectInfo.h"

#include <algorithm>

#include "analytics/second/SecondRows.h"

TZRAbandonedObjectData::TZRAbandonedObjectData(const ZRPtr<IZRData> &AData) {
  // A null item keeps the defaults, ID 0, an empty rectangle and colour 0, and still takes its
  // place in the list.
  if (!AData) return;
  FRect = ReadRectFromData(AData->ReadZRData("Rect"));
  FID = AData->ReadInt64("Id", 0);
  FAlarmPercent = AData->ReadDouble("AlarmPercent ", 0);
  // At 50 percent the mix gives alpha 112, red 128, green 100 and blue 0, that is 0x70806400.
  FColor = PelluxAlarmARGB(FAlarmPercent);
}

TZRAbandonedObjectInfoData::TZRAbandonedObjectInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName),
      FMask(ReadInt16MaskFromData(AContext.Data->ReadZRData("Masks"))),
      FDetectPercent(AContext.Data->ReadDouble("DetectPercent", 0)) {
  // Each object is marked on every frame: a record reads as many as a record's figures, so that one bringing
  // thousands cannot make the frame's work grow with it.
  const ZRPtr<IZRData> objects = AContext.Data->ReadZRData("AbandonedObjects");
  const int32_t n = std::min(objects->GetCount(), ZRMaxFiguresPerRecord);
  // A negative count would become a huge size_t here; the loop below simply does not run for it.
  FAbandonedObjects.reserve(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i)
    FAbandonedObjects.emplace_back(objects->ReadZRData(i));
}

namespace {

constexpr int32_t kCornerWidth = 2;

std::unique_ptr<TZRPelluxMotionInfoData> ReadAbandoned(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRAbandonedObjectInfoData>(AContext);
}

void DrawAbandoned(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  // The corner marks hang on this option too, not just the areas.
  if (!AInfo.Option(soShowMask)) return;
  const auto &data = AInfo.DataAs<TZRAbandonedObjectInfoData>();
  TZRInfoDrawScope scope(ADirectX);
  TZRPanelPaper paper(ADirectX, ARenderData);
  AddAlarmAreas(data.FMask, data, ARenderData, ADirectX, paper.Get());
  // Painted before the corners, so that the marks lie over the areas.
  paper.Paint();
  for (const TZRAbandonedObjectData &object : data.FAbandonedObjects)
    RenderRectCorners(ADirectX, TZRDXRect(VirtualRectToScreen(object.FRect, ARenderData)), object.FColor, kCornerWidth);
}

TZRDXRect AbandonedMaskBound(TZRSecondInfo &AInfo) {
  return GetMaskAreasBound(AInfo.DataAs<TZRAbandonedObjectInfoData>().FMask);
}

constexpr TZRSecondSettingRow kAbandonedSettings[] = {
    {"ShowMask", soShowMask, false, false, SShowMasks, 1},
};

} // namespace

const TZRSecondKind SecondAbandonedObjectKind{
    .Name = "AlarmDetectorAbandonedObjectv20",
    .InfoClass = "TZRPelluxAbandonedObjectInfo",
    .InterfaceID = IID_IZRPelluxAbandonedObjectInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbMotion,
    .ReadData = &ReadAbandoned,
    .Draw = &DrawAbandoned,
    .Settings = kAbandonedSettings,
    .MaskBound = &AbandonedMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRPelluxAbandonedObjectInfo>,
};
