// What the main window shows of one opened recording or multiple-export descriptor: one to four camera
// panels laid out by a camera layout inside the main window's video control.
//
// TZRVideoDisplay reads the descriptor (Part of the load: at most four cameras, chosen in the selection
// dialog when it lists more), picks the first predefined layout of the camera count, switches between
// layouts of the same size and to one panel at full size, fits everything into the space it has, and fans
// every transport command out to its panels in panel order.
//
// TZRVideoPanel is one camera cell: its surface (the player's pictures), the caption label over the cell's
// bottom-left corner, the wheel zoom and drag through the codec's exports, the codec instance's context menu
// with an added "Audio Channels" sub-menu, or its own audio menu for recordings the codec does not decode.
// A panel addresses the codec instance of its own player (the player's decoder instance), never its own
// index, so a display that mixes KRV1 and other recordings still reaches the right instance.
//
// Loading: the panels' players load one after the other, each once the one before has its outcome, so that
// their codec instances open in panel order; the GUI never waits for them. Until the last one has its
// outcome the display is loading: a play command waits for the end of the loads, and the other commands
// reach no player.
//
// Nor does the GUI wait for the players' pictures: seeks and steps go to every player at once and return, and
// each player settles once its picture has come. A play starts the players together, at one moment on one
// base time, once none of them is settling: after frame steps each seeks to the picture it shows first (a
// cue). A seek or rate change while playing pauses the players, changes them and so plays on together. Any
// command given while a play waits for pictures takes its place: a pause leaves the players paused as they
// are, a stop rewinds them, a seek seeks them again.
//
// GUI thread only. Players come from the pool the services name; the codec is reached only through the
// services' codec link.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/ZRCodecLink.h"
#include "viewer/ZRPanelZoom.h"
#include "viewer/ZRPlayerIntf.h"
#include "viewer/ZRPredefinedLayouts.h"
#include "viewer/ZRScreenPanel.h"
#include "viewer/ZRZoomOverlayFrm.h"

class QLabel;
class TZRPopUpManager;
class TZRVideoDisplay;

enum class TPlayerState : uint8_t { psPlay, psStop, psPause };

// What a display works with.
struct TZRViewerServices {
  const TZRCodecLink *Codec = nullptr;
  IZRPlayerPool *Pool = nullptr;
  // The camera selection (the dialog by default): AFileList in, the chosen files out; False when cancelled.
  // AMissing: the files of AFileList that are not there, offered marked and unticked.
  std::function<bool(std::vector<std::string> &AFileList, const std::vector<std::string> &ASelected,
                     int32_t AMaxSelectCount, const std::vector<std::string> &AMissing)>
      SelectCameras;
  // Asked before each step of a load that a user would see (the camera selection, the start of the load): False
  // (the program is ending) drops the load as a cancelled selection does. Nil: always wanted.
  std::function<bool()> LoadWanted;
};

class TZRVideoPanel {
public:
  TZRVideoPanel(TZRVideoDisplay *AVideoDisplay, const TZRCellRect &ADisplayRect, int32_t AIndex);
  ~TZRVideoPanel();
  TZRVideoPanel(const TZRVideoPanel &) = delete;
  TZRVideoPanel &operator=(const TZRVideoPanel &) = delete;

  const std::string &URL() const { return FURL; }
  // Takes the pool's next player when the panel has none and starts to load AFileName into it; AOnLoaded
  // runs once the load has its outcome. False (and no AOnLoaded) without a player.
  bool SetURL(const std::string &AFileName, std::function<void()> AOnLoaded = nullptr);
  // The player has its outcome: the zoom addresses the player's codec instance from now on.
  void PlayerLoaded();
  // Starts, stops (rewinds) or pauses (toggles) the player, and keeps the state asked for (paused at first).
  void SetState(TPlayerState APlayerState);
  TPlayerState PlayerState() const { return FPlayerState; }
  // Seeks the player to APercent of its own recording.
  void SetTimeInPercent(double APercent);
  // Seeks the player to the moment ATimeMs of the display's timeline: its last picture when its recording ends
  // before it.
  void SetTime(int32_t ATimeMs);
  void Resize(const TZRCellRect &ARect);
  // The caption label shows the caption of the picture on the surface (the codec's caption now when the picture
  // carries none), hidden while the codec gives none; every 500 ms, after a resize and with each new picture.
  void UpdateCaption();
  std::string GetFilterList() const;
  void OnMouseWheel(int32_t AWheelDelta, const TZRPointF &AMousePos, bool &AHandled);
  // The picture point (0..1 across the whole picture) under AMousePos in video-control pixels.
  TZRPointF GetImagePointByMouse(const TZRPointF &AMousePos) const {
    return FZoom.ImagePointByMouse(AMousePos, FDisplayRect);
  }
  // Whether AScreenPoint (global pixels) lies on the surface.
  bool IsSelected(const QPoint &AScreenPoint) const;

  int32_t Index() const { return FIndex; }
  IZRAviPlayer *Player() const { return FPlayer; }
  // The codec instance this panel addresses: its player's decoder instance, -1 when none.
  int32_t InstanceIndex() const;
  const TZRCellRect &DisplayRect() const { return FDisplayRect; }
  TZRScreenPanel *Surface() const { return FPlayerControl; }
  QLabel *CaptionLabel() const { return FLabel; }
  const TZRPanelZoom &Zoom() const { return FZoom; }
  void SetHiddenForFullMode(bool AHidden);

  // The codec's before-popup event and the audio items' click (C entry points for the codec's events).
  static void CodecPopupOpening(void *AData);
  static void AudioStreamClick(void *AData, class IZRPopUpItem *ASender);

private:
  void ScreenMouseDown(class QMouseEvent *AEvent);
  void ScreenMouseUp(class QMouseEvent *AEvent);
  void ScreenMouseMove(class QMouseEvent *AEvent);
  void ScreenDblClick(class QMouseEvent *AEvent);
  void ShowAudioMenu(int32_t AX, int32_t AY);
  std::string CaptionText() const;
  // A new picture came: the label changes when its caption differs.
  void ShowFrameCaption();
  TZRPointF ToVideoControl(const class QPointF &APoint) const;

  std::string FURL;
  int32_t FIndex;
  IZRAviPlayer *FPlayer = nullptr;
  TZRCellRect FDisplayRect;
  TPlayerState FPlayerState = TPlayerState::psPause;
  TZRVideoDisplay *FVideoDisplay;
  QPointer<TZRScreenPanel> FPlayerControl;
  QPointer<QLabel> FLabel;
  TZRPanelZoom FZoom;
  std::unique_ptr<TZRPopUpManager> FPopUpMenu;
  std::vector<std::string> FCaptionRows;
  int32_t FTextWidth = 0, FTextHeight = 0;
};

class TZRVideoDisplay {
public:
  TZRVideoDisplay(QWidget *AVideoWinControl, TZRViewerServices AServices);
  ~TZRVideoDisplay();
  TZRVideoDisplay(const TZRVideoDisplay &) = delete;
  TZRVideoDisplay &operator=(const TZRVideoDisplay &) = delete;

  // Opens a recording, or a descriptor (extension ".zrv" in any case). False when the selection was
  // cancelled or the descriptor has no usable file; an unreadable descriptor raises. True when the panels
  // load: OnLoaded follows once every player has its outcome (at once when no panel has a player). The load
  // starts (AOnLoadStart, then the pool empties every player handed out) only once the descriptor is read and
  // its cameras chosen: until then nothing that plays is touched. The box of dropped names and the selection run
  // under a TZRModalGuard; should the display end inside them all the same, the answer is False and nothing of it
  // is touched.
  bool LoadFromZRData(const std::string &AFileName, const std::function<void()> &AOnLoadStart);
  // The panels' players are loading.
  bool Loading() const { return FLoading; }
  std::function<void()> OnLoaded;
  void SetLayout(const TZRLayout *ALayout);
  void MorfToLayout(const TZRLayout *ALayout);
  void UpDateSize(bool AUpDatePanels);
  // Switches APanel to full size, or back to the layout view; then OnFullModeSwitch. False when that handler
  // ended the display (nothing of it may be touched then). SetLayout and MorfToLayout tell the handler of their
  // return to the layout view once the new layout is whole.
  bool FullSwitchMode(TZRVideoPanel *APanel, bool AUpdatePanels);

  void SetState(TPlayerState APlayerState);
  // A play waits for the players' pictures (see above).
  bool StartPending() const { return FStartPending; }
  // A panel's player has settled: a play that waited for it may start; then OnPlayerSettled, for the readouts of
  // the place now shown.
  void PlayerSettled();
  std::function<void()> OnPlayerSettled;
  // One timeline for every camera: its position is the time from the recordings' start, the same for each
  // camera, and it spans the longest recording. A seek puts every camera at one moment; a camera whose
  // recording is shorter shows its last picture. TimelinePlayer is the camera the timeline follows (the
  // longest recording; of equal ones the first not held at damage, else the first; nil while none holds a
  // recording). TimelinePosition is the place the timeline has reached: that camera's, or, while it is held at
  // damage, the furthest of the cameras that go on. A percentage beyond 0..1 seeks to the nearer end; NaN to
  // nowhere.
  void SetTimeInPercent(double APercent);
  void SetTime(int32_t ATimeMs);
  IZRAviPlayer *TimelinePlayer() const;
  int32_t TimelinePosition() const;
  // A rate not above 0, infinite or NaN changes nothing (the answer is the highest rate held).
  double SetRate(double ARate);
  void SetVolume(int32_t AVolume);
  // A count below one steps nowhere; a camera held at damage, or at its end, stays.
  void StepForward(int32_t AFrameCount);
  // Each camera moves by AJumpTimeMs or two of its own frame periods, from its own place; a camera that shows
  // its last picture because the timeline is beyond its end moves from the timeline's place, so it stays at
  // its end until the timeline comes back into its recording. A camera held at damage stays at its stop unless
  // the step from the timeline's place lands before it.
  void JumpTime(int32_t AJumpTimeMs, bool AUseFPSIfAvail);
  bool HasAudioChannel() const;
  bool HasStepControl() const;
  // The first panel whose cell holds AMousePos (video-control pixels, edges included) handles the wheel; at
  // full size only the panel shown.
  void OnMouseWheel(int32_t AWheelDelta, const TZRPointF &AMousePos, bool &AHandled);
  void UpdateCaptions();
  std::string GetFilterLists() const;

  int32_t PanelCount() const { return static_cast<int32_t>(FVideoPanels.size()); }
  TZRVideoPanel *Panel(int32_t AIndex) const;
  TPlayerState PlayerState() const { return FPlayerState; }
  const TZRLayout *CurrentLayout() const { return FCurrentLayout; }
  TZRVideoPanel *FullModePanel() const { return FFullModePanel; }
  const std::vector<std::string> &SelectedFileList() const { return FSelectedFileList; }
  const std::vector<std::string> &OriginalFileList() const { return FOriginalFileList; }
  int32_t CurrentCameraCount() const { return FCurrentCameraCount; }
  TUTCTime StartTime() const { return FStartTime; }
  TUTCTime EndTime() const { return FEndTime; }
  QWidget *VideoWinControl() const { return FVideoWinControl; }
  TZRZoomOverlayForm *ZoomOverlay() const { return FZoomOverlay; }
  const TZRViewerServices &Services() const { return FServices; }
  std::function<void(bool AInFullMode)> OnFullModeSwitch;
  // Expires with the display: code that ran a nested event loop sees whether the display it held is still there.
  std::weak_ptr<int> Alive() const { return FAlive; }

private:
  // Calls ACall for each panel still shown at its turn; False once the display has ended (see the definition).
  bool ForEachPanel(const std::function<void(TZRVideoPanel &)> &ACall);
  // The switch of FullSwitchMode without telling; and the telling (false when the handler ended the display).
  void SwitchFullMode(TZRVideoPanel *APanel, bool AUpdatePanels);
  bool TellFullMode(bool AFull);
  // The panels from AIndex on load, one after the other; then the loads are done.
  void LoadPanels(int32_t AIndex);
  void LoadsDone();
  // Runs AChange for every panel with a player. While the display plays, every player is paused first and all
  // play on together once they have settled: players going on one by one as each one's picture came would
  // start apart, on different base times, and keep that offset.
  void ChangeTogether(const std::function<void(TZRVideoPanel &)> &AChange);
  // A play waits: it starts every panel's player once none is settling, after cueing them.
  void StartWhenSettled();
  bool AnySettling() const;

  TUTCTime FEndTime = 0, FStartTime = 0;
  TZRCellRect FVideoRect;
  TPlayerState FPlayerState = TPlayerState::psStop;
  std::vector<std::unique_ptr<TZRVideoPanel>> FVideoPanels;
  QPointer<TZRZoomOverlayForm> FZoomOverlay;
  TZRVideoPanel *FFullModePanel = nullptr;
  const TZRLayout *FCurrentLayout = nullptr;
  QPointer<QWidget> FVideoWinControl;
  std::vector<std::string> FSelectedFileList;
  std::vector<std::string> FOriginalFileList;
  int32_t FCurrentCameraCount = 0;
  TZRViewerServices FServices;
  bool FLoading = false;
  bool FStartPending = false; // a play waits for the players to settle
  std::vector<std::string> FPanelFiles; // the files the panels load, in panel order
  bool FOneRecording = false; // the last load opened one recording, whose length is the end time
  // A new one for each load: the outcomes of an earlier load, and any after the display is gone, go nowhere.
  std::shared_ptr<int> FLoadToken;
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

// The caption's lines: split at each line break (the codec's own LF CR, CR LF, a lone LF or CR), the breaks not kept.
std::vector<std::string> SplitCaptionLines(const std::string &AText);
