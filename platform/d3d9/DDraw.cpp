/*
 * Answers DirectDraw's video memory query from three settings held under one mutex, without asking
 * any hardware: SetVideoMemory writes them, DirectDrawCreate checks availability before it hands
 * out an object, and GetAvailableVidMem reads the sizes anew at each call, so an object created
 * earlier also reports later settings.
 */
#include "platform/d3d9/DDraw.h"

#include <mutex>

namespace {

std::mutex GMutex;
DWORD GTotal = 512u << 20, GFree = 512u << 20;
bool GAvailable = true;

class TDirectDraw : public TInterfacedObject, public IDirectDraw, public IDirectDraw7 {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirectDraw, IDirectDraw7)
  HRESULT GetAvailableVidMem(DDSCAPS2 *caps, DWORD *total, DWORD *free) override {
    if (!caps || (!total && !free)) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> g(GMutex);
    // Only video memory is modelled; asking for anything else finds none.
    bool video = (caps->dwCaps & DDSCAPS_VIDEOMEMORY) != 0;
    if (total) *total = video ? GTotal : 0;
    if (free) *free = video ? GFree : 0;
    return DD_OK;
  }
};

} // namespace

HRESULT DirectDrawCreate(GUID *lpGUID, IDirectDraw **lplpDD, IUnknown *pUnkOuter) {
  if (!lplpDD || pUnkOuter) return DDERR_INVALIDPARAMS;
  *lplpDD = nullptr;
  {
    std::lock_guard<std::mutex> g(GMutex);
    // A non-null GUID gets the same answer as an absent driver, and *lplpDD is already null by
    // then.
    if (!GAvailable || lpGUID) return DDERR_NODIRECTDRAWHW;
  }
  *lplpDD = MakeZR<IDirectDraw, TDirectDraw>().Detach();
  return DD_OK;
}

void SoftD3D9::SetVideoMemory(DWORD ATotal, DWORD AFree, bool AAvailable) {
  std::lock_guard<std::mutex> g(GMutex);
  GTotal = ATotal;
  GFree = AFree;
  GAvailable = AAvailable;
}
