// The viewer's small windows and the camera surface (QT_QPA_PLATFORM=offscreen): the layout picker's glyphs and
// button groups, the busy box, the camera selection run modally, the surface's events and the zoom overlay.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/viewer/FakePlayers.h"
#include "viewer/ZRLayoutsFrm.h"
#include "viewer/ZRScreenPanel.h"
#include "viewer/ZRSelectCamerasDlg.h"
#include "viewer/ZRWorkingFrm.h"
#include "viewer/ZRZoomOverlayFrm.h"

// Its own namespace keeps this file's helpers apart from the files batched with it.
namespace viewer_forms_test {

namespace {

using viewer_test::PumpUntil;
using viewer_test::TWidgetSuite;

class ViewerForms : public TWidgetSuite {};

const QColor Cream(255, 251, 240), Silver(192, 192, 192);

// The buttons of AParent's children that are down, by object name.
std::set<QString> DownButtons(const QWidget &AParent) {
  std::set<QString> r;
  for (QToolButton *b : AParent.findChildren<QToolButton *>())
    if (b->isChecked()) r.insert(b->objectName());
  return r;
}

// Records the key presses and releases that reach the widget it watches.
struct TKeyWatch : QObject {
  int Seen = 0;
  bool eventFilter(QObject *, QEvent *AEvent) override {
    if (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::KeyRelease) ++Seen;
    return false;
  }
};

} // namespace

// Four columns 58 pixels wide put the first cell's right edge at 14.5, which rounds to 14 (halves to even): the
// cell's cream outline is column 13, its silver inside ends at column 12. The glyph is silver cells outlined in
// cream, the colour word $F0FBFF read as blue, green, red.
TEST_F(ViewerForms, PickerGlyphIsSilverCellsOutlinedInCreamWithEdgesRoundedHalvesToEven) {
  const QImage glyph = DrawLayoutGlyph(*PredefinedLayouts(4)[1], 58, 10).toImage();
  ASSERT_EQ(glyph.size(), QSize(58, 10));
  EXPECT_EQ(QColor(glyph.pixel(0, 0)), Cream);
  EXPECT_EQ(QColor(glyph.pixel(7, 5)), Silver);
  EXPECT_EQ(QColor(glyph.pixel(12, 5)), Silver);
  EXPECT_EQ(QColor(glyph.pixel(13, 5)), Cream);
  EXPECT_EQ(QColor(glyph.pixel(14, 5)), Cream);
  int runs = 0;
  for (int x = 0; x < glyph.width(); ++x)
    if (QColor(glyph.pixel(x, 5)) == Silver && (x == 0 || QColor(glyph.pixel(x - 1, 5)) != Silver)) ++runs;
  EXPECT_EQ(runs, 4);
}

// The quality buttons and the layout buttons are each a group of which one at most is down; a click on the one
// down raises it. Each choice closes the picker; a second click on the opener closes it without a choice.
TEST_F(ViewerForms, PickerButtonsAreDownOneAtATimeAndAClickOnTheOneDownRaisesIt) {
  TZRLayoutsForm picker;
  std::vector<int32_t> scales;
  picker.OnScaleChosen = [&](int32_t AScale) { scales.push_back(AScale); };
  std::vector<const TZRLayout *> chosen;
  picker.OnLayoutChosen = [&](const TZRLayout *ALayout) { chosen.push_back(ALayout); };

  picker.DoShowQuality(5, 5);
  EXPECT_EQ(picker.size(), QSize(210, 48));
  EXPECT_EQ(picker.findChild<QWidget *>("QualityPanel")->geometry(), picker.rect());
  EXPECT_EQ(picker.Alpha(), 32);
  EXPECT_EQ(DownButtons(picker), std::set<QString>{"HighQButton"});
  const struct {
    const char *Click;
    int32_t Scale;
    std::set<QString> Down;
  } clicks[] = {{"MediumQButton", 2, {"MediumQButton"}}, {"LowQButton", 4, {"LowQButton"}}, {"LowQButton", 4, {}}};
  for (const auto &c : clicks) {
    SCOPED_TRACE(c.Click);
    if (!picker.isVisible()) picker.DoShowQuality(5, 5);
    picker.findChild<QToolButton *>(c.Click)->click();
    EXPECT_EQ(scales.back(), c.Scale);
    EXPECT_EQ(DownButtons(picker), c.Down);
    EXPECT_FALSE(picker.isVisible());
  }

  picker.DoShowLayouts(5, 5, PredefinedLayouts(3));
  picker.DoShowLayouts(5, 5, PredefinedLayouts(3));
  EXPECT_FALSE(picker.isVisible());
  EXPECT_TRUE(chosen.empty());
  picker.DoShowLayouts(5, 5, PredefinedLayouts(3));
  ASSERT_EQ(picker.Buttons().size(), 3u);
  EXPECT_TRUE(picker.Buttons()[0]->isChecked());
  picker.Buttons()[2]->click();
  EXPECT_EQ(chosen, std::vector<const TZRLayout *>{PredefinedLayouts(3)[2]});
  EXPECT_FALSE(picker.Buttons()[0]->isChecked());
  EXPECT_TRUE(picker.Buttons()[2]->isChecked());
  EXPECT_FALSE(picker.isVisible());
}

// One busy box at a time, centred on the main window, without border icons; a second call changes its texts.
TEST_F(ViewerForms, BusyBoxIsOneBoxCentredOnTheMainWindow) {
  QWidget main;
  main.setGeometry(100, 80, 800, 600);
  main.show();
  ShowWorkingForm("Working", "Loading file...");
  TZRWorkingForm *box = WorkingForm();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowTitle(), QString("Working"));
  EXPECT_EQ(box->WorkLabel->text(), QString("Loading file..."));
  EXPECT_EQ(box->WorkLabel->alignment(), Qt::AlignCenter);
  EXPECT_EQ(box->size(), QSize(269, 86));
  EXPECT_FALSE(box->windowFlags() & Qt::WindowCloseButtonHint);
  const QPoint offCentre = box->geometry().center() - main.geometry().center();
  EXPECT_LE(offCentre.manhattanLength(), 2);

  // The load it stands for goes on: neither Escape nor a close request takes it away, only HideWorkingForm.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(box, &escape);
  EXPECT_FALSE(box->close());
  EXPECT_TRUE(box->isVisible());

  ShowWorkingForm("Again", "Still loading");
  EXPECT_EQ(WorkingForm(), box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowTitle(), QString("Again"));
  EXPECT_EQ(box->WorkLabel->text(), QString("Still loading"));
  HideWorkingForm();
  EXPECT_EQ(WorkingForm(), nullptr);
  HideWorkingForm();
}

// Execute shows the dialog modally: "Select" hands back the ticked files, "Cancel" leaves the list as it was.
TEST_F(ViewerForms, SelectionGivesTheTickedFilesOnSelectAndLeavesTheListOnCancel) {
  const std::vector<std::string> files = {"Cam6_0001.avi", "Cam5_0001.avi", "Cam4_0001.avi",
                                          "Cam3_0001.avi", "Cam2_0001.avi", "Cam1_0001.avi"};
  const struct {
    const char *What;
    bool Select;
    bool Result;
    std::vector<std::string> After;
  } cases[] = {
      {"Select", true, true, {"Cam1_0001.avi", "Cam2_0001.avi", "Cam3_0001.avi", "Cam4_0001.avi"}},
      {"Cancel", false, false, files},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> list = files;
    QSize size;
    int columnWidth = 0;
    bool selectIsDefault = false;
    // The dialog is found once it runs modally and answered with its button; past the deadline every dialog is
    // closed, so a dialog that never shows fails the test instead of hanging it.
    QTimer answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto *dialog = dynamic_cast<TZRSelectCamerasDialog *>(QApplication::activeModalWidget())) {
        answer.stop();
        size = dialog->size();
        columnWidth = dialog->CamerasVST()->columnWidth(0);
        selectIsDefault = dialog->SelectButton()->isDefault();
        (c.Select ? dialog->SelectButton() : dialog->CancelButton())->click();
      } else if (std::chrono::steady_clock::now() > deadline) {
        answer.stop();
        for (QWidget *w : QApplication::topLevelWidgets())
          if (auto *d = qobject_cast<QDialog *>(w)) d->reject();
      }
    });
    answer.start(10);
    EXPECT_EQ(TZRSelectCamerasDialog::Execute(list, {}, 4), c.Result);
    EXPECT_EQ(list, c.After);
    EXPECT_EQ(size, QSize(344, 366));
    EXPECT_EQ(columnWidth, 340);
    EXPECT_TRUE(selectIsDefault);
  }
}

// Keys go to the owner with no modifiers, except arrows unless it asks for them; a key the owner does not take
// goes on to the parent.
TEST_F(ViewerForms, SurfaceHandsKeysToItsOwnerAndArrowsOnlyWhenAskedFor) {
  const struct {
    const char *What;
    QEvent::Type Type;
    int Key;
    bool Handlers, NeedArrowKeys;
    bool ToOwner;
  } cases[] = {
      {"a letter", QEvent::KeyPress, Qt::Key_A, true, false, true},
      {"a release", QEvent::KeyRelease, Qt::Key_A, true, false, true},
      {"a letter without handlers", QEvent::KeyPress, Qt::Key_A, false, false, false},
      {"an arrow", QEvent::KeyPress, Qt::Key_Left, true, false, false},
      {"an arrow's release", QEvent::KeyRelease, Qt::Key_Down, true, false, false},
      {"an arrow asked for", QEvent::KeyPress, Qt::Key_Left, true, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    QWidget parent;
    TKeyWatch watch;
    parent.installEventFilter(&watch);
    auto *surface = new TZRScreenPanel(&parent);
    surface->NeedArrowKeys = c.NeedArrowKeys;
    int owner = 0, key = 0;
    Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    auto handler = [&](TZRScreenPanel *ASender, int &AKey, Qt::KeyboardModifiers AShift) {
      EXPECT_EQ(ASender, surface);
      ++owner;
      key = AKey;
      shift = AShift;
    };
    if (c.Handlers) (c.Type == QEvent::KeyPress ? surface->OnKeyDown : surface->OnKeyUp) = handler;
    QKeyEvent e(c.Type, c.Key, Qt::ShiftModifier);
    QApplication::sendEvent(surface, &e);
    EXPECT_EQ(owner, c.ToOwner ? 1 : 0);
    EXPECT_EQ(watch.Seen, c.ToOwner ? 0 : 1);
    if (c.ToOwner) {
      EXPECT_EQ(key, c.Key);
      EXPECT_EQ(shift, Qt::NoModifier);
    }
  }
}

// The owner paints over the surface's own picture; a new aspect ratio lays the surface out again.
TEST_F(ViewerForms, SurfaceLetsItsOwnerPaintOverThePicture) {
  TZRScreenPanel surface(nullptr);
  EXPECT_EQ(surface.size(), QSize(100, 100));
  EXPECT_FLOAT_EQ(surface.AspectRatio(), 4.0f / 3.0f);
  EXPECT_FALSE(surface.NeedArrowKeys);
  TZRScreenPanel *painted = nullptr;
  surface.OnPaint = [&](TZRScreenPanel *ASender) {
    painted = ASender;
    QPainter p(ASender);
    p.fillRect(10, 10, 5, 5, Qt::white);
  };
  const QImage shot = surface.grab().toImage();
  EXPECT_EQ(painted, &surface);
  EXPECT_EQ(QColor(shot.pixel(12, 12)), QColor(Qt::white));
  EXPECT_EQ(QColor(shot.pixel(50, 50)), QColor(Qt::black));

  int resized = 0;
  surface.OnResized = [&] { ++resized; };
  surface.SetAspectRatio(16.0f / 9.0f);
  EXPECT_FLOAT_EQ(surface.AspectRatio(), 16.0f / 9.0f);
  EXPECT_EQ(resized, 1);
}

// The mouse leaving the surface tells the owner only when the cursor is really outside it, not when a widget
// laid over it took the mouse; a drag entering it tells where, in its own pixels.
TEST_F(ViewerForms, SurfaceReportsTheMouseLeavingItAndDragsEnteringIt) {
  QWidget window;
  window.setGeometry(50, 50, 300, 200);
  auto *surface = new TZRScreenPanel(&window);
  surface->setGeometry(20, 20, 100, 80);
  window.show();
  int left = 0;
  surface->OnMouseLeave = [&](TZRScreenPanel *ASender) {
    EXPECT_EQ(ASender, surface);
    ++left;
  };
  QMimeData mime;
  const struct {
    QPoint Cursor; // in the surface's pixels
    bool Reported;
  } cases[] = {{{150, 40}, true}, {{50, 40}, false}, {{-1, 10}, true}, {{99, 79}, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Cursor.x() << ", " << c.Cursor.y());
    left = 0;
    QCursor::setPos(surface->mapToGlobal(c.Cursor));
    ASSERT_EQ(surface->mapFromGlobal(QCursor::pos()), c.Cursor);
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(surface, &e);
    EXPECT_EQ(left, c.Reported ? 1 : 0);
  }

  QPoint entered(-1, -1);
  surface->OnDragEnter = [&](TZRScreenPanel *, int32_t AX, int32_t AY) { entered = {AX, AY}; };
  QDragEnterEvent enter(QPoint(7, 9), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(surface, &enter);
  EXPECT_EQ(entered, QPoint(7, 9));
}

// Moving or sizing the window that holds the surface is one size-move from the first change of its bounds
// until they keep still; a change while the window is hidden is none.
TEST_F(ViewerForms, SurfaceReportsTheWindowsSizeMoves) {
  QWidget window;
  window.setGeometry(50, 50, 300, 200);
  auto *surface = new TZRScreenPanel(&window);
  window.show();
  QApplication::processEvents();
  std::vector<std::string> seen;
  surface->OnEnterSizeMove = [&](TZRScreenPanel *ASender) {
    EXPECT_EQ(ASender, surface);
    seen.push_back("enter");
  };
  surface->OnExitSizeMove = [&](TZRScreenPanel *ASender) {
    EXPECT_EQ(ASender, surface);
    seen.push_back("exit");
  };
  // Still for ten minutes ends a size-move: none ends while the test moves the window, however slow the
  // machine.
  surface->SetSizeMoveQuietMs(600000);
  window.move(60, 55);
  QApplication::processEvents();
  window.move(70, 60);
  window.resize(320, 210);
  QApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"enter"}));
  // A short stillness from the next change on: the size-move ends.
  surface->SetSizeMoveQuietMs(50);
  window.move(75, 60);
  QApplication::processEvents();
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen.back(), "exit");
  window.resize(300, 200);
  QApplication::processEvents();
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"enter", "exit", "enter", "exit"}));
  window.hide();
  window.move(0, 0);
  QApplication::processEvents();
  EXPECT_EQ(seen.size(), 4u);
}

// The child's side of the next test: a program on two screens of pixel ratios 1 and 2; 0 when the surface
// of a window that goes to the second screen and back is told the factors 2 and 0.5.
int ScaleOnTwoScreens() {
  const std::string config = "/tmp/korvane-screens-" + std::to_string(getpid()) + ".json";
  std::ofstream(config) << R"({"screens": [)"
                           R"({"name": "one", "x": 0, "y": 0, "width": 800, "height": 600, "dpr": 1},)"
                           R"({"name": "two", "x": 800, "y": 0, "width": 800, "height": 600, "dpr": 2}]})";
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
  static int argc = 1;
  static char name[] = "viewer_scale";
  static char *argv[] = {name, nullptr};
  new QApplication(argc, argv); // left to the process's end, as the suites' own
  std::remove(config.c_str());
  const QList<QScreen *> screens = QGuiApplication::screens();
  if (screens.size() != 2) {
    fprintf(stderr, "screens: %d\n", int(screens.size()));
    return 2;
  }
  QWidget window;
  window.setGeometry(50, 50, 300, 200);
  auto *surface = new TZRScreenPanel(&window);
  window.show();
  QApplication::processEvents();
  std::vector<double> factors;
  surface->OnChangeScale = [&](double AFactor) { factors.push_back(AFactor); };
  window.windowHandle()->setScreen(screens[1]);
  QApplication::processEvents();
  window.windowHandle()->setScreen(screens[0]);
  QApplication::processEvents();
  for (double f : factors) fprintf(stderr, "factor %g\n", f);
  return factors == std::vector<double>{2.0, 0.5} ? 0 : 1;
}

// A window that goes to a screen of twice the pixel ratio tells its surface the factor 2, and 0.5 on the way
// back. Two screens need a program of their own: the test runs itself again with them.
TEST(ViewerSurfaceScale, AWindowOnAScreenOfAnotherRatioTellsTheFactor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(ScaleOnTwoScreens()), testing::ExitedWithCode(0), "");
}

// The percentage is rounded halves to even; the overlay covers its surface, follows it while it shows, and
// hides itself when its time is up.
TEST_F(ViewerForms, ZoomOverlayRoundsFollowsItsSurfaceAndHidesItself) {
  QWidget control;
  control.resize(400, 300);
  auto *surface = new QWidget(&control);
  surface->setGeometry(10, 20, 100, 80);
  TZRZoomOverlayForm overlay(&control);
  control.show();
  const struct {
    double Zoom;
    const char *Text;
  } percents[] = {{22.6, "23%"}, {12.5, "12%"}, {13.5, "14%"}, {1e300, "2147483647%"}, {100.0, "100%"}};
  for (const auto &p : percents) {
    overlay.Show(surface, p.Zoom);
    EXPECT_EQ(overlay.text(), QString(p.Text)) << p.Zoom;
  }
  EXPECT_EQ(overlay.geometry(), surface->geometry());
  surface->setGeometry(50, 60, 120, 90);
  EXPECT_EQ(overlay.geometry(), surface->geometry());
  // The panel it is shown over may go (a new layout) while it is shown: a resize of the display then leaves it
  // where it is.
  auto *gone = new QWidget(&control);
  gone->setGeometry(30, 40, 60, 50);
  overlay.Show(gone, 50.0);
  delete gone;
  EXPECT_EQ(overlay.SourcePanel(), nullptr);
  overlay.SourceResized();
  EXPECT_EQ(overlay.geometry(), QRect(30, 40, 60, 50));

  ASSERT_TRUE(PumpUntil([&] { return !overlay.isVisible(); }));
  EXPECT_EQ(overlay.SourcePanel(), nullptr);
  surface->setGeometry(0, 0, 30, 30);
  EXPECT_NE(overlay.geometry(), surface->geometry());
}

} // namespace viewer_forms_test
