/*
 * Chooses a decoder for a compressed frame and wraps the image library's decoding, encoding and
 * layer calls. Decoder kinds sit in a table behind a lock; the factories copy a row out and call
 * its Make function. CreateFrameDecoder tests for a custom code first, then for the JPEG wrapper,
 * and leaves the rest to the code the library reads from the frame. Library formats 5 and 6 lead
 * back into the table with their payload unwrapped, so those kinds too must be installed before
 * such a frame is decoded.
 */
#include "video/ZRVideoCodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"
#include "video/ZRRotateImage.h"

namespace {

// Little-endian, read byte by byte, so p needs no alignment but must have four readable bytes.
// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
// fit a signed int. Bytes 02 80 00 00 give 0x8002.
uint32_t GetU32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

constexpr int32_t CustomHeaderSize = 16;

constexpr int32_t CodingBlockSide = 64;

// Rounds up to a multiple of 64, capped at MaxFrameSide: 1080 becomes 1143 / 64 = 17 blocks, or
// 1088, while 1920 stays 1920. The sum is made in 64 bits so that a side near the int32_t maximum
// cannot overflow before the cap applies.
int32_t RoundUpToBlock(int32_t ASide) {
  const int64_t side = (int64_t(ASide) + CodingBlockSide - 1) / CodingBlockSide * CodingBlockSide;
  return int32_t(std::min<int64_t>(side, MaxFrameSide));
}

// The installed decoder kinds. Written at start (and by tests), read whenever a frame needs a decoder.
struct TInstalledKind {
  const TZRVideoDecoderDescriptor *Descriptor = nullptr;
  const AVCodec *Codec = nullptr;
};
// Guards gKinds. It is not recursive, so no function that holds it may call another one that takes
// it.
std::mutex gKindsLock;
std::array<TInstalledKind, dkCount> gKinds{};

// Returns a copy, so the caller holds a descriptor and codec that belong together even if the row
// is replaced right after. A kind outside the table gives an empty row.
TInstalledKind InstalledKind(TZRVideoDecoderKind AKind) {
  std::lock_guard g(gKindsLock);
  return AKind < dkCount ? gKinds[AKind] : TInstalledKind{};
}

// Runs without gKindsLock, on a copied row, so the kind's Make function may itself look up the
// table. An empty row gives nil, which callers either pass on or turn into an exception.
ZRPtr<IZRVideoDecoder> Make(const TInstalledKind &AKind, int32_t APixelFormat, int32_t AScaleDown) {
  if (AKind.Descriptor == nullptr) return nullptr;
  return AKind.Descriptor->Make(*AKind.Descriptor, AKind.Codec, APixelFormat, AScaleDown);
}

// The installed kind whose decoders decode the custom code; none for any other code.
TInstalledKind KindOfCustomCode(TZRVideoFormat ACode) {
  // The test for a custom code keeps the wrapped JPEG kind out of reach here: its row reports code
  // 3, and a frame with code 3 belongs to the library. If two rows had the same code, the lower
  // kind would win.
  std::lock_guard g(gKindsLock);
  if (IsCustomVideoFormat(ACode))
    for (const TInstalledKind &k : gKinds)
      if (k.Descriptor != nullptr && k.Descriptor->VideoFormat == ACode) return k;
  return TInstalledKind{};
}

[[noreturn]] void RaiseInvalidFormat(int32_t ACode) {
  throw EZRVideoDecoder(Format("Invalid video format: %d", ACode));
}

} // namespace

// ---- Decode context ------------------------------------------------------------------------------------------

TZRAcquirePerformance TZRAcquirePerformance::Unknown() { return TZRAcquirePerformance{}; }

TZRAcquirePerformance TZRAcquirePerformance::New(TZRVideoFormat AVideoFormat, SIZE AResolution, double AFPS,
                                                 double ABandWidthMbps, bool AKeyFrame) {
  TZRAcquirePerformance r;
  r.FPS = AFPS;
  r.KeyFrame = AKeyFrame;
  r.Resolution = AResolution;
  r.VideoFormat = AVideoFormat;
  r.BandWidthMbps = ABandWidthMbps;
  return r;
}

void TZRAcquirePerformance::Log() const {
  DebugWrite(Format("Format: %d; Resolution: %dx%d; FPS: %0.2f; BW: %0.2fMbps", VideoFormat,
                    int32_t(Resolution.cx), int32_t(Resolution.cy), FPS, BandWidthMbps));
}

// ---- Frame shapes --------------------------------------------------------------------------------------------

bool ParseCustomFrameHeader(const ZRPtr<IZRMem> &AFrame, int32_t &AVideoFormat, int32_t &AWidth, int32_t &AHeight,
                            ZRPtr<IZRMem> &APayload) {
  // Cleared before any test, so each false return leaves no payload. The other outputs are written
  // only once the whole header is accepted; GetZRLibFrameSize relies on this to keep its zeros.
  APayload = nullptr;
  // The size test comes before any byte is read and also demands at least one payload byte: a
  // block of exactly 16 bytes is refused.
  if (!AFrame || AFrame->GetSize() <= CustomHeaderSize) return false;
  const auto *p = static_cast<const uint8_t *>(AFrame->GetMemory());
  if (p == nullptr || memcmp(p, "FRM", 3) != 0 || p[3] != 1) return false;
  // The code is signed from here on, so a stored value of 0x80000000 or more turns negative and
  // fails the custom test. A code above 0x8009 still passes; it is refused later, when no
  // installed kind has it.
  const int32_t code = int32_t(GetU32(p + 4));
  const int32_t width = GetU16(p + 8), height = GetU16(p + 10);
  if (!IsCustomVideoFormat(code)) return false;
  // No decoder makes a picture above MaxFrameSide a side (TZRPictureLimit), so a larger size is no frame's,
  // and the size's product would leave the 32 bits of a pixel count. A side of 0 announces no size: the
  // decoders then take any picture up to MaxFrameSide.
  if (width > MaxFrameSide || height > MaxFrameSide) return false;
  AVideoFormat = code;
  AWidth = width;
  AHeight = height;
  APayload = NewMappedZRMem(AFrame, CustomHeaderSize, AFrame->GetSize() - CustomHeaderSize);
  return true;
}

TZRPictureLimit TZRPictureLimit::ForFrame(int32_t AWidth, int32_t AHeight) {
  // One missing side lifts the limit from both: 0 x 1080 allows 16384 x 16384, whereas 1920 x 1080
  // allows 1920 x 1088.
  if (AWidth <= 0 || AHeight <= 0) return TZRPictureLimit{MaxFrameSide, MaxFrameSide};
  return TZRPictureLimit{RoundUpToBlock(AWidth), RoundUpToBlock(AHeight)};
}

bool IsWrappedJPEG(const ZRPtr<IZRMem> &AMem) {
  // The size test covers the reads below, the last of which ends at byte 25.
  if (!AMem || AMem->GetSize() < WrappedJPEGHeaderSize) return false;
  const auto *p = static_cast<const uint8_t *>(AMem->GetMemory());
  return p != nullptr && GetU32(p) <= 2 && GetU32(p + 8) == uint32_t(WrappedJPEGHeaderSize) && GetU16(p + 24) == 3;
}

// ---- Decoder kinds -------------------------------------------------------------------------------------------

void RegisterVideoDecoder(const TZRVideoDecoderDescriptor &ADescriptor, const AVCodec *ACodec) {
  // The kind is an index into gKinds, so it must be in range. Refusing a descriptor without a Make
  // function lets the factories call it after testing the descriptor alone.
  if (ADescriptor.Kind >= dkCount || ADescriptor.Make == nullptr) return;
  std::lock_guard g(gKindsLock);
  gKinds[ADescriptor.Kind] = TInstalledKind{&ADescriptor, ACodec};
}

// Only the table row is cleared. Decoders already made from it are not touched, and the descriptor
// is no longer reachable through later lookups.
void UnregisterVideoDecoder(TZRVideoDecoderKind AKind) {
  std::lock_guard g(gKindsLock);
  if (AKind < dkCount) gKinds[AKind] = TInstalledKind{};
}

const TZRVideoDecoderDescriptor *RegisteredVideoDecoder(TZRVideoDecoderKind AKind) {
  return InstalledKind(AKind).Descriptor;
}

ZRPtr<IZRVideoDecoder> CreateVideoDecoder(TZRVideoDecoderKind AKind, int32_t APixelFormat, int32_t AScaleDown) {
  return Make(InstalledKind(AKind), APixelFormat, AScaleDown);
}

// Raises instead of returning nil, both when no row has the code and when the row's Make function
// gives nothing. CreateVideoDecoder passes nil on in the same cases.
ZRPtr<IZRVideoDecoder> CreateCustomFrameDecoder(const ZRPtr<IZRMem> &, int32_t AVideoFormat, int32_t APixelFormat,
                                                int32_t AScaleDown) {
  ZRPtr<IZRVideoDecoder> decoder = Make(KindOfCustomCode(AVideoFormat), APixelFormat, AScaleDown);
  if (!decoder) RaiseInvalidFormat(AVideoFormat);
  return decoder;
}

ZRPtr<IZRVideoDecoder> CreateZRLibFrameDecoder(const ZRPtr<IZRMem> &AFrame, int32_t APixelFormat,
                                               int32_t AScaleDown) {
  if (!AFrame || AFrame->GetSize() <= 0) throw EZRVideoDecoder("DecodeImage: Invalid frame");
  // A frame the library does not recognise has code -1 and still gets a library decoder; its
  // failure then shows up in DecodeFrame and not here.
  const TZRVideoFormat code = GetZRLibVideoFormat(AFrame);
  if (code == vfZRLibMPEG4 || code == vfZRLibH264)
    return MakeZR<IZRVideoDecoder, TZRKorvaneMPEGVideoDecoder>(code, APixelFormat, AScaleDown);
  return MakeZR<IZRVideoDecoder, TZRVideoDecoder>(code, APixelFormat, AScaleDown);
}

ZRPtr<IZRImage> DecodeZRLibFrame(const ZRPtr<IZRMem> &AFrame, TZRRotationType ARotateType, int32_t APixelFormat,
                                 int32_t AScaleDown) {
  return CreateZRLibFrameDecoder(AFrame, APixelFormat, AScaleDown)->DecodeFrame(AFrame, ARotateType, nullptr);
}

ZRPtr<IZRVideoDecoder> CreateFrameDecoder(const ZRPtr<IZRMem> &AFrame, TZRVideoFormat AVideoFormat,
                                          const ZRPtr<IZRMem> &APayload, int32_t APixelFormat, int32_t AScaleDown) {
  // The custom code comes from the parsed header, so it is decided before any bytes are examined.
  // The wrapper test must precede the last line, which would hand a wrapped JPEG picture to the
  // library.
  if (IsCustomVideoFormat(AVideoFormat)) return CreateCustomFrameDecoder(APayload, AVideoFormat, APixelFormat, AScaleDown);
  if (IsWrappedJPEG(AFrame)) return CreateVideoDecoder(dkMJPEG, APixelFormat, AScaleDown);
  return CreateZRLibFrameDecoder(AFrame, APixelFormat, AScaleDown);
}

// ---- The maker's decoders ------------------------------------------------------------------------------------

TZRVideoDecoder::TZRVideoDecoder(TZRVideoFormat AVideoFormat, int32_t APixelFormat, int32_t AScaleDown)
    : FVideoFormat(AVideoFormat),
      FPixelFormat(APixelFormat == zrpfYV12 || APixelFormat == zrpfNV12 ? zrpfYUY2 : APixelFormat),
      FScaleDown(AScaleDown) {
  RegisterZRImageFrameManager();
  // The library takes its settings only through the serialized block below, so the decoder is
  // created first and configured before any frame reaches it. FPixelFormat already has YV12 and
  // NV12 replaced by YUY2. GetScaleDown reports the factor as it was passed, even where the
  // library is given 1.
  FDecoder = zrlib_decoder_create(AVideoFormat);
  ZRPtr<IZRData> config = NewZRData();
  // A factor below 1 divides nothing.
  config->WriteInteger("ScaleDown", AScaleDown < 1 ? 1 : AScaleDown);
  config->WriteInteger("PixelFormat", FPixelFormat);
  ZRPtr<IZRMem> mem = config->SaveToZRMem();
  zrlib_decoder_config(FDecoder, mem->GetMemBuffer());
}

TZRVideoDecoder::~TZRVideoDecoder() { zrlib_decoder_destroy(&FDecoder); }

ZRPtr<IZRImage> TZRVideoDecoder::DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                                             PZRAcquirePerformance) {
  ARotateType = KnownRotation(ARotateType);
  // Thrown outside the try block, so a nil block reaches the caller as an exception, while the
  // same exception thrown inside it becomes a nil picture.
  if (!Mem) throw EZRVideoDecoder("DecodeImage: No image decoded");
  // Held through decoding and turning, and shared with SetBaseImage, so a base picture cannot
  // change during a decode.
  std::lock_guard<std::mutex> g(FLock);
  ZRPtr<IZRImage> result;
  TCZRImage handle = nullptr;
  try {
    handle = zrlib_zrimage_create();
    if (handle == nullptr) throw EZRVideoDecoder("DecodeImage: No image decoded");
    if (zrlib_decoder_process(&FDecoder, handle, Mem->GetMemory(), Mem->GetSize()) != ZRLIB_OK)
      throw EZRVideoDecoder("DecodeImage: No image decoded");
    result = CreateImageFromCZRImage(handle);
    // The image now owns the handle. Clearing it keeps the catch block from destroying it a second
    // time if the turn throws; if the image could not be made, the handle is still set and is
    // destroyed there.
    handle = nullptr;
    // A picture in another pixel format is returned upright, whatever rotation was asked for.
    if (ARotateType != rt0 && FPixelFormat == zrpfYUY2) result = RotateImage(result, ARotateType);
  } catch (...) {
    // The library's failures give no picture; the caller reports its own error. A turn that cannot be made
    // gives none either: the upright picture would be kept where the turned one is looked for.
    if (handle != nullptr) zrlib_zrimage_destroy(handle);
    result = nullptr;
  }
  return result;
}

void TZRVideoDecoder::SetBaseImage(const ZRPtr<IZRImage> &ABaseImage) {
  std::lock_guard<std::mutex> g(FLock);
  zrlib_decoder_setBaseImage(FDecoder, ABaseImage ? ABaseImage->GetCZRImage() : nullptr);
}

TZRKorvaneMPEGVideoDecoder::TZRKorvaneMPEGVideoDecoder(TZRVideoFormat AVideoFormat, int32_t APixelFormat,
                                                       int32_t AScaleDown)
    : FVideoFormat(AVideoFormat) {
  // The kind is named directly because the table's rows carry custom codes, not 5 or 6. Any other
  // code leaves FDecoder nil and raises the same exception as a kind that is not installed.
  if (AVideoFormat == vfZRLibMPEG4)
    FDecoder = CreateVideoDecoder(dkMPEG4, APixelFormat, AScaleDown);
  else if (AVideoFormat == vfZRLibH264)
    FDecoder = CreateVideoDecoder(dkH264, APixelFormat, AScaleDown);
  if (!FDecoder) RaiseInvalidFormat(AVideoFormat);
}

ZRPtr<IZRImage> TZRKorvaneMPEGVideoDecoder::DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                                                        PZRAcquirePerformance APerfData) {
  if (!Mem) throw EZRVideoDecoder("DecodeImage: No image decoded");
  int32_t width = 0, height = 0, code = vfUnknown, type = 0;
  uint8_t kind = 0;
  ZRPtr<IZRMem> payload;
  UnpackZRLibFrame(Mem, width, height, code, type, kind, payload);
  // Bytes that are no library frame give code -1, which matches neither 5 nor 6, so they are
  // refused before the payload is used.
  if (code != FVideoFormat) RaiseInvalidFormat(code);
  // The packet's picture is the maker frame's, whatever size the caller's record gives (a frame missing
  // layers has a smaller one; an ffmpeg packet always has all of its picture).
  TZRAcquirePerformance perf = APerfData != nullptr ? *APerfData : TZRAcquirePerformance::Unknown();
  // Changed in a local copy, so the caller's record keeps its own resolution.
  perf.Resolution = SIZE{width, height};
  return FDecoder->DecodeFrame(payload, ARotateType, &perf);
}

// ---- Frame information and layers ----------------------------------------------------------------------------

void GetZRLibFrameInfo(const void *AData, uint32_t ASize, int32_t &AWidth, int32_t &AHeight, int32_t &AVideoFormat,
                       int32_t &AFrameType, uint8_t &AReferenceKind, int32_t &APayloadOffset,
                       int32_t &APayloadSize) {
  int32_t frameId = 0;
  const void *payload = nullptr;
  // The library gives the reference kind before the frame type, the reverse of this function's own
  // parameters; swapping them would mix up two different outputs.
  zrlib_getFrameInfo2(AData, ASize, &AWidth, &AHeight, &AVideoFormat, &frameId, &AReferenceKind, &AFrameType,
                      &payload, &APayloadSize);
  // The library gives a pointer into AData. It is turned into an offset so that callers can map
  // the payload as a view of the frame's block.
  APayloadOffset = payload != nullptr && AData != nullptr
                       ? int32_t(static_cast<const uint8_t *>(payload) - static_cast<const uint8_t *>(AData))
                       : 0;
}

TZRVideoFormat GetZRLibVideoFormat(const ZRPtr<IZRMem> &AFrame) {
  if (!AFrame) return vfUnknown;
  int32_t w = 0, h = 0, code = vfUnknown, type = 0, offset = 0, size = 0;
  uint8_t kind = 0;
  GetZRLibFrameInfo(AFrame->GetMemory(), uint32_t(AFrame->GetSize()), w, h, code, type, kind, offset, size);
  return code;
}

SIZE GetZRLibFrameSize(const ZRPtr<IZRMem> &AFrame) {
  SIZE size{};
  if (!AFrame || AFrame->GetSize() <= 0) return size;
  int32_t code = 0, w = 0, h = 0;
  ZRPtr<IZRMem> payload;
  // The custom header is tried first, since the library reads sizes from its own frames only. When
  // parsing fails, w and h are still 0 for the call below.
  if (ParseCustomFrameHeader(AFrame, code, w, h, payload)) {
    size.cx = w;
    size.cy = h;
    return size;
  }
  int32_t type = 0, offset = 0, payloadSize = 0;
  uint8_t kind = 0;
  GetZRLibFrameInfo(AFrame->GetMemory(), uint32_t(AFrame->GetSize()), w, h, code, type, kind, offset, payloadSize);
  size.cx = w;
  size.cy = h;
  return size;
}

int32_t GetZRLibLayerCount(const ZRPtr<IZRMem> &AFrame) {
  if (!AFrame || AFrame->GetSize() <= 0) return 1;
  const int32_t count = zrlib_getLayerCount(AFrame->GetMemBuffer());
  return count < 1 ? 1 : count;
}

std::vector<int32_t> GetZRLibLayerSizes(const ZRPtr<IZRMem> &AFrame, int32_t ACount) {
  if (ACount <= 0) ACount = GetZRLibLayerCount(AFrame);
  std::vector<int32_t> sizes(size_t(ACount), 0);
  // One layer means the whole frame, matching DecomposeToLayers, which then returns AFrame itself.
  // With more layers and no frame, the entries stay 0.
  if (ACount == 1)
    sizes[0] = AFrame ? AFrame->GetSize() : 0;
  else if (AFrame)
    zrlib_getLayerSizes(AFrame->GetMemBuffer(), sizes.data(), ACount);
  return sizes;
}

ZRPtr<IZRMem> ComposeFromLayers(const TZRMemArray &ALayers) {
  TCZRMemBufferArray buffers;
  // A nil layer keeps its place as a null entry, so later layers do not move down. The entries
  // refer to the layers' own blocks, so ALayers must stay alive until the library call returns.
  for (const ZRPtr<IZRMem> &layer : ALayers) buffers.push_back(layer ? layer->GetMemBuffer() : nullptr);
  ZRPtr<IZRMem> frame = NewZRMem();
  zrlib_composeFromLayers(static_cast<IZRMem *>(frame.Get()), &ZRMemWriteCallback, buffers.data(),
                          int32_t(buffers.size()));
  return frame;
}

TZRMemArray DecomposeToLayers(const ZRPtr<IZRMem> &AFrame, int32_t ACount) {
  if (ACount <= 0) ACount = GetZRLibLayerCount(AFrame);
  if (ACount == 1) return TZRMemArray{AFrame};
  // The library hands out at most four layers.
  if (ACount > 4) ACount = 4;
  // The library call takes four output blocks whatever the count, so all four are made and the
  // surplus is dropped afterwards: a request for 2 keeps blocks 0 and 1. A nil frame with a count
  // of 2 gives two empty blocks.
  TZRMemArray layers{NewZRMem(), NewZRMem(), NewZRMem(), NewZRMem()};
  if (AFrame)
    zrlib_decomposeToLayers(AFrame->GetMemBuffer(), static_cast<IZRMem *>(layers[0].Get()),
                            static_cast<IZRMem *>(layers[1].Get()), static_cast<IZRMem *>(layers[2].Get()),
                            static_cast<IZRMem *>(layers[3].Get()), &ZRMemWriteCallback);
  layers.resize(size_t(ACount));
  return layers;
}

void UnpackZRLibFrame(const ZRPtr<IZRMem> &AFrame, int32_t &AWidth, int32_t &AHeight, int32_t &AVideoFormat,
                      int32_t &AFrameType, uint8_t &AReferenceKind, ZRPtr<IZRMem> &APayload) {
  APayload = nullptr;
  // The outputs are reset first, so a nil frame reads as code -1, size 0 x 0 and no payload.
  AWidth = AHeight = AFrameType = 0;
  AVideoFormat = vfUnknown;
  AReferenceKind = 0;
  if (!AFrame) return;
  int32_t offset = 0, size = 0;
  GetZRLibFrameInfo(AFrame->GetMemory(), uint32_t(AFrame->GetSize()), AWidth, AHeight, AVideoFormat, AFrameType,
                    AReferenceKind, offset, size);
  APayload = NewMappedZRMem(AFrame, offset, size);
}

// ---- Encoder -------------------------------------------------------------------------------------------------

TZRVideoEncoder::TZRVideoEncoder(TZRVideoFormat AVideoFormat, const ZRPtr<IZRData> &AConfig)
    : FVideoFormat(AVideoFormat) {
  RegisterZRImageFrameManager();
  FEncoder = zrlib_encoder_create(AVideoFormat);
  // Without a configuration an empty one is serialized, so the library is configured in both
  // cases.
  ZRPtr<IZRMem> config = AConfig ? AConfig->SaveToZRMem() : NewZRData()->SaveToZRMem();
  zrlib_encoder_config(FEncoder, config->GetMemBuffer());
}

TZRVideoEncoder::~TZRVideoEncoder() { zrlib_encoder_destroy(&FEncoder); }

TZRVideoEncodeFrameResult TZRVideoEncoder::EncodeFrame(const ZRPtr<IZRImage> &Image, TUTCTime,
                                                       TZRFrameReference RequestedReference) {
  const bool wanted = RequestedReference == frReferencedFrame;
  // Asks for a reference only if the last referenced frame was not a wanted one. The first wanted
  // frame passes 1; once it comes back referenced, the next wanted one passes 0.
  const bool storeReference = wanted && !FLastReferenceFrameStored;
  TZRVideoEncodeFrameResult result;
  result.CompressedFrame = NewZRMem();
  if (Image)
    zrlib_encoder_process(FEncoder, static_cast<IZRMem *>(result.CompressedFrame.Get()), &ZRMemWriteCallback,
                          Image->GetCZRImage(), storeReference ? 1 : 0);
  int32_t w = 0, h = 0, code = 0, type = 0, offset = 0, size = 0;
  uint8_t kind = 0;
  // What the library really produced is read back from the compressed bytes. With no image the
  // block is empty and the frame counts as unreferenced.
  GetZRLibFrameInfo(result.CompressedFrame->GetMemory(), uint32_t(result.CompressedFrame->GetSize()), w, h, code,
                    type, kind, offset, size);
  result.FrameType = type;
  result.FrameReference = kind == 1 ? frReferencedFrame : frUnreferencedFrame;
  // Reports the request, not the outcome: it can be true for a frame that came back unreferenced.
  result.ToStore = wanted;
  // A referenced frame nobody asked for resets the flag, so the next wanted frame asks for storage
  // again. Unreferenced frames leave it as it was.
  if (result.FrameReference == frReferencedFrame) FLastReferenceFrameStored = wanted;
  return result;
}

ZRPtr<IZRVideoEncoder> CreateVideoEncoder(TZRVideoFormat AVideoFormat, const ZRPtr<IZRData> &AConfig) {
  return MakeZR<IZRVideoEncoder, TZRVideoEncoder>(AVideoFormat, AConfig);
}

ZRPtr<IZRVideoEncoder> CreateStillImageEncoder(int32_t AWidth, int32_t AHeight, int32_t AQuality) {
  ZRPtr<IZRData> config = NewZRData();
  config->WriteInteger("Width", AWidth);
  config->WriteInteger("Height", AHeight);
  config->WriteInteger("Quality ", AQuality);
  return CreateVideoEncoder(vfZRLibJPEG, config);
}

ZRPtr<IZRMem> RecompressImage(const ZRPtr<IZRImage> &AImage, int32_t AQuality) {
  // No picture gives an empty block, not nil. Otherwise an encoder is made for this one picture,
  // so no reference state carries over between calls.
  if (!AImage) return NewZRMem();
  return CreateStillImageEncoder(AImage->GetWidth(), AImage->GetHeight(), AQuality)
      ->EncodeFrame(AImage, 0, frUnreferencedFrame)
      .CompressedFrame;
}
