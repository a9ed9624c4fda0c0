#include "tool/formats/video/muxer.h"

#include <new>
#include <stdexcept>

#include "tool/formats/video/codec.h"

namespace tovrangel::tool {
namespace {

// 1 where the container holds the codec, 0 where it does not, negative where
// it cannot tell.
int Holds(const AVOutputFormat* container, AVCodecID codec) {
  return avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL);
}

}  // namespace

Muxer::Muxer(const Demuxer& in, OutputFile& out, const AVOutputFormat* container, std::vector<std::string>& notes,
             std::size_t held_bytes)
    : in_(in), io_(out), held_(held_bytes), held_bytes_(held_bytes) {
  AVFormatContext* context = nullptr;
  Check(avformat_alloc_output_context2(&context, container, nullptr, nullptr), FfmpegSide::kWriting, 
              "cannot write " + out.Name());
  context_.reset(context);
  context->pb = io_.Context();
  av_dict_copy(&context->metadata, in.Context().metadata, 0);
  plans_.resize(in.Context().nb_streams);
  for (unsigned i = 0; i < in.Context().nb_streams; ++i) PlanStream(*in.Context().streams[i], container, notes);
  CopyChapters(container, notes);
}

void Muxer::CopyChapters(const AVOutputFormat* container, std::vector<std::string>& notes) {
  const AVFormatContext& in = in_.Context();
  if (in.nb_chapters == 0) return;
  if (!HoldsChapters(container)) {
    notes.push_back("the " + std::to_string(in.nb_chapters) + " chapters of " + in_.Name() + " are left out: a " +
                    container->long_name + " file holds none");
    return;
  }
  AVFormatContext& out = *context_;
  out.chapters = static_cast<AVChapter**>(av_calloc(in.nb_chapters, sizeof(AVChapter*)));
  if (out.chapters == nullptr) throw std::bad_alloc();
  for (unsigned i = 0; i < in.nb_chapters; ++i) {
    const AVChapter& from = *in.chapters[i];
    auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (to == nullptr) throw std::bad_alloc();
    out.chapters[out.nb_chapters++] = to;  // freed with the context from here on
    to->id = from.id;
    to->time_base = from.time_base;
    to->start = from.start;
    to->end = from.end;
    if (av_dict_copy(&to->metadata, from.metadata, 0) < 0) throw std::bad_alloc();
  }
}

Muxer::~Muxer() = default;

void Muxer::PlanStream(const AVStream& in, const AVOutputFormat* container, std::vector<std::string>& notes) {
  const AVMediaType type = in.codecpar->codec_type;
  const AVCodecID codec = in.codecpar->codec_id;
  const std::string name = StreamName(in) + " of " + in_.Name();
  const bool video = &in == &in_.Video();
  AVCodecID rewrite_to = AV_CODEC_ID_NONE;
  if (!video) {
    // A stream its demuxer discards itself: MP4's and MOV's chapter track,
    // which comes as the chapters.
    if (in.discard == AVDISCARD_ALL) return;
    if (IsRawStream(container)) {
      notes.push_back(name + " is left out: raw frames hold the video alone");
      return;
    }
    const bool copied = type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_ATTACHMENT;
    if (!copied) {
      notes.push_back(name +
                      " is left out: only the first video stream is converted, and audio, subtitles and "
                      "attachments copied");
      return;
    }
    if (type == AVMEDIA_TYPE_ATTACHMENT && !IsMatroska(container)) {
      notes.push_back(name + " is left out: a " + container->long_name + " file holds no attachments");
      return;
    }
    if (type != AVMEDIA_TYPE_ATTACHMENT && Holds(container, codec) == 0) {
      if (type == AVMEDIA_TYPE_SUBTITLE && CanRewriteSubtitles(codec, container->subtitle_codec)) {
        rewrite_to = container->subtitle_codec;
        notes.push_back(name + " is written as " + avcodec_get_name(rewrite_to) + " subtitles, which a " +
                        container->long_name + " file holds");
      } else if (!IsMatroska(container) &&
                 Holds(av_guess_format("matroska", nullptr, nullptr), codec) != 0) {
        throw std::runtime_error(std::string("a ") + container->long_name + " file cannot hold " + name +
                                 " (write a .mkv file)");
      } else {
        notes.push_back(name + " is left out: a " + container->long_name + " file cannot hold it");
        return;
      }
    }
  }
  AVStream* out = avformat_new_stream(context_.get(), nullptr);
  if (out == nullptr) throw std::bad_alloc();
  out->time_base = in.time_base;
  out->disposition = in.disposition;
  av_dict_copy(&out->metadata, in.metadata, 0);
  Plan& plan = plans_[in.index];
  plan.out = out->index;
  if (video) {
    out->avg_frame_rate = in.avg_frame_rate;
    out->r_frame_rate = in.r_frame_rate;
    av_dict_set(&out->metadata, "encoder", nullptr, 0);
    av_dict_set(&out->metadata, "duration", nullptr, 0);
    av_dict_set(&out->metadata, "alpha_mode", nullptr, 0);
  } else if (rewrite_to != AV_CODEC_ID_NONE) {
    plan.rewriter = std::make_unique<SubtitleRewriter>(in, rewrite_to, *out);
  } else {
    Check(avcodec_parameters_copy(out->codecpar, in.codecpar), FfmpegSide::kWriting, "cannot copy " + name);
    out->codecpar->codec_tag = 0;
  }
}

void Muxer::Start(const AVCodecContext& encoder, AVRational sample_aspect_ratio) {
  AVStream& video = *context_->streams[plans_[in_.Video().index].out];
  Check(avcodec_parameters_from_context(video.codecpar, &encoder), FfmpegSide::kWriting, "cannot write the converted video");
  video.time_base = encoder.time_base;
  video.sample_aspect_ratio = sample_aspect_ratio;
  // MP4 and MOV mark H.265 with its parameter sets in the header as 'hvc1',
  // which the editors and players of one platform require; FFmpeg writes 'hev1'.
  const std::string container = context_->oformat->name;
  if (encoder.codec_id == AV_CODEC_ID_HEVC && (container == "mp4" || container == "mov")) {
    video.codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
  }
  encoder_time_base_ = encoder.time_base;
  CheckWritten(avformat_write_header(context_.get(), nullptr));
  started_ = true;
  held_.Release([&](AVPacket* packet) { WriteCopied(packet); });
}

void Muxer::WriteOther(AVPacket* packet) {
  // A stream that appears while the input is read (MPEG-TS) was not laid out.
  if (static_cast<std::size_t>(packet->stream_index) >= plans_.size()) return;
  const Plan& plan = plans_[packet->stream_index];
  if (plan.out < 0) return;
  auto write = [&](AVPacket* p) {
    if (started_) {
      WriteCopied(p);
      return;
    }
    held_.Hold(*p);  // the header may still change the output streams' time bases
  };
  if (plan.rewriter) {
    plan.rewriter->Rewrite(*packet, write);
  } else {
    write(packet);
  }
}

// A packet of an input stream, as its output stream takes it.
void Muxer::WriteCopied(AVPacket* packet) {
  const int out = plans_[packet->stream_index].out;
  av_packet_rescale_ts(packet, in_.Context().streams[packet->stream_index]->time_base,
                       context_->streams[out]->time_base);
  packet->stream_index = out;
  packet->pos = -1;
  // FFmpeg's queue holds them until the video catches up, up to 10 s of the
  // stream's time however many they are (a pause in the video, its end, or
  // the encoder's delay): past the bound, what it holds is written, the
  // video's times still rising in its own stream.
  queued_ += PacketCost(*packet);
  Write(packet);
  if (queued_ > held_bytes_) {
    CheckWritten(av_interleaved_write_frame(context_.get(), nullptr));
    queued_ = 0;
  }
}

void Muxer::WriteVideo(AVPacket* packet) {
  const int out = plans_[in_.Video().index].out;
  av_packet_rescale_ts(packet, encoder_time_base_, context_->streams[out]->time_base);
  packet->stream_index = out;
  Write(packet);
}

void Muxer::Finish() {
  CheckWritten(av_write_trailer(context_.get()));
  avio_flush(io_.Context());
  io_.ThrowIfFailed();
}

void Muxer::Write(AVPacket* packet) { CheckWritten(av_interleaved_write_frame(context_.get(), packet)); }

void Muxer::CheckWritten(int result) {
  io_.ThrowIfFailed();
  Check(result, FfmpegSide::kWriting, "cannot write the converted video");
}

}  // namespace tovrangel::tool
