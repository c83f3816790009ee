// The classic motion detector ("AlarmDetectorMotion"): a small map with one byte per picture block, not 0 where
// the block moves. The info keeps the map; its display detector turns it into a texture each frame and
// stretches it over the panel with the picture's zoom, so moving blocks light up. Both answer the "Draw
// Motioninfos" feature. A row of the classic table (ClassicKinds.h) with a display detector of its own.
#pragma once
#include <cstdint>

#include "analytics/classic/ClassicKinds.h"
#include "video/ZRImage.h"

constexpr TGUID IID_IZRBlockMotionInfo = TGUID::Parse("{F44CD96D-E23D-4466-B651-F7634BE4C69B}");

// The colour written for a moving block.
constexpr uint32_t ZRMotionInfoColor = 0xAAAA00FF;
// Maps wider or higher than this are not turned into textures.
constexpr int32_t ZRMaxBlockMapSize = 4096;

class TZRBlockMotionInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  // 0 without a map.
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  // The share of map bytes that are not 0; 0 without a map or pixels.
  float GetDetectRatio() const;
  // Level 0 of ATarget (32-bit texels): AMotionInfoColor where the map byte is not 0, else 0. Nothing without a
  // map, for a texture smaller than the map or of another format than A8R8G8B8 and X8R8G8B8, or when the lock
  // fails.
  void DrawToTexture(IDirect3DTexture9 *ATarget, uint32_t AMotionInfoColor) const;

  // The map: an 8-bit grey picture within ZRMaxBlockMapSize; any other stored picture counts as none.
  ZRPtr<IZRImage> FData;
};

// The block map's interface; the info is drawn only through its display detector.
class IZRBlockMotionInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRBlockMotionInfo;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  virtual float GetDetectRatio() = 0;
  virtual void DrawToTexture(IDirect3DTexture9 *ATarget, uint32_t AMotionInfoColor) = 0;
};

class TZRBlockMotionInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRBlockMotionInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  int32_t GetWidth() override { return DataAs<TZRBlockMotionInfoData>().GetWidth(); }
  int32_t GetHeight() override { return DataAs<TZRBlockMotionInfoData>().GetHeight(); }
  float GetDetectRatio() override { return DataAs<TZRBlockMotionInfoData>().GetDetectRatio(); }
  void DrawToTexture(IDirect3DTexture9 *ATarget, uint32_t AMotionInfoColor) override {
    DataAs<TZRBlockMotionInfoData>().DrawToTexture(ATarget, AMotionInfoColor);
  }
};

// A motion-detector configuration whose masks are polygons, turned into one whose masks are block bitmaps:
// "Config" keeps "ImageScaledown", "ShutdownAtLowBrightness" and the map size "InnerCFG"."Data" "Width" and
// "Height"; each mask keeps its two thresholds and gets "Mask", the stored form of an 8-bit grey picture of that
// size holding 1 inside the mask's "Areas" (everywhere when it has none) and 0 outside. The source is only read.
// A size outside 1..ZRMaxBlockMapSize gives the masks no bitmap. Registered as the converter of the block
// motion detector's configurations.
ZRPtr<IZRData> ConvertMotionDetectorConfig(const ZRPtr<IZRData> &ASource);

class TZRBlockMotionDisplayDetector : public TZRBaseDisplayDetector {
public:
  TZRBlockMotionDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                int32_t ASourceSurface, TZRDirectX *ADirectX);
  ~TZRBlockMotionDisplayDetector() override;
  using TZRBaseDisplayDetector::Draw;
  // The map's texture over the panel, with the zoom's texture coordinates; blending one and inverse source
  // alpha. Nothing while "Draw Motioninfos" is off.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // Keeps the info; with "Draw Motioninfos" the texture is made anew from its map, without it the texture
  // goes.
  void UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) override;
  int32_t MotionInfoTextureID() const { return FMotionInfoTextureID; }

private:
  void ReCreateTexture(int32_t AWidth, int32_t AHeight);
  int32_t FMotionInfoTextureID = -1;
};
