// The camera surface: the last picture, stretched, and the events it hands to its owner.
#include "viewer/ZRScreenPanel.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <utility>

#include "runtime/ZRSysUtils.h"


// Shows a player's latest picture stretched over the whole widget and hands input, size, scale and
// window-move events to an owner through replaceable handlers. A picture arrives in FrameReady,
// which takes it from the player and schedules a repaint; paintEvent draws it, then lets the owner
// draw on top. FImage only wraps the memory that FFrame holds, so the two change together. Moves
// of the enclosing window are seen through an event filter, and a single-shot timer marks their
// end.
TZRScreenPanel::TZRScreenPanel(QWidget *AParent) : QWidget(AParent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  // A drag entering is reported to the owner; the surface takes no drop, so a drop goes on to its parents (and
  // Qt tells a widget that took no drag nothing of the drag leaving).
  setAcceptDrops(true);
  resize(100, 100);
  FScale = devicePixelRatioF();
  FSizeMoveQuiet.setSingleShot(true);
  FSizeMoveQuiet.setInterval(300);
  connect(&FSizeMoveQuiet, &QTimer::timeout, this, [this] {
    FSizeMoving = false;
    CallOwner(OnExitSizeMove, this);
  });
}

void TZRScreenPanel::LogHandlerException() noexcept { LogCurrentException(); }

void TZRScreenPanel::ClearOwner() {
  OnMouseDown = OnMouseUp = OnMouseMove = OnDblClick = nullptr;
  OnWheel = nullptr;
  OnResized = OnFrame = nullptr;
  OnKeyDown = OnKeyUp = nullptr;
  OnPaint = OnMouseLeave = OnEnterSizeMove = OnExitSizeMove = nullptr;
  OnDragEnter = nullptr;
  OnChangeScale = nullptr;
}

TZRScreenPanel::~TZRScreenPanel() {
  if (FWatchedWindow) FWatchedWindow->removeEventFilter(this);
  OnPaint = nullptr;
  // Detaches the panel as the player's sink, so the player is not left pointing at a destroyed
  // widget.
  SetPlayer(nullptr);
}

// FFrame and FImage are left alone, so the last picture stays up until the new player delivers
// one.
void TZRScreenPanel::SetPlayer(IZRAviPlayer *APlayer) {
  if (FPlayer == APlayer) return;
  if (FPlayer) FPlayer->SetFrameSink(nullptr);
  FPlayer = APlayer;
  if (FPlayer) FPlayer->SetFrameSink(this);
}

void TZRScreenPanel::FrameReady() {
  if (!FPlayer) return;
  TZRPlayerFramePtr frame = FPlayer->TakeFrame();
  // RGB32 takes four bytes a pixel, so a width of 640 needs a stride of at least 2560. The product
  // is formed in 64 bits so that a huge width cannot overflow. A rejected frame leaves the
  // previous picture in place.
  if (!frame || !frame->Bits || frame->Width <= 0 || frame->Height <= 0 ||
      int64_t(frame->Stride) < int64_t(frame->Width) * 4)
    return;
  FFrame = std::move(frame);
  FImage = QImage(FFrame->Bits, FFrame->Width, FFrame->Height, FFrame->Stride, QImage::Format_RGB32);
  FFramePainted = false;
  update();
  CallOwner(OnFrame);
}

bool TZRScreenPanel::event(QEvent *AEvent) {
  const bool handled = QWidget::event(AEvent);
  switch (AEvent->type()) {
  case QEvent::Show:
  // A new parent can put the surface in another top-level window, so the filter has to follow it.
  case QEvent::ParentChange:
    WatchWindow();
    break;
  case QEvent::ScreenChangeInternal: // the window went to another screen
    ScaleCheck();
    break;
  default:
    break;
  }
  return handled;
}

bool TZRScreenPanel::eventFilter(QObject *AWatched, QEvent *AEvent) {
  if (AWatched == FWatchedWindow && (AEvent->type() == QEvent::Move || AEvent->type() == QEvent::Resize))
    SizeMoveStep();
  return QWidget::eventFilter(AWatched, AEvent);
}

void TZRScreenPanel::WatchWindow() {
  QWidget *holder = window();
  if (holder == FWatchedWindow) return;
  if (FWatchedWindow) FWatchedWindow->removeEventFilter(this);
  FWatchedWindow = holder;
  FWindowBounds = holder->geometry();
  holder->installEventFilter(this);
}

void TZRScreenPanel::SizeMoveStep() {
  if (!FWatchedWindow->isVisible() || FWatchedWindow->geometry() == FWindowBounds) return;
  FWindowBounds = FWatchedWindow->geometry();
  // Each step restarts the quiet time: changes at 0, 100 and 250 ms give one enter at 0 and one
  // exit at about 550.
  FSizeMoveQuiet.start();
  if (FSizeMoving) return;
  FSizeMoving = true;
  CallOwner(OnEnterSizeMove, this);
}

void TZRScreenPanel::ScaleCheck() {
  const double scale = devicePixelRatioF();
  if (scale == FScale || FScale <= 0) return;
  const double factor = scale / FScale;
  // Stored before the owner is called, so a nested check finds no change. Going from 1.0 to 1.5
  // reports a factor of 1.5.
  FScale = scale;
  CallOwner(OnChangeScale, factor);
}

void TZRScreenPanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (FImage.isNull()) {
    p.fillRect(rect(), Qt::black);
  } else {
    p.drawImage(rect(), FImage);
    // Counts a picture at its first painting only; repaints add nothing, and a picture replaced
    // before it was painted is not counted.
    if (!FFramePainted) {
      FFramePainted = true;
      ++FFramesShown;
    }
  }
  // A widget takes one painter at a time: the owner's paints over the picture after this one ends.
  p.end();
  CallOwner(OnPaint, this);
}

void TZRScreenPanel::mousePressEvent(QMouseEvent *AEvent) {
  CallOwner(OnMouseDown, AEvent);
}
void TZRScreenPanel::mouseReleaseEvent(QMouseEvent *AEvent) {
  CallOwner(OnMouseUp, AEvent);
}
void TZRScreenPanel::mouseMoveEvent(QMouseEvent *AEvent) {
  CallOwner(OnMouseMove, AEvent);
}
void TZRScreenPanel::mouseDoubleClickEvent(QMouseEvent *AEvent) {
  CallOwner(OnDblClick, AEvent);
}
void TZRScreenPanel::wheelEvent(QWheelEvent *AEvent) {
  if (OnWheel)
    CallOwner(OnWheel, AEvent);
  else
    AEvent->ignore();
}
void TZRScreenPanel::resizeEvent(QResizeEvent *) {
  CallOwner(OnResized);
}

void TZRScreenPanel::SetAspectRatio(float AValue) {
  FAspectRatio = AValue;
  // Activating the layout first lets the children take their new places before the owner hears of
  // the change.
  if (layout()) layout()->activate();
  CallOwner(OnResized);
}

bool TZRScreenPanel::KeyToOwner(QKeyEvent *AEvent, const TZRKeyEvent &AHandler) {
  if (!AHandler) return false;
  const bool arrow = AEvent->key() == Qt::Key_Left || AEvent->key() == Qt::Key_Right ||
                     AEvent->key() == Qt::Key_Up || AEvent->key() == Qt::Key_Down;
  // Returning false sends the arrow to QWidget's own handling.
  if (arrow && !NeedArrowKeys) return false;
  int key = AEvent->key();
  CallOwner(AHandler, this, key, Qt::NoModifier);
  AEvent->accept();
  return true;
}

void TZRScreenPanel::keyPressEvent(QKeyEvent *AEvent) {
  if (!KeyToOwner(AEvent, OnKeyDown)) QWidget::keyPressEvent(AEvent);
}

void TZRScreenPanel::keyReleaseEvent(QKeyEvent *AEvent) {
  if (!KeyToOwner(AEvent, OnKeyUp)) QWidget::keyReleaseEvent(AEvent);
}

void TZRScreenPanel::dragEnterEvent(QDragEnterEvent *AEvent) {
  QWidget::dragEnterEvent(AEvent);
  if (OnDragEnter) {
    const QPoint at = AEvent->position().toPoint();
    CallOwner(OnDragEnter, this, at.x(), at.y());
  }
}

void TZRScreenPanel::leaveEvent(QEvent *AEvent) {
  QWidget::leaveEvent(AEvent);
  MouseLeaveCheck();
}

// Goes by where the cursor is now: on a 100 by 100 surface, one at (40, 40) over a child is still
// inside.
void TZRScreenPanel::MouseLeaveCheck() {
  // A widget laid over the surface (the caption, the zoom overlay) takes the mouse without it leaving.
  if (!OnMouseLeave || rect().contains(mapFromGlobal(QCursor::pos()))) return;
  CallOwner(OnMouseLeave, this);
}
