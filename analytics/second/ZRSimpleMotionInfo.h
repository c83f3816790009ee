// The version-2.0 motion detector ("AlarmDetectorMotionv20"): per motion record a motion map (one byte per
// pixel, 1 for a moving pixel) and the record's detection areas. Its detector draws the maps as a translucent
// red layer clipped to the areas; the info outlines the areas on request ("Show Masks"), or, inverted, darkens
// everything outside them.
//
// The layer is composed on the device, in a render-target texture of the maps' size that the display detector
// owns: record by record, the record's map goes into the per-adapter pooled texture ("SimpleMotion" and the
// adapter number; every detector of the adapter counts as a user of that pool, so closing one codec instance
// leaves it to the others), which is then stencilled through the areas of the records so far (a record
// without areas adds the whole mask) and blended over the layer, so a texel that several passes reach takes
// each of them. The layer texture is then drawn over the panel.
//
// The maps and the "Resolution" they share come from outside: a size outside 1..MaxSecondTextureSize gives
// no maps, and a map is read only within its own rows and columns; a frame reads at most ZRMaxMotionRecords
// records. Every area gathered is a pass over its box of the layer for each later record, so a frame's layer has
// a bound on its passes (weighed by the layer's size) four times what ordinary frames take, past which the
// remaining records are left out, with one debug line.
#pragma once
#include <array>
#include <vector>

#include "analytics/second/SecondKinds.h"
#include "analytics/second/ZRSharedTexturePools.h"
#include "video/ZRImage.h"

constexpr TGUID IID_IZRSimpleMotionInfo = TGUID::Parse("{20900077-9802-4940-83AA-6460C73085F2}");
constexpr uint32_t ZRMotionPixelColor = 0xAAFF0000;
// An ordinary heavy frame brings this many motion records; a frame reads at most four times as many (each read
// record costs its map's decoding, each drawn one a fill of the layer texture), the rest are left unread.
constexpr int32_t ZRMotionRecordsOrdinary = 6;
constexpr int32_t ZRMaxMotionRecords = 4 * ZRMotionRecordsOrdinary;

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
  // The motion layer into the render-target texture ATarget (the maps' size): cleared, then every record's
  // map through the areas so far. AMotionInfoColor is accepted and not used: moving pixels are
  // ZRMotionPixelColor.
  void DrawToTexture(TZRDirectX *ADirectX, int32_t ATarget, uint32_t AMotionInfoColor) const;
  // The texels of record AIndex's map in rows of APitch bytes (AMaskWidth x AMaskHeight, A8R8G8B8):
  // ZRMotionPixelColor where the map has a 1, else 0; texels past the map's own size stay 0.
  void FillMotionTexels(int32_t AIndex, uint8_t *ABits, int32_t APitch) const;

  std::vector<TZRSimpleMotionMask> FData;
  TZRRotationType FRotateType = rt0;
  int32_t FMaskWidth = 0;
  int32_t FMaskHeight = 0;
  // The mask in texels, for a record without areas.
  std::array<TPoint, 4> FScreenPoly{};
};

// The simple-motion interface; Draw is IZRMotionInfo's.
class IZRSimpleMotionInfo : public virtual IZRPelluxMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRSimpleMotionInfo;
  virtual int32_t GetMaskCount() = 0;
  virtual int32_t GetMaskWidth() = 0;
  virtual int32_t GetMaskHeight() = 0;
  virtual float GetDetectRatio(int32_t AMaskIndex) = 0;
  // The areas shown, inverted: everything outside them darkened.
  virtual void ShowInverted() = 0;
  virtual void DrawToTexture(TZRDirectX *ADirectX, int32_t ATarget, uint32_t AMotionInfoColor) = 0;
};

class TZRSimpleMotionInfo : public TZRSecondInfoOf<TZRSecondInfo, IZRSimpleMotionInfo> {
public:
  using TZRSecondInfoOf::TZRSecondInfoOf;
  int32_t GetMaskCount() override { return Data().GetMaskCount(); }
  int32_t GetMaskWidth() override { return Data().GetMaskWidth(); }
  int32_t GetMaskHeight() override { return Data().GetMaskHeight(); }
  float GetDetectRatio(int32_t AMaskIndex) override { return Data().GetDetectRatio(AMaskIndex); }
  void ShowInverted() override {
    SetOption(soShowMask, true);
    FInvertMode = true;
  }
  void DrawToTexture(TZRDirectX *ADirectX, int32_t ATarget, uint32_t AMotionInfoColor) override {
    Data().DrawToTexture(ADirectX, ATarget, AMotionInfoColor);
  }
  bool InvertMode() const { return FInvertMode; }

private:
  const TZRSimpleMotionInfoData &Data() { return DataAs<TZRSimpleMotionInfoData>(); }
  bool FInvertMode = false;
};

// Draws the motion layer (while "Show Motion Infos" is on), then the OSD and the info as every version-2.0
// detector does. With the layer on and nothing to show (no records, or "Draw Motioninfos" off) nothing at all
// is drawn for the detector in that frame. In invert mode the info shows its areas inverted instead.
class TZRSimpleMotionDisplayDetector : public TZRSecondDisplayDetector {
public:
  TZRSimpleMotionDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                 int32_t ASourceSurface, TZRDirectX *ADirectX);
  // Deletes the layer texture.
  ~TZRSimpleMotionDisplayDetector() override;
  using TZRSecondDisplayDetector::Draw;
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // A render-target texture of AWidth x AHeight with its depth-stencil surface, made anew when the size
  // changes; -1 when it cannot be made (then the next call tries again, whatever the size).
  void PrepareMotionInfoTexture(int32_t AWidth, int32_t AHeight);
  // Nothing in the system calls it; a host may.
  void SetInvertMode(bool AValue) { FInvertMode = AValue; }
  int32_t MotionInfoTextureID() const { return FMotionInfoTextureID; }
  const std::string &PoolName() const { return FPoolUse.Name(); }

private:
  void DeleteMotionTexture();
  bool FInvertMode = false;
  TSize FSurfaceSize{-1, -1};
  bool FShowMotioninfo = true;
  int32_t FMotionInfoTextureID = -1;
  TZRTexturePoolUse FPoolUse;
};
