#include "codec/ui/ZRCodecConfigureForm.h"
#include "codec/ui/ZRCodecUIPickers.h"

#include <QCursor>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <optional>

#include "analytics/ZRDisplayDetector.h"
#include "analytics/second/ZRPelluxMotionInfo.h"
#include "codec/ZRCodecDetectors.h"
#include "codec/ui/ZRPelluxOSDLayersForm.h"
#include "codec/ui/ZRStandardDialog.h"
#include "display/ZRClientOEMHandler.h"
#include "platform/ui/UIDispatcher.h"
#include "platform/win/DebugOutput.h"
#include "runtime/ZRSysUtils.h"
#include "video/ZRGPUSupport.h"

// The UI thread's side of one form: the tray icon, and the form while it lives.
struct TZRCodecConfigureForm::TLink : public TInterfacedObject {
  std::mutex Lock;
  TZRCodecConfigureForm *Form = nullptr;
  QSystemTrayIcon *TrayIcon = nullptr; // UI thread only
};

namespace {

// The company name of the branding store; empty when it has none (or cannot be read).
QString CompanyName() {
  try {
    if (ZRPtr<TZRClientOEMHandler> oem = GetClientOEMHandler())
      return QString::fromStdString(oem->GetText("CompanyName"));
  } catch (...) {
    LogCurrentException();
  }
  return {};
}

// The branded form of a "<name> Video Codec" text: the branding text is data, put in as an argument only.
QString Branded(const char *ADefault, const char *ATemplate) {
  const QString name = CompanyName();
  return name.isEmpty() ? QString(ADefault) : QString(ATemplate).arg(name);
}

QIcon TrayIconPicture() {
  QIcon icon = BrandingIcon("CompanyIcon");
  if (!icon.isNull()) return icon;
  // A plain mark of the branding colour when the store has no icon.
  QPixmap pixmap(16, 16);
  pixmap.fill(QColor(1, 174, 208));
  return QIcon(pixmap);
}

// A 16 x 16 picture drawn by APaint on a transparent ground, antialiased.
template <class F> QIcon DrawnPicture(F APaint) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  APaint(painter);
  painter.end();
  return QIcon(pixmap);
}

} // namespace

QList<QIcon> CodecMenuImages() {
  const QColor brand(1, 174, 208), dark(70, 70, 70);
  // 0: a cog wheel.
  const QIcon configure = DrawnPicture([&](QPainter &P) {
    P.translate(8, 8);
    P.setPen(Qt::NoPen);
    P.setBrush(dark);
    for (int tooth = 0; tooth < 8; ++tooth) {
      P.drawRect(QRectF(-1.5, -7.5, 3, 4));
      P.rotate(45);
    }
    P.drawEllipse(QPointF(0, 0), 5, 5);
    P.setCompositionMode(QPainter::CompositionMode_Clear);
    P.drawEllipse(QPointF(0, 0), 2, 2);
  });
  // 1: an information mark.
  const QIcon information = DrawnPicture([&](QPainter &P) {
    P.setPen(Qt::NoPen);
    P.setBrush(brand);
    P.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    P.setBrush(Qt::white);
    P.drawEllipse(QPointF(8, 4.5), 1.5, 1.5);
    P.drawRoundedRect(QRectF(6.75, 7, 2.5, 6), 0.75, 0.75);
  });
  // 2: a picture with a detected object's box and its path.
  const QIcon detectors = DrawnPicture([&](QPainter &P) {
    P.setPen(QPen(dark, 1));
    P.setBrush(QColor(225, 232, 236));
    P.drawRoundedRect(QRectF(0.5, 2.5, 15, 11), 1.5, 1.5);
    P.setBrush(Qt::NoBrush);
    P.setPen(QPen(QColor(0, 170, 0), 1.5));
    P.drawRect(QRectF(7.5, 5, 5, 6));
    P.setPen(QPen(brand, 1.5, Qt::SolidLine, Qt::RoundCap));
    P.drawPolyline(QPolygonF({QPointF(2.5, 11.5), QPointF(5, 9), QPointF(7.5, 9.5)}));
  });
  return {configure, information, detectors};
}

TZRCodecConfigureForm::TZRCodecConfigureForm(IZRCodecMenuInstance &AInstance)
    : FPopUpMgr(std::make_unique<TZRPopUpManager>()), FInstance(AInstance), FLink(new TLink) {
  FOriginalVideoPopup = CreatePopUpItem(SOriginalVideo, {&OriginalVideoClick, this}, nullptr, false);
  FOriginalVideoPopup->SetImageIndex(1);
  FOriginalVideoSeparator = CreatePopUpItem("-", {}, nullptr, false);
  FPopUpItem = CreatePopUpItem(SDetectorInfos, {}, nullptr, false);
  FPopUpItem->SetImageIndex(2);
  FLink->Form = this;
}

TZRCodecConfigureForm::~TZRCodecConfigureForm() {
  {
    std::lock_guard g(FLink->Lock);
    FLink->Form = nullptr;
  }
  // The tray icon belongs to the UI thread; the link keeps it reachable there.
  PostUI([link = FLink] {
    delete link->TrayIcon;
    link->TrayIcon = nullptr;
  });
}

void TZRCodecConfigureForm::SetOnBeforePopUpEvent(TZRPopUpMgrEvent AEvent) {
  std::lock_guard g(FMenuLock);
  FOnBeforePopUpEvent = AEvent;
}

ZRPtr<IZRPopUpItem> TZRCodecConfigureForm::AddPopupItem(const ZRPtr<IZRPopUpItem> &AParent,
                                                        const std::string &AName, TZRPopUpEvent AEvent,
                                                        bool AChecked, bool AAddToRoot) {
  std::lock_guard g(FMenuLock);
  if (AAddToRoot) {
    if (AParent) FPopUpMgr->AddItem("", AParent, true);
    return nullptr;
  }
  if (AParent) return AParent->AddItem(AName, AEvent, nullptr, AChecked);
  return CreatePopUpItem(AName, AEvent, nullptr, AChecked);
}

void TZRCodecConfigureForm::AttachPopUp(TZRPopUpManager &APopUpMgr, int32_t AIndex) {
  std::lock_guard g(FMenuLock);
  FPopUpItem->Clear();
  FMenuDetectors.clear();
  bool any = false;
  try {
    FInstance.MenuDetectors().ForEachDetector([&](const TZRCodecDetectors::TEntry &AEntry) {
      any = true;
      TZRBaseDisplayDetector *detector = AEntry.Detector.get();
      if (!detector || detector->DisplayName().empty()) return;
      // "Show Layers" of an OSD detector, alone or inside a version-2.0 detector, opens the layers dialog.
      if (auto *pellux = dynamic_cast<TZRPelluxDisplayDetector *>(detector))
        pellux->SetOSDOnShowLayersWindows(&OnPelluxOSDShowLayersWindow);
      else if (auto *osd = dynamic_cast<TZRPelluxOSDDisplayDetector *>(detector))
        osd->SetOnShowLayersWindows(&OnPelluxOSDShowLayersWindow);
      const bool visible = AEntry.Settings != nullptr;
      ZRPtr<IZRPopUpItem> item =
          FPopUpItem->AddItem(detector->DisplayName(), {&OnDetectorItemClick, this}, nullptr, visible);
      item->SetData(detector);
      item->SetEnabled(true);
      // The entry's class is its infos' class; the detector's own info belongs to the rendering thread.
      if (const TZRMotionInfoClass *cls = FindMotionInfoClass(AEntry.Class))
        item->SetEnabled(cls->CanShow == nullptr || cls->CanShow());
      FMenuDetectors.push_back({detector, detector->ID(), AEntry.SettingsLine, AEntry.Settings});
      if (!detector->GetUsePopUpSubMenu() || !visible) return;
      item->AddItem(SEnabled, {&OnDetectorItemClick, this}, nullptr, true)->SetData(detector);
      item->AddItem("-", {}, nullptr, false);
      item->SetEvent({});
      ZRPtr<IZRDisplayDropDownMenu> root = CreateRootDropDownItem("", 0, false, nullptr);
      ZRPtr<TZRInterfaceList> options = NewInterfaceList();
      detector->OnCollectOSDItems(root, *options, AEntry.Settings.get());
      for (int32_t i = 0; i < options->GetCount(); ++i) {
        ZRPtr<IZRDisplayDropDownMenu> option;
        if (!Supports(options->GetItem(i), &option)) continue;
        ZRPtr<IZRPopUpItem> sub = item->AddItem(option->GetText(), {&OnDetectorItemClick, this}, nullptr,
                                                CheckStateToBool(option->GetCheckState()));
        sub->SetData(detector);
        sub->SetDropItem(option);
        AddCollectedSubItems(sub, option, detector);
      }
    });
  } catch (...) {
    OutputDebugText("Error");
  }
  const bool software = FInstance.MenuSoftwareMode();
  FPopUpItem->SetName(software ? SSoftwareModeDetectors : SDetectorInfos);
  FPopUpItem->SetEnabled(any && !software);
  APopUpMgr.InsertItem("", FPopUpItem, AIndex, true);
}

void TZRCodecConfigureForm::BuildMenu() {
  std::lock_guard g(FMenuLock);
  FPopUpMgr->Clear();
  AttachPopUp(*FPopUpMgr, 0);
  FPopUpMgr->InsertItem("", FOriginalVideoSeparator, 0, true);
  FPopUpMgr->InsertItem("", FOriginalVideoPopup, 0, true);
  if (FUseHWAccleleration == TZRHWAccelerationOffer::hwUnknown)
    FUseHWAccleleration =
        FInstance.MenuHWAcceleration() ? TZRHWAccelerationOffer::hwYes : TZRHWAccelerationOffer::hwNo;
  if (FUseHWAccleleration == TZRHWAccelerationOffer::hwYes)
    FPopUpMgr->AddItem("",
                       CreatePopUpItem(SHardwareAcceleration, {&HardwareAccelerationClick, this}, nullptr,
                                       TZRGPUSupport::UseGPU.load()),
                       true);
  if (FOnBeforePopUpEvent.Code) {
    try {
      FOnBeforePopUpEvent.Code(FOnBeforePopUpEvent.Data);
    } catch (...) {
      OutputDebugText("Error");
    }
  }
  FPopUpMgr->AddItem(
      "", CreatePopUpItem(SHideLabel, {&HideLabelClick, this}, nullptr, !FInstance.MenuShowLabels()), true);
}

// An option with sub-items of its own (the "OSD" item of a version-2.0 detector while the OSD is on) gets them
// as a sub-menu, after its own switch and a separator; a click on any of them is handled as any option.
void TZRCodecConfigureForm::AddCollectedSubItems(const ZRPtr<IZRPopUpItem> &AItem,
                                                 const ZRPtr<IZRDisplayDropDownMenu> &AOption,
                                                 TZRBaseDisplayDetector *ADetector) {
  if (!AOption->GetHasSubItems() || !AOption->GetOnCollectItems()) return;
  // An entry with a sub-menu takes no click of its own in the menu: its own switch comes first inside it.
  ZRPtr<IZRPopUpItem> own = AItem->AddItem(AOption->GetText(), {&OnDetectorItemClick, this}, nullptr,
                                           CheckStateToBool(AOption->GetCheckState()));
  own->SetData(ADetector);
  own->SetDropItem(AOption);
  AItem->AddItem("-", {}, nullptr, false);
  ZRPtr<TZRInterfaceList> subOptions = NewInterfaceList();
  bool autoID = false;
  AOption->GetOnCollectItems()(AOption, *subOptions, autoID);
  for (int32_t i = 0; i < subOptions->GetCount(); ++i) {
    ZRPtr<IZRDisplayDropDownMenu> subOption;
    if (!Supports(subOptions->GetItem(i), &subOption)) continue;
    if (autoID) subOption->SetID(i);
    ZRPtr<IZRPopUpItem> sub = AItem->AddItem(subOption->GetText(), {&OnDetectorItemClick, this}, nullptr,
                                             CheckStateToBool(subOption->GetCheckState()));
    sub->SetData(ADetector);
    sub->SetDropItem(subOption);
  }
}

namespace {

// The settings an option may act on: the detector's own, or the OSD layer settings nested in them.
bool OptionOfSettings(TZRBaseDisplayDetectorSettings *AData, TZRBaseDisplayDetectorSettings *ASettings) {
  if (!AData || AData == ASettings) return true;
  const auto *pellux = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(ASettings);
  return pellux && pellux->PelluxOSDSettings() && AData == pellux->PelluxOSDSettings();
}

// The counterpart in ACopy of AData, settings of AOriginal (itself, or the OSD layer settings nested in it).
TZRBaseDisplayDetectorSettings *CounterpartIn(TZRBaseDisplayDetectorSettings *AData,
                                              TZRBaseDisplayDetectorSettings *AOriginal,
                                              TZRBaseDisplayDetectorSettings &ACopy) {
  if (!AData) return nullptr;
  if (AData == AOriginal) return &ACopy;
  auto *pellux = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(&ACopy);
  return pellux ? pellux->PelluxOSDSettings() : nullptr;
}

} // namespace

// A detector entry, its "Enabled" or one of its options. The item names the detector by the address it had
// when the menu was built, which only picks the detector's record of that build; the detector itself is
// looked up anew by the record's ID, so a click reaches the display detector made anew after a jump (same
// ID, settings and settings line), and never another detector that took the old one's place in memory. An
// option acts on a copy of the detector's settings as they are now (drawn from the next render on), and only
// while the detector is still on with the settings the menu was built on or their copies: an option of a
// menu built before the detector was switched off changes nothing.
void TZRCodecConfigureForm::OnDetectorItemClick(void *AData, IZRPopUpItem *ASender) {
  auto *form = static_cast<TZRCodecConfigureForm *>(AData);
  TZRCodecDetectors &detectors = form->FInstance.MenuDetectors();
  const ZRPtr<IZRDisplayDropDownMenu> option = ASender->GetDropItem();
  const auto *detector = static_cast<const TZRBaseDisplayDetector *>(ASender->GetData());
  std::optional<TMenuDetector> built;
  {
    std::lock_guard g(form->FMenuLock);
    for (const TMenuDetector &d : form->FMenuDetectors)
      if (d.Detector == detector) built = d;
  }
  if (!built) return;
  if (option) {
    // An option of other settings than the detector's does nothing.
    if (!built->Settings || !OptionOfSettings(option->GetData(), built->Settings.get())) return;
    TZRBaseDisplayDetectorSettings *original = option->GetData();
    detectors.ChangeDetectorSettings(built->ID, built->Line, [&](TZRBaseDisplayDetectorSettings &ACopy) {
      option->SetData(CounterpartIn(original, built->Settings.get(), ACopy));
      option->OnClick();
    });
    // The item stays bound to the settings the menu was built on, for a further click.
    option->SetData(original);
    return;
  }
  for (const TZRCodecDetectors::TEntry &entry : detectors.Snapshot()) {
    if (entry.Detector->ID() != built->ID) continue;
    const bool visible = entry.Settings != nullptr;
    ASender->SetChecked(!visible);
    detectors.SetDetectorVisible(built->ID, !visible, true, nullptr);
    return;
  }
}

void TZRCodecConfigureForm::OriginalVideoClick(void *, IZRPopUpItem *) {
  RunUI([] { QMessageBox::information(nullptr, SCodecLabel, SOriginalVideoMessage); });
}

// The user's hardware-decoding switch, which the library's start turns on where the adapter has a hardware
// image format; decoders follow it from their next key frame on.
void TZRCodecConfigureForm::HardwareAccelerationClick(void *, IZRPopUpItem *) {
  TZRGPUSupport::UseGPU = !TZRGPUSupport::UseGPU.load();
}

void TZRCodecConfigureForm::HideLabelClick(void *AData, IZRPopUpItem *) {
  IZRCodecMenuInstance &instance = static_cast<TZRCodecConfigureForm *>(AData)->FInstance;
  instance.MenuSetShowLabels(!instance.MenuShowLabels());
}

// ---- UI
// -----------------------------------------------------------------------------------------------------------

void TZRCodecConfigureForm::OpenMenu(int32_t AX, int32_t AY) {
  if (FMenuOpen.exchange(true)) return; // one menu of an instance at a time
  try {
    {
      std::lock_guard g(FMenuLock);
      BuildMenu();
    }
    // The menu widget exists for this opening only; the tree stays for the next one.
    FPopUpMgr->SetImages(CodecMenuImages());
    FPopUpMgr->PopUp(AX, AY);
    std::lock_guard g(FMenuLock);
    FPopUpMgr->DropMenu();
  } catch (...) {
    OutputDebugText("Error");
  }
  FMenuOpen = false;
}

void TZRCodecConfigureForm::ShowInstancePopup(int32_t AX, int32_t AY) {
  if (FMenuOpen.load() || !UIAvailable()) return;
  if (IsUIThread()) {
    OpenMenu(AX, AY);
    return;
  }
  if (!FInstance.MenuAddRef()) return;
  IZRCodecMenuInstance *instance = &FInstance;
  const bool posted = PostUI([link = FLink, instance, AX, AY] {
    TZRCodecConfigureForm *form = nullptr;
    {
      std::lock_guard g(link->Lock);
      form = link->Form;
    }
    if (form) form->OpenMenu(AX, AY);
    instance->MenuRelease();
  });
  if (!posted) FInstance.MenuRelease();
}

void TZRCodecConfigureForm::ActivateTrayIcon() {
  RunUI([link = FLink] {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (!link->TrayIcon) {
      link->TrayIcon = new QSystemTrayIcon;
      QObject::connect(link->TrayIcon, &QSystemTrayIcon::activated, link->TrayIcon, [link] {
        // The instance is held while its menu is open; the link's lock is not.
        TZRCodecConfigureForm *form = nullptr;
        {
          std::lock_guard g(link->Lock);
          if (link->Form && link->Form->FInstance.MenuAddRef()) form = link->Form;
        }
        if (!form) return;
        IZRCodecMenuInstance &instance = form->FInstance;
        form->OpenMenu(QCursor::pos().x(), QCursor::pos().y());
        instance.MenuRelease();
      });
    }
    link->TrayIcon->setIcon(TrayIconPicture());
    link->TrayIcon->setToolTip(Branded(SCodecLabel, "%1 Video Codec"));
    link->TrayIcon->show();
  });
}

void TZRCodecConfigureForm::DeActivateTrayIcon() {
  RunUI([link = FLink] {
    if (link->TrayIcon) link->TrayIcon->hide();
  });
}

void TZRCodecConfigureForm::AboutActionExecute() {
  ShowCodecAbout();
}

// ---- About box
// ----------------------------------------------------------------------------------------------------

namespace {

class TCodecAboutForm : public QDialog {
public:
  TCodecAboutForm() {
    setWindowTitle(Branded(SAboutCaption, "About %1 Video Codec"));
    // In Tahoma like the codec's other dialogs, at the size it inherits.
    setFont(QFont(QStringLiteral("Tahoma")));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setFixedSize(415, 413);
    auto *header = new QLabel(this);
    header->setGeometry(0, 0, 415, 32);
    auto *image = new QLabel(this);
    image->setGeometry(8, 40, 400, 300);
    image->setFrameShape(QFrame::Box);
    auto *label = new QLabel(Branded(SCodecLabel, "%1 Video Codec"), this);
    label->setGeometry(8, 344, 402, 30);
    label->setAlignment(Qt::AlignCenter);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    auto *footer = new TZRFooter(this);
    footer->setGeometry(0, 413 - 37, 415, 37);
    footer->SetMargin(130);
    auto *close = new TZRFooterBtn("Close", footer);
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, this, [this] { done(1); });
    const QImage headerImage = BrandingImage("CompanyHeader32");
    if (!headerImage.isNull()) header->setPixmap(QPixmap::fromImage(headerImage));
    const QImage logo = BrandingImage("CompanyLogoSmall");
    if (!logo.isNull()) image->setPixmap(QPixmap::fromImage(logo).scaled(400, 300, Qt::KeepAspectRatio));
  }
};

} // namespace

bool ShowCodecAbout() {
  return RunUI([] {
    TCodecAboutForm form;
    form.exec();
  });
}

TZRCodecUI CodecQtUI() {
  TZRCodecUI ui;
  ui.CreateInstanceUI = [](IZRCodecMenuInstance &AInstance) -> std::unique_ptr<IZRCodecInstanceUI> {
    return std::make_unique<TZRCodecConfigureForm>(AInstance);
  };
  ui.ShowAbout = &ShowCodecAbout;
  ui.Register = &RegisterCodecUIPickers;
  ui.Unregister = &UnregisterCodecUIPickers;
  ui.Shutdown = &ShutdownUI;
  ui.Restart = &RestartUI;
  return ui;
}
