// The decoder and the encoder of the maker's formats.
//
// Layered frames (formats 1 and 7) carry the picture as a halving pyramid of YUV 4:2:2 planes, each layer
// compressed with zlib, so the picture can be rebuilt losslessly at 1 / 2^(N - L) of full size from L of N
// layers. Delta frames of format 7 carry the byte-wise difference (mod 256) to the last reference picture
// in the same layers. Because sampling and byte-wise addition commute, a decoder keeps its reference
// picture at its own output size: a picture decoded at any scale equals the source sampled at that scale.
#include <turbojpeg.h>

#include <algorithm>

#include "platform/zrlib/ZRLibInternal.h"

using namespace zrlib;

struct TZRLibDecoder {
  int32_t Format = -1;
  int32_t ScaleDown = 1;
  int32_t PixelFormat = 4;
  bool ConfigBroken = false;
  Picture Reference; // what the next delta frame builds on, at output size; empty when there is none
  // Set by a base picture: the next delta frame is decoded at the base picture's size, whatever scale the
  // configuration asked for, and the decoder keeps that scale from then on.
  bool FollowBase = false;
  tjhandle Jpeg = nullptr;

  ~TZRLibDecoder() {
    if (Jpeg != nullptr) tjDestroy(Jpeg);
  }
};

struct TZRLibEncoder {
  int32_t Format = -1;
  int32_t Width = 0, Height = 0; // 0 keeps the picture's size
  int32_t Quality = 85;
  int32_t Layers = 1;
  int32_t GOPSize = 25;
  bool ConfigBroken = false;
  uint32_t FrameId = 0;
  Picture Reference;         // format 7: the last picture stored as reference
  int32_t FramesSinceKey = 0; // format 7
  tjhandle Jpeg = nullptr;
  std::unique_ptr<MpegEncoder> Mpeg;

  ~TZRLibEncoder() {
    if (Jpeg != nullptr) tjDestroy(Jpeg);
  }
};

namespace {

int32_t ConfigValue(const Config &AConfig, const char *AName, int32_t ADefault, int32_t AMin, int32_t AMax) {
  std::optional<int64_t> v = AConfig.Integer(AName);
  if (!v) return ADefault;
  if (*v < AMin || *v > AMax) Fail(ZRLIB_E_ARGUMENT, std::string("configuration item '") + AName + "' out of range");
  return int32_t(*v);
}

// Byte-wise sum mod 256 of two pictures of one size (or difference with ASubtract).
Picture Combine(const Picture &A, const Picture &B, bool ASubtract) {
  Picture out = A;
  for (int p = 0; p < 3; ++p) {
    uint8_t *d = out.Plane[p].data();
    const uint8_t *b = B.Plane[p].data();
    for (size_t i = 0, n = out.Plane[p].size(); i < n; ++i) d[i] = uint8_t(ASubtract ? d[i] - b[i] : d[i] + b[i]);
  }
  return out;
}

std::string JpegError(tjhandle AHandle) { return std::string("JPEG: ") + tjGetErrorStr2(AHandle); }

// ---- Decoding ----

// The factor from full size at which a frame whose layers give 1 / AStep of it is decoded: the asked one,
// or the nearest multiple of what the layers allow.
int32_t EffectiveFactor(int32_t AScaleDown, int32_t AStep) {
  return AScaleDown % AStep == 0 ? AScaleDown : AStep * std::max(1, AScaleDown / AStep);
}

bool GivesSize(uint32_t AWidth, uint32_t AHeight, int32_t AFactor, const Picture &APicture) {
  return std::max<int64_t>(1, AWidth / AFactor) == APicture.W && std::max<int64_t>(1, AHeight / AFactor) == APicture.H;
}

// The scale-down factor at which a frame gives a picture of the reference's size; 0 when there is none. The
// configured factor as the layers allow it, when it gives that size; else the configured factor times AStep,
// since a base picture of a frame that lacks layers comes from a chain decoded at level x 2^(missing layers)
// while a decoder may be configured with the bare level; else the smallest multiple of AStep that gives the
// size. (On a small picture several factors give one size, and only the chain's own gives its pixels: 64
// pixels are 4 at 13, 14 and 16.)
int32_t FactorForSize(const FrameHeader &H, int32_t AScaleDown, const Picture &AReference, int32_t AStep) {
  if (GivesSize(H.Width, H.Height, EffectiveFactor(AScaleDown, AStep), AReference)) return AScaleDown;
  const int64_t chained = int64_t(AScaleDown) * AStep;
  if (chained <= ZRLIB_MAX_SIDE && GivesSize(H.Width, H.Height, int32_t(chained), AReference)) return int32_t(chained);
  for (int32_t f = AStep; f <= ZRLIB_MAX_SIDE; f += AStep)
    if (GivesSize(H.Width, H.Height, f, AReference)) return f;
  return 0;
}

Picture DecodeLayered(TZRLibDecoder &D, const FrameHeader &H, const uint8_t *APayload) {
  const int n = H.LayerCount, present = H.LayersPresent;
  const int k = n - present; // the layers present give the picture at 1 / 2^k
  const int32_t factor = EffectiveFactor(D.ScaleDown, 1 << k);
  // Rebuild no finer than needed: the coarsest pyramid level that still divides the factor.
  int level = k;
  while (level + 1 <= n - 1 && factor % (1 << (level + 1)) == 0) ++level;
  const int used = n - level;
  std::vector<std::vector<uint8_t>> layers;
  for (int i = 0; i < used; ++i)
    layers.push_back(Inflate(APayload + H.LayerOffset(i), H.LayerSizes[i],
                             LayerRawSize(int32_t(H.Width), int32_t(H.Height), n, i)));
  Picture pyramid = JoinLayers(int32_t(H.Width), int32_t(H.Height), n, layers, used);
  return Sample(pyramid, factor >> level);
}

Picture DecodeJpeg(TZRLibDecoder &D, const FrameHeader &H, const uint8_t *APayload) {
  // A baseline JPEG spends at least two bits on each 8 x 8 block, so shorter data cannot hold the picture;
  // this keeps a tiny frame from making the decoder allocate a huge one.
  if (uint64_t(H.PayloadSize) * 256 < uint64_t(H.Width) * H.Height) Fail(ZRLIB_E_DATA, "JPEG data too short");
  if (D.Jpeg == nullptr && (D.Jpeg = tjInitDecompress()) == nullptr) Fail(ZRLIB_E_MEMORY, "no JPEG decoder");
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  unsigned char *jpeg = const_cast<unsigned char *>(APayload);
  if (tjDecompressHeader3(D.Jpeg, jpeg, H.PayloadSize, &w, &h, &subsamp, &colorspace) != 0)
    Fail(ZRLIB_E_DATA, JpegError(D.Jpeg));
  if (uint32_t(w) != H.Width || uint32_t(h) != H.Height) Fail(ZRLIB_E_DATA, "JPEG size differs from the frame's");
  Picture pic;
  if (subsamp == TJSAMP_422 && colorspace == TJCS_YCbCr) {
    pic.Resize(w, h);
    unsigned char *planes[3] = {pic.Plane[0].data(), pic.Plane[1].data(), pic.Plane[2].data()};
    int strides[3] = {pic.PlaneWidth(0), pic.PlaneWidth(1), pic.PlaneWidth(2)};
    if (tjDecompressToYUVPlanes(D.Jpeg, jpeg, H.PayloadSize, planes, w, strides, h, TJFLAG_STOPONWARNING) != 0)
      Fail(ZRLIB_E_DATA, JpegError(D.Jpeg));
    ToLimitedRange(pic);
  } else if (subsamp == TJSAMP_GRAY) {
    pic.Resize(w, h);
    if (tjDecompress2(D.Jpeg, jpeg, H.PayloadSize, pic.Plane[0].data(), w, w, h, TJPF_GRAY,
                      TJFLAG_STOPONWARNING) != 0)
      Fail(ZRLIB_E_DATA, JpegError(D.Jpeg));
    std::fill(pic.Plane[1].begin(), pic.Plane[1].end(), 128);
    std::fill(pic.Plane[2].begin(), pic.Plane[2].end(), 128);
    ToLimitedRange(pic);
  } else {
    // Other layouts go through RGB, which the scaler turns into limited-range YUV.
    AVFrame *rgb = av_frame_alloc();
    ScratchFrame owner(rgb);
    if (rgb == nullptr) throw std::bad_alloc();
    rgb->width = w;
    rgb->height = h;
    rgb->format = AV_PIX_FMT_RGB24;
    if (av_frame_get_buffer(rgb, 0) < 0) throw std::bad_alloc();
    if (tjDecompress2(D.Jpeg, jpeg, H.PayloadSize, rgb->data[0], w, rgb->linesize[0], h, TJPF_RGB,
                      TJFLAG_STOPONWARNING) != 0)
      Fail(ZRLIB_E_DATA, JpegError(D.Jpeg));
    pic = FrameToPicture(rgb, 3);
  }
  return Sample(pic, D.ScaleDown);
}

int32_t Decode(TZRLibDecoder &D, TZRLibImage *AImage, const uint8_t *AData, int32_t ASize) {
  if (D.ConfigBroken) Fail(ZRLIB_E_ARGUMENT, "the decoder has no valid configuration");
  if (AData == nullptr || ASize <= 0) Fail(ZRLIB_E_ARGUMENT, "no frame");
  std::optional<FrameHeader> h = ParseHeader(AData, size_t(ASize), true);
  if (!h) Fail(ZRLIB_E_FORMAT, "not a frame, or a damaged one");
  if (h->Format != D.Format)
    Fail(ZRLIB_E_FORMAT, "frame of format " + std::to_string(h->Format) + " for a decoder of format " +
                             std::to_string(D.Format));
  if (h->FirstLayer != 0) Fail(ZRLIB_E_FORMAT, "a layer without the layers below it");
  const uint8_t *payload = AData + HeaderSize;
  if (D.FollowBase && h->FrameType == ZRLIB_FRAME_DELTA && !D.Reference.Empty()) {
    const int32_t step = IsLayeredFormat(h->Format) ? 1 << (h->LayerCount - h->LayersPresent) : 1;
    const int32_t factor = FactorForSize(*h, D.ScaleDown, D.Reference, step);
    if (factor == 0) Fail(ZRLIB_E_STATE, "the base picture fits no scale of the frame");
    D.ScaleDown = factor;
  }
  D.FollowBase = false;
  Picture decoded;
  switch (D.Format) {
  case ZRLIB_FORMAT_LAYERED:
  case ZRLIB_FORMAT_DELTA:
    decoded = DecodeLayered(D, *h, payload);
    break;
  case ZRLIB_FORMAT_JPEG:
    decoded = DecodeJpeg(D, *h, payload);
    break;
  default:
    Fail(ZRLIB_E_UNSUPPORTED, "no decoder for format " + std::to_string(D.Format));
  }
  if (h->FrameType == ZRLIB_FRAME_DELTA) {
    if (D.Reference.Empty()) Fail(ZRLIB_E_STATE, "delta frame without a reference picture");
    if (!D.Reference.SameSize(decoded)) Fail(ZRLIB_E_STATE, "delta frame of another size than its reference");
    decoded = Combine(D.Reference, decoded, false);
  }
  AVFrame *frame = PictureToFrame(decoded, D.PixelFormat);
  SetImageFrame(AImage, frame, D.PixelFormat);
  if (h->ReferenceKind == 1) D.Reference = std::move(decoded);
  return ZRLIB_OK;
}

// ---- Encoding ----

std::vector<uint8_t> EncodeLayered(TZRLibEncoder &E, const Picture &APicture, uint8_t AFrameType,
                                   uint8_t AReferenceKind) {
  int n = E.Layers;
  while (n > 1 && !LayersFit(APicture.W, APicture.H, n)) --n; // a tiny picture gets fewer layers
  FrameHeader h;
  h.Width = uint32_t(APicture.W);
  h.Height = uint32_t(APicture.H);
  h.Format = uint16_t(E.Format);
  h.FrameType = AFrameType;
  h.ReferenceKind = AReferenceKind;
  h.LayerCount = uint8_t(n);
  h.LayersPresent = uint8_t(n);
  h.Compression = CompressionZlib;
  h.FrameId = E.FrameId;
  std::vector<uint8_t> payload;
  std::vector<std::vector<uint8_t>> layers = SplitIntoLayers(APicture, n);
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> packed = Deflate(layers[size_t(i)].data(), layers[size_t(i)].size());
    h.LayerSizes[i] = uint32_t(packed.size());
    payload.insert(payload.end(), packed.begin(), packed.end());
  }
  return BuildFrame(h, payload.data(), payload.size());
}

std::vector<uint8_t> EncodeJpeg(TZRLibEncoder &E, const Picture &APicture, uint8_t AReferenceKind) {
  if (E.Jpeg == nullptr && (E.Jpeg = tjInitCompress()) == nullptr) Fail(ZRLIB_E_MEMORY, "no JPEG encoder");
  Picture full = APicture;
  ToFullRange(full);
  const unsigned char *planes[3] = {full.Plane[0].data(), full.Plane[1].data(), full.Plane[2].data()};
  int strides[3] = {full.PlaneWidth(0), full.PlaneWidth(1), full.PlaneWidth(2)};
  unsigned char *jpeg = nullptr;
  unsigned long jpegSize = 0;
  if (tjCompressFromYUVPlanes(E.Jpeg, planes, full.W, strides, full.H, TJSAMP_422, &jpeg, &jpegSize, E.Quality, 0) !=
      0) {
    tjFree(jpeg);
    Fail(ZRLIB_E_CODEC, JpegError(E.Jpeg));
  }
  FrameHeader h;
  h.Width = uint32_t(full.W);
  h.Height = uint32_t(full.H);
  h.Format = ZRLIB_FORMAT_JPEG;
  h.ReferenceKind = AReferenceKind;
  h.LayerSizes[0] = uint32_t(jpegSize);
  h.FrameId = E.FrameId;
  std::vector<uint8_t> frame;
  try {
    frame = BuildFrame(h, jpeg, jpegSize);
  } catch (...) {
    tjFree(jpeg);
    throw;
  }
  tjFree(jpeg);
  return frame;
}

std::vector<uint8_t> EncodeMpeg(TZRLibEncoder &E, const Picture &APicture, uint8_t AReferenceKind) {
  if (E.Mpeg && (E.Mpeg->Width() != APicture.W || E.Mpeg->Height() != APicture.H)) E.Mpeg.reset();
  if (!E.Mpeg) E.Mpeg = std::make_unique<MpegEncoder>(E.Format, APicture.W, APicture.H, E.Quality, E.GOPSize);
  bool key = false;
  std::vector<uint8_t> packet = E.Mpeg->Encode(APicture, key);
  FrameHeader h;
  h.Width = uint32_t(APicture.W);
  h.Height = uint32_t(APicture.H);
  h.Format = uint16_t(E.Format);
  h.FrameType = key ? ZRLIB_FRAME_KEY : ZRLIB_FRAME_DELTA;
  h.ReferenceKind = AReferenceKind;
  h.LayerSizes[0] = uint32_t(packet.size());
  h.FrameId = E.FrameId;
  return BuildFrame(h, packet.data(), packet.size());
}

std::vector<uint8_t> Encode(TZRLibEncoder &E, const TZRLibImage *AImage, bool AStoreReference) {
  if (E.ConfigBroken) Fail(ZRLIB_E_ARGUMENT, "the encoder has no valid configuration");
  Picture pic = FrameToPicture(AImage->Frame, AImage->PixelFormat);
  int32_t w = E.Width > 0 ? E.Width : pic.W, h = E.Height > 0 ? E.Height : pic.H;
  pic = ResizePicture(pic, w, h);
  const uint8_t kind = AStoreReference ? 1 : 0;
  std::vector<uint8_t> frame;
  switch (E.Format) {
  case ZRLIB_FORMAT_LAYERED:
    frame = EncodeLayered(E, pic, ZRLIB_FRAME_KEY, kind);
    break;
  case ZRLIB_FORMAT_DELTA: {
    bool key = E.Reference.Empty() || !E.Reference.SameSize(pic) || E.FramesSinceKey >= E.GOPSize;
    if (key) {
      frame = EncodeLayered(E, pic, ZRLIB_FRAME_KEY, kind);
      E.FramesSinceKey = 1;
    } else {
      frame = EncodeLayered(E, Combine(pic, E.Reference, true), ZRLIB_FRAME_DELTA, kind);
      ++E.FramesSinceKey;
    }
    if (AStoreReference) E.Reference = std::move(pic);
    break;
  }
  case ZRLIB_FORMAT_JPEG:
    frame = EncodeJpeg(E, pic, kind);
    break;
  case ZRLIB_FORMAT_MPEG4:
  case ZRLIB_FORMAT_H264:
    frame = EncodeMpeg(E, pic, kind);
    break;
  default:
    Fail(ZRLIB_E_UNSUPPORTED, "no encoder for format " + std::to_string(E.Format));
  }
  ++E.FrameId;
  return frame;
}

} // namespace

extern "C" {

ZRLIB_API TCZRDecoder zrlib_decoder_create(int32_t AVideoFormat) {
  TCZRDecoder d = new (std::nothrow) TZRLibDecoder();
  if (d != nullptr) d->Format = AVideoFormat;
  return d;
}

ZRLIB_API int32_t zrlib_decoder_config(TCZRDecoder ADecoder, PCZRMemBuffer AConfig) {
  if (ADecoder == nullptr) return ZRLIB_E_ARGUMENT;
  int32_t rc = Guard("decoder config", [&]() -> int32_t {
    Config config = Config::Parse(AConfig);
    int32_t scale = ConfigValue(config, "ScaleDown", 1, 1, ZRLIB_MAX_SIDE);
    int32_t format = ConfigValue(config, "PixelFormat", 4, -1, 10);
    if (!IsSupportedPixelFormat(format)) Fail(ZRLIB_E_UNSUPPORTED, "pixel format " + std::to_string(format));
    ADecoder->ScaleDown = scale;
    ADecoder->PixelFormat = format;
    return ZRLIB_OK;
  });
  // A new configuration starts a new chain.
  ADecoder->ConfigBroken = rc != ZRLIB_OK;
  ADecoder->Reference = Picture();
  ADecoder->FollowBase = false;
  return rc;
}

ZRLIB_API int32_t zrlib_decoder_process(TCZRDecoder *ADecoder, TCZRImage AImage, const void *AData,
                                        int32_t ASize) {
  if (ADecoder == nullptr || *ADecoder == nullptr || AImage == nullptr) return ZRLIB_E_ARGUMENT;
  int32_t rc = Guard("decoder", [&]() -> int32_t {
    return Decode(**ADecoder, AImage, static_cast<const uint8_t *>(AData), ASize);
  });
  if (rc != ZRLIB_OK) SetImageFrame(AImage, nullptr, -1);
  return rc;
}

ZRLIB_API int32_t zrlib_decoder_setBaseImage(TCZRDecoder ADecoder, TCZRImage AImage) {
  if (ADecoder == nullptr) return ZRLIB_E_ARGUMENT;
  ADecoder->Reference = Picture();
  ADecoder->FollowBase = false;
  return Guard("setBaseImage", [&]() -> int32_t {
    if (ADecoder->Format != ZRLIB_FORMAT_DELTA && ADecoder->Format != ZRLIB_FORMAT_LAYERED &&
        ADecoder->Format != ZRLIB_FORMAT_JPEG)
      Fail(ZRLIB_E_UNSUPPORTED, "no decoder for format " + std::to_string(ADecoder->Format));
    if (AImage == nullptr) Fail(ZRLIB_E_ARGUMENT, "no image");
    ADecoder->Reference = FrameToPicture(AImage->Frame, AImage->PixelFormat);
    ADecoder->FollowBase = true;
    return ZRLIB_OK;
  });
}

ZRLIB_API void zrlib_decoder_destroy(TCZRDecoder *ADecoder) {
  if (ADecoder == nullptr) return;
  delete *ADecoder;
  *ADecoder = nullptr;
}

ZRLIB_API TCZREncoder zrlib_encoder_create(int32_t AVideoFormat) {
  TCZREncoder e = new (std::nothrow) TZRLibEncoder();
  if (e != nullptr) e->Format = AVideoFormat;
  return e;
}

ZRLIB_API int32_t zrlib_encoder_config(TCZREncoder AEncoder, PCZRMemBuffer AConfig) {
  if (AEncoder == nullptr) return ZRLIB_E_ARGUMENT;
  int32_t rc = Guard("encoder config", [&]() -> int32_t {
    Config config = Config::Parse(AConfig);
    int32_t w = ConfigValue(config, "Width", 0, 0, ZRLIB_MAX_SIDE);
    int32_t h = ConfigValue(config, "Height", 0, 0, ZRLIB_MAX_SIDE);
    int32_t quality = ConfigValue(config, "Quality ", 85, 1, 100);
    int32_t layers = ConfigValue(config, "Layers", 1, 1, MaxLayers);
    int32_t gop = ConfigValue(config, "GOPSize", 25, 1, 1 << 20);
    AEncoder->Width = w;
    AEncoder->Height = h;
    AEncoder->Quality = quality;
    AEncoder->Layers = layers;
    AEncoder->GOPSize = gop;
    return ZRLIB_OK;
  });
  AEncoder->ConfigBroken = rc != ZRLIB_OK;
  AEncoder->Reference = Picture();
  AEncoder->FramesSinceKey = 0;
  AEncoder->Mpeg.reset();
  return rc;
}

ZRLIB_API int32_t zrlib_encoder_process(TCZREncoder AEncoder, void *AContext, TZRMemWriteCallback ACallback,
                                        TCZRImage AImage, int32_t AStoreReference) {
  if (AEncoder == nullptr || ACallback == nullptr || AImage == nullptr) return ZRLIB_E_ARGUMENT;
  return Guard("encoder", [&]() -> int32_t {
    Emit(AContext, ACallback, Encode(*AEncoder, AImage, AStoreReference != 0));
    return ZRLIB_OK;
  });
}

ZRLIB_API void zrlib_encoder_destroy(TCZREncoder *AEncoder) {
  if (AEncoder == nullptr) return;
  delete *AEncoder;
  *AEncoder = nullptr;
}

} // extern "C"
