/*
 * Turns decoded frames into frames the encoder takes, several at a time, and hands them back in
 * the order they were pushed. ColourOf decides how a frame's pixels are read. Push fills a reused
 * or new Slot, keeps its swscale contexts when format and colour are unchanged, and starts a pool
 * task. That task converts the whole frame to R'G'B', runs ConvertSamples in bands of rows, and
 * the last band converts to the encoder's format. Pop waits on the oldest slot's latch and
 * recycles the slot handed out before it; mutex_ and changed_ guard the queues and flags shared by
 * both threads.
 */
#include "tool/video_frames.h"

#include <atomic>
#include <latch>
#include <new>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "tool/rgb_samples.h"

namespace tovrangel::tool {
namespace {

// Frames being converted at once, beside the bands of each: the serial steps
// of one frame (to R'G'B' and to the encoder's format) overlap with others.
constexpr std::size_t kFramesInFlight = 4;

// Bit-exact arithmetic, the same on every processor, with chroma interpolated
// to every pixel.
constexpr int kSwsFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

constexpr AVPixelFormat kRgb = AV_PIX_FMT_RGB48;  // 16-bit R, G, B in host order, as ConvertSamples takes them

struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

bool IsRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// One or two components (grey, or grey with alpha) without the RGB flag, so no matrix is applied
// to them.
bool IsGrey(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && d->nb_components <= 2 && !(d->flags & AV_PIX_FMT_FLAG_RGB);
}

std::string FormatName(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  return name != nullptr ? name : "unknown";
}

// A frame of `format` whose rows are `alignment`-aligned; with alignment 1 the
// rows are back to back, as ConvertSamples wants them.
void Allocate(AVFrame& frame, AVPixelFormat format, int width, int height, int alignment) {
  // Releases this frame's reference to its old buffers, so an encoder still holding them keeps its
  // own reference.
  av_frame_unref(&frame);
  frame.format = format;
  frame.width = width;
  frame.height = height;
  if (av_frame_get_buffer(&frame, alignment) < 0) throw std::bad_alloc();
}

// A context from `from` to `to`, reading YCbCr with `in` and writing it with
// `out` where those apply.
SwsPtr Converter(AVPixelFormat from, AVPixelFormat to, int width, int height, const SourceColour& in,
                 const SourceColour& out) {
  // Source and destination sizes are equal, so only the pixel format and colour change, never the
  // size.
  SwsPtr context(sws_getContext(width, height, from, width, height, to, kSwsFlags, nullptr, nullptr, nullptr));
  if (!context) {
    throw std::runtime_error("cannot convert " + FormatName(from) + " pixels to " + FormatName(to));
  }
  // The range arguments are 1 for full range and 0 for limited; brightness 0 and contrast and
  // saturation of 1 << 16 (1.0 in 16.16) leave the values unchanged.
  sws_setColorspaceDetails(context.get(), sws_getCoefficients(in.matrix), in.full_range ? 1 : 0,
                           sws_getCoefficients(out.matrix), out.full_range ? 1 : 0, 0, 1 << 16, 1 << 16);
  return context;
}

}  // namespace

FramePtr NewFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

SourceColour ColourOf(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (!sws_isSupportedInput(format)) {
    throw std::runtime_error("its pixels (" + FormatName(format) + ") cannot be converted to R'G'B'");
  }
  SourceColour colour;
  // R'G'B' formats have no matrix and are always read as full range.
  if (IsRgb(format)) {
    colour.full_range = true;
    return colour;
  }
  switch (frame.colorspace) {
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RESERVED:
      // BT.709 is kept as the default matrix, but it is only marked assumed where chroma exists
      // for it to apply to.
      colour.matrix_assumed = !IsGrey(format);
      break;
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
      colour.matrix = frame.colorspace;
      break;
    // Any other matrix is an error for colour pixels; grey pixels ignore the matrix, so the
    // default stays.
    default:
      if (!IsGrey(format)) {
        const char* name = av_color_space_name(frame.colorspace);
        throw std::runtime_error(std::string("its colour matrix (") + (name != nullptr ? name : "unknown") +
                                 ") is not one that can be read as R'G'B' here");
      }
  }
  // The deprecated "J" formats are full range whatever the frame says.
  const bool j_format = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                        format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
  colour.full_range = j_format || frame.color_range == AVCOL_RANGE_JPEG;
  // Only an unspecified range on a non-J format counts as assumed; a declared limited range does
  // not.
  colour.range_assumed = !j_format && frame.color_range == AVCOL_RANGE_UNSPECIFIED;
  return colour;
}

struct VideoFramesInFlight::Slot {
  FramePtr decoded = NewFrame();
  FramePtr rgb = NewFrame();
  FramePtr encoded;  // null when the encoder takes the R'G'B' frame itself
  SwsPtr to_rgb;
  AVPixelFormat to_rgb_format = AV_PIX_FMT_NONE;
  SourceColour to_rgb_colour;
  SwsPtr from_rgb;
  // Counted down once per band; Pop and the destructor wait on it.
  std::unique_ptr<std::latch> done;
  // Lets the band that finishes last, whichever it is, run the final conversion exactly once.
  std::atomic<int> bands_left = 0;
  std::atomic<bool> failed = false;

  // The frame Pop hands out: the encoder-format copy if there is one, else the R'G'B' frame
  // itself.
  AVFrame& Result() { return encoded ? *encoded : *rgb; }
};

VideoFramesInFlight::VideoFramesInFlight(ThreadPool& pool, const VideoCodec& codec, int width, int height)
    : pool_(pool), codec_(codec), width_(width), height_(height) {}

VideoFramesInFlight::~VideoFramesInFlight() {
  // Pool tasks hold references to these slots, so they must finish before the slots are freed.
  for (auto& slot : in_flight_) slot->done->wait();
}

bool VideoFramesInFlight::Push(AVFrame& decoded, const SourceColour& colour) {
  std::unique_ptr<Slot> slot;
  {
    std::unique_lock lock(mutex_);
    // Back-pressure: blocks the decoding thread until fewer than kFramesInFlight frames are
    // converting, or the encoder has stopped.
    changed_.wait(lock, [&] { return stopped_ || in_flight_.size() < kFramesInFlight; });
    if (stopped_) return false;
    if (!spare_.empty()) {
      slot = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // A new slot is built outside the lock.
  if (!slot) slot = std::make_unique<Slot>();
  av_frame_unref(slot->decoded.get());
  av_frame_move_ref(slot->decoded.get(), &decoded);
  AVFrame& in = *slot->decoded;

  const auto format = static_cast<AVPixelFormat>(in.format);
  const SourceColour& c = slot->to_rgb_colour;
  // Building a context is costly, so it is rebuilt only when the pixel format, matrix or range
  // changes from this slot's last frame.
  if (!slot->to_rgb || format != slot->to_rgb_format || colour.matrix != c.matrix ||
      colour.full_range != c.full_range) {
    slot->to_rgb = Converter(format, kRgb, width_, height_, colour, SourceColour{AVCOL_SPC_BT709, true});
    slot->to_rgb_format = format;
    slot->to_rgb_colour = colour;
  }
  // The codec is fixed for this object, so each slot builds its from-R'G'B' context and frame only
  // once.
  if (codec_.format != kRgb && !slot->from_rgb) {
    slot->from_rgb = Converter(kRgb, codec_.format, width_, height_, SourceColour{AVCOL_SPC_BT709, true},
                               SourceColour{codec_.matrix, codec_.range == AVCOL_RANGE_JPEG});
    slot->encoded = NewFrame();
  }
  // The encoder may still hold the frames this slot handed out last time.
  if (slot->rgb->buf[0] == nullptr || !av_frame_is_writable(slot->rgb.get())) {
    // Alignment 1 keeps the rows contiguous, which ConvertSamples needs.
    Allocate(*slot->rgb, kRgb, width_, height_, 1);
  }
  if (slot->encoded && (slot->encoded->buf[0] == nullptr || !av_frame_is_writable(slot->encoded.get()))) {
    // Alignment 0 lets FFmpeg choose the alignment for the encoder's frame.
    Allocate(*slot->encoded, codec_.format, width_, height_, 0);
  }
  AVFrame& out = slot->Result();
  out.pts = in.pts;
  out.pkt_duration = in.pkt_duration;
  out.sample_aspect_ratio = in.sample_aspect_ratio;

  slot->failed = false;
  // A fresh latch for each frame, sized to the same band count that Start puts in bands_left.
  slot->done = std::make_unique<std::latch>(BandCount(height_, pool_));
  Start(*slot);
  {
    std::lock_guard lock(mutex_);
    in_flight_.push_back(std::move(slot));
  }
  changed_.notify_all();
  return true;
}

void VideoFramesInFlight::EndOfInput() {
  {
    std::lock_guard lock(mutex_);
    input_over_ = true;
  }
  changed_.notify_all();
}

AVFrame* VideoFramesInFlight::Pop() {
  Slot* slot = nullptr;
  {
    std::unique_lock lock(mutex_);
    // The previously returned frame stays valid until this call, so its slot only becomes spare
    // now.
    if (popped_) spare_.push_back(std::move(popped_));
    changed_.notify_all();
    changed_.wait(lock, [&] { return input_over_ || !in_flight_.empty(); });
    // Reached only after EndOfInput; an empty queue then means every frame was popped.
    if (in_flight_.empty()) return nullptr;
    slot = in_flight_.front().get();
  }
  // Only this thread takes frames out, so the oldest stays in place.
  slot->done->wait();
  {
    std::lock_guard lock(mutex_);
    popped_ = std::move(in_flight_.front());
    in_flight_.pop_front();
  }
  changed_.notify_all();
  // The failure flag is read only after the latch, when every band and both scales have finished.
  if (popped_->failed) throw std::runtime_error("swscale failed to convert a frame");
  return &popped_->Result();
}

void VideoFramesInFlight::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void VideoFramesInFlight::Start(Slot& slot) {
  pool_.Submit([this, &slot] {
    const AVFrame& in = *slot.decoded;
    AVFrame& rgb = *slot.rgb;
    // The whole-frame conversion to R'G'B' runs in one task before any band starts, since each
    // band needs its rows ready.
    if (sws_scale(slot.to_rgb.get(), in.data, in.linesize, 0, height_, rgb.data, rgb.linesize) != height_) {
      slot.failed = true;
    }
    slot.bands_left = BandCount(height_, pool_);
    SubmitBands(pool_, height_, *slot.done, [this, &slot](int32_t first_row, int32_t rows) {
      AVFrame& rgb = *slot.rgb;
      auto* samples = reinterpret_cast<uint16_t*>(rgb.data[0] + static_cast<std::size_t>(first_row) * rgb.linesize[0]);
      ConvertSamples(samples, width_, rows, SampleLayout{3, 65535});
      // The last band to finish turns the frame into the encoder's format.
      if (slot.bands_left.fetch_sub(1) == 1 && slot.encoded) {
        AVFrame& out = *slot.encoded;
        if (sws_scale(slot.from_rgb.get(), rgb.data, rgb.linesize, 0, height_, out.data, out.linesize) != height_) {
          slot.failed = true;
        }
      }
    });
  });
}

}  // namespace tovrangel::tool
