#include "codec/ZRCodecInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "codec/ZRInstanceMgr.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRImageShader.h"
#include "display/ZRVideoFeatures.h"
#include "platform/text/Graphics.h"
#include "platform/win/CodePage.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRLockGuard.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"

namespace {

// Driver IDs count up from $8001 for every instance made in the process.
std::atomic<DWORD_PTR> gInstanceCounter{0};

// The sample pool: idle containers kept, and the item arrays (in items) that they keep.
constexpr int32_t kSamplePoolCapacity = 4096;
constexpr int32_t kSampleKeptItems = 256;

constexpr TUTCTime kSkippedFrameTime = std::numeric_limits<TUTCTime>::max();
// The largest divisor a frame decodes at.
constexpr int32_t kMaxDecodeDivisor = 8;

// A frame record of a sample, and the time it is decoded in order of.
struct TSortItem {
  TUTCTime FTime;
  ZRPtr<IZRData> FData;
};

// The item of a tree by name when it is a tree itself; nil otherwise.
ZRPtr<IZRData> ChildTree(const ZRPtr<IZRData> &ATree, const char *AName) {
  if (!ATree->Exists(AName) || ATree->GetDataTypeByName(AName) != dtZRData) return nullptr;
  return ATree->ReadZRData(AName);
}

// The frame carries a privacy-mask record with content ("Empty" missing or False; a flag that cannot be read
// still stands for masks, so the picture stays hidden).
bool HasPrivacyMaskRecord(const ZRPtr<IZRVideoFrame> &AFrame) {
  TZRVideoFrameMotionInfos infos = AFrame->GetMotionInfos();
  const std::vector<TGUID> ids = infos.GetMotionInfoIDs();
  for (int32_t i = 0; i < int32_t(ids.size()); ++i) {
    const ZRPtr<IZRData> record = infos.GetMotionInfoDataByIndex(i);
    if (IsPrivacyMaskRecord(ids[size_t(i)], record) && RecordHasContent(record)) return true;
  }
  return false;
}

} // namespace

bool ClampZoomRect(TZRDXRect &ARect) {
  double left = ARect.FLeft, top = ARect.FTop, right = ARect.FRight, bottom = ARect.FBottom;
  for (double e : {left, top, right, bottom})
    if (!std::isfinite(e)) return false;
  // "!(x > 0)" also holds for NaN.
  if (!(right - left > 0) || !(bottom - top > 0)) return false;
  // A part larger than the picture cannot be shown: the whole picture is. (Set outright: an edge far outside
  // the picture would swallow the 1 added to it and leave a part of no size.)
  if (right - left > 1) {
    left = 0;
    right = 1;
  }
  if (bottom - top > 1) {
    top = 0;
    bottom = 1;
  }
  double dx = 0, dy = 0;
  if (left < 0) dx = -left;
  if (top < 0) dy = -top;
  if (right > 1) dx = 1 - right;
  if (bottom > 1) dy = 1 - bottom;
  ARect.Init(float(left + dx), float(top + dy), float(right + dx), float(bottom + dy));
  return true;
}

TZRCodecInstance::TZRCodecInstance(uint32_t AFlags, TZRDirectX *ADirectX)
    : FID(gInstanceCounter.fetch_add(1, std::memory_order_relaxed) + 1 + 0x8000), FFlags(AFlags),
      FDirectX(ADirectX) {
  // The picture's home on the registry's device, in surface mode.
  if (FDirectX) FImage = std::make_unique<TZRImageShader>(*FDirectX, false);
  FSamplePool = CreateZRDataPoolKeepingItems(GetDefaultZRHeap(), kSamplePoolCapacity, kSampleKeptItems);
  DebugWrite("CreateInstance from: " + std::to_string(GetCurrentThreadId()));
  if (IsDecompressMode()) {
    FDetectors.LoadCodecSettings();
    if (const TZRCodecUI &ui = CodecUI(); ui.CreateInstanceUI)
      FInstanceUI = ui.CreateInstanceUI(static_cast<IZRCodecMenuInstance &>(*this));
  }
}

// A reference only while another one exists: an instance on its way to destruction is not revived.
bool TZRCodecInstance::MenuAddRef() {
  int32_t n = FRefCount.load(std::memory_order_relaxed);
  while (n > 0 && !FRefCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
  }
  return n > 0;
}

void TZRCodecInstance::MenuRelease() { ReleaseCodecInstance(this); }

TZRCodecInstance::~TZRCodecInstance() {
  // Only an instance that rendered a frame writes the file.
  if (IsDecompressMode()) FDetectors.SaveCodecSettings();
  FImage.reset();
  if (IsDecompressMode()) RequestCodecUI(TZRCodecUIRequest::HideTrayIcon, InstanceUI());
  FInstanceUI.reset();
  // A render target left by a session that was never ended (the library freed with the instance open).
  if (FRenderBufferID != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteSurface(FRenderBufferID);
  if (FPrivacySourceID != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteSurface(FPrivacySourceID);
  FLastFrame = nullptr;
  FReferenceFrame = nullptr;
  FLastPicture = nullptr;
  // Frames released from now on are freed instead of pooled.
  GetVideoFramePool()->Shutdown();
  FSamplePool->Shutdown();
  if (FScaleContext) sws_freeContext(FScaleContext);
  DebugWrite("DestroyInstance from: " + std::to_string(GetCurrentThreadId()));
}

// ---- Render target and modes --------------------------------------------------------------------------------

void TZRCodecInstance::CreateRenderTarget(int32_t AWidth, int32_t AHeight) {
  FRenderBufferID = -1;
  if (!FDirectX || !DirectXResourceMgr) return;
  try {
    // Lockable: the software device refuses to lock any other render target, and the picture reaches the
    // caller only through that lock.
    const HRESULT hr = DirectXResourceMgr->CreateRenderTarget(
        FDirectX, uint32_t(AWidth), uint32_t(AHeight), FBytePerPixel == 2 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8,
        D3DMULTISAMPLE_NONE, 0, TRUE, FRenderBufferID);
    if (FAILED(hr)) {
      FRenderBufferID = -1;
      DebugWrite("Error");
    }
  } catch (...) {
    FRenderBufferID = -1;
    DebugWrite("Error");
  }
}

void TZRCodecInstance::CreateRenderSurface(int32_t ABitCount, int32_t AWidth, int32_t AHeight) {
  if (!IsDecompressMode()) return;
  if (GetCreateTrayIconOnLoad()) RequestCodecUI(TZRCodecUIRequest::ShowTrayIcon, InstanceUI());
  FBytePerPixel = ABitCount / 8;
  {
    std::lock_guard g(FValuesLock);
    FRenderBufferWidth = AWidth;
    FRenderBufferHeight = AHeight;
  }
  CreateRenderTarget(AWidth, AHeight);
}

void TZRCodecInstance::UpdateRenderSurface(int32_t ANewWidth, int32_t ANewHeight) {
  if (ANewWidth == 0 || ANewHeight == 0) return;
  {
    std::lock_guard g(FValuesLock);
    if (ANewWidth == FRenderBufferWidth && ANewHeight == FRenderBufferHeight) return;
    FRenderBufferWidth = ANewWidth;
    FRenderBufferHeight = ANewHeight;
  }
  if (FRenderBufferID != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteSurface(FRenderBufferID);
  CreateRenderTarget(ANewWidth, ANewHeight);
}

void TZRCodecInstance::DestroyRenderSurface() {
  if (!IsDecompressMode()) return;
  RequestCodecUI(TZRCodecUIRequest::HideTrayIcon, InstanceUI());
  try {
    if (FRenderBufferID != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteSurface(FRenderBufferID);
  } catch (...) {
    DebugWrite("Error");
  }
  FRenderBufferID = -1;
}

void TZRCodecInstance::SetSWMode() {
  // The note first: a begin that fails writing it is refused, and the instance must not be left in a mode it
  // never leaves.
  DebugWrite("SOFTWARE MODE ACTIVATED");
  FSoftwareDecompress = true;
}

// ---- Sample parse -------------------------------------------------------------------------------------------

ZRPtr<IZRVideoFrame> TZRCodecInstance::BuildFrame(const ZRPtr<IZRData> &ARecord, TUTCTime ADefaultImageTime,
                                                  bool AWithReference) {
  if (!ARecord || (!ARecord->Exists("Frame") && !ARecord->Exists("Layers") && !ARecord->Exists("Image")))
    return nullptr;
  TZRLastReferenceFramesForTemporalIDs references;
  if (FReferenceFrame) references.SetReferenceFrame(FReferenceFrame);
  TGUID site, camera;
  // A key frame takes the stream's decoder over from the frames before it (the last reference frame holds
  // it), so that a decoder is not made anew for every group of pictures.
  return CreateVideoFrameFromZRData(GetVideoFramePool(), ARecord, site, camera, AWithReference ? &references : nullptr,
                                    ADefaultImageTime, -1, true, 0, 0, 0, FReferenceFrame);
}

void TZRCodecInstance::DecodeFramesForDecode(const ZRPtr<IZRData> &AFrames) {
  std::vector<TSortItem> items;
  for (const ZRPtr<IZRData> &child : AFrames->ReadZRDatas()) {
    const bool key = child->ReadBoolean("KeyFrame", false);
    const TUTCTime time = child->ReadUTCTime("ImageTime", 0);
    // Every key frame takes the key-frame-only switch anew, so a change of the switch acts from the next
    // key frame on; in that mode the frames between key frames are skipped.
    if (key)
      FDecompressKeyFrameOnly = GetDecompressKeyFrameOnly();
    else if (FDecompressKeyFrameOnly) {
      items.push_back({kSkippedFrameTime, nullptr});
      continue;
    }
    items.push_back({time, child});
  }
  if (items.size() >= 2)
    std::stable_sort(items.begin(), items.end(),
                     [](const TSortItem &A, const TSortItem &B) { return A.FTime < B.FTime; });
  // Decoded at once, so that the decoder's chain of reference pictures stays complete; the pictures go.
  for (const TSortItem &item : items) {
    if (!item.FData || item.FTime == kSkippedFrameTime) continue;
    ZRPtr<IZRVideoFrame> frame = BuildFrame(item.FData, item.FTime);
    if (!frame) continue;
    DecodeFrameToImage(frame, false);
    if (frame->IsReferenceFrame()) FReferenceFrame = frame;
  }
}

TZRCodecInstance::TParseResult TZRCodecInstance::ParseFramePayload(const void *ASample, uint32_t ASize) {
  TParseResult result;
  // The sample is unscrambled in a copy: the caller's buffer is never written. The copy is the calling
  // thread's scratch buffer, reused from sample to sample (the parse copies out what it keeps).
  thread_local std::vector<uint8_t> copy;
  copy.resize(ASize);
  if (ASize > 0 && ASample) std::memcpy(copy.data(), ASample, ASize);
  ScrambleSample(copy.data(), static_cast<uint32_t>(copy.size()));
  ZRPtr<IZRData> tree = NewZRDataFromPool(FSamplePool);
  try {
    tree->LoadFromBuffer(copy.data(), static_cast<int32_t>(copy.size()));
  } catch (...) {
    DebugWrite("Exception in CreateZRDataFromStream()");
  }
  result.Tree = tree;
  if (tree->GetStreamSize() < ZRMinSampleSize) {
    // An empty sample stands for a moment without a frame: its first item, when there is one, is that
    // moment's time; otherwise the previous frame's time stays.
    try {
      if (tree->GetCount() > 0)
        FImageTime = tree->ReadUTCTime(0);
      else if (FLastFrame)
        FImageTime = FLastFrame->GetImageTime();
    } catch (...) {
      if (FLastFrame) FImageTime = FLastFrame->GetImageTime();
    }
    DebugWrite("[EMPTY] Time = " + std::to_string(FImageTime));
    return result;
  }

  result.Empty = false;
  // A sample that cannot be read to its end (a record whose name is no valid ID, say) changes nothing of the
  // instance: its time and names, the timeline and the decoder chain stay those of the last sample read.
  struct TSaved {
    TUTCTime ImageTime;
    TZRSampleTimeline Timeline;
    std::string SiteName, CameraName;
    ZRPtr<IZRVideoFrame> LastFrame, ReferenceFrame;
    bool KeyFrameOnly;
  } saved{FImageTime, FTimeline, FSiteName, FCameraName, FLastFrame, FReferenceFrame, FDecompressKeyFrameOnly};
  try {
    ParseFullSample(tree, result);
  } catch (...) {
    FImageTime = saved.ImageTime;
    FTimeline = saved.Timeline;
    FSiteName.swap(saved.SiteName);
    FCameraName.swap(saved.CameraName);
    FLastFrame = saved.LastFrame;
    FReferenceFrame = saved.ReferenceFrame;
    FDecompressKeyFrameOnly = saved.KeyFrameOnly;
    throw;
  }
  return result;
}

void TZRCodecInstance::ParseFullSample(const ZRPtr<IZRData> &ATree, TParseResult &AResult) {
  if (ZRPtr<IZRData> keyData = ChildTree(ATree, "KeyFrameData")) {
    // The complete key frame that the sample's frame builds on.
    if (ZRPtr<IZRVideoFrame> key = BuildFrame(keyData, 0, false)) FReferenceFrame = key;
    DebugWrite("KEY FRAME DATA");
  }
  FImageTime = ATree->ReadUTCTime("ImageTime", 0);
  FTimeline.Sample(FImageTime);
  FSiteName = ATree->ReadText("SiteName", SUnknownSite);
  FCameraName = ATree->ReadText("CameraName", SUnknownCamera);
  AResult.KeyFrame = ATree->ReadBoolean("KeyFrame", false);
  if (!AResult.KeyFrame) {
    const TUTCTime referenceTime = ATree->ReadUTCTime("ReferenceFrameTime", 0);
    if (referenceTime != 0 && FLastFrame && referenceTime == FLastFrame->GetImageTime()) FReferenceFrame = FLastFrame;
  }
  if (ZRPtr<IZRData> frames = ChildTree(ATree, "FramesForDecode"); frames && frames->GetCount() > 0)
    DecodeFramesForDecode(frames);

  ZRPtr<IZRVideoFrame> frame = BuildFrame(ATree, 0);
  if (frame) {
    FLastFrame = frame;
    if (frame->IsKeyFrame()) {
      FReferenceFrame = frame;
      FDecompressKeyFrameOnly = GetDecompressKeyFrameOnly();
    } else if (frame->IsReferenceFrame()) {
      FReferenceFrame = frame;
    }
  } else if (AResult.KeyFrame) {
    // A key sample without a picture still ends a key-frame-only stretch as the switch says.
    FDecompressKeyFrameOnly = GetDecompressKeyFrameOnly();
  }
  AResult.Frame = frame;
}

// ---- Decompression ----------------------------------------------------------------------------------------

LRESULT TZRCodecInstance::DoDecompress(const ICDECOMPRESS &AParams) {
  try {
    const BITMAPINFOHEADER &input = *AParams.lpbiInput;
    const uint32_t size = AParams.lpInput ? input.biSizeImage : 0;
    // CheckDecompressFlags
    FHurryUp = false;
    if (AParams.dwFlags & ICDECOMPRESS_PREROLL) {
      // Parsed so that the decoder chain stays complete, but not drawn; a render that follows shows it.
      const TParseResult parsed = ParseFramePayload(AParams.lpInput, size);
      FWasPreRoll = true;
      DecodePreRolledFrame(parsed.Frame);
      return ICERR_OK;
    }
    if (AParams.dwFlags & ICDECOMPRESS_HURRYUP)
      FHurryUp = true;
    else if (AParams.dwFlags & ICDECOMPRESS_NULLFRAME)
      return ICERR_OK;

    const bool empty = static_cast<int64_t>(size) < ZRMinSampleSize;
    const TParseResult parsed = ParseFramePayload(AParams.lpInput, size);
    const bool skipped = parsed.Frame && !parsed.Frame->IsKeyFrame() && FDecompressKeyFrameOnly;
    const bool repeat = empty || !parsed.Frame || skipped;
    // A frame skipped in key-frame-only mode is never drawn, also right after a pre-roll (a host that falls
    // behind pre-rolls its late frames): the previous picture shows until the next key frame.
    if (skipped) FWasPreRoll = false;

    // SendRenderRequest
    TZRDecompressParams params;
    params.FDest = AParams.lpOutput;
    params.FWidth = input.biWidth;
    params.FHeight = input.biHeight;
    params.FFrame = FLastFrame;
    if (AParams.lpbiOutput) {
      // A buffer that cannot hold the picture its header names is never written: the frame still goes
      // through the render (its detectors follow), and nothing is copied out.
      if (!DecompressOutputSize(*AParams.lpbiOutput, params.FOutWidth, params.FOutHeight)) params.FDest = nullptr;
      params.FFlipImage = AParams.lpbiOutput->biHeight > 0;
    }
    params.FJustShowPrev = repeat;
    params.FHWDecompress = VideoFeatures.YUY2Supported && !FSoftwareDecompress;
    if (CanDraw())
      if (TZRInstanceMgr *mgr = InstanceMgr(); mgr && PrepareRender(params)) {
        mgr->RenderFrame(this, params);
        if (params.FSceneFailed) return ICERR_ERROR;
        if (params.FReadBack) ReadBackRenderTarget(params);
      }
    return ICERR_OK;
  } catch (...) {
    LogCurrentException();
    return ICERR_ERROR;
  }
}

int32_t TZRCodecInstance::DecodeDivisor(const ZRPtr<IZRVideoFrame> &AFrame, bool AHalved) {
  // A scale the host set is asked of the frame as the divisor the frames take it for (0 and 1 full size, 2
  // half, 3 and 4 a quarter, 5 and above an eighth; below 0 full size too), so that every decoder draws the
  // same picture for it and the picture's cache is freed at that divisor.
  const int32_t scale = GetDecompressScale();
  if (scale != 0) return scale <= 1 ? 1 : scale == 2 ? 2 : scale <= 4 ? 4 : kMaxDecodeDivisor;
  SIZE target{};
  {
    std::lock_guard g(FValuesLock);
    target = SIZE{FRenderBufferWidth, FRenderBufferHeight};
  }
  int32_t divisor = 1;
  if (target.cx > 0 && target.cy > 0)
    divisor = GetScaleDownFactor(SIZE{AFrame->GetRotatedWidth(), AFrame->GetRotatedHeight()}, target, false);
  if (AHalved) divisor = std::min(divisor * 2, kMaxDecodeDivisor);
  return divisor;
}

std::pair<int32_t, TZRPixelFormat> TZRCodecInstance::DecodeRequest(const ZRPtr<IZRVideoFrame> &AFrame,
                                                                  bool AHurryUp) {
  // A hurried Direct3D render decodes at the divisor of every other call. A picture at another scale comes
  // from another decoder, which must first decode the whole chain back to the key frame at that scale (a
  // predicted frame cannot be decoded alone), and an ffmpeg decoder decodes the full picture before it scales
  // it down: a late frame would be made much later, and the frames after it later still. The software road
  // keeps its half-size picture for a hurried call.
  const int32_t divisor = DecodeDivisor(AFrame, AHurryUp && FSoftwareDecompress);
  // Software mode draws no hardware pictures: it asks for the engine's software format.
  const TZRPixelFormat format = FSoftwareDecompress ? VideoFeatures.ImageFormat : VideoFeatures.HWImageFormat;
  return {divisor, format};
}

ZRPtr<IZRImage> TZRCodecInstance::DecodeFrameToImage(const ZRPtr<IZRVideoFrame> &AFrame, bool AHurryUp) {
  if (!AFrame) return nullptr;
  const auto [divisor, format] = DecodeRequest(AFrame, AHurryUp);
  ZRPtr<IZRImage> image =
      AFrame->GetImageByRequest(InitImageRequest(divisor, format, FDirectX ? FDirectX->Adapter() : -1), nullptr);
  // The caller keeps its reference; the frame does not keep the picture.
  AFrame->FreeImages(divisor, {format}, false, false);
  return image;
}

bool TZRCodecInstance::RendersThroughDirect3D() const {
  return VideoFeatures.YUY2Supported && !FSoftwareDecompress;
}

void TZRCodecInstance::DecodeForRender(TZRDecompressParams &AParams) {
  AParams.FDecoded = true;
  const ZRPtr<IZRVideoFrame> preRolled = std::exchange(FPreRollFrame, nullptr);
  const ZRPtr<IZRImage> picture = std::exchange(FPreRollPicture, nullptr);
  if (picture && preRolled == AParams.FFrame && FPreRollRequest == DecodeRequest(AParams.FFrame, FHurryUp))
    AParams.FPicture = picture;
  else
    AParams.FPicture = DecodeFrameToImage(AParams.FFrame, FHurryUp);
}

void TZRCodecInstance::DecodePreRolledFrame(const ZRPtr<IZRVideoFrame> &AFrame) {
  FPreRollFrame = nullptr;
  FPreRollPicture = nullptr;
  // Only what a render would decode: a frame of a drawing session, not one skipped in key-frame-only mode.
  if (!AFrame || !CanDraw() || !InstanceMgr() || (!AFrame->IsKeyFrame() && FDecompressKeyFrameOnly)) return;
  if (RendersThroughDirect3D() ? (!FDirectX || !FImage) : FPrivacyMaskSeen) return;
  // A frame nothing is decoded on top of costs nothing until it is shown.
  if (!AFrame->IsKeyFrame() && !AFrame->IsReferenceFrame()) return;
  try {
    FPreRollRequest = DecodeRequest(AFrame, false);
    FPreRollPicture = DecodeFrameToImage(AFrame, false);
    FPreRollFrame = AFrame;
  } catch (const std::exception &E) {
    // The frame is marked damaged; a render that would show it fails the same way.
    FPreRollPicture = nullptr;
    DebugWrite(std::string("Error in render: ") + E.what());
  }
}

bool TZRCodecInstance::PrepareRender(TZRDecompressParams &AParams) {
  const bool decode = (!AParams.FJustShowPrev || FWasPreRoll) && AParams.FFrame;
  if (!AParams.FHWDecompress) {
    FWasPreRoll = false;
    try {
      // This path cannot draw privacy masks: from the first picture that has them on, none is shown, so none
      // is decoded either.
      if (AParams.FFrame && HasPrivacyMaskRecord(AParams.FFrame)) FPrivacyMaskSeen = true;
      if (FPrivacyMaskSeen || FDetectors.HasDisplayDetector(PrivacyMaskDetectorID)) return false;
      if (decode) DecodeForRender(AParams);
    } catch (...) {
      // Failures of the software path draw nothing.
      return false;
    }
    return true;
  }
  if (!FDirectX || !FImage) return false;
  try {
    UpdateRenderSurface(AParams.FOutWidth, AParams.FOutHeight);
    if (decode) {
      FWasPreRoll = false;
      DecodeForRender(AParams);
    }
  } catch (const std::exception &E) {
    DebugWrite(std::string("Error in render: ") + E.what());
    return false;
  }
  return true;
}

void TZRCodecInstance::RenderDecodedFrame(TZRDecompressParams &AParams) {
  if (AParams.FHWDecompress)
    RenderFrameHardware(AParams);
  else
    RenderFrameSoftware(AParams);
}

// ---- The Direct3D path ------------------------------------------------------------------------------------

void TZRCodecInstance::RenderFrameHardware(TZRDecompressParams &AParams) {
  if (!FDirectX || !FImage) return;
  try {
    // The picture the caller's thread decoded goes into the image shader on the device's thread.
    if (AParams.FDecoded && AParams.FFrame) {
      if (const ZRPtr<IZRImage> &image = AParams.FPicture) {
        FIsHWImage.store(image->IsHWImage(), std::memory_order_release);
        FImage->Update(image, ZRPixelFormatToD3DFormat(image->GetPixelFormat()), false);
        if (FImage->Valid()) {
          // The frame's metadata meets the instance's display detectors on the uploaded picture.
          TZRVideoFrameMotionInfos infos = AParams.FFrame->GetMotionInfos();
          // After a jump nothing the detectors remember of frames before it is drawn with this one.
          if (FTimeline.Jumped()) {
            DebugWrite("Frames jumped: the detectors start anew");
            FDetectors.FramesJumped();
          }
          FDetectors.UpDateDetectors(FImage->SurfaceID(), infos, FDirectX, AParams.FFrame->GetImageTime());
          PreparePrivacySource();
        }
      }
    }
    RenderToCallerBuffer(AParams);
  } catch (const std::exception &E) {
    DebugWrite(std::string("Error in render: ") + E.what());
  }
}

void TZRCodecInstance::PreparePrivacySource() {
  // Nothing to hide: the detectors copy from the picture itself.
  if (!FDetectors.PrivacyMasksInForce()) {
    FDetectors.SetSourceSurface(FImage->SurfaceID());
    return;
  }
  FDetectors.SetSourceSurface(MakePrivacySource());
}

int32_t TZRCodecInstance::MakePrivacySource() {
  ZRPtr<IDirect3DSurface9> source = FImage->GetBaseSurface();
  IDirect3DDevice9 *device = FDirectX->D3DDevice();
  D3DSURFACE_DESC desc{};
  if (!source || !device || !DirectXResourceMgr || FAILED(source->GetDesc(&desc))) return -1;
  auto copyOf = [](int32_t AID) {
    ZRPtr<IDirect3DSurface9> surface;
    TZRLockGuard lock(*DirectXResourceMgr);
    if (PZRDirectXSurface rec = DirectXResourceMgr->GetSurface(AID); rec && !rec->Deleted) surface = rec->Surface;
    return surface;
  };
  // The copy is kept from frame to frame and made anew when the picture's size or format changes.
  ZRPtr<IDirect3DSurface9> copy = FPrivacySourceID == -1 ? nullptr : copyOf(FPrivacySourceID);
  D3DSURFACE_DESC copyDesc{};
  if (copy && (FAILED(copy->GetDesc(&copyDesc)) || copyDesc.Width != desc.Width || copyDesc.Height != desc.Height ||
               copyDesc.Format != desc.Format))
    copy = nullptr;
  if (!copy) {
    if (FPrivacySourceID != -1) DirectXResourceMgr->DeleteSurface(FPrivacySourceID);
    if (FAILED(DirectXResourceMgr->CreateSurface(FDirectX, desc.Width, desc.Height, desc.Format, D3DPOOL_DEFAULT,
                                                 FPrivacySourceID)))
      return -1;
    copy = copyOf(FPrivacySourceID);
  }
  // The copy carries the picture's tag (the turn its decoder gave it), which the zones drawn over the panel
  // follow, so the masks land on the copy where they land on the picture shown.
  std::optional<TZRRotationType> shownTurn;
  {
    TZRLockGuard lock(*DirectXResourceMgr);
    if (PZRDirectXSurface from = DirectXResourceMgr->GetSurface(FImage->SurfaceID()); from && !from->Deleted) {
      shownTurn = from->ImageData.RotationType;
      if (PZRDirectXSurface to = DirectXResourceMgr->GetSurface(FPrivacySourceID); to && !to->Deleted)
        to->ImageData = from->ImageData;
    }
  }
  // The picture goes into the copy first, the masks over it; a copy whose masks could not be written would
  // show what they hide, so there is none then.
  if (!copy || FAILED(device->StretchRect(source.Get(), nullptr, copy.Get(), nullptr, D3DTEXF_NONE)) ||
      !FDetectors.BlankPrivacyZones(copy.Get(), shownTurn))
    return -1;
  return FPrivacySourceID;
}

void TZRCodecInstance::RenderToCallerBuffer(TZRDecompressParams &AParams) {
  int32_t width, height;
  TZRDXRect zoom;
  {
    std::lock_guard g(FValuesLock);
    width = FRenderBufferWidth;
    height = FRenderBufferHeight;
    zoom = FZoomRect;
  }
  if (FImage->Valid()) {
    // The picture, or in zoom mode its chosen part, stretched over the whole render target.
    TRect source{};
    const TRect *sourceRect = nullptr;
    if (ZoomEnabled()) {
      const TSize size = FImage->SurfaceSize();
      source = TRect(zoom * size);
      source.left = std::clamp(source.left, 0, size.cx);
      source.top = std::clamp(source.top, 0, size.cy);
      source.right = std::clamp(source.right, source.left, size.cx);
      source.bottom = std::clamp(source.bottom, source.top, size.cy);
      sourceRect = &source;
    }
    FDirectX->StretchRect(FImage->SurfaceID(), sourceRect, FRenderBufferID, nullptr, D3DTEXF_NONE);
  }
  IDirect3DDevice9 *device = FDirectX->D3DDevice();
  if (!device) return;
  device->BeginScene();
  FDirectX->ActivateRenderTargetSurface(FRenderBufferID, false);
  try {
    // The analytics overlays of the visible detectors and of those drawn without a check box, over the
    // whole render target (the detectors skip the others themselves).
    FDetectors.RenderDetectors(FDirectX, TZRDXRect(0, 0, float(width), float(height)), zoom);
    DrawCaption(AParams, width, height);
  } catch (...) {
    FDirectX->DeActivateRenderTargetSurface();
    device->EndScene();
    throw;
  }
  FDirectX->DeActivateRenderTargetSurface();
  // A scene that lost a band of its raster has rows without some of what was drawn over the picture, a
  // privacy zone perhaps: such a picture never reaches the caller.
  if (FAILED(device->EndScene())) {
    AParams.FReadBack = false;
    AParams.FSceneFailed = true;
    DebugWrite("Error in render: the scene was not drawn whole");
  }
}

void TZRCodecInstance::DrawCaption(TZRDecompressParams &AParams, int32_t ATargetWidth, int32_t ATargetHeight) {
  if (!DirectXResourceMgr) return;
  bool exists = false;
  {
    TZRLockGuard lock(*DirectXResourceMgr);
    if (PZRDirectXSurface rec = DirectXResourceMgr->GetSurface(FRenderBufferID); rec && !rec->Deleted && rec->Surface)
      exists = true;
  }
  if (!exists) return;

  std::string &label = FLabel;
  FormatFrameLabelInto(label, FImageTime, FSiteName, FCameraName);
  SetPrevLabel(label);
  if (ShowLabels() && GetCreateTrayIconOnLoad()) {
    FDirectX->SetTexture(-1);
    // The names come from the recording and may be far longer than the target is wide: only what the target
    // can hold is measured and drawn. The caption stands on the bottom edge, so its last lines are those
    // that show; the write font's line height (one measurement) bounds how many.
    const TRect target = Rect(0, 0, ATargetWidth, ATargetHeight);
    const int32_t lineHeight = int32_t(FDirectX->GetTextRect("0", TZRDXRect(target), DT_LEFT).GetHeight());
    FDirectX->RenderText(CutCaptionToFit(label, ATargetWidth, ATargetHeight, lineHeight), target, DT_BOTTOM,
                         true, false);
  }
  AParams.FReadBack = true;
  AParams.FTargetWidth = ATargetWidth;
  AParams.FTargetHeight = ATargetHeight;
}

void TZRCodecInstance::ReadBackRenderTarget(const TZRDecompressParams &AParams) {
  // On the caller's thread, after the render: the target is this instance's own, the scene that drew it has
  // ended, and nothing draws into it before this thread's next request, so its rows are copied here while
  // the runner draws the other instances.
  if (!DirectXResourceMgr) return;
  ZRPtr<IDirect3DSurface9> surface;
  {
    TZRLockGuard lock(*DirectXResourceMgr);
    if (PZRDirectXSurface rec = DirectXResourceMgr->GetSurface(FRenderBufferID); rec && !rec->Deleted)
      surface = rec->Surface;
  }
  if (!surface) return;
  D3DLOCKED_RECT locked{};
  if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK))) return;
  const int32_t width = AParams.FTargetWidth, height = AParams.FTargetHeight;
  const int32_t row = AParams.FOutWidth * FBytePerPixel;
  try {
    if (width == AParams.FOutWidth && height == AParams.FOutHeight && AParams.FDest && row > 0) {
      // A bottom-up buffer takes the rows from the last one up. The copy stays on this thread: the device's
      // worker pool takes one run at a time, so a copy there would hold up the runner's next scene.
      const auto *bits = static_cast<const uint8_t *>(locked.pBits);
      const ptrdiff_t pitch = AParams.FFlipImage ? -ptrdiff_t(locked.Pitch) : ptrdiff_t(locked.Pitch);
      const uint8_t *from = AParams.FFlipImage ? bits + ptrdiff_t(height - 1) * locked.Pitch : bits;
      auto *to = static_cast<uint8_t *>(AParams.FDest);
      if (pitch == row)
        std::memcpy(to, from, size_t(row) * size_t(height));
      else
        for (int32_t y = 0; y < height; ++y, from += pitch, to += row)
          std::memcpy(to, from, size_t(row));
    }
  } catch (...) {
    DebugWriteFmt("CopyRTSurface: Source: %dx%d, Dest: %dx%d, Source Pitch: %d, Dest Pitch: %d. ", width, height,
                  AParams.FOutWidth, AParams.FOutHeight, locked.Pitch, row);
  }
  surface->UnlockRect();
}

// ---- The software path ------------------------------------------------------------------------------------

std::unique_ptr<TBitmap> TZRCodecInstance::DrawLabelBitmap(const std::string &ALabel, int32_t AMaxWidth,
                                                           int32_t AMaxHeight) {
  auto bitmap = std::make_unique<TBitmap>(1, 1, pf32bit);
  TCanvas &canvas = bitmap->Canvas();
  canvas.Font.SetName("Arial");
  canvas.Font.SetSize(12);
  canvas.Font.SetStyle(fsBold);
  canvas.Font.Color = clWhite;
  // The caption's lines, split where the text breaks them (its own LF CR, or CR LF), measured one by one: a
  // line break given to the canvas would be measured and drawn as a character. Only the part that the
  // picture can show is measured: its bottom rows take the bitmap's last lines, cut at the picture's width.
  const std::vector<std::string> lines =
      SplitTextLines(CutCaptionToFit(ALabel, AMaxWidth, AMaxHeight, canvas.TextExtent("0").cy));
  int width = 0, height = 0;
  std::vector<int> lineHeights;
  for (const std::string &line : lines) {
    const SIZE extent = canvas.TextExtent(line);
    width = std::max(width, int(extent.cx));
    lineHeights.push_back(extent.cy);
    height += extent.cy;
  }
  width += 4;
  height += 4;
  bitmap->SetSize(width, height);
  canvas.Brush.Color = clBlack;
  canvas.Pen.Color = TColor(RGB(64, 64, 64));
  canvas.Rectangle(0, 0, width, height);
  canvas.Brush.Style = bsClear;
  for (size_t i = 0, y = 2; i < lines.size(); y += size_t(lineHeights[i]), ++i)
    canvas.TextOut(2, int(y), lines[i]);
  return bitmap;
}

void TZRCodecInstance::CopyImageToBuffer(const ZRPtr<IZRImage> &AImage, const TZRDecompressParams &AParams) {
  AVFrame *frame = AImage->GetAVFrame();
  if (!frame || !frame->data[0]) return;
  const int32_t outWidth = AParams.FOutWidth, outHeight = AParams.FOutHeight;
  const auto source = static_cast<AVPixelFormat>(ZRPixelFormatToAVPixelFormat(AImage->GetPixelFormat()));
  FScaleContext = sws_getCachedContext(FScaleContext, AImage->GetWidth(), AImage->GetHeight(), source, outWidth,
                                       outHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!FScaleContext) return;
  // A bottom-up buffer is written from its last row upwards.
  auto *dest = static_cast<uint8_t *>(AParams.FDest);
  const int stride = outWidth * 4;
  uint8_t *planes[4] = {AParams.FFlipImage ? dest + size_t(outHeight - 1) * size_t(stride) : dest, nullptr, nullptr,
                        nullptr};
  const int strides[4] = {AParams.FFlipImage ? -stride : stride, 0, 0, 0};
  sws_scale(FScaleContext, frame->data, frame->linesize, 0, AImage->GetHeight(), planes, strides);
}

void TZRCodecInstance::RenderFrameSoftware(TZRDecompressParams &AParams) {
  try {
    // A picture hidden by privacy masks never gets here (PrepareRender).
    std::string &label = FLabel;
    FormatFrameLabelInto(label, FImageTime, FSiteName, FCameraName);
    SetPrevLabel(label);
    if (AParams.FDecoded) FLastPicture = AParams.FPicture;
    if (!FLastPicture || !AParams.FDest || AParams.FOutWidth <= 0 || AParams.FOutHeight <= 0) return;
    CopyImageToBuffer(FLastPicture, AParams);

    if (!ShowLabels() || !GetCreateTrayIconOnLoad()) return;
    // The caption over the picture's bottom rows at the left edge, cut to the buffer.
    std::unique_ptr<TBitmap> caption = DrawLabelBitmap(label, AParams.FOutWidth, AParams.FOutHeight);
    const int32_t rows = std::min(caption->Height(), AParams.FOutHeight);
    const size_t bytes = size_t(std::min(caption->Width(), AParams.FOutWidth)) * 4;
    auto *dest = static_cast<uint8_t *>(AParams.FDest);
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t y = AParams.FOutHeight - rows + r;
      const int32_t bufferRow = AParams.FFlipImage ? AParams.FOutHeight - 1 - y : y;
      std::memcpy(dest + size_t(bufferRow) * size_t(AParams.FOutWidth) * 4,
                  caption->ScanLine(caption->Height() - rows + r), bytes);
    }
  } catch (...) {
    // Failures of the software path stay on the runner thread.
  }
}

void TZRCodecInstance::SetPrevLabel(const std::string &ALabel) {
  std::lock_guard g(FValuesLock);
  FPrevLabel = ALabel;
}

// ---- Control exports --------------------------------------------------------------------------------------

double TZRCodecInstance::SetZoomRect(const TZRDXRect &ARect, const RECT &AClientArea) {
  if (!ZoomEnabled()) return 1.0;
  std::lock_guard g(FValuesLock);
  TZRDXRect rect = ARect;
  if (ClampZoomRect(rect)) FZoomRect = rect;
  // Without a render target, or with one of no width (none could be made), there is no picture to zoom.
  if (FRenderBufferWidth <= 0 || FRenderBufferHeight == -1) return 1.0;
  // In double: the client edges of a host may lie anywhere in 32 bits.
  return (static_cast<double>(AClientArea.right) - static_cast<double>(AClientArea.left)) /
         (static_cast<double>(FZoomRect.GetWidth()) * static_cast<double>(FRenderBufferWidth));
}

TZRDXRect TZRCodecInstance::ZoomRect() {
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

void TZRCodecInstance::ShowPopup(int32_t AX, int32_t AY) {
  RequestCodecUI(TZRCodecUIRequest::ShowInstancePopup, InstanceUI(), AX, AY);
}

void TZRCodecInstance::SetOnBeforePopUpEvent(TZRPopUpMgrEvent AEvent) {
  if (IZRCodecInstanceUI *form = InstanceUI()) form->SetOnBeforePopUpEvent(AEvent);
}

IZRPopUpItem *TZRCodecInstance::AddPopupItem(IZRPopUpItem *AParent, const std::string &AName,
                                             TZRPopUpEvent AEvent, bool AChecked, bool AAddToRoot) {
  IZRCodecInstanceUI *form = InstanceUI();
  return form ? form->AddHostPopupItem(AParent, AName, AEvent, AChecked, AAddToRoot) : nullptr;
}

std::string TZRCodecInstance::GetCaption() {
  if (!ShowLabels()) return {};
  std::lock_guard g(FValuesLock);
  return FPrevLabel;
}
