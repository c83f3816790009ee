#include "codec/ZRCodecInstance.h"

#include <cstring>
#include <vector>

#include "codec/ZRInstanceMgr.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRSysUtils.h"

namespace {

// Driver IDs count up from $8001 for every instance made in the process.
std::atomic<DWORD_PTR> gInstanceCounter{0};

} // namespace

TZRDXRectData ClampZoomRect(const TZRDXRectData &ARect) {
  float dx = 0.0f, dy = 0.0f;
  if (ARect.FLeft < 0.0f) dx = -ARect.FLeft;
  if (ARect.FTop < 0.0f) dy = -ARect.FTop;
  if (ARect.FRight > 1.0f) dx = 1.0f - ARect.FRight;
  if (ARect.FBottom > 1.0f) dy = 1.0f - ARect.FBottom;
  TZRDXRectData r;
  r.Init(ARect.FLeft + dx, ARect.FTop + dy, ARect.FRight + dx, ARect.FBottom + dy);
  return r;
}

TZRCodecInstance::TZRCodecInstance(uint32_t AFlags)
    : FID(gInstanceCounter.fetch_add(1, std::memory_order_relaxed) + 1 + 0x8000), FFlags(AFlags) {
  FZoomRect.Init(0.0f, 0.0f, 1.0f, 1.0f);
  DebugWrite("CreateInstance from: " + std::to_string(GetCurrentThreadId()));
  if (IsDecompressMode()) FDetectors.LoadCodecSettings();
}

TZRCodecInstance::~TZRCodecInstance() {
  DebugWrite("DestroyInstance from: " + std::to_string(GetCurrentThreadId()));
  // Only an instance that rendered a frame writes the file.
  if (IsDecompressMode()) FDetectors.SaveCodecSettings();
}

// ---- Render target and modes --------------------------------------------------------------------------------

void TZRCodecInstance::DestroyRenderSurface() {
  if (!IsDecompressMode()) return;
  // The render target and the tray icon come with the display engine and the forms; in software mode
  // there is neither.
  FRenderBufferID = -1;
}

void TZRCodecInstance::SetSWMode() {
  FSoftwareDecompress = true;
  DebugWrite("SOFTWARE MODE ACTIVATED");
}

// ---- Decompression ----------------------------------------------------------------------------------------

TZRCodecInstance::TParseResult TZRCodecInstance::ParseFramePayload(const void *ASample, uint32_t ASize) {
  TParseResult result;
  // The sample is unscrambled in a copy: the caller's buffer is never written.
  std::vector<uint8_t> copy(ASize);
  if (ASize > 0 && ASample) std::memcpy(copy.data(), ASample, ASize);
  ScrambleSample(copy.data(), static_cast<uint32_t>(copy.size()));
  ZRPtr<IZRData> tree = NewZRData();
  try {
    tree->LoadFromBuffer(copy.data(), static_cast<int32_t>(copy.size()));
  } catch (...) {
    DebugWrite("Exception in CreateZRDataFromStream()");
  }
  result.Tree = tree;
  if (tree->GetStreamSize() >= ZRMinSampleSize) {
    result.Empty = false;
    if (tree->Exists("KeyFrameData")) DebugWrite("KEY FRAME DATA");
    FImageTime = tree->ReadUTCTime("ImageTime", 0);
    FSiteName = tree->ReadText("SiteName", SUnknownSite);
    FCameraName = tree->ReadText("CameraName", SUnknownCamera);
    result.KeyFrame = tree->ReadBoolean("KeyFrame", false);
    // Every key frame, of the sample or among the frames decoded before it, takes the key-frame-only
    // switch anew, so a change of the switch acts from the next key frame on.
    if (tree->Exists("FramesForDecode") && tree->GetDataTypeByName("FramesForDecode") == dtZRData) {
      for (const ZRPtr<IZRData> &child : tree->ReadZRData("FramesForDecode")->ReadZRDatas())
        if (child->ReadBoolean("KeyFrame", false)) FDecompressKeyFrameOnly = GetDecompressKeyFrameOnly();
    }
    if (result.KeyFrame) FDecompressKeyFrameOnly = GetDecompressKeyFrameOnly();
  } else {
    // An empty sample stands for a moment without a frame: its first item, when there is one, is that
    // moment's time; otherwise the previous time stays.
    try {
      if (tree->GetCount() > 0) FImageTime = tree->ReadUTCTime(0);
    } catch (...) {
    }
    DebugWrite("[EMPTY] Time = " + std::to_string(FImageTime));
  }
  return result;
}

LRESULT TZRCodecInstance::DoDecompress(const ICDECOMPRESS &AParams) {
  try {
    const BITMAPINFOHEADER &input = *AParams.lpbiInput;
    const uint32_t size = AParams.lpInput ? input.biSizeImage : 0;
    // CheckDecompressFlags
    FHurryUp = false;
    if (AParams.dwFlags & ICDECOMPRESS_PREROLL) {
      // Parsed so that the decoder chain stays complete, but not drawn.
      ParseFramePayload(AParams.lpInput, size);
      FWasPreRoll = true;
      return ICERR_OK;
    }
    if (AParams.dwFlags & ICDECOMPRESS_HURRYUP)
      FHurryUp = true;
    else if (AParams.dwFlags & ICDECOMPRESS_NULLFRAME)
      return ICERR_OK;

    const bool empty = static_cast<int64_t>(size) < ZRMinSampleSize;
    const TParseResult parsed = ParseFramePayload(AParams.lpInput, size);
    // No frame comes out of a sample until the video frames exist, so every call shows the previous
    // picture again; a non-key frame in key-frame-only mode would do so as well.
    const bool frameCameOut = false;
    const bool repeat = empty || parsed.Empty || !frameCameOut || (!parsed.KeyFrame && FDecompressKeyFrameOnly);

    // SendRenderRequest
    TZRDecompressParams params;
    params.FDest = AParams.lpOutput;
    params.FWidth = input.biWidth;
    params.FHeight = input.biHeight;
    if (AParams.lpbiOutput) {
      params.FOutWidth = std::abs(AParams.lpbiOutput->biWidth);
      params.FOutHeight = std::abs(AParams.lpbiOutput->biHeight);
      params.FFlipImage = AParams.lpbiOutput->biHeight > 0;
    }
    params.FJustShowPrev = repeat;
    params.FHWDecompress = false; // the adapter's YUY2 surfaces come with the display engine
    if (CanDraw())
      if (TZRInstanceMgr *mgr = InstanceMgr()) mgr->RenderFrame(this, params);
    return ICERR_OK;
  } catch (...) {
    LogCurrentException();
    return ICERR_ERROR;
  }
}

void TZRCodecInstance::RenderDecodedFrame(TZRDecompressParams &AParams) {
  RenderFrameSoftware(AParams);
}

void TZRCodecInstance::RenderFrameSoftware(TZRDecompressParams &AParams) {
  try {
    FWasPreRoll = false;
    // The caption text is kept for GetCaption whether or not it is drawn. Drawing it, and decoding and
    // copying the picture, need the video frames and the display engine; until they exist no frame comes
    // out of a sample, nothing is drawn and the caller's buffer keeps its contents.
    SetPrevLabel(FormatFrameLabel(FImageTime, FSiteName, FCameraName));
  } catch (...) {
    // Failures of the software path stay on the runner thread.
  }
}

void TZRCodecInstance::SetPrevLabel(std::string ALabel) {
  std::lock_guard g(FValuesLock);
  FPrevLabel = std::move(ALabel);
}

// ---- Control exports --------------------------------------------------------------------------------------

double TZRCodecInstance::SetZoomRect(const TZRDXRectData &ARect, const RECT &AClientArea) {
  if (!ZoomEnabled()) return 1.0;
  std::lock_guard g(FValuesLock);
  FZoomRect = ClampZoomRect(ARect);
  if (FRenderBufferWidth == -1 || FRenderBufferHeight == -1) return 1.0;
  return static_cast<double>(AClientArea.right - AClientArea.left) /
         (static_cast<double>(FZoomRect.GetWidth()) * static_cast<double>(FRenderBufferWidth));
}

TZRDXRectData TZRCodecInstance::ZoomRect() {
  std::lock_guard g(FValuesLock);
  return FZoomRect;
}

int32_t TZRCodecInstance::RenderBufferWidth() {
  std::lock_guard g(FValuesLock);
  return FRenderBufferWidth;
}

int32_t TZRCodecInstance::RenderBufferHeight() {
  std::lock_guard g(FValuesLock);
  return FRenderBufferHeight;
}

std::string TZRCodecInstance::GetCaption() {
  if (!ShowLabels()) return {};
  std::lock_guard g(FValuesLock);
  return FPrevLabel;
}
