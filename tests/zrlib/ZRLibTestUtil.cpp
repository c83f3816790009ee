#include "tests/zrlib/ZRLibTestUtil.h"

#include <algorithm>

namespace zrtest {

AVPixelFormat AVFormatOf(int32_t ACode) {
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

AVFrame *CountingFrames::Alloc(int32_t AWidth, int32_t AHeight, int32_t ACode) {
  CountingFrames &c = Get();
  {
    std::lock_guard<std::mutex> l(c.FLock);
    if (c.FFail) return nullptr;
  }
  AVPixelFormat fmt = AVFormatOf(ACode);
  if (fmt == AV_PIX_FMT_NONE) return nullptr;
  AVFrame *f = av_frame_alloc();
  f->width = AWidth;
  f->height = AHeight;
  f->format = fmt;
  if (av_frame_get_buffer(f, fmt == AV_PIX_FMT_GRAY8 ? 4 : 1) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  std::lock_guard<std::mutex> l(c.FLock);
  c.FLive.insert(f);
  ++c.FAllocations;
  return f;
}

void CountingFrames::Release(AVFrame *AFrame) {
  CountingFrames &c = Get();
  {
    std::lock_guard<std::mutex> l(c.FLock);
    if (c.FLive.erase(AFrame) == 0) {
      ++c.FBadReleases;
      return; // never free what was not handed out (or was freed already)
    }
  }
  av_frame_free(&AFrame);
}

void CountingFrames::LogLine(const char *AText) {
  CountingFrames &c = Get();
  std::lock_guard<std::mutex> l(c.FLock);
  c.FLastLog = AText;
}

TCZRImage MakeImage(int32_t ACode, int32_t AWidth, int32_t AHeight, uint32_t ASeed) {
  AVFrame *f = CountingFrames::Alloc(AWidth, AHeight, ACode);
  if (f == nullptr) return nullptr;
  uint32_t s = ASeed * 2654435761u + 1;
  for (int p = 0; p < 4 && f->data[p]; ++p)
    for (int i = 0, n = f->linesize[p] * (p == 0 || ACode != 8 ? AHeight : (AHeight + 1) / 2); i < n; ++i) {
      s = s * 1664525u + 1013904223u;
      f->data[p][i] = uint8_t(s >> 24);
    }
  return zrlib_zrimage_create_avframe(f, ACode);
}

Bytes PackedPixels(TCZRImage AImage) {
  AVFrame *f = zrlib_zrimage_get_avframe(AImage);
  if (f == nullptr) return {};
  int size = av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1);
  Bytes out(static_cast<size_t>(size));
  av_image_copy_to_buffer(out.data(), size, f->data, f->linesize, AVPixelFormat(f->format), f->width, f->height, 1);
  return out;
}

Planes ReadYUY2(TCZRImage AImage) {
  Planes p;
  AVFrame *f = zrlib_zrimage_get_avframe(AImage);
  if (f == nullptr || f->format != AV_PIX_FMT_YUYV422) return p;
  p.W = f->width;
  p.H = f->height;
  for (int32_t y = 0; y < p.H; ++y) {
    const uint8_t *row = f->data[0] + y * f->linesize[0];
    for (int32_t x = 0; x < p.W; ++x) p.Y.push_back(row[2 * x]);
    for (int32_t c = 0; c < p.CW(); ++c) {
      p.U.push_back(row[4 * c + 1]);
      p.V.push_back(row[4 * c + 3]);
    }
  }
  return p;
}

Planes SamplePlanes(const Planes &ASource, int32_t AFactor) {
  Planes p;
  p.W = std::max(1, ASource.W / AFactor);
  p.H = std::max(1, ASource.H / AFactor);
  for (int32_t y = 0; y < p.H; ++y) {
    for (int32_t x = 0; x < p.W; ++x) p.Y.push_back(ASource.Y[size_t(y * AFactor) * ASource.W + size_t(x * AFactor)]);
    for (int32_t c = 0; c < p.CW(); ++c) {
      p.U.push_back(ASource.U[size_t(y * AFactor) * ASource.CW() + size_t(c * AFactor)]);
      p.V.push_back(ASource.V[size_t(y * AFactor) * ASource.CW() + size_t(c * AFactor)]);
    }
  }
  return p;
}

Bytes DecoderConfig(int32_t AScaleDown, int32_t APixelFormat) {
  return Stream().Int("ScaleDown", AScaleDown).Int("PixelFormat", APixelFormat).End();
}

std::vector<Bytes> EncodeAll(int32_t AFormat, const Bytes &AConfig, const std::vector<TCZRImage> &AImages,
                             const std::vector<int> &AStore) {
  std::vector<Bytes> out;
  TCZREncoder e = zrlib_encoder_create(AFormat);
  TCZRMemBuffer cfg = Buffer(AConfig);
  EXPECT_EQ(zrlib_encoder_config(e, &cfg), ZRLIB_OK);
  for (size_t i = 0; i < AImages.size(); ++i) {
    Blob b;
    EXPECT_EQ(zrlib_encoder_process(e, &b, &WriteBlob, AImages[i], AStore.empty() ? 1 : AStore[i]), ZRLIB_OK)
        << CountingFrames::Get().LastLog();
    EXPECT_EQ(b.Calls, 1);
    out.push_back(b.Data);
  }
  zrlib_encoder_destroy(&e);
  EXPECT_EQ(e, nullptr);
  return out;
}

} // namespace zrtest
