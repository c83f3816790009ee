// Hardware decoding: the policy that says whether a decoder may use the GPU, the attachment of a hardware
// device to a decoder's codec context, the choice of the hardware pixel format when ffmpeg asks for one,
// and a log of what happened.
//
// On this platform hardware decoding goes through ffmpeg's VAAPI device where one exists. A decoded VAAPI
// picture is copied into an NV12 surface of the display engine's Direct3D 9 device, so a hardware picture is
// the same thing everywhere in the system: an ffmpeg frame of AV_PIX_FMT_DXVA2_VLD whose fourth data pointer
// is the IDirect3DSurface9 (see ZRImage.h). Hardware decoding stays off unless the display engine reports a
// hardware image format of 9 and the GPU is switched on.
//
// The display engine, which sits above this layer, supplies the adapter's image formats and the decoder device of
// each of its devices through TZRGPUDisplaySide, filled in by its start list; it makes those devices by calling
// DisplayDecoderDevice. Hardware decoding is on wherever a VAAPI device can be made: the first device that cannot
// be made marks the GPU unusable for the rest of the process (TZRGPUSupport::GPUUsable), and the engine then
// reports no hardware image format. The environment variable KORVANE_NO_HW_DECODE, set to anything but "0",
// switches it off: DisplayDecoderDevice then makes no device at all.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "runtime/UTCTime.h"
#include "runtime/data/ZRData.h"
#include "video/ZRImage.h"
#include "video/ZRVideoCodec.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

// The software format decoders deliver instead of hardware pictures: the display engine's image format, or
// planar YUV 4:2:0 while the engine has found none (no graphics device, or no check yet), so that decoding
// still yields pictures.
TZRPixelFormat SoftwareImageFormat();

class IZRGPUDecoderDevice;
// The hardware decoder device of the adapter's display device; nil without an engine, a device for the
// adapter, or a decoder device of this unit.
ZRPtr<IZRGPUDecoderDevice> GPUDecoderDeviceOfAdapter(int32_t AAdapter);

// ---- The hardware decoder device --------------------------------------------------------------------------

class IZRGPUDecoderDevice : public virtual IInterface {
public:
  // A device reference exists and its type is not none.
  virtual bool IsValid() = 0;
  // For a supported video format: whether APixelFormat is the device's pixel format; otherwise False.
  virtual bool IsFormatSupported(TZRVideoFormat AVideoFormat, TZRPixelFormat APixelFormat) = 0;
  // The ffmpeg hardware device context (not a new reference); nil when the device has none.
  virtual AVBufferRef *GetDevice() = 0;
  virtual AVHWDeviceType GetDeviceType() = 0;
  virtual TZRPixelFormat GetPixelFormat() = 0;
  virtual std::vector<TZRVideoFormat> GetSupportedFormats() = 0;
  // Decodes one packet with a codec context set up for this device: ffmpeg's decode, and a hardware
  // picture moved into a surface of the display device (a frame of AV_PIX_FMT_DXVA2_VLD). A software
  // picture (ffmpeg fell back by itself) comes out unchanged. Answers as DecodePacket of AVCodec54.
  virtual int32_t DecodePacket(AVCodecContext *ACodecCtx, AVFrame *AFrame, int32_t &AGotPicture, const void *AData,
                               int32_t ASize) = 0;
};

class TZRGPUDecoderDevice : public TInterfacedObject, public virtual IZRGPUDecoderDevice {
public:
  bool IsValid() override { return FDevice != nullptr && FDeviceType != AV_HWDEVICE_TYPE_NONE; }
  bool IsFormatSupported(TZRVideoFormat AVideoFormat, TZRPixelFormat APixelFormat) override;
  AVBufferRef *GetDevice() override { return FDevice; }
  AVHWDeviceType GetDeviceType() override { return FDeviceType; }
  TZRPixelFormat GetPixelFormat() override { return FPixelFormat; }
  std::vector<TZRVideoFormat> GetSupportedFormats() override { return FSupportedFormats; }
  int32_t DecodePacket(AVCodecContext *ACodecCtx, AVFrame *AFrame, int32_t &AGotPicture, const void *AData,
                       int32_t ASize) override;

  virtual void CreateDevice(int32_t ADirectXAdapter, IDirect3D9 *AD3D9, IDirect3DDevice9 *AD3D9Device) = 0;
  virtual void ReleaseDeviceObjects(AVBufferRef *ADevice) = 0;
  // Type none, pixel format -1, device objects and the device reference released.
  virtual void ReleaseDevice();

protected:
  ~TZRGPUDecoderDevice() override;
  // Moves a decoded hardware picture into the display device's surface; false when that fails.
  virtual bool TransferFrame(AVFrame *AFrame) { return false; }

  AVBufferRef *FDevice = nullptr;
  AVHWDeviceType FDeviceType = AV_HWDEVICE_TYPE_NONE;
  TZRPixelFormat FPixelFormat = zrpfNone;
  std::vector<TZRVideoFormat> FSupportedFormats;
};

// The VAAPI device: ffmpeg decodes into VAAPI surfaces, and each picture is copied into an NV12 surface of the
// display engine's device.
class TZRVAAPIDecoderDevice : public TZRGPUDecoderDevice {
public:
  void CreateDevice(int32_t ADirectXAdapter, IDirect3D9 *AD3D9, IDirect3DDevice9 *AD3D9Device) override;
  void ReleaseDeviceObjects(AVBufferRef *ADevice) override;

protected:
  ~TZRVAAPIDecoderDevice() override { ReleaseDevice(); }
  bool TransferFrame(AVFrame *AFrame) override;

private:
  ZRPtr<IDirect3DDevice9> FD3D9Device;
};

// The hardware decoder device of a display device; nil unless GPU decoding is enabled or still usable. The
// DXVA2 and VAAPI types give a VAAPI device, any other type nil. A device that cannot be made marks the GPU
// unusable for the rest of the process and gives nil.
ZRPtr<IZRGPUDecoderDevice> CreateGPUDecoderDevice(AVHWDeviceType ADeviceType, int32_t ADirectXAdapter,
                                                  IDirect3D9 *AD3D9, IDirect3DDevice9 *AD3D9Device);
// The decoder device of a new display device (the display engine's devices call it): CreateGPUDecoderDevice's,
// and nil while hardware decoding is switched off.
ZRPtr<IInterface> DisplayDecoderDevice(int32_t AAdapter, IDirect3D9 *AD3D9, IDirect3DDevice9 *ADevice);
// The environment variable KORVANE_NO_HW_DECODE is set to anything but "0" (read at each question, so that a host
// can be started without hardware decoding on a machine that has a device).
bool HardwareDecodingSwitchedOff();

// What the display engine tells hardware decoding: the adapter's software and hardware image formats (as its
// features check found them) and the decoder device of the display device on an adapter (nil, or an exception,
// when there is none). Set once by the display engine's start list; unset, software decoding picks YV12 and no
// decoder device is found.
struct TZRGPUDisplaySide {
  TZRPixelFormat (*ImageFormat)() = nullptr;
  TZRPixelFormat (*HWImageFormat)() = nullptr;
  ZRPtr<IInterface> (*DecoderDeviceOfAdapter)(int32_t AAdapter) = nullptr;
};
void SetGPUDisplaySide(const TZRGPUDisplaySide &ASide);

// A software frame copied (and converted where needed) into a new NV12 surface of ADevice, and AOut made
// the hardware frame of that surface (its buffer holds the surface's reference). False when the surface
// cannot be made or filled; AOut is then unchanged.
bool CopyFrameToHWSurface(IDirect3DDevice9 *ADevice, const AVFrame *ASoftware, AVFrame *AOut);

// ---- Policy and log ------------------------------------------------------------------------------------------

class TZRGPUSupport {
public:
  static inline std::atomic<bool> Enabled{false};
  static inline std::atomic<bool> GPUPresent{false};
  static inline std::atomic<bool> UseGPU{false};
  static inline std::atomic<bool> GPUUsable{true};
  // Days since 1899-12-30; 0 while unknown.
  static inline std::atomic<TDateTime> DriverDate{0};
  static std::string DriverVersion();
  // The version a controller must match; set from adapter 0 when the date is looked up (and by tests).
  static void SetDriverVersion(const std::string &AValue);

  // The log, and the state to its initial values with Enabled := AEnabled.
  static void Init(bool AEnabled);
  static void Done();
  // GPUPresent and (Enabled or UseGPU) and APixelFormat = 9 and the engine's hardware image format 9 and
  // GPUUsable.
  static bool CanUseDecoder(TZRPixelFormat APixelFormat);
  // Attaches the adapter's device to the codec context: the format choice as its get_format and the
  // device's context as its hardware device; answers the device's type. Without a device, or for a format
  // the device does not take, APixelFormat becomes the software image format and the answer is none.
  // ADevice, when given, receives the device attached.
  static AVHWDeviceType SetupDecoder(int32_t ADirectXAdapter, TZRVideoFormat AVideoFormat,
                                     TZRPixelFormat &APixelFormat, AVCodecContext *ACodecCtx,
                                     ZRPtr<IZRGPUDecoderDevice> *ADevice = nullptr);
  static std::vector<AVPixelFormat> GetPixelFormatsByType(AVHWDeviceType ADeviceType);
  // The format choice that SetupDecoder installs as the context's get_format; none without a context or list.
  static AVPixelFormat GetHWFormat(AVCodecContext *ACodecCtx, const AVPixelFormat *AFormats) noexcept;
  // H.264 (6, $8002) and HEVC ($8008) decoders at scale 1; nil for other formats.
  static ZRPtr<IZRVideoDecoder> CreateDecoder(TZRVideoFormat AVideoFormat, TZRPixelFormat APixelFormat);
  static bool IsGPUPresent();
  static bool GPUDriverUpToDate();
  // The visitor of the driver-date query: a controller with the adapter's driver version sets DriverDate.
  static void EnumVideoControllers(const struct TWMIObject &AItem);
  static int32_t GetUsage() { return 0; }
  static bool IsUsageBelowLimit() { return GetUsage() < 70; }
  static bool IsUsageBelowLimit(double AUsage) { return AUsage < 0.3; }
  static ZRPtr<IZRData> SaveToZRData();
  static void LoadFromZRData(const ZRPtr<IZRData> &AData);
  // Keeps "AMessage ADetail" in the log; a line that cannot be kept (no memory) is lost, nothing raises, so
  // the callbacks ffmpeg calls may log.
  static void Log(std::string_view AMessage, std::string_view ADetail = {}) noexcept;
  static std::vector<std::string> GetLog();

private:
  static bool CreateHWSurfaces(AVCodecContext *ACodecCtx, AVPixelFormat AFormat) noexcept;
};
