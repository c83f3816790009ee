/*
 * Makes pictures with repeatable contents, encodes them and reads pixels back for the library's
 * tests. A table of layout facts for each pixel code drives the choice of ffmpeg format: frames
 * are allocated in the first format that fits, and frames from the library are checked against the
 * same facts. CountingFrames tracks the frames it handed out under one lock, so leaks and bad
 * releases can be counted. MakeImage passes such a frame to an image, EncodeAll turns images into
 * frames, and the plane helpers give tests plain samples to compare.
 */
#include "tests/zrlib/ZRLibTestUtil.h"

#include <algorithm>

namespace zrtest {

// The reference points to static data and stays valid. An unknown code gets an entry with 0
// components, which callers must test for before using the rest.
const TFormatFacts &FactsOf(int32_t ACode) {
  // Bit = the component's first bit counted from the sample's first byte (little-endian).
  static const TFormatFacts kFacts[] = {
      {kPixGrey, 8, 1, 0, 0, false, 1, {{0, 1, 0, 8}}},
      {kPixGrey1, 8, 1, 0, 0, false, 1, {{0, 1, 0, 8}}},
      {kPixBGRX, 32, 1, 0, 0, true, 3, {{0, 4, 16, 8}, {0, 4, 8, 8}, {0, 4, 0, 8}}},
      {kPixRGB24, 24, 1, 0, 0, true, 3, {{0, 3, 0, 8}, {0, 3, 8, 8}, {0, 3, 16, 8}}},
      {kPixYUY2, 16, 1, 1, 0, false, 3, {{0, 2, 0, 8}, {0, 4, 8, 8}, {0, 4, 24, 8}}},
      {kPixUYVY, 16, 1, 1, 0, false, 3, {{0, 2, 8, 8}, {0, 4, 0, 8}, {0, 4, 16, 8}}},
      {kPixYUV420, 12, 3, 1, 1, false, 3, {{0, 1, 0, 8}, {1, 1, 0, 8}, {2, 1, 0, 8}}},
      {kPixRGB565, 16, 1, 0, 0, true, 3, {{0, 2, 11, 5}, {0, 2, 5, 6}, {0, 2, 0, 5}}},
  };
  for (const TFormatFacts &f : kFacts)
    if (f.Code == ACode) return f;
  static const TFormatFacts kNone{TPixelFormatCode(-1), 0, 0, 0, 0, false, 0, {}};
  return kNone;
}

namespace {

// The differences between a format description and a code's facts, one per line; empty when it fits.
std::string FactsMismatch(const AVPixFmtDescriptor *ADesc, const TFormatFacts &AFacts) {
  // Differences are collected as text and not as a yes or no, so a failed expectation can print
  // what did not fit.
  std::string out;
  auto check = [&](const char *AWhat, int AGot, int AWant) {
    if (AGot != AWant)
      out += std::string(AWhat) + " " + std::to_string(AGot) + ", not " + std::to_string(AWant) + "\n";
  };
  const uint64_t flags = ADesc->flags;
  // Alpha is left out of the count, so a format with three colours and alpha can match a code
  // whose fourth byte is unused.
  const int colours = ADesc->nb_components - ((flags & AV_PIX_FMT_FLAG_ALPHA) ? 1 : 0);
  // Padded bits include such an unused byte: three 8-bit colours in 4-byte steps count as 32, not
  // 24.
  check("bits per pixel", av_get_padded_bits_per_pixel(ADesc), AFacts.Bits);
  check("planes", av_pix_fmt_count_planes(av_pix_fmt_desc_get_id(ADesc)), AFacts.Planes);
  check("horizontal chroma shift", ADesc->log2_chroma_w, AFacts.Log2ChromaW);
  check("vertical chroma shift", ADesc->log2_chroma_h, AFacts.Log2ChromaH);
  check("RGB", (flags & AV_PIX_FMT_FLAG_RGB) != 0, AFacts.Rgb);
  const uint64_t unusual = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                           AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT;
  check("big-endian, palette, hardware, bitstream or float", (flags & unusual) != 0, 0);
  check("colour components", colours, AFacts.Components);
  // Bounded by both counts, so a wrong component count is reported above without comparing entries
  // that one side lacks.
  for (int c = 0; c < AFacts.Components && c < colours; ++c) {
    const AVComponentDescriptor &d = ADesc->comp[c];
    const std::string n = "component " + std::to_string(c) + " ";
    check((n + "plane").c_str(), d.plane, AFacts.Comp[c].Plane);
    check((n + "step").c_str(), d.step, AFacts.Comp[c].Step);
    check((n + "first bit").c_str(), d.offset * 8 + d.shift, AFacts.Comp[c].Bit);
    check((n + "depth").c_str(), d.depth, AFacts.Comp[c].Depth);
  }
  return out;
}

} // namespace

AVPixelFormat AVFormatWithFacts(int32_t ACode) {
  const TFormatFacts &facts = FactsOf(ACode);
  if (facts.Components == 0) return AV_PIX_FMT_NONE;
  // Several ffmpeg formats can share one layout; the first in ffmpeg's own order wins, which keeps
  // the choice stable between calls.
  for (const AVPixFmtDescriptor *d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d))
    if (FactsMismatch(d, facts).empty()) return av_pix_fmt_desc_get_id(d);
  return AV_PIX_FMT_NONE;
}

void ExpectFormatFacts(const AVFrame *AFrame, int32_t ACode) {
  // A failed ASSERT leaves this helper but not the calling test, which goes on running.
  ASSERT_NE(AFrame, nullptr) << "code " << ACode;
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(AFrame->format));
  ASSERT_NE(d, nullptr) << "code " << ACode << ": frame format " << AFrame->format;
  const TFormatFacts &facts = FactsOf(ACode);
  ASSERT_NE(facts.Components, 0) << "no facts for code " << ACode;
  EXPECT_EQ(FactsMismatch(d, facts), "") << "code " << ACode << " as " << d->name;
}

AVFrame *CountingFrames::Alloc(int32_t AWidth, int32_t AHeight, int32_t ACode) {
  CountingFrames &c = Get();
  {
    // The lock covers the flag alone and is taken again for the bookkeeping, so the format search
    // and the allocation run without it.
    std::lock_guard<std::mutex> l(c.FLock);
    if (c.FFail) return nullptr;
  }
  AVPixelFormat fmt = AVFormatWithFacts(ACode);
  if (fmt == AV_PIX_FMT_NONE) return nullptr;
  AVFrame *f = av_frame_alloc();
  f->width = AWidth;
  f->height = AHeight;
  f->format = fmt;
  // Codes with 8 bits per pixel get rows padded to a multiple of 4 bytes, so 17 pixels take 20
  // bytes; the others are laid out without padding.
  if (av_frame_get_buffer(f, FactsOf(ACode).Bits == 8 ? 4 : 1) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  std::lock_guard<std::mutex> l(c.FLock);
  try {
    c.FLive.insert(f);
  } catch (...) {
    // A frame that cannot be counted is not handed out.
    av_frame_free(&f);
    throw;
  }
  ++c.FAllocations;
  return f;
}

void CountingFrames::Release(AVFrame *AFrame) {
  CountingFrames &c = Get();
  {
    std::lock_guard<std::mutex> l(c.FLock);
    // Erasing is both the test and the bookkeeping: a second release of the same frame finds
    // nothing, is counted as bad and frees nothing.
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
  // The contents depend on the seed and the layout alone, so equal arguments give equal pictures.
  uint32_t s = ASeed * 2654435761u + 1;
  // Rounds up, so 23 rows with halved chroma have 12 chroma rows. The loop fills whole rows,
  // padding included.
  const int chromaRows = AV_CEIL_RSHIFT(AHeight, FactsOf(ACode).Log2ChromaH);
  for (int p = 0; p < 4 && f->data[p]; ++p)
    for (int i = 0, n = f->linesize[p] * (p == 0 ? AHeight : chromaRows); i < n; ++i) {
      s = s * 1664525u + 1013904223u;
      // Takes the top byte because the low bits of such a generator repeat after short periods.
      f->data[p][i] = uint8_t(s >> 24);
    }
  return zrlib_zrimage_create_avframe(f, ACode);
}

Bytes PackedPixels(TCZRImage AImage) {
  AVFrame *f = zrlib_zrimage_get_avframe(AImage);
  if (f == nullptr) return {};
  // An alignment of 1 drops row padding, so pictures with different line sizes still compare
  // equal.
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
    // Four bytes hold two pixels as Y U Y V. Pixels 2 and 3 take their Y from bytes 4 and 6 and
    // share U in byte 5 and V in byte 7.
    for (int32_t x = 0; x < p.W; ++x) p.Y.push_back(row[2 * x]);
    for (int32_t c = 0; c < p.CW(); ++c) {
      p.U.push_back(row[4 * c + 1]);
      p.V.push_back(row[4 * c + 3]);
    }
  }
  return p;
}

// Picks the top left sample of each square without averaging: with factor 4, output (3, 2) is
// source (12, 8). AFactor must be at least 1, and a side shorter than the factor still yields one
// sample.
Planes SamplePlanes(const Planes &ASource, int32_t AFactor) {
  Planes p;
  p.W = std::max(1, ASource.W / AFactor);
  p.H = std::max(1, ASource.H / AFactor);
  for (int32_t y = 0; y < p.H; ++y) {
    for (int32_t x = 0; x < p.W; ++x) p.Y.push_back(ASource.Y[size_t(y * AFactor) * ASource.W + size_t(x * AFactor)]);
    for (int32_t c = 0; c < p.CW(); ++c) {
      // Chroma rows are scaled like luma rows because these planes keep the full height; only
      // their columns are halved.
      p.U.push_back(ASource.U[size_t(y * AFactor) * ASource.CW() + size_t(c * AFactor)]);
      p.V.push_back(ASource.V[size_t(y * AFactor) * ASource.CW() + size_t(c * AFactor)]);
    }
  }
  return p;
}

Bytes DecoderConfig(int32_t AScaleDown, int32_t APixelFormat) {
  return Stream().Int("ScaleDown", AScaleDown).Int("PixelFormat", APixelFormat).End();
}

// One encoder takes the images in order, so later frames may build on earlier ones. An empty
// AStore means 1 for every image; otherwise it needs an entry per image. The images stay with the
// caller, who destroys them.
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
    // A frame must arrive in a single callback, not in pieces.
    EXPECT_EQ(b.Calls, 1);
    out.push_back(b.Data);
  }
  zrlib_encoder_destroy(&e);
  EXPECT_EQ(e, nullptr);
  return out;
}

} // namespace zrtest
