// What the codec's core asks of its user interface: a decompressing instance's context menu and tray icon, and
// the library's about box. The user interface (codec/ui, on Qt) sits above the core: it implements these and
// hands its makers to the library's start (CodecLibraryStart), which installs them before the first instance;
// the core never includes it. Without a user interface an instance has no menu and no tray icon (the host's
// items are not kept), and the about box answers false.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "codec/KorvaneVideoCodec.h"

class TZRCodecDetectors;

// What the menu needs of its codec instance.
class IZRCodecMenuInstance {
public:
  virtual ~IZRCodecMenuInstance() = default;
  virtual TZRCodecDetectors &MenuDetectors() = 0;
  // The last picture came from the hardware decoder.
  virtual bool MenuHWAcceleration() = 0;
  // The instance draws in software mode, which shows no detectors.
  virtual bool MenuSoftwareMode() = 0;
  virtual bool MenuShowLabels() = 0;
  virtual void MenuSetShowLabels(bool AValue) = 0;
  // Keep the instance alive across an opening: False (and no reference) once its last reference is gone.
  virtual bool MenuAddRef() = 0;
  virtual void MenuRelease() = 0;
};

// One decompressing instance's context menu and tray icon. No call waits for the user interface.
class IZRCodecInstanceUI {
public:
  virtual ~IZRCodecInstanceUI() = default;
  virtual void SetOnBeforePopUpEvent(TZRPopUpMgrEvent AEvent) = 0;
  // The host's item, as the control export AddInstancePopupItem answers it: one reference for the caller.
  virtual IZRPopUpItem *AddHostPopupItem(IZRPopUpItem *AParent, const std::string &AName, TZRPopUpEvent AEvent,
                                         bool AChecked, bool AAddToRoot) = 0;
  virtual void ShowInstancePopup(int32_t AX, int32_t AY) = 0;
  virtual void ActivateTrayIcon() = 0;
  virtual void DeActivateTrayIcon() = 0;
};

// The user interface's makers and its start and finish (the dialogs it installs for the analytics).
struct TZRCodecUI {
  std::unique_ptr<IZRCodecInstanceUI> (*CreateInstanceUI)(IZRCodecMenuInstance &AInstance) = nullptr;
  bool (*ShowAbout)() = nullptr;
  void (*Register)() = nullptr;
  void (*Unregister)() = nullptr;
  // At the driver's end: the user interface's own thread quits (leaving any open menu or box) and is joined;
  // no UI job runs after it.
  void (*Shutdown)() = nullptr;
  // At the driver's load: after a Shutdown while the library stayed loaded, the user interface starts again.
  void (*Restart)() = nullptr;
};

// Installed by the library's start; read by every instance made afterwards.
void SetCodecUI(const TZRCodecUI &AUI);
const TZRCodecUI &CodecUI();
