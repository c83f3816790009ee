// Software copies of hardware pictures: an NV12 surface of the software Direct3D device wrapped in a
// hardware frame, as a hardware decoder hands it out.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tests/d3d9/D3D9TestUtil.h"
#include "tests/video/VideoTestUtil.h"
#include "video/ZRImage.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libswscale/swscale.h>
}

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace hw_image_test {
using namespace videotest;

namespace {

void ReleaseSurface(void *AOpaque, uint8_t *) { static_cast<IDirect3DSurface9 *>(AOpaque)->Release(); }

// An NV12 surface whose upper half is red (Y 81, U 90, V 240) and lower half white (Y 235, U = V = 128).
class HWImage : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(FDevice.Dev->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_NV12, D3DPOOL_DEFAULT,
                                                       FSurface.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT r{};
    ASSERT_EQ(FSurface->LockRect(&r, nullptr, 0), D3D_OK);
    auto *bits = static_cast<uint8_t *>(r.pBits);
    for (UINT y = 0; y < kHeight; ++y) memset(bits + y * r.Pitch, y < kHeight / 2 ? 81 : 235, kWidth);
    uint8_t *uv = bits + kHeight * r.Pitch;
    for (UINT y = 0; y < kHeight / 2; ++y)
      for (UINT x = 0; x < kWidth; x += 2) {
        const bool red = y < kHeight / 4;
        uv[y * r.Pitch + x] = red ? 90 : 128;
        uv[y * r.Pitch + x + 1] = red ? 240 : 128;
      }
    FPitch = r.Pitch;
    FSurface->UnlockRect();
  }

  // A hardware frame of that size holding a reference on the surface.
  ZRPtr<IZRImage> HardwareImage(int AWidth = kWidth, int AHeight = kHeight) {
    AVFrame *f = av_frame_alloc();
    f->width = AWidth;
    f->height = AHeight;
    f->format = AV_PIX_FMT_DXVA2_VLD;
    IDirect3DSurface9 *s = FSurface.Get();
    s->AddRef();
    f->buf[0] = av_buffer_create(nullptr, 0, &ReleaseSurface, s, 0);
    f->data[3] = reinterpret_cast<uint8_t *>(s);
    return CreateImageFromAVFrame(f, 0);
  }

  static void ExpectRedThenWhite(const ZRPtr<IZRImage> &AImage) {
    const int h = AImage->GetHeight();
    const uint8_t *top = static_cast<uint8_t *>(AImage->GetPixelPtr(10, h / 8));
    const uint8_t *bottom = static_cast<uint8_t *>(AImage->GetPixelPtr(10, h - 2));
    // B, G, R
    EXPECT_LT(top[0], 40);
    EXPECT_LT(top[1], 40);
    EXPECT_GT(top[2], 215);
    EXPECT_GT(bottom[0], 240);
    EXPECT_GT(bottom[1], 240);
    EXPECT_GT(bottom[2], 240);
  }

  static constexpr UINT kWidth = 1920, kHeight = 1080;
  d3d9test::TDevice FDevice{64, 64};
  ZRPtr<IDirect3DSurface9> FSurface;
  int32_t FPitch = 0;
};

TEST_F(HWImage, IsNV12AndHandsOutItsSurface) {
  ZRPtr<IZRImage> image = HardwareImage();
  EXPECT_TRUE(image->IsHWImage());
  EXPECT_EQ(image->GetPixelFormat(), 9);
  EXPECT_EQ(image->GetHWSurface().Get(), FSurface.Get());
  // The scaler takes no hardware frames: the picture stays as it is.
  image->SetPixelFormat(zrpfBGRX);
  EXPECT_EQ(image->GetPixelFormat(), 9);
  // A software picture has no surface to copy from.
  EXPECT_EQ(PatternImage(9, 8, 8)->GetHWSurface(), nullptr);
  TZRImageRequest request = InitImageRequest(1, 9, 0);
  request.TargetPixelFormat = zrpfBGRX;
  EXPECT_EQ(PatternImage(9, 8, 8)->ConvertHWImage(request, nullptr), nullptr);
}

TEST_F(HWImage, CpuCopyScalesAndConverts) {
  ZRPtr<IZRImage> image = HardwareImage();
  TZRImageRequest request = InitImageRequest(2, 9, 0);
  request.TargetPixelFormat = zrpfBGRX;
  request.HWConversionMode = 0;
  SwsContext *slot = nullptr;
  ZRPtr<IZRImage> copy = image->ConvertHWImage(request, &slot);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetPixelFormat(), 2);
  EXPECT_EQ(copy->GetWidth(), 960);
  EXPECT_EQ(copy->GetHeight(), 540);
  ExpectRedThenWhite(copy);
  // The caller's slot keeps the scaler for the next call; the image keeps its latest copy.
  ASSERT_NE(slot, nullptr);
  ZRPtr<IZRImage> again = image->ConvertHWImage(request, &slot);
  ASSERT_TRUE(again);
  EXPECT_EQ(PackedPlanes(again), PackedPlanes(copy));
  EXPECT_EQ(dynamic_cast<TZRImage *>(image.Get())->SWImage().Get(), again.Get());
  sws_freeContext(slot);
  // A new picture lets go of the copy of the old one.
  copy = nullptr;
  image->LoadFromZRMem(PatternImage(zrpfBGRX, 4, 4)->SaveToZRMem());
  EXPECT_EQ(image->GetWidth(), 4);
  EXPECT_FALSE(dynamic_cast<TZRImage *>(image.Get())->SWImage());
  EXPECT_EQ(again->AddRef(), 2) << "nothing else holds the copy";
  again->Release();
}

TEST_F(HWImage, CpuCopyInTheSameFormatMovesTheBytes) {
  ZRPtr<IZRImage> image = HardwareImage();
  TZRImageRequest request = InitImageRequest(1, 9, 0);
  request.TargetPixelFormat = zrpfNV12;
  ZRPtr<IZRImage> copy = image->ConvertHWImage(request, nullptr);
  ASSERT_TRUE(copy);
  AVFrame *f = copy->GetAVFrame();
  ASSERT_EQ(f->format, AV_PIX_FMT_NV12);
  D3DLOCKED_RECT r{};
  ASSERT_EQ(FSurface->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto *bits = static_cast<const uint8_t *>(r.pBits);
  for (int y : {0, 539, 540, 1079}) ASSERT_EQ(memcmp(f->data[0] + y * f->linesize[0], bits + y * r.Pitch, kWidth), 0);
  for (int y : {0, 269, 270, 539})
    ASSERT_EQ(memcmp(f->data[1] + y * f->linesize[1], bits + (kHeight + y) * r.Pitch, kWidth), 0) << y;
  FSurface->UnlockRect();
}

TEST_F(HWImage, GpuCopyTakesOnlyRenderTargetFormats) {
  ZRPtr<IZRImage> image = HardwareImage();
  TZRImageRequest request = InitImageRequest(1, 9, 0);
  request.HWConversionMode = 1;
  request.TargetPixelFormat = zrpfYV12;
  EXPECT_EQ(image->ConvertHWImage(request, nullptr), nullptr);
  request.HWConversionMode = 2;
  request.TargetPixelFormat = zrpfBGRX;
  EXPECT_EQ(image->ConvertHWImage(request, nullptr), nullptr);

  // Without the display engine's device the surface's own device makes the copy.
  request.HWConversionMode = 1;
  request.ScaleDown = 4;
  ZRPtr<IZRImage> copy = image->ConvertHWImage(request, nullptr);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetWidth(), 480);
  EXPECT_EQ(copy->GetHeight(), 270);
  ExpectRedThenWhite(copy);
}

TEST_F(HWImage, CpuCopyOfAThreePlaneSurface) {
  // A YV12 surface: its V plane follows the luma rows, then the U plane, both at half the pitch.
  constexpr UINT w = 64, h = 32;
  ZRPtr<IDirect3DSurface9> yv12;
  ASSERT_EQ(FDevice.Dev->CreateOffscreenPlainSurface(w, h, D3DFMT_YV12, D3DPOOL_DEFAULT,
                                                     yv12.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  D3DLOCKED_RECT r{};
  ASSERT_EQ(yv12->LockRect(&r, nullptr, 0), D3D_OK);
  auto *bits = static_cast<uint8_t *>(r.pBits);
  memset(bits, 81, size_t(r.Pitch) * h);
  memset(bits + size_t(r.Pitch) * h, 240, size_t(r.Pitch / 2) * (h / 2));                                // V
  memset(bits + size_t(r.Pitch) * h + size_t(r.Pitch / 2) * (h / 2), 90, size_t(r.Pitch / 2) * (h / 2)); // U
  yv12->UnlockRect();
  FSurface = yv12;
  ZRPtr<IZRImage> image = HardwareImage(w, h);
  TZRImageRequest request = InitImageRequest(2, 9, 0);
  request.TargetPixelFormat = zrpfBGRX;
  ZRPtr<IZRImage> copy = image->ConvertHWImage(request, nullptr);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetWidth(), 32);
  const uint8_t *bgr = static_cast<uint8_t *>(copy->GetPixelPtr(5, 5));
  EXPECT_LT(bgr[0], 40);
  EXPECT_LT(bgr[1], 40);
  EXPECT_GT(bgr[2], 215);
}

TEST_F(HWImage, CpuCopiesOfNarrowSurfacesIntoPlanes) {
  // NV12 surfaces of widths whose colour rows are no whole number of vector widths, copied into the planes of a
  // code-8 picture at their own size: luma as it is, the interleaved colour split into its two planes.
  for (UINT w : {2u, 6u, 16u, 24u, 48u, 64u}) {
    SCOPED_TRACE(w);
    constexpr UINT h = 6;
    ZRPtr<IDirect3DSurface9> nv12;
    ASSERT_EQ(FDevice.Dev->CreateOffscreenPlainSurface(w, h, D3DFMT_NV12, D3DPOOL_DEFAULT,
                                                       nv12.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT r{};
    ASSERT_EQ(nv12->LockRect(&r, nullptr, 0), D3D_OK);
    auto *bits = static_cast<uint8_t *>(r.pBits);
    for (UINT y = 0; y < h + h / 2; ++y)
      for (UINT x = 0; x < w; ++x) bits[y * r.Pitch + x] = uint8_t(y < h ? 16 + x + 3 * y : (x % 2 ? 200 : 60) + y);
    nv12->UnlockRect();
    FSurface = nv12;
    ZRPtr<IZRImage> image = HardwareImage(int(w), int(h));
    TZRImageRequest request = InitImageRequest(1, 9, 0);
    request.TargetPixelFormat = zrpfYV12;
    ZRPtr<IZRImage> copy = image->ConvertHWImage(request, nullptr);
    ASSERT_TRUE(copy);
    const AVFrame *f = copy->GetAVFrame();
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) ASSERT_EQ(f->data[0][y * f->linesize[0] + x], 16 + x + 3 * y) << x << "," << y;
    for (UINT y = 0; y < h / 2; ++y)
      for (UINT x = 0; x < w / 2; ++x) {
        ASSERT_EQ(f->data[1][y * f->linesize[1] + x], 60 + h + y) << "U " << x << "," << y;
        ASSERT_EQ(f->data[2][y * f->linesize[2] + x], 200 + h + y) << "V " << x << "," << y;
      }
  }
}

TZRHWCopyDevice NoDevice() { return TZRHWCopyDevice{}; }

TEST_F(HWImage, GpuCopyUsesTheInstalledDeviceProvider) {
  static int calls = 0;
  calls = 0;
  SetHWCopyDeviceProvider([]() {
    ++calls;
    return NoDevice();
  });
  ZRPtr<IZRImage> image = HardwareImage();
  TZRImageRequest request = InitImageRequest(2, 9, 0);
  request.HWConversionMode = 1;
  request.TargetPixelFormat = zrpfRGB565;
  ZRPtr<IZRImage> copy = image->ConvertHWImage(request, nullptr);
  SetHWCopyDeviceProvider(nullptr);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetPixelFormat(), 10);
  EXPECT_EQ(copy->GetWidth(), 960);
}

TEST_F(HWImage, AProviderThatLetsGoOfTheImageLeavesTheCopyWhole) {
  // The caller keeps the image in one place, and the provider lets go of it there: the call holds it to its end
  // (a write into the freed image shows under the address sanitizer).
  static ZRPtr<IZRImage> *kept = nullptr;
  ZRPtr<IZRImage> image = HardwareImage(64, 32);
  kept = &image;
  SetHWCopyDeviceProvider([]() {
    *kept = nullptr;
    return NoDevice();
  });
  TZRImageRequest request = InitImageRequest(1, 9, 0);
  request.HWConversionMode = 1;
  request.TargetPixelFormat = zrpfBGRX;
  IZRImage *raw = image.Get();
  ZRPtr<IZRImage> copy = raw->ConvertHWImage(request, nullptr);
  SetHWCopyDeviceProvider(nullptr);
  kept = nullptr;
  EXPECT_FALSE(image);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetWidth(), 64);
  EXPECT_EQ(copy->AddRef(), 2) << "nothing else holds the copy";
  copy->Release();
}

} // namespace

TEST_F(HWImage, RequestsAtTheBoundaries) {
  // Scale factors, target codes and copy modes at and beyond their ranges: a factor below 1 counts as 1, one
  // that leaves no row gives no copy; a code without a layout and a mode beside the two give none either.
  ZRPtr<IZRImage> image = HardwareImage();
  struct Scale {
    int32_t Asked, Width, Height; // 0 x 0 for no copy
  } scales[] = {{INT32_MIN, 1920, 1080}, {-1, 1920, 1080}, {0, 1920, 1080}, {1, 1920, 1080}, {3, 640, 360},
                {1080, 1, 1},            {1081, 0, 0},      {1921, 0, 0},    {INT32_MAX, 0, 0}};
  for (const Scale &c : scales) {
    TZRImageRequest request = InitImageRequest(c.Asked, 9, 0);
    request.TargetPixelFormat = zrpfYV12;
    request.HWConversionMode = 0;
    ZRPtr<IZRImage> copy = image->ConvertHWImage(request, nullptr);
    EXPECT_EQ(copy ? copy->GetWidth() : 0, c.Width) << c.Asked;
    EXPECT_EQ(copy ? copy->GetHeight() : 0, c.Height) << c.Asked;
    // Scaled by picking rows: the rows at the edge of the red half are red or white, never a blend.
    const AVFrame *f = copy ? copy->GetAVFrame() : nullptr;
    for (int y = 0; f != nullptr && y < f->height; ++y)
      for (int x = 0; x < f->width; ++x) {
        const uint8_t luma = f->data[0][y * f->linesize[0] + x];
        ASSERT_TRUE(luma == 81 || luma == 235) << c.Asked << ": " << int(luma) << " at " << x << "," << y;
      }
  }
  for (int32_t code : {INT32_MIN, -1, 6, 7, 11, INT32_MAX}) {
    TZRImageRequest request = InitImageRequest(4, 9, 0);
    request.TargetPixelFormat = code;
    request.HWConversionMode = 0;
    EXPECT_FALSE(image->ConvertHWImage(request, nullptr)) << code;
  }
  // The mode is a byte: every value beside 0 and 1.
  for (int mode : {2, 3, 128, 255}) {
    TZRImageRequest request = InitImageRequest(4, 9, 0);
    request.TargetPixelFormat = zrpfBGRX;
    request.HWConversionMode = uint8_t(mode);
    EXPECT_FALSE(image->ConvertHWImage(request, nullptr)) << mode;
  }
}


} // namespace hw_image_test
