// The DXVA2 video processor: set-up with its debug-log trail, the blit, and the engine hooks.
#include "display/ZRDXVAVideoProcessor.h"

#include <memory>
#include <string>

#include "runtime/ZRSysUtils.h"

namespace {

// One set-up line, indented by AIndent blanks.
void Log(int AIndent, const std::string &AText) { DebugWrite(std::string(size_t(AIndent), ' ') + AText); }

// Frees what the DXVA2 service hands out in its own allocations.
template <class T> struct TCoTaskMem {
  T *Items = nullptr;
  UINT Count = 0;
  // Early returns and exceptions free the list too; CoTaskMemFree ignores the null Items of a call
  // that handed out nothing.
  ~TCoTaskMem() { CoTaskMemFree(Items); }
};

// A whole number in 16.16 fixed point: Value is the integer part and Fraction counts 1/65536ths,
// so Fixed(255) is 255.0.
DXVA2_Fixed32 Fixed(int16_t AValue) {
  DXVA2_Fixed32 r{};
  r.Value = AValue;
  r.Fraction = 0;
  return r;
}

// Picks a level, threshold and radius triple out of the six settings stored by ReadFilterRanges:
// AFirst 0 gives luma (entries 0 to 2), 3 gives chroma (3 to 5). AFirst must not exceed 3, or the
// read would run past the array.
DXVA2_FilterValues FilterValues(const std::array<DXVA2_Fixed32, 6> &AValues, size_t AFirst) {
  return DXVA2_FilterValues{AValues[AFirst], AValues[AFirst + 1], AValues[AFirst + 2]};
}

// The whole surface, or false when its description cannot be read.
bool WholeRect(IDirect3DSurface9 *ASurface, RECT &ARect) {
  D3DSURFACE_DESC desc{};
  if (!ASurface || FAILED(ASurface->GetDesc(&desc))) return false;
  ARect = RECT{0, 0, LONG(desc.Width), LONG(desc.Height)};
  return true;
}

} // namespace

TZRDXVAVideoProcessor::TZRDXVAVideoProcessor(IDirect3DDevice9 *AD3DDevice, D3DFORMAT ABackBufferFormat,
                                             D3DFORMAT ASurfaceFormat)
    : FSurfaceFormat(ASurfaceFormat), FBackBufferFormat(ABackBufferFormat) {
  Log(0, "Creating DXVA Video Processor...");
  bool ok = false;
  try {
    ok = SetUp(AD3DDevice);
  } catch (...) {
    Log(0, "Creating DXVA Video Processor FAILED.");
    Release();
    throw;
  }
  if (ok) {
    Log(0, "Creating DXVA Video Processor SUCCESS.");
    return;
  }
  Log(0, "Creating DXVA Video Processor FAILED.");
  // SetUp can fail after FindProcessor has made a processor, for instance when ReadProcAmpRanges
  // fails. Dropping it here makes IsSupported answer false, as that tests nothing but the pointer.
  Release();
}

TZRDXVAVideoProcessor::~TZRDXVAVideoProcessor() { Release(); }

void TZRDXVAVideoProcessor::Release() {
  FDXVAVideoProcessorService = nullptr;
  FDXVAVideoProcessor = nullptr;
}

bool TZRDXVAVideoProcessor::SetUp(IDirect3DDevice9 *AD3DDevice) {
  if (!AD3DDevice || FAILED(DXVA2CreateVideoService(AD3DDevice, IDirectXVideoProcessorService::IID,
                                                    reinterpret_cast<void **>(
                                                        FDXVAVideoProcessorService.ReleaseAndGetAddressOf()))) ||
      !FDXVAVideoProcessorService) {
    Log(2, "DXVA2CreateVideoService() failed.");
    return false;
  }
  DXVA2_VideoDesc desc{};
  desc.Format = FSurfaceFormat;
  // Comes first because it fills FProcessorCaps and FDXVAVideoProcessor, which ReadProcAmpRanges
  // needs. FillBltState comes last because it copies the filter and ProcAmp defaults collected by
  // then.
  if (!FindProcessor(desc)) return false;
  if (!ReadProcAmpRanges()) {
    Log(2, "GetProcAmpRanges() failed.");
    return false;
  }
  FillBltState();
  return true;
}

// Takes the first candidate, in the service's own order, that passes ValidateCandidate and can be
// created. An empty candidate list ends in the same failure as one whose candidates were all
// turned down.
bool TZRDXVAVideoProcessor::FindProcessor(const DXVA2_VideoDesc &ADesc) {
  TCoTaskMem<GUID> guids;
  if (FAILED(FDXVAVideoProcessorService->GetVideoProcessorDeviceGuids(&ADesc, &guids.Count, &guids.Items))) {
    Log(2, "GetVideoProcessorDeviceGuids() failed.");
    return false;
  }
  Log(2, Format("Finding valid video processor... Candidates: %d", int32_t(guids.Count)));
  for (UINT i = 0; i < guids.Count && guids.Items; ++i) {
    const GUID &guid = guids.Items[i];
    Log(4, Format("Candidate[%d]: %s", int32_t(i), guid.ToString()));
    if (!ValidateCandidate(guid, ADesc)) continue;
    Log(6, "Successful validation. Try to create video processor...");
    HRESULT hr = FDXVAVideoProcessorService->CreateVideoProcessor(
        guid, &ADesc, FBackBufferFormat, 0, FDXVAVideoProcessor.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr) && FDXVAVideoProcessor) {
      Log(6, "Create success.");
      // Stopping here keeps FProcessorCaps and the filter defaults those of the created processor;
      // another ValidateCandidate would overwrite them.
      break;
    }
    // The test after the loop takes a non-null pointer for success, so a failed call must leave
    // none behind.
    FDXVAVideoProcessor = nullptr;
    Log(6, "Create failed.");
  }
  if (!FDXVAVideoProcessor) {
    Log(2, "No suitable video processor found.");
    return false;
  }
  return true;
}

// Tests one candidate and, as a side effect, leaves its capabilities and filter defaults in the
// fields that the later set-up steps read. The render targets are checked first because
// capabilities and filter ranges are then asked for the back-buffer format, which has to be among
// them.
bool TZRDXVAVideoProcessor::ValidateCandidate(const GUID &AGuid, const DXVA2_VideoDesc &ADesc) {
  // A candidate that was turned down (or could not be created) leaves none of its filter settings behind:
  // the processor that is made blits with its own filter defaults, or none.
  FNFilterValues = {};
  FNFilterRanges = {};
  FDFilterValues = {};
  FDFilterRanges = {};
  TCoTaskMem<D3DFORMAT> formats;
  if (FAILED(FDXVAVideoProcessorService->GetVideoProcessorRenderTargets(AGuid, &ADesc, &formats.Count,
                                                                         &formats.Items))) {
    Log(6, "GetVideoProcessorRenderTargets() fail.");
    return false;
  }
  bool writesBackBuffer = false;
  for (UINT i = 0; i < formats.Count && formats.Items; ++i) writesBackBuffer |= formats.Items[i] == FBackBufferFormat;
  if (!writesBackBuffer) {
    Log(6, "Backbuffer type is not supported.");
    return false;
  }
  if (FAILED(FDXVAVideoProcessorService->GetVideoProcessorCaps(AGuid, &ADesc, FBackBufferFormat, &FProcessorCaps))) {
    Log(6, "GetVideoProcessorCaps() failed.");
    return false;
  }
  // A filter that the capabilities do not report keeps the zeros set above and is no reason for
  // refusal. One that is reported but has an unreadable range turns the whole candidate down.
  if ((FProcessorCaps.VideoProcessorOperations & DXVA2_VideoProcess_NoiseFilter) &&
      !ReadFilterRanges(AGuid, ADesc, DXVA2_NoiseFilterLumaLevel, FNFilterRanges, FNFilterValues, "NoiseFilter"))
    return false;
  if ((FProcessorCaps.VideoProcessorOperations & DXVA2_VideoProcess_DetailFilter) &&
      !ReadFilterRanges(AGuid, ADesc, DXVA2_DetailFilterLumaLevel, FDFilterRanges, FDFilterValues, "DetailFilter"))
    return false;
  return true;
}

bool TZRDXVAVideoProcessor::ReadFilterRanges(const GUID &AGuid, const DXVA2_VideoDesc &ADesc, UINT AFirstSetting,
                                             std::array<DXVA2_ValueRange, 6> &ARanges,
                                             std::array<DXVA2_Fixed32, 6> &AValues, const char *AFilterName) {
  for (size_t i = 0; i < ARanges.size(); ++i) {
    // The six settings are numbered consecutively: level, threshold and radius for luma, then the
    // same for chroma. DXVA2_NoiseFilterLumaLevel is 1, so i = 4 asks for setting 5, the chroma
    // threshold, and stores it at index 4, where FilterValues looks for it.
    if (FAILED(FDXVAVideoProcessorService->GetFilterPropertyRange(AGuid, &ADesc, FBackBufferFormat,
                                                                  AFirstSetting + UINT(i), &ARanges[i]))) {
      Log(6, Format("GetFilterPropertyRange(%s) fail with index %d", std::string(AFilterName), int32_t(i)));
      return false;
    }
    AValues[i] = ARanges[i].DefaultValue;
  }
  return true;
}

bool TZRDXVAVideoProcessor::ReadProcAmpRanges() {
  FProcAmpValues = DXVA2_ProcAmpValues{};
  struct TControl {
    UINT Cap;
    DXVA2_Fixed32 DXVA2_ProcAmpValues::*Member;
  };
  static constexpr TControl controls[] = {{DXVA2_ProcAmp_Brightness, &DXVA2_ProcAmpValues::Brightness},
                                          {DXVA2_ProcAmp_Contrast, &DXVA2_ProcAmpValues::Contrast},
                                          {DXVA2_ProcAmp_Hue, &DXVA2_ProcAmpValues::Hue},
                                          {DXVA2_ProcAmp_Saturation, &DXVA2_ProcAmpValues::Saturation}};
  for (const TControl &c : controls) {
    // The same constant serves as the bit in ProcAmpControlCaps and as the property to ask for. A
    // control without its bit keeps the zero from the reset; that is no failure.
    if (!(FProcessorCaps.ProcAmpControlCaps & c.Cap)) continue;
    DXVA2_ValueRange range{};
    if (FAILED(FDXVAVideoProcessor->GetProcAmpRange(c.Cap, &range))) return false;
    FProcAmpValues.*c.Member = range.DefaultValue;
  }
  return true;
}

// Sets what stays the same from blit to blit. ProcessBlt adds the rectangles, the source surface
// and, when given, the colour space.
void TZRDXVAVideoProcessor::FillBltState() {
  BltParams = DXVA2_VideoProcessBltParams{};
  BltParams.Alpha = Fixed(1); // opaque
  BltParams.ProcAmpValues = FProcAmpValues;
  BltParams.DestFormat.VideoChromaSubsampling = 0;
  BltParams.DestFormat.VideoLighting = 0;
  BltParams.DestFormat.VideoPrimaries = DXVA2_VideoPrimaries_BT709;
  BltParams.DestFormat.VideoTransferFunction = DXVA2_VideoTransFunc_709;
  BltParams.DestFormat.SampleFormat = DXVA2_SampleProgressiveFrame;
  BltParams.DestFormat.NominalRange = DXVA2_NominalRange_0_255;
  BltParams.DestFormat.VideoTransferMatrix = DXVA2_VideoTransferMatrix_Unknown;
  BltParams.NoiseFilterLuma = FilterValues(FNFilterValues, 0);
  BltParams.NoiseFilterChroma = FilterValues(FNFilterValues, 3);
  BltParams.DetailFilterLuma = FilterValues(FDFilterValues, 0);
  BltParams.DetailFilterChroma = FilterValues(FDFilterValues, 3);
  // Studio black.
  BltParams.BackgroundColor = DXVA2_AYUVSample16{0x8000, 0x8000, 0x1000, 0xFFFF};

  BltSample = DXVA2_VideoSample{};
  // Matches TargetFrame in BltParams, which is zero from the reset there.
  BltSample.Start = 0;
  BltSample.End = 0;
  // 255.0 (not 1.0) as the processors expect it for a planar picture.
  BltSample.PlanarAlpha = Fixed(255);
  BltSample.SampleFormat.VideoChromaSubsampling = DXVA2_VideoChromaSubsampling_MPEG2;
  BltSample.SampleFormat.VideoLighting = 0;
  BltSample.SampleFormat.VideoPrimaries = DXVA2_VideoPrimaries_BT709;
  BltSample.SampleFormat.VideoTransferFunction = DXVA2_VideoTransFunc_709;
  BltSample.SampleFormat.SampleFormat = DXVA2_SampleProgressiveFrame;
  BltSample.SampleFormat.NominalRange = DXVA2_NominalRange_Unknown;
  BltSample.SampleFormat.VideoTransferMatrix = DXVA2_VideoTransferMatrix_BT709;
}

// S_FALSE passes a SUCCEEDED test, so a caller that must know whether anything was drawn has to
// compare with S_OK.
HRESULT TZRDXVAVideoProcessor::ProcessBlt(IDirect3DSurface9 *ASource, const TRect *ASourceRect,
                                          IDirect3DSurface9 *ADest, const TRect *ADestRect,
                                          const TZRDXVAColorSpaceData *AColorSpaceData) {
  // No surface is one whose description cannot be read, with or without a rectangle: nothing is blitted and
  // the blit state stays as it was.
  if (!ASource || !ADest) return S_FALSE;
  // The new state is made apart and kept once the blit returned: a blit that raises (the processor ran out of
  // memory) leaves the state of the previous one, colour space included.
  DXVA2_VideoProcessBltParams params = BltParams;
  DXVA2_VideoSample sample = BltSample;
  RECT target{};
  if (ADestRect)
    target = *ADestRect;
  else if (!WholeRect(ADest, target))
    return S_FALSE;
  // The same rectangle becomes the sample's destination, so the source is stretched over the whole
  // target area: 720 x 576 into 1440 x 1152 doubles both sides.
  params.TargetRect = target;
  sample.SrcSurface = ASource;
  sample.DstRect = target;
  if (ASourceRect)
    sample.SrcRect = *ASourceRect;
  else if (!WholeRect(ASource, sample.SrcRect))
    return S_FALSE;
  // Without data the copies made above carry the last values on: after a blit with OutputRange 2,
  // the next one still uses 2.
  if (AColorSpaceData) {
    params.DestFormat.NominalRange = AColorSpaceData->OutputRange;
    params.DestFormat.VideoTransferMatrix = AColorSpaceData->OutputTransferMatrix;
    sample.SampleFormat.NominalRange = AColorSpaceData->InputRange;
    sample.SampleFormat.VideoTransferMatrix = AColorSpaceData->InputTransferMatrix;
  }
  const HRESULT hr =
      FDXVAVideoProcessor ? FDXVAVideoProcessor->VideoProcessBlt(ADest, &params, &sample, 1, nullptr) : D3DERR_INVALIDCALL;
  // Stored whatever the result code is, D3DERR_INVALIDCALL for a missing processor included. The
  // early S_FALSE returns and an exception are what keep the old state.
  BltParams = params;
  BltSample = sample;
  return hr;
}

// ---- Engine hooks ------------------------------------------------------------------------------------------------

namespace {

TZRDXVAVideoProcessor *CreateDeviceProcessor(IDirect3DDevice9 *ADevice, D3DFORMAT ABackBufferFormat,
                                             D3DFORMAT ASurfaceFormat) {
  auto processor = std::make_unique<TZRDXVAVideoProcessor>(ADevice, ABackBufferFormat, ASurfaceFormat);
  // release() hands the object to the caller, to be given back through FreeDeviceProcessor. An
  // unsupported one is deleted by the unique_ptr on return, and null stands for no processor.
  return processor->IsSupported() ? processor.release() : nullptr;
}

void FreeDeviceProcessor(TZRDXVAVideoProcessor *AProcessor) { delete AProcessor; }

} // namespace

void InitZRDXVAVideoProcessorUnit() {
  // SetDirectXHooks replaces the whole record, so the present hooks are read first; starting from
  // an empty record would drop what other units installed.
  TZRDirectXHooks hooks = GetDirectXHooks();
  hooks.CreateVideoProcessor = &CreateDeviceProcessor;
  hooks.FreeVideoProcessor = &FreeDeviceProcessor;
  SetDirectXHooks(hooks);
}
