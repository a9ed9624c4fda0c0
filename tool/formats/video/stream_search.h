// What an audio stream holds (its sample rate and channels), found from its
// own packets where FFmpeg's search for the streams' parameters stopped
// before its first: a transport stream's audio may start seconds after its
// video, later than FFmpeg looks.
#pragma once

#include <map>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tool/formats/video/ffmpeg_ptr.h"

namespace tovrangel::tool {

class StreamSearch {
 public:
  // Waits for each audio stream of `context` whose sample rate or channels
  // are unknown, and whose codec FFmpeg decodes.
  explicit StreamSearch(const AVFormatContext& context);

  // Whether a stream is still waited for.
  bool Waiting() const;
  // The index of the first stream waited for; -1 for none.
  int FirstWaiting() const;

  // Decodes `packet`, read from `context`, where its stream is waited for,
  // until one of its packets gives a sound: then the stream is found.
  void Look(const AVFormatContext& context, const AVPacket& packet);

  // Gives each stream found what it holds, codec and all, in `context` (the
  // one searched, or the same input opened again).
  void Apply(AVFormatContext& context) const;

 private:
  std::map<int, CodecContextPtr> waiting_;  // by stream index; opened at its first packet
  std::map<int, CodecContextPtr> found_;
};

}  // namespace tovrangel::tool
