// The GStreamer plug-in: one element, "tovrangel".
#include <gst/gst.h>

#include "tool/gstreamer/element.h"

namespace {

// Registers the one element, and its boolean result tells GStreamer whether loading the plug-in
// succeeded.
gboolean PluginInit(GstPlugin* plugin) { return GST_ELEMENT_REGISTER(tovrangel, plugin); }

}  // namespace

// GST_PLUGIN_DEFINE uses PACKAGE, so it is defined just before the macro.
#define PACKAGE "tovrangel"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tovrangel,
                  "The Tovrangel filter's curves on raw video frames, the same bytes as the tovrangel command",
                  PluginInit, TOVRANGEL_VERSION, "Proprietary", "Tovrangel", "Unknown package origin")
