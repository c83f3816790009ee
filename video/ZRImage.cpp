// The image object: an owner of one ffmpeg frame, which it can hand to the image library as a handle.
#include "video/ZRImage.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/ZRSysUtils.h"
#include "video/ZRScaleFrame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// The frame manager of the image library: it allocates and frees the frames of its images here, so that
// a frame allocated on either side can be freed on the other.
// The library calls these back: none raises.
AVFrame *ManagerAlloc(int32_t AWidth, int32_t AHeight, int32_t APixelFormat) noexcept {
  try {
    return AllocAVFrame(nullptr, AWidth, AHeight, APixelFormat);
  } catch (...) {
    return nullptr;
  }
}

void ManagerRelease(AVFrame *AFrame) noexcept {
  ReleaseAVFrame(AFrame);
}

// A line that cannot be written (no memory) is lost.
void ManagerLog(const char *AText) noexcept {
  try {
    if (AText != nullptr) OutputDebugTextLine(AText);
  } catch (...) {
  }
}

struct ScalerDeleter {
  void operator()(SwsContext *c) const { sws_freeContext(c); }
};

std::mutex gManagerLock;
// Read without the lock on the way of every image: once set, only the unregistration clears it.
std::atomic<bool> gManagerRegistered{false};

} // namespace

void RegisterZRImageFrameManager() {
  if (gManagerRegistered.load(std::memory_order_acquire)) return;
  std::lock_guard g(gManagerLock);
  if (gManagerRegistered.load(std::memory_order_relaxed)) return;
  zrlib_registerAVFrameMgr(&ManagerAlloc, &ManagerRelease, &ManagerLog, 1);
  gManagerRegistered.store(true, std::memory_order_release);
}

void UnregisterZRImageFrameManager() {
  std::lock_guard g(gManagerLock);
  if (!gManagerRegistered.load(std::memory_order_relaxed)) return;
  zrlib_registerAVFrameMgr(nullptr, nullptr, nullptr, 1);
  gManagerRegistered.store(false, std::memory_order_release);
}

TZRImage::TZRImage() {
  RegisterZRImageFrameManager();
  FFrame = av_frame_alloc();
}

TZRImage::TZRImage(TCZRImage ACZRImage) {
  RegisterZRImageFrameManager();
  FFrame = zrlib_zrimage_get_avframe(ACZRImage);
  FZRImage = ACZRImage;
  try {
    DeriveFormat();
  } catch (...) {
    // The handle goes back to the caller untouched.
    FFrame = nullptr;
    FZRImage = nullptr;
    throw;
  }
}

TZRImage::TZRImage(AVFrame *AFrame, int32_t AHWAdapter) {
  RegisterZRImageFrameManager();
  FFrame = AFrame;
  FHWAdapter = AHWAdapter;
  try {
    DeriveFormat();
  } catch (...) {
    FFrame = nullptr;
    throw;
  }
}

TZRImage::TZRImage(AVFrame *AFrame, int32_t AHWAdapter, TZRPixelFormat APixelFormat) {
  RegisterZRImageFrameManager();
  if (AFrame == nullptr || ZRPixelFormatToAVPixelFormat(APixelFormat, true) != AFrame->format)
    throw Exception("IZRImage. Cannot match pixelformat.");
  GetPixelFormatData(APixelFormat, FSampleSize, FSampleWidth);
  FFrame = AFrame;
  FHWAdapter = AHWAdapter;
  FPixelFormat = APixelFormat;
  FAVPixelFormat = AFrame->format;
}

TZRImage::TZRImage(TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight) {
  RegisterZRImageFrameManager();
  AllocatePicture(APixelFormat, AWidth, AHeight);
}

TZRImage::TZRImage(const ZRPtr<IZRImage> &AImage, TZRPixelFormat APixelFormat) : TZRImage() {
  if (AImage) ConvertFrom(AImage->GetAVFrame(), APixelFormat, AImage->GetWidth(), AImage->GetHeight());
}

TZRImage::TZRImage(const ZRPtr<IZRImage> &AImage, int32_t ATargetWidth, int32_t ATargetHeight) : TZRImage() {
  if (AImage) ConvertFrom(AImage->GetAVFrame(), AImage->GetPixelFormat(), ATargetWidth, ATargetHeight);
}

TZRImage::TZRImage(const ZRPtr<IZRImage> &AImage, TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight)
    : TZRImage() {
  if (AImage) ConvertFrom(AImage->GetAVFrame(), APixelFormat, AWidth, AHeight);
}

TZRImage::~TZRImage() { ClearPicture(); }

void TZRImage::ClearPicture() {
  if (FZRImage != nullptr) {
    // The library frees the frame it holds; a frame it never took (an empty picture wrapped as an empty
    // handle) is still ours.
    AVFrame *held = zrlib_zrimage_get_avframe(FZRImage);
    zrlib_zrimage_destroy(FZRImage);
    if (FFrame != nullptr && FFrame != held) av_frame_free(&FFrame);
  } else if (FFrame != nullptr) {
    av_frame_free(&FFrame);
  }
  FFrame = nullptr;
  FZRImage = nullptr;
  FSWImage = nullptr;
}

void TZRImage::SetEmptyFormat() {
  FPixelFormat = zrpfNone;
  FAVPixelFormat = -1;
  FSampleSize = 0;
  FSampleWidth = 0;
}

void TZRImage::DeriveFormat() {
  FAVPixelFormat = FFrame != nullptr ? FFrame->format : -1;
  FPixelFormat = AVPixelFormatToZRPixelFormat(FAVPixelFormat, true);
  GetPixelFormatData(FPixelFormat, FSampleSize, FSampleWidth);
}

void TZRImage::AllocatePicture(TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight) {
  // An unsupported code raises before the old picture goes.
  const int32_t format = ZRPixelFormatToAVPixelFormat(APixelFormat, true);
  int32_t sampleSize = 0, sampleWidth = 0;
  if (APixelFormat != zrpfNone) GetPixelFormatData(APixelFormat, sampleSize, sampleWidth);
  ClearPicture();
  FPixelFormat = APixelFormat;
  FAVPixelFormat = format;
  FSampleSize = sampleSize;
  FSampleWidth = sampleWidth;
  if (APixelFormat != zrpfNone) FFrame = AllocAVFrame(nullptr, AWidth, AHeight, APixelFormat);
}

bool TZRImage::ConvertFrom(const AVFrame *ASource, TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight) {
  const int32_t format = ZRPixelFormatToAVPixelFormat(APixelFormat, true);
  if (format == -1 || ASource == nullptr) return false;
  AVFrame *target = AllocPackedAVFrame(nullptr, AWidth, AHeight, APixelFormat);
  if (target == nullptr) return false;
  if (target->data[0] == nullptr || ASource->data[0] == nullptr || ASource->width <= 0 || ASource->height <= 0) {
    av_frame_free(&target);
    return false;
  }
  std::unique_ptr<SwsContext, ScalerDeleter> scaler(
      sws_getContext(ASource->width, ASource->height, AVPixelFormat(ASource->format), AWidth, AHeight,
                     AVPixelFormat(format), SWS_POINT, nullptr, nullptr, nullptr));
  int rows = 0;
  if (scaler) rows = ScaleIntoFrame(scaler.get(), ASource->data, ASource->linesize, ASource->height, target);
  if (rows <= 0) {
    av_frame_free(&target);
    return false;
  }
  ClearPicture();
  FFrame = target;
  FPixelFormat = APixelFormat;
  FAVPixelFormat = format;
  GetPixelFormatData(APixelFormat, FSampleSize, FSampleWidth);
  return true;
}

TCZRImage TZRImage::GetCZRImage() {
  if (FZRImage != nullptr) return FZRImage;
  // A handle that cannot be made takes nothing: the picture stays this image's, and nil is answered.
  if (FFrame != nullptr && FFrame->format != -1)
    FZRImage = zrlib_zrimage_create_avframe(FFrame, FPixelFormat);
  else
    FZRImage = zrlib_zrimage_create();
  return FZRImage;
}

void *TZRImage::GetPtr() { return FFrame != nullptr ? FFrame->data[0] : nullptr; }

namespace {
// The first plane's start moved by AOffset bytes. Coordinates outside the picture give an address outside it,
// which only the caller may read through: it is worked out on integers, as pointer arithmetic beyond the
// buffer is undefined.
void *PlaneAddress(const uint8_t *APlane, int64_t AOffset) {
  return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(APlane) + uintptr_t(AOffset));
}
} // namespace

void *TZRImage::GetPixelPtr(int32_t X, int32_t Y) {
  // An image without a pixel format has no sample width to find the sample by.
  if (FFrame == nullptr || FFrame->data[0] == nullptr || FSampleWidth <= 0) return nullptr;
  return PlaneAddress(FFrame->data[0], int64_t(Y) * FFrame->linesize[0] + int64_t(X / FSampleWidth) * FSampleSize);
}

void *TZRImage::GetPtrOfPixelRow(int32_t Y) {
  if (FFrame == nullptr || FFrame->data[0] == nullptr) return nullptr;
  return PlaneAddress(FFrame->data[0], int64_t(Y) * FFrame->linesize[0]);
}

int32_t TZRImage::GetWidth() { return FFrame != nullptr ? FFrame->width : 0; }

int32_t TZRImage::GetHeight() { return FFrame != nullptr ? FFrame->height : 0; }

int32_t TZRImage::GetScanLineSize() { return FFrame != nullptr ? FFrame->linesize[0] : 0; }

int32_t TZRImage::GetSize() {
  if (FFrame == nullptr) return 0;
  int64_t size = int64_t(FFrame->height) * FFrame->linesize[0];
  if (FPixelFormat == zrpfYV12) size += int64_t(FFrame->height / 2) * (FFrame->linesize[1] + FFrame->linesize[2]);
  return int32_t(size);
}

ZRPtr<IDirect3DSurface9> TZRImage::GetHWSurface() {
  if (FFrame == nullptr || !IsHWAVPixelFormat(FFrame->format) || FFrame->data[3] == nullptr) return nullptr;
  return ZRPtr<IDirect3DSurface9>(reinterpret_cast<IDirect3DSurface9 *>(FFrame->data[3]));
}

void TZRImage::SetPixelFormat(TZRPixelFormat Value) {
  if (Value == FPixelFormat || FFrame == nullptr) return;
  // The scaler takes no hardware frames, so a hardware picture stays as it is.
  ConvertFrom(FFrame, Value, FFrame->width, FFrame->height);
}

ZRPtr<IZRMem> TZRImage::SaveToZRMem() {
  // A block that cannot be had is a failure like any other: logged, and no block.
  ZRPtr<IZRMem> mem;
  try {
    mem = NewZRMem();
    int32_t rc = zrlib_zrimage_saveToZRMem(GetCZRImage(), static_cast<IZRMem *>(mem.Get()), &ZRMemWriteCallback);
    if (rc != ZRLIB_OK) throw Exception("ZRLib could not save the picture (code " + std::to_string(rc) + ")");
  } catch (...) {
    LogCurrentException();
  }
  return mem;
}

void TZRImage::LoadFromZRMem(const ZRPtr<IZRMem> &AMem) {
  if (!AMem || AMem->GetSize() == 0) return;
  try {
    ClearPicture();
    SetEmptyFormat();
    TCZRImage handle = zrlib_zrimage_create();
    if (handle == nullptr) return;
    // The library leaves the handle empty when the bytes are damaged.
    if (zrlib_zrimage_loadFromZRMem(handle, AMem->GetMemBuffer()) != ZRLIB_OK) {
      zrlib_zrimage_destroy(handle);
      return;
    }
    FFrame = zrlib_zrimage_get_avframe(handle);
    FZRImage = handle;
    try {
      DeriveFormat();
    } catch (...) {
      ClearPicture();
      SetEmptyFormat();
    }
  } catch (...) {
    LogCurrentException();
  }
}

ZRPtr<IZRImage> CreateImage() { return MakeZR<IZRImage, TZRImage>(); }

ZRPtr<IZRImage> CreateImageFromZRMem(const ZRPtr<IZRMem> &AMem) {
  ZRPtr<IZRImage> image = CreateImage();
  image->LoadFromZRMem(AMem);
  return image;
}

bool ReadStoredImageInfo(IZRMem &AMem, TZRStoredImageInfo &AInfo) {
  // The image library's form opens with 28 bytes, little-endian: "ZRIM", version 1, the picture code, width,
  // height, the size of the compressed rows that fill the rest of the block, and their checksum. The library
  // reads the codes below and sides up to ZRLIB_MAX_SIDE.
  constexpr int32_t kHeader = 28;
  const int32_t size = AMem.GetSize();
  const auto *p = static_cast<const uint8_t *>(AMem.GetMemory());
  if (p == nullptr || size < kHeader || std::memcmp(p, "ZRIM", 4) != 0) return false;
  const auto u32 = [p](int32_t AAt) {
    return uint32_t(p[AAt]) | uint32_t(p[AAt + 1]) << 8 | uint32_t(p[AAt + 2]) << 16 | uint32_t(p[AAt + 3]) << 24;
  };
  const uint32_t code = u32(8), w = u32(12), h = u32(16);
  if (u32(4) != 1 || u32(20) != uint32_t(size - kHeader) || w < 1 || w > ZRLIB_MAX_SIDE || h < 1 ||
      h > ZRLIB_MAX_SIDE)
    return false;
  switch (TZRPixelFormat(code)) {
  case zrpfGray8: case zrpfL8: case zrpfBGRX: case zrpfRGB24: case zrpfYUY2: case zrpfUYVY: case zrpfYV12:
  case zrpfRGB565: break;
  default: return false;
  }
  const int bytes = av_image_get_buffer_size(AVPixelFormat(ZRPixelFormatToAVPixelFormat(TZRPixelFormat(code))),
                                             int(w), int(h), 1);
  if (bytes <= 0) return false;
  AInfo = TZRStoredImageInfo{.Width = int32_t(w), .Height = int32_t(h), .PixelFormat = TZRPixelFormat(code),
                             .DecodedBytes = bytes};
  return true;
}

ZRPtr<IZRImage> CreateImageFromCZRImage(TCZRImage ACZRImage) { return MakeZR<IZRImage, TZRImage>(ACZRImage); }

ZRPtr<IZRImage> CreateImageFromAVFrame(AVFrame *AFrame, int32_t AHWAdapter) {
  return MakeZR<IZRImage, TZRImage>(AFrame, AHWAdapter);
}

ZRPtr<IZRImage> CreateImageFromAVFrameOfFormat(AVFrame *AFrame, TZRPixelFormat APixelFormat) {
  return MakeZR<IZRImage, TZRImage>(AFrame, int32_t(-1), APixelFormat);
}

ZRPtr<IZRImage> CreateImageBySizeInPixels(TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight) {
  return MakeZR<IZRImage, TZRImage>(APixelFormat, AWidth, AHeight);
}
