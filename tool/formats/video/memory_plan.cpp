#include "tool/formats/video/memory_plan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "tool/io/failure.h"

namespace tovrangel::tool {
namespace {

// Memory follows a budget (--memory), whatever size the video claims. Of what
// is left of it once the encoder's own buffer is set aside, half holds the
// frames in flight, each decoded and converted (16-bit 4:4:4), and a quarter
// the decoder's threads, each with a decoded frame of its own; the rest is
// left for the frames the decoder keeps as references. A frame for which
// not even one of each fits is refused, and the decoder refuses frames larger
// than that (FFmpeg's max_pixels), wherever in the stream they come.
constexpr std::size_t kConvertedBytesPerPixel = 6;
// What a pixel of a decoded frame may take where the stream does not yet
// tell its pixel format (16-bit R'G'B'A).
constexpr std::size_t kUnknownDecodedBytesPerPixel = 8;
// FFmpeg 5.1's FFV1 encoder sets aside and zeroes a packet buffer of this
// many bytes a pixel, up to 2 GiB, as it codes the first frame.
constexpr std::size_t kFfv1PacketBytesPerPixel = 148;
constexpr std::size_t kMaxFfv1Packet = std::size_t{2} << 30;
// One converted while the one before is encoded, and more where they fit.
// Two frames of 8K take far longer to encode than to convert (measured: 5
// frames of 8K to FFV1, 190 MB less at the peak with two than with three,
// and no change in time beyond the noise of two runs of five pairs).
constexpr std::size_t kMaxFramesInFlight = 4;
constexpr std::size_t kFramesShare = 2;   // half of the budget
constexpr std::size_t kThreadsShare = 4;  // a quarter
// The other streams' packets held while the video is read ahead of them, or
// pauses, or has ended: a sixteenth of the budget, 16 MiB at most, shared by
// the muxer and the frames' slots; what is beyond goes to a temporary file.
constexpr std::size_t kHeldShare = 16;
constexpr std::size_t kMaxHeld = std::size_t{16} << 20;

std::size_t HeldBytes(std::size_t budget) { return std::min(budget / kHeldShare, kMaxHeld); }

// x264's frame threads wait for the rows of the frames they refer to, so that
// it keeps every core busy only with more threads than cores: half as many
// again, as it chooses itself (measured: 100 frames of 1080p on 8 cores in
// three quarters of the time). FFV1's slices and x265's frame threads gain
// nothing from more, and x265 holds more frames.
int EncoderThreads(const VideoCodec& codec, int threads) {
  return codec.encoder == std::string("libx264") ? threads + threads / 2 : threads;
}

// What a lossy encoder keeps whatever its settings, on one thread and with
// the least look-ahead: its reference and look-ahead frames at its own depth,
// `frames` frames of the format it is given, and `bytes_per_pixel` besides
// (motion and mode data, larger in x265 and libvpx). Measured with
// bench/memory_bench.sh on 3 frames of 3840x2160 at --threads 1, the peak
// less a ProRes run's on the same input: 4:4:4 at 10 bits and 4:2:0 at 8,
// x264 653 and 115 MiB, x265 615 and 232, libvpx's VP9 1483 and 644. The
// most look-ahead is what it may choose itself, whatever the preset (x264's
// and x265's slowest 60, libvpx's 25): where that many fit, it chooses.
struct LossyEncoder {
  const char* encoder;
  std::size_t frames;
  std::size_t bytes_per_pixel;
  std::size_t most_lookahead;
};

constexpr LossyEncoder kLossyEncoders[] = {
    {"libx264", 15, 0, 60},
    {"libx265", 11, 16, 60},
    {"libvpx-vp9", 24, 48, 25},
};

const LossyEncoder* LossyOf(const VideoCodec& codec) {
  for (const LossyEncoder& lossy : kLossyEncoders) {
    if (codec.encoder == std::string(lossy.encoder)) return &lossy;
  }
  return nullptr;
}

// Bytes a frame of width x height takes in `format`; 0 where it is not known.
std::size_t FrameBytes(AVPixelFormat format, int width, int height) {
  const int bytes = format == AV_PIX_FMT_NONE ? -1 : av_image_get_buffer_size(format, width, height, 1);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

// What the encoder takes whatever the plan: FFV1's packet buffer, a lossy
// encoder's least frames (given frames of `encoded_bytes`; not counted until
// the format it is given is known).
std::size_t EncoderOwn(const VideoCodec& codec, std::size_t pixels, std::size_t encoded_bytes) {
  if (codec.encoder == std::string("ffv1")) return std::min(pixels * kFfv1PacketBytesPerPixel, kMaxFfv1Packet);
  const LossyEncoder* lossy = LossyOf(codec);
  if (lossy == nullptr || encoded_bytes == 0) return 0;
  return lossy->frames * encoded_bytes + lossy->bytes_per_pixel * pixels;
}

// What each of the encoder's threads takes a pixel of the frame, for those
// whose threads grow with the frame. FFmpeg 5.1's DNxHR encoder keeps a rate
// control table of 1025 entries of 8 bytes a macroblock in each thread's
// context (32 bytes a pixel); FFVHuff each thread's packet (12 bytes a pixel
// at 16 bits) and its own frame. Measured on 3 frames of 3840x2160 16-bit
// 4:4:4: DNxHR 266 MiB more than ProRes on one thread and 290 more for each
// thread beyond; FFVHuff 136 and 118. ProRes's threads take little, FFV1's
// buffer is counted apart, and the lossy encoders' threads hold frames
// (kLossyFrameBytesPerPixel).
std::size_t EncoderThreadBytesPerPixel(const VideoCodec& codec) {
  const std::string name = codec.encoder;
  if (name == "dnxhd") return 36;
  if (name == "ffvhuff") return 17;
  return 0;
}

// A frame that a lossy encoder holds beyond its least, in its look-ahead or
// on a frame thread: the picture at up to 16 bits 4:4:4 and its quarter-size
// copies for the look-ahead's estimates.
constexpr std::size_t kLossyFrameBytesPerPixel = 8;
// Fewer frames than this make x264's, x265's and libvpx's rate control blind.
constexpr std::size_t kMinLookahead = 10;

// Bytes a frame of `pixels` takes once decoded, in `format` where known.
std::size_t DecodedBytes(AVPixelFormat format, int width, int height) {
  const int bytes = format == AV_PIX_FMT_NONE ? -1 : av_image_get_buffer_size(format, width, height, 1);
  return bytes > 0 ? static_cast<std::size_t>(bytes)
                   : static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kUnknownDecodedBytesPerPixel;
}

// What the smallest run for frames of `pixels` takes: the encoder's own, and
// the frames in flight and the decoder's threads one each.
std::size_t LeastMemory(const VideoCodec& codec, std::size_t pixels, std::size_t decoded, std::size_t encoded) {
  return EncoderOwn(codec, pixels, encoded) +
         std::max(kFramesShare * (pixels * kConvertedBytesPerPixel + decoded), kThreadsShare * decoded);
}

// The most pixels a frame may have within `budget`, decoded at
// `decoded_per_pixel` bytes and given to the encoder at `encoded_per_pixel`.
int64_t MaxPixels(const VideoCodec& codec, std::size_t budget, std::size_t decoded_per_pixel,
                  std::size_t encoded_per_pixel) {
  const std::size_t per_pixel = std::max(kFramesShare * (kConvertedBytesPerPixel + decoded_per_pixel),
                                         kThreadsShare * decoded_per_pixel) +
                                (LossyOf(codec) != nullptr ? EncoderOwn(codec, 1, encoded_per_pixel) : 0);
  const bool ffv1 = codec.encoder == std::string("ffv1");
  // With the encoder's buffer growing with the frame, or at its cap.
  std::size_t pixels = budget / (per_pixel + (ffv1 ? kFfv1PacketBytesPerPixel : 0));
  if (ffv1 && budget > kMaxFfv1Packet) pixels = std::max(pixels, (budget - kMaxFfv1Packet) / per_pixel);
  return static_cast<int64_t>(std::min<std::size_t>(pixels, INT64_MAX));
}

std::string MemorySize(std::size_t bytes) {
  char text[32];
  if (bytes >= (std::size_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  } else {
    std::snprintf(text, sizeof text, "%.0f MiB", std::ceil(static_cast<double>(bytes) / (1 << 20)));
  }
  return text;
}

}  // namespace

// The probe's packets are read and given back before any frame is decoded or
// any packet held, so they take the same share.
std::size_t ProbeBytes(std::size_t budget) { return HeldBytes(budget); }

ThreadAndMemoryPlan PlanThreadsAndMemory(int width, int height, AVPixelFormat format, AVPixelFormat encoded_format,
                                         const VideoCodec& codec, int threads, std::size_t budget,
                                         const std::string& name) {
  const std::size_t pixels = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  const std::size_t decoded = std::max<std::size_t>(DecodedBytes(format, width, height), 1);
  const std::size_t decoded_per_pixel = pixels > 0 ? (decoded + pixels - 1) / pixels : kUnknownDecodedBytesPerPixel;
  const std::size_t encoded = FrameBytes(encoded_format, width, height);
  const std::size_t encoded_per_pixel = pixels > 0 ? (encoded + pixels - 1) / pixels : 0;
  // Holders: the muxer's queue, the frame being read and each in flight.
  const auto held = [&](std::size_t frames_in_flight) { return HeldBytes(budget) / (frames_in_flight + 2); };
  const ThreadAndMemoryPlan unknown{1, 1, CodecThreads(EncoderThreads(codec, threads)), -1,
                                    MaxPixels(codec, budget - HeldBytes(budget), decoded_per_pixel, encoded_per_pixel),
                                    held(1)};
  if (pixels == 0) return unknown;  // a stream that tells no size fails when its decoder opens
  const std::size_t thread_bytes = EncoderThreadBytesPerPixel(codec) * pixels;
  const std::size_t least = LeastMemory(codec, pixels, decoded, encoded) + HeldBytes(budget) + thread_bytes;
  if (least > budget) {
    throw Failure(FailureClass::kMemory, "the video of " + name + " has frames of " + std::to_string(width) + "x" +
                                             std::to_string(height) + ", which take at least " + MemorySize(least) +
                                             " to convert, more than the " + MemorySize(budget) +
                                             " allowed (--memory sets it)");
  }
  std::size_t left = budget - HeldBytes(budget) - EncoderOwn(codec, pixels, encoded);
  ThreadAndMemoryPlan plan = unknown;
  // The encoder's threads (and a lossy one's look-ahead beyond its least)
  // within a quarter of what is left, one thread at least; the frames and the
  // decoder share the rest.
  const std::size_t encoder_share = left / kThreadsShare;
  if (thread_bytes > 0) {
    plan.encoder_threads = static_cast<int>(
        std::clamp<std::size_t>(encoder_share / thread_bytes, 1, static_cast<std::size_t>(plan.encoder_threads)));
    left -= static_cast<std::size_t>(plan.encoder_threads) * thread_bytes;
  } else if (const LossyEncoder* lossy = LossyOf(codec)) {
    const std::size_t frames = encoder_share / (pixels * kLossyFrameBytesPerPixel);
    const auto threads_wanted = static_cast<std::size_t>(plan.encoder_threads);
    const std::size_t more_threads = std::clamp<std::size_t>(frames / 2, 1, threads_wanted) - 1;
    plan.encoder_threads = static_cast<int>(more_threads + 1);
    const std::size_t more_lookahead = std::min(frames - std::min(frames, more_threads),
                                                lossy->most_lookahead - kMinLookahead);
    if (kMinLookahead + more_lookahead < lossy->most_lookahead) {
      plan.encoder_lookahead = static_cast<int>(kMinLookahead + more_lookahead);
    }
    left -= std::min(left / 2, (more_threads + more_lookahead) * pixels * kLossyFrameBytesPerPixel);
  }
  const std::size_t frame = pixels * kConvertedBytesPerPixel + decoded;
  plan.frames_in_flight = std::clamp<std::size_t>(left / kFramesShare / frame, 1, kMaxFramesInFlight);
  plan.decoder_threads =
      static_cast<int>(std::clamp<std::size_t>(left / kThreadsShare / decoded, 1, CodecThreads(threads)));
  plan.held_packet_bytes = held(plan.frames_in_flight);
  return plan;
}

}  // namespace tovrangel::tool
