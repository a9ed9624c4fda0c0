// libFuzzer target: any bytes as an H.264 stream's decoder configuration and
// first packets, through the reader of its field order. The first byte gives
// the configuration's length, the second where the two packets after it part
// (in 255ths). Whatever it reads, it must read nothing past the bytes given
// and say one of the orders it knows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tool/formats/video/h264_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> bytes(data + 2, size - 2);
  const std::size_t extradata = std::min<std::size_t>(data[0], bytes.size());
  const std::span<const uint8_t> packets = bytes.subspan(extradata);
  const std::size_t first = packets.size() * data[1] / 255;
  tovrangel::tool::H264FieldOrder order(bytes.first(extradata));
  order.Read(packets.first(first));
  order.Read(packets.subspan(first));
  switch (order.Order()) {
    case AV_FIELD_UNKNOWN:
    case AV_FIELD_PROGRESSIVE:
    case AV_FIELD_TT:
    case AV_FIELD_BB: return 0;
    default: std::abort();
  }
}
