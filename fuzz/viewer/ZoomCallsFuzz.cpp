// A camera panel's wheel zoom and drag against a fake codec, the codec link's wrappers with exports bound or
// missing, and the viewer's small rules (rounding, the footer's time label, progress, positions, jump steps,
// volume, the codec library's name, the command line, the INI file). The input picks the calls, the cells
// (collapsed, reversed, far away, not numbers), the mouse, what the fake codec answers (its picture width,
// the zoom factor it reports, no number at all) and which exports the link has.
//
// The rules:
//   - a wheel turn up switches the codec's zoom mode on once, before the first rectangle of that turn is
//   sent; a
//     turn down before that changes and sends nothing;
//   - every rectangle sent is a number on all four sides, with the cell as the codec's integer rectangle
//   (left and
//     top rounded down, right and bottom up), to the panel's own instance;
//   - the factor the panel holds is the codec's last answer that was a number above zero (1.0 at first);
//   - a zoom step keeps the picture point under the mouse where it was, or shows the whole picture; the
//   rectangle
//     keeps its aspect; a step at the smallest zoom shows the whole picture;
//   - a drag step with the left button held moves the shown part by the picture distance of the mouse, keeps
//   its
//     size, and keeps it inside the picture when it fits; without the button, before zoom, with a cell of no
//     area, or just after a double click, it moves and sends nothing;
//   - the picture point under a point of the cell lies in the shown part when the point lies in the cell;
//   - the link's wrappers hand their values through and answer their defaults without an export;
//   - the small rules hold for every value: roundings within half a unit (the ends for what lies beyond),
//   labels
//     that read back as the times they show, ranges kept.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "viewer/ZRCodecLink.h"
#include "viewer/ZRPanelZoom.h"
#include "viewer/ZRViewerSettings.h"

namespace {

using namespace callfuzz;

// Upper limit on calls per input, so that a long input still ends; a short one stops earlier, when
// the choices run out.
constexpr int kMaxCalls = 400;

// ---- The fake codec ---------------------------------------------------------------------------------------

struct TSent {
  // Rect and Area are copies, because the codec is only handed pointers and the rules look at the
  // values after the call has returned.
  int32_t Index;
  TZRDXRectData Rect;
  RECT Area;
};

// The record that every fake export writes to. There is a single global one, shared by the panel's
// link and by the links LinkCalls builds, so a check takes the size of a list before its call and
// compares afterwards instead of expecting an empty list.
struct TFakeCodec {
  // Has to be set before any rectangle is sent, since FakeSetZoomRect draws its answer from it.
  TChoices *In = nullptr;
  // Changed by PanelCall between calls, also to 0 and below; the height stays at 480.
  int32_t ImageWidth = 640;
  int32_t ImageHeight = 480;
  std::vector<TSent> Sent;
  std::vector<int32_t> Enabled;
  int32_t Scale = 0;
  bool KeyFrames = false;
  std::vector<std::string> Calls;
  TZRPopUpMgrEvent LastMgrEvent;
  // The value most recently handed back, kept bit for bit even when it is NaN or negative, so that
  // the rules can decide whether the panel had to take it over.
  double LastAnswer = 1.0;
};
TFakeCodec Codec;

// The zoom factor the codec reports: the one the rectangle shows, or something else the input picks.
double FakeSetZoomRect(int32_t AIndex, const TZRDXRectData *ARect, const RECT *AArea) {
  // Recorded before the answer is chosen. Choosing it draws from the same input as the calls do,
  // so the bytes left for later choices depend on how many rectangles the panel sends.
  Codec.Sent.push_back({AIndex, *ARect, *AArea});
  // Cell width divided by the width the shown part has in picture pixels. With a cell 320 wide,
  // half the picture shown and a picture 640 wide, this is 320 / (0.5 * 640) = 1.0. The condition
  // keeps the divisor above zero.
  const double honest =
      ARect->FDims[0] > 0 && Codec.ImageWidth > 0
          ? double(AArea->right - AArea->left) / (double(ARect->FDims[0]) * Codec.ImageWidth)
          : 1.0;
  // The first four are answers the panel must not take as its factor; the last three are finite
  // and above zero, however small, and must be taken.
  static const double kOdd[] = {0, -1, NAN, INFINITY, 1e-300, 0.5, 2.0};
  Codec.LastAnswer = Codec.In->Chance(6) ? Codec.In->PickOf(kOdd) : honest;
  return Codec.LastAnswer;
}
void FakeEnableZoomMode(int32_t AIndex) {
  Codec.Enabled.push_back(AIndex);
}
int32_t FakeImageWidth(int32_t) {
  return Codec.ImageWidth;
}
int32_t FakeImageHeight(int32_t) {
  return Codec.ImageHeight;
}
char *FakeGetCaption(int32_t AIndex) {
  // The null answer stands for an instance without a caption; LinkCalls expects an empty string
  // for it.
  if (AIndex < 0) return nullptr;
  // strdup allocates with malloc, so the text belongs to whoever receives the pointer and is
  // released with free.
  return strdup(("camera " + std::to_string(AIndex) + "\r\nline two").c_str());
}
void FakeShowInstancePopup(int32_t AIndex, int32_t AX, int32_t AY) {
  Codec.Calls.push_back("show " + std::to_string(AIndex) + " " + std::to_string(AX) + " " +
                        std::to_string(AY));
}
void FakeSetInstancePopupMgrEvent(int32_t AIndex, TZRPopUpMgrEvent AEvent) {
  // Noted in the same list as the show call, which lets LinkCalls check the order of the two and
  // not just that both happened.
  Codec.Calls.push_back("event " + std::to_string(AIndex));
  Codec.LastMgrEvent = AEvent;
}
IZRPopUpItem *FakeAddInstancePopupItem(int32_t AIndex, IZRPopUpItem *AParent, const char *AName,
                                       TZRPopUpEvent, bool AChecked, bool AAddToRoot) {
  Codec.Calls.push_back("add " + std::to_string(AIndex) + " " + AName + (AChecked ? " checked" : "") +
                        (AAddToRoot ? " root" : ""));
  // Handing the parent back unchanged gives the caller a value to compare with; the pointer is
  // never followed here, so it need not point to a real item.
  return AParent;
}
void FakeSetDecompressScale(int32_t AScale) {
  Codec.Scale = AScale;
}
bool FakeSetDecompressKeyFrameOnly(bool AValue) {
  Codec.KeyFrames = AValue;
  return true;
}

// The exports the input leaves bound.
TZRCodecExports FakeExports(uint16_t AMissing) {
  // A set bit in AMissing leaves that field as the struct's own default, which the callers test as
  // null. A mask of 0x05, for example, leaves out SetZoomRect and GetCurrentImageWidth. Bits 10 to
  // 15 have no export and change nothing. The bit numbers matter to the entry function, which
  // masks with 0x07 to reach just the first three.
  TZRCodecExports e;
  auto bound = [&](int ABit) { return !(AMissing & (1u << ABit)); };
  if (bound(0)) e.SetZoomRect = FakeSetZoomRect;
  if (bound(1)) e.EnableZoomMode = FakeEnableZoomMode;
  if (bound(2)) e.GetCurrentImageWidth = FakeImageWidth;
  if (bound(3)) e.GetCurrentImageHeight = FakeImageHeight;
  if (bound(4)) e.GetCaption = FakeGetCaption;
  if (bound(5)) e.ShowInstancePopup = FakeShowInstancePopup;
  if (bound(6)) e.SetInstancePopupMgrEvent = FakeSetInstancePopupMgrEvent;
  if (bound(7)) e.AddInstancePopupItem = FakeAddInstancePopupItem;
  if (bound(8)) e.SetDecompressScale = FakeSetDecompressScale;
  if (bound(9)) e.SetDecompressKeyFrameOnly = FakeSetDecompressKeyFrameOnly;
  return e;
}

// ---- Values -----------------------------------------------------------------------------------------------

TChoices *In = nullptr;

// ALow .. AHigh, never beyond.
int32_t Bounded(int32_t ALow, int32_t AHigh) {
  // The span is computed in 64 bits so that the subtraction cannot overflow: for -50 .. 700 it is
  // 751, and the remainder 0 .. 750 is added to -50. Callers keep ALow at or below AHigh and the
  // range short of all 32-bit values, because a span of 2^32 would become a divisor of 0.
  return int32_t(int64_t(ALow) + int64_t(In->U32() % uint32_t(int64_t(AHigh) - ALow + 1)));
}

// A place in a video control's pixels as the widget gives it: whole or half pixels, on or well off the
// screen.
double Coordinate() {
  // Seven of ten remainders fall to the default, whole pixels around a normal window; the far and
  // the half-pixel places share the other three.
  switch (In->Byte() % 10) {
  case 0:
    return double(Bounded(-100000, 100000)) + 0.5;
  case 1:
    return double(Bounded(-100000, 100000));
  case 2:
    return double(Bounded(-50, 700)) + 0.5;
  default:
    return double(Bounded(-50, 700));
  }
}

TZRCellRect AnyCell() {
  // Four independent places, so the right side may lie left of the left side. The braces fix the
  // order of the draws from left to right, so the same input gives the same cell again.
  if (In->Chance(8)) return {Coordinate(), Coordinate(), Coordinate(), Coordinate()};
  // Mostly a panel of a video control: a box with a place and a size.
  const double left = Bounded(0, 600), top = Bounded(0, 400);
  // A zero width or height makes a cell without area, the case in which the panel must neither
  // step nor drag.
  const double w = In->Chance(8) ? 0 : Bounded(1, 640), h = In->Chance(8) ? 0 : Bounded(1, 480);
  return {left, top, left + w, top + h};
}

// The mouse over the cell (a wheel turn reaches the panel under it), or, for a drag that holds the mouse,
// anywhere.
TZRPointF MouseIn(const TZRCellRect &ACell, bool AAnywhere = false) {
  // The far places only come up when the caller asks for them; a wheel turn always gets a mouse
  // derived from its cell.
  if (AAnywhere && In->Chance(4)) return {Coordinate(), Coordinate()};
  // Both ends are included: byte 0 is the left or top side and byte 255 exactly the right or
  // bottom one.
  const double fx = In->Byte() / 255.0, fy = In->Byte() / 255.0;
  // Whole pixels, as a mouse reports them. Rounding can step just outside a cell with half-pixel
  // sides: a right side of 20.5 gives 21. Callers that need a point inside therefore ask the cell
  // again.
  return {std::round(ACell.Left + fx * ACell.Width()), std::round(ACell.Top + fy * ACell.Height())};
}

// The test's own idea of a cell that can be zoomed or dragged in. Wheel and Drag predict from it
// whether the panel acts, so it has to agree with the panel's condition. A NaN size fails the
// first comparisons, a reversed cell has a negative size and fails too.
bool Usable(const TZRCellRect &C) {
  return C.Width() > 0 && C.Height() > 0 && std::isfinite(C.Width()) && std::isfinite(C.Height());
}
bool Finite(const TZRZoomRect &R) {
  return std::isfinite(R.Left) && std::isfinite(R.Top) && std::isfinite(R.Right) && std::isfinite(R.Bottom);
}
// Compared exactly on purpose: the unzoomed state is these four values themselves, not something
// close to them.
bool Whole(const TZRZoomRect &R) {
  return R.Left == 0 && R.Top == 0 && R.Right == 1 && R.Bottom == 1;
}
// The tolerance is absolute while B is at most 1 in size and grows with B beyond that: for B =
// 1000 and 1e-3 the two may differ by 1. B is the reference value. A NaN on either side gives
// false.
bool Near(double A, double B, double ATolerance) {
  return std::fabs(A - B) <= ATolerance * std::max(1.0, std::fabs(B));
}

std::string RectText(const TZRZoomRect &R) {
  char b[160];
  std::snprintf(b, sizeof b, "(%g %g %g %g)", R.Left, R.Top, R.Right, R.Bottom);
  return b;
}

// ---- The panel --------------------------------------------------------------------------------------------

struct TPanel {
  TZRCodecLink Link;
  // Holds the address of the Link just above, so that link has to be declared first and stay where
  // it is. A copied TPanel would still point to the first one's link, which is why the functions
  // below take the panel by reference.
  TZRPanelZoom Zoom{&Link};
  // The test's own model of the mouse button, set and cleared next to LeftDown and LeftUp; Drag
  // predicts the panel's answer from it.
  bool LeftHeld = false;
  // Stays set through any other calls until the next mouse move, which Drag uses to clear it.
  bool DoubleClick = false;
  // This and the two flags below say which exports the panel's link really has. The entry function
  // sets them once, and they stay true to the link because the link is not replaced afterwards.
  bool HasZoomCalls = true;
  bool HasEnable = true;
  bool HasWidth = true;
};

// What each sent rectangle must be: numbers, the cell rounded outwards, the panel's instance.
void CheckSent(const TPanel &P, size_t AFrom, const TZRCellRect &ACell, const char *AWhat) {
  // AFrom is the length of the list before the call being checked, so rectangles from earlier
  // calls, which may have had another cell or instance, are left alone.
  for (size_t i = AFrom; i < Codec.Sent.size(); ++i) {
    const TSent &s = Codec.Sent[i];
    CALLFUZZ_RULE(s.Index == P.Zoom.InstanceIndex(),
                  std::string(AWhat) + ": sent to the panel's own instance");
    CALLFUZZ_RULE(std::isfinite(s.Rect.FLeft) && std::isfinite(s.Rect.FTop) && std::isfinite(s.Rect.FRight) &&
                      std::isfinite(s.Rect.FBottom),
                  std::string(AWhat) + ": a rectangle sent to the codec is a number on every side");
    // Below 1e9 the rounded sides surely fit in 32 bits. Cells without area are held only to the
    // two rules above; cells beyond the 32-bit range are covered in Steps.
    if (Usable(ACell) && std::fabs(ACell.Left) < 1e9 && std::fabs(ACell.Top) < 1e9 &&
        std::fabs(ACell.Right) < 1e9 && std::fabs(ACell.Bottom) < 1e9) {
      const RECT want = CellClientArea(ACell);
      CALLFUZZ_RULE(s.Area.left == want.left && s.Area.top == want.top && s.Area.right == want.right &&
                        s.Area.bottom == want.bottom,
                    std::string(AWhat) + ": the codec is given the cell's integer rectangle");
      // Checks the wanted rectangle itself, so that the rule above does not rest on CellClientArea
      // alone. A cell from 10.5 to 20.5 gives 10 and 21: 10 lies within one pixel below 10.5, and
      // 21 within one above 20.5.
      CALLFUZZ_RULE(want.left <= ACell.Left && want.left > ACell.Left - 1 && want.right >= ACell.Right &&
                        want.right < ACell.Right + 1 && want.top <= ACell.Top && want.bottom >= ACell.Bottom,
                    std::string(AWhat) + ": the integer rectangle holds the cell, each side within a pixel");
    }
  }
  // The factor held is the codec's answer to the last rectangle sent, when that was a number above zero.
  if (Codec.Sent.size() > AFrom) {
    // The first wheel turn sends two rectangles; the second answer is the one that counts here.
    // When it is zero, negative, infinite or NaN, only the last rule of this function applies.
    const double last = Codec.LastAnswer;
    if (std::isfinite(last) && last > 0)
      CALLFUZZ_RULE(P.Zoom.CurrentZoom() == last, std::string(AWhat) + ": the factor is the codec's answer");
  } else if (!P.HasZoomCalls) {
    CALLFUZZ_RULE(P.Zoom.CurrentZoom() == 1.0,
                  std::string(AWhat) + ": without the codec's zoom the factor is 1.0");
  }
  // Asked after every kind of send, so an odd answer from the codec must not get into the panel's
  // state.
  CALLFUZZ_RULE(std::isfinite(P.Zoom.CurrentZoom()) && P.Zoom.CurrentZoom() > 0,
                std::string(AWhat) + ": the factor is a number above zero");
}

std::vector<double> gAnswers;

double RecordingSetZoomRect(int32_t AIndex, const TZRDXRectData *ARect, const RECT *AArea) {
  const double r = FakeSetZoomRect(AIndex, ARect, AArea);
  gAnswers.push_back(r);
  return r;
}

// Takes the panel's state, makes one turn and then sorts the outcome into cases: refused before
// zoom, sent without a step, back to the whole picture, or a real step. Each case returns once its
// own rules are checked, so the later rules can rely on the earlier cases being out of the way.
void Wheel(TPanel &P) {
  const TZRCellRect cell = AnyCell();
  const TZRPointF mouse = MouseIn(cell);
  // The extreme values show that only the sign of a turn matters and not its size. Zero counts as
  // not up: before zoom it does nothing, and in zoom mode it sends the rectangle without stepping.
  static const int32_t kDeltas[] = {120, -120, 0, 240, -1, INT_MIN, INT_MAX};
  const int32_t delta = In->PickOf(kDeltas);
  TTrail::Note("wheel " + std::to_string(delta) + " at " + std::to_string(mouse.X) + "," +
               std::to_string(mouse.Y) + " in cell " + std::to_string(cell.Left) + "," +
               std::to_string(cell.Top) + "," + std::to_string(cell.Right) + "," +
               std::to_string(cell.Bottom));
  const bool wasEnabled = P.Zoom.ZoomEnabled();
  // Taken by value, because the turn changes the panel's rectangle and the old one is needed for
  // the comparisons.
  const TZRZoomRect before = P.Zoom.ZoomRect();
  const double zoomBefore = P.Zoom.CurrentZoom();
  // Has to be asked before the turn with the same mouse and cell; the last rule below asks again
  // and compares.
  const TZRPointF pointBefore = P.Zoom.ImagePointByMouse(mouse, cell);
  const size_t sentFrom = Codec.Sent.size(), enabledFrom = Codec.Enabled.size();
  const bool shown = P.Zoom.OnMouseWheel(delta, mouse, cell);
  const TZRZoomRect &after = P.Zoom.ZoomRect();
  if (!wasEnabled && delta <= 0) {
    CALLFUZZ_RULE(!shown && !P.Zoom.ZoomEnabled() && Codec.Sent.size() == sentFrom && Whole(after) &&
                      P.Zoom.CurrentZoom() == zoomBefore,
                  "a wheel turn down before zoom changes and sends nothing");
    return;
  }
  CALLFUZZ_RULE(shown && P.Zoom.ZoomEnabled(), "a wheel turn in zoom mode shows the zoom");
  if (!wasEnabled) {
    // Without the export the panel still enters zoom mode, but there is nothing for the fake codec
    // to record.
    CALLFUZZ_RULE(Codec.Enabled.size() == enabledFrom + (P.HasEnable ? 1u : 0u),
                  "the first wheel turn up switches the codec's zoom mode on once");
  } else {
    CALLFUZZ_RULE(Codec.Enabled.size() == enabledFrom, "the zoom mode is switched on only once");
  }
  CheckSent(P, sentFrom, cell, "a wheel turn");
  // A later turn sends one rectangle even if it cannot step, for example in a cell without area.
  CALLFUZZ_RULE(!P.HasZoomCalls || Codec.Sent.size() == sentFrom + (wasEnabled ? 1u : 2u),
                "a wheel turn sends its rectangle (and the first one the rectangle before it)");
  // What a step needs: a direction, a cell with an area, and a picture width above zero that the
  // codec can report. If any of these is missing the turn still sends, but the shown part must
  // stay.
  const bool stepped = delta != 0 && Usable(cell) && P.HasWidth && Codec.ImageWidth > 0;
  if (!stepped) {
    CALLFUZZ_RULE(RectText(after) == RectText(before), "a wheel turn that cannot step leaves the shown part");
    return;
  }
  // A step that ends on the whole picture gives up the point under the mouse and the old aspect,
  // so the rules below do not apply to it.
  if (Whole(after)) return;
  // The shown part keeps its aspect, and the picture point under the mouse stays under it.
  CALLFUZZ_RULE(after.Width() < 1 - 0.0001 || after.Height() < 1 - 0.0001,
                "a zoomed part is smaller than the picture");
  // Leaves out values for which the ratios would divide by zero or the rounding error would
  // outgrow the tolerances.
  if (Finite(before) && Finite(after) && before.Height() > 0 && after.Height() > 0 &&
      std::isfinite(pointBefore.X) && std::isfinite(pointBefore.Y) && std::fabs(pointBefore.X) < 1e6 &&
      std::fabs(pointBefore.Y) < 1e6) {
    CALLFUZZ_RULE(Near(after.Width() / after.Height(), before.Width() / before.Height(), 1e-6),
                  "a zoom step keeps the shown part's aspect");
    const TZRPointF pointAfter = P.Zoom.ImagePointByMouse(mouse, cell);
    // With the whole picture shown and the mouse at the cell's centre, the point is 0.5, 0.5. If
    // the step shows half of each side, the part has to be 0.25 .. 0.75, whose centre is again
    // 0.5.
    CALLFUZZ_RULE(std::fabs(pointAfter.X - pointBefore.X) <= 1e-3 * std::max(1.0, std::fabs(pointBefore.X)) &&
                      std::fabs(pointAfter.Y - pointBefore.Y) <=
                          1e-3 * std::max(1.0, std::fabs(pointBefore.Y)),
                  "a zoom step keeps the picture point under the mouse");
  }
}

// The counterpart of Wheel for mouse moves. It predicts from the test's own flags whether the
// panel drags, then checks either that nothing changed or that the part moved without changing
// size.
void Drag(TPanel &P) {
  const TZRCellRect cell = AnyCell();
  // A held mouse may leave the cell, so far places are allowed here.
  const TZRPointF to = MouseIn(cell, true);
  TTrail::Note("mouse move to " + std::to_string(to.X) + "," + std::to_string(to.Y));
  const TZRZoomRect before = P.Zoom.ZoomRect();
  const size_t sentFrom = Codec.Sent.size();
  const bool moved = P.Zoom.MouseMove(to, cell);
  // Must be worked out before the next line clears the double click. Every term has to hold, so a
  // held button alone is not enough.
  const bool expected = !P.DoubleClick && P.Zoom.ZoomEnabled() && P.LeftHeld && Usable(cell);
  // One move uses up the double click, whether or not it would have dragged otherwise; the move
  // after it can drag again.
  P.DoubleClick = false;
  CALLFUZZ_RULE(moved == expected,
                "a drag step acts exactly with zoom on, the left button held, a cell of some area "
                "and no double click just before");
  const TZRZoomRect &after = P.Zoom.ZoomRect();
  if (!moved) {
    CALLFUZZ_RULE(RectText(after) == RectText(before) && Codec.Sent.size() == sentFrom,
                  "a move that does not drag "
                  "changes and sends nothing");
    return;
  }
  CheckSent(P, sentFrom, cell, "a drag step");
  // Far outside the picture the rounding error of the sides is too large for the tolerances below,
  // so only the rules on what was sent apply there.
  if (!Finite(before) || std::fabs(before.Left) > 1e6 || std::fabs(before.Top) > 1e6 ||
      std::fabs(before.Right) > 1e6 || std::fabs(before.Bottom) > 1e6 || !Finite(after))
    return;
  CALLFUZZ_RULE(Near(after.Width(), before.Width(), 1e-5) && Near(after.Height(), before.Height(), 1e-5),
                "a drag keeps the shown part's size");
  const double eps = 1e-6;
  // Each direction is judged alone. A part 0.5 wide and 1.2 high has to stay within 0 .. 1
  // sideways, while its top and bottom are free because it cannot fit.
  if (after.Width() <= 1)
    CALLFUZZ_RULE(after.Left >= -eps && after.Right <= 1 + eps,
                  "a dragged part that fits stays inside the picture");
  if (after.Height() <= 1)
    CALLFUZZ_RULE(after.Top >= -eps && after.Bottom <= 1 + eps,
                  "a dragged part that fits stays inside the picture");
}

// One draw picks one call. Wheel turns take three of the eleven numbers and drags two, since they
// carry most of the rules; the others prepare state for them or check a single call.
void PanelCall(TPanel &P) {
  switch (In->Pick(11)) {
  case 0:
  case 1:
  case 2:
    Wheel(P);
    break;
  case 3:
  case 4:
    Drag(P);
    break;
  case 5: {
    const TZRCellRect cell = AnyCell();
    const TZRPointF at = MouseIn(cell);
    TTrail::Note("left down");
    // No rule here: what the press did shows in the next drag, which is expected to act only if
    // the panel noticed the button.
    P.Zoom.LeftDown(at);
    P.LeftHeld = true;
    break;
  }
  case 6:
    TTrail::Note("left up");
    P.Zoom.LeftUp();
    P.LeftHeld = false;
    break;
  case 9: {
    // A rectangle sent as it is: the codec's answer becomes the factor when it is a number above zero.
    const TZRCellRect cell = AnyCell();
    TTrail::Note("send zoom rect");
    const TZRZoomRect before = P.Zoom.ZoomRect();
    const double zoomBefore = P.Zoom.CurrentZoom();
    const size_t sentFrom = Codec.Sent.size();
    P.Zoom.SendZoomRect(cell);
    CALLFUZZ_RULE(RectText(P.Zoom.ZoomRect()) == RectText(before), "sending keeps the shown part");
    CheckSent(P, sentFrom, cell, "a send");
    // The panel may decline to send although the export is bound. Then no answer came, and the
    // factor has to be the one from before.
    if (Codec.Sent.size() == sentFrom && P.HasZoomCalls)
      CALLFUZZ_RULE(P.Zoom.CurrentZoom() == zoomBefore, "nothing sent, nothing answered");
    break;
  }
  case 7:
    TTrail::Note("double click");
    P.Zoom.DoubleClicked();
    // Its effect also shows later: the next mouse move must not drag, even with the button held.
    P.DoubleClick = true;
    break;
  case 8: {
    // The picture point under a point of the cell lies in the shown part.
    const TZRCellRect cell = AnyCell();
    const TZRPointF at = MouseIn(cell);
    TTrail::Note("image point");
    const TZRPointF p = P.Zoom.ImagePointByMouse(at, cell);
    const TZRZoomRect &z = P.Zoom.ZoomRect();
    // The cell is asked again because MouseIn rounds and may give a point just outside, for which
    // the rule does not hold.
    if (Usable(cell) && cell.Contains(at) && Finite(z) && std::fabs(z.Left) < 1e6 &&
        std::fabs(z.Right) < 1e6 && std::fabs(z.Top) < 1e6 && std::fabs(z.Bottom) < 1e6) {
      // The slack grows with the sides, as the rounding error does, and is 1e-5 for a part within
      // the picture.
      const double slackX = 1e-5 * std::max(1.0, std::fabs(z.Right)),
                   slackY = 1e-5 * std::max(1.0, std::fabs(z.Bottom));
      CALLFUZZ_RULE(p.X >= z.Left - slackX && p.X <= z.Right + slackX && p.Y >= z.Top - slackY &&
                        p.Y <= z.Bottom + slackY,
                    "a point of the cell shows a point of the shown part");
    }
    // There is no share of a zero width to compute, so the corner is the defined answer, compared
    // exactly.
    if (!Usable(cell))
      CALLFUZZ_RULE(p.X == z.Left && p.Y == z.Top, "a cell of no area shows the part's corner");
    break;
  }
  case 10: {
    // The codec's picture changes, or the panel's instance.
    static const int32_t kWidths[] = {640, 1920, 1, 0, -1, 8, 100000};
    // The values 0 and -1 make Wheel expect no step and make FakeSetZoomRect fall back to 1.0;
    // 100000 and 1 are the far ends of widths that still allow one.
    Codec.ImageWidth = In->PickOf(kWidths);
    const int32_t index = In->Chance(4) ? In->Int() : In->IntIn(-1, 3);
    TTrail::Note("image width " + std::to_string(Codec.ImageWidth) + ", instance " + std::to_string(index));
    // Any index is accepted, negative ones too. Rectangles sent from now on must carry it, which
    // CheckSent compares.
    P.Zoom.SetInstanceIndex(index);
    CALLFUZZ_RULE(P.Zoom.InstanceIndex() == index, "the instance index reads back");
    break;
  }
  }
}

// ---- The link's wrappers ----------------------------------------------------------------------------------

void LinkCalls() {
  // The whole mask is drawn here, so each of the ten exports can be missing, unlike the panel's
  // link, which can lack only the first three.
  const uint16_t missing = In->Chance(3) ? In->U16() : 0;
  TZRCodecExports e = FakeExports(missing);
  // Replaced only when bound, so that a missing export stays missing. It has to happen before the
  // link is built, because the rules below compare the link with e.
  e.SetZoomRect = e.SetZoomRect ? RecordingSetZoomRect : nullptr;
  const TZRCodecLink link(e);
  TTrail::Note("link with exports missing " + std::to_string(missing));
  // One missing call of the two is enough.
  CALLFUZZ_RULE(link.IsDeprecated() == (!e.SetZoomRect || !e.EnableZoomMode),
                "a link without the zoom calls is old");
  CALLFUZZ_RULE(link.Exports().GetCaption == e.GetCaption &&
                    link.Exports().AddInstancePopupItem == e.AddInstancePopupItem,
                "the link holds the exports it was given");
  // The small range includes -1, for which the fake codec gives a null caption.
  const int32_t index = In->Chance(4) ? In->Int() : In->IntIn(-1, 3);
  const std::string caption = link.DoGetCaption(index);
  CALLFUZZ_RULE(caption ==
                    (e.GetCaption && index >= 0 ? "camera " + std::to_string(index) + "\r\nline two" : ""),
                "a caption is the codec's text, empty without one");
  CALLFUZZ_RULE(link.DoGetCurrentImageWidth(index) == (e.GetCurrentImageWidth ? Codec.ImageWidth : 0) &&
                    link.DoGetCurrentImageHeight(index) == (e.GetCurrentImageHeight ? Codec.ImageHeight : 0),
                "the picture's size is the codec's, 0 without the export");
  TZRDXRectData r;
  // Quarters have an exact float value, so the bytes can be compared below without a tolerance.
  r.Init(0.25f, 0.25f, 0.75f, 0.75f);
  const RECT area{0, 0, 320, 240};
  const size_t sent = Codec.Sent.size();
  const double zoom = link.DoSetZoomRect(index, r, area);
  if (e.SetZoomRect) {
    CALLFUZZ_RULE(Codec.Sent.size() == sent + 1 && Codec.Sent.back().Index == index &&
                      std::memcmp(&Codec.Sent.back().Rect, &r, sizeof r) == 0,
                  "a zoom rectangle goes to the codec as given");
    // Compared as bytes because the answer may be NaN, which is not equal to itself under ==.
    CALLFUZZ_RULE(std::memcmp(&zoom, &Codec.LastAnswer, sizeof zoom) == 0,
                  "the codec's zoom answer comes back");
  } else {
    CALLFUZZ_RULE(zoom == 1.0 && Codec.Sent.size() == sent, "without the export the zoom is 1.0");
  }
  const size_t enabled = Codec.Enabled.size();
  link.DoEnableZoomMode(index);
  CALLFUZZ_RULE(Codec.Enabled.size() == enabled + (e.EnableZoomMode ? 1u : 0u),
                "zoom mode goes to the codec when bound");
  Codec.Calls.clear();
  // Only its address matters: it serves as a recognisable value for the event's data and for the
  // parent item, and nothing in the fake codec follows it.
  int marker = 0;
  TZRPopUpMgrEvent event{[](void *) {}, &marker};
  const int32_t x = In->Int(), y = In->Int();
  link.DoShowInstancePopup(index, x, y, event);
  // The expected calls in order. The event is listed only inside the show case, because without
  // the show export the popup call must not set an event either.
  std::vector<std::string> want;
  if (e.ShowInstancePopup) {
    if (e.SetInstancePopupMgrEvent) want.push_back("event " + std::to_string(index));
    want.push_back("show " + std::to_string(index) + " " + std::to_string(x) + " " + std::to_string(y));
  }
  CALLFUZZ_RULE(Codec.Calls == want,
                "a popup sets its event first, and nothing happens without the show export");
  if (!want.empty() && e.SetInstancePopupMgrEvent)
    CALLFUZZ_RULE(Codec.LastMgrEvent.Data == &marker, "the popup's event reaches the codec");
  Codec.Calls.clear();
  // Set directly, the event depends on its own export alone and not on the show export.
  link.DoSetInstancePopupMgrEvent(index, event);
  CALLFUZZ_RULE(Codec.Calls.size() == (e.SetInstancePopupMgrEvent ? 1u : 0u),
                "the popup event goes to the codec when bound");
  Codec.Calls.clear();
  const std::string name = In->Text(12);
  const bool checked = In->Bool(), root = In->Bool();
  // The cast gives a parent that is not null without building an item; the fake export returns it,
  // so the result shows whether it was handed through.
  IZRPopUpItem *parent = In->Nil() ? nullptr : reinterpret_cast<IZRPopUpItem *>(&marker);
  IZRPopUpItem *item = link.DoAddInstancePopupItem(index, parent, name, TZRPopUpEvent{}, checked, root);
  if (e.AddInstancePopupItem) {
    // The export takes a C string: the name up to its first NUL.
    const std::string cName = name.substr(0, name.find('\0'));
    CALLFUZZ_RULE(item == parent && Codec.Calls.size() == 1 &&
                      Codec.Calls[0] == "add " + std::to_string(index) + " " + cName +
                                            (checked ? " checked" : "") + (root ? " root" : ""),
                  "an item is added by the codec with the values given");
  } else {
    CALLFUZZ_RULE(item == nullptr && Codec.Calls.empty(), "without the export no item is made");
  }
  const int32_t scale = In->Int();
  // A mark to recognise an untouched value by: if the export is missing, it must still be there
  // after the call.
  Codec.Scale = INT_MIN + 7;
  link.DoSetDecompressScale(scale);
  CALLFUZZ_RULE(Codec.Scale == (e.SetDecompressScale ? scale : INT_MIN + 7),
                "the scale goes to the codec when bound");
  const bool keys = In->Bool();
  // Set to the opposite of what is sent, so that a call that never arrives cannot look like one
  // that did.
  Codec.KeyFrames = !keys;
  link.DoSetDecompressKeyFramesOnly(keys);
  CALLFUZZ_RULE(Codec.KeyFrames == (e.SetDecompressKeyFrameOnly ? keys : !keys),
                "key frames only goes to the codec when bound");
  // A module without the exports binds nothing.
  const TZRCodecExports none = BindCodecExports(nullptr);
  CALLFUZZ_RULE(!none.GetCaption && !none.SetZoomRect && !none.AddInstancePopupItem &&
                    TZRCodecLink(none).IsDeprecated(),
                "no module binds no export");
}

// ---- The small rules --------------------------------------------------------------------------------------

int64_t AnyMs() {
  // Mixes the full 64-bit and 32-bit ranges with ordinary lengths. The default range crosses both
  // 0 and 3600000, where negative times and the hours field begin to matter.
  switch (In->Byte() % 6) {
  case 0:
    return In->Int64();
  case 1:
    return In->Int();
  case 2:
    return int64_t(In->IntIn(0, 4000)) * 1000 + In->IntIn(0, 999);
  default:
    return In->IntIn(-1000, 4000000);
  }
}

// "[h:]mm:ss" read back as milliseconds (the whole seconds), -1 when it is not that form.
int64_t ReadTime(const std::string &AText, bool AHours) {
  // "01:02:03" with hours reads as 3723000. The %n count is not part of sscanf's result, hence 3
  // and 2 as the expected numbers; it must equal the text's length, so trailing characters are
  // refused. %2u takes at most two digits, which makes "100:00" without hours fail at the missing
  // colon.
  unsigned long long h = 0;
  unsigned m = 0, s = 0;
  int used = 0;
  if (AHours) {
    if (std::sscanf(AText.c_str(), "%llu:%2u:%2u%n", &h, &m, &s, &used) != 3) return -1;
  } else if (std::sscanf(AText.c_str(), "%2u:%2u%n", &m, &s, &used) != 2) {
    return -1;
  }
  // The limit on h keeps its product with 3600000 within 64 bits.
  if (size_t(used) != AText.size() || m > 59 || s > 59 || h > uint64_t(INT64_MAX) / 3600000) return -1;
  return int64_t(h) * 3600000 + m * 60000 + s * 1000;
}

void Rules() {
  switch (In->Pick(9)) {
  case 0: {
    // The second form produces whole numbers and exact halves, the ties that separate rounding to
    // even from other roundings: 2.5 has to give 2 and 3.5 has to give 4.
    const double v = In->Chance(2) ? In->Float() : In->IntIn(-10, 10) + 0.5 * In->IntIn(-1, 1);
    const int32_t r = RoundToEven(v);
    TTrail::Note("RoundToEven");
    // NaN has to be asked first, because every comparison with it is false and it would end up in
    // the last branch. 2147483647.5 already counts as beyond: its even neighbour is 2147483648,
    // which does not fit.
    if (std::isnan(v))
      CALLFUZZ_RULE(r == 0, "NaN rounds to 0");
    else if (v >= 2147483647.5)
      CALLFUZZ_RULE(r == INT32_MAX, "beyond the range rounds to its end");
    else if (v <= -2147483648.5)
      CALLFUZZ_RULE(r == INT32_MIN, "beyond the range rounds to its end");
    else {
      CALLFUZZ_RULE(std::fabs(double(r) - v) <= 0.5, "a rounding lies within half a unit");
      // The comparison with 0.5 can be exact, since halves of this size have an exact double
      // value. The remainder test also works for negative results.
      if (std::fabs(double(r) - v) == 0.5) CALLFUZZ_RULE(r % 2 == 0, "halves round to the even integer");
    }
    break;
  }
  case 1: {
    const int64_t position = AnyMs(), duration = AnyMs();
    TTrail::Note("FormatTimeLabel " + std::to_string(position) + " " + std::to_string(duration));
    const std::string label = FormatTimeLabel(position, duration);
    const size_t slash = label.find(" / ");
    CALLFUZZ_RULE(slash != std::string::npos, "a time label is two times");
    // A negative time is expected to show as zero.
    const int64_t p = std::max<int64_t>(position, 0), d = std::max<int64_t>(duration, 0);
    // The longer of the two times decides for both: a position of 5000 with a duration of 3600000
    // needs the hours field in both halves.
    const bool hours = std::max(p, d) >= 3600000;
    const int64_t readP = ReadTime(label.substr(0, slash), hours),
                  readD = ReadTime(label.substr(slash + 3), hours);
    CALLFUZZ_RULE(readP >= 0 && readD >= 0,
                  "a time label reads \"mm:ss / mm:ss\", with hours from an hour on: " + label);
    // Times are cut, not rounded: 61999 has to read back as 61000, which is 999 short and still
    // allowed.
    CALLFUZZ_RULE(readP <= p && p - readP < 1000 && readD <= d && d - readD < 1000,
                  "a time label shows the whole seconds of its times: " + label);
    break;
  }
  case 2: {
    const int64_t position = AnyMs(), duration = AnyMs();
    TTrail::Note("ProgressPercent");
    const int32_t r = ProgressPercent(position, duration);
    // Holds as well for a position before the start or past the duration, for which no exact value
    // is asked below.
    CALLFUZZ_RULE(r >= 0 && r <= 100, "progress lies in 0..100");
    if (duration <= 0)
      CALLFUZZ_RULE(r == 0, "no duration, no progress");
    else if (position >= 0 && position <= duration)
      CALLFUZZ_RULE(std::fabs(double(position) / double(duration) * 100.0 - r) <= 0.5 + 1e-9,
                    "progress rounds the share");
    break;
  }
  case 3: {
    const double fraction = In->Chance(2) ? In->Float() : In->Byte() / 255.0;
    const int64_t duration = AnyMs();
    TTrail::Note("FractionToMs");
    const int32_t r = FractionToMs(fraction, duration);
    if (duration <= 0 || std::isnan(fraction))
      CALLFUZZ_RULE(r == 0, "no place without a duration or a fraction");
    else {
      // The clamp expects a number, so NaN is sorted out above. Half of 1001 is 500.5, for which
      // both 500 and 501 pass.
      const double want = std::clamp(fraction, 0.0, 1.0) * double(duration);
      CALLFUZZ_RULE(r >= 0 && (want >= 2147483647.5 ? r == INT32_MAX : std::fabs(r - want) <= 0.5),
                    "a fraction of the duration, the ends beyond it");
    }
    break;
  }
  case 4: {
    const int64_t time = AnyMs(), duration = AnyMs();
    TTrail::Note("CameraTimeMs");
    const int32_t r = CameraTimeMs(time, duration);
    if (duration <= 0)
      CALLFUZZ_RULE(r == 0, "no length, the start");
    else {
      // The last moment is one millisecond before the end: with a duration of 1000, a time of 1500
      // has to give 999. Recordings longer than 32 bits of milliseconds end at INT32_MAX.
      const int64_t last = std::min<int64_t>(duration - 1, INT32_MAX);
      CALLFUZZ_RULE(r >= 0 && r <= last, "a camera shows a moment of its own recording");
      if (time >= 0 && time <= last) CALLFUZZ_RULE(r == time, "a moment the camera has is shown as it is");
      if (time > last) CALLFUZZ_RULE(r == last, "past its end a camera shows its last picture");
    }
    break;
  }
  case 5: {
    const int32_t jump = In->Int();
    const bool useFps = In->Bool();
    const double fps = In->Chance(2) ? In->Float() : In->IntIn(0, 60);
    TTrail::Note("JumpStepMs");
    const int32_t r = JumpStepMs(jump, useFps, fps);
    // Written as a negated comparison so that a NaN frame rate also counts as no frame rate.
    if (!useFps || !(fps > 0.0001))
      CALLFUZZ_RULE(r == jump, "without a frame rate the jump is as given");
    else {
      if (jump == 0) CALLFUZZ_RULE(r == 0, "no jump stays no jump");
      // Zero is allowed because two frames can be shorter than half a millisecond: 5000 frames a
      // second give 0.4, which rounds to 0.
      CALLFUZZ_RULE(r == 0 || (r < 0) == (jump < 0), "a jump keeps its direction");
      // At 25 frames a second this is 80 ms. The given jump then supplies only the direction, not
      // the size. If the length does not fit in 32 bits, only the direction is checked.
      const double two = 2000.0 / fps;
      if (jump != 0 && two < 2147483647.5)
        CALLFUZZ_RULE(std::fabs(std::fabs(double(r)) - two) <= 0.5, "a jump is two frames");
    }
    break;
  }
  case 6: {
    // Two positions in one call, so that the order of their volumes can be compared as well as
    // their range.
    const int32_t a = In->Chance(4) ? In->Int() : In->IntIn(-5, 105), b = In->IntIn(-5, 105);
    TTrail::Note("VolumeOfBarPosition");
    const int32_t va = VolumeOfBarPosition(a), vb = VolumeOfBarPosition(b);
    CALLFUZZ_RULE(va >= -10000 && va <= 0, "a volume lies in -10000..0");
    CALLFUZZ_RULE((a <= b) ? va <= vb : va >= vb, "the volume grows with the bar");
    if (a >= 100) CALLFUZZ_RULE(va == 0, "a full bar is full volume");
    if (a <= 0) CALLFUZZ_RULE(va == -10000, "an empty bar is silence");
    break;
  }
  case 7: {
    const std::string company = In->Word({"Korvane", "korvane2", "", "Kor vane", "../x", "K\xc3\xa9"});
    TTrail::Note("CodecLibraryName");
    const std::optional<std::string> name = CodecLibraryName(company);
    // The ranges are written out so that the locale has no say; the bytes of a UTF-8 letter
    // outside ASCII are refused. An empty name stays plain, as the loop finds nothing to refuse,
    // and then has to give a library name too.
    bool plain = company.size() <= 64;
    for (char c : company)
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    CALLFUZZ_RULE(name.has_value() == plain, "only up to 64 ASCII letters and digits name a library");
    if (name) CALLFUZZ_RULE(*name == company + "VideoCodec.so", "the library is the name with VideoCodec.so");
    // Installed only where the drivers file names it.
    char path[] = "/tmp/korvane-zoom-drivers-XXXXXX";
    // mkstemp writes the unique part into the array, so path must be writable. Just the name is
    // needed, hence the close right after; if no file can be made, this check is skipped.
    const int fd = mkstemp(path);
    if (fd < 0) break;
    close(fd);
    const bool listed = In->Bool();
    {
      // The inner block closes the stream, which puts the text on disk before
      // InstalledCodecLibrary reads it.
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f << "[drivers32]\n";
      if (listed && name) f << *name << "=/opt/k/" << *name << "\n";
      // Written after the entry and on its own line, so that the random text cannot spoil the
      // entry.
      f << In->Text(16) << "\n";
    }
    const std::optional<std::string> installed = InstalledCodecLibrary(company, path);
    // Removed before the rules are checked, so that a broken rule leaves no file behind.
    unlink(path);
    if (!name) CALLFUZZ_RULE(!installed, "a name that is no library is never installed");
    // Asked without regard to listed, because the random line might name the library by chance;
    // the answer must then still be that library's own name.
    if (installed) CALLFUZZ_RULE(name && *installed == *name, "an installed library has its name");
    if (name && listed) CALLFUZZ_RULE(installed.has_value(), "a library the drivers file names is installed");
    break;
  }
  default: {
    std::vector<std::string> params;
    const int n = In->Pick(4);
    for (int i = 0; i < n; ++i)
      params.push_back(In->Word({"/filters", "a.avi", "", "/FILTERS"}));
    TTrail::Note("ParseViewerCommandLine");
    const TZRViewerCommandLine c = ParseViewerCommandLine(params);
    // The count is tested before each access, so a short list is never read past its end. The
    // match is exact, and "/FILTERS" does not count.
    CALLFUZZ_RULE(c.CanShowFiltersButton ==
                      ((n >= 1 && params[0] == "/filters") || (n >= 2 && params[1] == "/filters")),
                  "\"/filters\" first or second shows the filter button");
    // With two or more parameters nothing is opened, even if one of them looks like a file.
    CALLFUZZ_RULE(c.FileToOpen == (n == 1 && params[0] != "/filters" ? params[0] : std::string()),
                  "exactly one parameter other than \"/filters\" is opened");
    // The INI in the configuration folder; a file that is not there reads as the defaults.
    const std::string dir = "/tmp/korvane-zoom-config-" + std::to_string(getpid());
    // Changes the environment of the whole process. The process id in the name keeps processes
    // that run side by side apart. The folder itself is not created; only the path is compared.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    const std::string path = ViewerIniPath();
    CALLFUZZ_RULE(path == dir + "/Korvane/KorvaneViewer.ini", "the INI lies in the configuration folder");
    // Either free text or a well-formed INI whose values are random, so that the known keys are
    // reached too.
    const std::string text =
        In->Chance(2) ? In->Text(64)
                      : "[Renderer]\nDefaultRenderer=" + In->Text(8) +
                            "\n[Experimental]\nShowStepControls=" + std::to_string(In->Int()) + "\n";
    const std::string file = dir + "-ini";
    const bool write = In->Bool();
    if (write) {
      std::ofstream f(file, std::ios::binary | std::ios::trunc);
      f << text;
    }
    const TZRViewerSettings s = ReadViewerIni(file);
    // Parsing the same text directly gives the expected settings, so only the file reading is
    // under test here.
    const TZRViewerSettings want = write ? ParseViewerIni(text) : TZRViewerSettings{};
    CALLFUZZ_RULE(s.RendererChoice == want.RendererChoice &&
                      s.ShowStepControlsFlag == want.ShowStepControlsFlag,
                  "the INI file reads as its text");
    // Needed for the next call in this process: it uses the same name and, when it writes nothing,
    // relies on the file not being there.
    unlink(file.c_str());
    break;
  }
  }
}

// ---- Zoom steps and rectangles ----------------------------------------------------------------------------

void Steps() {
  // The second form lands on a table entry or up to 0.01 to either side, around the limit at which
  // an entry counts as reached. From 0.005 below an entry, a step up must pass over that entry and
  // take the next one.
  const double current =
      In->Chance(3) ? In->Float()
                    : ZoomSteps[size_t(In->Pick(int(ZoomSteps.size())))] + (In->Byte() % 5 - 2) * 0.005;
  const bool up = In->Bool();
  TTrail::Note("NextZoomStep");
  const double next = NextZoomStep(current, up);
  // Exact equality is right here, because a step has to return a table value itself and not
  // compute one.
  CALLFUZZ_RULE(std::find(ZoomSteps.begin(), ZoomSteps.end(), next) != ZoomSteps.end(),
                "a zoom step is of the table");
  // Relies on the table being in ascending order: the first value above the limit is then the
  // smallest one, and the loop can stop.
  for (double v : ZoomSteps) {
    if (up && v > current + 0.01) {
      CALLFUZZ_RULE(next == v, "a step up is the smallest more than 0.01 above");
      break;
    }
  }
  // The negated form also covers a NaN factor, for which the top of the table is expected going up
  // and the bottom going down.
  if (up && !(ZoomSteps.back() > current + 0.01))
    CALLFUZZ_RULE(next == ZoomSteps.back(), "past the top, 2.0");
  if (!up) {
    // Here the loop runs on to the end of the table, and the last value that still lies below the
    // limit stays.
    double want = ZoomSteps.front();
    for (double v : ZoomSteps)
      if (v < current - 0.01) want = v;
    CALLFUZZ_RULE(next == want, "a step down is the greatest more than 0.01 below, else 0.1");
  }
  // The codec's integer rectangle of any cell: each side rounded outwards, held to 32 bits, 0 for no number.
  const TZRCellRect cell{In->Float(), In->Float(), In->Float(), In->Float()};
  const RECT area = CellClientArea(cell);
  // NaN is sorted out before the conversion, which C++ leaves undefined for it. Infinite sides end
  // at the 32-bit limits, which a double holds exactly.
  auto side = [](double AValue) -> int64_t {
    if (std::isnan(AValue)) return 0;
    return int64_t(std::clamp(AValue, double(INT32_MIN), double(INT32_MAX)));
  };
  CALLFUZZ_RULE(area.left == side(std::floor(cell.Left)) && area.top == side(std::floor(cell.Top)) &&
                    area.right == side(std::ceil(cell.Right)) && area.bottom == side(std::ceil(cell.Bottom)),
                "a cell's integer rectangle rounds outwards within 32 bits");
  // Places from -1000 to 1000 in units of the picture, most of them within -0.5 .. 7, possibly
  // reversed or larger than the picture.
  TZRZoomRect r{Coordinate() / 100, Coordinate() / 100, Coordinate() / 100, Coordinate() / 100};
  const TZRZoomRect s = ShiftInsideUnitSquare(r);
  if (Finite(r) && std::fabs(r.Left) < 1e6 && std::fabs(r.Right) < 1e6 && std::fabs(r.Top) < 1e6 &&
      std::fabs(r.Bottom) < 1e6) {
    // Applies to rectangles that do not fit as well: a shift may move them but not shrink them.
    CALLFUZZ_RULE(Near(s.Width(), r.Width(), 1e-9) && Near(s.Height(), r.Height(), 1e-9),
                  "a shift keeps the size");
    // A part from 0.75 to 1.25 has to become 0.5 to 1.0. Width and height are judged apart, since
    // one may fit when the other does not.
    if (r.Width() >= 0 && r.Width() <= 1)
      CALLFUZZ_RULE(s.Left >= -1e-9 && s.Right <= 1 + 1e-9, "a rectangle that fits is shifted inside");
    if (r.Height() >= 0 && r.Height() <= 1)
      CALLFUZZ_RULE(s.Top >= -1e-9 && s.Bottom <= 1 + 1e-9, "a rectangle that fits is shifted inside");
    if (r.Left >= 0 && r.Right <= 1 && r.Top >= 0 && r.Bottom <= 1)
      CALLFUZZ_RULE(RectText(s) == RectText(r), "a rectangle inside stays");
  }
}

} // namespace

// Runs one input from a fresh state: the globals are reset, the fake codec and the panel are tied
// together, and then the input picks calls until it runs out. One panel lives through the whole
// run, so zoom, button and double click carry over from call to call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  ResetBudget();
  TChoices in(AData, ASize);
  // In and Codec.In point to a local object and are valid only during this call; each run sets
  // them again before anything draws from them.
  In = &in;
  // The process runs many inputs one after another, so whatever an earlier one recorded has to go,
  // or the same input would not behave the same way twice.
  Codec = TFakeCodec{};
  Codec.In = &in;
  gAnswers.clear();
  // The panel's link: the zoom calls and the picture width bound or not.
  const uint16_t missing = in.Chance(4) ? uint16_t(in.Byte() & 0x07) : 0;
  TZRCodecExports exports = FakeExports(missing);
  if (exports.SetZoomRect) exports.SetZoomRect = RecordingSetZoomRect;
  TPanel panel;
  // Assigned in place: the zoom object already holds this member's address and sees the new
  // exports through it.
  panel.Link = TZRCodecLink(exports);
  panel.HasZoomCalls = exports.SetZoomRect != nullptr;
  panel.HasWidth = exports.GetCurrentImageWidth != nullptr;
  panel.HasEnable = exports.EnableZoomMode != nullptr;
  CALLFUZZ_RULE(panel.Zoom.CurrentZoom() == 1.0 && !panel.Zoom.ZoomEnabled() &&
                    Whole(panel.Zoom.ZoomRect()) && panel.Zoom.InstanceIndex() == -1,
                "a panel starts unzoomed at 1.0, zoom off, no instance");
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    TTrail::Note("");
    // Five of the eight numbers go to the panel, whose rules need several calls in a row to build
    // up state. The link, rule and step checks each stand on their own.
    switch (in.Pick(8)) {
    case 0:
      LinkCalls();
      break;
    case 1:
      Rules();
      break;
    case 2:
      Steps();
      break;
    default:
      PanelCall(panel);
      break;
    }
  }
  return 0;
}
