// The context menu of a decompressing codec instance, its tray icon, and the library's about box.
//
// The menu is a popup-manager tree built afresh at each opening: "Original video", a separator, "Detector
// Infos" with one entry per display detector that has a display name (and, for a visible detector with
// options, "Enabled", a separator and its options), "Hardware Acceleration" when the instance's first opened
// picture came from the hardware decoder, the host's items (added in its before-popup event), and "Hide
// Label". TZRCodecConfigureForm holds that tree, the host's event and the tray icon for one instance; it
// shows nothing by itself.
//
// Threads: building the tree and applying a click never wait for a render of the instance: the tree is built
// from a snapshot of the detectors, a click switches a detector through the detectors' own calls, and an
// option changes a copy of the detector's settings that replaces them (TZRCodecDetectors::
// ChangeDetectorSettings), so nothing a render is drawing with is changed or freed under it. Widgets live on the UI thread (platform/ui/UIDispatcher.h): called there, ShowInstancePopup builds the
// tree and runs the menu before it returns; called from any other thread it posts the opening and returns at
// once, as do the tray icon and the about box; no call ever waits for the UI thread. Without UI every call
// does nothing. A second opening while the instance's menu is open is ignored.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/KorvaneVideoCodec.h"
#include "codec/ZRCodecUI.h"
#include "codec/ui/ZRPopUpManager.h"

class TZRCodecDetectors;
class TZRBaseDisplayDetector;
class TZRBaseDisplayDetectorSettings;
class IZRDisplayDropDownMenu;
class QSystemTrayIcon;

enum class TZRHWAccelerationOffer : uint8_t { hwUnknown, hwYes, hwNo };

// Display texts of the menu and the about box.
inline constexpr const char *SOriginalVideo = "Original video";
inline constexpr const char *SDetectorInfos = "Detector Infos";
inline constexpr const char *SSoftwareModeDetectors = "In sofware mode, motioninfos are not supported !";
inline constexpr const char *SHardwareAcceleration = "Hardware Acceleration";
inline constexpr const char *SHideLabel = "Hide Label";
inline constexpr const char *SEnabled = "Enabled";
inline constexpr const char *SOriginalVideoMessage =
    "This video is an original unmodified video exported by Korvane Video Server.";
inline constexpr const char *SAboutCaption = "About Korvane Video Codec";
inline constexpr const char *SCodecLabel = "Korvane Video Codec";

class TZRCodecConfigureForm : public IZRCodecInstanceUI {
public:
  explicit TZRCodecConfigureForm(IZRCodecMenuInstance &AInstance);
  // The tray icon is removed on the UI thread (posted).
  ~TZRCodecConfigureForm() override;
  TZRCodecConfigureForm(const TZRCodecConfigureForm &) = delete;
  TZRCodecConfigureForm &operator=(const TZRCodecConfigureForm &) = delete;

  // ---- The menu tree (no widgets) ----
  // Clears the tree and builds it as the header says, running the host's before-popup event.
  void BuildMenu();
  // Rebuilds "Detector Infos" from the instance's detectors and inserts it at AIndex of the root. In software
  // mode, which draws no detectors, the entry says so and is disabled.
  void AttachPopUp(TZRPopUpManager &APopUpMgr, int32_t AIndex);
  TZRPopUpManager &PopUpMgr() { return *FPopUpMgr; }
  TZRHWAccelerationOffer UseHWAcceleration() const { return FUseHWAccleleration; }
  void SetOnBeforePopUpEvent(TZRPopUpMgrEvent AEvent) override;
  // AAddToRoot: AParent goes to the root (replacing a root item of its name) and the answer is nil; else a
  // new sub-item of AParent, or (no parent) a new free-standing item.
  ZRPtr<IZRPopUpItem> AddPopupItem(const ZRPtr<IZRPopUpItem> &AParent, const std::string &AName,
                                   TZRPopUpEvent AEvent, bool AChecked, bool AAddToRoot);
  IZRPopUpItem *AddHostPopupItem(IZRPopUpItem *AParent, const std::string &AName, TZRPopUpEvent AEvent,
                                 bool AChecked, bool AAddToRoot) override {
    return AddPopupItem(ZRPtr<IZRPopUpItem>(AParent), AName, AEvent, AChecked, AAddToRoot).Detach();
  }

  // ---- UI ----
  void ShowInstancePopup(int32_t AX, int32_t AY) override;
  // The tray icon with the branding's icon and the hint "<CompanyName> Video Codec", where a tray exists.
  void ActivateTrayIcon() override;
  void DeActivateTrayIcon() override;
  // The form's "About" action: the about box.
  void AboutActionExecute();
  bool MenuOpen() const { return FMenuOpen.load(); }

private:
  struct TLink;
  // On the UI thread: build, open, and return when the menu closes.
  void OpenMenu(int32_t AX, int32_t AY);
  static void OnDetectorItemClick(void *AData, IZRPopUpItem *ASender);
  void AddCollectedSubItems(const ZRPtr<IZRPopUpItem> &AItem, const ZRPtr<IZRDisplayDropDownMenu> &AOption,
                            TZRBaseDisplayDetector *ADetector);
  static void OriginalVideoClick(void *AData, IZRPopUpItem *ASender);
  static void HardwareAccelerationClick(void *AData, IZRPopUpItem *ASender);
  static void HideLabelClick(void *AData, IZRPopUpItem *ASender);

  // Each detector of the menu as it was built: its items carry the detector's address, which picks its record
  // here and nothing else (a detector made later may take the address of one that went); a click reaches the
  // detector by the record's ID. A visible one's settings: its options act only while the detector keeps them
  // (or their copies).
  struct TMenuDetector {
    const TZRBaseDisplayDetector *Detector = nullptr;
    TGUID ID{};
    uint64_t Line = 0;
    std::shared_ptr<TZRBaseDisplayDetectorSettings> Settings;
  };

  std::recursive_mutex FMenuLock;
  std::vector<TMenuDetector> FMenuDetectors;
  std::unique_ptr<TZRPopUpManager> FPopUpMgr;
  IZRCodecMenuInstance &FInstance;
  TZRHWAccelerationOffer FUseHWAccleleration = TZRHWAccelerationOffer::hwUnknown;
  ZRPtr<IZRPopUpItem> FOriginalVideoPopup;
  TZRPopUpMgrEvent FOnBeforePopUpEvent;
  ZRPtr<IZRPopUpItem> FOriginalVideoSeparator;
  // "Detector Infos", kept across openings.
  ZRPtr<IZRPopUpItem> FPopUpItem;
  std::atomic<bool> FMenuOpen{false};
  // Shared with the UI thread's tray icon, which reaches the form through it while the form lives.
  ZRPtr<TLink> FLink;
};

// The menu's image list, drawn here (UI thread): 0 the configure action's cog wheel, 1 the information mark of
// the about action and "Original video", 2 the picture with a detected object of "Detector Infos".
QList<QIcon> CodecMenuImages();

// The about box (ICM_ABOUT and the about action): modal when called on the UI thread, else posted; never
// waits. False without UI.
bool ShowCodecAbout();

// The codec's user interface as the library's start installs it: these forms, the about box and the dialogs
// the analytics reach through hooks.
TZRCodecUI CodecQtUI();
