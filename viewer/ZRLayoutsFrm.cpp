// The layout picker and the quality panel.
#include "viewer/ZRLayoutsFrm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "display/ZRDisplayUtils.h"
#include "viewer/ZRViewerSettings.h"

namespace {
// The colour words $F0FBFF and $C0C0C0 hold blue, green, red from the high byte down.
const QColor Cream(0xFF, 0xFB, 0xF0);
const QColor Silver(0xC0, 0xC0, 0xC0);

// Puts AButton into AGroup, whose buttons are down one at a time; a click on the one down raises it again, so
// all of them may be up.
void AddToGroup(QButtonGroup *AGroup, QToolButton *AButton) {
  AButton->setCheckable(true);
  AGroup->addButton(AButton);
  QObject::connect(AButton, &QToolButton::toggled, AGroup, [AGroup, AButton](bool ADown) {
    // Raising the others fires their own toggled with False, which returns here at once, so the
    // handler does not run in circles.
    if (!ADown) return;
    for (QAbstractButton *other : AGroup->buttons())
      if (other != AButton) other->setChecked(false);
  });
}
} // namespace

QPixmap DrawLayoutGlyph(const TZRLayout &ALayout, int32_t AWidth, int32_t AHeight) {
  // A pixmap with a side of 0 would be null and could not be painted on, so each side is at least
  // 1.
  QPixmap pixmap(std::max(1, AWidth), std::max(1, AHeight));
  QPainter p(&pixmap);
  p.setPen(Qt::black);
  p.fillRect(pixmap.rect(), Cream);
  p.setPen(Cream);
  p.setBrush(Silver);
  for (const TZRLayoutItem *item : ALayout) {
    const TZRDisplayPanelRect &r = item->Rect();
    // Edges are rounded, not widths, so cells that share an edge meet without a gap or overlap. At
    // width 56 an edge at 0.5 falls on 28.
    const int l = RoundToEven(r.Left * AWidth), t = RoundToEven(r.Top * AHeight);
    const int rr = RoundToEven(r.Right * AWidth), b = RoundToEven(r.Bottom * AHeight);
    // The one-pixel pen adds a pixel to the width and height given to drawRect, hence the less 1.
    // A cell from 0 to 28 covers columns 0 to 27 and its neighbour starts at 28; their cream
    // outlines part the silver areas.
    p.drawRect(l, t, rr - l - 1, b - t - 1);
  }
  return pixmap;
}

TZRLayoutsForm::TZRLayoutsForm()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Cream);
  setPalette(pal);
  setFont(QFont("Tahoma"));
  resize(210, 46);
  FLayoutGroup = new QButtonGroup(this);
  // An exclusive group would not let a click raise the button that is down; AddToGroup's handler
  // keeps the others up instead.
  FLayoutGroup->setExclusive(false);
  // The quality panel fills the window (resizeEvent); its buttons stand side by side from the left.
  FQualityPanel = new QWidget(this);
  FQualityPanel->setObjectName("QualityPanel");
  FQualityPanel->setGeometry(rect());
  auto *row = new QHBoxLayout(FQualityPanel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto *quality = new QButtonGroup(FQualityPanel);
  quality->setExclusive(false);
  const struct {
    const char *Name, *Caption;
    int32_t Tag;
  } buttons[] = {{"HighQButton", "High\nQuality", 0},
                 {"MediumQButton", "Medium  Quality", 2},
                 {"LowQButton", "Low\nQuality", 4}};
  for (const auto &def : buttons) {
    auto *b = new QToolButton(FQualityPanel);
    b->setObjectName(def.Name);
    b->setText(def.Caption);
    b->setFixedWidth(70);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    b->setFocusPolicy(Qt::NoFocus);
    AddToGroup(quality, b);
    b->setChecked(def.Tag == 0);
    row->addWidget(b);
    // The click handler outlives the local table, so it captures a copy of the tag.
    const int32_t tag = def.Tag;
    connect(b, &QToolButton::clicked, this, [this, tag] {
      if (OnScaleChosen) OnScaleChosen(tag);
      hide();
    });
  }
  row->addStretch();
  FTimer.setInterval(10);
  connect(&FTimer, &QTimer::timeout, this, [this] { TimerTimer(); });
  SetAlpha(180);
}

void TZRLayoutsForm::SetAlpha(int32_t AValue) {
  // The opacity is kept as 0 to 255 because TimerTimer works out its next step from it.
  FAlpha = AValue;
  setWindowOpacity(AValue / 255.0);
}

void TZRLayoutsForm::FreeButtons() {
  for (QToolButton *b : FButtons) delete b;
  FButtons.clear();
}

namespace {

// A place beyond any screen (a caller's coordinates gone wrong) is held to the widget coordinate range, whose
// rectangle's far edges a 32-bit sum still reaches.
int32_t HeldToWidgetRange(int32_t AValue) { return std::clamp<int32_t>(AValue, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }

} // namespace

void TZRLayoutsForm::DoShowLayouts(int32_t AX, int32_t AY, const TZRLayoutArray &ALayouts) {
  // The buttons are freed at the next call, not on a click: LayoutButtonClick only hides the
  // window, so it does not delete the button whose signal is still running.
  FreeButtons();
  if (isVisible()) {
    hide();
    return;
  }
  FLayouts = ALayouts;
  const int32_t n = static_cast<int32_t>(ALayouts.size());
  setGeometry(HeldToWidgetRange(AX), HeldToWidgetRange(AY), 64 * n, 46);
  // The fixed size of an earlier opening still bounds setGeometry, so the new one is set as well;
  // four layouts give 256 x 46.
  setFixedSize(64 * n, 46);
  FQualityPanel->hide();
  for (int32_t i = 0; i < n; ++i) {
    auto *b = new QToolButton(this);
    b->setGeometry(64 * i, 0, 64, 46);
    AddToGroup(FLayoutGroup, b);
    // The index outlives the list it was chosen from; where the new list is shorter, no button
    // starts down.
    b->setChecked(i == FLayoutSetted);
    b->setFocusPolicy(Qt::NoFocus);
    // The glyph fits the button less 8 pixels right and bottom at the layout's fitted aspect.
    const TRect fit = AspectFitRect(TRect{0, 0, 64 - 8, 46 - 8}, 100, FittedAspectHeight(ALayouts[static_cast<size_t>(i)]->Aspect()));
    const QPixmap glyph = DrawLayoutGlyph(*ALayouts[static_cast<size_t>(i)], fit.right - fit.left, fit.bottom - fit.top);
    b->setIcon(QIcon(glyph));
    // Without this the icon would be scaled down to the style's default icon size.
    b->setIconSize(glyph.size());
    b->setProperty("glyphSize", glyph.size());
    connect(b, &QToolButton::clicked, this, [this, i] { LayoutButtonClick(i); });
    b->show();
    FButtons.push_back(b);
  }
  FTimer.start();
  show();
}

void TZRLayoutsForm::DoShowQuality(int32_t AX, int32_t AY) {
  FreeButtons();
  if (isVisible()) {
    hide();
    return;
  }
  const QPoint dims = GetQualityPanelDims();
  setFixedSize(dims.x(), dims.y());
  move(HeldToWidgetRange(AX), HeldToWidgetRange(AY));
  FQualityPanel->show();
  // Set before show, so that the panel first appears faint and TimerTimer brings it up from 32.
  SetAlpha(32);
  FTimer.start();
  show();
}

void TZRLayoutsForm::LayoutButtonClick(int32_t ATag) {
  // Stored also when the click raised the button, so the same layout is down again at the next
  // opening.
  FLayoutSetted = ATag;
  if (ATag >= 0 && ATag < static_cast<int32_t>(FLayouts.size()) && OnLayoutChosen)
    OnLayoutChosen(FLayouts[static_cast<size_t>(ATag)]);
  hide();
}

void TZRLayoutsForm::resizeEvent(QResizeEvent *AEvent) {
  QWidget::resizeEvent(AEvent);
  // The panel is built at a height of 46 but DoShowQuality makes the window 48 high; this keeps
  // the two the same size.
  FQualityPanel->setGeometry(rect());
}

void TZRLayoutsForm::showEvent(QShowEvent *AEvent) {
  QWidget::showEvent(AEvent);
  // The filter sits on the application only while the window shows; hideEvent takes it off again.
  qApp->installEventFilter(this);
}

void TZRLayoutsForm::hideEvent(QHideEvent *AEvent) {
  qApp->removeEventFilter(this);
  QWidget::hideEvent(AEvent);
}

bool TZRLayoutsForm::eventFilter(QObject *AObject, QEvent *AEvent) {
  switch (AEvent->type()) {
  case QEvent::KeyPress:
    if (static_cast<QKeyEvent *>(AEvent)->key() == Qt::Key_Escape) hide();
    break;
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::NonClientAreaMouseButtonPress:
    // Presses also pass through objects that are not widgets, which the cast skips. Without the
    // exception for the opener, its press would hide the window and the click that follows would
    // find it hidden and open it again.
    if (auto *w = qobject_cast<QWidget *>(AObject);
        w && w->window() != this && !(FOpener && (w == FOpener || FOpener->isAncestorOf(w))))
      hide();
    break;
  case QEvent::ApplicationStateChange:
    if (static_cast<QApplicationStateChangeEvent *>(AEvent)->applicationState() != Qt::ApplicationActive) hide();
    break;
  default: break;
  }
  // The filter only watches: the key or press that closes the window still goes on to its target.
  return QWidget::eventFilter(AObject, AEvent);
}

void TZRLayoutsForm::TimerTimer() {
  const int32_t v = FAlpha;
  // The step grows with the opacity: at 180 it is 13.4 * 1.6, about 21, and at 224 about 24. The
  // lower bound of 1 keeps a fade from 0 moving, as the root alone would give a step of 0 and the
  // timer would not stop.
  const int32_t step = RoundToEven(std::min(std::max(std::sqrt(double(v)), 1.0), 16.0) * 1.6);
  if (v + step <= 254) {
    SetAlpha(v + step);
  } else {
    SetAlpha(255);
    FTimer.stop();
  }
}
