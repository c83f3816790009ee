// The software copy of a hardware picture: the Direct3D surface is locked (after an optional copy on the GPU
// into a surface of the target format) and its bytes copied or scaled into a new picture.
#include <atomic>
#include <memory>

#include "video/ZRImageCopy.h"
#include "video/ZRScaleFrame.h"
#include "video/ZRImage.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

std::atomic<TZRHWCopyDeviceProvider> gDeviceProvider{nullptr};

// Unlocks the surface when the copy ends, whichever way.
class TSurfaceLock {
public:
  explicit TSurfaceLock(IDirect3DSurface9 *ASurface) : FSurface(ASurface) {}
  ~TSurfaceLock() {
    if (FLocked) FSurface->UnlockRect();
  }
  bool Lock(DWORD AFlags) {
    FLocked = SUCCEEDED(FSurface->LockRect(&FRect, nullptr, AFlags));
    return FLocked;
  }
  const D3DLOCKED_RECT &Rect() const { return FRect; }

private:
  IDirect3DSurface9 *FSurface;
  D3DLOCKED_RECT FRect{};
  bool FLocked = false;
};

TZRHWCopyDevice CopyDeviceFor(IDirect3DSurface9 *ASurface) {
  TZRHWCopyDevice device;
  if (TZRHWCopyDeviceProvider provider = gDeviceProvider.load()) device = provider();
  if (!device.Device) {
    IDirect3DDevice9 *own = nullptr;
    if (SUCCEEDED(ASurface->GetDevice(&own)) && own != nullptr) device.Device = ZRPtr<IDirect3DDevice9>::Attach(own);
    device.Filter = D3DTEXF_POINT;
  }
  return device;
}

} // namespace

void SetHWCopyDeviceProvider(TZRHWCopyDeviceProvider AProvider) { gDeviceProvider.store(AProvider); }

ZRPtr<IZRImage> TZRImage::ConvertHWImage(const TZRImageRequest &ARequest, SwsContext **AScaleCtx) {
  // The device provider is the caller's code and may let go of this image: it lives until its copy is made.
  const ZRPtr<TZRImage> self(this);
  if (FFrame == nullptr) return nullptr;
  ZRPtr<IDirect3DSurface9> surface = GetHWSurface();
  if (!surface) return nullptr;
  D3DSURFACE_DESC desc{};
  if (FAILED(surface->GetDesc(&desc))) return nullptr;
  const int32_t scale = ARequest.ScaleDown < 1 ? 1 : ARequest.ScaleDown;
  const int32_t width = FFrame->width / scale, height = FFrame->height / scale;
  const TZRPixelFormat target = ARequest.TargetPixelFormat;
  if (ZRPixelFormatToAVPixelFormat(target, false) == -1 || width <= 0 || height <= 0) return nullptr;
  int32_t sourceFormat = -1;
  ZRPtr<IDirect3DSurface9> source;

  if (ARequest.HWConversionMode == 1) {
    if (target != zrpfBGRX && target != zrpfRGB565) return nullptr;
    TZRHWCopyDevice device = CopyDeviceFor(surface.Get());
    if (!device.Device) return nullptr;
    const D3DFORMAT targetFormat = ZRPixelFormatToD3DFormat(target);
    IDirect3DSurface9 *rt = nullptr;
    if (FAILED(device.Device->CreateRenderTarget(UINT(width), UINT(height), targetFormat, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                 &rt, nullptr)) ||
        rt == nullptr)
      return nullptr;
    source = ZRPtr<IDirect3DSurface9>::Attach(rt);
    if (FAILED(device.Device->StretchRect(surface.Get(), nullptr, source.Get(), nullptr, device.Filter))) return nullptr;
    sourceFormat = D3DFormatToAVPixelFormat(targetFormat);
    if (FAILED(source->GetDesc(&desc))) return nullptr;
  } else if (ARequest.HWConversionMode == 0) {
    try {
      sourceFormat = D3DFormatToAVPixelFormat(desc.Format);
    } catch (const Exception &) {
      return nullptr;
    }
    source = surface;
  } else {
    return nullptr;
  }

  ZRPtr<IZRImage> result = CreateImageBySizeInPixels(target, width, height);
  AVFrame *out = result->GetAVFrame();
  if (out == nullptr || out->data[0] == nullptr) return nullptr;
  TSurfaceLock lock(source.Get());
  if (!lock.Lock(D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE)) return nullptr;
  const uint8_t *bits = static_cast<const uint8_t *>(lock.Rect().pBits);
  const int32_t pitch = lock.Rect().Pitch;

  // A plain copy when nothing changes; the colour rows of the buffer layout follow the picture's rows, so the
  // surface must not be taller than the picture.
  if (sourceFormat == result->GetAVPixelFormat() && scale == 1 && int32_t(desc.Height) == height) {
    CopyImageFromBuffer(result, bits, pitch);
  } else {
    // The locked bytes as a picture: NV12's colour rows follow the surface's rows; a YV12 surface has its V
    // plane there and the U plane after it, both at half the pitch.
    const uint8_t *chroma = bits + ptrdiff_t(desc.Height) * pitch;
    const uint8_t *planes[4] = {bits, chroma, nullptr, nullptr};
    int lines[4] = {pitch, pitch, 0, 0};
    if (sourceFormat == AV_PIX_FMT_YUV420P) {
      planes[2] = chroma;
      planes[1] = chroma + ptrdiff_t(pitch / 2) * ((desc.Height + 1) / 2);
      lines[1] = lines[2] = pitch / 2;
    }
    SwsContext *local = nullptr;
    SwsContext *&ctx = AScaleCtx != nullptr ? *AScaleCtx : local;
    ctx = sws_getCachedContext(ctx, int(desc.Width), int(desc.Height), AVPixelFormat(sourceFormat), width, height,
                               AVPixelFormat(out->format), SWS_POINT, nullptr, nullptr, nullptr);
    int rows = 0;
    if (ctx != nullptr) rows = ScaleIntoFrame(ctx, planes, lines, int(desc.Height), out);
    if (AScaleCtx == nullptr) sws_freeContext(local);
    if (rows <= 0) return nullptr;
  }
  FSWImage = result;
  return result;
}
