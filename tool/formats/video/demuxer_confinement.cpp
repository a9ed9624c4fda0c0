#include "tool/formats/video/demuxer_confinement.h"

#include <cerrno>
#include <new>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace tovrangel::tool {
namespace {

// What closes the door is this list. A demuxer that follows what its input
// names opens it in a way of its own, and not always through the context:
// concat opens each file in a context of its own with FFmpeg's default
// io_open, DASH too gets past io_open to its segments, SDP opens RTP sockets
// with ffurl_open_whitelist, an image sequence looks for its files with
// avio_check. Only leaving such demuxers out stops them all. These read their
// own bytes and nothing else; MOV/MP4 alone can open another file, for a
// track whose data lies elsewhere, and only when its enable_drefs option (off
// by default) asks, through io_open, which refuses here. The list is also the
// context's format whitelist, which avformat_open_input checks.
constexpr char kSelfContained[] =
    "matroska,mov,avi,asf,mpegts,mpeg,flv,ogg,nut,mxf,dv,yuv4mpegpipe,"  // containers
    "h264,hevc,mpegvideo,ivf,obu,"                                         // raw video streams
    "gif,apng,jpeg_pipe,"                                                  // pictures
    "wav";  // audio, so that a sound file is told it has no video stream

// Names no protocol: as the context's whitelist, copied into every context
// and URL opened from it, it refuses every protocol.
constexpr char kNoProtocol[] = "none";

struct Referencing {
  const char* demuxer;
  const char* what;
};

constexpr Referencing kReferencing[] = {
    {"concat", "a concatenation list, which names other files"},
    {"hls", "an HLS playlist, which names other files"},
    {"dash", "a DASH manifest, which names other files"},
    {"imf", "an IMF composition playlist, which names other files"},
    {"vobsub", "a VobSub index, which names another file"},
    {"sdp", "an SDP session description, which names network streams"},
};

std::string Refusal(const AVInputFormat& format, const std::string& name) {
  for (const Referencing& kind : kReferencing) {
    if (av_match_name(kind.demuxer, format.name)) return name + " is " + kind.what + "; tovrangel reads only IN";
  }
  const std::string long_name = format.long_name != nullptr ? std::string(": ") + format.long_name : "";
  return name + " is in a format tovrangel does not read (FFmpeg's " + format.name + long_name + ")";
}

int RefuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

AVFormatContext* ConfinedDemuxContext(const AVInputFormat& format, const std::string& name) {
  if (av_match_list(format.name, kSelfContained, ',') <= 0) throw std::runtime_error(Refusal(format, name));
  AVFormatContext* demux = avformat_alloc_context();
  if (demux == nullptr) throw std::bad_alloc();
  demux->io_open = &RefuseToOpen;
  demux->format_whitelist = av_strdup(kSelfContained);
  demux->protocol_whitelist = av_strdup(kNoProtocol);
  if (demux->format_whitelist == nullptr || demux->protocol_whitelist == nullptr) {
    avformat_free_context(demux);
    throw std::bad_alloc();
  }
  return demux;
}

}  // namespace tovrangel::tool
