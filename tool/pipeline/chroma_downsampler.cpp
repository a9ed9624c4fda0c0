#include "tool/pipeline/chroma_downsampler.h"

#include <algorithm>

namespace tovrangel::tool {
namespace {

// Index i of n samples mirrored into them: -1 is 0, n is n - 1 (and a plane
// of one sample is that sample however far it is mirrored).
int32_t Mirror(int32_t i, int32_t n) {
  const int32_t reflected = i < 0 ? -i - 1 : i >= n ? 2 * n - 1 - i : i;
  return std::clamp(reflected, 0, n - 1);
}

// One sample's sum across: the definition's order.
inline double Sum3(double left, double centre, double right) { return (left + 2.0 * centre) + right; }

constexpr int32_t kLeastFieldHeight = 4;  // two rows a field, one of chroma

}  // namespace

ChromaDownsampler::ChromaDownsampler(int32_t width, int32_t height, int log2_h, bool fields)
    : width_(width),
      height_(height),
      log2_h_(log2_h),
      fields_(fields && log2_h == 1 && height >= kLeastFieldHeight),
      plane_width_(static_cast<int32_t>((int64_t{width} + 1) >> 1)),
      plane_height_(static_cast<int32_t>((int64_t{height} + (1 << log2_h) - 1) >> log2_h)) {}

ChromaTaps ChromaDownsampler::Taps(int32_t r) const {
  if (log2_h_ == 0) return {{r, 0, 0, 0}, {1.0, 0, 0, 0}, 1, 1.0 / 4};
  if (!fields_) {
    ChromaTaps taps{{}, {1.0, 3.0, 3.0, 1.0}, 4, 1.0 / 32};
    for (int i = 0; i < 4; ++i) taps.row[i] = Mirror(2 * r - 1 + i, height_);
    return taps;
  }
  // A field's rows are the frame's every second one, from its first; its
  // chroma rows alternate in the plane as they do.
  const int32_t field = r & 1;
  const int32_t k = r >> 1;
  const int32_t field_height = (height_ + 1 - field) / 2;
  ChromaTaps taps = field == 0 ? ChromaTaps{{}, {3.0, 7.0, 5.0, 1.0}, 4, 1.0 / 64}
                               : ChromaTaps{{}, {1.0, 5.0, 7.0, 3.0}, 4, 1.0 / 64};
  for (int i = 0; i < 4; ++i) taps.row[i] = 2 * Mirror(2 * k - 1 + i, field_height) + field;
  return taps;
}

void ChromaDownsampler::Across(const double* row, double* sums) const {
  if (width_ < 3) {
    for (int32_t j = 0; j < plane_width_; ++j) sums[j] = AcrossOne(row + First(j), j);
    return;
  }
  sums[0] = Sum3(row[0], row[0], row[1]);
  const int32_t inner = width_ / 2;  // samples whose neighbours are both in the row: 2j + 1 < width
  for (int32_t j = 1; j < inner; ++j) {
    sums[j] = Sum3(row[2 * j - 1], row[2 * j], row[2 * j + 1]);
  }
  for (int32_t j = std::max(1, inner); j < plane_width_; ++j) sums[j] = AcrossOne(row + First(j), j);
}

double ChromaDownsampler::AcrossOne(const double* values_from_first, int32_t j) const {
  const int32_t first = First(j);
  const auto at = [&](int32_t x) { return values_from_first[Mirror(x, width_) - first]; };
  return Sum3(at(2 * j - 1), at(2 * j), at(2 * j + 1));
}

}  // namespace tovrangel::tool
