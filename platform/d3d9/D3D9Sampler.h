// Texture sampling of the software device's stage 0: the texel a point sample takes, and the mean of four texels
// with 8-bit weights that a linear sample takes. One sample at a time (the rasteriser's general per-pixel path)
// and a run of samples at once (its span paths: a row's texture coordinates stepped along the row), to the same
// bytes: a span works the same double arithmetic on each coordinate, and where a sample's four texels lie inside
// the texture it fetches them without the address modes and blends them with integer arithmetic that gives the
// same sums; any other sample is taken one by one.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/d3d9/D3D9Raster.h"

namespace SoftD3D9 {

// Whether the processor runs AVX2 code (asked once).
bool CpuHasAvx2();

// The texel a coordinate in texels falls on. Far outside the texture (a large repeat count times a wide
// texture) the index would not fit an int; it is then moved by a multiple of both the wrap and the
// mirror period, keeping its sign, so every address mode still picks the same texel.
inline int TexelIndex(double f, int n) {
  constexpr double kLim = double(1 << 30);
  if (f > -kLim && f < kLim) return static_cast<int>(std::floor(f));
  double period = 2.0 * n;
  double shift = std::floor(kLim / 2 / period) * period;
  double r = std::floor(std::fmod(f, period));
  return static_cast<int>(f > 0 ? r + shift : r - shift);
}

inline int AddressCoord(int i, int n, DWORD mode) {
  // Inside the texture every mode addresses the texel itself.
  if (static_cast<unsigned>(i) < static_cast<unsigned>(n)) return i;
  switch (mode) {
  case D3DTADDRESS_CLAMP:
  case D3DTADDRESS_BORDER: return i < 0 ? 0 : (i >= n ? n - 1 : i);
  case D3DTADDRESS_MIRROR: {
    int p = 2 * n;
    int m = i % p;
    if (m < 0) m += p;
    return m < n ? m : p - 1 - m;
  }
  default: {
    int m = i % n;
    return m < 0 ? m + n : m;
  }
  }
}

// The values a row's coordinate takes as the rasteriser steps it along the row, one double addition a pixel:
// V, V + D, (V + D) + D, ... each sum rounded as the addition rounds it. Inside one binade of the value every
// such sum adds D rounded to that binade's spacing, the same amount each time (unless D falls exactly half way
// between two multiples of it, when the rounding follows the sum's last bit), so a run of sums within a binade
// is V plus a multiple of that amount, which is exact and needs no chain of additions; a sum that leaves the
// binade, a tie and a value of zero, below the normal range or not finite are added one by one. Either way
// every value is the one the additions give.
class TSteppedSum {
public:
  TSteppedSum(double AStart, double AStep) : FValue(AStart), FStep(AStep) {}
  // The next ACount values into AOut; Value() is then the one after them.
  void Next(int ACount, double *AOut);
  double Value() const { return FValue; }

private:
  // The next values as a run, at most AMax of them: value k is ABase + k * ADelta, exactly, for k below the
  // count answered; 0 when the next value has to be taken alone.
  int Run(int AMax, double &ABase, double &ADelta);
  // Starts a run of sums from FValue; false when the next sum has to be added on its own.
  bool StartRun();
  double FValue, FStep;
  // The sums the current run still holds, each adding FDelta exactly.
  int64_t FLeft = 0;
  double FDelta = 0;
  // Sums to add one by one before a run is tried again (after a value that could not start one).
  int32_t FSingles = 0;
};

// The bound texture with its address modes.
class TSampler {
public:
  TSampler(const TTextureView &ATexture, DWORD AAddressU, DWORD AAddressV)
      : T(ATexture), AddressU(AAddressU), AddressV(AAddressV) {}

  uint32_t Texel(int i, int j) const {
    i = AddressCoord(i, T.Width, AddressU);
    j = AddressCoord(j, T.Height, AddressV);
    return T.Texels[static_cast<size_t>(j) * T.PitchPixels + i] | T.OrMask;
  }

  // NaN samples texel 0; infinities and huge values stay on their side of the texture.
  static double Coord(double c) { return c == c ? std::clamp(c, -1e15, 1e15) : 0.0; }

  uint32_t Point(double u, double v) const {
    return Texel(TexelIndex(Coord(u) * T.Width, T.Width), TexelIndex(Coord(v) * T.Height, T.Height));
  }

  uint32_t Linear(double u, double v) const {
    u = Coord(u);
    v = Coord(v);
    // Texel centres sit at (i + 0.5) / W; weights are 8-bit.
    double fx = u * T.Width - 0.5, fy = v * T.Height - 0.5;
    double x0 = std::floor(fx), y0 = std::floor(fy);
    uint32_t wx = static_cast<uint32_t>((fx - x0) * 256 + 0.5), wy = static_cast<uint32_t>((fy - y0) * 256 + 0.5);
    int i = TexelIndex(fx, T.Width), j = TexelIndex(fy, T.Height);
    uint32_t c00 = Texel(i, j), c10 = Texel(i + 1, j), c01 = Texel(i, j + 1), c11 = Texel(i + 1, j + 1);
    uint32_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      uint32_t v8 = (((c00 >> sh) & 0xFF) * w00 + ((c10 >> sh) & 0xFF) * w10 + ((c01 >> sh) & 0xFF) * w01 +
                     ((c11 >> sh) & 0xFF) * w11 + 32768) >>
                    16;
      out |= v8 << sh;
    }
    return out;
  }

  // ACount samples at (AU[k], AV[k]) into AOut[k], each as Point or Linear gives it. At most kSpanSamples at once.
  static constexpr int kSpanSamples = 64;
  void PointSpan(const double *AU, const double *AV, int ACount, uint32_t *AOut) const;
  void LinearSpan(const double *AU, const double *AV, int ACount, uint32_t *AOut) const;
  // The same as LinearSpan with every v at AV, for the coordinates a row of an axis-aligned quad steps through
  // (AU only rises or only falls): the two texture rows and their weights are the same for every sample, and the
  // samples whose columns the rows hold are taken four at a time.
  void LinearRow(const double *AU, double AV, int ACount, uint32_t *AOut) const;
  // The same one sample at a time (those LinearRow leaves: far past the texture's edges).
  void LinearRowSpan(const double *AU, double AV, int ACount, uint32_t *AOut) const;

  const TTextureView &T;
  DWORD AddressU, AddressV;
};

} // namespace SoftD3D9
