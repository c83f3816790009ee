// A driver library for the tests. It keeps the protocol state a real driver relies on (loaded, enabled, the
// IDs it handed out), reports every message and every out-of-order one to the test program, and answers
// like a compressor: 32-bit results, zero-extended.
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>

#include "tests/vfw/FakeDriver.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex gLock;
bool gLoaded = false;
bool gEnabled = false;
DWORD_PTR gNextId = FakeDriverFirstId;
std::map<DWORD_PTR, int> gOpenIds;

void Violation(const char *AWhat, UINT AMsg) {
  if (auto report = reinterpret_cast<TFakeDriverViolation>(dlsym(RTLD_DEFAULT, FakeDriverViolationName)))
    report(FAKE_DRIVER_TAG, AWhat, AMsg);
}

LRESULT Answer(DWORD_PTR AId, UINT AMsg, LPARAM lParam1, LPARAM lParam2) {
  std::lock_guard g(gLock);
  if (AMsg != DRV_LOAD && !gLoaded) Violation("message before DRV_LOAD", AMsg);
  switch (AMsg) {
  case DRV_LOAD:
  case DRV_ENABLE:
  case DRV_DISABLE:
  case DRV_FREE:
  case DRV_OPEN:
    if (AId != 0) Violation("driver message with a driver ID", AMsg);
    break;
  default:
    if (!gOpenIds.count(AId)) Violation("driver ID not open", AMsg);
  }
  switch (AMsg) {
  case DRV_LOAD:
    if (gLoaded) Violation("loaded twice", AMsg);
    gLoaded = true;
    return 1;
  case DRV_ENABLE:
    if (gEnabled) Violation("enabled twice", AMsg);
    gEnabled = true;
    return 1;
  case DRV_OPEN: {
    if (!gEnabled) Violation("open while disabled", AMsg);
    DWORD_PTR id = lParam2 ? gNextId++ : 1;
    ++gOpenIds[id];
    return static_cast<LRESULT>(id);
  }
  case DRV_CLOSE:
    if (auto it = gOpenIds.find(AId); it != gOpenIds.end() && --it->second == 0) gOpenIds.erase(it);
    return 1;
  case DRV_DISABLE:
    if (!gOpenIds.empty()) Violation("disabled with opens", AMsg);
    if (!gEnabled) Violation("disabled twice", AMsg);
    gEnabled = false;
    return 1;
  case DRV_FREE:
    if (gEnabled) Violation("freed while enabled", AMsg);
    gLoaded = false;
    return 1;
  case ICM_GETINFO: {
    // Like a real compressor: it fills a whole ICINFO whatever size it is told.
    auto *info = reinterpret_cast<ICINFO *>(lParam1);
    std::memset(info, 0, sizeof(ICINFO));
    info->dwSize = sizeof(ICINFO);
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = mmioFOURCC('F', 'A', 'K', FAKE_DRIVER_TAG[0]);
    info->dwVersionICM = ICVERSION;
    const char *name = "Fake driver " FAKE_DRIVER_TAG;
    for (size_t i = 0; name[i] && i < 15; ++i)
      info->szName[i] = static_cast<WCHAR>(name[i]);
    for (size_t i = 0; i < sizeof(ICINFO::szDriver) / sizeof(WCHAR); ++i)
      info->szDriver[i] = u'x';
    info->szDriver[127] = 0;
    return sizeof(ICINFO);
  }
  default:
    return static_cast<LRESULT>(static_cast<uint32_t>(ICERR_UNSUPPORTED));
  }
}

} // namespace

EXPORT LRESULT DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2) {
  LRESULT own = Answer(dwDriverId, uMsg, lParam1, lParam2);
  if (auto hook = reinterpret_cast<TFakeDriverHook>(dlsym(RTLD_DEFAULT, FakeDriverHookName))) {
    TFakeDriverCall call{FAKE_DRIVER_TAG, dwDriverId, hDriver, uMsg, lParam1, lParam2};
    LRESULT replaced = 0;
    if (hook(&call, &replaced)) {
      // A refused load or open leaves the driver as it was before.
      std::lock_guard g(gLock);
      if (replaced == 0 && uMsg == DRV_LOAD) gLoaded = false;
      if (replaced == 0 && uMsg == DRV_OPEN)
        if (auto it = gOpenIds.find(static_cast<DWORD_PTR>(own)); it != gOpenIds.end() && --it->second == 0)
          gOpenIds.erase(it);
      return replaced;
    }
  }
  return own;
}

EXPORT const char *FakeDriverTag() {
  return FAKE_DRIVER_TAG;
}
