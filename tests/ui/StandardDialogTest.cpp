// The footer's button placement and the fading dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "codec/ui/ZRCodecConfigureForm.h"
#include "codec/ui/ZRPelluxOSDLayersForm.h"
#include "codec/ui/ZRStandardDialog.h"
#include "tests/ui/QtTestApp.h"

namespace {

class StandardDialogTest : public testing::Test {
protected:
  static void SetUpTestSuite() { QtTestApp(); }
};

using A = TZRFooterAlignment;

} // namespace

// The dialogs are in Tahoma whatever the desktop's font, at the size they inherit; the "OSD Layers" dialog
// and its controls with them.
TEST_F(StandardDialogTest, DialogsAreInTahomaAtTheInheritedSize) {
  ASSERT_NE(QApplication::font().family().toStdString(), "Tahoma");
  TZRModalForm form;
  EXPECT_EQ(form.font().family().toStdString(), "Tahoma");
  EXPECT_EQ(form.font().pointSizeF(), QApplication::font().pointSizeF());
  TZRPelluxOSDLayersForm layers;
  EXPECT_EQ(layers.font().family().toStdString(), "Tahoma");
  EXPECT_EQ(layers.LayersVST()->font().family().toStdString(), "Tahoma");
  EXPECT_EQ(layers.OkButton()->font().family().toStdString(), "Tahoma");
  EXPECT_EQ(layers.LayersVST()->font().pointSizeF(), QApplication::font().pointSizeF());
}

// The "OSD Layers" window is at least 360 x 480 with its frame: a client of 344 x 444, where it opens. Its
// title bar has no buttons, and Escape closes it as "Cancel" does.
TEST_F(StandardDialogTest, TheOSDLayersDialogsSizeButtonsAndEscape) {
  TZRPelluxOSDLayersForm layers;
  EXPECT_EQ(layers.minimumSize(), QSize(344, 444));
  EXPECT_EQ(layers.size(), QSize(344, 444));
  const Qt::WindowFlags flags = layers.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "the window system's default buttons apply";
  for (const Qt::WindowType button :
       {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
        Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
    EXPECT_FALSE(flags.testFlag(button)) << std::hex << int(button);
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  QTimer::singleShot(0, &layers, [&] {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&layers, &escape);
  });
  EXPECT_EQ(layers.exec(), 2);
}

// The codec's about box is in Tahoma like its other dialogs.
TEST_F(StandardDialogTest, TheAboutBoxIsInTahoma) {
  ASSERT_NE(QApplication::font().family().toStdString(), "Tahoma");
  bool seen = false;
  QTimer::singleShot(0, [&] {
    QWidget *about = QApplication::activeModalWidget();
    ASSERT_NE(about, nullptr);
    seen = true;
    EXPECT_EQ(about->windowTitle().toStdString(), SAboutCaption);
    EXPECT_EQ(about->font().family().toStdString(), "Tahoma");
    EXPECT_EQ(about->font().pointSizeF(), QApplication::font().pointSizeF());
    about->close();
  });
  EXPECT_TRUE(ShowCodecAbout());
  EXPECT_TRUE(seen);
}

// Left edges by the footer's arithmetic: right-aligned buttons count the peers after them, left-aligned ones
// the peers before them, centred ones both; hidden buttons are no peers.
TEST_F(StandardDialogTest, FooterPlacesButtonsByTheirPeers) {
  struct TCase {
    const char *Name;
    std::vector<TZRFooterButtonShape> Buttons;
    int32_t Width;
    std::vector<int32_t> Lefts;
  };
  const TCase cases[] = {
      {"Apply Ok Cancel",
       {{74, A::Right, 6, true}, {74, A::Right, 6, true}, {74, A::Right, 6, true}},
       344,
       {104, 184, 262}},
      {"single", {{74, A::Right, 6, true}}, 344, {344 - 74 - 8}},
      {"hidden last", {{74, A::Right, 6, true}, {74, A::Right, 6, false}}, 344, {262, 262}},
      {"mixed alignments",
       {{74, A::Left, 6, true}, {74, A::Right, 6, true}, {60, A::Left, 6, true}},
       300,
       {8, 300 - 74 - 8, 74 + 6 + 6}},
      // Two centred buttons of 74 with spacing 6 in 300: 150 - (148 + 12) / 2 = 70, then 70 + 80.
      {"centred", {{74, A::Center, 6, true}, {74, A::Center, 6, true}}, 300, {70, 150}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    for (size_t i = 0; i < c.Buttons.size(); ++i)
      EXPECT_EQ(FooterButtonLeft(c.Buttons, i, c.Width, 8), c.Lefts[i]);
  }
}

TEST_F(StandardDialogTest, FooterWidgetArrangesOnResizeAndVisibility) {
  TZRFooter footer;
  footer.resize(344, 37);
  footer.show();
  auto *apply = new TZRFooterBtn("Apply", &footer);
  auto *ok = new TZRFooterBtn("Ok", &footer);
  auto *cancel = new TZRFooterBtn("Cancel", &footer);
  EXPECT_EQ(apply->x(), 104);
  EXPECT_EQ(ok->x(), 184);
  EXPECT_EQ(cancel->x(), 262);
  EXPECT_EQ(ok->y(), (37 - 23) / 2);
  cancel->hide();
  EXPECT_EQ(ok->x(), 262);
  EXPECT_EQ(apply->x(), 184);
  cancel->show();
  cancel->SetButtonIndex(0);
  EXPECT_EQ(cancel->ButtonIndex(), 0);
  EXPECT_EQ(cancel->x(), 104);
  footer.resize(400, 37);
  EXPECT_EQ(ok->x(), 400 - 74 - 8);
  // A button moved by hand goes back to its place.
  ok->move(5, 3);
  EXPECT_EQ(ok->pos(), QPoint(400 - 74 - 8, (37 - 23) / 2));
  // A button handed to another footer button joins that one's footer.
  TZRFooterBtn help("Help");
  help.SetParent(ok);
  EXPECT_EQ(help.Footer(), &footer);
  EXPECT_EQ(help.ButtonIndex(), 3);
  EXPECT_EQ(help.x(), 400 - 74 - 8);
}

// A button handed to another footer shows there and moves its new peers, as a control shows under a new parent,
// unless it was hidden by hand.
TEST_F(StandardDialogTest, AButtonHandedToAnotherFooterKeepsShowingThere) {
  enum TFrom { ShownInAFooter, HiddenInAFooter, MadeWithoutAFooter };
  for (const TFrom from : {ShownInAFooter, HiddenInAFooter, MadeWithoutAFooter}) {
    SCOPED_TRACE(from);
    TZRFooter first, second;
    for (TZRFooter *footer : {&first, &second}) {
      footer->resize(344, 37);
      footer->show();
    }
    auto *ok = new TZRFooterBtn("Ok", &second);
    auto *help = new TZRFooterBtn("Help", from == MadeWithoutAFooter ? nullptr : &first);
    if (from == HiddenInAFooter) help->hide();
    help->SetParent(ok);
    ASSERT_EQ(help->Footer(), &second);
    const bool shown = from != HiddenInAFooter;
    EXPECT_EQ(help->isVisible(), shown);
    EXPECT_EQ(help->x(), 344 - 74 - 8);
    EXPECT_EQ(ok->x(), shown ? 184 : 344 - 74 - 8);
  }
}

// "Ok" closes only after the fade-out, and exec() answers its result; the close was refused at first.
TEST_F(StandardDialogTest, FadedDialogReturnsItsButtonsResult) {
  TZRStandardDialog dialog;
  auto *ok = new TZRFooterBtn("Ok", dialog.Footer());
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { dialog.done(1); });
  bool openAfterClick = false;
  int32_t savedAfterClick = -1;
  QTimer::singleShot(0, &dialog, [&] {
    ok->click();
    openAfterClick = dialog.isVisible();
    savedAfterClick = dialog.SavedModalResult();
    // A second close while fading keeps the fade going.
    dialog.close();
  });
  EXPECT_EQ(dialog.exec(), 1);
  EXPECT_TRUE(openAfterClick);
  EXPECT_EQ(savedAfterClick, 1);
  EXPECT_EQ(dialog.Animator(), nullptr);
}

// The close is asked first: refused, the dialog stays open and nothing fades; once agreed, the close that
// ends the fade-out is not asked again.
TEST_F(StandardDialogTest, TheCloseIsAskedUntilItIsOnceAgreedTo) {
  TZRStandardDialog dialog;
  int asked = 0;
  bool agree = false;
  dialog.OnCloseQuery = [&] {
    ++asked;
    return agree;
  };
  bool openAfterRefusal = false;
  QTimer::singleShot(0, &dialog, [&] {
    dialog.done(1);
    dialog.close();
    openAfterRefusal = dialog.isVisible() && dialog.isEnabled() && dialog.SavedModalResult() == 0;
    agree = true;
    dialog.done(2);
  });
  EXPECT_EQ(dialog.exec(), 2);
  EXPECT_TRUE(openAfterRefusal);
  EXPECT_EQ(asked, 3);
}

// A status bar of the dialog's own that a derived dialog put above the footer is shown just below it.
TEST_F(StandardDialogTest, AStatusBarGoesBelowTheFooter) {
  TZRStandardDialog dialog;
  dialog.SetFadeActive(false);
  auto *bar = new QStatusBar(&dialog);
  static_cast<QVBoxLayout *>(dialog.layout())->insertWidget(1, bar);
  dialog.show();
  EXPECT_EQ(bar->y(), dialog.Footer()->geometry().bottom() + 1);
  EXPECT_EQ(bar->geometry().bottom(), dialog.height() - 1);
}

TEST_F(StandardDialogTest, WithoutFadingTheDialogClosesAtOnce) {
  TZRFadeInOutForm form;
  form.SetFadeActive(false);
  EXPECT_DOUBLE_EQ(form.windowOpacity(), 1.0);
  QTimer::singleShot(0, &form, [&] {
    form.done(2);
    EXPECT_FALSE(form.isVisible());
  });
  EXPECT_EQ(form.exec(), 2);
}

// A dialog freed in the middle of its fade-out stops the fade: no step runs on the freed dialog.
TEST_F(StandardDialogTest, DialogFreedWhileFadingStopsItsTimer) {
  auto form = std::make_unique<TZRFadeInOutForm>();
  form->show();
  ASSERT_NE(form->Animator(), nullptr);
  form->done(1);
  ASSERT_TRUE(form->Animator()->Running());
  form.reset();
  QTimer done;
  done.setSingleShot(true);
  bool finished = false;
  QObject::connect(&done, &QTimer::timeout, [&] { finished = true; });
  done.start(100);
  while (!finished)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  SUCCEED();
}

namespace {

// Runs the event loop until APredicate holds or a generous deadline passes; answers whether it held.
template <class TPredicate> bool WaitFor(TPredicate &&APredicate, int32_t ADeadlineMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!APredicate()) {
    if (clock.elapsed() > ADeadlineMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

bool FadeIdle(TZRFadeInOutForm &AForm) {
  return !AForm.Animator() || !AForm.Animator()->Running();
}

} // namespace

// Switching fading off while the form fades out after an answer finishes that close at once, with the answer
// already given: shown with show(), the form goes and reports the answer; inside exec(), exec() returns it.
TEST_F(StandardDialogTest, FadingSwitchedOffMidFadeOutFinishesTheClose) {
  {
    TZRFadeInOutForm form;
    std::vector<int> finished;
    QObject::connect(&form, &QDialog::finished, [&](int r) { finished.push_back(r); });
    form.show();
    ASSERT_TRUE(WaitFor([&] { return FadeIdle(form); }));
    form.done(3);
    ASSERT_TRUE(form.isVisible());
    ASSERT_FALSE(form.isEnabled());
    form.SetFadeActive(false);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.isEnabled());
    EXPECT_EQ(form.Animator(), nullptr);
    EXPECT_EQ(form.result(), 3);
    EXPECT_EQ(finished, std::vector<int>{3});
    EXPECT_DOUBLE_EQ(form.windowOpacity(), 1.0);
  }
  // Inside exec(): on the old code the wait for the fade-out never ended; a deadline frees the form.
  auto form = std::make_unique<TZRFadeInOutForm>();
  TZRFadeInOutForm *raw = form.get();
  bool deadlineHit = false;
  QTimer::singleShot(0, raw, [raw] {
    raw->done(4);
    raw->SetFadeActive(false);
  });
  QTimer::singleShot(20000, [&] {
    deadlineHit = true;
    form.reset();
  });
  const int result = raw->exec();
  ASSERT_FALSE(deadlineHit) << "exec() never returned";
  EXPECT_EQ(result, 4);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->isEnabled());
}

// A close asked of a form that is not shown (done, accept, reject, close) fades nothing and leaves nothing
// pending: its next exec() fades in and answers only the close given during it.
TEST_F(StandardDialogTest, ACloseOfAHiddenFormDoesNotReachItsNextShowing) {
  struct TCase {
    const char *Name;
    std::function<void(TZRFadeInOutForm &)> Close;
  };
  const TCase cases[] = {
      {"done", [](TZRFadeInOutForm &f) { f.done(2); }},
      {"accept", [](TZRFadeInOutForm &f) { f.accept(); }},
      {"reject", [](TZRFadeInOutForm &f) { f.reject(); }},
      {"close", [](TZRFadeInOutForm &f) { f.close(); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRFadeInOutForm form;
    c.Close(form);
    EXPECT_TRUE(form.isEnabled());
    EXPECT_TRUE(FadeIdle(form));
    bool fadedIn = false;
    QTimer::singleShot(0, &form, [&] {
      // The fade-in runs to its end while the form stays open.
      fadedIn = WaitFor([&] { return !form.isVisible() || (FadeIdle(form) && form.Animator()); }) &&
                form.isVisible() && form.isEnabled() && form.Animator()->CurrentOpacity() == 255;
      form.done(7);
    });
    EXPECT_EQ(form.exec(), 7);
    EXPECT_TRUE(fadedIn);
  }
}
