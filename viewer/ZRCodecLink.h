// The viewer's hold on the codec library: the thirteen control exports looked up by name on the driver's
// module, and the wrappers the panels and the layout picker call with an instance index. A wrapper of an
// export that is not bound answers its default (empty caption, zoom 1.0, width 0, no item, no action).
// Widget-free, so tests bind fake exports.
#pragma once
#include <cstdint>
#include <string>

#include "codec/KorvaneVideoCodec.h"

struct TZRCodecExports {
  TGetCaptionFunc GetCaption = nullptr;
  TSetZoomRectFunc SetZoomRect = nullptr;
  TEnableZoomModeFunc EnableZoomMode = nullptr;
  TShowInstancePopupFunc ShowInstancePopup = nullptr;
  TSetDecompressScaleFunc SetDecompressScale = nullptr;
  TGetCurrentImageWidthFunc GetCurrentImageWidth = nullptr;
  TGetCurrentImageHeightFunc GetCurrentImageHeight = nullptr;
  TSaveInstancesMotionInfoFunc SaveInstancesMotionInfo = nullptr;
  TLoadInstancesMotionInfoFunc LoadInstancesMotionInfo = nullptr;
  TSetCreateTrayIconOnLoadFunc SetCreateTrayIconOnLoad = nullptr;
  TSetDecompressKeyFrameOnlyFunc SetDecompressKeyFrameOnly = nullptr;
  TSetInstancePopupMgrEventFunc SetInstancePopupMgrEvent = nullptr;
  TAddInstancePopupItemFunc AddInstancePopupItem = nullptr;
};

// The exports of the library behind AModule (a dlopen handle), looked up in the documented order; a missing
// name leaves its field nil.
TZRCodecExports BindCodecExports(void *AModule);

class TZRCodecLink {
public:
  TZRCodecLink() = default;
  explicit TZRCodecLink(const TZRCodecExports &AExports) : FExports(AExports) {}

  const TZRCodecExports &Exports() const { return FExports; }
  // An older library without the zoom calls: the viewer says so once and goes on without zoom.
  bool IsDeprecated() const { return !FExports.SetZoomRect || !FExports.EnableZoomMode; }

  std::string DoGetCaption(int32_t AInstanceIndex) const;
  double DoSetZoomRect(int32_t AInstanceIndex, const TZRDXRectData &ARect, const RECT &AClientArea) const;
  void DoEnableZoomMode(int32_t AInstanceIndex) const;
  // Sets the before-popup event (when bound), then shows the menu; nothing at all without ShowInstancePopup.
  void DoShowInstancePopup(int32_t AInstanceIndex, int32_t AX, int32_t AY, TZRPopUpMgrEvent AOnPopUp) const;
  // The new item with one reference for the caller, or nil.
  IZRPopUpItem *DoAddInstancePopupItem(int32_t AInstanceIndex, IZRPopUpItem *AParent, const std::string &AName,
                                       TZRPopUpEvent AEvent, bool AChecked, bool AAddToRoot) const;
  void DoSetDecompressScale(int32_t AScale) const;
  int32_t DoGetCurrentImageWidth(int32_t AInstanceIndex) const;
  int32_t DoGetCurrentImageHeight(int32_t AInstanceIndex) const;
  void DoSetInstancePopupMgrEvent(int32_t AInstanceIndex, TZRPopUpMgrEvent AEvent) const;
  void DoSetDecompressKeyFramesOnly(bool AKeyFramesOnly) const;

private:
  TZRCodecExports FExports;
};
