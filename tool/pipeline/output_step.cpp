#include "tool/pipeline/output_step.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "conversion/samples/ycbcr.h"
#include "tool/pipeline/sample_rows.h"

namespace tovrangel::tool {
namespace {

constexpr int kRouteDepth = 16;
// Values below this are far from where a unit in their last place nears the guard.
constexpr double kMaxClearValue = 4194304.0;  // 2^22
// Rows of sums across that a band keeps: the rows of a subsampled row lie
// within 7 of each other (a field's, 2r - 3 to 2r + 4).
constexpr int32_t kRingRows = 8;

// A conversion thread's buffers, kept from band to band and frame to frame.
struct Scratch {
  std::vector<double> row;      // a row's luma, Cb and Cr values
  std::vector<double> ring;     // kRingRows rows of sums across, Cb and Cr
  std::vector<double> sums;     // a subsampled row's weighted sums
  std::vector<double> nearest;  // a row's codes before they are stored
  std::vector<uint16_t> codes;  // a row's codes, for a component that shares its plane or bits

  void Reserve(int32_t width, int32_t plane_width) {
    const auto grow = [](auto& v, std::size_t n) {
      if (v.size() < n) v.resize(n);
    };
    grow(row, 3 * static_cast<std::size_t>(width));
    grow(ring, 2 * kRingRows * static_cast<std::size_t>(plane_width));
    grow(sums, plane_width);
    grow(nearest, width);
    grow(codes, width);
  }
};

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Adding and taking away 1.5 * 2^52 rounds a double below 2^51 to the
// nearest whole number (halves to even), in vector code.
constexpr double kRoundingShift = 6755399441055744.0;

// Values times `scale` rounded to the nearest code as RoundToCode rounds and
// clips them, into `nearest`, but for those within `guard` of a rounding
// boundary, not finite, or too large for the shift, which are -1 there, for
// the caller to round. Returns the samples clipped among the others, and
// counts those it leaves in `unclear`. Two at a time in SSE2, which every
// x86-64 processor has.
int64_t RoundValues(const double* values, double scale, double max, double guard, int32_t count, double* nearest,
                    int64_t& unclear) {
  const double within_guard = 0.5 - guard;
  int64_t clipped = 0;
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128d scale2 = _mm_set1_pd(scale), shift = _mm_set1_pd(kRoundingShift), zero = _mm_setzero_pd();
  const __m128d top = _mm_set1_pd(max), none = _mm_set1_pd(-1.0), guard2 = _mm_set1_pd(within_guard);
  const __m128d largest = _mm_set1_pd(kMaxClearValue);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  const __m128d ones = _mm_castsi128_pd(_mm_set1_epi64x(-1));
  __m128i clipped_lanes = _mm_setzero_si128(), unclear_lanes = _mm_setzero_si128();
  for (; x + 2 <= count; x += 2) {
    const __m128d v = _mm_mul_pd(_mm_loadu_pd(values + x), scale2);
    const __m128d n = _mm_sub_pd(_mm_add_pd(v, shift), shift);
    const __m128d clear = _mm_and_pd(_mm_cmple_pd(_mm_and_pd(_mm_sub_pd(v, n), magnitude), guard2),
                                     _mm_cmple_pd(_mm_and_pd(v, magnitude), largest));
    const __m128d below = _mm_cmplt_pd(n, zero);
    const __m128d above = _mm_cmpgt_pd(n, top);
    clipped_lanes = _mm_sub_epi64(clipped_lanes, _mm_castpd_si128(_mm_and_pd(clear, _mm_or_pd(below, above))));
    unclear_lanes = _mm_sub_epi64(unclear_lanes, _mm_castpd_si128(_mm_andnot_pd(clear, ones)));
    // 0 below, max above, -1 where unclear.
    __m128d code = _mm_andnot_pd(below, n);
    code = _mm_or_pd(_mm_and_pd(above, top), _mm_andnot_pd(above, code));
    _mm_storeu_pd(nearest + x, _mm_or_pd(_mm_and_pd(clear, code), _mm_andnot_pd(clear, none)));
  }
  alignas(16) int64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), clipped_lanes);
  clipped += lanes[0] + lanes[1];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), unclear_lanes);
  unclear += lanes[0] + lanes[1];
#endif
  for (; x < count; ++x) {
    const double v = values[x] * scale;
    const double n = (v + kRoundingShift) - kRoundingShift;
    const bool clear = std::fabs(v - n) <= within_guard && std::fabs(v) <= kMaxClearValue;
    clipped += clear && (n < 0.0 || n > max);
    unclear += !clear;
    nearest[x] = !clear ? -1.0 : n < 0.0 ? 0.0 : n > max ? max : n;
  }
  return clipped;
}

// A row of values as the output's codes. Those RoundValues leaves are
// rounded by RoundToCode, a value within `guard` of a boundary from the
// definition's, `exact(x)`, where `check` says the values are not its own.
template <typename T, typename Exact>
int64_t RoundRow(const double* values, double scale, double max, double guard, bool check, int32_t count,
                 uint8_t* out, Scratch& s, const Exact& exact) {
  T* codes = reinterpret_cast<T*>(out);
  int64_t unclear = 0;
  int64_t clipped = RoundValues(values, scale, max, guard, count, s.nearest.data(), unclear);
  const double* nearest = s.nearest.data();
  for (int32_t x = 0; x < count; ++x) codes[x] = static_cast<T>(static_cast<int32_t>(nearest[x]));
  for (int32_t x = 0; unclear > 0 && x < count; ++x) {
    if (nearest[x] < 0.0) {
      codes[x] = static_cast<T>(RoundToCode((check ? exact(x) : values[x]) * scale, max, clipped));
      --unclear;
    }
  }
  return clipped;
}

// A subsampled sample's weighted sum of its rows' sums across: the
// definition's order.
inline double Weighted(const ChromaTaps& taps, const double* const* rows, int32_t j) {
  double sum = taps.weight[0] * rows[0][j];
  for (int i = 1; i < taps.count; ++i) sum = sum + taps.weight[i] * rows[i][j];
  return sum;
}

// The subsampled rows a band writes: those whose first full-size row (2r, or
// r for 4:2:2) is one of its rows.
void OwnedRows(int32_t first_row, int32_t rows, int log2_h, int32_t plane_height, int32_t& r0, int32_t& r1) {
  r0 = (first_row + (1 << log2_h) - 1) >> log2_h;
  r1 = std::min(plane_height, (first_row + rows + (1 << log2_h) - 1) >> log2_h);
}

}  // namespace

OutputStep::OutputStep(int32_t width, int32_t height, AVPixelFormat route, AVPixelFormat encoded, bool alpha)
    : width_(width), height_(height), encoded_(encoded), alpha_(alpha) {
  if (route == encoded && !alpha) return;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(encoded);
  const bool subsampled = d != nullptr && (d->log2_chroma_w > 0 || d->log2_chroma_h > 0);
  if (!subsampled) {
    if (alpha && d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA)) return;
    throw std::logic_error("a 4:4:4 output differs from the route's only by alpha");
  }
  const bool planar_ycbcr = (d->flags & AV_PIX_FMT_FLAG_PLANAR) && !(d->flags & AV_PIX_FMT_FLAG_RGB) &&
                            !(d->flags & AV_PIX_FMT_FLAG_BE) && d->nb_components == 3 && d->comp[0].depth >= 8 &&
                            d->comp[0].depth + d->comp[0].shift <= 16 && d->log2_chroma_w == 1 && d->log2_chroma_h <= 1;
  if (!planar_ycbcr || route != AV_PIX_FMT_YUV444P16LE || alpha) {
    throw std::logic_error(
        "subsampled outputs are planar or semi-planar 4:2:0 or 4:2:2 Y'CbCr from 16-bit 4:4:4, without alpha");
  }
  subsampled_ = true;
  desc_ = d;
  depth_ = d->comp[0].depth;
  log2_h_ = d->log2_chroma_h;
  // A component with a plane of its own and no bits to spare (yuv420p) is
  // rounded straight into it; one that shares its plane (NV12's Cb and Cr) or
  // keeps its bits high in a word (P010) is stored by its description.
  for (int c = 0; c < 3; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    own_plane_[c] = comp.plane == c && comp.offset == 0 && comp.shift == 0 && comp.step == (depth_ > 8 ? 2 : 1);
  }
}

void OutputStep::Band(const FrameRoute& route, const Planes& in, AVPixelFormat in_format, const Planes& out,
                      int32_t first_row, int32_t rows, bool interlaced) const {
  int64_t clipped = 0;
  if (subsampled_) {
    int32_t first = 0, count = 0;
    RowsRead(first_row, rows, interlaced, first, count);
    const double tolerance = kOutputGuard / kGuardMargin / std::ldexp(1.0, depth_ - kRouteDepth);
    const std::unique_ptr<ValueBand> values = route.Values(in, first, count, tolerance);
    clipped = BringDown(*values, out, first_row, rows, interlaced);
  } else {
    clipped = route.ConvertBand(in, out, first_row, rows);
    if (alpha_) CarryAlpha(in, in_format, out, first_row, rows);
  }
  if (clipped != 0) clipped_ += clipped;
}

void OutputStep::RowsRead(int32_t first_row, int32_t rows, bool interlaced, int32_t& first, int32_t& count) const {
  const ChromaDownsampler down(width_, height_, log2_h_, interlaced);
  int32_t r0 = 0, r1 = 0;
  OwnedRows(first_row, rows, log2_h_, down.PlaneHeight(), r0, r1);
  int32_t lo = first_row, hi = first_row + rows - 1;
  for (int32_t r = r0; r < r1; ++r) {
    const ChromaTaps taps = down.Taps(r);
    for (int i = 0; i < taps.count; ++i) {
      lo = std::min(lo, taps.row[i]);
      hi = std::max(hi, taps.row[i]);
    }
  }
  first = lo;
  count = hi - lo + 1;
}

int64_t OutputStep::BringDown(ValueBand& values, const Planes& out, int32_t first_row, int32_t rows, bool interlaced,
                              double guard) const {
  if (!subsampled_) throw std::logic_error("only a subsampled output is brought down");
  const ChromaDownsampler down(width_, height_, log2_h_, interlaced);
  int32_t first = 0, count = 0;
  RowsRead(first_row, rows, interlaced, first, count);
  int32_t r0 = 0, r1 = 0;
  OwnedRows(first_row, rows, log2_h_, down.PlaneHeight(), r0, r1);
  const int32_t width = width_;
  const int32_t plane_width = down.PlaneWidth();
  const double scale = std::ldexp(1.0, depth_ - kRouteDepth);
  const double max = std::ldexp(1.0, depth_) - 1;
  const bool check = values.Bound() > 0;
  if (values.Bound() * scale > kOutputGuard / kGuardMargin) throw std::logic_error("values too far for the guard");
  const bool bytes = depth_ <= 8;
  Scratch& s = ThreadScratch();
  s.Reserve(width, plane_width);
  double* const luma = s.row.data();
  double* const cb = luma + width;
  double* const cr = cb + width;
  const auto ring = [&](int32_t y, int c) {
    return s.ring.data() + (static_cast<std::size_t>(y % kRingRows) * 2 + c) * plane_width;
  };

  // Row y of component c's plane from `count` values times `to_code`, rounded once.
  const auto store = [&](int c, int32_t y, int32_t count, const double* values_of, double to_code,
                         const auto& exact) -> int64_t {
    if (!own_plane_[c]) {
      auto* codes = reinterpret_cast<uint8_t*>(s.codes.data());
      const int64_t n = RoundRow<uint16_t>(values_of, to_code, max, guard, check, count, codes, s, exact);
      WriteComponent(desc_, out, c, y, count, s.codes.data());
      return n;
    }
    uint8_t* row_out = out.data[c] + static_cast<std::ptrdiff_t>(y) * out.linesize[c];
    return bytes ? RoundRow<uint8_t>(values_of, to_code, max, guard, check, count, row_out, s, exact)
                 : RoundRow<uint16_t>(values_of, to_code, max, guard, check, count, row_out, s, exact);
  };

  int64_t clipped = 0;
  // Subsampled row r, from the sums across in the ring; a sample within the
  // guard of a boundary from the definition's values of the pixels it is made of.
  const auto chroma_row = [&](int32_t r) {
    const ChromaTaps taps = down.Taps(r);
    const double to_code = taps.scale * scale;  // both powers of two
    for (int c : {1, 2}) {
      const double* rows_of[4];
      for (int i = 0; i < taps.count; ++i) rows_of[i] = ring(taps.row[i], c - 1);
      double* sums = s.sums.data();
      for (int32_t j = 0; j < plane_width; ++j) sums[j] = Weighted(taps, rows_of, j);
      const auto exact = [&](int32_t j) {
        const int32_t from = down.First(j);
        const int32_t n = std::min(width, 2 * j + 2) - from;
        double across[4] = {};
        for (int i = 0; i < taps.count; ++i) {
          double y3[3], cb3[3], cr3[3];
          values.Exact(taps.row[i], from, n, y3, cb3, cr3);
          across[i] = down.AcrossOne(c == 1 ? cb3 : cr3, j);
        }
        const double* const across_of[4] = {across, across + 1, across + 2, across + 3};
        return Weighted(taps, across_of, 0);
      };
      clipped += store(c, r, plane_width, sums, to_code, exact);
    }
  };

  int32_t next = r0;
  for (int32_t y = first; y < first + count; ++y) {
    values.Row(y, luma, cb, cr);
    if (y >= first_row && y < first_row + rows) {
      const auto exact = [&](int32_t x) {
        double e[3];
        values.Exact(y, x, 1, e, e + 1, e + 2);
        return e[0];
      };
      clipped += store(0, y, width, luma, scale, exact);
    }
    down.Across(cb, ring(y, 0));
    down.Across(cr, ring(y, 1));
    while (next < r1) {
      const ChromaTaps taps = down.Taps(next);
      if (*std::max_element(taps.row, taps.row + taps.count) > y) break;
      chroma_row(next++);
    }
  }
  return clipped;
}

void OutputStep::CarryAlpha(const Planes& in, AVPixelFormat in_format, const Planes& out, int32_t first_row,
                            int32_t rows) const {
  const AVPixFmtDescriptor* in_desc = av_pix_fmt_desc_get(in_format);
  const AVPixFmtDescriptor* out_desc = av_pix_fmt_desc_get(encoded_);
  const bool palette = (in_desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  const int in_alpha = palette ? 0 : in_desc->nb_components - 1;
  const int out_alpha = out_desc->nb_components - 1;
  const double in_max = palette ? 255.0 : static_cast<double>((1 << in_desc->comp[in_alpha].depth) - 1);
  const double out_max = static_cast<double>((1 << out_desc->comp[out_alpha].depth) - 1);
  std::vector<uint16_t> row(width_);
  int64_t clipped = 0;  // none: every value lies within [0, in_max]
  for (int32_t y = first_row; y < first_row + rows; ++y) {
    ReadComponent(in_desc, in, in_alpha, y, width_, row.data());
    for (int32_t x = 0; x < width_; ++x) {
      const uint16_t a = palette ? reinterpret_cast<const uint32_t*>(in.data[1])[row[x]] >> 24 : row[x];
      row[x] = RoundToCode(a * out_max / in_max, out_max, clipped);
    }
    WriteComponent(out_desc, out, out_alpha, y, width_, row.data());
  }
}

}  // namespace tovrangel::tool
