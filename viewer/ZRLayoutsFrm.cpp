// The layout picker and the quality panel.
#include "viewer/ZRLayoutsFrm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "display/ZRDisplayUtils.h"

namespace {
const QColor Cream(0xF0, 0xFB, 0xFF);
const QColor Silver(0xC0, 0xC0, 0xC0);
} // namespace

QPixmap DrawLayoutGlyph(const TZRLayout &ALayout, int32_t AWidth, int32_t AHeight) {
  QPixmap pixmap(std::max(1, AWidth), std::max(1, AHeight));
  QPainter p(&pixmap);
  p.setPen(Qt::black);
  p.fillRect(pixmap.rect(), Cream);
  p.setPen(Cream);
  p.setBrush(Silver);
  for (const TZRLayoutItem *item : ALayout) {
    const TZRDisplayPanelRect &r = item->Rect();
    const int l = static_cast<int>(std::lround(r.Left * AWidth)), t = static_cast<int>(std::lround(r.Top * AHeight));
    const int rr = static_cast<int>(std::lround(r.Right * AWidth)), b = static_cast<int>(std::lround(r.Bottom * AHeight));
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
  resize(210, 46);
  FQualityPanel = new QWidget(this);
  FQualityPanel->setGeometry(0, 0, 210, 46);
  const struct {
    const char *Caption;
    int32_t Tag;
  } quality[] = {{"High\nQuality", 0}, {"Medium  Quality", 2}, {"Low\nQuality", 4}};
  for (int i = 0; i < 3; ++i) {
    auto *b = new QToolButton(FQualityPanel);
    b->setText(quality[i].Caption);
    b->setGeometry(70 * i, 0, 70, 46);
    b->setCheckable(true);
    b->setChecked(i == 0);
    b->setFocusPolicy(Qt::NoFocus);
    const int32_t tag = quality[i].Tag;
    connect(b, &QToolButton::clicked, this, [this, tag] {
      if (OnScaleChosen) OnScaleChosen(tag);
      hide();
    });
  }
  FTimer.setInterval(10);
  connect(&FTimer, &QTimer::timeout, this, [this] { TimerTimer(); });
  SetAlpha(180);
}

void TZRLayoutsForm::SetAlpha(int32_t AValue) {
  FAlpha = AValue;
  setWindowOpacity(AValue / 255.0);
}

void TZRLayoutsForm::FreeButtons() {
  for (QToolButton *b : FButtons) delete b;
  FButtons.clear();
}

void TZRLayoutsForm::DoShowLayouts(int32_t AX, int32_t AY, const TZRLayoutArray &ALayouts) {
  FreeButtons();
  if (isVisible()) {
    hide();
    return;
  }
  FLayouts = ALayouts;
  const int32_t n = static_cast<int32_t>(ALayouts.size());
  setGeometry(AX, AY, 64 * n, 46);
  setFixedSize(64 * n, 46);
  FQualityPanel->hide();
  for (int32_t i = 0; i < n; ++i) {
    auto *b = new QToolButton(this);
    b->setGeometry(64 * i, 0, 64, 46);
    b->setCheckable(true);
    b->setChecked(i == FLayoutSetted);
    b->setFocusPolicy(Qt::NoFocus);
    // The glyph fits the button less 8 pixels right and bottom at the layout's fitted aspect.
    const TRect fit = AspectFitRect(TRect{0, 0, 64 - 8, 46 - 8}, 100, FittedAspectHeight(ALayouts[static_cast<size_t>(i)]->Aspect()));
    const QPixmap glyph = DrawLayoutGlyph(*ALayouts[static_cast<size_t>(i)], fit.right - fit.left, fit.bottom - fit.top);
    b->setIcon(QIcon(glyph));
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
  move(AX, AY);
  FQualityPanel->show();
  SetAlpha(32);
  FTimer.start();
  show();
}

void TZRLayoutsForm::LayoutButtonClick(int32_t ATag) {
  FLayoutSetted = ATag;
  if (ATag >= 0 && ATag < static_cast<int32_t>(FLayouts.size()) && OnLayoutChosen)
    OnLayoutChosen(FLayouts[static_cast<size_t>(ATag)]);
  hide();
}

void TZRLayoutsForm::showEvent(QShowEvent *AEvent) {
  QWidget::showEvent(AEvent);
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
    if (auto *w = qobject_cast<QWidget *>(AObject);
        w && w->window() != this && !(FOpener && (w == FOpener || FOpener->isAncestorOf(w))))
      hide();
    break;
  case QEvent::ApplicationStateChange:
    if (static_cast<QApplicationStateChangeEvent *>(AEvent)->applicationState() != Qt::ApplicationActive) hide();
    break;
  default: break;
  }
  return QWidget::eventFilter(AObject, AEvent);
}

void TZRLayoutsForm::TimerTimer() {
  const int32_t v = FAlpha;
  const int32_t step = static_cast<int32_t>(std::lround(std::min(std::max(std::sqrt(double(v)), 1.0), 16.0) * 1.6));
  if (v + step <= 254) {
    SetAlpha(v + step);
  } else {
    SetAlpha(255);
    FTimer.stop();
  }
}
