// D3DX (maths, picture files, saving, sprites, effects), the error-name table, and the DXVA2 and
// DirectDraw stand-ins.
#include <cstdio>
#include <cstddef>

#include <jpeglib.h>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/d3d9/D3DX9.h"
#include "platform/d3d9/DDraw.h"
#include "platform/d3d9/DXVA2.h"
#include "platform/d3d9/DxErr9.h"
#include "tests/d3d9/D3D9TestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace d3_dx_test {
using namespace d3d9test;

namespace {

// Encodes pixels given as 0xAARRGGBB. Without alpha the fourth byte is left out of the source
// altogether, so the file has only three channels and not an opaque fourth one.
std::vector<uint8_t> PngBytes(const std::vector<uint32_t> &px, UINT w, UINT h, bool alpha) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  // Clearing the alpha flag turns BGRA into BGR, which is why the loop below pushes three bytes
  // for a pixel instead of four.
  img.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGRA & ~PNG_FORMAT_FLAG_ALPHA;
  std::vector<uint8_t> src;
  for (uint32_t p : px) {
    src.push_back(uint8_t(p));
    src.push_back(uint8_t(p >> 8));
    src.push_back(uint8_t(p >> 16));
    if (alpha) src.push_back(uint8_t(p >> 24));
  }
  png_alloc_size_t size = 0;
  // With no buffer the call only works out the size needed. The second call fills the buffer and
  // stores the number of bytes really used, to which the vector is then cut.
  png_image_write_to_memory(&img, nullptr, &size, 0, src.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, src.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// Encodes a picture of a single colour, so one row buffer serves for every line.
std::vector<uint8_t> JpegBytes(UINT w, UINT h, uint8_t r, uint8_t g, uint8_t b) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler must be in place before jpeg_create_compress, which may already report
  // through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // The best quality keeps the decoded colour within a few steps of the one put in.
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(w * 3);
  for (UINT x = 0; x < w; ++x) {
    row[x * 3] = r;
    row[x * 3 + 1] = g;
    row[x * 3 + 2] = b;
  }
  // jpeg_write_scanlines moves next_scanline forward itself, which ends the loop after h rows.
  while (c.next_scanline < h) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  // Copied only after jpeg_finish_compress, which writes out the last data and sets the final
  // pointer and size.
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  // Destroying the compressor does not release the buffer that jpeg_mem_dest allocated; it belongs
  // to the caller.
  free(mem);
  return out;
}

// Stores x with its lowest byte first, as BMP and DDS want it: 54 becomes 36 00 00 00 in
// hexadecimal. It does not grow the vector, so at + 4 must lie within it.
void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// A bottom-up 24-bit BMP.
std::vector<uint8_t> Bmp24(const std::vector<uint32_t> &px, int w, int h) {
  // BMP rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes and a stride of 12, while
  // 4 pixels fill 12 exactly.
  int stride = (w * 3 + 3) & ~3;
  // 54 bytes of headers, 14 for the file and 40 for the picture. The zero fill also supplies the
  // row padding and every header field that is not set below.
  std::vector<uint8_t> b(54 + size_t(stride) * h, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(w));
  Put32(b, 22, uint32_t(h));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t p = px[size_t(y) * w + x];
      // The first picture row goes last: with h = 2, row 0 is stored as row 1 and row 1 as row 0.
      uint8_t *d = &b[54 + size_t(h - 1 - y) * stride + x * 3];
      d[0] = uint8_t(p);
      d[1] = uint8_t(p >> 8);
      d[2] = uint8_t(p >> 16);
    }
  return b;
}

std::vector<uint8_t> DdsHeader(UINT w, UINT h, uint32_t pfFlags, uint32_t fourCC, uint32_t bits, uint32_t rm,
                               uint32_t gm, uint32_t bm, uint32_t am) {
  // Four bytes of magic and a header of 124, the size stored at offset 4. Pixel data has to be
  // appended by the caller.
  std::vector<uint8_t> d(128, 0);
  std::memcpy(d.data(), "DDS ", 4);
  Put32(d, 4, 124);
  // The flags say that caps, height, width and pixel format are valid: 0x1 + 0x2 + 0x4 + 0x1000.
  // No mip count is declared.
  Put32(d, 8, 0x1007);
  // Height comes before width in this header.
  Put32(d, 12, h);
  Put32(d, 16, w);
  Put32(d, 76, 32);
  Put32(d, 80, pfFlags);
  Put32(d, 84, fourCC);
  Put32(d, 88, bits);
  Put32(d, 92, rm);
  Put32(d, 96, gm);
  Put32(d, 100, bm);
  Put32(d, 104, am);
  Put32(d, 108, 0x1000);
  return d;
}

// Reads one mip level through Pixels, so the texture must be lockable; a failed lock shows up as
// an empty vector.
std::vector<uint32_t> Level(IDirect3DTexture9 *t, UINT level) {
  ZRPtr<IDirect3DSurface9> s;
  t->GetSurfaceLevel(level, s.ReleaseAndGetAddressOf());
  return Pixels(s.Get());
}

} // namespace

TEST(D3DXMath, VectorsAndMatrices) {
  D3DXVECTOR2 v(3, 4), out;
  D3DXVec2Normalize(&out, &v);
  // The length of (3, 4) is 5, which gives 3 / 5 and 4 / 5.
  EXPECT_FLOAT_EQ(out.x, 0.6f);
  EXPECT_FLOAT_EQ(out.y, 0.8f);
  D3DXVECTOR2 zero(0, 0);
  D3DXVec2Normalize(&out, &zero);
  // A vector without length has no direction; it must come out as zero and not as the NaN of a
  // division by 0.
  EXPECT_EQ(out.x, 0.0f);

  D3DXVECTOR2 p0(0, 0), p1(1, 2), p2(2, 4), p3(3, 6);
  // The curve runs from the second point to the third, and the outer two only shape it. Weight 0
  // gives (1, 2), weight 1 gives (2, 4), and as all four points lie on a line, 0.5 gives the
  // middle, (1.5, 3).
  D3DXVec2CatmullRom(&out, &p0, &p1, &p2, &p3, 0);
  EXPECT_FLOAT_EQ(out.y, 2);
  D3DXVec2CatmullRom(&out, &p0, &p1, &p2, &p3, 1);
  EXPECT_FLOAT_EQ(out.x, 2);
  D3DXVec2CatmullRom(&out, &p0, &p1, &p2, &p3, 0.5f);
  EXPECT_FLOAT_EQ(out.x, 1.5f);
  EXPECT_FLOAT_EQ(out.y, 3);

  D3DVIEWPORT9 vp{0, 0, 100, 50, 0, 1};
  D3DXMATRIX id;
  D3DXMatrixIdentity(&id);
  D3DXVECTOR3 o(0, 0, 0.5f), r;
  D3DXVec3Project(&r, &o, &vp, &id, &id, &id);
  // The origin lands in the middle of the 100 x 50 viewport, and the depth range from 0 to 1
  // leaves z as it is.
  EXPECT_FLOAT_EQ(r.x, 50);
  EXPECT_FLOAT_EQ(r.y, 25);
  EXPECT_FLOAT_EQ(r.z, 0.5f);
  D3DXVECTOR3 corner(1, 1, 0);
  // Missing matrices count as the identity. Up is positive before the viewport and down after it,
  // so the corner (1, 1) ends at the right edge and at y = 0.
  D3DXVec3Project(&r, &corner, &vp, nullptr, nullptr, nullptr);
  EXPECT_FLOAT_EQ(r.x, 100);
  EXPECT_FLOAT_EQ(r.y, 0);
  // A perspective projection (w is the depth): every coordinate is divided by it before the viewport's.
  D3DXMATRIX persp;
  D3DXMatrixIdentity(&persp);
  persp._34 = 1;
  persp._44 = 0;
  // Here w becomes z = 2, so the point divides to (0.5, 0.5, 1). Then x = (0.5 + 1) * 50 = 75 and
  // y = (1 - 0.5) * 25 = 12.5.
  D3DXVECTOR3 far(1, 1, 2);
  D3DXVec3Project(&r, &far, &vp, &persp, nullptr, nullptr);
  EXPECT_FLOAT_EQ(r.x, 75);
  EXPECT_FLOAT_EQ(r.y, 12.5f);
  EXPECT_FLOAT_EQ(r.z, 1);

  D3DXMATRIX m;
  D3DXVECTOR2 scale(2, 3), centre(1, 1), move(10, 0);
  // Order matters: (1, 0) scales to (2, 0), a quarter turn about (1, 1) takes it to (2, 2), and
  // the move by (10, 0) gives (12, 2).
  D3DXMatrixTransformation2D(&m, nullptr, 0, &scale, &centre, float(M_PI / 2), &move);
  float x = 1 * m._11 + 0 * m._21 + m._41, y = 1 * m._12 + 0 * m._22 + m._42; // (1, 0): scaled (2, 0)
  EXPECT_NEAR(x, 12, 1e-5);
  EXPECT_NEAR(y, 2, 1e-5);

  // Uniform scaling about the origin, rotation about the centre (none: the origin), then the move: (3, 1)
  // scales to (6, 2); turned a quarter about (1, 1) it is (0, 6), about the origin (-2, 6).
  struct TAffine {
    const D3DXVECTOR2 *Centre;
    float Rotation;
    const D3DXVECTOR2 *Move;
    float X, Y;
  };
  const D3DXVECTOR2 affineCentre(1, 1), affineMove(10, 20);
  // The points after the move: (0, 6) + (10, 20) = (10, 26) with the centre, and (-2, 6) + (10,
  // 20) = (8, 26) without it. The last case has neither turn nor move and keeps the scaled (6, 2).
  const TAffine affines[] = {{&affineCentre, float(M_PI / 2), &affineMove, 10, 26},
                             {nullptr, float(M_PI / 2), &affineMove, 8, 26},
                             {&affineCentre, 0, nullptr, 6, 2}};
  for (const TAffine &a : affines) {
    // The function returns its output argument, as the D3DX matrix functions do, so that calls can
    // be nested.
    ASSERT_EQ(D3DXMatrixAffineTransformation2D(&m, 2, a.Centre, a.Rotation, a.Move), &m);
    EXPECT_NEAR(3 * m._11 + 1 * m._21 + m._41, a.X, 1e-5) << a.X << "," << a.Y;
    EXPECT_NEAR(3 * m._12 + 1 * m._22 + m._42, a.Y, 1e-5) << a.X << "," << a.Y;
  }
}

TEST(D3DXTexture, PicturesOfEveryKindLoad) {
  TDevice d;
  // A width of 3 makes the BMP rows need padding. All pixels are opaque, because none of these
  // files stores alpha and the texture is then filled with 0xFF.
  std::vector<uint32_t> pic = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    D3DXIMAGE_FILEFORMAT type;
    D3DFORMAT format;
    UINT w, h;
  } cases[] = {
      {"png", PngBytes(pic, 3, 2, false), D3DXIFF_PNG, D3DFMT_X8R8G8B8, 3, 2},
      {"bmp", Bmp24(pic, 3, 2), D3DXIFF_BMP, D3DFMT_R8G8B8, 3, 2},
      {"jpeg", JpegBytes(8, 8, 200, 100, 50), D3DXIFF_JPG, D3DFMT_X8R8G8B8, 8, 8},
  };
  for (auto &c : cases) {
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(c.bytes.data(), UINT(c.bytes.size()), &info), D3D_OK) << c.name;
    EXPECT_EQ(info.ImageFileFormat, c.type) << c.name;
    // This is the format of the picture in the file; the texture below is A8R8G8B8 in all three
    // cases.
    EXPECT_EQ(info.Format, c.format) << c.name;
    EXPECT_EQ(info.Width, c.w) << c.name;
    ZRPtr<IDirect3DTexture9> t;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(d.Dev.Get(), c.bytes.data(), UINT(c.bytes.size()), D3DX_DEFAULT_NONPOW2,
                                                  D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                  D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                  t.ReleaseAndGetAddressOf()),
              D3D_OK)
        << c.name;
    auto px = Level(t.Get(), 0);
    if (c.type == D3DXIFF_JPG) {
      // JPEG loses a little, so the colours may be off by up to 3. In the 8-pixel rows, index 9 is
      // the second pixel of the second row.
      EXPECT_NEAR(int((px[9] >> 16) & 0xFF), 200, 3);
      EXPECT_NEAR(int(px[9] & 0xFF), 50, 3);
    } else {
      EXPECT_EQ(px, pic) << c.name;
    }
  }
}

// A 16-bit BMP of one pixel is 5-6-5 or 5-5-5 by its green mask: its masks given (5-6-5 or 5-5-5), or none
// (5-5-5 by default).
TEST(D3DXTexture, SixteenBitBitmapsTellTheirFormatByTheirGreenMask) {
  const struct {
    bool Masks;
    uint32_t Green;
    D3DFORMAT Format;
  } cases[] = {{true, 0x07E0, D3DFMT_R5G6B5}, {true, 0x03E0, D3DFMT_X1R5G5B5}, {false, 0, D3DFMT_X1R5G5B5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Green);
    // The three colour masks take 12 bytes after the headers and push the pixels from 54 to 66.
    const uint32_t offBits = c.Masks ? 66 : 54;
    // The single pixel has 2 bytes, and its row is padded to 4.
    std::vector<uint8_t> b(offBits + 4, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, offBits);
    Put32(b, 14, 40);
    Put32(b, 18, 1);
    Put32(b, 22, 1);
    b[26] = 1;
    b[28] = 16;
    if (c.Masks) {
      Put32(b, 30, 3); // bit fields
      // The masks follow as red, green, blue. Red moves down one bit when green has only five:
      // 0xF800 with 0x07E0, but 0x7C00 with 0x03E0.
      Put32(b, 54, c.Green == 0x07E0 ? 0xF800 : 0x7C00);
      Put32(b, 58, c.Green);
      Put32(b, 62, 0x001F);
    }
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(b.data(), UINT(b.size()), &info), D3D_OK);
    EXPECT_EQ(info.Format, c.Format);
  }
}

TEST(D3DXTexture, SizesLevelsFilterAndColourKey) {
  TDevice d;
  std::vector<uint32_t> pic(3 * 5, 0xFF102030);
  // One pixel in the colour that is passed below as the colour key, alpha included.
  pic[0] = 0xFFFF00FF;
  auto png = PngBytes(pic, 3, 5, true);
  ZRPtr<IDirect3DTexture9> t;
  D3DXIMAGE_INFO info{};
  // Default sizes round up to powers of two; default levels make the full chain.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(d.Dev.Get(), png.data(), UINT(png.size()), 0, D3DX_DEFAULT, 0, 0,
                                                D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT,
                                                0xFFFF00FF, &info, nullptr, t.ReleaseAndGetAddressOf()),
            D3D_OK);
  EXPECT_EQ(info.Width, 3u);
  EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
  D3DSURFACE_DESC desc;
  t->GetLevelDesc(0, &desc);
  // 3 rounds up to 4 and 5 to 8.
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(desc.Height, 8u);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  // The chain halves until both sides are 1: 4 x 8, 2 x 4, 1 x 2 and 1 x 1.
  EXPECT_EQ(t->GetLevelCount(), 4u);
  auto px = Level(t.Get(), 0);
  EXPECT_EQ(px[0], 0u);           // the colour key became transparent black
  EXPECT_EQ(px[1], 0xFF102030u);  // unscaled
  EXPECT_EQ(px[3], 0u);           // padding right of the picture
  EXPECT_EQ(px[5 * 4 + 1], 0u);   // and below it
  // The default filter resamples the picture onto the whole texture.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(d.Dev.Get(), png.data(), UINT(png.size()), 6, 10, 1, 0,
                                                D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                nullptr, nullptr, t.ReleaseAndGetAddressOf()),
            D3D_OK);
  px = Level(t.Get(), 0);
  // The last pixel of the 6 x 10 texture, which would be padding if the picture were not
  // stretched.
  EXPECT_EQ(px[9 * 6 + 5], 0xFF102030u);
  // With a colour key of 0 nothing is replaced, so the corner keeps its magenta; the unused top
  // byte of the format is masked off.
  EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF00FFu);
}

TEST(D3DXTexture, DdsFilesUncompressedAndBlockCompressed) {
  TDevice d;
  // 0x41 declares RGB masks together with a valid alpha mask.
  auto argb = DdsHeader(2, 2, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  for (uint32_t p : {0x80FF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x00FFFFFFu}) {
    // Grown first, because Put32 only writes into bytes that already exist.
    argb.resize(argb.size() + 4);
    Put32(argb, argb.size() - 4, p);
  }
  auto dxt1 = DdsHeader(4, 4, 0x4, D3DFMT_DXT1, 0, 0, 0, 0, 0);
  // One block: colour 0 pure red (0xF800), colour 1 pure blue (0x001F), all indices 0 except the last (1).
  std::vector<uint8_t> blk = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x40};
  // The last four bytes of the block hold two bits for each pixel, the first pixel in the lowest
  // bits. 0x40 puts 01 into the top pair of the last byte, so only pixel 15 takes colour 1.
  dxt1.insert(dxt1.end(), blk.begin(), blk.end());
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dxt1.data(), UINT(dxt1.size()), &info), D3D_OK);
  // The description names the file's own format, although the texture made from it below is
  // uncompressed.
  EXPECT_EQ(info.Format, D3DFMT_DXT1);
  EXPECT_EQ(info.Width, 4u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
  ZRPtr<IDirect3DTexture9> t;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(d.Dev.Get(), argb.data(), UINT(argb.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                nullptr, nullptr, t.ReleaseAndGetAddressOf()),
            D3D_OK);
  // Four pixels with four different alphas come back exactly, even the white one whose alpha is 0.
  EXPECT_EQ(Level(t.Get(), 0), (std::vector<uint32_t>{0x80FF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x00FFFFFFu}));
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(d.Dev.Get(), dxt1.data(), UINT(dxt1.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                nullptr, nullptr, t.ReleaseAndGetAddressOf()),
            D3D_OK);
  D3DSURFACE_DESC desc;
  t->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8); // block compression is not a device format
  auto px = Level(t.Get(), 0);
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[15], 0xFF0000FFu);
}

TEST(D3DXTexture, DamagedPicturesAreRejected) {
  TDevice d;
  std::vector<uint32_t> pic(16, 0xFF112233);
  // Rows of 12 bytes give a file of 54 + 48 = 102 bytes; the cut at 60 below leaves both headers
  // and just half a row.
  auto bmp = Bmp24(pic, 4, 4);
  auto png = PngBytes(pic, 4, 4, false);
  auto jpg = JpegBytes(16, 16, 1, 2, 3);
  auto dds = DdsHeader(64, 64, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000); // no pixel data
  auto dxt1 = DdsHeader(8, 8, 0x4, D3DFMT_DXT1, 0, 0, 0, 0, 0);
  dxt1.resize(dxt1.size() + 8); // one block of the four an 8 x 8 picture needs
  // Asking only for the picture's description finds the short block data too.
  D3DXIMAGE_INFO dxt1Info;
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dxt1.data(), UINT(dxt1.size()), &dxt1Info), D3DXERR_INVALIDDATA);
  auto bigBmp = bmp;
  Put32(bigBmp, 18, 100000); // wider than any texture
  // Pictures that are cut short, a declared size without the data, an absurd width and a kind of
  // picture that is not supported all have to give the same error.
  std::vector<std::vector<uint8_t>> bad = {
      std::vector<uint8_t>(bmp.begin(), bmp.begin() + 60), std::vector<uint8_t>(png.begin(), png.begin() + 40),
      std::vector<uint8_t>(jpg.begin(), jpg.begin() + 20), dds, dxt1, bigBmp, {'G', 'I', 'F', '8', '9', 'a'}};
  for (size_t i = 0; i < bad.size(); ++i) {
    D3DXIMAGE_INFO info;
    ZRPtr<IDirect3DTexture9> t;
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(d.Dev.Get(), bad[i].data(), UINT(bad[i].size()), 0, 0, 1, 0,
                                                     D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                     &info, nullptr, t.ReleaseAndGetAddressOf());
    EXPECT_EQ(hr, D3DXERR_INVALIDDATA) << "case " << i;
    // A failed load must not hand out a half-made texture.
    EXPECT_FALSE(t) << "case " << i;
  }
}

TEST(D3DXTexture, FilesLoadAndSaveAsPng) {
  TDevice d;
  // The process id keeps test processes that run at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("kv_d3dx_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<uint32_t> pic = {0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFFFFFFFF};
  auto in = (dir / "in.png").string(), out = (dir / "out.png").string();
  {
    auto bytes = PngBytes(pic, 2, 2, true);
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // it is loaded.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Each char is widened by itself, which is right only for ASCII paths.
  std::u16string win = std::u16string(in.begin(), in.end()), wout = std::u16string(out.begin(), out.end());
  ZRPtr<IDirect3DTexture9> t;
  ASSERT_EQ(D3DXCreateTextureFromFileExW(d.Dev.Get(), win.c_str(), 0, 0, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                         D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, t.ReleaseAndGetAddressOf()),
            D3D_OK);
  ASSERT_EQ(D3DXSaveTextureToFileW(wout.c_str(), D3DXIFF_PNG, t.Get(), nullptr), D3D_OK);
  std::vector<uint32_t> back;
  UINT w, h;
  ASSERT_TRUE(ReadPng(out, back, w, h));
  // The third pixel has alpha 0 and still keeps its blue, so colours are neither multiplied by
  // alpha nor dropped on the way.
  EXPECT_EQ(back, pic);
  // A texture without alpha is saved without it, every colour channel kept.
  ASSERT_EQ(D3DXCreateTextureFromFileExW(d.Dev.Get(), win.c_str(), 0, 0, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                         D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, t.ReleaseAndGetAddressOf()),
            D3D_OK);
  ASSERT_EQ(D3DXSaveTextureToFileW(wout.c_str(), D3DXIFF_PNG, t.Get(), nullptr), D3D_OK);
  ASSERT_TRUE(ReadPng(out, back, w, h));
  // ReadPng supplies 0xFF where the file has no alpha, and the formerly transparent pixel now
  // shows its blue.
  EXPECT_EQ(back, (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}));
  // Saving as BMP is declined with an error of its own instead of writing a PNG under the wrong
  // kind.
  EXPECT_EQ(D3DXSaveTextureToFileW(wout.c_str(), D3DXIFF_BMP, t.Get(), nullptr), D3DERR_NOTAVAILABLE);
  std::u16string missing = u"/nonexistent/kv/none.png";
  EXPECT_EQ(D3DXCreateTextureFromFileExW(d.Dev.Get(), missing.c_str(), 0, 0, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                         D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, t.ReleaseAndGetAddressOf()),
            D3DERR_NOTFOUND);
  std::filesystem::remove_all(dir);
}

TEST(D3DXMisc, EffectsFailCleanlyAndSpritesFollowTheDevice) {
  TDevice d;
  ZRPtr<ID3DXEffect> fx;
  // A deliberately invalid pointer, so that the check below proves the call overwrote it with
  // null. It must never be followed.
  ID3DXBuffer *errors = reinterpret_cast<ID3DXBuffer *>(uintptr_t(1));
  EXPECT_EQ(D3DXCreateEffectFromFileW(d.Dev.Get(), u"shader.fx", nullptr, nullptr, 0, nullptr,
                                      fx.ReleaseAndGetAddressOf(), &errors),
            D3DERR_NOTAVAILABLE);
  EXPECT_FALSE(fx);
  EXPECT_EQ(errors, nullptr);

  ZRPtr<ID3DXSprite> sprite;
  ASSERT_EQ(D3DXCreateSprite(d.Dev.Get(), sprite.ReleaseAndGetAddressOf()), D3D_OK);
  EXPECT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
  // Begin does not nest: a second one before End is refused, and the first stays open for End.
  EXPECT_EQ(sprite->Begin(0), D3DERR_INVALIDCALL);
  EXPECT_EQ(sprite->End(), D3D_OK);
  // The transform starts as the identity and stays what it was set to, across a lost device too.
  D3DXMATRIX m, id;
  D3DXMatrixIdentity(&id);
  EXPECT_EQ(sprite->GetTransform(&m), D3D_OK);
  // The matrices are compared byte for byte, so nothing may be recomputed or rounded in between.
  EXPECT_EQ(std::memcmp(&m, &id, sizeof m), 0);
  const D3DXVECTOR2 move(3, -4);
  D3DXMATRIX turn;
  D3DXMatrixAffineTransformation2D(&turn, 1, nullptr, 0.5f, &move);
  EXPECT_EQ(sprite->SetTransform(&turn), D3D_OK);
  EXPECT_EQ(sprite->SetTransform(nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(sprite->GetTransform(nullptr), D3DERR_INVALIDCALL);
  sprite->OnLostDevice();
  // Between OnLostDevice and OnResetDevice a sprite cannot begin, while its transform outlives
  // both.
  EXPECT_EQ(sprite->Begin(0), D3DERR_INVALIDCALL);
  sprite->OnResetDevice();
  EXPECT_EQ(sprite->Begin(0), D3D_OK);
  sprite->End();
  EXPECT_EQ(sprite->GetTransform(&m), D3D_OK);
  EXPECT_EQ(std::memcmp(&m, &turn, sizeof m), 0);
}

TEST(D3DXMisc, ErrorNames) {
  EXPECT_STREQ(DXGetErrorString9(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
  EXPECT_STREQ(DXGetErrorString9(D3DERR_DEVICELOST), "D3DERR_DEVICELOST");
  EXPECT_STREQ(DXGetErrorString9(D3DXERR_INVALIDDATA), "D3DXERR_INVALIDDATA");
  EXPECT_STREQ(DXGetErrorString9(S_OK), "S_OK");
  // A code that the table does not hold still gives a printable text, so callers need no null
  // check for it.
  EXPECT_STREQ(DXGetErrorString9(HRESULT(0x80001234)), "Unknown");
}

TEST(DXVA2Stand, NoServiceUnlessAFakeIsInstalled) {
  TDevice d;
  ZRPtr<IDirectXVideoProcessorService> svc;
  EXPECT_TRUE(FAILED(DXVA2CreateVideoService(d.Dev.Get(), IDirectXVideoProcessorService::IID,
                                             reinterpret_cast<void **>(svc.ReleaseAndGetAddressOf()))));
  auto fake = std::make_shared<SoftD3D9::TFakeVideoService>();
  SoftD3D9::TFakeVideoProcessorDevice dev;
  // Hue is left out on purpose; asking the processor for its range further down must fail.
  dev.Caps.ProcAmpControlCaps = DXVA2_ProcAmp_Brightness | DXVA2_ProcAmp_Contrast;
  // Index 1 answers for contrast, whose flag is bit 1; the same default is read back first through
  // the service and then through the processor.
  dev.ProcAmpRanges[1].DefaultValue = DXVA2FloatToFixed(1.0f);
  // The result that the filter range query further down has to pass on unchanged.
  dev.FilterResult = E_FAIL;
  fake->Devices = {dev};
  SoftD3D9::SetFakeVideoService(fake);
  ASSERT_EQ(DXVA2CreateVideoService(d.Dev.Get(), IDirectXVideoProcessorService::IID,
                                    reinterpret_cast<void **>(svc.ReleaseAndGetAddressOf())),
            S_OK);
  DXVA2_VideoDesc desc{};
  desc.Format = D3DFMT_YV12;
  UINT n = 0;
  GUID *guids = nullptr;
  ASSERT_EQ(svc->GetVideoProcessorDeviceGuids(&desc, &n, &guids), S_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(guids[0], DXVA2_VideoProcProgressiveDevice);
  D3DFORMAT *fmts = nullptr;
  ASSERT_EQ(svc->GetVideoProcessorRenderTargets(guids[0], &desc, &n, &fmts), S_OK);
  EXPECT_EQ(fmts[0], D3DFMT_X8R8G8B8);
  // Both arrays are handed over to the caller, who frees them. The list of device ids is still
  // needed for creating processors, so it is freed later.
  CoTaskMemFree(fmts);
  DXVA2_ValueRange range;
  EXPECT_EQ(svc->GetFilterPropertyRange(guids[0], &desc, D3DFMT_X8R8G8B8, DXVA2_NoiseFilterLumaLevel, &range), E_FAIL);
  // The service answers a device's ranges as the device does.
  ASSERT_EQ(svc->GetProcAmpRange(guids[0], &desc, D3DFMT_X8R8G8B8, DXVA2_ProcAmp_Contrast, &range), S_OK);
  EXPECT_EQ(DXVA2FixedToFloat(range.DefaultValue), 1.0f);
  EXPECT_EQ(svc->GetProcAmpRange(guids[0], nullptr, D3DFMT_X8R8G8B8, DXVA2_ProcAmp_Contrast, &range), E_INVALIDARG);
  ZRPtr<IDirectXVideoProcessor> proc;
  ASSERT_EQ(svc->CreateVideoProcessor(guids[0], &desc, D3DFMT_X8R8G8B8, 0, proc.ReleaseAndGetAddressOf()), S_OK);
  // A target format that the device did not offer is refused. Passing proc again also lets go of
  // the processor made just before, so the next line has to create it anew.
  EXPECT_EQ(svc->CreateVideoProcessor(guids[0], &desc, D3DFMT_R5G6B5, 0, proc.ReleaseAndGetAddressOf()), E_INVALIDARG);
  ASSERT_EQ(svc->CreateVideoProcessor(guids[0], &desc, D3DFMT_X8R8G8B8, 0, proc.ReleaseAndGetAddressOf()), S_OK);
  CoTaskMemFree(guids);
  ASSERT_EQ(proc->GetProcAmpRange(DXVA2_ProcAmp_Contrast, &range), S_OK);
  EXPECT_EQ(DXVA2FixedToFloat(range.DefaultValue), 1.0f);
  EXPECT_EQ(proc->GetProcAmpRange(DXVA2_ProcAmp_Hue, &range), E_INVALIDARG);

  // Without a handler the blit stretches the sample into the target.
  ZRPtr<IDirect3DSurface9> src, rt;
  d.Dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_YV12, D3DPOOL_DEFAULT, src.ReleaseAndGetAddressOf(), nullptr);
  d.Dev->ColorFill(src.Get(), nullptr, 0xFFFFFFFF);
  d.Dev->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, rt.ReleaseAndGetAddressOf(), nullptr);
  DXVA2_VideoProcessBltParams params{};
  DXVA2_VideoSample sample{};
  sample.SrcSurface = src.Get();
  sample.SrcRect = RECT{0, 0, 8, 8};
  sample.DstRect = RECT{0, 0, 16, 16};
  ASSERT_EQ(proc->VideoProcessBlt(rt.Get(), &params, &sample, 1, nullptr), S_OK);
  // White must survive the way from YV12 to RGB; the top byte of X8R8G8B8 carries no meaning and
  // is masked off.
  EXPECT_EQ(Pixels(rt.Get())[5] & 0xFFFFFF, 0xFFFFFFu);
  // Value is the whole part of the 16.16 number, so the handler succeeds only when it really
  // receives the alpha of 1.0 set below.
  fake->OnBlt = [](IDirect3DSurface9 *, const DXVA2_VideoProcessBltParams &p, const DXVA2_VideoSample &) {
    return p.Alpha.Value == 1 ? S_OK : E_INVALIDARG;
  };
  params.Alpha = DXVA2FloatToFixed(1.0f);
  EXPECT_EQ(proc->VideoProcessBlt(rt.Get(), &params, &sample, 1, nullptr), S_OK);
  // Blits are counted whether a handler is installed or not: one stretch and one handled call.
  EXPECT_EQ(fake->Blits, 2);
  // The fake applies to the whole process, so it is taken out again for the tests that follow.
  SoftD3D9::SetFakeVideoService(nullptr);
}

// A 16.16 value from any float: towards zero, the ends of the range for what lies beyond it, 0 for NaN.
TEST(DXVA2Stand, FixedValuesOfAnyFloat) {
  struct TCase {
    float Value;
    LONG Fixed;
  };
  // The scale is 65536: -1.5 gives -98304, which is -0x18000, and -0.75 / 65536 gives -0.75, cut
  // to 0 and not to -1. -32768 hits the lowest value exactly, while 40000 lies above the range and
  // is held at its end.
  const TCase cases[] = {{1.0f, 0x10000},
                         {-1.5f, -0x18000},
                         {0.25f / 65536, 0},
                         {-0.75f / 65536, 0},
                         {32767.0f, 0x7FFF0000},
                         {-32768.0f, INT32_MIN},
                         {40000.0f, INT32_MAX},
                         {-1e12f, INT32_MIN},
                         {std::numeric_limits<float>::infinity(), INT32_MAX},
                         {-std::numeric_limits<float>::infinity(), INT32_MIN},
                         {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Value);
    const DXVA2_Fixed32 f = DXVA2FloatToFixed(c.Value);
    EXPECT_EQ(f.ll, c.Fixed);
    // The expected value is worked out in double and then narrowed, because a float cannot hold
    // every 32-bit value; INT32_MAX comes back as 32768.
    EXPECT_EQ(DXVA2FixedToFloat(f), float(double(c.Fixed) / 65536));
  }
}

TEST(DirectDrawStand, AvailableVideoMemoryIsASetting) {
  // Total first, then free, in bytes; different numbers show that the two are not mixed up in the
  // answer.
  SoftD3D9::SetVideoMemory(256u << 20, 200u << 20);
  ZRPtr<IDirectDraw> dd;
  ASSERT_EQ(DirectDrawCreate(nullptr, dd.ReleaseAndGetAddressOf(), nullptr), DD_OK);
  auto dd7 = dd.As<IDirectDraw7>();
  ASSERT_TRUE(dd7);
  DDSCAPS2 caps;
  caps.dwCaps = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
  DWORD total = 0, free = 0;
  ASSERT_EQ(dd7->GetAvailableVidMem(&caps, &total, &free), DD_OK);
  EXPECT_EQ(total, 256u << 20);
  EXPECT_EQ(free, 200u << 20);
  SoftD3D9::SetVideoMemory(0, 0, false);
  // With the last argument false, creating DirectDraw itself fails, instead of giving an object
  // that reports no memory.
  EXPECT_NE(DirectDrawCreate(nullptr, dd.ReleaseAndGetAddressOf(), nullptr), DD_OK);
  // The setting is shared by the process, so DirectDraw is made available again for later tests.
  SoftD3D9::SetVideoMemory(512u << 20, 512u << 20);
}

// The fuzz seeds cover the variants the decoders know (palettes of 4 and 8 bits, bit fields, progressive
// JPEG, grey PNG, DXT5 with mip levels, luminance DDS): every one of them loads.
TEST(D3DXTexture, EverySeedPictureLoads) {
  TDevice d;
  int n = 0;
  // Each entry of the folder is read and decoded, so it may hold nothing but loadable pictures.
  for (const auto &e : std::filesystem::directory_iterator(KV_IMAGE_CORPUS_DIR)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    D3DXIMAGE_INFO info{};
    ZRPtr<IDirect3DTexture9> t;
    // EXPECT instead of ASSERT lets the loop go on and name every picture that fails. Zero levels
    // ask for the full mip chain.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(d.Dev.Get(), bytes.data(), UINT(bytes.size()), 0, 0, 0, 0,
                                                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                                  nullptr, t.ReleaseAndGetAddressOf()),
              D3D_OK)
        << e.path();
    EXPECT_GT(info.Width, 0u) << e.path();
    ++n;
  }
  // Without a lower limit an empty folder would pass, as the loop would then check nothing.
  EXPECT_GE(n, 10);
}

} // namespace d3_dx_test
