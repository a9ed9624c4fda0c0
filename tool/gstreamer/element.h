// The GStreamer element "tovrangel": a video filter that applies the curves
// to raw frames through the tool's route, the same format out as in, on every
// core by bands of rows.
#pragma once

#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define GST_TYPE_TOVRANGEL (gst_tovrangel_get_type())
G_DECLARE_FINAL_TYPE(GstTovrangel, gst_tovrangel, GST, TOVRANGEL, GstVideoFilter)

GST_ELEMENT_REGISTER_DECLARE(tovrangel);

G_END_DECLS
