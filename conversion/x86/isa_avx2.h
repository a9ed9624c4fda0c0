// The AVX2 and FMA policy of the vectorised passes (power_kernel.h says what a
// policy provides). Only files built with -mavx2 -mfma include this.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace tovrangel {
// In an unnamed namespace, so that nothing a file instantiates for it can stand
// in for code built for another instruction set.
namespace {

struct Avx2 {
  using V = double __attribute__((vector_size(32)));
  using VU = uint64_t __attribute__((vector_size(32)));
  using VI32 = int32_t __attribute__((vector_size(16)));
  using VI16 = int16_t __attribute__((vector_size(32)));
  static V MulAdd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  // a < b ? a : b and a > b ? a : b, lane by lane: b where a is NaN.
  static V Min(V a, V b) { return (V)_mm256_min_pd((__m256d)a, (__m256d)b); }
  static V Max(V a, V b) { return (V)_mm256_max_pd((__m256d)a, (__m256d)b); }

  // Four packed pixels (twelve int16, 24 bytes) to their components, exactly,
  // one vector each. The pixels' values in their order, d0 = y0 cb0 cr0 y1,
  // d1 = cb1 cr1 y2 cb2, d2 = cr2 y3 cb3 cr3, hold each component at four
  // different places: blends gather them, and a permutation puts them in order.
  static void LoadPixels(const int16_t* p, V& y, V& cb, V& cr) {
    const __m256d d0 = Widen(p), d1 = Widen(p + 4), d2 = Widen(p + 8);
    y = (V)_mm256_permute4x64_pd(_mm256_blend_pd(_mm256_blend_pd(d0, d1, 0b0100), d2, 0b0010), 0b01'10'11'00);
    cb = (V)_mm256_permute_pd(_mm256_blend_pd(_mm256_blend_pd(d0, d1, 0b1001), d2, 0b0100), 0b0101);
    cr = (V)_mm256_permute4x64_pd(_mm256_blend_pd(_mm256_blend_pd(d0, d1, 0b0010), d2, 0b1001), 0b11'00'01'10);
  }

  // The values truncated toward zero, as four packed pixels (24 bytes): the
  // same permutations (each its own inverse) and blends backwards. Each value
  // must lie within the int16 range (the pass's guard sees to it).
  static void StorePixels(int16_t* p, V y, V cb, V cr) {
    const __m256d ys = _mm256_permute4x64_pd((__m256d)y, 0b01'10'11'00);
    const __m256d cbs = _mm256_permute_pd((__m256d)cb, 0b0101);
    const __m256d crs = _mm256_permute4x64_pd((__m256d)cr, 0b11'00'01'10);
    const __m128i d0 = _mm256_cvttpd_epi32(_mm256_blend_pd(_mm256_blend_pd(ys, cbs, 0b0010), crs, 0b0100));
    const __m128i d1 = _mm256_cvttpd_epi32(_mm256_blend_pd(_mm256_blend_pd(ys, cbs, 0b1001), crs, 0b0010));
    const __m128i d2 = _mm256_cvttpd_epi32(_mm256_blend_pd(_mm256_blend_pd(ys, cbs, 0b0100), crs, 0b1001));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(d0, d1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8), _mm_packs_epi32(d2, d2));
  }

  static unsigned LaneBits(V mask) { return static_cast<unsigned>(_mm256_movemask_pd((__m256d)mask)); }

  // Two doubles from `low` and two from `high`, in that order.
  static V LoadHalves(const double* low, const double* high) { return (V)_mm256_loadu2_m128d(high, low); }

 private:
  // Four int16 to four doubles.
  static __m256d Widen(const int16_t* p) {
    return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
};

}  // namespace
}  // namespace tovrangel
