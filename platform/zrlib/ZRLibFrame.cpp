// The frame header, frame information and the splitting and joining of layers.
#include <zlib.h>

#include <limits>

#include "platform/zrlib/ZRLibInternal.h"

namespace zrlib {

namespace {
constexpr char Magic[4] = {'Z', 'R', '6', 'F'};
constexpr uint32_t MaxFormatCode = 0x7FFF; // higher codes belong to frames with their own header
} // namespace

// zlib takes the length as a uInt, so larger blocks are fed in pieces of at most 1 GiB, with the
// running sum carried over. Empty input returns zlib's starting value, 1.
uint32_t Adler32(const uint8_t *AData, size_t ASize) {
  uLong a = adler32(0L, Z_NULL, 0);
  while (ASize > 0) {
    uInt n = ASize > (1u << 30) ? (1u << 30) : uInt(ASize);
    a = adler32(a, AData, n);
    AData += n;
    ASize -= n;
  }
  return uint32_t(a);
}

// Hands the whole block over in a single call. The callback's size is a signed 32-bit number, so a
// larger block is refused before anything is written.
void Emit(void *AContext, TZRMemWriteCallback ACallback, const std::vector<uint8_t> &ABytes) {
  if (ABytes.size() > size_t(std::numeric_limits<int32_t>::max())) Fail(ZRLIB_E_MEMORY, "output too large");
  ACallback(AContext, ABytes.data(), int32_t(ABytes.size()));
}

// The offset counts from the start of the payload, not of the header, and only from the first
// layer carried. With sizes 100, 50, 30 and FirstLayer 0, layer 2 starts at 150; in a block that
// carries layer 2 alone it starts at 0.
size_t FrameHeader::LayerOffset(int AIndex) const {
  size_t offset = 0;
  for (int i = FirstLayer; i < AIndex; ++i) offset += LayerSizes[i];
  return offset;
}

// Reports any mismatch as nullopt and never throws, so the information calls can use it without
// Guard. With AExact the payload must also end where the buffer ends and match its checksum;
// without it, trailing bytes are accepted and the checksum is not computed.
std::optional<FrameHeader> ParseHeader(const uint8_t *AData, size_t ASize, bool AExact) {
  if (AData == nullptr || ASize < HeaderSize) return std::nullopt;
  if (GetU32(AData) != HeaderVersion || memcmp(AData + 4, Magic, 4) != 0 || GetU32(AData + 8) != HeaderSize)
    return std::nullopt;
  FrameHeader h;
  h.PayloadSize = GetU32(AData + 12);
  h.Width = GetU32(AData + 16);
  h.Height = GetU32(AData + 20);
  h.Format = GetU16(AData + 24);
  h.FrameType = AData[26];
  h.ReferenceKind = AData[27];
  h.LayerCount = AData[28];
  h.LayersPresent = AData[29];
  h.FirstLayer = AData[30];
  h.Compression = AData[31];
  for (int i = 0; i < MaxLayers; ++i) h.LayerSizes[i] = GetU32(AData + 32 + 4 * i);
  h.Checksum = GetU32(AData + 48);
  h.FrameId = GetU32(AData + 52);
  memcpy(h.Reserved, AData + 56, sizeof(h.Reserved));

  if (h.Width < 1 || h.Width > ZRLIB_MAX_SIDE || h.Height < 1 || h.Height > ZRLIB_MAX_SIDE) return std::nullopt;
  if (h.Format > MaxFormatCode || h.FrameType > ZRLIB_FRAME_DELTA || h.ReferenceKind > 1) return std::nullopt;
  if (h.LayerCount < 1 || h.LayerCount > MaxLayers || h.LayersPresent < 1 ||
      h.FirstLayer + h.LayersPresent > h.LayerCount)
    return std::nullopt;
  // A block carries either layers 0..L-1 of a frame or one single layer.
  if (h.FirstLayer != 0 && h.LayersPresent != 1) return std::nullopt;
  // Layered and delta frames need zlib and a picture size that suits their layer count. JPEG adds
  // its key-frame rule and then shares the rule of the video formats: one layer, no compression of
  // its own. Other codes are limited just in their compression value.
  switch (h.Format) {
  case ZRLIB_FORMAT_LAYERED:
  case ZRLIB_FORMAT_DELTA:
    if (h.Compression != CompressionZlib || !LayersFit(int32_t(h.Width), int32_t(h.Height), h.LayerCount))
      return std::nullopt;
    if (h.Format == ZRLIB_FORMAT_LAYERED && h.FrameType != ZRLIB_FRAME_KEY) return std::nullopt;
    break;
  case ZRLIB_FORMAT_JPEG:
    if (h.FrameType != ZRLIB_FRAME_KEY) return std::nullopt;
    [[fallthrough]];
  case ZRLIB_FORMAT_MPEG4:
  case ZRLIB_FORMAT_H264:
    if (h.LayerCount != 1 || h.Compression != CompressionNone) return std::nullopt;
    break;
  default:
    if (h.Compression > CompressionZlib) return std::nullopt;
  }
  // Summed in 64 bits, as several 32-bit sizes could wrap and match PayloadSize by accident. With
  // FirstLayer 1 and LayersPresent 1, only LayerSizes[1] may be non-zero, and it must equal
  // PayloadSize.
  uint64_t carried = 0;
  for (int i = 0; i < MaxLayers; ++i) {
    bool inside = i >= h.FirstLayer && i < h.FirstLayer + h.LayersPresent;
    if (inside)
      carried += h.LayerSizes[i];
    else if (h.LayerSizes[i] != 0)
      return std::nullopt;
  }
  if (carried != h.PayloadSize) return std::nullopt;
  // Cannot wrap: buffers shorter than the header were turned away at the top.
  uint64_t room = ASize - HeaderSize;
  if (h.PayloadSize > room) return std::nullopt;
  if (AExact && (h.PayloadSize != room || Adler32(AData + HeaderSize, h.PayloadSize) != h.Checksum))
    return std::nullopt;
  return h;
}

// The payload size and checksum are worked out from APayload; the values in AHeader are ignored.
// LayerSizes are copied as given, so the caller must make them add up to APayloadSize, or
// ParseHeader will reject the result.
std::vector<uint8_t> BuildFrame(const FrameHeader &AHeader, const uint8_t *APayload, size_t APayloadSize) {
  if (APayloadSize > std::numeric_limits<uint32_t>::max() - HeaderSize) Fail(ZRLIB_E_MEMORY, "frame too large");
  std::vector<uint8_t> out(HeaderSize + APayloadSize);
  uint8_t *p = out.data();
  PutU32(p, HeaderVersion);
  memcpy(p + 4, Magic, 4);
  PutU32(p + 8, HeaderSize);
  PutU32(p + 12, uint32_t(APayloadSize));
  PutU32(p + 16, AHeader.Width);
  PutU32(p + 20, AHeader.Height);
  PutU16(p + 24, AHeader.Format);
  p[26] = AHeader.FrameType;
  p[27] = AHeader.ReferenceKind;
  p[28] = AHeader.LayerCount;
  p[29] = AHeader.LayersPresent;
  p[30] = AHeader.FirstLayer;
  p[31] = AHeader.Compression;
  for (int i = 0; i < MaxLayers; ++i) PutU32(p + 32 + 4 * i, AHeader.LayerSizes[i]);
  if (APayloadSize > 0) memcpy(p + HeaderSize, APayload, APayloadSize);
  // Reads the payload back from the output, so it has to follow the copy above.
  PutU32(p + 48, Adler32(p + HeaderSize, APayloadSize));
  PutU32(p + 52, AHeader.FrameId);
  memcpy(p + 56, AHeader.Reserved, sizeof(AHeader.Reserved));
  return out;
}

namespace {

// A missing buffer comes back as null with size 0, which ParseHeader turns into "no header", so
// callers need no check of their own.
const uint8_t *BufferBytes(PCZRMemBuffer ABuffer, size_t &ASize) {
  ASize = 0;
  if (ABuffer == nullptr || ABuffer->FData == nullptr) return nullptr;
  ASize = size_t(ABuffer->FSize);
  return static_cast<const uint8_t *>(ABuffer->FData);
}

// Header fields that every layer block of one frame shares.
bool SameFrame(const FrameHeader &A, const FrameHeader &B) {
  // FirstLayer, the layer sizes, the payload size and the checksum are left out because they
  // differ from one layer block to the next.
  return A.Width == B.Width && A.Height == B.Height && A.Format == B.Format && A.FrameType == B.FrameType &&
         A.ReferenceKind == B.ReferenceKind && A.LayerCount == B.LayerCount && A.Compression == B.Compression &&
         A.FrameId == B.FrameId && memcmp(A.Reserved, B.Reserved, sizeof(A.Reserved)) == 0;
}

} // namespace
} // namespace zrlib

using namespace zrlib;

extern "C" {

// Any output pointer may be null. When the header does not parse, the outputs are still set:
// format -1, the payload pointer back at AData itself, and the rest 0.
ZRLIB_API int32_t zrlib_getFrameInfo2(const void *AData, uint32_t ASize, int32_t *AWidth, int32_t *AHeight,
                                      int32_t *AVideoFormat, int32_t *AFrameId, uint8_t *AReferenceKind,
                                      int32_t *AFrameType, const void **APayload, int32_t *APayloadSize) {
  auto h = ParseHeader(static_cast<const uint8_t *>(AData), ASize, false);
  if (AWidth) *AWidth = h ? int32_t(h->Width) : 0;
  if (AHeight) *AHeight = h ? int32_t(h->Height) : 0;
  if (AVideoFormat) *AVideoFormat = h ? int32_t(h->Format) : -1;
  if (AFrameId) *AFrameId = h ? int32_t(h->FrameId) : 0;
  if (AReferenceKind) *AReferenceKind = h ? h->ReferenceKind : 0;
  if (AFrameType) *AFrameType = h ? h->FrameType : 0;
  if (APayload) *APayload = h ? static_cast<const uint8_t *>(AData) + HeaderSize : AData;
  if (APayloadSize) *APayloadSize = h ? int32_t(h->PayloadSize) : 0;
  return h ? ZRLIB_OK : ZRLIB_E_FORMAT;
}

// Gives the number of layers the whole frame was made with, not how many this block carries. A
// single layer cut from a three-layer frame still answers 3; an unreadable frame answers 0.
ZRLIB_API int32_t zrlib_getLayerCount(PCZRMemBuffer AFrame) {
  size_t size;
  const uint8_t *data = BufferBytes(AFrame, size);
  auto h = ParseHeader(data, size, false);
  return h ? h->LayerCount : 0;
}

ZRLIB_API int32_t zrlib_getLayerSizes(PCZRMemBuffer AFrame, int32_t *ASizes, int32_t ACapacity) {
  size_t size;
  const uint8_t *data = BufferBytes(AFrame, size);
  auto h = ParseHeader(data, size, false);
  if (!h) return ZRLIB_E_FORMAT;
  // Tested before ASizes, so a null array with no capacity yields 0 rather than an error.
  if (ACapacity <= 0) return 0;
  if (ASizes == nullptr) return ZRLIB_E_ARGUMENT;
  int32_t count = std::min<int32_t>(h->LayerCount, ACapacity);
  for (int i = 0; i < count; ++i) {
    bool carried = i >= h->FirstLayer && i < h->FirstLayer + h->LayersPresent;
    // The header is included, so a carried layer's figure is the size of the block that
    // decomposeToLayers would write for it. A layer that is not carried gets 0.
    ASizes[i] = carried ? int32_t(HeaderSize + h->LayerSizes[i]) : 0;
  }
  return count;
}

// The blocks must be layers 0, 1, 2 and so on, in that order. ACount may be below the frame's
// LayerCount, which gives a valid frame holding just the lower layers.
ZRLIB_API int32_t zrlib_composeFromLayers(void *AContext, TZRMemWriteCallback ACallback,
                                          const PCZRMemBuffer *ALayers, int32_t ACount) {
  return Guard("composeFromLayers", [&]() -> int32_t {
    if (ACallback == nullptr || ALayers == nullptr || ACount < 1 || ACount > MaxLayers)
      Fail(ZRLIB_E_ARGUMENT, "bad arguments");
    FrameHeader out;
    std::vector<uint8_t> payload;
    for (int i = 0; i < ACount; ++i) {
      size_t size;
      const uint8_t *data = BufferBytes(ALayers[i], size);
      // The exact check matters here: BuildFrame computes a new checksum over the joined payload,
      // which would hide damage in a block that had not been verified first.
      auto h = ParseHeader(data, size, true);
      if (!h) Fail(ZRLIB_E_FORMAT, "layer " + std::to_string(i) + " is not a layer block");
      if (h->FirstLayer != i || h->LayersPresent != 1)
        Fail(ZRLIB_E_FORMAT, "block " + std::to_string(i) + " is not layer " + std::to_string(i));
      if (i == 0)
        out = *h;
      else if (!SameFrame(out, *h))
        Fail(ZRLIB_E_FORMAT, "layer " + std::to_string(i) + " belongs to another frame");
      if (ACount > h->LayerCount) Fail(ZRLIB_E_FORMAT, "more layers than the frame has");
      // Block 0's header arrives with its other sizes at zero, since ParseHeader insists on that;
      // each pass fills in one more.
      out.LayerSizes[i] = h->LayerSizes[i];
      payload.insert(payload.end(), data + HeaderSize, data + HeaderSize + h->PayloadSize);
    }
    out.FirstLayer = 0;
    out.LayersPresent = uint8_t(ACount);
    Emit(AContext, ACallback, BuildFrame(out, payload.data(), payload.size()));
    return ZRLIB_OK;
  });
}

ZRLIB_API int32_t zrlib_decomposeToLayers(PCZRMemBuffer AFrame, void *ALayer0, void *ALayer1, void *ALayer2,
                                          void *ALayer3, TZRMemWriteCallback ACallback) {
  return Guard("decomposeToLayers", [&]() -> int32_t {
    if (ACallback == nullptr) Fail(ZRLIB_E_ARGUMENT, "no callback");
    size_t size;
    const uint8_t *data = BufferBytes(AFrame, size);
    auto h = ParseHeader(data, size, true);
    if (!h) Fail(ZRLIB_E_FORMAT, "not a frame");
    void *contexts[MaxLayers] = {ALayer0, ALayer1, ALayer2, ALayer3};
    // Build every block before handing out any, so a failure writes nothing.
    std::vector<std::pair<int, std::vector<uint8_t>>> blocks;
    for (int i = h->FirstLayer; i < h->FirstLayer + h->LayersPresent; ++i) {
      FrameHeader layer = *h;
      layer.FirstLayer = uint8_t(i);
      layer.LayersPresent = 1;
      // Sizes of layers outside the block must be zero, or ParseHeader would reject the block when
      // it is read back.
      for (int j = 0; j < MaxLayers; ++j) layer.LayerSizes[j] = j == i ? h->LayerSizes[i] : 0;
      blocks.emplace_back(i, BuildFrame(layer, data + HeaderSize + h->LayerOffset(i), h->LayerSizes[i]));
    }
    for (auto &[index, bytes] : blocks)
      if (contexts[index] != nullptr) Emit(contexts[index], ACallback, bytes);
    // Counts the blocks built, including those skipped because their context was null.
    return int32_t(blocks.size());
  });
}

} // extern "C"
