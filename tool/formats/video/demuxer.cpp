#include "tool/formats/video/demuxer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tool/formats/video/container_structure.h"
#include "tool/formats/video/demuxer_confinement.h"
#include "tool/formats/video/held_packets.h"
#include "tool/formats/video/stream_search.h"
#include "tool/io/failure.h"

namespace tovrangel::tool {
namespace {

// Enough of the input's start to hold a YUV4MPEG header line.
constexpr std::size_t kHeaderBytes = 1024;

// What FFmpeg's tables of a file take, a byte of the file, at most: an AVI's
// index of a million one-byte packets (a 26 MB file) took 185 MiB, 7 bytes a
// byte. Twice that is what a demuxer may ask for, up to 1 GiB.
constexpr uint64_t kTableBytesPerByte = 16;
constexpr uint64_t kMostTableBytes = uint64_t{1} << 30;

// Whether memory ran short where a demuxer could not have what it asked for,
// in a file of `bytes`: else it asked for more than anything in the file
// could need, for a size or a count its header claims, and the file is
// damaged. Memory set aside, not touched, takes no room but address space.
bool MemoryShort(uint64_t bytes) {
  const uint64_t room = std::min(std::max<uint64_t>(bytes, 1) * kTableBytesPerByte, kMostTableBytes);
  const std::unique_ptr<char[]> probe(new (std::nothrow) char[room]);
  return probe == nullptr;
}

// `what` ends at `reached` of the `declared` end, both in AV_TIME_BASE units.
[[noreturn]] void ThrowEndsEarly(const std::string& what, int64_t reached, int64_t declared) {
  char times[64];
  std::snprintf(times, sizeof times, "%.3f s of the %.3f s", reached / double{AV_TIME_BASE},
                declared / double{AV_TIME_BASE});
  throw std::runtime_error(what + " ends early, after " + times + " it declares (is the file cut short?)");
}

// What is wrong with a YUV4MPEG header whose demuxer refused it, where it is
// the frame size: FFmpeg's demuxer passes on a code that names no cause.
std::optional<std::string> Yuv4mpegSizeFault(const std::string& head) {
  std::istringstream line(head.substr(0, head.find('\n')));
  std::string token;
  line >> token;
  if (token != "YUV4MPEG2") return std::nullopt;
  std::optional<long long> width, height;
  while (line >> token) {
    if (token[0] == 'W') width = std::strtoll(token.c_str() + 1, nullptr, 10);
    if (token[0] == 'H') height = std::strtoll(token.c_str() + 1, nullptr, 10);
  }
  if (!width || !height) return "its YUV4MPEG header gives no frame size (W and H)";
  const std::string size = std::to_string(*width) + "x" + std::to_string(*height);
  if (*width <= 0 || *height <= 0) return "its YUV4MPEG header gives a frame of " + size + ", which is no picture";
  // av_image_check_size's limit, which every frame FFmpeg's libraries hold keeps to.
  if (*width >= INT_MAX / 8 || *height >= INT_MAX / 8 || (*width + 128) * (*height + 128) >= INT_MAX / 8) {
    return "its YUV4MPEG header gives a frame of " + size +
           ", larger than FFmpeg's libraries take ((width + 128) x (height + 128) under 268435455)";
  }
  return std::nullopt;
}

// FFmpeg keeps every packet it reads to find the streams' parameters, and
// bounds them by their data alone (probesize): a million packets of one byte
// stay far under it and take half a gigabyte. So it is stopped, as at its own
// limits, once what it keeps, each packet with what FFmpeg and malloc take
// around it, passes `bytes`. Its interrupt callback is called before each
// packet it reads; their data came from the input since it began.
struct ProbeWatch {
  const AVIOContext* io;
  int64_t bytes_read_before;
  std::size_t packets;
  std::size_t bytes;
  bool stopped;
};

int StopProbing(void* opaque) {
  ProbeWatch& watch = *static_cast<ProbeWatch*>(opaque);
  const auto data = static_cast<std::size_t>(std::max<int64_t>(watch.io->bytes_read - watch.bytes_read_before, 0));
  watch.stopped = watch.stopped || watch.packets * PacketOverhead() + data > watch.bytes;
  ++watch.packets;
  return watch.stopped ? 1 : 0;
}

// Whether FFmpeg's search found what a stream holds, as far as the tool
// needs it: a video's size, a sound's rate and channels, any stream's codec.
bool Described(const AVCodecParameters& p) {
  if (p.codec_id == AV_CODEC_ID_NONE) return false;
  if (p.codec_type == AVMEDIA_TYPE_VIDEO) return p.width > 0 && p.height > 0;
  return p.codec_type != AVMEDIA_TYPE_AUDIO || (p.sample_rate > 0 && p.ch_layout.nb_channels > 0);
}

}  // namespace

std::string StreamName(const AVStream& stream) {
  const char* type = av_get_media_type_string(stream.codecpar->codec_type);
  return "stream #" + std::to_string(stream.index) + " (" + (type != nullptr ? type : "unknown") + ", " +
         avcodec_get_name(stream.codecpar->codec_id) + ")";
}

Demuxer::Demuxer(Input& in, std::size_t probe_bytes) : name_(in.Name()), io_(in) {
  Open(in, probe_bytes);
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
  fields_ = std::make_unique<FieldPairs>(Video());
}

void Demuxer::Open(Input& in, std::size_t probe_bytes) {
  head_ = in.Peek(kHeaderBytes);  // nothing is read yet
  const std::string& head = head_;
  const AVInputFormat* format = nullptr;
  const int64_t start = avio_tell(io_.Context());
  CheckRead(av_probe_input_buffer2(io_.Context(), &format, nullptr, nullptr, 0, 0));
  AVFormatContext* context = ConfinedDemuxContext(*format, name_);  // refuses a demuxer that reads more than IN
  context->pb = io_.Context();
  const int opened = avformat_open_input(&context, nullptr, format, nullptr);  // frees it on failure
  if (opened < 0 && std::string(format->name) == "yuv4mpegpipe") {
    if (const auto fault = Yuv4mpegSizeFault(head)) {
      FfmpegReason(opened, FfmpegSide::kReading);  // FFmpeg's own words are not kept for a later error
      throw std::runtime_error("cannot read " + name_ + ": " + *fault);
    }
  }
  if (opened >= 0) context_.reset(context);
  // Before FFmpeg's words about what is missing.
  if (io_.Context()->seekable != 0) {
    CheckStructure(format->name, static_cast<uint64_t>(avio_size(io_.Context())), true);
  }
  CheckRead(opened);
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    header_field_orders_.push_back(context_->streams[i]->codecpar->field_order);
  }
  const AVStream* unknown = FindStreamInfo(probe_bytes);
  if (unknown == nullptr) {
    SearchLateStreams(*format, start, probe_bytes);
    return;
  }
  if (io_.Context()->seekable == 0) ThrowSearchTooLong(*unknown, probe_bytes);
  // From a file the search reads on without keeping a packet, as far as
  // FFmpeg's own limits let it, and on to the first packet of each audio
  // stream it found nothing of; then the input is read again from its start,
  // the streams told what was found.
  Reopen(*format, start, AVFMT_FLAG_NOBUFFER);
  const int found = avformat_find_stream_info(context_.get(), nullptr);
  io_.ThrowIfFailed();
  CheckRead(found);
  StreamSearch late(*context_);
  SearchOn(late);
  std::unique_ptr<AVFormatContext, Closer> searched = std::move(context_);
  Reopen(*format, start, 0);
  FindStreamInfo(probe_bytes);
  for (unsigned i = 0; i < context_->nb_streams && i < searched->nb_streams; ++i) {
    AVStream& stream = *context_->streams[i];
    const AVStream& known = *searched->streams[i];
    if (Described(*stream.codecpar) || known.codecpar->codec_type != stream.codecpar->codec_type) continue;
    if (avcodec_parameters_copy(stream.codecpar, known.codecpar) < 0) throw std::bad_alloc();
    stream.avg_frame_rate = known.avg_frame_rate;
    stream.r_frame_rate = known.r_frame_rate;
    stream.sample_aspect_ratio = known.sample_aspect_ratio;
    stream.start_time = known.start_time;
    stream.duration = known.duration;
  }
  context_->start_time = searched->start_time;
  context_->duration = searched->duration;
  context_->duration_estimation_method = searched->duration_estimation_method;
  late.Apply(*context_);
}

void Demuxer::ThrowSearchTooLong(const AVStream& unknown, std::size_t probe_bytes) const {
  throw Failure(FailureClass::kMemory,
                "cannot read " + name_ + ": " + StreamName(unknown) + " tells what it holds only after more than the " +
                    std::to_string((probe_bytes + (1 << 20) - 1) >> 20) +
                    " MiB of packets that --memory allows to be kept while looking for it (from a file, which can "
                    "seek, they are read again instead)");
}

// FFmpeg's search stops at its own limits (a few seconds of the file), which
// an audio stream may start after: a transport stream's audio can come
// seconds after its video. Such a stream is searched on to its first packet
// that decodes, or to the end of the input, the packets read on the way held
// for Read, as far as the share of --memory for the search; beyond it, a file
// is read on without keeping them and then again from its start, and a pipe
// is one line naming --memory, as where FFmpeg's own search passes the share.
void Demuxer::SearchLateStreams(const AVInputFormat& format, int64_t start, std::size_t probe_bytes) {
  StreamSearch late(*context_);
  if (!late.Waiting()) return;
  std::size_t held = 0;
  bool beyond = false;
  while (late.Waiting() && !beyond) {
    PacketPtr packet = NewPacket();
    const int read = av_read_frame(context_.get(), packet.get());
    if (read == AVERROR_EOF) break;
    CheckRead(read);
    late.Look(*context_, *packet);
    held += PacketCost(*packet);
    beyond = held > probe_bytes;
    ahead_.push_back(std::move(packet));
  }
  if (!beyond || !late.Waiting()) {
    late.Apply(*context_);
    return;
  }
  if (io_.Context()->seekable == 0) ThrowSearchTooLong(*context_->streams[late.FirstWaiting()], probe_bytes);
  ahead_.clear();
  Reopen(format, start, AVFMT_FLAG_NOBUFFER);
  SearchOn(late);
  Reopen(format, start, 0);
  FindStreamInfo(probe_bytes);
  late.Apply(*context_);
}

// Reads on, keeping no packet, until every stream `late` waits for is found
// or the input ends.
void Demuxer::SearchOn(StreamSearch& late) {
  const PacketPtr packet = NewPacket();
  while (late.Waiting()) {
    const int read = av_read_frame(context_.get(), packet.get());
    if (read == AVERROR_EOF) break;
    CheckRead(read);
    late.Look(*context_, *packet);
    av_packet_unref(packet.get());
  }
}

AVFieldOrder Demuxer::HeaderFieldOrder() const {
  const auto video = static_cast<std::size_t>(video_index_);
  return video < header_field_orders_.size() ? header_field_orders_[video] : AV_FIELD_UNKNOWN;
}

void Demuxer::Reopen(const AVInputFormat& format, int64_t start, int flags) {
  context_.reset();
  io_.ThrowIfFailed();
  CheckRead(static_cast<int>(std::min<int64_t>(avio_seek(io_.Context(), start, SEEK_SET), 0)));
  AVFormatContext* context = ConfinedDemuxContext(format, name_);
  context->pb = io_.Context();
  context->flags |= flags;
  const int opened = avformat_open_input(&context, nullptr, &format, nullptr);  // frees it on failure
  if (opened >= 0) context_.reset(context);
  CheckRead(opened);
}

const AVStream* Demuxer::FindStreamInfo(std::size_t probe_bytes) {
  ProbeWatch watch{io_.Context(), io_.Context()->bytes_read, 0, probe_bytes, false};
  std::vector<std::pair<int64_t, int64_t>> header_times;  // each stream's start and duration before
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    header_times.emplace_back(context_->streams[i]->start_time, context_->streams[i]->duration);
  }
  context_->interrupt_callback = {&StopProbing, &watch};
  const int found = avformat_find_stream_info(context_.get(), nullptr);
  context_->interrupt_callback = {};
  io_.ThrowIfFailed();
  if (!watch.stopped) {
    CheckRead(found);
    return nullptr;
  }
  // What it found is kept, as where it stops at its own limits, and the
  // packets read come again from av_read_frame. A stream none of whose
  // packets it read is given the file's start and duration, which are not
  // the stream's own (a video of 1 s in a file of 61 would then end early):
  // it gets back what its header gave.
  for (unsigned i = 0; i < header_times.size(); ++i) {
    AVStream& stream = *context_->streams[i];
    if (header_times[i].first != AV_NOPTS_VALUE || context_->start_time == AV_NOPTS_VALUE ||
        stream.start_time != av_rescale_q(context_->start_time, AV_TIME_BASE_Q, stream.time_base) ||
        (context_->duration != AV_NOPTS_VALUE &&
         stream.duration != av_rescale_q(context_->duration, AV_TIME_BASE_Q, stream.time_base))) {
      continue;
    }
    std::tie(stream.start_time, stream.duration) = header_times[i];
  }
  FfmpegReason(found, FfmpegSide::kReading);  // FFmpeg's own words are not kept for a later error
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    if (!Described(*context_->streams[i]->codecpar)) return context_->streams[i];
  }
  return nullptr;
}

void Demuxer::CheckStructure(const char* format, uint64_t size, bool can_seek) {
  try {
    // Before the video is chosen, as it will be.
    const auto stream_of_track = [this](std::size_t track) -> std::string {
      if (context_ == nullptr || track >= context_->nb_streams) return "";
      const int video = av_find_best_stream(context_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      const AVStream& stream = *context_->streams[track];
      return stream.index == video ? "the video of " + name_ : StreamName(stream) + " of " + name_;
    };
    tool::CheckStructure(format, {name_, head_, size, can_seek ? io_.Context() : nullptr, stream_of_track});
  } catch (const std::runtime_error&) {
    io_.ThrowIfFailed();  // a read that failed is told as such, not as a file cut short
    FfmpegReason(AVERROR_INVALIDDATA, FfmpegSide::kReading);  // FFmpeg's own words are not kept for a later error
    throw;
  }
  io_.ThrowIfFailed();
}

// Checks the result of a call that reads. Some files (MP4 with its index at
// the end) cannot be read from a stream that cannot seek.
void Demuxer::CheckRead(int result) {
  io_.ThrowIfFailed();
  if (result >= 0) return;
  const bool seekable = io_.Context()->seekable != 0;
  const int64_t size = seekable ? avio_size(io_.Context()) : static_cast<int64_t>(io_.Position());
  if (result == AVERROR(ENOMEM) && size >= 0 && !MemoryShort(static_cast<uint64_t>(size))) {
    FfmpegReason(result, FfmpegSide::kReading);  // the library's words on it tell the user nothing more
    throw std::runtime_error(name_ + " is damaged: FFmpeg's demuxer asked for more memory than a file of " +
                             std::to_string(size) + " bytes can need, for what its header claims");
  }
  Check(result, FfmpegSide::kReading,
        "cannot read " + name_ + (seekable ? "" : ", a stream that cannot seek (is it readable as a file?)"));
}

bool Demuxer::Read(AVPacket* packet) {
  int read = 0;
  if (!ahead_.empty()) {  // read ahead while a stream was searched for
    av_packet_move_ref(packet, ahead_.front().get());
    ahead_.pop_front();
  } else {
    read = av_read_frame(context_.get(), packet);
  }
  if (read == AVERROR_EOF) {
    io_.ThrowIfFailed();
    CheckEnd();
    return false;
  }
  CheckRead(read);
  const bool video = packet->stream_index == video_index_;
  if (packet->flags & AV_PKT_FLAG_CORRUPT) {
    throw std::runtime_error(What(*context_->streams[packet->stream_index]) +
                             " is damaged or cut short (a packet is incomplete)");
  }
  NoteEnd(*packet);
  if (video) {
    ++video_packets_;
    if (packet->pos >= 0) video_end_ = packet->pos + packet->size;
    fields_->Add(*packet);
  }
  return true;
}

std::string Demuxer::What(const AVStream& stream) const {
  return stream.index == video_index_ ? "the video of " + name_ : StreamName(stream) + " of " + name_;
}

// Streams may appear while the input is read (MPEG-TS, FLV).
void Demuxer::NoteEnd(const AVPacket& packet) {
  if (reached_.size() < context_->nb_streams) reached_.resize(context_->nb_streams, AV_NOPTS_VALUE);
  const int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (time == AV_NOPTS_VALUE) return;
  int64_t& reached = reached_[packet.stream_index];
  int64_t duration = packet.duration;
  if (duration <= 0 && packet.stream_index == video_index_) {  // FLV tells none: a frame at the video's rate
    const AVRational rate = av_guess_frame_rate(context_.get(), &Video(), nullptr);
    duration = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), Video().time_base) : 0;
  }
  const int64_t end = time + std::max<int64_t>(duration, 0);
  if (reached == AV_NOPTS_VALUE || end > reached) reached = end;
}

void Demuxer::CheckEnd() {
  const char* format = context_->iformat->name;
  if (io_.Context()->seekable == 0) CheckStructure(format, io_.Position(), false);
  CheckWholeFrames();
  CheckIndex();
  CheckFrameCount();
  CheckFields();
  if (!KnowsStructure(format)) CheckDuration();
}

void Demuxer::CheckFields() {
  if (!fields_->LastFieldAlone()) return;
  throw std::runtime_error("the video of " + name_ + " ends inside a frame: its last frame has the first of its " +
                           "two fields and not the second (is the file cut short?)");
}

// The frame count a header gives (AVI's, MP4's) against the video's packets.
void Demuxer::CheckFrameCount() const {
  const int64_t declared = Video().nb_frames;
  if (declared <= 0 || video_packets_ >= declared) return;
  throw std::runtime_error("the video of " + name_ + " ends early, after " + std::to_string(video_packets_) +
                           " of the " + std::to_string(declared) + " frames it declares (is the file cut short?)");
}

// A YUV4MPEG stream is whole frames back to back; its demuxer drops a frame
// cut short without a word, so bytes left after the last whole one mean the
// file was cut inside a frame.
void Demuxer::CheckWholeFrames() const {
  if (std::string(context_->iformat->name) != "yuv4mpegpipe" || video_end_ == 0) return;
  const uint64_t end = io_.Position();
  if (end > static_cast<uint64_t>(video_end_)) {
    throw std::runtime_error("the video of " + name_ + " ends inside a frame: " + std::to_string(end - video_end_) +
                             " bytes follow the last whole one (is the file cut short?)");
  }
}

// An index that lists every packet (MP4's sample tables, AVI's idx1) tells
// where the data ends; a demuxer stops without a word where it finds none.
void Demuxer::CheckIndex() const {
  AVIOContext* io = io_.Context();
  const int64_t size = io->seekable != 0 ? avio_size(io) : static_cast<int64_t>(io_.Position());
  if (size < 0) return;
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    AVStream* stream = context_->streams[i];
    const int entries = avformat_index_get_entries_count(stream);
    for (int e = 0; e < entries; ++e) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, e);
      if (entry->pos < 0 || entry->pos + entry->size <= size) continue;
      throw std::runtime_error(What(*stream) + " ends early: its index lists data up to byte " +
                               std::to_string(entry->pos + entry->size) + " of a file of " + std::to_string(size) +
                               " bytes (is the file cut short?)");
    }
  }
}

// For a container whose structure the tool does not read (MXF, Ogg, IVF):
// the duration its header declares for the file, where no stream
// declares one of its own, against the end of the stream that reaches
// furthest: audio cut short with the video shows there too. Streams that
// declare their own are held to it by their index, and the video by its
// decoder. Some containers count the duration from zero, others from the
// first packet; the later end is not asked for. Each end may fall short by
// half a frame of the video, or a tenth of a second where no rate is told.
void Demuxer::CheckDuration() const {
  if (context_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || context_->duration <= 0) return;
  const AVRational rate = av_guess_frame_rate(context_.get(), &Video(), nullptr);
  const int64_t slack = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q) / 2 : AV_TIME_BASE / 10;
  int64_t reached = AV_NOPTS_VALUE;
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    const AVStream& stream = *context_->streams[i];
    if (stream.duration > 0) return;
    if (i >= reached_.size() || reached_[i] == AV_NOPTS_VALUE) continue;
    const int64_t end = av_rescale_q(reached_[i], stream.time_base, AV_TIME_BASE_Q);
    reached = reached == AV_NOPTS_VALUE ? end : std::max(reached, end);
  }
  if (reached == AV_NOPTS_VALUE) return;
  const int64_t start = context_->start_time != AV_NOPTS_VALUE ? std::min<int64_t>(context_->start_time, 0) : 0;
  const int64_t declared = start + context_->duration;
  if (reached + slack < declared) ThrowEndsEarly(name_, reached, declared);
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

// The stream's own duration, as its container's header declares it. The
// file's duration is held against every stream at once (CheckDuration). A
// video whose header counts its frames is held to that count instead.
int64_t Demuxer::DeclaredEnd() const {
  const AVStream& stream = Video();
  if (KnowsStructure(context_->iformat->name) ||
      context_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || stream.nb_frames > 0) {
    return AV_NOPTS_VALUE;
  }
  if (stream.duration > 0) {
    return (stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0) + stream.duration;
  }
  return AV_NOPTS_VALUE;
}

}  // namespace tovrangel::tool
