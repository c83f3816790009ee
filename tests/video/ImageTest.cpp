#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/wic/WICImage.h"
#include "tests/video/VideoTestUtil.h"
#include "video/ZRAVCodec.h"
#include "video/ZRImage.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace image_test {
using namespace videotest;

namespace {

// ---- Pixel-format maps ---------------------------------------------------------------------------------------

struct FormatRow {
  TZRPixelFormat Code;
  AVPixelFormat AV;
  int32_t SampleSize, SampleWidth;
  D3DFORMAT D3D; // D3DFMT_UNKNOWN: no Direct3D format
};

const FormatRow kFormats[] = {
    {0, AV_PIX_FMT_GRAY8, 1, 1, D3DFMT_UNKNOWN},   {1, AV_PIX_FMT_GRAY8, 1, 1, D3DFMT_L8},
    {2, AV_PIX_FMT_BGRA, 4, 1, D3DFMT_X8R8G8B8},   {3, AV_PIX_FMT_RGB24, 3, 1, D3DFMT_UNKNOWN},
    {4, AV_PIX_FMT_YUYV422, 4, 2, D3DFMT_YUY2},    {5, AV_PIX_FMT_UYVY422, 4, 2, D3DFMT_UNKNOWN},
    {8, AV_PIX_FMT_YUV420P, 1, 1, D3DFMT_YV12},    {9, AV_PIX_FMT_NV12, 1, 1, D3DFMT_NV12},
    {10, AV_PIX_FMT_RGB565LE, 2, 1, D3DFMT_R5G6B5},
};

TEST(PixelFormats, CodesMapBothWays) {
  for (const FormatRow &row : kFormats) {
    SCOPED_TRACE(row.Code);
    EXPECT_EQ(ZRPixelFormatToAVPixelFormat(row.Code), row.AV);
    // Both grey codes come back as the ffmpeg one.
    EXPECT_EQ(AVPixelFormatToZRPixelFormat(row.AV), row.Code == 1 ? 0 : row.Code);
    int32_t size = 0, width = 0;
    GetPixelFormatData(row.Code, size, width);
    EXPECT_EQ(size, row.SampleSize);
    EXPECT_EQ(width, row.SampleWidth);
    if (row.D3D == D3DFMT_UNKNOWN) {
      EXPECT_EQ(RaisedMessage([&] { ZRPixelFormatToD3DFormat(row.Code); }), "IZRImage. Cannot match pixelformat.");
    } else {
      EXPECT_EQ(ZRPixelFormatToD3DFormat(row.Code), row.D3D);
      EXPECT_EQ(D3DFormatToAVPixelFormat(row.D3D), row.Code == 1 ? AV_PIX_FMT_GRAY8 : row.AV);
    }
  }
  EXPECT_EQ(AVPixelFormatToZRPixelFormat(AV_PIX_FMT_YUVJ420P), 8);
  EXPECT_EQ(AVPixelFormatToZRPixelFormat(AV_PIX_FMT_DXVA2_VLD), 9);
  EXPECT_EQ(AVPixelFormatToZRPixelFormat(-1), -1);
  EXPECT_TRUE(IsHWAVPixelFormat(AV_PIX_FMT_DXVA2_VLD));
  EXPECT_FALSE(IsHWAVPixelFormat(AV_PIX_FMT_NV12));
}

TEST(PixelFormats, UnsupportedCodesRaiseOrAnswerNone) {
  for (TZRPixelFormat code : {6, 7, 11, -2, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ZRPixelFormatToAVPixelFormat(code, false), -1);
    EXPECT_EQ(RaisedMessage([&] { ZRPixelFormatToAVPixelFormat(code, true); }),
              "AVPixelFormatToZRPixelFormat: Unsupported pixel format.");
    // No picture is made of such a code, and an image keeps its picture when asked to convert to it.
    EXPECT_EQ(RaisedMessage([&] { CreateImageBySizeInPixels(code, 4, 4); }),
              "AVPixelFormatToZRPixelFormat: Unsupported pixel format.");
    ZRPtr<IZRImage> kept = CreateImageBySizeInPixels(zrpfBGRX, 4, 4);
    EXPECT_ANY_THROW(kept->SetPixelFormat(code));
    EXPECT_EQ(kept->GetPixelFormat(), zrpfBGRX);
    EXPECT_NE(kept->GetPtr(), nullptr);
  }
  EXPECT_EQ(AVPixelFormatToZRPixelFormat(AV_PIX_FMT_YUV444P, false), -1);
  EXPECT_EQ(RaisedMessage([] { AVPixelFormatToZRPixelFormat(AV_PIX_FMT_YUV444P, true); }),
            "AVPixelFormatToZRPixelFormat: Unsupported pixel format.");
  int32_t size = 0, width = 0;
  for (TZRPixelFormat code : {-1, 6, 7})
    EXPECT_EQ(RaisedMessage([&] { GetPixelFormatData(code, size, width); }),
              "GetPixelFormatData: Unsupported pixel format.");
  EXPECT_EQ(RaisedMessage([] { D3DFormatToAVPixelFormat(D3DFMT_A8R8G8B8); }), "IZRImage. Cannot match pixelformat.");
}

// ---- Geometry ------------------------------------------------------------------------------------------------

TEST(Image, AllocationGivesTheLayoutOfEachCode) {
  // Grey rows are aligned to 4 bytes, all other formats packed.
  EXPECT_EQ(CreateImageBySizeInPixels(1, 3, 2)->GetScanLineSize(), 4);
  EXPECT_EQ(CreateImageBySizeInPixels(3, 5, 2)->GetScanLineSize(), 15);
  EXPECT_EQ(CreateImageBySizeInPixels(2, 5, 2)->GetScanLineSize(), 20);
  EXPECT_EQ(CreateImageBySizeInPixels(4, 6, 2)->GetScanLineSize(), 12);

  ZRPtr<IZRImage> yuy2 = CreateImageBySizeInPixels(4, 8, 3);
  EXPECT_EQ(yuy2->GetSampleWidth(), 2);
  EXPECT_EQ(yuy2->GetSampleSize(), 4);
  uint8_t *row1 = static_cast<uint8_t *>(yuy2->GetPtrOfPixelRow(1));
  EXPECT_EQ(row1, static_cast<uint8_t *>(yuy2->GetPtr()) + 16);
  EXPECT_EQ(yuy2->GetPixelPtr(0, 1), row1);
  EXPECT_EQ(yuy2->GetPixelPtr(1, 1), row1);
  EXPECT_EQ(yuy2->GetPixelPtr(2, 1), row1 + 4);
  EXPECT_EQ(yuy2->GetSize(), 3 * 16);

  // Addresses are the arithmetic on the first plane for any coordinates, also those far outside a wide picture;
  // only the caller reads through them.
  ZRPtr<IZRImage> wide = CreateImageBySizeInPixels(zrpfBGRX, 65536, 1);
  const uintptr_t base = reinterpret_cast<uintptr_t>(wide->GetPtr());
  for (const auto &[x, y] : {std::pair{INT32_MAX, INT32_MIN}, std::pair{INT32_MIN, INT32_MAX}, std::pair{-3, -1}}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide->GetPixelPtr(x, y)),
              base + uintptr_t(int64_t(y) * 262144 + int64_t(x) * 4)) << x << "," << y;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide->GetPtrOfPixelRow(y)), base + uintptr_t(int64_t(y) * 262144)) << y;
  }

  ZRPtr<IZRImage> planar = CreateImageBySizeInPixels(8, 6, 5);
  AVFrame *f = planar->GetAVFrame();
  EXPECT_EQ(planar->GetSize(), 5 * f->linesize[0] + 2 * (f->linesize[1] + f->linesize[2]));
  EXPECT_FALSE(planar->IsHWImage());
  EXPECT_TRUE(CreateImageBySizeInPixels(9, 4, 4)->IsHWImage());
  EXPECT_EQ(GetImageD3DFormat(planar), D3DFMT_YV12);
}

TEST(Image, AllocationIntoAFrameThatHoldsBuffersReplacesThem) {
  // The frame given back has the buffers and line sizes of the new size and code, every byte of them writable;
  // the old buffers are freed (a leak shows under the address sanitizer).
  struct Case {
    int32_t Width, Height;
    TZRPixelFormat Code;
    int32_t NewWidth, NewHeight;
    TZRPixelFormat NewCode;
  } cases[] = {{4, 4, zrpfBGRX, 100, 100, zrpfBGRX},
               {100, 100, zrpfBGRX, 4, 4, zrpfBGRX},
               {3, 2, zrpfGray8, 5, 3, zrpfGray8},
               {4, 4, zrpfBGRX, 9, 6, zrpfYV12},
               {16, 16, zrpfYV12, 6, 2, zrpfYUY2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Width << "x" << c.Height << " code " << c.Code << " to " << c.NewWidth
                                      << "x" << c.NewHeight << " code " << c.NewCode);
    AVFrame *fresh = AllocAVFrame(nullptr, c.NewWidth, c.NewHeight, c.NewCode);
    AVFrame *reused = AllocAVFrame(AllocAVFrame(nullptr, c.Width, c.Height, c.Code), c.NewWidth, c.NewHeight, c.NewCode);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->width, c.NewWidth);
    EXPECT_EQ(reused->height, c.NewHeight);
    EXPECT_EQ(reused->format, ZRPixelFormatToAVPixelFormat(c.NewCode));
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(reused->linesize[p], fresh->linesize[p]) << "plane " << p;
      if (reused->data[p] == nullptr) continue;
      const size_t bytes = size_t(reused->linesize[p]) * size_t(PlaneRows(reused, p));
      std::memset(reused->data[p], 0x5A, bytes);
    }
    ReleaseAVFrame(fresh);
    ReleaseAVFrame(reused);
  }
}

TEST(Image, EmptyPicturesHaveNoPixels) {
  ZRPtr<IZRImage> none = CreateImageBySizeInPixels(-1, 8, 8);
  EXPECT_EQ(none->GetAVFrame(), nullptr);
  EXPECT_EQ(none->GetPixelFormat(), -1);
  EXPECT_EQ(none->GetWidth(), 0);
  EXPECT_EQ(none->GetSize(), 0);
  EXPECT_EQ(none->GetPtr(), nullptr);

  // A side of 0 leaves a frame without buffers.
  ZRPtr<IZRImage> flat = CreateImageBySizeInPixels(2, 0, 8);
  ASSERT_NE(flat->GetAVFrame(), nullptr);
  EXPECT_EQ(flat->GetPtr(), nullptr);
  EXPECT_EQ(flat->GetPixelPtr(0, 0), nullptr);

  // Sides below 1, and sides no buffer can be had for, give no pixels; so do copies scaled to such sides.
  ZRPtr<IZRImage> source = CreateImageBySizeInPixels(zrpfBGRX, 4, 4);
  const std::pair<int32_t, int32_t> sides[] = {{-1, 8},         {INT32_MIN, 8},        {8, INT32_MIN},
                                               {INT32_MAX, 8},  {8, INT32_MAX},        {INT32_MAX, INT32_MAX},
                                               {65536, 65536},  {INT32_MIN, INT32_MIN}};
  for (const auto &[w, h] : sides) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfBGRX, w, h);
    EXPECT_EQ(image->GetPtr(), nullptr);
    EXPECT_EQ(image->GetSize(), 0);
    ZRPtr<IZRImage> scaled = MakeZR<IZRImage, TZRImage>(source, w, h);
    EXPECT_EQ(scaled->GetPtr(), nullptr);
    EXPECT_EQ(scaled->GetPixelFormat(), zrpfNone);
  }

  ZRPtr<IZRImage> fresh = CreateImage();
  EXPECT_EQ(fresh->GetPixelFormat(), -1);
  EXPECT_EQ(fresh->GetSampleWidth(), 0);
  EXPECT_EQ(fresh->GetPixelPtr(3, 0), nullptr); // no sample width to find a sample by
  EXPECT_EQ(fresh->GetHWAdapter(), -1);
  EXPECT_EQ(fresh->GetHWSurface(), nullptr);
}

TEST(Image, FramesAreTakenOverOnlyInSupportedFormats) {
  AVFrame *f = av_frame_alloc();
  f->width = 4;
  f->height = 2;
  f->format = AV_PIX_FMT_YUV444P;
  ASSERT_GE(av_frame_get_buffer(f, 1), 0);
  EXPECT_EQ(RaisedMessage([&] { CreateImageFromAVFrame(f, -1); }),
            "AVPixelFormatToZRPixelFormat: Unsupported pixel format.");
  // A frame without a format maps to code -1, which has no sample layout.
  AVFrame *blank = av_frame_alloc();
  EXPECT_EQ(RaisedMessage([&] { CreateImageFromAVFrame(blank, -1); }), "GetPixelFormatData: Unsupported pixel format.");
  // The caller still owns both frames.
  av_frame_free(&blank);
  av_frame_free(&f);

  AVFrame *yuv = av_frame_alloc();
  yuv->width = 6;
  yuv->height = 4;
  yuv->format = AV_PIX_FMT_YUVJ420P;
  ASSERT_GE(av_frame_get_buffer(yuv, 1), 0);
  ZRPtr<IZRImage> image = CreateImageFromAVFrame(yuv, 2);
  EXPECT_EQ(image->GetAVFrame(), yuv); // no copy
  EXPECT_EQ(image->GetPixelFormat(), 8);
  EXPECT_EQ(image->GetAVPixelFormat(), AV_PIX_FMT_YUVJ420P);
  EXPECT_EQ(image->GetHWAdapter(), 2);
}

// ---- The image library's handle ------------------------------------------------------------------------------

TEST(Image, HandleWrapsTheFrameOnce) {
  ZRPtr<IZRImage> image = PatternImage(4, 16, 8);
  AVFrame *frame = image->GetAVFrame();
  TCZRImage handle = image->GetCZRImage();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(image->GetCZRImage(), handle);
  // The library holds the very frame; releasing the image frees it once, through the library (a second
  // free shows under the address sanitizer).
  EXPECT_EQ(zrlib_zrimage_get_avframe(handle), frame);
  EXPECT_EQ(image->GetAVFrame(), frame);

  // An image without a picture gets an empty handle, and its frame is still freed with it.
  ZRPtr<IZRImage> empty = CreateImage();
  TCZRImage emptyHandle = empty->GetCZRImage();
  ASSERT_NE(emptyHandle, nullptr);
  EXPECT_EQ(zrlib_zrimage_get_avframe(emptyHandle), nullptr);
}

TEST(Image, HandleOfAnEmptyLibraryImageIsRefused) {
  TCZRImage handle = zrlib_zrimage_create();
  EXPECT_EQ(RaisedMessage([&] { CreateImageFromCZRImage(handle); }), "GetPixelFormatData: Unsupported pixel format.");
  zrlib_zrimage_destroy(handle); // still the caller's
}

class SerialisedImage : public ::testing::TestWithParam<TZRPixelFormat> {};

TEST_P(SerialisedImage, RoundTripKeepsEveryByte) {
  ZRPtr<IZRImage> source = PatternImage(GetParam(), 13, 7, 5);
  ZRPtr<IZRMem> mem = source->SaveToZRMem();
  ASSERT_GT(mem->GetSize(), 0);
  ZRPtr<IZRImage> copy = CreateImageFromZRMem(mem);
  EXPECT_EQ(copy->GetPixelFormat(), GetParam());
  EXPECT_EQ(copy->GetWidth(), 13);
  EXPECT_EQ(copy->GetHeight(), 7);
  EXPECT_EQ(PackedPlanes(copy), PackedPlanes(source));
  // The header alone tells the size, the code and what the pixels take once decoded.
  TZRStoredImageInfo info;
  ASSERT_TRUE(ReadStoredImageInfo(*mem, info));
  EXPECT_EQ(info.Width, 13);
  EXPECT_EQ(info.Height, 7);
  EXPECT_EQ(info.PixelFormat, GetParam());
  EXPECT_EQ(info.DecodedBytes, int64_t(PackedPlanes(source).size()));
  // A block cut short, or of another kind, tells nothing.
  ZRPtr<IZRMem> cut = NewZRMem();
  CopyToZRMem(cut, mem->GetMemory(), mem->GetSize() - 1);
  EXPECT_FALSE(ReadStoredImageInfo(*cut, info));
  static_cast<uint8_t *>(mem->GetMemory())[0] = 'X';
  EXPECT_FALSE(ReadStoredImageInfo(*mem, info));
}

INSTANTIATE_TEST_SUITE_P(Codes, SerialisedImage, ::testing::Values(0, 2, 3, 4, 5, 8, 10));

TEST(Image, LoadingDamagedOrEmptyBlocks) {
  ZRPtr<IZRImage> image = PatternImage(2, 8, 4);
  const Bytes before = PackedPlanes(image);
  image->LoadFromZRMem(NewZRMem());
  image->LoadFromZRMem(nullptr);
  EXPECT_EQ(PackedPlanes(image), before) << "an empty block changes nothing";

  ZRPtr<IZRMem> damaged = PatternImage(4, 32, 16)->SaveToZRMem();
  static_cast<uint8_t *>(damaged->GetMemory())[damaged->GetSize() / 2] ^= 0x5A;
  EXPECT_NO_THROW(image->LoadFromZRMem(damaged));
  EXPECT_EQ(image->GetPixelFormat(), -1);
  EXPECT_EQ(image->GetAVFrame(), nullptr);
  EXPECT_EQ(image->GetWidth(), 0);
}

// ---- Conversion ----------------------------------------------------------------------------------------------

TEST(ImageConversion, GreyToBGRXKeepsEveryValue) {
  ZRPtr<IZRImage> grey = PatternImage(0, 9, 5, 3);
  ZRPtr<IZRImage> bgrx = MakeZR<IZRImage, TZRImage>(grey, zrpfBGRX);
  ASSERT_EQ(bgrx->GetPixelFormat(), 2);
  ASSERT_EQ(bgrx->GetWidth(), 9);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) {
      const uint8_t g = static_cast<uint8_t *>(grey->GetPtrOfPixelRow(y))[x];
      const uint8_t *p = static_cast<uint8_t *>(bgrx->GetPixelPtr(x, y));
      ASSERT_EQ(p[0], g);
      ASSERT_EQ(p[1], g);
      ASSERT_EQ(p[2], g);
    }
}

TEST(ImageConversion, ScaledCopyPicksNearestPixels) {
  // Grey scales without a detour through another colour space, so the picked values show.
  ZRPtr<IZRImage> source = PatternImage(0, 8, 6, 9);
  ZRPtr<IZRImage> half = MakeZR<IZRImage, TZRImage>(source, 4, 3);
  ASSERT_EQ(half->GetPixelFormat(), 0);
  ASSERT_EQ(half->GetWidth(), 4);
  ASSERT_EQ(half->GetHeight(), 3);
  auto at = [](const ZRPtr<IZRImage> &AImage, int x, int y) { return *static_cast<uint8_t *>(AImage->GetPixelPtr(x, y)); };
  // Each pixel is one of the four it stands for, the same one of each block (no blending).
  int dx = -1, dy = -1;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i)
      if (at(half, 0, 0) == at(source, i, j)) dx = i, dy = j;
  ASSERT_GE(dx, 0) << "the first pixel is none of its block";
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(at(half, x, y), at(source, 2 * x + dx, 2 * y + dy)) << x << "," << y;

  ZRPtr<IZRImage> both = MakeZR<IZRImage, TZRImage>(PatternImage(3, 8, 6), zrpfYV12, 4, 2);
  EXPECT_EQ(both->GetPixelFormat(), 8);
  EXPECT_EQ(both->GetWidth(), 4);
  EXPECT_EQ(both->GetHeight(), 2);
}

TEST(ImageConversion, InterleavedColourIntoPlanesAtEveryWidth) {
  // NV12 to code 8 at the same size splits the interleaved colour rows into two planes, for widths whose rows
  // are no whole number of vector widths too.
  for (int32_t w : {2, 6, 16, 24, 48, 64}) {
    SCOPED_TRACE(w);
    ZRPtr<IZRImage> nv12 = PatternImage(zrpfNV12, w, 4, uint32_t(w));
    const AVFrame *s = nv12->GetAVFrame();
    for (const bool inPlace : {false, true}) {
      ZRPtr<IZRImage> planar = MakeZR<IZRImage, TZRImage>(nv12, zrpfYV12);
      if (inPlace) {
        planar = PatternImage(zrpfNV12, w, 4, uint32_t(w));
        planar->SetPixelFormat(zrpfYV12);
      }
      ASSERT_EQ(planar->GetPixelFormat(), zrpfYV12);
      const AVFrame *d = planar->GetAVFrame();
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(d->data[0][y * d->linesize[0] + x], s->data[0][y * s->linesize[0] + x]);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
          ASSERT_EQ(d->data[1][y * d->linesize[1] + x], s->data[1][y * s->linesize[1] + 2 * x]) << "U " << x;
          ASSERT_EQ(d->data[2][y * d->linesize[2] + x], s->data[1][y * s->linesize[1] + 2 * x + 1]) << "V " << x;
        }
    }
  }
}

TEST(ImageConversion, FailedConversionsKeepThePicture) {
  ZRPtr<IZRImage> image = PatternImage(4, 8, 4);
  AVFrame *frame = image->GetAVFrame();
  image->SetPixelFormat(-1);
  EXPECT_EQ(image->GetAVFrame(), frame);
  EXPECT_EQ(image->GetPixelFormat(), 4);
  // A copy of nothing stays empty.
  ZRPtr<IZRImage> copy = MakeZR<IZRImage, TZRImage>(CreateImage(), zrpfBGRX);
  EXPECT_EQ(copy->GetPixelFormat(), -1);

  image->SetPixelFormat(zrpfBGRX);
  EXPECT_EQ(image->GetPixelFormat(), 2);
  EXPECT_EQ(image->GetAVPixelFormat(), AV_PIX_FMT_BGRA);
  EXPECT_EQ(image->GetSampleSize(), 4);
  EXPECT_EQ(image->GetWidth(), 8);
}

TEST(ImageConversion, ConvertedGreyRowsArePacked) {
  // A new grey picture keeps 4-byte rows (width 3 gives 4); a converted or scaled copy has packed rows.
  ZRPtr<IZRImage> rgb = PatternImage(zrpfRGB24, 3, 2, 5);
  struct Case {
    const char *Name;
    ZRPtr<IZRImage> Image;
    int32_t Width;
  } cases[] = {
      {"converted", MakeZR<IZRImage, TZRImage>(rgb, zrpfGray8), 3},
      {"scaled", MakeZR<IZRImage, TZRImage>(PatternImage(zrpfGray8, 6, 4), 3, 2), 3},
      {"converted and scaled", MakeZR<IZRImage, TZRImage>(rgb, zrpfL8, 5, 2), 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(c.Image->GetWidth(), c.Width);
    EXPECT_EQ(c.Image->GetScanLineSize(), c.Width);
    EXPECT_EQ(c.Image->GetSize(), 2 * c.Width);
  }
  rgb->SetPixelFormat(zrpfGray8);
  EXPECT_EQ(rgb->GetScanLineSize(), 3);
  EXPECT_EQ(CreateImageBySizeInPixels(zrpfGray8, 3, 2)->GetScanLineSize(), 4);
}

// ---- Still pictures ------------------------------------------------------------------------------------------

class StillFiles : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() /
           ("korvane-still-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  static Bytes ReadFile(const std::filesystem::path &APath) {
    std::ifstream in(APath, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path FDir;
};

TEST_F(StillFiles, PngByExtensionInAnyCaseWithItsFolders) {
  ZRPtr<IZRImage> source = PatternImage(3, 21, 11, 4);
  const std::filesystem::path png = FDir / "a" / "b" / "PICTURE.PNG";
  source->SaveToBitmap(png.string());
  const Bytes bytes = ReadFile(png);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));

  // PNG is lossless: the RGB picture comes back as it was.
  ZRPtr<IZRImage> loaded = CreateImage();
  loaded->LoadFromBitmap(png.string(), zrpfRGB24, 1);
  ASSERT_EQ(loaded->GetWidth(), 21);
  ASSERT_EQ(loaded->GetHeight(), 11);
  EXPECT_EQ(PackedPlanes(loaded), PackedPlanes(source));

  // Every other extension gets JPEG data, an existing file is replaced.
  const std::filesystem::path bmp = FDir / "picture.bmp";
  { std::ofstream(bmp) << "old content that is longer than nothing"; }
  source->SaveToBitmap(bmp.string());
  const Bytes jpeg = ReadFile(bmp);
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
}

// A still whose decoder holds its first picture back (an H.264 stream with B-frames) gives it at the stream's end.
TEST_F(StillFiles, AStillWhoseDecoderHoldsItsPictureBackLoads) {
  ZRPtr<IZRImage> image = CreateImage();
  image->LoadFromBitmap(std::string(KORVANE_VIDEO_FIXTURES) + "/bframes.h264", zrpfBGRX, 1);
  EXPECT_EQ(image->GetWidth(), 64);
  EXPECT_EQ(image->GetHeight(), 48);
}

TEST_F(StillFiles, LoadScalesAndConverts) {
  const std::filesystem::path jpg = FDir / "frame.jpg";
  PatternImage(8, 1280, 720, 2)->SaveToBitmap(jpg.string());
  ZRPtr<IZRImage> image = CreateImage();
  image->LoadFromBitmap(jpg.string(), zrpfBGRX, 4);
  EXPECT_EQ(image->GetPixelFormat(), 2);
  EXPECT_EQ(image->GetWidth(), 320);
  EXPECT_EQ(image->GetHeight(), 180);
  // A scale below 1 counts as 1.
  image->LoadFromBitmap(jpg.string(), zrpfYUY2, 0);
  EXPECT_EQ(image->GetWidth(), 1280);
  EXPECT_EQ(image->GetPixelFormat(), 4);
}

TEST_F(StillFiles, UnreadableNamesLeaveThePictureAlone) {
  const std::filesystem::path png = FDir / "ok.png";
  PatternImage(3, 8, 8)->SaveToBitmap(png.string());
  const std::filesystem::path junk = FDir / "junk.jpg";
  { std::ofstream(junk) << "this is no picture at all"; }

  const std::vector<std::string> names = {(FDir / "missing.png").string(), junk.string(),
                                         // Only local files are opened: no protocol that reads other sources.
                                         "concat:" + png.string(), "subfile,,start,0,end,0,:" + png.string(),
                                         "http://127.0.0.1:9/ok.png"};
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    ZRPtr<IZRImage> image = PatternImage(2, 4, 4);
    const Bytes before = PackedPlanes(image);
    EXPECT_NO_THROW(image->LoadFromBitmap(name, zrpfBGRX, 1));
    EXPECT_EQ(image->GetWidth(), 4);
    EXPECT_EQ(PackedPlanes(image), before);
  }
  // The same file by its plain name loads.
  ZRPtr<IZRImage> image = CreateImage();
  image->LoadFromBitmap(png.string(), zrpfBGRX, 1);
  EXPECT_EQ(image->GetWidth(), 8);
}

TEST_F(StillFiles, NamesThatLookLikeAProtocolAreLocalFiles) {
  // A save writes such a name as a file of the working folder; the load reads that file back.
  std::filesystem::create_directories(FDir);
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(FDir);
  struct Back {
    std::filesystem::path Home;
    ~Back() { std::filesystem::current_path(Home); }
  } back{home};
  ZRPtr<IZRImage> source = PatternImage(zrpfRGB24, 6, 4, 8);
  for (const char *name : {"12:30.png", "concat:shot.png", "http:shot.png", "file:shot.png"}) {
    SCOPED_TRACE(name);
    source->SaveToBitmap(name);
    ASSERT_TRUE(std::filesystem::exists(FDir / name));
    ZRPtr<IZRImage> loaded = CreateImage();
    loaded->LoadFromBitmap(name, zrpfRGB24, 1);
    ASSERT_EQ(loaded->GetWidth(), 6);
    EXPECT_EQ(PackedPlanes(loaded), PackedPlanes(source));
  }
}

TEST_F(StillFiles, CodesScalesAndSidesAtTheBoundaries) {
  // A code without a layout raises and keeps the picture; -1 leaves none. A factor below 1 counts as 1; a
  // factor that leaves a side of 0 leaves an empty picture of the code. A file's sides are taken up to 16384.
  const std::string png = (FDir / "picture.png").string();
  // Black and white pixels at random: a picked pixel stays black or white through the conversions, a blend
  // of several turns grey.
  const ZRPtr<IZRImage> source = PatternImage(zrpfRGB24, 24, 12, 6);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 24; ++x) {
      uint8_t *rgb = static_cast<uint8_t *>(source->GetPixelPtr(x, y));
      rgb[0] = rgb[1] = rgb[2] = rgb[0] & 0x80 ? 255 : 0;
    }
  source->SaveToBitmap(png);
  const std::string unsupported = "AVPixelFormatToZRPixelFormat: Unsupported pixel format.";
  for (int32_t code : {INT32_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, INT32_MAX}) {
    SCOPED_TRACE(code);
    const bool mapped = code >= 0 && code <= 10 && code != 6 && code != 7;
    ZRPtr<IZRImage> image = PatternImage(2, 4, 4);
    const Bytes before = PackedPlanes(image);
    EXPECT_EQ(RaisedMessage([&] { image->LoadFromBitmap(png, code, 2); }),
              mapped || code == -1 ? "" : unsupported);
    if (mapped) {
      EXPECT_EQ(image->GetPixelFormat(), code);
      EXPECT_EQ(image->GetWidth(), 12);
      EXPECT_EQ(image->GetHeight(), 6);
    } else if (code == -1) {
      EXPECT_EQ(image->GetPixelFormat(), zrpfNone);
      EXPECT_TRUE(PackedPlanes(image).empty());
    } else {
      EXPECT_EQ(image->GetPixelFormat(), 2);
      EXPECT_EQ(PackedPlanes(image), before);
    }
  }
  struct Scale {
    int32_t Asked, Width, Height;
  } scales[] = {{INT32_MIN, 24, 12}, {-1, 24, 12}, {0, 24, 12}, {1, 24, 12}, {2, 12, 6}, {3, 8, 4},
                {12, 2, 1},          {13, 0, 0},   {24, 0, 0},  {25, 0, 0}, {INT32_MAX, 0, 0}};
  for (const Scale &c : scales) {
    SCOPED_TRACE(c.Asked);
    ZRPtr<IZRImage> image = PatternImage(2, 4, 4);
    EXPECT_EQ(RaisedMessage([&] { image->LoadFromBitmap(png, zrpfBGRX, c.Asked); }), "");
    EXPECT_EQ(image->GetPixelFormat(), zrpfBGRX);
    EXPECT_EQ(image->GetWidth(), c.Width);
    EXPECT_EQ(image->GetHeight(), c.Height);
    const Bytes loaded = PackedPlanes(image);
    EXPECT_EQ(loaded.size(), size_t(c.Width * c.Height * 4));
    // Scaled by picking pixels: each one is black or white as a pixel of the block it stands for, never the
    // grey of a blend.
    const int32_t k = std::max(c.Asked, 1);
    for (int32_t y = 0; y < c.Height; ++y)
      for (int32_t x = 0; x < c.Width; ++x) {
        const uint8_t *bgr = static_cast<uint8_t *>(image->GetPixelPtr(x, y));
        bool picked = false;
        for (int32_t j = y * k; j < (y + 1) * k && !picked; ++j)
          for (int32_t i = x * k; i < (x + 1) * k && !picked; ++i) {
            const uint8_t v = static_cast<uint8_t *>(source->GetPixelPtr(i, j))[0];
            picked = std::abs(bgr[0] - v) < 8 && std::abs(bgr[1] - v) < 8 && std::abs(bgr[2] - v) < 8;
          }
        ASSERT_TRUE(picked) << "pixel " << x << "," << y << ": " << int(bgr[2]) << "," << int(bgr[1]) << ","
                            << int(bgr[0]);
      }
    // Loading again into the same picture gives the same picture.
    for (int again = 0; again < 3; ++again) {
      image->LoadFromBitmap(png, zrpfBGRX, c.Asked);
      EXPECT_EQ(PackedPlanes(image), loaded) << again;
    }
  }
  for (uint32_t side : {1u, 16384u, 16385u}) {
    SCOPED_TRACE(side);
    const std::string wide = (FDir / ("wide" + std::to_string(side) + ".png")).string();
    const std::vector<uint32_t> row(side, 0xFF102030u);
    ASSERT_TRUE(WIC::WritePngFile(wide, row.data(), side, 1, false));
    ZRPtr<IZRImage> image = PatternImage(2, 4, 4);
    image->LoadFromBitmap(wide, zrpfBGRX, 1);
    EXPECT_EQ(image->GetWidth(), side <= 16384 ? int32_t(side) : 4);
    EXPECT_EQ(image->GetHeight(), side <= 16384 ? 1 : 4);
  }
}

TEST_F(StillFiles, AFileOfTheCallersBesideTheTargetIsLeftAlone) {
  // The save writes beside its target first; a file of the caller's that has the name a fixed scheme would
  // pick is neither overwritten nor moved onto the target, and nothing else is left behind.
  const Bytes mine = {'m', 'i', 'n', 'e'};
  for (const char *leaf : {"picture.png", "picture.jpg"}) {
    SCOPED_TRACE(leaf);
    const std::filesystem::path target = FDir / leaf;
    std::filesystem::path beside = target;
    beside += ".partial";
    std::filesystem::create_directories(FDir);
    std::ofstream(beside, std::ios::binary).write(reinterpret_cast<const char *>(mine.data()), 4);
    PatternImage(zrpfRGB24, 16, 8, 3)->SaveToBitmap(target.string());
    ASSERT_TRUE(std::filesystem::exists(beside));
    EXPECT_EQ(ReadFile(beside), mine);
    EXPECT_GT(ReadFile(target).size(), 100u);
    EXPECT_NE(ReadFile(target), mine);
    std::filesystem::remove(beside);
    std::filesystem::remove(target);
    EXPECT_TRUE(std::filesystem::is_empty(FDir)) << "no file left beside the target";
  }
}

TEST_F(StillFiles, JpegKeepsAFlatPatchAndItsColourProperties) {
  // A flat patch stored as JPEG is stored in BT.709 at full range: its planes come back within a few steps of
  // the values the BT.709 matrix gives, and the loaded picture keeps the file's range and colour space.
  const uint8_t b = 30, g = 60, r = 200;
  ZRPtr<IZRImage> patch = CreateImageBySizeInPixels(zrpfBGRX, 32, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t *p = static_cast<uint8_t *>(patch->GetPixelPtr(x, y));
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  const std::string jpg = (FDir / "patch.jpg").string();
  patch->SaveToBitmap(jpg);
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double expected[3] = {luma, 128 + (b - luma) / 1.8556, 128 + (r - luma) / 1.5748};
  ZRPtr<IZRImage> planes = CreateImage();
  planes->LoadFromBitmap(jpg, zrpfYV12, 1);
  AVFrame *f = planes->GetAVFrame();
  ASSERT_TRUE(f != nullptr && f->data[0] != nullptr);
  ASSERT_EQ(planes->GetWidth(), 32);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p == 0 ? 16 : 8); ++y)
      for (int x = 0; x < (p == 0 ? 32 : 16); ++x)
        ASSERT_NEAR(f->data[p][y * f->linesize[p] + x], expected[p], 2.0) << "plane " << p << " at " << x << "," << y;
  // The loaded picture carries what the decoder reports for the file: full range, the JPEG matrix tag and
  // centred chroma. A picture converted on loading keeps the same tags.
  for (TZRPixelFormat code : {zrpfYV12, zrpfBGRX}) {
    SCOPED_TRACE(code);
    ZRPtr<IZRImage> loaded = CreateImage();
    loaded->LoadFromBitmap(jpg, code, 1);
    const AVFrame *l = loaded->GetAVFrame();
    ASSERT_TRUE(l != nullptr && l->data[0] != nullptr);
    EXPECT_EQ(l->color_range, AVCOL_RANGE_JPEG);
    EXPECT_EQ(l->colorspace, AVCOL_SPC_BT470BG);
    EXPECT_EQ(l->chroma_location, AVCHROMA_LOC_CENTER);
  }
}

TEST_F(StillFiles, JpegKeepsTheDetailOfAPicture) {
  // The fixed quantiser is fine enough that a detailed grey picture comes back close to its source.
  ZRPtr<IZRImage> source = CreateImageBySizeInPixels(zrpfGray8, 64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      *static_cast<uint8_t *>(source->GetPixelPtr(x, y)) = uint8_t(128 + 100 * std::sin(x * 0.7) * std::cos(y * 0.45));
  const std::string jpg = (FDir / "detail.jpg").string();
  source->SaveToBitmap(jpg);
  ZRPtr<IZRImage> loaded = CreateImage();
  loaded->LoadFromBitmap(jpg, zrpfYV12, 1);
  ASSERT_EQ(loaded->GetWidth(), 64);
  double error = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      error += std::abs(int(*static_cast<uint8_t *>(loaded->GetPixelPtr(x, y))) -
                        int(*static_cast<uint8_t *>(source->GetPixelPtr(x, y))));
  EXPECT_LT(error / 4096, 4.0) << "mean error per pixel";
}

TEST_F(StillFiles, NothingIsWrittenForAnEmptyPicture) {
  CreateImage()->SaveToBitmap((FDir / "none.png").string());
  EXPECT_FALSE(std::filesystem::exists(FDir / "none.png"));
}

} // namespace

} // namespace image_test
