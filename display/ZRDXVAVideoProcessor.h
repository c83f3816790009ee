// The DXVA2 video processor of a drawing device: converts YUV pictures (YUY2 or YV12 surfaces) into the
// device's RGB back-buffer format honouring the picture's colour space, which a plain StretchRect does not.
//
// Set-up finds a processor device of the adapter's DXVA2 service that can write the back-buffer format,
// creates it and prepares the one blit sample and the blit parameters; every step goes to the debug log and
// a failure leaves the object unsupported (no exception for DXVA2 failures). ProcessBlt then blits one
// surface into another, taking the colour space that travels with the source surface's record.
//
// Devices make and free their processor through the engine hooks (TZRDirectXHooks), which
// InitZRDXVAVideoProcessorUnit installs; the process-wide switch DisableDXVAVideoProcessor (ZRDirectX.h)
// keeps devices from making one. Without a DXVA2 service (as here in production) set-up logs its failure and
// the device uses the plain stretch.
#pragma once
#include <array>
#include <cstdint>

#include "display/ZRDirectX.h"
#include "platform/d3d9/DXVA2.h"

class TZRDXVAVideoProcessor {
public:
  // Runs the set-up for the device and the two formats. An exception during set-up is logged as a failure
  // and passed on.
  TZRDXVAVideoProcessor(IDirect3DDevice9 *AD3DDevice, D3DFORMAT ABackBufferFormat, D3DFORMAT ASurfaceFormat);
  ~TZRDXVAVideoProcessor();
  TZRDXVAVideoProcessor(const TZRDXVAVideoProcessor &) = delete;
  TZRDXVAVideoProcessor &operator=(const TZRDXVAVideoProcessor &) = delete;

  // A processor was created.
  bool IsSupported() const { return static_cast<bool>(FDXVAVideoProcessor); }
  // Blits ASource (its ASourceRect, nil: whole) into ADestRect of ADest (nil: whole). With AColorSpaceData
  // the sample's and the target's nominal range and transfer matrix follow it; without, the previous
  // values stay. S_FALSE without blitting when a surface's description cannot be read; otherwise the
  // processor's result.
  HRESULT ProcessBlt(IDirect3DSurface9 *ASource, const TRect *ASourceRect, IDirect3DSurface9 *ADest,
                     const TRect *ADestRect, const TZRDXVAColorSpaceData *AColorSpaceData);

  D3DFORMAT SurfaceFormat() const { return FSurfaceFormat; }
  D3DFORMAT BackBufferFormat() const { return FBackBufferFormat; }
  const DXVA2_VideoProcessorCaps &ProcessorCaps() const { return FProcessorCaps; }
  const DXVA2_ProcAmpValues &ProcAmpValues() const { return FProcAmpValues; }
  const std::array<DXVA2_Fixed32, 6> &NFilterValues() const { return FNFilterValues; }
  const std::array<DXVA2_Fixed32, 6> &DFilterValues() const { return FDFilterValues; }

  // The one input sample of every blit and the blit parameters.
  DXVA2_VideoSample BltSample{};
  DXVA2_VideoProcessBltParams BltParams{};

private:
  // Steps 2 to 8 of the set-up; false ends in the failure lines.
  bool SetUp(IDirect3DDevice9 *AD3DDevice);
  bool FindProcessor(const DXVA2_VideoDesc &ADesc);
  bool ValidateCandidate(const GUID &AGuid, const DXVA2_VideoDesc &ADesc);
  // The six settings from AFirstSetting into the ranges and their defaults; false on the first failure.
  bool ReadFilterRanges(const GUID &AGuid, const DXVA2_VideoDesc &ADesc, UINT AFirstSetting,
                        std::array<DXVA2_ValueRange, 6> &ARanges, std::array<DXVA2_Fixed32, 6> &AValues,
                        const char *AFilterName);
  bool ReadProcAmpRanges();
  void FillBltState();
  void Release();

  D3DFORMAT FSurfaceFormat = D3DFMT_UNKNOWN;
  D3DFORMAT FBackBufferFormat = D3DFMT_UNKNOWN;
  DXVA2_VideoProcessorCaps FProcessorCaps{};
  ZRPtr<IDirectXVideoProcessor> FDXVAVideoProcessor;
  ZRPtr<IDirectXVideoProcessorService> FDXVAVideoProcessorService;
  DXVA2_ProcAmpValues FProcAmpValues{};
  std::array<DXVA2_Fixed32, 6> FNFilterValues{};
  std::array<DXVA2_ValueRange, 6> FNFilterRanges{};
  std::array<DXVA2_Fixed32, 6> FDFilterValues{};
  std::array<DXVA2_ValueRange, 6> FDFilterRanges{};
};

// Installs the engine hooks that make a processor for each device (freed again at once when it is not
// supported) and free it, keeping the other hooks. Called by the start order of the programs that show
// pictures; calling it again changes nothing.
void InitZRDXVAVideoProcessorUnit();
