/*
 * Maps each GStreamer raw video format the element accepts to the FFmpeg pixel format the
 * conversion reads, through one constant table that both the lookup and the caps list scan in
 * order. YV12 shares YUV420P with I420 and is the only row flagged, so that its two
 * colour-difference planes can be taken in the other order. Every GStreamer format appears in
 * exactly one row, so a lookup finds at most one match.
 */
#include "tool/gstreamer/video_formats.h"

namespace tovrangel::tool {
namespace {

// clang-format off
constexpr ElementFormat kFormats[] = {
    // Y'CbCr, planar
    {GST_VIDEO_FORMAT_I420,       AV_PIX_FMT_YUV420P,     false},
    {GST_VIDEO_FORMAT_YV12,       AV_PIX_FMT_YUV420P,     true},
    {GST_VIDEO_FORMAT_Y42B,       AV_PIX_FMT_YUV422P,     false},
    {GST_VIDEO_FORMAT_Y444,       AV_PIX_FMT_YUV444P,     false},
    {GST_VIDEO_FORMAT_I420_10LE,  AV_PIX_FMT_YUV420P10LE, false},
    {GST_VIDEO_FORMAT_I420_12LE,  AV_PIX_FMT_YUV420P12LE, false},
    {GST_VIDEO_FORMAT_I422_10LE,  AV_PIX_FMT_YUV422P10LE, false},
    {GST_VIDEO_FORMAT_I422_12LE,  AV_PIX_FMT_YUV422P12LE, false},
    {GST_VIDEO_FORMAT_Y444_10LE,  AV_PIX_FMT_YUV444P10LE, false},
    {GST_VIDEO_FORMAT_Y444_12LE,  AV_PIX_FMT_YUV444P12LE, false},
    {GST_VIDEO_FORMAT_Y444_16LE,  AV_PIX_FMT_YUV444P16LE, false},
    // Y'CbCr, semi-planar: Cb and Cr side by side in one plane
    {GST_VIDEO_FORMAT_NV12,       AV_PIX_FMT_NV12,        false},
    {GST_VIDEO_FORMAT_NV21,       AV_PIX_FMT_NV21,        false},
    {GST_VIDEO_FORMAT_NV16,       AV_PIX_FMT_NV16,        false},
    {GST_VIDEO_FORMAT_NV24,       AV_PIX_FMT_NV24,        false},
    {GST_VIDEO_FORMAT_P010_10LE,  AV_PIX_FMT_P010LE,      false},
    {GST_VIDEO_FORMAT_P016_LE,    AV_PIX_FMT_P016LE,      false},
    // R'G'B', 8 bits
    {GST_VIDEO_FORMAT_RGBA,       AV_PIX_FMT_RGBA,        false},
    {GST_VIDEO_FORMAT_BGRA,       AV_PIX_FMT_BGRA,        false},
    {GST_VIDEO_FORMAT_ARGB,       AV_PIX_FMT_ARGB,        false},
    {GST_VIDEO_FORMAT_ABGR,       AV_PIX_FMT_ABGR,        false},
    {GST_VIDEO_FORMAT_RGBx,       AV_PIX_FMT_RGB0,        false},
    {GST_VIDEO_FORMAT_BGRx,       AV_PIX_FMT_BGR0,        false},
    {GST_VIDEO_FORMAT_xRGB,       AV_PIX_FMT_0RGB,        false},
    {GST_VIDEO_FORMAT_xBGR,       AV_PIX_FMT_0BGR,        false},
    {GST_VIDEO_FORMAT_RGB,        AV_PIX_FMT_RGB24,       false},
    {GST_VIDEO_FORMAT_BGR,        AV_PIX_FMT_BGR24,       false},
    {GST_VIDEO_FORMAT_GBR,        AV_PIX_FMT_GBRP,        false},
    {GST_VIDEO_FORMAT_GBRA,       AV_PIX_FMT_GBRAP,       false},
    // R'G'B', 10 to 16 bits
    {GST_VIDEO_FORMAT_GBR_10LE,   AV_PIX_FMT_GBRP10LE,    false},
    {GST_VIDEO_FORMAT_GBR_12LE,   AV_PIX_FMT_GBRP12LE,    false},
    {GST_VIDEO_FORMAT_RGBA64_LE,  AV_PIX_FMT_RGBA64LE,    false},
    {GST_VIDEO_FORMAT_BGRA64_LE,  AV_PIX_FMT_BGRA64LE,    false},
};
// clang-format on

}  // namespace

// A linear scan over the table, returning a pointer into static storage that stays valid for the
// program's life, and nullptr for any format not listed.
const ElementFormat* FindElementFormat(GstVideoFormat format) {
  for (const ElementFormat& f : kFormats) {
    if (f.gst == format) return &f;
  }
  return nullptr;
}

std::string ElementFormatList() {
  std::string list = "{ ";
  for (const ElementFormat& f : kFormats) {
    // Comparing with the array's first element puts a separator before every name except the
    // first.
    if (&f != kFormats) list += ", ";
    // gst_video_format_to_string gives the name caps use, such as "I420" for
    // GST_VIDEO_FORMAT_I420.
    list += gst_video_format_to_string(f.gst);
  }
  // With this table the result is "{ I420, YV12, ..., BGRA64_LE }", and since the table is never
  // empty, no empty list can come out.
  return list + " }";
}

}  // namespace tovrangel::tool
