#include "tool/raw_stream.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "conversion/convert_frame.h"

namespace tovrangel::tool {
namespace {

static_assert(std::endian::native == std::endian::little, "raw frames are read in place as little-endian");

// Reads up to `bytes`; returns how many arrived before the end of the input.
std::size_t ReadFully(std::FILE* in, void* data, std::size_t bytes) {
  std::size_t got = 0;
  while (got < bytes) {
    const std::size_t n = std::fread(static_cast<char*>(data) + got, 1, bytes - got, in);
    if (n == 0) {
      if (std::ferror(in)) {
        throw std::runtime_error(std::string("cannot read input: ") + std::strerror(errno));
      }
      break;
    }
    got += n;
  }
  return got;
}

}  // namespace

PixelFormat ParsePixelFormat(const std::string& name) {
  if (name == "yc") {
    return PixelFormat::kYc;
  }
  throw std::runtime_error("unknown format '" + name + "' (known: yc)");
}

std::size_t BytesPerPixel(PixelFormat) { return sizeof(YcPixel); }

int64_t ConvertRawStream(std::FILE* in, OutputFile& out, FrameSize size, PixelFormat format) {
  const std::size_t frame_bytes = size.Pixels() * BytesPerPixel(format);
  std::vector<YcPixel> frame(size.Pixels());
  int64_t frames = 0;
  for (;;) {
    const std::size_t got = ReadFully(in, frame.data(), frame_bytes);
    if (got == 0) {
      return frames;
    }
    if (got < frame_bytes) {
      throw std::runtime_error("input ends inside frame " + std::to_string(frames + 1) + ": it has " +
                               std::to_string(got) + " of " + std::to_string(frame_bytes) + " bytes");
    }
    ConvertFrame(frame.data(), size.width, size.height, size.width);
    out.Write(frame.data(), frame_bytes);
    ++frames;
  }
}

}  // namespace tovrangel::tool
