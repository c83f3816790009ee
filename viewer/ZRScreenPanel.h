// The surface of one camera cell and the zoom-percentage overlay.
//
// TZRScreenPanel is where a player's pictures show: it keeps the last picture it took from its player and
// paints it stretched over its whole area (no aspect bars: the cells already have the picture's 4:3), and
// hands mouse presses, releases, moves, double clicks and wheel turns to its owner. Pictures arrive as the
// player's frame-sink notices, on the GUI thread.
//
// TZRZoomOverlayForm lays a large "NN%" over a surface for one and a half seconds after each wheel turn. It
// is a child widget of the video control (a top-level see-through window would need a compositor), and lets
// every mouse event through to the surface below.
#pragma once
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>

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
  void paintEvent(QPaintEvent *AEvent) override;
  void mousePressEvent(QMouseEvent *AEvent) override;
  void mouseReleaseEvent(QMouseEvent *AEvent) override;
  void mouseMoveEvent(QMouseEvent *AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
  void wheelEvent(QWheelEvent *AEvent) override;
  void resizeEvent(QResizeEvent *AEvent) override;

private:
  IZRAviPlayer *FPlayer = nullptr;
  TZRPlayerFramePtr FFrame; // keeps the picture's bits alive while FImage refers to them
  QImage FImage;
  bool FFramePainted = true;
  uint64_t FFramesShown = 0;
};

class TZRZoomOverlayForm : public QLabel {
public:
  explicit TZRZoomOverlayForm(QWidget *AParent);
  // Covers ASourcePanel and shows "%d%%" of Round(AZoom) for 1.5 s (each call restarts the time).
  void Show(QWidget *ASourcePanel, double AZoom);
  // Covers the source panel again (after a resize).
  void SourceResized();
  QWidget *SourcePanel() const { return FSourcePanel; }

private:
  void HideTimerTimer();

  QWidget *FSourcePanel = nullptr;
  QTimer FHideTimer;
};
