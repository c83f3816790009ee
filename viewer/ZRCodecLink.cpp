// Binding the codec's control exports and the wrappers with their defaults.
#include "viewer/ZRCodecLink.h"

#include <dlfcn.h>

#include <cstdlib>

namespace {
// F is deduced from the field, so the cast gives the symbol whatever signature the field declares.
// Nothing checks the two against each other, so a field's type must match its export exactly.
template <class F> void Bind(void *AModule, const char *AName, F &AField) {
  // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the whole
  // program for the name.
  AField = AModule ? reinterpret_cast<F>(dlsym(AModule, AName)) : nullptr;
}
} // namespace

// Each export is looked up on its own, so a module that has only some of them still gives a usable
// table. A name that is not found, even through a typing mistake here, raises no error: its field
// stays null and the wrapper below falls back to its default.
TZRCodecExports BindCodecExports(void *AModule) {
  TZRCodecExports e;
  Bind(AModule, "GetCaption", e.GetCaption);
  Bind(AModule, "SetZoomRect", e.SetZoomRect);
  Bind(AModule, "EnableZoomMode", e.EnableZoomMode);
  Bind(AModule, "ShowInstancePopup", e.ShowInstancePopup);
  Bind(AModule, "SetDecompressScale", e.SetDecompressScale);
  Bind(AModule, "GetCurrentImageWidth", e.GetCurrentImageWidth);
  Bind(AModule, "GetCurrentImageHeight", e.GetCurrentImageHeight);
  Bind(AModule, "SaveInstancesMotionInfo", e.SaveInstancesMotionInfo);
  Bind(AModule, "LoadInstancesMotionInfo", e.LoadInstancesMotionInfo);
  Bind(AModule, "SetCreateTrayIconOnLoad", e.SetCreateTrayIconOnLoad);
  Bind(AModule, "SetDecompressKeyFrameOnly", e.SetDecompressKeyFrameOnly);
  Bind(AModule, "SetInstancePopupMgrEvent", e.SetInstancePopupMgrEvent);
  Bind(AModule, "AddInstancePopupItem", e.AddInstancePopupItem);
  return e;
}

// The codec hands over a buffer that this side releases with free, so the export must allocate it
// with malloc. The text is copied before that; a missing export and a null result both give an
// empty string.
std::string TZRCodecLink::DoGetCaption(int32_t AInstanceIndex) const {
  if (!FExports.GetCaption) return {};
  char *text = FExports.GetCaption(AInstanceIndex);
  if (!text) return {};
  std::string r(text);
  std::free(text);
  return r;
}

double TZRCodecLink::DoSetZoomRect(int32_t AInstanceIndex, const TZRDXRectData &ARect,
                                   const RECT &AClientArea) const {
  // Without the export the result is a factor of 1.0, not 0.
  if (!FExports.SetZoomRect) return 1.0;
  return FExports.SetZoomRect(AInstanceIndex, &ARect, &AClientArea);
}

void TZRCodecLink::DoEnableZoomMode(int32_t AInstanceIndex) const {
  if (FExports.EnableZoomMode) FExports.EnableZoomMode(AInstanceIndex);
}

void TZRCodecLink::DoShowInstancePopup(int32_t AInstanceIndex, int32_t AX, int32_t AY,
                                       TZRPopUpMgrEvent AOnPopUp) const {
  if (!FExports.ShowInstancePopup) return;
  // The handler is set before the popup is shown, so that it is in place when the menu opens. It
  // is not taken back afterwards.
  if (FExports.SetInstancePopupMgrEvent) FExports.SetInstancePopupMgrEvent(AInstanceIndex, AOnPopUp);
  FExports.ShowInstancePopup(AInstanceIndex, AX, AY);
}

IZRPopUpItem *TZRCodecLink::DoAddInstancePopupItem(int32_t AInstanceIndex, IZRPopUpItem *AParent,
                                                   const std::string &AName, TZRPopUpEvent AEvent, bool AChecked,
                                                   bool AAddToRoot) const {
  if (!FExports.AddInstancePopupItem) return nullptr;
  // The name is passed as a pointer into AName, valid only while the caller's string lives and is
  // unchanged.
  return FExports.AddInstancePopupItem(AInstanceIndex, AParent, AName.c_str(), AEvent, AChecked, AAddToRoot);
}

void TZRCodecLink::DoSetDecompressScale(int32_t AScale) const {
  if (FExports.SetDecompressScale) FExports.SetDecompressScale(AScale);
}

// A 0 can mean that the export is missing, so callers must not divide by the size unchecked.
int32_t TZRCodecLink::DoGetCurrentImageWidth(int32_t AInstanceIndex) const {
  return FExports.GetCurrentImageWidth ? FExports.GetCurrentImageWidth(AInstanceIndex) : 0;
}

int32_t TZRCodecLink::DoGetCurrentImageHeight(int32_t AInstanceIndex) const {
  return FExports.GetCurrentImageHeight ? FExports.GetCurrentImageHeight(AInstanceIndex) : 0;
}

void TZRCodecLink::DoSetInstancePopupMgrEvent(int32_t AInstanceIndex, TZRPopUpMgrEvent AEvent) const {
  if (FExports.SetInstancePopupMgrEvent) FExports.SetInstancePopupMgrEvent(AInstanceIndex, AEvent);
}

void TZRCodecLink::DoSetDecompressKeyFramesOnly(bool AKeyFramesOnly) const {
  if (FExports.SetDecompressKeyFrameOnly) FExports.SetDecompressKeyFrameOnly(AKeyFramesOnly);
}
