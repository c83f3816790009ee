// The pixel-format maps of the image unit and frame allocation.
#include "video/ZRImage.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {
// Both directions of the ffmpeg map raise this one text, so the message does not tell which of
// them failed.
constexpr const char *UnsupportedCodeText = "AVPixelFormatToZRPixelFormat: Unsupported pixel format.";
constexpr const char *UnsupportedSampleText = "GetPixelFormatData: Unsupported pixel format.";
constexpr const char *NoMatchText = "IZRImage. Cannot match pixelformat.";
} // namespace

// Code -1 is a valid input that maps to "no format" and does not raise. With ARaise off, a caller
// therefore cannot tell it from an unsupported code by the result.
int32_t ZRPixelFormatToAVPixelFormat(TZRPixelFormat ACode, bool ARaise) {
  switch (ACode) {
  case zrpfNone: return AV_PIX_FMT_NONE;
  case zrpfGray8:
  // Two codes share one ffmpeg format, so the way back loses the difference: code 1 becomes GRAY8,
  // and GRAY8 becomes code 0. Whoever needs code 1 must carry it beside the frame.
  case zrpfL8: return AV_PIX_FMT_GRAY8;
  case zrpfBGRX: return AV_PIX_FMT_BGRA;
  case zrpfRGB24: return AV_PIX_FMT_RGB24;
  case zrpfYUY2: return AV_PIX_FMT_YUYV422;
  case zrpfUYVY: return AV_PIX_FMT_UYVY422;
  case zrpfYV12: return AV_PIX_FMT_YUV420P;
  case zrpfNV12: return AV_PIX_FMT_NV12;
  case zrpfRGB565: return AV_PIX_FMT_RGB565LE;
  default:
    if (ARaise) throw Exception(UnsupportedCodeText);
    return AV_PIX_FMT_NONE;
  }
}

TZRPixelFormat AVPixelFormatToZRPixelFormat(int32_t AAVFormat, bool ARaise) {
  switch (AAVFormat) {
  case AV_PIX_FMT_NONE: return zrpfNone;
  case AV_PIX_FMT_YUV420P:
  // The full-range variant gets the same code as the plain one, so the code does not keep the
  // sample range.
  case AV_PIX_FMT_YUVJ420P: return zrpfYV12;
  case AV_PIX_FMT_YUYV422: return zrpfYUY2;
  case AV_PIX_FMT_RGB24: return zrpfRGB24;
  case AV_PIX_FMT_GRAY8: return zrpfGray8;
  case AV_PIX_FMT_UYVY422: return zrpfUYVY;
  case AV_PIX_FMT_NV12:
  // A frame with NV12 pixels in memory and one that stands for a Direct3D surface both become code
  // 9. Only the frame's ffmpeg format still separates them, which is what IsHWAVPixelFormat tests.
  case AV_PIX_FMT_DXVA2_VLD: return zrpfNV12;
  case AV_PIX_FMT_BGRA: return zrpfBGRX;
  case AV_PIX_FMT_RGB565LE: return zrpfRGB565;
  default:
    if (ARaise) throw Exception(UnsupportedCodeText);
    return zrpfNone;
  }
}

// A row's bytes in the first plane are width / ASampleWidth * ASampleSize: 640 pixels of YUY2 give
// 640 / 2 * 4 = 1280. Code -1 raises here, unlike in the ffmpeg map, and both outputs then keep
// their old values.
void GetPixelFormatData(TZRPixelFormat ACode, int32_t &ASampleSize, int32_t &ASampleWidth) {
  switch (ACode) {
  case zrpfGray8:
  case zrpfL8:
  case zrpfYV12:
  case zrpfNV12: ASampleSize = 1; ASampleWidth = 1; return;
  case zrpfBGRX: ASampleSize = 4; ASampleWidth = 1; return;
  case zrpfRGB24: ASampleSize = 3; ASampleWidth = 1; return;
  case zrpfYUY2:
  case zrpfUYVY: ASampleSize = 4; ASampleWidth = 2; return;
  case zrpfRGB565: ASampleSize = 2; ASampleWidth = 1; return;
  default: throw Exception(UnsupportedSampleText);
  }
}

// Grey has a Direct3D match only as code 1; code 0 raises, as do 3, 5 and -1.
D3DFORMAT ZRPixelFormatToD3DFormat(TZRPixelFormat ACode) {
  switch (ACode) {
  case zrpfL8: return D3DFMT_L8;
  case zrpfBGRX: return D3DFMT_X8R8G8B8;
  case zrpfYUY2: return D3DFMT_YUY2;
  case zrpfYV12: return D3DFMT_YV12;
  case zrpfNV12: return D3DFMT_NV12;
  case zrpfRGB565: return D3DFMT_R5G6B5;
  default: throw Exception(NoMatchText);
  }
}

D3DFORMAT GetImageD3DFormat(const ZRPtr<IZRImage> &AImage) {
  if (!AImage) throw Exception(NoMatchText);
  return ZRPixelFormatToD3DFormat(AImage->GetPixelFormat());
}

// For the six formats listed, going from a code through Direct3D to ffmpeg gives the same answer
// as ZRPixelFormatToAVPixelFormat. ConvertHWImage catches the exception for a surface format
// outside them and returns nil.
int32_t D3DFormatToAVPixelFormat(D3DFORMAT AD3DFormat) {
  if (AD3DFormat == D3DFMT_X8R8G8B8) return AV_PIX_FMT_BGRA;
  if (AD3DFormat == D3DFMT_R5G6B5) return AV_PIX_FMT_RGB565LE;
  if (AD3DFormat == D3DFMT_L8) return AV_PIX_FMT_GRAY8;
  if (AD3DFormat == D3DFMT_NV12) return AV_PIX_FMT_NV12;
  if (AD3DFormat == D3DFMT_YV12) return AV_PIX_FMT_YUV420P;
  if (AD3DFormat == D3DFMT_YUY2) return AV_PIX_FMT_YUYV422;
  throw Exception(NoMatchText);
}

bool IsHWAVPixelFormat(int32_t AAVFormat) { return AAVFormat == AV_PIX_FMT_DXVA2_VLD; }

bool IsHWPixelFormat(TZRPixelFormat ACode) { return ACode == zrpfNV12; }

namespace {
// A nil result has two meanings for a frame passed in: with code -1 it is untouched and still the
// caller's, after a failed allocation it is already freed.
AVFrame *AllocAVFrameAligned(AVFrame *AFrame, int32_t AWidth, int32_t AHeight, TZRPixelFormat ACode,
                             bool APackGrey) {
  // The code is resolved before the frame is touched, so an unsupported one raises with AFrame
  // unchanged.
  const int32_t format = ZRPixelFormatToAVPixelFormat(ACode, true);
  if (format == AV_PIX_FMT_NONE) return nullptr;
  AVFrame *f = AFrame != nullptr ? AFrame : av_frame_alloc();
  if (f == nullptr) return nullptr;
  if (AWidth <= 0 || AHeight <= 0) return f;
  // A frame that already holds a picture lets it go first: ffmpeg would keep its line sizes for the new size
  // and drop the old buffers without freeing them.
  if (f->buf[0] != nullptr || f->data[0] != nullptr) av_frame_unref(f);
  // av_frame_get_buffer reads the size and format from the frame, so they must be set before it,
  // and after the unref, which resets them.
  f->width = AWidth;
  f->height = AHeight;
  f->format = format;
  // A grey row of 641 pixels takes 644 bytes with alignment 4 and 641 with 1. Passing 0 would let
  // ffmpeg choose the alignment.
  if (av_frame_get_buffer(f, format == AV_PIX_FMT_GRAY8 && !APackGrey ? 4 : 1) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  return f;
}
} // namespace

// Grey rows of a new picture are aligned to 4 bytes, as the display engine's L8 uploads expect; every other
// format is packed.
AVFrame *AllocAVFrame(AVFrame *AFrame, int32_t AWidth, int32_t AHeight, TZRPixelFormat ACode) {
  return AllocAVFrameAligned(AFrame, AWidth, AHeight, ACode, false);
}

// A converted or scaled copy has packed rows in every format; its users read the line size it has.
AVFrame *AllocPackedAVFrame(AVFrame *AFrame, int32_t AWidth, int32_t AHeight, TZRPixelFormat ACode) {
  return AllocAVFrameAligned(AFrame, AWidth, AHeight, ACode, true);
}

void ReleaseAVFrame(AVFrame *AFrame) {
  // av_frame_free clears only this function's copy of the pointer; the caller's own still holds
  // the old address and must not be used again.
  if (AFrame != nullptr) av_frame_free(&AFrame);
}

TZRImageRequest InitImageRequest(int32_t AScaleDown, TZRPixelFormat APixelFormat, int32_t ATargetDirectXAdapter) {
  return MakeImageRequest(AScaleDown, APixelFormat, true, false, false, ATargetDirectXAdapter);
}

TZRImageRequest MakeImageRequest(int32_t AScaleDown, TZRPixelFormat APixelFormat, bool ARotated, bool AExactScale,
                                 bool ADropReferenceImage, int32_t ATargetDirectXAdapter) {
  TZRImageRequest r;
  r.ScaleDown = AScaleDown;
  r.PixelFormat = APixelFormat;
  r.Rotated = ARotated;
  r.ExactScale = AExactScale;
  r.DropReferenceImage = ADropReferenceImage;
  r.TargetDirectXAdapter = ATargetDirectXAdapter;
  // ConvertHWImage returns nil while this is -1, so a caller that wants a software copy sets it
  // afterwards. HWConversionMode likewise keeps its default of 0.
  r.TargetPixelFormat = zrpfNone;
  return r;
}

TZRImageRequest MakeReferenceImageRequest(const TZRImageRequest &ARequest, int32_t AScaleDown, bool AExactScale) {
  // Starting from a copy keeps the adapter, decoder format, rotation, drop flag and hardware
  // conversion mode of the original request.
  TZRImageRequest r = ARequest;
  r.ScaleDown = AScaleDown;
  r.ExactScale = AExactScale;
  r.TargetPixelFormat = zrpfNone;
  return r;
}
