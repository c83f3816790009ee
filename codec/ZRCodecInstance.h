// One open instance of the codec: the object behind one driver ID.
//
// An instance is made, destroyed and rendered on the library's runner thread (through the registry's
// window); the caller's thread runs the format calls, the session begin and end and the sample parse. The
// control exports reach it on the host's thread. Each of these holds a reference while it works on the
// instance, so an instance closed by one thread stays alive until another thread's call on it has
// returned; its destruction then still runs on the runner thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codec/ZRCodecCommon.h"
#include "codec/ZRCodecDetectors.h"
#include "platform/vfw/Vfw.h"
#include "runtime/data/ZRData.h"

// The visible part of the picture in normalised 0..1 coordinates, laid out as the display engine's
// normalised rectangle (nine single-precision fields in this order), which is how a host hands it over.
struct TZRDXRectData {
  float FArea = 1.0f;
  float FDims[2] = {1.0f, 1.0f};
  float FCenter[2] = {0.5f, 0.5f};
  float FLeft = 0.0f, FTop = 0.0f, FRight = 1.0f, FBottom = 1.0f;

  // Sets the edges and recomputes size, centre and area.
  void Init(float ALeft, float ATop, float ARight, float ABottom) {
    FLeft = ALeft;
    FTop = ATop;
    FRight = ARight;
    FBottom = ABottom;
    FDims[0] = ARight - ALeft;
    FDims[1] = ABottom - ATop;
    FCenter[0] = (ALeft + ARight) / 2.0f;
    FCenter[1] = (ATop + ABottom) / 2.0f;
    FArea = FDims[0] * FDims[1];
  }
  float GetWidth() const { return FRight - FLeft; }
  float GetHeight() const { return FBottom - FTop; }
};
static_assert(sizeof(TZRDXRectData) == 36);

// Moves a rectangle back into the unit square, keeping its size: a left or top edge below 0 moves it right
// or down, a right or bottom edge above 1 moves it back (the later rule of an axis wins).
TZRDXRectData ClampZoomRect(const TZRDXRectData &ARect);

// What the caller's thread hands to the runner thread with a render request.
struct TZRDecompressParams {
  void *FDest = nullptr;  // the caller's output buffer
  int32_t FWidth = 0;     // input biWidth
  int32_t FHeight = 0;    // input biHeight
  int32_t FOutWidth = 0;  // |output biWidth|, 0 without an output header
  int32_t FOutHeight = 0; // |output biHeight|
  bool FFlipImage = false;     // output biHeight > 0: a bottom-up buffer
  bool FJustShowPrev = false;  // show the previous picture again
  bool FHWDecompress = false;  // the Direct3D path
};

class TZRCodecInstance {
public:
  // Made on the runner thread with the ICOPEN mode (2 and 3 are the decompress modes).
  explicit TZRCodecInstance(uint32_t AFlags);
  ~TZRCodecInstance();
  TZRCodecInstance(const TZRCodecInstance &) = delete;
  TZRCodecInstance &operator=(const TZRCodecInstance &) = delete;

  // The registry's list holds one reference; every user holds one more while it works on the instance.
  void AddRef() { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  // True when this was the last reference: the caller then has the instance destroyed.
  bool Release() { return FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1; }

  DWORD_PTR ID() const { return FID; }
  uint32_t Flags() const { return FFlags; }
  bool IsDecompressMode() const { return FFlags == ICMODE_DECOMPRESS || FFlags == ICMODE_FASTDECOMPRESS; }

  bool CanDraw() const { return FCanDraw.load(std::memory_order_acquire); }
  void SetCanDraw(bool AValue) { FCanDraw.store(AValue, std::memory_order_release); }
  int32_t CompressCount() const { return FCompress; }
  void SetCompressCount(int32_t AValue) { FCompress = AValue; }
  int32_t DecompressCount() const { return FDecompress; }
  void SetDecompressCount(int32_t AValue) { FDecompress = AValue; }
  bool IsSoftwareDecompress() const { return FSoftwareDecompress; }
  TUTCTime ImageTime() const { return FImageTime; }
  int32_t BytePerPixel() const { return FBytePerPixel; }
  bool ShowLabels() const { return FShowLabel.load(std::memory_order_acquire); }
  void SetShowLabels(bool AValue) { FShowLabel.store(AValue, std::memory_order_release); }
  bool DecompressKeyFrameOnly() const { return FDecompressKeyFrameOnly; }
  const std::string &SiteName() const { return FSiteName; }
  const std::string &CameraName() const { return FCameraName; }

  // ---- Decompression (caller's thread) ----
  // Without the display engine's surfaces a session works in software mode (SetSWMode), which has no
  // render target; DestroyRenderSurface ends a session's target.
  void DestroyRenderSurface();
  void SetSWMode();
  // One ICM_DECOMPRESS call: 0, or ICERR_ERROR (-100) when anything inside raised.
  LRESULT DoDecompress(const ICDECOMPRESS &AParams);
  // Unscrambles and reads one sample and takes its times and names. Answers whether the sample is a key
  // frame; a sample shorter than 16 bytes is empty and only moves the image time.
  struct TParseResult {
    bool Empty = true;
    bool KeyFrame = false;
    ZRPtr<IZRData> Tree;
  };
  TParseResult ParseFramePayload(const void *ASample, uint32_t ASize);

  // ---- Rendering (runner thread, under the registry lock) ----
  void RenderDecodedFrame(TZRDecompressParams &AParams);

  // ---- Control exports (host's thread) ----
  void EnableZoomMode() { FZoomEnabled.store(true, std::memory_order_release); }
  bool ZoomEnabled() const { return FZoomEnabled.load(std::memory_order_acquire); }
  double SetZoomRect(const TZRDXRectData &ARect, const RECT &AClientArea);
  TZRDXRectData ZoomRect();
  // Width and height of the render target; -1 before the first one.
  int32_t RenderBufferWidth();
  int32_t RenderBufferHeight();
  // The last caption while captions are wanted, else empty.
  std::string GetCaption();

  // The states of the detectors shown ("DetectorStates": one tree per visible detector by its GUID), and
  // the trees that a later first meeting of a detector applies.
  ZRPtr<IZRData> SaveDetectorStates() { return FDetectors.SaveDetectorStates(); }
  void LoadDetectorStates(const ZRPtr<IZRData> &AStates) { FDetectors.LoadDetectorStates(AStates); }
  // The saved trees by detector GUID, in the order they were loaded.
  std::vector<std::pair<TGUID, ZRPtr<IZRData>>> SavedDetectorStates() { return FDetectors.SavedDetectorStates(); }
  // The instance's display detectors and their settings: the render updates and draws them with each frame
  // (DrawFrameInfos), the menus and exports switch them.
  TZRCodecDetectors &Detectors() { return FDetectors; }

private:
  void RenderFrameSoftware(TZRDecompressParams &AParams);
  void SetPrevLabel(std::string ALabel);

  std::atomic<int32_t> FRefCount{1};
  DWORD_PTR FID;
  uint32_t FFlags;
  std::atomic<bool> FCanDraw{true};
  bool FHurryUp = false;
  int32_t FCompress = 0;
  bool FWasPreRoll = false;
  int32_t FDecompress = 0;
  std::atomic<bool> FZoomEnabled{false};
  std::atomic<bool> FShowLabel{true};
  int32_t FBytePerPixel = 4;
  int32_t FRenderBufferID = -1;
  bool FSoftwareDecompress = false;
  bool FDecompressKeyFrameOnly = false;
  TUTCTime FImageTime = 0;
  std::string FSiteName;
  std::string FCameraName;

  // Values the host's thread reads while the runner or the caller's thread writes them.
  std::mutex FValuesLock;
  TZRDXRectData FZoomRect;
  std::string FPrevLabel;
  int32_t FRenderBufferWidth = -1;
  int32_t FRenderBufferHeight = -1;
  // Guards itself; host-thread calls on it never change what a render is drawing.
  TZRCodecDetectors FDetectors;
};
