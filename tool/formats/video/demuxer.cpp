#include "tool/formats/video/demuxer.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "tool/formats/video/demuxer_confinement.h"

namespace tovrangel::tool {
Demuxer::Demuxer(Input& in) : name_(in.Name()), io_(in) {
  Open();
  video_index_ = av_find_best_stream(context_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder_, 0);
  if (video_index_ == AVERROR_STREAM_NOT_FOUND) throw std::runtime_error(name_ + " has no video stream");
  if (video_index_ == AVERROR_DECODER_NOT_FOUND || decoder_ == nullptr) {
    // Which stream lacked a decoder is not told; the first video stream is what the user sees.
    std::string codec = "its codec";
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
      const AVCodecID id = context_->streams[i]->codecpar->codec_id;
      if (context_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        codec = id == AV_CODEC_ID_NONE ? "a codec they do not know" : std::string(avcodec_get_name(id));
        break;
      }
    }
    throw std::runtime_error("FFmpeg's libraries here cannot decode the video of " + name_ + " (" + codec + ")");
  }
}

void Demuxer::Open() {
  const AVInputFormat* format = nullptr;
  CheckRead(av_probe_input_buffer2(io_.Context(), &format, nullptr, nullptr, 0, 0));
  AVFormatContext* context = ConfinedDemuxContext(*format, name_);  // refuses a demuxer that reads more than IN
  context->pb = io_.Context();
  CheckRead(avformat_open_input(&context, nullptr, format, nullptr));  // frees it on failure
  context_.reset(context);
  CheckRead(avformat_find_stream_info(context, nullptr));
}

// Checks the result of a call that reads. Some files (MP4 with its index at
// the end) cannot be read from a stream that cannot seek.
void Demuxer::CheckRead(int result) {
  io_.ThrowIfFailed();
  if (result >= 0) return;
  const bool seekable = io_.Context()->seekable != 0;
  Check(result, FfmpegSide::kReading, "cannot read " + name_ + (seekable ? "" : ", a stream that cannot seek (is it readable as a file?)"));
}

bool Demuxer::Read(AVPacket* packet) {
  const int read = av_read_frame(context_.get(), packet);
  if (read == AVERROR_EOF) {
    io_.ThrowIfFailed();
    CheckEnd();
    return false;
  }
  CheckRead(read);
  if (packet->stream_index == video_index_) {
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
      throw std::runtime_error("the video of " + name_ + " is damaged or cut short (a packet is incomplete)");
    }
    if (packet->pos >= 0) video_end_ = packet->pos + packet->size;
  }
  return true;
}

// A YUV4MPEG stream is whole frames back to back; its demuxer drops a frame
// cut short without a word, so bytes left after the last whole one mean the
// file was cut inside a frame.
void Demuxer::CheckEnd() const {
  if (std::string(context_->iformat->name) != "yuv4mpegpipe" || video_end_ == 0) return;
  const uint64_t end = io_.Position();
  if (end > static_cast<uint64_t>(video_end_)) {
    throw std::runtime_error("the video of " + name_ + " ends inside a frame: " + std::to_string(end - video_end_) +
                             " bytes follow the last whole one (is the file cut short?)");
  }
}

int64_t Demuxer::ExpectedFrames(AVRational frame_rate) const {
  const AVStream& stream = Video();
  if (stream.nb_frames > 0) return stream.nb_frames;
  double seconds = 0;
  if (stream.duration > 0) {
    seconds = stream.duration * av_q2d(stream.time_base);
  } else if (context_->duration > 0) {
    seconds = context_->duration / static_cast<double>(AV_TIME_BASE);
  }
  return frame_rate.num > 0 ? static_cast<int64_t>(seconds * av_q2d(frame_rate) + 0.5) : 0;
}

// From the stream's own duration, the end Matroska writers note in a tag, or
// the file's duration when the video is all it holds.
int64_t Demuxer::DeclaredEnd() const {
  const AVStream& stream = Video();
  if (context_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return AV_NOPTS_VALUE;
  if (stream.duration > 0) {
    return (stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0) + stream.duration;
  }
  const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
  unsigned hours = 0, minutes = 0;
  double seconds = 0;
  if (tag != nullptr && std::sscanf(tag->value, "%u:%u:%lf", &hours, &minutes, &seconds) == 3) {
    const double end = (hours * 60.0 + minutes) * 60.0 + seconds;
    return static_cast<int64_t>(end / av_q2d(stream.time_base) + 0.5);
  }
  if (context_->nb_streams == 1 && context_->duration > 0) {
    const int64_t start = context_->start_time != AV_NOPTS_VALUE ? context_->start_time : 0;
    return av_rescale_q(start + context_->duration, {1, AV_TIME_BASE}, stream.time_base);
  }
  return AV_NOPTS_VALUE;
}

}  // namespace tovrangel::tool
