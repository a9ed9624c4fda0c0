/*
 * Converts a video file by demuxing the input, decoding its best video stream, passing each frame
 * to VideoFramesInFlight for conversion on the pool, encoding the results on a thread of its own,
 * and muxing them with copied audio, subtitle and attachment streams. The constructor sets things
 * up in a fixed order: the input, the decoder, the container, the output file, and then the muxer
 * together with the encoder. Run overlaps decoding and encoding, and it writes the trailer only
 * when both have succeeded. Write is called from both threads and serialises them with a mutex.
 * The notes gathered during setup and from the first frame are printed only after a run that
 * succeeds.
 */
#include "tool/video_file.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
}

#include "tool/demuxer_confinement.h"
#include "tool/escape.h"
#include "tool/ffmpeg_io.h"
#include "tool/output_file.h"
#include "tool/progress.h"
#include "tool/video_frames.h"

namespace tovrangel::tool {
namespace {

struct InputDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// avformat_free_context leaves mux->pb open, and that context belongs to output_io_, which closes
// it separately.
struct OutputDeleter {
  void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Gives text such as "stream #1 (audio, aac)" for a message.
std::string StreamName(const AVStream& stream) {
  const char* type = av_get_media_type_string(stream.codecpar->codec_type);
  return "stream #" + std::to_string(stream.index) + " (" + (type != nullptr ? type : "unknown") + ", " +
         avcodec_get_name(stream.codecpar->codec_id) + ")";
}

// Frames the input holds, from its header or its duration; 0 if unknown.
int64_t ExpectedFrames(const AVFormatContext& demux, const AVStream& stream, AVRational frame_rate) {
  // A frame count in the header takes priority over any count worked out from a duration.
  if (stream.nb_frames > 0) return stream.nb_frames;
  double seconds = 0;
  if (stream.duration > 0) {
    seconds = stream.duration * av_q2d(stream.time_base);
  } else if (demux.duration > 0) {
    seconds = demux.duration / static_cast<double>(AV_TIME_BASE);
  }
  // Adds 0.5 to round to the nearest frame: 9.98 s at 25 fps gives 249.5 + 0.5, which is 250
  // frames.
  return frame_rate.num > 0 ? static_cast<int64_t>(seconds * av_q2d(frame_rate) + 0.5) : 0;
}

// Where the container says its video stream ends, in the stream's time base:
// from the stream's own duration, the end Matroska writers note in a tag, or
// the file's duration when the video is all it holds.
// AV_NOPTS_VALUE where it says nothing, or only guesses from the bit rate.
int64_t DeclaredEnd(const AVFormatContext& demux, const AVStream& stream) {
  // An end guessed from the bit rate could make CheckComplete reject a complete file, so it counts
  // as no end at all.
  if (demux.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return AV_NOPTS_VALUE;
  if (stream.duration > 0) {
    // The duration runs from start_time, so the end is start plus duration: a start of 1000 and a
    // duration of 90000 end at 91000.
    return (stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0) + stream.duration;
  }
  const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
  unsigned hours = 0, minutes = 0;
  double seconds = 0;
  // A tag of "00:01:30.5" gives 90.5 s, which is 90500 in a 1/1000 time base.
  if (tag != nullptr && std::sscanf(tag->value, "%u:%u:%lf", &hours, &minutes, &seconds) == 3) {
    const double end = (hours * 60.0 + minutes) * 60.0 + seconds;
    return static_cast<int64_t>(end / av_q2d(stream.time_base) + 0.5);
  }
  // The file's duration spans every stream, so it is trusted for the video only when no other
  // stream is present.
  if (demux.nb_streams == 1 && demux.duration > 0) {
    const int64_t start = demux.start_time != AV_NOPTS_VALUE ? demux.start_time : 0;
    return av_rescale_q(start + demux.duration, AV_TIME_BASE_Q, stream.time_base);
  }
  return AV_NOPTS_VALUE;
}

// One conversion, from the open input to the muxer.
class Conversion {
 public:
  // codec_ is initialised from options_.codec, which works only because options_ is declared
  // before codec_. The calls below keep their order because OpenOutput needs the decoder's size,
  // the frame rate, container_ and output_io_.
  Conversion(Input& in, const std::string& out_path, const VideoOptions& options, ThreadPool& pool)
      : in_name_(in.Name()), options_(options), pool_(pool), input_io_(in) {
    // Checks the compression flags before anything is read, so a bad --crf or --preset fails at
    // once.
    CheckCompression(codec_, options_.compression);
    OpenInput();
    OpenDecoder();
    // The container is chosen before the OutputFile is made, so a name with no usable container
    // throws first.
    container_ = ContainerFor(out_path, codec_);
    out_ = std::make_unique<OutputFile>(out_path);
    output_io_ = std::make_unique<OutputIo>(*out_);
    OpenOutput(out_path);
  }

  void Run() {
    // progress_ and frames_ point at locals of Run, so they are valid only while Run is executing.
    Progress progress(options_.progress, ExpectedFrames(*demux_, *InputVideo(), frame_rate_));
    progress_ = &progress;
    VideoFramesInFlight frames(pool_, codec_, encoder_->width, encoder_->height);
    frames_ = &frames;
    // Decoding here, conversion on the pool and encoding on a thread of its
    // own overlap. The encoding thread waits for every frame pushed, encoded
    // or not, so that no conversion outlives its frame.
    std::exception_ptr encode_error;
    // The thread pops frames until Pop returns null, and then calls Encode(nullptr) to drain the
    // encoder.
    std::jthread encoding([&] {
      try {
        while (const AVFrame* frame = frames.Pop()) Encode(frame);
        Encode(nullptr);
      } catch (...) {
        encode_error = std::current_exception();
        frames.Stop();
        for (bool more = true; more;) {
          try {
            more = frames.Pop() != nullptr;
          } catch (...) {
          }
        }
      }
    });
    std::exception_ptr decode_error;
    try {
      Demux();
    } catch (...) {
      decode_error = std::current_exception();
    }
    // EndOfInput is what ends the encoding thread's Pop loop. It therefore comes before join,
    // whether Demux returned or threw.
    frames.EndOfInput();
    encoding.join();
    // A decoding error is reported in place of an encoding error, and the encoding error is then
    // dropped.
    if (decode_error) std::rethrow_exception(decode_error);
    if (encode_error) std::rethrow_exception(encode_error);
    // Commit is reached only after the trailer has been written, the IO flushed and no IO failure
    // seen.
    Finish(av_write_trailer(mux_.get()));
    avio_flush(output_io_->Context());
    output_io_->ThrowIfFailed();
    out_->Commit();
  }

  // What the user should know about the result, said once it is complete, so
  // that a failed run says only why it failed.
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  AVStream* InputVideo() const { return demux_->streams[video_index_]; }

  // Reads every packet: the video's to the decoder, the streams copied to the
  // muxer.
  void Demux() {
    // One packet is reused for every read and unreffed after each one.
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    int read = 0;
    while ((read = av_read_frame(demux_.get(), packet.get())) >= 0) {
      if (packet->stream_index == video_index_) {
        if (!Decode(packet.get())) return;
      } else if (const int out = copied_[packet->stream_index]; out >= 0) {
        av_packet_rescale_ts(packet.get(), demux_->streams[packet->stream_index]->time_base,
                             mux_->streams[out]->time_base);
        packet->stream_index = out;
        // The input's byte position means nothing in the output file.
        packet->pos = -1;
        Write(packet.get());
      }
      av_packet_unref(packet.get());
    }
    // End of file counts as success, and any other negative result goes through CheckRead.
    CheckRead(read == AVERROR_EOF ? 0 : read);
    // Decode(nullptr) flushes the decoder. CheckComplete runs only if the encoding side is still
    // taking frames, since otherwise its own error is the one reported.
    if (Decode(nullptr)) CheckComplete();
  }

  void OpenInput() {
    const AVInputFormat* format = nullptr;
    // Probes the container format from the custom input IO, because no file name is given to
    // FFmpeg.
    CheckRead(av_probe_input_buffer2(input_io_.Context(), &format, nullptr, nullptr, 0, 0));
    AVFormatContext* demux = ConfinedDemuxContext(*format, in_name_);  // refuses a demuxer that reads more than IN
    demux->pb = input_io_.Context();
    CheckRead(avformat_open_input(&demux, nullptr, format, nullptr));  // frees it on failure
    demux_.reset(demux);
    // Fills in the stream parameters and durations that OpenDecoder, ExpectedFrames and
    // DeclaredEnd read later.
    CheckRead(avformat_find_stream_info(demux, nullptr));
  }

  // Checks the result of a call that reads. Some files (MP4 with its index at
  // the end) cannot be read from a stream that cannot seek.
  void CheckRead(int result) {
    // The IO layer's own failure, if there is one, is thrown in place of FFmpeg's more general
    // error code.
    input_io_.ThrowIfFailed();
    if (result >= 0) return;
    const bool seekable = input_io_.Context()->seekable != 0;
    Check(result,
          "cannot read " + in_name_ + (seekable ? "" : ", a stream that cannot seek (is it readable as a file?)"));
  }

  void OpenDecoder() {
    const AVCodec* decoder = nullptr;
    // Picks the video stream and its decoder in one call. The stream index is stored as returned,
    // and it is negative on failure.
    video_index_ = av_find_best_stream(demux_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (video_index_ == AVERROR_STREAM_NOT_FOUND) throw std::runtime_error(in_name_ + " has no video stream");
    // Any other negative result, such as a stream with no decoder, is reported by the codec's
    // name.
    if (video_index_ < 0 || decoder == nullptr) {
      throw std::runtime_error("FFmpeg's libraries here cannot decode the " +
                               std::string(avcodec_get_name(InputVideo()->codecpar->codec_id)) + " video of " +
                               in_name_);
    }
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) throw std::bad_alloc();
    Check(avcodec_parameters_to_context(decoder_.get(), InputVideo()->codecpar), "cannot decode " + in_name_);
    // Gives the decoder the stream's time base, so best_effort_timestamp in Convert is in that
    // time base.
    decoder_->pkt_timebase = InputVideo()->time_base;
    decoder_->thread_count = CodecThreads(pool_.Threads());
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // Damage is an error, not a frame concealed in silence.
    decoder_->err_recognition |= AV_EF_EXPLODE;
    Check(avcodec_open2(decoder_.get(), decoder, nullptr), "cannot decode " + in_name_);
    if (decoder_->width <= 0 || decoder_->height <= 0) {
      throw std::runtime_error(in_name_ + " does not tell the size of its video frames");
    }
    // This rate is used for progress, for frames that carry no duration, and for the encoder.
    frame_rate_ = av_guess_frame_rate(demux_.get(), InputVideo(), nullptr);
  }

  void OpenOutput(const std::string& out_path) {
    const AVOutputFormat* container = container_;
    AVFormatContext* mux = nullptr;
    Check(avformat_alloc_output_context2(&mux, container, nullptr, nullptr), "cannot write " + out_path);
    mux_.reset(mux);
    // The muxer writes through output_io_, which must outlive mux_. Members are destroyed in
    // reverse order, so mux_ goes first.
    mux->pb = output_io_->Context();
    av_dict_copy(&mux->metadata, demux_->metadata, 0);

    const AVStream& in_video = *InputVideo();
    const AVRational aspect = av_guess_sample_aspect_ratio(demux_.get(), InputVideo(), nullptr);
    // The encoder is opened before the streams are made, because the video stream's parameters
    // come from it. Whether global headers are needed depends on the container's flags.
    encoder_ = OpenEncoder(codec_, options_.compression,
                           {decoder_->width, decoder_->height, aspect, in_video.time_base, frame_rate_, pool_.Threads(),
                            (container->flags & AVFMT_GLOBALHEADER) != 0});

    copied_.assign(demux_->nb_streams, -1);
    for (unsigned i = 0; i < demux_->nb_streams; ++i) {
      const AVStream& in = *demux_->streams[i];
      const AVMediaType type = in.codecpar->codec_type;
      // Only these types are copied. A stream of any other type, including a second video stream,
      // is dropped with a note.
      const bool copy = type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_ATTACHMENT;
      if (static_cast<int>(i) != video_index_ && !copy) {
        notes_.push_back(StreamName(in) + " of " + in_name_ +
                         " is left out: only the first video stream is converted, and audio, subtitles and "
                         "attachments copied");
        continue;
      }
      // Refuses a copied stream the container cannot hold before the header is written, instead of
      // failing partway through muxing.
      if (copy && avformat_query_codec(container, in.codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
        throw std::runtime_error(std::string("a ") + container->long_name + " file cannot hold " + StreamName(in) +
                                 " of " + in_name_ + " (write a .mkv file)");
      }
      AVStream* out = avformat_new_stream(mux, nullptr);
      if (out == nullptr) throw std::bad_alloc();
      // This time base is a request: avformat_write_header may change it, which is why packets are
      // rescaled to the output stream's time base at write time.
      out->time_base = in.time_base;
      out->disposition = in.disposition;
      av_dict_copy(&out->metadata, in.metadata, 0);
      if (copy) {
        Check(avcodec_parameters_copy(out->codecpar, in.codecpar), "cannot copy " + StreamName(in));
        // A tag of 0 lets the muxer choose its own tag for the codec, because the input's tag may
        // not exist in the output container.
        out->codecpar->codec_tag = 0;
        copied_[i] = out->index;
      } else {
        Check(avcodec_parameters_from_context(out->codecpar, encoder_.get()), "cannot write " + out_path);
        out->time_base = encoder_->time_base;
        out->avg_frame_rate = in.avg_frame_rate;
        out->r_frame_rate = in.r_frame_rate;
        out->sample_aspect_ratio = aspect;
        // Drops tags copied from the input that described the input's encoder and duration.
        av_dict_set(&out->metadata, "encoder", nullptr, 0);
        av_dict_set(&out->metadata, "duration", nullptr, 0);
        video_out_ = out;
      }
    }
    Finish(avformat_write_header(mux, nullptr));
  }

  // Checks the result of a call that writes.
  void Finish(int result) {
    // A failure in the IO layer is reported before FFmpeg's result code, which would say less.
    output_io_->ThrowIfFailed();
    Check(result, "cannot write the converted video");
  }

  // Packets of the video come from the encoding thread, the others from the
  // decoding one.
  void Write(AVPacket* packet) {
    // Demux calls this for copied packets and Encode calls it from the encoding thread, and the
    // muxer is not shared without the lock.
    std::lock_guard lock(mux_mutex_);
    Finish(av_interleaved_write_frame(mux_.get(), packet));
  }

  // Decodes a packet and sends its frames on; false once the encoding side
  // has stopped.
  bool Decode(const AVPacket* packet) {
    const std::string what = "cannot decode the video of " + in_name_;
    Check(avcodec_send_packet(decoder_.get(), packet), what);
    FramePtr frame = NewFrame();
    int received = 0;
    // Each received frame is unreffed after it is pushed, so the same AVFrame is reused.
    while ((received = avcodec_receive_frame(decoder_.get(), frame.get())) >= 0) {
      if (!Convert(*frame)) return false;
      av_frame_unref(frame.get());
    }
    // EAGAIN means the decoder wants more input, and EOF follows a flush. Neither is an error.
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) Check(received, what);
    return true;
  }

  bool Convert(AVFrame& frame) {
    ++frames_decoded_;
    // The encoder was opened at the first size, so a frame of another size cannot be encoded.
    if (frame.width != encoder_->width || frame.height != encoder_->height) {
      throw std::runtime_error("the video of " + in_name_ + " changes size at frame " +
                               std::to_string(frames_decoded_) + ", from " + std::to_string(encoder_->width) + "x" +
                               std::to_string(encoder_->height) + " to " + std::to_string(frame.width) + "x" +
                               std::to_string(frame.height));
    }
    const SourceColour colour = ColourOf(frame);
    if (frames_decoded_ == 1) NoteFirstFrame(frame, colour);
    // Timestamps as the decoder best tells them; a frame without one follows
    // the previous frame by its duration.
    int64_t pts = frame.best_effort_timestamp;
    // Example: a frame at pts 0 lasting 40 sets next_pts_ to 40, so a following frame with no
    // timestamp gets pts 40.
    if (pts == AV_NOPTS_VALUE) pts = next_pts_;
    int64_t duration = frame.pkt_duration;
    // The encoder's time base is the input stream's. At 25 fps in a 1/1000 time base, one frame
    // comes to 40.
    if (duration <= 0 && frame_rate_.num > 0) duration = av_rescale_q(1, av_inv_q(frame_rate_), encoder_->time_base);
    frame.pts = pts;
    frame.pkt_duration = duration;
    next_pts_ = pts + duration;
    last_duration_ = duration;
    if (frame.sample_aspect_ratio.num == 0) frame.sample_aspect_ratio = encoder_->sample_aspect_ratio;
    // false from Push means the encoding side has stopped, and Decode stops.
    return frames_->Push(frame, colour);
  }

  // What the output cannot keep of the input, or reads into it.
  void NoteFirstFrame(const AVFrame& frame, const SourceColour& colour) {
    if (colour.matrix_assumed || colour.range_assumed) {
      // Names whichever part the source left undeclared, or both parts.
      const char* missing = colour.matrix_assumed && colour.range_assumed ? "matrix and no range"
                            : colour.matrix_assumed                       ? "matrix"
                                                                          : "range";
      notes_.push_back(in_name_ + " declares no colour " + missing + "; reading it as ITU-R BT.709" +
                       (colour.full_range ? "" : ", limited range"));
    }
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (format != nullptr && (format->flags & AV_PIX_FMT_FLAG_ALPHA) != 0) {
      notes_.push_back("the alpha channel of " + in_name_ + " is left out");
    }
    // The filter reads every input as BT.709; these curves are its own.
    switch (frame.color_trc) {
      case AVCOL_TRC_UNSPECIFIED:
      case AVCOL_TRC_RESERVED:
      case AVCOL_TRC_BT709:
      case AVCOL_TRC_SMPTE170M:
      case AVCOL_TRC_BT2020_10:
      case AVCOL_TRC_BT2020_12:
        break;
      default: {
        const char* name = av_color_transfer_name(frame.color_trc);
        notes_.push_back(in_name_ + " declares the transfer characteristic " + (name != nullptr ? name : "unknown") +
                         "; the filter reads every input as ITU-R BT.709");
      }
    }
  }

  // A file cut short ends before where its container says it ends.
  void CheckComplete() const {
    if (frames_decoded_ == 0) throw std::runtime_error(in_name_ + " has no video frames");
    const int64_t declared = DeclaredEnd(*demux_, *InputVideo());
    // Allows half a frame of slack. With a declared end of 10000, next_pts_ 9980 and
    // last_duration_ 40, 9980 + 20 reaches 10000 and passes. With next_pts_ 9900, the sum is 9920
    // and the check throws.
    if (declared == AV_NOPTS_VALUE || next_pts_ + last_duration_ / 2 >= declared) return;
    const double tb = av_q2d(InputVideo()->time_base);
    char times[64];
    std::snprintf(times, sizeof times, "%.3f s of the %.3f s", next_pts_ * tb, declared * tb);
    throw std::runtime_error("the video of " + in_name_ + " ends early, after " + times +
                             " it declares (is the file cut short?)");
  }

  void Encode(const AVFrame* frame) {
    const std::string what = std::string("cannot encode ") + codec_.title + " video";
    // Encoders may reorder frames, so each frame's duration is kept by pts and matched to the
    // packet that carries the same pts. Only the encoding thread touches durations_.
    if (frame != nullptr) durations_[frame->pts] = frame->pkt_duration;
    Check(avcodec_send_frame(encoder_.get(), frame), what);
    // Progress counts the frames accepted by the encoder, not the packets it has written.
    if (frame != nullptr) progress_->FrameDone();
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    int received = 0;
    while ((received = avcodec_receive_packet(encoder_.get(), packet.get())) >= 0) {
      if (const auto d = durations_.find(packet->pts); d != durations_.end()) {
        if (packet->duration <= 0) packet->duration = d->second;
        durations_.erase(d);
      }
      // The output stream's time base is the one the muxer settled on in avformat_write_header.
      av_packet_rescale_ts(packet.get(), encoder_->time_base, video_out_->time_base);
      packet->stream_index = video_out_->index;
      Write(packet.get());
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) Check(received, what);
  }

  const std::string in_name_;
  const VideoOptions& options_;
  const VideoCodec& codec_ = FindVideoCodec(options_.codec);
  ThreadPool& pool_;
  InputIo input_io_;
  std::unique_ptr<AVFormatContext, InputDeleter> demux_;
  CodecContextPtr decoder_;
  int video_index_ = -1;
  AVRational frame_rate_{0, 1};
  const AVOutputFormat* container_ = nullptr;
  std::unique_ptr<OutputFile> out_;
  std::unique_ptr<OutputIo> output_io_;
  std::unique_ptr<AVFormatContext, OutputDeleter> mux_;
  CodecContextPtr encoder_;
  AVStream* video_out_ = nullptr;
  std::vector<int> copied_;  // output stream of each input stream copied, else -1

  // Both are set by Run to its locals and used only during that call.
  VideoFramesInFlight* frames_ = nullptr;
  Progress* progress_ = nullptr;
  int64_t frames_decoded_ = 0;
  int64_t next_pts_ = 0;  // where the last frame ends
  int64_t last_duration_ = 0;
  std::mutex mux_mutex_;
  // Entries are erased as packets claim them, so the map holds only frames still inside the
  // encoder.
  std::map<int64_t, int64_t> durations_;  // of frames given to the encoder, by pts
  std::vector<std::string> notes_;
};

}  // namespace

void ConvertVideoFile(Input& in, const std::string& out_path, const VideoOptions& options, ThreadPool& pool) {
  KeepFfmpegMessages();
  Conversion conversion(in, out_path, options, pool);
  conversion.Run();
  // Reached only if Run returns, so a failed conversion prints its error and no notes.
  for (const std::string& note : conversion.Notes()) {
    std::fprintf(stderr, "tovrangel: note: %s\n", EscapeControls(note).c_str());
  }
}

}  // namespace tovrangel::tool
