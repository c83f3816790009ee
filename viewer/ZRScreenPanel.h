// The surface of one camera cell.
//
// TZRScreenPanel is where a player's pictures show: it keeps the last picture it took from its player and
// paints it stretched over its whole area (no aspect bars: the cells already have the picture's 4:3), then
// lets its owner paint over it (OnPaint, with a painter of the owner's own). It hands mouse presses, releases,
// moves, double clicks and wheel turns, keys, a drag entering it and the mouse leaving it to its owner. Arrow
// keys reach the owner only with NeedArrowKeys; otherwise they go on to the parent widgets, as a key the
// owner does not take does. Pictures arrive as the player's frame-sink notices, on the GUI thread. The owner's
// handlers run inside Qt's delivery of the event: what one raises is logged there, and none may delete the
// surface (deleteLater does, once the delivery is over).
//
// It also tells its owner when the user moves or sizes the window that holds it (OnEnterSizeMove, then
// OnExitSizeMove) and when its scale changes (OnChangeScale). The window system runs a move or a size of a
// window itself and reports neither its start nor its end, only the window's new places and sizes: the first
// change of the shown window's bounds starts one, and it ends once the bounds have kept still for a while
// (SetSizeMoveQuietMs, 300 ms unless set).
#pragma once
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

#include "viewer/ZRPlayerIntf.h"

class TZRScreenPanel : public QWidget, public IZRFrameSink {
public:
  explicit TZRScreenPanel(QWidget *AParent);
  ~TZRScreenPanel() override;

  // The player whose pictures this surface shows (nil: none); the surface registers itself as its sink.
  void SetPlayer(IZRAviPlayer *APlayer);
  void FrameReady() override;
  // The last picture shown (null before any), and the frame it came in (nil before any).
  const QImage &LastFrame() const { return FImage; }
  const TZRPlayerFrame *Frame() const { return FFrame.get(); }
  // The pictures that reached the screen: each picture taken from the player counts once, when it is first
  // painted (one taken and replaced before a paint never showed).
  uint64_t FramesShown() const { return FFramesShown; }

  std::function<void(QMouseEvent *)> OnMouseDown, OnMouseUp, OnMouseMove, OnDblClick;
  std::function<void(QWheelEvent *)> OnWheel;
  std::function<void()> OnResized;
  std::function<void()> OnFrame; // a new picture was taken from the player

protected:
  bool event(QEvent *AEvent) override;
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
  void paintEvent(QPaintEvent *AEvent) override;
  void mousePressEvent(QMouseEvent *AEvent) override;
  void mouseReleaseEvent(QMouseEvent *AEvent) override;
  void mouseMoveEvent(QMouseEvent *AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
  void wheelEvent(QWheelEvent *AEvent) override;
  void resizeEvent(QResizeEvent *AEvent) override;
  void keyPressEvent(QKeyEvent *AEvent) override;
  void keyReleaseEvent(QKeyEvent *AEvent) override;
  void dragEnterEvent(QDragEnterEvent *AEvent) override;
  void leaveEvent(QEvent *AEvent) override;

public:
  // A key the owner may change; the modifiers it gets are always none.
  using TZRKeyEvent = std::function<void(TZRScreenPanel *ASender, int &AKey, Qt::KeyboardModifiers AShift)>;
  TZRKeyEvent OnKeyDown, OnKeyUp;
  std::function<void(TZRScreenPanel *ASender)> OnPaint, OnMouseLeave;
  // A drag entered the surface at (AX, AY) in its own pixels.
  std::function<void(TZRScreenPanel *ASender, int32_t AX, int32_t AY)> OnDragEnter;
  // The user began and ended moving or sizing the window that holds the surface (see the header).
  std::function<void(TZRScreenPanel *ASender)> OnEnterSizeMove, OnExitSizeMove;
  // How long the bounds keep still before a size-move ends, from the next change on.
  void SetSizeMoveQuietMs(int AMs) { FSizeMoveQuiet.setInterval(AMs); }
  // The surface's scale changed (its window went to a screen of another pixel ratio): the new ratio over the
  // old one.
  std::function<void(double AScaleFactor)> OnChangeScale;
  bool NeedArrowKeys = false;
  float AspectRatio() const { return FAspectRatio; }
  // Stores the value and lays the surface out again (OnResized).
  void SetAspectRatio(float AValue);

  // An owner's handler runs now, from inside one of the surface's events: the surface may not be deleted before
  // that event is over (deleteLater waits for it).
  bool Dispatching() const { return FDispatching > 0; }
  // Lets go of every handler of the owner (an owner that goes while one of them runs).
  void ClearOwner();

private:
  // Runs an owner's handler from inside Qt's delivery of an event: a copy runs (the handler may replace itself),
  // and what it raises is logged here, as no exception may cross that delivery.
  template <class THandler, class... TArgs> void CallOwner(const THandler &AHandler, TArgs &&...AArgs) {
    if (!AHandler) return;
    const THandler handler = AHandler;
    ++FDispatching;
    try {
      handler(std::forward<TArgs>(AArgs)...);
    } catch (...) {
      LogHandlerException();
    }
    --FDispatching;
  }
  static void LogHandlerException() noexcept;
  bool KeyToOwner(QKeyEvent *AEvent, const TZRKeyEvent &AHandler);
  // The mouse is no longer over the surface: OnMouseLeave when the cursor is outside its rectangle.
  void MouseLeaveCheck();
  // Watches the window that holds the surface now (it changes when the surface moves to another parent).
  void WatchWindow();
  // The watched window's bounds changed: a size-move starts, or goes on.
  void SizeMoveStep();
  void ScaleCheck();

  QPointer<QWidget> FWatchedWindow;
  QRect FWindowBounds;
  bool FSizeMoving = false;
  QTimer FSizeMoveQuiet;
  double FScale = 1;

  float FAspectRatio = 4.0f / 3.0f;

  IZRAviPlayer *FPlayer = nullptr;
  TZRPlayerFramePtr FFrame; // keeps the picture's bits alive while FImage refers to them
  QImage FImage;
  bool FFramePainted = true;
  uint64_t FFramesShown = 0;
  int32_t FDispatching = 0;
};
