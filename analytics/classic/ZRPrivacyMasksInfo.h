// Privacy masks: image areas a camera's configuration hides. The record ("AlarmDetectorPrivacyMask") lists zones,
// each a list of polygons in virtual source-image coordinates. The info covers them on the panel with the
// device's "Privacy Zone" texture; the user cannot switch it off, and it follows the picture's rotation (the
// source frame's pending rotation is applied once, at the first draw of any kind). The same zones can be blanked
// straight into a 32-bit picture of the panel's size or into a 4:2:0 frame through the scan-line fill, and
// into a copy of the decoded picture's surface, so that no picture copied from the frame shows what they hide.
//
// Privacy fails closed: a record whose zones cannot be read whole (a part that is not what the format says, or
// more than ZRMaxPrivacyPoints points in all) is never drawn narrowed: its info covers the whole picture
// (CoversWholePicture), on the panel and in every picture target.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analytics/classic/ClassicKinds.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "video/ZRImage.h"

struct AVFrame;
struct IDirect3DSurface9;

// Points that the zones of one privacy record may hold together; a record with more covers the whole picture.
inline constexpr int32_t ZRMaxPrivacyPoints = ZRMaxMetadataPoints;
// What the zones of one record may cost a draw on the panel (MaskWholeWork), in panels of pixels, and how many
// polygons they may have: zones that ask for more are not drawn one by one but as one cover over the whole
// picture, which hides all they would and costs one polygon. A camera's zones lie over a few parts of its
// picture (a zone over all of it costs two panels); only a damaged or hostile record comes near the bound.
inline constexpr double ZRMaxPrivacyPanels = 16;
inline constexpr int32_t ZRMaxPrivacyPolygons = ZRMaxMaskPolygons;
// The record's class name without a version suffix.
inline constexpr const char *SPrivacyMaskClassName = "AlarmDetectorPrivacyMask";
class TBitmap;

// The info's interface GUID; the classic info answers it (with IZRClassicInfo).
constexpr TGUID IID_IZRPrivacyMasksInfo = TGUID::Parse("{C3F2171C-146F-475B-A0C2-8C1969620061}");

class TZRPrivacyMasksInfoData : public TZRClassicInfoData {
public:
  // The zones of the record's "Data" node, and the rotation of the source frame (an IZRVideoFrame; nil: none).
  TZRPrivacyMasksInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData,
                          const ZRPtr<IInterface> &ASourceVideoFrame);
  bool ContainDataToDraw() const override { return !FZones.empty() || FCoversWholePicture; }

  int32_t ZoneCount() const { return int32_t(FZones.size()); }
  // The record could not be read whole: the info stands for one zone over the whole picture (and has no
  // zones of its own).
  bool CoversWholePicture() const { return FCoversWholePicture; }
  const std::vector<TZRMask> &Zones() const { return FZones; }
  TZRRotationType PendingRotation() const { return FRotateType; }
  void UpdateRotationData(TZRRotationType ARotateType, int32_t ARotatedWidth, int32_t ARotatedHeight);
  // Takes the rendering data's rotation (when it asks for one other than the one the zones already took from a
  // rendering data), then turns the zones by the pending rotation, once. When the turn of the picture shown is known (SetShownTurn), the zones take that turn instead: not
  // every decoder turns every picture (none of the maker's turns a half turn), and a zone must lie on what it
  // hides as the picture shows it.
  void RotateMasks(const TZRMotionInfoRenderingData *ARenderData);
  // AZones turned as the pending rotation turns the zones on a picture of that size.
  void TurnZones(std::vector<TZRMask> &AZones, std::optional<TZRRotationType> AShownTurn, int32_t ARotatedWidth,
                 int32_t ARotatedHeight) const;
  // The turn the picture under the zones really has (its decoder's rotation tag).
  void SetShownTurn(TZRRotationType ATurn) { FShownTurn = ATurn; }

  // The zones textured over the panel, opaque whatever the info's alpha: a zone hides all of what it covers.
  // Zones whose drawing goes beyond ZRMaxPrivacyPanels or ZRMaxPrivacyPolygons on this panel draw the cover
  // over the whole panel instead (DrawPrivacyCover).
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
  // Blanks every polygon of more than two points in AImage, a picture of the panel's size (4 bytes a pixel).
  // A picture of another layout, which the zones cannot be blanked in, raises EArgumentException (with the
  // info unchanged) when there is something to blank: it must not go on as if it were blanked.
  void DrawToRGBRCImage(IZRImage *AImage, const TZRMotionInfoRenderingData &ARenderData);
  // The same into a bitmap of the panel's size, as a GDI polygon of black pen and brush (even-odd) fills it;
  // a bitmap of another depth than 32 bits is drawn through a 32-bit copy and keeps its depth.
  void DrawGDI(TBitmap &ABitmap, const TZRMotionInfoRenderingData &ARenderData);
  // Blanks every polygon of more than two points in a 4:2:0 frame, mapped to the frame's width; a frame of
  // another format raises EArgumentException as a picture of another layout does above.
  void DrawToYUV420Frame(AVFrame *AFrame);
  // Blanks the zones in a lockable surface that holds the frame's decoded picture (virtual points mapped to
  // its width, as the plate cut-outs map their rectangles), or all of it when the record covers the whole
  // picture. The zones are taken as the panel draws them (no pending rotation is applied here). False when
  // the surface could not be written: the caller must not hand the copy out.
  // AShownTurn is the turn the decoder gave that picture, when known.
  bool BlankInSurface(IDirect3DSurface9 *ASurface, std::optional<TZRRotationType> AShownTurn = std::nullopt) const;

private:
  // Whether a picture target has anything to blank: the whole picture, or a polygon of more than two points.
  bool HasSomethingToBlank() const;
  // Turns the zones for a draw (RotateMasks with ARenderData, nil: the pending turn only), then runs ADraw over
  // them. A draw that raises part way leaves the zones and their pending turn as they were: no failed draw
  // takes the turn, and the next one does.
  void DrawTurned(const TZRMotionInfoRenderingData *ARenderData, const std::function<void()> &ADraw);
  // The zones as they are now, on the panel and into a GDI bitmap.
  void DrawZones(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
  void DrawGDIZones(TBitmap &ABitmap, const TZRMotionInfoRenderingData &ARenderData);

  std::vector<TZRMask> FZones;
  bool FCoversWholePicture = false;
  TZRRotationType FRotateType = rt0;
  int32_t FRotatedWidth = 0;
  int32_t FRotatedHeight = 0;
  std::optional<TZRRotationType> FShownTurn;
  // The last turn a rendering data asked for and the zones took, with the picture size it was taken for.
  struct TTurnRequest {
    TZRRotationType Type;
    int32_t Width, Height;
    bool operator==(const TTurnRequest &) const = default;
  };
  std::optional<TTurnRequest> FTurnTaken;
  // The turn a rendering data asks for, with the picture size it is for.
  static TTurnRequest TurnRequestOf(const TZRMotionInfoRenderingData &ARenderData);
};

// Blanks the whole of a lockable picture surface (FillPolygonsInSurface); false when it could not be written.
bool BlankWholeSurface(IDirect3DSurface9 *ASurface);

// The privacy texture over the whole panel, as one zone covering the picture (blending off, the zones'
// colours): what a frame shows whose privacy record cannot be drawn.
void DrawPrivacyCover(TZRDirectX *ADirectX, const TZRDXRect &APanel);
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
