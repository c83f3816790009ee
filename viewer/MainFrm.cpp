// The main window: start-up, the footer's transport controls, loading and the 500 ms update.
#include "viewer/MainFrm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <utility>

#include "codec/ui/ZRStandardDialog.h"
#include "display/ZRClientOEMHandler.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vfw/DriversFile.h"
#include "platform/win/DebugOutput.h"
#include "runtime/ZRSysUtils.h"
#include "viewer/ZRExportDescriptor.h"
#include "viewer/ZRModalGuard.h"
#include "viewer/ZRScreenPanel.h"
#include "viewer/ZRSelectCamerasDlg.h"
#include "viewer/ZRWorkingFrm.h"

namespace {

// The busy cursor for the length of a scope.
struct THourGlass {
  THourGlass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~THourGlass() { QApplication::restoreOverrideCursor(); }
};

// The progress bar takes clicks as seeks.
class TProgressBar : public QProgressBar {
public:
  using QProgressBar::QProgressBar;
  std::function<void(int32_t)> OnMouseDown;

protected:
  void mousePressEvent(QMouseEvent *AEvent) override {
    if (OnMouseDown) OnMouseDown(static_cast<int32_t>(AEvent->position().x()));
  }
};

QToolButton *FooterButton(QWidget *AParent, const char *AName, const char *AHint, int32_t AImage) {
  auto *b = new QToolButton(AParent);
  b->setObjectName(AName);
  b->setToolTip(AHint);
  b->setAccessibleName(AHint);
  b->setIcon(FooterImage(AImage));
  b->setIconSize(QSize(32, 32));
  b->setAutoRaise(true);
  b->setFixedSize(48, 48);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// A hidden footer panel of a caption over a horizontal slider of the range AMin..AMax.
QWidget *SliderPanel(QWidget *AParent, const char *AName, const char *ACaption, QLabel *&ALabel,
                     const char *ASliderName, QSlider *&ASlider, int AMin, int AMax) {
  auto *panel = new QWidget(AParent);
  panel->setObjectName(AName);
  panel->setFixedSize(160, 48);
  auto *layout = new QVBoxLayout(panel);
  layout->setContentsMargins(4, 2, 4, 2);
  ALabel = new QLabel(ACaption, panel);
  ASlider = new QSlider(Qt::Horizontal, panel);
  ASlider->setObjectName(ASliderName);
  ASlider->setRange(AMin, AMax);
  ASlider->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(ALabel);
  layout->addWidget(ASlider);
  panel->hide();
  return panel;
}

} // namespace

namespace {

// The footer's colours: light icons on a dark bar. A disabled button draws its icon dark, so it cannot be
// taken for an enabled one; a button that is down (checked or pressed) keeps the light icon on a blue face,
// so playing and paused stay readable from the Play button.
const QColor FooterBackground(0x30, 0x30, 0x30);
const QColor FooterIconColor(0xE0, 0xE0, 0xE0);
const QColor FooterDisabledIconColor(0x5C, 0x5C, 0x5C);
const char *const FooterStyleSheet =
    "QLabel { color: white; }"
    "QToolButton { color: white; background: transparent; border: 1px solid transparent; "
    "border-radius: 4px; }"
    "QToolButton:hover { background: #464646; }"
    "QToolButton:checked { background: #2F6DA8; border-color: #4A8AC8; }"
    "QToolButton:pressed { background: #3C78B4; border-color: #5C9AD8; }"
    "QToolButton:disabled { color: #7A7A7A; background: transparent; border-color: transparent; }";

QPixmap FooterPixmap(int32_t AIndex, const QColor &AColor) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(AColor, 2));
  p.setBrush(AColor);
  auto triangle = [&](int x0, int x1, bool right) {
    QPolygon poly;
    if (right)
      poly << QPoint(x0, 6) << QPoint(x1, 16) << QPoint(x0, 26);
    else
      poly << QPoint(x1, 6) << QPoint(x0, 16) << QPoint(x1, 26);
    p.drawPolygon(poly);
  };
  switch (AIndex) {
  case 0: triangle(9, 25, true); break;                  // PlayForward
  case 1: p.drawRect(8, 8, 16, 16); break;               // PlayStop
  case 2: p.drawRect(8, 7, 5, 18); p.drawRect(19, 7, 5, 18); break; // PlayPause
  case 3: p.drawRect(6, 7, 3, 18); triangle(11, 25, false); break;  // PlayPrev
  case 4: triangle(7, 21, true); p.drawRect(23, 7, 3, 18); break;   // PlayNext
  case 5: // Layout
    p.setBrush(Qt::NoBrush);
    p.drawRect(5, 7, 10, 8); p.drawRect(17, 7, 10, 8); p.drawRect(5, 17, 10, 8); p.drawRect(17, 17, 10, 8);
    break;
  case 6: // Folder
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygon({QPoint(4, 26), QPoint(4, 8), QPoint(12, 8), QPoint(15, 11), QPoint(28, 11), QPoint(28, 26), QPoint(4, 26)}));
    break;
  case 7: // IndexList
    for (int y : {9, 16, 23}) p.drawLine(7, y, 25, y);
    break;
  default: // Close
    p.drawLine(8, 8, 24, 24); p.drawLine(24, 8, 8, 24);
    break;
  }
  return pm;
}

} // namespace

QIcon FooterImage(int32_t AIndex) {
  // Every mode is given, so no style derives a disabled or hovered look of its own from the light icon.
  QIcon icon;
  const QPixmap light = FooterPixmap(AIndex, FooterIconColor);
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected}) {
    icon.addPixmap(light, mode, QIcon::Off);
    icon.addPixmap(light, mode, QIcon::On);
  }
  const QPixmap dark = FooterPixmap(AIndex, FooterDisabledIconColor);
  icon.addPixmap(dark, QIcon::Disabled, QIcon::Off);
  icon.addPixmap(dark, QIcon::Disabled, QIcon::On);
  return icon;
}

std::string LoadFailureText(const std::string &AFileName, const std::string &AError) {
  if (IsExportDescriptorFile(AFileName)) return UnreadableDescriptorText(AFileName, AError);
  return AError + "\n" + AFileName;
}

QColor ContrastingTextColor(const QColor &ABackground) {
  // Rec. 601 luma: what the eye takes for light or dark.
  const int luma = (299 * ABackground.red() + 587 * ABackground.green() + 114 * ABackground.blue()) / 1000;
  return luma < 128 ? QColor(0xF0, 0xF0, 0xF0) : QColor(0x10, 0x10, 0x10);
}

TMainForm::TMainForm(const TZRViewerSettings &ASettings, const TZRViewerCommandLine &ACommandLine,
                     TZRPlayerPoolFactory APoolFactory)
    : FSettings(ASettings), FPoolFactory(std::move(APoolFactory)), FCommandLine(ACommandLine) {
  setWindowTitle("Korvane Viewer");
  setFont(QFont("Tahoma", 8));
  resize(868, 656);
  setMinimumSize(800, 600);
  BuildControls();
  FormCreate();
  if (QScreen *s = QApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

QColor TMainForm::BackgroundColor() const {
  const TColor c = GetClientOEMHandler()->GetColor("ViewerBackground");
  // A colour is $00BBGGRR.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void TMainForm::BuildControls() {
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  MainPanel = new QWidget(this);
  outer->addWidget(MainPanel, 1);
  auto *mainLayout = new QVBoxLayout(MainPanel);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  VideoParentPanel = new QWidget(MainPanel);
  VideoParentPanel->setObjectName("VideoParentPanel");
  VideoParentPanel->setAutoFillBackground(true);
  VideoParentPanel->installEventFilter(this);
  mainLayout->addWidget(VideoParentPanel);
  VideoParentCaption = new QLabel("Add Files to View", VideoParentPanel);
  QFont bold = VideoParentCaption->font();
  bold.setBold(true);
  VideoParentCaption->setFont(bold);
  VideoParentCaption->setAlignment(Qt::AlignCenter);
  VideoPanel = new QWidget(VideoParentPanel);
  VideoPanel->setObjectName("VideoPanel");
  VideoPanel->setAutoFillBackground(true);
  VideoPanel->hide();

  auto *progress = new TProgressBar(this);
  progress->OnMouseDown = [this](int32_t AX) { ProgressBarClick(AX); };
  ProgressBar = progress;
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setFixedHeight(6);
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, 100);
  outer->addWidget(ProgressBar);

  FooterPanel = new QFrame(this);
  FooterPanel->setObjectName("FooterPanel");
  FooterPanel->setFixedHeight(50);
  FooterPanel->installEventFilter(this);
  outer->addWidget(FooterPanel);
  StepBackwardButton = FooterButton(FooterPanel, "StepBackwardButton", "Step Backward", 3);
  PlayButton = FooterButton(FooterPanel, "PlayButton", "Play", 0);
  StopButton = FooterButton(FooterPanel, "StopButton", "Stop", 1);
  StepForwardButton = FooterButton(FooterPanel, "StepForwardButton", "Step Forward", 4);
  // The four transport buttons are one group of which at most one is down.
  auto *transport = new QButtonGroup(this);
  transport->setExclusive(true);
  for (QToolButton *b : {StepBackwardButton, PlayButton, StopButton, StepForwardButton}) {
    b->setCheckable(true);
    transport->addButton(b);
  }
  LayoutsButton = FooterButton(FooterPanel, "LayoutsButton", "Change Layout", 5);
  ReselectCamerasButton = FooterButton(FooterPanel, "ReselectCamerasButton", "Select Cameras", 7);
  LoadButton = FooterButton(FooterPanel, "LoadButton", "Load", 6);
  ExitButton = FooterButton(FooterPanel, "ExitButton", "Exit", 8);
  ShowFiltersButton = new QToolButton(FooterPanel);
  ShowFiltersButton->setObjectName("ShowFiltersButton");
  ShowFiltersButton->setText("Show Filters");
  ShowFiltersButton->setFocusPolicy(Qt::NoFocus);
  ShowFiltersButton->hide();

  RateControlPanel = SliderPanel(FooterPanel, "RateControlPanel", "Playback Rate", RateControlLabel,
                                 "RateControlTrackBar", RateControlTrackBar, 1, 16);
  RateControlTrackBar->setValue(1);
  AudioControlPanel =
      SliderPanel(FooterPanel, "AudioControlPanel", "Volume", VolumeLabel, "VolumeTrackBar", VolumeTrackBar, 0, 100);

  TimeLabel = new QLabel(FooterPanel);
  TimeLabel->setObjectName("TimeLabel");
  TimeLabel->setFixedSize(114, 48);
  TimeLabel->setAlignment(Qt::AlignCenter);
  TimeLabel->setStyleSheet("QLabel { color: white; font-weight: bold; }");
  QPalette footer = FooterPanel->palette();
  footer.setColor(QPalette::Window, FooterBackground);
  footer.setColor(QPalette::WindowText, Qt::white);
  FooterPanel->setPalette(footer);
  FooterPanel->setAutoFillBackground(true);
  FooterPanel->setStyleSheet(FooterStyleSheet);

  // Clicks that come inside a nested event loop (queued behind the key or click that closed a dialog or box) never
  // reach the transport controls: the code that runs the loop goes on afterwards with the display it holds (a
  // reselection plays what it loaded), and a play, stop, step, seek or rate change made under it would leave the
  // picture, the label and the buttons telling different things. They are dropped, as Load is.
  for (QWidget *control : std::initializer_list<QWidget *>{StepBackwardButton, PlayButton, StopButton,
                                                          StepForwardButton, ProgressBar, RateControlTrackBar})
    control->installEventFilter(this);
  connect(StepBackwardButton, &QToolButton::clicked, this, [this] { StepBackwardButtonClick(); });
  connect(PlayButton, &QToolButton::clicked, this, [this] { PlayButtonClick(); });
  connect(StopButton, &QToolButton::clicked, this, [this] { StopButtonClick(); });
  connect(StepForwardButton, &QToolButton::clicked, this, [this] { StepForwardButtonClick(); });
  connect(LayoutsButton, &QToolButton::clicked, this, [this] { LayoutsButtonClick(); });
  connect(ReselectCamerasButton, &QToolButton::clicked, this, [this] { ReselectCamerasButtonClick(); });
  connect(ShowFiltersButton, &QToolButton::clicked, this, [this] { ShowFiltersButtonClick(); });
  connect(LoadButton, &QToolButton::clicked, this, [this] {
    if (DoLoad()) PlayLoaded();
  });
  connect(ExitButton, &QToolButton::clicked, this, [this] { CloseButtonClick(); });
  connect(RateControlTrackBar, &QSlider::valueChanged, this, [this] { RateControlTrackBarChange(); });
  connect(VolumeTrackBar, &QSlider::valueChanged, this, [this] { VolumeTrackBarChange(); });
  Timer.setInterval(500);
  connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  PlaceFooter();
}

void TMainForm::PlaceFooter() {
  const int w = FooterPanel->width() > 0 ? FooterPanel->width() : width();
  ExitButton->move(w - 48, 1);
  LoadButton->move(w - 96, 1);
  int right = w - 96;
  if (AudioControlPanel->isVisibleTo(FooterPanel)) {
    right -= 160;
    AudioControlPanel->move(right, 1);
  }
  if (ShowFiltersButton->isVisibleTo(FooterPanel)) {
    right -= 90;
    ShowFiltersButton->setGeometry(right, 13, 88, 24);
  }
  TimeLabel->move(right - TimeLabel->width(), 1);
}

void TMainForm::FormCreate() {
  // 2. The codec, by the branding's company name, found only through the drivers file.
  FCompanyName = GetClientOEMHandler()->GetText("CompanyName");
  if (const std::optional<std::string> library = InstalledCodecLibrary(FCompanyName, vfw::DriversFilePath()))
    FZRCodec = OpenDriver(library->c_str(), nullptr, 0);
  else
    OutputDebugText("KorvaneViewer: no codec library for the company name in the drivers file " +
                    vfw::DriversFilePath());
  if (!FZRCodec) {
    MessageDlg(FCompanyName + " Video Codec is not installed, please install it and try again.", mtError,
               MsgDlgButton(mbOK));
    return;
  }
  FCodec = TZRCodecLink(BindCodecExports(DrvGetModuleHandle(FZRCodec)));
  if (FCodec.IsDeprecated())
    MessageDlg("The installed Korvane Video Codec is deprecated.\r\nTo use all Viewer features, please install the "
               "latest Korvane Video Codec.",
               mtInformation, MsgDlgButton(mbOK));
  // The viewer draws the captions itself; the instances show no tray icon and no caption in the picture.
  if (FCodec.Exports().SetCreateTrayIconOnLoad) FCodec.Exports().SetCreateTrayIconOnLoad(false);

  // 3. The command line.
  InitControls(false, false);
  FMediaFile.clear();
  StopButton->setEnabled(false);
  FCanShowFiltersButton = FCommandLine.CanShowFiltersButton;
  FLoadedFromParams = false;

  // 5. Colours and title.
  SetVideoBackground(BackgroundColor());
  setWindowTitle(QString::fromStdString(FCompanyName + " Viewer"));
  QApplication::setApplicationDisplayName(windowTitle());
  // The application's icon is the branding's; without one the platform's default stays.
  if (const QIcon icon = BrandingIcon("CompanyIcon"); !icon.isNull()) {
    QApplication::setWindowIcon(icon);
    setWindowIcon(icon);
  }

  // 6. The players.
  FStopCounter = 0;
  TZRPlayerPoolConfig config;
  config.Poster = [](std::function<void()> ATask) {
    QMetaObject::invokeMethod(qApp, std::move(ATask), Qt::QueuedConnection);
  };
  config.OnVideoStopped = [this](IZRAviPlayer &APlayer) { VideoStopped(APlayer); };
  config.RendererChoice = FSettings.RendererChoice;
  // The pool goes before the driver closes (the destructor), so the codec outlives every call of this.
  config.CaptionOf = [this](int32_t AInstanceIndex) { return FCodec.DoGetCaption(AInstanceIndex); };
  FPool = FPoolFactory(std::move(config));
  FLayoutsForm = std::make_unique<TZRLayoutsForm>();
  FLayoutsForm->OnLayoutChosen = [this](const TZRLayout *ALayout) {
    if (FVideoDisplay) FVideoDisplay->MorfToLayout(ALayout);
  };
  FLayoutsForm->OnScaleChosen = [this](int32_t AScale) { FCodec.DoSetDecompressScale(AScale); };
  FLayoutsForm->SetOpener(LayoutsButton);
}

TMainForm::~TMainForm() {
  Timer.stop();
  if (VideoPanel) VideoPanel->hide();
  try {
    DoStop();
  } catch (...) {
    LogCurrentException();
  }
  FVideoDisplay.reset();
  FLayoutsForm.reset();
  // The players close their decoder instances before the viewer's own open of the driver goes, so the library
  // is unloaded once, after everything that uses it.
  FPool.reset();
  if (FZRCodec) CloseDriver(FZRCodec, 0, 0);
}

void TMainForm::showEvent(QShowEvent *AEvent) {
  QWidget::showEvent(AEvent);
  PlaceFooter();
  if (!FLoadedFromParams && !FCommandLine.FileToOpen.empty()) {
    FLoadedFromParams = true; // once, whatever the outcome
    // After the window is on the screen, so the busy box has a window to stand over.
    QTimer::singleShot(0, this, [this] { LoadCommandLineFile(); });
  }
}

void TMainForm::LoadCommandLineFile() {
  // A load never starts inside a nested event loop: it waits for its end.
  if (ModalRunning()) {
    AfterModal(this, [this] { LoadCommandLineFile(); });
    return;
  }
  if (DoLoadFromFile(FCommandLine.FileToOpen)) PlayLoaded();
}

void TMainForm::closeEvent(QCloseEvent *AEvent) {
  // Inside a nested event loop the window stays until the loops have returned (their code still holds it).
  if (ModalRunning()) {
    AEvent->ignore();
    ExitOnceLoopsEnd();
    return;
  }
  // A load may still be under way: its busy box, a window of its own, must not keep the program running.
  HideWorkingForm();
  QWidget::closeEvent(AEvent);
  // The main window ends the program, also while another window of it shows (the layout picker, say). Posted: the
  // window is hidden by then.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TMainForm::ExitOnceLoopsEnd() {
  if (!std::exchange(FExitAsked, true)) OutputDebugText("KorvaneViewer: exit once the dialogs have returned");
  // Once: a loop that has begun again by the time it runs (a box that was queued) makes it wait once more.
  if (std::exchange(FExitWaits, true)) return;
  AfterModal(this, [this] {
    FExitWaits = false;
    CloseButtonClick();
  });
}

void TMainForm::resizeEvent(QResizeEvent *AEvent) {
  QWidget::resizeEvent(AEvent);
  PlaceFooter();
}

bool TMainForm::eventFilter(QObject *AObject, QEvent *AEvent) {
  switch (AEvent->type()) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseMove:
  case QEvent::Wheel:
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
    if (ModalRunning() && (AObject == StepBackwardButton || AObject == PlayButton || AObject == StopButton ||
                           AObject == StepForwardButton || AObject == ProgressBar || AObject == RateControlTrackBar))
      return true;
    break;
  default: break;
  }
  if (AEvent->type() == QEvent::Resize) {
    if (AObject == VideoParentPanel) {
      VideoParentCaption->setGeometry(VideoParentPanel->rect());
      if (FVideoDisplay) FVideoDisplay->UpDateSize(true);
    } else if (AObject == FooterPanel) {
      PlaceFooter();
    }
  }
  return QWidget::eventFilter(AObject, AEvent);
}

void TMainForm::SetVideoBackground(const QColor &AColor) {
  QPalette pal = VideoParentPanel->palette();
  pal.setColor(QPalette::Window, AColor);
  VideoParentPanel->setPalette(pal);
  VideoPanel->setPalette(pal);
  // The branding's background may be any colour (black when it names none): the caption takes whichever of
  // light and dark text reads on it.
  QPalette text = VideoParentCaption->palette();
  text.setColor(QPalette::WindowText, ContrastingTextColor(AColor));
  VideoParentCaption->setPalette(text);
}

void TMainForm::SetPlayImage(int32_t AImage) { PlayButton->setIcon(FooterImage(AImage)); PlayButton->setProperty("image", AImage); }

void TMainForm::InitControls(bool AEnabled, bool AShowStepControls) {
  const bool loaded = AEnabled && FVideoDisplay;
  FCurrentSpeed = 1.0;
  SetVideoBackground(AEnabled ? QColor(Qt::black) : BackgroundColor());
  VideoParentCaption->setVisible(!AEnabled);
  const bool steps = AShowStepControls || FSettings.ShowStepControlsFlag;
  StepBackwardButton->setVisible(steps);
  StepForwardButton->setVisible(steps);
  // With nothing to step, they look as disabled as Play and Stop do.
  StepBackwardButton->setEnabled(AEnabled);
  StepForwardButton->setEnabled(AEnabled);
  PlayButton->setEnabled(AEnabled);
  StopButton->setEnabled(AEnabled);
  ProgressBar->setEnabled(AEnabled);
  ProgressBar->setValue(0);
  LayoutsButton->setEnabled(loaded && FVideoDisplay->OriginalFileList().size() > 1);
  ReselectCamerasButton->setVisible(loaded && FVideoDisplay->OriginalFileList().size() > 4);
  RateControlPanel->setVisible(loaded);
  if (loaded) {
    RateControlTrackBar->setValue(1);
    RateControlTrackBarChange();
  }
  AudioControlPanel->setVisible(loaded && FVideoDisplay->HasAudioChannel());
  if (AudioControlPanel->isVisibleTo(FooterPanel)) {
    VolumeTrackBar->setValue(75);
    VolumeTrackBarChange();
  }
  StepBackwardButton->move(0, 1);
  PlayButton->move(48, 1);
  StopButton->move(96, 1);
  StepForwardButton->move(144, 1);
  LayoutsButton->move(192, 1);
  ReselectCamerasButton->move(240, 1);
  RateControlPanel->move(288, 1);
  PlaceFooter();
  if (AEnabled)
    Timer.start();
  else
    Timer.stop();
  VideoPanel->setVisible(AEnabled);
  update();
}

bool TMainForm::DoLoad() {
  // A click that comes inside a dialog or box (queued behind the key or click that closed it) starts no load in
  // there: it is dropped, as the window did not take clicks when it was given.
  if (ModalRunning()) return false;
  const TZRModalGuard modal;
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({"Korvane Video File (*.avi *.mp4)", "Korvane Multiple Export descriptor (*.zrv)",
                         "All Supported File (*.avi *.mp4 *.zrv)"});
  dialog.selectNameFilter(dialog.nameFilters().at(2));
  // A name typed without an extension is that of an export descriptor.
  dialog.setDefaultSuffix("zrv");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  return DoLoadFromFile(dialog.selectedFiles().front().toStdString());
}

bool TMainForm::DoLoadFromFile(const std::string &AFileName) {
  // The program is ending: nothing new loads.
  if (FExitAsked) return false;
  // What was chosen last loads: a recording still being tried, or tried and waiting for the nested loops to end,
  // is called off. Whether the new choice plays is its caller's word (PlayLoaded).
  ++FTryNumber;
  FPlayTried = false;
  if (std::exchange(FTrying, false) && FPool) FPool->CancelTry();
  // A recording chosen while a display is shown is tried first on the pool's spare player, up to its first
  // picture: one that cannot be played at all, however its fault shows, leaves what is shown playing, with
  // its box. Faults found without loading are told as before.
  if (FVideoDisplay && FPool && FPool->CanTryRecordings() && !IsExportDescriptorFile(AFileName) &&
      FPool->UnreadableRecording(AFileName).empty()) {
    FTrying = true;
    ShowWorkingForm("Working", "Loading file...");
    FPool->TryRecording(AFileName, [this, AFileName, number = FTryNumber](bool APlayable) {
      RecordingTried(AFileName, APlayable, number);
    });
    return true;
  }
  return LoadFile(AFileName);
}

void TMainForm::PlayLoaded() {
  if (FTrying) {
    FPlayTried = true;
    return;
  }
  DoPlayPause();
}

void TMainForm::PlayButtonClick() {
  DoPlayPause();
  // The recording tried plays once loaded as the Play button now says.
  if (FTrying) FPlayTried = PlayButton->property("image").toInt() == 2;
}

void TMainForm::StopButtonClick() {
  FPlayTried = false;
  DoStop();
}

void TMainForm::RecordingTried(const std::string &AFileName, bool APlayable, uint64_t ATry) {
  // A newer choice took its place.
  if (!FTrying || ATry != FTryNumber) return;
  // The load, as every load, waits for the nested loops to end: the code that runs one (a box, a dialog, a menu)
  // holds the display shown and goes on with it once its loop returns.
  if (ModalRunning()) {
    AfterModal(this, [this, AFileName, APlayable, ATry] { RecordingTried(AFileName, APlayable, ATry); });
    return;
  }
  FTrying = false;
  const bool play = std::exchange(FPlayTried, false);
  if (APlayable && !FExitAsked) {
    // The player that tried the recording becomes the new display's: it is not opened again.
    const bool loaded = LoadFile(AFileName);
    if (FPool) FPool->CancelTry();
    if (loaded && play) DoPlayPause();
    return;
  }
  if (FPool) FPool->CancelTry();
  HideWorkingForm();
  // What is shown plays on, or stays paused, as it was; the Play button tells which.
  SetPlayImage(FVideoDisplay && FVideoDisplay->PlayerState() == TPlayerState::psPlay ? 2 : 0);
}

bool TMainForm::LoadFile(const std::string &AFileName) {
  // The load's boxes and its camera selection run nested event loops: until it is set up, the guard keeps other
  // loads and the end of the display shown out of them, and what the players report meanwhile waits.
  const TZRModalGuard modal;
  ShowWorkingForm("Working", "Loading file...");
  // The picker offers the layouts of what is loaded now; a new load takes them away.
  if (FLayoutsForm) FLayoutsForm->hide();
  TZRViewerServices services;
  services.Codec = &FCodec;
  services.Pool = FPool.get();
  // An Exit inside the load's box or camera selection ends the program once they have returned: the load does not
  // start then, nor does a selection follow the box.
  services.LoadWanted = [this] { return !FExitAsked; };
  // The new display reads the export and asks for its cameras first; what is shown goes only once the load
  // starts, so an export that cannot be read, or a cancelled camera selection, leaves it playing.
  auto display = std::make_unique<TZRVideoDisplay>(VideoPanel, services);
  // The controls come once every player has its outcome; a play asked for meanwhile waits. Outcomes that
  // came while the display was still being set up are looked at once it has returned.
  display->OnLoaded = [this] { PlayersLoaded(true); };
  // A seek, step or rewind has its picture: the readouts tell its place, also while the timer does not run.
  display->OnPlayerSettled = [this] { ShowPlace(true); };
  bool started = false, replaced = false, result = false;
  std::string failure;
  try {
    const QScopedValueRollback loading(FLoading);
    // A recording that cannot be loaded at all is told before the load starts, as an export that cannot be read
    // is: what played plays on.
    if (!IsExportDescriptorFile(AFileName) && FPool) failure = FPool->UnreadableRecording(AFileName);
    if (failure.empty())
      started = display->LoadFromZRData(AFileName, [this, &display, &replaced] {
        ReplaceDisplay(std::move(display));
        replaced = true;
      });
    else
      OutputDebugText("KorvaneViewer: cannot load: " + failure);
  } catch (const std::exception &e) {
    OutputDebugText(std::string("KorvaneViewer: loading failed: ") + e.what());
    failure = LoadFailureText(AFileName, e.what());
  }
  if (!replaced) {
    display.reset();
  } else if (started && failure.empty()) {
    result = FVideoDisplay->Loading() || DisplayLoaded(StepControlsWanted());
    if (result) FMediaFile = AFileName;
  }
  if (replaced && !result) ShowNothingLoaded();
  UpdateFiltersButton();
  if (!FVideoDisplay || !FVideoDisplay->Loading()) HideWorkingForm();
  // The reader's error alone would leave the user guessing which file and why.
  if (!failure.empty()) MessageDlg(failure, mtError, MsgDlgButton(mbOK));
  return result;
}

void TMainForm::ReplaceDisplay(std::unique_ptr<TZRVideoDisplay> ADisplay) {
  FLoading = true;
  FLoadedWaits = false;
  try {
    DoStop();
  } catch (...) {
    LogCurrentException();
  }
  // The display shown so far goes with its panels, before the pool empties their players.
  FVideoDisplay = std::move(ADisplay);
  FFailedPlayers.clear();
  InitControls(false, false);
  TimeLabel->clear();
}

bool TMainForm::StepControlsWanted() const {
  // The step buttons are for recordings that are all ".mp4" (exactly so written).
  bool allMp4 = FVideoDisplay && FVideoDisplay->PanelCount() > 0;
  for (int32_t i = 0; allMp4 && i < FVideoDisplay->PanelCount(); ++i) {
    const std::string &url = FVideoDisplay->Panel(i)->URL();
    allMp4 = url.size() >= 4 && url.compare(url.size() - 4, 4, ".mp4") == 0;
  }
  return allMp4;
}

bool TMainForm::DisplayLoaded(bool AShowStepControls) {
  FLoadedWaits = false;
  HideWorkingForm();
  // A display none of whose cameras could open its recording has nothing to play: the load failed.
  if (EveryCameraFailed()) {
    ShowNothingLoaded();
    return false;
  }
  InitControls(true, AShowStepControls);
  ShowPlace(true);
  UpdateFiltersButton();
  if (std::exchange(FPlayOnLoad, false)) {
    OutputDebugText("KorvaneViewer: play");
    FVideoDisplay->SetState(TPlayerState::psPlay);
  }
  return true;
}

void TMainForm::UpdateFiltersButton() {
  ShowFiltersButton->setVisible(FCanShowFiltersButton && FVideoDisplay);
  PlaceFooter();
}

void TMainForm::OnStartLoad() {
  FLoading = true;
  FLoadedWaits = false;
  ShowWorkingForm("Working", "Loading file...");
  if (FLayoutsForm) FLayoutsForm->hide();
  FFailedPlayers.clear();
  VideoParentCaption->setText(QString());
  InitControls(false, false);
  TimeLabel->clear();
}

bool TMainForm::DoSelectCamerasFromSorce() {
  // Inside a dialog or box (a click queued behind the one that closed it), and while the players load, there is
  // nothing to choose again: the click is dropped.
  if (!FVideoDisplay || ModalRunning() || LoadsRunning()) return false;
  // The selection and the load's boxes run nested event loops: the guard keeps other loads and the end of this
  // display out of them, and what the players report meanwhile waits.
  const TZRModalGuard modal;
  const bool wasPlaying = FVideoDisplay->PlayerState() == TPlayerState::psPlay;
  if (wasPlaying) DoPlayPause();
  bool result = false, loadStarted = false;
  std::string failure;
  const std::weak_ptr<int> held = FVideoDisplay->Alive();
  try {
    FVideoDisplay->OnLoaded = [this] { PlayersLoaded(false); };
    bool started;
    {
      // A load while the selection is up; it starts (OnStartLoad) once the user has chosen.
      const QScopedValueRollback loading(FLoading);
      started = FVideoDisplay->LoadFromZRData(FMediaFile, [this, &loadStarted] {
        loadStarted = true;
        OnStartLoad();
      });
    }
    // The guard keeps the display; had it ended all the same, what took its place is left as it is.
    if (held.expired()) return false;
    if (started) {
      // Playback starts once the players have loaded, unless none of them could.
      if (FVideoDisplay->Loading() || DisplayLoaded(false)) {
        DoPlayPause();
        result = true;
      }
    } else if (wasPlaying) {
      DoPlayPause();
    }
  } catch (const std::exception &e) {
    OutputDebugText(std::string("KorvaneViewer: reloading failed: ") + e.what());
    failure = LoadFailureText(FMediaFile, e.what());
    // The export can no longer be read: what played plays on, as after a cancelled selection.
    if (wasPlaying && !loadStarted && !held.expired()) DoPlayPause();
  }
  if (!FVideoDisplay || !FVideoDisplay->Loading()) HideWorkingForm();
  UpdateFiltersButton();
  if (!failure.empty()) MessageDlg(failure, mtError, MsgDlgButton(mbOK));
  return result;
}

void TMainForm::ReselectCamerasButtonClick() { DoSelectCamerasFromSorce(); }

void TMainForm::DoPlayPause() {
  // The program is ending (Exit inside a nested loop): nothing starts to play any more.
  if (FExitAsked) return;
  THourGlass busy;
  FStopCounter = 0;
  FStoppedPlayers.clear();
  PlayButton->setChecked(true);
  StopButton->setEnabled(true);
  // While the players load, the play waits for the display to be shown (DisplayLoaded): players that have loaded
  // under a dialog, whose display is not shown yet, stay paused until it is.
  // A recording tried meanwhile is not loading: the display shown plays or pauses.
  const bool loading = PlayersLoading() || FLoadedWaits;
  if (FVideoDisplay && (loading ? FPlayOnLoad : FVideoDisplay->PlayerState() == TPlayerState::psPlay)) {
    FPlayOnLoad = false;
    OutputDebugText("KorvaneViewer: pause");
    SetPlayImage(0);
    if (!loading) FVideoDisplay->SetState(TPlayerState::psPause);
  } else {
    // The debug output tells when the players start, and never for a load that fails.
    FPlayOnLoad = FVideoDisplay && loading;
    OutputDebugText(FPlayOnLoad ? "KorvaneViewer: play once loaded" : "KorvaneViewer: play");
    SetPlayImage(2);
    if (FVideoDisplay && !loading) FVideoDisplay->SetState(TPlayerState::psPlay);
  }
  Timer.start();
  FooterPanel->update();
}

void TMainForm::PauseButtonClick() {
  THourGlass busy;
  if (FVideoDisplay) FVideoDisplay->SetState(TPlayerState::psPause);
}

void TMainForm::DoStop() {
  THourGlass busy;
  OutputDebugText("KorvaneViewer: stop");
  FPlayOnLoad = false; // a play asked for while the players load is called off
  if (FVideoDisplay) FVideoDisplay->SetState(TPlayerState::psStop);
  ProgressBar->setValue(0);
  // The timer stops: the label tells the place rewound to now, and the rewound picture's once it has come.
  ShowPlace(false);
  SetPlayImage(0);
  if (PlayButton->isChecked()) {
    PlayButton->setChecked(false);
    StopButton->setChecked(true);
  }
  Timer.stop();
}

void TMainForm::PauseForStep() {
  if (FVideoDisplay->PlayerState() == TPlayerState::psPlay) DoPlayPause();
  // A step leaves everything paused: the recording being tried, too, loads paused as the Play button now
  // says.
  FPlayTried = false;
}

void TMainForm::StepForwardButtonClick() {
  if (!FVideoDisplay) return;
  PauseForStep();
  OutputDebugText("KorvaneViewer: step forward");
  if (FVideoDisplay->HasStepControl())
    FVideoDisplay->StepForward(1);
  else
    FVideoDisplay->JumpTime(250, true);
  ShowPlace(true);
}

void TMainForm::StepBackwardButtonClick() {
  if (!FVideoDisplay) return;
  PauseForStep();
  FVideoDisplay->JumpTime(-250, true);
  ShowPlace(true);
}

void TMainForm::ProgressBarClick(int32_t AX) {
  if (!ProgressBar->isEnabled() || ProgressBar->width() <= 0) return;
  const double p = std::clamp(double(AX) / ProgressBar->width(), 0.0, 1.0);
  ProgressBar->setValue(RoundToEven(p * 100));
  if (FVideoDisplay) FVideoDisplay->SetTimeInPercent(p);
  ShowPlace(false);
}

void TMainForm::RateControlTrackBarChange() {
  if (FVideoDisplay) {
    const double r = FVideoDisplay->SetRate(RateControlTrackBar->value());
    if (r > 0 && std::fabs(r - RateControlTrackBar->value()) > 1e-6) {
      const QSignalBlocker block(RateControlTrackBar);
      RateControlTrackBar->setValue(RoundToEven(r));
    }
  }
  RateControlLabel->setText(QString("%1 (%2x)").arg("Playback Rate").arg(RateControlTrackBar->value()));
  OutputDebugText("KorvaneViewer: rate " + std::to_string(RateControlTrackBar->value()));
}

void TMainForm::VolumeTrackBarChange() {
  if (FVideoDisplay) FVideoDisplay->SetVolume(VolumeOfBarPosition(VolumeTrackBar->value()));
  VolumeLabel->setText(QString("%1 (%2)").arg("Volume").arg(VolumeTrackBar->value()));
}

void TMainForm::LayoutsButtonClick() {
  TZRLayoutArray layouts;
  if (FVideoDisplay && FVideoDisplay->PanelCount() >= 2 && FVideoDisplay->PanelCount() <= 4)
    layouts = PredefinedLayouts(FVideoDisplay->PanelCount());
  const QPoint at = LayoutsButton->mapToGlobal(QPoint(LayoutsButton->width() + 10, 0));
  FLayoutsForm->DoShowLayouts(at.x(), at.y(), layouts);
}

void TMainForm::ShowFiltersButtonClick() {
  if (FVideoDisplay) MessageDlg(FVideoDisplay->GetFilterLists(), mtInformation, MsgDlgButton(mbOK));
}

void TMainForm::CloseButtonClick() {
  // Inside a nested event loop (a click queued behind the key or click that closed a dialog or box) the code that
  // runs it goes on once it returns: the program ends after every loop has returned, and that code starts nothing
  // new meanwhile (no load, no play).
  if (ModalRunning()) {
    ExitOnceLoopsEnd();
    return;
  }
  VideoPanel->hide();
  try {
    DoStop();
  } catch (...) {
    LogCurrentException();
  }
  close();
}

void TMainForm::VideoStopped(IZRAviPlayer &APlayer) {
  // A recording tried meanwhile is not loading: what is shown plays on and ends as it would.
  const bool loading = PlayersLoading();
  if (APlayer.GetState() == TZRPlayerGraphState::Uninitialised) {
    // It holds no recording after its completion: it could not open it, and stays stopped for good.
    FFailedPlayers.insert(&APlayer);
    if (EveryCameraFailed()) {
      // The end of a load on its way looks at its failures; a failure that comes later goes back to nothing
      // loaded once the player's call has returned.
      if (!loading) QTimer::singleShot(0, this, [this] { LookAtDisplay(); });
      return;
    }
  } else if (loading) {
    // While the display loads, the completion event of a player is not counted: the count belongs to the play
    // command, which takes effect after the loads.
    return;
  } else if (!FStoppedPlayers.insert(&APlayer).second) {
    // It ended before: a seek or a rate change put it on its last picture again while the others play on, and it
    // ended once more. Each camera counts once.
    return;
  } else {
    ++FStopCounter;
  }
  // The cameras that could not open their recordings count as stopped.
  if (!loading && FPool && FStopCounter + static_cast<int32_t>(FFailedPlayers.size()) >= FPool->PlayerCount())
    DoStop();
}

bool TMainForm::LoadsRunning() const {
  return FLoading || FTrying || PlayersLoading();
}

bool TMainForm::PlayersLoading() const {
  return FLoading || (FVideoDisplay && FVideoDisplay->Loading());
}

void TMainForm::PlayersLoaded(bool AStepControls) {
  FLoadedWaits = true;
  FLoadedStepControls = AStepControls;
  LookAtDisplay();
}

void TMainForm::LookAtDisplay() {
  // The program is ending: the display is not shown any more.
  if (FExitAsked) return;
  // A load being set up looks at its display itself once it has returned, and the code that runs a nested event
  // loop may hold the display: the outcome waits for both.
  if (FLoading || ModalRunning()) {
    if (!std::exchange(FLookWaits, true))
      AfterModal(this, [this] {
        FLookWaits = false;
        LookAtDisplay();
      });
    return;
  }
  if (!FVideoDisplay || FVideoDisplay->Loading()) return;
  if (FLoadedWaits)
    DisplayLoaded(FLoadedStepControls && StepControlsWanted());
  else if (EveryCameraFailed())
    ShowNothingLoaded();
}

bool TMainForm::EveryCameraFailed() const {
  if (!FVideoDisplay) return false;
  for (int32_t i = 0; i < FVideoDisplay->PanelCount(); ++i)
    if (IZRAviPlayer *p = FVideoDisplay->Panel(i)->Player())
      if (!FFailedPlayers.count(p)) return false;
  // With no camera holding a player (each one's load raised) there is nothing to play either.
  return FVideoDisplay->PanelCount() > 0;
}

void TMainForm::ShowNothingLoaded() {
  FPlayOnLoad = false;
  FLoadedWaits = false;
  if (FLayoutsForm) FLayoutsForm->hide();
  FVideoDisplay.reset();
  FPool->Reset();
  FFailedPlayers.clear();
  InitControls(false, false);
  VideoParentCaption->setText("Add Files to View");
  TimeLabel->clear();
  SetPlayImage(0);
  // No transport button stays down; an exclusive group keeps its checked button down, so it lets go first.
  if (QButtonGroup *group = PlayButton->group()) {
    group->setExclusive(false);
    for (QAbstractButton *b : group->buttons()) b->setChecked(false);
    group->setExclusive(true);
  }
  UpdateFiltersButton();
}

void TMainForm::TimerTimer() {
  if (!ShowPlace(true)) return;
  FVideoDisplay->UpdateCaptions();
  WritePlaybackLine();
}

bool TMainForm::ShowPlace(bool AProgress) {
  // While the players load there is no time to show yet (a play asked for meanwhile starts the timer).
  if (!FPool || FPool->PlayerCount() == 0 || !FVideoDisplay || FVideoDisplay->Loading()) return false;
  // The display's one timeline, which spans the longest recording (a camera that could not open its own tells
  // no time).
  IZRAviPlayer *timeline = FVideoDisplay->TimelinePlayer();
  if (!timeline) return false;
  const int32_t position = FVideoDisplay->TimelinePosition(), duration = timeline->GetDuration();
  const std::string label = FormatTimeLabel(position, duration);
  if (TimeLabel->text().toStdString() != label) {
    // Each panel's place, for whoever follows the playback in the debug output.
    std::string places;
    for (int32_t i = 0; i < FVideoDisplay->PanelCount(); ++i)
      if (IZRAviPlayer *p = FVideoDisplay->Panel(i)->Player()) places += " " + std::to_string(p->GetPosition());
    OutputDebugText("KorvaneViewer: time " + label + " at" + places);
  }
  TimeLabel->setText(QString::fromStdString(label));
  // Hours widen the text: the label grows to fit it, and is back to its own width below an hour.
  TimeLabel->ensurePolished();
  const int width = std::max(114, TimeLabel->fontMetrics().horizontalAdvance(TimeLabel->text()) + 8);
  if (width != TimeLabel->width()) {
    TimeLabel->setFixedWidth(width);
    PlaceFooter();
  }
  if (AProgress) ProgressBar->setValue(ProgressPercent(position, duration));
  return true;
}

void TMainForm::WritePlaybackLine() {
  // Every tick, for whoever measures the playback: the time of the tick (milliseconds of the monotonic
  // clock), and for each camera its place and what its road of pictures counted since the load.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  std::string line = "KorvaneViewer: playback t=" + std::to_string(now.count());
  for (int32_t i = 0; i < FVideoDisplay->PanelCount(); ++i) {
    TZRVideoPanel *panel = FVideoDisplay->Panel(i);
    IZRAviPlayer *p = panel->Player();
    if (!p) continue;
    const TZRPlayerStats stats = p->GetStats();
    line += " | " + std::to_string(i + 1) + " pos=" + std::to_string(p->GetPosition()) +
            " shown=" + std::to_string(panel->Surface() ? panel->Surface()->FramesShown() : 0) +
            " pulled=" + std::to_string(stats.Pulled) + " late=" + std::to_string(stats.Late) +
            " dropped=" + std::to_string(stats.SinkDropped);
  }
  OutputDebugText(line);
}
