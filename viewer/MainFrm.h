// The viewer's main window: the video area over a progress bar and a footer of transport controls, the
// codec library bound as an installable driver with its control exports, the pool of four players, and the
// 500 ms timer that updates the time label, the progress bar and the panel captions.
//
// Creation order matters: the QApplication exists first (the codec shows its menus on it), then the INI's
// settings, then the codec driver (found only through the drivers file, under the branding's company name),
// then the command line and the player pool. A codec that cannot be opened ends the program after the "not
// installed" box.
//
// A load's file dialog, boxes and camera selection run nested event loops under a TZRModalGuard (ZRModalGuard.h):
// a click on Load, "Select Cameras" or a transport control that arrives inside one (queued behind the key that
// closed it) is dropped, Exit and a close of the window end the program once the loops have returned, and what
// the players report meanwhile takes effect once the loop is over, so no load runs inside another and no display
// ends, plays or stops under the code that holds it.
#pragma once
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <set>
#include <string>

#include "platform/vfw/Vfw.h"
#include "viewer/ZRCodecLink.h"
#include "viewer/ZRMediaPlayer.h"
#include "viewer/ZRLayoutsFrm.h"
#include "viewer/ZRPlayerIntf.h"
#include "viewer/ZRVideoDisplay.h"
#include "viewer/ZRViewerSettings.h"

// Makes the pool of players (the program's GStreamer players; tests give fakes).
using TZRPlayerPoolFactory = std::function<std::unique_ptr<IZRPlayerPool>(TZRPlayerPoolConfig AConfig)>;

class TMainForm : public QWidget {
public:
  TMainForm(const TZRViewerSettings &ASettings, const TZRViewerCommandLine &ACommandLine,
            TZRPlayerPoolFactory APoolFactory);
  ~TMainForm() override;

  // False when the codec could not be opened: the program ends.
  bool Created() const { return FZRCodec != 0; }

  bool DoLoad();
  void InitControls(bool AEnabled, bool AShowStepControls);
  bool DoSelectCamerasFromSorce();
  // True when the load has begun, or ended with a camera that plays; its players then load while the GUI runs
  // on, and a load none of whose cameras can open its recording goes back to nothing loaded. A recording
  // chosen while a display is shown is tried first, on the pool's spare player while the display plays on:
  // the answer is then true, and it loads once it has shown its first picture, or its box comes and the
  // display plays on.
  bool DoLoadFromFile(const std::string &AFileName);
  // The play that follows a Load (the Load button's, the command line's): a recording being tried plays once it
  // has loaded, and what is shown meanwhile stays as it is; otherwise DoPlayPause.
  void PlayLoaded();
  void DoPlayPause();
  void DoStop();
  void PauseButtonClick();
  void TimerTimer();

  TZRVideoDisplay *VideoDisplay() const { return FVideoDisplay.get(); }
  const TZRCodecLink &Codec() const { return FCodec; }

protected:
  void showEvent(QShowEvent *AEvent) override;
  void closeEvent(QCloseEvent *AEvent) override;
  void resizeEvent(QResizeEvent *AEvent) override;
  bool eventFilter(QObject *AObject, QEvent *AEvent) override;

private:
  // The debug output's line of each tick: every camera's place and counts of pictures.
  void WritePlaybackLine();
  void FormCreate();
  void BuildControls();
  void PlaceFooter();
  void SetPlayImage(int32_t AImage);
  // What a step does first: what is shown pauses, and so does the recording being tried.
  void PauseForStep();
  void StepBackwardButtonClick();
  void StepForwardButtonClick();
  void LayoutsButtonClick();
  void ReselectCamerasButtonClick();
  void RateControlTrackBarChange();
  void VolumeTrackBarChange();
  void ShowFiltersButtonClick();
  void CloseButtonClick();
  // Exit or a close of the window inside a nested event loop: the program ends once the loops have returned.
  void ExitOnceLoopsEnd();
  void ProgressBarClick(int32_t AX);
  void VideoStopped(IZRAviPlayer &APlayer);
  // The time label tells the place of the display's timeline, and with AProgress the bar does too: on the timer's
  // ticks, and wherever the place changes (a load, Stop and the end, a click on the bar, steps, and when a seek,
  // step or rewind has its picture). False while there is no place to tell (loading, or no recording held).
  bool ShowPlace(bool AProgress);
  // Every camera of the display failed to open its recording: true once each player handed out has reported
  // its completion while holding no recording.
  bool EveryCameraFailed() const;
  // The footer and the video area as at start, nothing loaded: after a load that failed.
  void ShowNothingLoaded();
  // The command line's file: loaded and played once no nested event loop runs.
  void LoadCommandLineFile();
  // The display's players all have their outcomes (OnLoaded); AStepControls: the step buttons come where the
  // recordings are all ".mp4", otherwise as the settings say.
  void PlayersLoaded(bool AStepControls);
  // What the players reported takes effect: the controls of a loaded display come, or a display whose cameras all
  // failed ends. Not while a load is being set up or a nested event loop runs (whoever runs it may hold the
  // display): then once they are over.
  void LookAtDisplay();
  // The load starts (read and cameras chosen): OnStartLoad for a reload of the display shown, ReplaceDisplay for
  // a new one, which takes the place of the display shown so far.
  void OnStartLoad();
  void ReplaceDisplay(std::unique_ptr<TZRVideoDisplay> ADisplay);
  // Every panel's player has its outcome: the busy box goes, and the controls of a loaded display come; or,
  // when every camera failed, nothing is loaded any more (false).
  bool DisplayLoaded(bool AShowStepControls);
  // The display's recordings are all ".mp4": the step buttons are shown.
  bool StepControlsWanted() const;
  // A load is being set up, a recording is tried before its load, or the players are loading.
  bool LoadsRunning() const;
  // A load is being set up or its players are loading.
  bool PlayersLoading() const;
  // DoLoadFromFile without a try first; and the try numbered ATry has its outcome, after which a recording that
  // plays loads, once no nested event loop runs (a newer choice calls it off).
  bool LoadFile(const std::string &AFileName);
  void RecordingTried(const std::string &AFileName, bool APlayable, uint64_t ATry);
  // The Play and Stop buttons: on the display shown; while a recording is tried they also decide whether it
  // plays once loaded.
  void PlayButtonClick();
  void StopButtonClick();
  void UpdateFiltersButton();
  QColor BackgroundColor() const;
  // The video area's colour, with the "Add Files to View" caption in a text colour that reads on it.
  void SetVideoBackground(const QColor &AColor);

  TZRViewerSettings FSettings;
  TZRPlayerPoolFactory FPoolFactory;
  TZRViewerCommandLine FCommandLine;
  HDRVR FZRCodec = 0;
  TZRCodecLink FCodec;
  std::string FMediaFile;
  int32_t FStopCounter = 0;
  std::set<const IZRAviPlayer *> FStoppedPlayers; // the players FStopCounter counts, since the last play command
  double FCurrentSpeed = 1.0;
  bool FLoadedFromParams = false;
  bool FCanShowFiltersButton = false;
  std::string FCompanyName;
  std::unique_ptr<IZRPlayerPool> FPool;
  std::unique_ptr<TZRVideoDisplay> FVideoDisplay;
  std::unique_ptr<TZRLayoutsForm> FLayoutsForm;
  // The players of the current load that could not open their recordings (they hold none and stay stopped),
  // and whether a load runs now, from its start to the return of the display's load (its own end looks at the
  // failures).
  std::set<const IZRAviPlayer *> FFailedPlayers;
  bool FLoading = false;
  bool FPlayOnLoad = false; // a play was asked for while the players load
  bool FLoadedWaits = false, FLoadedStepControls = false; // the players' outcomes wait to be looked at
  bool FLookWaits = false;                                 // LookAtDisplay waits for the nested loops to end
  bool FTrying = false;    // a recording chosen is tried on the pool's spare player before it loads
  bool FPlayTried = false; // the recording tried plays once it has loaded
  uint64_t FTryNumber = 0; // of the latest choice
  bool FExitAsked = false; // Exit came inside a nested loop: the program ends once they have returned
  bool FExitWaits = false; // the exit waits for the nested loops to end

  QWidget *MainPanel = nullptr, *VideoParentPanel = nullptr, *VideoPanel = nullptr;
  QLabel *VideoParentCaption = nullptr;
  QProgressBar *ProgressBar = nullptr;
  QFrame *FooterPanel = nullptr;
  QToolButton *StepBackwardButton = nullptr, *PlayButton = nullptr, *StopButton = nullptr,
              *StepForwardButton = nullptr, *LayoutsButton = nullptr, *ReselectCamerasButton = nullptr,
              *ShowFiltersButton = nullptr, *LoadButton = nullptr, *ExitButton = nullptr;
  QWidget *RateControlPanel = nullptr, *AudioControlPanel = nullptr;
  QLabel *RateControlLabel = nullptr, *VolumeLabel = nullptr, *TimeLabel = nullptr;
  QSlider *RateControlTrackBar = nullptr, *VolumeTrackBar = nullptr;
  QTimer Timer;
};

// The footer's nine button images, by index: "PlayForward", "PlayStop", "PlayPause", "PlayPrev", "PlayNext",
// "Layout", "Folder", "IndexList", "Close".
QIcon FooterImage(int32_t AIndex);
// What the user is told when opening AFileName failed with AError: the error, which file and why.
std::string LoadFailureText(const std::string &AFileName, const std::string &AError);
// Light or dark text, whichever reads on ABackground.
QColor ContrastingTextColor(const QColor &ABackground);
