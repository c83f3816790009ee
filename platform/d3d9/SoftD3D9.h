// Controls of the software Direct3D 9 device that have no Direct3D counterpart: the monitor list that the
// adapters mirror, the 9Ex switch, provoking device loss, the call log, the presentation sink and the
// scaler flags of StretchRect. Tests and the viewer use them; production code of the engine does not.
#pragma once
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DX9.h"

namespace SoftD3D9 {

struct TMonitor {
  std::string DeviceName; // as the adapter identifier reports it, e.g. "\\.\DISPLAY1" (at most 31 chars)
  int32_t Left = 0, Top = 0;
  uint32_t Width = 0, Height = 0;
  bool Primary = false;
};

// One adapter per monitor, in list order. The default list is one primary 3840x2160 monitor, so that the
// automatic depth-stencil of a screen-sized device covers 4K render targets.
void SetMonitors(std::vector<TMonitor> AMonitors);
std::vector<TMonitor> GetMonitors();
void ResetMonitors();
void AddMonitor(const TMonitor &AMonitor);
bool RemoveMonitor(size_t AIndex); // "unplugs" a monitor; false when the index is out of range

// Direct3DCreate9Ex answers only while this is on (default off, so managed pools stay managed).
void SetDirect3D9ExAvailable(bool AOn);
bool Direct3D9ExAvailable();

// Whether the adapters offer YUY2 off-screen surfaces (and their conversion to RGB): yes, unless the
// environment variable KORVANE_D3D9_NO_YUY2 is set to anything but "0" when the question is asked. Read at
// each question, so that a host program can be started as on an adapter without them (the codec then
// draws in software).
bool YUY2SurfacesAvailable();

// What GetAvailableTextureMem reports (default 512 MiB).
void SetAvailableTextureMem(UINT ABytes);

// Marks the device lost: TestCooperativeLevel then answers D3DERR_DEVICELOST once and D3DERR_DEVICENOTRESET
// after that, and Present answers D3DERR_DEVICELOST, until a successful Reset.
void LoseDevice(IDirect3DDevice9 *ADevice);

// The call log of a device: each call of the device and its resources as "Name(arg,arg,...)".
void SetRecording(IDirect3DDevice9 *ADevice, bool AOn);
std::vector<std::string> TakeRecording(IDirect3DDevice9 *ADevice);

// While recording, each draw from memory (DrawPrimitiveUP, DrawIndexedPrimitiveUP) also keeps what it was
// given, so tests can read vertex orders: the vertex bytes from vertex 0 up to the last one the call reads,
// and the indices. Draws are kept in call order, one per Draw...UP line of the call log.
struct TRecordedDraw {
  D3DPRIMITIVETYPE Type = D3DPT_POINTLIST;
  UINT PrimitiveCount = 0;
  UINT Stride = 0;
  DWORD FVF = 0; // the vertex format set when the call was made
  std::vector<uint8_t> Vertices;
  std::vector<uint32_t> Indices; // indexed draws only
  size_t VertexCount() const { return Stride ? Vertices.size() / Stride : 0; }
  // Vertex AIndex read as a record of the caller's layout (V no larger than the stride).
  template <class V> V Vertex(size_t AIndex) const {
    V v{};
    std::memcpy(&v, Vertices.data() + AIndex * Stride, sizeof(V) <= Stride ? sizeof(V) : Stride);
    return v;
  }
};
std::vector<TRecordedDraw> TakeRecordedDraws(IDirect3DDevice9 *ADevice);

// Called by Present (device and swap chains) with the presented back buffer and the target window.
using TPresentSink = std::function<void(IDirect3DSurface9 *ABackBuffer, HWND AWindow)>;
void SetPresentSink(IDirect3DDevice9 *ADevice, TPresentSink ASink);

// Number of default-pool objects (surfaces, textures, vertex buffers, swap chains, state blocks) the
// application still holds on a device; Reset fails while it is not zero.
int LiveDefaultPoolObjects(IDirect3DDevice9 *ADevice);

// libswscale flags used by StretchRect for a filter. With bit-exact on, SWS_BITEXACT|SWS_ACCURATE_RND are
// added, so results do not depend on the processor's SIMD path (tests); off by default for speed.
void SetStretchBitExact(bool AOn);
int StretchSwsFlags(D3DTEXTUREFILTERTYPE AFilter);

// There is no shader compiler: D3DXCreateEffectFromFileW fails without messages. A test can install a compiler
// in its place (the file name, the effect and the compiler's messages); an empty function removes it.
using TEffectCompiler = std::function<HRESULT(IDirect3DDevice9 *ADevice, const std::u16string &AFile,
                                              ID3DXEffect **AEffect, ID3DXBuffer **AMessages)>;
void SetEffectCompiler(TEffectCompiler ACompiler);

} // namespace SoftD3D9
