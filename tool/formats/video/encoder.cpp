#include "tool/formats/video/encoder.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "tool/formats/video/ffmpeg_io.h"

namespace tovrangel::tool {
namespace {

constexpr int kFfv1Version3 = 3;  // slices and their checksums
// For frames too thin for slices that FFmpeg 5.1's version 3 keeps whole (see
// Ffv1Slices): version 1, one slice without checksums, keeps every pixel of
// every size.
constexpr int kFfv1Version1 = 1;

// FFmpeg's frame threads tell only that they could not start when their
// codec refuses its settings; the same settings on one thread give the
// codec's own reason, which this throws. Returns where one thread opens.
void ThrowOneThreadReason(const AVCodecContext& failed, const AVCodec* encoder, AVDictionary*& options,
                          const std::string& what) {
  CodecContextPtr one(avcodec_alloc_context3(encoder));
  if (!one) throw std::bad_alloc();
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  if (parameters == nullptr) throw std::bad_alloc();
  int result = avcodec_parameters_from_context(parameters, &failed);
  if (result >= 0) result = avcodec_parameters_to_context(one.get(), parameters);
  avcodec_parameters_free(&parameters);
  one->time_base = failed.time_base;
  one->framerate = failed.framerate;
  one->flags = failed.flags;
  one->thread_count = 1;
  if (result >= 0) result = avcodec_open2(one.get(), encoder, &options);
  av_dict_free(&options);
  Check(result, FfmpegSide::kWriting, what);
}

// Why a frame's size is not a whole number of chroma samples, in x264's words
// ("width not divisible by 2 (255x143)"); nothing where it is. x265 writes
// its own reason on standard error, which the tool keeps shut, and FFmpeg
// passes on only that it could not open.
std::optional<std::string> OffChromaGrid(const AVCodecContext& c) {
  const AVPixFmtDescriptor& pixels = *av_pix_fmt_desc_get(c.pix_fmt);
  const std::string size = " (" + std::to_string(c.width) + "x" + std::to_string(c.height) + ")";
  if (c.width % (1 << pixels.log2_chroma_w) != 0) {
    return "width not divisible by " + std::to_string(1 << pixels.log2_chroma_w) + size;
  }
  if (c.height % (1 << pixels.log2_chroma_h) != 0) {
    return "height not divisible by " + std::to_string(1 << pixels.log2_chroma_h) + size;
  }
  return std::nullopt;
}

}  // namespace

Encoder::Encoder(const VideoCodec& codec, const Compression& compression, const EncoderSettings& settings)
    : codec_(codec), interlaced_(settings.tags.interlaced), top_field_first_(settings.tags.top_field_first) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
  if (encoder == nullptr) {
    throw std::runtime_error("this build of FFmpeg's libraries has no " + std::string(codec.encoder) + " encoder for " +
                             codec.title + " (--codec " + codec.name + ")");
  }
  context_.reset(avcodec_alloc_context3(encoder));
  if (!context_) throw std::bad_alloc();
  AVCodecContext& c = *context_;
  c.width = settings.width;
  c.height = settings.height;
  c.sample_aspect_ratio = settings.sample_aspect_ratio;
  c.time_base = settings.time_base;
  c.framerate = settings.frame_rate;
  c.pix_fmt = settings.format.format;
  const VideoTags& tags = settings.tags;
  c.chroma_sample_location = tags.siting;
  c.field_order = tags.field_order;
  if (tags.interlaced && codec.interlaced_coding) c.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  c.color_trc = tags.transfer;
  c.color_primaries = tags.primaries;
  c.colorspace = tags.matrix;
  c.color_range = tags.range;
  c.thread_count = CodecThreads(settings.threads);
  if (settings.global_header) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  const int ffv1_slices = IsFfv1(codec) ? Ffv1Slices(settings.width, settings.height, settings.format.format) : 0;
  if (IsFfv1(codec) && ffv1_slices == 0) {
    c.level = kFfv1Version1;
  } else if (IsFfv1(codec)) {
    c.level = kFfv1Version3;
    c.slices = ffv1_slices;
    av_dict_set(&options, "slicecrc", "1", 0);
  } else {
    if (const std::optional<double> crf = compression.crf ? compression.crf : codec.default_crf) {
      av_dict_set(&options, "crf", std::to_string(*crf).c_str(), 0);
    }
    if (!compression.preset.empty()) av_dict_set(&options, codec.preset_option, compression.preset.c_str(), 0);
    // ProRes's and DNxHR's encoders take their profile as an option of their own.
    if (settings.format.profile != FF_PROFILE_UNKNOWN) av_dict_set_int(&options, "profile", settings.format.profile, 0);
    const std::string name = codec.encoder;
    // The look-ahead the memory plan leaves room for.
    const std::string lookahead = std::to_string(settings.lookahead);
    if (name == "libx264" && settings.lookahead >= 0) av_dict_set(&options, "rc-lookahead", lookahead.c_str(), 0);
    // x264 writes the field order it opens with into its settings and its
    // picture timing; FFmpeg 5.1's wrapper gives it each frame's order only
    // once it is open, which its order counts follow and they do not (top
    // first, its default, over bottom-first order counts). Opened with the
    // frames' order, all three say one.
    if (name == "libx264" && tags.interlaced) {
      av_dict_set(&options, "x264-params", tags.top_field_first ? "tff=1" : "bff=1", 0);
    }
    if (name == "libx265") {
      const std::string params = "log-level=none" + (settings.lookahead >= 0 ? ":rc-lookahead=" + lookahead : "");
      av_dict_set(&options, "x265-params", params.c_str(), 0);
    }
    if (name == "libvpx-vp9") {
      c.bit_rate = 0;  // with a crf: constant quality, no bit rate to hold
      av_dict_set(&options, "row-mt", "1", 0);
      if (settings.lookahead >= 0) av_dict_set(&options, "lag-in-frames", lookahead.c_str(), 0);
    }
  }
  AVDictionary* retry_options = nullptr;
  av_dict_copy(&retry_options, options, 0);
  const int threads = c.thread_count;  // a failed open may change it
  const int opened = avcodec_open2(&c, encoder, &options);
  av_dict_free(&options);
  const std::string what = std::string("cannot open the ") + codec.title + " encoder";
  if (opened < 0 && opened != AVERROR(EAGAIN) && threads > 1 &&
      (encoder->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0) {
    ThrowOneThreadReason(c, encoder, retry_options, what);
  }
  av_dict_free(&retry_options);
  if (opened < 0 && std::string(codec.encoder) == "libx265") {
    if (const std::optional<std::string> fault = OffChromaGrid(c)) {
      FfmpegReason(opened, FfmpegSide::kWriting);  // FFmpeg's own words are not kept for a later error
      throw std::runtime_error(what + ": " + *fault);
    }
  }
  CheckCodecOpen(opened, FfmpegSide::kWriting, what, threads);
}

void Encoder::Encode(AVFrame* frame, const std::function<void(AVPacket*)>& write) {
  const std::string what = std::string("cannot encode ") + codec_.title + " video";
  if (frame != nullptr) {
    durations_[frame->pts] = frame->pkt_duration;
    // Some encoders (ProRes) write the colour their frames declare, not their
    // own settings: each frame declares what the encoder was opened with.
    frame->color_primaries = context_->color_primaries;
    frame->color_trc = context_->color_trc;
    frame->colorspace = context_->colorspace;
    frame->color_range = context_->color_range;
    frame->chroma_location = context_->chroma_sample_location;
    frame->interlaced_frame = interlaced_;
    frame->top_field_first = top_field_first_;
  }
  Check(avcodec_send_frame(context_.get(), frame), FfmpegSide::kWriting, what);
  const PacketPtr packet = NewPacket();
  int received = 0;
  while ((received = avcodec_receive_packet(context_.get(), packet.get())) >= 0) {
    if (const auto d = durations_.find(packet->pts); d != durations_.end()) {
      if (packet->duration <= 0) packet->duration = d->second;
      durations_.erase(d);
    }
    write(packet.get());
    av_packet_unref(packet.get());
  }
  if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) Check(received, FfmpegSide::kWriting, what);
}

}  // namespace tovrangel::tool
