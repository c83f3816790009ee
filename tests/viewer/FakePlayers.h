// What the viewer's widget suites share: the application object, a fixture base, and a player and a pool that keep a position,
// a frame rate and a codec instance instead of playing anything.
#pragma once
#include <gtest/gtest.h>
#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Input as the user gives it, from a mouse and a keyboard of the test's own that live to the end of the process:
// Qt's lazily made primary devices are freed with the application, which a test program's static application
// does too late.
inline void SendMouse(QWidget *AWidget, QEvent::Type AType) {
  static const QPointingDevice *mouse =
      new QPointingDevice("test mouse", 1, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
                          QInputDevice::Capability::Position, 1, 3);
  QMouseEvent e(AType, QPointF(2, 2), AWidget->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                Qt::NoModifier, mouse);
  QApplication::sendEvent(AWidget, &e);
}
inline void SendKey(QWidget *AWidget, int AKey) {
  static const QInputDevice *keyboard =
      new QInputDevice("test keyboard", 2, QInputDevice::DeviceType::Keyboard);
  QKeyEvent e(QEvent::KeyPress, AKey, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard);
  QApplication::sendEvent(AWidget, &e);
}

// A player that keeps a position and a frame rate; pictures are plain colours.
class TFakePlayer final : public IZRAviPlayer {
public:
  TFakePlayer(double AFps, int32_t AInstance) : Fps(AFps), Instance(AInstance) {}
  // Loaded, a player holds its first picture, paused. One that cannot open its recording holds nothing and,
  // as a real one does after its box, calls its completion event (the pool's stop event) at once or, in the
  // manner of a load that ends later, when the test calls FailNow.
  bool Load(const std::string &AFileName, IZRFrameSink *ASink) override {
    Loaded = AFileName;
    Sink = ASink;
    State = Fails ? TZRPlayerGraphState::Uninitialised : TZRPlayerGraphState::Paused;
    if (!Fails || FailsLater) return true;
    FailNow();
    return false;
  }
  void FailNow() {
    State = TZRPlayerGraphState::Uninitialised;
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
    if (State == TZRPlayerGraphState::Uninitialised) return;
    State = TZRPlayerGraphState::Stopped;
    Position = 0;
  }
  void Pause() override {
    Note("pause");
    if (State == TZRPlayerGraphState::Uninitialised) return;
    State = State == TZRPlayerGraphState::Playing ? TZRPlayerGraphState::Paused : TZRPlayerGraphState::Playing;
  }
  void Reset() override { State = TZRPlayerGraphState::Uninitialised; }
  TZRPlayerGraphState GetState() const override { return State; }
  int32_t GetPosition() override { return Position; }
  int32_t GetDuration() override { return Duration; }
  void SetPosition(int32_t APos) override {
    Note("seek");
    Position = APos;
  }
  bool HasStepControl() const override { return false; }
  void StepForward(int32_t) override {}
  double SetRate(double ARate) override {
    Note("rate");
    return Rate = std::min(ARate, MaxRate);
  }
  double GetRate() override { return Rate; }
  bool HasAudioControl() const override { return false; }
  void SetVolume(int32_t) override {}
  bool HasAudioStreamSelector() const override { return false; }
  std::vector<TZRAudioStreamInfo> GetAudioStreams() override { return {}; }
  int32_t SelectedAudioStream() const override { return -1; }
  void SelectAudioStream(int32_t) override {}
  bool IsQVDCodec() const override { return Instance >= 0; }
  int32_t CodecInstanceIndex() const override { return Instance; }
  double GetFPS() override { return Fps; }
  std::string GetFilterList() const override { return "[0]: fake\r\n"; }
  TZRPlayerStats GetStats() override { return Stats; }

  double Fps;
  int32_t Instance;
  std::string Loaded;
  IZRFrameSink *Sink = nullptr;
  TZRPlayerFramePtr Pending;
  TZRPlayerGraphState State = TZRPlayerGraphState::Uninitialised;
  int32_t Position = 1000, Duration = 0;
  double Rate = 1, MaxRate = 16;
  TZRPlayerStats Stats;
  bool Fails = false, FailsLater = false;
  TZRPlayerNotify OnComplete;
  // When set, the transport calls in order, each as "<call> <instance>".
  std::vector<std::string> *Calls = nullptr;
  void Note(const char *ACall) {
    if (Calls) Calls->push_back(std::string(ACall) + " " + std::to_string(Instance));
  }
};

class TFakePool final : public IZRPlayerPool {
public:
  std::vector<std::unique_ptr<TFakePlayer>> Players;
  int32_t Next = 0;
  IZRAviPlayer *GetPlayer() override {
    return Next < static_cast<int32_t>(Players.size()) ? Players[static_cast<size_t>(Next++)].get() : nullptr;
  }
  void Reset() override {
    for (int32_t i = 0; i < Next; ++i) Players[static_cast<size_t>(i)]->Reset();
    Next = 0;
  }
  int32_t PlayerCount() const override { return Next; }
};

} // namespace viewer_test
