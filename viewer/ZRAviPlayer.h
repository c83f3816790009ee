// TZRAviPlayer: the player of one recording (.avi or .mp4) on GStreamer. Each load builds a playbin whose
// video sink is an appsink taking BGRx pictures; KRV1 streams are decoded by krv1dec, which the pool
// registers in the program at primary rank and which the player sizes from the file's stream format when
// playbin sets it up. After a load the player reads what the pipeline offers: whether the codec decodes the
// video, audio, the audio-stream selector, stepping and the frame rate.
//
// Threads: the public calls run on the GUI thread. The pipeline's bus is handled synchronously on whichever
// thread posts a message; the streaming threads store the latest picture under a small lock. Both reach the
// GUI only through the pool's poster, whose tasks hold the player's shared state weakly and check the load
// they belong to, so a task that comes after a reset or after the player is gone does nothing, and no
// streaming thread ever waits for the GUI (see ZRPlayerIntf.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "viewer/ZRPlayerIntf.h"

typedef struct _GstElement GstElement;

class TZRAviPlayer final : public IZRAviPlayer {
public:
  TZRAviPlayer(TZRGuiPoster APoster, TZRPlayerNotify AOnComplete, std::string ARendererChoice);
  ~TZRAviPlayer() override;
  TZRAviPlayer(const TZRAviPlayer &) = delete;
  TZRAviPlayer &operator=(const TZRAviPlayer &) = delete;

  bool Load(const std::string &AFileName, IZRFrameSink *ASink) override;
  void SetFrameSink(IZRFrameSink *ASink) override;
  TZRPlayerFramePtr TakeFrame() override;

  void Start() override;
  void Stop() override;
  void Pause() override;
  void Reset() override;
  TZRPlayerGraphState GetState() const override { return FState; }

  int32_t GetPosition() override;
  int32_t GetDuration() override;
  void SetPosition(int32_t APos) override;

  bool HasStepControl() const override { return FHasStepControl; }
  void StepForward(int32_t AFrameCount) override;

  double SetRate(double ARate) override;
  double GetRate() override;

  bool HasAudioControl() const override { return FHasAudio; }
  void SetVolume(int32_t AVolume) override;

  bool HasAudioStreamSelector() const override { return FHasSelector; }
  std::vector<TZRAudioStreamInfo> GetAudioStreams() override;
  int32_t SelectedAudioStream() const override { return FSelectedAudioStream; }
  void SelectAudioStream(int32_t AIndex) override;

  bool IsQVDCodec() const override { return FIsQVDCodec; }
  int32_t CodecInstanceIndex() const override;

  double GetFPS() override;
  std::string GetFilterList() const override { return FFilterList; }

  // Audio is muted (away from 1x).
  bool IsMuted() const;
  // The linear volume that SetVolume gave the pipeline (1 at 0 dB).
  double GetLinearVolume() const;

  // The linear volume of AVolume hundredths of a decibel (10^(AVolume / 2000)), within 0 to 1.
  static double LinearVolume(int32_t AVolume);

  struct TShared;

private:
  // Reports AText in a message box, with the file's name and, where known, AWhy; then the completion event.
  void ReportError(const std::string &AText, const std::string &AWhy = std::string());
  // The pipeline's first error in words ("" when none).
  std::string PipelineError() const;
  // The recording reached its end: a recording cut short says so once, then the completion event.
  void Completed();
  // On the GUI thread: a picture is waiting; the sink hears of it.
  void FrameNotice();
  // Waits until the pipeline has reached the state it is changing to; false after an error.
  bool WaitForAsyncDone(int32_t ATimeoutMs);
  // An error that came while the GUI waited for a seek or step (and so was not posted) is reported now,
  // once, as one during play.
  void ReportWaitedError();
  bool SeekTo(int64_t APositionNs, double ARate);
  void Inspect();
  void DropPipeline();

  TZRGuiPoster FPoster;
  TZRPlayerNotify FOnComplete;
  std::string FRendererChoice;
  std::shared_ptr<TShared> FShared;

  GstElement *FPipeline = nullptr; // the playbin of the current load
  TZRPlayerGraphState FState = TZRPlayerGraphState::Uninitialised;
  double FFPS = 0;
  double FRate = 1;
  double FVolume = 1;
  bool FIsQVDCodec = false;
  bool FHasAudio = false;
  bool FHasSelector = false;
  bool FHasStepControl = false;
  int32_t FSelectedAudioStream = -1;
  std::string FFilterList;
  std::string FFileName;     // of the last load
  std::string FEarlyEndText; // why the recording ends before its header's length; told at its end
};
