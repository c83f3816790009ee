#include "codec/ZRCodecDriver.h"

#include "codec/ZRCodecUI.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "analytics/ZRAnalyticsUnits.h"
#include "display/ZRDisplayRegistration.h"
#include "display/ZRVideoFeatures.h"
#include "platform/vcl/Forms.h"
#include "platform/win/CodePage.h"
#include "runtime/Ankrel.h"
#include "runtime/ZRRuntimeUnits.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "video/ZRVideoUnits.h"

namespace {

constexpr LRESULT kNotMine = ICERR_CUSTOM;

std::mutex gRunnerLock;
TZRRunnerThread *gRunnerThread = nullptr;
bool gLibraryStarted = false;

LRESULT Result32(LRESULT AResult) {
  return static_cast<LRESULT>(static_cast<uint32_t>(AResult));
}

// The primary monitor of the screen, whose size bounds the decompressed picture: the real display's, or
// the screen's default monitor when no display answers.
void PrimaryScreenSize(int32_t &AWidth, int32_t &AHeight) {
  AWidth = DefaultScreenWidth;
  AHeight = DefaultScreenHeight;
  if (const std::optional<TMonitor> primary = Screen().PrimaryMonitor())
    if (primary->Width() > 0 && primary->Height() > 0) {
      AWidth = primary->Width();
      AHeight = primary->Height();
    }
}

int32_t RoundHalfEven(double AValue) {
  return static_cast<int32_t>(std::nearbyint(AValue));
}

// ---- Driver messages ----------------------------------------------------------------------------------------

// Ends a runner that did not become the library's: its start is undone when it ran (a start that failed half
// way leaves parts behind too), then the thread stops. Nothing is waited for that was never posted.
void DiscardRunner(TZRRunnerThread *ARunner, bool AInitRan) {
  if (AInitRan && ARunner->DoneCodec()) ARunner->WaitForSignal();
  ARunner->Free();
}

LRESULT LoadDriver() {
  std::lock_guard g(gRunnerLock);
  if (gRunnerThread) return 1;
  if (!gLibraryStarted) {
    DebugWrite("DRV_LOAD: the library could not start");
    return 0;
  }
  // A host unloads a driver whose DRV_LOAD answers 0 without sending DRV_FREE: a start that fails or raises
  // is undone here, and the load refused (an exception's answer would read as loaded).
  TZRRunnerThread *runner = nullptr;
  bool initRan = false;
  try {
    runner = TThread::Create<TZRRunnerThread>();
    if (runner->InitCodec()) {
      runner->WaitForSignal();
      initRan = true;
    }
    DebugWrite("OK");
  } catch (...) {
    LogCurrentException();
    if (runner) DiscardRunner(runner, initRan);
    return 0;
  }
  if (runner->InitResult() != 0) {
    DiscardRunner(runner, initRan);
    return 0;
  }
  gRunnerThread = runner;
  if (auto restart = CodecUI().Restart) restart();
  return 1;
}

LRESULT FreeDriver() {
  // The user interface's own thread quits (leaving any open menu or box) and is joined before the runner goes;
  // no UI job runs after this.
  if (auto shutdown = CodecUI().Shutdown) shutdown();
  std::lock_guard g(gRunnerLock);
  TZRRunnerThread *runner = gRunnerThread;
  if (!runner) return 1;
  bool posted;
  try {
    posted = runner->DoneCodec();
  } catch (...) {
    // The finish could not be posted (no memory for the message): the free is refused, and the driver stays
    // loaded as it was, with its user interface started again.
    if (auto restart = CodecUI().Restart) restart();
    throw;
  }
  // Let go only once the runner has its finish; a runner whose body has ended takes no post and sends no
  // signal. From here the driver is freed whatever fails, and the answer says so: a wait that cannot be made
  // goes on to the thread's end, which comes after its finish.
  gRunnerThread = nullptr;
  if (posted) {
    try {
      runner->WaitForSignal();
    } catch (...) {
      LogCurrentException();
    }
  }
  runner->Free();
  return 1;
}

LRESULT OpenCodecInstance(ICOPEN *AOpen) {
  if (AOpen->fccType != ICTYPE_VIDEO) return 0;
  TZRInstanceMgr *mgr = InstanceMgr();
  TZRCodecInstanceRef instance;
  // An open answers an instance's ID or 0: the chain's answer after an exception (-1) would read as an ID to
  // the host, so a failed creation is a refused open.
  try {
    if (mgr) instance = mgr->CreateInstance(AOpen->dwFlags);
  } catch (...) {
    LogCurrentException();
  }
  if (!instance) {
    AOpen->dwError = ICERR_MEMORY;
    return 0;
  }
  AOpen->dwError = ICERR_OK;
  return static_cast<LRESULT>(instance->ID());
}

void EndCompress(TZRCodecInstance *AInstance) {
  if (AInstance->CompressCount() > 0) AInstance->SetCompressCount(AInstance->CompressCount() - 1);
}

void EndDecompress(TZRCodecInstance *AInstance) {
  if (AInstance->DecompressCount() <= 0) return;
  // The session ends even when its render target cannot be released: the end message still answers 0,
  // and a close goes on to destroy the instance instead of leaving it in the registry.
  try {
    AInstance->DestroyRenderSurface();
  } catch (...) {
    LogCurrentException();
  }
  AInstance->SetDecompressCount(AInstance->DecompressCount() - 1);
}

void CloseCodecInstance(TZRCodecInstance *AInstance) {
  if (!AInstance) return;
  // Out of the registry first: a close whose request cannot reach the runner thread (no memory for it) is
  // refused with the instance as it was, sessions included. Once out, its sessions end on the caller's hold,
  // which keeps it alive until the message returns.
  if (TZRInstanceMgr *mgr = InstanceMgr()) mgr->DestroyInstance(AInstance);
  while (AInstance->CompressCount() > 0)
    EndCompress(AInstance);
  while (AInstance->DecompressCount() > 0)
    EndDecompress(AInstance);
}

void CopyName(WCHAR *ADest, size_t ACapacity, const std::string &AText, size_t AMaxChars) {
  const std::u16string text = Utf8ToUtf16(AText);
  const size_t n = std::min({text.size(), AMaxChars, ACapacity - 1});
  for (size_t i = 0; i < n; ++i)
    ADest[i] = text[i];
  ADest[n] = 0;
}

// ---- Decompress helpers -------------------------------------------------------------------------------------

bool IsCodecInput(const BITMAPINFOHEADER *AInput) {
  return AInput && AInput->biCompression == CodecFourCC;
}

bool IsRGB32Output(const BITMAPINFOHEADER *AOutput) {
  return AOutput && AOutput->biBitCount == 32 && AOutput->biCompression == BI_RGB;
}

// The size the input picture is decompressed at: its own, or fitted to the primary screen when it is larger.
void DecompressPictureSize(const BITMAPINFOHEADER &AInput, int32_t &AWidth, int32_t &AHeight) {
  int32_t screenWidth, screenHeight;
  PrimaryScreenSize(screenWidth, screenHeight);
  const int64_t absWidth = std::abs(static_cast<int64_t>(AInput.biWidth));
  const int64_t absHeight = std::abs(static_cast<int64_t>(AInput.biHeight));
  AWidth = static_cast<int32_t>(std::min<int64_t>(absWidth, INT32_MAX));
  AHeight = static_cast<int32_t>(std::min<int64_t>(absHeight, INT32_MAX));
  FitPictureToScreen(AWidth, AHeight, screenWidth, screenHeight, AWidth, AHeight);
}

LRESULT BeginDecompress(TZRCodecInstance *AInstance, const BITMAPINFOHEADER *AInput,
                        const BITMAPINFOHEADER *AOutput) {
  if (!IsCodecInput(AInput) || !IsRGB32Output(AOutput) || !AInstance) return ICERR_BADFORMAT;
  if (AInstance->DecompressCount() > 0) return ICERR_OK;
  try {
    // The Direct3D path needs the adapter's YUY2 off-screen surfaces; without them the session draws in
    // software.
    // The render target is made at the size the format request gives the output: a picture larger than the
    // screen never gets a target of its full size.
    if (VideoFeatures.YUY2Supported) {
      int32_t width, height;
      DecompressPictureSize(*AInput, width, height);
      AInstance->CreateRenderSurface(AOutput->biBitCount, width, height);
    } else
      AInstance->SetSWMode();
  } catch (...) {
    LogCurrentException();
    return ICERR_BADFORMAT;
  }
  AInstance->SetDecompressCount(1);
  return ICERR_OK;
}

LRESULT DecompressFrame(TZRCodecInstance *AInstance, const ICDECOMPRESS *ADecompress) {
  try {
    int32_t width, height;
    if (!ADecompress || !IsCodecInput(ADecompress->lpbiInput) || !IsRGB32Output(ADecompress->lpbiOutput) ||
        !AInstance || AInstance->DecompressCount() <= 0)
      return ICERR_DONTDRAW;
    // An output buffer too small for the picture its header names is left as it is.
    if (!DecompressOutputSize(*ADecompress->lpbiOutput, width, height)) return ICERR_DONTDRAW;
    return AInstance->DoDecompress(*ADecompress);
  } catch (...) {
    LogCurrentException();
    return ICERR_DONTDRAW;
  }
}

} // namespace

void SetFrameKeyForTesting(const TZRHash20 &AKey) { SetFrameKeyValue(AKey); }

// ---- Chain --------------------------------------------------------------------------------------------------

LRESULT CodecDriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2) {
  // A hold on the instance keeps it alive for this call even when another thread closes it meanwhile.
  TZRCodecInstanceRef instance;
  if (dwDriverId != 0 && dwDriverId != 1) {
    if (TZRInstanceMgr *mgr = InstanceMgr()) instance = mgr->GetInstanceByID(dwDriverId);
    if (!instance) return Result32(ICERR_CUSTOM);
  }
  LRESULT result;
  try {
    result = HandleDriverMessage(instance.Get(), uMsg, lParam1, lParam2);
    if (result == kNotMine) result = HandleInfoMessage(instance.Get(), uMsg, lParam1, lParam2);
    if (result == kNotMine) result = HandleCompressMessage(instance.Get(), uMsg, lParam1, lParam2);
    if (result == kNotMine) result = HandleDecompressMessage(instance.Get(), uMsg, lParam1, lParam2);
    if (result == kNotMine) result = HandleDrawMessage(instance.Get(), uMsg, lParam1, lParam2);
    if (result == kNotMine) result = ICERR_UNSUPPORTED;
  } catch (...) {
    DebugWrite("Exception In DriverProc");
    result = ICERR_UNSUPPORTED;
  }
  return Result32(result);
}

LRESULT HandleDriverMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM lParam1, LPARAM lParam2) {
  switch (AMsg) {
  case DRV_LOAD:
    return LoadDriver();
  case DRV_ENABLE:
  case DRV_DISABLE:
  case DRV_CONFIGURE:
  case DRV_INSTALL:
  case DRV_REMOVE:
    return 1;
  case DRV_QUERYCONFIGURE:
    return 0;
  case DRV_OPEN:
    if (!InstanceMgr()) return 0;
    // An open without an ICOPEN is an open for configuration; its driver ID is 1 and it has no instance.
    if (lParam2 == 0) return 1;
    return OpenCodecInstance(reinterpret_cast<ICOPEN *>(lParam2));
  case DRV_CLOSE:
    if (InstanceMgr()) CloseCodecInstance(AInstance);
    return 1;
  case DRV_FREE:
    return FreeDriver();
  default:
    return kNotMine;
  }
}

void FillCodecInfo(ICINFO &AInfo) {
  std::memset(&AInfo, 0, sizeof(AInfo));
  AInfo.dwSize = sizeof(ICINFO);
  AInfo.fccType = ICTYPE_VIDEO;
  AInfo.fccHandler = CodecFourCC;
  AInfo.dwFlags = VIDCF_TEMPORAL | VIDCF_COMPRESSFRAMES | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD;
  AInfo.dwVersion = 1;
  AInfo.dwVersionICM = ICVERSION;
  CopyName(AInfo.szName, std::size(AInfo.szName), SCodecDisplayName, 14);
  CopyName(AInfo.szDescription, std::size(AInfo.szDescription), SCodecDisplayName, 126);
  CopyName(AInfo.szDriver, std::size(AInfo.szDriver), SCodecDriverName, 126);
}

LRESULT HandleInfoMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM lParam1, LPARAM) {
  switch (AMsg) {
  case ICM_KORVANE_GETINSTANCEINDEX: {
    // A host that opened its instance through a framework learns the index its control exports take.
    TZRInstanceMgr *mgr = InstanceMgr();
    const int32_t index = AInstance && mgr ? mgr->IndexOf(AInstance) : -1;
    return index >= 0 ? index : ICERR_UNSUPPORTED;
  }
  case ICM_GETSTATE:
  case ICM_SETSTATE:
    return 0;
  case ICM_GETINFO:
    if (!lParam1) return 0;
    FillCodecInfo(*reinterpret_cast<ICINFO *>(lParam1));
    return sizeof(ICINFO);
  case ICM_CONFIGURE:
    return ICERR_UNSUPPORTED;
  case ICM_ABOUT:
    // lParam1 -1 asks whether there is an about box.
    if (lParam1 != -1) RequestCodecUI(TZRCodecUIRequest::ShowAbout);
    return ICERR_OK;
  case ICM_GETDEFAULTQUALITY:
  case ICM_GETQUALITY:
  case ICM_SETQUALITY:
  case ICM_GETDEFAULTKEYFRAMERATE:
    return ICERR_UNSUPPORTED;
  default:
    return kNotMine;
  }
}

// ---- Compress ---------------------------------------------------------------------------------------------

LRESULT QueryCompressFormat(const BITMAPINFOHEADER *AInput) {
  return IsCodecInput(AInput) ? ICERR_OK : ICERR_BADFORMAT;
}

int64_t GetCompressSize(const BITMAPINFOHEADER *AInput) {
  if (!AInput) return -1;
  // A header's sizes are any 32-bit values: a product past 64 bits answers the largest size, which every caller
  // refuses as it refuses any size past 32 bits.
  int64_t size = std::abs(static_cast<int64_t>(AInput->biWidth));
  for (const int64_t factor : {std::abs(static_cast<int64_t>(AInput->biHeight)),
                               static_cast<int64_t>(AInput->biBitCount / 8), int64_t(4)})
    if (__builtin_mul_overflow(size, factor, &size)) return std::numeric_limits<int64_t>::max();
  return size;
}

LRESULT GetCompressFormat(const BITMAPINFOHEADER *AInput, BITMAPINFOHEADER *AOutput) {
  if (!AOutput) return 44;
  const int64_t size = GetCompressSize(AInput);
  if (size < 0 || size > 0xFFFFFFFFll) return ICERR_BADFORMAT;
  std::memcpy(AOutput, AInput, sizeof(BITMAPINFOHEADER));
  AOutput->biBitCount = 32;
  AOutput->biCompression = CodecFourCC;
  AOutput->biSizeImage = static_cast<DWORD>(size);
  return ICERR_OK;
}

LRESULT ScrambleFramePayload(const ICCOMPRESS *ACompress) {
  if (!ACompress || !ACompress->lpbiInput || !ACompress->lpInput || !ACompress->lpbiOutput || !ACompress->lpOutput)
    return ICERR_BADPARAM;
  // The input holds the 8-byte head and the payload as its format's size tells; the output has the room
  // that the compressor asked the writer to provide for this format.
  const uint32_t available = ACompress->lpbiInput->biSizeImage;
  if (available < ZRCompressHeaderSize) return ICERR_BADSIZE;
  const auto *input = static_cast<const uint8_t *>(ACompress->lpInput);
  uint32_t n, flags;
  std::memcpy(&n, input, 4);
  std::memcpy(&flags, input + 4, 4);
  if (uint64_t(n) + ZRCompressHeaderSize > available) return ICERR_BADSIZE;
  if (int64_t(n) > GetCompressSize(ACompress->lpbiInput)) return ICERR_BADSIZE;
  std::memcpy(ACompress->lpOutput, input + ZRCompressHeaderSize, n);
  ScrambleSample(ACompress->lpOutput, n);
  ACompress->lpbiOutput->biBitCount = 32;
  ACompress->lpbiOutput->biSizeImage = n;
  ACompress->lpbiOutput->biCompression = CodecFourCC;
  if (ACompress->lpdwFlags) *ACompress->lpdwFlags = flags == ZRCompressKeyFrameFlag ? AVIIF_KEYFRAME : 0;
  if (ACompress->lpckid) *ACompress->lpckid = CodecChunkID;
  return ICERR_OK;
}

LRESULT HandleCompressMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM lParam1, LPARAM lParam2) {
  const auto *input = reinterpret_cast<const BITMAPINFOHEADER *>(lParam1);
  switch (AMsg) {
  case ICM_COMPRESS_GET_FORMAT:
    return GetCompressFormat(input, reinterpret_cast<BITMAPINFOHEADER *>(lParam2));
  case ICM_COMPRESS_GET_SIZE: {
    const int64_t size = GetCompressSize(input);
    return size < 0 || size > 0xFFFFFFFFll ? ICERR_BADFORMAT : static_cast<LRESULT>(size);
  }
  case ICM_COMPRESS_QUERY:
    return QueryCompressFormat(input);
  case ICM_COMPRESS_BEGIN:
    if (!AInstance) return ICERR_UNSUPPORTED;
    AInstance->SetCompressCount(1);
    return ICERR_OK;
  case ICM_COMPRESS:
    return ScrambleFramePayload(reinterpret_cast<const ICCOMPRESS *>(lParam1));
  case ICM_COMPRESS_END:
    if (!AInstance) return ICERR_UNSUPPORTED;
    EndCompress(AInstance);
    return ICERR_OK;
  case ICM_COMPRESS_FRAMES_INFO:
    return ICERR_UNSUPPORTED;
  default:
    return kNotMine;
  }
}

// ---- Decompress -------------------------------------------------------------------------------------------

void FitPictureToScreen(int32_t AWidth, int32_t AHeight, int32_t AScreenWidth, int32_t AScreenHeight,
                        int32_t &AOutWidth, int32_t &AOutHeight) {
  AOutWidth = AWidth;
  AOutHeight = AHeight;
  if (AWidth <= AScreenWidth && AHeight <= AScreenHeight) return;
  // The largest rectangle of the picture's aspect centred in the screen, computed as the display engine fits
  // rectangles (the two scale factors rounded to single precision, the products in double), so that the
  // codec and the engine agree on its size; then each side rounded down to a multiple of 32.
  const double bw = AScreenWidth, bh = AScreenHeight;
  const float sx = static_cast<float>(bw / AWidth);
  const float sy = static_cast<float>(bh / AHeight);
  const double s = sy > sx ? sx : sy;
  const int32_t left = RoundHalfEven((bw - AWidth * s) / 2);
  const int32_t top = RoundHalfEven((bh - AHeight * s) / 2);
  const int32_t right = left + RoundHalfEven(AWidth * s);
  const int32_t bottom = top + RoundHalfEven(AHeight * s);
  AOutWidth = (right - left) / 32 * 32;
  AOutHeight = (bottom - top) / 32 * 32;
}

LRESULT QueryDecompressFormat(const BITMAPINFOHEADER *AInput, const BITMAPINFOHEADER *AOutput) {
  if (!IsCodecInput(AInput) || AInput->biPlanes != 1) return ICERR_BADFORMAT;
  if (AOutput && (AOutput->biBitCount != 32 || AOutput->biPlanes != 1 || AOutput->biCompression != BI_RGB))
    return ICERR_BADFORMAT;
  return ICERR_OK;
}

LRESULT GetDecompressFormat(const BITMAPINFOHEADER *AInput, BITMAPINFOHEADER *AOutput) {
  if (!AOutput) return sizeof(BITMAPINFOHEADER);
  if (!AInput) return ICERR_BADFORMAT;
  // The output is always 32 bits per pixel; a picture larger than the screen is shown at the screen's size.
  // The caller's input header stays as it is: it is the stream's own format, which the host hands again to
  // the query, the begin and every decompress call and may keep for itself or offer to another driver, so a
  // size written into it would describe the stream wrongly. The codec needs no such change either: the fitted
  // size reaches it through the output header of those calls (the render target follows the output size), and
  // each frame's picture size comes from its sample.
  int32_t width, height;
  DecompressPictureSize(*AInput, width, height);
  const int64_t size = int64_t(width) * height * 4;
  if (size > 0xFFFFFFFFll) return ICERR_BADFORMAT;
  BITMAPINFOHEADER out{};
  out.biSize = sizeof(BITMAPINFOHEADER);
  out.biWidth = width;
  out.biHeight = AInput->biHeight < 0 ? -height : height;
  out.biPlanes = 1;
  out.biBitCount = 32;
  out.biCompression = BI_RGB;
  out.biSizeImage = static_cast<DWORD>(size);
  *AOutput = out;
  return ICERR_OK;
}

LRESULT HandleDecompressMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM lParam1, LPARAM lParam2) {
  const auto *input = reinterpret_cast<const BITMAPINFOHEADER *>(lParam1);
  switch (AMsg) {
  case ICM_DECOMPRESS_GET_FORMAT:
    return GetDecompressFormat(input, reinterpret_cast<BITMAPINFOHEADER *>(lParam2));
  case ICM_DECOMPRESS_QUERY:
    return QueryDecompressFormat(input, reinterpret_cast<const BITMAPINFOHEADER *>(lParam2));
  case ICM_DECOMPRESS_BEGIN:
    return BeginDecompress(AInstance, input, reinterpret_cast<const BITMAPINFOHEADER *>(lParam2));
  case ICM_DECOMPRESS:
    return DecompressFrame(AInstance, reinterpret_cast<const ICDECOMPRESS *>(lParam1));
  case ICM_DECOMPRESS_END:
    if (AInstance) EndDecompress(AInstance);
    return ICERR_OK;
  case ICM_KORVANE_SEGMENT:
    if (!AInstance || !AInstance->IsDecompressMode()) return ICERR_UNSUPPORTED;
    AInstance->StreamSegment(lParam1);
    return ICERR_OK;
  case ICM_DECOMPRESS_SET_PALETTE:
  case ICM_DECOMPRESS_GET_PALETTE:
    return ICERR_UNSUPPORTED;
  default:
    return kNotMine;
  }
}

LRESULT HandleDrawMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM, LPARAM) {
  switch (AMsg) {
  case ICM_DRAW_START:
    if (AInstance) AInstance->SetCanDraw(true);
    return ICERR_UNSUPPORTED;
  case ICM_DRAW_STOP:
    if (AInstance) AInstance->SetCanDraw(false);
    return ICERR_UNSUPPORTED;
  case ICM_DRAW_BEGIN:
  case ICM_DRAW_GET_PALETTE:
  case ICM_DRAW_END:
  case ICM_DRAW_QUERY:
  case ICM_DRAW_GETTIME:
  case ICM_DRAW:
  case ICM_DRAW_WINDOW:
  case ICM_DRAW_SETTIME:
  case ICM_DRAW_REALIZE:
  case ICM_DRAW_FLUSH:
  case ICM_DRAW_RENDERBUFFER:
  case ICM_DRAW_START_PLAY:
  case ICM_DRAW_STOP_PLAY:
  case ICM_GETBUFFERSWANTED:
  case ICM_DRAW_SUGGESTFORMAT:
  case ICM_DRAW_CHANGEPALETTE:
  case ICM_DECOMPRESSEX_BEGIN:
  case ICM_DECOMPRESSEX_QUERY:
  case ICM_DECOMPRESSEX:
  case ICM_DECOMPRESSEX_END:
  case ICM_SET_STATUS_PROC:
    return ICERR_UNSUPPORTED;
  default:
    return kNotMine;
  }
}

// ---- Library units ----------------------------------------------------------------------------------------

void CodecLibraryStart(const TZRCodecUI &AUI) {
  try {
    InitializeRuntimeUnits(); // from the time zone to the thread pool and the loading thread named "Main"
    RegisterVideoUnits();     // from the ffmpeg registration to the decoder kinds and the GPU support
    RegisterDisplayUnits(); // what the display engine's units do for every device
    RegisterAnalyticsUnits(); // the info classes of every metadata class name and the video frame's hook
    SetCodecUI(AUI);          // the user interface: menus, tray icons, the about box
    if (AUI.Register) AUI.Register(); // the dialogs the analytics reach through hooks
    InitCodecFourCC();
    InitCodecUnit();
    InitFrameKey();
    gLibraryStarted = true;
  } catch (...) {
    // Reported at DRV_LOAD, which then answers 0: a host shows the codec as not installed. What started is
    // undone, so that a later start begins afresh.
    LogCurrentException();
    try {
      CodecLibraryFinish();
    } catch (...) {
      LogCurrentException();
    }
    gLibraryStarted = false;
  }
}

void CodecLibraryFinish() {
  gLibraryStarted = false;
  DoneFrameKey();
  DoneCodecFourCC();
  if (const TZRCodecUI &ui = CodecUI(); ui.Unregister) ui.Unregister();
  SetCodecUI({});
  UnregisterAnalyticsUnits();
  UnregisterDisplayUnits(); // the display engine's process-wide link and branding store
  UnregisterVideoUnits();
  FinalizeRuntimeUnits();
}

bool CodecLibraryStarted() { return gLibraryStarted; }
