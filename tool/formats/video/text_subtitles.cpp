/*
 * Rewrites text subtitles from one text codec into another, using FFmpeg's subtitle decode and
 * encode calls. CanRewriteSubtitles tells a caller whether a pair of codecs can be rewritten, and
 * AssStylingKept tells what styling survives. SubtitleRewriter opens a decoder for the input
 * stream and an encoder for the target, gives the encoder the decoder's header and fills the
 * output stream's parameters. Rewrite then turns each input packet into at most one output packet.
 */
#include "tool/formats/video/text_subtitles.h"

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool/formats/video/ffmpeg_io.h"

namespace tovrangel::tool {
namespace {

// As FFmpeg sizes it: more than any one subtitle's text.
constexpr int kMaxSubtitleBytes = 1 << 20;
// AVSubtitle's display times are in milliseconds, and its pts is in microseconds.
constexpr AVRational kMilliseconds{1, 1000};
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};  // AV_TIME_BASE_Q, which C++ cannot take

bool IsText(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d != nullptr && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

// ASS's styling as FFmpeg 5.1's encoders write it into each text format,
// measured by writing a styled ASS stream and reading it back as ASS.
struct StylingKept {
  AVCodecID to;
  const char* kept;
};
constexpr StylingKept kAssStylingKept[] = {
    {AV_CODEC_ID_MOV_TEXT, "font, size, colour, bold, italic and underline"},
    {AV_CODEC_ID_WEBVTT, "bold, italic and underline"},
};

struct SubtitleFreer {
  void operator()(AVSubtitle* subtitle) const { avsubtitle_free(subtitle); }
};

}  // namespace

// The same codec on both sides needs no rewriting. Otherwise both codecs must be text, with a
// decoder for `from` and an encoder for `to`.
bool CanRewriteSubtitles(AVCodecID from, AVCodecID to) {
  return from != to && IsText(from) && IsText(to) && avcodec_find_decoder(from) != nullptr &&
         avcodec_find_encoder(to) != nullptr;
}

const char* AssStylingKept(AVCodecID to) {
  for (const StylingKept& row : kAssStylingKept) {
    if (row.to == to) return row.kept;
  }
  return nullptr;
}

// The input's time base is kept so that output packets are timed in it.
SubtitleRewriter::SubtitleRewriter(const AVStream& in, AVCodecID to, AVStream& out) : time_base_(in.time_base) {
  const std::string what = std::string("cannot rewrite the ") + avcodec_get_name(in.codecpar->codec_id) +
                           " subtitles as " + avcodec_get_name(to);
  const AVCodec* decoder = avcodec_find_decoder(in.codecpar->codec_id);
  const AVCodec* encoder = avcodec_find_encoder(to);
  decoder_.reset(avcodec_alloc_context3(decoder));
  encoder_.reset(avcodec_alloc_context3(encoder));
  if (!decoder_ || !encoder_) throw std::bad_alloc();
  Check(avcodec_parameters_to_context(decoder_.get(), in.codecpar), FfmpegSide::kReading, what);
  decoder_->pkt_timebase = in.time_base;
  Check(avcodec_open2(decoder_.get(), decoder, nullptr), FfmpegSide::kReading, what);
  // The decoder's header (styles, play resolution) is the encoder's too.
  if (decoder_->subtitle_header_size > 0) {
    // The one extra zeroed byte ends the header's text.
    encoder_->subtitle_header = static_cast<uint8_t*>(av_mallocz(decoder_->subtitle_header_size + 1));
    if (encoder_->subtitle_header == nullptr) throw std::bad_alloc();
    std::copy_n(decoder_->subtitle_header, decoder_->subtitle_header_size, encoder_->subtitle_header);
    encoder_->subtitle_header_size = decoder_->subtitle_header_size;
  }
  // Matches the microsecond units of AVSubtitle's pts.
  encoder_->time_base = kMicroseconds;
  Check(avcodec_open2(encoder_.get(), encoder, nullptr), FfmpegSide::kWriting, what);
  // Taken from the opened encoder, so whatever the encoder set up reaches the container.
  Check(avcodec_parameters_from_context(out.codecpar, encoder_.get()), FfmpegSide::kWriting, what);
}

void SubtitleRewriter::Rewrite(const AVPacket& packet, const std::function<void(AVPacket*)>& write) {
  AVSubtitle subtitle{};
  int got = 0;
  Check(avcodec_decode_subtitle2(decoder_.get(), &subtitle, &got, const_cast<AVPacket*>(&packet)),
        FfmpegSide::kReading, "cannot read the subtitles");
  if (!got) return;
  // The deleter frees only what avsubtitle_free frees, the subtitle's contents, and not the struct
  // on the stack. It takes ownership only once a subtitle was decoded.
  std::unique_ptr<AVSubtitle, SubtitleFreer> owned(&subtitle);
  if (subtitle.num_rects == 0) return;  // nothing shown: the next subtitle's start ends the last one
  // Shown from pts + start_display_time until pts + end_display_time.
  const int64_t start = subtitle.pts != AV_NOPTS_VALUE
                            ? subtitle.pts + av_rescale_q(subtitle.start_display_time, kMilliseconds, kMicroseconds)
                            : AV_NOPTS_VALUE;
  // For example, pts 10,000,000 µs, start 500 ms and end 2500 ms give a start of 10,500,000 µs and
  // shown = 2000 ms. The subtitle is then encoded as shown from 0 to 2000.
  const uint32_t shown = subtitle.end_display_time - subtitle.start_display_time;
  // The start is already in the packet's pts, so the display times are rebased to zero.
  subtitle.end_display_time = shown;
  subtitle.start_display_time = 0;
  std::vector<uint8_t> bytes(kMaxSubtitleBytes);
  // Encodes into a scratch buffer. A negative size is a failure, and Check throws on it.
  const int size = avcodec_encode_subtitle(encoder_.get(), bytes.data(), kMaxSubtitleBytes, &subtitle);
  Check(size, FfmpegSide::kWriting, "cannot write the subtitles");
  const PacketPtr out = NewPacket();
  if (av_new_packet(out.get(), size) < 0) throw std::bad_alloc();
  std::copy_n(bytes.data(), size, out->data);
  // Without a pts, the input packet's own pts is used, which is already in the input's time base.
  // In a 1/1000 base, 10,500,000 µs becomes 10500.
  out->pts = out->dts = start != AV_NOPTS_VALUE ? av_rescale_q(start, kMicroseconds, time_base_) : packet.pts;
  // For example, 2000 ms in a 1/90000 time base is 180000.
  out->duration = av_rescale_q(shown, kMilliseconds, time_base_);
  out->stream_index = packet.stream_index;
  // Each rewritten subtitle packet is marked as a key packet.
  out->flags = AV_PKT_FLAG_KEY;
  write(out.get());
}

}  // namespace tovrangel::tool
