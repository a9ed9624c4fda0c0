/*
 * Picks the conversion route for each decoded frame of one video stream from what that frame
 * declares: its pixel format, range and chroma siting. The constructor fixes the output's matrix
 * and luma weights from the first frame, and asks routes_ for the first frame's route before any
 * frame is converted. For then does the following for each later frame. It reads the frame's
 * colour and lets CheckHeld refuse what the output cannot hold. It notes each distinct change of
 * pixels, range or siting once. Last, it stores the frame's settings in last_, so the next frame
 * is compared with this one.
 */
#include "tool/formats/video/video_routes.h"

#include <stdexcept>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {
namespace {

// The weights a frame's route reads and writes Y'CbCr with: R'G'B' frames
// are written with BT.709's.
LumaWeights RouteWeights(const VideoColour& colour) {
  return colour.rgb ? kBt709Weights : colour.samples.weights;
}

// The matrix counterpart of RouteWeights, and it must pick the same way. CheckHeld compares
// weights from RouteWeights but names the change by this matrix.
AVColorSpace RouteMatrix(const VideoColour& colour) { return colour.rgb ? AVCOL_SPC_BT709 : colour.matrix; }

}  // namespace

// last_ comes from SettingsOf, which reads out_, host_pixel_, path_, interlaced_ and weights_.
// Members start in declaration order, so the header must keep last_ after all of these.
VideoRoutes::VideoRoutes(const AVFrame& first, const VideoColour& colour, const AVStream& stream, std::string name,
                         const AVPixFmtDescriptor* out, bool interlaced, bool host_pixel, ConvertPath path)
    : stream_(stream),
      name_(std::move(name)),
      out_(out),
      interlaced_(interlaced),
      host_pixel_(host_pixel),
      path_(path),
      matrix_(RouteMatrix(colour)),
      weights_(RouteWeights(colour)),
      last_(SettingsOf(first, colour)) {
  routes_.For(last_);  // what the first frame cannot be read as is told before anything is written
}

FrameRouteSettings VideoRoutes::SettingsOf(const AVFrame& frame, const VideoColour& colour) const {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  // Only the size, format and colour come from the frame. The output format, host pixel, path and
  // interlacing stay the same for the whole stream.
  FrameRouteSettings settings{frame.width, frame.height, av_pix_fmt_desc_get(format), colour.samples, out_,
                              host_pixel_, path_, interlaced_};
  // Grey has no colour differences for a matrix to act on.
  if (IsGreyFormat(format)) settings.colour.weights = weights_;
  return settings;
}

// The messages name last_.in, the previous frame's format, so For must call this before it
// overwrites last_.
void VideoRoutes::CheckHeld(const AVFrame& frame, const VideoColour& colour, int64_t number) const {
  const std::string change = "the video of " + name_ + " changes its ";
  const std::string at = " at frame " + std::to_string(number) + ", from ";
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (IsRgbFormat(out_) && !colour.rgb) {
    throw std::runtime_error(change + "pixels" + at + NameOr(last_.in->name) + " to " + PixelFormatName(format) +
                             ", which its R'G'B' output cannot hold");
  }
  const LumaWeights weights = RouteWeights(colour);
  // Grey frames are exempt, because SettingsOf gives them weights_ whatever they declare.
  if (!IsGreyFormat(format) && weights != weights_) {
    const std::string output = ", and its output keeps the first frame's matrix, " +
                               NameOr(av_color_space_name(matrix_)) + ": tovrangel does not convert between matrices";
    if (colour.rgb) {  // written with BT.709's
      throw std::runtime_error(change + "pixels" + at + NameOr(last_.in->name) + " to " + PixelFormatName(format) +
                               output);
    }
    // For example, a stream whose first frame declares BT.709 and a later one BT.601 is refused
    // here, naming both matrices.
    throw std::runtime_error(change + "colour matrix" + at + NameOr(av_color_space_name(matrix_)) + " to " +
                             NameOr(av_color_space_name(RouteMatrix(colour))) + output);
  }
}

void VideoRoutes::NoteChange(const char* what, const std::string& from, const std::string& to, int64_t number,
                             Notes& notes) {
  // The key joins what, from and to, so each distinct change is told once. Going from yuv420p to
  // yuv422p and back, three times over, gives two notes, one for each direction.
  if (!noted_.insert(std::string(what) + "\n" + from + "\n" + to).second) return;
  notes.Add("the video of " + name_ + " changes its " + what + " at frame " + std::to_string(number) +
                  ", from " + from + " to " + to + ": each frame was converted with its own");
}

const FrameRoute& VideoRoutes::For(const AVFrame& frame, int64_t number, Notes& notes) {
  const VideoColour colour = ColourOf(frame, stream_, name_);
  CheckHeld(frame, colour, number);
  const FrameRouteSettings settings = SettingsOf(frame, colour);
  // av_pix_fmt_desc_get returns one fixed descriptor per format, so comparing pointers compares
  // formats.
  if (settings.in != last_.in) NoteChange("pixels", NameOr(last_.in->name), NameOr(settings.in->name), number, notes);
  const auto range = [](const FrameRouteSettings& s) { return s.colour.full_range ? "full" : "limited"; };
  // This is skipped when either frame is R'G'B'. A move into or out of R'G'B' is already noted as
  // a change of pixels.
  if (!IsRgbFormat(settings.in) && !IsRgbFormat(last_.in) && settings.colour.full_range != last_.colour.full_range) {
    NoteChange("range", range(last_), range(settings), number, notes);
  }
  const auto siting = [](const FrameRouteSettings& s) {
    return NameOr(av_chroma_location_name(s.colour.chroma_location));
  };
  // Siting only matters where both frames subsample their colour differences.
  if (IsSubsampled(settings.in) && IsSubsampled(last_.in) &&
      settings.colour.chroma_location != last_.colour.chroma_location) {
    NoteChange("chroma siting", siting(last_), siting(settings), number, notes);
  }
  // This runs only after the checks pass. A throw leaves last_ at the previous frame.
  last_ = settings;
  return routes_.For(settings);
}

}  // namespace tovrangel::tool
