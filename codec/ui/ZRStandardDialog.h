// The look the codec's dialogs share: a header picture along the top, a footer bar along the bottom whose
// buttons lay themselves out from the right, the left or the centre, and a fade-in when the dialog is shown
// and a fade-out before it closes.
//
// TZRFooter places its TZRFooterBtn buttons (in the footer's button order) by their alignment: visible
// buttons of one alignment are peers; a button's left edge comes from the count, widths and spacings of its
// peers before or after it. TZRFadeInOutForm fades in on showing and, when asked to close (done, accept,
// reject or the window's close), refuses at first, keeps the result, fades out and then closes with that
// result, so exec() answers the button that started the close. The fade's end is decided by the animator's
// own series.
#pragma once
#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/ui/ZRInterpolator.h"

class QLabel;
class QVBoxLayout;
class TZRFooter;

enum class TZRFooterAlignment : uint8_t { Left, Right, Center };

class TZRFooterBtn : public QPushButton {
public:
  // 74 x 23, right-aligned, spacing 6; appended to AFooter's buttons when given.
  explicit TZRFooterBtn(const QString &ACaption, TZRFooter *AFooter = nullptr);
  ~TZRFooterBtn() override;

  TZRFooterAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TZRFooterAlignment AValue);
  int32_t SpaceInterval() const { return FSpaceInterval; }
  void SetSpaceInterval(int32_t AValue);
  // The position among the footer's buttons while in a footer, else the stored value.
  int32_t ButtonIndex() const;
  // Moves the button to that position among the footer's buttons (clamped) and lays the footer out again.
  void SetButtonIndex(int32_t AValue);
  // Puts the button into AParent: a footer takes it among its buttons, another footer button hands it to its
  // own footer, any other widget simply becomes its parent.
  void SetParent(QWidget *AParent);
  TZRFooter *Footer() const { return FFooter; }

private:
  friend class TZRFooter;
  TZRFooterAlignment FAlignment = TZRFooterAlignment::Right;
  int32_t FButtonIndex = 0;
  int32_t FSpaceInterval = 6;
  TZRFooter *FFooter = nullptr;
};

class TZRFooter : public QWidget {
public:
  explicit TZRFooter(QWidget *AParent = nullptr);
  ~TZRFooter() override;

  QColor BevelColor1() const { return FBevelColor1; }
  QColor BevelColor2() const { return FBevelColor2; }
  void SetBevelColor1(QColor AValue) {
    FBevelColor1 = AValue;
    update();
  }
  void SetBevelColor2(QColor AValue) {
    FBevelColor2 = AValue;
    update();
  }
  bool BevelVisible() const { return FBevelVisible; }
  void SetBevelVisible(bool AValue);
  int32_t Margin() const { return FMargin; }
  void SetMargin(int32_t AValue);

  const std::vector<TZRFooterBtn *> &Buttons() const { return FButtons; }
  void AddButton(TZRFooterBtn *AButton);
  void RemoveButton(TZRFooterBtn *AButton);
  void MoveButton(TZRFooterBtn *AButton, int32_t AIndex);
  // Places every button (see the header).
  void ArrangeButtons();

protected:
  void paintEvent(QPaintEvent *AEvent) override;
  void resizeEvent(QResizeEvent *AEvent) override;
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
  QColor FBevelColor1;
  QColor FBevelColor2;
  bool FBevelVisible = true;
  int32_t FMargin = 8;
  std::vector<TZRFooterBtn *> FButtons;
  // Laying the buttons out moves them, which must not lay them out again.
  bool FArranging = false;
};

// The left edge of button AIndex among buttons of the given widths, alignments, spacings and visibility in a
// footer of AFooterWidth with AMargin.
struct TZRFooterButtonShape {
  int32_t Width;
  TZRFooterAlignment Alignment;
  int32_t SpaceInterval;
  bool Visible;
};
int32_t FooterButtonLeft(const std::vector<TZRFooterButtonShape> &AButtons, size_t AIndex,
                         int32_t AFooterWidth, int32_t AMargin);

// A dialog of 635 x 299 in Tahoma that stays above the window active when it was shown.
class TZRModalForm : public QDialog {
public:
  explicit TZRModalForm(QWidget *AParent = nullptr);
};

class TZRFadeInOutForm : public TZRModalForm {
public:
  explicit TZRFadeInOutForm(QWidget *AParent = nullptr);
  // Drops the animator, which stops its timer.
  ~TZRFadeInOutForm() override;

  // Asked before the form closes: false keeps it open. Nil: it may close.
  std::function<bool()> OnCloseQuery;
  // Whether the form may close: OnCloseQuery is asked until it has once said yes; from then on the answer is
  // yes without asking, so the close that ends the fade-out is not questioned a second time. A handler that
  // raises refuses the close (logged); a close the handler asks for itself is refused, its own answer decides.
  bool CloseQuery();

  bool FadeActive() const { return FFadeActive; }
  // Off: fully opaque at once, and closing closes without a fade; a fade-out under way ends at once with the
  // close it was started for. On: transparent until the next fade-in.
  void SetFadeActive(bool AValue);
  // The result kept while fading out.
  int32_t SavedModalResult() const { return FModalResult; }
  // The running animator, nil while none runs.
  IZRFormAnimator *Animator() const { return FAnimator.Get(); }

  // A close of a form that is not shown has nothing to fade: it closes at once (the result is set and
  // reported) and leaves nothing for the form's next showing.
  void done(int AResult) override;
  // Runs the form modally and answers its result once it has faded out. The fade-out after an answer is no
  // longer modal: the windows the form blocked take clicks and closes again (an Exit clicked right after the
  // answer is not lost), while exec() still returns only after the fade. A fade-out still under way from an
  // earlier close ends first, so exec() answers only a close given during it.
  int exec() override;

protected:
  // Each showing asks OnCloseQuery afresh.
  void showEvent(QShowEvent *AEvent) override;
  // Hiding a form that fades out ends the fade and the close at once.
  void hideEvent(QHideEvent *AEvent) override;
  void closeEvent(QCloseEvent *AEvent) override;
  // The end of a toggle to apOut: after the fade-in nothing more; after the fade-out the form closes for
  // good.
  virtual void OnAnimationPhaseChange(TZRFormAnimatorPhase ANewPhase);

private:
  ZRPtr<IZRFormAnimator> NewAnimator(int32_t AFadeMin, int32_t AFadeMax);
  void StartFadeOut(int32_t AResult);
  // The end of a fade-out, at its last step or cut short: the form closes with the kept result.
  void FinishFadeOut();

  bool FOwnClose = false;
  ZRPtr<IZRFormAnimator> FAnimator;
  bool FFadeActive = true;
  int32_t FModalResult = 0;
  bool FCloseQuerySucceeded = false;
  bool FAskingCloseQuery = false;
  bool FFadingOut = false;
  // Inside exec(): an answer ends its modal loop at once and the fade-out runs in FFadeLoop, not modal.
  bool FInExec = false, FAnsweredInExec = false, FFadeAfterExec = false;
  // The form is hidden and shown again to leave its modal loop, not closed.
  bool FLeavingModalLoop = false;
  class QEventLoop *FFadeLoop = nullptr;
};

// The standard dialog: a 32-high header picture with a 32 x 32 shape at its left, the client area, and the
// footer (bevel colours RGB(45,45,45) and RGB(183,198,204)); client size 236 x 169, empty caption.
class TZRStandardDialog : public TZRFadeInOutForm {
public:
  explicit TZRStandardDialog(QWidget *AParent = nullptr);

  QLabel *HeaderImage() const { return FHeaderImage; }
  QWidget *HeaderBackgroundShape() const { return FHeaderBackgroundShape; }
  QWidget *ClientArea() const { return FClient; }
  TZRFooter *Footer() const { return FFooter; }

protected:
  // Once every constructor of a derived dialog has placed its controls (at the first showing): the dialog's
  // first status bar of its own, when it is not below the footer yet, goes just below it.
  virtual void AfterConstruction();
  void showEvent(QShowEvent *AEvent) override;

private:
  QLabel *FHeaderImage;
  QWidget *FHeaderBackgroundShape;
  QWidget *FClient;
  TZRFooter *FFooter;
  bool FConstructed = false;
};

// ---- Branding pictures
//
// The branding store's pictures and icons as Qt images, for the dialogs' headers and logos and for window and
// tray icons. The store comes from outside: a picture that is missing, empty, of another depth or larger than
// the limits gives a null image or icon (and a store that cannot be read is logged and gives none).

// The named 32-bit bitmap of the branding store; null for none, an empty one, one of another depth or one
// larger than 4096 pixels a side.
QImage BrandingImage(const std::string &AName);
// The named icon of the branding store; null for none or a damaged one.
QIcon BrandingIcon(const std::string &AName);
