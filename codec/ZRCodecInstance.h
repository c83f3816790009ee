// One open instance of the codec: the object behind one driver ID, and for a decompressing instance the
// road of one frame from the caller's sample to the caller's buffer.
//
// An instance is made, destroyed and rendered on the library's runner thread (through the registry's
// window). The caller's thread runs the format calls, the session begin and end (the render target through
// the resource manager), the sample parse into video frames, the decoding of the frames a sample lists
// before its own, and the decoding of the frame to draw: every instance decodes on the thread that hands it
// its samples, side by side with the other instances, and only what draws on the shared device is
// serialised. The render request then has the runner thread upload the decoded picture into the instance's
// image shader, update the detectors, make the zoomed copy into the render target and draw the analytics
// overlays and the caption; once it returns, the caller's thread reads the finished render target back
// into its buffer (the target is the instance's own, and nothing draws into it until the caller's next
// request). Without the adapter's YUY2 surfaces the instance works in software mode instead: it decodes to
// 32-bit pictures, scales them into the caller's buffer with libswscale and pastes a caption drawn by the
// text service; it draws no overlays.
//
// A frame taken only into the decoding chain (a pre-roll: a late frame, or one before a seek's target) is
// decoded at once on the caller's thread when later frames build on it, so that the next frame drawn costs
// no more than any other; a frame nothing builds on is decoded only if it is to be shown. A key frame takes
// the stream's decoder over from the frames before it.
//
// The control exports reach it on the host's thread. Each of these holds a reference while it works on the
// instance, so an instance closed by one thread stays alive until another thread's call on it has returned;
// its destruction then still runs on the runner thread. What the host's thread reads or writes (zoom,
// caption, render-target size) sits under the instance's value lock, and a render copies what it needs at its
// start; the detectors and their settings guard themselves, so a host-thread call never frees or changes one
// while a render draws it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codec/ZRCodecCommon.h"
#include "codec/ZRCodecDetectors.h"
#include "codec/ZRSampleTimeline.h"
#include "codec/ZRCodecUI.h"
#include "display/ZRRect.h"
#include "platform/text/Graphics.h"
#include "platform/vfw/Vfw.h"
#include "runtime/data/ZRData.h"
#include "video/ZRVideoMonitoring.h"

class TZRDirectX;
class TZRImageShader;
struct SwsContext;

// Moves a rectangle back into the unit square: its width and height are first capped at 1, then a left or
// top edge below 0 moves it right or down and a right or bottom edge above 1 moves it back (the later rule
// of an axis wins). False, and ARect untouched, for a rectangle that shows nothing: a width or height of
// zero, below zero or not a number, or an edge that is not finite.
bool ClampZoomRect(TZRDXRect &ARect);

// What the caller's thread hands to the runner thread with a render request.
struct TZRDecompressParams {
  void *FDest = nullptr;  // the caller's output buffer
  int32_t FWidth = 0;     // input biWidth
  ZRPtr<IZRVideoFrame> FFrame; // the frame to draw; nil when there is none yet
  int32_t FHeight = 0;    // input biHeight
  int32_t FOutWidth = 0;  // |output biWidth|, 0 without an output header
  int32_t FOutHeight = 0; // |output biHeight|
  bool FFlipImage = false;     // output biHeight > 0: a bottom-up buffer
  bool FJustShowPrev = false;  // show the previous picture again
  bool FHWDecompress = false;  // the Direct3D path
  // Filled on the caller's thread before the request: the frame was decoded for this render (a repeat draws
  // the picture the instance has), and the picture that came out (nil when none did).
  bool FDecoded = false;
  ZRPtr<IZRImage> FPicture;
  // Set by the render: the render target holds the finished picture of this size, for the caller's thread to
  // read back into FDest.
  bool FReadBack = false;
  // Set by the render: its scene was not drawn whole (a band of the device's raster failed, and with it
  // perhaps a privacy zone); nothing is read back and the caller is answered an error.
  bool FSceneFailed = false;
  int32_t FTargetWidth = 0;
  int32_t FTargetHeight = 0;
};

class TZRCodecInstance : private IZRCodecMenuInstance {
public:
  // Made on the runner thread with the ICOPEN mode (2 and 3 are the decompress modes) on the registry's
  // device (nil: an instance that cannot draw through Direct3D).
  explicit TZRCodecInstance(uint32_t AFlags, TZRDirectX *ADirectX = nullptr);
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
  bool IsSoftwareDecompress() const { return FSoftwareDecompress.load(std::memory_order_acquire); }
  TUTCTime ImageTime() const { return FImageTime; }
  int32_t BytePerPixel() const { return FBytePerPixel; }
  // The bitmap format of the render target and the caller's buffer: 16 bits for 2 bytes per pixel, else 32.
  TPixelFormat GetBitmapFormat() const { return FBytePerPixel == 2 ? pf16bit : pf32bit; }
  bool ShowLabels() const { return FShowLabel.load(std::memory_order_acquire); }
  void SetShowLabels(bool AValue) { FShowLabel.store(AValue, std::memory_order_release); }
  bool HWAcceleration() const { return FIsHWImage.load(std::memory_order_acquire); }
  bool DecompressKeyFrameOnly() const { return FDecompressKeyFrameOnly; }
  const std::string &SiteName() const { return FSiteName; }
  const std::string &CameraName() const { return FCameraName; }
  const ZRPtr<IZRVideoFrame> &LastFrame() const { return FLastFrame; }
  // The caption of the software path as a 32-bit bitmap: white bold Arial 12 on a black box with a dark grey
  // border, 2 pixels around the text, one text row a line; of a caption too large for a picture of AMaxWidth
  // x AMaxHeight only the part it can show (CutCaptionToFit).
  static std::unique_ptr<TBitmap> DrawLabelBitmap(const std::string &ALabel, int32_t AMaxWidth = INT32_MAX,
                                                  int32_t AMaxHeight = INT32_MAX);

  // ---- Decompression (caller's thread) ----
  // The render target of a session: ABitCount bits (16: R5G6B5, else X8R8G8B8), lockable so that it can be
  // read back. A failure is logged and leaves no render target.
  void CreateRenderSurface(int32_t ABitCount, int32_t AWidth, int32_t AHeight);
  // Releases the session's render target.
  void DestroyRenderSurface();
  // Without the adapter's YUY2 surfaces a session works in software mode, which has no render target.
  void SetSWMode();
  // One ICM_DECOMPRESS call: 0, or ICERR_ERROR (-100) when anything inside raised or the frame's scene was
  // not drawn whole.
  LRESULT DoDecompress(const ICDECOMPRESS &AParams);
  // ICM_KORVANE_SEGMENT: what the host says of the samples from its next one on (ICKORVANE_SEGMENT_* flags).
  void StreamSegment(LPARAM AFlags) {
    FTimeline.Segment(AFlags & ICKORVANE_SEGMENT_RESTART, AFlags & ICKORVANE_SEGMENT_KEYSONLY);
  }
  // Unscrambles and reads one sample, takes its times and names, builds and decodes the frames it lists
  // before its own, and builds its own frame. A sample shorter than 16 bytes is empty: it only moves the
  // image time and gives no frame.
  struct TParseResult {
    bool Empty = true;
    bool KeyFrame = false;
    ZRPtr<IZRData> Tree;
    ZRPtr<IZRVideoFrame> Frame; // nil when the sample carries no picture
  };
  TParseResult ParseFramePayload(const void *ASample, uint32_t ASize);
  // The part of a full sample's reading that takes its values into the instance (ParseFramePayload puts them
  // back when it raises).
  void ParseFullSample(const ZRPtr<IZRData> &ATree, TParseResult &AResult);

  // ---- Rendering (runner thread, under the registry's render lock) ----
  void RenderDecodedFrame(TZRDecompressParams &AParams);
  // The caller's side of a render (caller's thread): before the request, the render target sized to the
  // output and the frame decoded; false when there is nothing to send (no device, the decode failed, which
  // is logged as a render failure, or software mode hides the picture for privacy masks). After it, the
  // finished render target into the caller's buffer.
  bool PrepareRender(TZRDecompressParams &AParams);
  void ReadBackRenderTarget(const TZRDecompressParams &AParams);

  // ---- Control exports (host's thread) ----
  void EnableZoomMode() { FZoomEnabled.store(true, std::memory_order_release); }
  bool ZoomEnabled() const { return FZoomEnabled.load(std::memory_order_acquire); }
  // 1.0 while zoom mode is off or before the first render target; otherwise the zoom factor of the picture
  // on a panel of AClientArea's width. A rectangle that shows nothing leaves the stored one.
  double SetZoomRect(const TZRDXRect &ARect, const RECT &AClientArea);
  TZRDXRect ZoomRect();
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
  // The instance's display detectors and their settings: the Direct3D render updates them from each uploaded
  // picture's frame and draws them inside its scene; the menus and exports switch them.
  TZRCodecDetectors &Detectors() { return FDetectors; }

  // The context menu, tray icon and host hooks of a decompressing instance; nil for other instances and
  // without a user interface.
  IZRCodecInstanceUI *InstanceUI() const { return FInstanceUI.get(); }
  // The context menu's operations, handed to the configure form; without one (an instance not opened for
  // decompression, or no user interface) nothing happens and AddPopupItem answers nil. AddPopupItem's answer
  // carries one reference for the caller.
  void ShowPopup(int32_t AX, int32_t AY);
  void SetOnBeforePopUpEvent(TZRPopUpMgrEvent AEvent);
  IZRPopUpItem *AddPopupItem(IZRPopUpItem *AParent, const std::string &AName, TZRPopUpEvent AEvent,
                             bool AChecked, bool AAddToRoot);

private:
  // What the menu uses of the instance.
  TZRCodecDetectors &MenuDetectors() override { return FDetectors; }
  bool MenuHWAcceleration() override { return HWAcceleration(); }
  bool MenuSoftwareMode() override { return IsSoftwareDecompress(); }
  bool MenuShowLabels() override { return ShowLabels(); }
  void MenuSetShowLabels(bool AValue) override { SetShowLabels(AValue); }
  bool MenuAddRef() override;
  void MenuRelease() override;
  // Sample parse steps (caller's thread).
  // The frame of a record, on the current reference frame unless AWithReference is off; nil when the
  // record holds no compressed data, layers or picture.
  ZRPtr<IZRVideoFrame> BuildFrame(const ZRPtr<IZRData> &ARecord, TUTCTime ADefaultImageTime,
                                  bool AWithReference = true);
  void DecodeFramesForDecode(const ZRPtr<IZRData> &AFrames);
  // The picture of a frame at the decode scale (automatic: as small as the render target allows; a hurry-up
  // call keeps that scale on the Direct3D road and doubles it, at most 8, on the software road) in the
  // adapter's hardware image format; the frame's cache of that scale and format is released afterwards. Nil
  // when nothing came out.
  ZRPtr<IZRImage> DecodeFrameToImage(const ZRPtr<IZRVideoFrame> &AFrame, bool AHurryUp);
  // The automatic divisor doubled (at most 8) when AHalved.
  int32_t DecodeDivisor(const ZRPtr<IZRVideoFrame> &AFrame, bool AHalved);
  // The divisor and format DecodeFrameToImage asks AFrame for.
  std::pair<int32_t, TZRPixelFormat> DecodeRequest(const ZRPtr<IZRVideoFrame> &AFrame, bool AHurryUp);
  // The frame to draw decoded into AParams (the picture kept from its pre-roll when that was made for the same
  // request).
  void DecodeForRender(TZRDecompressParams &AParams);
  // A pre-rolled frame: decoded now when later frames build on it (and it would be drawn at all); its picture
  // is kept for a render that shows it.
  void DecodePreRolledFrame(const ZRPtr<IZRVideoFrame> &AFrame);
  // The render would go through Direct3D (false: software mode).
  bool RendersThroughDirect3D() const;

  // Render target (caller's thread: at begin and end, and before a render when the output size changed).
  void UpdateRenderSurface(int32_t ANewWidth, int32_t ANewHeight);
  void CreateRenderTarget(int32_t AWidth, int32_t AHeight);

  // The Direct3D path (runner thread).
  void RenderFrameHardware(TZRDecompressParams &AParams);
  void RenderToCallerBuffer(TZRDecompressParams &AParams);
  // The caption into the render target; marks AParams for the read-back (nothing when the target is gone).
  void DrawCaption(TZRDecompressParams &AParams, int32_t ATargetWidth, int32_t ATargetHeight);
  // After the detectors met a frame: the surface they copy pictures from (plate cut-outs). With privacy masks
  // in force it is a copy of the uploaded picture with the masks blanked, so no copy shows what they hide;
  // without, the uploaded picture itself; none when the copy could not be made.
  void PreparePrivacySource();
  // The masked copy of the uploaded picture, made or refreshed; -1 when it could not be made whole.
  int32_t MakePrivacySource();

  // The software path (runner thread).
  void RenderFrameSoftware(TZRDecompressParams &AParams);
  // AImage (32-bit) into the caller's buffer of AParams' output size, scaled when the sizes differ.
  void CopyImageToBuffer(const ZRPtr<IZRImage> &AImage, const TZRDecompressParams &AParams);

  void SetPrevLabel(const std::string &ALabel);

  std::atomic<int32_t> FRefCount{1};
  DWORD_PTR FID;
  uint32_t FFlags;
  std::unique_ptr<TZRImageShader> FImage;
  std::atomic<bool> FCanDraw{true};
  bool FHurryUp = false;
  TZRDirectX *FDirectX = nullptr;
  int32_t FCompress = 0;
  // Written by the render, read by the menu on the host's thread.
  std::atomic<bool> FIsHWImage{false};
  TUTCTime FImageTime = 0;
  ZRPtr<IZRVideoFrame> FLastFrame;
  // The pool the samples are parsed from: its containers keep their item arrays, so that once the first
  // samples went through, parsing one takes no heap calls for them. A container comes back to it only
  // when nothing refers to it any more, so a tree kept by a frame or a detector is never reused.
  ZRPtr<IZRDataPool> FSamplePool;
  bool FWasPreRoll = false;
  // The picture of the last pre-rolled frame, decoded when it came, with the request it was decoded for; nil
  // once a render took it or a later sample replaced the frame.
  ZRPtr<IZRVideoFrame> FPreRollFrame;
  ZRPtr<IZRImage> FPreRollPicture;
  std::pair<int32_t, TZRPixelFormat> FPreRollRequest{0, zrpfNone};
  int32_t FDecompress = 0;
  std::atomic<bool> FZoomEnabled{false};
  std::atomic<bool> FShowLabel{true};
  int32_t FBytePerPixel = 4;
  ZRPtr<IZRVideoFrame> FReferenceFrame;
  int32_t FRenderBufferID = -1;
  // Set on the caller's thread at a session's begin, read by the menu.
  std::atomic<bool> FSoftwareDecompress{false};
  std::string FSiteName;
  std::string FCameraName;
  // The caption of the frame being drawn, built in place on the runner thread from frame to frame.
  std::string FLabel;
  bool FDecompressKeyFrameOnly = false;
  // Where the samples lie in time: the parse notes each and the host's segments, the render asks whether they
  // jumped.
  TZRSampleTimeline FTimeline;
  // Software mode: a frame brought privacy masks, so no picture is shown (or decoded) from then on. The
  // caller's thread sets and reads it.
  bool FPrivacyMaskSeen = false;
  // The uploaded picture with the privacy masks blanked (a lockable surface of its size and format); -1 until
  // a frame with privacy masks needs one.
  int32_t FPrivacySourceID = -1;
  // Software mode: the last picture shown, for the calls that show it again, and the scaler into the
  // caller's buffer.
  ZRPtr<IZRImage> FLastPicture;
  SwsContext *FScaleContext = nullptr;

  // Values the host's thread reads while the runner or the caller's thread writes them.
  std::mutex FValuesLock;
  TZRDXRect FZoomRect{0, 0, 1, 1};
  std::string FPrevLabel;
  int32_t FRenderBufferWidth = -1;
  int32_t FRenderBufferHeight = -1;
  // Guards itself; host-thread calls on it never change what a render is drawing.
  TZRCodecDetectors FDetectors;
  // Made after the detectors and gone before them: the menu reads them.
  std::unique_ptr<IZRCodecInstanceUI> FInstanceUI;
};
