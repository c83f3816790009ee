#include "platform/d3d9/D3D9Sampler.h"

#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KV_SAMPLER_AVX2 1
#endif

namespace SoftD3D9 {

bool CpuHasAvx2() {
#if defined(KV_SAMPLER_AVX2)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

namespace {

constexpr double kSampleLimit = double(1 << 30); // TexelIndex's plain range

// One axis of a linear sample as TSampler::Linear works it out: the first of its two texels and the second's
// 8-bit weight. False where the two are not both inside the texture (or the coordinate lies far off or is NaN).
inline bool LinearAxis(double c, int32_t n, int32_t &k, uint32_t &w) {
  const double f = c * n - 0.5;
  // The vector blend reads the weights of samples it leaves to the one-by-one path too: they are set anyway.
  k = 0;
  w = 0;
  if (!(f > -kSampleLimit && f < kSampleLimit)) return false;
  int32_t i = static_cast<int32_t>(f); // floor, without a call
  if (double(i) > f) --i;
  w = static_cast<uint32_t>((f - double(i)) * 256 + 0.5);
  k = i;
  return i >= 0 && i < n - 1;
}

// Four texels weighted as TSampler::Linear weights them.
inline uint32_t Bilinear4(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t wx, uint32_t wy) {
  const uint32_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const uint32_t v8 = (((c00 >> sh) & 0xFF) * w00 + ((c10 >> sh) & 0xFF) * w10 + ((c01 >> sh) & 0xFF) * w01 +
                         ((c11 >> sh) & 0xFF) * w11 + 32768) >>
                        16;
    out |= v8 << sh;
  }
  return out;
}

// The four texels from AP (top-left).
inline uint32_t Bilinear(const uint32_t *AP, ptrdiff_t APitch, uint32_t AOr, uint32_t wx, uint32_t wy) {
  return Bilinear4(AP[0] | AOr, AP[1] | AOr, AP[APitch] | AOr, AP[APitch + 1] | AOr, wx, wy);
}

#if defined(KV_SAMPLER_AVX2)
// The first texels (row * pitch + column of the top-left one, or -1 where a sample is not inside the texture) and
// the weights of samples, four at a time, in the double arithmetic of LinearAxis: the same products, the same
// floor. Answers how many samples it did.
__attribute__((target("avx2"))) int LinearTapsAvx2(const TTextureView &T, const double *AU, const double *AV,
                                                   int ACount, int32_t *AOffset, uint32_t *AWx, uint32_t *AWy) {
  const __m256d w = _mm256_set1_pd(double(T.Width)), h = _mm256_set1_pd(double(T.Height));
  const __m256d half = _mm256_set1_pd(0.5), scale = _mm256_set1_pd(256.0);
  const __m256d lim = _mm256_set1_pd(kSampleLimit), nlim = _mm256_set1_pd(-kSampleLimit);
  const __m128i lastX = _mm_set1_epi32(T.Width - 1), lastY = _mm_set1_epi32(T.Height - 1);
  const __m128i none = _mm_set1_epi32(-1), pitch = _mm_set1_epi32(T.PitchPixels);
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int i = 0;
  for (; i + 4 <= ACount; i += 4) {
    const __m256d fx = _mm256_sub_pd(_mm256_mul_pd(_mm256_loadu_pd(AU + i), w), half);
    const __m256d fy = _mm256_sub_pd(_mm256_mul_pd(_mm256_loadu_pd(AV + i), h), half);
    const __m256d ok = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(fx, nlim, _CMP_GT_OQ), _mm256_cmp_pd(fx, lim, _CMP_LT_OQ)),
        _mm256_and_pd(_mm256_cmp_pd(fy, nlim, _CMP_GT_OQ), _mm256_cmp_pd(fy, lim, _CMP_LT_OQ)));
    // Far off and NaN coordinates become 0 before the conversions; those samples are taken one by one.
    const __m256d sx = _mm256_and_pd(fx, ok), sy = _mm256_and_pd(fy, ok);
    const __m256d x0 = _mm256_floor_pd(sx), y0 = _mm256_floor_pd(sy);
    const __m128i ix = _mm256_cvttpd_epi32(x0), iy = _mm256_cvttpd_epi32(y0);
    const __m128i wx = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(sx, x0), scale), half));
    const __m128i wy = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(sy, y0), scale), half));
    const __m128i ok32 =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(ok), evens));
    const __m128i in = _mm_and_si128(
        ok32, _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(ix, none), _mm_cmpgt_epi32(lastX, ix)),
                            _mm_and_si128(_mm_cmpgt_epi32(iy, none), _mm_cmpgt_epi32(lastY, iy))));
    const __m128i offset = _mm_add_epi32(_mm_mullo_epi32(iy, pitch), ix);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(AOffset + i),
                     _mm_or_si128(_mm_and_si128(in, offset), _mm_andnot_si128(in, none)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(AWx + i), wx);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(AWy + i), wy);
  }
  return i;
}

// The samples whose first texels AOffset gives (a sample at -1 reads the texture's first four texels, and its
// result is replaced), two at a time: each 128-bit lane one sample, its two texel pairs interleaved channel by
// channel as 16-bit values, so that one multiply-add gives each channel's horizontal sum
// c0 * (256 - wx) + c1 * wx (at most 255 * 256). The vertical sum h0 * (256 - wy) + h1 * wy is then the four-weight
// sum of TSampler::Linear, the same integer, rounded the same way. The texture is at least two texels each way.
__attribute__((target("avx2"))) int BilinearAvx2(const TTextureView &T, const int32_t *AOffset, const uint32_t *AWx,
                                                 const uint32_t *AWy, int ACount, uint32_t *AOut) {
  const __m256i order = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, //
                                         0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i orMask = _mm256_set1_epi32(int(T.OrMask)), round = _mm256_set1_epi32(32768);
  const ptrdiff_t pitch = T.PitchPixels;
  int i = 0;
  for (; i + 2 <= ACount; i += 2) {
    const uint32_t *a = T.Texels + std::max(AOffset[i], 0), *b = T.Texels + std::max(AOffset[i + 1], 0);
    const __m256i top = _mm256_setr_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)));
    const __m256i bottom = _mm256_setr_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + pitch)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + pitch)));
    const __m256i wx = _mm256_setr_m128i(_mm_set1_epi32(int(AWx[i] << 16 | (256 - AWx[i]))),
                                         _mm_set1_epi32(int(AWx[i + 1] << 16 | (256 - AWx[i + 1]))));
    const __m256i wy = _mm256_setr_m128i(_mm_set1_epi32(int(AWy[i])), _mm_set1_epi32(int(AWy[i + 1])));
    const __m256i h0 = _mm256_madd_epi16(_mm256_shuffle_epi8(_mm256_or_si256(top, orMask), order), wx);
    const __m256i h1 = _mm256_madd_epi16(_mm256_shuffle_epi8(_mm256_or_si256(bottom, orMask), order), wx);
    __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(h0, 8), _mm256_mullo_epi32(_mm256_sub_epi32(h1, h0), wy));
    sum = _mm256_srli_epi32(_mm256_add_epi32(sum, round), 16);
    sum = _mm256_packus_epi16(_mm256_packus_epi32(sum, sum), sum);
    AOut[i] = uint32_t(_mm256_extract_epi32(sum, 0));
    AOut[i + 1] = uint32_t(_mm256_extract_epi32(sum, 4));
  }
  return i;
}

// Linear samples between two texture rows ATop and ABottom, the lower one weighted AWy, at the u of AU (every v
// the rows' own), four at a time: the columns and their weights worked out in the registers in the double
// arithmetic of LinearAxis, the texel pairs gathered. Every sample's first column lies in [AFirstColumn,
// ALastColumn], where the rows hold it and the next. The rows are weighted first, per channel in 16 bits
// (t * (256 - wy) + b * wy is at most 255 * 256); then the columns, whose products take 24 bits: their upper and
// lower 16 bits are summed apart, with the carries of the lower sums and of the rounding's 32768, so that each
// channel is (v0 * (256 - wx) + v1 * wx + 32768) >> 16, the four-weight sum of TSampler::Linear rounded the same
// way.
__attribute__((target("avx2"))) void LinearRowAvx2(const uint32_t *ATop, const uint32_t *ABottom, int32_t AWidth,
                                                  int32_t AFirstColumn, int32_t ALastColumn, uint32_t AOr,
                                                  const double *AU, uint32_t AWy, int ACount, uint32_t *AOut) {
  const __m256d w = _mm256_set1_pd(double(AWidth)), half = _mm256_set1_pd(0.5), scale = _mm256_set1_pd(256.0);
  const __m256i orMask = _mm256_set1_epi32(int(AOr));
  const __m256i wyB = _mm256_set1_epi16(short(AWy)), wyT = _mm256_set1_epi16(short(256 - AWy));
  const __m256i first = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1, //
                                         0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
  const __m256i second = _mm256_setr_epi8(4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1, //
                                          4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1);
  const __m256i spread = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), full = _mm256_set1_epi16(256);
  const __m256i one = _mm256_set1_epi16(1);
  const auto *top = reinterpret_cast<const long long *>(ATop);
  const auto *bottom = reinterpret_cast<const long long *>(ABottom);
  const __m128i lowest = _mm_set1_epi32(AFirstColumn), last = _mm_set1_epi32(ALastColumn);
  for (int i = 0; i < ACount; i += 4) {
    __m256d u;
    if (i + 4 <= ACount) {
      u = _mm256_loadu_pd(AU + i);
    } else {
      // The last one to three samples, the lanes past them repeating the last.
      alignas(32) double rest[4];
      for (int k = 0; k < 4; ++k) rest[k] = AU[std::min(i + k, ACount - 1)];
      u = _mm256_load_pd(rest);
    }
    const __m256d fx = _mm256_sub_pd(_mm256_mul_pd(u, w), half);
    const __m256d x0 = _mm256_floor_pd(fx);
    const __m128i column = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(x0), lowest), last);
    const __m128i wx = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(fx, x0), scale), half));
    // Lane 0 holds samples i and i + 1, lane 1 samples i + 2 and i + 3: their texel pairs in the upper row (t)
    // and in the lower one (b).
    const __m256i t = _mm256_or_si256(_mm256_i32gather_epi64(top, column, 4), orMask);
    const __m256i b = _mm256_or_si256(_mm256_i32gather_epi64(bottom, column, 4), orMask);
    const __m256i v0 = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(t, first), wyT),
                                        _mm256_mullo_epi16(_mm256_shuffle_epi8(b, first), wyB));
    const __m256i v1 = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(t, second), wyT),
                                        _mm256_mullo_epi16(_mm256_shuffle_epi8(b, second), wyB));
    const __m256i wx32 = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(wx), spread);
    const __m256i w1 = _mm256_or_si256(wx32, _mm256_slli_epi32(wx32, 16)), w0 = _mm256_sub_epi16(full, w1);
    const __m256i l0 = _mm256_mullo_epi16(v0, w0), l1 = _mm256_mullo_epi16(v1, w1);
    const __m256i low = _mm256_add_epi16(l0, l1);
    // 1 + (-1 where the lower sum did not wrap) is that sum's carry.
    const __m256i carry = _mm256_add_epi16(one, _mm256_cmpeq_epi16(_mm256_max_epu16(low, l0), low));
    const __m256i out = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(v0, w0), _mm256_mulhi_epu16(v1, w1)),
                                         _mm256_add_epi16(carry, _mm256_srli_epi16(low, 15)));
    const __m128i packed = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(out, out), 0x08));
    if (i + 4 <= ACount) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(AOut + i), packed);
    } else {
      alignas(16) uint32_t rest[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(rest), packed);
      std::copy(rest, rest + (ACount - i), AOut + i);
    }
  }
}
#endif

} // namespace

// ---- Stepped coordinates

namespace {

#if defined(KV_SAMPLER_AVX2)
// AOut[k] = ABase + k * ADelta for k below ACount, eight at a time (the multiples are whole numbers, exact in a
// double); answers how many it wrote.
__attribute__((target("avx2"))) int SteppedValuesAvx2(double ABase, double ADelta, int ACount, double *AOut) {
  const __m256d base = _mm256_set1_pd(ABase), delta = _mm256_set1_pd(ADelta), eight = _mm256_set1_pd(8);
  __m256d k0 = _mm256_setr_pd(0, 1, 2, 3), k1 = _mm256_setr_pd(4, 5, 6, 7);
  int k = 0;
  for (; k + 8 <= ACount; k += 8) {
    _mm256_storeu_pd(AOut + k, _mm256_add_pd(base, _mm256_mul_pd(k0, delta)));
    _mm256_storeu_pd(AOut + k + 4, _mm256_add_pd(base, _mm256_mul_pd(k1, delta)));
    k0 = _mm256_add_pd(k0, eight);
    k1 = _mm256_add_pd(k1, eight);
  }
  return k;
}
#endif

} // namespace

bool TSteppedSum::StartRun() {
  // Where no run can start, a few sums go one by one before the next try (a value at the edge of its binade
  // needs only one).
  FSingles = 15;
  const double c = std::fabs(FValue);
  if (!(c >= std::numeric_limits<double>::min() && c <= std::numeric_limits<double>::max()) || !std::isfinite(FStep))
    return false;
  // c lies in [2^(e-1), 2^e), where doubles are the multiples of ulp; as a multiple, N = c / ulp holds 53 bits.
  int e = 0;
  std::frexp(c, &e);
  const double ulp = std::ldexp(1.0, e - 53);
  const double step = FValue < 0 ? -FStep : FStep; // a negative value mirrors: rounding to nearest is symmetric
  const double q = step / ulp;                     // exact: a power of two scales it
  if (!(std::fabs(q) < 0x1p52)) return false;
  const double r = std::nearbyint(q);
  if (std::fabs(q - r) == 0.5) return false;
  constexpr int64_t kLow = int64_t(1) << 52, kHigh = int64_t(1) << 53;
  const int64_t n = static_cast<int64_t>(c / ulp), steps = static_cast<int64_t>(r);
  // The sum of step j is (n + (j - 1) * steps + q) * ulp, within half a spacing of n + j * steps: when that stays
  // in [kLow + 1, kHigh - 1] the sum lies inside the binade and rounds to n + j * steps.
  int64_t left;
  if (steps > 0)
    left = (kHigh - 1 - n) / steps;
  else if (steps < 0)
    left = (n - kLow - 1) / -steps;
  else
    left = int64_t(1) << 40; // the value stays as it is
  if (left <= 0) {
    FSingles = 0;
    return false;
  }
  FSingles = 0;
  FLeft = left;
  FDelta = (FValue < 0 ? -r : r) * ulp;
  return true;
}

int TSteppedSum::Run(int AMax, double &ABase, double &ADelta) {
  if (FLeft == 0 && (FSingles > 0 ? (--FSingles, true) : !StartRun())) return 0;
  const int m = static_cast<int>(std::min<int64_t>(FLeft, AMax));
  ABase = FValue;
  ADelta = FDelta;
  // Each value a multiple of the spacing inside the binade: the product and the sum are exact.
  FValue = ABase + double(m) * ADelta;
  FLeft -= m;
  return m;
}

void TSteppedSum::Next(int ACount, double *AOut) {
  int i = 0;
  while (i < ACount) {
    double base = 0, delta = 0;
    const int m = Run(ACount - i, base, delta);
    if (m == 0) {
      AOut[i++] = FValue;
      FValue += FStep;
      continue;
    }
    double *out = AOut + i;
    int k = 0;
#if defined(KV_SAMPLER_AVX2)
    if (m >= 8 && CpuHasAvx2()) k = SteppedValuesAvx2(base, delta, m, out);
#endif
    for (; k < m; ++k) out[k] = base + double(k) * delta;
    i += m;
  }
}

// ---- Spans of samples

void TSampler::PointSpan(const double *AU, const double *AV, int ACount, uint32_t *AOut) const {
  const double w = T.Width, h = T.Height;
  for (int i = 0; i < ACount; ++i) {
    // Inside the texture the texel is the truncated coordinate itself (NaN fails the test).
    const double fu = AU[i] * w, fv = AV[i] * h;
    AOut[i] = fu >= 0 && fu < w && fv >= 0 && fv < h ? T.Texels[size_t(fv) * T.PitchPixels + size_t(fu)] | T.OrMask
                                                     : Point(AU[i], AV[i]);
  }
}

void TSampler::LinearRowSpan(const double *AU, double AV, int ACount, uint32_t *AOut) const {
  // The rows and the lower one's weight as Linear finds them: within the plain range Coord leaves v as it is.
  const double fy = AV * T.Height - 0.5;
  if (!(fy > -kSampleLimit && fy < kSampleLimit)) {
    for (int i = 0; i < ACount; ++i) AOut[i] = Linear(AU[i], AV);
    return;
  }
  int32_t j = static_cast<int32_t>(fy);
  if (double(j) > fy) --j;
  const uint32_t wy = static_cast<uint32_t>((fy - double(j)) * 256 + 0.5);
  const uint32_t *top = T.Texels + static_cast<ptrdiff_t>(AddressCoord(j, T.Height, AddressV)) * T.PitchPixels;
  const uint32_t *bottom = T.Texels + static_cast<ptrdiff_t>(AddressCoord(j + 1, T.Height, AddressV)) * T.PitchPixels;
  for (int i = 0; i < ACount; ++i) {
    const double fx = AU[i] * T.Width - 0.5;
    if (!(fx > -kSampleLimit && fx < kSampleLimit)) {
      AOut[i] = Linear(AU[i], AV);
      continue;
    }
    int32_t k = static_cast<int32_t>(fx);
    if (double(k) > fx) --k;
    const uint32_t wx = static_cast<uint32_t>((fx - double(k)) * 256 + 0.5);
    // Inside the texture the columns themselves, at its edges through the address mode.
    const int32_t k0 = AddressCoord(k, T.Width, AddressU), k1 = AddressCoord(k + 1, T.Width, AddressU);
    AOut[i] = Bilinear4(top[k0] | T.OrMask, top[k1] | T.OrMask, bottom[k0] | T.OrMask, bottom[k1] | T.OrMask, wx, wy);
  }
}

void TSampler::LinearRow(const double *AU, double AV, int ACount, uint32_t *AOut) const {
#if defined(KV_SAMPLER_AVX2)
  const double fy = AV * T.Height - 0.5;
  if (ACount >= 4 && T.Width >= 2 && fy > -kSampleLimit && fy < kSampleLimit && CpuHasAvx2()) {
    int32_t j = static_cast<int32_t>(fy);
    if (double(j) > fy) --j;
    const uint32_t wy = static_cast<uint32_t>((fy - double(j)) * 256 + 0.5);
    const uint32_t *top = T.Texels + static_cast<ptrdiff_t>(AddressCoord(j, T.Height, AddressV)) * T.PitchPixels;
    const uint32_t *bottom =
        T.Texels + static_cast<ptrdiff_t>(AddressCoord(j + 1, T.Height, AddressV)) * T.PitchPixels;
    // A narrow texture's samples at its edges (long runs of them when it is stretched wide) take the column
    // before the first or after the last through the address mode: copies of the two rows with those columns
    // added let them go with the others.
    constexpr int32_t kPaddedWidth = 512;
    const bool pad = T.Width <= kPaddedWidth;
    const int32_t lowest = pad ? -1 : 0, highest = pad ? T.Width - 1 : T.Width - 2;
    // Whether the first column of sample k lies in [lowest, highest]. The row's coordinates only rise or only
    // fall (each is the last plus one step, rounded), so those samples are one stretch [from, to].
    const auto inside = [&](int k) {
      const double fx = AU[k] * T.Width - 0.5;
      return fx >= double(lowest) && fx < double(highest + 1);
    };
    // The edge between samples ALo (on AInside's side) and AHi, by halving.
    const auto edge = [&](int ALo, int AHi, bool AInside) {
      while (AHi - ALo > 1) {
        const int mid = ALo + (AHi - ALo) / 2;
        (inside(mid) == AInside ? ALo : AHi) = mid;
      }
      return AInside ? ALo : AHi;
    };
    const bool head = inside(0), tail = inside(ACount - 1);
    if (head || tail) {
      const int from = head ? 0 : edge(0, ACount - 1, false), to = tail ? ACount - 1 : edge(0, ACount - 1, true);
      uint32_t padded[2][kPaddedWidth + 2];
      if (pad) {
        for (int r = 0; r < 2; ++r) {
          const uint32_t *row = r == 0 ? top : bottom;
          padded[r][0] = row[AddressCoord(-1, T.Width, AddressU)];
          std::copy(row, row + T.Width, padded[r] + 1);
          padded[r][T.Width + 1] = row[AddressCoord(T.Width, T.Width, AddressU)];
        }
      }
      LinearRowAvx2(pad ? padded[0] + 1 : top, pad ? padded[1] + 1 : bottom, T.Width, lowest, highest, T.OrMask,
                    AU + from, wy, to - from + 1, AOut + from);
      // The samples outside the stretch (far past the texture's edges) one by one.
      LinearRowSpan(AU, AV, from, AOut);
      LinearRowSpan(AU + to + 1, AV, ACount - to - 1, AOut + to + 1);
      return;
    }
  }
#endif
  LinearRowSpan(AU, AV, ACount, AOut);
}

void TSampler::LinearSpan(const double *AU, const double *AV, int ACount, uint32_t *AOut) const {
  // With fewer than two texels along an axis no sample has both inside.
  if (T.Width < 2 || T.Height < 2) {
    for (int i = 0; i < ACount; ++i) AOut[i] = Linear(AU[i], AV[i]);
    return;
  }
  int32_t offset[kSpanSamples];
  uint32_t wx[kSpanSamples], wy[kSpanSamples];
  int i = 0;
#if defined(KV_SAMPLER_AVX2)
  const bool avx2 = CpuHasAvx2();
  if (avx2) i = LinearTapsAvx2(T, AU, AV, ACount, offset, wx, wy);
#endif
  for (; i < ACount; ++i) {
    int32_t k = 0, j = 0;
    const bool in = LinearAxis(AU[i], T.Width, k, wx[i]) & LinearAxis(AV[i], T.Height, j, wy[i]);
    offset[i] = in ? j * T.PitchPixels + k : -1;
  }
  i = 0;
#if defined(KV_SAMPLER_AVX2)
  if (avx2) i = BilinearAvx2(T, offset, wx, wy, ACount, AOut);
#endif
  for (; i < ACount; ++i)
    if (offset[i] >= 0) AOut[i] = Bilinear(T.Texels + offset[i], T.PitchPixels, T.OrMask, wx[i], wy[i]);
  for (i = 0; i < ACount; ++i)
    if (offset[i] < 0) AOut[i] = Linear(AU[i], AV[i]);
}

} // namespace SoftD3D9
