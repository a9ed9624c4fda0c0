/*
 * Builds the output container from the input's streams as the video plan lays them out, then
 * writes packets into it. The constructor makes an output stream for each kept input stream and
 * records a Route for every input index, holding its output index, timestamp offset, any subtitle
 * rewriter and whether it is audio. Start fills the video stream from the opened encoder and
 * writes the header, so WriteOther and WriteVideo come after it and Finish comes last. Other
 * streams' packets go through WriteCopied, which shifts and rescales them and counts them against
 * the held-bytes bound. Each write ends in CheckWritten.
 */
#include "tool/formats/video/muxer.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "tool/formats/video/container.h"
#include "tool/formats/video/held_packets.h"

namespace tovrangel::tool {
namespace {

// A picture's file name and type where its stream names none (an MP4's
// cover), for a container that holds it as an attached file.
struct PictureFile {
  AVCodecID codec;
  const char* name;
  const char* mime_type;
};
// AttachPicture looks this table up by codec. A codec that is not listed gets the plain name
// "cover" and a generic type.
constexpr PictureFile kPictureFiles[] = {
    {AV_CODEC_ID_MJPEG, "cover.jpg", "image/jpeg"}, {AV_CODEC_ID_PNG, "cover.png", "image/png"},
    {AV_CODEC_ID_BMP, "cover.bmp", "image/bmp"},    {AV_CODEC_ID_GIF, "cover.gif", "image/gif"},
    {AV_CODEC_ID_WEBP, "cover.webp", "image/webp"}, {AV_CODEC_ID_TIFF, "cover.tiff", "image/tiff"},
};

// Makes `out` an attached file holding the picture of `in`.
void AttachPicture(const AVStream& in, AVStream& out) {
  AVCodecParameters& p = *out.codecpar;
  p.codec_type = AVMEDIA_TYPE_ATTACHMENT;
  p.codec_id = in.codecpar->codec_id;
  const AVPacket& picture = in.attached_pic;
  // The picture's bytes go into extradata. The buffer is padded and zeroed past their size, as
  // FFmpeg expects of extradata.
  p.extradata =
      static_cast<uint8_t*>(av_mallocz(static_cast<std::size_t>(picture.size) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (p.extradata == nullptr) throw std::bad_alloc();
  std::copy_n(picture.data, picture.size, p.extradata);
  p.extradata_size = picture.size;
  // Clears the flags that AddStream copied from the input stream, among them its attached-picture
  // mark, since the stream is now an attachment.
  out.disposition = 0;
  const PictureFile* file = nullptr;
  for (const PictureFile& row : kPictureFiles) {
    if (row.codec == p.codec_id) file = &row;
  }
  // Sets a tag only where the copied metadata lacks it, so a file name or type that the input
  // already gives is kept. A failed set throws.
  const auto name = [&](const char* key, const char* value) {
    if (av_dict_get(out.metadata, key, nullptr, 0) == nullptr && av_dict_set(&out.metadata, key, value, 0) < 0) {
      throw std::bad_alloc();
    }
  };
  name("filename", file != nullptr ? file->name : "cover");
  name("mimetype", file != nullptr ? file->mime_type : "application/octet-stream");
}

// Moves a packet's times back by `offset`.
void Shift(AVPacket* packet, int64_t offset) {
  // A time that is unset stays unset rather than becoming a negative number.
  if (packet->pts != AV_NOPTS_VALUE) packet->pts -= offset;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts -= offset;
}

}  // namespace

Muxer::Muxer(const Demuxer& in, OutputFile& out, const VideoPlan& plan)
    : in_(in),
      io_(out),
      start_offset_(plan.start_offset),
      keep_discarded_(plan.keep_discarded),
      held_bytes_(plan.memory.held_packet_bytes) {
  AVFormatContext* context = nullptr;
  Check(avformat_alloc_output_context2(&context, plan.target.container, nullptr, nullptr), FfmpegSide::kWriting,
        "cannot write " + out.Name());
  context_.reset(context);
  // Writing goes through io_'s AVIO context, so a failure of the file itself is reported by
  // io_.ThrowIfFailed.
  context->pb = io_.Context();
  av_dict_copy(&context->metadata, in.Context().metadata, 0);
  // Has one Route for every input stream, so a packet's input stream_index indexes it directly.
  // Streams that are left out keep out = -1.
  routes_.resize(in.Context().nb_streams);
  for (unsigned i = 0; i < in.Context().nb_streams; ++i) AddStream(*in.Context().streams[i], plan.streams.at(i));
  if (plan.chapters) CopyChapters();
}

Muxer::~Muxer() = default;

void Muxer::CopyChapters() {
  const AVFormatContext& in = in_.Context();
  AVFormatContext& out = *context_;
  // nb_chapters is counted up only as each chapter is stored. If an allocation throws partway, the
  // context holds, and later frees, just the chapters made so far.
  out.chapters = static_cast<AVChapter**>(av_calloc(in.nb_chapters, sizeof(AVChapter*)));
  if (out.chapters == nullptr) throw std::bad_alloc();
  for (unsigned i = 0; i < in.nb_chapters; ++i) {
    const AVChapter& from = *in.chapters[i];
    auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (to == nullptr) throw std::bad_alloc();
    out.chapters[out.nb_chapters++] = to;  // freed with the context from here on
    // For example, a 2 s start offset (2,000,000 in AV_TIME_BASE units) in a 1/1000 time base is
    // 2000, so a chapter from 1500 to 5000 becomes 0 to 3000, clamped at zero.
    const int64_t offset = av_rescale_q(start_offset_, AV_TIME_BASE_Q, from.time_base);
    to->id = from.id;
    to->time_base = from.time_base;
    to->start = std::max<int64_t>(from.start - offset, 0);
    to->end = std::max<int64_t>(from.end - offset, 0);
    if (av_dict_copy(&to->metadata, from.metadata, 0) < 0) throw std::bad_alloc();
  }
}

void Muxer::AddStream(const AVStream& in, const StreamPlan& plan) {
  if (plan.fate == StreamFate::kLeftOut) return;
  AVStream* out = avformat_new_stream(context_.get(), nullptr);
  if (out == nullptr) throw std::bad_alloc();
  // The muxer may change this time base when the header is written. WriteCopied therefore rescales
  // to the output stream's time base as it stands at write time.
  out->time_base = in.time_base;
  out->disposition = in.disposition;
  av_dict_copy(&out->metadata, in.metadata, 0);
  Route& route = routes_[in.index];
  route.out = out->index;
  // For example, a 1 s offset in a 1/90000 time base is 90000.
  route.offset = av_rescale_q(start_offset_, AV_TIME_BASE_Q, in.time_base);
  if (plan.fate == StreamFate::kVideo) {
    out->avg_frame_rate = in.avg_frame_rate;
    out->r_frame_rate = in.r_frame_rate;
    // A null value removes the key. These tags were copied from the input and describe its own
    // encoding, not the new one.
    av_dict_set(&out->metadata, "encoder", nullptr, 0);
    av_dict_set(&out->metadata, "duration", nullptr, 0);
    av_dict_set(&out->metadata, "alpha_mode", nullptr, 0);
  } else if (plan.fate == StreamFate::kRewritten) {
    route.rewriter = std::make_unique<SubtitleRewriter>(in, plan.rewrite_to, *out);
  } else if (plan.fate == StreamFate::kAttached) {
    AttachPicture(in, *out);
    // WriteOther drops every packet of a stream whose route has out < 0.
    route.out = -1;  // its packet, the picture, is in the attachment
  } else {
    Check(avcodec_parameters_copy(out->codecpar, in.codecpar), FfmpegSide::kWriting,
          "cannot copy " + StreamName(in) + " of " + in_.Name());
    // A zero tag lets the output container pick its own tag for the codec, since the input's tag
    // may not fit it.
    out->codecpar->codec_tag = 0;
    route.audio = in.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  }
}

void Muxer::Start(const AVCodecContext& encoder, AVRational sample_aspect_ratio) {
  // Assumes the plan kept the video, so that its route has a real output index.
  AVStream& video = *context_->streams[routes_[in_.Video().index].out];
  Check(avcodec_parameters_from_context(video.codecpar, &encoder), FfmpegSide::kWriting,
        "cannot write the converted video");
  video.time_base = encoder.time_base;
  video.sample_aspect_ratio = sample_aspect_ratio;
  // Where several rows match, the last one wins. Where none matches, the tag stays as the
  // encoder's parameters set it.
  for (const VideoTag& tag : ContainerOf(context_->oformat).video_tags) {
    if (tag.codec == encoder.codec_id) video.codecpar->codec_tag = tag.tag;
  }
  encoder_time_base_ = encoder.time_base;
  // WriteVideo receives times in the encoder's time base, so the offset is converted to that base
  // once, here.
  video_offset_ = av_rescale_q(start_offset_, AV_TIME_BASE_Q, encoder.time_base);
  // Writing the header may change the streams' time bases, which is why the writes read them
  // afterwards.
  CheckWritten(avformat_write_header(context_.get(), nullptr));
}

void Muxer::WriteOther(AVPacket* packet) {
  // A stream that appears while the input is read (MPEG-TS) was not laid out.
  if (static_cast<std::size_t>(packet->stream_index) >= routes_.size()) return;
  Route& route = routes_[packet->stream_index];
  if (route.out < 0) return;
  // Discarded packets of non-audio streams are dropped. For audio, each discarded packet replaces
  // the one held before it (unref, then ref), so only the last one is kept.
  if (!keep_discarded_ && (packet->flags & AV_PKT_FLAG_DISCARD) != 0) {
    if (!route.audio) return;
    if (!route.left_out) route.left_out = NewPacket();
    av_packet_unref(route.left_out.get());
    if (av_packet_ref(route.left_out.get(), packet) < 0) throw std::bad_alloc();
    return;
  }
  // std::exchange empties left_out, so the held packet is written once, just before the first kept
  // packet, and freed after the call.
  if (route.left_out) WriteCopied(std::exchange(route.left_out, nullptr).get());
  if (route.rewriter) {
    route.rewriter->Rewrite(*packet, [&](AVPacket* p) { WriteCopied(p); });
  } else {
    WriteCopied(packet);
  }
}

// A packet of an input stream, as its output stream takes it.
void Muxer::WriteCopied(AVPacket* packet) {
  // Looks the route up by the input stream's index, so this has to happen before stream_index is
  // rewritten below.
  const Route& route = routes_[packet->stream_index];
  Shift(packet, route.offset);
  av_packet_rescale_ts(packet, in_.Context().streams[packet->stream_index]->time_base,
                       context_->streams[route.out]->time_base);
  packet->stream_index = route.out;
  // A byte position in the input file means nothing in the output.
  packet->pos = -1;
  // FFmpeg's queue holds them until the video catches up, up to 10 s of the
  // stream's time however many they are (a pause in the video, its end, or
  // the encoder's delay): past the bound, what it holds is written, the
  // video's times still rising in its own stream.
  queued_ += PacketCost(*packet);
  Write(packet);
  // queued_ restarts at zero after the flush, so the bound applies to each stretch between
  // flushes.
  if (queued_ > held_bytes_) {
    CheckWritten(av_interleaved_write_frame(context_.get(), nullptr));
    queued_ = 0;
  }
}

void Muxer::WriteVideo(AVPacket* packet) {
  // Video packets are not counted in queued_. Only the other streams' packets count against the
  // held-bytes bound.
  const int out = routes_[in_.Video().index].out;
  Shift(packet, video_offset_);
  av_packet_rescale_ts(packet, encoder_time_base_, context_->streams[out]->time_base);
  packet->stream_index = out;
  Write(packet);
}

void Muxer::Finish() {
  CheckWritten(av_write_trailer(context_.get()));
  // Flushes the trailer's buffered bytes to the file before io_ is checked a last time.
  avio_flush(io_.Context());
  io_.ThrowIfFailed();
}

void Muxer::Write(AVPacket* packet) { CheckWritten(av_interleaved_write_frame(context_.get(), packet)); }

void Muxer::CheckWritten(int result) {
  // Checks the file first, so that its own failure is reported rather than FFmpeg's error code.
  io_.ThrowIfFailed();
  Check(result, FfmpegSide::kWriting, "cannot write the converted video");
}

}  // namespace tovrangel::tool
