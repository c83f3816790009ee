// Privacy masks: image areas a camera's configuration hides. The record ("AlarmDetectorPrivacyMask") lists zones,
// each a list of polygons in virtual source-image coordinates. The info covers them on the panel with the
// device's "Privacy Zone" texture; the user cannot switch it off, and it follows the picture's rotation (the
// source frame's pending rotation is applied once, at the first draw of any kind). The same zones can be blanked
// straight into a 32-bit picture of the panel's size or into a 4:2:0 frame through the scan-line fill.
#pragma once
#include <cstdint>
#include <vector>

#include "analytics/classic/ClassicKinds.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "video/ZRImage.h"

struct AVFrame;
class TBitmap;

// The info's interface GUID; the classic info answers it (with IZRClassicInfo).
constexpr TGUID IID_IZRPrivacyMasksInfo = TGUID::Parse("{C3F2171C-146F-475B-A0C2-8C1969620061}");

class TZRPrivacyMasksInfoData : public TZRClassicInfoData {
public:
  // The zones of the record's "Data" node, and the rotation of the source frame (an IZRVideoFrame; nil: none).
  TZRPrivacyMasksInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData,
                          const ZRPtr<IInterface> &ASourceVideoFrame);
  bool ContainDataToDraw() const override { return !FZones.empty(); }

  int32_t ZoneCount() const { return int32_t(FZones.size()); }
  const std::vector<TZRMask> &Zones() const { return FZones; }
  TZRRotationType PendingRotation() const { return FRotateType; }
  void UpdateRotationData(TZRRotationType ARotateType, int32_t ARotatedWidth, int32_t ARotatedHeight);
  // Takes the rendering data's rotation (when it asks for one), then turns the zones by the pending rotation,
  // once.
  void RotateMasks(const TZRMotionInfoRenderingData *ARenderData);

  // The zones textured over the panel with the info's alpha (AAlpha 0..1).
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, double AAlpha);
  // Blanks every polygon of more than two points in AImage, a picture of the panel's size (4 bytes a pixel).
  void DrawToRGBRCImage(IZRImage *AImage, const TZRMotionInfoRenderingData &ARenderData);
  // The same into a bitmap of the panel's size, as a GDI polygon of black pen and brush (even-odd) fills it;
  // a bitmap of another depth than 32 bits is drawn through a 32-bit copy and keeps its depth.
  void DrawGDI(TBitmap &ABitmap, const TZRMotionInfoRenderingData &ARenderData);
  // Blanks every polygon of more than two points in a 4:2:0 frame, mapped to the frame's width.
  void DrawToYUV420Frame(AVFrame *AFrame);

private:
  std::vector<TZRMask> FZones;
  TZRRotationType FRotateType = rt0;
  int32_t FRotatedWidth = 0;
  int32_t FRotatedHeight = 0;
};

// Draw is IZRMotionInfo's; the three picture targets are offered to hosts that blank pictures themselves.
class IZRPrivacyMasksInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRPrivacyMasksInfo;
  virtual int32_t ZoneCount() = 0;
  virtual void DrawGDI(TBitmap &ABitmap, const TZRMotionInfoRenderingData &ARenderData) = 0;
  virtual void DrawToRGBRCImage(IZRImage *AImage, const TZRMotionInfoRenderingData &ARenderData) = 0;
  virtual void DrawToYUV420Frame(AVFrame *AFrame) = 0;
};

class TZRPrivacyMasksInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRPrivacyMasksInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  int32_t ZoneCount() override { return Data().ZoneCount(); }
  void DrawGDI(TBitmap &ABitmap, const TZRMotionInfoRenderingData &ARenderData) override {
    Data().DrawGDI(ABitmap, ARenderData);
  }
  void DrawToRGBRCImage(IZRImage *AImage, const TZRMotionInfoRenderingData &ARenderData) override {
    Data().DrawToRGBRCImage(AImage, ARenderData);
  }
  void DrawToYUV420Frame(AVFrame *AFrame) override { Data().DrawToYUV420Frame(AFrame); }

private:
  TZRPrivacyMasksInfoData &Data() { return DataAs<TZRPrivacyMasksInfoData>(); }
};

extern const TZRClassicKind ClassicPrivacyMasksKind;
// The privacy-mask data of an info of that row; nil for any other info.
TZRPrivacyMasksInfoData *PrivacyMasksDataOf(IZRMotionInfo *AInfo);
