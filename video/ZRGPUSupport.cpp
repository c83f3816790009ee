/*
 * Decides whether video is decoded on the graphics card and brings hardware pictures to the
 * display. SetupDecoder gets the adapter's device through a callback registered by the display
 * engine and attaches it to a codec context; ffmpeg then calls GetHWFormat, which prepares
 * surfaces with CreateHWSurfaces or falls back to software. A decoded hardware picture goes from
 * DecodePacket through TransferFrame to CopyFrameToHWSurface, which puts it on a Direct3D 9
 * surface. The policy flags are loaded and stored atomically, while the log and the driver version
 * have a lock each. Init has to run first, because Log drops messages while there is no list.
 */
#include "video/ZRGPUSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"
#include "video/AVCodec54.h"
#include "video/ZRWMIAccess.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/hwcontext.h>
#include <libswscale/swscale.h>
}

namespace {

std::mutex gLogLock;
std::vector<std::string> *gLog = nullptr;
std::mutex gVersionLock;
std::string gDriverVersion;

constexpr double MSecsPerDay = 86400000.0;
// A year of the driver-date rule: 365.25 days in milliseconds.
constexpr int64_t MSecsPerYear = 31557600000;

// Unknown dates (0, or a value that names no time), dates in the future and dates at most two whole years (of
// 365.25 days) back are acceptable. The span is compared as a floating-point count of milliseconds: a date
// however far back stays far back, where a whole-number count would overflow and wrap into the recent past.
bool DriverDateAcceptable(TDateTime ADate, TDateTime ANow) {
  // NaN needs its own test: it compares false with everything, so the last line would refuse it.
  // The limit below is 3 x 365.25 = 1095.75 days, so a driver 1095 days old passes and one 1096
  // days old does not.
  if (ADate == 0 || std::isnan(ADate) || ADate > ANow) return true;
  // At most two whole years: fewer than three years' worth of whole milliseconds.
  return std::trunc((ANow - ADate) * MSecsPerDay) < 3.0 * double(MSecsPerYear);
}

// "yyyy-mm-dd hh:nn:ss" of a local date-time.
std::string DateTimeToText(TDateTime AValue) {
  // Years are counted from 1 March, which puts the leap day last and spares a special case; an era
  // is 400 years or 146097 days. For 45292.5, z is 739191, era 5, doe 8706, yoe 23, doy 306 and mp
  // 10. That makes day 1, month 1 and year 23 + 2000 + 1, printed as 2024-01-01 12:00:00.
  const double whole = std::floor(AValue);
  int64_t z = int64_t(whole) - 25569 + 719468; // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  int64_t secs = std::llround((AValue - whole) * 86400.0);
  // Rounding reaches 86400 in the last half second of a day; the clamp prints 23:59:59 instead of
  // an hour 24.
  if (secs >= 86400) secs = 86399;
  char text[96];
  snprintf(text, sizeof(text), "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)y, (long long)m, (long long)d,
           (long long)(secs / 3600), (long long)(secs / 60 % 60), (long long)(secs % 60));
  return text;
}

// Free callback of the buffer made in CopyFrameToHWSurface. It runs when the last reference to
// that buffer goes, and gives back the one surface reference the buffer holds.
void ReleaseSurface(void *AOpaque, uint8_t *) noexcept {
  static_cast<IDirect3DSurface9 *>(AOpaque)->Release();
}

} // namespace

// ---- The display engine's side ------------------------------------------------------------------------------

namespace {
// Set once at start-up by the display engine; read by every decoding thread.
std::atomic<TZRPixelFormat (*)()> gDisplayImageFormat{nullptr};
std::atomic<TZRPixelFormat (*)()> gDisplayHWImageFormat{nullptr};
std::atomic<ZRPtr<IInterface> (*)(int32_t)> gDisplayDecoderDevice{nullptr};

// Without a registered callback the answer is zrpfNone, which makes both CanUseDecoder and
// IsGPUPresent say no.
TZRPixelFormat DisplayHWImageFormat() {
  auto format = gDisplayHWImageFormat.load(std::memory_order_acquire);
  return format ? format() : zrpfNone;
}
} // namespace

// Release order here pairs with the acquire loads, so a thread that sees a callback also sees what
// was set up before it. The three are stored one after another and not as a unit, so the call
// belongs before decoding starts.
void SetGPUDisplaySide(const TZRGPUDisplaySide &ASide) {
  gDisplayImageFormat.store(ASide.ImageFormat, std::memory_order_release);
  gDisplayHWImageFormat.store(ASide.HWImageFormat, std::memory_order_release);
  gDisplayDecoderDevice.store(ASide.DecoderDeviceOfAdapter, std::memory_order_release);
}

TZRPixelFormat SoftwareImageFormat() {
  // The features check leaves one of these three; anything else means it found no usable adapter or has not
  // run.
  auto imageFormat = gDisplayImageFormat.load(std::memory_order_acquire);
  const TZRPixelFormat format = imageFormat ? imageFormat() : zrpfNone;
  return format == zrpfYV12 || format == zrpfYUY2 || format == zrpfBGRX ? format : zrpfYV12;
}

ZRPtr<IZRGPUDecoderDevice> GPUDecoderDeviceOfAdapter(int32_t AAdapter) {
  ZRPtr<IInterface> device;
  try {
    auto deviceOf = gDisplayDecoderDevice.load(std::memory_order_acquire);
    if (deviceOf == nullptr) return nullptr;
    device = deviceOf(AAdapter);
  } catch (const std::exception &) {
    // No engine, or no device for the adapter.
    return nullptr;
  }
  // An object that lacks the decoder interface casts to null, so callers handle it just like a
  // missing device.
  return ZRPtr<IZRGPUDecoderDevice>(dynamic_cast<IZRGPUDecoderDevice *>(device.Get()));
}

// ---- Hardware frames ---------------------------------------------------------------------------------------

bool CopyFrameToHWSurface(IDirect3DDevice9 *ADevice, const AVFrame *ASoftware, AVFrame *AOut) {
  // AOut is left untouched until the new surface is filled and owned by a buffer, so a false
  // return leaves its old picture in place.
  if (ADevice == nullptr || ASoftware == nullptr || AOut == nullptr || ASoftware->width <= 0 ||
      ASoftware->height <= 0 || ASoftware->data[0] == nullptr)
    return false;
  const int w = ASoftware->width, h = ASoftware->height;
  // NV12 planes of the picture: the decoded ones, or a conversion when ffmpeg gave another layout.
  AVFrame *nv12 = nullptr;
  const AVFrame *source = ASoftware;
  if (ASoftware->format != AV_PIX_FMT_NV12) {
    nv12 = AllocFrame(w, h, AV_PIX_FMT_NV12);
    if (nv12 == nullptr) return false;
    SwsContext *sws = sws_getContext(w, h, AVPixelFormat(ASoftware->format), w, h, AV_PIX_FMT_NV12, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    // A context that could not be made counts as zero converted rows, so both failures leave by
    // the same exit. sws_freeContext accepts null.
    const int rows = sws != nullptr ? sws_scale(sws, ASoftware->data, ASoftware->linesize, 0, h, nv12->data,
                                                nv12->linesize)
                                    : 0;
    sws_freeContext(sws);
    if (rows <= 0) {
      av_frame_free(&nv12);
      return false;
    }
    source = nv12;
  }
  bool ok = false;
  IDirect3DSurface9 *surface = nullptr;
  if (SUCCEEDED(ADevice->CreateOffscreenPlainSurface(UINT(w), UINT(h), D3DFMT_NV12, D3DPOOL_DEFAULT, &surface,
                                                    nullptr)) &&
      surface != nullptr) {
    // The surface has its own row pitch, usually unlike the frame's linesize, so the planes are
    // copied row by row and not in one block.
    D3DLOCKED_RECT rect{};
    if (SUCCEEDED(surface->LockRect(&rect, nullptr, 0))) {
      auto *bits = static_cast<uint8_t *>(rect.pBits);
      // The colour rows follow the surface's rows.
      for (int r = 0; r < h; ++r)
        memcpy(bits + ptrdiff_t(r) * rect.Pitch, source->data[0] + ptrdiff_t(r) * source->linesize[0], size_t(w));
      // With 1080 rows and a pitch of 2048 the colour plane starts at byte 2211840. It has half
      // the rows, each made of U and V byte pairs, and odd sizes round up: a 5 x 3 picture has 2
      // colour rows of 6 bytes.
      uint8_t *uv = bits + ptrdiff_t(h) * rect.Pitch;
      for (int r = 0; r < (h + 1) / 2; ++r)
        memcpy(uv + ptrdiff_t(r) * rect.Pitch, source->data[1] + ptrdiff_t(r) * source->linesize[1],
               size_t((w + 1) / 2 * 2));
      surface->UnlockRect();
      // The buffer carries no bytes of its own; it exists to tie the surface's lifetime to
      // ffmpeg's reference counting, so copies of the frame share the surface and the last one
      // releases it.
      AVBufferRef *holder = av_buffer_create(nullptr, 0, &ReleaseSurface, surface, 0);
      if (holder != nullptr) {
        // The old content goes first, and the flags are read from ASoftware after that, so AOut
        // and ASoftware must be different frames.
        av_frame_unref(AOut);
        AOut->format = AV_PIX_FMT_DXVA2_VLD;
        AOut->width = w;
        AOut->height = h;
        AOut->buf[0] = holder;
        // By ffmpeg's convention a DXVA2 frame carries its surface pointer in data[3].
        AOut->data[3] = reinterpret_cast<uint8_t *>(surface);
        AOut->interlaced_frame = ASoftware->interlaced_frame;
        AOut->top_field_first = ASoftware->top_field_first;
        AOut->key_frame = ASoftware->key_frame;
        AOut->pict_type = ASoftware->pict_type;
        surface = nullptr; // the buffer holds the reference now
        ok = true;
      }
    }
    // Still set only when locking the surface or making the buffer failed; the reference from its
    // creation is then dropped here.
    if (surface != nullptr) surface->Release();
  }
  av_frame_free(&nv12);
  return ok;
}

// ---- Devices -----------------------------------------------------------------------------------------------

bool TZRGPUDecoderDevice::IsFormatSupported(TZRVideoFormat AVideoFormat, TZRPixelFormat APixelFormat) {
  // ReleaseDevice does not clear this list. A released device refuses NV12 because its
  // FPixelFormat has gone back to zrpfNone.
  if (std::find(FSupportedFormats.begin(), FSupportedFormats.end(), AVideoFormat) == FSupportedFormats.end())
    return false;
  return APixelFormat == FPixelFormat;
}

// Decodes with the global function of the same name, then moves a picture that lies in hardware
// memory onto a display surface. A DXVA2 picture already is such a surface and passes through
// unchanged.
int32_t TZRGPUDecoderDevice::DecodePacket(AVCodecContext *ACodecCtx, AVFrame *AFrame, int32_t &AGotPicture,
                                          const void *AData, int32_t ASize) {
  const int32_t status = ::DecodePacket(ACodecCtx, AFrame, AGotPicture, AData, ASize);
  if (status < 0 || AGotPicture < 1) return status;
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(AFrame->format));
  // A software picture (ffmpeg fell back by itself) goes to the caller as it is.
  if (desc == nullptr || !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || AFrame->format == AV_PIX_FMT_DXVA2_VLD)
    return status;
  // A failed transfer is reported as an error without a picture, so the caller never receives a
  // frame in a hardware layout the display side cannot take.
  if (!TransferFrame(AFrame)) {
    av_frame_unref(AFrame);
    AGotPicture = 0;
    return AVERROR(EIO);
  }
  return status;
}

// Type and format are reset first, and the subclass drops its objects while the ffmpeg device is
// still referenced. av_buffer_unref then sets FDevice to null, so a second call finds nothing left
// to release.
void TZRGPUDecoderDevice::ReleaseDevice() {
  FDeviceType = AV_HWDEVICE_TYPE_NONE;
  FPixelFormat = zrpfNone;
  if (FDevice != nullptr) {
    ReleaseDeviceObjects(FDevice);
    av_buffer_unref(&FDevice);
  }
}

// ReleaseDeviceObjects is not called here: the subclass part is already destroyed when a base
// destructor runs, and its members have released themselves.
TZRGPUDecoderDevice::~TZRGPUDecoderDevice() {
  if (FDevice != nullptr) av_buffer_unref(&FDevice);
}

// Failure is not returned but shows in the fields staying unset, which the caller tests with
// IsValid. The adapter number and the IDirect3D9 object play no part; the null device name leaves
// the choice of the VAAPI device to ffmpeg.
void TZRVAAPIDecoderDevice::CreateDevice(int32_t, IDirect3D9 *, IDirect3DDevice9 *AD3D9Device) {
  TZRGPUSupport::Log("av_hwdevice_ctx_create...");
  AVBufferRef *device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0 || device == nullptr) {
    TZRGPUSupport::Log("av_hwdevice_ctx_create fail.");
    return;
  }
  TZRGPUSupport::Log("av_hwdevice_ctx_create ok.");
  if (AD3D9Device == nullptr) {
    // Without the display device the pictures would have no surface to go to.
    av_buffer_unref(&device);
    return;
  }
  FD3D9Device = AD3D9Device;
  // Takes over the reference that av_hwdevice_ctx_create returned; ReleaseDevice or the destructor
  // gives it back.
  FDevice = device;
  FDeviceType = AV_HWDEVICE_TYPE_VAAPI;
  FPixelFormat = zrpfNV12;
  FSupportedFormats = {vfZRLibH264, vfH264, vfHEVC};
}

void TZRVAAPIDecoderDevice::ReleaseDeviceObjects(AVBufferRef *) { FD3D9Device = nullptr; }

// Takes the long way round through system memory: the picture is downloaded into a temporary
// frame, then written to a Direct3D surface that replaces the content of AFrame.
bool TZRVAAPIDecoderDevice::TransferFrame(AVFrame *AFrame) {
  if (!FD3D9Device) return false;
  AVFrame *software = av_frame_alloc();
  if (software == nullptr) return false;
  bool ok = av_hwframe_transfer_data(software, AFrame, 0) >= 0;
  if (ok) {
    // The download brings only the pixels. Field order, key flag and picture type must be copied
    // before the next call, which empties AFrame and reads them from the temporary frame.
    av_frame_copy_props(software, AFrame);
    ok = CopyFrameToHWSurface(FD3D9Device.Get(), software, AFrame);
  }
  av_frame_free(&software);
  return ok;
}

ZRPtr<IZRGPUDecoderDevice> CreateGPUDecoderDevice(AVHWDeviceType ADeviceType, int32_t ADirectXAdapter,
                                                  IDirect3D9 *AD3D9, IDirect3DDevice9 *AD3D9Device) {
  // Either flag is enough to go on. After a failure has cleared GPUUsable, a later call therefore
  // tries again only while Enabled is set.
  if (!TZRGPUSupport::Enabled.load() && !TZRGPUSupport::GPUUsable.load()) return nullptr;
  if (ADeviceType != AV_HWDEVICE_TYPE_DXVA2 && ADeviceType != AV_HWDEVICE_TYPE_VAAPI) return nullptr;
  // A DXVA2 request is served by the VAAPI class as well, so the device that comes back has the
  // type VAAPI and not the one asked for.
  TZRVAAPIDecoderDevice *device = new TZRVAAPIDecoderDevice();
  ZRPtr<IZRGPUDecoderDevice> result(static_cast<IZRGPUDecoderDevice *>(device));
  device->CreateDevice(ADirectXAdapter, AD3D9, AD3D9Device);
  if (!result->IsValid()) {
    // From here on CanUseDecoder answers no, until Init sets the flag again.
    TZRGPUSupport::GPUUsable.store(false);
    return nullptr;
  }
  return result;
}

// ---- Policy ------------------------------------------------------------------------------------------------

std::string TZRGPUSupport::DriverVersion() {
  std::lock_guard<std::mutex> g(gVersionLock);
  return gDriverVersion;
}

void TZRGPUSupport::SetDriverVersion(const std::string &AValue) {
  std::lock_guard<std::mutex> g(gVersionLock);
  gDriverVersion = AValue;
}

// GPUUsable starts out true and is cleared by the first device that cannot be created. The zero
// DriverDate makes GPUDriverUpToDate look the driver up anew.
void TZRGPUSupport::Init(bool AEnabled) {
  {
    std::lock_guard<std::mutex> g(gLogLock);
    if (gLog == nullptr) gLog = new std::vector<std::string>();
    gLog->clear();
  }
  Enabled.store(AEnabled);
  GPUPresent.store(false);
  UseGPU.store(false);
  GPUUsable.store(true);
  DriverDate.store(0);
  SetDriverVersion("");
}

void TZRGPUSupport::Done() {
  // Deleting under the lock keeps a thread that logs late from touching a freed list; once the
  // pointer is null, Log drops its message and GetLog returns an empty list.
  std::lock_guard<std::mutex> g(gLogLock);
  delete gLog;
  gLog = nullptr;
}

// Unset, empty and "0" leave hardware decoding on. Every other value switches it off, even
// "false".
bool HardwareDecodingSwitchedOff() {
  const char *off = std::getenv("KORVANE_NO_HW_DECODE");
  return off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0;
}

ZRPtr<IInterface> DisplayDecoderDevice(int32_t AAdapter, IDirect3D9 *AD3D9, IDirect3DDevice9 *ADevice) {
  // Leaving before the creation attempt also leaves GPUUsable as it was, since a switched-off
  // decoder is no device failure.
  if (HardwareDecodingSwitchedOff()) return nullptr;
  ZRPtr<IZRGPUDecoderDevice> device = CreateGPUDecoderDevice(AV_HWDEVICE_TYPE_DXVA2, AAdapter, AD3D9, ADevice);
  return ZRPtr<IInterface>(static_cast<IInterface *>(device.Get()));
}

// Only reads the policy and creates nothing, so SetupDecoder can still end up in software after a
// yes.
bool TZRGPUSupport::CanUseDecoder(TZRPixelFormat APixelFormat) {
  return GPUPresent.load() && (Enabled.load() || UseGPU.load()) && APixelFormat == zrpfNV12 &&
         DisplayHWImageFormat() == zrpfNV12 && GPUUsable.load();
}

// APixelFormat goes in as the wanted format and is overwritten with the software format when no
// device fits. ffmpeg consults get_format while decoding, so the context has to be set up before
// its codec is opened.
AVHWDeviceType TZRGPUSupport::SetupDecoder(int32_t ADirectXAdapter, TZRVideoFormat AVideoFormat,
                                           TZRPixelFormat &APixelFormat, AVCodecContext *ACodecCtx,
                                           ZRPtr<IZRGPUDecoderDevice> *ADevice) {
  AVHWDeviceType result = AV_HWDEVICE_TYPE_NONE;
  ZRPtr<IZRGPUDecoderDevice> device = GPUDecoderDeviceOfAdapter(ADirectXAdapter);
  if (device && ACodecCtx != nullptr && device->IsFormatSupported(AVideoFormat, APixelFormat)) {
    ACodecCtx->get_format = &TZRGPUSupport::GetHWFormat;
    // A device left from an earlier setup is released before the field is overwritten. The context
    // gets a reference of its own, which ffmpeg frees along with the context.
    av_buffer_unref(&ACodecCtx->hw_device_ctx);
    if (AVBufferRef *ref = device->GetDevice()) ACodecCtx->hw_device_ctx = av_buffer_ref(ref);
    result = device->GetDeviceType();
  }
  if (result == AV_HWDEVICE_TYPE_NONE) {
    APixelFormat = SoftwareImageFormat();
    device = nullptr;
  }
  if (ADevice != nullptr) *ADevice = device;
  return result;
}

std::vector<AVPixelFormat> TZRGPUSupport::GetPixelFormatsByType(AVHWDeviceType ADeviceType) {
  switch (ADeviceType) {
  case AV_HWDEVICE_TYPE_CUDA: return {AV_PIX_FMT_CUDA};
  case AV_HWDEVICE_TYPE_DXVA2: return {AV_PIX_FMT_DXVA2_VLD};
  case AV_HWDEVICE_TYPE_QSV: return {AV_PIX_FMT_QSV};
  case AV_HWDEVICE_TYPE_VAAPI: return {AV_PIX_FMT_VAAPI};
  // An empty list sends GetHWFormat straight to its software fallback.
  default: return {};
  }
}

bool TZRGPUSupport::CreateHWSurfaces(AVCodecContext *ACodecCtx, AVPixelFormat AFormat) noexcept {
  // No surfaces for a picture larger than its frame announces: the decoder's software allocator refuses it
  // as well, and the frame fails.
  const TZRPictureLimit *limit = PictureLimitOf(ACodecCtx);
  // Coded and visible size can differ: an H.264 picture of 1080 rows is coded with 1088. The
  // larger of the two is what has to fit the limit.
  if (limit != nullptr && !limit->Admits(std::max(ACodecCtx->coded_width, ACodecCtx->width),
                                         std::max(ACodecCtx->coded_height, ACodecCtx->height))) {
    Log("CreateHWSurfaces: picture larger than its frame.");
    return false;
  }
  bool ok = false;
  try {
    const int ret =
        avcodec_get_hw_frames_parameters(ACodecCtx, ACodecCtx->hw_device_ctx, AFormat, &ACodecCtx->hw_frames_ctx);
    if (ret < 0 || ACodecCtx->hw_frames_ctx == nullptr) {
      Log("avcodec_get_hw_frames_parameters fail.");
    } else {
      // Until av_hwframe_ctx_init runs, the frames context is just a set of parameters, so size
      // and pool have to be adjusted between the two calls.
      auto *frames = reinterpret_cast<AVHWFramesContext *>(ACodecCtx->hw_frames_ctx->data);
      frames->width = ACodecCtx->width;
      frames->height = ACodecCtx->height;
      // Enough surfaces for the decoder's references while the display still holds some pictures.
      if (frames->initial_pool_size < 32) frames->initial_pool_size = 32;
      if (av_hwframe_ctx_init(ACodecCtx->hw_frames_ctx) < 0)
        Log("av_hwframe_ctx_init fail.");
      else
        ok = true;
    }
  } catch (const std::exception &e) {
    Log("CreateHWSurfaces exception: ", e.what());
  } catch (...) {
    Log("CreateHWSurfaces exception.");
  }
  // A half-prepared frames context must not stay behind, as the next format tried or the software
  // decoder would find it on the codec context.
  if (!ok) av_buffer_unref(&ACodecCtx->hw_frames_ctx);
  return ok;
}

AVPixelFormat TZRGPUSupport::GetHWFormat(AVCodecContext *ACodecCtx, const AVPixelFormat *AFormats) noexcept {
  // ffmpeg calls this back: nothing may raise through its C code. Without a context or a list there is
  // nothing to choose from.
  if (ACodecCtx == nullptr || AFormats == nullptr) return AV_PIX_FMT_NONE;
  try {
    // The offered formats are tried in ffmpeg's order, and the first one that suits the device and
    // gets its surfaces wins.
    if (ACodecCtx->hw_device_ctx != nullptr) {
      const auto *device = reinterpret_cast<const AVHWDeviceContext *>(ACodecCtx->hw_device_ctx->data);
      const std::vector<AVPixelFormat> wanted = GetPixelFormatsByType(device->type);
      if (!wanted.empty())
        for (const AVPixelFormat *p = AFormats; *p != AV_PIX_FMT_NONE; ++p)
          if (std::find(wanted.begin(), wanted.end(), *p) != wanted.end() && CreateHWSurfaces(ACodecCtx, *p))
            return *p;
    }
  } catch (const std::exception &e) {
    Log("GetFormat exception: ", e.what());
  } catch (...) {
    Log("GetFormat exception.");
  }
  Log("GetFormat: no format found, fallback to sw decode");
  // With the device still attached, avcodec_default_get_format could choose the hardware format
  // that has just failed. Dropping it also keeps later format choices on this context in software
  // until a device is attached again.
  av_buffer_unref(&ACodecCtx->hw_device_ctx);
  return avcodec_default_get_format(ACodecCtx, AFormats);
}

// Covers the three formats that a VAAPI device lists as supported, at full size (scale 1); any
// other format gives null.
ZRPtr<IZRVideoDecoder> TZRGPUSupport::CreateDecoder(TZRVideoFormat AVideoFormat, TZRPixelFormat APixelFormat) {
  if (AVideoFormat == vfZRLibH264 || AVideoFormat == vfH264) return CreateVideoDecoder(dkH264, APixelFormat, 1);
  if (AVideoFormat == vfHEVC) return CreateVideoDecoder(dkHEVC, APixelFormat, 1);
  return nullptr;
}

bool TZRGPUSupport::IsGPUPresent() {
  // The cheap format test comes first, so the driver lookup is skipped when the display cannot
  // show NV12.
  return DisplayHWImageFormat() == zrpfNV12 && GPUDriverUpToDate();
}

// Runs for each video controller the query returns and takes the date of the one whose driver
// version equals the stored version, ignoring case. If several match, the last one's date stays.
void TZRGPUSupport::EnumVideoControllers(const TWMIObject &AItem) {
  try {
    const OleVariant version = AItem.Get("DriverVersion");
    const std::string mine = DriverVersion();
    if (version.Kind != OleVariant::vkText || version.Text.size() != mine.size()) return;
    for (size_t i = 0; i < mine.size(); ++i)
      if (tolower(static_cast<unsigned char>(version.Text[i])) != tolower(static_cast<unsigned char>(mine[i])))
        return;
    DriverDate.store(TZRWMIAccess::VarDateTimeNull(AItem.Get("DriverDate")));
  } catch (...) {
    LogCurrentException();
  }
}

bool TZRGPUSupport::GPUDriverUpToDate() {
  // Zero means not known yet. A date that is found is kept until Init, while a failed lookup is
  // repeated on the next call.
  if (DriverDate.load() == 0) {
    std::string description;
    if (IDirect3D9 *d3d = Direct3DCreate9(0x80000020u)) {
      D3DADAPTER_IDENTIFIER9 id{};
      if (SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &id))) {
        // The length is bounded by the array, so a description that fills it without a closing
        // zero is not read past its end.
        description.assign(id.Description, strnlen(id.Description, sizeof(id.Description)));
        // The version is four 16-bit numbers packed into 64 bits: high 0x001F0000 and low
        // 0x000F1432 give "31.0.15.5170". It has to be stored before the query, because
        // EnumVideoControllers compares against it.
        const uint32_t high = uint32_t(uint64_t(id.DriverVersion.QuadPart) >> 32);
        const uint32_t low = uint32_t(uint64_t(id.DriverVersion.QuadPart));
        SetDriverVersion(Format("%d.%d.%d.%d", int32_t(high >> 16), int32_t(high & 0xFFFF), int32_t(low >> 16),
                                int32_t(low & 0xFFFF)));
        TZRWMIAccess::Select([](const TWMIObject &AItem) { EnumVideoControllers(AItem); }, nsCmi,
                             "SELECT * FROM Win32_VideoController");
      }
      d3d->Release();
    }
    const TDateTime date = DriverDate.load();
    if (date == 0) {
      DebugWrite(Format("[GPU] Cannot detected video driver date for %s / %s", description, DriverVersion()));
    } else {
      DebugWrite(Format("[GPU] Detected video driver date: %s (for %s / %s)", DateTimeToText(date), description,
                        DriverVersion()));
      const TDateTime now = UTCTimeToLocalDateTime(UTCNow());
      DebugWrite(DriverDateAcceptable(date, now) ? "[GPU] This driver date is acceptable."
                                                 : "[GPU] This driver date not is acceptable. Its older than 3 years.");
    }
  }
  // A date still at zero counts as acceptable, so a driver whose date cannot be found does not
  // rule out the graphics card.
  return DriverDateAcceptable(DriverDate.load(), UTCTimeToLocalDateTime(UTCNow()));
}

ZRPtr<IZRData> TZRGPUSupport::SaveToZRData() {
  ZRPtr<IZRData> data = NewZRData();
  // Only the user's switch is saved; the other flags are found out again in each run.
  data->WriteBoolean("Enabled", Enabled.load());
  return data;
}

void TZRGPUSupport::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  // Missing data or a missing item switches hardware decoding off.
  Enabled.store(AData ? AData->ReadBoolean("Enabled", false) : false);
}

// Called from noexcept code that ffmpeg calls back, so even a failed allocation is swallowed and
// the message lost. The line is put together before the lock is taken, to hold it briefly.
void TZRGPUSupport::Log(std::string_view AMessage, std::string_view ADetail) noexcept {
  try {
    std::string line(AMessage);
    line += ADetail;
    std::lock_guard<std::mutex> g(gLogLock);
    if (gLog != nullptr) gLog->push_back(std::move(line));
  } catch (...) {
  }
}

std::vector<std::string> TZRGPUSupport::GetLog() {
  std::lock_guard<std::mutex> g(gLogLock);
  // Returns a copy made under the lock, so the caller can go through it while other threads keep
  // logging.
  return gLog != nullptr ? *gLog : std::vector<std::string>{};
}
