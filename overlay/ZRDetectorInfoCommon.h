// What every analytics info shares to draw itself: the per-frame rendering data (where the picture lies on
// the screen, which part of it is zoomed, how large the source image is), the analytics figure TZRFigure
// (one tracked or untracked object of a metadata frame, read from its node and drawn as a box with corner
// marks, label, stop time and path), and the routines around them:
//   - readers that turn metadata nodes into points, polylines and masks (bounded: a read keeps at most
//     ZRMaxMetadataPoints points);
//   - the mapping of virtual (metadata) points and rectangles onto the screen, one scale per axis taken from
//     the zoom rectangle, with the source image stretched to the panel's aspect when its size is known;
//   - masks drawn through a paper (ZRPaintPaper.h), corner marks, figure lists and figure paths;
//   - quarter and half turns of virtual points, and the display texts of object-type keywords.
//
// A rendering data record that describes no visible view (an empty or non-finite panel or zoom rectangle,
// an image size without height) maps nothing: the drawing routines then draw nothing and return empty
// results. Mapped coordinates are clamped to +-ZRMaxScreenCoordinate before they are rounded.
//
// Figures, papers and routines keep no lock and live on the thread that draws the frame; the only shared
// values are constants.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRRect.h"
#include "overlay/ZRDisplayTypes.h"
#include "platform/vcl/Types.h"
#include "runtime/UTCTime.h"
#include "runtime/data/ZRData.h"
#include "video/ZRImage.h"

class TZRVirtualPaper;
class TZRFigure;

// ---- Rendering data ------------------------------------------------------------------------------------------

// The per-frame record handed by reference to every draw operation of the overlays.
struct TZRMotionInfoRenderingData {
  TZRDXRect FPanel;            // screen rectangle (pixels) in which the whole picture is drawn
  TZRDXRect FZoomRect;         // part of the picture shown, normalised; (0, 0)-(1, 1) when not zoomed
  bool FMaskOnly = false;      // the info should draw only its masks
  TPoint FImageSize{0, 0};     // source image size in pixels for aspect correction; width <= 0: none
  bool FCanRotate = false;     // rotation of overlay coordinates is allowed
  TPoint FMousePos{-1, -1};    // mouse position in screen pixels; (-1, -1) when there is none
  TUTCTime FCurrentTime = 0;   // time of the frame being drawn
  TZRDisplayMode FDisplayMode = dmLive;
  TZRRotationType FRotationType = rt0;

  // Width / height of the image size; 4/3 without an image width or height.
  double GetImageAspect() const;
  // The width the source image would have at the panel's aspect: image height x panel width / panel height,
  // rounded; 0 for a panel without height.
  int32_t GetDestWidthForCorrection() const;
  void SetRotationType(TZRRotationType ARotationType) { FRotationType = ARotationType; }
  // The record describes a visible view: panel and zoom rectangle have finite edges and a positive width and
  // height, and an image size, when given, has a height and a usable corrected width.
  bool CanMapToScreen() const;
};

// The full zoom rectangle (0, 0)-(1, 1).
TZRDXRect FullZoomRect();

// FPanel = APanel, the full zoom rectangle, FCanRotate, no image size, no mouse, FRotationType as given.
// FCurrentTime and FDisplayMode are the caller's to fill.
TZRMotionInfoRenderingData InitRenderingData(const TZRDXRect &APanel, TZRRotationType ARotationType, bool AMaskOnly);
// The form the codec uses per frame: zoomed, with the image size when AImageSize is given, rotation rt0.
TZRMotionInfoRenderingData InitRenderingDataZoomed(const TZRDXRect &APanel, const TZRDXRect &AZoomRect, bool AMaskOnly,
                                                   const TPoint *AImageSize = nullptr);

// ---- Mapping to the screen -----------------------------------------------------------------------------------

// The largest screen coordinate a mapping gives: far beyond any screen, still exact as a Single, and far enough
// from the Integer range that sums and differences of screen coordinates cannot overflow.
constexpr int32_t ZRMaxScreenCoordinate = 1 << 24;

// A virtual point in screen pixels. A record that cannot map (CanMapToScreen false) gives the panel's
// top-left corner. Each axis takes its own zoom factor, as the picture under the overlay is stretched: a host
// may set a zoom rectangle that is not square, and one factor from the zoom width for both axes would then
// move every box down the panel by zoom height / zoom width times its distance from the zoom's top, off its
// object (under (0, 0)-(0.5, 1) a box of rows 80-128 gets its marks on rows 160-256). Mask polygons scale
// axis by axis likewise.
TPoint VirtualPointToScreen(const TPoint &APoint, const TZRMotionInfoRenderingData &ARenderData);
// VirtualPointToScreen of the top-left and of the bottom-right corner.
TRect VirtualRectToScreen(const TRect &ARect, const TZRMotionInfoRenderingData &ARenderData);
// The aspect correction alone: the point's pixel X in an image AImageWidth wide scaled about the centre to
// ADestWidth, back in virtual units of an image ADestWidth wide. Without both widths the point is returned
// as it is.
TPoint ScaleVirtualPointToWidth(const TPoint &APoint, int32_t AImageWidth, int32_t ADestWidth);

// ---- Readers of metadata nodes -------------------------------------------------------------------------------
//
// A nil node gives an empty result. Items that are not nodes read as empty nodes (their values take the
// defaults). Each call reads at most ZRMaxMetadataPoints points: a mask or list beyond that is cut there,
// so a frame's metadata cannot make the drawing arbitrarily slow. With AConvertToPixels the coordinates are
// converted to pixels of an image AImageWidth wide (both axes with that width); callers pass no conversion.

using TZRPointArray = std::vector<TPoint>;
// Polygons in order (detection areas, privacy zones).
using TZRMask = std::vector<TZRPointArray>;

constexpr int32_t ZRMaxMetadataPoints = 16384;
// The most figures (objects) one record gives a frame; the readers of figure lists leave the rest unread. Each
// figure costs a frame its look-ups, its path and its marks and label, and lists longer than a picture can hold
// apart would make a frame's work grow with the record; no tracker follows anywhere near this many objects in
// one picture, so only a damaged or hostile record meets the bound.
constexpr int32_t ZRMaxFiguresPerRecord = 256;

// Left, Top, Right, Bottom from the Integers "X1", "Y1", "X2", "Y2" (each 0 when absent).
TRect ReadRectFromData(const ZRPtr<IZRData> &AData);
// One point per item, each a node with the Integers "X" and "Y".
TZRPointArray ReadPointsFromData(const ZRPtr<IZRData> &AData, bool AConvertToPixels, int32_t AImageWidth);
// A list of segment nodes: point 0 is "X0", "Y0" of segment 0, point i + 1 is "X1", "Y1" of segment i. A list
// without segments gives the one point (0, 0).
TZRPointArray ReadPolylineFromData(const ZRPtr<IZRData> &AData, bool AConvertToPixels, int32_t AImageWidth);
// One polygon per item, each read by ReadPointsFromData, of the first AMaxPolygons items (a mask that is only
// drawn needs no more than a draw takes, ZRMaxMaskPolygons; a negative count reads none).
TZRMask ReadMaskFromData(const ZRPtr<IZRData> &AData, int32_t AMaxPolygons = INT32_MAX);
// Pairs (x, y) of the values; a trailing odd value is ignored.
TZRPointArray Int16ArrayToPoints(const TInt16Array &AValues, bool AConvertToPixels, int32_t AImageWidth);
// One polygon per item, each an array of signed 16-bit values read by index.
TZRMask ReadInt16MaskFromData(const ZRPtr<IZRData> &AData);

// ---- Masks, bounds and drawing -------------------------------------------------------------------------------

// The points' bounding rectangle (BoundingRect of the display utilities, so no points give the Integer
// extremes).
TZRDXRect PolygonBound(const TZRPointArray &APoints);
// (0, 0, 0, 0) for an empty mask, else the union of the bounds of all its polygons, in the mask's coordinates.
TZRDXRect GetMaskAreasBound(const TZRMask &AMask);

// The polygon (virtual) in screen pixels. Fewer than 3 points, or a record that cannot map, give an empty
// result and draw nothing. With a paper the polygon is added to it (with AColor and ABorderColor when either is
// not 0, else in the paper's default colours) and the paper's selection is cleared; the paper fills it when the
// caller paints it. Without a paper the closed outline is drawn at once in red (0xFFFF0000). A polygon whose work
// (MaskPolygonWork, with a paper PolygonFanWork as well) goes beyond ZRMaxMaskPanels panels gives an empty
// result and draws nothing.
TZRPointArray RenderMaskPolygonColored(const TZRPointArray &APolygon, const TZRMotionInfoRenderingData &ARenderData,
                                       TZRDirectX *ADirectX, TZRVirtualPaper *APaper, uint32_t AColor,
                                       uint32_t ABorderColor);
TZRPointArray RenderMaskPolygon(const TZRPointArray &APolygon, const TZRMotionInfoRenderingData &ARenderData,
                                TZRDirectX *ADirectX, TZRVirtualPaper *APaper);
enum class TZRMaskBound { Together, EachPolygon, Whole };
// Each polygon in order; the screen polygons keep the mask's indexes (an empty one where nothing was drawn).
// A mask draws polygons while their work (MaskPolygonWork, and with a paper, which fills them, PolygonFanWork as
// well) together stays within ZRMaxMaskPanels panels' worth of pixels and they are no more than ZRMaxMaskPolygons; the polygons after the first that would go beyond are
// not drawn (ABound Together). With ABound EachPolygon a polygon's own work is held to that bound and only it is
// left out when it goes beyond; the others draw up to ZRMaxMaskPolygons: for callers that bound what the polygons
// cost together themselves. ABound Whole draws every polygon whatever its work: for the privacy zones, which must
// show whole.
TZRMask RenderMaskAreas(const TZRMask &AMask, const TZRMotionInfoRenderingData &ARenderData, TZRDirectX *ADirectX,
                        TZRVirtualPaper *APaper);
TZRMask RenderMaskAreasColored(const TZRMask &AMask, const TZRMotionInfoRenderingData &ARenderData,
                               TZRDirectX *ADirectX, TZRVirtualPaper *APaper, uint32_t AColor, uint32_t ABorderColor,
                               TZRMaskBound ABound = TZRMaskBound::Together);
// What a mask's polygons may cost one draw, in panels: its fills (their bounds and their fans) and outlines cover
// no more pixels than this many panels do. A detection area's polygons lie side by side and cover the panel at
// most once, which costs about two panels; a mask that asks for more is damaged or hostile, and the frame's work
// stays bounded whatever it lists.
constexpr double ZRMaxMaskPanels = 4;
// The most polygons one mask draws: each costs its fill and outline calls however few pixels it covers. An area
// has a few; a mask that lists more is damaged or hostile.
constexpr int32_t ZRMaxMaskPolygons = 256;
// The most lines (segments of a wire, separate lines) one draw takes: each costs its call whatever its length.
constexpr int32_t ZRMaxLinesPerDraw = 64;
// The pixels a screen polygon's drawing touches at most: its bounds within APanel (a fill covers no more) and the
// pixels of its outline (each edge the longer of its sides).
double MaskPolygonWork(const TZRPointArray &AScreen, const TZRDXRect &APanel);
// The pixels a polygon's fill through its fan touches at most: the fan's triangles from the first point, each
// clipped to APanel (a triangle beyond it costs the device nothing but its setup), and one for each point.
// A convex polygon's fan covers it once; an outline that runs to and fro over the picture makes its fan cover
// the picture many times over although the polygon's bounds stay within it.
// With AStopAbove the count stops as soon as it passes that much work (a caller that only compares it with a
// bound learns the same, without walking the rest of a long outline).
double PolygonFanWork(const TZRPointArray &AScreen, const TZRDXRect &APanel,
                      double AStopAbove = std::numeric_limits<double>::infinity());
// The work of drawing a mask whole (TZRMaskBound::Whole): for each polygon of three points or more, its
// MaskPolygonWork and its PolygonFanWork on the screen, in pixels; APolygons counts those polygons. A mask that
// cannot map to the screen costs nothing.
double MaskWholeWork(const TZRMask &AMask, const TZRMotionInfoRenderingData &ARenderData, int32_t &APolygons);
// How many of a screen polyline's first points a draw takes: all of them while the pixels of its segments (each
// the longer of its sides) come to no more than ZRMaxMaskPanels panels of APanel and they are no more than
// ZRMaxLinesPerDraw, else those up to the segment that would go beyond.
size_t PolylinePointsWithinWork(const TZRPointArray &AScreen, const TZRDXRect &APanel);
// The same work for separate lines of one draw: Take answers whether the line from A to B still fits (its
// pixels, the longer of its sides, counted), and once one does not, none does.
class TZRLineWork {
public:
  explicit TZRLineWork(const TZRDXRect &APanel)
      : FLimit(ZRMaxMaskPanels * std::max(1.0, double(APanel.GetWidth()) * double(APanel.GetHeight()))) {}
  bool Take(const TPoint &A, const TPoint &B) {
    FWork += std::max(std::abs(double(B.x) - A.x), std::abs(double(B.y) - A.y));
    return FWork <= FLimit && ++FLines <= ZRMaxLinesPerDraw;
  }
  // The polyline cut to its first points whose segments still fit.
  void TakePolyline(TZRPointArray &APolyline) {
    for (size_t i = 1; i < APolyline.size(); ++i)
      if (!Take(APolyline[i - 1], APolyline[i])) {
        APolyline.resize(i);
        return;
      }
  }

private:
  double FLimit;
  double FWork = 0;
  int32_t FLines = 0;
};

// Corner marks of a rectangle: eight lines of AWidth (RenderLine with width) from the corners along the
// edges, each mark m pixels long, m the larger of a tenth of the width and of the height, each kept within
// 2..6. Texture, alpha test and alpha blending are switched off first.
void RenderRectCorners(TZRDirectX *ADirectX, const TZRDXRect &ARect, uint32_t AColor, int32_t AWidth);

// The screen vertices of a figure's position history (virtual points, oldest first): one per point, and
// one more at the centre of the mapped figure rectangle when the last point does not lie strictly inside it.
// z 0, rhw 1, diffuse AColor. A record that cannot map gives no vertices.
void BuildFigurePathVertices(const TZRMotionInfoRenderingData &ARenderData, const TZRDXRect &AFigureRect,
                             std::span<const D3DXVECTOR2> AHistory, uint32_t AColor, TZRScreenVertexList &AVertices);

// ---- Turns of virtual points ---------------------------------------------------------------------------------
//
// A quarter turn moves a point with the picture: its pixel (x, y) in a picture ASourceWidth wide goes to
// (ARotatedWidth - y, x) for rt90 and to (y, ASourceWidth - x) for rt270, and back to virtual units of the turned
// picture, ARotatedWidth wide (the source height). Pixel positions are whole pixels on the way. rt0 and rt180,
// and widths that are not positive, leave the point unchanged.

void RotateVirtualPoint(int32_t &AX, int32_t &AY, TZRRotationType ARotationType, int32_t ARotatedWidth,
                        int32_t ASourceWidth);
void RotateMaskPoints(TZRMask &AMask, TZRRotationType ARotationType, int32_t ARotatedWidth, int32_t ASourceWidth);
// The pairs turned in place, each result stored as its low 16 bits.
void RotateInt16Points(TInt16Array &AValues, TZRRotationType ARotationType, int32_t ARotatedWidth,
                       int32_t ASourceWidth);
// A half turn of every point of a picture AWidth x AHeight pixels: pixel (x, y) to (AWidth - x, AHeight - y).
// For drawing over a picture that its decoder really turned; sizes that are not positive change nothing.
void HalfTurnMaskPoints(TZRMask &AMask, int32_t AWidth, int32_t AHeight);

// ---- Texts ---------------------------------------------------------------------------------------------------

// The display text of an object-type or size keyword, compared without letter case: "Human", "Vehicle",
// "Small Object", "Other", "Small", "Normal", "Large"; "Unknown" for anything else.
std::string LocalizeObjectType(const std::string &AType);

// ---- Analytics figure ----------------------------------------------------------------------------------------

// What a figure's label shows (a set of bits 1 << option in one byte). The base class reads rfoObjectType,
// rfoConfidence, rfoColors and rfoNoLocalize; the others belong to subclasses.
enum TZRRenderFigureOption : uint8_t {
  rfoObjectType,
  rfoConfidence,
  rfoAdvancedInfo,
  rfoGlassTip,
  rfoDirection,
  rfoColors,
  rfoNoLocalize
};
using TZRRenderFigureOptions = uint8_t;
constexpr TZRRenderFigureOptions RenderFigureOptions(std::initializer_list<TZRRenderFigureOption> AOptions) {
  TZRRenderFigureOptions r = 0;
  for (TZRRenderFigureOption o : AOptions) r = TZRRenderFigureOptions(r | (1u << o));
  return r;
}
constexpr bool HasRenderFigureOption(TZRRenderFigureOptions AOptions, TZRRenderFigureOption AOption) {
  return (AOptions & (1u << AOption)) != 0;
}

enum TZRFigureState : uint8_t { fsActive, fsStopped, fsUnknown };

constexpr int32_t ZRFigurePathLength = 50;
using TZRFigurePath = std::array<D3DXVECTOR2, ZRFigurePathLength>;

// Drawing colours of figures.
constexpr uint32_t ZRFigureColorTracked = 0xFFFFFF00;        // tracked, not stopped
constexpr uint32_t ZRFigureColorUntracked = 0xFFC0C0C0;
constexpr uint32_t ZRFigureColorStopped = 0x80FF8000;        // tracked, state "stopped"
constexpr uint32_t ZRFigureColorStoppedVisible = 0xFFFF8000; // tracked, state "nonvisiblestopped"

// One analytics object of one metadata frame. Make figures with Create, which runs the (virtual) reader of
// the class being made after construction; the constructors alone give a figure that has read nothing.
// A figure has one owner and is used on the thread that draws.
class TZRFigure {
public:
  // A figure of class T (TZRFigure or a subclass with the same constructors) read from AData. An exception of
  // the reader frees the figure and passes on.
  template <class T = TZRFigure>
  static std::unique_ptr<T> Create(const ZRPtr<IZRData> &AData, const TSize &ASourceFrameResolution,
                                   const std::string &AIDName) {
    auto figure = std::make_unique<T>(ASourceFrameResolution, AIDName);
    figure->LoadFromZRData(AData);
    return figure;
  }
  template <class T = TZRFigure>
  static std::unique_ptr<T> Create(const ZRPtr<IZRData> &AData, const std::string &AIDName) {
    return Create<T>(AData, TSize{0, 0}, AIDName);
  }
  // A copy of ABase in everything Assign copies, updated by AData when it is not nil (a later record of the
  // same object).
  template <class T = TZRFigure>
  static std::unique_ptr<T> Create(const TZRFigure &ABase, const ZRPtr<IZRData> &AData, const std::string &AIDName) {
    auto figure = std::make_unique<T>(ABase, AIDName);
    figure->LoadFromZRData(AData);
    return figure;
  }

  // Not selected, the current time, dmLive, no history, no options, no display rectangle.
  TZRFigure(const TSize &ASourceFrameResolution, const std::string &AIDName);
  // As above with resolution (0, 0), then Assign(ABase).
  TZRFigure(const TZRFigure &ABase, const std::string &AIDName);
  virtual ~TZRFigure() = default;
  TZRFigure(const TZRFigure &) = delete;
  TZRFigure &operator=(const TZRFigure &) = delete;

  // Copies identifier, box, type, colour, tracking, selection, direction, confidence, options, display
  // rectangle, state, the whole history, times, stopped-visible flag and source resolution; not the
  // identifier key, display mode, object colours, position in metres or alarm percentage.
  void Assign(const TZRFigure &AFigure);
  // Adds options; nothing removes one.
  void SetRenderOptions(TZRRenderFigureOptions AOptions) { FRenderOptions |= AOptions; }
  TZRRenderFigureOptions RenderOptions() const { return FRenderOptions; }

  // The box on the screen, cropped to the panel; a selected stopped figure's box grows around its centre to
  // at least 140 (80 without rfoObjectType) x 60 pixels and is moved inside the panel where it can. A record
  // that cannot map gives (0, 0, 0, 0).
  TZRDXRect GetScreenRect(const TZRMotionInfoRenderingData &ARenderData) const;
  // Stopped and the mouse inside the screen box (edges included).
  bool IsSelected(const TZRMotionInfoRenderingData &ARenderData) const;
  // Selected := stopped and the mouse inside AScreenRect; whether the selection changed.
  bool UpdateSelection(const TZRDXRect &AScreenRect, const TZRMotionInfoRenderingData &ARenderData);
  // Untracked figures ignore the mouse (False); tracked ones UpdateSelection with the screen box.
  bool OnMouseMove(const TZRMotionInfoRenderingData &ARenderData);

  virtual uint32_t GetColor() const { return FColor; }
  virtual bool IsStopped() const { return FState == fsStopped; }
  // A translucent box fill when selected (with the stop time when stopped), corner marks, and the label when the
  // box is wider and higher than 20 pixels.
  virtual void RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect);
  // The figure's keys from its node; a nil node changes nothing.
  virtual void LoadFromZRData(const ZRPtr<IZRData> &AData);
  // RenderFigure in the place the caller chose.
  virtual void Draw(TZRDirectX *ADirectX, const TZRDXRect &AOverridePlace);
  // RenderFigure in the screen box, with the record's display mode and time. A figure beyond the zoomed view is
  // marked at the panel's edge (its box cropped there); a record that cannot map, or no device, draws nothing and
  // leaves the figure as it was.
  virtual void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);

  int64_t ID() const { return FID; }
  void SetID(int64_t AValue) { FID = AValue; }
  const TRect &Rect() const { return FRect; }
  void SetRect(const TRect &AValue) { FRect = AValue; }
  uint32_t Color() const { return GetColor(); }
  void SetColor(uint32_t AValue) { FColor = AValue; }
  bool Tracked() const { return FTracked; }
  void SetTracked(bool AValue) { FTracked = AValue; }
  const std::string &ObjectType() const { return FType; }
  void SetObjectType(const std::string &AValue) { FType = AValue; }
  bool Selected() const { return FSelected; }
  void SetSelected(bool AValue) { FSelected = AValue; }
  const std::string &IDName() const { return FIDName; }
  const D3DXVECTOR2 &Direction() const { return FDirection; }
  bool HasDirection() const { return FHasDirection; }
  const D3DXVECTOR2 &PositionInMeter() const { return FPositionInMeter; }
  float OldAlarmPercent() const { return FOldAlarmPercent; }
  const TZRDXRect &LastDisplayRect() const { return FLastDisplayRect; }
  int32_t Confidence() const { return FConfidence; }
  TZRFigureState State() const { return FState; }
  const TZRFigurePath &History() const { return FHistory; }
  int32_t HistoryLength() const { return FHistoryLength; }
  TUTCTime StopTimestamp() const { return FStopTimestamp; }
  TUTCTime AppearanceTimestamp() const { return FAppearanceTimestamp; }
  const TSize &SourceFrameResolution() const { return FSourceFrameResolution; }
  const std::string &ObjectColors() const { return FObjectColors; }
  TZRDisplayMode DisplayMode() const { return FDisplayMode; }
  TUTCTime CurrentTime() const { return FCurrentTime; }
  bool StoppedVisible() const { return FStoppedVisible; }

protected:
  // The label: type and confidence, then the object colours, laid out in lines from the box's bottom edge
  // down; with AStopTimeShown (selected and stopped) the first line starts right of the stop time.
  void RenderTexts(TZRDirectX *ADirectX, const TRect &AScreenRect, bool AStopTimeShown);

  int64_t FID = -1;
  TRect FRect{0, 0, 0, 0};          // virtual coordinates of the source image
  std::string FType;                // object-type keyword (ANSI bytes)
  uint32_t FColor = ZRFigureColorUntracked;
  std::string FIDName;
  bool FTracked = false;
  D3DXVECTOR2 FDirection{0, 0};     // virtual units per second
  int32_t FConfidence = 127;        // percent; 127: none given
  TZRDisplayMode FDisplayMode = dmLive;
  std::string FObjectColors;        // colour names joined by ", "
  bool FHasDirection = false;
  TZRRenderFigureOptions FRenderOptions = 0;
  D3DXVECTOR2 FPositionInMeter{0, 0};
  float FOldAlarmPercent = 0;       // written by subclasses only
  TZRFigureState FState = fsUnknown;
  TZRFigurePath FHistory{};         // virtual coordinates, oldest first
  bool FSelected = false;
  TUTCTime FCurrentTime = 0;
  TUTCTime FStopTimestamp = 0;
  int32_t FHistoryLength = 0;
  bool FStoppedVisible = false;
  TZRDXRect FLastDisplayRect;
  TUTCTime FAppearanceTimestamp = 0;
  TSize FSourceFrameResolution{0, 0};
};

// Draws each figure that is not nil and is tracked (or every one with ADrawUntracked), after adding AOptions
// to its options, through its Draw with the rendering data.
void DrawFigureList(std::span<TZRFigure *const> AFigures, TZRDirectX *ADirectX,
                    const TZRMotionInfoRenderingData &ARenderData, TZRRenderFigureOptions AOptions,
                    bool ADrawUntracked);

// The text of a stop duration: "hh:mm:ss", the hours counted in full (past 24 as well); negative durations
// count as 0.
std::string FigureStopTimeText(int64_t AMilliseconds);
