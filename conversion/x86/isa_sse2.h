// The SSE2 policy of the vectorised passes (power_kernel.h says what a policy
// provides). SSE2 is the baseline of every x86 target, so any file there may
// include this; the wider sets live in files built for them.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace tovrangel {

struct Sse2 {
  using V = double __attribute__((vector_size(16)));
  using VU = uint64_t __attribute__((vector_size(16)));
  using VI32 = int32_t __attribute__((vector_size(8)));
  using VI16 = int16_t __attribute__((vector_size(16)));
  static V MulAdd(V a, V b, V c) { return a * b + c; }
  // a < b ? a : b and a > b ? a : b, lane by lane: b where a is NaN.
  static V Min(V a, V b) { return (V)_mm_min_pd((__m128d)a, (__m128d)b); }
  static V Max(V a, V b) { return (V)_mm_max_pd((__m128d)a, (__m128d)b); }

  // Two packed pixels (six int16, read as 16 bytes: two more must be readable)
  // to their components, exactly, one vector each.
  static void LoadPixels(const int16_t* p, V& y, V& cb, V& cr) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);   // y0 cb0 cr0 y1
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);  // cb1 cr1
    const __m128d a = _mm_cvtepi32_pd(low);                                     // y0 cb0
    const __m128d b = _mm_cvtepi32_pd(_mm_shuffle_epi32(low, 0xEE));            // cr0 y1
    const __m128d c = _mm_cvtepi32_pd(high);                                    // cb1 cr1
    y = (V)_mm_shuffle_pd(a, b, 0b10);
    cb = (V)_mm_shuffle_pd(a, c, 0b01);
    cr = (V)_mm_shuffle_pd(b, c, 0b10);
  }

  // The values truncated toward zero, as two packed pixels (12 bytes). Each
  // value must lie within the int16 range (the pass's guard sees to it).
  static void StorePixels(int16_t* p, V y, V cb, V cr) {
    const __m128i a = _mm_cvttpd_epi32(_mm_unpacklo_pd((__m128d)y, (__m128d)cb));    // y0 cb0
    const __m128i b = _mm_cvttpd_epi32(_mm_shuffle_pd((__m128d)cr, (__m128d)y, 0b10));  // cr0 y1
    const __m128i c = _mm_cvttpd_epi32(_mm_unpackhi_pd((__m128d)cb, (__m128d)cr));   // cb1 cr1
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(a, b), c);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), words);
    const int32_t last = _mm_cvtsi128_si32(_mm_shuffle_epi32(words, 0xEE));
    __builtin_memcpy(p + 4, &last, sizeof last);
  }

  // One bit a lane, set where the mask is.
  static unsigned LaneBits(V mask) { return static_cast<unsigned>(_mm_movemask_pd((__m128d)mask)); }
};

}  // namespace tovrangel
