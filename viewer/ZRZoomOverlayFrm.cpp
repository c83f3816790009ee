// The zoom overlay over a camera surface.
#include "viewer/ZRZoomOverlayFrm.h"

#include <QEvent>
#include <cmath>

#include "viewer/ZRViewerSettings.h"

// Shows a zoom figure over a camera surface until a single-shot timer runs out. Show binds the
// label to the surface with an event filter, fits it and starts the timer; while bound, the
// surface's moves and resizes refit it, and the timeout unbinds and hides it.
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

void TZRZoomOverlayForm::SetSourcePanel(QWidget *APanel) {
  if (FSourcePanel == APanel) return;
  if (FSourcePanel) FSourcePanel->removeEventFilter(this);
  FSourcePanel = APanel;
  if (FSourcePanel) FSourcePanel->installEventFilter(this);
}

void TZRZoomOverlayForm::Show(QWidget *ASourcePanel, double AZoom) {
  FHideTimer.stop();
  SetSourcePanel(ASourcePanel);
  SourceResized();
  // 112.5 shows as "112%"; the last percent sign has no digit after it and stays as text.
  setText(QString("%1%").arg(RoundToEven(AZoom)));
  show();
  raise();
  FHideTimer.start();
}

void TZRZoomOverlayForm::SourceResized() {
  if (!FSourcePanel || !parentWidget()) return;
  // Goes through screen coordinates, so the panel need not be a direct child of the overlay's
  // parent.
  setGeometry(QRect(parentWidget()->mapFromGlobal(FSourcePanel->mapToGlobal(QPoint(0, 0))), FSourcePanel->size()));
}

bool TZRZoomOverlayForm::eventFilter(QObject *AObject, QEvent *AEvent) {
  if (AObject == FSourcePanel && (AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::Move))
    SourceResized();
  return QLabel::eventFilter(AObject, AEvent);
}

void TZRZoomOverlayForm::HideTimerTimer() {
  SetSourcePanel(nullptr);
  hide();
}
