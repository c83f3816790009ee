// The factory (IDirect3D9), the adapters over the monitor list, the caps, and the device itself.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>

#include "platform/d3d9/D3D9Impl.h"

namespace SoftD3D9 {

// ---- process-wide settings

namespace {

// Guards the monitor list, its init flag, the Ex flag and the texture memory figure. It is not
// recursive, so code that holds it must not call MonitorOf, AdapterCount, GetMonitors or another
// function here that locks it. GBitExact is atomic and stays outside it.
std::mutex GSettingsMutex;
// The list is a local static, so it is built on first use and can be reached from other static
// initialisers. Callers hold GSettingsMutex, since a reference into the shared vector is returned.
std::vector<TMonitor> &Monitors() {
  static std::vector<TMonitor> m;
  return m;
}
// Kept apart from the list being empty: an empty list given to SetMonitors is a valid setting that
// means no adapters, and must not be replaced by the default.
bool GMonitorsInit = false;
bool GExAvailable = false;
// In bytes: 512u << 20 is 536870912, or 512 MiB.
UINT GTextureMem = 512u << 20;
std::atomic<bool> GBitExact{false};

// Takes no lock itself, so the caller must already hold GSettingsMutex. The default is put in
// lazily, before the first read or change of the list.
void EnsureMonitors() {
  if (!GMonitorsInit) {
    Monitors() = {TMonitor{"\\\\.\\DISPLAY1", 0, 0, 3840, 2160, true}};
    GMonitorsInit = true;
  }
}

// Copies the entry out under the lock, so the caller keeps no reference into a vector that another
// thread may change. AOut is left alone when the ordinal is out of range.
bool MonitorOf(UINT AAdapter, TMonitor &AOut) {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  EnsureMonitors();
  if (AAdapter >= Monitors().size()) return false;
  AOut = Monitors()[AAdapter];
  return true;
}

// The count is a snapshot. The list can shrink before a later MonitorOf, which is why MonitorOf
// does its own range test.
UINT AdapterCount() {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  EnsureMonitors();
  return static_cast<UINT>(Monitors().size());
}

} // namespace

// Setting the flag here, even for an empty list, keeps EnsureMonitors from putting the default
// monitor back.
void SetMonitors(std::vector<TMonitor> AMonitors) {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  Monitors() = std::move(AMonitors);
  GMonitorsInit = true;
}
std::vector<TMonitor> GetMonitors() {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  EnsureMonitors();
  return Monitors();
}
// The flag must be cleared first, because EnsureMonitors replaces the list just when the flag is
// false.
void ResetMonitors() {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  GMonitorsInit = false;
  EnsureMonitors();
}
// The default is put in before the new entry is added, so on an untouched list the new monitor
// becomes adapter 1 and the default stays adapter 0.
void AddMonitor(const TMonitor &AMonitor) {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  EnsureMonitors();
  Monitors().push_back(AMonitor);
}
// Entries after AIndex move down by one, so their adapter ordinals change: with two monitors,
// removing index 0 turns the old adapter 1 into adapter 0. A device stores its ordinal as a number
// and looks it up again in Reset, so it may then see another monitor.
bool RemoveMonitor(size_t AIndex) {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  EnsureMonitors();
  if (AIndex >= Monitors().size()) return false;
  Monitors().erase(Monitors().begin() + static_cast<ptrdiff_t>(AIndex));
  return true;
}
void SetDirect3D9ExAvailable(bool AOn) {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  GExAvailable = AOn;
}
bool Direct3D9ExAvailable() {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  return GExAvailable;
}
// The environment is read on each call, so a change shows at the next query. An unset or empty
// variable or exactly "0" leaves YUY2 on; other text, such as "1" or "00", turns it off.
bool YUY2SurfacesAvailable() {
  const char *off = std::getenv("KORVANE_D3D9_NO_YUY2");
  return !(off && *off && std::string(off) != "0");
}
// One figure for the whole process: each device reads it when GetAvailableTextureMem is called, so
// a change also reaches existing devices.
void SetAvailableTextureMem(UINT ABytes) {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  GTextureMem = ABytes;
}
void SetStretchBitExact(bool AOn) { GBitExact.store(AOn); }
bool StretchBitExact() { return GBitExact.load(); }

// Puts the device in the lost state, in which Present fails until a Reset succeeds. If AsDevice
// gives null, nothing happens.
void LoseDevice(IDirect3DDevice9 *ADevice) {
  if (TDevice *d = AsDevice(ADevice)) d->MarkLost();
}
// Flips the flag alone. Entries already logged stay until TakeRecording and TakeRecordedDraws take
// them.
void SetRecording(IDirect3DDevice9 *ADevice, bool AOn) {
  if (TDevice *d = AsDevice(ADevice)) d->Core().Recording.store(AOn);
}
// Swapping with an empty vector hands the entries over without copying and empties the log in one
// step under LogMutex, so entries added by other threads are neither lost nor returned twice.
std::vector<std::string> TakeRecording(IDirect3DDevice9 *ADevice) {
  std::vector<std::string> r;
  if (TDevice *d = AsDevice(ADevice)) {
    std::lock_guard<std::mutex> g(d->Core().LogMutex);
    r.swap(d->Core().Log);
  }
  return r;
}
// Drains the draw records independently of the text log, though both share LogMutex. Taking one
// leaves the other in place.
std::vector<TRecordedDraw> TakeRecordedDraws(IDirect3DDevice9 *ADevice) {
  std::vector<TRecordedDraw> r;
  if (TDevice *d = AsDevice(ADevice)) {
    std::lock_guard<std::mutex> g(d->Core().LogMutex);
    r.swap(d->Core().Draws);
  }
  return r;
}
void SetPresentSink(IDirect3DDevice9 *ADevice, TPresentSink ASink) {
  if (TDevice *d = AsDevice(ADevice)) d->SetPresentSink(std::move(ASink));
}
// Reads the same counter that Reset requires to be zero, so a caller can tell beforehand whether
// live objects would make Reset fail.
int LiveDefaultPoolObjects(IDirect3DDevice9 *ADevice) {
  TDevice *d = AsDevice(ADevice);
  return d ? d->Core().LiveDefault.load() : 0;
}

// ---- caps

void FillCaps(UINT AAdapter, D3DCAPS9 &c) {
  // Everything starts at zero, so a capability that is not set below is reported as absent. The
  // limits further down mirror checks in the device methods and have to change together with them.
  std::memset(&c, 0, sizeof(c));
  c.DeviceType = D3DDEVTYPE_HAL;
  c.AdapterOrdinal = AAdapter;
  c.Caps2 = D3DCAPS2_DYNAMICTEXTURES;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  c.DevCaps = D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_DRAWPRIMITIVES2 |
              D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_EXECUTESYSTEMMEMORY |
              D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_BLENDOP;
  c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_SCISSORTEST;
  c.ZCmpCaps = D3DPCMPCAPS_ALL;
  c.AlphaCmpCaps = D3DPCMPCAPS_ALL;
  c.SrcBlendCaps = c.DestBlendCaps = 0x3FF; // ZERO .. INVDESTCOLOR
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP;
  c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                        D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MIPFPOINT;
  c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP;
  c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP;
  // The same limit that CreateTexture enforces. Render targets and plain surfaces have their own
  // limit of 16384, which this field does not express.
  c.MaxTextureWidth = c.MaxTextureHeight = 8192;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 8192;
  c.MaxAnisotropy = 1;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -4096;
  // 4096 + 8192 = 12288, so the guard band reaches 4096 pixels beyond an 8192 wide area on the
  // right and bottom, as it does on the left and top.
  c.GuardBandRight = c.GuardBandBottom = 4096 + 8192;
  c.StencilCaps = D3DSTENCILCAPS_ALL;
  // Eight texture coordinate sets, the largest count ParseFVF accepts.
  c.FVFCaps = 8;
  c.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                    D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_ADD;
  c.MaxTextureBlendStages = 8;
  // FillRasterState takes its texture, texture operations and sampler settings from stage 0, so
  // one texture at a time takes part in a draw.
  c.MaxSimultaneousTextures = 1;
  c.MaxPointSize = 1;
  // 1048575 primitives, the same bound that DoDraw and RecDraw test.
  c.MaxPrimitiveCount = 0xFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  // SetStreamSource and GetStreamSource refuse a stream other than 0.
  c.MaxStreams = 1;
  c.MaxStreamStride = 255;
  c.VertexShaderVersion = 0;
  c.PixelShaderVersion = 0; // no shaders: effects are never loaded
  c.DevCaps2 = D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES | D3DDEVCAPS2_STREAMOFFSET;
  c.NumberOfAdaptersInGroup = 1;
  c.NumSimultaneousRTs = 1;
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                            D3DPTFILTERCAPS_MAGFLINEAR;
}

// ---- the factory

namespace {

// One class serves both the plain and the Ex factory. FEx decides whether the Ex interface can be
// queried and whether CreateDeviceEx works; both creation calls then go through Make.
class TDirect3D9 : public TInterfacedObject, public IDirect3D9Ex {
public:
  explicit TDirect3D9(bool AEx) : FEx(AEx) {}
  HRESULT QueryInterface(const TGUID &AIID, void **AObj) override {
    if (!AObj) return E_POINTER;
    // A plain factory does not answer to the Ex IID although the object implements it, so callers
    // that probe for Ex see the same as on a system without it.
    if (AIID == IDirect3D9::IID || (FEx && AIID == IDirect3D9Ex::IID)) {
      *AObj = static_cast<IDirect3D9Ex *>(this);
      // The returned pointer carries its own reference, which the caller must release.
      AddRef();
      return S_OK;
    }
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }

  UINT GetAdapterCount() override { return AdapterCount(); }

  // Apart from DeviceName, which comes from the monitor list, the answer is the same for each
  // adapter. On failure the caller's structure is not touched.
  HRESULT GetAdapterIdentifier(UINT Adapter, DWORD, D3DADAPTER_IDENTIFIER9 *p) override {
    TMonitor m;
    if (!p || !MonitorOf(Adapter, m)) return D3DERR_INVALIDCALL;
    *p = D3DADAPTER_IDENTIFIER9{};
    // snprintf cuts a long string to the field and ends it with a zero, so a monitor name of any
    // length fits DeviceName.
    std::snprintf(p->Driver, sizeof(p->Driver), "%s", "korvane-soft-d3d9");
    std::snprintf(p->Description, sizeof(p->Description), "%s", "Korvane software Direct3D 9 device");
    std::snprintf(p->DeviceName, sizeof(p->DeviceName), "%s", m.DeviceName.c_str());
    p->DriverVersion.QuadPart = 0x0009000000000001LL;
    p->VendorId = 0x4B56; // "KV"
    p->DeviceId = 0x0009;
    p->Revision = 1;
    p->DeviceIdentifier = TGUID::Parse("{6C8F2A4E-1B7D-4E59-9A3C-5D2E8F0B7A11}");
    p->WHQLLevel = 1;
    return D3D_OK;
  }

  HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE *p) override {
    TMonitor m;
    if (!p || !MonitorOf(Adapter, m)) return D3DERR_INVALIDCALL;
    p->Width = m.Width;
    p->Height = m.Height;
    p->RefreshRate = 60;
    // CheckDeviceType accepts this one format as the adapter format, so the two must agree.
    p->Format = D3DFMT_X8R8G8B8;
    return D3D_OK;
  }

  HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                          BOOL) override {
    if (Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
    if (DevType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    if (AdapterFormat != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
    // UNKNOWN passes because BuildImplicit later turns it into X8R8G8B8.
    if (BackBufferFormat != D3DFMT_UNKNOWN && !IsRenderFormat(BackBufferFormat)) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }

  // Answers what the Create methods will accept, so its rules have to follow theirs. Resource
  // types other than surface and texture end in NOTAVAILABLE.
  HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                            D3DRESOURCETYPE RType, D3DFORMAT f) override {
    if (Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    (void)AdapterFormat;
    // These flags have no influence on which formats work, so they are masked out before the usage
    // is examined.
    DWORD usage = Usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_WRITEONLY);
    // Depth is offered as a D24S8 surface. A depth texture is refused here just as CreateTexture
    // refuses the depth usage.
    if (usage & D3DUSAGE_DEPTHSTENCIL) return f == D3DFMT_D24S8 && RType == D3DRTYPE_SURFACE ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (RType == D3DRTYPE_SURFACE) {
      if (usage & D3DUSAGE_RENDERTARGET) return IsRenderFormat(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
      if (f == D3DFMT_YUY2 && !YUY2SurfacesAvailable()) return D3DERR_NOTAVAILABLE;
      // Plain surfaces also take the YUV formats, while the texture branch below tests
      // IsTextureFormat alone. Such pictures get into a render target by way of StretchRect.
      return (IsTextureFormat(f) || IsYUVFormat(f)) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    if (RType == D3DRTYPE_TEXTURE) {
      if (usage & D3DUSAGE_RENDERTARGET) return IsRenderFormat(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
      return IsTextureFormat(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    return D3DERR_NOTAVAILABLE;
  }

  HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT RenderTargetFormat,
                                 D3DFORMAT DepthStencilFormat) override {
    if (Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
    // The && binds tighter than the ?:, so both formats must fit for D3D_OK. The adapter format
    // and device type play no part.
    return IsRenderFormat(RenderTargetFormat) && DepthStencilFormat == D3DFMT_D24S8 ? D3D_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT s, D3DFORMAT t) override {
    if (Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    if (s == D3DFMT_YUY2 && !YUY2SurfacesAvailable()) return D3DERR_NOTAVAILABLE;
    // Covers conversions into a render format. The YUY2 switch is tested first, so with it off a
    // conversion from YUY2 is refused like the surface itself.
    return (IsTextureFormat(s) || IsYUVFormat(s)) && IsRenderFormat(t) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9 *p) override {
    if (!p || Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    FillCaps(Adapter, *p);
    return D3D_OK;
  }

  HMONITOR GetAdapterMonitor(UINT Adapter) override {
    if (Adapter >= AdapterCount()) return nullptr;
    // The handle is the ordinal plus one, so adapter 0 gives 1 and stays distinct from null, which
    // stands for no such adapter. It is a token and not a window system handle.
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(Adapter) + 1);
  }

  // Make works with the Ex pointer type, so the result goes through a local and is converted on
  // success. The output is cleared first, and a failed call therefore leaves null.
  HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND, DWORD Flags, D3DPRESENT_PARAMETERS *pp,
                       IDirect3DDevice9 **ppDev) override {
    if (!ppDev) return D3DERR_INVALIDCALL;
    *ppDev = nullptr;
    IDirect3DDevice9Ex *d = nullptr;
    HRESULT hr = Make(Adapter, DeviceType, Flags, pp, false, &d);
    if (SUCCEEDED(hr)) *ppDev = d;
    return hr;
  }

  HRESULT CreateDeviceEx(UINT Adapter, D3DDEVTYPE DeviceType, HWND, DWORD Flags, D3DPRESENT_PARAMETERS *pp,
                         D3DDISPLAYMODEEX *, IDirect3DDevice9Ex **ppDev) override {
    if (!ppDev) return D3DERR_INVALIDCALL;
    *ppDev = nullptr;
    // The output has already been cleared, so a plain factory refuses with a null device pointer.
    if (!FEx) return D3DERR_NOTAVAILABLE;
    return Make(Adapter, DeviceType, Flags, pp, true, ppDev);
  }

private:
  // Shared creation path of both CreateDevice methods. The caller's ppDev is written once Init has
  // succeeded.
  HRESULT Make(UINT Adapter, D3DDEVTYPE DeviceType, DWORD Flags, D3DPRESENT_PARAMETERS *pp, bool AEx,
               IDirect3DDevice9Ex **ppDev) {
    if (!pp || Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    auto *dev = new TDevice(this, Adapter, Flags, AEx);
    // The holder owns the device while Init runs, so a failed Init frees it on return. Detach then
    // passes that reference to the caller without releasing it.
    ZRPtr<IDirect3DDevice9Ex> holder(static_cast<IDirect3DDevice9Ex *>(dev));
    HRESULT hr = dev->Init(pp);
    if (FAILED(hr)) return hr;
    *ppDev = holder.Detach();
    return D3D_OK;
  }

  bool FEx;
};

} // namespace

// ---- device

namespace {

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  return m;
}

// Plain row by column product in the row vector convention of Direct3D: the result applies a first
// and b second. DoDraw depends on this order when it chains world, view and projection.
D3DMATRIX Mul(const D3DMATRIX &a, const D3DMATRIX &b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// Byte offsets inside one vertex, filled by ParseFVF. An offset of -1 means the vertex does not
// hold that item.
struct TFVFLayout {
  bool Rhw = false;
  int Size = 0;
  int Diffuse = -1;
  int Tex = -1; // offset of the coordinate set stage 0 reads
};

// Walks the fixed Direct3D order of vertex fields and adds up their sizes. For XYZRHW with DIFFUSE
// and one two-float set, position takes 16 bytes, Diffuse is 16, Tex is 20 and Size ends at 28.
// Position types other than XYZ and XYZRHW, such as those with blend weights, are refused.
bool ParseFVF(DWORD fvf, UINT texIndex, TFVFLayout &L) {
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  if (pos == D3DFVF_XYZ) {
    L.Size = 12;
  } else if (pos == D3DFVF_XYZRHW) {
    L.Size = 16;
    L.Rhw = true;
  } else {
    return false;
  }
  if (fvf & D3DFVF_NORMAL) L.Size += 12;
  if (fvf & D3DFVF_PSIZE) L.Size += 4;
  if (fvf & D3DFVF_DIFFUSE) {
    L.Diffuse = L.Size;
    L.Size += 4;
  }
  if (fvf & D3DFVF_SPECULAR) L.Size += 4;
  DWORD n = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (n > 8) return false;
  for (DWORD i = 0; i < n; ++i) {
    // Each set has a two-bit size code starting at bit 16, so set 1 is read from bits 18 and 19.
    // The codes do not equal the counts: 0 means two floats, 1 three, 2 four and 3 one.
    DWORD code = (fvf >> (16 + 2 * i)) & 3;
    int floats = code == D3DFVF_TEXTUREFORMAT1 ? 1 : code == D3DFVF_TEXTUREFORMAT3 ? 3 : code == D3DFVF_TEXTUREFORMAT4 ? 4 : 2;
    // DoDraw reads two floats from Tex, so a one-float set counts as missing. A texIndex beyond
    // the sets present leaves Tex at -1 as well.
    if (i == texIndex) L.Tex = floats >= 2 ? L.Size : -1;
    L.Size += 4 * floats;
  }
  return true;
}

// Two triangles need 6 vertices as a list and 4 as a strip or fan. Zero marks a type that is not
// drawn here, and DoDraw refuses it. The arithmetic can wrap for a huge n, but DoDraw also limits
// the primitive count itself.
UINT VerticesFor(D3DPRIMITIVETYPE t, UINT n) {
  switch (t) {
  case D3DPT_LINELIST: return n * 2;
  case D3DPT_LINESTRIP: return n + 1;
  case D3DPT_TRIANGLELIST: return n * 3;
  case D3DPT_TRIANGLESTRIP:
  case D3DPT_TRIANGLEFAN: return n + 2;
  default: return 0;
  }
}

// Copied by memcpy because a vertex stride or offset need not be a multiple of four, and the bytes
// are not float objects.
float ReadF(const uint8_t *p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// Narrows a in place, also when the result is false, so a may then have its edges crossed. Right
// and bottom are exclusive: 0..10 and 10..20 share an edge, give left = right = 10, and count as
// empty.
bool Intersect(RECT &a, const RECT &b) {
  a.left = std::max(a.left, b.left);
  a.top = std::max(a.top, b.top);
  a.right = std::min(a.right, b.right);
  a.bottom = std::min(a.bottom, b.bottom);
  return a.left < a.right && a.top < a.bottom;
}

} // namespace

// The core is shared with the resources the device creates, so it can outlive the device. It
// carries a plain back pointer, which the destructor clears. AddUser here is matched by RemoveUser
// at the end of the destructor.
TDevice::TDevice(IDirect3D9 *AD3D, UINT AAdapter, DWORD AFlags, bool AEx)
    : FCore(std::make_shared<TCore>()), FD3D(AD3D), FAdapter(AAdapter), FFlags(AFlags), FEx(AEx) {
  FCore->MultiThreaded = (AFlags & D3DCREATE_MULTITHREADED) != 0;
  FCore->Device = this;
  TRenderPool::AddUser();
}

TDevice::~TDevice() {
  {
    TCallLock l(*FCore);
    // What the application still holds gets the pixels of the last scene.
    FCore->FlushScene();
    // A recording that was begun and not ended still holds the reference taken in BeginStateBlock.
    if (FRecording) FRecording->Release();
    FRecording = nullptr;
    // Replacing the whole state drops its references to textures and the vertex buffer. The bound
    // surfaces follow, and the implicit ones lose their owner references last.
    FState = TDeviceState();
    FRenderTarget = nullptr;
    FDepthStencil = nullptr;
    ReleaseImplicit();
    // Resources the application still holds keep the core alive; from here on they find no device
    // in it.
    FCore->Device = nullptr;
  }
  // Comes after the inner block, so the call lock has been given up by then and the kept work has
  // already run.
  TRenderPool::RemoveUser();
}

HRESULT TDevice::QueryInterface(const TGUID &AIID, void **AObj) {
  if (!AObj) return E_POINTER;
  *AObj = nullptr;
  if (AIID == IDirect3DDevice9::IID || (FEx && AIID == IDirect3DDevice9Ex::IID)) {
    *AObj = static_cast<IDirect3DDevice9Ex *>(this);
    AddRef();
    return S_OK;
  }
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

// Builds the swap chain, the optional depth surface and the default state from pp. Defaults and
// checks are applied to a local copy, and the caller's structure is updated after every check has
// passed, so a refused call leaves it as it was.
HRESULT TDevice::BuildImplicit(D3DPRESENT_PARAMETERS *pp) {
  TMonitor m;
  if (!MonitorOf(FAdapter, m)) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS p = *pp;
  if (p.BackBufferWidth == 0) p.BackBufferWidth = m.Width;
  if (p.BackBufferHeight == 0) p.BackBufferHeight = m.Height;
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  // Zero is tested again after the defaults, because the monitor itself may have a zero width or
  // height.
  if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > 16384 || p.BackBufferHeight > 16384)
    return D3DERR_INVALIDCALL;
  if (!IsRenderFormat(p.BackBufferFormat) || p.BackBufferCount > 3) return D3DERR_INVALIDCALL;
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  if (p.EnableAutoDepthStencil && p.AutoDepthStencilFormat != D3DFMT_D24S8) return D3DERR_NOTAVAILABLE;
  *pp = p;
  // The resolved parameters are kept: Present falls back to their window, and
  // CreateAdditionalSwapChain takes their format when none is given.
  FPP = p;
  FSwapChain = new TSwapChain(FCore, this, p, true);
  // The device holds the chain and the depth surface by owner references. Reset later looks at the
  // reference counts to see whether the application still holds the buffers.
  FSwapChain->OwnerAddRef();
  if (p.EnableAutoDepthStencil) {
    FAutoDepth = new TSurface(FCore, nullptr, D3DFMT_D24S8, p.BackBufferWidth, p.BackBufferHeight,
                              D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false, nullptr, false);
    FAutoDepth->OwnerAddRef();
  }
  // Both surfaces must be bound before SetDefaultStates, which sizes the viewport and scissor from
  // the render target.
  FRenderTarget = FSwapChain->BackBuffer();
  FDepthStencil = FAutoDepth;
  SetDefaultStates();
  return D3D_OK;
}

// The pointers are cleared after release, so a second call, such as the destructor after a Reset
// that failed to rebuild, does nothing.
void TDevice::ReleaseImplicit() {
  if (FSwapChain) FSwapChain->OwnerRelease();
  FSwapChain = nullptr;
  if (FAutoDepth) FAutoDepth->OwnerRelease();
  FAutoDepth = nullptr;
}

HRESULT TDevice::Init(D3DPRESENT_PARAMETERS *pp) {
  TCallLock l(*FCore);
  return BuildImplicit(pp);
}

// Replaces the whole state, so bound textures and the stream are dropped too. States not listed
// keep the initial value that TDeviceState gives them.
void TDevice::SetDefaultStates() {
  TDeviceState &s = FState;
  s = TDeviceState();
  auto &rs = s.RS;
  // Depth testing starts on just when the device made its own depth surface, as in Direct3D.
  // FAutoDepth must therefore be set before this call.
  rs[D3DRS_ZENABLE] = FAutoDepth ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_ALPHATESTENABLE] = FALSE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAREF] = 0;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  for (int i = 0; i < kStages; ++i) {
    DWORD *t = s.TSS[i];
    // Stage 0 multiplies the texture by the current colour and takes alpha from the texture; later
    // stages start disabled.
    t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Stage i reads coordinate set i by default. DoDraw hands the value for stage 0 to ParseFVF.
    t[D3DTSS_TEXCOORDINDEX] = i;
    t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (int i = 0; i < kSamplers; ++i) {
    DWORD *p = s.SS[i];
    p[D3DSAMP_ADDRESSU] = p[D3DSAMP_ADDRESSV] = p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    p[D3DSAMP_MAGFILTER] = p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    p[D3DSAMP_MAXANISOTROPY] = 1;
  }
  s.World = s.View = s.Proj = Identity();
  // Must follow the assignment of a fresh state above, which wiped the viewport and scissor.
  ResetViewportToTarget();
}

// Covers the whole target with depth range 0 to 1. Without a target both rectangles are empty. It
// writes the device state directly, even while a state block is being recorded.
void TDevice::ResetViewportToTarget() {
  TSurface *rt = AsSurface(FRenderTarget.Get());
  UINT w = rt ? rt->Desc().Width : 0, h = rt ? rt->Desc().Height : 0;
  FState.Viewport = D3DVIEWPORT9{0, 0, w, h, 0.0f, 1.0f};
  FState.Scissor = RECT{0, 0, LONG(w), LONG(h)};
}

// Clearing FLostReported restarts the sequence that TestCooperativeLevel plays back to the
// application.
void TDevice::MarkLost() {
  TCallLock l(*FCore);
  FLost = true;
  FLostReported = false;
}

void TDevice::SetPresentSink(TPresentSink ASink) {
  TCallLock l(*FCore);
  FSink = std::move(ASink);
}

// Runs inside Present, with the call lock still in scope. The surface is lent for the duration of
// the call, and no reference is added for the sink here.
void TDevice::CallPresentSink(IDirect3DSurface9 *ASurface, HWND AWindow) {
  if (FSink) FSink(ASurface, AWindow);
}

// The first call after a loss gives DEVICELOST and the following ones DEVICENOTRESET, so a polling
// application first sees the loss and then the moment it may call Reset. A failed Reset sets
// FLostReported, so the next call goes straight to DEVICENOTRESET.
HRESULT TDevice::TestCooperativeLevel() {
  TCallLock l(*FCore);
  FCore->Rec("TestCooperativeLevel");
  if (!FLost) return D3D_OK;
  if (!FLostReported) {
    FLostReported = true;
    return D3DERR_DEVICELOST;
  }
  return D3DERR_DEVICENOTRESET;
}

HRESULT TDevice::CheckDeviceState(HWND) {
  TCallLock l(*FCore);
  return FLost ? D3DERR_DEVICELOST : D3D_OK;
}

UINT TDevice::GetAvailableTextureMem() {
  std::lock_guard<std::mutex> g(GSettingsMutex);
  return GTextureMem;
}

HRESULT TDevice::GetDirect3D(IDirect3D9 **pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = FD3D.Get();
  // The returned factory pointer needs its own reference, which the caller releases.
  FD3D->AddRef();
  return D3D_OK;
}

HRESULT TDevice::GetDeviceCaps(D3DCAPS9 *p) {
  if (!p) return D3DERR_INVALIDCALL;
  FillCaps(FAdapter, *p);
  return D3D_OK;
}

HRESULT TDevice::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *p) {
  if (iSwapChain != 0) return D3DERR_INVALIDCALL;
  // The factory call also rejects a null p and an adapter that is no longer in the list.
  return FD3D->GetAdapterDisplayMode(FAdapter, p);
}

// Fills in missing values much like BuildImplicit and writes them back to pp. The new chain is not
// stored in the device: the caller gets the reference.
HRESULT TDevice::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pp, IDirect3DSwapChain9 **ppChain) {
  TCallLock l(*FCore);
  FCore->Rec("CreateAdditionalSwapChain", pp ? pp->BackBufferWidth : 0, pp ? pp->BackBufferHeight : 0);
  if (!pp || !ppChain) return D3DERR_INVALIDCALL;
  *ppChain = nullptr;
  D3DPRESENT_PARAMETERS p = *pp;
  TMonitor m;
  MonitorOf(FAdapter, m);
  if (p.BackBufferWidth == 0) p.BackBufferWidth = m.Width;
  if (p.BackBufferHeight == 0) p.BackBufferHeight = m.Height;
  // An unspecified format follows the implicit chain rather than the fixed X8R8G8B8 default used
  // there.
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = FPP.BackBufferFormat;
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > 16384 || p.BackBufferHeight > 16384 ||
      !IsRenderFormat(p.BackBufferFormat))
    return D3DERR_INVALIDCALL;
  *pp = p;
  *ppChain = MakeZR<IDirect3DSwapChain9, TSwapChain>(FCore, this, p, false).Detach();
  return D3D_OK;
}

HRESULT TDevice::GetSwapChain(UINT i, IDirect3DSwapChain9 **pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  TCallLock l(*FCore);
  *pp = nullptr;
  // Index 0, the implicit chain, is the one the device can hand out. It is missing after a Reset
  // that could not rebuild it.
  if (i != 0 || !FSwapChain) return D3DERR_INVALIDCALL;
  *pp = FSwapChain;
  FSwapChain->AddRef();
  return D3D_OK;
}

// Runs kept work, unbinds everything, checks that the application has let go, and then rebuilds.
// The order matters: unbinding first removes the device's own references, so what is left in the
// counts belongs to others.
HRESULT TDevice::Reset(D3DPRESENT_PARAMETERS *pp) {
  TCallLock l(*FCore);
  FCore->Rec("Reset");
  if (!pp) return D3DERR_INVALIDCALL;
  // Kept draws write into the surfaces about to be released, so they have to run first.
  FCore->FlushScene();
  if (FRecording) {
    FRecording->Release();
    FRecording = nullptr;
  }
  // The device lets go of what it has bound; whatever the application still holds makes Reset fail.
  FState = TDeviceState();
  FRenderTarget = nullptr;
  FDepthStencil = nullptr;
  FInScene = false;
  // LiveDefault counts the live default pool objects. The implicit buffers are examined
  // separately: one reference is the owner's, and a count of 2 or more means somebody else still
  // holds the buffer.
  bool busy = FCore->LiveDefault.load() != 0 || (FSwapChain && FSwapChain->BackBuffer()->RefCount() > 1) ||
              (FAutoDepth && FAutoDepth->RefCount() > 1);
  if (busy) {
    // The device stays lost but resettable, so the application can release the remaining objects
    // and call Reset again. The old chain is kept for now, while the bindings and states are
    // already gone.
    FLost = true;
    FLostReported = true;
    return D3DERR_INVALIDCALL;
  }
  // The old buffers go before the new ones are made. If building fails, there is no implicit chain
  // until a later Reset succeeds, and the device is marked lost.
  ReleaseImplicit();
  HRESULT hr = BuildImplicit(pp);
  if (FAILED(hr)) {
    FLost = true;
    FLostReported = true;
    return hr;
  }
  FLost = false;
  FLostReported = false;
  return D3D_OK;
}

// The full-screen display mode is ignored.
HRESULT TDevice::ResetEx(D3DPRESENT_PARAMETERS *pp, D3DDISPLAYMODEEX *) { return Reset(pp); }

// The source and destination rectangles and the dirty region are ignored, and the sink gets the
// whole back buffer. A lost device fails before any kept work is run.
HRESULT TDevice::Present(const RECT *, const RECT *, HWND hWnd, const RGNDATA *) {
  TCallLock l(*FCore);
  FCore->Rec("Present");
  if (FLost) return D3DERR_DEVICELOST;
  if (!FSwapChain) return D3DERR_INVALIDCALL;
  // The sink reads pixels, so kept draws and clears must have run before it is called.
  if (HRESULT hr = FCore->FlushScene(); FAILED(hr)) return hr;
  CallPresentSink(FSwapChain->BackBuffer(), hWnd ? hWnd : FPP.hDeviceWindow);
  return D3D_OK;
}

HRESULT TDevice::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9 **pp) {
  TCallLock l(*FCore);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (iSwapChain != 0 || !FSwapChain) return D3DERR_INVALIDCALL;
  return FSwapChain->GetBackBuffer(iBackBuffer, Type, pp);
}

// Checks the combination of usage, pool and format, then settles the number of mip levels. The
// output is null on every failure after the check of pp.
HRESULT TDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                               IDirect3DTexture9 **pp, HANDLE *pShared) {
  TCallLock l(*FCore);
  FCore->Rec("CreateTexture", Width, Height, Levels, Usage, Format, Pool);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (pShared || Width == 0 || Height == 0 || Width > 8192 || Height > 8192) return D3DERR_INVALIDCALL;
  if (!IsTextureFormat(Format)) return D3DERR_INVALIDCALL;
  if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_MANAGED && Pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (Usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_INVALIDCALL;
  // A render target texture needs the default pool and a format the rasteriser can write.
  if ((Usage & D3DUSAGE_RENDERTARGET) && (Pool != D3DPOOL_DEFAULT || !IsRenderFormat(Format)))
    return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  UINT full = 1;
  // Counts the halvings of the longer side down to 1, plus the top level. A 256 x 64 texture goes
  // 256, 128, and so on to 1, which is 8 halvings and gives 9 levels.
  for (UINT m = std::max(Width, Height); m > 1; m /= 2) ++full;
  if (Usage & D3DUSAGE_AUTOGENMIPMAP) Levels = 1;
  if (Levels == 0) Levels = full;
  if (Levels > full) return D3DERR_INVALIDCALL;
  *pp = MakeZR<IDirect3DTexture9, TTexture>(FCore, this, Width, Height, Levels, Usage, Format, Pool).Detach();
  return D3D_OK;
}

HRESULT TDevice::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9 **pp,
                                    HANDLE *pShared) {
  TCallLock l(*FCore);
  FCore->Rec("CreateVertexBuffer", Length, Usage, FVF, Pool);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // The upper limit is 256 MiB.
  if (pShared || Length == 0 || Length > (256u << 20)) return D3DERR_INVALIDCALL;
  if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_MANAGED && Pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (FVF != 0) {
    TFVFLayout L;
    // A declared vertex format must be one DoDraw can parse, and the buffer must hold at least one
    // such vertex. Just the size is used, so the texture index of 0 has no effect. An FVF of 0
    // skips this test.
    if (!ParseFVF(FVF, 0, L) || Length < UINT(L.Size)) return D3DERR_INVALIDCALL;
  }
  *pp = MakeZR<IDirect3DVertexBuffer9, TVertexBuffer>(FCore, this, Length, Usage, FVF, Pool).Detach();
  return D3D_OK;
}

HRESULT TDevice::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                    DWORD, BOOL Lockable, IDirect3DSurface9 **pp, HANDLE *pShared) {
  TCallLock l(*FCore);
  FCore->Rec("CreateRenderTarget", Width, Height, Format, Lockable);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // Render target surfaces may be up to 16384 on a side, twice the texture limit.
  if (pShared || Width == 0 || Height == 0 || Width > 16384 || Height > 16384 || !IsRenderFormat(Format))
    return D3DERR_INVALIDCALL;
  if (MultiSample != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  *pp = MakeZR<IDirect3DSurface9, TSurface>(FCore, this, Format, Width, Height, D3DUSAGE_RENDERTARGET,
                                            D3DPOOL_DEFAULT, Lockable != FALSE, nullptr, true)
            .Detach();
  return D3D_OK;
}

HRESULT TDevice::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                           DWORD, BOOL, IDirect3DSurface9 **pp, HANDLE *pShared) {
  TCallLock l(*FCore);
  FCore->Rec("CreateDepthStencilSurface", Width, Height, Format);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (pShared || Width == 0 || Height == 0 || Width > 16384 || Height > 16384) return D3DERR_INVALIDCALL;
  // Well-formed requests that are not supported give NOTAVAILABLE, while bad sizes or pointers
  // above give INVALIDCALL.
  if (Format != D3DFMT_D24S8 || MultiSample != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  *pp = MakeZR<IDirect3DSurface9, TSurface>(FCore, this, Format, Width, Height, D3DUSAGE_DEPTHSTENCIL,
                                            D3DPOOL_DEFAULT, false, nullptr, true)
            .Detach();
  return D3D_OK;
}

HRESULT TDevice::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                             IDirect3DSurface9 **pp, HANDLE *pShared) {
  TCallLock l(*FCore);
  FCore->Rec("CreateOffscreenPlainSurface", Width, Height, Format, Pool);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (pShared || Width == 0 || Height == 0 || Width > 16384 || Height > 16384) return D3DERR_INVALIDCALL;
  // D24S8 has its own creation method and is refused here even though it may be a known surface
  // format.
  if (!IsSurfaceFormat(Format) || Format == D3DFMT_D24S8) return D3DERR_INVALIDCALL;
  // Off-screen plain surfaces cannot live in the managed pool.
  if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_SYSTEMMEM && Pool != D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  *pp = MakeZR<IDirect3DSurface9, TSurface>(FCore, this, Format, Width, Height, 0, Pool, true, nullptr, true)
            .Detach();
  return D3D_OK;
}

// Copies the raw rows of a default pool render target into a system memory surface. Nothing is
// scaled or converted, so size and format must match exactly.
HRESULT TDevice::GetRenderTargetData(IDirect3DSurface9 *pRT, IDirect3DSurface9 *pDest) {
  TCallLock l(*FCore);
  FCore->Rec("GetRenderTargetData");
  TSurface *s = AsSurface(pRT), *d = AsSurface(pDest);
  if (!s || !d || s == d) return D3DERR_INVALIDCALL;
  const auto &sd = s->Desc(), &dd = d->Desc();
  if (!(sd.Usage & D3DUSAGE_RENDERTARGET) || sd.Pool != D3DPOOL_DEFAULT || dd.Pool != D3DPOOL_SYSTEMMEM)
    return D3DERR_INVALIDCALL;
  if (sd.Width != dd.Width || sd.Height != dd.Height || sd.Format != dd.Format || d->Busy()) return D3DERR_INVALIDCALL;
  // Both surfaces are flushed through their own core: the source so that its kept draws are in the
  // pixels, the destination so that no earlier work on it is left to run after the copy.
  if (HRESULT hr = s->Core().FlushFor(s); FAILED(hr)) return hr;
  if (HRESULT hr = d->Core().FlushFor(d); FAILED(hr)) return hr;
  // The bytes of actual pixels in a row. The two pitches may differ, so each row is copied
  // separately and padding is left alone.
  const size_t row = size_t(sd.Width) * BytesPerPixel(sd.Format);
  // The pool hands out row ranges, with y1 exclusive. No two ranges may overlap, since each writes
  // its own destination rows. A false result means that not all rows were done.
  const bool copied = TRenderPool::RunRows(int(sd.Height), row, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      std::memcpy(d->Bits() + size_t(y) * d->Pitch(), s->Bits() + size_t(y) * s->Pitch(), row);
  });
  // Marked as changed even when the copy was incomplete, because some rows may already have been
  // written.
  d->Touch();
  return copied ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
}

HRESULT TDevice::StretchRect(IDirect3DSurface9 *pSrc, const RECT *pSrcRect, IDirect3DSurface9 *pDst,
                             const RECT *pDstRect, D3DTEXTUREFILTERTYPE Filter) {
  TCallLock l(*FCore);
  FCore->Rec("StretchRect", Filter);
  TSurface *s = AsSurface(pSrc), *d = AsSurface(pDst);
  // The source must show its finished pixels, and the destination must not receive older kept
  // draws after the stretch. Null surfaces pass through here and are left to DoStretchRect.
  if (HRESULT hr = s ? s->Core().FlushFor(s) : D3D_OK; FAILED(hr)) return hr;
  if (HRESULT hr = d ? d->Core().FlushFor(d) : D3D_OK; FAILED(hr)) return hr;
  return DoStretchRect(*FCore, s, pSrcRect, d, pDstRect, Filter);
}

HRESULT TDevice::ColorFill(IDirect3DSurface9 *pSurface, const RECT *pRect, D3DCOLOR color) {
  TCallLock l(*FCore);
  FCore->Rec("ColorFill", color);
  TSurface *s = AsSurface(pSurface);
  // Earlier kept draws to this surface have to land before the fill, or they would later paint
  // over it.
  if (HRESULT hr = s ? s->Core().FlushFor(s) : D3D_OK; FAILED(hr)) return hr;
  return DoColorFill(s, pRect, color);
}

// Binds directly to the device even while a state block is being recorded, because the target is
// not part of a block. A null target is refused, so a bound target can be replaced but not removed
// by this call.
HRESULT TDevice::SetRenderTarget(DWORD Index, IDirect3DSurface9 *pRT) {
  TCallLock l(*FCore);
  FCore->Rec("SetRenderTarget", Index);
  if (Index != 0) return D3DERR_INVALIDCALL;
  TSurface *s = AsSurface(pRT);
  if (!s || !(s->Desc().Usage & D3DUSAGE_RENDERTARGET) || s->Desc().Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  FRenderTarget = pRT;
  // As in Direct3D, a new target resets the viewport and scissor to its full size, so the
  // application must set its own after this call.
  ResetViewportToTarget();
  return D3D_OK;
}

HRESULT TDevice::GetRenderTarget(DWORD Index, IDirect3DSurface9 **pp) {
  TCallLock l(*FCore);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (Index != 0) return D3DERR_INVALIDCALL;
  if (!FRenderTarget) return D3DERR_NOTFOUND;
  *pp = FRenderTarget.Get();
  (*pp)->AddRef();
  return D3D_OK;
}

// Null is allowed and unbinds the depth surface. The size is not compared with the target;
// FillRasterState cuts the drawing area to the smaller of the two when depth or stencil is in use.
HRESULT TDevice::SetDepthStencilSurface(IDirect3DSurface9 *pDS) {
  TCallLock l(*FCore);
  FCore->Rec("SetDepthStencilSurface");
  if (pDS) {
    TSurface *s = AsSurface(pDS);
    if (!s || s->Desc().Format != D3DFMT_D24S8) return D3DERR_INVALIDCALL;
  }
  FDepthStencil = pDS;
  return D3D_OK;
}

HRESULT TDevice::GetDepthStencilSurface(IDirect3DSurface9 **pp) {
  TCallLock l(*FCore);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (!FDepthStencil) return D3DERR_NOTFOUND;
  *pp = FDepthStencil.Get();
  (*pp)->AddRef();
  return D3D_OK;
}

HRESULT TDevice::BeginScene() {
  TCallLock l(*FCore);
  FCore->Rec("BeginScene");
  if (FInScene) return D3DERR_INVALIDCALL;
  FInScene = true;
  // The mark of failed bands is cleared for each scene, so EndScene reports what went wrong since
  // this call.
  FCore->LostBands = false;
  return D3D_OK;
}

// Runs whatever is still kept. A scene may have been flushed several times by draws, clears or
// reads, so LostBands is checked as well as the result of this last flush, and takes precedence
// over it.
HRESULT TDevice::EndScene() {
  TCallLock l(*FCore);
  FCore->Rec("EndScene");
  if (!FInScene) return D3DERR_INVALIDCALL;
  FInScene = false;
  const HRESULT hr = FCore->FlushScene();
  return FCore->LostBands ? D3DERR_DRIVERINTERNALERROR : hr;
}

// Clips the rectangle separately for each surface, since target and depth surface can differ in
// size. Clear calls it directly when nothing is kept.
void ClearSurfaces(TSurface *rt, TSurface *ds, RECT r, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) {
  if ((Flags & D3DCLEAR_TARGET) && rt) {
    RECT c = r;
    if (Intersect(c, RECT{0, 0, LONG(rt->Desc().Width), LONG(rt->Desc().Height)})) FillRectColor(rt, c, Color);
  }
  if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && ds) {
    RECT c = r;
    if (!Intersect(c, RECT{0, 0, LONG(ds->Desc().Width), LONG(ds->Desc().Height)})) return;
    // A NaN or infinite depth becomes 0, as clamp and the integer conversion below need a finite
    // number.
    float zc = std::isfinite(Z) ? std::clamp(Z, 0.0f, 1.0f) : 0.0f;
    // Maps 0..1 onto the 24-bit range with rounding: 1.0 gives 16777215 and 0.5 gives 8388608. The
    // sum is done in double because a float cannot hold 16777215.5.
    const uint32_t z = static_cast<uint32_t>(double(zc) * 16777215.0 + 0.5);
    const size_t width = size_t(c.right - c.left);
    for (LONG y = c.top; y < c.bottom; ++y) {
      if (Flags & D3DCLEAR_ZBUFFER)
        std::fill_n(reinterpret_cast<uint32_t *>(ds->Bits() + size_t(y) * ds->Pitch()) + c.left, width, z);
      // Stencil lives in a byte plane of its own, so depth and stencil can be cleared
      // independently, without a read and merge.
      if (Flags & D3DCLEAR_STENCIL)
        std::memset(ds->StencilBits() + size_t(y) * ds->StencilPitch() + c.left, int(Stencil & 0xFF), width);
    }
  }
}

// Checks the arguments, limits the area to the viewport and scissor, then either clears at once or
// adds the clear to the kept scene.
HRESULT TDevice::Clear(DWORD Count, const D3DRECT *pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) {
  TCallLock l(*FCore);
  FCore->Rec("Clear", Count, Flags, Color, Z, Stencil);
  // A count without rectangles and rectangles without a count are both errors.
  if ((Count == 0) != (pRects == nullptr)) return D3DERR_INVALIDCALL;
  if (Flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) return D3DERR_INVALIDCALL;
  TSurface *rt = AsSurface(FRenderTarget.Get());
  TSurface *ds = AsSurface(FDepthStencil.Get());
  // Tested before anything is cleared, so a call that also names the colour target leaves it
  // untouched when there is no depth surface.
  if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !ds) return D3DERR_INVALIDCALL;
  if (!rt) return D3DERR_INVALIDCALL;
  const D3DVIEWPORT9 &vp = FState.Viewport;
  // A clear does not reach beyond the viewport, nor beyond the scissor when that is enabled. An
  // empty overlap is a success with nothing to do.
  RECT area{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
  if (FState.RS[D3DRS_SCISSORTESTENABLE] && !Intersect(area, FState.Scissor)) return D3D_OK;
  // On the render pool the clear joins the kept draws, in a scene or between scenes (it runs with them, at the
  // next EndScene, Present or read of what it clears), after those that sample the target have run.
  const bool kept = TRenderPool::Threads() > 1;
  // Earlier draws that sample this target must see it before the clear, so they are run first.
  // When nothing is kept, the flush also finishes work kept while the pool had more threads.
  if (!kept || FCore->Scene.Reads(rt))
    if (HRESULT hr = FCore->FlushScene(); FAILED(hr)) return hr;
  auto clear = [&](const RECT &r) {
    if (kept)
      FCore->Scene.AddClear(rt, ds, r, Flags, Color, Z, Stencil);
    else
      ClearSurfaces(rt, ds, r, Flags, Color, Z, Stencil);
  };
  if (Count == 0) {
    clear(area);
  } else {
    for (DWORD i = 0; i < Count; ++i) {
      RECT r{pRects[i].x1, pRects[i].y1, pRects[i].x2, pRects[i].y2};
      // Rectangles wholly outside the area are skipped without an error.
      if (Intersect(r, area)) clear(r);
    }
  }
  rt->Touch();
  return D3D_OK;
}

// Shows the pattern of the state setters: while a block is being recorded, the value goes into the
// block and its mask bit is set, and the device's own state does not change. The getters read the
// device state, so they do not see recorded values.
HRESULT TDevice::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX *pMatrix) {
  TCallLock l(*FCore);
  FCore->Rec("SetTransform", State);
  if (!pMatrix) return D3DERR_INVALIDCALL;
  TDeviceState &s = FRecording ? FRecording->State : FState;
  switch (State) {
  case D3DTS_WORLD: s.World = *pMatrix; if (FRecording) FRecording->Mask.World = true; break;
  case D3DTS_VIEW: s.View = *pMatrix; if (FRecording) FRecording->Mask.View = true; break;
  case D3DTS_PROJECTION: s.Proj = *pMatrix; if (FRecording) FRecording->Mask.Proj = true; break;
  // Numbers below 512 include the indexed world matrices, 256 to 511. They are accepted and
  // dropped; larger ones are errors.
  default: return State < 512 ? D3D_OK : D3DERR_INVALIDCALL; // other matrices are not used by the pipeline
  }
  return D3D_OK;
}

HRESULT TDevice::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX *p) {
  TCallLock l(*FCore);
  if (!p) return D3DERR_INVALIDCALL;
  switch (State) {
  case D3DTS_WORLD: *p = FState.World; break;
  case D3DTS_VIEW: *p = FState.View; break;
  case D3DTS_PROJECTION: *p = FState.Proj; break;
  // Matrices that SetTransform accepts without storing read back as identity.
  default: *p = Identity(); break;
  }
  return D3D_OK;
}

HRESULT TDevice::SetViewport(const D3DVIEWPORT9 *p) {
  TCallLock l(*FCore);
  FCore->Rec("SetViewport", p ? p->X : 0, p ? p->Y : 0, p ? p->Width : 0, p ? p->Height : 0);
  if (!p) return D3DERR_INVALIDCALL;
  TSurface *rt = AsSurface(FRenderTarget.Get());
  // The sums are 64-bit so they cannot wrap: X = 0xFFFFFFFF with Width = 2 would be 1 in 32 bits
  // and pass.
  if (rt && (uint64_t(p->X) + p->Width > rt->Desc().Width || uint64_t(p->Y) + p->Height > rt->Desc().Height))
    return D3DERR_INVALIDCALL;
  // Written as a negated range test so that NaN fails it too. MinZ may be larger than MaxZ.
  if (!(p->MinZ >= 0 && p->MinZ <= 1 && p->MaxZ >= 0 && p->MaxZ <= 1)) return D3DERR_INVALIDCALL;
  if (FRecording) {
    FRecording->State.Viewport = *p;
    FRecording->Mask.Viewport = true;
  } else {
    FState.Viewport = *p;
  }
  return D3D_OK;
}

HRESULT TDevice::GetViewport(D3DVIEWPORT9 *p) {
  TCallLock l(*FCore);
  if (!p) return D3DERR_INVALIDCALL;
  *p = FState.Viewport;
  return D3D_OK;
}

HRESULT TDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  TCallLock l(*FCore);
  FCore->Rec("SetRenderState", State, Value);
  // State is used directly as an index into RS and the mask, so this bound has to come first in
  // both branches.
  if (State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
  if (FRecording) {
    FRecording->State.RS[State] = Value;
    FRecording->Mask.RS.set(State);
  } else {
    FState.RS[State] = Value;
  }
  return D3D_OK;
}

HRESULT TDevice::GetRenderState(D3DRENDERSTATETYPE State, DWORD *p) {
  TCallLock l(*FCore);
  if (!p || State >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
  *p = FState.RS[State];
  return D3D_OK;
}

// Makes a block that holds a snapshot of the device state at this moment.
HRESULT TDevice::CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9 **pp) {
  TCallLock l(*FCore);
  FCore->Rec("CreateStateBlock", Type);
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (Type != D3DSBT_ALL && Type != D3DSBT_PIXELSTATE && Type != D3DSBT_VERTEXSTATE) return D3DERR_INVALIDCALL;
  auto *sb = new TStateBlock(FCore);
  // The mask must be filled before the capture, since CaptureBlock copies marked fields and skips
  // the rest.
  sb->Mask.All();
  CaptureBlock(sb->State, sb->Mask);
  *pp = sb;
  // A new block starts without a reference, so this one belongs to the caller.
  sb->AddRef();
  return D3D_OK;
}

HRESULT TDevice::BeginStateBlock() {
  TCallLock l(*FCore);
  FCore->Rec("BeginStateBlock");
  // One recording at a time. From here until EndStateBlock the state setters write to the block
  // instead of the device.
  if (FRecording) return D3DERR_INVALIDCALL;
  FRecording = new TStateBlock(FCore);
  // The device's own reference, held until EndStateBlock passes it on or Reset or the destructor
  // releases it.
  FRecording->AddRef();
  return D3D_OK;
}

HRESULT TDevice::EndStateBlock(IDirect3DStateBlock9 **pp) {
  TCallLock l(*FCore);
  FCore->Rec("EndStateBlock");
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (!FRecording) return D3DERR_INVALIDCALL;
  *pp = FRecording; // hands over the reference taken in BeginStateBlock
  FRecording = nullptr;
  return D3D_OK;
}

// Copies the marked fields from the device into the block and leaves the others in b as they were.
// It reads the device state even while another block is being recorded.
void TDevice::CaptureBlock(TDeviceState &b, const TStateMask &m) {
  const TDeviceState &s = FState;
  for (size_t i = 0; i < m.RS.size(); ++i)
    if (m.RS[i]) b.RS[i] = s.RS[i];
  // Stage and type are flattened into one mask index, stage * kTSSCount + type. The setters
  // compute the same index, as the sampler loop and its setter do with kSSCount.
  for (int st = 0; st < kStages; ++st)
    for (int t = 0; t < kTSSCount; ++t)
      if (m.TSS[st * kTSSCount + t]) b.TSS[st][t] = s.TSS[st][t];
  for (int sm = 0; sm < kSamplers; ++sm)
    for (int t = 0; t < kSSCount; ++t)
      if (m.SS[sm * kSSCount + t]) b.SS[sm][t] = s.SS[sm][t];
  if (m.World) b.World = s.World;
  if (m.View) b.View = s.View;
  if (m.Proj) b.Proj = s.Proj;
  if (m.Viewport) b.Viewport = s.Viewport;
  if (m.Scissor) b.Scissor = s.Scissor;
  if (m.FVF) b.FVF = s.FVF;
  // Buffer, offset and stride share one mask flag because they are set together and a mix of old
  // and new would describe the wrong data.
  if (m.Stream) {
    b.Stream = s.Stream;
    b.StreamOffset = s.StreamOffset;
    b.StreamStride = s.StreamStride;
  }
  for (int st = 0; st < kStages; ++st)
    if (m.Textures[st]) b.Textures[st] = s.Textures[st];
}

// The reverse of CaptureBlock. While a block is being recorded, the values land in that block
// instead of the device.
void TDevice::ApplyBlock(const TDeviceState &b, const TStateMask &m) {
  TDeviceState &s = FRecording ? FRecording->State : FState;
  for (size_t i = 0; i < m.RS.size(); ++i)
    if (m.RS[i]) s.RS[i] = b.RS[i];
  for (int st = 0; st < kStages; ++st)
    for (int t = 0; t < kTSSCount; ++t)
      if (m.TSS[st * kTSSCount + t]) s.TSS[st][t] = b.TSS[st][t];
  for (int sm = 0; sm < kSamplers; ++sm)
    for (int t = 0; t < kSSCount; ++t)
      if (m.SS[sm * kSSCount + t]) s.SS[sm][t] = b.SS[sm][t];
  if (m.World) s.World = b.World;
  if (m.View) s.View = b.View;
  if (m.Proj) s.Proj = b.Proj;
  if (m.Viewport) {
    // A viewport larger than the current target is cut to it.
    D3DVIEWPORT9 vp = b.Viewport;
    // The position is cut first and the size then to what remains. On an 800 wide target, X = 700
    // with Width = 200 becomes a width of 100, and X = 900 becomes 800 with width 0. That order
    // keeps the unsigned subtractions from going below zero.
    if (TSurface *rt = AsSurface(FRenderTarget.Get())) {
      vp.X = std::min<DWORD>(vp.X, rt->Desc().Width);
      vp.Y = std::min<DWORD>(vp.Y, rt->Desc().Height);
      vp.Width = std::min<DWORD>(vp.Width, rt->Desc().Width - vp.X);
      vp.Height = std::min<DWORD>(vp.Height, rt->Desc().Height - vp.Y);
    }
    s.Viewport = vp;
  }
  if (m.Scissor) s.Scissor = b.Scissor;
  if (m.FVF) s.FVF = b.FVF;
  if (m.Stream) {
    s.Stream = b.Stream;
    s.StreamOffset = b.StreamOffset;
    s.StreamStride = b.StreamStride;
  }
  for (int st = 0; st < kStages; ++st)
    if (m.Textures[st]) s.Textures[st] = b.Textures[st];
}

HRESULT TDevice::GetTexture(DWORD Stage, IDirect3DBaseTexture9 **pp) {
  TCallLock l(*FCore);
  if (!pp || Stage >= kStages) return D3DERR_INVALIDCALL;
  *pp = FState.Textures[Stage].Get();
  // An empty stage gives a null pointer and still succeeds. Otherwise the caller gets a reference
  // to release.
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}

HRESULT TDevice::SetTexture(DWORD Stage, IDirect3DBaseTexture9 *pTexture) {
  TCallLock l(*FCore);
  FCore->Rec("SetTexture", Stage, pTexture ? 1 : 0);
  if (Stage >= kStages) return D3DERR_INVALIDCALL;
  // Just this implementation's textures are accepted, because drawing casts the bound pointer back
  // to TTexture to reach its levels.
  if (pTexture && !dynamic_cast<TTexture *>(pTexture)) return D3DERR_INVALIDCALL;
  if (FRecording) {
    FRecording->State.Textures[Stage] = pTexture;
    FRecording->Mask.Textures.set(Stage);
  } else {
    FState.Textures[Stage] = pTexture;
  }
  return D3D_OK;
}

HRESULT TDevice::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD *p) {
  TCallLock l(*FCore);
  // Stage and Type index a two-dimensional array, so both are bounded before the read.
  if (!p || Stage >= kStages || Type >= DWORD(kTSSCount)) return D3DERR_INVALIDCALL;
  *p = FState.TSS[Stage][Type];
  return D3D_OK;
}

HRESULT TDevice::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  TCallLock l(*FCore);
  FCore->Rec("SetTextureStageState", Stage, Type, Value);
  if (Stage >= kStages || Type >= DWORD(kTSSCount)) return D3DERR_INVALIDCALL;
  if (FRecording) {
    FRecording->State.TSS[Stage][Type] = Value;
    // The same flat index that CaptureBlock and ApplyBlock use to find the entry.
    FRecording->Mask.TSS.set(Stage * kTSSCount + Type);
  } else {
    FState.TSS[Stage][Type] = Value;
  }
  return D3D_OK;
}

HRESULT TDevice::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD *p) {
  TCallLock l(*FCore);
  if (!p || Sampler >= kSamplers || Type >= DWORD(kSSCount)) return D3DERR_INVALIDCALL;
  *p = FState.SS[Sampler][Type];
  return D3D_OK;
}

HRESULT TDevice::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  TCallLock l(*FCore);
  FCore->Rec("SetSamplerState", Sampler, Type, Value);
  // Keeps both the array index and the flat mask index below in range.
  if (Sampler >= kSamplers || Type >= DWORD(kSSCount)) return D3DERR_INVALIDCALL;
  if (FRecording) {
    FRecording->State.SS[Sampler][Type] = Value;
    FRecording->Mask.SS.set(Sampler * kSSCount + Type);
  } else {
    FState.SS[Sampler][Type] = Value;
  }
  return D3D_OK;
}

HRESULT TDevice::SetScissorRect(const RECT *p) {
  TCallLock l(*FCore);
  FCore->Rec("SetScissorRect");
  // Crossed edges are refused, but an empty rectangle is allowed and makes scissored draws show
  // nothing. The rectangle may exceed the target, as it is intersected with the drawing area for
  // each draw.
  if (!p || p->left > p->right || p->top > p->bottom) return D3DERR_INVALIDCALL;
  if (FRecording) {
    FRecording->State.Scissor = *p;
    FRecording->Mask.Scissor = true;
  } else {
    FState.Scissor = *p;
  }
  return D3D_OK;
}

HRESULT TDevice::GetScissorRect(RECT *p) {
  TCallLock l(*FCore);
  if (!p) return D3DERR_INVALIDCALL;
  *p = FState.Scissor;
  return D3D_OK;
}

// Any value is stored. An unsupported format shows up later, when DoDraw parses it.
HRESULT TDevice::SetFVF(DWORD FVF) {
  TCallLock l(*FCore);
  FCore->Rec("SetFVF", FVF);
  if (FRecording) {
    FRecording->State.FVF = FVF;
    FRecording->Mask.FVF = true;
  } else {
    FState.FVF = FVF;
  }
  return D3D_OK;
}

HRESULT TDevice::GetFVF(DWORD *p) {
  TCallLock l(*FCore);
  if (!p) return D3DERR_INVALIDCALL;
  *p = FState.FVF;
  return D3D_OK;
}

HRESULT TDevice::SetStreamSource(UINT Stream, IDirect3DVertexBuffer9 *pVB, UINT Offset, UINT Stride) {
  TCallLock l(*FCore);
  FCore->Rec("SetStreamSource", Stream, Offset, Stride);
  if (Stream != 0) return D3DERR_INVALIDCALL;
  // The draw methods need the buffer's bytes through TVertexBuffer, so foreign buffers are
  // refused. Null is allowed and unbinds the stream.
  if (pVB && !dynamic_cast<TVertexBuffer *>(pVB)) return D3DERR_INVALIDCALL;
  TDeviceState &s = FRecording ? FRecording->State : FState;
  s.Stream = pVB;
  s.StreamOffset = Offset;
  s.StreamStride = Stride;
  if (FRecording) FRecording->Mask.Stream = true;
  return D3D_OK;
}

// All three outputs are required. With no stream bound, the buffer pointer is null and the call
// succeeds.
HRESULT TDevice::GetStreamSource(UINT Stream, IDirect3DVertexBuffer9 **pp, UINT *pOffset, UINT *pStride) {
  TCallLock l(*FCore);
  if (Stream != 0 || !pp || !pOffset || !pStride) return D3DERR_INVALIDCALL;
  *pp = FState.Stream.Get();
  if (*pp) (*pp)->AddRef();
  *pOffset = FState.StreamOffset;
  *pStride = FState.StreamStride;
  return D3D_OK;
}

// ---- drawing

bool TDevice::FillRasterState(TRasterState &r, TRasterTargets &t) {
  // Copies everything a draw needs out of the live state, so a draw that is kept for later is
  // unaffected by state changes after it. A false result means no pixel can be touched, which
  // DoDraw reports as success.
  TSurface *rt = AsSurface(FRenderTarget.Get());
  if (!rt || !IsRenderFormat(rt->Desc().Format) || rt->Busy()) return false;
  const auto &rs = FState.RS;
  t.Color = rt->TargetView();
  TSurface *ds = AsSurface(FDepthStencil.Get());
  // A busy depth surface does not stop the draw, which goes on without depth or stencil. A busy
  // colour target above does stop it.
  t.HasDepth = ds != nullptr && !ds->Busy();
  if (t.HasDepth) {
    t.Depth.Bits = ds->Bits();
    t.Depth.Pitch = ds->Pitch();
    t.Depth.Stencil = ds->StencilBits();
    t.Depth.StencilPitch = ds->StencilPitch();
    t.Depth.Width = static_cast<int32_t>(ds->Desc().Width);
    t.Depth.Height = static_cast<int32_t>(ds->Desc().Height);
  }
  r.CullMode = rs[D3DRS_CULLMODE];
  r.FillMode = rs[D3DRS_FILLMODE];
  r.ShadeMode = rs[D3DRS_SHADEMODE];
  r.ZEnable = rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  r.ZWrite = rs[D3DRS_ZWRITEENABLE] != FALSE;
  r.ZFunc = rs[D3DRS_ZFUNC];
  r.AlphaTest = rs[D3DRS_ALPHATESTENABLE] != FALSE;
  r.AlphaFunc = rs[D3DRS_ALPHAFUNC];
  r.AlphaRef = rs[D3DRS_ALPHAREF];
  r.StencilEnable = rs[D3DRS_STENCILENABLE] != FALSE;
  r.StencilFunc = rs[D3DRS_STENCILFUNC];
  r.StencilRef = rs[D3DRS_STENCILREF];
  r.StencilMask = rs[D3DRS_STENCILMASK];
  r.StencilWriteMask = rs[D3DRS_STENCILWRITEMASK];
  r.StencilFail = rs[D3DRS_STENCILFAIL];
  r.StencilZFail = rs[D3DRS_STENCILZFAIL];
  r.StencilPass = rs[D3DRS_STENCILPASS];
  r.BlendEnable = rs[D3DRS_ALPHABLENDENABLE] != FALSE;
  r.SrcBlend = rs[D3DRS_SRCBLEND];
  r.DestBlend = rs[D3DRS_DESTBLEND];
  r.BlendOp = rs[D3DRS_BLENDOP];
  r.ColorWriteMask = rs[D3DRS_COLORWRITEENABLE];
  r.TextureFactor = rs[D3DRS_TEXTUREFACTOR];
  const DWORD *t0 = FState.TSS[0];
  r.ColorOp = t0[D3DTSS_COLOROP];
  r.ColorArg1 = t0[D3DTSS_COLORARG1];
  r.ColorArg2 = t0[D3DTSS_COLORARG2];
  r.AlphaOp = t0[D3DTSS_ALPHAOP];
  r.AlphaArg1 = t0[D3DTSS_ALPHAARG1];
  r.AlphaArg2 = t0[D3DTSS_ALPHAARG2];
  const DWORD *s0 = FState.SS[0];
  r.MagFilter = s0[D3DSAMP_MAGFILTER];
  r.MinFilter = s0[D3DSAMP_MINFILTER];
  r.AddressU = s0[D3DSAMP_ADDRESSU];
  r.AddressV = s0[D3DSAMP_ADDRESSV];
  if (auto *tex = dynamic_cast<TTexture *>(FState.Textures[0].Get())) {
    TSurface *lvl = tex->Level(0);
    // Level 0 alone is sampled. A texture whose level is the render target is left out, since the
    // draw would read pixels while it writes them; the draw then runs untextured.
    if (lvl && !lvl->Busy() && lvl != rt) {
      r.HasTexture = true;
      r.Texture = lvl->TexelView();
    }
  }
  const D3DVIEWPORT9 &vp = FState.Viewport;
  RECT clip{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
  RECT target{0, 0, t.Color.Width, t.Color.Height};
  // With depth or stencil in use, a pixel needs a place in both surfaces. An 800 x 600 target with
  // a 640 x 480 depth surface is drawn within 640 x 480. With both tests off, the whole target
  // stays open.
  if (t.HasDepth && (r.ZEnable || r.StencilEnable)) {
    target.right = std::min(target.right, LONG(t.Depth.Width));
    target.bottom = std::min(target.bottom, LONG(t.Depth.Height));
  }
  if (!Intersect(clip, target)) return false;
  // The scissor discards pixels; the primitives are still set up against the viewport and the target.
  r.SetupX0 = clip.left;
  r.SetupY0 = clip.top;
  r.SetupX1 = clip.right;
  r.SetupY1 = clip.bottom;
  // clip is narrowed in place here, so the Setup values had to be saved before this line.
  if (rs[D3DRS_SCISSORTESTENABLE] && !Intersect(clip, FState.Scissor)) return false;
  // True when the scissor really removed something. A scissor that covers the whole setup area
  // leaves it false.
  r.Scissored = clip.left != r.SetupX0 || clip.top != r.SetupY0 || clip.right != r.SetupX1 || clip.bottom != r.SetupY1;
  r.ClipX0 = clip.left;
  r.ClipY0 = clip.top;
  r.ClipX1 = clip.right;
  r.ClipY1 = clip.bottom;
  // Taken from the full viewport and not from the clipped area, as clipping must not change where
  // vertices land.
  r.VpX = float(vp.X);
  r.VpY = float(vp.Y);
  r.VpW = float(vp.Width);
  r.VpH = float(vp.Height);
  r.VpMinZ = vp.MinZ;
  r.VpMaxZ = vp.MaxZ;
  return true;
}

// Common path of the draw calls: check the arguments and indices, flush kept work that conflicts,
// take the raster state, turn the vertices into TRasterVertex, then keep the draw or rasterise it
// now. Invalid input is refused before any pixel changes.
HRESULT TDevice::DoDraw(D3DPRIMITIVETYPE AType, UINT ACount, const uint8_t *AData, size_t ADataSize, UINT AStride,
                        const void *AIndices, D3DFORMAT AIndexFormat, UINT AMinIndex, UINT ANumVertices) {
  if (!FInScene) return D3DERR_INVALIDCALL;
  UINT need = VerticesFor(AType, ACount);
  if (ACount == 0 || need == 0 || ACount > 0xFFFFF) return D3DERR_INVALIDCALL;
  TFVFLayout L;
  // The low 16 bits hold the coordinate set that stage 0 reads; the upper bits carry flags. A
  // stride may be larger than the layout but not smaller.
  if (!ParseFVF(FState.FVF, FState.TSS[0][D3DTSS_TEXCOORDINDEX] & 0xFFFF, L) || AStride < UINT(L.Size))
    return D3DERR_INVALIDCALL;
  // Range of vertices to read: 0 to need - 1 without indices, or the caller's declared range with
  // them. The bounds test that follows asks for L.Size bytes of the last vertex rather than a full
  // stride: 3 vertices of stride 32 and size 28 need 2 * 32 + 28 = 92 bytes.
  UINT first = 0, count = need;
  if (AIndices) {
    first = AMinIndex;
    count = ANumVertices;
    if (count == 0) return D3DERR_INVALIDCALL;
  }
  // Every vertex read must lie inside the data the caller gave.
  if ((uint64_t(first) + count - 1) * AStride + L.Size > ADataSize) return D3DERR_INVALIDCALL;
  if (AIndices) {
    FIndexScratch.resize(need);
    for (UINT i = 0; i < need; ++i) {
      uint32_t ix = AIndexFormat == D3DFMT_INDEX16 ? static_cast<const uint16_t *>(AIndices)[i]
                                                   : static_cast<const uint32_t *>(AIndices)[i];
      // The first comparison keeps the unsigned subtraction from wrapping. Every index is checked
      // before drawing, so one bad index refuses the whole call.
      if (ix < first || ix - first >= count) return D3DERR_INVALIDCALL;
      // Indices are rebased to the converted range, since vertices are stored from 0: with first =
      // 100, index 102 becomes 2.
      FIndexScratch[i] = ix - first;
    }
  }
  // On the render pool the draw is kept for the scene's bands. It runs the kept ones first when it samples what
  // they draw into or draws into what they sample (a band's draw may read any row of its texture).
  TSurface *target = AsSurface(FRenderTarget.Get());
  auto *texture = dynamic_cast<TTexture *>(FState.Textures[0].Get());
  TSurface *level = texture ? texture->Level(0) : nullptr;
  const bool kept = TRenderPool::Threads() > 1;
  TScene &scene = FCore->Scene;
  // Without the pool, anything still kept runs first, so the immediate draw lands after it and the
  // order of calls holds.
  if (!kept || scene.Writes(level) || scene.Reads(target))
    if (HRESULT hr = FCore->FlushScene(); FAILED(hr)) return hr;
  TRasterState rs;
  TRasterTargets tg;
  if (!FillRasterState(rs, tg)) return D3D_OK; // nothing visible

  // Vertices given in screen space have already been lit and skip this.
  bool lighting = !L.Rhw && FState.RS[D3DRS_LIGHTING];
  // World is applied first, then view, then projection; swapping the factors would change the
  // result.
  D3DMATRIX wvp = Mul(Mul(FState.World, FState.View), FState.Proj);
  TRasterVertex *vertices = nullptr;
  if (kept) {
    // These vertices live in the scene, and AddDraw below is not given the pointer. Nothing may
    // return or ask for other vertices between the two calls.
    vertices = scene.NewVertices(count);
  } else {
    // The buffer is reused from draw to draw, which works because RasterDraw takes the vertices
    // within this call.
    FVertexScratch.resize(count);
    vertices = FVertexScratch.data();
  }
  for (UINT i = 0; i < count; ++i) {
    const uint8_t *p = AData + size_t(first + i) * AStride;
    TRasterVertex &v = vertices[i];
    // The position is a row vector with an implied w of 1. The result stays in clip space, with no
    // division here; the last argument of the draw, !L.Rhw, tells the rasteriser which kind it
    // gets.
    float x = ReadF(p), y = ReadF(p + 4), z = ReadF(p + 8);
    if (L.Rhw) {
      v.X = x;
      v.Y = y;
      v.Z = z;
      v.W = ReadF(p + 12);
    } else {
      v.X = x * wvp._11 + y * wvp._21 + z * wvp._31 + wvp._41;
      v.Y = x * wvp._12 + y * wvp._22 + z * wvp._32 + wvp._42;
      v.Z = x * wvp._13 + y * wvp._23 + z * wvp._33 + wvp._43;
      v.W = x * wvp._14 + y * wvp._24 + z * wvp._34 + wvp._44;
    }
    // Vertices without a diffuse colour count as opaque white, so a modulated texture keeps its
    // colours.
    uint32_t c = 0xFFFFFFFFu;
    if (L.Diffuse >= 0) std::memcpy(&c, p + L.Diffuse, 4);
    // With lighting on and no lights, untransformed vertices keep only their alpha (the scene is black).
    if (lighting) c &= 0xFF000000u;
    // Splits an ARGB value into floats from 0 to 255: 0x80FF0000 gives A = 128, R = 255, G = 0 and
    // B = 0.
    v.A = float(c >> 24);
    v.R = float((c >> 16) & 0xFF);
    v.G = float((c >> 8) & 0xFF);
    v.B = float(c & 0xFF);
    if (L.Tex >= 0) {
      v.U = ReadF(p + L.Tex);
      v.V = ReadF(p + L.Tex + 4);
    } else {
      v.U = v.V = 0;
    }
  }
  const uint32_t *indices = AIndices ? FIndexScratch.data() : nullptr;
  if (kept)
    scene.AddDraw(rs, tg, target, tg.HasDepth ? AsSurface(FDepthStencil.Get()) : nullptr, texture,
                  rs.HasTexture ? level : nullptr, AType, ACount, indices, need, !L.Rhw);
  else
    RasterDraw(rs, tg, AType, ACount, vertices, indices, !L.Rhw);
  // The target is marked as changed even when the draw is just kept; its pixels follow at the next
  // flush.
  target->Touch();
  return D3D_OK;
}

void TCore::RecDraw(D3DPRIMITIVETYPE AType, UINT ACount, DWORD AFVF, const void *AData, UINT AStride,
                    size_t AVertexCount, const void *AIndices, D3DFORMAT AIndexFormat, size_t AIndexCount) {
  // A relaxed load is enough because the flag protects no other data; the list itself is guarded
  // by LogMutex.
  if (!Recording.load(std::memory_order_relaxed)) return;
  TRecordedDraw d;
  d.Type = AType;
  d.PrimitiveCount = ACount;
  d.Stride = AStride;
  d.FVF = AFVF;
  // Only calls the device would accept are copied; a bad count or pointer keeps the record empty.
  if (AData && AStride != 0 && ACount <= 0xFFFFF && AVertexCount <= 0x400000) {
    const auto *bytes = static_cast<const uint8_t *>(AData);
    // The bytes are copied because the memory belongs to the caller and may change after the draw
    // call. Indices are widened to 32 bits and keep the caller's numbering, unlike the rebased
    // ones in DoDraw.
    d.Vertices.assign(bytes, bytes + AVertexCount * AStride);
    if (AIndices)
      for (size_t i = 0; i < AIndexCount; ++i)
        d.Indices.push_back(AIndexFormat == D3DFMT_INDEX16 ? static_cast<const uint16_t *>(AIndices)[i]
                                                           : static_cast<const uint32_t *>(AIndices)[i]);
  }
  // Taken after the copying, so other threads are held up just for the append.
  std::lock_guard<std::mutex> g(LogMutex);
  Draws.push_back(std::move(d));
}

// Draws from the bound buffer by moving the data pointer to the start vertex, so DoDraw sees
// vertex 0 there and the bytes left as its size. For offset 40, stride 20 and StartVertex 3, the
// start is byte 100.
HRESULT TDevice::DrawPrimitive(D3DPRIMITIVETYPE Type, UINT StartVertex, UINT Count) {
  TCallLock l(*FCore);
  FCore->Rec("DrawPrimitive", Type, StartVertex, Count);
  auto *vb = dynamic_cast<TVertexBuffer *>(FState.Stream.Get());
  if (!vb || FState.StreamStride == 0) return D3DERR_INVALIDCALL;
  const auto &data = vb->Data();
  // Computed in 64 bits, so a large StartVertex cannot wrap back into the buffer.
  uint64_t start = uint64_t(FState.StreamOffset) + uint64_t(StartVertex) * FState.StreamStride;
  // Guarantees that the remaining size passed below is above zero and does not wrap.
  if (start >= data.size()) return D3DERR_INVALIDCALL;
  return DoDraw(Type, Count, data.data() + start, data.size() - start, FState.StreamStride, nullptr, 0, 0, 0);
}

HRESULT TDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE Type, UINT Count, const void *pData, UINT Stride) {
  TCallLock l(*FCore);
  FCore->Rec("DrawPrimitiveUP", Type, Count, Stride);
  // Recorded before the arguments are checked, so a refused call also leaves a record, with no
  // vertices if the pointer is null or the stride is zero.
  FCore->RecDraw(Type, Count, FState.FVF, pData, Stride, VerticesFor(Type, Count), nullptr, 0, 0);
  if (!pData || Stride == 0) return D3DERR_INVALIDCALL;
  // The caller's buffer holds exactly the vertices the primitives need.
  uint64_t size = uint64_t(VerticesFor(Type, Count)) * Stride;
  HRESULT hr = DoDraw(Type, Count, static_cast<const uint8_t *>(pData), size, Stride, nullptr, 0, 0, 0);
  // Like Direct3D, the UP call leaves no stream source bound.
  FState.Stream = nullptr;
  // Done whether the draw succeeded or not. A null pointer or zero stride returned earlier and
  // left the stream bound.
  FState.StreamOffset = FState.StreamStride = 0;
  return hr;
}

HRESULT TDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE Type, UINT MinVertexIndex, UINT NumVertices, UINT Count,
                                        const void *pIndexData, D3DFORMAT IndexFormat, const void *pData,
                                        UINT Stride) {
  TCallLock l(*FCore);
  FCore->Rec("DrawIndexedPrimitiveUP", Type, MinVertexIndex, NumVertices, Count, IndexFormat, Stride);
  if (!pData || !pIndexData || Stride == 0) return D3DERR_INVALIDCALL;
  // The format decides how wide each index is when it is read, so it is settled before RecDraw and
  // DoDraw touch the index memory.
  if (IndexFormat != D3DFMT_INDEX16 && IndexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  FCore->RecDraw(Type, Count, FState.FVF, pData, Stride, size_t(MinVertexIndex) + NumVertices, pIndexData,
                 IndexFormat, VerticesFor(Type, Count));
  // pData points at vertex 0 and not at MinVertexIndex, so the skipped vertices count too: a
  // minimum of 4 with 4 vertices of stride 20 spans 160 bytes.
  uint64_t size = (uint64_t(MinVertexIndex) + NumVertices) * Stride;
  HRESULT hr = DoDraw(Type, Count, static_cast<const uint8_t *>(pData), size, Stride, pIndexData, IndexFormat,
                      MinVertexIndex, NumVertices);
  // As in DrawPrimitiveUP, the stream is unbound even when the draw failed, so the next
  // DrawPrimitive needs a new SetStreamSource.
  FState.Stream = nullptr;
  FState.StreamOffset = FState.StreamStride = 0;
  return hr;
}

} // namespace SoftD3D9

IDirect3D9 *Direct3DCreate9(UINT SDKVersion) {
  // The top bit of the SDK version marks a debug build in the Direct3D headers, so it is masked
  // off and both kinds of caller are accepted.
  if ((SDKVersion & 0x7FFFFFFF) != D3D_SDK_VERSION) return nullptr;
  return MakeZR<IDirect3D9, SoftD3D9::TDirect3D9>(false).Detach();
}

HRESULT Direct3DCreate9Ex(UINT SDKVersion, IDirect3D9Ex **pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // Availability is tested before the version, so with Ex switched off every version gets
  // NOTAVAILABLE. The output is null by then, and callers can fall back to Direct3DCreate9.
  if (!SoftD3D9::Direct3D9ExAvailable()) return D3DERR_NOTAVAILABLE;
  if ((SDKVersion & 0x7FFFFFFF) != D3D_SDK_VERSION) return D3DERR_INVALIDCALL;
  *pp = MakeZR<IDirect3D9Ex, SoftD3D9::TDirect3D9>(true).Detach();
  return D3D_OK;
}
