#include "tool/formats/raw/raw_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "conversion/convert_frame.h"
#include "conversion/convert_path.h"
#include "tool/formats/clipped_note.h"
#include "tool/io/progress.h"
#include "tool/pipeline/frame_pipeline.h"
#include "tool/pipeline/frame_route.h"

namespace tovrangel::tool {
namespace {

static_assert(std::endian::native == std::endian::little, "raw frames are read in place as little-endian");

// Frames in memory at most: one being read, one or two being converted, one
// being written.
constexpr std::size_t kFramesInFlight = 4;
// A frame's buffer grows as its bytes arrive, by at least this much at a
// time, so that a --size larger than the input costs no more than the input.
constexpr std::size_t kGrowBytes = std::size_t{16} << 20;

// A frame's 16-bit words (every format has three a pixel), left uninitialised
// until read into.
struct RawFrame {
  std::unique_ptr<uint16_t[]> words;
  std::size_t capacity = 0;  // words

  void Grow(std::size_t to, std::size_t keep) {
    auto grown = std::make_unique_for_overwrite<uint16_t[]>(to);
    if (keep > 0) std::memcpy(grown.get(), words.get(), keep * sizeof(uint16_t));
    words = std::move(grown);
    capacity = to;
  }
};

// Reads up to `count` words into `frame`, growing it as bytes arrive; returns
// the bytes read, fewer than asked only at the end of the input.
std::size_t ReadGrowing(Input& in, RawFrame& frame, std::size_t count) {
  const std::size_t bytes = count * sizeof(uint16_t);
  std::size_t got = 0;
  while (got < bytes) {
    if (got == frame.capacity * sizeof(uint16_t)) {
      frame.Grow(std::min(count, frame.capacity + std::max(frame.capacity, kGrowBytes / sizeof(uint16_t))),
                 got / sizeof(uint16_t));
    }
    const std::size_t want = frame.capacity * sizeof(uint16_t) - got;
    const std::size_t n = in.Read(reinterpret_cast<char*>(frame.words.get()) + got, want);
    got += n;
    if (n < want) break;
  }
  return got;
}

std::runtime_error EndsInsideFrame(const Input& in, int64_t frame, uint64_t got, std::size_t frame_bytes) {
  return std::runtime_error(in.Name() + " ends inside frame " + std::to_string(frame) + ": it has " +
                            std::to_string(got) + " of " + std::to_string(frame_bytes) + " bytes (is --size right?)");
}

std::runtime_error Empty(const Input& in) {
  return std::runtime_error(in.Name() + " is empty: there is no frame to convert");
}

// The planes of a raw frame, as FFmpeg lays out the format.
Planes RawPlanes(PixelFormat format, FrameSize size, uint16_t* words) {
  constexpr std::ptrdiff_t kSampleBytes = 2;
  auto* bytes = reinterpret_cast<uint8_t*>(words);
  const std::ptrdiff_t width = size.width;
  if (format == PixelFormat::kRgb48le) return Planes{{bytes}, {width * 3 * kSampleBytes}};
  const std::size_t plane = size.Pixels() * kSampleBytes;
  const std::ptrdiff_t row = width * kSampleBytes;
  return Planes{{bytes, bytes + plane, bytes + 2 * plane}, {row, row, row}};
}

// FFmpeg's name for the format; the host's pixels have none.
AVPixelFormat RawFormat(PixelFormat format) {
  return format == PixelFormat::kRgb48le ? AV_PIX_FMT_RGB48LE : AV_PIX_FMT_YUV444P16LE;
}

std::unique_ptr<FrameRoute> RouteFor(const StreamOptions& options) {
  if (options.format == PixelFormat::kYc) return nullptr;
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(RawFormat(options.format));
  return MakeFrameRoute({options.size.width, options.size.height, format, SampleColour{}, format, options.host_pixel,
                         ToolConvertPath()});
}

}  // namespace

PixelFormat ParsePixelFormat(const std::string& name) {
  if (name == "yc") return PixelFormat::kYc;
  if (name == "rgb48le") return PixelFormat::kRgb48le;
  if (name == "yuv444p16le") return PixelFormat::kYuv444p16le;
  throw std::runtime_error("unknown format '" + name + "' (known: yc, rgb48le, yuv444p16le)");
}

std::size_t BytesPerPixel(PixelFormat format) {
  if (format == PixelFormat::kYc) return sizeof(YcPixel);
  return static_cast<std::size_t>(av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(RawFormat(format)))) / 8;
}

std::vector<std::string> ConvertRawStream(Input& in, OutputFile& out, const StreamOptions& options,
                                          ThreadPool& pool) {
  const FrameSize size = options.size;
  const PixelFormat format = options.format;
  const std::size_t frame_words = 3 * size.Pixels();
  const std::size_t frame_bytes = size.Pixels() * BytesPerPixel(format);

  // A file's length tells the number of frames; when what is written can
  // still be thrown away, a length that does not fit fails at once.
  int64_t total = 0;
  if (const std::optional<uint64_t> left = in.BytesLeft()) {
    if (*left == 0) throw Empty(in);
    total = static_cast<int64_t>(*left / frame_bytes);
    if (*left % frame_bytes != 0 && !out.WritesThrough()) {
      throw EndsInsideFrame(in, total + 1, *left % frame_bytes, frame_bytes);
    }
  }
  Progress progress(options.progress, total);
  const std::unique_ptr<FrameRoute> route = RouteFor(options);
  const ConvertPath path = ToolConvertPath();

  int64_t frames = 0;
  const FrameStages<RawFrame> stages{
      [&](RawFrame& frame) {
        try {
          const std::size_t got = ReadGrowing(in, frame, frame_words);
          if (got == frame_bytes) {
            ++frames;
            return true;
          }
          if (got == 0 && frames == 0) throw Empty(in);
          if (got != 0) throw EndsInsideFrame(in, frames + 1, got, frame_bytes);
          return false;
        } catch (const std::bad_alloc&) {
          throw std::runtime_error("not enough memory for frames of " + std::to_string(size.width) + "x" +
                                   std::to_string(size.height));
        }
      },
      [&](RawFrame& frame, int32_t first_row, int32_t rows) {
        if (route) {
          const Planes planes = RawPlanes(format, size, frame.words.get());
          route->ConvertBand(planes, planes, first_row, rows);
        } else {
          auto* pixels = reinterpret_cast<YcPixel*>(frame.words.get());
          ConvertFrame(pixels + static_cast<std::size_t>(first_row) * size.width, size.width, rows, size.width, path);
        }
      },
      [&](RawFrame& frame) {
        out.Write(frame.words.get(), frame_bytes);
        progress.FrameDone();
      },
  };
  ThrowIfFailed(RunFramePipeline(pool, size.height, kFramesInFlight, stages), out, WrittenFrames::kStandAlone);
  if (!route || route->Clipped() == 0) return {};
  return {ClippedNote(route->Clipped(), RawFormat(format), out.Name())};
}

}  // namespace tovrangel::tool
