// The viewer's display of one to four camera panels, driven by its calls on an offscreen screen: loads of one
// recording and of multiple-export descriptors (more cameras than four, names that lead outside, files not
// there), the camera selection chosen or cancelled, layouts set and morphed, full size switched, the window
// sized, every transport command with edge values, wheel turns, pictures and captions, and the players'
// loads, seeks and pictures coming at once, later, or not until the input says. Its handlers (loaded,
// settled, full size switched) do what the input says: nothing, end the display, switch again, or set another
// layout.
//
// The rules, after every call and the events it posted:
//   - the panels are the layout's cells, each inside the video control; Panel answers nil outside them;
//   - outside full size every panel shows; at full size exactly the others are hidden and the full one fills
//     the video control;
//   - once no player holds its outcome back, the display is not loading, and a play is not left waiting for
//     pictures that no player is settling to give (every pending state ends);
//   - a seek puts every loaded camera at the moment the timeline gives it, within its own recording; a stop
//     rewinds every loaded camera; a rate that is no rate and a step of no frames change no camera;
//   - a wheel turn is handled exactly by the panel shown under it (once it zooms, or turning up), and the
//   zoom
//     overlay covers that panel;
//   - a picture a player hands its sink is taken by the surface of the panel that holds the player;
//   - when the display has gone no player's pictures go to a sink of it, and no player is told it settled;
//   - the layout picker shows a button a layout, at most one down, its choice goes to the display and its
//   fade
//     ends; the camera selection never ticks past its maximum, unticks the last, or ticks a missing file; the
//     busy box is one at a time, outlives Escape and is gone once hidden.
// The user's mouse reaches the panels' surfaces as events, so a double click's handler may end the display
// from inside the surface's own event. The GUI thread never waits: the fake players answer at once and post
// the rest, so a call that blocked would hang the program (a finding by libFuzzer's time-out).
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "platform/vcl/Dialogs.h"
#include "runtime/data/ZRData.h"
#include "viewer/ZRLayoutsFrm.h"
#include "viewer/ZRPredefinedLayouts.h"
#include "viewer/ZRSelectCamerasDlg.h"
#include "viewer/ZRVideoDisplay.h"
#include "viewer/ZRViewerSettings.h"
#include "viewer/ZRWorkingFrm.h"

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 120;
constexpr int kPlayers = 5;

TChoices *In = nullptr;

// ---- Fake players -----------------------------------------------------------------------------------------

struct TFrame final : TZRPlayerFrame {
  std::vector<uint8_t> Pixels;
};

class TFake final : public IZRAviPlayer {
public:
  explicit TFake(int32_t AInstance) : Instance(AInstance) {}
  void Load(const std::string &AFileName, IZRFrameSink *ASink, TZRLoadDone AOnDone) override {
    // The recording's own properties come with its load; a player keeps those of the one it holds.
    Duration = Next.Duration;
    Fps = Next.Fps;
    Audio = Next.Audio;
    Fails = Next.Fails;
    LoadHow = Next.LoadHow;
    SettleLater = Next.SettleLater;
    Loaded = AFileName;
    Sink = ASink;
    State = TZRPlayerGraphState::Loading;
    Position = 0;
    Held = std::move(AOnDone);
    ++Epoch;
    switch (LoadHow) {
    case 0:
      Finish();
      break;
    case 1: {
      const int epoch = Epoch;
      QTimer::singleShot(0, [this, epoch] {
        if (epoch == Epoch) Finish();
      });
      break;
    }
    default:
      break; // held until the input finishes it
    }
  }
  void Finish() {
    TZRLoadDone done = std::exchange(Held, nullptr);
    if (!done) return;
    State = Fails ? TZRPlayerGraphState::Uninitialised : TZRPlayerGraphState::Paused;
    done(!Fails);
  }
  void SetFrameSink(IZRFrameSink *ASink) override { Sink = ASink; }
  TZRPlayerFramePtr TakeFrame() override { return std::exchange(Pending, nullptr); }
  void Start() override {
    if (State != TZRPlayerGraphState::Uninitialised && State != TZRPlayerGraphState::Loading)
      State = TZRPlayerGraphState::Playing;
  }
  void Stop() override {
    if (State == TZRPlayerGraphState::Uninitialised || State == TZRPlayerGraphState::Loading) return;
    State = TZRPlayerGraphState::Stopped;
    Position = 0;
    Unsettle();
  }
  void Pause() override {
    if (State == TZRPlayerGraphState::Playing)
      State = TZRPlayerGraphState::Paused;
    else if (State == TZRPlayerGraphState::Paused)
      State = TZRPlayerGraphState::Playing;
  }
  void Reset() override {
    State = TZRPlayerGraphState::Uninitialised;
    Held = nullptr;
    Settles = false;
    ++Epoch;
  }
  TZRPlayerGraphState GetState() const override { return State; }
  int32_t GetPosition() override { return Position; }
  int32_t GetDuration() override { return Duration; }
  void SetPosition(int32_t APos) override {
    Position = Duration > 0 ? std::clamp(APos, 0, Duration - 1) : std::max(APos, 0);
    if (State == TZRPlayerGraphState::Stopped) State = TZRPlayerGraphState::Paused;
    Unsettle();
  }
  bool HasStepControl() const override { return true; }
  void StepForward(int32_t AFrameCount) override {
    const int64_t to = Position + int64_t(double(AFrameCount) * 1000 / (Fps > 0 ? Fps : 25));
    Position = int32_t(std::clamp<int64_t>(to, 0, Duration > 0 ? Duration - 1 : INT32_MAX));
    Unsettle();
  }
  bool Settling() const override { return Settles; }
  void SetOnSettled(std::function<void()> AOnSettled) override { OnSettled = std::move(AOnSettled); }
  // A seek settles at once, later, or when the input says.
  void Unsettle() {
    if (!SettleLater) return;
    Settles = true;
    const int epoch = Epoch;
    if (SettleLater == 1)
      QTimer::singleShot(0, [this, epoch] {
        if (epoch == Epoch) Settle();
      });
  }
  void Settle() {
    if (!Settles) return;
    Settles = false;
    if (const std::function<void()> settled = OnSettled) settled();
  }
  void Cue() override {}
  double SetRate(double ARate) override {
    if (ARate >= 1 && ARate <= 16) Rate = ARate;
    return Rate;
  }
  double GetRate() override { return Rate; }
  bool HasAudioControl() const override { return Audio; }
  void SetVolume(int32_t AVolume) override { Volume = AVolume; }
  bool HasAudioStreamSelector() const override { return false; }
  std::vector<TZRAudioStreamInfo> GetAudioStreams() override { return {}; }
  int32_t SelectedAudioStream() const override { return -1; }
  void SelectAudioStream(int32_t) override {}
  bool IsQVDCodec() const override { return Instance >= 0; }
  int32_t CodecInstanceIndex() const override { return Instance; }
  double GetFPS() override { return Fps; }
  std::string GetFilterList() const override { return "[0]: fake\r\n"; }
  TZRPlayerStats GetStats() override { return {}; }

  // A picture handed to the sink, as a streaming thread's notice does on the GUI thread.
  const TZRPlayerFrame *Deliver() {
    if (!Sink) return nullptr;
    auto f = std::make_shared<TFrame>();
    f->Width = 4;
    f->Height = 3;
    f->Stride = 16;
    f->Pixels.assign(48, uint8_t(Position));
    f->Bits = f->Pixels.data();
    f->PositionMs = Position;
    if (In->Bool()) f->Caption = In->Bool() ? "cam\r\n" + std::to_string(Position) : std::string();
    Pending = f;
    const TZRPlayerFrame *raw = f.get();
    Sink->FrameReady();
    return raw;
  }

  int32_t Instance;
  // What the next recording loaded is like.
  struct {
    int32_t Duration = 10000;
    double Fps = 25;
    bool Audio = false, Fails = false;
    int LoadHow = 0, SettleLater = 0;
  } Next;
  std::string Loaded;
  IZRFrameSink *Sink = nullptr;
  TZRPlayerFramePtr Pending;
  TZRPlayerGraphState State = TZRPlayerGraphState::Uninitialised;
  int32_t Position = 0, Duration = 10000;
  double Fps = 25, Rate = 1;
  int32_t Volume = 0;
  bool Audio = false, Fails = false;
  int LoadHow = 0, SettleLater = 0;
  bool Settles = false;
  int Epoch = 0;
  TZRLoadDone Held;
  std::function<void()> OnSettled;
};

class TPool final : public IZRPlayerPool {
public:
  std::vector<std::unique_ptr<TFake>> Players;
  int32_t Next = 0;
  IZRAviPlayer *GetPlayer() override {
    return Next < int32_t(Players.size()) ? Players[size_t(Next++)].get() : nullptr;
  }
  void Reset() override {
    for (int32_t i = 0; i < Next; ++i)
      Players[size_t(i)]->Reset();
    Next = 0;
  }
  int32_t PlayerCount() const override { return Next; }
};

// ---- The world --------------------------------------------------------------------------------------------

QApplication &App() {
  static int argc = 1;
  static char name[] = "fuzz_calls_video_display";
  static char *argv[] = {name, nullptr};
  // Offscreen wherever it runs, so that what the rules see of windows is the same on every machine.
  static const bool offscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;
  (void)offscreen;
  static QApplication *app = new QApplication(argc, argv);
  return *app;
}

std::string Folder() {
  static const std::string dir = "/tmp/korvane-display-fuzz-" + std::to_string(getpid()) + "/";
  return dir;
}

struct TWorld {
  TPool Pool;
  TZRCodecLink Link;
  std::unique_ptr<QWidget> Window;
  QWidget *Control = nullptr;
  std::unique_ptr<TZRVideoDisplay> Display;
  // The layout picker, whose choice morphs the display.
  std::unique_ptr<TZRLayoutsForm> Picker;
  const TZRLayout *Chosen = nullptr;
  TZRLayoutArray Shown;
  uint64_t Delivered = 0;
  int32_t Scale = -1;
  int Loads = 0;
  int Depth = 0;
  // Handlers that acted during the call.
  int Acts = 0;
};
TWorld *W = nullptr;

void Pump() {
  for (int i = 0; i < 8; ++i)
    QApplication::processEvents();
}

void EndDisplay() {
  TTrail::Note("  the display ends");
  const std::weak_ptr<int> alive = W->Display ? W->Display->Alive() : std::weak_ptr<int>();
  CALLFUZZ_RULE(!W->Display || !alive.expired(), "a display is alive while it is there");
  W->Display.reset();
  CALLFUZZ_RULE(alive.expired(), "a display that went tells so to those holding it");
}

void Handlers() {
  TZRVideoDisplay *d = W->Display.get();
  d->OnLoaded = [] {
    if (W->Depth > 0) return;
    const TDeed deed = PickDeed(*In);
    TTrail::Note(std::string("  loaded: ") + DeedName(deed));
    RunAsCaller(W->Depth, [&] {
      if (deed == TDeed::DropOwner)
        EndDisplay();
      else if (deed == TDeed::Reenter)
        W->Display->SetState(TPlayerState::psPlay);
    });
  };
  d->OnPlayerSettled = [] {
    if (W->Depth > 0) return;
    const TDeed deed = PickDeed(*In);
    RunAsCaller(W->Depth, [&] {
      if (deed == TDeed::DropOwner) EndDisplay();
    });
  };
  d->OnFullModeSwitch = [](bool) {
    if (W->Depth > 0) return;
    const TDeed deed = PickDeed(*In);
    TTrail::Note(std::string("  full size switched: ") + DeedName(deed));
    if (deed != TDeed::Nothing) ++W->Acts;
    RunAsCaller(W->Depth, [&] {
      TZRVideoDisplay *d = W->Display.get();
      switch (deed) {
      case TDeed::DropOwner:
        EndDisplay();
        break;
      case TDeed::Reenter:
        if (d->PanelCount() > 0) d->FullSwitchMode(d->Panel(0), true);
        break;
      case TDeed::AddEntry: {
        const TZRLayoutArray &a = PredefinedLayouts(std::max(1, d->CurrentCameraCount()));
        if (!a.empty()) d->SetLayout(a.back());
        break;
      }
      default:
        break;
      }
    });
  };
}

void MakeDisplay() {
  TTrail::Note("make the display");
  W->Display.reset();
  TZRViewerServices s;
  s.Codec = &W->Link;
  s.Pool = &W->Pool;
  s.SelectCameras = [](std::vector<std::string> &AFiles, const std::vector<std::string> &, int32_t AMax,
                       const std::vector<std::string> &) {
    CALLFUZZ_RULE(AMax == 4 && AFiles.size() > 4, "the selection is asked only for more than four cameras");
    if (In->Chance(4)) return false;
    const size_t keep = size_t(In->Pick(6));
    if (keep < AFiles.size()) AFiles.resize(keep);
    return true;
  };
  W->Display = std::make_unique<TZRVideoDisplay>(W->Control, s);
  Handlers();
}

// A descriptor of n cameras in the folder, some names leading outside or empty, some files not there.
std::string Descriptor() {
  ZRPtr<IZRData> d = NewZRData();
  ZRPtr<IZRData> files = d->WriteZRData("Files");
  const int n = In->Pick(8);
  for (int i = 0; i < n; ++i) {
    static const char *const kNames[] = {"cam1.avi", "cam2.avi",   "cam3.avi", "cam4.avi",
                                         "cam5.avi", "../out.avi", "",         "/abs.avi"};
    const char *name = In->Chance(3) ? In->PickOf(kNames) : kNames[i % 5];
    files->AddZRData()->WriteString("FileName", name);
  }
  const std::string path = Folder() + (In->Bool() ? "export.zrv" : "EXPORT.ZRV");
  d->SaveToFile(path);
  return path;
}

// ---- The rules --------------------------------------------------------------------------------------------

bool Shown(const TZRVideoPanel &P) {
  return P.Surface() && !P.Surface()->isHidden();
}

void CheckDisplay(const char *AWhen) {
  TZRVideoDisplay *d = W->Display.get();
  if (!d) return;
  const TZRLayout *layout = d->CurrentLayout();
  CALLFUZZ_RULE(d->PanelCount() == (layout ? layout->ItemCount() : 0),
                std::string(AWhen) + ": a panel a cell");
  CALLFUZZ_RULE(!d->Panel(-1) && !d->Panel(d->PanelCount()),
                std::string(AWhen) + ": no panel outside the panels");
  TZRVideoPanel *full = d->FullModePanel();
  if (full) {
    bool found = false;
    for (int32_t i = 0; i < d->PanelCount(); ++i)
      found = found || d->Panel(i) == full;
    CALLFUZZ_RULE(found, std::string(AWhen) + ": the full-size panel is a panel of the display");
  }
  for (int32_t i = 0; i < d->PanelCount(); ++i) {
    TZRVideoPanel *p = d->Panel(i);
    CALLFUZZ_RULE(p->Index() == i, std::string(AWhen) + ": panels are numbered in order");
    if (!full) {
      CALLFUZZ_RULE(Shown(*p), std::string(AWhen) + ": outside full size every panel shows");
    } else {
      CALLFUZZ_RULE(Shown(*p) == (p == full),
                    std::string(AWhen) + ": at full size only the full panel shows");
    }
  }
}

// After a resize of the panels: the full-size panel fills the video control, or every panel lies inside it.
void CheckSizes(const char *AWhen) {
  TZRVideoDisplay *d = W->Display.get();
  if (!d) return;
  const QRect control = W->Control->geometry();
  if (TZRVideoPanel *full = d->FullModePanel()) {
    const TZRCellRect &r = full->DisplayRect();
    CALLFUZZ_RULE(std::fabs(r.Width() - control.width()) <= 1 &&
                      std::fabs(r.Height() - control.height()) <= 1,
                  std::string(AWhen) + ": the full-size panel fills the video control");
    return;
  }
  for (int32_t i = 0; i < d->PanelCount(); ++i) {
    const TZRCellRect &r = d->Panel(i)->DisplayRect();
    CALLFUZZ_RULE(r.Left >= -1 && r.Top >= -1 && r.Right <= control.width() + 1 &&
                      r.Bottom <= control.height() + 1 && r.Left <= r.Right && r.Top <= r.Bottom,
                  std::string(AWhen) + ": a panel lies inside the video control (panel " + std::to_string(i) +
                      " at " + std::to_string(r.Left) + ", " + std::to_string(r.Top) + " to " + std::to_string(r.Right) +
                      ", " + std::to_string(r.Bottom) + "; the control " + std::to_string(control.width()) + " x " +
                      std::to_string(control.height()) + ")");
  }
}

// Once the players have their outcomes and have settled, nothing is left pending.
void CheckSettled(const char *AWhen) {
  TZRVideoDisplay *d = W->Display.get();
  if (!d) return;
  for (auto &p : W->Pool.Players)
    if (p->Held || p->Settles) return;
  CALLFUZZ_RULE(!d->Loading(), std::string(AWhen) + ": with every outcome in, the display is not loading");
  CALLFUZZ_RULE(!d->StartPending(), std::string(AWhen) + ": with every picture come, no play waits");
}

std::vector<TFake *> Loaded() {
  std::vector<TFake *> r;
  TZRVideoDisplay *d = W->Display.get();
  if (!d || d->Loading()) return r;
  for (int32_t i = 0; i < d->PanelCount(); ++i)
    if (auto *p = static_cast<TFake *>(d->Panel(i)->Player());
        p && p->State != TZRPlayerGraphState::Uninitialised && p->State != TZRPlayerGraphState::Loading)
      r.push_back(p);
  return r;
}

// ---- The calls --------------------------------------------------------------------------------------------

const QPointingDevice *Mouse() {
  static const QPointingDevice *mouse =
      new QPointingDevice("fuzz mouse", 1, QInputDevice::DeviceType::Mouse,
                          QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position, 1, 3);
  return mouse;
}

// The user's mouse on a panel's surface: presses, drags, releases, double clicks (which switch full size,
// whose handler may end the display from inside the surface's own event) and wheel turns.
void MouseOnSurface() {
  TZRVideoDisplay *d = W->Display.get();
  if (!d || d->PanelCount() == 0) return;
  TZRScreenPanel *surface = d->Panel(In->Pick(d->PanelCount()))->Surface();
  const QPointF at(In->IntIn(-5, 300), In->IntIn(-5, 300));
  const QPointF global = surface->mapToGlobal(at);
  static const QEvent::Type kTypes[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseMove, QEvent::MouseButtonDblClick};
  const int what = In->Pick(5);
  TTrail::Note("mouse " + std::to_string(what) + " on a surface");
  QPointer<TZRScreenPanel> alive(surface);
  if (what == 4) {
    QWheelEvent e(at, global, QPoint(), QPoint(0, In->Bool() ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized, Mouse());
    QApplication::sendEvent(surface, &e);
  } else {
    const Qt::MouseButton button = In->Chance(4) ? Qt::RightButton : Qt::LeftButton;
    const QEvent::Type type = kTypes[what];
    QMouseEvent e(type, at, global, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                  Qt::NoModifier, Mouse());
    QApplication::sendEvent(surface, &e);
  }
}

// The camera selection as the user works it (its tree ticked and unticked by boxes and double clicks, never
// past the maximum, never below one, never a camera whose file is missing), and the busy box of a load.
void Dialogs() {
  static const char *const kFiles[] = {"cam1_0101.avi", "cam2.avi", "cam3_x_y.avi", "cam4.avi", "cam5.avi",
                                       "_x.avi",        ""};
  std::vector<std::string> files, selected, missing;
  const int n = In->Pick(7);
  for (int i = 0; i < n; ++i) {
    const std::string f = In->PickOf(kFiles);
    files.push_back(f);
    if (In->Chance(4)) missing.push_back(f);
    if (In->Chance(3)) selected.push_back(f);
  }
  for (const std::string &f : files) {
    const std::string name = CameraNameOfFile(f);
    CALLFUZZ_RULE(name == f.substr(0, f.find('_')),
                  "a camera's name is its file's name up to the first \"_\"");
  }
  const int32_t max = In->Chance(8) ? In->IntIn(-1, 0) : 1 + In->Pick(4);
  TTrail::Note("camera selection of " + std::to_string(n) + ", at most " + std::to_string(max));
  std::unique_ptr<TZRSelectCamerasDialog> dlg;
  try {
    dlg = std::make_unique<TZRSelectCamerasDialog>(files, selected, max, missing);
  } catch (const std::invalid_argument &) {
    CALLFUZZ_RULE(max < 1, "a selection is refused only for a maximum below one");
    return;
  }
  CALLFUZZ_RULE(max >= 1, "a maximum below one is refused");
  QTreeWidget *tree = dlg->CamerasVST();
  CALLFUZZ_RULE(tree->topLevelItemCount() == n && dlg->SelectButton() && dlg->CancelButton(),
                "the selection lists every camera, with its two buttons");
  auto isMissing = [&](const std::string &f) {
    return std::find(missing.begin(), missing.end(), f) != missing.end();
  };
  bool any = false;
  for (const std::string &f : files)
    any = any || !isMissing(f);
  const int32_t first = dlg->CheckedCount();
  CALLFUZZ_RULE(first <= max && (first >= 1) == any,
                "the selection starts with one to the maximum ticked, where any can be");
  for (int step = 0; step < 8 && n > 0; ++step) {
    QTreeWidgetItem *item = tree->topLevelItem(In->Pick(n));
    const int32_t before = dlg->CheckedCount();
    if (In->Bool()) {
      emit tree->itemDoubleClicked(item, 0);
    } else if (item->flags() & Qt::ItemIsUserCheckable) {
      item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    const int32_t after = dlg->CheckedCount();
    CALLFUZZ_RULE(after <= max && (before < 1 || after >= 1),
                  "a tick never passes the maximum nor unticks the last");
    const std::vector<std::string> checked = dlg->CheckedFiles();
    CALLFUZZ_RULE(int32_t(checked.size()) == after, "the files ticked are as many as the ticks");
    for (const std::string &f : checked)
      CALLFUZZ_RULE(std::find(files.begin(), files.end(), f) != files.end() && !isMissing(f),
                    "a ticked camera is one of the list whose file is there");
  }
  dlg.reset();
  // Shown modally, the selection answers what the user pressed: "Select" gives the ticked files, "Cancel"
  // leaves the list as it was. The press is queued before the dialog's own loop runs, as the window system
  // queues it.
  if (max >= 1) {
    const bool select = In->Bool();
    std::vector<std::string> list = files;
    QTimer::singleShot(0, [select] {
      if (auto *d = dynamic_cast<TZRSelectCamerasDialog *>(QApplication::activeModalWidget()))
        (select ? d->SelectButton() : d->CancelButton())->click();
    });
    TTrail::Note(std::string("camera selection shown, ") + (select ? "select" : "cancel"));
    const bool chosen = TZRSelectCamerasDialog::Execute(list, selected, max, missing);
    CALLFUZZ_RULE(chosen == select, "the selection answers the button pressed");
    if (!chosen)
      CALLFUZZ_RULE(list == files, "a cancelled selection leaves the list");
    else
      CALLFUZZ_RULE(int32_t(list.size()) <= max && (list.empty() != any),
                    "a selection gives one to the maximum cameras");
  }
  // The busy box: one at a time, its texts changed by a second show, not closed by Escape, gone once hidden.
  const std::string caption = In->Text(12), text = In->Text(24);
  TTrail::Note("busy box");
  ShowWorkingForm(caption, text);
  TZRWorkingForm *box = WorkingForm();
  CALLFUZZ_RULE(box && box->isVisible(), "a busy box shows");
  const std::string text2 = In->Text(24);
  ShowWorkingForm(caption, text2);
  CALLFUZZ_RULE(WorkingForm() == box && box->WorkLabel->text() == QString::fromStdString(text2),
                "a second busy box is the first with the new text");
  box->reject();
  CALLFUZZ_RULE(WorkingForm() == box && box->isVisible(),
                "Escape leaves the busy box of a load that goes on");
  const QPoint at = box->pos();
  CentreOnMainForm(box);
  CALLFUZZ_RULE(box->pos() == at, "without a main window shown nothing is centred");
  HideWorkingForm();
  CALLFUZZ_RULE(WorkingForm() == nullptr, "a hidden busy box is gone");
}

// The layout picker: opened and closed, a button chosen, its fade run to the end, its glyphs drawn.
void PickerCall() {
  TZRLayoutsForm &f = *W->Picker;
  switch (In->Pick(5)) {
  case 0: {
    const int32_t count = W->Display && In->Bool() ? W->Display->CurrentCameraCount() : In->IntIn(0, 5);
    const TZRLayoutArray &a = PredefinedLayouts(count);
    const bool was = f.isVisible();
    if (!was) W->Shown = a;
    TTrail::Note("picker shows the layouts of " + std::to_string(count));
    f.DoShowLayouts(In->IntIn(-100, 1000), In->IntIn(-100, 800), a);
    if (was) {
      CALLFUZZ_RULE(!f.isVisible() && f.Buttons().empty(), "the picker shown closes");
    } else {
      CALLFUZZ_RULE(f.isVisible() && f.Buttons().size() == a.size(), "the picker shows a button a layout");
      int down = 0;
      for (size_t i = 0; i < f.Buttons().size(); ++i)
        if (f.Buttons()[i]->isChecked()) {
          ++down;
          CALLFUZZ_RULE(int32_t(i) == f.LayoutSetted(), "the button down is the layout chosen last");
        }
      CALLFUZZ_RULE(down <= 1, "at most one layout button is down");
    }
    break;
  }
  case 1: {
    // The buttons' layouts are those the picker was last opened with.
    const int32_t n = int32_t(W->Shown.size());
    const int32_t tag = In->Chance(4) ? In->Int() : (n > 0 ? In->Pick(n) : 0);
    const TZRLayout *want = tag >= 0 && tag < n ? W->Shown[size_t(tag)] : nullptr;
    W->Chosen = nullptr;
    TTrail::Note("picker button " + std::to_string(tag));
    f.LayoutButtonClick(tag);
    CALLFUZZ_RULE(!f.isVisible() && f.LayoutSetted() == tag,
                  "a chosen button closes the picker and is the choice");
    CALLFUZZ_RULE(W->Chosen == want, "the chosen layout goes to the display, and no button chooses none");
    break;
  }
  case 2: {
    TTrail::Note("picker fades");
    int32_t before = f.Alpha();
    for (int i = 0; i < 64 && f.Alpha() < 255; ++i) {
      f.TimerTimer();
      CALLFUZZ_RULE(f.Alpha() > before && f.Alpha() <= 255, "a fade step raises the picker's opacity");
      before = f.Alpha();
    }
    CALLFUZZ_RULE(f.Alpha() == 255, "the picker's fade ends");
    break;
  }
  case 3: {
    const bool was = f.isVisible();
    TTrail::Note("picker quality");
    f.DoShowQuality(In->IntIn(-100, 1000), In->IntIn(-100, 800));
    CALLFUZZ_RULE(f.isVisible() == !was && f.Buttons().empty(),
                  "the quality panel opens, or closes the picker");
    if (!was)
      CALLFUZZ_RULE(f.Alpha() == 32 && f.size() == QSize(TZRLayoutsForm::GetQualityPanelDims().x(),
                                                         TZRLayoutsForm::GetQualityPanelDims().y()),
                    "the quality panel fades in at its size");
    break;
  }
  default: {
    const TZRLayoutArray &a = PredefinedLayouts(1 + In->Pick(4));
    if (a.empty()) break;
    const int32_t w = -2 + In->Pick(80), h = -2 + In->Pick(80);
    TTrail::Note("glyph " + std::to_string(w) + "x" + std::to_string(h));
    const QPixmap g = DrawLayoutGlyph(*a[size_t(In->Pick(int(a.size())))], w, h);
    CALLFUZZ_RULE(g.width() == std::max(1, w) && g.height() == std::max(1, h),
                  "a glyph has the size asked, at least a pixel");
    break;
  }
  }
}

void Call() {
  TZRVideoDisplay *d = W->Display.get();
  if (!d) return MakeDisplay();
  switch (In->Pick(21)) {
  case 0: {
    const bool one = In->Chance(3);
    const std::string file = one ? Folder() + (In->Bool() ? "cam1.avi" : "missing.avi") : Descriptor();
    TTrail::Note(std::string("load ") + (one ? "a recording" : "a descriptor"));
    for (auto &p : W->Pool.Players) {
      p->Next.LoadHow = In->Pick(3);
      p->Next.SettleLater = In->Pick(3);
      p->Next.Fails = In->Chance(6);
      p->Next.Duration = In->Chance(4) ? In->IntIn(0, 100000) : 1000 * (1 + In->Pick(20));
      {
        // A player's rate is 0 before it knows one, else 0.5 to below 120.
        static const double kRates[] = {25, 0, 0.5, 119.9, 30, 7.5};
        p->Next.Fps = In->PickOf(kRates);
      }
      p->Next.Audio = In->Bool();
    }
    try {
      d->LoadFromZRData(file, [] {});
    } catch (const std::exception &) {
      // An unreadable descriptor raises; the display is as it was.
    }
    break;
  }
  case 1: {
    const int32_t count = In->IntIn(0, 5);
    const TZRLayoutArray &a = PredefinedLayouts(count);
    const TZRLayout *l = a.empty() || In->Chance(8) ? nullptr : a[size_t(In->Pick(int(a.size())))];
    TTrail::Note("set layout of " + std::to_string(count));
    W->Acts = 0;
    d->SetLayout(l);
    if (W->Acts == 0) CheckSizes("a new layout");
    break;
  }
  case 2: {
    const TZRLayoutArray &a = PredefinedLayouts(In->IntIn(1, 4));
    const TZRLayout *l = a.empty() ? nullptr : a[size_t(In->Pick(int(a.size())))];
    const TZRLayout *before = d->CurrentLayout();
    TTrail::Note("morph");
    d->MorfToLayout(l);
    if (W->Display && (!l || !before || l->ItemCount() != before->ItemCount()))
      CALLFUZZ_RULE(W->Display->CurrentLayout() == before, "a layout of another size morphs nothing");
    break;
  }
  case 3: {
    const int w = In->Chance(8) ? 0 : 1 + In->Pick(900), h = In->Chance(8) ? 0 : 1 + In->Pick(700);
    TTrail::Note("window " + std::to_string(w) + "x" + std::to_string(h));
    W->Window->resize(w, h);
    const bool panels = In->Bool();
    d->UpDateSize(panels);
    if (panels) CheckSizes("a resize");
    break;
  }
  case 4: {
    TZRVideoPanel *p = d->PanelCount() > 0 && !In->Chance(6) ? d->Panel(In->Pick(d->PanelCount())) : nullptr;
    TTrail::Note(std::string("full size switch of ") + (p ? std::to_string(p->Index()) : "nil"));
    const bool panels = In->Bool();
    // A switch that switches nothing (no panel of this display to show at full size) resizes nothing either: the
    // sizes stay as an earlier call without the panels' update left them.
    const bool switches = d->FullModePanel() || p;
    if (d->FullSwitchMode(p, panels) && panels && switches) CheckSizes("a switch to full size");
    break;
  }
  case 5: {
    const TPlayerState s = static_cast<TPlayerState>(In->Pick(3));
    TTrail::Note("state " + std::to_string(int(s)));
    const bool loading = d->Loading();
    d->SetState(s);
    // A stop goes to every panel at once (a play waits for pictures, a pause after a waiting play stays).
    if (W->Display && !loading && s == TPlayerState::psStop)
      for (int32_t i = 0; i < W->Display->PanelCount(); ++i)
        if (W->Display->Panel(i)->Player())
          CALLFUZZ_RULE(W->Display->Panel(i)->PlayerState() == s, "each panel keeps the state asked for");
    if (s == TPlayerState::psStop && W->Display)
      for (TFake *p : Loaded())
        CALLFUZZ_RULE(p->State == TZRPlayerGraphState::Stopped && p->Position == 0,
                      "a stop rewinds every camera");
    break;
  }
  case 6: {
    const double v = In->Chance(3) ? In->Float() : In->Byte() / 255.0;
    TTrail::Note("time in percent");
    d->SetTimeInPercent(v);
    break;
  }
  case 7: {
    const int32_t t = In->Chance(3) ? In->Int() : In->IntIn(0, 40000);
    TTrail::Note("time " + std::to_string(t));
    const std::vector<TFake *> loaded = Loaded();
    d->SetTime(t);
    if (W->Display)
      for (TFake *p : loaded)
        if (p->Duration > 0)
          CALLFUZZ_RULE(p->Position == CameraTimeMs(t, p->Duration),
                        "a seek puts each camera at the timeline's moment");
    break;
  }
  case 8: {
    const double r = In->Float();
    TTrail::Note("rate");
    std::vector<double> before;
    for (auto &p : W->Pool.Players)
      before.push_back(p->Rate);
    d->SetRate(r);
    if (!(r > 0) || !std::isfinite(r))
      for (size_t i = 0; i < before.size(); ++i)
        CALLFUZZ_RULE(W->Pool.Players[i]->Rate == before[i], "no rate changes nothing");
    break;
  }
  case 9: {
    const int32_t v = In->Int();
    TTrail::Note("volume");
    d->SetVolume(v);
    bool audio = false;
    for (int32_t i = 0; i < d->PanelCount(); ++i)
      if (auto *p = static_cast<TFake *>(d->Panel(i)->Player())) audio = audio || p->Audio;
    CALLFUZZ_RULE(d->HasAudioChannel() == audio, "audio is there when a panel's player has it");
    break;
  }
  case 10: {
    const int32_t n = In->Chance(3) ? In->Int() : In->IntIn(-2, 5);
    TTrail::Note("step " + std::to_string(n));
    std::vector<int32_t> before;
    for (auto &p : W->Pool.Players)
      before.push_back(p->Position);
    d->StepForward(n);
    if (n < 1)
      for (size_t i = 0; i < before.size(); ++i)
        CALLFUZZ_RULE(W->Pool.Players[i]->Position == before[i], "a step of no frames moves nothing");
    break;
  }
  case 11: {
    const int32_t j = In->Chance(3) ? In->Int() : In->IntIn(-5000, 5000);
    TTrail::Note("jump " + std::to_string(j));
    d->JumpTime(j, In->Bool());
    break;
  }
  case 12: {
    const TZRPointF at{double(In->IntIn(-20, 900)), double(In->IntIn(-20, 700))};
    static const int32_t kDeltas[] = {120, -120, 0};
    const int32_t delta = In->PickOf(kDeltas);
    bool handled = false;
    // The first panel shown under the mouse takes the turn: a turn up, or any once its zoom is on.
    TZRVideoPanel *target = nullptr;
    for (int32_t i = 0; i < d->PanelCount() && !target; ++i) {
      TZRVideoPanel *p = d->Panel(i);
      if (d->FullModePanel() && p != d->FullModePanel()) continue;
      if (p->DisplayRect().Contains(at)) target = p;
    }
    const bool zoomOn = target && target->Zoom().ZoomEnabled();
    TTrail::Note("wheel");
    d->OnMouseWheel(delta, at, handled);
    CALLFUZZ_RULE(handled == (target && (zoomOn || delta > 0)),
                  "a wheel turn is handled by the panel shown under it, once it zooms or turning up");
    if (handled) {
      CALLFUZZ_RULE(target->Zoom().ZoomEnabled(), "a handled turn leaves the panel zooming");
      if (d->ZoomOverlay())
        CALLFUZZ_RULE(d->ZoomOverlay()->SourcePanel() == target->Surface(),
                      "the zoom overlay covers the panel turned");
    }
    break;
  }
  case 13:
    TTrail::Note("captions and filters");
    d->UpdateCaptions();
    if (W->Display) (void)W->Display->GetFilterLists();
    break;
  case 14: {
    // A player hands a picture to its sink: the surface of the panel holding it takes it.
    TFake *p = W->Pool.Players[size_t(In->Pick(kPlayers))].get();
    TTrail::Note("picture of player " + std::to_string(p->Instance));
    const TZRPlayerFrame *f = p->Deliver();
    if (f) ++W->Delivered;
    if (f && W->Display)
      for (int32_t i = 0; i < W->Display->PanelCount(); ++i)
        if (W->Display->Panel(i)->Player() == p)
          CALLFUZZ_RULE(W->Display->Panel(i)->Surface()->Frame() == f && !p->Pending,
                        "the panel's surface takes its player's picture");
    break;
  }
  case 15: {
    TFake *p = W->Pool.Players[size_t(In->Pick(kPlayers))].get();
    TTrail::Note("outcome and settling of player " + std::to_string(p->Instance));
    p->Finish();
    if (W->Display) p->Settle();
    break;
  }
  case 16:
    TTrail::Note("player settled");
    d->PlayerSettled();
    break;
  case 17:
    if (d->PanelCount() > 0) {
      TZRVideoPanel *p = d->Panel(In->Pick(d->PanelCount()));
      TTrail::Note("panel calls");
      (void)p->GetImagePointByMouse({double(In->IntIn(0, 900)), double(In->IntIn(0, 700))});
      (void)p->IsSelected(QPoint(In->IntIn(-10, 2000), In->IntIn(-10, 2000)));
      (void)p->InstanceIndex();
      (void)p->URL();
      (void)p->CaptionLabel();
      p->UpdateCaption();
      // A panel seeks its own player to a share of its own recording.
      if (auto *player = static_cast<TFake *>(p->Player()); player && !d->Loading()) {
        const double share = In->Chance(4) ? In->Float() : In->Byte() / 255.0;
        p->SetTimeInPercent(share);
        if (player->Duration > 0)
          CALLFUZZ_RULE(player->Position ==
                            std::clamp(FractionToMs(share, player->Duration), 0, player->Duration - 1),
                        "a panel seeks to its share of its recording");
      }
      TZRScreenPanel *surface = p->Surface();
      CALLFUZZ_RULE(!surface->Dispatching(), "no handler of a surface runs between its events");
      const float aspect = In->Bool() ? float(In->Float()) : 4.0f / 3.0f;
      surface->SetAspectRatio(aspect);
      CALLFUZZ_RULE(surface->AspectRatio() == aspect || std::isnan(aspect),
                    "a surface keeps the aspect it is given");
      surface->SetSizeMoveQuietMs(In->IntIn(0, 500));
      CALLFUZZ_RULE(surface->LastFrame().isNull() ||
                        (surface->LastFrame().width() == 4 && surface->LastFrame().height() == 3),
                    "a surface shows a picture it was given");
      CALLFUZZ_RULE(surface->FramesShown() <= W->Delivered, "a surface shows no more pictures than came");
    }
    break;
  case 19:
    MouseOnSurface();
    break;
  case 18:
    switch (In->Pick(3)) {
    case 0:
      TTrail::Note("events");
      Pump();
      break;
    case 1:
      PickerCall();
      break;
    default:
      Dialogs();
      break;
    }
    break;
  case 20:
    if (In->Chance(4)) {
      EndDisplay();
    } else {
      TTrail::Note("queries");
      (void)d->TimelinePlayer();
      const int32_t at = d->TimelinePosition();
      int32_t longest = 0;
      for (TFake *p : Loaded())
        longest = std::max(longest, p->Duration);
      if (!Loaded().empty())
        CALLFUZZ_RULE(at >= 0 && at <= std::max(longest, 0),
                      "the timeline lies within the longest recording");
      (void)d->HasStepControl();
      (void)d->SelectedFileList();
      (void)d->OriginalFileList();
      (void)d->StartTime();
      (void)d->EndTime();
      (void)d->ZoomOverlay();
      (void)d->VideoWinControl();
      (void)d->Services();
      (void)d->PlayerState();
      // A pool that tries no recordings answers so: nothing to try, nothing unreadable, no try's answer ever.
      IZRPlayerPool &pool = W->Pool;
      bool answered = false;
      pool.TryRecording(Folder() + "cam1.avi", [&answered](bool) { answered = true; });
      pool.CancelTry();
      Pump();
      CALLFUZZ_RULE(!pool.CanTryRecordings() && pool.UnreadableRecording(Folder() + "cam1.avi").empty() &&
                        !answered && !pool.TakeTriedPlayer(Folder() + "cam1.avi"),
                    "a pool without tries tries nothing");
    }
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  App();
  static bool once = [] {
    std::filesystem::create_directories(Folder());
    // The folder goes with the program.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Folder(), ec);
    });
    for (const char *name : {"cam1.avi", "cam2.avi", "cam3.avi", "cam4.avi"})
      std::ofstream(Folder() + name) << "x";
    // Boxes answer at once, as a user who reads them.
    SetMessageDlgSink([](const std::string &, TMsgDlgType, TMsgDlgButtons) { return mrOk; });
    return true;
  }();
  (void)once;
  TTrail::Clear();
  ResetBudget();
  TChoices in(AData, ASize);
  In = &in;
  CreatePredefinedLayouts();
  TWorld world;
  W = &world;
  for (int i = 0; i < kPlayers; ++i)
    world.Pool.Players.push_back(std::make_unique<TFake>(i == 3 ? -1 : i));
  world.Window = std::make_unique<QWidget>();
  world.Window->resize(640, 480);
  world.Control = new QWidget(world.Window.get());
  MakeDisplay();
  world.Picker = std::make_unique<TZRLayoutsForm>();
  world.Picker->SetOpener(world.Control);
  world.Picker->OnLayoutChosen = [](const TZRLayout *ALayout) {
    W->Chosen = ALayout;
    if (W->Display) W->Display->MorfToLayout(ALayout);
  };
  world.Picker->OnScaleChosen = [](int32_t AScale) { W->Scale = AScale; };
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    TTrail::Note("");
    Call();
    Pump();
    CheckDisplay("after a call");
    CheckSettled("after a call");
  }
  world.Picker.reset();
  world.Display.reset();
  // Gone, the display leaves no sink and no settled handler with any player.
  for (auto &p : world.Pool.Players) {
    CALLFUZZ_RULE(p->Sink == nullptr, "a display that went leaves no player sending pictures to it");
    CALLFUZZ_RULE(!p->OnSettled, "a display that went leaves no player telling it of settling");
  }
  Pump();
  world.Window.reset();
  W = nullptr;
  return 0;
}
