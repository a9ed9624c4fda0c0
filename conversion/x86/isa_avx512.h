// The AVX-512 (F) policy of the vectorised passes (power_kernel.h says what a
// policy provides). Only files built with -mavx512f include this.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>

namespace tovrangel {
// In an unnamed namespace, so that nothing a file instantiates for it can stand
// in for code built for another instruction set.
namespace {

struct Avx512 {
  using V = double __attribute__((vector_size(64)));
  using VU = uint64_t __attribute__((vector_size(64)));
  using VI32 = int32_t __attribute__((vector_size(32)));
  using VI16 = int16_t __attribute__((vector_size(64)));
  static V MulAdd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
  // a < b ? a : b and a > b ? a : b, lane by lane: b where a is NaN.
  static V Min(V a, V b) { return a < b ? a : b; }
  static V Max(V a, V b) { return a > b ? a : b; }

  // Eight packed pixels (24 int16, 48 bytes) to their components, exactly, one
  // vector each: of the pixels' values in their order, d0, d1 and d2, each
  // component takes its lanes from the first two and then from the third.
  static void LoadPixels(const int16_t* p, V& y, V& cb, V& cr) {
    const __m512d d0 = Widen(p), d1 = Widen(p + 8), d2 = Widen(p + 16);
    V* const out[3] = {&y, &cb, &cr};
    for (int c = 0; c < 3; ++c) {
      const __m512d first = _mm512_permutex2var_pd(d0, Index(kGather[c][0]), d1);
      *out[c] = (V)_mm512_permutex2var_pd(first, Index(kGather[c][1]), d2);
    }
  }

  // The values truncated toward zero, as eight packed pixels (48 bytes). Each
  // value must lie within the int16 range (the pass's guard sees to it).
  static void StorePixels(int16_t* p, V y, V cb, V cr) {
    for (int s = 0; s < 3; ++s) {
      const __m512d first = _mm512_permutex2var_pd((__m512d)y, Index(kScatter[s][0]), (__m512d)cb);
      const V d = (V)_mm512_permutex2var_pd(first, Index(kScatter[s][1]), (__m512d)cr);
      const Words words = __builtin_convertvector(__builtin_convertvector(d, VI32), Words);
      __builtin_memcpy(p + 8 * s, &words, sizeof words);
    }
  }

  static unsigned LaneBits(V mask) {
    return static_cast<unsigned>(_mm512_cmplt_epi64_mask((__m512i)mask, _mm512_setzero_si512()));
  }

 private:
  using Indices = std::array<int64_t, 8>;

  static __m512i Index(const Indices& i) { return _mm512_loadu_si512(i.data()); }

  using Words = int16_t __attribute__((vector_size(16)));  // a lane's

  static __m512d Widen(const int16_t* p) {
    Words words;
    __builtin_memcpy(&words, p, sizeof words);
    return (__m512d)__builtin_convertvector(words, V);
  }

  // Value g of the 24 in pixel order is component g % 3 of lane g / 3, and
  // lane g % 8 of d[g / 8]. kGather[c]: component c's lanes, first from d0
  // and d1 (index 8 and up: d1), then from the first step or d2 (8 and up).
  static constexpr std::array<std::array<Indices, 2>, 3> kGather = [] {
    std::array<std::array<Indices, 2>, 3> t{};
    for (int c = 0; c < 3; ++c) {
      for (int l = 0; l < 8; ++l) {
        const int g = 3 * l + c, s = g / 8, pos = g % 8;
        t[c][0][l] = s == 0 ? pos : s == 1 ? 8 + pos : 0;
        t[c][1][l] = s == 2 ? 8 + pos : l;
      }
    }
    return t;
  }();
  // kScatter[s]: d[s]'s lanes, first from y and cb (8 and up), then from the
  // first step or cr (8 and up).
  static constexpr std::array<std::array<Indices, 2>, 3> kScatter = [] {
    std::array<std::array<Indices, 2>, 3> t{};
    for (int s = 0; s < 3; ++s) {
      for (int pos = 0; pos < 8; ++pos) {
        const int g = 8 * s + pos, c = g % 3, l = g / 3;
        t[s][0][pos] = c == 0 ? l : c == 1 ? 8 + l : 0;
        t[s][1][pos] = c == 2 ? 8 + l : pos;
      }
    }
    return t;
  }();
};

}  // namespace
}  // namespace tovrangel
