// Privacy masks: image areas a camera's configuration hides. The record ("AlarmDetectorPrivacyMask") lists zones,
// each a list of polygons in virtual source-image coordinates. The info covers them on the panel with the
// device's "Privacy Zone" texture; the user cannot switch it off, and it follows the picture's rotation (the
// source frame's pending rotation is applied once, at the first draw of any kind). The same zones can be blanked
// straight into a 32-bit picture of the panel's size or into a 4:2:0 frame through the scan-line fill.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "analytics/classic/ClassicKinds.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "video/ZRImage.h"

struct AVFrame;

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
  // once. When the turn of the picture shown is known (SetShownTurn), the zones take that turn instead: not
  // every decoder turns every picture (none of the maker's turns a half turn), and a zone must lie on what it
  // hides as the picture shows it.
  void RotateMasks(const TZRMotionInfoRenderingData *ARenderData);
  // The turn the picture under the zones really has (its decoder's rotation tag).
  void SetShownTurn(TZRRotationType ATurn) { FShownTurn = ATurn; }

  // The zones textured over the panel with the info's alpha (AAlpha 0..1).
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, double AAlpha);
  // Blanks every polygon of more than two points in AImage, a picture of the panel's size (4 bytes a pixel).
  void DrawToRGBRCImage(IZRImage *AImage, const TZRMotionInfoRenderingData &ARenderData);
  // Blanks every polygon of more than two points in a 4:2:0 frame, mapped to the frame's width.
  void DrawToYUV420Frame(AVFrame *AFrame);

private:
  std::vector<TZRMask> FZones;
  TZRRotationType FRotateType = rt0;
  int32_t FRotatedWidth = 0;
  int32_t FRotatedHeight = 0;
  std::optional<TZRRotationType> FShownTurn;
};

extern const TZRClassicKind ClassicPrivacyMasksKind;
// The privacy-mask data of an info of that row; nil for any other info.
TZRPrivacyMasksInfoData *PrivacyMasksDataOf(IZRMotionInfo *AInfo);
