// Small helpers of the text suites: 32-bit memory DCs, pixel access and golden pictures.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/Gdi.h"

namespace texttest {

// A memory DC holding a top-down 32-bit DIB filled with one BGRA value.
struct TSurface {
  HDC DC = nullptr;
  HBITMAP Bitmap = nullptr;
  uint8_t *Bits = nullptr;
  int Width = 0, Height = 0;

  TSurface(int AWidth, int AHeight, uint32_t AFill = 0, bool ABottomUp = false)
      : Width(AWidth), Height(AHeight) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = AWidth;
    bi.bmiHeader.biHeight = ABottomUp ? AHeight : -AHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    Bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    Bits = static_cast<uint8_t *>(bits);
    DC = CreateCompatibleDC(nullptr);
    SelectObject(DC, Bitmap);
    for (int y = 0; y < AHeight; ++y)
      for (int x = 0; x < AWidth; ++x)
        Set(x, y, AFill);
  }
  ~TSurface() {
    DeleteDC(DC);
    DeleteObject(Bitmap);
  }
  TSurface(const TSurface &) = delete;
  TSurface &operator=(const TSurface &) = delete;

  // Pixel (x, y) as 0xAARRGGBB (the BGRA bytes read little-endian), through the DC's view.
  uint32_t At(int x, int y) const {
    const uint8_t *p = DC->Row(y) + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  void Set(int x, int y, uint32_t v) {
    uint8_t *p = DC->Row(y) + x * 4;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
  }
  // The box of pixels that differ from AEmpty (RGB only); empty RECT when none.
  RECT InkBox(uint32_t AEmpty) const {
    RECT r{Width, Height, 0, 0};
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x)
        if ((At(x, y) & 0xFFFFFF) != (AEmpty & 0xFFFFFF)) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r.right == 0 ? RECT{} : r;
  }
  // RGB rows, top first (for goldens).
  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> out;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        uint32_t v = At(x, y);
        out.push_back(uint8_t(v >> 16));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
      }
    return out;
  }
};

// Compares RGB pixels with a binary PPM golden of the suite; KORVANE_UPDATE_GOLDEN=1 writes it instead.
inline void ExpectGolden(const TSurface &ASurface, const std::string &AName) {
  std::string path = std::string(KORVANE_TEXT_GOLDEN_DIR) + "/" + AName + ".ppm";
  std::vector<uint8_t> rgb = ASurface.Rgb();
  if (const char *u = std::getenv("KORVANE_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << ASurface.Width << " " << ASurface.Height << "\n255\n";
    out.write(reinterpret_cast<const char *>(rgb.data()), std::streamsize(rgb.size()));
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden " << path;
  std::string magic;
  int w = 0, h = 0, maxv = 0;
  in >> magic >> w >> h >> maxv;
  in.get();
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(w, ASurface.Width);
  ASSERT_EQ(h, ASurface.Height);
  std::vector<uint8_t> want(size_t(w) * h * 3);
  in.read(reinterpret_cast<char *>(want.data()), std::streamsize(want.size()));
  size_t diffs = 0;
  for (size_t i = 0; i < want.size(); ++i)
    diffs += want[i] != rgb[i];
  EXPECT_EQ(diffs, 0u) << "pixels differ from golden " << path;
}

} // namespace texttest
