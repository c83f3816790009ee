// The DirectDraw memory query: DirectDrawCreate for the primary display driver, IDirectDraw7 and its
// GetAvailableVidMem. The figures are settings (SoftD3D9::SetVideoMemory), not measurements.
#pragma once
#include "platform/d3d9/D3D9Types.h"
#include "platform/win/Interface.h"

constexpr HRESULT DD_OK = S_OK;
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_NODIRECTDRAWHW = static_cast<HRESULT>(0x88760000u | 563);
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr DWORD DDSCAPS_TEXTURE = 0x00001000;

struct DDSCAPS2 {
  DWORD dwCaps = 0, dwCaps2 = 0, dwCaps3 = 0, dwCaps4 = 0;
};

class IDirectDraw : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{6C14DB80-A733-11CE-A521-0020AF0BE560}");
};

class IDirectDraw7 : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{15E65EC0-3B9C-11D2-B92F-00609797EA5B}");
  virtual HRESULT GetAvailableVidMem(DDSCAPS2 *lpDDSCaps2, DWORD *lpdwTotal, DWORD *lpdwFree) = 0;
};

// lpGUID null means the primary display driver.
HRESULT DirectDrawCreate(GUID *lpGUID, IDirectDraw **lplpDD, IUnknown *pUnkOuter);

namespace SoftD3D9 {
// Total and free local video memory that GetAvailableVidMem reports (default 512 MiB each); with
// AAvailable false, DirectDrawCreate fails as on a machine without a display driver.
void SetVideoMemory(DWORD ATotal, DWORD AFree, bool AAvailable = true);
} // namespace SoftD3D9
