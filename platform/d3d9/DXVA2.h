// The DXVA2 video-processor service as a stand-in: there is no video processor here, so
// DXVA2CreateVideoService fails unless a test has installed a fake service, whose devices, caps and
// ranges the test describes and whose blits it can observe.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "platform/d3d9/D3D9.h"

using REFERENCE_TIME = LONGLONG;

// Allocations handed out by the service; the caller frees them.
inline void *CoTaskMemAlloc(size_t n) { return std::malloc(n ? n : 1); }
// Must be paired with the CoTaskMemAlloc above, since both use the C heap; null is accepted, as by
// free.
inline void CoTaskMemFree(void *p) { std::free(p); }

// The bit widths add up to 32, so value overlays all the fields and one assignment sets or clears
// them together. With fields packed from the low bit, SampleFormat 2, chroma subsampling 5 and
// NominalRange 2 give 0x2 + 0x500 + 0x2000 = 0x2502.
struct DXVA2_ExtendedFormat {
  union {
    struct {
      UINT SampleFormat : 8;
      UINT VideoChromaSubsampling : 4;
      UINT NominalRange : 3;
      UINT VideoTransferMatrix : 3;
      UINT VideoLighting : 4;
      UINT VideoPrimaries : 5;
      UINT VideoTransferFunction : 5;
    };
    UINT value;
  };
};
static_assert(sizeof(DXVA2_ExtendedFormat) == 4);

// A rate kept as a ratio, so that 30000/1001 stays exact where a decimal 29.97 would not.
struct DXVA2_Frequency {
  UINT Numerator, Denominator;
};

// The service in DXVA2.cpp checks a description for null but reads none of its fields, so its
// answers don't vary with size, format or rate.
struct DXVA2_VideoDesc {
  UINT SampleWidth, SampleHeight;
  DXVA2_ExtendedFormat SampleFormat;
  D3DFORMAT Format;
  DXVA2_Frequency InputSampleFreq, OutputFrameFreq;
  UINT UABProtectionLevel, Reserved;
};

struct DXVA2_Fixed32 {
  union {
    struct {
      WORD Fraction;
      int16_t Value;
    };
    LONG ll;
  };
};
// Towards zero; a value beyond the 16.16 range takes its end and NaN gives 0 (no float-to-integer overflow).
inline DXVA2_Fixed32 DXVA2FloatToFixed(float f) {
  DXVA2_Fixed32 r;
  // Double holds both the product and INT32_MAX exactly, which float could not, so the range
  // comparisons are reliable. 1.5 becomes 98304, while 40000 becomes 2621440000 and is clamped.
  const double scaled = double(f) * 0x10000;
  // Only NaN differs from itself; it would fail both range comparisons and reach the cast.
  r.ll = scaled != scaled                ? 0
         : scaled >= double(INT32_MAX) ? INT32_MAX
         : scaled <= double(INT32_MIN) ? INT32_MIN
                                       : static_cast<LONG>(scaled);
  return r;
}
// Float carries 24 significant bits, so large values may round: the maximum, INT32_MAX, comes back
// as 32768.0.
inline float DXVA2FixedToFloat(DXVA2_Fixed32 v) { return float(v.ll) / 0x10000; }

// A caller that walks the range by StepSize must allow for zero, because ranges left unset in the
// fake are all zero.
struct DXVA2_ValueRange {
  DXVA2_Fixed32 MinValue, MaxValue, DefaultValue, StepSize;
};

struct DXVA2_VideoProcessorCaps {
  UINT DeviceCaps;
  D3DPOOL InputPool;
  // ProcAmpControlCaps is a mask of the DXVA2_ProcAmp_ bits; brightness and hue together are 1 | 4
  // = 5.
  UINT NumForwardRefSamples, NumBackwardRefSamples, Reserved, DeinterlaceTechnology, ProcAmpControlCaps;
  UINT VideoProcessorOperations, NoiseFilterTechnology, DetailFilterTechnology;
};

struct DXVA2_ProcAmpValues {
  DXVA2_Fixed32 Brightness, Contrast, Hue, Saturation;
};

// Member order is memory order, so on a little-endian machine the four bytes read as a DWORD have
// alpha on top: opaque video black (Y 16, Cb and Cr 128) is 0xFF108080.
struct DXVA2_AYUVSample8 {
  BYTE Cr, Cb, Y, Alpha;
};
struct DXVA2_AYUVSample16 {
  WORD Cr, Cb, Y, Alpha;
};

struct DXVA2_FilterValues {
  DXVA2_Fixed32 Level, Threshold, Radius;
};

struct DXVA2_VideoSample {
  REFERENCE_TIME Start, End;
  DXVA2_ExtendedFormat SampleFormat;
  // A raw pointer that carries no reference; the surface must stay alive for the whole blit. Null
  // is refused on the StretchRect path, but an installed OnBlt receives it as it is.
  IDirect3DSurface9 *SrcSurface;
  RECT SrcRect, DstRect;
  DXVA2_AYUVSample8 Pal[16];
  DXVA2_Fixed32 PlanarAlpha;
  DWORD SampleData;
};

// Of use to an installed OnBlt only: the StretchRect path applies neither the target rectangle nor
// the background, colour controls, alpha or filters given here.
struct DXVA2_VideoProcessBltParams {
  REFERENCE_TIME TargetFrame;
  RECT TargetRect;
  SIZE ConstrictionSize;
  UINT StreamingFlags;
  DXVA2_AYUVSample16 BackgroundColor;
  DXVA2_ExtendedFormat DestFormat;
  DXVA2_ProcAmpValues ProcAmpValues;
  DXVA2_Fixed32 Alpha;
  DXVA2_FilterValues NoiseFilterLuma, NoiseFilterChroma, DetailFilterLuma, DetailFilterChroma;
  DWORD DestData;
};

// Each control is one bit, so they combine in a caps mask, but a range query takes one at a time.
constexpr UINT DXVA2_ProcAmp_None = 0, DXVA2_ProcAmp_Brightness = 1, DXVA2_ProcAmp_Contrast = 2,
               DXVA2_ProcAmp_Hue = 4, DXVA2_ProcAmp_Saturation = 8;
constexpr UINT DXVA2_VideoProcess_YUV2RGB = 0x1, DXVA2_VideoProcess_StretchX = 0x2, DXVA2_VideoProcess_StretchY = 0x4,
               DXVA2_VideoProcess_NoiseFilter = 0x400, DXVA2_VideoProcess_DetailFilter = 0x800;
// Consecutive numbers, not bits: they index FilterRanges after subtracting 1, so
// DXVA2_DetailFilterLumaLevel (7) is slot 6. Renumbering them would shift the answers.
constexpr UINT DXVA2_NoiseFilterLumaLevel = 1, DXVA2_NoiseFilterLumaThreshold = 2, DXVA2_NoiseFilterLumaRadius = 3,
               DXVA2_NoiseFilterChromaLevel = 4, DXVA2_NoiseFilterChromaThreshold = 5,
               DXVA2_NoiseFilterChromaRadius = 6, DXVA2_DetailFilterLumaLevel = 7,
               DXVA2_DetailFilterLumaThreshold = 8, DXVA2_DetailFilterLumaRadius = 9,
               DXVA2_DetailFilterChromaLevel = 10, DXVA2_DetailFilterChromaThreshold = 11,
               DXVA2_DetailFilterChromaRadius = 12;
// Stored in the three-bit NominalRange field, so a value above 7 would be cut off.
constexpr UINT DXVA2_NominalRange_Unknown = 0, DXVA2_NominalRange_0_255 = 1, DXVA2_NominalRange_16_235 = 2;
constexpr UINT DXVA2_VideoTransferMatrix_Unknown = 0, DXVA2_VideoTransferMatrix_BT709 = 1,
               DXVA2_VideoTransferMatrix_BT601 = 2, DXVA2_VideoTransferMatrix_SMPTE240M = 3;
constexpr UINT DXVA2_VideoPrimaries_BT709 = 2;
constexpr UINT DXVA2_VideoTransFunc_709 = 5;
constexpr UINT DXVA2_SampleProgressiveFrame = 2;
constexpr UINT DXVA2_VideoChromaSubsampling_MPEG2 = 5;

constexpr TGUID DXVA2_VideoProcProgressiveDevice = TGUID::Parse("{5A54A0C9-C7EC-4BD9-8EDE-F3C75DC4393B}");
constexpr TGUID DXVA2_VideoProcBobDevice = TGUID::Parse("{335AA36E-7884-43A4-9C91-7F87FAF3E37E}");
constexpr TGUID DXVA2_VideoProcSoftwareDevice = TGUID::Parse("{4553D47F-EE7E-4E3F-9475-DBF1376C4810}");

class IDirectXVideoProcessor;

// Queries name the processor device by GUID each time, so a caller can compare devices before
// creating a processor. The GUID and format arrays come from CoTaskMemAlloc and belong to the
// caller.
class IDirectXVideoProcessorService : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{FC51A552-D5E7-11D9-AF55-00054E43FF02}");
  virtual HRESULT GetVideoProcessorDeviceGuids(const DXVA2_VideoDesc *pVideoDesc, UINT *pCount, GUID **pGuids) = 0;
  virtual HRESULT GetVideoProcessorRenderTargets(REFGUID VideoProcDeviceGuid, const DXVA2_VideoDesc *pVideoDesc,
                                                 UINT *pCount, D3DFORMAT **pFormats) = 0;
  virtual HRESULT GetVideoProcessorCaps(REFGUID VideoProcDeviceGuid, const DXVA2_VideoDesc *pVideoDesc,
                                        D3DFORMAT RenderTargetFormat, DXVA2_VideoProcessorCaps *pCaps) = 0;
  virtual HRESULT GetProcAmpRange(REFGUID VideoProcDeviceGuid, const DXVA2_VideoDesc *pVideoDesc,
                                  D3DFORMAT RenderTargetFormat, UINT ProcAmpCap, DXVA2_ValueRange *pRange) = 0;
  virtual HRESULT GetFilterPropertyRange(REFGUID VideoProcDeviceGuid, const DXVA2_VideoDesc *pVideoDesc,
                                         D3DFORMAT RenderTargetFormat, UINT FilterSetting,
                                         DXVA2_ValueRange *pRange) = 0;
  virtual HRESULT CreateVideoProcessor(REFGUID VideoProcDeviceGuid, const DXVA2_VideoDesc *pVideoDesc,
                                       D3DFORMAT RenderTargetFormat, UINT MaxNumSubStreams,
                                       IDirectXVideoProcessor **ppVidProcess) = 0;
};

// The GUID and target format were settled at creation, so the range and caps queries here no
// longer take them.
class IDirectXVideoProcessor : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{8C3A39F0-916E-4690-804F-4C8001355D25}");
  virtual HRESULT GetVideoProcessorService(IDirectXVideoProcessorService **ppService) = 0;
  virtual HRESULT GetVideoProcessorCaps(DXVA2_VideoProcessorCaps *pCaps) = 0;
  virtual HRESULT GetProcAmpRange(UINT ProcAmpCap, DXVA2_ValueRange *pRange) = 0;
  virtual HRESULT GetFilterPropertyRange(UINT FilterSetting, DXVA2_ValueRange *pRange) = 0;
  virtual HRESULT VideoProcessBlt(IDirect3DSurface9 *pRenderTarget, const DXVA2_VideoProcessBltParams *pBltParams,
                                  const DXVA2_VideoSample *pSamples, UINT NumSamples, HANDLE *pHandleComplete) = 0;
};

HRESULT DXVA2CreateVideoService(IDirect3DDevice9 *pDD, REFIID riid, void **ppService);

namespace SoftD3D9 {

// One processor device of the fake service: what it answers and where it fails.
struct TFakeVideoProcessorDevice {
  // Lookup stops at the first match, so several devices in one fake need distinct GUIDs.
  GUID Guid = DXVA2_VideoProcProgressiveDevice;
  std::vector<D3DFORMAT> RenderTargets{D3DFMT_X8R8G8B8};
  DXVA2_VideoProcessorCaps Caps{};
  DXVA2_ValueRange ProcAmpRanges[4]{}; // brightness, contrast, hue, saturation
  DXVA2_ValueRange FilterRanges[12]{}; // settings 1..12
  // Only failure codes take effect: another success code such as S_FALSE still ends in S_OK.
  // Pointer and GUID checks come first, so a bad argument hides the failure set here.
  HRESULT RenderTargetsResult = S_OK, CapsResult = S_OK, ProcAmpResult = S_OK, FilterResult = S_OK;
  HRESULT CreateResult = S_OK;
};

struct TFakeVideoService {
  // Fails the GUID listing alone; a caller that already knows a GUID can still query that device
  // and create its processor.
  HRESULT DeviceGuidsResult = S_OK;
  std::vector<TFakeVideoProcessorDevice> Devices;
  // Every blit lands here; without a handler the sample is stretched into the target with StretchRect.
  std::function<HRESULT(IDirect3DSurface9 *ATarget, const DXVA2_VideoProcessBltParams &AParams,
                        const DXVA2_VideoSample &ASample)>
      OnBlt;
  int Blits = 0;
};

// Installs the fake that DXVA2CreateVideoService hands out (null: no service, as in production).
void SetFakeVideoService(std::shared_ptr<TFakeVideoService> AService);

} // namespace SoftD3D9
