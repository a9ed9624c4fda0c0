#include "tool/pipeline/sample_rows.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <bit>
#include <cstring>

#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {
namespace {

static_assert(std::endian::native == std::endian::little, "little-endian samples are read in place");

// A component that whole bytes of its own hold, little-endian: it can be read
// without FFmpeg's general line functions. (Of a big-endian word, those read
// the low byte where a component fits in 8 bits.)
bool OwnsItsBytes(const AVPixFmtDescriptor* d, const AVComponentDescriptor& comp) {
  if (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE)) return false;
  const int bits = comp.depth + comp.shift;
  if (bits <= 8) return comp.step >= 1;
  return bits <= 16 && comp.step >= 2;
}

// Whether another component of the format may lie in any of `c`'s bytes: one
// in the same plane at another step, or at the same step in the same bytes.
bool SharesBytes(const AVPixFmtDescriptor* d, int c) {
  const AVComponentDescriptor& comp = d->comp[c];
  const int bytes = (comp.depth + comp.shift + 7) / 8;
  for (int other = 0; other < d->nb_components; ++other) {
    const AVComponentDescriptor& o = d->comp[other];
    const int other_bytes = (o.depth + o.shift + 7) / 8;
    if (other == c || o.plane != comp.plane) continue;
    if (o.step != comp.step || (o.offset < comp.offset + bytes && comp.offset < o.offset + other_bytes)) return true;
  }
  return false;
}

uint8_t* RowStart(const Planes& p, const AVComponentDescriptor& comp, int32_t y) {
  return p.data[comp.plane] + y * p.linesize[comp.plane] + comp.offset;
}

// FFmpeg's line functions take int line sizes; they are given the row itself
// as row 0, so that a row's offset is never counted in an int.
struct RowOfPlanes {
  uint8_t* data[4] = {};
  int linesize[4] = {};
};

RowOfPlanes RowOf(const Planes& p, const AVComponentDescriptor& comp, int32_t y) {
  RowOfPlanes row;
  for (int i = 0; i < 4; ++i) row.data[i] = p.data[i];
  row.data[comp.plane] += y * p.linesize[comp.plane];
  return row;
}

// Samples of type T every `step` bytes from `s`, shifted down and masked.
// The common steps are constants, so that the compiler vectorises the loop.
template <typename T, int kStep>
void Gather(const uint8_t* s, int32_t count, int step, unsigned shift, unsigned mask, uint16_t* out) {
  if constexpr (kStep != 0) step = kStep;
  for (int32_t x = 0; x < count; ++x) {
    T v;
    std::memcpy(&v, s + static_cast<std::ptrdiff_t>(x) * step, sizeof v);
    out[x] = static_cast<uint16_t>((v >> shift) & mask);
  }
}

// Codes of type T every `step` bytes from `s`, shifted up; the bits below
// are zero.
template <typename T, int kStep>
void Scatter(const uint16_t* in, int32_t count, int step, unsigned shift, uint8_t* s) {
  if constexpr (kStep != 0) step = kStep;
  for (int32_t x = 0; x < count; ++x) {
    const auto v = static_cast<T>(in[x] << shift);
    std::memcpy(s + static_cast<std::ptrdiff_t>(x) * step, &v, sizeof v);
  }
}

}  // namespace

Planes PlanesOf(const AVFrame& frame) {
  Planes p{};
  for (int i = 0; i < 4; ++i) {
    p.data[i] = frame.data[i];
    p.linesize[i] = frame.linesize[i];
  }
  return p;
}

void ReadComponent(const AVPixFmtDescriptor* d, const Planes& p, int c, int32_t y, int32_t count, uint16_t* out) {
  const AVComponentDescriptor& comp = d->comp[c];
  if (!OwnsItsBytes(d, comp)) {
    const RowOfPlanes row = RowOf(p, comp, y);
    const uint8_t* data[4] = {row.data[0], row.data[1], row.data[2], row.data[3]};
    av_read_image_line2(out, data, row.linesize, d, 0, 0, c, count, 0, 2);
    return;
  }
  const uint8_t* s = RowStart(p, comp, y);
  const unsigned mask = MaxCode(comp);
  if (comp.depth + comp.shift <= 8) {
    switch (comp.step) {
      case 1: return Gather<uint8_t, 1>(s, count, comp.step, comp.shift, mask, out);
      case 2: return Gather<uint8_t, 2>(s, count, comp.step, comp.shift, mask, out);
      case 3: return Gather<uint8_t, 3>(s, count, comp.step, comp.shift, mask, out);
      case 4: return Gather<uint8_t, 4>(s, count, comp.step, comp.shift, mask, out);
      case 6: return Gather<uint8_t, 6>(s, count, comp.step, comp.shift, mask, out);
      case 8: return Gather<uint8_t, 8>(s, count, comp.step, comp.shift, mask, out);
      default: return Gather<uint8_t, 0>(s, count, comp.step, comp.shift, mask, out);
    }
  }
  switch (comp.step) {
    case 2: return Gather<uint16_t, 2>(s, count, comp.step, comp.shift, mask, out);
    case 4: return Gather<uint16_t, 4>(s, count, comp.step, comp.shift, mask, out);
    case 6: return Gather<uint16_t, 6>(s, count, comp.step, comp.shift, mask, out);
    case 8: return Gather<uint16_t, 8>(s, count, comp.step, comp.shift, mask, out);
    default: return Gather<uint16_t, 0>(s, count, comp.step, comp.shift, mask, out);
  }
}

void WriteComponent(const AVPixFmtDescriptor* d, const Planes& p, int c, int32_t y, int32_t count, const uint16_t* in) {
  const AVComponentDescriptor& comp = d->comp[c];
  // FFmpeg's line function adds a component's bits to what its bytes hold,
  // for components that share them; one that has its bytes to itself is
  // stored whole, in one byte up to 8 bits and in two above, the bits below
  // a shifted one (P010's) zero, whatever the bytes held before.
  if (!OwnsItsBytes(d, comp) || SharesBytes(d, c)) {
    RowOfPlanes row = RowOf(p, comp, y);
    av_write_image_line2(in, row.data, row.linesize, d, 0, 0, c, count, 2);
    return;
  }
  uint8_t* s = RowStart(p, comp, y);
  if (comp.depth + comp.shift <= 8) {
    switch (comp.step) {
      case 1: return Scatter<uint8_t, 1>(in, count, comp.step, comp.shift, s);
      case 2: return Scatter<uint8_t, 2>(in, count, comp.step, comp.shift, s);
      case 3: return Scatter<uint8_t, 3>(in, count, comp.step, comp.shift, s);
      case 4: return Scatter<uint8_t, 4>(in, count, comp.step, comp.shift, s);
      case 6: return Scatter<uint8_t, 6>(in, count, comp.step, comp.shift, s);
      case 8: return Scatter<uint8_t, 8>(in, count, comp.step, comp.shift, s);
      default: return Scatter<uint8_t, 0>(in, count, comp.step, comp.shift, s);
    }
  }
  switch (comp.step) {
    case 2: return Scatter<uint16_t, 2>(in, count, comp.step, comp.shift, s);
    case 4: return Scatter<uint16_t, 4>(in, count, comp.step, comp.shift, s);
    case 6: return Scatter<uint16_t, 6>(in, count, comp.step, comp.shift, s);
    case 8: return Scatter<uint16_t, 8>(in, count, comp.step, comp.shift, s);
    default: return Scatter<uint16_t, 0>(in, count, comp.step, comp.shift, s);
  }
}

uint16_t* Plain16Row(const AVPixFmtDescriptor* d, const Planes& p, int c, int32_t y, bool full_depth) {
  const AVComponentDescriptor& comp = d->comp[c];
  const bool plain =
      OwnsItsBytes(d, comp) && comp.step == 2 && comp.shift == 0 && comp.depth > 8 && (!full_depth || comp.depth == 16);
  return plain ? reinterpret_cast<uint16_t*>(RowStart(p, comp, y)) : nullptr;
}

}  // namespace tovrangel::tool
