// The zoom-percentage overlay: a large white "NN%" laid over one camera surface for one and a half seconds
// after each wheel turn. It is a see-through child widget of the video control (a top-level see-through window
// would need a compositor) and lets every mouse event through, so clicks, drags, double clicks and wheel turns
// over it reach the surface below. While it shows it follows its surface's moves and resizes.
#pragma once
#include <QLabel>
#include <QPointer>
#include <QTimer>

class TZRZoomOverlayForm : public QLabel {
public:
  explicit TZRZoomOverlayForm(QWidget *AParent);
  // Covers ASourcePanel and shows "%d%%" of Round(AZoom) (halves to even, RoundToEven) for 1.5 s; each call
  // restarts the time.
  void Show(QWidget *ASourcePanel, double AZoom);
  // Covers the source panel again.
  void SourceResized();
  QWidget *SourcePanel() const { return FSourcePanel; }

protected:
  bool eventFilter(QObject *AObject, QEvent *AEvent) override;

private:
  void HideTimerTimer();
  void SetSourcePanel(QWidget *APanel);

  QPointer<QWidget> FSourcePanel;
  QTimer FHideTimer;
};
