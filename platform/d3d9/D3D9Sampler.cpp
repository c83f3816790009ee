#include "platform/d3d9/D3D9Sampler.h"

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

// The four texels from AP (top-left) weighted as TSampler::Linear weights them.
inline uint32_t Bilinear(const uint32_t *AP, ptrdiff_t APitch, uint32_t AOr, uint32_t wx, uint32_t wy) {
  const uint32_t c00 = AP[0] | AOr, c10 = AP[1] | AOr, c01 = AP[APitch] | AOr, c11 = AP[APitch + 1] | AOr;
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
#endif

} // namespace

void TSampler::PointSpan(const double *AU, const double *AV, int ACount, uint32_t *AOut) const {
  const double w = T.Width, h = T.Height;
  for (int i = 0; i < ACount; ++i) {
    // Inside the texture the texel is the truncated coordinate itself (NaN fails the test).
    const double fu = AU[i] * w, fv = AV[i] * h;
    AOut[i] = fu >= 0 && fu < w && fv >= 0 && fv < h ? T.Texels[size_t(fv) * T.PitchPixels + size_t(fu)] | T.OrMask
                                                     : Point(AU[i], AV[i]);
  }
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
