/*
 * Decodes BMP, DDS, PNG and JPEG images from memory into rows of 32-bit ARGB pixels, top row
 * first, and writes such pixels out as PNG. DecodeImage picks the decoder by the leading bytes,
 * and each decoder checks the sizes, fills in the type, dimensions and source format, and stops
 * there when only the header is wanted. BMP and DDS are read by hand, with masks widened through
 * TChannel; PNG and JPEG go through libpng and libjpeg. Format describes the file, not the pixels,
 * which come out as ARGB whatever it says.
 */
#include "platform/wic/WICImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace WIC {

namespace {

// Reported for bitmaps of 8 bits or fewer; their pixels are still looked up in the palette and
// returned as ARGB.
constexpr D3DFORMAT kFmtP8 = 41;

// Reads little-endian byte by byte, so p needs no alignment: 78 56 34 12 gives 0x12345678. The
// caller must have checked that the bytes are there.
uint32_t U32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Takes 64-bit sides so that a caller's value is not cut before the test. The decoders call it
// before they multiply the sides into a pixel count.
bool SizeOk(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide; }

// A channel described by a bit mask, widened to 8 bits.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  uint32_t Max = 0;
  explicit TChannel(uint32_t m = 0) : Mask(m) {
    // An empty mask has no lowest bit to find, so the loop below would never stop properly. Mask 0
    // then makes Get return its default.
    if (!m) return;
    while (!((m >> Shift) & 1)) ++Shift;
    Max = m >> Shift;
  }
  uint32_t Get(uint32_t px, uint32_t dflt) const {
    if (!Mask) return dflt;
    uint32_t v = (px & Mask) >> Shift;
    // Scales with rounding so that the largest value becomes 255. With a 5-bit mask Max is 31: 31
    // gives 7920 / 31 = 255 and 16 gives 4095 / 31 = 132.
    return (v * 255 + Max / 2) / Max;
  }
};

// A missing alpha mask means opaque, a missing colour mask means 0 for that colour.
uint32_t FromMasks(uint32_t px, const TChannel &r, const TChannel &g, const TChannel &b, const TChannel &a) {
  return a.Get(px, 255) << 24 | r.Get(px, 0) << 16 | g.Get(px, 0) << 8 | b.Get(px, 0);
}

// ---- BMP

HRESULT DecodeBmp(const uint8_t *d, size_t n, bool headerOnly, TImage &img) {
  // Covers the file header and the smallest info header accepted, so the fixed fields up to byte
  // 54 can be read without further checks.
  if (n < 14 + 40 || d[0] != 'B' || d[1] != 'M') return D3DXERR_INVALIDDATA;
  uint32_t offBits = U32(d + 10), hdr = U32(d + 14);
  if (hdr < 40 || hdr > n - 14) return D3DXERR_INVALIDDATA;
  int32_t w = int32_t(U32(d + 18)), h = int32_t(U32(d + 22));
  uint16_t bpp = U16(d + 28);
  uint32_t comp = U32(d + 30), clrUsed = U32(d + 46);
  bool topDown = h < 0;
  // Negated in 64 bits, because the lowest 32-bit value has no positive counterpart.
  int64_t ah = topDown ? -int64_t(h) : h;
  if (w <= 0 || !SizeOk(uint64_t(w), uint64_t(ah))) return D3DXERR_INVALIDDATA;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return D3DXERR_INVALIDDATA;
  bool bitfields = comp == 3 || comp == 6;
  if (comp != 0 && !bitfields) return D3DXERR_INVALIDDATA; // compressed bitmaps are not read
  if (bitfields && bpp != 16 && bpp != 32) return D3DXERR_INVALIDDATA;
  uint32_t rm = 0, gm = 0, bm = 0, am = 0;
  size_t after = 14 + size_t(hdr);
  if (bitfields) {
    // Masks follow a plain info header, or sit inside the larger headers at the same place.
    size_t need = comp == 6 ? 16 : 12;
    if (14 + 40 + need > n) return D3DXERR_INVALIDDATA;
    rm = U32(d + 54);
    gm = U32(d + 58);
    bm = U32(d + 62);
    if (comp == 6 || hdr >= 56) am = U32(d + 66);
    // Only the 40-byte header has its masks after it; in a larger one they are already counted in
    // hdr. The palette position is derived from this offset.
    if (hdr == 40) after += need;
  } else if (bpp == 16) {
    rm = 0x7C00;
    gm = 0x03E0;
    bm = 0x001F;
  } else if (bpp >= 24) {
    rm = 0xFF0000;
    gm = 0x00FF00;
    bm = 0x0000FF;
  }
  img.FileType = D3DXIFF_BMP;
  img.Width = UINT(w);
  img.Height = UINT(ah);
  img.Format = bpp <= 8 ? kFmtP8
               : bpp == 16 ? (gm == 0x07E0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5)
               : bpp == 24 ? D3DFMT_R8G8B8
               : am ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  uint32_t palette[256];
  uint32_t palCount = 0;
  if (bpp <= 8) {
    palCount = clrUsed ? clrUsed : (1u << bpp);
    if (palCount > 256) return D3DXERR_INVALIDDATA;
    if (after + size_t(palCount) * 4 > n) return D3DXERR_INVALIDDATA;
    // The fourth byte of an entry is dropped and replaced by full alpha.
    for (uint32_t i = 0; i < palCount; ++i) palette[i] = 0xFF000000u | (U32(d + after + i * 4) & 0xFFFFFF);
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, so (120 + 31) / 32
  // * 4 = 16 bytes.
  uint64_t stride = (uint64_t(w) * bpp + 31) / 32 * 4;
  // offBits is tested first so that n - offBits cannot wrap. This check covers every row read
  // below, and it also runs for a header-only call.
  if (offBits > n || stride * uint64_t(ah) > n - offBits) return D3DXERR_INVALIDDATA;
  if (headerOnly) return D3D_OK;
  TChannel R(rm), G(gm), B(bm), A(am);
  img.Pixels.resize(size_t(w) * size_t(ah));
  for (int64_t y = 0; y < ah; ++y) {
    // Files with a positive height store the bottom row first, so output row 0 comes from file row
    // ah - 1.
    const uint8_t *row = d + offBits + stride * uint64_t(topDown ? y : ah - 1 - y);
    uint32_t *out = &img.Pixels[size_t(y) * size_t(w)];
    for (int32_t x = 0; x < w; ++x) {
      uint32_t c;
      switch (bpp) {
      case 1:
      case 4:
      case 8: {
        uint32_t bit = uint32_t(x) * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12: byte 1,
        // shifted by 8 - 4 - 4 = 0, which is its low half.
        uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // The palette may be shorter than the index range, and its unused entries are not
        // initialised; such an index gives opaque black.
        c = idx < palCount ? palette[idx] : 0xFF000000u;
        break;
      }
      case 16: c = FromMasks(U16(row + x * 2), R, G, B, A); break;
      case 24: c = 0xFF000000u | uint32_t(row[x * 3 + 2]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3]; break;
      default: c = FromMasks(U32(row + x * 4), R, G, B, A); break;
      }
      out[x] = c;
    }
  }
  return D3D_OK;
}

// ---- DDS

void DecodeDxtColors(const uint8_t *b, uint32_t pal[4], bool dxt1) {
  uint16_t c0 = U16(b), c1 = U16(b + 2);
  auto expand = [](uint16_t c) {
    uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, bl = c & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((bl << 3) | (bl >> 2));
  };
  pal[0] = expand(c0);
  pal[1] = expand(c1);
  auto mix = [&](uint32_t a, uint32_t b2, int wa, int wb, int div) {
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8)
      out |= ((((a >> sh) & 0xFF) * wa + ((b2 >> sh) & 0xFF) * wb) / div) << sh;
    return out;
  };
  // The order of the two raw values selects the mode, but only for DXT1: the first larger gives
  // two blends at thirds, otherwise one midpoint and a transparent entry. With 255 and 0 in a
  // channel, the thirds are 170 and 85.
  if (!dxt1 || c0 > c1) {
    pal[2] = mix(pal[0], pal[1], 2, 1, 3);
    pal[3] = mix(pal[0], pal[1], 1, 2, 3);
  } else {
    pal[2] = mix(pal[0], pal[1], 1, 1, 2);
    pal[3] = 0; // transparent black
  }
}

// Walks the blocks row by row and writes their 16 texels into a w by h image. The caller must have
// checked that d holds all blocks, including the partly used ones at the right and bottom edges.
void DecodeDxt(const uint8_t *d, UINT w, UINT h, D3DFORMAT f, std::vector<uint32_t> &out) {
  size_t bw = (w + 3) / 4, bh = (h + 3) / 4, bs = f == D3DFMT_DXT1 ? 8 : 16;
  out.assign(size_t(w) * h, 0);
  for (size_t by = 0; by < bh; ++by)
    for (size_t bx = 0; bx < bw; ++bx) {
      const uint8_t *blk = d + (by * bw + bx) * bs;
      const uint8_t *col = f == D3DFMT_DXT1 ? blk : blk + 8;
      uint32_t pal[4];
      DecodeDxtColors(col, pal, f == D3DFMT_DXT1);
      uint32_t idx = U32(col + 4);
      uint8_t alpha[16];
      if (f == D3DFMT_DXT3) {
        // Four bits per texel, low half of each byte first; times 17 maps 0..15 onto 0..255
        // exactly.
        for (int i = 0; i < 16; ++i) alpha[i] = uint8_t(((blk[i / 2] >> (4 * (i & 1))) & 15) * 17);
      } else if (f == D3DFMT_DXT5) {
        uint8_t a0 = blk[0], a1 = blk[1], ap[8];
        ap[0] = a0;
        ap[1] = a1;
        // Here too the order selects the mode: six blends between the ends, or four blends plus
        // fixed 0 and 255. With a0 = 255 and a1 = 0, ap[2] is 6 * 255 / 7 = 218.
        if (a0 > a1) {
          for (int i = 1; i < 7; ++i) ap[i + 1] = uint8_t(((7 - i) * a0 + i * a1) / 7);
        } else {
          for (int i = 1; i < 5; ++i) ap[i + 1] = uint8_t(((5 - i) * a0 + i * a1) / 5);
          ap[6] = 0;
          ap[7] = 255;
        }
        // The 16 three-bit indices fill 48 bits and cross byte borders, so the six bytes are
        // joined into one number first.
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= uint64_t(blk[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i) alpha[i] = ap[(bits >> (3 * i)) & 7];
      }
      for (int i = 0; i < 16; ++i) {
        size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Blocks always hold 4 by 4 texels; for a width of 5 the second block has three columns
        // outside the image.
        if (x >= w || y >= h) continue;
        uint32_t c = pal[(idx >> (2 * i)) & 3];
        if (f != D3DFMT_DXT1) c = (c & 0xFFFFFF) | uint32_t(alpha[i]) << 24;
        out[y * w + x] = c;
      }
    }
}

HRESULT DecodeDds(const uint8_t *d, size_t n, bool headerOnly, TImage &img) {
  if (n < 128 || std::memcmp(d, "DDS ", 4) != 0 || U32(d + 4) != 124 || U32(d + 76) != 32) return D3DXERR_INVALIDDATA;
  UINT h = U32(d + 12), w = U32(d + 16), mips = U32(d + 28);
  uint32_t pfFlags = U32(d + 80), fourCC = U32(d + 84), bits = U32(d + 88);
  uint32_t rm = U32(d + 92), gm = U32(d + 96), bm = U32(d + 100), am = U32(d + 104), caps2 = U32(d + 112);
  if (!SizeOk(w, h)) return D3DXERR_INVALIDDATA;
  if (caps2 & (0x200 | 0x200000)) return D3DXERR_INVALIDDATA; // cube maps and volumes are not read
  UINT full = 1;
  // Counts the levels down to a side of 1 from the larger side: 256 by 64 gives 9. The file's own
  // count is capped at this. Only the top level is decoded.
  for (UINT m = w > h ? w : h; m > 1; m /= 2) ++full;
  img.FileType = D3DXIFF_DDS;
  img.Width = w;
  img.Height = h;
  img.MipLevels = mips == 0 ? 1 : (mips > full ? full : mips);
  const uint8_t *data = d + 128;
  size_t avail = n - 128;
  if (pfFlags & 0x4) { // four-character code
    if (fourCC != D3DFMT_DXT1 && fourCC != D3DFMT_DXT2 && fourCC != D3DFMT_DXT3 && fourCC != D3DFMT_DXT4 &&
        fourCC != D3DFMT_DXT5)
      return D3DXERR_INVALIDDATA;
    // Premultiplied variants decode like their plain forms.
    D3DFORMAT f = fourCC == D3DFMT_DXT2 ? D3DFMT_DXT3 : fourCC == D3DFMT_DXT4 ? D3DFMT_DXT5 : fourCC;
    img.Format = fourCC;
    size_t need = size_t((w + 3) / 4) * ((h + 3) / 4) * (f == D3DFMT_DXT1 ? 8 : 16);
    if (need > avail) return D3DXERR_INVALIDDATA;
    if (!headerOnly) DecodeDxt(data, w, h, f, img.Pixels);
    return D3D_OK;
  }
  bool rgb = pfFlags & 0x40, lum = pfFlags & 0x20000, alphaOnly = pfFlags & 0x2;
  if (!(rgb || lum || alphaOnly) || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return D3DXERR_INVALIDDATA;
  // The alpha mask counts only when the flags announce alpha; otherwise the pixels come out
  // opaque.
  if (!(pfFlags & 0x1) && !alphaOnly) am = 0;
  if (alphaOnly && !rgb && !lum) {
    if (!am) am = (bits == 8) ? 0xFF : 0;
    img.Format = D3DFMT_A8;
  } else if (lum) {
    img.Format = bits == 8 ? D3DFMT_L8 : D3DFMT_A8L8;
  } else if (bits == 32) {
    img.Format = am ? (rm == 0xFF0000 ? D3DFMT_A8R8G8B8 : D3DFMT_A8B8G8R8) : (rm == 0xFF0000 ? D3DFMT_X8R8G8B8 : D3DFMT_X8B8G8R8);
  } else if (bits == 24) {
    img.Format = D3DFMT_R8G8B8;
  } else if (bits == 16) {
    img.Format = am == 0xF000 ? D3DFMT_A4R4G4B4 : am == 0x8000 ? D3DFMT_A1R5G5B5 : gm == 0x07E0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
  } else {
    return D3DXERR_INVALIDDATA;
  }
  size_t bpp = bits / 8;
  // Rows are read as packed one after another, without padding, both here and in the loop below.
  if (size_t(w) * h * bpp > avail) return D3DXERR_INVALIDDATA;
  if (headerOnly) return D3D_OK;
  TChannel R(rm), G(gm), B(bm), A(am);
  img.Pixels.resize(size_t(w) * h);
  for (size_t i = 0; i < img.Pixels.size(); ++i) {
    const uint8_t *p = data + i * bpp;
    uint32_t px = bpp == 1 ? p[0] : bpp == 2 ? U16(p) : bpp == 3 ? (uint32_t(p[0]) | p[1] << 8 | p[2] << 16) : U32(p);
    if (lum) {
      uint32_t l = R.Get(px, 0);
      // Luminance comes through the red mask, and the multiplication copies it into all three
      // colours: 0x80 becomes 0x808080.
      img.Pixels[i] = A.Get(px, 255) << 24 | l * 0x010101u;
    } else if (alphaOnly && !rgb) {
      img.Pixels[i] = A.Get(px, 255) << 24;
    } else {
      img.Pixels[i] = FromMasks(px, R, G, B, A);
    }
  }
  return D3D_OK;
}

// ---- PNG

HRESULT DecodePng(const uint8_t *d, size_t n, bool headerOnly, TImage &img) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, d, n)) return D3DXERR_INVALIDDATA;
  if (!SizeOk(pi.width, pi.height)) {
    png_image_free(&pi);
    return D3DXERR_INVALIDDATA;
  }
  img.FileType = D3DXIFF_PNG;
  img.Width = pi.width;
  img.Height = pi.height;
  // Must be read before pi.format is overwritten with the wanted output layout, since it still
  // describes the file here.
  img.Format = (pi.format & PNG_FORMAT_FLAG_ALPHA) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  if (headerOnly) {
    png_image_free(&pi);
    return D3D_OK;
  }
  // Bytes in the order B, G, R, A read as a 0xAARRGGBB word on a little-endian machine, which is
  // the layout of Pixels.
  pi.format = PNG_FORMAT_BGRA;
  try {
    img.Pixels.assign(size_t(pi.width) * pi.height, 0);
  } catch (...) {
    png_image_free(&pi); // the reader lets go of what it holds when the pixels cannot be had
    throw;
  }
  if (!png_image_finish_read(&pi, nullptr, img.Pixels.data(), int(pi.width * 4), nullptr)) {
    png_image_free(&pi);
    img.Pixels.clear();
    return D3DXERR_INVALIDDATA;
  }
  return D3D_OK;
}

// ---- JPEG

struct TJpegError {
  jpeg_error_mgr Mgr;
  jmp_buf Jump;
};

// libjpeg requires that error_exit does not return, so it jumps back to the setjmp in DecodeJpeg,
// which cleans up and reports invalid data.
void JpegErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<TJpegError *>(c->err)->Jump, 1); }
void JpegSilent(j_common_ptr) {}

HRESULT DecodeJpeg(const uint8_t *d, size_t n, bool headerOnly, TImage &img) {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.Mgr);
  err.Mgr.error_exit = JpegErrorExit;
  err.Mgr.output_message = JpegSilent;
  // Nothing with a destructor lives between setjmp and a longjmp back here.
  std::vector<uint32_t> *pixels = &img.Pixels;
  // Armed before the first call that can fail, and after cinfo.err is set, since the library
  // reports errors through it.
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    pixels->clear();
    return D3DXERR_INVALIDDATA;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(n));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !SizeOk(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return D3DXERR_INVALIDDATA;
  }
  img.FileType = D3DXIFF_JPG;
  img.Width = cinfo.image_width;
  img.Height = cinfo.image_height;
  img.Format = D3DFMT_X8R8G8B8;
  if (headerOnly) {
    jpeg_destroy_decompress(&cinfo);
    return D3D_OK;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  // The library writes output_width * output_components bytes per row, so these values must match
  // the buffer allocated below.
  if (cinfo.output_width != img.Width || cinfo.output_height != img.Height || cinfo.output_components != 4) {
    jpeg_destroy_decompress(&cinfo);
    return D3DXERR_INVALIDDATA;
  }
  // Only the allocation runs inside this block: no jump of the library's error handler crosses it.
  try {
    pixels->assign(size_t(img.Width) * img.Height, 0);
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // output_scanline moves on with each row read, so it serves both as loop counter and as the
    // target row.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels->data() + size_t(cinfo.output_scanline) * img.Width);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  for (auto &p : *pixels) p |= 0xFF000000u;
  return D3D_OK;
}

} // namespace

// Clears AOut first, so nothing of an earlier image remains. A decoder may fail after filling in
// some fields, so use AOut only after D3D_OK.
HRESULT DecodeImage(const uint8_t *AData, size_t ASize, bool AHeaderOnly, TImage &AOut) {
  AOut = TImage();
  if (!AData || ASize < 4) return D3DXERR_INVALIDDATA;
  if (AData[0] == 'B' && AData[1] == 'M') return DecodeBmp(AData, ASize, AHeaderOnly, AOut);
  if (std::memcmp(AData, "DDS ", 4) == 0) return DecodeDds(AData, ASize, AHeaderOnly, AOut);
  if (ASize >= 8 && std::memcmp(AData, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(AData, ASize, AHeaderOnly, AOut);
  if (AData[0] == 0xFF && AData[1] == 0xD8) return DecodeJpeg(AData, ASize, AHeaderOnly, AOut);
  return D3DXERR_INVALIDDATA;
}

// AArgb must hold AWidth * AHeight packed pixels. Without AAlpha the alpha bytes are dropped and a
// three-channel file is written; false means that libpng could not write it.
bool WritePngFile(const std::string &APath, const uint32_t *AArgb, UINT AWidth, UINT AHeight, bool AAlpha) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  pi.width = AWidth;
  pi.height = AHeight;
  if (AAlpha) {
    pi.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&pi, APath.c_str(), 0, AArgb, int(AWidth * 4), nullptr) != 0;
  }
  std::vector<uint8_t> bgr(size_t(AWidth) * AHeight * 3);
  for (size_t i = 0; i < size_t(AWidth) * AHeight; ++i) {
    bgr[i * 3] = uint8_t(AArgb[i]);
    bgr[i * 3 + 1] = uint8_t(AArgb[i] >> 8);
    bgr[i * 3 + 2] = uint8_t(AArgb[i] >> 16);
  }
  pi.format = PNG_FORMAT_BGR;
  return png_image_write_to_file(&pi, APath.c_str(), 0, bgr.data(), int(AWidth * 3), nullptr) != 0;
}

} // namespace WIC
