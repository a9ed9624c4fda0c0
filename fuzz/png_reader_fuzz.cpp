// libFuzzer target: the PNG reader on any bytes, and the writer on whatever it
// reads. Nothing may crash, hang, leak or grow beyond what the bytes hold.
//
// A mutated chunk almost always fails its CRC, which would hide everything
// behind the check; so the CRCs are made right again, unless the last byte is
// odd, which leaves the check itself to be fuzzed too.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "tool/formats/png/png_image.h"
#include "tool/io/input.h"
#include "tool/io/output_file.h"

namespace {

uint32_t BigEndian32(const std::string& s, std::size_t at) {
  return uint32_t{static_cast<uint8_t>(s[at])} << 24 | uint32_t{static_cast<uint8_t>(s[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(s[at + 2])} << 8 | static_cast<uint8_t>(s[at + 3]);
}

void FixCrcs(std::string& png) {
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const uint64_t length = BigEndian32(png, at);
    if (at + 12 + length > png.size()) return;
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tovrangel::tool;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[size - 1] & 1) == 0) FixCrcs(bytes);
  Input in = Input::FromBytes(std::move(bytes), "'fuzz.png'");
  try {
    Image image = ReadPng(in);
    image.srgb = true;
    OutputFile out("/dev/null");
    WritePng(out, image);
    out.Commit();
  } catch (const std::runtime_error&) {
    // A one-line error is the right answer to bad bytes.
  }
  return 0;
}
