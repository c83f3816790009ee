// The version-2.0 motion detector ("AlarmDetectorMotionv20"): per motion record a motion map (one byte per
// pixel, 1 for a moving pixel) and the record's detection areas. Its detector draws the maps as a translucent
// red layer clipped to the areas; the info outlines the areas on request ("Show Masks").
//
// The detector composes the layer on the processor into the per-adapter pooled texture ("SimpleMotion" and
// the adapter number; every detector of the adapter counts as a user of that pool, so closing one codec
// instance leaves it to the others): record by record, a texel is motion red where the record's map has a 1
// and the texel's centre lies inside one of the areas of the records so far (a record without areas adds
// the whole mask), then the texture is drawn over the panel.
//
// The maps and the "Resolution" they share come from outside: a size outside 1..MaxSecondTextureSize gives
// no maps, and a map is read only within its own rows and columns.
#pragma once
#include <vector>

#include "analytics/second/SecondKinds.h"
#include "video/ZRImage.h"

constexpr TGUID IID_IZRSimpleMotionInfo = TGUID::Parse("{20900077-9802-4940-83AA-6460C73085F2}");
constexpr uint32_t ZRMotionPixelColor = 0xAAFF0000;

struct TZRSimpleMotionMask {
  TZRMask FMask;
  ZRPtr<IZRImage> FImage; // nil when the record has none
  double FAlarmPercent = 0;
  double FDetectPercent = 0;
};

class TZRSimpleMotionInfoData : public TZRPelluxMotionInfoData {
public:
  explicit TZRSimpleMotionInfoData(const TZRSecondReadContext &AContext);
  int32_t GetMaskCount() const { return int32_t(FData.size()); }
  int32_t GetMaskWidth() const { return FMaskWidth; }
  int32_t GetMaskHeight() const { return FMaskHeight; }
  // 0 outside 0..count-1.
  float GetDetectRatio(int32_t AMaskIndex) const;
  // The whole motion layer into AMaskWidth x AMaskHeight A8R8G8B8 texels in rows of APitch bytes.
  void ComposeMotionLayer(uint8_t *ABits, int32_t APitch) const;
  // The texels of record AIndex's map in rows of APitch bytes (AMaskWidth x AMaskHeight, A8R8G8B8):
  // ZRMotionPixelColor where the map has a 1, else 0; texels past the map's own size stay 0.
  void FillMotionTexels(int32_t AIndex, uint8_t *ABits, int32_t APitch) const;

  std::vector<TZRSimpleMotionMask> FData;
  TZRRotationType FRotateType = rt0;
  int32_t FMaskWidth = 0;
  int32_t FMaskHeight = 0;
};

// Draws the motion layer (while "Show Motion Infos" is on), then the OSD and the info as every version-2.0
// detector does. With the layer on and nothing to show (no records, or "Draw Motioninfos" off) nothing at all
// is drawn for the detector in that frame.
class TZRSimpleMotionDisplayDetector : public TZRSecondDisplayDetector {
public:
  TZRSimpleMotionDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                 int32_t ASourceSurface, TZRDirectX *ADirectX);
  using TZRSecondDisplayDetector::Draw;
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  const std::string &PoolName() const { return FPoolUse.Name(); }

private:
  bool FShowMotioninfo = true;
  TZRTexturePoolUse FPoolUse;
};
