// The exports of the codec library as a host binds them by name (dlsym on the handle of DrvGetModuleHandle):
// the driver entry and the thirteen control calls.
//
// Per-instance calls address an instance by its position in opening order (0 for the first instance the
// process opened). An index that names no instance, or a library whose start-up failed, gives the call's
// default: no action, 0, an empty string, nil or 1.0.
//
// At the library boundary: Booleans are one byte; a string result is a malloc'd, zero-terminated UTF-8 text
// that the caller frees with free(); an interface result carries one reference for the caller; a method
// pointer is a code pointer with the object it acts on.
#pragma once
#include <cstdint>

#include "platform/vfw/Vfw.h"

class IZRPopUpItem; // an item of an instance's context menu

// The visible part of the picture in normalised 0..1 coordinates as a host hands it over: the display
// engine's rectangle (nine single-precision fields: area, width, height, centre x and y, left, top, right,
// bottom). The library reads only the four edges.
struct TZRDXRectData {
  float FArea = 1.0f;
  float FDims[2] = {1.0f, 1.0f};
  float FCenter[2] = {0.5f, 0.5f};
  float FLeft = 0.0f, FTop = 0.0f, FRight = 1.0f, FBottom = 1.0f;

  // Sets the edges and recomputes size, centre and area.
  void Init(float ALeft, float ATop, float ARight, float ABottom) {
    FLeft = ALeft;
    FTop = ATop;
    FRight = ARight;
    FBottom = ABottom;
    FDims[0] = ARight - ALeft;
    FDims[1] = ABottom - ATop;
    FCenter[0] = (ALeft + ARight) / 2.0f;
    FCenter[1] = (ATop + ABottom) / 2.0f;
    FArea = FDims[0] * FDims[1];
  }
};
static_assert(sizeof(TZRDXRectData) == 36);

// The click event of a menu item.
struct TZRPopUpEvent {
  void (*Code)(void *AData, IZRPopUpItem *ASender) = nullptr;
  void *Data = nullptr;
};
// The before-popup event of an instance's menu.
struct TZRPopUpMgrEvent {
  void (*Code)(void *AData) = nullptr;
  void *Data = nullptr;
};

#define KORVANE_CODEC_API extern "C" __attribute__((visibility("default")))

KORVANE_CODEC_API LRESULT DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1,
                                     LPARAM lParam2);

KORVANE_CODEC_API bool SetCreateTrayIconOnLoad(bool AValue);
KORVANE_CODEC_API bool SetDecompressKeyFrameOnly(bool AValue);
KORVANE_CODEC_API void SetDecompressScale(int32_t AScale);
KORVANE_CODEC_API void SaveInstancesMotionInfo();
KORVANE_CODEC_API void LoadInstancesMotionInfo();
KORVANE_CODEC_API void EnableZoomMode(int32_t AIndex);
KORVANE_CODEC_API double SetZoomRect(int32_t AIndex, const TZRDXRectData *ARect, const RECT *AClientArea);
KORVANE_CODEC_API int32_t GetCurrentImageWidth(int32_t AIndex);
KORVANE_CODEC_API int32_t GetCurrentImageHeight(int32_t AIndex);
KORVANE_CODEC_API char *GetCaption(int32_t AIndex);
KORVANE_CODEC_API void ShowInstancePopup(int32_t AIndex, int32_t AX, int32_t AY);
KORVANE_CODEC_API void SetInstancePopupMgrEvent(int32_t AIndex, TZRPopUpMgrEvent AEvent);
KORVANE_CODEC_API IZRPopUpItem *AddInstancePopupItem(int32_t AIndex, IZRPopUpItem *AParent, const char *AName,
                                                     TZRPopUpEvent AEvent, bool AChecked, bool AAddToRoot);

// The signatures, for hosts that bind the calls with dlsym.
using TDriverProcFunc = decltype(&DriverProc);
using TSetCreateTrayIconOnLoadFunc = decltype(&SetCreateTrayIconOnLoad);
using TSetDecompressKeyFrameOnlyFunc = decltype(&SetDecompressKeyFrameOnly);
using TSetDecompressScaleFunc = decltype(&SetDecompressScale);
using TSaveInstancesMotionInfoFunc = decltype(&SaveInstancesMotionInfo);
using TLoadInstancesMotionInfoFunc = decltype(&LoadInstancesMotionInfo);
using TEnableZoomModeFunc = decltype(&EnableZoomMode);
using TSetZoomRectFunc = decltype(&SetZoomRect);
using TGetCurrentImageWidthFunc = decltype(&GetCurrentImageWidth);
using TGetCurrentImageHeightFunc = decltype(&GetCurrentImageHeight);
using TGetCaptionFunc = decltype(&GetCaption);
using TShowInstancePopupFunc = decltype(&ShowInstancePopup);
using TSetInstancePopupMgrEventFunc = decltype(&SetInstancePopupMgrEvent);
using TAddInstancePopupItemFunc = decltype(&AddInstancePopupItem);
