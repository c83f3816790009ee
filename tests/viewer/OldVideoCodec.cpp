// A codec library of an older kind, for the main window's tests: a driver that loads and opens, and of the
// control exports only the caption, the picture width and the tray-icon switch; it has no zoom calls.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/vfw/Vfw.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int gTrayIconSwitch = -1; // -1: never set
} // namespace

EXPORT LRESULT DriverProc(DWORD_PTR, HDRVR, UINT AMsg, LPARAM, LPARAM) {
  switch (AMsg) {
  case DRV_LOAD:
  case DRV_ENABLE:
  case DRV_OPEN:
  case DRV_CLOSE:
  case DRV_DISABLE:
  case DRV_FREE: return 1;
  default: return 0;
  }
}

EXPORT char *GetCaption(int32_t AIndex) {
  const std::string text = "Old codec\r\ncamera " + std::to_string(AIndex);
  char *r = static_cast<char *>(std::malloc(text.size() + 1));
  if (r) std::memcpy(r, text.c_str(), text.size() + 1);
  return r;
}

EXPORT int32_t GetCurrentImageWidth(int32_t) { return 640; }

EXPORT bool SetCreateTrayIconOnLoad(bool AValue) {
  const bool old = gTrayIconSwitch != 0;
  gTrayIconSwitch = AValue ? 1 : 0;
  return old;
}

// For the test: the tray-icon switch as the viewer left it (-1: never set).
EXPORT int OldCodecTrayIconSwitch() { return gTrayIconSwitch; }
