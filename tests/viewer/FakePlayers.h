// What the viewer's widget suites share: the application object, a fixture base, and a player and a pool that keep a position,
// a frame rate and a codec instance instead of playing anything.
#pragma once
#include <gtest/gtest.h>
#include <QApplication>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewer/ZRPlayerIntf.h"
#include "viewer/ZRPredefinedLayouts.h"

namespace viewer_test {

inline QApplication &App() {
  static int argc = 1;
  static char name[] = "viewer_test";
  static char *argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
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

// A player that keeps a position and a frame rate; pictures are plain colours. A load has its outcome at
// once, or, with HoldLoads, when the test calls FinishLoad.
class TFakePlayer final : public IZRAviPlayer {
public:
  TFakePlayer(double AFps, int32_t AInstance) : Fps(AFps), Instance(AInstance) {}
  void Load(const std::string &AFileName, IZRFrameSink *ASink, TZRLoadDone AOnDone) override {
    Loaded = AFileName;
    Sink = ASink;
    State = TZRPlayerGraphState::Loading;
    HeldLoad = std::move(AOnDone);
    if (!HoldLoads) FinishLoad(true);
  }
  // The held load's outcome; false without one.
  bool FinishLoad(bool ALoaded) {
    TZRLoadDone done = std::exchange(HeldLoad, nullptr);
    if (!done) return false;
    State = ALoaded ? TZRPlayerGraphState::Paused : TZRPlayerGraphState::Uninitialised;
    done(ALoaded);
    return true;
  }
  void SetFrameSink(IZRFrameSink *ASink) override { Sink = ASink; }
  TZRPlayerFramePtr TakeFrame() override { return std::exchange(Pending, nullptr); }
  void Start() override { State = TZRPlayerGraphState::Playing; }
  void Stop() override {
    State = TZRPlayerGraphState::Stopped;
    Position = 0;
  }
  void Pause() override {
    State = State == TZRPlayerGraphState::Playing ? TZRPlayerGraphState::Paused : TZRPlayerGraphState::Playing;
  }
  void Reset() override {
    State = TZRPlayerGraphState::Uninitialised;
    HeldLoad = nullptr;
  }
  TZRPlayerGraphState GetState() const override { return State; }
  int32_t GetPosition() override { return Position; }
  int32_t GetDuration() override { return Duration; }
  void SetPosition(int32_t APos) override { Position = APos; }
  bool HasStepControl() const override { return false; }
  void StepForward(int32_t) override {}
  double SetRate(double ARate) override { return Rate = std::min(ARate, MaxRate); }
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
  bool HoldLoads = false;
  TZRLoadDone HeldLoad;
  IZRFrameSink *Sink = nullptr;
  TZRPlayerFramePtr Pending;
  TZRPlayerGraphState State = TZRPlayerGraphState::Uninitialised;
  int32_t Position = 1000, Duration = 0;
  double Rate = 1, MaxRate = 16;
  TZRPlayerStats Stats;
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
