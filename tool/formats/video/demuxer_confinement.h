// IN is the only thing a video input reads. Some of FFmpeg's demuxers read
// other files or open sockets that their input names (playlists, lists of
// files, session descriptions); only demuxers that read nothing but their own
// bytes are let in.
#pragma once

#include <string>

struct AVFormatContext;
struct AVInputFormat;

namespace tovrangel::tool {

// A demuxing context for `format` that can read only the AVIOContext the
// caller gives it as `pb`. Throws std::runtime_error with one line naming the
// input (`name`) and what it is when `format` is not one of the demuxers that
// read nothing else.
AVFormatContext* ConfinedDemuxContext(const AVInputFormat& format, const std::string& name);

}  // namespace tovrangel::tool
