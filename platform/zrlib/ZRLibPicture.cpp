// The planar picture, its sampling, the layer pyramid and the zlib wrapping of layer data.
#include <zlib.h>

#include <algorithm>

#include "platform/zrlib/ZRLibInternal.h"

namespace zrlib {

// Earlier content is dropped, because assign refills each plane with zeros whatever its old size.
// Only the chroma width is halved, rounding up, so 5 x 4 gives 20 bytes of Y and 12 each of U and
// V. Neither side may be negative, as both are cast to size_t.
void Picture::Resize(int32_t AWidth, int32_t AHeight) {
  W = AWidth;
  H = AHeight;
  for (int p = 0; p < 3; ++p) Plane[p].assign(size_t(PlaneWidth(p)) * size_t(H), 0);
}

Picture Sample(const Picture &ASource, int32_t AFactor) {
  if (AFactor <= 1) return ASource;
  Picture out;
  // Sides round down, so 5 x 4 by 2 gives 2 x 2. A side shorter than the factor still yields one
  // pixel: 3 / 8 is 0, raised to 1.
  out.Resize(std::max(1, ASource.W / AFactor), std::max(1, ASource.H / AFactor));
  for (int p = 0; p < 3; ++p) {
    const int32_t sw = ASource.PlaneWidth(p), dw = out.PlaneWidth(p);
    const uint8_t *src = ASource.Plane[p].data();
    uint8_t *dst = out.Plane[p].data();
    for (int32_t y = 0; y < out.H; ++y) {
      // Chroma is halved only across, so all three planes have the same number of rows and take
      // the same vertical step.
      const uint8_t *row = src + size_t(y) * size_t(AFactor) * size_t(sw);
      for (int32_t x = 0; x < dw; ++x) dst[x] = row[size_t(x) * size_t(AFactor)];
      dst += dw;
    }
  }
  return out;
}

namespace {

struct Dims {
  int32_t W[3], H;
};

// Plane sizes of the picture at 1 / 2^ALevel of a AWidth x AHeight picture.
Dims LevelDims(int32_t AWidth, int32_t AHeight, int ALevel) {
  // The luma width is shifted first and chroma derived from the result, as Sample does through
  // Resize. Width 6 at level 1 gives luma 3 and chroma 2, whereas halving the full chroma width 3
  // would give 1.
  int32_t w = AWidth >> ALevel;
  Dims d;
  d.W[0] = w;
  d.W[1] = d.W[2] = Picture::ChromaWidth(w);
  d.H = AHeight >> ALevel;
  return d;
}

// Pixel (x, y) of a finer plane is already in the coarser one when both are even and fall inside it.
inline bool InCoarser(int32_t x, int32_t y, int32_t ACoarseW, int32_t ACoarseH) {
  // The bounds matter for odd sides: width 5 has a coarse width of 2, so column 4 is even but 4 >>
  // 1 = 2 falls outside, and that pixel must travel in the finer layer.
  return (x & 1) == 0 && (y & 1) == 0 && (x >> 1) < ACoarseW && (y >> 1) < ACoarseH;
}

} // namespace

bool LayersFit(int32_t AWidth, int32_t AHeight, int ALayerCount) {
  // The count is tested first because the shifts below need it in range.
  if (ALayerCount < 1 || ALayerCount > MaxLayers) return false;
  return (AWidth >> (ALayerCount - 1)) >= 1 && (AHeight >> (ALayerCount - 1)) >= 1;
}

size_t LayerRawSize(int32_t AWidth, int32_t AHeight, int ALayerCount, int AIndex) {
  Dims fine = LevelDims(AWidth, AHeight, ALayerCount - 1 - AIndex);
  size_t size = 0;
  for (int p = 0; p < 3; ++p) size += size_t(fine.W[p]) * size_t(fine.H);
  // Each coarse pixel stands for exactly one pixel of the finer picture, so a further layer holds
  // the difference. For 5 x 4 in two layers, layer 0 has (2 + 1 + 1) * 2 = 8 bytes and layer 1 has
  // (5 + 3 + 3) * 4 - 8 = 36.
  if (AIndex == 0) return size;
  Dims coarse = LevelDims(AWidth, AHeight, ALayerCount - AIndex);
  for (int p = 0; p < 3; ++p) size -= size_t(coarse.W[p]) * size_t(coarse.H);
  return size;
}

std::vector<std::vector<uint8_t>> SplitIntoLayers(const Picture &AFull, int ALayerCount) {
  std::vector<std::vector<uint8_t>> layers(static_cast<size_t>(ALayerCount));
  // Three layers sample by 4, then 2, then 1. The count must already satisfy LayersFit for this
  // size.
  Picture coarse = Sample(AFull, 1 << (ALayerCount - 1));
  for (int p = 0; p < 3; ++p) layers[0].insert(layers[0].end(), coarse.Plane[p].begin(), coarse.Plane[p].end());
  for (int i = 1; i < ALayerCount; ++i) {
    Picture fine = Sample(AFull, 1 << (ALayerCount - 1 - i));
    std::vector<uint8_t> &out = layers[size_t(i)];
    out.reserve(LayerRawSize(AFull.W, AFull.H, ALayerCount, i));
    for (int p = 0; p < 3; ++p) {
      const int32_t fw = fine.PlaneWidth(p), cw = coarse.PlaneWidth(p);
      for (int32_t y = 0; y < fine.H; ++y) {
        const uint8_t *row = fine.Plane[p].data() + size_t(y) * size_t(fw);
        for (int32_t x = 0; x < fw; ++x)
          if (!InCoarser(x, y, cw, coarse.H)) out.push_back(row[x]);
      }
    }
    coarse = std::move(fine);
  }
  return layers;
}

// Walks planes, rows and columns in the same order as SplitIntoLayers, so a change of order in one
// needs the same change in the other.
Picture JoinLayers(int32_t AWidth, int32_t AHeight, int ALayerCount,
                   const std::vector<std::vector<uint8_t>> &ALayers, int AUsed) {
  if (AUsed < 1 || AUsed > ALayerCount || ALayers.size() < size_t(AUsed)) Fail(ZRLIB_E_DATA, "missing layers");
  // The exact sizes keep the unchecked reads from each layer below inside its data.
  for (int i = 0; i < AUsed; ++i)
    if (ALayers[size_t(i)].size() != LayerRawSize(AWidth, AHeight, ALayerCount, i))
      Fail(ZRLIB_E_DATA, "layer " + std::to_string(i) + " has the wrong size");
  Dims d = LevelDims(AWidth, AHeight, ALayerCount - 1);
  Picture coarse;
  coarse.Resize(d.W[0], d.H);
  size_t offset = 0;
  for (int p = 0; p < 3; ++p) {
    std::copy_n(ALayers[0].begin() + ptrdiff_t(offset), coarse.Plane[p].size(), coarse.Plane[p].begin());
    offset += coarse.Plane[p].size();
  }
  for (int i = 1; i < AUsed; ++i) {
    Dims f = LevelDims(AWidth, AHeight, ALayerCount - 1 - i);
    Picture fine;
    fine.Resize(f.W[0], f.H);
    const uint8_t *in = ALayers[size_t(i)].data();
    for (int p = 0; p < 3; ++p) {
      const int32_t fw = fine.PlaneWidth(p), cw = coarse.PlaneWidth(p);
      const uint8_t *old = coarse.Plane[p].data();
      uint8_t *out = fine.Plane[p].data();
      for (int32_t y = 0; y < fine.H; ++y)
        for (int32_t x = 0; x < fw; ++x)
          *out++ = InCoarser(x, y, cw, coarse.H) ? old[size_t(y >> 1) * size_t(cw) + size_t(x >> 1)] : *in++;
    }
    coarse = std::move(fine);
  }
  return coarse;
}

std::vector<uint8_t> Deflate(const uint8_t *AData, size_t ASize) {
  uLong bound = compressBound(uLong(ASize));
  std::vector<uint8_t> out(bound);
  uLongf outSize = bound;
  if (compress2(out.data(), &outSize, AData, uLong(ASize), Z_BEST_COMPRESSION) != Z_OK)
    Fail(ZRLIB_E_MEMORY, "compression failed");
  out.resize(outSize);
  return out;
}

std::vector<uint8_t> Inflate(const uint8_t *AData, size_t ASize, size_t AExpected) {
  // Ten input bytes can justify at most 10320 output bytes.
  if (uint64_t(AExpected) > uint64_t(ASize) * MaxInflateRatio)
    Fail(ZRLIB_E_DATA, "compressed data too short for its picture");
  std::vector<uint8_t> out(AExpected);
  z_stream s{};
  if (inflateInit(&s) != Z_OK) Fail(ZRLIB_E_MEMORY, "inflateInit failed");
  s.next_in = const_cast<Bytef *>(AData);
  s.avail_in = uInt(ASize);
  s.next_out = out.data();
  s.avail_out = uInt(AExpected);
  int rc = inflate(&s, Z_FINISH);
  // The stream must end, fill the whole buffer and leave no input over, so trailing bytes are
  // refused too.
  bool ok = rc == Z_STREAM_END && s.total_out == AExpected && s.avail_in == 0;
  // Released before Fail, which throws and would leak the zlib state.
  inflateEnd(&s);
  if (!ok) Fail(ZRLIB_E_DATA, "compressed data damaged");
  return out;
}

} // namespace zrlib
