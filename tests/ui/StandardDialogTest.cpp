// The footer's button placement and the fading dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QStatusBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <stdexcept>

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
      // Spacings and widths no footer can hold: the sums run past 32 bits and the places stop at its ends.
      {"huge left", {{74, A::Left, INT32_MIN, true}, {74, A::Left, INT32_MIN, true}}, 300, {8, INT32_MIN}},
      {"huge right", {{INT32_MAX, A::Right, INT32_MAX, true}, {74, A::Right, 6, true}}, 300, {INT32_MIN, 300 - 74 - 8}},
      {"huge centred", {{INT32_MAX, A::Center, INT32_MAX, true}, {74, A::Center, 6, true}}, 300, {110 - INT32_MAX, INT32_MAX}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    for (size_t i = 0; i < c.Buttons.size(); ++i)
      EXPECT_EQ(FooterButtonLeft(c.Buttons, i, c.Width, 8), c.Lefts[i]);
  }
}

// The footer's bevel: two lines across its top, the first colour over the second, and neither when it is hidden.
TEST_F(StandardDialogTest, FooterBevelRunsAcrossTheTop) {
  TZRFooter footer;
  footer.resize(120, 37);
  const QColor dark(45, 45, 45), light(183, 198, 204);
  footer.SetBevelColor1(dark);
  footer.SetBevelColor2(light);
  for (const bool visible : {true, false}) {
    footer.SetBevelVisible(visible);
    const QImage image = footer.grab().toImage();
    for (const int x : {0, 60, 119}) {
      EXPECT_EQ(QColor(image.pixel(x, 0)) == dark, visible) << x << (visible ? " shown" : " hidden");
      EXPECT_EQ(QColor(image.pixel(x, 1)) == light, visible) << x << (visible ? " shown" : " hidden");
    }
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
  // Spacings no footer can hold put a button at the widget coordinate range's ends, never past them.
  for (const int32_t space : {INT32_MAX, INT32_MIN}) {
    TZRFooter far;
    far.resize(300, 37);
    auto *first = new TZRFooterBtn("First", &far);
    auto *second = new TZRFooterBtn("Second", &far);
    first->SetAlignment(TZRFooterAlignment::Left);
    second->SetAlignment(TZRFooterAlignment::Left);
    second->SetSpaceInterval(space);
    EXPECT_EQ(second->x(), space > 0 ? QWIDGETSIZE_MAX : -QWIDGETSIZE_MAX) << space;
  }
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
  QTimer wake; // the deadline is looked at even when nothing else happens
  wake.start(50);
  while (!APredicate()) {
    if (clock.elapsed() > ADeadlineMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

bool FadeIdle(TZRFadeInOutForm &AForm) {
  return !AForm.Animator() || !AForm.Animator()->Running();
}

// Steps a form's running fade at every turn of the event loop instead of every 20 ms, so that a test passes
// through many fades quickly; the steps and their order are the animator's own.
class TFastFade {
public:
  explicit TFastFade(TZRFadeInOutForm &AForm) {
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [&AForm] {
      if (IZRFormAnimator *a = AForm.Animator(); a && a->Running()) a->RunNextPhase();
    });
    FTimer.start();
  }

private:
  QTimer FTimer;
};

} // namespace

// Shown with show() and closed: the close query is asked once, not again when the fade-out ends and the form
// closes for good; and the fade-out starts from the opacity the fade-in had reached.
TEST_F(StandardDialogTest, AShownFormsCloseIsAskedOnceAndFadesFromWhereItWas) {
  TZRFadeInOutForm form;
  int asked = 0;
  form.OnCloseQuery = [&] {
    ++asked;
    return true;
  };
  form.show();
  ASSERT_NE(form.Animator(), nullptr);
  form.Animator()->RunNextPhase();
  form.Animator()->RunNextPhase();
  const int32_t reached = form.Animator()->CurrentOpacity();
  ASSERT_GT(reached, 0);
  ASSERT_LT(reached, 255);
  form.done(1);
  ASSERT_NE(form.Animator(), nullptr);
  EXPECT_EQ(form.Animator()->CurrentOpacity(), reached);
  EXPECT_NEAR(form.windowOpacity(), reached / 255.0, 1e-3);
  TFastFade fast(form);
  ASSERT_TRUE(WaitFor([&] { return !form.isVisible(); }));
  EXPECT_EQ(form.result(), 1);
  EXPECT_EQ(asked, 1);
}

namespace {

// The about boxes open now, innermost last.
std::vector<QDialog *> AboutBoxes() {
  std::vector<QDialog *> boxes;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->windowTitle() == SAboutCaption)
      boxes.push_back(d);
  return boxes;
}

// Presses the Close button of a box.
void PressClose(QDialog *ABox) {
  for (QPushButton *b : ABox->findChildren<QPushButton *>())
    if (b->text() == "Close") {
      b->click();
      return;
    }
  ADD_FAILURE() << "no Close button";
}

} // namespace

// The about box in each state, each call once and twice: asked for while none is open it opens and the call
// returns when it closes (Close gives 1, Escape 0); asked for while one is open, a second opens over it and
// that call returns when the second closes, the first staying open.
TEST_F(StandardDialogTest, TheAboutBoxAnswersEveryCallInEveryState) {
  enum TCall { Show, Close, Escape };
  struct TRow {
    bool OneOpen;
    TCall Call;
    std::vector<int> Results; // of the boxes closed, in order, for the call made once
    int MostOpen;             // boxes open at once
  };
  const TRow rows[] = {
      {false, Show, {1}, 1},
      {true, Show, {1, 1}, 2},
      {true, Close, {1}, 1},
      {true, Escape, {0}, 1},
  };
  for (const TRow &row : rows)
    for (const int times : {1, 2}) {
      if (!row.OneOpen && times == 2 && row.Call != Show) continue;
      SCOPED_TRACE(testing::Message() << (row.OneOpen ? "one open" : "none open") << ", call " << row.Call << ", "
                                      << times << "x");
      std::vector<int> results;
      int mostOpen = 0;
      // Each box as it opens: counted, its results noted, then closed by the row's call (a box opened by Show
      // inside another is closed with Close). A step schedules the next one before it may block in a box's
      // loop, each on a timer of its own, so that the steps go on inside nested loops.
      int callsLeft = row.OneOpen ? times : 0;
      const auto alive = std::make_shared<bool>(true);
      std::function<void()> step = [&, alive] {
        if (!*alive) return;
        QTimer::singleShot(0, [alive, &step] {
          if (*alive) step();
        });
        const std::vector<QDialog *> boxes = AboutBoxes();
        if (boxes.empty()) return;
        mostOpen = std::max<int>(mostOpen, int(boxes.size()));
        QDialog *box = boxes.back();
        if (!box->property("noted").toBool()) {
          box->setProperty("noted", true);
          QObject::connect(box, &QDialog::finished, [&](int r) { results.push_back(r); });
        }
        if (boxes.size() == 1 && callsLeft > 0 && row.Call == Show) {
          --callsLeft;
          EXPECT_TRUE(ShowCodecAbout());
          return;
        }
        if (boxes.size() == 1 && row.OneOpen && row.Call == Escape) {
          QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(box, &escape);
          return;
        }
        PressClose(box);
      };
      step();
      for (int i = 0; i < (row.OneOpen ? 1 : times); ++i) EXPECT_TRUE(ShowCodecAbout());
      *alive = false;
      QCoreApplication::processEvents();
      EXPECT_TRUE(AboutBoxes().empty());
      EXPECT_EQ(mostOpen, row.MostOpen);
      std::vector<int> want;
      for (int i = 0; i < (row.OneOpen && row.Call != Show ? 1 : times); ++i)
        want.insert(want.end(), row.Results.begin(), row.Results.end());
      if (row.OneOpen && row.Call == Show) {
        // The second box of each call closes first, the first box last.
        want.assign(size_t(times), 1);
        want.push_back(1);
      }
      EXPECT_EQ(results, want);
    }
}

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
    TFastFade fast(form);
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

// Every call in every state of the fading form, once and twice in a row. A row gives, right after the call(s):
// whether the form is shown and whether it fades out; once every fade has ended: whether it is shown, its
// opacity then, and the results it reported (finished), the results of a close pending from the state first.
// exec() answers the close given inside it (done(9) once the form has settled) in every state.
TEST_F(StandardDialogTest, FadingFormAnswersEveryCallInEveryState) {
  enum TState { Hidden, FadingIn, Shown, FadingOut, AfterDone, FadeOff, AfterFadeReset };
  enum TCall { Show, Exec, Done9, Accept, Reject, FadeOn, FadeOffCall, Hide, Close };
  struct TOutcome {
    bool ShownNow, FadingOutNow, ShownSettled;
    double OpacitySettled; // when shown
    std::vector<int> Finished;
  };
  struct TRow {
    TState State;
    TCall Call;
    TOutcome Once, Twice;
  };
  const std::vector<int> none;
  const TRow rows[] = {
      // A form never shown: a close closes at once without a fade; showing fades in.
      {Hidden, Show, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {Hidden, Exec, {false, false, false, 0, {9}}, {false, false, false, 0, {9, 9}}},
      {Hidden, Done9, {false, false, false, 0, {9}}, {false, false, false, 0, {9, 9}}},
      {Hidden, Accept, {false, false, false, 0, {1}}, {false, false, false, 0, {1, 1}}},
      {Hidden, Reject, {false, false, false, 0, {0}}, {false, false, false, 0, {0, 0}}},
      {Hidden, FadeOn, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {Hidden, FadeOffCall, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {Hidden, Hide, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {Hidden, Close, {false, false, false, 0, none}, {false, false, false, 0, none}},
      // Fading in: a close fades out from where the fade-in was; a second close keeps the first one's result.
      {FadingIn, Show, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {FadingIn, Exec, {false, false, false, 0, {9}}, {false, false, false, 0, {9, 9}}},
      {FadingIn, Done9, {true, true, false, 0, {9}}, {true, true, false, 0, {9}}},
      {FadingIn, Accept, {true, true, false, 0, {1}}, {true, true, false, 0, {1}}},
      {FadingIn, Reject, {true, true, false, 0, {0}}, {true, true, false, 0, {0}}},
      {FadingIn, FadeOn, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {FadingIn, FadeOffCall, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {FadingIn, Hide, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {FadingIn, Close, {true, true, false, 0, {0}}, {true, true, false, 0, {0}}},
      // Shown and faded in.
      {Shown, Show, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {Shown, Exec, {false, false, false, 0, {9}}, {false, false, false, 0, {9, 9}}},
      {Shown, Done9, {true, true, false, 0, {9}}, {true, true, false, 0, {9}}},
      {Shown, Accept, {true, true, false, 0, {1}}, {true, true, false, 0, {1}}},
      {Shown, Reject, {true, true, false, 0, {0}}, {true, true, false, 0, {0}}},
      {Shown, FadeOn, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {Shown, FadeOffCall, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {Shown, Hide, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {Shown, Close, {true, true, false, 0, {0}}, {true, true, false, 0, {0}}},
      // Fading out after done(5): further closes change nothing; fading switched off, hiding or a new exec()
      // end that close at once with 5.
      {FadingOut, Show, {true, true, false, 0, {5}}, {true, true, false, 0, {5}}},
      {FadingOut, Exec, {false, false, false, 0, {5, 9}}, {false, false, false, 0, {5, 9, 9}}},
      {FadingOut, Done9, {true, true, false, 0, {5}}, {true, true, false, 0, {5}}},
      {FadingOut, Accept, {true, true, false, 0, {5}}, {true, true, false, 0, {5}}},
      {FadingOut, Reject, {true, true, false, 0, {5}}, {true, true, false, 0, {5}}},
      {FadingOut, FadeOn, {true, true, false, 0, {5}}, {true, true, false, 0, {5}}},
      {FadingOut, FadeOffCall, {false, false, false, 0, {5}}, {false, false, false, 0, {5}}},
      {FadingOut, Hide, {false, false, false, 0, {5}}, {false, false, false, 0, {5}}},
      {FadingOut, Close, {true, true, false, 0, {5}}, {true, true, false, 0, {5}}},
      // Closed after its fade-out: as a form never shown.
      {AfterDone, Show, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {AfterDone, Exec, {false, false, false, 0, {9}}, {false, false, false, 0, {9, 9}}},
      {AfterDone, Done9, {false, false, false, 0, {9}}, {false, false, false, 0, {9, 9}}},
      {AfterDone, Accept, {false, false, false, 0, {1}}, {false, false, false, 0, {1, 1}}},
      {AfterDone, Reject, {false, false, false, 0, {0}}, {false, false, false, 0, {0, 0}}},
      {AfterDone, FadeOn, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {AfterDone, FadeOffCall, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {AfterDone, Hide, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {AfterDone, Close, {false, false, false, 0, none}, {false, false, false, 0, none}},
      // Shown with fading off: opaque, closes at once; a close of the then hidden form closes again (done) or
      // does nothing (close, which rejects only a shown dialog).
      {FadeOff, Show, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {FadeOff, Exec, {false, false, false, 0, {9}}, {false, false, false, 0, {9, 9}}},
      {FadeOff, Done9, {false, false, false, 0, {9}}, {false, false, false, 0, {9, 9}}},
      {FadeOff, Accept, {false, false, false, 0, {1}}, {false, false, false, 0, {1, 1}}},
      {FadeOff, Reject, {false, false, false, 0, {0}}, {false, false, false, 0, {0, 0}}},
      {FadeOff, FadeOn, {true, false, true, 0, none}, {true, false, true, 0, none}},
      {FadeOff, FadeOffCall, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {FadeOff, Hide, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {FadeOff, Close, {false, false, false, 0, {0}}, {false, false, false, 0, {0}}},
      // Shown, fading switched off and on again: transparent until the next fade-in, which only a new showing
      // starts; a close fades out from full opacity.
      {AfterFadeReset, Show, {true, false, true, 0, none}, {true, false, true, 0, none}},
      {AfterFadeReset, Exec, {false, false, false, 0, {9}}, {false, false, false, 0, {9, 9}}},
      {AfterFadeReset, Done9, {true, true, false, 0, {9}}, {true, true, false, 0, {9}}},
      {AfterFadeReset, Accept, {true, true, false, 0, {1}}, {true, true, false, 0, {1}}},
      {AfterFadeReset, Reject, {true, true, false, 0, {0}}, {true, true, false, 0, {0}}},
      {AfterFadeReset, FadeOn, {true, false, true, 0, none}, {true, false, true, 0, none}},
      {AfterFadeReset, FadeOffCall, {true, false, true, 1, none}, {true, false, true, 1, none}},
      {AfterFadeReset, Hide, {false, false, false, 0, none}, {false, false, false, 0, none}},
      {AfterFadeReset, Close, {true, true, false, 0, {0}}, {true, true, false, 0, {0}}},
  };
  const auto fadingOut = [](TZRFadeInOutForm &f) {
    return f.isVisible() && !f.isEnabled() && f.Animator() && f.Animator()->Running();
  };
  const auto settle = [&](TZRFadeInOutForm &f) { return WaitFor([&] { return FadeIdle(f); }); };
  for (const TRow &row : rows) {
    for (const int times : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "state " << row.State << ", call " << row.Call << ", " << times << "x");
      const TOutcome &want = times == 1 ? row.Once : row.Twice;
      TZRFadeInOutForm form;
      TFastFade fast(form);
      switch (row.State) {
      case Hidden:
        break;
      case FadingIn:
        form.show();
        ASSERT_TRUE(form.Animator() && form.Animator()->Running() && form.Animator()->CurrentOpacity() < 255);
        break;
      case FadeOff:
      case AfterFadeReset:
      case Shown:
      case FadingOut:
      case AfterDone:
        form.show();
        ASSERT_TRUE(settle(form));
        ASSERT_EQ(form.Animator()->CurrentOpacity(), 255);
        if (row.State == FadeOff || row.State == AfterFadeReset) form.SetFadeActive(false);
        if (row.State == AfterFadeReset) form.SetFadeActive(true);
        if (row.State == FadingOut || row.State == AfterDone) {
          form.done(5);
          ASSERT_TRUE(fadingOut(form));
        }
        if (row.State == AfterDone) ASSERT_TRUE(settle(form) && !form.isVisible());
        break;
      }
      std::vector<int> finished;
      QObject::connect(&form, &QDialog::finished, [&](int r) { finished.push_back(r); });
      for (int i = 0; i < times; ++i) {
        switch (row.Call) {
        case Show:
          form.show();
          break;
        case Exec: {
          QTimer::singleShot(0, &form, [&] {
            EXPECT_TRUE(WaitFor([&] { return form.isVisible() && FadeIdle(form); }));
            form.done(9);
          });
          EXPECT_EQ(form.exec(), 9);
          break;
        }
        case Done9:
          form.done(9);
          break;
        case Accept:
          form.accept();
          break;
        case Reject:
          form.reject();
          break;
        case FadeOn:
          form.SetFadeActive(true);
          break;
        case FadeOffCall:
          form.SetFadeActive(false);
          break;
        case Hide:
          form.hide();
          break;
        case Close:
          form.close();
          break;
        }
      }
      EXPECT_EQ(form.isVisible(), want.ShownNow);
      EXPECT_EQ(fadingOut(form), want.FadingOutNow);
      ASSERT_TRUE(settle(form));
      EXPECT_EQ(form.isVisible(), want.ShownSettled);
      EXPECT_TRUE(form.isEnabled());
      if (want.ShownSettled) EXPECT_DOUBLE_EQ(form.windowOpacity(), want.OpacitySettled);
      EXPECT_EQ(finished, want.Finished);
    }
  }
}

// The close query holds for one showing: after a close it is asked again at the next one.
TEST_F(StandardDialogTest, EachShowingAsksTheCloseQueryAfresh) {
  TZRStandardDialog dialog;
  int asked = 0;
  bool agree = true;
  dialog.OnCloseQuery = [&] {
    ++asked;
    return agree;
  };
  QTimer::singleShot(0, &dialog, [&] { dialog.done(1); });
  ASSERT_EQ(dialog.exec(), 1);
  ASSERT_EQ(asked, 1);
  agree = false;
  bool refused = false;
  QTimer::singleShot(0, &dialog, [&] {
    dialog.done(2);
    refused = dialog.isVisible() && dialog.isEnabled();
    agree = true;
    dialog.done(3);
  });
  EXPECT_EQ(dialog.exec(), 3);
  EXPECT_TRUE(refused);
  EXPECT_EQ(asked, 3);
}

// The close query's handler that raises refuses the close (the form stays open and usable, nothing escapes into
// the event loop); one that asks for a close itself, or calls back into the form, does not ask again from
// inside (no endless recursion): the nested close is refused and the outer one goes on as the handler answers;
// one that frees the form later (deleteLater) lets the close end before the form goes.
TEST_F(StandardDialogTest, CloseQueryHandlersThatRaiseCallBackOrFreeTheForm) {
  struct TCase {
    const char *Name;
    std::function<bool(TZRFadeInOutForm &)> Handler;
    bool Closes;
  };
  const TCase cases[] = {
      {"raises", [](TZRFadeInOutForm &) -> bool { throw std::runtime_error("refused"); }, false},
      {"closes from inside, then agrees",
       [](TZRFadeInOutForm &F) {
         F.close();
         F.done(5);
         return true;
       },
       true},
      {"closes from inside, then refuses",
       [](TZRFadeInOutForm &F) {
         F.done(5);
         return false;
       },
       false},
      {"frees the form later", [](TZRFadeInOutForm &F) {
         F.deleteLater();
         return true;
       },
       true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QPointer<TZRFadeInOutForm> form = new TZRFadeInOutForm;
    form->SetFadeActive(false);
    int asked = 0;
    form->OnCloseQuery = [&, f = form.data()] {
      ++asked;
      return c.Handler(*f);
    };
    std::vector<int> finished;
    QObject::connect(form, &QDialog::finished, [&](int r) { finished.push_back(r); });
    form->show();
    EXPECT_NO_THROW(form->done(1));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(finished, c.Closes ? std::vector<int>{1} : std::vector<int>{});
    if (!form) continue;
    EXPECT_EQ(form->isVisible(), !c.Closes);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete form.data();
  }
}
