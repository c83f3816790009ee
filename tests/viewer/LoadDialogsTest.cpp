// The main window's loads on fake players with the older codec library (QT_QPA_PLATFORM=offscreen), and what
// arrives inside their dialogs and boxes. A modal window runs an event loop of its own, and the events queued
// behind the key that closes it still run in that loop: the window is hidden, its exec() has not returned. No
// click and no player outcome that comes there starts another load or ends the display that is loading.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "analytics/second/ZRPelluxOSDDisplayDetector.h"
#include "codec/ui/ZRPelluxOSDLayersForm.h"
#include "display/ZRClientOEMHandler.h"
#include "platform/vcl/Dialogs.h"
#include "runtime/data/ZRData.h"
#include "tests/viewer/FakePlayers.h"
#include "viewer/MainFrm.h"
#include "viewer/ZRModalGuard.h"
#include "viewer/ZRSelectCamerasDlg.h"
#include "viewer/ZRWorkingFrm.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace load_dialogs_test {
using namespace viewer_test;
namespace fs = std::filesystem;

namespace {

// Answers the modal windows as they show, each once: the file dialogs open Files in turn (the last one again
// after the end), the camera selection takes Return (the first one of the kind At takes Key), a message box a
// click on its button. Then runs right after the first window of the kind At has been answered, so that what it
// posts comes behind the key or click. Shown tells the kinds in the order they showed.
class TModalScript {
public:
  TModalScript() {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
  }
  std::vector<std::string> Files;
  std::string At;
  int Key = Qt::Key_Return;
  std::function<void()> Then;
  std::vector<std::string> Shown;
  // Whether the busy box stood on the screen as each message box showed.
  std::vector<bool> BusyBehindBox;

private:
  void Poll() {
    QWidget *w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    for (const QPointer<QWidget> &seen : FSeen)
      if (seen == w) return;
    FSeen.push_back(w);
    const std::string kind = qobject_cast<QFileDialog *>(w)              ? "file"
                             : dynamic_cast<TZRSelectCamerasDialog *>(w) ? "selection"
                             : qobject_cast<QMessageBox *>(w)            ? "box"
                                                                         : "other";
    Shown.push_back(kind);
    if (kind == "box") BusyBehindBox.push_back(WorkingForm() && WorkingForm()->isVisible());
    const bool first = !At.empty() && kind == At;
    if (first) At.clear();
    if (auto *files = qobject_cast<QFileDialog *>(w)) {
      if (Files.empty()) {
        files->reject();
      } else {
        files->selectFile(QString::fromStdString(Files[std::min(FOpened++, Files.size() - 1)]));
        // Queued as the keys are, so that what Then posts comes behind it; the file dialog's own accept checks the
        // name first.
        QMetaObject::invokeMethod(
            files, [files] { static_cast<QDialog *>(files)->accept(); }, Qt::QueuedConnection);
      }
    } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
      PostClick(box->buttons().front());
    } else {
      PostKey(w, first ? Key : Qt::Key_Return);
    }
    if (first && Then) Then();
  }

  QTimer FTimer;
  std::vector<QPointer<QWidget>> FSeen;
  size_t FOpened = 0;
};

class LoadDialogs : public TWidgetSuite {
protected:
  void SetUp() override {
    Dir = fs::path(testing::TempDir()) / ("viewer-load-dialogs-" + std::to_string(::getpid()));
    fs::create_directories(Dir / "Data");
    SetDataFolder((Dir / "Data").string() + "/"); // no branding file: the company name is empty
    setenv("KORVANE_SYSTEM_DIR", (Dir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    std::ofstream(Dir / "drivers32") << "VideoCodec.so=" << OLD_CODEC_LIBRARY << "\n";
    setenv("KORVANE_VFW_DRIVERS", (Dir / "drivers32").c_str(), 1);
    Previous = SetMessageDlgSink(nullptr);
    std::vector<std::string> six;
    for (int i = 1; i <= 6; ++i) six.push_back("Cam" + std::to_string(i) + "_0001.avi");
    Descriptor("six.zrv", six);
    Descriptor("two.zrv", {"a.avi", "b.avi"});
    six.push_back("../x.avi"); // a name that leaves the folder: a box tells it
    Descriptor("six-and-one-outside.zrv", six);
    Descriptor("two-and-one-outside.zrv", {"a.avi", "b.avi", "../x.avi"});
    std::ofstream(Dir / "broken.zrv") << "not an export";
  }
  void TearDown() override {
    Form.reset();
    SetMessageDlgSink(Previous);
    unsetenv("KORVANE_VFW_DRIVERS");
    FreeClientOEMHandler();
    SetDataFolder("");
  }
  void Descriptor(const std::string &AName, const std::vector<std::string> &AFiles) {
    ZRPtr<IZRData> d = NewZRData();
    ZRPtr<IZRData> files = d->WriteZRData("Files");
    for (const std::string &f : AFiles) {
      files->AddZRData()->WriteString("FileName", f);
      // The selection offers only cameras whose files are there; the fake players read none of them.
      if (f.find("..") == std::string::npos) std::ofstream(Dir / f).flush();
    }
    d->SaveToFile((Dir / AName).string());
  }
  // The main window, shown, on four fake players; the boxes from now on are kept in Boxes (not the older codec's
  // "deprecated" box).
  void MakeForm() {
    Form.reset();
    SetMessageDlgSink([this](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
      Boxes.push_back(AMsg);
      return mrOk;
    });
    auto pool = [this](TZRPlayerPoolConfig AConfig) {
      Config = std::move(AConfig);
      return std::unique_ptr<IZRPlayerPool>(FourFakePlayers(Config, Pool));
    };
    Form = std::make_unique<TMainForm>(TZRViewerSettings{}, TZRViewerCommandLine{}, pool);
    ASSERT_TRUE(Form->Created());
    Form->show();
    Boxes.clear();
  }
  // A fifth player that tries the recordings chosen while a display is shown, holding each try until the test
  // gives it its outcome.
  void AddSpare() {
    Pool->Spare = std::make_unique<TFakePlayer>(25.0, 9);
    Pool->Spare->HoldLoads = true;
  }
  // Every load given to a player, the tries among them.
  int32_t EveryLoad() const { return LoadsGiven() + (Pool->Spare ? Pool->Spare->Loads : 0); }
  // The boxes shown as the program shows them: each a message box with an event loop of its own.
  static void RealBoxes() { SetMessageDlgSink(&ViewerMessageBox); }
  QToolButton *Button(const char *AName) const { return Form->findChild<QToolButton *>(AName); }
  // The file names the panels show, in panel order.
  std::vector<std::string> Shown() const {
    std::vector<std::string> r;
    if (TZRVideoDisplay *d = Form->VideoDisplay())
      for (int32_t i = 0; i < d->PanelCount(); ++i) r.push_back(fs::path(d->Panel(i)->URL()).filename().string());
    return r;
  }
  // The export of six is loaded and plays.
  void PlaySix() {
    TModalScript first;
    ASSERT_TRUE(Form->DoLoadFromFile((Dir / "six.zrv").string()));
    Form->DoPlayPause();
    ASSERT_TRUE(Playing());
  }
  int32_t LoadsGiven() const {
    int32_t n = 0;
    for (const auto &p : Pool->Players) n += p->Loads;
    return n;
  }
  // The display plays, and the Play button says so.
  void ExpectPlayingAndTold() const {
    EXPECT_TRUE(Playing());
    ASSERT_NE(Form->VideoDisplay(), nullptr);
    EXPECT_EQ(Form->VideoDisplay()->PlayerState(), TPlayerState::psPlay);
    EXPECT_TRUE(Button("PlayButton")->isEnabled());
    EXPECT_TRUE(Button("PlayButton")->isChecked());
    EXPECT_EQ(Button("PlayButton")->property("image").toInt(), 2);
  }
  bool Playing() const {
    if (!Form->VideoDisplay() || Form->VideoDisplay()->Loading() || Pool->PlayerCount() == 0) return false;
    for (int32_t i = 0; i < Pool->PlayerCount(); ++i)
      if (Pool->Players[size_t(i)]->State != TZRPlayerGraphState::Playing) return false;
    return true;
  }

  fs::path Dir;
  TMessageDlgSink Previous;
  std::vector<std::string> Boxes;
  TZRPlayerPoolConfig Config;
  TFakePool *Pool = nullptr;
  std::unique_ptr<TMainForm> Form;
};

const std::vector<std::string> FirstFour = {"Cam1_0001.avi", "Cam2_0001.avi", "Cam3_0001.avi", "Cam4_0001.avi"};

} // namespace

// An export of six cameras plays. "Select Cameras", or Load of the same export, shows the camera selection; Return
// (or Escape) closes it, and behind it come a click on Load or on "Select Cameras", or the end of every camera that
// plays. The click starts nothing (no file dialog, no second selection): the choice loads and plays in the display
// it was made for. The cameras' end does not end that display under the selection: the new choice loads, and a
// cancelled one leaves nothing loaded, as every camera failed.
TEST_F(LoadDialogs, WhatComesBehindTheCameraSelectionStartsNoLoadAndEndsNoDisplay) {
  const struct {
    const char *What;
    const char *Start;  // the button that shows the selection
    int Key;            // what closes it
    const char *Behind; // a button clicked behind the key, or nil: every camera that plays fails
    bool Loaded;        // the choice loads and plays; otherwise nothing is loaded afterwards
    std::vector<std::string> Windows;
  } cases[] = {
      {"Select Cameras, Return and Load", "ReselectCamerasButton", Qt::Key_Return, "LoadButton", true, {"selection"}},
      {"Select Cameras, Return and Select Cameras", "ReselectCamerasButton", Qt::Key_Return, "ReselectCamerasButton",
       true, {"selection"}},
      {"Select Cameras, every camera fails, Return", "ReselectCamerasButton", Qt::Key_Return, nullptr, true,
       {"selection"}},
      {"Select Cameras, every camera fails, Escape", "ReselectCamerasButton", Qt::Key_Escape, nullptr, false,
       {"selection"}},
      {"Load, Return and Load", "LoadButton", Qt::Key_Return, "LoadButton", true, {"file", "selection"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    MakeForm();
    {
      TModalScript first;
      ASSERT_TRUE(Form->DoLoadFromFile((Dir / "six.zrv").string()));
      Form->DoPlayPause();
    }
    ASSERT_TRUE(Playing());
    TZRVideoDisplay *before = Form->VideoDisplay();
    TModalScript script;
    // Load opens the export of six; a later file dialog, which no click should bring, the export of two.
    const bool load = std::string(c.Start) == "LoadButton";
    script.Files = {(Dir / (load ? "six.zrv" : "two.zrv")).string(), (Dir / "two.zrv").string()};
    script.At = "selection";
    script.Key = c.Key;
    script.Then = [&] {
      if (c.Behind) {
        PostClick(Button(c.Behind));
      } else {
        for (int32_t i = 0; i < Pool->PlayerCount(); ++i) Pool->Players[size_t(i)]->FailNow();
      }
    };
    Button(c.Start)->click();
    ASSERT_TRUE(PumpUntil([&] { return c.Loaded ? Playing() : Form->VideoDisplay() == nullptr; }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents(); // anything posted behind
    EXPECT_EQ(script.Shown, c.Windows);
    EXPECT_TRUE(Boxes.empty()) << ::testing::PrintToString(Boxes);
    if (!c.Loaded) {
      EXPECT_EQ(Form->VideoDisplay(), nullptr);
      EXPECT_FALSE(Button("PlayButton")->isEnabled());
      continue;
    }
    EXPECT_EQ(Shown(), FirstFour);
    EXPECT_TRUE(Playing());
    if (!load) {
      EXPECT_EQ(Form->VideoDisplay(), before);
    }
  }
}

// The message boxes of a load run nested loops too: the box of a name that leaves the export's folder, shown as
// "Select Cameras" reads the export again, and a camera's box that it cannot open its recording, shown while the
// players load. A click on Load queued behind the Return that closes one starts nothing, and the load goes on.
TEST_F(LoadDialogs, ALoadClickBehindALoadsBoxStartsNothing) {
  {
    SCOPED_TRACE("the box of a name outside the folder, in Select Cameras");
    MakeForm();
    RealBoxes();
    {
      TModalScript first;
      ASSERT_TRUE(Form->DoLoadFromFile((Dir / "six-and-one-outside.zrv").string()));
      EXPECT_EQ(first.Shown, (std::vector<std::string>{"box", "selection"}));
      Form->DoPlayPause();
    }
    TZRVideoDisplay *before = Form->VideoDisplay();
    TModalScript script;
    script.Files = {(Dir / "two.zrv").string()};
    script.At = "box";
    script.Then = [&] { PostClick(Button("LoadButton")); };
    Button("ReselectCamerasButton")->click();
    ASSERT_TRUE(PumpUntil([&] { return Playing(); }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(script.Shown, (std::vector<std::string>{"box", "selection"}));
    EXPECT_EQ(Form->VideoDisplay(), before);
    EXPECT_EQ(Shown(), FirstFour);
  }
  {
    SCOPED_TRACE("a camera's box while the players load");
    MakeForm();
    RealBoxes();
    for (auto &p : Pool->Players) p->HoldLoads = true;
    ASSERT_TRUE(Form->DoLoadFromFile((Dir / "two.zrv").string()));
    TModalScript script;
    script.Files = {(Dir / "six.zrv").string()};
    script.At = "box";
    script.Then = [&] { PostClick(Button("LoadButton")); };
    Pool->Players[0]->FailureBox = "Error opening video !";
    ASSERT_TRUE(Pool->Players[0]->FinishLoad(false));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(script.Shown, (std::vector<std::string>{"box"}));
    ASSERT_TRUE(Pool->Players[1]->FinishLoad(true));
    ASSERT_TRUE(PumpUntil([&] { return Button("PlayButton")->isEnabled(); }));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"a.avi", "b.avi"}));
    EXPECT_EQ(Pool->Players[0]->State, TZRPlayerGraphState::Uninitialised);
    EXPECT_EQ(Pool->Players[1]->State, TZRPlayerGraphState::Paused);
  }
}

// The busy box closes before any box a load shows, so that it never stands behind one until OK is pressed; while
// a load goes on after the box, the busy box is back.
TEST_F(LoadDialogs, TheBusyBoxClosesBeforeEveryBoxOfALoad) {
  const struct {
    const char *What;
    bool EarlierLoads; // the players of an export loaded before still load
    const char *File;  // then loaded
    bool CameraFails;  // the first camera of that load cannot open its recording
    bool BusyAfter;    // a load goes on after the box
  } cases[] = {
      {"an export that cannot be read", false, "broken.zrv", false, false},
      {"an export that cannot be read, while the one before still loads", true, "broken.zrv", false, true},
      {"an export with a name outside its folder", false, "two-and-one-outside.zrv", false, true},
      {"a camera that cannot open its recording", false, "two.zrv", true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    MakeForm();
    RealBoxes();
    for (auto &p : Pool->Players) {
      p->HoldLoads = true;
      p->FailureBox = "Error opening video !";
    }
    if (c.EarlierLoads) {
      ASSERT_TRUE(Form->DoLoadFromFile((Dir / "two.zrv").string()));
    }
    TModalScript script;
    Form->DoLoadFromFile((Dir / c.File).string());
    if (c.CameraFails) {
      ASSERT_NE(WorkingForm(), nullptr);
      ASSERT_TRUE(Pool->Players[0]->FinishLoad(false));
    }
    ASSERT_EQ(script.Shown, (std::vector<std::string>{"box"}));
    EXPECT_EQ(script.BusyBehindBox, (std::vector<bool>{false}));
    EXPECT_EQ(WorkingForm() && WorkingForm()->isVisible(), c.BusyAfter);
    for (auto &p : Pool->Players) p->FinishLoad(true);
    ASSERT_TRUE(PumpUntil([&] { return !WorkingForm(); }));
  }
}

// A display that ends all the same inside its own box or camera selection (what the guard keeps out) touches
// nothing of itself once the loop returns: the load answers False.
TEST_F(LoadDialogs, ADisplayEndedInsideItsDialogTouchesNothingOfItselfAfterwards) {
  QWidget control;
  TZRCodecLink codec;
  TFakePool pool;
  for (int i = 0; i < 4; ++i) pool.Players.push_back(std::make_unique<TFakePlayer>(25.0, i));
  std::unique_ptr<TZRVideoDisplay> display;
  TZRViewerServices services;
  services.Codec = &codec;
  services.Pool = &pool;
  services.SelectCameras = [&](std::vector<std::string> &, const std::vector<std::string> &, int32_t,
                               const std::vector<std::string> &) {
    display.reset();
    return true;
  };
  for (const char *file : {"six.zrv", "two-and-one-outside.zrv"}) {
    SCOPED_TRACE(file);
    const TMessageDlgSink sink = SetMessageDlgSink([&](const std::string &, TMsgDlgType, TMsgDlgButtons) {
      display.reset();
      return mrOk;
    });
    display = std::make_unique<TZRVideoDisplay>(&control, services);
    bool started = false;
    EXPECT_FALSE(display->LoadFromZRData((Dir / file).string(), [&] { started = true; }));
    EXPECT_EQ(display, nullptr);
    EXPECT_FALSE(started);
    EXPECT_EQ(pool.PlayerCount(), 0);
    SetMessageDlgSink(sink);
  }
}

// A load the program no longer wants (its exit was asked for) of a single recording starts nothing and answers
// False, so that the caller does not take the display as loaded.
TEST_F(LoadDialogs, AnUnwantedLoadOfOneRecordingStartsNothingAndAnswersFalse) {
  QWidget control;
  TZRCodecLink codec;
  TFakePool pool;
  TZRViewerServices services;
  services.Codec = &codec;
  services.Pool = &pool;
  services.LoadWanted = [] { return false; };
  TZRVideoDisplay display(&control, services);
  bool started = false;
  EXPECT_FALSE(display.LoadFromZRData((Dir / "clip.avi").string(), [&] { started = true; }));
  EXPECT_FALSE(started);
  EXPECT_EQ(pool.PlayerCount(), 0);
}

// One recording loaded on its own ends where the recording does, once it has loaded; a display that got no
// player for it (the pool had none) has no end to take and ends at 0.
TEST_F(LoadDialogs, OneRecordingEndsAtItsLengthOnceLoaded) {
  for (bool withPlayer : {true, false}) {
    SCOPED_TRACE(withPlayer);
    QWidget control;
    TZRCodecLink codec;
    TFakePool pool;
    if (withPlayer) {
      pool.Players.push_back(std::make_unique<TFakePlayer>(10.0, -1));
      pool.Players.back()->Duration = 7000;
    }
    TZRViewerServices services;
    services.Codec = &codec;
    services.Pool = &pool;
    TZRVideoDisplay display(&control, services);
    ASSERT_TRUE(display.LoadFromZRData((Dir / "clip.avi").string(), nullptr));
    EXPECT_EQ(display.EndTime(), withPlayer ? 7000 : 0);
  }
}

// Exit, or a close of the window by the window system, that comes inside a dialog's or box's loop (behind the key
// or click that answers it) ends the program once the loops have returned: the application's event loop ends,
// the window and the busy box are gone, and what the code of the loops would have gone on with (the reselection's
// load, the selection after the box of dropped names, the next camera's load) never starts. The click and
// the close come as the window system's do, through the checks of modal windows: the codec's layers dialog,
// which fades out after its answer, blocks no click or close that follows the answer.
TEST_F(LoadDialogs, ExitInsideADialogEndsTheProgramOnceTheLoopsHaveReturned) {
  const struct {
    const char *What;
    const char *Start; // the export of six plays first, and this button (or "layers": the codec's dialog) opens
    const char *Load;  // otherwise this file loads, its first camera failing with a box
    const char *At;    // the window behind whose answer the exit comes
    bool WindowClose;  // the window system closes the window (otherwise a click on Exit)
    std::vector<std::string> Windows;
  } cases[] = {
      {"Select Cameras, Return and Exit", "ReselectCamerasButton", nullptr, "selection", false, {"selection"}},
      {"Select Cameras, Return and a close of the window", "ReselectCamerasButton", nullptr, "selection", true,
       {"selection"}},
      {"Load, an export chosen and Exit", "LoadButton", nullptr, "file", false, {"file"}},
      {"a camera's error box, OK and Exit", nullptr, "two.zrv", "box", false, {"box"}},
      {"the box of names outside the folder, OK and Exit", nullptr, "six-and-one-outside.zrv", "box", false, {"box"}},
      {"the codec's layers dialog, Return and Exit", "layers", nullptr, "other", false, {"other"}},
      {"the codec's layers dialog, Return and a close of the window", "layers", nullptr, "other", true,
       {"other"}},
  };
  TZRPelluxOSDDisplayDetectorSettings layers;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    MakeForm();
    if (c.Start) PlaySix();
    RealBoxes();
    for (auto &p : Pool->Players) {
      p->HoldLoads = !c.Start;
      p->FailureBox = "Error opening video !";
    }
    // Anything posted by earlier windows runs before the application's loop starts.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    TModalScript script;
    script.Files = {(Dir / "six.zrv").string()};
    script.At = c.At;
    int32_t loadsAtExit = -1;
    script.Then = [&] {
      loadsAtExit = LoadsGiven();
      // Queued behind the answer, then delivered as the window system delivers them.
      QMetaObject::invokeMethod(
          Form.get(),
          [&] {
            if (c.WindowClose) {
              Form->windowHandle()->close();
            } else {
              QToolButton *exit = Button("ExitButton");
              QTest::mouseClick(Form->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                exit->mapTo(Form.get(), exit->rect().center()));
            }
          },
          Qt::QueuedConnection);
    };
    QTimer::singleShot(0, Form.get(), [&] {
      if (c.Start && std::string(c.Start) == "layers") {
        OnPelluxOSDShowLayersWindow(&layers);
      } else if (c.Start) {
        Button(c.Start)->click();
      } else if (Form->DoLoadFromFile((Dir / c.Load).string())) {
        Pool->Players[0]->FinishLoad(false);
      }
    });
    // A program that stays alive is ended here, with another code.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    deadline.start(60000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(script.Shown, c.Windows);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(WorkingForm(), nullptr);
    EXPECT_EQ(LoadsGiven(), loadsAtExit);
    for (const auto &p : Pool->Players) EXPECT_NE(p->State, TZRPlayerGraphState::Playing);
  }
}

// Play or Stop queued behind the Return that accepts "Select Cameras" is dropped, as Load is: the cameras chosen
// play, and the Play button says so. A Load right after the selection, while its cameras load, opens the file
// dialog: the cameras that load meanwhile stay paused under it, their display not shown yet; once it is
// cancelled they are shown and play, the buttons and the time saying so.
TEST_F(LoadDialogs, TransportClicksInsideTheSelectionLeaveADisplayThatTellsItsState) {
  for (const char *behind : {"PlayButton", "StopButton"}) {
    SCOPED_TRACE(behind);
    MakeForm();
    PlaySix();
    TModalScript script;
    script.At = "selection";
    script.Then = [&] { PostClick(Button(behind)); };
    Button("ReselectCamerasButton")->click();
    ASSERT_TRUE(PumpUntil([&] { return !Form->VideoDisplay()->Loading(); }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(script.Shown, std::vector<std::string>{"selection"});
    ExpectPlayingAndTold();
    EXPECT_FALSE(Button("StopButton")->isChecked());
  }
  {
    SCOPED_TRACE("Load right after the selection, cancelled");
    MakeForm();
    PlaySix();
    for (auto &p : Pool->Players) p->HoldLoads = true;
    {
      TModalScript select;
      Button("ReselectCamerasButton")->click();
    }
    ASSERT_TRUE(Form->VideoDisplay()->Loading());
    TModalScript script; // no file: the file dialog is cancelled
    script.At = "file";
    bool playedUnderTheDialog = false;
    script.Then = [&] {
      // The cameras load one after the other: each outcome gives the next its load.
      for (auto &p : Pool->Players) p->FinishLoad(true);
      for (auto &p : Pool->Players) playedUnderTheDialog |= p->State == TZRPlayerGraphState::Playing;
    };
    Button("LoadButton")->click();
    EXPECT_EQ(script.Shown, std::vector<std::string>{"file"});
    EXPECT_FALSE(playedUnderTheDialog);
    ASSERT_TRUE(PumpUntil([&] { return Playing(); }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    ExpectPlayingAndTold();
    EXPECT_TRUE(Form->findChild<QWidget *>("VideoPanel")->isVisible());
    EXPECT_FALSE(Form->findChild<QLabel *>("TimeLabel")->text().isEmpty());
  }
}

// The codec's "OSD Layers" dialog, which the codec posts after its menu has closed, is a nested loop of the
// viewer: inside it a queued Load click starts nothing, and what waits for the loops runs only once it has
// returned.
TEST_F(LoadDialogs, TheCodecsLayersDialogIsANestedLoopOfTheViewer) {
  MakeForm();
  ASSERT_TRUE(Form->DoLoadFromFile((Dir / "two.zrv").string()));
  TZRPelluxOSDDisplayDetectorSettings settings;
  TModalScript script;
  script.At = "other";
  bool inside = false, ran = false, ranUnderTheDialog = true;
  script.Then = [&] {
    inside = ModalRunning();
    PostClick(Button("LoadButton"));
    AfterModal(Form.get(), [&] {
      ran = true;
      ranUnderTheDialog = false;
      for (QWidget *w : QApplication::topLevelWidgets())
        if (dynamic_cast<TZRPelluxOSDLayersForm *>(w)) ranUnderTheDialog = true;
    });
  };
  OnPelluxOSDShowLayersWindow(&settings);
  ASSERT_TRUE(PumpUntil([&] { return ran; }));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(inside);
  EXPECT_FALSE(ranUnderTheDialog);
  EXPECT_EQ(script.Shown, std::vector<std::string>{"other"});
  EXPECT_FALSE(ModalRunning());
}

// "Select Cameras" on an export that can no longer be read says so, and what played plays on.
TEST_F(LoadDialogs, SelectCamerasOnAnExportNoLongerReadableKeepsWhatPlays) {
  MakeForm();
  PlaySix();
  std::ofstream(Dir / "six.zrv") << "not an export";
  Button("ReselectCamerasButton")->click();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(Boxes.size(), 1u);
  ExpectPlayingAndTold();
  EXPECT_EQ(Shown(), FirstFour);
}

// A camera whose file is missing is listed in the selection marked as such, unticked and not to be ticked: the
// cameras ticked are four that are there.
TEST_F(LoadDialogs, ACameraWhoseFileIsMissingIsMarkedAndLeftUnticked) {
  fs::remove(Dir / "Cam2_0001.avi");
  MakeForm();
  TModalScript script;
  script.At = "selection";
  QString text;
  Qt::CheckState state = Qt::Checked;
  bool tickable = true;
  script.Then = [&] {
    auto *dialog = dynamic_cast<TZRSelectCamerasDialog *>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    QTreeWidgetItem *item = dialog->CamerasVST()->topLevelItem(1);
    text = item->text(0);
    state = item->checkState(0);
    tickable = item->flags() & Qt::ItemIsUserCheckable;
  };
  ASSERT_TRUE(Form->DoLoadFromFile((Dir / "six.zrv").string()));
  EXPECT_EQ(text, QString("Cam2") + MissingCameraMark);
  EXPECT_EQ(state, Qt::Unchecked);
  EXPECT_FALSE(tickable);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Cam1_0001.avi", "Cam3_0001.avi", "Cam4_0001.avi", "Cam5_0001.avi"}));
}

// A recording chosen while a display is shown is tried first; its outcome loads it only once no dialog, box or
// menu runs (their code holds the display shown and goes on with it): inside the loop the display shown stays,
// and the recording loads once the loop has returned.
TEST_F(LoadDialogs, ARecordingTriedLoadsOnlyOnceNoNestedLoopRuns) {
  // "menu": a camera's menu, opened by a right click on its picture. The click opens the codec's menu or,
  // for a camera the codec does not draw, the panel's own one, both inside one guard; the older codec
  // library has no menu, so the panel's own one opens here.
  for (const char *at : {"box", "file", "menu"}) {
    SCOPED_TRACE(at);
    MakeForm();
    AddSpare();
    ASSERT_TRUE(Form->DoLoadFromFile((Dir / "two.zrv").string()));
    Form->DoPlayPause();
    TZRVideoDisplay *before = Form->VideoDisplay();
    ASSERT_TRUE(Form->DoLoadFromFile((Dir / "one.avi").string()));
    ASSERT_EQ(Form->VideoDisplay(), before);
    RealBoxes();
    TModalScript script; // no file: a file dialog is cancelled
    script.At = at;
    TZRVideoDisplay *inside = nullptr;
    bool menuShown = false;
    script.Then = [&] {
      ASSERT_TRUE(Pool->Spare->FinishLoad(true));
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      inside = Form->VideoDisplay();
    };
    if (std::string(at) == "box") {
      MessageDlg("A box of the program", mtInformation, MsgDlgButton(mbOK));
    } else if (std::string(at) == "file") {
      Button("LoadButton")->click();
    } else {
      for (auto &camera : Pool->Players) {
        camera->Instance = -1; // not the codec's: the panel's own menu of audio streams
        camera->AudioStreams = {{1, "English"}, {2, "Deutsch"}};
      }
      QTimer menuWatch;
      menuWatch.setInterval(5);
      QObject::connect(&menuWatch, &QTimer::timeout, [&] {
        QWidget *menu = QApplication::activePopupWidget();
        if (!menu || menuShown) return;
        menuShown = true;
        script.Then();
        menu->close();
      });
      menuWatch.start();
      // The click comes once the busy box has become the active window, as a user's would: the activation
      // closes whatever menu is open.
      ASSERT_TRUE(PumpUntil([] { return WorkingForm() && QApplication::activeWindow() == WorkingForm(); }));
      SendMouse(before->Panel(0)->Surface(), QEvent::MouseButtonRelease, QPointF(5, 5), Qt::RightButton);
      EXPECT_TRUE(menuShown);
    }
    // A menu is no modal window.
    const std::vector<std::string> modal = std::string(at) == "menu" ? std::vector<std::string>{}
                                                                     : std::vector<std::string>{at};
    EXPECT_EQ(script.Shown, modal);
    EXPECT_EQ(inside, before) << "the recording tried loaded inside the " << at;
    ASSERT_TRUE(PumpUntil([&] { return Form->VideoDisplay() != before && Button("PlayButton")->isEnabled(); }));
    EXPECT_EQ(Shown(), std::vector<std::string>{"one.avi"});
    EXPECT_EQ(WorkingForm(), nullptr);
  }
}

// While a recording chosen is tried, the transport acts on the display shown: Play pauses or plays it, Stop stops
// it, and its cameras' end stops it. Whether the recording tried plays once loaded follows the Load, and a Play or
// Stop given meanwhile; of two recordings chosen one after the other the last loads, playing. The player that
// tried it plays it: the recording is not opened again.
TEST_F(LoadDialogs, WhileARecordingIsTriedTheTransportActsOnWhatIsShown) {
  const auto P = TZRPlayerGraphState::Playing, S = TZRPlayerGraphState::Stopped, Z = TZRPlayerGraphState::Paused;
  const struct {
    const char *What;
    std::vector<std::string> Meanwhile; // "play", "stop", "forward", "back": clicks; "end": the cameras shown
                                        // end; "load": another
    TZRPlayerGraphState Shown;          // the display shown then
    bool Plays;                         // the recording tried, once loaded
  } cases[] = {
      {"Load", {}, P, true},
      {"Load, the cameras shown end", {"end"}, S, true},
      {"Load, Load of another recording", {"load"}, P, true},
      {"Load, Pause", {"play"}, Z, false},
      {"Load, Pause, Play", {"play", "play"}, P, true},
      {"Load, Stop", {"stop"}, S, false},
      {"Load, Stop, Play", {"stop", "play"}, P, true},
      // A step pauses what is shown, and the recording tried with it.
      {"Load, Step forward", {"forward"}, Z, false},
      {"Load, Step back", {"back"}, Z, false},
      {"Load, Step forward, Play", {"forward", "play"}, P, true},
      // A recording chosen without a play of its own (not through Load) loads paused, whatever the Load
      // before.
      {"Load, another recording chosen", {"choose"}, P, false},
  };
  // The file dialog takes only files that are there.
  for (const char *name : {"one.avi", "other.avi"}) std::ofstream(Dir / name).flush();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    MakeForm();
    AddSpare();
    ASSERT_TRUE(Form->DoLoadFromFile((Dir / "two.zrv").string()));
    Form->DoPlayPause();
    TZRVideoDisplay *before = Form->VideoDisplay();
    std::string chosen = "one.avi";
    const auto load = [&](const std::string &AName) {
      TModalScript script;
      script.Files = {(Dir / AName).string()};
      Button("LoadButton")->click();
      chosen = AName;
    };
    load("one.avi");
    ASSERT_EQ(Pool->Tries, 1);
    for (const std::string &m : c.Meanwhile) {
      if (m == "load") {
        load("other.avi");
      } else if (m == "choose") {
        ASSERT_TRUE(Form->DoLoadFromFile((Dir / "other.avi").string()));
        chosen = "other.avi";
      } else if (m == "end") {
        for (int32_t i = 0; i < 2; ++i) Config.OnVideoStopped(*Pool->Players[size_t(i)]);
      } else {
        const std::map<std::string, const char *> buttons = {{"play", "PlayButton"},
                                                             {"stop", "StopButton"},
                                                             {"forward", "StepForwardButton"},
                                                             {"back", "StepBackwardButton"}};
        Button(buttons.at(m))->click();
      }
    }
    ASSERT_EQ(Form->VideoDisplay(), before);
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(Pool->Players[size_t(i)]->State, c.Shown);
    EXPECT_EQ(Button("PlayButton")->property("image").toInt(), c.Shown == P ? 2 : 0);
    const int32_t loads = EveryLoad();
    TFakePlayer *trying = Pool->Spare.get();
    // Its first picture, shown while it was tried with nowhere to go.
    auto picture = std::make_shared<TZRPlayerFrame>();
    static const uint8_t pixels[16] = {};
    picture->Width = picture->Height = 2;
    picture->Stride = 8;
    picture->Bits = pixels;
    trying->Pending = picture;
    ASSERT_TRUE(trying->FinishLoad(true));
    ASSERT_TRUE(PumpUntil([&] { return Form->VideoDisplay() != before && Button("PlayButton")->isEnabled(); }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(Shown(), std::vector<std::string>{chosen});
    ASSERT_EQ(Form->VideoDisplay()->Panel(0)->Player(), trying);
    EXPECT_EQ(EveryLoad(), loads) << "the recording tried was opened again";
    EXPECT_EQ(Form->VideoDisplay()->Panel(0)->Surface()->Frame(), picture.get());
    EXPECT_EQ(trying->State, c.Plays ? P : Z);
    EXPECT_EQ(Button("PlayButton")->property("image").toInt(), c.Plays ? 2 : 0);
  }
}

// An export that names no recording to play is told, naming the file and what it lacks, before anything is
// replaced: what played plays on.
TEST_F(LoadDialogs, AnExportThatNamesNoRecordingIsToldAndWhatPlaysPlaysOn) {
  const auto save = [&](const std::string &AName, const std::function<void(IZRData &)> &AWrite) {
    ZRPtr<IZRData> d = NewZRData();
    AWrite(*d);
    d->SaveToFile((Dir / AName).string());
    return (Dir / AName).string();
  };
  const std::string noList = "It has no list of recordings (\"Files\").";
  const std::string noName = "No entry of its list of recordings (\"Files\") names a file (\"FileName\").";
  const struct {
    std::string File;
    std::string Lacks;
  } cases[] = {
      {save("no-files.zrv", [](IZRData &d) { d.WriteZRData("Interval")->WriteUTCTime("Start", 1); }), noList},
      {save("files-text.zrv", [](IZRData &d) { d.WriteString("Files", "a.avi"); }),
       "Its list of recordings (\"Files\") is not a list."},
      {save("files-empty.zrv", [](IZRData &d) { d.WriteZRData("Files"); }),
       "Its list of recordings (\"Files\") is empty."},
      {save("entries-text.zrv", [](IZRData &d) { d.WriteZRData("Files")->AddString("a.avi"); }), noName},
      {save("settings.zrv", [](IZRData &d) { d.WriteZRData("DetectorStates")->WriteBoolean("Shown", true); }), noList},
      {save("no-name.zrv", [](IZRData &d) { d.WriteZRData("Files")->AddZRData()->WriteString("Camera", "a.avi"); }),
       noName},
      {save("number-name.zrv", [](IZRData &d) { d.WriteZRData("Files")->AddZRData()->WriteInteger("FileName", 3); }),
       noName},
  };
  MakeForm();
  ASSERT_TRUE(Form->DoLoadFromFile((Dir / "two.zrv").string()));
  Form->DoPlayPause();
  TZRVideoDisplay *playing = Form->VideoDisplay();
  const int32_t loads = LoadsGiven();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    Boxes.clear();
    EXPECT_FALSE(Form->DoLoadFromFile(c.File));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(Boxes, std::vector<std::string>{"The export names no recording to play:\n" + c.File + "\n" + c.Lacks});
    ASSERT_EQ(Form->VideoDisplay(), playing);
    ExpectPlayingAndTold();
    EXPECT_EQ(LoadsGiven(), loads);
    EXPECT_EQ(WorkingForm(), nullptr);
  }
}

// Every call of the footer in every state of the main window, each on a window of its own: what the display, its
// cameras and the Play button tell once what the call started has its outcome (a load its players', a try its
// recording's). Two cameras at 25 frames a second, ten seconds long, at 1 s; the calls as the user gives them (a
// click on a button that is disabled, or a slider that is hidden, does nothing). A new load stops what played first
// (the players, emptied and loaded again, are at 0).
TEST_F(LoadDialogs, EveryFooterCallInEveryStateOfTheWindow) {
  std::ofstream(Dir / "one.avi").flush();
  const std::vector<std::string> calls = {"play", "play twice", "stop", "stop twice", "step forward",
                                          "step backward", "seek", "rate", "load", "exit"};
  const struct {
    const char *State;
    std::vector<std::string> After; // per call
  } rows[] = {
      {"idle",
       {"D:none I:0 W1", "D:none I:0 W1", "D:none I:0 W1", "D:none I:0 W1", "D:none I:0 W1", "D:none I:0 W1",
        "D:none I:0 W1", "D:none I:0 W1", "D:play P:PP I:2 @1000,1000 r1 W1", "D:none I:0 W0"}},
      // The transport is disabled while the players load.
      {"loading",
       {"D:stop P:ZZ I:0 @1000,1000 r1 W1", "D:stop P:ZZ I:0 @1000,1000 r1 W1", "D:stop P:ZZ I:0 @1000,1000 r1 W1",
        "D:stop P:ZZ I:0 @1000,1000 r1 W1", "D:stop P:ZZ I:0 @1000,1000 r1 W1", "D:stop P:ZZ I:0 @1000,1000 r1 W1",
        "D:stop P:ZZ I:0 @1000,1000 r1 W1", "D:stop P:ZZ I:0 @1000,1000 r1 W1", "D:play P:PP I:2 @1000,1000 r1 W1",
        "D:loading P:L- I:0 @1000,- r1 W0"}},
      {"playing",
       {"D:pause P:ZZ I:0 @1000,1000 r1 W1", "D:play P:PP I:2 @1000,1000 r1 W1", "D:stop P:SS I:0 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W1", "D:pause P:ZZ I:0 @1080,1080 r1 W1", "D:pause P:ZZ I:0 @920,920 r1 W1",
        "D:play P:PP I:2 @5000,5000 r1 W1", "D:play P:PP I:2 @1000,1000 r4 W1", "D:play P:PP I:2 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W0"}},
      {"paused",
       {"D:play P:PP I:2 @1000,1000 r1 W1", "D:pause P:ZZ I:0 @1000,1000 r1 W1", "D:stop P:SS I:0 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W1", "D:pause P:ZZ I:0 @1080,1080 r1 W1", "D:pause P:ZZ I:0 @920,920 r1 W1",
        "D:pause P:ZZ I:0 @5000,5000 r1 W1", "D:pause P:ZZ I:0 @1000,1000 r4 W1", "D:play P:PP I:2 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W0"}},
      {"stopped",
       {"D:play P:PP I:2 @0,0 r1 W1", "D:pause P:ZZ I:0 @0,0 r1 W1", "D:stop P:SS I:0 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W1", "D:stop P:ZZ I:0 @80,80 r1 W1", "D:stop P:ZZ I:0 @0,0 r1 W1",
        "D:stop P:ZZ I:0 @5000,5000 r1 W1", "D:stop P:SS I:0 @0,0 r4 W1", "D:play P:PP I:2 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W0"}},
      {"at the end",
       {"D:play P:PP I:2 @0,0 r1 W1", "D:pause P:ZZ I:0 @0,0 r1 W1", "D:stop P:SS I:0 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W1", "D:stop P:ZZ I:0 @80,80 r1 W1", "D:stop P:ZZ I:0 @0,0 r1 W1",
        "D:stop P:ZZ I:0 @5000,5000 r1 W1", "D:stop P:SS I:0 @0,0 r4 W1", "D:play P:PP I:2 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W0"}},
      {"a camera held at damage",
       {"D:pause P:ZZ I:0 @900,1000 r1 W1", "D:play P:PP I:2 @900,1000 r1 W1", "D:stop P:SS I:0 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W1", "D:pause P:ZZ I:0 @900,1080 r1 W1", "D:pause P:ZZ I:0 @900,920 r1 W1",
        "D:play P:PP I:2 @900,5000 r1 W1", "D:play P:PP I:2 @900,1000 r4 W1", "D:play P:PP I:2 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W0"}},
      {"trying a recording",
       {"D:stop P:Z I:0 @1000 r1 W1", "D:play P:P I:2 @1000 r1 W1", "D:stop P:Z I:0 @1000 r1 W1",
        "D:stop P:Z I:0 @1000 r1 W1", "D:stop P:Z I:0 @1000 r1 W1", "D:stop P:Z I:0 @1000 r1 W1",
        "D:stop P:Z I:0 @1000 r1 W1", "D:stop P:Z I:0 @1000 r1 W1", "D:play P:PP I:2 @0,0 r1 W1",
        "D:stop P:SS I:0 @0,0 r1 W0"}},
  };
  const auto observed = [&] {
    std::string r = "D:";
    TZRVideoDisplay *d = Form->VideoDisplay();
    if (!d) {
      r += "none";
    } else if (d->Loading()) {
      r += "loading";
    } else {
      r += d->PlayerState() == TPlayerState::psPlay ? "play" : d->PlayerState() == TPlayerState::psPause ? "pause" : "stop";
    }
    if (d) {
      r += " P:";
      for (int32_t i = 0; i < d->PanelCount(); ++i)
        r += d->Panel(i)->Player() ? "ULSZP"[int(d->Panel(i)->Player()->GetState())] : '-';
    }
    r += " I:" + std::to_string(Button("PlayButton")->property("image").toInt());
    if (d) {
      r += " @";
      for (int32_t i = 0; i < d->PanelCount(); ++i)
        r += (i ? "," : "") + (d->Panel(i)->Player() ? std::to_string(d->Panel(i)->Player()->GetPosition()) : "-");
      r += " r" + std::to_string(int(d->Panel(0)->Player()->GetRate()));
    }
    return r + " W" + std::to_string(Form->isVisible());
  };
  for (const auto &row : rows) {
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::string state = row.State, call = calls[i];
      SCOPED_TRACE(state + ", " + call);
      // A window of its own where the state is none loaded or the call ends the window; otherwise the row's
      // window, whose next load takes the place of what the cell before left.
      if (state == "idle" || call == "exit" || i == 0 || !Form || !Form->isVisible()) {
        MakeForm();
        AddSpare();
      }
      for (auto *p : {Pool->Players[0].get(), Pool->Players[1].get(), Pool->Players[2].get(), Pool->Players[3].get(),
                      Pool->Spare.get()}) {
        p->Duration = 10000;
        p->HoldLoads = state == "loading" && p != Pool->Spare.get();
        p->Rate = 1;
        p->FinishLoad(true); // what a cell before left loading
      }
      Pool->Spare->HoldLoads = true;
      if (state != "idle") ASSERT_TRUE(Form->DoLoadFromFile((Dir / "two.zrv").string()));
      for (auto &p : Pool->Players) p->Position = 1000;
      Pool->Spare->Position = 1000;
      if (state != "idle" && state != "loading") Form->DoPlayPause();
      if (state == "paused") Button("PlayButton")->click();
      if (state == "stopped") Button("StopButton")->click();
      if (state == "at the end")
        for (int32_t k = 0; k < 2; ++k) Config.OnVideoStopped(*Pool->Players[size_t(k)]);
      if (state == "a camera held at damage") {
        Pool->Players[0]->DamageAt = 900;
        Pool->Players[0]->SetPosition(900);
      }
      if (state == "trying a recording") ASSERT_TRUE(Form->DoLoadFromFile((Dir / "one.avi").string()));
      if (call == "play" || call == "play twice") {
        Button("PlayButton")->click();
        if (call == "play twice") Button("PlayButton")->click();
      } else if (call == "stop" || call == "stop twice") {
        Button("StopButton")->click();
        if (call == "stop twice") Button("StopButton")->click();
      } else if (call == "step forward") {
        Button("StepForwardButton")->click();
      } else if (call == "step backward") {
        Button("StepBackwardButton")->click();
      } else if (call == "seek") {
        auto *bar = Form->findChild<QProgressBar *>("ProgressBar");
        SendMouse(bar, QEvent::MouseButtonPress, QPointF(bar->width() / 2.0, 2));
      } else if (call == "rate") {
        auto *rate = Form->findChild<QSlider *>("RateControlTrackBar");
        if (rate->isVisible()) rate->setValue(4);
      } else if (call == "load") {
        // What the Load button does once its file dialog has given the file (the dialog is the other tests').
        if (Form->DoLoadFromFile((Dir / "two.zrv").string())) Form->PlayLoaded();
      } else {
        Button("ExitButton")->click();
      }
      for (int k = 0; k < 3; ++k) QApplication::processEvents();
      // What the call left under way has its outcome: the players' loads in order, the try.
      if (call != "exit") {
        for (auto &p : Pool->Players) p->FinishLoad(true);
        if (Pool->Spare) Pool->Spare->FinishLoad(true);
        for (int k = 0; k < 3; ++k) QApplication::processEvents();
      }
      EXPECT_EQ(observed(), row.After[i]);
    }
  }
}

// The time label and the bar tell the place shown, the same however often they are asked again: after Stop, a click
// on the bar, a step back, a rate change and Play, once, twice and four times on the timer's ticks.
TEST_F(LoadDialogs, TheTimeLabelAndTheBarTellTheSamePlaceEachTimeTheyAreAsked) {
  MakeForm();
  for (auto &p : Pool->Players) p->Duration = 10000;
  ASSERT_TRUE(Form->DoLoadFromFile((Dir / "two.zrv").string()));
  Form->DoPlayPause();
  auto *label = Form->findChild<QLabel *>("TimeLabel");
  auto *bar = Form->findChild<QProgressBar *>("ProgressBar");
  const struct {
    const char *What;
    std::function<void()> Do;
    const char *Label;
    int Bar;
  } steps[] = {
      {"stop", [&] { Button("StopButton")->click(); }, "00:00 / 00:10", 0},
      {"a click on the bar", [&] { SendMouse(bar, QEvent::MouseButtonPress, QPointF(bar->width() * 0.25, 2)); },
       "00:02 / 00:10", 25},
      {"a step back", [&] { Button("StepBackwardButton")->click(); }, "00:02 / 00:10", 24},
      {"a rate change", [&] { Form->findChild<QSlider *>("RateControlTrackBar")->setValue(4); }, "00:02 / 00:10", 24},
      {"play", [&] { Button("PlayButton")->click(); }, "00:02 / 00:10", 24},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.What);
    step.Do();
    for (int times = 1; times <= 4; times *= 2) {
      for (int k = 0; k < times; ++k) Form->TimerTimer();
      EXPECT_EQ(label->text(), QString(step.Label)) << times;
      EXPECT_EQ(bar->value(), step.Bar) << times;
    }
  }
}

// A camera whose player's load runs out of memory (the load raises and leaves the player as it was) is a camera that
// could not load: it is told in a box with its file, the other cameras load and play, and the load ends, also when
// the raise comes inside the outcome of the camera before it (players whose loads end later, as real ones do).
// When every camera's load raises, nothing is shown.
TEST_F(LoadDialogs, ACameraWhoseLoadRunsOutOfMemoryIsACameraThatCouldNotLoad) {
  const struct {
    const char *What;
    bool Held;           // the loads end when the test says
    bool Raises[2];      // whose Load raises
  } cases[] = {
      {"the second camera, at once", false, {false, true}},
      {"the second camera, inside the first one's outcome", true, {false, true}},
      {"the first camera", true, {true, false}},
      {"both cameras", false, {true, true}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    MakeForm();
    for (int i = 0; i < 2; ++i) {
      Pool->Players[size_t(i)]->HoldLoads = c.Held;
      Pool->Players[size_t(i)]->LoadRaises = c.Raises[i];
    }
    const bool every = c.Raises[0] && c.Raises[1];
    bool r = false;
    ASSERT_NO_THROW(r = Form->DoLoadFromFile((Dir / "two.zrv").string()));
    for (int i = 0; i < 2; ++i)
      if (!c.Raises[i]) {
        ASSERT_NO_THROW(Pool->Players[size_t(i)]->FinishLoad(true));
      }
    ASSERT_TRUE(PumpUntil([&] { return !WorkingForm(); }));
    EXPECT_EQ(r, !every);
    ASSERT_FALSE(Boxes.empty());
    const std::string raised = (Dir / (c.Raises[0] ? "a.avi" : "b.avi")).string();
    EXPECT_NE(Boxes.front().find(raised), std::string::npos) << Boxes.front();
    if (every) {
      EXPECT_EQ(Form->VideoDisplay(), nullptr);
      continue;
    }
    ASSERT_NE(Form->VideoDisplay(), nullptr);
    EXPECT_FALSE(Form->VideoDisplay()->Loading());
    EXPECT_TRUE(Button("PlayButton")->isEnabled());
    Form->DoPlayPause();
    const int playing = c.Raises[0] ? 1 : 0;
    EXPECT_EQ(Pool->Players[size_t(playing)]->State, TZRPlayerGraphState::Playing);
  }
}

} // namespace load_dialogs_test
