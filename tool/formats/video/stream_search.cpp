#include "tool/formats/video/stream_search.h"

#include <cerrno>
#include <new>
#include <utility>

namespace tovrangel::tool {
namespace {

bool Described(const AVCodecParameters& p) { return p.sample_rate > 0 && p.ch_layout.nb_channels > 0; }

}  // namespace

StreamSearch::StreamSearch(const AVFormatContext& context) {
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream& stream = *context.streams[i];
    const AVCodecParameters& p = *stream.codecpar;
    if (p.codec_type != AVMEDIA_TYPE_AUDIO || Described(p) || stream.discard == AVDISCARD_ALL) continue;
    if (avcodec_find_decoder(p.codec_id) == nullptr) continue;  // it stays unknown, as FFmpeg left it
    waiting_.emplace(static_cast<int>(i), nullptr);
  }
}

bool StreamSearch::Waiting() const { return !waiting_.empty(); }

int StreamSearch::FirstWaiting() const { return waiting_.empty() ? -1 : waiting_.begin()->first; }

void StreamSearch::Look(const AVFormatContext& context, const AVPacket& packet) {
  const auto waiting = waiting_.find(packet.stream_index);
  if (waiting == waiting_.end()) return;
  // The decoder opens at the stream's first packet: only then has the
  // demuxer settled its codec where the container's type names two (MPEG
  // audio's layers II and III).
  const AVStream& stream = *context.streams[packet.stream_index];
  if (!waiting->second) {
    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    CodecContextPtr opened(avcodec_alloc_context3(decoder));
    if (!opened || avcodec_parameters_to_context(opened.get(), stream.codecpar) < 0) throw std::bad_alloc();
    opened->pkt_timebase = stream.time_base;
    opened->thread_count = 1;
    if (decoder == nullptr || avcodec_open2(opened.get(), decoder, nullptr) < 0) {
      waiting_.erase(waiting);  // it stays unknown, as FFmpeg left it
      return;
    }
    waiting->second = std::move(opened);
  }
  AVCodecContext& decoder = *waiting->second;
  // A packet that does not decode (one cut off at the start of the file, or
  // one that needs those before it) is passed over, as FFmpeg's search does.
  const int sent = avcodec_send_packet(&decoder, &packet);
  if (sent == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (sent < 0) return;
  const FramePtr frame = NewFrame();
  bool sound = false;
  int received = 0;
  while ((received = avcodec_receive_frame(&decoder, frame.get())) >= 0) {
    sound = sound || (frame->sample_rate > 0 && frame->ch_layout.nb_channels > 0);
    av_frame_unref(frame.get());
  }
  if (received == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (sound) found_.insert(waiting_.extract(waiting));
}

void StreamSearch::Apply(AVFormatContext& context) const {
  for (const auto& [index, decoder] : found_) {
    if (static_cast<unsigned>(index) >= context.nb_streams) continue;
    AVCodecParameters& p = *context.streams[index]->codecpar;
    if (p.codec_type != decoder->codec_type) continue;
    if (avcodec_parameters_from_context(&p, decoder.get()) < 0) throw std::bad_alloc();
  }
}

}  // namespace tovrangel::tool
