// What the graphics adapter can do for the display engine, asked once at start-up: the process-wide record
// VideoFeatures (formats, sizes, capabilities, the polygon drawing method) and the 9-bit mask
// AvailableFeatures of display functions the adapter allows. Written by CheckVideoFeatures (and by tests),
// read everywhere without locks: every field is a relaxed atomic value, so renders on any thread read whole
// values even while a new check writes them.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9Types.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Types.h"
#include "video/ZRImage.h"

enum TZRPolygonDrawType : uint8_t { pdtStencil, pdtBitmap, pdtBorder };

// One value of the record, read and written whole from any thread. It reads as its value and is set from one;
// members of a structured value are reached through Get().
template <class T> class TZRFeatureValue {
public:
  TZRFeatureValue(T AValue = T{}) : FValue(AValue) {}
  TZRFeatureValue(const TZRFeatureValue &AOther) : FValue(AOther.Get()) {}
  TZRFeatureValue &operator=(const TZRFeatureValue &AOther) {
    FValue.store(AOther.Get(), std::memory_order_relaxed);
    return *this;
  }
  TZRFeatureValue &operator=(T AValue) {
    FValue.store(AValue, std::memory_order_relaxed);
    return *this;
  }
  operator T() const { return Get(); }
  T Get() const { return FValue.load(std::memory_order_relaxed); }

private:
  std::atomic<T> FValue;
};

struct TZRVideoFeatures {
  // Software pictures are brought to this format for display; ImageSurfaceFormat is its Direct3D format.
  TZRFeatureValue<TZRPixelFormat> ImageFormat = 0;
  TZRFeatureValue<D3DFORMAT> ImageSurfaceFormat = 0;
  // 9 (NV12) with hardware decoding, else ImageFormat; HWSurfaceFormat is the Direct3D format of 9 with
  // hardware decoding, else 0.
  TZRFeatureValue<TZRPixelFormat> HWImageFormat = 0;
  TZRFeatureValue<D3DFORMAT> HWSurfaceFormat = 0;
  TZRFeatureValue<std::array<TZRPixelFormat, 2>> ImageFormats; // ImageFormat, HWImageFormat
  TZRFeatureValue<bool> SupportNonPow2 = false;
  TZRFeatureValue<uint32_t> VideoMemInMB = 0;
  TZRFeatureValue<uint32_t> TextureMemInMB = 0;
  TZRFeatureValue<TPoint> MaxTextureSize;
  TZRFeatureValue<uint32_t> Blend_DestColor = 0; // the initial destination blend of every device
  TZRFeatureValue<bool> DXT1Supported = false;
  TZRFeatureValue<bool> YUY2Supported = false;
  TZRFeatureValue<bool> YV12Supported = false;
  TZRFeatureValue<TZRPolygonDrawType> PolygonDrawType = pdtStencil;
  TZRFeatureValue<bool> StencilSupported = false;
  // The filter of stretch copies (the name keeps its spelling).
  TZRFeatureValue<uint32_t> StrechRectFilter = 0;
  TZRFeatureValue<D3DFORMAT> BackBufferFormat = 0;
  // A device made while this is false reports itself invalid.
  TZRFeatureValue<bool> ClientCanMonitoring = false;
  TZRFeatureValue<bool> ColorWriteSupported = false;
  TZRFeatureValue<bool> CanStretchRectFromTexture = false;
  TZRFeatureValue<int32_t> MaxAnisotropy = 0;
  TZRFeatureValue<bool> D3D9ExSupported = false;
};

extern TZRVideoFeatures VideoFeatures;

// Bit i set: display function i is available.
using TZRAvailableFeatures = uint16_t;
// The nine display functions, one bit each, in the order of ZRFeatureNames.
enum TZRFeature : TZRAvailableFeatures {
  zfFastZoom = 1 << 0,
  zfKorviZoom = 1 << 1,
  zfDragImages = 1 << 2,
  zfImagePreviews = 1 << 3,
  zfDrawDetectorInfos = 1 << 4,
  zfDrawMotionInfos = 1 << 5,
  zfExportImages = 1 << 6,
  zfMultipleLayouts = 1 << 7, // multiple layouts and background images
  zfMovementPath = 1 << 8,
};
constexpr TZRAvailableFeatures ZRAllFeatures = 0x1FF;
extern TZRFeatureValue<TZRAvailableFeatures> AvailableFeatures;
// The names of the nine functions, in bit order.
extern const char *const ZRFeatureNames[9];

// What CheckVideoFeatures found: no problem, an adapter that works with limitations, or one that cannot be
// used for display.
enum TZRVideoFeaturesResult : uint8_t { vfrNoProblem = 0, vfrLimited = 1, vfrUnusable = 2 };

struct TZRVideoFeaturesCheckParams {
  uint8_t OwnerMode = 0;       // 0: the test device has no owner; 1: the main form, else OwnerForm
  bool ShowMessages = false;   // report problems in dialogs
  D3DFORMAT BackBufferFormat = 0;
  TCustomForm *OwnerForm = nullptr;
  bool PreferYV12 = false;
  bool CheckDesktop = false;   // require a 32-bit desktop and run the final report
};

// The codec's parameters: owner mode 1, no messages, X8R8G8B8, AOwnerForm, prefer YV12, check the desktop.
void InitVideoFeaturesCheckParams(TZRVideoFeaturesCheckParams &AParams, TCustomForm *AOwnerForm);
// Probes adapter 0 (its caps and formats, then a throw-away test device), applies the rules that turn the
// answers into VideoFeatures and AvailableFeatures, and with CheckDesktop and ShowMessages reports the
// problems in an error dialog.
TZRVideoFeaturesResult CheckVideoFeatures(const TZRVideoFeaturesCheckParams &AParams);
// The Direct3D library offers the 9Ex factory.
bool IsDirect3D9ExAvailable();
// CR LF, "  • " and the name of each function whose bit is clear, in bit order; empty when all are set.
std::string GetUnavailableFeatureText();
