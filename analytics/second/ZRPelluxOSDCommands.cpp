// The thirteen OSD drawing records: their bodies and what each adds to the four passes.
#include "analytics/second/ZRPelluxOSDCommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperPolygon.h"
#include "overlay/ZRPelluxColorCodes.h"
#include "platform/win/CodePage.h"

namespace {

// Text formats of the records (DT_ flags).
constexpr uint32_t kFormatMeasure = 0;                 // DT_LEFT | DT_TOP
constexpr uint32_t kFormatCentred = 0x1 | 0x4;         // DT_CENTER | DT_VCENTER
constexpr uint32_t kFormatCaption = 0x1 | 0x10;        // DT_CENTER | DT_WORDBREAK
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kHistogramBoxColor = 0x80FFFFFF;
constexpr uint32_t kClearColor = 0x00000000;
// The pool key of the histograms' bar textures: apart from the pictures' textures of the same size, so that
// bars kept in a texture are not drawn over by a picture.
constexpr int32_t kHistogramTextureTag = 1;
// Shared by the histogram and picture paths through TextureSizeOk, so a refusal of either kind
// uses the same flag.
std::atomic<bool> GTextureLimitLogged{false};

// Maps a point in record coordinates to the screen: scale first, then add the panel's corner. With
// a panel left of 100 and AMul.x of 0.5, AX = 40 lands at 120.
D3DXVECTOR2 S(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul, float AX, float AY) {
  return D3DXVECTOR2(APanel.FLeft + AX * AMul.x, APanel.FTop + AY * AMul.y);
}

// Appends one vertex when the list has room: the caller sized the list from the counts, capped, so
// whatever does not fit is dropped rather than written past the end.
void Put(TZRScreenVertexList &AList, int32_t &APos, const D3DXVECTOR2 &AAt, uint32_t AColor) {
  // A dropped vertex does not advance APos, so once the list is full the later calls drop theirs
  // too and APos stays at the true vertex count.
  if (APos < 0 || size_t(APos) >= AList.size()) return;
  AList[size_t(APos)] = MakeScreenVertex(AAt, D3DXVECTOR2(0, 0), AColor);
  ++APos;
}

// Room for ACount more vertices: a record is written whole or not at all.
bool Room(const TZRScreenVertexList &AList, int32_t APos, int64_t ACount) {
  // The sum is made in 64 bits so a large count cannot wrap, and an exact fit passes: 16 vertices
  // go into a list of 16 at position 0, but not at position 2. Callers test this before their
  // first Put, since half a record would leave the line or triangle list misaligned for what
  // follows.
  return APos >= 0 && int64_t(APos) + ACount <= int64_t(AList.size());
}

void PutLine(TZRScreenVertexList &AList, int32_t &APos, const D3DXVECTOR2 &A, const D3DXVECTOR2 &B,
             uint32_t AColor) {
  Put(AList, APos, A, AColor);
  Put(AList, APos, B, AColor);
}

void PutTriangle(TZRScreenVertexList &AList, int32_t &APos, const D3DXVECTOR2 &A, const D3DXVECTOR2 &B,
                 const D3DXVECTOR2 &C, uint32_t AColor) {
  Put(AList, APos, A, AColor);
  Put(AList, APos, B, AColor);
  Put(AList, APos, C, AColor);
}

// A record rectangle: left, top, width, height (u16 each); right = left + width.
TZRDXRect ReadRect(TZRByteInputStream &AReader) {
  // Four separate statements fix the reading order; as arguments of one call the reads could run
  // in any order. Adding as floats also keeps the edges from wrapping at 65535: left 60000 and
  // width 10000 give right 70000.
  const float left = AReader.ReadWord();
  const float top = AReader.ReadWord();
  const float width = AReader.ReadWord();
  const float height = AReader.ReadWord();
  return TZRDXRect(left, top, left + width, top + height);
}

TZRDXRect MapRect(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul, const TZRDXRect &ARect) {
  return TZRDXRect(APanel.FLeft + ARect.FLeft * AMul.x, APanel.FTop + ARect.FTop * AMul.y,
                   APanel.FLeft + ARect.FRight * AMul.x, APanel.FTop + ARect.FBottom * AMul.y);
}

// n bytes of 8-bit text in the system code page, as UTF-8.
std::string ReadText(TZRByteInputStream &AReader, uint16_t ALength) {
  // The length counts bytes in the code page, so the UTF-8 result may be longer. A zero length
  // gives an empty string without touching the reader.
  std::string ansi(ALength, '\0');
  if (ALength > 0) AReader.ReadBytes(ansi.data(), ALength);
  return AnsiToUtf8(ansi);
}

// Empty or negative sizes are refused silently, as small or off-scale boxes are ordinary;
// oversized ones are reported. The 4096 in the message is fixed text and does not follow
// MaxOSDTextureSize.
bool TextureSizeOk(int64_t AWidth, int64_t AHeight) {
  if (AWidth <= 0 || AHeight <= 0) return false;
  if (AWidth > MaxOSDTextureSize || AHeight > MaxOSDTextureSize) {
    LogOSDLimitOnce(GTextureLimitLogged, "OSD: texture larger than 4096 pixels a side not drawn");
    return false;
  }
  return true;
}

// Binds ATexture with its alpha taken from the vertex colour, draws ARect with ATex in AColor, and sets the
// stage back (alpha from the texture, nothing bound), also when drawing raises.
void DrawTexturedQuad(TZRDirectX *ADirectX, int32_t ATexture, const TZRDXRect &ARect, const TZRDXRect &ATex,
                      uint32_t AColor) {
  IDirect3DDevice9 *dev = ADirectX->D3DDevice();
  // Declared before the texture is bound, so its destructor undoes the binding on every way out.
  // It asks for the device again instead of using dev, because the device may be nil by then.
  struct TRestore {
    TZRDirectX *DX;
    ~TRestore() {
      if (DX->D3DDevice()) DX->D3DDevice()->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      DX->SetTexture(-1);
    }
  } restore{ADirectX};
  ADirectX->SetTexture(ATexture);
  // Both callers pass X8R8G8B8 textures, which carry no alpha of their own; the opacity has to
  // come from the high byte of AColor.
  if (dev) dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  ADirectX->RenderTexturedRect(ARect, AColor, ATex);
}

// Coverage estimate for a line: just the part inside the panel counts, so a long line that is
// mostly outside stays cheap.
double OSDLength(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const TZRDXRect &APanel) {
  return ZRClippedLength(A.x, A.y, B.x, B.y, APanel);
}

// The corners are sorted first because a mapped rectangle may arrive with its sides swapped. The
// floor of 1 keeps a box wholly outside the panel from counting as free.
double OSDBox(const TZRDXRect &ARect, const TZRDXRect &APanel) {
  return std::max(1.0, ZRClippedBoxArea(std::min(ARect.FLeft, ARect.FRight), std::min(ARect.FTop, ARect.FBottom),
                                        std::max(ARect.FLeft, ARect.FRight), std::max(ARect.FTop, ARect.FBottom),
                                        APanel));
}

// A text's glyphs, each about AHeight pixels square, but no more than the room they may take.
double OSDGlyphs(size_t ALength, double AHeight, double ARoom) {
  // Ten bytes of text at height 20 give 10 * 20 * 20 = 4000 pixels, or ARoom if that is smaller,
  // and never less than 1. The height is clamped to the font limit before squaring, so a huge size
  // in a record does not inflate the estimate.
  const double h = std::clamp(AHeight, 1.0, double(MaxOSDFontHeight));
  return std::max(1.0, std::min(double(ALength) * h * h, ARoom));
}

} // namespace

// A coded colour takes one byte and a plain one four, so AColorCoded must match the record type or
// every field after the colour is read from the wrong place.
uint32_t ReadOSDColor(TZRByteInputStream &AReader, bool AColorCoded) {
  return AColorCoded ? ColorCodeToARGB(AReader.ReadByte()) : AReader.ReadCardinal();
}

// ---- Circles and crosses --------------------------------------------------------------------------------------

TOSDCircle::TOSDCircle(TZRByteInputStream &AReader, bool AColorCoded, bool AHasRadius) {
  FData.FX = AReader.ReadWord();
  FData.FY = AReader.ReadWord();
  // Without a radius the two filler bytes are absent as well, and the derived constructor has to
  // supply FRad. With one, the filler must be skipped or the colour would start two bytes early.
  if (AHasRadius) {
    FData.FRad = AReader.ReadWord();
    AReader.SkipBytes(2);
  }
  FData.FColor = ReadOSDColor(AReader, AColorCoded);
}

// Gives the corners of an octagon, 45 degrees apart, starting to the right of the centre. With
// FRad 10 and AMul.x 2, r is 20: point 0 is (x + 20, y) and point 2 is (x, y + 20), which is below
// the centre as screen y grows downwards.
void TOSDCircle::Rim(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul, D3DXVECTOR2 (&APoints)[8],
                     D3DXVECTOR2 &ACentre) const {
  ACentre = S(APanel, AMul, FData.FX, FData.FY);
  // The horizontal factor on both axes, so circles stay round.
  const float r = float(FData.FRad) * AMul.x;
  for (int k = 0; k < 8; ++k) {
    const double a = k * std::numbers::pi / 4;
    APoints[k] = D3DXVECTOR2(ACentre.x + r * float(std::cos(a)), ACentre.y + r * float(std::sin(a)));
  }
}

void TOSDCircle::AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                          const D3DXVECTOR2 &AMul) {
  // Eight edges of two vertices each; the count must match the PutLine calls below.
  if (!Room(AList, APos, 16)) return;
  D3DXVECTOR2 p[8], c;
  Rim(APanel, AMul, p, c);
  for (int k = 1; k < 8; ++k) PutLine(AList, APos, p[k - 1], p[k], FData.FColor);
  // Closes the ring from the last corner back to the first, which the loop does not reach.
  PutLine(AList, APos, p[7], p[0], FData.FColor);
}

void TOSDFilledCircle::AddPolygons(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                                   const D3DXVECTOR2 &AMul) {
  // Eight triangles of three vertices, each joining one rim edge to the centre.
  if (!Room(AList, APos, 24)) return;
  D3DXVECTOR2 p[8], c;
  Rim(APanel, AMul, p, c);
  for (int k = 1; k < 8; ++k) PutTriangle(AList, APos, p[k - 1], p[k], c, FData.FColor);
  PutTriangle(AList, APos, p[7], p[0], c, FData.FColor);
}

double TOSDCircle::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  D3DXVECTOR2 p[8], c;
  Rim(APanel, AMul, p, c);
  double length = 0;
  // Walks the same eight edges as AddLines; the modulo makes the last one return to corner 0.
  for (int k = 0; k < 8; ++k) length += OSDLength(p[k], p[(k + 1) % 8], APanel);
  return length;
}

double TOSDFilledCircle::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  const D3DXVECTOR2 c = S(APanel, AMul, FData.FX, FData.FY);
  // The bounding square stands in for the disc, which overstates it by roughly a quarter. The
  // extra pixel gives a zero radius some area.
  const float r = std::fabs(float(FData.FRad) * AMul.x) + 1;
  return OSDBox(TZRDXRect(c.x - r, c.y - r, c.x + r, c.y + r), APanel);
}

TOSDPoint::TOSDPoint(TZRByteInputStream &AReader, bool AColorCoded)
    : TOSDFilledCircle(AReader, AColorCoded, false) {
  // The record has no radius, so the base constructor was told not to read one. PointRadius is in
  // record units and is scaled by Rim like any other radius.
  FData.FRad = PointRadius;
}

TOSDX::TOSDX(TZRByteInputStream &AReader, bool AColorCoded) {
  FData.FX = AReader.ReadWord();
  FData.FY = AReader.ReadWord();
  FData.FRad = AReader.ReadWord();
  // The same layout as a circle with a radius: two filler bytes stand between the radius and the
  // colour.
  AReader.SkipBytes(2);
  FData.FColor = ReadOSDColor(AReader, AColorCoded);
}

void TOSDX::AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                     const D3DXVECTOR2 &AMul) {
  if (!Room(AList, APos, 4)) return;
  const D3DXVECTOR2 c = S(APanel, AMul, FData.FX, FData.FY);
  // Half the side of the square whose diagonals form the cross. The horizontal factor serves both
  // axes, so the arms stay at 45 degrees: FRad 5 with AMul.x 2 runs from (x - 10, y - 10) to (x +
  // 10, y + 10).
  const float e = float(FData.FRad) * AMul.x;
  PutLine(AList, APos, D3DXVECTOR2(c.x - e, c.y - e), D3DXVECTOR2(c.x + e, c.y + e), FData.FColor);
  PutLine(AList, APos, D3DXVECTOR2(c.x + e, c.y - e), D3DXVECTOR2(c.x - e, c.y + e), FData.FColor);
}

double TOSDX::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  const D3DXVECTOR2 c = S(APanel, AMul, FData.FX, FData.FY);
  const float e = float(FData.FRad) * AMul.x;
  return OSDLength(D3DXVECTOR2(c.x - e, c.y - e), D3DXVECTOR2(c.x + e, c.y + e), APanel) +
         OSDLength(D3DXVECTOR2(c.x + e, c.y - e), D3DXVECTOR2(c.x - e, c.y + e), APanel);
}

// ---- Lines and arrows ------------------------------------------------------------------------------------------

TOSDLine::TOSDLine(TZRByteInputStream &AReader, bool AColorCoded) {
  FData.FX1 = AReader.ReadWord();
  FData.FY1 = AReader.ReadWord();
  FData.FX2 = AReader.ReadWord();
  FData.FY2 = AReader.ReadWord();
  FData.FColor = ReadOSDColor(AReader, AColorCoded);
}

void TOSDLine::AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                        const D3DXVECTOR2 &AMul) {
  if (!Room(AList, APos, 2)) return;
  PutLine(AList, APos, S(APanel, AMul, FData.FX1, FData.FY1), S(APanel, AMul, FData.FX2, FData.FY2),
          FData.FColor);
}

double TOSDLine::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  return OSDLength(S(APanel, AMul, FData.FX1, FData.FY1), S(APanel, AMul, FData.FX2, FData.FY2), APanel);
}

double TOSDArrow::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  // The clipped length times the width approximates the shaft's pixels; ArrowWidth is the same
  // width AdditionalDraw passes on.
  return TOSDLine::Coverage(APanel, AMul) * ArrowWidth;
}

void TOSDArrow::AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *, const TZRDXRect &APanel,
                               const D3DXVECTOR2 &AMul) {
  ADirectX->RenderDirection(S(APanel, AMul, FData.FX1, FData.FY1), S(APanel, AMul, FData.FX2, FData.FY2),
                            FData.FColor, FData.FColor, ArrowWidth);
}

// ---- Text -------------------------------------------------------------------------------------------------------

TOSDText::TOSDText(TZRByteInputStream &AReader, bool AColorCoded) {
  // The text colour comes before the background colour, and one flag decides the coding of both.
  // The length is read last because it sizes the text that follows it.
  FX = AReader.ReadWord();
  FY = AReader.ReadWord();
  FColor = ReadOSDColor(AReader, AColorCoded);
  FBackColor = ReadOSDColor(AReader, AColorCoded);
  FFontSize = AReader.ReadWord();
  const uint16_t length = AReader.ReadWord();
  FText = ReadText(AReader, length);
}

void TOSDText::AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                              const D3DXVECTOR2 &AMul) {
  // Starts as the whole panel and has its left and top moved to the text's position, so the text
  // may extend to the panel's right and bottom edges. FTextRect, FRealFontSize and FHasFont are
  // kept for RenderTexts, which therefore has to run after this method.
  FTextRect = APanel;
  FTextRect.SetLeft(APanel.FLeft + FX * AMul.x);
  FTextRect.SetTop(APanel.FTop + FY * AMul.y);
  // The font's clamp to 1..MaxOSDFontHeight happens in GetFontBySize.
  FRealFontSize = uint16_t(std::clamp(OSDRound(FFontSize * AMul.y), 0, int32_t(UINT16_MAX)));
  const int32_t font = AInfo->GetFontBySize(ADirectX, FRealFontSize);
  // Without its font (the frame has made its fonts) the text waits for a later frame: no box either.
  FHasFont = font != -1;
  if (!FHasFont) return;
  // The font is selected before measuring, as the size of the box depends on it. GetTextRect's
  // result then replaces the available room with the text's own rectangle.
  ADirectX->SetWriteFont(font);
  FTextRect = ADirectX->GetTextRect(FText, FTextRect, kFormatMeasure);
  // With no texture bound, the textured rectangle serves as a plain fill in the background colour;
  // the border then goes on top in the text colour.
  ADirectX->SetTexture(-1);
  ADirectX->RenderTexturedRect(FTextRect, FBackColor);
  ADirectX->RenderRect(FTextRect, FColor, false);
}

void TOSDText::RenderTexts(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &,
                           const D3DXVECTOR2 &) {
  // AdditionalDraw got no font and drew no box, so FTextRect still holds the unmeasured room and
  // must not be used.
  if (!FHasFont) return;
  ADirectX->SetWriteFont(AInfo->GetFontBySize(ADirectX, FRealFontSize));
  // Left and top move one pixel inwards to clear the border, while right and bottom are just
  // rounded: 100.4 to 180.6 across becomes 101 to 181.
  TRect r{OSDRound(FTextRect.FLeft) + 1, OSDRound(FTextRect.FTop) + 1, OSDRound(FTextRect.FRight),
          OSDRound(FTextRect.FBottom)};
  ADirectX->RenderTextColor(FText, r, kFormatCentred, false, FColor, 0, 0, true, ADirectX->TextSprite());
}

double TOSDText::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  const TZRDXRect room(APanel.FLeft + FX * AMul.x, APanel.FTop + FY * AMul.y, APanel.FRight, APanel.FBottom);
  // FText is UTF-8, so size() counts bytes and overstates text outside ASCII. The room from the
  // text's position to the panel's far corner caps the estimate.
  return OSDGlyphs(FText.size(), double(FFontSize) * AMul.y, OSDBox(room, APanel));
}

// ---- Polygons ----------------------------------------------------------------------------------------------------

TOSDPolygon::TOSDPolygon(TZRByteInputStream &AReader, bool AColorCoded) {
  // The colour leads here, before the points, unlike in the line and rectangle records.
  FColor = ReadOSDColor(AReader, AColorCoded);
  const uint16_t n = AReader.ReadWord();
  // Each point needs 4 bytes: a count beyond the buffer fails before anything is reserved.
  if (uint64_t(n) * 4 > uint64_t(AReader.GetSize() - AReader.GetPosition()))
    throw EZROSDReadError("Read out of bound");
  FPoints.reserve(n);
  for (uint16_t i = 0; i < n; ++i) {
    const int32_t x = AReader.ReadWord();
    const int32_t y = AReader.ReadWord();
    FPoints.push_back(TPoint{x, y});
  }
}

void TOSDPolygon::AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                           const D3DXVECTOR2 &AMul) {
  const size_t n = FPoints.size();
  // The empty test protects at(n - 1) below from wrapping around. A single point still yields its
  // two vertices, a line from the point to itself, so n * 2 holds for every count.
  if (n == 0 || !Room(AList, APos, int64_t(n) * 2)) return;
  auto at = [&](size_t i) { return S(APanel, AMul, float(FPoints[i].x), float(FPoints[i].y)); };
  for (size_t i = 1; i < n; ++i) PutLine(AList, APos, at(i - 1), at(i), FColor);
  PutLine(AList, APos, at(n - 1), at(0), FColor);
}

double TOSDPolygon::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  const size_t n = FPoints.size();
  auto at = [&](size_t i) { return S(APanel, AMul, float(FPoints[i].x), float(FPoints[i].y)); };
  double length = 0;
  // With no points the loop body is never entered, so the modulo by n cannot divide by zero; the
  // result is then the floor of 1.
  for (size_t i = 0; i < n; ++i) length += OSDLength(at(i), at((i + 1) % n), APanel);
  return std::max(1.0, length);
}

// Rounds the points just as AdditionalDraw does, so the estimate is for the polygon that is
// actually added. The mask work and the fan work are summed, with a floor of 1.
double TOSDFilledPolygon::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  TZRPointArray points;
  points.reserve(FPoints.size());
  for (const TPoint &p : FPoints) {
    const D3DXVECTOR2 s = S(APanel, AMul, float(p.x), float(p.y));
    points.push_back(TPoint{OSDRound(s.x), OSDRound(s.y)});
  }
  return std::max(1.0, MaskPolygonWork(points, APanel) + PolygonFanWork(points, APanel));
}

void TOSDFilledPolygon::AdditionalDraw(TZRDirectX *, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                                       const D3DXVECTOR2 &AMul) {
  // The polygon is handed to the info's paper and not drawn through the device here. Without a
  // paper, or without points, the record adds nothing.
  TZRVirtualPaper *paper = AInfo->GetPolygonPaper();
  if (!paper || FPoints.empty()) return;
  std::vector<TPoint> points;
  points.reserve(FPoints.size());
  for (const TPoint &p : FPoints) {
    const D3DXVECTOR2 s = S(APanel, AMul, float(p.x), float(p.y));
    points.push_back(TPoint{OSDRound(s.x), OSDRound(s.y)});
  }
  // AddPolygon may return nil, in which case there is no border to colour.
  if (TZRPaperPolygon *polygon = paper->AddPolygon(points, false, FColor, FColor)) {
    polygon->SetBorderColor(FColor);
  }
  // Clears the paper's selection after each record, whether or not a polygon was added, so that
  // none is left marked as selected.
  paper->SetSelected(nullptr);
}

// ---- Rectangles ------------------------------------------------------------------------------------------------

TOSDRect::TOSDRect(TZRByteInputStream &AReader, bool AColorCoded) {
  FRect = ReadRect(AReader);
  FColor = ReadOSDColor(AReader, AColorCoded);
}

void TOSDRect::AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                        const D3DXVECTOR2 &AMul) {
  // Four edges of two vertices each, walked round from the left top corner.
  if (!Room(AList, APos, 8)) return;
  const TZRDXRect r = MapRect(APanel, AMul, FRect);
  const D3DXVECTOR2 lt(r.FLeft, r.FTop), rt(r.FRight, r.FTop), rb(r.FRight, r.FBottom), lb(r.FLeft, r.FBottom);
  PutLine(AList, APos, lt, rt, FColor);
  PutLine(AList, APos, rt, rb, FColor);
  PutLine(AList, APos, rb, lb, FColor);
  PutLine(AList, APos, lb, lt, FColor);
}

double TOSDRect::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  const TZRDXRect r = MapRect(APanel, AMul, FRect);
  const D3DXVECTOR2 lt(r.FLeft, r.FTop), rt(r.FRight, r.FTop), rb(r.FRight, r.FBottom), lb(r.FLeft, r.FBottom);
  return OSDLength(lt, rt, APanel) + OSDLength(rt, rb, APanel) + OSDLength(rb, lb, APanel) + OSDLength(lb, lt, APanel);
}

double TOSDFilledRect::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  // The mapped rectangle is filled whole, so its clipped area is the estimate itself.
  return OSDBox(MapRect(APanel, AMul, FRect), APanel);
}

void TOSDFilledRect::AddPolygons(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                                 const D3DXVECTOR2 &AMul) {
  if (!Room(AList, APos, 6)) return;
  const TZRDXRect r = MapRect(APanel, AMul, FRect);
  const D3DXVECTOR2 lt(r.FLeft, r.FTop), rt(r.FRight, r.FTop), rb(r.FRight, r.FBottom), lb(r.FLeft, r.FBottom);
  // The two triangles share the diagonal from right top to left bottom and run in the same
  // direction round the rectangle, so they have the same facing.
  PutTriangle(AList, APos, lt, rt, lb, FColor);
  PutTriangle(AList, APos, rt, rb, lb, FColor);
}

// ---- Histogram -------------------------------------------------------------------------------------------------

TOSDHistogramEx::TOSDHistogramEx(TZRByteInputStream &AReader) {
  // This record has no colour field, hence no coded variant: rectangle, caption length, caption,
  // value count, then four bytes per value.
  FRect = ReadRect(AReader);
  const uint16_t captionLength = AReader.ReadWord();
  FCaption = ReadText(AReader, captionLength);
  const uint16_t m = AReader.ReadWord();
  // Checked before the resize, so a false count fails without allocating: 1000 values need 4000
  // bytes still unread.
  if (uint64_t(m) * 4 > uint64_t(AReader.GetSize() - AReader.GetPosition()))
    throw EZROSDReadError("Read out of bound");
  FValues.resize(m);
  for (uint32_t &v : FValues) v = AReader.ReadCardinal();
}

std::vector<int32_t> TOSDHistogramEx::BarHeights(int32_t AHeight) const {
  // No values, or zeros alone, give an empty list. That avoids dividing by zero below, and
  // AdditionalDraw takes it as a sign to draw neither bars nor box.
  const uint32_t largest = FValues.empty() ? 0 : *std::max_element(FValues.begin(), FValues.end());
  if (largest == 0) return {};
  std::vector<int32_t> bars;
  bars.reserve(FValues.size());
  // The largest value fills the space below the caption and the others scale to it: with 100
  // pixels there, values 5, 10 and 20 become 25, 50 and 100. The product is made in double because
  // it can exceed 32 bits.
  for (uint32_t v : FValues)
    bars.push_back(OSDRound(double(v) * double(AHeight - CaptionHeight) / double(largest)));
  return bars;
}

void TOSDHistogramEx::AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                               const D3DXVECTOR2 &AMul) {
  const TZRDXRect r = MapRect(APanel, AMul, FRect);
  // Set before the room test, since AdditionalDraw and RenderTexts ignore the panel they are given
  // and work from this rectangle. AddLines must therefore run first for the same panel, even when
  // its own line no longer fits.
  FDisplayRect = TRect{OSDRound(r.FLeft), OSDRound(r.FTop), OSDRound(r.FRight), OSDRound(r.FBottom)};
  if (!Room(AList, APos, 2)) return;
  // The line separates the caption strip from the bars. CaptionHeight is in screen pixels and does
  // not scale with the panel.
  const float y = float(FDisplayRect.top + CaptionHeight);
  PutLine(AList, APos, D3DXVECTOR2(float(FDisplayRect.left), y), D3DXVECTOR2(float(FDisplayRect.right), y),
          kWhite);
}

double TOSDHistogramEx::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  const TZRDXRect r = MapRect(APanel, AMul, FRect);
  const double box = OSDBox(r, APanel);
  // The bars' texture is as wide as the values are many and as high as the box (at most MaxOSDTextureSize).
  const double bars = std::min<double>(double(FValues.size()), MaxOSDTextureSize) *
                      std::clamp<double>(std::fabs(double(r.FBottom) - r.FTop), 1, MaxOSDTextureSize);
  // Adds up the translucent box, the caption's glyphs and the drawing of the bars into their
  // texture. The bars are counted even when a kept texture would spare that work.
  return box + OSDGlyphs(FCaption.size(), CaptionHeight, box) + bars;
}

void TOSDHistogramEx::AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &,
                                     const D3DXVECTOR2 &) {
  // The texture is one pixel wide per value and as high as the box on screen; the final quad
  // stretches it to the box's width.
  const int32_t n = int32_t(FValues.size());
  const int32_t h = FDisplayRect.bottom - FDisplayRect.top;
  TZRTexturePool *pool = AInfo->GetTexturePool();
  if (!pool || !TextureSizeOk(n, h)) return;
  const std::vector<int32_t> bars = BarHeights(h);
  if (bars.empty()) return;
  const int32_t texture = pool->GetTexture(ADirectX, n, h, D3DFMT_X8R8G8B8, kHistogramTextureTag, D3DPOOL_DEFAULT,
                                           D3DUSAGE_RENDERTARGET);
  if (texture == -1) return;
  // The bars are drawn into the texture only when it does not hold them already: the same chart comes again
  // with every OSD record of a frame and often with the next frames, and each drawing into the texture makes
  // the device run the frame's kept draws before the clear and again before the texture is sampled. The
  // target and state changes stay as they are either way, so what follows draws alike.
  std::string content(sizeof(int32_t) * (bars.size() + 1), '\0');
  // The key is the height followed by the bar heights, so three bars make 4 * (3 + 1) = 16 bytes.
  // Two charts with different values but equal bar heights share a key, and rightly so, as they
  // look the same.
  std::memcpy(content.data(), &h, sizeof(int32_t));
  std::memcpy(content.data() + sizeof(int32_t), bars.data(), sizeof(int32_t) * bars.size());
  PZRDirectXTexture record = DirectXResourceMgr ? DirectXResourceMgr->GetTexture(texture) : nullptr;
  // Without a record or a live texture nothing can be known of the contents, so the bars are drawn
  // again.
  const bool drawn = record && record->Texture && record->DrawnContent == content;
  {
    ADirectX->ActivateRenderTargetTexture(texture);
    // Switches the target back at the end of this block, also when drawing raises. It has to
    // happen before DrawTexturedQuad, because a texture cannot be sampled while it is the render
    // target.
    struct TBack {
      TZRDirectX *DX;
      int32_t ID;
      ~TBack() { DX->DeActivateRenderTargetTexture(ID); }
    } back{ADirectX, texture};
    if (!drawn) {
      // Forgets the old key before the texture is touched. The new one is stored after the
      // drawing, so a raise in between leaves the key empty and the next frame draws the bars
      // again.
      if (record) record->DrawnContent.clear();
      ADirectX->ClearTarget(kClearColor);
    }
    ADirectX->SetTexture(-1);
    if (IDirect3DDevice9 *dev = ADirectX->D3DDevice()) {
      dev->SetFVF(ZRScreenVertexFVF);
      if (!drawn) {
        TZRScreenVertexList lines(size_t(n) * 2);
        int32_t pos = 0;
        // Bar i is a vertical line at x = i, from the bottom edge upwards: with h = 120 and a bar
        // of 25 it runs from 120 to 95.
        for (int32_t i = 0; i < n; ++i)
          PutLine(lines, pos, D3DXVECTOR2(float(i), float(h)), D3DXVECTOR2(float(i), float(h - bars[size_t(i)])),
                  kWhite);
        dev->DrawPrimitiveUP(D3DPT_LINELIST, UINT(n), lines.data(), sizeof(TZRScreenVertex));
      }
    }
    if (!drawn && record && record->Texture) record->DrawnContent = std::move(content);
  }
  // The whole texture is stretched over the box, and the colour's alpha of 0x80 makes bars and
  // background about half opaque.
  DrawTexturedQuad(ADirectX, texture, TZRDXRect(FDisplayRect), TZRDXRect(0, 0, 1, 1), kHistogramBoxColor);
}

void TOSDHistogramEx::RenderTexts(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &,
                                  const D3DXVECTOR2 &) {
  // The caption keeps the fixed size CaptionHeight, unlike TOSDText, whose font scales with the
  // panel.
  ADirectX->SetWriteFont(AInfo->GetFontBySize(ADirectX, CaptionHeight));
  ADirectX->RenderTextColor(FCaption, FDisplayRect, kFormatCaption, false, kWhite, 0, 0, true,
                            ADirectX->TextSprite());
}

// ---- Picture -----------------------------------------------------------------------------------------------------

TOSDPicture::TOSDPicture(TZRByteInputStream &AReader, TZRPelluxOSDLayer &ALayer) {
  FRect = ReadRect(AReader);
  FAlpha = AReader.ReadByte();
  FID = AReader.ReadInteger();
  // The image is looked up while the record is read, so the layer must already hold it. An unknown
  // ID leaves FImage nil, and the picture then draws nothing and reports no picture work.
  FImage = ALayer.GetImageItemByID(FID);
  // Set here, ahead of AdditionalDraw, which makes a surface from the image.
  if (FImage) FImage->SetPixelFormat(zrpfYUY2);
}

void TOSDPicture::AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                                 const D3DXVECTOR2 &AMul) {
  TZRTexturePool *pool = AInfo->GetTexturePool();
  if (!FImage || !pool) return;
  const TZRDXRect r = MapRect(APanel, AMul, FRect);
  // Rounds the difference of the edges, not the edges themselves. OSDPicturePlace does the same,
  // so PictureWork judges the very size used here; change both together.
  const int32_t w = OSDRound(r.FRight - r.FLeft), h = OSDRound(r.FBottom - r.FTop);
  if (!TextureSizeOk(w, h)) return;
  // Tag 0 keeps these textures apart from the histograms' textures, which may hold bars for reuse.
  const int32_t texture = pool->GetTexture(ADirectX, w, h, D3DFMT_X8R8G8B8, 0, D3DPOOL_DEFAULT,
                                           D3DUSAGE_RENDERTARGET);
  if (texture == -1) return;
  int32_t surface = ADirectX->CreateSurfaceFromZRImage(FImage);
  if (surface == -1) return;
  // The surface is made anew for every draw and released when the method ends, also on a raise.
  // The guard comes after the test for -1, so it holds nothing but a surface that was created.
  struct TFree {
    int32_t &ID;
    ~TFree() {
      if (DirectXResourceMgr) DirectXResourceMgr->DeleteSurface(ID);
    }
  } free{surface};
  // Copies the whole image to the whole texture, scaling it to its size on screen; the quad then
  // draws it at nearly its own size.
  ADirectX->StretchRectToTexture(surface, nullptr, texture, nullptr,
                                 D3DTEXTUREFILTERTYPE(VideoFeatures.StrechRectFilter));
  // FAlpha becomes the high byte over white: 128 gives 0x80FFFFFF, and the sum cannot carry as the
  // low 24 bits start at zero. The texture coordinates leave out one percent at the left and
  // right, 2 pixels a side at a width of 200.
  DrawTexturedQuad(ADirectX, texture, r, TZRDXRect(0.01f, 0, 0.99f, 1), (uint32_t(FAlpha) << 24) + 0xFFFFFF);
}

namespace {
// The whole pixels of a picture's place, as its texture is made.
TPoint OSDPicturePlace(const TZRDXRect &APlace) {
  return TPoint{OSDRound(APlace.FRight - APlace.FLeft), OSDRound(APlace.FBottom - APlace.FTop)};
}
} // namespace

double TOSDPicture::Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  return ZRLayerPicturePixelCost * OSDBox(MapRect(APanel, AMul, FRect), APanel);
}

int64_t TOSDPicture::PictureWork(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const {
  const TPoint place = OSDPicturePlace(MapRect(APanel, AMul, FRect));
  // Zero work for the sizes AdditionalDraw refuses. The limits are compared here directly, because
  // TextureSizeOk would log from what is just an estimate.
  if (!FImage || place.x <= 0 || place.y <= 0 || place.x > MaxOSDTextureSize || place.y > MaxOSDTextureSize)
    return 0;
  // A negative image size is counted as zero bytes.
  return LayerPictureWork(std::max(FImage->GetSize(), 0), place.x, place.y);
}

// ---- The factory -------------------------------------------------------------------------------------------------

std::unique_ptr<TZRLayerObject> CreateLayerObject(int32_t AType, TZRByteInputStream &AReader,
                                                  TZRPelluxOSDLayer &ALayer) {
  // The lowest bit of the type says that colours are coded, and the rest names the record: type 7
  // is record 6 with coded colours.
  const bool coded = (AType & 1) != 0;
  switch (TOSDRecordType(AType & ~1)) {
  // Each constructor reads its body straight from AReader, so the reader stands behind the record
  // on return, and a read error leaves through this function.
  case TOSDRecordType::Circle: return std::make_unique<TOSDCircle>(AReader, coded);
  case TOSDRecordType::FilledCircle: return std::make_unique<TOSDFilledCircle>(AReader, coded);
  case TOSDRecordType::Point: return std::make_unique<TOSDPoint>(AReader, coded);
  case TOSDRecordType::X: return std::make_unique<TOSDX>(AReader, coded);
  case TOSDRecordType::Line: return std::make_unique<TOSDLine>(AReader, coded);
  case TOSDRecordType::Text: return std::make_unique<TOSDText>(AReader, coded);
  case TOSDRecordType::Polygon: return std::make_unique<TOSDPolygon>(AReader, coded);
  case TOSDRecordType::FilledPolygon: return std::make_unique<TOSDFilledPolygon>(AReader, coded);
  case TOSDRecordType::Rect: return std::make_unique<TOSDRect>(AReader, coded);
  case TOSDRecordType::FilledRect: return std::make_unique<TOSDFilledRect>(AReader, coded);
  case TOSDRecordType::Arrow: return std::make_unique<TOSDArrow>(AReader, coded);
  default: break;
  }
  // These two are compared with the type as it came, lowest bit included, since they have no coded
  // form.
  if (AType == int32_t(TOSDRecordType::HistogramEx)) return std::make_unique<TOSDHistogramEx>(AReader);
  if (AType == int32_t(TOSDRecordType::Picture)) return std::make_unique<TOSDPicture>(AReader, ALayer);
  // For an unknown type nothing has been read from AReader, so its position is still at the start
  // of the body.
  return nullptr;
}
