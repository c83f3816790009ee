// Image handles, the frame manager, pixel-format conversion and the serialised image form.
#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/zrlib/ZRLibInternal.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zrlib {

namespace {

// Alloc and Release are either both set or both null, as zrlib_registerAVFrameMgr enforces. When
// they are null, frames come from ffmpeg's own allocator.
struct FrameManager {
  TZRAVFrameAllocProc Alloc = nullptr;
  TZRAVFrameReleaseProc Release = nullptr;
  TZRLogProc LogProc = nullptr;
};

std::mutex ManagerLock;
FrameManager Manager;

// Returns a copy so that the callbacks run without the lock held. A callback that calls back into
// the library would otherwise deadlock, as std::mutex is not recursive.
FrameManager CurrentManager() {
  std::lock_guard<std::mutex> lock(ManagerLock);
  return Manager;
}

// A working frame of the library's own, with ffmpeg's default alignment and padding, which the scaler
// needs on both sides.
ScratchFrame NewScratch(int32_t AWidth, int32_t AHeight, AVPixelFormat AFormat) {
  ScratchFrame f(av_frame_alloc());
  if (!f) throw std::bad_alloc();
  f->width = AWidth;
  f->height = AHeight;
  f->format = AFormat;
  if (av_frame_get_buffer(f.get(), 0) < 0) throw std::bad_alloc();
  return f;
}

// One scaler context per thread, reused while the conversion stays the same.
struct ScalerSlot {
  // Released when its thread ends; sws_freeContext accepts null, so a slot that never got a
  // context is fine.
  SwsContext *Context = nullptr;
  ~ScalerSlot() { sws_freeContext(Context); }
};

void Scale(const AVFrame *ASource, AVFrame *ADest) {
  thread_local ScalerSlot slot;
  // The call may free the context it is given and return another, or null, so its result has to go
  // straight back into the slot; keeping the old pointer would lead to a second free. SWS_POINT
  // picks the nearest sample without blending.
  slot.Context = sws_getCachedContext(slot.Context, ASource->width, ASource->height,
                                      AVPixelFormat(ASource->format), ADest->width, ADest->height,
                                      AVPixelFormat(ADest->format), SWS_POINT, nullptr, nullptr, nullptr);
  if (slot.Context == nullptr) Fail(ZRLIB_E_UNSUPPORTED, "no scaler for this conversion");
  int rows = sws_scale(slot.Context, ASource->data, ASource->linesize, 0, ASource->height, ADest->data,
                       ADest->linesize);
  if (rows <= 0) Fail(ZRLIB_E_CODEC, "the scaler produced no rows");
}

// Picture planes are packed without gaps while frame rows are linesize apart, so the copy goes row
// by row. In 4:2:2 the chroma planes are narrower but just as high as luma, hence H rows for each
// plane.
ScratchFrame PictureToScratch(const Picture &APicture) {
  ScratchFrame f = NewScratch(APicture.W, APicture.H, AV_PIX_FMT_YUV422P);
  for (int p = 0; p < 3; ++p) {
    int32_t w = APicture.PlaneWidth(p);
    for (int32_t y = 0; y < APicture.H; ++y)
      memcpy(f->data[p] + ptrdiff_t(y) * f->linesize[p], APicture.Plane[p].data() + size_t(y) * size_t(w),
             size_t(w));
  }
  return f;
}

// Expects a YUV422P frame and does not check it; the plane widths come from the new picture, not
// from the frame's format.
Picture ScratchToPicture(const AVFrame *AFrame) {
  Picture pic;
  pic.Resize(AFrame->width, AFrame->height);
  for (int p = 0; p < 3; ++p) {
    int32_t w = pic.PlaneWidth(p);
    for (int32_t y = 0; y < pic.H; ++y)
      memcpy(pic.Plane[p].data() + size_t(y) * size_t(w), AFrame->data[p] + ptrdiff_t(y) * AFrame->linesize[p],
             size_t(w));
  }
  return pic;
}

inline uint8_t Clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Rounds ANum / ADen to the nearest integer for a positive ADen, either sign of ANum.
inline int RoundDiv(int ANum, int ADen) { return ANum >= 0 ? (ANum + ADen / 2) / ADen : -((-ANum + ADen / 2) / ADen); }

} // namespace

void FrameDeleter::operator()(AVFrame *f) const { av_frame_free(&f); }

ScratchFrame ConvertPicture(const Picture &APicture, AVPixelFormat AFormat) {
  ScratchFrame src = PictureToScratch(APicture);
  ScratchFrame dst = NewScratch(APicture.W, APicture.H, AFormat);
  Scale(src.get(), dst.get());
  return dst;
}

void Log(const std::string &AText) {
  // A line that cannot be made or written is lost: nothing may leave the library's calls.
  try {
    FrameManager m = CurrentManager();
    // The text is a temporary that lives until the call returns, so a log routine that wants to
    // keep it must copy it.
    if (m.LogProc != nullptr) m.LogProc(("ZRLib: " + AText).c_str());
  } catch (...) {
  }
}

// Codes 0 and 1 both become GRAY8, so the code cannot be recovered from a frame's format and has
// to travel beside the frame.
AVPixelFormat PixelFormatToAV(int32_t ACode) {
  switch (ACode) {
  case 0:
  case 1:
    return AV_PIX_FMT_GRAY8;
  case 2:
    return AV_PIX_FMT_BGRA;
  case 3:
    return AV_PIX_FMT_RGB24;
  case 4:
    return AV_PIX_FMT_YUYV422;
  case 5:
    return AV_PIX_FMT_UYVY422;
  case 8:
    return AV_PIX_FMT_YUV420P;
  case 10:
    return AV_PIX_FMT_RGB565LE;
  default:
    return AV_PIX_FMT_NONE;
  }
}

bool IsSupportedPixelFormat(int32_t ACode) { return PixelFormatToAV(ACode) != AV_PIX_FMT_NONE; }

void CheckFrame(const AVFrame *AFrame, int32_t ACode) {
  if (AFrame == nullptr) Fail(ZRLIB_E_ARGUMENT, "the image has no picture");
  AVPixelFormat fmt = PixelFormatToAV(ACode);
  if (fmt == AV_PIX_FMT_NONE) Fail(ZRLIB_E_UNSUPPORTED, "pixel format " + std::to_string(ACode) + " not supported");
  if (AFrame->format != fmt) Fail(ZRLIB_E_ARGUMENT, "the frame does not hold pixel format " + std::to_string(ACode));
  if (AFrame->width < 1 || AFrame->width > ZRLIB_MAX_SIDE || AFrame->height < 1 || AFrame->height > ZRLIB_MAX_SIDE)
    Fail(ZRLIB_E_ARGUMENT, "picture size out of range");
  int planes = av_pix_fmt_count_planes(fmt);
  // The copy loops read a full row from each plane, so each linesize must cover the visible width.
  // At width 5, YUV420P needs at least 5 bytes for luma and 3 for each chroma plane. A negative
  // linesize fails this test too.
  for (int p = 0; p < planes; ++p)
    if (AFrame->data[p] == nullptr || AFrame->linesize[p] < av_image_get_linesize(fmt, AFrame->width, p))
      Fail(ZRLIB_E_ARGUMENT, "the frame's planes are missing or too narrow");
}

// Never returns null: failure is thrown. The caller owns the frame and must pass it to
// ReleaseFrame or hand it to an image through SetImageFrame.
AVFrame *AllocFrame(int32_t AWidth, int32_t AHeight, int32_t ACode) {
  AVPixelFormat fmt = PixelFormatToAV(ACode);
  if (fmt == AV_PIX_FMT_NONE) Fail(ZRLIB_E_UNSUPPORTED, "pixel format " + std::to_string(ACode) + " not supported");
  if (AWidth < 1 || AWidth > ZRLIB_MAX_SIDE || AHeight < 1 || AHeight > ZRLIB_MAX_SIDE)
    Fail(ZRLIB_E_ARGUMENT, "picture size out of range");
  FrameManager m = CurrentManager();
  AVFrame *f = nullptr;
  if (m.Alloc != nullptr) {
    f = m.Alloc(AWidth, AHeight, ACode);
  } else {
    f = av_frame_alloc();
    if (f != nullptr) {
      f->width = AWidth;
      f->height = AHeight;
      f->format = fmt;
      // Grey rows are padded to a multiple of four bytes, so width 5 gets a linesize of 8; other
      // formats are packed tightly. av_frame_free also nulls f, which lets the test below report
      // the failure.
      if (av_frame_get_buffer(f, fmt == AV_PIX_FMT_GRAY8 ? 4 : 1) < 0) av_frame_free(&f);
    }
  }
  if (f == nullptr) Fail(ZRLIB_E_MEMORY, "no frame of " + std::to_string(AWidth) + "x" + std::to_string(AHeight));
  // CheckFrame tests that a size is in range, not that it is the one requested, so this comparison
  // has to be made separately. Callers copy rows using the size they asked for.
  if (f->width != AWidth || f->height != AHeight) {
    ReleaseFrame(f);
    Fail(ZRLIB_E_MEMORY, "the frame manager gave a frame of another size");
  }
  try {
    CheckFrame(f, ACode);
  } catch (const Error &) {
    // The frame goes back before the error is raised again as a memory failure, since the caller's
    // arguments had already passed their checks.
    ReleaseFrame(f);
    Fail(ZRLIB_E_MEMORY, "the frame manager gave a frame of another format");
  }
  return f;
}

// Joining the strings can itself throw, before Log's own handler is reached, hence the second try
// around it.
void LogFailure(const char *AWhere, const char *AWhat) noexcept {
  try {
    Log(std::string(AWhere) + ": " + AWhat);
  } catch (...) {
  }
}

void ReleaseFrame(AVFrame *AFrame) {
  if (AFrame == nullptr) return;
  // The frame goes to the manager registered at this moment, not to the one that made it, so
  // frames should be released before managers are exchanged.
  FrameManager m = CurrentManager();
  if (m.Release == nullptr) {
    av_frame_free(&AFrame);
    return;
  }
  // The frame is the manager's from here; a release routine that raises gets no second call.
  try {
    m.Release(AFrame);
  } catch (...) {
  }
}

// Takes ownership of AFrame. The old frame is released last, when the image no longer points to
// it; AFrame must therefore not be the frame the image already holds.
void SetImageFrame(TZRLibImage *AImage, AVFrame *AFrame, int32_t ACode) {
  AVFrame *old = AImage->Frame;
  AImage->Frame = AFrame;
  AImage->PixelFormat = AFrame != nullptr ? ACode : -1;
  ReleaseFrame(old);
}

// Produces planar 4:2:2 by three routes: packed 4:2:2 is unpacked by hand without loss, grey is
// copied with neutral chroma, and the remaining formats go through the scaler.
Picture FrameToPicture(const AVFrame *AFrame, int32_t ACode) {
  CheckFrame(AFrame, ACode);
  const int32_t w = AFrame->width, h = AFrame->height;
  if (ACode == 4 || ACode == 5) {
    Picture pic;
    pic.Resize(w, h);
    const int32_t cw = pic.PlaneWidth(1);
    // Byte positions of Y0, U, Y1, V inside a four-byte sample.
    const int y0 = ACode == 4 ? 0 : 1, u = ACode == 4 ? 1 : 0, y1 = ACode == 4 ? 2 : 3, v = ACode == 4 ? 3 : 2;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *s = AFrame->data[0] + ptrdiff_t(y) * AFrame->linesize[0];
      uint8_t *Y = pic.Plane[0].data() + size_t(y) * size_t(w);
      uint8_t *U = pic.Plane[1].data() + size_t(y) * size_t(cw);
      uint8_t *V = pic.Plane[2].data() + size_t(y) * size_t(cw);
      for (int32_t c = 0; c < cw; ++c, s += 4) {
        Y[2 * c] = s[y0];
        // With an odd width the last sample has one visible pixel. At width 5, c = 2 would write
        // Y[5], which is the first pixel of the next row or, on the last row, past the end of the
        // plane.
        if (2 * c + 1 < w) Y[2 * c + 1] = s[y1];
        U[c] = s[u];
        V[c] = s[v];
      }
    }
    return pic;
  }
  if (ACode == 0 || ACode == 1) {
    Picture pic;
    pic.Resize(w, h);
    for (int32_t y = 0; y < h; ++y)
      memcpy(pic.Plane[0].data() + size_t(y) * size_t(w), AFrame->data[0] + ptrdiff_t(y) * AFrame->linesize[0],
             size_t(w));
    // 128 is the zero point of 8-bit chroma, so the picture stays colourless.
    std::fill(pic.Plane[1].begin(), pic.Plane[1].end(), 128);
    std::fill(pic.Plane[2].begin(), pic.Plane[2].end(), 128);
    return pic;
  }
  ScratchFrame tmp = NewScratch(w, h, AV_PIX_FMT_YUV422P);
  Scale(AFrame, tmp.get());
  return ScratchToPicture(tmp.get());
}

// The reverse of FrameToPicture, with the same split between direct copies and the scaler. Grey
// codes drop the chroma. The caller owns the returned frame.
AVFrame *PictureToFrame(const Picture &APicture, int32_t ACode) {
  if (APicture.Empty()) Fail(ZRLIB_E_ARGUMENT, "empty picture");
  AVPixelFormat fmt = PixelFormatToAV(ACode);
  if (fmt == AV_PIX_FMT_NONE) Fail(ZRLIB_E_UNSUPPORTED, "pixel format " + std::to_string(ACode) + " not supported");
  // Convert first, so that a failure costs no frame of the caller's manager.
  ScratchFrame converted;
  if (ACode != 0 && ACode != 1 && ACode != 4 && ACode != 5) converted = ConvertPicture(APicture, fmt);
  AVFrame *f = AllocFrame(APicture.W, APicture.H, ACode);
  const int32_t w = APicture.W, h = APicture.H;
  if (ACode == 4 || ACode == 5) {
    const int32_t cw = APicture.PlaneWidth(1);
    const int y0 = ACode == 4 ? 0 : 1, u = ACode == 4 ? 1 : 0, y1 = ACode == 4 ? 2 : 3, v = ACode == 4 ? 3 : 2;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t *d = f->data[0] + ptrdiff_t(y) * f->linesize[0];
      const uint8_t *Y = APicture.Plane[0].data() + size_t(y) * size_t(w);
      const uint8_t *U = APicture.Plane[1].data() + size_t(y) * size_t(cw);
      const uint8_t *V = APicture.Plane[2].data() + size_t(y) * size_t(cw);
      for (int32_t c = 0; c < cw; ++c, d += 4) {
        d[y0] = Y[2 * c];
        // An odd width leaves the last sample's second luma unused; repeat the first.
        d[y1] = 2 * c + 1 < w ? Y[2 * c + 1] : Y[2 * c];
        d[u] = U[c];
        d[v] = V[c];
      }
    }
  } else if (ACode == 0 || ACode == 1) {
    for (int32_t y = 0; y < h; ++y)
      memcpy(f->data[0] + ptrdiff_t(y) * f->linesize[0], APicture.Plane[0].data() + size_t(y) * size_t(w),
             size_t(w));
  } else {
    // Copies with separate line sizes for each side, as the scratch frame's padding can differ
    // from that of the manager's frame.
    av_image_copy(f->data, f->linesize, const_cast<const uint8_t **>(converted->data), converted->linesize, fmt, w, h);
  }
  return f;
}

Picture ResizePicture(const Picture &APicture, int32_t AWidth, int32_t AHeight) {
  if (APicture.W == AWidth && APicture.H == AHeight) return APicture;
  if (AWidth < 1 || AWidth > ZRLIB_MAX_SIDE || AHeight < 1 || AHeight > ZRLIB_MAX_SIDE)
    Fail(ZRLIB_E_ARGUMENT, "picture size out of range");
  ScratchFrame src = PictureToScratch(APicture);
  ScratchFrame dst = NewScratch(AWidth, AHeight, AV_PIX_FMT_YUV422P);
  Scale(src.get(), dst.get());
  return ScratchToPicture(dst.get());
}

// Stretches luma 16..235 to 0..255, so 16 becomes 0, 126 becomes 128 and 235 becomes 255; values
// outside that range are clamped.
void ToFullRange(Picture &APicture) {
  for (auto &v : APicture.Plane[0]) v = Clamp8(RoundDiv((int(v) - 16) * 255, 219));
  // Chroma is scaled around its centre, 128. The clamp is needed even for legal input: 240 gives
  // 112 * 255 / 224 = 127.5, rounded to 128, and adding 128 makes 256, which is held at 255.
  for (int p = 1; p < 3; ++p)
    for (auto &v : APicture.Plane[p]) v = Clamp8(RoundDiv((int(v) - 128) * 255, 224) + 128);
}

// Squeezes luma into 16..235 and chroma into 16..240: chroma 255 becomes 112 + 128 = 240. Several
// inputs share one output, so going there and back does not restore each value.
void ToLimitedRange(Picture &APicture) {
  for (auto &v : APicture.Plane[0]) v = Clamp8(RoundDiv(int(v) * 219, 255) + 16);
  for (int p = 1; p < 3; ++p)
    for (auto &v : APicture.Plane[p]) v = Clamp8(RoundDiv((int(v) - 128) * 224, 255) + 128);
}

namespace {

// Serialised image: "ZRIM", version, pixel-format code, width, height, compressed size, Adler-32 of the
// packed rows, then the packed rows (every plane, no padding) compressed with zlib.
constexpr char ImageMagic[4] = {'Z', 'R', 'I', 'M'};
constexpr uint32_t ImageVersion = 1;
// Seven four-byte fields: the magic and six 32-bit numbers.
constexpr size_t ImageHeaderSize = 28;

std::vector<uint8_t> SaveImage(const TZRLibImage *AImage) {
  // An image made by zrlib_zrimage_create_avframe holds a frame nobody has checked yet, so it is
  // checked before its rows are read.
  CheckFrame(AImage->Frame, AImage->PixelFormat);
  const AVFrame *f = AImage->Frame;
  AVPixelFormat fmt = PixelFormatToAV(AImage->PixelFormat);
  // Alignment 1 means rows without padding, so the bytes do not depend on the frame's linesize. A
  // 5x4 YUV420P picture takes 20 + 6 + 6 = 32 bytes.
  int size = av_image_get_buffer_size(fmt, f->width, f->height, 1);
  if (size <= 0) Fail(ZRLIB_E_ARGUMENT, "picture size out of range");
  std::vector<uint8_t> raw(static_cast<size_t>(size));
  if (av_image_copy_to_buffer(raw.data(), size, f->data, f->linesize, fmt, f->width, f->height, 1) < 0)
    Fail(ZRLIB_E_ARGUMENT, "cannot read the picture");
  std::vector<uint8_t> packed = Deflate(raw.data(), raw.size());
  std::vector<uint8_t> out(ImageHeaderSize + packed.size());
  memcpy(out.data(), ImageMagic, 4);
  PutU32(out.data() + 4, ImageVersion);
  PutU32(out.data() + 8, uint32_t(AImage->PixelFormat));
  PutU32(out.data() + 12, uint32_t(f->width));
  PutU32(out.data() + 16, uint32_t(f->height));
  PutU32(out.data() + 20, uint32_t(packed.size()));
  // Taken over the unpacked rows, so LoadImage can compare it only after inflating.
  PutU32(out.data() + 24, Adler32(raw.data(), raw.size()));
  memcpy(out.data() + ImageHeaderSize, packed.data(), packed.size());
  return out;
}

// Throws on bad input and leaves AImage untouched until its last statement; emptying the image
// after a failure is up to zrlib_zrimage_loadFromZRMem.
void LoadImage(TZRLibImage *AImage, const uint8_t *AData, size_t ASize) {
  if (AData == nullptr || ASize < ImageHeaderSize || memcmp(AData, ImageMagic, 4) != 0 ||
      GetU32(AData + 4) != ImageVersion)
    Fail(ZRLIB_E_FORMAT, "not a serialised image");
  int32_t code = int32_t(GetU32(AData + 8));
  uint32_t w = GetU32(AData + 12), h = GetU32(AData + 16), packedSize = GetU32(AData + 20);
  AVPixelFormat fmt = PixelFormatToAV(code);
  if (fmt == AV_PIX_FMT_NONE) Fail(ZRLIB_E_UNSUPPORTED, "pixel format " + std::to_string(code) + " not supported");
  if (w < 1 || w > ZRLIB_MAX_SIDE || h < 1 || h > ZRLIB_MAX_SIDE) Fail(ZRLIB_E_DATA, "picture size out of range");
  if (packedSize != ASize - ImageHeaderSize) Fail(ZRLIB_E_DATA, "image data size does not match");
  int size = av_image_get_buffer_size(fmt, int(w), int(h), 1);
  if (size <= 0) Fail(ZRLIB_E_DATA, "picture size out of range");
  // The expected size follows from the checked format, width and height rather than from a field
  // of the stream. The plane pointers set up below rely on raw holding that many bytes.
  std::vector<uint8_t> raw = Inflate(AData + ImageHeaderSize, packedSize, size_t(size));
  if (Adler32(raw.data(), raw.size()) != GetU32(AData + 24)) Fail(ZRLIB_E_DATA, "image checksum mismatch");
  uint8_t *planes[4];
  int lines[4];
  if (av_image_fill_arrays(planes, lines, raw.data(), fmt, int(w), int(h), 1) < 0)
    Fail(ZRLIB_E_DATA, "picture size out of range");
  // planes points into raw, which must stay alive until the copy is done. f is a bare pointer
  // until SetImageFrame takes it, so a step that can throw must not be put in between.
  AVFrame *f = AllocFrame(int32_t(w), int32_t(h), code);
  av_image_copy(f->data, f->linesize, const_cast<const uint8_t **>(planes), lines, fmt, int(w), int(h));
  SetImageFrame(AImage, f, code);
}

} // namespace
} // namespace zrlib

using namespace zrlib;

extern "C" {

// Replaces all three callbacks together, or none if the arguments are refused. Passing null for
// both frame routines goes back to ffmpeg's allocator; the log routine is optional either way.
ZRLIB_API int32_t zrlib_registerAVFrameMgr(TZRAVFrameAllocProc AAlloc, TZRAVFrameReleaseProc ARelease,
                                           TZRLogProc ALog, int32_t AVersion) {
  if (AVersion != 1 || (AAlloc == nullptr) != (ARelease == nullptr)) return ZRLIB_E_ARGUMENT;
  std::lock_guard<std::mutex> lock(ManagerLock);
  Manager = FrameManager{AAlloc, ARelease, ALog};
  return ZRLIB_OK;
}

ZRLIB_API TCZRImage zrlib_zrimage_create(void) { return new (std::nothrow) TZRLibImage(); }

ZRLIB_API TCZRImage zrlib_zrimage_create_avframe(struct AVFrame *AFrame, int32_t APixelFormat) {
  // Without an image nothing was taken: the frame stays with the caller, who still holds the picture.
  TCZRImage image = new (std::nothrow) TZRLibImage();
  if (image == nullptr) return nullptr;
  // The image now owns the frame. It is stored unchecked, and a mismatch with APixelFormat shows
  // up when CheckFrame runs later.
  image->Frame = AFrame;
  image->PixelFormat = AFrame != nullptr ? APixelFormat : -1;
  return image;
}

// The frame is lent, not given: the pointer is good until the image is destroyed or gets another
// frame, and the caller must not free it.
ZRLIB_API struct AVFrame *zrlib_zrimage_get_avframe(TCZRImage AImage) {
  return AImage != nullptr ? AImage->Frame : nullptr;
}

ZRLIB_API void zrlib_zrimage_destroy(TCZRImage AImage) {
  if (AImage == nullptr) return;
  ReleaseFrame(AImage->Frame);
  delete AImage;
}

ZRLIB_API int32_t zrlib_zrimage_saveToZRMem(TCZRImage AImage, void *AContext, TZRMemWriteCallback ACallback) {
  return Guard("saveToZRMem", [&]() -> int32_t {
    if (AImage == nullptr || ACallback == nullptr) Fail(ZRLIB_E_ARGUMENT, "no image or callback");
    // SaveImage finishes the whole block before Emit runs, so a failed save never reaches the
    // callback.
    Emit(AContext, ACallback, SaveImage(AImage));
    return ZRLIB_OK;
  });
}

ZRLIB_API int32_t zrlib_zrimage_loadFromZRMem(TCZRImage AImage, PCZRMemBuffer AMem) {
  // Tested outside Guard because the failure path below uses AImage.
  if (AImage == nullptr) return ZRLIB_E_ARGUMENT;
  int32_t rc = Guard("loadFromZRMem", [&]() -> int32_t {
    if (AMem == nullptr) Fail(ZRLIB_E_ARGUMENT, "no buffer");
    LoadImage(AImage, static_cast<const uint8_t *>(AMem->FData), size_t(AMem->FSize));
    return ZRLIB_OK;
  });
  // A failed load leaves the image empty, with its previous picture released, so an old picture
  // cannot be mistaken for the new one.
  if (rc != ZRLIB_OK) SetImageFrame(AImage, nullptr, -1);
  return rc;
}

} // extern "C"
