// What a container's own bytes say of a file: where it ends, and where its
// data lies. FFmpeg's demuxers read a file cut short without a word where
// they can (an MP4 header cut off loses its stream, a Matroska block or a
// transport stream packet cut off is dropped), so the tool reads the
// structure itself: a box, an element or a packet that runs past the end of
// the file, or a size its header gives that the file does not reach, is a
// file cut short. Durations and timestamps, which FFmpeg estimates where a
// container does not store them, play no part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct AVIOContext;

namespace tovrangel::tool {

// The file as the checks read it: through `io` where it can seek (and left
// where it stood), else only its first bytes, `head`.
struct ContainerBytes {
  std::string name;  // for messages: 'in.mkv'
  std::string_view head;
  uint64_t size;    // the file's; for a stream, what it held once read to its end
  AVIOContext* io;  // nullptr for a stream that cannot seek
  // What messages call the stream of the container's n-th track, from 0 in
  // the order of its header ("the video of 'in.mkv'"); empty for none.
  std::function<std::string(std::size_t)> stream_of_track;
};

// Whether the tool reads the structure of the container that FFmpeg's
// demuxer `demuxer` (its name: "matroska,webm", "mpegts") reads.
bool KnowsStructure(const char* demuxer);

// Throws one line where the structure says that the file is cut short, or
// that a track's data lies in another file (MOV's data references); does
// nothing for a container whose structure it does not read.
void CheckStructure(const char* demuxer, const ContainerBytes& file);

}  // namespace tovrangel::tool
