/*
 * Decodes one image of an icon file into 32-bit pixels, top row first with alpha in the high byte,
 * and blends it onto a bitmap. Loading checks the directory, chooses one entry and hands its bytes
 * to the PNG or the bitmap decoder. The members are replaced only after decoding has succeeded, so
 * an invalid file raises EInvalidGraphic and leaves the previous icon in place. The complete
 * source bytes are kept beside the pixels, so saving writes back every entry and not just the
 * decoded one.
 */
#include "platform/vcl/Icon.h"

#include <cstring>
#include <cstdlib>

#include "platform/wic/WICImage.h"

namespace {

const char *const kInvalidIcon = "Icon image is not valid";

// Puts the little-endian value together byte by byte, so p needs no alignment; the caller must
// have checked that the bytes exist.
uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

constexpr size_t kDirSize = 6, kEntrySize = 16, kInfoHeaderSize = 40;

struct TEntry {
  int32_t Width = 0, Height = 0, BitCount = 0;
  uint32_t Size = 0, Offset = 0;
};

struct TDecoded {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
};

// Bytes of one row of a bitmap of AWidth pixels at ABits per pixel, rounded up to whole 32-bit words.
uint64_t RowBytes(int32_t AWidth, int32_t ABits) { return (uint64_t(AWidth) * uint64_t(ABits) + 31) / 32 * 4; }

bool DecodePngEntry(const uint8_t *AData, size_t ASize, TDecoded &AOut) {
  WIC::TImage image;
  if (WIC::DecodeImage(AData, ASize, true, image) != D3D_OK || image.FileType != D3DXIFF_PNG) return false;
  // Tested between the two calls, so an oversized image is refused before the call whose pixels
  // are kept.
  if (image.Width > uint32_t(TIcon::MaxSide) || image.Height > uint32_t(TIcon::MaxSide)) return false;
  if (WIC::DecodeImage(AData, ASize, false, image) != D3D_OK) return false;
  AOut.Width = int32_t(image.Width);
  AOut.Height = int32_t(image.Height);
  AOut.Pixels = std::move(image.Pixels);
  return true;
}

// A device-independent bitmap entry: the info header, the palette for depths up to 8 bits, the colour rows
// and then the 1-bit transparency mask, both bottom-up; the header's height counts both.
bool DecodeDibEntry(const uint8_t *AData, size_t ASize, TDecoded &AOut) {
  // The fixed fields read below reach up to byte 36, so a whole header must be present first.
  if (ASize < kInfoHeaderSize) return false;
  const uint32_t headerSize = U32(AData);
  const int32_t width = int32_t(U32(AData + 4));
  const int32_t doubleHeight = int32_t(U32(AData + 8));
  const int32_t bits = U16(AData + 14);
  const uint32_t compression = U32(AData + 16);
  uint32_t colorsUsed = U32(AData + 32);
  if (headerSize < kInfoHeaderSize || headerSize > ASize || compression != 0) return false;
  if (width <= 0 || width > TIcon::MaxSide || doubleHeight <= 0 || doubleHeight % 2 != 0 ||
      doubleHeight / 2 > TIcon::MaxSide)
    return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const int32_t height = doubleHeight / 2;
  uint64_t at = headerSize;
  std::vector<uint32_t> palette;
  if (bits <= 8) {
    const uint32_t full = 1u << bits;
    if (colorsUsed == 0 || colorsUsed > full) colorsUsed = full;
    if (at + uint64_t(colorsUsed) * 4 > ASize) return false;
    // Sized for every index the depth can express, not just the colours stored: a 4-bit pixel with
    // index 15 in a 10-colour palette reads black instead of running past the end.
    palette.resize(full, 0);
    for (uint32_t i = 0; i < colorsUsed; ++i) palette[i] = U32(AData + at + i * 4) & 0x00FFFFFFu;
    at += uint64_t(colorsUsed) * 4;
  }
  // Rows are padded to 4 bytes: 17 pixels at 24 bits need 51 bytes and take 52.
  const uint64_t colorStride = RowBytes(width, bits), maskStride = RowBytes(width, 1);
  const uint64_t colorEnd = at + colorStride * uint64_t(height);
  if (colorEnd > ASize) return false;
  // A 32-bit image carries its own alpha; its mask may be left out.
  const bool hasMask = colorEnd + maskStride * uint64_t(height) <= ASize;
  if (!hasMask && bits != 32) return false;

  AOut.Width = width;
  AOut.Height = height;
  AOut.Pixels.assign(size_t(width) * size_t(height), 0);
  bool anyAlpha = false;
  for (int32_t y = 0; y < height; ++y) {
    // Turns the bottom-up rows over: y = 0 reads the last stored row.
    const uint8_t *row = AData + at + colorStride * uint64_t(height - 1 - y);
    uint32_t *out = AOut.Pixels.data() + size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t px;
      switch (bits) {
      case 32: px = U32(row + size_t(x) * 4); break;
      case 24: px = 0xFF000000u | uint32_t(row[x * 3]) | uint32_t(row[x * 3 + 1]) << 8 | uint32_t(row[x * 3 + 2]) << 16; break;
      default: {
        const int32_t perByte = 8 / bits;
        const uint8_t byte = row[x / perByte];
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 gives shift 4 (high half
        // of byte 1) and x = 3 gives shift 0 (low half).
        const int32_t shift = 8 - bits * (x % perByte + 1);
        px = 0xFF000000u | palette[(byte >> shift) & ((1u << bits) - 1)];
      }
      }
      if (bits == 32 && (px >> 24) != 0) anyAlpha = true;
      out[x] = px;
    }
  }
  // Without alpha of its own (all zero in a 32-bit image), a set mask bit makes a pixel transparent.
  if (bits == 32 && anyAlpha) return true;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *mask = hasMask ? AData + colorEnd + maskStride * uint64_t(height - 1 - y) : nullptr;
    uint32_t *out = AOut.Pixels.data() + size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) {
      const bool transparent = mask && ((mask[x / 8] >> (7 - x % 8)) & 1);
      // Every pixel ends up either 0 or fully opaque; a 32-bit image with neither alpha nor mask
      // becomes opaque throughout.
      out[x] = transparent ? 0 : (out[x] | 0xFF000000u);
    }
  }
  return true;
}

// The entry closest to 32 x 32, the deepest on a tie, the first of equals.
int BestEntry(const std::vector<TEntry> &AEntries) {
  int best = 0;
  for (int i = 1; i < int(AEntries.size()); ++i) {
    const TEntry &a = AEntries[size_t(i)], &b = AEntries[size_t(best)];
    const int da = std::abs(a.Width - 32) + std::abs(a.Height - 32);
    const int db = std::abs(b.Width - 32) + std::abs(b.Height - 32);
    // 48 x 48 and 16 x 16 both score 32, so the deeper of the two wins.
    if (da < db || (da == db && a.BitCount > b.BitCount)) best = i;
  }
  return best;
}

bool DecodeIcon(const uint8_t *AData, size_t ASize, TDecoded &AOut) {
  if (!AData || ASize < kDirSize || U16(AData) != 0 || U16(AData + 2) != 1) return false;
  const size_t count = U16(AData + 4);
  if (count == 0 || kDirSize + count * kEntrySize > ASize) return false;
  std::vector<TEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *e = AData + kDirSize + i * kEntrySize;
    TEntry &entry = entries[i];
    // A side of 256 does not fit in the byte and is stored as 0. These sizes serve only to choose
    // the entry; the final ones come from the image data.
    entry.Width = e[0] == 0 ? 256 : e[0];
    entry.Height = e[1] == 0 ? 256 : e[1];
    entry.BitCount = U16(e + 6);
    entry.Size = U32(e + 8);
    entry.Offset = U32(e + 12);
    // Added in 64 bits so that a huge offset cannot wrap round. One bad entry rejects the whole
    // file, even if it would not be chosen, and the minimum of 8 bytes covers the signature
    // comparison below.
    if (uint64_t(entry.Offset) + entry.Size > ASize || entry.Size < 8) return false;
  }
  const TEntry &e = entries[size_t(BestEntry(entries))];
  const uint8_t *image = AData + e.Offset;
  if (std::memcmp(image, "\x89PNG", 4) == 0) return DecodePngEntry(image, e.Size, AOut);
  return DecodeDibEntry(image, e.Size, AOut);
}

} // namespace

void TIcon::LoadFromStream(TStream &AStream) {
  const int64_t size = AStream.GetSize() - AStream.GetPosition();
  // Limits what is left of the stream to 64 MiB before memory is allocated for it. An empty rest
  // passes here and is refused by DecodeIcon.
  if (size < 0 || size > (int64_t(64) << 20)) throw EInvalidGraphic(kInvalidIcon);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0) AStream.ReadBuffer(bytes.data(), size);
  LoadFromBytes(bytes.data(), bytes.size());
}

void TIcon::LoadFromBytes(const uint8_t *AData, size_t ASize) {
  TDecoded decoded;
  if (!DecodeIcon(AData, ASize, decoded)) throw EInvalidGraphic(kInvalidIcon);
  FData.assign(AData, AData + ASize);
  FPixels = std::move(decoded.Pixels);
  FWidth = decoded.Width;
  FHeight = decoded.Height;
}

void TIcon::SaveToStream(TStream &AStream) const {
  if (!FData.empty()) AStream.WriteBuffer(FData.data(), int64_t(FData.size()));
}

void TIcon::Draw(TBitmap &ABitmap, int AX, int AY) const {
  // The rows are written as 32-bit pixels, so a bitmap of another format is left untouched.
  if (ABitmap.PixelFormat() != pf32bit && ABitmap.PixelFormat() != pfDevice) return;
  for (int y = 0; y < FHeight; ++y) {
    const int ty = AY + y;
    // Clipped row by row and pixel by pixel, so AX and AY may be negative or place the icon partly
    // outside.
    if (ty < 0 || ty >= ABitmap.Height()) continue;
    auto *row = static_cast<uint32_t *>(ABitmap.ScanLine(ty));
    for (int x = 0; x < FWidth; ++x) {
      const int tx = AX + x;
      if (tx < 0 || tx >= ABitmap.Width()) continue;
      const uint32_t s = FPixels[size_t(y) * size_t(FWidth) + size_t(x)], d = row[tx];
      const uint32_t a = s >> 24;
      uint32_t r = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        // Adding 127 rounds to the nearest value: source 201 over 100 at alpha 128 is 38428 / 255
        // = 150.7 and gives 151. The result never exceeds 255, so no channel spills into the next.
        const uint32_t c = (((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (255 - a) + 127) / 255;
        r |= c << shift;
      }
      // The bitmap keeps its own high byte; the icon's alpha only weights the colours.
      row[tx] = r | (d & 0xFF000000u);
    }
  }
}
