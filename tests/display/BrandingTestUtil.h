// Test support for branding files and pictures: the key folder of the test process (made by zrdtool and
// named by KORVANE_KEY_DIR before any key is read), encrypted branding files written by zrdtool from a JSON
// tree, and small picture files (BMP, JPEG, ICO, DDS) built from their formats' rules.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <nlohmann/json.hpp>

#include "DisplayTestUtil.h"
#include "platform/wic/WICImage.h"
#include "platform/text/Graphics.h"
#include "tests/ToolRun.h"
#include "tests/crypto/TestKeys.h"

namespace BrandingTest {

using Json = nlohmann::ordered_json;

// The key folder of this process: made once with "zrdtool keygen", and set as KORVANE_KEY_DIR before the
// process reads any key (the keys are read once per process).
inline const std::string &KeyDir() {
  static const std::string dir = [] {
    const std::string work = MakeTempFolder();
    const std::string keys = work + "/keys";
    tool_run::TRun r = tool_run::RunTool(ZRDTOOL_PATH, {"keygen", keys}, work);
    if (r.ExitCode != 0) throw std::runtime_error("zrdtool keygen: " + r.Err);
    setenv("KORVANE_KEY_DIR", keys.c_str(), 1);
    return keys;
  }();
  return dir;
}

inline std::string Hex(const std::vector<uint8_t> &ABytes) {
  static const char digits[] = "0123456789abcdef";
  std::string r;
  for (uint8_t b : ABytes) {
    r.push_back(digits[b >> 4]);
    r.push_back(digits[b & 15]);
  }
  return r;
}

inline Json Item(const std::string &AName, const std::string &AType, Json AValue) {
  return Json{{"name", AName}, {"type", AType}, {"value", std::move(AValue)}};
}

// One picture node of a branding tree.
inline Json Picture(const std::string &AName, const std::string &AExtension, const std::vector<uint8_t> &AData,
                    bool ACheckRes = false) {
  return Item("", "ZRData",
              Json::array({Item("CheckResOnReplace", "Boolean", ACheckRes), Item("Name", "String", AName),
                           Item("Extension", "Text", AExtension), Item("Data", "RawData", Hex(AData))}));
}

// Writes ATree with "zrdtool build --encrypted" under AKeyDir (the process's keys by default) into AFile.
inline void BuildBrandingFile(const Json &ATree, const std::string &AFile, const std::string &AKeyDir = KeyDir()) {
  const std::string work = MakeTempFolder();
  tool_run::WriteText(work + "/in.json", ATree.dump());
  tool_run::TRun r =
      tool_run::RunTool(ZRDTOOL_PATH, {"build", "--encrypted", "--key", AKeyDir, work + "/in.json", AFile}, work);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
}

// A new key folder apart from the process's.
inline std::string OtherKeyDir() {
  const std::string work = MakeTempFolder();
  tool_run::TRun r = tool_run::RunTool(ZRDTOOL_PATH, {"keygen", work + "/keys"}, work);
  if (r.ExitCode != 0) throw std::runtime_error("zrdtool keygen: " + r.Err);
  return work + "/keys";
}

// A baseline JPEG of AWidth x AHeight pixels of one colour (R, G, B), quality 95.
inline std::vector<uint8_t> MakeJpeg(int AWidth, int AHeight, uint8_t AR, uint8_t AG, uint8_t AB) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(AWidth);
  c.image_height = JDIMENSION(AHeight);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(AWidth) * 3);
  for (int x = 0; x < AWidth; ++x) {
    row[size_t(x) * 3] = AR;
    row[size_t(x) * 3 + 1] = AG;
    row[size_t(x) * 3 + 2] = AB;
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> r(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return r;
}

// A PNG file (with alpha) of the ARGB pixels, rows from the top.
inline std::vector<uint8_t> PngFileBytes(int AWidth, int AHeight, const std::vector<uint32_t> &APixels) {
  const std::string path = MakeTempFolder() + "/p.png";
  EXPECT_TRUE(WIC::WritePngFile(path, APixels.data(), UINT(AWidth), UINT(AHeight), true));
  const std::string bytes = tool_run::ReadText(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
inline std::vector<uint8_t> PngFileBytes(int AWidth, int AHeight, uint32_t AColor = 0xFF000000) {
  return PngFileBytes(AWidth, AHeight, std::vector<uint32_t>(size_t(AWidth) * size_t(AHeight), AColor));
}

inline void Put16(std::vector<uint8_t> &AOut, uint16_t AValue) {
  AOut.push_back(uint8_t(AValue));
  AOut.push_back(uint8_t(AValue >> 8));
}
inline void Put32(std::vector<uint8_t> &AOut, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) AOut.push_back(uint8_t(AValue >> (8 * i)));
}

// The 40-byte info header of an icon image (the height counts the colour rows and the mask).
inline std::vector<uint8_t> IconInfoHeader(int AWidth, int AHeight, int ABits, uint32_t AColorsUsed = 0) {
  std::vector<uint8_t> h;
  Put32(h, 40);
  Put32(h, uint32_t(AWidth));
  Put32(h, uint32_t(AHeight * 2));
  Put16(h, 1);
  Put16(h, uint16_t(ABits));
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, AColorsUsed);
  Put32(h, 0);
  return h;
}

struct TIconImage {
  int Width, Height, Bits;
  std::vector<uint8_t> Data; // the image as stored in the file (info header and rows, or a PNG file)
};

// An icon file of the images, in order.
inline std::vector<uint8_t> MakeIco(const std::vector<TIconImage> &AImages) {
  std::vector<uint8_t> f;
  Put16(f, 0);
  Put16(f, 1);
  Put16(f, uint16_t(AImages.size()));
  uint32_t offset = uint32_t(6 + 16 * AImages.size());
  for (const TIconImage &i : AImages) {
    f.push_back(uint8_t(i.Width == 256 ? 0 : i.Width));
    f.push_back(uint8_t(i.Height == 256 ? 0 : i.Height));
    f.push_back(0);
    f.push_back(0);
    Put16(f, 1);
    Put16(f, uint16_t(i.Bits));
    Put32(f, uint32_t(i.Data.size()));
    Put32(f, offset);
    offset += uint32_t(i.Data.size());
  }
  for (const TIconImage &i : AImages) f.insert(f.end(), i.Data.begin(), i.Data.end());
  return f;
}

// A 32-bit icon image whose pixels (ARGB, rows from the top) carry their own alpha, mask all clear.
inline TIconImage Icon32(int AWidth, int AHeight, const std::vector<uint32_t> &APixels) {
  TIconImage i{AWidth, AHeight, 32, IconInfoHeader(AWidth, AHeight, 32)};
  for (int y = AHeight - 1; y >= 0; --y)
    for (int x = 0; x < AWidth; ++x) Put32(i.Data, APixels[size_t(y * AWidth + x)]);
  const size_t maskRow = size_t((AWidth + 31) / 32 * 4);
  i.Data.insert(i.Data.end(), maskRow * size_t(AHeight), 0);
  return i;
}

// A DDS file header of AWidth x AHeight in A8R8G8B8 with its pixels (all AColor).
inline std::vector<uint8_t> MakeDds(int AWidth, int AHeight, uint32_t AColor) {
  std::vector<uint8_t> f = {'D', 'D', 'S', ' '};
  Put32(f, 124);
  Put32(f, 0x1 | 0x2 | 0x4 | 0x1000 | 0x8); // caps, height, width, pixel format, pitch
  Put32(f, uint32_t(AHeight));
  Put32(f, uint32_t(AWidth));
  Put32(f, uint32_t(AWidth * 4));
  Put32(f, 0);
  Put32(f, 1);
  for (int i = 0; i < 11; ++i) Put32(f, 0);
  Put32(f, 32);   // pixel format size
  Put32(f, 0x41); // RGB with alpha
  Put32(f, 0);
  Put32(f, 32);
  Put32(f, 0x00FF0000);
  Put32(f, 0x0000FF00);
  Put32(f, 0x000000FF);
  Put32(f, 0xFF000000);
  Put32(f, 0x1000); // texture
  for (int i = 0; i < 4; ++i) Put32(f, 0);
  for (int i = 0; i < AWidth * AHeight; ++i) Put32(f, AColor);
  return f;
}

// The first pixel (ARGB) of a 32-bit bitmap.
inline uint32_t FirstPixel(TBitmap &ABitmap) { return *static_cast<const uint32_t *>(ABitmap.ScanLine(0)); }

} // namespace BrandingTest
