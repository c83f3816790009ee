/*
 * Turns a face-tracker record into face figures and draws them, with a label under the face and an
 * optional arrow for the head's rotation. ClassicFaceTrackerKind ties the parts together: its
 * ReadData builds the data object, its Render draws the on-screen text and the faces, and its
 * CreateDisplayDetector makes the display detector. The detector's UpDate matches a new info's
 * faces by track ID to paths it keeps between frames and keeps the gender and age statistics. Its
 * Draw lays down the paths first, then hands settings and customisation to the info and lets it
 * draw the faces above them. Customisation has to reach a face after it is loaded, because loading
 * switches it off again.
 */
#include "analytics/classic/ZRFaceTrackerInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analytics/classic/ClassicRows.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "lists/ZRList.h"
#include "platform/win/Gdi.h"

namespace {

constexpr float kLabelPadding = 10;    // added to the measured text width
constexpr float kTextInset = 5;        // the text origin's distance from the box's first end
constexpr float kArrowLength = 25;
constexpr float kArrowWidth = 4;
constexpr float kHeadScale = 0.15f;    // the customised head quadrilateral's widening

// Genders with a statistics entry and a colour of their own.
bool IsGender(int32_t AGender) { return AGender >= QFT_GENDER_UNIDENTIFIED && AGender <= QFT_GENDER_FEMALE; }

// The entry of a customisation list chosen by a track ID; nil when the list has none (empty, or a negative ID).
template <class T> const T *EntryByID(const std::vector<T> &AList, int64_t AID) {
  // The remainder maps an ID of any size into the list, so a track keeps its entry from frame to
  // frame: with 3 entries, ID 7 gives entry 1. An empty list would mean a division by zero, and a
  // negative remainder would turn into a huge index in the cast.
  if (AList.empty() || AID < 0) return nullptr;
  return &AList[size_t(AID % int64_t(AList.size()))];
}

std::unique_ptr<TZRClassicInfoData> ReadFaceData(const TZRClassicReadContext &AContext) {
  return std::make_unique<TZRFaceTrackerInfoData>(AContext.Kind, AContext.Data);
}

// The on-screen text does not depend on FMaskOnly; a mask-only pass leaves out just the faces.
void RenderFaces(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  auto &data = AInfo.DataAs<TZRFaceTrackerInfoData>();
  TZRInfoDrawScope scope(ADirectX);
  if (AInfo.Option(coShowOSD)) DrawPanelText(ADirectX, ARenderData, data.FOSD);
  if (!ARenderData.FMaskOnly) AInfo.DrawMatchedFigures(ADirectX, ARenderData);
}

// The device's text sprite, begun for a label and ended when the label is done, also when a step raises. The
// sprite is shared by every text of the device, so it goes back to the identity transform as it ends.
class TLabelSprite {
public:
  // Without a text sprite the object does nothing at either end, and Get returns nil, which
  // callers have to test.
  explicit TLabelSprite(TZRDirectX &ADevice) : FDevice(ADevice), FSprite(ADevice.TextSprite()) {
    if (FSprite) FSprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE);
  }
  ~TLabelSprite() {
    if (!FSprite) return;
    FSprite->SetTransform(&FDevice.IdMatrix());
    FSprite->End();
  }
  // A copy would end the same sprite a second time.
  TLabelSprite(const TLabelSprite &) = delete;
  TLabelSprite &operator=(const TLabelSprite &) = delete;
  ID3DXSprite *Get() const { return FSprite; }

private:
  TZRDirectX &FDevice;
  ID3DXSprite *FSprite;
};

// Alpha blending on for a step, off afterwards also when the step raises.
template <class F> void Blended(TZRDirectX *ADirectX, F AStep) {
  // The device keeps this state between draw calls, so leaving it on after an exception would
  // change how later shapes are drawn.
  ADirectX->SetAlphaBlend(true);
  try {
    AStep();
  } catch (...) {
    ADirectX->SetAlphaBlend(false);
    throw;
  }
  ADirectX->SetAlphaBlend(false);
}

} // namespace

// ---- Geometry and texts -----------------------------------------------------------------------------------------

TZRFaceLabelPlace FaceLabelPlace(const D3DXVECTOR2 &AQ3, const D3DXVECTOR2 &AQ4, float AWidth, float AHeight) {
  // Example: the edge from (100,50) to (0,50) with a 40 x 20 text gives u = (-1,0) along the edge,
  // n = (0,1) away from the face and the middle (50,50). The box is then (30,50), (70,50),
  // (70,70), (30,70), the text origin (35,50) and the arrow start (50,70). As both u and n come
  // from the edge, the whole label turns with the face.
  TZRFaceLabelPlace place;
  const D3DXVECTOR2 e(AQ4.x - AQ3.x, AQ4.y - AQ3.y);
  const float length = std::sqrt(e.x * e.x + e.y * e.y);
  // A lower edge without length has no direction to hang a label from.
  if (!(length > 0) || !std::isfinite(length)) return place;
  const D3DXVECTOR2 u(e.x / length, e.y / length), n(e.y / length, -e.x / length);
  const D3DXVECTOR2 m(AQ3.x + e.x / 2, AQ3.y + e.y / 2);
  const D3DXVECTOR2 l1(m.x + u.x * AWidth / 2, m.y + u.y * AWidth / 2);
  const D3DXVECTOR2 l2(m.x - u.x * AWidth / 2, m.y - u.y * AWidth / 2);
  place.Box = {l1, l2, D3DXVECTOR2(l2.x + n.x * AHeight, l2.y + n.y * AHeight),
               D3DXVECTOR2(l1.x + n.x * AHeight, l1.y + n.y * AHeight)};
  place.TextOrigin = D3DXVECTOR2(l1.x - kTextInset * u.x, l1.y - kTextInset * u.y);
  place.Angle = AngleBetweenVectors(D3DXVECTOR2(0, -1), D3DXVECTOR2(-e.y, e.x), true);
  place.ArrowStart = D3DXVECTOR2(m.x + n.x * AHeight, m.y + n.y * AHeight);
  place.Valid = true;
  return place;
}

std::string FaceTimeText(int64_t AMilliseconds) {
  // A negative time shows as zero. Example: 125042 ms is 2 whole minutes, 5 seconds and 42 ms,
  // giving "02:05.042"; minutes do not wrap into hours, so 3600000 gives "60:00.000". The buffer
  // has room for the 15 minute digits of the largest 64-bit count.
  const int64_t t = std::max<int64_t>(AMilliseconds, 0);
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", static_cast<long long>(t / 60000),
                static_cast<long long>(t % 60000 / 1000), static_cast<long long>(t % 1000));
  return text;
}

// ---- Faces --------------------------------------------------------------------------------------------------------

void TZRFaceFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  // A nil node leaves the figure exactly as it was. Otherwise each field is written anew, so
  // nothing of an earlier record shows through.
  if (!AData) return;
  // The centre is a screen position that Draw works out; until the next drawing it stands at the
  // origin.
  FFaceCenter = D3DXVECTOR2(0, 0);
  // A missing or wrongly typed "Face" node is replaced by an empty one, so the loop needs no
  // special case and the four corners become (0,0).
  const ZRPtr<IZRData> corners = AData->Exists("Face") && AData->GetDataTypeByName("Face") == dtZRData
                                     ? AData->ReadZRData("Face")
                                     : NewZRData();
  for (size_t i = 0; i < FFacePoly.size(); ++i) {
    // The record counts its corners from 1, as X1/Y1 to X4/Y4.
    const std::string n = std::to_string(i + 1);
    FFacePoly[i] = TPoint{corners->ReadInteger("X" + n, 0), corners->ReadInteger("Y" + n, 0)};
  }
  FID = AData->ReadInteger("TrackID", 0);
  FAge = AData->ReadInteger("Age", 0);
  FAgeValid = ReadAgeGroup(FAge, AData, FAgeGroup);
  FRot = AData->ReadInteger("RotationDeg", 0);
  // The bounding rectangle is derived from the corners, so it has to follow the loop that reads
  // them.
  FRect = BoundingRect(std::vector<TPoint>(FFacePoly.begin(), FFacePoly.end()));
  // The value -1 stands for a missing gender. Indexing code has to go through IsGender first.
  FGender = AData->ReadEnum("Gender", EnumTypeInfo<TQFTGender>(), -1);
  FTracked = AData->ReadBoolean("Tracked", false);
  FIsFrontal = AData->ReadBoolean("IsFrontal", false);
  FTotalTime = AData->ReadInt64("TotalTime", 0);
  FFrontalTime = AData->ReadInt64("FrontalTime", 0);
  FGlassesPresent = AData->ReadEnum("GlassesPresent", EnumTypeInfo<TQFTGlassesPresent>(), -1);
  // Switches customisation off without emptying FCustomInfo; LabelText and Draw test this flag
  // before they look at the record.
  FIsCustomize = false;
}

void TZRFaceFigure::SetCustomizeInfo(const TZRFaceTrackerCustomizeInfo &ACustomInfo) {
  // Copied whole before it is taken: a copy that fails part way must not leave half of the lists.
  TZRFaceTrackerCustomizeInfo copy = ACustomInfo;
  // The move cannot raise, so after the copy above has succeeded the face is changed completely.
  TakeCustomizeInfo(std::move(copy));
}

void TZRFaceFigure::TakeCustomizeInfo(TZRFaceTrackerCustomizeInfo &&ACustomInfo) noexcept {
  FCustomInfo = std::move(ACustomInfo);
  FIsCustomize = true;
}

std::string TZRFaceFigure::LabelText() const {
  // Genders outside 0..2, -1 included, are folded into the one value 0xFF before GenderToText sees
  // them.
  std::string text = GenderToText(IsGender(FGender) ? TQFTGender(FGender) : TQFTGender(0xFF));
  const std::string range = std::to_string(FAgeGroup.Lo) + "-" + std::to_string(FAgeGroup.Hi);
  // The brackets appear only when something goes inside them. A frontal face aged 20 to 30 gives
  // "(", the frontal text and ", 20-30)"; without the frontal flag it is "(20-30)".
  if (FAgeValid || FIsFrontal) {
    text += "(";
    if (FIsFrontal) text += SQFTFrontal;
    if (FAgeValid) text += (FIsFrontal ? ", " : "") + range;
    text += ")";
  }
  if (HasRenderFigureOption(FRenderOptions, rfoAdvancedInfo))
    text += std::string("\n\r") + SQFTTotal + ": " + FaceTimeText(FTotalTime) + "\n\r" + SQFTFrontal + ": " +
            FaceTimeText(FFrontalTime);
  if (HasRenderFigureOption(FRenderOptions, rfoGlassTip) && FGlassesPresent == QFT_GLASS_PRESENT)
    text += std::string("\n\r") + SQFTGlasses + " " + SQFTYes;
  // A custom text replaces all that was built so far, the times and the glasses line included, and
  // gets the age range back unless HideAge is set. With an empty list or a negative track ID the
  // standard text stays.
  if (FIsCustomize)
    if (const std::string *custom = EntryByID(FCustomInfo.CustomTextList, FID)) {
      text = *custom;
      if (FAgeValid && !FCustomInfo.HideAge) text += " (" + range + ")";
    }
  return text;
}

void TZRFaceFigure::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  // Without a usable mapping to the screen the corners cannot be placed, so nothing is drawn and
  // FFaceCenter keeps its earlier value.
  if (!ADirectX || !ARenderData.CanMapToScreen()) return;
  std::array<D3DXVECTOR2, 4> p;
  D3DXVECTOR2 centre(0, 0);
  for (size_t i = 0; i < p.size(); ++i) {
    const TPoint s = VirtualPointToScreen(FFacePoly[i], ARenderData);
    p[i] = D3DXVECTOR2(float(s.x), float(s.y));
    // Each corner adds a quarter, which makes the centre the mean of the four mapped corners.
    centre.x += p[i].x / 4;
    centre.y += p[i].y / 4;
  }
  FFaceCenter = centre;
  const uint32_t fill = FGender == QFT_GENDER_MALE     ? ZRFaceMaleFill
                        : FGender == QFT_GENDER_FEMALE ? ZRFaceFemaleFill
                                                       : ZRFaceOtherFill;
  const uint32_t outline = FGender == QFT_GENDER_MALE     ? ZRFaceMaleOutline
                           : FGender == QFT_GENDER_FEMALE ? ZRFaceFemaleOutline
                                                          : ZRFaceOtherOutline;
  std::array<D3DXVECTOR2, 4> q = p;
  // Widens the face to take in the head, more upwards than downwards. Corners (100,100),
  // (200,100), (200,200), (100,200) give dx = dy = 15, so the sides move to 85 and 215, the top to
  // 55 and the bottom to 216.5. The label is hung from q, so it moves down with the widened lower
  // edge; FFaceCenter still comes from the unwidened corners.
  if (FIsCustomize && FCustomInfo.ScaleForHead) {
    const float dx = kHeadScale * (p[1].x - p[0].x), dy = kHeadScale * (p[3].y - p[0].y);
    q = {D3DXVECTOR2(p[0].x - dx, p[0].y - 3 * dy), D3DXVECTOR2(p[1].x + dx, p[1].y - 3 * dy),
         D3DXVECTOR2(p[2].x + dx, p[2].y + 1.1f * dy), D3DXVECTOR2(p[3].x - dx, p[3].y + 1.1f * dy)};
  }
  // The texture corners follow the order of q: top left, top right, bottom right, bottom left. The
  // label relies on the same order when it takes q[2] and q[3] as the lower edge.
  const D3DXVECTOR2 tex[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::array<TZRScreenVertex, 4> quad;
  for (size_t i = 0; i < quad.size(); ++i) quad[i] = MakeScreenVertex(q[i], tex[i], fill);
  const bool hidden = FIsCustomize && FCustomInfo.DoNotShowFace;
  Blended(ADirectX, [&] {
    if (hidden) return;
    const int32_t texture = !FIsCustomize                     ? -1
                            : FGender == QFT_GENDER_MALE       ? FCustomInfo.CustomMaleID
                            : FGender == QFT_GENDER_FEMALE     ? FCustomInfo.CustomFemaleID
                                                               : -1;
    // Only a customised male or female face goes through the textured path; other faces get the
    // plain fill and outline. The texture is unset again afterwards so that shapes drawn later do
    // not pick it up.
    if (FIsCustomize && (FGender == QFT_GENDER_MALE || FGender == QFT_GENDER_FEMALE)) {
      ADirectX->SetTexture(texture);
      ADirectX->RenderTexturedPolygon(quad, 0xFFFFFFFF);
      ADirectX->SetTexture(-1);
    } else {
      ADirectX->RenderPolygon(std::span<const TZRScreenVertex>(quad), outline, true);
    }
  });
  // A hidden face also loses its label and its arrow, but FFaceCenter has already been updated for
  // callers that ask for it.
  if (hidden) return;

  const std::string text = LabelText();
  const TZRDXRect measured = ADirectX->GetTextRect(text, ARenderData.FPanel, DT_CENTER | DT_BOTTOM);
  // The box grows with the text, the padding being added to the width alone. An invalid place ends
  // the drawing here, since the arrow starts from the label's lower edge.
  const TZRFaceLabelPlace place = FaceLabelPlace(q[2], q[3], measured.GetWidth() + kLabelPadding, measured.GetHeight());
  if (!place.Valid) return;
  uint32_t textColor = ZRTextColor, backColor = ZRTextBackColor;
  if (FIsCustomize) {
    const uint32_t *back = EntryByID(FCustomInfo.CustomBackColors, FID);
    // The text colours are indexed like the background colours; a shorter list has no entry there.
    const uint32_t *front = back ? EntryByID(FCustomInfo.CustomTextColors, FID) : nullptr;
    // With lists of different lengths the same ID would pick entries that do not belong together:
    // ID 5 takes entry 1 of four background colours but entry 2 of three text colours. Such lists
    // are therefore passed over in favour of the single colours.
    if (front && FCustomInfo.CustomTextColors.size() != FCustomInfo.CustomBackColors.size()) front = nullptr;
    // Despite its name the choice is not random: the track ID picks the pair, so a face keeps its
    // colours while it is followed.
    if (FCustomInfo.RandomSelectColor && back && front) {
      backColor = *back;
      textColor = *front;
    } else {
      backColor = FCustomInfo.TextBackColor;
      textColor = FCustomInfo.TextColor;
    }
  }
  // The border is hidden by drawing it in the background colour. The direction arrow below uses
  // the same colour for its edge.
  const uint32_t border = FIsCustomize && FCustomInfo.HideTextBorder ? backColor : outline;
  std::array<TZRScreenVertex, 4> box;
  for (size_t i = 0; i < box.size(); ++i) box[i] = MakeScreenVertex(place.Box[i], tex[i], backColor);
  ADirectX->SetTexture(-1);
  Blended(ADirectX, [&] { ADirectX->RenderPolygon(std::span<const TZRScreenVertex>(box), border, true); });

  // A TextFont of -1 means that the device's current font is used.
  const int32_t fontID = FIsCustomize && FCustomInfo.TextFont != -1 ? FCustomInfo.TextFont : ADirectX->DirectXFont();
  TLabelSprite sprite(*ADirectX);
  const PZRDirectXFont font = DirectXResourceMgr ? DirectXResourceMgr->GetFont(fontID) : nullptr;
  // Without a usable font the box stays without text, and the arrow is still drawn.
  if (font && !font->Deleted) {
    if (font->Font && sprite.Get()) {
      // The text turns with the face: its own box from the origin, rotated by -angle, moved to the text origin.
      D3DXMATRIX turn;
      // Scale 1 and no rotation centre: the text turns about its own origin first and is then
      // moved, so the label's origin itself stays in place.
      D3DXMatrixAffineTransformation2D(&turn, 1, nullptr, -place.Angle, &place.TextOrigin);
      sprite.Get()->SetTransform(&turn);
      D3DXFontDrawText(font->Font.Get(), sprite.Get(), text, DT_CENTER, textColor);
    } else {
      // A glyph-cache font cannot turn: it lays the text upright, centred in the label box's bound.
      TRect bound = BoundingRect({TPoint{RoundHalfEven(place.Box[0].x), RoundHalfEven(place.Box[0].y)},
                                  TPoint{RoundHalfEven(place.Box[2].x), RoundHalfEven(place.Box[2].y)}});
      // The write font belongs to the device, not to this label, so it is put back on the normal
      // way out and on an exception.
      const int32_t writeFont = ADirectX->WriteFont();
      ADirectX->SetWriteFont(fontID);
      try {
        ADirectX->RenderTextColor(text, bound, DT_CENTER | DT_VCENTER | DT_NOCLIP, false, textColor, 0, 0, true,
                                  sprite.Get());
      } catch (...) {
        ADirectX->SetWriteFont(writeFont);
        throw;
      }
      ADirectX->SetWriteFont(writeFont);
    }
  }
  if (HasRenderFigureOption(FRenderOptions, rfoDirection)) {
    // Rotation 0 points down the screen, as y grows downwards: the end lies 25 pixels below the
    // start. At 90 degrees the sine is 1 and the cosine 0, so the arrow points 25 pixels to the
    // right.
    const double rad = double(FRot) * M_PI / 180;
    const D3DXVECTOR2 end(place.ArrowStart.x + float(kArrowLength * std::sin(rad)),
                          place.ArrowStart.y + float(kArrowLength * std::cos(rad)));
    ADirectX->RenderDirection(place.ArrowStart, end, ZRFaceArrowColor, border, kArrowWidth);
  }
}

// ---- Data ---------------------------------------------------------------------------------------------------------

TZRFaceTrackerInfoData::TZRFaceTrackerInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData)
    : TZRClassicInfoData(AKind) {
  // Without the node the object stays at its defaults: no faces, an empty on-screen text and the
  // status "Disabled".
  if (!AData->Exists("FaceTrackerInfo") || AData->GetDataTypeByName("FaceTrackerInfo") != dtZRData) return;
  const ZRPtr<IZRData> t = AData->ReadZRData("FaceTrackerInfo");
  static constexpr TZRKeyRow<TZRFaceTrackerInfoData> kKeys[] = {
      {"OSD", &TZRFaceTrackerInfoData::FOSD, ""},
      {"Status", &TZRFaceTrackerInfoData::FStatus, "Disabled"},
  };
  ReadKeyRows<TZRFaceTrackerInfoData>(*this, kKeys, *t);
  if (t->Exists("Faces") && t->GetDataTypeByName("Faces") == dtZRData)
    for (const ZRPtr<IZRData> &item : t->ReadZRData("Faces")->ReadZRDatas()) {
      // Faces past the limit are dropped, and the male and female counts leave them out too,
      // because they are raised further down in this loop.
      if (Figures().size() >= size_t(ZRMaxFiguresPerRecord)) break;
      auto face = TZRFigure::Create<TZRFaceFigure>(item, "TrackID");
      // These counts cover this one record; the display detector's statistics run on across
      // records.
      if (face->Gender() == QFT_GENDER_MALE) ++FMaleCount;
      if (face->Gender() == QFT_GENDER_FEMALE) ++FFemaleCount;
      Figures().push_back(std::move(face));
    }
  // Each part of the HD node is optional and tested for its type by itself, so a missing rectangle
  // list does not stop the resolution or the content from being read.
  if (t->Exists("SelectiveHD") && t->GetDataTypeByName("SelectiveHD") == dtZRData) {
    const ZRPtr<IZRData> hd = t->ReadZRData("SelectiveHD");
    FHDContent.HDData = hd;
    if (hd->Exists("HDRectList") && hd->GetDataTypeByName("HDRectList") == dtZRData)
      for (const ZRPtr<IZRData> &r : hd->ReadZRData("HDRectList")->ReadZRDatas())
        FHDContent.HDRectList.push_back(
            TRect{r->ReadInteger("x1", 0), r->ReadInteger("y1", 0), r->ReadInteger("x2", 0), r->ReadInteger("y2", 0)});
    if (hd->Exists("HDInfo") && hd->GetDataTypeByName("HDInfo") == dtZRData) {
      const ZRPtr<IZRData> info = hd->ReadZRData("HDInfo");
      if (info->Exists("Resolution") && info->GetDataTypeByName("Resolution") == dtZRData) {
        const ZRPtr<IZRData> res = info->ReadZRData("Resolution");
        FHDContent.HDResolution = TSize{res->ReadInteger("Width", 0), res->ReadInteger("Height", 0)};
      }
    }
    if (hd->Exists("HDContent") && hd->GetDataTypeByName("HDContent") == dtZRData)
      FHDContent.HDContent = hd->ReadZRData("HDContent");
  }
  if (t->Exists("Areas") && t->GetDataTypeByName("Areas") == dtZRData) FAreas = ReadMaskFromData(t->ReadZRData("Areas"));
}

TZRFaceFigure *TZRFaceTrackerInfoData::FaceByIndex(int32_t AIndex) const {
  // The cast relies on the constructor above, which puts nothing but TZRFaceFigure objects into
  // the list.
  return AIndex >= 0 && AIndex < FaceCount() ? static_cast<TZRFaceFigure *>(Figures()[size_t(AIndex)].get()) : nullptr;
}

int32_t TZRFaceTrackerInfoData::IndexOfFace(int32_t AID) const {
  // A linear search, so where two faces share a track ID the earlier one wins. UpDate runs it once
  // per kept path when it looks for lost faces.
  for (int32_t i = 0; i < FaceCount(); ++i)
    if (Figures()[size_t(i)]->ID() == AID) return i;
  return -1;
}

// An unknown ID gives index -1, which FaceByIndex turns into nil.
TZRFaceFigure *TZRFaceTrackerInfoData::FaceByID(int32_t AID) const { return FaceByIndex(IndexOfFace(AID)); }

void TZRFaceTrackerInfoData::SetCustomizeInfo(const TZRFaceTrackerCustomizeInfo &ACustomInfo) {
  // Every face's copy is made first, then each is taken (which cannot fail): all faces or none.
  std::vector<TZRFaceTrackerCustomizeInfo> copies(size_t(FaceCount()), ACustomInfo);
  for (int32_t i = 0; i < FaceCount(); ++i) FaceByIndex(i)->TakeCustomizeInfo(std::move(copies[size_t(i)]));
}

// ---- The row ------------------------------------------------------------------------------------------------------

namespace {

// The caption "Show advanced info" belongs to the ShowOSD row; the ShowAdvancedInfo row has none.
constexpr TZRClassicSettingRow kFaceSettings[] = {
    {"ShowOSD", coShowOSD, false, false, false, "Show advanced info", 3},
    {"ShowPaths", coShowPaths, false, false, true, "Show paths", 1},
    {"ShowGlassTip", coShowGlassTip, false, true, true, nullptr, -1},
    {"ShowGenderType", coShowObjectType, false, true, true, nullptr, -1},
    {"ShowAdvancedInfo", coShowFaceAdvancedInfo, false, false, false, nullptr, -1},
    {"ShowFaceDirection", coShowFaceDirection, false, false, true, nullptr, -1},
};

// The label and arrow switches are the info's figure render options, which its faces are drawn with.
constexpr TZRClassicFigureOption kFaceFigureOptions[] = {
    {coShowGlassTip, rfoGlassTip}, {coShowFaceAdvancedInfo, rfoAdvancedInfo}, {coShowFaceDirection, rfoDirection}};

} // namespace

// ReadData has to build a TZRFaceTrackerInfoData, because RenderFaces and the info's Data() ask
// for exactly that type. FaceTrackerDataOf recognises face infos by the address of this object, so
// a copy of the row would not be taken for it.
const TZRClassicKind ClassicFaceTrackerKind{
    .Name = "AlaramDetectorFaceTracker",
    .InfoClass = "TZRFaceTrackerInfo",
    .InterfaceID = IID_IZRFaceTrackerInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRFaceTrackerInfo>,
    .ReadData = &ReadFaceData,
    .Render = &RenderFaces,
    .Settings = kFaceSettings,
    .InitialOptions = ClassicOptions({coShowGlassTip, coShowFaceDirection}),
    .SupportKorviZoom = true,
    .CreateDisplayDetector = &CreateDisplayDetectorOf<TZRFaceTrackerDisplayDetector>,
    .FigureOptions = kFaceFigureOptions,
};

TZRFaceFigure *TZRFaceTrackerInfo::GetFaceByIndex(int32_t AIndex) {
  // A bad index is the caller's error, not a face at the origin.
  TZRFaceFigure *face = Data().FaceByIndex(AIndex);
  if (!face) ZRRaiseListIndexError(AIndex);
  return face;
}

std::array<TPoint, 4> TZRFaceTrackerInfo::GetFacePolyByIndex(int32_t AIndex) {
  // The index check and its exception come from GetFaceByIndex, here and in GetFaceCenterByIndex;
  // the corners are those of the record, not mapped to the screen.
  return GetFaceByIndex(AIndex)->FacePoly();
}

D3DXVECTOR2 TZRFaceTrackerInfo::GetFaceCenterByIndex(int32_t AIndex) {
  // Gives the screen position of the last drawing, or the origin when the face has not been drawn
  // since it was loaded.
  return GetFaceByIndex(AIndex)->FaceCenter();
}

TZRFaceTrackerInfoData *FaceTrackerDataOf(IZRMotionInfo *AInfo) {
  TZRClassicInfo *info = ClassicInfoOf(AInfo);
  // The kind is compared before the data is cast, which lets callers pass an info of another kind
  // and get nil.
  return info && &info->Kind() == &ClassicFaceTrackerKind ? &info->DataAs<TZRFaceTrackerInfoData>() : nullptr;
}

// ---- Display detector ---------------------------------------------------------------------------------------------

TZRFaceTrackerDisplayDetector::TFaceFigurePath::TFaceFigurePath(TZRTrackerDisplayDetector &ASource,
                                                                const TZRFaceFigure &AFigure)
    : TFigurePath(ASource, AFigure), FGender(AFigure.Gender()) {}

void TZRFaceTrackerDisplayDetector::TFaceFigurePath::Update(const TZRFigure &AFigure) {
  TFigurePath::Update(AFigure);
  // A figure that is not a face still updates the path, and the gender keeps its last value.
  if (const auto *face = dynamic_cast<const TZRFaceFigure *>(&AFigure)) FGender = face->Gender();
}

TZRFaceTrackerDisplayDetector::TZRFaceTrackerDisplayDetector(const TGUID &ADetectorID,
                                                             const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                             int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRTrackerDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX) {}

void TZRFaceTrackerDisplayDetector::CountGender(int32_t AGender, int32_t ADelta) {
  // Does nothing until FCounting is set at the end of the first UpDate. The range test keeps -1
  // from becoming an array index.
  if (FCounting && IsGender(AGender)) FGenderStat[size_t(AGender)] += ADelta;
}

void TZRFaceTrackerDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  // The tracker's UpDate keeps the info; a face info is no tracker's, so its paths are left to this one.
  TZRTrackerDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
  const TZRFaceTrackerInfoData *data = FaceTrackerDataOf(AMotionInfo.Get());
  if (data) {
    auto &paths = FigurePaths();
    // Paths of lost faces are cleared before the faces of the new info are added or updated.
    if (DeleteFigures()) {
      const uint64_t now = PathTime();
      // Runs backwards so that erasing an entry does not shift those still to be visited.
      for (size_t i = paths.size(); i-- > 0;) {
        TFigurePath &path = *paths[i];
        if (data->IndexOfFace(path.ID()) != -1) {
          path.Mark(mkOk);
          continue;
        }
        path.Mark(mkDelete);
        // A lost face is marked first and goes only when its path says its time is up, all paths
        // being judged against the same clock value. The statistics are not lowered here, so they
        // count faces over time and not just those in view.
        if (path.NeedToDelete(now)) paths.erase(paths.begin() + std::ptrdiff_t(i));
      }
    }
    for (int32_t i = 0; i < data->FaceCount(); ++i) {
      const TZRFaceFigure &face = *data->FaceByIndex(i);
      TFigurePath *found = PathByID(static_cast<int32_t>(face.ID()));
      auto *path = dynamic_cast<TFaceFigurePath *>(found);
      // A path with this ID that is not a face path is updated as it is; adding a second one would
      // leave two paths with the same ID.
      if (found && !path) {
        found->Update(face);
        continue;
      }
      if (!path) {
        paths.push_back(std::make_unique<TFaceFigurePath>(*this, face));
        // The age is sampled once, when the path is made, so a face followed for many frames does
        // not outweigh the others. An age of 0 is left out of the average.
        if (FCounting && IsGender(face.Gender()) && face.Age() != 0) {
          ++FAgeAvgStat[size_t(face.Gender())].Count;
          FAgeAvgStat[size_t(face.Gender())].Total += face.Age();
        }
        CountGender(face.Gender(), 1);
        continue;
      }
      // Has to come before Update, which overwrites the path's gender. A face that turns from
      // unidentified to male takes one from the first entry and adds one to the second, instead of
      // being counted twice.
      if (path->Gender() != face.Gender()) {
        CountGender(path->Gender(), -1);
        CountGender(face.Gender(), 1);
      }
      path->Update(face);
      if (face.Gender() == QFT_GENDER_MALE) path->SetColor(ZRFaceMaleOutline);
      if (face.Gender() == QFT_GENDER_FEMALE) path->SetColor(ZRFaceFemaleOutline);
    }
  }
  // The info handed over at construction is not counted.
  FCounting = true;
}

void TZRFaceTrackerDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                         TZRBaseDisplayDetectorSettings *ASettings) {
  if (!ADirectX) return;
  const TZRClassicSettings *settings = ClassicSettingsOf(ClassicFaceTrackerKind, ASettings);
  IDirect3DDevice9 *device = ADirectX->D3DDevice();
  D3DVIEWPORT9 old{};
  // The viewport is changed and restored only when the old one could be read.
  const bool viewport = device && SUCCEEDED(device->GetViewport(&old));
  if (viewport) {
    const TZRDXRect &p = ARenderData.FPanel;
    // Drawing is limited to the part of the panel inside the current viewport: a panel from -20 to
    // 300 in a viewport from 0 to 640 gives 0 to 300. Starting from the old bounds also keeps
    // negative values out of the unsigned viewport fields.
    const TRect clipped{std::max(RoundHalfEven(p.FLeft), int32_t(old.X)), std::max(RoundHalfEven(p.FTop), int32_t(old.Y)),
                        std::min(RoundHalfEven(p.FRight), int32_t(old.X + old.Width)),
                        std::min(RoundHalfEven(p.FBottom), int32_t(old.Y + old.Height))};
    // When panel and viewport do not overlap, the old viewport stays in force.
    if (clipped.right > clipped.left && clipped.bottom > clipped.top) {
      const D3DVIEWPORT9 v = ViewportFromRect(clipped);
      device->SetViewport(&v);
    }
  }
  try {
    // The tracker draws the paths only; the faces follow over them.
    TZRTrackerDisplayDetectorSettings paths;
    // Without settings of this kind the paths are shown.
    paths.SetShowPaths(settings ? settings->Value(coShowPaths) : true);
    // The caller's own choice is remembered before the flag is forced on for the tracker. It is
    // put back even on an exception, and it decides below whether the faces are drawn at all.
    const bool justPaths = RenderJustPaths();
    SetRenderJustPaths(true);
    try {
      TZRTrackerDisplayDetector::Draw(ADirectX, ARenderData, &paths);
    } catch (...) {
      SetRenderJustPaths(justPaths);
      throw;
    }
    SetRenderJustPaths(justPaths);
    TZRClassicInfo *info = ClassicInfoOf(FMotionInfo.Get());
    const ZRPtr<IZRFaceTrackerInfo> faces = FMotionInfo.As<IZRFaceTrackerInfo>();
    if (!justPaths && info && faces) {
      ApplyClassicSettings(ClassicFaceTrackerKind, *info, settings);
      // Handed over at each drawing, because the faces of a newly read info start without
      // customisation.
      if (FIsCustomize) faces->SetCustomizeInfo(FCustomInfo);
      faces->Draw(ADirectX, ARenderData);
    }
  } catch (...) {
    // Without this an exception would leave later drawing clipped to this panel.
    if (viewport) device->SetViewport(&old);
    throw;
  }
  if (viewport) device->SetViewport(&old);
}

void TZRFaceTrackerDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                      TZRInterfaceList &AItems,
                                                      TZRBaseDisplayDetectorSettings *ASettings) {
  // The base's menu items come first, and the rows of this kind are appended after them.
  TZRBaseDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  AppendClassicSettingItems(ClassicFaceTrackerKind, ClassicSettingsOf(ClassicFaceTrackerKind, ASettings), AItems);
}

void TZRFaceTrackerDisplayDetector::SetCustomizeInfo(const TZRFaceTrackerCustomizeInfo &ACustomInfo) {
  // Copied first, so that a copy that fails leaves the earlier record and flag in force. The faces
  // receive the new record at the next Draw.
  TZRFaceTrackerCustomizeInfo copy = ACustomInfo;
  FCustomInfo = std::move(copy);
  FIsCustomize = true;
}

int32_t TZRFaceTrackerDisplayDetector::GetGenderStat(int32_t AGender) const {
  return IsGender(AGender) ? FGenderStat[size_t(AGender)] : 0;
}

int32_t TZRFaceTrackerDisplayDetector::GetAgeStat(int32_t AGender) const {
  if (!IsGender(AGender)) return 0;
  const TAgeStat &s = FAgeAvgStat[size_t(AGender)];
  // The count is tested first to avoid dividing by zero. Halves go to the even neighbour: ages 30
  // and 35 average 32.5 and give 32, while 30 and 41 average 35.5 and give 36.
  return s.Count == 0 ? 0 : RoundHalfEven(double(s.Total) / double(s.Count));
}
