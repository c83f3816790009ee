// The layout picker: a small frameless window beside the main window's "Change Layout" button with one
// button per predefined layout of the current camera count (each showing a picture of its cells). It fades
// in, stays on top and never takes the focus; choosing a button moves the display's panels to that layout.
// The same window holds a decode-quality panel (three buttons setting the codec's decompress scale). Of each
// set of buttons at most one is down (the choice made last), and a click on the one down raises it.
// Without the focus it hears no keys of its own, so while it shows it watches the application's events: Escape
// anywhere, a press of a mouse button outside it (except on its opener, whose click toggles it) and the
// application losing the focus close it.
#pragma once
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "viewer/ZRPredefinedLayouts.h"

class TZRLayoutsForm : public QWidget {
public:
  TZRLayoutsForm();

  // Opens the picker at the screen point, or closes it when it is open.
  void DoShowLayouts(int32_t AX, int32_t AY, const TZRLayoutArray &ALayouts);
  // Opens the quality panel at the screen point, or closes the picker when it is open.
  void DoShowQuality(int32_t AX, int32_t AY);
  static QPoint GetQualityPanelDims() { return {210, 48}; }

  // The chosen layout (the display's MorfToLayout) and the chosen decompress scale (0, 2 or 4).
  std::function<void(const TZRLayout *)> OnLayoutChosen;
  std::function<void(int32_t)> OnScaleChosen;

  // The button that opens and closes the picker: a press on it is left to its own click.
  void SetOpener(QWidget *AOpener) { FOpener = AOpener; }

  const std::vector<QToolButton *> &Buttons() const { return FButtons; }
  int32_t LayoutSetted() const { return FLayoutSetted; }
  int32_t Alpha() const { return FAlpha; }
  void TimerTimer();
  void LayoutButtonClick(int32_t ATag);

protected:
  void resizeEvent(class QResizeEvent *AEvent) override;
  void showEvent(class QShowEvent *AEvent) override;
  void hideEvent(class QHideEvent *AEvent) override;
  bool eventFilter(QObject *AObject, QEvent *AEvent) override;

private:
  void FreeButtons();
  void SetAlpha(int32_t AValue);

  TZRLayoutArray FLayouts;
  std::vector<QToolButton *> FButtons;
  int32_t FLayoutSetted = 0;
  int32_t FAlpha = 180;
  QWidget *FQualityPanel;
  class QButtonGroup *FLayoutGroup;
  QPointer<QWidget> FOpener;
  QTimer FTimer;
};

// A picture of ALayout's cells (silver on cream) of the given size.
QPixmap DrawLayoutGlyph(const TZRLayout &ALayout, int32_t AWidth, int32_t AHeight);
