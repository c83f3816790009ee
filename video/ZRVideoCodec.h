// Compressed frames and their decoders: the "FRM" frame header, the JPEG wrapper test, the format codes, the
// largest picture a frame may decode to, the decoder interfaces and the factory that maps a frame to its
// decoder; the image library's frame information, layers and encoder; and the decoders of the maker's own
// formats.
//
// The ffmpeg decoders live in their own units. Each kind of them is one row of the decoder table
// (ZRVideoUnits), which the video start list walks to install the kinds here (RegisterVideoDecoder); a kind
// that is not installed has no decoder.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lists/ZRMem.h"
#include "platform/win/Gdi.h"
#include "runtime/UTCTime.h"
#include "runtime/data/ZRData.h"
#include "video/ZRDecodeMeasureTools.h"
#include "video/ZRImage.h"

// Format code of a compressed frame: $8000..$8009 behind the "FRM" header, lower codes for the maker's frames,
// -1 unknown.
using TZRVideoFormat = int32_t;
constexpr TZRVideoFormat vfUnknown = -1;
constexpr TZRVideoFormat vfZRLibJPEG = 3;  // a still picture
constexpr TZRVideoFormat vfZRLibMPEG4 = 5; // MPEG-4 Part 2 inside a maker frame
constexpr TZRVideoFormat vfZRLibH264 = 6;  // H.264 inside a maker frame
constexpr TZRVideoFormat vfZRLibQVD = 7;   // a maker format whose decoder can start from a picture
constexpr TZRVideoFormat vfBoschSplit = 0x8000;
constexpr TZRVideoFormat vfMPEG4 = 0x8001;
constexpr TZRVideoFormat vfH264 = 0x8002;
constexpr TZRVideoFormat vfVelmoraH264 = 0x8003;
constexpr TZRVideoFormat vfBosch = 0x8004;
constexpr TZRVideoFormat vfHikvision = 0x8005;
constexpr TZRVideoFormat vfMPEG2 = 0x8006;
constexpr TZRVideoFormat vfH264Deinterlaced = 0x8007;
constexpr TZRVideoFormat vfHEVC = 0x8008;
constexpr TZRVideoFormat vfHEVCDeinterlaced = 0x8009;

enum TZRFrameReference : uint8_t { frUnreferencedFrame, frReferencedFrame };

// The per-frame decode context that travels with every decode call.
struct TZRAcquirePerformance {
  double FPS = 0.0;
  bool KeyFrame = false;
  SIZE Resolution{};
  TZRVideoFormat VideoFormat = vfUnknown;
  double BandWidthMbps = 0.0;

  static TZRAcquirePerformance Unknown();
  static TZRAcquirePerformance New(TZRVideoFormat AVideoFormat, SIZE AResolution, double AFPS,
                                   double ABandWidthMbps, bool AKeyFrame);
  // "Format: %d; Resolution: %dx%d; FPS: %0.2f; BW: %0.2fMbps" to the debugger output.
  void Log() const;
};
using PZRAcquirePerformance = TZRAcquirePerformance *;

ZR_DECLARE_EXCEPTION(EZRVideoDecoder, Exception);

class IZRVideoDecoder : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{5B883B4B-D494-4B78-A0D1-F330DBCB7441}");
  virtual TZRVideoFormat GetVideoFormat() = 0;
  virtual int32_t GetScaleDown() = 0;
  // The Direct3D adapter on which the decoder may decode in hardware; -1 for none.
  virtual void SetTargetDirectXAdapter(int32_t AAdapter) = 0;
  // Decodes one compressed frame of the chain into a picture of the decoder's pixel format, scaled down by its
  // factor and, where the decoder can, rotated. Frames of one chain go through one decoder in order.
  virtual ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                                      PZRAcquirePerformance APerfData) = 0;
};

// A decoder of the maker's library that can start from the picture of the preceding reference frame.
class IZRQVDVideoDecoder : public virtual IZRVideoDecoder {
public:
  static constexpr TGUID IID = TGUID::Parse("{1B589F4A-C719-4C18-8F55-F1C7F4365CA9}");
  virtual void SetBaseImage(const ZRPtr<IZRImage> &ABaseImage) = 0;
};

struct TZRVideoEncodeFrameResult {
  ZRPtr<IZRMem> CompressedFrame;
  TZRFrameReference FrameReference = frUnreferencedFrame;
  int32_t FrameType = 0;
  bool ToStore = false;
};

class IZRVideoEncoder : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{08DFA031-CBEA-4077-B0E9-BDC6D4881751}");
  virtual TZRVideoFormat GetVideoFormat() = 0;
  virtual TZRVideoEncodeFrameResult EncodeFrame(const ZRPtr<IZRImage> &Image, TUTCTime TimeStamp,
                                                TZRFrameReference RequestedReference) = 0;
};

// ---- Frame shapes --------------------------------------------------------------------------------------------

// Largest picture side a frame header may announce.
constexpr int32_t MaxFrameSide = 16384;

// The largest picture a decoder may make for a frame, a side at a time. A stream's data may describe a
// picture of any size (up to what the codec's syntax allows), whatever the frame that carries it announces;
// the decoders hold ffmpeg to the frame's size, so that no sample makes them allocate more.
struct TZRPictureLimit {
  int32_t Width = 0, Height = 0;

  // For a frame that announces AWidth x AHeight: each side rounded up to whole blocks of 64 pixels, because a
  // coded picture may keep the rows and columns of its last blocks (a 1920 x 1080 H.264 picture coded at 1088
  // rows without cropping; HEVC's tree blocks, up to 64 pixels, are the largest of the codecs). A frame that
  // announces no size (a side of 0 or less) may have any picture up to MaxFrameSide a side.
  static TZRPictureLimit ForFrame(int32_t AWidth, int32_t AHeight);
  bool Admits(int64_t AWidth, int64_t AHeight) const {
    return AWidth >= 1 && AHeight >= 1 && AWidth <= Width && AHeight <= Height;
  }
};

// Custom codes are those above $7FFF.
inline bool IsCustomVideoFormat(TZRVideoFormat AVideoFormat) { return AVideoFormat > 0x7FFF; }

// The 16-byte custom header: "FRM", version 1, an Int32 code of $8000 or above, UInt16 width and height, four
// bytes not read, then the payload. True when AFrame is longer than 16 bytes and carries a valid header whose
// width and height are 0..16384; APayload then views AFrame from byte 16 (no copy). APayload is nil otherwise.
bool ParseCustomFrameHeader(const ZRPtr<IZRMem> &AFrame, int32_t &AVideoFormat, int32_t &AWidth, int32_t &AHeight,
                            ZRPtr<IZRMem> &APayload);
// A JPEG picture behind the 112-byte wrapper: at least 112 bytes, UInt32 at 0 at most 2, UInt32 at 8 equal to
// 112, UInt16 at 24 equal to 3. The JPEG runs from byte 112 to the end.
bool IsWrappedJPEG(const ZRPtr<IZRMem> &AMem);
constexpr int32_t WrappedJPEGHeaderSize = 112;

// ---- Decoder kinds -------------------------------------------------------------------------------------------

enum TZRVideoDecoderKind : uint8_t {
  dkBoschSplit,        // $8000: H.263 with two stacked fields
  dkMPEG4,             // $8001, and the MPEG-4 data of maker format 5
  dkH264,              // $8002, and the H.264 data of maker format 6
  dkVelmoraH264,       // $8003: two separately coded H.264 fields
  dkBosch,             // $8004: H.263
  dkMPEG2,             // $8006: deinterlaced when marked interlaced
  dkH264Deinterlaced,  // $8007
  dkHEVC,              // $8008
  dkHEVCDeinterlaced,  // $8009
  dkMJPEG,             // JPEG pictures behind the 112-byte wrapper
  dkCount
};

// What a kind's decoder does beyond decoding, as its row gives it.
enum class TZRVideoDecoderFlags : uint8_t {
  None = 0,
  DeinterlaceMarked = 1 << 0, // pictures that ffmpeg marks as interlaced are deinterlaced
  DeinterlaceAll = 1 << 1,    // every picture is deinterlaced
};
constexpr bool HasFlag(TZRVideoDecoderFlags AFlags, TZRVideoDecoderFlags AFlag) {
  return (uint8_t(AFlags) & uint8_t(AFlag)) != 0;
}

struct AVCodec;
struct TZRVideoDecoderDescriptor;
// Makes a decoder of the kind ADescriptor describes, on ffmpeg's decoder ACodec.
using TZRVideoDecoderMake = ZRPtr<IZRVideoDecoder> (*)(const TZRVideoDecoderDescriptor &ADescriptor,
                                                        const AVCodec *ACodec, int32_t APixelFormat,
                                                        int32_t AScaleDown);

// One decoder kind: one row of the decoder table.
struct TZRVideoDecoderDescriptor {
  TZRVideoDecoderKind Kind;
  const char *Name;            // the kind's name in the log
  TZRVideoFormat VideoFormat;  // the code its decoders report: the custom code, or 3 for wrapped JPEG pictures
  const char *FFmpegDecoder;   // ffmpeg's software decoder, looked up by name so that no hardware wrapper is taken
  TZRVideoDecoderMake Make;    // the constructor of the kind's decoder class
  TZRVideoDecoderFlags Flags;
};

// Installs ADescriptor as the decoder of its kind, its decoders made on ACodec; replaces what the kind had.
// ADescriptor must stay valid while it is installed.
void RegisterVideoDecoder(const TZRVideoDecoderDescriptor &ADescriptor, const AVCodec *ACodec);
// The kind has no decoder from now on.
void UnregisterVideoDecoder(TZRVideoDecoderKind AKind);
// The descriptor installed for the kind; nil when none is.
const TZRVideoDecoderDescriptor *RegisteredVideoDecoder(TZRVideoDecoderKind AKind);
// A decoder of the kind; nil while none is installed. There is none for $8005 at all.
ZRPtr<IZRVideoDecoder> CreateVideoDecoder(TZRVideoDecoderKind AKind, int32_t APixelFormat, int32_t AScaleDown);

// The decoder of a custom code ($8000..$8009): the installed kind whose code it is. Any other code, and a
// code without an installed kind, raise EZRVideoDecoder "Invalid video format: %d". APayload is not read.
ZRPtr<IZRVideoDecoder> CreateCustomFrameDecoder(const ZRPtr<IZRMem> &APayload, int32_t AVideoFormat,
                                                int32_t APixelFormat, int32_t AScaleDown);
// The decoder of a maker frame by the code the library reads from it: codes 5 and 6 unwrap their ffmpeg data,
// every other code is decoded by the library. An empty block raises "DecodeImage: Invalid frame".
ZRPtr<IZRVideoDecoder> CreateZRLibFrameDecoder(const ZRPtr<IZRMem> &AFrame, int32_t APixelFormat,
                                               int32_t AScaleDown);
// One picture of a maker frame through a decoder used once.
ZRPtr<IZRImage> DecodeZRLibFrame(const ZRPtr<IZRMem> &AFrame, TZRRotationType ARotateType, int32_t APixelFormat,
                                 int32_t AScaleDown);
// The decoder for a key frame: custom formats (AVideoFormat, known from the parsed header) by their code, then a
// wrapped JPEG picture by the Motion-JPEG decoder (nil while that is not registered), else the maker decoder.
ZRPtr<IZRVideoDecoder> CreateFrameDecoder(const ZRPtr<IZRMem> &AFrame, TZRVideoFormat AVideoFormat,
                                          const ZRPtr<IZRMem> &APayload, int32_t APixelFormat, int32_t AScaleDown);

// ---- The maker's decoders ------------------------------------------------------------------------------------

// Decodes the maker's own formats with the image library. Asked for code 8 or 9 it delivers YUY2 (code 4),
// the only pictures it rotates.
class TZRVideoDecoder : public TInterfacedObject, public virtual IZRQVDVideoDecoder {
public:
  TZRVideoDecoder(TZRVideoFormat AVideoFormat, int32_t APixelFormat, int32_t AScaleDown);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVideoDecoder, IZRQVDVideoDecoder)

  TZRVideoFormat GetVideoFormat() override { return FVideoFormat; }
  int32_t GetScaleDown() override { return FScaleDown; }
  void SetTargetDirectXAdapter(int32_t AAdapter) override {}
  // A nil block raises "DecodeImage: No image decoded"; a failure inside the library gives nil.
  ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                              PZRAcquirePerformance APerfData) override;
  void SetBaseImage(const ZRPtr<IZRImage> &ABaseImage) override;

  TZRPixelFormat PixelFormat() const { return FPixelFormat; }

protected:
  ~TZRVideoDecoder() override;

private:
  // The library's decoder takes one call at a time. Frames of two temporal layers can share one decoder
  // while each holds only its own chain's locks.
  std::mutex FLock;
  TCZRDecoder FDecoder = nullptr;
  TZRVideoFormat FVideoFormat;
  TZRPixelFormat FPixelFormat;
  int32_t FScaleDown;
};

// Unwraps the MPEG-4 (code 5) or H.264 (code 6) data of a maker frame and decodes it with the ffmpeg decoder of
// that kind.
class TZRKorvaneMPEGVideoDecoder : public TInterfacedObject, public virtual IZRVideoDecoder {
public:
  // Raises "Invalid video format: %d" for any other code, and when no decoder of that kind is registered.
  TZRKorvaneMPEGVideoDecoder(TZRVideoFormat AVideoFormat, int32_t APixelFormat, int32_t AScaleDown);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVideoDecoder)

  TZRVideoFormat GetVideoFormat() override { return FVideoFormat; }
  int32_t GetScaleDown() override { return FDecoder->GetScaleDown(); }
  void SetTargetDirectXAdapter(int32_t AAdapter) override { FDecoder->SetTargetDirectXAdapter(AAdapter); }
  // A frame of another code raises "Invalid video format: %d" with the frame's code. The payload is decoded
  // with the maker frame's own picture size as the size its picture may have.
  ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                              PZRAcquirePerformance APerfData) override;

protected:
  ~TZRKorvaneMPEGVideoDecoder() override = default;

private:
  ZRPtr<IZRVideoDecoder> FDecoder;
  TZRVideoFormat FVideoFormat;
};

// ---- Frame information and layers ----------------------------------------------------------------------------

// The library's information of a frame; for bytes that are no maker frame: code -1, size 0 x 0 and an empty
// payload at offset 0.
void GetZRLibFrameInfo(const void *AData, uint32_t ASize, int32_t &AWidth, int32_t &AHeight, int32_t &AVideoFormat,
                       int32_t &AFrameType, uint8_t &AReferenceKind, int32_t &APayloadOffset,
                       int32_t &APayloadSize);
TZRVideoFormat GetZRLibVideoFormat(const ZRPtr<IZRMem> &AFrame);
// 0 x 0 for an empty block, the custom header's size for a custom frame, else the size the library reads.
SIZE GetZRLibFrameSize(const ZRPtr<IZRMem> &AFrame);
// 1..4; 1 for an empty block and for bytes the library does not know.
int32_t GetZRLibLayerCount(const ZRPtr<IZRMem> &AFrame);
// ACount entries (ACount <= 0 means the frame's layer count): with one, the frame's byte size; otherwise the
// sizes of the layer blocks DecomposeToLayers makes.
std::vector<int32_t> GetZRLibLayerSizes(const ZRPtr<IZRMem> &AFrame, int32_t ACount = 0);
// The frame put together from its first layers (an empty block when they do not fit together).
ZRPtr<IZRMem> ComposeFromLayers(const TZRMemArray &ALayers);
// The frame's first ACount layers (ACount <= 0 means all, at most four); a one-layer request gives AFrame itself.
TZRMemArray DecomposeToLayers(const ZRPtr<IZRMem> &AFrame, int32_t ACount = 0);
// The frame's information and a view of its payload (no copy).
void UnpackZRLibFrame(const ZRPtr<IZRMem> &AFrame, int32_t &AWidth, int32_t &AHeight, int32_t &AVideoFormat,
                      int32_t &AFrameType, uint8_t &AReferenceKind, ZRPtr<IZRMem> &APayload);

// ---- Encoder -------------------------------------------------------------------------------------------------

class TZRVideoEncoder : public TInterfacedObject, public virtual IZRVideoEncoder {
public:
  TZRVideoEncoder(TZRVideoFormat AVideoFormat, const ZRPtr<IZRData> &AConfig);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVideoEncoder)

  TZRVideoFormat GetVideoFormat() override { return FVideoFormat; }
  // Asks the library to store a reference only for the first referenced frame wanted after the last stored one.
  // A picture the library cannot encode gives an empty CompressedFrame.
  TZRVideoEncodeFrameResult EncodeFrame(const ZRPtr<IZRImage> &Image, TUTCTime TimeStamp,
                                        TZRFrameReference RequestedReference) override;

  bool LastReferenceFrameStored() const { return FLastReferenceFrameStored; }

protected:
  ~TZRVideoEncoder() override;

private:
  TCZREncoder FEncoder = nullptr;
  TZRVideoFormat FVideoFormat;
  bool FLastReferenceFrameStored = false;
};

ZRPtr<IZRVideoEncoder> CreateVideoEncoder(TZRVideoFormat AVideoFormat, const ZRPtr<IZRData> &AConfig);
// A format-3 (JPEG still) encoder of that size and quality ("Width", "Height", "Quality ").
ZRPtr<IZRVideoEncoder> CreateStillImageEncoder(int32_t AWidth, int32_t AHeight, int32_t AQuality);
// AImage as a JPEG still frame of its own size.
ZRPtr<IZRMem> RecompressImage(const ZRPtr<IZRImage> &AImage, int32_t AQuality);
