#include "codec/ui/ZRStandardDialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "display/ZRClientOEMHandler.h"
#include "runtime/ZRSysUtils.h"

namespace {

constexpr int32_t FooterHeight = 37;
// Pictures larger than this on either side are not shown.
constexpr int32_t MaxBrandingPictureSide = 4096;

// Qt hides a widget whose parent changes; a control keeps showing under its new parent unless it was hidden by
// hand (one never shown, a button made without a footer, counts as shown, as controls are by default).
void MoveToParent(QWidget *AWidget, QWidget *AParent) {
  const bool hidden = AWidget->testAttribute(Qt::WA_WState_ExplicitShowHide) && AWidget->isHidden();
  AWidget->setParent(AParent);
  if (AParent && !hidden) AWidget->show();
}

} // namespace

// ---- Footer button
// ----------------------------------------------------------------------------------------------

TZRFooterBtn::TZRFooterBtn(const QString &ACaption, TZRFooter *AFooter) : QPushButton(ACaption, AFooter) {
  resize(74, 23);
  if (!AFooter) return;
  // Visible unless hidden, also in a footer that is already shown (a child would otherwise wait for show()).
  show();
  AFooter->AddButton(this);
}

TZRFooterBtn::~TZRFooterBtn() {
  if (FFooter) FFooter->RemoveButton(this);
}

void TZRFooterBtn::SetAlignment(TZRFooterAlignment AValue) {
  if (AValue == FAlignment) return;
  FAlignment = AValue;
  if (FFooter) FFooter->ArrangeButtons();
}

void TZRFooterBtn::SetSpaceInterval(int32_t AValue) {
  if (AValue == FSpaceInterval) return;
  FSpaceInterval = AValue;
  if (FFooter) FFooter->ArrangeButtons();
}

int32_t TZRFooterBtn::ButtonIndex() const {
  if (!FFooter) return FButtonIndex;
  const auto &buttons = FFooter->Buttons();
  return static_cast<int32_t>(std::find(buttons.begin(), buttons.end(), this) - buttons.begin());
}

void TZRFooterBtn::SetButtonIndex(int32_t AValue) {
  if (FFooter) {
    FFooter->MoveButton(this, AValue);
    FButtonIndex = ButtonIndex();
  } else {
    FButtonIndex = AValue;
  }
}

void TZRFooterBtn::SetParent(QWidget *AParent) {
  if (auto *button = dynamic_cast<TZRFooterBtn *>(AParent)) {
    SetParent(button->parentWidget());
    return;
  }
  if (auto *footer = dynamic_cast<TZRFooter *>(AParent)) {
    if (FFooter != footer) {
      if (FFooter) FFooter->RemoveButton(this);
      footer->AddButton(this);
    }
    return;
  }
  if (FFooter) FFooter->RemoveButton(this);
  MoveToParent(this, AParent);
}

// ---- Footer
// -------------------------------------------------------------------------------------------------------

int32_t FooterButtonLeft(const std::vector<TZRFooterButtonShape> &AButtons, size_t AIndex,
                         int32_t AFooterWidth, int32_t AMargin) {
  const TZRFooterButtonShape &own = AButtons[AIndex];
  // Widths and spacings are any 32-bit values a caller sets: the sums are taken in 64 bits and the place is held
  // to the 32-bit range at the end.
  int64_t countBefore = 0, widthBefore = 0, spaceBefore = 0, countAfter = 0, widthAfter = 0, spaceAfter = 0;
  for (size_t i = 0; i < AButtons.size(); ++i) {
    const TZRFooterButtonShape &b = AButtons[i];
    if (i == AIndex || !b.Visible || b.Alignment != own.Alignment) continue;
    (i < AIndex ? countBefore : countAfter) += 1;
    (i < AIndex ? widthBefore : widthAfter) += b.Width;
    (i < AIndex ? spaceBefore : spaceAfter) += b.SpaceInterval;
  }
  const auto place = [](int64_t ALeft) {
    return static_cast<int32_t>(std::clamp<int64_t>(ALeft, INT32_MIN, INT32_MAX));
  };
  const int64_t width = own.Width, space = own.SpaceInterval, footer = AFooterWidth, margin = AMargin;
  switch (own.Alignment) {
  case TZRFooterAlignment::Left:
    return place(countBefore == 0 ? margin : widthBefore + spaceBefore + space);
  case TZRFooterAlignment::Right:
    return place(countAfter == 0 ? footer - width - margin : footer - widthAfter - width - (spaceAfter + space));
  case TZRFooterAlignment::Center: {
    const int64_t allWidth = widthBefore + widthAfter + (own.Visible ? width : 0);
    const int64_t allSpace = spaceBefore + spaceAfter + (own.Visible ? space : 0);
    return place(footer / 2 + widthBefore + spaceBefore - (allWidth + allSpace) / 2);
  }
  }
  return AMargin;
}

TZRFooter::TZRFooter(QWidget *AParent) : QWidget(AParent) {
  setFixedHeight(FooterHeight);
  setAutoFillBackground(true);
}

TZRFooter::~TZRFooter() {
  for (TZRFooterBtn *b : FButtons)
    b->FFooter = nullptr;
}

void TZRFooter::SetBevelVisible(bool AValue) {
  FBevelVisible = AValue;
  update();
}

void TZRFooter::SetMargin(int32_t AValue) {
  FMargin = AValue;
  ArrangeButtons();
}

void TZRFooter::AddButton(TZRFooterBtn *AButton) {
  if (std::find(FButtons.begin(), FButtons.end(), AButton) != FButtons.end()) return;
  if (AButton->parentWidget() != this) MoveToParent(AButton, this);
  AButton->FFooter = this;
  FButtons.push_back(AButton);
  AButton->installEventFilter(this);
  ArrangeButtons();
}

void TZRFooter::RemoveButton(TZRFooterBtn *AButton) {
  FButtons.erase(std::remove(FButtons.begin(), FButtons.end(), AButton), FButtons.end());
  AButton->FFooter = nullptr;
  AButton->removeEventFilter(this);
  ArrangeButtons();
}

void TZRFooter::MoveButton(TZRFooterBtn *AButton, int32_t AIndex) {
  auto it = std::find(FButtons.begin(), FButtons.end(), AButton);
  if (it == FButtons.end()) return;
  FButtons.erase(it);
  const int32_t index = std::clamp<int32_t>(AIndex, 0, static_cast<int32_t>(FButtons.size()));
  FButtons.insert(FButtons.begin() + index, AButton);
  ArrangeButtons();
}

void TZRFooter::ArrangeButtons() {
  if (FArranging) return;
  FArranging = true;
  std::vector<TZRFooterButtonShape> shapes;
  for (TZRFooterBtn *b : FButtons)
    shapes.push_back({b->width(), b->Alignment(), b->SpaceInterval(), !b->isHidden()});
  // A place no footer can show (spacings of any 32-bit value) is held to the widget coordinate range, whose
  // rectangles' far edges a 32-bit sum still reaches.
  for (size_t i = 0; i < FButtons.size(); ++i)
    FButtons[i]->move(std::clamp<int32_t>(FooterButtonLeft(shapes, i, width(), FMargin), -QWIDGETSIZE_MAX,
                                          QWIDGETSIZE_MAX),
                      (height() - FButtons[i]->height()) / 2);
  FArranging = false;
}

void TZRFooter::paintEvent(QPaintEvent *AEvent) {
  QWidget::paintEvent(AEvent);
  if (!FBevelVisible) return;
  QPainter p(this);
  p.setPen(FBevelColor1);
  p.drawLine(0, 0, width() - 1, 0);
  p.setPen(FBevelColor2);
  p.drawLine(0, 1, width() - 1, 1);
}

void TZRFooter::resizeEvent(QResizeEvent *AEvent) {
  QWidget::resizeEvent(AEvent);
  ArrangeButtons();
}

// A button shown, hidden or resized moves its peers; one moved elsewhere goes back to its place.
bool TZRFooter::eventFilter(QObject *AWatched, QEvent *AEvent) {
  switch (AEvent->type()) {
  case QEvent::ShowToParent:
  case QEvent::HideToParent:
  case QEvent::Resize:
  case QEvent::Move:
    ArrangeButtons();
    break;
  default:
    break;
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

// ---- Forms
// --------------------------------------------------------------------------------------------------------

TZRModalForm::TZRModalForm(QWidget *AParent) : QDialog(AParent) {
  resize(635, 299);
  // The codec's dialogs are in Tahoma (fontconfig gives a metric-compatible face where it is missing); only
  // the family is set, so the size stays the one the form inherits.
  setFont(QFont(QStringLiteral("Tahoma")));
}

TZRFadeInOutForm::TZRFadeInOutForm(QWidget *AParent) : TZRModalForm(AParent) {
  setWindowOpacity(0);
}

TZRFadeInOutForm::~TZRFadeInOutForm() {
  if (FFadeLoop) FFadeLoop->quit();
  FAnimator = nullptr;
}

bool TZRFadeInOutForm::CloseQuery() {
  if (FCloseQuerySucceeded) return true;
  if (!OnCloseQuery) return FCloseQuerySucceeded = true;
  // A close asked for from inside the handler is not a close of its own: the handler's answer decides.
  if (FAskingCloseQuery) return false;
  const QPointer<TZRFadeInOutForm> self(this);
  bool agreed = false;
  FAskingCloseQuery = true;
  try {
    agreed = OnCloseQuery();
  } catch (...) {
    // A handler that fails refuses the close; the failure stays out of the event loop.
    LogCurrentException();
    agreed = false;
  }
  if (!self) return false;
  FAskingCloseQuery = false;
  return FCloseQuerySucceeded = agreed;
}

ZRPtr<IZRFormAnimator> TZRFadeInOutForm::NewAnimator(int32_t AFadeMin, int32_t AFadeMax) {
  TZRFormAnimatorSettings s;
  s.PosInMethod = s.PosOutMethod = imQuadraticEaseOut;
  s.FadeInMethod = imQuadraticEaseIn;
  s.FadeOutMethod = imQuadraticEaseOut;
  s.PosMin = s.PosMax = pos();
  s.FadeMin = AFadeMin;
  s.FadeMax = AFadeMax;
  s.PosSpeed = 1;
  s.FadeSpeed = 30;
  s.DoNotTouchBounds = true;
  return CreateFormAnimator(
      this, [this](TZRFormAnimatorPhase p) { OnAnimationPhaseChange(p); }, s);
}

void TZRFadeInOutForm::showEvent(QShowEvent *AEvent) {
  TZRModalForm::showEvent(AEvent);
  if (FFadingOut) return; // shown again to fade out after an answer in exec()
  FCloseQuerySucceeded = false;
  if (!FFadeActive || FAnimator || !isEnabled()) return;
  FOwnClose = false;
  FFadingOut = false;
  FAnimator = NewAnimator(0, 255);
  FAnimator->Toggle();
}

void TZRFadeInOutForm::StartFadeOut(int32_t AResult) {
  if (FFadingOut) return; // a second close while fading keeps the first one's fade and result
  FModalResult = AResult;
  // From the opacity reached (by the animator's series, not read back from the window) down to 0.
  const int32_t from = FAnimator ? FAnimator->CurrentOpacity() : 255;
  FFadingOut = true;
  FAnimator = NewAnimator(from, 0);
  FAnimator->Toggle();
  setEnabled(false);
  if (FInExec && !FAnsweredInExec) {
    // The answer is given: the modal loop ends now and the form fades out shown again without modality, so
    // that a click or a close queued behind the answer reaches the window it was meant for.
    FAnsweredInExec = FFadeAfterExec = true;
    FLeavingModalLoop = true;
    TZRModalForm::done(AResult);
    setAttribute(Qt::WA_ShowModal, false);
    show();
    FLeavingModalLoop = false;
  }
}

void TZRFadeInOutForm::FinishFadeOut() {
  FAnimator = nullptr;
  FFadingOut = false;
  setEnabled(true);
  if (std::exchange(FFadeAfterExec, false)) {
    // Answered inside exec(), whose loop has ended: the form goes, and exec() returns.
    hide();
    if (FFadeLoop) FFadeLoop->quit();
    return;
  }
  FOwnClose = true;
  done(FModalResult);
}

void TZRFadeInOutForm::hideEvent(QHideEvent *AEvent) {
  TZRModalForm::hideEvent(AEvent);
  if (FFadingOut && !FLeavingModalLoop) FinishFadeOut();
}

int TZRFadeInOutForm::exec() {
  const QPointer<TZRFadeInOutForm> self(this);
  if (FFadingOut) FinishFadeOut();
  if (!self) return QDialog::Rejected;
  FInExec = true;
  const int result = TZRModalForm::exec();
  if (!self) return result;
  FInExec = false;
  if (!std::exchange(FAnsweredInExec, false)) return result;
  if (FFadeAfterExec) {
    QEventLoop loop;
    FFadeLoop = &loop;
    loop.exec();
    if (!self) return result;
    FFadeLoop = nullptr;
  }
  return FModalResult;
}

void TZRFadeInOutForm::done(int AResult) {
  if (!CloseQuery()) return;
  if (FOwnClose) {
    FOwnClose = false;
    TZRModalForm::done(FModalResult);
    return;
  }
  if (!FFadeActive || (!isVisible() && !FFadingOut)) {
    TZRModalForm::done(AResult);
    return;
  }
  StartFadeOut(AResult);
}

void TZRFadeInOutForm::closeEvent(QCloseEvent *AEvent) {
  if (!CloseQuery()) {
    AEvent->ignore();
    return;
  }
  if (!FFadeActive || FOwnClose || (!isVisible() && !FFadingOut)) {
    TZRModalForm::closeEvent(AEvent);
    return;
  }
  AEvent->ignore();
  StartFadeOut(QDialog::Rejected);
}

void TZRFadeInOutForm::OnAnimationPhaseChange(TZRFormAnimatorPhase ANewPhase) {
  if (ANewPhase != apOut || !FAnimator) return;
  if (FAnimator->CurrentOpacity() > 0 && !FFadingOut) {
    setWindowOpacity(1.0);
    return;
  }
  if (FFadingOut && FAnimator->CurrentOpacity() == 0) FinishFadeOut();
}

void TZRFadeInOutForm::SetFadeActive(bool AValue) {
  if (AValue == FFadeActive) return;
  FFadeActive = AValue;
  setWindowOpacity(AValue ? 0.0 : 1.0);
  FAnimator = nullptr;
  // The close a fade-out was started for is not lost: it ends now.
  if (FFadingOut) FinishFadeOut();
}

TZRStandardDialog::TZRStandardDialog(QWidget *AParent) : TZRFadeInOutForm(AParent) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FHeaderImage = new QLabel(this);
  FHeaderImage->setFixedHeight(32);
  FHeaderBackgroundShape = new QFrame(FHeaderImage);
  FHeaderBackgroundShape->setGeometry(0, 0, 32, 32);
  FClient = new QWidget(this);
  FFooter = new TZRFooter(this);
  FFooter->SetBevelColor1(QColor(45, 45, 45));
  FFooter->SetBevelColor2(QColor(183, 198, 204));
  layout->addWidget(FHeaderImage);
  layout->addWidget(FClient, 1);
  layout->addWidget(FFooter);
  resize(236, 169);
  setWindowTitle(QString());
}

void TZRStandardDialog::AfterConstruction() {
  auto *bar = findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly);
  auto *box = static_cast<QVBoxLayout *>(layout());
  if (!bar || box->indexOf(bar) > box->indexOf(FFooter)) return;
  box->removeWidget(bar);
  box->addWidget(bar);
  box->activate();
}

void TZRStandardDialog::showEvent(QShowEvent *AEvent) {
  if (!std::exchange(FConstructed, true)) AfterConstruction();
  TZRFadeInOutForm::showEvent(AEvent);
}

// ---- Branding pictures

QImage BrandingImage(const std::string &AName) {
  try {
    const ZRPtr<TZRClientOEMHandler> oem = GetClientOEMHandler();
    TBitmap *bitmap = oem ? oem->GetImage(AName) : nullptr;
    if (!bitmap || bitmap->Empty() || bitmap->BitsPerPixel() != 32) return {};
    if (bitmap->Width() > MaxBrandingPictureSide || bitmap->Height() > MaxBrandingPictureSide) return {};
    const size_t rowBytes = static_cast<size_t>(bitmap->Width()) * 4;
    if (static_cast<size_t>(bitmap->RowBytes()) < rowBytes) return {};
    QImage image(bitmap->Width(), bitmap->Height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap->Height(); ++y) std::memcpy(image.scanLine(y), bitmap->ScanLine(y), rowBytes);
    return image;
  } catch (...) {
    LogCurrentException();
    return {};
  }
}

QIcon BrandingIcon(const std::string &AName) {
  try {
    const ZRPtr<TZRClientOEMHandler> oem = GetClientOEMHandler();
    const TIcon *icon = oem ? oem->GetIcon(AName) : nullptr;
    if (!icon || icon->Empty() || icon->Width() > TIcon::MaxSide || icon->Height() > TIcon::MaxSide ||
        icon->Pixels().size() != static_cast<size_t>(icon->Width()) * icon->Height())
      return {};
    QImage image(icon->Width(), icon->Height(), QImage::Format_ARGB32);
    const size_t rowBytes = static_cast<size_t>(icon->Width()) * 4;
    for (int y = 0; y < icon->Height(); ++y)
      std::memcpy(image.scanLine(y), icon->Pixels().data() + static_cast<size_t>(y) * icon->Width(), rowBytes);
    return QIcon(QPixmap::fromImage(image));
  } catch (...) {
    LogCurrentException();
    return {};
  }
}
