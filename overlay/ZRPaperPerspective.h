// The perspective corridor: a quadrilateral on the picture whose sides A and B run along a lane, closed by a
// start line near the camera and an end line far from it, with an arrow tip beyond the end line showing the
// direction of travel. Two counting strips lie inside it along the start and end lines, and named calibration
// bands can lie across it; the corridor owns the bands, draws them (cut out of its fill through the stencil
// buffer where the adapter has one) and passes mouse events to them.
//
// Corners are points 0 to 3 of the point list in the order start A, start B, end B, end A (the outline order).
// A corridor drawn out with the mouse has two points until its first SetFirstEndPoint.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "overlay/ZRPaperPoints.h"
#include "runtime/data/ZRData.h"

class TZRPaperPerspctivedDirection;
// The calibration band (its own unit) is such a band.
class TZRCalibrationObject;

// What the corridor asks of a calibration band.
class TZRCorridorBand {
public:
  virtual ~TZRCorridorBand() = default;
  virtual void Draw(TZRDirectX *ADirectX) = 0;
  // True when the band shows a cursor at (AX, AY).
  virtual bool SetMouseCursor(int32_t AX, int32_t AY, TCursor &ACursor) = 0;
  // True when the band takes the press (a move or an edge drag starts).
  virtual bool OnMouseDown(int32_t AX, int32_t AY) = 0;
  // The resize; true when the band handled the move.
  virtual bool OnMouseMove(int32_t AX, int32_t AY) = 0;
  // The move along the corridor.
  virtual void UpDate(int32_t AX, int32_t AY) = 0;
  // The end on side A (B) recomputed through the corridor's vanishing point.
  virtual void UpDateA() = 0;
  virtual void UpDateB() = 0;
  // Brings the band back inside the corridor; true when it was inside.
  virtual bool FitToCorridor() = 0;
  virtual void SetEnabled(bool AValue) = 0;
  virtual void SetVisible(bool AValue) = 0;
  // The band's place in the corridor, kept at a press so that a cancelled corner drag, which moved the band
  // with the corner, can put it back. A band without a place of its own keeps nothing.
  using TPlace = std::array<double, 4>;
  virtual TPlace Place() const { return TPlace{}; }
  virtual void RestorePlace(const TPlace &) {}
  // What the band's last press started (its mode and where it took the band), kept with its corridor's press
  // state, so that a press that fails further on puts it back. A band without press state of its own keeps
  // nothing.
  using TPressMark = std::array<double, 3>;
  virtual TPressMark PressMark() const { return TPressMark{}; }
  virtual void RestorePressMark(const TPressMark &) {}
};

class TZRPaperPerspctivedDirection : public TZRPaperPoints {
public:
  static constexpr TZRVirtualPaperMode Kind = pmPersDirection;
  enum TZRPersDirSelectedPart : uint8_t {
    spNone,
    spBottomCounter,
    spTopCounter,
    spCalibLine,
    spStartPointA,
    spStartPointB,
    spEndPointA,
    spEndPointB
  };
  using TCounterPolygon = std::vector<TPoint>;

  // The start line only (the end points come from SetFirstEndPoint while drawing with the mouse).
  TZRPaperPerspctivedDirection(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AStartX, int32_t AStartY,
                               int32_t AStartX1, int32_t AStartY1, bool AVirtual);
  // All four corners; the start thickness is the strip along the start line, the end thickness the strip
  // along the end line (metadata widths with AVirtual).
  TZRPaperPerspctivedDirection(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AStartX, int32_t AStartY,
                               int32_t AStartX1, int32_t AStartY1, int32_t AEndX, int32_t AEndY, int32_t AEndX1,
                               int32_t AEndY1, int32_t AStartThickness, int32_t AEndThickness, bool AVirtual);
  // From a node of four corner children; a node of fewer items gives a corridor without corners that stays
  // disabled.
  TZRPaperPerspctivedDirection(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &AData);
  ~TZRPaperPerspctivedDirection() override;

  // The strips, then the outline with the tip.
  bool IsSelected(int32_t AX, int32_t AY) override;
  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  void OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }
  // The base's press state with the part the press or the last hit test found, the band it took, the corners and
  // the bands' places a cancel goes back to, and the bands' own press marks.
  std::unique_ptr<TZRPressState> SavePressState() const override;
  void RestorePressState(TZRPressState &AState) override;
  // A corner drags through the base's point drag; the strips and the bands through the corridor's own.
  bool Dragging() const override {
    return TZRPaperPoints::Dragging() ||
           (FPressTaken && (FSelectedPart == spTopCounter || FSelectedPart == spBottomCounter ||
                            FSelectedPart == spCalibLine));
  }

  // All four corners, the two lines longer than 15 pixels, their middles more than 15 apart, and no signed
  // corner angle beyond 160 degrees in the order start A, start B, end B, end A (which also refuses corners
  // running the other way round than a corridor drawn with the mouse).
  bool Valid() const;
  bool HasCorners() const { return FEndLineA != nullptr; }
  // The strips along the end line and along the start line: four points, empty without end points.
  TCounterPolygon GetTopCounterPolygon() const;
  TCounterPolygon GetBottomCounterPolygon() const;
  // While drawn with the mouse: start B follows the mouse and the corridor becomes a rectangle standing on
  // the start line, 1.5 times as long as wide.
  virtual void SetFirstEndPoint(int32_t AX, int32_t AY);

  // Data node: four children start A, start B, end B, end A with "X" and "Y" in metadata coordinates.
  ZRPtr<IZRData> SaveToZRData() const;
  // Needs four items; appends the corners, which are then the corridor's (after any points it had).
  void LoadFromZRData(const ZRPtr<IZRData> &AData);

  // Corners in metadata coordinates.
  TPoint StartLineA() const;
  TPoint StartLineB() const;
  TPoint EndLineA() const;
  TPoint EndLineB() const;
  int32_t TopLineWidth() const { return FTopLineWidth; }
  int32_t BottomLineWidth() const { return FBottomLineWidth; }
  // The value is a metadata width.
  void SetTopLineWidth(int32_t AVirtualWidth);
  void SetBottomLineWidth(int32_t AVirtualWidth);
  const D3DXVECTOR2 &PeakPoint() const { return FPeakPoint; }
  const D3DXVECTOR2 &Dir() const { return FDir; }
  TZRPersDirSelectedPart SelectedPart() const { return FSelectedPart; }

  // Calibration bands by name. AddCalibration and GetCalibrationObject belong to the band's unit, which
  // makes its bands through InsertBand; the rest works on any band.
  TZRCalibrationObject *AddCalibration(const std::string &AName, bool ACanResize, bool AShowName);
  TZRCalibrationObject *GetCalibrationObject(const std::string &AName);
  TZRCorridorBand *FindBand(const std::string &AName) const;
  // Stores ABand under AName unless a band of that name exists; returns the band kept under the name.
  TZRCorridorBand *InsertBand(const std::string &AName, std::unique_ptr<TZRCorridorBand> ABand);
  int32_t BandCount() const { return int32_t(FCalibrationLines.size()); }
  void SetCalibrationState(const std::string &AName, bool AEnable);
  void SetCalibrationVisible(const std::string &AName, bool AVisble);

  D3DXVECTOR2 FDir;
  uint32_t FColor;
  TZRPaperPoint *FEndLineA = nullptr;   // point 3
  TZRPaperPoint *FEndLineB = nullptr;   // point 2
  TPoint FStartDrag{};
  D3DXVECTOR2 FPeakPoint;
  TZRPaperPoint *FStartLineA = nullptr; // point 0
  TZRPaperPoint *FStartLineB = nullptr; // point 1
  uint32_t FBorderColor;
  TPoint FPrevMousePos{};
  int32_t FTopLineWidth = 2;
  TZRPersDirSelectedPart FSelectedPart = spNone;
  // The corridor took the left press of the drag in progress. A hit test also sets FSelectedPart (while the
  // paper lists the shapes under a press that may go elsewhere): only a press the corridor took drags a part.
  bool FPressTaken = false;
  // The corners and the tip at that press, for a cancel of the drag it started.
  std::array<TPoint, 4> FPressCorners{};
  int32_t FBottomLineWidth = 2;
  std::vector<std::pair<std::string, std::unique_ptr<TZRCorridorBand>>> FCalibrationLines;
  // The bands' places at the last left press, for a cancel of the drag it started.
  std::vector<TZRCorridorBand::TPlace> FPressPlaces;
  // The band that took the press of the drag in progress (its place in the list), -1 for none. A band keeps what
  // its last press started until a press reaches it again, and the bands after the one that takes a press are not
  // asked: only the band the press took follows the drag.
  int32_t FPressBand = -1;

protected:
  struct TPressKept : TZRPaperPoints::TPressKept {
    TZRPersDirSelectedPart SelectedPart = spNone;
    bool PressTaken = false;
    std::array<TPoint, 4> PressCorners{};
    int32_t PressBand = -1;
    TPoint StartDrag{}, PrevMousePos{};
    std::vector<TZRCorridorBand::TPlace> PressPlaces;
    std::vector<TZRCorridorBand::TPressMark> BandMarks;
  };
  void KeepPress(TPressKept &AKept) const;
  void PutBackPress(TPressKept &AKept);
  // Runs the press APress: when it raises, the press state goes back to what it was (unless the corridor went).
  template <class F> void PressOrPutBack(F APress) {
    std::unique_ptr<TZRPressState> kept = SavePressState();
    const std::shared_ptr<bool> alive = FAlive;
    if (!*alive) return;
    try {
      APress();
    } catch (...) {
      if (*alive) RestorePressState(*kept);
      throw;
    }
  }
  // True while the corridor lives. A band is the caller's object, and a call into it may free the corridor
  // (through its paper, or its owner): code that calls bands holds a copy and touches nothing once it is false.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  // Calls AStep for each band, reading the list anew at each step (a band may add bands, and the list then
  // moves); stops when AStep answers true, or when the corridor went. True when AStep answered true.
  template <class F> bool WalkBands(F AStep) {
    const std::shared_ptr<bool> alive = FAlive;
    for (size_t i = 0; *alive && i < FCalibrationLines.size(); ++i)
      if (AStep(*FCalibrationLines[i].second)) return true;
    return false;
  }
  // A corridor that loses a corner keeps none: it draws nothing and is never hit.
  void ForgetPoint(const TZRPaperPoint *APoint) override;
  void CalculateBound() override;
  // Valid: 0x6000C800; not valid: 0x80FF0000.
  uint32_t CorridorColor() const;
  void UpdateDirection(bool AFromStartLine);
  // Which way the direction was last taken (UpdateDirection's argument): the tip and the direction follow the
  // corners in that way whenever the bound is worked out again (a new client area, a move, a transformation).
  bool FDirFromStartLine = true;
  // The corner pointers from the four points of the list from AFirst on.
  void BindCorners(size_t AFirst = 0);
  void DrawCalibrations(TZRDirectX *ADirectX);
  // The eight points between the strips and the six triangles over them.
  std::vector<TPoint> InnerRing() const;
  void DrawCorridorWithStencil(TZRDirectX *ADirectX, uint32_t AColor);
  // The press itself, which OnMouseDown runs through PressOrPutBack.
  void PressParts(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  // The step of a drag of the selected part (a strip, a band or a corner), with the bands following.
  void DragSelectedPart(void *Sender, TShiftState Shift, int32_t X, int32_t Y);
  // The band that takes the press (the first whose press answers true), -1 for none.
  int32_t CalibrationsMouseDown(int32_t X, int32_t Y);
  bool CalibrationsMouseMove(int32_t X, int32_t Y);
  bool CalibrationsCursor(int32_t X, int32_t Y, TCursor &ACursor);
  void UpdateCalibrations(int32_t X, int32_t Y);
  // The bands' places, and their return to them.
  std::vector<TZRCorridorBand::TPlace> BandPlaces();
  void RestoreBandPlaces(const std::vector<TZRCorridorBand::TPlace> &APlaces);
  float GetSideALength() const;
  float GetSideBLength() const;
};

D3DXVECTOR2 LerpVector(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, float t);
// A point on the side from corner Q towards R at distance Aw from the cross line through Q and P (D gives the
// direction to step in when that side runs along the cross line); rounded.
TPoint OffsetAlongSide(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q, const D3DXVECTOR2 &R, const D3DXVECTOR2 &D,
                       double Aw);
