// The multi-camera display and its camera panels.
#include "viewer/ZRVideoDisplay.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>

#include "codec/ui/ZRPopUpManager.h"
#include "display/ZRDisplayUtils.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/DebugOutput.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "viewer/ZRExportDescriptor.h"
#include "viewer/ZRModalGuard.h"
#include "viewer/ZRScreenPanel.h"
#include "viewer/ZRSelectCamerasDlg.h"
#include "viewer/ZRViewerSettings.h"

std::vector<std::string> SplitCaptionLines(const std::string &AText) { return SplitTextLines(AText); }

namespace {
QRect RoundedCell(const TZRCellRect &ACell) {
  return QRect(RoundToEven(ACell.Left), RoundToEven(ACell.Top), std::max(0, RoundToEven(ACell.Width())),
               std::max(0, RoundToEven(ACell.Height())));
}
} // namespace

// ---- Panel ---------------------------------------------------------------------------------------------------

TZRVideoPanel::TZRVideoPanel(TZRVideoDisplay *AVideoDisplay, const TZRCellRect &ADisplayRect, int32_t AIndex)
    : FIndex(AIndex), FDisplayRect(ADisplayRect), FVideoDisplay(AVideoDisplay),
      FZoom(AVideoDisplay->Services().Codec), FPopUpMenu(std::make_unique<TZRPopUpManager>()) {
  QWidget *control = AVideoDisplay->VideoWinControl();
  FPlayerControl = new TZRScreenPanel(control);
  FPlayerControl->setGeometry(RoundedCell(ADisplayRect));
  FPlayerControl->OnMouseDown = [this](QMouseEvent *e) { ScreenMouseDown(e); };
  FPlayerControl->OnMouseUp = [this](QMouseEvent *e) { ScreenMouseUp(e); };
  FPlayerControl->OnMouseMove = [this](QMouseEvent *e) { ScreenMouseMove(e); };
  FPlayerControl->OnDblClick = [this](QMouseEvent *e) { ScreenDblClick(e); };
  // Each picture shows with its own caption.
  FPlayerControl->OnFrame = [this] { ShowFrameCaption(); };
  FPlayerControl->OnWheel = [this](QWheelEvent *e) {
    bool handled = false;
    const TZRPointF p = ToVideoControl(e->position());
    FVideoDisplay->OnMouseWheel(e->angleDelta().y(), p, handled);
    e->setAccepted(true);
  };
  FPlayerControl->show();
  // The label floats over the surface: a sibling in the video control, raised above it.
  FLabel = new QLabel(control);
  FLabel->setObjectName(QString("CaptionLabel%1").arg(AIndex));
  FLabel->setAutoFillBackground(true);
  QPalette pal = FLabel->palette();
  pal.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  pal.setColor(QPalette::WindowText, Qt::white);
  FLabel->setPalette(pal);
  QFont f = FLabel->font();
  f.setPointSize(8);
  FLabel->setFont(f);
  FLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  FLabel->setGeometry(0, 0, 0, 0);
  FLabel->hide();
}

TZRVideoPanel::~TZRVideoPanel() {
  if (FPlayer) FPlayer->SetOnSettled(nullptr);
  if (FPlayerControl) {
    FPlayerControl->SetPlayer(nullptr);
    if (FPlayerControl->Dispatching()) {
      // Ended from inside one of the surface's own events (a handler of the display's ended the display): the
      // surface goes once that event is over, with nothing of this panel left to call.
      FPlayerControl->ClearOwner();
      FPlayerControl->hide();
      FPlayerControl->deleteLater();
    } else {
      delete FPlayerControl.data();
    }
  }
  delete FLabel.data();
}

int32_t TZRVideoPanel::InstanceIndex() const { return FPlayer ? FPlayer->CodecInstanceIndex() : -1; }

bool TZRVideoPanel::SetURL(const std::string &AFileName, std::function<void()> AOnLoaded) {
  FURL = AFileName;
  IZRPlayerPool *pool = FVideoDisplay->Services().Pool;
  // A recording tried up to its first picture is loaded already: the player that tried it is this panel's, and
  // the recording is not opened again.
  IZRAviPlayer *tried = !FPlayer && pool ? pool->TakeTriedPlayer(AFileName) : nullptr;
  if (tried)
    FPlayer = tried;
  else if (!FPlayer && pool)
    FPlayer = pool->GetPlayer();
  if (!FPlayer) return false;
  FPlayerControl->SetPlayer(FPlayer);
  FPlayer->SetOnSettled([display = FVideoDisplay] { display->PlayerSettled(); });
  if (tried) {
    // Its first picture came while it was tried, with nowhere to go.
    FPlayerControl->FrameReady();
    if (AOnLoaded) AOnLoaded();
    return true;
  }
  try {
    FPlayer->Load(AFileName, FPlayerControl, [onLoaded = std::move(AOnLoaded)](bool) {
      if (onLoaded) onLoaded();
    });
  } catch (...) {
    // A load that raised left its player as it was: this panel holds none, as when the pool had none to give.
    FPlayer->SetOnSettled(nullptr);
    FPlayerControl->SetPlayer(nullptr);
    FPlayer = nullptr;
    throw;
  }
  return true;
}

void TZRVideoPanel::PlayerLoaded() { FZoom.SetInstanceIndex(InstanceIndex()); }

void TZRVideoPanel::SetState(TPlayerState APlayerState) {
  FPlayerState = APlayerState;
  if (!FPlayer) return;
  switch (APlayerState) {
  case TPlayerState::psPlay: FPlayer->Start(); break;
  case TPlayerState::psStop: FPlayer->Stop(); break;
  case TPlayerState::psPause: FPlayer->Pause(); break;
  }
}

void TZRVideoPanel::SetTimeInPercent(double APercent) {
  if (FPlayer) FPlayer->SetPosition(FractionToMs(APercent, FPlayer->GetDuration()));
}

void TZRVideoPanel::SetTime(int32_t ATimeMs) {
  if (FPlayer) FPlayer->SetPosition(CameraTimeMs(ATimeMs, FPlayer->GetDuration()));
}

void TZRVideoPanel::Resize(const TZRCellRect &ARect) {
  FDisplayRect = ARect;
  FPlayerControl->setGeometry(RoundedCell(ARect));
  UpdateCaption();
}

void TZRVideoPanel::SetHiddenForFullMode(bool AHidden) {
  FPlayerControl->setVisible(!AHidden);
  if (AHidden) FLabel->hide();
}

std::string TZRVideoPanel::CaptionText() const {
  const TZRCodecLink *codec = FVideoDisplay->Services().Codec;
  if (!codec || !FPlayer) return {};
  // Empty when the codec has no caption for this camera or its labels are switched off.
  const std::string now = codec->DoGetCaption(InstanceIndex());
  if (now.empty()) return now;
  // The codec draws pictures ahead of the screen, so what it gives now may be that of a picture still to come:
  // the picture shown carries its own.
  const TZRPlayerFrame *frame = FPlayerControl ? FPlayerControl->Frame() : nullptr;
  const std::string &text = frame && frame->Caption && !frame->Caption->empty() ? *frame->Caption : now;
  // The names in it come from the recording: only what the panel can show is laid out. The label stands on
  // the panel's bottom edge, so its last lines stay.
  const int lineHeight = FLabel ? QFontMetrics(FLabel->font()).height() : 1;
  const int32_t width = std::max(0, RoundToEven(FDisplayRect.Width()));
  const int32_t height = std::max(0, RoundToEven(FDisplayRect.Height()));
  return CutTextToFit(text, size_t(width), size_t(height / std::max(lineHeight, 1)) + 1,
                      TTextCutKeep::LastLines);
}

void TZRVideoPanel::ShowFrameCaption() {
  if (SplitCaptionLines(CaptionText()) != FCaptionRows) UpdateCaption();
}

void TZRVideoPanel::UpdateCaption() {
  const std::string text = CaptionText();
  const std::vector<std::string> lines = SplitCaptionLines(text);
  QStringList qlines;
  for (const std::string &l : lines) qlines << QString::fromStdString(l);
  FLabel->setText(qlines.join('\n'));
  if (text.empty())
    FLabel->hide();
  else if (FLabel->isHidden() && !FVideoDisplay->FullModePanel())
    FLabel->show();
  if (lines != FCaptionRows) {
    const QFontMetrics fm(FLabel->font());
    int32_t width = 0, height = 0;
    for (const QString &l : qlines) {
      width = std::max<int32_t>(width, fm.horizontalAdvance(l));
      height += fm.height();
    }
    FTextWidth = width + 1;
    FTextHeight = height + 3;
  }
  // A caption wider than its panel ends at the panel's edge rather than over its neighbour.
  FLabel->setGeometry(RoundToEven(FDisplayRect.Left), RoundToEven(FDisplayRect.Bottom - FTextHeight),
                      std::min(FTextWidth, std::max(0, RoundToEven(FDisplayRect.Width()))), FTextHeight);
  FLabel->raise();
  FCaptionRows = lines;
  FLabel->update();
}

bool TZRVideoPanel::IsSelected(const QPoint &AScreenPoint) const {
  return FPlayerControl && FPlayerControl->rect().contains(FPlayerControl->mapFromGlobal(AScreenPoint));
}

std::string TZRVideoPanel::GetFilterList() const { return FPlayer ? FPlayer->GetFilterList() : std::string(); }

TZRPointF TZRVideoPanel::ToVideoControl(const QPointF &APoint) const {
  return {APoint.x() + FPlayerControl->x(), APoint.y() + FPlayerControl->y()};
}

void TZRVideoPanel::OnMouseWheel(int32_t AWheelDelta, const TZRPointF &AMousePos, bool &AHandled) {
  FZoom.SetInstanceIndex(InstanceIndex());
  if (FZoom.OnMouseWheel(AWheelDelta, AMousePos, FDisplayRect)) {
    if (TZRZoomOverlayForm *overlay = FVideoDisplay->ZoomOverlay())
      overlay->Show(FPlayerControl, FZoom.CurrentZoom() * 100.0);
    AHandled = true;
  }
}

void TZRVideoPanel::ScreenMouseDown(QMouseEvent *AEvent) {
  if (AEvent->button() == Qt::LeftButton) FZoom.LeftDown(ToVideoControl(AEvent->position()));
}

void TZRVideoPanel::ScreenMouseUp(QMouseEvent *AEvent) {
  if (AEvent->button() == Qt::LeftButton) {
    FZoom.LeftUp();
    return;
  }
  if (AEvent->button() != Qt::RightButton || !FPlayer) return;
  // The menus run nested event loops and their items call this panel back: meanwhile nothing ends the display.
  const TZRModalGuard modal;
  const QPoint screen = FPlayerControl->mapToGlobal(AEvent->position().toPoint());
  if (FPlayer->IsQVDCodec()) {
    if (const TZRCodecLink *codec = FVideoDisplay->Services().Codec)
      codec->DoShowInstancePopup(InstanceIndex(), screen.x(), screen.y(), TZRPopUpMgrEvent{&CodecPopupOpening, this});
  } else {
    ShowAudioMenu(screen.x(), screen.y());
  }
}

void TZRVideoPanel::ScreenMouseMove(QMouseEvent *AEvent) {
  FZoom.SetInstanceIndex(InstanceIndex());
  FZoom.MouseMove(ToVideoControl(AEvent->position()), FDisplayRect);
}

void TZRVideoPanel::ScreenDblClick(QMouseEvent *) {
  FZoom.DoubleClicked();
  FVideoDisplay->FullSwitchMode(this, true);
}

void TZRVideoPanel::CodecPopupOpening(void *AData) {
  auto *self = static_cast<TZRVideoPanel *>(AData);
  const TZRCodecLink *codec = self->FVideoDisplay->Services().Codec;
  if (!codec || !self->FPlayer || !self->FPlayer->HasAudioStreamSelector()) return;
  const int32_t instance = self->InstanceIndex();
  ZRPtr<IZRPopUpItem> channels =
      ZRPtr<IZRPopUpItem>::Attach(codec->DoAddInstancePopupItem(instance, nullptr, "Audio Channels", {}, false, false));
  if (!channels) return;
  const int32_t selected = self->FPlayer->SelectedAudioStream();
  for (const TZRAudioStreamInfo &s : self->FPlayer->GetAudioStreams()) {
    ZRPtr<IZRPopUpItem> item = ZRPtr<IZRPopUpItem>::Attach(codec->DoAddInstancePopupItem(
        instance, channels.Get(), s.Name, TZRPopUpEvent{&AudioStreamClick, self}, s.Index == selected, false));
    if (item) item->SetTag(s.Index);
  }
  ZRPtr<IZRPopUpItem>::Attach(codec->DoAddInstancePopupItem(instance, channels.Get(), "Audio Channels", {}, false, true));
}

void TZRVideoPanel::AudioStreamClick(void *AData, IZRPopUpItem *ASender) {
  auto *self = static_cast<TZRVideoPanel *>(AData);
  if (ASender && self && self->FPlayer) self->FPlayer->SelectAudioStream(ASender->GetTag());
}

void TZRVideoPanel::ShowAudioMenu(int32_t AX, int32_t AY) {
  if (!FPlayer->HasAudioStreamSelector()) return;
  const std::vector<TZRAudioStreamInfo> streams = FPlayer->GetAudioStreams();
  if (streams.empty()) return;
  const int32_t selected = FPlayer->SelectedAudioStream();
  for (const TZRAudioStreamInfo &s : streams) {
    ZRPtr<IZRPopUpItem> item = CreatePopUpItem(s.Name, TZRPopUpEvent{&AudioStreamClick, this}, nullptr, s.Index == selected);
    item->SetTag(s.Index);
    FPopUpMenu->AddItem("", item, true);
  }
  FPopUpMenu->PopUp(AX, AY);
}

// ---- Display -------------------------------------------------------------------------------------------------

TZRVideoDisplay::TZRVideoDisplay(QWidget *AVideoWinControl, TZRViewerServices AServices)
    : FVideoWinControl(AVideoWinControl), FServices(std::move(AServices)) {
  if (!FServices.SelectCameras) FServices.SelectCameras = &TZRSelectCamerasDialog::Execute;
  FZoomOverlay = new TZRZoomOverlayForm(AVideoWinControl);
}

TZRVideoDisplay::~TZRVideoDisplay() {
  delete FZoomOverlay.data();
  FFullModePanel = nullptr;
  FVideoPanels.clear();
}

TZRVideoPanel *TZRVideoDisplay::Panel(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= PanelCount()) return nullptr;
  return FVideoPanels[static_cast<size_t>(AIndex)].get();
}

bool TZRVideoDisplay::LoadFromZRData(const std::string &AFileName, const std::function<void()> &AOnLoadStart) {
  const auto wanted = [this] { return !FServices.LoadWanted || FServices.LoadWanted(); };
  // The caller's start of the load and the new layout's leaving full size run handlers that may end the display:
  // then the load answers False and touches nothing of it.
  const std::weak_ptr<int> alive = FAlive;
  if (!IsExportDescriptorFile(AFileName)) {
    if (!wanted()) return false;
    if (AOnLoadStart) AOnLoadStart();
    if (alive.expired()) return false;
    if (FServices.Pool) FServices.Pool->Reset();
    FCurrentCameraCount = 1;
    const TZRLayoutArray &one = PredefinedLayouts(1);
    SetLayout(one.empty() ? nullptr : one.front());
    if (alive.expired()) return false;
    FStartTime = 0;
    FEndTime = 0; // the recording's length once it has loaded
    FOneRecording = true;
    FPanelFiles = {AFileName};
    LoadPanels(0);
    return true;
  }
  // The box and the selection run nested event loops, under a guard that keeps other loads and the end of this
  // display out of them; should the display end all the same, nothing of it is touched any more.
  std::optional<TZRModalGuard> modal(std::in_place);
  const TZRExportDescriptor desc = ReadExportDescriptorFile(AFileName);
  // Told before anything is replaced: what played plays on.
  if (!desc.Lacks.empty()) {
    MessageDlg(NothingToPlayText(AFileName, desc.Lacks), mtError, MsgDlgButton(mbOK));
    return false;
  }
  if (!desc.Dropped.empty() || desc.Unnamed > 0) {
    MessageDlg(DroppedNamesText(AFileName, desc.Dropped, desc.Files.empty(), desc.Unnamed),
               desc.Files.empty() ? mtError : mtWarning, MsgDlgButton(mbOK));
    if (alive.expired()) return false;
  }
  FStartTime = desc.StartTime;
  FEndTime = desc.EndTime;
  FOriginalFileList = desc.Files;
  std::vector<std::string> chosen = desc.Files;
  const std::string folder = ExportDescriptorFolder(AFileName);
  if (chosen.size() > 4) {
    if (!wanted()) return false;
    std::vector<std::string> missing;
    for (const std::string &name : chosen) {
      std::error_code ec;
      if (!std::filesystem::exists(folder + name, ec)) missing.push_back(name);
    }
    const bool selected = FServices.SelectCameras(chosen, FSelectedFileList, 4, missing);
    if (alive.expired() || !selected) return false;
  }
  modal.reset();
  if (chosen.empty() || !wanted()) return false;
  // The dialog never gives more than four, but a caller's selection might.
  if (chosen.size() > 4) chosen.resize(4);
  if (AOnLoadStart) AOnLoadStart();
  if (alive.expired()) return false;
  if (FServices.Pool) FServices.Pool->Reset();
  FSelectedFileList = chosen;
  FCurrentCameraCount = static_cast<int32_t>(chosen.size());
  const TZRLayoutArray &layouts = PredefinedLayouts(FCurrentCameraCount);
  SetLayout(layouts.empty() ? nullptr : layouts.front());
  if (alive.expired()) return false;
  FPanelFiles.clear();
  for (const std::string &name : chosen) FPanelFiles.push_back(folder + name);
  FOneRecording = false;
  if (PanelCount() == 0) return false;
  LoadPanels(0);
  return true;
}

void TZRVideoDisplay::LoadPanels(int32_t AIndex) {
  if (AIndex == 0) {
    FLoading = true;
    FStartPending = false;
    FLoadToken = std::make_shared<int>();
  }
  const std::weak_ptr<int> token = FLoadToken;
  // A load no longer wanted (the program is ending) loads no further camera.
  const bool wanted = !FServices.LoadWanted || FServices.LoadWanted();
  for (; wanted && AIndex < PanelCount() && AIndex < static_cast<int32_t>(FPanelFiles.size()); ++AIndex) {
    const auto next = [this, token, AIndex] {
      if (token.expired()) return;
      if (TZRVideoPanel *p = Panel(AIndex)) p->PlayerLoaded();
      LoadPanels(AIndex + 1);
    };
    const std::string file = FPanelFiles[static_cast<size_t>(AIndex)];
    try {
      if (Panel(AIndex)->SetURL(file, next)) return;
    } catch (const std::exception &e) {
      // A camera whose load raised (its player ran out of memory) is one that could not load: the user is told,
      // as a player tells a recording it cannot open, and the other cameras load. This runs inside the outcome of
      // the camera before, where nothing may leave: without it the load would never end.
      OutputDebugText(std::string("Display: a camera's load failed: ") + e.what());
      MessageDlg(std::string("Error opening video !\n") + file + "\n" + e.what(), mtError, MsgDlgButton(mbOK));
      // The box runs an event loop: a new load or the display's end meanwhile takes this one over.
      if (token.expired()) return;
    }
  }
  LoadsDone();
}

void TZRVideoDisplay::LoadsDone() {
  FLoading = false;
  if (FOneRecording)
    if (TZRVideoPanel *panel = Panel(0))
      if (panel->Player()) FEndTime = panel->Player()->GetDuration();
  // A play commanded while loading starts the players now, after the caller has set up for the loaded
  // display; until then the display is what its players are: paused on their first pictures.
  const bool play = FPlayerState == TPlayerState::psPlay;
  if (play) FPlayerState = TPlayerState::psPause;
  const std::weak_ptr<int> token = FLoadToken;
  // A copy runs: the caller may end the display (and so this handler) in it, when no camera could load.
  if (const std::function<void()> onLoaded = OnLoaded) onLoaded();
  if (token.expired() || FLoading) return;
  if (play && FPlayerState == TPlayerState::psPause) SetState(TPlayerState::psPlay);
}

void TZRVideoDisplay::SetLayout(const TZRLayout *ALayout) {
  // The view goes back to the layout; the handler hears of it once the new layout is whole.
  const bool wasFull = FFullModePanel;
  if (wasFull) SwitchFullMode(FFullModePanel, false);
  FVideoPanels.clear();
  FCurrentLayout = ALayout;
  if (ALayout)
    for (int32_t i = 0; const TZRLayoutItem *item : *ALayout) {
      const TZRDisplayPanelRect &r = item->Rect();
      const double w = FVideoRect.Width(), h = FVideoRect.Height();
      FVideoPanels.push_back(
          std::make_unique<TZRVideoPanel>(this, TZRCellRect{r.Left * w, r.Top * h, r.Right * w, r.Bottom * h}, i++));
    }
  UpDateSize(true);
  // A play that waited for pictures of the panels now gone waits no longer: the new panels settle nothing.
  const std::weak_ptr<int> alive = FAlive;
  StartWhenSettled();
  if (alive.expired()) return;
  if (wasFull) TellFullMode(false);
}

void TZRVideoDisplay::MorfToLayout(const TZRLayout *ALayout) {
  if (!ALayout || !FCurrentLayout || ALayout->ItemCount() != FCurrentLayout->ItemCount()) return;
  const bool wasFull = FFullModePanel;
  if (wasFull) SwitchFullMode(FFullModePanel, false);
  FCurrentLayout = ALayout;
  UpDateSize(true);
  if (wasFull) TellFullMode(false);
}

void TZRVideoDisplay::UpDateSize(bool AUpDatePanels) {
  if (!FCurrentLayout || !AUpDatePanels || !FVideoWinControl) return;
  QWidget *parent = FVideoWinControl->parentWidget();
  const QRect client = parent ? parent->rect() : FVideoWinControl->rect();
  const TRect bounds{client.left(), client.top(), client.left() + client.width(), client.top() + client.height()};
  const TRect fit = FFullModePanel ? AspectFitRect(bounds, 100, 75)
                                   : AspectFitRect(bounds, 100, FittedAspectHeight(FCurrentLayout->Aspect()));
  FVideoRect = {double(fit.left), double(fit.top), double(fit.right), double(fit.bottom)};
  FVideoWinControl->setGeometry(fit.left, fit.top, std::max(0, fit.right - fit.left), std::max(0, fit.bottom - fit.top));
  const double w = FVideoRect.Width(), h = FVideoRect.Height();
  if (FFullModePanel) {
    FFullModePanel->Resize({0, 0, w, h});
  } else {
    for (int32_t i = 0; const TZRLayoutItem *item : *FCurrentLayout) {
      TZRVideoPanel *panel = Panel(i++);
      if (!panel) break;
      const TZRDisplayPanelRect &r = item->Rect();
      panel->Resize({r.Left * w, r.Top * h, r.Right * w, r.Bottom * h});
    }
  }
  if (FZoomOverlay && FZoomOverlay->isVisible()) FZoomOverlay->SourceResized();
}

bool TZRVideoDisplay::FullSwitchMode(TZRVideoPanel *APanel, bool AUpdatePanels) {
  const bool full = !FFullModePanel;
  // Only a panel of this display goes to full size: with none (or another display's) every panel would hide and
  // none would show at full size.
  if (full && std::none_of(FVideoPanels.begin(), FVideoPanels.end(), [&](const auto &p) { return p.get() == APanel; }))
    return true;
  SwitchFullMode(APanel, AUpdatePanels);
  return TellFullMode(full);
}

void TZRVideoDisplay::SwitchFullMode(TZRVideoPanel *APanel, bool AUpdatePanels) {
  if (FFullModePanel) {
    // Every panel shows again, the one given too: a switch given another panel than the one at full size (a
    // double click that reached it) would otherwise leave that panel hidden in the layout view.
    FFullModePanel = nullptr;
    for (auto &p : FVideoPanels) p->SetHiddenForFullMode(false);
    for (auto &p : FVideoPanels) p->UpdateCaption();
  } else {
    FFullModePanel = APanel;
    for (auto &p : FVideoPanels)
      if (p.get() != APanel) p->SetHiddenForFullMode(true);
  }
  if (AUpdatePanels) UpDateSize(true);
}

bool TZRVideoDisplay::TellFullMode(bool AFull) {
  // Told once the change is whole: the handler may end the display or switch again. A copy runs.
  const std::function<void(bool)> handler = OnFullModeSwitch;
  if (!handler) return true;
  const std::weak_ptr<int> alive = FAlive;
  handler(AFull);
  return !alive.expired();
}

void TZRVideoDisplay::SetState(TPlayerState APlayerState) {
  FPlayerState = APlayerState;
  // A play that waits for pictures has started no player yet: the new command takes its place.
  const bool waited = std::exchange(FStartPending, false);
  // While loading only the state is kept: a play starts the players once they have all loaded.
  if (FLoading) return;
  switch (APlayerState) {
  case TPlayerState::psPlay:
    FStartPending = true;
    StartWhenSettled();
    break;
  case TPlayerState::psPause:
    // Pausing toggles a player; those of a play that waited are paused already, and stay so.
    if (!waited) ForEachPanel([APlayerState](TZRVideoPanel &APanel) { APanel.SetState(APlayerState); });
    break;
  case TPlayerState::psStop:
    ForEachPanel([APlayerState](TZRVideoPanel &APanel) { APanel.SetState(APlayerState); });
    break;
  }
}

bool TZRVideoDisplay::ForEachPanel(const std::function<void(TZRVideoPanel &)> &ACall) {
  // A player's call may run a nested loop (its error box) or a handler, in which the layout changes or the
  // display ends: the walk goes over the panels as they stood, calls only those still shown at their turn,
  // and stops, touching nothing, once the display has ended.
  const std::weak_ptr<int> alive = FAlive;
  std::vector<TZRVideoPanel *> panels;
  panels.reserve(FVideoPanels.size());
  for (const auto &p : FVideoPanels) panels.push_back(p.get());
  for (TZRVideoPanel *panel : panels) {
    if (alive.expired()) return false;
    if (std::any_of(FVideoPanels.begin(), FVideoPanels.end(), [panel](const auto &p) { return p.get() == panel; }))
      ACall(*panel);
  }
  return !alive.expired();
}

bool TZRVideoDisplay::AnySettling() const {
  return std::any_of(FVideoPanels.begin(), FVideoPanels.end(),
                     [](const auto &p) { return p->Player() && p->Player()->Settling(); });
}

void TZRVideoDisplay::StartWhenSettled() {
  if (!FStartPending || FLoading || AnySettling()) return;
  // After frame steps each player seeks to the picture it shows first.
  if (!ForEachPanel([](TZRVideoPanel &APanel) {
        if (APanel.Player()) APanel.Player()->Cue();
      }))
    return;
  if (AnySettling()) return;
  // All at one moment: each joins the others' base time.
  FStartPending = false;
  ForEachPanel([](TZRVideoPanel &APanel) { APanel.SetState(TPlayerState::psPlay); });
}

void TZRVideoDisplay::PlayerSettled() {
  StartWhenSettled();
  if (const std::function<void()> settled = OnPlayerSettled) settled();
}

void TZRVideoDisplay::ChangeTogether(const std::function<void(TZRVideoPanel &)> &AChange) {
  const bool playing = FPlayerState == TPlayerState::psPlay;
  FStartPending = false;
  if (playing && !ForEachPanel([](TZRVideoPanel &APanel) {
        if (APanel.Player() && APanel.Player()->GetState() == TZRPlayerGraphState::Playing) APanel.Player()->Pause();
      }))
    return;
  if (!ForEachPanel([&AChange](TZRVideoPanel &APanel) {
        if (APanel.Player()) AChange(APanel);
      }))
    return;
  if (playing) {
    FStartPending = true;
    StartWhenSettled();
  }
}

IZRAviPlayer *TZRVideoDisplay::TimelinePlayer() const {
  IZRAviPlayer *longest = nullptr;
  int32_t duration = 0;
  for (const auto &p : FVideoPanels)
    if (IZRAviPlayer *player = p->Player(); player && player->GetState() != TZRPlayerGraphState::Uninitialised &&
                                            player->GetState() != TZRPlayerGraphState::Loading)
      // A camera held at damage has had its end: of equally long ones, the timeline follows one that goes on.
      if (const int32_t d = player->GetDuration();
          !longest || d > duration || (d == duration && longest->HeldAtDamage() && !player->HeldAtDamage()))
        longest = player, duration = d;
  return longest;
}

int32_t TZRVideoDisplay::TimelinePosition() const {
  IZRAviPlayer *timeline = TimelinePlayer();
  if (!timeline) return 0;
  int32_t position = timeline->GetPosition();
  // The longest camera stopped at damage it cannot play past: the time goes on with the cameras that still play.
  if (timeline->HeldAtDamage())
    for (const auto &p : FVideoPanels)
      if (IZRAviPlayer *player = p->Player(); player && player != timeline && !player->HeldAtDamage() &&
                                              player->GetState() != TZRPlayerGraphState::Uninitialised &&
                                              player->GetState() != TZRPlayerGraphState::Loading)
        position = std::max(position, player->GetPosition());
  return position;
}

void TZRVideoDisplay::SetTimeInPercent(double APercent) {
  // NaN names no place: nothing moves.
  if (FLoading || std::isnan(APercent)) return;
  IZRAviPlayer *timeline = TimelinePlayer();
  SetTime(FractionToMs(APercent, timeline ? timeline->GetDuration() : 0));
}

void TZRVideoDisplay::SetTime(int32_t ATimeMs) {
  if (FLoading) return;
  ChangeTogether([ATimeMs](TZRVideoPanel &APanel) { APanel.SetTime(ATimeMs); });
}

double TZRVideoDisplay::SetRate(double ARate) {
  if (FLoading) return 0;
  double best = 0;
  // A rate that is no speed to play at (not above 0, infinite, NaN) changes nothing: the answer is the highest
  // rate the players hold.
  if (!(ARate > 0) || !std::isfinite(ARate)) {
    for (auto &p : FVideoPanels)
      if (p->Player()) best = std::max(best, p->Player()->GetRate());
    return best;
  }
  ChangeTogether([&](TZRVideoPanel &APanel) { best = std::max(best, APanel.Player()->SetRate(ARate)); });
  return best;
}

void TZRVideoDisplay::SetVolume(int32_t AVolume) {
  if (FLoading) return;
  ForEachPanel([AVolume](TZRVideoPanel &APanel) {
    if (APanel.Player() && APanel.Player()->HasAudioControl()) APanel.Player()->SetVolume(AVolume);
  });
}

void TZRVideoDisplay::StepForward(int32_t AFrameCount) {
  // A count below one steps nowhere.
  if (FLoading || AFrameCount < 1) return;
  const int32_t now = TimelinePosition();
  ForEachPanel([now, AFrameCount](TZRVideoPanel &APanel) {
    IZRAviPlayer *player = APanel.Player();
    if (!player || !player->HasStepControl()) return;
    // A camera at its end, or held at damage, has no frame to step to; it stays on its last picture.
    if (player->HeldAtDamage()) return;
    if (const int32_t duration = player->GetDuration(); duration > 0 && now >= duration - 1) return;
    player->StepForward(AFrameCount);
  });
}

void TZRVideoDisplay::JumpTime(int32_t AJumpTimeMs, bool AUseFPSIfAvail) {
  if (FLoading) return;
  const int32_t now = TimelinePosition();
  ForEachPanel([&](TZRVideoPanel &APanel) {
    IZRAviPlayer *player = APanel.Player();
    if (!player) return;
    const int32_t step = JumpStepMs(AJumpTimeMs, AUseFPSIfAvail, AUseFPSIfAvail ? player->GetFPS() : 0.0);
    const int32_t duration = player->GetDuration();
    if (player->HeldAtDamage()) {
      // Held at its stop, it stays there through a step that lands at or after it; one that lands before it goes
      // to that moment of the timeline, as a seek there does, and plays again from it.
      const int64_t target = int64_t(now) + step;
      if (target >= player->GetPosition()) return;
      player->SetPosition(duration > 0 ? CameraTimeMs(target, duration) : int32_t(std::clamp<int64_t>(target, 0, INT32_MAX)));
      return;
    }
    const int32_t from = duration > 0 && now >= duration ? now : player->GetPosition();
    player->SetPosition(duration > 0 ? CameraTimeMs(int64_t(from) + step, duration)
                                     : int32_t(std::clamp<int64_t>(int64_t(from) + step, 0, INT32_MAX)));
  });
}

bool TZRVideoDisplay::HasAudioChannel() const {
  return std::any_of(FVideoPanels.begin(), FVideoPanels.end(),
                     [](const auto &p) { return p->Player() && p->Player()->HasAudioControl(); });
}

bool TZRVideoDisplay::HasStepControl() const {
  return std::any_of(FVideoPanels.begin(), FVideoPanels.end(),
                     [](const auto &p) { return p->Player() && p->Player()->HasStepControl(); });
}

void TZRVideoDisplay::OnMouseWheel(int32_t AWheelDelta, const TZRPointF &AMousePos, bool &AHandled) {
  // At full size only that panel shows: the hidden ones keep the cells of the layout view, which overlap it,
  // and would zoom unseen in its place.
  if (FFullModePanel) {
    if (FFullModePanel->DisplayRect().Contains(AMousePos))
      FFullModePanel->OnMouseWheel(AWheelDelta, AMousePos, AHandled);
    return;
  }
  for (auto &p : FVideoPanels)
    if (p->DisplayRect().Contains(AMousePos)) {
      p->OnMouseWheel(AWheelDelta, AMousePos, AHandled);
      return;
    }
}

void TZRVideoDisplay::UpdateCaptions() {
  for (auto &p : FVideoPanels) p->UpdateCaption();
}

std::string TZRVideoDisplay::GetFilterLists() const {
  std::string r;
  for (int32_t i = 0; i < PanelCount(); ++i)
    r += "Panel[" + std::to_string(i) + "]\r\n--------\r\n" + Panel(i)->GetFilterList() + "\r\n";
  return r;
}
