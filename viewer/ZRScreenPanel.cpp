// The camera surface (last picture, stretched) and the zoom overlay.
#include "viewer/ZRScreenPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

TZRScreenPanel::TZRScreenPanel(QWidget *AParent) : QWidget(AParent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  resize(100, 100);
}

TZRScreenPanel::~TZRScreenPanel() { SetPlayer(nullptr); }

void TZRScreenPanel::SetPlayer(IZRAviPlayer *APlayer) {
  if (FPlayer == APlayer) return;
  if (FPlayer) FPlayer->SetFrameSink(nullptr);
  FPlayer = APlayer;
  if (FPlayer) FPlayer->SetFrameSink(this);
}

void TZRScreenPanel::FrameReady() {
  if (!FPlayer) return;
  TZRPlayerFramePtr frame = FPlayer->TakeFrame();
  if (!frame || !frame->Bits || frame->Width <= 0 || frame->Height <= 0 || frame->Stride < frame->Width * 4) return;
  FFrame = std::move(frame);
  FImage = QImage(FFrame->Bits, FFrame->Width, FFrame->Height, FFrame->Stride, QImage::Format_RGB32);
  FFramePainted = false;
  update();
  if (OnFrame) OnFrame();
}

void TZRScreenPanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (FImage.isNull()) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  p.drawImage(rect(), FImage);
  if (!FFramePainted) {
    FFramePainted = true;
    ++FFramesShown;
  }
}

void TZRScreenPanel::mousePressEvent(QMouseEvent *AEvent) {
  if (OnMouseDown) OnMouseDown(AEvent);
}
void TZRScreenPanel::mouseReleaseEvent(QMouseEvent *AEvent) {
  if (OnMouseUp) OnMouseUp(AEvent);
}
void TZRScreenPanel::mouseMoveEvent(QMouseEvent *AEvent) {
  if (OnMouseMove) OnMouseMove(AEvent);
}
void TZRScreenPanel::mouseDoubleClickEvent(QMouseEvent *AEvent) {
  if (OnDblClick) OnDblClick(AEvent);
}
void TZRScreenPanel::wheelEvent(QWheelEvent *AEvent) {
  if (OnWheel)
    OnWheel(AEvent);
  else
    AEvent->ignore();
}
void TZRScreenPanel::resizeEvent(QResizeEvent *) {
  if (OnResized) OnResized();
}

// ---- Zoom overlay --------------------------------------------------------------------------------------------

TZRZoomOverlayForm::TZRZoomOverlayForm(QWidget *AParent) : QLabel(AParent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setAlignment(Qt::AlignCenter);
  QFont f("Arial Black");
  f.setPixelSize(21);
  f.setBold(true);
  setFont(f);
  setStyleSheet("QLabel { color: white; background: transparent; }");
  FHideTimer.setSingleShot(true);
  FHideTimer.setInterval(1500);
  QObject::connect(&FHideTimer, &QTimer::timeout, this, [this] { HideTimerTimer(); });
  hide();
}

void TZRZoomOverlayForm::Show(QWidget *ASourcePanel, double AZoom) {
  FHideTimer.stop();
  FSourcePanel = ASourcePanel;
  SourceResized();
  setText(QString("%1%").arg(std::lround(AZoom)));
  show();
  raise();
  FHideTimer.start();
}

void TZRZoomOverlayForm::SourceResized() {
  if (!FSourcePanel || !parentWidget()) return;
  setGeometry(QRect(FSourcePanel->mapTo(parentWidget(), QPoint(0, 0)), FSourcePanel->size()));
}

void TZRZoomOverlayForm::HideTimerTimer() {
  FSourcePanel = nullptr;
  hide();
}
