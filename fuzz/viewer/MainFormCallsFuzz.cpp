// The viewer's main window, driven by its calls on an offscreen screen with the built codec library (found through
// the drivers file, or not there) and four fake players whose loads end at once or fail: loads of one recording,
// of descriptors of two to four cameras and of files not there, the file dialog cancelled or answered, play,
// pause, stop and the play that follows a load, the controls set either way, the timer's tick, the cameras chosen
// again; a recording chosen while a display is shown, tried first on a spare player. Beside it the nested-loop
// guard (a box of the viewer's, the actions that wait for its end) and the window's small rules (the text colour
// on a background, the footer's images, the text of a load that failed). A player's load may run out of memory
// (it raises, leaving the player as it was); the window's widgets and event loop are not made to fail.
//
// The rules, after every call:
//   - a load that succeeds shows a display of the file's cameras, loaded, with Play enabled; one whose cameras
//     all fail leaves nothing loaded; one of a file that cannot be read keeps what was shown and tells the file;
//     a camera whose player's load ran out of memory is one that failed, told by its file; no load is left
//     loading;
//   - play and pause alternate on a loaded display, and the Play button's image tells which; stop rewinds and
//     ends the timer; pause never leaves the display playing;
//   - the controls show as InitControls was told (enabled Play, step buttons, the timer); the tick shows the
//     timeline's place and the display's length in the time label;
//   - inside a nested loop ModalRunning holds and an action made to wait runs only after the loop, once;
//     a box of the viewer takes the busy box away while it shows and brings it back with its texts;
//   - the text colour reads on any background; every footer image is a 32-pixel icon, an unknown index the last
//     one's; a load failure's text names the file and the error.
// Every input makes its own window and ends with it gone: no window of it is left shown.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/ui/ZRPopUpManager.h"
#include "display/ZRClientOEMHandler.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vfw/Vfw.h"
#include "runtime/data/ZRData.h"
#include "tests/viewer/FakePlayers.h"
#include "viewer/MainFrm.h"
#include "viewer/ZRExportDescriptor.h"
#include "viewer/ZRModalGuard.h"
#include "viewer/ZRPredefinedLayouts.h"
#include "viewer/ZRViewerSettings.h"
#include "viewer/ZRWorkingFrm.h"

namespace {

using namespace callfuzz;
using viewer_test::TFakePlayer;
using viewer_test::TFakePool;

constexpr int kMaxCalls = 40;

TChoices *In = nullptr;
std::string gDir;
std::vector<std::string> gBoxes;

// The program's own open of the codec: the library stays loaded from one input to the next, as it does in a
// viewer that runs, so each window's open and close finds it there.
HDRVR gPin = nullptr;

// What the players of the next window do.
struct TPlayerPlan {
  bool Fails[4] = {false, false, false, false};
  bool Spare = false, Audio = false;
  int32_t Duration = 60000;
} gPlayers;
TFakePool *gPool = nullptr;
TZRPlayerPoolConfig gConfig;

std::string Path(const std::string &AName) { return gDir + "/" + AName; }

void WriteDescriptor(const std::string &AName, int ACameras) {
  ZRPtr<IZRData> descriptor = NewZRData();
  ZRPtr<IZRData> files = descriptor->WriteZRData("Files");
  for (int i = 0; i < ACameras; ++i) files->AddZRData()->WriteString("FileName", "cam" + std::to_string(i) + ".avi");
  descriptor->SaveToFile(Path(AName));
}

void WriteDrivers(bool ACodec) {
  std::ofstream(Path("drivers32")) << (ACodec ? std::string("VideoCodec.so=") + CODEC_LIBRARY + "\n" : "; none\n");
}

// The files a load may be given and the cameras each one shows (0: it cannot be read).
struct TFile {
  const char *Name;
  int Cameras;
};
const TFile kFiles[] = {{"one.avi", 1}, {"two.mp4", 1}, {"two.zrv", 2}, {"three.zrv", 3},
                        {"four.zrv", 4}, {"missing.zrv", 0}, {"broken.zrv", 0}};

// A call the window must take: it never raises. No allocation is made to fail here: Qt's widgets and event loop
// do not survive an exception thrown through them.
void Takes(const char *AName, const std::function<void()> &ACall) { CheckExpected(AName, TExpect::Takes, Run(0, ACall)); }

template <class T> T *Child(QWidget &AForm, const char *AName) { return AForm.findChild<T *>(AName); }

// Runs the GUI's events that are due now (posted tasks, zero timers), a bounded number of turns.
void Settle() {
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
}

int PlayImage(TMainForm &AForm) { return Child<QToolButton>(AForm, "PlayButton")->property("image").toInt(); }

// Closes the next modal window (a dialog or a box) from inside its loop, as the input says: cancelled, or
// answered with AAnswer where it is a file dialog. Checks the guard from inside the loop.
struct TCloser {
  bool Ran = false, Inside = false, WaitedRan = false, WaitedEarly = false;
  std::string Text;
};
void CloseNextModal(TCloser &ACloser, const std::string &AAnswer, std::shared_ptr<bool> AAlive) {
  QTimer::singleShot(0, [&ACloser, AAnswer, AAlive] {
    if (!*AAlive) return;
    QWidget *w = QApplication::activeModalWidget();
    if (!w) return;
    ACloser.Ran = true;
    ACloser.Inside = ModalRunning();
    // An action made to wait from inside runs once the loop is over, and not before.
    AfterModal(qApp, [&ACloser, AAlive] {
      if (*AAlive) ACloser.WaitedRan = true;
    });
    Settle();
    ACloser.WaitedEarly = ACloser.WaitedRan;
    if (auto *box = qobject_cast<QMessageBox *>(w)) ACloser.Text = box->text().toStdString();
    auto *dialog = qobject_cast<QDialog *>(w);
    if (auto *files = qobject_cast<QFileDialog *>(w); files && !AAnswer.empty()) {
      files->selectFile(QString::fromStdString(AAnswer));
      static_cast<QDialog *>(files)->accept(); // the file dialog checks the name it was given
    }
    if (dialog && dialog->isVisible()) dialog->reject();
    if (w->isVisible()) w->close();
  });
}

// ---- The window's calls ----------------------------------------------------------------------------------------

struct TWindow {
  std::unique_ptr<TMainForm> Form;
  bool StepFlag = false;
};

void CheckControls(TMainForm &AForm, const char *AWhen) {
  TZRVideoDisplay *d = AForm.VideoDisplay();
  auto *play = Child<QToolButton>(AForm, "PlayButton");
  if (!d) return;
  if (!d->Loading() && !ModalRunning())
    CALLFUZZ_RULE(play->isEnabled(), std::string(AWhen) + ": a loaded display's Play is enabled");
}

void DoLoadFile(TWindow &AW) {
  const TFile &f = In->PickOf(kFiles);
  TZRVideoDisplay *before = AW.Form->VideoDisplay();
  const size_t boxes = gBoxes.size();
  const bool trying = before && gPool && gPool->Spare && std::string(f.Name).find(".zrv") == std::string::npos;
  const bool spareFails = trying && gPool->Spare->Fails;
  // One time in four the load of one of the players it uses runs out of memory (it raises, as a real player's
  // may; not so for a recording tried first, which the spare player loads): that camera is one that could not
  // load, and a box tells its file.
  int raises = In->Chance(4) ? In->Pick(4) : -1;
  if (trying || raises >= std::min(f.Cameras, 4)) raises = -1;
  bool failsNow[4] = {};
  for (int i = 0; i < 4; ++i) failsNow[i] = gPool && (gPool->Players[size_t(i)]->Fails || i == raises);
  TTrail::Note(std::string("DoLoadFromFile ") + f.Name + (trying ? " (tried first)" : "") +
               (raises >= 0 ? ", the load of player " + std::to_string(raises) + " runs out of memory" : ""));
  if (gPool && raises >= 0) gPool->Players[size_t(raises)]->LoadRaises = true;
  bool r = false;
  Takes("DoLoadFromFile", [&] { r = AW.Form->DoLoadFromFile(Path(f.Name)); });
  if (gPool && raises >= 0) gPool->Players[size_t(raises)]->LoadRaises = false;
  Settle();
  // Whatever failed, the load has ended: nothing is left loading and the busy box is gone.
  if (TZRVideoDisplay *shown = AW.Form->VideoDisplay(); shown && !ModalRunning())
    CALLFUZZ_RULE(!shown->Loading() && WorkingForm() == nullptr, "a load left its display loading");
  TZRVideoDisplay *d = AW.Form->VideoDisplay();
  int failing = 0;
  // The pool hands out its players in order from the first after each load's reset (a try swaps its spare in).
  for (int i = 0; i < std::min(f.Cameras, 4); ++i) failing += failsNow[i];
  if (f.Cameras == 0) {
    CALLFUZZ_RULE(!r, "a file that cannot be read does not load");
    CALLFUZZ_RULE(d == before, "a file that cannot be read keeps what was shown");
    CALLFUZZ_RULE(gBoxes.size() > boxes && gBoxes.back().find(Path(f.Name)) != std::string::npos,
                  "a file that cannot be read is told by its name");
    return;
  }
  if (raises >= 0) {
    const std::string camera = Path(f.Cameras == 1 ? f.Name : "cam" + std::to_string(raises) + ".avi");
    bool told = false;
    for (size_t i = boxes; i < gBoxes.size(); ++i) told |= gBoxes[i].find(camera) != std::string::npos;
    CALLFUZZ_RULE(told, "a camera whose load ran out of memory is told by its file's name");
  }
  if (trying) {
    // Tried on the spare player first: the answer is yes; one the spare cannot play leaves what was shown.
    CALLFUZZ_RULE(r, "a recording tried while a display is shown is taken");
    if (spareFails) {
      CALLFUZZ_RULE(d == before && WorkingForm() == nullptr, "a recording that cannot be played keeps what was shown");
      return;
    }
  }
  if (failing == std::min(f.Cameras, 4) && !trying) {
    CALLFUZZ_RULE(!r && !d, "a load whose cameras all fail leaves nothing loaded");
    return;
  }
  if (!trying || d) {
    CALLFUZZ_RULE(r || trying, "a load of a file whose cameras can play succeeds");
    CALLFUZZ_RULE(d && !d->Loading(), "a load that succeeded shows its display, loaded");
    CALLFUZZ_RULE(d->PanelCount() == std::min(f.Cameras, 4), "the display shows the file's cameras");
    CheckControls(*AW.Form, "after a load");
  }
}

void DoLoadDialog(TWindow &AW) {
  const bool answer = In->Bool();
  const std::string file = answer ? Path("one.avi") : std::string();
  TCloser closer;
  auto alive = std::make_shared<bool>(true);
  CloseNextModal(closer, file, alive);
  TZRVideoDisplay *before = AW.Form->VideoDisplay();
  TTrail::Note(std::string("DoLoad ") + (answer ? "answered" : "cancelled"));
  bool r = false;
  Takes("DoLoad", [&] { r = AW.Form->DoLoad(); });
  CALLFUZZ_RULE(closer.Ran, "the file dialog runs its own loop");
  CALLFUZZ_RULE(closer.Inside, "inside the file dialog a nested loop is running");
  CALLFUZZ_RULE(!closer.WaitedEarly, "an action made to wait does not run inside the loop");
  Settle();
  CALLFUZZ_RULE(closer.WaitedRan, "an action made to wait runs once the loop is over");
  CALLFUZZ_RULE(!ModalRunning(), "no nested loop runs once the dialog has returned");
  if (!r) CALLFUZZ_RULE(AW.Form->VideoDisplay() == before, "a cancelled load keeps what was shown");
  *alive = false;
}

void DoPlay(TWindow &AW, bool ALoaded) {
  TZRVideoDisplay *d = AW.Form->VideoDisplay();
  const bool ready = d && !d->Loading();
  const TPlayerState was = ready ? d->PlayerState() : TPlayerState::psStop;
  TTrail::Note(ALoaded ? "PlayLoaded" : "DoPlayPause");
  Takes(ALoaded ? "PlayLoaded" : "DoPlayPause", [&] {
    if (ALoaded)
      AW.Form->PlayLoaded();
    else
      AW.Form->DoPlayPause();
  });
  Settle();
  if (!ready || AW.Form->VideoDisplay() != d) return;
  const TPlayerState now = d->PlayerState();
  CALLFUZZ_RULE(now == (was == TPlayerState::psPlay ? TPlayerState::psPause : TPlayerState::psPlay),
                "play and pause alternate on a loaded display");
  CALLFUZZ_RULE(PlayImage(*AW.Form) == (now == TPlayerState::psPlay ? 2 : 0), "the Play button tells play or pause");
}

void DoStopCall(TWindow &AW) {
  TTrail::Note("DoStop");
  Takes("DoStop", [&] { AW.Form->DoStop(); });
  Settle();
  CALLFUZZ_RULE(PlayImage(*AW.Form) == 0, "after a stop the Play button shows play");
  CALLFUZZ_RULE(Child<QProgressBar>(*AW.Form, "ProgressBar")->value() == 0, "a stop rewinds the progress bar");
  if (TZRVideoDisplay *d = AW.Form->VideoDisplay(); d && !d->Loading()) {
    CALLFUZZ_RULE(d->PlayerState() == TPlayerState::psStop, "a stop stops the display");
    for (int32_t i = 0; i < d->PanelCount(); ++i)
      if (IZRAviPlayer *p = d->Panel(i)->Player(); p && p->GetState() != TZRPlayerGraphState::Uninitialised)
        CALLFUZZ_RULE(p->GetPosition() == 0, "a stop rewinds every camera");
  }
}

void DoPause(TWindow &AW) {
  TTrail::Note("PauseButtonClick");
  Takes("PauseButtonClick", [&] { AW.Form->PauseButtonClick(); });
  Settle();
  if (TZRVideoDisplay *d = AW.Form->VideoDisplay())
    CALLFUZZ_RULE(d->PlayerState() == TPlayerState::psPause, "pause leaves the display paused");
}

void DoTick(TWindow &AW) {
  TTrail::Note("TimerTimer");
  Takes("TimerTimer", [&] { AW.Form->TimerTimer(); });
  TZRVideoDisplay *d = AW.Form->VideoDisplay();
  if (!d || d->Loading()) return;
  IZRAviPlayer *timeline = d->TimelinePlayer();
  if (!timeline) return;
  const std::string want = FormatTimeLabel(d->TimelinePosition(), timeline->GetDuration());
  CALLFUZZ_RULE(Child<QLabel>(*AW.Form, "TimeLabel")->text().toStdString() == want,
                "the tick shows the timeline's place and length");
}

void DoInitControls(TWindow &AW) {
  const bool enabled = In->Bool(), steps = In->Bool();
  TTrail::Note(std::string("InitControls ") + (enabled ? "enabled" : "disabled") + (steps ? " steps" : ""));
  Takes("InitControls", [&] { AW.Form->InitControls(enabled, steps); });
  TMainForm &f = *AW.Form;
  CALLFUZZ_RULE(Child<QToolButton>(f, "PlayButton")->isEnabled() == enabled, "InitControls enables Play as told");
  CALLFUZZ_RULE(Child<QToolButton>(f, "StepForwardButton")->isVisibleTo(&f) == (steps || AW.StepFlag),
                "the step buttons show as told or as the settings say");
  CALLFUZZ_RULE(Child<QToolButton>(f, "StepBackwardButton")->isEnabled() == enabled,
                "the step buttons are enabled as Play is");
}

void DoSelectAgain(TWindow &AW) {
  TZRVideoDisplay *before = AW.Form->VideoDisplay();
  TCloser closer;
  auto alive = std::make_shared<bool>(true);
  CloseNextModal(closer, std::string(), alive);
  TTrail::Note("DoSelectCamerasFromSorce");
  bool r = false;
  Takes("DoSelectCamerasFromSorce", [&] { r = AW.Form->DoSelectCamerasFromSorce(); });
  Settle();
  *alive = false;
  if (!before) CALLFUZZ_RULE(!r, "with nothing shown there are no cameras to choose again");
  TZRVideoDisplay *d = AW.Form->VideoDisplay();
  if (r) CALLFUZZ_RULE(d && (d->Loading() || d->PlayerState() == TPlayerState::psPlay),
                       "cameras chosen again play once loaded");
  CALLFUZZ_RULE(!ModalRunning(), "no nested loop runs once the selection has returned");
}

// The audio item of a panel's menu clicked: its tag is the stream its player plays from then on; a tag that
// names no stream of the recording, or no item, changes nothing.
void DoAudioClick(TWindow &AW) {
  TZRVideoDisplay *d = AW.Form->VideoDisplay();
  if (!d || d->PanelCount() == 0) return;
  TZRVideoPanel *panel = d->Panel(In->Pick(d->PanelCount()));
  IZRAviPlayer *player = panel ? panel->Player() : nullptr;
  if (!player) return;
  const int32_t tag = In->Bool() ? In->IntIn(-1, 3) : In->Int();
  const bool nil = In->Nil();
  ZRPtr<IZRPopUpItem> item = CreatePopUpItem("Audio", TZRPopUpEvent{&TZRVideoPanel::AudioStreamClick, panel}, nullptr, false);
  item->SetTag(tag);
  const int32_t before = player->SelectedAudioStream();
  bool named = false;
  for (const TZRAudioStreamInfo &s : player->GetAudioStreams()) named |= s.Index == tag;
  TTrail::Note("AudioStreamClick tag " + std::to_string(tag) + (nil ? " without an item" : ""));
  Takes("AudioStreamClick", [&] { TZRVideoPanel::AudioStreamClick(panel, nil ? nullptr : item.Get()); });
  CALLFUZZ_RULE(player->SelectedAudioStream() == (!nil && named ? tag : before),
                "an audio item selects its stream, and only one the recording has");
}

// ---- The guard and the small rules ------------------------------------------------------------------------------

void DoBox() {
  const bool busy = In->Bool();
  const std::string text = In->Text(24);
  if (busy) ShowWorkingForm("Working", "Loading file...");
  TCloser closer;
  auto alive = std::make_shared<bool>(true);
  CloseNextModal(closer, std::string(), alive);
  static const TMsgDlgType types[] = {mtError, mtWarning, mtInformation, mtConfirmation};
  const TMsgDlgType type = In->PickOf(types);
  TTrail::Note(std::string("ViewerMessageBox") + (busy ? " over the busy box" : ""));
  TModalResult r = mrNone;
  Takes("ViewerMessageBox", [&] { r = ViewerMessageBox(text, type, MsgDlgButton(mbOK)); });
  CALLFUZZ_RULE(r == mrOk, "a box of the viewer answers OK");
  CALLFUZZ_RULE(closer.Ran && closer.Inside, "a box runs under the guard");
  CALLFUZZ_RULE(closer.Text == QString::fromStdString(text).toStdString(), "the box shows its text");
  CALLFUZZ_RULE(!closer.WaitedEarly, "an action made to wait does not run inside the box");
  Settle();
  CALLFUZZ_RULE(closer.WaitedRan, "an action made to wait runs once the box is gone");
  *alive = false;
  CALLFUZZ_RULE((WorkingForm() != nullptr) == busy, "the busy box comes back after a box, and only if it was there");
  if (busy) {
    CALLFUZZ_RULE(WorkingForm()->windowTitle() == "Working" && WorkingForm()->WorkLabel->text() == "Loading file...",
                  "the busy box comes back with its texts");
    HideWorkingForm();
  }
}

double Luma(const QColor &AColor) { return 0.299 * AColor.red() + 0.587 * AColor.green() + 0.114 * AColor.blue(); }

void DoSmall() {
  switch (In->Pick(4)) {
  case 0: {
    const QColor bg(In->Byte(), In->Byte(), In->Byte());
    const QColor text = ContrastingTextColor(bg);
    CALLFUZZ_RULE(std::fabs(Luma(text) - Luma(bg)) >= 100, "the text colour reads on its background");
    break;
  }
  case 1: {
    const int32_t index = In->Int();
    const QIcon icon = FooterImage(index);
    const QImage img = icon.pixmap(32, 32).toImage();
    CALLFUZZ_RULE(!icon.isNull() && img.width() == 32 && img.height() == 32, "a footer image is a 32-pixel icon");
    if (index < 0 || index > 8)
      CALLFUZZ_RULE(img == FooterImage(8).pixmap(32, 32).toImage(), "an unknown footer index draws the last image");
    // The disabled look differs from the enabled one, so a disabled button cannot be taken for an enabled one.
    CALLFUZZ_RULE(icon.pixmap(32, 32, QIcon::Disabled).toImage() != img, "a disabled footer image looks disabled");
    break;
  }
  default: {
    const bool descriptor = In->Bool();
    const std::string file = Path(descriptor ? In->Word({"missing.zrv", "broken.zrv", "x.ZRV"}) : "one.avi");
    const std::string error = In->Text(24);
    const std::string text = LoadFailureText(file, error);
    CALLFUZZ_RULE(text.find(file) != std::string::npos, "a load failure's text names the file");
    if (!descriptor) CALLFUZZ_RULE(text.find(error) != std::string::npos, "a load failure's text tells the error");
    if (IsExportDescriptorFile(file))
      CALLFUZZ_RULE(text == UnreadableDescriptorText(file, error), "a descriptor's failure is told as an unreadable descriptor");
  }
  }
}

// ---- The window -------------------------------------------------------------------------------------------------

std::unique_ptr<TMainForm> MakeForm(TWindow &AW, bool &APoolMade) {
  TZRViewerSettings settings;
  settings.RendererChoice = In->Word({"VMR", "OVERLAY", ""});
  settings.ShowStepControlsFlag = AW.StepFlag;
  return std::make_unique<TMainForm>(settings, TZRViewerCommandLine{In->Bool(), std::string()},
                                     [&APoolMade](TZRPlayerPoolConfig AConfig) {
                                       APoolMade = true;
                                       gConfig = std::move(AConfig);
                                       auto pool = viewer_test::FourFakePlayers(gConfig, gPool);
                                       for (int i = 0; i < 4; ++i) {
                                         pool->Players[size_t(i)]->Fails = gPlayers.Fails[i];
                                         pool->Players[size_t(i)]->Duration = gPlayers.Duration;
                                         if (gPlayers.Audio) pool->Players[size_t(i)]->AudioStreams = {{0, "Audio 1"}, {2, "Audio 3"}};
                                       }
                                       if (gPlayers.Spare) {
                                         pool->Spare = std::make_unique<TFakePlayer>(25.0, 4);
                                         pool->Spare->Duration = gPlayers.Duration;
                                       }
                                       return std::unique_ptr<IZRPlayerPool>(std::move(pool));
                                     });
}

int VisibleWindows() {
  int n = 0;
  for (QWidget *w : QApplication::topLevelWidgets()) n += w->isVisible();
  return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  viewer_test::App();
  CreatePredefinedLayouts();
  char dirTemplate[] = "/tmp/fuzz-main-form-XXXXXX";
  const char *dir = mkdtemp(dirTemplate);
  if (!dir) abort();
  gDir = dir;
  static std::string folder = gDir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  for (const char *sub : {"Data", "system", "keys"}) std::filesystem::create_directories(Path(sub));
  // A stream key of the program's own: the codec library does not start without one.
  std::ofstream(Path("keys/StreamKey.txt")) << "QWERTYUIOPASDFGHJKLZ";
  setenv("KORVANE_KEY_DIR", Path("keys").c_str(), 1);
  setenv("KORVANE_SYSTEM_DIR", Path("system").c_str(), 1);
  setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
  setenv("KORVANE_VFW_DRIVERS", Path("drivers32").c_str(), 1);
  SetDataFolder(Path("Data") + "/"); // no branding file: the company name is empty
  for (const char *name : {"one.avi", "two.mp4"}) std::ofstream(Path(name)) << "";
  WriteDescriptor("two.zrv", 2);
  WriteDescriptor("three.zrv", 3);
  WriteDescriptor("four.zrv", 4);
  std::ofstream(Path("broken.zrv")) << "not a descriptor";
  WriteDrivers(true);
  gPin = OpenDriver(CODEC_LIBRARY, nullptr, 0);
  if (!gPin) abort();
  SetMessageDlgSink([](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
    TOwnAllocations own;
    gBoxes.push_back(AMsg);
    return mrOk;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  In = &in;
  TTrail::Clear();
  ResetBudget();
  gBoxes.clear();
  gPool = nullptr;
  const int windowsBefore = VisibleWindows();
  // The window's codec is installed, or the drivers file names none.
  const bool codec = !in.Chance(8);
  WriteDrivers(codec);
  for (bool &f : gPlayers.Fails) f = in.Chance(4);
  gPlayers.Spare = in.Bool();
  gPlayers.Audio = in.Bool();
  gPlayers.Duration = in.Bool() ? 60000 : in.IntIn(0, 4000000);
  TWindow w;
  w.StepFlag = in.Bool();
  bool poolMade = false;
  TTrail::Note(codec ? "TMainForm" : "TMainForm without a codec");
  w.Form = MakeForm(w, poolMade);
  CALLFUZZ_RULE(w.Form->Created() == codec, "the window opens the codec exactly when the drivers file names it");
  if (!codec) {
    CALLFUZZ_RULE(!poolMade && gBoxes.size() == 1 && gBoxes[0].find("not installed") != std::string::npos,
                  "without a codec the user is told it is not installed, and no players are made");
    w.Form.reset();
  } else {
    CALLFUZZ_RULE(!w.Form->Codec().IsDeprecated(), "the built codec library is current");
    CALLFUZZ_RULE(w.Form->VideoDisplay() == nullptr, "a new window shows nothing loaded");
    w.Form->show();
    Settle();
    for (int n = 0; n < kMaxCalls && in.More(); ++n) {
      switch (in.Pick(13)) {
      case 0:
      case 1:
        DoLoadFile(w);
        break;
      case 2:
        // The file dialog costs a second under the sanitizers: one time in three.
        if (in.Chance(3))
          DoLoadDialog(w);
        else
          DoAudioClick(w);
        break;
      case 12:
        DoAudioClick(w);
        break;
      case 3:
        DoPlay(w, false);
        break;
      case 4:
        DoPlay(w, true);
        break;
      case 5:
        DoStopCall(w);
        break;
      case 6:
        DoPause(w);
        break;
      case 7:
        DoTick(w);
        break;
      case 8:
        DoInitControls(w);
        break;
      case 9:
        DoSelectAgain(w);
        break;
      case 10:
        DoBox();
        break;
      default:
        DoSmall();
      }
    }
    TTrail::Note("~TMainForm");
    w.Form.reset();
  }
  Settle();
  HideWorkingForm();
  CALLFUZZ_RULE(VisibleWindows() == windowsBefore, "once the window is gone no window of the input is shown");
  CALLFUZZ_RULE(!ModalRunning(), "no nested loop is left running");
  In = nullptr;
  return 0;
}
