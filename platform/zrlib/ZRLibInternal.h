// Shared pieces of the library: the frame header, the planar picture the codecs work on, the frame
// manager, pixel-format handling and the configuration reader. Nothing here is exported.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zrlib/ZRLib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct TZRLibImage {
  AVFrame *Frame = nullptr;
  int32_t PixelFormat = -1;
};

namespace zrlib {

// A failure inside the library; the exported call answers its code.
class Error : public std::runtime_error {
public:
  Error(int32_t ACode, const std::string &AText) : std::runtime_error(AText), FCode(ACode) {}
  int32_t Code() const { return FCode; }

private:
  int32_t FCode;
};

[[noreturn]] inline void Fail(int32_t ACode, const std::string &AText) { throw Error(ACode, AText); }

// Writes "ZRLib: <text>" through the registered log routine, if any.
void Log(const std::string &AText);

// Runs ABody and turns every exception into a result code, logging it with AWhere.
// "AWhere: AWhat" to the log; a line that cannot be made is lost, nothing raises.
void LogFailure(const char *AWhere, const char *AWhat) noexcept;

template <class F> int32_t Guard(const char *AWhere, F &&ABody) {
  try {
    return ABody();
  } catch (const Error &e) {
    LogFailure(AWhere, e.what());
    return e.Code();
  } catch (const std::bad_alloc &) {
    LogFailure(AWhere, "out of memory");
    return ZRLIB_E_MEMORY;
  } catch (const std::exception &e) {
    LogFailure(AWhere, e.what());
    return ZRLIB_E_DATA;
  } catch (...) {
    LogFailure(AWhere, "unknown failure");
    return ZRLIB_E_DATA;
  }
}

// ---- Little-endian access ----
inline uint32_t GetU32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline void PutU32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void PutU16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint32_t Adler32(const uint8_t *AData, size_t ASize);

// Calls the output callback with the whole block; blocks beyond the Int32 range cannot be handed over.
void Emit(void *AContext, TZRMemWriteCallback ACallback, const std::vector<uint8_t> &ABytes);

// ---- Frame header ----
// 112 bytes, little-endian. A JPEG frame is thereby a JPEG behind the 112-byte wrapper (version at 0 at
// most 2, header size 112 at 8, code 3 at 24).
constexpr size_t HeaderSize = 112;
constexpr uint32_t HeaderVersion = 2;
constexpr int MaxLayers = 4;
constexpr uint8_t CompressionNone = 0;
constexpr uint8_t CompressionZlib = 1;

struct FrameHeader {
  uint32_t PayloadSize = 0;
  uint32_t Width = 0, Height = 0;
  uint16_t Format = 0;
  uint8_t FrameType = ZRLIB_FRAME_KEY;
  uint8_t ReferenceKind = 0;
  uint8_t LayerCount = 1;   // N: layers of the complete frame
  uint8_t LayersPresent = 1; // layers carried by this block
  uint8_t FirstLayer = 0;   // index of the first layer carried
  uint8_t Compression = CompressionNone;
  uint32_t LayerSizes[MaxLayers] = {0, 0, 0, 0}; // bytes of each carried layer's data in the payload
  uint32_t Checksum = 0;                          // Adler-32 of the payload
  uint32_t FrameId = 0;
  uint8_t Reserved[HeaderSize - 56] = {};

  // Offset of layer AIndex's data inside the payload.
  size_t LayerOffset(int AIndex) const;
};

// Reads and checks a header: the fields are consistent and the payload lies inside the block. With
// AExact, the payload must also end the block and match its checksum. Answers nothing for other bytes.
std::optional<FrameHeader> ParseHeader(const uint8_t *AData, size_t ASize, bool AExact);
std::vector<uint8_t> BuildFrame(const FrameHeader &AHeader, const uint8_t *APayload, size_t APayloadSize);
inline bool IsLayeredFormat(uint32_t AFormat) {
  return AFormat == ZRLIB_FORMAT_LAYERED || AFormat == ZRLIB_FORMAT_DELTA;
}

// ---- Planar YUV 4:2:2 picture ----
struct Picture {
  int32_t W = 0, H = 0;
  std::vector<uint8_t> Plane[3]; // Y (W x H), U and V ((W + 1) / 2 x H), rows packed

  static int32_t ChromaWidth(int32_t AWidth) { return (AWidth + 1) / 2; }
  int32_t PlaneWidth(int p) const { return p == 0 ? W : ChromaWidth(W); }
  void Resize(int32_t AWidth, int32_t AHeight);
  bool Empty() const { return W <= 0 || H <= 0; }
  bool SameSize(const Picture &AOther) const { return W == AOther.W && H == AOther.H; }
};

// Every AFactor-th pixel of every AFactor-th row, from the first (sides divided by AFactor, at least 1).
// Sampling by a then by b equals sampling by a * b, which makes layers and scale-down agree exactly.
Picture Sample(const Picture &ASource, int32_t AFactor);

// ---- Layers ----
// Layer 0 is the picture at 1 / 2^(N-1) of full size, every further layer the pixels that the next finer
// picture adds to the coarser one (those not at even column and even row inside the coarser picture).
std::vector<std::vector<uint8_t>> SplitIntoLayers(const Picture &AFull, int ALayerCount);
// Rebuilds the picture at 1 / 2^(N - AUsed) of full size from layers 0..AUsed-1 of a frame of AWidth x
// AHeight with ALayerCount layers. Each layer must hold exactly its pixels.
Picture JoinLayers(int32_t AWidth, int32_t AHeight, int ALayerCount, const std::vector<std::vector<uint8_t>> &ALayers,
                   int AUsed);
// Size of layer AIndex's raw data.
size_t LayerRawSize(int32_t AWidth, int32_t AHeight, int ALayerCount, int AIndex);
// Whether a frame of this size can hold that many layers (its coarsest picture is at least 1 x 1).
bool LayersFit(int32_t AWidth, int32_t AHeight, int ALayerCount);

// zlib at the maximum level; Inflate checks that AData expands to exactly AExpected bytes and refuses
// before allocating when it could not (deflate expands at most 1032-fold).
std::vector<uint8_t> Deflate(const uint8_t *AData, size_t ASize);
std::vector<uint8_t> Inflate(const uint8_t *AData, size_t ASize, size_t AExpected);
constexpr uint64_t MaxInflateRatio = 1032;

// ---- Pixel formats and frames ----
// The ffmpeg format of a supported code, AV_PIX_FMT_NONE for any other.
AVPixelFormat PixelFormatToAV(int32_t ACode);
bool IsSupportedPixelFormat(int32_t ACode);
// A frame from the frame manager (or ffmpeg when none is registered); raises when none can be had or it
// does not have the asked size and format.
AVFrame *AllocFrame(int32_t AWidth, int32_t AHeight, int32_t ACode);
void ReleaseFrame(AVFrame *AFrame);
// Checks that a frame holds a picture of the code with readable planes; raises otherwise.
void CheckFrame(const AVFrame *AFrame, int32_t ACode);
// The frame's picture as planar YUV 4:2:2 (exact for YUY2, UYVY and grey luma).
Picture FrameToPicture(const AVFrame *AFrame, int32_t ACode);
// A new frame of the code holding the picture (exact for YUY2, UYVY and grey).
AVFrame *PictureToFrame(const Picture &APicture, int32_t ACode);
// Scales a picture to another size, nearest pixel.
Picture ResizePicture(const Picture &APicture, int32_t AWidth, int32_t AHeight);
// Limited-range YUV (the pictures) to full-range YUV (JPEG) and back.
void ToFullRange(Picture &APicture);
void ToLimitedRange(Picture &APicture);

// Working frames of the library's own (not images' frames): ffmpeg's default alignment and padding.
struct FrameDeleter {
  void operator()(AVFrame *f) const;
};
using ScratchFrame = std::unique_ptr<AVFrame, FrameDeleter>;
// The picture converted into a working frame of another ffmpeg format at the same size.
ScratchFrame ConvertPicture(const Picture &APicture, AVPixelFormat AFormat);

// Replaces the image's picture (the old frame goes back through the frame manager).
void SetImageFrame(TZRLibImage *AImage, AVFrame *AFrame, int32_t ACode);

// ---- Configuration ----
// The items of a serialised structured-data stream, of which only integers are read. Parse raises
// ZRLIB_E_FORMAT for bytes that are not such a stream.
class Config {
public:
  static Config Parse(PCZRMemBuffer ABuffer);
  // The value of the item AName (exact name first, then without regard to ASCII case); nothing when there
  // is no such item. An item of that name that is not an integer raises ZRLIB_E_FORMAT.
  std::optional<int64_t> Integer(std::string_view AName) const;

private:
  struct Item {
    std::string Name;
    bool IsInteger;
    int64_t Value;
  };
  std::vector<Item> FItems;
};

// ---- ffmpeg encoders of the MPEG-4 and H.264 formats ----
class MpegEncoder {
public:
  // An open encoder for format 5 or 6 at that size, or a raise when ffmpeg has no such encoder.
  MpegEncoder(int32_t AFormat, int32_t AWidth, int32_t AHeight, int32_t AQuality, int32_t AGOPSize);
  ~MpegEncoder();
  MpegEncoder(const MpegEncoder &) = delete;
  MpegEncoder &operator=(const MpegEncoder &) = delete;
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // One packet for the picture; AKey tells whether it is a key frame.
  std::vector<uint8_t> Encode(const Picture &APicture, bool &AKey);

private:
  AVCodecContext *FContext = nullptr;
  AVPacket *FPacket = nullptr;
  int32_t FWidth, FHeight;
  int64_t FNextPts = 0;
};

} // namespace zrlib
