// What the viewer's widget suites share: the application object, a fixture base, and a player and a pool that keep a position,
// a frame rate and a codec instance instead of playing anything.
#pragma once
#include <gtest/gtest.h>
#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <new>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "viewer/ZRMediaPlayer.h"
#include "viewer/ZRPlayerIntf.h"
#include "viewer/ZRPredefinedLayouts.h"

namespace viewer_test {

// The application lives to the end of the process and is never destroyed: destroyed at exit, after the objects
// Qt made for it on the way (input devices among them), it would free those a second time.
inline QApplication &App() {
  static int argc = 1;
  static char name[] = "viewer_test";
  static char *argv[] = {name, nullptr};
  static QApplication *app = new QApplication(argc, argv);
  return *app;
}

// The base of the suites that build the main form's widgets: the application, and the predefined layouts made
// for the suite and freed after it.
class TWidgetSuite : public testing::Test {
protected:
  static void SetUpTestSuite() {
    App();
    CreatePredefinedLayouts();
  }
  static void TearDownTestSuite() { FreePredefinedLayouts(); }
};

// Runs the GUI's events until ADone holds; false once ABound has passed (far above what a working viewer needs,
// so only a broken one meets it).
inline bool PumpUntil(const std::function<bool()> &ADone, std::chrono::seconds ABound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + ABound;
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Input as the user gives it, from a mouse and a keyboard of the test's own that live to the end of the process:
// Qt's lazily made primary devices are freed with the application, which a test program's static application
// does too late.
inline const QPointingDevice *TestMouse() {
  static const QPointingDevice *mouse =
      new QPointingDevice("test mouse", 1, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
                          QInputDevice::Capability::Position, 1, 3);
  return mouse;
}
inline void SendMouse(QWidget *AWidget, QEvent::Type AType, QPointF AAt = QPointF(2, 2),
                      Qt::MouseButton AButton = Qt::LeftButton) {
  QMouseEvent e(AType, AAt, AWidget->mapToGlobal(AAt), AButton, AButton, Qt::NoModifier, TestMouse());
  QApplication::sendEvent(AWidget, &e);
}
// One notch of the wheel (up for ADelta > 0) at AAt.
inline void SendWheel(QWidget *AWidget, int ADelta, QPointF AAt = QPointF(2, 2)) {
  QWheelEvent e(AAt, AWidget->mapToGlobal(AAt), QPoint(), QPoint(0, ADelta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized, TestMouse());
  QApplication::sendEvent(AWidget, &e);
}
inline const QInputDevice *TestKeyboard() {
  static const QInputDevice *keyboard =
      new QInputDevice("test keyboard", 2, QInputDevice::DeviceType::Keyboard);
  return keyboard;
}
inline void SendKey(QWidget *AWidget, int AKey) {
  QKeyEvent e(QEvent::KeyPress, AKey, Qt::NoModifier, 0, 0, 0, QString(), false, 1, TestKeyboard());
  QApplication::sendEvent(AWidget, &e);
}
// The same, queued: the events come when the event loop next runs, as the window system's do, in the order
// posted.
inline void PostKey(QWidget *AWidget, int AKey) {
  QApplication::postEvent(AWidget, new QKeyEvent(QEvent::KeyPress, AKey, Qt::NoModifier, 0, 0, 0, QString(), false,
                                                 1, TestKeyboard()));
}
inline void PostClick(QWidget *AWidget, QPointF AAt = QPointF(2, 2)) {
  const QPointF global = AWidget->mapToGlobal(AAt);
  QApplication::postEvent(AWidget, new QMouseEvent(QEvent::MouseButtonPress, AAt, global, Qt::LeftButton,
                                                   Qt::LeftButton, Qt::NoModifier, TestMouse()));
  QApplication::postEvent(AWidget, new QMouseEvent(QEvent::MouseButtonRelease, AAt, global, Qt::LeftButton,
                                                   Qt::NoButton, Qt::NoModifier, TestMouse()));
}

// A player that keeps a position and a frame rate; pictures are plain colours. A load has its outcome at
// once, or, with HoldLoads, when the test calls FinishLoad. Loaded, a player holds its first picture, paused.
// One that cannot open its recording (Fails) holds nothing and, as a real one does after its box, calls its
// completion event (the pool's stop event) before its outcome; with FailsLater its load succeeds and it fails
// in the manner of a player that fails afterwards, when the test calls FailNow. With a FailureBox it tells its
// failure in that message box first, as a real one does. Seeks and steps settle at once.
class TFakePlayer final : public IZRAviPlayer {
public:
  TFakePlayer(double AFps, int32_t AInstance) : Fps(AFps), Instance(AInstance) {}
  void Load(const std::string &AFileName, IZRFrameSink *ASink, TZRLoadDone AOnDone) override {
    // A load that runs out of memory raises before it changes anything, as a real player's does.
    if (LoadRaises) throw std::bad_alloc();
    ++Loads;
    Loaded = AFileName;
    Sink = ASink;
    State = TZRPlayerGraphState::Loading;
    Held = false; // the damage met was the last load's
    DamageAt = -1;
    HeldLoad = std::move(AOnDone);
    if (!HoldLoads) FinishLoad(!Fails || FailsLater);
  }
  // The held load's outcome; false without one.
  bool FinishLoad(bool ALoaded) {
    TZRLoadDone done = std::exchange(HeldLoad, nullptr);
    if (!done) return false;
    State = ALoaded ? TZRPlayerGraphState::Paused : TZRPlayerGraphState::Uninitialised;
    if (!ALoaded) Told();
    done(ALoaded);
    return true;
  }
  void FailNow() {
    State = TZRPlayerGraphState::Uninitialised;
    Told();
  }
  // The failure's box, then the completion event.
  void Told() {
    if (!FailureBox.empty()) MessageDlg(FailureBox, mtError, MsgDlgButton(mbOK));
    if (OnComplete) OnComplete(*this);
  }
  void SetFrameSink(IZRFrameSink *ASink) override { Sink = ASink; }
  TZRPlayerFramePtr TakeFrame() override { return std::exchange(Pending, nullptr); }
  // Without a recording a player does nothing.
  void Start() override {
    Note("start");
    if (State != TZRPlayerGraphState::Uninitialised) State = TZRPlayerGraphState::Playing;
  }
  void Stop() override {
    Hook("stop");
    if (State == TZRPlayerGraphState::Uninitialised) return;
    State = TZRPlayerGraphState::Stopped;
    Position = 0;
    Held = false;
  }
  void Pause() override {
    Note("pause");
    if (State == TZRPlayerGraphState::Uninitialised) return;
    State = State == TZRPlayerGraphState::Playing ? TZRPlayerGraphState::Paused : TZRPlayerGraphState::Playing;
  }
  void Reset() override {
    State = TZRPlayerGraphState::Uninitialised;
    HeldLoad = nullptr;
  }
  TZRPlayerGraphState GetState() const override { return State; }
  int32_t GetPosition() override { return Position; }
  int32_t GetDuration() override { return Duration; }
  bool HeldAtDamage() const override { return Held; }
  void SetPosition(int32_t APos) override {
    Note("seek");
    // With damage at DamageAt, a place at or past it holds the camera there, and one before it plays it again.
    Held = DamageAt >= 0 && APos >= DamageAt;
    Position = Held ? DamageAt : APos;
    Unsettled = SettlesLater;
    // A stopped player ends paused on the new place.
    if (State == TZRPlayerGraphState::Stopped) State = TZRPlayerGraphState::Paused;
  }
  bool HasStepControl() const override { return StepControl; }
  void StepForward(int32_t AFrameCount) override {
    Note("step");
    // As far as the last picture.
    const int64_t to = Position + static_cast<int64_t>(double(AFrameCount) * 1000 / Fps);
    Position = static_cast<int32_t>(std::clamp<int64_t>(to, 0, Duration > 0 ? Duration - 1 : INT32_MAX));
  }
  // With SettlesLater a seek or a step leaves the player settling until the test calls Settle.
  bool Settling() const override { return Unsettled; }
  void SetOnSettled(std::function<void()> AOnSettled) override { OnSettled = std::move(AOnSettled); }
  void Settle() {
    Unsettled = false;
    if (const std::function<void()> settled = OnSettled) settled();
  }
  void Cue() override {}
  double SetRate(double ARate) override {
    Note("rate");
    return Rate = std::min(ARate, MaxRate);
  }
  double GetRate() override { return Rate; }
  bool HasAudioControl() const override { return false; }
  void SetVolume(int32_t) override {}
  // A selector exists when the recording has audio streams to choose from.
  bool HasAudioStreamSelector() const override { return !AudioStreams.empty(); }
  std::vector<TZRAudioStreamInfo> GetAudioStreams() override { return AudioStreams; }
  int32_t SelectedAudioStream() const override { return SelectedAudio; }
  void SelectAudioStream(int32_t AIndex) override {
    for (const TZRAudioStreamInfo &s : AudioStreams)
      if (s.Index == AIndex) SelectedAudio = AIndex;
  }
  bool IsQVDCodec() const override { return Instance >= 0; }
  int32_t CodecInstanceIndex() const override { return Instance; }
  double GetFPS() override { return Fps; }
  std::string GetFilterList() const override { return "[0]: fake\r\n"; }
  TZRPlayerStats GetStats() override { return Stats; }

  double Fps;
  int32_t Instance;
  std::string Loaded;
  int32_t Loads = 0; // how many loads it was given
  bool HoldLoads = false;
  TZRLoadDone HeldLoad;
  IZRFrameSink *Sink = nullptr;
  TZRPlayerFramePtr Pending;
  TZRPlayerGraphState State = TZRPlayerGraphState::Uninitialised;
  int32_t Position = 1000, Duration = 0;
  bool Held = false;     // stopped at damage it cannot play past
  int32_t DamageAt = -1; // where that damage is; -1: none, so a seek lets a held camera go
  double Rate = 1, MaxRate = 16;
  TZRPlayerStats Stats;
  std::vector<TZRAudioStreamInfo> AudioStreams;
  int32_t SelectedAudio = -1;
  bool Fails = false, FailsLater = false;
  bool LoadRaises = false; // its Load raises std::bad_alloc
  std::string FailureBox;
  bool StepControl = false;
  bool SettlesLater = false, Unsettled = false;
  std::function<void()> OnSettled;
  TZRPlayerNotify OnComplete;
  // When set, the transport calls in order, each as "<call> <instance>".
  std::vector<std::string> *Calls = nullptr;
  void Note(const char *ACall) {
    if (Calls) Calls->push_back(std::string(ACall) + " " + std::to_string(Instance));
    Hook(ACall);
  }
  // When set, runs once, inside the next transport call (after it is noted), before the call does its work.
  std::function<void(const char *)> OnCall;
  void Hook(const char *ACall) {
    if (const std::function<void(const char *)> call = std::exchange(OnCall, nullptr)) call(ACall);
  }
};

// With a Spare, the pool tries recordings on it (its HoldLoads, Fails and FailureBox as for any load) and hands it
// out for the recording it tried, in place of the next player, which becomes the Spare.
class TFakePool final : public IZRPlayerPool {
public:
  std::vector<std::unique_ptr<TFakePlayer>> Players;
  int32_t Next = 0;
  std::unique_ptr<TFakePlayer> Spare;
  int32_t Tries = 0;  // recordings tried
  std::string Tried;  // the recording the Spare holds after a try that showed its picture
  bool CanTryRecordings() const override { return Spare != nullptr; }
  void TryRecording(const std::string &AFileName, std::function<void(bool)> AOnDone) override {
    ++Tries;
    Tried.clear();
    Spare->Reset();
    Spare->Load(AFileName, nullptr, [this, AFileName, done = std::move(AOnDone)](bool ALoaded) {
      if (ALoaded) Tried = AFileName;
      done(ALoaded);
    });
  }
  void CancelTry() override {
    Tried.clear();
    if (Spare) Spare->Reset();
  }
  IZRAviPlayer *TakeTriedPlayer(const std::string &AFileName) override {
    if (!Spare || Tried.empty() || Tried != AFileName || Spare->State == TZRPlayerGraphState::Uninitialised ||
        Next >= static_cast<int32_t>(Players.size()))
      return nullptr;
    Tried.clear();
    std::unique_ptr<TFakePlayer> &slot = Players[static_cast<size_t>(Next)];
    std::swap(slot->OnComplete, Spare->OnComplete);
    std::swap(slot, Spare);
    return Players[static_cast<size_t>(Next++)].get();
  }
  IZRAviPlayer *GetPlayer() override {
    return Next < static_cast<int32_t>(Players.size()) ? Players[static_cast<size_t>(Next++)].get() : nullptr;
  }
  void Reset() override {
    for (int32_t i = 0; i < Next; ++i) Players[static_cast<size_t>(i)]->Reset();
    Next = 0;
  }
  int32_t PlayerCount() const override { return Next; }
};

// A pool of four fake players at 25 frames a second, each reporting its end to the OnVideoStopped of AConfig
// (a fixture's member, read when the player ends); APool is set to the pool.
inline std::unique_ptr<TFakePool> FourFakePlayers(TZRPlayerPoolConfig &AConfig, TFakePool *&APool) {
  auto pool = std::make_unique<TFakePool>();
  for (int i = 0; i < 4; ++i) {
    pool->Players.push_back(std::make_unique<TFakePlayer>(25.0, i));
    pool->Players.back()->OnComplete = [&AConfig](IZRAviPlayer &APlayer) { AConfig.OnVideoStopped(APlayer); };
  }
  APool = pool.get();
  return pool;
}

} // namespace viewer_test
