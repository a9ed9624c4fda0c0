// The routes a video's frames are converted with, each frame by what it
// declares itself, as FFmpeg's own command-line tool converts them: a stream
// whose pixel format, range or chroma siting changes midway has each frame
// converted with its own, and a note names each change. The output keeps
// what its encoder was opened with from the first frame: a change that it
// cannot hold as it is (another matrix, Y'CbCr into R'G'B'; another size the
// decoder refuses) is refused with a line that names it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "conversion/convert_path.h"
#include "tool/formats/notes.h"
#include "tool/formats/video/colour.h"
#include "tool/pipeline/frame_route.h"
#include "tool/pipeline/frame_routes.h"

namespace tovrangel::tool {

class VideoRoutes {
 public:
  // For the video `stream` of the input called `name`, whose first frame is
  // `first`, read as `colour` says, written as `out`; the chroma of
  // `interlaced` frames within each field.
  VideoRoutes(const AVFrame& first, const VideoColour& colour, const AVStream& stream, std::string name,
              const AVPixFmtDescriptor* out, bool interlaced, bool host_pixel, ConvertPath path);

  // The route for `frame`, the `number`th (from 1), whose size the decoder
  // has held to the first frame's. Adds to `notes` where it declares what no
  // frame before it did since the last change; throws std::runtime_error for
  // a change the output cannot hold.
  const FrameRoute& For(const AVFrame& frame, int64_t number, Notes& notes);

  // Summed over the routes of every frame.
  int64_t Clipped() const { return routes_.Clipped(); }
  bool LostAlpha() const { return routes_.LostAlpha(); }

 private:
  FrameRouteSettings SettingsOf(const AVFrame& frame, const VideoColour& colour) const;
  void CheckHeld(const AVFrame& frame, const VideoColour& colour, int64_t number) const;
  void NoteChange(const char* what, const std::string& from, const std::string& to, int64_t number,
                  Notes& notes);

  const AVStream& stream_;
  std::string name_;
  const AVPixFmtDescriptor* out_;
  bool interlaced_;
  bool host_pixel_;
  ConvertPath path_;
  AVColorSpace matrix_;   // of the output's Y'CbCr, as the first frame's route writes it
  LumaWeights weights_;  // the same, for grey frames, which declare none of their own
  FrameRouteSettings last_;  // the frame before's
  std::set<std::string> noted_;  // the changes told, each once
  FrameRoutes routes_;
};

}  // namespace tovrangel::tool
